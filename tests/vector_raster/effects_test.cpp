#include "raster/effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// A w × h layer with an opaque black rectangle [x0, x1) × [y0, y1) on transparency.
std::vector<uint8_t> rect_layer(uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  std::vector<uint8_t> px(size_t{w} * h * 4, 0);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) px[(size_t{y} * w + x) * 4 + 3] = 255;
  return px;
}
uint8_t alpha(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) { return px[(size_t{y} * w + x) * 4 + 3]; }

TEST(Erf, MatchesTheFunction) {
  for (double x : {0.0, 0.1, 0.5, 1.0, 2.0, 3.5}) {
    EXPECT_NEAR(raster::erf(x), std::erf(x), 1.5e-7) << x;
    EXPECT_NEAR(raster::erf(-x), -std::erf(x), 1.5e-7) << x;
  }
}

TEST(GaussianBlur, KeepsMassAwayFromEdgesAndCopiesBelowThreshold) {
  const uint32_t n = 41;
  std::vector<double> plane(n * n, 0.0);
  plane[20 * n + 20] = 1.0;
  auto blurred = raster::gaussian_blur(plane, n, n, 2.5);
  EXPECT_NEAR(std::accumulate(blurred.begin(), blurred.end(), 0.0), 1.0, 1e-12);
  EXPECT_NEAR(blurred[20 * n + 20], blurred[20 * n + 21] * std::exp(1 / (2 * 2.5 * 2.5)), 1e-12);
  EXPECT_EQ(raster::gaussian_blur(plane, n, n, 0.29), plane);
  EXPECT_EQ(raster::gaussian_blur(plane, n, n, NAN), plane);

  // At the edge the kernel is not renormalised: a full plane darkens towards its border.
  std::vector<double> ones(n * n, 1.0);
  auto edge = raster::gaussian_blur(ones, n, n, 3.0);
  EXPECT_NEAR(edge[20 * n + 20], 1.0, 1e-9);
  EXPECT_LT(edge[0], 0.35);  // a corner sees about a quarter of the kernel

  // An absurd sigma costs no more than the plane and spreads everything out.
  auto wide = raster::gaussian_blur(ones, n, n, 1e12);
  EXPECT_LT(wide[20 * n + 20], 1e-6);
}

TEST(Edt, ExactDistancesAndBorders) {
  // 7 × 1 all inside: with the border outside, the middle pixel is 4 from the padding.
  std::vector<uint8_t> row(7, 1);
  auto d = raster::edt(row, 7, 1, true);
  EXPECT_DOUBLE_EQ(d[0], 1.0);
  EXPECT_DOUBLE_EQ(d[3], 1.0);  // one row high: the padding above is 1 away
  // A 5 × 5 inside block with one outside pixel in the corner.
  std::vector<uint8_t> block(25, 1);
  block[0] = 0;
  auto e = raster::edt(block, 5, 5, false);
  EXPECT_DOUBLE_EQ(e[0], 0.0);
  EXPECT_DOUBLE_EQ(e[4 * 5 + 4], std::sqrt(32.0));
  EXPECT_DOUBLE_EQ(e[1 * 5 + 2], std::sqrt(5.0));
  // No outside pixel and the border ignored: about the square root of the infinity.
  std::vector<uint8_t> all(9, 1);
  for (double v : raster::edt(all, 3, 3, false)) EXPECT_NEAR(v, 1e10, 1e4);
}

TEST(BasicFeather, SharpEdgeDeepAndOutside) {
  // 1 pt pixels: a 40 × 40 square in a 60 × 60 layer.
  auto px = rect_layer(60, 60, 10, 10, 50, 50);
  std::vector<uint8_t> untouched = px;
  raster::basic_feather_mask(px, 60, 60, udm::BasicFeather{"Sharp", 0, 0, 0}, 1.0);
  EXPECT_EQ(px, untouched);  // width 0

  px[(size_t{30} * 60 + 9) * 4 + 3] = 100;  // an antialiased pixel outside the 50 % line
  raster::basic_feather_mask(px, 60, 60, udm::BasicFeather{"Sharp", 8, 0, 0}, 1.0);
  auto phi = [](double x) { return 0.5 * (1 + std::erf(x / std::sqrt(2.0))); };
  // The first inside pixel lies half a pixel from the edge; outside pixels take the factor at 0.
  EXPECT_EQ(alpha(px, 60, 10, 30), std::lround(255 * phi((0.5 - 0.2275 * 8) / (0.266 * 8))));
  EXPECT_EQ(alpha(px, 60, 9, 30), std::lround(100 * phi(-0.2275 / 0.266)));  // about 0.196
  EXPECT_EQ(alpha(px, 60, 30, 30), 255);
  EXPECT_EQ(alpha(px, 60, 5, 30), 0);
}

