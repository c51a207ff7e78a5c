/*
 * Pins down the number helpers: decimal parsing, shortest formatting, conversion from double to
 * integer, point conversions and overflow-checked arithmetic. Parsing is run over tables of
 * accepted and refused text. The conversions are tried at the edges of each integer type, where an
 * ordinary cast would be undefined.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace support;

TEST(ParseDecimal, AcceptsTheGrammar) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"12", 12},     {"-0.5e2", -50}, {"+3", 3},   {"1.", 1},       {".5", 0.5},
               {"1E+2", 100},  {"0.000", 0},    {"-0", -0.0}, {"1e-999", 0.0}, {"123456789012345678901234567890", 1.2345678901234568e29}};
  for (const auto& c : cases) {
    auto v = parse_decimal(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    // Allows a difference of four units in the last place, and counts -0.0 as equal to 0.
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
  // A value too large for a double is still valid text and becomes an infinity, just as 1e-999
  // above becomes zero.
  EXPECT_TRUE(std::isinf(*parse_decimal("1e999")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-1e999")));
}

TEST(ParseDecimal, RefusesEverythingElse) {
  for (const char* t : {"", ".", "-", "+", "e5", "1e", "1.2.3", "1-2", " 2.5", "2.5 ", "0x10", "1,5", "inf", "nan"})
    EXPECT_FALSE(parse_decimal(t).has_value()) << '"' << t << '"';
}

TEST(ParseDecimal, SpecialWordsOnlyWhenAllowed) {
  EXPECT_TRUE(std::isinf(*parse_decimal("Infinity", true)));
  EXPECT_TRUE(std::isinf(*parse_decimal("-INF", true)));
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN", true)));
  EXPECT_FALSE(parse_decimal("infinit", true).has_value());
}

TEST(FormatShortest, RoundTripsWithoutExponent) {
  EXPECT_EQ(format_shortest(1.0), "1");
  EXPECT_EQ(format_shortest(0.1), "0.1");
  EXPECT_EQ(format_shortest(-2.5), "-2.5");
  EXPECT_EQ(format_shortest(1e21), "1000000000000000000000");
  EXPECT_EQ(format_shortest(1e-5), "0.00001");
  // The nearest double above 0.3 needs all 17 digits to read back as itself.
  EXPECT_EQ(format_shortest(0.30000000000000004), "0.30000000000000004");
}

TEST(Saturating, RoundsHalfAwayAndSaturates) {
  EXPECT_EQ(round_half_away<int>(2.5), 3);
  EXPECT_EQ(round_half_away<int>(-2.5), -3);
  EXPECT_EQ(round_half_away<int>(std::nan("")), 0);
  EXPECT_EQ(round_half_away<int>(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(round_half_away<int>(-std::numeric_limits<double>::infinity()), std::numeric_limits<int>::min());
  EXPECT_EQ(round_half_away<uint32_t>(-5), 0u);
  // The largest int64_t is about 9.22e18, so 9.3e18 is just past it.
  EXPECT_EQ(round_half_away<int64_t>(9.3e18), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(round_half_away<uint64_t>(1.9e19), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(truncate_to<int>(-12.9), -12);
  // Dropping the fraction first gives exactly the largest uint32_t.
  EXPECT_EQ(truncate_to<uint32_t>(4294967295.9), 4294967295u);
  // At 20 twips to the point this is 200.5, which rounds away from zero to 201.
  EXPECT_EQ(pt_to_twips(10.025), 201);
  EXPECT_EQ(pt_to_emu(1), 12700);
}

TEST(Checked, DetectsOverflow) {
  EXPECT_FALSE(checked_add(UINT64_MAX, 1).has_value());
  EXPECT_EQ(*checked_mul(4096, 3), 12288u);
  // The product would be 2^70, beyond 64 bits.
  EXPECT_FALSE(checked_mul(1ull << 40, 1ull << 30).has_value());
  EXPECT_EQ(saturating_sub(3, 5), 0u);
}
