// The picture element and inline pictures, floating drawings, block trees, text boxes and shape
// frames, and the geometry that places a text box's story where InDesign shows it.
#include "docx/drawings/anchor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "docx/context/text_writer.h"
#include "docx/composition/compose.h"
#include "images/shape_color.h"
#include "raster/program.h"
#include "images/media.h"
#include "support/numbers.h"
#include "support/utf8.h"
#include "context/util.h"

namespace docx {

// Points to EMU, 12,700 to the point, so 72 pt gives 914,400. Out-of-range values are held at the
// limit instead of overflowing.
long long emu(double pt) { return support::round_clamped<long long>(pt * 12700, -kMaxCoordinateEmu, kMaxCoordinateEmu); }
long long positive_emu(double pt) { return support::round_clamped<long long>(pt * 12700, 0, kMaxCoordinateEmu); }
// Signed 32-bit variant for text-box insets and column gaps, where an inset may be negative.
long long emu32(double pt) { return support::round_clamped<long long>(pt * 12700, INT32_MIN, INT32_MAX); }
// The upper limit equals 1,584 pt.
long long line_width_emu(double pt) { return support::round_clamped<long long>(pt * 12700, 0, 20'116'800); }
long long wrap_distance_emu(double pt) { return support::round_clamped<long long>(pt * 12700, 0, UINT32_MAX); }

namespace {

std::string emu_text(double pt) { return num(emu(pt)); }

// A rotation in degrees as DrawingML's 1/60000 degree, clockwise, within one turn.
long long rot_of(double degrees) {
  // fmod keeps the sign of its first argument: -90 stays -90, becomes 270 below and ends as
  // 16,200,000.
  double r = std::fmod(degrees, 360);
  // An infinite or NaN angle makes fmod return NaN, which is treated as no rotation.
  if (std::isnan(r)) r = 0;
  if (r < 0) r += 360;
  // The modulo comes after rounding, because an angle just under 360 can round up to a full
  // 21,600,000 and must become 0.
  return support::round_half_away<long long>(r * 60000) % 21600000;
}

}  // namespace

// Key shared by shape_pictures, wrap_polygons and word_shadows. A member of an object with a
// different name gets "id/member"; an unnamed member, or one named like the object, gets the plain
// id.
std::string shape_key(const udm::FrameContent& object) {
  const std::string& member = object.name_parts.second;
  return member.empty() || member == object.id ? object.id : object.id + "/" + member;
}

// ---- pictures -------------------------------------------------------------------------------

Attrs flip_attrs(const udm::ImageRef& image) {
  Attrs out = rot_flip_attrs(image.rotation_deg, image.flip_h);
  if (image.flip_v) out.emplace_back("flipV", "1");
  return out;
}

// A zero rotation and an unset flip are left out, so an upright picture gives an empty list and a
// bare a:xfrm.
Attrs rot_flip_attrs(double rotation_deg, bool flip_h) {
  Attrs out;
  if (long long rot = rot_of(rotation_deg)) out.emplace_back("rot", num(rot));
  if (flip_h) out.emplace_back("flipH", "1");
  return out;
}

// No line results either when there is no stroke or when its swatch yields no color. Every
// alignment but InsideAlignment leaves the inside flag off, so no algn attribute is written for
// it.
std::optional<PicLine> pic_line(body::Ctx& ctx, const std::optional<udm::FrameStroke>& stroke) {
  if (!stroke) return std::nullopt;
  auto hex = body::swatch_hex(ctx, stroke->swatch, stroke->tint_pct);
  if (!hex) return std::nullopt;
  return PicLine{*hex, stroke->weight_pt, stroke->alignment == "InsideAlignment"};
}

namespace {

void write_point(Xml& xml, std::string_view element, udm::Point p) {
  xml.open(element).empty("a:pt", {{"x", num(emu(p[0]))}, {"y", num(emu(p[1]))}}).close(element);
}

// Each segment starts where the previous one ended, so the caller must have written an a:moveTo
// for the first.
void write_segs(Xml& xml, const std::vector<raster::Seg>& segs) {
  for (const raster::Seg& s : segs) {
    if (s.kind == raster::Seg::Kind::Line) {
      write_point(xml, "a:lnTo", s.end);
    } else {
      xml.open("a:cubicBezTo");
      // The order is fixed by a:cubicBezTo: first control point, second control point, end point.
      for (udm::Point p : {s.c1, s.c2, s.end}) xml.empty("a:pt", {{"x", num(emu(p[0]))}, {"y", num(emu(p[1]))}});
      xml.close("a:cubicBezTo");
    }
  }
}

// Leaves a:custGeom open: the caller adds a:pathLst and closes it. The empty lists and the text
// rectangle come first because the schema fixes their order.
void open_cust_geom(Xml& xml) {
  xml.open("a:custGeom").empty("a:avLst").empty("a:gdLst").empty("a:ahLst").empty("a:cxnLst");
  xml.empty("a:rect", {{"l", "0"}, {"t", "0"}, {"r", "r"}, {"b", "b"}});
}

// The frame shape of a picture: every subpath of every clip path in one a:path, so that holes
// are painted by the even-odd rule.
void write_clip_geom(Xml& xml, const std::vector<udm::ShapePath>& clip, std::string_view cx, std::string_view cy) {
  open_cust_geom(xml);
  // The path's width and height equal the picture's size in EMU, so one path unit is one EMU and
  // the points need no scaling. They must be measured from the picture's top left corner.
  xml.open("a:pathLst").open("a:path", {{"w", cx}, {"h", cy}});
  for (const udm::ShapePath& path : clip)
    for (const raster::SubPath& sub : raster::outline(path)) {
      write_point(xml, "a:moveTo", sub.start);
      write_segs(xml, sub.segs);
      xml.empty("a:close");
    }
  xml.close("a:path").close("a:pathLst").close("a:custGeom");
}

// Reads back a size already written as text; text that is no number counts as 0.
long long number_or_zero(std::string_view text) {
  auto v = support::parse_decimal(text, true);
  return v ? support::round_half_away<long long>(*v) : 0;
}

}  // namespace

// Writes one pic:pic whose position and size arrive as EMU text. The children of pic:spPr follow
// the schema's order: transform, geometry, line, effects. Moving one would make the markup
// invalid.
void write_pic_element_xf(Xml& xml, std::string_view rel_id, std::string_view id, std::string_view name,
                          std::string_view x, std::string_view y, std::string_view cx, std::string_view cy,
                          const PicLook& look) {
  xml.open("pic:pic", {{"xmlns:pic", kPictureNs}});
  xml.open("pic:nvPicPr").empty("pic:cNvPr", {{"id", id}, {"name", name}}).empty("pic:cNvPicPr").close("pic:nvPicPr");
  xml.open("pic:blipFill");
  // Opacity that is practically full writes no alpha element. Otherwise percent becomes
  // thousandths of a percent after clamping: 50 gives 50,000.
  if (look.alpha_pct && *look.alpha_pct < 99.999) {
    long long amt = support::round_half_away<long long>(std::clamp(*look.alpha_pct, 0.0, 100.0) * 1000);
    xml.open("a:blip", {{"r:embed", rel_id}}).empty("a:alphaModFix", {{"amt", num(amt)}}).close("a:blip");
  } else {
    xml.empty("a:blip", {{"r:embed", rel_id}});
  }
  if (look.crop) {
    Attrs rect;
    const char* names[] = {"l", "t", "r", "b"};
    // Crop sides are fractions written in 1/100,000: 0.25 becomes 25,000. Sides that round to zero
    // are left out, and with none left there is no a:srcRect at all.
    for (size_t i = 0; i < 4; ++i)
      if (long long v = support::round_clamped<long long>((*look.crop)[i] * 100000, INT32_MIN, INT32_MAX)) rect.emplace_back(names[i], num(v));
    if (!rect.empty()) xml.empty("a:srcRect", rect);
  }
  xml.open("a:stretch").empty("a:fillRect").close("a:stretch");
  xml.close("pic:blipFill");
  xml.open("pic:spPr").open("a:xfrm", look.xfrm);
  xml.empty("a:off", {{"x", x}, {"y", y}}).empty("a:ext", {{"cx", cx}, {"cy", cy}}).close("a:xfrm");
  // A clip path takes precedence over a corner radius, and a plain rectangle is the fallback.
  if (look.clip) {
    write_clip_geom(xml, *look.clip, cx, cy);
  } else if (look.round_pt) {
    long long side = std::min(number_or_zero(cx), number_or_zero(cy));
    // The adjustment is the radius as a share of the shorter side. A 9 pt radius on a 36 pt side
    // is 114,300 / 457,200, which gives 25,000. The cap of 50,000 is half the side, and a side of
    // 0 skips the division.
    long long adj = side > 0 ? std::clamp<long long>(support::round_half_away<long long>(*look.round_pt * 12700 / double(side) * 100000), 0, 50000)
                             : 0;
    xml.open("a:prstGeom", {{"prst", "roundRect"}}).open("a:avLst");
    xml.empty("a:gd", {{"name", "adj"}, {"fmla", "val " + num(adj)}}).close("a:avLst").close("a:prstGeom");
  } else {
    xml.open("a:prstGeom", {{"prst", "rect"}}).empty("a:avLst").close("a:prstGeom");
  }
  if (look.line) {
    Attrs ln{{"w", num(line_width_emu(look.line->weight_pt))}};
    if (look.line->inside) ln.emplace_back("algn", "in");
    xml.open("a:ln", ln).open("a:solidFill").empty("a:srgbClr", {{"val", look.line->hex}}).close("a:solidFill").close("a:ln");
  }
  // Appended without escaping or checks, so effects must hold finished XML or be empty.
  xml.raw(look.effects);
  xml.close("pic:spPr").close("pic:pic");
}

void write_pic_graphic(Xml& xml, std::string_view rel_id, std::string_view id, std::string_view name,
                       std::string_view cx, std::string_view cy, const PicLook& look) {
  xml.open("a:graphic", {{"xmlns:a", kDrawingNs}}).open("a:graphicData", {{"uri", kPictureNs}});
  write_pic_element_xf(xml, rel_id, id, name, "0", "0", cx, cy, look);
  xml.close("a:graphicData").close("a:graphic");
}

namespace {

void write_frame_locks(Xml& xml) {
  xml.open("wp:cNvGraphicFramePr");
  xml.empty("a:graphicFrameLocks", {{"xmlns:a", kDrawingNs}, {"noChangeAspect", "1"}});
  xml.close("wp:cNvGraphicFramePr");
}

// In an inline drawing this comes first; in an anchored one it must follow the position and
// precede the wrap element.
void write_extent(Xml& xml, std::string_view cx, std::string_view cy) {
  xml.empty("wp:extent", {{"cx", cx}, {"cy", cy}});
  xml.empty("wp:effectExtent", {{"l", "0"}, {"t", "0"}, {"r", "0"}, {"b", "0"}});
}

}  // namespace

void write_drawing(Xml& xml, std::string_view rel_id, uint32_t doc_pr_id, std::string_view name, double width_pt,
                   double height_pt, const PicLook& look) {
  // Each side is held to at least 1 pt so that a picture of no width or height still has an
  // extent. One id serves both the drawing and the picture inside it.
  std::string cx = emu_text(std::max(width_pt, 1.0)), cy = emu_text(std::max(height_pt, 1.0)), id = num(doc_pr_id);
  xml.open("w:drawing").open("wp:inline", {{"distT", "0"}, {"distB", "0"}, {"distL", "0"}, {"distR", "0"}});
  write_extent(xml, cx, cy);
  xml.empty("wp:docPr", {{"id", id}, {"name", name}});
  write_frame_locks(xml);
  write_pic_graphic(xml, rel_id, id, name, cx, cy, look);
  xml.close("wp:inline").close("w:drawing");
}

// Adds the picture to the media registry and reports what the registry noted. Both ink and
// shadow_rgb live in the shared registry, so each is set or cleared here before add runs;
// otherwise the previous picture's values would still be there.
std::expected<std::string, images::MediaError> register_image(body::Ctx& ctx, const udm::ImageRef& image) {
  if (image.ink)
    ctx.media.ink = images::ink_for(*image.ink, ctx.colors.get(),
                                    [&](std::string_view swatch, std::optional<double> tint) {
                                      return body::swatch_hex(ctx, swatch, tint);
                                    });
  else
    ctx.media.ink.reset();
  ctx.media.shadow_rgb.reset();
  if (image.inner_shadow)
    if (auto text = swatch_hex_quiet(ctx.doc, ctx.colors.get(), image.inner_shadow->color, std::nullopt))
      ctx.media.shadow_rgb = images::read_hex(*text);
  auto result = ctx.media.add(image, ctx.converter.get(), ctx.image_dpi);
  // The notices are taken out of the registry so that the next picture does not report them again.
  // This happens before the result is returned, so a failed picture's notices are reported too.
  for (auto& [code, message] : std::exchange(ctx.media.notices, {})) {
    const bool warning = code == "DOCX019" || code == "DOCX038" || code == "DOCX055" || code == "DOCX056" || code == "DOCX058";
    ctx.push_diagnostic(warning ? DiagLevel::Warning : DiagLevel::Info, code, std::move(message));
  }
  return result;
}

// An empty result has already been reported, so the caller just goes on and writes the frame
// without a picture.
std::optional<std::string> register_image_or_note(body::Ctx& ctx, const udm::ImageRef& image) {
  auto rel = register_image(ctx, image);
  if (rel) return *rel;
  if (rel.error().kind == images::MediaError::Kind::ConverterUnavailable)
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX011",
                        "image " + rel.error().text + "; empty frame written (install ImageMagick: see README)");
  else
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX008", "image " + rel.error().text + "; empty frame written");
  return std::nullopt;
}

