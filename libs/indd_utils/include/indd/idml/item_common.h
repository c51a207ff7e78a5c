// What every page item, placed graphic and media item writes alike: the common attributes, the
// gradient positions, the label and the path geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// "u" and the uid in lower-case hexadecimal.
std::string uid_ref(uint32_t uid);

// Name, Visible, Locked, AllowOverrides, the change counts, the overridden properties and the
// layout constraints on the open start tag. `lock_state` 0 or 1 writes Locked, 2 leaves it out;
// without `with_name` no Name is written.
void write_item_common_attrs(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddItemSettings& settings,
                             uint8_t lock_state, bool with_name = true);

// ItemTransform on the open start tag, then, from DOM 21.4 on, BeforeGroupingLayerReference
// (when known) and BeforeGroupingLayerPosition (-1 when unknown).
void write_item_transform_attrs(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const ItemTransform& transform,
                                const InddItemSettings& settings);

// The ten gradient positions of an item's own list, each with its default where the list holds
// no number.
AttrPairs gradient_geometry_attrs(const AttrList& attributes);
// The gradient positions of an item; of a group or form field those all its members share.
AttrPairs item_gradient_attrs(const InddPageItem& item);

// Whether the item's own value of the tint (FillTint, StrokeTint or GapTint) is exactly 100.
bool tint_is_full(const AttrList& attributes, std::string_view name);

// The Label element; nothing for no pairs.
void write_item_label(IdmlXmlWriter& writer, const InddLabels& label);

// The path as an element of that name; `path` holds at least one subpath.
void write_path_geometry(IdmlXmlWriter& writer, std::string_view element, const ItemPath& path);

// A GraphicBounds or PathBoundingBox element: Left, Top, Right, Bottom.
void write_bounds_element(IdmlXmlWriter& writer, std::string_view element, const Rect& bounds);

}  // namespace indd
