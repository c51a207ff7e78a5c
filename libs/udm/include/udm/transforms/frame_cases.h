// Systems of cases: a tall brace (a math-font "{" or a frame of brace pieces) followed by an
// inline frame of rows, and optionally a frame of conditions, become a run holding a Cases
// equation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "udm/document.h"

namespace udm {

// Answers the number of cases equations made in the list and its tables' cells.
uint64_t convert_frame_cases(std::vector<Block>& blocks, const Document& styles);

struct BraceRun {
  std::optional<TextRun> before;  // the run keeping the text before the brace
};
// Whether the run ends in a math-font "{"; none when it is no brace.
std::optional<BraceRun> split_brace_run(const TextRun& run);
// Whether the frame's paragraphs spell a brace from the pieces ⎧ ⎨ ⎩ ⎪. Here and in the rows
// below, a story longer than a maths piece (512 characters) is none: it is written as text.
bool is_brace_frame(const std::vector<Block>& blocks, const std::vector<size_t>& indices);

struct CaseRows {
  std::vector<MathNodes> rows;
  const Paragraph* paragraph = nullptr;  // the paragraph and run that format the new run
  const TextRun* run = nullptr;
};
std::optional<CaseRows> build_case_rows(const std::vector<Block>& blocks, const std::vector<size_t>& indices);

}  // namespace udm
