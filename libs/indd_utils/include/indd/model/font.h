// Font families, composite fonts and languages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "indd/object.h"

namespace indd {

struct FontRecord {
  std::string style_name;  // empty: the regular face
  std::string postscript_name;
  std::string full_name;
  std::string native_style_name;  // already "$ID/…" when stored as built-in
  std::string native_full_name;
  std::string version;
  std::string typekit_id;
  bool typekit_id_builtin = true;
  std::optional<std::string> platform_name;
  int32_t font_type = -1;
  bool style_name_builtin = false;
};

struct FontFamilyRecord {
  std::string name;
  std::string native_name;
  std::vector<FontRecord> fonts;
  uint32_t id = 0;
  int32_t writing_script = -1;  // negative: none
  bool builtin = false;
};

class ObjectData;

// A family record that only refers to another family: (referenced uid, count of its own fonts).
std::optional<std::pair<uint32_t, uint16_t>> font_family_reference(bool big_endian, std::span<const uint8_t> bytes);
// One family record of chunk 15877 in layout 0, 1 or 2.
Read<FontFamilyRecord> read_indd_font_families(bool big_endian, uint8_t string_tag, uint32_t uid,
                                               std::span<const uint8_t> bytes, int layout);
// The family of an object, its layouts tried in turn, with the Typekit ids of chunk 16107.
Read<std::optional<FontFamilyRecord>> read_indd_font_family(uint32_t uid, const ObjectData& data);
// The family of an object that refers to `referenced`.
FontFamilyRecord derive_font_family(const FontFamilyRecord& referenced, uint32_t uid);
// Each byte as the character of the same code point.
std::string latin1_to_string(std::span<const uint8_t> bytes);

// A composite font as its object stores it: the entries by uid, the base entry first.
struct InddCompositeFont {
  std::string name;
  bool builtin = false;
  std::vector<uint32_t> entry_ids;
};

struct CompositeFontEntryRecord {
  std::string name;
  bool name_builtin = false;
  std::string font_style;
  bool font_style_builtin = false;
  std::vector<std::pair<uint32_t, uint32_t>> custom_ranges;  // first, last code point
  double relative_size = 100;
  double baseline_shift = 0;
  double horizontal_scale = 100;
  double vertical_scale = 100;
  std::array<uint16_t, 4> scale_flags{0, 0, 0, 0};
  uint32_t id = 0;
  uint32_t font_family_id = 0;
  uint16_t locked = 0;
};

// A composite font with its entries resolved.
struct CompositeFontRecord {
  std::string name;
  bool builtin = false;
  std::vector<CompositeFontEntryRecord> entries;
  uint32_t id = 0;
};

// Chunk 51970 of a composite font and chunk 51971 of one of its entries: nothing without the
// chunk, the record, or the first read error. A composite font whose entry list cannot be
// found keeps its name and no entries.
Read<std::optional<InddCompositeFont>> read_indd_composite_font(const ObjectData& data);
Read<std::optional<CompositeFontEntryRecord>> read_indd_composite_font_entry(uint32_t uid, const ObjectData& data);

struct InddVendorEntry {
  uint8_t kind = 0;
  std::string vendor;
};

struct InddLanguage {
  std::string name;
  std::string primary_name;
  std::string sublanguage_name;
  std::optional<std::pair<std::string, std::string>> quotes;  // single quotes, double quotes
  std::optional<std::pair<InddVendorEntry, InddVendorEntry>> vendors;  // spelling, hyphenation
  uint32_t order_key = 0;  // the object's uid
  uint16_t id = 0;
};

}  // namespace indd
