// Page item elements: the one writer for the items of spreads, stories, table cells, groups and
// form states.
#pragma once

#include <cstdint>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// Writes the complete element of one item at the writer's position. `nested` is 0 for an item of
// a spread or a story position, 1 for an item inside another item or a table cell;
// `parent_transform` is the matrix the item's own one is combined with.
void write_idml_page_item(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item, int nested,
                          const ItemTransform& parent_transform);

// Whether the item, or an item nested in it (not in its form states), is a text frame of the story.
bool frame_holds_story(uint32_t story_uid, const InddPageItem& item);

}  // namespace indd
