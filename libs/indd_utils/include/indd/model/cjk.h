// Kinsoku and mojikumi sets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace indd
