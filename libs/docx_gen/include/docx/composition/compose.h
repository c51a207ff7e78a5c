// Page composition's estimate of InDesign's line layout: measured paragraphs, where lines may
// break, the line builder, the story line estimate and the overflow point of a story, with the
// stable orderings that composition sorts its lists with. No composed lines are stored in the
// input, so every estimate works on measured items (glyph advances of the installed faces, or a
// character-class estimate where no face is found), never on text.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/order_key.h"
#include "docx/context/props.h"
#include "docx/context/text_writer.h"
#include "docx/context/xml.h"
#include "fonts/metrics.h"
#include "udm/document.h"

namespace docx {

using Faces = fonts::PageFaces;

// ---- orderings ------------------------------------------------------------------------------
// Every ordering is stable and ascending; f64 keys compare in IEEE 754 total order
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).

template <typename T, typename Key>
void sort_by_f64(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return total_order_key(key(a)) < total_order_key(key(b)); });
}

template <typename T, typename Key>
void sort_by_key(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

// Grid edges and row tops: positions in points.
void sort_f64_values(std::vector<double>& values);

// Grid cells by (row, column): row-major.
template <typename Cell, typename RowColumn>
void sort_grid_frames(std::vector<Cell>& cells, RowColumn row_column) {
  sort_by_key(cells, [&](const Cell& c) { return std::pair<uint64_t, uint64_t>(row_column(c)); });
}

// Frame groups as lists of ascending frame indices, by their first index.
void sort_frame_groups_by_first(std::vector<std::vector<size_t>>& groups);

// The smallest top among the boxes' y values, starting from the largest finite double; NaN tops
// are passed over.
double group_top(const std::vector<double>& tops);

// Frame groups by the smallest top of their frames (`tops` gives a group's y values).
template <typename Group, typename Tops>
void sort_frame_groups_by_top(std::vector<Group>& groups, Tops tops) {
  sort_by_f64(groups, [&](const Group& g) { return group_top(tops(g)); });
}

// Inline items of a paragraph by the x of their anchored placement; items without one count as
// 0 (`placement_x` gives the x, or none).
template <typename Item, typename PlacementX>
void sort_inline_items_by_placement(std::vector<Item>& items, PlacementX placement_x) {
  sort_by_f64(items, [&](const Item& i) { return std::optional<double>(placement_x(i)).value_or(0.0); });
}

// Page records by their page index (page frame boxes and page blocks alike).
template <typename Page, typename Index>
void sort_page_frames(std::vector<Page>& pages, Index index) {
  sort_by_key(pages, [&](const Page& p) { return static_cast<uint64_t>(index(p)); });
}
template <typename Page, typename Index>
void sort_page_blocks(std::vector<Page>& pages, Index index) {
  sort_page_frames(pages, index);
}

// Stretches of a line blocked by text-wrap obstacles: (start, end), by start.
void sort_blocked_stretches(std::vector<std::pair<double, double>>& stretches);

// Threaded-frame records of one story by their order number.
template <typename Record, typename Order>
void sort_thread_frame_contents(std::vector<Record>& records, Order order) {
  sort_by_key(records, [&](const Record& r) { return static_cast<uint64_t>(order(r)); });
}
// (order number, page record index, item index on that page).
using ThreadFramePosition = std::array<uint64_t, 3>;
void sort_thread_frame_positions(std::vector<ThreadFramePosition>& positions);

// ---- measured paragraphs --------------------------------------------------------------------

// What the items of one run share (the list marker's characters and its tab have one each):
// lengths in points, metrics in em of the run's face.
struct ItemMetrics {
  std::optional<double> leading;  // the run's Leading when a positive number
  double size = 12;
  double cap_height = 0.7;
  double x_height = 0.5;
  double line_metric = 1.2;  // line height
  double metric_b = 1.0;     // em height
  double metric_c = 0.8;     // ascent
  double metric_d = NAN;     // em-box baseline: top of the ideographic em box to the baseline
  double tracking = 0;
  size_t run = 0;  // the run's index in its paragraph
};
inline constexpr ItemMetrics kDefaultItemMetrics{};

// One measured character, tab, forced line break or inline object of a paragraph. A paragraph
// holds one item a character, so an item keeps only what is its own (32 bytes) and points at
// the metrics of its run: items live as long as the MeasuredParagraph that holds their metrics.
struct MeasuredItem {
  double width = 0;  // advance, tracking included
  const ItemMetrics* metrics = &kDefaultItemMetrics;
  std::optional<char32_t> character;  // none for tabs and objects; U+0009 right indent tab; U+2028 break
  uint32_t index = 0;                 // a character of a run: its index in the run
  bool is_tab : 1 = false;
  bool is_marker : 1 = false;
  bool is_space : 1 = false;   // the glue flag: the item may hang past the right edge
  bool is_object : 1 = false;  // an inline frame or math object
  bool of_frame : 1 = false;   // an inline frame item
  bool of_text : 1 = false;    // a character of a text run

  // An inline frame item: its run.
  std::optional<size_t> object_run() const { return of_frame ? std::optional<size_t>(metrics->run) : std::nullopt; }
  // A character of a text run: run index, character index.
  std::optional<std::pair<size_t, size_t>> source() const {
    return of_text ? std::optional<std::pair<size_t, size_t>>(std::pair<size_t, size_t>{metrics->run, index}) : std::nullopt;
  }
};

// The items of a paragraph and the metrics of its runs, which the items point at: it moves (the
// items keep their metrics) but is not copied.
struct MeasuredParagraph {
  std::vector<MeasuredItem> items;
  std::vector<ItemMetrics> metrics;  // never grown past the capacity reserved before measuring
  bool estimated = false;            // some width came from the character-class estimate

  MeasuredParagraph() = default;
  MeasuredParagraph(MeasuredParagraph&&) = default;
  MeasuredParagraph& operator=(MeasuredParagraph&&) = default;
  MeasuredParagraph(const MeasuredParagraph&) = delete;
  MeasuredParagraph& operator=(const MeasuredParagraph&) = delete;
};

// The list marker and the runs of a paragraph as measured items, with advances from the faces
// where a face is found.
MeasuredParagraph paragraph_items(const udm::Document& document, const udm::Paragraph& paragraph,
                                  const Faces& faces, bool styled);
// The width of the list marker alone, or nothing when it cannot be measured exactly.
std::optional<double> list_marker_width(const udm::Paragraph& paragraph, const udm::Document& document,
                                        const Faces& faces, const udm::PropertyMap& host_attrs);

// ---- breaks and tab stops -------------------------------------------------------------------

bool is_cjk_char(char32_t c);
// May a line break before items[index]? `cjk` allows breaks between CJK characters.
bool break_opportunities(const std::vector<MeasuredItem>& items, size_t index, bool cjk);
// A paragraph's tab stops in position order: those of its TabList (shared with its style, not
// copied) and the implicit stop of a hanging indent.
class ParaTabStops {
 public:
  ParaTabStops() = default;
  explicit ParaTabStops(udm::TabStopList list, std::optional<double> hanging = std::nullopt)
      : list_(std::move(list)), hanging_(hanging) {}
  // The first stop whose position is greater than x.
  std::optional<TabStop> first_after(double x) const;
  std::vector<TabStop> all() const;

 private:
  udm::TabStopList list_;
  std::optional<double> hanging_;  // a left stop there
};
// The stops of `tabs` (paragraph_tab_stops), and the implicit stop of a hanging indent from the
// paragraph's "LeftIndent" and "FirstLineIndent".
ParaTabStops para_tab_stops(const AttrView& attrs, udm::TabStopList tabs);
// The face of the run holding the paragraph's first visible character.
const fonts::FaceMetrics* first_visible_face(const udm::Document& document, const udm::Paragraph& paragraph,
                                             const Faces& faces);
// The ascent of a line whose characters are centred in the em box; none without a visible item
// or with one whose face gives no em box.
std::optional<double> centred_line_ascent(std::span<const MeasuredItem> items);

// ---- line builder ---------------------------------------------------------------------------

struct ComposedLine {
  std::span<const MeasuredItem> items;  // of its paragraph's, with the advances the line builder gave them
  size_t paragraph = 0;             // index into the composition's paragraphs
  bool first = false, last = false;
};

// One line from items[start]: the end index (exclusive). `advances`, when given, gets the
// advance the line gives each item from start on, item k's at k - start (callers that only
// count lines pass none). `available` is the width left for the line, `origin` its start from
// the column's left edge.
size_t fill_line(const std::vector<MeasuredItem>& items, size_t start, double available, double origin,
                 const ParaTabStops& stops, bool strict, bool cjk, std::vector<double>* advances = nullptr);

struct ComposedLines {
  std::vector<ComposedLine> lines;
  std::vector<AttrView> attrs;             // effective attributes, per paragraph
  std::vector<MeasuredParagraph> measured;  // per paragraph: the items the lines view
};

// The lines of a run of paragraphs in a column `width` points wide. Strict estimates Word's
// breaking (measured unstyled); `cjk_everywhere` breaks between CJK characters whatever the
// composer. `cache`, when given, serves the style lookups.
ComposedLines build_composed_lines(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                   const Faces& faces, double width, bool strict, bool cjk_everywhere = false,
                                   const SlotCache* cache = nullptr);
// The point size of a line: its largest item size, at least its paragraph's first item size (or
// PointSize when the paragraph has no items).
double line_point_size(const ComposedLines& composed, const ComposedLine& line);

// ---- story line estimate --------------------------------------------------------------------

struct LineEstimate {
  std::optional<double> first_baseline;  // from the top of the column
  uint64_t line_count = 0;
  double height = 0;
};

// Modes: 0 InDesign's layout; 1 Word's (strict breaking, the paragraphs' leading or the faces'
// line heights); 2 InDesign's breaks with Word's heights. Nothing when no paragraph is given or
// some character had no face. `cache`, when given, serves the style lookups.
std::optional<LineEstimate> compose_lines(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                          std::string_view first_baseline_kind, const Faces& faces, int mode,
                                          double width, const SlotCache* cache = nullptr);

// The same with the measuring faces and the style lookups of a write; nothing while the write
// has no faces.
std::optional<LineEstimate> compose_lines(const body::Ctx& ctx, const std::vector<const udm::Paragraph*>& paragraphs,
                                          std::string_view first_baseline_kind, int mode, double width);
// Whether compose_lines sets the paragraph on one line at the width, in InDesign's breaking (mode
// 0) or Word's (mode 1); a long paragraph is measured only as far as its first line. `cache`,
// when given, serves the style lookups.
bool composes_to_one_line(const udm::Document& document, const udm::Paragraph& paragraph, const Faces& faces,
                          double width, int mode = 0, const SlotCache* cache = nullptr);
// Only the line count of compose_lines' estimate (nothing where it gives nothing), without the
// heights: for callers that compare counts. The second form is the write's, as above.
std::optional<uint64_t> composed_line_count(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                            const Faces& faces, int mode, double width, const SlotCache* cache = nullptr);
std::optional<uint64_t> composed_line_count(const body::Ctx& ctx, const std::vector<const udm::Paragraph*>& paragraphs,
                                            int mode, double width);
// Where a table that follows the paragraphs in a column starts, from the column's top, before
// its own SpaceBefore: mode 0's height, in which a line of automatic leading is as tall as an
// inline object taller than its text, then the last paragraph's SpaceAfter and the gap the
// threaded flow leaves above a table. Nothing where mode 0 gives nothing.
std::optional<double> text_above_table(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                       std::string_view first_baseline_kind, const Faces& faces, double width);

// ---- paragraph facts of page composition ----------------------------------------------------

// The single leading that represents a paragraph, in points.
std::optional<double> para_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                   const body::DominantLeading* dom = nullptr, const SlotCache* cache = nullptr);
// Whether the first line's leading is fixed: the runs share one leading, set explicitly or by one
// font throughout.
bool first_line_leading(const udm::Document& document, const udm::Paragraph& paragraph, const AttrView& attrs,
                        const body::DominantLeading* dom = nullptr, const SlotCache* cache = nullptr);
