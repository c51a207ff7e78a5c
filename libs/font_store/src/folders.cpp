#include "fonts/folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "fonts/faces.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace fonts {
namespace fs = std::filesystem;

namespace {

// Walks stop at a folder already visited (a symbolic link back up the tree) and at this depth.
constexpr int kMaxFolderDepth = 256;

using Visited = std::set<std::pair<dev_t, ino_t>>;

bool ascii_font_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc";
}

// The entries of a folder in path order, or the error of listing it.
std::expected<std::vector<fs::path>, std::error_code> sorted_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<fs::path> out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(folder / name);
  }
  ::closedir(dir);
  std::stable_sort(out.begin(), out.end());
  return out;
}

bool first_visit(const struct stat& st, Visited& visited) { return visited.insert({st.st_dev, st.st_ino}).second; }

std::expected<void, std::error_code> stamp_walk(const fs::path& folder, std::vector<fs::path>& files,
                                                uint64_t& stamp, Visited& visited, int depth) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (st.st_mtim.tv_sec >= 0) stamp = std::max<uint64_t>(stamp, static_cast<uint64_t>(st.st_mtim.tv_sec));
    visited.insert({st.st_dev, st.st_ino});
  }
  auto entries = sorted_entries(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const fs::path& p : *entries) {
    struct stat es {};
    if (::stat(p.c_str(), &es) != 0) continue;
    if (S_ISDIR(es.st_mode)) {
      if (depth >= kMaxFolderDepth || !first_visit(es, visited)) continue;
      if (auto r = stamp_walk(p, files, stamp, visited, depth + 1); !r) return r;
      continue;
    }
    const std::string name = p.filename().native();
    if (support::is_valid_utf8(name) && is_font_file_name(name)) files.push_back(p);
  }
  return {};
}

void scan_walk(const fs::path& folder, FacePathMap& map, const PostScriptNames* known, Visited& visited, int depth) {
  auto entries = sorted_entries(folder);
  if (!entries) return;
  for (const fs::path& p : *entries) {
    struct stat es {};
    if (::stat(p.c_str(), &es) != 0) continue;
    if (S_ISDIR(es.st_mode)) {
      if (depth < kMaxFolderDepth && first_visit(es, visited)) scan_walk(p, map, known, visited, depth + 1);
      continue;
    }
    const std::string name = p.filename().native();
    if (!ascii_font_extension(name)) continue;
    if (support::is_valid_utf8(name) && name.starts_with('.')) continue;
    std::vector<std::string> names;
    if (auto it = known ? known->find(p) : PostScriptNames::const_iterator(); known && it != known->end()) {
      names = it->second;
    } else {
      auto mapped = support::MappedFile::open(p);
      if (!mapped) continue;
      names = font_postscript_names(mapped->bytes());
    }
    for (const std::string& ps : names) map.try_emplace(font_name_key(ps), p);
  }
}

}  // namespace

bool is_font_file_name(std::string_view name) { return !name.starts_with('.') && ascii_font_extension(name); }

std::vector<fs::path> system_font_dirs() {
  std::vector<fs::path> candidates;
  const char* home = std::getenv("HOME");
  bool home_ok = home && *home && support::is_valid_utf8(home);
#ifdef __APPLE__
  candidates = {"/System/Library/Fonts", "/Library/Fonts", "/Applications/Microsoft Word.app/Contents/Resources/DFonts"};
  if (home_ok) candidates.push_back(fs::path(home) / "Library/Fonts");
  if (auto assets = sorted_entries("/System/Library/AssetsV2")) {
    for (const fs::path& p : *assets) {
      const std::string name = p.filename().native();
      if (support::is_valid_utf8(name) && name.size() >= 26 && name.starts_with("com_apple_MobileAsset_Font"))
        candidates.push_back(p);
    }
  }
#else
  candidates = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (home_ok) {
    candidates.push_back(fs::path(home) / ".local/share/fonts");
    candidates.push_back(fs::path(home) / ".fonts");
  }
#endif
  std::vector<fs::path> out;
  for (auto& c : candidates) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(std::move(c));
  }
  return out;
}

std::expected<void, std::error_code> font_folder_stamp(const fs::path& folder, std::vector<fs::path>& files,
                                                       uint64_t& stamp) {
  Visited visited;
  return stamp_walk(folder, files, stamp, visited, 0);
}

std::vector<std::string> font_postscript_names(std::span<const uint8_t> bytes) {
  std::vector<std::string> names;
  for (const auto& off : font_directory_offsets(bytes)) {
    if (!off) continue;
    if (auto ps = face_postscript_name(bytes, *off)) names.push_back(std::move(*ps));
  }
  return names;
}

void scan_font_dir(const fs::path& folder, FacePathMap& map, const PostScriptNames* known) {
  Visited visited;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  scan_walk(folder, map, known, visited, 0);
}

}  // namespace fonts
