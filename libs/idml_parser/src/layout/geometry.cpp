// Item geometry: number lists, points and transforms, transforms composed up to a spread, path
// boxes with the extremes of their curves, and the transform tests of frames and pictures.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "idml/page_items.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace idml::layout {

// ---- element access ------------------------------------------------------------------------

namespace {

// Whether the C string equals the text; no length is computed first.
inline bool same(const char* c, std::string_view text) {
  for (char t : text)
    if (*c++ != t) return false;
  return *c == 0;
}

}  // namespace

std::optional<std::string_view> attr(const pugi::xml_node& e, std::string_view name) {
  // pugixml walks the attributes itself in one call, where a walk here would make a call for
  // every step and every name; it takes the name NUL-terminated.
  char key[64];
  if (name.size() < sizeof key && name.find('\0') == std::string_view::npos) {
    std::memcpy(key, name.data(), name.size());
    key[name.size()] = 0;
    pugi::xml_attribute a = e.attribute(key);
    return a ? std::optional<std::string_view>(a.value()) : std::nullopt;
  }
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
    if (same(a.name(), name)) return std::string_view(a.value());
  return std::nullopt;
}

bool attr_is(const pugi::xml_node& e, std::string_view name, std::string_view value) {
  auto v = attr(e, name);
  return v && *v == value;
}

bool is_named(const pugi::xml_node& e, std::string_view name) {
  // Only elements match. Other nodes have no name or one that a match would not tell apart
  // (a processing instruction's target), so the node type is asked once the name fits.
  const char* n = e.name();
  // Compare; on a mismatch, the local name after the last prefix separator is compared.
  const char* c = n;
  size_t i = 0;
  while (i < name.size() && *c == name[i]) ++c, ++i;
  if (i == name.size() && *c == 0) return e.type() == pugi::node_element;
  const char* colon = std::strrchr(n, ':');
  return colon && same(colon + 1, name) && e.type() == pugi::node_element;
}

pugi::xml_node child(const pugi::xml_node& e, std::string_view name) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (is_named(c, name)) return c;
  return {};
}

bool is_graphic_name(std::string_view n) {
  return n == "Image" || n == "PDF" || n == "EPS" || n == "WMF" || n == "PICT" || n == "ImportedPage";
}

pugi::xml_node graphic_child(const pugi::xml_node& e) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && is_graphic_name(support::local_name(c))) return c;
  return {};
}

// ---- numbers ---------------------------------------------------------------------------------

