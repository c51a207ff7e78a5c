#include <algorithm>
#include <vector>

#include "raster/raster.h"
#include "support/numbers.h"

namespace raster {

void bleed_edges(std::span<uint8_t> rgba, uint32_t w, uint32_t h) {
  constexpr int kPasses = 3;
  const size_t n = static_cast<size_t>(w) * h;
  if (n == 0 || rgba.size() < n * 4) return;
  // Only transparent pixels beside painted ones change: most pictures have none or are all clear.
  bool clear = false, painted = false;
  for (size_t i = 3; i < n * 4 && !(clear && painted); i += 4) (rgba[i] ? painted : clear) = true;
  if (!clear || !painted) return;
  std::vector<uint8_t> done(n);
  for (size_t i = 0; i < n; ++i) done[i] = rgba[i * 4 + 3] > 0;
  struct Fill {
    size_t at;
    uint8_t r, g, b;
  };
  std::vector<Fill> fills;
  // near[x]: a done pixel in column x of the three rows around the current one; a pixel is
  // worked on only when its 3 × 3 neighbourhood holds one.
  std::vector<uint8_t> near(size_t{w} + 2);
  for (int pass = 0; pass < kPasses; ++pass) {
    fills.clear();
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = &done[size_t{y} * w];
      std::copy_n(row, w, &near[1]);
      if (y > 0)
        for (uint32_t x = 0; x < w; ++x) near[x + 1] |= row[x - size_t{w}];
      if (y + 1 < h)
        for (uint32_t x = 0; x < w; ++x) near[x + 1] |= row[x + size_t{w}];
      for (uint32_t x = 0; x < w; ++x) {
        if (row[x] || !(near[x] | near[x + 1] | near[x + 2])) continue;
        uint32_t r = 0, g = 0, b = 0, count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          const int64_t ny = static_cast<int64_t>(y) + dy;
          if (ny < 0 || ny >= h) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = static_cast<int64_t>(x) + dx;
            if (nx < 0 || nx >= w) continue;
            const size_t o = static_cast<size_t>(ny) * w + static_cast<size_t>(nx);
            if (!done[o]) continue;
            r += rgba[o * 4];
            g += rgba[o * 4 + 1];
            b += rgba[o * 4 + 2];
            ++count;
          }
        }
        fills.push_back({size_t{y} * w + x, static_cast<uint8_t>(r / count), static_cast<uint8_t>(g / count),
                         static_cast<uint8_t>(b / count)});
      }
    }
    if (fills.empty()) break;
    for (const Fill& f : fills) {
      uint8_t* p = &rgba[f.at * 4];
      p[0] = f.r;
      p[1] = f.g;
      p[2] = f.b;
      p[3] = 1;
      done[f.at] = 1;
    }
  }
}

void over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  size_t n = std::min(dst.size(), src.size()) / 4 * 4;
  for (size_t i = 0; i < n; i += 4) {
    double sa = src[i + 3] / 255.0;
    if (sa <= 0) continue;
    double da = dst[i + 3] / 255.0;
    double oa = sa + da * (1 - sa);
    for (size_t c = 0; c < 3; ++c) {
      double v = (src[i + c] * sa + dst[i + c] * da * (1 - sa)) / oa;
      dst[i + c] = support::round_half_away<uint8_t>(std::min(v, 255.0));
    }
    dst[i + 3] = support::round_half_away<uint8_t>(std::min(oa * 255.0, 255.0));
  }
}

}  // namespace raster
