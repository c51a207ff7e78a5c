/*
 * Replaces strokes of dots, slanted hashes, a thick and thin pair or a wave with shapes that need
 * no such style: filled circles or plain strokes. For each shape a style is chosen, its curves are
 * flattened to polylines, and the new paths are built by measuring arc length along those lines or
 * by shifting them sideways. Shapes without such a style, or with no usable line, are copied
 * unchanged. A running point count shared across the whole list decides when expansion stops.
 */
#include "raster/stroke_style.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "geometry.h"
#include "program_writer.h"
#include "raster/renderer.h"

namespace raster {

namespace {

using namespace detail;

// More positions than one picture may draw are never made: a picture that needs them is refused
// by the renderer's command limit anyway.
constexpr double kMaxPositions = double(kMaxDrawCommands) + 1;

// The point and tangent at arc length `a` (walking on from segment `i` whose start lies at
// `base`); positions are asked in increasing order.
struct Walker {
  // Held by reference, so the vector must outlive the walker. It must not be empty, because
  // running past the end reads its last element, and no segment may have zero length, because the
  // tangent divides by it.
  const std::vector<Segment>& segs;
  size_t i = 0;
  double base = 0;

  Position at(double a) {
    for (; i < segs.size(); ++i) {
      const auto& [p, q] = segs[i];
      const double l = len(sub(q, p));
      const double rest = a - base;
      // With segments of length 3 and 4, a = 5 skips the first, leaves rest = 2 and lands halfway
      // along the second. A position exactly on a corner stays on the segment that ends there and
      // takes its tangent; the clamp below removes the small slack again.
      if (rest <= l + 1e-9) {
        Point t = mul(sub(q, p), 1 / l);
        return {add(p, mul(sub(q, p), std::clamp(rest / l, 0.0, 1.0))), t};
      }
      base += l;
    }
    const auto& [p, q] = segs.back();  // past the end: the last segment's end
    return {q, mul(sub(q, p), 1 / len(sub(q, p)))};
  }
};

double total_length(const std::vector<Segment>& segs) {
  double l = 0;
  for (const auto& [p, q] : segs) l += len(sub(q, p));
  return l;
}

udm::ShapePath path_of(const std::vector<Point>& points, bool open) {
  udm::ShapePath path;
  path.open = open;
  path.points.reserve(points.size());
  for (const Point& p : points) path.points.push_back(udm::PathPoint::at(p[0], p[1]));
  return path;
}

udm::ShapePath dot(Point c, double r) {
  // The usual handle length that makes a cubic curve follow a quarter circle closely, so four
  // curves form the dot.
  const double k = 0.55228475 * r;
  const double x = c[0], y = c[1];
  udm::ShapePath path;
  path.points = {{{x + r, y}, {x + r, y - k}, {x + r, y + k}, std::nullopt},
                 {{x, y + r}, {x + k, y + r}, {x - k, y + r}, std::nullopt},
                 {{x - r, y}, {x - r, y + k}, {x - r, y - k}, std::nullopt},
                 {{x, y - r}, {x - k, y - r}, {x + k, y - r}, std::nullopt}};
  return path;
}

std::optional<udm::ShapePath> wave(const Polyline& line, double weight) {
  const auto segs = polyline_segments(line.points, line.closed);
  if (segs.empty()) return std::nullopt;
  const double length = total_length(segs);
  if (!std::isfinite(length)) return std::nullopt;
  // Whole waves are fitted to the line, at least one. Weight 2 and length 20 give 20 / 7.88 =
  // 2.54, so 2 waves, 4 half waves and h = 5. The 1e-6 keeps a length that is a whole number of
  // waves from losing one to rounding.
  const double waves = std::clamp(std::floor(length / (3.94 * weight) + 1e-6), 1.0, kMaxPositions / 2);
  const size_t m = 2 * static_cast<size_t>(waves);
  const double h = length / double(m);
  const double amp = 0.489 * weight;
  auto normal = [](Point t) { return Point{t[1], -t[0]}; };
  std::vector<Position> at;
  at.reserve(m + 1);
  Walker walker{segs};
  for (size_t k = 0; k <= m; ++k) at.push_back(walker.at(std::min(double(k) * h, length)));
  udm::ShapePath path;
  path.open = true;
  for (const auto& [p, t] : at) path.points.push_back(udm::PathPoint::at(p[0], p[1]));
  for (size_t k = 0; k < m; ++k) {
    // Half waves swing to alternate sides. The flip also makes the two handles at each inner point
    // exact opposites, so the curve passes through without a kink. On a straight line the crest
    // reaches three quarters of amp, as both handles of a half wave are offset by amp.
    const double s = k % 2 == 0 ? 1.0 : -1.0;
    const auto& [p0, t0] = at[k];
    const auto& [p1, t1] = at[k + 1];
    path.points[k].right = add(add(p0, mul(t0, h / 4)), mul(normal(t0), s * amp));
    path.points[k + 1].left = add(sub(p1, mul(t1, h / 4)), mul(normal(t1), s * amp));
  }
  return path;
}

}  // namespace

StrokeStyleKind stroke_style_kind(const udm::VectorShape& s) {
  // Written as a negated comparison so that a NaN weight is refused along with zero and negative
  // ones. The expansion relies on a positive weight, since wave() divides by it.
  if (!s.stroke || !(s.stroke_weight_pt > 0)) return {};
  // A round dash wins over a named stroke type, even when its pattern sums to nothing and no style
  // results. The sum becomes the dot spacing: a pattern of 0 and 6 gives a dot about every 6
  // units.
  if (s.stroke_dash && s.stroke_dash->round) {
    double sum = 0;
    for (double v : s.stroke_dash->pattern) sum += v;
    return sum > 0 ? StrokeStyleKind{kStrokeRoundDots, sum} : StrokeStyleKind{};
  }
  if (!s.stroke_type) return {};
  std::string_view name = *s.stroke_type;
  // The part after the last slash decides, so "a/b/Wavy" matches "Wavy".
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "Right Slant Hash") return {kStrokeSlantHash, 0};
  if (name == "ThickThin") return {kStrokeThickThin, 0};
  if (name == "Wavy") return {kStrokeWavy, 0};
  return {};
}

