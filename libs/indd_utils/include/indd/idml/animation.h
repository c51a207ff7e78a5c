// AnimationSetting of page items and TimingSetting of spreads and form fields.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// One AnimationSetting; values outside what IDML accepts are left out with a warning.
void write_animation_setting(IdmlWriteContext& ctx, IdmlXmlWriter& writer, uint32_t item_uid,
                             const InddAnimation& animation);

// One TimingSetting, or nothing when no target is a written item. `self_prefix` is the owner's
// Self ("u" and its uid).
void write_timing_setting(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view self_prefix,
                          const std::vector<InddTimingList>& timing);

}  // namespace indd
