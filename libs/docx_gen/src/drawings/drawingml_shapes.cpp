// Frame shapes (geometry, corners, fill, line and shadow), vector shapes as DrawingML shapes,
// and the pictures drawn for the shapes of objects in runs.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "docx/context/text_writer.h"
#include "docx/drawings/anchor.h"
#include "docx/drawings/shape_pic.h"
#include "images/media.h"
#include "images/shape_color.h"
#include "raster/program.h"
#include "raster/renderer.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx {

namespace {

using Map = std::function<udm::Point(udm::Point)>;

// Map callbacks return EMU, not points, so the only work left here is rounding. Clamping to
// kMaxCoordinateEmu in both directions keeps an extreme point from producing a coordinate beyond
// that limit.
void write_pt(Xml& xml, const Map& map, udm::Point p) {
  udm::Point q = map(p);
  auto coordinate = [](double emu) { return num(support::round_clamped<long long>(emu, -kMaxCoordinateEmu, kMaxCoordinateEmu)); };
  xml.empty("a:pt", {{"x", coordinate(q[0])}, {"y", coordinate(q[1])}});
}

// One subpath as path commands; `close` closes it whatever its own flag says.
void write_subpath(Xml& xml, const raster::SubPath& sub, const Map& map, bool close) {
  xml.open("a:moveTo");
  write_pt(xml, map, sub.start);
  xml.close("a:moveTo");
  for (const raster::Seg& s : sub.segs) {
    if (s.kind == raster::Seg::Kind::Line) {
      xml.open("a:lnTo");
      write_pt(xml, map, s.end);
      xml.close("a:lnTo");
    } else {
      xml.open("a:cubicBezTo");
      for (udm::Point p : {s.c1, s.c2, s.end}) write_pt(xml, map, p);
      xml.close("a:cubicBezTo");
    }
  }
  // Fill passes set `close` so that open subpaths still bound an area; stroke passes leave it
  // false so that no extra edge is drawn between the end and the start.
  if (close || sub.closed) xml.empty("a:close");
}

// Flattens the shape's paths into one list in document order. Callers test the closed flag on
// these subpaths to decide how many a:path elements they need.
std::vector<raster::SubPath> outlines(const udm::VectorShape& shape) {
  std::vector<raster::SubPath> out;
  for (const udm::ShapePath& p : shape.paths)
    for (raster::SubPath& s : raster::outline(p)) out.push_back(std::move(s));
  return out;
}


}  // namespace

// ---- frame shapes ---------------------------------------------------------------------------

bool write_shape_geom(Xml& xml, const udm::VectorShape& shape, double width, double height) {
  // Every check that can fail runs before the first write, so a false return leaves the XML
  // untouched and the caller can still write another geometry.
  auto bounds = udm::geometry_bounds(std::vector<const udm::VectorShape*>{&shape});
  if (!bounds || width <= 0 || height <= 0) return false;
  const auto [x0, y0, x1, y1] = *bounds;
  // The map below divides by both extents, so a shape that is flat in either direction, such as a
  // horizontal line, is refused here.
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
  const std::vector<raster::SubPath> subs = outlines(shape);
  if (subs.empty()) return false;
  const std::string cx = num(positive_emu(width)), cy = num(positive_emu(height));
  // Stretches the geometry bounds onto the frame size, each axis on its own. With bounds from x 10
  // to 60 and a width of 100, x 35 maps to 100 * 25 / 50 = 50 pt, which is 635000 EMU.
  Map map = [&](udm::Point p) -> udm::Point {
    return {width * (p[0] - x0) / (x1 - x0) * 12700, height * (p[1] - y0) / (y1 - y0) * 12700};
  };
  xml.open("a:custGeom").empty("a:avLst").empty("a:gdLst").empty("a:ahLst").empty("a:cxnLst");
  xml.empty("a:rect", {{"l", "0"}, {"t", "0"}, {"r", "r"}, {"b", "b"}}).open("a:pathLst");
  const bool all_closed = std::all_of(subs.begin(), subs.end(), [](const raster::SubPath& s) { return s.closed; });
  if (all_closed) {
    xml.open("a:path", {{"w", cx}, {"h", cy}});
    for (const raster::SubPath& s : subs) write_subpath(xml, s, map, false);
    xml.close("a:path");
  } else {
    // With an open subpath present, fill and stroke need different outlines. The first a:path
    // closes everything and turns the stroke off; the second has no fill and keeps each subpath as
    // it is, so the closing edge is filled up to but never stroked.
    xml.open("a:path", {{"w", cx}, {"h", cy}, {"stroke", "0"}});
    for (const raster::SubPath& s : subs) write_subpath(xml, s, map, true);
    xml.close("a:path").open("a:path", {{"w", cx}, {"h", cy}, {"fill", "none"}});
    for (const raster::SubPath& s : subs) write_subpath(xml, s, map, false);
    xml.close("a:path");
  }
  xml.close("a:pathLst").close("a:custGeom");
  return true;
}

