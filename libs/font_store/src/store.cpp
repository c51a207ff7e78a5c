#include "fonts/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fonts/faces.h"
#include "support/json.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace fonts {
namespace fs = std::filesystem;
using support::JsonNode;

namespace {

void add_path(FontIndex& index, const std::string& key, const fs::path& p) {
  auto& list = index[key];
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// Paths compare component by component, so "a/b/" equals "a/b".
bool same_path(const fs::path& a, const fs::path& b) {
  auto strip = [](const fs::path& p) {
    fs::path out;
    for (const auto& c : p)
      if (!c.empty()) out /= c;
    return out;
  };
  return strip(a) == strip(b);
}

std::string duplicate(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

std::expected<uint64_t, std::string> stamp_of(const JsonNode& n) {
  if (n.kind == JsonNode::Kind::Uint) return n.unsigned_integer;
  if (n.kind == JsonNode::Kind::Int && n.integer >= 0) return static_cast<uint64_t>(n.integer);
  return std::unexpected(support::invalid_type(n, "u64"));
}

std::expected<FontIndex, std::string> index_of(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Object) return std::unexpected(support::invalid_type(n, "a map"));
  FontIndex index;
  for (const auto& [key, list] : n.members) {
    if (list.kind != JsonNode::Kind::Array) return std::unexpected(support::invalid_type(list, "a sequence"));
    std::vector<fs::path> paths;
    paths.reserve(list.items.size());
    for (const auto& item : list.items) {
      if (item.kind != JsonNode::Kind::String) return std::unexpected(support::invalid_type(item, "a string"));
      paths.emplace_back(item.text);
    }
    index[key] = std::move(paths);
  }
  return index;
}

}  // namespace

std::expected<FontStore, std::error_code> build_font_store(const fs::path& root) {
  std::vector<fs::path> files;
  uint64_t stamp = 0;
  if (auto r = font_folder_stamp(root, files, stamp); !r) return std::unexpected(r.error());

  FontIndex index;
  for (const fs::path& file : files) {
    const std::string name = file.filename().native();
    std::string stem = file.stem().native();
    if (support::is_valid_utf8(name) && support::is_valid_utf8(stem)) {
      add_path(index, font_name_key(name), file);
      add_path(index, font_name_key(stem), file);
    }
    auto mapped = support::MappedFile::open(file);
    if (!mapped) continue;
    const FontBytes bytes = mapped->bytes();
    for (const auto& off : font_directory_offsets(bytes)) {
      if (!off) continue;
      auto names = read_face_names(bytes, *off);
      if (!names) continue;
      for (const std::string& n : *names) add_path(index, font_name_key(n), file);
    }
  }
  for (auto& [key, list] : index)
    if (list.size() > 1) std::stable_sort(list.begin(), list.end());
  return FontStore{root.native(), stamp, std::move(index)};
}

std::optional<std::string> font_store_json(const FontStore& store) {
  if (!support::is_valid_utf8(store.root)) return std::nullopt;
  nlohmann::ordered_json j;
  j["root"] = store.root;
  j["stamp"] = store.stamp;
  nlohmann::ordered_json index = nlohmann::ordered_json::object();
  for (const auto& [key, list] : store.index) {
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (const fs::path& p : list) {
      if (!support::is_valid_utf8(p.native())) return std::nullopt;
      paths.push_back(p.native());
    }
    index[key] = std::move(paths);
  }
  j["index"] = std::move(index);
  return j.dump();
}

std::expected<FontStore, std::string> parse_font_store_json(std::string_view text) {
  auto tree = support::parse_json_tree(text);
  if (!tree) return std::unexpected(tree.error());
  FontStore store;
  if (tree->kind == JsonNode::Kind::Array) {
    if (tree->items.size() < 3) return std::unexpected("invalid length " + std::to_string(tree->items.size()) +
                                                       ", expected struct FontStore with 3 elements");
    if (tree->items.size() > 3)
      return std::unexpected("invalid length " + std::to_string(tree->items.size()) + ", expected fewer elements in array");
    const JsonNode& root = tree->items[0];
    if (root.kind != JsonNode::Kind::String) return std::unexpected(support::invalid_type(root, "a string"));
    auto stamp = stamp_of(tree->items[1]);
    if (!stamp) return std::unexpected(stamp.error());
    auto index = index_of(tree->items[2]);
    if (!index) return std::unexpected(index.error());
    return FontStore{root.text, *stamp, std::move(*index)};
  }
  if (tree->kind != JsonNode::Kind::Object) return std::unexpected(support::invalid_type(*tree, "struct FontStore"));
  bool have_root = false, have_stamp = false, have_index = false;
  for (const auto& [key, value] : tree->members) {
    if (key == "root") {
      if (have_root) return std::unexpected(duplicate(key));
      if (value.kind != JsonNode::Kind::String) return std::unexpected(support::invalid_type(value, "a string"));
      store.root = value.text;
      have_root = true;
    } else if (key == "stamp") {
      if (have_stamp) return std::unexpected(duplicate(key));
      auto stamp = stamp_of(value);
      if (!stamp) return std::unexpected(stamp.error());
      store.stamp = *stamp;
      have_stamp = true;
    } else if (key == "index") {
      if (have_index) return std::unexpected(duplicate(key));
      auto index = index_of(value);
      if (!index) return std::unexpected(index.error());
      store.index = std::move(*index);
      have_index = true;
    }
  }
  if (!have_root) return std::unexpected("missing field `root`");
  if (!have_stamp) return std::unexpected("missing field `stamp`");
  if (!have_index) return std::unexpected("missing field `index`");
  return store;
}

std::expected<FontStore, std::string> open_font_store(const fs::path& root, const std::optional<fs::path>& index_file) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected("font root not available: " + support::path_text(root));

