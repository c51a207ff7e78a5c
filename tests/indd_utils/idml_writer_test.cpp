// The IDML writer's shared machinery: writer context, default-value templates, attribute values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "indd/idml/attrs.h"
#include "indd/idml/context.h"
#include "indd/idml/designmap.h"
#include "indd/idml/values.h"
#include "indd/idml/xml.h"

using namespace indd;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string attrs_text(const AttrPairs& attrs) {
  std::string out;
  for (const auto& [k, v] : attrs) out += k + "=" + v + ";";
  return out;
}

// The element's lines without the XML declaration.
std::string element_text(const IdmlElement& e) {
  IdmlXmlWriter w;
  e.write(w);
  std::string s = text(w.finish());
  return s.substr(s.find('\n') + 1);
}

}  // namespace

TEST(IdmlTemplates, EmbeddedTemplatesParse) {
  for (const IdmlElement* root : {&element_values_table(), &object_style_values_table(), &root_style_values_table()}) {
    EXPECT_FALSE(root->name.empty());
    EXPECT_FALSE(root->children.empty()) << root->name;
  }
  EXPECT_EQ(element_values_table().name, "ElementValues");
  EXPECT_EQ(object_style_values_table().name, "ObjectStyleValues");
  EXPECT_EQ(root_style_values_table().name, "RootStyleValues");
  // A malformed text acts as an empty template.
  EXPECT_TRUE(parse_values_template("<ElementValues><Values>").children.empty());
}

TEST(IdmlTemplates, VersionedLookups) {
  EXPECT_FALSE(lookup_element_values("Values", "Spread", 6));
  auto spread = lookup_element_values("Values", "Spread", 20);
  ASSERT_TRUE(spread);
  EXPECT_EQ(attrs_text(spread->attributes),
            "PageTransitionDuration=Medium;ShowMasterItems=true;FlattenerOverride=Default;SpreadHidden=false;");
  EXPECT_TRUE(spread->children.empty());  // FlattenerPreference only through its own path
  auto flattener = lookup_element_values("Values", "Spread/FlattenerPreference", 7);
  ASSERT_TRUE(flattener);
  EXPECT_EQ(element_text(*flattener),
            "<FlattenerPreference ClipComplexRegions=\"false\" ConvertAllStrokesToOutlines=\"false\" "
            "ConvertAllTextToOutlines=\"false\">\n\t<Properties>\n\t\t<RasterVectorBalance type=\"double\">50"
            "</RasterVectorBalance>\n\t</Properties>\n</FlattenerPreference>");
  for (auto [path, major, present] : std::initializer_list<std::tuple<const char*, uint32_t, bool>>{
           {"Section", 7, false}, {"Section", 8, true}, {"Section", 9, false}, {"Button", 18, true},
           {"Button", 19, false}, {"EPSText", 20, true}, {"EPSText", 21, false}})
    EXPECT_EQ(lookup_element_values("Values", path, major).has_value(), present) << path << " " << major;
  EXPECT_EQ(attrs_text(when_written_values("Story", 11)), "UserText=true;");
  EXPECT_TRUE(when_written_values("Story", 10).empty());

  EXPECT_FALSE(keyed_element_values("Color", "Process"));
  auto spot = keyed_element_values("Color", "Spot");
  ASSERT_TRUE(spot);
  EXPECT_EQ(*spot->attribute("SpotInkAliasSpotColorReference"), "n");
  auto presets = list_element_values("TrapPreset", 16);
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(*presets[0].attribute("Self"), "TrapPreset/$ID/k[No Trap Preset]");
  EXPECT_EQ(*presets[1].attribute("Name"), "$ID/kDefaultTrapStyleName");

  // Version 6: only the unbounded blocks of the style templates apply.
  EXPECT_EQ(root_style_values("ParagraphStyle", 6).name, "ParagraphStyle");
  EXPECT_LT(element_text(object_style_values(6)).size(), element_text(object_style_values(21)).size());
}

