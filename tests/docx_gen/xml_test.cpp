/*
 * Checks the Xml writer and its string helpers, mostly by comparing whole output strings. The
 * writer's calls chain and append to one buffer, read with str(). Two tests cover what a caller
 * cannot rule out: text with characters that XML forbids, which must still give a document the
 * parser accepts, and names that are not valid XML names.
 */
#include <gtest/gtest.h>

#include "docx/context/xml.h"
#include "support/xml.h"

using namespace docx;

TEST(Xml, ElementOperations) {
  Xml x;
  x.open("w:p").empty("w:spacing", {{"w:before", "0"}, {"w:after", "0"}}).close("w:p");
  EXPECT_EQ(x.str(), "<w:p><w:spacing w:before=\"0\" w:after=\"0\"/></w:p>");
  // close() writes the end tag it is given, with no open() before it.
  EXPECT_EQ(Xml().close("w:tbl").str(), "</w:tbl>");
  EXPECT_EQ(Xml::with_declaration().size(), 56u);
}

TEST(Xml, AttributeEscaping) {
  Xml x;
  // Tab and newline become character references because a parser would turn literal ones into
  // spaces; the apostrophe stays, as values stand in double quotes.
  x.empty("a", {{"v", "a<b & \"c\""}, {"t", "x\ty\nz'"}, {"e", ""}, {"u", "\xF0\x9F\x98\x80"}});
  EXPECT_EQ(x.str(), "<a v=\"a&lt;b &amp; &quot;c&quot;\" t=\"x&#9;y&#10;z'\" e=\"\" u=\"\xF0\x9F\x98\x80\"/>");
}

TEST(Xml, TextEscapingAndJoins) {
  EXPECT_EQ(escape_xml_text("A&B<C>D"), "A&amp;B&lt;C&gt;D");
  EXPECT_EQ(escape_xml_text("\"it's\""), "\"it's\"");
  // Text that already looks escaped is escaped again, so it reads back as the five characters
  // given.
  EXPECT_EQ(escape_xml_text("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_xml_text("한글"), "한글");
  EXPECT_EQ(escape_xml_text(""), "");
  EXPECT_EQ(join_strings({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join_strings({}, ", "), "");
  EXPECT_EQ(join_strs({"x"}), "x");
}

TEST(Xml, WhateverTheTextHoldsThePartReparses) {
  std::string nasty = std::string("a\x01\x08\x0B\x0C\x1F", 6) + "\xEF\xBF\xBE\xEF\xBF\xBF" + "\xED\xA0\x80" + "\xFF" +
                      std::string("\0z", 2) + "\t\r\n";
  Xml x;
  x.open("root", {{"name", nasty}}).text(nasty).empty("bad name", {{"ok", "1"}}).empty("e", {{"1bad", "v"}}).close("root");
  // Two names are counted: the element "bad name" and the attribute "1bad".
  EXPECT_EQ(x.invalid_names(), 2u);
  auto doc = support::parse_xml(x.str());
  ASSERT_TRUE(doc.has_value()) << doc.error().message << "\n" << x.str();
  // Controls and non-characters dropped; each invalid byte of the surrogate and the stray 0xFF
  // one U+FFFD; the parser normalises the carriage return in the attribute to a space.
  std::string rep = "\xEF\xBF\xBD";
  EXPECT_EQ(std::string((*doc)->document_element().attribute("name").value()), "a" + rep + rep + rep + rep + "z\t \n");
}

TEST(Xml, ElementAndAttributeNames) {
  struct Case {
    std::string_view name;
    bool valid;
  } cases[] = {
      {"w:r", true},   {"_x", true},   {":a", true},   {"a-b.c1", true}, {"Az09", true},   {"z", true},
      {"-a", false},   {".a", false},  {"1a", false},  {"a b", false},   {"", false},      {"a/b", false},
      {"a@", false},   {"a\x7F", false}, {"a\t", false},
      {"\xC3\xA9t\xC3\xA9", true},   // été
      {"a\xC2\xB7", true},           // a middle dot: a name character, not a start
      {"\xC2\xB7" "a", false},
      {"a\xC3", false},              // cut UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(is_xml_name(c.name), c.valid) << c.name;
}
