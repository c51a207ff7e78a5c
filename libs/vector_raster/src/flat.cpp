#include "flat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "program_writer.h"

namespace raster::detail {

namespace {

using udm::VectorShape;

// Sides beyond this many points go to the interpreter (every number stays far inside what the
// program writer accepts).
constexpr double kMaxSidePt = 1e6;
constexpr double kMaxSidePx = double(1 << 20);
// The interpreter works out the page's size in single precision from the numbers of the
// program: a side's pixel count is taken as certain only when its extent lies this far from the
// half pixel where the rounding turns (a part grows with the extent).
constexpr double kSizeMargin = 1e-3, kSizeMarginPerPx = 1e-6;
// An edge this little short of the page's edge still covers its pixels whole: the samples of the
// antialiased fill lie inside the pixel, not on its border.
constexpr double kEdgeSlackPx = 1e-3;
// The antialiased fill divides a pixel into 4 × 4 parts and counts a part as painted when the
// shape reaches into it at all; the pixel's alpha is the painted parts' share in sixteenths of
// 255 (rounded). An edge that ends inside the page's last column or top row paints 3 of its 4
// parts beyond the middle of the pixel, all 4 beyond three quarters. A filled rectangle's edges
// are placed where the interpreter places them (see device_fixed); a stroke's edges, which the
// interpreter works out its own way, go to it when they lie this close to those lines.
constexpr double kPartMargin = 0.01;
// The interpreter's device coordinates are fixed point, in 1/256 pixel; a part of a pixel is a
// quarter of it.
constexpr int64_t kFixedOne = 256, kFixedPart = kFixedOne / 4;
// Groups whose 8-bit alpha comes out below this go to the interpreter: how it takes a partly
// covered pixel down that far has not been pinned down.
constexpr int kMinGroupAlpha = 2;
// Strokes narrower than this may be drawn by the interpreter's thin-line rules.
constexpr double kMinStrokePx = 1.001;

// A number as the program writer writes it, read back.
double written(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return std::strtod(buf, nullptr);
}

bool in_range(double v) { return std::fabs(v) <= kMaxSidePt; }

// A number of the program as the interpreter holds it: in single precision. None when the
// rounding from the written decimals to single precision is too close to call (the reading of
// the decimals might then come out a step either way).
std::optional<float> program_real(double v) {
  const float f = static_cast<float>(v);
  if (static_cast<float>(v * (1 - 1e-12)) != f || static_cast<float>(v * (1 + 1e-12)) != f) return std::nullopt;
  return f;
}

// The interpreter's device coordinate, in fixed point, of a written coordinate along an axis of
// the given single-precision scale: the product is taken in single precision and rounded to the
// nearest 1/256 pixel, halves upwards.
std::optional<int64_t> device_fixed(double coordinate, float scale) {
  const auto c = program_real(coordinate);
  if (!c) return std::nullopt;
  const float product = static_cast<float>(double(*c) * double(scale));
  return static_cast<int64_t>(std::floor(double(product) * kFixedOne + 0.5));
}

// The pixels of the page's width of the given written length at the device's resolution (as read
// from the program): the interpreter takes the length, in single precision, times the resolution
// over 72 in double precision and rounds halves up. The page's clip ends at the length times the
// device's single-precision scale, in single precision, cut down to 1/256 pixel and rounded to a
// whole pixel (halves up): a pixel short of a width that ends on a half, it leaves the last
// column clear. None when the order of those operations could matter. (The height is not taken
// this way: the page's top edge, clipped alike, is not placed exactly here.)
struct Width {
  uint32_t px;
  bool last_clipped;
};
std::optional<Width> width_px(double width, std::optional<float> resolution, float device_scale) {
  const auto length = program_real(width);
  if (!length || !resolution) return std::nullopt;
  const double extent = double(*length) * double(*resolution) / 72.0;
  if (!(extent <= kMaxSidePx)) return std::nullopt;
  const double n = std::floor(extent + 0.5);
  if (n < 1 || n != std::floor(double(*length) * (double(*resolution) / 72.0) + 0.5)) return std::nullopt;
  const float clip = static_cast<float>(double(*length) * double(device_scale));
  const double clip_px = std::floor((std::floor(double(clip) * kFixedOne) + kFixedOne / 2) / kFixedOne);
  if (clip_px < n - 1 || (clip_px < n && n < 2)) return std::nullopt;
  return Width{static_cast<uint32_t>(n), clip_px < n};
}

// The pixels of one side: its extent in pixels rounded to the nearest, when that is certain.
std::optional<uint32_t> side_px(double extent) {
  if (!(extent <= kMaxSidePx)) return std::nullopt;
  const double margin = kSizeMargin + kSizeMarginPerPx * extent;
  const double n = std::round(extent);
  if (n < 1 || std::fabs(extent - n) > 0.5 - margin) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// An area the program paints, in the program's coordinates (points from the page's lower left).
struct Area {
  double x0, y0, x1, y1;
  bool filled = false;  // a filled rectangle's, not a stroke's
};

struct Page {
  double x0, y1;  // the region's origin in page points: (x0, y1) is the program's (0, 0)
  double scale;   // pixels per point
  uint32_t w, h;
  std::optional<float> device_scale;  // the scale as the interpreter holds it
  bool last_clipped = false;          // the page's clip leaves the last column out
};

double px(const Page& page, const udm::Point& p, int axis) {
  return axis == 0 ? written(p[0] - page.x0, 4) : written(page.y1 - p[1], 4);
}

bool anchors_only(const udm::ShapePath& path) {
  return std::all_of(path.points.begin(), path.points.end(), [](const udm::PathPoint& p) {
    return p.left == p.anchor && p.right == p.anchor && !p.corner;
  });
}

// A closed four-point path whose sides are exactly horizontal and vertical, filled.
std::optional<Area> filled_rect(const VectorShape& s, const Page& page) {
  if (s.paths.size() != 1) return std::nullopt;
  const udm::ShapePath& path = s.paths[0];
  if (path.open || path.points.size() != 4 || !anchors_only(path)) return std::nullopt;
  const auto& p = path.points;
  auto at = [&](size_t i, int axis) { return p[i].anchor[static_cast<size_t>(axis)]; };
  const bool across = at(0, 0) == at(1, 0) && at(1, 1) == at(2, 1) && at(2, 0) == at(3, 0) && at(3, 1) == at(0, 1);
  const bool along = at(0, 1) == at(1, 1) && at(1, 0) == at(2, 0) && at(2, 1) == at(3, 1) && at(3, 0) == at(0, 0);
  if (!across && !along) return std::nullopt;
  Area a{px(page, p[0].anchor, 0), px(page, p[0].anchor, 1), px(page, p[0].anchor, 0), px(page, p[0].anchor, 1)};
  for (const auto& q : p) {
    const double x = px(page, q.anchor, 0), y = px(page, q.anchor, 1);
    a = {std::min(a.x0, x), std::min(a.y0, y), std::max(a.x1, x), std::max(a.y1, y)};
  }
  a.filled = true;
  return a;
}

// An open straight two-point path, horizontal or vertical, stroked solid with butt caps: the
// rectangle its stroke paints.
std::optional<Area> stroked_rule(const VectorShape& s, const Page& page) {
  if (s.paths.size() != 1) return std::nullopt;
  const udm::ShapePath& path = s.paths[0];
  if (!path.open || path.points.size() != 2 || !anchors_only(path)) return std::nullopt;
  if (line_cap_code(s) != 0 || (s.stroke_dash && !s.stroke_dash->pattern.empty())) return std::nullopt;
  if (!in_range(s.stroke_weight_pt)) return std::nullopt;
  const double half = written(s.stroke_weight_pt, 4) / 2;
  if (!(2 * half * page.scale >= kMinStrokePx)) return std::nullopt;
  const udm::Point &a = path.points[0].anchor, &b = path.points[1].anchor;
  const double ax = px(page, a, 0), ay = px(page, a, 1), bx = px(page, b, 0), by = px(page, b, 1);
  if (a[1] == b[1] && a[0] != b[0]) return Area{std::min(ax, bx), ay - half, std::max(ax, bx), ay + half};
  if (a[0] == b[0] && a[1] != b[1]) return Area{ax - half, std::min(ay, by), ax + half, std::max(ay, by)};
  return std::nullopt;
}

// The parts (of 4) an area painted from the page's near edge to `end` (pixels) paints across the
// page's last pixel of n; none when it does not reach into it far enough to be sure.
std::optional<int> parts_of_last(double end, uint32_t n) {
  if (end >= n - kEdgeSlackPx) return 4;
  const double into = end - (n - 1);
  if (into > 0.75 + kPartMargin) return 4;
  if (into > 0.5 + kPartMargin && into < 0.75 - kPartMargin) return 3;
  return std::nullopt;
}

// The parts (of 4) of the page's last column a filled area painted from the page's left edge to
// `right` (points) paints, as the interpreter places that edge; none when fewer than 2.
std::optional<int> parts_of_last_column(double right, const Page& page) {
  const auto edge = device_fixed(right, *page.device_scale);
  if (!edge) return std::nullopt;
  const int64_t into = *edge - int64_t{page.w - 1} * kFixedOne;  // from the column's left
  if (into > 3 * kFixedPart) return 4;
  if (into > 2 * kFixedPart) return 3;
  if (into > kFixedPart) return 2;
  return std::nullopt;
}

// The same for the top row (3 or 4 parts) and the area's top edge: the device's rows run down from the page's
// top, its origin h pixels above the bottom.
std::optional<int> parts_of_top_row(double top, const Page& page) {
  const auto edge = device_fixed(top, -*page.device_scale);
  if (!edge) return std::nullopt;
  const int64_t below = int64_t{page.h} * kFixedOne + *edge;  // down from the page's top
  if (below < kFixedPart) return 4;
  if (below < 2 * kFixedPart) return 3;
  return std::nullopt;
}

// The parts of the page's last column and top row the area paints (the area starts at the page's
// left and bottom edges); none when it does not cover the page but for them.
std::optional<std::array<int, 2>> covered_parts(const Area& a, const Page& page) {
  if (!(a.x0 * page.scale <= kEdgeSlackPx && a.y0 * page.scale <= kEdgeSlackPx)) return std::nullopt;
  const bool exact = a.filled && page.device_scale;
  const auto x = exact ? parts_of_last_column(a.x1, page) : parts_of_last(a.x1 * page.scale, page.w);
  const auto y = exact ? parts_of_top_row(a.y1, page) : parts_of_last(a.y1 * page.scale, page.h);
  if (!x || !y) return std::nullopt;
  return std::array<int, 2>{*x, *y};
}

// a × b / 255, rounded, as the interpreter's compositor multiplies alphas.
uint8_t times(uint8_t a, uint8_t b) {
  const int t = a * b + 0x80;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// The alpha the interpreter's compositor gives a group of the given opacity (percent): the
// written fraction in single precision taken to 16 bits (rounded) and cut to 8. None when it is
// too small to be certain of what the group does to partly covered pixels.
std::optional<uint8_t> group_alpha(double pct) {
  const auto fraction = program_real(written(group_fraction(pct), kGroupFractionDecimals));
  if (!fraction) return std::nullopt;
  const int alpha = static_cast<int>(double(*fraction) * 65535 + 0.5) >> 8;
  if (alpha < kMinGroupAlpha || alpha > 255) return std::nullopt;
  return static_cast<uint8_t>(alpha);
}

// The transparency groups the program paints a shape in (its enclosing groups and its own), and
// the opacity of the innermost; none when the shape's own opacity is one the program does not
// write as a group but that is not whole either.
struct Groups {
  size_t count = 0;
  double pct = 100;
};
std::optional<Groups> groups_of(const VectorShape& s) {
  const bool own = s.opacity_pct < 100;
  if (!own && s.opacity_pct != 100) return std::nullopt;
  Groups g{s.group_opacity.size() + (own ? 1 : 0), 100};
  if (own)
    g.pct = s.opacity_pct;
  else if (!s.group_opacity.empty())
    g.pct = s.group_opacity.back().opacity_pct;
  return g;
}

// The alpha of a pixel with `parts` of its sixteen parts painted.
uint8_t parts_alpha(int parts) {
  const int levels = (parts * 15 + 8) / 16;  // 0..15
  return static_cast<uint8_t>(levels * 17);
}

}  // namespace

void FlatPage::row(uint32_t y, uint8_t* out) const {
  const uint8_t inside = y == 0 ? alpha[2] : alpha[0], last = y == 0 ? alpha[3] : alpha[1];
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    out[3] = x + 1 == width ? last : inside;
  }
  if (last_clear) {
    out -= 4;
    out[0] = out[1] = out[2] = 255;
    out[3] = 0;
  }
}

std::optional<FlatPage> flat_page(const ShapeList& shapes, const ShapeColors* colors, const udm::Box& region,
                                  double dpi) {
  const double page_w = region[2] - region[0], page_h = region[3] - region[1];
  if (!in_range(region[0]) || !in_range(region[3]) || !in_range(page_w) || !in_range(page_h) || !(dpi <= 1e5))
    return std::nullopt;
  const double scale = written(dpi, 4) / 72.0;
  // The device's scale: its resolution as read from the program, over 72, held in single precision.
  const auto resolution = program_real(written(dpi, 4));
  const std::optional<float> device_scale =
      resolution ? std::optional<float>(static_cast<float>(double(*resolution) / 72.0)) : std::nullopt;
  const auto w = device_scale ? width_px(written(page_w, 4), resolution, *device_scale) : std::nullopt;
  const auto h = side_px(written(page_h, 4) * scale);
  if (!w || !h) return std::nullopt;
  const Page page{region[0], region[3], scale, w->px, *h, device_scale, w->last_clipped};

  // Every shape is looked at, as the program writer looks at each: the colour provider is asked
  // alike. Each shape that paints must be one of the plain kinds, so that nothing below the top
  // one can make the interpreter fail where this page would not.
  std::optional<udm::Rgb> top;
  std::array<int, 2> parts{};
  size_t painting = 0;
  bool plain = true;
  std::optional<double> group;  // the opacity of the group some shape paints in
  bool top_filled = false;
  for (const VectorShape* s : shapes) {
    const Paint paint = paint_of(*s, colors);
    if (!paint.paints()) continue;
    ++painting;
    const auto groups = groups_of(*s);
    if (groups && groups->count == 1) group = groups->pct;
    bool kind_ok = s->clip.empty() && groups && groups->count <= 1 && !paint.gradient &&
                   std::all_of(s->paths.begin(), s->paths.end(), [](const udm::ShapePath& p) {
                     return std::all_of(p.points.begin(), p.points.end(), [](const udm::PathPoint& q) {
                       return in_range(q.anchor[0]) && in_range(q.anchor[1]) && in_range(q.left[0]) &&
                              in_range(q.left[1]) && in_range(q.right[0]) && in_range(q.right[1]);
                     });
                   });
    std::optional<Area> area;
    std::optional<udm::Rgb> colour;
    if (kind_ok && paint.fill && !paint.stroke) {
      area = filled_rect(*s, page);
      colour = paint.fill;
    } else if (kind_ok && paint.stroke && !paint.fill) {
      area = stroked_rule(*s, page);
      colour = paint.stroke;
    }
    if (!area) plain = false;
    const auto covered = area ? covered_parts(*area, page) : std::nullopt;
    top = covered ? colour : std::nullopt;
    top_filled = area && area->filled;
    if (covered) parts = *covered;
  }
  if (!plain || !top) return std::nullopt;
  // Where the top shape paints part of a pixel, what lies below shows through.
  if (painting > 1 && parts != std::array<int, 2>{4, 4}) return std::nullopt;
  FlatPage flat{page.w, page.h, *top, {}, page.last_clipped};
  flat.alpha = {255, parts_alpha(parts[0] * 4), parts_alpha(parts[1] * 4), parts_alpha(parts[0] * parts[1])};
  if (group) {
    // Alone in its group, a filled rectangle's pixels keep their colour and have their alpha
    // multiplied by the group's.
    const auto alpha = painting == 1 && top_filled ? group_alpha(*group) : std::nullopt;
    if (!alpha) return std::nullopt;
    for (uint8_t& a : flat.alpha) {
      a = times(a, *alpha);
      if (a == 0) return std::nullopt;  // what a pixel left without alpha holds is not known here
    }
  }
  return flat;
}

}  // namespace raster::detail