std::vector<Polyline> flatten_paths(const udm::VectorShape& shape) {
  std::vector<Polyline> out;
  for (const auto& path : shape.paths) {
    const auto& pts = path.points;
    const size_t n = pts.size();
    // A closed path of one point gets through, because its curve may loop back to the same anchor.
    // If that segment is straight, the line shrinks to one point below and is dropped.
    if (n == 0 || (path.open && n == 1)) continue;
    Polyline line;
    line.closed = !path.open;
    line.points.push_back(pts[0].anchor);
    const size_t segments = path.open ? n - 1 : n;
    for (size_t i = 0; i < segments; ++i) {
      const auto& a = pts[i];
      const auto& b = pts[(i + 1) % n];
      if (udm::straight_segment(a, b)) {
        line.points.push_back(b.anchor);
      } else {
        // Starts at 1 because the segment's start is already in the line; k = 24 lands on the next
        // anchor.
        for (int k = 1; k <= 24; ++k)
          line.points.push_back(udm::bezier_point(a.anchor, a.right, b.left, b.anchor, k / 24.0));
      }
    }
    // The last segment of a closed path ends on the first point again. That repeat is removed
    // because the closed flag already implies the joining edge, and a repeat would give
    // offset_polyline an edge without direction.
    if (line.closed && line.points.size() > 1 && len(sub(line.points.back(), line.points.front())) <= 1e-9)
      line.points.pop_back();
    if (line.points.size() >= 2) out.push_back(std::move(line));
  }
  return out;
}

std::vector<Segment> polyline_segments(const std::vector<Point>& points, bool closed) {
  std::vector<Segment> out;
  const size_t n = points.size();
  if (n < 2) return out;
  for (size_t i = 0; i + 1 < n; ++i) out.emplace_back(points[i], points[i + 1]);
  // Two points get no closing edge, which would just run back over the first one.
  if (closed && n > 2) out.emplace_back(points[n - 1], points[0]);
  // Drops edges too short to have a direction, and those of NaN length, so that Walker can divide
  // by every length left.
  std::erase_if(out, [](const Segment& s) { return !(len(sub(s.second, s.first)) > 1e-9); });
  return out;
}

