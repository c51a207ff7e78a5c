// Styles.xml: property values, style names, inheritance with GREP accumulation and tab merge.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "idml/styles.h"
#include "support/xml.h"

namespace {

using udm::PropertyMap;
using udm::PropertyValue;

PropertyValue value_of(const std::string& xml) {
  auto doc = support::parse_xml(xml);
  EXPECT_TRUE(doc) << xml;
  return idml::element_value((*doc)->document_element());
}

PropertyMap map_of(std::initializer_list<std::pair<std::string, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

TEST(ElementValue, TypesListsRecordsAndAttributes) {
  struct Case {
    std::string xml;
    PropertyValue expected;
  } cases[] = {
      {"<PointSize type=\"unit\">12</PointSize>", PropertyValue(12.0)},
      {"<PointSize type=\"unit\"> 12 </PointSize>", PropertyValue(12.0)},
      {"<PointSize type=\"unit\">12pt</PointSize>", PropertyValue("12pt")},
      {"<K type=\"boolean\">true</K>", PropertyValue(true)},
      {"<K type=\"boolean\">True</K>", PropertyValue(false)},
      {"<Leader type=\"string\"> </Leader>", PropertyValue(" ")},
      {"<TabList type=\"list\"></TabList>", PropertyValue("")},
      {"<L><ListItem type=\"long\">1</ListItem><Other/><ListItem type=\"string\">a</ListItem></L>",
       PropertyValue(PropertyValue::List{PropertyValue(1.0), PropertyValue("a")})},
      {"<TabList><ListItem type=\"record\"><Alignment type=\"enumeration\">LeftAlign</Alignment>"
       "<Position type=\"unit\">36</Position></ListItem></TabList>",
       PropertyValue(PropertyValue::List{PropertyValue(map_of({{"Alignment", PropertyValue("LeftAlign")}, {"Position", PropertyValue(36.0)}}))})},
      {"<R><A>1</A><A>2</A></R>", PropertyValue(map_of({{"A", PropertyValue("2")}}))},
      {"<E a=\"1\" b=\"x\"/>", PropertyValue(map_of({{"a", PropertyValue(1.0)}, {"b", PropertyValue("x")}}))},
      {"<E a=\"true\"/>", PropertyValue(map_of({{"a", PropertyValue("true")}}))},
      {"<E a=\"1\">x</E>", PropertyValue("x")},
      {"<E/>", PropertyValue("")},
      {"<S type=\"string\">a<?ACE 7?>b<!-- c --><?ACE zz?></S>", PropertyValue("a\x07" "b")},
      // A lone child that is not plain text.
      {"<S type=\"string\"><![CDATA[a<b]]></S>", PropertyValue("a<b")},
      {"<S type=\"string\"><?ACE 9?></S>", PropertyValue("\t")},
      {"<S type=\"string\"><!-- c --></S>", PropertyValue("")},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.xml), c.expected) << c.xml;
}

// Attributes and Properties children in one map: a property wins over an attribute of its name,
// the last of repeated children wins, excluded and namespace attributes are left out.
TEST(ElementValue, AttributesAndPropertiesInOneMap) {
  auto doc = support::parse_xml(
      "<CharacterStyleRange xmlns:x=\"urn:x\" AppliedCharacterStyle=\"CharacterStyle/k\" PointSize=\"9\" "
      "Tracking=\"20\" FontStyle=\"Bold\"><Properties><PointSize type=\"unit\">11</PointSize>"
      "<Leading type=\"unit\">3</Leading><Leading type=\"unit\">4</Leading></Properties>"
      "<Properties><Tracking type=\"unit\">1</Tracking></Properties></CharacterStyleRange>");
  ASSERT_TRUE(doc);
  pugi::xml_node e = (*doc)->document_element();
  PropertyMap both = idml::element_attributes_and_properties(e, {"AppliedCharacterStyle"});
  EXPECT_EQ(both, map_of({{"FontStyle", PropertyValue("Bold")},
                          {"Leading", PropertyValue(4.0)},
                          {"PointSize", PropertyValue(11.0)},
                          {"Tracking", PropertyValue(20.0)}}));
  // The same as the two steps apart.
  PropertyMap apart = idml::element_attributes_map(e, {"AppliedCharacterStyle"});
  idml::element_properties_map(e, apart);
  EXPECT_EQ(both, apart);
}

// Properties is found by its local name among any children; only the first one counts.
TEST(ElementValue, PropertiesChildByLocalName) {
  struct Case {
    const char* xml;
    PropertyMap want;
  } cases[] = {
      {"<E P=\"1\"><Other/><Properties><K>v</K></Properties></E>",
       map_of({{"K", PropertyValue("v")}, {"P", PropertyValue(1.0)}})},
      {"<E xmlns:x=\"urn:x\"><x:Properties><K>v</K></x:Properties></E>", map_of({{"K", PropertyValue("v")}})},
      {"<E><MyProperties><K>v</K></MyProperties><PropertiesX><L>w</L></PropertiesX></E>", PropertyMap()},
      {"<E><Properties><K>a</K></Properties><Properties><K>b</K></Properties></E>", map_of({{"K", PropertyValue("a")}})},
  };
  for (const Case& c : cases) {
    auto doc = support::parse_xml(c.xml);
    ASSERT_TRUE(doc) << c.xml;
    EXPECT_EQ(idml::element_attributes_and_properties((*doc)->document_element(), {}), c.want) << c.xml;
  }
}

// A memo over a run of elements gives each element the map it would get on its own: a kept map
// again only when the attributes that make entries are the same, in the same order, with the
// same values, and neither element has Properties.
TEST(ElementValue, MemoOverARunOfElementsGivesEachItsOwnMap) {
  auto doc = support::parse_xml(
      "<Run xmlns:x=\"urn:x\">"
      "<C Self=\"a\" Name=\"0:0\" FillColor=\"Color/Red\" TopInset=\"4\"/>"
      "<C Self=\"b\" Name=\"1:0\" FillColor=\"Color/Red\" TopInset=\"4\"/>"  // excluded attributes differ only
      "<C Self=\"c\" FillColor=\"Color/Red\" TopInset=\"5\"/>"                // a value differs
      "<C Self=\"d\" FillColor=\"Color/Red\" TopInset=\"5\" LeftInset=\"1\"/>"  // one more attribute
      "<C Self=\"e\" FillColor=\"Color/Red\" TopInset=\"5\"/>"                // one fewer again
      "<C Self=\"f\" TopInset=\"5\" FillColor=\"Color/Red\"/>"                // another order
      "<C Self=\"g\" TopInset=\"5\" x:FillColor=\"Color/Red\"/>"              // another name, one local name
      "<C Self=\"h\" TopInset=\"5\" x:FillColor=\"Color/Red\"><Properties><TopInset type=\"unit\">9</TopInset>"
      "</Properties></C>"
      "<C Self=\"i\" TopInset=\"5\" x:FillColor=\"Color/Red\"/>"  // after one with Properties
      "<C Self=\"j\" TopInset=\"5\" x:FillColor=\"Color/Red\"><Properties><TopInset type=\"unit\">7</TopInset>"
      "</Properties></C>"
      "<C Self=\"k\" TopInset=\"5\" x:FillColor=\"Color/Red\"><Properties><TopInset type=\"unit\">8</TopInset>"
      "</Properties></C>"
      "<C xmlns:y=\"urn:y\" Self=\"l\" TopInset=\"5\" x:FillColor=\"Color/Red\"/>"  // a namespace declaration
      "<C Self=\"m\"/><C Self=\"n\"/>"
      "<C Self=\"o\" FillColor=\"Color/Red\" TopInset=\"4\"/>"  // the map of a, several elements back
      "<C Self=\"p\" FillColor=\"Color/Blue\"/>"
      "<C Self=\"q\" FillColor=\"Color/Red\" TopInset=\"4\"/>"  // alternating with p
      "<C Self=\"r\" FillColor=\"Color/Blue\"/>"
      "<C Self=\"s\" FillColor=\"Color/Blue\" TopInset=\"4\"/>"  // like neither
      "<C Self=\"t\" TopInset=\"4\" FillColor=\"Color/Red\"/>"   // like a kept one but for the order
      "</Run>");
  ASSERT_TRUE(doc);
  idml::AttributeMapMemo memo({"Self", "Name"});
  size_t n = 0;
  for (pugi::xml_node c = (*doc)->document_element().first_child(); c; c = c.next_sibling(), ++n)
    EXPECT_EQ(memo(c), idml::element_attributes_and_properties(c, {"Self", "Name"})) << c.attribute("Self").value();
  EXPECT_EQ(n, 20u);
}

// Text frame preferences go over the map: properties over attributes, both over earlier keys.
TEST(ElementValue, TextFramePreferenceKeys) {
  auto doc = support::parse_xml(
      "<ObjectStyle xmlns:x=\"urn:x\"><TextFramePreference TextColumnCount=\"2\" x:InsetSpacing=\"1\" "
      "VerticalJustification=\"TopAlign\"><Properties><InsetSpacing type=\"unit\">3</InsetSpacing>"
      "</Properties></TextFramePreference></ObjectStyle>");
  ASSERT_TRUE(doc);
  PropertyMap m = map_of({{"TFP:TextColumnCount", PropertyValue(5.0)}, {"Z", PropertyValue(true)}});
  idml::text_frame_pref_map((*doc)->document_element(), m);
  EXPECT_EQ(m, map_of({{"TFP:InsetSpacing", PropertyValue(3.0)},
                       {"TFP:TextColumnCount", PropertyValue(2.0)},
                       {"TFP:VerticalJustification", PropertyValue("TopAlign")},
                       {"Z", PropertyValue(true)}}));
}

TEST(StyleNames, DerivedFromSelfWhenNameIsAbsent) {
  struct Case {
    const char* self;
    const char* kind;
    std::string expected;
  } cases[] = {
      {"ParagraphStyle/Heads%3aTitle", "ParagraphStyle", "Title"},
      {"CharacterStyle/$ID/[No character style]", "CharacterStyle", "[No character style]"},
      {"ParagraphStyle/%ED%95%9C", "ParagraphStyle", "\xED\x95\x9C"},
      {"ParagraphStyle/a%FFb", "ParagraphStyle", "a%FFb"},
      {"ParagraphStyle/x%4", "ParagraphStyle", "x%4"},
  };
  for (const Case& c : cases) EXPECT_EQ(idml::style_name_from_self(c.self, c.kind), c.expected) << c.self;
}

const char* kStyles = R"(<idPkg:Styles xmlns:idPkg="p">
<RootParagraphStyleGroup><ParagraphStyleGroup><ParagraphStyleGroup>
  <ParagraphStyle Self="ParagraphStyle/A" Name="A" PointSize="10" Leading="12">
    <Properties>
      <AllGREPStyles type="list">
        <ListItem type="record"><AppliedCharacterStyle type="object">CharacterStyle/g1</AppliedCharacterStyle><GrepExpression type="string">\d+</GrepExpression></ListItem>
        <ListItem type="record"><AppliedCharacterStyle type="object">CharacterStyle/g2</AppliedCharacterStyle><GrepExpression type="string">x</GrepExpression></ListItem>
      </AllGREPStyles>
      <TabList type="list">
        <ListItem type="record"><Position type="unit">36</Position></ListItem>
        <ListItem type="record"><Position type="unit">72</Position></ListItem>
      </TabList>
    </Properties>
  </ParagraphStyle>
  <ParagraphStyle Self="ParagraphStyle/B" PointSize="11">
    <Properties>
      <BasedOn type="object">A</BasedOn>
      <PointSize type="unit">9</PointSize>
      <AllGREPStyles type="list">
        <ListItem type="record"><AppliedCharacterStyle type="object">CharacterStyle/g2</AppliedCharacterStyle><GrepExpression type="string">x</GrepExpression></ListItem>
        <ListItem type="record"><AppliedCharacterStyle type="object">CharacterStyle/g3</AppliedCharacterStyle><GrepExpression type="string">y</GrepExpression></ListItem>
      </AllGREPStyles>
      <TabList type="list">
        <ListItem type="record"><Position type="unit">72.003</Position></ListItem>
        <ListItem type="record"><Position type="unit">18</Position></ListItem>
      </TabList>
    </Properties>
  </ParagraphStyle>
  <ParagraphStyle Self="ParagraphStyle/C"><Properties><BasedOn type="object">ParagraphStyle/B</BasedOn><TabList type="list"/></Properties></ParagraphStyle>
  <ParagraphStyle Self="ParagraphStyle/X"><Properties><BasedOn type="object">ParagraphStyle/Y</BasedOn></Properties></ParagraphStyle>
  <ParagraphStyle Self="ParagraphStyle/Y" Leading="3"><Properties><BasedOn type="object">ParagraphStyle/X</BasedOn></Properties></ParagraphStyle>
</ParagraphStyleGroup></ParagraphStyleGroup></RootParagraphStyleGroup>
<CharacterStyle Self="CharacterStyle/k" Name="k"/>
<CharacterStyle Self="CharacterStyle/k" Name="later"/>
<CharacterStyle Name="no self"/>
<ObjectStyle Self="ObjectStyle/o" EnableAnchoredObjectOptions="true">
  <ObjectStyleObjectEffectsCategorySettings EnableDropShadow="false"/>
  <TextFramePreference TextColumnCount="2"><Properties><InsetSpacing type="list"><ListItem type="unit">1</ListItem></InsetSpacing></Properties></TextFramePreference>
  <TransparencySetting><BlendingSetting Opacity="50" BlendMode="Multiply"/><DropShadowSetting Mode="Drop"/></TransparencySetting>
  <AnchoredObjectSetting AnchoredPosition="Anchored" AnchorXoffset="3"/>
</ObjectStyle>
<ObjectStyle Self="ObjectStyle/p"><TransparencySetting><DropShadowSetting Mode="Drop"/></TransparencySetting><AnchoredObjectSetting AnchoredPosition="Anchored"/></ObjectStyle>
</idPkg:Styles>)";

