// Path outlines with corner effects, and the cut of straight shapes to rectangular frames.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "geometry.h"
#include "raster/program.h"

namespace raster {

namespace {

using namespace detail;
using udm::straight_segment;

// How one corner is replaced: the outline arrives at entry, follows cmds, whose last segment ends
// at exit, and goes on from there along the next side.
struct Piece {
  Point entry{}, exit{};
  std::vector<Seg> cmds;
  std::vector<Point> square;  // the extra closed square of a Fancy corner
};

// The unit part of v perpendicular to the unit vector u.
Point perpendicular_unit(Point v, Point u) {
  // Taking away the part of v that runs along u leaves the part across it. When nothing is left,
  // the zero vector comes back instead of a division by zero.
  Point p = sub(v, mul(u, dot(v, u)));
  double l = len(p);
  return l > 0 ? mul(p, 1 / l) : Point{0, 0};
}

// Builds the replacement for the corner at p, measured along the unit vectors from p towards its
// neighbours pp and pn. No value means the corner stays sharp.
std::optional<Piece> corner_piece(Point pp, Point p, Point pn, udm::CornerKind kind, double r) {
  Point e1 = sub(pp, p), e2 = sub(pn, p);
  double l1 = len(e1), l2 = len(e2);
  // Written as a negated >= so that a NaN length is refused along with a side too short to have a
  // direction.
  if (!(l1 >= 1e-9) || !(l2 >= 1e-9)) return std::nullopt;
  Point u1 = mul(e1, 1 / l1), u2 = mul(e2, 1 / l2);
  // Rounding can push the dot product of two unit vectors just past ±1, where acos gives NaN.
  double theta = std::acos(std::clamp(dot(u1, u2), -1.0, 1.0));
  // Near 0 the sides fold back on each other, near pi they run straight on; neither leaves a
  // corner to shape, and tan(theta / 2) grows without bound towards pi.
  if (theta < 1e-3 || theta > std::numbers::pi - 1e-3) return std::nullopt;
  // A corner takes at most half of its shorter side, so the corners at both ends of a side cannot
  // overlap: radius 8 between sides of 10 and 30 becomes 5.
  double d = std::min(r, std::min(l1, l2) / 2);
  // Point reached by going s along the first side and t along the second; on a slanted corner the
  // shapes below slant with it.
  auto w = [&](double s, double t) { return add(p, add(mul(u1, s), mul(u2, t))); };
  Piece piece;
  switch (kind) {
    case udm::CornerKind::Rounded: {
      Point a = add(p, mul(u1, d)), b = add(p, mul(u2, d));
      // Radius of the circle that touches both sides at distance d from the corner; it equals d
      // only at a right angle.
      double r_eff = d * std::tan(theta / 2);
      // Control arm of a cubic for an arc that turns by pi - theta. At a right angle it is 4/3 ×
      // tan(22.5°) × d, about 0.552 d.
      double h = 4.0 / 3.0 * std::tan((std::numbers::pi - theta) / 4) * r_eff;
      piece.entry = a;
      piece.exit = b;
      piece.cmds.push_back(Seg::cubic(sub(a, mul(u1, h)), sub(b, mul(u2, h)), b));
      break;
    }
    case udm::CornerKind::InverseRounded: {
      Point a = add(p, mul(u1, d)), b = add(p, mul(u2, d));
      // Here the arc is centred on the corner itself with radius d and sweeps theta, so its arms
      // leave at right angles to the sides, towards the inside of the angle.
      double h = 4.0 / 3.0 * std::tan(theta / 4) * d;
      Point q1 = perpendicular_unit(u2, u1), q2 = perpendicular_unit(u1, u2);
      piece.entry = a;
      piece.exit = b;
      piece.cmds.push_back(Seg::cubic(add(a, mul(q1, h)), add(b, mul(q2, h)), b));
      break;
    }
    case udm::CornerKind::Bevel:
      piece.entry = w(d, 0);
      piece.exit = w(0, d);
      piece.cmds.push_back(Seg::line(w(0, d)));
      break;
    case udm::CornerKind::Inset:
      piece.entry = w(d, 0);
      piece.exit = w(0, d);
      piece.cmds.push_back(Seg::line(w(d, d)));
      piece.cmds.push_back(Seg::line(w(0, d)));
      break;
    case udm::CornerKind::Fancy:
      piece.entry = w(d, 0);
      piece.exit = w(0, d);
      // With d = 3 in (s, t) steps: from (3,0) to (3,2), (2,2), (2,3) and (0,3). The extra square
      // spans (1,1) to (2,2) and meets this line at (2,2).
      piece.cmds = {Seg::line(w(d, 2 * d / 3)), Seg::line(w(2 * d / 3, 2 * d / 3)), Seg::line(w(2 * d / 3, d)),
                    Seg::line(w(0, d))};
      piece.square = {w(d / 3, d / 3), w(2 * d / 3, d / 3), w(2 * d / 3, 2 * d / 3), w(d / 3, 2 * d / 3)};
      break;
  }
  return piece;
}

Seg own_segment(const udm::PathPoint& a, const udm::PathPoint& b) {
  return straight_segment(a, b) ? Seg::line(b.anchor) : Seg::cubic(a.right, b.left, b.anchor);
}

}  // namespace

// Gives the path as one main subpath, followed by a closed square for each Fancy corner that was
// built. Corner pieces are worked out first because a segment's end depends on the pieces at both
// of its points.
std::vector<SubPath> outline(const udm::ShapePath& path) {
  const auto& pts = path.points;
  const size_t n = pts.size();
  if (n == 0) return {};

  std::vector<std::optional<Piece>> pieces(n);
  bool any = false;
  if (n >= 3 && std::any_of(pts.begin(), pts.end(), [](const udm::PathPoint& p) { return p.corner.has_value(); })) {
    for (size_t i = 0; i < n; ++i) {
      const udm::PathPoint& p = pts[i];
      if (!p.corner) continue;
      // The ends of an open path have only one side, and the wrapped index would pair them with
      // the far end.
      if (path.open && (i == 0 || i == n - 1)) continue;
      const udm::PathPoint& prev = pts[(i + n - 1) % n];
      const udm::PathPoint& next = pts[(i + 1) % n];
      // Only corners between two straight sides are shaped. The joining step below relies on this
      // when it draws a plain line next to a piece.
      if (!straight_segment(prev, p) || !straight_segment(p, next)) continue;
      pieces[i] = corner_piece(prev.anchor, p.anchor, next.anchor, p.corner->kind, p.corner->radius_pt);
      any = any || pieces[i].has_value();
    }
  }

  std::vector<SubPath> out;
  SubPath main;
  main.closed = !path.open;
  // A closed path has one segment more than an open one: i reaches n, and i % n leads back to
  // point 0.
  const size_t last = path.open ? n - 1 : n;
  if (!any) {
    main.start = pts[0].anchor;
    for (size_t i = 1; i <= last; ++i) main.segs.push_back(own_segment(pts[i - 1], pts[i % n]));
    out.push_back(std::move(main));
    return out;
  }
  // Point 0's piece is drawn last, by the closing segment, so the path must start where that piece
  // exits. Bevel 2 at (0,0) of a 10 × 10 square whose next point is (10,0): start (2,0), round the
  // other corners, then (0,2) and (2,0).
  main.start = pieces[0] ? pieces[0]->exit : pts[0].anchor;
  for (size_t i = 1; i <= last; ++i) {
    const size_t k = i % n;
    // A piece at either end proves the side straight, so it can be shortened to the piece's entry;
    // curves only occur where neither end has one.
    if (!pieces[i - 1] && !pieces[k])
      main.segs.push_back(own_segment(pts[i - 1], pts[k]));
    else
      main.segs.push_back(Seg::line(pieces[k] ? pieces[k]->entry : pts[k].anchor));
    if (pieces[k]) main.segs.insert(main.segs.end(), pieces[k]->cmds.begin(), pieces[k]->cmds.end());
  }
  out.push_back(std::move(main));
  for (const auto& piece : pieces) {
    if (!piece || piece->square.empty()) continue;
    SubPath sq;
    sq.start = piece->square[0];
    for (size_t j = 1; j < piece->square.size(); ++j) sq.segs.push_back(Seg::line(piece->square[j]));
    sq.closed = true;
    out.push_back(std::move(sq));
  }
  return out;
}

// ---- clipping straight shapes to rectangles ------------------------------------------------

std::optional<std::pair<Point, Point>> clip_segment(Point a, Point b, const udm::Box& r) {
  // Keeps the stretch t0..t1 of a + t × d that satisfies all four sides. From (0,5) to (10,5) with
  // x limited to 2..6: t0 = 0.2, t1 = 0.6, giving (2,5) and (6,5).
  Point d = sub(b, a);
  double t0 = 0, t1 = 1;
  const double p[4] = {-d[0], d[0], -d[1], d[1]};
  const double q[4] = {a[0] - r[0], r[2] - a[0], a[1] - r[1], r[3] - a[1]};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this side: it is either wholly outside, or the side sets no limit and must not
    // be divided by.
    if (std::fabs(p[i]) < 1e-12) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  // An empty stretch or a mere touch in one point gives nothing, and so does an inverted box.
  if (!(t0 < t1)) return std::nullopt;
  return std::pair{add(a, mul(d, t0)), add(a, mul(d, t1))};
}

// Cuts the polygon by one side of the box after another, each working on the last one's result.
// Points on a side count as inside; the result may be empty.
std::vector<Point> clip_polygon(const std::vector<Point>& vertices, const udm::Box& r) {
  std::vector<Point> cur = vertices;
  struct Edge {
    int axis;
    double c;
    bool keep_above;
  };
  const Edge edges[4] = {{0, r[0], true}, {0, r[2], false}, {1, r[1], true}, {1, r[3], false}};
  for (const Edge& e : edges) {
    if (cur.empty()) break;
    auto inside = [&](const Point& p) { return e.keep_above ? p[e.axis] >= e.c : p[e.axis] <= e.c; };
    // Called only when prev and p lie on different sides of the line, so the divisor is not zero.
    auto cross = [&](const Point& prev, const Point& p) {
      double t = (e.c - prev[e.axis]) / (p[e.axis] - prev[e.axis]);
      return add(prev, mul(sub(p, prev), t));
    };
    std::vector<Point> next;
    next.reserve(cur.size() + 4);
    for (size_t i = 0; i < cur.size(); ++i) {
      const Point& p = cur[i];
      const Point& prev = cur[(i + cur.size() - 1) % cur.size()];
      bool pin = inside(p), prev_in = inside(prev);
      if (pin && prev_in) {
        next.push_back(p);
      } else if (prev_in) {
        next.push_back(cross(prev, p));
      } else if (pin) {
        next.push_back(cross(prev, p));
        next.push_back(p);
      }
    }
    cur = std::move(next);
  }
  return cur;
}

// Replaces the shape's clip by geometry that is already cut. No value means this cannot be done
// with straight cuts and the caller still has the clip to deal with; a shape wholly outside comes
// back with no paths.
std::optional<udm::VectorShape> clip_to_rects(const udm::VectorShape& shape) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (shape.clip.empty()) return std::nullopt;
  udm::Box rect{-kInf, -kInf, kInf, kInf};
  // Squares at the frames' shaped corners, where a rectangular cut would differ from the real
  // clip.
  std::vector<udm::Box> zones;
  for (const auto& frame : shape.clip) {
    if (frame.size() != 1 || frame[0].points.size() != 4) return std::nullopt;
    const auto& pts = frame[0].points;
    for (const auto& p : pts)
      if (p.left != p.anchor || p.right != p.anchor) return std::nullopt;
    // The centre tells which way is inwards from each corner: for a 100 × 50 frame at the origin
    // with radius 10, the zone at (100,50) is 90..100 by 40..50.
    double cx = 0, cy = 0;
    for (const auto& p : pts) {
      cx += p.anchor[0] / 4;
      cy += p.anchor[1] / 4;
    }
    udm::Box box{kInf, kInf, -kInf, -kInf};
    for (size_t i = 0; i < 4; ++i) {
      const Point& a = pts[i].anchor;
      const Point& b = pts[(i + 1) % 4].anchor;
      if (!(std::fabs(a[0] - b[0]) < 1e-6 || std::fabs(a[1] - b[1]) < 1e-6)) return std::nullopt;
      box = {std::min(box[0], a[0]), std::min(box[1], a[1]), std::max(box[2], a[0]), std::max(box[3], a[1])};
      if (pts[i].corner) {
        double rr = pts[i].corner->radius_pt;
        double x2 = a[0] < cx ? a[0] + rr : a[0] - rr;
        double y2 = a[1] < cy ? a[1] + rr : a[1] - rr;
        zones.push_back({std::min(a[0], x2), std::min(a[1], y2), std::max(a[0], x2), std::max(a[1], y2)});
      }
    }
    // The frames apply together, so only their common part remains. Disjoint frames leave an
    // inverted box, which both cutters turn into nothing.
    rect = {std::max(rect[0], box[0]), std::max(rect[1], box[1]), std::min(rect[2], box[2]), std::min(rect[3], box[3])};
  }
  for (const auto& path : shape.paths)
    for (const auto& p : path.points)
      if (p.left != p.anchor || p.right != p.anchor || p.corner) return std::nullopt;

