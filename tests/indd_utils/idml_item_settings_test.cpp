// The item settings shared by page items, object styles and preferences: anchored-object
// positioning, text wrap, text frame preferences, frame fitting and object export options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/item_settings.h"
#include "indd/model/document.h"
#include "support/xml.h"

using namespace indd;

namespace {

// The element the writer produces inside an "Item" element, parsed back.
struct Written {
  // Owns the parsed document. The pugixml nodes taken from item() are handles into it, so the
  // Written value must stay in scope as long as such a node is used.
  support::XmlDocumentPtr xml;
  pugi::xml_node item() const { return xml->document_element(); }
};
// Runs one writer callback against a fresh IdmlXmlWriter and parses the bytes it leaves, so the
// tests compare parsed nodes instead of raw text. The Item start tag is opened before the callback
// runs, which gives the callback a parent to write into, and output that does not parse is
// recorded as a test failure here.
Written written(const std::function<void(IdmlXmlWriter&)>& write) {
  IdmlXmlWriter w;
  w.start_element("Item");
  write(w);
  std::vector<uint8_t> bytes = w.finish();
  auto parsed = support::parse_xml(std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(parsed);
  return {parsed ? std::move(*parsed) : nullptr};
}

// Joins name=value pairs with single spaces in document order, so a comparison checks the order of
// attributes as well as their values. Values are not quoted: in "Anchor=1 2 LeftDirection=3 4" the
// value of Anchor is "1 2".
std::string attrs_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    out += std::string(out.empty() ? "" : " ") + a.name() + "=" + a.value();
  return out;
}
// Uses the same format as attrs_text for nodes, so expected strings look alike whether the
// attributes come from a pair list, an IdmlElement or parsed XML.
std::string pairs_text(const AttrPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += (out.empty() ? "" : " ") + name + "=" + value;
  return out;
}
std::string attrs_text(const IdmlElement& e) { return pairs_text(e.attributes); }

}  // namespace

// Checks that fields left unset produce no attribute, that codes become their names, and that the
// attributes come out in a fixed order.
TEST(IdmlItemSettings, AnchoredObjectAttributes) {
  InddAnchoredSettings s;
  s.anchor_x_offset = 12;
  s.lock_position = uint16_t{1};
  EXPECT_EQ(pairs_text(write_anchored_object_setting(s)), "AnchorXoffset=12 LockPosition=true");
  // The same settings go through the narrower writer, which keeps the offset but leaves out
  // LockPosition although it is set.
  EXPECT_EQ(pairs_text(write_anchor_position_attrs(s)), "AnchorXoffset=12");

  InddAnchoredSettings all;
  all.anchored_position = uint16_t{1};
  all.spine_relative = uint16_t{0};
  all.pin_position = uint16_t{1};
  // The two codes together name one point: {0, 2} comes out as BottomRightAnchor.
  all.anchor_point = std::pair<uint16_t, uint16_t>{0, 2};
  all.horizontal_alignment = uint16_t{3};
  all.horizontal_reference_point = uint16_t{4};
  all.vertical_alignment = uint16_t{2};
  // 11 is still a known code and gives EmboxBottom; the unknown case below uses 12, one past it.
  all.vertical_reference_point = uint16_t{11};
  all.anchor_y_offset = -3.5;
  all.anchor_space_above = 4;
  // The comparison covers the full string, so an extra, missing or reordered attribute fails it. A
  // code of 0 counts as a value: spine_relative 0 is written as false, not dropped.
  EXPECT_EQ(pairs_text(write_anchored_object_setting(all)),
            "AnchoredPosition=Anchored SpineRelative=false PinPosition=true AnchorPoint=BottomRightAnchor "
            "HorizontalAlignment=TextAlign HorizontalReferencePoint=AnchorLocation VerticalAlignment=BottomAlign "
            "VerticalReferencePoint=EmboxBottom AnchorYoffset=-3.5 AnchorSpaceAbove=4");

  // Codes outside their lists count as absent.
  InddAnchoredSettings unknown;
  unknown.anchored_position = uint16_t{3};
  unknown.anchor_point = std::pair<uint16_t, uint16_t>{3, 0};
  unknown.vertical_reference_point = uint16_t{12};
  // A flag code other than 0 or 1 is dropped too. 2 is not read as true, otherwise LockPosition
  // would keep the result from being empty.
  unknown.lock_position = uint16_t{2};
  EXPECT_TRUE(write_anchored_object_setting(unknown).empty());
}

