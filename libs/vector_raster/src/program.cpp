// The PostScript program of a shape list. Nothing of the document but numbers reaches the text:
// names, labels and ids never do, and every number is written by one formatter that refuses
// what is not finite or absurdly large.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "program_writer.h"
#include "raster/program.h"

namespace raster {

namespace {

using udm::Point;

bool has(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

class Writer {
 public:
  explicit Writer(size_t limit) : limit_(limit) {}

  std::string out;
  bool bad = false;
  bool over = false;

  void text(std::string_view s) { out += s; }
  void line(std::string_view s) {
    out += s;
    out += '\n';
  }
  void num(double v, int decimals) {
    if (!(std::fabs(v) <= detail::kMaxCoordinate)) {
      bad = true;
      v = 0;
    }
    // Fixed notation rounded as printf's "%.*f" rounds, without its format parsing: the same text.
    char buf[48];
    auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    out.append(buf, written.ptr);
  }
  // Counts drawing commands; false once past the limit, after which nothing more is written.
  bool count(size_t n) {
    commands_ += n;
    if (commands_ > limit_) over = true;
    return !over;
  }
  size_t commands() const { return commands_; }

 private:
  size_t limit_;
  size_t commands_ = 0;
};

struct Mapping {
  double x0, y1;
};

void put_point(Writer& w, Point p, Mapping m) {
  w.num(p[0] - m.x0, 4);
  w.text(" ");
  w.num(m.y1 - p[1], 4);
}

void write_path(Writer& w, const udm::ShapePath& path, Mapping m) {
  for (const SubPath& sp : outline(path)) {
    if (!w.count(sp.segs.size() + 1)) return;
    put_point(w, sp.start, m);
    w.line(" moveto");
    for (const Seg& s : sp.segs) {
      if (s.kind == Seg::Kind::Line) {
        put_point(w, s.end, m);
        w.line(" lineto");
      } else {
        put_point(w, s.c1, m);
        w.text(" ");
        put_point(w, s.c2, m);
        w.text(" ");
        put_point(w, s.end, m);
        w.line(" curveto");
      }
    }
    if (sp.closed) w.line("closepath");
  }
}

void write_rgb(Writer& w, const udm::Rgb& c) {
  for (int i = 0; i < 3; ++i) {
    w.num(c[static_cast<size_t>(i)] / 255.0, 4);
    w.text(" ");
  }
  w.line("setrgbcolor");
}

// A group opens with its opacity already set; inside it everything paints opaque.
void open_group(Writer& w, double pct, double page_w, double page_h) {
  w.line("gsave");
  w.num(detail::group_fraction(pct), detail::kGroupFractionDecimals);
  w.line(" .setfillconstantalpha");
  w.text("<< /Isolated true >> 0 0 ");
  w.num(page_w, 4);
  w.text(" ");
  w.num(page_h, 4);
  w.line(" .begintransparencygroup");
  w.line("1 .setfillconstantalpha");
}

void close_group(Writer& w) {
  w.line(".endtransparencygroup");
  w.line("grestore");
}

void write_join(Writer& w, const udm::VectorShape& s) {
  int join = s.line_join == "Round" ? 1 : s.line_join == "Bevel" ? 2 : 0;
  w.line(std::to_string(join) + " setlinejoin");
  w.line(std::to_string(detail::line_cap_code(s)) + " setlinecap");
  w.num(std::max(1.0, s.miter_limit.value_or(4.0)), 3);
  w.line(" setmiterlimit");
}

// The interpreter refuses a dash array with a negative entry or none above 0: such a pattern
// draws solid instead of failing the whole picture. True when a dash was set.
bool write_dash(Writer& w, const udm::VectorShape& s) {
  if (!s.stroke_dash || s.stroke_dash->pattern.empty()) return false;
  const auto& pattern = s.stroke_dash->pattern;
  bool usable = std::none_of(pattern.begin(), pattern.end(), [](double v) { return v < 0; }) &&
                std::any_of(pattern.begin(), pattern.end(), [](double v) { return v > 0; });
  if (!usable || !w.count(pattern.size())) return false;
  w.text("[");
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i) w.text(" ");
    w.num(pattern[i], 4);
  }
  w.line("] 0 setdash");
  if (s.stroke_dash->round) w.line("1 setlinecap");
  return true;
}

struct Piece {
  double t0, t1;
  std::array<double, 3> c0, c1;
};

std::array<double, 3> unit(const udm::Rgb& c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }
std::array<double, 3> unit(const std::array<double, 3>& c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }

std::vector<Piece> gradient_pieces(const udm::GradientFill& g, const ShapeColors* colors) {
  const auto& stops = g.stops;
  const size_t n = stops.size();
  std::vector<Piece> pieces;
  if (n == 0) return pieces;
  auto mix = [&](size_t a, size_t b, double f) -> std::optional<std::array<double, 3>> {
    if (!colors) return std::nullopt;
    return colors->gradient_mix(g, a, b, f);
  };
  std::array<double, 3> first = unit(stops[0].rgb), last = unit(stops[n - 1].rgb);
  if (n >= 2) {
    if (auto c = mix(0, 1, 0.0)) first = unit(*c);
    if (auto c = mix(n - 2, n - 1, 1.0)) last = unit(*c);
  }
  if (stops[0].location > 0) pieces.push_back({0, stops[0].location, first, first});
  for (size_t i = 0; i + 1 < n; ++i) {
    const auto& a = stops[i];
    const auto& b = stops[i + 1];
    if (b.location <= a.location) continue;  // a hard colour step
    const double m = std::clamp(b.midpoint, 0.001, 0.999);
    const bool converted = mix(i, i + 1, 0.5).has_value();
    const auto ca = unit(a.rgb), cb = unit(b.rgb);
    if (std::fabs(m - 0.5) < 1e-9 && !converted) {
      pieces.push_back({a.location, b.location, ca, cb});
      continue;
    }
    const int steps = converted ? kMixSteps : kBlendSteps;
    auto colour = [&](double f) {
      if (auto c = mix(i, i + 1, f)) return unit(*c);
      return std::array<double, 3>{ca[0] + (cb[0] - ca[0]) * f, ca[1] + (cb[1] - ca[1]) * f,
                                   ca[2] + (cb[2] - ca[2]) * f};
    };
    const double span = b.location - a.location;
    for (int k = 0; k < steps; ++k) {
      double u0 = double(k) / steps, u1 = double(k + 1) / steps;
      pieces.push_back({a.location + span * u0, a.location + span * u1, colour(blend(u0, m)), colour(blend(u1, m))});
    }
  }
  if (stops[n - 1].location < 1) pieces.push_back({stops[n - 1].location, 1, last, last});
  if (pieces.empty()) pieces.push_back({0, 1, last, last});
  return pieces;
}

// The pieces as `count` equal spans of [0, 1], each end the colour the pieces give there.
std::vector<Piece> resampled(const std::vector<Piece>& pieces, size_t count) {
  size_t i = 0;
  auto colour_at = [&](double t) {
    while (i + 1 < pieces.size() && pieces[i].t1 <= t) ++i;
    const Piece& p = pieces[i];
    const double f = p.t1 > p.t0 ? std::clamp((t - p.t0) / (p.t1 - p.t0), 0.0, 1.0) : 0.0;
    return std::array<double, 3>{p.c0[0] + (p.c1[0] - p.c0[0]) * f, p.c0[1] + (p.c1[1] - p.c0[1]) * f,
                                 p.c0[2] + (p.c1[2] - p.c0[2]) * f};
  };
  std::vector<Piece> out;
  out.reserve(count);
  std::array<double, 3> c0 = colour_at(0);
  for (size_t k = 0; k < count; ++k) {
    const double t0 = double(k) / double(count), t1 = double(k + 1) / double(count);
    const std::array<double, 3> c1 = colour_at(t1);
    out.push_back({t0, t1, c0, c1});
    c0 = c1;
  }
  return out;
}

void write_colour(Writer& w, const std::array<double, 3>& c) {
  w.text("[");
  for (int i = 0; i < 3; ++i) {
    if (i) w.text(" ");
    w.num(c[static_cast<size_t>(i)], 5);
  }
  w.text("]");
}

// Gradients of at most this many pieces are written as they are, whatever the picture.
constexpr size_t kOrdinaryGradientPieces = 256;

// The interpreter works through every piece of the function for every shape it fills, though a
// picture shows no more colours along a gradient than it has pixels across: a gradient of more
// pieces than the ordinary is written as one piece per pixel across the picture.
void write_function(Writer& w, const udm::GradientFill& g, const ShapeColors* colors, size_t pixels_across) {
  auto pieces = gradient_pieces(g, colors);
  if (pieces.size() > std::max(kOrdinaryGradientPieces, pixels_across))
    pieces = resampled(pieces, std::max<size_t>(pixels_across, 1));
  if (!w.count(pieces.size())) return;
  w.text("<< /FunctionType 3 /Domain [0 1] /Functions [");
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) w.text(" ");
    w.text("<< /FunctionType 2 /Domain [0 1] /C0 ");
    write_colour(w, pieces[i].c0);
    w.text(" /C1 ");
    write_colour(w, pieces[i].c1);
    w.text(" /N 1 >>");
  }
  w.text("] /Bounds [");
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (i) w.text(" ");
    w.num(pieces[i].t1, 6);
  }
  w.text("] /Encode [");
  for (size_t i = 0; i < pieces.size(); ++i) w.text(i ? " 0 1" : "0 1");
  w.text("] >>");
}

