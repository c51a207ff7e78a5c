#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "indd/idml/context.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "book_builder.h"
#include "indd_builder.h"
#include "reader_db.h"
#include "story_builder.h"

using namespace indd;
using namespace indd_test;

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

std::string err(const InddError& e) { return e.display(); }

// Layer 20, named "Layer 1", and colour 30, which the layer refers to.
void add_layer_and_colour(DatabaseBuilder& b) {
  W layer = b.w();
  layer.u16(1).u16(1).u16(1).u16(0).u16(0).u32(30).u16(1).u16(0).u8(0);
  layer.str(u"Layer 1");
  layer.u16(1);
  b.add_chunks(20, 770, {{772, layer.b}});
  W color = b.w();
  color.u32(5).u16(3).f64(0.5).f64(0.25).f64(1);
  b.add_chunks(30, 7953, {{7937, color.b}});
}

}  // namespace

TEST(InddReaderContext, ObjectsAndChunks) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    W cut = b.w();
    cut.u32(5).u32(2).u16(7).u32(6).u8(0);  // a chunk, then a header cut short
    b.add(2, 1, cut.b);
    b.add_chunks(3, 1, {{9, {1}}, {9, {2}}});
    b.add(4, 1, {});
    W list = b.w();
    list.u32(2).u32(7);
    W after = b.w();
    after.zeros(8).u32(2).u32(10).u32(11);
    b.add_chunks(5, 1, {{1, list.b}, {2, std::vector<uint8_t>(7, 0)}, {3, std::vector<uint8_t>(8, 0)}, {4, after.b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();
    EXPECT_EQ(*ctx.chunk(2, 5), (be ? std::vector<uint8_t>{0, 7} : std::vector<uint8_t>{7, 0}));  // earlier chunks stay
    EXPECT_FALSE(*ctx.chunk(2, 6));
    EXPECT_EQ(*ctx.chunk(3, 9), std::vector<uint8_t>{1});
    EXPECT_FALSE(*ctx.chunk(4, 1));
    EXPECT_EQ(err(ctx.chunk(77, 1).error()), "corrupt database: object 77 has no data");
    EXPECT_TRUE(ctx.read_uid_list(3, 99)->empty());
    EXPECT_EQ(err(ctx.read_uid_list(5, 1).error()), "corrupt database: list of 2 at 4 is too long");
    EXPECT_EQ(err(ctx.read_uid_list_after_header(5, 2).error()), "corrupt database: chunk data ends while reading bytes at 0");
    EXPECT_EQ(err(ctx.read_uid_list_after_header(5, 3).error()), "corrupt database: chunk data ends while reading bytes at 8");
    EXPECT_EQ(*ctx.read_uid_list_after_header(5, 4), (std::vector<uint32_t>{10, 11}));
    EXPECT_TRUE(ctx.read_uid_list_after_header(5, 99)->empty());
    EXPECT_EQ(err(ctx.read_indd_record_chunk(3, 1283).error()), "corrupt database: object 3 has no chunk 0x503");
    // Each object is assembled once.
    uint64_t assembled = db.opened->database.assembled_bytes();
    ASSERT_TRUE(ctx.chunk(5, 1));
    EXPECT_EQ(db.opened->database.assembled_bytes(), assembled);
    EXPECT_TRUE(ctx.read_indd_cell_attrs(3, 99)->empty());
    EXPECT_FALSE(*ctx.raw_object_data(0));
    EXPECT_FALSE(*ctx.raw_object_data(3));
  }
}

TEST(InddReaderContext, RunsToUtf16) {
  std::u16string text = u"a\U0001F600b";
  std::vector<uint16_t> units(text.begin(), text.end());
  auto offsets = position_index(units);
  std::vector<InddStyleRun> runs(3);
  for (auto& r : runs) r.length = 1;
  remap_runs_to_utf16(offsets, runs);
  EXPECT_EQ(runs[0].length, 1u);
  EXPECT_EQ(runs[1].length, 2u);
  EXPECT_EQ(runs[2].length, 1u);
  std::vector<InddStyleRun> past(1);
  past[0].length = 5;  // two characters beyond the end
  remap_runs_to_utf16(offsets, past);
  EXPECT_EQ(past[0].length, 6u);
}

TEST(InddDocumentReader, LayersAndRoot) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    add_layer_and_colour(b);
    b.add_chunks(21, 770, {{999, {}}});
    b.add_chunks(1, std::nullopt, {{769, root_list(b, {20, 21})}, {787, W(be).u32(20).b}});
    Db db(b);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->layers.size(), 1u);
    const InddLayer& l = doc->layers[0];
    EXPECT_EQ(l.first, 1);
    EXPECT_EQ(l.locked, 1);
    EXPECT_EQ(l.visible, 1);
    EXPECT_EQ(doc->active_layer, 20u);
    if (!be) {
      EXPECT_EQ(l.name, "Layer 1");
      EXPECT_TRUE(l.has_color_data);
      EXPECT_EQ(l.color, (UiColor{0.5, 0.25, 1}));
      EXPECT_EQ(l.ignore_wrap, 1);
      EXPECT_EQ(l.printable, 1);
    } else {
      EXPECT_FALSE(l.has_color_data);  // big-endian layers carry no colour data
    }
    // A layer without chunk 772 is left out, not the document.
    ASSERT_EQ(doc->warnings.size(), 1u);
    EXPECT_EQ(doc->warnings[0], "layer 21 left out: corrupt database: object 21 has no chunk 0x304");
  }
  // A short chunk 787 and lists that cannot be read are left out, not the document; the spreads
  // are then found by class.
  DatabaseBuilder b;
  b.add_chunks(1, std::nullopt, {{787, {1, 2, 3}}, {769, W(false).u32(7).b}});
  auto short_active = Db(b).document();
  ASSERT_TRUE(short_active) << short_active.error().display();
  EXPECT_EQ(short_active->warnings,
            (std::vector<std::string>{"the document's layer list is damaged (list of 7 at 4 is too long); its layers left out",
                                      "the document's active layer is damaged (chunk data ends while reading bytes at 0); left out"}));
  EXPECT_FALSE(short_active->active_layer);
  DatabaseBuilder c;
  c.add_chunks(1, std::nullopt, {{1281, W(false).u32(9).b}});
  c.add_chunks(10, 1281, {{1283, W(false).u32(0).u32(0).u32(0).b}});
  auto spreads = Db(c).document();
  ASSERT_TRUE(spreads) << spreads.error().display();
  EXPECT_EQ(spreads->warnings,
            std::vector<std::string>{"the document's spread list is damaged (list of 9 at 4 is too long); its spreads found by class"});
  ASSERT_EQ(spreads->spreads.size(), 1u);
  EXPECT_EQ(spreads->spreads[0].uid, 10u);
}

TEST(InddDocumentReader, Spreads) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    W groups = b.w();
    groups.zeros(8).u32(2).u32(40).u32(41);
    W children = b.w();
    children.zeros(8).u32(2).u32(50).u32(51);
    W flattener = b.w();
    flattener.zeros(20).f64(150).u16(0);
    W master = b.w();
    master.u8(0).str(u"A").u8(0).str(u"Parent");
    W tab = b.w();
    tab.u32(1).u32(50).u32(2).u32(7).u32(8);
    b.add_chunks(10, 5, {{1283, groups.b}, {67635, flattener.b}, {5122, master.b}, {83328, tab.b},
                         {132364, W(be).u32(3).u32(0).u32(4).b}, {424, W(be).u16(0).b}, {5133, W(be).u16(1).b}});
    b.add_chunks(40, 6, {{770, W(be).u32(206).b}, {771, children.b}});
    b.add_chunks(41, 6, {{771, W(be).zeros(8).u32(1).u32(52).b}});
    // Pages stored right to left: tx 300, 0 and 300.
    for (auto [page, tx] : {std::pair{50u, 300.0}, {51u, 0.0}, {52u, 300.0}})
      b.add_chunks(page, 1295, {{337, W(be).f64(1).f64(0).f64(0).f64(1).f64(tx).f64(0).b},
                                {340, W(be).f64(0).f64(0).f64(612).f64(792).b}});
    b.add_chunks(11, 5, {{440, {1, 2, 3}}});
    b.add_chunks(12, 5, {{1390, W(be).f64(1).f64(0).f64(0).f64(1).f64(10).f64(20).b}});
    b.add_chunks(1, std::nullopt, {{1281, root_list(b, {10, 11, 12})}});
    Db db(b);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->spreads.size(), 1u);
    const InddSpread& s = doc->spreads[0];
    EXPECT_EQ(s.transform, ItemTransform{});
    // Written from left to right; equal positions keep their stored order.
    std::vector<uint32_t> page_uids;
    for (const PageRecord& page : s.pages) page_uids.push_back(page.uid);
    EXPECT_EQ(page_uids, (std::vector<uint32_t>{51, 50, 52}));
    EXPECT_EQ(s.pages[1].tab_order, (std::vector<uint32_t>{7, 8}));
    EXPECT_FALSE(s.flattener_override);
    EXPECT_EQ(s.gradient_resolution, 150);
    EXPECT_EQ(s.master_name, (std::pair<std::string, std::string>{"A", "Parent"}));
    EXPECT_EQ(s.page_transition, (std::pair<uint32_t, uint32_t>{3, 4}));
    EXPECT_EQ(s.allow_page_shuffle, 0);  // chunk 424
    EXPECT_EQ(s.show_master_items, 1);   // chunk 5133
    ASSERT_EQ(doc->warnings.size(), 2u);
    EXPECT_EQ(doc->warnings[0], "spread 11 left out: corrupt database: chunk data ends while reading bytes at 0");
    EXPECT_EQ(doc->warnings[1], "spread 12 left out: corrupt database: object 12 has no chunk 0x503");
  }
}

