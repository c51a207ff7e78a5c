#include "support/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace support;

TEST(Xml, SkipsEveryLeadingBomAndMatchesLocalNames) {
  auto doc = parse_xml("\xEF\xBB\xBF\xEF\xBB\xBF<idPkg:Story xmlns:idPkg=\"u\" a:Self=\"s1\" Self=\"s2\"><Story/></idPkg:Story>");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  pugi::xml_node root = (*doc)->document_element();
  EXPECT_EQ(local_name(root), "Story");
  EXPECT_TRUE(first_child_named(root, "Story"));
  EXPECT_EQ(attribute_by_local_name(root, "Self"), "s2");
  EXPECT_EQ(attribute_value(root, "a:Self"), "s1");
  EXPECT_FALSE(attribute_value(root, "Missing").has_value());
}

// The one-pass reading of a name as pugixml keeps it agrees with the reading of a view.
TEST(Xml, LocalNamesOfEveryShape) {
  const struct {
    const char* qualified;
    std::string_view local;
  } cases[] = {{"Story", "Story"}, {"idPkg:Story", "Story"}, {"a:b:c", "c"}, {":x", "x"},
               {"x:", ""},         {"", ""},                 {":", ""},     {"\xEC\x9D\xB4:\xEB\xA6\x84", "\xEB\xA6\x84"}};
  for (const auto& c : cases) {
    EXPECT_EQ(local_name(c.qualified), c.local) << c.qualified;
    EXPECT_EQ(local_name(std::string_view(c.qualified)), c.local) << c.qualified;
  }
}

TEST(Xml, RefusesDoctypeMalformedAndTooDeep) {
  EXPECT_FALSE(parse_xml("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>").has_value());
  EXPECT_FALSE(parse_xml("<a><b></a>").has_value());
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<e>";
  for (int i = 0; i < 300; ++i) deep += "</e>";
  EXPECT_FALSE(parse_xml(deep).has_value());
  EXPECT_TRUE(parse_xml(deep, 400).has_value());
}

TEST(Xml, KeepsWhitespaceTextAndJoinsText) {
  auto doc = parse_xml("<C>a <![CDATA[b]]><x> </x>c</C>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(node_text((*doc)->document_element()), "a b c");
}

// A text parsed where it lies gives what a parse of a copy gives: the same tree, or the same
// error, for every cut of a document (an element, an attribute, a reference, CDATA, a comment,
// a processing instruction or a DOCTYPE broken off at each byte) and for the whole document.
TEST(Xml, ParsingInPlaceAgreesWithParsingACopy) {
  auto outcome = [](const std::expected<XmlDocumentPtr, XmlError>& r) {
    if (!r) return "error: " + r.error().message;
    std::ostringstream out;
    (*r)->save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return "tree: " + out.str();
  };
  const std::string documents[] = {
      "\xEF\xBB\xBF<idPkg:Story xmlns:idPkg=\"u\" Self=\"a&amp;b\"><C>x &lt; y<![CDATA[<z>]]></C><!-- c --><?ACE 7?>"
      "<Content> </Content><e a='1' b=\"&#x41;&#65;\"/>\r\ntail</idPkg:Story>",
      "<!DOCTYPE x><x/>",
      "\xEF\xBB\xBF\xEF\xBB\xBF",
      "<a><b><c/></b></a><",
  };
  for (const std::string& doc : documents) {
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
      const std::string text = doc.substr(0, cut);
      auto copied = parse_xml(text, 2);
      auto in_place = parse_xml_in_place(std::vector<uint8_t>(text.begin(), text.end()), 2);
      EXPECT_EQ(outcome(in_place), outcome(copied)) << text;
    }
  }
  // The document keeps its text as long as it lives, also when moved.
  std::string big = "<r>";
  for (int i = 0; i < 1000; ++i) big += "<e v=\"" + std::to_string(i) + "\">text " + std::to_string(i) + "</e>";
  big += "</r>";
  auto parsed = parse_xml_in_place(std::vector<uint8_t>(big.begin(), big.end()));
  ASSERT_TRUE(parsed.has_value());
  XmlDocumentPtr moved = std::move(*parsed);
  EXPECT_EQ(std::string_view(moved->document_element().last_child().attribute("v").value()), "999");
  EXPECT_EQ(node_text(moved->document_element().first_child()), "text 0");
}

