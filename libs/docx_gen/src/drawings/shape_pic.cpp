// The shape pass: every vector shape of a section drawn as a DrawingML drawing, a PNG picture, a
// baked blend or shadow, or a frame background, with the pixel budget and the drawing beside the
// text writer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "docx/drawings/anchor.h"
#include "docx/context/text_writer.h"
#include "images/feather.h"
#include "docx/composition/compose.h"
#include "docx/composition/page_objects.h"
#include "images/decode.h"
#include "docx/drawings/shape_pic.h"
#include "images/shape_color.h"
#include "raster/blend.h"
#include "raster/effects.h"
#include "raster/program.h"
#include "raster/raster.h"
#include "raster/renderer.h"
#include "raster/stroke_style.h"
#include "images/media.h"
#include "support/numbers.h"
#include "support/zip.h"
#include "context/para_runs.h"
#include "context/util.h"

// ---- the shape pass -------------------------------------------------------------------------

namespace docx {

namespace {

using Refs = std::vector<const udm::VectorShape*>;

// The cap for one picture is a quarter of the pixels left, but at least 5,000,000: with
// 100,000,000 left it is 25,000,000, with 8,000,000 left it is 5,000,000. Near the end of the
// budget the cap can therefore exceed what is left, so passing it does not prove that a picture
// fits; write_shadow_picture and write_shape_drawings also compare sizes with ctx.shape_budget.
raster::Budget picture_budget(const body::Ctx& ctx) { return raster::Budget{std::max<uint64_t>(ctx.shape_budget / 4, 5'000'000)}; }

// The subtraction stops at zero. The budget is unsigned, so taking 5 from 3 directly would wrap to
// a huge number and lift the limit for the rest of the file.
void spend_pixels(body::Ctx& ctx, uint64_t pixels) { ctx.shape_budget = pixels >= ctx.shape_budget ? 0 : ctx.shape_budget - pixels; }

}  // namespace

// The section's shape pictures drawn beside the writing of its text. A picture whose size,
// place and notes are told before it is drawn is placed at once, as an item whose PNG
// finish_shapes_beside puts in; the others are taken from the drawing when the pass meets them.
// Which pictures are told, and when their items are filled, follows from the document alone,
// never from whether the drawing has ended: the DOCX is the same whichever thread drew them.
struct ShapesBeside {
  // Copies of the shapes the jobs read: the drawing may outlive the pass and its section.
  std::deque<std::vector<udm::VectorShape>> keep;
  // Each picture's PNG compressed for the archive on the drawing's thread, by job.
  std::vector<std::optional<support::DeflatedData>> deflated;
  std::optional<raster::Renderer::Drawing> drawing;  // after what it writes: gone (waited for) first
  // `item` is an index into ctx.media.items and `job` an index into the drawing's results. `key`
  // is the run's key, kept so that a failure found much later can still be reported by name.
  struct Awaited {
    size_t item, job;
    std::string key;
  };
  std::vector<Awaited> awaited;                // items placed and still without their bytes
  std::map<size_t, std::string> rel_of_drawn;  // drawn_as job -> its item
};

// Waits for the drawing and hands each placed item its PNG. It is cheap to call again: without a
// drawing, or with no item still awaited, it returns at once. It has to run before
// ctx.shapes_beside is dropped, because the indices of the items still to be filled live there.
void finish_shapes_beside(body::Ctx& ctx) {
  if (!ctx.shapes_beside || ctx.shapes_beside->awaited.empty()) return;
  ShapesBeside& beside = *ctx.shapes_beside;
  // This is a reference into the drawing, so moving a PNG out below also empties it there.
  std::vector<std::expected<raster::Raster, raster::Diagnostic>>& drawn = beside.drawing->wait();
  // The list is swapped for an empty one before the loop, so a later call finds nothing awaited
  // and fills no item twice.
  for (const ShapesBeside::Awaited& a : std::exchange(beside.awaited, {})) {
    auto& picture = drawn[a.job];
    // The forecast can be dereferenced unchecked: an entry gets into `awaited` only through
    // awaited_rel, which write_shape_drawings calls only for a job that has a forecast.
    const raster::Renderer::Drawing::Forecast& told = *beside.drawing->forecast(a.job);
    // The told size and bounds have already been used to place the picture. A result with other
    // dimensions would be stretched or shifted there, so it is treated like a failed drawing.
    if (picture && picture->width_px == told.width_px && picture->height_px == told.height_px &&
        picture->bounds_pt == told.bounds_pt) {
      ctx.media.fill_awaited(a.item, std::move(picture->png));
      // The compressed stream is looked up under `drawn_as`, the job whose drawing this one uses,
      // which need not be the item's own job. shares_file is tested after fill_awaited, and an
      // item that shares its file gets no stream of its own.
      if (std::optional<support::DeflatedData>& stream = beside.deflated[told.drawn_as]; stream && !ctx.media.items[a.item].shares_file)
        ctx.media_deflating.put(a.item, std::move(*stream));
      continue;
    }
    // The interpreter failed it: the picture's place stays, empty.
    const raster::Diagnostic why = picture ? raster::Diagnostic{std::string(raster::kDiagBudget), "drawn at another size than planned"}
                                           : picture.error();
    ctx.push_diagnostic(DiagLevel::Warning, why.code, "shape picture " + a.key + ": " + why.message + "; left empty");
    // The item was given out before its bytes existed and may already be referred to, so it still
    // needs a valid PNG.
    ctx.media.fill_awaited(a.item, images::transparent_pixel_png());
  }
}

// Gives the context's one renderer, built on first use and then kept. Calling it has a cost while
// a drawing runs beside: it blocks until that drawing has ended. Code that wants to keep the
// parallel drawing going must not ask for the renderer.
raster::Renderer& shape_renderer(body::Ctx& ctx) {
  // The renderer draws nothing else while the section's pictures are drawn beside.
  if (ctx.shapes_beside) {
    finish_shapes_beside(ctx);
    // finish_shapes_beside returns without waiting when no item is awaited, though jobs may still
    // be running, so the wait is needed here as well.
    ctx.shapes_beside->drawing->wait();
  }
  if (!ctx.shape_renderer) {
    raster::Renderer renderer;
    ctx.shape_renderer = std::make_unique<raster::Renderer>(ctx.colors ? std::move(renderer).with_colors(ctx.colors)
                                                                       : std::move(renderer));
  }
  return *ctx.shape_renderer;
}

// Turns the shadow's swatch into RGB. A shadow without a colour, or with a swatch that gives no
// hex value, is black. "FF8000" is read in pairs as 255, 128, 0.
udm::Rgb shadow_rgb(body::Ctx& ctx, const udm::DropShadow& shadow) {
  std::string hex = "000000";
  if (shadow.color)
    if (auto h = body::swatch_hex(ctx, *shadow.color, std::nullopt)) hex = *h;
  udm::Rgb rgb{};
  // The second condition keeps the reads inside a short string; channels that have no two digits
  // stay 0.
  for (size_t i = 0; i < 3 && 2 * i + 2 <= hex.size(); ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    // Both characters must have been consumed. For "1G" from_chars stops at the G and reports
    // success with 1, so the end pointer is compared too and the channel becomes 0.
    rgb[i] = ec == std::errc() && p == hex.data() + 2 * i + 2 ? uint8_t(v) : 0;
  }
  return rgb;
}

// Chooses a resolution for each picture so that together they fit in `left` pixels; an empty entry
// means the picture is not drawn. All get `dpi` if they fit. Otherwise one common pixel cap is
// found, which shrinks the large pictures and leaves the small ones alone. With dpi 144, sizes
// 100, 100 and 1000 and 600 left, the target is 588 and the cap 388: the first two keep 144 dpi,
// the third gets 144 * sqrt(0.388), about 90.
std::vector<std::optional<double>> fit_shape_budget(const std::vector<uint64_t>& pixels, double dpi, uint64_t left) {
  std::vector<std::optional<double>> out(pixels.size());
  // A floating sum cannot wrap around, as a 64-bit sum of very large sizes could, and then wrongly
  // pass the test below.
  long double total = 0;
  for (uint64_t p : pixels) total += p;
  if (total <= left) {
    for (auto& r : out) r = dpi;
    return out;
  }
  // Two percent stays in reserve, since picture_size rounds each side to whole pixels and real
  // sizes can come out slightly above the computed ones. `f` is the share of its pixels a picture
  // keeps at 36 dpi, the lowest resolution given out: at 144 dpi it is (36/144)², or 1/16.
  const double target = 0.98 * double(left), f = (36 / dpi) * (36 / dpi);
  std::vector<size_t> listed(pixels.size());
  for (size_t i = 0; i < listed.size(); ++i) listed[i] = i;
  // Sorted from small to large, with equal sizes in their given order. The loop below drops from
  // the back, so the largest go first and, among equals, the later ones.
  std::stable_sort(listed.begin(), listed.end(), [&](size_t a, size_t b) { return pixels[a] < pixels[b]; });
  double floors = 0;
  for (size_t i : listed) floors += double(pixels[i]) * f;
  // If even 36 dpi is too much for the whole list, the largest pictures are dropped until the
  // floors fit. With 100 pixels left, sizes 1000 and 20000 and f = 1/16, the floors are 62.5 and
  // 1250; the second is dropped and the first stays.
  while (!listed.empty() && floors > target) {
    floors -= double(pixels[listed.back()]) * f;
    listed.pop_back();
  }
  if (listed.empty()) return out;
  // A picture gets the common cap, but never less than its 36 dpi floor nor more than its full
  // size.
  auto clamped = [&](size_t i, double c) { return std::clamp(c, double(pixels[i]) * f, double(pixels[i])); };
  // Bisection for the cap. At `lo` the sum stays within the target throughout: at cap 0 it is the
  // sum of the floors, which the loop above made fit. That is why the result is read from `lo` and
  // not from the last `mid`.
  double lo = 0, hi = double(pixels[listed.back()]);
  for (int round = 0; round < 60; ++round) {
    double mid = (lo + hi) / 2, sum = 0;
    for (size_t i : listed) sum += clamped(i, mid);
    if (sum > target) hi = mid;
    else lo = mid;
  }
  for (size_t i : listed) {
    double p = clamped(i, lo);
    // Pixels grow with the square of the resolution, hence the root: a quarter of the pixels means
    // half the dpi. A picture at its full size gets `dpi` itself, free of rounding, so it does not
    // count as lowered later.
    out[i] = p >= double(pixels[i]) ? dpi : dpi * std::sqrt(p / double(pixels[i]));
  }
  return out;
}

// The wrap outline of a run: the path with the largest area among its members, with curves
// flattened, in units of 0 to 21600 across the run's bounds. Other paths are ignored, so separate
// parts of a shape do not add to the outline. The result is empty when there are no bounds or no
// path encloses an area.
std::vector<std::pair<long long, long long>> shape_wrap_polygon(const Refs& members) {
  auto box = udm::shape_bounds(members);
  if (!box) return {};
  std::vector<udm::Point> best;
  double best_area = 0;
  for (const udm::VectorShape* s : members)
    for (const udm::ShapePath& path : s->paths) {
      const auto& pts = path.points;
      if (pts.size() < 2) continue;
      std::vector<udm::Point> poly;
      for (size_t i = 0; i < pts.size(); ++i) {
        poly.push_back(pts[i].anchor);
        // An open path has no segment from its last point back to the first.
        if (path.open && i + 1 == pts.size()) break;
        const udm::PathPoint& a = pts[i];
        const udm::PathPoint& b = pts[(i + 1) % pts.size()];
        // With both handles on their anchors the segment is straight, and the two anchors are
        // enough.
        if (a.right == a.anchor && b.left == b.anchor) continue;
        // Eleven inner points of the cubic curve, at t = 1/12 to 11/12. The ends are left out
        // because each anchor is added by its own turn of the outer loop.
        for (int k = 1; k <= 11; ++k) {
          double t = k / 12.0, u = 1 - t;
          poly.push_back({u * u * u * a.anchor[0] + 3 * u * u * t * a.right[0] + 3 * u * t * t * b.left[0] + t * t * t * b.anchor[0],
                          u * u * u * a.anchor[1] + 3 * u * u * t * a.right[1] + 3 * u * t * t * b.left[1] + t * t * t * b.anchor[1]});
        }
      }
      // Shoelace formula over the closed polygon; an open path is closed by a straight line for
      // this. The absolute value makes the direction of drawing irrelevant. A path of area 0, such
      // as a plain line, never beats the starting 0.
      double area = 0;
      for (size_t i = 0; i < poly.size(); ++i) {
        const udm::Point& p = poly[i];
        const udm::Point& q = poly[(i + 1) % poly.size()];
        area += p[0] * q[1] - q[0] * p[1];
      }
      area = std::fabs(area) / 2;
      if (area > best_area) best_area = area, best = std::move(poly);
    }
  if (best.empty()) return {};
  const auto& [x0, y0, x1, y1] = *box;
  // The smallest divisor avoids dividing by zero for a box without width or height, and the clamp
  // keeps points within the range. In a box from 50 to 150, a value of 75 becomes 21600 * 25 / 100
  // = 5400.
  auto scale = [](double v, double origin, double size) {
    return support::round_half_away<long long>(std::clamp(21600 * (v - origin) / std::max(size, 1e-6), 0.0, 21600.0));
  };
  std::vector<std::pair<long long, long long>> out;
  for (const udm::Point& p : best) out.emplace_back(scale(p[0], x0, x1 - x0), scale(p[1], y0, y1 - y0));
  // The first point is repeated to close the outline, so a triangle gives four points.
  out.push_back(out.front());
  return out;
}

// Writes a run holding an anchored rectangle with neither fill nor line, whose effect is to make
// text wrap around the object's place. The position is relative to the page, less dx and dy. The
// shape pass must have run for the section first, because the outline for a tight wrap comes from
// ctx.wrap_polygons.
std::string write_wrap_placeholder(body::Ctx& ctx, const udm::FrameContent& object, double dx, double dy) {
  const uint32_t id = ++ctx.drawing_ids;
  auto at_least = [](double v, double floor) { return v >= floor ? v : floor; };  // NaN takes the floor
  auto distance = [&](double pt) { return num(wrap_distance_emu(at_least(pt, 0))); };
  auto offset = [](double pt) { return num(emu32(pt)); };
  const std::string cx = num(positive_emu(at_least(object.width(), 1))), cy = num(positive_emu(at_least(object.height(), 1)));
  // The offsets are stored as top, left, bottom, right, while the anchor lists top, bottom, left,
  // right. Binding them by name keeps left and bottom from being swapped.
  const auto& [top, left, bottom, right] = object.wrap_offsets;
  const std::string side = object.wrap_side == "LargestArea" ? "largest"
                           : object.wrap_side == "RightSide" ? "right"
                           : object.wrap_side == "LeftSide"  ? "left"
                                                             : "bothSides";
  Xml xml;
  xml.open("w:r").open("w:drawing");
  // relativeHeight grows with the drawing id, so later placeholders stack higher, and it is capped
  // at the largest unsigned 32-bit value.
  xml.open("wp:anchor", {{"distT", distance(top)},
                         {"distB", distance(bottom)},
                         {"distL", distance(left)},
                         {"distR", distance(right)},
                         {"simplePos", "0"},
                         {"relativeHeight", num(std::min<uint64_t>(251658240ull + id, 4294967295ull))},
                         {"behindDoc", "0"},
                         {"locked", "0"},
                         {"layoutInCell", "1"},
                         {"allowOverlap", "1"}});
  xml.empty("wp:simplePos", {{"x", "0"}, {"y", "0"}});
  xml.open("wp:positionH", {{"relativeFrom", "page"}}).open("wp:posOffset").text(offset(object.x.value_or(0) - dx));
  xml.close("wp:posOffset").close("wp:positionH");
  xml.open("wp:positionV", {{"relativeFrom", "page"}}).open("wp:posOffset").text(offset(object.y.value_or(0) - dy));
  xml.close("wp:posOffset").close("wp:positionV");
  xml.empty("wp:extent", {{"cx", cx}, {"cy", cy}}).empty("wp:effectExtent", {{"l", "0"}, {"t", "0"}, {"r", "0"}, {"b", "0"}});
  // The lookup key has to match the run key under which write_shape_drawings stored the outline.
  auto polygon = ctx.wrap_polygons.find(shape_key(object));
  // Modes 3 and 4 both clear the full lines above and below. Mode 2 follows the outline, but needs
  // at least three points; without them it falls through to the rectangle, as other modes do.
  if (object.wrap_mode == 3 || object.wrap_mode == 4) {
    xml.empty("wp:wrapTopAndBottom");
  } else if (object.wrap_mode == 2 && polygon != ctx.wrap_polygons.end() && polygon->second.size() >= 3) {
    xml.open("wp:wrapTight", {{"wrapText", side}}).open("wp:wrapPolygon", {{"edited", "0"}});
    const auto& points = polygon->second;
    xml.empty("wp:start", {{"x", num(points.front().first)}, {"y", num(points.front().second)}});
    for (size_t i = 1; i < points.size(); ++i) xml.empty("wp:lineTo", {{"x", num(points[i].first)}, {"y", num(points[i].second)}});
    xml.close("wp:wrapPolygon").close("wp:wrapTight");
  } else {
    xml.empty("wp:wrapSquare", {{"wrapText", side}});
  }
  xml.empty("wp:docPr", {{"id", num(id)}, {"name", "wrap:" + object.id}});
  xml.open("wp:cNvGraphicFramePr").close("wp:cNvGraphicFramePr");
  xml.open("a:graphic", {{"xmlns:a", kDrawingNs}}).open("a:graphicData", {{"uri", kShapeNs}});
  xml.open("wps:wsp", {{"xmlns:wps", kShapeNs}}).empty("wps:cNvSpPr");
  xml.open("wps:spPr").open("a:xfrm").empty("a:off", {{"x", "0"}, {"y", "0"}}).empty("a:ext", {{"cx", cx}, {"cy", cy}});
  xml.close("a:xfrm").open("a:prstGeom", {{"prst", "rect"}}).empty("a:avLst").close("a:prstGeom");
  xml.empty("a:noFill").open("a:ln").empty("a:noFill").close("a:ln").close("wps:spPr");
  xml.empty("wps:bodyPr").close("wps:wsp").close("a:graphicData").close("a:graphic");
  xml.close("wp:anchor").close("w:drawing").close("w:r");
  return xml.take();
}

namespace {

// Whether every shape has a blend mode that looks like Normal over white paper (none for no shape).
bool all_blend_like_normal(const std::vector<udm::VectorShape>& shapes) {
  return !shapes.empty() && std::all_of(shapes.begin(), shapes.end(), [](const udm::VectorShape& s) {
           return s.blend_mode && raster::blend_is_normal_over_white(*s.blend_mode);
         });
}

}  // namespace

// Writes the shapes that belong to a group as anchored drawings: each plain member by itself, each
// nested group once as the picture made by the shape pass. It reads ctx.group_bounds, so that pass
// must come first. The caller must have a w:r open in `xml`; each drawing closes it and opens a
// new one, and a w:r is open again at the end.
void write_group_shapes(Xml& xml, body::Ctx& ctx, const std::vector<udm::Block>& blocks, const std::string& group_id,
                        std::optional<uint64_t> page, bool use_rank) {
  // 1. The group's rank, else that of the blocks' frame.
  std::optional<uint32_t> rank;
  if (auto it = ctx.stacking.find(group_id); it != ctx.stacking.end()) {
    rank = it->second;
  } else {
    auto framed = std::find_if(blocks.begin(), blocks.end(), [](const udm::Block& b) { return b.meta().ext.text("frame"); });
    if (framed != blocks.end())
      if (auto it = ctx.stacking.find(*framed->meta().ext.text("frame")); it != ctx.stacking.end()) rank = it->second;
  }
  const bool has_rank = rank && use_rank;
  // The rank directly under the group's, held at 0 so that rank 0 does not wrap to the top of the
  // stack.
  const uint32_t r = rank.value_or(0), below = r == 0 ? 0 : r - 1;
  // 2.
  const std::vector<const udm::FrameContent*> members = collect_group_members(blocks);
  GroupKeys named;
  group_keys_by_run_key(blocks, named);
  auto next_run = [&] { xml.close("w:r").open("w:r"); };
  // 3.
  for (const udm::FrameContent* s : members) {
    // A member is skipped only when both pages are known and differ; one without a page is written
    // for whichever page is asked.
    if (page && s->page && *s->page != *page) continue;
    // A rank the member already has is kept here. The insert_or_assign for Normal-like blends
    // below overwrites it on purpose of the rule: such a shape goes one step under the group.
    if (has_rank) ctx.stacking.try_emplace(s->id, r);
    if (!s->geometry) {
      if (has_rank && all_blend_like_normal(s->shapes)) ctx.stacking.insert_or_assign(s->id, below);
      next_run();
      write_anchored_frame(xml, ctx, *s, {}, true);
      continue;
    }
    // A nested group: the picture of its shapes, once.
    const std::string key = "group:" + s->id;
    // Several members can carry the same group id, one for each part. The key is remembered after
    // the picture is written, so later parts add nothing.
    if (ctx.drawn_groups.contains(key)) continue;
    auto bounds = ctx.group_bounds.find(key);
    if (bounds == ctx.group_bounds.end()) {
      // A label's shape without a picture was left out by the shape pass, which says so.
      if (!is_shaped_label_part(*s)) body::count_fallback(ctx, "nested_group_shape");
      continue;
    }
    const auto [gx0, gy0, gx1, gy1] = bounds->second;
    auto same_group = [&](const udm::FrameContent* m) { return m->id == s->id && m->geometry; };
    // The part that positions the picture: the first part of the group whose box exceeds 0.01 pt
    // both ways, since a degenerate one gives no usable reference. If there is none, the current
    // member serves.
    const udm::FrameContent* source = s;
    for (const udm::FrameContent* m : members)
      if (same_group(m))
        if (auto b = udm::geometry_bounds(m->shapes); b && (*b)[2] - (*b)[0] > 0.01 && (*b)[3] - (*b)[1] > 0.01) {
          source = m;
          break;
        }
    const std::optional<udm::Box> b = udm::geometry_bounds(source->shapes);
    if (!b) continue;
    const udm::AnchorPlacement& part = *source->geometry;
    const double px = part.offset[0], py = part.offset[1];
    // The group's left edge is found from the part's own offset. With a group from 0 to 100 and a
    // part from 70 to 100, the picture starts 70 to the left of the part. In a flipped, unrotated
    // group that part lies at the left, so the distance between the right edges counts instead:
    // 100 - 100 = 0.
    const double x = part.flip_h && part.rotation_deg == 0 ? px + ((*b)[2] - gx1) : px + (gx0 - (*b)[0]);
    udm::FrameContent picture;
    picture.id = key;
    picture.kind = 2;
    if (source->x) picture.x = x + *source->x;
    // The same step as for an unflipped x: the part's offset, moved by the distance from its top
    // to the group's top, plus the frame's own position.
    if (source->y) picture.y = gy0 + *source->y - ((*b)[1] - py);
    picture.page = s->page;
    picture.anchor = s->anchor;
    picture.size = {gx1 - gx0, gy1 - gy0};
    // If the blocks hold the group's own id, the picture takes the group's rank and its "#pic"
    // entry the one below. If the group is not anchored, is set in the line, is named by a run key
    // or blends like Normal throughout, the picture goes one below. Otherwise it takes the group's
    // rank unless it already has one.
    if (has_rank) {
      if (std::any_of(blocks.begin(), blocks.end(), [&](const udm::Block& block) { return blocks_contain_id(s->id, block); })) {
        ctx.stacking.insert_or_assign(key, r);
        ctx.stacking.insert_or_assign(s->id + "#pic", below);
      } else if (!s->anchor || s->anchor->anchored_position == "InlinePosition" || named.contains(s->id) ||
                 std::all_of(members.begin(), members.end(),
                             [&](const udm::FrameContent* m) { return !same_group(m) || all_blend_like_normal(m->shapes); })) {
        ctx.stacking.insert_or_assign(key, below);
      } else {
        ctx.stacking.try_emplace(key, r);
      }
    }
    next_run();
    write_anchored_frame(xml, ctx, picture, {}, true);
    ctx.drawn_groups.insert(key);
  }
}

// Draws the blurred shadow of the shapes as one PNG and queues it as a page picture. It returns
// false, with nothing spent or queued, when drawing fails or the result is larger than the pixels
// left. The real size is known only after drawing, so that check comes second.
bool write_shadow_picture(body::Ctx& ctx, const std::string& id, uint64_t page, const Refs& shapes,
                          const udm::DropShadow& shadow, raster::Budget budget) {
  const udm::Rgb rgb = shadow_rgb(ctx, shadow);
  // The blur's sigma is half the shadow's size, as in write_picture_shadow, so both kinds of
  // shadow look equally soft.
  auto drawn = shape_renderer(ctx).render_drop_shadow(raster::ShapeList(shapes), {shadow.x_offset_pt, shadow.y_offset_pt}, shadow.size_pt * 0.5, rgb,
                                                      shadow.opacity_pct / 100, ctx.shape_dpi, budget);
  if (!drawn) return false;
  const uint64_t pixels = uint64_t(drawn->width_px) * drawn->height_px;
  if (pixels > ctx.shape_budget) return false;
  spend_pixels(ctx, pixels);
  std::string rel = ctx.media.add_png(std::move(drawn->png));
  ctx.page_pictures.push_back({"shadow:" + id, std::move(rel), {}, {id}, drawn->bounds_pt, page, 0});
  return true;
}

// Draws one shadow for each group and reports them in a single message. The reasons why members
// cast no shadow are added up only for groups whose shadow was drawn.
void write_group_shadows(body::Ctx& ctx, const std::vector<udm::GroupShadow>& groups, raster::Budget budget) {
  if (groups.empty()) return;
  uint64_t drawn = 0, not_drawn = 0;
  std::map<std::string, uint64_t, std::less<>> tally;
  for (const udm::GroupShadow& g : groups) {
    std::vector<std::string> notes = drop_shadow_notes(g.shadow);
    if (!notes.empty()) ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "group " + g.id + ": " + join_strings(notes, "; "));
    Refs refs;
    for (const udm::VectorShape& s : g.members) refs.push_back(&s);
    if (write_shadow_picture(ctx, g.id, g.page_index, refs, g.shadow, budget)) {
      ++drawn;
      for (const auto& [name, n] : g.reasons) tally[name] += n;
    } else {
      ++not_drawn;
    }
  }
  std::string message = num(drawn) + " group drop shadow(s) drawn as blurred PNG pictures of the group's shape below the group";
  if (!tally.empty()) {
    std::vector<std::string> list;
    for (const auto& [name, n] : tally) list.push_back(name + " x" + num(n));
    message += "; members that cast no shadow: " + join_strings(list, ", ");
  }
  if (not_drawn) message += "; " + num(not_drawn) + " not drawn (pixel budget or no geometry)";
  ctx.push_diagnostic(DiagLevel::Info, "DOCX039", std::move(message));
}