void write_gradient(Writer& w, const std::string& body, const udm::GradientFill& g, const ShapeColors* colors,
                    Mapping m, size_t pixels_across) {
  const auto& t = g.transform;
  // A singular matrix makes the interpreter fail the whole picture; it would paint nothing.
  if (!(std::fabs(t[0] * t[3] - t[1] * t[2]) > 1e-12)) return;
  w.line("gsave");
  w.line("newpath");
  w.text(body);
  w.line("clip");
  w.line("newpath");
  w.text("[");
  const double mat[6] = {t[0], -t[1], t[2], -t[3], t[4] - m.x0, m.y1 - t[5]};
  for (int i = 0; i < 6; ++i) {
    if (i) w.text(" ");
    w.num(mat[i], 6);
  }
  w.line("] concat");
  const double sx = g.start[0], sy = g.start[1];
  if (g.kind == udm::GradientKind::Linear) {
    const double a = g.angle_deg * std::numbers::pi / 180.0;
    w.text("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [");
    const double c[4] = {sx, sy, sx + g.length * std::cos(a), sy - g.length * std::sin(a)};
    for (int i = 0; i < 4; ++i) {
      if (i) w.text(" ");
      w.num(c[i], 6);
    }
  } else {
    w.text("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [");
    w.num(sx, 6);
    w.text(" ");
    w.num(sy, 6);
    w.text(" 0 ");
    w.num(sx, 6);
    w.text(" ");
    w.num(sy, 6);
    w.text(" ");
    w.num(g.length, 6);
  }
  w.text("] /Function ");
  write_function(w, g, colors, pixels_across);
  w.line(" /Extend [true true] >> shfill");
  w.line("grestore");
}

