/*
 * Reworks a drawn layer from its own alpha: the feather lowers the alpha near the shape's edge,
 * the inner effect recolours pixels and leaves alpha alone. The feather thresholds alpha into a
 * mask, measures distances with edt and maps them to a factor, for some corners through a second
 * distance pass or a blur. The inner effect blurs a shifted copy of the alpha on a coarser grid
 * and paints where that copy is thin. Sizes arrive in points and are related to pixels through
 * step.
 */
#include "raster/effects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "raster/blend.h"
#include "support/numbers.h"

namespace raster {

namespace {

// Large but finite: the difference of two such values is still a number, where two infinities
// would give NaN in the parabola intersections.
constexpr double kInf = 1e20;

// The normal distribution's cumulative curve, 0.5 at x = 0; it shapes the feather's ramp.
double phi(double x) { return 0.5 * (1.0 + erf(x / std::numbers::sqrt2)); }

// Lower envelope of parabolas over f[0..n) (Felzenszwalb–Huttenlocher), written back into f.
void edt_1d(std::vector<double>& f, size_t n, std::vector<size_t>& v, std::vector<double>& z,
            std::vector<double>& out) {
  // v[k] is the position of the k-th parabola of the envelope, and z[k]..z[k + 1] the stretch
  // where it is the lowest, so z needs n + 1 entries. For f = {0, kInf, kInf} the parabola at 0
  // wins everywhere and f becomes {0, 1, 4}.
  if (n == 0) return;
  size_t k = 0;
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  for (size_t q = 1; q < n; ++q) {
    const double fq = f[q] + double(q) * double(q);
    double s;
    for (;;) {
      size_t p = v[k];
      s = (fq - (f[p] + double(p) * double(p))) / (2.0 * double(q) - 2.0 * double(p));
      // The new parabola undercuts the last one before that one's stretch begins, so the last one
      // is nowhere lowest and is dropped.
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    if (s <= z[k]) {
      v[0] = q;
      z[0] = -kInf;
      z[1] = kInf;
      continue;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kInf;
  }
  k = 0;
  for (size_t q = 0; q < n; ++q) {
    while (z[k + 1] < double(q)) ++k;
    double d = double(q) - double(v[k]);
    out[q] = d * d + f[v[k]];
  }
  // Results go through out because the loop above still reads f at the envelope's positions, which
  // may lie on either side of q.
  std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), f.begin());
}

// Sum of the Gaussian e^(-i²/2σ²) over i = -r..r.
double kernel_sum(double sigma, int64_t r) {
  // Beyond a few million taps the sum is the integral to far below a colour step.
  if (r > 4'000'000) return sigma * std::sqrt(2 * std::numbers::pi) * std::erf((double(r) + 0.5) / (sigma * std::numbers::sqrt2));
  double s = 0;
  for (int64_t i = -r; i <= r; ++i) s += std::exp(-double(i) * double(i) / (2 * sigma * sigma));
  return s;
}

}  // namespace

double erf(double x) {
  double t = 1.0 / (1.0 + 0.3275911 * std::fabs(x));
  // The polynomial is fitted for x >= 0, hence |x| above; the sign is put back on return because
  // erf is odd.
  double y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) *
                       t * std::exp(-x * x);
  return x >= 0 ? y : -y;
}