// Covers the neutral element, a full contour wrap, and then a table of combinations of mode, path
// and contour input.
TEST(IdmlItemSettings, TextWrapPreference) {
  // No wrap and no contour: the neutral element.
  Written none = written([](IdmlXmlWriter& w) { write_text_wrap_preference(w, nullptr, std::nullopt); });
  pugi::xml_node pref = none.item().child("TextWrapPreference");
  EXPECT_EQ(attrs_text(pref), "Inverse=false ApplyToMasterPageOnly=false TextWrapSide=BothSides TextWrapMode=None");
  EXPECT_EQ(attrs_text(pref.child("Properties").child("TextWrapOffset")), "Top=0 Left=0 Bottom=0 Right=0");
  EXPECT_FALSE(pref.child("ContourOption"));

  // Offsets go by meaning: the model keeps left, top, right, bottom.
  InddTextWrap wrap;
  // Mode 6 is written as Contour. Side 6 has no name, so the expected text below has no
  // TextWrapSide, whereas the neutral element writes BothSides.
  wrap.mode = 6;
  wrap.side = 6;
  // Code 0 means true here: the expected attribute is ApplyToMasterPageOnly=true.
  wrap.master_page_code = 0;
  // Four different numbers make a swapped side visible: the first, 1, must arrive as Left and the
  // second, 2, as Top.
  wrap.offsets = {1, 2, 3, 4};
  // One subpath with one point. Its three coordinate pairs are the anchor, the left direction and
  // the right direction, and the final true comes out as PathOpen=true.
  wrap.contour_path = {ItemSubpath{{ItemPathPoint{{1, 2}, {3, 4}, {5, 6}}}, true}};
  // In order: path name, contour type, inside edges, and the extended flag. Type 1 gives
  // DetectEdges, and the extended flag adds the tolerance, threshold and index attributes checked
  // below.
  ContourInput contour{"$ID/", 1, 1, true};
  Written contoured = written([&](IdmlXmlWriter& w) { write_text_wrap_preference(w, &wrap, contour); });
  pref = contoured.item().child("TextWrapPreference");
  EXPECT_EQ(attrs_text(pref), "Inverse=false ApplyToMasterPageOnly=true TextWrapMode=Contour");
  EXPECT_EQ(attrs_text(pref.child("Properties").child("TextWrapOffset")), "Top=2 Left=1 Bottom=4 Right=3");
  pugi::xml_node geometry = pref.child("Properties").child("PathGeometry").child("GeometryPathType");
  EXPECT_EQ(attrs_text(geometry), "PathOpen=true");
  EXPECT_EQ(attrs_text(geometry.child("PathPointArray").child("PathPointType")),
            "Anchor=1 2 LeftDirection=3 4 RightDirection=5 6");
  EXPECT_EQ(attrs_text(pref.child("ContourOption")),
            "ContourType=DetectEdges IncludeInsideEdges=true ContourPathName=$ID/ ContourTolerance=5 "
            "ContourThreshold=25 ContourAlphaIndex=0 ContourPathIndex=-1");

  // One row of wrap mode, path and contour input with the parts of the output that must be there.
  struct Case {
    const char* what;
    uint32_t mode;
    bool with_path;
    ContourInput contour;
    // The first says whether TextWrapPreference is written, the second whether it holds a
    // PathGeometry.
    bool element, geometry;
    const char* contour_attrs;  // null: no ContourOption
  };
  // Unknown codes drop their own attribute and leave the rest: type 0 with inside edges 255 leaves
  // just ContourPathName=a, and inside edges 2 with type 2 leaves ContourType and the name. The
  // last row also has the extended flag off, so no tolerance or threshold follows.
  const Case cases[] = {
      {"mode 2 writes nothing", 2, true, {"$ID/", 1, 1, true}, false, false, nullptr},
      {"None with a path: no geometry", 0, true, {"a", 0, 255, true}, true, false, "ContourPathName=a"},
      {"Contour without a path", 6, false, {"$ID/", 9, 0, true}, true, false, nullptr},
      {"not known inside edges, before 21.4", 3, true, {"alpha", 2, 2, false}, true, true,
       "ContourType=AlphaChannel ContourPathName=alpha"},
  };
  for (const Case& c : cases) {
    InddTextWrap w2;
    w2.mode = c.mode;
    // Reuses the one-point path from above, so rows differ in whether a path is there and not in
    // its shape.
    if (c.with_path) w2.contour_path = wrap.contour_path;
    Written out = written([&](IdmlXmlWriter& w) { write_text_wrap_preference(w, &w2, c.contour); });
    // For mode 2 this is an empty node. pugixml returns empty nodes for lookups on an empty node,
    // so the chained child() calls below need no check of their own.
    pugi::xml_node p = out.item().child("TextWrapPreference");
    EXPECT_EQ(static_cast<bool>(p), c.element) << c.what;
    EXPECT_EQ(static_cast<bool>(p.child("Properties").child("PathGeometry")), c.geometry) << c.what;
    pugi::xml_node option = p.child("ContourOption");
    EXPECT_EQ(static_cast<bool>(option), c.contour_attrs != nullptr) << c.what;
    // A null expected string cannot be compared with a std::string, so rows without a
    // ContourOption stop at the presence check above.
    if (c.contour_attrs) {
      EXPECT_EQ(attrs_text(option), c.contour_attrs) << c.what;
    }
  }
}