namespace {

constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// A plain decimal ("-170.0787401574803": a sign, digits with at most one point, digits on
// both sides of it) read in one pass. When the mantissa and the power of ten are both exact in
// a double, one correctly rounded division gives the correctly rounded value; longer mantissas
// go to from_chars, as the full parser does. False for every other form.
inline bool plain_number(std::string_view t, double& out) {
  const size_t n = t.size();
  size_t i = 0;
  bool negative = false;
  if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  const size_t body = i;
  uint64_t m = 0;
  int digits = 0, frac = 0, int_digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(t[i]) - static_cast<unsigned>('0');
    if (d < 10) {
      if (digits == 19) return false;
      m = m * 10 + d;
      ++digits;
      if (point) ++frac;
      else ++int_digits;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (int_digits == 0 || (point && frac == 0)) return false;
  double v;
  if (m <= (uint64_t{1} << 53) && frac <= 22) {
    v = static_cast<double>(m) / kPow10[frac];
  } else {
    auto [ptr, ec] = std::from_chars(t.data() + body, t.data() + n, v, std::chars_format::general);
    if (ec != std::errc() || ptr != t.data() + n) return false;
  }
  out = negative ? -v : v;
  return true;
}

// The plain decimal that starts at `pos` and runs to white space or the end, read as
// plain_number reads it, without finding the token's end first: the end of the number, or 0
// when the token there is of another form.
inline size_t plain_number_at(std::string_view text, size_t pos, double& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* q = begin + pos;
  bool negative = false;
  if (*q == '-' || *q == '+') negative = *q++ == '-';
  const char* const body = q;
  uint64_t m = 0;  // wraps past 19 digits; such numbers go the long way
  while (q < end && static_cast<unsigned>(*q - '0') < 10) m = m * 10 + static_cast<unsigned>(*q++ - '0');
  const size_t int_digits = static_cast<size_t>(q - body);
  size_t frac = 0;
  if (q < end && *q == '.') {
    const char* f = ++q;
    while (q < end && static_cast<unsigned>(*q - '0') < 10) m = m * 10 + static_cast<unsigned>(*q++ - '0');
    frac = static_cast<size_t>(q - f);
    if (frac == 0) return 0;
  }
  if (int_digits == 0 || int_digits + frac > 19) return 0;
  if (q < end && !ascii_space(static_cast<unsigned char>(*q))) return 0;
  double v;
  if (m <= (uint64_t{1} << 53) && frac <= 22) {
    v = static_cast<double>(m) / kPow10[frac];
  } else {
    auto [ptr, ec] = std::from_chars(body, q, v, std::chars_format::general);
    if (ec != std::errc() || ptr != q) return 0;
  }
  out = negative ? -v : v;
  return static_cast<size_t>(q - begin);
}

std::optional<double> number_token(std::string_view t) {
  double v;
  if (plain_number(t, v)) return v;
  return support::parse_decimal(t, true);
}

}  // namespace

std::vector<double> parse_f64_list(std::string_view text) {
  std::vector<double> out;
  size_t pos = 0, start = 0;
  bool in_token = false;
  auto flush = [&](size_t end) {
    if (in_token)
      if (auto d = number_token(text.substr(start, end - start))) out.push_back(*d);
    in_token = false;
  };
  while (pos < text.size()) {
    size_t here = pos;
    unsigned char b = static_cast<unsigned char>(text[pos]);
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
      ++pos;
    } else {
      char32_t c = support::decode_utf8(text, pos);
      space = support::is_white_space(c);
    }
    if (space) {
      flush(here);
    } else if (!in_token) {
      in_token = true;
      start = here;
    }
  }
  flush(text.size());
  return out;
}

double attr_f64(const pugi::xml_node& e, std::string_view name) {
  auto v = attr(e, name);
  if (!v) return 0.0;
  return number_token(*v).value_or(0.0);
}

namespace {

// Exactly N numbers of a list, without building it; tokens that are not numbers are dropped.
template <size_t N>
std::optional<std::array<double, N>> parse_exact(std::string_view text) {
  std::array<double, N> out{};
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++pos;
      continue;
    }
    size_t start = pos;
    if (b < 0x80) {
      double v;
      if (size_t end = plain_number_at(text, pos, v)) {
        if (count == N) return std::nullopt;
        out[count++] = v;
        pos = end;
        continue;
      }
    } else {
      size_t probe = pos;
      if (support::is_white_space(support::decode_utf8(text, probe))) {
        pos = probe;
        continue;
      }
    }
    // The token runs to the next white space.
    while (pos < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c >= 0x80 || ascii_space(c)) break;
      ++pos;
    }
    while (pos < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
      if (c >= 0x80) {
        size_t probe = pos;
        if (support::is_white_space(support::decode_utf8(text, probe))) break;
        pos = probe;
        continue;
      }
      ++pos;
    }
    if (auto d = number_token(text.substr(start, pos - start))) {
      if (count == N) return std::nullopt;
      out[count++] = *d;
    }
  }
  if (count != N) return std::nullopt;
  return out;
}

}  // namespace

PathPointAttrs read_path_point(const pugi::xml_node& pt) {
  PathPointAttrs out;
  bool anchor = false, left = false, right = false;
  // The directions of a corner point repeat its anchor's text: a text read once is not read again.
  const char* texts[3];
  std::optional<Point> values[3];
  int parsed = 0;
  auto read = [&](const char* text) {
    for (int i = 0; i < parsed; ++i)
      if (std::strcmp(texts[i], text) == 0) return values[i];
    texts[parsed] = text;
    return values[parsed++] = parse_exact<2>(text);
  };
  for (pugi::xml_attribute a = pt.first_attribute(); a; a = a.next_attribute()) {
    const char* n = a.name();
    if (!anchor && same(n, "Anchor")) anchor = true, out.anchor = read(a.value());
    else if (!left && same(n, "LeftDirection")) left = true, out.left = read(a.value());
    else if (!right && same(n, "RightDirection")) right = true, out.right = read(a.value());
  }
  return out;
}