void write_frame_corners(Xml& xml, body::Ctx& ctx, std::string_view id, const udm::TextFramePrefs* prefs, double width,
                         double height) {
  // Without corner records or a usable size, a preset rectangle is written, so exactly one
  // geometry element comes out of each call.
  if (!prefs || !prefs->corners || width <= 0 || height <= 0) {
    xml.open("a:prstGeom", {{"prst", "rect"}}).empty("a:avLst").close("a:prstGeom");
    return;
  }
  // Path order: top-left, top-right, bottom-right, bottom-left; the record holds top-left,
  // top-right, bottom-left, bottom-right.
  const std::array<udm::FrameCorner, 4>& c = *prefs->corners;
  const std::array<udm::FrameCorner, 4> corner{c[0], c[1], c[3], c[2]};
  const std::array<udm::Point, 4> at{udm::Point{0, 0}, udm::Point{width, 0}, udm::Point{width, height}, udm::Point{0, height}};
  std::array<double, 4> r{};
  bool fancy = false;
  for (size_t i = 0; i < 4; ++i) {
    if (corner[i].kind == udm::FrameCornerKind::None) continue;
    // Half the shorter side is the limit, so two corners on one edge can meet but not overlap. On
    // a 100 by 40 frame a radius of 30 becomes 20. Corners of kind None keep radius 0.
    r[i] = std::min(corner[i].radius, std::min(width, height) / 2);
    fancy = fancy || corner[i].kind == udm::FrameCornerKind::Fancy;
  }
  if (fancy) ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "frame " + std::string(id) + ": fancy corner written as an inset corner");
  auto pt = [&](std::string_view element, udm::Point p) {
    xml.open(element).empty("a:pt", {{"x", num(emu(p[0]))}, {"y", num(emu(p[1]))}}).close(element);
  };
  auto unit = [](udm::Point from, udm::Point to) {
    double dx = to[0] - from[0], dy = to[1] - from[1], l = std::hypot(dx, dy);
    // Coincident points give a zero vector instead of a division by zero.
    return l > 0 ? udm::Point{dx / l, dy / l} : udm::Point{0, 0};
  };
  // Direction from the centre to p in 60000ths of a degree. The y axis points down, so angles grow
  // clockwise: right is 0, down is 90, up is 270. The modulo turns a value that rounds up to a
  // full 360 degrees back into 0.
  auto angle = [](udm::Point p, udm::Point centre) {
    double a = std::atan2(p[1] - centre[1], p[0] - centre[0]) * 180 / std::numbers::pi;
    if (a < 0) a += 360;
    return num(support::round_half_away<long long>(a * 60000) % 21600000);
  };
  xml.open("a:custGeom").empty("a:avLst").empty("a:gdLst").empty("a:ahLst").empty("a:cxnLst");
  xml.empty("a:rect", {{"l", "0"}, {"t", "0"}, {"r", "r"}, {"b", "b"}}).open("a:pathLst");
  xml.open("a:path", {{"w", num(positive_emu(width))}, {"h", num(positive_emu(height))}});
  // The outline starts on the top edge just past the top-left corner, because that corner is drawn
  // last and has to end at this very point.
  pt("a:moveTo", corner[0].kind == udm::FrameCornerKind::None ? at[0] : udm::Point{r[0], 0});
  // Visits the corners as 1, 2, 3, 0, that is clockwise from top-right, with top-left finishing
  // the loop.
  for (size_t step = 1; step <= 4; ++step) {
    size_t i = step % 4;
    const udm::Point p = at[i];
    if (corner[i].kind == udm::FrameCornerKind::None) {
      // A plain top-left corner needs no line, since the path started there and a:close draws the
      // left edge.
      if (i != 0) pt("a:lnTo", p);
      continue;
    }
    // The incoming edge stops at a and the outgoing edge starts at b, both r away from the corner
    // p. For the top-right corner of a 100 by 50 frame with radius 10, p is (100, 0), a is (90, 0)
    // and b is (100, 10). The cases below all lead from a to b.
    udm::Point u_in = unit(p, at[(i + 3) % 4]), u_out = unit(p, at[(i + 1) % 4]);
    udm::Point a{p[0] + r[i] * u_in[0], p[1] + r[i] * u_in[1]};
    udm::Point b{p[0] + r[i] * u_out[0], p[1] + r[i] * u_out[1]};
    pt("a:lnTo", a);
    std::string radius = num(emu(r[i]));
    switch (corner[i].kind) {
      case udm::FrameCornerKind::Rounded: {
        // The centre lies inside the frame, at (90, 10) in the example above. Seen from there a is
        // straight up, so the arc starts at 270 degrees and a clockwise quarter turn ends at b.
        udm::Point centre{a[0] + r[i] * u_out[0], a[1] + r[i] * u_out[1]};
        xml.empty("a:arcTo", {{"wR", radius}, {"hR", radius}, {"stAng", angle(a, centre)}, {"swAng", "5400000"}});
        break;
      }
      case udm::FrameCornerKind::InverseRounded:
        // The circle is centred on the corner itself, so the arc bites into the frame. In the
        // example it starts at 180 degrees and turns back to 90, which is b; the line that follows
        // puts the pen on the exact rounded b.
        xml.empty("a:arcTo", {{"wR", radius}, {"hR", radius}, {"stAng", angle(a, p)}, {"swAng", "-5400000"}});
        pt("a:lnTo", b);
        break;
      case udm::FrameCornerKind::Bevel: pt("a:lnTo", b); break;
      default:  // Inset, and Fancy drawn as an inset
        // The inner point a + b - p completes the square cut out of the corner: (90, 0) + (100,
        // 10) - (100, 0) gives (90, 10).
        pt("a:lnTo", udm::Point{a[0] + b[0] - p[0], a[1] + b[1] - p[1]});
        pt("a:lnTo", b);
        break;
    }
  }
  xml.empty("a:close").close("a:path").close("a:pathLst").close("a:custGeom");
}