std::vector<std::string> grep_styles(const udm::Style& s) {
  std::vector<std::string> out;
  for (const PropertyValue& item : s.grep_styles.items())
    out.push_back(std::string(*item.as_map()->text("AppliedCharacterStyle")));
  return out;
}

std::vector<double> tab_positions(const udm::Style& s) {
  std::vector<double> out;
  if (std::optional<PropertyValue> v = s.tab_stops.value())
    for (const PropertyValue& item : *v->as_list()) out.push_back(*item.as_map()->number("Position"));
  return out;
}

TEST(Styles, BasedOnChainsAccumulateGrepStylesAndMergeTabs) {
  std::vector<udm::ModelDiagnostic> diags;
  idml::StyleSheet sheet = idml::read_styles(kStyles, diags);
  EXPECT_TRUE(diags.empty());
  idml::resolve_style_chains(sheet.paragraph_styles);
  const auto& ps = sheet.paragraph_styles;
  ASSERT_EQ(ps.size(), 5u);  // found three groups deep
  const udm::Style& a = ps.at("ParagraphStyle/A");
  const udm::Style& b = ps.at("ParagraphStyle/B");
  const udm::Style& c = ps.at("ParagraphStyle/C");
  EXPECT_EQ(b.based_on, "ParagraphStyle/A");  // qualified with the style's kind
  EXPECT_EQ(b.name, "B");
  EXPECT_EQ(b.props.number("PointSize"), 9);  // a Properties child replaces the attribute
  EXPECT_EQ(b.resolved.number("PointSize"), 9);
  EXPECT_EQ(b.resolved.number("Leading"), 12);  // inherited
  EXPECT_EQ(grep_styles(a), (std::vector<std::string>{"CharacterStyle/g1", "CharacterStyle/g2"}));
  EXPECT_EQ(grep_styles(b), (std::vector<std::string>{"CharacterStyle/g1", "CharacterStyle/g2", "CharacterStyle/g3"}));
  EXPECT_EQ(grep_styles(c), grep_styles(b));
  // The chain holds one list of GREP styles, each style its prefix, and no copy in the maps.
  EXPECT_EQ(b.grep_styles.items().data(), a.grep_styles.items().data());
  EXPECT_EQ(c.grep_styles.items().data(), a.grep_styles.items().data());
  EXPECT_FALSE(a.resolved.contains("AllGREPStyles") || b.resolved.contains("AllGREPStyles"));
  EXPECT_FALSE(a.resolved.contains("TabList") || b.resolved.contains("TabList"));  // held beside it too
  EXPECT_EQ(tab_positions(a), (std::vector<double>{36, 72}));
  EXPECT_EQ(tab_positions(b), (std::vector<double>{18, 36, 72.003}));
  EXPECT_EQ(tab_positions(c), (std::vector<double>{18, 36, 72.003}));  // an empty TabList keeps the ancestors'
  // A cycle ends at the first repeated style: each resolves over both, its own value winning.
  EXPECT_EQ(ps.at("ParagraphStyle/X").resolved.number("Leading"), 3);
  EXPECT_EQ(ps.at("ParagraphStyle/Y").resolved.number("Leading"), 3);
  EXPECT_TRUE(ps.at("ParagraphStyle/X").grep_styles.empty());
}

