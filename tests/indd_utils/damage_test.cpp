// Damage that costs only what it touched, as the document reader sees it: a page lost from a
// spread, a layer's lost item list, a text piece lost from a story of many, and story objects
// that hold another story's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "book_builder.h"
#include "reader_db.h"
#include "road_builder.h"
#include "story_builder.h"
#include "support/utf8.h"

using namespace indd;
using namespace indd_test;

namespace {

const InddPageItem* item_of(const InddSpread& spread, uint32_t uid) {
  for (const InddPageItem& item : spread.items)
    if (item.uid == uid) return &item;
  return nullptr;
}

// The book's story holding the table and the aside anchored in it, among the stories read.
std::pair<const InddStory*, const InddStory*> table_story_and_aside(const InddDocument& doc) {
  using U = indd_test::BookUids;
  const InddStory* tables = nullptr;
  const InddStory* aside = nullptr;
  for (const InddStory& story : doc.story_records) {
    if (story.uid == U::table_story) tables = &story;
    if (story.uid == U::aside) aside = &story;
  }
  return {tables, aside};
}

}  // namespace

// Spread 100 of pages 110 (left) and 111 (right): rectangle 120 on the right page, 121 on the
// left page, 122 on the pasteboard far to the right. Items that stood on a lost page are moved
// onto the first page left, where they stood on theirs; others stay.
TEST(InddDamage, LostPagesAndItemLists) {
  struct Case {
    const char* name;
    std::function<void(RoadDocument&)> change;
    std::vector<std::string> warnings;
    size_t pages;
    double moved;  // the horizontal move of rectangle 120
  };
  const std::vector<Case> cases = {
      {"undamaged", {}, {}, 2, 0},
      {"class of the right page", [](RoadDocument& d) { d.db.objects[111].first.reset(); },
       {"spread 100: page 111 cannot be read (no class); its items placed on page 110"}, 1, -612},
      // Without the page's geometry, the slot beside the first page is the lost page's.
      {"bounds of the right page", [](RoadDocument& d) { d.db.objects[111].second = chunks(false, {{1320, {}}}); },
       {"spread 100: page 111 cannot be read (corrupt database: object 111 has no chunk 0x151); its items placed on "
        "page 110"},
       1, -612},
      // The list names something else in the page's place: the page its hierarchy ties to the
      // layer group, which the list no longer names, stood there.
      {"the right page's entry in the layer's item list", [](RoadDocument& d) { d.db.objects[101].second[38] = 0xEE; },
       {"spread 100: page 111 cannot be read (its layer lists object 238 (no class) in its place); its items placed "
        "on page 110"},
       1, -612},
      // A page as older versions keep it: its transform and bounds in the chunks of page items.
      {"class of the right page, kept as older versions keep it",
       [](RoadDocument& d) {
         d.db.objects[111] = {std::nullopt, chunks(false, {{337, d.transform(0, -396)},
                                                           {340, d.db.w().f64(0).f64(0).f64(612).f64(792).b}})};
       },
       {"spread 100: page 111 cannot be read (no class); its items placed on page 110"}, 1, -612},
      // An item whose entry is damaged is read from its own record, which names the layer group.
      {"rectangle 120's entry in the layer's item list",
       [](RoadDocument& d) {
         d.db.objects[120].second =
             chunks(false, {{347, d.hierarchy(101, {})}, {5675, d.rectangle_path({100, -100, 200, 100})}});
         d.db.objects[101].second[42] = 0xEE;
       },
       {"spread 100: its layer lists object 238 (no class) in the place of item 120; the item read there"}, 2, 0},
      {"class of both pages",
       [](RoadDocument& d) {
         d.db.objects[110].first.reset();
         d.db.objects[111].first.reset();
       },
       {"spread 100: page 110 cannot be read (no class); left out",
        "spread 100: page 111 cannot be read (no class); left out"},
       0, 0},
      {"count of the layer's item list", [](RoadDocument& d) { d.db.objects[101].second[30] = 0xFF; },
       {"spread 100: 5 of its items cannot be read (the item list of layer group 101 is damaged: list of 255 at 12 is "
        "too long); left out"},
       0, 0},
      {"tag of the layer's item list", [](RoadDocument& d) { d.db.objects[101].second[14] = 0x04; },
       {"spread 100: 5 of its items cannot be read (layer group 101 has no item list); left out"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoadDocument d;
    d.spread(100, {110, 111}, -RoadDocument::kPageWidth, {120, 121, 122});
    d.rectangle(120, {100, -100, 200, 100});
    d.rectangle(121, {-500, -100, -400, 100});
    d.rectangle(122, {1400, -100, 1500, 100});
    if (c.change) c.change(d);
    d.build();
    Db db(d.db);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->warnings, c.warnings);
    ASSERT_EQ(doc->spreads.size(), 1u);
    const InddSpread& spread = doc->spreads[0];
    EXPECT_EQ(spread.pages.size(), c.pages);
    if (spread.items.empty()) continue;
    EXPECT_EQ(item_of(spread, 120)->transform.tx, c.moved);
    EXPECT_EQ(item_of(spread, 121)->transform.tx, 0);
    EXPECT_EQ(item_of(spread, 122)->transform.tx, 0);
  }
}

// A story of three text pieces whose second lost its records: the later piece is read at its
// stored start, and what the other strands place after the lost characters stays with the text
// it was placed at; what they place among them stands where they were, an entry on an anchor
// character of its own.
TEST(InddDamage, DamagedPieceKeepsTheLaterPiecesInPlace) {
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "second piece lost" : "undamaged");
    RoadDocument d;
    // The text strand 510 and its pieces 511 to 513; a paragraph run a piece, footnotes at 4 and 7.
    d.story(500, 510, {u"abc", u"d\u0004f", u"g\u0004i"}, {{4, 591, 700}, {7, 591, 701}});
    W head = d.db.w();
    head.zeros(6).u32(510).u32(3).u32(514).u32(516).u32(530);
    d.db.objects[500].second = chunks(false, {{547, head.b}});
    std::vector<std::vector<uint8_t>> runs;
    for (uint32_t style : {31u, 32u, 33u}) runs.push_back(d.db.w().u32(3).u32(style).u16(0).b);
    d.db.add_chunks(531, 639, {{610, d.records(516, 530, runs)}});
    d.db.add_chunks(530, 566, {{609, d.db.w().u16(1).u32(9).u32(531).b}});
    if (lost) d.db.objects[512].second = chunks(false, {{611, {}}});
    d.build();
    Db db(d.db);
    auto story = read_indd_stories(db.ctx(), 500);
    ASSERT_TRUE(story) << story.error().display();
    std::vector<std::pair<std::string, uint32_t>> ranges;
    for (const InddStyleRange& r : story->style_ranges) ranges.emplace_back(r.text, r.paragraph_style.value_or(0));
    std::vector<uint64_t> footnotes;
    for (const auto& [position, footnote] : story->footnotes) footnotes.push_back(position);
    if (!lost) {
      EXPECT_EQ(ranges, (std::vector<std::pair<std::string, uint32_t>>{{"abc", 31}, {"d\x04" "f", 32}, {"g\x04i", 33}}));
      EXPECT_EQ(footnotes, (std::vector<uint64_t>{4, 7}));
      EXPECT_TRUE(db.ctx().warnings.empty());
      continue;
    }
    // The footnote anchored among the lost characters keeps an anchor character of its own.
    EXPECT_EQ(ranges, (std::vector<std::pair<std::string, uint32_t>>{{"abc", 31}, {"\x04", 32}, {"g\x04i", 33}}));
    EXPECT_EQ(footnotes, (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(db.ctx().warnings, std::vector<std::string>{"story 500: its text is damaged (object 512 has no chunk 0x262); "
                                                          "6 characters kept, 3 lost; footnote 700 kept at the gap"});
  }
}

// The book's table story loses the text piece that holds its table's anchor, or its whole text:
// the table, the destination and the anchored frame stand where the lost text was, the cells keep
// the text their pieces still hold, and the aside the frame shows stays. The story's one Warning
// names them.
TEST(InddDamage, EntriesAnchoredInLostTextStayAtTheGap) {
  using U = BookUids;
  struct Case {
    const char* name;
    std::function<void(DatabaseBuilder&)> change;
    std::vector<std::string> cells;
    std::string warning;
  };
  const std::vector<std::string> cells = {"Morning crossing", "Seventeen passengers", "Evening crossing",
                                          "Twentyfour passengers"};
  const std::vector<Case> cases = {
      {"the records of the piece holding the table's anchor",
       [](DatabaseBuilder& b) { b.add_chunks(U::table_story + 11, 51736, {{611, b.w().u32(0).b}}); }, cells,
       "story 600: its text is damaged (object 611 has no chunk 0x262); 77 characters kept, 76 lost; table 620, "
       "hyperlink 557 kept at the gap"},
      {"the piece list of the text strand",
       [](DatabaseBuilder& b) { b.add_chunks(U::table_story + 1, 564, {{608, b.w().u32(0).b}}); },
       {"", "", "", ""},
       "story 600 stores 153 characters but 0 were read; the rest left out; table 620, hyperlink 557, anchored "
       "object 650 kept at the gap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = book_document(false, c.change);
    auto opened = InddDatabase::open(bytes);
    ASSERT_TRUE(opened) << opened.error().display();
    ReaderContext context(opened->database);
    auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->warnings, std::vector<std::string>{c.warning});
    const auto [tables, aside] = table_story_and_aside(*doc);
    ASSERT_TRUE(tables && aside);
    ASSERT_EQ(tables->tables.size(), 1u);
    std::vector<std::string> read;
    for (const InddTableCell& cell : tables->tables.begin()->second.cells) read.push_back(joined(cell.content));
    EXPECT_EQ(read, c.cells);
    EXPECT_EQ(tables->hyperlink_destinations.size(), 1u);
    ASSERT_EQ(tables->anchored_items.size(), 1u);
    EXPECT_EQ(std::get<InddTextFrame>(tables->anchored_items.begin()->second.at(0).content).story_uid, U::aside);
    EXPECT_EQ(joined(aside->style_ranges), "An aside about the harbour pilots guild");
    // Each entry stands on an anchor character of its own at the gap.
    std::u32string text;  // the book's text holds no character past the first plane
    for (const InddStyleRange& range : tables->style_ranges)
      for (size_t at = 0; at < range.text.size();) text += support::decode_utf8(range.text, at);
    for (const auto& [position, table] : tables->tables) EXPECT_EQ(text.at(position), U'\x16');
    for (const auto& [position, items] : tables->anchored_items) EXPECT_EQ(text.at(position), U'\uFFFC');
  }
}

// The record of the book's table story damaged: the story is left out, and the aside whose only
// frame is anchored in it is kept and named, its text whole.
TEST(InddDamage, LostStoryKeepsTheStoryOfItsAnchoredFrame) {
  using U = BookUids;
  const std::vector<uint8_t> bytes =
      book_document(false, [](DatabaseBuilder& b) { b.objects[U::table_story].second[6] = 0xFF; });
  auto opened = InddDatabase::open(bytes);
  ASSERT_TRUE(opened) << opened.error().display();
  ReaderContext context(opened->database);
  auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->warnings, (std::vector<std::string>{
                               "story 600 left out: corrupt database: object 600 has no chunk 0x223",
                               "story 700 has no readable first frame; its text kept after the placed text",
                               "object 600 has damaged chunk headers; its chunks left out"}));
  std::vector<uint32_t> uids;
  for (const InddStory& story : doc->story_records) {
    uids.push_back(story.uid);
    if (story.uid == U::aside) {
      EXPECT_EQ(joined(story.style_ranges), "An aside about the harbour pilots guild");
    }
  }
  EXPECT_EQ(uids, (std::vector<uint32_t>{U::chapter, U::aside}));
}

