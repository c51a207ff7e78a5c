/*
 * Checks blend functions looked up by mode name and the loop that applies one to RGBA bytes. A
 * name is turned into a function of two channel values from 0 to 1, backdrop first and source
 * second, and the formulas are tested on that directly. The pixel loop takes such a function,
 * reads its second buffer as the backdrop and overwrites the first.
 */
#include "raster/blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(BlendFn, NamesAreExactAndSeparableOnly) {
  for (const char* mode : {"Normal", "Multiply", "Screen", "Overlay", "HardLight", "SoftLight", "ColorDodge",
                           "ColorBurn", "Darken", "Lighten", "Difference", "Exclusion"})
    EXPECT_NE(raster::blend_fn(mode), nullptr) << mode;
  // Names match by exact spelling, so a lower-case first letter or a trailing space gives null.
  for (const char* mode : {"Hue", "Saturation", "Color", "Luminosity", "normal", "", "Multiply "})
    EXPECT_EQ(raster::blend_fn(mode), nullptr) << mode;
}

TEST(BlendFn, NormalOverWhite) {
  for (const char* mode : {"Normal", "Multiply", "Darken"}) EXPECT_TRUE(raster::blend_is_normal_over_white(mode));
  for (const char* mode : {"Screen", "ColorBurn", "Overlay", "Lighten", "Hue", "Luminosity", "normal", ""})
    EXPECT_FALSE(raster::blend_is_normal_over_white(mode)) << mode;
}

TEST(BlendFn, FormulaTable) {
  struct Case {
    const char* mode;
    double cb, cs, want;
  };
  // Formulas with branches are tried on both sides: SoftLight takes its polynomial at a backdrop
  // of 0.2 and the square root at 0.64.
  const Case cases[] = {
      {"Multiply", 0.5, 0.4, 0.2},       {"Screen", 0.5, 0.4, 0.7},         {"Overlay", 0.25, 0.8, 0.4},
      {"Overlay", 0.75, 0.8, 0.9},       {"HardLight", 0.8, 0.25, 0.4},     {"HardLight", 0.8, 0.75, 0.9},
      {"SoftLight", 0.5, 0.25, 0.375},  {"SoftLight", 0.2, 0.75, 0.2 + 0.5 * (((16 * 0.2 - 12) * 0.2 + 4) * 0.2 - 0.2)},
      {"SoftLight", 0.64, 1.0, 0.8},     {"ColorDodge", 0.0, 1.0, 0.0},     {"ColorDodge", 0.3, 1.0, 1.0},
      {"ColorDodge", 0.3, 0.5, 0.6},     {"ColorDodge", 0.6, 0.5, 1.0},     {"ColorBurn", 1.0, 0.0, 1.0},
      {"ColorBurn", 0.5, 0.0, 0.0},      {"ColorBurn", 0.75, 0.5, 0.5},     {"Darken", 0.3, 0.6, 0.3},
      {"Lighten", 0.3, 0.6, 0.6},        {"Difference", 0.3, 0.8, 0.5},     {"Exclusion", 0.5, 0.5, 0.5},
      {"Normal", 0.1, 0.7, 0.7},
  };
  for (const Case& c : cases) EXPECT_NEAR(raster::blend_fn(c.mode)(c.cb, c.cs), c.want, 1e-12) << c.mode;
}

TEST(BlendPixels, ChannelsBlendAlphaStaysTransparentUntouched) {
  std::vector<uint8_t> base = {200, 200, 200, 255, 200, 200, 200, 255};
  std::vector<uint8_t> top = {128, 128, 128, 77, 9, 8, 7, 0};
  raster::blend_pixels(top, base, raster::blend_fn("Multiply"));
  // 128 × 200 / 255 is 100.4, stored as 100. The alpha of 77 does not weight the result.
  EXPECT_EQ(top, (std::vector<uint8_t>{100, 100, 100, 77, 9, 8, 7, 0}));

  std::vector<uint8_t> screen = {128, 0, 255, 255};
  raster::blend_pixels(screen, std::vector<uint8_t>{200, 200, 200, 255}, raster::blend_fn("Screen"));
  // 128 + 200 - 100.4 is 227.6, stored as 228: results are rounded, not cut off.
  EXPECT_EQ(screen, (std::vector<uint8_t>{228, 200, 255, 255}));

  // The shorter buffer bounds the walk.
  std::vector<uint8_t> longer = {128, 128, 128, 255, 128, 128, 128, 255};
  raster::blend_pixels(longer, std::vector<uint8_t>{0, 0, 0, 255}, raster::blend_fn("Multiply"));
  EXPECT_EQ(longer, (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255}));
}

}  // namespace