TEST(InddDocumentReader, MasterPageInheritance) {
  auto page = [](double tx, std::optional<uint32_t> master, std::optional<InddMargins> margins) {
    PageRecord p;
    p.transform.tx = tx;
    p.applied_master = master;
    p.margins = margins;
    return p;
  };
  auto margins = [](double v, uint8_t flag) { return InddMargins{v, v, v, v, flag}; };
  InddSpread two_page_master;
  two_page_master.uid = 100;
  two_page_master.pages = {page(0, std::nullopt, margins(1, 1)), page(-600, std::nullopt, margins(2, 1))};
  InddSpread one_page_master;
  one_page_master.uid = 101;
  one_page_master.pages = {page(0, std::nullopt, margins(5, 1))};
  // Pages stored right to left pair with the master's pages by position; a third page has none.
  InddSpread spread;
  spread.uid = 1;
  spread.pages = {page(600, 100, margins(9, 0)), page(0, 100, std::nullopt), page(1200, 100, margins(7, 0)),
                  page(1800, 100, margins(8, 1))};
  InddSpread single;
  single.uid = 2;
  single.pages = {page(0, 101, std::nullopt), page(600, 101, std::nullopt)};
  std::vector<InddSpread> spreads{spread, single};
  std::vector<InddSpread> masters{two_page_master, one_page_master};
  inherit_master_pages(spreads, masters);
  EXPECT_EQ(spreads[0].pages[1].margins->left, 2);  // leftmost page, the master's leftmost page
  EXPECT_EQ(spreads[0].pages[0].margins->left, 1);
  EXPECT_EQ(spreads[0].pages[2].margins->left, 7);  // position 2 of a two-page master: own values
  EXPECT_EQ(spreads[0].pages[3].margins->left, 8);  // flag 1 keeps its own
  EXPECT_EQ(spreads[1].pages[0].margins->left, 5);
  EXPECT_EQ(spreads[1].pages[1].margins->left, 5);

  // A chain of masters longer than 9: values beyond the ninth are not looked at.
  std::vector<InddSpread> chain;
  for (uint32_t i = 0; i < 12; ++i) {
    InddSpread m;
  m.uid = 200 + i;
    m.pages = {page(0, i + 1 < 12 ? std::optional<uint32_t>(201 + i) : std::nullopt,
                    i == 11 ? std::optional<InddMargins>(margins(3, 1)) : std::nullopt)};
    chain.push_back(m);
  }
  InddSpread user;
  user.uid = 3;
  user.pages = {page(0, 200, std::nullopt)};
  std::vector<InddSpread> users{user};
  inherit_master_pages(users, chain);
  EXPECT_FALSE(users[0].pages[0].margins);
}

TEST(InddDocumentReader, Stories) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be, 8);
    StoryBuilder story(b, 100, 300);
    // Text: "x😀" then an anchored footnote, a second paragraph; positions count characters.
    story.piece(514, {{3, text_record(b, u"x\U0001F600\r")}, {3, text_record(b, u"abc")}}, 6);
    W para_attrs = b.w();
    para_attrs.u32(7).u16(0);  // style 7, no attributes
    W char_attrs = b.w();
    char_attrs.u32(8).u16(1).u32(1).u16(8).u16(1).u32(0).u16(0);  // one attribute with an empty item
    story.piece(516, {{3, para_attrs.b}, {3, para_attrs.b}}, 6);
    story.piece(515, {{1, char_attrs.b}, {5, char_attrs.b}}, 6);
    W anchored = b.w();
    anchored.u16(4).u32(591).u32(150).u32(10245).u32(151).u32(77830).u32(152).u32(41994).u32(153);
    story.piece(521, {{3, W(be).u16(0).b}, {3, anchored.b}}, 6);
    W owner = b.w();
    owner.u32(150).u32(0);
    W own = b.w();
    own.u32(100).u32(0);
    story.piece(676, {{3, own.b}, {1, owner.b}, {2, own.b}}, 6);
    W change = b.w();
    change.u16(1).u8(0).str(u"Ann").u16(2).u32(1).u32(2);  // the layout without the last two bytes
    story.piece(42086, {{1, change.b}}, 1);
    W optical = b.w();
    optical.u16(0).f64(12).u16(0).u16(1).u8(0);  // 15 bytes: optical margin, no frame setting
    W title = b.w();
    title.flagged(1, u"Title");
    story.build({{750, optical.b}, {42060, title.b}, {331670, W(be).u16(1).b}, {52530, W(be).u16(1).u32(77).b}});
    b.add_chunks(151, 10245, {{140822, W(be).u32(9).b}});
    b.add_chunks(152, 77830, {{77833, W(be).u32(1).u16(0).u32(1).u32(0).zeros(12).u32(42).b}});
    b.add(150, 591, {});
    b.add_chunks(101 + 1000, 513, {{1, {}}});
    b.add(102, 7, {});  // a listed uid of another class is left out with a warning
    b.add_chunks(1, std::nullopt, {{546, root_list(b, {100, 102, 103})}});
    b.add(103, 513, {});  // a story without chunk 547
    Db db(b);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->story_records.size(), 1u) << ::testing::PrintToString(doc->warnings);
    const InddStory& s = doc->story_records[0];
    // The emoji takes two units: every converted position after it is one more than stored.
    EXPECT_EQ(joined(s.style_ranges), "x\xF0\x9F\x98\x80\rbc");
    ASSERT_EQ(s.footnotes.count(4), 1u);
    EXPECT_EQ(joined(s.footnotes.at(4).style_ranges), "a");
    EXPECT_EQ(s.endnotes.at(4).linked, 9u);
    EXPECT_TRUE(s.page_references.at(4).exact_size);
    EXPECT_TRUE(s.page_references.at(4).plain_header);
    EXPECT_EQ(s.page_references.at(4).value, 42u);
    EXPECT_EQ(s.deleted_texts.at(4).size(), 1u);
    ASSERT_EQ(s.style_ranges.size(), 3u);
    EXPECT_EQ(s.style_ranges[0].text, "x");
    EXPECT_EQ(s.style_ranges[1].start, 1u);
    EXPECT_EQ(s.style_ranges[1].text, "\xF0\x9F\x98\x80\r");
    EXPECT_EQ(s.style_ranges[1].character_style, 8u);
    EXPECT_EQ(s.style_ranges[2].start, 5u);
    EXPECT_EQ(s.style_ranges[2].paragraph_run, 1u);
    EXPECT_EQ(s.style_ranges[2].paragraph_style, 7u);
    EXPECT_EQ(s.style_ranges[0].character_attrs->entries.size(), 1u);
    ASSERT_EQ(s.changes.size(), 1u);
    EXPECT_EQ(s.changes[0].infos[0].user_name, "Ann");
    EXPECT_EQ(s.changes[0].infos[0].time, (1ull << 32) | 2);
    ASSERT_TRUE(s.optical_margin);
    EXPECT_EQ(s.optical_margin->size, 12);
    EXPECT_FALSE(s.frame_setting);
    EXPECT_EQ(s.title, "$ID/Title");
    EXPECT_EQ(s.direction, 1);
    EXPECT_EQ(s.named_grid.code, 1u);
    EXPECT_EQ(s.named_grid.uid, 77u);
    EXPECT_EQ(s.orientation, 2);
    EXPECT_EQ(doc->warnings,
              (std::vector<std::string>{"object 102 (class 0x7) is not a story; left out",
                                        "story 103 left out: corrupt database: object 103 has no chunk 0x223"}));
  }
}

TEST(InddDocumentReader, StoryDamage) {
  DatabaseBuilder b;
  StoryBuilder story(b, 100, 300);
  story.piece(514, {{2, text_record(b, u"ab")}}, 2);
  W bad_run = b.w();
  bad_run.u32(7).u16(1).u32(1).u16(9);  // an attribute that runs past its record
  story.piece(516, {{2, bad_run.b}}, 2);
  W change = b.w();
  change.u16(1).u8(0).str(u"A").u16(1).u32(0);  // fits neither layout
  story.piece(42086, {{1, change.b}}, 1);
  story.build();
  // The strand listed twice, and a range owned by nobody.
  W head = b.w();
  head.zeros(6).u32(300).u32(3).u32(302).u32(304).u32(300);
  b.objects[100].second = chunks(false, {{547, head.b}});
  b.add_chunks(1, std::nullopt, {{546, root_list(b, {100})}});
  Db db(b);
  auto doc = db.document();
  ASSERT_TRUE(doc);
  EXPECT_EQ(joined(doc->story_records[0].style_ranges), "ab");
  EXPECT_EQ(doc->warnings, (std::vector<std::string>{
                               "story 100, text formatting: attribute list left out: corrupt database: chunk data ends "
                               "while reading bytes at 16",
                               "story 100: tracked changes left out",
                               "story 100: strand 300 is listed twice; passed over",
                           }));
}