// Draws shadows for placed pictures in pixels: an opacity mask of the picture, blurred, filled
// with the shadow's colour and saved as a PNG with the margins the blur needs. The mask is the
// whole box when the frame has a fill or the graphic is opaque or unreadable, otherwise the
// graphic's own alpha.
void write_picture_shadow(body::Ctx& ctx, const udm::Section& section) {
  struct Shadowed {
    const udm::ImageBlock* block;
    uint64_t page;
    udm::Box box;  // x, y, width, height
  };
  std::vector<Shadowed> pictures;
  for (const udm::Block& b : section.body)
    if (auto placed = page_placed_box(b); placed && b.image()->image.drop_shadow)
      pictures.push_back({b.image(), placed->first, placed->second});
  if (pictures.empty()) return;
  uint64_t drawn = 0, from_box = 0, skewed = 0, not_drawn = 0;
  for (const Shadowed& p : pictures) {
    const udm::ImageRef& image = p.block->image;
    const udm::DropShadow& shadow = *image.drop_shadow;
    const std::string& id = p.block->name;
    const auto [x, y, w, h] = p.box;
    // A filled frame casts the shadow of its full box, whatever the graphic's transparency,
    // because the fill shows through it.
    const bool filled = std::any_of(section.shapes.begin(), section.shapes.end(), [&](const udm::VectorShape& s) {
      return s.id == id && s.page_index == p.page && (s.fill || s.fill_gradient);
    });
    if (filled && image.warp) {
      ++skewed;
      continue;
    }
    // Written as negated comparisons so that a NaN size is refused as well.
    if (!(w > 0) || !(h > 0) || !drop_shadow_drawable(shadow)) {
      ++not_drawn;
      continue;
    }
    auto rel = register_image_or_note(ctx, image);
    if (!rel) {
      ++not_drawn;
      continue;
    }
    // Stays empty when the item is not found or its bytes cannot be decoded. The shadow is then
    // taken from the box, except for a warped picture, whose visible shape cannot be told from the
    // box.
    std::optional<images::Rgba> graphic;
    auto item = std::find_if(ctx.media.items.begin(), ctx.media.items.end(), [&](const images::MediaItem& m) { return m.rel_id == *rel; });
    if (item != ctx.media.items.end())
      if (auto decoded = images::decode_any(item->bytes)) graphic = std::move(*decoded);
    Crop crop{0, 0, 0, 0};
    if (!image.warp)
      if (auto c = ctx.media.crop_for(*rel, image.crop)) crop = *c;
    // Sizes in floating point first: a picture that does not fit the pixels left is not drawn,
    // however large the box or the shadow's size.
    const double s = ctx.shape_dpi / 72, sigma = std::max(shadow.size_pt, 0.0) * 0.5 * s;
    const double pad_px = std::ceil(3 * sigma), W_px = std::max(std::round(w * s), 1.0), H_px = std::max(std::round(h * s), 1.0);
    const double TW_px = W_px + 2 * (pad_px + 1), TH_px = H_px + 2 * (pad_px + 1);
    // Tested before the conversion to integers and before the buffers are allocated. The negated
    // form turns away NaN and infinity too, which could not be converted to an integer.
    if (!(TW_px * TH_px <= double(std::min<uint64_t>(ctx.shape_budget, images::kMaxRasterPixels)))) {
      ++not_drawn;
      continue;
    }
    const uint32_t pad = uint32_t(pad_px), W = uint32_t(W_px), H = uint32_t(H_px);
    const uint64_t TW = uint64_t(TW_px), TH = uint64_t(TH_px);
    // The mask starts fully opaque, so the cases that skip the sampling below keep the whole box.
    std::vector<uint8_t> mask(size_t(W) * H, 255);
    if (graphic && (graphic->has_alpha || image.warp) && !filled && graphic->width && graphic->height) {
      const auto [l, t, r, b] = crop;
      for (uint32_t j = 0; j < H; ++j)
        for (uint32_t i = 0; i < W; ++i) {
          double sum = 0;
          // Four samples in each pixel, at a quarter and three quarters both ways, soften the edge
          // of the mask. A sample outside the graphic adds nothing but still counts in the
          // average, so it acts as transparent.
          for (double du : {0.25, 0.75})
            for (double dv : {0.25, 0.75}) {
              double u = (i + du) / W, v = (j + dv) / H;
              if (image.flip_h) u = 1 - u;
              if (image.flip_v) v = 1 - v;
              // The position within the visible part is mapped to the whole graphic. For a graphic
              // 400 pixels wide with a quarter cropped on each side, the middle u = 0.5 gives 400
              // * (0.25 + 0.5 * 0.5) = 200.
              double gx = std::floor(graphic->width * (l + (1 - l - r) * u)), gy = std::floor(graphic->height * (t + (1 - t - b) * v));
              if (gx >= 0 && gy >= 0 && gx < graphic->width && gy < graphic->height)
                sum += graphic->data[(size_t(gy) * graphic->width + size_t(gx)) * 4 + 3] / 255.0;
            }
          mask[size_t(j) * W + i] = uint8_t(std::min<long long>(support::round_half_away<long long>(sum * 0.25 * 255), 255));
        }
    } else if (!graphic) {
      if (image.warp) {
        ++skewed;
        continue;
      }
      ++from_box;
    }
    if (!image.warp) {
      // shape_alpha works on RGBA pixels, so the mask is carried in and out through the alpha
      // channel of a temporary picture.
      std::vector<uint8_t> rgba(size_t(W) * H * 4, 0);
      for (size_t k = 0; k < mask.size(); ++k) rgba[k * 4 + 3] = mask[k];
      images::shape_alpha(rgba, W, H, image);
      for (size_t k = 0; k < mask.size(); ++k) mask[k] = rgba[k * 4 + 3];
    }
    // The mask sits pad + 1 pixels in from each edge, which leaves room for three sigmas of blur
    // and one clear pixel around it.
    std::vector<double> plane(size_t(TW * TH), 0.0);
    for (uint32_t j = 0; j < H; ++j)
      for (uint32_t i = 0; i < W; ++i) plane[(j + pad + 1) * TW + i + pad + 1] = mask[size_t(j) * W + i] / 255.0;
    std::vector<double> blurred = raster::gaussian_blur(plane, uint32_t(TW), uint32_t(TH), sigma);
    const udm::Rgb rgb = shadow_rgb(ctx, shadow);
    const double opacity = std::clamp(shadow.opacity_pct / 100, 0.0, 1.0);
    std::vector<uint8_t> out(size_t(TW * TH) * 4);
    for (size_t k = 0; k < size_t(TW * TH); ++k) {
      // The colour is set in fully transparent pixels too; the shadow's shape is carried by alpha
      // alone.
      out[k * 4] = rgb[0], out[k * 4 + 1] = rgb[1], out[k * 4 + 2] = rgb[2];
      out[k * 4 + 3] = uint8_t(std::min<long long>(
          support::round_half_away<long long>(std::clamp(k < blurred.size() ? blurred[k] : 0.0, 0.0, 1.0) * opacity * 255), 255));
    }
    auto png = images::feather::encode_png(out, uint32_t(TW), uint32_t(TH));
    if (!png) {
      ++not_drawn;
      continue;
    }
    for (const std::string& note : drop_shadow_notes(shadow)) ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "picture " + id + ": " + note);
    // Pixels are spent only once the PNG exists, so a failed encoding leaves the budget for the
    // next picture.
    spend_pixels(ctx, TW * TH);
    std::string rel_id = ctx.media.add_png(std::move(*png));
    // The margin goes back to points by the rounded pixel size, so that the mask covers the
    // picture's box exactly. With w = 100, W = 200 and a pad of 18 it is 19 * 100 / 200 = 9.5 pt.
    const double mx = (pad + 1) * w / W, my = (pad + 1) * h / H;
    const double dx = shadow.x_offset_pt, dy = shadow.y_offset_pt;
    ctx.page_pictures.push_back({"shadow:" + id, std::move(rel_id), {}, {id},
                                 udm::Box{x - mx + dx, y - my + dy, x + w + mx + dx, y + h + my + dy}, p.page, image.rotation_deg});
    ++drawn;
  }
  std::string message = num(drawn) + " picture drop shadow(s) drawn as blurred PNG pictures of the picture's visible shape";
  if (from_box) message += " (" + num(from_box) + " from the frame box: graphic embedded as is)";
  if (skewed) message += "; " + num(skewed) + " skewed picture(s) not drawn (filled frame or unreadable redrawn graphic)";
  if (not_drawn) message += "; " + num(not_drawn) + " not drawn (missing graphic or pixel budget)";
  ctx.push_diagnostic(DiagLevel::Info, "DOCX039", std::move(message));
}

