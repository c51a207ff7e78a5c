// The optional font-map file (under which Word family a document family is written, plus two
// default families) and the font-alias file (names the font store looks up instead).
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fonts {

// A font-map target: one family (`family` set), or separate Latin and East Asian families.
struct Target {
  std::optional<std::string> family;
  std::optional<std::string> latin;
  std::optional<std::string> east_asia;

  static Target name(std::string family) { return {std::move(family), std::nullopt, std::nullopt}; }
  static Target split(std::optional<std::string> latin, std::optional<std::string> east_asia) {
    return {std::nullopt, std::move(latin), std::move(east_asia)};
  }
  bool is_split() const { return !family.has_value(); }
  bool operator==(const Target&) const = default;
};

struct FontMap {
  std::map<std::string, Target> map;  // document family name, as written -> target
  std::optional<std::string> default_latin;
  std::optional<std::string> default_east_asia;
  bool operator==(const FontMap&) const = default;
};

struct FontAliases {
  std::map<std::string, std::string> aliases;  // name -> name to look up instead (exact)
  bool operator==(const FontAliases&) const = default;
};

// The file's text to its record; the error is the JSON reader's message, e.g.
// "duplicate field `map`" or "data did not match any variant of untagged enum Target".
std::expected<FontMap, std::string> read_font_map(std::string_view text);
std::expected<FontAliases, std::string> read_font_aliases(std::string_view text);

}  // namespace fonts
