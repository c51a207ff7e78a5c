// Fractions set as a small inline text frame: two centred paragraphs over a rule become a run
// holding a Fraction equation; a radical sign set as text before one is joined to it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "udm/document.h"

namespace udm {

// Answers the number of fractions made in the list and its tables' cells. `styles` is read for
// its style tables only.
uint64_t convert_frame_fractions(std::vector<Block>& blocks, const Document& styles);

std::optional<TextRun> build_fraction_run(const Document& styles, const Paragraph& numerator,
                                          const Paragraph& denominator);
// The equation of one paragraph of a frame, or none when it holds anything but text or is blank.
std::optional<MathNodes> paragraph_math_nodes(const std::vector<TextRun>& runs);
// Joins a "√" set as text before the runs at `indices` into their equations; answers whether an
// equation of the paragraph changed.
bool attach_radical_signs(const Document& styles, Paragraph& paragraph, std::vector<size_t> indices);

}  // namespace udm