namespace {

// Edges that merely touch do not count as overlapping.
bool boxes_overlap(const udm::Box& a, const udm::Box& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

// True when `a` covers `b`, where each side of `a` may fall short by up to half a point.
bool covers_within_half(const udm::Box& a, const udm::Box& b) {
  return a[0] <= b[0] + 0.5 && a[1] <= b[1] + 0.5 && a[2] >= b[2] - 0.5 && a[3] >= b[3] - 0.5;
}

bool has(const std::vector<std::string>& list, std::string_view what) { return std::find(list.begin(), list.end(), what) != list.end(); }

}  // namespace

// Draws shapes with a blend mode together with the shapes under them into one picture, then takes
// them out of `runs` so that they are not drawn a second time. It must finish before plans are
// made, since plans are matched to runs by index. Shapes that cannot be baked stay in their run
// and are drawn as Normal.
void bake_blend_modes(body::Ctx& ctx, const udm::Section& section, std::vector<ShapeRun>& runs, raster::Budget budget) {
  const std::vector<udm::VectorShape>& shapes = section.shapes;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < shapes.size(); ++i) index[shapes[i].id] = i;
  struct Occluder {
    std::string id;
    uint64_t page;
    udm::Box box;
  };
  std::vector<Occluder> occluders;
  for (const FrameBox& f : collect_frame_boxes(section.body)) {
    auto prefs = section.text_frames.find(f.id);
    // Boxes that could lie between two shapes: text frames with a fill, and pictures. A fill name
    // ending in "None" counts as no fill. Their bbox holds x, y, width and height, turned into
    // edges here.
    if (prefs == section.text_frames.end() || !prefs->second.fill_color || prefs->second.fill_color->ends_with("None")) continue;
    occluders.push_back({f.id, f.page_index, {f.bbox[0], f.bbox[1], f.bbox[0] + f.bbox[2], f.bbox[1] + f.bbox[3]}});
  }
  for (const FrameBox& p : collect_picture_boxes(section.body))
    occluders.push_back({p.id, p.page_index, {p.bbox[0], p.bbox[1], p.bbox[0] + p.bbox[2], p.bbox[1] + p.bbox[3]}});
  // An id without a rank counts as topmost.
  auto rank_of = [&](const std::string& id) -> uint32_t {
    auto it = ctx.stacking.find(id);
    return it == ctx.stacking.end() ? 4294967295u : it->second;
  };
  // Order on the page: by rank first, then by place in the section for equal ranks. An id that is
  // not among the section's shapes comes after those of the same rank.
  auto position = [&](const std::string& id) {
    auto it = index.find(id);
    return std::pair<uint32_t, uint64_t>{rank_of(id), it == index.end() ? UINT64_MAX : uint64_t(it->second)};
  };
  std::unordered_set<std::string> baked;
  for (const ShapeRun& run : runs) {
    if (run.object || run.members.empty()) continue;
    for (const udm::VectorShape* top : run.members) {
      std::string mode;
      bool implicit = false;
      // A shape without a blend mode is baked as Normal in one case: it is translucent, filled,
      // unclipped, alone in its run, and marked as needing CMYK blending. Mixing inks gives
      // another colour than mixing RGB, so plain opacity would not match.
      if (top->blend_mode) {
        mode = *top->blend_mode;
      } else if (run.members.size() == 1 && top->clip.empty() && top->fill && top->opacity_pct < 100 &&
                 top->group_opacity.empty() && has(top->unsupported, "transparency_cmyk_blend")) {
        mode = "Normal";
        implicit = true;
      } else {
        continue;
      }
      auto top_box = udm::shape_bounds(Refs{top});
      if (!top_box) continue;
      const auto top_pos = position(top->id);
      Refs below;
      for (const udm::VectorShape& b : shapes) {
        // Only shapes of the same page that come strictly earlier in the stacking can be part of
        // the backdrop.
        if (b.page_index != top->page_index || b.id == top->id || !(position(b.id) < top_pos)) continue;
        auto box = udm::shape_bounds(Refs{&b});
        if (box && boxes_overlap(*box, *top_box)) below.push_back(&b);
      }
      const std::string key = "shape:" + top->id;
      // Over bare paper such a mode looks the same as Normal, so the shape stays as it is.
      // Recording the key keeps write_shape_drawings from reporting it as an approximation.
      if (below.empty() && raster::blend_is_normal_over_white(mode)) {
        ctx.blend_notes.insert(key);
        continue;
      }
      raster::Renderer& renderer = shape_renderer(ctx);
      std::optional<raster::InkSpace> ink;
      // Ink space is used only if the colours of the shape and of everything under it resolve to
      // inks; otherwise the bake is done in RGB.
      if (ctx.colors && has(top->unsupported, "transparency_cmyk_blend")) {
        Refs all = below;
        all.push_back(top);
        if (images::ink_space_resolves(*ctx.colors, all)) ink = images::ink_space_channels(ctx.colors);
      }
      if (implicit) {
        // For the implicit case the shape has to lie wholly on one other shape, within half a
        // point. The topmost such shape is taken. Without ink colours or without a cover there is
        // nothing to gain over drawing it with opacity.
        const udm::VectorShape* cover = nullptr;
        for (const udm::VectorShape* b : below)
          if (auto box = udm::shape_bounds(Refs{b}); box && covers_within_half(*box, *top_box))
            if (!cover || position(cover->id) < position(b->id)) cover = b;
        if (!ink || !cover) continue;
        // The baked picture contains the cover's pixels and sits at the shape's rank. A text frame
        // or picture ranked between them, say 5 with the cover at 3 and the shape at 8, would be
        // hidden by it, so the shape is left unbaked.
        const uint32_t low = rank_of(cover->id), high = top_pos.first;
        const bool occluded = std::any_of(occluders.begin(), occluders.end(), [&](const Occluder& o) {
          auto r = ctx.stacking.find(o.id);
          return o.page == top->page_index && boxes_overlap(o.box, *top_box) && r != ctx.stacking.end() && r->second > low &&
                 r->second < high;
        });
        if (occluded) continue;
      }
      auto drawn = ink ? renderer.render_blended_ink(raster::ShapeList(below), raster::ShapeList(Refs{top}), mode, ctx.shape_dpi, budget, *ink)
                       : renderer.render_blended(raster::ShapeList(below), raster::ShapeList(Refs{top}), mode, ctx.shape_dpi, budget);
      if (!drawn) {
        ctx.blend_notes.insert(key);
        ctx.push_diagnostic(DiagLevel::Info, "DOCX068",
                            "shape " + top->id + ": blend mode " + mode + " not baked (" + drawn.error().message + "); drawn as Normal");
        continue;
      }
      spend_pixels(ctx, uint64_t(drawn->width_px) * drawn->height_px);
      std::string rel = ctx.media.add_png(std::move(drawn->png));
      ctx.page_pictures.push_back({key, std::move(rel), {}, {top->id}, drawn->bounds_pt, top->page_index, 0});
      ctx.push_diagnostic(DiagLevel::Info, "DOCX069",
                          "shape " + top->id + ": blend mode " + mode + " baked into a picture with the " + num(below.size()) +
                              " shape(s) below it" +
                              (ink ? " in CMYK ink space (the document blends transparency in CMYK)" : "") +
                              "; text and pictures below are taken as white paper");
      baked.insert(top->id);
    }
  }
  if (baked.empty()) return;
  // Baked shapes are removed by id, and then the runs left without members, since later steps read
  // the first member of a run.
  for (ShapeRun& run : runs)
    std::erase_if(run.members, [&](const udm::VectorShape* s) { return baked.contains(s->id); });
  std::erase_if(runs, [](const ShapeRun& r) { return r.members.empty(); });
}