// Every style resolves as if alone, whatever was resolved before it: in a loop each member sees
// the loop from its own place.
TEST(Styles, LoopsResolveTheSameWhateverTheOrder) {
  auto grep = [](const char* style) {
    PropertyMap item;
    item.insert("AppliedCharacterStyle", PropertyValue(std::string(style)));
    PropertyMap props;
    props.insert("AllGREPStyles", PropertyValue(PropertyValue::List{PropertyValue(std::move(item))}));
    return props;
  };
  udm::StyleMap styles;
  styles["P/A"] = udm::Style{"P/A", "A", "P/B", grep("gA"), {}, {}};
  styles["P/B"] = udm::Style{"P/B", "B", "P/A", grep("gB"), {}, {}};
  styles["P/C"] = udm::Style{"P/C", "C", "P/A", grep("gC"), {}, {}};
  idml::resolve_style_chains(styles);
  EXPECT_EQ(grep_styles(styles.at("P/A")), (std::vector<std::string>{"gB", "gA"}));
  EXPECT_EQ(grep_styles(styles.at("P/B")), (std::vector<std::string>{"gA", "gB"}));
  EXPECT_EQ(grep_styles(styles.at("P/C")), (std::vector<std::string>{"gB", "gA", "gC"}));
}

// Styles below a loop, resolved before or after its members, see each member as that member
// sees itself: the GREP styles it gathers (one already taken is skipped) and the tab stops that
// replace one another (10 and 10.004 pt are one stop, the later one kept).
TEST(Styles, ChainsBelowALoopResolveAsTheirOwnWalk) {
  struct Role {
    const char* name;
    const char* based_on;
    std::vector<const char*> greps;
    double tab;
  };
  const std::vector<Role> roles = {{"L1", "L2", {"g1"}, 10},     {"L2", "L3", {"g2"}, 10.004},
                                   {"L3", "L1", {"g3"}, 20},     {"D", "L2", {"gD"}, 30},
                                   {"E", "D", {"g3", "gE"}, 40}, {"F", "L3", {"gF"}, 10.002}};
  const std::map<std::string, std::pair<std::vector<std::string>, std::vector<double>>> expected = {
      {"L1", {{"g3", "g2", "g1"}, {10, 20}}},
      {"L2", {{"g1", "g3", "g2"}, {10.004, 20}}},
      {"L3", {{"g2", "g1", "g3"}, {10, 20}}},
      {"D", {{"g1", "g3", "g2", "gD"}, {10.004, 20, 30}}},
      {"E", {{"g1", "g3", "g2", "gD", "gE"}, {10.004, 20, 30, 40}}},
      {"F", {{"g2", "g1", "g3", "gF"}, {10.002, 20}}}};
  // Ids make the styles below the loop come first in one map and last in the other.
  for (const char* below_prefix : {"P/0", "P/9"}) {
    auto id = [&](const std::string& name) { return (name.starts_with("L") ? std::string("P/5") : below_prefix) + name; };
    udm::StyleMap styles;
    for (const Role& r : roles) {
      PropertyValue::List greps;
      for (const char* g : r.greps) greps.emplace_back(map_of({{"AppliedCharacterStyle", PropertyValue(g)}}));
      PropertyMap props = map_of({{"AllGREPStyles", PropertyValue(greps)},
                                  {"TabList", PropertyValue(PropertyValue::List{map_of({{"Position", r.tab}})})}});
      styles[id(r.name)] = udm::Style{id(r.name), r.name, id(r.based_on), props, {}, {}};
    }
    idml::resolve_style_chains(styles);
    for (const auto& [name, want] : expected) {
      EXPECT_EQ(grep_styles(styles.at(id(name))), want.first) << name << " " << below_prefix;
      EXPECT_EQ(tab_positions(styles.at(id(name))), want.second) << name << " " << below_prefix;
    }
  }
}

