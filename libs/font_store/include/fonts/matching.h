// Font matching: how a document family and style is written for Word — as the installed face
// itself, or as an installed substitute of the same class, weight and width, with a note.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>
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

enum class FontClass : uint8_t { Sans = 0, Serif = 1, Handwriting = 2 };

// What matching asks of every installed face, worked out once per fonts block.
struct FaceFacts {
  bool excluded = false;  // hidden (".") or math family
  bool italic = false;    // the subfamily says Italic
  std::optional<FontClass> hangul_class;
  std::optional<FontClass> face_class;
  uint16_t weight = 400;
};

// The answers already given for one document, by family and style: the writer asks for the same
// family and style once per run, and an answer takes a walk over every installed face.
struct MatchCache {
  std::mutex lock;
  const udm::Document* document = nullptr;
  std::map<std::pair<std::string, std::string>, std::optional<FaceChoice>, std::less<>> answers;
  const void* facts_for = nullptr;  // the installed-face list `facts` describes
  std::vector<FaceFacts> facts;
};

// Nothing when no installed faces are known, the font map decides the family, or no installed
// face could replace it. A style of none means "Regular".
std::optional<FaceChoice> match_font_face(const FontSetup& fonts, std::string_view family,
                                          std::optional<std::string_view> style, const udm::Document& document);

const char* font_class_name(FontClass c);
// The class that the words of any of the names tell (Korean and English words).
std::optional<FontClass> font_style_class(std::string_view family, std::string_view name, std::string_view full_name,
                                          std::string_view postscript_name);
std::optional<FontClass> font_class_words(std::string_view family, std::optional<std::string_view> typographic_family);
std::optional<FontClass> face_class(const FontFace& face);
uint16_t font_weight_from_name(std::string_view text);
uint16_t face_weight(const FontFace& face);
bool is_italic_style(std::string_view text);

}  // namespace fonts