  if (index_file) {
    if (auto bytes = support::read_file(*index_file)) {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (auto stored = parse_font_store_json(text)) {
        std::vector<fs::path> files;
        uint64_t stamp = 0;
        if (auto r = font_folder_stamp(root, files, stamp); !r)
          return std::unexpected("font root unreadable: " + support::error_text(r.error()));
        if (same_path(fs::path(stored->root), root) && stored->stamp == stamp) return std::move(*stored);
      }
    }
  }

  auto built = build_font_store(root);
  if (!built) return std::unexpected("font root unreadable: " + support::error_text(built.error()));
  if (index_file) {
    if (auto json = font_store_json(*built)) {
      // A failed write only costs a rebuild next time.
      (void)support::write_file_atomic(*index_file,
                                       std::span(reinterpret_cast<const uint8_t*>(json->data()), json->size()));
    }
  }
  return std::move(*built);
}

std::optional<fs::path> lookup_font_key(const FontIndex& index, std::string_view name) {
  auto it = index.find(font_name_key(name));
  if (it == index.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::optional<fs::path> lookup_font_entry(const FontIndex& index, std::string_view name, const AliasTable& aliases) {
  if (auto p = lookup_font_key(index, name)) return p;
  auto alias = aliases.find(std::string(name));
  if (alias == aliases.end()) return std::nullopt;
  return lookup_font_key(index, alias->second);
}

void register_system_fonts(const FontStore* store, const AliasTable& aliases, FontFileMap& files,
                           const std::vector<const udm::IdmlFont*>& fonts, std::optional<FacePathMap>& installed) {
  for (const udm::IdmlFont* font : fonts) {
    if (!font->post_script_name) continue;
    const std::string& ps = *font->post_script_name;
    std::optional<fs::path> file;
    if (store) file = lookup_font_entry(store->index, ps, aliases);
    if (!file) {
      if (!installed) {
        installed.emplace();
        for (const fs::path& dir : system_font_dirs()) scan_font_dir(dir, *installed);
      }
      auto it = installed->find(font_name_key(ps));
      if (it != installed->end()) file = it->second;
    }
    if (file) files[ps] = *file;
  }
}

FontFileMap resolve_font_files(const FontStore* store, const AliasTable& aliases, const udm::Document& document,
                               const FacePathMap* installed) {
  std::vector<const udm::IdmlFont*> fonts;
  for (const auto& [key, family] : document.fonts)
    for (const udm::IdmlFont& f : family.fonts) fonts.push_back(&f);
  FontFileMap files;
  std::optional<FacePathMap> scanned;
  if (installed) scanned = *installed;
  register_system_fonts(store, aliases, files, fonts, scanned);
  return files;
}

}  // namespace fonts
