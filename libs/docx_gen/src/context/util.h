// Small helpers shared by the writers' sources.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/numbers.h"

namespace docx {

inline std::string num(long long v) { return support::format_int(v); }
inline std::string num(unsigned long long v) { return support::format_uint(v); }
inline std::string num(unsigned long v) { return support::format_uint(v); }
inline std::string num(long v) { return support::format_int(v); }
inline std::string num(unsigned v) { return support::format_uint(v); }
inline std::string num(int v) { return support::format_int(v); }

// Points to twentieths of a point, halves away from zero, saturating at the 32-bit range in which
// Word reads every twips measure.
inline long long twips(double pt) { return support::round_half_away<int32_t>(pt * 20.0); }

// The largest page side Word takes, in twips (22 inches).
inline constexpr long long kMaxPageTwips = 31680;

// Points to twips of a width written as an unsigned measure (cell margins): never negative, within
// the 32 bits Word reads.
inline long long unsigned_twips(double pt) { return support::round_clamped<long long>(pt * 20.0, 0, INT32_MAX); }
// Points to twips of a table column: never negative nor wider than the largest page, so that the
// table's width, their sum, stays within 32 bits too.
inline long long column_twips(double pt) { return support::round_clamped<long long>(pt * 20.0, 0, kMaxPageTwips); }
// The width of `count` columns side by side from `from` (a table's, a cell's span; those past the
// last column count nothing): their sum, held to the 32 bits Word reads after summing.
inline long long width_sum(const std::vector<long long>& widths, uint64_t from = 0, uint64_t count = UINT64_MAX) {
  from = std::min<uint64_t>(from, widths.size());
  const uint64_t to = from + std::min<uint64_t>(count, widths.size() - from);
  long long total = 0;
  for (uint64_t i = from; i < to; ++i) total = std::min<long long>(total + std::clamp<long long>(widths[i], 0, INT32_MAX), INT32_MAX);
  return total;
}
// Word raises, lowers and spaces characters by at most 1,584 pt either way: in half-points for a
// position, in twips for spacing.
inline long long position_half_points(double pt) { return support::round_clamped<long long>(pt * 2.0, -3168, 3168); }
inline long long character_spacing_twips(double pt) { return support::round_clamped<long long>(pt * 20.0, -31680, 31680); }
// A list's or a section's first number: Word reads it as a signed 32-bit number.
inline long long start_number(unsigned long long v) { return static_cast<long long>(std::min<unsigned long long>(v, INT32_MAX)); }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One decimal, as "{:.1}" formats it.
std::string fixed1(double v);

}  // namespace docx
