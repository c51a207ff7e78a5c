// Installed-font folders, font files below a folder, the folder stamp that tells a font store
// index whether its folder changed, and the map from PostScript names to font files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fonts {

// font_name_key of a PostScript name -> the first font file found holding that face.
using FacePathMap = std::map<std::string, std::filesystem::path>;

// A name that does not begin with "." and ends in .ttf, .otf, .ttc or .otc (any ASCII case).
bool is_font_file_name(std::string_view name);

// The installed-font folders that exist, in search order.
std::vector<std::filesystem::path> system_font_dirs();

// Appends every font file below `folder` (sorted, depth first) to `files` and raises `stamp`
// to the newest folder modification time (whole seconds since 1970). Fails with the first
// folder that cannot be listed; what was gathered before stays.
std::expected<void, std::error_code> font_folder_stamp(const std::filesystem::path& folder,
                                                       std::vector<std::filesystem::path>& files, uint64_t& stamp);

// The PostScript names of the faces of font files already read, so that a scan need not read
// them again: file -> names in face order.
using PostScriptNames = std::map<std::filesystem::path, std::vector<std::string>>;

// The PostScript names of every face of a font file's bytes, in face order.
std::vector<std::string> font_postscript_names(std::span<const uint8_t> bytes);

// Adds every face of every font file below `folder` under the key of its PostScript name,
// keeping a key's earlier file. Folders and files that cannot be read are passed over. Files
// listed in `known` are not read again.
void scan_font_dir(const std::filesystem::path& folder, FacePathMap& map, const PostScriptNames* known = nullptr);

}  // namespace fonts