// Follows where the contour input comes from: the document preference is the fallback, the
// graphic's own values win over it, and the version given to the context decides the extended
// flag.
TEST(IdmlItemSettings, ContourInputOfAGraphic) {
  InddDocument doc;
  doc.major_version = 21;
  InddPlacedGraphic graphic;
  graphic.clip_alpha_channel = "Mask";
  {
    IdmlWriteContext ctx(doc, "21.4");
    // An alpha channel name alone is not enough. Without a contour type from the graphic or the
    // preferences there is no input.
    EXPECT_FALSE(text_wrap_contour_input(ctx, graphic));
  }
  // The document default supplies type 2 for a graphic that has no type of its own, and the call
  // that just returned nothing now returns a value.
  doc.preferences.contour = InddContourOption{2, 1};
  IdmlWriteContext ctx(doc, "21.4");
  auto input = text_wrap_contour_input(ctx, graphic);
  ASSERT_TRUE(input);
  // With type 2 the path name is the graphic's alpha channel. Once the type becomes 1 below, the
  // same graphic gives "$ID/" instead.
  EXPECT_EQ(input->path_name, "Mask");
  EXPECT_EQ(input->contour_type, 2u);
  EXPECT_TRUE(input->extended);
  // The graphic's own type 1 now replaces the 2 from the preferences.
  graphic.contour_type = 1;
  graphic.contour_inside_edges = 0;
  // The document still has major version 21. The context's version string, 21.3 instead of 21.4,
  // is what turns the extended flag off.
  IdmlWriteContext older(doc, "21.3");
  input = text_wrap_contour_input(older, graphic);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->path_name, "$ID/");
  EXPECT_EQ(input->include_inside_edges, 0);
  EXPECT_FALSE(input->extended);
}

namespace {

// Shared starting point of the text frame tests. The four insets differ so that their order can be
// checked, and the gutter of 12 matches the value the style test compares against.
InddTextFrameOptions frame_options() {
  InddTextFrameOptions s;
  s.column_count = 2;
  s.column_gutter = 12;
  s.insets = {1, 2, 3, 4};
  return s;
}

}  // namespace

