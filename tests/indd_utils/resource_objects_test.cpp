// Hyperlinks, link resources, text variables, cross-reference formats, composite fonts, CJK sets,
// languages and XML tags read by the resource walk from hand-built objects, in both byte orders.
#include <gtest/gtest.h>

#include "indd/model/cjk.h"
#include "indd/model/font.h"
#include "indd/model/hyperlink.h"
#include "indd/model/link.h"
#include "indd/model/strings.h"
#include "indd_builder.h"
#include "reader_db.h"

using namespace indd;
using namespace indd_test;

namespace {

// A destination name chunk: hidden byte, a passed-over byte, the flagged name, the unique key.
std::vector<uint8_t> destination_name(const DatabaseBuilder& b, uint8_t hidden, const std::u16string& name,
                                      std::optional<uint32_t> key) {
  // The writer comes from the builder, so multi-byte values follow the byte order under test.
  // Without `key` the chunk ends right after the name, a form the reader must accept: destination
  // 11 is built that way and is still expected among the results.
  W w = b.w();
  w.u8(hidden).u8(0).flagged(0, name);
  if (key) w.u32(*key);
  return w.b;
}

// A page view chunk: page, zoom, view setting and `bounds` bytes of view bounds.
std::vector<uint8_t> page_view(const DatabaseBuilder& b, uint32_t page, double zoom, size_t bounds) {
  W w = b.w();
  w.u32(page).f64(zoom).u32(3);
  // Whole doubles are written while eight more bytes fit, then zeros pad to the exact length. For
  // 32 bytes this gives 10, 20, 30, 40; for 31 it gives 10, 20, 30 and seven zero bytes, one byte
  // short of a full rectangle.
  for (size_t i = 0; i + 8 <= bounds; i += 8) w.f64(10.0 * (1 + i / 8));
  w.zeros(bounds % 8);
  return w.b;
}

// A link object (chunk 35995) naming resource `resource`, with the two codes, the stamp and
// the import times.
std::vector<uint8_t> link_record(const DatabaseBuilder& b, uint32_t resource, uint32_t modified, uint16_t shown,
                                 const std::u16string& stamp) {
  W w = b.w();
  // The resource uid sits at offset 8 and the stamp starts at offset 32. Changing any padding here
  // shifts every later field, and the 11-byte link in the LinkResources test relies on the uid
  // ending at byte 12.
  w.zeros(8).u32(resource).u32(modified).zeros(4).u16(shown).zeros(10).counted(stamp);
  // Two 64-bit times, each stored high word first whatever the byte order: 1, 2 reads back as (1
  // << 32) | 2 and 0, 7 as 7. They close the chunk, so dropping four bytes from its end cuts the
  // second time.
  w.u32(1).u32(2).u32(0).u32(7);
  return w.b;
}

// A resource record (chunk 35986): the URI, then stored state, contents, a dropped text, the
// size pair and the format name.
std::vector<uint8_t> resource_record(const DatabaseBuilder& b, const std::string& uri, uint32_t state,
                                     uint32_t contents) {
  W w = b.w();
  // The URI length counts bytes, not UTF-16 units, so percent escapes go in as they are spelled.
  // `contents` is the uid of the object holding the embedded bytes, and 0 stands for none.
  w.u8(0).u32(static_cast<uint32_t>(uri.size())).text(uri).zeros(8).u32(state).u32(contents);
  w.counted(u"x").zeros(8).u32(300).u32(200).flagged(0, u"JPEG");
  return w.b;
}

// Returns a pointer into the walk's own list, so it is valid as long as `w` is. Null means the
// walk produced no destination with that id, which is the expected outcome for an unknown kind.
const InddHyperlinkDestination* destination(const Walk& w, uint32_t id) {
  for (const auto& d : w.resources.destinations)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace

// Each object exercises one decision of the destination reader, and the uids tie the built objects
// to the expectations below. A bad optional field costs just that field, while an unreadable name
// chunk costs the whole destination.
TEST(InddResourceObjects, DestinationsAndLinks) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    // Page destinations: zoom at the limits and beyond them, view bounds with 32 and 31 bytes.
    b.add_chunks(10, 79109, {{79111, destination_name(b, 1, u"Top", 77)}, {79143, page_view(b, 500, 40.0, 32)}});
    // Zoom is a factor, so 40.0 is 4000 % and still kept, while 40.0001 is 4000.01 % and dropped
    // with a warning. The 31 bytes of bounds are dropped too, but without a warning of their own.
    b.add_chunks(11, 79109, {{79111, destination_name(b, 0, u"Far", {})}, {79143, page_view(b, 501, 40.0001, 31)}});
    b.add_chunks(12, 79109, {{79111, destination_name(b, 0, u"Near", {})}, {79143, page_view(b, 502, 0.05, 0)}});
    // Text and paragraph destinations by the kind chunk; an unknown kind gives none.
    b.add_chunks(13, 79108, {{79112, destination_name(b, 0, u"Text", {})}, {79142, std::vector<uint8_t>(5, 9)}});
    W para = b.w();
    // The kind is the u16 at offset 4: 1 gives a paragraph destination and 2 gives none, without a
    // warning. Destination 13 has a five-byte chunk, too short to hold that field, and is expected
    // to be a text destination.
    para.u32(0).u16(1);
    b.add_chunks(14, 79108, {{79112, destination_name(b, 0, u"Para", {})}, {79142, para.b}});
    W other = b.w();
    other.u32(0).u16(2);
    b.add_chunks(15, 79108, {{79112, destination_name(b, 0, u"Odd", {})}, {79142, other.b}});
    // URL destinations with and without their URL chunk.
    W url = b.w();
    url.flagged(0, u"https://example.org/");
    b.add_chunks(16, 79110, {{79113, destination_name(b, 0, u"Site", 5)}, {4107, url.b}});
    // With no URL chunk the destination's name serves as its URL, so the expected URL of 17 equals
    // its name.
    b.add_chunks(17, 79110, {{79113, destination_name(b, 0, u"https://name.example/", {})}});
    // External page destinations: the document path from the link's last URI segment.
    W index = b.w();
    index.u32(4);
    W link_ref = b.w();
    link_ref.u32(0).u32(0).u32(900);
    // The path is found in three steps: the third word of the 79263 chunk names link 900, that
    // link names resource 901, and the last segment of the resource's URI is percent-decoded to
    // "My Doc.indd". The zoom of 99.0 is beyond the limit, yet for this kind it is left out
    // without a warning.
    b.add_chunks(18, 79186, {{79232, destination_name(b, 0, u"Other", {})},
                             {79143, page_view(b, 600, 99.0, 0)}, {440, index.b}, {79263, link_ref.b}});
    b.add_chunks(900, 35906, {{35995, link_record(b, 901, 0, 1, u"")}});
    b.add_chunks(901, 35907, {{35986, resource_record(b, "file:/x/My%20Doc.indd", 0, 0)}});
    W link_ref2 = b.w();
    link_ref2.u32(0).u32(0).u32(902);
    b.add_chunks(19, 79186, {{79232, destination_name(b, 0, u"Dir", {})},
                             {79143, page_view(b, 600, 1.0, 0)}, {440, index.b}, {79263, link_ref2.b}});
    b.add_chunks(902, 35906, {{35995, link_record(b, 903, 0, 1, u"")}});
    // A URI ending in a slash has an empty last segment, so destination 19 gets no document path
    // but is still listed.
    b.add_chunks(903, 35907, {{35986, resource_record(b, "file:/x/", 0, 0)}});
    // A name chunk of one byte fails.
    b.add_chunks(20, 79110, {{79113, {1}}});

    Walk w = walk(b);
    const auto* top = destination(w, 10);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->kind, DestinationKind::Page);
    EXPECT_TRUE(top->hidden);
    EXPECT_EQ(top->name, "Top");
    EXPECT_EQ(top->unique_key, 77u);
    EXPECT_EQ(top->page_id, 500u);
    EXPECT_EQ(top->zoom, 40.0);
    EXPECT_EQ(top->view_setting, 3u);
    EXPECT_EQ(top->view_bounds, (Rect{10, 20, 30, 40}));
    // Destination 11 must survive with both view fields absent, which shows that a bad view does
    // not discard the name or the page.
    EXPECT_FALSE(destination(w, 11)->zoom);
    EXPECT_FALSE(destination(w, 11)->view_bounds);
    EXPECT_EQ(destination(w, 12)->zoom, 0.05);
    EXPECT_EQ(destination(w, 13)->kind, DestinationKind::Text);
    EXPECT_EQ(destination(w, 14)->kind, DestinationKind::Paragraph);
    EXPECT_FALSE(destination(w, 15));
    EXPECT_EQ(destination(w, 16)->url, "https://example.org/");
    EXPECT_EQ(destination(w, 16)->unique_key, 5u);
    EXPECT_EQ(destination(w, 17)->url, "https://name.example/");
    const auto* external = destination(w, 18);
    ASSERT_TRUE(external);
    EXPECT_EQ(external->kind, DestinationKind::ExternalPage);
    EXPECT_EQ(external->page_index, 4u);
    EXPECT_EQ(external->link_id, 900u);
    EXPECT_EQ(external->document_path, "My Doc.indd");
    EXPECT_FALSE(external->zoom);
    EXPECT_FALSE(destination(w, 19)->document_path);
    // The whole list is compared, so this also proves silence for 12, 15, 18 and 19. Object 20
    // fails at offset 1 because its single byte is used up by the hidden flag.
    EXPECT_EQ(w.warnings, (std::vector<std::string>{
                              "destination 11: view zoom is outside 5–4000 %; left out",
                              "object 20 (class 0x13506) left out: corrupt database: chunk data ends while reading "
                              "bytes at 1",
                          }));
  }
}

