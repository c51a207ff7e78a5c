// Whole INDD documents built in code for the conversion road: a layer, spreads of pages side by
// side, rectangle text frames threaded through them, and stories of several text pieces with
// entries anchored in their text. Each part is its own function, so that a test builds only what
// it shows.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "indd_builder.h"

namespace indd_test {

// A rectangle in spread coordinates: left, top, right, bottom.
struct Box {
  double left, top, right, bottom;
};

// An entry anchored at a position of a story's text: its class and uid.
struct Anchor {
  uint64_t position;
  uint32_t kind;
  uint32_t uid;
};

struct RoadDocument {
  static constexpr uint32_t kRoot = 1, kLayer = 20;
  static constexpr double kPageWidth = 612, kPageHeight = 792;

  DatabaseBuilder db;
  std::vector<uint32_t> stories, spreads;

  RoadDocument() {
    W layer = db.w();
    layer.u16(0).u16(1).u16(1).u16(0).u16(0).u32(0).u16(1).u16(0).u8(0);
    layer.str(u"Layer 1").u16(0);
    db.add_chunks(kLayer, 770, {{772, layer.b}});
    // The basic paragraph and character styles that text without styles of its own takes.
    for (auto [uid, paragraph, name] : {std::tuple{30u, true, u"NormalParagraphStyle"}, {31u, false, u"[No character style]"}}) {
      W style = db.w();
      style.zeros(12).u32(0).u8(0).u8(0).u16(paragraph ? 1 : 0).u16(0).flagged(1, name);
      db.add_chunks(uid, 517, {{560, style.b}});
    }
  }

  // The hierarchy chunk of an object: a word, its parent and its children.
  std::vector<uint8_t> hierarchy(uint32_t parent, const std::vector<uint32_t>& children) const {
    W w = db.w();
    w.u32(0).u32(parent).u32(static_cast<uint32_t>(children.size()));
    for (uint32_t c : children) w.u32(c);
    return w.b;
  }
  std::vector<uint8_t> transform(double tx, double ty) const { return db.w().f64(1).f64(0).f64(0).f64(1).f64(tx).f64(ty).b; }
  // A closed path of the four corners of the box.
  std::vector<uint8_t> rectangle_path(const Box& b) const {
    W w = db.w();
    w.u32(1).u32(4);
    for (auto [x, y] : {std::pair{b.left, b.top}, std::pair{b.right, b.top}, std::pair{b.right, b.bottom},
                        std::pair{b.left, b.bottom}})
      w.u32(2).f64(x).f64(y);
    w.u16(0);
    return w.b;
  }

  // Spread `uid` with its pages side by side from x = `left` (each centred on y = 0), and layer
  // group uid + 1 on the layer listing the pages, then the items; its record of item boxes counts
  // them, and each page's hierarchy chunk names the spread and the group, as InDesign's do.
  void spread(uint32_t uid, const std::vector<uint32_t>& pages, double left, const std::vector<uint32_t>& items) {
    const uint32_t group = uid + 1;
    db.add_chunks(uid, 1281, {{1283, db.w().zeros(8).u32(1).u32(group).b}});
    std::vector<uint32_t> children = pages;
    children.insert(children.end(), items.begin(), items.end());
    W boxes = db.w();
    boxes.u32(static_cast<uint32_t>(children.size())).zeros(33 * children.size());
    db.add_chunks(group, 769, {{770, db.w().u32(kLayer).u16(0).b}, {771, hierarchy(uid, children)}, {11371, boxes.b}});
    for (size_t i = 0; i < pages.size(); ++i) {
      W columns = db.w();
      columns.u32(2).f64(36).f64(kPageWidth - 36).f64(12).u16(0);
      db.add_chunks(pages[i], 1295,
                    {{347, db.w().u32(uid).u32(group).u32(0).b},
                     {337, transform(left + kPageWidth * static_cast<double>(i), -kPageHeight / 2)},
                     {340, db.w().f64(0).f64(0).f64(kPageWidth).f64(kPageHeight).b},
                     {1320, columns.b}});
    }
    spreads.push_back(uid);
  }

  // A rectangle text frame: spline `uid` in the box, column uid + 1, frame object uid + 2 in
  // thread `thread`; the spline's hierarchy chunk names `parent` (its layer group, as InDesign's
  // do, or none).
  void text_frame(uint32_t uid, uint32_t thread, const Box& box, uint32_t parent = 0) {
    db.add_chunks(uid, 25089, {{347, hierarchy(parent, {uid + 1})}, {5675, rectangle_path(box)}});
    db.add_chunks(uid + 1, 611, {{347, hierarchy(uid, {uid + 2})}});
    db.add_chunks(uid + 2, 551, {{347, hierarchy(uid + 1, {})}, {544, db.w().u32(thread).b}});
  }