void note_blend_mode(body::Ctx& ctx, std::string_view name, const std::optional<std::string>& blend_mode) {
  if (!blend_mode) return;
  // insert fails for a name already noted, which limits this to one message per picture name. The
  // prefix keeps these keys apart from other entries in the set.
  if (!ctx.blend_notes.insert("picture:" + std::string(name)).second) return;
  ctx.push_diagnostic(DiagLevel::Info, "DOCX068",
                      "picture " + std::string(name) + ": blend mode " + *blend_mode +
                          " has no DOCX equivalent; drawn as Normal (the same over white, different over colored "
                          "content)");
}

// Writes a complete run. If registration fails, the run holds the file name as text, so the reader
// sees where the picture belongs.
void write_inline_picture_run(Xml& xml, body::Ctx& ctx, const udm::ImageBlock& block, double scale) {
  const udm::ImageRef& image = block.image;
  auto rel = register_image(ctx, image);
  if (!rel) {
    bool unavailable = rel.error().kind == images::MediaError::Kind::ConverterUnavailable;
    ctx.push_diagnostic(DiagLevel::Warning, unavailable ? "DOCX011" : "DOCX008",
                        "image " + rel.error().text + "; placeholder written" +
                            (unavailable ? " (install ImageMagick: see README)" : ""));
    xml.open("w:r").open("w:t", {{"xml:space", "preserve"}}).text("[image: " + image.file_name + "]").close("w:t").close("w:r");
    return;
  }
  // Taken after registration succeeded, so a placeholder uses up no drawing id.
  uint32_t id = ++ctx.drawing_ids;
  note_blend_mode(ctx, block.name, image.blend_mode);
  xml.open("w:r");
  PicLook look;
  look.line = pic_line(ctx, image.stroke);
  look.crop = ctx.media.crop_of(*rel, image);
  look.xfrm = flip_attrs(image);
  // The radius is scaled along with the width and height, so the corners keep their proportion.
  if (image.corner_radius_pt) look.round_pt = *image.corner_radius_pt * scale;
  look.clip = image.clip;
  look.alpha_pct = image.opacity_pct;
  write_drawing(xml, *rel, id, block.name, image.width_pt * scale, image.height_pt * scale, look);
  xml.close("w:r");
}

// ---- floating drawings ----------------------------------------------------------------------

std::string relative_height(size_t stacking_entries, uint32_t drawing_id, std::optional<uint32_t> stacking_index) {
  // Stacked objects get even heights in steps of two: index 0 gives 251,658,240, index 1 gives
  // 251,658,242. One without an index goes above them: with 3 entries and drawing id 1 it gets
  // 251,658,249. The odd values between indexed objects are left for shadows, see
  // write_anchored_picture.
  uint64_t v = stacking_index ? 251658240ull + 2ull * *stacking_index
                              : 251658242ull + 2ull * stacking_entries + drawing_id;
  // The attribute is an unsigned 32-bit number, so larger sums stay at its maximum.
  return num(std::min<uint64_t>(v, 4294967295ull));
}

namespace {

std::string wrap_side_of(body::Ctx& ctx, const std::string& id, const std::string& side) {
  if (side == "LeftSide") return "left";
  if (side == "RightSide") return "right";
  if (side == "BothSides") return "bothSides";
  if (side == "LargestArea") return "largest";
  ctx.push_diagnostic(DiagLevel::Info, "DOCX026",
                      "object " + id + ": TextWrapSide=" + side + " has no DOCX equivalent; written as bothSides");
  return "bothSides";
}

// dist is ordered top, bottom, left, right, unlike the model's insets and offsets. The element
// stays open for the caller, and wp:simplePos has to be its first child.
void open_anchor(Xml& xml, const std::array<long long, 4>& dist, const std::string& relative_height, bool behind) {
  xml.open("wp:anchor", {{"distT", num(dist[0])},
                         {"distB", num(dist[1])},
                         {"distL", num(dist[2])},
                         {"distR", num(dist[3])},
                         {"simplePos", "0"},
                         {"relativeHeight", relative_height},
                         {"behindDoc", behind ? "1" : "0"},
                         {"locked", "0"},
                         {"layoutInCell", "1"},
                         {"allowOverlap", "1"}});
  xml.empty("wp:simplePos", {{"x", "0"}, {"y", "0"}});
}

void write_position(Xml& xml, std::string_view h_from, long long h, std::string_view v_from, long long v) {
  // Offsets are 32-bit in the schema: a place further out is held at the far edge.
  h = std::clamp<long long>(h, INT32_MIN, INT32_MAX), v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
  // The horizontal position must come before the vertical one, and both directly after
  // wp:simplePos.
  xml.open("wp:positionH", {{"relativeFrom", h_from}}).open("wp:posOffset").text(num(h)).close("wp:posOffset").close("wp:positionH");
  xml.open("wp:positionV", {{"relativeFrom", v_from}}).open("wp:posOffset").text(num(v)).close("wp:posOffset").close("wp:positionV");
}

}  // namespace

