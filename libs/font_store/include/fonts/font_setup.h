// The fonts block a conversion hands to the DOCX writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fonts {

// One face of a font file.
struct FontFace {
  std::string family;     // name ID 1
  std::string subfamily;  // name ID 2
  std::optional<std::string> typographic_family;  // name ID 16
  std::optional<std::string> postscript_name;     // name ID 6
  uint16_t weight_class = 400;
  bool operator==(const FontFace&) const = default;
};

// A font-map target: one family, or a Latin and an East Asian family.
struct Target {
  std::optional<std::string> family;
  std::optional<std::string> latin;
  std::optional<std::string> east_asia;
  bool operator==(const Target&) const = default;
};

struct FaceData;        // a face loaded for measuring
struct WidthCache;      // width profiles shared between writers
struct UsageCache;      // document usage shared between writers

struct FontSetup {
  std::optional<std::set<std::string>> families_in_store;
  std::optional<std::string> default_latin;
  std::optional<std::string> default_east_asia;
  std::optional<std::vector<FontFace>> installed_faces;
  std::map<std::string, std::shared_ptr<const FaceData>> page_faces;  // name key -> face
  std::map<std::string, std::filesystem::path> face_paths;            // name key -> font file
  std::shared_ptr<WidthCache> width_cache;
  std::shared_ptr<UsageCache> usage_cache;
  std::map<std::string, Target> map;                  // family name -> target
  std::map<std::string, FontFace> store_faces;        // name key -> face
};

// An empty fonts block with fresh shared caches.
FontSetup new_font_map();

}  // namespace fonts
