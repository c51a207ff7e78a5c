/*
 * Works out how strongly feathers fade a shape at a point, and which box a set of shapes covers. A
 * feather chain becomes a list of prepared links; a usable link takes a point through its inverse
 * transform to a ramp position, reads an opacity from its stops there, and the opacities are
 * multiplied. Single points, pixel rows and repeated rows are computed by separate functions that
 * repeat one arithmetic, so a changed formula has to change in its counterparts too. Boxes come
 * from path anchors and curve extremes, widened by half the stroke, cut by the clip frames and
 * then united.
 */
#include "udm/shape.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace udm {

// ---- feathers ------------------------------------------------------------------------------

GradientFeather::GradientFeather(const GradientFeather& o)
    : kind(o.kind), start(o.start), length(o.length), angle_deg(o.angle_deg), stops(o.stops), bounds(o.bounds),
      transform(o.transform) {
  // Chains are short, but copy them iteratively all the same.
  GradientFeather* dst = this;
  // dst is the tail of the new chain, so each source link is appended behind the one copied before
  // it.
  for (const GradientFeather* src = o.next.get(); src; src = src->next.get()) {
    dst->next = std::make_unique<GradientFeather>();
    GradientFeather& n = *dst->next;
    n.kind = src->kind, n.start = src->start, n.length = src->length, n.angle_deg = src->angle_deg;
    n.stops = src->stops, n.bounds = src->bounds, n.transform = src->transform;
    dst = &n;
  }
}