std::vector<double> gaussian_blur(std::span<const double> src, uint32_t w, uint32_t h, double sigma) {
  const size_t n = size_t{w} * h;
  std::vector<double> out(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(std::min(n, src.size())));
  out.resize(n, 0.0);
  // Written as a negation so that a NaN sigma also returns the copy.
  if (!(sigma >= 0.3) || n == 0) return out;
  if (std::isinf(sigma)) return std::vector<double>(n, 0.0);  // spread over an endless kernel
  const int64_t r = support::round_half_away<int64_t>(std::ceil(3 * sigma));
  // Taps beyond the plane's extent never meet a sample; only the normalisation sees them.
  const int64_t used = std::min<int64_t>(r, std::max(w, h));
  // Summed over the full radius r, not the shortened one, so weight falling outside the plane is
  // lost rather than redistributed. At sigma 1 on a single pixel the sum is about 2.506, and each
  // pass keeps about 0.4 of the value.
  const double sum = kernel_sum(sigma, r);
  std::vector<double> k(static_cast<size_t>(2 * used + 1));
  for (int64_t i = -used; i <= used; ++i)
    k[static_cast<size_t>(i + used)] = std::exp(-double(i) * double(i) / (2 * sigma * sigma)) / sum;

  std::vector<double> tmp(n, 0.0);
  for (uint32_t y = 0; y < h; ++y) {
    const double* row = &out[size_t{y} * w];
    double* dst = &tmp[size_t{y} * w];
    for (int64_t x = 0; x < int64_t{w}; ++x) {
      int64_t i0 = std::max(-used, -x), i1 = std::min(used, int64_t{w} - 1 - x);
      double acc = 0;
      for (int64_t i = i0; i <= i1; ++i) acc += k[static_cast<size_t>(i + used)] * row[x + i];
      dst[x] = acc;
    }
  }
  // The horizontal result is complete in tmp by now, so out can be cleared and reused. Whole rows
  // are added up, which reads memory in order instead of column by column.
  for (int64_t y = 0; y < int64_t{h}; ++y) {
    int64_t i0 = std::max(-used, -y), i1 = std::min(used, int64_t{h} - 1 - y);
    double* dst = &out[static_cast<size_t>(y) * w];
    std::fill(dst, dst + w, 0.0);
    for (int64_t i = i0; i <= i1; ++i) {
      const double kv = k[static_cast<size_t>(i + used)];
      const double* row = &tmp[static_cast<size_t>(y + i) * w];
      for (uint32_t x = 0; x < w; ++x) dst[x] += kv * row[x];
    }
  }
  return out;
}

std::vector<double> edt(std::span<const uint8_t> inside, uint32_t w, uint32_t h, bool border_outside) {
  // A frame one cell wide surrounds the plane and stands for the ground beyond it: zeros make the
  // image border an edge, kInf makes it no edge at all.
  const size_t gw = size_t{w} + 2, gh = size_t{h} + 2;
  std::vector<double> g(gw * gh, border_outside ? 0.0 : kInf);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      size_t i = size_t{y} * w + x;
      // Pixels past the end of a short mask count as outside.
      g[(y + 1) * gw + x + 1] = (i < inside.size() && inside[i]) ? kInf : 0.0;
    }
  const size_t m = std::max(gw, gh);
  std::vector<double> f(m), out(m), z(m + 1);
  std::vector<size_t> v(m);
  for (size_t x = 0; x < gw; ++x) {
    for (size_t y = 0; y < gh; ++y) f[y] = g[y * gw + x];
    edt_1d(f, gh, v, z, out);
    for (size_t y = 0; y < gh; ++y) g[y * gw + x] = f[y];
  }
  // The row pass starts from the squared column distances, which makes the result exact in two
  // dimensions; the root must wait until both passes are done.
  for (size_t y = 0; y < gh; ++y) {
    std::copy(g.begin() + static_cast<std::ptrdiff_t>(y * gw), g.begin() + static_cast<std::ptrdiff_t>((y + 1) * gw),
              f.begin());
    edt_1d(f, gw, v, z, out);
    std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(gw), g.begin() + static_cast<std::ptrdiff_t>(y * gw));
  }
  std::vector<double> dist(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) dist[size_t{y} * w + x] = std::sqrt(g[(y + 1) * gw + x + 1]);
  return dist;
}

