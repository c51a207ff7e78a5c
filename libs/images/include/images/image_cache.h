// The optional on-disk cache of slow image results (conversions, PDF page boxes and drawings),
// on when ORVANEL_IMAGE_CACHE names a folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace images::image_cache {

inline constexpr std::string_view kImageCacheEnv = "ORVANEL_IMAGE_CACHE";

struct Converted {
  std::string ext;
  std::vector<uint8_t> bytes;
  std::vector<std::tuple<std::string, std::string, std::string>> notes;  // converter, code, message
  std::vector<std::string> fallbacks;
  bool operator==(const Converted&) const = default;
};
struct PdfPage {
  std::array<double, 4> page{};
  std::optional<uint32_t> pages;
  bool operator==(const PdfPage&) const = default;
};
struct Png {
  std::vector<uint8_t> bytes;
  bool operator==(const Png&) const = default;
};
using Entry = std::variant<Converted, PdfPage, Png>;

// FNV-1a 64 over the parts, with a separator step after each part.
uint64_t fnv(std::span<const std::string_view> parts);
// The note code read from a file: one of the two codes an entry may carry, else none.
std::optional<std::string_view> note_code(std::string_view code);

class Disk {
 public:
  // The process-wide handle: the versioned folder when the cache is on.
  static Disk default_disk();
  // A handle on a given versioned folder; an empty path turns the cache off.
  static Disk at(std::filesystem::path dir) {
    return dir.empty() ? Disk() : Disk(std::optional<std::filesystem::path>(std::move(dir)));
  }

  std::optional<std::string> key(const std::filesystem::path& source, std::string_view request) const;
  std::optional<Entry> get(const std::string& key) const;
  void put(const std::string& key, const Entry& entry) const;
  const std::optional<std::filesystem::path>& dir() const { return dir_; }

 private:
  Disk() = default;
  explicit Disk(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::filesystem::path entry_path(const std::string& key) const;
  std::optional<std::filesystem::path> dir_;
};

}  // namespace images::image_cache
