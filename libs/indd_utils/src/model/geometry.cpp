/*
 * Decodes page item geometry from object chunks and derives bounding boxes and shape kinds from
 * it. Paths are decoded into subpaths of points, each with an anchor and two direction handles,
 * and the box and shape code work on that form. Boxes are built bottom up: a child's box arrives
 * already mapped by the child's transform, joins the parent's untransformed box and is then mapped
 * by the parent. A damaged path is returned as an error, while fixed-layout records that are too
 * short give an empty or default result.
 */
#include "indd/model/geometry.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <variant>

#include "indd/model/reader.h"
#include "indd/model/style.h"

namespace indd {
namespace {

constexpr uint32_t kContourClass = 14082;
// Caps the recursion in item_bounds, so very deep or cyclic nesting ends without exhausting the
// stack.
constexpr int kBoundsDepthLimit = 100;

// A read that fails gives 0, so callers that must tell a missing value from a zero check the size
// first.
uint16_t u16_at(bool big_endian, std::span<const uint8_t> bytes, size_t index) {
  ObjectCursor c(bytes, big_endian, 2);
  c.position = index;
  return c.read_u16().value_or(0);
}

// Minimum and maximum where a NaN operand loses to the other value.
double nan_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nan_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The first point creates a box of zero size, even if a coordinate is NaN. A later real number
// then replaces the NaN, because nan_min and nan_max prefer the operand that is a number.
void widen(std::optional<ItemBounds>& box, double x, double y) {
  if (!box) {
    box = ItemBounds{x, y, x, y};
    return;
  }
  box->min_x = nan_min(box->min_x, x);
  box->min_y = nan_min(box->min_y, y);
  box->max_x = nan_max(box->max_x, x);
  box->max_y = nan_max(box->max_y, y);
}

void unite(std::optional<ItemBounds>& box, const std::optional<ItemBounds>& other) {
  if (!other) return;
  // Two opposite corners are enough to cover the other box, since each one carries both an x and a
  // y limit.
  widen(box, other->min_x, other->min_y);
  widen(box, other->max_x, other->max_y);
}

// The parameters in (0, 1) where the cubic p0..p3 turns.
void extrema(double p0, double p1, double p2, double p3, std::vector<double>& out) {
  // Coefficients of the derivative divided by 3, written as a*t*t + b*t + c. Its roots are the
  // places where the coordinate stops rising or falling.
  double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  std::vector<double> roots;
  // With a near zero the derivative is linear, and the quadratic formula would divide by almost
  // nothing. Values 0, 10, 10, 0 give a = 0, b = -20, c = 10 and so the single root 0.5, where the
  // curve reaches 7.5.
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) roots.push_back(-c / b);
  } else {
    double d = b * b - 4 * a * c;
    if (d >= 0) {
      roots.push_back((std::sqrt(d) - b) / (2 * a));
      roots.push_back((-b - std::sqrt(d)) / (2 * a));
    }
  }
  for (double t : roots)
    if (t > 0 && t < 1) out.push_back(t);
}

double cubic(double p0, double p1, double p2, double p3, double t) {
  double u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

std::optional<ItemBounds> path_box(const ItemPath& path) {
  std::optional<ItemBounds> box;
  for (const ItemSubpath& sub : path) {
    const auto& pts = sub.points;
    if (pts.empty()) continue;
    for (const ItemPathPoint& p : pts) widen(box, p.anchor.first, p.anchor.second);
    // A closed subpath has one more segment, from the last point back to the first, which the
    // modulo below provides. The subtraction cannot wrap, because empty subpaths were skipped
    // above.
    size_t segments = sub.open ? pts.size() - 1 : pts.size();
    for (size_t i = 0; i < segments; ++i) {
      const ItemPathPoint& from = pts[i];
      const ItemPathPoint& to = pts[(i + 1) % pts.size()];
      std::pair<double, double> p0 = from.anchor, p1 = from.right_direction, p2 = to.left_direction, p3 = to.anchor;
      std::vector<double> ts;
      // Handles may lie outside the curve, so they are not added to the box. Only the turning
      // points of x and of y are, and each is evaluated in both coordinates to give a real point
      // on the curve.
      extrema(p0.first, p1.first, p2.first, p3.first, ts);
      extrema(p0.second, p1.second, p2.second, p3.second, ts);
      for (double t : ts)
        widen(box, cubic(p0.first, p1.first, p2.first, p3.first, t), cubic(p0.second, p1.second, p2.second, p3.second, t));
    }
  }
  return box;
}

bool straight(const ItemPathPoint& p) { return p.left_direction == p.anchor && p.right_direction == p.anchor; }

// 0 rectangle, 1 oval, 2 polygon, 3 graphic line.
constexpr uint8_t kRectangle = 0, kOval = 1, kPolygon = 2, kLine = 3;

uint8_t shape_of_code(uint32_t code) {
  switch (code) {
    case 0: return kPolygon;
    case 1: return kLine;
    case 2:
    case 3: return kRectangle;
    case 4:
    case 5: return kOval;
    default: return kPolygon;
  }
}

}  // namespace

