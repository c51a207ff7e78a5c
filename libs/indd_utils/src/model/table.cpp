/*
 * Turns the table an item refers to into an InddTable: counts, column widths, rows, cells with
 * their text anchors or page items, and cell formats. read_indd_table follows the reference to the
 * table record, then reads the run lists that size columns and rows, and the grid that holds the
 * cells. The grid is reached from table to grid object to blocks to groups, and the groups append
 * their rows and formats to one shared GridData. Declared counts are checked against that grid
 * before they size the result. A failed read ends the call with its error, while a missing
 * reference or a target of another class gives no table.
 */
#include "indd/model/table.h"

#include <algorithm>

#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

constexpr uint32_t kTableClass = 46600, kGridClass = 46598, kCellItemsClass = 66667;
constexpr uint32_t kTextCellKey = 46694, kGraphicCellKey = 66665;
constexpr uint32_t kColumnWidth = 46605, kRowHeight = 46604, kMinimumHeight = 46702;

// A stretch of `repeat` columns or rows that share one attribute list. The repeat is as stored and
// may exceed the table; it is clamped when the runs are spread out.
struct Run {
  uint32_t repeat = 0;
  AttrList attributes;
};

// The values borrow their bytes, so a record must not outlive the data it was read from;
// build_grid_row_slots copies out what it needs.
struct ContentRecord {
  uint32_t key = 0;
  std::vector<std::span<const uint8_t>> values;  // views into the group body
};

// One position of a grid row.
struct GridSlot {
  InddCellKind kind = InddCellKind::None;
  // Index into GridData::formats, counted over all groups of the table and not within one group.
  std::optional<size_t> format_index;
  std::optional<uint64_t> text_anchor;
  // Set for a graphic cell whose first value is long enough to hold it; read_indd_table resolves
  // the uid into items later.
  std::optional<uint32_t> item_container;
  uint32_t uid = 0;
};
using GridRow = std::vector<GridSlot>;

// Rows are appended group by group and may differ in length. Formats must keep their order,
// because the slots refer to them by index.
struct GridData {
  std::vector<GridRow> rows;
  std::vector<InddCellFormat> formats;
};

// The runs and whether they end where the chunk does. `flagged`: each run's attributes follow a
// u16 flag and are there only when it is set, as in a cell format record.
Read<std::pair<std::vector<Run>, bool>> read_runs_of_layout(ReaderContext& context, std::span<const uint8_t> bytes,
                                                             bool flagged, const std::shared_ptr<ReadLog>& log) {
  ObjectCursor c = context.cursor(bytes);
  QM_TRY(count, c.read_u32());
  std::vector<Run> runs;
  // A run takes at least 14 bytes in both layouts: 4 for the repeat, 2 for the attribute count or
  // a cleared flag, and 8 skipped at its end. The division keeps a huge count from reserving
  // memory the chunk could never fill; 30 bytes left make room for 2 runs.
  runs.reserve(std::min<size_t>(*count, c.remaining() / 14));
  for (uint32_t i = 0; i < *count; ++i) {
    QM_TRY(repeat, c.read_u32());
    bool listed = true;
    if (flagged) {
      QM_TRY(flag, c.read_u16());
      listed = *flag != 0;
    }
    AttrList list;
    // With a cleared flag there is no attribute count either, so the run goes straight to its 8
    // closing bytes and keeps an empty list.
    if (listed) {
      QM_TRY(n, c.read_u16());
      QM_TRY(read, read_attribute_list(c, *n, decode_attr_value_by_key, 7, log));
      list = std::move(*read);
    }
    if (auto s = c.skip(8); !s) return std::unexpected(s.error());
    runs.push_back({*repeat, std::move(list)});
  }
  // Bytes left over are no error here; the caller uses the second member to judge whether the
  // layout fitted.
  return std::pair{std::move(runs), c.remaining() == 0};
}

