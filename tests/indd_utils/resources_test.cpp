// The resource walk over hand-built objects, in both byte orders.
#include <gtest/gtest.h>

#include "indd/idml/format.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd_builder.h"
#include "reader_db.h"

using namespace indd;
using namespace indd_test;

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// A style head: next and based-on words, `gap` bytes, the preview colour word, the shortcut,
// the two flags, the flagged name, then `tail`.
std::vector<uint8_t> style_head(DatabaseBuilder& b, uint32_t next, uint32_t based_on, size_t gap, uint32_t preview,
                                uint16_t mode, uint16_t imported, const std::u16string& name,
                                const std::vector<uint8_t>& tail = {}) {
  // With no gap the preview word is at offset 8, the shortcut at 12 to 17, the flags at 18 and 20,
  // and the name flag at 22. A gap of 2 moves all of these by two bytes, so the same expectations
  // hold only if the fields are found from the name and not from the start.
  W w = b.w();
  w.u32(next).u32(based_on).zeros(gap).u32(preview).u32(0x01020304).u8(5).u8(6).u16(mode).u16(imported);
  w.flagged(1, name).bytes(tail);
  return w.b;
}

}  // namespace

TEST(InddResources, TextAndTableStyles) {
  // Each byte order gets its own builder, so the uids can repeat; SCOPED_TRACE puts the order in
  // any failure message.
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    W id = b.w();
    id.u8(0).str(u"0123abcd-0000-4444-8888-cccccccccccc");
    W bad_id = b.w();
    // Differs from the id above in its last character alone, a capital C, and style 11 is expected
    // to have no unique id.
    bad_id.u8(0).str(u"0123abcd-0000-4444-8888-cccccccccccC");
    b.add_chunks(10, 517, {{560, style_head(b, 11, 0, 0, 0, 1, 0, u"Body", id.b)}});
    b.add_chunks(11, 517, {{560, style_head(b, 0, 10, 2, 0, 0, 1, u"Emphasis", bad_id.b)}});
    // The name flag at offset 12: no room for a preview colour; the shortcut from offsets 2 to 7.
    W early = b.w();
    // Counted back from the name flag at 12, the two flag words are at 8 and 10 and the six
    // shortcut bytes start at 2. A preview word would have to start at -2, so that field is
    // expected to be absent. The shortcut therefore overlaps the next and based-on words.
    early.u32(0).u32(0).u16(0).u16(1);
    early.flagged(0, u"Early");
    b.add_chunks(12, 517, {{560, early.b}});
    W short_head = b.w();
    // Eighteen zero bytes hold no name, so this one object is dropped with a warning while the
    // styles around it are still read.
    short_head.zeros(18);
    b.add_chunks(13, 517, {{560, short_head.b}});
    // A cell style whose only string is empty is passed over; a table style keeps its parent.
    W empty = b.w();
    empty.u32(0).u32(0).zeros(4).flagged(0, u"").zeros(4);
    b.add_chunks(20, 131610, {{560, empty.b}});
    W table = b.w();
    table.u32(0).u32(22).zeros(4).flagged(1, u"[Basic Table]");
    W attrs = b.w();
    attrs.u16(0);
    b.add_chunks(21, 46655, {{560, table.b}, {46695, attrs.b}});

    Walk r = walk(b);
    ASSERT_EQ(r.resources.text_styles.size(), 3u);
    const InddTextStyle& body = r.resources.text_styles.at(10);
    EXPECT_EQ(body.name, "Body");
    EXPECT_TRUE(body.name_flag);
    EXPECT_EQ(body.next_style, 11u);
    // The stored word 0 stands for no parent, so the field is absent and not a uid of 0.
    EXPECT_FALSE(body.based_on);
    EXPECT_TRUE(body.attr_mode_flag);
    EXPECT_FALSE(body.imported);
    ASSERT_TRUE(body.preview_colour);  // the word 0: present without a colour
    EXPECT_FALSE(*body.preview_colour);
    EXPECT_EQ(body.shortcut, (std::tuple<uint32_t, uint8_t, uint8_t>{0x01020304, 5, 6}));
    // The same string is expected to give an id in little-endian order alone; in big-endian order
    // the field stays empty.
    EXPECT_EQ(body.unique_id, be ? std::nullopt : std::optional<std::string>("0123abcd-0000-4444-8888-cccccccccccc"));
    const InddTextStyle& emphasis = r.resources.text_styles.at(11);
    EXPECT_EQ(emphasis.based_on, 10u);
    EXPECT_TRUE(emphasis.imported);
    EXPECT_FALSE(emphasis.unique_id);
    const InddTextStyle& first = r.resources.text_styles.at(12);
    EXPECT_EQ(first.name, "Early");
    EXPECT_FALSE(first.preview_colour);
    EXPECT_TRUE(first.imported);
    EXPECT_FALSE(r.resources.cell_styles.contains(20));
    EXPECT_EQ(r.resources.table_styles.at(21).based_on, 22u);
    EXPECT_EQ(r.resources.table_styles.at(21).name, "[Basic Table]");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"object 13 (class 0x205) left out: corrupt database: style 13: no name"});
  }
}