// Bakes a picture's blend mode with the shapes under it into a replacement stored by block name.
// Pictures that are flipped, warped, feathered, turned by anything but quarter turns, or without a
// resolved path are left alone, and nothing is noted for them.
void bake_picture_blend(body::Ctx& ctx, const udm::ImageBlock& block, const udm::Box& box, uint64_t page,
                        const std::vector<udm::VectorShape>& shapes) {
  const udm::ImageRef& image = block.image;
  if (!image.blend_mode) return;
  // The angle is brought into 0 to 360: -90 becomes 270, or three quarter turns. An infinite angle
  // gives NaN from fmod and ends here.
  double turn = std::fmod(image.rotation_deg, 360);
  if (std::isnan(turn)) return;
  if (turn < 0) turn += 360;
  const double quarters = std::round(turn / 90);
  if (!(std::fabs(turn / 90 - quarters) < 1e-6) || image.flip_h || image.flip_v || image.warp || image.feather ||
      image.directional_feather || image.extra_setting != 0 || !image.resolved_path)
    return;
  // An angle a hair under 360 rounds to four quarters, so `k` wraps it to 0.
  const int q = int(quarters), k = q % 4;
  const std::string& mode = *image.blend_mode;
  const std::string key = "picture:" + block.name;
  // The page-aligned bounds of the turned picture, and the shapes below it there.
  double half_w = box[2] / 2, half_h = box[3] / 2;
  // An odd quarter turn swaps the sides about the centre. A box at 0, 0 of 100 by 40 turned once
  // covers 30, -30 to 70, 70.
  if (q % 2) std::swap(half_w, half_h);
  const double cx = box[0] + box[2] / 2, cy = box[1] + box[3] / 2;
  const udm::Box bounds{cx - half_w, cy - half_h, cx + half_w, cy + half_h};
  const auto own = ctx.stacking.find(block.name);
  Refs below;
  for (const udm::VectorShape& s : shapes) {
    if (s.page_index != page) continue;
    auto rank = ctx.stacking.find(s.id);
    // A shape without a rank cannot be said to lie below and is skipped. If the picture itself has
    // no rank, the ranked shapes of the page all count as below it.
    if (rank == ctx.stacking.end() || (own != ctx.stacking.end() && !(rank->second < own->second))) continue;
    if (auto b = udm::shape_bounds(Refs{&s}); b && boxes_overlap(*b, bounds)) below.push_back(&s);
  }
  if (below.empty() && raster::blend_is_normal_over_white(mode)) {
    ctx.blend_notes.insert(key);
    return;
  }
  raster::Renderer& renderer = shape_renderer(ctx);
  std::optional<images::Ink> ink;
  if (image.ink)
    ink = images::ink_for(*image.ink, ctx.colors.get(),
                          [&](std::string_view swatch, std::optional<double> tint) { return body::swatch_hex(ctx, swatch, tint); });
  // The backdrop is asked for in the picture's own, unturned pixels, but the shapes are drawn as
  // they lie on the page. For an odd turn it is therefore drawn with the sides swapped and then
  // turned by `k` to match.
  auto backdrop = [&](uint32_t w, uint32_t h) -> std::expected<std::vector<uint8_t>, std::string> {
    auto drawn = renderer.render_backdrop(raster::ShapeList(below), bounds, q % 2 ? h : w, q % 2 ? w : h);
    if (!drawn) return std::unexpected(drawn.error().message);
    return images::turn_pixels(*drawn, w, h, k);
  };
  auto png = images::blended_png(image, *image.resolved_path, images::pixel_cap(box[2], box[3], ctx.image_dpi), mode,
                                 ink ? &*ink : nullptr, backdrop);
  // Noted whether the bake succeeds or fails, since both outcomes are reported right here.
  ctx.blend_notes.insert(key);
  if (!png) {
    ctx.push_diagnostic(DiagLevel::Info, "DOCX068",
                        "picture " + block.name + ": blend mode " + mode + " not baked (" + png.error() + "); drawn as Normal");
    return;
  }
  std::string rel = ctx.media.add_png(std::move(*png));
  ctx.media.feathered.insert(rel);
  ctx.replacement_pictures[block.name] = std::move(rel);
  ctx.push_diagnostic(DiagLevel::Info, "DOCX069",
                      "picture " + block.name + ": blend mode " + mode + " baked into the picture with the " +
                          num(below.size()) + " shape(s) below it; text and pictures below are taken as white paper");
}

