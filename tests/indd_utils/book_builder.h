// A book-like INDD document built in code, with what real books hold and the corpus files lack:
// two spreads of two facing pages, frames on both pages of each; a chapter of many text pieces
// threaded through three frames across both spreads, holding a footnote, an editorial note, a
// URL hyperlink, a cross-reference, a text variable and an inline picture frame; and a second
// story holding a table, the cross-reference's destination and an anchored text frame whose
// story is a third one. Small objects are stored in slotted pages, larger ones on data pages,
// as InDesign stores them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "indd_builder.h"

namespace indd_test {

// The uids of the book's objects that tests name.
struct BookUids {
  static constexpr uint32_t root = 1, layer = 20;
  static constexpr uint32_t first_spread = 100, second_spread = 200;
  static constexpr uint32_t left_page = 110, right_page = 111, second_left_page = 210, second_right_page = 211;
  static constexpr uint32_t chapter_frames[3] = {120, 130, 220};
  static constexpr uint32_t table_frame = 230, aside_frame = 651;
  static constexpr uint32_t chapter = 500, chapter_text = 501, first_piece = 511;
  static constexpr uint32_t table_story = 600, aside = 700;
  static constexpr uint32_t footnote = 540, note = 541, variable = 542, picture_holder = 543, picture = 544;
  static constexpr uint32_t hyperlink_source = 551, cross_reference_source = 554, destination = 557;
  static constexpr uint32_t table_reference = 620, table = 621, aside_holder = 650;
};

// The texts the book's stories hold, one line each; the chapter's pieces cut its text where
// `chapter_pieces` says.
struct BookText {
  static constexpr int chapter_pieces = 7;
  static inline const std::u16string chapter_paragraphs[] = {
      u"Chapter one opens on a windswept northern harbour",
      u"The lighthouse keeper counted ships before dawn",
      u"Every evening the ferry brought letters and bread",
      u"Her brother wrote of distant mountain villages",
      u"Storms arrived early that autumn across the bay",
      u"The schoolhouse bell rang twice for the harvest",
      u"Fishermen mended their nets beside the old quay",
      u"By winter the harbour lay frozen and very still",
  };
  static inline const std::u16string footnote = u"Harbour records survive in the county archive";
  static inline const std::u16string note = u"Check the ferry timetable for that year";
  static inline const std::u16string hyperlink = u"Visit the maritime museum online";
  static inline const std::u16string cross_reference = u"See the tide table results below";
  static inline const std::u16string table_intro = u"The tide table lists every crossing";
  static inline const std::u16string cells[4] = {u"Morning crossing", u"Seventeen passengers", u"Evening crossing",
                                                  u"Twentyfour passengers"};
  static inline const std::u16string table_after = u"Results of the crossings are kept here";
  static inline const std::u16string aside = u"An aside about the harbour pilots guild";
  static inline const std::u16string variable_text = u"Second edition";
};

namespace book_detail {

using BookChunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

constexpr char16_t kFootnoteMark = 0x04, kTableMark = 0x16, kVariableMark = 0x18, kObjectMark = 0xFFFC, kMarker = 0xFEFF;

// A story's text stream while it is written: the characters, who owns each span and the
// objects anchored at single characters.
struct Stream {
  explicit Stream(uint32_t story_uid) : story(story_uid) {}
  uint32_t story = 0;
  std::u16string text;
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>> owners;  // start, length, owner, cell
  std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> entries;          // position, class, uid

