// The DOCX package writer: a document model in, the bytes of a Word package out.
#pragma once

#include <expected>

#include "docx/context/options.h"
#include "udm/document.h"

namespace docx {

// The transforms of the write (GREP styles, math reconstruction) work on a copy of the document,
// made only when they have something to change; a document handed over is changed in place
// instead.
std::expected<DocxOutput, PackageError> write_docx_package(const udm::Document& document, const DocxOptions& options);
std::expected<DocxOutput, PackageError> write_docx_package(udm::Document&& document, const DocxOptions& options);

}  // namespace docx
