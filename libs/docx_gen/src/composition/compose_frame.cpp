// Text-frame composition of page mode: the frames the section's text was laid out in, composed
// one by one to find where InDesign put the objects anchored against their anchor character's
// line, and the pass that lifts those objects out of the text onto their page.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "docx/composition/compose.h"
#include "docx/composition/page_objects.h"
#include "idml/passes.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace docx {

namespace {

// Upper limit on the straight pieces flatten_path makes from one curve segment; an estimate of
// 5000 pieces is cut to 2000, which bounds the work that one very long outline can cause.
constexpr size_t kMaxSamples = 2000;

double distance(const udm::Point& a, const udm::Point& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// Evaluates the cubic curve with its Bernstein weights. At t = 1 the factor u is 0 and the result
// is p3 itself, so neighbouring segments in flatten_path join at their shared anchor.
udm::Point bezier(const udm::Point& p0, const udm::Point& p1, const udm::Point& p2, const udm::Point& p3, double t) {
  const double u = 1 - t;
  udm::Point out;
  for (size_t k = 0; k < 2; ++k)
    out[k] = u * u * u * p0[k] + 3 * u * u * t * p1[k] + 3 * u * t * t * p2[k] + t * t * t * p3[k];
  return out;
}

// An absent key and a value that gives no number both come back as no value, so callers can't tell
// the two apart.
std::optional<double> ext_number(const udm::PropertyMap& ext, std::string_view key) {
  const udm::PropertyValue* v = ext.get(key);
  return v ? v->as_f64() : std::nullopt;
}

// Without z-order wrapping every object counts as lying above the frame. With it, both ids must be
// listed in the stacking table and the object must rank strictly higher: frame 3 and object 5
// gives true, equal ranks or a missing id give false.
bool stacked_above(const udm::Section& section, std::string_view frame, std::string_view object) {
  if (!section.text_wrap.z_order_text_wrap) return true;
  if (!section.text_wrap.stacking) return false;
  const auto& stacking = *section.text_wrap.stacking;
  auto f = stacking.find(frame), o = stacking.find(object);
  return f != stacking.end() && o != stacking.end() && o->second > f->second;
}

}  // namespace

// ---- frame geometry -------------------------------------------------------------------------

std::optional<BlockPlacement> block_placement(const udm::Block& block) {
  // A placement needs the frame id, the page and the box together; if one is missing the block
  // counts as unplaced, and frame_group steps over it. Tables and images give none here, so a
  // table splits the paragraphs of one frame into two groups.
  if (!block.paragraph()) return std::nullopt;
  const udm::PropertyMap& ext = block.meta().ext;
  auto frame = ext.text("frame");
  auto page = ext_page_index(ext);
  auto box = ext_bbox(ext);
  if (!frame || !page || !box) return std::nullopt;
  return BlockPlacement{std::string(*frame), *page, *box};
}

// Entries that are no map or name no frame are dropped, while entries without a page or box are
// kept with those fields empty. A position in the result may therefore differ from the position in
// the stored list.
std::vector<ChainEntry> chain_entries(const udm::Block& block) {
  std::vector<ChainEntry> out;
  const udm::PropertyValue* v = block.meta().ext.get("frames");
  const udm::PropertyValue::List* list = v ? v->as_list() : nullptr;
  if (!list) return out;
  for (const udm::PropertyValue& e : *list) {
    const udm::PropertyMap* m = e.as_map();
    if (!m) continue;
    auto frame = m->text("frame");
    if (!frame) continue;
    out.push_back({std::string(*frame), ext_page_index(*m), ext_bbox(*m)});
  }
  return out;
}

// Keeps the entries that have both a page and a box. later_chain_frames numbers its frames,
// obstacles and start positions by this shortened list, so the three must be built from the same
// call.
std::vector<StoryFrame> story_frames(const udm::Block& block) {
  std::vector<StoryFrame> out;
  for (ChainEntry& e : chain_entries(block))
    if (e.page && e.bbox) out.push_back({std::move(e.frame), *e.page, *e.bbox});
  return out;
}

// ---- text wraps -----------------------------------------------------------------------------

std::vector<std::vector<udm::Point>> flatten_path(const std::vector<udm::ShapePath>& paths) {
  // Gives one polyline per path that has points. A closed path gets a last segment back to its
  // first point through the modulo below; an open path of n points has n - 1 segments, so an open
  // path of one point becomes a line of a single point.
  std::vector<std::vector<udm::Point>> out;
  for (const udm::ShapePath& path : paths) {
    const std::vector<udm::PathPoint>& pts = path.points;
    if (pts.empty()) continue;
    std::vector<udm::Point>& line = out.emplace_back();
    line.push_back(pts[0].anchor);
    const size_t segments = path.open ? pts.size() - 1 : pts.size();
    for (size_t i = 0; i < segments; ++i) {
      const udm::PathPoint& a = pts[i];
      const udm::PathPoint& b = pts[(i + 1) % pts.size()];
      // Half of the chord plus both handle lengths sets the number of pieces: a straight segment
      // 300 long whose handles sit on its anchors gives 150 pieces, each 2 long.
      const double estimate = (distance(a.anchor, b.anchor) + distance(a.anchor, a.right) + distance(b.left, b.anchor)) / 2;
      // The comparison is false for NaN, which then yields one piece, and the 1e6 limit keeps the
      // cast to size_t in range when the estimate is huge or infinite. The clamp guarantees at
      // least one piece, so the end anchor is added in any case.
      const size_t n = std::clamp<size_t>(estimate >= 1 ? static_cast<size_t>(std::min(estimate, 1e6)) : 1, 1, kMaxSamples);
      for (size_t k = 1; k <= n; ++k)
        line.push_back(bezier(a.anchor, a.right, b.left, b.anchor, static_cast<double>(k) / static_cast<double>(n)));
    }
  }
  return out;
}

// Sorts the wrapping objects and outlines by page once, so that a lookup per frame reads just its
// own page. The maps hold pointers into the section, which must outlive this object and keep its
// object and outline lists unchanged. Objects without x or y are left out here because of()
// dereferences both without a check.
WrapSources::WrapSources(const udm::Section& section) : section_(section) {
  for (const udm::FrameContent& o : section.page_objects)
    if (o.page && (o.wrap_mode == 1 || o.wrap_mode == 3) && o.x && o.y) objects_[*o.page].push_back(&o);
  for (const udm::WrapOutline& outline : section.text_wrap.outlines) outlines_[outline.page_index].push_back(&outline);
}

// Collects what pushes text aside in one frame on one page: first the rectangular objects, then
// the outlines. A frame listed as exempt gets an empty list, and so does a page that has neither
// kind.
std::vector<WrapObstacle> WrapSources::of(std::string_view frame_id, uint64_t page_index) const {
  std::vector<WrapObstacle> out;
  if (section_.text_wrap.wrap_exempt_frames.contains(frame_id)) return out;
  static const std::vector<const udm::FrameContent*> kNoObjects;
  static const std::vector<const udm::WrapOutline*> kNoOutlines;
  auto objects = objects_.find(page_index);
  for (const udm::FrameContent* object : objects == objects_.end() ? kNoObjects : objects->second) {
    const udm::FrameContent& o = *object;
    // A frame is no obstacle to its own text, and an object stacked below the frame doesn't push
    // that text under z-order wrapping.
    if (o.id == frame_id || !stacked_above(section_, frame_id, o.id)) continue;
    const std::array<double, 4>& off = o.wrap_offsets;  // top, left, bottom, right
    WrapObstacle w;
    // The offsets widen the box outward. An object at y = 100 with height 50, top offset 10 and
    // bottom offset 5 blocks from 90 to 155.
    w.top = *o.y - off[0];
    w.bottom = *o.y + o.height() + off[2];
    // Mode 3 reaches to infinity on both sides, so no text can stand beside the object and lines
    // have to go above or below it. Mode 1 blocks just the object's width plus its left and right
    // offsets.
    w.left = o.wrap_mode == 3 ? -INFINITY : *o.x - off[1];
    w.right = o.wrap_mode == 3 ? INFINITY : *o.x + o.width() + off[3];
    out.push_back(std::move(w));
  }
  auto outlines = outlines_.find(page_index);
  for (const udm::WrapOutline* listed : outlines == outlines_.end() ? kNoOutlines : outlines->second) {
    const udm::WrapOutline& outline = *listed;
    if (!stacked_above(section_, frame_id, outline.item)) continue;
    WrapObstacle w;
    w.contour = true;
    w.polylines = flatten_path(outline.paths);
    // A contour has a single distance all around, so the largest of the four offsets is taken: 2,
    // 4, 0 and 6 give 6. fmax passes over a NaN offset when the other operand is a number.
    const double d = std::fmax(std::fmax(outline.offset_top, outline.offset_left),
                               std::fmax(outline.offset_bottom, outline.offset_right));
    w.offset = d;
    // The bounds start inverted, so that the first usable coordinate sets both ends. If no point
    // has a usable x they stay inverted, and the test after the loop drops the outline.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& line : w.polylines)
      for (const udm::Point& p : line) {
        if (!std::isnan(p[0])) x0 = std::fmin(x0, p[0]), x1 = std::fmax(x1, p[0]);
        if (!std::isnan(p[1])) y0 = std::fmin(y0, p[1]), y1 = std::fmax(y1, p[1]);
      }
    if (w.polylines.empty() || !(x0 <= x1)) continue;
    w.left = x0 - d, w.top = y0 - d, w.right = x1 + d, w.bottom = y1 + d;
    out.push_back(std::move(w));
  }
  return out;
}

// Lays the whole chain out and gives, per frame, where its text begins as (block, run, character).
// Entry 0 stays empty because the loop starts at the second frame, and a frame that receives
// neither text nor a table is empty too. No value at all means that the lines could not be built.
std::optional<std::vector<StartPosition>> chain_start_positions(const udm::Document& document,
                                                                const std::vector<udm::Block>& blocks,
                                                                const std::vector<FlowFrame>& frames, const Faces& faces,
                                                                const std::vector<std::vector<WrapObstacle>>& obstacles,
                                                                bool snap) {
  std::optional<StoryFlow> flow = build_lines(document, blocks, frames, faces, true, obstacles, snap);
  if (!flow) return std::nullopt;
  // Leads from the flow's paragraphs back to block indices by address. This works because the flow
  // refers to the paragraphs inside `blocks`; with copies the lookup by at() would throw.
  std::unordered_map<const udm::Paragraph*, size_t> block_of;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (const udm::Paragraph* p = blocks[i].paragraph()) block_of.emplace(p, i);
  std::vector<StartPosition> out(frames.size());
  for (size_t f = 1; f < frames.size(); ++f) {
    StartPosition text;
    // The first item in the frame that has a source position marks the start of its text; items
    // without a source are passed over, since they can't be traced to a run.
    for (const auto& [pi, item] : flow->frame_items[f]) {
      const auto source = flow->items[pi].items[item].source();
      if (!source) continue;
      text = std::array<size_t, 3>{block_of.at(flow->paragraphs[pi]), source->first, source->second};
      break;
    }
    // A frame may hold several tables, of which the one with the lowest block index comes first in
    // the story.
    std::optional<size_t> table;
    for (const auto& [block, frame] : flow->tables)
      if (frame == f) table = std::min(table.value_or(block), block);
    // Text and table compete for the start, and the earlier story position wins. With text from
    // (5, 0, 12) and a table at block 3, the frame starts at (3, 0, 0).
    StartPosition start = text;
    if (table && (!text || *table < (*text)[0] || (*table == (*text)[0] && ((*text)[1] != 0 || (*text)[2] != 0))))
      start = std::array<size_t, 3>{*table, 0, 0};
    // Objects standing directly before the first character belong to this frame as well, so a
    // start at the beginning of a run is moved back over the runs that hold no text. With the runs
    // text, object, text and a start at run 2, it moves to run 1.
    if (start && (*start)[2] == 0)
      if (const udm::Paragraph* p = blocks[(*start)[0]].paragraph()) {
        size_t r = (*start)[1];
        while (r > 0 && !std::holds_alternative<udm::content::Text>(p->runs[r - 1].content)) --r;
        (*start)[1] = r;
        if (r == 0) {
          // When the move reaches the head of the paragraph, the image blocks anchored in it that
          // stand directly before it in the block list are taken along too.
          size_t b = (*start)[0];
          while (b > 0 && blocks[b - 1].image() && blocks[b - 1].meta().ext.text("anchored_in") == std::optional<std::string_view>(p->id))
            --b;
          (*start)[0] = b;
        }
      }
    out[f] = start;
  }
  return out;
}

// ---- table cells --------------------------------------------------------------------------------

namespace {

// Limits how deep nested tables are entered by the recursive walks below, so that extreme nesting
// can't exhaust the call stack. Content beyond the limit is left unvisited.
constexpr int kMaxTableDepth = 256;

// A number value, or a text that parses as one; other values are no hit.
std::optional<double> hit(const udm::PropertyValue* v) { return v ? v->as_f64() : std::nullopt; }

// A style value that is missing or not numeric counts as 0, so it adds nothing to the sums it goes
// into.
double style_number(const udm::Document& document, const udm::Table& table, std::string_view key) {
  return hit(body::table_style_lookup(document.table_styles, table, key)).value_or(0);
}

// The search goes from the cell under its first key to the cell, the row and the table style under
// the second key, and stops at the first number. A cell with TopInset 4 and TextTopInset 6
// therefore gets 4, and the value 0 on a cell also ends the search.
double cell_attribute(const udm::Document& document, const udm::TableCell& cell, const udm::TableRow& row,
                      const udm::Table& table, std::string_view first, std::string_view second) {
  if (auto v = hit(cell.attrs.get(first))) return *v;
  if (auto v = hit(cell.attrs.get(second))) return *v;
  if (auto v = hit(row.attrs.get(second))) return *v;
  return style_number(document, table, second);
}

// Gives half a stroke's weight, the part of a line centred on the cell edge that reaches into the
// cell. A weight on the cell itself wins; otherwise an edge on the table's rim takes the table's
// border weight and an inner edge takes `fallback`.
double edge_stroke_half(const udm::Document& document, const udm::TableCell& cell, const udm::Table& table,
                        const std::string& edge, bool outer, std::string_view fallback) {
  if (auto v = hit(cell.attrs.get(edge + "EdgeStrokeWeight"))) return *v * 0.5;
  return (outer ? style_number(document, table, edge + "BorderStrokeWeight") : style_number(document, table, fallback)) * 0.5;
}

bool refs_in_frame_or_column(std::string_view h, std::string_view v) {
  auto ok = [](std::string_view r) { return r == "TextFrame" || r == "ColumnEdge"; };
  return ok(h) && ok(v);
}

// Cell boxes of a table laid out from `origin`: (row index, cell index, box); none when a row
// has no height or a cell reaches beyond the rows or the columns.
std::optional<std::vector<std::tuple<size_t, size_t, udm::Box>>> cell_boxes(const udm::Table& table, double x, double y) {
  // Boxes are given as x, y, width and height. One unknown row height makes the whole table fail,
  // because the position of every later row depends on it.
  if (table.column_widths.empty()) return std::nullopt;
  std::vector<double> heights;
  for (const udm::TableRow& r : table.rows) {
    if (!r.height) return std::nullopt;
    heights.push_back(*r.height);
  }
  auto sum = [](const std::vector<double>& v, size_t from, size_t to) {
    double t = 0;
    for (size_t k = from; k < to; ++k) t += v[k];
    return t;
  };
  std::vector<std::tuple<size_t, size_t, udm::Box>> out;
  for (size_t r = 0; r < table.rows.size(); ++r)
    for (size_t c = 0; c < table.rows[r].cells.size(); ++c) {
      const udm::TableCell& cell = table.rows[r].cells[c];
      // A span of 0 counts as 1. With column widths 50, 80 and 40, a cell in column 1 that spans 2
      // columns starts 50 right of the origin and is 120 wide.
      const size_t cs = std::max<size_t>(cell.column_span, 1), rs = std::max<size_t>(cell.row_span, 1);
      if (cell.row + rs > heights.size() || cell.column + cs > table.column_widths.size()) return std::nullopt;
      out.emplace_back(r, c,
                       udm::Box{x + sum(table.column_widths, 0, cell.column), y + sum(heights, 0, cell.row),
                                sum(table.column_widths, cell.column, cell.column + cs), sum(heights, cell.row, cell.row + rs)});
    }
  return out;
}

// The paragraphs of a block list that belong to its own story.
std::vector<std::pair<size_t, const udm::Paragraph*>> own_paragraphs(const std::vector<udm::Block>& blocks) {
  // The block index travels with the paragraph, so that positions found by paragraph number can be
  // written back to the right block.
  std::vector<std::pair<size_t, const udm::Paragraph*>> out;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (const udm::Paragraph* p = blocks[i].paragraph(); p && !blocks[i].meta().ext.contains("anchored_in"))
      out.emplace_back(i, p);
  return out;
}

// Decides which objects of a cell take their position from composing the cell's text. Tall frames
// and inline groups qualify at once. Other objects must need anchor placement and be of kind 2, or
// of kind 0 without geometry at the paragraph start. Column anchors are left out of that last case
// because column_anchor_position computes them without composing lines.
bool table_candidate(const std::vector<udm::TextRun>& runs, size_t r, const std::unordered_set<std::string>& tall,
                     const StoryKeys& keys) {
  const udm::content::Frame* f = std::get_if<udm::content::Frame>(&runs[r].content);
  if (!f || !f->frame) return false;
  const udm::FrameContent& o = *f->frame;
  if (tall.contains(f->id) || inline_group_needs_placement(runs, r, keys)) return true;
  return needs_anchor_placement(o) && (o.kind == 2 || (o.kind == 0 && !o.geometry && at_paragraph_start(runs, r))) &&
         !is_column_anchor(runs[r]);
}

}  // namespace

// Shrinks a cell's box to the area of its text by taking off the insets and half of the strokes. A
// box of {100, 200, 80, 40} with insets of 4 and strokes of weight 1 on all sides becomes {104.5,
// 204.5, 71, 31}.
udm::Box content_box(const udm::Document& document, const udm::Table& table, const udm::TableRow& row,
                     const udm::TableCell& cell, const udm::Box& box) {
  const double top = cell_attribute(document, cell, row, table, "TopInset", "TextTopInset");
  const double left = cell_attribute(document, cell, row, table, "LeftInset", "TextLeftInset");
  const double bottom = cell_attribute(document, cell, row, table, "BottomInset", "TextBottomInset");
  const double right = cell_attribute(document, cell, row, table, "RightInset", "TextRightInset");
  // The bottom and right edges are judged by where the spans end: in a table of 3 rows, a cell in
  // row 1 with a row span of 2 touches the bottom rim and gets the border weight there.
  const size_t rs = std::max<size_t>(cell.row_span, 1), cs = std::max<size_t>(cell.column_span, 1);
  const double st = edge_stroke_half(document, cell, table, "Top", cell.row == 0, "StartRowStrokeWeight");
  const double sl = edge_stroke_half(document, cell, table, "Left", cell.column == 0, "StartColumnStrokeWeight");
  const double sb = edge_stroke_half(document, cell, table, "Bottom", cell.row + rs >= table.rows.size(), "StartRowStrokeWeight");
  const double sr = edge_stroke_half(document, cell, table, "Right", cell.column + cs >= table.column_widths.size(),
                                     "StartColumnStrokeWeight");
  return {box[0] + sl + left, box[1] + st + top, box[2] - sl - sr - left - right, box[3] - st - sb - top - bottom};
}

// Accepts an object that has no position yet and whose two references are the text frame or the
// column edge, with at least one column edge among them. An absent vertical reference counts as
// the line baseline and fails the test, so the vertical one has to be stated. The result points
// into the run's own object and lives as long as it does.
const udm::AnchorSettings* is_column_anchor(const udm::TextRun& run) {
  const udm::FrameContent* o = run_object(run);
  if (!o || o->x || !o->anchor || o->anchor->anchored_position != "Anchored" || o->geometry) return nullptr;
  const std::string h = o->anchor->horizontal_reference_point.value_or("TextFrame");
  const std::string v = o->anchor->vertical_reference_point.value_or("LineBaseline");
  if (!refs_in_frame_or_column(h, v) || (h != "ColumnEdge" && v != "ColumnEdge")) return nullptr;
  return &*o->anchor;
}

size_t count_column_anchors(const std::vector<udm::Block>& blocks) {
  size_t n = 0;
  for (const auto& [i, p] : own_paragraphs(blocks))
    for (const udm::TextRun& r : p->runs) n += is_column_anchor(r) != nullptr;
  return n;
}

// Counts what lies in the cells of the tables, at each level down to the depth limit. Anchors
// standing directly in `blocks` are not included, which is why callers that need both add
// count_column_anchors.
size_t count_column_anchors_in_tables(const std::vector<udm::Block>& blocks, int depth) {
  if (depth >= kMaxTableDepth) return 0;
  size_t n = 0;
  for (const udm::Block& b : blocks)
    if (const udm::Table* t = b.table())
      for (const udm::TableRow& row : t->rows)
        for (const udm::TableCell& cell : row.cells)
          n += count_column_anchors(cell.blocks) + count_column_anchors_in_tables(cell.blocks, depth + 1);
  return n;
}

// Computes the object's top left corner without composing any line, since neither reference
// depends on the text. Gives no value when the run is no column anchor or when either axis can't
// be resolved.
std::optional<std::pair<double, double>> column_anchor_position(const udm::TextRun& run, const udm::Box& column,
                                                                const udm::Box& frame) {
  const udm::AnchorSettings* settings = is_column_anchor(run);
  if (!settings) return std::nullopt;
  const udm::FrameContent& o = *run_object(run);
  udm::AnchorSettings copy = *settings;
  // The copy calls both references the text frame, and the rectangle passed in then decides what
  // that means. column_x and column_y below must be read from the unchanged settings, because the
  // copy no longer tells the two apart.
  for (std::optional<std::string>* ref : {&copy.horizontal_reference_point, &copy.vertical_reference_point})
    if (*ref == "ColumnEdge") *ref = "TextFrame";
  // For kind 2 the position is worked out for the box including half of its heaviest stroke. With
  // a stroke of 2, b is 1: a width of 50 is placed as 52, and a resulting x of 10 is returned as
  // 11, the corner of the shape without its stroke.
  double b = 0;
  if (o.kind == 2)
    for (const udm::VectorShape& s : o.shapes)
      if (s.stroke) b = std::fmax(b, s.stroke_weight_pt * 0.5);
  const double w = o.width() + 2 * b, h = o.height() + 2 * b;
  const std::array<double, 4> none{};
  const bool column_x = settings->horizontal_reference_point == "ColumnEdge";
  const bool column_y = settings->vertical_reference_point == "ColumnEdge";
  // Resolved once per axis because the axes may use different rectangles. Only x is taken from the
  // first result and y from the second, yet both calls must succeed.
  auto x = idml::anchored_reference_position(copy, none, false, false, column_x ? column : frame, w, h, 0, 0);
  auto y = idml::anchored_reference_position(copy, none, false, false, column_y ? column : frame, w, h, 0, 0);
  if (!x || !y) return std::nullopt;
  return std::pair{x->first + b, y->second + b};
}

// Groups the anchored paragraphs by their story and the id of the paragraph they are anchored in,
// keeping block order within a group. Paragraphs that lack either are left out.
HostedParagraphs hosted_paragraphs(const std::vector<udm::Block>& blocks) {
  HostedParagraphs out;
  for (const udm::Block& b : blocks)
    if (const udm::Paragraph* p = b.paragraph(); p && p->meta.story)
      if (auto in = b.meta().ext.text("anchored_in")) out[{*p->meta.story, *in}].push_back(p);
  return out;
}

// Finds the tables whose cells hold something to place, together with the ids of the inline frames
// that are much taller than their text. A table without work and without such frames gets no
// record, so compose_table never sees it.
std::vector<TableAnchorRecord> table_anchor_records(const udm::Document& document, const Faces& faces,
                                                    const std::vector<udm::Block>& blocks, const StoryKeys& keys) {
  std::vector<TableAnchorRecord> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const udm::Table* table = blocks[i].table();
    if (!table) continue;
    TableAnchorRecord record{i, {}};
    bool work = false;
    for (const udm::TableRow& row : table->rows)
      for (const udm::TableCell& cell : row.cells) {
        // The paragraphs of each story anchored in each host paragraph of the cell, found once.
        std::optional<HostedParagraphs> hosted_by;
        // Each hosted story measured once, at the width of the first frame that shows it: the
        // frames after that one show none of its text.
        std::map<std::pair<std::string_view, std::string_view>, std::optional<LineEstimate>> measured;
        for (const udm::Block& b : cell.blocks) {
          const udm::Paragraph* host = b.paragraph();
          if (!host) continue;
          for (const udm::TextRun& run : host->runs) {
            const udm::content::Frame* f = std::get_if<udm::content::Frame>(&run.content);
            if (!f || !f->frame || !f->story) continue;
            const udm::FrameContent& o = *f->frame;
            // Just the unplaced inline text frames without geometry are measured; an object that
            // has no anchor settings counts as inline.
            if (o.kind != 0 || o.geometry || o.x || (o.anchor && o.anchor->anchored_position != "InlinePosition"))
              continue;
            if (!hosted_by) hosted_by = hosted_paragraphs(cell.blocks);
            const std::pair<std::string_view, std::string_view> key{*f->story, host->id};
            auto hosted = hosted_by->find(key);
            if (hosted == hosted_by->end()) continue;
            // More than one paragraph in the frame's story makes it tall without measuring, which
            // saves a line composition.
            bool tall = hosted->second.size() > 1;
            if (!tall) {
              auto [est, fresh] = measured.try_emplace(key);
              if (fresh) {
                // The object's own text settings go before those of its container. Insets 1 and 3
                // are the left and right ones, and they narrow the width in which the text breaks
                // into lines.
                const udm::TextFramePrefs* prefs = o.text_frame ? &*o.text_frame : o.container ? &*o.container : nullptr;
                const double width = o.width() - (prefs ? prefs->inset[1] + prefs->inset[3] : 0);
                est->second = compose_lines(document, hosted->second, "", faces, 0, width);
              }
              // A frame is tall when it clearly exceeds its text. Two lines with a total height of
              // 24 average 12, so a frame above 18 is tall; for a single line of 12 the frame has
              // to be above 24. When the estimate is absent or has no lines, the frame isn't
              // marked.
              if (const std::optional<LineEstimate>& e = est->second; e && e->line_count > 0)
                tall = (e->line_count >= 2 && o.height() > 1.5 * e->height / static_cast<double>(e->line_count)) ||
                       o.height() > 2 * e->height;
            }
            if (tall) record.tall_frames.insert(f->id);
          }
        }
        // One hit is enough for the table, so the scan of runs ends as soon as `work` is set. The
        // conditions for anchored objects follow table_candidate and should change together with
        // it: what is missed here leaves the table without a record.
        for (const auto& [k, p] : own_paragraphs(cell.blocks))
          for (size_t r = 0; r < p->runs.size() && !work; ++r) {
            const udm::FrameContent* o = run_object(p->runs[r]);
            if (!o) continue;
            const int status = inline_frame_placement(p->runs, r, keys);
            work = status == 0 || (status == 1 && inline_group_needs_placement(p->runs, r, keys)) ||
                   is_column_anchor(p->runs[r]) ||
                   (needs_anchor_placement(*o) && (o->kind == 2 || (o->kind == 0 && !o->geometry && at_paragraph_start(p->runs, r))));
          }
        work = work || count_column_anchors(cell.blocks) + count_column_anchors_in_tables(cell.blocks) > 0;
      }
    if (work || !record.tall_frames.empty()) out.push_back(std::move(record));
  }
  return out;
}

