// Resources/Styles.xml of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <vector>

#include "indd/idml/context.h"

namespace indd {

// Paragraph, character, object, table, cell and TOC styles with their groups.
std::vector<uint8_t> write_idml_styles(IdmlWriteContext& ctx);

}  // namespace indd