// The path an inside or outside stroke follows: the closed geometry scaled about its centre by the
// stroke weight, so that the stroke stays in the picture instead of being clipped. None when the
// stroke is centred on the shape's own paths.
std::optional<std::vector<udm::ShapePath>> aligned_stroke_paths(const udm::VectorShape& s) {
  double grow = 0;
  bool all_closed = std::all_of(s.paths.begin(), s.paths.end(), [](const udm::ShapePath& p) { return !p.open; });
  if (all_closed && s.stroke_alignment == "InsideAlignment") grow = -s.stroke_weight_pt;
  if (all_closed && s.stroke_alignment == "OutsideAlignment") grow = s.stroke_weight_pt;
  if (grow == 0) return std::nullopt;
  auto b = udm::geometry_bounds(std::vector<const udm::VectorShape*>{&s});
  if (!b) return std::nullopt;
  const double cx = ((*b)[0] + (*b)[2]) / 2, cy = ((*b)[1] + (*b)[3]) / 2;
  const double w = (*b)[2] - (*b)[0], h = (*b)[3] - (*b)[1];
  const double kx = (w > 0 && w + grow > 0) ? (w + grow) / w : 1;
  const double ky = (h > 0 && h + grow > 0) ? (h + grow) / h : 1;
  auto move = [&](Point p) { return Point{cx + (p[0] - cx) * kx, cy + (p[1] - cy) * ky}; };
  std::vector<udm::ShapePath> out = s.paths;
  for (auto& path : out)
    for (auto& p : path.points) {
      p.anchor = move(p.anchor);
      p.left = move(p.left);
      p.right = move(p.right);
    }
  return out;
}

