// The settings, labels, export options and article children of a page item, read after the
// item's content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

Read<InddItemSettings> read_indd_item_settings(ReaderContext& context, uint32_t uid);
// A u32 count n, then 2n u32; "item {}: {} change counts" when n exceeds the chunk's length / 8.
Read<std::vector<uint32_t>> read_indd_change_counts(ReaderContext& context, uint32_t uid, uint32_t tag);
// The entries of chunk 123435: key text and value texts.
Read<std::vector<std::pair<std::string, std::vector<std::string>>>> read_indd_key_value_list(ObjectCursor& cursor);
// The first value of the first "CustomSizeType" entry as an unsigned decimal number.
std::optional<uint32_t> custom_size_type_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries);
Read<InddLabels> read_indd_item_label(ReaderContext& context, uint32_t uid, uint32_t class_code);
Read<std::optional<std::vector<uint32_t>>> read_indd_article_children(ReaderContext& context, uint32_t uid);
// Settings, export options, text on its path, labels, animation and (for groups) article
// children of a read item; each part that fails is warned about and left at its default.
void read_indd_item_extras(ReaderContext& context, uint32_t class_code, InddPageItem& item);

}  // namespace indd
