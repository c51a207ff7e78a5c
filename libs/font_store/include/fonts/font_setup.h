// The fonts block a conversion hands to the DOCX writer.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fonts/faces.h"
#include "fonts/font_map.h"
#include "fonts/metrics.h"
#include "fonts/profiles.h"

namespace fonts {

struct MatchCache;  // answers of match_font_face already given for one document

struct FontSetup {
  // Document families the font store knows; absent without a store.
  std::optional<std::set<std::string>> families_in_store;
  std::optional<std::string> default_latin;
  std::optional<std::string> default_east_asia;
  // Every face of the installed font folders; absent when installed fonts are not collected.
  std::optional<std::vector<FontFace>> installed_faces;
  PageFaces page_faces;                                 // name key -> measuring face (page mode)
  std::map<std::string, std::filesystem::path> face_paths;  // PostScript-name key -> font file
  std::shared_ptr<WidthProfileCache> width_profiles;
  std::shared_ptr<UsageCache> usage_cache;
  std::map<std::string, Target> map;              // font-map file: family name -> target
  std::map<std::string, FontFace> store_faces;    // PostScript-name key -> face in the store
  std::shared_ptr<MatchCache> match_cache;
};

// An empty fonts block with fresh shared caches.
FontSetup new_font_map();

}  // namespace fonts
