// Resources/Preferences.xml: the PreferenceValues template, the ElementValues preferences and the
// document's preference data, merged; text and page-item defaults; index options by language.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "idml/package.h"
#include "idml_package_check.h"
#include "indd/idml/context.h"
#include "indd/idml/mod.h"
#include "indd/idml/preferences.h"
#include "indd/model/document.h"
#include "support/xml.h"

using namespace indd;
using namespace idml_package_check;

namespace {

// Owns the parsed document that the nodes point into. pugi nodes are bare handles, so one taken
// from a Prefs must not be used after that Prefs is gone. root() dereferences xml unchecked and
// needs a parse that succeeded.
struct Prefs {
  support::XmlDocumentPtr xml;
  pugi::xml_node root() const { return xml->document_element(); }
  pugi::xml_node element(const char* name) const { return root().child(name); }
  std::string value(const char* element_name, const char* attribute) const {
    pugi::xml_attribute a = element(element_name).attribute(attribute);
    return a ? a.value() : "<none>";
  }
  // Element names in document order with repeats kept, so tests can count duplicates and compare
  // positions.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (pugi::xml_node e : root().children())
      if (e.type() == pugi::node_element) out.push_back(e.name());
    return out;
  }
};

// With no dom the version comes from the document itself: major 16 and minor 0 give "16.0". Tests
// pass a dom to aim at a minor version the document doesn't carry. A failed parse is recorded
// without stopping the test and leaves xml null.
Prefs preferences(const InddDocument& doc, std::string dom = {}) {
  if (dom.empty()) dom = std::to_string(doc.major_version) + "." + std::to_string(doc.minor_version);
  IdmlWriteContext ctx = make_write_context(doc, dom, "x.indd");
  auto parsed = support::parse_xml(text(write_idml_preferences(ctx)));
  EXPECT_TRUE(parsed);
  return {parsed ? std::move(*parsed) : nullptr};
}

// A document with nothing but a version, so that what its Preferences.xml holds comes from the
// template and the writer's defaults.
InddDocument document(uint32_t major, uint32_t minor = 0) {
  InddDocument doc;
  doc.major_version = major;
  doc.minor_version = minor;
  return doc;
}

}  // namespace

TEST(IdmlPreferences, TemplateAloneAndItsVersions) {
  InddDocument doc = document(16);
  Prefs p = preferences(doc);
  std::vector<std::string> names = p.names();
  // This has to stop the test when it fails: front() below needs a list that isn't empty.
  ASSERT_GE(names.size(), 33u);
  EXPECT_EQ(names.front(), "ButtonPreference");
  // The model's elements go after the template's: FootnoteOption is also in the template.
  EXPECT_EQ(std::ranges::count(names, "FootnoteOption"), 1);
  EXPECT_NE(std::ranges::find(names, "EPubExportPreference"), names.end());
  // With no view settings in the document the template's order stands and RulerOrigin leads.
  // ModelValuesWin sets a view setting and expects that one in front instead.
  EXPECT_EQ(std::string(p.element("ViewPreference").first_attribute().name()), "RulerOrigin");
  EXPECT_EQ(p.value("ViewPreference", "RulerOrigin"), "SpreadOrigin");
  pugi::xml_node frame = p.element("TextFramePreference");
  EXPECT_EQ(std::string(frame.first_attribute().name()), "ColumnRuleStrokeWidth");
  EXPECT_EQ(p.value("TextFramePreference", "ColumnRuleStrokeColor"), "Color/Black");
  EXPECT_EQ(p.value("TextFramePreference", "FootnotesMinimumSpacing"), "12");
  EXPECT_EQ(p.value("PrintPreference", "TilingType"), "Auto");
  EXPECT_EQ(p.value("PrintPreference", "PDFPassthrough"), "false");
  EXPECT_EQ(p.value("PrintPreference", "PrintRecord"), "<none>");
  EXPECT_EQ(p.value("XMLExportPreference", "ViewAfterExport"), "false");
  EXPECT_EQ(p.value("DocumentPreference", "SpreadHiddenVisibility"), "<none>");
  // No object styles: the default object style references go.
  EXPECT_EQ(p.value("PageItemDefault", "AppliedGridObjectStyle"), "<none>");
  EXPECT_EQ(p.value("PageItemDefault", "GapColor"), "<none>");
  EXPECT_EQ(p.value("PageItemDefault", "ArrowHeadAlignment"), "InsidePath");

  // Version 7 lies below the point where these elements and attributes start. Each was found at 16
  // above, so together the two documents show that the version decides.
  InddDocument old = document(7);
  Prefs p7 = preferences(old);
  std::vector<std::string> old_names = p7.names();
  EXPECT_EQ(std::ranges::find(old_names, "EPubExportPreference"), old_names.end());
  EXPECT_EQ(std::ranges::find(old_names, "HTMLExportPreference"), old_names.end());
  EXPECT_EQ(p7.value("PrintPreference", "PDFPassthrough"), "<none>");
  EXPECT_EQ(p7.value("TextFramePreference", "ColumnRuleStrokeWidth"), "<none>");

  // GapColor and SpreadHiddenVisibility are absent at 16 and present at 20. The 19.1 case below
  // narrows the second one: it starts after 19.1 and no later than 20.0.
  InddDocument v20 = document(20);
  Prefs p20 = preferences(v20);
  EXPECT_EQ(p20.value("DocumentPreference", "SpreadHiddenVisibility"), "false");
  EXPECT_EQ(p20.value("PageItemDefault", "GapColor"), "Swatch/None");
  EXPECT_STREQ(p20.element("XMLPreference").child("Properties").child("DefaultImageTagColor").text().get(), "Violet");
  InddDocument v19 = document(19);
  EXPECT_EQ(preferences(v19, "19.1").value("DocumentPreference", "SpreadHiddenVisibility"), "<none>");
}

