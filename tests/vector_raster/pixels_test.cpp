#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/raster.h"

namespace {

std::vector<uint8_t> clear(uint32_t w, uint32_t h) { return std::vector<uint8_t>(size_t{w} * h * 4, 0); }
void put(std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y, std::array<uint8_t, 4> v) {
  for (int c = 0; c < 4; ++c) px[(size_t{y} * w + x) * 4 + c] = v[c];
}
std::array<uint8_t, 4> at(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = &px[(size_t{y} * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(BleedEdges, ReachesThreePixelsAndAveragesDoneNeighbours) {
  auto px = clear(9, 1);
  put(px, 9, 0, 0, {200, 10, 20, 255});
  raster::bleed_edges(px, 9, 1);
  EXPECT_EQ(at(px, 9, 2, 0), (std::array<uint8_t, 4>{200, 10, 20, 1}));
  EXPECT_EQ(at(px, 9, 3, 0), (std::array<uint8_t, 4>{200, 10, 20, 1}));
  EXPECT_EQ(at(px, 9, 4, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  // A pixel between a red and a blue one takes their average, integer division.
  auto mix = clear(3, 1);
  put(mix, 3, 0, 0, {255, 0, 0, 255});
  put(mix, 3, 2, 0, {0, 0, 255, 9});
  raster::bleed_edges(mix, 3, 1);
  EXPECT_EQ(at(mix, 3, 1, 0), (std::array<uint8_t, 4>{127, 0, 127, 1}));

  // Judged against the done set as the pass began: diagonal fill in pass 1, not chained.
  auto diag = clear(3, 3);
  put(diag, 3, 0, 0, {90, 90, 90, 255});
  raster::bleed_edges(diag, 3, 3);
  EXPECT_EQ(at(diag, 3, 1, 1)[0], 90);
  EXPECT_EQ(at(diag, 3, 2, 2), (std::array<uint8_t, 4>{90, 90, 90, 1}));
}

TEST(BleedEdges, FullyTransparentOrOpaqueUnchanged) {
  auto none = clear(4, 4);
  raster::bleed_edges(none, 4, 4);
  EXPECT_EQ(none, clear(4, 4));
  std::vector<uint8_t> full(4 * 4 * 4, 255);
  raster::bleed_edges(full, 4, 4);
  EXPECT_EQ(full, std::vector<uint8_t>(64, 255));
  std::vector<uint8_t> short_buffer(8, 0);  // fewer bytes than 4 × 4 pixels: left alone
  raster::bleed_edges(short_buffer, 4, 4);
  EXPECT_EQ(short_buffer, std::vector<uint8_t>(8, 0));
}

TEST(Over, CompositesStraightAlpha) {
  std::vector<uint8_t> dst = {255, 255, 255, 255, 0, 0, 255, 255, 10, 20, 30, 0, 1, 2, 3, 4};
  std::vector<uint8_t> src = {255, 0, 0, 128, 0, 255, 0, 0, 255, 0, 0, 128};
  raster::over(dst, src);
  EXPECT_EQ(at(dst, 4, 0, 0), (std::array<uint8_t, 4>{255, 127, 127, 255}));
  EXPECT_EQ(at(dst, 4, 1, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // source alpha 0: unchanged
  EXPECT_EQ(at(dst, 4, 2, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));  // over nothing: the source
  EXPECT_EQ(at(dst, 4, 3, 0), (std::array<uint8_t, 4>{1, 2, 3, 4}));      // beyond the shorter buffer
}

}  // namespace
