/*
 * Compares colour conversions to 8-bit RGB with exact expected values, covering ordinary input,
 * rounding to the nearest integer, and out-of-range input that is clamped instead of wrapping.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "udm/color.h"

using namespace udm;
using R = color::Rgb;

TEST(Color, CmykFormula) {
  EXPECT_EQ(cmyk_to_rgb(0, 0, 0, 0), (R{255, 255, 255}));
  EXPECT_EQ(cmyk_to_rgb(100, 0, 0, 0), (R{0, 255, 255}));
  EXPECT_EQ(cmyk_to_rgb(0, 0, 0, 100), (R{0, 0, 0}));
  EXPECT_EQ(cmyk_to_rgb(50, 0, 0, 0), (R{128, 255, 255}));
  // Each channel is 255 × (1 − ink) × (1 − black), so green is 255 × 0.5 × 0.5 = 63.75, which
  // rounds to 64.
  EXPECT_EQ(cmyk_to_rgb(0, 50, 0, 50), (R{128, 64, 128}));
  EXPECT_EQ(cmyk_to_rgb(15, 100, 100, 0), (R{217, 0, 0}));
  EXPECT_EQ(cmyk_to_rgb(120, -10, 0, 0), (R{0, 255, 255}));
  // NaN cyan gives the same colour as full cyan, not as no ink.
  EXPECT_EQ(cmyk_to_rgb(std::nan(""), 0, 0, 0), (R{0, 255, 255}));
}

TEST(Color, LabToSrgb) {
  EXPECT_EQ(lab_to_rgb(100, 0, 0), (R{255, 255, 255}));
  EXPECT_EQ(lab_to_rgb(0, 0, 0), (R{0, 0, 0}));
  EXPECT_EQ(lab_to_rgb(50, 0, 0), (R{119, 119, 119}));
  EXPECT_EQ(lab_to_rgb(53.24, 80.09, 67.20), (R{250, 0, 7}));
  EXPECT_EQ(lab_to_rgb(100, 0, -200), (R{0, 255, 255}));
}

TEST(Color, Tints) {
  EXPECT_EQ(tint_rgb({0, 0, 0}, 50), (R{128, 128, 128}));
  EXPECT_EQ(tint_rgb({255, 0, 0}, 50), (R{255, 128, 128}));
  EXPECT_EQ(tint_rgb({10, 20, 30}, -1), (R{255, 255, 255}));
  EXPECT_EQ(tint_rgb({10, 20, 30}, 150), (R{10, 20, 30}));
}
