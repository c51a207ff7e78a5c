// Resources/Graphic.xml of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "indd/idml/context.h"

namespace indd {

// Colours, inks, mixed inks, pasted shades, tints, the swatch None, gradients and stroke styles.
// Unnamed colours, gradients and shades are written only when something uses them:
// `referenced_swatches` holds the swatch Self texts the other parts referenced, so this part is
// written last.
std::vector<uint8_t> write_idml_graphic(IdmlWriteContext& ctx, std::set<std::string> referenced_swatches);

// The shortest decimal that reads back as the same double, never in exponent form ("0.00001");
// "-0", "NaN", "inf" and "-inf" for the special values.
std::string format_plain_number(double value);

// The mixed-ink records in writing order: groups first, then by the bytes of the name; stable.
std::vector<const InddMixedInk*> sorted_mixed_inks(const std::vector<InddMixedInk>& inks);

}  // namespace indd