// Newer documents (InDesign 2022 among them) put a flag before each run's attribute count; a
// run list is read in the layout that ends with its chunk, the count-only one tried first. When
// neither does, the count-only reading stands, as it did before there were two. The trials
// keep out of the read log; the layout taken is read again into it.
Read<std::vector<Run>> read_indd_table_runs(ReaderContext& context, std::span<const uint8_t> bytes) {
  const std::shared_ptr<ReadLog>& log = context.database().read_log;
  bool flagged = false;
  // A plain reading that fails and one that stops short are treated alike: both send the bytes
  // through the flagged layout.
  if (auto plain = read_runs_of_layout(context, bytes, false, nullptr); !plain || !plain->second) {
    auto other = read_runs_of_layout(context, bytes, true, nullptr);
    flagged = other && other->second;
  }
  // If the plain trial failed and the flagged one did not fit, this repeats the plain reading and
  // so returns its error.
  QM_TRY(runs, read_runs_of_layout(context, bytes, flagged, log));
  return std::move(runs->first);
}

Read<std::vector<Run>> table_runs(ReaderContext& context, uint32_t table, uint32_t tag) {
  QM_TRY(chunk, context.chunk(table, tag));
  // The outer result tells whether the read worked, the inner one whether the chunk exists. A
  // table without the chunk has no runs, and read_indd_table then fills in defaults.
  if (!*chunk) return std::vector<Run>{};
  return read_indd_table_runs(context, **chunk);
}