  void add(const std::u16string& s, uint32_t owner = 0, uint32_t cell = 0) {
    if (s.empty()) return;
    if (owner == 0) owner = story;
    if (!owners.empty() && std::get<2>(owners.back()) == owner && std::get<3>(owners.back()) == cell &&
        std::get<0>(owners.back()) + std::get<1>(owners.back()) == text.size())
      std::get<1>(owners.back()) += s.size();
    else
      owners.emplace_back(text.size(), s.size(), owner, cell);
    text += s;
  }
  // One character holding the object.
  void mark(char16_t c, uint32_t object_class, uint32_t uid) {
    entries.emplace_back(text.size(), object_class, uid);
    add(std::u16string(1, c));
  }
};

inline std::vector<uint8_t> uid_list(const DatabaseBuilder& b, const std::vector<uint32_t>& uids, uint32_t parent = 0,
                                     bool header = true) {
  W w = b.w();
  if (header) w.u32(0).u32(parent);
  w.u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t u : uids) w.u32(u);
  return w.b;
}

inline std::vector<uint8_t> transform(const DatabaseBuilder& b, double tx, double ty) {
  W w = b.w();
  w.f64(1).f64(0).f64(0).f64(1).f64(tx).f64(ty);
  return w.b;
}

// A closed path of four straight points: the rectangle (0, 0)-(width, height) of the item.
inline std::vector<uint8_t> rectangle(const DatabaseBuilder& b, double width, double height) {
  W w = b.w();
  w.u32(1).u32(4);
  for (auto [x, y] : {std::pair{0.0, 0.0}, {0.0, height}, {width, height}, {width, 0.0}}) w.u32(2).f64(x).f64(y);
  w.u16(0);
  return w.b;
}

// A piece of records of one kind (chunk 610): kind, the strand, the count, each record's
// length and bytes.
inline std::vector<uint8_t> piece_records(const DatabaseBuilder& b, uint32_t kind, uint32_t strand,
                                          const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
  W w = b.w();
  w.u32(kind).u32(strand).u16(static_cast<uint16_t>(records.size()));
  for (const auto& [length, body] : records) {
    W r = b.w();
    r.u32(length).bytes(body);
    w.u32(static_cast<uint32_t>(r.b.size())).bytes(r.b);
  }
  return w.b;
}

// A strand whose pieces are the given record lists, each piece the sum of its records' lengths.
inline void add_strand(DatabaseBuilder& b, uint32_t strand, uint32_t strand_class, uint32_t piece_class, uint32_t kind,
                       uint32_t& next_uid, const std::vector<std::vector<std::pair<uint32_t, std::vector<uint8_t>>>>& pieces,
                       BookChunks extra = {}) {
  W list = b.w();
  list.u16(static_cast<uint16_t>(pieces.size()));
  for (const auto& records : pieces) {
    uint32_t length = 0;
    for (const auto& [n, body] : records) length += n;
    const uint32_t piece = next_uid++;
    list.u32(length).u32(piece);
    b.add_chunks(piece, piece_class, {{610, piece_records(b, kind, strand, records)}});
  }
  extra.insert(extra.begin(), {609, list.b});
  b.add_chunks(strand, strand_class, extra);
}

// The strands of a story from its stream: the text cut into pieces at `cuts` (stored positions,
// ascending), one paragraph record per paragraph, the anchored objects and the owners of the
// text; `more` strands are listed after them.
inline void add_story(DatabaseBuilder& b, const Stream& s, uint32_t first_uid, const std::vector<uint64_t>& cuts,
                      const std::vector<uint32_t>& more = {}) {
  uint32_t next = first_uid;
  const uint32_t text_strand = next++, paragraph_strand = next++, anchored_strand = next++, owner_strand = next++;
  next = first_uid + 10;
  // Text: records of at most 24 characters, so that pieces hold several.
  std::vector<std::vector<std::pair<uint32_t, std::vector<uint8_t>>>> text_pieces;
  std::vector<uint64_t> bounds = cuts;
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(s.text.size());
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
    for (uint64_t at = bounds[k]; at < bounds[k + 1]; at += 24) {
      const std::u16string part = s.text.substr(at, std::min<uint64_t>(24, bounds[k + 1] - at));
      W w = b.w();
      w.segments(part);
      records.emplace_back(static_cast<uint32_t>(part.size()), w.b);
    }
    text_pieces.push_back(std::move(records));
  }
  add_strand(b, text_strand, 564, 51736, 514, next, text_pieces);
  // Paragraphs: one record each, style and no attributes.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> paragraphs;
  for (uint64_t at = 0; at < s.text.size();) {
    uint64_t end = s.text.find(u'\r', at);
    end = end == std::u16string::npos ? s.text.size() : end + 1;
    paragraphs.emplace_back(static_cast<uint32_t>(end - at), b.w().u32(0).u16(0).b);
    at = end;
  }
  add_strand(b, paragraph_strand, 566, 639, 516, next, {paragraphs});
  // Anchored objects: a record of one character per entry, records of none between.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> anchored;
  uint64_t at = 0;
  for (const auto& [position, object_class, uid] : s.entries) {
    if (position > at) anchored.emplace_back(static_cast<uint32_t>(position - at), b.w().u16(0).b);
    anchored.emplace_back(1, b.w().u16(1).u32(object_class).u32(uid).b);
    at = position + 1;
  }
  if (at < s.text.size()) anchored.emplace_back(static_cast<uint32_t>(s.text.size() - at), b.w().u16(0).b);
  add_strand(b, anchored_strand, 520, 51731, 521, next, {anchored});
  // Owners of the text.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> owned;
  for (const auto& [start, length, owner, cell] : s.owners)
    owned.emplace_back(static_cast<uint32_t>(length), b.w().u32(owner).u32(cell).b);
  add_strand(b, owner_strand, 675, 638, 676, next, {owned});
  W head = b.w();
  std::vector<uint32_t> rest = {paragraph_strand, anchored_strand, owner_strand};
  rest.insert(rest.end(), more.begin(), more.end());
  head.zeros(6).u32(text_strand).u32(static_cast<uint32_t>(rest.size()));
  for (uint32_t strand : rest) head.u32(strand);
  b.add_chunks(s.story, 513, {{547, head.b}});
}

