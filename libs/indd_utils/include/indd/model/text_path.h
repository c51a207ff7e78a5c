// The text that runs along a page item's path, and the item's animation.
#pragma once

#include <cstdint>
#include <optional>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

// Chunk 45834 of the item and the story link of the frame under its text path object; nothing
// when the chunk is missing or names no text path object.
Read<std::optional<InddTextOnPath>> read_indd_text_on_path(ReaderContext& context, uint32_t item_uid);
// Chunk 132447 of the item. A record that does not read whole is warned about
// ("item {}: animation left out: {}") and gives nothing.
std::optional<InddAnimation> read_indd_item_animation(ReaderContext& context, uint32_t item_uid);

}  // namespace indd
