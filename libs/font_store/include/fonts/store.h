// The font store: the index of one font root (which font files answer to a name), built by
// walking the root and kept between conversions in a JSON index file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fonts/folders.h"
#include "udm/document.h"

namespace fonts {

using FontIndex = std::map<std::string, std::vector<std::filesystem::path>>;
using AliasTable = std::map<std::string, std::string>;
// A PostScript name exactly as the document spells it -> the font file holding that face.
using FontFileMap = std::map<std::string, std::filesystem::path>;

struct FontStore {
  std::string root;  // as the caller passed it
  uint64_t stamp = 0;
  FontIndex index;  // font_name_key -> files in path order, the first answers lookups
  bool operator==(const FontStore&) const = default;
};

// Walks the root and indexes every font file under its file name, its stem and every family,
// full, PostScript and typographic family name of its faces.
std::expected<FontStore, std::error_code> build_font_store(const std::filesystem::path& root);

// The store of a root, reusing the index file while it was written for this root and the
// root's stamp is unchanged; otherwise rebuilt and the index file rewritten. Errors are the
// texts "font root not available: {}" and "font root unreadable: {}".
std::expected<FontStore, std::string> open_font_store(const std::filesystem::path& root,
                                                      const std::optional<std::filesystem::path>& index_file);

// The index file form: compact JSON {"root":…,"stamp":…,"index":{…}}; none when the root or
// a path is not valid UTF-8.
std::optional<std::string> font_store_json(const FontStore& store);
// Reads the object form (members in any order, others ignored) or the array form [root,
// stamp, index]; the error text tells why the file is unusable.
std::expected<FontStore, std::string> parse_font_store_json(std::string_view text);

std::optional<std::filesystem::path> lookup_font_key(const FontIndex& index, std::string_view name);
// The name's entry, else the entry of its alias (compared exactly, followed once).
std::optional<std::filesystem::path> lookup_font_entry(const FontIndex& index, std::string_view name,
                                                       const AliasTable& aliases);

// For every document font with a PostScript name: the store's file, else the installed file
// of that PostScript name (the installed folders are scanned once, on first need, into
// `installed`).
void register_system_fonts(const FontStore* store, const AliasTable& aliases, FontFileMap& files,
                           const std::vector<const udm::IdmlFont*>& fonts, std::optional<FacePathMap>& installed);

// register_system_fonts over every font of the document's font table, in table order. The scan
// of the installed folders is `installed` when the caller holds one, else made on first need.
FontFileMap resolve_font_files(const FontStore* store, const AliasTable& aliases, const udm::Document& document,
                               const FacePathMap* installed = nullptr);

}  // namespace fonts