// Groups nested deeper than this are folded into the innermost one (their opacities multiplied):
// every level of nesting holds a buffer of the whole page in the interpreter.
constexpr size_t kMaxGroupDepth = 8;

std::vector<udm::GroupOpacity> group_chain(const udm::VectorShape& s) {
  if (s.group_opacity.size() <= kMaxGroupDepth) return s.group_opacity;
  std::vector<udm::GroupOpacity> chain(s.group_opacity.begin(), s.group_opacity.begin() + (kMaxGroupDepth - 1));
  udm::GroupOpacity inner{"", 100};
  for (size_t i = kMaxGroupDepth - 1; i < s.group_opacity.size(); ++i) {
    inner.id += s.group_opacity[i].id + '\n';
    inner.opacity_pct *= s.group_opacity[i].opacity_pct / 100;
  }
  chain.push_back(std::move(inner));
  return chain;
}

}  // namespace

double blend(double u, double m) {
  const double a = (m - 0.5) / (m * (1 - m));
  return a * u * u + (1 - a) * u;
}

std::string gradient_function(const udm::GradientFill& gradient, const ShapeColors* colors, size_t pixels_across) {
  Writer w(std::numeric_limits<size_t>::max());
  write_function(w, gradient, colors, pixels_across);
  return w.out;
}

