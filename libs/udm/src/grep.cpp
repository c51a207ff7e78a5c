#include "udm/grep.h"

namespace udm {

// Expressions are not evaluated in this build yet: the document is left as it is.
void apply_document_grep_styles(Document&, std::vector<TransformNote>&) {}

}  // namespace udm