// Opacity may be infinite, because write_effect_lst clamps it to 0 to 100, but NaN would pass
// through the clamp. Size and offsets are not clamped there and so must be finite.
bool drop_shadow_drawable(const udm::DropShadow& shadow) {
  return std::isfinite(shadow.size_pt) && std::isfinite(shadow.x_offset_pt) && std::isfinite(shadow.y_offset_pt) &&
         !std::isnan(shadow.opacity_pct);
}

// Builds the texts without reporting them, so that frames and shapes can each add their own
// prefix. An undrawable shadow yields a single note, as its spread, noise and blend mode no longer
// matter.
std::vector<std::string> drop_shadow_notes(const udm::DropShadow& shadow) {
  std::vector<std::string> notes;
  if (!drop_shadow_drawable(shadow)) {
    notes.push_back("drop shadow of size " + support::format_shortest(shadow.size_pt) + ", offset " +
                    support::format_shortest(shadow.x_offset_pt) + " " + support::format_shortest(shadow.y_offset_pt) +
                    " and opacity " + support::format_shortest(shadow.opacity_pct) + "% left out (not a finite number)");
    return notes;
  }
  if (shadow.spread_pct > 0) notes.push_back("drop shadow spread " + support::format_shortest(shadow.spread_pct) + "% not carried");
  if (shadow.noise_pct > 0) notes.push_back("drop shadow noise " + support::format_shortest(shadow.noise_pct) + "% not carried");
  if (shadow.blend_mode && *shadow.blend_mode != "Normal")
    notes.push_back("drop shadow blend mode " + *shadow.blend_mode + " written as normal");
  return notes;
}

