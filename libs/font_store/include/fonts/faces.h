// Font names and faces: the one lookup key of every font name, the name Word knows a face by,
// and the faces read straight out of font file bytes (single fonts and collections).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fonts {

// One face of a font file. The installed-font index stores every field: a new field raises the
// index's version (installed.cpp).
struct FontFace {
  std::string family;                             // name ID 1; always present
  std::string subfamily;                          // name ID 2, empty when absent
  std::optional<std::string> typographic_family;  // name ID 16
  std::optional<std::string> postscript_name;     // name ID 6
  uint16_t weight = 400;                          // OS/2 usWeightClass
  std::array<uint8_t, 10> panose{};               // OS/2 PANOSE, zero when absent
  bool has_hangul = false;                        // OS/2 Unicode-range bit 56
  uint8_t family_class = 0;                       // high byte of OS/2 sFamilyClass
  bool operator==(const FontFace&) const = default;
};

using FontBytes = std::span<const uint8_t>;

// Every leading "@" dropped, then Unicode white space, "-" and "_" removed and every other
// character lower-cased on its own (full mapping, no context rules).
std::string font_name_key(std::string_view name);

// The family alone for the plain styles or when the family already ends with the style,
// else "family style".
std::string face_display_name(std::string_view family, std::string_view style);

// Faces in file order; a collection reads at most 256 fonts. Damaged data gives fewer faces.
std::vector<FontFace> read_font_faces(FontBytes bytes);
std::optional<FontFace> read_face_at(FontBytes bytes, uint64_t offset);

// The preferred string of a name ID: Windows US English, then Windows English of any region,
// then Macintosh English.
std::optional<std::string> read_name_string(FontBytes bytes, uint64_t name_table, uint16_t name_id);

// All distinct family, full, PostScript and typographic family names of one face, on every
// platform and language, in record order; none when the name table is damaged.
std::optional<std::vector<std::string>> read_face_names(FontBytes bytes, uint64_t offset);

// The table-directory offsets of a file's fonts, one per member (a collection's slot that lies
// outside the file gives none); a single font gives {0}.
std::vector<std::optional<uint64_t>> font_directory_offsets(FontBytes bytes);

// The first name-ID-6 record of a face that decodes to text, in record order; none when the
// table directory or the name table cannot be read.
std::optional<std::string> face_postscript_name(FontBytes bytes, uint64_t offset);

}  // namespace fonts
