// Link resources: what the document stores about a placed file, linked story or media link.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "indd/error.h"
#include "indd/model/item.h"

namespace indd {

class ReaderContext;

// The link object `uid` with its resource object and embedded contents; nothing for uid 0, an
// object without data or a link record that is missing or too short.
std::expected<std::optional<InddLinkResource>, InddError> read_indd_link_resource(ReaderContext& context, uint32_t uid);

}  // namespace indd
