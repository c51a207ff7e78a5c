// Resources/Fonts.xml of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <vector>

#include "indd/idml/context.h"

namespace indd {

// The font families in id order with their fonts, then the composite fonts in id order.
std::vector<uint8_t> write_idml_fonts(IdmlWriteContext& ctx);

}  // namespace indd