// ---- text-frame composition -----------------------------------------------------------------

namespace {

using Position = std::pair<double, double>;

// The common test for whether composing is worth its cost: the object needs its anchor resolved,
// or its inline placement has status 0. run(), frame_group and the two later passes rely on it to
// skip text without such objects.
bool run_needs_work(const std::vector<udm::TextRun>& runs, size_t r, const StoryKeys& keys) {
  const udm::FrameContent* o = run_object(runs[r]);
  return o && (needs_anchor_placement(*o) || inline_frame_placement(runs, r, keys) == 0);
}

size_t count_needs(const std::vector<const udm::Paragraph*>& paragraphs, const StoryKeys& keys) {
  size_t n = 0;
  for (const udm::Paragraph* p : paragraphs)
    for (size_t r = 0; r < p->runs.size(); ++r) n += run_needs_work(p->runs, r, keys);
  return n;
}

// Sets x, y and page together, which other code depends on: unplaced_object looks at x alone, and
// the lifting needs all three. A run index out of range or a run without an object is ignored.
void write_position(udm::Paragraph& paragraph, size_t run, double x, double y, uint64_t page) {
  if (run >= paragraph.runs.size()) return;
  auto* f = std::get_if<udm::content::Frame>(&paragraph.runs[run].content);
  if (!f || !f->frame) return;
  f->frame->x = x;
  f->frame->y = y;
  f->frame->page = page;
}

// Later passes ask this before writing, so that a position found earlier is not overwritten.
bool unplaced_object(const udm::Paragraph& paragraph, size_t run) {
  if (run >= paragraph.runs.size()) return false;
  const udm::FrameContent* o = run_object(paragraph.runs[run]);
  return o && !o->x;
}

// Every paragraph of the blocks, table cells entered, in reading order.
void collect_paragraphs(std::vector<udm::Block>& blocks, std::vector<udm::Paragraph*>& out, int depth) {
  for (udm::Block& b : blocks) {
    if (udm::Paragraph* p = b.paragraph()) out.push_back(p);
    else if (udm::Table* t = b.table(); t && depth < kMaxTableDepth)
      for (udm::TableRow& row : t->rows)
        for (udm::TableCell& cell : row.cells) collect_paragraphs(cell.blocks, out, depth + 1);
  }
}

// White space alone does not count as text, and neither do runs with other content, such as
// objects or line breaks.
bool has_visible_text(const udm::Paragraph& p) {
  return std::any_of(p.runs.begin(), p.runs.end(), [](const udm::TextRun& r) {
    const auto* t = std::get_if<udm::content::Text>(&r.content);
    return t && !support::trim_white_space(t->text).empty();
  });
}

// A run of neighbouring body blocks in the same frame on the same page. compose_paragraph numbers
// the paragraphs it is given, and `own` turns such a number back into a body index; it must stay
// parallel to the list of paragraphs passed in.
struct Group {
  size_t start = 0, end = 0;  // body block range
  BlockPlacement placement;
  std::vector<size_t> own;  // body indices of the own paragraphs
};

// Reads from the section it was given and writes to the copy in the result. Both are addressed by
// the same block, row, cell and run indices, so no block or run may be added or removed in the
// copy while it runs. One object serves one call of run(), which moves the result out.
class FrameComposer {
 public:
  FrameComposer(const udm::Section& section, const udm::Document& document, const Faces& faces)
      : section_(section), wrap_sources_(section), doc_(document), faces_(faces) {}

