#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "raster/raster.h"
#include "support/numbers.h"

namespace raster {

namespace {

constexpr uint64_t kAllDone = 0x0101010101010101;  // eight bytes of 1

uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// dst[i] |= src[i] for n bytes, eight at a time.
void or_into(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = load8(dst + i) | load8(src + i);
    std::memcpy(dst + i, &v, 8);
  }
  for (; i < n; ++i) dst[i] |= src[i];
}

}  // namespace

void bleed_edges(std::span<uint8_t> rgba, uint32_t w, uint32_t h) {
  constexpr int kPasses = 3;
  const size_t n = static_cast<size_t>(w) * h;
  if (n == 0 || rgba.size() < n * 4) return;
  // Only transparent pixels beside painted ones change: most pictures have none or are all clear.
  bool clear = false, painted = false;
  for (size_t i = 3; i < n * 4 && !(clear && painted); i += 4) (rgba[i] ? painted : clear) = true;
  if (!clear || !painted) return;
  // done: 1 for a drawn or filled pixel; rows_done[y]: how many of row y's pixels are.
  std::vector<uint8_t> done(n);
  std::vector<uint32_t> rows_done(h);
  {
    const size_t cols = w;
    const uint8_t* alpha = rgba.data() + 3;
    uint8_t* mark = done.data();
    for (uint32_t y = 0; y < h; ++y, alpha += cols * 4, mark += cols) {
      uint32_t count = 0;
      for (size_t x = 0; x < cols; ++x) {
        const uint8_t drawn = alpha[x * 4] != 0;
        mark[x] = drawn;
        count += drawn;
      }
      rows_done[y] = count;
    }
  }
  struct Fill {
    size_t at;
    uint8_t r, g, b;
  };
  std::vector<Fill> fills;
  // The average of the done 8-neighbours of a clear pixel, as the pass began.
  auto fill = [&](uint32_t x, uint32_t y) {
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
    if (count)
      fills.push_back({size_t{y} * w + x, static_cast<uint8_t>(r / count), static_cast<uint8_t>(g / count),
                       static_cast<uint8_t>(b / count)});
  };
  // The first pass looks at every row that is not all done and has a done pixel in it or beside
  // it. near[x]: a done pixel in column x of the three rows around the current one.
  std::vector<uint8_t> near(size_t{w} + 2);
  for (uint32_t y = 0; y < h; ++y) {
    const bool above = y > 0 && rows_done[y - 1], below = y + 1 < h && rows_done[y + 1];
    if (rows_done[y] == w || !(rows_done[y] || above || below)) continue;
    const size_t cols = w;
    const uint8_t* row = &done[size_t{y} * cols];
    uint8_t* around_x = near.data() + 1;
    std::copy_n(row, cols, around_x);
    if (above) or_into(around_x, row - cols, cols);
    if (below) or_into(around_x, row + cols, cols);
    uint32_t x = 0;
    for (; x < w; ++x) {
      if (x % 8 == 0)  // eight done pixels in a row are passed over at once
        while (x + 8 <= w && load8(row + x) == kAllDone) x += 8;
      if (x < w && !row[x] && (near[x] | near[x + 1] | near[x + 2])) fill(x, y);
    }
  }
  // A pixel still clear after a pass had no done neighbour in it: its done neighbours in the
  // next pass are pixels that pass filled, so the next pass looks only around those.
  std::vector<uint8_t> looked(n);  // the pass (from 1) that last queued the pixel
  std::vector<size_t> around;
  for (int pass = 1;; ++pass) {
    if (fills.empty()) break;
    for (const Fill& f : fills) {
      uint8_t* p = &rgba[f.at * 4];
      p[0] = f.r;
      p[1] = f.g;
      p[2] = f.b;
      p[3] = 1;
      done[f.at] = 1;
    }
    if (pass == kPasses) break;
    around.clear();
    for (const Fill& f : fills) {
      const size_t fy = f.at / w, fx = f.at % w;
      for (size_t ny = fy ? fy - 1 : 0; ny <= fy + 1 && ny < h; ++ny)
        for (size_t nx = fx ? fx - 1 : 0; nx <= fx + 1 && nx < w; ++nx) {
          const size_t o = ny * w + nx;
          if (done[o] || looked[o] == pass) continue;
          looked[o] = static_cast<uint8_t>(pass);
          around.push_back(o);
        }
    }
    fills.clear();
    for (size_t o : around) fill(static_cast<uint32_t>(o % w), static_cast<uint32_t>(o / w));
  }
}