// Without a style there is nothing to compare with, so default values are written out as well.
TEST(IdmlItemSettings, TextFramePreferenceWithoutStyle) {
  InddDocument doc;
  doc.major_version = 16;
  doc.minor_version = 0;
  // Colour index 2 is written by name, as the LightBlue checked below.
  doc.preferences.baseline_grid_color = BaselineGridColor{uint8_t{2}};
  IdmlWriteContext ctx(doc, "16.0");
  InddTextFrameOptions s = frame_options();
  s.vertical_justification = 4;  // no text: left out
  // Sizing code 1 gives HeightOnly, but reference point 9 has no name. The pair is not dropped as
  // a whole: just AutoSizingReferencePoint is missing.
  s.auto_sizing = std::pair<uint16_t, uint16_t>{1, 9};
  Written out = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, nullptr, true); });
  pugi::xml_node pref = out.item().child("TextFramePreference");
  ASSERT_TRUE(pref);
  std::string attrs = attrs_text(pref);
  EXPECT_EQ(attrs.find("VerticalJustification"), std::string::npos);
  EXPECT_EQ(attrs.find("AutoSizingReferencePoint"), std::string::npos);
  // Searches for a run of neighbouring attributes instead of the full text, so attributes before
  // or after the run do not matter, but their order inside it does.
  EXPECT_NE(attrs.find("TextColumnCount=2 TextColumnGutter=12 TextColumnFixedWidth=0 FirstBaselineOffset=LeadingOffset "
                       "VerticalBalanceColumns=false AutoSizingType=HeightOnly UseFixedColumnWidth=false "
                       "IgnoreWrap=false MinimumFirstBaselineOffset=0"),
            std::string::npos)
      << attrs;
  std::vector<std::string> insets;
  pugi::xml_node spacing = pref.child("Properties").child("InsetSpacing");
  EXPECT_EQ(std::string(spacing.attribute("type").value()), "list");
  for (pugi::xml_node i : spacing.children("ListItem")) insets.push_back(i.text().get());
  EXPECT_EQ(insets, (std::vector<std::string>{"1", "2", "3", "4"}));
  // Taking the next sibling instead of searching by name also checks that the grid directly
  // follows the frame preference.
  pugi::xml_node grid = pref.next_sibling("BaselineFrameGridOption");
  EXPECT_EQ(attrs_text(grid),
            "UseCustomBaselineFrameGrid=false StartingOffsetForBaselineFrameGrid=0 "
            "BaselineFrameGridRelativeOption=TopOfInset BaselineFrameGridIncrement=12");
  EXPECT_EQ(std::string(grid.child("Properties").child("BaselineFrameGridColor").text().get()), "LightBlue");
  EXPECT_EQ(attrs_text(out.item().child("TextFrameFootnoteOptionsObject")),
            "EnableOverrides=false SpanFootnotesAcross=false MinimumSpacingOption=12 SpaceBetweenFootnotes=6");

  // A frame that is not a rectangle has one inset.
  Written oval = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, nullptr, false); });
  // The single value is the first of the four stored insets, 1 out of {1, 2, 3, 4}, with type
  // "unit" instead of "list".
  pugi::xml_node single = oval.item().child("TextFramePreference").child("Properties").child("InsetSpacing");
  EXPECT_EQ(std::string(single.attribute("type").value()), "unit");
  EXPECT_EQ(std::string(single.text().get()), "1");

  // Before version 12 there is no footnote options object.
  doc.major_version = 11;
  // The context was built while the major version was 16. The missing element shows that the
  // writer goes by the document's version at the time of the call.
  Written old = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, nullptr, true); });
  EXPECT_FALSE(old.item().child("TextFrameFootnoteOptionsObject"));
}

