// Limits set as a small inline text frame: "lim" centred over its approach becomes a run holding a
// Limit equation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "udm/document.h"

namespace udm {

// Answers the number of limits made in the list and its tables' cells.
uint64_t convert_frame_limits(std::vector<Block>& blocks, const Document& styles);

std::optional<TextRun> build_limit_run(const Document& styles, const Paragraph& upper, const Paragraph& lower);
bool is_centered_paragraph(const Document& styles, const Paragraph& paragraph);
bool node_has_visible_text(const MathNode& node);

}  // namespace udm