TEST(IdmlTemplates, Machinery) {
  IdmlElement table = parse_values_template(
      "<?xml version=\"1.0\"?><!-- c --><T>"
      "<Values><A X=\"1\"><Properties><P type=\"double\">50</P></Properties><C Y=\"2\" /></A></Values>"
      "<Values MinimumVersion=\"8a\"><A Z=\"bad\" /></Values>"
      "<Values MinimumVersion=\"+9\" MaximumVersion=\"10\"><A W=\"&amp;&#x41;\" X=\"late\" /></Values>"
      "<Keyed Tag=\"K\" Key=\"M\"><K M=\"a\" V=\"1\" /><K M=\"b\" V=\"2\" /></Keyed></T>");
  ASSERT_EQ(table.children.size(), 4u);
  EXPECT_FALSE(values_block_applies(table.children[1], 100));
  auto a9 = lookup_element_values(table, "Values", "A", 9);
  ASSERT_TRUE(a9);
  EXPECT_EQ(attrs_text(a9->attributes), "X=1;W=&A;");  // earlier blocks win
  ASSERT_EQ(a9->children.size(), 1u);                  // only Properties without a child tag
  EXPECT_EQ(lookup_element_values(table, "Values", "A", 11)->attributes.size(), 1u);
  EXPECT_EQ(attrs_text(lookup_element_values(table, "Values", "A/C", 8)->attributes), "Y=2;");
  EXPECT_EQ(*keyed_element_values(table, "K", "b")->attribute("V"), "2");

  // Merging keeps the element's own values; a typed value keeps its text; a new Properties goes first.
  IdmlElement own{"A", {{"X", "0"}}, {{"C", {}, {}, std::nullopt}}, std::nullopt};
  own.fill_defaults(*lookup_element_values(table, "Values", "A", 9));
  EXPECT_EQ(element_text(own),
            "<A X=\"0\" W=\"&amp;A\">\n\t<Properties>\n\t\t<P type=\"double\">50</P>\n\t</Properties>\n\t<C />\n</A>");
  IdmlElement typed{"P", {{"type", "double"}}, {}, "42"};
  typed.fill_defaults(IdmlElement{"P", {{"type", "double"}}, {}, "50"});
  EXPECT_EQ(*typed.text, "42");

  IdmlElement e{"E", {}, {{"Child", {}, {}, std::nullopt}}, std::nullopt};
  static constexpr std::string_view kPath[] = {"Properties", "Inner"};
  e.child_path_mut(kPath, {{"A", "1"}});
  e.child_path_mut(kPath, {{"A", "2"}, {"B", "3"}});
  e.set_property(list_property_element("L", string_list_values({"x", "y"})));
  e.set_property(IdmlElement{"L", {{"type", "string"}}, {}, "z"});
  EXPECT_EQ(element_text(e),
            "<E>\n\t<Properties>\n\t\t<Inner A=\"2\" B=\"3\" />\n\t\t<L type=\"string\">z</L>\n\t</Properties>\n"
            "\t<Child />\n</E>");
  EXPECT_EQ(element_text(list_property_element("L", string_list_values({"x"}))),
            "<L type=\"list\">\n\t<ListItem type=\"string\">x</ListItem>\n</L>");
}

TEST(IdmlWriteContext, VersionsDefaultsAndNames) {
  for (auto [t, major, minor] : std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>>{
           {"21", 21, 0}, {"20.x", 20, 0}, {"16.2.7", 16, 2}, {"+13.+1", 13, 1}, {"", 0, 0}, {"99999999999.1", 0, 1}})
    EXPECT_EQ(parse_dom_version(t), std::make_pair(major, minor)) << t;

  InddDocument doc;
  doc.major_version = 16;
  IdmlWriteContext ctx(doc, "16.2");
  const AttrPairs& page = ctx.element_values("Page");
  EXPECT_EQ(attrs_text(page),
            "AppliedTrapPreset=TrapPreset/$ID/kDefaultTrapStyleName;SnapshotBlendingMode=IgnoreLayoutSnapshots;"
            "OptionalPage=false;");
  EXPECT_EQ(&ctx.element_values("Page"), &page);  // cached
  EXPECT_TRUE(ctx.element_values("NoSuchElement").empty());
  EXPECT_EQ(&ctx.element_values("NoSuchElement"), &ctx.element_values("NoSuchElement"));
  // Present marks a written element; it is never an attribute.
  EXPECT_EQ(attrs_text(ctx.element_values("Document/WatermarkPreference")).find("Present"), std::string::npos);

  ctx.group_paths[7] = {"Outer", "In:ner"};
  EXPECT_EQ(ctx.object_name(7, "Body", false), "Outer:In\\:ner:Body");
  EXPECT_EQ(ctx.object_name(8, "Body", true), "$ID/Body");
  ctx.warn("story 5: x left out");
  ctx.warn("story 5: x left out");
  EXPECT_EQ(ctx.warnings.size(), 2u);
}

