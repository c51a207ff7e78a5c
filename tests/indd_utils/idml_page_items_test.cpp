// Page item elements of the IDML writer: kinds and their attributes, the values left to the
// applied object style, placed graphics and media, transparency, animation, form fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "idml/package.h"
#include "indd/database.h"
#include "indd/error.h"
#include "indd/idml/animation.h"
#include "indd/idml/context.h"
#include "indd/idml/item_common.h"
#include "indd/idml/item_graphics.h"
#include "indd/idml/mod.h"
#include "indd/idml/page_items.h"
#include "indd/idml/placed_graphics.h"
#include "indd/idml/transparency.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "support/zip.h"
#include "idml_package_check.h"
#include "support/xml.h"

using namespace indd;
using namespace idml_package_check;

namespace {

// Smallest document the item tests start from: one stored colour, Black, and no styles, layers,
// stories or spreads unless a test adds them. The version numbers matter because write_with builds
// the DOM version from them, so the default 16 and 0 give "16.0", and several attributes depend on
// the major version.
InddDocument base_document(uint32_t major = 16, uint32_t minor = 0) {
  InddDocument doc;
  doc.major_version = major;
  doc.minor_version = minor;
  InddColour black;
  black.name = "Black";
  black.uid = 0x40;
  black.space = 1;
  black.values = {0, 0, 0, 100};
  doc.colors = {black};
  // The tests put these uids into colour attributes and expect the text beside them: 0x40 comes
  // out as "Color/Black". 0x41 and 0x42 have a reference text but no record in colors, which is
  // enough for a test that only needs a colour to be named.
  doc.reference_names = {{0x40, "Color/Black"}, {0x41, "Color/Paper"}, {0x42, "Swatch/None"}};
  return doc;
}

// The written element parsed, with the context's warnings.
struct Written {
  // Filled only when the written text parses; raw keeps the text either way, so a test can also
  // search it for what should not have been written.
  support::XmlDocumentPtr xml;
  std::string raw;
  std::vector<std::string> warnings;
  // The node is a handle into the document xml holds, so it is good only while this Written keeps
  // that document. Tests that reuse one variable fetch root() again after assigning a new result
  // to it; nodes taken before that assignment must not be read afterwards.
  pugi::xml_node root() const { return xml->document_element(); }
};

// Runs one writer function against a fresh context and a fresh XML writer, then parses what it
// wrote. Since the context is new on each call, changes a test makes to the document between two
// calls are seen, and warnings of an earlier call do not mix with those of the next.
template <typename Write>
Written write_with(const InddDocument& doc, Write&& write) {
  IdmlWriteContext ctx(doc, std::to_string(doc.major_version) + "." + std::to_string(doc.minor_version));
  IdmlXmlWriter writer;
  write(ctx, writer);
  Written out;
  out.raw = text(writer.finish());
  auto parsed = support::parse_xml(out.raw);
  // EXPECT and not ASSERT, because the fatal gtest macros only work in functions that return void.
  // On failure the unparsed text is printed and the rest of the result is still handed back.
  EXPECT_TRUE(parsed) << out.raw;
  if (parsed) out.xml = std::move(*parsed);
  // Copied out here because the context is local and ends with this call.
  out.warnings = ctx.warnings;
  return out;
}

// nested says how deep the item lies: 0 is an item directly on its spread, and values above it
// leave out what only such items carry, such as the layer. parent is the transform of whatever
// holds the item, which the resolution of placed images depends on.
Written write_item(const InddDocument& doc, const InddPageItem& item, int nested = 0,
                   const ItemTransform& parent = {}) {
  return write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& w) { write_idml_page_item(ctx, w, item, nested, parent); });
}

// A missing attribute, or even a missing node, gives an empty string here, since pugixml answers
// through null handles. Comparing with "" therefore does not tell an empty attribute from an
// absent one; has() does that.
std::string at(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }
// True for an attribute that is present with an empty value, because empty() on a pugixml
// attribute asks whether the handle is null, not whether the text is. It is also false when the
// node itself does not exist, so a check for absence should go with one that the element was
// written.
bool has(const pugi::xml_node& node, const char* name) { return !node.attribute(name).empty(); }

// The attribute names in written order.
std::vector<std::string> attr_names(const pugi::xml_node& node) {
  // The order is kept because some tests compare the whole list, which fixes both the set of
  // attributes and their sequence.
  std::vector<std::string> out;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) out.emplace_back(a.name());
  return out;
}

// A closed path of four corners in the order (0,0), (0,size), (size,size), (size,0). Each point
// repeats its anchor for both directions, so the sides are straight. A test that needs a curve or
// an open line changes one direction or the open flag afterwards.
ItemPath square(double size) {
  ItemSubpath sub;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {0.0, size}, {size, size}, {size, 0.0}})
    sub.points.push_back({{x, y}, {x, y}, {x, y}, 0});
  return {sub};
}

// A text frame with a 100 by 100 path. The three members after the story stay unset, so the frame
// has no neighbours and no options of its own until a test fills them in through
// std::get<InddTextFrame>.
InddPageItem text_frame(uint32_t uid, std::optional<uint32_t> story = std::nullopt) {
  InddPageItem item;
  item.uid = uid;
  item.content = InddTextFrame{story, std::nullopt, std::nullopt, std::nullopt};
  item.path = square(100);
  return item;
}

// A shape without a path, labels or attributes, so that no Properties element gets in the way. The
// kinds used by these tests are 0 for a rectangle, 1 for an oval, 2 for a polygon, and both 3 and
// 7 for a graphic line.
InddPageItem shape(uint32_t uid, uint8_t kind = 0) {
  InddPageItem item;
  item.uid = uid;
  item.content = InddShape{kind};
  return item;
}

// Keeps the entries in the order given and does not merge equal keys; the test that expects the
// first of two equal keys to win relies on that. Items use the default kind 1, while style lists
// in these tests pass 3 for frame fitting and 4 for transparency.
AttrList attrs(std::vector<std::pair<uint32_t, AttrValue>> entries, uint8_t kind = 1) {
  AttrList list;
  list.kind = kind;
  for (auto& [key, value] : entries) list.entries.emplace_back(key, std::move(value));
  return list;
}

}  // namespace

// Uids are written in lower-case hexadecimal after a "u", so 0x10 becomes "u10", while
// LinkResourceId is a plain decimal number. The checks below depend on that difference.
TEST(IdmlPageItems, TextFramesAndShapes) {
  InddDocument doc = base_document();
  InddStory endnotes;
  endnotes.uid = 0x90;
  endnotes.is_endnote_story = true;
  // The copy is taken after the uid and the endnote flag are set, so repeated is a second record
  // of story 0x90 and differs only in the flag cleared below. If the last record won, the frame of
  // story 0x90 would come out as a plain TextFrame and the EndnoteTextFrame check would fail.
  InddStory plain, repeated = endnotes;
  plain.uid = 0x91;
  repeated.is_endnote_story = false;
  // Of two records of one story the first is the frame's.
  doc.story_records = {endnotes, plain, repeated};
  // Keyed by the uid of the frame itself, 0x10, not by a link or a story.
  doc.link_resource_ids[0x10] = 77;

  // A frame without story and neighbours: no story named, both neighbours "n"; on a layer at top
  // level.
  InddPageItem frame = text_frame(0x10);
  frame.on_spread = true;
  frame.layer_uid = 0x60;
  frame.transform = {1, 0, 0, 1, 20, 30};
  frame.settings.locked = true;
  Written w = write_item(doc, frame);
  pugi::xml_node e = w.root();
  EXPECT_STREQ(e.name(), "TextFrame");
  EXPECT_EQ(at(e, "Self"), "u10");
  // Tests the attribute handle and not its text, since a frame without a story must not carry an
  // empty ParentStory either.
  EXPECT_FALSE(e.attribute("ParentStory"));
  EXPECT_EQ(at(e, "PreviousTextFrame"), "n");
  EXPECT_EQ(at(e, "NextTextFrame"), "n");
  EXPECT_EQ(at(e, "ContentType"), "TextType");
  EXPECT_EQ(at(e, "LinkResourceId"), "77");
  EXPECT_EQ(at(e, "AppliedObjectStyle"), "n");
  EXPECT_EQ(at(e, "ItemLayer"), "u60");
  EXPECT_EQ(at(e, "ItemTransform"), "1 0 0 1 20 30");
  EXPECT_EQ(at(e, "Locked"), "true");
  EXPECT_EQ(at(e, "Name"), "$ID/");
  EXPECT_EQ(at(e, "HorizontalLayoutConstraints"), "FlexibleDimension FixedDimension FlexibleDimension");
  // The geometry: a point with both directions at its anchor.
  pugi::xml_node point = e.child("Properties").child("PathGeometry").child("GeometryPathType").child("PathPointArray").child("PathPointType");
  // The second of the four corners of square(100), anchor (0,100), is looked at because its two
  // numbers differ, which shows that x is written before y.
  EXPECT_EQ(at(point.next_sibling("PathPointType"), "Anchor"), "0 100");
  EXPECT_EQ(at(point.next_sibling("PathPointType"), "LeftDirection"), "0 100");
  EXPECT_EQ(at(e.child("Properties").child("PathGeometry").child("GeometryPathType"), "PathOpen"), "false");
  // No template or style brings a second ContentType: every name is written once.
  std::vector<std::string> names = attr_names(e);
  // pugixml accepts an element that repeats an attribute, so parsing alone would not catch one.
  // Sorting puts equal names side by side, and adjacent_find then returns the end exactly when
  // there are none.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  // An endnote frame is named apart; the same frame nested has no layer and no lock.
  InddPageItem endnote = text_frame(0x11, 0x90);
  endnote.on_spread = true;
  endnote.layer_uid = 0x60;
  // The frame still has on_spread and layer_uid set; the nesting depth of 1 alone must keep
  // ItemLayer and Locked out.
  w = write_item(doc, endnote, 1);
  EXPECT_STREQ(w.root().name(), "EndnoteTextFrame");
  EXPECT_EQ(at(w.root(), "ParentStory"), "u90");
  EXPECT_FALSE(has(w.root(), "ItemLayer"));
  EXPECT_FALSE(has(w.root(), "Locked"));
  EXPECT_STREQ(write_item(doc, text_frame(0x12, 0x91)).root().name(), "TextFrame");

  // Shapes: element by kind, content type by graphics or the frame flag.
  struct Case {
    uint8_t kind;
    bool graphic_frame;
    const char* element;
    const char* content;
  } cases[] = {{0, false, "Rectangle", "Unassigned"}, {1, true, "Oval", "GraphicType"},
               {2, false, "Polygon", "Unassigned"},   {7, true, "GraphicLine", "GraphicType"}};
  // Each row gives the kind and the frame flag and what should come of them: kind 1 with the flag
  // set is an Oval of GraphicType, kind 0 without it is a Rectangle that stays Unassigned. No row
  // has a placed graphic, so the flag alone decides the content type here.
  for (const Case& c : cases) {
    InddPageItem s = shape(0x20, c.kind);
    s.settings.has_content_type = c.graphic_frame;
    w = write_item(doc, s);
    EXPECT_STREQ(w.root().name(), c.element);
    EXPECT_EQ(at(w.root(), "ContentType"), c.content) << c.element;
    EXPECT_FALSE(w.root().child("Properties")) << "no paths, no label";
  }
  // gtest evaluates the streamed message only when the expectation fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(w.warnings.empty()) << w.warnings.front();
}

