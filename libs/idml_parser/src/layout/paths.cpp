// Corner effects on shape paths, the frames an item is pasted into, and the visible part of an
// item's box inside those frames.
#include <algorithm>
#include <cmath>

#include "idml/page_items.h"
#include "support/xml.h"
#include "support/numbers.h"

namespace idml::layout {

// ---- corners ---------------------------------------------------------------------------------

std::optional<CornerOption> corner_option(const pugi::xml_node& e, const udm::Document& doc, std::string_view corner) {
  // Builds a StyledItem for this single lookup; callers that want several corners build one
  // themselves and use the other overload.
  return corner_option(StyledItem(e, doc), corner);
}

// Maps the corner name to its option and radius keys, then reads both from the styled item. The
// result is empty for an unknown corner name, a missing option, an option text that names none of
// the five kinds, or a radius that is not above zero, so a returned option can be applied without
// further checks.
std::optional<CornerOption> corner_option(const StyledItem& item, std::string_view corner) {
  std::string_view option_key, radius_key;
  if (corner == "TopLeft") option_key = "TopLeftCornerOption", radius_key = "TopLeftCornerRadius";
  else if (corner == "TopRight") option_key = "TopRightCornerOption", radius_key = "TopRightCornerRadius";
  else if (corner == "BottomLeft") option_key = "BottomLeftCornerOption", radius_key = "BottomLeftCornerRadius";
  else if (corner == "BottomRight") option_key = "BottomRightCornerOption", radius_key = "BottomRightCornerRadius";
  else return std::nullopt;
  auto text = item.text(option_key);
  if (!text) return std::nullopt;
  CornerOption o;
  if (*text == "RoundedCorner") o.kind = udm::CornerKind::Rounded;
  else if (*text == "InverseRoundedCorner") o.kind = udm::CornerKind::InverseRounded;
  else if (*text == "BevelCorner") o.kind = udm::CornerKind::Bevel;
  else if (*text == "InsetCorner") o.kind = udm::CornerKind::Inset;
  else if (*text == "FancyCorner") o.kind = udm::CornerKind::Fancy;
  else return std::nullopt;
  o.radius = item.number(radius_key).value_or(kDefaultCornerRadius);
  // Written as a negated comparison so that a NaN radius is rejected along with zero and negative
  // ones.
  if (!(o.radius > 0)) return std::nullopt;
  return o;
}

namespace {

// The corner effects of the item's points; `styled` gives the item with its style chain, asked for
// only when a corner needs it.
template <typename Styled>
void mark_corners(const pugi::xml_node& e, Styled&& styled, const Transform& m, std::vector<udm::ShapePath>& paths,
                   const std::vector<std::vector<double>>& raw) {
  // The paths are already transformed, so the radius must be scaled to match. The root of the
  // determinant is the mean scale: doubling both axes gives determinant 4 and scale 2, and
  // stretching one axis by 4 also gives 2.
  double scale = std::sqrt(std::fabs(determinant(m)));
  auto mark = [&](udm::PathPoint& p, const std::optional<CornerOption>& o) {
    if (o) p.corner = udm::PathCorner{o->radius * scale, o->kind};
  };
  if (is_named(e, "Rectangle") || is_named(e, "TextFrame")) {
    // raw[i] and points[i] must describe the same point, so both lists need exactly four entries
    // before they are paired by index.
    if (paths.empty() || paths[0].points.size() != 4 || raw.size() != 4) return;
    if (std::any_of(raw.begin(), raw.end(), [](const std::vector<double>& r) { return r.size() != 2; })) return;
    // The box is taken from the untransformed anchors because corner names refer to the item's own
    // space. In a rotated frame the top-left point is then still found, wherever it ends up on the
    // page.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto& r : raw) {
      x0 = std::fmin(x0, r[0]), x1 = std::fmax(x1, r[0]);
      y0 = std::fmin(y0, r[1]), y1 = std::fmax(y1, r[1]);
    }
    std::optional<CornerOption> options[4];  // TopLeft, TopRight, BottomLeft, BottomRight
    bool read = false;
    for (size_t i = 0; i < 4; ++i) {
      double x = raw[i][0], y = raw[i][1];
      bool left = std::fabs(x - x0) < 1e-6, right = std::fabs(x - x1) < 1e-6;
      bool top = std::fabs(y - y0) < 1e-6, bottom = std::fabs(y - y1) < 1e-6;
      // A point that touches neither side, such as one in the middle of an edge, has no corner.
      // Neither has a point of a box with no width or height, where it touches both opposite sides
      // at once.
      if (left == right || top == bottom) continue;
      // The style lookup waits for the first real corner, and the four options are then kept for
      // the remaining points.
      if (!read) {
        static constexpr std::string_view kNames[4] = {"TopLeft", "TopRight", "BottomLeft", "BottomRight"};
        const StyledItem& item = styled();
        for (int k = 0; k < 4; ++k) options[k] = corner_option(item, kNames[k]);
        read = true;
      }
      // The index follows the order of kNames: a top-right point gives 0 + 1 = 1, a bottom-left
      // point 2 + 0 = 2.
      int k = (top ? 0 : 2) + (left ? 0 : 1);
      mark(paths[0].points[i], options[k]);
    }
  } else if (is_named(e, "Polygon")) {
    if (paths.empty()) return;
    // A polygon takes its one effect from the TopLeft keys and applies it to its points in every
    // path.
    auto o = corner_option(styled(), "TopLeft");
    if (!o) return;
    for (udm::ShapePath& path : paths) {
      size_t n = path.points.size();
      // The two ends of an open path join no second side, so they get no corner: of four points, 1
      // and 2 are marked. In a closed path every point is marked.
      for (size_t i = 0; i < n; ++i)
        if (!path.open || (i != 0 && i + 1 != n)) mark(path.points[i], o);
    }
  }
}

}  // namespace