// Runs every object under two format versions as well as two byte orders, because the meaning of
// the hyperlink's destination words depends on the major version.
TEST(InddResourceObjects, HyperlinksSourcesAndBookmarks) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    for (uint32_t major : {5u, 8u}) {
      SCOPED_TRACE(major);
      DatabaseBuilder b(be, major);
      W link = b.w();
      // The word 77 at offset 8 is a destination key from major version 6 on and a destination id
      // before that. The kind code moves as well: the newer form takes 2000 at offset 12, the
      // older one 2004 at offset 16. Distinct values show which word was read.
      link.u32(5).zeros(2).u16(1).u32(77).u32(2000).u32(2004).zeros(4).flagged(0, u"Go");
      std::vector<uint8_t> appearance{0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
      // The 79263 chunk is empty on purpose: its presence alone sets `no_destination`. Hyperlink
      // 11 has no such chunk and expects the flag to be false.
      b.add_chunks(10, 79105, {{79106, link.b}, {79187, appearance}, {79263, {}}});
      W zero = b.w();
      zero.u32(5).zeros(2).u16(0).u32(0).u32(0).u32(0).zeros(4).flagged(0, u"None");
      // Clearing byte 2 is the sole change to the appearance bytes, and it must remove both the
      // highlight and the border flag.
      appearance[2] = 0;
      b.add_chunks(11, 79105, {{79106, zero.b}, {79187, appearance}});

      W source = b.w();
      source.u8(1).zeros(5).flagged(0, u"Src");
      W style = b.w();
      style.zeros(8).u32(0);
      W anchor = b.w();
      anchor.u32(2).flagged(0, u"Anchor").u32(9).counted(u"12").u32(3);
      W format = b.w();
      // The format id follows two texts of variable length, so the reader has to step over both to
      // reach 321.
      format.zeros(4).flagged(0, u"a").flagged(0, u"b").u32(321);
      // 79106 is the class of a text source here, but the tag of a chunk inside the hyperlinks
      // above. Class and chunk numbers overlap, so a number means something only together with its
      // position in the call.
      b.add_chunks(20, 79106, {{79108, source.b}, {79150, style.b}, {79287, anchor.b}, {79264, format.b}});
      W plain = b.w();
      plain.u8(0).zeros(5).flagged(0, u"Plain");
      W style2 = b.w();
      style2.zeros(8).u32(44);
      b.add_chunks(21, 79106, {{79108, plain.b}, {79150, style2.b}});
      // After the hidden byte the reader needs five more bytes before the name, but four remain.
      // The error names offset 1, where the failed read began, not the end of the chunk.
      b.add_chunks(22, 79106, {{79108, {0, 0, 0, 0, 0}}});

      W item_source = b.w();
      item_source.u8(0).zeros(5).flagged(0, u"Pic");
      W item = b.w();
      item.u32(600);
      b.add_chunks(30, 79107, {{79109, item_source.b}, {79141, item.b}});
      // Without the 79141 chunk there is no page item to point to, so source 31 is left out and no
      // warning is expected.
      b.add_chunks(31, 79107, {{79109, item_source.b}});

      W mark = b.w();
      // After the parent comes a child count, the child uids and then the destination, so the
      // destination's place depends on the count. Uids are kept as stored: 42 is listed as a child
      // although no such object is built.
      mark.flagged(0, u"Chapter").zeros(4).u32(0).u32(2).u32(41).u32(42).u32(10);
      W leaf = b.w();
      leaf.flagged(0, u"Leaf").zeros(4).u32(40).u32(0).u32(12);
      b.add_chunks(40, 79180, {{79175, mark.b}});
      b.add_chunks(41, 79180, {{79175, leaf.b}});

      Walk w = walk(b);
      ASSERT_EQ(w.resources.hyperlinks.size(), 2u);
      const InddHyperlink& h = w.resources.hyperlinks[0];
      EXPECT_EQ(h.name, "Go");
      EXPECT_EQ(h.source_id, 5u);
      EXPECT_TRUE(h.hidden);
      EXPECT_EQ(h.highlight, 1);
      EXPECT_TRUE(h.border_flag);
      EXPECT_TRUE(h.no_destination);
      const InddHyperlink& none = w.resources.hyperlinks[1];
      EXPECT_FALSE(none.highlight);
      EXPECT_FALSE(none.border_flag);
      EXPECT_FALSE(none.no_destination);
      EXPECT_FALSE(none.destination_id);
      // The two layouts are exclusive: one of key and id is set and the other is absent. A stored
      // 0 is kept as key 0 in the newer layout but means no id in the older one.
      if (major >= 6) {
        EXPECT_EQ(h.destination_key, 77u);
        EXPECT_FALSE(h.destination_id);
        EXPECT_EQ(h.destination_kind_code, 2000u);
        EXPECT_EQ(none.destination_key, 0u);
      } else {
        EXPECT_EQ(h.destination_id, 77u);
        EXPECT_FALSE(h.destination_key);
        EXPECT_EQ(h.destination_kind_code, 2004u);
        EXPECT_FALSE(none.destination_key);
      }

      const auto& sources = w.resources.hyperlink_text_sources;
      ASSERT_EQ(sources.size(), 2u);
      const InddHyperlinkTextSource& xref = sources.at(20);
      EXPECT_EQ(xref.name, "Src");
      EXPECT_TRUE(xref.hidden);
      EXPECT_FALSE(xref.character_style_id);
      EXPECT_EQ(xref.applied_format_id, 321u);
      ASSERT_TRUE(xref.anchor);
      EXPECT_EQ(xref.anchor->marker_type, 2u);
      EXPECT_EQ(xref.anchor->text_anchor_name, "Anchor");
      EXPECT_EQ(xref.anchor->index_marker_id, 9u);
      EXPECT_EQ(xref.anchor->toc_entry_page_number, "12");
      EXPECT_EQ(xref.anchor->toc_entry_level, 3u);
      EXPECT_EQ(sources.at(21).character_style_id, 44u);
      EXPECT_FALSE(sources.at(21).applied_format_id);
      EXPECT_FALSE(sources.at(21).anchor);

      ASSERT_EQ(w.resources.page_item_sources.size(), 1u);
      EXPECT_EQ(w.resources.page_item_sources[0].source_page_item_id, 600u);
      EXPECT_EQ(w.resources.page_item_sources[0].name, "Pic");

      const auto& marks = w.resources.bookmarks;
      EXPECT_EQ(marks.at(40).children, (std::vector<uint32_t>{41, 42}));
      EXPECT_EQ(marks.at(40).destination_id, 10u);
      EXPECT_TRUE(marks.at(41).children.empty());
      EXPECT_EQ(marks.at(41).parent_id, 40u);
      EXPECT_EQ(marks.at(41).destination_id, 12u);
      EXPECT_EQ(w.warnings, (std::vector<std::string>{"object 22 (class 0x13502) left out: corrupt database: chunk "
                                                      "data ends while reading bytes at 1"}));
    }
  }
  // Calls the decoder directly on edge shapes. All 18 bytes are needed, so 17 give no code; byte
  // 11 set to 1 also gives none, as does a missing chunk. Code 0 is a real result and differs from
  // no code.
  std::vector<uint8_t> shape{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hyperlink_record_code(shape), 0);
  EXPECT_FALSE(hyperlink_record_code(std::span(shape).first(17)));
  shape[11] = 1;
  EXPECT_FALSE(hyperlink_record_code(shape));
  EXPECT_FALSE(hyperlink_record_code(std::nullopt));
}

