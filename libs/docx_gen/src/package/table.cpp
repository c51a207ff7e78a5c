// The table writer: grid, borders, spans and vertical merges, row heights, cell margins and cell
// properties.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "docx/package/styles.h"
#include "context/para_runs.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx::body {

namespace {

// Packs a grid position into one map key: row 2, column 3 gives 0x200000003. The mask keeps column
// bits out of the row's half, and a row has to fit 32 bits because higher ones are shifted out.
constexpr uint64_t key_of(uint64_t row, uint64_t column) { return (row << 32) | (column & 0xFFFFFFFFull); }

// A span of 0 counts as 1, so a cell covers at least its own place and the column loop in
// write_table moves forward after it.
uint64_t span_of(uint32_t span) { return span == 0 ? 1 : span; }

// True only for a stored boolean false or the exact text "false". An absent value gives false
// here, so callers can tell "switched off" from "not stated".
bool explicitly_false(const udm::PropertyValue* v) {
  if (!v) return false;
  if (const bool* b = v->as_bool()) return !*b;
  const std::string* s = v->as_string();
  return s && *s == "false";
}

bool flag_on(const udm::PropertyValue* v) { return v && v->is_on(); }

std::optional<double> number_of(const udm::PropertyValue* v) { return v ? v->as_f64() : std::nullopt; }

// The view points into the property's own string and is good only as long as that property is.
std::optional<std::string_view> text_of(const udm::PropertyValue* v) {
  if (!v) return std::nullopt;
  const std::string* s = v->as_string();
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// Word measures border widths in eighths of a point and takes 2 to 96. A weight of 0.5 gives 4,
// 0.1 rounds to 1 and is raised to 2, and 20 gives 160 and is cut to 96.
uint32_t eighths(double weight) {
  return static_cast<uint32_t>(std::clamp<long long>(support::round_half_away<long long>(weight * 8), 2, 96));
}

// Cap on grid columns beyond the column widths the table states: cells further right than this
// are never reached (the reader already keeps cells within 1,024 columns).
constexpr uint64_t kMaxGridColumns = 1024;

}  // namespace

// Gives the cell that covers a place, which for a merged cell may start further up or left. Places
// outside the grid and gaps that no cell covers both give null.
const udm::TableCell* CellGrid::at(uint64_t row, uint64_t column) const {
  if (row >= rows || column >= columns) return nullptr;
  auto it = positions.find(key_of(row, column));
  return it == positions.end() ? nullptr : it->second;
}

// The header or footer cell style is used only when the table style says outright that the region
// differs from the body; a missing flag means the body's style. Once a region is chosen there is
// no way back: if its key has no text the result is none, not the body's style.
std::optional<std::string> cell_region_style(const udm::StyleMap& table_styles, const udm::Table& table, bool header,
                                             bool footer) {
  if (!table.style) return std::nullopt;
  auto it = table_styles.find(*table.style);
  if (it == table_styles.end()) return std::nullopt;
  const udm::PropertyMap& props = it->second.resolved;
  std::string_view key = "BodyRegionCellStyle";
  if (header && explicitly_false(props.get("HeaderRegionSameAsBodyRegion"))) key = "HeaderRegionCellStyle";
  else if (footer && explicitly_false(props.get("FooterRegionSameAsBodyRegion"))) key = "FooterRegionCellStyle";
  if (auto t = props.text(key)) return std::string(*t);
  return std::nullopt;
}

namespace {

// Where a cell's attributes come from, found once per cell: its own attributes, then its cell
// style, then the cell style of its row's region.
struct CellSource {
  // Points at the cell's own attributes and is set by cell_source. The three pointers borrow from
  // the cell and the style map, so both must outlive this struct.
  const udm::PropertyMap* own;
  const udm::PropertyMap* style = nullptr;
  const udm::PropertyMap* region = nullptr;

