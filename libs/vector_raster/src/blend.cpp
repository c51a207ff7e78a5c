/*
 * Turns a blend mode's name into a function of one backdrop and one source component, and runs
 * such a function over two pixel buffers. blend_fn looks the name up in a constant table, so a
 * caller picks the function once and hands it to blend_pixels. Components are fractions of 0..1
 * inside the functions and bytes in the buffers.
 */
#include "raster/blend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/numbers.h"

namespace raster {

namespace {

double normal(double, double cs) { return cs; }
double multiply(double cb, double cs) { return cb * cs; }
double screen(double cb, double cs) { return cb + cs - cb * cs; }
double hard_light(double cb, double cs) {
  if (cs <= 0.5) return cb * 2 * cs;
  double s = 2 * cs - 1;
  return cb + s - cb * s;
}
// Hard light with the roles exchanged: the backdrop, not the source, decides between darkening and
// lightening.
double overlay(double cb, double cs) { return hard_light(cs, cb); }
double soft_light(double cb, double cs) {
  if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
  double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
  return cb + (2 * cs - 1) * (d - cb);
}
double color_dodge(double cb, double cs) {
  // Tested first, so a black backdrop stays black even under a source of 1; the next test keeps
  // the divisor above zero.
  if (cb <= 0) return 0;
  if (cs >= 1) return 1;
  return std::min(1.0, cb / (1 - cs));
}
double color_burn(double cb, double cs) {
  if (cb >= 1) return 1;
  if (cs <= 0) return 0;
  return 1 - std::min(1.0, (1 - cb) / cs);
}
double darken(double cb, double cs) { return std::min(cb, cs); }
double lighten(double cb, double cs) { return std::max(cb, cs); }
double difference(double cb, double cs) { return std::fabs(cb - cs); }
double exclusion(double cb, double cs) { return cb + cs - 2 * cb * cs; }

constexpr std::pair<std::string_view, BlendFn> kModes[] = {
    {"Normal", normal},         {"Multiply", multiply},     {"Screen", screen},
    {"Overlay", overlay},       {"HardLight", hard_light},  {"SoftLight", soft_light},
    {"ColorDodge", color_dodge}, {"ColorBurn", color_burn}, {"Darken", darken},
    {"Lighten", lighten},       {"Difference", difference}, {"Exclusion", exclusion},
};

}  // namespace

BlendFn blend_fn(std::string_view mode) {
  for (const auto& [name, f] : kModes)
    if (name == mode) return f;
  return nullptr;
}

bool blend_is_normal_over_white(std::string_view mode) {
  BlendFn f = blend_fn(mode);
  if (!f) return false;
  for (int i = 0; i <= 20; ++i) {
    double c = i / 20.0;
    // Darken gives min(1, c) = c and passes; Screen gives 1 + c - c = 1 and fails at c = 0.
    if (std::fabs(f(1.0, c) - c) > 1e-9) return false;
  }
  return true;
}

void blend_pixels(std::span<uint8_t> top, std::span<const uint8_t> base, BlendFn f) {
  // Whole pixels only: buffers of 10 and 12 bytes give n = 8. The base's alpha is not read.
  size_t n = std::min(top.size(), base.size()) / 4 * 4;
  for (size_t i = 0; i < n; i += 4) {
    if (top[i + 3] == 0) continue;
    for (size_t c = 0; c < 3; ++c) {
      double v = std::clamp(f(base[i + c] / 255.0, top[i + c] / 255.0), 0.0, 1.0);
      top[i + c] = support::round_half_away<uint8_t>(v * 255.0);
    }
  }
}

}  // namespace raster