TEST(IdmlAttrValues, Conversions) {
  InddDocument doc;
  doc.major_version = 16;
  doc.reference_names[0x40] = "Color/Black";
  IdmlWriteContext ctx(doc, "16.2");
  struct Case {
    ValueSpec spec;
    AttrValue value;
    const char* type;  // nullptr: nothing written
    const char* text;
  };
  static constexpr CodeName kTable[] = {{1, "One"}};
  const Case cases[] = {
      {spec_of(ValueKind::Percent), attr::F64{0.5}, "unit", "50"},
      {scaled_spec(100), attr::F64{0.29}, "unit", "29"},
      {spec_of(ValueKind::Thousandths), attr::F64{1e8}, "unit", "1e+11"},
      {spec_of(ValueKind::Thousandths), attr::F64{-0.0004}, "unit", "0"},
      {in_range_spec(0, 1), attr::F64{1}, "unit", "1"},
      {in_range_spec(0, 1), attr::F64{1.5}, nullptr, ""},
      {in_range_spec(0, 1), attr::F64{std::nan("")}, nullptr, ""},
      {spec_of(ValueKind::Long), attr::I32{-1}, "long", "4294967295"},
      {spec_of(ValueKind::NonZeroLong), attr::U32{0}, nullptr, ""},
      {spec_of(ValueKind::Boolean), attr::U32{2}, nullptr, ""},
      {boolean_if_spec(1), attr::U32{2}, "boolean", "false"},
      {spec_of(ValueKind::SwatchOrNone), attr::U32{0}, "object", "Swatch/None"},
      {spec_of(ValueKind::SwatchOrTextColor), attr::U32{0}, "string", "Text Color"},
      {spec_of(ValueKind::SwatchOrTextColor), attr::U32{0x40}, "object", "Color/Black"},
      {spec_of(ValueKind::SwatchRef), attr::U32{0x41}, nullptr, ""},
      {spec_of(ValueKind::NumberOrAuto), attr::F64{-1}, "enumeration", "Auto"},
      {enumeration_spec(kTable), attr::U16{1}, "enumeration", "One"},
      {enumeration_spec(kTable), attr::U16{2}, nullptr, ""},
      {spec_of(ValueKind::Number), attr::Text{"x"}, nullptr, ""},
      {spec_of(ValueKind::BuiltinStrokeStyle), attr::StrokeType{23081, 0}, "object", "StrokeStyle/$ID/Solid"},
      {spec_of(ValueKind::SingleFeature), attr::OpenTypeFeatures{{{"a", 1}, {"b", 2}}}, nullptr, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto got = write_typed_attr_value(ctx, cases[i].spec, cases[i].value);
    if (!cases[i].type) {
      EXPECT_FALSE(got) << i;
      continue;
    }
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->type, cases[i].type) << i;
    ASSERT_TRUE(got->text()) << i;
    EXPECT_EQ(*got->text(), cases[i].text) << i;
  }

  IdmlXmlWriter w;
  w.start_element("E");
  write_idml_properties(w, {});
  write_idml_properties(w, {{"Tabs", IdmlValue{"list", IdmlRecords{{{"Position", "unit", "36"}}}}},
                            {"Bullet", IdmlValue{"", AttrPairs{{"BulletCharacterType", "UnicodeOnly"}}}}});
  std::string props = text(w.finish());
  EXPECT_EQ(props.substr(props.find('\n') + 1),
            "<E>\n\t<Properties>\n\t\t<Tabs type=\"list\">\n\t\t\t<ListItem type=\"record\">\n\t\t\t\t<Position "
            "type=\"unit\">36</Position>\n\t\t\t</ListItem>\n\t\t</Tabs>\n\t\t<Bullet BulletCharacterType=\"UnicodeOnly\" />"
            "\n\t</Properties>\n</E>");

  EXPECT_EQ(element_text(*ui_color_element("C", 0.31, 0.6, 1)), "<C type=\"enumeration\">LightBlue</C>");
  EXPECT_EQ(element_text(*ui_color_element("C", 0.2, 0.4, 0.6)),
            "<C type=\"list\">\n\t<ListItem type=\"double\">51</ListItem>\n\t<ListItem type=\"double\">102</ListItem>"
            "\n\t<ListItem type=\"double\">153</ListItem>\n</C>");
  EXPECT_FALSE(ui_color_element("C", 0.123, 0.5, 0.5));
  EXPECT_TRUE(attr_value_eq(attr::F64{0.0}, attr::F64{-0.0}));
  EXPECT_FALSE(attr_value_eq(attr::F64{std::nan("")}, attr::F64{std::nan("")}));
  EXPECT_FALSE(attr_value_eq(attr::U32{1}, attr::I32{1}));
}