void basic_feather_mask(std::span<uint8_t> layer, uint32_t w, uint32_t h, const udm::BasicFeather& feather,
                        double step) {
  const size_t n = size_t{w} * h;
  const double width = feather.width_pt;
  if (n == 0 || layer.size() < n * 4 || !(width > 0) || !std::isfinite(width) || !(step > 0)) return;

  std::vector<uint8_t> inside(n);
  for (size_t i = 0; i < n; ++i) inside[i] = layer[i * 4 + 3] >= 128;
  std::vector<double> d = edt(inside, w, h, true);
  // Distances run between pixel centres, but the edge lies half a pixel nearer. With step 0.5 a
  // pixel next to the outside has distance 1 and gets 0.25 pt.
  for (double& v : d) v = std::max(v - 0.5, 0.0) * step;

  const double choke = std::isnan(feather.choke_pct) ? 0.0 : feather.choke_pct;
  // The cap of 0.95 keeps wp above zero, and sharp divides by it.
  const double c = std::clamp(choke / 100.0, 0.0, 0.95);
  // Choke moves the ramp inwards and narrows it: width 10 at 20 % gives shift 1.5 and wp 8, so
  // sharp reaches one half at 1.5 + 0.2275 × 8 = 3.32 pt.
  const double shift = 0.75 * c * width, wp = width * (1 - c);
  auto sharp = [&](double dd) { return dd < shift ? 0.0 : phi((dd - shift - 0.2275 * wp) / (0.266 * wp)); };

  std::vector<double> factor(n, 0.0);
  const bool is_sharp = feather.corner == "Sharp", is_rounded = feather.corner == "Rounded";
  if (is_sharp) {
    for (size_t i = 0; i < n; ++i) factor[i] = sharp(d[i]);
  } else if (is_rounded) {
    // The ramp is measured outwards from the core, the pixels at least depth inside, so its
    // contours turn round the core's corners. With the numbers above depth is 8.22 pt. Without a
    // core the distances are huge and the factor falls to 0.
    const double depth = shift + 0.84 * wp;
    std::vector<uint8_t> not_core(n);
    for (size_t i = 0; i < n; ++i) not_core[i] = !(d[i] >= depth);
    std::vector<double> to_core = edt(not_core, w, h, false);
    for (size_t i = 0; i < n; ++i) factor[i] = not_core[i] ? sharp(depth - to_core[i] * step) : sharp(d[i]);
  } else {
    // Any other corner name comes here: the shape is shrunk by e, then blurred, so the fade
    // spreads to both sides of the shrunken edge. The blur radius is turned from points to pixels.
    const double e = shift + 0.256 * wp;
    std::vector<double> eroded(n);
    for (size_t i = 0; i < n; ++i) eroded[i] = d[i] >= e ? 1.0 : 0.0;
    std::vector<double> blurred = gaussian_blur(eroded, w, h, 0.578 * wp / step);
    for (size_t i = 0; i < n; ++i) factor[i] = std::pow(std::max(blurred[i], 0.0), 1.1);
  }
  // Pixels with alpha below 128 are not inside and have no ramp value of their own. Without choke
  // they keep sharp(0), about 0.2 of their alpha, for Sharp and Rounded; otherwise they vanish.
  const double edge = ((is_sharp || is_rounded) && shift == 0) ? sharp(0) : 0.0;
  for (size_t i = 0; i < n; ++i) {
    double f = inside[i] ? factor[i] : edge;
    uint8_t& a = layer[i * 4 + 3];
    a = support::round_half_away<uint8_t>(a * std::clamp(f, 0.0, 1.0));
  }
}