Read<ItemTransform> read_indd_geometry(ObjectCursor& c) {
  auto values = read_f64_sequence(c, 6);
  if (!values) return std::unexpected(values.error());
  const auto& v = *values;
  return ItemTransform{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// An object without the path chunk gives an empty path, not an error. The layout is a subpath
// count, then for each subpath a point count, the points and a closing u16 that is nonzero for an
// open subpath. Subpaths with no points are kept here; drop_empty_subpaths removes them where that
// matters.
std::expected<ItemPath, InddError> read_indd_path_geometry(ReaderContext& context, uint32_t uid) {
  auto chunk = context.chunk(uid, 5675);
  if (!chunk) return std::unexpected(chunk.error());
  ItemPath path;
  if (!*chunk) return path;
  ObjectCursor c = context.cursor(**chunk);
  auto subpaths = c.read_u32();
  if (!subpaths) return std::unexpected(subpaths.error());
  for (uint32_t s = 0; s < *subpaths; ++s) {
    auto count = c.read_u32();
    if (!count) return std::unexpected(count.error());
    ItemSubpath sub;
    for (uint32_t i = 0; i < *count; ++i) {
      auto type = c.read_u32();
      if (!type) return std::unexpected(type.error());
      if (*type > 2)
        return std::unexpected(InddError::corrupt("object " + std::to_string(uid) + ": unknown path point type " +
                                                  std::to_string(*type)));
      // Type 2 stores a single coordinate pair that serves as anchor and both handles. Types 0 and
      // 1 store three pairs in the order left handle, anchor, right handle.
      auto values = read_f64_sequence(c, *type == 2 ? 2 : 6);
      if (!values) return std::unexpected(values.error());
      const auto& v = *values;
      ItemPathPoint p;
      p.point_type = *type;
      if (*type == 2) {
        p.anchor = p.left_direction = p.right_direction = {v[0], v[1]};
      } else {
        p.left_direction = {v[0], v[1]};
        p.anchor = {v[2], v[3]};
        p.right_direction = {v[4], v[5]};
      }
      sub.points.push_back(p);
    }
    auto open = c.read_u16();
    if (!open) return std::unexpected(open.error());
    sub.open = *open != 0;
    path.push_back(std::move(sub));
  }
  return path;
}

// The wrap record is still returned when its contour cannot be used; contour_path is then left
// empty. A contour path that fails to decode costs only a warning, but an error in fetching the
// flag chunk is passed on to the caller.
std::expected<std::optional<InddTextWrap>, InddError> read_indd_text_wrap_path(ReaderContext& context,
                                                                               uint32_t item_uid) {
  auto wrap = read_indd_text_wrap(context, item_uid, 14083);
  if (!wrap || !*wrap) return wrap;
  InddTextWrap& record = **wrap;
  record.contour_path.clear();
  uint32_t contour = record.contour_id;
  if (contour == 0 || context.class_of(contour) != kContourClass) return wrap;
  auto flag = context.chunk(contour, 14089);
  if (!flag) return std::unexpected(flag.error());
  // The size test comes before the read at offset 8, so the flag is taken only from a record of
  // exactly 10 bytes.
  if (!*flag || (*flag)->size() != 10 || u16_at(context.big_endian(), **flag, 8) != 1) return wrap;
  auto path = read_indd_path_geometry(context, contour);
  if (!path) {
    context.warn("item " + std::to_string(item_uid) + ": text wrap path not read (" + path.error().display() + ")");
    return wrap;
  }
  drop_empty_subpaths(*path);
  record.contour_path = std::move(*path);
  return wrap;
}

std::optional<BaselineFrameGridOption> read_indd_baseline_frame_grid(bool big_endian, std::span<const uint8_t> bytes) {
  // The last field is a u32 at offset 20, so 24 bytes cover every unchecked dereference below. The
  // fields are packed without padding, which puts the doubles at offsets 2 and 12.
  if (bytes.size() < 24) return std::nullopt;
  BaselineFrameGridOption o;
  o.use_custom = u16_at(big_endian, bytes, 0) == 1;
  o.starting_offset = *read_f64_at(big_endian, bytes, 2);
  o.relative_option = u16_at(big_endian, bytes, 10);
  o.increment = *read_f64_at(big_endian, bytes, 12);
  o.color_uid = *read_u32_at(big_endian, bytes, 20);
  return o;
}

AutoSizingLimits read_indd_auto_sizing_limits(bool big_endian, std::span<const uint8_t> bytes) {
  AutoSizingLimits l;
  // The last u16 ends at byte 48. A shorter record gives the default limits, with no field partly
  // filled in.
  if (bytes.size() < 48) return l;
  l.use_minimum_height = u16_at(big_endian, bytes, 26) != 0;
  l.minimum_height = *read_f64_at(big_endian, bytes, 28);
  l.use_minimum_width = u16_at(big_endian, bytes, 36) != 0;
  l.minimum_width = *read_f64_at(big_endian, bytes, 38);
  l.use_no_line_breaks = u16_at(big_endian, bytes, 46) != 0;
  return l;
}

void drop_empty_subpaths(ItemPath& path) {
  std::erase_if(path, [](const ItemSubpath& s) { return s.points.empty(); });
}

// The result is in the parent's coordinates, because the item's own transform is applied last. An
// item with no points and no counted content has no box, which unite ignores.
std::optional<ItemBounds> item_bounds(const InddPageItem& item, int depth) {
  if (depth > kBoundsDepthLimit) return std::nullopt;
  std::optional<ItemBounds> box = path_box(item.path);
  if (std::holds_alternative<InddGroup>(item.content)) {
    for (const InddPageItem& child : item.children) unite(box, item_bounds(child, depth + 1));
  } else if (const auto* field = std::get_if<InddFormField>(&item.content)) {
    // Kinds 3 to 5 take their extent from the direct children. Other kinds use the union over all
    // states, so the box does not depend on which state is showing.
    if (field->form_field_kind >= 3 && field->form_field_kind <= 5) {
      for (const InddPageItem& child : item.children) unite(box, item_bounds(child, depth + 1));
    } else {
      for (const InddFormState& state : field->states)
        for (const InddPageItem& child : state.items) unite(box, item_bounds(child, depth + 1));
    }
  }
  if (!box) return std::nullopt;
  const ItemTransform& m = item.transform;
  std::optional<ItemBounds> mapped;
  // All four corners are mapped because a rotation can make any of them an extreme. With a = 0, b
  // = 1, c = -1, d = 0 and no offset, the box 0, 0, 10, 20 becomes -20, 0, 0, 10. For turned
  // curves the result can be larger than the tightest box.
  for (auto [x, y] : {std::pair{box->min_x, box->min_y}, std::pair{box->max_x, box->min_y},
                      std::pair{box->min_x, box->max_y}, std::pair{box->max_x, box->max_y}})
    widen(mapped, m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty);
  return mapped;
}

std::optional<InddShapeRecord> read_indd_shape_record(bool big_endian, std::span<const uint8_t> bytes) {
  if (bytes.size() < 6) return std::nullopt;
  return InddShapeRecord{u16_at(big_endian, bytes, 0), *read_u32_at(big_endian, bytes, 2)};
}

// A stored record with flag 1 decides the shape outright, whatever the path looks like. Otherwise
// the shape is worked out from the points, with polygon as the answer for anything not recognised.
uint8_t classify_shape(const ItemPath& path, std::optional<InddShapeRecord> record) {
  if (record && record->flag == 1) return shape_of_code(record->code);
  if (path.size() != 1) return kPolygon;
  const auto& pts = path[0].points;
  bool all_straight = std::all_of(pts.begin(), pts.end(), straight);
  if (path[0].open) return pts.size() == 2 && all_straight ? kLine : kPolygon;
  if (pts.size() != 4) return kPolygon;
  if (all_straight) {
    // Coordinates are rounded to millionths, so tiny floating-point differences do not count as
    // separate sides. Corners at x 0 and 10 and y 0 and 5 give two values in each set. A rectangle
    // whose path is itself rotated gives more and is not matched.
    std::set<int64_t> xs, ys;
    for (const ItemPathPoint& p : pts) {
      xs.insert(static_cast<int64_t>(std::llround(p.anchor.first * 1e6)));
      ys.insert(static_cast<int64_t>(std::llround(p.anchor.second * 1e6)));
    }
    if (xs.size() == 2 && ys.size() == 2) return kRectangle;
  }
  for (const ItemPathPoint& p : pts)
    if (p.left_direction == p.anchor || p.point_type != 0) return kPolygon;
  auto [x0, y0] = pts[0].anchor;
  auto [x1, y1] = pts[1].anchor;
  auto [x2, y2] = pts[2].anchor;
  auto [x3, y3] = pts[3].anchor;
  bool oval;
  // Points 0 and 2 are taken as opposite ends of one axis, and points 1 and 3 must sit level with
  // its middle. Anchors (5,0), (10,4), (5,8), (0,4) have a vertical axis with h = 4, and both side
  // points have y = 4, so this is an oval.
  if (std::abs(x0 - x2) < std::abs(y0 - y2)) {
    double h = (y0 + y2) / 2;
    oval = std::abs(y1 - h) <= 1e-8 && std::abs(y3 - h) <= 1e-8;
  } else {
    double h = (x0 + x2) / 2;
    oval = std::abs(x1 - h) <= 1e-8 && std::abs(x3 - h) <= 1e-8;
  }
  return oval ? kOval : kPolygon;
}

}  // namespace indd
