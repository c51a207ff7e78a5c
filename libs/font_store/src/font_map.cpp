#include "fonts/font_map.h"

#include "support/json.h"

namespace fonts {
using support::JsonNode;

namespace {

std::string duplicate(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// A string or null.
std::expected<std::optional<std::string>, std::string> optional_text(const JsonNode& n) {
  if (n.kind == JsonNode::Kind::Null) return std::optional<std::string>();
  if (n.kind == JsonNode::Kind::String) return std::optional<std::string>(n.text);
  return std::unexpected(support::invalid_type(n, "a string"));
}

std::expected<Target, std::string> read_target(const JsonNode& n) {
  if (n.kind == JsonNode::Kind::String) return Target::name(n.text);
  constexpr const char* kNoVariant = "data did not match any variant of untagged enum Target";
  if (n.kind != JsonNode::Kind::Object) return std::unexpected(kNoVariant);
  Target t;  // a split target until a family is given
  bool have_latin = false, have_east_asia = false;
  for (const auto& [key, value] : n.members) {
    if (key != "latin" && key != "east_asia") continue;
    bool& have = key == "latin" ? have_latin : have_east_asia;
    if (have) return std::unexpected(duplicate(key));
    have = true;
    // A split target whose families are not texts fits neither form of a target.
    auto text = optional_text(value);
    if (!text) return std::unexpected(kNoVariant);
    (key == "latin" ? t.latin : t.east_asia) = std::move(*text);
  }
  return t;
}

// "map": document family -> target; a family named twice keeps the later target.
std::expected<std::map<std::string, Target>, std::string> read_font_target_map(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Object) return std::unexpected(support::invalid_type(n, "a map"));
  std::map<std::string, Target> out;
  for (const auto& [family, value] : n.members) {
    auto t = read_target(value);
    if (!t) return std::unexpected(t.error());
    out.insert_or_assign(family, std::move(*t));
  }
  return out;
}

}  // namespace

std::expected<FontMap, std::string> read_font_map(std::string_view text) {
  auto tree = support::parse_json_tree(text);
  if (!tree) return std::unexpected(tree.error());
  FontMap out;
  if (tree->kind == JsonNode::Kind::Array) {
    if (tree->items.size() > 3)
      return std::unexpected("invalid length " + std::to_string(tree->items.size()) +
                             ", expected fewer elements in array");
    for (size_t i = 0; i < tree->items.size(); ++i) {
      const JsonNode& v = tree->items[i];
      if (i == 0) {
        auto m = read_font_target_map(v);
        if (!m) return std::unexpected(m.error());
        out.map = std::move(*m);
      } else {
        auto t = optional_text(v);
        if (!t) return std::unexpected(t.error());
        (i == 1 ? out.default_latin : out.default_east_asia) = std::move(*t);
      }
    }
    return out;
  }
  if (tree->kind != JsonNode::Kind::Object) return std::unexpected(support::invalid_type(*tree, "struct FontMap"));
  bool have_map = false, have_latin = false, have_east_asia = false;
  for (const auto& [key, value] : tree->members) {
    if (key == "map") {
      if (have_map) return std::unexpected(duplicate(key));
      have_map = true;
      auto m = read_font_target_map(value);
      if (!m) return std::unexpected(m.error());
      out.map = std::move(*m);
    } else if (key == "default_latin" || key == "default_east_asia") {
      bool& have = key == "default_latin" ? have_latin : have_east_asia;
      if (have) return std::unexpected(duplicate(key));
      have = true;
      auto t = optional_text(value);
      if (!t) return std::unexpected(t.error());
      (key == "default_latin" ? out.default_latin : out.default_east_asia) = std::move(*t);
    }
  }
  return out;
}

std::expected<FontAliases, std::string> read_font_aliases(std::string_view text) {
  auto tree = support::parse_json_tree(text);
  if (!tree) return std::unexpected(tree.error());
  const JsonNode* aliases = nullptr;
  if (tree->kind == JsonNode::Kind::Array) {
    if (tree->items.size() > 1)
      return std::unexpected("invalid length " + std::to_string(tree->items.size()) +
                             ", expected fewer elements in array");
    if (!tree->items.empty()) aliases = &tree->items[0];
  } else if (tree->kind == JsonNode::Kind::Object) {
    for (const auto& [key, value] : tree->members) {
      if (key != "aliases") continue;
      if (aliases) return std::unexpected(duplicate(key));
      aliases = &value;
    }
  } else {
    return std::unexpected(support::invalid_type(*tree, "struct FontAliases"));
  }
  FontAliases out;
  if (!aliases) return out;
  if (aliases->kind != JsonNode::Kind::Object) return std::unexpected(support::invalid_type(*aliases, "a map"));
  for (const auto& [name, target] : aliases->members) {
    if (target.kind != JsonNode::Kind::String) return std::unexpected(support::invalid_type(target, "a string"));
    out.aliases.insert_or_assign(name, target.text);
  }
  return out;
}

}  // namespace fonts
