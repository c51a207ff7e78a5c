#include <gtest/gtest.h>

#include "support/unicode.h"
#include "support/utf8.h"

using namespace support;

TEST(Utf8, LossyReplacesEachInvalidSubpart) {
  EXPECT_EQ(lossy_utf8("abc"), "abc");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement; a lone continuation byte another.
  EXPECT_EQ(lossy_utf8("\xE2\x82" "x\x80"), "\xEF\xBF\xBD" "x\xEF\xBF\xBD");
  // Encoded surrogates are invalid.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

TEST(Utf8, CountsAndEncodesScalars) {
  EXPECT_EQ(count_scalars("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(utf8_of(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(utf8_of(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_of(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(path_text(std::filesystem::path("dir/\xFFname")), "dir/\xEF\xBF\xBDname");
}

TEST(Unicode, NormalisesAndMapsCase) {
  std::string e_acute_nfd = "e\xCC\x81";
  EXPECT_EQ(to_nfc(e_acute_nfd), "\xC3\xA9");
  EXPECT_EQ(to_nfd("\xC3\xA9"), e_acute_nfd);
  EXPECT_EQ(to_lower("ÄBC"), "äbc");
  EXPECT_EQ(to_upper("straße"), "STRASSE");  // full mapping
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_EQ(trim_white_space("\u3000 x y\t\u00A0"), "x y");
  EXPECT_EQ(trim_white_space(" \t "), "");
}
