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

}  // namespace fonts