// A GREP style is taken once by value, wherever on the chain it comes again, and the list keeps
// the order items were first taken in: items equal under == (built apart, 0 and -0) are one,
// items that differ in a key or in a value's kind are two. A long list and a loop keep the same.
TEST(Styles, GrepStylesAreTakenOnceByValue) {
  auto item = [](const char* expression, PropertyValue extra = PropertyValue(false)) {
    return PropertyValue(map_of({{"AppliedCharacterStyle", PropertyValue("CharacterStyle/G")},
                                 {"GrepExpression", PropertyValue(expression)},
                                 {"Extra", std::move(extra)}}));
  };
  auto expressions = [](const udm::Style& s) {
    std::vector<std::string> out;
    for (const PropertyValue& i : s.grep_styles.items())
      out.push_back(std::string(*i.as_map()->text("GrepExpression")) + "/" +
                    std::to_string(static_cast<int>(i.as_map()->get("Extra")->kind())));
    return out;
  };
  auto style = [](const char* id, std::optional<std::string> based_on, PropertyValue::List greps) {
    return udm::Style{id, id, std::move(based_on), map_of({{"AllGREPStyles", PropertyValue(std::move(greps))}}), {}, {}};
  };
  const size_t kLong = 3000;
  PropertyValue::List long_list, long_again;
  for (size_t i = 0; i < kLong; ++i) long_list.push_back(item(("e" + std::to_string(i)).c_str()));
  for (size_t i = kLong; i-- > 0;) long_again.push_back(item(("e" + std::to_string(i)).c_str()));
  long_again.push_back(item("last"));

  udm::StyleMap styles;
  styles["A"] = style("A", std::nullopt,
                      {item("a"), item("a"), item("b"), item("z", PropertyValue(0.0)), item("z", PropertyValue(-0.0)),
                       item("z", PropertyValue("0")), item("b")});
  styles["B"] = style("B", "A", {item("z", PropertyValue(0.0)), item("c"), item("a")});
  styles["C"] = style("C", "A", {item("d")});  // resolved after B, on A's list
  styles["L1"] = style("L1", "L2", {item("l1"), item("l2")});
  styles["L2"] = style("L2", "L1", {item("l2"), item("b")});
  styles["M"] = style("M", std::nullopt, long_list);
  styles["N"] = style("N", "M", long_again);
  idml::resolve_style_chains(styles);
  using V = std::vector<std::string>;
  EXPECT_EQ(expressions(styles.at("A")), (V{"a/0", "b/0", "z/1", "z/2"}));
  EXPECT_EQ(expressions(styles.at("B")), (V{"a/0", "b/0", "z/1", "z/2", "c/0"}));
  EXPECT_EQ(expressions(styles.at("C")), (V{"a/0", "b/0", "z/1", "z/2", "d/0"}));
  EXPECT_EQ(expressions(styles.at("L1")), (V{"l2/0", "b/0", "l1/0"}));
  EXPECT_EQ(expressions(styles.at("L2")), (V{"l1/0", "l2/0", "b/0"}));
  V want;
  for (size_t i = 0; i < kLong; ++i) want.push_back("e" + std::to_string(i) + "/0");
  EXPECT_EQ(expressions(styles.at("M")), want);
  want.push_back("last/0");
  EXPECT_EQ(expressions(styles.at("N")), want);
  EXPECT_EQ(styles.at("N").grep_styles.items().data(), styles.at("M").grep_styles.items().data());
}

