#include <gtest/gtest.h>

#include "raster/raster.h"

namespace {

TEST(BleedEdges, FillsUpToThreePixelsFromDrawnOnes) {
  // One red pixel at x = 0 of a 6 × 1 row.
  std::vector<uint8_t> px(6 * 4, 0);
  px[0] = 255, px[3] = 255;
  raster::bleed_edges(px, 6, 1);
  for (int x = 1; x <= 3; ++x) {
    EXPECT_EQ(px[x * 4], 255) << x;
    EXPECT_EQ(px[x * 4 + 3], 1) << x;
  }
  EXPECT_EQ(px[4 * 4], 0);
  EXPECT_EQ(px[4 * 4 + 3], 0);
}

TEST(BleedEdges, AveragesDoneNeighboursAndLeavesOpaqueOrEmptyPicturesAlone) {
  // Red left, blue right of one transparent pixel: the average of both, integer division.
  std::vector<uint8_t> px{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255};
  raster::bleed_edges(px, 3, 1);
  EXPECT_EQ((std::vector<uint8_t>{px[4], px[5], px[6], px[7]}), (std::vector<uint8_t>{127, 0, 127, 1}));
  std::vector<uint8_t> empty(16, 0), before = empty;
  raster::bleed_edges(empty, 2, 2);
  EXPECT_EQ(empty, before);
}

}  // namespace
