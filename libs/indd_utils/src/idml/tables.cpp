// Tables anchored in story text: the Table element with its rows, columns and cells, the cell
// insets and edge strokes, and the cell text.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/page_items.h"
#include "indd/idml/stories.h"
#include "indd/model/reader.h"
#include "story_body.h"
#include "support/utf8.h"

namespace indd {
namespace {

// Row positions in kEdgeStrokeAttrs and in the texts built from it; they must follow the order of
// that table.
constexpr size_t kWeightRow = 0, kColorRow = 2, kPriorityRow = 4;

// A missing value, a failed conversion and a value without text all give nothing, and the callers
// then leave the attribute out.
std::optional<std::string> text_of(const IdmlWriteContext& ctx, const ValueSpec& spec, const AttrValue* value) {
  if (!value) return std::nullopt;
  auto converted = write_typed_attr_value(ctx, spec, *value);
  if (!converted || !converted->text()) return std::nullopt;
  return *converted->text();
}

// Notes the key as read where the list keeps a log; without a log it does nothing.
void record(const AttrList& list, uint32_t key) {
  if (list.read_log) list.read_log->record_attr(list.kind, key);
}

// The table style context: the document's first built-in "[No table style]".
std::optional<uint32_t> default_table_style(const InddDocument& doc) {
  for (const auto& [uid, style] : doc.table_styles)
    if (style.name_flag && style.name == "[No table style]") return uid;
  return std::nullopt;
}

// Serves one write_idml_table call. It holds references to the context, writer and table, so it
// must not outlive them.
class TableWriter {
 public:
  TableWriter(IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddTable& table)
      : ctx_(ctx), doc_(ctx.document), w_(w), table_(table), default_style_(default_table_style(doc_)) {}

  std::optional<uint32_t> applied() const {
    return table_.has_table_style ? std::optional(table_.table_style_uid) : std::nullopt;
  }

  // Looks the key up in the table's own attributes together with its applied style and the default
  // style. A null result means there is nothing to write.
  const AttrValue* table_value(uint32_t key) const {
    return effective_attr<InddTableStyle>(&table_.attributes, applied(), doc_.table_styles, default_style_, key);
  }
  // The index is used unchecked and must be below the number of cells. Position and column span
  // are passed along because the lookup of a cell's value takes them as well as its own format.
  const AttrValue* cell_value(size_t index, uint32_t key) const {
    const InddTableCell& cell = table_.cells[index];
    return effective_cell_attr(table_, {index, cell.row, cell.column, cell.column_span}, key, doc_.cell_styles,
                               doc_.table_styles, default_style_);
  }

  // The insets of a Row or Column from the first cell the predicate accepts, else the table's.
  void first_cell_inset_attrs(const std::function<bool(const InddTableCell&)>& accepts) {
    // Inset attributes belong to documents from major version 11 on; the Table and Cell elements
    // apply the same limit.
    if (doc_.major_version < 11) return;
    std::optional<size_t> first;
    for (size_t i = 0; i < table_.cells.size() && !first; ++i)
      if (accepts(table_.cells[i])) first = i;
    // The callers accept a cell by its starting row or column. A row wholly covered by cells that
    // span down from above has no such cell and therefore takes the table's insets.
    for (const AttrKeyEntry& row : kCellInsetAttrKeys) {
      const AttrValue* value = first ? cell_value(*first, row.key) : table_value(row.key);
      if (auto text = text_of(ctx_, row.spec, value)) w_.attr(row.name, *text);
    }
  }

  // The format list a grid position refers to, if any.
  const AttrList* grid_list(size_t row, size_t column) const {
    // Grid rows may differ in length, so the column is checked against its own row. An empty slot
    // and an index past the format list also give null.
    if (row >= table_.format_grid.size() || column >= table_.format_grid[row].size()) return nullptr;
    const auto& index = table_.format_grid[row][column];
    if (!index || *index >= table_.cell_formats.size()) return nullptr;
    return &table_.cell_formats[*index].attributes;
  }

