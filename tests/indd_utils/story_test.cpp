/*
 * Builds small databases in memory, or opens corpus files, and checks what the story readers make
 * of them: text ranges, hyperlink sources, tables, XML structure and placed-file links. A test
 * first adds objects by uid to a DatabaseBuilder, then wraps it in a Db and calls a reader with
 * its ReaderContext. Objects refer to each other by uid, so a number in one chunk has to match the
 * object added under it. The context gathers warnings, notes and XML nodes over all calls, so
 * checks on them depend on the calls made before. Most in-memory tests run in both byte orders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>

#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/story.h"
#include "indd/model/table.h"
#include "indd/idml/format.h"
#include "support/xml.h"
#include "support/zip.h"
#include "indd_builder.h"
#include "reader_db.h"
#include "story_builder.h"

using namespace indd;
using namespace indd_test;

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// One range tree entry: (key, parent, left, right, offset, length, source); 0 keys are absent.
struct Entry60 {
  // Brace lists follow this order, with the entry's own key first, whereas the stored record has
  // the parent before the key.
  uint32_t key, parent, left, right, offset, length, source;
};

std::vector<uint8_t> range_entry(const DatabaseBuilder& b, const Entry60& e, size_t size = 60) {
  W w = b.w();
  w.zeros(12);
  // Each key has a presence word before it, 1 for a key and 0 for none, so four keys take 32
  // bytes.
  for (uint32_t k : {e.parent, e.key, e.left, e.right}) w.u32(k != 0).u32(k);
  w.u32(e.offset).u32(e.length).u32(e.source).zeros(4);
  // The fields above add up to 60 bytes (12 + 32 + 12 + 4). Another size drops or adds bytes at
  // the end only, so a 56-byte entry still has all its fields and can be told apart by its length
  // alone.
  w.b.resize(size);
  return w.b;
}

// A node of a range tree or of an XML node chain: next uid, 12 bytes, a skipped list, records.
std::vector<uint8_t> node_chunk(const DatabaseBuilder& b, uint32_t next, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
  W w = b.w();
  // The skipped list has a count of 2 and two zero words. It must be stepped over by its count to
  // reach the number of records.
  w.u32(next).zeros(12).u32(2).u32(0).u32(0).u32(static_cast<uint32_t>(records.size()));
  for (const auto& [kind, bytes] : records) w.u32(kind).u32(static_cast<uint32_t>(bytes.size())).bytes(bytes);
  return w.b;
}

// Turns ranges into tuples that can be compared and printed, in the order start, length, source.
std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> spans(const std::vector<HyperlinkSourceRange>& ranges) {
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> out;
  for (const auto& r : ranges) out.emplace_back(r.start, r.length, r.source);
  return out;
}

// An attribute holding one f64 item.
W& f64_attr(W& w, uint32_t key, double value) { return w.u32(key).u16(16).u16(1).u32(28264).u16(8).f64(value); }

}  // namespace

TEST(InddRangeTree, ChildOffsetsDuplicatesAndDamage) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    constexpr uint32_t kEntry = 51742;
    // Root 1 at 10, left child 2 four before it, right child 3 three after it; key 3 is stored
    // twice and the later entry counts. Entries of 56 and 64 bytes and other kinds are skipped.
    b.add_chunks(10, 90000, {{90407, node_chunk(b, 11, {{kEntry, range_entry(b, {1, 0, 2, 3, 10, 5, 70})},
                                                        {kEntry, range_entry(b, {3, 1, 0, 0, 99, 1, 72})},
                                                        {kEntry, range_entry(b, {9, 0, 0, 0, 1, 1, 79}, 56)},
                                                        {kEntry, range_entry(b, {8, 0, 0, 0, 1, 1, 78}, 64)},
                                                        {7, range_entry(b, {7, 0, 0, 0, 1, 1, 77})}})}});
    // The chain returns to its first node, which ends it.
    b.add_chunks(11, 90000, {{90407, node_chunk(b, 10, {{kEntry, range_entry(b, {2, 1, 0, 0, 4, 2, 71})},
                                                        {kEntry, range_entry(b, {3, 1, 0, 0, 3, 1, 73})}})}});
    // A left child further left than its parent's position.
    b.add_chunks(20, 90000, {{90407, node_chunk(b, 0, {{kEntry, range_entry(b, {1, 0, 2, 0, 3, 1, 70})},
                                                       {kEntry, range_entry(b, {2, 1, 0, 0, 4, 1, 71})}})}});
    // Child keys that loop, and a child that is not stored.
    b.add_chunks(21, 90000, {{90407, node_chunk(b, 0, {{kEntry, range_entry(b, {1, 0, 2, 0, 3, 1, 70})},
                                                       {kEntry, range_entry(b, {2, 1, 0, 1, 1, 1, 71})}})}});
    // Key 5 is marked present as the right child, but no entry has that key.
    b.add_chunks(22, 90000, {{90407, node_chunk(b, 0, {{kEntry, range_entry(b, {1, 0, 0, 5, 3, 1, 70})}})}});
    auto cut = node_chunk(b, 0, {{kEntry, range_entry(b, {1, 0, 0, 0, 3, 1, 70})}});
    // One byte less leaves the last record shorter than its stated size, so this fails as short
    // data and not as an inconsistent tree.
    cut.resize(cut.size() - 1);
    b.add_chunks(23, 90000, {{90407, cut}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto tree = read_indd_range_tree(ctx, 10);
    ASSERT_TRUE(tree) << tree.error().display();
    // Child offsets count from the parent: 10 - 4 = 6 and 10 + 3 = 13. The result is in text
    // order, and source 73 shows that the second entry for key 3 replaced the one with offset 99.
    EXPECT_EQ(spans(*tree), (std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>{{6, 2, 71}, {10, 5, 70}, {13, 1, 73}}));
    // The three faults are a position below 0 (3 - 4), a right child that leads back to the root,
    // and a child without an entry. All give the same error.
    for (uint32_t bad : {20, 21, 22}) {
      auto broken = read_indd_range_tree(ctx, bad);
      ASSERT_FALSE(broken) << bad;
      EXPECT_EQ(broken.error().text, "range tree is inconsistent") << bad;
    }
    auto short_chunk = read_indd_range_tree(ctx, 23);
    ASSERT_FALSE(short_chunk);
    EXPECT_NE(short_chunk.error().text.find("chunk data ends while reading"), std::string::npos);
  }
}

TEST(InddHyperlinkSources, KeepRules) {
  DatabaseBuilder b;
  // Objects with this chunk are the "marked" sources in the cases below. Being marked can give
  // flag 1 to a source that lies inside one text range.
  for (uint32_t uid : {305, 306, 307}) b.add_chunks(uid, 79106, {{79264, {1}}});
  Db db(b);
  ReaderContext& ctx = db.ctx();

  auto range = [](std::string text, uint64_t start, uint32_t paragraph_style, uint32_t character_style) {
    InddStyleRange r;
    r.text = std::move(text);
    r.start = start;
    r.paragraph_style = paragraph_style;
    r.character_style = character_style;
    // Both pointers share one empty list, so they are never null here.
    r.paragraph_attrs = r.character_attrs = std::make_shared<const AttrList>();
    return r;
  };
  InddStory story;
  story.uid = 100;
  // Own text 0-16; a table cell's text 21-25.
  story.style_ranges = {range("Hello ", 0, 1, 1), range("world\r", 6, 1, 2), range("Next", 12, 2, 2)};
  InddTable table;
  InddTableCell cell;
  // Positions in the cell go on in the story's own numbering, after the table at 20, and do not
  // start again from 0.
  cell.content = {range("cell", 21, 3, 0)};
  table.cells = {cell};
  story.tables[20] = table;
  story.text_variable_instances[3] = {"Date", 90};
  story.anchored_items[2] = {};
  // The first number is the kind of event: 0 at position 8 is an element marker, 3 at position 9
  // is a root marker.
  story.xml_markers[8] = {0, {1, 1}};
  story.xml_markers[9] = {3, {1, 2}};

  struct Case {
    uint64_t start, length;
    uint32_t source;
    std::optional<uint8_t> kept_flag;  // nullopt: dropped
  };
  // Each source covers start up to, but not including, start + length. So {4, 4} ends before the
  // marker at 8, while {7, 2} holds it. The cases stay in this order, which is also the order
  // expected of the kept sources and of the warnings.
  const Case cases[] = {
      {1, 2, 300, std::nullopt},   // flag 0 over the anchored object at 2
      {3, 1, 306, 0},              // marked, but one character on a text variable
      {4, 4, 301, 1},              // two ranges of one paragraph style: flag 1, the marker at 8 is past its end
      {6, 0, 303, std::nullopt},   // empty at a range start
      {7, 0, 304, 0},              // empty inside a range
      {7, 2, 305, std::nullopt},   // marked: flag 1 over the element marker at 8
      {9, 1, 307, 1},              // a root marker does not count
      {10, 4, 302, std::nullopt},  // two paragraph styles
      {14, 11, 308, std::nullopt}, // own text into the cell
      {21, 4, 309, 0},             // the whole cell
  };
  // All start with flag 9, which no case expects, so a kept source passes only if the call below
  // has set its flag.
  for (const Case& c : cases) story.hyperlink_sources.push_back({c.start, c.length, c.source, 9});
  retain_hyperlink_sources(ctx, story);

  std::vector<std::pair<uint32_t, uint8_t>> kept, want;
  for (const auto& s : story.hyperlink_sources) kept.emplace_back(s.source, s.flag);
  for (const Case& c : cases)
    if (c.kept_flag) want.emplace_back(c.source, *c.kept_flag);
  EXPECT_EQ(kept, want);
  // An empty source at the start of a range, 303, is reported with the same words as one that
  // really crosses ranges.
  EXPECT_EQ(ctx.warnings, (std::vector<std::string>{
                              "story 100: hyperlink source 300 holds an anchored object; left out",
                              "story 100: hyperlink source 303 spans several text ranges; left out",
                              "story 100: hyperlink source 305 holds an XML marker; left out",
                              "story 100: hyperlink source 302 spans several paragraph style ranges; left out",
                              "story 100: hyperlink source 308 spans several text ranges; left out",
                          }));
}

namespace {

// Keys that tell what a cell's content record holds. Records with other keys in these tests fill a
// grid position without making a cell.
constexpr uint32_t kTextKey = 46694, kGraphicKey = 66665;

// A content record: key and values (each behind a skipped u32 and a u16 length).
W& content_record(W& w, uint32_t key, const std::vector<std::vector<uint8_t>>& values) {
  // The payload is built on its own first, because its length in bytes has to be written before
  // it.
  W payload(w.be, w.tag);
  // Without values the payload has no bytes at all, not even a count, so the stated length is 0.
  if (!values.empty()) {
    payload.u16(static_cast<uint16_t>(values.size()));
    for (const auto& v : values) payload.u32(0).u16(static_cast<uint16_t>(v.size())).bytes(v);
  }
  return w.u32(key).u16(static_cast<uint16_t>(payload.b.size())).bytes(payload.b);
}

std::vector<uint8_t> anchor_value(bool be, uint64_t anchor, uint32_t presence = 1) {
  // The anchor follows 36 bytes of other fields. With presence 0 the cell is expected to have no
  // text anchor, even though the eight bytes are still there.
  return W(be).u32(0xF).u32(presence).zeros(4).u32(0x80000000u).zeros(4).zeros(16).u64(anchor).b;
}

std::vector<uint8_t> graphic_value(bool be, uint32_t container, size_t size = 74) {
  W w(be);
  w.zeros(70).u32(container);
  // The container uid fills bytes 70 to 73. A size of 73 cuts off its last byte, and the cell then
  // has no items, without an error for the table.
  w.b.resize(size);
  return w.b;
}

// A run list of (repeat, f64 attributes).
std::vector<uint8_t> runs(bool be, const std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, double>>>>& list) {
  W w(be);
  // This is the number of runs, not of rows or columns; each run says how many of those it covers.
  // Runs of 2 and 5 over four columns give two widths from the first and two from the second, and
  // the rest of the second is unused.
  w.u32(static_cast<uint32_t>(list.size()));
  for (const auto& [repeat, attrs] : list) {
    w.u32(repeat).u16(static_cast<uint16_t>(attrs.size()));
    for (auto [key, value] : attrs) f64_attr(w, key, value);
    // Eight bytes close every run, including the last, so the next repeat count is found only
    // after passing them.
    w.zeros(8);
  }
  return w.b;
}

// Table reference `ref` -> table `table` -> grid `table + 1` -> block `table + 2` of one group.
void add_table(DatabaseBuilder& b, uint32_t ref, uint32_t table, uint32_t rows, uint32_t columns,
               const std::vector<uint8_t>& group, Chunks extra = {}) {
  bool be = b.be();
  // Adds three more objects under table, table + 1 and table + 2, so a test must keep those uids
  // free for each table.
  b.add_chunks(ref, 46673, {{46717, W(be).u32(table).b}});
  // The list names two objects of the grid's class, and add_table builds only the second, table +
  // 1. A reader that took the first entry would not get to the cells.
  extra.insert(extra.end(), {{46600, W(be).u32(rows).u32(columns).u32(1).u32(0).b},
                             {46843, W(be).u32(2).u32(table + 9).u32(46598).u32(table + 1).u32(46598).b}});
  b.add_chunks(table, 46600, extra);
  // One block in the list: the count, a length of 0 and the uid, the same form StoryBuilder uses
  // for the pieces of a strand.
  b.add_chunks(table + 1, 46598, {{609, W(be).u16(1).u32(0).u32(table + 2).b}});
  b.add_chunks(table + 2, 46599, {{610, W(be).zeros(8).u16(1).u32(static_cast<uint32_t>(group.size())).bytes(group).b}});
}

// A group body: formats (columns, priority, style, with one attribute), row lists, records.
std::vector<uint8_t> group_body(bool be, const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& formats,
                                const std::vector<std::vector<uint32_t>>& row_lists,
                                const std::vector<std::vector<std::pair<uint32_t, std::vector<std::vector<uint8_t>>>>>& records) {
  W w(be);
  w.u32(static_cast<uint32_t>(formats.size()));
  for (auto [columns, priority, style] : formats) {
    w.u32(columns);
    // A style of 0 stands for a format without attributes: one zero word. Otherwise a set flag and
    // a count of 1 come before the attribute, as in flagged_runs.
    if (style != 0)
      f64_attr(w.u16(1).u16(1), 46635, 5);
    else
      w.u16(0);
    w.u32(priority).u32(style);
  }
  w.u32(static_cast<uint32_t>(row_lists.size()));
  for (const auto& list : row_lists) {
    w.u32(static_cast<uint32_t>(list.size()));
    for (uint32_t uid : list) w.u32(uid);
  }
  w.u32(static_cast<uint32_t>(records.size()));
  for (const auto& row : records) {
    // The number of records in a row is a u16, although the other counts in the group are u32.
    w.u16(static_cast<uint16_t>(row.size()));
    for (const auto& [key, values] : row) content_record(w, key, values);
  }
  return w.b;
}

}  // namespace

TEST(InddTables, GridCellsAndRuns) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    std::vector<uint8_t> plain = anchor_value(be, 0, 0);
    // The anchor is in the second value; the first is empty. A text record with one value, as in
    // the first row below, makes a cell without an anchor.
    auto text = [&](std::vector<uint8_t> v) { return std::pair{kTextKey, std::vector<std::vector<uint8_t>>{{}, v}}; };
    std::vector<std::vector<std::pair<uint32_t, std::vector<std::vector<uint8_t>>>>> records = {
        {text(anchor_value(be, 1234)), {kTextKey, {{}}}, {46695, {}}, {kGraphicKey, {graphic_value(be, 700)}}},
        {text(plain), text(plain), text(plain), text(plain)},
        {text(plain), text(plain), text(plain), text(plain)},
        {text(plain), {kGraphicKey, {graphic_value(be, 700, 73)}}, text(plain), text(plain)},
    };
    // Three of four positions have a format; the second format covers none.
    auto body = group_body(be, {{3, 2, 88}, {0, 0, 0}},
                           {{600, 601, 602, 603}, {610, 611, 612, 613}, {620, 621, 622, 623}, {630, 631, 632, 633}}, records);
    // The table declares 3 rows but its grid has 4. Having more rows than declared is accepted,
    // while having fewer is the error tested with table 812.
    add_table(b, 500, 501, 3, 4, body,
              {{46615, runs(be, {{2, {{46605, 20}}}, {5, {{46605, 30}}}})},
               {46614, runs(be, {{1, {{46604, 12}, {46702, 4}}}})},
               {46844, W(be).u32(0).b},
               {331621, W(be).u16(2).b}});
    // The container names one item, 701, which becomes the only item of the graphic cell.
    b.add_chunks(700, 66667, {{66662, W(be).zeros(8).u32(1).u32(701).b}});
    b.add(701, 1025, {});
    // A table whose grid is smaller than declared.
    add_table(b, 510, 812, 3, 2, group_body(be, {}, {{1, 2}, {3, 4}}, {{text(plain), text(plain)}, {text(plain), text(plain)}}));
    // A right-to-left table with a style and no runs; a reference to something else; none.
    add_table(b, 520, 521, 1, 3, group_body(be, {}, {{1, 2, 3}}, {{text(plain), text(plain), text(plain)}}),
              {{46844, W(be).u32(77).b}, {331621, W(be).u16(1).b}});
    // 701 exists but is no table, and 531 below has no reference chunk at all. Both must give an
    // empty result and not an error.
    b.add_chunks(530, 46673, {{46717, W(be).u32(701).b}});
    b.add(531, 46673, {});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto read = read_indd_table(ctx, 500);
    ASSERT_TRUE(read && *read) << (read ? "" : read.error().display());
    const InddTable& t = **read;
    EXPECT_EQ(t.uid, 501u);
    EXPECT_EQ(t.header_row_count, 1u);
    // The runs are 2 of 20 and 5 of 30, so the four columns take 20, 20, 30, 30 and three repeats
    // are left over.
    EXPECT_EQ(t.column_widths, (std::vector<double>{20, 20, 30, 30}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0].single_row_height, 12);
    EXPECT_EQ(t.rows[0].minimum_height, 4);
    // The only row run covers one row, so the second and third rows get no heights.
    EXPECT_FALSE(t.rows[1].single_row_height);
    EXPECT_TRUE(t.rows[2].attributes.empty());
    EXPECT_EQ(t.rows[2].attributes.kind, 0);
    ASSERT_EQ(t.cells.size(), 15u);  // 16 positions, one without a cell; the fourth grid row too
    EXPECT_EQ(t.cells[0].text_anchor, 1234u);
    EXPECT_EQ(t.cells[1].uid, 601u);
    EXPECT_FALSE(t.cells[1].text_anchor);
    EXPECT_EQ(t.cells[2].column, 3u);  // the column without a cell is skipped
    EXPECT_EQ(t.cells[2].kind, InddCellKind::Graphic);
    ASSERT_EQ(t.cells[2].items.size(), 1u);
    EXPECT_EQ(t.cells[2].items[0].uid, 701u);
    EXPECT_FALSE(t.cells[3].text_anchor);
    // Three cells come from the first row and four from each of the next two, which makes 11, so
    // index 12 is the second cell of the fourth row: the graphic value cut to 73 bytes.
    EXPECT_EQ(t.cells[12].row, 3u);
    EXPECT_TRUE(t.cells[12].items.empty());
    ASSERT_EQ(t.cell_formats.size(), 2u);
    EXPECT_EQ(t.cell_formats[0].cell_style_uid, 88u);
    EXPECT_EQ(t.cell_formats[0].priority, 2u);
    EXPECT_EQ(t.cell_formats[0].attributes.kind, 8);
    EXPECT_EQ(t.cell_formats[1].attributes.kind, 0);
    ASSERT_EQ(t.format_grid.size(), 4u);
    // The first format spans three columns from the left and the second spans none, so the fourth
    // position has no format.
    EXPECT_EQ(t.format_grid[0], (std::vector<std::optional<size_t>>{0, 0, 0, std::nullopt}));
    EXPECT_EQ(t.cells[0].format_index, 0u);
    // The style chunk is there but holds 0, which counts as no style; 77 in the right-to-left
    // table counts as one.
    EXPECT_FALSE(t.has_table_style);
    EXPECT_FALSE(t.right_to_left);

    auto small = read_indd_table(ctx, 510);
    ASSERT_FALSE(small);
    // The error names the table, 812, and not the reference 510 that was read.
    EXPECT_EQ(small.error().text, "table 812 has 3 rows and 2 columns, but its cells fill 2 rows and 2 columns");

    auto rtl = read_indd_table(ctx, 520);
    ASSERT_TRUE(rtl && *rtl);
    EXPECT_TRUE((*rtl)->right_to_left);
    EXPECT_TRUE((*rtl)->has_table_style);
    EXPECT_EQ((*rtl)->table_style_uid, 77u);
    // Without a run list there is still one width for each column, each of them 0.
    EXPECT_EQ((*rtl)->column_widths, (std::vector<double>{0, 0, 0}));
    for (uint32_t none : {530, 531}) {
      auto absent = read_indd_table(ctx, none);
      ASSERT_TRUE(absent);
      EXPECT_FALSE(*absent);
    }
  }
}

namespace {

// A run list as InDesign 2022 writes it: a u16 flag before each run's attribute count, the
// count and the attributes there only when the flag is set.
std::vector<uint8_t> flagged_runs(bool be,
                                  const std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, double>>>>& list) {
  W w(be);
  w.u32(static_cast<uint32_t>(list.size()));
  for (const auto& [repeat, attrs] : list) {
    w.u32(repeat);
    // The count-only layout has its attribute count where this one has the flag. The 1 written
    // here could be read as a count of one attribute, so the word alone does not show which layout
    // a list has.
    if (attrs.empty())
      w.u16(0);
    else
      w.u16(1).u16(static_cast<uint16_t>(attrs.size()));
    for (auto [key, value] : attrs) f64_attr(w, key, value);
    // The eight closing bytes are there for a run without attributes too.
    w.zeros(8);
  }
  return w.b;
}

}  // namespace

TEST(InddTables, RunListsOfTheNewerLayout) {
  // The calendar template's month tables: 8 rows of 7 columns, the first row one cell over the
  // seven (the other six positions hold records of another key and no payload).
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    std::vector<uint8_t> plain = anchor_value(be, 0, 0);
    std::pair<uint32_t, std::vector<std::vector<uint8_t>>> text{kTextKey, {{}, plain}}, merged{46612, {}};
    std::vector<std::vector<uint32_t>> row_lists;
    std::vector<std::vector<std::pair<uint32_t, std::vector<std::vector<uint8_t>>>>> records;
    for (uint32_t r = 0; r < 8; ++r) {
      row_lists.emplace_back();
      records.emplace_back();
      for (uint32_t c = 0; c < 7; ++c) {
        row_lists.back().push_back(r * 7 + c);
        // Only the first position of the top row makes a cell; the other six have a key that makes
        // none. That leaves 56 - 6 = 50 cells.
        records.back().push_back(r == 0 && c > 0 ? merged : text);
      }
    }
    add_table(b, 500, 501, 8, 7, group_body(be, {{7, 5, 88}}, row_lists, records),
              {{46615, flagged_runs(be, {{7, {{46605, 19.96}}}})},
               {46614, flagged_runs(be, {{6, {{46604, 15.27}}}, {1, {{46604, 15.27}, {46702, 15.27}}}, {1, {}}})}});
    // A run list cut short reads in neither layout: the count-only reading's error stands.
    std::vector<uint8_t> cut = flagged_runs(be, {{2, {{46604, 12}}}});
    // The list count and the first repeat take eight bytes, so nine bytes end in the middle of the
    // flag. That is why the error below says 8.
    cut.resize(9);
    add_table(b, 510, 511, 1, 1, group_body(be, {}, {{1}}, {{text}}), {{46614, cut}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto read = read_indd_table(ctx, 500);
    ASSERT_TRUE(read && *read) << (read ? "" : read.error().display());
    const InddTable& t = **read;
    // Exact comparison is right here, as the number is stored as an f64 and read back without
    // arithmetic.
    EXPECT_EQ(t.column_widths, std::vector<double>(7, 19.96));
    ASSERT_EQ(t.rows.size(), 8u);
    EXPECT_EQ(t.rows[0].single_row_height, 15.27);
    EXPECT_FALSE(t.rows[5].minimum_height);
    // The runs cover 6, 1 and 1 rows, so row index 6 is the only one with a minimum height.
    EXPECT_EQ(t.rows[6].minimum_height, 15.27);
    EXPECT_FALSE(t.rows[7].single_row_height);  // a run whose flag is clear holds no attributes
    ASSERT_EQ(t.cells.size(), 50u);
    // The second cell already belongs to the second row, because the six merged positions are not
    // in the list.
    EXPECT_EQ(std::pair(t.cells[1].row, t.cells[1].column), std::pair(size_t{1}, size_t{0}));

    auto broken = read_indd_table(ctx, 510);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text, "chunk data ends while reading bytes at 8");
    // Trying one layout and then the other must leave no warning behind, neither for the good
    // table nor for the broken one.
    EXPECT_TRUE(ctx.warnings.empty());
  }
}

namespace {

// A node record: sub-records of marker ids (when given) and node data.
std::vector<uint8_t> xml_node_record(bool be, std::optional<std::pair<uint32_t, uint32_t>> markers, const std::vector<uint8_t>& data) {
  W w(be);
  // The number of sub-records has to agree with whether the marker ids are written below.
  w.u16(markers ? 2 : 1);
  // The two ids are the start and the end marker. A second id of 0 means that the node has only a
  // start.
  if (markers) w.u32(4146).u32(8).u32(markers->first).u32(markers->second);
  // 48909 is 0xBF0D, the chunk number that the warning for story 101 names when this sub-record is
  // not there.
  return w.u32(48909).u32(static_cast<uint32_t>(data.size())).bytes(data).b;
}

// Node data with attributes (the full layout) or without (key pairs at 8 + k).
std::vector<uint8_t> xml_node_data(bool be, XmlNodeKey parent, XmlNodeKey key, std::vector<XmlNodeKey> children,
                                   const std::vector<std::pair<std::u16string, std::u16string>>& attributes, size_t k = 22) {
  W w(be);
  w.u32(33).u32(0);
  if (!attributes.empty()) {
    // With attributes the key pairs begin at 8 + 18 + 4 bytes plus the attributes. The default k
    // of 22 is the same 18 + 4, so a node without attributes then looks like the full layout with
    // a count of 0.
    w.zeros(18).u32(static_cast<uint32_t>(attributes.size()));
    for (const auto& [name, value] : attributes) w.counted(name).zeros(2).counted(value);
  } else {
    w.zeros(k);
  }
  // The parent's key comes first, then the node's own key, then the counted list of children.
  w.u32(parent.first).u32(parent.second).u32(key.first).u32(key.second).u32(static_cast<uint32_t>(children.size()));
  for (auto [a, c] : children) w.u32(a).u32(c);
  return w.b;
}

// A marker tree in pre-order: (distance, id, shape), each entry between the two words the
// documents store around them.
std::vector<uint8_t> marker_tree(bool be, const std::vector<std::array<uint32_t, 3>>& entries, uint16_t count = 1) {
  W w(be);
  w.u16(count);
  // Shape tells which children follow: 1 for a left one, 2 for a right one, 0 for a leaf. A left
  // child's distance is taken from its parent's position and a right child's is added.
  for (auto [distance, id, shape] : entries) w.u16(1).u32(distance).u32(id).u32(1).u16(static_cast<uint16_t>(shape));
  return w.b;
}

}  // namespace

TEST(InddStoryXml, MarkersAndNodes) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    // Markers: 1 at 5, its right child 2 at 9, 2's left child 3 at 7; 2 is stored in a story of
    // one surrogate pair at 0, so positions past it move one unit.
    b.add_chunks(10, 696, {{51799, marker_tree(be, {{5, 1, 2}, {4, 2, 1}, {2, 3, 0}})}});
    b.add_chunks(11, 696, {{51799, marker_tree(be, {{5, 1, 1}, {6, 2, 0}})}});  // left child past 0
    // A count of 0 means an empty tree, although entries follow it.
    b.add_chunks(12, 696, {{51799, marker_tree(be, {{5, 1, 0}, {6, 2, 0}}, 0)}});
    auto element = xml_node_data(be, {1, 0}, {2, 0}, {{3, 0}}, {{u"id", u"x1"}});
    // Four bytes before the keys in this node and 20 in the root: the reader has to find where the
    // keys begin from the data itself.
    auto start_only = xml_node_data(be, {2, 0}, {3, 0}, {}, {}, 4);
    auto root = xml_node_data(be, {0, 0}, {1, 0}, {{2, 0}}, {}, 20);
    auto lost = xml_node_data(be, {2, 0}, {4, 0}, {}, {});
    b.add_chunks(20, 48900, {{90407, node_chunk(b, 21, {{48948, xml_node_record(be, std::pair{1u, 2u}, element)},
                                                        {48943, xml_node_record(be, std::pair{3u, 0u}, root)}})}});
    // Leads back to node 20, so the chain has to end at an object already read. The record of kind
    // 5 is of no known use to the reader and must be passed over.
    b.add_chunks(21, 48900, {{90407, node_chunk(b, 20, {{48948, xml_node_record(be, std::pair{3u, 0u}, start_only)},
                                                        {48948, xml_node_record(be, std::pair{8u, 0u}, lost)},
                                                        {5, {}}})}});
    b.add_chunks(30, 48900, {{90407, node_chunk(b, 0, {{48948, W(be).u16(0).b}})}});
    b.add_chunks(31, 48900, {{90407, node_chunk(b, 0, {{48948, xml_node_record(be, std::nullopt, W(be).zeros(13).b)}})}});
    b.add_chunks(100, 513, {{90406, W(be).u32(20).b}});
    b.add_chunks(101, 513, {{90406, W(be).u32(30).b}});
    b.add_chunks(102, 513, {{90406, W(be).u32(31).b}});
    b.add_chunks(103, 513, {});
    Db db(b);
    ReaderContext& ctx = db.ctx();
    std::vector<uint64_t> offsets = position_index(std::vector<uint16_t>{0xD83D, 0xDE00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});

    auto events = read_indd_story_markers(ctx, 100, 10, offsets);
    ASSERT_TRUE(events) << events.error().display();
    std::vector<std::tuple<uint64_t, uint32_t, XmlNodeKey>> got;
    for (const auto& [at, e] : *events) got.emplace_back(at, e.kind, e.key);
    // The tree gives 5, 7 and 9, and the surrogate pair moves them to 6, 8 and 10. The element has
    // markers 1 and 2, so it starts (kind 0) at 6 and ends (kind 1) at 10; the node with a start
    // only has kind 2.
    EXPECT_EQ(got, (std::vector<std::tuple<uint64_t, uint32_t, XmlNodeKey>>{
                       {6, 0, {2, 0}}, {8, 2, {3, 0}}, {10, 1, {2, 0}}}));  // the later start-only event replaces the root one
    EXPECT_TRUE(ctx.warnings.empty());
    // A marker that is not found gives a note and no warning, and the node itself is still
    // recorded, which makes four nodes.
    EXPECT_EQ(ctx.notes, std::vector<std::string>{"story 100: XML node (4, 0) left out: marker not found"});
    ASSERT_EQ(ctx.xml_nodes.size(), 4u);
    EXPECT_EQ(ctx.xml_nodes.at({2, 0}).attributes, (std::vector<std::pair<std::string, std::string>>{{"id", "x1"}}));
    EXPECT_EQ(ctx.xml_nodes.at({1, 0}).children, (std::vector<XmlNodeKey>{{2, 0}}));
    EXPECT_TRUE(ctx.xml_nodes.at({1, 0}).root);
    EXPECT_EQ(ctx.xml_nodes.at({3, 0}).parent_key, (XmlNodeKey{2, 0}));
    EXPECT_EQ(ctx.xml_nodes.at({2, 0}).tag_uid, 33u);

    // Node damage leaves every marker as a root event and records no node.
    ctx.warnings.clear();
    // The context is shared, so nodes and warnings from story 100 have to go before the damaged
    // stories are checked.
    ctx.xml_nodes.clear();
    for (uint32_t story : {101, 102}) {
      auto damaged = read_indd_story_markers(ctx, story, 10, offsets);
      ASSERT_TRUE(damaged);
      EXPECT_EQ(damaged->size(), 3u);
      // With no node to explain the markers, their events have kind 3.
      EXPECT_EQ(damaged->begin()->second.kind, 3u);
    }
    EXPECT_TRUE(ctx.xml_nodes.empty());
    EXPECT_EQ(ctx.warnings, (std::vector<std::string>{
                                "story 101: XML structure left out: corrupt database: XML node without chunk 0xBF0D",
                                "story 102: XML structure left out: corrupt database: XML node of unknown layout"}));
    // The left child would lie at 5 - 6, before the start of the text. Unlike damaged nodes, this
    // fails the whole call.
    auto inconsistent = read_indd_story_markers(ctx, 100, 11, offsets);
    ASSERT_FALSE(inconsistent);
    EXPECT_EQ(inconsistent.error().text, "XML marker tree is inconsistent");
    auto empty_tree = read_indd_story_markers(ctx, 101, 12, offsets);
    ASSERT_TRUE(empty_tree);
    EXPECT_TRUE(empty_tree->empty());
    // Story 103 has no XML chunk, so it gets no events even though marker tree 10 is readable.
    auto no_structure = read_indd_story_markers(ctx, 103, 10, offsets);
    ASSERT_TRUE(no_structure);
    EXPECT_TRUE(no_structure->empty());
  }
}

TEST(InddStoryParts, TableCellsSourcesEndnotesAndVariables) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be, 8);
    StoryBuilder story(b, 100, 300);
    // The records of every piece cover the same five characters: "ab" in the story, "cd" in a cell
    // and "e" in the story again.
    story.piece(514, {{2, text_record(b, u"ab")}, {2, text_record(b, u"cd")}, {1, text_record(b, u"e")}}, 5);
    story.piece(516, {{5, W(be).u32(7).u16(0).b}}, 5);
    // Two objects hang on position 2, the table reference 500 and the text variable 950, so one
    // record can carry more than one.
    story.piece(521, {{2, W(be).u16(0).b}, {3, W(be).u16(2).u32(46673).u32(500).u32(51812).u32(950).b}}, 5);
    std::vector<uint8_t> own = W(be).u32(100).u32(0).b;
    // Says who owns each stretch of text. The middle two characters belong to cell 600 of table
    // 501, so they must leave the story's own ranges and turn up in the cell.
    story.piece(676, {{2, own}, {2, W(be).u32(501).u32(600).b}, {1, own}}, 5);
    story.extra_strands.emplace_back(40, 51740, StoryBuilder::Chunks{{90406, W(be).u32(41).b}});
    // Has to come after all pieces and extra strands are given, since the strand list in the
    // story's head is made from them.
    story.build();
    // The cell uid 600 and the anchor 2 must match the ownership record and the start of "cd", or
    // the cell would not get its text.
    add_table(b, 500, 501, 1, 1, group_body(be, {}, {{600}}, {{{kTextKey, {{}, anchor_value(be, 2)}}}}));
    // Range tree: 901 at 2; its left child 900 at 0, whose children are 903 at 0 and 902 at 1.
    constexpr uint32_t kEntry = 51742;
    // Worked out from the root: 901 at 2, 900 at 2 - 2 = 0, 902 at 0 + 1 = 1 and 903 at 0 - 0 = 0.
    b.add_chunks(41, 90000, {{90407, node_chunk(b, 0, {{kEntry, range_entry(b, {1, 0, 2, 0, 2, 2, 901})},
                                                       {kEntry, range_entry(b, {2, 1, 5, 4, 2, 2, 900})},
                                                       {kEntry, range_entry(b, {4, 2, 0, 0, 1, 3, 902})},
                                                       {kEntry, range_entry(b, {5, 2, 0, 0, 0, 1, 903})}})}});
    // This chunk makes 903 an endnote range that points to 55, so it appears among the endnotes
    // and not among the hyperlink sources.
    b.add_chunks(903, 10244, {{140826, W(be).u32(55).b}});
    b.add_chunks(950, 51812, {{4107, W(be).flagged(0, u"Today").b}});
    b.add_chunks(1, std::nullopt, {{546, root_list(b, {100})}});
    Db db(b);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->story_records.size(), 1u);
    const InddStory& s = doc->story_records[0];
    EXPECT_EQ(joined(s.style_ranges), "abe");
    ASSERT_EQ(s.tables.count(2), 1u);
    const InddTable& table = s.tables.at(2);
    ASSERT_EQ(table.cells.size(), 1u);
    EXPECT_EQ(joined(table.cells[0].content), "cd");
    EXPECT_EQ(table.cells[0].text_anchor, 2u);
    ASSERT_EQ(s.text_variable_instances.count(2), 1u);
    EXPECT_EQ(s.text_variable_instances.at(2).name, "Today");
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> sources;
    for (const auto& r : s.hyperlink_sources) sources.emplace_back(r.start, r.length, r.source);
    // Source 901 covers exactly the cell's text, 2 to 4, and is kept. Source 902 covers 1 to 4,
    // from "b" into the cell, and is left out with a warning.
    EXPECT_EQ(sources, (std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>{{0, 2, 900}, {2, 2, 901}}));
    ASSERT_EQ(s.endnote_ranges.size(), 1u);
    EXPECT_EQ(s.endnote_ranges[0].range_uid, 903u);
    EXPECT_EQ(s.endnote_ranges[0].endnote_ref, 55u);
    EXPECT_EQ(doc->warnings, std::vector<std::string>{"story 100: hyperlink source 902 spans several text ranges; left out"});
  }
}

namespace {

// The build has to define QM_SHARED_DIR as a string with the folder that holds the corpus.
const std::filesystem::path kCorpus = std::filesystem::path(QM_SHARED_DIR) / "corpus";

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  // A file that cannot be opened gives no bytes and no error of its own; the failure shows up
  // later, when the bytes are parsed.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The model of a corpus file's bytes.
std::expected<InddDocument, InddError> corpus_document(const std::vector<uint8_t>& bytes) {
  auto opened = InddDatabase::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  ReaderContext context(opened->database);
  return read_indd_document(context, opened->master.major_version, opened->master.minor_version);
}

struct Paragraph {
  std::string text, style;
  // Lets whole lists of stories be compared with one EXPECT_EQ, while PrintTo makes the
  // differences readable.
  bool operator==(const Paragraph&) const = default;
};
using StoryParagraphs = std::pair<std::string, std::vector<Paragraph>>;  // (Self, paragraphs)

void PrintTo(const Paragraph& p, std::ostream* os) { *os << p.style << ": " << p.text; }

std::vector<StoryParagraphs> indd_stories(const InddDocument& doc) {
  std::vector<StoryParagraphs> out;
  for (const InddStory& story : doc.story_records) {
    StoryParagraphs s{"u" + hex_lower(story.uid), {}};
    // True while the last paragraph can take more text. It lives outside the loop over ranges, so
    // a paragraph made of several ranges stays one entry with the style of its first range.
    bool open = false;
    for (const InddStyleRange& range : story.style_ranges) {
      // Stays empty when the range has no paragraph style or the style is not in the document, so
      // such a paragraph will not match a named style in the package.
      std::string style;
      if (auto found = range.paragraph_style ? doc.text_styles.find(*range.paragraph_style) : doc.text_styles.end();
          found != doc.text_styles.end())
        style = "ParagraphStyle/" + escape_self_name(found->second.name_flag ? "$ID/" + found->second.name : found->second.name);
      for (char ch : range.text) {
        // A new entry is made only when a character arrives. "a\rb" gives two paragraphs, "a\r"
        // gives one, and a lone "\r" gives one with no text.
        if (!open) s.second.push_back({"", style});
        open = ch != '\r';
        if (open) s.second.back().text += ch;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<StoryParagraphs> idml_stories(const std::filesystem::path& package) {
  auto bytes = file_bytes(package);
  auto zip = support::ZipReader::open(bytes);
  // Returns an empty string for a part that is not in the package.
  auto part = [&](const std::string& name) {
    for (const auto& entry : zip->entries())
      if (entry.name == name) {
        // Allows at most 1 << 26 bytes, 64 MiB, for one part.
        auto read = zip->read(entry, 1 << 26);
        return std::string(read->begin(), read->end());
      }
    return std::string();
  };
  std::vector<StoryParagraphs> out;
  auto designmap = support::parse_xml(part("designmap.xml"));
  for (pugi::xml_node ref : designmap.value()->document_element().children("idPkg:Story")) {
    auto xml = support::parse_xml(part(ref.attribute("src").value()));
    pugi::xml_node story = xml.value()->document_element().child("Story");
    StoryParagraphs s{story.attribute("Self").value(), {}};
    bool open = false;
    for (pugi::xml_node para : story.children("ParagraphStyleRange")) {
      std::string style = para.attribute("AppliedParagraphStyle").value();
      for (pugi::xml_node run : para.children("CharacterStyleRange"))
        for (pugi::xml_node e : run.children()) {
          if (!open) s.second.push_back({"", style});
          // A Br does the work of "\r" in indd_stories: it closes the paragraph, and the next
          // element opens another. Elements other than Content open a paragraph too, but add no
          // text.
          open = std::string_view(e.name()) != "Br";
          if (std::string_view(e.name()) == "Content") s.second.back().text += e.text().get();
        }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// A placed text file's link, style-mapping switch, style mappings, import options and style
// mapping preferences; a part that cannot be read costs only its own field.
TEST(InddStoryLinks, LinkOptionsAndMappings) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    auto w = [&] { return b.w(); };
    // Link 200 names resource 210, whose URI is stored; link 202 has no link record.
    b.add_chunks(200, 35841, {{35995, w().zeros(8).u32(210).b}});
    // The length 11 has to match the text "file:/a.rtf".
    b.add_chunks(210, 35842, {{35986, w().u8(0).u32(11).text("file:/a.rtf").b}});
    b.add_chunks(202, 35841, {{438, w().u32(1).b}});
    // Word and RTF options, Excel options, options of another class and options without data.
    W word = w();
    // The value 7 sits at offset 16 and the names follow four bytes later. The flag of 1 on the
    // first name is what adds "$ID/" to it.
    word.zeros(16).u32(7).zeros(4).flagged(1, u"A").flagged(0, u"B").flagged(0, u"C");
    b.add_chunks(300, 74259, {{74259, word.b}});
    W excel = w();
    // Each value is one more than its index, so the checks on the first and the last show that
    // none was skipped.
    for (uint32_t v = 1; v <= 19; ++v) excel.u32(v);
    b.add_chunks(301, 74256, {{74256, excel.b}});
    b.add_chunks(303, 74000, {{74000, w().u32(1).b}});
    b.classes_without_data[302] = 74259;
    W mappings = w();
    // One mapping is a source, a destination and a rule. Here a set flag does not put "$ID/"
    // before the name: the destination is read as plain "Title".
    mappings.u32(1).flagged(0, u"Heading").flagged(1, u"Title").u32(1);  // paragraph styles
    mappings.u32(1).flagged(0, u"x").flagged(0, u"y").u32(0);             // character styles
    // Three more lists follow, all empty, and each still needs its count.
    mappings.u32(0).u32(0).u32(0);
    W preferences = w();
    preferences.u32(1).u32(0).flagged(0, u"Word").flagged(1, u"Ours");
    b.add_chunks(100, 513, {{36028, w().u32(0).u32(1).u32(200).b},
                            {138514, w().zeros(6).u32(1).b},
                            {138544, mappings.b},
                            {74242, w().u32(300).b},
                            {74262, preferences.b}});
    // No link when the word at 4 is 0; a 9-byte switch chunk; m = 1 and p = 1 in 27 bytes.
    b.add_chunks(101, 513, {{36028, w().u32(0).u32(0).u32(200).b},
                            {138514, w().zeros(5).u32(1).b},
                            {74242, w().u32(301).b},
                            {74262, w().u32(1).u32(1).zeros(19).b}});
    // Nearly every part of this story is broken in its own way, while the switch is sound. It must
    // still be read, which shows that one failure does not stop the others.
    b.add_chunks(102, 513, {{36028, w().u32(0).u32(1).u32(202).b},
                            {138514, w().zeros(6).u32(0).b},
                            {138544, w().u32(5).b},
                            {74242, w().u32(302).b}});
    b.add_chunks(103, 513, {{74242, w().u32(303).b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto placed = read_indd_story_links(ctx, 100);
    ASSERT_TRUE(placed) << placed.error().display();
    ASSERT_TRUE(placed->link);
    EXPECT_EQ(placed->link->id, 200u);
    EXPECT_EQ(placed->link->uri, "file:/a.rtf");
    EXPECT_EQ(placed->apply_style_mappings, true);
    ASSERT_EQ(placed->style_mappings.paragraph.size(), 1u);
    EXPECT_EQ(placed->style_mappings.paragraph[0].source, "Heading");
    EXPECT_EQ(placed->style_mappings.paragraph[0].destination, "Title");
    EXPECT_EQ(placed->style_mappings.paragraph[0].rule, 1u);
    ASSERT_EQ(placed->style_mappings.character.size(), 1u);
    EXPECT_EQ(placed->style_mappings.character[0].destination, "y");
    ASSERT_TRUE(placed->word_import);
    EXPECT_EQ(placed->word_import->value, 7u);
    EXPECT_EQ(placed->word_import->names, (std::array<std::string, 3>{"$ID/A", "B", "C"}));
    EXPECT_FALSE(placed->excel_import);
    ASSERT_TRUE(placed->style_mapping_preferences);
    EXPECT_EQ(placed->style_mapping_preferences->first, (std::vector<std::string>{"Word", "Ours"}));
    EXPECT_TRUE(placed->style_mapping_preferences->second.empty());

    auto excel_story = read_indd_story_links(ctx, 101);
    ASSERT_TRUE(excel_story);
    EXPECT_FALSE(excel_story->link);
    // No value at all, because the switch chunk has 9 bytes and not 10. This is different from the
    // stored 0 in story 102, which is read as false.
    EXPECT_FALSE(excel_story->apply_style_mappings);
    ASSERT_TRUE(excel_story->excel_import);
    EXPECT_EQ(excel_story->excel_import->values[0], 1u);
    EXPECT_EQ(excel_story->excel_import->values[18], 19u);
    EXPECT_FALSE(excel_story->style_mapping_preferences);

    auto damaged = read_indd_story_links(ctx, 102);
    ASSERT_TRUE(damaged) << damaged.error().display();
    EXPECT_FALSE(damaged->link);
    EXPECT_EQ(damaged->apply_style_mappings, false);
    EXPECT_FALSE(damaged->word_import);
    EXPECT_TRUE(damaged->style_mappings.paragraph.empty());

    auto other_class = read_indd_story_links(ctx, 103);
    ASSERT_TRUE(other_class);
    EXPECT_FALSE(other_class->word_import);
    EXPECT_FALSE(other_class->excel_import);

    // Only parts that are there but cannot be read give a warning. The unset link, the short
    // switch chunk and the options of another class pass in silence. 0x12213 is 74259, the chunk
    // that object 302 lacks.
    EXPECT_EQ(ctx.warnings,
              (std::vector<std::string>{
                  "story 101: style mapping preferences left out: corrupt database: 1 and 1 style mappings",
                  "story 102: link 202 cannot be read; left out",
                  "story 102: style mappings left out: corrupt database: 5 style mappings",
                  "story 102: import options left out: corrupt database: object 302 has no chunk 0x12213"}));
  }
}

TEST(InddStoryCorpus, SampleWithImageStoriesMatchTheIdmlTwin) {
  auto bytes = file_bytes(kCorpus / "metanorma/sample-with-image/sample-with-image.indd");
  auto doc = corpus_document(bytes);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_TRUE(doc->warnings.empty()) << ::testing::PrintToString(doc->warnings);
  auto ours = indd_stories(*doc), twin = idml_stories(kCorpus / "metanorma/sample-with-image/sample-with-image.idml");
  // Confirms that the package was really read; two empty lists would compare as equal.
  ASSERT_EQ(twin.size(), 4u);
  // The document lists its stories in the reverse of the package's order.
  std::reverse(twin.begin(), twin.end());
  // Compares the Self names, paragraph styles and texts of all stories at once.
  EXPECT_EQ(ours, twin);
}

TEST(InddStoryCorpus, TestInddReadsItsStoriesAndFrames) {
  auto bytes = file_bytes(kCorpus / "indd/tika/testINDD.indd");
  auto doc = corpus_document(bytes);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_TRUE(doc->warnings.empty()) << ::testing::PrintToString(doc->warnings);
  size_t frames = 0;
  // A std::function and not a plain lambda, because it calls itself to reach text frames nested in
  // groups of items.
  std::function<void(const InddPageItem&)> count = [&](const InddPageItem& item) {
    frames += std::holds_alternative<InddTextFrame>(item.content);
    for (const InddPageItem& child : item.children) count(child);
  };
  for (const InddSpread& spread : doc->spreads)
    for (const InddPageItem& item : spread.items) count(item);
  auto stories = indd_stories(*doc);
  std::string all;
  // A newline after every paragraph keeps the searched sentence from matching across two of them.
  for (const auto& [self, paragraphs] : stories)
    for (const Paragraph& p : paragraphs) all += p.text + "\n";
  EXPECT_GT(frames, 0u);
  EXPECT_FALSE(stories.empty());
  EXPECT_NE(all.find("This is a test for Apache Tika JIRA issue testing"), std::string::npos) << all;
}