// Objects whose chunk headers are damaged: each read one is named once, past 20 the rest are
// counted; a document that loses every story to them fails with that text.
TEST(InddDocumentReader, DamagedChunkHeaders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    auto damaged = [](uint32_t uid) { return "object " + std::to_string(uid) + " has damaged chunk headers; its chunks left out"; };
    // A length that runs past the data: no chunk at all.
    auto overrun = [&](DatabaseBuilder& b) { return b.w().u32(547).u32(1000).u16(0).b; };

    // Story 100 reads; story 101 loses its chunks; story 102 keeps the chunk before the cut
    // header that ends its data.
    DatabaseBuilder b(be);
    StoryBuilder story(b, 100, 300);
    story.piece(514, {{2, text_record(b, u"ab")}}, 2);
    story.build();
    b.add(101, 513, overrun(b));
    StoryBuilder cut(b, 102, 400);
    cut.piece(514, {{2, text_record(b, u"cd")}}, 2);
    cut.build();
    b.objects[102].second.insert(b.objects[102].second.end(), {1, 2, 3});
    b.add_chunks(1, std::nullopt, {{546, root_list(b, {100, 101, 102})}});
    Db db(b);
    auto doc = db.document();
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->story_records.size(), 2u);
    EXPECT_EQ(joined(doc->story_records[1].style_ranges), "cd");
    EXPECT_EQ(doc->warnings, (std::vector<std::string>{"story 101 left out: corrupt database: object 101 has no chunk 0x223",
                                                      damaged(101), damaged(102)}));

    // Twenty-two damaged stories beside one that reads: twenty named, two counted.
    DatabaseBuilder many(be);
    StoryBuilder one(many, 100, 300);
    one.piece(514, {{1, text_record(many, u"a")}}, 1);
    one.build();
    std::vector<uint32_t> listed{100};
    std::vector<std::string> expected;
    for (uint32_t uid = 500; uid < 522; ++uid) {
      many.add(uid, 513, overrun(many));
      listed.push_back(uid);
      expected.push_back("story " + std::to_string(uid) + " left out: corrupt database: object " + std::to_string(uid) +
                         " has no chunk 0x223");
    }
    for (uint32_t uid = 500; uid < 520; ++uid) expected.push_back(damaged(uid));
    expected.push_back("2 more objects have damaged chunk headers; their chunks left out");
    many.add_chunks(1, std::nullopt, {{546, root_list(many, listed)}});
    Db many_db(many);
    auto many_doc = many_db.document();
    ASSERT_TRUE(many_doc) << many_doc.error().display();
    EXPECT_EQ(many_doc->warnings, expected);

    // Every listed story damaged, or the root's story list lost to damage: no document.
    DatabaseBuilder lost(be);
    lost.add(101, 513, overrun(lost));
    lost.add(102, 513, overrun(lost));
    lost.add_chunks(1, std::nullopt, {{546, root_list(lost, {101, 102})}});
    Db lost_db(lost);
    auto lost_doc = lost_db.document();
    ASSERT_FALSE(lost_doc);
    EXPECT_EQ(lost_doc.error().display(), "corrupt database: " + damaged(101));
    DatabaseBuilder root(be);
    root.add(1, std::nullopt, root.w().u32(546).u32(1000).b);
    Db root_db(root);
    auto root_doc = root_db.document();
    ASSERT_FALSE(root_doc);
    EXPECT_EQ(root_doc.error().display(), "corrupt database: " + damaged(1));

    // Lost through an object read for its text: a piece without its chunks leaves the story out,
    // a strand without them leaves it empty. Alone, the story fails the document, naming that
    // object; beside a story that reads, the document stands.
    for (auto [object, tag] : {std::pair<uint32_t, uint32_t>{301, 610}, {300, 609}}) {
      for (bool beside : {false, true}) {
        SCOPED_TRACE(std::to_string(object) + (beside ? " beside a story that reads" : ""));
        DatabaseBuilder d(be);
        StoryBuilder lost_story(d, 100, 300);
        lost_story.piece(514, {{2, text_record(d, u"ab")}}, 2);
        lost_story.build();
        d.objects[object].second = d.w().u32(tag).u32(1000).b;
        std::vector<uint32_t> listed{100};
        if (beside) {
          StoryBuilder good(d, 102, 400);
          good.piece(514, {{2, text_record(d, u"cd")}}, 2);
          good.build();
          listed.push_back(102);
        }
        d.add_chunks(1, std::nullopt, {{546, root_list(d, listed)}});
        Db damaged_db(d);
        auto damaged_doc = damaged_db.document();
        if (!beside) {
          ASSERT_FALSE(damaged_doc);
          EXPECT_EQ(damaged_doc.error().display(), "corrupt database: " + damaged(object));
          continue;
        }
        ASSERT_TRUE(damaged_doc) << damaged_doc.error().display();
        EXPECT_EQ(joined(damaged_doc->story_records.back().style_ranges), "cd");
        EXPECT_NE(std::find(damaged_doc->warnings.begin(), damaged_doc->warnings.end(), damaged(object)),
                  damaged_doc->warnings.end());
      }
    }
  }
}

// A story whose counts (of strands, pieces or records) or a record's kind leave stored text
// unread is reported with what was read; lost that way, it fails a document that has nothing
// else, as a story lost to damaged chunk headers does.
TEST(InddDocumentReader, StoryCountsLeavingTextUnread) {
  auto unread = [](int read) {
    return "story 100 stores 4 characters but " + std::to_string(read) + " were read; the rest left out";
  };
  auto damaged = [](uint32_t uid) {
    return "object " + std::to_string(uid) + " has damaged chunk headers; its chunks left out";
  };
  // Story 100: strand 300 with paragraph piece 301, strand 302 with text piece 303 of two records.
  auto put = [](DatabaseBuilder& d, uint32_t uid, size_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), d.objects[uid].second.begin() + at);
  };
  struct Case {
    const char* name;
    std::function<void(DatabaseBuilder&)> damage;
    std::string text;
    std::optional<std::string> warning;  // what a document with nothing else fails with
    std::optional<std::string> named = {};  // the story's own warning before it, if any
  };
  // Where the counts stand: u32 strand count at 18 of the story, u16 piece count at 8 of a strand,
  // u32 kind at 8 and u16 record count at 16 of a piece.
  const std::vector<Case> cases = {
      {"undamaged", [](DatabaseBuilder&) {}, "abcd", std::nullopt},
      {"text piece of an unknown kind", [&](DatabaseBuilder& d) { put(d, 303, 8, d.w().u32(2).b); }, "", unread(0)},
      {"text records counted as none", [&](DatabaseBuilder& d) { put(d, 303, 16, d.w().u16(0).b); }, "", unread(0)},
      {"one of two text records counted", [&](DatabaseBuilder& d) { put(d, 303, 16, d.w().u16(1).b); }, "ab",
       unread(2)},
      {"text strand's pieces counted as none", [&](DatabaseBuilder& d) { put(d, 302, 8, d.w().u16(0).b); }, "",
       unread(0)},
      {"strands counted short of the text strand", [&](DatabaseBuilder& d) { put(d, 100, 18, d.w().u32(0).b); }, "",
       unread(0)},
      // The story named for its text, the damaged headers failing the document.
      {"text strand's chunk headers damaged",
       [](DatabaseBuilder& d) { d.objects[302].second = d.w().u32(609).u32(1000).b; }, "", damaged(302),
       "story 100: its text is damaged (object 302 has no chunk 0x261); 0 characters kept"},
  };
  for (bool be : {false, true})
    for (const Case& c : cases)
      for (bool beside : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (be ? ", big-endian" : "") + (beside ? ", beside a story that reads" : ""));
        DatabaseBuilder d(be);
        StoryBuilder story(d, 100, 300);
        story.piece(516, {{4, d.w().u32(7).u16(0).b}}, 4);
        story.piece(514, {{2, text_record(d, u"ab")}, {2, text_record(d, u"cd")}}, 4);
        story.build();
        c.damage(d);
        std::vector<uint32_t> listed{100};
        if (beside) {
          StoryBuilder good(d, 102, 400);
          good.piece(514, {{2, text_record(d, u"ef")}}, 2);
          good.build();
          listed.push_back(102);
        }
        d.add_chunks(1, std::nullopt, {{546, root_list(d, listed)}});
        Db db(d);
        auto doc = db.document();
        if (c.text.empty() && !beside) {
          ASSERT_FALSE(doc);
          EXPECT_EQ(doc.error().display(), "corrupt database: " + *c.warning);
          continue;
        }
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_EQ(joined(doc->story_records.front().style_ranges), c.text);
        std::vector<std::string> warnings;
        for (const auto& w : {c.named, c.warning})
          if (w) warnings.push_back(*w);
        EXPECT_EQ(doc->warnings, warnings);
      }
}