// Callers must check drop_shadow_drawable first. The x and y offsets become a distance and a
// clockwise direction: offsets 0 and -7 give distance 7 and direction 270 degrees, written as
// 16200000. Without an offset the direction stays 0.
void write_effect_lst(Xml& xml, const udm::DropShadow& shadow, std::string_view hex) {
  const double dx = shadow.x_offset_pt, dy = shadow.y_offset_pt;
  const double dist = std::hypot(dx, dy);
  double dir = 0;
  if (dist > 0) {
    dir = std::atan2(dy, dx) * 180 / std::numbers::pi;
    if (dir < 0) dir += 360;
  }
  xml.open("a:effectLst");
  xml.open("a:outerShdw", {{"blurRad", num(positive_emu(shadow.size_pt))},
                           {"dist", num(positive_emu(dist))},
                           {"dir", num(support::round_half_away<long long>(dir * 60000) % 21600000)},
                           {"algn", "tl"},
                           {"rotWithShape", "0"}});
  // Alpha is in 1000ths of a percent, so an opacity of 75 becomes 75000.
  long long alpha = support::round_half_away<long long>(std::clamp(shadow.opacity_pct, 0.0, 100.0) * 1000);
  xml.open("a:srgbClr", {{"val", hex}}).empty("a:alpha", {{"val", num(alpha)}}).close("a:srgbClr");
  xml.close("a:outerShdw").close("a:effectLst");
}

// The schema fixes the order of the children: fill, then a:ln, then a:effectLst. Anything that
// cannot be carried over is collected in notes and reported as one diagnostic per frame at the
// end.
void write_shape_fill_stroke(Xml& xml, body::Ctx& ctx, std::string_view id, const udm::TextFramePrefs* prefs) {
  std::vector<std::string> notes;
  std::optional<std::string> fill;
  if (prefs && prefs->fill_color) {
    // A gradient leaves fill empty, so it ends in a:noFill just like a missing colour or a swatch
    // that does not resolve.
    if (prefs->fill_color->starts_with("Gradient/")) notes.push_back("gradient fill written as no fill");
    else fill = body::swatch_hex(ctx, *prefs->fill_color, prefs->fill_tint);
  }
  if (fill) xml.open("a:solidFill").empty("a:srgbClr", {{"val", *fill}}).close("a:solidFill");
  else xml.empty("a:noFill");
  std::optional<std::string> line;
  if (prefs && prefs->stroke_weight > 0 && prefs->stroke_color) {
    if (prefs->stroke_color->starts_with("Gradient/")) notes.push_back("gradient stroke written as no stroke");
    else line = body::swatch_hex(ctx, *prefs->stroke_color, prefs->stroke_tint);
  }
  if (!line) {
    xml.open("a:ln").empty("a:noFill").close("a:ln");
  } else {
    std::optional<std::string_view> dash;
    if (prefs->stroke_type) {
      std::string_view t = *prefs->stroke_type;
      // Keeps the part after the last slash, so "StrokeStyle/Dashed" becomes "Dashed"; a name
      // without a slash is used whole.
      t = t.substr(t.rfind('/') == std::string_view::npos ? 0 : t.rfind('/') + 1);
      if (t == "Dashed") dash = "dash";
      else if (t == "Dotted") dash = "sysDot";
      else notes.push_back("stroke type " + std::string(t) + " written as solid");
    }
    Attrs ln{{"w", num(std::max<long long>(1, line_width_emu(prefs->stroke_weight)))}};
    // DrawingML knows centred and inside line alignment but no outside one, so an outside stroke
    // keeps the default and adds a note.
    if (prefs->stroke_alignment == "OutsideAlignment") notes.push_back("outside stroke alignment written as centered");
    else if (prefs->stroke_alignment == "InsideAlignment") ln.emplace_back("algn", "in");
    xml.open("a:ln", ln).open("a:solidFill").empty("a:srgbClr", {{"val", *line}}).close("a:solidFill");
    if (dash) xml.empty("a:prstDash", {{"val", *dash}});
    xml.close("a:ln");
  }
  // The shadow stays black unless it names a colour that resolves to a swatch.
  if (prefs && prefs->drop_shadow && drop_shadow_drawable(*prefs->drop_shadow)) {
    std::string hex = "000000";
    if (prefs->drop_shadow->color)
      if (auto h = body::swatch_hex(ctx, *prefs->drop_shadow->color, std::nullopt)) hex = *h;
    write_effect_lst(xml, *prefs->drop_shadow, hex);
  }
  // Notes are gathered even for a shadow that was not written, since that is where its omission
  // gets reported.
  if (prefs && prefs->drop_shadow)
    for (std::string& n : drop_shadow_notes(*prefs->drop_shadow)) notes.push_back(std::move(n));
  if (!notes.empty())
    ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "frame " + std::string(id) + ": " + join_strings(notes, "; "));
}