TEST(BasicFeather, ChokeClearsTheBand) {
  auto px = rect_layer(60, 60, 10, 10, 50, 50);
  raster::basic_feather_mask(px, 60, 60, udm::BasicFeather{"Sharp", 8, 50, 0}, 1.0);
  // Pixel centres closer than 3 pt to the edge are clear; the first beyond is partly there.
  EXPECT_EQ(alpha(px, 60, 12, 30), 0);
  EXPECT_GT(alpha(px, 60, 13, 30), 0);
  EXPECT_EQ(alpha(px, 60, 30, 30), 255);
}

TEST(BasicFeather, RoundedWithoutCoreAndDiffusionAsDefault) {
  auto thin = rect_layer(30, 30, 10, 10, 14, 20);
  raster::basic_feather_mask(thin, 30, 30, udm::BasicFeather{"Rounded", 9, 0, 0}, 1.0);
  for (size_t i = 3; i < thin.size(); i += 4) EXPECT_EQ(thin[i], 0);

  auto a = rect_layer(40, 40, 5, 5, 35, 35), b = a;
  raster::basic_feather_mask(a, 40, 40, udm::BasicFeather{"Diffusion", 6, 0, 0}, 1.0);
  raster::basic_feather_mask(b, 40, 40, udm::BasicFeather{"Anything", 6, 0, 0}, 1.0);
  EXPECT_EQ(a, b);
  EXPECT_LT(alpha(a, 40, 5, 20), 128);
  EXPECT_LT(alpha(a, 40, 5, 5), alpha(a, 40, 5, 20));  // the corner fades more than the edge
  EXPECT_GT(alpha(a, 40, 20, 20), 240);
}

TEST(InnerEffect, ShadowFallsAwayFromTheOffset) {
  auto px = rect_layer(60, 60, 10, 10, 50, 50);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 255;  // white shape
  auto untouched = px;
  udm::InnerShadow shadow;
  shadow.blend = "Normal";
  shadow.opacity_pct = 0;
  shadow.size_pt = 2;
  shadow.offset = {5, 5};
  raster::inner_effect(px, 60, 60, shadow, {0, 0, 0}, 1.0);
  EXPECT_EQ(px, untouched);

  shadow.opacity_pct = 100;
  raster::inner_effect(px, 60, 60, shadow, {0, 0, 0}, 1.0);
  EXPECT_LT(px[(size_t{30} * 60 + 11) * 4], 40);   // left inner edge: dark
  EXPECT_LT(px[(size_t{11} * 60 + 30) * 4], 40);   // top inner edge
  EXPECT_GT(px[(size_t{30} * 60 + 48) * 4], 250);  // right inner edge: hardly
  EXPECT_GT(px[(size_t{48} * 60 + 30) * 4], 250);  // bottom
  for (size_t i = 3; i < px.size(); i += 4) EXPECT_EQ(px[i], untouched[i]);  // alpha kept

  // A shape filling its whole layer: the shifted shape goes on beyond the layer's edge, so the
  // far edges stay clear.
  auto full = rect_layer(40, 40, 0, 0, 40, 40);
  for (size_t i = 0; i < full.size(); i += 4) full[i] = full[i + 1] = full[i + 2] = 255;
  raster::inner_effect(full, 40, 40, shadow, {0, 0, 0}, 1.0);
  EXPECT_LT(full[(size_t{20} * 40 + 0) * 4], 40);
  EXPECT_EQ(full[(size_t{20} * 40 + 39) * 4], 255);
  EXPECT_EQ(full[(size_t{39} * 40 + 20) * 4], 255);

  // Large sizes blur on the coarse grid, with the same picture in the middle of the shape.
  auto big = rect_layer(200, 200, 20, 20, 180, 180);
  shadow.size_pt = 60;
  shadow.offset = {0, 0};
  raster::inner_effect(big, 200, 200, shadow, {0, 0, 0}, 1.0);
  EXPECT_EQ(big[(size_t{100} * 200 + 100) * 4 + 3], 255);
  // Hostile sizes and offsets stay in range.
  shadow.size_pt = 1e300;
  shadow.offset = {-1e300, 1e300};
  raster::inner_effect(big, 200, 200, shadow, {0, 0, 0}, 1.0);
}

}  // namespace