BleedRows::BleedRows(uint32_t w, Out out)
    : w_(w), words_((size_t{w} + 63) / 64), out_(std::move(out)), pushed_(words_), near_(words_) {}

void BleedRows::push(const uint8_t* row) {
  uint32_t done = 0;
  for (size_t k = 0; k < words_; ++k) {
    const size_t x0 = k * 64, n = std::min<size_t>(64, w_ - x0);
    const uint8_t* alpha = row + x0 * 4 + 3;
    uint64_t bits = 0;
    for (size_t i = 0; i < n; ++i) bits |= uint64_t{alpha[i * 4] != 0} << i;
    pushed_[k] = bits;
    done += static_cast<uint32_t>(std::popcount(bits));
  }
  take(0, row, pushed_.data(), done);
}

void BleedRows::finish() {
  for (size_t pass = 0; pass < passes_.size(); ++pass) {
    Pass& p = passes_[pass];
    if (p.has_row) emit(pass, nullptr, nullptr, 0);
    p.has_row = p.has_above = false;
  }
}

// The pass's next row: the row it holds now has all its neighbours and is finished.
void BleedRows::take(size_t pass, const uint8_t* row, const uint64_t* drawn, uint32_t done) {
  if (pass == passes_.size()) {
    out_(row);
    return;
  }
  Pass& p = passes_[pass];
  if (p.has_row) emit(pass, row, drawn, done);
  std::swap(p.above, p.row);
  std::swap(p.above_drawn, p.row_drawn);
  p.above_done = p.row_done;
  p.has_above = p.has_row;
  p.row.assign(row, row + size_t{w_} * 4);
  p.row_drawn.assign(drawn, drawn + words_);
  p.row_done = done;
  p.has_row = true;
}

// One pass over the held row, judged against the rows around it as the pass found them; the
// result goes to the next pass.
void BleedRows::emit(size_t pass, const uint8_t* below, const uint64_t* below_drawn, uint32_t below_done) {
  Pass& p = passes_[pass];
  const bool has_above = p.has_above && p.above_done;
  const uint8_t* above = has_above ? p.above.data() : nullptr;
  if (below && !below_done) below = nullptr;
  const uint8_t* row = p.row.data();
  if (p.row_done == w_ || !(p.row_done || above || below)) {
    take(pass + 1, row, p.row_drawn.data(), p.row_done);
    return;
  }
  // A clear pixel is filled when a pixel with alpha lies in its column or a column beside it, in
  // its row or the rows above and below.
  for (size_t k = 0; k < words_; ++k)
    near_[k] = p.row_drawn[k] | (above ? p.above_drawn[k] : 0) | (below ? below_drawn[k] : 0);
  p.out_drawn.resize(words_);
  for (size_t k = 0; k < words_; ++k) {
    const uint64_t n = near_[k];
    uint64_t beside = n | n << 1 | n >> 1;
    if (k > 0) beside |= near_[k - 1] >> 63;
    if (k + 1 < words_) beside |= near_[k + 1] << 63;
    p.out_drawn[k] = beside & ~p.row_drawn[k];
  }
  if (w_ % 64) p.out_drawn[words_ - 1] &= (uint64_t{1} << (w_ % 64)) - 1;
  p.out.assign(row, row + size_t{w_} * 4);
  const uint8_t* rows[3] = {above, row, below};
  uint32_t done = p.row_done;
  for (size_t k = 0; k < words_; ++k) {
    for (uint64_t fill = p.out_drawn[k]; fill; fill &= fill - 1) {
      const uint32_t x = static_cast<uint32_t>(k * 64 + static_cast<size_t>(std::countr_zero(fill)));
      uint32_t r = 0, g = 0, b = 0, count = 0;
      for (const uint8_t* line : rows) {
        if (!line) continue;
        for (uint32_t nx = x ? x - 1 : 0; nx <= x + 1 && nx < w_; ++nx) {
          const uint8_t* q = line + size_t{nx} * 4;
          if (!q[3]) continue;
          r += q[0];
          g += q[1];
          b += q[2];
          ++count;
        }
      }
      uint8_t* o = &p.out[size_t{x} * 4];
      o[0] = static_cast<uint8_t>(r / count);
      o[1] = static_cast<uint8_t>(g / count);
      o[2] = static_cast<uint8_t>(b / count);
      o[3] = 1;
      ++done;
    }
    p.out_drawn[k] |= p.row_drawn[k];
  }
  take(pass + 1, p.out.data(), p.out_drawn.data(), done);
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