// ---- vector shapes as DrawingML -------------------------------------------------------------

void write_solid_fill_alpha(Xml& xml, const udm::Rgb& rgb, double alpha) {
  xml.open("a:solidFill");
  // Alpha runs from 0 to 1 here and is written in 100000ths, so 0.35 becomes 35000. An opaque
  // colour needs no a:alpha child.
  if (alpha < 1)
    xml.open("a:srgbClr", {{"val", hex_rgb(rgb)}})
        .empty("a:alpha", {{"val", num(support::round_half_away<long long>(alpha * 100000))}})
        .close("a:srgbClr");
  else xml.empty("a:srgbClr", {{"val", hex_rgb(rgb)}});
  xml.close("a:solidFill");
}

// An empty result means the shape has no drop shadow; an unresolved colour falls back to black.
// Each call also reports the shadow's notes, so call it once per shape. A colour comes back even
// for an undrawable shadow, which write_wps_sp_pr then filters out.
std::optional<std::string> shape_shadow_colour(body::Ctx& ctx, const udm::VectorShape& shape) {
  if (!shape.drop_shadow) return std::nullopt;
  std::vector<std::string> notes = drop_shadow_notes(*shape.drop_shadow);
  if (!notes.empty()) ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "shape " + shape.id + ": " + join_strings(notes, "; "));
  if (shape.drop_shadow->color)
    if (auto hex = body::swatch_hex(ctx, *shape.drop_shadow->color, std::nullopt)) return hex;
  return "000000";
}