// Reads `count` records and leaves the cursor after the last one. A payload is cut out by its size
// before its values are parsed, so leftover payload bytes do not shift the next record.
Read<std::vector<ContentRecord>> read_cell_content_records(ObjectCursor& c, uint16_t count) {
  std::vector<ContentRecord> records;
  records.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    ContentRecord record;
    QM_TRY(key, c.read_u32());
    QM_TRY(size, c.read_u16());
    QM_TRY(payload, c.read_bytes(*size));
    record.key = *key;
    // A payload too short for a value count gives a record without values. The record is still
    // pushed, since its place in the list is its column.
    if (payload->size() >= 2) {
      ObjectCursor p(*payload, c.big_endian, c.string_tag);
      QM_TRY(n, p.read_u16());
      // A value has 6 bytes before its data, 4 skipped and 2 of length, so 20 bytes after the
      // count have room for at most 3 values.
      record.values.reserve(std::min<size_t>(*n, p.remaining() / 6));
      for (uint16_t v = 0; v < *n; ++v) {
        if (auto s = p.skip(4); !s) return std::unexpected(s.error());
        QM_TRY(length, p.read_u16());
        QM_TRY(value, p.read_bytes(*length));
        record.values.push_back(*value);
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The anchor of a text cell from the second value of its content record; short or absent
// data gives no anchor.
std::optional<uint64_t> text_cell_anchor(const ContentRecord& record, bool big_endian, uint8_t string_tag) {
  if (record.values.size() < 2) return std::nullopt;
  ObjectCursor c(record.values[1], big_endian, string_tag);
  auto flags = c.read_u32();
  auto presence = c.read_u32();
  if (!flags || !presence || *presence == 0) return std::nullopt;
  // Two optional 4-byte fields shift the anchor. With neither it starts at byte 28 (4 + 4 + 4 +
  // 16), with one at 32, with both at 36.
  if ((*flags & 0xF) == 0xF && !c.skip(4)) return std::nullopt;
  auto marker = c.read_u32();
  if (!marker) return std::nullopt;
  if ((*marker & 0x80000000u) && !c.skip(4)) return std::nullopt;
  if (!c.skip(16)) return std::nullopt;
  auto anchor = c.read_u64();
  if (!anchor) return std::nullopt;
  return *anchor;
}

GridRow build_grid_row_slots(const std::vector<uint32_t>& cell_uids, const std::vector<ContentRecord>& records,
                             const std::vector<size_t>& format_map, bool big_endian, uint8_t string_tag) {
  // The uid list sets the row's width. Records past it are ignored, and a position without a
  // record keeps kind None but still gets its format index.
  GridRow row(cell_uids.size());
  for (size_t i = 0; i < cell_uids.size(); ++i) {
    GridSlot& slot = row[i];
    slot.uid = cell_uids[i];
    if (i < format_map.size()) slot.format_index = format_map[i];
    if (i >= records.size()) continue;
    const ContentRecord& record = records[i];
    if (record.key == kGraphicCellKey) {
      slot.kind = InddCellKind::Graphic;
      // The uid takes bytes 70 to 73, so 74 bytes must be there before the result below is
      // dereferenced unchecked.
      if (!record.values.empty() && record.values[0].size() >= 74)
        slot.item_container = *read_u32_at(big_endian, record.values[0], 70);
    } else if (record.key == kTextCellKey) {
      slot.kind = InddCellKind::Text;
      slot.text_anchor = text_cell_anchor(record, big_endian, string_tag);
    }
  }
  return row;
}

// One group body of a block: its formats, row lists and content rows.
Read<void> read_group(ReaderContext& context, std::span<const uint8_t> body, GridData& out) {
  ObjectCursor c = context.cursor(body);
  // A format's column count fills the map only as far as the group's bytes could describe
  // positions.
  size_t cap = body.size() / 4;
  std::vector<size_t> format_map;
  QM_TRY(format_count, c.read_u32());
  for (uint32_t f = 0; f < *format_count; ++f) {
    QM_TRY(columns, c.read_u32());
    QM_TRY(flag, c.read_u16());
    InddCellFormat format;
    if (*flag != 0) {
      QM_TRY(n, c.read_u16());
      QM_TRY(list, read_attribute_list(c, *n, decode_attr_value_by_key, 8, context.database().read_log));
      format.attributes = std::move(*list);
    }
    QM_TRY(priority, c.read_u32());
    QM_TRY(style, c.read_u32());
    format.priority = *priority;
    format.cell_style_uid = *style;
    out.formats.push_back(std::move(format));
    // The map never grows past `cap`, so the subtraction cannot wrap. If a table's first group has
    // formats for 2 and 3 columns and the cap allows it, the map becomes 0, 0, 1, 1, 1.
    size_t repeat = std::min<size_t>(*columns, cap - format_map.size());
    format_map.insert(format_map.end(), repeat, out.formats.size() - 1);
  }
  QM_TRY(list_count, c.read_u32());
  std::vector<std::vector<uint32_t>> row_lists;
  // A list starts with a 4-byte count of its own, so the bytes left bound how many lists can
  // follow.
  row_lists.reserve(std::min<size_t>(*list_count, c.remaining() / 4));
  for (uint32_t k = 0; k < *list_count; ++k) {
    QM_TRY(n, c.read_u32());
    QM_TRY(uids, read_u32_run(c, *n));
    row_lists.push_back(std::move(*uids));
  }
  QM_TRY(content_rows, c.read_u32());
  // A row needs both its uid list and its content, so the shorter count decides. Uid lists without
  // content are dropped and do not count as filled rows later.
  size_t rows = std::min<size_t>(row_lists.size(), *content_rows);
  for (size_t r = 0; r < rows; ++r) {
    QM_TRY(n, c.read_u16());
    QM_TRY(records, read_cell_content_records(c, *n));
    out.rows.push_back(build_grid_row_slots(row_lists[r], *records, format_map, context.big_endian(), context.string_tag()));
  }
  return {};
}

Read<GridData> read_indd_table_cells(ReaderContext& context, uint32_t table) {
  GridData grid;
  QM_TRY(parts, context.read_indd_record_chunk(table, 46843));
  ObjectCursor pc = context.cursor(*parts);
  QM_TRY(pair_count, pc.read_u32());
  std::optional<uint32_t> grid_uid;
  for (uint32_t i = 0; i < *pair_count; ++i) {
    QM_TRY(uid, pc.read_u32());
    QM_TRY(part_class, pc.read_u32());
    // If several parts have the grid class, the last one is taken.
    if (*part_class == kGridClass) grid_uid = *uid;
  }
  // An empty grid is no error yet, but read_indd_table turns it down when the table declares any
  // rows or columns.
  if (!grid_uid) return grid;
  QM_TRY(blocks, context.chunk(*grid_uid, 609));
  if (!*blocks) return grid;
  ObjectCursor bc = context.cursor(**blocks);
  QM_TRY(entries, bc.read_u16());
  for (uint16_t e = 0; e < *entries; ++e) {
    if (auto s = bc.skip(4); !s) return std::unexpected(s.error());
    QM_TRY(block, bc.read_u32());
    QM_TRY(bytes, context.read_indd_record_chunk(*block, 610));
    ObjectCursor c = context.cursor(*bytes);
    if (auto s = c.skip(8); !s) return std::unexpected(s.error());
    QM_TRY(groups, c.read_u16());
    for (uint16_t g = 0; g < *groups; ++g) {
      QM_TRY(length, c.read_u32());
      // Cutting the body to its length keeps read_group from running into the next group, and the
      // next one starts at the right place even when this one has bytes left over.
      QM_TRY(body, c.read_bytes(*length));
      if (auto read = read_group(context, *body, grid); !read) return std::unexpected(read.error());
    }
  }
  return grid;
}

// The number of an attribute that holds a float, a signed 32-bit or an unsigned 16-bit value.
std::optional<double> indd_attr_number(const AttrList& list, uint32_t key) {
  // Logged before the lookup, so a key that is asked for but missing is recorded too.
  if (list.read_log) list.read_log->record_attr(list.kind, key);
  const AttrValue* value = list.value(key);
  if (!value) return std::nullopt;
  if (const auto* f = std::get_if<attr::F64>(value)) return f->value;
  if (const auto* i = std::get_if<attr::I32>(value)) return i->value;
  if (const auto* u = std::get_if<attr::U16>(value)) return u->value;
  // A value of another type is treated like a missing attribute.
  return std::nullopt;
}

Read<std::vector<InddPageItem>> read_table_cell_items(ReaderContext& context, uint32_t container) {
  std::vector<InddPageItem> items;
  // A container of another class gives an empty list and no error, so the cell stays without
  // items.
  if (context.class_of(container) != kCellItemsClass) return items;
  QM_TRY(uids, context.read_uid_list_after_header(container, 66662));
  for (uint32_t uid : *uids) {
    QM_TRY(item, read_indd_item_tree(context, uid, std::nullopt));
    if (*item) items.push_back(std::move(**item));
  }
  return items;
}

}  // namespace

std::expected<std::optional<InddTable>, InddError> read_indd_table(ReaderContext& context, uint32_t uid) {
  QM_TRY(reference, context.chunk(uid, 46717));
  // No reference chunk means there is no table to read, whereas a chunk too short for a uid is
  // returned as an error.
  if (!*reference) return std::nullopt;
  if ((*reference)->size() < 4) return std::unexpected(end_of_data(0));
  uint32_t table_uid = *read_chunk_u32(context.big_endian(), **reference);
  if (context.class_of(table_uid) != kTableClass) return std::nullopt;

  QM_TRY(record, context.read_indd_record_chunk(table_uid, 46600));
  ObjectCursor c = context.cursor(*record);
  QM_TRY(row_count, c.read_u32());
  QM_TRY(column_count, c.read_u32());
  QM_TRY(header_rows, c.read_u32());
  QM_TRY(footer_rows, c.read_u32());
  QM_TRY(column_runs, table_runs(context, table_uid, 46615));
  QM_TRY(row_runs, table_runs(context, table_uid, 46614));
  QM_TRY(grid, read_indd_table_cells(context, table_uid));

  size_t filled_rows = grid->rows.size(), filled_columns = 0;
  for (const GridRow& row : grid->rows) filled_columns = std::max(filled_columns, row.size());
  // Just the widest row has to reach the column count, so shorter rows pass, and so does a grid
  // larger than declared. A table of 3 rows and 4 columns is accepted when the grid has 3 rows and
  // the longest has 4 positions.
  if (filled_rows < *row_count || filled_columns < *column_count)
    return std::unexpected(InddError::corrupt("table " + std::to_string(table_uid) + " has " + std::to_string(*row_count) +
                                              " rows and " + std::to_string(*column_count) +
                                              " columns, but its cells fill " + std::to_string(filled_rows) +
                                              " rows and " + std::to_string(filled_columns) + " columns"));

  InddTable table;
  table.uid = table_uid;
  table.header_row_count = *header_rows;
  table.footer_row_count = *footer_rows;
  // The counts are tied to grid data that was read, so they bound these lists.
  table.column_widths.reserve(*column_count);
  for (const Run& run : *column_runs) {
    double width = indd_attr_number(run.attributes, kColumnWidth).value_or(0);
    // The widths never outnumber the columns, so the subtraction cannot wrap. With 4 columns and
    // runs of 2 at width 100 and 1 at width 50, the loop gives 100, 100, 50, and the resize after
    // it repeats the last width, 50.
    size_t copies = std::min<size_t>(run.repeat, *column_count - table.column_widths.size());
    table.column_widths.insert(table.column_widths.end(), copies, width);
  }
  table.column_widths.resize(*column_count, table.column_widths.empty() ? 0 : table.column_widths.back());
  table.rows.reserve(*row_count);
  for (const Run& run : *row_runs) {
    // A missing height stays empty here, unlike a missing column width, which becomes 0.
    InddTableRow row{indd_attr_number(run.attributes, kRowHeight), indd_attr_number(run.attributes, kMinimumHeight),
                     run.attributes};
    size_t copies = std::min<size_t>(run.repeat, *row_count - table.rows.size());
    table.rows.insert(table.rows.end(), copies, row);
  }
  // Rows the runs do not reach get a default row, where columns repeat the last width.
  table.rows.resize(*row_count);

  for (size_t r = 0; r < grid->rows.size(); ++r)
    for (size_t col = 0; col < grid->rows[r].size(); ++col) {
      const GridSlot& slot = grid->rows[r][col];
      // Positions without text or graphic content give no cell, but format_grid below still lists
      // their formats.
      if (slot.kind == InddCellKind::None) continue;
      InddTableCell cell;
      cell.text_anchor = slot.text_anchor;
      cell.format_index = slot.format_index;
      cell.row = r;
      cell.column = col;
      cell.uid = slot.uid;
      cell.kind = slot.kind;
      if (slot.item_container) {
        QM_TRY(items, read_table_cell_items(context, *slot.item_container));
        cell.items = std::move(*items);
      }
      table.cells.push_back(std::move(cell));
    }
  table.format_grid.reserve(grid->rows.size());
  for (const GridRow& row : grid->rows) {
    std::vector<std::optional<size_t>> formats;
    formats.reserve(row.size());
    for (const GridSlot& slot : row) formats.push_back(slot.format_index);
    table.format_grid.push_back(std::move(formats));
  }
  // Moved as a whole, so the indices in the cells and in format_grid still refer to the same
  // formats.
  table.cell_formats = std::move(grid->formats);

  QM_TRY(style, context.chunk(table_uid, 46844));
  if (*style) {
    if ((*style)->size() < 4) return std::unexpected(end_of_data(0));
    table.table_style_uid = *read_chunk_u32(context.big_endian(), **style);
    // A stored uid of zero counts as having no table style.
    table.has_table_style = table.table_style_uid != 0;
  }
  QM_TRY(attributes, context.read_indd_cell_attrs(table_uid, 46696));
  table.attributes = std::move(*attributes);
  QM_TRY(direction, context.chunk(table_uid, 331621));
  if (*direction) {
    if ((*direction)->size() < 2) return std::unexpected(end_of_data(0));
    table.right_to_left = chunk_u16(context.big_endian(), **direction) == 1;
  }
  return table;
}

}  // namespace indd