void corner_options_of_item(const pugi::xml_node& e, const udm::Document& doc, const Transform& m,
                            std::vector<udm::ShapePath>& paths, const std::vector<std::vector<double>>& raw) {
  // Holds the styled item once the callback has built it. It must outlive mark_corners, which
  // works with a reference into it.
  std::optional<StyledItem> styled;
  mark_corners(e, [&]() -> const StyledItem& { return styled ? *styled : styled.emplace(e, doc); }, m, paths, raw);
}

void corner_options_of_item(const StyledItem& item, const Transform& m, std::vector<udm::ShapePath>& paths,
                            const std::vector<std::vector<double>>& raw) {
  mark_corners(item.element(), [&]() -> const StyledItem& { return item; }, m, paths, raw);
}

// ---- frames an item is pasted into -------------------------------------------------------------

std::vector<pugi::xml_node> enclosing_frames(const pugi::xml_node& item, const pugi::xml_node& stop) {
  std::vector<pugi::xml_node> out;
  // Walks up from the parent, so the frames come out innermost first and neither the item nor
  // `stop` is included. Other ancestors are stepped over without ending the walk.
  for (pugi::xml_node a = item.parent(); a && a != stop; a = a.parent()) {
    if (!(is_named(a, "Rectangle") || is_named(a, "Polygon") || is_named(a, "Oval"))) continue;
    pugi::xml_node props = child(a, "Properties");
    if (props && child(props, "PathGeometry")) out.push_back(a);
  }
  return out;
}