  const bool stroked = shape.stroke.has_value() && shape.stroke_weight_pt > 0;
  std::vector<udm::ShapePath> paths;
  for (const auto& path : shape.paths) {
    const auto& pts = path.points;
    if (path.open) {
      // Each surviving segment becomes an open path of exactly two points, which the zone test
      // below counts on.
      for (size_t i = 0; i + 1 < pts.size(); ++i) {
        if (auto cut = clip_segment(pts[i].anchor, pts[i + 1].anchor, rect)) {
          udm::ShapePath piece;
          piece.open = true;
          piece.points = {udm::PathPoint::at(cut->first[0], cut->first[1]),
                          udm::PathPoint::at(cut->second[0], cut->second[1])};
          paths.push_back(std::move(piece));
        }
      }
    } else {
      if (stroked) return std::nullopt;  // the cut edges would be stroked
      std::vector<Point> v;
      v.reserve(pts.size());
      for (const auto& p : pts) v.push_back(p.anchor);
      v = clip_polygon(v, rect);
      if (v.size() >= 3) {
        udm::ShapePath poly;
        for (const Point& p : v) poly.points.push_back(udm::PathPoint::at(p[0], p[1]));
        paths.push_back(std::move(poly));
      }
    }
  }
  // A cut near a rounded frame corner would square it off.
  const double half = stroked ? shape.stroke_weight_pt / 2 : 0;
  for (udm::Box z : zones) {
    // A stroke reaches half its weight beyond its line, so the zone grows by that much: weight 2
    // turns 0..10 into -1..11.
    z = {z[0] - half, z[1] - half, z[2] + half, z[3] + half};
    for (const auto& path : paths) {
      if (path.open) {
        if (clip_segment(path.points[0].anchor, path.points[1].anchor, z)) return std::nullopt;
      } else {
        std::vector<Point> v;
        for (const auto& p : path.points) v.push_back(p.anchor);
        if (clip_polygon(v, z).size() >= 3) return std::nullopt;
      }
    }
  }
  udm::VectorShape out = shape;
  out.paths = std::move(paths);
  // The cut paths already carry the clip's effect.
  out.clip.clear();
  return out;
}

}  // namespace raster