TEST(IdmlPageItems, CommonAttributes) {
  // The rows separate a name that is not stored, written as "$ID/", from one stored as empty,
  // written as "". A built-in name gets the "$ID/" prefix, so "Foo" becomes "$ID/Foo". For the
  // constraints, unset gives the default text, 0x77 gives three fixed dimensions and 0x08 writes
  // no attribute.
  struct Case {
    uint32_t major;
    std::optional<std::string> name;
    bool key;
    std::optional<uint8_t> constraints;
    const char* written_name;
    const char* horizontal;  // null: none written
  } cases[] = {
      {16, std::nullopt, false, std::nullopt, "$ID/", "FlexibleDimension FixedDimension FlexibleDimension"},
      {16, "Foo", true, 0x77, "$ID/Foo", "FixedDimension FixedDimension FixedDimension"},
      {16, "", false, 0x08, "", nullptr},
      {7, "Plain", false, std::nullopt, "Plain", nullptr},
  };
  for (const Case& c : cases) {
    InddDocument doc = base_document(c.major);
    InddPageItem item = shape(0x20);
    item.settings.name = c.name;
    item.settings.name_is_builtin = c.key;
    item.settings.layout_constraints = c.constraints;
    item.settings.allow_overrides = false;
    Written w = write_item(doc, item);
    pugi::xml_node e = w.root();
    EXPECT_EQ(at(e, "Name"), c.written_name);
    EXPECT_EQ(at(e, "AllowOverrides"), "false");
    // Presence is checked apart from the text, because at() returns "" for an absent attribute and
    // the comparison below would also pass for one written empty.
    EXPECT_EQ(has(e, "HorizontalLayoutConstraints"), c.horizontal != nullptr);
    EXPECT_EQ(at(e, "HorizontalLayoutConstraints"), c.horizontal ? c.horizontal : "");
    // The rows hold major versions 16 and 7, one on each side of this limit.
    EXPECT_EQ(has(e, "ParentInterfaceChangeCount"), c.major >= 8);
    EXPECT_EQ(has(e, "OverriddenPageItemProps"), c.major >= 8);
  }

  // Before-grouping attributes from 21.4 on, by the document or its alternate version.
  for (auto [major, minor, alternate, expected] :
       {std::tuple{21u, 3u, false, false}, {21u, 4u, false, true}, {20u, 0u, true, true}}) {
    // Either version may reach the limit: 21.3 alone stays below it, 21.4 meets it, and 20.0 gets
    // the attribute because its version pair is 21.4.
    InddDocument doc = base_document(major, minor);
    if (alternate) doc.version_pair = std::pair{21u, 4u};
    Written w = write_item(doc, shape(0x20));
    EXPECT_EQ(has(w.root(), "BeforeGroupingLayerPosition"), expected) << major << "." << minor;
    EXPECT_EQ(at(w.root(), "BeforeGroupingLayerPosition"), expected ? "-1" : "");
  }
}

TEST(IdmlPageItems, GroupsNestTransformsGradientsAndArticleChildren) {
  InddDocument doc = base_document();
  InddPageItem a = shape(0x21), b = shape(0x22, 1);
  // The two members agree on key 21790, an angle of 45, and differ on key 21792, (1,2) against
  // (3,4). The groups above them may therefore show GradientFillAngle but not GradientFillStart.
  a.attributes = attrs({{21790, attr::F64{45}}, {21792, attr::F64Pair{1, 2}}});
  b.attributes = attrs({{21790, attr::F64{45}}, {21792, attr::F64Pair{3, 4}}});
  InddPlacedGraphic image;
  image.uid = 0x23;
  image.transform = {2, 0, 0, 2, 0, 0};
  image.link = InddLinkResource{};
  image.image_info = InddImageInfo{true, 2, true, 300, 300, false, std::nullopt};
  // Items are plain values that hold their children by copy. Each one has to be complete before it
  // is put into its parent, because later changes to b or inner would not reach the copy in the
  // group.
  b.graphics = {image};
  InddPageItem inner;
  inner.uid = 0x24;
  inner.content = InddGroup{};
  inner.transform = {1, 0, 0, 1, 10, 0};
  inner.children = {a, b};
  // Starts as a copy of inner, so it is a group with the same shift of 10 to the right; uid and
  // children are then replaced. The members are now two groups down, which makes the shared
  // gradient value pass through a nested group.
  InddPageItem outer = inner;
  outer.uid = 0x25;
  outer.children = {inner};
  // Only 0x24, the inner group, is written inside this one. 12 and 40 match no member and go into
  // the warning, which gives uids in decimal: "group 37" is 0x25.
  outer.article_children = std::vector<uint32_t>{0x24, 12, 40};
  outer.on_spread = true;
  outer.layer_uid = 0x60;
  Written w = write_item(doc, outer, 0, {0.5, 0, 0, 0.5, 0, 0});
  pugi::xml_node g = w.root();
  EXPECT_STREQ(g.name(), "Group");
  EXPECT_EQ(at(g, "ArticleChildrenList"), "u24");
  EXPECT_EQ(w.warnings, std::vector<std::string>{"group 37: article children [12, 40] left out: not written in the group"});
  // Shared gradient values only.
  EXPECT_EQ(at(g, "GradientFillAngle"), "45");
  EXPECT_FALSE(has(g, "GradientFillStart"));
  EXPECT_EQ(at(g, "ItemLayer"), "u60");
  pugi::xml_node nested = g.child("Group");
  EXPECT_FALSE(has(nested, "ItemLayer"));
  EXPECT_FALSE(has(nested, "Locked"));
  EXPECT_EQ(at(nested, "ItemTransform"), "1 0 0 1 10 0");
  // The image sees spread × outer × inner × frame: 0.5 × 2 scales to 1, so 300 ppi stays 300.
  pugi::xml_node placed = nested.child("Oval").child("Image");
  EXPECT_EQ(at(placed, "ActualPpi"), "300 300");
  EXPECT_EQ(at(placed, "EffectivePpi"), "300 300");
  EXPECT_EQ(at(placed, "Space"), "$ID/#Links_RGB");
  // What the group cannot share stays on the member: the rectangle still has its own start point.
  EXPECT_EQ(at(nested.child("Rectangle"), "GradientFillStart"), "1 2");

  // An empty group yields no gradient values.
  InddPageItem empty;
  empty.uid = 0x26;
  empty.content = InddGroup{};
  // With no members there is nothing to agree on, and the group must not treat that as agreement
  // on some value.
  w = write_item(doc, empty);
  EXPECT_FALSE(has(w.root(), "GradientFillAngle"));
  // The story is held two levels down: g2 holds g1, which holds frame 0x30 of story 0x90. g1 is
  // copied while g2 is still empty, so the groups do not contain each other by accident.
  EXPECT_TRUE(frame_holds_story(0x90, [] {
    InddPageItem g2;
    g2.content = InddGroup{};
    InddPageItem g1 = g2;
    g1.children = {text_frame(0x30, 0x90)};
    g2.children = {g1};
    return g2;
  }()));
}

