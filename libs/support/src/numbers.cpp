/*
 * Converts between numbers and decimal text independently of the locale, and adds and multiplies
 * 64-bit values with overflow reported as an empty result. parse_decimal checks the grammar
 * itself, leaves the value to from_chars, and settles out-of-range input as infinity or zero.
 */
#include "support/numbers.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only the ASCII letters of a, so b must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text, bool allow_special) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is cut off here and applied to the result at the
  // end.
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  std::string_view body = text.substr(i);
  if (allow_special) {
    if (iequals(body, "inf") || iequals(body, "infinity"))
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  }
  // Validate the grammar ourselves; from_chars is more lenient in places and stricter in others.
  size_t p = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (p < body.size() && is_digit(body[p])) ++p, ++int_digits;
  if (p < body.size() && body[p] == '.') {
    ++p;
    while (p < body.size() && is_digit(body[p])) ++p, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  size_t mantissa_end = p;
  long long exponent = 0;
  bool exp_negative = false;
  if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
    ++p;
    if (p < body.size() && (body[p] == '+' || body[p] == '-')) {
      exp_negative = body[p] == '-';
      ++p;
    }
    size_t exp_digits = 0;
    while (p < body.size() && is_digit(body[p])) {
      // Digits past this bound are checked but no longer added, which keeps the exponent below
      // 10^10 and clear of overflow.
      if (exponent < 1000000000) exponent = exponent * 10 + (body[p] - '0');
      ++p, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  if (p != body.size()) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude.
    long long magnitude = exp_negative ? -exponent : exponent;
    // Position of the first non-zero digit relative to the decimal point.
    long long lead = 0;
    bool found = false;
    for (size_t k = 0; k < mantissa_end; ++k) {
      if (body[k] == '.') continue;
      if (body[k] != '0') {
        found = true;
        break;
      }
      ++lead;
    }
    if (!found) {
      value = 0.0;
    } else {
      // Only the sign of the decimal magnitude matters here. For 1e400 it is 400 + 1 - 0 = 401, so
      // infinity; for 0.001e-400 it is -400 + 1 - 3 = -402, so zero.
      long long digits_before_point = static_cast<long long>(int_digits) - lead;
      value = (magnitude + digits_before_point > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Uses the fewest digits that read back as the same value, never an exponent: 1e21 is written out
// with its 21 zeros. Even the tiniest doubles need fewer than 512 characters.
std::string format_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

// A 64-bit value takes at most 20 characters, sign included, so the conversion cannot run out of
// room.
std::string format_int(long long value) {
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ptr);
}

std::string format_uint(unsigned long long value) {
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ptr);
}

std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// 2^32 times 2^32 is one past the largest value and gives nullopt instead of wrapping to 0.
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

}  // namespace support
