// Frames written as text of the paragraph that anchors them (a frame inside a text box, a small
// inline frame in body text): their box style, the answer blank of a textbook exercise, the
// rule shape it rests on, and the objects met inside the runs of a text box.
#include <algorithm>
#include <cmath>

#include "docx/drawings/anchor.h"
#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "raster/blend.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "context/para_runs.h"
#include "context/util.h"

namespace docx::body {

// ---- box styles -----------------------------------------------------------------------------

std::optional<FrameBox> make_frame_box(std::optional<std::string> fill, std::optional<std::pair<std::string, double>> stroke,
                                       double space) {
  // No fill and no stroke means no box at all; an empty result is how callers tell a plain frame
  // from a boxed one.
  if (!fill && !stroke) return std::nullopt;
  FrameBox box;
  // Rounded first, then held to 0..2, so a side inset of 1.4 gives 1 and an inset of 6 gives 2.
  box.border_space = static_cast<uint32_t>(std::clamp<long long>(support::round_half_away<long long>(space), 0, 2));
  if (stroke) {
    box.border_color = stroke->first;
    // Border sizes count eighths of a point: a 0.5 pt stroke gives 4, a hairline is raised to 2,
    // and a 20 pt stroke (160) is cut to 96.
    box.border_size = static_cast<uint32_t>(std::clamp<long long>(support::round_half_away<long long>(stroke->second * 8), 2, 96));
  } else {
    // A box without a stroke gets a half-point border in its own fill colour. The fill is copied
    // here because it is moved into the box below.
    box.border_color = fill;
    box.border_size = 4;
  }
  box.fill = std::move(fill);
  return box;
}

namespace {

// Insets 1 and 3 are the left and right ones. A box has a single border space, so the larger of
// the two stands for both.
double side_inset(const udm::FrameContent& frame) {
  return frame.text_frame ? std::max(frame.text_frame->inset[1], frame.text_frame->inset[3]) : 0;
}

}  // namespace

std::optional<FrameBox> frame_prefs_box(Ctx& ctx, const udm::FrameContent& frame) {
  std::optional<std::string> fill;
  std::optional<std::pair<std::string, double>> stroke;
  // The text frame's own settings come first, the container's second. The second is read only when
  // the first resolved to neither colour, so a fill from one is never paired with a stroke from
  // the other.
  for (const udm::TextFramePrefs* prefs : {frame.text_frame ? &*frame.text_frame : nullptr,
                                           frame.container ? &*frame.container : nullptr}) {
    if (!prefs) continue;
    if (prefs->fill_color) fill = swatch_hex(ctx, *prefs->fill_color, prefs->fill_tint);
    // A stroke counts only with a positive weight and a swatch that resolves to a colour;
    // otherwise the fill alone decides the box.
    if (prefs->stroke_weight > 0 && prefs->stroke_color)
      if (auto hex = swatch_hex(ctx, *prefs->stroke_color, prefs->stroke_tint)) stroke = std::pair{*hex, prefs->stroke_weight};
    if (fill || stroke) break;
  }
  return make_frame_box(std::move(fill), std::move(stroke), side_inset(frame));
}

std::optional<FrameBox> frame_box_style(Ctx& ctx, const udm::FrameContent& frame, const std::vector<udm::VectorShape>& shapes) {
  if (shapes.empty()) return std::nullopt;
  // Only the first shape sets the style. The border space still comes from the text frame, since
  // the inset belongs to the text and not to the shape behind it.
  const udm::VectorShape& s = shapes.front();
  std::optional<std::string> fill;
  if (s.fill) fill = swatch_hex(ctx, *s.fill, s.fill_tint);
  std::optional<std::pair<std::string, double>> stroke;
  if (s.stroke_weight_pt > 0 && s.stroke)
    if (auto hex = swatch_hex(ctx, *s.stroke, s.stroke_tint)) stroke = std::pair{*hex, s.stroke_weight_pt};
  return make_frame_box(std::move(fill), std::move(stroke), side_inset(frame));
}

// ---- content tests --------------------------------------------------------------------------

std::optional<udm::Paragraph> sole_text_paragraph(const std::vector<udm::Block>& blocks) {
  // Exactly one block is accepted, and it must be a paragraph without a nested frame among its
  // runs. The result is a copy, so a caller may change its runs without touching the document.
  if (blocks.size() != 1) return std::nullopt;
  const udm::Paragraph* p = blocks.front().paragraph();
  if (!p) return std::nullopt;
  for (const udm::TextRun& r : p->runs)
    if (std::holds_alternative<udm::content::Frame>(r.content)) return std::nullopt;
  return *p;
}

bool runs_are_blank(const std::vector<udm::TextRun>& runs) {
  for (const udm::TextRun& r : runs) {
    // Tabs and line breaks leave a paragraph blank, as does text of white space alone. Any other
    // content that is not text makes it not blank, and an empty run list is blank.
    if (std::holds_alternative<udm::content::Tab>(r.content) || std::holds_alternative<udm::content::LineBreak>(r.content))
      continue;
    const auto* t = std::get_if<udm::content::Text>(&r.content);
    if (!t || !support::trim_white_space(t->text).empty()) return false;
  }
  return true;
}

bool blocks_are_blank(const std::vector<udm::Block>& blocks) {
  for (const udm::Block& b : blocks) {
    const udm::Paragraph* p = b.paragraph();
    // A block that is not a paragraph, such as a table, counts as content even if its cells are
    // empty.
    if (!p || !runs_are_blank(p->runs)) return false;
  }
  return true;
}

void collect_text_stories(const std::vector<udm::Block>& blocks, std::unordered_set<std::string>& stories, int depth) {
  // Tables can hold tables, so the recursion through cells stops at the document model's depth
  // limit.
  if (depth > udm::kMaxBlockDepth) return;
  for (const udm::Block& b : blocks) {
    if (const udm::Paragraph* p = b.paragraph()) {
      // A paragraph without a story has no key to record, so its text is passed over.
      if (!p->meta.story) continue;
      for (const udm::TextRun& r : p->runs)
        if (const auto* t = std::get_if<udm::content::Text>(&r.content); t && !support::trim_white_space(t->text).empty()) {
          // One run with visible text is enough to mark the story; the remaining runs cannot
          // change the answer.
          stories.insert(*p->meta.story);
          break;
        }
    } else if (const udm::Table* t = b.table()) {
      for (const udm::TableRow& row : t->rows)
        for (const udm::TableCell& c : row.cells) collect_text_stories(c.blocks, stories, depth + 1);
    }
  }
}

double shapes_bottom(const std::vector<udm::VectorShape>& shapes, double height) {
  // Starting from the frame height means the result never falls below it: shapes ending at 13.5 in
  // a frame 12 high give 13.5, shapes ending at 8 give 12. Only anchor points are looked at, not
  // curve handles.
  double bottom = height;
  for (const udm::VectorShape& s : shapes)
    for (const udm::ShapePath& p : s.paths)
      for (const udm::PathPoint& pt : p.points) bottom = std::fmax(bottom, pt.anchor[1]);
  return bottom;
}

// ---- the rule below a frame's paragraph, and the answer blank -------------------------------

std::vector<udm::VectorShape> inline_frame_rule(const udm::Document& document, const udm::FrameContent& frame,
                                                const udm::Paragraph& paragraph) {
  const AttrView attrs = paragraph_view(document, paragraph);
  if (attrs.empty()) return {};
  const udm::TextFramePrefs* prefs = frame.text_frame ? &*frame.text_frame : nullptr;
  // The rule's height is worked out from the first baseline, taken to lie one point size below the
  // top inset. That holds only for this pairing of settings, so other frames get no rule; a frame
  // without settings passes.
  if (prefs && !(prefs->first_baseline_offset == "EmboxHeight" && prefs->vertical_justification == "TopAlign")) return {};
  auto max_size = para_max_point_size(document, paragraph);
  if (!max_size || !uses_cjk_composer(attrs) || !attr_on(attrs, "RuleBelow")) return {};
  // A missing type or width counts as a solid rule over the column width; any other stated value
  // gives no rule.
  if (auto type = attr_text(attrs, "RuleBelowType"); type && !(type->size() >= 6 && type->ends_with("/Solid"))) return {};
  if (auto width = attr_text(attrs, "RuleBelowWidth"); width && *width != "ColumnWidth") return {};
  const double weight = attr_number(attrs, "RuleBelowLineWeight").value_or(1);
  // The rule spans the frame between its side insets, less the paragraph's indents: width 100,
  // insets of 4 and a left indent of 10 give 14 to 96. Nothing left between the ends means no
  // rule.
  const double x0 = (prefs ? prefs->inset[1] : 0) + attr_number(attrs, "RuleBelowLeftIndent").value_or(0);
  const double x1 = frame.width() - (prefs ? prefs->inset[3] : 0) - attr_number(attrs, "RuleBelowRightIndent").value_or(0);
  if (x1 - x0 <= 0 || weight <= 0) return {};
  std::optional<std::string> colour;
  // An unset, empty or "Text Color" value makes the rule follow the text, taken as the fill colour
  // of the first run.
  if (auto name = attr_text(attrs, "RuleBelowColor"); name && !name->empty() && *name != "Text Color") colour = std::string(*name);
  else if (!paragraph.runs.empty())
    if (auto fill = attr_text(run_view(document, paragraph, paragraph.runs.front()), "FillColor")) colour = std::string(*fill);
  if (!colour) return {};
  auto swatch = document.swatches.find(*colour);
  // Without an RGB value for the swatch the rule cannot be painted, so the frame is treated as
  // having none.
  if (swatch == document.swatches.end() || !swatch->second.rgb) return {};
  udm::VectorShape rule;
  rule.id = frame.id + "#rule";
  rule.kind = "Rectangle";
  rule.fill = *colour;
  rule.fill_rgb = swatch->second.rgb;
  // A negative tint is ignored. A tint below 100 lightens the RGB value, while 100 only records
  // the tint and leaves the colour alone.
  if (auto tint = attr_number(attrs, "RuleBelowTint"); tint && *tint >= 0) {
    rule.fill_tint = *tint;
    if (*tint < 100) rule.fill_rgb = udm::tint_rgb(*rule.fill_rgb, *tint);
  }
  // Top of the rule, measured down from the frame's top. Size 10, top inset 2 and offset 1 put it
  // at 13; a weight of 0.5 ends it at 13.5. The rule is a filled rectangle, not a stroked line.
  const double y0 = *max_size + (prefs ? prefs->inset[0] : 0) + attr_number(attrs, "RuleBelowOffset").value_or(0);
  const double y1 = y0 + weight;
  udm::ShapePath path;
  for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}})
    path.points.push_back(udm::PathPoint::at(x, y));
  rule.paths.push_back(std::move(path));
  return {std::move(rule)};
}