TEST(IdmlPageItems, GraphicAttributesAgainstTheObjectStyle) {
  InddDocument doc = base_document();
  InddObjectStyle none;
  none.uid = 0x70;
  none.name = "[None]";
  none.name_flag = true;
  InddObjectStyle framed;
  framed.uid = 0x71;
  framed.name = "Framed";
  framed.based_on = 0x70;
  doc.object_styles = {{0x70, none}, {0x71, framed}};
  // These defaults stand in for values an item lacks: weight 1 under 28261 and Black as the fill
  // under 28264. The angle of 5 under 21790 is there to show that a gradient default is not taken
  // over; the item below gets 0 instead.
  doc.preferences.page_item_defaults = attrs({{28261, attr::F64{1}}, {28264, attr::I32{0x40}}, {21790, attr::F64{5}}});

  // Without a style: own values and the compared defaults the item lacks; no gradient default.
  InddPageItem item = shape(0x20);
  // Sets a stroke colour, a stroke type and a dash pattern, but no weight and no fill.
  // StrokeWeight "1" and FillColor "Color/Black" in the result can therefore only come from the
  // document's defaults.
  item.attributes = attrs({{28260, attr::I32{0x40}}, {28270, attr::StrokeType{0, 0}}, {23093, attr::DashAndGap{{3, 2}, 0}}});
  Written w = write_item(doc, item);
  EXPECT_EQ(at(w.root(), "StrokeColor"), "Color/Black");
  EXPECT_EQ(at(w.root(), "StrokeWeight"), "1");
  EXPECT_EQ(at(w.root(), "FillColor"), "Color/Black");
  EXPECT_EQ(at(w.root(), "GradientFillAngle"), "0") << "the item's own position or its default";
  EXPECT_FALSE(has(w.root(), "StrokeDashAndGap")) << "not a dashed stroke";

  // An unknown style: own values only, no defaults.
  item.object_style_uid = 0x99;
  w = write_item(doc, item);
  EXPECT_FALSE(has(w.root(), "StrokeWeight"));
  EXPECT_EQ(at(w.root(), "AppliedObjectStyle"), "n");
  item.object_style_uid = 0x71;
  w = write_item(doc, item);
  EXPECT_EQ(at(w.root(), "AppliedObjectStyle"), "ObjectStyle/Framed");

  // Numbers within 5e-7 are the same text.
  EXPECT_TRUE(same_number_text("1", "1.0000001"));
  EXPECT_FALSE(same_number_text("1", "1.01"));
  EXPECT_FALSE(same_number_text("Color/Black", "Color/Paper"));
  // Categories.
  EXPECT_TRUE(outside_style_categories("StrokeWeight", {112947, 112948}));
  EXPECT_FALSE(outside_style_categories("StrokeWeight", {112949}));
  EXPECT_FALSE(outside_style_categories("FillColor", {112947}));
  EXPECT_FALSE(outside_style_categories("StrokeType", {112949}));

  // Overprint: paper does not paint; a printing fill at tint 0 does not either.
  IdmlWriteContext ctx(doc, "16.0");
  EXPECT_FALSE(overprint_applies(ctx, attrs({{28264, attr::I32{0x41}}}), nullptr, kFillChannel));
  EXPECT_FALSE(overprint_applies(ctx, attrs({{28264, attr::I32{0x40}}, {28265, attr::F64{0}}}), nullptr, kFillChannel));
  EXPECT_TRUE(overprint_applies(ctx, attrs({{28264, attr::I32{0x40}}}), nullptr, kFillChannel));
  InddPageItem overprinted = shape(0x21);
  // An overprint value of 0 is written out as "false" and not dropped. Nothing is set for the
  // stroke, so OverprintStroke must stay absent.
  overprinted.attributes = attrs({{28264, attr::I32{0x40}}, {28266, attr::I32{0}}});
  w = write_item(doc, overprinted);
  EXPECT_EQ(at(w.root(), "OverprintFill"), "false");
  EXPECT_FALSE(has(w.root(), "OverprintStroke"));

  // A group of two fills: shared only when equal.
  InddPageItem group;
  group.uid = 0x30;
  group.content = InddGroup{};
  InddPageItem r1 = shape(0x31), r2 = shape(0x32);
  r1.attributes = attrs({{28264, attr::I32{0x40}}, {28265, attr::F64{100}}});
  r2.attributes = attrs({{28264, attr::I32{0x40}}, {28265, attr::F64{100}}});
  group.children = {r1, r2};
  IdmlWriteContext gctx(doc, "16.0");
  // The attributes come back in written order, which is why the checks index them: the fill colour
  // first, then its tint, where 100 is marked as full_tint.
  auto shared = write_fill_stroke_attrs(gctx, group);
  ASSERT_FALSE(shared.empty());
  EXPECT_EQ(shared[0].name, "FillColor");
  EXPECT_TRUE(shared[1].full_tint);
  // Replaces the member's whole list, so it now has another colour and no tint. The two fills no
  // longer agree, and the group may not name either of them.
  group.children[1].attributes = attrs({{28264, attr::I32{0x41}}});
  shared = write_fill_stroke_attrs(gctx, group);
  EXPECT_TRUE(std::none_of(shared.begin(), shared.end(), [](const auto& a) { return a.name == "FillColor"; }));
}

