// The ObjectStyle element of an object style: template defaults for the version overlaid with the
// style's own values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/object_styles.h"
#include "indd/model/document.h"

using namespace indd;

namespace {

// The element of the style in a document of that version.
IdmlElement object_style(InddDocument& doc, const InddObjectStyle& style, bool root = false,
                         const std::string& dom = {}) {
  // Without an explicit version the context gets the document's own, such as "16.0". Passing one
  // lets a test ask for 21.4 output while the document stays at 21.0.
  IdmlWriteContext ctx(doc, dom.empty() ? std::to_string(doc.major_version) + "." + std::to_string(doc.minor_version)
                                        : dom);
  return write_idml_object_style(ctx, style, root);
}

InddDocument document(uint32_t major, uint32_t minor = 0) {
  InddDocument doc;
  doc.major_version = major;
  doc.minor_version = minor;
  return doc;
}

std::string value(const IdmlElement& e, std::string_view name) {
  const std::string* v = e.attribute(name);
  return v ? *v : "<none>";
}

const IdmlElement& child(const IdmlElement& e, std::string_view name) {
  static const IdmlElement kNone{"<none>", {}, {}, std::nullopt};
  const IdmlElement* c = e.child(name);
  return c ? *c : kNone;
}

}  // namespace

// A category switch has three outcomes: true when its whole key group is listed, false when none
// of it is, and no attribute when just a part is.
TEST(IdmlObjectStyle, CategorySwitchesAndEffects) {
  struct Case {
    const char* what;
    uint32_t major, minor;
    std::vector<uint32_t> keys;
    const char* attribute;
    const char* expected;
  };
  // The stroke and corner switch shows the rule with its two keys: 112949 alone leaves it out,
  // 112949 with 112950 gives true, and an empty list gives false. The version rows show that a
  // listed key has no effect before the switch exists.
  const Case cases[] = {
      {"one of two keys", 16, 0, {112949}, "EnableStrokeAndCornerOptions", "<none>"},
      {"both keys", 16, 0, {112949, 112950}, "EnableStrokeAndCornerOptions", "true"},
      {"neither key", 16, 0, {}, "EnableStrokeAndCornerOptions", "false"},
      {"column rules before 15.1", 15, 0, {44491}, "EnableTextFrameColumnRuleOptions", "<none>"},
      {"column rules from 15.1", 15, 1, {44491}, "EnableTextFrameColumnRuleOptions", "true"},
      {"export tagging group", 16, 0, {113018, 113020, 113021, 113022}, "EnableObjectExportEpubOptions", "true"},
      {"footnotes before 12", 11, 0, {44490}, "EnableTextFrameFootnoteOptions", "<none>"},
  };
  for (const Case& c : cases) {
    InddDocument doc = document(c.major, c.minor);
    InddObjectStyle style;
    style.category_keys = c.keys;
    EXPECT_EQ(value(object_style(doc, style), c.attribute), c.expected) << c.what;
  }

  InddDocument doc = document(16);
  InddObjectStyle style;
  // These keys turn transparency on for object effects, while the fill effects get no
  // EnableTransparency at all.
  style.category_keys = std::vector<uint32_t>{112951, 112968, 112976};
  IdmlElement e = object_style(doc, style);
  EXPECT_EQ(value(child(e, "ObjectStyleObjectEffectsCategorySettings"), "EnableTransparency"), "true");
  EXPECT_EQ(value(child(e, "ObjectStyleFillEffectsCategorySettings"), "EnableTransparency"), "<none>");
  // An empty list is not the same as no list: empty turns the switches off and writes false, while
  // the reset further down writes no switches.
  style.category_keys = std::vector<uint32_t>{};
  e = object_style(doc, style);
  EXPECT_EQ(value(child(e, "ObjectStyleObjectEffectsCategorySettings"), "EnableTransparency"), "false");
  EXPECT_EQ(value(child(e, "ObjectStyleContentEffectsCategorySettings"), "EnableTransparency"), "false");

  // Without category keys no switch and no transparency switch; the root style never gets them.
  style.category_keys.reset();
  // A shortcut of 0 is still a value and is written as "0 0".
  style.shortcut = 0;
  e = object_style(doc, style);
  EXPECT_EQ(value(e, "EnableFill"), "<none>");
  EXPECT_EQ(value(child(e, "ObjectStyleObjectEffectsCategorySettings"), "EnableTransparency"), "<none>");
  EXPECT_EQ(value(e, "KeyboardShortcut"), "0 0");
  EXPECT_EQ(value(e, "ApplyNextParagraphStyle"), "false");
  style.category_keys = std::vector<uint32_t>{112947};
  // The style still has its shortcut of 0 and now a category key as well, so the missing
  // attributes come from the root argument and not from missing data.
  IdmlElement root = object_style(doc, style, true);
  EXPECT_EQ(value(root, "EnableFill"), "<none>");
  EXPECT_EQ(value(root, "KeyboardShortcut"), "<none>");
  EXPECT_EQ(value(root, "ApplyNextParagraphStyle"), "<none>");
}