TEST(IdmlPreferences, ModelValuesWin) {
  InddDocument doc = document(21);
  // The first two numbers are page width and height. They differ, so swapping them would show in
  // the PageWidth and PageHeight checks.
  doc.document_setup = InddDocumentSetup{500, 700, 1, 2, 3, 4, 1, 2, 1};
  doc.preferences.ruler_origin = 1;
  // Each entry is value, element, attribute, in that order. The last one names an element the
  // writer doesn't know; it must be dropped and not turned into a new element.
  doc.preferences.settings = {{"Millimeters", "ViewPreference", "HorizontalMeasurementUnits"},
                              {"3", "MarginPreference", "ColumnCount"},
                              {"x", "NotAPreference", "Value"}};
  doc.preferences.contour = InddContourOption{1, 0};
  // The second number is the uid of the rule's colour. Zero means no colour and is written as "n";
  // WholePackageReadsBack gives 0x40 here and gets Color/Black through reference_names.
  doc.preferences.column_rule = InddColumnRule{2, 0};
  // The lengths sit on both sides of a full Base64 line. 55 bytes make 19 groups of three, the
  // last one padded, so 76 characters; 54 bytes make 18 groups, so 72, and no line feed follows.
  doc.preferences.text_properties = {{"PrintPreference", "PrintRecord", std::string(55, 'a')},
                                     {"PrintBookletPrintPreference", "PrintRecord", std::string(54, 'a')}};
  doc.assignment_name = "Unassigned InCopy Content";
  // The first test has no object styles and loses the default style references. With this style
  // present the grid reference comes back, while the text one stays out because no style here
  // matches it.
  InddObjectStyle grid_style;
  grid_style.name = "[Normal Grid]";
  grid_style.name_flag = true;
  doc.object_styles[0x30] = grid_style;
  // The dom is given because the document alone would mean 21.0. ContourTolerance depends on the
  // minor version: left out at 21.3, written at 21.4, which the last lines of the test check on
  // the same document.
  Prefs p = preferences(doc, "21.3");
  EXPECT_EQ(p.value("DocumentPreference", "PageHeight"), "700");
  EXPECT_EQ(p.value("DocumentPreference", "PageWidth"), "500");
  EXPECT_EQ(p.value("DocumentPreference", "Intent"), "WebIntent");
  // A binding code without a text removes the template's PageBinding too.
  EXPECT_EQ(p.value("DocumentPreference", "PageBinding"), "<none>");
  EXPECT_EQ(p.value("ViewPreference", "RulerOrigin"), "PageOrigin");
  EXPECT_EQ(p.value("ViewPreference", "HorizontalMeasurementUnits"), "Millimeters");
  // The setting from the document moves ahead of RulerOrigin, which leads when the template stands
  // alone.
  EXPECT_EQ(std::string(p.element("ViewPreference").first_attribute().name()), "HorizontalMeasurementUnits");
  EXPECT_EQ(p.value("TextFramePreference", "ColumnRuleStrokeColor"), "n");
  EXPECT_EQ(p.value("LayoutAdjustmentPreference", "SnapZone"), "0.70866141732283");
  EXPECT_EQ(p.value("PageItemDefault", "AppliedGridObjectStyle"), "ObjectStyle/$ID/[Normal Grid]");
  EXPECT_EQ(p.value("PageItemDefault", "AppliedTextObjectStyle"), "<none>");
  // A model element the template lacks follows the template's elements.
  std::vector<std::string> names = p.names();
  auto margin = std::ranges::find(names, "MarginPreference");
  ASSERT_NE(margin, names.end());
  // Compares positions in the name list. If LayoutAdjustmentPreference were not there, find would
  // give the end, whose position is the largest, and the check would fail too.
  EXPECT_GT(margin - names.begin(), std::ranges::find(names, "LayoutAdjustmentPreference") - names.begin());
  EXPECT_EQ(std::ranges::find(names, "NotAPreference"), names.end());
  // Base64 of 55 bytes is one line of 76 characters, ended by a line feed; 54 bytes are shorter.
  std::string record = p.value("PrintPreference", "PrintRecord");
  // The 4 is the length of the "$ID/" put before the encoded bytes, 76 is the full Base64 line and
  // 1 its line feed.
  EXPECT_EQ(record.size(), 4u + 76 + 1);
  EXPECT_EQ(record.back(), '\n');
  EXPECT_NE(p.value("PrintBookletPrintPreference", "PrintRecord").back(), '\n');
  pugi::xml_node contour = p.element("TextWrapPreference").child("ContourOption");
  EXPECT_STREQ(contour.attribute("ContourType").value(), "DetectEdges");
  EXPECT_FALSE(contour.attribute("ContourTolerance"));
  Prefs current = preferences(doc, "21.4");
  EXPECT_STREQ(current.element("TextWrapPreference").child("ContourOption").attribute("ContourTolerance").value(), "5");
}