  FrameComposition run() {
    const std::vector<udm::Block>& body = section_.body;
    // Must be set before anything is composed or tested, because the placement tests and each
    // composition below take these keys.
    keys_ = visible_story_keys(body);
    const std::vector<TableAnchorRecord> tables = table_anchor_records(doc_, faces_, body, keys_);
    bool any = !tables.empty();
    for (const udm::Block& b : body)
      if (const udm::Paragraph* p = b.paragraph())
        for (size_t r = 0; r < p->runs.size() && !any; ++r) any = run_needs_work(p->runs, r, keys_);
    // Without work the result is returned with no section in it, and the copy of the whole section
    // is saved.
    if (!any) return out_;
    out_.section = section_;
    for (size_t i = 0; i < body.size();) i = frame_group(i);
    for (const TableAnchorRecord& record : tables) compose_table(record);
    // Has to come last: it looks for inline frames that received a position in the two steps
    // before it and for the boxes that frame_group stored in inline_boxes_.
    inline_frame_stories();
    return std::move(out_);
  }

 private:
  const udm::Section& section_;
  const WrapSources wrap_sources_;
  // Lines pushed by text wraps move down in whole leading steps.
  bool snap() const { return section_.text_wrap.abut_text_to_text_wrap; }
  const udm::Document& doc_;
  const Faces& faces_;
  StoryKeys keys_;
  FrameComposition out_;
  // Where inline text frames whose stories hold objects to place were composed in their host's
  // line: (host paragraph id, story id) → (x, y, width, height, page index).
  std::map<std::pair<std::string, std::string>, std::tuple<double, double, double, double, uint64_t>> inline_boxes_;