// Calls the link reader directly instead of walking the database. The result has two layers: the
// outer one reports failure, the inner one says whether there is a link at all, hence the double
// dereference below.
TEST(InddResourceObjects, LinkResources) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    // The stored codes are remapped: a modified word of 0 reads as 1, 1 as 0 and 7 as 2, while a
    // shown word of 0, 1 or 7 reads as 0, 1 or 2. The links in this test cover each of these
    // cases.
    b.add_chunks(10, 35906, {{35995, link_record(b, 11, 0, 1, u"stamp")}, {438, W(be).u32(99).b}});
    b.add_chunks(11, 35907, {{35986, resource_record(b, "file:/a/b%C3%A9.jpg", 3, 12)}});
    b.add(12, 297, {1, 2, 3});
    // Codes 1 and 7, an empty stamp, a URI length past the chunk.
    b.add_chunks(20, 35906, {{35995, link_record(b, 21, 1, 7, u"")}});
    W cut = b.w();
    // The length claims 1000 bytes but seven follow. The URI is taken up to the end of the chunk
    // instead of failing, and the fields that would come after it, such as the format name, stay
    // absent.
    cut.u8(0).u32(1000).text("file:/x");
    b.add_chunks(21, 35907, {{35986, cut.b}});
    b.add_chunks(30, 35906, {{35995, link_record(b, 31, 7, 0, u"")}});
    W empty = b.w();
    empty.u8(0).u32(0);
    b.add_chunks(31, 35907, {{35986, empty.b}});
    // Eleven bytes stop one short of the end of the resource uid at offsets 8 to 11. This counts
    // as no link, not as an error, and so does asking for uid 0.
    b.add_chunks(40, 35906, {{35995, std::vector<uint8_t>(11, 0)}});
    // The stored state 3 without contents: contained, and the import data cut short.
    std::vector<uint8_t> cut_times = link_record(b, 51, 0, 0, u"");
    // Removes the low word of the import time, the last four bytes of the record. Both times then
    // count as absent, but the codes read earlier stay usable.
    cut_times.resize(cut_times.size() - 4);
    b.add_chunks(50, 35906, {{35995, cut_times}});
    b.add_chunks(51, 35907, {{35986, resource_record(b, "file:/c.png", 3, 0)}});
    Db db(b);

    auto full = read_indd_link_resource(db.ctx(), 10);
    ASSERT_TRUE(full && *full) << (full ? "" : full.error().display());
    const InddLinkResource& l = **full;
    EXPECT_EQ(l.id, 10u);
    EXPECT_EQ(l.class_id, 35906u);
    EXPECT_EQ(l.uri, "file:/a/b%C3%A9.jpg");
    EXPECT_TRUE(l.embedded);
    EXPECT_TRUE(l.contained);
    EXPECT_EQ(l.embedded_data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(l.resource_format, "JPEG");
    EXPECT_TRUE(l.has_resource_size);
    EXPECT_EQ(l.resource_size, (std::pair<uint32_t, uint32_t>{300, 200}));
    EXPECT_EQ(l.resource_modified, 1);
    EXPECT_EQ(l.show_in_ui, 1);
    EXPECT_EQ(l.import_stamp, "stamp");
    EXPECT_TRUE(l.has_import_times);
    EXPECT_EQ(l.import_modification_time, (uint64_t{1} << 32) | 2);
    EXPECT_EQ(l.import_time, 7u);
    EXPECT_TRUE(l.has_pdf_identifier);
    EXPECT_EQ(l.pdf_identifier, 99u);

    auto second = read_indd_link_resource(db.ctx(), 20);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->uri, "file:/x");
    EXPECT_EQ((*second)->resource_modified, 0);
    EXPECT_EQ((*second)->show_in_ui, 2);
    EXPECT_FALSE((*second)->import_stamp);
    EXPECT_TRUE((*second)->has_import_times);
    EXPECT_FALSE((*second)->resource_format);
    EXPECT_FALSE((*second)->embedded);

    auto third = read_indd_link_resource(db.ctx(), 30);
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->uri, "");
    EXPECT_EQ((*third)->resource_modified, 2);
    EXPECT_EQ((*third)->show_in_ui, 0);

    auto short_link = read_indd_link_resource(db.ctx(), 40);
    ASSERT_TRUE(short_link);
    EXPECT_FALSE(*short_link);
    auto zero = read_indd_link_resource(db.ctx(), 0);
    ASSERT_TRUE(zero);
    EXPECT_FALSE(*zero);

    auto contained = read_indd_link_resource(db.ctx(), 50);
    ASSERT_TRUE(contained && *contained);
    // State 3 alone makes the resource contained; being embedded also takes a contents object,
    // which 51 lacks and 11 has.
    EXPECT_TRUE((*contained)->contained);
    EXPECT_FALSE((*contained)->embedded);
    EXPECT_FALSE((*contained)->has_import_times);
    EXPECT_EQ((*contained)->resource_modified, 1);
  }
}