// Covers the applied paragraph style in its three states, unset, unknown and known, and the export
// switches that depend on the version.
TEST(IdmlObjectStyle, MainAttributesByVersion) {
  InddDocument doc = document(13);
  InddTextStyle paragraph;
  paragraph.name = "Body";
  paragraph.uid = 0x40;
  paragraph.attr_mode_flag = true;
  // The map key is the number that applied_paragraph_style refers to. 0x41 is left out of the map
  // on purpose for the unknown case below.
  doc.text_styles[0x40] = paragraph;
  InddObjectStyle style;
  IdmlElement e = object_style(doc, style);
  // An unset reference is written as "n". A reference to a style the document does not have, 0x41
  // below, is left out instead.
  EXPECT_EQ(value(e, "AppliedParagraphStyle"), "n");
  EXPECT_EQ(value(e, "AppliedNamedGrid"), "n");
  EXPECT_EQ(value(e, "EmitCss"), "true");
  EXPECT_EQ(value(e, "IncludeClass"), "true");
  EXPECT_EQ(value(e, "Self"), "<none>");
  style.applied_paragraph_style = 0x41;
  EXPECT_EQ(value(object_style(doc, style), "AppliedParagraphStyle"), "<none>");
  style.applied_paragraph_style = 0x40;
  // A known reference is written with the name and not the number: 0x40 leads to "Body" and gives
  // ParagraphStyle/Body.
  EXPECT_EQ(value(object_style(doc, style), "AppliedParagraphStyle"), "ParagraphStyle/Body");

  InddDocument old = document(10);
  e = object_style(old, InddObjectStyle{});
  EXPECT_EQ(value(e, "EmitCss"), "<none>");
  EXPECT_EQ(value(e, "IncludeClass"), "<none>");
}

// Checks which child elements are written for which version, the defaults they carry and how a
// text wrap setting changes them.
TEST(IdmlObjectStyle, ChildrenOfTheStyle) {
  // Transform attributes need the version 13 option; flexible layout comes with 21.
  InddObjectStyle style;
  style.transform_attrs.x = 5;
  InddDocument v12 = document(12);
  EXPECT_FALSE(object_style(v12, style).child("TransformAttributeOption"));
  InddDocument v13 = document(13);
  EXPECT_EQ(value(child(object_style(v13, style), "TransformAttributeOption"), "TransformAttrX"), "5");
  InddDocument v21 = document(21);
  IdmlElement e = object_style(v21, style);
  // The style sets no flexible layout of its own, so the 12 and 20 checked here are defaults.
  const IdmlElement& flex = child(e, "FlexLayoutAttributeOption");
  EXPECT_EQ(value(flex, "FlexPaddingLeft"), "12");
  EXPECT_EQ(value(flex, "FlexGapColumn"), "20");
  // The export option comes first; story direction is written without story settings.
  ASSERT_FALSE(e.children.empty());
  EXPECT_EQ(e.children.front().name, "ObjectExportOption");
  EXPECT_EQ(value(child(e, "StoryPreference"), "StoryDirection"), "UnknownDirection");
  // Without a contour record the wrap has the same-as-clipping contour.
  const IdmlElement& contour = child(child(e, "TextWrapPreference"), "ContourOption");
  EXPECT_EQ(value(contour, "ContourType"), "SameAsClipping");
  EXPECT_EQ(value(contour, "IncludeInsideEdges"), "false");
  EXPECT_EQ(value(contour, "ContourTolerance"), "<none>");
  // The same 21.0 document, with just the context's version raised to 21.4, now gets the extended
  // contour attributes such as the tolerance of 5.
  IdmlElement current = object_style(v21, style, false, "21.4");
  EXPECT_EQ(value(child(child(current, "TextWrapPreference"), "ContourOption"), "ContourTolerance"), "5");

  // A wrap mode without a text writes no mode, offsets or contour.
  style.text_wrap = InddTextWrap{};
  style.text_wrap->mode = 2;
  InddDocument v16 = document(16);
  e = object_style(v16, style);
  const IdmlElement& wrap = child(e, "TextWrapPreference");
  EXPECT_EQ(value(wrap, "TextWrapMode"), "<none>");
  EXPECT_EQ(value(wrap, "ApplyToMasterPageOnly"), "true");
  // Passes both when there is no ContourOption and when there is one without a ContourType.
  EXPECT_FALSE(wrap.child("ContourOption") && wrap.child("ContourOption")->attribute("ContourType"));
  // Offsets by meaning: the model keeps left, top, right, bottom.
  style.text_wrap->mode = 3;
  style.text_wrap->offsets = {1, 2, 3, 4};
  e = object_style(v16, style);
  // e has just been assigned again, so the wrap is looked up anew instead of reusing the reference
  // taken before.
  const IdmlElement& offset = child(child(child(e, "TextWrapPreference"), "Properties"), "TextWrapOffset");
  EXPECT_EQ(value(offset, "Top"), "2");
  EXPECT_EQ(value(offset, "Left"), "1");
  EXPECT_EQ(value(offset, "Bottom"), "4");
  EXPECT_EQ(value(offset, "Right"), "3");
}