// Writes everything up to the graphic and leaves two elements open. The caller must add a:graphic
// with the returned size and id, then close wp:inline or wp:anchor according to is_inline, and
// finally w:drawing.
DrawingHead write_anchored_drawing(Xml& xml, body::Ctx& ctx, const udm::FrameContent& object, bool page_anchored) {
  const uint32_t id = ++ctx.drawing_ids;
  DrawingHead head;
  head.id = num(id);
  double l = 0, t = 0, r = 0, b = 0, smallest = 1;
  if (object.kind == 2 && !ctx.in_header_footer)
    if (auto it = ctx.shape_pictures.find(shape_key(object)); it != ctx.shape_pictures.end()) {
      // A shape's picture may reach beyond the object's box by these margins. Its size then has a
      // minimum of 0 pt instead of 1 pt, so a hairline is not thickened; the next step still
      // ensures 1 EMU.
      l = it->second.left, t = it->second.top, r = it->second.right, b = it->second.bottom;
      smallest = 0;
    }
  // A 100 pt wide object with margins of 3 pt on both sides is written 106 pt wide, 1,346,200 EMU.
  head.cx = num(std::max<long long>(1, emu(std::max(object.width() + l + r, smallest))));
  head.cy = num(std::max<long long>(1, emu(std::max(object.height() + t + b, smallest))));
  const std::string position = object.anchor ? object.anchor->anchored_position : "";
  bool above_line = false;
  if (page_anchored) {
    // Page indexes start at 0, hence the + 1 in the message. The first page needs no note, as the
    // section's first paragraph is taken to lie there.
    if (!ctx.page_mode && object.page && *object.page != 0)
      ctx.push_diagnostic(DiagLevel::Info, "DOCX025",
                          "object " + object.id + " lies on page " + num(*object.page + 1) +
                              " but is anchored to the section's first paragraph; Word places it on that paragraph's page");
  } else {
    // Inside a text box objects_inline is set, see write_text_box_content, and every object that
    // is not anchored to the page becomes inline whatever its own setting says.
    head.is_inline = position == "InlinePosition" || ctx.objects_inline;
    above_line = position == "AboveLine";
  }
  xml.open("w:drawing");
  if (head.is_inline) {
    xml.open("wp:inline", {{"distT", "0"}, {"distB", "0"}, {"distL", "0"}, {"distR", "0"}});
    write_extent(xml, head.cx, head.cy);
  } else {
    // Wrap offsets: top, left, bottom, right in the model; distT, distB, distL, distR here.
    std::array<double, 4> offsets{object.wrap_offsets[0], object.wrap_offsets[2], object.wrap_offsets[1],
                                  object.wrap_offsets[3]};
    std::array<long long, 4> dist{};
    for (size_t i = 0; i < 4; ++i) {
      // Word takes no negative distance: it is counted here and wrap_distance_emu turns it into 0.
      if (offsets[i] < 0) body::count_fallback(ctx, "wrap_negative");
      dist[i] = wrap_distance_emu(offsets[i]);
    }
    std::optional<uint32_t> z;
    // The stacking order applies to page-anchored objects in page mode. An object missing from it
    // is counted and, having no index, is placed above the stacked ones.
    if (page_anchored && ctx.page_mode) {
      if (auto it = ctx.stacking.find(object.id); it != ctx.stacking.end()) z = it->second;
      else body::count_fallback(ctx, "no_stacking");
    }
    open_anchor(xml, dist, relative_height(ctx.stacking.size(), id, z), false);
    std::string h_from = "column", v_from = "paragraph";
    double dx = 0, dy = 0;
    if (page_anchored) {
      // The model's coordinates are already measured from the page corner, so they are used
      // directly; a missing one counts as 0.
      h_from = v_from = "page";
      dx = object.x.value_or(0);
      dy = object.y.value_or(0);
    } else if (!above_line && object.anchor) {
      // An AboveLine object skips this branch and keeps its place at the column and paragraph
      // origin with zero offset.
      const udm::AnchorSettings& a = *object.anchor;
      const std::string hr = a.horizontal_reference_point.value_or(""), vr = a.vertical_reference_point.value_or("");
      // Reference points without a counterpart fall back to the column.
      h_from = hr == "PageEdge" ? "page" : hr == "PageMargins" ? "margin" : hr == "AnchorLocation" ? "character" : "column";
      // Points within a line of text all map to "line", and the frame, column edge and page
      // margins to "margin". The rest is measured from the paragraph.
      v_from = vr == "PageEdge"                                                                     ? "page"
               : vr == "Capheight" || vr == "LineXheight" || vr == "LineBaseline" || vr == "TopOfLeading" ? "line"
               : vr == "TextFrame" || vr == "ColumnEdge" || vr == "PageMargins"                       ? "margin"
                                                                                                      : "paragraph";
      const std::string point = a.anchor_point.value_or("TopLeftAnchor");
      // The anchor point is the spot of the object that sits on the reference point, so the
      // object's corner is moved back by its distance from that spot. For BottomRightAnchor on a
      // 40 by 20 pt object this gives dx -40 and dy -20; a center point gives half of each.
      dx = point.find("Left") != std::string::npos    ? 0
           : point.find("Right") != std::string::npos ? -object.width()
                                                      : -object.width() / 2;
      dy = point.starts_with("Top") ? 0 : point.starts_with("Bottom") ? -object.height() : -object.height() / 2;
      dx += a.anchor_x_offset;
      dy += a.anchor_y_offset;
    }
    // The margins added to the size are taken off the position, so the object's own box stays put
    // and its picture sticks out around it. With dx 50 and a left margin of 3 the drawing starts
    // at 47.
    write_position(xml, h_from, emu(dx - l), v_from, emu(dy - t));
    write_extent(xml, head.cx, head.cy);
    const std::string side = wrap_side_of(ctx, object.id, object.wrap_side);
    // Takes precedence over wrap_mode: the text must stay clear of the whole line.
    if (above_line) {
      ctx.push_diagnostic(DiagLevel::Info, "DOCX023", "object " + object.id + ": AboveLine anchor approximated as wrapTopAndBottom");
      xml.empty("wp:wrapTopAndBottom");
    } else if (object.wrap_mode == 0) {
      xml.empty("wp:wrapNone");
    } else if (object.wrap_mode == 2) {
      auto poly = ctx.wrap_polygons.find(shape_key(object));
      // Fewer than three points enclose no area, so such an outline is treated like a missing one
      // and the wrap becomes square. The first point goes into wp:start, the others into
      // wp:lineTo.
      if (poly != ctx.wrap_polygons.end() && poly->second.size() >= 3) {
        xml.open("wp:wrapTight", {{"wrapText", side}}).open("wp:wrapPolygon", {{"edited", "0"}});
        const auto& pts = poly->second;
        xml.empty("wp:start", {{"x", num(pts[0].first)}, {"y", num(pts[0].second)}});
        for (size_t i = 1; i < pts.size(); ++i) xml.empty("wp:lineTo", {{"x", num(pts[i].first)}, {"y", num(pts[i].second)}});
        xml.close("wp:wrapPolygon").close("wp:wrapTight");
      } else {
        ctx.push_diagnostic(DiagLevel::Info, "DOCX021",
                            "object " + object.id + ": Contour wrap has no outline in the UDM; written as wrapSquare");
        xml.empty("wp:wrapSquare", {{"wrapText", side}});
      }
    } else if (object.wrap_mode == 1) {
      xml.empty("wp:wrapSquare", {{"wrapText", side}});
    } else if (object.wrap_mode == 3) {
      xml.empty("wp:wrapTopAndBottom");
    } else {
      // Any mode other than 0 to 3 arrives here.
      ctx.push_diagnostic(DiagLevel::Info, "DOCX022",
                          "object " + object.id + ": NextColumn wrap approximated as wrapTopAndBottom (no direct DOCX equivalent)");
      xml.empty("wp:wrapTopAndBottom");
    }
  }
  xml.empty("wp:docPr", {{"id", head.id}, {"name", object.id}});
  write_frame_locks(xml);
  return head;
}

// Writes a complete page-positioned drawing from bounds given as left, top, right and bottom in
// page points. Unlike write_anchored_drawing it leaves nothing open.
void write_anchored_picture(Xml& xml, body::Ctx& ctx, const body::PagePicture& picture) {
  const uint32_t id = ++ctx.drawing_ids;
  const auto& [x0, y0, x1, y1] = picture.bounds;
  std::string cx = num(std::max<long long>(1, emu(x1 - x0))), cy = num(std::max<long long>(1, emu(y1 - y0)));
  if (!ctx.page_mode && picture.page_index != 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX025",
                        "shape picture " + picture.name + " lies on page " + num(picture.page_index + 1) +
                            " but is anchored to the section's first paragraph; Word places it on that paragraph's page");
  std::optional<uint32_t> z;
  if (ctx.page_mode) {
    // A picture made of several objects takes the lowest index among its members, so with members
    // at 7 and 4 it is placed at 4.
    for (const std::string& m : picture.members)
      if (auto it = ctx.stacking.find(m); it != ctx.stacking.end()) z = z ? std::min(*z, it->second) : it->second;
    if (!z) body::count_fallback(ctx, "no_stacking");
  }
  std::string height = relative_height(ctx.stacking.size(), id, z);
  // A shadow goes one step below its object: for index 4 it gets 251,658,247, under the object's
  // 251,658,248 and still above index 3 at 251,658,246.
  if (z && picture.name.starts_with("shadow:")) height = num(std::min<uint64_t>(251658239ull + 2ull * *z, 4294967295ull));
  xml.open("w:drawing");
  // Outside page mode the picture is placed behind the text.
  open_anchor(xml, {0, 0, 0, 0}, height, !ctx.page_mode);
  write_position(xml, "page", emu(x0), "page", emu(y0));
  write_extent(xml, cx, cy);
  xml.empty("wp:wrapNone");
  xml.empty("wp:docPr", {{"id", num(id)}, {"name", picture.name}});
  write_frame_locks(xml);
  // Without shapes the drawing refers to a registered picture, and the rotation is applied here.
  // With shapes they are written as vector graphics, with x0 and y0 as the origin of their
  // coordinates.
  if (picture.shapes.empty()) {
    PicLook look;
    if (long long rot = rot_of(picture.rotation_deg)) look.xfrm.emplace_back("rot", num(rot));
    write_pic_graphic(xml, picture.rel_id, num(id), picture.name, cx, cy, look);
  } else {
    write_wps_graphic(xml, ctx, picture.shapes, static_cast<uint64_t>(positive_emu(x1 - x0)), static_cast<uint64_t>(positive_emu(y1 - y0)),
                      x0, y0);
  }
  xml.close("wp:anchor").close("w:drawing");
}