void write_wps_sp_pr(Xml& xml, const images::IccShapeColors* colors, const udm::VectorShape& shape,
                     const std::optional<std::string>& shadow_hex, long long off_x, long long off_y, uint64_t cx,
                     uint64_t cy, double x0, double y0) {
  std::optional<udm::Rgb> fill = shape.fill_rgb, stroke = shape.stroke_rgb;
  // Colours found by the ICC lookup take precedence; where it has none, or there is no lookup, the
  // RGB values stored on the shape stay in use.
  if (colors) {
    if (auto f = colors->fill(shape)) fill = f;
    if (auto s = colors->stroke(shape)) stroke = s;
  }
  // Opacities of the enclosing groups multiply into the shape's own, as no group opacity is
  // written: 80 percent inside a 50 percent group gives 0.4. The same alpha applies to fill and
  // stroke.
  double alpha = shape.opacity_pct / 100;
  for (const udm::GroupOpacity& g : shape.group_opacity) alpha *= g.opacity_pct / 100;
  alpha = std::clamp(alpha, 0.0, 1.0);
  const bool stroked = stroke && shape.stroke_weight_pt > 0;
  const std::string w = num(cx), h = num(cy);
  xml.open("wps:spPr").open("a:xfrm").empty("a:off", {{"x", num(off_x)}, {"y", num(off_y)}});
  xml.empty("a:ext", {{"cx", w}, {"cy", h}}).close("a:xfrm");
  xml.open("a:custGeom").empty("a:avLst").open("a:pathLst");
  const double W = double(cx) / 12700, H = double(cy) / 12700, weight = shape.stroke_weight_pt;
  double sx = 1, sy = 1;
  const bool any_open = std::any_of(shape.paths.begin(), shape.paths.end(), [](const udm::ShapePath& p) { return p.open; });
  // An inside stroke is imitated by shrinking the outline about its box centre by half the weight
  // on each side. At width 100 and weight 10, sx is 0.9 and the left edge moves from 0 to 5, so
  // the centred stroke covers 0 to 10. A side no longer than the weight keeps scale 1, as it would
  // otherwise collapse or flip.
  if (stroked && shape.stroke_alignment == "InsideAlignment" && !any_open) {
    if (W > weight) sx = (W - weight) / W;
    if (H > weight) sy = (H - weight) / H;
  }
  const std::vector<raster::SubPath> subs = outlines(shape);
  // Points are taken relative to x0, y0, scaled about the middle of the box and converted to EMU.
  // With both scales at 1 this is a plain shift.
  Map map = [&](udm::Point p) -> udm::Point {
    return {(W / 2 + sx * ((p[0] - x0) - W / 2)) * 12700, (H / 2 + sy * ((p[1] - y0) - H / 2)) * 12700};
  };
  auto pass = [&](bool with_fill, bool with_stroke, bool close_all) {
    Attrs attrs{{"w", w}, {"h", h}};
    if (!with_fill) attrs.emplace_back("fill", "none");
    if (!with_stroke) attrs.emplace_back("stroke", "0");
    xml.open("a:path", attrs);
    for (const raster::SubPath& s : subs) write_subpath(xml, s, map, close_all);
    xml.close("a:path");
  };
  const bool some_open = std::any_of(subs.begin(), subs.end(), [](const raster::SubPath& s) { return !s.closed; });
  // Closed outlines go out in one pass. With an open subpath, a filled shape gets a closed pass
  // without stroke and, if stroked, a second pass with the true outline and no fill. Without a
  // fill there is nothing to close for, so one pass is enough.
  if (!some_open) {
    pass(fill.has_value(), stroked, false);
  } else if (fill) {
    pass(true, false, true);
    if (stroked) pass(false, true, false);
  } else {
    pass(false, stroked, false);
  }
  xml.close("a:pathLst").close("a:custGeom");
  if (fill) write_solid_fill_alpha(xml, *fill, alpha);
  else xml.empty("a:noFill");
  if (!stroked) {
    xml.open("a:ln").empty("a:noFill").close("a:ln");
  } else {
    std::string_view cap = "flat";
    auto cap_rule = [&] { return shape.line_cap == "Projecting" ? "sq" : shape.line_cap == "Round" ? "rnd" : "flat"; };
    // A line cap applies to every dash and would lengthen it, so dashed lines stay flat. The
    // exception is a pattern that is not round and has fewer than two entries: no a:custDash is
    // written for it, so the line is solid and follows the shape's cap.
    if (shape.stroke_dash) {
      if (!shape.stroke_dash->round && shape.line_cap && shape.stroke_dash->pattern.size() < 2) cap = cap_rule();
    } else {
      cap = cap_rule();
    }
    xml.open("a:ln", {{"w", num(line_width_emu(weight))}, {"cap", cap}});
    write_solid_fill_alpha(xml, *stroke, alpha);
    if (shape.stroke_dash && shape.stroke_dash->pattern.size() >= 2) {
      const std::vector<double>& pattern = shape.stroke_dash->pattern;
      // Dash lengths are divided by the line width, and this floor keeps hairlines from blowing
      // the ratios up.
      const double lw = std::max(weight, 0.01);
      xml.open("a:custDash");
      for (size_t i = 0; i < pattern.size(); i += 2) {
        // An odd last entry serves as both dash and gap: 6, 3, 2 is written as the pairs 6, 3 and
        // 2, 2.
        double d = pattern[i], sp = i + 1 < pattern.size() ? pattern[i + 1] : pattern[i];
        // Round caps add half a line width at both ends, which is folded into the dash length here
        // while the period stays the same. With width 2, dash 0 and gap 4, the result is dash 2
        // and gap 2. The gap keeps at least a hundredth of the width.
        if (shape.stroke_dash->round) {
          double d2 = lw + d;
          sp = std::max((d + sp) - d2, 0.01 * lw);
          d = d2;
        }
        // The unit is a 1000th of a percent of the line width, so a dash of 6 on a line of width 2
        // is 300000. The lower bound of 1 avoids zero lengths.
        xml.empty("a:ds", {{"d", num(support::round_clamped<long long>(d / lw * 100000, 1, INT32_MAX))},
                           {"sp", num(support::round_clamped<long long>(sp / lw * 100000, 1, INT32_MAX))}});
      }
      xml.close("a:custDash");
    }
    // Any other join, or none, becomes a miter. Its limit is raised to at least 1, and a missing
    // limit is written as 4 times the line width.
    if (shape.line_join == "Round") xml.empty("a:round");
    else if (shape.line_join == "Bevel") xml.empty("a:bevel");
    else
      xml.empty("a:miter", {{"lim", shape.miter_limit ? num(support::round_clamped<long long>(std::max(*shape.miter_limit, 1.0) * 100000, 100000, INT32_MAX))
                                                      : std::string("400000")}});
    xml.close("a:ln");
  }
  if (shadow_hex && shape.drop_shadow && drop_shadow_drawable(*shape.drop_shadow))
    write_effect_lst(xml, *shape.drop_shadow, *shadow_hex);
  xml.close("wps:spPr");
}

