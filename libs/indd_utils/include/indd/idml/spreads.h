// Spreads/Spread_u….xml and MasterSpreads/MasterSpread_u….xml of the IDML written from an INDD
// document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// One text per document page: its number as its section formats it, with the section prefix in
// front when the section includes it.
std::vector<std::string> idml_page_names(const IdmlWriteContext& ctx);

// The first frame of the story's thread among the item and its nested items, each item before
// its children.
std::optional<uint32_t> find_primary_text_frame(const InddPageItem& item, uint32_t story_uid);
// The PageColor value of a page; nothing for a colour without an IDML form.
std::optional<IdmlElement> page_color_value(const PageRecord& page);
// A ListItem of the type holding the value as text.
IdmlElement list_item_element(std::string_view type, std::string value);

// One spread part. `page_index` is the running index of the pages written so far, shared by the
// spreads of one kind; the k-th page takes entry k of `page_names` and of the context's page lists.
std::vector<uint8_t> write_idml_spread(IdmlWriteContext& ctx, const InddSpread& spread, bool master,
                                       size_t& page_index, std::span<const std::string> page_names);

}  // namespace indd