TEST(InddResources, StyleGroupsAndObjectStyles) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    // Eight zero bytes come first, so the count is at offset 8 and the uids start at 12.
    auto listed = [&](std::vector<uint32_t> uids) {
      W w = b.w();
      w.zeros(8).u32(static_cast<uint32_t>(uids.size()));
      for (uint32_t u : uids) w.u32(u);
      return w.b;
    };
    W kind = b.w();
    kind.u32(51724);
    // Object 30 carries an empty list in chunk 10460 and a filled one in 112986; its expected
    // children, 31 and 32, come from the filled one. Uid 32 is never added to the database, so
    // children are kept as listed, without a lookup.
    b.add_chunks(30, 51852, {{10434, kind.b}, {10460, listed({})}, {112986, listed({31, 32})}});
    W name = b.w();
    name.flagged(0, u"Group");
    b.add_chunks(31, 51851, {{10450, name.b}, {10451, listed({33})}});

    W head = b.w();
    // Uid 41 is not in the database either; the parent is kept as the bare uid.
    head.u32(41).flagged(1, u"[Normal Text Frame]").u32(7);
    W keys = b.w();
    keys.u32(2).u32(112949).u32(112960);
    W frame = b.w();
    frame.zeros(120);
    W options = b.w();
    options.u32(0).flagged(0, u"alt");  // ends before the namespace prefix
    W transform = b.w();
    // The double 3 fills bytes 16 to 23. Only six bytes follow, too few for another double, so x
    // is present and y is not.
    transform.zeros(8).u16(1).u16(1).u16(1).u16(1).f64(3).zeros(6);  // 30 bytes
    b.add_chunks(40, 112897, {{112903, head.b}, {112942, keys.b}, {112932, frame.b}, {123398, options.b},
                              {123444, transform.b}});
    Walk r = walk(b);

    const InddStyleGroup& root = r.resources.style_groups.at(30);
    EXPECT_EQ(root.root_kind, 51724u);
    EXPECT_EQ(root.children, (std::vector<uint32_t>{31, 32}));
    EXPECT_EQ(r.resources.style_groups.at(31).name, "Group");
    EXPECT_FALSE(r.resources.style_groups.at(31).root_kind);

    const InddObjectStyle& style = r.resources.object_styles.at(40);
    EXPECT_EQ(style.name, "[Normal Text Frame]");
    EXPECT_TRUE(style.name_flag);
    EXPECT_EQ(style.based_on, 41u);
    EXPECT_EQ(style.shortcut, 7u);
    EXPECT_EQ(style.category_keys, (std::vector<uint32_t>{112949, 112960}));
    // Each sub-record fails by itself: the style keeps its name, keys and transform when the frame
    // settings and export options are dropped. An unknown length is reported as a note, a chunk
    // that ends too soon as a warning.
    EXPECT_FALSE(style.text_frame_settings);
    EXPECT_FALSE(style.export_options);
    EXPECT_EQ(style.transform_attrs.x, 3.0);
    EXPECT_FALSE(style.transform_attrs.y);
    EXPECT_EQ(style.anchored_object_settings.vertical_reference_point, 4u);  // the default record
    std::string options_error = "corrupt database: chunk data ends while reading bytes at 14";
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"object style 40: export options left out: " + options_error}));
    EXPECT_EQ(r.notes,
              std::vector<std::string>{"object style 40: text frame settings of 120 bytes are not known; left out"});
  }
}

