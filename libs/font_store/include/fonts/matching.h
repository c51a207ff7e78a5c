// Font matching: how a document family and style is written for Word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fonts/font_setup.h"
#include "udm/document.h"

namespace fonts {

struct FaceChoice {
  std::string name;                 // the family name to write for Word
  std::optional<std::string> note;  // absent when the document's own face is installed
  bool bold = false;
  bool italic = false;
  bool operator==(const FaceChoice&) const = default;
};

// Nothing when no installed faces are known, the font map decides the family, or no installed
// face could replace it. A style of none means "Regular".
std::optional<FaceChoice> match_font_face(const FontSetup& fonts, std::string_view family,
                                          std::optional<std::string_view> style, const udm::Document& document);

}  // namespace fonts
