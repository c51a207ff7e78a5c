/*
 * Checks three list-numbering helpers with tables of cases: one reads a kind and a digit width
 * from a sample format string, one renders a number in such a format, and one expands caret codes
 * around number text that is already rendered. Each loop streams its input into the failure
 * message, which identifies the failing row.
 */
#include <gtest/gtest.h>

#include "udm/lists.h"

using namespace udm;

// Leading spaces are skipped. One zero before the 1 gives decimalZero with width 2, two zeros give
// decimal with width 3, and three zeros, a lone letter, an empty string or a non-ASCII start all
// fall back to decimal with width 0.
TEST(NumberingFormatName, ReadsTheFirstCharacters) {
  struct Case {
    const char* format;
    const char* name;
    unsigned width;
  } cases[] = {{"1, 2, 3, 4...", "decimal", 0}, {"01, 02, 03...", "decimalZero", 2}, {"001, 002...", "decimal", 3},
               {"0001, 0002", "decimal", 0},    {"  a, b, c", "lowerLetter", 0},     {"A, B, C", "upperLetter", 0},
               {"i, ii, iii", "lowerRoman", 0}, {"I II III", "upperRoman", 0},       {"a", "decimal", 0},
               {"", "decimal", 0},              {"\xE4\xB8\x80, \xE4\xBA\x8C", "decimal", 0}};
  for (const auto& c : cases) {
    auto [name, width] = numbering_format_name(c.format);
    EXPECT_EQ(name, c.name) << c.format;
    EXPECT_EQ(width, c.width) << c.format;
  }
}

// Zero has no letter or roman form and gives empty text. The width is a minimum, so 1234 in "001"
// keeps its four digits. Letters count without a zero digit: 53 is 2*26+1, hence "ba", and 703 is
// 676+26+1, hence "AAA".
TEST(FormatListNumber, EveryFormat) {
  struct Case {
    uint32_t n;
    const char* format;
    const char* text;
  } cases[] = {{0, "1, 2", "0"},           {0, "01, 02", "00"},         {0, "001", "000"},
               {0, "I, II", ""},           {0, "a, b", ""},             {9, "01, 02", "09"},
               {100, "01, 02", "100"},     {12, "001", "012"},          {1234, "001", "1234"},
               {1, "a, b", "a"},           {26, "a, b", "z"},           {27, "a, b", "aa"},
               {52, "a, b", "az"},         {53, "a, b", "ba"},          {702, "a, b", "zz"},
               {703, "A, B", "AAA"},       {4294967295u, "a, b", "mwlqkwu"}, {3999, "I, II", "MMMCMXCIX"},
               {4000, "I, II", "MMMM"},    {14, "i, ii", "xiv"},        {100000, "I, II", "100000"},
               {4000000000u, "i, ii", "4000000000"}, {100000, "001", "100000"}};
  for (const auto& c : cases) EXPECT_EQ(format_list_number(c.n, c.format), c.text) << c.n << " " << c.format;
  // The largest number still in roman numerals.
  EXPECT_EQ(format_list_number(99999, "I, II"), std::string(99, 'M') + "CMXCIX");
  // 99999 is 99 thousands, each an m, followed by 999 as cmxcix; from 100000 on plain digits are
  // used.
  EXPECT_EQ(format_list_number(99999, "i, ii"), std::string(99, 'm') + "cmxcix");
}

// The number text goes in as it stands, even "%2". An unknown code such as ^1, a caret at the very
// end, and a caret before a multi-byte character stay in the text unchanged.
TEST(ExpandNumberingExpression, CaretCodes) {
  struct Case {
    const char* expr;
    const char* number;
    const char* text;
  } cases[] = {{"^#.^t", "3", "3."},
               {"(^#)^>", "3", "(3)\u2002"},
               {"^^^#", "3", "^3"},
               {"Step ^#^", "3", "Step 3^"},
               {"^#.", "%2", "%2."},
               {"^m^s^1", "", "\u2003\u00A0^1"},
               {"^\xC3\xA9", "", "^\xC3\xA9"}};
  for (const auto& c : cases) EXPECT_EQ(expand_numbering_expression(c.expr, c.number), c.text) << c.expr;
}