// The settings children of page items: their order, frame fitting and anchoring against the
// object style, a group's anchoring passed to its members, the wrap's contour from the graphic.
TEST(IdmlPageItems, FrameSettingsFittingAnchoringAndWraps) {
  InddDocument doc = base_document();
  // Element names only, in document order; text nodes are skipped so that the lists below compare
  // structure alone.
  auto children = [](const pugi::xml_node& node) {
    std::vector<std::string> out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) out.emplace_back(c.name());
    return out;
  };

  // A two-column frame: its preferences, export option and an empty wrap, in that order.
  InddPageItem frame = text_frame(0x10);
  InddTextFrameOptions options;
  options.column_count = 2;
  // Four different insets, so they must be written as a list. When the frame is no longer
  // rectangular a single value is written, the first of them, 1.
  options.insets = {1, 2, 3, 4};
  std::get<InddTextFrame>(frame.content).options = options;
  Written w = write_item(doc, frame);
  EXPECT_EQ(children(w.root()), (std::vector<std::string>{"Properties", "TextFramePreference", "BaselineFrameGridOption",
                                                          "TextFrameFootnoteOptionsObject", "ObjectExportOption",
                                                          "TextWrapPreference"}));
  EXPECT_EQ(at(w.root().child("TextFramePreference"), "TextColumnCount"), "2");
  EXPECT_EQ(w.root().child("TextFramePreference").child("Properties").child("InsetSpacing").attribute("type").value(),
            std::string("list"));
  EXPECT_EQ(at(w.root().child("TextWrapPreference"), "TextWrapMode"), "None");
  // An oval frame has one inset.
  frame.path[0].points[0].right_direction = {5, 5};
  w = write_item(doc, frame);
  EXPECT_EQ(w.root().child("TextFramePreference").child("Properties").child("InsetSpacing").text().get(),
            std::string("1"));

  // Frame fitting: without a style the keys the item sets; a style that gives the same value
  // leaves it out; a style without categories gives its own values to an item that sets none.
  InddObjectStyle fitting;
  fitting.uid = 0x71;
  fitting.name = "Fit";
  // Key 28291 is AutoFit and 28284 is FittingOnEmptyFrame, where 2 reads "Proportionally" and 3
  // reads "FillProportionally". Against the rectangle below, the style has the same AutoFit and a
  // different fitting, so one of the two is left out and the other kept.
  fitting.frame_fitting_attrs = attrs({{28291, attr::U32{1}}, {28284, attr::U32{3}}}, 3);
  doc.object_styles = {{0x71, fitting}};
  InddPageItem rect = shape(0x20);
  rect.attributes = attrs({{28284, attr::U32{2}}, {28291, attr::U32{1}}});
  w = write_item(doc, rect);
  // The item lists 28284 before 28291, yet AutoFit comes first: the order follows the writer and
  // not the list.
  EXPECT_EQ(attr_names(w.root().child("FrameFittingOption")), (std::vector<std::string>{"AutoFit", "FittingOnEmptyFrame"}));
  EXPECT_EQ(at(w.root().child("FrameFittingOption"), "FittingOnEmptyFrame"), "Proportionally");
  rect.object_style_uid = 0x71;
  w = write_item(doc, rect);
  EXPECT_EQ(attr_names(w.root().child("FrameFittingOption")), (std::vector<std::string>{"FittingOnEmptyFrame"}));
  // With nothing set on the item, the style's own value 3 has to appear.
  rect.attributes = {};
  w = write_item(doc, rect);
  EXPECT_EQ(at(w.root().child("FrameFittingOption"), "FittingOnEmptyFrame"), "FillProportionally");
  EXPECT_FALSE(write_item(doc, shape(0x21, 3)).root().child("FrameFittingOption")) << "a graphic line";

  // A group's anchoring goes to a member without its own, less what the member's style gives,
  // with the lock and space above added to a full position.
  InddAnchoredSettings anchored;
  anchored.anchored_position = uint16_t{1};
  anchored.spine_relative = uint16_t{0};
  anchored.pin_position = uint16_t{1};
  anchored.anchor_point = std::pair<uint16_t, uint16_t>{2, 0};
  anchored.horizontal_alignment = uint16_t{2};
  anchored.horizontal_reference_point = uint16_t{1};
  anchored.vertical_alignment = uint16_t{0};
  anchored.vertical_reference_point = uint16_t{4};
  anchored.anchor_x_offset = 3;
  anchored.anchor_y_offset = 4;
  InddPageItem group;
  group.uid = 0x30;
  group.content = InddGroup{};
  group.anchored_object_settings = anchored;
  InddPageItem member = shape(0x31);
  InddPageItem styled = shape(0x32);
  styled.object_style_uid = 0x72;
  InddObjectStyle offset_style;
  offset_style.uid = 0x72;
  offset_style.name = "Offset";
  // Differs from the group's 3 by only 1e-10, so the two count as equal and the styled member does
  // not repeat the offset. Without the offset its position is no longer full, and LockPosition is
  // not added.
  offset_style.anchored_object_settings.anchor_x_offset = 3.0000000001;
  // Added after earlier writes; it takes effect because write_item builds a new context each time.
  // A context kept across the change could still hold styles it had resolved before.
  doc.object_styles[0x72] = offset_style;
  group.children = {member, styled};
  w = write_item(doc, group);
  EXPECT_EQ(at(w.root().child("ObjectExportOption"), "AltTextSourceType"), "SourceXMLStructure");
  std::vector<std::string> full = attr_names(w.root().child("AnchoredObjectSetting"));
  EXPECT_EQ(full.size(), 12u);
  EXPECT_EQ(full.back(), "AnchorSpaceAbove");
  pugi::xml_node first = w.root().child("Rectangle");
  EXPECT_EQ(attr_names(first.child("AnchoredObjectSetting")), full);
  EXPECT_EQ(at(first.child("AnchoredObjectSetting"), "AnchorPoint"), "TopLeftAnchor");
  pugi::xml_node second = first.next_sibling("Rectangle");
  EXPECT_FALSE(second.child("AnchoredObjectSetting").attribute("AnchorXoffset")) << "the style gives it";
  EXPECT_FALSE(second.child("AnchoredObjectSetting").attribute("LockPosition")) << "not a full position";
  // The group's anchoring is handed down while the group is written and is not stored in the
  // member, so the same member written alone has none.
  EXPECT_FALSE(write_item(doc, member).root().child("AnchoredObjectSetting")) << "outside the group";

  // The contour of a rectangle's wrap comes from its one graphic, else from nothing.
  InddPageItem pictured = shape(0x40);
  pictured.text_wrap = InddTextWrap{};
  pictured.text_wrap->mode = 6;
  InddPlacedGraphic image;
  image.uid = 0x41;
  image.contour_type = 1;
  image.contour_inside_edges = 0;
  pictured.graphics = {image};
  w = write_item(doc, pictured);
  pugi::xml_node contour = w.root().child("TextWrapPreference").child("ContourOption");
  EXPECT_EQ(at(contour, "ContourType"), "DetectEdges");
  EXPECT_EQ(at(contour, "ContourPathName"), "$ID/");
  EXPECT_TRUE(w.root().child("Image").child("TextWrapPreference")) << "the graphic's own wrap";
  // Two graphics on one frame leave no single source for the contour, so ContourOption must go,
  // although the wrap mode of the frame is unchanged.
  pictured.graphics.push_back(image);
  pictured.graphics.back().uid = 0x42;
  EXPECT_FALSE(write_item(doc, pictured).root().child("TextWrapPreference").child("ContourOption"));
}

TEST(IdmlPageItems, ObjectStyleChains) {
  InddDocument doc = base_document();
  InddObjectStyle none;
  none.uid = 0x70;
  none.name = "[None]";
  none.name_flag = true;
  InddObjectStyle a, b, orphan;
  a.uid = 0x71;
  a.name = "A";
  a.based_on = 0x72;
  a.transparency_attrs = attrs({{67606, attr::F64{50}}}, 4);
  b.uid = 0x72;
  b.name = "B";
  // A is based on B and B on A, so a walk without a check for visited styles would not end.
  b.based_on = 0x71;  // a cycle
  // Key 67606 is also in A with 50, and A is nearer, so B's 20 must lose. Key 67607 is only here
  // and has to be inherited. The resolved list thus has two entries, 50 first and then the blend
  // mode 1.
  b.transparency_attrs = attrs({{67606, attr::F64{20}}, {67607, attr::I32{1}}}, 4);
  orphan.uid = 0x73;
  orphan.name = "Orphan";
  orphan.based_on = 0x99;
  doc.object_styles = {{0x70, none}, {0x71, a}, {0x72, b}, {0x73, orphan}};
  IdmlWriteContext ctx(doc, "16.0");
  auto resolved = resolve_object_style(ctx, 0x71);
  ASSERT_TRUE(resolved);
  // The first of each key along the chain; the cycle ends the walk.
  ASSERT_EQ(resolved->transparency_attrs.entries.size(), 2u);
  EXPECT_EQ(std::get<attr::F64>(*resolved->transparency_attrs.entries[0].second).value, 50);
  EXPECT_EQ(resolve_object_style(ctx, 0x71), resolved) << "cached";
  // The parent 0x99 of this style does not exist. The style itself still resolves; only a uid that
  // has no record of its own gives nothing.
  EXPECT_TRUE(resolve_object_style(ctx, 0x73));
  EXPECT_FALSE(resolve_object_style(ctx, 0x99));

  // An item with the style's opacity keeps no BlendingSetting; its own blend mode differs from B's.
  InddPageItem item = shape(0x20);
  item.object_style_uid = 0x71;
  // The opacity of 50 equals the one the style resolves to and is left out. The blend mode 0
  // differs from the 1 inherited through B and is written as "Normal", so BlendingSetting holds
  // BlendMode alone.
  item.attributes = attrs({{67606, attr::F64{50}}, {67607, attr::I32{0}}});
  Written w = write_item(doc, item);
  pugi::xml_node blending = w.root().child("TransparencySetting").child("BlendingSetting");
  EXPECT_EQ(at(blending, "BlendMode"), "Normal");
  EXPECT_FALSE(has(blending, "Opacity"));
}

