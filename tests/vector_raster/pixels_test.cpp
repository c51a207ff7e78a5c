#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "raster/raster.h"
#include "raster/renderer.h"
#include "shapes.h"
#include "support/numbers.h"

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

// The rule spelled out plainly: three passes, each giving every transparent pixel with a drawn
// 8-neighbour (as the pass began) their average colour and alpha 1.
std::vector<uint8_t> bleed_plainly(std::vector<uint8_t> px, uint32_t w, uint32_t h) {
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<uint8_t> before = px;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        if (at(before, w, x, y)[3]) continue;
        uint32_t sum[3] = {0, 0, 0}, n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = int(x) + dx, ny = int(y) + dy;
            if (nx < 0 || ny < 0 || nx >= int(w) || ny >= int(h) || !at(before, w, nx, ny)[3]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += at(before, w, nx, ny)[c];
            ++n;
          }
        if (n) put(px, w, x, y, {uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n), 1});
      }
  }
  return px;
}

TEST(BleedEdges, MatchesThePlainRuleOnScatteredPixels) {
  // Sparse drawn pixels on every border and inside, on pictures one pixel wide, tall or neither.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{17, 11}, {1, 9}, {9, 1}, {2, 2}}) {
    auto px = clear(w, h);
    uint32_t seed = 7;
    for (uint32_t i = 0; i < w * h; ++i) {
      seed = seed * 1103515245 + 12345;
      if ((seed >> 16) % 9 == 0 || i == 0 || i == w * h - 1)
        put(px, w, i % w, i / w, {uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24), uint8_t(1 + seed % 255)});
    }
    auto expected = bleed_plainly(px, w, h);
    raster::bleed_edges(px, w, h);
    EXPECT_EQ(px, expected) << w << "x" << h;
  }
}

TEST(BleedEdges, MatchesThePlainRuleAroundShapesWithClearRowsBetween) {
  // Drawn blocks and lone pixels with clear rows and columns around them, so that the spread
  // runs its three pixels into clear space, meets itself between two shapes and stops at borders.
  struct Case {
    uint32_t w, h;
    std::vector<std::array<uint32_t, 4>> blocks;  // x0, y0, x1, y1 (exclusive)
  };
  const std::vector<Case> cases{
      {40, 30, {{10, 12, 25, 18}, {33, 2, 34, 3}}},      // a block and a lone pixel far off
      {24, 24, {{0, 0, 24, 2}, {0, 22, 24, 24}}},         // full rows at top and bottom, clear between
      {30, 9, {{3, 4, 6, 5}, {10, 4, 13, 5}, {29, 8, 30, 9}}},  // spreads that meet, a corner pixel
      {12, 40, {{5, 0, 6, 40}}},                          // a drawn column: every row partly done
  };
  for (const Case& c : cases) {
    auto px = clear(c.w, c.h);
    uint8_t tone = 10;
    for (auto [x0, y0, x1, y1] : c.blocks) {
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) put(px, c.w, x, y, {tone, uint8_t(tone * 3), uint8_t(x * 7 + y), uint8_t(1 + (x + y) % 255)});
      tone = uint8_t(tone + 70);
    }
    auto expected = bleed_plainly(px, c.w, c.h);
    raster::bleed_edges(px, c.w, c.h);
    EXPECT_EQ(px, expected) << c.w << "x" << c.h;
  }
}

// The picture pushed a row at a time through BleedRows, gathered again.
std::vector<uint8_t> bleed_by_rows(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  raster::BleedRows rows(w, [&](const uint8_t* row) { out.insert(out.end(), row, row + size_t{w} * 4); });
  for (uint32_t y = 0; y < h; ++y) rows.push(&px[size_t{y} * w * 4]);
  rows.finish();
  return out;
}

