#include "fonts/font_setup.h"
#include "fonts/matching.h"

namespace fonts {

FontSetup new_font_map() {
  FontSetup f;
  f.width_profiles = std::make_shared<WidthProfileCache>();
  f.usage_cache = std::make_shared<UsageCache>();
  f.match_cache = std::make_shared<MatchCache>();
  return f;
}

const std::filesystem::path* FontSetup::face_path(const std::string& key) const {
  if (auto it = face_paths.find(key); it != face_paths.end()) return &it->second;
  if (installed_paths) {
    if (auto it = installed_paths->find(key); it != installed_paths->end()) return &it->second;
  }
  return nullptr;
}

}  // namespace fonts