// A chain is walked over 256 styles at most: a style of a longer one resolves as the chain of its
// nearest 256 alone would, and a chain of 256 resolves whole. Each style is checked against
// that chain resolved on its own, in long chains, round and below a long loop, below a short
// one, and where a chain branches past the cut; their keys repeat, their GREP styles come again
// and their tab stops lie apart (added and taken out as the walk moves), or near one another,
// or are not lists.
TEST(Styles, LongChainsResolveOverTheirNearest256Styles) {
  enum class Tabs { Apart, Near, Mixed };
  auto style = [](const std::string& id, std::optional<std::string> based_on, size_t i, Tabs tabs) {
    PropertyMap props = map_of({{"PointSize", PropertyValue(double(i % 7))},
                                {"K" + std::to_string(i % 300), PropertyValue(double(i))}});
    if (i % 5 == 0) {
      PropertyValue::List greps;
      for (size_t g : {i % 40, i * 7 % 40}) greps.emplace_back(map_of({{"GrepExpression", PropertyValue("g" + std::to_string(g))}}));
      props.insert("AllGREPStyles", PropertyValue(std::move(greps)));
    }
    if (i % 3 == 0) {
      const double at = tabs == Tabs::Near ? 0.004 * double(i * 37 % 23) : double(i);
      PropertyValue stop(map_of({{"Position", PropertyValue(at)}}));
      if (tabs == Tabs::Mixed && i % 39 == 0) stop = PropertyValue(map_of({{"Alignment", PropertyValue("LeftAlign")}}));
      if (tabs == Tabs::Mixed && i % 51 == 0) props.insert("TabList", PropertyValue(""));
      else props.insert("TabList", PropertyValue(PropertyValue::List{std::move(stop)}));
    }
    return udm::Style{id, id, std::move(based_on), std::move(props), {}, {}};
  };
  auto id = [](const char* prefix, size_t i) { return std::string(prefix) + std::to_string(1000 + i); };
  // A chain of `n` styles below `root` (none: the chain starts there), nearest last.
  auto chain = [&](udm::StyleMap& m, const char* prefix, size_t n, std::optional<std::string> root, Tabs tabs) {
    for (size_t i = 0; i < n; ++i) m[id(prefix, i)] = style(id(prefix, i), i ? id(prefix, i - 1) : root, i, tabs);
  };
  struct Shape {
    const char* name;
    std::function<void(udm::StyleMap&)> build;
    size_t cut;
  };
  const std::vector<Shape> shapes = {
      {"256", [&](udm::StyleMap& m) { chain(m, "a", 256, std::nullopt, Tabs::Apart); }, 0},
      {"257", [&](udm::StyleMap& m) { chain(m, "a", 257, std::nullopt, Tabs::Apart); }, 1},
      {"apart", [&](udm::StyleMap& m) { chain(m, "a", 330, std::nullopt, Tabs::Apart); }, 74},
      {"near", [&](udm::StyleMap& m) { chain(m, "a", 300, std::nullopt, Tabs::Near); }, 44},
      {"mixed", [&](udm::StyleMap& m) { chain(m, "a", 300, "P/missing", Tabs::Mixed); }, 44},
      {"long loop",
       [&](udm::StyleMap& m) {
         chain(m, "L", 260, id("L", 259), Tabs::Apart);
         chain(m, "b", 3, id("L", 7), Tabs::Near);
         chain(m, "c", 2, id("L", 150), Tabs::Apart);
       },
       265},
      {"short loop",
       [&](udm::StyleMap& m) {
         chain(m, "L", 100, id("L", 99), Tabs::Apart);
         chain(m, "b", 170, id("L", 40), Tabs::Apart);
       },
       14},
      {"branches",
       [&](udm::StyleMap& m) {
         chain(m, "a", 270, std::nullopt, Tabs::Apart);
         for (const char* p : {"b", "c", "d"}) chain(m, p, 3, id("a", 255), Tabs::Mixed);
         chain(m, "e", 2, id("a", 260), Tabs::Apart);
       },
       14 + 9 + 2},
  };
  for (const Shape& shape : shapes) {
    udm::StyleMap styles;
    shape.build(styles);
    const udm::StyleMap before = styles;
    const idml::ChainCuts cuts = idml::resolve_style_chains(styles);
    EXPECT_EQ(cuts.count, shape.cut) << shape.name;
    std::optional<std::string> first_cut;
    for (const auto& [sid, s] : before) {
      // The style's nearest 256 styles, the farthest based on none when the walk stopped there.
      // Shorter chains, resolved as before, are checked where they end just short of the cut.
      std::vector<std::string> walk{sid};
      std::set<std::string> on_walk{sid};
      bool stopped = false;
      for (;;) {
        const std::optional<std::string>& up = before.at(walk.back()).based_on;
        const bool ends = !up || !before.contains(*up) || on_walk.contains(*up);
        if (walk.size() == idml::kMaxChainStyles) {
          stopped = !ends;
          break;
        }
        if (ends) break;
        walk.push_back(*up);
        on_walk.insert(*up);
      }
      if (walk.size() < idml::kMaxChainStyles - 4) continue;
      if (stopped && !first_cut) first_cut = sid;
      udm::StyleMap alone;
      for (const std::string& w : walk) alone[w] = before.at(w);
      if (stopped) alone[walk.back()].based_on.reset();
      idml::resolve_style_chains(alone);
      const udm::Style& want = alone.at(sid);
      const udm::Style& got = styles.at(sid);
      EXPECT_EQ(got.resolved, want.resolved) << shape.name << " " << sid;
      EXPECT_EQ(got.grep_styles, want.grep_styles) << shape.name << " " << sid;
      EXPECT_EQ(got.tab_stops, want.tab_stops) << shape.name << " " << sid;
    }
    EXPECT_EQ(cuts.first, first_cut.value_or("")) << shape.name;
  }
}

