#include "fonts/faces.h"

#include "bytes.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace fonts {
namespace detail {

std::string decode_utf16be(Bytes s) {
  std::string out;
  out.reserve(s.size() / 2);
  size_t n = s.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = (char32_t{s[2 * i]} << 8) | s[2 * i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = (char32_t{s[2 * i + 2]} << 8) | s[2 * i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        support::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // append_utf8 turns a lone surrogate into U+FFFD.
    support::append_utf8(out, u);
  }
  return out;
}

std::string decode_latin1(Bytes s) {
  std::string out;
  out.reserve(s.size());
  for (uint8_t c : s) support::append_utf8(out, c);
  return out;
}

}  // namespace detail

using namespace detail;

namespace {

constexpr uint32_t kTrueTypeVersion = 0x00010000;

bool accepted_version(uint32_t v) { return v == kTrueTypeVersion || v == tag("true") || v == tag("OTTO"); }

// The table offset of the first record tagged `wanted`; `cut` tells that this record's first
// 12 bytes run past the end of the file (and `offset` is then empty).
struct TableLookup {
  std::optional<uint64_t> offset;
  bool cut = false;
};

TableLookup first_table(Bytes b, uint64_t dir, uint16_t count, uint32_t wanted) {
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t rec = dir + 12 + uint64_t{i} * 16;
    auto t = u32_at(b, rec);
    if (!t) continue;  // tag outside the file: passed over
    if (*t != wanted) continue;
    if (!fits(b, rec, 12)) return {std::nullopt, true};
    return {*u32_at(b, rec + 8), false};
  }
  return {};
}

}  // namespace

std::string font_name_key(std::string_view name) {
  size_t pos = 0;
  while (pos < name.size() && name[pos] == '@') ++pos;
  std::string out;
  out.reserve(name.size() - pos);
  while (pos < name.size()) {
    unsigned char b = static_cast<unsigned char>(name[pos]);
    if (b < 0x80) {
      ++pos;
      if (b == '-' || b == '_' || b == ' ' || (b >= 0x09 && b <= 0x0D)) continue;
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      continue;
    }
    char32_t c = support::decode_utf8(name, pos);
    if (support::is_white_space(c)) continue;
    // One character at a time, so no context rule (final sigma) applies.
    out += support::to_lower(support::utf8_of(c));
  }
  return out;
}

std::string face_display_name(std::string_view family, std::string_view style) {
  // "Book", "Roman" and "Normal" are other names of the regular face (DejaVu Serif Book, C059
  // Roman): applications know such a face by its family alone.
  if (style.empty() || style == "Regular" || style == "Bold" || style == "Italic" || style == "Bold Italic" ||
      style == "Book" || style == "Roman" || style == "Normal" ||
      family.ends_with(style))
    return std::string(family);
  std::string out(family);
  out += ' ';
  out += style;
  return out;
}

std::optional<std::string> read_name_string(FontBytes b, uint64_t n, uint16_t name_id) {
  auto count = u16_at(b, n + 2);
  auto storage = u16_at(b, n + 4);
  if (!count || !storage || *count == 0) return std::nullopt;
  std::optional<std::string> chosen;
  int chosen_pref = 99;
  for (uint32_t i = 0; i < *count; ++i) {
    uint64_t r = n + 6 + uint64_t{i} * 12;
    if (!fits(b, r, 12)) return std::nullopt;
    uint16_t platform = *u16_at(b, r), language = *u16_at(b, r + 4), id = *u16_at(b, r + 6);
    if (id != name_id) continue;
    int pref;
    if (platform == 3 && language == 0x0409) pref = 0;
    else if (platform == 3 && (language & 0xFF) == 0x09) pref = 1;
    else if (platform == 1 && language == 0) pref = 2;
    else continue;
    uint16_t length = *u16_at(b, r + 8), offset = *u16_at(b, r + 10);
    uint64_t start = n + *storage + offset;
    if (!fits(b, start, length)) return std::nullopt;
    if (chosen && pref >= chosen_pref) continue;
    Bytes s = b.subspan(start, length);
    std::string text = platform == 3 ? decode_utf16be(s) : decode_latin1(s);
    if (text.empty()) continue;
    chosen = std::move(text);
    chosen_pref = pref;
  }
  return chosen;
}