// With a style given, a frame writes mainly what differs from it. keep_text_frame_attr decides
// this for one attribute, where true means that it is written.
TEST(IdmlItemSettings, TextFramePreferenceAgainstItsStyle) {
  InddDocument doc;
  doc.major_version = 10;
  IdmlWriteContext ctx(doc, "10.0");
  StyleTextFrameSettings style;
  // The style's values count just for categories listed here. An attribute outside them is kept,
  // as AutoSizingType shows below.
  style.enabled_category_keys = std::vector<uint32_t>{112958, 44488, 44490};
  style.tfp_attrs = {{"TextColumnGutter", "12"}, {"VerticalBalanceColumns", "false"}, {"FirstBaselineOffset", "LeadingOffset"},
                     {"VerticalJustification", "TopAlign"}, {"IgnoreWrap", "true"}, {"TextColumnCount", "2"}};
  // The same four values as in frame_options(), reversed, to tell comparison by position from
  // comparison regardless of order.
  style.insets = std::array<double, 4>{4, 3, 2, 1};
  InddTextFrameOptions s = frame_options();
  // Differs from the style's 12 by a tiny amount, which must count as equal.
  s.column_gutter = 12.0000001;

  // Numbers are compared by value with some tolerance and not as text: "12.0000001" equals the
  // style's "12", while 13 is a real difference.
  EXPECT_FALSE(keep_text_frame_attr(10, style, "TextColumnGutter", "12.0000001"));
  EXPECT_TRUE(keep_text_frame_attr(10, style, "TextColumnGutter", "13"));
  // The column count depends on the version: at 10 it is kept although it equals the style's 2, at
  // 9 an equal count is left out.
  EXPECT_TRUE(keep_text_frame_attr(10, style, "TextColumnCount", "2"));
  EXPECT_FALSE(keep_text_frame_attr(9, style, "TextColumnCount", "2"));
  EXPECT_TRUE(keep_text_frame_attr(10, style, "AutoSizingType", "Off"));  // category not listed
  // A name that belongs to no known category is kept, because the style cannot be said to supply
  // it.
  EXPECT_TRUE(keep_text_frame_attr(10, style, "Unknown", "x"));

  // Of the style's values, the gutter, VerticalBalanceColumns and FirstBaselineOffset match and
  // disappear. IgnoreWrap stays because the frame has false and the style true, and
  // TextColumnCount stays under the version 10 rule above.
  Written out = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, &style, true); });
  pugi::xml_node pref = out.item().child("TextFramePreference");
  // Version 10, same insets in another order: no InsetSpacing; the style's own values are left out.
  EXPECT_EQ(attrs_text(pref), "TextColumnCount=2 TextColumnFixedWidth=0 UseFixedColumnWidth=false IgnoreWrap=false "
                              "MinimumFirstBaselineOffset=0 VerticalThreshold=0 UseFlexibleColumnWidth=false");
  EXPECT_FALSE(pref.child("Properties"));
  // The grid and footnotes equal the style's defaults: neither is written.
  EXPECT_FALSE(out.item().child("BaselineFrameGridOption"));
  EXPECT_FALSE(out.item().child("TextFrameFootnoteOptionsObject"));

  doc.major_version = 11;
  // From 10 to 11 the inset comparison becomes strict about position, so {1, 2, 3, 4} against {4,
  // 3, 2, 1} is now a difference and is written.
  Written newer = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, &style, true); });
  EXPECT_TRUE(newer.item().child("TextFramePreference").child("Properties").child("InsetSpacing"));
}