// A text frame: spline item, column, frame object; the frame names the thread. A frame on a
// spread names the spread and its layer group in its hierarchy chunk, as InDesign's do.
inline void add_text_frame(DatabaseBuilder& b, uint32_t item, uint32_t thread, double tx, double ty, double width,
                           double height, uint32_t spread = 0) {
  W options = b.w();
  options.u32(1).f64(12).u8(0).u8(0).f64(0).zeros(18);
  W hierarchy = b.w();
  hierarchy.u32(spread).u32(spread == 0 ? 0 : spread + 1).u32(1).u32(item + 1);
  b.add_chunks(item, 25089, {{347, hierarchy.b}, {337, transform(b, tx, ty)},
                             {5675, rectangle(b, width, height)}});
  b.add_chunks(item + 1, 611, {{347, uid_list(b, {item + 2}, item)}, {721, options.b}, {734, transform(b, 0, 0)}});
  b.add_chunks(item + 2, 551, {{347, uid_list(b, {}, item + 1)}, {544, b.w().u32(thread).b}});
}

// A page of the spread: its hierarchy chunk names the spread and the layer group, as InDesign's
// do; its transform and bounds stand in the chunks older versions keep them in.
inline void add_page(DatabaseBuilder& b, uint32_t uid, uint32_t spread, double tx) {
  W bounds = b.w();
  bounds.f64(0).f64(0).f64(612).f64(792);
  b.add_chunks(uid, 1295,
               {{347, b.w().u32(spread).u32(spread + 1).u32(0).b}, {337, transform(b, tx, -396)}, {340, bounds.b}});
}

// A spread of a left and a right page and its items, on the one layer; the spread is of the
// class its list in the root is tagged with, as InDesign stores it.
inline void add_spread(DatabaseBuilder& b, uint32_t uid, double ty, uint32_t left, uint32_t right,
                       const std::vector<uint32_t>& items) {
  std::vector<uint32_t> children = {left, right};
  children.insert(children.end(), items.begin(), items.end());
  b.add_chunks(uid, 1281, {{1390, transform(b, 0, ty)}, {1283, uid_list(b, {uid + 1})}});
  b.add_chunks(uid + 1, 6, {{770, b.w().u32(BookUids::layer).b}, {771, uid_list(b, children)}});
  add_page(b, left, uid, -612);
  add_page(b, right, uid, 0);
}

