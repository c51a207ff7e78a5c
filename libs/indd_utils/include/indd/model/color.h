// Swatches: colours, tints, mixed inks, inks, gradients, colour groups and shades.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "indd/object.h"

namespace indd {

class ReaderContext;

// One colour swatch (class 7941 with chunk 7952).
struct InddColour {
  std::string name;
  std::vector<double> values;
  uint32_t alternate_space = 0;
  std::optional<std::vector<double>> alternate_values;
  std::optional<uint32_t> head_extra;
  uint8_t space = 4;        // 0 RGB, 1 CMYK, 2 LAB, 3 HSB, 4 other (mapped from space_code)
  uint32_t space_code = 0;  // 9 marks a mixed ink colour
  uint32_t uid = 0;
  uint32_t model = 0;       // 0 process, 1 spot, 2 registration
  uint32_t chunk_7972_word = 0;
  bool name_flag = false;
  bool color_editable = false;
  bool color_removable = false;
  bool visible = false;
};

// A tint as the resource reader finds it (class 7941 without chunk 7952).
struct InddTint {
  double tint = 0;  // percentage
  uint32_t uid = 0;
  uint32_t base = 0;  // uid of the base colour
  uint32_t tint_extra = 0;
};

// A named tint: its reference text, the tint as read and its display name.
struct InddTintRecord {
  std::string reference;  // "Tint/…"
  InddTint tint;
  std::string display_name;
};

struct InddMixedInk {
  std::string name;
  std::vector<uint32_t> inks;
  std::vector<double> values;
  std::vector<uint32_t> second_list;
  bool has_base = false;
  uint32_t base = 0;
  std::optional<uint32_t> head_extra;
  uint32_t uid = 0;
  bool chunk_7972_present = false;  // a mixed ink group
  bool color_editable = false;
  bool color_removable = false;
  bool visible = false;
};

struct InddInk {
  std::optional<double> neutral_density;
  std::string name;
  bool name_flag = false;
  double frequency = 0;
  double angle = 0;
  uint32_t uid = 0;
  uint32_t trap_order = 0;
  std::optional<bool> convert_to_process;
};

struct InddGradientStop {
  double location = 0;  // 0 to 1
  double midpoint = 0;
  uint32_t stop_color = 0;
};

struct InddGradient {
  std::string name;
  std::vector<InddGradientStop> stops;
  uint32_t uid = 0;
  uint32_t gradient_type = 0;  // 2 radial, other linear
  bool builtin_name = false;
  bool color_editable = false;
  bool color_removable = false;
  bool visible = false;
};

struct InddColorGroup {
  std::string name;
  std::vector<uint32_t> swatch_ids;
  uint32_t id = 0;
};

struct InddPastedSmoothShade {
  uint32_t uid = 0;
  std::optional<std::pair<bool, std::string>> name;  // (built-in, name)
  std::array<double, 6> matrix{};
  std::vector<uint8_t> contents;  // re-encoded big-endian
};

struct InddConstantShade {
  uint32_t uid = 0;
  std::optional<std::pair<bool, std::string>> name;
  uint32_t code = 0;
  std::array<double, 3> values{};
};

class ObjectData;

// The readers of the swatch objects; nothing when the object lacks the chunks of its kind.
Read<std::optional<InddColour>> read_indd_colour(uint32_t uid, const ObjectData& data);
Read<std::optional<InddTint>> read_indd_tint(uint32_t uid, const ObjectData& data);
// A colour that is a mixed ink, through its base colour object or its own model chunk.
Read<std::optional<InddMixedInk>> read_indd_mixed_ink(const InddColour& colour, const ObjectData& data,
                                                      const ObjectData* base);
Read<std::optional<InddGradient>> read_indd_gradient(uint32_t uid, const ObjectData& data);
Read<std::optional<InddColorGroup>> read_indd_color_group(uint32_t uid, const ObjectData& data);
// The IDML midpoint before `stop` (a percentage of the span, rounded to 9 decimals), or
// nothing when it lies outside 13–87.
std::optional<double> gradient_midpoint(const InddGradientStop& previous, const InddGradientStop& stop);

// "{name} {tint}%" with the name in square brackets for a colour of kind 2 (a reserved swatch;
// the colour's chunk_7972_word).
std::string tint_display_name(const std::string& colour_name, uint32_t colour_kind, double tint);

// Names the pending tints by their base colours, filling the reference names; a tint whose base
// colour has no name is left out with a warning.
std::vector<InddTintRecord> read_indd_tints(ReaderContext& context, std::vector<InddTint>& pending,
                                            const std::vector<InddColour>& colours,
                                            std::map<uint32_t, std::string>& reference_names);

}  // namespace indd
