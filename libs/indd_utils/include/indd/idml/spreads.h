// Spreads/Spread_u….xml and MasterSpreads/MasterSpread_u….xml of the IDML written from an INDD
// document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "indd/idml/context.h"

namespace indd {

// One text per document page: its number as its section formats it.
std::vector<std::string> idml_page_names(const IdmlWriteContext& ctx);

// One spread part. `page_index` is the running index of the pages written so far, shared by the
// spreads of one kind; the k-th page takes entry k of `page_names` and of the context's page lists.
std::vector<uint8_t> write_idml_spread(IdmlWriteContext& ctx, const InddSpread& spread, bool master,
                                       size_t& page_index, std::span<const std::string> page_names);

}  // namespace indd
