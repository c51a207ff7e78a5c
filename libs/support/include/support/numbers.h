// Number parsing, formatting and saturating conversions shared by every library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace support {

// Parses the whole text as a decimal floating-point number: optional sign, digits with an
// optional point (at least one digit on either side), optional exponent. No white space.
// With `allow_special` the words "inf", "infinity" and "nan" (any letter case, optional sign)
// are accepted too. Out-of-range magnitudes give ±infinity or ±0 as a correctly rounded
// parse would.
std::optional<double> parse_decimal(std::string_view text, bool allow_special = false);

// Shortest text that reads back as the same double, in plain decimal notation (no exponent):
// 1.0 -> "1", 0.1 -> "0.1", -0.0 -> "-0", 1e21 -> "1000000000000000000000".
// NaN gives "NaN", infinities "inf" / "-inf".
std::string format_shortest(double value);

// Appends the decimal digits of an integer.
std::string format_int(long long value);
std::string format_uint(unsigned long long value);

namespace detail {
constexpr double pow2(int n) {
  double r = 1.0;
  for (int i = 0; i < n; ++i) r *= 2.0;
  return r;
}

template <typename T>
T saturate(double v) {
  static_assert(std::is_integral_v<T>);
  if (std::isnan(v)) return T{0};
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // max() may not be representable; compare against 2^digits which is exact.
  constexpr double hi_excl = pow2(std::numeric_limits<T>::digits);
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}
}  // namespace detail

// The one family of double -> integer conversions: NaN -> 0, ±inf and out-of-range values
// saturate at the target type's limits.
template <typename T>
T round_half_away(double v) {
  if (std::isnan(v)) return T{0};
  return detail::saturate<T>(std::round(v));  // std::round rounds halves away from zero
}

template <typename T>
T truncate_to(double v) {
  if (std::isnan(v)) return T{0};
  return detail::saturate<T>(std::trunc(v));
}

// The same rounding, then held to [lo, hi]: the range of the type an attribute is written as
// (NaN gives 0, or the bound nearer to it when 0 is outside the range).
template <typename T>
T round_clamped(double v, T lo, T hi) {
  return std::clamp(round_half_away<T>(v), lo, hi);
}

// A number read from a document held to [lo, hi] before it sizes, divides or becomes an integer:
// NaN gives lo.
inline double clamp_number(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// Points to twentieths of a point (twips), rounded half away from zero.
inline long long pt_to_twips(double pt) { return round_half_away<long long>(pt * 20.0); }
// Points to English Metric Units.
inline long long pt_to_emu(double pt) { return round_half_away<long long>(pt * 12700.0); }

// Checked 64-bit arithmetic for sums and products of stored values.
std::optional<uint64_t> checked_add(uint64_t a, uint64_t b);
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b);
inline uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The value of a hexadecimal digit (either case), -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace support