std::optional<Point> attr_point(const pugi::xml_node& e, std::string_view name) {
  auto v = attr(e, name);
  if (!v) return std::nullopt;
  return parse_exact<2>(*v);
}

std::optional<Point> attr_point_transformed(const pugi::xml_node& e, std::string_view name, const Transform& m) {
  auto p = attr_point(e, name);
  if (!p) return std::nullopt;
  return transform_point(m, *p);
}

std::optional<Transform> parse_transform(std::string_view text) { return parse_exact<6>(text); }

Transform item_transform(const pugi::xml_node& e) {
  auto v = attr(e, "ItemTransform");
  if (!v) return udm::kIdentity;
  return parse_transform(*v).value_or(udm::kIdentity);
}

Transform compose(const Transform& m, const Transform& p) {
  return {m[0] * p[0] + m[1] * p[2], m[0] * p[1] + m[1] * p[3], m[2] * p[0] + m[3] * p[2],
          m[2] * p[1] + m[3] * p[3], m[4] * p[0] + m[5] * p[2] + p[4], m[4] * p[1] + m[5] * p[3] + p[5]};
}

Point transform_point(const Transform& m, Point p) {
  return {m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5]};
}

double determinant(const Transform& m) { return m[0] * m[3] - m[1] * m[2]; }

Transform accumulated_transform(const pugi::xml_node& e, const pugi::xml_node& stop) {
  Transform m = item_transform(e);
  for (pugi::xml_node a = e.parent(); a && a != stop; a = a.parent()) {
    if (a.type() != pugi::node_element) continue;
    if (auto v = attr(a, "ItemTransform")) m = compose(m, parse_transform(*v).value_or(udm::kIdentity));
  }
  return m;
}

// ---- curves and boxes ------------------------------------------------------------------------

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
  return {a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]};
}

void cubic_extrema(Point p0, Point p1, Point p2, Point p3, std::vector<Point>& out) {
  for (int axis = 0; axis < 2; ++axis) {
    double A = p3[axis] + 3 * p1[axis] - p0[axis] - 3 * p2[axis];
    double B = 2 * (p0[axis] - 2 * p1[axis] + p2[axis]);
    double C = p1[axis] - p0[axis];
    double roots[2];
    int count = 0;
    if (std::fabs(A) >= 1e-12) {
      double D = B * B - 4 * A * C;
      if (D >= 0) {
        double s = std::sqrt(D);
        roots[count++] = (s - B) / (2 * A);
        roots[count++] = (-B - s) / (2 * A);
      }
    } else if (std::fabs(B) > 1e-12) {
      roots[count++] = -C / B;
    }
    for (int i = 0; i < count; ++i)
      if (roots[i] > 0 && roots[i] < 1) out.push_back(cubic_at(p0, p1, p2, p3, roots[i]));
  }
}

namespace {

struct BoxAcc {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  void add(Point p) {
    any = true;
    // fmin/fmax pass over a NaN operand.
    x0 = std::fmin(x0, p[0]), y0 = std::fmin(y0, p[1]);
    x1 = std::fmax(x1, p[0]), y1 = std::fmax(y1, p[1]);
  }
  std::optional<Rect> rect() const {
    if (!any) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }
};

struct RawPoint {
  Point anchor, left, right;
};

// Adds a path's transformed points and the extremes of its curves to the box.
void add_path(BoxAcc& box, const std::vector<RawPoint>& pts, bool open, std::vector<Point>& extra) {
  for (const RawPoint& p : pts) box.add(p.anchor);
  size_t n = pts.size();
  size_t segments = n == 0 ? 0 : open ? n - 1 : n;
  for (size_t i = 0; i < segments; ++i) {
    const RawPoint& a = pts[i];
    const RawPoint& b = pts[(i + 1) % n];
    extra.clear();
    cubic_extrema(a.anchor, a.right, b.left, b.anchor, extra);
    for (Point p : extra) box.add(p);
  }
}

void add_point(std::vector<RawPoint>& pts, const PathPointAttrs& a, const Transform& m) {
  if (!a.anchor) return;
  Point anchor = transform_point(m, *a.anchor);
  pts.push_back({anchor, a.left ? transform_point(m, *a.left) : anchor, a.right ? transform_point(m, *a.right) : anchor});
}

}  // namespace

