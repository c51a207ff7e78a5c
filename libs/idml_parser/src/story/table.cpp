/*
 * Builds a table block from a Table element. Row, Column and Cell children are first collected in
 * document order, each cell's content being walked in a context of its own; only then is the grid
 * sized, cut to its limits and filled. The size follows from the records and the cells found, so
 * spans, header and footer marks can be settled only after the last child has been read. Limits
 * are enforced at three points: the document's cell count before anything is built, each cell's
 * position as it is read, and the whole grid at the end.
 */
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "idml/package.h"
#include "idml/styles.h"
#include "internal.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/xml.h"

namespace idml::story_detail {

using support::attribute_by_local_name;
using support::local_name;

namespace {

// Table size limits: outside input must not make the writers allocate huge grids.
constexpr uint32_t kMaxRowIndex = 65'535;     // rows 0 .. 65,534
constexpr uint32_t kMaxColumnIndex = 1'024;   // columns 0 .. 1,023
// The two index limits alone would still allow over 67 million positions. This one allows, for
// example, 4,096 rows of 1,024 columns, which is exactly the limit and still accepted.
constexpr uint64_t kMaxGridPositions = 4'194'304;

// A missing attribute and one that does not parse look the same to the callers, which then use
// their default.
std::optional<uint32_t> u32_of(std::optional<std::string_view> v) { return v ? parse_u32(*v) : std::nullopt; }

std::optional<uint32_t> u32_attr(const pugi::xml_node& e, std::string_view name) {
  return u32_of(attribute_by_local_name(e, name));
}

std::optional<double> number_attr(const pugi::xml_node& e, std::string_view name) {
  auto v = attribute_by_local_name(e, name);
  if (!v) return std::nullopt;
  return support::parse_decimal(support::trim_white_space(*v), true);
}

// A Row element as read. Its index comes from Name, or else from the number of rows before it;
// records may be out of order, repeated or leave gaps until the grid is built.
struct RowRecord {
  uint32_t index;
  std::optional<double> height;
  udm::PropertyMap attrs;
};

// The index serves only to sort the widths; it is not kept in the table.
struct ColumnRecord {
  uint32_t index;
  double width;
};

}  // namespace

// `paragraph` is the paragraph the table sits in and may be null; it only supplies the host
// entries in the table's ext. The table is added to ctx.blocks as the last step, after the
// paragraph that was open, so the order of the text is kept.
void read_table(StoryContext& ctx, const pugi::xml_node& table, const ParagraphContext* paragraph) {
  // The table ends the open paragraph; its pending break is not applied.
  if (std::optional<ParagraphBuilder> open = std::exchange(ctx.open_paragraph, std::nullopt)) {
    open->pending_break = std::nullopt;
    push_paragraph(ctx, std::move(*open));
  }
  udm::Table t;
  t.id = std::string(attribute_by_local_name(table, "Self").value_or(""));
  // The document's table cells stay within their limit: a table that goes beyond is not read,
  // and the document is refused.
  TableCellCount& count = *ctx.diagnostics.table_cells;
  // The count is shared through the diagnostics and grows from table to table. Once a refusal
  // stands, further tables are passed over at once. Only direct Cell children are added here,
  // before any cell is built; a nested table adds its own when it is read.
  if (count.refusal) return;
  for (pugi::xml_node c = table.first_child(); c; c = c.next_sibling())
    count.cells += c.type() == pugi::node_element && local_name(c) == "Cell";
  if (count.cells > kMaxDocumentTableCells) return count.refuse(t.id, ctx.story_id);
  t.header_rows = u32_attr(table, "HeaderRowCount").value_or(0);
  t.footer_rows = u32_attr(table, "FooterRowCount").value_or(0);
  if (auto s = attribute_by_local_name(table, "AppliedTableStyle")) t.style = qualify_ref("TableStyle", *s);
  t.attrs = element_attributes_and_properties(
      table, {"Self", "AppliedTableStyle", "HeaderRowCount", "FooterRowCount", "BodyRowCount", "ColumnCount"});

  std::vector<RowRecord> rows;
  std::vector<ColumnRecord> columns;
  // With their ids; a deque, so that a table of many cells is never moved cell by cell.
  std::deque<std::pair<std::string, udm::TableCell>> cells;
  AttributeMapMemo cell_attrs({"Self", "Name", "RowSpan", "ColumnSpan", "AppliedCellStyle"});
  for (pugi::xml_node c = table.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local_name(c);
    if (name == "Row") {
      RowRecord r;
      // Without a usable Name the row takes the next place by count: the third Row gets index 2.
      // The clamp keeps the cast from wrapping.
      r.index = u32_attr(c, "Name").value_or(static_cast<uint32_t>(std::min<size_t>(rows.size(), UINT32_MAX)));
      r.height = number_attr(c, "SingleRowHeight");
      r.attrs = element_attributes_map(c, {"Self", "Name", "SingleRowHeight"});
      rows.push_back(std::move(r));
    } else if (name == "Column") {
      ColumnRecord col;
      col.index = u32_attr(c, "Name").value_or(static_cast<uint32_t>(std::min<size_t>(columns.size(), UINT32_MAX)));
      col.width = number_attr(c, "SingleColumnWidth").value_or(0);
      columns.push_back(col);
    } else if (name == "Cell") {
      // A cell carries many attributes: the ones read here are found in one pass.
      const auto [self, name_attr, column_span, row_span, applied_style] = support::attributes_by_local_name<5>(
          c, {"Self", "Name", "ColumnSpan", "RowSpan", "AppliedCellStyle"});
      std::string cell_id;
      if (self) {
        cell_id = std::string(*self);
      } else {
        // Cells without Self still need ids of their own, so their paragraphs do not collide.
        ++*ctx.selfless_cells;
        // The counter is reached through a pointer that the contexts of nested cells share, so
        // numbers do not repeat between a table and the tables inside it. In story "u1a" a count
        // of 3 gives "u1a:cell3".
        cell_id = ctx.story_id + ":cell" + std::to_string(*ctx.selfless_cells);
      }
      std::optional<uint32_t> column, row;
      if (const auto& cell_name = name_attr) {
        // The column comes first: "2:5" is column 2, row 5. Without a colon both stay empty and
        // the cell is skipped below.
        if (size_t colon = cell_name->find(':'); colon != std::string_view::npos) {
          column = parse_u32(cell_name->substr(0, colon));
          row = parse_u32(cell_name->substr(colon + 1));
        }
      }
      if (!column || !row) {
        push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML006",
                         "cell " + cell_id + " has a malformed Name attribute (expected \"col:row\"); cell skipped",
                         ctx.diag_context());
        continue;
      }
      // Besides limiting the grid, this keeps the column a valid position in per_column, which has
      // kMaxColumnIndex entries. It comes before the content is walked, so a skipped cell costs no
      // more work.
      if (*row >= kMaxRowIndex || *column >= kMaxColumnIndex) {
        push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML006",
                         "cell " + cell_id + " lies outside the table size limit; cell skipped", ctx.diag_context());
        continue;
      }
      udm::TableCell cell;
      cell.column = *column;
      cell.row = *row;
      cell.column_span = u32_of(column_span).value_or(1);
      cell.row_span = u32_of(row_span).value_or(1);
      if (applied_style) cell.style = qualify_ref("CellStyle", *applied_style);
      cell.attrs = cell_attrs(c);
      // The cell gets a fresh context, so its paragraphs do not mix with those around the table.
      // What the story needs as a whole is either passed in here or handed back after the walk:
      // the anchored story ids and the counts of text left out.
      StoryContext cell_ctx(ctx.story_id, cell_id, ctx.styles, ctx.diagnostics, ctx.story_ext, ctx.designmap);
      cell_ctx.selfless_cells = ctx.selfless_cells;
      cell_ctx.range_maps = ctx.range_maps;
      cell_ctx.reported_styles = ctx.reported_styles;
      walk_story(cell_ctx, c, nullptr, nullptr);
      for (std::string& s : cell_ctx.anchored_story_ids) ctx.anchored_story_ids.push_back(std::move(s));
      cell_ctx.anchored_story_ids.clear();
      ctx.tracked_deletions += cell_ctx.tracked_deletions;
      ctx.hidden_conditional_characters += cell_ctx.hidden_conditional_characters;
      cell.blocks = cell_ctx.finish();
      // The id goes along only for the messages about cells dropped later.
      cells.emplace_back(std::move(cell_id), std::move(cell));
    }
    else if (name == "Properties") continue;
    else
      push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML003",
                       "unknown element <" + std::string(name) + "> inside <Table " + t.id + ">; ignored",
                       ctx.diag_context());
  }

  // The sort is stable, so columns with the same index keep their document order.
  std::stable_sort(columns.begin(), columns.end(), [](const ColumnRecord& a, const ColumnRecord& b) { return a.index < b.index; });
  t.column_widths.reserve(columns.size());
  for (const ColumnRecord& c : columns) t.column_widths.push_back(c.width);
  std::stable_sort(rows.begin(), rows.end(), [](const RowRecord& a, const RowRecord& b) { return a.index < b.index; });

  // Too many grid positions: cells are given up from the last row upwards. The cells stay where
  // they are; `order` sorts them by row.
  std::vector<size_t> order(cells.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cells[a].second.row < cells[b].second.row; });
  std::vector<uint64_t> per_column(kMaxColumnIndex, 0);
  for (const auto& [id, c] : cells) ++per_column[c.column];
  // The larger of the number of widths and the last occupied column plus one: 3 widths and a cell
  // in column 4 give 5 columns.
  auto column_count_of = [&] {
    uint64_t n = t.column_widths.size();
    for (size_t col = per_column.size(); col > 0; --col)
      if (per_column[col - 1]) return std::max<uint64_t>(n, col);
    return n;
  };
  // Relies on `order` being sorted by row, so its last entry has the highest row. With 3 Row
  // records and a last cell in row 6 there are 7 rows.
  auto row_count_of = [&] {
    uint64_t n = rows.size();
    return order.empty() ? n : std::max<uint64_t>(n, uint64_t{cells[order.back()].second.row} + 1);
  };
  // One cell far down can blow up the grid: row 9,999 in a table of 1,000 columns asks for 10
  // million positions. The whole last row is dropped and both counts are taken anew, until the
  // grid fits or no cells are left.
  while (!order.empty() && row_count_of() * column_count_of() > kMaxGridPositions) {
    uint32_t last_row = cells[order.back()].second.row;
    while (!order.empty() && cells[order.back()].second.row == last_row) {
      push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML006",
                       "cell " + cells[order.back()].first + " lies outside the table size limit; cell skipped",
                       ctx.diag_context());
      // Keeps the column count true: when the only cell of an outlying column goes, the table gets
      // narrower as well.
      --per_column[cells[order.back()].second.column];
      order.pop_back();
    }
  }
  uint64_t row_count = row_count_of();
  uint64_t column_count = column_count_of();
  // Spans never reach past the table's edges.
  for (size_t i : order) {
    udm::TableCell& c = cells[i].second;
    // Worked out in 64 bits, so a huge span cannot wrap round. In a table of 6 rows, a cell in row
    // 4 with a span of 3 would end at 7 and is cut to 2. Kept cells lie inside the grid, so a cut
    // span is at least 1. A span of 0 is measured as 1.
    uint64_t rs = c.row_span == 0 ? 1 : c.row_span, cs = c.column_span == 0 ? 1 : c.column_span;
    if (c.row + rs > row_count) c.row_span = static_cast<uint32_t>(row_count - c.row);
    if (c.column + cs > column_count) c.column_span = static_cast<uint32_t>(column_count - c.column);
  }

  // The first record of each row index (records are sorted by index).
  std::unordered_map<uint32_t, const RowRecord*> first_record;
  // try_emplace leaves an existing entry alone, and the stable sort keeps document order, so of
  // several Row elements with one index the first is used. The pointers hold because `rows` no
  // longer changes.
  for (const RowRecord& r : rows) first_record.try_emplace(r.index, &r);
  t.rows.reserve(static_cast<size_t>(row_count));
  // Every index gets a row, so that rows can be reached by number below; one without a record has
  // no height and no attributes.
  for (uint64_t r = 0; r < row_count; ++r) {
    udm::TableRow row;
    row.index = static_cast<uint32_t>(r);
    if (auto rec = first_record.find(static_cast<uint32_t>(r)); rec != first_record.end()) {
      row.height = rec->second->height;
      row.attrs = rec->second->attrs;
    }
    row.header = r < t.header_rows;
    // With 10 rows and 2 footer rows, rows 8 and 9 are marked. A footer count above the row count
    // stops at 0 and marks every row, where a plain subtraction would wrap.
    row.footer = t.footer_rows != 0 && r >= support::saturating_sub(row_count, t.footer_rows);
    t.rows.push_back(std::move(row));
  }
  // Kept cells in document order; each row's list is sized once.
  std::sort(order.begin(), order.end());
  std::vector<size_t> per_row(t.rows.size(), 0);
  for (size_t i : order) ++per_row[cells[i].second.row];
  for (size_t r = 0; r < t.rows.size(); ++r) t.rows[r].cells.reserve(per_row[r]);
  // The cells are moved out here and must not be read from `cells` afterwards. As they arrive in
  // document order and the next sort is stable, cells that share a position keep that order.
  for (size_t i : order) t.rows[cells[i].second.row].cells.push_back(std::move(cells[i].second));
  for (udm::TableRow& r : t.rows)
    std::stable_sort(r.cells.begin(), r.cells.end(),
                     [](const udm::TableCell& a, const udm::TableCell& b) { return a.column < b.column; });

  t.meta.story = ctx.story_id;
  t.meta.ext = ctx.story_ext;
  if (paragraph) {
    t.meta.ext.insert("host_paragraph_style", udm::PropertyValue(paragraph->style));
    if (const udm::PropertyValue* j = paragraph->attrs.get("Justification")) t.meta.ext.insert("host_justification", *j);
  }
  // The table takes up one character position in the text around it, however much its cells hold.
  // At the largest value the offset stays put and does not wrap to 0.
  ctx.char_offset = ctx.char_offset == UINT32_MAX ? UINT32_MAX : ctx.char_offset + 1;
  ctx.blocks.emplace_back(std::move(t));
  ctx.closed_by_table = true;
}

}  // namespace idml::story_detail
