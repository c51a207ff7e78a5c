// The handlers of the resource walk, one per kind of resource object; each stores what it reads
// in the resources and gives the error that leaves the object out.
#pragma once

#include <cstdint>
#include <expected>

#include "indd/error.h"

namespace indd {

class ReaderContext;
struct InddResources;

using Handled = std::expected<void, InddError>;

Handled read_text_style_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_table_style_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code);
Handled read_named_style_group_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_root_style_group_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_object_style_object(ReaderContext& context, InddResources& resources, uint32_t uid);

Handled read_colour_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_gradient_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_ink_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_color_group_object(ReaderContext& context, InddResources& resources, uint32_t uid);

Handled read_font_family_object(ReaderContext& context, InddResources& resources, uint32_t uid);

}  // namespace indd
