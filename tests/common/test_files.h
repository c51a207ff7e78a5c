// Helpers for tests that need files on disk: a scratch folder and small packages.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fs.h"
#include "support/zip.h"

namespace qmtest {

// A private scratch folder removed at the end of the test.
class Scratch {
 public:
  Scratch() : dir_(*support::TempDir::create("qm-test")) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = dir_.path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  support::TempDir dir_;
};

// The text of one entry of a ZIP package (a written DOCX), empty when the package has none.
inline std::string zip_entry_text(const std::vector<uint8_t>& package, const std::string& name) {
  auto zip = support::ZipReader::open(package);
  if (!zip) return {};
  for (const auto& e : zip->entries())
    if (e.name == name) {
      auto bytes = zip->read(e, 1u << 30);
      return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
  return {};
}

// A ZIP archive of (name, content) entries, deflated.
inline std::vector<uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  support::ZipWriter w;
  for (const auto& [name, data] : entries) (void)w.add(name, data);
  return *w.finish();
}

inline std::string shared_dir() { return QM_SHARED_DIR; }
inline std::string corpus(const std::string& rel) { return std::string(QM_SHARED_DIR) + "/corpus/" + rel; }

}  // namespace qmtest