TEST(BleedRows, GivesWhatTheWholePictureBleedGives) {
  // Scattered pixels on pictures of one to many rows (fewer rows than the passes hold, too),
  // blocks with clear rows between them, a lone pixel three rows from others, and pictures
  // all clear or all drawn.
  struct Case {
    uint32_t w, h;
    int density;  // one pixel in `density` drawn at random; 0: only the blocks
    std::vector<std::array<uint32_t, 4>> blocks;  // x0, y0, x1, y1 (exclusive)
  };
  const std::vector<Case> cases{
      {17, 11, 9, {}}, {1, 9, 4, {}}, {9, 1, 3, {}}, {5, 2, 4, {}}, {6, 3, 5, {}}, {7, 4, 6, {}}, {33, 40, 40, {}},
      {40, 30, 0, {{10, 12, 25, 18}, {33, 2, 34, 3}}},
      {24, 24, 0, {{0, 0, 24, 2}, {0, 22, 24, 24}}},
      {12, 40, 0, {{5, 0, 6, 40}}},
      {10, 14, 0, {{2, 0, 3, 1}, {7, 7, 8, 8}, {0, 13, 10, 14}}},
      {8, 8, 0, {}},
      {8, 8, 0, {{0, 0, 8, 8}}},
      // Rows of more than one word of pixels: edges on either side of a word's end.
      {130, 9, 6, {}}, {64, 5, 3, {}}, {65, 6, 0, {{63, 2, 64, 3}, {64, 5, 65, 6}}},
      {200, 12, 0, {{0, 3, 63, 4}, {129, 3, 200, 4}, {127, 8, 128, 9}}},
  };
  for (const Case& c : cases) {
    auto px = clear(c.w, c.h);
    uint32_t seed = 5;
    for (uint32_t i = 0; c.density && i < c.w * c.h; ++i) {
      seed = seed * 1103515245 + 12345;
      if ((seed >> 16) % c.density == 0)
        put(px, c.w, i % c.w, i / c.w, {uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24), uint8_t(1 + seed % 255)});
    }
    uint8_t tone = 30;
    for (auto [x0, y0, x1, y1] : c.blocks) {
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) put(px, c.w, x, y, {tone, uint8_t(x * 9), uint8_t(y * 5), uint8_t(1 + (x * y) % 255)});
      tone = uint8_t(tone + 80);
    }
    // Clear pixels keep whatever colour they had: give some a colour that must survive.
    for (uint32_t i = 0; i < c.w * c.h; i += 7)
      if (!px[size_t{i} * 4 + 3]) px[size_t{i} * 4] = 77;
    auto whole = px;
    raster::bleed_edges(whole, c.w, c.h);
    EXPECT_EQ(bleed_by_rows(px, c.w, c.h), whole) << c.w << "x" << c.h;
  }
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

TEST(EncodePng, DecodesToTheBledPixels) {
  // Rows equal to the one above, flat rows, ramps and noise with clear pixels, on a small picture
  // and on one large enough for the run-length packing.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{37, 23}, {500, 240}, {1, 1}}) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    uint32_t seed = 11;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        seed = seed * 1103515245 + 12345;
        const uint32_t band = y * 4 / h;
        std::array<uint8_t, 4> v = band == 0   ? std::array<uint8_t, 4>{uint8_t(x), 40, 90, 255}       // same every row
                                   : band == 1 ? std::array<uint8_t, 4>{200, 10, uint8_t(y), 128}      // flat rows
                                   : band == 2 ? std::array<uint8_t, 4>{uint8_t(x + y), uint8_t(x * 3), 7, uint8_t(x)}
                                               : std::array<uint8_t, 4>{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24),
                                                                        uint8_t((seed >> 4) % 3 ? 0 : seed >> 12)};
        put(px, w, x, y, v);
      }
    auto png = raster::encode_png(px, w, h);
    ASSERT_TRUE(png) << w << "x" << h;
    raster::bleed_edges(px, w, h);
    rt::Image img = rt::decode(*png);
    EXPECT_EQ(img.w, w);
    EXPECT_EQ(img.h, h);
    EXPECT_EQ(img.rgba, px) << w << "x" << h;
  }
  EXPECT_FALSE(raster::encode_png({}, 0, 4));
  EXPECT_FALSE(raster::encode_png(std::vector<uint8_t>(12), 2, 2));  // fewer bytes than pixels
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

namespace {

TEST(FadedAlpha, RoundsAsRoundHalfAwayDoes) {
  // Every alpha against factors on a fine grid and at the products' ties (k + 0.5) / a, with the
  // neighbouring doubles on both sides, where a truncation after adding one half goes wrong.
  int checked = 0;
  auto check = [&](double v) {
    ASSERT_EQ(raster::faded_alpha(v), support::round_half_away<uint8_t>(v)) << std::hexfloat << v;
    ++checked;
  };
  for (int a = 0; a <= 255; ++a) {
    for (int i = 0; i <= 1000; ++i) check(a * (i / 1000.0));
    for (int k = 0; k < a; ++k) {
      const double tie = (k + 0.5) / a;
      for (double f : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1.0)}) check(a * f);
    }
  }
  for (double v : {0.49999999999999994, 0.5, 254.49999999999997, 254.5, 255.0, -0.0, std::nan("")}) check(v);
  EXPECT_GT(checked, 256000);
}

}  // namespace
