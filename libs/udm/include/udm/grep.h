// GREP styles: character styles applied by regular expression, before the DOCX write.
#pragma once

#include <vector>

#include "udm/document.h"
#include "udm/transform_note.h"

namespace udm {

// Applies every paragraph style's GREP styles to the body of every section, in place.
void apply_document_grep_styles(Document& document, std::vector<TransformNote>& notes);

}  // namespace udm