namespace {

// Spread 10 whose layer group 40 shows the objects listed, and text frame 60 (spline 60, column
// 61, frame object 62) whose thread 63 names `story`; the frame has a path of one point unless
// `path` is false.
void add_spread_with_frame(DatabaseBuilder& d, uint32_t story, const std::vector<uint32_t>& shown, bool path = true) {
  const bool be = d.be();
  auto children = [&](const std::vector<uint32_t>& uids, uint32_t parent) {
    W w = d.w();
    w.u32(0).u32(parent).u32(static_cast<uint32_t>(uids.size()));
    for (uint32_t u : uids) w.u32(u);
    return w.b;
  };
  d.add_chunks(10, 1281, {{1283, W(be).zeros(8).u32(1).u32(40).b}});
  std::vector<uint32_t> layer_children = {41};  // the spread's page, then the items
  layer_children.insert(layer_children.end(), shown.begin(), shown.end());
  d.add_chunks(40, 769, {{771, children(layer_children, 10)}});
  d.add_chunks(41, 1295, {{337, W(be).f64(1).f64(0).f64(0).f64(1).f64(0).f64(0).b},
                          {340, W(be).f64(0).f64(0).f64(612).f64(792).b}});
  if (path)
    d.add_chunks(60, 25089, {{347, children({61}, 40)}, {5675, W(be).u32(1).u32(1).u32(2).f64(0).f64(0).u16(0).b}});
  else
    d.add_chunks(60, 25089, {{347, children({61}, 40)}});
  d.add_chunks(61, 611, {{347, children({62}, 60)}});
  d.add_chunks(62, 551, {{544, W(be).u32(63).b}});
  d.add_chunks(63, 552, {{517, W(be).u32(story).u32(1).u32(62).b}});
}

}  // namespace

// An object met where a page item or a story is expected whose class is not one, a text frame that
// names no story, or that has no path: each reported once, naming the object, and no frame keeps a
// story that is not read or cannot be placed. A story a frame names that the document does not
// list is read for the frame. A story with text that no frame starts is kept and named, damage
// seen or not. Stories all lost to damage fail the document; those without text are not counted.
TEST(InddDocumentReader, ObjectsOfAnotherClass) {
  const std::string not_a_story = "object 70 (class 0x236) is not a story; left out";
  const std::string unlisted = "story 101 of text frame 60 is not in the document's story list; read from the frame";
  const std::string kept = "story 100 has no readable first frame; its text kept after the placed text";
  struct Case {
    const char* name;
    uint32_t shown;  // the story the frame's thread names
    std::vector<uint32_t> listed;
    std::vector<std::string> warnings;  // with nothing else to convert, the first fails the document
    bool fails = false;
    std::vector<uint32_t> kept = {};  // the stories kept without a frame
    bool path = true;                 // the frame has a path
  };
  const std::vector<Case> cases = {
      {"a story", 100, {100}, {}},
      {"a story, beside one no frame shows", 100, {100, 101},
       {"story 101 has no readable first frame; its text kept after the placed text"}, false, {101}},
      {"nothing", 0, {100}, {"text frame 60 names no story; left empty", kept}, false, {100}},
      {"a story, from a frame without a path", 100, {100}, {"text frame 60 has no path; left empty", kept}, false,
       {100}, false},
      {"an object of another class", 70, {100}, {not_a_story, kept}, false, {100}},
      {"an object of another class, listed too", 70, {100, 70}, {not_a_story, kept}, false, {100}},
      {"an unlisted story", 101, {100}, {unlisted, kept}, false, {100}},
      {"a listed story left out", 102, {100, 102},
       {"story 102 left out: corrupt database: object 102 has no chunk 0x223", kept}, false, {100}},
      {"an object of another class, all the list names", 70, {70}, {not_a_story}, true},
      {"an object of another class, beside a story without text", 70, {70, 103}, {not_a_story}, true},
      {"an unlisted story, with none listed", 101, {}, {unlisted}},
      {"a story whose text piece lost its chunk, all the list names", 104, {104},
       {"story 104: its text is damaged (object 341 has no chunk 0x262); 0 characters kept, 2 lost"}, true},
  };
  for (bool be : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (be ? ", big-endian" : ""));
      DatabaseBuilder d(be);
      for (auto [uid, text] : {std::pair<uint32_t, std::u16string>{100, u"ab"}, {101, u"cd"}, {103, u""}}) {
        StoryBuilder story(d, uid, 300 + 10 * (uid - 100));
        story.piece(514, {{static_cast<uint32_t>(text.size()), text_record(d, text)}}, static_cast<uint32_t>(text.size()));
        story.build();
      }
      // Story 104's text piece 341 holds a chunk of another tag where its records should be.
      StoryBuilder cut(d, 104, 340);
      cut.piece(514, {{2, text_record(d, u"ef")}}, 2);
      cut.build();
      d.objects[341].second = d.w().u32(611).u32(0).b;
      d.add_chunks(70, 566, {{609, d.w().u16(0).b}});
      d.add(102, 513, {});
      add_spread_with_frame(d, c.shown, {60}, c.path);
      d.add_chunks(1, std::nullopt, {{546, root_list(d, c.listed)}, {1281, root_list(d, {10})}});
      Db db(d);
      auto doc = db.document();
      if (c.fails) {
        EXPECT_FALSE(doc);
        if (!doc) {
          EXPECT_EQ(doc.error().display(), "corrupt database: " + c.warnings.front());
        }
        continue;
      }
      ASSERT_TRUE(doc) << doc.error().display();
      EXPECT_EQ(doc->warnings, c.warnings);
      EXPECT_EQ(doc->kept_unshown_stories, c.kept);
      ASSERT_EQ(doc->spreads.size(), 1u);
      ASSERT_EQ(doc->spreads[0].items.size(), 1u);
      const auto& frame = std::get<InddTextFrame>(doc->spreads[0].items[0].content);
      EXPECT_EQ(frame.story_uid, (c.shown == 100 || c.shown == 101) && c.path ? std::optional<uint32_t>(c.shown)
                                                                             : std::nullopt);
    }

  // Where a page item is expected: a story, an object without a class, and, inside a group, an
  // object of another class; where the column expects its text frame object, another object (the
  // item is left a shape).
  DatabaseBuilder d;
  StoryBuilder story(d, 100, 300);
  story.piece(514, {{2, text_record(d, u"ab")}}, 2);
  story.build();
  add_spread_with_frame(d, 100, {64, 60, 65, 66});
  d.objects[62].first = 566;
  d.add(64, 513, {});
  d.add_chunks(66, 1025, {{347, W(false).u32(0).u32(40).u32(1).u32(67).b}});
  d.add_chunks(67, 566, {{609, d.w().u16(0).b}});
  d.add_chunks(1, std::nullopt, {{546, root_list(d, {100})}, {1281, root_list(d, {10})}});
  Db db(d);
  auto doc = db.document();
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_EQ(doc->spreads[0].items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<InddShape>(doc->spreads[0].items[0].content));
  EXPECT_TRUE(doc->spreads[0].items[1].children.empty());
  EXPECT_EQ(doc->warnings, (std::vector<std::string>{"object 64 (class 0x201) is not a page item; left out",
                                                     "object 62 (class 0x236) is not a text frame; left out",
                                                     "object 65 (no class) is not a page item; left out",
                                                     "object 67 (class 0x236) is not a page item; left out", kept}));
  EXPECT_EQ(doc->kept_unshown_stories, std::vector<uint32_t>{100});
}

TEST(InddDocumentReader, XmlElements) {
  DatabaseBuilder b;
  b.add(60, 513, {});
  b.add_chunks(61, 11365, {{347, W(false).u32(0).u32(99).b}});
  b.add_chunks(62, 11365, {{347, W(false).u32(0).u32(0).b}});
  b.add(63, 0xc01, {});
  Db db(b);
  ReaderContext& ctx = db.ctx();
  auto node = [&](XmlNodeKey key, XmlNodeKey parent, uint32_t tag, uint32_t content, bool root = false) {
    InddXmlNode n;
    n.key = key;
    n.parent_key = parent;
    n.tag_uid = tag;
    n.content_uid = content;
    n.root = root;
    ctx.xml_nodes[key] = n;
  };
  node({1, 0}, {0, 0}, 5, 0, true);
  node({2, 10}, {1, 0}, 5, 60);
  node({3, 2}, {2, 10}, 5, 61);
  node({4, 1}, {2, 10}, 5, 62);
  node({5, 1}, {2, 10}, 5, 63);
  node({6, 1}, {2, 10}, 5, 64);
  node({7, 1}, {8, 1}, 5, 0);
  node({8, 1}, {7, 1}, 5, 0);
  node({9, 1}, {2, 10}, 6, 0);
  auto elements = read_indd_xml_elements(ctx, {{5, "Tag"}});
  ASSERT_TRUE(elements);
  const auto& map = elements->first;
  EXPECT_EQ(elements->second, 5u);
  EXPECT_EQ(map.at({2, 10}).id, "dia");
  EXPECT_EQ(map.at({2, 10}).content_is_story, 1);
  EXPECT_EQ(map.at({3, 2}).id, "diai2");
  EXPECT_EQ(map.at({3, 2}).content, 99u);
  EXPECT_EQ(map.at({4, 1}).has_content, 0u);
  EXPECT_EQ(ctx.warnings, (std::vector<std::string>{
                              "XML element (5, 1): content 63 of class Some(c01) left out",
                              "XML element (6, 1): content 64 of class None left out",
                              "XML element (7, 1) left out: no path to the root",
                              "XML element (8, 1) left out: no path to the root",
                              "XML element (9, 1) left out: tag 6 unknown",
                          }));
}