  const udm::TextFramePrefs* prefs_of(std::string_view frame) const {
    auto it = section_.text_frames.find(frame);
    return it == section_.text_frames.end() ? nullptr : &it->second;
  }
  // The index must be that of a paragraph block, and run() must have made the copy; neither is
  // checked here.
  udm::Paragraph& working(size_t body_index) { return *out_.section->body[body_index].paragraph(); }

  // Steps from a table block down to a paragraph: (row, cell, block) per table level.
  using CellPath = std::vector<std::array<size_t, 3>>;
  using AnchorPositions = std::map<std::pair<CellPath, size_t>, std::tuple<double, double, uint64_t>>;

  // The objects inside a table's cells, composed in each cell's content rectangle.
  void compose_table(const TableAnchorRecord& record) {
    const std::vector<udm::Block>& body = section_.body;
    const uint64_t t = record.tall_frames.size();
    const udm::Table& table = *body[record.block_index].table();
    const udm::PropertyMap& ext = body[record.block_index].meta().ext;
    auto frame = ext.text("frame");
    auto page = ext_page_index(ext);
    auto bbox = ext_bbox(ext);
    const udm::TextFramePrefs* prefs = frame ? prefs_of(*frame) : nullptr;
    const std::array<double, 4> inset = prefs ? prefs->inset : std::array<double, 4>{};
    auto columns = hit(ext.get("columns"));
    // The table's top is derived by adding heights downward from the top of its frame. That holds
    // for one column with text aligned to the top, so frames with more columns or another vertical
    // alignment are given up.
    bool usable = frame && page && bbox && !(columns && *columns > 1.0) &&
                  !(prefs && !prefs->vertical_justification.empty() && prefs->vertical_justification != "TopAlign");
    double top = 0;
    if (usable) {
      // Walks back to the first block in the same frame, so that the text between there and the
      // table can be measured. Another table or an image of the frame's own story in between ends
      // the attempt, as its height isn't known here.
      size_t first = record.block_index;
      while (first > 0 && body[first - 1].meta().ext.text("frame") == frame) --first;
      std::vector<const udm::Paragraph*> above;
      for (size_t k = first; k < record.block_index && usable; ++k) {
        if (body[k].meta().ext.contains("anchored_in")) continue;
        if (const udm::Paragraph* p = body[k].paragraph()) above.push_back(p);
        else usable = false;
      }
      // With a frame top of 100, an inset of 6, text 48 high and a SpaceBefore of 4, the table
      // starts at 158. Without text above it, the space before is not added and the table starts
      // at 106.
      top = (*bbox)[1] + inset[0];
      if (usable && !above.empty()) {
        auto text = text_above_table(doc_, above, prefs ? std::string_view(prefs->first_baseline_offset) : "", faces_,
                                     (*bbox)[2] - inset[1] - inset[3]);
        if (text) top += *text + style_number(doc_, table, "SpaceBefore");
        else usable = false;
      }
    }
    std::optional<std::vector<std::tuple<size_t, size_t, udm::Box>>> boxes;
    if (usable)
      boxes = cell_boxes(table, (*bbox)[0] + inset[1] + style_number(doc_, table, "LeftBorderStrokeWeight") * 0.5,
                         top + style_number(doc_, table, "TopBorderStrokeWeight") * 0.5);
    // Only the tall frames are reported as not placed here, since they are the objects the record
    // counts.
    if (!boxes) {
      out_.not_placed += t;
      return;
    }
    // Keyed by the path to the paragraph and the run index, so an object that is found twice has
    // one entry, the later one, and is counted once.
    AnchorPositions positions;
    for (const auto& [r, c, box] : *boxes) {
      const udm::TableRow& row = table.rows[r];
      const udm::TableCell& cell = row.cells[c];
      const auto own = own_paragraphs(cell.blocks);
      bool candidate = false, column = false;
      for (const auto& [k, p] : own)
        for (size_t j = 0; j < p->runs.size(); ++j) {
          candidate = candidate || table_candidate(p->runs, j, record.tall_frames, keys_);
          column = column || is_column_anchor(p->runs[j]);
        }
      // Composing a cell is costly, so cells with no candidate, no column anchor and no nested
      // column anchor are passed over before their content box is computed.
      if (!candidate && !column && count_column_anchors_in_tables(cell.blocks) == 0) continue;
      const udm::Box content = content_box(doc_, table, row, cell, box);
      for (const auto& [k, p] : own)
        for (size_t j = 0; j < p->runs.size(); ++j)
          if (auto at = column_anchor_position(p->runs[j], content, *bbox))
            positions[{CellPath{{r, c, k}}, j}] = {at->first, at->second, *page};
      // The block number 0 in the path is a placeholder, which the callee replaces with the index
      // of the nested table it finds.
      column_anchors_in_tables(cell.blocks, content, CellPath{{r, c, 0}}, *page, *bbox, positions, 0);
      if (!candidate) continue;
      // The cell is composed like a small text frame. Its insets are zero because content_box has
      // already taken the cell's insets off, and they would otherwise count twice.
      udm::TextFramePrefs settings;
      settings.inset = {};
      auto vj = cell.attrs.text("VerticalJustification");
      settings.vertical_justification = vj ? std::string(*vj) : "TopAlign";
      const auto region = body::cell_region_style(doc_.table_styles, table, row.header, row.footer);
      if (const udm::PropertyValue* v = body::table_style_attr(doc_.cell_styles, cell, region, "FirstBaselineOffset"))
        if (const std::string* text = v->as_string()) settings.first_baseline_offset = *text;
      std::vector<const udm::Paragraph*> refs;
      for (const auto& [k, p] : own) refs.push_back(p);
      auto comp = compose_paragraph(doc_, refs, content, &settings, faces_, keys_, &record.tall_frames, snap(), {});
      if (!comp) continue;
      // Composition returns positions for more objects than are wanted here, so they are filtered
      // by the same candidate test as above. Members of drawn groups are dropped when the lines
      // were just estimated. own[pi].first turns the paragraph number into the block index within
      // the cell, which the path needs.
      for (const auto& [key, at] : comp->positions) {
        const auto [pi, j] = key;
        const std::vector<udm::TextRun>& runs = own[pi].second->runs;
        if (!table_candidate(runs, j, record.tall_frames, keys_) || (comp->estimated && is_drawn_group_member(runs, j)))
          continue;
        positions[{CellPath{{r, c, own[pi].first}}, j}] = {at.first, at.second, *page};
      }
    }
    // Follows the path in the section's copy: each step enters a row, a cell and a block, and the
    // block must be a table for the next step. A step that doesn't fit gives up on this one
    // object, and the others are still written.
    for (const auto& [key, value] : positions) {
      udm::Block* block = &out_.section->body[record.block_index];
      for (const auto& [r, c, k] : key.first) {
        udm::Table* tb = block ? block->table() : nullptr;
        if (!tb || r >= tb->rows.size() || c >= tb->rows[r].cells.size() || k >= tb->rows[r].cells[c].blocks.size()) {
          block = nullptr;
          break;
        }
        block = &tb->rows[r].cells[c].blocks[k];
      }
      if (udm::Paragraph* p = block ? block->paragraph() : nullptr)
        write_position(*p, key.second, std::get<0>(value), std::get<1>(value), std::get<2>(value));
    }
    out_.placed += positions.size();
    // The comparison keeps the unsigned subtraction from wrapping: with 3 tall frames and 1
    // position, 2 are added, and with more positions than frames nothing is.
    if (t > positions.size()) out_.not_placed += t - positions.size();
  }

