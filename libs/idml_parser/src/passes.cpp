/*
 * Works on a parsed IDML document in separate passes over plain data. Story and picture placement
 * is written into property maps as page_index, bbox, frame and frames, and the later passes read
 * the same keys back to find painted empty frames and to position anchored objects. A bbox is x,
 * y, width, height, and a missing or malformed one makes those passes leave the object unplaced.
 * Other passes prune frame shapes by story text, turn swatch names into RGB, and measure how deep
 * master spreads chain. Pruning needs the set of story ids with text gathered beforehand, and it
 * should precede placement because it changes the frame kind that placement tests.
 */
#include "idml/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "idml/story.h"
#include "support/numbers.h"
#include "support/unicode.h"

namespace idml {

using udm::PropertyMap;
using udm::PropertyValue;

namespace {

PropertyValue bbox_value(const std::array<double, 4>& b) {
  return PropertyValue(PropertyValue::List{PropertyValue(b[0]), PropertyValue(b[1]), PropertyValue(b[2]), PropertyValue(b[3])});
}

// Property numbers are doubles, so an index is stored exactly up to 2^53; ext_page_index turns it
// back into an integer.
PropertyValue index_value(uint64_t i) { return PropertyValue(static_cast<double>(i)); }

// A number from a bbox element: Number, numeric Text, else 0.
double box_number(const PropertyValue& v) {
  if (const double* d = v.as_number()) return *d;
  if (const std::string* s = v.as_string()) return support::parse_decimal(*s, true).value_or(0.0);
  return 0.0;
}

// Demands exactly four elements but accepts unreadable ones as 0, so a list of 10, "x", 30, 40
// gives 10, 0, 30, 40. A null pointer is accepted, which lets callers pass the result of a map
// lookup directly.
std::optional<std::array<double, 4>> four_box(const PropertyValue* v) {
  const PropertyValue::List* l = v ? v->as_list() : nullptr;
  if (!l || l->size() != 4) return std::nullopt;
  return std::array<double, 4>{box_number((*l)[0]), box_number((*l)[1]), box_number((*l)[2]), box_number((*l)[3])};
}

}  // namespace

// Accepts a number or numeric text; a null pointer, another type or unreadable text gives no
// index. NaN and negative values become page 0 rather than no page, so callers still have to check
// the upper bound themselves.
std::optional<uint64_t> ext_page_index(const PropertyValue* value) {
  if (!value) return std::nullopt;
  std::optional<double> d;
  if (const double* n = value->as_number()) d = *n;
  else if (const std::string* s = value->as_string()) d = support::parse_decimal(*s, true);
  if (!d) return std::nullopt;
  if (std::isnan(*d) || *d < 0) return uint64_t{0};
  return support::truncate_to<uint64_t>(*d);
}

// Writes the keys that place_in_paragraph, chain_frames and painted_empty_frame look up, so a
// renamed key has to change there too. Without a bbox, both anchor placement and the empty frame
// check give up on the story.
PropertyMap story_placement_ext(const layout::FramePlacement& placement) {
  PropertyMap ext;
  ext.insert("page_index", index_value(placement.page_index));
  ext.insert("page_name", PropertyValue(placement.page_name));
  ext.insert("frame", PropertyValue(placement.frame));
  // A frame whose place is unknown has no box: page mode writes its text in the flow.
  if (placement.bbox_known) ext.insert("bbox", bbox_value(placement.bbox));
  // The chain keys appear only when text runs through two or more frames. chain_frames has the
  // same threshold and treats a shorter list as no chain.
  if (placement.frame_chain.size() >= 2) {
    PropertyValue::List chain, frames;
    for (const std::string& f : placement.frame_chain) chain.emplace_back(f);
    for (const layout::ChainFrame& f : placement.chain_frames) {
      PropertyMap m;
      m.insert("frame", PropertyValue(f.frame));
      m.insert("page_index", index_value(f.page_index));
      m.insert("bbox", bbox_value(f.bbox));
      frames.emplace_back(std::move(m));
    }
    ext.insert("frame_chain", PropertyValue(std::move(chain)));
    ext.insert("frames", PropertyValue(std::move(frames)));
  }
  if (placement.columns > 1) ext.insert("columns", PropertyValue(static_cast<double>(placement.columns)));
  return ext;
}

udm::Block picture_block_from_placed_item(const layout::PlacedItem& item) {
  udm::ImageBlock b;
  // The whole image is copied first; the link, file name and vector flag are then set over the
  // copy, so this assignment has to stay ahead of them.
  b.image = item.image;
  b.image.link = item.link;
  b.image.file_name = link_file_name(item.link);
  // Any kind other than "raster" counts as vector, including an empty or unknown one.
  b.image.vector = item.kind != "raster";
  b.name = item.id;
  b.meta.item = item.id;
  b.meta.ext.insert("page_index", index_value(item.page_index));
  b.meta.ext.insert("page_name", PropertyValue(item.page_name));
  b.meta.ext.insert("bbox", bbox_value(item.bbox));
  return udm::Block(std::move(b));
}

void set_frame_placement_ext(PropertyMap& ext, std::string_view frame, uint64_t page_index,
                             const std::optional<std::string>& page_name, const std::array<double, 4>& bbox) {
  ext.insert("frame", PropertyValue(std::string(frame)));
  ext.insert("page_index", index_value(page_index));
  // Without a page name the key is not touched, so a page_name already in ext stays.
  if (page_name) ext.insert("page_name", PropertyValue(*page_name));
  ext.insert("bbox", bbox_value(bbox));
}

// Unreadable elements are skipped, not replaced by 0 as in four_box, so the result can be shorter
// than the input and positions can shift. Callers that need a fixed layout must check the size.
std::vector<double> parse_number_tokens(const PropertyValue::List& items) {
  std::vector<double> out;
  for (const PropertyValue& v : items) {
    if (const double* d = v.as_number()) out.push_back(*d);
    else if (const std::string* s = v.as_string())
      if (auto d = support::parse_decimal(*s, true)) out.push_back(*d);
  }
  return out;
}

// Gives a box only if the story's frame is known, has visible paint, and has both a page and a
// readable bbox; failing any of these gives nothing.
std::optional<udm::EmptyFrameBox> painted_empty_frame(std::string_view story_id, const PropertyMap& ext,
                                                      const std::map<std::string, udm::TextFramePrefs, std::less<>>& frames) {
  auto frame = ext.text("frame");
  if (!frame) return std::nullopt;
  auto it = frames.find(*frame);
  if (it == frames.end()) return std::nullopt;
  const udm::TextFramePrefs& prefs = it->second;
  // A NaN or negative weight counts as 0. A stroke colour paints only with a weight above 0, while
  // a fill colour is enough by itself.
  double weight = std::isnan(prefs.stroke_weight) ? 0.0 : std::max(prefs.stroke_weight, 0.0);
  bool painted = prefs.fill_color || (prefs.stroke_color && weight > 0);
  if (!painted) return std::nullopt;
  auto page = ext_page_index(ext.get("page_index"));
  if (!page) return std::nullopt;
  const PropertyValue* bbox = ext.get("bbox");
  if (!bbox || !bbox->as_list()) return std::nullopt;
  std::vector<double> nums = parse_number_tokens(*bbox->as_list());
  // Since unreadable elements were dropped, a bbox with one bad value has three numbers here and
  // is rejected instead of being drawn with a zero.
  if (nums.size() != 4) return std::nullopt;
  return udm::EmptyFrameBox{std::string(*frame), std::string(story_id), *page, {nums[0], nums[1], nums[2], nums[3]}};
}

// ---- pruning --------------------------------------------------------------------------------

void collect_text_story_ids(const std::vector<udm::Block>& blocks, std::unordered_set<std::string>& stories) {
  udm::for_each_paragraph(blocks, [&](const udm::Paragraph& p) {
    if (!p.meta.story) return;
    for (const udm::TextRun& r : p.runs)
      if (const auto* t = std::get_if<udm::content::Text>(&r.content); t && !support::trim_white_space(t->text).empty()) {
        stories.insert(*p.meta.story);
        // One run with visible text settles the paragraph, so the remaining runs need no look.
        return;
      }
  });
}

// Settles frames of kind 0 that carry both a story and shapes: with text the shapes go, without
// text the shapes stay and the frame stops being a text frame. The set must already cover all the
// stories concerned, because a story absent from it is taken as having no text.
void prune_frame_shapes(std::vector<udm::Block>& blocks, const std::unordered_set<std::string>& stories) {
  udm::for_each_paragraph(blocks, [&](udm::Paragraph& p) {
    for (udm::TextRun& r : p.runs) {
      auto* f = std::get_if<udm::content::Frame>(&r.content);
      if (!f || !f->frame || f->frame->kind != 0 || f->frame->shapes.empty()) continue;
      if (f->frame->story && stories.contains(*f->frame->story)) {
        f->frame->shapes.clear();
      } else {
        // Kind 2 also matters to place_in_paragraph, which adds the geometry offset for other
        // kinds only. Placing such a frame before this change would therefore give a different
        // position.
        f->frame->kind = 2;
        f->frame->story.reset();
        f->frame->text_frame.reset();
        // The story id is held both on the run's content and on the frame, so both are cleared;
        // otherwise the run would still point at the story.
        f->story.reset();
      }
    }
  });
}

// ---- anchored object positions ----------------------------------------------------------------

namespace {

// Left and right edges in page coordinates that an object aligns to. Margins are distances from
// the page sides: a page 600 wide with a right margin of 50 has its right edge at 550. An unlisted
// reference gives nothing, and the callers then leave the object without a position.
std::optional<std::pair<double, double>> horizontal_edges(std::string_view ref, double page_width, double margin_left,
                                                          double margin_right, double frame_x, double frame_width) {
  if (ref == "PageMargins") return std::pair{margin_left, page_width - margin_right};
  if (ref == "TextFrame") return std::pair{frame_x, frame_x + frame_width};
  if (ref == "PageEdge") return std::pair{0.0, page_width};
  return std::nullopt;
}

// The offset is subtracted at the left edge and added at the right edge, so a positive one pushes
// outward at both. With edges 50 and 550 and offset 10, left gives 40, right 560 and anything else
// 310.
double reference_x(std::string_view alignment, double l, double r, double xoff) {
  if (alignment.find("Left") != std::string_view::npos) return l - xoff;
  if (alignment.find("Right") != std::string_view::npos) return r + xoff;
  return (l + r) * 0.5 + xoff;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched word
  // cannot loop.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
  return s;
}

// Swaps one side word only: "TopLeftAnchor" becomes "TopRightAnchor", and a value naming neither
// side comes back unchanged.
std::string mirrored(const std::string& s) {
  if (s.find("Left") != std::string::npos) return replace_all(s, "Left", "Right");
  return replace_all(s, "Right", "Left");
}

}  // namespace

// Finds x alone, for objects whose y depends on the text line. The result is the aligned reference
// point; neither the anchor point nor the object's width is taken into account, unlike in
// anchored_reference_position.
std::optional<double> anchored_offset_x(const udm::AnchorSettings& s, bool right_hand, bool facing_pages,
                                        double page_width, double margin_left, double margin_right, double frame_x,
                                        double frame_width) {
  if (s.anchored_position != "Anchored") return std::nullopt;
  // A spine-relative object on a right-hand page of a facing spread gets no x here; only
  // anchored_reference_position does the mirroring.
  if (right_hand && facing_pages && s.spine_relative) return std::nullopt;
  auto edges = horizontal_edges(s.horizontal_reference_point.value_or("TextFrame"), page_width, margin_left,
                                margin_right, frame_x, frame_width);
  if (!edges) return std::nullopt;
  return reference_x(s.horizontal_alignment.value_or("LeftAlign"), edges->first, edges->second, s.anchor_x_offset);
}

// Applies the same rule to another frame of the chain, using the page values that chain_frames
// stored in the row.
std::optional<double> anchored_offset_x(const udm::AnchorSettings& s, const udm::ChainFrame& f) {
  return anchored_offset_x(s, f.right_hand, f.facing_pages, f.page_width, f.margin_left, f.margin_right, f.x, f.width);
}

// Top-left corner of an object whose place depends only on the page or the frame. Margins come as
// top, left, bottom, right. On a 600 by 800 page with margins of 50, zero offsets, page margins as
// both references, RightAlign, BottomAlign and BottomRightAnchor, the reference point is (550,
// 750), so a 100 by 40 object lands at (450, 710).
std::optional<std::pair<double, double>> anchored_reference_position(const udm::AnchorSettings& s,
                                                                     const std::array<double, 4>& margins,
                                                                     bool right_hand, bool facing_pages,
                                                                     const std::array<double, 4>& frame, double width,
                                                                     double height, double page_width,
                                                                     double page_height) {
  if (s.anchored_position != "Anchored") return std::nullopt;
  auto edges = horizontal_edges(s.horizontal_reference_point.value_or("TextFrame"), page_width, margins[1], margins[3],
                                frame[0], frame[2]);
  if (!edges) return std::nullopt;
  // The default is a line reference, which ends in the empty result below: such an object has no y
  // until its line is known.
  std::string vref = s.vertical_reference_point.value_or("LineBaseline");
  double top, bottom;
  if (vref == "PageEdge") top = 0, bottom = page_height;
  else if (vref == "TextFrame") top = frame[1], bottom = frame[1] + frame[3];
  else if (vref == "PageMargins") top = margins[0], bottom = page_height - margins[2];
  else return std::nullopt;
  std::string align = s.horizontal_alignment.value_or("LeftAlign");
  std::string point = s.anchor_point.value_or("TopLeftAnchor");
  // Alignment and anchor point are mirrored together. Swapping only one would put the object on
  // the wrong side of its reference edge.
  if (s.spine_relative && right_hand && facing_pages) {
    align = mirrored(align);
    point = mirrored(point);
  }
  double x = reference_x(align, edges->first, edges->second, s.anchor_x_offset);
  std::string valign = s.vertical_alignment.value_or("BottomAlign");
  double y = valign.find("Top") != std::string::npos      ? top
             : valign.find("Bottom") != std::string::npos ? bottom
                                                          : (top + bottom) * 0.5;
  y += s.anchor_y_offset;
  // The anchor point is the spot on the object that sits on the reference point, so its distance
  // from the top-left corner is taken off. Points naming no side use the middle of that dimension.
  double dx = point.find("Left") != std::string::npos ? 0 : point.find("Right") != std::string::npos ? width : width * 0.5;
  double dy = point.starts_with("Top") ? 0 : point.starts_with("Bottom") ? height : height * 0.5;
  return std::pair{x - dx, y - dy};
}

namespace {

bool is_line_reference(std::string_view v) {
  return v == "EmboxTop" || v == "Capheight" || v == "LineXheight" || v == "EmboxMiddle" || v == "EmboxBottom" ||
         v == "LineBaseline" || v == "TopOfLeading";
}

// The chain tables of the stories, by the frames list the paragraphs of a story share: each is
// read once, whatever the number of paragraphs and anchors.
using ChainTables = std::unordered_map<const PropertyValue*, udm::ChainFrames>;

// Builds one row per frame that has a readable bbox and page index. The table is keyed by the
// address of the list, so the property maps must not be changed or moved while the tables live.
// Lists with fewer than two frames give an empty result and are not stored.
udm::ChainFrames chain_frames(const PropertyValue* frames, const std::vector<layout::PageRecord>& pages,
                              uint64_t page_count, bool facing_pages, ChainTables& tables) {
  if (!frames || !frames->as_list() || frames->as_list()->size() < 2) return {};
  auto [at, fresh] = tables.try_emplace(frames);
  // A later paragraph with the same list gets a copy whose rows point to the same shared data.
  if (!fresh) return at->second;
  std::vector<std::optional<udm::ChainFrame>> rows;
  for (const PropertyValue& f : *frames->as_list()) {
    const PropertyMap* m = f.as_map();
    if (!m) continue;
    auto fb = four_box(m->get("bbox"));
    auto fp = ext_page_index(m->get("page_index"));
    if (!fb || !fp) continue;
    if (*fp < page_count && *fp < pages.size()) {
      const layout::PageRecord& ep = pages[*fp];
      rows.push_back(udm::ChainFrame{ep.right_hand, facing_pages, ep.width(), ep.margin_left, ep.margin_right, (*fb)[0], (*fb)[2]});
    } else {
      // A frame on a page outside the range keeps its slot as an empty row, so the rows after it
      // do not move up.
      rows.push_back(std::nullopt);
    }
  }
  at->second.rows = std::make_shared<const std::vector<std::optional<udm::ChainFrame>>>(std::move(rows));
  return at->second;
}

// An empty x marks an anchored frame as still to be placed; place_in_paragraph applies the same
// test to each run.
bool has_unplaced_anchor(const udm::Paragraph& p) {
  for (const udm::TextRun& run : p.runs)
    if (const auto* item = std::get_if<udm::content::Frame>(&run.content);
        item && item->frame && item->frame->anchor && !item->frame->x)
      return true;
  return false;
}

void place_in_paragraph(udm::Paragraph& p, const std::vector<layout::PageRecord>& pages, uint64_t page_count,
                        bool facing_pages, ChainTables& tables) {
  // Most paragraphs hold no anchored frame: nothing to look up for them.
  if (!has_unplaced_anchor(p)) return;
  const PropertyMap& ext = p.meta.ext;  // read only: the story's paragraphs share it
  auto page_index = ext_page_index(ext.get("page_index"));
  // page_count may be lower or higher than the number of page records, so both limits are checked
  // before indexing.
  if (!page_index || *page_index >= page_count || *page_index >= pages.size()) return;
  auto box = four_box(ext.get("bbox"));
  if (!box) return;
  const layout::PageRecord& page = pages[*page_index];
  const std::array<double, 4> margins{page.margin_top, page.margin_left, page.margin_bottom, page.margin_right};
  for (udm::TextRun& run : p.runs) {
    auto* item = std::get_if<udm::content::Frame>(&run.content);
    if (!item || !item->frame) continue;
    udm::FrameContent& f = *item->frame;
    if (!f.anchor || f.x) continue;
    udm::AnchorSettings& s = *f.anchor;
    // For a line reference only x can be settled now. It is stored as line_x together with the
    // rows for the other frames of the chain, and f.x stays empty because the position computed
    // below comes back empty for such references.
    if (is_line_reference(s.vertical_reference_point.value_or("LineBaseline"))) {
      s.line_x = anchored_offset_x(s, page.right_hand, facing_pages, page.width(), page.margin_left, page.margin_right,
                                   (*box)[0], (*box)[2]);
      s.chain_frames = chain_frames(ext.get("frames"), pages, page_count, facing_pages, tables);
    }
    std::optional<std::pair<double, double>> pos;
    if (f.geometry) {
      const udm::AnchorPlacement& g = *f.geometry;
      // Sheared or vertically flipped geometry is left without a position. Kind 1 is stricter and
      // also rejects rotation, a horizontal flip and geometry of kind 1.
      bool usable = g.shear_deg == 0 && !g.flip_v;
      if (f.kind == 1) usable = usable && g.rotation_deg == 0 && !g.flip_h && g.kind != 1;
      if (usable) {
        pos = anchored_reference_position(s, margins, page.right_hand, facing_pages, *box, g.size[0], g.size[1],
                                          page.width(), page.height());
        // The geometry offset shifts the computed corner: (450, 710) with offset (3, -2) gives
        // (453, 708). Frames of kind 2 keep the corner as computed.
        if (pos && f.kind != 2) pos = std::pair{pos->first + g.offset[0], pos->second + g.offset[1]};
      }
    } else {
      pos = anchored_reference_position(s, margins, page.right_hand, facing_pages, *box, f.size[0], f.size[1],
                                        page.width(), page.height());
    }
    if (pos) {
      f.x = pos->first;
      f.y = pos->second;
      f.page = *page_index;
    }
  }
}

}  // namespace

// The chain tables last for this one call, since their keys are addresses inside the blocks.
// Frames that already have an x are not moved.
void place_line_relative(std::vector<udm::Block>& blocks, const std::vector<layout::PageRecord>& pages,
                         uint64_t page_count, bool facing_pages) {
  ChainTables tables;
  udm::for_each_paragraph(blocks, [&](udm::Paragraph& p) { place_in_paragraph(p, pages, page_count, facing_pages, tables); });
}

// ---- shape colours ---------------------------------------------------------------------------

void resolve_shape_colors(udm::VectorShape& shape, const SwatchMap& swatches, const GradientMap& gradients,
                          bool blend_space_cmyk) {
  // An unset name and a name without a swatch both give no colour, which clears any fill or stroke
  // RGB the shape had before.
  auto rgb_of = [&](const std::optional<std::string>& name) -> std::optional<udm::Rgb> {
    if (!name) return std::nullopt;
    auto it = swatches.find(*name);
    if (it == swatches.end()) return std::nullopt;
    return it->second.rgb;
  };
  auto tinted = [&](std::optional<udm::Rgb> rgb, std::optional<double> tint) -> std::optional<udm::Rgb> {
    if (!rgb || !tint) return rgb;
    return udm::tint_rgb(*rgb, *tint);
  };
  shape.fill_rgb = tinted(rgb_of(shape.fill), shape.fill_tint);
  shape.stroke_rgb = tinted(rgb_of(shape.stroke), shape.stroke_tint);
  for (std::optional<udm::InnerShadow>* effect : {&shape.inner_shadow, &shape.inner_glow}) {
    if (!*effect) continue;
    auto rgb = rgb_of((*effect)->color);
    // Paper falls back to white for the two effects when the swatches give it no RGB. Fill and
    // stroke have no such fallback, and effects take no tint.
    if (!rgb && (*effect)->color == "Color/Paper") rgb = udm::Rgb{255, 255, 255};
    (*effect)->rgb = rgb;
  }
  // Opacity below 100, a group opacity or a blend mode other than Normal counts as transparency.
  // The entry is appended on each call, so running the pass twice over a shape records it twice.
  if (blend_space_cmyk &&
      (shape.opacity_pct < 100 || !shape.group_opacity.empty() || (shape.blend_mode && *shape.blend_mode != "Normal")))
    shape.unsupported.emplace_back("transparency_cmyk_blend");
  if (shape.fill_gradient) {
    auto& u = shape.unsupported;
    // A gradient marked with this entry is dropped even if its stops could be resolved.
    if (std::find(u.begin(), u.end(), "gradient_hilite") != u.end()) {
      shape.fill_gradient.reset();
      return;
    }
    auto g = gradients.find(shape.fill_gradient->swatch);
    // A gradient needs a known swatch and at least two stops. Here and at a stop without RGB the
    // whole fill is removed, and a "gradient_fill" entry stays in the unsupported list.
    if (g == gradients.end() || g->second.stops.size() < 2) {
      shape.fill_gradient.reset();
      return;
    }
    std::vector<udm::GradientFillStop> stops;
    for (const GradientStop& stop : g->second.stops) {
      auto rgb = rgb_of(stop.stop_color);
      if (!rgb) {
        shape.fill_gradient.reset();
        return;
      }
      // The model keeps locations and midpoints as fractions.
      stops.push_back({stop.stop_color, stop.location / 100.0, stop.midpoint / 100.0, *rgb});
    }
    shape.fill_gradient->stops = std::move(stops);
    shape.fill_gradient->kind = g->second.radial ? udm::GradientKind::Radial : udm::GradientKind::Linear;
    // The gradient is now complete, so it no longer counts as unsupported. This must come after
    // the early returns, which rely on the entry being kept.
    u.erase(std::remove(u.begin(), u.end(), "gradient_fill"), u.end());
  }
}

void resolve_block_shape_colors(std::vector<udm::Block>& blocks, const SwatchMap& swatches, const GradientMap& gradients,
                                bool blend_space_cmyk) {
  udm::for_each_paragraph(blocks, [&](udm::Paragraph& p) {
    for (udm::TextRun& r : p.runs)
      if (auto* f = std::get_if<udm::content::Frame>(&r.content); f && f->frame) {
        for (udm::VectorShape& s : f->frame->shapes) resolve_shape_colors(s, swatches, gradients, blend_space_cmyk);
        // The outline of a text frame is drawn too (a label's shape, an empty frame's box).
        if (f->frame->container_shape) resolve_shape_colors(*f->frame->container_shape, swatches, gradients, blend_space_cmyk);
      }
  });
}

// ---- master chain depth ----------------------------------------------------------------------

std::vector<uint64_t> master_chain_depths(const std::vector<MasterSpreadRecord>& masters) {
  constexpr size_t kNone = SIZE_MAX;
  std::unordered_map<std::string_view, size_t> first;  // id -> its first record
  // try_emplace keeps the earliest record of a repeated id, and links by name lead to that one.
  for (size_t i = 0; i < masters.size(); ++i) first.try_emplace(masters[i].id, i);
  // Each master names at most one next (the first of its pages that applies one): the masters
  // and their nexts make paths that end or run into a loop, and each is walked once. A next
  // without a record counts and ends the chain.
  struct Next {
    // Three cases: not named means no next, named without a record means a next that ends the
    // chain, and named with a record can be followed.
    bool named = false;
    size_t record = kNone;
  };
  auto next_of = [&](size_t i) {
    for (const std::optional<std::string>& m : masters[i].page_masters)
      if (m) {
        auto it = first.find(*m);
        return Next{true, it == first.end() ? kNone : it->second};
      }
    return Next{};
  };
  // kOnPath belongs to the current walk only, because a finished path is set to kDone. Meeting it
  // again therefore proves a loop, while kDone means the depth is already final.
  enum : uint8_t { kUnseen, kOnPath, kDone };
  std::vector<uint8_t> state(masters.size(), kUnseen);
  std::vector<uint64_t> depth(masters.size(), 0);
  std::vector<bool> in_loop(masters.size(), false);
  std::vector<size_t> path;
  for (size_t start = 0; start < masters.size(); ++start) {
    path.clear();
    size_t at = start;
    Next next;
    while (state[at] == kUnseen) {
      state[at] = kOnPath;
      path.push_back(at);
      next = next_of(at);
      if (next.record == kNone) break;
      at = next.record;
    }
    // The start was covered by an earlier walk, so its depth is known and next was never set.
    if (path.empty()) continue;
    // The depth of the last master on the path, from where its path ends.
    size_t rest = path.size();
    if (next.record == kNone) {
      depth[path.back()] = next.named ? 1 : 0;
      --rest;
    } else if (state[at] == kOnPath) {
      // The loop is the tail of the path from the first visit of the repeated master. A path W, X,
      // Y, Z with Z leading back to X has loop start 1, and X, Y and Z each get 3.
      const size_t loop_start = static_cast<size_t>(std::find(path.begin(), path.end(), at) - path.begin());
      for (size_t k = loop_start; k < path.size(); ++k) {
        depth[path[k]] = path.size() - loop_start;
        in_loop[path[k]] = true;
      }
      rest = loop_start;
    } else {
      // Joins a finished path. One is added for the master joined, unless it lies in a loop, whose
      // full count already includes it.
      depth[path.back()] = depth[at] + (in_loop[at] ? 0 : 1);
      --rest;
    }
    // A master before a loop passes through the loop's masters and none again.
    for (size_t k = rest; k-- > 0;) depth[path[k]] = depth[path[k + 1]] + (in_loop[path[k + 1]] ? 0 : 1);
    for (size_t k : path) state[k] = kDone;
  }
  std::vector<uint64_t> out(masters.size());
  // Records with a repeated id all report the depth of the first one, even if their own pages name
  // another master.
  for (size_t i = 0; i < masters.size(); ++i) out[i] = depth[first.at(masters[i].id)];
  return out;
}

}  // namespace idml