namespace {

// One enclosing frame's closed paths in the stop element's child space; none when a point
// lacks its anchor.
std::optional<std::vector<udm::ShapePath>> read_frame_paths(const pugi::xml_node& f, const pugi::xml_node& stop,
                                                            const udm::Document& doc) {
  Transform mf = accumulated_transform(f, stop);
  pugi::xml_node geometry = child(child(f, "Properties"), "PathGeometry");
  if (!geometry) return std::nullopt;
  std::vector<udm::ShapePath> paths;
  std::vector<std::vector<double>> raw;
  // The paths are counted beforehand because raw anchors are gathered for a single path;
  // mark_corners compares them with paths[0] alone.
  size_t path_children = 0;
  for (pugi::xml_node g = geometry.first_child(); g; g = g.next_sibling())
    if (is_named(g, "GeometryPathType")) ++path_children;
  for (pugi::xml_node g = geometry.first_child(); g; g = g.next_sibling()) {
    if (!is_named(g, "GeometryPathType")) continue;
    udm::ShapePath path;
    bool bad = false;
    for_each_descendant(g, [&](const pugi::xml_node& pt) {
      if (bad || !is_named(pt, "PathPointType")) return;
      auto a = attr_point_transformed(pt, "Anchor", mf);
      // One point without an anchor gives up the whole frame, since an outline with a point left
      // out would have a different shape.
      if (!a) {
        bad = true;
        return;
      }
      udm::PathPoint p;
      p.anchor = *a;
      // A missing handle falls back to the transformed anchor, which makes that end of the side
      // straight.
      p.left = attr_point_transformed(pt, "LeftDirection", mf).value_or(*a);
      p.right = attr_point_transformed(pt, "RightDirection", mf).value_or(*a);
      path.points.push_back(p);
      // Keeps the anchor as written, before the transform, in step with path.points so that the
      // indexes agree.
      if (path_children == 1) raw.push_back(parse_f64_list(attr(pt, "Anchor").value_or("")));
    });
    if (bad) return std::nullopt;
    if (!path.points.empty()) paths.push_back(std::move(path));
  }
  if (path_children != 1) raw.clear();
  // Has to run after all points are read, as it writes into the finished paths. With several paths
  // raw is empty, so a Rectangle gets no corners while a Polygon, which doesn't use raw, still
  // does.
  corner_options_of_item(f, doc, mf, paths, raw);
  if (paths.empty()) return std::nullopt;
  return paths;
}

}  // namespace

std::vector<std::vector<udm::ShapePath>> read_clip_paths(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                         const udm::Document& doc) {
  std::vector<std::vector<udm::ShapePath>> out;
  // Frames whose paths can't be read are left out, so an index in the result need not match one
  // from enclosing_frames.
  for (const pugi::xml_node& f : enclosing_frames(item, stop))
    if (auto paths = read_frame_paths(f, stop, doc)) out.push_back(std::move(*paths));
  return out;
}

// ---- polygons --------------------------------------------------------------------------------

Polygon flatten_closed_path(const std::vector<udm::PathPoint>& pts) {
  Polygon out;
  size_t n = pts.size();
  for (size_t j = 0; j < n; ++j) {
    const udm::PathPoint& a = pts[j];
    // The modulo joins the last point back to the first, so the closing side is flattened like the
    // others.
    const udm::PathPoint& b = pts[(j + 1) % n];
    // With both handles on their anchors the side is a straight line. Its start is enough, because
    // the next side adds its own start.
    if (a.right == a.anchor && b.left == b.anchor) {
      out.push_back(a.anchor);
      continue;
    }
    // Samples t from 0 to 23/24 and leaves out t = 1, which is the start of the next side, so
    // joints aren't doubled. Four curved sides give 96 points.
    for (int k = 0; k < 24; ++k) out.push_back(cubic_at(a.anchor, a.right, b.left, b.anchor, k / 24.0));
  }
  return out;
}

// Shoelace sum whose sign tells the winding; callers that want a size take the absolute value. The
// points (0,0), (2,0), (2,3), (0,3) give (0 + 6 + 6 + 0) / 2 = 6, and the reverse order gives -6.
// An empty polygon gives 0.
double polygon_area(const Polygon& p) {
  double s = 0;
  size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s / 2;
}