TEST(InddResourceObjects, TextVariablesAndCrossReferenceFormats) {
  struct Case {
    uint32_t type;
    std::u16string format;
    std::vector<uint8_t> data;  // little-endian type data; the u32 at 0 and 4 are swapped for big-endian
    bool settings;
    std::optional<uint32_t> applied;
    bool defaults;
  };
  // Builds type data as two little-endian words followed by raw bytes, so `words(51891, 0, twelve
  // zeros)` is 20 bytes long.
  auto words = [](uint32_t a, uint32_t b, std::vector<uint8_t> rest) {
    std::vector<uint8_t> out;
    for (uint32_t v : {a, b})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  // The defaults flag depends on type, format and first word together. For type 51884 a first word
  // of 0 or 51891 counts as default and 51892 does not; for 51875 the format "abc" clears the flag
  // although the data is all zero. The row with style 77 yields an applied style in place of
  // settings.
  const std::vector<Case> cases = {
      {51884, u"", {}, false, {}, false},
      {51884, u"", words(0, 0, std::vector<uint8_t>(12, 0)), true, {}, true},
      {51884, u"", words(51891, 0, std::vector<uint8_t>(12, 0)), true, {}, true},
      {51884, u"", words(51892, 0, std::vector<uint8_t>(12, 0)), true, {}, false},
      {51882, u"", words(0, 77, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), false, 77, false},
      {51882, u"", words(0, 0, std::vector<uint8_t>(12, 0)), true, {}, true},
      {51904, u"", words(35940, 0, std::vector<uint8_t>(12, 0)), true, {}, true},
      {51875, u"", words(0, 0, std::vector<uint8_t>(12, 0)), true, {}, true},
      {51875, u"abc", words(0, 0, std::vector<uint8_t>(12, 0)), true, {}, false},
  };
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    uint32_t uid = 10;
    for (const Case& c : cases) {
      W w = b.w();
      w.counted(u"Var").counted(c.format).u32(c.type);
      std::vector<uint8_t> data = c.data;
      // Just the first two words are swapped, and the size check skips the row with empty data.
      // The single 1 at byte 12 of the style row stays put, so it is nonzero in either byte order.
      if (be && data.size() >= 8) {
        std::reverse(data.begin(), data.begin() + 4);
        std::reverse(data.begin() + 4, data.begin() + 8);
      }
      b.add_chunks(uid++, 51892, {{10429, w.bytes(data).b}});
    }
    // A settings block of 24 bytes; a name count past the chunk.
    W settings = b.w();
    settings.counted(u"Chap").counted(u"").u32(51881).u32(3).u32(0).u32(1).counted(u"Ch. ").counted(u"");
    b.add_chunks(100, 51892, {{10429, settings.b}});
    b.add_chunks(101, 51892, {{10429, W(be).u32(50).b}});

    W format = b.w();
    format.u8(0).str(u"Page").u32(44).zeros(2).u32(2);
    // Each block is a kind code, ten bytes and a flagged text. The second block differs in its
    // last byte before the text, 1 instead of 0, and in the text flag, 2 instead of 1; it expects
    // `builtin` and `defaults_flag` both false.
    format.u32(7).zeros(10).flagged(1, u"pageNumber");
    format.u32(8).zeros(9).u8(1).flagged(2, u" on ");
    b.add_chunks(200, 79198, {{79251, format.b}});
    W empty = b.w();
    // The count is zero, yet one byte follows. Trailing bytes after the last block are accepted
    // without a warning.
    empty.u8(0).str(u"Empty").u32(0).zeros(2).u32(0).u8(9);
    b.add_chunks(201, 79198, {{79251, empty.b}});
    W cut = b.w();
    // Announces three blocks and holds two. The whole format is dropped, not shortened to the
    // blocks that could be read.
    cut.u8(0).str(u"Cut").u32(0).zeros(2).u32(3).u32(7).zeros(10).flagged(0, u"a").u32(7).zeros(10).flagged(0, u"b");
    b.add_chunks(202, 79198, {{79251, cut.b}});
    b.add_chunks(203, 79198, {{79251, {}}});

    Walk w = walk(b);
    const auto& vars = w.resources.text_variables;
    // Objects 10 to 18 come from the table and 100 from the settings block, while 101 is rejected.
    // Since results follow uid order, `vars[i]` matches `cases[i]` and the last entry is the
    // chapter variable.
    ASSERT_EQ(vars.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(vars[i].type_code, cases[i].type);
      EXPECT_EQ(vars[i].settings.has_value(), cases[i].settings);
      EXPECT_EQ(vars[i].applied_style, cases[i].applied);
      EXPECT_EQ(vars[i].defaults_flag, cases[i].defaults);
    }
    const InddTextVariable& chapter = vars.back();
    EXPECT_EQ(chapter.name, "Chap");
    ASSERT_TRUE(chapter.settings);
    EXPECT_EQ(chapter.settings->code, 3u);
    EXPECT_EQ(chapter.settings->search_strategy, 1u);
    EXPECT_EQ(chapter.settings->text_before, "Ch. ");
    EXPECT_FALSE(chapter.defaults_flag);

    const auto& formats = w.resources.cross_reference_formats;
    ASSERT_EQ(formats.size(), 2u);
    const InddCrossReferenceFormat& page = formats.at(200);
    EXPECT_EQ(page.name, "Page");
    EXPECT_EQ(page.character_style, 44u);
    ASSERT_EQ(page.building_blocks.size(), 2u);
    EXPECT_EQ(page.building_blocks[0].custom_text, "pageNumber");
    EXPECT_TRUE(page.building_blocks[0].builtin);
    EXPECT_TRUE(page.building_blocks[0].defaults_flag);
    EXPECT_EQ(page.building_blocks[1].kind_code, 8u);
    EXPECT_FALSE(page.building_blocks[1].builtin);
    EXPECT_FALSE(page.building_blocks[1].defaults_flag);
    EXPECT_TRUE(formats.at(201).building_blocks.empty());
    ASSERT_EQ(w.warnings.size(), 3u);
    EXPECT_TRUE(w.warnings[0].starts_with("object 101 (class 0xcab4) left out: corrupt database:")) << w.warnings[0];
    EXPECT_TRUE(w.warnings[1].starts_with("object 202 (class 0x1355e) left out: corrupt database: chunk data ends"))
        << w.warnings[1];
    EXPECT_EQ(w.warnings[2], "object 203 (class 0x1355e) left out: corrupt database: chunk data ends while reading "
                             "bytes at 0");
  }
}