// The largest PointSize of the first line's visible runs.
std::optional<double> para_max_point_size(const udm::Document& document, const udm::Paragraph& paragraph,
                                          const SlotCache* cache = nullptr);
// The given space after, else SpaceAfter as a number.
std::optional<double> para_has_space_after(std::optional<double> own, const AttrView& attrs);
// First-line metrics of a paragraph: with `em_box` each character's ascent is its em-box baseline.
// `cache`, when given, serves the style lookups.
body::LineMetrics para_line_metrics(const udm::Document& document, const udm::Paragraph& paragraph, const Faces& faces,
                                    bool single_line, bool em_box, const SlotCache* cache = nullptr);

// ---- overflow point of a story --------------------------------------------------------------

struct OverflowPoint {
  enum class Kind { Fits, NoEstimate, AtParagraph, InParagraph };
  Kind kind = Kind::Fits;
  uint64_t paragraph = 0;
  uint64_t run = 0;     // InParagraph: the run of the first character that does not fit
  uint64_t offset = 0;  // and its character offset in that run
  bool operator==(const OverflowPoint&) const = default;
};

// Where the paragraphs leave a column of the given width and height.
OverflowPoint find_overflow_point(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                  const Faces& faces, double width, double height);

// ---- threaded story flow --------------------------------------------------------------------