// Sutherland–Hodgman clipping: the subject is cut by the line through each clip edge in turn, and
// each pass works on what the last one left. The clip polygon must be convex but may wind either
// way; the subject may be concave. An empty result means nothing lies inside.
Polygon clip_to_convex(const Polygon& subject, const Polygon& clip) {
  double area = polygon_area(clip);
  double orient = std::isnan(area) ? NAN : (area > 0 ? 1.0 : area < 0 ? -1.0 : 0.0);
  Polygon out = subject;
  size_t m = clip.size();
  for (size_t i = 0; i < m && !out.empty(); ++i) {
    Point c0 = clip[i], c1 = clip[(i + 1) % m];
    double ex = c1[0] - c0[0], ey = c1[1] - c0[1];
    // A zero-length edge, as between repeated points, has no direction and can't divide inside
    // from outside.
    if (std::fabs(ex) < 1e-12 && std::fabs(ey) < 1e-12) continue;
    // Cross product of the edge with the vector to the point; multiplied by orient it is not
    // negative on the inner side for either winding. For the edge (0,0) to (10,0) the point (5,3)
    // gives 10 * 3 = 30.
    auto side = [&](Point p) { return ex * (p[1] - c0[1]) - ey * (p[0] - c0[0]); };
    Polygon in = std::move(out);
    out.clear();
    size_t n = in.size();
    for (size_t k = 0; k < n; ++k) {
      Point cur = in[k], prev = in[(k + n - 1) % n];
      double dc = side(cur), dp = side(prev);
      bool cur_in = dc * orient >= 0, prev_in = dp * orient >= 0;
      auto cross_point = [&] {
        // Used when one end is inside and the other is not, so dp and dc differ and the divisor
        // isn't zero. With dp = -10 and dc = 30, t is 0.25, a quarter of the way from prev to cur.
        double t = dp / (dp - dc);
        return Point{prev[0] + t * (cur[0] - prev[0]), prev[1] + t * (cur[1] - prev[1])};
      };
      if (cur_in) {
        // On entering, the crossing goes in before the current point, which keeps the vertices in
        // path order.
        if (!prev_in) out.push_back(cross_point());
        out.push_back(cur);
      } else if (prev_in) {
        out.push_back(cross_point());
      }
    }
  }
  return out;
}

namespace {

// Checks that all real turns go the same way. A polygon without any turn passes, so the callers
// first test that it has three points.
bool is_convex(const Polygon& p) {
  size_t n = p.size();
  int sign = 0;
  for (size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    const Point& c = p[(i + 2) % n];
    double cross = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
    // Points along a straight side and repeated points turn by almost nothing and must not decide
    // the sign.
    if (std::fabs(cross) < 1e-9) continue;
    int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;  // NaN gives 0 and breaks convexity below
    if (s == 0) return false;
    if (sign == 0) sign = s;
    else if (s != sign) return false;
  }
  return true;
}

udm::ShapePath straight_path(const Polygon& poly) {
  udm::ShapePath path;
  path.points.reserve(poly.size());
  for (Point p : poly) path.points.push_back(udm::PathPoint::at(p[0], p[1]));
  return path;
}

}  // namespace

