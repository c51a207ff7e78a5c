// The IDML writer's shared machinery: writer context, default-value templates, attribute values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "indd/idml/attrs.h"
#include "indd/idml/context.h"
#include "indd/idml/designmap.h"
#include "indd/idml/fonts.h"
#include "indd/idml/graphic.h"
#include "indd/idml/values.h"
#include "indd/idml/xml.h"

using namespace indd;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Keeps the list's order and any repeats, so comparing this text also checks where an attribute
// stands.
std::string attrs_text(const AttrPairs& attrs) {
  std::string out;
  for (const auto& [k, v] : attrs) out += k + "=" + v + ";";
  return out;
}

// The element's lines without the XML declaration.
std::string element_text(const IdmlElement& e) {
  // The element is written at the top level, so its own tag has no indentation and its children
  // start at one tab.
  IdmlXmlWriter w;
  e.write(w);
  std::string s = text(w.finish());
  return s.substr(s.find('\n') + 1);
}

}  // namespace

TEST(IdmlTemplates, EmbeddedTemplatesParse) {
  // The preference template is available as text and parsed here, so the result must outlive the
  // loop below that holds its address. The other three tables are returned by reference.
  const IdmlElement preferences = parse_values_template(preference_values_text());
  for (const IdmlElement* root :
       {&element_values_table(), &object_style_values_table(), &root_style_values_table(), &preferences}) {
    EXPECT_FALSE(root->name.empty());
    EXPECT_FALSE(root->children.empty()) << root->name;
  }
  EXPECT_EQ(preferences.name, "PreferenceValues");
  EXPECT_EQ(element_values_table().name, "ElementValues");
  EXPECT_EQ(object_style_values_table().name, "ObjectStyleValues");
  EXPECT_EQ(root_style_values_table().name, "RootStyleValues");
  // A malformed text acts as an empty template.
  EXPECT_TRUE(parse_values_template("<ElementValues><Values>").children.empty());
}

TEST(IdmlTemplates, VersionedLookups) {
  // A lookup yields nothing when no block for that version holds the path: Spread is absent at
  // version 6 but present at 20.
  EXPECT_FALSE(lookup_element_values("Values", "Spread", 6));
  auto spread = lookup_element_values("Values", "Spread", 20);
  ASSERT_TRUE(spread);
  EXPECT_EQ(attrs_text(spread->attributes),
            "PageTransitionDuration=Medium;ShowMasterItems=true;FlattenerOverride=Default;SpreadHidden=false;");
  EXPECT_TRUE(spread->children.empty());  // FlattenerPreference only through its own path
  // A nested element has its own path, joined with a slash. Its Properties child comes along,
  // while the same element is missing from the children of the plain Spread result.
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
  // These values have their own lookup and their own version limit: UserText appears for a Story
  // at 11 and not at 10. An unmatched call gives an empty list, not an absent value.
  EXPECT_EQ(attrs_text(when_written_values("Story", 11)), "UserText=true;");
  EXPECT_TRUE(when_written_values("Story", 10).empty());

  // A keyed lookup picks one entry by the value of its key. "Process" has no entry for Color, so
  // the result is absent and must be tested before use, as the next lines do for "Spot".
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
  // Compares only the length of the two texts: at version 21 further blocks apply and add
  // attributes or children that version 6 does not get.
  EXPECT_LT(element_text(object_style_values(6)).size(), element_text(object_style_values(21)).size());
}

TEST(IdmlTemplates, Machinery) {
  IdmlElement table = parse_values_template(
      "<?xml version=\"1.0\"?><!-- c --><T>"
      "<Values><A X=\"1\"><Properties><P type=\"double\">50</P></Properties><C Y=\"2\" /></A></Values>"
      "<Values MinimumVersion=\"8a\"><A Z=\"bad\" /></Values>"
      "<Values MinimumVersion=\"+9\" MaximumVersion=\"10\"><A W=\"&amp;&#x41;\" X=\"late\" /></Values>"
      "<Keyed Tag=\"K\" Key=\"M\"><K M=\"a\" V=\"1\" /><K M=\"b\" V=\"2\" /></Keyed></T>");
  // The declaration and the comment are not counted: the children are three Values blocks and one
  // Keyed block.
  ASSERT_EQ(table.children.size(), 4u);
  // "8a" is not a version number, so the block is switched off altogether and does not count as
  // unbounded. Even version 100 does not reach it.
  EXPECT_FALSE(values_block_applies(table.children[1], 100));
  // At version 9 the first and third blocks apply. X comes from the first as 1, the later "late"
  // is ignored, and W is added with its entities decoded to "&A". The plus sign in "+9" is
  // accepted.
  auto a9 = lookup_element_values(table, "Values", "A", 9);
  ASSERT_TRUE(a9);
  EXPECT_EQ(attrs_text(a9->attributes), "X=1;W=&A;");  // earlier blocks win
  ASSERT_EQ(a9->children.size(), 1u);                  // only Properties without a child tag
  // Version 11 is above the third block's maximum of 10, so only X from the unbounded block is
  // left.
  EXPECT_EQ(lookup_element_values(table, "Values", "A", 11)->attributes.size(), 1u);
  EXPECT_EQ(attrs_text(lookup_element_values(table, "Values", "A/C", 8)->attributes), "Y=2;");
  EXPECT_EQ(*keyed_element_values(table, "K", "b")->attribute("V"), "2");

  // Merging keeps the element's own values; a typed value keeps its text; a new Properties goes first.
  IdmlElement own{"A", {{"X", "0"}}, {{"C", {}, {}, std::nullopt}}, std::nullopt};
  // Filling adds only what is absent: X stays "0", W is appended, and the missing Properties is
  // put before the existing C, since Properties has to be the first child.
  own.fill_defaults(*lookup_element_values(table, "Values", "A", 9));
  EXPECT_EQ(element_text(own),
            "<A X=\"0\" W=\"&amp;A\">\n\t<Properties>\n\t\t<P type=\"double\">50</P>\n\t</Properties>\n\t<C />\n</A>");
  IdmlElement typed{"P", {{"type", "double"}}, {}, "42"};
  typed.fill_defaults(IdmlElement{"P", {{"type", "double"}}, {}, "50"});
  EXPECT_EQ(*typed.text, "42");

  IdmlElement e{"E", {}, {{"Child", {}, {}, std::nullopt}}, std::nullopt};
  static constexpr std::string_view kPath[] = {"Properties", "Inner"};
  // The first call creates Properties and Inner on the way. The second finds them and changes them
  // in place, so A becomes 2, B is added and no second Inner appears. The new Properties again
  // goes ahead of Child.
  e.child_path_mut(kPath, {{"A", "1"}});
  e.child_path_mut(kPath, {{"A", "2"}, {"B", "3"}});
  // A property is identified by its element name. The string L that follows replaces this whole
  // list, type and items included.
  e.set_property(list_property_element("L", string_list_values({"x", "y"})));
  e.set_property(IdmlElement{"L", {{"type", "string"}}, {}, "z"});
  EXPECT_EQ(element_text(e),
            "<E>\n\t<Properties>\n\t\t<Inner A=\"2\" B=\"3\" />\n\t\t<L type=\"string\">z</L>\n\t</Properties>\n"
            "\t<Child />\n</E>");
  EXPECT_EQ(element_text(list_property_element("L", string_list_values({"x"}))),
            "<L type=\"list\">\n\t<ListItem type=\"string\">x</ListItem>\n</L>");
}

// Markup one writer wrote for an element, put into another at the same depth, gives the bytes of
// writing the element there: after a start tag with attributes still open, after a sibling, and
// not at all inside an element that is left out.
TEST(IdmlXmlWriter, MarkupOfAnotherWriter) {
  const IdmlElement item{"Item", {{"A", "x<y"}}, {{"Inner", {}, {}, "t&u"}}, std::nullopt};
  // The item is written inside R so that its markup has the indentation of depth one, the depth at
  // which build() puts it.
  IdmlXmlWriter source;
  source.start_element("R");
  item.write(source);
  std::string written = text(source.finish());
  // The cut starts right behind "<R>" and stops before the line feed of "</R>". The markup
  // therefore begins with its own line feed and tab and ends without one, which is how a child
  // follows whatever stands before it.
  const size_t begin = written.find("<R>") + 3, end = written.rfind("\n</R>");
  const std::string markup = written.substr(begin, end - begin);

  // Runs the same sequence twice, once with the ready markup and once with the element itself, so
  // the two outputs can differ only through markup().
  auto build = [&](bool spliced) {
    IdmlXmlWriter w;
    w.start_element("Root");
    // The start tag of Root is still open at this point. Adding markup has to close it first, or
    // the child would land inside the tag.
    w.attr("B", "1");
    spliced ? w.markup(markup) : item.write(w);
    IdmlElement{"Sibling", {}, {}, std::nullopt}.write(w);
    spliced ? w.markup(markup) : item.write(w);
    // This name is refused, so what is put inside must vanish in both forms. The end_element call
    // below belongs to the refused element and keeps the nesting right.
    w.start_element("not a name");
    spliced ? w.markup(markup) : item.write(w);
    w.end_element();
    return text(w.finish());
  };
  EXPECT_EQ(build(true), build(false));
  // Equality alone would also hold if both outputs lacked the item, so its full text is looked for
  // as well.
  EXPECT_NE(build(true).find("<Root B=\"1\">\n\t<Item A=\"x&lt;y\">\n\t\t<Inner>t&amp;u</Inner>\n\t</Item>"),
            std::string::npos);
}