std::optional<FontFace> read_face_at(FontBytes b, uint64_t o) {
  auto version = u32_at(b, o);
  auto count = u16_at(b, o + 4);
  if (!version || !accepted_version(*version) || !count) return std::nullopt;

  TableLookup name = first_table(b, o, *count, tag("name"));
  if (!name.offset) return std::nullopt;
  FontFace face;
  auto family = read_name_string(b, *name.offset, 1);
  if (!family) return std::nullopt;
  face.family = std::move(*family);
  face.subfamily = read_name_string(b, *name.offset, 2).value_or("");
  face.typographic_family = read_name_string(b, *name.offset, 16);
  face.postscript_name = read_name_string(b, *name.offset, 6);

  TableLookup os2 = first_table(b, o, *count, tag("OS/2"));
  if (os2.offset) {
    uint64_t s = *os2.offset;
    // The file's bounds count, not the table's own length.
    if (auto w = u16_at(b, s + 4)) face.weight = *w;
    if (auto c = u8_at(b, s + 30)) face.family_class = *c;
    if (fits(b, s + 32, 10))
      for (int i = 0; i < 10; ++i) face.panose[i] = b[s + 32 + i];
    if (fits(b, s, 50)) face.has_hangul = (b[s + 46] & 1) != 0;
  }
  return face;
}

std::vector<std::optional<uint64_t>> font_directory_offsets(FontBytes b) {
  std::vector<std::optional<uint64_t>> out;
  if (b.size() >= 4 && u32_at(b, 0) == tag("ttcf")) {
    if (b.size() < 12) return out;
    uint32_t count = std::min<uint32_t>(*u32_at(b, 8), 256);
    out.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
      auto off = u32_at(b, 12 + uint64_t{k} * 4);
      out.push_back(off ? std::optional<uint64_t>(*off) : std::nullopt);
    }
    return out;
  }
  out.push_back(0);
  return out;
}

std::vector<FontFace> read_font_faces(FontBytes b) {
  std::vector<FontFace> faces;
  for (const auto& off : font_directory_offsets(b)) {
    if (!off) continue;
    if (auto f = read_face_at(b, *off)) faces.push_back(std::move(*f));
  }
  return faces;
}

std::optional<std::vector<std::string>> read_face_names(FontBytes b, uint64_t o) {
  auto version = u32_at(b, o);
  auto count = u16_at(b, o + 4);
  if (!version || !accepted_version(*version) || !count || *count == 0) return std::nullopt;
  if (o > b.size() || uint64_t{*count} * 16 > b.size() - o) return std::nullopt;

  std::optional<uint64_t> n;
  for (uint32_t i = 0; i < *count; ++i) {
    uint64_t rec = o + 12 + uint64_t{i} * 16;
    if (u32_at(b, rec) == tag("name") && fits(b, rec, 12)) n = *u32_at(b, rec + 8);
  }
  if (!n || !fits(b, *n, 6)) return std::nullopt;
  uint16_t records = *u16_at(b, *n + 2), storage = *u16_at(b, *n + 4);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < records; ++i) {
    uint64_t r = *n + 6 + uint64_t{i} * 12;
    if (!fits(b, r, 12)) return std::nullopt;
    uint16_t id = *u16_at(b, r + 6);
    if (id != 1 && id != 4 && id != 6 && id != 16) continue;
    uint16_t platform = *u16_at(b, r), length = *u16_at(b, r + 8), offset = *u16_at(b, r + 10);
    uint64_t start = *n + storage + offset;
    if (!fits(b, start, length)) return std::nullopt;
    Bytes s = b.subspan(start, length);
    std::string text = platform == 1 ? decode_latin1(s) : decode_utf16be(s);
    if (text.empty()) continue;
    bool seen = false;
    for (const auto& x : names) seen = seen || x == text;
    if (!seen) names.push_back(std::move(text));
  }
  return names;
}

std::optional<std::string> face_postscript_name(FontBytes b, uint64_t o) {
  auto version = u32_at(b, o);
  auto count = u16_at(b, o + 4);
  if (!version || !accepted_version(*version) || !count) return std::nullopt;
  TableLookup name = first_table(b, o, *count, tag("name"));
  if (!name.offset) return std::nullopt;
  uint64_t n = *name.offset;
  auto records = u16_at(b, n + 2);
  auto storage = u16_at(b, n + 4);
  if (!records || !storage) return std::nullopt;
  for (uint32_t i = 0; i < *records; ++i) {
    uint64_t r = n + 6 + uint64_t{i} * 12;
    if (!fits(b, r, 12)) return std::nullopt;
    if (*u16_at(b, r + 6) != 6) continue;
    uint16_t platform = *u16_at(b, r), encoding = *u16_at(b, r + 2);
    bool utf16 = platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10));
    bool roman = platform == 1 && encoding == 0;
    if (!utf16 && !roman) continue;
    uint16_t length = *u16_at(b, r + 8), offset = *u16_at(b, r + 10);
    uint64_t start = n + *storage + offset;
    if (!fits(b, start, length)) continue;
    Bytes s = b.subspan(start, length);
    std::string text = utf16 ? decode_utf16be(s) : decode_latin1(s);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace fonts