TEST(InddResources, StyleSubRecords) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    W frame(be);
    frame.zeros(222);
    // The buffer is all zeros, so whether a field is present depends on the length alone: 106
    // bytes lack the footnote spacing, 162 have it but not the column rule width, and 222 have
    // both. These expectations test presence, not the value, as a stored zero still counts as
    // present.
    auto settings = read_indd_text_frame_settings(be, std::span(frame.b).first(106));
    EXPECT_FALSE(settings.vertical_balance_columns);
    EXPECT_FALSE(settings.use_no_line_breaks_for_auto_sizing);
    EXPECT_FALSE(settings.footnotes_space_between);
    settings = read_indd_text_frame_settings(be, std::span(frame.b).first(162));
    EXPECT_TRUE(settings.footnotes_space_between);
    EXPECT_FALSE(settings.column_rule_stroke_width);
    EXPECT_TRUE(read_indd_text_frame_settings(be, frame.b).column_rule_stroke_width);

    W anchored(be);
    anchored.f64(1).f64(2).f64(3).zeros(16).u16(1).u16(2).u16(3).u16(1).u16(0).u16(2);  // 52 bytes
    auto a = read_indd_anchored_object_setting(be, anchored.b);
    // The third double, at bytes 16 to 23, is the x offset. The anchor point is the first pair of
    // words after the sixteen zeros, at bytes 40 and 42.
    EXPECT_EQ(a.anchor_x_offset, 3.0);
    EXPECT_EQ(a.anchor_point, (std::pair<uint16_t, uint16_t>{1, 2}));
    // Compares against a value, so a field that is absent would fail here; 0 has to be there as a
    // zero.
    EXPECT_EQ(a.horizontal_alignment, 0u);
    EXPECT_FALSE(a.vertical_alignment);
  }
}

TEST(InddResources, ExportTagMapsAndGridRefs) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    W maps = b.w();
    // One map: three counted strings, a count of one attribute with its key and value, then the
    // three words that end up in `flags`.
    maps.u32(1).counted(u"EPUB").counted(u"p").counted(u"").u32(1).counted(u"k").counted(u"v").u16(1).u16(0).u16(1);
    W too_many = b.w();
    too_many.u32(5).zeros(60);
    b.add_chunks(50, 517, {{560, style_head(b, 0, 0, 0, 0, 1, 0, u"A")}, {10480, maps.b}});
    b.add_chunks(51, 517, {{560, style_head(b, 0, 0, 0, 0, 1, 0, u"B")}, {10480, too_many.b}});
    W grid = b.w();
    grid.u16(1).u32(42);
    W cut = b.w();
    // Three bytes instead of six: the uid is cut after its first byte. The expected code is then
    // 2, although the word stored in the chunk is 1.
    cut.u16(1).u8(42);
    b.add_chunks(52, 1, {{52530, grid.b}});
    b.add_chunks(53, 1, {{52530, cut.b}});
    Db db(b);
    InddResources resources;
    // Calls the style reader directly with uid and class instead of walking the database. Both
    // calls have to succeed, since unreadable export settings cost style 51 those settings and not
    // the style.
    ASSERT_TRUE(read_indd_styles(db.ctx(), resources, 50, 517));
    ASSERT_TRUE(read_indd_styles(db.ctx(), resources, 51, 517));
    const auto& settings = resources.text_styles.at(50).export_settings;
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->maps.size(), 1u);
    EXPECT_EQ(settings->maps[0].first, "EPUB");
    EXPECT_EQ(settings->maps[0].attributes, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
    EXPECT_EQ(settings->flags, (std::vector<uint16_t>{1, 0, 1}));
    EXPECT_FALSE(resources.text_styles.at(51).export_settings);
    // Checked before the grid settings are read, so the list covers the two style reads alone.
    EXPECT_EQ(db.ctx().warnings,
              std::vector<std::string>{"style 51: export settings: corrupt database: 5 export tag maps; left out"});
    auto ref = read_named_grid_setting(db.ctx(), 52);
    EXPECT_EQ(ref->code, 1u);
    EXPECT_EQ(ref->uid, 42u);
    EXPECT_EQ(read_named_grid_setting(db.ctx(), 53)->code, 2u);
  }
}