// Sets values in the style's text frame settings and checks that they replace the defaults in the
// frame, grid and footnote elements.
TEST(IdmlObjectStyle, TextFrameSettings) {
  InddDocument doc = document(14);
  doc.preferences.baseline_grid_color = BaselineGridColor{uint8_t{1}};
  InddObjectStyle style;
  style.text_frame_settings = InddTextFrameSettings{};
  // A reference into the style itself, so the later change to s.inset_spacing shows up in the next
  // object_style call.
  auto& s = *style.text_frame_settings;
  s.text_column_count = 3;
  s.inset_spacing = {6, 6, 6, 6};
  s.footnotes_span_across_columns = 1;
  s.footnotes_minimum_spacing = 10;
  s.footnotes_space_between = 4;
  s.baseline_frame_grid_relative_option = 2;
  s.baseline_frame_grid_increment = 14;
  IdmlElement e = object_style(doc, style);
  const IdmlElement& frame = child(e, "TextFramePreference");
  EXPECT_EQ(value(frame, "TextColumnCount"), "3");
  EXPECT_EQ(value(frame, "FootnotesSpanAcrossColumns"), "true");
  // No override value was set, so this stays false although the other footnote values are given.
  EXPECT_EQ(value(frame, "FootnotesEnableOverrides"), "false");
  const IdmlElement& insets = child(child(frame, "Properties"), "InsetSpacing");
  // Four equal insets are still written as four list items and not merged into one value.
  ASSERT_EQ(insets.children.size(), 4u);
  EXPECT_EQ(insets.children[3].text.value_or(""), "6");
  const IdmlElement& grid = child(e, "BaselineFrameGridOption");
  // Option code 2 is TopOfFrame, while the colour index 1 set in the document preferences gives
  // Charcoal below.
  EXPECT_EQ(value(grid, "BaselineFrameGridRelativeOption"), "TopOfFrame");
  EXPECT_EQ(value(grid, "BaselineFrameGridIncrement"), "14");
  EXPECT_EQ(child(child(grid, "Properties"), "BaselineFrameGridColor").text.value_or(""), "Charcoal");
  // The minimum spacing of 10 set on the frame settings also reaches the separate footnote options
  // element.
  EXPECT_EQ(value(child(e, "TextFrameFootnoteOptionsObject"), "MinimumSpacingOption"), "10");

  // One inset that differs is enough for the style to write no InsetSpacing, and the frame's
  // Properties element disappears with it.
  s.inset_spacing = {6, 6, 6, 7};
  EXPECT_FALSE(child(object_style(doc, style), "TextFramePreference").child("Properties"));
  // Before 13.1 the frame footnote attributes are not written.
  InddDocument v13 = document(13, 0);
  EXPECT_EQ(value(child(object_style(v13, style), "TextFramePreference"), "FootnotesSpanAcrossColumns"), "<none>");
}
