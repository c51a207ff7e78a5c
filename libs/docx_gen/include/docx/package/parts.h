// The fixed parts, the relationships and the ZIP archive of a DOCX package.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/options.h"
#include "support/zip.h"

namespace docx {

// A header, footer, footnotes or endnotes part, told apart by its name.
struct HeaderFooterPart {
  std::string name;    // header2.xml, footnotes.xml
  std::string rel_id;  // rId10 and up
  std::string xml;
};

// One archive entry.
struct PackagePart {
  std::string name;
  std::string bytes;
  // The bytes held by the caller instead, when set: parts the caller keeps are not copied.
  const std::string* borrowed = nullptr;
  // Compressed elsewhere while it was written, when set: the entry's stream is collected from it.
  support::ConcurrentDeflater* deflating = nullptr;
  // Compressed ahead, when set: the entry's stream is copied from it.
  const support::DeflatedData* deflated = nullptr;
  // With `deflating`: the entry is the text given to it ahead.
  bool ahead = false;
  std::string_view data() const { return borrowed ? std::string_view(*borrowed) : std::string_view(bytes); }
};

std::string content_types_xml(bool numbering, const std::vector<images::MediaItem>& media,
                              const std::vector<HeaderFooterPart>& header_footers);
std::string package_rels_xml();
std::string document_rels_xml(bool numbering, const std::vector<images::MediaItem>& media,
                              const std::vector<HeaderFooterPart>& header_footers);
// With `even_and_odd_headers`, left and right pages take their own header and footer parts.
std::string settings_xml(bool even_and_odd_headers = false);
// The streams of the parts whose text never changes (package relationships, settings with and
// without even-page headers, app properties), compressed once per process; none when
// compressing failed.
struct FixedPartStreams {
  support::DeflatedData package_rels, settings, settings_even, app;
};
const FixedPartStreams* fixed_part_streams();
std::string core_xml(std::string_view title);
std::string app_xml();

// The ZIP archive: the parts in order, then every media item as word/media/{name}; DEFLATE,
// every entry dated 1980-01-01 00:00:00. `media_streams` holds, by index, the streams of media
// items already compressed at kDeflateLevel (MediaDeflating); the others are compressed here.
std::expected<std::vector<uint8_t>, PackageError> write_archive(
    std::vector<PackagePart> parts, const std::vector<images::MediaItem>& media,
    std::vector<std::optional<support::DeflatedData>> media_streams = {});

}  // namespace docx
