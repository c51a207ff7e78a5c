// Placed graphics inside frames (Image, PDF, EPS, SVG, ImportedPage), their graphic layers, and
// sound and movie items.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// The graphic's element. `frame_transform` maps the graphic's frame to the spread; only its
// first four numbers count (they scale the effective resolution).
void write_idml_graphic_content(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPlacedGraphic& graphic,
                                const ItemTransform& frame_transform);

// The Sound or Movie element of a media item, with its poster.
void write_idml_media(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddMediaItem& media,
                      const ItemTransform& parent_transform);

// The layers whose parent is `parent`, each followed by its own children; an id already on
// `stack` (a layer that is its own ancestor) is skipped.
void write_graphic_layer(IdmlXmlWriter& writer, const std::vector<InddGraphicLayer>& layers, uint32_t parent,
                         std::string_view self_prefix, std::vector<uint32_t>& stack);

// The product parent × own: the matrix that maps the item's space through its parent's.
ItemTransform combine_transforms(const ItemTransform& parent, const ItemTransform& own);

}  // namespace indd