// Mode 0 spreads positions from end to end and ignores the margin; any other mode makes one
// position fewer than the spacings that fit and, on an open line, keeps the margin free at both
// ends.
std::vector<Position> points_along(const std::vector<Point>& points, bool closed, double spacing, int mode,
                                   double margin) {
  const auto segs = polyline_segments(points, closed);
  const double length = total_length(segs);
  if (!(spacing > 0) || !(length > 0) || !std::isfinite(length)) return {};
  const double n = length / spacing;
  std::vector<double> arcs;
  if (mode == 0) {
    // Rounds to the nearest count, with halves going down, then stretches the spacing to fit.
    // Length 100 at spacing 30 gives n = 3.33, so 3 steps of 33.3: four positions on an open line,
    // three on a closed one, where the end would repeat the start.
    double count = (n - std::floor(n) > 0.500000001) ? std::ceil(n) : std::floor(n);
    count = std::clamp(count, 1.0, kMaxPositions);
    const double s = length / count;
    const size_t positions = static_cast<size_t>(count) + (closed ? 0 : 1);
    for (size_t j = 0; j < positions; ++j) arcs.push_back(double(j) * s);
  } else {
    const double k = std::min(std::floor(n + 1e-6), kMaxPositions);
    const size_t m = k >= 1 ? static_cast<size_t>(k) - 1 : 0;
    if (closed) {
      if (k >= 2)
        for (size_t j = 0; j < m; ++j) arcs.push_back(double(j) * length / double(m));
    } else if (m == 1) {
      arcs.push_back(length / 2);
    } else if (m >= 2) {
      // Length 10 with spacing and margin 2 gives k = 5, m = 4 and a step of 6 / 3 = 2, so
      // positions 2, 4, 6 and 8. The margin must be below half the length, or the positions would
      // not increase as Walker needs.
      const double step = (length - 2 * margin) / double(m - 1);
      for (size_t j = 0; j < m; ++j) arcs.push_back(margin + double(j) * step);
    }
  }
  std::vector<Position> out;
  out.reserve(arcs.size());
  Walker walker{segs};
  for (double a : arcs) out.push_back(walker.at(std::min(a, length)));
  return out;
}

// Moves each point along the normal (dy, -dx), the same side for which wave() uses a positive
// swing; a negative distance goes to the other side. The result has as many points as the input.
std::vector<Point> offset_polyline(const std::vector<Point>& points, bool closed, double distance) {
  const size_t n = points.size();
  if (n < 2) return points;
  auto normal = [](Point p, Point q) {
    double l = std::max(len(sub(q, p)), 1e-12);
    return Point{(q[1] - p[1]) / l, -(q[0] - p[0]) / l};
  };
  std::vector<Point> out(n);
  for (size_t i = 0; i < n; ++i) {
    Point dir;
    const bool first = i == 0, last = i == n - 1;
    if (!closed && first) {
      dir = normal(points[0], points[1]);
    } else if (!closed && last) {
      dir = normal(points[n - 2], points[n - 1]);
    } else {
      Point in = normal(points[(i + n - 1) % n], points[i]);
      Point on = normal(points[i], points[(i + 1) % n]);
      Point sigma = add(in, on);
      double l = len(sigma);
      if (l >= 1e-9) {
        Point u = mul(sigma, 1 / l);
        // Lengthens the move at a corner so that both edges end up the full distance away. For
        // normals (1, 0) and (0, 1) the direction becomes (1, 1). The 0.25 limits sharp corners to
        // four times the distance.
        dir = mul(u, 1 / std::max(in[0] * u[0] + in[1] * u[1], 0.25));
      } else {
        // The line turns straight back here, the normals cancel and no middle direction exists, so
        // the incoming one is used.
        dir = in;
      }
    }
    out[i] = add(points[i], mul(dir, distance));
  }
  return out;
}

udm::VectorShape plain_stroke_copy(const udm::VectorShape& shape, std::vector<udm::ShapePath> paths, double weight) {
  udm::VectorShape out = shape;
  out.paths = std::move(paths);
  out.stroke_weight_pt = weight;
  out.fill.reset();
  out.fill_tint.reset();
  out.fill_rgb.reset();
  out.fill_gradient.reset();
  out.feather.reset();
  // With dash and type gone, stroke_style_kind() finds no style in the result, so a second
  // expansion would leave it as it is.
  out.stroke_dash.reset();
  out.stroke_type.reset();
  return out;
}

