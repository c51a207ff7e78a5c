#include "support/xml.h"

#include <gtest/gtest.h>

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