std::optional<AnswerBlank> answer_blank_layout(const udm::Paragraph& paragraph, Ctx& ctx, const udm::FrameContent& frame) {
  // An answer blank is a short text resting on a solid rule. It is rebuilt as underlined text with
  // a spacer on each side, so the result holds the two spacer widths and the rule's colour.
  std::vector<udm::VectorShape> rule = inline_frame_rule(ctx.doc, frame, paragraph);
  if (rule.empty() || paragraph.runs.empty() || !rule.front().fill_rgb) return std::nullopt;
  for (const udm::TextRun& r : paragraph.runs)
    if (!std::holds_alternative<udm::content::Text>(r.content)) return std::nullopt;
  const Faces& faces = ctx.faces.empty() ? ctx.options.fonts.page_faces : ctx.faces;
  MeasuredParagraph m = paragraph_items(ctx.doc, paragraph, faces, true);
  // Estimated widths are refused because the spacers are what remains of the frame width, and an
  // error in the text would move the end of the line.
  if (m.items.empty() || m.estimated) return std::nullopt;
  double text = 0;
  for (const MeasuredItem& it : m.items) {
    // The width of a tab or an object is not part of a plain sum of text widths, so such
    // paragraphs keep the ordinary route.
    if (it.is_tab || it.object_run()) return std::nullopt;
    text += it.width;
  }
  // These two widths, taken with the attributes of the first and the last run, are subtracted from
  // the left and right spacers. If either is unknown there is no layout.
  auto s1 = list_marker_width(paragraph, ctx.doc, faces, paragraph.runs.front().attrs);
  auto s2 = list_marker_width(paragraph, ctx.doc, faces, paragraph.runs.back().attrs);
  if (!s1 || !s2) return std::nullopt;
  const udm::TextFramePrefs* prefs = frame.text_frame ? &*frame.text_frame : nullptr;
  const double w = frame.width(), l = prefs ? prefs->inset[1] : 0, r = prefs ? prefs->inset[3] : 0;
  std::string_view justification = attr_text(paragraph_view(ctx.doc, paragraph), "Justification").value_or("");
  // Left edge of the text inside the frame. With width 100, insets of 5 and text 30 wide, centred
  // gives 5 + (100 - 10 - 30) / 2 = 35, right-aligned gives 65, and anything else gives 5.
  double x = justification == "CenterAlign" ? l + (w - l - r - text) / 2 : justification == "RightAlign" ? w - r - text : l;
  // The blanks reach the frame's outer edges, not its insets: in the centred example 35 remains on
  // either side before the two widths are taken off.
  return AnswerBlank{x - *s1, w - x - text - *s2, hex_rgb(*rule.front().fill_rgb)};
}