// One frame of a story's chain: its box and its frame record (insets, first baseline, own size).
struct FlowFrame {
  double x = 0, y = 0, width = 0, height = 0;
  const udm::TextFramePrefs* prefs = nullptr;
};

// An object the text wraps around: a rectangle, or a contour kept `offset` points away.
struct WrapObstacle {
  bool contour = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  std::vector<std::vector<udm::Point>> polylines;
  double offset = 0;
};

// Where a story's text lands in its chain of frames.
struct StoryFlow {
  std::vector<std::vector<std::pair<size_t, size_t>>> frame_items;  // per frame: (paragraph, item)
  std::vector<MeasuredParagraph> items;                             // per paragraph
  std::vector<const udm::Paragraph*> paragraphs;                    // the paragraphs that take part
  std::vector<std::pair<size_t, size_t>> tables;                    // (block index, frame index)
  std::vector<std::optional<size_t>> first_frame;                   // per paragraph
};

// Flows the story's paragraphs and tables line by line through the frames; none with fewer than
// two frames, with a picture block of its own, or (without `allow_tables`) a table of its own.
// `obstacles` is indexed by frame.
std::optional<StoryFlow> build_lines(const udm::Document& document, const std::vector<udm::Block>& blocks,
                                     const std::vector<FlowFrame>& frames, const Faces& faces, bool allow_tables,
                                     const std::vector<std::vector<WrapObstacle>>& obstacles, bool snap);