namespace {

// Flow mode: a threaded story records only its first frame, so a label drawn under one of its
// later frames (a one-line frame holding a heading in white) cannot be tied to its line. The
// story's paragraphs in light text take, in story order, the colours of the labels under its
// frames, in thread order: a label is a shape with a solid colour that is not light and covers
// half of the frame or more.
void tie_labels(body::Ctx& ctx, const udm::Section& section, const std::vector<udm::VectorShape>& shapes,
                const std::vector<FrameBox>& frames) {
  // Cleared before the early return, so a section without labels does not inherit those of the
  // section before.
  ctx.label_shading.clear();
  // A swatch that is unknown or has no RGB counts as light and so never makes a label. The limit
  // is 229.5 on the weighted sum: yellow (255, 255, 0) gives about 237 and is light, green (0,
  // 255, 0) about 182 and is not.
  auto light_fill = [&](const udm::VectorShape& s) {
    auto it = ctx.doc.swatches.find(*s.fill);
    if (it == ctx.doc.swatches.end() || !it->second.rgb) return true;
    const udm::Rgb& c = *it->second.rgb;
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2] >= 0.9 * 255;
  };
  // The shapes that can be labels, with their bounds, in stacking order, by page. Without any,
  // no paragraph takes a label.
  std::unordered_map<uint64_t, std::vector<std::pair<const udm::VectorShape*, udm::Box>>> painted_boxes;
  for (const udm::VectorShape& s : shapes) {
    if (s.kind == "GraphicLine" || !s.fill || s.fill_gradient || light_fill(s)) continue;
    if (auto g = udm::geometry_bounds(Refs{&s})) painted_boxes[s.page_index].emplace_back(&s, *g);
  }
  if (painted_boxes.empty()) return;
  // Each story's frames in thread order, each once.
  struct StoryFrames {
    std::deque<std::string> ids;                 // stays where it is as it grows
    std::unordered_set<std::string_view> taken;  // views of `ids`' strings
  };
  std::map<std::string, StoryFrames, std::less<>> story_frames;
  // The paragraphs that may take a label, by story; whether their text is light is asked only of
  // a story with labels (most have none, and the question reads every run).
  std::map<std::string, std::vector<const udm::Block*>, std::less<>> candidates;
  // The paragraphs of a threaded story share the story's list of frames: it is read once.
  std::pair<const StoryFrames*, const udm::PropertyValue::List*> last_read{};
  // Blocks of a story follow each other: the story's entries are looked up when it changes.
  const std::string* story = nullptr;
  StoryFrames* list = nullptr;
  std::vector<const udm::Block*>* story_candidates = nullptr;
  for (const udm::Block& b : section.body) {
    // Tables add their frames to the story's list but never take a label themselves.
    if (!b.meta().story || b.meta().ext.contains("anchored_in") || (!b.paragraph() && !b.table())) continue;
    if (!story || *story != *b.meta().story) {
      story = &*b.meta().story;
      list = &story_frames[*story];
      story_candidates = nullptr;
    }
    auto add = [&](std::optional<std::string_view> id) {
      if (!id || list->taken.contains(*id)) return;
      list->ids.emplace_back(*id);
      list->taken.insert(list->ids.back());
    };
    const std::optional<std::string_view> frame = b.meta().ext.text("frame");
    add(frame);
    if (const udm::PropertyValue* v = b.meta().ext.get("frames"))
      if (const udm::PropertyValue::List* l = v->as_list(); l && last_read != decltype(last_read){list, l}) {
        last_read = {list, l};
        for (const udm::PropertyValue& e : *l)
          if (const udm::PropertyMap* m = e.as_map()) add(m->text("frame"));
      }
    const udm::Paragraph* p = b.paragraph();
    // A paragraph whose frame already has a background in ctx.frame_table takes no label. This is
    // why write_shape_drawings fills frame_table before it calls tie_labels.
    if (!p || (frame && ctx.frame_table.contains(*frame))) continue;
    if (!story_candidates) story_candidates = &candidates[*story];
    story_candidates->push_back(&b);
  }
  // The first frame box of each id.
  std::unordered_map<std::string_view, const FrameBox*> frame_by_id;
  for (const FrameBox& f : frames) frame_by_id.try_emplace(f.id, &f);
  for (const auto& [story, paragraphs] : candidates) {
    std::vector<const udm::VectorShape*> labels;
    for (const std::string& id : story_frames[story].ids) {
      auto found = frame_by_id.find(id);
      if (found == frame_by_id.end()) continue;
      const FrameBox& f = *found->second;
      auto page = painted_boxes.find(f.page_index);
      if (page == painted_boxes.end()) continue;
      const auto& [x, y, w, h] = f.bbox;
      const udm::VectorShape* label = nullptr;
      // The shapes are in stacking order and a later match replaces an earlier one, so the topmost
      // shape covering half the frame becomes its label.
      for (const auto& [s, g] : page->second) {
        const double ow = std::min(g[2], x + w) - std::max(g[0], x), oh = std::min(g[3], y + h) - std::max(g[1], y);
        if (ow > 0 && oh > 0 && ow * oh >= 0.5 * w * h) label = s;
      }
      if (label) labels.push_back(label);
    }
    // `k` moves on only at light paragraphs. With dark, light, light and two labels, the second
    // paragraph takes the first label and the third the second. Light paragraphs beyond the number
    // of labels get none.
    size_t k = 0;
    for (size_t i = 0; i < paragraphs.size() && k < labels.size(); ++i) {
      const udm::Paragraph& p = *paragraphs[i]->paragraph();
      if (!body::light_text(ctx.doc, p, &ctx.attr_cache)) continue;
      ctx.label_shading[p.id] = {*labels[k]->fill, labels[k]->fill_tint};
      ++k;
    }
  }
}

// How a run will be drawn. Nothing means it has no bounds to draw; such a run has no entry in the
// list of fitted resolutions.
struct Plan {
  enum class Kind { Nothing, Vector, Picture } kind = Kind::Nothing;
  std::vector<udm::VectorShape> shapes;  // a vector drawing's shapes
  uint64_t pixels = 0;                   // a picture's size at the shape dpi
};

// The shape's opacity multiplied by that of each group around it: 50 % inside a group at 80 %
// gives 0.4.
double shape_alpha_of(const udm::VectorShape& s) {
  double a = s.opacity_pct / 100;
  for (const udm::GroupOpacity& g : s.group_opacity) a *= g.opacity_pct / 100;
  return std::clamp(a, 0.0, 1.0);
}

bool painted(const udm::VectorShape& s) { return s.fill || s.fill_gradient || (s.stroke && s.stroke_weight_pt > 0); }

// The planned size of a picture of the run at `dpi`: w × h, each at least one pixel.
std::optional<std::pair<uint64_t, uint64_t>> picture_size(const Refs& members, double dpi) {
  auto b = udm::shape_bounds(members);
  if (!b) return std::nullopt;
  // Points to pixels: at 300 dpi, 36 pt give 150 pixels. The lower limit of 1 keeps a hairline or
  // flat shape from having an empty picture.
  auto side = [&](double extent) { return uint64_t(std::max<long long>(1, support::round_half_away<long long>(dpi * extent / 72))); };
  return std::pair{side((*b)[2] - (*b)[0]), side((*b)[3] - (*b)[1])};
}