// ---- block trees ----------------------------------------------------------------------------

AnchoredMap blocks_by_anchored_in(const std::vector<udm::Block>& blocks) {
  // Maps a host paragraph's id to the indexes of the blocks anchored in it. Indexes are added in
  // ascending order, which keeps document order within each host.
  AnchoredMap map;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (auto host = blocks[i].meta().ext.text("anchored_in")) map[std::string(*host)].push_back(i);
  return map;
}

// Collects the root blocks with everything anchored in them, directly or through other blocks.
// visited belongs to the caller, so a block taken in one call is skipped in later calls that pass
// the same set.
std::vector<udm::Block> collect_block_tree(const std::vector<udm::Block>& blocks, const AnchoredMap& anchored,
                                           std::vector<size_t> roots, std::unordered_set<size_t>& visited) {
  std::vector<size_t> taken;
  std::vector<size_t>& stack = roots;
  while (!stack.empty()) {
    size_t i = stack.back();
    stack.pop_back();
    // The insert also stops a circle of blocks anchored in each other, and indexes past the end
    // are ignored.
    if (i >= blocks.size() || !visited.insert(i).second) continue;
    taken.push_back(i);
    if (anchored.empty()) continue;
    if (const udm::Paragraph* p = blocks[i].paragraph())
      if (auto it = anchored.find(p->id); it != anchored.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
  }
  // The stack yields blocks out of order, since the last root is taken first; sorting the indexes
  // restores the document's order.
  std::sort(taken.begin(), taken.end());
  std::vector<udm::Block> out;
  out.reserve(taken.size());
  for (size_t i : taken) out.push_back(blocks[i]);
  return out;
}

// ---- text boxes and shape frames ------------------------------------------------------------

std::vector<udm::ShapePath> translate_clip_paths(const std::vector<udm::ShapePath>& paths, double dx, double dy) {
  // Moves both handles with each anchor, as otherwise the curves would change shape. The offsets
  // are subtracted, so passing a box's corner makes that corner the new origin.
  std::vector<udm::ShapePath> out = paths;
  for (udm::ShapePath& p : out)
    for (udm::PathPoint& pt : p.points)
      for (udm::Point* q : {&pt.anchor, &pt.left, &pt.right}) *q = {(*q)[0] - dx, (*q)[1] - dy};
  return out;
}

namespace {

// The first block decides for the whole story, and an empty story counts as horizontal.
bool is_vertical(const std::vector<udm::Block>& blocks) { return !blocks.empty() && body::is_vertical_story(blocks.front()); }

// A frame record that paints: a fill swatch, or a stroke swatch with a weight.
bool paints(const udm::TextFramePrefs* prefs) {
  return prefs && (prefs->fill_color || (prefs->stroke_color && prefs->stroke_weight > 0));
}

// The box of a picture's clip inside the object's box, when it leaves a margin to trim.
struct Trim {
  // Left, top, right and bottom in points, measured from the object's top left corner.
  double x0, y0, x1, y1;
};
// Returns the part of the box the clip covers, or nothing when trimming makes no sense: no clip,
// an empty box, a clip without points, or one that already fills the box.
std::optional<Trim> clip_trim(const udm::ImageRef& image, double w, double h) {
  if (!image.clip || w <= 0 || h <= 0) return std::nullopt;
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  // Handles count as well as anchors. A curve stays inside the hull of its control points, so the
  // box may come out too large but does not cut into the outline.
  for (const udm::ShapePath& p : *image.clip)
    for (const udm::PathPoint& pt : p.points)
      for (const udm::Point& q : {pt.anchor, pt.left, pt.right}) {
        lx = std::fmin(lx, q[0]), ly = std::fmin(ly, q[1]);
        hx = std::fmax(hx, q[0]), hy = std::fmax(hy, q[1]);
      }
  // Still infinite means that no usable point was seen.
  if (!std::isfinite(lx)) return std::nullopt;
  Trim t{std::max(lx, 0.0), std::max(ly, 0.0), std::min(hx, w), std::min(hy, h)};
  // A remainder under 1 pt wide or high is not worth a frame of its own.
  if (t.x1 - t.x0 < 1 || t.y1 - t.y0 < 1) return std::nullopt;
  // Within half a point of all four edges the trim would change nothing visible.
  if (t.x0 < 0.5 && t.y0 < 0.5 && t.x1 > w - 0.5 && t.y1 > h - 0.5) return std::nullopt;
  return t;
}

// Writes the text box's story inside w:txbxContent with the context set up for it.
void write_text_box_content(Xml& xml, body::Ctx& ctx, const udm::FrameContent& object,
                            const std::vector<udm::Block>& blocks) {
  const udm::TextFramePrefs* prefs = object.text_frame ? &*object.text_frame : nullptr;
  xml.open("w:txbxContent");
  // Word does not take floating drawings inside a text box, so everything in the story is written
  // inline. The old value is put back afterwards, which also keeps nested boxes correct.
  const bool objects_inline = std::exchange(ctx.objects_inline, true);
  const std::string_view orientation = is_vertical(blocks) ? "eaVert" : "horz";
  double shift = first_baseline_shift(ctx, orientation, prefs, anchored_run_end(ctx.doc, ctx.page_mode, blocks));
  // Handed over through the context for the story's first line and cleared again below, so that
  // text after the box does not pick it up.
  ctx.pending_first_line_shift = shift > 0 ? std::optional<double>(shift) : std::nullopt;
  {
    // Insets are ordered top, left, bottom, right, so the column width is the box width less
    // entries 1 and 3.
    body::TextBoxScope scope(ctx, object.width() - (prefs ? prefs->inset[1] + prefs->inset[3] : 0));
    // Remembers how many notes existed before the story, so that write_notes_as_text adds those
    // from this box alone, while the box is still open.
    const size_t notes_from = ctx.text_notes.size();
    body::write_blocks(xml, ctx, blocks, true);
    body::write_notes_as_text(xml, ctx, notes_from);
  }
  ctx.objects_inline = objects_inline;
  ctx.pending_first_line_shift.reset();
  xml.close("w:txbxContent");
}

}  // namespace

// Writes a whole object in steps: adjust a copy where the size must change, write the head, add a
// picture, vector shapes or a text box, and close the drawing. kind is 0 for a text box, 1 for a
// picture and 2 for a shape. blocks holds the text box's story.
void write_anchored_frame(Xml& xml, body::Ctx& ctx, const udm::FrameContent& object_in,
                          const std::vector<udm::Block>& blocks, bool page_anchored) {
  // 1. The linked box applies to this call only.
  std::optional<body::LinkedBox> linked = std::exchange(ctx.linked_box, std::nullopt);
  // The link was taken out of the context above so that boxes written inside this one do not
  // inherit it. It has a meaning for text boxes alone.
  const bool pending_link = linked && object_in.kind == 0;
  const udm::TextFramePrefs* prefs = object_in.text_frame ? &*object_in.text_frame : nullptr;
  const bool vertical = is_vertical(blocks);

  // 2. Height check: a text box Word needs taller than InDesign.
  std::optional<udm::FrameContent> copy;
  HeightFix fix;
  // Kept because the frame may grow below, while the insets are still computed from the original
  // height.
  double h0 = object_in.height();
  if (object_in.kind == 0 && !linked && !ctx.in_header_footer && !ctx.objects_inline && !vertical) {
    const udm::Block* first = anchored_run_end(ctx.doc, ctx.page_mode, blocks);
    // The space above the text as Word will lay it out: the top inset less the first baseline
    // correction that write_text_box_body_pr also subtracts.
    double lead = (prefs ? prefs->inset[0] : 0) -
                  first_baseline_offset(ctx.doc, own_faces(ctx), "horz", prefs, first, object_in.width());
    fix = auto_height_overflow(ctx, object_in, blocks, page_anchored, lead);
    // Grow changes the frame itself, in a copy. AutoFit leaves the size alone and is passed on to
    // the body properties at the end.
    if (fix.kind == HeightFix::Kind::Grow) {
      copy = object_in;
      copy->size[1] = fix.height;
      // The shift is zero or negative and moves the top edge up, so that centered or
      // bottom-aligned text keeps its place.
      if (copy->y) *copy->y += fix.shift;
    }
  }

  // 3. A picture trimmed to its clip.
  std::optional<Crop> trim_crop;
  // The clip is measured in the picture's box, so it can trim the frame only where the two agree
  // to within half a point.
  if (object_in.kind == 1 && object_in.image && object_in.image->clip &&
      std::fabs(object_in.image->width_pt - object_in.width()) <= 0.5 &&
      std::fabs(object_in.image->height_pt - object_in.height()) <= 0.5) {
    const double W = object_in.width(), H = object_in.height();
    if (auto t = clip_trim(*object_in.image, W, H)) {
      udm::FrameContent& c = copy ? *copy : copy.emplace(object_in);
      double w = t->x1 - t->x0, h = t->y1 - t->y0;
      // Works with the offset between the two centers, because rotation turns a drawing about its
      // center and a flip mirrors that offset. With W 100 and a clip from 20 to 60, dx is -10 and
      // the unrotated x moves by 50 - 10 - 20 = 20; flipped, dx is 10 and x moves by 40.
      double dx = (t->x0 + t->x1) / 2 - W / 2, dy = (t->y0 + t->y1) / 2 - H / 2;
      if (object_in.image->flip_h) dx = -dx;
      if (object_in.image->flip_v) dy = -dy;
      // Degrees to radians.
      double a = object_in.image->rotation_deg * 0.017453292519943295;
      // An object without page coordinates has nothing to correct here; its size and clip still
      // change.
      if (c.x) *c.x += W / 2 + (dx * std::cos(a) - dy * std::sin(a)) - w / 2;
      if (c.y) *c.y += H / 2 + (dx * std::sin(a) + dy * std::cos(a)) - h / 2;
      c.size = {w, h};
      udm::ImageRef image = *object_in.image;
      // The clip must be measured from the new corner, since write_clip_geom takes the box's
      // corner as its origin.
      image.clip = translate_clip_paths(*image.clip, t->x0, t->y0);
      c.image = std::move(image);
      // The trim combines with the crop the registry would write.
      double fl = t->x0 / W, ft = t->y0 / H, fr = 1 - t->x1 / W, fb = 1 - t->y1 / H;
      // Fractions cut from each side: a clip from 20 to 60 in a width of 100 cuts 0.2 on the left
      // and 0.4 on the right.
      trim_crop = Crop{fl, ft, fr, fb};
    }
  }
  // From here on object has the final size and position, while object_in keeps the original ones.
  const udm::FrameContent& object = copy ? *copy : object_in;

  // 4. The drawing head.
  DrawingHead head = write_anchored_drawing(xml, ctx, object, page_anchored);

  // 5. What the object becomes.
  std::optional<std::string> rel;
  bool shapes_written = false;
  // Header and footer parts hold no image relationships, so rel stays empty in this branch. Shapes
  // with outlines can still be drawn as vectors; the others become an empty frame.
  if (ctx.in_header_footer) {
    if (object.kind == 1) {
      ctx.push_diagnostic(DiagLevel::Info, "DOCX009",
                          "image " + (object.image ? object.image->file_name : std::string("?")) +
                              " anchored inside header/footer written as an empty frame of its size (header parts carry "
                              "no image relationships)");
    } else if (object.kind == 2 && !object.shapes.empty()) {
      // Takes the size from the head's text so that the graphic matches the extent already
      // written; the result is at least 1.
      auto read = [](const std::string& t) -> uint64_t {
        auto v = support::parse_decimal(t, true);
        return v && *v >= 1 ? static_cast<uint64_t>(*v) : 1;
      };
      auto b = udm::geometry_bounds(object.shapes);
      write_wps_graphic(xml, ctx, object.shapes, read(head.cx), read(head.cy), b ? (*b)[0] : 0, b ? (*b)[1] : 0);
      shapes_written = true;
    } else if (object.kind == 2) {
      ctx.push_diagnostic(DiagLevel::Info, "DOCX024",
                          "shape " + object.id + " has no raster yet (Q-10); written as an empty frame that keeps size, "
                                                 "position and wrap");
    }
  } else if (object.kind == 1) {
    // A replacement takes precedence and the object's own picture is then not registered. If
    // registration fails, rel stays empty and an empty frame follows.
    if (auto it = ctx.replacement_pictures.find(object.id); it != ctx.replacement_pictures.end()) rel = it->second;
    else if (object.image) rel = register_image_or_note(ctx, *object.image);
  } else if (object.kind == 2) {
    // The same lookup gave write_anchored_drawing its margins, so the size in the head fits this
    // picture.
    if (auto it = ctx.shape_pictures.find(shape_key(object)); it != ctx.shape_pictures.end()) {
      rel = it->second.rel_id;
    } else {
      ctx.push_diagnostic(DiagLevel::Info, "DOCX024",
                          "shape " + object.id + " has no raster yet (Q-10); written as an empty frame that keeps size, "
                                                 "position and wrap");
    }
  }

  if (shapes_written) {
    // 8. The end: the graphic is written.
  } else if (rel) {
    // 6. Picture.
    PicLook look;
    if (object.kind == 1) note_blend_mode(ctx, object.id, object.image ? object.image->blend_mode : std::nullopt);
    if (object.image) {
      const udm::ImageRef& image = *object.image;
      look.xfrm = flip_attrs(image);
      look.line = pic_line(ctx, image.stroke);
      look.crop = ctx.media.crop_of(*rel, image);
      if (trim_crop) {
        Crop c = look.crop.value_or(Crop{0, 0, 0, 0});
        const Crop& f = *trim_crop;
        // The trim is a share of what the existing crop leaves visible. With a crop of 0.1 on the
        // left and right and a left trim of 0.25, the left side becomes 0.1 + 0.25 * 0.8 = 0.3.
        look.crop = Crop{c[0] + f[0] * (1 - c[0] - c[2]), c[1] + f[1] * (1 - c[1] - c[3]), c[2] + f[2] * (1 - c[0] - c[2]),
                         c[3] + f[3] * (1 - c[1] - c[3])};
      }
      look.round_pt = image.corner_radius_pt;
      look.clip = image.clip;
      look.alpha_pct = image.opacity_pct;
    }
    if (object.kind == 2)
      if (auto it = ctx.word_shadows.find(shape_key(object)); it != ctx.word_shadows.end()) {
        // Black stands in when the shadow's swatch has no color.
        std::string hex = body::swatch_hex(ctx, it->second.color, std::nullopt).value_or("000000");
        // Built in a separate writer because the picture element takes effects as a finished
        // fragment, placed after its line.
        Xml effects;
        write_effect_lst(effects, it->second, hex);
        look.effects = effects.take();
      }
    xml.open("a:graphic", {{"xmlns:a", kDrawingNs}}).open("a:graphicData", {{"uri", kPictureNs}});
    write_pic_element_xf(xml, *rel, head.id, object.id, "0", "0", head.cx, head.cy, look);
    xml.close("a:graphicData").close("a:graphic");
  } else {
    // 7. Text box or empty frame.
    const bool text_box = object.kind == 0;
    xml.open("a:graphic", {{"xmlns:a", kDrawingNs}}).open("a:graphicData", {{"uri", kShapeNs}});
    xml.open("wps:wsp", {{"xmlns:wps", kShapeNs}});
    if (text_box) xml.empty("wps:cNvSpPr", {{"txBox", "1"}});
    else xml.empty("wps:cNvSpPr");
    Attrs xfrm;
    if (text_box && prefs && prefs->rotation) {
      long long rot = support::round_half_away<long long>(prefs->rotation->angle_deg * 60000) % 21600000;
      // The remainder keeps the sign of the angle, so -90 gives -5,400,000 and needs a full turn
      // added to become 16,200,000.
      if (rot < 0) rot += 21600000;
      xfrm.emplace_back("rot", num(rot));
    } else if (object.kind == 1 && object.image) {
      if (long long rot = rot_of(object.image->rotation_deg)) xfrm.emplace_back("rot", num(rot));
    }
    xml.open("wps:spPr").open("a:xfrm", xfrm);
    xml.empty("a:off", {{"x", "0"}, {"y", "0"}}).empty("a:ext", {{"cx", head.cx}, {"cy", head.cy}}).close("a:xfrm");
    // The frame's own outline is tried first; if there is none or it cannot be written, the corner
    // settings provide the geometry.
    bool geometry = text_box && prefs && prefs->frame_shape &&
                    write_shape_geom(xml, *prefs->frame_shape, object.width(), object.height());
    if (!geometry) write_frame_corners(xml, ctx, object.id, prefs, object.width(), object.height());
    const udm::TextFramePrefs* paint = prefs;
    // A text box that paints nothing itself takes the fill and stroke of its container, if that
    // one paints.
    if (!paints(prefs) && text_box && paints(object.container ? &*object.container : nullptr)) paint = &*object.container;
    write_shape_fill_stroke(xml, ctx, object.id, paint);
    xml.close("wps:spPr");
    std::string orientation = vertical ? "eaVert" : "horz";
    // A later box of a chain takes its direction from the link, since the chain's story is not
    // written in this box.
    if (pending_link && linked->order > 0) orientation = linked->vertical ? "eaVert" : "horz";
    if (text_box) {
      // The box with order 0 holds the whole story under the chain's id. Later boxes just refer to
      // that id with their place in the sequence, and Word flows the text into them.
      if (pending_link && linked->order > 0) {
        xml.empty("wps:linkedTxbx", {{"id", num(linked->chain)}, {"seq", num(linked->order)}});
      } else {
        if (pending_link) xml.open("wps:txbx", {{"id", num(linked->chain)}});
        else xml.open("wps:txbx");
        write_text_box_content(xml, ctx, object, blocks);
        xml.close("wps:txbx");
      }
    }
    // 8. Body properties.
    body::LinkedBoxFirst* linked_first = nullptr;
    const udm::Block* first = nullptr;
    // A later box measures its first line by the paragraph that starts in it, looked up by object
    // id. Without an entry first stays null and no baseline correction is made.
    if (pending_link && linked->order > 0) {
      if (auto it = ctx.linked_box_first_paragraphs.find(object.id); it != ctx.linked_box_first_paragraphs.end()) {
        linked_first = it->second.get();
        first = &linked_first->block;
      }
    } else {
      first = anchored_run_end(ctx.doc, ctx.page_mode, blocks);
    }
    std::optional<std::pair<double, double>> over;
    // Linked boxes are left out because the text of a chain does not align within one box.
    if (!pending_link && orientation == "horz" && prefs)
      if (auto uv = justified_insets(ctx, *prefs, blocks, object.width(), h0)) {
        double shift = fix.kind == HeightFix::Kind::Grow ? fix.shift : 0;
        // Offsets the growth of the frame, so that the text stays where it was on the page. For a
        // box grown by 10 pt and moved up by 5, both insets gain 5.
        over = std::pair{uv->first - shift, uv->second + (object.height() - h0) + shift};
      }
    write_text_box_body_pr(xml, ctx, object.id, orientation, prefs, first, object.width(),
                           fix.kind == HeightFix::Kind::AutoFit, over, linked_first);
    xml.close("wps:wsp").close("a:graphicData").close("a:graphic");
  }
  // Must match the element write_anchored_drawing opened.
  xml.close(head.is_inline ? "wp:inline" : "wp:anchor").close("w:drawing");
}

// ---- text-box geometry ----------------------------------------------------------------------

namespace {

// A missing or NaN size counts as 12 pt.
double run_point_size(const udm::Document& document, const udm::Paragraph& p, const udm::TextRun& run) {
  auto v = attr_number(run_view(document, p, run), "PointSize");
  return v && !std::isnan(*v) ? *v : 12;
}

}  // namespace

// Finds the block that starts the first line, passing over leading blocks that sit inside a line
// of their host paragraph. Outside page mode it is simply the first block. If every block sits in
// some line, the first is returned, so null means that blocks is empty.
const udm::Block* anchored_run_end(const udm::Document& document, bool page_mode, const std::vector<udm::Block>& blocks) {
  if (blocks.empty()) return nullptr;
  if (!page_mode) return &blocks.front();
  // What the riding test asks of the blocks, found once for all the blocks before the first
  // line: the paragraphs by id, the blocks of each story anchored in each host, and per host the
  // frame runs of each story and the pictures that lie in its line.
  struct Host {
    std::unordered_map<std::string_view, std::vector<size_t>> story_runs;  // story -> run indices
    std::unordered_set<std::string_view> riding_pictures;                  // frame ids
  };
  // Built when the first anchored block turns up, so a story without any pays nothing. These maps
  // hold views and pointers into blocks, which must not change during the call.
  std::optional<std::unordered_map<std::string_view, const udm::Paragraph*>> by_id;
  std::map<std::pair<std::string_view, std::string_view>, std::vector<size_t>> anchored;  // (story, host) -> blocks
  std::unordered_map<const udm::Paragraph*, Host> hosts;
  // Gathers the facts about a host paragraph once and reuses them for every block anchored in it.
  auto host_facts = [&](const udm::Paragraph& host) -> const Host& {
    auto [it, fresh] = hosts.try_emplace(&host);
    if (!fresh) return it->second;
    // A picture of a group lies in the line when it is the group's only picture and no member
    // of the group stands on the page.
    std::unordered_map<std::string_view, std::pair<bool, size_t>> groups;  // id -> (a member placed, pictures)
    for (const udm::TextRun& run : host.runs)
      if (const auto* f = std::get_if<udm::content::Frame>(&run.content); f && f->frame && f->frame->geometry) {
        // Counts over all runs before the second loop asks, because a later run can still add a
        // picture to the group.
        auto& [placed, pictures] = groups[f->id];
        placed = placed || f->frame->x.has_value();
        pictures += f->frame->kind == 1;
      }
    for (size_t r = 0; r < host.runs.size(); ++r) {
      const auto* f = std::get_if<udm::content::Frame>(&host.runs[r].content);
      if (!f || !f->frame) continue;
      if (f->story) it->second.story_runs[*f->story].push_back(r);
      if (f->anchored_position == "InlinePosition" && !f->story && f->frame->kind == 1) {
        auto g = groups.find(f->id);
        if (!f->frame->geometry || (g != groups.end() && !g->second.first && g->second.second == 1))
          it->second.riding_pictures.insert(f->id);
      }
    }
    return it->second;
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    const udm::Block& b = blocks[i];
    auto host_id = b.meta().ext.text("anchored_in");
    const udm::Paragraph* host = nullptr;
    if (host_id) {
      if (!by_id) {
        by_id.emplace();
        for (size_t k = 0; k < blocks.size(); ++k) {
          const udm::Block& c = blocks[k];
          // try_emplace keeps the first paragraph when an id occurs twice.
          if (const udm::Paragraph* p = c.paragraph()) by_id->try_emplace(p->id, p);
          if (auto in = c.meta().ext.text("anchored_in"); in && c.meta().story) anchored[{*c.meta().story, *in}].push_back(k);
        }
      }
      if (auto it = by_id->find(*host_id); it != by_id->end()) host = it->second;
    }
    bool rides = false;
    // A table does not ride, nor does a block whose host is not among these blocks or has no runs.
    if (host && !host->runs.empty() && !b.table()) {
      const Host& facts = host_facts(*host);
      if (const udm::ImageBlock* img = b.image()) {
        rides = facts.riding_pictures.contains(img->name);
      } else if (const udm::Paragraph* p = b.paragraph(); p && p->meta.story) {
        if (auto runs = facts.story_runs.find(*p->meta.story); runs != facts.story_runs.end()) {
          // The blocks of the story anchored in the host from this one on.
          const std::vector<size_t>& same = anchored[{*p->meta.story, *host_id}];
          // The indexes are in ascending order, so the binary search counts this block and those
          // after it. A count of 1 means that no later block of the story hangs in the host.
          const size_t riding = static_cast<size_t>(same.end() - std::lower_bound(same.begin(), same.end(), i));
          for (size_t r : runs->second) {
            const udm::TextRun& run = host->runs[r];
            const udm::FrameContent& fc = *std::get<udm::content::Frame>(run.content).frame;
            // Such a text frame has no page position, stands at its anchor and is at most 1.2
            // times the run's size high: 12 pt for a 10 pt run. A taller one would not pass for
            // part of the line.
            rides = std::get<udm::content::Frame>(run.content).anchored_position == "Anchored" && !fc.x && fc.anchor &&
                    fc.anchor->horizontal_reference_point == "AnchorLocation" &&
                    fc.height() <= 1.2 * run_point_size(document, *host, run) && !fc.geometry && fc.kind == 0 && riding == 1;
            if (rides) break;
          }
        }
      }
    }
    if (!rides) return &b;
  }
  return &blocks.front();
}

namespace {

// JustifyAlign counts as top, in line with write_text_box_body_pr, which writes it that way.
bool top_aligned(const udm::TextFramePrefs* prefs) {
  return !prefs || (prefs->vertical_justification != "CenterAlign" && prefs->vertical_justification != "BottomAlign");
}

}  // namespace

// The extra height by which objects in the first line rise above it. It is 0 for vertical text,
// center or bottom alignment, a first block that is no paragraph, and other baseline settings.
double first_baseline_shift(body::Ctx& ctx, std::string_view orientation, const udm::TextFramePrefs* prefs,
                            const udm::Block* block) {
  if (orientation != "horz" || !top_aligned(prefs) || !block || !block->paragraph()) return 0;
  // Missing preferences read as an empty setting, which is handled like EmboxHeight.
  const std::string& kind = prefs ? prefs->first_baseline_offset : std::string();
  if (!kind.empty() && kind != "AscentOffset" && kind != "EmboxHeight") return 0;
  const udm::Paragraph& p = *block->paragraph();
  // The document's inline frame stories are indexed once for every text box, not per box.
  if (!ctx.inline_frame_index) ctx.inline_frame_index = body::build_inline_frame_index(ctx.doc);
  double rise = body::first_line_overshoot(ctx.doc, p, *ctx.inline_frame_index);
  return std::max(rise, 0.0);
}

// Difference between 0.8 of the leading and 0.8 of the largest type size. With 14.4 pt leading and
// 12 pt type that is 11.52 - 9.6 = 1.92. There is no answer if either value is unknown.
std::optional<double> ascent_offset_shift(const udm::Document& document, const udm::Paragraph& paragraph) {
  auto leading = para_leading(document, paragraph);
  auto size = para_max_point_size(document, paragraph);
  if (!leading || !size) return std::nullopt;
  return 0.8 * *leading - 0.8 * *size;
}

namespace {

// Whether the box's first baseline offset depends on its width: an EmboxHeight offset of
// top-aligned horizontal text is measured one way when its first paragraph is one line, another
// when it is not. Then whether it is, at the box's width.
bool single_line_first(const udm::Document& document, const Faces& faces, std::string_view orientation,
                       const udm::TextFramePrefs* prefs, const udm::Block* block, double width) {
  if (orientation != "horz" || !top_aligned(prefs) || !block || !block->paragraph() || faces.empty()) return false;
  const std::string& kind = prefs ? prefs->first_baseline_offset : std::string();
  if (!kind.empty() && kind != "EmboxHeight") return false;
  // The line has to fit between the left and right insets.
  double inner = width - (prefs ? prefs->inset[1] + prefs->inset[3] : 0);
  return composes_to_one_line(document, *block->paragraph(), faces, inner);
}

// first_baseline_offset once it is known whether the first paragraph is one line.
double first_baseline_offset_of(const udm::Document& document, const Faces& faces, std::string_view orientation,
                                const udm::TextFramePrefs* prefs, const udm::Block* block, bool single) {
  if (orientation != "horz" || !top_aligned(prefs) || !block || !block->paragraph()) return 0;
  const udm::Paragraph& p = *block->paragraph();
  const std::string& kind = prefs ? prefs->first_baseline_offset : std::string();
  if (kind == "AscentOffset") return ascent_offset_shift(document, p).value_or(0);
  if (!kind.empty() && kind != "EmboxHeight") return 0;
  double leading = para_leading(document, p).value_or(0);
  double size = para_max_point_size(document, p).value_or(0);
  body::LineMetrics m = para_line_metrics(document, p, faces, single, false);
  // The measured ascent counts only if the metrics are of kind 0 and cover the paragraph's largest
  // size. Otherwise 0.8 of that size is used.
  double ascent = m.kind != 0 || m.max_size < size - 0.01 ? 0.8 * size : m.first_baseline;
  // With 14.4 pt leading and an ascent of 9.6 pt the result is 1.92, which the caller takes off
  // the top inset.
  return 0.8 * leading - ascent;
}

}  // namespace

double first_baseline_offset(const udm::Document& document, const Faces& faces, std::string_view orientation,
                             const udm::TextFramePrefs* prefs, const udm::Block* block, double width) {
  return first_baseline_offset_of(document, faces, orientation, prefs, block,
                                  single_line_first(document, faces, orientation, prefs, block, width));
}

namespace {

// InDesign's layout is measured with the document's own faces: a font that is not installed gives
// no estimate rather than a substitute's, and the box keeps the size InDesign gave it.
std::optional<LineEstimate> indesign_lines(const body::Ctx& ctx, const std::vector<const udm::Paragraph*>& paragraphs,
                                           std::string_view first_baseline_kind, int mode, double width) {
  return compose_lines(ctx.doc, paragraphs, first_baseline_kind, own_faces(ctx), mode, width, &ctx.attr_cache);
}

}  // namespace

// Measures the same text three ways for center- and bottom-aligned boxes: as InDesign sets it
// (mode 0), as Word does (mode 1), and mixed (mode 2). Other alignments, other baseline settings
// and HeightOnly boxes give nothing.
std::optional<JustifiedEstimates> justified_text_estimates(const body::Ctx& ctx, const udm::TextFramePrefs& prefs,
                                                           const std::vector<udm::Block>& blocks, double width) {
  const std::string& vj = prefs.vertical_justification;
  const std::string& fb = prefs.first_baseline_offset;
  if ((vj != "CenterAlign" && vj != "BottomAlign") || !(fb.empty() || fb == "EmboxHeight" || fb == "AscentOffset") ||
      prefs.auto_sizing_type == "HeightOnly" || ctx.faces.empty())
    return std::nullopt;
  std::vector<const udm::Paragraph*> paragraphs;
  for (const udm::Block& b : blocks) {
    const udm::Paragraph* p = b.paragraph();
    // One table, picture or anchored paragraph makes the height unpredictable, so there is no
    // estimate at all.
    if (!p || p->meta.ext.contains("anchored_in")) return std::nullopt;
    paragraphs.push_back(p);
  }
  double inner = width - std::max(prefs.inset[1], 0.0) - std::max(prefs.inset[3], 0.0);
  auto indesign = indesign_lines(ctx, paragraphs, fb, 0, inner);
  // The document's own faces come first; if they give no estimate, the context's general
  // measurement is used.
  if (!indesign) indesign = compose_lines(ctx, paragraphs, fb, 0, inner);
  auto mixed = indesign_lines(ctx, paragraphs, fb, 2, inner);
  if (!mixed) mixed = compose_lines(ctx, paragraphs, fb, 2, inner);
  // Callers dereference both baselines without a test, so they must exist here. The Word estimate
  // may be missing, and callers have to check for it.
  if (!indesign || !mixed || !indesign->first_baseline || !mixed->first_baseline) return std::nullopt;
  return JustifiedEstimates{*indesign, *mixed, compose_lines(ctx, paragraphs, fb, 1, inner)};
}

// The flag says whether InDesign's text fits between the insets, with half a point of tolerance.
// The number is how much taller Word's estimate is than the mixed one; it can be negative, and is
// 0 without a Word estimate.
std::pair<bool, double> word_height_growth(const body::Ctx& ctx, const udm::TextFramePrefs& prefs,
                                           const std::vector<udm::Block>& blocks, double width, double height) {
  auto e = justified_text_estimates(ctx, prefs, blocks, width);
  if (!e) return {false, 0};
  bool fits = e->indesign.height <= height - std::max(prefs.inset[0], 0.0) - std::max(prefs.inset[2], 0.0) + 0.5;
  return {fits, e->word ? e->word->height - e->mixed.height : 0};
}

// Finds top and bottom insets with which Word's centered or bottom-aligned text lands on
// InDesign's baselines. Nothing is returned if the text overflows or the insets would hardly
// change.
std::optional<std::pair<double, double>> justified_insets(const body::Ctx& ctx, const udm::TextFramePrefs& prefs,
                                                          const std::vector<udm::Block>& blocks, double width,
                                                          double height) {
  const bool bottom = prefs.vertical_justification == "BottomAlign";
  const double t = std::max(prefs.inset[0], 0.0), b = std::max(prefs.inset[2], 0.0);
  const double inner = height - t - b;
  auto e = justified_text_estimates(ctx, prefs, blocks, width);
  if (!e || e->indesign.height > inner + 0.5) return std::nullopt;
  // The room InDesign leaves unused. With height 100, insets of 10 and text of 40 it is 40: the
  // text starts 20 down when centered and 40 down when bottom-aligned.
  double free = inner - e->indesign.height;
  double offset = bottom ? free : free / 2;
  // InDesign's first baseline less the mixed one gives the top of the text for Word. Continuing
  // centered with baselines of 10 and 9: 10 + 20 + 10 - 9 - 0.2 = 30.8.
  double u = t + offset + *e->indesign.first_baseline - *e->mixed.first_baseline - (bottom ? 0.4 : 0.2);
  // The rest goes below, with 0.4 pt to spare. A mixed height of 42 gives 100 - 42 - 0.4 - 30.8 =
  // 26.8.
  double v = height - e->mixed.height - 0.4 - u;
  // If Word's text is not too tall for the box, the insets are loosened so that a slightly wrong
  // estimate does not squeeze the text.
  if (!(e->word && e->word->height > inner + 0.5)) {
    double need = (e->word ? std::max(e->word->height, e->mixed.height) : e->mixed.height) + 0.4;
    if (bottom) {
      // Bottom-aligned text is placed by the bottom inset alone, so the top one can give way
      // freely.
      u = std::min(t, height - v - need);
    } else {
      double m = std::min(t + b, height - need), d = u - v;
      // Centered text depends on the difference of the insets, so that is kept while their sum
      // shrinks. With 30.8 and 26.8 the difference is 4 and the sum becomes 20, which gives 12 and
      // 8.
      u = (m + d) / 2;
      v = (m - d) / 2;
    }
  }
  // A change of at most 0.05 pt on both sides is not worth an override.
  if (std::fabs(u - t) > 0.05 || std::fabs(v - b) > 0.05) return std::pair{u, v};
  return std::nullopt;
}

// A fill or a weighted stroke counts when its swatch is in the document. Such a box shows its
// size, so auto_height_overflow has to enlarge the frame itself.
bool frame_has_visible_edge(const udm::Document& document, const udm::FrameContent& object) {
  if (!object.text_frame) return false;
  const udm::TextFramePrefs& f = *object.text_frame;
  if (f.fill_color && document.swatches.contains(*f.fill_color)) return true;
  return f.stroke_weight > 0 && f.stroke_color && document.swatches.contains(*f.stroke_color);
}

// Tests the strips a box would gain above and below, not the box itself, so an object it already
// overlaps does not count. An object without page or position is taken not to collide.
bool grown_box_collides(const body::PageObjectBoxes& boxes,
                        const udm::FrameContent& object, double up, double down) {
  if (!object.x || !object.y || !object.page) return false;
  auto on_page = boxes.find(*object.page);
  if (on_page == boxes.end()) return false;
  const double x = *object.x, y = *object.y, w = object.width(), h = object.height();
  // Negative when the two ranges lie apart; the tests below allow 1 pt of contact.
  auto overlap = [](double a0, double a1, double b0, double b1) { return std::fmin(a1, b1) - std::fmax(a0, b0); };
  for (const auto& [id, box] : on_page->second) {
    if (id == object.id || overlap(x, x + w, box[0], box[2]) <= 1) continue;
    if (up > 0 && overlap(y - up, y, box[1], box[3]) > 1) return true;
    if (down > 0 && overlap(y + h, y + h + down, box[1], box[3]) > 1) return true;
  }
  return false;
}

// Decides whether a text box needs more height in Word than InDesign gave it, and how to provide
// it. Returning keep leaves the box as it is. Boxes that stay fixed, are enlarged or grow by
// themselves are listed in ctx.tally.
HeightFix auto_height_overflow(body::Ctx& ctx, const udm::FrameContent& object, const std::vector<udm::Block>& blocks,
                               bool page_anchored, double lead) {
  HeightFix keep;
  if (!ctx.page_mode || ctx.faces.empty() || object.kind != 0) return keep;
  std::vector<const udm::Paragraph*> paragraphs;
  for (const udm::Block& b : blocks) {
    const udm::Paragraph* p = b.paragraph();
    if (!p) return keep;
    // A frame within the text makes the line heights unpredictable, so the box is left alone.
    for (const udm::TextRun& r : p->runs)
      if (std::holds_alternative<udm::content::Frame>(r.content)) return keep;
    paragraphs.push_back(p);
  }
  udm::TextFramePrefs none;
  const udm::TextFramePrefs& prefs = object.text_frame ? *object.text_frame : none;
  if (prefs.columns) return keep;
  if (prefs.rotation) {
    double r = std::fmod(prefs.rotation->angle_deg, 360);
    if (r < 0) r += 360;
    // Growing a turned box would also move its text sideways; up to 0.01 degree counts as upright.
    if (std::fabs(r) > 0.01) return keep;
  }
  const double w = object.width() - prefs.inset[1] - prefs.inset[3];
  auto indesign = indesign_lines(ctx, paragraphs, "", 0, w);
  auto word = compose_lines(ctx, paragraphs, "", 1, w);
  if (!indesign || !word) return keep;
  const double H = object.height();
  const bool auto_height = prefs.auto_sizing_type == "HeightOnly";
  // Text that already overflows in InDesign is meant to stay cut off, so more height would show
  // hidden lines. A box with automatic height has no such limit.
  if (!auto_height && indesign->height > H - prefs.inset[0] - prefs.inset[2] + 0.5) return keep;
  auto [fits, growth] = word_height_growth(ctx, prefs, blocks, object.width(), H);
  // If the aligned text fits in InDesign, the box needs just the growth between the estimates.
  // Otherwise the height is built from its parts: lead 4, text 110 and bottom inset 4 make 118.
  double grown = fits ? H + std::max(growth, 0.0) : lead + word->height + prefs.inset[2];
  if (grown <= H + 1) return keep;
  // The counts are unsigned, so they are compared before subtracting.
  uint64_t n = word->line_count > indesign->line_count ? word->line_count - indesign->line_count : 0;
  double over = lead + word->height + prefs.inset[2] - H;
  std::string item = object.id + " +" + fixed1(over) + "pt (" + num(n) + " more line" + (n == 1 ? ")" : "s)");
  // Such a box is written with a:spAutoFit and Word enlarges it on its own, so it is merely
  // reported when it gains more than two lines.
  if (auto_height) {
    if (n > 2) ctx.tally.grown_boxes.push_back(item);
    return keep;
  }
  // With three or more extra lines the estimate is too far off to follow. Boxes anchored in text,
  // with a geometry record or with text wrap also keep their size, since growing would disturb
  // what surrounds them.
  if (n >= 3 || !page_anchored || object.geometry || object.wrap_mode != 0) {
    ctx.tally.fixed_boxes.push_back(item);
    return keep;
  }
  double height = grown + 1, g = height - H;
  HeightFix fix{HeightFix::Kind::AutoFit, height, 0};
  // The order matters: a visible box grows downward whatever its alignment. An invisible one grows
  // around its text instead: with g 19, a centered box moves up by 9.5 and a bottom-aligned one by
  // 19. Otherwise AutoFit remains.
  if (frame_has_visible_edge(ctx.doc, object)) fix.kind = HeightFix::Kind::Grow;
  else if (prefs.vertical_justification == "CenterAlign") fix = {HeightFix::Kind::Grow, height, -g / 2};
  else if (prefs.vertical_justification == "BottomAlign") fix = {HeightFix::Kind::Grow, height, -g};
  // Splits the growth into the part above and the part below. For g 19 that is 9.5 and 9.5 when
  // centered, 19 and 0 at the bottom, 0 and 19 otherwise.
  if (grown_box_collides(ctx.page_object_boxes, object, -fix.shift, g + fix.shift)) {
    ctx.tally.fixed_boxes.push_back(item);
    return keep;
  }
  ctx.tally.taller_boxes.push_back(item);
  return fix;
}

// Turns the frame's preferences into wps:bodyPr: insets, alignment, fitting, wrapping and columns.
// Settings that cannot be carried over are collected and reported together in one message.
void write_text_box_body_pr(Xml& xml, body::Ctx& ctx, std::string_view id, std::string_view orientation,
                            const udm::TextFramePrefs* prefs, const udm::Block* block, double width, bool auto_fit,
                            std::optional<std::pair<double, double>> inset_override, body::LinkedBoxFirst* linked) {
  std::array<double, 4> inset{};  // top, left, bottom, right
  // Negative insets count as 0 here; the baseline correction below may still make the top one
  // negative.
  if (prefs)
    for (size_t i = 0; i < 4; ++i) inset[i] = std::max(prefs->inset[i], 0.0);
  // Space recorded for a linked box under its object id; any other box gets 0.
  double space = 0;
  if (auto it = ctx.linked_box_space_before.find(id); it != ctx.linked_box_space_before.end()) space = it->second;
  const bool single = single_line_first(ctx.doc, own_faces(ctx), orientation, prefs, block, width);
  auto first_line = [&] {
    return first_baseline_offset_of(ctx.doc, own_faces(ctx), orientation, prefs, block, single) +
           first_baseline_shift(ctx, orientation, prefs, block);
  };
  double offset;
  if (linked) {
    // The boxes of a chain that start in one paragraph measure its first line once for each
    // answer of whether the paragraph is one line at their width.
    auto [it, fresh] = linked->first_line_offsets.try_emplace(
        {std::string(orientation), prefs ? prefs->first_baseline_offset : std::string(), top_aligned(prefs), single}, 0.0);
    // The map entry was just created with 0.0, so the value is filled in before it is read.
    if (fresh) it->second = first_line();
    offset = it->second;
  } else {
    offset = first_line();
  }
  // The inset shrinks by the amount Word would otherwise set the first line too low: 4 pt with an
  // offset of 1.92 becomes 2.08.
  double top = inset[0] - (offset + space);
  double bottom = inset[2];
  // The override replaces both insets, correction included. It is not used when Word fits the
  // height itself, since there is then no spare room to divide.
  if (orientation == "horz" && !auto_fit && inset_override) std::tie(top, bottom) = *inset_override;
  std::vector<std::string> notes;
  std::string anchor = "t";
  if (prefs) {
    if (prefs->vertical_justification == "CenterAlign") anchor = "ctr";
    else if (prefs->vertical_justification == "BottomAlign") anchor = "b";
    else if (prefs->vertical_justification == "JustifyAlign") notes.push_back("vertical justification JustifyAlign written as top");
  }
  std::string_view fit = "a:noAutofit";
  if (!prefs) {
    if (auto_fit) fit = "a:spAutoFit";
  } else if (!prefs->columns) {
    // A box with columns does not get here and keeps a:noAutofit.
    const std::string& type = prefs->auto_sizing_type;
    if (auto_fit || type == "HeightOnly") {
      fit = "a:spAutoFit";
    } else if (type == "WidthOnly" || type == "HeightAndWidth" || type == "HeightAndWidthProportionally") {
      notes.push_back("auto-size " + type + " kept at the InDesign size (noAutofit)");
    }
  }
  if (prefs && !prefs->first_baseline_offset.empty() && prefs->first_baseline_offset != "EmboxHeight")
    notes.push_back("first baseline offset " + prefs->first_baseline_offset + " not applied");
  std::string wrap = "square";
  // These boxes widen with their text, so Word must not break lines at the box's edge.
  if (prefs && (prefs->auto_sizing_type == "WidthOnly" ||
                (prefs->auto_sizing_type.starts_with("HeightAndWidth") && prefs->no_line_breaks_for_auto_sizing)))
    wrap = "none";
  Attrs attrs{{"rot", "0"},
              {"vert", std::string(orientation)},
              {"wrap", wrap},
              {"lIns", num(emu32(inset[1]))},
              {"tIns", num(emu32(top))},
              {"rIns", num(emu32(inset[3]))},
              {"bIns", num(emu32(bottom))},
              {"anchor", anchor},
              {"anchorCtr", "0"}};
  if (prefs && prefs->columns && orientation == "horz") {
    // A text box holds at most 16 columns; more are written as 16, and said.
    constexpr uint32_t kMaxColumns = 16;
    const uint32_t count = std::min<uint32_t>(prefs->columns->count, kMaxColumns);
    if (count < prefs->columns->count)
      notes.push_back(num(prefs->columns->count) + " columns written as " + num(count) + ", the most a text box holds");
    attrs.emplace_back("numCol", num(count));
    // The spacing must not be negative, so a negative gutter becomes 0.
    attrs.emplace_back("spcCol", num(std::max<long long>(emu32(prefs->columns->gutter), 0)));
  }
  xml.open("wps:bodyPr", attrs).empty(fit).close("wps:bodyPr");
  if (!notes.empty()) ctx.push_diagnostic(DiagLevel::Info, "DOCX039", "frame " + std::string(id) + ": " + join_strings(notes, "; "));
}

}  // namespace docx
