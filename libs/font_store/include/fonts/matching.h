// Font matching: how a document family and style is written for Word — as the installed face
// itself, or as an installed substitute of the same class, weight and width, with a note.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// What matching asks of every installed face, worked out once per list of installed faces.
struct FaceFacts {
  bool excluded = false;  // hidden (".") or math family
  bool italic = false;    // the subfamily says Italic
  std::optional<FontClass> hangul_class;
  std::optional<FontClass> face_class;
  uint16_t weight = 400;
  std::optional<std::string> postscript_key;  // name key of the PostScript name
  std::string full_name_key;                  // name key of "family subfamily"
  std::string display_name;                   // the name Word knows the face by
  std::string family_key;                     // name key of the typographic family, else the family
  std::string display_key;                    // name key of display_name
  // PANOSE proportion monospaced, or a family named "... Mono" or "...Coding": never a stand-in
  // for proportional text.
  bool monospaced = false;
  // For a Hangul candidate (Hangul, not excluded, not italic, not monospaced, with a Hangul
  // class): how many candidates of its class share its family (the typographic family, else the
  // family). The same for a Latin candidate (no Hangul, with a face class) among Latin candidates.
  uint32_t hangul_family_size = 0;
  uint32_t latin_family_size = 0;
};

// The facts of every installed face, in list order. A fonts block that carries them (see
// FontSetup::installed_facts) spares each conversion working them out again.
std::shared_ptr<const std::vector<FaceFacts>> installed_face_facts(const std::vector<FontFace>& faces);

// The answers already given for one document, by family and style: the writer asks for the same
// family and style once per run, and an answer takes a walk over every installed face.
struct MatchCache {
  std::mutex lock;
  const udm::Document* document = nullptr;
  std::map<std::pair<std::string, std::string>, std::optional<FaceChoice>, std::less<>> answers;
  const void* facts_for = nullptr;  // the installed-face list the answers and `facts` hold for
  size_t faces_count = 0;
  std::vector<FaceFacts> facts;     // empty when the fonts block carries the facts
};

// Nothing when no installed faces are known, the font map decides the family, or no installed
// face could replace it. A style of none means "Regular".
std::optional<FaceChoice> match_font_face(const FontSetup& fonts, std::string_view family,
                                          std::optional<std::string_view> style, const udm::Document& document);

// The measuring faces of a conversion, by font_name_key of each document font's PostScript
// name: the font store's own face; else the installed face of that name; else the installed
// face of the family Word is given instead (match_font_face), the closest in bold and italic.
// Fonts with none of these get no face.
PageFaces measuring_faces(const FontSetup& fonts, const udm::Document& document);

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