  // Column-relative anchors in the first table of a cell's blocks, at any depth.
  void column_anchors_in_tables(const std::vector<udm::Block>& blocks, const udm::Box& box, CellPath prefix,
                                uint64_t page, const udm::Box& frame, AnchorPositions& positions, int depth) {
    if (depth >= kMaxTableDepth) return;
    std::vector<const udm::Paragraph*> above;
    size_t index = 0;
    // Collects the paragraphs whose height pushes the table down. The first block that is no
    // paragraph ends the search, and if it isn't a table nothing is placed in this cell.
    for (; index < blocks.size(); ++index) {
      if (blocks[index].meta().ext.contains("anchored_in")) continue;
      const udm::Paragraph* p = blocks[index].paragraph();
      if (!p) break;
      above.push_back(p);
    }
    if (index >= blocks.size() || !blocks[index].table()) return;
    const udm::Table& table = *blocks[index].table();
    // Completes the last step of the path with the block that holds the table. An object in block
    // 1 of cell 4 in row 0 of a table that sits in block 3 of cell 1 in row 2 ends up with the
    // path (2, 1, 3), (0, 4, 1).
    prefix.back()[2] = index;
    double height = 0;
    if (!above.empty()) {
      auto text = text_above_table(doc_, above, "", faces_, box[2]);
      if (!text) return;
      height = *text + hit(table.attrs.get("SpaceBefore")).value_or(0);
    }
    auto boxes = cell_boxes(table, box[0] + style_number(doc_, table, "LeftBorderStrokeWeight") * 0.5,
                            box[1] + style_number(doc_, table, "TopBorderStrokeWeight") * 0.5 + height);
    if (!boxes) return;
    for (const auto& [r, c, cell_box] : *boxes) {
      const udm::TableCell& cell = table.rows[r].cells[c];
      const udm::Box content = content_box(doc_, table, table.rows[r], cell, cell_box);
      for (const auto& [k, p] : own_paragraphs(cell.blocks))
        for (size_t j = 0; j < p->runs.size(); ++j)
          if (auto at = column_anchor_position(p->runs[j], content, frame)) {
            CellPath path = prefix;
            path.push_back({r, c, k});
            positions[{path, j}] = {at->first, at->second, page};
          }
      CellPath next = prefix;
      next.push_back({r, c, 0});
      column_anchors_in_tables(cell.blocks, content, next, page, frame, positions, depth + 1);
    }
  }

  // Composes the frame group that starts at block `i`; gives where the next search starts.
  size_t frame_group(size_t i) {
    const std::vector<udm::Block>& body = section_.body;
    auto placement = block_placement(body[i]);
    if (!placement) return i + 1;
    size_t end = i + 1;
    while (end < body.size()) {
      // Anchored images carry no placement of their own here and must not split a frame's text, so
      // they are let through. Those left at the end are given back below, as no further paragraph
      // of this frame follows them.
      const udm::Block& b = body[end];
      auto pl = block_placement(b);
      const bool same = pl && pl->frame == placement->frame && pl->page_index == placement->page_index;
      if (!same && !(b.image() && b.meta().ext.contains("anchored_in"))) break;
      ++end;
    }
    while (end > i + 1 && body[end - 1].image() && body[end - 1].meta().ext.contains("anchored_in")) --end;
    Group g{i, end, *placement, {}};
    std::vector<const udm::Paragraph*> own;
    for (size_t k = i; k < end; ++k)
      if (const udm::Paragraph* p = body[k].paragraph(); p && !body[k].meta().ext.contains("anchored_in")) {
        g.own.push_back(k);
        own.push_back(p);
      }
    // A group of nothing but anchored paragraphs has no lines of its own to compose;
    // inline_frame_stories may deal with their objects later.
    if (own.empty()) return end;
    uint64_t need = count_needs(own, keys_);
    const udm::PropertyValue* columns = body[g.own.front()].meta().ext.get("columns");
    const auto column_count = columns ? columns->as_f64() : std::nullopt;
    // A missing column count means one column. With more columns nothing is composed, and
    // everything that needs a position is counted as not placed.
    const bool single = !column_count || *column_count <= 1.0;
    const udm::TextFramePrefs* prefs = prefs_of(placement->frame);
    const std::vector<WrapObstacle> wraps = wrap_sources_.of(placement->frame, placement->page_index);
    if (single) inline_frame_boxes(g, own, prefs, wraps);
    if (single) {
      auto r = compose_paragraph(doc_, own, placement->bbox, prefs, faces_, keys_, nullptr, snap(), wraps);
      if (r) {
        // A jump is the extra distance before a paragraph that the composition found; it is stored
        // on the copy's paragraph for later use.
        for (const auto& [pi, jump] : r->jumps) working(g.own[pi]).meta.ext.insert("jump_before_pt", jump);
        for (const auto& [key, at] : r->positions) {
          const auto [pi, run] = key;
          if (r->estimated && is_drawn_group_member(own[pi]->runs, run)) continue;
          write_position(working(g.own[pi]), run, at.first, at.second, placement->page_index);
        }
        const uint64_t n = r->positions.size();
        out_.placed += n;
        if (r->estimated) out_.placed_estimated += n;
        // Composition can give more positions than were counted as needed, so the subtraction is
        // limited: need 2 with 3 positions leaves 0 instead of wrapping around.
        need -= std::min(need, n);
      }
    }
    out_.not_placed += need;
    // Runs after not_placed was raised, because later_chain_frames lowers that count again for
    // each object it places.
    if (single && story_frames(body[g.own.front()]).size() >= 2) later_chain_frames(g);
    return end;
  }

  // The inline text frames of a group whose stories hold objects to place, composed as boxes of
  // their host's lines.
  void inline_frame_boxes(const Group& g, const std::vector<const udm::Paragraph*>& own, const udm::TextFramePrefs* prefs,
                          const std::vector<WrapObstacle>& wraps) {
    const std::vector<udm::Block>& body = section_.body;
    struct Item {
      size_t paragraph, run;
      std::string story;
    };
    std::vector<Item> items;
    std::unordered_set<std::string> floating;
    // The (story, host paragraph) pairs of the group whose anchored paragraphs hold an object to
    // place, found once for every frame that shows one of them.
    std::optional<std::set<std::pair<std::string_view, std::string_view>>> with_work;
    for (size_t pi = 0; pi < own.size(); ++pi)
      for (size_t r = 0; r < own[pi]->runs.size(); ++r) {
        const auto* f = std::get_if<udm::content::Frame>(&own[pi]->runs[r].content);
        if (!f || !f->story || !f->frame || f->frame->kind != 0 || f->frame->geometry || f->anchored_position != "InlinePosition")
          continue;
        if (!with_work) {
          with_work.emplace();
          for (size_t k = g.start; k < g.end; ++k) {
            const udm::Paragraph* p = body[k].paragraph();
            if (!p || !p->meta.story) continue;
            auto host = body[k].meta().ext.text("anchored_in");
            if (!host || with_work->contains({*p->meta.story, *host})) continue;
            if (std::any_of(p->runs.begin(), p->runs.end(), [](const udm::TextRun& run) {
                  const udm::FrameContent* o = run_object(run);
                  return o && needs_anchor_placement(*o);
                }))
              with_work->emplace(*p->meta.story, *host);
          }
        }
        // A frame is kept only if the story it shows in this very host paragraph has an object to
        // place; if none qualifies, the extra composition is skipped.
        if (!with_work->contains({*f->story, own[pi]->id})) continue;
        items.push_back({pi, r, *f->story});
        floating.insert(f->id);
      }
    if (items.empty()) return;
    auto r = compose_paragraph(doc_, own, g.placement.bbox, prefs, faces_, keys_, &floating, snap(), wraps);
    if (!r) return;
    for (const Item& item : items) {
      auto at = r->positions.find({item.paragraph, item.run});
      const udm::FrameContent* o = run_object(own[item.paragraph]->runs[item.run]);
      if (at == r->positions.end() || !o) continue;
      inline_boxes_.insert_or_assign({own[item.paragraph]->id, item.story},
                                     std::tuple{at->second.first, at->second.second, o->width(), o->height(),
                                                g.placement.page_index});
    }
  }