// A start tag with many attributes finds them by name as one with few does: a name set again
// keeps its first place and takes the last value, whether it is set again at once or much later,
// tag after tag with the same writer.
TEST(IdmlXmlWriter, ManyAttributesSetAgain) {
  // The sizes run from a handful over three neighbours, 23 to 25, up to 300. The expected text is
  // built by one rule for all of them, so the count must make no difference to the output.
  for (size_t count : {3, 23, 24, 25, 40, 300}) {
    IdmlXmlWriter w;
    w.start_element("R");
    std::string expected = "<R>";
    for (const char* tag : {"A", "B"}) {
      w.start_element(tag);
      expected += std::string("\n\t<") + tag;
      for (size_t i = 0; i < count; ++i) {
        const std::string name = "N" + std::to_string(i), n = std::to_string(i);
        w.attr(name, "v" + n);
        if (i % 3 == 0) w.attr(name, "again" + n);
        // The order of the tests follows the order of the writes: the late pass comes last and
        // wins over "again". Thus N15 ends as late15, N3 as again3 and N1 as v1, each at the place
        // where it was first set.
        expected += " " + name + "=\"" + (i % 5 == 0 ? "late" + n : i % 3 == 0 ? "again" + n : "v" + n) + "\"";
      }
      for (size_t i = 0; i < count; i += 5) w.attr("N" + std::to_string(i), "late" + std::to_string(i));
      EXPECT_TRUE(w.has_pending_attr("N0"));
      EXPECT_TRUE(w.has_pending_attr("N" + std::to_string(count - 1)));
      EXPECT_FALSE(w.has_pending_attr("N" + std::to_string(count)));
      // N1 is already there and keeps v1; only "Last" is added, and it goes to the end of the tag.
      w.attr_if_absent("N1", "absent");
      w.attr_if_absent("Last", "x");
      expected += " Last=\"x\" />";
      // Closing the tag must clear the names collected for it. Element B sets the same names
      // again, and leftovers from A would show up as wrong places or values.
      w.end_element();
    }
    expected += "\n</R>";
    const std::string written = text(w.finish());
    EXPECT_EQ(written.substr(written.find('\n') + 1), expected) << count;
  }
}

// Major and minor are read separately, and a part that is not a number or does not fit into 32
// bits counts as 0. That is why "99999999999.1" gives 0 and 1, and "20.x" gives 20 and 0. A third
// part, as in "16.2.7", is ignored.
TEST(IdmlWriteContext, VersionsDefaultsAndNames) {
  for (auto [t, major, minor] : std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>>{
           {"21", 21, 0}, {"20.x", 20, 0}, {"16.2.7", 16, 2}, {"+13.+1", 13, 1}, {"", 0, 0}, {"99999999999.1", 0, 1}})
    EXPECT_EQ(parse_dom_version(t), std::make_pair(major, minor)) << t;

  InddDocument doc;
  doc.major_version = 16;
  IdmlWriteContext ctx(doc, "16.2");
  // The reference is kept to compare addresses below: a second call has to return the very same
  // list and not an equal copy.
  const AttrPairs& page = ctx.element_values("Page");
  EXPECT_EQ(attrs_text(page),
            "AppliedTrapPreset=TrapPreset/$ID/kDefaultTrapStyleName;SnapshotBlendingMode=IgnoreLayoutSnapshots;"
            "OptionalPage=false;");
  EXPECT_EQ(&ctx.element_values("Page"), &page);  // cached
  EXPECT_TRUE(ctx.element_values("NoSuchElement").empty());
  // Unknown names are remembered too, so asking again returns the same empty list.
  EXPECT_EQ(&ctx.element_values("NoSuchElement"), &ctx.element_values("NoSuchElement"));
  // Present marks a written element; it is never an attribute.
  EXPECT_EQ(attrs_text(ctx.element_values("Document/WatermarkPreference")).find("Present"), std::string::npos);

  // Group names and the object's name are joined by colons. A colon within a name gets a
  // backslash, so "In:ner" cannot be taken for two groups. Id 8 has no path, and its flag adds
  // "$ID/" instead.
  ctx.group_paths[7] = {"Outer", "In:ner"};
  EXPECT_EQ(ctx.object_name(7, "Body", false), "Outer:In\\:ner:Body");
  EXPECT_EQ(ctx.object_name(8, "Body", true), "$ID/Body");
  ctx.warn("story 5: x left out");
  ctx.warn("story 5: x left out");
  // Warnings are collected as they come; the same text given twice stays twice.
  EXPECT_EQ(ctx.warnings.size(), 2u);
}

TEST(IdmlAttrValues, Conversions) {
  InddDocument doc;
  doc.major_version = 16;
  // Id 0x40 is the one swatch the context can resolve. The cases below use it against the unknown
  // 0x41, for which no value is written.
  doc.reference_names[0x40] = "Color/Black";
  IdmlWriteContext ctx(doc, "16.2");
  struct Case {
    ValueSpec spec;
    AttrValue value;
    const char* type;  // nullptr: nothing written
    const char* text;
  };
  static constexpr CodeName kTable[] = {{1, "One"}};
  // Results are rounded where scaling leaves a trace: 0.29 * 100 is slightly under 29 in binary
  // and must read "29", and -0.0004 in thousandths is -0.4, written as "0" without a sign. Values
  // outside a range, codes without a name and values of the wrong kind give nothing, so the
  // attribute is left out and not guessed. Swatch id 0 depends on the kind: Swatch/None in one,
  // the text "Text Color" in the other.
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
      // For a case without a type the absence is the whole result, and there is nothing to look
      // into afterwards.
      EXPECT_FALSE(got) << i;
      continue;
    }
    // An assertion that ends the test is needed here, since the following lines read through the
    // value.
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->type, cases[i].type) << i;
    ASSERT_TRUE(got->text()) << i;
    EXPECT_EQ(*got->text(), cases[i].text) << i;
  }

  IdmlXmlWriter w;
  w.start_element("E");
  // An empty list writes nothing at all. The expected text has a single Properties element, and
  // that one comes from the second call.
  write_idml_properties(w, {});
  // A list of records becomes ListItem elements holding typed children. The empty type on Bullet
  // means that no type attribute is written and its pairs become attributes of the element itself.
  write_idml_properties(w, {{"Tabs", IdmlValue{"list", IdmlRecords{{{"Position", "unit", "36"}}}}},
                            {"Bullet", IdmlValue{"", AttrPairs{{"BulletCharacterType", "UnicodeOnly"}}}}});
  std::string props = text(w.finish());
  EXPECT_EQ(props.substr(props.find('\n') + 1),
            "<E>\n\t<Properties>\n\t\t<Tabs type=\"list\">\n\t\t\t<ListItem type=\"record\">\n\t\t\t\t<Position "
            "type=\"unit\">36</Position>\n\t\t\t</ListItem>\n\t\t</Tabs>\n\t\t<Bullet BulletCharacterType=\"UnicodeOnly\" />"
            "\n\t</Properties>\n</E>");

  EXPECT_EQ(element_text(*ui_color_element("C", 0.31, 0.6, 1)), "<C type=\"enumeration\">LightBlue</C>");
  // Without a named colour the parts are written as whole numbers out of 255: 0.2, 0.4 and 0.6
  // give 51, 102 and 153. The colour after this one has 0.123 * 255 = 31.365, which is not whole,
  // and gives no element.
  EXPECT_EQ(element_text(*ui_color_element("C", 0.2, 0.4, 0.6)),
            "<C type=\"list\">\n\t<ListItem type=\"double\">51</ListItem>\n\t<ListItem type=\"double\">102</ListItem>"
            "\n\t<ListItem type=\"double\">153</ListItem>\n</C>");
  EXPECT_FALSE(ui_color_element("C", 0.123, 0.5, 0.5));
  // Equality is numeric within one kind, so the two zeros match and NaN does not even match
  // itself. Values of different kinds are unequal although both hold 1.
  EXPECT_TRUE(attr_value_eq(attr::F64{0.0}, attr::F64{-0.0}));
  EXPECT_FALSE(attr_value_eq(attr::F64{std::nan("")}, attr::F64{std::nan("")}));
  EXPECT_FALSE(attr_value_eq(attr::U32{1}, attr::I32{1}));
}