TEST(InddDocumentReader, BackingStory) {
  DatabaseBuilder b;
  StoryBuilder backing(b, 100, 300);
  backing.piece(514, {{1, text_record(b, u"x")}}, 1);
  backing.build();
  b.add_chunks(1, std::nullopt, {{48916, W(false).u32(100).b}});
  Db db(b);
  auto doc = db.document();
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->xml_structure.backing_story);
  EXPECT_EQ(joined(doc->xml_structure.backing_story->style_ranges), "x");
  EXPECT_TRUE(doc->story_records.empty());

  DatabaseBuilder c;
  c.add(100, 7, {});
  c.add_chunks(1, std::nullopt, {{48916, W(false).u32(100).b}});
  Db other(c);
  auto none = other.document();
  EXPECT_FALSE(none->xml_structure.backing_story);
  EXPECT_TRUE(none->warnings.empty());
}

TEST(InddDocumentReader, TintsAndStyleGroups) {
  DatabaseBuilder b;
  Db db(b);
  ReaderContext& ctx = db.ctx();
  std::vector<InddColour> colours(3);
  colours[0].uid = 5, colours[0].name = "Black", colours[0].chunk_7972_word = 2;
  colours[1].uid = 6, colours[1].name = "a:b%";
  colours[2].uid = 7;
  std::vector<InddTint> pending{{50, 20, 5, 0}, {30, 21, 6, 0}, {10, 22, 7, 0}, {10, 23, 8, 0}};
  std::map<uint32_t, std::string> names;
  auto tints = read_indd_tints(ctx, pending, colours, names);
  ASSERT_EQ(tints.size(), 2u);
  EXPECT_EQ(tints[0].display_name, "[Black] 50%");
  EXPECT_EQ(tints[0].reference, "Tint/[Black] 50%25");
  EXPECT_EQ(tints[1].reference, "Tint/a%3ab%25 30%25");
  EXPECT_EQ(names[20], "Tint/[Black] 50%25");
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(ctx.warnings, (std::vector<std::string>{"tint 22: left out: base colour 7 has no name",
                                                    "tint 23: left out: base colour 8 has no name"}));

  ctx.warnings.clear();
  std::map<uint32_t, InddStyleGroup> groups;
  auto group = [&](uint32_t uid, std::vector<uint32_t> children, bool root = false) {
    InddStyleGroup g;
    g.uid = uid;
    g.children = std::move(children);
    if (root) g.root_kind = 51724;
    groups[uid] = g;
  };
  group(1, {3}, true);
  group(2, {3, 2}, true);
  group(3, {});
  std::vector<uint32_t> chain_ids;
  group(4, {1000}, true);
  for (uint32_t i = 0; i < 101; ++i) group(1000 + i, {1001 + i});
  read_indd_style_groups(ctx, groups);
  EXPECT_EQ(groups[2].children, (std::vector<uint32_t>{3}));  // taken first from the stack
  EXPECT_TRUE(groups[1].children.empty());
  EXPECT_EQ(groups[1098].children, (std::vector<uint32_t>{1099}));  // the 100th below the root stays
  EXPECT_TRUE(groups[1099].children.empty());
  EXPECT_EQ(ctx.warnings, (std::vector<std::string>{"style group 1100 is nested more than 100 deep; left out",
                                                    "style group 2 is listed twice; left out of group 2",
                                                    "style group 3 is listed twice; left out of group 1"}));
}

TEST(InddDocumentReader, DocumentSetup) {
  auto setup = [](bool be, size_t length, uint16_t binding, uint8_t facing) {
    DatabaseBuilder b(be);
    W w(be);
    bool is_short = length == 126 || length == 118;
    size_t shift = is_short ? 20 : 0;
    w.zeros(length);
    auto put = [&](size_t at, const std::vector<uint8_t>& v) {
      if (at + v.size() <= w.b.size()) std::copy(v.begin(), v.end(), w.b.begin() + at);
    };
    put(is_short ? 16 : 0, W(be).f64(612).b);
    put(is_short ? 24 : 8, W(be).f64(792).b);
    put(58 - shift, W(be).u32(facing).b);  // four bytes in the document's byte order
    put(64 - shift, W(be).u16(binding).b);
    put(70 - shift, W(be).f64(9).b);
    put(78 - shift, W(be).f64(3).b);
    put(142 - shift, W(be).u32(1).b);
    b.add_chunks(50, 8706, {{1331, w.b}});
    Db db(b);
    auto read = read_indd_document_preference(db.ctx());
    EXPECT_TRUE(db.ctx().warnings.empty());
    return std::pair{*read, db.ctx().notes};
  };
  for (bool be : {false, true}) {
    // 118 bytes: InDesign CS's record, the short layout without the intent.
    for (size_t length : {118u, 126u, 146u, 200u}) {
      auto [s, notes] = setup(be, length, 1, 2);
      ASSERT_TRUE(s) << length;
      EXPECT_EQ(s->page_width, 612);
      EXPECT_EQ(s->page_height, 792);
      EXPECT_EQ(s->page_binding, 1);
      EXPECT_EQ(s->facing_pages, 1);
      EXPECT_EQ(s->bleed_inside, 9);
      EXPECT_EQ(s->bleed_top, 3);
      EXPECT_EQ(s->intent, length == 118 ? std::nullopt : std::optional<uint32_t>(1));
      EXPECT_TRUE(notes.empty());
    }
  }
  auto [odd, odd_notes] = setup(false, 130, 0, 0);
  EXPECT_FALSE(odd);
  EXPECT_EQ(odd_notes, std::vector<std::string>{"document preferences of 130 bytes are not known; left out"});
  auto [binding, binding_notes] = setup(false, 146, 3, 1);
  EXPECT_EQ(binding->page_binding, 3);
  EXPECT_EQ(binding->facing_pages, 0);
  EXPECT_EQ(binding_notes,
            std::vector<std::string>{"document preferences: page binding code 3 is not known; left out"});
}