  // The objects of the stories inside placed inline text frames, composed in the frame's box.
  void inline_frame_stories() {
    std::unordered_set<std::string> top;
    for (const udm::Block& b : section_.body)
      if (const udm::Paragraph* p = b.paragraph()) top.insert(p->id);
    std::vector<udm::Paragraph*> flat;
    collect_paragraphs(out_.section->body, flat, 0);
    // `nested` marks a host paragraph inside a table cell, and `from_map` a box that comes from
    // inline_boxes_. `prefs` points into the copied section, which stays valid because this pass
    // changes just the position fields of objects.
    struct Record {
      std::string host, story;
      const udm::TextFramePrefs* prefs;
      udm::Box box;
      uint64_t page;
      bool from_map, nested;
    };
    std::vector<Record> records;
    for (const udm::Paragraph* p : flat)
      for (const udm::TextRun& run : p->runs) {
        const auto* f = std::get_if<udm::content::Frame>(&run.content);
        if (!f || !f->story || !f->frame || f->frame->kind != 0 || f->frame->geometry) continue;
        const udm::FrameContent& o = *f->frame;
        const udm::TextFramePrefs* prefs = o.text_frame ? &*o.text_frame : o.container ? &*o.container : nullptr;
        // A position on the frame itself goes before the stored box. A frame with neither is left
        // out, and so are the objects in its story.
        if (o.x && o.y && o.page) {
          records.push_back({p->id, *f->story, prefs, {*o.x, *o.y, o.width(), o.height()}, *o.page, false, !top.contains(p->id)});
        } else if (auto it = inline_boxes_.find({p->id, *f->story}); it != inline_boxes_.end()) {
          const auto& [x, y, w, h, page] = it->second;
          records.push_back({p->id, *f->story, prefs, {x, y, w, h}, page, true, false});
        }
      }
    // The paragraphs of each story anchored in each host paragraph, found once.
    std::map<std::pair<std::string_view, std::string_view>, std::vector<udm::Paragraph*>> anchored;
    for (udm::Paragraph* p : flat)
      if (auto host = p->meta.ext.text("anchored_in"); host && p->meta.story) anchored[{*p->meta.story, *host}].push_back(p);
    // A story's objects are placed in the box of the first frame that shows it, which holds its
    // text: the frames after it show none.
    std::set<std::pair<std::string_view, std::string_view>> composed;
    for (const Record& rec : records) {
      auto found = anchored.find({rec.story, rec.host});
      // The pair is marked as composed before the attempt, so a failed composition isn't tried
      // again with a later frame.
      if (found == anchored.end() || !composed.emplace(rec.story, rec.host).second) continue;
      const std::vector<udm::Paragraph*>& sources = found->second;
      // The copies' new line offsets leave what needs work as it is: most stories need none and
      // are not copied.
      bool work = false;
      for (const udm::Paragraph* p : sources)
        for (size_t r = 0; r < p->runs.size() && !work; ++r) work = run_needs_work(p->runs, r, keys_);
      if (!work) continue;
      // Composing needs line offsets that fit this frame, but the section must keep its own, so
      // the change is made on copies. They are in the same order as `sources`, and one paragraph
      // number fits both.
      std::vector<udm::Paragraph> copies;
      for (const udm::Paragraph* p : sources) copies.push_back(*p);
      for (udm::Paragraph& c : copies)
        for (size_t r = 0; r < c.runs.size(); ++r) {
          auto* f = std::get_if<udm::content::Frame>(&c.runs[r].content);
          // Offsets measured from the text frame, which is also the default reference, are
          // computed again for the left edge and width of this box. Objects without an offset or
          // with another reference keep what they have.
          if (f && f->frame && f->frame->anchor && f->frame->anchor->line_x &&
              f->frame->anchor->horizontal_reference_point.value_or("TextFrame") == "TextFrame")
            f->frame->anchor->line_x = idml::anchored_offset_x(*f->frame->anchor, false, false, 0, 0, 0, rec.box[0], rec.box[2]);
        }
      std::vector<const udm::Paragraph*> refs;
      for (const udm::Paragraph& c : copies) refs.push_back(&c);
      auto comp = compose_paragraph(doc_, refs, rec.box, rec.prefs, faces_, keys_, nullptr, snap(), {});
      if (!comp) continue;
      for (const auto& [key, at] : comp->positions) {
        const auto [pi, r] = key;
        udm::Paragraph& source = *sources[pi];
        if (comp->estimated && is_drawn_group_member(copies[pi].runs, r)) continue;
        // In table cells just objects with placement status 0 are written, and only when their
        // paragraph has no visible text.
        if (rec.nested && !(inline_frame_placement(copies[pi].runs, r, keys_) == 0 && !has_visible_text(source))) continue;
        if (!unplaced_object(source, r)) continue;
        // A box from the map belongs to a frame that has no position of its own, so only objects
        // that need their anchor resolved are taken from it.
        if (rec.from_map && !needs_anchor_placement(*run_object(source.runs[r]))) continue;
        write_position(source, r, at.first, at.second, rec.page);
        ++out_.placed;
      }
    }
  }

  // The objects of a threaded story's later frames, composed in the frame their text begins in.
  void later_chain_frames(const Group& g) {
    const std::vector<udm::Block>& body = section_.body;
    const std::vector<StoryFrame> chain = story_frames(body[g.own.front()]);
    std::vector<FlowFrame> frames;
    std::vector<std::vector<WrapObstacle>> obstacles;
    for (const StoryFrame& f : chain) {
      const udm::Box& b = f.bbox;
      frames.push_back({b[0], b[1], b[2], b[3], prefs_of(f.frame)});
      obstacles.push_back(wrap_sources_.of(f.frame, f.page_index));
    }
    // A copy of the group's blocks, so that block numbers count from the group's start; g.start
    // must be added to get back to the body.
    const std::vector<udm::Block> blocks(body.begin() + static_cast<std::ptrdiff_t>(g.start),
                                         body.begin() + static_cast<std::ptrdiff_t>(g.end));
    auto starts = chain_start_positions(doc_, blocks, frames, faces_, obstacles, snap());
    if (!starts) return;
    // The byte where each box's text starts in its run, each run that holds such starts read once.
    std::map<std::pair<size_t, size_t>, std::map<size_t, size_t>> byte_at;  // (block, run) -> character -> byte
    // Start positions count characters while the text is cut by bytes. In a text that begins with
    // a two-byte letter, character 1 is at byte 2, so the offsets have to be decoded.
    for (const StartPosition& at : *starts)
      if (at && (*at)[2] > 0) byte_at[{(*at)[0], (*at)[1]}][(*at)[2]] = 0;
    for (auto& [where, characters] : byte_at) {
      const udm::Paragraph* p = blocks[where.first].paragraph();
      const udm::content::Text* t =
          p && where.second < p->runs.size() ? std::get_if<udm::content::Text>(&p->runs[where.second].content) : nullptr;
      if (!t) continue;
      size_t pos = 0, n = 0;
      // The characters come in ascending order from the map, so decoding goes on from the last
      // one: for starts at 10 and 25 the second step reads 15 more characters. A position past the
      // end of the text gets the text's length.
      for (auto& [c, byte] : characters) {
        for (; n < c && pos < t->text.size(); ++n) support::decode_utf8(t->text, pos);
        byte = pos;
      }
    }
    // The lookup by at() expects a character that was registered above. This holds because every
    // cut below uses a position from `starts`, and positions with character 0 do not get here.
    auto byte_of = [&](size_t block, size_t run, size_t character) {
      auto at = byte_at.find({block, run});
      return at == byte_at.end() ? size_t{0} : at->second.at(character);
    };
    std::map<std::pair<size_t, size_t>, std::pair<Position, uint64_t>> remembered;
    for (size_t k = 1; k < chain.size(); ++k) {
      if (!(*starts)[k]) continue;
      const auto [s, r0, c0] = *(*starts)[k];
      // A box's objects lie in its own text: it is composed with the text of the box after it
      // too, up to where the one after that starts, not with the rest of the story.
      std::optional<std::array<size_t, 3>> stop;
      // For k = 1 the search begins at frame 3. Frames without a start, or with one that isn't
      // beyond this frame's, can't end the text and are passed over; if none fits, the text goes
      // on to the end of the group.
      for (size_t n = k + 2; n < chain.size() && !stop; ++n)
        if ((*starts)[n] && *(*starts)[n] > *(*starts)[k]) stop = *(*starts)[n];
      std::vector<udm::Paragraph> listed;
      std::vector<std::pair<size_t, size_t>> source;  // (block within the group, run offset)
      for (size_t b = s; b < blocks.size() && !(stop && b > (*stop)[0]); ++b) {
        const udm::Paragraph* p = blocks[b].paragraph();
        if (!p || blocks[b].meta().ext.contains("anchored_in")) continue;
        const bool cut_head = b == s && (r0 != 0 || c0 != 0), cut_tail = stop && b == (*stop)[0];
        const size_t from = std::min(b == s ? r0 : 0, p->runs.size());
        // A stop inside a run still includes that run, which is then shortened. A stop at run 2,
        // character 7 keeps runs 0 to 2, while a stop at run 2, character 0 keeps runs 0 and 1.
        const size_t to = cut_tail ? std::clamp((*stop)[1] + ((*stop)[2] > 0), from, p->runs.size()) : p->runs.size();
        // The stop lies at the very start of this paragraph, so nothing of it belongs to the text;
        // adding it as an empty paragraph would put an extra line into the composition.
        if (cut_tail && to == from && (*stop)[1] == 0 && (*stop)[2] == 0) break;
        udm::Paragraph copy;
        copy.id = p->id;
        copy.style = p->style;
        copy.list = p->list;
        copy.meta = p->meta;
        copy.attrs = p->attrs;
        // A text run cut at the box's start or at the next box's end is copied only as far as
        // it is kept: one run can hold the text of every box of the chain.
        auto kept_part = [&](size_t i) -> std::optional<udm::TextRun> {
          const udm::TextRun& run = p->runs[i];
          const auto* t = std::get_if<udm::content::Text>(&run.content);
          // Head and tail can cut the same run. For the text "abcdefghij" with a start at
          // character 3 and a stop at 7, the substring from 3 with length 4 keeps "defg".
          const bool tail = cut_tail && (*stop)[2] > 0 && i == (*stop)[1];
          const bool head = cut_head && i == from && from == r0 && c0 > 0;
          if (!t || (!tail && !head)) return std::nullopt;
          const size_t end = tail ? std::min(t->text.size(), byte_of(b, i, (*stop)[2])) : t->text.size();
          const size_t begin = head ? std::min(end, byte_of(b, r0, c0)) : 0;
          return udm::TextRun{udm::content::Text{t->text.substr(begin, end - begin)}, run.math, run.char_style, run.source,
                              run.attrs};
        };
        copy.runs.reserve(to - from);
        for (size_t i = from; i < to; ++i) {
          if (std::optional<udm::TextRun> part = kept_part(i)) copy.runs.push_back(std::move(*part));
          else copy.runs.push_back(p->runs[i]);
        }
        size_t offset = 0;
        // A paragraph that began in an earlier frame continues here, so its first line has neither
        // an indent nor space before it. The offset records how many runs were dropped, to find
        // the original run again.
        if (cut_head) {
          copy.attrs.insert("FirstLineIndent", 0.0);
          copy.attrs.insert("SpaceBefore", 0.0);
          offset = r0;
        }
        for (udm::TextRun& run : copy.runs) {
          auto* f = std::get_if<udm::content::Frame>(&run.content);
          if (!f || !f->frame || !f->frame->anchor) continue;
          udm::AnchorSettings& a = *f->frame->anchor;
          // If the object carries one entry per frame of the chain, the entry for this frame gives
          // the offset, and an empty entry clears it. The sizes must agree, as otherwise index k
          // would mean another frame.
          if (const auto& rows = a.chain_frames.rows; rows && rows->size() == chain.size()) {
            a.line_x = (*rows)[k] ? idml::anchored_offset_x(a, *(*rows)[k]) : std::nullopt;
          } else {
            const std::string ref = a.horizontal_reference_point.value_or("TextFrame");
            if (ref == "TextFrame") {
              // An offset from the text frame moves with the frame: if the first frame starts at x
              // = 50 and this one at 300, 250 is added. An offset from the page edge holds for
              // each frame, and any other is cleared because it can't be converted.
              if (a.line_x) *a.line_x += chain[k].bbox[0] - chain[0].bbox[0];
            } else if (ref != "PageEdge") {
              a.line_x.reset();
            }
          }
        }
        listed.push_back(std::move(copy));
        source.emplace_back(b, offset);
      }
      // Looks at the working copy, where frame_group may have placed some of these objects
      // already; a frame with nothing left to place is not composed.
      bool work = false;
      for (size_t li = 0; li < listed.size() && !work; ++li)
        for (size_t r = 0; r < listed[li].runs.size() && !work; ++r)
          work = run_needs_work(listed[li].runs, r, keys_) &&
                 unplaced_object(working(g.start + source[li].first), r + source[li].second);
      if (!work) continue;
      std::vector<const udm::Paragraph*> refs;
      for (const udm::Paragraph& p : listed) refs.push_back(&p);
      auto comp = compose_paragraph(doc_, refs, chain[k].bbox, prefs_of(chain[k].frame), faces_, keys_, nullptr, snap(),
                                    obstacles[k]);
      if (!comp) continue;
      for (const auto& [key, at] : comp->positions) {
        const auto [li, r] = key;
        const udm::FrameContent* o = run_object(listed[li].runs[r]);
        // Objects whose horizontal offset was cleared above are rejected, unless they are placed
        // from the anchor's own location, for which no such offset is required.
        if (!o || !(!o->anchor || o->anchor->line_x || o->anchor->horizontal_reference_point == "AnchorLocation")) continue;
        const size_t block = g.start + source[li].first, run = r + source[li].second;
        if (!unplaced_object(working(block), run)) continue;
        // The texts of neighbouring frames overlap, so one object can come up twice; the first
        // frame of the chain that gives a position keeps it.
        remembered.try_emplace({block, run}, at, chain[k].page_index);
      }
    }
    // Written after the loop, so that the test for unplaced objects sees the same state for each
    // frame. The count is lowered only while above 0, as it is unsigned.
    for (const auto& [key, value] : remembered) {
      write_position(working(key.first), key.second, value.first.first, value.first.second, value.second);
      ++out_.placed;
      if (out_.not_placed > 0) --out_.not_placed;
    }
  }
};

}  // namespace

