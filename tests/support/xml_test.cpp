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