  // The first source that has the key wins, whatever the value is. A weight of 0 on the cell
  // therefore hides a weight of 1 in its style.
  const udm::PropertyValue* get(std::string_view key) const {
    if (const udm::PropertyValue* v = own->get(key)) return v;
    if (style)
      if (const udm::PropertyValue* v = style->get(key)) return v;
    if (region)
      if (const udm::PropertyValue* v = region->get(key)) return v;
    return nullptr;
  }
};

// A style id that the map does not hold leaves its pointer null, and get() then passes over that
// source. The styles' resolved properties are taken, so values they inherit are found too.
CellSource cell_source(const udm::StyleMap& cell_styles, const udm::TableCell& cell,
                       const std::optional<std::string>& region) {
  CellSource out{&cell.attrs};
  if (cell_styles.empty()) return out;
  if (cell.style)
    if (auto it = cell_styles.find(*cell.style); it != cell_styles.end()) out.style = &it->second.resolved;
  if (region)
    if (auto it = cell_styles.find(*region); it != cell_styles.end()) out.region = &it->second.resolved;
  return out;
}

}  // namespace

// A lookup of a single key. Code that reads several keys of one cell builds the CellSource once
// instead, as borders_for does, to avoid repeating the style searches.
const udm::PropertyValue* table_style_attr(const udm::StyleMap& cell_styles, const udm::TableCell& cell,
                                           const std::optional<std::string>& region, std::string_view key) {
  return cell_source(cell_styles, cell, region).get(key);
}

// Looks in the table's own attributes, then its style, then the kNoTableStyle entry. The last step
// also runs for a table whose own style is known but lacks the key. Within a style the resolved
// properties come before its own.
const udm::PropertyValue* table_style_lookup(const udm::StyleMap& table_styles, const udm::Table& table,
                                             std::string_view key) {
  if (const udm::PropertyValue* v = table.attrs.get(key)) return v;
  if (table.style)
    if (auto it = table_styles.find(*table.style); it != table_styles.end()) {
      if (const udm::PropertyValue* v = it->second.resolved.get(key)) return v;
      if (const udm::PropertyValue* v = it->second.props.get(key)) return v;
    }
  if (auto it = table_styles.find(kNoTableStyle); it != table_styles.end()) {
    if (const udm::PropertyValue* v = it->second.resolved.get(key)) return v;
    if (const udm::PropertyValue* v = it->second.props.get(key)) return v;
  }
  return nullptr;
}

// Enters a cell at each place it covers: one at row 1, column 0 with both spans 2 fills (1,0),
// (1,1), (2,0) and (2,1). Where cells overlap, the later one in row order replaces the earlier.
// The grid keeps pointers into `rows`, which must stay alive and unmoved.
CellGrid build_cell_grid(const std::vector<udm::TableRow>& rows, uint64_t row_count, uint64_t column_count) {
  CellGrid grid;
  grid.rows = row_count;
  grid.columns = column_count;
  for (const udm::TableRow& row : rows)
    for (const udm::TableCell& cell : row.cells) {
      // The ends are added in 64 bits and clipped to the grid, so a huge span neither wraps round
      // nor makes the loops below run past the table.
      uint64_t r_end = std::min<uint64_t>(uint64_t{cell.row} + span_of(cell.row_span), row_count);
      uint64_t c_end = std::min<uint64_t>(uint64_t{cell.column} + span_of(cell.column_span), column_count);
      for (uint64_t r = cell.row; r < r_end; ++r)
        for (uint64_t c = cell.column; c < c_end; ++c) grid.positions[key_of(r, c)] = &cell;
    }
  return grid;
}

namespace {

// The attribute names of one side of a cell.
struct SideKeys {
  std::string_view weight, color, tint, type;  // of the cell's edge stroke
  std::string_view label;                      // in reports
};
// These values index kSideKeys, so both must keep the same order.
enum Side { kTop, kLeft, kBottom, kRight };
constexpr SideKeys kSideKeys[] = {
    {"TopEdgeStrokeWeight", "TopEdgeStrokeColor", "TopEdgeStrokeTint", "TopEdgeStrokeType", "Top edge"},
    {"LeftEdgeStrokeWeight", "LeftEdgeStrokeColor", "LeftEdgeStrokeTint", "LeftEdgeStrokeType", "Left edge"},
    {"BottomEdgeStrokeWeight", "BottomEdgeStrokeColor", "BottomEdgeStrokeTint", "BottomEdgeStrokeType", "Bottom edge"},
    {"RightEdgeStrokeWeight", "RightEdgeStrokeColor", "RightEdgeStrokeTint", "RightEdgeStrokeType", "Right edge"},
};

// The attribute names of a table's stroke: an outer border or a row or column line pattern.
struct StrokeKeys {
  std::string_view weight, color, tint;
};
// table_stroke_of recognises a kind of stroke by the address of its keys object, not by its text.
// Pass these constants by reference or pointer; a copy would miss the cache and add another entry.
constexpr StrokeKeys kTopBorder{"TopBorderStrokeWeight", "TopBorderStrokeColor", "TopBorderStrokeTint"};
constexpr StrokeKeys kLeftBorder{"LeftBorderStrokeWeight", "LeftBorderStrokeColor", "LeftBorderStrokeTint"};
constexpr StrokeKeys kBottomBorder{"BottomBorderStrokeWeight", "BottomBorderStrokeColor", "BottomBorderStrokeTint"};
constexpr StrokeKeys kRightBorder{"RightBorderStrokeWeight", "RightBorderStrokeColor", "RightBorderStrokeTint"};
constexpr StrokeKeys kStartRow{"StartRowStrokeWeight", "StartRowStrokeColor", "StartRowStrokeTint"};
constexpr StrokeKeys kEndRow{"EndRowStrokeWeight", "EndRowStrokeColor", "EndRowStrokeTint"};
constexpr StrokeKeys kStartColumn{"StartColumnStrokeWeight", "StartColumnStrokeColor", "StartColumnStrokeTint"};
constexpr StrokeKeys kEndColumn{"EndColumnStrokeWeight", "EndColumnStrokeColor", "EndColumnStrokeTint"};

// A table-level stroke as the table and its styles give it.
struct TableStroke {
  const StrokeKeys* keys;
  // When false, only the kNoTableStyle entry is read, and the table's own attributes and style are
  // passed over.
  bool pattern;  // read through the table's own attributes and style
  std::optional<double> weight;
  // A view into the property that holds the colour, so the document must outlive the cached
  // stroke.
  std::optional<std::string_view> color;
  std::optional<double> tint;
};

// What the edges of one table share while they are worked out. It refers to the table and grid
// without owning them, and its caches fill as edges are asked for, so it is passed by non-const
// pointer or reference and one instance serves a whole table in write_table.
struct TableContext {
  const udm::Table& table;
  const CellGrid& grid;
  // An entry holding no value means the row was looked up and has no region style; a missing entry
  // means it was not looked up yet.
  std::unordered_map<uint32_t, std::optional<std::string>> regions;  // by row index
  // The line pattern counts: start and end rows, start and end columns; read on first use.
  std::optional<std::array<uint64_t, 4>> pattern_counts;
  // The strokes read so far (at most the eight kinds, each read two ways): every cell edge asks.
  std::vector<TableStroke> strokes;
};

// Searches by the row's stated index, not its place in the vector, and takes the first match.
// cell_edge_strokes calls it only for rows not yet in TableContext::regions.
std::optional<std::string> region_of_row(Ctx& ctx, const udm::Table& table, uint32_t row_index) {
  for (const udm::TableRow& r : table.rows)
    if (r.index == row_index) return cell_region_style(ctx.doc.table_styles, table, r.header, r.footer);
  return std::nullopt;
}

// The row or column line pattern after row (or column) k, and whether the table has one.
std::pair<const StrokeKeys*, bool> stroke_pattern(const udm::Document& doc, TableContext& tc, bool rows, uint64_t k) {
  // The four counts are the same for the whole table, so they are looked up once and kept in the
  // context.
  if (!tc.pattern_counts) {
    auto count = [&](std::string_view key) -> uint64_t {
      auto v = number_of(table_style_lookup(doc.table_styles, tc.table, key));
      // An absent or negative count means no lines of that kind, and a fraction is cut off: 2.7
      // counts as 2.
      if (!v || *v < 0) return 0;
      return support::truncate_to<uint32_t>(*v);
    };
    tc.pattern_counts = std::array<uint64_t, 4>{count("StartRowStrokeCount"), count("EndRowStrokeCount"),
                                                count("StartColumnStrokeCount"), count("EndColumnStrokeCount")};
  }
  const std::array<uint64_t, 4>& counts = *tc.pattern_counts;
  uint64_t start = rows ? counts[0] : counts[2];
  uint64_t end = rows ? counts[1] : counts[3];
  const StrokeKeys* start_keys = rows ? &kStartRow : &kStartColumn;
  // With no pattern the start keys are still returned, but the false flag makes table_stroke_of
  // read them from the kNoTableStyle entry alone.
  if (start + end == 0) return {start_keys, false};
  // The pattern repeats every start + end lines. With a start count of 1 and an end count of 2, k
  // = 0 takes the start stroke, 1 and 2 the end stroke, and 3 the start stroke again.
  if (k % (start + end) < start) return {start_keys, true};
  return {rows ? &kEndRow : &kEndColumn, true};
}

// The stroke type alone does not count: a cell that states only a type leaves the edge to its
// neighbour or the table, and that type is not used.
bool has_edge_stroke(const CellSource& cell, const SideKeys& side) {
  return cell.get(side.weight) || cell.get(side.color) || cell.get(side.tint);
}

// Word's border style for a stroke type: dotted and dashed types keep their look; every other
// type but solid becomes a single line and is tallied for one note per document.
std::string_view border_style(Ctx& ctx, const udm::PropertyValue* type) {
  auto t = text_of(type);
  if (!t || *t == "StrokeStyle/$ID/Solid") return "single";
  std::string lower(*t);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Dots are looked for first, so a type whose name has both "dot" and "dash" becomes dotted.
  if (lower.find("dot") != std::string::npos) return "dotted";
  if (lower.find("dash") != std::string::npos) return "dashed";
  ++ctx.tally.stroke_types[std::string(*t)];
  return "single";
}

// An edge without colour means no line. It results from a missing, zero, negative or NaN weight,
// which the negated comparison catches together, and from a colour that swatch_hex does not
// resolve. The style is left for the caller to set.
EdgeStroke edge_of(Ctx& ctx, std::optional<double> weight, std::optional<std::string_view> color,
                   std::optional<double> tint) {
  EdgeStroke e;
  if (!weight || !(*weight > 0)) return e;
  e.color = swatch_hex(ctx, color, tint);
  if (e.color) e.size = eighths(*weight);
  return e;
}

// Returns the cached stroke or reads and stores it. The reference points into tc.strokes, which
// may move when another stroke is added, so copy what is needed before the next call.
const TableStroke& table_stroke_of(Ctx& ctx, TableContext& tc, const StrokeKeys& keys, bool pattern) {
  for (const TableStroke& s : tc.strokes)
    if (s.keys == &keys && s.pattern == pattern) return s;
  // Without a pattern this does just the last step of table_style_lookup, leaving out the table's
  // attributes and its own style.
  auto table_attr = [&](std::string_view key) -> const udm::PropertyValue* {
    if (pattern) return table_style_lookup(ctx.doc.table_styles, tc.table, key);
    auto it = ctx.doc.table_styles.find(kNoTableStyle);
    if (it == ctx.doc.table_styles.end()) return nullptr;
    if (const udm::PropertyValue* v = it->second.resolved.get(key)) return v;
    return it->second.props.get(key);
  };
  return tc.strokes.emplace_back(TableStroke{&keys, pattern, number_of(table_attr(keys.weight)),
                                             text_of(table_attr(keys.color)), number_of(table_attr(keys.tint))});
}

// Without a context the edge comes from the cell's sources alone. With one it starts from the
// table's stroke for that line, and weight, colour and tint are then each replaced by the cell's
// value or, failing that, by the one the neighbour gives its facing edge.
EdgeStroke cell_edge_strokes(Ctx& ctx, TableContext* tc, const udm::TableCell& cell, const CellSource& source,
                             Side side) {
  const SideKeys& keys = kSideKeys[side];
  if (!tc) {
    std::optional<double> weight = number_of(source.get(keys.weight));
    if (!weight || !(*weight > 0)) return {};
    EdgeStroke e = edge_of(ctx, weight, text_of(source.get(keys.color)), number_of(source.get(keys.tint)));
    if (e.color) e.style = border_style(ctx, source.get(keys.type));
    return e;
  }
  const udm::Table& table = tc->table;
  const CellGrid& grid = tc->grid;
  uint64_t row = cell.row, col = cell.column;
  uint64_t cspan = span_of(cell.column_span), rspan = span_of(cell.row_span);
  const StrokeKeys* stroke = nullptr;
  bool pattern = true;  // outer borders always go through the table lookup
  const udm::TableCell* neighbour = nullptr;
  Side facing = kTop;
  if (side == kTop) {
    if (row == 0) stroke = &kTopBorder;
    else {
      // Line k lies after row k, so both cells at a line arrive at the same pattern stroke.
      // Between rows 2 and 3, the lower cell asks for 3 - 1 = 2 and the upper one, with a span of
      // 1, for 2 + 1 - 1 = 2.
      std::tie(stroke, pattern) = stroke_pattern(ctx.doc, *tc, true, row - 1);
      // One neighbour is asked, the one at the cell's first column. A wide cell with several cells
      // above it takes only the leftmost into account, and a gap there gives no neighbour. The
      // other sides work alike, from the cell's first row or column.
      neighbour = grid.at(row - 1, col);
      facing = kBottom;
    }
  } else if (side == kLeft) {
    if (col == 0) stroke = &kLeftBorder;
    else {
      std::tie(stroke, pattern) = stroke_pattern(ctx.doc, *tc, false, col - 1);
      neighbour = grid.at(row, col - 1);
      facing = kRight;
    }
  } else if (side == kRight) {
    // The comparison allows for a span that runs past the grid; such a cell still ends at the
    // table's outer border.
    if (col + cspan >= grid.columns) stroke = &kRightBorder;
    else {
      std::tie(stroke, pattern) = stroke_pattern(ctx.doc, *tc, false, col + cspan - 1);
      neighbour = grid.at(row, col + cspan);
      facing = kLeft;
    }
  } else {
    if (row + rspan >= grid.rows) stroke = &kBottomBorder;
    else {
      std::tie(stroke, pattern) = stroke_pattern(ctx.doc, *tc, true, row + rspan - 1);
      neighbour = grid.at(row + rspan, col);
      facing = kTop;
    }
  }
  const TableStroke& table_stroke = table_stroke_of(ctx, *tc, *stroke, pattern);
  std::optional<double> weight = table_stroke.weight;
  std::optional<std::string_view> color = table_stroke.color;
  std::optional<double> tint = table_stroke.tint;

  const SideKeys& facing_keys = kSideKeys[facing];
  std::optional<CellSource> other;
  if (neighbour) {
    // The region is that of the row where the neighbour starts, which for a vertically merged
    // neighbour may lie above the row that touches this cell. write_table fills the map
    // beforehand; cell_borders starts with an empty one, and rows are added here.
    auto it = tc->regions.find(neighbour->row);
    if (it == tc->regions.end()) it = tc->regions.emplace(neighbour->row, region_of_row(ctx, table, neighbour->row)).first;
    other = cell_source(ctx.doc.cell_styles, *neighbour, it->second);
  }
  bool cell_counts = has_edge_stroke(source, keys);
  bool neighbour_counts = other && has_edge_stroke(*other, facing_keys);
  // Works attribute by attribute. If the cell states only a weight of 2 and the neighbour's facing
  // edge a weight of 1 and a colour, the edge gets weight 2 with the neighbour's colour, and its
  // tint still comes from the table.
  auto edge_attr = [&](std::string_view SideKeys::*key) -> const udm::PropertyValue* {
    if (cell_counts)
      if (const udm::PropertyValue* v = source.get(keys.*key)) return v;
    if (neighbour_counts)
      if (const udm::PropertyValue* v = other->get(facing_keys.*key)) return v;
    return nullptr;
  };
  // A value that cannot be read as the wanted kind leaves the table's value in place.
  if (auto w = number_of(edge_attr(&SideKeys::weight))) weight = w;
  if (auto c = text_of(edge_attr(&SideKeys::color))) color = c;
  if (auto t = number_of(edge_attr(&SideKeys::tint))) tint = t;
  EdgeStroke e = edge_of(ctx, weight, color, tint);
  // Unlike the other attributes, the type comes from one side only: the cell's when its edge
  // counts, even if it states none, else the neighbour's. An edge stroked by the table alone keeps
  // the default style of EdgeStroke.
  if (e.color && (cell_counts || neighbour_counts))
    e.style = border_style(ctx, cell_counts ? source.get(keys.type) : other->get(facing_keys.type));
  return e;
}

// `own`: the cell's own place, not a continuation below it (a merged cell's front diagonal is
// counted once).
CellBorders borders_for(Ctx& ctx, const udm::TableCell& cell, const std::optional<std::string>& region, TableContext* tc,
                        bool own = true) {
  // The sources are found once here and serve the four edges, the diagonals and the fill.
  const CellSource source = cell_source(ctx.doc.cell_styles, cell, region);
  CellBorders b;
  b.top = cell_edge_strokes(ctx, tc, cell, source, kTop);
  b.left = cell_edge_strokes(ctx, tc, cell, source, kLeft);
  b.bottom = cell_edge_strokes(ctx, tc, cell, source, kBottom);
  b.right = cell_edge_strokes(ctx, tc, cell, source, kRight);
  auto get = [&](std::string_view key) { return source.get(key); };
  bool tl = flag_on(get("TopLeftDiagonalLine")), tr = flag_on(get("TopRightDiagonalLine"));
  // Both diagonals share one weight, colour and style. A missing weight counts as 0 and, like an
  // unresolved colour, leaves the cell without diagonals even when a flag is on.
  if (tl || tr) {
    double weight = number_of(get("DiagonalLineStrokeWeight")).value_or(0);
    std::optional<std::string> color;
    if (weight > 0) color = swatch_hex(ctx, text_of(get("DiagonalLineStrokeColor")), number_of(get("DiagonalLineStrokeTint")));
    if (color) {
      b.diagonal_size = eighths(weight);
      b.diagonal_style = border_style(ctx, get("DiagonalLineStrokeType"));
      if (own && flag_on(get("DiagonalLineInFront"))) count_fallback(ctx, "diag_front");
      if (tl) b.tl2br = color;
      if (tr) b.tr2bl = color;
    }
  }
  b.fill = swatch_hex(ctx, text_of(get("FillColor")), number_of(get("FillTint")));
  return b;
}

// How far the leading of a cell's first or last paragraph exceeds its largest point size, or 0.
double leading_gap(const udm::Document& doc, const udm::Paragraph* p, const SlotCache* cache) {
  // A leading of 14 on text of at most 10 points gives 4. No paragraph, an unknown leading or
  // size, or a leading no larger than the text gives 0.
  if (!p) return 0;
  const ParagraphRuns runs(doc, *p, cache);
  auto leading = para_leading(runs, runs.dominant());
  auto size = para_max_point_size(runs);
  if (leading && size && *leading > *size) return *leading - *size;
  return 0;
}

// The gaps of the first and the last paragraph (one paragraph's once), times 0.8 and 0.2: the
// leading's share above the first line and below the last.
std::pair<double, double> leading_excess(const udm::Document& doc, const udm::Paragraph* first,
                                         const udm::Paragraph* last, const SlotCache* cache) {
  // A gap of 4 in both paragraphs gives 3.2 above and 0.8 below. When first and last are the same
  // paragraph its gap is reused, which saves building its runs twice.
  const double top = leading_gap(doc, first, cache);
  const double bottom = last == first ? top : leading_gap(doc, last, cache);
  return {0.8 * top, 0.2 * bottom};
}

// Looks only at the cell's direct blocks: other kinds are skipped and paragraphs nested in them
// are not found. Without a direct paragraph both pointers are null.
std::pair<const udm::Paragraph*, const udm::Paragraph*> first_last_paragraphs(const udm::TableCell& cell) {
  const udm::Paragraph *first = nullptr, *last = nullptr;
  for (const udm::Block& b : cell.blocks)
    if (const udm::Paragraph* p = b.paragraph()) {
      if (!first) first = p;
      last = p;
    }
  return {first, last};
}

// Reads the cell's own attributes only, not its styles. Such cells get no leading correction from
// either function below.
bool leading_offset(const udm::TableCell& cell) {
  auto f = cell.attrs.text("FirstBaselineOffset");
  return f && *f == "LeadingOffset";
}

}  // namespace

// For a single cell. Edges take the table and neighbours into account only when both table and
// grid are given. The context lasts for this call, so asking for many cells this way repeats the
// lookups that write_table does once.
CellBorders cell_borders(Ctx& ctx, const udm::TableCell& cell, const std::optional<std::string>& region,
                         const udm::Table* table, const CellGrid* grid) {
  if (table && grid) {
    TableContext tc{*table, *grid, {}, {}, {}};
    return borders_for(ctx, cell, region, &tc);
  }
  return borders_for(ctx, cell, region, nullptr);
}

// Lowers the top and bottom insets by the space the leading already takes up, not going below 0.
// With insets of 4 and a leading of 14 on 10 point text, the top becomes 4 - 3.2 = 0.8 and the
// bottom 4 - 0.8 = 3.2. If one of the four insets is not stated, the result is none and no margins
// are written.
std::optional<CellInsets> cell_text_insets(const udm::Document& document, const udm::TableCell& cell,
                                           const SlotCache* cache) {
  auto top = cell.attrs.number("TextTopInset"), left = cell.attrs.number("TextLeftInset");
  auto bottom = cell.attrs.number("TextBottomInset"), right = cell.attrs.number("TextRightInset");
  if (!top || !left || !bottom || !right) return std::nullopt;
  CellInsets in{*top, *left, *bottom, *right};
  if (leading_offset(cell)) return in;
  auto [first, last] = first_last_paragraphs(cell);
  const auto [above, below] = leading_excess(document, first, last, cache);
  in.top = std::max(in.top - above, 0.0);
  in.bottom = std::max(in.bottom - below, 0.0);
  return in;
}

// The counterpart of cell_text_insets: the part of the leading that the insets are too small to
// absorb. A share of 3.2 above against a top inset of 2 leaves 1.2. Missing and NaN insets count
// as 0 here.
std::pair<double, double> cell_leading_overflow(const udm::Document& document, const udm::TableCell& cell,
                                                const SlotCache* cache) {
  auto [first, last] = first_last_paragraphs(cell);
  if (leading_offset(cell) || !first) return {0, 0};
  double top_inset = cell.attrs.number("TextTopInset").value_or(0);
  double bottom_inset = cell.attrs.number("TextBottomInset").value_or(0);
  if (std::isnan(top_inset)) top_inset = 0;
  if (std::isnan(bottom_inset)) bottom_inset = 0;
  const auto [top, bottom] = leading_excess(document, first, last, cache);
  return {std::max(top - top_inset, 0.0), std::max(bottom - bottom_inset, 0.0)};
}

// Word's schema fixes the order of these child elements: width, span, merge, borders, shading,
// margins, vertical alignment. A new property has to go in at its own place or the document may be
// rejected.
void write_cell_pr(Xml& xml, long long width, uint64_t span, std::optional<std::string_view> vmerge,
                   const udm::TableCell* cell, const CellBorders* borders, const CellInsets* insets) {
  xml.open("w:tcPr");
  xml.empty("w:tcW", {{"w:w", num(width)}, {"w:type", "dxa"}});
  if (span > 1) xml.empty("w:gridSpan", {{"w:val", num(span)}});
  if (vmerge) {
    // A vMerge without a value continues the merge from the cell above; only the first cell of a
    // merge says "restart".
    if (*vmerge == "restart") xml.empty("w:vMerge", {{"w:val", "restart"}});
    else xml.empty("w:vMerge");
  }
  if (borders) {
    xml.open("w:tcBorders");
    auto edge = [&](std::string_view name, const std::optional<std::string>& color, uint32_t size, std::string_view style) {
      // An edge without colour is stated as nil rather than left out, so that no line is taken
      // from elsewhere.
      if (!color) xml.empty(name, {{"w:val", "nil"}});
      else xml.empty(name, {{"w:val", style}, {"w:sz", num(size)}, {"w:space", "0"}, {"w:color", *color}});
    };
    // When this flag is off the four sides are not mentioned and stay as the table's style has
    // them, while diagonals and fill are still written.
    if (borders->edges) {
      edge("w:top", borders->top.color, borders->top.size, borders->top.style);
      edge("w:left", borders->left.color, borders->left.size, borders->left.style);
      edge("w:bottom", borders->bottom.color, borders->bottom.size, borders->bottom.style);
      edge("w:right", borders->right.color, borders->right.size, borders->right.style);
    }
    // Diagonals go only into an unmerged cell or the first cell of a merge; the continuing cells
    // would otherwise repeat them in each row.
    if (!vmerge || *vmerge == "restart") {
      if (borders->tl2br) edge("w:tl2br", borders->tl2br, borders->diagonal_size, borders->diagonal_style);
      if (borders->tr2bl) edge("w:tr2bl", borders->tr2bl, borders->diagonal_size, borders->diagonal_style);
    }
    xml.close("w:tcBorders");
    if (borders->fill) xml.empty("w:shd", {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", *borders->fill}});
  }
  if (cell && insets)
    xml.open("w:tcMar")
        .empty("w:top", {{"w:w", num(unsigned_twips(insets->top))}, {"w:type", "dxa"}})
        .empty("w:left", {{"w:w", num(unsigned_twips(insets->left))}, {"w:type", "dxa"}})
        .empty("w:bottom", {{"w:w", num(unsigned_twips(insets->bottom))}, {"w:type", "dxa"}})
        .empty("w:right", {{"w:w", num(unsigned_twips(insets->right))}, {"w:type", "dxa"}})
        .close("w:tcMar");
  // Only these three values are written. Any other leaves the element out, and Word then aligns to
  // the top.
  if (cell)
    if (auto vj = cell->attrs.text("VerticalJustification")) {
      if (*vj == "TopAlign") xml.empty("w:vAlign", {{"w:val", "top"}});
      else if (*vj == "CenterAlign") xml.empty("w:vAlign", {{"w:val", "center"}});
      else if (*vj == "BottomAlign") xml.empty("w:vAlign", {{"w:val", "bottom"}});
    }
  xml.close("w:tcPr");
}

// Leaves both w:tc and w:tcPr open. The caller adds further properties, closes w:tcPr, writes the
// content and closes w:tc.
void write_grid_cell(Xml& xml, long long width, uint64_t span, std::optional<std::string_view> vmerge) {
  xml.open("w:tc").open("w:tcPr");
  xml.empty("w:tcW", {{"w:w", num(width)}, {"w:type", "dxa"}});
  if (span > 1) xml.empty("w:gridSpan", {{"w:val", num(span)}});
  if (vmerge) {
    if (*vmerge == "restart") xml.empty("w:vMerge", {{"w:val", "restart"}});
    else xml.empty("w:vMerge");
  }
}

// ---- the table writer -----------------------------------------------------------------------

namespace {

// Style works out edges from table, neighbours and cell; Cell uses each cell's own sources; Grid
// relies on Word's TableGrid style and writes cell borders only where diagonals need them.
// write_table picks one for the whole table.
enum class BorderMode { Style, Cell, Grid };

bool autogrow_false(const udm::TableRow& row) { return explicitly_false(row.attrs.get("AutoGrow")); }

// In points. A cell of 2000 twips is 100 points wide, and side insets of 4 each leave 92. Missing
// and NaN insets count as 0, and insets wider than the cell give a negative result.
double cell_inner_width(const udm::TableCell& cell, double width_pt) {
  auto inset = [&](std::string_view key) {
    auto v = cell.attrs.number(key);
    return v && !std::isnan(*v) ? *v : 0.0;
  };
  return width_pt - inset("TextLeftInset") - inset("TextRightInset");
}

// Whether the row's text fits its InDesign height the same way in Word as in InDesign.
bool row_fits(Ctx& ctx, const udm::TableRow& row, const std::vector<long long>& widths) {
  // Returns false in any doubtful case, which makes the caller write the height as a minimum, so
  // the row can still grow. True needs at least one cell whose leading overflows its insets by a
  // point or more, and equal line counts in each cell.
  bool any_space = false;
  for (const udm::TableCell& cell : row.cells) {
    auto [t, b] = cell_leading_overflow(ctx.doc, cell, &ctx.attr_cache);
    if (t + b >= 1.0) any_space = true;
  }
  if (!any_space || ctx.faces.empty()) return false;
  for (const udm::TableCell& cell : row.cells) {
    if (cell.blocks.empty()) return false;
    std::vector<const udm::Paragraph*> paras;
    std::optional<double> prev;
    for (const udm::Block& b : cell.blocks) {
      const udm::Paragraph* p = b.paragraph();
      if (!p) return false;
      // Inline frames and rebuilt equations stand taller than the lines the composer measures.
      for (const udm::TextRun& r : p->runs)
        if (std::holds_alternative<udm::content::Frame>(r.content) || !r.math.empty()) return false;
      // Each paragraph must have a known leading within 0.01 of the one before it in the cell.
      auto l = para_leading(ctx.doc, *p, nullptr, &ctx.attr_cache);
      if (!l || (prev && std::fabs(*prev - *l) > 0.01)) return false;
      prev = l;
      paras.push_back(p);
    }
    // Column widths are in twips, hence the division by 20 to get the points the composer works
    // with.
    const long long w = width_sum(widths, cell.column, span_of(cell.column_span));
    double width = cell_inner_width(cell, static_cast<double>(w) / 20);
    // Only the line counts are compared; Word's is not composed when InDesign's has none.
    const std::optional<uint64_t> indesign = composed_line_count(ctx, paras, 0, width);
    if (!indesign) return false;
    const std::optional<uint64_t> word = composed_line_count(ctx, paras, 1, width);
    if (!word || *indesign != *word) return false;
  }
  return true;
}

}  // namespace

void write_table(Xml& xml, Ctx& ctx, const udm::Table& table) {
  // Cleared before either way out of this function, so text after the table is neither taken for
  // the first in its box nor measured against the paragraph before the table.
  ctx.box_start = false;
  ctx.prev_leading.reset();
  const udm::Document& doc = ctx.doc;
  if (ctx.table_depth >= static_cast<uint32_t>(udm::kMaxBlockDepth)) {
    // Tables nested this deep are written as their paragraphs, in order: nothing is lost and the
    // nesting the input controls stays bounded.
    std::vector<const udm::Paragraph*> paragraphs;
    for (const udm::TableRow& row : table.rows)
      for (const udm::TableCell& cell : row.cells)
        udm::for_each_paragraph(cell.blocks, [&](const udm::Paragraph& p) { paragraphs.push_back(&p); });
    for (const udm::Paragraph* p : paragraphs) write_paragraph(xml, ctx, *p);
    return;
  }
  // Lowers the depth again on whichever path leaves the function, including the early return for a
  // table without columns.
  struct DepthGuard {
    uint32_t& depth;
    explicit DepthGuard(uint32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(ctx.table_depth);

  // The column count is the larger of the stated widths and the furthest cell end, with a cap.
  // Three widths and a cell at column 3 spanning 2 give 5 columns; no widths and a cell reaching
  // 5000 give 1024. More stated widths than the cap are kept.
  uint64_t stated = table.column_widths.size();
  uint64_t columns = stated;
  for (const udm::TableRow& row : table.rows)
    for (const udm::TableCell& cell : row.cells) columns = std::max(columns, uint64_t{cell.column} + span_of(cell.column_span));
  columns = std::min(columns, std::max(stated, kMaxGridColumns));
  // Without columns nothing is written, not even an empty table element.
  if (columns == 0) return;

  std::vector<long long> widths;
  widths.reserve(columns);
  for (double w : table.column_widths) widths.push_back(column_twips(w));
  if (stated < columns) {
    ctx.push_diagnostic(DiagLevel::Info, "DOCX005",
                        "table " + table.id + " has " + num(stated) + " column width(s) for " + num(columns) +
                            " columns; default width used");
    // Columns without a stated width get 1440 twips, which is one inch.
    widths.resize(columns, 1440);
  }
  const long long table_width = width_sum(widths);
  auto span_width = [&](uint64_t c, uint64_t span) { return width_sum(widths, c, span); };

  // Goes by a row's place in table.rows, whereas TableContext::regions goes by the row's stated
  // index. The two must not be mixed up.
  std::vector<std::optional<std::string>> regions;
  regions.reserve(table.rows.size());
  for (const udm::TableRow& row : table.rows) regions.push_back(cell_region_style(doc.table_styles, table, row.header, row.footer));

  BorderMode mode = BorderMode::Grid;
  bool diagonals = false;
  if (doc.table_styles.contains(kNoTableStyle) || (table.style && doc.table_styles.contains(*table.style))) {
    mode = BorderMode::Style;
  } else {
    for (size_t r = 0; r < table.rows.size() && mode == BorderMode::Grid; ++r)
      for (const udm::TableCell& cell : table.rows[r].cells) {
        const CellSource source = cell_source(doc.cell_styles, cell, regions[r]);
        // A fill or an edge weight from any of the cell's sources is enough for Cell mode; an edge
        // colour or tint alone is not. One such cell decides for the whole table.
        bool found = source.get("FillColor") != nullptr;
        for (const SideKeys& side : kSideKeys) found = found || source.get(side.weight);
        if (found) {
          mode = BorderMode::Cell;
          break;
        }
      }
    if (mode == BorderMode::Grid)
      for (size_t r = 0; r < table.rows.size() && !diagonals; ++r)
        for (const udm::TableCell& cell : table.rows[r].cells)
          if (const CellSource source = cell_source(doc.cell_styles, cell, regions[r]);
              flag_on(source.get("TopLeftDiagonalLine")) || flag_on(source.get("TopRightDiagonalLine"))) {
            diagonals = true;
            break;
          }
  }
  // The context keeps a reference to this grid, so the grid is declared first and filled before
  // the context is made.
  CellGrid grid;
  std::optional<TableContext> tc;
  if (mode == BorderMode::Style) {
    grid = build_cell_grid(table.rows, table.rows.size(), columns);
    tc.emplace(TableContext{table, grid, {}, {}, {}});
    // If two rows state the same index the first one's region is kept, as region_of_row would
    // choose.
    for (size_t r = 0; r < table.rows.size(); ++r) tc->regions.try_emplace(table.rows[r].index, regions[r]);
  }
  // No value means that the cell gets no border or shading elements and looks as the TableGrid
  // style has it.
  auto borders_of = [&](const udm::TableCell& cell, const std::optional<std::string>& region,
                        bool own = true) -> std::optional<CellBorders> {
    switch (mode) {
      case BorderMode::Style: return borders_for(ctx, cell, region, &*tc, own);
      case BorderMode::Cell: return borders_for(ctx, cell, region, nullptr, own);
      case BorderMode::Grid: {
        if (!diagonals) return std::nullopt;
        if (!flag_on(table_style_attr(doc.cell_styles, cell, region, "TopLeftDiagonalLine")) &&
            !flag_on(table_style_attr(doc.cell_styles, cell, region, "TopRightDiagonalLine")))
          return std::nullopt;
        return borders_for(ctx, cell, region, nullptr);
      }
    }
    return std::nullopt;
  };

  xml.open("w:tbl").open("w:tblPr");
  if (mode == BorderMode::Grid) xml.empty("w:tblStyle", {{"w:val", "TableGrid"}});
  xml.empty("w:tblW", {{"w:w", num(table_width)}, {"w:type", "dxa"}});
  std::optional<std::string_view> justification;
  // A justification given for the table wins over the one of its host paragraph's style. Values
  // other than the centred and right ones below write nothing, which leaves the table at Word's
  // default side.
  if (auto h = table.meta.ext.text("host_justification")) justification = *h;
  else if (auto s = table.meta.ext.text("host_paragraph_style"))
    if (auto it = doc.paragraph_styles.find(*s); it != doc.paragraph_styles.end())
      justification = it->second.resolved.text("Justification");
  if (justification) {
    if (*justification == "CenterAlign" || *justification == "CenterJustified") xml.empty("w:jc", {{"w:val", "center"}});
    else if (*justification == "RightAlign" || *justification == "RightJustified") xml.empty("w:jc", {{"w:val", "right"}});
  }
  // Fixed layout makes Word keep the grid's widths instead of fitting the columns to their
  // content.
  xml.empty("w:tblLayout", {{"w:type", "fixed"}}).close("w:tblPr");
  xml.open("w:tblGrid");
  for (long long w : widths) xml.empty("w:gridCol", {{"w:w", num(w)}});
  xml.close("w:tblGrid");

  // Rows a vertically merged cell continues into; keys beyond the table's rows are never asked.
  uint64_t last_row = 0;
  for (const udm::TableRow& row : table.rows) last_row = std::max<uint64_t>(last_row, row.index);
  std::unordered_map<uint64_t, const udm::TableCell*> continuation;
  for (const udm::TableRow& row : table.rows)
    for (const udm::TableCell& cell : row.cells) {
      uint64_t rs = span_of(cell.row_span);
      if (rs < 2) continue;
      // A cell at row 1 spanning 3 would end at row 3; if the last row is 2, only row 2 is
      // entered. Clipping also keeps a huge span from filling the map. Only the cell's first
      // column is entered, because a continuation is written as one cell with the same column
      // span.
      uint64_t end = std::min<uint64_t>(uint64_t{cell.row} + rs - 1, last_row);
      for (uint64_t r = uint64_t{cell.row} + 1; r <= end; ++r) continuation[key_of(r, cell.column)] = &cell;
    }

  // A nested table must not disturb the state of the row it sits in.
  RowState saved_row_state = ctx.row_state;
  for (size_t ri = 0; ri < table.rows.size(); ++ri) {
    const udm::TableRow& row = table.rows[ri];
    xml.open("w:tr");
    // Row height: exact or at least, less an allowance for the cells' margins.
    RowState state;
    bool ag_false = autogrow_false(row);
    // A fixed row gets an exact height, and one that may grow gets it only when row_fits finds
    // that the text comes out the same. Without a height nothing is exact and no height element is
    // written.
    if (!row.height) state.exact = false;
    else if (ag_false) state.exact = true;
    else state.exact = row_fits(ctx, row, widths);
    std::vector<std::optional<CellInsets>> insets;
    insets.reserve(row.cells.size());
    for (const udm::TableCell& cell : row.cells) insets.push_back(cell_text_insets(doc, cell, &ctx.attr_cache));
    if (!row.cells.empty()) {
      double min_top = std::numeric_limits<double>::infinity(), min_bottom = min_top;
      for (size_t i = 0; i < row.cells.size(); ++i) {
        // A cell that spans rows or has no insets counts as 0 here and so brings the row's floor
        // down to 0.
        bool spans = span_of(row.cells[i].row_span) >= 2;
        double t = spans || !insets[i] ? 0 : insets[i]->top, b = spans || !insets[i] ? 0 : insets[i]->bottom;
        min_top = std::min(min_top, t);
        min_bottom = std::min(min_bottom, b);
      }
      bool equal = true;
      for (size_t i = 0; i < row.cells.size(); ++i) {
        double t = insets[i] ? insets[i]->top : 0, b = insets[i] ? insets[i]->bottom : 0;
        if (!(std::fabs(t - min_top) < 0.01 && std::fabs(b - min_bottom) < 0.01)) equal = false;
      }
      // A floor is set only when the cells differ. Top insets of 4 and 2 with bottoms of 4 give a
      // floor of 2 and 4: both cells are written with those margins, and the first one's other 2
      // points move into its content below.
      if (!equal) state.floor = std::pair{min_top, min_bottom};
    }
    if (row.header || row.height) {
      xml.open("w:trPr");
      if (row.height) {
        // `p` is the part of the height taken off for margins: only the bottom in an exact row,
        // top and bottom otherwise. A height of 40 with a floor of 2 and 4 becomes 36 exact or 34
        // at least. Without a floor the largest sum among the cells counts.
        double h = *row.height, p = 0;
        if (state.floor) {
          p = state.floor->second + (state.exact ? 0 : state.floor->first);
        } else if (!row.cells.empty()) {
          for (const auto& in : insets)
            if (in) p = std::max(p, state.exact ? in->bottom : in->top + in->bottom);
        }
        // In a fixed row that the margins would all but fill, they are dropped and the full height
        // is written: a height of 4 with a bottom margin of 3.5 leaves only 0.5. The zero_padding
        // flag then stops the lost margins from coming back as spacing in the content.
        if (h - p < 1.0 && ag_false) {
          state.floor = std::pair{0.0, 0.0};
          p = 0;
          state.zero_padding = true;
        }
        xml.empty("w:trHeight", {{"w:val", num(twips(std::max(h - p, 0.0)))}, {"w:hRule", state.exact ? "exact" : "atLeast"}});
      }
      // Word repeats rows marked like this at the top of each page the table runs on to.
      if (row.header) xml.empty("w:tblHeader");
      xml.close("w:trPr");
    }
    // The cells' content is written through ctx, so the row's state has to be in place before the
    // first cell.
    ctx.row_state = state;
    const std::optional<std::string>& region = regions[ri];

    std::unordered_map<uint64_t, size_t> starts;  // column -> first cell of the row starting there
    for (size_t i = 0; i < row.cells.size(); ++i) starts.try_emplace(row.cells[i].column, i);
    // Each step fills the place at c with a cell that starts there, the continuation of a merged
    // cell from above, or an empty cell, and moves on by the columns used. A cell that starts
    // inside the span of one already written in this row is therefore not reached.
    for (uint64_t c = 0; c < columns;) {
      if (auto s = starts.find(c); s != starts.end()) {
        const udm::TableCell& cell = row.cells[s->second];
        uint64_t span = span_of(cell.column_span);
        long long width = span_width(c, span);
        std::optional<CellBorders> borders = borders_of(cell, region);
        xml.open("w:tc");
        // Margins brought down to the row's floor; the difference moves into the content.
        std::optional<CellInsets> in = insets[s->second];
        double extra_top = 0, extra_bottom = 0;
        if (state.floor && in) {
          // The part of each inset above the floor is remembered before the insets are overwritten
          // with the floor. For an inset of 4 and a floor of 2 the margin becomes 2 and extra_top
          // 2.
          if (!state.zero_padding) {
            extra_top = std::max(in->top - state.floor->first, 0.0);
            extra_bottom = std::max(in->bottom - state.floor->second, 0.0);
          }
          in->top = state.floor->first;
          in->bottom = state.floor->second;
        }
        write_cell_pr(xml, width, span, span_of(cell.row_span) >= 2 ? std::optional<std::string_view>("restart") : std::nullopt,
                      &cell, borders ? &*borders : nullptr, in ? &*in : nullptr);
        // A cell is a text box of its own: spacing and leading must not carry over from the cell
        // before it or from the text around the table. The old values are put back after the
        // content is written.
        bool saved_box = ctx.box_start;
        std::optional<double> saved_width = ctx.text_width;
        std::optional<ParagraphLeadingState> saved_leading = std::exchange(ctx.prev_leading, std::nullopt);
        std::optional<double> saved_pending = std::exchange(ctx.pending_space_before, std::nullopt);
        bool saved_cell = ctx.in_cell, saved_bare = std::exchange(ctx.in_bare_grid_cell, false);
        ctx.box_start = true;
        ctx.text_width = cell_inner_width(cell, static_cast<double>(width) / 20);
        ctx.in_cell = true;

        std::optional<std::vector<udm::Block>> adjusted;
        if (state.exact) {
          // With an exact height the row cannot make room for leading that the top inset did not
          // absorb, so the text is raised by that amount through the baseline shift.
          double t = cell_leading_overflow(doc, cell, &ctx.attr_cache).first;
          if (t > 0.01) {
            adjusted = cell.blocks;
            for (udm::Block& b : *adjusted)
              if (udm::Paragraph* p = b.paragraph())
                for (udm::TextRun& run : p->runs) {
                  // The shift is read with inherited values included and the sum is set on the
                  // run, so a shift from a style is added to rather than lost. With 1.2 of
                  // overflow and a shift of 1 the run gets 2.2.
                  double shift = attr_number(run_view(doc, *p, run), "BaselineShift").value_or(0);
                  run.attrs.insert("BaselineShift", shift + t);
                }
          }
        }
        // The surplus bottom margin becomes space after the last paragraph, on top of what that
        // paragraph already has. If the cell ends in another kind of block the surplus is dropped.
        if (extra_bottom > 0.005) {
          const std::vector<udm::Block>& current = adjusted ? *adjusted : cell.blocks;
          if (!current.empty() && current.back().paragraph()) {
            // The blocks are copied only when something has to change, and an earlier copy with
            // raised baselines is reused, so the document itself stays as it was.
            if (!adjusted) adjusted = cell.blocks;
            udm::Paragraph& last = *adjusted->back().paragraph();
            double after = attr_number(paragraph_view(doc, last), "SpaceAfter").value_or(0);
            last.attrs.insert("SpaceAfter", after + extra_bottom);
          }
        }
        // The surplus top margin is handed on through ctx, for the first block only if it is a
        // paragraph. This must come after the pending space was cleared above, or it would be
        // lost.
        if (!cell.blocks.empty() && extra_top > 0.005 && cell.blocks.front().paragraph()) ctx.pending_space_before = extra_top;
        write_blocks(xml, ctx, adjusted ? *adjusted : cell.blocks, true);

        ctx.box_start = saved_box;
        ctx.text_width = saved_width;
        ctx.prev_leading = std::move(saved_leading);
        ctx.pending_space_before = saved_pending;
        ctx.in_cell = saved_cell;
        ctx.in_bare_grid_cell = saved_bare;
        xml.close("w:tc");
        c += span;
      } else if (auto k = continuation.find(key_of(row.index, c)); k != continuation.end()) {
        const udm::TableCell& cell = *k->second;
        uint64_t span = span_of(cell.column_span);
        std::optional<CellBorders> borders;
        // The edges are worked out again for each continuing row, with the region style of this
        // row and not that of the row where the cell starts. In Grid mode a continuation gets no
        // borders of its own.
        if (mode != BorderMode::Grid) borders = borders_of(cell, region, false);
        xml.open("w:tc");
        write_cell_pr(xml, span_width(c, span), span, "continue", nullptr, borders ? &*borders : nullptr, nullptr);
        // Word requires at least a paragraph in each table cell, so cells without content get an
        // empty one.
        xml.empty("w:p").close("w:tc");
        c += span;
      } else {
        // The count goes up for each empty cell, but only the first kEmptyCellsTold of the tally
        // are reported one by one, which keeps a sparse table from flooding the diagnostics.
        if (ctx.tally.empty_cells++ < kEmptyCellsTold)
          ctx.push_diagnostic(DiagLevel::Info, "DOCX004", "table " + table.id + " row " + num(row.index) + " col " +
                                                              num(c) + ": no cell; empty cell written");
        xml.open("w:tc");
        // A gap is filled one column at a time, so three missing columns give three empty cells,
        // each as wide as its own grid column.
        write_cell_pr(xml, widths[c], 1, std::nullopt, nullptr, nullptr, nullptr);
        xml.empty("w:p").close("w:tc");
        c += 1;
      }
    }
    xml.close("w:tr");
  }
  xml.close("w:tbl");
  ctx.row_state = saved_row_state;
}

}  // namespace docx::body
