// Orderings of page composition and the overflow estimate of a threaded story. Page composition
// (the page writer, the flow grid, the anchored-object placer, the tab-stop reader, the line
// builder and the story writer) calls these with its own records; they take plain inputs and
// keep no state. Every ordering is stable and ascending; f64 keys compare in IEEE 754 total
// order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "udm/property.h"

namespace idml::compose {

// A key that orders doubles as IEEE 754 total order does.
uint64_t total_order_key(double value);

// Stable ascending sort by an f64 key in total order.
template <typename T, typename Key>
void sort_by_f64(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return total_order_key(key(a)) < total_order_key(key(b)); });
}

// Stable ascending sort by an unsigned key (or a tuple of them).
template <typename T, typename Key>
void sort_by_key(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

// Grid edges: positions in points.
void sort_f64_values(std::vector<double>& values);

// Grid cells by (row, column): row-major.
template <typename Cell, typename RowColumn>
void sort_grid_frames(std::vector<Cell>& cells, RowColumn row_column) {
  sort_by_key(cells, [&](const Cell& c) { return std::pair<uint64_t, uint64_t>(row_column(c)); });
}

// Frame groups as lists of ascending frame indices, by their first index.
void sort_frame_groups_by_first(std::vector<std::vector<size_t>>& groups);

// The smallest top among the boxes' y values, starting from the largest finite double; NaN
// tops are passed over.
double group_top(const std::vector<double>& tops);

// Frame groups as lists of frames, by the smallest top of their frames (`tops` gives a
// group's y values).
template <typename Group, typename Tops>
void sort_frame_groups_by_top(std::vector<Group>& groups, Tops tops) {
  sort_by_f64(groups, [&](const Group& g) { return group_top(tops(g)); });
}

// Inline items of a paragraph by the x of their anchored placement; items without one count
// as 0 (`placement_x` gives the x, or none).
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

// Paragraph references of a frame: those whose ext lacks `anchored_in` first, each class in
// document order.
bool has_anchored_in(const udm::PropertyMap& ext);
template <typename Ref, typename Ext>
void sort_anchored_refs(std::vector<Ref>& refs, Ext ext) {
  std::stable_partition(refs.begin(), refs.end(), [&](const Ref& r) { return !has_anchored_in(ext(r)); });
}
// The insertion step of the same ordering for short lists: moves refs[i] left past neighbours
// that have `anchored_in` while it lacks it.
template <typename Ref, typename Ext>
void compare_anchored_refs(std::vector<Ref>& refs, size_t i, Ext ext) {
  if (i >= refs.size() || has_anchored_in(ext(refs[i]))) return;
  while (i > 0 && has_anchored_in(ext(refs[i - 1]))) {
    std::swap(refs[i], refs[i - 1]);
    --i;
  }
}

struct TabStop {
  double position = 0;
  std::string alignment;
};
void sort_tab_stops(std::vector<TabStop>& stops);

// Stretches of a line blocked by text-wrap obstacles: (start, end), by start.
void sort_blocked_stretches(std::vector<std::pair<double, double>>& stretches);

// Threaded-frame records of one story by their order number.
template <typename Record, typename Order>
void sort_thread_frame_contents(std::vector<Record>& records, Order order) {
  sort_by_key(records, [&](const Record& r) { return static_cast<uint64_t>(order(r)); });
}
template <typename Record, typename Order>
void sort_thread_frame_boxes(std::vector<Record>& records, Order order) {
  sort_thread_frame_contents(records, order);
}
// (order number, page record index, item index on that page).
using ThreadFramePosition = std::array<uint64_t, 3>;
void sort_thread_frame_positions(std::vector<ThreadFramePosition>& positions);

// ---- overflow point of a threaded story --------------------------------------------------------

// One measured element of a paragraph, as the text writer's measuring gives it.
struct MeasuredPiece {
  uint32_t code = 0;  // the character; 9 right indent tab; U+2028 forced break; 0xFFFFFFFF tab or object
  double advance = 0;
  double size = 0;
  double line_height_factor = 1.2;
  bool is_tab = false;
  bool is_space = false;
  bool is_object = false;
  std::optional<std::pair<uint64_t, uint64_t>> location;  // inline item index, character offset
};

inline constexpr uint32_t kTabOrObject = 0xFFFFFFFF;

// Whether a line may end between pieces[i - 1] and pieces[i].
bool break_opportunities(const std::vector<MeasuredPiece>& pieces, size_t i, bool cjk);

// One paragraph as the estimate needs it, measured by the caller.
struct OverflowParagraph {
  double left_indent = 0, first_line_indent = 0, right_indent = 0;
  double space_before = 0, space_after = 0, point_size = 12;
  bool cjk = false;           // Composer "HL Composer J" or "HL Single J"
  bool face_missing = false;  // its first visible character has no face for measuring
  std::optional<std::vector<MeasuredPiece>> pieces;  // none: it could not be measured
  std::vector<double> tab_stops;                     // positions, sorted
  std::optional<double> fixed_leading;               // every line takes this leading
};

// The paragraph values from its effective attributes: a number as it is, a text read whole as a
// decimal number, anything else the default.
OverflowParagraph overflow_paragraph(const udm::PropertyMap& effective);

struct OverflowPoint {
  enum class Kind { Fits, NoEstimate, AtParagraph, InParagraph };
  Kind kind = Kind::Fits;
  uint64_t paragraph = 0;
  uint64_t item = 0;
  uint64_t offset = 0;
  bool operator==(const OverflowPoint&) const = default;
};

using BreakRule = std::function<bool(const std::vector<MeasuredPiece>&, size_t, bool)>;

// Where the story leaves a column of the given width and height: the first line that no longer
// fits, or Fits, or NoEstimate.
OverflowPoint find_overflow_point(const std::vector<OverflowParagraph>& paragraphs, double width, double height,
                                  const BreakRule& breaks = break_opportunities);

}  // namespace idml::compose