// Checks which attributes follow the common part in three versions, then how a column rule's
// colour reference is resolved.
TEST(IdmlItemSettings, TextFramePreferenceVersionValues) {
  struct Case {
    uint32_t major, minor;
    // Stroke width and the reference number of the colour, or nothing when the frame has no rule.
    std::optional<std::pair<double, uint32_t>> rule;
    const char* expected;  // the attributes after MinimumFirstBaselineOffset
  };
  // Footnote attributes appear between 13.0 and 13.1. In the 15.0 row the rule {2.0, 0} gives
  // width 2 and, for colour 0, the value "n".
  const Case cases[] = {
      {13, 0, std::nullopt, "VerticalThreshold=0 UseFlexibleColumnWidth=false"},
      {13, 1, std::nullopt,
       "FootnotesSpanAcrossColumns=false FootnotesMinimumSpacing=12 FootnotesSpaceBetween=6 VerticalThreshold=0 "
       "UseFlexibleColumnWidth=false FootnotesEnableOverrides=false"},
      {15, 0, std::pair{2.0, 0u},
       "ColumnRuleStrokeWidth=2 ColumnRuleStrokeColor=n ColumnRuleOverride=false FootnotesSpanAcrossColumns=false "
       "FootnotesMinimumSpacing=12 FootnotesSpaceBetween=6 VerticalThreshold=0 UseFlexibleColumnWidth=false "
       "FootnotesEnableOverrides=false ColumnRuleOffset=0 ColumnRuleTopInset=0 ColumnRuleInsetChainOverride=true "
       "ColumnRuleBottomInset=0 ColumnRuleStrokeType=StrokeStyle/$ID/Solid ColumnRuleStrokeTint=100 "
       "ColumnRuleOverprintOverride=false"},
  };
  for (const Case& c : cases) {
    InddDocument doc;
    doc.major_version = c.major;
    doc.minor_version = c.minor;
    doc.reference_names[0x50] = "Color/Red";
    IdmlWriteContext ctx(doc, std::to_string(c.major) + "." + std::to_string(c.minor));
    InddTextFrameOptions s = frame_options();
    s.column_rule_stroke = c.rule;
    Written out = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, nullptr, true); });
    std::string attrs = attrs_text(out.item().child("TextFramePreference"));
    // 29 is the length of "MinimumFirstBaselineOffset=0", 28 characters, plus the space after it,
    // so the tail starts at the next attribute name. The number must change if the searched text
    // does.
    std::string tail = attrs.substr(attrs.find("MinimumFirstBaselineOffset=0") + 29);
    EXPECT_EQ(tail, c.expected) << c.major << "." << c.minor;
  }
  // A rule colour the document knows is named; one it does not know is left out.
  InddDocument doc;
  doc.major_version = 16;
  doc.reference_names[0x50] = "Color/Red";
  IdmlWriteContext ctx(doc, "16.0");
  InddTextFrameOptions s = frame_options();
  // 0x50 has an entry in reference_names and 0x51 has none. pugixml returns an empty string for a
  // missing attribute, so the expected "" stands for the attribute being left out.
  for (auto [uid, expected] : {std::pair{0x50u, "Color/Red"}, std::pair{0x51u, ""}}) {
    s.column_rule_stroke = std::pair{1.0, uid};
    Written out = written([&](IdmlXmlWriter& w) { write_text_frame_preference(ctx, w, s, nullptr, true); });
    EXPECT_EQ(std::string(out.item().child("TextFramePreference").attribute("ColumnRuleStrokeColor").value()), expected);
  }
}