  // Sides are numbered 0 for the first column, 1 for the last column, 2 for the first row and 3
  // for the last row, matching the order of the edge keys. A cell at row 1, column 2 spanning 2
  // rows and 3 columns has side 0 at (1,2) and (2,2), and side 3 at (2,2), (2,3) and (2,4).
  void write_edge_strokes(const InddTableCell& cell, const AttrList* own) {
    std::array<std::vector<std::pair<size_t, size_t>>, 4> sides;
    // A span of 0 is treated as 1; subtracting without the check would wrap around to a huge
    // position.
    size_t last_row = cell.row + (cell.row_span ? cell.row_span - 1 : 0);
    size_t last_column = cell.column + (cell.column_span ? cell.column_span - 1 : 0);
    size_t grid_rows = table_.format_grid.size(), grid_columns = 0;
    for (const auto& grid_row : table_.format_grid) grid_columns = std::max(grid_columns, grid_row.size());
    // Positions past the grid refer to no list: the first of them stands for the rest.
    for (size_t r = cell.row; r <= last_row; ++r) {
      sides[0].emplace_back(r, cell.column);
      sides[1].emplace_back(r, last_column);
      // The break comes after the position is added, so one position past the grid remains and
      // makes the agreement test below fail. With 3 grid rows, a cell at row 1 spanning 1000 rows
      // yields rows 1, 2 and 3 only, which also bounds the work.
      if (r >= grid_rows) break;
    }
    for (size_t c = cell.column; c <= last_column; ++c) {
      sides[2].emplace_back(cell.row, c);
      sides[3].emplace_back(last_row, c);
      if (c >= grid_columns) break;
    }
    EdgeStrokeTexts texts;
    for (size_t row = 0; row < kEdgeStrokeAttrs.size(); ++row) {
      const EdgeStrokeRow& edge = kEdgeStrokeAttrs[row];
      for (size_t side = 0; side < 4; ++side) {
        uint32_t key = edge.keys[side];
        // Priority does not need agreement along the edge: the cell's own format decides first,
        // and the grid is asked only for the far sides of a spanning cell.
        if (row == kPriorityRow) {
          if (own && own->find(key)) {
            record(*own, key);
            // An own entry settles the side even when it has no text; the grid is then not
            // consulted.
            texts[row][side] = text_of(ctx_, edge.spec, own->value(key));
            continue;
          }
          bool spanned = (side == 1 && cell.column_span > 1) || (side == 3 && cell.row_span > 1);
          if (!spanned) continue;
          // The loop runs on after a hit so that the key is recorded as read in every list along
          // the side that holds it.
          for (auto [r, c] : sides[side])
            if (const AttrList* list = grid_list(r, c); list && list->find(key)) {
              record(*list, key);
              texts[row][side] = "1";
            }
          continue;
        }
        // Weight, colour and the other stroke rows get a text only when all positions of the side
        // hold an equal value. One missing or different value leaves the side without that
        // attribute.
        const AttrValue* first = nullptr;
        bool found = !sides[side].empty();
        for (auto [r, c] : sides[side]) {
          const AttrList* list = grid_list(r, c);
          const AttrValue* value = list ? list->value(key) : nullptr;
          // Recorded before the comparison, so the entry that breaks the agreement still counts as
          // read.
          if (list && list->find(key)) record(*list, key);
          if (!value || (first && !attr_value_eq(*first, *value))) {
            found = false;
            break;
          }
          if (!first) first = value;
        }
        if (found) texts[row][side] = text_of(ctx_, edge.spec, first);
      }
    }
    // Done after all rows are filled because it combines two of them: an edge without colour gets
    // weight 0, but only where a weight was going to be written.
    for (size_t side = 0; side < 4; ++side)
      if (texts[kColorRow][side] == "Swatch/None" && texts[kWeightRow][side]) texts[kWeightRow][side] = "0";
    for (const auto& [name, text] : edge_stroke_attrs(texts)) w_.attr(name, text);
  }

