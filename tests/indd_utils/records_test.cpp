/*
 * Writes small chunks by hand, runs the model's record readers over them and checks both the
 * values returned and the warnings left behind. The usual path is that W lays out the bytes,
 * DatabaseBuilder files them under an object uid and class, Db opens the result and a reader takes
 * its context. Broken records are often placed beside good ones, to show that only the broken one
 * is dropped. Warnings gather in the context, so where two readers share one Db, the place of a
 * warning check between the calls matters. Label and style mapping bytes are also handed to their
 * readers directly, without a database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_db.h"
#include "indd/model/records.h"

using namespace indd;
using namespace indd_test;

namespace {

// Uid of the object of class 8706 on which the tests hang document-wide chunks: index sort
// options, bullets, the numbering list table and style mappings.
constexpr uint32_t kPrefs = 20;

// Adds the prefix that the readers' errors carry when displayed, so a test spells out only the
// reason.
std::string corrupt(const std::string& message) { return "corrupt database: " + message; }

// A TOC style record up to its options, then `tail` as given.
std::vector<uint8_t> toc_record(bool be, std::vector<uint16_t> options, const std::vector<uint8_t>& tail) {
  // The order of the writes is the layout under test. The flag 1 before "TOC" comes back as
  // built_in_name, 77 as the title style and "Contents" as the title. The number of options is
  // left to the caller because it depends on the document version: two for version 8, four for
  // version 13.
  W w(be);
  w.flagged(1, u"TOC").zeros(2).u16(1).u32(1).u32(77).flagged(0, u"Contents").flagged(0, u"");
  for (uint16_t o : options) w.u16(o);
  w.bytes(tail);
  return w.b;
}

// Writes the entry count and then that many identical entries. Each number differs from its
// neighbours (88 format style, 2 level, 1 page number position, 99 page number style, 100
// separator style), so a reader that slips by a field shows up in the checks.
std::vector<uint8_t> toc_entry(bool be, uint16_t count) {
  W w(be);
  w.u16(count);
  for (uint16_t i = 0; i < count; ++i)
    w.flagged(0, u"Heading").flagged(0, u"").u32(88).u16(2).zeros(2).u16(1).u32(99).counted(u"\t").u32(100).zeros(2)
        .counted(u"").zeros(2);
  return w.b;
}

}  // namespace

TEST(InddDocumentRecords, TocStylesInBothByteOrders) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be, 8, 0);
    // Uid 40 is added before 12, yet the test expects 12 first: styles come back in uid order, not
    // in the order they were added.
    b.add_chunks(40, 71173, {{71173, toc_record(be, {1, 2}, toc_entry(be, 1))}});
    // Count 0 and two further bytes: the style stays without entries.
    W extra(be);
    extra.u16(0).u16(0);
    b.add_chunks(12, 71173, {{71173, toc_record(be, {0, 0}, extra.b)}});
    b.add_chunks(13, 71173, {{71173, W(be).u8(0).b}});  // cut in its name
    b.add_chunks(14, 71173, {{1, W(be).u16(0).b}});     // no style chunk: silent
    Db db(b);
    auto styles = read_indd_toc_styles(db.ctx(), 8);
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].uid, 12u);
    EXPECT_TRUE(styles[0].entries.empty());
    const InddTocStyle& s = styles[1];
    EXPECT_EQ(s.uid, 40u);
    EXPECT_TRUE(s.built_in_name);
    EXPECT_EQ(s.name, "TOC");
    EXPECT_TRUE(s.include_book_documents && s.create_bookmarks);
    EXPECT_EQ(s.title_style, 77u);
    EXPECT_EQ(s.title, "Contents");
    EXPECT_EQ(s.options, (std::vector<uint16_t>{1, 2}));
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].name, "Heading");
    EXPECT_EQ(s.entries[0].format_style, 88u);
    EXPECT_EQ(s.entries[0].level, 2u);
    EXPECT_EQ(s.entries[0].page_number_position, 1u);
    EXPECT_EQ(s.entries[0].page_number_style, 99u);
    EXPECT_EQ(s.entries[0].separator, "\t");
    EXPECT_EQ(s.entries[0].separator_style, 100u);
    ASSERT_EQ(db.ctx().warnings.size(), 2u);
    EXPECT_EQ(db.ctx().warnings[0], "TOC style 12: entries left out");
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message, which tells where the cut was met, is left open.
    EXPECT_EQ(db.ctx().warnings[1].rfind("TOC style 13 left out: corrupt database: ", 0), 0u);
  }

  // Version 13 reads four options; a chunk that ends after three keeps them and has no entries.
  DatabaseBuilder b(false, 13, 0);
  b.add_chunks(30, 71173, {{71173, toc_record(false, {1, 0, 1}, {})}});
  Db db(b);
  auto styles = read_indd_toc_styles(db.ctx(), 13);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].options, (std::vector<uint16_t>{1, 0, 1}));
  EXPECT_TRUE(styles[0].entries.empty());
  EXPECT_TRUE(db.ctx().warnings.empty());
}

// A dashed record of n values takes 4 + 8n + 2 + 4 bytes, so 26 for two values and 10 for none.
// The 27 bytes of style 91 fit no count exactly and the style is dropped, which shows that surplus
// bytes are not ignored.
TEST(InddDocumentRecords, StrokeStylesByExactLength) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    auto dashed = [&](uint32_t uid, uint32_t n, size_t extra) {
      W data(be);
      data.u32(n);
      for (uint32_t i = 0; i < n; ++i) data.f64(i + 1.5);
      // The u16 is read back as the corner adjustment (3) and the u32 as the end cap (1). Stripe
      // data ends after its values, so style 7 reports 0 for the corner adjustment.
      data.u16(3).u32(1).zeros(extra);
      b.add_chunks(uid, 23107, {{23112, W(be).flagged(0, u"Dash").b}, {23119, data.b}});
    };
    dashed(90, 2, 0);  // 26 bytes
    dashed(91, 2, 1);  // 27 bytes
    dashed(30, 0, 0);  // 10 bytes, no values
    W stripes(be);
    stripes.u32(2).f64(0).f64(0.25).f64(0.75).f64(1);
    b.add_chunks(7, 45078, {{45091, W(be).flagged(0, u"Stripe").b}, {45058, stripes.b}});
    // A name without a data chunk is not enough: style 8 is dropped with a warning.
    b.add_chunks(8, 23107, {{23112, W(be).flagged(0, u"No data").b}});
    Db db(b);
    auto styles = read_indd_stroke_styles(db.ctx());
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_EQ(styles[0].uid, 7u);
    EXPECT_FALSE(styles[0].dashed);
    EXPECT_EQ(styles[0].values, (std::vector<double>{0, 0.25, 0.75, 1}));
    EXPECT_EQ(styles[0].corner_adjustment, 0u);
    EXPECT_EQ(styles[1].uid, 30u);
    EXPECT_TRUE(styles[1].values.empty());
    EXPECT_EQ(styles[1].corner_adjustment, 3u);
    EXPECT_EQ(styles[2].uid, 90u);
    EXPECT_EQ(styles[2].name, "Dash");
    EXPECT_EQ(styles[2].values, (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(styles[2].end_cap, 1u);
    // Dashed and striped styles share one list in uid order (7, 30, 90), and the warnings follow
    // uid order as well.
    EXPECT_EQ(db.ctx().warnings, (std::vector<std::string>{"stroke style 8 left out", "stroke style 91 left out"}));
  }
}

namespace {

// One row of the flat topic list. Nesting is given by level alone: a topic belongs to the nearest
// earlier one that is a level higher.
struct Topic {
  uint16_t level;
  std::u16string name;
  std::vector<uint32_t> pages;
};

// Writes the rows in the order given. `expected` is the number of level 1 topics the section
// claims, apart from the total row count after it, so a test can make the claim disagree with the
// rows.
std::vector<uint8_t> index_section(uint32_t expected, const std::vector<Topic>& topics) {
  W w;
  w.u32(expected).zeros(2).u32(static_cast<uint32_t>(topics.size()));
  for (const Topic& t : topics) {
    w.zeros(2).u16(t.level).zeros(4).counted(t.name).counted(u"");
    w.u32(static_cast<uint32_t>(t.pages.size()));
    for (uint32_t p : t.pages) w.u32(p);
    w.u32(1).u32(0).u32(0);  // one cross reference and the word after them
  }
  return w.b;
}

// An index (uid 50) over sections 51, 52 …, read with its warnings.
struct IndexRead {
  // Two layers: an error means the read failed, while a value holding an empty optional means the
  // document has no index. Tests have to check both before they reach the topics.
  std::expected<std::optional<InddIndex>, InddError> index = std::nullopt;
  std::vector<std::string> warnings;
};

// Stores the uids 51, 52 and so on in the list chunk of object 50, then adds one object for each
// section. The section bytes are stored as passed in, so `be` governs only the database and the
// list.
IndexRead read_index(const std::vector<std::vector<uint8_t>>& sections, bool be = false) {
  DatabaseBuilder b(be);
  W list(be);
  list.zeros(2).u16(static_cast<uint16_t>(sections.size()));
  for (size_t i = 0; i < sections.size(); ++i) list.u32(static_cast<uint32_t>(51 + i));
  b.add_chunks(50, 77828, {{77829, list.b}});
  for (size_t i = 0; i < sections.size(); ++i) b.add_chunks(static_cast<uint32_t>(51 + i), 77829, {{77831, sections[i]}});
  Db db(b);
  IndexRead r;
  r.index = read_indd_index_topics(db.ctx());
  r.warnings = db.ctx().warnings;
  return r;
}

}  // namespace

TEST(InddDocumentRecords, IndexTopicTrees) {
  // Levels 1, 2, 2, 1 fold into two top topics: Apples with the children Green and Red, and Pears
  // with none. That is why the matching section claims 2.
  std::vector<Topic> tree = {{1, u"Apples", {7}}, {2, u"Green", {}}, {2, u"Red", {8, 9}}, {1, u"Pears", {}}};
  IndexRead ok = read_index({index_section(2, tree)});
  ASSERT_TRUE(ok.index && *ok.index);
  const auto& topics = (*ok.index)->topics;
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].name, "Apples");
  EXPECT_EQ(topics[0].page_references, std::vector<uint32_t>{7});
  ASSERT_EQ(topics[0].children.size(), 2u);
  EXPECT_EQ(topics[0].children[1].page_references, (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(topics[1].name, "Pears");
  EXPECT_TRUE(ok.warnings.empty());

  std::vector<Topic> deep;
  // Each topic is the child of the one before, so the chain has a single top topic and agrees with
  // the claimed 1. Levels up to 256 are accepted and 257 is the first one refused.
  for (uint16_t level = 1; level <= 257; ++level) deep.push_back({level, u"x", {}});
  W short_refs;
  // Follows the layout of index_section by hand up to the page references, where it announces 3
  // but stores only 2. The 8 bytes left cannot hold the 12 needed.
  short_refs.u32(1).zeros(2).u32(1).zeros(2).u16(1).zeros(4).counted(u"a").counted(u"").u32(3).u32(1).u32(2);
  struct Case {
    std::vector<uint8_t> section;
    std::string reason;
  } cases[] = {
      {index_section(1, tree), "2 top topics, 1 expected, 0 bytes left"},
      {index_section(1, {{2, u"a", {}}}), "index topic of level 2"},
      {index_section(1, {{1, u"a", {}}, {3, u"b", {}}}), "index topic of level 3"},
      {index_section(1, deep), "index topic of level 257"},
      {short_refs.b, "3 page references"},
  };
  for (const Case& c : cases) {
    // The bad section is left out; the good one beside it stays.
    IndexRead r = read_index({c.section, index_section(1, {{1, u"Kept", {}}})});
    ASSERT_TRUE(r.index && *r.index) << c.reason;
    ASSERT_EQ((*r.index)->topics.size(), 1u) << c.reason;
    EXPECT_EQ((*r.index)->topics[0].name, "Kept");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"index section 51 left out: " + corrupt(c.reason)});
  }

  // Big-endian documents have no index, whatever they store.
  IndexRead be = read_index({index_section(2, tree)}, true);
  ASSERT_TRUE(be.index);
  EXPECT_FALSE(*be.index);
}

TEST(InddDocumentRecords, IndexSortOptions) {
  auto header = [](W& w, const std::u16string& text) {
    w.u8(0).str(text).u8(0).str(u"").counted(u"").zeros(2).u32(0);
  };
  W w;
  w.u32(2);
  // The byte 1 after the name is read back as include. The u16 is a zero-based index into the
  // headers that follow, so 1 picks "B" out of A, B and C. The second option has 5 with three
  // headers, and ends up with no header instead of being dropped.
  w.u8(0).str(u"Letters").u8(1).u8(0).u16(1).zeros(2).u32(3);
  for (auto* h : {u"A", u"B", u"C"}) header(w, h);
  w.u8(0).str(u"Out of range").u8(0).u8(0).u16(5).zeros(2).u32(3);
  for (auto* h : {u"A", u"B", u"C"}) header(w, h);
  // The list must use up its chunk. With 3 bytes left over, both options are discarded, although
  // each of them parsed.
  for (size_t trailing : {0u, 3u}) {
    DatabaseBuilder b;
    auto bytes = w.b;
    bytes.insert(bytes.end(), trailing, 0);
    b.add_chunks(kPrefs, 8706, {{77950, bytes}});
    Db db(b);
    auto options = read_indd_index_options(db.ctx());
    if (trailing) {
      EXPECT_TRUE(options.empty());
      EXPECT_EQ(db.ctx().warnings, std::vector<std::string>{"index sort options left out: " + corrupt("3 bytes left")});
      continue;
    }
    ASSERT_EQ(options.size(), 2u);
    EXPECT_TRUE(options[0].include);
    EXPECT_EQ(options[0].header, "B");
    EXPECT_FALSE(options[1].header);
  }
}

TEST(InddDocumentRecords, PastedSmoothShadesAndConstantShade) {
  DatabaseBuilder b;
  W bad_length;
  // The fixed part is 56 + 4 + 4 = 64 bytes, so a chunk of 160 has 96 left for the 100 it
  // announces. The 63 bytes of object 32 fall one short of the fixed part.
  bad_length.zeros(56).u32(5).u32(100).zeros(96);  // 160 bytes for 100 bytes of data
  b.add_chunks(31, 21811, {{21810, bad_length.b}});
  b.add_chunks(32, 21811, {{21810, W().zeros(63).b}});  // too short: silent
  auto constant = [](double first) {
    W w;
    // The data length 28 covers the count and three doubles, 4 + 24, so these chunks are
    // consistent. They are still missing from the pasted smooth shades, without a warning, and are
    // found by read_indd_constant_shade.
    w.zeros(56).u32(0).u32(28).u32(2).f64(first).f64(0.5).f64(1);
    return w.b;
  };
  b.add_chunks(40, 21811, {{21810, constant(0.25)}, {21809, W().flagged(1, u"Black").b}});
  b.add_chunks(35, 21811, {{21810, constant(0.75)}});
  Db db(b);
  EXPECT_TRUE(read_indd_pasted_smooth_shades(db.ctx()).empty());
  EXPECT_EQ(db.ctx().warnings, std::vector<std::string>{"pasted smooth shade 31 left out: " +
                                                        corrupt("100 bytes of shading data in a chunk of 160")});
  auto shade = read_indd_constant_shade(db.ctx());
  ASSERT_TRUE(shade);
  // With two candidates the lower uid wins, although 40 was added first and is the one with a
  // name.
  EXPECT_EQ(shade->uid, 35u);
  EXPECT_FALSE(shade->name);
}

TEST(InddDocumentRecords, Articles) {
  DatabaseBuilder b;
  W list;
  // The leading 6 counts the uids. 60 is listed twice but yields one article, and 99 has no object
  // and is passed over without a warning.
  list.u32(6).u32(60).u32(61).u32(60).u32(62).u32(63).u32(99);
  b.add_chunks(1, 3, {{137987, list.b}});
  b.add_chunks(60, 137985, {{316, W().flagged(0, u"Story").b}, {137986, W().u32(2).u32(70).u32(71).b}});
  b.add_chunks(61, 137985, {{316, W().flagged(0, u"No members").b}});
  // Claims 3 members and stores 2. The "at 4" in the warning is the position just after the count.
  b.add_chunks(62, 137985, {{316, W().flagged(0, u"Cut").b}, {137986, W().u32(3).u32(70).u32(71).b}});
  b.add_chunks(63, 137985, {{137986, W().u32(1).u32(70).b}});  // no name chunk
  Db db(b);
  auto articles = read_indd_articles(db.ctx());
  ASSERT_EQ(articles.size(), 2u);
  EXPECT_EQ(articles[0].name, "Story");
  EXPECT_EQ(articles[0].members, (std::vector<uint32_t>{70, 71}));
  EXPECT_EQ(articles[1].uid, 61u);
  EXPECT_TRUE(articles[1].members.empty());
  EXPECT_EQ(db.ctx().warnings, (std::vector<std::string>{"article 62 left out: " + corrupt("list of 3 at 4 is too long"),
                                                         "article 63 left out: no name"}));
}

TEST(InddDocumentRecords, NumberingListsAndBullets) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    W bullets(be);
    // The first u16 is the version and the u32 the number of bullets. The byte after each font
    // style decides what comes next: 1 is followed by one more u32, 0 by nothing. The first bullet
    // uses the long form, so the second reads correctly only if that extra word is consumed.
    bullets.u16(1).u32(2);
    bullets.u32(1).u32(0x2022).u32(0).flagged(1, u"Regular").u8(1).u32(0);
    bullets.u32(0).u32(0x25CF).u32(9).flagged(0, u"Bold").u8(0);
    // The list 40 stands ahead of the count, which covers only 41 and 42. All three are read, in
    // this order.
    b.add_chunks(kPrefs, 8706, {{107675, W(be).u32(40).u16(2).u32(41).u32(42).b}, {107656, bullets.b}});
    b.add_chunks(40, 107651, {{107674, W(be).flagged(1, u"Bullets").u8(1).u8(1).u8(0).b}});
    b.add_chunks(41, 107651, {{107674, W(be).flagged(0, u"Steps").u8(0).u8(0).u8(1).b}});
    b.add_chunks(42, 107651, {{107674, W(be).flagged(0, u"Cut").u8(1).b}});
    Db db(b);
    auto lists = read_indd_numbering_lists(db.ctx());
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 2u);
    // A name stored with flag 1 gets the "$ID/" prefix here. Bullet font styles differ: "Regular"
    // stays bare and the flag is returned as built_in_font_style.
    EXPECT_EQ((*lists)[0].name, "$ID/Bullets");
    EXPECT_TRUE((*lists)[0].continue_across_stories);
    EXPECT_FALSE((*lists)[0].continue_across_documents);
    EXPECT_EQ((*lists)[1].name, "Steps");
    EXPECT_TRUE((*lists)[1].continue_across_documents);
    // Checked before read_indd_bullets runs on the same context, since that call could add
    // warnings of its own.
    ASSERT_EQ(db.ctx().warnings.size(), 1u);
    EXPECT_EQ(db.ctx().warnings[0].rfind("numbering list 42 left out: corrupt database: ", 0), 0u);

    auto read = read_indd_bullets(db.ctx());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].character_value, 0x2022u);
    EXPECT_TRUE((*read)[0].built_in_font_style);
    EXPECT_EQ((*read)[0].font_style, "Regular");
    EXPECT_EQ((*read)[1].font_family, 9u);
    EXPECT_EQ((*read)[1].font_style, "Bold");
  }

  // A byte other than 0 or 1 after a font style leaves the bullets out; version 2 gives none.
  W bad;
  bad.u16(1).u32(1).u32(0).u32(0x2022).u32(0).flagged(0, u"R");
  // Taken before the odd byte is written, so it is that byte's offset, which the warning has to
  // name.
  size_t at = bad.b.size();
  bad.u8(2);
  for (auto [bytes, warning] : {std::pair{bad.b, "bullets left out: " + corrupt("bullet font style followed by 2 at " +
                                                                               std::to_string(at))},
                                std::pair{W().u16(2).u32(1).b, std::string()}}) {
    DatabaseBuilder b;
    b.add_chunks(kPrefs, 8706, {{107656, bytes}});
    Db db(b);
    auto read = read_indd_bullets(db.ctx());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
    EXPECT_EQ(db.ctx().warnings, warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning});
  }
}

TEST(InddDocumentRecords, StyleMappings) {
  auto mapping = [](W& w, const std::u16string& from, const std::u16string& to, uint32_t rule) {
    w.flagged(0, from).flagged(0, to).u32(rule);
  };
  for (bool be : {false, true}) {
    W w(be);
    // Five groups follow one another, each with its own count: paragraph, character and three
    // more. The mappings in the last three are only counted, so "Table" shows up as other_count 1.
    w.u32(1);
    mapping(w, u"Heading 1", u"Title", 0);
    w.u32(1);
    mapping(w, u"Emphasis", u"Italic", 7);
    w.u32(0).u32(1);
    mapping(w, u"Table", u"Grid", 1);
    w.u32(0);
    ObjectCursor c(w.b, be, 2);
    auto read = read_indd_style_mapping_groups(c);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->paragraph.size(), 1u);
    EXPECT_EQ(read->paragraph[0].source, "Heading 1");
    EXPECT_EQ(read->paragraph[0].destination, "Title");
    ASSERT_EQ(read->character.size(), 1u);
    EXPECT_EQ(read->character[0].rule, 7u);
    EXPECT_EQ(read->other_count, 1u);
    // Shows that the groups were read to the end, including the final empty one.
    EXPECT_EQ(c.remaining(), 0u);
  }
  W empty;
  // Five counts of zero at 4 bytes each, which is a valid chunk without mappings and gives no
  // warning.
  empty.zeros(20);
  W too_many;
  // The 27 bytes after the count are too few for two mappings even with empty names, so the count
  // itself is refused.
  too_many.u32(2).zeros(27);
  for (auto [bytes, warning] :
       {std::pair{empty.b, std::string()},
        std::pair{too_many.b, "document style mappings left out: " + corrupt("2 style mappings")}}) {
    DatabaseBuilder b;
    b.add_chunks(kPrefs, 8706, {{138544, bytes}});
    Db db(b);
    auto mappings = read_indd_style_mappings(db.ctx());
    EXPECT_TRUE(mappings.paragraph.empty() && mappings.character.empty());
    EXPECT_EQ(mappings.other_count, 0u);
    EXPECT_EQ(db.ctx().warnings, warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning});
  }
}

TEST(InddDocumentRecords, LabelsUsersAndLinkSourceIds) {
  for (bool be : {false, true}) {
    W labels(be);
    // Both bytes of the marker are 0x7B, so it reads the same in either byte order. The 0x7B 0x7C
    // pair further down is refused as an unknown layout.
    labels.u16(0x7B7B).u32(1).flagged(0, u"key").flagged(0, u"value");
    auto read = read_indd_labels(be, 2, labels.b, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (InddLabels{{"key", "value"}}));
    W too_many(be);
    too_many.u16(0x7B7B).u32(2).zeros(4);
    EXPECT_EQ(read_indd_labels(be, 2, too_many.b, 0).error().display(), corrupt("2 label pairs"));
  }
  EXPECT_EQ(read_indd_labels(false, 2, W().u8(0x7B).u8(0x7C).u32(0).b, 0).error().display(),
            corrupt("label of unknown layout"));

  W users;
  users.u32(2).u8(2).str(u"Anna").zeros(4).u8(0).str(u"").zeros(4);
  {
    W chunk;
    chunk.u32(4).zeros(26);  // 30 bytes hold at most 3 users
    DatabaseBuilder b;
    b.add_chunks(1, 3, {{42051, chunk.b}});
    Db db(b);
    auto read = read_indd_document_users(db.ctx());
    ASSERT_FALSE(read);
    // This reader hands its error back to the caller, unlike the list readers above, which turn a
    // bad record into a warning.
    EXPECT_EQ(read.error().display(), corrupt("4 document users"));
  }
  DatabaseBuilder b;
  b.add_chunks(1, 3, {{42051, users.b}, {138502, W().u32(5).u32(1).u32(10).u32(2).u32(10).b}});
  Db db(b);
  auto read = read_indd_document_users(db.ctx());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].kind, 2u);
  EXPECT_EQ((*read)[0].name, "Anna");
  auto ids = read_link_source_id_map(db.ctx());
  ASSERT_TRUE(ids);
  // The words 5, 1, 10, 2, 10 leave a single entry, from 10 to 2.
  EXPECT_EQ(*ids, (std::map<uint32_t, uint32_t>{{10, 2}}));
}
