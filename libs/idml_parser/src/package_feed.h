// Parts of a package that is still being unpacked on another thread while the main parse reads
// the first ones (see parse_idml_package). Only the package reader's own files use this.
#pragma once

#include "idml/package.h"
#include "support/xml.h"

namespace idml {

// Blocks until every entry of the package whose parts these are has been unpacked; returns at
// once for parts that are not being unpacked. Call it before walking all the parts.
void await_all_parts(const PackageParts& parts);

// The parse on this thread is done with the part of this name for now: while its package is being
// unpacked, the part's text may be let go (read_part_text gives it again, inflated anew), and a
// text read_part_text gave for it must not be used any more. Nothing happens for plain parts.
void release_part_text(std::string_view name);

// Parses a part's text (as read_part_text gave it), taking the parse made ahead of time on the
// unpacking thread when there is one. The same result as support::parse_xml(text).
std::expected<support::XmlDocumentPtr, support::XmlError> parse_part_xml(std::string_view text);

// parse_part_xml, then release_part_text: the same result, and the text must not be used after
// the call. While the package is being unpacked, the text may be parsed where it lies instead of
// in a copy.
std::expected<support::XmlDocumentPtr, support::XmlError> parse_part_xml_and_release(std::string_view name,
                                                                                     std::string_view text);

}  // namespace idml
