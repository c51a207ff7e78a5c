/*
 * Checks UTF-8 repair and counting, normalisation, case mapping and trimming on small byte
 * strings. Broken sequences become U+FFFD (EF BF BD) in repaired text, while the validity check
 * just reports them. The last test compares the trim with a reference built from decode_utf8 and
 * is_white_space.
 */
#include <gtest/gtest.h>

#include "support/unicode.h"
#include "support/utf8.h"

using namespace support;

TEST(Utf8, LossyReplacesEachInvalidSubpart) {
  EXPECT_EQ(lossy_utf8("abc"), "abc");
  // The literal is split because a hex escape would otherwise take the b as another digit.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement; a lone continuation byte another.
  EXPECT_EQ(lossy_utf8("\xE2\x82" "x\x80"), "\xEF\xBF\xBD" "x\xEF\xBF\xBD");
  // Encoded surrogates are invalid.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  // These bytes would encode U+110000, one past the last code point.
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

TEST(Unicode, TrimAgreesWithAScalarByScalarReading) {
  // Reference: every scalar read forward, the span from the first to the last non-white one.
  auto reference = [](std::string_view text) {
    // A start equal to the text's size means that no non-white scalar has been seen yet.
    size_t pos = 0, start = text.size(), end = 0;
    while (pos < text.size()) {
      size_t at = pos;
      // decode_utf8 moves pos past the scalar, so at keeps where it began. For " x " the x sets
      // start to 1 and end to 2.
      if (!is_white_space(support::decode_utf8(text, pos))) {
        if (start == text.size()) start = at;
        end = pos;
      }
    }
    return start == text.size() ? text.substr(0, 0) : text.substr(start, end - start);
  };
  const std::string cases[] = {
      "", "x", " x ", "\u3000\uAC00\u3000", "\uAC00\u00A0", "a\u2028", "\u00A0\u00A0",
      "x\xE3\x80", "x\xE3\x80\x80", "x \x80", "x\xC0\xA0 ", "x\xED\xA0\x80 ", "\xF0\x9F\x98\x80 \t",
      "x\xEF\xBF\xBD ", "\xE3\x80\x80\x80 ", "\x80\x80\x80\x80\x80", "x\xF4\x90\x80\x80", " \xC2 ",
      "y\xE2\x80\xA8\xE2\x80", "\t\n\v\f\r\u0085z\u0085",
  };
  for (const std::string& c : cases) {
    std::string_view got = trim_white_space(c), want = reference(c);
    // Compares positions as well as lengths, so an empty result must also sit at the front of the
    // text.
    EXPECT_EQ(got.data() - c.data(), want.data() - c.data()) << c;
    EXPECT_EQ(got.size(), want.size()) << c;
  }
}