// A range tree of one node holding the sources (start, length, source), the first the root and
// each later one the right child of the one before.
inline void add_range_tree(DatabaseBuilder& b, uint32_t uid,
                           const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& sources) {
  W node = b.w();
  node.u32(0).zeros(12).u32(2).u32(0).u32(0).u32(static_cast<uint32_t>(sources.size()));
  uint32_t previous = 0;
  for (size_t k = 0; k < sources.size(); ++k) {
    const auto [start, length, source] = sources[k];
    const uint32_t key = static_cast<uint32_t>(k + 1), right = k + 1 < sources.size() ? key + 1 : 0;
    const uint32_t parent = k == 0 ? 0 : key - 1, offset = k == 0 ? start : start - previous;
    W e = b.w();
    e.zeros(12);
    for (uint32_t v : {parent, key, 0u, right}) e.u32(v != 0).u32(v);
    e.u32(offset).u32(length).u32(source).zeros(4);
    node.u32(51742).u32(static_cast<uint32_t>(e.b.size())).bytes(e.b);
    previous = start;
  }
  b.add_chunks(uid, 90000, {{90407, node.b}});
}

// A table of two rows and two columns, each cell's text at its anchor; the reference object
// names the table, whose grid block lists the cells.
inline void add_table(DatabaseBuilder& b, uint32_t reference, uint32_t table, const std::vector<uint32_t>& cells,
                      const std::vector<uint64_t>& anchors) {
  const bool be = b.be();
  auto anchor_value = [&](uint64_t anchor) { return W(be).u32(0xF).u32(1).zeros(4).u32(0x80000000u).zeros(4).zeros(16).u64(anchor).b; };
  W group(be);
  group.u32(0).u32(2);  // no formats, two row lists
  for (size_t r = 0; r < 2; ++r) group.u32(2).u32(cells[2 * r]).u32(cells[2 * r + 1]);
  group.u32(2);
  for (size_t r = 0; r < 2; ++r) {
    group.u16(2);
    for (size_t c = 0; c < 2; ++c) {
      W payload(be);
      const std::vector<uint8_t> value = anchor_value(anchors[2 * r + c]);
      payload.u16(2).u32(0).u16(0).u32(0).u16(static_cast<uint16_t>(value.size())).bytes(value);
      group.u32(46694).u16(static_cast<uint16_t>(payload.b.size())).bytes(payload.b);
    }
  }
  W widths(be);
  widths.u32(1).u32(2).u16(1).u32(46605).u16(16).u16(1).u32(28264).u16(8).f64(120).zeros(8);
  b.add_chunks(reference, 46673, {{46717, W(be).u32(table).b}});
  b.add_chunks(table, 46600, {{46600, W(be).u32(2).u32(2).u32(0).u32(0).b}, {46615, widths.b},
                              {46843, W(be).u32(1).u32(table + 1).u32(46598).b}});
  b.add_chunks(table + 1, 46598, {{609, W(be).u16(1).u32(0).u32(table + 2).b}});
  b.add_chunks(table + 2, 46599,
               {{610, W(be).zeros(8).u16(1).u32(static_cast<uint32_t>(group.b.size())).bytes(group.b).b}});
}

}  // namespace book_detail

