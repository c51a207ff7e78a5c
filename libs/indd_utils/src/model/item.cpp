#include "indd/model/item.h"

#include "indd/model/reader.h"

namespace indd {

// Page items are not read yet: every object counts as no page item.
std::expected<std::optional<InddPageItem>, InddError> read_indd_item_tree(ReaderContext&, uint32_t,
                                                                          std::optional<uint32_t>) {
  return std::nullopt;
}

}  // namespace indd