void write_wps_graphic(Xml& xml, body::Ctx& ctx, const std::vector<udm::VectorShape>& shapes, uint64_t cx, uint64_t cy,
                       double x0, double y0) {
  const images::IccShapeColors* colors = ctx.colors.get();
  xml.open("a:graphic", {{"xmlns:a", kDrawingNs}});
  // A lone shape fills the whole extent and needs no group around it. It shares the drawing's
  // origin, so its offset is 0 and x0, y0 are passed on as they are.
  if (shapes.size() == 1) {
    const udm::VectorShape& shape = shapes.front();
    xml.open("a:graphicData", {{"uri", kShapeNs}}).open("wps:wsp", {{"xmlns:wps", kShapeNs}}).empty("wps:cNvSpPr");
    write_wps_sp_pr(xml, colors, shape, shape_shadow_colour(ctx, shape), 0, 0, cx, cy, x0, y0);
    xml.empty("wps:bodyPr").close("wps:wsp").close("a:graphicData");
  } else {
    const std::string w = num(cx), h = num(cy);
    xml.open("a:graphicData", {{"uri", kGroupNs}}).open("wpg:wgp", {{"xmlns:wpg", kGroupNs}, {"xmlns:wps", kShapeNs}});
    xml.empty("wpg:cNvGrpSpPr").open("wpg:grpSpPr").open("a:xfrm");
    xml.empty("a:off", {{"x", "0"}, {"y", "0"}}).empty("a:ext", {{"cx", w}, {"cy", h}});
    // The child extent equals the group's own extent, so child offsets and sizes are taken in EMU
    // without scaling.
    xml.empty("a:chOff", {{"x", "0"}, {"y", "0"}}).empty("a:chExt", {{"cx", w}, {"cy", h}});
    xml.close("a:xfrm").close("wpg:grpSpPr");
    for (const udm::VectorShape& shape : shapes) {
      udm::Box b = udm::geometry_bounds(std::vector<const udm::VectorShape*>{&shape}).value_or(udm::Box{0, 0, 0, 0});
      // Ids come from the counter in the context, advanced before use, so shapes within a group do
      // not repeat one.
      uint32_t id = ++ctx.drawing_ids;
      xml.open("wps:wsp").empty("wps:cNvPr", {{"id", num(id)}, {"name", shape.id}}).empty("wps:cNvSpPr");
      // Each child is placed by its distance from the group origin, while its own box corner
      // becomes the origin of its path. Extents are at least 1 EMU, because a straight horizontal
      // or vertical line has no height or width.
      write_wps_sp_pr(xml, colors, shape, shape_shadow_colour(ctx, shape), emu(b[0] - x0), emu(b[1] - y0),
                      uint64_t(std::max<long long>(emu(b[2] - b[0]), 1)), uint64_t(std::max<long long>(emu(b[3] - b[1]), 1)),
                      b[0], b[1]);
      xml.empty("wps:bodyPr").close("wps:wsp");
    }
    xml.close("wpg:wgp").close("a:graphicData");
  }
  xml.close("a:graphic");
}

