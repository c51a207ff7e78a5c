#include "fonts/matching.h"

namespace fonts {

// Installed faces are not collected in this build yet, so there is never a match.
std::optional<FaceChoice> match_font_face(const FontSetup&, std::string_view, std::optional<std::string_view>,
                                          const udm::Document&) {
  return std::nullopt;
}

}  // namespace fonts