// A document's element over the template's: the document's attributes first, then the template's
// others in their order, each name once, and the template's children kept.
TEST(IdmlPreferences, DocumentElementOverTheTemplate) {
  auto attribute_names = [](pugi::xml_node e) {
    std::vector<std::string> out;
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) out.push_back(a.name());
    return out;
  };
  // Raw format adds no indentation or line breaks, so equal strings mean the same attributes in
  // the same order and the same children.
  auto markup = [](pugi::xml_node e) {
    std::ostringstream out;
    e.print(out, "", pugi::format_raw);
    return out.str();
  };
  // The baseline: the same version without preferences. A difference between the two outputs can
  // then come only from the three values set below.
  const Prefs plain = preferences(document(16));
  InddDocument doc = document(16);
  doc.preferences.settings = {{"true", "PrintPreference", "Collating"}, {"7", "PrintPreference", "Copies"}};
  doc.preferences.text_properties = {{"PrintPreference", "PrintRecord", "abc"}};
  const Prefs p = preferences(doc);
  // The two settings come first in the order they were given, then the text property, then what
  // the template has left. PrintRecord needs no filter in the loop, since the template has none at
  // version 16, as the first test checks.
  std::vector<std::string> expected = {"Collating", "Copies", "PrintRecord"};
  for (const std::string& name : attribute_names(plain.element("PrintPreference")))
    if (name != "Collating" && name != "Copies") expected.push_back(name);
  EXPECT_EQ(attribute_names(p.element("PrintPreference")), expected);
  EXPECT_EQ(p.value("PrintPreference", "Collating"), "true");
  EXPECT_EQ(p.value("PrintPreference", "Copies"), "7");
  // "abc" is exactly one group of three bytes, so its Base64 form has four characters, no padding
  // and no line feed.
  EXPECT_EQ(p.value("PrintPreference", "PrintRecord"), "$ID/YWJj");
  // Without this check two absent Properties would both print as empty text and the comparison
  // below would pass without comparing a thing.
  ASSERT_TRUE(plain.element("PrintPreference").child("Properties"));
  EXPECT_EQ(markup(p.element("PrintPreference").child("Properties")), markup(plain.element("PrintPreference").child("Properties")));
  // Everything else is the template's alone.
  EXPECT_EQ(p.names(), plain.names());
  for (const std::string& name : plain.names()) {
    if (name == "PrintPreference") continue;
    EXPECT_EQ(markup(p.element(name.c_str())), markup(plain.element(name.c_str()))) << name;
  }
}