// Cuts the item's box or outline by each enclosing frame, innermost first, working in the item's
// own unrotated box, where (0,0) to (w,h) is the full item. With no frames, or none that cuts
// anything away, the default result comes back. Hidden means nothing remains, Unsupported that the
// shape can't be worked out here, and Clipped carries the remaining outlines as straight-sided
// paths. A given outline must already be in box space.
FrameClip graphic_frame_clip(const pugi::xml_node& item, const pugi::xml_node& stop, const udm::Document& doc,
                             bool flip_x, bool flip_y, Point centre, double w, double h, double rotation_deg,
                             const std::vector<udm::ShapePath>* outline) {
  FrameClip result;
  std::vector<pugi::xml_node> frames = enclosing_frames(item, stop);
  if (frames.empty()) return result;

  std::vector<Polygon> subject;
  if (outline && !outline->empty()) {
    for (const udm::ShapePath& p : *outline) subject.push_back(flatten_closed_path(p.points));
  } else {
    subject.push_back(Polygon{{0, 0}, {w, 0}, {w, h}, {0, h}});
  }

  double theta = rotation_deg * 0.017453292519943295;
  double ct = std::cos(theta), st = std::sin(theta);
  // Undoes the item's placement: move to the centre, turn back, mirror, then shift the origin to
  // the box corner. With w = 100, h = 50, centre (200,100) and a 90 degree turn, the point
  // (200,150) becomes (50,0) from the centre and lands at (100,25).
  auto to_box = [&](Point p) {
    double vx = p[0] - centre[0], vy = p[1] - centre[1];
    double x = vx * ct + vy * st, y = -vx * st + vy * ct;
    if (flip_x) x = -x;
    if (flip_y) y = -y;
    return Point{w / 2 + x, h / 2 + y};
  };
  // Handles go through the same mapping as the anchor, which keeps the curve's shape under the
  // turn and mirroring.
  auto map_point = [&](const Transform& mf, udm::PathPoint& p) {
    p.anchor = to_box(transform_point(mf, p.anchor));
    p.left = to_box(transform_point(mf, p.left));
    p.right = to_box(transform_point(mf, p.right));
  };

  bool changed = false;
  for (const pugi::xml_node& f : frames) {
    Transform mf = accumulated_transform(f, stop);
    std::optional<CornerOption> corners[4];  // TopLeft, TopRight, BottomLeft, BottomRight
    static constexpr std::string_view kNames[4] = {"TopLeft", "TopRight", "BottomLeft", "BottomRight"};
    bool any_corner = false;
    StyledItem styled(f, doc);
    for (int k = 0; k < 4; ++k) {
      corners[k] = corner_option(styled, kNames[k]);
      any_corner = any_corner || corners[k];
    }
    std::vector<Polygon> frame_polys;
    pugi::xml_node geometry = child(child(f, "Properties"), "PathGeometry");
    for (pugi::xml_node g = geometry.first_child(); g; g = g.next_sibling()) {
      if (!is_named(g, "GeometryPathType")) continue;
      std::vector<udm::PathPoint> pts;
      bool bad = false;
      for_each_descendant(g, [&](const pugi::xml_node& pt) {
        if (bad || !is_named(pt, "PathPointType")) return;
        auto a = attr_point(pt, "Anchor");
        if (!a) {
          bad = true;
          return;
        }
        pts.push_back({*a, attr_point(pt, "LeftDirection").value_or(*a), attr_point(pt, "RightDirection").value_or(*a),
                       std::nullopt});
      });
      if (bad) return {FrameClip::Kind::Unsupported, {}};
      // Fewer than three points enclose no area, so the path can't show anything.
      if (pts.size() < 3) continue;
      // An open path still clips as if closed. Resetting the outer handles of its two ends makes
      // the closing side a straight line.
      if (attr_is(g, "PathOpen", "true")) {
        pts.front().left = pts.front().anchor;
        pts.back().right = pts.back().anchor;
      }
      if (!any_corner) {
        for (udm::PathPoint& p : pts) map_point(mf, p);
        frame_polys.push_back(flatten_closed_path(pts));
        continue;
      }
      // Corners can only be rebuilt on a plain axis-aligned rectangle.
      if (pts.size() != 4) return {FrameClip::Kind::Unsupported, {}};
      double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
      for (const udm::PathPoint& p : pts) {
        // A handle away from its anchor means a curved side, which the rebuilt rectangle couldn't
        // reproduce.
        if (p.left != p.anchor || p.right != p.anchor) return {FrameClip::Kind::Unsupported, {}};
        x0 = std::fmin(x0, p.anchor[0]), x1 = std::fmax(x1, p.anchor[0]);
        y0 = std::fmin(y0, p.anchor[1]), y1 = std::fmax(y1, p.anchor[1]);
      }
      for (const udm::PathPoint& p : pts) {
        bool on_x = std::fabs(p.anchor[0] - x0) <= 0.01 || std::fabs(p.anchor[0] - x1) <= 0.01;
        bool on_y = std::fabs(p.anchor[1] - y0) <= 0.01 || std::fabs(p.anchor[1] - y1) <= 0.01;
        if (!on_x || !on_y) return {FrameClip::Kind::Unsupported, {}};
      }
      for (const auto& c : corners)
        if (c && c->kind != udm::CornerKind::Rounded && c->kind != udm::CornerKind::Bevel)
          return {FrameClip::Kind::Unsupported, {}};
      // Limits each radius to half the shorter side so that neighbouring corners can't overlap: in
      // a 100 by 20 frame a radius of 15 becomes 10. The radius is not scaled here, because the
      // rectangle is built in the frame's own space and map_point scales it afterwards.
      double half = std::min(x1 - x0, y1 - y0) / 2;
      auto radius = [&](int k) { return corners[k] ? std::min(corners[k]->radius, half) : 0.0; };
      auto rounded = [&](int k) { return corners[k] && corners[k]->kind == udm::CornerKind::Rounded && radius(k) > 0; };
      const double kappa = 0.5522847498;
      std::vector<udm::PathPoint> rect;
      // Two points per corner, clockwise from the left edge below the top-left corner.
      auto corner_pair = [&](int k, Point first, Point second, Point towards_first, Point towards_second) {
        udm::PathPoint a = udm::PathPoint::at(first[0], first[1]);
        udm::PathPoint b = udm::PathPoint::at(second[0], second[1]);
        // Handles are set for rounded corners alone. A bevel keeps its two points joined by a
        // straight cut, and a corner without an option has radius 0, so both points fall on the
        // corner itself.
        if (rounded(k)) {
          double l = kappa * radius(k);
          a.right = {first[0] + towards_first[0] * l, first[1] + towards_first[1] * l};
          b.left = {second[0] + towards_second[0] * l, second[1] + towards_second[1] * l};
        }
        rect.push_back(a);
        rect.push_back(b);
      };
      // These run round the rectangle, while `corners` runs row by row, so r2 takes index 3
      // (bottom right) and r3 index 2 (bottom left).
      double r0 = radius(0), r1 = radius(1), r2 = radius(3), r3 = radius(2);
      // With the corner at (0,0) and radius 10, the points are (0,10) and (10,0), with handles at
      // about (0,4.48) and (4.48,0).
      corner_pair(0, {x0, y0 + r0}, {x0 + r0, y0}, {0, -1}, {-1, 0});
      corner_pair(1, {x1 - r1, y0}, {x1, y0 + r1}, {1, 0}, {0, -1});
      corner_pair(3, {x1, y1 - r2}, {x1 - r2, y1}, {0, 1}, {1, 0});
      corner_pair(2, {x0 + r3, y1}, {x0, y1 - r3}, {-1, 0}, {0, 1});
      for (udm::PathPoint& p : rect) map_point(mf, p);
      frame_polys.push_back(flatten_closed_path(rect));
    }
    if (frame_polys.empty()) continue;

    double before = 0;
    for (const Polygon& s : subject) before += std::fabs(polygon_area(s));
    std::vector<Polygon> clipped;
    // The intersection is the same whichever shape does the cutting, so a single convex subject
    // may clip the frame's paths, or a single convex frame the subject. When neither fits,
    // clip_to_convex can't be used.
    if (subject.size() == 1 && subject[0].size() >= 3 && is_convex(subject[0])) {
      for (const Polygon& fp : frame_polys) clipped.push_back(clip_to_convex(fp, subject[0]));
    } else if (frame_polys.size() == 1 && frame_polys[0].size() >= 3 && is_convex(frame_polys[0])) {
      for (const Polygon& s : subject) clipped.push_back(clip_to_convex(s, frame_polys[0]));
    } else {
      return {FrameClip::Kind::Unsupported, {}};
    }
    // Drops slivers; the negated test also drops polygons whose area is NaN.
    std::erase_if(clipped, [](const Polygon& p) { return p.size() < 3 || !(std::fabs(polygon_area(p)) > 0.001); });
    if (clipped.empty()) return {FrameClip::Kind::Hidden, {}};
    double after = 0;
    for (const Polygon& c : clipped) after += std::fabs(polygon_area(c));
    // The subject is replaced when the area really changes, so a frame that covers the item leaves
    // it as it was. For a 100 by 50 box the tolerance is max(0.005, 0.001) = 0.005.
    if (std::fabs(after - before) > std::max(before * 1e-6, 0.001)) {
      subject = std::move(clipped);
      changed = true;
    }
  }
  if (!changed) return result;
  result.kind = FrameClip::Kind::Clipped;
  for (const Polygon& s : subject) result.paths.push_back(straight_path(s));
  return result;
}

}  // namespace idml::layout
