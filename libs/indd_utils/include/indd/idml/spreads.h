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

// A spread part in two halves written side by side, as write_idml_spread writes it whole. The
// first (start_idml_spread) is the spread's element, its pages and its items before `items_end`,
// the element left open; the second (write_idml_spread_items) the items from `items_begin` on, at
// the depth of the element's children; finish_idml_spread joins them, the writers' own warnings
// (names that are not XML names) added to `warnings`, the first's before the second's.
struct SpreadItemsMarkup {
  std::string markup;
  std::vector<std::string> writer_warnings;
};
IdmlXmlWriter start_idml_spread(IdmlWriteContext& ctx, const InddSpread& spread, bool master, size_t& page_index,
                                std::span<const std::string> page_names, size_t items_end);
SpreadItemsMarkup write_idml_spread_items(IdmlWriteContext& ctx, const InddSpread& spread, bool master,
                                          size_t items_begin);
std::vector<uint8_t> finish_idml_spread(IdmlXmlWriter& writer, SpreadItemsMarkup rest, std::vector<std::string>& warnings);

}  // namespace indd