TEST(IdmlPreferences, PageItemAndTextDefaults) {
  InddDocument doc = document(16);
  AttrList items;
  items.entries = {{28291, AttrValue{attr::U32{1}}}};
  doc.preferences.page_item_defaults = items;
  // Zero stands for no default style, and the writer falls back to the built-in [No paragraph
  // style] in TextDefault.
  doc.preferences.default_paragraph_style = 0;
  doc.preferences.default_character_style = 0x41;
  InddTextStyle paragraph;
  paragraph.name = "Body";
  // This flag makes the entry a paragraph style. The index test leaves it unset for its character
  // style.
  paragraph.attr_mode_flag = true;
  doc.text_styles[0x41] = paragraph;  // a paragraph style named as the character default
  InddGridPreference grid;
  grid.element_name = "LayoutGridDataInformation";
  grid.grid.font_style = "Regular";
  // Scales are kept as factors and written as percentages: 0.8 becomes 80. The vertical scale
  // isn't set here and comes out as 100.
  grid.grid.horizontal_scale = 0.8;
  doc.preferences.grid_data = {grid};
  Prefs p = preferences(doc);
  pugi::xml_node fitting = p.element("FrameFittingOption");
  std::string attrs;
  for (pugi::xml_attribute a = fitting.first_attribute(); a; a = a.next_attribute())
    attrs += std::string(a.name()) + "=" + a.value() + " ";
  // One string of all attributes checks their order and that no other is written, besides the
  // values. The document supplies a single page item attribute, so the rest of the element is
  // filled in by the writer.
  EXPECT_EQ(attrs, "AutoFit=true LeftCrop=0 TopCrop=0 RightCrop=0 BottomCrop=0 FittingOnEmptyFrame=None "
                   "FittingAlignment=TopLeftAnchor ");
  EXPECT_EQ(p.value("TextDefault", "AppliedParagraphStyle"), "ParagraphStyle/$ID/[No paragraph style]");
  EXPECT_EQ(p.value("LayoutGridDataInformation", "HorizontalScale"), "80");
  EXPECT_EQ(p.value("LayoutGridDataInformation", "VerticalScale"), "100");

  // Empty tab lists of old versions are left out; lists of lists become nested ListItems.
  IdmlProperties properties = {{"TabList", IdmlValue{"list", IdmlRecords{}}}};
  // The function edits the list in place and the limit lies between the two calls: at version 8
  // the empty tab list stays, at 7 it goes.
  drop_old_tab_lists(properties, 8);
  EXPECT_EQ(properties.size(), 1u);
  drop_old_tab_lists(properties, 7);
  EXPECT_TRUE(properties.empty());
  // One inner list with two typed values gives one child, which in turn holds two. The size is
  // asserted first because the next lines index into children.
  IdmlElement list = typed_property_element(
      "Features", IdmlValue{"list", IdmlLists{{{"string", "liga"}, {"long", "1"}}}});
  ASSERT_EQ(list.children.size(), 1u);
  EXPECT_EQ(list.children[0].children.size(), 2u);
  EXPECT_EQ(*list.children[0].children[1].attribute("type"), "long");
}