TEST(InddResources, Swatches) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    // The order of the three chunks matters: the mixed ink below replaces the model chunk through
    // index 2.
    auto colour = [&](const std::u16string& name, uint32_t flags, uint32_t space, std::vector<double> values,
                      uint32_t model) {
      W head = b.w(), v = b.w(), m = b.w();
      head.flagged(0, name).u32(flags);
      v.u32(space).u16(static_cast<uint16_t>(values.size()));
      for (double d : values) v.f64(d);
      m.u32(model);
      return Chunks{{7952, head.b}, {7937, v.b}, {7945, m.b}};
    };
    b.add(60, 28171, {});  // the None swatch, then a colour under the same uid is impossible; see 61
    // Flag word 5 is expected to read as removable and editable but not visible.
    b.add_chunks(61, 7941, colour(u"Red", 5, 6, {0, 100, 100, 0}, 0));
    // Model code 5 is not known, which costs a note but not the swatch: the colours found are 61
    // and 62.
    b.add_chunks(62, 7941, colour(u"Odd", 2, 5, {1, 0, 0}, 5));
    W base = b.w(), tint = b.w();
    base.u32(61);
    tint.f64(50).u32(9);
    b.add_chunks(63, 7941, {{279, base.b}, {7972, tint.b}});
    W zero = b.w();
    zero.u32(0);
    // A base of 0 yields no tint, and no warning or note either; the single expected tint is 63,
    // based on 61.
    b.add_chunks(64, 7941, {{279, zero.b}, {7972, tint.b}});
    // A mixed ink through its own model chunk, with a tint chunk: a mixed ink group.
    Chunks mixed = colour(u"Mix", 0, 5, {1}, 3);
    W inks = b.w();
    inks.u32(3).u32(2).u32(61).u32(62);
    // Overwrites the model chunk with code 3, a count of 2 and the two ink uids. Object 65 has the
    // class of a plain colour, yet it lands in `mixed_inks`, so the chunks decide where an object
    // of this class goes.
    mixed[2].second = inks.b;
    mixed.push_back({7972, tint.b});
    b.add_chunks(65, 7941, mixed);
    // Gradient: stops at 0 and 1, midpoint 0.1 of the span.
    W body = b.w(), gradient_head = b.w();
    // The stops span 0 to 1, so the midpoint 0.1 lies at 10 %, below the 13 % limit. It is dropped
    // with a warning, while the gradient and both stops are kept.
    body.u16(2).u32(61).u32(62).f64(0).f64(1).f64(0.1).f64(0.5).u32(2);
    gradient_head.flagged(1, u"Fade").u32(5);
    b.add_chunks(66, 21763, {{21763, body.b}, {21765, gradient_head.b}});
    // Inks: density 0.0009 is outside; the chunk ends after the angle.
    W ink = b.w();
    // The density 0.0009 is just under the lower limit of 0.001, so that field alone is left out.
    // The bytes between it and the 150 are all zero, yet the expected trap order is 1.
    ink.flagged(0, u"Process Cyan").zeros(14).f64(0.0009).zeros(4).u32(0).zeros(2).f64(150).f64(15);
    b.add_chunks(67, 7943, {{7949, ink.b}});
    W group = b.w(), members = b.w();
    group.u8(0).str(u"Brand");
    members.u32(1).u32(61);
    b.add_chunks(68, 7993, {{316, group.b}, {8032, members.b}});

    Walk r = walk(b);
    ASSERT_EQ(r.resources.colours.size(), 2u);
    const InddColour& red = r.resources.colours[0];
    EXPECT_EQ(red.name, "Red");
    EXPECT_EQ(red.space, 1);
    EXPECT_EQ(red.values, (std::vector<double>{0, 100, 100, 0}));
    EXPECT_TRUE(red.color_removable && red.color_editable && !red.visible);
    EXPECT_EQ(r.resources.swatch_refs.at(60), "Swatch/None");
    EXPECT_EQ(r.resources.swatch_refs.at(61), "Color/Red");
    ASSERT_EQ(r.resources.tints.size(), 1u);
    EXPECT_EQ(r.resources.tints[0].base, 61u);
    EXPECT_EQ(r.resources.tints[0].tint, 50);
    ASSERT_EQ(r.resources.mixed_inks.size(), 1u);
    EXPECT_EQ(r.resources.mixed_inks[0].inks, (std::vector<uint32_t>{61, 62}));
    EXPECT_TRUE(r.resources.mixed_inks[0].chunk_7972_present);
    // A prefix test, which leaves the rest of the reference name open.
    EXPECT_EQ(r.resources.swatch_refs.at(65).rfind("MixedInkGroup/", 0), 0u);
    ASSERT_EQ(r.resources.gradients.size(), 1u);
    EXPECT_EQ(r.resources.gradients[0].gradient_type, 2u);
    EXPECT_TRUE(r.resources.gradients[0].builtin_name);
    EXPECT_EQ(r.resources.gradients[0].stops[1].stop_color, 62u);
    ASSERT_EQ(r.resources.inks.size(), 1u);
    EXPECT_FALSE(r.resources.inks[0].neutral_density);
    EXPECT_EQ(r.resources.inks[0].trap_order, 1u);
    EXPECT_EQ(r.resources.inks[0].angle, 15);
    EXPECT_FALSE(r.resources.inks[0].convert_to_process);
    EXPECT_EQ(r.resources.color_groups.at(68).name, "Brand");
    EXPECT_EQ(r.resources.color_groups.at(68).swatch_ids, std::vector<uint32_t>{61});
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"gradient 66: midpoint before stop 1 is not within 13–87 %; left out",
                                                    "ink 67: neutral density is outside 0.001–10; left out"}));
    EXPECT_EQ(r.notes, (std::vector<std::string>{"colour 62: colour model code 5 is not known; left out"}));
  }
}