TEST(IdmlPageItems, TransparencyEffects) {
  InddDocument doc = base_document();
  IdmlWriteContext ctx(doc, "16.0");
  // Out of range: reported, the rest written.
  AttrList list = attrs({{67616, attr::F64{1500}}, {67610, attr::I32{1}}, {67611, attr::F64{3}},
                         {67662, attr::I32{0x40}}, {67661, attr::I32{0}},
                         {125836, attr::F64Triples{{{0, 0.5, 100}, {1, 0, 0}}}}, {125834, attr::I32{1}},
                         {125854, attr::F64Triples{{{0, 0.5, 100}, {0.5, 0.5, 50}, {0.5, 1, 0}}}}});
  // The last argument is the Self text of the owner, from which the Self values of nested elements
  // are built. Problems come back as findings, not as warnings, so that the caller can word them
  // for the item or style at hand.
  TransparencySettings s = write_transparency_settings(ctx, list, TransparencyMode::Item, nullptr, "u20");
  ASSERT_EQ(s.findings.size(), 1u);
  EXPECT_EQ(s.findings[0].effect, "DropShadowSetting");
  EXPECT_EQ(s.findings[0].attribute, "Size");
  ASSERT_EQ(s.elements.size(), 1u) << "the fill container's feather has equal positions: no stops, no element";
  const IdmlElement& container = s.elements[0];
  EXPECT_EQ(container.name, "TransparencySetting");
  ASSERT_EQ(container.children.size(), 3u);
  EXPECT_EQ(container.children[0].name, "DropShadowSetting");
  EXPECT_EQ(*container.children[0].attribute("Mode"), "Drop");
  // attribute() returns a pointer that is null when the attribute was not written. The size of
  // 1500 is reported and dropped, while the rest of the drop shadow stays.
  EXPECT_EQ(container.children[0].attribute("Size"), nullptr);
  // The inner shadow's colour needs Applied 1.
  EXPECT_EQ(container.children[1].attributes, (AttrPairs{{"Applied", "false"}}));
  const IdmlElement& feather = container.children[2];
  ASSERT_EQ(feather.children.size(), 2u);
  // Made from the owner's Self and then the name and number of each level: u20,
  // TransparencySetting1, GradientFeatherSetting1, OpacityGradientStop0. The stops must keep this
  // numbering to have distinct Self values.
  EXPECT_EQ(*feather.children[0].attribute("Self"), "u20TransparencySetting1GradientFeatherSetting1OpacityGradientStop0");
  EXPECT_EQ(*feather.children[0].attribute("Location"), "0");
  EXPECT_EQ(feather.children[0].attribute("Midpoint"), nullptr);
  EXPECT_EQ(*feather.children[1].attribute("Location"), "100");
  EXPECT_EQ(*feather.children[1].attribute("Opacity"), "0");
  // A stop's midpoint is written on the stop after it. The first triple (0, 0.5, 100) gives
  // Location 0 and no Midpoint, and its 0.5 appears as 50 on the second stop, whose position 1
  // becomes Location 100.
  EXPECT_EQ(*feather.children[1].attribute("Midpoint"), "50");

  // The first entry of a key is the one read; each key found is logged as read, no other.
  AttrList twice = attrs({{67610, attr::I32{1}}, {67610, attr::I32{0}}, {67611, attr::F64{3}}});
  // The log is optional and has to be attached before writing. It records the pair of list kind
  // and key, so the same key in a list of another kind is a separate entry.
  twice.read_log = std::make_shared<ReadLog>();
  s = write_transparency_settings(ctx, twice, TransparencyMode::Item, nullptr, "u1");
  ASSERT_EQ(s.elements.size(), 1u);
  EXPECT_EQ(*s.elements[0].children[0].attribute("Mode"), "Drop");
  EXPECT_TRUE(twice.read_log->attr_reads.contains({twice.kind, 67610}));
  EXPECT_TRUE(twice.read_log->attr_reads.contains({twice.kind, 67611}));
  EXPECT_FALSE(twice.read_log->attr_reads.contains({twice.kind, 67612})) << "not in the list";

  // Nothing at all gives no element; the item writer words the finding.
  EXPECT_TRUE(write_transparency_settings(ctx, AttrList{}, TransparencyMode::Item, nullptr, "u1").elements.empty());
  InddPageItem item = shape(0x20);
  // The only value is out of range, so nothing remains to be written and the whole
  // TransparencySetting is left out. The item is named by its uid in decimal: 32 is 0x20.
  item.attributes = attrs({{67616, attr::F64{1500}}});
  Written w = write_item(doc, item);
  EXPECT_EQ(w.warnings, std::vector<std::string>{"item 32: DropShadowSetting Size 1500 is outside the IDML range; left out"});
  EXPECT_FALSE(w.root().child("TransparencySetting"));

  // Object-style mode writes what both lists hold; item mode skips style-only rows.
  AttrList style_list = attrs({{67617, attr::I32{3}}, {67606, attr::F64{40}}}, 4);
  AttrList reference = attrs({{67617, attr::I32{0}}}, 4);
  s = write_transparency_settings(ctx, style_list, TransparencyMode::ObjectStyle, &reference, "ObjectStyle/A");
  ASSERT_EQ(s.elements.size(), 1u);
  ASSERT_EQ(s.elements[0].children.size(), 1u);
  EXPECT_EQ(*s.elements[0].children[0].attribute("Mode"), "Standard");
  s = write_transparency_settings(ctx, style_list, TransparencyMode::Item, nullptr, "u1");
  ASSERT_EQ(s.elements[0].children.size(), 1u);
  EXPECT_EQ(s.elements[0].children[0].name, "BlendingSetting");
}

TEST(IdmlPageItems, PlacedGraphicsAndMedia) {
  InddDocument doc = base_document(17);
  // A PDF without its record: the defaults, and an empty layer option.
  InddPlacedGraphic pdf;
  pdf.uid = 0x50;
  pdf.kind = InddGraphicKind::Pdf;
  pdf.color_policies = std::array<uint32_t, 4>{0, 3, 0, 1};
  Written w = write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) { write_idml_graphic_content(ctx, wr, pdf, {}); });
  pugi::xml_node e = w.root();
  EXPECT_STREQ(e.name(), "PDF");
  EXPECT_EQ(at(e, "RGBVectorPolicy"), "HonorAllProfiles");
  EXPECT_EQ(at(e, "CMYKVectorPolicy"), "IgnoreAll");
  EXPECT_EQ(at(e.child("PDFAttribute"), "PageNumber"), "1");
  EXPECT_EQ(at(e.child("PDFAttribute"), "PDFCrop"), "CropContentVisibleLayers");
  EXPECT_EQ(at(e.child("PDFAttribute"), "TransparentBackground"), "true");
  EXPECT_TRUE(e.child("GraphicLayerOption"));
  EXPECT_FALSE(e.child("GraphicLayerOption").first_child());
  EXPECT_EQ(at(e.child("ClippingPathSettings"), "ClippingType"), "None");
  EXPECT_EQ(at(e.child("ClippingPathSettings"), "Threshold"), "25");
  EXPECT_EQ(at(e.child("ClippingPathSettings"), "Index"), "-1");
  EXPECT_EQ(at(e.child("ClippingPathSettings"), "AppliedPathName"), "$ID/");
  // With a record present its own values count. These leave out PDFCrop and TransparentBackground
  // instead of falling back to the defaults expected above for a graphic without the record.
  pdf.pdf_attributes = InddPdfAttributes{3, 2, 5};
  w = write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) { write_idml_graphic_content(ctx, wr, pdf, {}); });
  EXPECT_FALSE(has(w.root().child("PDFAttribute"), "PDFCrop"));
  EXPECT_FALSE(has(w.root().child("PDFAttribute"), "TransparentBackground"));

  // An image: embedded contents, bounds, layers with a cycle, clipping flags with bit 0 alone.
  InddPlacedGraphic image;
  image.uid = 0x51;
  // The three bytes "abc" are exactly one base64 group, "YWJj", so the first four characters of
  // Contents can be compared whatever follows them.
  image.contents = std::vector<uint8_t>{'a', 'b', 'c'};
  image.graphic_bounds = {0, 0, 10, 20};
  image.image_info = InddImageInfo{false, 0, true, 72, 72, false, std::nullopt};
  image.clipping = InddClippingSettings{0, 2, 0, 25, 0, 0x1};
  // The number after the name is the layer's id and the one before the last is its parent, with
  // 0xFFFFFFFF for none. Top has id 1 and no parent, Inner has id 2 under 1, and Loop has id 3
  // under itself, so a walk that starts from the layers without a parent does not come to it.
  image.graphic_layers = std::vector<InddGraphicLayer>{{false, "Top", 1, true, true, 0xFFFFFFFF, 0},
                                                      {true, "Inner", 2, true, false, 1, 0x8},
                                                      {false, "Loop", 3, true, true, 3, 0}};
  image.layers_flag = true;
  // The frame transform is all zeros. A link is added further down, and with it ActualPpi can be
  // written, but dividing by a scale of 0 gives no usable EffectivePpi, which must then be left
  // out.
  w = write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) {
    write_idml_graphic_content(ctx, wr, image, {0, 0, 0, 0, 0, 0});
  });
  e = w.root();
  EXPECT_FALSE(has(e, "ActualPpi")) << "no link";
  EXPECT_EQ(at(e, "ImageRenderingIntent"), "UseColorSettings");
  EXPECT_EQ(std::string(e.child("Properties").child("Contents").text().get()).substr(0, 4), "YWJj");
  EXPECT_EQ(e.child("Properties").child("Profile").text().as_string(), std::string("$ID/None"));
  EXPECT_EQ(at(e.child("Properties").child("GraphicBounds"), "Bottom"), "20");
  pugi::xml_node clip = e.child("ClippingPathSettings");
  EXPECT_EQ(at(clip, "IncludeInsideEdges"), "false");
  EXPECT_FALSE(has(clip, "InvertPath"));
  EXPECT_FALSE(has(clip, "RestrictToFrame"));
  pugi::xml_node top = e.child("GraphicLayerOption").child("GraphicLayer");
  EXPECT_EQ(at(top, "Self"), "u51GraphicLayerOption1i1");
  // The id of each level is added to the Self of its parent, so the inner layer ends in "i1i2".
  // The same id under two different parents would still give two different Self values.
  EXPECT_EQ(at(top.child("GraphicLayer"), "Self"), "u51GraphicLayerOption1i1i2");
  EXPECT_EQ(at(top.child("GraphicLayer"), "Name"), "$ID/Inner");
  EXPECT_EQ(at(top.child("GraphicLayer"), "Locked"), "true");
  EXPECT_EQ(w.raw.find("Loop"), std::string::npos) << "a layer that is its own parent is never reached";
  image.link = InddLinkResource{};
  w = write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) {
    write_idml_graphic_content(ctx, wr, image, {0, 0, 0, 0, 0, 0});
  });
  EXPECT_EQ(at(w.root(), "ActualPpi"), "72 72");
  EXPECT_FALSE(has(w.root(), "EffectivePpi")) << "a zero frame scale";

  // Media: the file path decoded with backslashes, no Name without a name, version groups.
  InddMediaItem sound;
  sound.uid = 0x52;
  sound.is_sound = true;
  sound.link = InddLinkResource{};
  // The scheme is removed, %3a and %20 are decoded to a colon and a space, and slashes become
  // backslashes, which gives C:\media\a b.mp3.
  sound.link->uri = "file:C%3a/media/a%20b.mp3";
  w = write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) { write_idml_media(ctx, wr, sound, {}); });
  EXPECT_STREQ(w.root().name(), "Sound");
  EXPECT_EQ(at(w.root(), "FilePath"), "C:\\media\\a b.mp3");
  EXPECT_FALSE(has(w.root(), "Name"));
  InddMediaItem movie;
  movie.uid = 0x53;
  movie.playback.name = "Clip";
  // ShowControls and ControllerSkin are written for version 17 and no longer for 18, while Name
  // does not depend on the version.
  for (auto [major, controls] : {std::pair{17u, true}, {18u, false}}) {
    InddDocument d = base_document(major);
    w = write_with(d, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) { write_idml_media(ctx, wr, movie, {}); });
    EXPECT_EQ(has(w.root(), "ShowControls"), controls);
    EXPECT_EQ(has(w.root(), "ControllerSkin"), controls);
    EXPECT_EQ(at(w.root(), "Name"), "Clip");
  }
}

