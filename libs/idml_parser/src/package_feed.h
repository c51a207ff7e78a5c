// Parts of a package that is still being unpacked on another thread while the main parse reads
// the first ones (see parse_idml_package). Only the package reader's own files use this.
#pragma once

#include "idml/package.h"
#include "support/xml.h"

namespace idml {

// Blocks until every entry of the package whose parts these are has been unpacked; returns at
// once for parts that are not being unpacked. Call it before walking all the parts.
void await_all_parts(const PackageParts& parts);

// The parse is done with this part for now: its text may be let go while the package is being
// unpacked (read_part_text gives it again, inflated anew). Nothing happens for plain parts.
void release_part_text(const PackageParts& parts, std::string_view name);
// The same for the part whose text (as read_part_text gave it) has been parsed, found by the text;
// nothing happens for a text that is no part of a package being unpacked.
void release_parsed_text(std::string_view text);

// Parses a part's text (as read_part_text gave it), taking the parse made ahead of time on the
// unpacking thread when there is one. The same result as support::parse_xml(text).
std::expected<support::XmlDocumentPtr, support::XmlError> parse_part_xml(std::string_view text);

}  // namespace idml