// The full copy is made before this object changes, so a throw while copying leaves it as it was,
// and o may even be a link of this object's own chain.
GradientFeather& GradientFeather::operator=(const GradientFeather& o) {
  if (this != &o) {
    GradientFeather copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Walks both chains in step; they are equal only if the links match pairwise and both chains end
// together.
bool GradientFeather::operator==(const GradientFeather& o) const {
  const GradientFeather* a = this;
  const GradientFeather* b = &o;
  while (a && b) {
    if (a->kind != b->kind || a->start != b->start || a->length != b->length || a->angle_deg != b->angle_deg ||
        a->stops != b->stops || a->bounds != b->bounds || a->transform != b->transform)
      return false;
    a = a->next.get();
    b = b->next.get();
  }
  return a == nullptr && b == nullptr;
}

namespace {

// The ramp between two stops with what does not depend on the position worked out.
struct Segment {
  double lo = 0, hi = 0, span = 0, a = 0, b = 0, o0 = 0, d = 0, o1 = 0;
};

Segment segment(const FeatherStop& s0, const FeatherStop& s1) {
  Segment g;
  g.lo = s0.location, g.hi = s1.location;
  g.span = s1.location - s0.location;
  // Keeps m * (1 - m) away from zero for a midpoint at or beyond either end.
  const double m = std::clamp(s1.midpoint, 0.001, 0.999);
  // The ramp is f(t) = a*t*t + b*t, chosen so that f(0) = 0, f(1) = 1 and f(m) = 0.5. With m =
  // 0.25, a is -1.333 and b is 2.333, and f(0.25) = -0.083 + 0.583 = 0.5. With m = 0.5, a is 0 and
  // the ramp is linear.
  g.a = (m - 0.5) / (m * (1 - m));
  g.b = 1 - g.a;
  g.o0 = s0.opacity, g.d = s1.opacity - s0.opacity, g.o1 = s1.opacity;
  return g;
}

double segment_opacity(const Segment& g, double p) {
  // Two stops at one location form a hard step: the later opacity applies, and the division by
  // span is avoided.
  if (g.span <= 0) return g.o1;
  const double t = (p - g.lo) / g.span;
  const double f = g.a * t * t + g.b * t;
  return g.o0 + g.d * f;
}

// Needs at least one stop. The first segment whose end reaches p decides, so where two stops share
// a location, p exactly there still gets the earlier segment's end value. A NaN position fails the
// comparisons and gets the last opacity.
double stop_opacity(const std::vector<FeatherStop>& stops, double p) {
  if (p <= stops.front().location) return stops.front().opacity;
  for (size_t i = 0; i + 1 < stops.size(); ++i)
    if (p <= stops[i + 1].location) return segment_opacity(segment(stops[i], stops[i + 1]), p);
  return stops.back().opacity;
}

// The stops of one feather prepared for a picture's pixels: gives what stop_opacity gives.
class Ramp {
 public:
  explicit Ramp(const std::vector<FeatherStop>& stops)
      : first_(stops.front().location), first_opacity_(stops.front().opacity), last_opacity_(stops.back().opacity) {
    for (size_t i = 0; i + 1 < stops.size(); ++i) segments_.push_back(segment(stops[i], stops[i + 1]));
  }
  // The comparisons and their order must stay those of stop_opacity, or rows and single points
  // would differ at stop locations.
  double operator()(double p) const {
    if (p <= first_) return first_opacity_;
    for (const Segment& g : segments_)
      if (p <= g.hi) return segment_opacity(g, p);
    return last_opacity_;
  }

 private:
  double first_, first_opacity_, last_opacity_;
  std::vector<Segment> segments_;
};

// Where a point lies along a feather link's ramp (0 at its start, 1 at its end).
template <typename Link>
[[gnu::always_inline]] inline double ramp_position(const Link& l, Point pt) {
  const auto& [a, b, c, d, tx, ty] = l.m;
  const double x = pt[0], y = pt[1];
  // Inverts x = a*X + c*Y + tx, y = b*X + d*Y + ty. The caller must have checked usable, since det
  // is the divisor.
  const double X = (d * (x - tx) - c * (y - ty)) / l.det;
  const double Y = (a * (y - ty) - b * (x - tx)) / l.det;
  if (l.from_start) {
    if (l.radial) return std::sqrt((X - l.sx) * (X - l.sx) + (Y - l.sy) * (Y - l.sy)) / l.length;
    // Projects the offset from the start onto the direction (cos, -sin): at 90 degrees the
    // position grows as Y falls.
    return ((X - l.sx) * l.cos - (Y - l.sy) * l.sin) / l.length;
  }
  if (l.radial) return std::sqrt((X - l.sx) * (X - l.sx) + (Y - l.sy) * (Y - l.sy)) / l.length * 0.918 + 0.015;
  // A ramp taken from the bounds is squeezed around its middle: the lowest projection gives -0.5 *
  // 0.918 + 0.5 = 0.041 and the highest 0.959. A range of almost nothing gives 0 instead of a
  // division by it.
  return (l.range < 1e-9) ? 0.0 : (((X * l.cos - Y * l.sin) - l.lo) / l.range - 0.5) * 0.918 + 0.5;
}

// Two pixels at once, with the arithmetic of one: each lane rounds as the single computation does.
using Lanes = double __attribute__((vector_size(16)));

// Where the pixel centres x0 + (i + 0.5) * step of one row lie along the link's ramp, as
// ramp_position gives them.
template <typename Link>
void ramp_positions(const Link& l, double x0, double step, double y, std::span<double> pos) {
  const auto& [a, b, c, d, tx, ty] = l.m;
  // These products are the same for the whole row; they keep the grouping used in ramp_position so
  // that the results agree.
  const double cy = c * (y - ty), ay = a * (y - ty);
  const size_t n = pos.size();
  size_t i = 0;
  // Advances the shared i in pairs and leaves an odd last pixel to the scalar loop at the end. The
  // kind of ramp is picked once per row, outside the pixel loop.
  auto lanes = [&](auto&& finish) {
    for (; i + 2 <= n; i += 2) {
      const Lanes index{double(i), double(i + 1)};
      const Lanes xx = (x0 + (index + 0.5) * step) - tx;
      const Lanes X = (d * xx - cy) / l.det;
      const Lanes Y = (ay - b * xx) / l.det;
      const Lanes p = finish(X, Y);
      pos[i] = p[0];
      pos[i + 1] = p[1];
    }
  };
  if (l.from_start && l.radial) {
    lanes([&](Lanes X, Lanes Y) {
      const Lanes sq = (X - l.sx) * (X - l.sx) + (Y - l.sy) * (Y - l.sy);
      return Lanes{std::sqrt(sq[0]), std::sqrt(sq[1])} / l.length;
    });
  } else if (l.from_start) {
    lanes([&](Lanes X, Lanes Y) { return ((X - l.sx) * l.cos - (Y - l.sy) * l.sin) / l.length; });
  } else if (l.radial) {
    lanes([&](Lanes X, Lanes Y) {
      const Lanes sq = (X - l.sx) * (X - l.sx) + (Y - l.sy) * (Y - l.sy);
      return Lanes{std::sqrt(sq[0]), std::sqrt(sq[1])} / l.length * 0.918 + 0.015;
    });
  } else if (!(l.range < 1e-9)) {
    lanes([&](Lanes X, Lanes Y) { return (((X * l.cos - Y * l.sin) - l.lo) / l.range - 0.5) * 0.918 + 0.5; });
  }
  // Finishes the odd pixel, and does the whole row when the range is too small for the lanes,
  // since i is then still 0.
  for (; i < n; ++i) pos[i] = ramp_position(l, Point{x0 + (i + 0.5) * step, y});
}

}  // namespace

// One link of a feather chain with what does not depend on the point worked out once.
FeatherField::Link FeatherField::prepare(const GradientFeather& g) {
  Link l;
  // Only a pointer is kept, so the feather must outlive the link and its stops must not be
  // replaced meanwhile.
  l.stops = &g.stops;
  const auto& [a, b, c, d, tx, ty] = g.transform;
  l.m = g.transform;
  l.det = a * d - b * c;
  // A nearly singular or NaN determinant, or an empty stop list, makes the link unusable;
  // evaluation then treats it as a factor of 1.
  l.usable = std::fabs(l.det) >= 1e-12 && !g.stops.empty();
  const double theta = g.angle_deg * 0.017453292519943295;
  l.cos = std::cos(theta);
  l.sin = std::sin(theta);
  l.radial = g.kind == GradientKind::Radial;
  // An explicit start counts only together with a length above 1e-9; otherwise the ramp is derived
  // from the bounds.
  if (g.start && g.length > 1e-9) {
    l.from_start = true;
    l.sx = (*g.start)[0], l.sy = (*g.start)[1];
    l.length = g.length;
  } else {
    const double x0 = g.bounds[0], y0 = g.bounds[1], x1 = g.bounds[2], y1 = g.bounds[3];
    if (l.radial) {
      // Half the longer side, with a floor that keeps the later division from being by zero.
      // Bounds 0, 0, 200, 100 give length 100 around (100, 50), so the point (200, 50) lies at 1 *
      // 0.918 + 0.015 = 0.933.
      l.length = std::max(std::max(x1 - x0, y1 - y0) * 0.5, 1e-9);
      l.sx = (x0 + x1) / 2, l.sy = (y0 + y1) / 2;
    } else {
      // The extremes of a projection over a box lie at its corners, so four values give the range.
      // For a box 100 wide and 50 high at the origin and 90 degrees, lo is -50 and range 50.
      auto k = [&](double px, double py) { return px * l.cos - py * l.sin; };
      const double c0 = k(x0, y0), c1 = k(x1, y0), c2 = k(x0, y1), c3 = k(x1, y1);
      l.lo = std::min({c0, c1, c2, c3});
      l.range = std::max({c0, c1, c2, c3}) - l.lo;
    }
  }
  return l;
}

double FeatherField::evaluate(const Link& l, Point pt) {
  if (!l.usable) return 1.0;
  return stop_opacity(*l.stops, ramp_position(l, pt));
}

FeatherField::FeatherField(const GradientFeather& f) {
  for (const GradientFeather* g = &f; g; g = g->next.get()) links_.push_back(prepare(*g));
}

double FeatherField::operator()(Point p) const {
  double factor = 1.0;
  for (const Link& l : links_) factor *= evaluate(l, p);
  return factor;
}

// Gives for each pixel centre what operator() gives for that point, but prepares the stops once
// per link and reuses one position buffer.
void FeatherField::row(double x0, double step, double y, std::span<double> out) const {
  std::fill(out.begin(), out.end(), 1.0);
  std::vector<double> pos(out.size());
  for (const Link& l : links_) {
    if (!l.usable) continue;
    const Ramp ramp(*l.stops);
    ramp_positions(l, x0, step, y, pos);
    for (size_t i = 0; i < out.size(); ++i) out[i] *= ramp(pos[i]);
  }
}


namespace {

// A link whose transform neither turns nor skews, with every number finite: its b × x and c × y
// terms are zeros, which change nothing but the sign of a zero result (and a factor of -0 fades
// to the same alpha as +0).
template <typename Link>
bool splits(const Link& l) {
  const auto& [a, b, c, d, tx, ty] = l.m;
  // Finiteness matters because zero times an infinity is NaN, and then leaving out the b and c
  // terms would change the result.
  return l.usable && b == 0 && c == 0 && std::isfinite(a) && std::isfinite(d) && std::isfinite(tx) && std::isfinite(ty) &&
         std::isfinite(l.det);
}

// The row part of a split link at y, in the arithmetic of ramp_position.
template <typename Link>
double row_part(const Link& l, double y) {
  const auto& [a, b, c, d, tx, ty] = l.m;
  const double Y = a * (y - ty) / l.det;
  // Radial parts are squares to be added; linear parts are projections, of which the row's is
  // subtracted from the column's.
  if (l.radial) return (Y - l.sy) * (Y - l.sy);
  return l.from_start ? (Y - l.sy) * l.sin : Y * l.sin;
}

// The column part at pixel centre x.
template <typename Link>
double column_part(const Link& l, double x) {
  const auto& [a, b, c, d, tx, ty] = l.m;
  const double X = d * (x - tx) / l.det;
  if (l.radial) return (X - l.sx) * (X - l.sx);
  return l.from_start ? (X - l.sx) * l.cos : X * l.cos;
}

// The ramp position of the sum of both parts.
template <typename Link>
double split_position(const Link& l, double column, double row) {
  // Has to follow the cases of ramp_position one for one, constants included.
  if (l.from_start) {
    if (l.radial) return std::sqrt(column + row) / l.length;
    return (column - row) / l.length;
  }
  if (l.radial) return std::sqrt(column + row) / l.length * 0.918 + 0.015;
  return (l.range < 1e-9) ? 0.0 : (((column - row) - l.lo) / l.range - 0.5) * 0.918 + 0.5;
}

}  // namespace

FeatherRows::FeatherRows(const FeatherField& field, double x0, double step, size_t width)
    : field_(field), x0_(x0), step_(step), out_(width), pos_(width), columns_(field.links_.size()), last_(field.links_.size()) {
  split_ = true;
  for (size_t k = 0; k < field.links_.size(); ++k) {
    const auto& l = field.links_[k];
    if (!l.usable) continue;
    // One link that does not split rules out reusing whole rows, but the other links still get
    // their column tables. A column left empty tells row() to compute that link in full.
    if (!splits(l)) {
      split_ = false;
      continue;
    }
    columns_[k].resize(width);
    for (size_t i = 0; i < width; ++i) columns_[k][i] = column_part(l, x0 + (i + 0.5) * step);
  }
}

// The span shows out_, which a later call may overwrite, so use it before asking for another row.
// repeated_ records whether this row equals the one before it.
std::span<const double> FeatherRows::row(double y) {
  const auto& links = field_.links_;
  // A row depends on y only through the row parts, so equal parts mean equal output. A linear
  // feather at 0 degrees has sin = 0 and a row part of 0 at every finite y, so its rows repeat. A
  // NaN part never compares equal and forces a new computation.
  if (split_ && have_last_) {
    bool same = true;
    for (size_t k = 0; k < links.size() && same; ++k)
      if (links[k].usable) same = row_part(links[k], y) == last_[k];
    repeated_ = same;
    if (same) return out_;
  }
  repeated_ = false;
  std::fill(out_.begin(), out_.end(), 1.0);
  for (size_t k = 0; k < links.size(); ++k) {
    const auto& l = links[k];
    if (!l.usable) continue;
    const Ramp ramp(*l.stops);
    if (columns_[k].empty()) {
      ramp_positions(l, x0_, step_, y, pos_);
      for (size_t i = 0; i < out_.size(); ++i) out_[i] *= ramp(pos_[i]);
      continue;
    }
    const double part = row_part(l, y);
    last_[k] = part;
    const std::vector<double>& column = columns_[k];
    double sum = 0, factor = 0;
    for (size_t i = 0; i < out_.size(); ++i) {
      const double s = l.radial ? column[i] + part : column[i] - part;
      // Neighbouring pixels with the same sum share one ramp lookup. The first pixel needs its own
      // test because sum starts at 0, which may also be a real sum.
      if (i == 0 || !(s == sum)) factor = ramp(split_position(l, column[i], part));
      sum = s;
      out_[i] *= factor;
    }
  }
  have_last_ = true;
  return out_;
}

// Prepares every link again on each call; for many points, a FeatherField does that work once.
double GradientFeather::alpha_at(Point p) const {
  double factor = 1.0;
  for (const GradientFeather* g = this; g; g = g->next.get()) factor *= FeatherField::evaluate(FeatherField::prepare(*g), p);
  return factor;
}

// The side that fades most decides, and its value is squared: 5 pt inside a 10 pt left feather
// gives 0.5 and so 0.25. Sides without a positive width have no effect, even for points outside
// the box.
double DirectionalFeather::alpha_at(const Box& box, Point p) const {
  double a = 1.0;
  auto side = [&](double width, double distance) {
    if (width > 0) a = std::min(a, std::clamp(distance / width, 0.0, 1.0));
  };
  side(left_pt, p[0] - box[0]);
  side(top_pt, p[1] - box[1]);
  side(right_pt, box[2] - p[0]);
  side(bottom_pt, box[3] - p[1]);
  return a * a;
}

bool VectorShape::own_layer() const {
  return feather || basic_feather || directional_feather || inner_shadow || inner_glow;
}

// A group feather counts here but does not make own_layer() true.
bool VectorShape::feathered() const { return own_layer() || !group_feather.empty(); }

// ---- paths -------------------------------------------------------------------------------

bool ShapePath::is_axis_rect(const std::vector<ShapePath>& paths) {
  if (paths.size() != 1) return false;
  const ShapePath& p = paths[0];
  if (p.open || p.points.size() != 4) return false;
  for (const PathPoint& pt : p.points)
    if (pt.left != pt.anchor || pt.right != pt.anchor || pt.corner) return false;
  // Each edge, including the closing one, must keep x or y to within 0.01. The negated test also
  // rejects NaN coordinates.
  for (size_t i = 0; i < 4; ++i) {
    const Point& a = p.points[i].anchor;
    const Point& b = p.points[(i + 1) % 4].anchor;
    if (!(std::fabs(b[0] - a[0]) < 0.01 || std::fabs(b[1] - a[1]) < 0.01)) return false;
  }
  return true;
}

bool straight_segment(const PathPoint& a, const PathPoint& b) { return a.right == a.anchor && b.left == b.anchor; }

Point bezier_point(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double t) {
  double u = 1 - t;
  Point r;
  for (int k = 0; k < 2; ++k)
    r[k] = u * u * u * p0[k] + 3 * u * u * t * p1[k] + 3 * u * t * t * p2[k] + t * t * t * p3[k];
  return r;
}

namespace {

// Finds where the curve turns in x or y, by solving u*t*t + v*t + c = 0, a third of its
// derivative. For the coordinates 0, 1, 1, 0, u is 0, v is -2 and c is 1, so t = 0.5 and the
// extreme is 0.75.
void segment_extremes(const PathPoint& a, const PathPoint& b, std::vector<Point>& out) {
  if (straight_segment(a, b)) return;
  const Point &P0 = a.anchor, &P1 = a.right, &P2 = b.left, &P3 = b.anchor;
  for (int k = 0; k < 2; ++k) {
    double u = -P0[k] + 3 * P1[k] - 3 * P2[k] + P3[k];
    double v = 2 * (P0[k] - 2 * P1[k] + P2[k]);
    double c = P1[k] - P0[k];
    double roots[2];
    int n = 0;
    // Without a square term the equation is linear; if v vanishes too, there is no single turning
    // point to add.
    if (std::fabs(u) < 1e-12) {
      if (std::fabs(v) > 1e-12) roots[n++] = -c / v;
    } else {
      double D = v * v - 4 * u * c;
      if (D >= 0) {
        double s = std::sqrt(D);
        roots[n++] = (s - v) / (2 * u);
        roots[n++] = (-s - v) / (2 * u);
      }
    }
    // Roots at 0 or 1 are anchors, which the callers add themselves. A double root only adds the
    // same point twice.
    for (int i = 0; i < n; ++i)
      if (roots[i] > 0 && roots[i] < 1) out.push_back(bezier_point(P0, P1, P2, P3, roots[i]));
  }
}

}  // namespace

std::vector<Point> path_extreme_points(const ShapePath& path) {
  std::vector<Point> out;
  size_t n = path.points.size();
  if (n < 2) return out;
  // An open path has no segment from its last point back to the first.
  size_t segments = path.open ? n - 1 : n;
  for (size_t i = 0; i < segments; ++i) segment_extremes(path.points[i], path.points[(i + 1) % n], out);
  return out;
}

std::vector<Point> path_bound_points(const ShapePath& path) {
  std::vector<Point> out;
  out.reserve(path.points.size());
  for (const PathPoint& p : path.points) out.push_back(p.anchor);
  auto ext = path_extreme_points(path);
  out.insert(out.end(), ext.begin(), ext.end());
  return out;
}

namespace {

// Minimum and maximum that ignore a NaN operand.
double fmin_nan(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
double fmax_nan(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

// Grows a box that stays empty until something is added. The first box is stored as given, and a
// NaN in it gives way to the first number that follows.
struct Acc {
  std::optional<Box> box;
  void add(double x0, double y0, double x1, double y1) {
    if (!box) {
      box = Box{x0, y0, x1, y1};
      return;
    }
    Box& b = *box;
    b[0] = fmin_nan(b[0], x0);
    b[1] = fmin_nan(b[1], y0);
    b[2] = fmax_nan(b[2], x1);
    b[3] = fmax_nan(b[3], y1);
  }
  void add_square(const Point& p, double h) { add(p[0] - h, p[1] - h, p[0] + h, p[1] + h); }
};

std::optional<Box> unclipped_box(const VectorShape& s, bool with_stroke) {
  // Without a stroke colour the weight is ignored, and each point is added without any margin.
  double h = (with_stroke && s.stroke_rgb) ? s.stroke_weight_pt * 0.5 : 0.0;
  Acc acc;
  for (const ShapePath& path : s.paths) {
    size_t n = path.points.size();
    for (size_t i = 0; i < n; ++i) {
      const Point& a = path.points[i].anchor;
      bool butt = false;
      // A straight end of an open path does not reach beyond its anchor, so only the two points
      // beside it are added. A line from (0, 0) to (10, 0) with weight 2 gives 0, -1, 10, 1 and
      // not -1, -1, 11, 1.
      if (h > 0 && path.open && n >= 2 && (i == 0 || i == n - 1)) {
        const PathPoint& p0 = (i == 0) ? path.points[0] : path.points[n - 2];
        const PathPoint& p1 = (i == 0) ? path.points[1] : path.points[n - 1];
        if (straight_segment(p0, p1)) {
          double dx = p1.anchor[0] - p0.anchor[0], dy = p1.anchor[1] - p0.anchor[1];
          double L = std::sqrt(dx * dx + dy * dy);
          // Two coinciding anchors have no direction to divide by, so the end falls back to the
          // square.
          if (L > 1e-9) {
            double nx = -dy / L * h, ny = dx / L * h;
            acc.add(a[0] + nx, a[1] + ny, a[0] + nx, a[1] + ny);
            acc.add(a[0] - nx, a[1] - ny, a[0] - nx, a[1] - ny);
            butt = true;
          }
        }
      }
      if (!butt) acc.add_square(a, h);
    }
    for (const Point& e : path_extreme_points(path)) acc.add_square(e, h);
  }
  return acc.box;
}

// Paths within one clip frame are united, and the frames are intersected by their boxes, not their
// outlines. Without clips the box is returned even if it has no width or height.
std::optional<Box> one_shape_box(const VectorShape& s, bool with_stroke) {
  std::optional<Box> box = unclipped_box(s, with_stroke);
  if (s.clip.empty() || !box) return box;
  Box b = *box;
  for (const auto& frame : s.clip) {
    Acc fa;
    for (const ShapePath& p : frame)
      for (const Point& q : path_bound_points(p)) fa.add(q[0], q[1], q[0], q[1]);
    // A frame without points leaves nothing visible.
    if (!fa.box) return std::nullopt;
    b[0] = fmax_nan(b[0], (*fa.box)[0]);
    b[1] = fmax_nan(b[1], (*fa.box)[1]);
    b[2] = fmin_nan(b[2], (*fa.box)[2]);
    b[3] = fmin_nan(b[3], (*fa.box)[3]);
  }
  // Strict comparisons drop boxes that only touch a frame, and NaN sides as well.
  if (b[0] < b[2] && b[1] < b[3]) return b;
  return std::nullopt;
}

}  // namespace

// Shapes without a box are skipped; the result is empty if none has one. The pointers must not be
// null.
std::optional<Box> shapes_bounds(const std::vector<const VectorShape*>& shapes, bool with_stroke) {
  Acc acc;
  for (const VectorShape* s : shapes) {
    if (auto b = one_shape_box(*s, with_stroke)) acc.add((*b)[0], (*b)[1], (*b)[2], (*b)[3]);
  }
  return acc.box;
}

namespace {
// The pointers refer to the caller's vector and serve only while it is unchanged.
std::vector<const VectorShape*> refs(const std::vector<VectorShape>& shapes) {
  std::vector<const VectorShape*> r;
  r.reserve(shapes.size());
  for (const auto& s : shapes) r.push_back(&s);
  return r;
}
}  // namespace

std::optional<Box> shape_bounds(const std::vector<VectorShape>& shapes) { return shapes_bounds(refs(shapes), true); }
std::optional<Box> shape_bounds(const std::vector<const VectorShape*>& shapes) { return shapes_bounds(shapes, true); }
std::optional<Box> geometry_bounds(const std::vector<VectorShape>& shapes) { return shapes_bounds(refs(shapes), false); }
std::optional<Box> geometry_bounds(const std::vector<const VectorShape*>& shapes) { return shapes_bounds(shapes, false); }

}  // namespace udm