// The book's bytes, in the byte order asked for; `change` damages the database before it is
// written.
inline std::vector<uint8_t> book_document(bool big_endian = false,
                                          const std::function<void(DatabaseBuilder&)>& change = {}) {
  using namespace book_detail;
  using U = BookUids;
  using T = BookText;
  DatabaseBuilder b(big_endian, 8);
  b.packed = true;
  const bool be = big_endian;

  // The layer and its colour.
  W layer = b.w();
  layer.u16(0).u16(1).u16(1).u16(0).u16(0).u32(30).u16(1).u16(0).u8(0);
  layer.str(u"Layer 1");
  layer.u16(0);
  b.add_chunks(U::layer, 770, {{772, layer.b}});
  b.add_chunks(30, 7953, {{7937, W(be).u32(5).u16(3).f64(0.5).f64(0.25).f64(1).b}});

  // The chapter: its paragraphs, with the footnote after the first, the note and the hyperlink in
  // the second, the inline picture in the third, the text variable in the fifth and the
  // cross-reference in the seventh; cut into pieces that do not follow the paragraphs.
  Stream chapter(U::chapter);
  for (size_t k = 0; k < std::size(T::chapter_paragraphs); ++k) {
    chapter.add(T::chapter_paragraphs[k]);
    switch (k) {
      case 0:
        chapter.mark(kFootnoteMark, 591, U::footnote);
        chapter.add(T::footnote, U::footnote);
        break;
      case 1:
        chapter.add(u" ");
        chapter.mark(kMarker, 42025, U::note);
        break;
      case 2:
        chapter.add(u" ");
        chapter.mark(kObjectMark, 610, U::picture_holder);
        break;
      case 4:
        chapter.add(u" ");
        chapter.mark(kVariableMark, 51812, U::variable);
        break;
      default: break;
    }
    chapter.add(u"\r");
    if (k == 1) {
      chapter.add(T::hyperlink + u"\r");
    } else if (k == 5) {
      chapter.add(T::cross_reference + u"\r");
    }
  }
  const uint64_t hyperlink_at = chapter.text.find(T::hyperlink), reference_at = chapter.text.find(T::cross_reference);
  std::vector<uint64_t> cuts;
  for (int k = 1; k < T::chapter_pieces; ++k) cuts.push_back(chapter.text.size() * k / T::chapter_pieces + 3);
  add_story(b, chapter, U::chapter + 1, cuts, {505});
  b.add_chunks(505, 51740, {{90406, W(be).u32(506).b}});
  add_range_tree(b, 506,
                 {{static_cast<uint32_t>(hyperlink_at), static_cast<uint32_t>(T::hyperlink.size()), U::hyperlink_source},
                  {static_cast<uint32_t>(reference_at), static_cast<uint32_t>(T::cross_reference.size()),
                   U::cross_reference_source}});
  // The chapter's anchored objects: footnote, note, text variable, inline picture frame.
  b.add(U::footnote, 591, {});
  W note = b.w();
  note.u32(static_cast<uint32_t>(T::note.size())).segments(T::note);
  b.add_chunks(U::note, 42025, {{42002, note.b}});
  b.add_chunks(U::variable, 51812, {{4107, b.w().flagged(0, u"Edition").b}});
  b.add_chunks(U::picture_holder, 610, {{712, uid_list(b, {U::picture})}});
  b.add_chunks(U::picture, 25089, {{337, transform(b, 0, 0)}, {5675, rectangle(b, 36, 24)}});
  // The hyperlink to a URL, the cross-reference to the text destination in the table story.
  W link = b.w();
  link.u32(U::hyperlink_source).zeros(2).u16(0).u32(91).u32(2000).zeros(8).flagged(0, u"Museum");
  b.add_chunks(550, 79105, {{79106, link.b}});
  b.add_chunks(U::hyperlink_source, 79106, {{79108, b.w().u8(0).zeros(5).flagged(0, u"Museum source").b}});
  W url_name = b.w();
  url_name.u8(0).u8(0).flagged(0, u"Museum page").u32(91);
  b.add_chunks(552, 79110, {{79113, url_name.b}, {4107, b.w().flagged(0, u"https://museum.example/").b}});
  W reference = b.w();
  reference.u32(U::cross_reference_source).zeros(2).u16(0).u32(92).u32(2000).zeros(8).flagged(0, u"Results");
  b.add_chunks(553, 79105, {{79106, reference.b}});
  W format = b.w();
  format.zeros(4).flagged(0, u"Paragraph Text").flagged(0, u"").u32(555);
  b.add_chunks(U::cross_reference_source, 79106,
               {{79108, b.w().u8(0).zeros(5).flagged(0, u"Results source").b}, {79264, format.b}});
  W blocks = b.w();
  blocks.u8(0).str(u"Paragraph Text").u32(0).zeros(2).u32(1).u32(6).zeros(10).flagged(0, u"");
  b.add_chunks(555, 79198, {{79251, blocks.b}});
  W destination_name = b.w();
  destination_name.u8(0).u8(0).flagged(0, u"Results").u32(92);
  b.add_chunks(556, 79108, {{79112, destination_name.b}, {79142, b.w().u32(0).u16(0).b}});
  b.add_chunks(U::destination, 79164, {{79147, b.w().u32(556).b}});
  // The text variable's definition: custom text.
  W variable = b.w();
  variable.counted(u"Edition").counted(T::variable_text).u32(51875).u32(0).u32(0).zeros(12);
  b.add_chunks(560, 51892, {{10429, variable.b}});

  // The table story: its introduction, the table, the destination, the anchored aside.
  Stream tables(U::table_story);
  tables.add(T::table_intro + u"\r");
  tables.mark(kTableMark, 46673, U::table_reference);
  tables.add(u"\r");
  tables.mark(kMarker, 79164, U::destination);
  tables.add(T::table_after + u" ");
  tables.mark(kObjectMark, 610, U::aside_holder);
  tables.add(u"\r");
  const std::vector<uint32_t> cells = {640, 641, 642, 643};
  std::vector<uint64_t> anchors;
  for (size_t k = 0; k < 4; ++k) {
    anchors.push_back(tables.text.size());
    tables.add(T::cells[k], U::table, cells[k]);
  }
  add_story(b, tables, U::table_story + 1, {tables.text.size() / 2});
  add_table(b, U::table_reference, U::table, cells, anchors);
  W anchored = b.w();
  anchored.zeros(40).u16(1).zeros(18);
  b.add_chunks(U::aside_holder, 610, {{10240, anchored.b}, {712, uid_list(b, {U::aside_frame})}});
  add_text_frame(b, U::aside_frame, 302, 0, 0, 180, 60);

  // The aside: one paragraph in one piece.
  Stream aside(U::aside);
  aside.add(T::aside);
  add_story(b, aside, U::aside + 1, {});

  // Threads: the chapter through three frames, the table story and the aside in one each.
  auto thread = [&](uint32_t uid, uint32_t story, const std::vector<uint32_t>& frames) {
    W w = b.w();
    w.u32(story).u32(static_cast<uint32_t>(frames.size()));
    for (uint32_t frame : frames) w.u32(frame);
    b.add_chunks(uid, 2000, {{517, w.b}});
  };
  thread(300, U::chapter, {122, 132, 222});
  thread(301, U::table_story, {232});
  thread(302, U::aside, {U::aside_frame + 2});
  // Frames: the chapter on the left and right page of the first spread and the left page of the
  // second; the table story on the right page of the second.
  add_text_frame(b, 120, 300, -576, -360, 540, 720, U::first_spread);
  add_text_frame(b, 130, 300, 36, -360, 540, 720, U::first_spread);
  add_text_frame(b, 220, 300, -576, -360, 540, 720, U::second_spread);
  add_text_frame(b, 230, 301, 36, -360, 540, 720, U::second_spread);
  add_spread(b, U::first_spread, 0, U::left_page, U::right_page, {120, 130});
  add_spread(b, U::second_spread, 900, U::second_left_page, U::second_right_page, {220, 230});

  b.add_chunks(U::root, std::nullopt,
               {{769, uid_list(b, {U::layer}, 0, false)},
                {787, W(be).u32(U::layer).b},
                {1281, uid_list(b, {U::first_spread, U::second_spread}, 0, false)},
                {546, uid_list(b, {U::chapter, U::table_story, U::aside}, 0, false)}});
  if (change) change(b);
  return b.build();
}

}  // namespace indd_test
