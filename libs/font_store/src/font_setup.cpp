#include "fonts/font_setup.h"

namespace fonts {

struct WidthCache {};
struct UsageCache {};

FontSetup new_font_map() {
  FontSetup f;
  f.width_cache = std::make_shared<WidthCache>();
  f.usage_cache = std::make_shared<UsageCache>();
  return f;
}

}  // namespace fonts