std::optional<Rect> path_geometry_bounds(const pugi::xml_node& geometry, const Transform& m) {
  BoxAcc box;
  std::vector<RawPoint> pts;
  std::vector<Point> extra;
  for_each_descendant(geometry, [&](const pugi::xml_node& path) {
    if (!is_named(path, "GeometryPathType")) return;
    pts.clear();
    for_each_descendant(path, [&](const pugi::xml_node& pt) {
      if (is_named(pt, "PathPointType")) add_point(pts, read_path_point(pt), m);
    });
    add_path(box, pts, attr_is(path, "PathOpen", "true"), extra);
  });
  return box.rect();
}

std::optional<Rect> path_geometry_bounds(const ItemPaths& paths, const Transform& m) {
  BoxAcc box;
  std::vector<RawPoint> pts;
  std::vector<Point> extra;
  for (const GeometryPath& path : paths.paths) {
    pts.clear();
    for (const PathPointAttrs& a : path.points) add_point(pts, a, m);
    add_path(box, pts, path.open, extra);
  }
  return box.rect();
}

namespace {

// One walk below a PathGeometry: each point is read once and goes to every path it lies below
// (`open` holds the paths the walk is inside of), paths in document order.
void collect_paths(const pugi::xml_node& parent, std::vector<size_t>& open, ItemPaths& out) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (is_named(c, "PathPointType")) {
      if (!open.empty()) {
        const PathPointAttrs a = read_path_point(c);
        for (size_t i : open) out.paths[i].points.push_back(a);
      }
    } else if (is_named(c, "GeometryPathType")) {
      GeometryPath& path = out.paths.emplace_back();
      path.node = c;
      path.direct = parent == out.geometry;
      path.open = attr_is(c, "PathOpen", "true");
      open.push_back(out.paths.size() - 1);
      collect_paths(c, open, out);
      open.pop_back();
      continue;
    }
    if (c.first_child()) collect_paths(c, open, out);
  }
}

}  // namespace

ItemPaths read_item_paths(const pugi::xml_node& item) {
  ItemPaths out;
  out.geometry = child(child(item, "Properties"), "PathGeometry");
  if (!out.geometry) return out;
  std::vector<size_t> open;
  collect_paths(out.geometry, open, out);
  return out;
}

std::optional<Rect> item_path_bounds(const pugi::xml_node& item, const pugi::xml_node& stop) {
  pugi::xml_node props = child(item, "Properties");
  pugi::xml_node geometry = props ? child(props, "PathGeometry") : pugi::xml_node();
  if (!geometry) return std::nullopt;
  return path_geometry_bounds(geometry, accumulated_transform(item, stop));
}

std::vector<Point> path_anchor_points(const pugi::xml_node& e) {
  std::vector<Point> out;
  auto take = [&](const pugi::xml_node& pt) {
    if (!is_named(pt, "PathPointType")) return;
    if (auto a = attr_point(pt, "Anchor")) out.push_back(*a);
  };
  take(e);
  for_each_descendant(e, take);
  return out;
}

std::optional<std::array<double, 2>> inner_anchor_size(const pugi::xml_node& item) {
  pugi::xml_node props = child(item, "Properties");
  if (!props) return std::nullopt;
  BoxAcc box;
  for (Point p : path_anchor_points(props)) box.add(p);
  auto r = box.rect();
  if (!r) return std::nullopt;
  return std::array<double, 2>{(*r)[2], (*r)[3]};
}

// ---- transform tests -------------------------------------------------------------------------

