// The text record and bounds of an EPS text item, rewritten into one byte order.
#pragma once

#include <cstdint>
#include <vector>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

// Chunks 26129, 340 and 26130 of the item; the text record comes out big-endian whatever the
// document's byte order, so that twins in either order give the same bytes.
Read<InddEpsText> read_indd_eps_text(ReaderContext& context, uint32_t uid);
// One tagged text string at the cursor, appended to `out` big-endian.
Read<void> read_indd_eps_text_segments(bool big_endian, uint8_t string_tag, ObjectCursor& cursor,
                                       std::vector<uint8_t>& out);
// Four doubles of the chunk; "EPS text {}: no chunk {}" when it is missing.
Read<Rect> read_indd_eps_bounds(ReaderContext& context, uint32_t uid, uint32_t tag);

}  // namespace indd
