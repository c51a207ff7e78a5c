// Resources/Preferences.xml of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <vector>

#include "indd/idml/context.h"

namespace indd {

std::vector<uint8_t> write_idml_preferences(IdmlWriteContext& ctx);

}  // namespace indd
