#include "docx/package.h"

namespace docx {

// Writing the Word package is not part of this build yet.
std::expected<DocxOutput, PackageError> write_docx_package(const udm::Document&, const DocxOptions&) {
  return std::unexpected(PackageError{PackageError::Kind::Io, "DOCX writing is not built yet"});
}

}  // namespace docx