namespace detail {

Paint paint_of(const udm::VectorShape& s, const ShapeColors* colors) {
  // Both colours are asked for whatever is drawn: the provider counts what it converts.
  std::optional<udm::Rgb> fill = colors ? colors->fill(s) : std::nullopt;
  if (!fill) fill = s.fill_rgb;
  std::optional<udm::Rgb> stroke = colors ? colors->stroke(s) : std::nullopt;
  if (!stroke) stroke = s.stroke_rgb;
  Paint paint;
  const bool gradient_ok = !has(s.unsupported, "gradient_fill");
  if (gradient_ok && s.fill_gradient && s.fill_gradient->stops.size() >= 2)
    paint.gradient = &*s.fill_gradient;
  else if (gradient_ok)
    paint.fill = fill;
  if (s.stroke_weight_pt > 0 && !has(s.unsupported, "gradient_stroke")) paint.stroke = stroke;
  return paint;
}

int line_cap_code(const udm::VectorShape& s) { return s.line_cap == "Round" ? 1 : s.line_cap == "Projecting" ? 2 : 0; }

ProgramText write_program(const ShapeList& shapes, const ShapeColors* colors, const udm::Box& region,
                          size_t command_limit, size_t pixels_across) {
  const double page_w = region[2] - region[0], page_h = region[3] - region[1];
  const Mapping m{region[0], region[3]};
  Writer w(command_limit);
  ProgramText result;
  std::vector<std::string> open;  // ids of the enclosing groups now open, outermost first

  // The first gsave after the page's size is set makes the interpreter build its page device
  // dictionary anew, which costs more than painting a small picture. A picture of plain fills and
  // strokes needs no saved state: every paint sets the colour, the stroke everything it uses, and
  // the page's closing initgraphics resets the rest. Pictures with clips, shadings or transparency
  // keep every paint inside its own gsave.
  const bool plain = std::none_of(shapes.begin(), shapes.end(), [](const udm::VectorShape* s) {
    return s->opacity_pct < 100 || !s->clip.empty() || !s->group_opacity.empty() ||
           (s->fill_gradient && s->fill_gradient->stops.size() >= 2 && !has(s->unsupported, "gradient_fill"));
  });
  bool dashed = false;  // a stroke of a plain picture left its dash set

  for (size_t index = 0; index < shapes.size() && !w.over; ++index) {
    const udm::VectorShape& s = shapes[index];
    const bool bad_before = w.bad;
    const Paint paint = paint_of(s, colors);
    const udm::GradientFill* gradient = paint.gradient;
    const std::optional<udm::Rgb>& fill = paint.fill;
    const std::optional<udm::Rgb>& stroke = paint.stroke;
    const bool filled = gradient || fill;
    const bool stroked = stroke.has_value();
    if (!filled && !stroked) continue;

    // Consecutive shapes of the same groups share their transparency groups.
    const std::vector<udm::GroupOpacity> chain = group_chain(s);
    size_t common = 0;
    while (common < open.size() && common < chain.size() && open[common] == chain[common].id) ++common;
    while (open.size() > common) {
      close_group(w);
      open.pop_back();
    }
    for (size_t g = common; g < chain.size(); ++g) {
      open_group(w, chain[g].opacity_pct, page_w, page_h);
      open.push_back(chain[g].id);
      result.uses_groups = true;
    }
    const bool own_group = s.opacity_pct < 100;
    if (own_group) {
      open_group(w, s.opacity_pct, page_w, page_h);
      result.uses_groups = true;
    }

    Writer body(command_limit);
    for (const auto& path : s.paths) write_path(body, path, m);
    w.bad = w.bad || body.bad;
    // The body is drawn once for the fill and once more for the stroke.
    if (!w.count(body.commands() * ((filled ? 1 : 0) + (stroked ? 1 : 0))) || body.over) {
      w.over = true;
      break;
    }

    if (!s.clip.empty()) {
      w.line("gsave");
      for (const auto& frame : s.clip) {
        w.line("newpath");
        for (const auto& path : frame) write_path(w, path, m);
        w.line("eoclip");
        w.line("newpath");
      }
    }
    if (filled) {
      if (gradient) {
        write_gradient(w, body.out, *gradient, colors, m, pixels_across);
      } else {
        if (!plain) w.line("gsave");
        write_rgb(w, *fill);
        w.line("newpath");
        w.text(body.out);
        w.line("fill");
        if (!plain) w.line("grestore");
      }
    }
    if (stroked) {
      const auto aligned = aligned_stroke_paths(s);
      if (!plain) w.line("gsave");
      write_rgb(w, *stroke);
      w.num(s.stroke_weight_pt, 4);
      w.line(" setlinewidth");
      write_join(w, s);
      const bool dash = write_dash(w, s);
      if (plain && !dash && dashed) w.line("[] 0 setdash");
      dashed = plain && dash;
      w.line("newpath");
      if (aligned) {
        for (const auto& path : *aligned) write_path(w, path, m);
      } else {
        w.text(body.out);
      }
      w.line("stroke");
      if (!plain) w.line("grestore");
    }
    if (!s.clip.empty()) w.line("grestore");
    if (own_group) close_group(w);
    if (w.bad && !bad_before && !result.bad_number_at) result.bad_number_at = index;
  }
  while (!open.empty()) {
    close_group(w);
    open.pop_back();
  }
  result.over_limit = w.over;

  Writer head(command_limit);
  head.line("%!PS-Adobe-3.0");
  // The page's size goes to the device itself, which is put back into service and cleared: the
  // page device machinery (its dictionary merged and checked, its procedures run) costs as much
  // as drawing a small picture. Putting the device back reopens it at the new size and sets the
  // graphics state up for it, but keeps the pixels of the page before.
  head.text("mark /PageSize [");
  head.num(page_w, 4);
  head.text(" ");
  head.num(page_h, 4);
  head.line("] currentdevice putdeviceprops setdevice erasepage");
  // Transparency groups need the page set up for them before anything is painted. The
  // compositor leaves state behind in the interpreter's memory that turns off antialiasing for
  // the compositor of a later page: save and restore drop it.
  if (result.uses_groups) head.line("save 0 .pushpdf14devicefilter");
  result.text = std::move(head.out);
  result.text += w.out;
  if (result.uses_groups) result.text += ".poppdf14devicefilter restore\n";
  result.text += "showpage\n";
  if (head.bad && !result.bad_number_at) result.bad_number_at = shapes.size();
  return result;
}

}  // namespace detail

std::string program(ShapeList shapes, const ShapeColors* colors, const udm::Box& region) {
  return detail::write_program(shapes, colors, region).text;
}

}  // namespace raster