// A line moved down past text wraps, or narrowed to the free width beside them.
struct LineSpan {
  double baseline = 0;
  bool narrowed = false;
  double left = 0, width = 0;
};
LineSpan wrap_line_span(const std::vector<WrapObstacle>& obstacles, double line_left, double line_right,
                        double column_top, double baseline, double size, double leading, bool snap);

// ---- text wraps -----------------------------------------------------------------------------

// The wrapping page objects and contour outlines of a section by page, found once for all its
// frames. It refers to the section, which outlives it.
class WrapSources {
 public:
  explicit WrapSources(const udm::Section& section);
  // The text-wrap obstacles acting on a frame on a page: boxes and jump objects of the page
  // objects, then contour outlines.
  std::vector<WrapObstacle> of(std::string_view frame_id, uint64_t page_index) const;

 private:
  const udm::Section& section_;
  std::unordered_map<uint64_t, std::vector<const udm::FrameContent*>> objects_;
  std::unordered_map<uint64_t, std::vector<const udm::WrapOutline*>> outlines_;
};
// One polyline per path with points, Bézier segments sampled at about 2 pt.
std::vector<std::vector<udm::Point>> flatten_path(const std::vector<udm::ShapePath>& paths);
// Where each frame of a chain begins in the story's blocks: (block, run, character offset);
// absent for the first frame and for a frame that begins nothing.
using StartPosition = std::optional<std::array<size_t, 3>>;
std::optional<std::vector<StartPosition>> chain_start_positions(const udm::Document& document,
                                                                const std::vector<udm::Block>& blocks,
                                                                const std::vector<FlowFrame>& frames, const Faces& faces,
                                                                const std::vector<std::vector<WrapObstacle>>& obstacles,
                                                                bool snap);