TEST(IdmlPreferences, IndexOptionsByLanguage) {
  struct Case {
    const char* what;
    std::optional<std::string> black, assignment;
    const char* title;
    const char* separator;
  };
  // The title and the separator don't follow the same clue. A Japanese swatch name is enough for
  // the Japanese title, even beside an English assignment name, but the ideographic comma appears
  // only in the row whose assignment name is Japanese. In the Korean row the assignment name
  // decides although the swatch is German.
  const Case cases[] = {
      {"French swatch", "Noir", std::nullopt, "Index", "; "},
      {"Japanese swatch, English assignment", "黒", "Unassigned InCopy Content", "索引", "; "},
      {"Japanese assignment", "黒", "アサインされていない InCopy の内容", "索引", "\u3001"},
      {"Korean assignment", "Schwärze", "할당되지 않은 InCopy 내용", "색인", "; "},
  };
  for (const Case& c : cases) {
    InddDocument doc = document(16);
    doc.black_swatch_name = c.black;
    doc.assignment_name = c.assignment;
    Prefs p = preferences(doc);
    EXPECT_EQ(p.value("IndexOptions", "Title"), c.title) << c.what;
    EXPECT_EQ(p.value("IndexOptions", "BetweenEntriesSeparator"), c.separator) << c.what;
    EXPECT_EQ(p.value("IndexOptions", "PageRangeSeparator"), "^=") << c.what;
  }

  InddDocument doc = document(16);
  InddIndexOptions options;
  options.title = "Register";
  // An en dash is written as the code "^=", the same text that documents without index options get
  // above.
  options.page_range_separator = "\u2013";
  // The array counts from 0 and the attributes from 1, so entry 0 becomes Level1Style.
  options.level_styles[0] = "Level";
  InddTextStyle character;
  character.name = "Level";
  doc.text_styles[0x41] = character;
  doc.preferences.index_options = options;
  Prefs p = preferences(doc);
  // A title stored in the document replaces the one that would be picked by language.
  EXPECT_EQ(p.value("IndexOptions", "Title"), "Register");
  EXPECT_EQ(p.value("IndexOptions", "PageRangeSeparator"), "^=");
  // A name that only a character style has gives the paragraph default.
  EXPECT_EQ(p.value("IndexOptions", "Level1Style"), "ParagraphStyle/$ID/[No paragraph style]");
}

TEST(IdmlPreferences, WholePackageReadsBack) {
  InddDocument doc = document(16);
  InddColour black;
  black.name = "Black";
  black.uid = 0x40;
  black.space = 1;
  black.values = {0, 0, 0, 100};
  black.visible = true;
  doc.colors = {black};
  // Links the swatch's uid to the name that references use. The column rule below names its colour
  // by this uid, and without the entry there would be no Color/Black to write for it.
  doc.reference_names = {{0x40, "Color/Black"}};
  doc.black_swatch_name = "Black";
  InddObjectStyle none;
  none.name = "[None]";
  none.name_flag = true;
  doc.object_styles[0x30] = none;
  doc.document_setup = InddDocumentSetup{500, 700, 0, 0, 0, 0, 0, 0, 1};
  doc.preferences.column_rule = InddColumnRule{2, 0x40};
  WrittenPackage written = write_package(doc, "16.0");
  IdmlParts& parts = written.parts;
  // Every reference of Preferences.xml is defined in the package; the styles it names are the
  // document's and the built-in ones, which are Styles.xml's to define.
  auto [missing, absent_parts] = unresolved(parts);
  std::string prefs = text(parts["Resources/Preferences.xml"]);
  for (const std::string& ref : missing) {
    if (ref.starts_with("ParagraphStyle/") || ref.starts_with("CharacterStyle/") || ref.starts_with("ObjectStyle/"))
      continue;
    // The quotes make the search match a whole attribute value, so a reference that is only the
    // beginning of a longer one isn't taken for it.
    EXPECT_EQ(prefs.find("\"" + ref + "\""), std::string::npos) << ref;
  }
  // Also guards the loop above, which would find no fault in an empty part.
  EXPECT_NE(prefs.find("ColumnRuleStrokeColor=\"Color/Black\""), std::string::npos);

  auto read = idml::parse_idml_package(written.package, "doc.idml", {});
  ASSERT_TRUE(read) << read.error().display();
  for (const udm::ModelDiagnostic& d : read->diagnostics)
    EXPECT_EQ(d.message.find("reference"), std::string::npos) << d.code << " " << d.message;
  // A fresh context must give the same bytes as the one used for the whole package, so the part
  // may not depend on what was written before it.
  IdmlWriteContext again = make_write_context(doc, "16.0", "doc.indd");
  EXPECT_EQ(write_idml_preferences(again), parts["Resources/Preferences.xml"]);
}