TEST(Styles, DuplicatesObjectStyleKeysAndBrokenParts) {
  std::vector<udm::ModelDiagnostic> diags;
  idml::StyleSheet sheet = idml::read_styles(kStyles, diags);
  ASSERT_EQ(sheet.character_styles.size(), 1u);
  EXPECT_EQ(sheet.character_styles.at("CharacterStyle/k").name, "later");
  const PropertyMap& o = sheet.object_styles.at("ObjectStyle/o").props;
  EXPECT_EQ(o.number("TFP:TextColumnCount"), 2);
  EXPECT_TRUE(o.contains("TFP:InsetSpacing"));
  EXPECT_EQ(o.number("TS:Opacity"), 50);
  EXPECT_EQ(o.text("TS:BlendMode"), "Multiply");
  EXPECT_FALSE(o.contains("TS:DS:Mode"));  // drop shadow switched off by the category settings
  EXPECT_EQ(o.text("AOS:AnchoredPosition"), "Anchored");
  const PropertyMap& p = sheet.object_styles.at("ObjectStyle/p").props;
  EXPECT_EQ(p.text("TS:DS:Mode"), "Drop");
  EXPECT_FALSE(p.contains("AOS:AnchoredPosition"));  // anchored options not enabled

  idml::StyleSheet broken = idml::read_styles("<Styles><ParagraphStyle", diags);
  EXPECT_TRUE(broken.paragraph_styles.empty());
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].code, "IDML002");
  EXPECT_TRUE(diags[0].message.starts_with("Styles.xml could not be parsed: "));
  EXPECT_EQ(diags[0].context, "Resources/Styles.xml");
}

}  // namespace