std::vector<udm::VectorShape> expand_stroke_styles(ShapeList shapes) {
  std::vector<udm::VectorShape> out;
  out.reserve(shapes.size());
  // The renderer refuses a list of more points than its command limit. Once the list holds that
  // many, the rest is copied as it is: the list stays refused, and no style multiplies memory.
  size_t points = 0;
  // Strictly greater, so a list of exactly the limit is not yet full.
  auto full = [&points] { return points > kMaxDrawCommands; };
  auto keep = [&points](std::vector<udm::ShapePath>& paths, udm::ShapePath path) {
    points += path.points.size();
    paths.push_back(std::move(path));
  };
  for (const udm::VectorShape* shape : shapes) {
    const udm::VectorShape& s = *shape;
    const StrokeStyleKind kind = stroke_style_kind(s);
    const double w = s.stroke_weight_pt;
    const bool expand = kind.code != kStrokeNone && !full() && points + point_count(s) <= kMaxDrawCommands;
    std::vector<Polyline> lines = expand ? flatten_paths(s) : std::vector<Polyline>{};
    if (lines.empty()) {
      points += point_count(s);
      out.push_back(s);
      continue;
    }
    // The fill becomes its own shape with the original curves, placed before the stroke parts in
    // the list.
    if (s.fill || s.fill_gradient) {
      udm::VectorShape fill = s;
      fill.stroke.reset();
      fill.stroke_rgb.reset();
      fill.stroke_weight_pt = 0;
      fill.stroke_dash.reset();
      fill.stroke_type.reset();
      points += point_count(fill);
      out.push_back(std::move(fill));
    }
    std::vector<udm::ShapePath> paths;
    switch (kind.code) {
      case kStrokeRoundDots: {
        for (const Polyline& line : lines)
          for (const auto& [p, t] : full() ? std::vector<Position>{} : points_along(line.points, line.closed, kind.period, 0, 0)) {
            if (full()) break;
            keep(paths, dot(p, w / 2));
          }
        // Dots are areas, so the stroke's colour moves to the fill and the stroke is removed.
        udm::VectorShape dots = plain_stroke_copy(s, std::move(paths), 0);
        dots.fill = s.stroke;
        dots.fill_tint = s.stroke_tint;
        dots.fill_rgb = s.stroke_rgb;
        dots.stroke.reset();
        dots.stroke_rgb.reset();
        out.push_back(std::move(dots));
        break;
      }
      case kStrokeSlantHash:
        for (const Polyline& line : lines)
          for (const auto& [p, t] : full() ? std::vector<Position>{} : points_along(line.points, line.closed, 0.5 * w, 1, 0.5 * w)) {
            if (full()) break;
            // The path's direction turned by 45 degrees. For t = (1, 0) and w = 10, h is (4.35,
            // -4.35), and the mark runs from p + h to p - h, centred on the path.
            Point h = mul(Point{t[0] + t[1], t[1] - t[0]}, 0.435 * w);
            keep(paths, path_of({add(p, h), sub(p, h)}, true));
          }
        out.push_back(plain_stroke_copy(s, std::move(paths), 0.187 * w));
        break;
      case kStrokeThickThin: {
        std::vector<udm::ShapePath> thin;
        for (const Polyline& line : lines) {
          if (full()) break;
          // The list is not full here, so points is at most the limit and the unsigned subtraction
          // leaves at least 1. Taking that many points makes the list full.
          if (const size_t room = kMaxDrawCommands + 1 - points; line.points.size() > room) {
            // Only as much of a line as keeps the list refused is made.
            keep(paths, path_of({line.points.begin(), line.points.begin() + room}, true));
            break;
          }
          // The two lines together span the original width. For w = 12 the thick one is centred at
          // 3 and 6 wide, covering 0 to 6; the thin one is centred at -5 and 2 wide, covering -6
          // to -4.
          keep(paths, path_of(offset_polyline(line.points, line.closed, 0.25 * w), !line.closed));
          keep(thin, path_of(offset_polyline(line.points, line.closed, -0.4167 * w), !line.closed));
        }
        out.push_back(plain_stroke_copy(s, std::move(paths), 0.5 * w));
        out.push_back(plain_stroke_copy(s, std::move(thin), 0.1667 * w));
        break;
      }
      case kStrokeWavy:
        for (const Polyline& line : lines)
          if (auto p = full() ? std::nullopt : wave(line, w)) keep(paths, std::move(*p));
        out.push_back(plain_stroke_copy(s, std::move(paths), 0.265 * w));
        break;
    }
  }
  return out;
}

}  // namespace raster
