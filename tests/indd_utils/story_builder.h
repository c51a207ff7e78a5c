// Stories built in memory for the reader tests: strands, pieces and records.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "indd/model/attrs.h"
#include "indd_builder.h"

namespace indd_test {

// A story of one strand and one piece per record kind: chunk 547, 609 and 610 objects, and any
// further strands listed after them.
struct StoryBuilder {
  using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
  StoryBuilder(DatabaseBuilder& database, uint32_t story_uid, uint32_t first_uid)
      : db(database), uid(story_uid), next(first_uid) {}

  DatabaseBuilder& db;
  uint32_t uid;
  uint32_t next;  // the uid the next strand or piece gets
  std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>>> pieces;  // (kind, length, chunk 610 bytes)
  std::vector<std::tuple<uint32_t, uint32_t, Chunks>> extra_strands;  // (uid, class, chunks)

  // A piece of records of one kind; each record is (length, bytes after the length).
  void piece(uint32_t kind, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records, uint32_t length) {
    W w = db.w();
    w.u32(kind).u32(uid + 1).u16(static_cast<uint16_t>(records.size()));
    for (const auto& [n, body] : records) {
      W r = db.w();
      r.u32(n).bytes(body);
      w.u32(static_cast<uint32_t>(r.b.size())).bytes(r.b);
    }
    pieces.emplace_back(kind, length, w.b);
  }
  // One strand per piece, as the records of each kind keep their own strand from position 0; the
  // text's strand is of its own class.
  void build(Chunks story_chunks = {}) {
    std::vector<uint32_t> strands;
    for (const auto& [kind, length, bytes] : pieces) {
      uint32_t strand = next++, piece_uid = next++;
      W list = db.w();
      list.u16(1).u32(length).u32(piece_uid);
      db.add_chunks(piece_uid, 639, {{610, bytes}});
      db.add_chunks(strand, kind == 514 ? 564 : kind == 515 ? 565 : 566, {{609, list.b}});
      strands.push_back(strand);
    }
    for (const auto& [strand, strand_class, chunks] : extra_strands) {
      db.add_chunks(strand, strand_class, chunks);
      strands.push_back(strand);
    }
    W head = db.w();
    head.zeros(6).u32(strands.at(0)).u32(static_cast<uint32_t>(strands.size() - 1));
    for (size_t i = 1; i < strands.size(); ++i) head.u32(strands[i]);
    story_chunks.insert(story_chunks.begin(), {547, head.b});
    db.add_chunks(uid, 513, story_chunks);
  }
};

inline std::vector<uint8_t> text_record(DatabaseBuilder& db, const std::u16string& units) {
  W w = db.w();
  w.segments(units);
  return w.b;
}

inline std::vector<uint8_t> root_list(DatabaseBuilder& db, const std::vector<uint32_t>& uids) {
  W w = db.w();
  w.u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t u : uids) w.u32(u);
  return w.b;
}

inline std::string joined(const std::vector<indd::InddStyleRange>& ranges) {
  std::string s;
  for (const auto& r : ranges) s += r.text;
  return s;
}

}  // namespace indd_test
