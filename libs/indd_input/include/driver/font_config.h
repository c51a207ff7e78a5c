// The settings of ~/.config/orvanel/fonts.toml: the default font root and its index file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace driver {

struct FontRootConfig {
  std::optional<std::filesystem::path> root;
  std::optional<std::filesystem::path> index;
  bool operator==(const FontRootConfig&) const = default;
};

// Line by line: "#" comments, key = value with surrounding double quotes stripped, only the
// keys root and index, the last non-empty value winning; "~/" is taken relative to `home`.
FontRootConfig parse_font_root_config(std::string_view text, const std::optional<std::filesystem::path>& home);

// A configured value: "~/rest" under `home` when it is known, else the text as written.
std::filesystem::path expand_home(std::string_view value, const std::optional<std::filesystem::path>& home);

}  // namespace driver