TEST(InddDocumentReader, CellSpansAndOrientation) {
  InddDocument doc;
  InddStory story;
  story.uid = 9;
  InddTable table;
  table.rows.resize(2);
  table.column_widths = {60, 50, 40};
  table.format_grid = {std::vector<std::optional<size_t>>(3), std::vector<std::optional<size_t>>(3)};
  table.cell_formats.push_back(InddCellFormat{});
  W insets(false);
  auto inset = [](double v) { return std::optional<AttrValue>(attr::F64{v}); };
  table.cell_formats[0].attributes.entries = {{46635, inset(5)}, {46637, inset(5)}};
  InddTableCell wide;
  wide.row = 0, wide.column = 0, wide.width = 100, wide.format_index = 0;
  InddTableCell lone;
  lone.row = 0, lone.column = 2;
  InddTableCell below;
  below.row = 1, below.column = 2;
  table.cells = {wide, lone, below};
  story.tables[0] = table;
  doc.story_records = {story};
  set_table_cell_spans(doc);
  const auto& cells = doc.story_records[0].tables.at(0).cells;
  EXPECT_EQ(cells[0].column_span, 2u);  // 60, 110, 150 against 110
  EXPECT_EQ(cells[0].row_span, 2u);
  EXPECT_EQ(cells[1].row_span, 1u);  // the cell below it stops it

  // The insets are looked up for each candidate span: spanning to the last column puts the cell
  // in the right column region, whose cell style has wider insets. Columns 10, 60, 50, 40; a cell
  // of width 100 at column 1: 60 and 110 against 102 (the "[No table style]" insets, 1 each), 150
  // against 150.
  InddDocument styled;
  styled.table_styles[0xd0] = {"[No table style]", true, {}, std::nullopt, 0xd0};
  styled.table_styles[0xd0].attributes.entries = {{46635, inset(1)}, {46637, inset(1)}};
  styled.table_styles[0xd1] = {"Grid", false, {}, 0xd0, 0xd1};
  styled.table_styles[0xd1].attributes.entries = {{66644, std::optional<AttrValue>(attr::U32{0xb1})}};
  styled.cell_styles[0xb1] = {"Edge", false, {}, std::nullopt, 0xb1};
  styled.cell_styles[0xb1].attributes.entries = {{46635, inset(25)}, {46637, inset(25)}};
  InddTable region_table;
  region_table.rows.resize(1);
  region_table.column_widths = {10, 60, 50, 40};
  region_table.format_grid = {std::vector<std::optional<size_t>>(4)};
  region_table.cell_formats.push_back(InddCellFormat{});
  region_table.has_table_style = true;
  region_table.table_style_uid = 0xd1;
  InddTableCell first, spanning;
  first.row = 0, first.column = 0;
  spanning.row = 0, spanning.column = 1, spanning.width = 100, spanning.format_index = 0;
  region_table.cells = {first, spanning};
  InddStory styled_story;
  styled_story.tables[0] = region_table;
  styled.story_records = {styled_story};
  set_table_cell_spans(styled);
  EXPECT_EQ(styled.story_records[0].tables.at(0).cells[1].column_span, 3u);
  // Without the region style, the nearest sum wins.
  styled.table_styles[0xd1].attributes.entries.clear();
  styled.story_records[0].tables.at(0) = region_table;
  set_table_cell_spans(styled);
  EXPECT_EQ(styled.story_records[0].tables.at(0).cells[1].column_span, 2u);

  DatabaseBuilder b;
  Db db(b);
  ReaderContext& ctx = db.ctx();
  InddDocument orientations;
  orientations.story_records.resize(3);
  orientations.story_records[0].uid = 1;
  orientations.story_records[1].uid = 2;
  orientations.story_records[2].uid = 3;
  ctx.frame_orientations[1] = {1, 1};
  ctx.frame_orientations[2] = {1, 0};
  set_story_orientations(ctx, orientations);
  EXPECT_EQ(orientations.story_records[0].orientation, 1);
  EXPECT_EQ(orientations.story_records[1].orientation, 2);
  EXPECT_EQ(orientations.story_records[2].orientation, 2);
  EXPECT_EQ(ctx.warnings, std::vector<std::string>{
                              "story 2: text orientation of its frames is not known or differs; written as horizontal"});
}

TEST(InddXmp, DatesAndValues) {
  std::string packet =
      "<x><xmp:CreateDate>2009-03-01T10:20:30+09:00</xmp:CreateDate>"
      "<d xmp:ModifyDate=\"2009-03-01T10:20:30.25Z\"/>"
      "<xmp:MetadataDate>2009-03-01T10:20:30</xmp:MetadataDate>"
      "<stEvt:when>2009-13-01T10:20Z</stEvt:when><stEvt:when>2009-03-00T10:20Z</stEvt:when>"
      "<stEvt:when>2009-03-01T10:20:75Z</stEvt:when><stEvt:when>2009-03-01T10:20:30.25</stEvt:when></x>";
  auto dates = read_xmp_dates(packet);
  int64_t base = days_from_civil(2009, 3, 1) * 86400;
  ASSERT_EQ(dates.size(), 3u);
  EXPECT_EQ(dates[0], (XmpDate{base + 1 * 3600 + 20 * 60 + 30, 32400}));
  EXPECT_EQ(dates[1], (XmpDate{base + 10 * 3600 + 20 * 60 + 30, 0}));
  EXPECT_EQ(dates[2], (XmpDate{base + 10 * 3600 + 20 * 60 + 75, 0}));
  // The dates follow the names' order, then the packet's; a name cut off at either end is none.
  EXPECT_EQ(read_xmp_dates(":when>2009-03-01T00:00Z<stEvt:when>2009-03-01T00:00Z</stEvt:when>"
                           "<xmp:CreateDate>2009-03-02T00:00Z</xmp:CreateDate><xmp:Modify"),
            (std::vector<XmpDate>{{base + 86400, 0}, {base, 0}}));
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(xmp_find_value("<a b=\"&amp;lt;\"/>", "b"), "&lt;");
  EXPECT_EQ(xmp_find_value("<b>1 &lt; 2</b>", "b"), "1 < 2");
  EXPECT_EQ(xmp_find_value("<b>open", "b"), std::nullopt);
  // Invalid UTF-8 in a value comes out mended, the delimiters after it found as they are.
  EXPECT_EQ(xmp_find_value("<a b=\"x\xE2\x82\"/>", "b"), "x\xEF\xBF\xBD");
  EXPECT_EQ(xmp_find_value("<b>\xFF&lt;</b>", "b"), "\xEF\xBF\xBD<");
}

TEST(InddXmp, ColorantsAndBlack) {
  auto colorant = [](const std::string& name, const std::string& extra) {
    return "<rdf:li xmpG:swatchName=\"" + name + "\" xmpG:mode=\"CMYK\" xmpG:type=\"PROCESS\" xmpG:cyan=\" 0 \" "
           "xmpG:magenta=\"0\" xmpG:yellow=\"0\" xmpG:black=\"100\"" + extra + "/>";
  };
  std::string packet = "<rdf:li xmpG:swatchName=\"Before\" xmpG:mode=\"RGB\"/><xmpTPg:Colorants>" +
                       colorant("Schwarz", "") + colorant("Tinted", " xmpG:tint=\"50\"") +
                       "<rdf:li xmpG:mode=\"RGB\"/></xmpTPg:Colorants>";
  auto colorants = read_xmp_colorants(packet);
  ASSERT_EQ(colorants.size(), 2u);
  EXPECT_EQ(colorants[0].values, (std::vector<double>{0, 0, 0, 100}));
  EXPECT_TRUE(colorants[1].has_tint);

  InddDocument doc;
  InddColour black;
  black.uid = 5, black.name = "Black", black.space = 1, black.values = {0, 0, 0, 1}, black.chunk_7972_word = 2;
  doc.colors = {black};
  doc.tints = {{"Tint/[Black] 40%25", InddTint{40, 20, 5, 0}, "[Black] 40%"}};
  auto apply = [&](const std::string& text) { apply_xmp_values(doc, read_xmp_packet(text)); };
  apply(packet);
  EXPECT_EQ(doc.black_swatch_name, "Schwarz");
  EXPECT_EQ(doc.tints[0].display_name, "[Schwarz] 40%");
  EXPECT_EQ(doc.reference_names[20], "Tint/[Schwarz] 40%25");
  // Two matching colorants, or one whose name is not a name of Black, leave the name absent.
  apply("<xmpTPg:Colorants>" + colorant("Noir", "") + colorant("Black", "") + "</xmpTPg:Colorants>");
  EXPECT_FALSE(doc.black_swatch_name);
  apply("<xmpTPg:Colorants>" + colorant("Custom", "") + "</xmpTPg:Colorants>");
  EXPECT_FALSE(doc.black_swatch_name);
  apply("<xmpTPg:Colorants>" + colorant("Custom", "") + colorant("검정", "") + "</xmpTPg:Colorants>");
  EXPECT_EQ(doc.black_swatch_name, "검정");
}

TEST(InddXmp, NextMatchingColorant) {
  auto process = [](std::string name, std::string type, std::vector<double> values, bool tint = false) {
    return XmpColorant{std::move(name), "CMYK", std::move(type), std::move(values), tint};
  };
  const std::vector<XmpColorant> colorants = {
      process("Black", "SPOT", {0, 0, 0, 100}),                     // not a process colour
      process("Black", "process", {0, 0, 0, 100}, true),            // tinted
      process("Black", "Process", {0.001, 0, 0, 100}),              // 0.001 off
      process("Black", "PROCESS", {0, 0, 100}),                     // three values
      process("Other", "process", {0, 0, 0, 100}),                  // not an accepted name
      process("Black", "Process", {0.0005, 0, 0, 99.9995}),         // matches
      XmpColorant{"Black", "RGB", "process", {0, 0, 0, 100}, false},  // another mode
      process("Black", "process", {0, 0, 0, 100}),                  // matches
  };
  const std::vector<double> wanted = {0, 0, 0, 100};
  const std::string_view accepted[] = {"Black"};
  const ColorantCriteria criteria{"CMYK", wanted, accepted};
  size_t position = 0;
  EXPECT_EQ(next_matching_colorant(colorants, position, criteria), &colorants[5]);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(next_matching_colorant(colorants, position, criteria), &colorants[7]);
  EXPECT_EQ(next_matching_colorant(colorants, position, criteria), nullptr);
  EXPECT_EQ(position, colorants.size());
  EXPECT_EQ(next_matching_colorant(colorants, position, criteria), nullptr);
}