  // Thread `uid` of `story` through the text frames (their splines) in order.
  void thread(uint32_t uid, uint32_t story, const std::vector<uint32_t>& frames) {
    W w = db.w();
    w.u32(story).u32(static_cast<uint32_t>(frames.size()));
    for (uint32_t f : frames) w.u32(f + 2);
    db.add_chunks(uid, 552, {{517, w.b}});
  }

  // A rectangle shape without text.
  void rectangle(uint32_t uid, const Box& box) { db.add_chunks(uid, 25089, {{5675, rectangle_path(box)}}); }

  // Story `uid` of the text pieces, each one record of chunk 610; one text range owned by the
  // story covers them, and the anchors stand in a strand of their own. Strands and pieces take
  // uids from `first` up: the text strand, its pieces, the text range strand and piece, the
  // anchored strand and piece. Returns the uids of the text pieces.
  std::vector<uint32_t> story(uint32_t uid, uint32_t first, const std::vector<std::u16string>& pieces,
                              const std::vector<Anchor>& anchors = {}) {
    uint32_t next = first;
    const uint32_t text_strand = next++;
    std::vector<uint32_t> piece_uids;
    W list = db.w();
    list.u16(static_cast<uint16_t>(pieces.size()));
    uint32_t total = 0;
    for (const std::u16string& text : pieces) {
      const uint32_t piece = next++;
      piece_uids.push_back(piece);
      list.u32(static_cast<uint32_t>(text.size())).u32(piece);
      total += static_cast<uint32_t>(text.size());
      W record = db.w();
      record.u32(static_cast<uint32_t>(text.size())).segments(text);
      db.add_chunks(piece, 639, {{610, records(514, text_strand, {record.b})}});
    }
    db.add_chunks(text_strand, 564, {{609, list.b}});
    auto one_piece_strand = [&](uint32_t strand_class, uint32_t kind, const std::vector<std::vector<uint8_t>>& bodies) {
      const uint32_t strand = next++, piece = next++;
      db.add_chunks(piece, 639, {{610, records(kind, strand, bodies)}});
      db.add_chunks(strand, strand_class, {{609, db.w().u16(1).u32(total).u32(piece).b}});
      return strand;
    };
    std::vector<uint32_t> strands = {text_strand,
                                     one_piece_strand(675, 676, {db.w().u32(total).u32(uid).u32(0).b})};
    if (!anchors.empty()) {
      // Records follow each other from position 0: a record of no objects up to each anchor.
      std::vector<std::vector<uint8_t>> bodies;
      uint64_t at = 0;
      for (const Anchor& a : anchors) {
        if (a.position > at) bodies.push_back(db.w().u32(static_cast<uint32_t>(a.position - at)).u16(0).b);
        bodies.push_back(db.w().u32(1).u16(1).u32(a.kind).u32(a.uid).b);
        at = a.position + 1;
      }
      strands.push_back(one_piece_strand(520, 521, bodies));
    }
    W head = db.w();
    head.zeros(6).u32(strands[0]).u32(static_cast<uint32_t>(strands.size() - 1));
    for (size_t i = 1; i < strands.size(); ++i) head.u32(strands[i]);
    db.add_chunks(uid, 513, {{547, head.b}});
    stories.push_back(uid);
    return piece_uids;
  }

  // Chunk 610: kind, strand, count, then each record's size and bytes (its length first).
  std::vector<uint8_t> records(uint32_t kind, uint32_t strand, const std::vector<std::vector<uint8_t>>& bodies) const {
    W w = db.w();
    w.u32(kind).u32(strand).u16(static_cast<uint16_t>(bodies.size()));
    for (const std::vector<uint8_t>& body : bodies) w.u32(static_cast<uint32_t>(body.size())).bytes(body);
    return w.b;
  }

  // The root: the layer, the stories and the spreads.
  std::vector<uint8_t> build() {
    auto list = [&](const std::vector<uint32_t>& uids) {
      W w = db.w();
      w.u32(static_cast<uint32_t>(uids.size()));
      for (uint32_t u : uids) w.u32(u);
      return w.b;
    };
    db.add_chunks(kRoot, std::nullopt, {{769, list({kLayer})}, {546, list(stories)}, {1281, list(spreads)}});
    return db.build();
  }
};

}  // namespace indd_test
