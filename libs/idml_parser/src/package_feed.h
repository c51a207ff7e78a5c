// Parts of a package that is still being unpacked on another thread while the main parse reads
// the first ones (see parse_idml_package). Only the package reader's own files use this.
#pragma once

#include <functional>

#include "idml/package.h"
#include "idml/story.h"
#include "support/xml.h"

namespace idml {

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

// The part of this name parsed, for a reader that needs its tree and not its text: the package
// error where read_part_text gives one, none where the package has no such part, otherwise the
// same parse as parse_part_xml_and_release of its text (the part is let go). While the package is
// being unpacked, the part may have been parsed ahead where its text lay, with no copy. Given
// `elements`, the parse keeps only the elements of those names (support::parse_xml_filtered).
std::expected<std::optional<support::ParsedXml>, IdmlPackageError> read_part_xml(
    const PackageParts& parts, std::string_view name, std::span<const std::string_view> elements = {});

// A story part as read_part_xml reads it, with the look for "<Contents>" the story reader needs
// of its text (made by the worker before it parsed the story where its text lay).
std::expected<std::optional<StoryXml>, IdmlPackageError> read_story_xml(const PackageParts& parts,
                                                                         std::string_view name);
// Looks at the worker's parse of a story part where it is, when it made one ahead, with what it
// found of "<Contents>"; the parse stays for read_story_xml. False when there is none to look at.
bool look_at_story_parsed_ahead(const PackageParts& parts, std::string_view name,
                                const std::function<void(const support::ParsedXml&, bool)>& look);
// A story's text as read_story_xml reads it: looked at, then parsed and let go
// (parse_part_xml_and_release); the text must not be used after.
StoryXml parse_story_text(std::string_view name, std::string_view text);

// The table with which the "<Cell" tags of a story's text go beyond the document's limit, by
// its Self (empty without one); none while they stay within it. The text is looked at, not
// parsed: a story of millions of cells is refused before its tree is built.
std::optional<std::string> table_beyond_cell_limit(std::string_view text);

// Whether a part's text holds "<Contents>": only then may it embed pictures (as base64 text).
inline bool holds_contents(std::string_view text) { return text.find("<Contents>") != std::string_view::npos; }

// The elements the preferences part is read for; the worker parses that part ahead keeping only
// these, for a read_part_xml that names them.
inline constexpr std::string_view kPreferenceElements[] = {"PageItemDefault", "TransparencyPreference",
                                                           "TextPreference", "DocumentPreference"};

}  // namespace idml