TEST(IdmlDesignmapPieces, OrdersTopicsAndBookmarks) {
  std::vector<InddTextVariable> vars(4);
  vars[0].name = "b", vars[1].name = "B", vars[2].name = "ab", vars[3].name = "a";
  std::string order;
  for (const auto* v : sort_text_variables({&vars[0], &vars[1], &vars[2], &vars[3]})) order += v->name + ",";
  EXPECT_EQ(order, "B,a,ab,b,");

  std::vector<InddHyperlinkDestination> dests(4);
  dests[0].kind = DestinationKind::Url, dests[0].unique_key = 1, dests[0].id = 1;
  dests[1].kind = DestinationKind::Url, dests[1].id = 2;
  dests[2].kind = DestinationKind::Text, dests[2].id = 3;
  dests[3].kind = DestinationKind::Page, dests[3].unique_key = 9, dests[3].id = 4;
  std::string ids;
  for (const auto* d : sort_destinations({&dests[0], &dests[1], &dests[2], &dests[3]})) ids += std::to_string(d->id);
  EXPECT_EQ(ids, "4213");

  InddIndexTopic topic{"a:b", "", {7}, {InddIndexTopic{"c", "s", {7, 8}, {}}}};
  std::unordered_map<uint32_t, std::string> refs;
  collect_topic_references(refs, "u1f", topic);
  EXPECT_EQ(refs[7], "u1fTopicna:bTopicnc");
  EXPECT_EQ(refs[8], "u1fTopicna:bTopicnc");
  IdmlXmlWriter w;
  write_index_topic(w, "u1f", topic);
  EXPECT_NE(text(w.finish()).find("<Topic Self=\"u1fTopicna:b\" SortOrder=\"\" Name=\"a:b\">\n\t<Topic "
                                  "Self=\"u1fTopicna:bTopicnc\" SortOrder=\"s\" Name=\"c\" />\n</Topic>"),
            std::string::npos);

  // A bookmark that lists itself and a parent, and one chained 70 deep: each written once, 64 levels down.
  InddDocument doc;
  InddHyperlinkDestination page;
  page.kind = DestinationKind::Page, page.id = 0x99;
  InddHyperlinkDestination in_text;
  in_text.kind = DestinationKind::Text, in_text.id = 0x98;
  doc.hyperlink_url_destinations = {page, in_text};
  for (uint32_t id = 1; id <= 70; ++id) doc.bookmarks[id] = {"b" + std::to_string(id), {id + 1, id, 1}, id, id - 1, 0x99};
  doc.bookmarks[100] = {"hidden", {}, 100, 0, 0x98};
  IdmlWriteContext ctx(doc, "16.2");
  IdmlXmlWriter bw;
  std::unordered_set<uint32_t> written;
  write_bookmark(ctx, bw, doc.bookmarks[1], {}, written);
  write_bookmark(ctx, bw, doc.bookmarks[100], {}, written);
  std::string out = text(bw.finish());
  size_t count = 0;
  for (size_t at = out.find("<Bookmark "); at != std::string::npos; at = out.find("<Bookmark ", at + 1)) ++count;
  EXPECT_EQ(count, 65u);
  EXPECT_NE(out.find("Name=\"b65\""), std::string::npos);
  EXPECT_EQ(out.find("Name=\"b66\""), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}
