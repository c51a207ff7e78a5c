// Stories/Story_u….xml and XML/BackingStory.xml of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <vector>

#include "indd/idml/context.h"

namespace indd {

std::vector<uint8_t> write_idml_story_part(IdmlWriteContext& ctx, const InddStory& story);
std::vector<uint8_t> write_idml_backing_story(IdmlWriteContext& ctx);

}  // namespace indd