// A run of a story's formatting whose length is damaged shifts every run after it: the runs
// after it are placed from their piece's end, the damaged one where the entries' characters and
// the paragraph ends say it was, and every character is kept. A story of "abc", "d\x04f" and
// "g\x04i": footnotes at 4 and 7 in runs of 4, 1, 2, 1 and 1 characters, a paragraph run a
// piece, one text range over all.
TEST(InddDamage, DamagedRunLengthCostsOnlyItsRun) {
  struct Case {
    const char* name;
    uint32_t piece;  // 515 text ranges, 517 anchored entries, 531 paragraph runs
    size_t at;       // the byte of the piece's object changed: a run's length
    uint8_t value;
    std::vector<std::string> warnings;
    std::vector<uint32_t> styles = {31, 32, 33};
    std::vector<std::string> texts = {"abc", "d\x04" "f", "g\x04i"};
  };
  const std::string moved = "; the runs after it kept in place";
  const std::vector<Case> cases = {
      {"undamaged", 0, 0, 0, {}},
      {"the gap before the first footnote grown", 517, 22, 0x84,
       {"story 500: one run of its record of anchored objects is damaged" + moved}},
      {"the first footnote's run cut to nothing", 517, 32, 0x00,
       {"story 500: one run of its record of anchored objects is damaged" + moved}},
      {"the last gap grown", 517, 78, 0x02, {"story 500: one run of its record of anchored objects is damaged" + moved}},
      {"the second paragraph run grown", 531, 36, 0x83,
       {"story 500: one run of its paragraph formatting is damaged" + moved}},
      {"the text range grown", 515, 22, 0x89, {"story 500: one run of its record of text ranges is damaged" + moved}},
      // No paragraph end tells which run grew: the piece's last run ends at its end.
      {"the second paragraph run grown by one", 531, 36, 0x04,
       {"story 500: its paragraph formatting is damaged; its text kept without it"}, {31, 32, 33},
       {"abc", "d\x04" "fg", "\x04i"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoadDocument d;
    d.story(500, 510, {u"abc", u"d\u0004f", u"g\u0004i"});
    W head = d.db.w();
    head.zeros(6).u32(510).u32(3).u32(514).u32(516).u32(530);
    d.db.objects[500].second = chunks(false, {{547, head.b}});
    std::vector<std::vector<uint8_t>> entries;
    for (auto [length, uid] : {std::pair{4u, 0u}, {1u, 700u}, {2u, 0u}, {1u, 701u}, {1u, 0u}}) {
      W e = d.db.w();
      e.u32(length).u16(uid ? 1 : 0);
      if (uid) e.u32(591).u32(uid);
      entries.push_back(e.b);
    }
    d.db.add_chunks(517, 639, {{610, d.records(521, 516, entries)}});
    d.db.add_chunks(516, 520, {{609, d.db.w().u16(1).u32(9).u32(517).b}});
    std::vector<std::vector<uint8_t>> runs;
    for (uint32_t style : {31u, 32u, 33u}) runs.push_back(d.db.w().u32(3).u32(style).u16(0).b);
    d.db.add_chunks(531, 639, {{610, d.records(516, 530, runs)}});
    d.db.add_chunks(530, 566, {{609, d.db.w().u16(1).u32(9).u32(531).b}});
    if (c.piece) d.db.objects[c.piece].second[c.at] = c.value;
    d.build();
    Db db(d.db);
    auto story = read_indd_stories(db.ctx(), 500);
    ASSERT_TRUE(story) << story.error().display();
    std::vector<std::string> texts;
    std::vector<uint32_t> styles;
    for (const InddStyleRange& r : story->style_ranges) {
      texts.push_back(r.text);
      styles.push_back(r.paragraph_style.value_or(0));
    }
    std::vector<uint64_t> footnotes;
    for (const auto& [position, footnote] : story->footnotes) footnotes.push_back(position);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(styles, c.styles);
    EXPECT_EQ(footnotes, (std::vector<uint64_t>{4, 7}));
    EXPECT_EQ(db.ctx().warnings, c.warnings);
  }
}

// Story objects whose index entries name another story's data: the record whose text ranges all
// name another story is read as that story, the record in its way taking the uid left free.
TEST(InddDamage, StoryObjectsHoldingAnotherStorysText) {
  struct Case {
    const char* name;
    std::function<void(RoadDocument&)> change;
    std::vector<std::string> warnings;
    std::vector<std::pair<uint32_t, std::string>> stories;  // uid, text
  };
  const std::vector<Case> cases = {
      {"undamaged", {}, {}, {{500, "alpha"}, {600, "beta"}}},
      {"swapped", [](RoadDocument& d) { std::swap(d.db.objects[500].second, d.db.objects[600].second); },
       {"story 500: its object holds the text of story 600 (its text ranges name it); read as story 600",
        "story 600: its object holds the text of story 500 (its text ranges name it); read as story 500"},
       {{600, "beta"}, {500, "alpha"}}},
      // The displaced record, which no text range names, takes the uid left free.
      {"swapped, one without text ranges",
       [](RoadDocument& d) {
         W head = d.db.w();
         head.zeros(6).u32(610).u32(0);
         d.db.objects[600].second = chunks(false, {{547, head.b}});
         std::swap(d.db.objects[500].second, d.db.objects[600].second);
       },
       {"story 500: its object holds the text of story 600, whose object holds story 500's; read as story 600",
        "story 600: its object holds the text of story 500 (its text ranges name it); read as story 500"},
       {{600, "beta"}, {500, "alpha"}}},
      // Story 600's own object has no data: its text, read for story 500, is story 600's.
      {"another story's data",
       [](RoadDocument& d) {
         d.db.objects[500].second = d.db.objects[600].second;
         d.db.objects.erase(600);
         d.db.classes_without_data[600] = 513;
       },
       {"story 600 left out: corrupt database: object 600 has no data",
        "story 500: its object holds the text of story 600 (its text ranges name it); read as story 600"},
       {{600, "beta"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoadDocument d;
    d.story(500, 510, {u"alpha"});
    d.story(600, 610, {u"beta"});
    if (c.change) c.change(d);
    d.build();
    Db db(d.db);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->warnings, c.warnings);
    std::vector<std::pair<uint32_t, std::string>> stories;
    for (const InddStory& story : doc->story_records) stories.emplace_back(story.uid, joined(story.style_ranges));
    EXPECT_EQ(stories, c.stories);
  }
}

// Story 500's text strand holding story 600's record (its slot pointing at that record): story
// 500 shows story 600's text, more than its formatting covers, and is named; story 600, read
// after it, finds its piece taken and is named too.
TEST(InddDamage, TextStrandHoldingAnotherStorysPieces) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "undamaged");
    RoadDocument d;
    d.story(500, 510, {u"ab"});
    d.story(600, 610, {u"cdefg"});
    // Each story's paragraphs in a strand of their own: one run of style 31 over its text.
    for (auto [story, text_strand, strand, length] : {std::tuple{500u, 510u, 530u, 2u}, {600u, 610u, 630u, 5u}}) {
      d.db.add_chunks(strand + 1, 639, {{610, d.records(516, strand, {d.db.w().u32(length).u32(31).u16(0).b})}});
      d.db.add_chunks(strand, 566, {{609, d.db.w().u16(1).u32(length).u32(strand + 1).b}});
      W head = d.db.w();
      head.zeros(6).u32(text_strand).u32(2).u32(text_strand + 2).u32(strand);
      d.db.objects[story].second = chunks(false, {{547, head.b}});
    }
    if (damaged) d.db.objects[510] = d.db.objects[610];
    d.build();
    Db db(d.db);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    std::vector<std::pair<uint32_t, std::string>> stories;
    for (const InddStory& story : doc->story_records) stories.emplace_back(story.uid, joined(story.style_ranges));
    if (!damaged) {
      EXPECT_TRUE(doc->warnings.empty()) << doc->warnings.front();
      EXPECT_EQ(stories, (std::vector<std::pair<uint32_t, std::string>>{{500, "ab"}, {600, "cdefg"}}));
      continue;
    }
    EXPECT_EQ(doc->warnings,
              (std::vector<std::string>{
                  "story 500: its text pieces hold 5 characters but its formatting covers 2; its text read as the pieces hold it",
                  "story 600: piece 611 is listed twice; passed over",
                  "story 600 stores 5 characters but 0 were read; the rest left out"}));
    EXPECT_EQ(stories, (std::vector<std::pair<uint32_t, std::string>>{{500, "cdefg"}, {600, ""}}));
  }
}

// The book's table story with its text damaged where no check sees it: the table's anchor
// character changed into another, or the length of the piece's first record cut to nothing (the
// characters after it read 24 places early). The table, the destination and the anchored frame
// each stand on an anchor character where they are stored: the record the entries show damaged
// loses its characters, and a Warning names an entry that found another character in its place.
TEST(InddDamage, EntriesOffTheirAnchorsAreKept) {
  using U = BookUids;
  // The piece's bytes: the first byte of the table's anchor character, after a paragraph end.
  auto table_anchor = [](const std::vector<uint8_t>& bytes) -> size_t {
    const std::vector<uint8_t> around = {0x0D, 0, 0x16, 0};
    auto found = std::search(bytes.begin(), bytes.end(), around.begin(), around.end());
    EXPECT_NE(found, bytes.end());
    return found == bytes.end() ? 0 : found - bytes.begin() + 2;
  };
  // The story's piece list: the length it gives the first piece (76) and the piece's uid.
  auto first_listed = [](const std::vector<uint8_t>& bytes) -> size_t {
    const std::vector<uint8_t> entry = {76, 0, 0, 0, U::table_story + 11 - 512, 2, 0, 0};
    auto found = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
    EXPECT_NE(found, bytes.end());
    return found == bytes.end() ? 0 : found - bytes.begin();
  };
  struct Case {
    const char* name;
    uint32_t object;                                    // the table story's text strand or first piece
    std::function<void(std::vector<uint8_t>&)> change;  // of its bytes
    std::string intro;                                  // the story's text before the table
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"the table's anchor changed", U::table_story + 11, [&](std::vector<uint8_t>& p) { p[table_anchor(p)] = 0x96; },
       "The tide table lists every crossing",
       {"story 600: the character at 36 is not the anchor of table 620; taken as its anchor"}},
      // The entries tell that the first record lost its characters, not the last.
      {"the length of the piece's first record cut to nothing", U::table_story + 11, [](std::vector<uint8_t>& p) { p[22] = 0; },
       "ry crossing\r", {"story 600 stores 153 characters but 129 were read; the rest left out"}},
      // The later pieces start where the piece's records end, as their entries show.
      {"the length the piece list gives the first piece cut to nothing", U::table_story + 1,
       [&](std::vector<uint8_t>& p) { p[first_listed(p)] = 0; }, "The tide table lists every crossing\r",
       {"story 600: its list of text pieces gives piece 611 a damaged length; the piece read whole and the later "
        "pieces kept in place"}},
      {"the length the piece list gives the first piece grown", U::table_story + 1,
       [&](std::vector<uint8_t>& p) { p[first_listed(p)] = 0xFF; }, "The tide table lists every crossing\r",
       {"story 600: its list of text pieces gives piece 611 a damaged length; the piece read whole and the later "
        "pieces kept in place"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes =
        book_document(false, [&](DatabaseBuilder& b) { c.change(b.objects[c.object].second); });
    auto opened = InddDatabase::open(bytes);
    ASSERT_TRUE(opened) << opened.error().display();
    ReaderContext context(opened->database);
    auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->warnings, c.warnings);
    const auto [tables, aside] = table_story_and_aside(*doc);
    ASSERT_TRUE(tables && aside);
    ASSERT_EQ(tables->tables.size(), 1u);
    std::vector<std::string> read;
    for (const InddTableCell& cell : tables->tables.begin()->second.cells) read.push_back(joined(cell.content));
    EXPECT_EQ(read, (std::vector<std::string>{"Morning crossing", "Seventeen passengers", "Evening crossing",
                                              "Twentyfour passengers"}));
    EXPECT_EQ(tables->hyperlink_destinations.size(), 1u);
    ASSERT_EQ(tables->anchored_items.size(), 1u);
    EXPECT_EQ(joined(aside->style_ranges), "An aside about the harbour pilots guild");
    std::u32string text;
    for (const InddStyleRange& range : tables->style_ranges)
      for (size_t at = 0; at < range.text.size();) text += support::decode_utf8(range.text, at);
    for (const auto& [position, table] : tables->tables) EXPECT_EQ(text.at(position), U'\x16');
    for (const auto& [position, items] : tables->anchored_items) EXPECT_EQ(text.at(position), U'\uFFFC');
    EXPECT_EQ(joined(tables->style_ranges).substr(0, c.intro.size()), c.intro);
  }
}