// ---- writing a frame's paragraph as runs ----------------------------------------------------

void write_runs_with_box_style(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, std::optional<FrameBox> box) {
  ++ctx.flow_counters.frames_as_text;
  // Boxed frames are a subset of the frames counted above. The test has to come before the box is
  // moved into the context on the next line.
  if (box) ++ctx.flow_counters.frames_as_text_boxed;
  // The box style is context state that holds while these runs are written. It is put back
  // afterwards, so an enclosing frame's style goes on for the runs that follow.
  std::optional<FrameBox> saved = std::exchange(ctx.run_box_style, std::move(box));
  for (const udm::TextRun& run : paragraph.runs) write_inlines(xml, ctx, paragraph, run);
  ctx.run_box_style = std::move(saved);
}

namespace {

// A shape that paints: a fill (solid or gradient), or a stroke with a weight.
bool painted(const udm::VectorShape& s) { return s.fill || s.fill_gradient || (s.stroke && s.stroke_weight_pt > 0); }
// A blend that looks like normal painting over white lets what lies under it show through, as a
// highlighter does, so such a shape does not count as covering.
bool covers(const udm::VectorShape& s) { return !s.blend_mode || !raster::blend_is_normal_over_white(*s.blend_mode); }
bool painted(const udm::TextFramePrefs* p) { return p && (p->fill_color || (p->stroke_color && p->stroke_weight > 0)); }

// A transparent picture that keeps room in the line for an object placed elsewhere.
void write_room_picture(Xml& xml, Ctx& ctx, const std::string& id, double width, double height) {
  // An id gets its room once; a second call for the same object writes nothing and so does not
  // widen the line again.
  if (!ctx.room_written.insert(id).second) return;
  // One transparent pixel is added to the media on first use and shared by all room pictures, each
  // stretched to its own size.
  if (!ctx.transparent_png) ctx.transparent_png = ctx.media.add_png(images::transparent_pixel_png());
  uint32_t doc_pr = ++ctx.drawing_ids;
  xml.open("w:r");
  write_drawing(xml, *ctx.transparent_png, doc_pr, "room:" + id, width, height, PicLook{});
  xml.close("w:r");
}

void write_anchored_frame_run(Xml& xml, Ctx& ctx, const udm::FrameContent& frame) {
  // For shapes the picture is made ready before the frame that refers to it is written.
  if (frame.kind == 2) ensure_shape_picture(ctx, frame.id, frame);
  xml.open("w:r");
  write_anchored_frame(xml, ctx, frame, {}, false);
  xml.close("w:r");
}

// The picture of an empty painted text frame (its box, and the rule its paragraph rests on);
// false when there is nothing to draw.
bool write_blank_box(Xml& xml, Ctx& ctx, const udm::FrameContent& frame, const std::optional<udm::Paragraph>& p,
                     const HostMetrics& host) {
  const udm::TextFramePrefs* prefs = frame.text_frame ? &*frame.text_frame : nullptr;
  std::vector<udm::VectorShape> shapes;
  // The container's real outline is preferred when it paints something; only without it is a
  // rectangle built from the frame's settings.
  if (frame.container_shape) {
    const udm::VectorShape& outline = *frame.container_shape;
    if (painted(outline)) shapes.push_back(outline);
  }
  if (shapes.empty() && prefs) {
    auto colour = [&](const std::optional<std::string>& swatch, std::optional<double> tint) -> std::optional<udm::Rgb> {
      if (!swatch) return std::nullopt;
      auto it = ctx.doc.swatches.find(*swatch);
      if (it == ctx.doc.swatches.end() || !it->second.rgb) return std::nullopt;
      // Only tints from 0 up to, but not including, 100 change the colour; a missing or
      // out-of-range tint keeps the full swatch.
      if (tint && *tint >= 0 && *tint < 100) return udm::tint_rgb(*it->second.rgb, *tint);
      return it->second.rgb;
    };
    auto fill = colour(prefs->fill_color, prefs->fill_tint);
    auto stroke = colour(prefs->stroke_color, prefs->stroke_tint);
    bool stroke_counts = stroke && prefs->stroke_weight > 0;
    if (fill || stroke_counts) {
      udm::VectorShape box;
      box.id = frame.id;
      box.kind = "Rectangle";
      const double w = frame.width(), h = frame.height();
      udm::ShapePath path;
      // Path order: top-left, top-right, bottom-right, bottom-left; the record holds top-left,
      // top-right, bottom-left, bottom-right.
      const size_t order[] = {0, 1, 3, 2};
      const udm::Point at[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
      for (size_t i = 0; i < 4; ++i) {
        udm::PathPoint pt = udm::PathPoint::at(at[i][0], at[i][1]);
        if (prefs->corners) {
          const udm::FrameCorner& c = (*prefs->corners)[order[i]];
          if (c.kind != udm::FrameCornerKind::None) {
            // Indexed by the value of the frame's corner kind, so its order and length must follow
            // that enumeration. The None kind has been ruled out by the test above.
            static const udm::CornerKind kinds[] = {udm::CornerKind::Rounded, udm::CornerKind::Rounded,
                                                    udm::CornerKind::InverseRounded, udm::CornerKind::Bevel,
                                                    udm::CornerKind::Inset, udm::CornerKind::Fancy};
            pt.corner = udm::PathCorner{c.radius, kinds[static_cast<size_t>(c.kind)]};
          }
        }
        path.points.push_back(pt);
      }
      box.paths.push_back(std::move(path));
      // Fill and stroke are set only where their swatch resolved, so a box may have one without
      // the other.
      if (fill) {
        box.fill = prefs->fill_color;
        box.fill_tint = prefs->fill_tint;
        box.fill_rgb = fill;
      }
      if (stroke_counts) {
        box.stroke = prefs->stroke_color;
        box.stroke_tint = prefs->stroke_tint;
        box.stroke_rgb = stroke;
        box.stroke_weight_pt = prefs->stroke_weight;
      }
      box.stroke_type = prefs->stroke_type;
      shapes.push_back(std::move(box));
    }
  }
  std::vector<udm::VectorShape> rule;
  if (p) rule = inline_frame_rule(ctx.doc, frame, *p);
  // A rule with no box gets a rectangle of the frame's size that has neither fill nor stroke. It
  // paints nothing but makes the shapes span the whole frame instead of just the thin rule.
  if (!rule.empty() && shapes.empty()) {
    udm::VectorShape room;
    room.id = frame.id + "#room";
    room.kind = "Rectangle";
    udm::ShapePath path;
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{frame.width(), 0.0}, std::pair{frame.width(), frame.height()},
                        std::pair{0.0, frame.height()}})
      path.points.push_back(udm::PathPoint::at(x, y));
    room.paths.push_back(std::move(path));
    shapes.push_back(std::move(room));
  }
  for (udm::VectorShape& r : rule) shapes.push_back(std::move(r));
  // Nothing has been written or counted at this point, so the caller can still go on to the text
  // route.
  if (shapes.empty()) return false;
  udm::FrameContent picture;
  picture.id = "blank:" + frame.id;
  picture.kind = 2;
  picture.anchor = frame.anchor;
  // The picture grows downwards when the rule lies below the frame: height 12 with a rule ending
  // at 13.5 gives 13.5. This reads the shapes, so it must come before they are moved.
  picture.size = {frame.width(), shapes_bottom(shapes, frame.height())};
  picture.shapes = std::move(shapes);
  // These pointers refer into the picture's own list, which must not change until the shape
  // picture has been written.
  std::vector<const udm::VectorShape*> refs;
  for (const udm::VectorShape& s : picture.shapes) refs.push_back(&s);
  write_shape_picture(ctx, picture.id, refs);
  double e = picture.height() - frame.height();
  double y = inline_position(frame.anchor) ? frame.anchor->anchor_y_offset : 0;
  // How far the frame's bottom lies below the host baseline. Tall frames are centred 0.3 of the
  // point size above the baseline: height 20 at size 10 gives 10 - 3 = 7. Others sit 0.2 of the
  // size below it, here 2.
  double b = frame.height() > 1.2 * host.point_size ? 0.5 * frame.height() - 0.3 * host.point_size : 0.2 * host.point_size;
  // The extra height for the rule is added because a picture stands on its bottom edge. With 1.5
  // extra, 7 below, no offset and no host shift, the picture is lowered by 8.5 pt.
  double s = e + b - y - host.baseline_shift;
  xml.open("w:r");
  // Word positions text in half points, so a shift under a quarter point would round to nothing
  // and is left out.
  if (std::fabs(s) >= 0.25)
    xml.open("w:rPr").empty("w:position", {{"w:val", num(position_half_points(-s))}}).close("w:rPr");
  write_anchored_frame(xml, ctx, picture, {}, false);
  xml.close("w:r");
  count_fallback(ctx, "blank_box");
  return true;
}

}  // namespace