// A long attribute list (looked up sorted) gives what its short form gives: the first entry of a
// key wins, whatever comes after it, and the rows come out in the table's order.
TEST(IdmlAttrValues, LongListsTakeTheFirstEntryOfAKey) {
  InddDocument doc;
  doc.major_version = 16;
  IdmlWriteContext ctx(doc, "16.2");
  std::vector<const TextAttrRow*> rows;
  // The rows are taken from the real table and not fixed here: the first six that are plain
  // attributes and accept a number. The test therefore goes on working when the table's keys
  // change, as long as six such rows remain.
  for (const TextAttrRow& row : kTextAttrKeys) {
    if (row.property) continue;
    auto value = write_typed_attr_value(ctx, row.spec, attr::F64{12});
    if (value && value->text()) rows.push_back(&row);
    if (rows.size() == 6) break;
  }
  ASSERT_EQ(rows.size(), 6u);
  AttrList short_list, long_list;
  // Table order reversed, each key once with 12 + i.
  for (size_t i = rows.size(); i-- > 0;) short_list.entries.emplace_back(rows[i]->key, attr::F64{12.0 + static_cast<double>(i)});
  // The short list's entries come first and must win. With six later duplicates and twenty foreign
  // keys the long list has 32 entries.
  long_list.entries = short_list.entries;
  for (const TextAttrRow* row : rows) long_list.entries.emplace_back(row->key, attr::F64{99});  // later, ignored
  for (uint32_t k = 0; k < 20; ++k) long_list.entries.emplace_back(0xFFFF0000u + k, attr::F64{1});  // no row's key
  ASSERT_GE(long_list.entries.size(), 16u);

  const TextAttrs from_short = collect_text_attrs(ctx, short_list, false);
  const TextAttrs from_long = collect_text_attrs(ctx, long_list, false);
  EXPECT_EQ(attrs_text(from_long.attributes), attrs_text(from_short.attributes));
  // Comparing the two results would not notice a row lost in both, so the count and the order of
  // names are checked against the table as well. The input was in reverse order.
  ASSERT_EQ(from_short.attributes.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(from_short.attributes[i].first, rows[i]->name) << i;
}

TEST(IdmlDesignmapPieces, OrdersTopicsAndBookmarks) {
  std::vector<InddTextVariable> vars(4);
  vars[0].name = "b", vars[1].name = "B", vars[2].name = "ab", vars[3].name = "a";
  std::string order;
  // Names are compared by bytes: capital "B" comes before "a", and "a" before the longer "ab".
  for (const auto* v : sort_text_variables({&vars[0], &vars[1], &vars[2], &vars[3]})) order += v->name + ",";
  EXPECT_EQ(order, "B,a,ab,b,");

  std::vector<InddHyperlinkDestination> dests(4);
  dests[0].kind = DestinationKind::Url, dests[0].unique_key = 1, dests[0].id = 1;
  dests[1].kind = DestinationKind::Url, dests[1].id = 2;
  dests[2].kind = DestinationKind::Text, dests[2].id = 3;
  dests[3].kind = DestinationKind::Page, dests[3].unique_key = 9, dests[3].id = 4;
  std::string ids;
  // The kind decides first: the page (4) leads although its key 9 is the highest, then the URLs,
  // then the text destination (3). Among the URLs the one without a key (2) goes before the one
  // with key 1.
  for (const auto* d : sort_destinations({&dests[0], &dests[1], &dests[2], &dests[3]})) ids += std::to_string(d->id);
  EXPECT_EQ(ids, "4213");

  // Id 7 is listed by the topic and by its subtopic. The subtopic is visited later and its
  // reference stays, so both ids end at the deeper path.
  InddIndexTopic topic{"a:b", "", {7}, {InddIndexTopic{"c", "s", {7, 8}, {}}}};
  std::unordered_map<uint32_t, std::string> refs;
  collect_topic_references(refs, "u1f", topic);
  EXPECT_EQ(refs[7], "u1fTopicna:bTopicnc");
  EXPECT_EQ(refs[8], "u1fTopicna:bTopicnc");
  IdmlXmlWriter w;
  // A subtopic's Self is its parent's Self with "Topicn" and its own name added. The colon in
  // "a:b" stays as it is here, unlike in the percent-encoded swatch references.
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
  // Each bookmark lists the next one, itself and the first as children. Without the set of written
  // ids, the links back would be followed again and again.
  for (uint32_t id = 1; id <= 70; ++id) doc.bookmarks[id] = {"b" + std::to_string(id), {id + 1, id, 1}, id, id - 1, 0x99};
  // Points to a text destination that no story holds, so there is nothing to link to and the
  // bookmark is not written.
  doc.bookmarks[100] = {"hidden", {}, 100, 0, 0x98};
  IdmlWriteContext ctx(doc, "16.2");
  IdmlXmlWriter bw;
  std::unordered_set<uint32_t> written;
  write_bookmark(ctx, bw, doc.bookmarks[1], {}, written);
  write_bookmark(ctx, bw, doc.bookmarks[100], {}, written);
  std::string out = text(bw.finish());
  size_t count = 0;
  // The space in the search text matters: it matches start tags only. The count is 65, the first
  // bookmark and 64 levels below it, so b65 is the last one in.
  for (size_t at = out.find("<Bookmark "); at != std::string::npos; at = out.find("<Bookmark ", at + 1)) ++count;
  EXPECT_EQ(count, 65u);
  EXPECT_NE(out.find("Name=\"b65\""), std::string::npos);
  EXPECT_EQ(out.find("Name=\"b66\""), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

TEST(IdmlDesignmap, FrameAndGroups) {
  InddDocument doc;
  doc.major_version = 20;
  doc.minor_version = 3;
  doc.story_records.resize(1);
  doc.story_records[0].uid = 0xd1;
  // The entries read value, element, attribute, in that order.
  doc.preferences.settings = {{"true", "Document", "AccurateLABSpots"}, {"x", "Document", "CMYKProfile"}};
  // The number before the last is the order key. English has 7 and goes last although it is listed
  // first; the two with key 3 stay in their listed order.
  doc.languages = {{"English: USA", "English", "USA", std::nullopt, std::nullopt, 7, 269},
                   {"Neutral", "Neutral", "Neutral", std::nullopt, {{{0, ""}, {0, ""}}}, 3, 0},
                   {"Korean", "Korean", "Korean", std::nullopt, std::nullopt, 3, 1}};
  doc.motion_presets = {{0x2a, "fly", false, "a]]>b"}};
  // Id 0x11 has no reference name, so the middle swatch is left out without a warning. The others
  // keep the numbers of their list positions, 0 and 2.
  doc.color_groups = {{"Root", {0x10, 0x11, 0x12}, 0x30}};
  doc.reference_names = {{0x10, "Swatch/None"}, {0x12, "Color/Black"}};
  // Only item 0x98 stands on a spread. The missing 0x99 is reported in decimal, as member 153 of
  // article 64. Unlike the colour group, members are numbered as they are written, so the second
  // entry gets number 0.
  doc.articles = {{0x40, "A", {0x99, 0x98}}};
  InddSpread spread;
  spread.uid = 0x50;
  InddPageItem item;
  item.uid = 0x98;
  spread.items.push_back(item);
  doc.spreads.push_back(spread);
  IdmlWriteContext ctx(doc, "20.3");
  std::string out = text(write_idml_designmap(ctx, "doc.indd"));
  // Compares everything up to the first Properties, which pins the order of the Document
  // attributes: identity and story list first, then stored settings and template values.
  EXPECT_EQ(out.substr(0, out.find("\n\t<Properties>")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<?aid style=\"50\" type=\"document\" readerVersion=\"6.0\" featureSet=\"257\" product=\"20.3\" ?>\n"
            "<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"20.3\" "
            "Self=\"d\" StoryList=\"ud1\" Name=\"doc.indd\" ZeroPoint=\"0 0\" AccurateLABSpots=\"false\" "
            "CMYKProfile=\"x\" AppliedMathMLFontSize=\"10\" AppliedMathMLRgbColor=\"0 0 0\" TintValue=\"100\">");
  EXPECT_NE(out.find("<Properties>\n\t\t<AppliedMathMLSwatch type=\"enumeration\">Nothing</AppliedMathMLSwatch>"),
            std::string::npos);
  // Languages by order key, Neutral as [No Language], template and built-in quotes.
  size_t neutral = out.find("<Language Self=\"Language/$ID/[No Language]\" Name=\"$ID/[No Language]\" "
                            "PrimaryLanguageName=\"$ID/[No Language]\" SublanguageName=\"$ID/[No Language]\" Id=\"0\" "
                            "HyphenationVendor=\"$ID/\" SpellingVendor=\"$ID/\" />");
  size_t korean = out.find("<Language Self=\"Language/$ID/Korean\" Name=\"$ID/Korean\" SingleQuotes=\"''\" "
                           "DoubleQuotes=\"&quot;&quot;\"");
  size_t english = out.find("<Language Self=\"Language/$ID/English%3a USA\" Name=\"$ID/English: USA\" SingleQuotes=");
  EXPECT_NE(neutral, std::string::npos);
  EXPECT_NE(korean, std::string::npos);
  EXPECT_NE(english, std::string::npos);
  EXPECT_LT(neutral, korean);
  EXPECT_LT(korean, english);
  EXPECT_NE(out.find("<NumberingList Self=\"NumberingList/$ID/[Default]\" Name=\"$ID/[Default]\" "
                     "ContinueNumbersAcrossStories=\"false\" ContinueNumbersAcrossDocuments=\"false\" />"),
            std::string::npos);
  // The "]]>" in the script would end a CDATA section early, so the text is spread over three
  // sections: "a]]", ">" and "b". A parser joins them again.
  EXPECT_NE(out.find("<Contents><![CDATA[a]]]]><![CDATA[>]]><![CDATA[b]]></Contents>"), std::string::npos);
  EXPECT_NE(out.find("<ColorGroupSwatch Self=\"u30ColorGroupSwatch0\" SwatchItemRef=\"Swatch/None\" />\n\t\t"
                     "<ColorGroupSwatch Self=\"u30ColorGroupSwatch2\" SwatchItemRef=\"Color/Black\" />"),
            std::string::npos);
  EXPECT_NE(out.find("<ColorGroup Self=\"ColorGroup/Root\" Name=\"Root\" IsRootColorGroup=\"true\">"), std::string::npos);
  EXPECT_NE(out.find("<ArticleMember Self=\"u40ArticleMember0\" ItemRef=\"u98\" />"), std::string::npos);
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_EQ(ctx.warnings[0], "article 64: member 153 left out: not written");
  // The package references, in group order.
  std::vector<std::string> refs;
  // src=" is five characters long, so at + 5 is where the path starts, and the search for the
  // closing quote starts there too.
  for (size_t at = out.find("src=\""); at != std::string::npos; at = out.find("src=\"", at + 1))
    refs.push_back(out.substr(at + 5, out.find('"', at + 5) - at - 5));
  EXPECT_EQ(refs, (std::vector<std::string>{"Resources/Graphic.xml", "Resources/Fonts.xml", "Resources/Styles.xml",
                                            "Resources/Preferences.xml", "XML/Tags.xml", "Spreads/Spread_u50.xml",
                                            "XML/BackingStory.xml", "Stories/Story_ud1.xml"}));
  EXPECT_EQ(out.find("PreferMathMLInEpubExport"), std::string::npos);
  // The document still says 20.3; the DOM version given to the context alone brings in the newer
  // attribute.
  IdmlWriteContext later(doc, "20.4");
  EXPECT_NE(text(write_idml_designmap(later, "doc.indd")).find("PreferMathMLInEpubExport=\"false\""), std::string::npos);
  doc.major_version = 12;
  IdmlWriteContext old(doc, "12.0");
  std::string old_out = text(write_idml_designmap(old, "doc.indd"));
  EXPECT_EQ(old_out.find("Name=\"doc.indd\""), std::string::npos);
  EXPECT_EQ(old_out.find("<Properties>\n\t\t<AppliedMath"), std::string::npos);
}

TEST(IdmlDesignmap, DocumentSettings) {
  InddDocument doc;
  // Sets the version in the document and in the context, since some elements depend on one and
  // some on the other. An element that does not apply gives an empty string.
  auto settings = [&](uint32_t major, uint32_t minor, std::string dom, std::string_view name) {
    doc.major_version = major;
    doc.minor_version = minor;
    IdmlWriteContext ctx(doc, std::move(dom));
    IdmlXmlWriter w;
    write_document_settings(ctx, w, name);
    std::string s = text(w.finish());
    return s.substr(s.find('\n') + 1);
  };
  EXPECT_EQ(settings(7, 0, "7.0", "LinkedStoryOption"), "");
  EXPECT_NE(settings(8, 0, "8.0", "LinkedStoryOption").find("<LinkedStoryOption"), std::string::npos);
  EXPECT_EQ(settings(8, 0, "8.0", "LinkedStoryOption").find("Present"), std::string::npos);
  EXPECT_EQ(settings(10, 0, "10.0", "HTMLFXLExportPreference"), "");
  EXPECT_NE(settings(10, 1, "10.1", "HTMLFXLExportPreference"), "");
  EXPECT_EQ(settings(21, 0, "21.0", "Html5ExportPreference"), "");
  // The stored value is written first, and the template then fills in the attributes that are not
  // stored. The minor version counts here: nothing is written at 21.0.
  doc.preferences.settings = {{"Body", "Html5ExportPreference", "CssName"}};
  EXPECT_EQ(settings(21, 1, "21.1", "Html5ExportPreference"),
            "<Html5ExportPreference CssName=\"Body\" TextExportFormat=\"HtmlTag\" CopyFonts=\"false\" />");
  // Both calls use DOM 7.0. Only the document's own minor version moves from 4 to 5, and that
  // decides whether the element is written.
  EXPECT_EQ(settings(7, 4, "7.0", "TaggedPDFPreference"), "");
  EXPECT_EQ(settings(7, 5, "7.0", "TaggedPDFPreference"), "<TaggedPDFPreference />");
  doc.preferences.settings = {{"Myriad", "WatermarkPreference", "WatermarkFontFamily"}};
  doc.assignment_name = "Unassigned InCopy Content";
  std::string watermark = settings(16, 0, "16.0", "WatermarkPreference");
  // rfind with position 0 can only match at the start, so a result of 0 means that the text begins
  // this way.
  EXPECT_EQ(watermark.rfind("<WatermarkPreference WatermarkFontFamily=\"Myriad\" WatermarkFontStyle=\"Regular\"", 0), 0u);
  // This part of the document version picks the default: 2 gives "false" and 1 gives "true", with
  // the same DOM version 14.0.
  doc.version_component_2 = 2;
  EXPECT_NE(settings(14, 0, "14.0", "AdjustLayoutPreference").find("EnableAdjustLayout=\"false\""), std::string::npos);
  doc.version_component_2 = 1;
  EXPECT_NE(settings(14, 0, "14.0", "AdjustLayoutPreference").find("EnableAdjustLayout=\"true\""), std::string::npos);
  std::string publish = settings(11, 0, "11.0", "PublishExportPreference");
  EXPECT_NE(publish.find("ImageExportResolution=\"Ppi72\""), std::string::npos);
  EXPECT_EQ(publish.find("PublishPdf"), std::string::npos);
}

TEST(IdmlFonts, FamiliesAndCompositeFonts) {
  InddDocument doc;
  doc.major_version = 21;
  IdmlWriteContext empty(doc, "21.0");
  EXPECT_EQ(text(write_idml_fonts(empty)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<idPkg:Fonts "
            "xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"21.0\" />");

  FontRecord regular;
  regular.postscript_name = "MinionPro-Regular";
  regular.font_type = 6;
  regular.platform_name = "Mac";
  FontRecord bold;
  bold.style_name = "Bold";
  bold.font_type = 2;
  // The trailing space in the family name is deliberate test data. It stays in FontFamily and
  // Self, but DOM 21 drops it before the style name ("Minion Bold"), while DOM 20 further down
  // keeps both spaces.
  doc.font_families[0x1d3] = {"Minion ", "", {regular, bold}, 0x1d3, -1, false};
  // This family carries the alternative name code 3. Once the document uses alternative names with
  // the same code, its second name replaces "Song", in the family and wherever an entry applies
  // the font.
  doc.font_families[0x10] = {"Song", "宋体", {}, 0x10, 3, true};
  CompositeFontEntryRecord base;
  base.id = 0x70;
  base.font_family_id = 0x10;
  CompositeFontEntryRecord custom;
  custom.id = 0x71;
  custom.font_family_id = 0x999;
  // The ranges are spelled out as characters: 0x41 to 0x43 gives ABC and 0x61 gives a. The
  // reversed range gives nothing. The last one spans the surrogates, which have no UTF-8 form, so
  // only its two ends 0xD7FF and 0xE000 are written.
  custom.custom_ranges = {{0x41, 0x43}, {0x61, 0x61}, {0x50, 0x40}, {0xD7FF, 0xE000}};
  // 2 is neither on nor off, so no Locked attribute is written for this entry. Its unknown family
  // 0x999 likewise leaves out AppliedFont.
  custom.locked = 2;
  custom.scale_flags = {1, 1, 0, 1};
  // The last number orders the fonts, so Mix:1 with 4 is written before Late with 9. The flag
  // marks a built-in name and adds "$ID/".
  doc.composite_fonts = {{"Late", false, {}, 9}, {"Mix:1", true, {base, custom}, 4}};
  doc.use_alt_names = true;
  doc.alt_name_code = 3;
  IdmlWriteContext ctx(doc, "21.0");
  std::string out = text(write_idml_fonts(ctx));
  // Families come out by id, 0x10 before 0x1d3, and not by name. A font without a style name is
  // called "Regular" in Name, while FontStyleName and Self do not get that word.
  EXPECT_NE(out.find("<FontFamily Self=\"di10\" Name=\"$ID/宋体\" />\n\t<FontFamily Self=\"di1d3\" Name=\"Minion \">\n"
                     "\t\t<Font Self=\"di1d3FontnMinion \" FontFamily=\"Minion \" Name=\"Minion Regular\" "
                     "PostScriptName=\"MinionPro-Regular\" FontStyleName=\"\" FontType=\"OpenTypeCFF\" FullName=\"\" "
                     "FullNameNative=\"\" FontStyleNameNative=\"\" PlatformName=\"Mac\" Version=\"\" TypekitID=\"$ID/\" />\n"
                     "\t\t<Font Self=\"di1d3FontnMinion  Bold\" FontFamily=\"Minion \" Name=\"Minion Bold\" "
                     "PostScriptName=\"\" FontStyleName=\"Bold\" FullName=\"\""),
            std::string::npos)
      << out;
  size_t mix = out.find("<CompositeFont Self=\"CompositeFont/$ID/Mix%3a1\" Name=\"$ID/Mix:1\">");
  EXPECT_NE(mix, std::string::npos);
  EXPECT_LT(mix, out.find("<CompositeFont Self=\"CompositeFont/Late\" Name=\"Late\" />"));
  EXPECT_NE(out.find("<CompositeFontEntry Self=\"u70\" Name=\"\" FontStyle=\"\" RelativeSize=\"100\" "
                     "HorizontalScale=\"100\" VerticalScale=\"100\" Locked=\"false\" ScaleOption=\"false\" "
                     "BaselineShift=\"0\">\n\t\t\t<Properties>\n\t\t\t\t<AppliedFont type=\"string\">$ID/宋体</AppliedFont>"),
            std::string::npos);
  EXPECT_NE(out.find("<CompositeFontEntry Self=\"u71\" Name=\"\" FontStyle=\"\" RelativeSize=\"100\" "
                     "HorizontalScale=\"100\" VerticalScale=\"100\" CustomCharacters=\"ABCa\xed\x9f\xbf\xee\x80\x80\" "
                     "BaselineShift=\"0\" />"),
            std::string::npos);

  // The context reads the document when it writes, so the major version changed on the next line
  // still counts. TypekitID is missing because of the old DOM version.
  IdmlWriteContext old(doc, "9.1");
  doc.major_version = 20;
  std::string old_out = text(write_idml_fonts(old));
  EXPECT_EQ(old_out.find("TypekitID"), std::string::npos);
  IdmlWriteContext dom20(doc, "20.0");
  EXPECT_NE(text(write_idml_fonts(dom20)).find("Name=\"Minion  Bold\""), std::string::npos);

  // The document information version decides the "$ID/" before PostScript names: version 7.0
  // before build 523 only.
  using Version = std::tuple<std::optional<std::pair<uint32_t, uint32_t>>, std::optional<uint32_t>, const char*>;
  for (auto [pair, fourth, name] :
       {Version{std::pair{7u, 0u}, 522u, "$ID/MinionPro-Regular"}, Version{std::pair{7u, 0u}, 523u, "MinionPro-Regular"},
        Version{std::pair{7u, 5u}, 100u, "MinionPro-Regular"}, Version{std::pair{7u, 0u}, std::nullopt, "MinionPro-Regular"},
        Version{std::nullopt, 4u, "MinionPro-Regular"}}) {
    doc.version_pair = pair;
    doc.version_component_3 = fourth;
    IdmlWriteContext versioned(doc, "7.0");
    // The search text includes both quotes, so a plain name cannot match one that has "$ID/" in
    // front, nor the other way round.
    EXPECT_NE(text(write_idml_fonts(versioned)).find(std::string("PostScriptName=\"") + name + "\""), std::string::npos)
        << name << " " << fourth.value_or(0);
  }
}

namespace {

std::string graphic_text(const InddDocument& doc, std::string dom, std::set<std::string> referenced = {}) {
  // A new context for every call, so no cached value or warning passes from one call to the next.
  IdmlWriteContext ctx(doc, std::move(dom));
  return text(write_idml_graphic(ctx, std::move(referenced)));
}

// The lines of the part that hold the text, joined by line feeds.
std::string lines_with(const std::string& part, std::string_view needle) {
  std::string out;
  size_t start = 0;
  while (start < part.size()) {
    size_t end = part.find('\n', start);
    // The last line has no line feed; it ends with the part. Setting start one past the end then
    // finishes the loop.
    if (end == std::string::npos) end = part.size();
    std::string_view line(part.data() + start, end - start);
    if (line.find(needle) != std::string_view::npos) out += std::string(line) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(IdmlGraphic, EmptyModelHoldsNoneAndBuiltInStrokeStyles) {
  InddDocument doc;
  doc.major_version = 21;
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<idPkg:Graphic "
      "xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"21.0\">\n"
      "\t<Swatch Self=\"Swatch/None\" Name=\"None\" ColorEditable=\"false\" ColorRemovable=\"false\" Visible=\"true\" "
      "SwatchColorGroupReference=\"n\" SwatchCreatorID=\"7937\" />\n";
  // The built-in styles are always written, in this fixed order, even when the document has no
  // styles of its own.
  for (const char* name : {"Triple_Stroke", "ThickThinThick", "ThinThickThin", "ThickThick", "ThickThin", "ThinThick",
                           "ThinThin", "Japanese Dots", "White Diamond", "Left Slant Hash", "Right Slant Hash",
                           "Straight Hash", "Wavy", "Canned Dotted", "Canned Dashed 3x2", "Canned Dashed 4x4", "Dashed",
                           "Solid"})
    expected += std::string("\t<StrokeStyle Self=\"StrokeStyle/$ID/") + name + "\" Name=\"$ID/" + name + "\" />\n";
  expected += "</idPkg:Graphic>";
  std::string out = graphic_text(doc, "21.0");
  EXPECT_EQ(out, expected);
  EXPECT_EQ(graphic_text(doc, "21.0"), out);  // same bytes on every run
  // The expected text above is for version 21. The group reference is one of the attributes that
  // older versions do not get.
  doc.major_version = 11;
  EXPECT_EQ(graphic_text(doc, "11.0").find("SwatchColorGroupReference"), std::string::npos);
}

TEST(IdmlGraphic, SwatchesSelectionAndOrders) {
  InddDocument doc;
  doc.major_version = 17;
  InddColour spot;
  spot.name = "Gold";
  spot.uid = 0x40;
  spot.model = 1;
  spot.space = 1;
  spot.values = {0, 0.25, 1, 0};
  spot.color_editable = spot.color_removable = spot.visible = true;
  spot.head_extra = 7937;
  // The copy keeps the editable and visible flags and changes the rest. LAB values are written as
  // they stand, while the CMYK alternate is scaled: 0.125 becomes 12.5. Without head_extra no
  // SwatchCreatorID is written.
  InddColour lab = spot;  // unnamed, listed under the colour class
  lab.name.clear();
  lab.uid = 0x41;
  lab.model = 0;
  lab.space = 2;
  lab.values = {50, -3, 4};
  lab.alternate_space = 1;
  lab.alternate_values = {{0.5, 0, 0, 0.125}};
  lab.head_extra.reset();
  // Unnamed colours are written only when something uses them. Each copy is reached in a different
  // way: 0x42 as the base of a tint, 0x43 from a gradient stop and 0x44 from the ids passed in.
  // Nothing names 0x45, so it must be missing.
  InddColour by_tint = lab, by_stop = lab, by_part = lab, unused = lab;
  by_tint.uid = 0x42;
  by_stop.uid = 0x43;
  by_part.uid = 0x44;
  unused.uid = 0x45;
  doc.colors = {spot, lab, by_tint, by_stop, by_part, unused};
  // These pairs mark the unnamed colour 0x41 and the pasted shade 0x21 as used.
  doc.object_ref_pairs = {{7941, 0x41}, {21811, 0x21}};
  doc.reference_names = {{0x40, "Color/Gold"}, {0x42, "Color/u42"}, {0x43, "Color/u43"}, {0x50, "Tint/Gold 50%"}};
  doc.tints = {{"Tint/Gold 50%", {50, 0x50, 0x42, 0}, "Gold 50%"}};
  InddGradient unnamed;
  unnamed.uid = 0x60;
  // The second number of a stop lies between it and the next one and is written as Midpoint of the
  // next stop, as a share of the distance: (0.2 - 0.07) / (0.57 - 0.07) = 26 percent. Colour 0x99
  // does not exist and falls back to Color/Black.
  unnamed.stops = {{0.07, 0.2, 0x43}, {0.57, 0.6, 0x40}, {1, 1, 0x99}};
  InddGradient named;
  named.name = "Fade";
  named.uid = 0x61;
  named.gradient_type = 2;
  // The first pair of stops gives (0.25 - 0) / 0.5 = 50. The same sum for the last stop gives 10,
  // and no Midpoint is written there.
  named.stops = {{0, 0.25, 0x40}, {0.5, 0.55, 0x40}, {1, 1, 0x40}};
  doc.gradients = {unnamed, named};
  InddInk red;
  red.name = "Spot Red 2";
  red.uid = 0x70;
  red.angle = 45;
  red.frequency = 70;
  red.trap_order = 5;
  red.convert_to_process = false;
  InddInk half = red;
  half.name = "50:50";
  half.uid = 0x71;
  half.neutral_density = 0.5;
  // An unset flag differs from false: this ink has no ConvertToProcess attribute, while the first
  // one says "false".
  half.convert_to_process.reset();
  doc.inks = {red, half};
  InddMixedInk b;
  b.name = "B";
  b.uid = 0x80;
  b.inks = {0x70, 0x71};
  b.second_list = {0x40};
  b.chunk_7972_present = true;
  InddMixedInk a;
  a.name = "A";
  a.uid = 0x81;
  // The ink names its group as base and has no ink list of its own, so its inks and spot colours
  // are taken from 0x80. The model lists the group last, but it is written first.
  a.has_base = true;
  a.base = 0x80;
  // 1e-7 * 100 is written in plain decimals here, not with the exponent that format_number would
  // use.
  a.values = {1, 0.375, 1e-7};
  InddMixedInk broken = a;
  broken.name = "Z";
  broken.has_base = false;
  broken.inks = {0x72};  // an ink the model lacks: left out
  doc.mixed_inks = {a, broken, b};
  doc.constant_shade = InddConstantShade{0x30, std::pair<bool, std::string>{true, "Flat"}, 1, {1, 0, 0.5}};
  InddPastedSmoothShade shade;
  shade.uid = 0x20;
  shade.matrix = {1, 0, 0, 1, 10, 20};
  shade.contents = {1, 2, 3};
  InddPastedSmoothShade listed = shade, ignored = shade;
  listed.uid = 0x21;
  ignored.uid = 0x22;
  // Listed with the ids falling, but written as 0x20, then 0x21. Shade 0x22 is in neither the
  // pairs nor the passed ids.
  doc.pasted_smooth_shades = {ignored, listed, shade};
  doc.stroke_styles = {{1, "a:b", true, {4, 2}, 3, 1}, {2, "Rails", false, {0, 0.25, 0.75, 1}, 0, 0}};
  InddColorGroup root{"Root", {}, 0x10};
  // Colour 0x40 stands at index 11, and the index is written in hex, so its reference ends in "b".
  // The next group lists it too, but the first group that holds a swatch gives the reference.
  InddColorGroup group{"Mine", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x40}, 0x18};
  InddColorGroup later{"Later", {0x40, 0x50}, 0x19};
  doc.color_groups = {root, group, later};

  std::string out = graphic_text(doc, "17.0", {"Color/u44", "PastedSmoothShade/u20"});
  EXPECT_EQ(out, graphic_text(doc, "17.0", {"Color/u44", "PastedSmoothShade/u20"}));
  EXPECT_EQ(lines_with(out, "<Color "),
            "\t<Color Self=\"Color/Gold\" Model=\"Spot\" Space=\"CMYK\" ColorValue=\"0 25 100 0\" "
            "ColorOverride=\"Normal\" SpotInkAliasSpotColorReference=\"n\" Name=\"Gold\" ColorEditable=\"true\" "
            "ColorRemovable=\"true\" Visible=\"true\" AlternateSpace=\"NoAlternateColor\" AlternateColorValue=\"\" "
            "SwatchCreatorID=\"7937\" ConvertToHsb=\"false\" SwatchColorGroupReference=\"u18ColorGroupSwatchb\" />\n"
            "\t<Color Self=\"Color/u41\" Model=\"Process\" Space=\"LAB\" ColorValue=\"50 -3 4\" ColorOverride=\"Normal\" "
            "Name=\"\" ColorEditable=\"true\" ColorRemovable=\"true\" Visible=\"true\" AlternateSpace=\"CMYK\" "
            "AlternateColorValue=\"50 0 0 12.5\" ConvertToHsb=\"false\" SwatchColorGroupReference=\"n\" />\n"
            "\t<Color Self=\"Color/u42\" Model=\"Process\" Space=\"LAB\" ColorValue=\"50 -3 4\" ColorOverride=\"Normal\" "
            "Name=\"\" ColorEditable=\"true\" ColorRemovable=\"true\" Visible=\"true\" AlternateSpace=\"CMYK\" "
            "AlternateColorValue=\"50 0 0 12.5\" ConvertToHsb=\"false\" SwatchColorGroupReference=\"n\" />\n"
            "\t<Color Self=\"Color/u43\" Model=\"Process\" Space=\"LAB\" ColorValue=\"50 -3 4\" ColorOverride=\"Normal\" "
            "Name=\"\" ColorEditable=\"true\" ColorRemovable=\"true\" Visible=\"true\" AlternateSpace=\"CMYK\" "
            "AlternateColorValue=\"50 0 0 12.5\" ConvertToHsb=\"false\" SwatchColorGroupReference=\"n\" />\n"
            "\t<Color Self=\"Color/u44\" Model=\"Process\" Space=\"LAB\" ColorValue=\"50 -3 4\" ColorOverride=\"Normal\" "
            "Name=\"\" ColorEditable=\"true\" ColorRemovable=\"true\" Visible=\"true\" AlternateSpace=\"CMYK\" "
            "AlternateColorValue=\"50 0 0 12.5\" ConvertToHsb=\"false\" SwatchColorGroupReference=\"n\" />\n");
  EXPECT_EQ(lines_with(out, "<Ink "),
            "\t<Ink Self=\"Ink/Spot Red 2\" Name=\"Spot Red 2\" Angle=\"45\" ConvertToProcess=\"false\" Frequency=\"70\" "
            "TrapOrder=\"5\" PrintInk=\"true\" InkType=\"Normal\" />\n"
            "\t<Ink Self=\"Ink/50%3a50\" Name=\"50:50\" Angle=\"45\" Frequency=\"70\" NeutralDensity=\"0.5\" "
            "TrapOrder=\"5\" PrintInk=\"true\" InkType=\"Normal\" />\n");
  // Ink names are separated by spaces, so a space within a name is written as %20. The colon is
  // encoded in InkList, whose entries are references, but not in InkNameList.
  EXPECT_EQ(lines_with(out, "MixedInk"),
            "\t<MixedInkGroup Self=\"MixedInkGroup/B\" Model=\"Mixedinkmodel\" InkList=\"Ink/Spot%20Red%202 Ink/50%3a50\" "
            "InkNameList=\"Spot%20Red%202 50:50\" MixedInkSpotColorNameList=\"Gold\" MixedInkSpotColorList=\"Color/Gold\" "
            "Name=\"B\" ColorEditable=\"false\" ColorRemovable=\"false\" Visible=\"false\" "
            "SwatchColorGroupReference=\"n\" />\n"
            "\t<MixedInk Self=\"MixedInk/A\" Model=\"Mixedinkmodel\" Space=\"MixedInk\" "
            "InkList=\"Ink/Spot%20Red%202 Ink/50%3a50\" InkPercentages=\"100 37.5 0.000009999999999999999\" BaseColor=\"n\" "
            "InkNameList=\"Spot%20Red%202 50:50\" MixedInkSpotColorNameList=\"Gold\" MixedInkSpotColorList=\"Color/Gold\" "
            "Name=\"A\" ColorEditable=\"false\" ColorRemovable=\"false\" Visible=\"false\" "
            "SwatchColorGroupReference=\"n\" />\n");
  // The record before the constant shade; the shade nobody uses is left out.
  EXPECT_EQ(lines_with(out, "<PastedSmoothShade "),
            "\t<PastedSmoothShade Self=\"PastedSmoothShade/u20\" ContentsType=\"AxialShade\" "
            "ContentsMatrix=\"1 0 0 1 10 20\" ContentsVersion=\"0\" SpotColorList=\"\" "
            "ContentsEncoding=\"Ascii64Encoding\" Name=\"$ID/\" ColorEditable=\"true\" ColorRemovable=\"true\" "
            "Visible=\"false\" SwatchCreatorID=\"7937\" SwatchColorGroupReference=\"n\">\n"
            "\t<PastedSmoothShade Self=\"PastedSmoothShade/u21\" ContentsType=\"AxialShade\" "
            "ContentsMatrix=\"1 0 0 1 10 20\" ContentsVersion=\"0\" SpotColorList=\"\" "
            "ContentsEncoding=\"Ascii64Encoding\" Name=\"$ID/\" ColorEditable=\"true\" ColorRemovable=\"true\" "
            "Visible=\"false\" SwatchCreatorID=\"7937\" SwatchColorGroupReference=\"n\">\n"
            "\t<PastedSmoothShade Self=\"PastedSmoothShade/u30\" ContentsType=\"ConstantShade\" Name=\"$ID/Flat\" "
            "ContentsVersion=\"0\" ContentsMatrix=\"1 0 0 1 0 0\" SpotColorList=\"\" ContentsEncoding=\"Ascii64Encoding\" "
            "ColorEditable=\"true\" ColorRemovable=\"true\" Visible=\"false\" SwatchCreatorID=\"7937\" "
            "SwatchColorGroupReference=\"n\">\n");
  // 28 bytes: code 1, then 1.0, 0.0 and 0.5 as big-endian doubles.
  EXPECT_NE(out.find("<Properties>\n\t\t\t<Contents><![CDATA[AAAAAT/wAAAAAAAAAAAAAAAAAAA/4AAAAAAAAA==]]></Contents>\n"
                     "\t\t</Properties>\n\t</PastedSmoothShade>"),
            std::string::npos)
      << out;
  // A tint has no alternate colour of its own; it shows the one of its base colour 0x42.
  EXPECT_EQ(lines_with(out, "<Tint "),
            "\t<Tint Self=\"Tint/Gold 50%\" TintValue=\"50\" BaseColor=\"Color/u42\" Name=\"Gold 50%\" "
            "ColorOverride=\"Normal\" AlternateSpace=\"CMYK\" AlternateColorValue=\"50 0 0 12.5\" "
            "SwatchColorGroupReference=\"u19ColorGroupSwatch1\" ColorEditable=\"true\" ColorRemovable=\"true\" "
            "Visible=\"true\" SwatchCreatorID=\"7937\" ConvertToHsb=\"false\" />\n");
  // The unnamed gradient is missing since nothing uses it yet. Its stop has still made colour 0x43
  // count as used.
  EXPECT_EQ(lines_with(out, "Gradient"),
            "\t<Gradient Self=\"Gradient/Fade\" Type=\"Radial\" Name=\"Fade\" ColorEditable=\"false\" "
            "ColorRemovable=\"false\" Visible=\"false\" SwatchColorGroupReference=\"n\" SwatchCreatorID=\"7937\">\n"
            "\t\t<GradientStop Self=\"u61GradientStop0\" StopColor=\"Color/Gold\" Location=\"0\" />\n"
            "\t\t<GradientStop Self=\"u61GradientStop1\" StopColor=\"Color/Gold\" Location=\"50\" Midpoint=\"50\" />\n"
            "\t\t<GradientStop Self=\"u61GradientStop2\" StopColor=\"Color/Gold\" Location=\"100\" />\n"
            "\t</Gradient>\n");
  EXPECT_EQ(lines_with(out, "StrokeStyle Self=\"D"),
            "\t<DashedStrokeStyle Self=\"DashedStrokeStyle/a%3ab\" DashArray=\"4 2\" "
            "StrokeCornerAdjustment=\"DashesAndGaps\" EndCap=\"RoundEndCap\" Name=\"a:b\" />\n");
  EXPECT_EQ(lines_with(out, "StripedStrokeStyle"),
            "\t<StripedStrokeStyle Self=\"StripedStrokeStyle/Rails\" StripeArray=\"0 25 75 100\" Name=\"Rails\" />\n");
  // Elements in part order.
  size_t last = 0;
  for (const char* tag : {"<Color ", "<Ink ", "<MixedInkGroup ", "<PastedSmoothShade ", "<Tint ", "<Swatch ",
                          "<Gradient ", "<StrokeStyle ", "<DashedStrokeStyle "}) {
    size_t at = out.find(tag);
    EXPECT_GT(at, last) << tag;
    last = at;
  }

  // The unnamed gradient once something uses it: stop locations rounded, midpoints as percentages.
  doc.object_ref_triples = {{{21763, 0x60, 0}}};
  out = graphic_text(doc, "17.0");
  // 0.07 * 100 and 0.57 * 100 are not whole in binary, so without rounding the locations would
  // show long tails of digits.
  EXPECT_EQ(lines_with(out, "u60GradientStop"),
            "\t\t<GradientStop Self=\"u60GradientStop0\" StopColor=\"Color/u43\" Location=\"7\" />\n"
            "\t\t<GradientStop Self=\"u60GradientStop1\" StopColor=\"Color/Gold\" Location=\"57\" Midpoint=\"26\" />\n"
            "\t\t<GradientStop Self=\"u60GradientStop2\" StopColor=\"Color/Black\" Location=\"100\" />\n");
  EXPECT_NE(out.find("<Gradient Self=\"Gradient/u60\" Type=\"Linear\" Name=\"\""), std::string::npos);
  EXPECT_EQ(out.find("PastedSmoothShade/u20"), std::string::npos);

  // Before DOM 16 no ConvertToHsb on colours, before 17 none on tints.
  doc.major_version = 15;
  out = graphic_text(doc, "15.0");
  EXPECT_EQ(out.find("ConvertToHsb"), std::string::npos);
}

namespace {

std::string designmap_text(const InddDocument& doc, std::string dom, std::vector<std::string>* warnings = nullptr) {
  IdmlWriteContext ctx(doc, std::move(dom));
  std::string out = text(write_idml_designmap(ctx, "doc.indd"));
  // The context ends with this function, so its warnings are copied out for the caller.
  if (warnings) *warnings = ctx.warnings;
  return out;
}

bool has(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

}  // namespace

TEST(IdmlDesignmap, TextVariablesFormatsBulletsAndSortOptions) {
  InddDocument doc;
  doc.major_version = 16;
  InddTextVariable header;
  header.name = "b";
  header.type_code = 51882;  // running header: paragraph style
  // The ideographic space U+3000 at the start is written as the code "^(". No paragraph style is
  // stored, and the built-in normal style stands in.
  header.settings = InddTextVariableSettings{"\xE3\x80\x80x", "", 51920, 2};
  InddTextVariable date;
  date.name = "a\t";
  date.type_code = 51884;
  date.format = "MM/dd/yy";
  // Has neither settings nor the defaults flag, so it is written without a preference child. The
  // end of this test sets the flag on the same variable.
  InddTextVariable file;
  file.name = "ab";
  file.type_code = 51878;
  InddTextVariable chapter;
  chapter.name = "c";
  chapter.type_code = 51881;
  chapter.settings = InddTextVariableSettings{"", "", 19477, 0};
  InddTextVariable custom;
  custom.name = "d";
  // The flag asks for the default preference, which for a custom text is an empty Contents
  // element.
  custom.type_code = 51875;
  custom.defaults_flag = true;
  doc.text_variables = {header, date, file, chapter, custom};
  doc.cross_reference_formats[2] = {"Page", {{"p. ", false, 0, true}, {"", false, 1, false}, {"", true, 3, false}}, 0x30, 0};
  doc.font_families[0x1d3] = {"Minion Pro", "", {}, 0x1d3, -1, false};
  doc.bullets = {{1, 0x2022, 0x999, "", false}, {1, 0x2022, 0x1d3, "Regular", true}, {3, 0x41, 0, "", false},
                 {0, 0x25CF, 0, "", false}};
  // Priority is the position in this list. A header type that is not known by name gives
  // "Nothing", while a missing one leaves the attribute out, as for the last entry.
  doc.index_sort_options = {{"IDX_Basic", true, std::string("IDX_Basic")}, {"IDX_Czech", false, std::string("IDX_Czech")},
                            {"Own", true, std::string("Own")}, {"None", true, std::nullopt}};
  // The number is the rule: 0 maps style to style and 1 group to group, where both names get ":*".
  // Rule 2, used for the character style, adds ":*" to the destination only. Rule 7 is unknown and
  // is dropped with a warning, and the next mapping keeps its number 2.
  doc.style_mappings.paragraph = {{"Head", "Title", 0}, {"Odd", "X", 7}, {"Group", "Set", 1}};
  doc.style_mappings.character = {{"Em", "Strong", 2}};
  doc.style_mappings.other_count = 2;
  doc.assignment_ids = {0x61};
  std::vector<std::string> warnings;
  std::string out = designmap_text(doc, "16.2", &warnings);

  // Text variables by name bytes; a tab becomes an AID instruction in Self and Name.
  size_t a = out.find("<TextVariable Self=\"dTextVariablena&lt;?AID 0009?&gt;\" Name=\"a&lt;?AID 0009?&gt;\" "
                      "VariableType=\"CreationDateType\">\n\t\t<DateVariablePreference Format=\"MM/dd/yy\" />");
  size_t ab = out.find("<TextVariable Self=\"dTextVariablenab\" Name=\"ab\" VariableType=\"FileNameType\" />");
  size_t b = out.find("<TextVariable Self=\"dTextVariablenb\" Name=\"b\" VariableType=\"MatchParagraphStyleType\">\n"
                      "\t\t<MatchParagraphStylePreference TextBefore=\"^(x\" TextAfter=\"\" "
                      "AppliedParagraphStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" ChangeCase=\"Sentencecase\" />");
  EXPECT_NE(a, std::string::npos) << out;
  // Together with the check that b was found, this chain proves that all three are there: npos is
  // the largest value, so a missing a or ab would break it. The tab sorts before "b".
  EXPECT_LT(a, ab);
  EXPECT_LT(ab, b);
  EXPECT_NE(b, std::string::npos);
  EXPECT_TRUE(has(out, "<ChapterNumberVariablePreference TextBefore=\"\" Format=\"Arabic\" TextAfter=\"\" />"));
  EXPECT_TRUE(has(out, "<CustomTextVariablePreference>\n\t\t\t<Properties>\n\t\t\t\t<Contents type=\"string\" />"));
  // The variables come after the document settings and before the tags reference.
  EXPECT_LT(out.find("<TextVariable "), out.find("<idPkg:Tags"));

  // Cross-reference blocks keep their list position; kind 1 is not written.
  EXPECT_TRUE(has(out, "<CrossReferenceFormat Self=\"u30\" Name=\"Page\" AppliedCharacterStyle=\"n\">\n"
                       "\t\t<BuildingBlock Self=\"u30BuildingBlock0\" BlockType=\"CustomStringBuildingBlock\" "
                       "AppliedCharacterStyle=\"n\" CustomText=\"p. \" AppliedDelimiter=\"$ID/\" IncludeDelimiter=\"false\" />\n"
                       "\t\t<BuildingBlock Self=\"u30BuildingBlock2\" BlockType=\"PageNumberBuildingBlock\" CustomText=\"$ID/\" />\n"
                       "\t</CrossReferenceFormat>"));

  // Bullets: an unknown family and character type 3 are passed over; the others keep their numbers.
  EXPECT_FALSE(has(out, "dABullet0"));
  EXPECT_FALSE(has(out, "dABullet2"));
  EXPECT_TRUE(has(out, "<ABullet Self=\"dABullet1\" CharacterType=\"UnicodeWithFont\" CharacterValue=\"8226\">\n"
                       "\t\t<Properties>\n\t\t\t<BulletsFont type=\"string\">Minion Pro</BulletsFont>\n"
                       "\t\t\t<BulletsFontStyle type=\"string\">$ID/Regular</BulletsFontStyle>"));
  EXPECT_TRUE(has(out, "<ABullet Self=\"dABullet3\" CharacterType=\"UnicodeOnly\" CharacterValue=\"9679\">\n"
                       "\t\t<Properties>\n\t\t\t<BulletsFont type=\"string\">$ID/</BulletsFont>"));

  EXPECT_TRUE(has(out, "<IndexingSortOption Self=\"dIndexingSortOptionnIDX_Basic\" Name=\"$ID/IDX_Basic\" "
                       "Include=\"true\" Priority=\"0\" HeaderType=\"BasicLatin\" />"));
  EXPECT_TRUE(has(out, "Name=\"$ID/Own\" Include=\"true\" Priority=\"2\" HeaderType=\"Nothing\" />"));
  EXPECT_TRUE(has(out, "Name=\"$ID/None\" Include=\"true\" Priority=\"3\" />"));

  // Style mappings of the document, and the assignment from its template.
  EXPECT_TRUE(has(out, "<ParaStyleMapping Self=\"dParaStyleMapping0\" SourceStyleName=\"Head\" "
                       "DestinationStyleName=\"Title\" MappingRuleType=\"StyleMappingRule\" />\n"
                       "\t<ParaStyleMapping Self=\"dParaStyleMapping2\" SourceStyleName=\"Group:*\" "
                       "DestinationStyleName=\"Set:*\" MappingRuleType=\"GroupMappingRule\" />\n"
                       "\t<CharStyleMapping Self=\"dCharStyleMapping0\" SourceStyleName=\"Em\" "
                       "DestinationStyleName=\"Strong:*\" MappingRuleType=\"StyleToGroupMappingRule\" />"));
  EXPECT_EQ(warnings, (std::vector<std::string>{"d: ParaStyleMapping 1 with rule 7 left out",
                                                "d: 2 table or cell style mappings left out"}));
  EXPECT_TRUE(has(out, "<Assignment Self=\"u61\" />"));
  // Group order: formats before the index and stories; bullets, sort options and assignments after the colour groups.
  EXPECT_LT(out.find("<CrossReferenceFormat"), out.find("<idPkg:BackingStory"));
  EXPECT_LT(out.find("<ParaStyleMapping"), out.find("<ABullet"));
  EXPECT_LT(out.find("<ABullet"), out.find("<IndexingSortOption"));
  EXPECT_LT(out.find("<IndexingSortOption"), out.find("<Assignment"));

  // Without settings and without the defaults flag: no preference child for a file name.
  doc.text_variables = {file};
  // With the flag set the same file name variable now gets its preference child, with empty texts
  // and both choices false.
  doc.text_variables[0].defaults_flag = true;
  EXPECT_TRUE(has(designmap_text(doc, "16.2"),
                  "<FileNameVariablePreference TextBefore=\"\" IncludePath=\"false\" IncludeExtension=\"false\" "
                  "TextAfter=\"\" />"));
}

TEST(IdmlDesignmap, HyperlinksDestinationsAndBookmarks) {
  InddDocument doc;
  doc.major_version = 16;
  auto destination = [](DestinationKind kind, uint32_t id, std::optional<uint32_t> key, std::string name) {
    InddHyperlinkDestination d;
    d.kind = kind, d.id = id, d.unique_key = key, d.name = std::move(name);
    return d;
  };
  InddHyperlinkDestination url = destination(DestinationKind::Url, 0x10, 5, "site");
  url.url = "https://example.org/?a&b";
  InddHyperlinkDestination page = destination(DestinationKind::Page, 0x11, std::nullopt, "p:1");
  // The rectangle is given as left, top, right, bottom and written as top, left, bottom, right.
  // Zoom 1.5 becomes 150, and a huge bound keeps its exponent form.
  page.page_id = 0x200, page.zoom = 1.5, page.view_bounds = Rect{1e256, 2, 3.5, 4};
  InddHyperlinkDestination keyed = destination(DestinationKind::Page, 0x12, 2, "p2");
  keyed.view_setting = 1;
  InddHyperlinkDestination external = destination(DestinationKind::ExternalPage, 0x13, 1, "");
  // The page index is counted from 0 here and from 1 in the output, so 4 is written as 5. With no
  // name, Self is the id and no Name attribute appears.
  external.view_setting = 1, external.page_index = 4, external.document_path = std::string("other.indd");
  // No story holds this text destination, whereas the next one is also placed in the story below.
  // Links to the two are treated differently for that reason.
  InddHyperlinkDestination lost = destination(DestinationKind::Text, 0x14, std::nullopt, "lost");
  InddHyperlinkDestination anchored = destination(DestinationKind::Text, 0x15, std::nullopt, "here");
  doc.hyperlink_url_destinations = {url, page, keyed, external, lost, anchored};
  InddStory story;
  story.uid = 0xd1;
  story.hyperlink_destinations[0] = {anchored};
  story.hyperlink_sources = {{0, 3, 0x40, 0}, {3, 1, 0x41, 0}};
  doc.story_records = {story};
  doc.hyperlink_objects[0x40] = InddHyperlinkTextSource{};
  doc.hyperlink_objects[0x41] = InddHyperlinkTextSource{};
  InddSpread spread;
  spread.uid = 0x50;
  InddPageItem item;
  item.uid = 0x98;
  spread.items.push_back(item);
  doc.spreads = {spread};
  // Item 0x98 is on the spread and 0x97 is not. The second source is left out, and with it the
  // hyperlink that starts from it.
  doc.hyperlink_page_item_sources = {{"pic", 0x42, 0x98, false}, {"gone", 0x43, 0x97, false}};
  auto hyperlink = [](uint32_t id, uint32_t source, std::optional<uint32_t> destination_id) {
    InddHyperlink h;
    // The name uses the id in decimal while Self uses hex, so 0x61 appears as h97 with Self="u61".
    h.name = "h" + std::to_string(id), h.id = id, h.source_id = source, h.destination_id = destination_id;
    return h;
  };
  InddHyperlink to_lost = hyperlink(0x70, 0x40, 0x14);
  InddHyperlink to_lost_kept = hyperlink(0x71, 0x41, 0x14);
  to_lost_kept.destination_kind_code = 2000;
  InddHyperlink by_key = hyperlink(0x62, 0x42, std::nullopt);
  // Has no destination id; the target is found by its unique key, and 5 belongs to the URL
  // destination.
  by_key.destination_key = 5;
  by_key.border_flag = true, by_key.highlight = 1;
  InddHyperlink from_gone = hyperlink(0x63, 0x43, 0x11);
  InddHyperlink none = hyperlink(0x61, 0x40, std::nullopt);
  // States that there is no destination, so the link is written with an empty Properties and not
  // dropped as a lost one.
  none.no_destination = true;
  doc.hyperlinks = {to_lost, to_lost_kept, by_key, from_gone, none};
  doc.bookmarks[5] = {"root", {6}, 5, 0, 0x11};
  doc.bookmarks[6] = {"child", {}, 6, 5, 0x15};
  std::string out = designmap_text(doc, "16.2");

  size_t p1 = out.find("<HyperlinkPageDestination Self=\"HyperlinkPageDestination/p%3a1\" Name=\"p:1\" "
                       "NameManually=\"true\" DestinationPage=\"u200\" ViewSetting=\"Fixed\" ViewPercentage=\"150\" "
                       "Hidden=\"false\">\n\t\t<Properties>\n\t\t\t<ViewBounds Top=\"2\" Left=\"1e+256\" Bottom=\"4\" "
                       "Right=\"3.5\" />");
  size_t p2 = out.find("<HyperlinkPageDestination Self=\"HyperlinkPageDestination/p2\" Name=\"p2\" NameManually=\"true\" "
                       "DestinationPage=\"u0\" ViewSetting=\"FitWindow\" Hidden=\"false\" DestinationUniqueKey=\"2\" />");
  size_t u = out.find("<HyperlinkURLDestination Self=\"HyperlinkURLDestination/site\" Name=\"site\" "
                      "DestinationURL=\"https://example.org/?a&amp;b\" Hidden=\"false\" DestinationUniqueKey=\"5\" />");
  size_t x = out.find("<HyperlinkExternalPageDestination Self=\"u13\" DestinationPageIndex=\"5\" ViewSetting=\"FitWindow\" "
                      "Hidden=\"false\" DestinationUniqueKey=\"1\" />");
  // Sorted by kind, then key: both pages, the URL, the external page. The chain of comparisons
  // also shows that none of them is missing, because the last one was found.
  EXPECT_NE(p1, std::string::npos) << out;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, u);
  EXPECT_LT(u, x);
  EXPECT_NE(x, std::string::npos);
  EXPECT_FALSE(has(out, "<HyperlinkTextDestination"));  // text destinations live in the stories

  EXPECT_TRUE(has(out, "<HyperlinkPageItemSource Self=\"u42\" Name=\"pic\" SourcePageItem=\"u98\" Hidden=\"false\" />"));
  EXPECT_FALSE(has(out, "Name=\"gone\""));
  // Hyperlinks by id: the one to a lost text destination goes unless its kind code is 2000.
  size_t h61 = out.find("<Hyperlink Self=\"u61\" Name=\"h97\" Source=\"u40\" Hidden=\"false\">\n\t\t<Properties />\n"
                        "\t</Hyperlink>");
  size_t h62 = out.find("<Hyperlink Self=\"u62\" Name=\"h98\" Source=\"u42\" Visible=\"false\" Highlight=\"Invert\" "
                        "Width=\"Thin\" BorderStyle=\"Solid\" Hidden=\"false\" DestinationUniqueKey=\"5\">\n"
                        "\t\t<Properties>\n\t\t\t<BorderColor type=\"enumeration\">Black</BorderColor>\n"
                        "\t\t\t<Destination type=\"object\">HyperlinkURLDestination/site</Destination>");
  size_t h71 = out.find("<Hyperlink Self=\"u71\" Name=\"h113\" Source=\"u41\" Hidden=\"false\">\n\t\t<Properties>\n"
                        "\t\t\t<Destination type=\"object\">n</Destination>");
  EXPECT_NE(h61, std::string::npos);
  EXPECT_LT(h61, h62);
  EXPECT_LT(h62, h71);
  EXPECT_NE(h71, std::string::npos);
  EXPECT_FALSE(has(out, "Self=\"u70\""));
  EXPECT_FALSE(has(out, "Self=\"u63\""));
  EXPECT_TRUE(has(out, "<Bookmark Self=\"u5\" Name=\"root\" Destination=\"HyperlinkPageDestination/p%3a1\">\n"
                       "\t\t<Bookmark Self=\"u6\" Name=\"child\" Destination=\"HyperlinkTextDestination/here\" />"));
  EXPECT_LT(out.find("<idPkg:Story "), out.find("<HyperlinkPageDestination"));
}

TEST(IdmlNoteOptions, FootnotesAndEndnotes) {
  InddDocument doc;
  doc.major_version = 11;
  // The same context serves both versions below: it looks at the document on every call, so
  // raising the major version to 12 adds EnableStraddling without a new context.
  IdmlWriteContext ctx(doc, "11.0");
  std::string defaults = element_text(write_footnote_option(ctx));
  EXPECT_EQ(defaults.rfind("<FootnoteOption FootnoteTextStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" StartAt=\"1\" "
                           "Prefix=\"\" Suffix=\"\" FootnoteMarkerStyle=\"CharacterStyle/$ID/[No character style]\" "
                           "SeparatorText=\"&#x9;\" SpaceBetween=\"0\"",
                           0),
            0u)
      << defaults;
  EXPECT_TRUE(has(defaults, "RuleWidth=\"72\""));
  EXPECT_TRUE(has(defaults, "ContinuingRuleWidth=\"288\""));
  EXPECT_TRUE(has(defaults, "<ContinuingRuleGapColor type=\"object\">Swatch/None</ContinuingRuleGapColor>"));
  doc.major_version = 12;
  EXPECT_TRUE(has(element_text(write_footnote_option(ctx)), "<FootnoteOption EnableStraddling=\"true\" "));

  // Stored settings without the layout block and with codes that have no name: no rules, no Properties.
  InddFootnoteOptions stored;
  stored.numbering_style = 51720, stored.restart = 2, stored.show_prefix_suffix = 2, stored.marker_positioning = {1, 1};
  stored.start_at = 3, stored.space_between = 4.5, stored.eos_placement = 1;
  // The document gets a copy, so later changes to stored have no effect until it is assigned
  // again, as is done once the rule block is filled in.
  doc.preferences.footnote_options = stored;
  EXPECT_EQ(element_text(write_footnote_option(ctx)),
            "<FootnoteOption StartAt=\"3\" Prefix=\"\" Suffix=\"\" "
            "FootnoteTextStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" "
            "FootnoteMarkerStyle=\"CharacterStyle/$ID/[No character style]\" SeparatorText=\"\" SpaceBetween=\"4.5\" "
            "Spacer=\"0\" EosPlacement=\"true\" />");
  // With the layout block: rules, their stroke types (known codes only) and swatches (known uids only).
  stored.marker_positioning = {0, 1};
  InddFootnoteRule rule;
  // Stroke code 23082 is known and gives a RuleType; the continuing rule's 23083 is not and gives
  // none. Colour 0x10 gets a reference name before writing, but 0x11 does not, so no gap colour is
  // written.
  rule.on = true, rule.width = 72, rule.stroke_type = 23082, rule.color = 0x10, rule.gap_color = 0x11;
  InddFootnoteRule continuing = rule;
  continuing.stroke_type = 23083;
  stored.rule_block = InddFootnoteRuleBlock{true, 2, false, rule, continuing};
  doc.preferences.footnote_options = stored;
  doc.reference_names[0x10] = "Color/Black";
  std::string full = element_text(write_footnote_option(ctx));
  EXPECT_EQ(full.rfind("<FootnoteOption EnableStraddling=\"false\" StartAt=\"3\"", 0), 0u) << full;
  EXPECT_TRUE(has(full, "Spacer=\"0\" FootnoteMinimumFirstBaselineOffset=\"2\" EosPlacement=\"true\" NoSplitting=\"true\" "
                        "RuleOn=\"true\" RuleLineWeight=\"0\""));
  EXPECT_TRUE(has(full, "<Properties>\n\t\t<MarkerPositioning type=\"enumeration\">RubyMarker</MarkerPositioning>\n"
                        "\t\t<RuleType type=\"object\">StrokeStyle/$ID/Dashed</RuleType>\n"
                        "\t\t<RuleColor type=\"object\">Color/Black</RuleColor>\n"
                        "\t\t<ContinuingRuleColor type=\"object\">Color/Black</ContinuingRuleColor>\n\t</Properties>"));

  // Endnotes without settings: the title by the document's language and DOM version.
  auto endnote = [&](std::string dom) {
    IdmlWriteContext c(doc, std::move(dom));
    return element_text(write_endnote_option(c));
  };
  // The language is told from the name of the black swatch: "Black" gives the English title, the
  // Japanese name the Japanese one. At DOM 15.0 no title is written.
  doc.black_swatch_name = "Black";
  EXPECT_EQ(endnote("16.0"), "<EndnoteOption EndnoteTitle=\"Endnotes\" "
                             "EndnoteMarkerStyle=\"CharacterStyle/$ID/[No character style]\" "
                             "EndnoteTextStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" />");
  doc.black_swatch_name = "黒";
  EXPECT_EQ(endnote("15.0").find("EndnoteTitle"), std::string::npos);
  EXPECT_TRUE(has(endnote("20.0"), "EndnoteTitle=\"後注\""));
  InddEndnoteOptions notes;
  // Stored notes replace the default title, so it is now empty. The restart value leaves no trace
  // in this element.
  notes.marker_positioning = 3, notes.numbering_style = 51719, notes.restart = 1;
  doc.preferences.endnote_options = notes;
  EXPECT_EQ(endnote("16.0"), "<EndnoteOption EndnoteTitle=\"\" EndnoteTitleStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" "
                             "StartEndnoteNumberAt=\"0\" EndnoteMarkerStyle=\"CharacterStyle/$ID/[No character style]\" "
                             "EndnoteTextStyle=\"ParagraphStyle/$ID/NormalParagraphStyle\" EndnoteSeparatorText=\"\">\n"
                             "\t<Properties>\n\t\t<EndnoteNumberingStyle type=\"enumeration\">Arabic</EndnoteNumberingStyle>\n"
                             "\t\t<EndnoteMarkerPositioning type=\"enumeration\">RubyMarker</EndnoteMarkerPositioning>\n"
                             "\t</Properties>\n</EndnoteOption>");
  // In the designmap the builder's element takes the template's remaining values.
  doc.major_version = 16;
  // Here the template is merged in after the builder's own values: prefix and suffix are appended
  // behind the stored attributes, and ScopeValue joins the existing Properties.
  std::string out = designmap_text(doc, "16.0");
  EXPECT_TRUE(has(out, "EndnoteSeparatorText=\"\" EndnotePrefix=\"\" EndnoteSuffix=\"\">\n\t\t<Properties>\n"
                       "\t\t\t<EndnoteNumberingStyle type=\"enumeration\">Arabic</EndnoteNumberingStyle>"))
      << out;
  EXPECT_TRUE(has(out, "<ScopeValue type=\"enumeration\">EndnoteDocumentScope</ScopeValue>"));
}
