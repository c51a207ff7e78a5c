/*
 * Reads font map and alias texts as JSON and checks both the records they give and the wording of
 * the errors. Either text may be an object with named fields or an array with the fields by
 * position.
 */
#include "fonts/font_map.h"

#include <gtest/gtest.h>

namespace {
using fonts::FontMap;
using fonts::Target;

TEST(FontMapFile, ReadsTheRecord) {
  // A target is a plain name or an object with latin and east_asia parts, where null means absent.
  // Unknown fields are ignored, and a font name given twice keeps the last target. In the array
  // case the values are map and default_latin in turn, and the field left out stays unset.
  struct Case {
    const char* text;
    FontMap expected;
  } cases[] = {
      {"{}", {}},
      {" \n{\"map\":{\"A\":\"Word A\",\"B\":{\"east_asia\":\"Batang\"}}}\t",
       {{{"A", Target::name("Word A")}, {"B", Target::split(std::nullopt, "Batang")}}, std::nullopt, std::nullopt}},
      {R"({"map":{"C":{"latin":"Arial","east_asia":null,"note":5}}})",
       {{{"C", Target::split("Arial", std::nullopt)}}, std::nullopt, std::nullopt}},
      {R"({"default_latin":null,"default_east_asia":"Dotum","other":[1,2]})", {{}, std::nullopt, "Dotum"}},
      {R"({"map":{"A":"First","A":"Second"}})", {{{"A", Target::name("Second")}}, std::nullopt, std::nullopt}},
      {R"([{"A":"X"},"Arial"])", {{{"A", Target::name("X")}}, "Arial", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = fonts::read_font_map(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(FontMapFile, Errors) {
  // A field named twice is an error, unlike a repeated font name inside map, and null is no target
  // at all although it is accepted for a part of one.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"map":{"A":["x"]}})", "data did not match any variant of untagged enum Target"},
      {R"({"map":{"A":1}})", "data did not match any variant of untagged enum Target"},
      {R"({"map":{"A":null}})", "data did not match any variant of untagged enum Target"},
      {R"({"map":{},"map":{}})", "duplicate field `map`"},
      {R"({"map":{"A":{"latin":"x","latin":"y"}}})", "duplicate field `latin`"},
      {R"({"default_latin":7})", "invalid type: integer `7`, expected a string"},
      {"{} {}", "trailing characters"},
      {"{\"map\":", "syntax error"},
  };
  for (const auto& c : cases) {
    auto r = fonts::read_font_map(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the core of the message is compared, so it may carry more text around it.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(FontAliasFile, Cases) {
  auto r = fonts::read_font_aliases(R"({"aliases":{"윤고딕":"Yoon Gothic","X":"a","X":"b"},"v":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->aliases, (std::map<std::string, std::string>{{"X", "b"}, {"윤고딕", "Yoon Gothic"}}));
  EXPECT_TRUE(fonts::read_font_aliases("{}")->aliases.empty());
  EXPECT_EQ(fonts::read_font_aliases(R"([{"A":"B"}])")->aliases.size(), 1u);

  for (const char* bad : {R"({"aliases":"x"})", R"({"aliases":{"A":1}})", R"({"aliases":{},"aliases":{}})", "[1,2]"})
    EXPECT_FALSE(fonts::read_font_aliases(bad)) << bad;
  EXPECT_EQ(fonts::read_font_aliases(R"({"aliases":{},"aliases":{}})").error(), "duplicate field `aliases`");
}

}  // namespace