void write_inline_objects(Xml& xml, Ctx& ctx, const std::string& id, const udm::FrameContent& frame,
                          const HostMetrics& host) {
  // Having a geometry is what marks a frame as a member of an anchored group throughout this
  // function.
  const bool member = frame.geometry.has_value();
  // 1. Room in the line for an object page composition placed on the page.
  if (ctx.page_mode && frame.x && (!frame.anchor || frame.anchor->anchored_position == "InlinePosition")) {
    if (member) return write_room_picture(xml, ctx, id, frame.geometry->size[0], frame.geometry->size[1]);
    if (frame.kind == 0 && frame.story) {
      double a = 0;
      for (const udm::TextFramePrefs* p : {frame.text_frame ? &*frame.text_frame : nullptr, frame.container ? &*frame.container : nullptr})
        if (painted(p)) {
          // The stroke weight is added once to the width and once to the height, half a stroke for
          // each side: a 100 by 20 frame with a 1 pt stroke keeps 101 by 21. Only the first
          // settings that paint are used.
          if (p->stroke_color) a = p->stroke_weight;
          break;
        }
      return write_room_picture(xml, ctx, id, frame.width() + a, frame.height() + a);
    }
  }
  // 2. Shapes placed on the page.
  if (frame.x && frame.y && frame.kind == 2) return;
  // 3. Highlights anchored at a custom position, never placed.
  if (!frame.x && !member && frame.kind == 2 && frame.anchor && frame.anchor->anchored_position == "Anchored" &&
      !frame.shapes.empty() &&
      std::none_of(frame.shapes.begin(), frame.shapes.end(), [](const udm::VectorShape& s) { return painted(s) && covers(s); })) {
    count_fallback(ctx, "unplaced_highlight");
    return;
  }
  // 4. Group members: the shape behind a text frame becomes that frame's box style.
  const udm::FrameContent* partner = nullptr;
  if (member) {
    // Group members are looked up by the anchored object's id, then by the second part of the
    // frame's name, which a text frame shares with the shape behind it.
    const std::string& key = frame.name_parts.second;
    auto group = ctx.group_members.find(id);
    auto found = group == ctx.group_members.end() ? nullptr : [&]() -> const udm::FrameContent* {
      auto it = group->second.find(key);
      return it == group->second.end() ? nullptr : &it->second;
    }();
    // The shape itself writes nothing here, since its look is carried by the text frame it is
    // paired with.
    if (found && frame.kind == 2) return;
    if (!found)
      ctx.push_diagnostic(DiagLevel::Info, "DOCX049",
                          "anchored group " + id +
                              " inside a text box is written as separate inline pictures (Word cannot place a group "
                              "inside a text box); its text frames keep only their text, in the flow");
    partner = found;
  }
  // 5. Graphic frames: the picture set aside for them.
  if (frame.kind == 1) {
    auto it = ctx.frame_pictures.find(id + "/");
    if (it != ctx.frame_pictures.end()) {
      // The picture is moved out and its entry erased, so it is written at most once; a later
      // visit finds no entry and writes nothing.
      udm::ImageBlock block = std::move(it->second);
      ctx.frame_pictures.erase(it);
      write_inline_picture_run(xml, ctx, block, 1);
    }
    return;
  }
  // 6. Shapes and groups.
  if (frame.kind == 2) {
    if (!member) return write_anchored_frame_run(xml, ctx, frame);
    if (ctx.groups_written_inline.contains(id)) return;
    std::string key = "group:" + frame.id;
    // A group is drawn whole when its first member is met. The key is recorded after writing, and
    // the other members that share it return here.
    if (ctx.drawn_groups.contains(key)) return;
    auto bounds = ctx.group_bounds.find(key);
    if (bounds == ctx.group_bounds.end()) {
      count_fallback(ctx, "nested_group_shape");
      return;
    }
    udm::FrameContent group;
    group.id = key;
    group.kind = 2;
    group.anchor = frame.anchor;
    // Bounds are left, top, right, bottom: 10, 20, 60, 50 make a group 50 wide and 30 high.
    group.size = {bounds->second[2] - bounds->second[0], bounds->second[3] - bounds->second[1]};
    write_anchored_frame_run(xml, ctx, group);
    ctx.drawn_groups.insert(key);
    return;
  }
  // 7. Text frames: the paragraph.
  if (frame.text_frame && frame.text_frame->drop_shadow) count_fallback(ctx, "nested_shadow");
  std::optional<udm::Paragraph> p;
  // The paragraph is stored under the object id and the story and is taken out of the map, so its
  // text cannot be written a second time.
  if (auto it = ctx.frame_paragraphs.find(id + "/" + frame.story.value_or("")); it != ctx.frame_paragraphs.end()) {
    p = std::move(it->second);
    ctx.frame_paragraphs.erase(it);
  }
  const bool visible = p && !runs_are_blank(p->runs);
  std::optional<AnswerBlank> blank;
  // Only a frame that stands alone can become an answer blank; group members take their look from
  // the shape behind them.
  if (visible && !member && !partner) blank = answer_blank_layout(*p, ctx, frame);
  if (blank) {
    // The left spacer copies the first run and the right one the last. Inserting at the front
    // leaves the last run in place, so both are modelled on real text, which the layout has
    // checked is there.
    p->runs.insert(p->runs.begin(), spacer_run(ctx.doc, *p, p->runs.front(), blank->left));
    p->runs.push_back(spacer_run(ctx.doc, *p, p->runs.back(), blank->right));
    count_fallback(ctx, "answer_blank");
  }
  if (!visible && !member && !partner && frame.story) {
    // The set of stories with text is gathered from the whole document on first need and kept in
    // the context for later frames.
    if (!ctx.stories_with_text) {
      ctx.stories_with_text.emplace();
      for (const udm::Section& s : ctx.doc.sections) collect_text_stories(s.body, *ctx.stories_with_text, 0);
    }
    // A story may run through several frames, so an empty paragraph here does not prove the story
    // empty. The blank box is drawn only when no section holds text of it.
    if (!ctx.stories_with_text->contains(*frame.story) && write_blank_box(xml, ctx, frame, p, host)) return;
  }
  // 8. Text frames: the box.
  const std::string not_drawn =
      "anchored text frame " + id + " inside a text box is not drawn as a box (Word cannot nest text boxes); its text "
                                    "stays in the flow";
  // Without a paragraph there is nothing to put in the flow; a frame outside a group is reported,
  // a group member is passed over quietly.
  if (!p) {
    if (!member) ctx.push_diagnostic(DiagLevel::Info, "DOCX050", not_drawn);
    return;
  }
  std::optional<FrameBox> box;
  // A lone frame is styled from its own settings, a group member only from the shape it was paired
  // with.
  if (!member) box = frame_prefs_box(ctx, frame);
  else if (partner) box = frame_box_style(ctx, frame, partner->shapes);
  if (!box && !member && !blank) ctx.push_diagnostic(DiagLevel::Info, "DOCX050", not_drawn);
  // Baseline: the frame's text sits where InDesign sets it against the host line.
  if (frame.anchor && frame.anchor->anchored_position == "InlinePosition" && !member && host.leading &&
      *host.leading < host.point_size && frame.height() <= 1.2 * host.point_size)
    if (auto m = para_max_point_size(ctx.doc, *p)) {
      const udm::TextFramePrefs* prefs = frame.text_frame ? &*frame.text_frame : nullptr;
      const double top = prefs ? prefs->inset[0] : 0, bottom = prefs ? prefs->inset[2] : 0;
      const std::string vj = prefs ? prefs->vertical_justification : "";
      // Distances run downwards from the host baseline: a is the frame's bottom edge and a minus
      // the height its top. With host size 10, height 10, no offset or insets and text size 8, the
      // text baseline falls at 0.4 for bottom, -0.6 for centre and -1.6 for top alignment.
      const double a = 0.2 * host.point_size - frame.anchor->anchor_y_offset;
      double pos = vj == "BottomAlign"   ? a - bottom - 0.2 * *m
                   : vj == "CenterAlign" ? 0.5 * (a + top + (a - frame.height()) - bottom) + 0.3 * *m
                                         : top + (a - frame.height()) + 0.8 * *m;
      // A baseline shift counts upwards, hence the change of sign: the -1.6 of top alignment
      // raises the text by 1.6 when the host has no shift. Differences under 0.05 are ignored.
      double d = host.baseline_shift - pos;
      if (std::fabs(d) >= 0.05)
        for (udm::TextRun& run : p->runs) {
          // The correction is added to the run's own shift, so superscripts and the like keep
          // their place relative to the rest of the text.
          double own = attr_number(run_view(ctx.doc, *p, run), "BaselineShift").value_or(0);
          run.attrs.insert("BaselineShift", own + d);
        }
    }
  // The runs stand in the host paragraph: what P's style gives them comes with them.
  if (auto style = ctx.doc.paragraph_styles.find(p->style); style != ctx.doc.paragraph_styles.end()) {
    for (udm::TextRun& run : p->runs) {
      const udm::PropertyMap* char_style = nullptr;
      if (run.char_style)
        if (auto cs = ctx.doc.character_styles.find(*run.char_style); cs != ctx.doc.character_styles.end())
          char_style = &cs->second.resolved;
      for (std::string_view name : {"AppliedFont", "FontStyle", "PointSize", "FillColor", "FillTint", "Tracking",
                                    "HorizontalScale", "VerticalScale", "Underline", "StrikeThru", "Capitalization",
                                    "Position"}) {
        const udm::PropertyValue* v = style->second.resolved.get(name);
        // The paragraph style only fills gaps. A value set on the paragraph, on the run or in its
        // character style is stronger and must not be overwritten.
        if (!v || p->attrs.get(name) || run.attrs.get(name) || (char_style && char_style->get(name))) continue;
        run.attrs.insert(std::string(name), *v);
      }
    }
  }
  // The box is copied, not moved, because it is tested again after the runs are written.
  std::optional<FrameBox> saved_box = std::exchange(ctx.run_box_style, box);
  // For an answer blank the underline takes the rule's colour, so text and spacers read as one
  // line. Otherwise the override is cleared, so one set for an outer frame does not reach these
  // runs.
  std::optional<std::string> saved_underline =
      std::exchange(ctx.run_underline_override, blank ? std::optional<std::string>(blank->colour) : std::nullopt);
  {
    // The scope covers just the writing of these runs and ends before the context's box and
    // underline are put back.
    const ParagraphRunsScope runs(ctx, *p);
    for (const udm::TextRun& run : p->runs) write_inlines(xml, ctx, *p, run);
  }
  ctx.run_box_style = std::move(saved_box);
  ctx.run_underline_override = std::move(saved_underline);
  if (box) count_fallback(ctx, "nested_box_shaded");
}

}  // namespace docx::body