// ---- frame geometry -------------------------------------------------------------------------

// Where a paragraph was laid out: its text frame, that frame's page and box (x, y, width, height).
struct BlockPlacement {
  std::string frame;
  uint64_t page_index = 0;
  udm::Box bbox{};
};
using StoryFrame = BlockPlacement;
std::optional<BlockPlacement> block_placement(const udm::Block& block);
// Every entry of a paragraph's threaded-story frame list that names a frame, in chain order,
// with its page index and box where the entry has them.
struct ChainEntry {
  std::string frame;
  std::optional<uint64_t> page;
  std::optional<udm::Box> bbox;
};
std::vector<ChainEntry> chain_entries(const udm::Block& block);
// The frames of a paragraph's threaded story, in chain order; malformed entries are skipped.
std::vector<StoryFrame> story_frames(const udm::Block& block);

// ---- anchored-object candidates -------------------------------------------------------------

using StoryKeys = std::unordered_set<std::string>;
// Story keys of the paragraphs (table cells included) that hold visible text.
StoryKeys visible_story_keys(const std::vector<udm::Block>& blocks);
// The object can be drawn as one box: no group, or a group whose rotation and flips Word can show.
bool drawable_as_one_object(const udm::FrameContent& object);
// A custom-anchored object whose page position depends on its anchor character's line.
bool needs_anchor_placement(const udm::FrameContent& object);
// Of an inline frame group: 0 must be drawn on the page, 1 may stay in the line, 2 no such group.
int inline_frame_placement(const std::vector<udm::TextRun>& runs, size_t index, const StoryKeys& keys);
bool inline_group_needs_placement(const std::vector<udm::TextRun>& runs, size_t index, const StoryKeys& keys);
bool is_drawn_group_member(const std::vector<udm::TextRun>& runs, size_t index);
// Every run before `index` is a frame or an empty text.
bool at_paragraph_start(const std::vector<udm::TextRun>& runs, size_t index);
// A frame run's object, when it has one.
const udm::FrameContent* run_object(const udm::TextRun& run);
// The object's size: its member box inside a group, else its own.
std::pair<double, double> object_size(const udm::FrameContent& object);

// ---- table cells --------------------------------------------------------------------------------

// A cell's content rectangle inside its box: less its edge strokes (half each) and insets.
udm::Box content_box(const udm::Document& document, const udm::Table& table, const udm::TableRow& row,
                     const udm::TableCell& cell, const udm::Box& box);
// The settings of an object positioned against its column or text frame rather than its line.
const udm::AnchorSettings* is_column_anchor(const udm::TextRun& run);
// Column-relative anchors of a block list's own paragraphs, and of the cells of its tables.
size_t count_column_anchors(const std::vector<udm::Block>& blocks);
size_t count_column_anchors_in_tables(const std::vector<udm::Block>& blocks, int depth = 0);
// The page position of a column-relative anchor from its column's and its frame's boxes.
std::optional<std::pair<double, double>> column_anchor_position(const udm::TextRun& run, const udm::Box& column,
                                                                const udm::Box& frame);
// A table's objects that need a page position: the index of the table in the body, and the
// keys of its inline text frames that are taller than a line of their own text.
struct TableAnchorRecord {
  size_t block_index = 0;
  std::unordered_set<std::string> tall_frames;
};
std::vector<TableAnchorRecord> table_anchor_records(const udm::Document& document, const Faces& faces,
                                                    const std::vector<udm::Block>& blocks, const StoryKeys& keys);

// ---- anchor point ---------------------------------------------------------------------------

// The line an anchored object is positioned against.
struct AnchorLine {
  double reference_y = 0;  // the anchor line's baseline on the page
  double size = 0;         // the line's size
  double reference_x = 0;
  double cap_height = 0.7, x_height = 0.5;  // of the object's measured item
  double keep_top = 0, keep_height = 0;     // the frame box, for pinned objects
  bool cjk = false;
};
// The object's top-left corner and size on the page, from its anchor settings; none for a
// vertical reference that is not modelled.
std::optional<udm::Box> anchored_object_box(const udm::Document& document, const udm::Paragraph& paragraph,
                                            size_t run_index, const udm::FrameContent& object,
                                            const udm::AnchorSettings& settings, const AnchorLine& line,
                                            const Faces& faces);