TEST(InddDocumentReader, SharedObjectsAreReadOnce) {
  // A story listed twice, a second story naming the first one's strand, and a strand that lists
  // a piece twice: each object is read once, with one warning per repetition.
  DatabaseBuilder b;
  StoryBuilder story(b, 100, 300);
  story.piece(514, {{2, text_record(b, u"ab")}}, 2);
  story.build();
  W shared = b.w();
  shared.zeros(6).u32(300).u32(0);
  b.add_chunks(101, 513, {{547, shared.b}});
  W repeat = b.w();
  repeat.u16(2).u32(2).u32(301).u32(2).u32(301);
  b.add_chunks(302, 566, {{609, repeat.b}});
  W own = b.w();
  own.zeros(6).u32(302).u32(0);
  b.add_chunks(102, 513, {{547, own.b}});
  W groups = b.w();
  groups.zeros(8).u32(1).u32(40);
  b.add_chunks(10, 5, {{1283, groups.b}});
  b.add_chunks(11, 5, {{1283, groups.b}});
  b.add_chunks(40, 6, {{771, W(false).zeros(8).u32(2).u32(50).u32(50).b}});
  b.add_chunks(50, 1295, {{337, W(false).f64(1).f64(0).f64(0).f64(1).f64(0).f64(0).b},
                          {340, W(false).f64(0).f64(0).f64(612).f64(792).b}});
  b.add_chunks(1, std::nullopt, {{546, root_list(b, {100, 100, 101, 102})}, {1281, root_list(b, {10, 10, 11})}});
  Db db(b);
  auto doc = db.document();
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_EQ(doc->story_records.size(), 3u);
  EXPECT_EQ(joined(doc->story_records[0].style_ranges), "ab");
  EXPECT_EQ(joined(doc->story_records[1].style_ranges), "");
  EXPECT_EQ(joined(doc->story_records[2].style_ranges), "");
  ASSERT_EQ(doc->spreads.size(), 2u);
  EXPECT_EQ(doc->spreads[0].pages.size(), 1u);
  EXPECT_TRUE(doc->spreads[1].pages.empty());
  EXPECT_EQ(doc->warnings, (std::vector<std::string>{
                               "spread 10: layer groups or objects listed twice; passed over",
                               "spread 10 is listed twice; passed over",
                               "spread 11: layer groups or objects listed twice; passed over",
                               "story 100 is listed twice; passed over",
                               "story 101: strand 300 is listed twice; passed over",
                               "story 102: piece 301 is listed twice; passed over",
                               // The spreads listed twice are damage, and no frame starts the story.
                               "story 100 has no readable first frame; its text kept after the placed text",
                           }));
}

// The book the test builders write holds what real books hold, in both byte orders: two spreads
// of two pages with frames on both pages, a chapter of seven text pieces threaded through three
// of them, its footnote, note, text variable, inline picture, hyperlink and cross-reference, and
// a story holding a table, the cross-reference's destination and an anchored frame of a third
// story; small objects in slotted pages.
TEST(InddDocumentReader, BookHoldsWhatBooksHold) {
  using U = BookUids;
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    const std::vector<uint8_t> bytes = book_document(be);
    auto opened = InddDatabase::open(bytes);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_TRUE(std::any_of(opened->database.segments.begin(), opened->database.segments.end(),
                            [](const SegmentEntry& s) { return (s.length >> 16) != 0; }));
    ReaderContext context(opened->database);
    auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_TRUE(doc->warnings.empty()) << ::testing::PrintToString(doc->warnings);

    // Frames on both pages of each spread: (spread, item, x of the item, story, previous frame).
    ASSERT_EQ(doc->spreads.size(), 2u);
    std::vector<std::tuple<uint32_t, uint32_t, double, uint32_t, uint32_t>> frames;
    for (const InddSpread& spread : doc->spreads) {
      ASSERT_EQ(spread.pages.size(), 2u);
      EXPECT_EQ(spread.pages[0].transform.tx, -612);
      EXPECT_EQ(spread.pages[1].transform.tx, 0);
      for (const InddPageItem& item : spread.items) {
        const auto& frame = std::get<InddTextFrame>(item.content);
        frames.emplace_back(spread.uid, item.uid, item.transform.tx, frame.story_uid.value_or(0),
                            frame.previous_item.value_or(0));
      }
    }
    EXPECT_EQ(frames, (std::vector<std::tuple<uint32_t, uint32_t, double, uint32_t, uint32_t>>{
                          {U::first_spread, 120, -576, U::chapter, 0},
                          {U::first_spread, 130, 36, U::chapter, 120},
                          {U::second_spread, 220, -576, U::chapter, 130},
                          {U::second_spread, 230, 36, U::table_story, 0}}));

    ASSERT_EQ(doc->story_records.size(), 3u);
    const InddStory& chapter = doc->story_records[0];
    std::string read;
    for (const InddStyleRange& range : chapter.style_ranges)
      for (char c : range.text)
        if (std::isalpha(static_cast<unsigned char>(c)) || c == ' ') read += c;
    EXPECT_NE(read.find("Chapter one opens"), std::string::npos);
    EXPECT_NE(read.find("By winter the harbour lay frozen and very still"), std::string::npos);
    auto list = context.chunk(U::chapter_text, 609);
    ASSERT_TRUE(list && *list);
    EXPECT_EQ(chunk_u16(be, **list), uint16_t{BookText::chapter_pieces});
    ASSERT_EQ(chapter.footnotes.size(), 1u);
    EXPECT_EQ(joined(chapter.footnotes.begin()->second.style_ranges), "Harbour records survive in the county archive");
    EXPECT_EQ(chapter.notes.size(), 1u);
    ASSERT_EQ(chapter.text_variable_instances.size(), 1u);
    EXPECT_EQ(chapter.text_variable_instances.begin()->second.name, "Edition");
    ASSERT_EQ(chapter.anchored_items.size(), 1u);
    EXPECT_EQ(chapter.anchored_items.begin()->second.at(0).uid, U::picture);
    std::vector<uint32_t> sources;
    for (const HyperlinkSourceRange& r : chapter.hyperlink_sources) sources.push_back(r.source);
    EXPECT_EQ(sources, (std::vector<uint32_t>{U::hyperlink_source, U::cross_reference_source}));

    const InddStory& tables = doc->story_records[1];
    ASSERT_EQ(tables.tables.size(), 1u);
    std::vector<std::string> cells;
    for (const InddTableCell& cell : tables.tables.begin()->second.cells) cells.push_back(joined(cell.content));
    EXPECT_EQ(cells, (std::vector<std::string>{"Morning crossing", "Seventeen passengers", "Evening crossing",
                                               "Twentyfour passengers"}));
    ASSERT_EQ(tables.hyperlink_destinations.size(), 1u);
    EXPECT_EQ(tables.hyperlink_destinations.begin()->second.at(0).name, "Results");
    ASSERT_EQ(tables.anchored_items.size(), 1u);
    EXPECT_EQ(std::get<InddTextFrame>(tables.anchored_items.begin()->second.at(0).content).story_uid, U::aside);
    EXPECT_EQ(joined(doc->story_records[2].style_ranges), "An aside about the harbour pilots guild");

    EXPECT_EQ(doc->hyperlinks.size(), 2u);
    EXPECT_EQ(doc->cross_reference_formats.size(), 1u);
    ASSERT_EQ(doc->text_variables.size(), 1u);
    EXPECT_EQ(doc->text_variables[0].format, "Second edition");
  }
}

namespace {

// The document read by one reader in order (as with a log of what was read) and by readers side
// by side (as the conversion reads it), from the same file.
struct TwoReads {
  std::expected<InddDocument, InddError> in_order = std::unexpected(InddError::not_indd());
  std::expected<InddDocument, InddError> side_by_side = std::unexpected(InddError::not_indd());
  uint64_t in_order_assembled = 0, side_by_side_assembled = 0;
};

TwoReads read_both_ways(const std::vector<uint8_t>& bytes) {
  TwoReads out;
  for (bool logged : {true, false}) {
    auto opened = InddDatabase::open(bytes);
    EXPECT_TRUE(opened);
    if (!opened) return out;
    if (logged) opened->database.read_log = std::make_shared<ReadLog>();
    ReaderContext context(opened->database);
    auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
    (logged ? out.in_order : out.side_by_side) = std::move(doc);
    (logged ? out.in_order_assembled : out.side_by_side_assembled) = opened->database.assembled_bytes();
  }
  return out;
}

}  // namespace