// Decides between a vector drawing and a picture. Only page shapes in page mode can be vectors;
// object runs and flow mode go straight to a picture, sized from the members as they are.
Plan plan_run(const ShapeRun& run, bool page_mode, double dpi) {
  Plan plan;
  if (!run.object && page_mode) {
    std::vector<udm::VectorShape> copies;
    for (const udm::VectorShape* s : run.members) {
      // Where the clip can be cut into the outline, the shape loses its clip and can still be a
      // vector. Otherwise the original is kept with its clip, which makes the whole run a picture.
      // A shape with no paths left is dropped.
      udm::VectorShape c = s->clip.empty() ? *s : raster::clip_to_rects(*s).value_or(*s);
      if (!c.paths.empty()) copies.push_back(std::move(c));
    }
    std::vector<udm::VectorShape> expanded = raster::expand_stroke_styles(raster::ShapeList(copies));
    // One shape that fails makes the run a picture, because its shapes are drawn together. The two
    // listed kinds of unsupported formatting do not count against a vector drawing.
    const bool vector = std::all_of(expanded.begin(), expanded.end(), [](const udm::VectorShape& s) {
      return !s.fill_gradient && !s.feathered() && s.clip.empty() &&
             std::all_of(s.unsupported.begin(), s.unsupported.end(),
                         [](const std::string& u) { return u == "stroke_gap_color" || u == "transparency_cmyk_blend"; });
    });
    if (vector) {
      plan.kind = Plan::Kind::Vector;
      plan.shapes = std::move(expanded);
      return plan;
    }
  }
  if (auto size = picture_size(run.members, dpi)) {
    plan.kind = Plan::Kind::Picture;
    plan.pixels = size->first * size->second;
  }
  return plan;
}

// A run's shapes as they are drawn: stroke styles expanded (into copies kept in `keep`) when
// some shape has one. With `own`, the shapes are copies in `keep` either way, for a drawing that
// may outlive the run's shapes.
raster::ShapeList drawn_shapes(const Refs& members, std::deque<std::vector<udm::VectorShape>>& keep, bool own = false) {
  // The list returned may refer to the vectors in `keep`, or straight to the members, so both must
  // stay alive for as long as it is used.
  const bool styled = std::any_of(members.begin(), members.end(),
                                  [](const udm::VectorShape* s) { return raster::stroke_style_kind(*s).code != raster::kStrokeNone; });
  if (styled) return raster::ShapeList(keep.emplace_back(raster::expand_stroke_styles(raster::ShapeList(members))));
  if (!own) return raster::ShapeList(members);
  std::vector<udm::VectorShape>& copies = keep.emplace_back();
  copies.reserve(members.size());
  for (const udm::VectorShape* s : members) copies.push_back(*s);
  return raster::ShapeList(copies);
}

// A run's shapes as a picture.
std::expected<raster::Raster, raster::Diagnostic> draw_run(body::Ctx& ctx, const Refs& members, double dpi, raster::Budget budget) {
  std::deque<std::vector<udm::VectorShape>> keep;
  return shape_renderer(ctx).render_shapes(drawn_shapes(members, keep), dpi, budget);
}

// The pictures the output will draw, drawn together by several interpreters beside the writing
// of the section (in ctx.shapes_beside): every run planned as a picture that has a resolution
// and fits the budget as the pass begins (the output may still leave one out when pictures
// before it spent the budget). Per run, its job in the drawing; none where the output draws the
// picture itself.
std::vector<std::optional<size_t>> draw_ahead(body::Ctx& ctx, const std::vector<ShapeRun>& runs, const std::vector<Plan>& plans,
                                              const std::vector<std::optional<double>>& fitted, raster::Budget budget) {
  // Jobs are numbered without the runs that are skipped; job_runs leads from a job back to its
  // run.
  std::vector<size_t> job_runs;
  std::vector<double> resolutions;
  size_t candidate = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (plans[r].kind != Plan::Kind::Picture) continue;
    // `fitted` has one entry for each picture plan, so the counter has to move for each of them,
    // even when the run is then skipped. Otherwise later runs would get their neighbour's
    // resolution.
    const std::optional<double> resolution = fitted[candidate++];
    if (!resolution) continue;
    auto size = picture_size(runs[r].members, *resolution);
    if (!size || size->first * size->second > ctx.shape_budget) continue;
    job_runs.push_back(r);
    resolutions.push_back(*resolution);
  }
  std::vector<std::optional<size_t>> out(runs.size());
  // For a single picture there is nothing to draw in parallel, and the output draws it itself.
  if (job_runs.size() < 2) return out;
  auto beside = std::make_shared<ShapesBeside>();
  std::vector<raster::Renderer::Job> jobs;
  for (size_t j = 0; j < job_runs.size(); ++j) {
    const Refs& members = runs[job_runs[j]].members;
    jobs.push_back({drawn_shapes(members, beside->keep, /*own=*/true), resolutions[j], budget});
  }
  // Sized once, before the drawing starts: the callback holds a raw pointer to the elements, which
  // a later resize would leave dangling. Each job writes its own slot, so no lock is needed.
  beside->deflated.resize(jobs.size());
  // Each picture compressed for the archive as soon as it is drawn; one that is not is left to
  // the archive.
  auto deflate = [streams = beside->deflated.data()](size_t job, const raster::Raster& picture) noexcept {
    // The callback is noexcept, so an exception that got out would end the program. A failed
    // compression just leaves the slot empty.
    try {
      if (auto stream = support::deflate_text(picture.png, kDeflateLevel)) streams[job] = std::move(*stream);
    } catch (...) {
    }
  };
  beside->drawing.emplace(shape_renderer(ctx).draw_beside(std::move(jobs), deflate));
  // Set only once the drawing exists. shape_renderer, called just above to start it, would
  // otherwise find shapes_beside set and wait on an empty drawing.
  ctx.shapes_beside = std::move(beside);
  for (size_t j = 0; j < job_runs.size(); ++j) out[job_runs[j]] = j;
  return out;
}

// The item of a picture told by the drawing beside: registered on its first use.
std::string awaited_rel(body::Ctx& ctx, size_t job, const raster::Renderer::Drawing::Forecast& told, const std::string& key) {
  ShapesBeside& beside = *ctx.shapes_beside;
  // Jobs told to be the same drawing share one media item: the first use registers it, and later
  // ones get the same relationship.
  auto [it, fresh] = beside.rel_of_drawn.try_emplace(told.drawn_as);
  if (fresh) {
    it->second = ctx.media.add_awaited_png();
    // The item just added is the last in the list, so its index must be read before anything else
    // is added to it.
    beside.awaited.push_back({ctx.media.items.size() - 1, job, key});
  }
  return it->second;
}

// The custom-anchored drop shadows baked under the run's picture, or none when they cannot be.
std::optional<raster::Raster> bake_custom_shadows(body::Ctx& ctx, const raster::Raster& picture,
                                                  const std::vector<std::pair<udm::VectorShape, udm::DropShadow>>& queued,
                                                  double dpi, raster::Budget budget) {
  struct Layer {
    images::Rgba pixels;
    udm::Box box;
  };
  std::vector<Layer> layers;
  // Shadows are collected first and the picture last, so painting the layers in order puts the
  // picture on top. One shadow that fails ends the attempt, and the caller keeps the picture
  // without shadows.
  for (const auto& [copy, shadow] : queued) {
    auto drawn = shape_renderer(ctx).render_drop_shadow(raster::ShapeList(Refs{&copy}), {shadow.x_offset_pt, shadow.y_offset_pt}, shadow.size_pt / 2,
                                                        shadow_rgb(ctx, shadow), shadow.opacity_pct / 100, dpi, budget);
    if (!drawn) return std::nullopt;
    auto decoded = images::decode_png(drawn->png);
    if (!decoded) return std::nullopt;
    layers.push_back({std::move(*decoded), drawn->bounds_pt});
  }
  auto own = images::decode_png(picture.png);
  if (!own) return std::nullopt;
  layers.push_back({std::move(*own), picture.bounds_pt});
  // The canvas covers the union of the layers' boxes, since a shadow usually reaches beyond the
  // picture.
  udm::Box u = layers.front().box;
  for (const Layer& l : layers) u = {std::min(u[0], l.box[0]), std::min(u[1], l.box[1]), std::max(u[2], l.box[2]), std::max(u[3], l.box[3])};
  const long long w = support::round_half_away<long long>(dpi / 72 * (u[2] - u[0]));
  const long long h = support::round_half_away<long long>(dpi / 72 * (u[3] - u[1]));
  if (w <= 0 || h <= 0) return std::nullopt;
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  // Checked before the canvas is allocated, which takes four bytes for each pixel.
  if (pixels > budget.max_pixels || pixels > ctx.shape_budget) return std::nullopt;
  std::vector<uint8_t> canvas(pixels * 4, 0);
  for (const Layer& l : layers) {
    // The layer's place on the canvas: at 144 dpi, a layer starting 15 pt right of the union's
    // left edge begins at column 30. Rounding can push a layer a pixel over the edge, so rows and
    // columns are cut to the canvas below.
    const long long ox = support::round_half_away<long long>(dpi / 72 * (l.box[0] - u[0]));
    const long long oy = support::round_half_away<long long>(dpi / 72 * (l.box[1] - u[1]));
    for (uint32_t j = 0; j < l.pixels.height; ++j) {
      const long long y = oy + j;
      if (y < 0 || y >= h) continue;
      const long long x0 = std::max<long long>(ox, 0), x1 = std::min<long long>(ox + l.pixels.width, w);
      if (x1 <= x0) continue;
      const size_t src = (size_t(j) * l.pixels.width + size_t(x0 - ox)) * 4, dst = (size_t(y) * size_t(w) + size_t(x0)) * 4;
      raster::over(std::span(canvas).subspan(dst, size_t(x1 - x0) * 4), std::span<const uint8_t>(l.pixels.data).subspan(src, size_t(x1 - x0) * 4));
    }
  }
  auto png = images::feather::encode_png(canvas, uint32_t(w), uint32_t(h));
  if (!png) return std::nullopt;
  raster::Raster out;
  out.png = std::move(*png);
  out.width_px = uint32_t(w), out.height_px = uint32_t(h);
  out.bounds_pt = u;
  out.diagnostics = picture.diagnostics;
  return out;
}

}  // namespace

