// Kinsoku and mojikumi sets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indd/object.h"

namespace indd {

struct InddMojikumiAki {
  double minimum = 0, desired = 0, maximum = 0;
  uint16_t target_class = 0, side_class = 0, compression_priority = 0;
  bool aki_does_not_float = false;
  bool side_is_after_target = false;
};

struct InddMojikumi {
  uint16_t based_on = 0;  // 0: none
  std::vector<InddMojikumiAki> overrides;
};

struct InddCjkSet {
  std::string name;
  bool built_in = false;
  // Cannot-begin-line, cannot-end-line, a third text, hanging punctuation, cannot-be-separated.
  std::optional<std::array<std::string, 5>> kinsoku_chars;
  std::optional<InddMojikumi> mojikumi;
  uint32_t uid = 0;
  uint8_t kind = 0;  // 1 for the mojikumi classes 16899 and 16902, 0 for the others
};

// The small reads of composite fonts, mojikumi sets and languages.
// One UTF-16 unit, or a high surrogate and the unit after it as one code point; a high
// surrogate not followed by a low one gives U+FFFD (both units are used).
Read<uint32_t> read_code_point(ObjectCursor& cursor);
// One UTF-16 unit that is not a surrogate, else "quote is not a character".
Read<uint32_t> read_quote_char(ObjectCursor& cursor);
// A u16 of 0 or 1, else "mojikumi flag {} is not 0 or 1".
Read<bool> read_mojikumi_flag(ObjectCursor& cursor);
// A raw byte, 4 bytes passed over, then a string.
Read<std::pair<uint8_t, std::string>> read_marked_name(ObjectCursor& cursor);
// UTF-8 of the code points; surrogates and values beyond U+10FFFF become U+FFFD.
std::string code_points_to_string(std::span<const uint32_t> code_points);

}  // namespace indd