TEST(IdmlPageItems, AnimationAndTiming) {
  InddDocument doc = base_document();
  InddAnimation animation;
  animation.duration = 0.1;
  animation.design_option = 1;
  animation.plays = 1;
  // Offsets are written with five decimals, so 0.123456789 becomes 0.12346 and the whole number 2
  // stays as it is.
  animation.transform_offsets = {0.123456789, 2};
  // Key frames and plain path points are both given. Only MotionPath may come of them;
  // MotionPathPoints must not be written beside it.
  animation.key_frames = {{0, 1, 2}};
  animation.motion_path_points = {{1, 2}};
  // Alpha_Amount is written as OpacityArray and Scale_X as ScaleXArray. They are listed here in
  // the opposite order to the one expected, which shows that the output does not follow the list.
  animation.properties = {{"Scale_X", {{0, 100}}}, {"Alpha_Amount", {{0, 50}, {10, 100}}}};
  InddPageItem item = shape(0x20);
  item.animation = animation;
  Written w = write_item(doc, item);
  pugi::xml_node a = w.root().child("AnimationSetting");
  EXPECT_EQ(at(a, "TransformOffsets"), "0.12346 2");
  EXPECT_FALSE(has(a, "Duration"));
  EXPECT_FALSE(has(a, "DesignOption"));
  EXPECT_EQ(at(a, "EaseType"), "NoEase");
  EXPECT_EQ(w.warnings, (std::vector<std::string>{"item 32: animation Duration 0.1 left out",
                                                  "item 32: animation design option 1 is not known; left out"}));
  pugi::xml_node props = a.child("Properties");
  EXPECT_TRUE(props.child("MotionPath"));
  EXPECT_FALSE(props.child("MotionPathPoints"));
  std::vector<std::string> children;
  for (pugi::xml_node c = props.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) children.emplace_back(c.name());
  EXPECT_EQ(children, (std::vector<std::string>{"MotionPath", "OpacityArray", "ScaleXArray"}));

  // Timing: a target on no written item is dropped; the remaining one is placed first.
  InddSpread spread;
  // The item has to be on a spread of the document, since timing targets are checked against the
  // items written there. 0x31 is found this way and 0x99 is not.
  spread.items = {shape(0x31)};
  doc.spreads = {spread};
  std::vector<InddTimingList> timing = {{2, {{{{0x99, 0, 0, 0}, {0x31, 1, 2, 70}}, 0}}}};
  w = write_with(doc, [&](IdmlWriteContext& ctx, IdmlXmlWriter& wr) { write_timing_setting(ctx, wr, "u10", timing); });
  pugi::xml_node list = w.root().child("TimingList");
  EXPECT_EQ(at(list, "Self"), "u10TimingSetting1TimingList0");
  EXPECT_FALSE(has(list, "TriggerEvent"));
  pugi::xml_node target = list.child("TimingGroup").child("TimingTarget");
  EXPECT_EQ(at(target, "Self"), "u10TimingSetting1TimingList0TimingGroup0i31");
  // Placement counts the targets that are written. 0x31 is second in the list but gets 0, because
  // 0x99 before it was dropped.
  EXPECT_EQ(at(target, "Placement"), "0");
  EXPECT_FALSE(has(target, "DelaySeconds"));
  EXPECT_EQ(w.warnings,
            (std::vector<std::string>{"timing target 153 of \"u10\" is not written; left out",
                                      "u10: trigger code 2 is not known; TriggerEvent left out",
                                      "u10TimingSetting1TimingList0TimingGroup0: Plays 0 left out",
                                      "u10TimingSetting1TimingList0TimingGroup0i31: DelaySeconds 70 left out"}));
  // Leaves only the target 0x99, which is not written. The empty group takes its list and the
  // whole TimingSetting with it.
  timing[0].groups[0].targets.pop_back();
  IdmlWriteContext ctx(doc, "16.0");
  // A writer of its own instead of write_with, which expects its output to parse; here no element
  // is expected at all.
  IdmlXmlWriter empty;
  write_timing_setting(ctx, empty, "u10", timing);
  EXPECT_EQ(text(empty.finish()).find("TimingSetting"), std::string::npos);
}

TEST(IdmlPageItems, FormFieldsStatesAndBehaviours) {
  InddDocument doc = base_document();
  doc.black_swatch_name = "Black";
  InddPageItem button;
  button.uid = 0x40;
  InddFormField field;
  field.form_field_kind = 0;
  field.name = "Go";
  field.required = true;
  field.font_style = "Bold";
  field.bounds = ItemBounds{0, 0, 10, 5};
  InddFormState up, bad;
  up.state_type = 0;
  up.items = {shape(0x41)};
  // No state has the type 5. The state must be dropped together with its shape 0x42, while the
  // first state keeps its own shape.
  bad.state_type = 5;
  bad.items = {shape(0x42)};
  field.states = {up, bad};
  InddBehaviour page;
  page.kind = 4;
  page.uid = 0x43;
  page.event = 87555;
  page.page = 0;
  // An unknown zoom code is reported and left out, and the rest of the behaviour is written. The
  // copy goto_page_name below uses 0 instead, which is left out without a warning.
  page.zoom_code = 1;
  InddBehaviour anchor;
  anchor.kind = 5;
  anchor.uid = 0x44;
  anchor.event = 87554;
  anchor.builtin_name = true;
  // This built-in name is translated to "Go To Destination". The built-in name for going to a
  // page, further down, leads to no Name attribute at all.
  anchor.name = "$$$/Form Actions/GoTo Anchor";
  anchor.labels = {{"k", "v"}};
  InddBehaviour goto_page_name = page;
  goto_page_name.uid = 0x45;
  goto_page_name.zoom_code = 0;
  goto_page_name.builtin_name = true;
  goto_page_name.name = "$$$/Form Actions/GoTo Page";
  InddBehaviour sound;
  sound.kind = 16;
  sound.uid = 0x46;
  sound.event = 87555;
  // No media item has this uid, so SoundItem is left out, yet the behaviour itself is still
  // written with the operation "Play" and without a warning.
  sound.media_uid = 0x99;
  field.behaviours = {page, anchor, goto_page_name, sound};
  // Stores a copy of the field. The later parts of this test change field again and must assign it
  // to content each time before they write.
  button.content = field;
  Written w = write_item(doc, button);
  pugi::xml_node b = w.root();
  EXPECT_STREQ(b.name(), "Button");
  EXPECT_EQ(at(b, "Name"), "Go");
  // Required and the font style are set on the field but are not for a push button. The check box
  // at the end of the test, made from the same field, does write both.
  EXPECT_FALSE(has(b, "Required"));
  EXPECT_FALSE(has(b, "FontStyle"));
  EXPECT_FALSE(has(b, "AppliedObjectStyle"));
  EXPECT_FALSE(has(b, "FillColor"));
  EXPECT_EQ(at(b.child("Properties").child("PathBoundingBox"), "Right"), "10");
  pugi::xml_node state = b.child("State");
  EXPECT_EQ(at(state, "Self"), "u40i0");
  EXPECT_EQ(state.child("Properties").child("Statetype").text().as_string(), std::string("Up"));
  EXPECT_TRUE(state.child("Rectangle"));
  EXPECT_FALSE(state.next_sibling("State"));
  pugi::xml_node go = b.child("GotoPageBehavior");
  // Pages are stored from 0 and written from 1.
  EXPECT_EQ(at(go, "PageNumber"), "1");
  EXPECT_FALSE(has(go, "ZoomSetting"));
  EXPECT_EQ(at(go, "BehaviorEvent"), "MouseUp");
  pugi::xml_node to_anchor = b.child("GotoAnchorBehavior");
  EXPECT_EQ(at(to_anchor, "Name"), "Go To Destination");
  EXPECT_EQ(at(to_anchor, "FilePath"), "");
  EXPECT_EQ(to_anchor.child("Properties").child("AnchorItem").text().as_string(), std::string("0"));
  EXPECT_TRUE(to_anchor.child("Properties").child("Label"));
  EXPECT_FALSE(has(go.next_sibling("GotoPageBehavior"), "Name"));
  pugi::xml_node sound_b = b.child("SoundBehavior");
  EXPECT_FALSE(has(sound_b, "SoundItem"));
  EXPECT_EQ(at(sound_b, "Operation"), "Play");
  EXPECT_EQ(w.warnings, (std::vector<std::string>{"item 64: state type 5 is not known; state left out",
                                                  "behaviour 67: zoom code 1 is not known; left out"}));

  // Other kinds: a multi-state object's states by number; behaviours reported, not written.
  field.form_field_kind = 6;
  field.states = {up};
  field.states[0].state_type = 10;
  button.content = field;
  w = write_item(doc, button);
  EXPECT_STREQ(w.root().name(), "MultiStateObject");
  // The state's Self ends in its type in hexadecimal, so type 10 gives "ia". The value itself is
  // typed as a long here, where a button has a word such as "Up".
  EXPECT_EQ(at(w.root().child("State"), "Self"), "u40ia");
  EXPECT_EQ(at(w.root().child("State").child("Properties").child("Statetype"), "type"), "long");
  EXPECT_EQ(w.warnings, std::vector<std::string>{"item 64: behaviours of a MultiState left out"});
  field.form_field_kind = 1;
  field.states = {};
  field.applied_font = "Minion";
  button.content = field;
  w = write_item(doc, button);
  EXPECT_EQ(at(w.root(), "Required"), "true");
  EXPECT_EQ(at(w.root(), "FontStyle"), "Bold");
  EXPECT_EQ(w.warnings, std::vector<std::string>{"item 64: behaviours of a CheckBox left out"});
}

