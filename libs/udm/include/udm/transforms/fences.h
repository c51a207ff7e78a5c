// Tall delimiters of the math fonts: an opening and a closing delimiter run around an equation
// become one run holding a stretching Fence.
#pragma once

#include <cstdint>
#include <vector>

#include "udm/document.h"

namespace udm {

// Answers the number of fences made in the list and its tables' cells.
uint64_t convert_fences(std::vector<Block>& blocks);
uint64_t pair_fences(Paragraph& paragraph);
MathNodes run_math_nodes(const TextRun& run);

}  // namespace udm