// The input section stays unchanged. The changed copy is in the result, whose section is empty
// when there was nothing to place.
FrameComposition compose_frame(const udm::Section& section, const udm::Document& document, const Faces& faces) {
  return FrameComposer(section, document, faces).run();
}

// ---- anchored-object placement --------------------------------------------------------------

namespace {

// Notes what was lifted out of which paragraph, so that the blocks anchored there can be released.
// `picture` holds the name after renaming.
struct LiftRecord {
  std::string paragraph;
  std::optional<std::string> story, picture;
};

bool group_picture(const udm::FrameContent& o) { return o.kind == 1 && o.geometry.has_value(); }

bool own_flip_of(const udm::AnchorPlacement& g) { return g.flip_h || g.flip_v; }

std::optional<double> usable_number(const udm::PropertyMap& attrs, std::string_view key) {
  return ext_number(attrs, key);
}

bool placed_on_page(const udm::FrameContent& o) { return o.x && o.y && o.page; }

// The objects drawn on the page from a table's cells: group pictures of the line stay there as
// room, text frames leave their line when custom-anchored; the frames' stories, with what is
// anchored in them, follow the table in the body.
std::vector<udm::Block> lift_from_cell(udm::TableCell& cell, std::vector<udm::FrameContent>& lifted) {
  std::set<std::pair<std::string, std::string>> pictures, stories;  // (paragraph id, run key / story id)
  // The cell's own paragraphs come before the anchored ones, which sets the order in which their
  // objects are added to the page.
  std::vector<udm::Paragraph*> order;
  for (udm::Block& b : cell.blocks)
    if (udm::Paragraph* p = b.paragraph(); p && !b.meta().ext.contains("anchored_in")) order.push_back(p);
  for (udm::Block& b : cell.blocks)
    if (udm::Paragraph* p = b.paragraph(); p && b.meta().ext.contains("anchored_in")) order.push_back(p);
  for (udm::Paragraph* p : order) {
    std::vector<udm::TextRun> kept;
    kept.reserve(p->runs.size());
    for (udm::TextRun& run : p->runs) {
      auto* f = std::get_if<udm::content::Frame>(&run.content);
      const udm::FrameContent* o = f && f->frame ? &*f->frame : nullptr;
      // The run stays in the line, where it keeps the picture's room. The copy gets an id of its
      // own with "#pic" added, so the two can be told apart.
      if (o && o->geometry && o->kind == 1 && o->image && f->anchored_position == "InlinePosition" && placed_on_page(*o)) {
        udm::FrameContent& copy = lifted.emplace_back(*o);
        copy.wrap_mode = 0;
        copy.geometry.reset();
        copy.id = f->id + "#pic";
        pictures.emplace(p->id, f->id);
      } else if (o && f->story && o->kind == 0 && placed_on_page(*o) &&
                 (f->anchored_position == "InlinePosition" || f->anchored_position == "Anchored")) {
        udm::FrameContent& copy = lifted.emplace_back(*o);
        copy.wrap_mode = 0;
        copy.geometry.reset();
        // When settings were merged from the container, they already hold its fill and stroke, so
        // the container is removed from the copy.
        if (auto frame = effective_text_frame(*o)) {
          copy.text_frame = std::move(*frame);
          copy.container = std::nullopt;
        }
        stories.emplace(p->id, *f->story);
        if (f->anchored_position == "Anchored") continue;
      }
      kept.push_back(std::move(run));
    }
    p->runs = std::move(kept);
  }
  // The image block of a lifted picture would show the picture a second time and is removed. It is
  // matched by host paragraph and by the run's original id, not by the new one.
  std::erase_if(cell.blocks, [&](const udm::Block& b) {
    auto host = b.meta().ext.text("anchored_in");
    return b.image() && host && pictures.contains({std::string(*host), b.image()->name});
  });
  std::vector<udm::Block> moved;
  if (stories.empty()) return moved;
  std::vector<bool> leaves(cell.blocks.size());
  std::set<std::string, std::less<>> hosts;
  for (size_t i = 0; i < cell.blocks.size(); ++i) {
    const udm::Block& b = cell.blocks[i];
    auto host = b.meta().ext.text("anchored_in");
    if (!host || !b.meta().story || !stories.contains({std::string(*host), *b.meta().story})) continue;
    leaves[i] = true;
    if (const udm::Paragraph* p = b.paragraph()) hosts.insert(p->id);
  }
  // Remembers the blocks that belong directly to a lifted story. Only these lose their anchor
  // marks below; blocks found by the next loop keep theirs, because their host moves along with
  // them.
  const std::vector<bool> matching = leaves;
  // Repeats until nothing is added, because a block may stand before its host in the list. If C is
  // anchored in B, B in a moved paragraph, and C comes first, the first round finds B and the
  // second finds C. Each further round needs a new mark, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < cell.blocks.size(); ++i) {
      auto host = cell.blocks[i].meta().ext.text("anchored_in");
      if (leaves[i] || !host || !hosts.contains(*host)) continue;
      leaves[i] = grew = true;
      if (const udm::Paragraph* p = cell.blocks[i].paragraph()) hosts.insert(p->id);
    }
  }
  std::vector<udm::Block> stay;
  for (size_t i = 0; i < cell.blocks.size(); ++i) {
    if (!leaves[i]) {
      stay.push_back(std::move(cell.blocks[i]));
      continue;
    }
    if (matching[i]) {
      cell.blocks[i].meta().ext.remove("anchored_in");
      cell.blocks[i].meta().ext.remove("anchor_position");
    }
    moved.push_back(std::move(cell.blocks[i]));
  }
  cell.blocks = std::move(stay);
  return moved;
}

}  // namespace