TEST(IdmlPageItems, TextPathsAndEpsText) {
  InddDocument doc = base_document();
  InddPageItem line = shape(0x20, 3);
  InddTextOnPath path;
  path.path_uid = 0x21;
  path.start_bracket = 1.5;
  line.text_on_path = path;
  Written w = write_item(doc, line);
  pugi::xml_node t = w.root().child("TextPath");
  // Only the start bracket is set, yet EndBracket, FlipPathEffect and both neighbours are written
  // as well. No story is given, so ParentStory is not among the names.
  EXPECT_EQ(attr_names(t), (std::vector<std::string>{"Self", "FlipPathEffect", "StartBracket", "EndBracket",
                                                    "PreviousTextFrame", "NextTextFrame"}));
  EXPECT_EQ(at(t, "StartBracket"), "1.5");

  InddPageItem eps;
  eps.uid = 0x22;
  // The bounds are stored as left, top, right, bottom and written as Top, Left, Bottom, Right.
  // From {5, 6, 7, 8} the Top is therefore 6.
  eps.content = InddEpsText{{}, {1, 2, 3, 4}, {5, 6, 7, 8}};
  // The label needs a Properties element as well, which comes first; the EPS data is in the second
  // one, hence next_sibling in the check below.
  eps.labels = {{"a", "b"}};
  w = write_item(doc, eps);
  pugi::xml_node props = w.root().child("Properties").next_sibling("Properties");
  EXPECT_TRUE(props.child("EPSTextData"));
  EXPECT_EQ(attr_names(props.child("EPSTextAttributeBounds")),
            (std::vector<std::string>{"Top", "Left", "Bottom", "Right"}));
  EXPECT_EQ(at(props.child("EPSTextAttributeBounds"), "Top"), "6");
}

namespace {

// A spread part holding one page and the spread's items, as the spread writer frames them.
std::vector<uint8_t> spread_part(IdmlWriteContext& ctx, const InddSpread& spread) {
  // The spread and the package root are still open when the writer is handed to finish_part; only
  // the page is closed here, so that the items become its siblings and not its children.
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Spread");
  w.start_element("Spread");
  w.attr("Self", "u" + hex_lower(spread.uid));
  w.attr("ItemTransform", "1 0 0 1 0 0");
  w.start_element("Page");
  w.attr("Self", "u81");
  w.attr("GeometricBounds", "0 0 792 612");
  // Moves the page up by 396, half of its height of 792, so that the spread's origin lies at the
  // middle of the page's left edge. A frame shifted to (100, -300) therefore starts 96 below the
  // top of the page.
  w.attr("ItemTransform", "1 0 0 1 0 -396");
  w.end_element();
  for (const InddPageItem& item : spread.items) write_idml_page_item(ctx, w, item, 0, {});
  return ctx.finish_part(w);
}

InddDocument spread_document() {
  InddDocument doc = base_document(16);
  doc.black_swatch_name = "Black";
  InddLayer layer;
  layer.uid = 0x60;
  layer.name = "Layer 1";
  layer.visible = 1;
  layer.printable = 1;
  doc.layers = {layer};
  doc.active_layer = 0x60;
  InddStory story;
  story.uid = 0x90;
  doc.story_records = {story};
  // Takes the item by value, marks it as lying directly on the spread and gives it the document's
  // one layer. The members of the group are left without this, as nested items write no layer.
  auto on_layer = [](InddPageItem item) {
    item.on_spread = true;
    item.layer_uid = 0x60;
    return item;
  };
  InddPageItem first = on_layer(text_frame(0x10, 0x90));
  first.transform = {1, 0, 0, 1, 100, -300};
  // The thread has to be linked from both ends: this frame names 0x11 as the next one, and 0x11
  // names 0x10 as the previous.
  std::get<InddTextFrame>(first.content).next_item = 0x11;
  InddTextFrameOptions columns;
  columns.column_count = 2;
  columns.column_gutter = 14;
  columns.insets = {4, 6, 8, 10};
  std::get<InddTextFrame>(first.content).options = columns;
  InddPageItem second = on_layer(text_frame(0x11, 0x90));
  second.transform = {1, 0, 0, 1, 300, -300};
  std::get<InddTextFrame>(second.content).previous_item = 0x10;
  InddPageItem filled = on_layer(shape(0x20));
  filled.path = square(50);
  filled.attributes = attrs({{28264, attr::I32{0x40}}, {28261, attr::F64{2}}});
  filled.text_wrap = InddTextWrap{};
  filled.text_wrap->mode = 6;  // contour
  filled.text_wrap->offsets = {5, 6, 7, 8};  // left, top, right, bottom
  InddPageItem line = shape(0x21, 3);
  line.path = square(10);
  // A line has an open path; the square's corners are reused, but the last side is not closed.
  line.path[0].open = true;
  InddPageItem oval = shape(0x22, 1);
  oval.path = square(20);
  InddPageItem group = on_layer(InddPageItem{});
  group.uid = 0x23;
  group.content = InddGroup{};
  group.children = {line, oval};
  InddPageItem framed = on_layer(shape(0x24));
  framed.path = square(80);
  InddPlacedGraphic image;
  image.uid = 0x25;
  image.graphic_bounds = {0, 0, 80, 80};
  image.link = InddLinkResource{};
  // The link has a uid of its own, 0x26, beside that of the image, 0x25. Each uid in this document
  // is used once, because uids become Self values and the test checks that references resolve.
  image.link->id = 0x26;
  image.link->uri = "file:pic.png";
  image.link->resource_format = "PNG";
  image.contents = std::vector<uint8_t>{0x89, 'P', 'N', 'G'};
  framed.graphics = {image};
  InddSpread spread;
  spread.uid = 0x80;
  spread.items = {first, second, filled, group, framed};
  doc.spreads = {spread};
  return doc;
}

}  // namespace