void inner_effect(std::span<uint8_t> layer, uint32_t w, uint32_t h, const udm::InnerShadow& effect, udm::Rgb rgb,
                  double step) {
  const size_t n = size_t{w} * h;
  if (n == 0 || layer.size() < n * 4 || !(step > 0) || !(effect.opacity_pct > 0)) return;
  const double sigma = kInnerEffectSigma * effect.size_pt / step;
  // A shift beyond the layer uncovers all of it; clamped so that the arithmetic stays in range.
  constexpr int64_t kFar = int64_t{1} << 33;
  const int64_t dx = std::clamp(support::round_half_away<int64_t>(effect.offset[0] / step), -kFar, kFar);
  const int64_t dy = std::clamp(support::round_half_away<int64_t>(effect.offset[1] / step), -kFar, kFar);

  // Blurred on a grid of q × q pixel cells, where sigma spans about four cells. The grid reaches
  // the blur's radius beyond the layer on every side: the shifted shape continues there, and a
  // grid cut at the layer's edge would cast the shadow along the far edges too.
  // (Cells beyond 2^20 pixels hold nothing more than nothing: the bound keeps sums in range.)
  const uint64_t q = std::clamp<uint64_t>(support::truncate_to<uint64_t>(std::floor(sigma / 4)), 1, 1 << 20);
  const uint64_t reach = std::min<uint64_t>(support::round_half_away<uint64_t>(std::ceil(3 * sigma)),
                                            2 * uint64_t{std::max(w, h)});
  const uint64_t pad = (reach + q - 1) / q;  // cells
  const int64_t origin = -static_cast<int64_t>(pad * q);  // the pixel where cell 0 begins
  // Rounded up to whole cells. For w = 100 and sigma 10, reach is 30, pad 15 and origin -30, so 80
  // cells cover pixels -30 to 129.
  const uint64_t gw = (w + 2 * pad * q + q - 1) / q, gh = (h + 2 * pad * q + q - 1) / q;
  std::vector<double> grid(gw * gh, 0.0);
  // Each layer pixel lands, shifted, in the cell under it (when that lies on the grid).
  for (uint32_t sy = 0; sy < h; ++sy) {
    const int64_t y = int64_t{sy} + dy;
    if (y < origin || y >= int64_t{h} - origin) continue;
    const uint64_t cy = static_cast<uint64_t>(y - origin) / q;
    for (uint32_t sx = 0; sx < w; ++sx) {
      const int64_t x = int64_t{sx} + dx;
      if (x < origin || x >= int64_t{w} - origin) continue;
      grid[cy * gw + static_cast<uint64_t>(x - origin) / q] += layer[(size_t{sy} * w + sx) * 4 + 3] / 255.0;
    }
  }
  const double cell = double(q) * double(q);
  // Turns each cell's sum into its mean coverage, 0..1, so the blur's result does not depend on q.
  for (double& v : grid) v /= cell;
  grid = gaussian_blur(grid, static_cast<uint32_t>(gw), static_cast<uint32_t>(gh), sigma / double(q));

  // B at a pixel centre (x, y) of the layer.
  auto sample = [&](double x, double y) {
    x -= double(origin);
    y -= double(origin);
    if (q == 1) {
      uint64_t cx = std::min<uint64_t>(static_cast<uint64_t>(x), gw - 1);
      uint64_t cy = std::min<uint64_t>(static_cast<uint64_t>(y), gh - 1);
      return grid[cy * gw + cx];
    }
    // Cell values belong to cell centres, hence the half cell taken off before interpolating. With
    // q = 2 and origin -30, x = 3.5 gives 16.25: three quarters of cell 16 and one quarter of cell
    // 17.
    double fx = std::clamp(x / double(q) - 0.5, 0.0, double(gw - 1));
    double fy = std::clamp(y / double(q) - 0.5, 0.0, double(gh - 1));
    uint64_t x0 = static_cast<uint64_t>(fx), y0 = static_cast<uint64_t>(fy);
    uint64_t x1 = std::min(x0 + 1, gw - 1), y1 = std::min(y0 + 1, gh - 1);
    double tx = fx - double(x0), ty = fy - double(y0);
    double top = grid[y0 * gw + x0] * (1 - tx) + grid[y0 * gw + x1] * tx;
    double bottom = grid[y1 * gw + x0] * (1 - tx) + grid[y1 * gw + x1] * tx;
    return top * (1 - ty) + bottom * ty;
  };

  BlendFn blend = blend_fn(effect.blend);
  // Names without a separable function, the empty one included, paint as Normal, so blend is not
  // null in the loop.
  if (!blend) blend = blend_fn("Normal");
  const double op = std::clamp(effect.opacity_pct / 100.0, 0.0, 1.0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &layer[(size_t{y} * w + x) * 4];
      if (p[3] == 0) continue;
      // Strength grows where the blurred, shifted shape is thin. Opacity 50 % and a sample of 0.2
      // give a = 0.4; black in Normal mode then takes a white component to 0.6 × 255 = 153.
      double a = op * std::clamp(1.0 - sample(x + 0.5, y + 0.5), 0.0, 1.0);
      if (!(a > 0)) continue;
      for (int c = 0; c < 3; ++c) {
        double cb = p[c] / 255.0;
        double m = std::clamp(blend(cb, rgb[static_cast<size_t>(c)] / 255.0), 0.0, 1.0);
        p[c] = support::round_half_away<uint8_t>((cb * (1 - a) + m * a) * 255.0);
      }
    }
}

}  // namespace raster
