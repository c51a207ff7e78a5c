// The math reconstruction of a document, in its fixed order: math-font decoding, then frame
// fractions, frame limits, frame cases and fences, over the body, header and footer lists of
// every section.
#pragma once

#include <cstdint>
#include <vector>

#include "udm/document.h"
#include "udm/transform_note.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

struct MathPassCounts {
  uint64_t decoded = 0;
  uint64_t fractions = 0;
  uint64_t limits = 0;
  uint64_t cases = 0;
  uint64_t fences = 0;
};

// Whether the passes may change something: a run set in a math font or a glyph-table family, an
// inline frame, or a math object.
bool has_math_work(const Document& document, const GlyphTable& table);

// Decoding runs only when the table has families; its notes go to `notes`, and the characters
// left in math fonts without a table are counted in `fonts_without_table`.
MathPassCounts run_math_passes(Document& document, const GlyphTable& table, std::vector<TransformNote>& notes,
                               FontCharCounts& fonts_without_table);

}  // namespace udm