// Sorts the section's shapes into runs, plans each run as a vector drawing or a picture, fits the
// pictures into the pixel budget and fills the context's maps that later writers read. The order
// matters: runs must be final before they are planned, and plans complete before the resolutions
// are shared out. The runs hold plain pointers into the section, the anchored objects and
// `mirrored`, which must all stay put until the end.
void write_shape_drawings(body::Ctx& ctx, const udm::Section& section) {
  // 1. Reset.
  finish_shapes_beside(ctx);
  ctx.shapes_beside.reset();
  ctx.page_pictures.clear();
  ctx.shape_pictures.clear();
  ctx.word_shadows.clear();
  ctx.wrap_polygons.clear();
  ctx.group_bounds.clear();
  const bool page_mode = ctx.page_mode;
  // 2. Objects anchored in text.
  const std::vector<const udm::FrameContent*> anchored = collect_anchored_shapes(section.body);
  // Groups and pictures can cast shadows in page mode even when the section has no shape of its
  // own.
  if (section.shapes.empty() && anchored.empty()) {
    if (page_mode) {
      write_group_shadows(ctx, section.group_shadows, picture_budget(ctx));
      write_picture_shadow(ctx, section);
    }
    return;
  }
  // 3. Mirrored copies of the shapes of flipped, unrotated anchored groups.
  std::map<std::string, std::vector<udm::VectorShape>, std::less<>> mirrored;
  if (page_mode) {
    // Shapes are gathered by group id first, so that a group split over several objects is
    // mirrored as a whole and not part by part.
    std::map<std::string, Refs, std::less<>> by_id;
    for (const udm::FrameContent* o : anchored)
      if (o->geometry && o->geometry->group_mirrored && o->geometry->group_rotation_deg == 0)
        for (const udm::VectorShape& s : o->shapes) by_id[o->id].push_back(&s);
    for (const auto& [id, shapes] : by_id) {
      auto box = udm::geometry_bounds(shapes);
      if (!box) continue;
      // Mirroring about the middle of the box: x becomes sum - x. For a box from 10 to 50 the sum
      // is 60, so 10 becomes 50 and the box itself stays the same. The clip paths are mirrored
      // too, or they would cut the wrong side.
      const double sum = (*box)[0] + (*box)[2];
      std::vector<udm::VectorShape>& copies = mirrored[id];
      for (const udm::VectorShape* s : shapes) {
        udm::VectorShape c = *s;
        auto flip = [&](udm::ShapePath& p) {
          for (udm::PathPoint& pt : p.points)
            for (udm::Point* q : {&pt.anchor, &pt.left, &pt.right}) (*q)[0] = sum - (*q)[0];
        };
        for (udm::ShapePath& p : c.paths) flip(p);
        for (auto& frame : c.clip)
          for (udm::ShapePath& p : frame) flip(p);
        copies.push_back(std::move(c));
      }
    }
  }
  std::vector<ShapeRun> runs;
  std::map<std::string, std::string, std::less<>> placement;
  if (page_mode) {
    // 4. Page shapes: objects alone, shapes pasted into the same frames together, group members together.
    std::unordered_set<std::string> objects;
    for (const udm::FrameContent& o : section.page_objects)
      if (o.kind == 2) objects.insert(o.id);
    // The page is part of the key, so a group id found on two pages gives a run for each page.
    std::map<std::pair<uint64_t, std::string>, size_t> groups;
    // The run that a following shape with the same page and clip may join. It is reset by an
    // object, a group member or an unclipped shape, so only direct neighbours merge and the
    // drawing order is kept.
    std::optional<size_t> clip_run;
    for (const udm::VectorShape& s : section.shapes) {
      if (objects.contains(s.id)) {
        runs.push_back({s.id, {&s}, true});
        clip_run.reset();
      } else if (!s.group_id) {
        if (clip_run && !s.clip.empty()) {
          const udm::VectorShape& first = *runs[*clip_run].members.front();
          if (first.page_index == s.page_index && first.clip == s.clip) {
            runs[*clip_run].members.push_back(&s);
            continue;
          }
        }
        runs.push_back({s.label.value_or(s.id), {&s}, false});
        clip_run = s.clip.empty() ? std::nullopt : std::optional(runs.size() - 1);
      } else {
        auto [it, fresh] = groups.try_emplace({s.page_index, *s.group_id}, runs.size());
        if (fresh) runs.push_back({*s.group_id, {}, false});
        runs[it->second].members.push_back(&s);
        clip_run.reset();
      }
    }
  } else {
    // 5. Flow mode: plain boxes behind text frames become frame backgrounds; lines, unpainted
    // shapes and backgrounds of text frames are left out; the rest clusters into pictures.
    const std::vector<FrameBox> frames = collect_frame_boxes(section.body);
    const std::vector<FrameBox> pictures = collect_picture_boxes(section.body);
    static const std::map<std::string, uint32_t, std::less<>> kNoStacking;
    const auto& stacking = section.text_wrap.stacking ? *section.text_wrap.stacking : kNoStacking;
    const std::vector<udm::VectorShape> boxes = shapes_with_painted_frames(section);
    FrameBackgrounds backgrounds = collect_frame_backgrounds(boxes, frames, pictures, stacking);
    // Filled before tie_labels, which skips paragraphs in frames listed here.
    ctx.frame_table = std::move(backgrounds.backgrounds);
    tie_labels(ctx, section, boxes, frames);
    std::unordered_map<uint64_t, std::vector<const FrameBox*>> frames_on_page;
    for (const FrameBox& f : frames) frames_on_page[f.page_index].push_back(&f);
    struct Kept {
      const udm::VectorShape* shape;
      udm::Box box;
    };
    std::vector<Kept> kept;
    // Goes over section.shapes and not `boxes`: the runs keep pointers to these shapes, and
    // `boxes` ends with this block.
    for (const udm::VectorShape& s : section.shapes) {
      if (backgrounds.consumed.contains(s.id)) continue;
      if (s.kind == "GraphicLine") {
        ++ctx.flow_counters.lines;
        continue;
      }
      if (!s.fill && !s.fill_gradient && !(s.stroke && s.stroke_weight_pt > 0)) {
        ++ctx.flow_counters.unpainted;
        continue;
      }
      auto g = udm::geometry_bounds(Refs{&s});
      if (!g) continue;
      auto on_page = frames_on_page.find(s.page_index);
      const bool background = on_page != frames_on_page.end() &&
                              std::any_of(on_page->second.begin(), on_page->second.end(), [&](const FrameBox* f) {
                                const auto& [x, y, w, h] = f->bbox;
                                double ow = std::min((*g)[2], x + w) - std::max((*g)[0], x),
                                       oh = std::min((*g)[3], y + h) - std::max((*g)[1], y);
                                // The shape covers at least half of a text frame, so it counts as
                                // that frame's background and is not drawn as a picture.
                                return ow > 0 && oh > 0 && ow * oh >= 0.5 * w * h;
                              });
      if (background) {
        ++ctx.flow_counters.backgrounds;
        continue;
      }
      kept.push_back({&s, *g});
    }
    std::vector<size_t> parent(kept.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    // Finds a cluster's root and shortens the path on the way, so that repeated lookups stay
    // quick.
    auto root = [&](size_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    // Shapes of a page within a point of each other cluster. Each is tested only against those of
    // its page that start before it ends across; a box that is not a number meets none. A cluster's
    // root is its first shape whichever pairs join it.
    std::vector<size_t> by_x;
    for (size_t i = 0; i < kept.size(); ++i)
      if (std::none_of(kept[i].box.begin(), kept[i].box.end(), [](double v) { return std::isnan(v); })) by_x.push_back(i);
    std::sort(by_x.begin(), by_x.end(), [&](size_t i, size_t j) {
      return std::pair{kept[i].shape->page_index, kept[i].box[0]} < std::pair{kept[j].shape->page_index, kept[j].box[0]};
    });
    for (size_t n = 0; n < by_x.size(); ++n)
      for (size_t m = n + 1; m < by_x.size(); ++m) {
        const size_t i = by_x[n], j = by_x[m];
        const udm::Box &a = kept[i].box, &b = kept[j].box;
        // The list is sorted by page and then by left edge, so once one shape starts more than a
        // point past the end of `a`, or on another page, the rest do too.
        if (kept[i].shape->page_index != kept[j].shape->page_index || b[0] > a[2] + 1) break;
        if (a[3] + 1 >= b[1] && b[2] + 1 >= a[0] && b[3] + 1 >= a[1]) {
          size_t ri = root(i), rj = root(j);
          // The smaller index becomes the root, so a cluster takes its first shape's place among
          // the runs.
          if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
        }
      }
    std::map<size_t, size_t> cluster_run;
    // Going through the shapes in their original order keeps each cluster's members in drawing
    // order and the runs in the order of their first shapes.
    for (size_t i = 0; i < kept.size(); ++i) {
      auto [it, fresh] = cluster_run.try_emplace(root(i), runs.size());
      const udm::VectorShape& s = *kept[i].shape;
      if (fresh) runs.push_back({s.group_id.value_or(s.label.value_or(s.id)), {}, false});
      runs[it->second].members.push_back(&s);
    }
  }
  // 6. Objects anchored in text; in page mode the shapes of a group anchored as a whole are the
  // group writer's.
  std::map<std::string, size_t, std::less<>> group_runs;
  const std::unordered_set<std::string> anchored_groups = page_mode ? anchored_group_ids(section.body) : std::unordered_set<std::string>{};
  for (const udm::FrameContent* o : anchored) {
    if (page_mode && o->geometry) {
      if (anchored_groups.contains(o->id)) continue;
      const std::string key = "group:" + o->id;
      auto [it, fresh] = group_runs.try_emplace(key, runs.size());
      if (fresh) {
        runs.push_back({key, {}, true});
        placement[key] = "group";
        // The mirrored copies already hold the shapes of the whole group, so they are added once,
        // with its first object; further objects of that group add nothing.
        if (auto m = mirrored.find(o->id); m != mirrored.end()) {
          for (const udm::VectorShape& s : m->second) runs.back().members.push_back(&s);
          continue;
        }
      } else if (mirrored.contains(o->id)) {
        continue;
      }
      for (const udm::VectorShape& s : o->shapes) runs[it->second].members.push_back(&s);
      continue;
    }
    const std::string key = o->geometry ? o->geometry->key : shape_key(*o);
    // The reference is good only until `runs` grows again, so the members are filled in at once.
    ShapeRun& run = runs.emplace_back(ShapeRun{key, {}, true});
    for (const udm::VectorShape& s : o->shapes) run.members.push_back(&s);
    const std::string position = o->anchor ? o->anchor->anchored_position : "";
    placement[key] = !o->anchor ? "custom" : position == "AboveLine" ? "above line" : position == "InlinePosition" ? "inline" : "custom";
  }
  // 7. One budget for every picture of the pass; blends baked first.
  const raster::Budget budget = picture_budget(ctx);
  if (page_mode) bake_blend_modes(ctx, section, runs, budget);
  // 8, 9. Plans, and the resolutions that fit the file's pixels.
  std::vector<Plan> plans;
  std::vector<uint64_t> planned;
  for (const ShapeRun& run : runs) {
    plans.push_back(plan_run(run, page_mode, ctx.shape_dpi));
    if (plans.back().kind == Plan::Kind::Picture) planned.push_back(plans.back().pixels);
  }
  // Computed after the blends are baked, so the pixels they spent are no longer shared out.
  const std::vector<std::optional<double>> fitted = fit_shape_budget(planned, ctx.shape_dpi, ctx.shape_budget);
  const std::vector<std::optional<size_t>> ahead = draw_ahead(ctx, runs, plans, fitted, budget);
  // 10. Output.
  uint64_t vector = 0, translucent = 0, pictures = 0, inline_shadows = 0, baked_shadows = 0, unpainted = 0, lowered = 0, left_out = 0;
  double lowest = ctx.shape_dpi;
  std::map<std::string, uint64_t, std::less<>> shadow_tally;
  std::vector<std::string> left_out_ids;
  size_t candidate = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const ShapeRun& run = runs[r];
    Plan& plan = plans[r];
    // The insert succeeds only the first time, so a shape is reported once, and one already
    // handled by bake_blend_modes is not reported again.
    for (const udm::VectorShape* s : run.members)
      if (s->blend_mode && ctx.blend_notes.insert("shape:" + s->id).second)
        ctx.push_diagnostic(DiagLevel::Info, "DOCX068",
                            "shape " + s->id + ": blend mode " + *s->blend_mode +
                                " has no DOCX equivalent; drawn as Normal (the same over white, different over colored content)");
    if (std::none_of(run.members.begin(), run.members.end(), [](const udm::VectorShape* s) { return painted(*s); })) ++unpainted;
    if (plan.kind == Plan::Kind::Vector) {
      auto box = udm::geometry_bounds(plan.shapes);
      if (!box) continue;
      // Geometry beyond what a drawing holds is left out, as a picture of it would be.
      if (auto far = raster::out_of_range(plan.shapes)) {
        ctx.push_diagnostic(DiagLevel::Warning, far->code, "shape picture " + run.key + ": " + far->message);
        continue;
      }
      ++vector;
      for (const udm::VectorShape& s : plan.shapes) translucent += shape_alpha_of(s) < 1;
      std::vector<std::string> ids;
      for (const udm::VectorShape& s : plan.shapes) ids.push_back(s.id);
      // The page and the ids are read before the shapes are moved into the page picture.
      const uint64_t page = plan.shapes.front().page_index;
      ctx.page_pictures.push_back({"shape:" + run.key, "", std::move(plan.shapes), std::move(ids), *box, page, 0});
      continue;
    }
    if (plan.kind == Plan::Kind::Nothing) continue;
    // Taken right after the Nothing check and before any other way out of the loop, in step with
    // the order in which `planned` was filled.
    const std::optional<double> resolution = fitted[candidate++];
    if (!run.object && page_mode) ++pictures;
    auto where = placement.find(run.key);
    const std::string place = where == placement.end() ? "other" : where->second;
    // Drop shadows: separate pictures for page shapes, baked for custom anchors, Word's own for
    // a lone shape set in the line.
    std::vector<std::pair<udm::VectorShape, udm::DropShadow>> queued;
    std::optional<udm::DropShadow> word_shadow;
    for (const udm::VectorShape* s : run.members) {
      if (!s->drop_shadow) continue;
      // The shadow is cast by the plain shape: the copy has no feather and no shadow of its own.
      udm::VectorShape copy = *s;
      copy.drop_shadow.reset();
      copy.feather.reset();
      // Tells by address whether the shape is stored in section.shapes. Shapes of anchored objects
      // and mirrored copies live elsewhere and are handled by their placement.
      const bool page_shape = !section.shapes.empty() && s >= &section.shapes.front() && s <= &section.shapes.back();
      if (page_shape) {
        // The shadow is queued before the shape's own picture, which is added at the end of this
        // turn.
        if (page_mode && write_shadow_picture(ctx, s->id, s->page_index, Refs{&copy}, *s->drop_shadow, budget)) {
          for (const std::string& note : drop_shadow_notes(*s->drop_shadow))
            ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "shape " + s->id + ": " + note);
        } else {
          ++shadow_tally["other"];
        }
      } else if (run.object && place == "custom") {
        queued.emplace_back(std::move(copy), *s->drop_shadow);
      } else if (run.object && (place == "inline" || place == "above line") && run.members.size() == 1 && !word_shadow &&
                 drop_shadow_drawable(*s->drop_shadow)) {
        word_shadow = *s->drop_shadow;
        break;
      } else {
        ++shadow_tally[where == placement.end() ? "other" : place];
      }
    }
    const double dpi = resolution.value_or(0);
    auto size = resolution ? picture_size(run.members, dpi) : std::nullopt;
    // The budget is checked once more, since shadows and earlier pictures may have spent pixels
    // after the resolutions were fitted.
    if (!resolution || !size || size->first * size->second > ctx.shape_budget) {
      ++left_out;
      for (const udm::VectorShape* s : run.members) left_out_ids.push_back(s->id);
      if (word_shadow) ++shadow_tally[place];
      continue;
    }
    if (*resolution < ctx.shape_dpi - 1e-6) {
      ++lowered;
      lowest = std::min(lowest, *resolution);
    }
    // A picture drawn beside is taken as told, unless its pixels are needed here (its shadows
    // baked under it).
    const raster::Renderer::Drawing::Forecast* told = nullptr;
    // Baking shadows under a picture needs its pixels now, so a run with queued shadows does not
    // use the forecast.
    if (ahead[r] && queued.empty())
      if (const auto& f = ctx.shapes_beside->drawing->forecast(*ahead[r])) told = &*f;
    std::expected<raster::Raster, raster::Diagnostic> drawn = std::unexpected(raster::Diagnostic{});
    if (told) {
      drawn = raster::Raster{{}, told->width_px, told->height_px, told->bounds_pt, told->diagnostics};
    } else if (ahead[r]) {
      drawn = std::move(ctx.shapes_beside->drawing->wait()[*ahead[r]]);
    } else {
      // This goes through shape_renderer and so first waits for the pictures drawn beside.
      drawn = draw_run(ctx, run.members, dpi, budget);
    }
    if (!drawn) {
      if (word_shadow) ++shadow_tally[place];
      ctx.push_diagnostic(DiagLevel::Warning, drawn.error().code, "shape picture " + run.key + ": " + drawn.error().message);
      continue;
    }
    if (!queued.empty()) {
      if (auto with_shadows = bake_custom_shadows(ctx, *drawn, queued, dpi, budget)) {
        *drawn = std::move(*with_shadows);
        baked_shadows += queued.size();
        for (const auto& [copy, shadow] : queued)
          for (const std::string& note : drop_shadow_notes(shadow))
            ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "shape " + run.key + ": " + note);
      } else {
        // The picture is still used, only without its shadows, and the summary says so.
        shadow_tally["custom"] += queued.size();
      }
    }
    spend_pixels(ctx, uint64_t(drawn->width_px) * drawn->height_px);
    for (const raster::Diagnostic& d : drawn->diagnostics) ctx.push_diagnostic(DiagLevel::Warning, d.code, d.message);
    std::string rel = told ? awaited_rel(ctx, *ahead[r], *told, run.key) : ctx.media.add_png(std::move(drawn->png));
    const udm::Box& pic = drawn->bounds_pt;
    if (run.object) {
      const std::optional<udm::Box> geometry = udm::geometry_bounds(run.members);
      // write_group_shapes looks these bounds up by the same "group:" key; without an entry it
      // writes no picture for the group.
      if (run.key.starts_with("group:")) ctx.group_bounds[run.key] = geometry.value_or(pic);
      if (auto polygon = shape_wrap_polygon(run.members); !polygon.empty()) ctx.wrap_polygons[run.key] = std::move(polygon);
      if (word_shadow) {
        ++inline_shadows;
        for (const std::string& note : drop_shadow_notes(*word_shadow))
          ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "shape " + run.key + ": " + note);
        ctx.word_shadows[run.key] = *word_shadow;
      }
      const udm::Box g = geometry.value_or(pic);
      auto outset = [](double v) { return v > 0 ? v : 0.0; };
      // How far the picture reaches beyond the outline on each side, for a stroke or a baked
      // shadow. With an outline from 10 to 50 and a picture from 8 to 52, left and right get 2
      // each. A negative or NaN difference becomes 0.
      ctx.shape_pictures[run.key] = {rel, outset(g[0] - pic[0]), outset(g[1] - pic[1]), outset(pic[2] - g[2]), outset(pic[3] - g[3])};
    } else {
      std::vector<std::string> ids;
      for (const udm::VectorShape* s : run.members) ids.push_back(s->id);
      ctx.page_pictures.push_back({"shape:" + run.key, std::move(rel), {}, std::move(ids), pic, run.members.front()->page_index, 0});
    }
  }
  // 12. Shadows of groups and pictures.
  if (page_mode) {
    // These come last and so get only the pixels that the shapes left over.
    write_group_shadows(ctx, section.group_shadows, budget);
    write_picture_shadow(ctx, section);
  }
  // 13. Summaries.
  auto info = [&](std::string_view code, std::string message) { ctx.push_diagnostic(DiagLevel::Info, code, std::move(message)); };
  if (vector)
    info("DOCX051", num(vector) + " shape drawing(s) written as DrawingML vector shapes, " + num(pictures) +
                        " kept as PNG pictures (gradient fill, feather or other unsupported formatting)" +
                        (translucent ? "; " + num(translucent) +
                                           " translucent shape(s) approximated with a separate alpha on fill and stroke (InDesign "
                                           "composites them as one)"
                                     : std::string()));
  if (inline_shadows) info("DOCX039", num(inline_shadows) + " inline shape drop shadow(s) written as Word shadows of the shape pictures");
  if (baked_shadows) info("DOCX039", num(baked_shadows) + " anchored shape drop shadow(s) baked into the shape pictures");
  if (!shadow_tally.empty()) {
    std::vector<std::string> list;
    for (const auto& [name, n] : shadow_tally) list.push_back(name + " x" + num(n));
    info("DOCX039", "anchored shape(s) drawn as PNG pictures without their drop shadow: " + join_strings(list, ", "));
  }
  if (unpainted)
    info("DOCX040", num(unpainted) + " shape picture(s) have neither fill nor stroke after object-style resolution; nothing is drawn for them");
  if (lowered)
    info("DOCX072", num(lowered) + " shape picture(s) drawn below " + support::format_shortest(ctx.shape_dpi) + " dpi (lowest " +
                        num(support::round_half_away<long long>(lowest)) +
                        " dpi) to fit the per-file shape pixel budget; smaller pictures keep the full resolution");
  if (left_out) {
    // At most twenty ids are listed to keep the message short; the full count is given beside
    // them.
    std::vector<std::string> first(left_out_ids.begin(), left_out_ids.begin() + std::min<size_t>(left_out_ids.size(), 20));
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX032",
                        num(left_out) + " shape picture(s) not rasterized: per-file shape pixel budget exhausted (" +
                            num(ctx.shape_budget) + " px left); " + num(left_out_ids.size()) + " shape(s): " + join_strings(first, ", ") +
                            (left_out_ids.size() > 20 ? ", …" : ""));
  }
}

}  // namespace docx