// Keeping only some elements gives, for those elements (and the root), what the whole tree
// gives: names, attributes and order, wherever the document cuts its root's children into runs;
// and any text the whole parse refuses gives the whole parse's error.
TEST(Xml, FilteredParseAgreesWithTheWholeTree) {
  const std::string_view names[] = {"Want", "Pref"};
  auto wanted = [&](const pugi::xml_node& n) {
    return std::find(std::begin(names), std::end(names), local_name(n)) != std::end(names);
  };
  // The root, then each wanted element in document order, with its attributes.
  auto summary = [&](const ParsedXml& r) {
    if (!r) return "error: " + r.error().message;
    std::string out;
    const pugi::xml_node root = (*r)->document_element();
    std::vector<pugi::xml_node> stack{(*r)->root()};
    while (!stack.empty()) {
      pugi::xml_node n = stack.back();
      stack.pop_back();
      if (n.type() == pugi::node_element && (n == root || wanted(n))) {
        out += std::string("<") + n.name();
        for (pugi::xml_attribute a : n.attributes()) out += std::string(" ") + a.name() + "=[" + a.value() + "]";
        out += ">";
      }
      std::vector<pugi::xml_node> kids;
      for (pugi::xml_node c : n.children()) kids.push_back(c);
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return out;
  };
  auto children_kept = [](const ParsedXml& r) {
    size_t n = 0;
    for (pugi::xml_node c : (*r)->document_element().children()) n += c.type() == pugi::node_element;
    return n;
  };
  // Several runs' worth of children, with markup that looks like a child where it is not one.
  std::string body;
  for (int i = 0; i < 400; ++i) {
    body += "\r\n  <x:Pref Self=\"p" + std::to_string(i) + "\" note='a>b/' v=\"&amp;&#65;\"/><Other k=\"1\">";
    body += "<Want a=\"" + std::to_string(i) + "\"><Want b=\"in\"/></Want><![CDATA[<Want c=\"no\"/>]]>";
    body += "<!-- <Pref/> --><?pi <Want/> ?>text &lt;Want/&gt;</Other>";
  }
  const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- before --><x:Root xmlns:x=\"u\" Self=\"r>\" x:Want=\"1\">";
  const std::string whole = head + body + "</x:Root><!-- after --><?pi after?>";
  auto filtered = parse_xml_filtered(whole, names);
  ASSERT_TRUE(filtered.has_value()) << filtered.error().message;
  EXPECT_EQ(summary(filtered), summary(parse_xml(whole)));
  EXPECT_EQ(children_kept(filtered), 1200u);  // cut into runs, not parsed whole and walked
  const std::string variants[] = {
      whole,
      head + body + "<Want late=\"1\"/></x:Root>",
      head + body + "<Broken></x:Root>",                   // mismatched end tag in the last run
      head + body.substr(0, 9000) + "<!DOCTYPE d>" + body.substr(9000) + "</x:Root>",
      head + body.substr(0, 9000) + "<a b=c/>" + body.substr(9000) + "</x:Root>",
      head + body.substr(0, 9000) + "<d1><d2><d3><d4><d5><d6><d7><d8><Want/></d8></d7></d6></d5></d4></d3></d2></d1>" +
          body.substr(9000) + "</x:Root>",
      head + body + "</x:Root>trailing text<Want after=\"root\"/>",
      "<x:Root xmlns:x=\"u\"/>",
      "<!-- only a comment -->",
      "",
  };
  for (const std::string& text : variants) {
    EXPECT_EQ(summary(parse_xml_filtered(text, names)), summary(parse_xml(text))) << text.substr(text.size() - 40);
    EXPECT_EQ(summary(parse_xml_filtered(text, names, 6)), summary(parse_xml(text, 6)));
  }
  // Cut short anywhere: unfinished tags, comments, sections and instructions.
  for (size_t cut = 0; cut <= whole.size(); cut += 97) {
    const std::string text = whole.substr(0, cut) + (cut % 2 ? "</x:Root>" : "");
    EXPECT_EQ(summary(parse_xml_filtered(text, names)), summary(parse_xml(text))) << cut;
  }

  // A text this program wrote: the runs that name no wanted element are passed over, the kept
  // elements are the same; a fault in such a run goes unnoticed, one beside a wanted element not.
  std::string filler;
  for (int i = 0; i < 600; ++i) filler += "<Other k=\"" + std::to_string(i) + "\"><Inner/></Other>";
  const std::string own = head + filler + "<Want at=\"middle\"><Pref/></Want>" + filler + "</x:Root>";
  for (const std::string& text : {whole, own}) {
    EXPECT_EQ(summary(parse_own_xml_filtered(text, names)), summary(parse_xml(text)));
    EXPECT_EQ(summary(parse_own_xml_filtered(text, names, 6)), summary(parse_xml(text, 6)));
  }
  const std::string fault_far = head + "<Other k=1/>" + filler + "<Want/>" + filler + "</x:Root>";
  EXPECT_EQ(summary(parse_own_xml_filtered(fault_far, names)), summary(parse_xml(head + "<Want/></x:Root>")));
  const std::string fault_near = head + filler + "<Other k=1/><Want/>" + filler + "</x:Root>";
  EXPECT_EQ(summary(parse_own_xml_filtered(fault_near, names)), summary(parse_xml(fault_near)));
  EXPECT_FALSE(parse_xml(fault_near).has_value());
}

// Several attributes read in one pass are what reading each on its own gives: prefixed names,
// a name given twice (the last counts), namespace declarations and missing names.
TEST(Xml, AttributesReadTogetherAgreeWithReadingEach) {
  auto doc = parse_xml(
      "<Cell xmlns=\"d\" xmlns:Self=\"n\" a:Name=\"1:2\" Self=\"c1\" Name=\"3:4\" x:RowSpan=\"2\" ColumnSpanX=\"9\" "
      "AppliedCellStyle=\"\"/>");
  ASSERT_TRUE(doc.has_value());
  const pugi::xml_node cell = (*doc)->document_element();
  const std::array<std::string_view, 6> names = {"Self", "Name", "ColumnSpan", "RowSpan", "AppliedCellStyle", "xmlns"};
  const auto together = attributes_by_local_name(cell, names);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(together[i], attribute_by_local_name(cell, names[i])) << names[i];
  EXPECT_EQ(together[1], "3:4");
  EXPECT_EQ(together[3], "2");
  EXPECT_FALSE(together[2].has_value());
  EXPECT_EQ(together[4], "");
}
