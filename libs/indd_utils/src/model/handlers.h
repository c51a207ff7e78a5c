// The handlers of the resource walk, one per kind of resource object; each stores what it reads
// in the resources and gives the error that leaves the object out.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "indd/error.h"
#include "indd/model/reader.h"

namespace indd {

struct InddResources;

using Handled = std::expected<void, InddError>;

// Fetches the object, reads it with `read` (object data to an optional record or an error) and
// hands a record to `store`; an absent record stores nothing.
template <typename ReadFn, typename StoreFn>
Handled read_and_store(ReaderContext& context, uint32_t uid, ReadFn&& read, StoreFn&& store) {
  auto object = context.object(uid);
  if (!object) return std::unexpected(object.error());
  auto record = read(**object);
  if (!record) return std::unexpected(record.error());
  if (*record) store(std::move(**record));
  return {};
}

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
Handled read_composite_font_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_composite_font_entry_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_cjk_set_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code);
Handled read_language_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_xml_tag_object(ReaderContext& context, InddResources& resources, uint32_t uid);

Handled read_destination_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code);
Handled read_hyperlink_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code);

Handled read_text_variable_object(ReaderContext& context, InddResources& resources, uint32_t uid);
Handled read_cross_reference_format_object(ReaderContext& context, InddResources& resources, uint32_t uid);

}  // namespace indd
