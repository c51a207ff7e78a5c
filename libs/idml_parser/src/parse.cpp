#include "idml/package.h"
#include "support/xml.h"

namespace idml {

// The main parse checks the package's root part. Reading styles, spreads and stories into the
// document is not part of this build yet: the document comes back empty, with its source facts.
std::expected<IdmlOutput, IdmlPackageError> parse_idml_parts(const PackageParts& parts, std::string_view source_path,
                                                             const IdmlOptions&) {
  auto text = read_part_text(parts, "designmap.xml");
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::MissingDesignMap, {}});
  auto doc = support::parse_xml(**text);
  if (!doc) return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::DesignMapXml, doc.error().message});

  IdmlOutput out{udm::Document::make("idml"), {}};
  out.document.meta.source_path = std::string(source_path);
  if (auto v = support::attribute_value((*doc)->document_element(), "DOMVersion"))
    out.document.meta.source_version = std::string(*v);
  return out;
}

}  // namespace idml
