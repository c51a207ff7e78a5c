#include "fonts/font_setup.h"

namespace fonts {

FontSetup new_font_map() {
  FontSetup f;
  f.width_profiles = std::make_shared<WidthProfileCache>();
  f.usage_cache = std::make_shared<UsageCache>();
  return f;
}

}  // namespace fonts