TEST(InddResources, SwatchReadErrors) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    W body = b.w(), head = b.w();
    // The count takes 2 bytes, the uids 8, the positions 16 and the first midpoint 8, so the
    // second midpoint would start at 34, the offset in the expected error. Unlike a midpoint out
    // of range, a chunk cut short loses the whole gradient.
    body.u16(2).u32(1).u32(2).f64(0).f64(1).f64(0.5);  // ends inside the midpoints
    head.flagged(0, u"G").u32(0);
    b.add_chunks(70, 21763, {{21763, body.b}, {21765, head.b}});
    // A single byte is too short for the group's name, so the read fails at offset 0. That this
    // object is reported too shows that the walk goes on after the failure in object 70.
    b.add_chunks(71, 7993, {{316, {0}}});
    Walk r = walk(b);
    EXPECT_TRUE(r.resources.gradients.empty());
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{
                  "object 70 (class 0x5503) left out: corrupt database: chunk data ends while reading bytes at 34",
                  "object 71 (class 0x1f39) left out: corrupt database: chunk data ends while reading bytes at 0"}));
  }
}

TEST(InddResources, FontFamilies) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    DatabaseBuilder b(be);
    // Layout 0: one font with a Latin-1 PostScript name and a version.
    auto family = [&](const std::u16string& name, bool with_version, uint32_t script) {
      W w = b.w();
      w.u8(1).u8(0).flagged(0, name).flagged(0, u"").zeros(6).u16(1);
      w.u8(0).str(u"Regular");
      if (with_version) w.u16(2).u8('A').u8(0xE9);
      else w.u8(0).str(u"MinionPro-Regular");
      w.u8(0).str(u"Minion Pro Regular").flagged(1, u"Regular").u8(0).str(u"").u32(1);
      if (with_version) w.counted(u"1.0");
      w.u32(script);
      return w.b;
    };
    W typekit = b.w();
    // Two entries for a family of one font: the font takes the first, tk1, whose flag is 0.
    typekit.u32(2).flagged(0, u"tk1").flagged(1, u"tk2");
    b.add_chunks(80, 15875, {{15877, family(u"Minion Pro", true, 0)}, {16107, typekit.b}});
    // 0xFFFFFFFF does not fit a signed 32-bit integer, whose largest value is 2147483647; the
    // field is expected to be -1, together with a warning.
    b.add_chunks(81, 15875, {{15877, family(u"Myriad Pro", false, 0xFFFFFFFF)}});  // layout 2
    W self = b.w(), refers = b.w();
    // Family 82 refers to itself, which can never yield a name, so it is left out. Family 83
    // refers to 80 and takes its name, but the three fonts it claims are dropped.
    self.u8(2).u8(0).u32(82).u16(0);
    refers.u8(2).u8(0).u32(80).u16(3);
    b.add_chunks(82, 15875, {{15877, self.b}});
    b.add_chunks(83, 15875, {{15877, refers.b}});
    W missing = b.w();
    // A family of this kind keeps its name and has no fonts, and it adds no warning: the four
    // expected ones belong to 81, 82, 83 and 85.
    missing.u8(3).u8(0).flagged(0, u"Gone").flagged(0, u"").zeros(6);
    b.add_chunks(84, 15875, {{15877, missing.b}});
    W broken = b.w();
    // Announces four fonts and then ends. The name was read before the failure and is kept; the
    // font list stays empty.
    broken.u8(1).u8(0).flagged(0, u"Broken").flagged(0, u"").zeros(6).u16(4);
    b.add_chunks(85, 15875, {{15877, broken.b}});

    Walk r = walk(b);
    const auto& families = r.resources.font_families;
    const FontFamilyRecord& minion = families.at(80);
    ASSERT_EQ(minion.fonts.size(), 1u);
    EXPECT_EQ(minion.fonts[0].postscript_name, "A\u00e9");
    EXPECT_EQ(minion.fonts[0].native_style_name, "$ID/Regular");
    EXPECT_EQ(minion.fonts[0].version, "1.0");
    EXPECT_EQ(minion.fonts[0].typekit_id, "tk1");
    EXPECT_FALSE(minion.fonts[0].typekit_id_builtin);
    EXPECT_EQ(families.at(81).fonts.at(0).postscript_name, "MinionPro-Regular");
    EXPECT_EQ(families.at(81).writing_script, -1);
    EXPECT_FALSE(families.contains(82));
    EXPECT_EQ(families.at(83).name, "Minion Pro");
    EXPECT_TRUE(families.at(83).fonts.empty());
    EXPECT_EQ(families.at(84).name, "Gone");
    EXPECT_TRUE(families.at(84).fonts.empty());
    EXPECT_EQ(families.at(85).name, "Broken");
    ASSERT_EQ(r.warnings.size(), 4u);
    EXPECT_EQ(r.warnings[0], "font family 81: writing script 0xffffffff is not an IDML integer; left out");
    EXPECT_EQ(r.warnings[1], "font family 82: refers to family 82, which cannot be read; left out");
    EXPECT_EQ(r.warnings[2], "font family 83: refers to family 80 and lists 3 fonts of its own; fonts left out");
    // Matches the start of the message only, so the exact read error may vary; the full text is
    // printed if the check fails.
    EXPECT_EQ(r.warnings[3].rfind("font family 85: fonts left out: corrupt database: ", 0), 0u) << r.warnings[3];
  }
}