TEST(InddResourceObjects, CompositeFonts) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    // Builds the record with or without a leading zero word; fonts 10 and 11 must give the same
    // entry list from both forms. `extra` adds trailing bytes.
    auto font = [&](bool zero_word, uint16_t count, std::vector<uint32_t> uids, size_t extra) {
      W w = b.w();
      if (zero_word) w.u32(0);
      w.flagged(1, u"Mixed").flagged(0, u"").flagged(0, u"").flagged(0, u"").zeros(6).u16(count);
      for (uint32_t u : uids) w.u32(u);
      return w.zeros(extra).b;
    };
    b.add_chunks(10, 51970, {{51970, font(false, 2, {20, 21}, 0)}});
    b.add_chunks(11, 51970, {{51970, font(true, 2, {20, 21}, 0)}});
    // The record cut after the name: the list found by the search.
    b.add_chunks(12, 51970, {{51970, b.w().flagged(1, u"Mixed").u16(2).u32(20).u32(21).b}});
    // Nothing to find: the font keeps its name and no entries.
    b.add_chunks(13, 51970, {{51970, font(false, 0, {}, 1)}});
    W entry = b.w();
    entry.flagged(1, u"Kanji").u32(500).flagged(0, u"W3").f64(100).f64(-2).f64(90).f64(110).u16(1).u16(2);
    // Each range takes three code points, of which the first two become the stored pair. The
    // second range reads 0xD83D 0xDE00 as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, then the lone
    // 0xDC00, then 0xD800 with 0x41 as its third.
    entry.u16(0x4E00).u16(0x9FFF).u16(0x4E00);
    entry.u16(0xD83D).u16(0xDE00).u16(0xDC00).u16(0xD800).u16(0x41);
    // These four words are the scale flags. They also check how far the cut pair moved the cursor:
    // had it consumed one unit instead of two, 0x41 would be read as the first flag.
    entry.u16(1).u16(1).u16(0).u16(1).zeros(3);
    b.add_chunks(20, 51971, {{51971, entry.b}});
    W cut = b.w();
    // Five ranges are announced but a single unit follows, so entry 21 is dropped with a warning.
    // The fonts still list uid 21, because their entry lists are not pruned against the entries
    // that could be read.
    cut.flagged(0, u"Cut").u32(500).flagged(0, u"W3").f64(100).f64(0).f64(100).f64(100).u16(0).u16(5).u16(0x41);
    b.add_chunks(21, 51971, {{51971, cut.b}});

    Walk w = walk(b);
    const auto& fonts = w.resources.composite_fonts;
    ASSERT_EQ(fonts.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(fonts[i].first.name, "Mixed");
      EXPECT_TRUE(fonts[i].first.builtin);
      EXPECT_EQ(fonts[i].first.entry_ids, (std::vector<uint32_t>{20, 21})) << i;
      EXPECT_EQ(fonts[i].second, 10 + i);
    }
    EXPECT_TRUE(fonts[3].first.entry_ids.empty());
    ASSERT_EQ(w.resources.composite_font_entries.size(), 1u);
    const CompositeFontEntryRecord& e = w.resources.composite_font_entries.at(20);
    EXPECT_EQ(e.name, "Kanji");
    EXPECT_TRUE(e.name_builtin);
    EXPECT_EQ(e.font_family_id, 500u);
    EXPECT_EQ(e.font_style, "W3");
    EXPECT_EQ(e.baseline_shift, -2);
    EXPECT_EQ(e.horizontal_scale, 90);
    EXPECT_EQ(e.vertical_scale, 110);
    EXPECT_EQ(e.locked, 1);
    // A pair decodes to one code point, a lone low surrogate stays, a cut pair is U+FFFD.
    EXPECT_EQ(e.custom_ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x4E00, 0x9FFF}, {0x1F600, 0xDC00}}));
    EXPECT_EQ(e.scale_flags, (std::array<uint16_t, 4>{1, 1, 0, 1}));
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_TRUE(w.warnings[0].starts_with("object 21 (class 0xcb03) left out: corrupt database: chunk data ends"));
  }
  W cut_pair;
  cut_pair.u16(0xD800).u16(0x41);
  ObjectCursor c(cut_pair.b, false, 2);
  EXPECT_EQ(read_code_point(c), 0xFFFDu);
  // A lone surrogate has no valid UTF-8 form, so it becomes U+FFFD when turned into a string,
  // although the code point list itself may carry one.
  const uint32_t points[] = {0x201C, 0xD800, 0x1F600};
  EXPECT_EQ(code_points_to_string(points), "\u201C\uFFFD\U0001F600");
}

