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
struct FaceFacts;   // what matching asks of one installed face

struct FontSetup {
  // Document families the font store knows; absent without a store.
  std::optional<std::set<std::string>> families_in_store;
  std::optional<std::string> default_latin;
  std::optional<std::string> default_east_asia;
  // Every face of the installed font folders; null when installed fonts are not collected.
  // Shared, not copied: whoever collects the list keeps it for every conversion while it holds.
  std::shared_ptr<const std::vector<FontFace>> installed_faces;
  PageFaces page_faces;                                 // name key -> measuring face (page mode)
  // PostScript-name key -> font file of this conversion's own faces (the font store's); these
  // come before `installed_paths`.
  std::map<std::string, std::filesystem::path> face_paths;
  // PostScript-name key -> installed font file, shared like `installed_faces`; may be null.
  std::shared_ptr<const std::map<std::string, std::filesystem::path>> installed_paths;
  std::shared_ptr<WidthProfileCache> width_profiles;
  std::shared_ptr<UsageCache> usage_cache;
  std::map<std::string, Target> map;              // font-map file: family name -> target
  std::map<std::string, std::string> aliases;     // font aliases file: name -> name (read with a store)
  std::map<std::string, FontFace> store_faces;    // PostScript-name key -> face in the store
  std::shared_ptr<MatchCache> match_cache;
  // The matching facts of `installed_faces`, one per face in list order, when whoever collected
  // the faces keeps them; worked out per conversion otherwise.
  std::shared_ptr<const std::vector<FaceFacts>> installed_facts;

  // The font file of a PostScript-name key: `face_paths`, else `installed_paths`; null if neither.
  const std::filesystem::path* face_path(const std::string& key) const;
};

// An empty fonts block with fresh shared caches.
FontSetup new_font_map();

}  // namespace fonts