TEST(IdmlPageItems, SpreadOfItemsReadsBack) {
  InddDocument doc = spread_document();
  using Unresolved = std::pair<std::set<std::string>, std::set<std::string>>;
  // Writes the whole package, puts the hand-framed spread in place of part Spread_u80, and stores
  // the parts again. The warnings of both writers are joined, and references are checked after the
  // exchange, so they include those of the new spread. Either output pointer may be null.
  auto package_of = [&](std::vector<std::string>* warnings, Unresolved* references = nullptr) {
    WrittenPackage written = write_package(doc, "16.0");
    IdmlParts& parts = written.parts;
    IdmlWriteContext ctx = make_write_context(doc, "16.0", "doc.indd");
    parts["Spreads/Spread_u80.xml"] = spread_part(ctx, doc.spreads[0]);
    if (warnings) {
      *warnings = written.warnings;
      warnings->insert(warnings->end(), ctx.warnings.begin(), ctx.warnings.end());
    }
    if (references) *references = unresolved(parts);
    return store_idml_package(part_views(parts));
  };
  std::vector<std::string> warnings;
  Unresolved references;
  auto package = package_of(&warnings, &references);
  ASSERT_TRUE(package);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  // The default text styles the story names are the styles part's to define; the preference
  // defaults name [No paragraph style] and the [None] object style every document holds.
  for (const char* style : {"CharacterStyle/$ID/[No character style]", "ParagraphStyle/$ID/NormalParagraphStyle",
                            "ParagraphStyle/$ID/[No paragraph style]", "ObjectStyle/$ID/[None]"})
    references.first.erase(style);
  // Compared with an empty set rather than by size, so that a failure prints the names left
  // unresolved.
  EXPECT_EQ(references.first, std::set<std::string>{});
  EXPECT_EQ(references.second, std::set<std::string>{});
  auto read = idml::parse_idml_package(*package, "doc.idml", {});
  ASSERT_TRUE(read) << read.error().display();
  // Notes (the empty story, the shapes left to the drawing layer), never a warning.
  for (const udm::ModelDiagnostic& d : read->diagnostics)
    if (d.severity != udm::Severity::Info)
      ADD_FAILURE() << udm::severity_text(d.severity) << " " << d.code << " " << d.message;
  // Both threaded frames of the story, where their transforms put them on the page.
  ASSERT_EQ(read->document.sections.size(), 1u);
  const auto& frames = read->document.sections[0].text_frame_list;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame, "u10");
  EXPECT_EQ(frames[1].frame, "u11");
  EXPECT_EQ(frames[1].story, "u90");
  // The transforms put the frames at x 100 and 300, so their left edges are 200 apart. The third
  // number of the box is the width, 100 for both, not the right edge, which would be 200 for the
  // first frame.
  EXPECT_EQ(frames[1].bbox[0] - frames[0].bbox[0], 200);
  EXPECT_EQ(frames[0].bbox[2], 100);
  // The first frame's columns and insets, and the rectangle's wrap with its offsets.
  const auto& section = read->document.sections[0];
  auto columns = section.text_frames.find("u10");
  ASSERT_NE(columns, section.text_frames.end());
  EXPECT_EQ(columns->second.columns, (udm::TextFramePrefs::Columns{2, 14}));
  EXPECT_EQ(columns->second.inset, (std::array<double, 4>{4, 6, 8, 10}));
  // Only the rectangle has a wrap with a mode. The other items are written with mode "None" and
  // must not produce outlines.
  ASSERT_EQ(section.text_wrap.outlines.size(), 1u);
  const udm::WrapOutline& wrap = section.text_wrap.outlines[0];
  EXPECT_EQ(wrap.item, "u20");
  // The reader names the sides, so the stored order left 5, top 6, right 7, bottom 8 is compared
  // as top 6, left 5, bottom 8, right 7.
  EXPECT_EQ((std::array{wrap.offset_top, wrap.offset_left, wrap.offset_bottom, wrap.offset_right}),
            (std::array<double, 4>{6, 5, 8, 7}));
  auto again = package_of(nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *package);
}

namespace {

// Copies an element with its attributes and children by recursion. Attributes go first, as they
// belong to the start tag and cannot follow content. Text that begins with a line break is taken
// for indentation and skipped; comments and other node types are not copied.
void copy_element(IdmlXmlWriter& w, const pugi::xml_node& node) {
  w.start_element(node.name());
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) w.attr(a.name(), a.value());
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element)
      copy_element(w, child);
    else if (child.type() == pugi::node_pcdata && !std::string_view(child.value()).starts_with("\n"))
      w.content_text(child.value());
  w.end_element();
}

// The twin's spread with its page items replaced by ours: the Spread element and its pages as
// the twin has them, then every item of the INDD spread as the page-item writer writes it.
std::vector<uint8_t> spread_with_our_items(IdmlWriteContext& ctx, std::string_view twin_part, const InddSpread& spread) {
  auto parsed = support::parse_xml(twin_part);
  EXPECT_TRUE(parsed);
  // The element inside the package root, which is itself a Spread in the package namespace. The
  // attributes to copy are on the inner one.
  pugi::xml_node twin = (*parsed)->document_element().child("Spread");
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Spread");
  w.start_element("Spread");
  for (pugi::xml_attribute a = twin.first_attribute(); a; a = a.next_attribute()) w.attr(a.name(), a.value());
  // Only Page children are taken over. The twin's items and any other children are left behind, so
  // that every frame in the result comes from our own writer.
  for (pugi::xml_node page = twin.child("Page"); page; page = page.next_sibling("Page")) copy_element(w, page);
  for (const InddPageItem& item : spread.items) write_idml_page_item(ctx, w, item, 0, {});
  return ctx.finish_part(w);
}

}  // namespace

TEST(IdmlPageItems, SampleWithImageFramesMatchItsTwin) {
  const std::filesystem::path dir = std::filesystem::path(QM_SHARED_DIR) / "corpus/metanorma/sample-with-image";
  auto bytes = file_bytes(dir / "sample-with-image.indd");
  auto model = read_indd_model(bytes);
  ASSERT_TRUE(model);
  const InddDocument* doc = &model->document;
  auto twin = file_bytes(dir / "sample-with-image.idml");
  auto zip = support::ZipReader::open(twin);
  ASSERT_TRUE(zip);
  idml::PackageParts parts;
  for (const auto& entry : zip->entries())
    if (auto part = zip->read(entry, 1 << 26)) parts[entry.name] = std::move(*part);

  // One context serves all spreads, so the single check after the loop covers the warnings of
  // every one of them.
  IdmlWriteContext ctx = make_write_context(*doc, idml_dom_version(*doc, model->master_minor), "doc.indd");
  // A full copy of the twin in which only the spreads are exchanged. Stories, styles and resources
  // are the same in both packages, so a difference between the two readings must come from the
  // spreads.
  idml::PackageParts ours = parts;
  for (const InddSpread& spread : doc->spreads) {
    std::string name = "Spreads/Spread_u" + hex_lower(spread.uid) + ".xml";
    // Checked before the part is looked up, because operator[] would add an empty part under a
    // wrong name and hide the mismatch.
    ASSERT_TRUE(parts.contains(name)) << name;
    ours[name] = spread_with_our_items(ctx, text(parts[name]), spread);
  }
  EXPECT_EQ(ctx.warnings, std::vector<std::string>{});
  auto theirs_read = idml::parse_idml_parts(parts, "twin.idml", {});
  auto ours_read = idml::parse_idml_parts(ours, "ours.idml", {});
  ASSERT_TRUE(theirs_read && ours_read);
  auto frames = [](const idml::IdmlOutput& out) {
    std::vector<std::string> list;
    for (const auto& section : out.document.sections)
      for (const udm::SectionTextFrame& f : section.text_frame_list) {
        char box[128];
        // Two decimals keep small rounding differences in the transforms from failing the
        // comparison. With the frame, the story and the page in the same line, a failure shows
        // which frame moved and where to.
        std::snprintf(box, sizeof box, " %.2f %.2f %.2f %.2f", f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]);
        list.push_back(f.frame + " " + f.story + " p" + std::to_string(f.page_index) + box);
      }
    return list;
  };
  EXPECT_EQ(frames(*ours_read), frames(*theirs_read));
  // Without a fixed count, two empty lists would also compare equal.
  EXPECT_EQ(frames(*ours_read).size(), 7u);
  // Each frame's columns, insets, justification and auto-sizing, and the wraps, as the twin's.
  ASSERT_EQ(ours_read->document.sections.size(), theirs_read->document.sections.size());
  for (size_t i = 0; i < ours_read->document.sections.size(); ++i) {
    const udm::Section& a = ours_read->document.sections[i];
    const udm::Section& b = theirs_read->document.sections[i];
    EXPECT_EQ(a.text_frames.size(), b.text_frames.size());
    // Walks the twin's frames and looks each one up in ours. Together with the equal sizes this
    // means that both hold the same set of frames.
    for (const auto& [id, prefs] : b.text_frames) {
      auto found = a.text_frames.find(id);
      ASSERT_NE(found, a.text_frames.end()) << id;
      EXPECT_EQ(found->second.columns, prefs.columns) << id;
      EXPECT_EQ(found->second.inset, prefs.inset) << id;
      EXPECT_EQ(found->second.vertical_justification, prefs.vertical_justification) << id;
      EXPECT_EQ(found->second.auto_sizing_type, prefs.auto_sizing_type) << id;
      EXPECT_EQ(found->second.first_baseline_offset, prefs.first_baseline_offset) << id;
    }
    EXPECT_EQ(a.text_wrap.outlines, b.text_wrap.outlines);
  }
  auto diagnostics = [](const idml::IdmlOutput& out) {
    std::vector<std::string> list;
    for (const auto& d : out.diagnostics) list.push_back(d.code + " " + d.message);
    return list;
  };
  // The twin may have diagnostics of its own, so the lists are compared with each other and not
  // with an empty one; ours may neither add nor lose a message.
  EXPECT_EQ(diagnostics(*ours_read), diagnostics(*theirs_read));
}