  IdmlWriteContext& ctx_;
  const InddDocument& doc_;
  IdmlXmlWriter& w_;
  const InddTable& table_;
  // Must stay declared after doc_: members are initialised in declaration order, and this one's
  // initialiser reads doc_.
  std::optional<uint32_t> default_style_;
};

}  // namespace

// Writes the table's own attributes, then rows, columns and cells. Within each element the
// attributes have to be complete before any child is started, so new attributes belong above the
// first nested write.
void write_idml_table(IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddTable& table, const InddStory& story,
                      std::string_view owner_self, NestedBodies& nested) {
  const InddDocument& doc = ctx.document;
  TableWriter t(ctx, w, table);
  // Owner "u1f" and table uid 0x2a give "u1fi2a"; rows, columns and cells extend this prefix, for
  // example "u1fi2aRow0".
  std::string self = std::string(owner_self) + "i" + hex_lower(table.uid);
  w.start_element("Table");
  w.attr("Self", self);
  w.attr("HeaderRowCount", std::to_string(table.header_row_count));
  w.attr("FooterRowCount", std::to_string(table.footer_row_count));
  // Added in 64 bits so that two large counts cannot wrap. With 10 rows, 2 header rows and 1
  // footer row the body count is 7; if headers and footers exceed the rows it is 0.
  uint64_t framing = uint64_t{table.header_row_count} + table.footer_row_count;
  w.attr("BodyRowCount", std::to_string(framing > table.rows.size() ? 0 : table.rows.size() - framing));
  w.attr("ColumnCount", std::to_string(table.column_widths.size()));
  if (table.has_table_style)
    if (auto style = doc.table_styles.find(table.table_style_uid); style != doc.table_styles.end())
      w.attr("AppliedTableStyle", typed_self_ref(ctx, "TableStyle", style->second));
  w.attr("TableDirection", table.right_to_left ? "RightToLeftDirection" : "LeftToRightDirection");
  for (const auto& [name, text] : collect_table_attrs(ctx, table.attributes, false)) w.attr(name, text);
  if (doc.major_version >= 11)
    for (const AttrKeyEntry& row : kCellInsetAttrKeys)
      if (auto text = text_of(ctx, row.spec, t.table_value(row.key))) w.attr(row.name, *text);

  for (size_t r = 0; r < table.rows.size(); ++r) {
    const InddTableRow& row = table.rows[r];
    w.start_element("Row");
    w.attr("Self", self + "Row" + std::to_string(r));
    w.attr("Name", std::to_string(r));
    t.first_cell_inset_attrs([r](const InddTableCell& cell) { return cell.row == r; });
    if (row.single_row_height) w.attr("SingleRowHeight", format_number(*row.single_row_height));
    if (row.minimum_height) w.attr("MinimumHeight", format_number(*row.minimum_height));
    for (const auto& [name, text] : collect_mapped_attrs(ctx, row.attributes, kRowAttrKeys)) w.attr(name, text);
    w.end_element();
  }
  for (size_t c = 0; c < table.column_widths.size(); ++c) {
    w.start_element("Column");
    w.attr("Self", self + "Column" + std::to_string(c));
    w.attr("Name", std::to_string(c));
    t.first_cell_inset_attrs([c](const InddTableCell& cell) { return cell.column == c; });
    w.attr("SingleColumnWidth", format_number(table.column_widths[c]));
    w.end_element();
  }
  for (size_t i = 0; i < table.cells.size(); ++i) {
    const InddTableCell& cell = table.cells[i];
    std::string cell_self = self + "i" + hex_lower(cell.uid);
    // Null both when the cell has no format index and when the index lies past the format list;
    // such a cell is written with the style [None].
    const InddCellFormat* format =
        cell.format_index && *cell.format_index < table.cell_formats.size() ? &table.cell_formats[*cell.format_index]
                                                                            : nullptr;
    w.start_element("Cell");
    w.attr("Self", cell_self);
    // The column comes first: the cell in row 0, column 2 is named "2:0".
    w.attr("Name", std::to_string(cell.column) + ":" + std::to_string(cell.row));
    w.attr("RowSpan", std::to_string(cell.row_span));
    w.attr("ColumnSpan", std::to_string(cell.column_span));
    if (doc.major_version >= 11) {
      w.attr("CellType", cell.kind == InddCellKind::Graphic ? "GraphicTypeCell" : "TextTypeCell");
      for (const AttrKeyEntry& row : kCellInsetAttrKeys)
        if (auto text = text_of(ctx, row.spec, t.cell_value(i, row.key))) w.attr(row.name, *text);
    }
    // The cell's own format only matters for the stroke priorities; the other stroke values are
    // read from the format grid along each side.
    t.write_edge_strokes(cell, format ? &format->attributes : nullptr);
    if (format) {
      for (const auto& [name, text] : collect_cell_attrs(ctx, format->attributes)) w.attr(name, text);
      // Style uid 0 stands for no cell style but keeps the format's priority. A uid that is not in
      // the document writes neither attribute.
      if (format->cell_style_uid == 0) {
        w.attr("AppliedCellStyle", "CellStyle/$ID/[None]");
        w.attr("AppliedCellStylePriority", std::to_string(format->priority));
      } else if (auto style = doc.cell_styles.find(format->cell_style_uid); style != doc.cell_styles.end()) {
        w.attr("AppliedCellStyle", typed_self_ref(ctx, "CellStyle", style->second));
        w.attr("AppliedCellStylePriority", std::to_string(format->priority));
      }
    } else {
      w.attr("AppliedCellStyle", "CellStyle/$ID/[None]");
      w.attr("AppliedCellStylePriority", "0");
    }
    write_story_body(ctx, w, cell.content, story, cell_self, true, nested);
    for (const InddPageItem& item : cell.items) write_idml_page_item(ctx, w, item, 1, ItemTransform{});
    // A closing carriage return gets its own tracked change after the cell's items. Its position
    // counts UTF-16 units: a range starting at 10 with text "ab\r" has length 3, so the return is
    // at 12.
    if (!cell.content.empty() && cell.content.back().text.ends_with('\r')) {
      const InddStyleRange& last = cell.content.back();
      write_tracked_change(ctx, w, story, last.start + utf16_length(last.text) - 1, cell_self, nested);
    }
    w.end_element();
  }
  w.end_element();
}

}  // namespace indd