// ---- shape pictures in runs -----------------------------------------------------------------

void write_shape_picture(body::Ctx& ctx, std::string_view key, const std::vector<const udm::VectorShape*>& shapes) {
  auto b = udm::geometry_bounds(shapes);
  if (!b) return;
  const double dpi = ctx.shape_dpi;
  // Pixel estimate with 2 pt of slack per axis. A 70 by 34 pt shape at 144 dpi gives 144 * 72 =
  // 10368 pixels.
  const double estimate = std::ceil(((*b)[2] - (*b)[0] + 2) * dpi / 72) * std::ceil(((*b)[3] - (*b)[1] + 2) * dpi / 72);
  // The negated comparison also rejects a NaN estimate. Nothing is recorded or reported for the
  // key in this case.
  if (!(estimate <= double(ctx.shape_budget))) return;
  // One picture may use up to a quarter of what remains, but is granted at least 5,000,000: with
  // 40,000,000 left the limit is 10,000,000.
  raster::Budget budget{std::max<uint64_t>(ctx.shape_budget / 4, 5'000'000)};
  auto raster = shape_renderer(ctx).render_shapes(raster::ShapeList(shapes), dpi, budget);
  if (!raster) {
    ctx.push_diagnostic(DiagLevel::Warning, raster.error().code, "shape picture " + std::string(key) + ": " + raster.error().message);
    return;
  }
  uint64_t used = uint64_t(raster->width_px) * raster->height_px;
  // The budget is unsigned and shared by all pictures of this context, so it stops at 0 instead of
  // wrapping around.
  ctx.shape_budget = used >= ctx.shape_budget ? 0 : ctx.shape_budget - used;
  // Only the PNG bytes are moved out; the bounds of the raster are still read below.
  std::string rel = ctx.media.add_png(std::move(raster->png));
  const udm::Box& r = raster->bounds_pt;
  // Stores how far the rendered picture reaches beyond the geometry on the left, top, right and
  // bottom, in points. Negative differences count as 0.
  ctx.shape_pictures[std::string(key)] = {rel, std::max((*b)[0] - r[0], 0.0), std::max((*b)[1] - r[1], 0.0),
                                          std::max(r[2] - (*b)[2], 0.0), std::max(r[3] - (*b)[3], 0.0)};
}

void ensure_shape_picture(body::Ctx& ctx, std::string_view key, const udm::FrameContent& frame) {
  // An existing entry ends the call, so a key that succeeded is rendered once. A failed key has no
  // entry and is tried again on the next call.
  if (ctx.in_header_footer || frame.shapes.empty() || ctx.shape_pictures.contains(key)) return;
  std::vector<const udm::VectorShape*> refs;
  for (const udm::VectorShape& s : frame.shapes) refs.push_back(&s);
  write_shape_picture(ctx, key, refs);
}

std::optional<udm::AnchorSettings> inline_position(const std::optional<udm::AnchorSettings>& settings) {
  // Settings with any other position, or none at all, come back empty, so callers can test the
  // result alone.
  if (settings && settings->anchored_position == "InlinePosition") return settings;
  return std::nullopt;
}

// Makes a gap of the given width in points from a single tracked space. The run copies the model
// so that it keeps the same formatting, and drops the model's math.
udm::TextRun spacer_run(const udm::Document& document, const udm::Paragraph& paragraph, const udm::TextRun& model,
                        double width) {
  udm::TextRun run = model;
  run.content = udm::content::Text{" "};
  run.math.clear();
  double size = attr_number(run_view(document, paragraph, model), "PointSize").value_or(12);
  // The size is a divisor below, so zero, negative or non-finite values fall back to 12.
  if (!(size > 0) || !std::isfinite(size)) size = 12;
  // Tracking counts in 1000ths of the point size: a width of 24 at size 12 gives 2000.
  run.attrs.insert("Tracking", width / size * 1000);
  return run;
}

}  // namespace docx