// No value means that the object's own settings stand as they are: either they already paint
// something or there is no container. Otherwise the container's settings are used, insets
// included, with the four that govern how the text is fitted taken from the object, or from the
// defaults if it has none.
std::optional<udm::TextFramePrefs> effective_text_frame(const udm::FrameContent& object) {
  auto paints = [](const udm::TextFramePrefs& p) { return p.fill_color || (p.stroke_color && p.stroke_weight > 0); };
  if ((object.text_frame && paints(*object.text_frame)) || !object.container) return std::nullopt;
  udm::TextFramePrefs out = *object.container;
  const udm::TextFramePrefs own = object.text_frame ? *object.text_frame : udm::TextFramePrefs{};
  out.vertical_justification = own.vertical_justification;
  out.auto_sizing_type = own.auto_sizing_type;
  out.first_baseline_offset = own.first_baseline_offset;
  out.no_line_breaks_for_auto_sizing = own.no_line_breaks_for_auto_sizing;
  return out;
}

// Lifts positioned objects out of the text and adds them to the page objects. The order of steps
// matters: pictures are counted before they are named, stories leave the tables before paragraph
// pointers are collected, and image blocks are renamed before they are matched by name for
// release.
void place_anchored_objects(udm::Section& section) {
  using Key = std::pair<std::string, std::string>;
  // Whether an id needs a number depends on how often it occurs in the paragraph, which must be
  // known at the first occurrence.
  std::map<Key, size_t> picture_counts;
  for (const udm::Block& b : section.body)
    if (const udm::Paragraph* p = b.paragraph())
      for (const udm::TextRun& r : p->runs)
        if (const udm::FrameContent* o = run_object(r); o && group_picture(*o))
          ++picture_counts[{p->id, std::get<udm::content::Frame>(r.content).id}];

  // One entry per occurrence of a group picture, in run order; an entry stays empty if that
  // occurrence isn't lifted, so that the numbers still match the image blocks.
  std::map<Key, std::vector<std::optional<std::pair<std::string, bool>>>> renames;
  std::vector<LiftRecord> lifts;
  std::vector<std::pair<std::string, double>> heights;
  std::vector<udm::FrameContent> lifted;
  for (udm::Block& b : section.body) {
    udm::Paragraph* p = b.paragraph();
    if (!p) continue;
    std::map<std::string, size_t, std::less<>> occurrences;
    std::vector<udm::TextRun> kept;
    kept.reserve(p->runs.size());
    for (udm::TextRun& run : p->runs) {
      auto* f = std::get_if<udm::content::Frame>(&run.content);
      if (!f || !f->frame) {
        kept.push_back(std::move(run));
        continue;
      }
      const udm::FrameContent& o = *f->frame;
      size_t n = 0;
      if (group_picture(o)) {
        n = occurrences[f->id]++;
        renames[{p->id, f->id}].emplace_back();
      }
      // An object is lifted when it has a full position and is either custom-anchored or inline
      // with geometry. Kind 2 stays in the text, and so does a text frame without a story.
      const bool anchored = o.anchor && o.anchor->anchored_position == "Anchored";
      const bool inl = o.geometry && (!o.anchor || o.anchor->anchored_position == "InlinePosition");
      const bool lift = o.x && o.y && o.page && (anchored || inl) && o.kind != 2 && (o.kind != 0 || f->story);
      if (!lift) {
        kept.push_back(std::move(run));
        continue;
      }
      udm::FrameContent copy = o;
      copy.wrap_mode = 0;
      copy.geometry.reset();
      const udm::AnchorPlacement* g = o.geometry ? &*o.geometry : nullptr;
      // For a simply rotated box the stored size is replaced by the unrotated one around the same
      // centre: a width of 100 at x = 10 with an unrotated width of 80 gives x = 20. The angle is
      // handed to the text settings. Flipped, mirrored or group-rotated boxes keep their size.
      if (g && g->boxed && g->rotation_deg != 0 && g->group_rotation_deg == 0 && o.kind == 0 && !own_flip_of(*g) &&
          !g->group_mirrored) {
        const double w0 = g->frame_box[2], h0 = g->frame_box[3];
        *copy.x += copy.width() / 2 - w0 / 2;
        *copy.y += copy.height() / 2 - h0 / 2;
        copy.size = {w0, h0};
        if (!copy.text_frame) copy.text_frame = udm::TextFramePrefs{};
        copy.text_frame->rotation = udm::TextFramePrefs::Rotation{g->rotation_deg, w0, h0};
      }
      if (group_picture(o)) {
        // A flip of the object and a mirrored group cancel each other out, so the picture is
        // flipped when exactly one of them applies, and not at all when something is rotated.
        const bool flip = g->rotation_deg == 0 && g->group_rotation_deg == 0 && own_flip_of(*g) != g->group_mirrored;
        // A picture that occurs three times under the id "a" becomes "a#0", "a#1" and "a#2", while
        // a single one keeps its id.
        const std::string id = picture_counts[{p->id, f->id}] > 1 ? f->id + "#" + std::to_string(n) : f->id;
        if (copy.image) copy.image->flip_h = copy.image->flip_h != flip;
        auto& list = renames[{p->id, f->id}];
        if (n < list.size()) list[n] = std::pair{id, flip};
        copy.id = id;
      } else if (o.kind == 1) {
        copy.id = f->id;
      }
      lifts.push_back({p->id, f->story, o.kind == 1 ? std::optional(copy.id) : std::nullopt});
      if (o.kind == 0 && f->story && anchored && !inl) heights.emplace_back(*f->story, o.height());
      lifted.push_back(std::move(copy));
      // An inline run stays to keep its room in the line, whereas a custom-anchored one takes none
      // and is dropped. The run may be moved only here, after the copy and the records have read
      // from it.
      if (inl) kept.push_back(std::move(run));
    }
    p->runs = std::move(kept);
  }
  std::vector<std::pair<size_t, std::vector<udm::Block>>> leaving;  // (table index, blocks to follow it)
  for (size_t i = 0; i < section.body.size(); ++i) {
    udm::Table* table = section.body[i].table();
    if (!table) continue;
    std::vector<udm::Block> moved;
    for (udm::TableRow& row : table->rows)
      for (udm::TableCell& cell : row.cells)
        for (udm::Block& b : lift_from_cell(cell, lifted)) moved.push_back(std::move(b));
    if (!moved.empty()) leaving.emplace_back(i, std::move(moved));
  }
  // Inserted from the last table to the first, so that the remaining indices stay right: with
  // tables at 2 and 7, inserting after 7 doesn't shift 2.
  for (auto it = leaving.rbegin(); it != leaving.rend(); ++it)
    section.body.insert(section.body.begin() + static_cast<std::ptrdiff_t>(it->first + 1),
                        std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
  if (lifted.empty()) return;

  // Each story's paragraphs in the body: its last one and how many.
  std::unordered_map<std::string_view, std::pair<udm::Paragraph*, size_t>> story_paragraphs;
  // The pointers are taken after the insertions above, which move blocks in memory and would leave
  // earlier pointers dangling.
  if (!heights.empty())
    for (udm::Block& b : section.body)
      if (udm::Paragraph* p = b.paragraph(); p && p->meta.story) {
        auto& [last, count] = story_paragraphs[*p->meta.story];
        last = p;
        ++count;
      }
  // Handles a lifted frame whose one paragraph has a leading greater than the frame's height. With
  // a height of 14, a leading of 20 and point sizes 9 and 12, the leading becomes 12, the largest
  // size, on the paragraph and on all its runs. Stories with more paragraphs, a line break or no
  // known point size are left alone.
  for (const auto& [story, h] : heights) {
    auto found = story_paragraphs.find(story);
    if (found == story_paragraphs.end() || found->second.second != 1) continue;
    udm::Paragraph* only = found->second.first;
    bool line_break = false, too_tall = false;
    double m = 0;
    if (auto l = usable_number(only->attrs, "Leading"); l && *l > h) too_tall = true;
    for (const udm::TextRun& r : only->runs) {
      line_break = line_break || std::holds_alternative<udm::content::LineBreak>(r.content);
      if (auto l = usable_number(r.attrs, "Leading"); l && *l > h) too_tall = true;
      if (auto s = usable_number(r.attrs, "PointSize")) m = std::fmax(m, *s);
    }
    if (line_break || m <= 0 || !too_tall) continue;
    only->attrs.insert("Leading", m);
    for (udm::TextRun& r : only->runs) r.attrs.insert("Leading", m);
  }

  // Image blocks are matched to runs by order: the second block with a given host and name takes
  // the second entry. The key is built before the block gets its new name, so the counting goes by
  // the old one.
  std::map<Key, size_t> seen;
  for (udm::Block& b : section.body) {
    udm::ImageBlock* image = b.image();
    auto host = b.meta().ext.text("anchored_in");
    if (!image || !host) continue;
    Key key{std::string(*host), image->name};
    auto list = renames.find(key);
    if (list == renames.end()) continue;
    const size_t c = seen[key]++;
    if (c < list->second.size() && list->second[c]) {
      image->name = list->second[c]->first;
      image->image.flip_h = image->image.flip_h != list->second[c]->second;
    }
  }

  // A block anchored in a paragraph is released when that paragraph lifted its picture (by name)
  // or its story.
  std::set<Key, std::less<>> lifted_pictures, lifted_stories;
  for (const LiftRecord& l : lifts) {
    if (l.picture) lifted_pictures.emplace(l.paragraph, *l.picture);
    if (l.story) lifted_stories.emplace(l.paragraph, *l.story);
  }
  // Removes the anchor marks from blocks whose object now stands on the page, so that they no
  // longer count as part of the host paragraph. `host` may refer to the very text that is removed,
  // so it is used before that and not after.
  for (udm::Block& b : section.body) {
    auto host = b.meta().ext.text("anchored_in");
    if (!host) continue;
    bool released = false;
    if (const udm::ImageBlock* image = b.image()) released = lifted_pictures.contains(Key{*host, image->name});
    else released = b.meta().story && lifted_stories.contains(Key{*host, *b.meta().story});
    if (released) {
      b.meta().ext.remove("anchored_in");
      b.meta().ext.remove("anchor_position");
    }
  }
  for (udm::FrameContent& o : lifted) section.page_objects.push_back(std::move(o));
}

}  // namespace docx