TEST(InddDocumentReader, ReadersSideBySideGiveTheReadInOrder) {
  // Warnings from the spreads, from the walk over the resources (many objects, read in stretches
  // by several readers), and from the document setup, read beside the others: they come in the
  // order of a reading in order. Colour 30 is read by the layer and by a text style of the walk,
  // and counts once towards the assembled data.
  DatabaseBuilder b;
  add_layer_and_colour(b);
  b.add_chunks(11, 5, {{440, {1, 2, 3}}});
  W style = b.w();
  style.u32(0).u32(0).zeros(4).u32(30).zeros(10).flagged(0, u"Body");
  b.add_chunks(60, 517, {{560, style.b}});
  std::vector<std::string> expected{"spread 11 left out: corrupt database: chunk data ends while reading bytes at 0"};
  for (uint32_t uid = 100; uid < 180; ++uid) {
    b.add_chunks(uid, 517, {{560, std::vector<uint8_t>(12, 0)}});
    expected.push_back("object " + std::to_string(uid) +
                       " (class 0x205) left out: corrupt database: style " + std::to_string(uid) + ": no name");
  }
  // Notes come in the order of a reading in order too: from the walk's stretches (colours of a
  // model not known, spread over several), then from the settings read beside.
  std::vector<std::string> expected_notes;
  for (uint32_t uid = 180; uid < 200; ++uid) {
    W head = b.w(), values = b.w(), model = b.w();
    head.flagged(0, u"Odd").u32(2);
    values.u32(5).u16(1).f64(1);
    model.u32(5);
    b.add_chunks(uid, 7941, {{7952, head.b}, {7937, values.b}, {7945, model.b}});
    expected_notes.push_back("colour " + std::to_string(uid) + ": colour model code 5 is not known; left out");
  }
  b.add_chunks(200, 8706, {{1331, std::vector<uint8_t>(10, 0)}});
  expected_notes.push_back("document preferences of 10 bytes are not known; left out");
  b.add_chunks(1, std::nullopt, {{769, root_list(b, {20})}, {1281, root_list(b, {11})}});
  TwoReads reads = read_both_ways(b.build());
  ASSERT_TRUE(reads.in_order) << reads.in_order.error().display();
  ASSERT_TRUE(reads.side_by_side) << reads.side_by_side.error().display();
  EXPECT_EQ(reads.in_order->warnings, expected);
  EXPECT_EQ(reads.side_by_side->warnings, expected);
  EXPECT_EQ(reads.in_order->notes, expected_notes);
  EXPECT_EQ(reads.side_by_side->notes, expected_notes);
  ASSERT_EQ(reads.side_by_side->text_styles.size(), 1u);
  EXPECT_EQ(reads.side_by_side->text_styles.at(60).name, "Body");
  EXPECT_EQ(reads.side_by_side->text_styles.at(60).preview_colour, std::optional(std::optional(UiColor{0.5, 0.25, 1})));
  EXPECT_EQ(reads.side_by_side->layers.at(0).color, (UiColor{0.5, 0.25, 1}));
  EXPECT_EQ(reads.side_by_side_assembled, reads.in_order_assembled);
}

TEST(InddDocumentReader, AssemblyCapFallsAsInOrder) {
  // Text-style objects of 76 segments each on one data page: together they pass the cap on
  // assembled data. The objects the cap refuses are the last ones of the walk, as in a reading in
  // order, however the readers side by side met the cap. (The page starts with a chunk header
  // longer than the data, which ends each object's chunk list at once.)
  FileBuilder f;
  const uint32_t page = f.data_page(W(false).u32(0).u32(0xFFFFFFFF).b);
  std::vector<Entry> segments{{1, 1, 0, page}}, classes, uids{{0, 1, 0, 0}};
  constexpr uint32_t kFirst = 100, kObjects = 260, kSegments = 76;
  for (uint32_t uid = kFirst; uid < kFirst + kObjects; ++uid) {
    for (uint32_t k = 1; k <= kSegments; ++k) segments.push_back({k, uid, 3952, page});
    classes.push_back({0, uid, 517, 0});
    uids.push_back({0, uid, 0, 0});
  }
  f.roots = {f.tree(segments), f.tree(classes), f.tree(uids)};
  f.counts = {static_cast<uint32_t>(segments.size()), static_cast<uint32_t>(classes.size()),
              static_cast<uint32_t>(uids.size())};
  TwoReads reads = read_both_ways(f.build());
  ASSERT_TRUE(reads.in_order) << reads.in_order.error().display();
  ASSERT_TRUE(reads.side_by_side) << reads.side_by_side.error().display();
  // The objects the cap refused, then the damaged chunk headers of those read: 20 by name, the
  // rest counted.
  std::vector<std::string> warnings, damaged;
  for (const std::string& warning : reads.side_by_side->warnings)
    (warning.find("(class 0x205)") != std::string::npos ? warnings : damaged).push_back(warning);
  ASSERT_FALSE(warnings.empty());
  const size_t refused = warnings.size();
  for (size_t i = 0; i < refused; ++i)
    EXPECT_TRUE(warnings[i].starts_with("object " + std::to_string(kFirst + kObjects - refused + i) + " (class 0x205)"))
        << warnings[i];
  ASSERT_GT(kObjects - refused, 20u);
  // The root's one segment is empty.
  std::vector<std::string> expected_damage = {"object 1 holds no chunks; its lists left out"};
  for (uint32_t uid = kFirst; uid < kFirst + 20; ++uid)
    expected_damage.push_back("object " + std::to_string(uid) + " has damaged chunk headers; its chunks left out");
  expected_damage.push_back(std::to_string(kObjects - refused - 20) +
                            " more objects have damaged chunk headers; their chunks left out");
  EXPECT_EQ(damaged, expected_damage);
  EXPECT_EQ(reads.side_by_side->warnings, reads.in_order->warnings);
  EXPECT_EQ(reads.side_by_side_assembled, reads.in_order_assembled);
}

// Damage to one object's segment entries or record costs that object: it is read as an object
// without chunks and named once, whichever readers (side by side or in order) met it; what depended
// on it goes as its readers say, and the rest of the document reads. A class-table entry that names
// a uid without data is such an object. With the root lost, its spreads are found by their class
// and their frames' stories read from the frames. The document fails only when no text is left.
TEST(InddDocumentReader, UnreadableObjectsCostThemselves) {
  auto unreadable = [](uint32_t uid, const std::string& class_text, const std::string& damage) {
    return "object " + std::to_string(uid) + " (" + class_text + ") cannot be read: " + damage + "; left out";
  };
  auto missing_first = [&](uint32_t uid, const std::string& class_text) {
    return unreadable(uid, class_text, "object " + std::to_string(uid) + " is missing segment 1");
  };
  const std::string kept = "story 100 has no readable first frame; its text kept after the placed text";
  struct Case {
    const char* name;
    std::vector<uint32_t> misnumbered;
    std::vector<std::string> warnings;  // with no text left, the first fails the document
    bool fails = false;
    bool placed = true;  // story 100 stays in its frame
  };
  const std::vector<Case> cases = {
      {"undamaged", {}, {}},
      {"a colour the layer and a style of the walk read", {30}, {missing_first(30, "class 0x1f11")}},
      {"a style", {80}, {missing_first(80, "class 0x205")}},
      // With no spread left, the stories are written as they come.
      {"the only spread", {10},
       {"spread 10 left out: corrupt database: object 10 has no chunk 0x503", missing_first(10, "class 0x501")}},
      {"the text frame object", {62},
       {"text frame 60 names no story; left empty", kept, missing_first(62, "class 0x227")}, false, false},
      {"the text strand of the only story", {300}, {missing_first(300, "class 0x234")}, true},
      {"the root", {1},
       {"story 100 of text frame 60 is not in the document's story list; read from the frame",
        missing_first(1, "no class")}},
  };
  for (bool be : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (be ? ", big-endian" : ""));
      DatabaseBuilder d(be);
      add_layer_and_colour(d);
      W style = d.w();
      style.u32(0).u32(0).zeros(4).u32(30).zeros(10).flagged(0, u"Body");
      d.add_chunks(80, 517, {{560, style.b}});
      StoryBuilder story(d, 100, 300);
      story.piece(514, {{2, text_record(d, u"ab")}}, 2);
      story.build();
      add_spread_with_frame(d, 100, {60});
      d.add_chunks(1, std::nullopt,
                   {{769, root_list(d, {20})}, {1281, root_list(d, {10})}, {546, root_list(d, {100})}});
      d.misnumbered.insert(c.misnumbered.begin(), c.misnumbered.end());
      TwoReads reads = read_both_ways(d.build());
      for (auto* doc : {&reads.in_order, &reads.side_by_side}) {
        if (c.fails) {
          EXPECT_FALSE(*doc);
          if (!*doc) {
            EXPECT_EQ(doc->error().display(), "corrupt database: " + c.warnings.front());
          }
          continue;
        }
        ASSERT_TRUE(*doc) << doc->error().display();
        EXPECT_EQ((*doc)->warnings, c.warnings);
        ASSERT_EQ((*doc)->story_records.size(), 1u);
        EXPECT_EQ(joined((*doc)->story_records[0].style_ranges), "ab");
        EXPECT_EQ((*doc)->kept_unshown_stories, c.placed ? std::vector<uint32_t>{} : std::vector<uint32_t>{100});
      }
      if (!c.fails) {
        EXPECT_EQ(reads.side_by_side_assembled, reads.in_order_assembled);
      }
    }

  // The preferences object's class-table entry names a uid without segments.
  DatabaseBuilder d;
  StoryBuilder story(d, 100, 300);
  story.piece(514, {{2, text_record(d, u"ab")}}, 2);
  story.build();
  d.classes_without_data[200] = 8706;
  d.add_chunks(1, std::nullopt, {{546, root_list(d, {100})}});
  Db db(d);
  auto doc = db.document();
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->warnings, std::vector<std::string>{unreadable(200, "class 0x2202", "object 200 has no data")});
  EXPECT_FALSE(doc->document_setup);
}
