// Transforms, paths, text wrap contours, the small text frame option records and the box of a
// page item.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

// Six doubles a, b, c, d, tx, ty at the cursor.
Read<ItemTransform> read_indd_geometry(ObjectCursor& cursor);

// The path of chunk 5675 of the object; an absent chunk is an empty path.
std::expected<ItemPath, InddError> read_indd_path_geometry(ReaderContext& context, uint32_t uid);

// The item's text wrap (chunk 14083) with the path of its contour object; a contour that
// cannot be read costs only the contour, with a warning.
std::expected<std::optional<InddTextWrap>, InddError> read_indd_text_wrap_path(ReaderContext& context,
                                                                               uint32_t item_uid);

// Chunk 10292; nothing below 24 bytes.
std::optional<BaselineFrameGridOption> read_indd_baseline_frame_grid(bool big_endian, std::span<const uint8_t> bytes);
// Bytes 26 to 47 of a text frame option record of at least 48 bytes.
AutoSizingLimits read_indd_auto_sizing_limits(bool big_endian, std::span<const uint8_t> bytes);

void drop_empty_subpaths(ItemPath& path);

// The box of the item's path and its children's boxes, mapped through its transform; nothing
// for an item with no points or deeper than 100.
std::optional<ItemBounds> item_bounds(const InddPageItem& item, int depth);

// The explicit-shape flag and shape code of chunk 25092; nothing below 6 bytes.
struct InddShapeRecord {
  uint16_t flag = 0;
  uint32_t code = 0;
};
std::optional<InddShapeRecord> read_indd_shape_record(bool big_endian, std::span<const uint8_t> bytes);

// 0 rectangle, 1 oval, 2 polygon, 3 graphic line.
uint8_t classify_shape(const ItemPath& path, std::optional<InddShapeRecord> record);

}  // namespace indd