TEST(InddResourceObjects, CjkSetsLanguagesAndXmlTags) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    auto name = [&](uint8_t flag, const std::u16string& text) { return b.w().flagged(flag, text).b; };
    auto mojikumi = [&](uint32_t count, uint16_t flag, size_t extra) {
      W w = b.w();
      // The settings must have an exact size: 12 bytes of header, 34 per entry and 10 at the end.
      // Two entries make 12 + 68 + 10 = 90, so one extra byte gives the 91 in the expected error.
      w.zeros(8).u32(count);
      for (uint32_t i = 0; i < count; ++i) w.u16(1).u16(2).f64(0).f64(0.5).f64(1).u16(3).u16(flag).u16(1);
      return w.zeros(8).u16(4).zeros(extra).b;
    };
    b.add_chunks(10, 16899, {{4107, name(1, u"Moji")}, {16906, mojikumi(2, 0, 0)}});
    b.add_chunks(11, 16899, {{4107, name(0, u"Bad")}, {16906, mojikumi(2, 0, 1)}});
    b.add_chunks(12, 16899, {{4107, name(0, u"Flag")}, {16906, mojikumi(1, 2, 0)}});
    b.add_chunks(13, 16899, {{4107, name(0, u"Bare")}});
    // Class 16902 may lack settings and still gives a set of kind 1, whereas set 13 of class 16899
    // without them is rejected.
    b.add_chunks(14, 16902, {{4107, name(0, u"Table")}});
    W kinsoku = b.w();
    // Five counts come first, then all characters in one run that the counts divide: 2, 1, 0, 0, 1
    // gives two, one, none, none and one. The last is a lone surrogate and is expected as U+FFFD.
    kinsoku.u16(2).u16(1).u16(0).u16(0).u16(1).u16(0x3001).u16(0x3002).u16(0x300C).u16(0xD800);
    b.add_chunks(15, 16900, {{4107, name(0, u"Hard")}, {16916, kinsoku.b}});
    b.add_chunks(16, 16900, {{4107, name(0, u"Soft")}});
    // An object of class 16905 without chunks adds neither a set nor a warning.
    b.add_chunks(17, 16905, {});

    auto language = [&](const std::u16string& n) {
      W w = b.w();
      w.flagged(0, n).flagged(0, u"English").flagged(0, u"USA").u16(269);
      w.u8(1).zeros(4).str(u"Proximity").u8(2).zeros(4).str(u"Hunspell");
      return w.b;
    };
    W quotes = b.w();
    quotes.flagged(0, u"").u16(0x2018).u16(0x2019).u16(0x201C).u16(0x201D);
    W bad_quotes = b.w();
    // One lone surrogate among the four quote characters drops both pairs, but language 21 is kept
    // and nothing is reported.
    bad_quotes.flagged(0, u"").u16(0xD800).u16(0x2019).u16(0x201C).u16(0x201D);
    b.add_chunks(20, 11527, {{11535, language(u"English: USA")}, {11558, quotes.b}});
    b.add_chunks(21, 11527, {{11535, language(u"Other")}, {11558, bad_quotes.b}});
    // A name chunk of one byte makes the language vanish without a warning, unlike the cut vendor
    // data of 24, which is reported.
    b.add_chunks(22, 11527, {{11535, {0}}});
    W old_form = b.w();
    // This form ends right after the language id, which is valid and leaves `vendors` absent.
    old_form.flagged(0, u"Neutral").flagged(1, u"").flagged(1, u"").u16(0);
    b.add_chunks(23, 11527, {{11535, old_form.b}});
    W cut_vendor = b.w();
    // One byte and four zeros begin a vendor entry whose text is missing. Once vendor data has
    // begun it must be complete, so the read fails five bytes past the older form's length, the
    // offset computed in the last expected warning.
    cut_vendor.bytes(old_form.b).u8(1).zeros(4);
    b.add_chunks(24, 11527, {{11535, cut_vendor.b}});

    W tag = b.w();
    tag.counted(u"Title");
    W colour = b.w();
    colour.u32(5).u16(3).f64(1).f64(0.5).f64(0);
    // Chunk 279 holds the uid of the tag's colour object, here 31. Tag 32 has no such chunk and so
    // no colour; its name is stored in the flagged form instead of the counted one, and both must
    // be read.
    b.add_chunks(30, 48921, {{48943, tag.b}, {279, W(be).u32(31).b}});
    b.add_chunks(31, 7953, {{7937, colour.b}});
    b.add_chunks(32, 48921, {{48943, name(0, u"Flagged")}});

    Walk w = walk(b);
    const auto& sets = w.resources.cjk_sets;
    // The four sets come from objects 10, 14, 15 and 16 in uid order, so the rejected objects
    // between them leave no gaps in the indexes used below.
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].name, "Moji");
    EXPECT_TRUE(sets[0].built_in);
    EXPECT_EQ(sets[0].kind, 1);
    ASSERT_TRUE(sets[0].mojikumi);
    EXPECT_EQ(sets[0].mojikumi->based_on, 4);
    ASSERT_EQ(sets[0].mojikumi->overrides.size(), 2u);
    const InddMojikumiAki& aki = sets[0].mojikumi->overrides[1];
    EXPECT_EQ(aki.target_class, 1);
    EXPECT_EQ(aki.side_class, 2);
    EXPECT_EQ(aki.desired, 0.5);
    EXPECT_EQ(aki.maximum, 1);
    EXPECT_EQ(aki.compression_priority, 3);
    EXPECT_FALSE(aki.aki_does_not_float);
    EXPECT_TRUE(aki.side_is_after_target);
    EXPECT_EQ(sets[1].name, "Table");
    EXPECT_EQ(sets[1].kind, 1);
    EXPECT_FALSE(sets[1].mojikumi);
    EXPECT_EQ(sets[2].name, "Hard");
    EXPECT_EQ(sets[2].kind, 0);
    EXPECT_EQ(sets[2].kinsoku_chars,
              (std::array<std::string, 5>{"\u3001\u3002", "\u300C", "", "", "\uFFFD"}));
    EXPECT_FALSE(sets[3].kinsoku_chars);

    ASSERT_EQ(w.resources.languages.size(), 3u);
    EXPECT_EQ(w.resources.languages[2].name, "Neutral");
    EXPECT_FALSE(w.resources.languages[2].vendors);
    const InddLanguage& en = w.resources.languages[0];
    EXPECT_EQ(en.name, "English: USA");
    EXPECT_EQ(en.primary_name, "English");
    EXPECT_EQ(en.sublanguage_name, "USA");
    EXPECT_EQ(en.id, 269);
    EXPECT_EQ(en.order_key, 20u);
    ASSERT_TRUE(en.vendors);
    EXPECT_EQ(en.vendors->first.kind, 1);
    EXPECT_EQ(en.vendors->first.vendor, "Proximity");
    EXPECT_EQ(en.vendors->second.vendor, "Hunspell");
    EXPECT_EQ(en.quotes, (std::pair<std::string, std::string>{"\u2018\u2019", "\u201C\u201D"}));
    EXPECT_EQ(w.resources.languages[1].name, "Other");
    EXPECT_FALSE(w.resources.languages[1].quotes);
    EXPECT_EQ(w.resources.language_names.at(20), "English: USA");

    ASSERT_EQ(w.resources.xml_tags.size(), 2u);
    EXPECT_EQ(w.resources.xml_tags[0].name, "Title");
    ASSERT_TRUE(w.resources.xml_tags[0].color);
    EXPECT_EQ(w.resources.xml_tags[1].name, "Flagged");
    EXPECT_FALSE(w.resources.xml_tags[1].color);
    EXPECT_EQ(w.resources.xml_tag_names.at(32), "Flagged");

    EXPECT_EQ(w.warnings,
              (std::vector<std::string>{
                  "object 11 (class 0x4203) left out: corrupt database: mojikumi settings of 91 bytes for 2 entries",
                  "object 12 (class 0x4203) left out: corrupt database: mojikumi flag 2 is not 0 or 1",
                  "object 13 (class 0x4203) left out: corrupt database: mojikumi table without settings",
                  "object 24 (class 0x2d07) left out: corrupt database: chunk data ends while reading bytes at " +
                      std::to_string(old_form.b.size() + 5),
              }));
  }
}