// The first two arguments are the major and minor version. The test moves from versions without
// the element, through the defaults, to values taken from the options and the page item.
TEST(IdmlItemSettings, ObjectExportOption) {
  // Nothing before 8, nor for object styles of 8.
  EXPECT_FALSE(write_object_export_option(7, 5, nullptr, {}, ExportOwner::PageItem));
  EXPECT_FALSE(write_object_export_option(8, 0, nullptr, {}, ExportOwner::ObjectStyle));
  auto v8 = write_object_export_option(8, 0, nullptr, {}, ExportOwner::PageItem);
  ASSERT_TRUE(v8);
  std::string text = attrs_text(*v8);
  // rfind with position 0 can match just at the start, so this is a prefix test: the listed
  // attributes must come first in this order, and what follows them is left open.
  EXPECT_EQ(text.rfind("AltTextSourceType=SourceXMLStructure ActualTextSourceType=SourceXMLStructure "
                       "CustomAltText=$ID/ CustomActualText=$ID/ ApplyTagType=TagFromStructure CustomImageConversion=false "
                       "ImageConversionType=JPEG",
                       0),
            0u)
      << text;
  ASSERT_EQ(v8->children.size(), 1u);
  EXPECT_EQ(attrs_text(v8->children[0].children.at(0)), "NamespacePrefix=$ID/ PropertyPath=$ID/");
  EXPECT_EQ(v8->children[0].children.at(1).name, "ActualMetadataProperty");

  struct Case {
    uint32_t major, minor;
    const char* present;
    const char* absent;
  };
  // Pairs an attribute that must be there with one that must not, on both sides of a change.
  // Between 10.0 and 10.1, for example, UseOriginalImage and CustomImageConversion go, and
  // PreserveAppearanceFromLayout and SizeType come.
  const Case cases[] = {
      {10, 0, "CustomHeightType", "SizeType"},       {10, 0, "UseOriginalImage", "PreserveAppearanceFromLayout"},
      {10, 0, "CustomImageConversion", "EpubAriaRole"}, {10, 1, "PreserveAppearanceFromLayout", "UseOriginalImage"},
      {10, 1, "SizeType", "CustomImageConversion"},  {9, 2, "UseOriginalImage", "EpubType"},
      {21, 0, "EpubAriaRole", "EpubAriaLabel"},      {21, 1, "EpubAriaLabelSourceType", "AltTextCropSyncRect"},
  };
  for (const Case& c : cases) {
    auto e = write_object_export_option(c.major, c.minor, nullptr, {}, ExportOwner::PageItem);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->attribute(c.present)) << c.major << "." << c.minor << " " << c.present;
    EXPECT_FALSE(e->attribute(c.absent)) << c.major << "." << c.minor << " " << c.absent;
  }

  InddExportOptions options;
  // 7 has no name in the list of sources, so AltTextSourceType is left out instead of falling back
  // to the default SourceXMLStructure.
  options.alt_text_source = 7;
  options.custom_alt_text = {"A picture", false};
  options.apply_tag_type = 1;
  ExportPageItemValues item;
  item.size_flag = 1;
  item.size_type = 5;
  // The third number has more than eight decimals to show that the writer cuts and does not round:
  // 0.123456789 becomes 0.12345678, where rounding would give 0.12345679. Shorter numbers are
  // filled up with zeros.
  item.crop = Rect{12.5, 3, 0.123456789, -1.5};
  item.generated_alt_text = true;
  auto page_item = write_object_export_option(21, 4, &options, item, ExportOwner::PageItem);
  ASSERT_TRUE(page_item);
  EXPECT_FALSE(page_item->attribute("AltTextSourceType"));
  EXPECT_EQ(*page_item->attribute("CustomAltText"), "A picture");
  EXPECT_EQ(*page_item->attribute("ApplyTagType"), "TagArtifact");
  EXPECT_EQ(*page_item->attribute("SizeType"), "DefaultSize");
  EXPECT_EQ(*page_item->attribute("AIGeneratedAltText"), "true");
  EXPECT_EQ(*page_item->attribute("AltTextGenerationError"), "false");
  EXPECT_EQ(*page_item->attribute("AltTextCropSyncRect"), "12.50000000,3.00000000,0.12345678,-1.50000000");
  item.size_type = 3;
  // A group gets the same options and item values, but its crop rectangle is present and empty,
  // and AIGeneratedAltText is missing altogether.
  auto group = write_object_export_option(21, 4, &options, item, ExportOwner::Group);
  ASSERT_TRUE(group);
  EXPECT_EQ(*group->attribute("SizeType"), "RelativeToTextFlow");
  EXPECT_EQ(*group->attribute("AltTextCropSyncRect"), "");
  EXPECT_FALSE(group->attribute("AIGeneratedAltText"));
}

// Entries are found by their numeric key and written under attribute names. The key list passed in
// limits which entries are considered.
TEST(IdmlItemSettings, FrameFittingAttributes) {
  InddDocument doc;
  doc.major_version = 16;
  IdmlWriteContext ctx(doc, "16.0");
  AttrList list;
  // Four entries give three attributes, so one of them produces no output. The expected text also
  // fixes the order of the result.
  list.entries = {{28285, AttrValue{attr::U32{4}}}, {28291, AttrValue{attr::U32{1}}},
                  {28286, AttrValue{attr::F64{2.5}}}, {28284, AttrValue{attr::U32{9}}}};
  EXPECT_EQ(pairs_text(frame_fitting_attrs(ctx, list, kFrameFittingKeys)),
            "AutoFit=true LeftCrop=2.5 FittingAlignment=CenterAnchor");
  // With a single key the other entries of the same list are ignored, which ties 28286 and its 2.5
  // to LeftCrop.
  const uint32_t only_crop[] = {28286};
  EXPECT_EQ(pairs_text(frame_fitting_attrs(ctx, list, only_crop)), "LeftCrop=2.5");
}
