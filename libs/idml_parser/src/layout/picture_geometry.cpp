// Picture geometry of graphic frames: the visible part of the graphic with its crop, rotation and
// mirroring, the frame outline in the picture's own box, the box tightened to a clip, and
// gradient feathers re-expressed in picture space.
#include <algorithm>
#include <cmath>

#include "idml/page_items.h"
#include "support/xml.h"

namespace idml::layout {

namespace {

// Degrees in one radian: multiply to get degrees, divide to get radians.
constexpr double kDeg = 57.29577951308232;

// Clears a slight turn or slant so that later tests see an upright transform. Both off-axis terms
// must be under 1% of their main terms and move the far edge by less than 0.25. With a = 1 and b =
// 0.001, a width of 200 drifts 0.2 and passes, while a width of 300 drifts 0.3 and keeps its turn.
// Either both terms are cleared or neither is.
void snap_small_turn(double& a, double& b, double& c, double& d, double w, double h) {
  if (std::fabs(a) > 1e-9 && std::fabs(d) > 1e-9 && std::fabs(b) / std::max(std::fabs(a), 1e-9) < 0.01 &&
      std::fabs(c) / std::max(std::fabs(d), 1e-9) < 0.01 && std::fabs(w * b) < 0.25 && std::fabs(h * c) < 0.25)
    b = c = 0;
}

// Returns left, top, width and height of the upright box around the mapped rectangle. All four
// corners are needed, since a turn or mirror can bring any of them to the edge: a quarter turn
// makes a 4 by 2 box 2 by 4.
Rect mapped_box(const Transform& m, double x0, double y0, double x1, double y1) {
  Point corners[4] = {transform_point(m, {x0, y0}), transform_point(m, {x1, y0}), transform_point(m, {x1, y1}), transform_point(m, {x0, y1})};
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (Point p : corners) {
    lx = std::fmin(lx, p[0]), ly = std::fmin(ly, p[1]);
    hx = std::fmax(hx, p[0]), hy = std::fmax(hy, p[1]);
  }
  return {lx, ly, hx - lx, hy - ly};
}

}  // namespace

// The mapped axes (a,b) and (c,d) are perpendicular when their dot product is zero. Comparing it
// with the product of their lengths makes the test independent of scale, and the floor of 1e-12
// covers axes of no length. For 1, 0, 0.1, 1 the dot product is 0.1, which counts as skewed; a
// plain turn or mirror does not.
bool is_skewed(double a, double b, double c, double d) {
  return std::fabs(a * c + b * d) > std::max(std::hypot(a, b) * std::hypot(c, d), 1e-12) * 1e-6;
}

namespace {

// item_bounds_from_graphic, with the frame's points read already or (paths null) read here.
PictureGeometry bounds_from_graphic(const pugi::xml_node& frame, const pugi::xml_node& spread, const ItemPaths* paths) {
  PictureGeometry none;
  pugi::xml_node graphic = graphic_child(frame);
  if (!graphic) return none;
  pugi::xml_node gb;
  visit_descendants(graphic, [&](const pugi::xml_node& n) {
    // The first GraphicBounds found is kept; this test stops a later one from replacing it.
    if (gb) return false;
    if (is_named(n, "GraphicBounds")) gb = n;
    return !gb;
  });
  if (!gb) return none;
  double L = attr_f64(gb, "Left"), T = attr_f64(gb, "Top"), R = attr_f64(gb, "Right"), B = attr_f64(gb, "Bottom");
  // Rejects empty, reversed and NaN bounds, which would otherwise give a zero or meaningless
  // divisor in the crop fractions.
  if (!(L < R) || !(T < B)) return none;
  pugi::xml_node geometry = paths ? paths->geometry : child(child(frame, "Properties"), "PathGeometry");
  if (!geometry) return none;
  // Identity keeps the frame's box in its own space, the space the graphic's transform maps into,
  // so the two boxes can be compared directly.
  auto fbox = paths ? path_geometry_bounds(*paths, udm::kIdentity) : path_geometry_bounds(geometry, udm::kIdentity);
  if (!fbox) return none;
  const double fx = (*fbox)[0], fy = (*fbox)[1], fw = (*fbox)[2], fh = (*fbox)[3];

  Transform g = item_transform(graphic);
  double a = g[0], b = g[1], c = g[2], d = g[3], e = g[4], f = g[5];
  snap_small_turn(a, b, c, d, R - L, B - T);
  Transform m = accumulated_transform(frame, spread);
  snap_small_turn(m[0], m[1], m[2], m[3], fw, fh);
  const double A = m[0], Bm = m[1], C = m[2], D = m[3];

  PictureGeometry r;
  // Must come first: the sizes and angle worked out below assume perpendicular axes.
  if (is_skewed(a, b, c, d) || is_skewed(A, Bm, C, D)) {
    r.kind = PictureGeometry::Kind::Unsupported;
    return r;
  }
  // The edges below are worked out from a, d, e and f alone, so the graphic has to sit upright in
  // the frame with a usable scale on both axes.
  if (std::fabs(a) < 1e-9 || std::fabs(b) > 1e-6 || std::fabs(c) > 1e-6 || std::fabs(d) < 1e-9) {
    r.kind = PictureGeometry::Kind::TurnedInFrame;
    return r;
  }
  // A negative scale swaps the edges, hence the min and max: L = 0, R = 100, a = -0.5, e = 60
  // gives 60 and 10, so the graphic runs from 10 to 60.
  double gx0 = std::fmin(L * a + e, R * a + e), gx1 = std::fmax(L * a + e, R * a + e);
  double gy0 = std::fmin(T * d + f, B * d + f), gy1 = std::fmax(T * d + f, B * d + f);
  // Mirrored when exactly one of graphic and frame is; two mirrorings cancel out. The rotated case
  // below works out its own flips.
  r.flip_h = (a < 0) != (A < 0);
  r.flip_v = (d < 0) != (D < 0);

  // The visible part is the overlap of frame and graphic. Without an overlap the ends come out
  // reversed, which the 0.5 size tests below catch.
  double vx0 = std::fmax(fx, gx0), vx1 = std::fmin(fx + fw, gx1);
  double vy0 = std::fmax(fy, gy0), vy1 = std::fmin(fy + fh, gy1);
  auto crop_fractions = [&] {
    // Fractions cut off at left, top, right and bottom. A graphic from 0 to 200 seen from 50 to
    // 180 loses 0.25 at the left and 0.1 at the right. If it is mirrored, its own left edge lies
    // on the right, so the pair is swapped.
    std::array<double, 4> crop{(vx0 - gx0) / (gx1 - gx0), (vy0 - gy0) / (gy1 - gy0), (gx1 - vx1) / (gx1 - gx0),
                               (gy1 - vy1) / (gy1 - gy0)};
    if (a < 0) std::swap(crop[0], crop[2]);
    if (d < 0) std::swap(crop[1], crop[3]);
    return crop;
  };

  bool upright = std::fabs(Bm) <= 1e-6 && std::fabs(C) <= 1e-6 && std::fabs(A) >= 1e-9 && std::fabs(D) >= 1e-9;
  if (upright) {
    // A graphic that fills its frame needs no crop. If it isn't mirrored either, there is nothing
    // to report and the default result is returned.
    if (std::fabs(fx - gx0) < 0.05 && std::fabs(fy - gy0) < 0.05 && std::fabs(fx + fw - gx1) < 0.05 &&
        std::fabs(fy + fh - gy1) < 0.05) {
      if (!r.flip_h && !r.flip_v) return none;
      r.kind = PictureGeometry::Kind::Cropped;
      r.box = mapped_box(m, fx, fy, fx + fw, fy + fh);
      return r;
    }
    // Less than half a unit showing in either direction counts as no picture; the negated form
    // also catches NaN.
    if (!(vx1 - vx0 >= 0.5) || !(vy1 - vy0 >= 0.5)) return none;
    r.kind = PictureGeometry::Kind::Cropped;
    r.box = mapped_box(m, vx0, vy0, vx1, vy1);
    r.crop = crop_fractions();
    return r;
  }

  // A rotated frame; one whose transform flattens it has no place on the page.
  if (!(vx1 - vx0 >= 0.5) || !(vy1 - vy0 >= 0.5) || !(std::hypot(A, Bm) > 0) || !(std::hypot(C, D) > 0)) {
    r.kind = PictureGeometry::Kind::Unsupported;
    return r;
  }
  r.kind = PictureGeometry::Kind::Rotated;
  r.crop = crop_fractions();
  // Clears rounding noise so that an uncropped side is exactly 0.
  for (double& v : r.crop)
    if (std::fabs(v) < 1e-6) v = 0;
  r.centre = transform_point(m, {(vx0 + vx1) / 2, (vy0 + vy1) / 2});
  // The lengths of the mapped axes are the frame's scale factors, which turn the visible size into
  // spread units regardless of the angle.
  double sx = std::hypot(A, Bm), sy = std::hypot(C, D);
  r.width = (vx1 - vx0) * sx;
  r.height = (vy1 - vy0) * sy;
  double sa = std::copysign(1.0, a), sd = d < 0 ? -1.0 : 1.0;
  // The angle is taken from the vertical axis, so a vertical mirror turns into a half turn plus a
  // horizontal mirror and flip_v can stay false. For a frame turned by 30 degrees, a positive d
  // gives 30, while a negative d gives -150, made 210 below.
  double rot = std::atan2(-sd * C / sy, sd * D / sy) * kDeg;
  rot = std::fmod(rot, 360.0);
  if (rot < 0) rot += 360;
  r.rotation_deg = rot;
  double rr = rot / kDeg;
  // Projects the picture's horizontal axis onto the turned x axis; a negative value means it
  // points backwards. In the 30 degree example with a positive and d negative the sum is -0.75 -
  // 0.25 = -1, so flip_h is set.
  r.flip_h = (sa * A / sx) * std::cos(rr) + (sa * Bm / sx) * std::sin(rr) < 0;
  r.flip_v = false;
  // The upright box around the turned picture, unlike width and height, which are measured along
  // its own sides.
  r.cover = mapped_box(m, vx0, vy0, vx1, vy1);
  return r;
}

}  // namespace

PictureGeometry item_bounds_from_graphic(const pugi::xml_node& frame, const pugi::xml_node& spread) {
  return bounds_from_graphic(frame, spread, nullptr);
}

// For callers that have already read the frame's points, so the geometry isn't read from the XML
// again.
PictureGeometry item_bounds_from_graphic(const pugi::xml_node& frame, const pugi::xml_node& spread, const ItemPaths& paths) {
  return bounds_from_graphic(frame, spread, &paths);
}

bool frame_path_test(const pugi::xml_node& frame) { return frame_path_test(read_item_paths(frame)); }

// Tells whether the frame's outline is more than an upright rectangle, in its own space, and so
// has to be kept as a clip. Paths not marked direct are ignored; no direct path gives false and
// two or more give true.
bool frame_path_test(const ItemPaths& item_paths) {
  const GeometryPath* first = nullptr;
  size_t paths = 0;
  for (const GeometryPath& g : item_paths.paths)
    if (g.direct) {
      if (!first) first = &g;
      ++paths;
    }
  if (paths == 0) return false;
  if (paths >= 2) return true;
  std::vector<double> xs, ys;
  bool straight = true;
  for (const PathPointAttrs& p : first->points) {
    const std::optional<Point>& a = p.anchor;
    // Compares optionals, so a missing anchor or handle also counts as not straight.
    if (!a || p.left != a || p.right != a) {
      straight = false;
      continue;
    }
    xs.push_back((*a)[0]);
    ys.push_back((*a)[1]);
  }
  if (first->points.size() != 4 || !straight) return true;
  auto nan = [](double v) { return std::isnan(v); };
  // Has to come before the sorting in `distinct`, because NaN breaks the ordering std::sort relies
  // on.
  if (std::any_of(xs.begin(), xs.end(), nan) || std::any_of(ys.begin(), ys.end(), nan)) return true;
  // Counts groups of values, starting a new one when a value is more than 0.01 from the first of
  // the current group: 0, 0.004, 50, 50 gives 2.
  auto distinct = [](std::vector<double> v) {
    std::sort(v.begin(), v.end(), [](double x, double y) { return x < y; });
    size_t n = 0;
    double last = 0;
    for (double x : v)
      if (n == 0 || !(std::fabs(x - last) <= 0.01)) ++n, last = x;
    return n;
  };
  // An upright rectangle has exactly two x and two y values. A diamond with x values 0, 5, 5, 10
  // has three and needs a clip.
  return !(distinct(xs) == 2 && distinct(ys) == 2);
}

std::optional<udm::ShapePath> flatten_and_clip_to_box(const udm::ShapePath& path, double width, double height) {
  Polygon poly;
  size_t n = path.points.size();
  // An open path has one segment fewer than points, and an empty one has none, which also keeps n
  // - 1 from wrapping round.
  size_t segments = n == 0 ? 0 : path.open ? n - 1 : n;
  for (size_t i = 0; i < segments; ++i) {
    const udm::PathPoint& a = path.points[i];
    const udm::PathPoint& b = path.points[(i + 1) % n];
    int steps = (a.right != a.anchor || b.left != b.anchor) ? 24 : 1;
    for (int k = 0; k < steps; ++k) poly.push_back(cubic_at(a.anchor, a.right, b.left, b.anchor, double(k) / steps));
  }
  // Segments add their start points alone, so the end of an open path must be added here; in a
  // closed path it is the first point again.
  if (path.open && n > 0) poly.push_back(path.points.back().anchor);
  // Sutherland–Hodgman against the four sides of the box.
  auto clip_side = [&](auto inside, auto cut) {
    Polygon out;
    size_t m = poly.size();
    for (size_t k = 0; k < m; ++k) {
      // The point before the first is the last, so the outline is clipped as a closed shape, open
      // paths included.
      Point cur = poly[k], prev = poly[(k + m - 1) % m];
      bool ci = inside(cur), pi = inside(prev);
      if (ci) {
        if (!pi) out.push_back(cut(prev, cur));
        out.push_back(cur);
      } else if (pi) {
        out.push_back(cut(prev, cur));
      }
    }
    poly = std::move(out);
  };
  auto cut_x = [](double x) {
    return [x](Point p, Point q) {
      // Called for a pair on opposite sides of the line, so the divisor isn't zero. The cut keeps
      // x exactly on the line: for x = 0, (-2,4) to (6,8) gives t = 0.25 and the point (0,5).
      double t = (x - p[0]) / (q[0] - p[0]);
      return Point{x, p[1] + t * (q[1] - p[1])};
    };
  };
  auto cut_y = [](double y) {
    return [y](Point p, Point q) {
      double t = (y - p[1]) / (q[1] - p[1]);
      return Point{p[0] + t * (q[0] - p[0]), y};
    };
  };
  // Each call replaces poly, so the next side cuts what is left and the box corners appear where
  // two cuts meet.
  clip_side([](Point p) { return p[0] >= 0; }, cut_x(0));
  clip_side([&](Point p) { return p[0] <= width; }, cut_x(width));
  clip_side([](Point p) { return p[1] >= 0; }, cut_y(0));
  clip_side([&](Point p) { return p[1] <= height; }, cut_y(height));
  if (poly.size() < 3) return std::nullopt;
  udm::ShapePath out;
  for (Point p : poly) out.points.push_back(udm::PathPoint::at(p[0], p[1]));
  return out;
}

std::optional<std::vector<udm::ShapePath>> frame_clip_in_picture(const pugi::xml_node& frame, const pugi::xml_node& spread,
                                                                 bool flip_h, bool flip_v, Point centre, double width,
                                                                 double height, double rotation_deg) {
  return frame_clip_in_picture(frame, spread, read_item_paths(frame), flip_h, flip_v, centre, width, height, rotation_deg);
}

std::optional<std::vector<udm::ShapePath>> frame_clip_in_picture(const pugi::xml_node& frame, const pugi::xml_node& spread,
                                                                 const ItemPaths& item_paths, bool flip_h, bool flip_v,
                                                                 Point centre, double width, double height,
                                                                 double rotation_deg) {
  // A plain rectangle needs no clip, as the picture's box and crop already describe it.
  if (!frame_path_test(item_paths)) return std::nullopt;
  Transform m = accumulated_transform(frame, spread);
  double r = rotation_deg * 0.017453292519943295;
  double cr = std::cos(r), sr = std::sin(r);
  // Takes frame points to the spread and then into the picture's box: relative to the centre,
  // turned back, mirrored, measured from the box corner. With width 100 and flip_h, a point 30
  // right of the centre in an unturned picture lands at -30 + 50 = 20.
  auto to_picture = [&](Point p) {
    Point q = transform_point(m, p);
    double qx = q[0] - centre[0], qy = q[1] - centre[1];
    double x = qx * cr + qy * sr, y = qy * cr - qx * sr;
    if (flip_h) x = -x;
    if (flip_v) y = -y;
    return Point{x + width / 2, y + height / 2};
  };
  std::vector<udm::ShapePath> paths;
  for (const GeometryPath& g : item_paths.paths) {
    if (!g.direct) continue;
    udm::ShapePath path;
    for (const PathPointAttrs& pt : g.points) {
      // One missing anchor gives up the whole clip, as the remaining points would outline another
      // shape.
      if (!pt.anchor) return std::nullopt;
      const Point a = *pt.anchor;
      udm::PathPoint p;
      p.anchor = to_picture(a);
      p.left = to_picture(pt.left.value_or(a));
      p.right = to_picture(pt.right.value_or(a));
      path.points.push_back(p);
    }
    path.open = g.open;
    if (!path.points.empty()) paths.push_back(std::move(path));
  }
  // The outline's box, curves sampled.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto add = [&](Point p) {
    x0 = std::fmin(x0, p[0]), y0 = std::fmin(y0, p[1]);
    x1 = std::fmax(x1, p[0]), y1 = std::fmax(y1, p[1]);
  };
  for (const udm::ShapePath& path : paths) {
    size_t n = path.points.size();
    for (const udm::PathPoint& p : path.points) add(p.anchor);
    // Empty paths were left out above, so n - 1 can't wrap round.
    size_t segments = path.open ? n - 1 : n;
    for (size_t i = 0; i < segments; ++i) {
      const udm::PathPoint& a = path.points[i];
      const udm::PathPoint& b = path.points[(i + 1) % n];
      for (int k = 1; k < 32; ++k) add(cubic_at(a.anchor, a.right, b.left, b.anchor, k / 32.0));
    }
  }
  // Curves and open flags survive as long as the outline stays within 0.05 of the box. Once any
  // path sticks out further, all of them are flattened and clipped.
  if (x0 < -0.05 || y0 < -0.05 || x1 > width + 0.05 || y1 > height + 0.05) {
    std::vector<udm::ShapePath> clipped;
    for (const udm::ShapePath& p : paths)
      if (auto c = flatten_and_clip_to_box(p, width, height)) clipped.push_back(std::move(*c));
    paths = std::move(clipped);
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

// Shrinks the picture box to the extent of the clip's anchors, deepens the crop to match and moves
// the clip to the new origin. Empty when the clip has no points or leaves less than 0.001 in
// either direction.
std::optional<ClipCrop> crop_to_clip(const Rect& box, const std::optional<std::array<double, 4>>& crop, bool flip_h,
                                     bool flip_v, const std::vector<udm::ShapePath>& clip) {
  double ax0 = INFINITY, ay0 = INFINITY, ax1 = -INFINITY, ay1 = -INFINITY;
  bool any = false;
  for (const udm::ShapePath& p : clip)
    for (const udm::PathPoint& pt : p.points) {
      any = true;
      ax0 = std::fmin(ax0, pt.anchor[0]), ay0 = std::fmin(ay0, pt.anchor[1]);
      ax1 = std::fmax(ax1, pt.anchor[0]), ay1 = std::fmax(ay1, pt.anchor[1]);
    }
  if (!any) return std::nullopt;
  const double width = box[2], height = box[3];
  // Limited to the box, so a clip that reaches past it can't enlarge the picture.
  double x0 = std::fmax(ax0, 0.0), y0 = std::fmax(ay0, 0.0);
  double x1 = std::fmin(ax1, width), y1 = std::fmin(ay1, height);
  if (!(x1 - x0 >= 0.001) || !(y1 - y0 >= 0.001)) return std::nullopt;
  std::array<double, 4> old = crop.value_or(std::array<double, 4>{});
  // The share of the whole picture the box shows, used to convert box distances into crop
  // fractions. With 0.1 cropped on both sides kx is 0.8, so trimming 25 of a width of 100 at the
  // left gives 0.1 + 25 * 0.8 / 100 = 0.3.
  double kx = 1 - old[0] - old[2], ky = 1 - old[1] - old[3];
  std::array<double, 4> c{old[0] + x0 * kx / width, old[1] + y0 * ky / height, old[2] + (width - x1) * kx / width,
                          old[3] + (height - y1) * ky / height};
  ClipCrop out;
  if (std::any_of(c.begin(), c.end(), [](double v) { return v > 1e-6; })) out.crop = c;
  // The clip is in the picture's unmirrored space but the box is on the page, so a mirrored
  // picture loses its right margin at the left. For a box at 200, width 100, x0 = 25 and x1 = 90,
  // the new left is 225, or 210 when mirrored.
  out.box = {box[0] + (flip_h ? width - x1 : x0), box[1] + (flip_v ? height - y1 : y0), x1 - x0, y1 - y0};
  out.clip = clip;
  for (udm::ShapePath& p : out.clip)
    for (udm::PathPoint& pt : p.points)
      for (Point* q : {&pt.anchor, &pt.left, &pt.right}) (*q)[0] -= x0, (*q)[1] -= y0;
  return out;
}

std::optional<udm::GradientFeather> picture_gradient_feather(const pugi::xml_node& e, const pugi::xml_node& spread,
                                                             const Rect& picture_box) {
  Transform t = accumulated_transform(e, spread);
  auto g = read_gradient_feather(e, udm::Box{0, 0, 0, 0}, t);
  if (!g) return std::nullopt;
  if (g->start) {
    double sx = (*g->start)[0], sy = (*g->start)[1], l = g->length;
    double alpha = g->angle_deg / kDeg;
    Point s = transform_point(t, {sx, sy});
    // The sine is subtracted because y grows downwards while the angle counts upwards: 90 degrees
    // and length 10 from (0,0) ends at (0,-10). The angle below negates y in the same way, so an
    // identity transform returns 90.
    Point en = transform_point(t, {sx + l * std::cos(alpha), sy - l * std::sin(alpha)});
    // A radial feather has no direction, so its length takes the mean scale; otherwise the mapped
    // line is measured from end to end.
    g->length = g->kind == udm::GradientKind::Radial ? l * std::sqrt(std::fabs(determinant(t)))
                                                     : std::hypot(en[0] - s[0], en[1] - s[1]);
    g->angle_deg = std::atan2(-(en[1] - s[1]), en[0] - s[0]) * kDeg;
    g->start = Point{s[0] - picture_box[0], s[1] - picture_box[1]};
  } else {
    g->length = 0;
  }
  // The item's transform is already worked into start, length and angle, so keeping it here would
  // apply it twice.
  g->transform = udm::kIdentity;
  return g;
}

udm::GradientFeather feather_to_picture_space(udm::GradientFeather feather, bool flip_h, bool flip_v, double width,
                                              double height, double rotation_deg) {
  double eh = flip_h ? -1 : 1, ev = flip_v ? -1 : 1;
  double r = rotation_deg * 0.017453292519943295;
  // The inverse of the picture's placement: turn back first, then mirror, the same order as
  // to_picture uses.
  double a = eh * std::cos(r), b = -ev * std::sin(r), c = eh * std::sin(r), d = ev * std::cos(r);
  // The offsets keep the middle of the box in place. With flip_h, no turn and width 100, a is -1
  // and the offset is 50 + 50 = 100, so x becomes 100 - x.
  Transform t{a, b, c, d, width / 2 - (a * width / 2 + c * height / 2), height / 2 - (b * width / 2 + d * height / 2)};
  // Chained feathers share the picture's space, so each one gets the same transform in place of
  // its own.
  for (udm::GradientFeather* f = &feather; f; f = f->next.get()) f->transform = t;
  return feather;
}

}  // namespace idml::layout