LinearTest test_linear(const Transform& t) {
  LinearTest r;
  double a = t[0], b = t[1], c = t[2], d = t[3];
  r.flipped = a * d - b * c < -1e-9;
  if (r.flipped) a = -a, b = -b;
  double s = std::fabs(a * c + b * d) / std::max(std::hypot(a, b) * std::hypot(c, d), 1e-12);
  r.skewed = s > 1e-4;
  r.angle_deg = std::atan2(b, a) * 57.29577951308232;
  r.rotated = !r.skewed && std::fabs(r.angle_deg) > 0.01;
  return r;
}

TransformFlags transform_flags(const pugi::xml_node& item) {
  TransformFlags f;
  LinearTest own = test_linear(item_transform(item));
  f.rotated = own.rotated, f.flipped = own.flipped, f.skewed = own.skewed;
  for_each_descendant(item, [&](const pugi::xml_node& e) {
    pugi::xml_node props = child(e, "Properties");
    if (!props) return;
    BoxAcc box;
    for (Point p : path_anchor_points(props)) box.add(p);
    auto r = box.rect();
    if (!r) return;
    double w = (*r)[2], h = (*r)[3];
    Transform t = accumulated_transform(e, item);
    if (std::fabs(t[0]) > 1e-9 && std::fabs(t[3]) > 1e-9 && std::fabs(t[1] / std::fabs(t[0])) < 0.01 &&
        std::fabs(t[2] / std::fabs(t[3])) < 0.01 && std::fabs(w * t[1]) < 0.25 && std::fabs(h * t[2]) < 0.25)
      t[1] = t[2] = 0;
    LinearTest c = test_linear(t);
    f.child_rotated = f.child_rotated || c.rotated;
    f.child_flipped = f.child_flipped || c.flipped;
    f.child_skewed = f.child_skewed || c.skewed;
  });
  return f;
}

bool points_at_rect_corners(const std::vector<Point>& points, double w, double h) {
  return std::all_of(points.begin(), points.end(), [&](Point p) {
    bool x = std::fabs(p[0]) < 0.001 || std::fabs(p[0] - w) < 0.001;
    bool y = std::fabs(p[1]) < 0.001 || std::fabs(p[1] - h) < 0.001;
    return x && y;
  });
}

// ---- visibility --------------------------------------------------------------------------------

bool is_hidden_item(const pugi::xml_node& item, const pugi::xml_node& stop, const LayerSet& hidden_layers) {
  for (pugi::xml_node e = item; e; e = e.parent()) {
    if (e.type() != pugi::node_element) continue;
    // The first Visible and the first ItemLayer (each looked for by pugixml in one call).
    if (pugi::xml_attribute visible = e.attribute("Visible"); visible && same(visible.value(), "false")) return true;
    if (!hidden_layers.empty())
      if (pugi::xml_attribute layer = e.attribute("ItemLayer");
          layer && std::binary_search(hidden_layers.begin(), hidden_layers.end(), std::string_view(layer.value()),
                                      std::less<>()))
        return true;
    if (e == stop) return false;
  }
  return false;
}

namespace {

// The OverrideList tokens in the order written.
std::vector<std::string> override_tokens(const pugi::xml_node& e) {
  std::vector<std::string> out;
  auto v = attr(e, "OverrideList");
  if (!v) return out;
  std::string_view text = *v;
  size_t pos = 0, start = 0;
  bool in_token = false;
  auto flush = [&](size_t end) {
    if (in_token) out.emplace_back(text.substr(start, end - start));
    in_token = false;
  };
  while (pos < text.size()) {
    size_t here = pos;
    char32_t c = support::decode_utf8(text, pos);
    if (support::is_white_space(c)) flush(here);
    else if (!in_token) in_token = true, start = here;
  }
  flush(text.size());
  return out;
}

}  // namespace

std::vector<std::string> page_override_set(const pugi::xml_node& e) {
  std::vector<std::string> out = override_tokens(e);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> page_override_pairs(const pugi::xml_node& e) {
  // The list pairs each master item the page overrides with the page's own copy of it, or "n"
  // when the page deleted its copy.
  std::vector<std::string> tokens = override_tokens(e);
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i + 1 < tokens.size(); i += 2)
    if (tokens[i + 1] != "n") out.emplace_back(std::move(tokens[i]), std::move(tokens[i + 1]));
  return out;
}

}  // namespace idml::layout
