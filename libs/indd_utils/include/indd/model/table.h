// Tables of stories: rows, column widths, cells and cell formats.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "indd/model/attrs.h"
#include "indd/model/item.h"

namespace indd {

class ReaderContext;

struct InddTableRow {
  std::optional<double> single_row_height;
  std::optional<double> minimum_height;
  AttrList attributes;  // kind 7
};

struct InddCellFormat {
  AttrList attributes;  // kind 8, or an empty kind-0 list
  uint32_t priority = 0;
  uint32_t cell_style_uid = 0;  // 0: no cell style
};

enum class InddCellKind : uint8_t { Text = 0, Graphic = 1, None = 2 };

struct InddTableCell {
  std::optional<uint64_t> text_anchor;
  std::optional<size_t> format_index;  // into the table's cell formats
  std::vector<InddStyleRange> content;  // the cell's text, filled by the stories reader
  std::vector<InddPageItem> items;      // graphic cells
  size_t row = 0, column = 0;
  size_t row_span = 1, column_span = 1;
  uint32_t uid = 0;
  InddCellKind kind = InddCellKind::Text;
  // The cell's width, which decides its column span. Where a cell stores it is not known (no
  // file seen holds a table): the table reader leaves it absent, and a cell spans to the next.
  std::optional<double> width;
};

struct InddTable {
  AttrList attributes;  // kind 7
  std::vector<InddTableRow> rows;
  std::vector<double> column_widths;
  std::vector<InddTableCell> cells;  // row-major
  std::vector<InddCellFormat> cell_formats;
  // Per grid row, per grid position, an index into the cell formats.
  std::vector<std::vector<std::optional<size_t>>> format_grid;
  bool has_table_style = false;
  uint32_t table_style_uid = 0;
  uint32_t uid = 0;
  uint32_t header_row_count = 0;
  uint32_t footer_row_count = 0;
  bool right_to_left = false;
};

// Reads the table an inline object names; nullopt when it names none.
std::expected<std::optional<InddTable>, InddError> read_indd_table(ReaderContext& context, uint32_t uid);

}  // namespace indd