// ---- paragraph composer ---------------------------------------------------------------------

struct ParagraphComposition {
  std::map<std::pair<size_t, size_t>, std::pair<double, double>> positions;  // (paragraph, run) -> top-left
  bool estimated = false;                                                     // some width was a fallback
  std::vector<std::pair<size_t, double>> jumps;  // paragraphs whose first line a wrap pushed down
};

// The lines of the paragraphs of one frame box, their baselines and the page positions of the
// objects they place. `floating_ids` names inline frames drawn as floating boxes.
std::optional<ParagraphComposition> compose_paragraph(const udm::Document& document,
                                                      const std::vector<const udm::Paragraph*>& paragraphs,
                                                      const udm::Box& box, const udm::TextFramePrefs* frame,
                                                      const Faces& faces, const StoryKeys& keys,
                                                      const std::unordered_set<std::string>* floating_ids, bool snap,
                                                      const std::vector<WrapObstacle>& wraps);

// ---- text-frame composition -----------------------------------------------------------------

struct FrameComposition {
  std::optional<udm::Section> section;  // the working copy, absent when nothing needed composing
  uint64_t placed = 0, not_placed = 0, placed_estimated = 0;
};
// Page positions of the objects that InDesign places against their anchor character's line, and
// the jumps of paragraphs pushed down by text wraps, written into a copy of the section.
FrameComposition compose_frame(const udm::Section& section, const udm::Document& document, const Faces& faces);

// Lifts the objects that compose_frame placed out of their text into the section's page objects;
// the stories of text frames lifted from table cells follow their table in the body.
void place_anchored_objects(udm::Section& section);
// The settings a text frame is drawn with on the page: those of the shape that holds it when the
// frame itself paints nothing (its own justification, auto-sizing and first baseline kept); none
// when its own settings stand.
std::optional<udm::TextFramePrefs> effective_text_frame(const udm::FrameContent& object);

// ---- shaped labels --------------------------------------------------------------------------

// The label runs as they stood before the split, by (paragraph id, run key).
using ShapedLabels = std::map<std::pair<std::string, std::string>, udm::TextRun>;
// Whether the block (a paragraph, or any block of a table's cells) anchors a frame whose own
// outline is filled or stroked.
bool blocks_have_drawables(const udm::Block& block);
// Splits every inline text frame drawn as an oval, polygon or rounded box into a shape part and a
// transparent text box part, both anchored where the label was; stories in `leave_alone` and,
// when given, run keys outside `run_keys` stay.
void split_shaped_labels(udm::Paragraph& paragraph, ShapedLabels& saved, const std::unordered_set<std::string>& leave_alone,
                         const std::unordered_set<std::string>* run_keys);
// The paragraphs of each story anchored in a host paragraph of `blocks`, by (story id, host
// paragraph id), in block order.
using HostedParagraphs = std::map<std::pair<std::string_view, std::string_view>, std::vector<const udm::Paragraph*>>;
HostedParagraphs hosted_paragraphs(const std::vector<udm::Block>& blocks);
// The item keys of a table cell's inline labels: painted inline text frames holding one paragraph
// of the cell that their own text sets in one line.
std::unordered_set<std::string> cell_labels(const udm::Document& document, const Faces& faces,
                                            const udm::TableCell& cell);
// Gives the labels whose text part received no page position their saved run back; the ids of
// the labels left split are added to `placed`, one per label.
void restore_shaped_labels(std::vector<udm::Block>& blocks, const ShapedLabels& saved, std::vector<std::string>& placed);
// Whether an anchored object is the shape or the text part of a split label (a label, not a group,
// though both parts carry a member box).
bool is_shaped_label_part(const udm::FrameContent& object);

// ---- section properties ---------------------------------------------------------------------

// The section properties closing a section.
void write_sect_pr(Xml& xml, const udm::Section& section, const body::HeaderFooterIds& ids, bool page_mode,
                   std::optional<std::pair<double, double>> page_size = std::nullopt);

}  // namespace docx
