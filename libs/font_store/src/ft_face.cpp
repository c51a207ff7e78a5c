#include "ft_face.h"

#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include "bytes.h"
#include "fonts/faces.h"

namespace fonts::detail {

std::unique_ptr<FtFace> FtFace::open(SharedBytes bytes, uint32_t index) {
  if (!bytes) return nullptr;
  std::span<const uint8_t> view(*bytes);
  return open(std::shared_ptr<const void>(std::move(bytes)), view, index);
}

std::unique_ptr<FtFace> FtFace::open(std::shared_ptr<const void> keep, std::span<const uint8_t> bytes, uint32_t index) {
  if (!keep || bytes.empty() || index > 0xFFFF) return nullptr;
  std::unique_ptr<FtFace> f(new FtFace());
  f->keep_ = std::move(keep);
  f->size_ = bytes.size();
  if (FT_Init_FreeType(&f->library_) != 0) {
    f->library_ = nullptr;
    return nullptr;
  }
  if (FT_New_Memory_Face(f->library_, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(index),
                         &f->face_) != 0) {
    f->face_ = nullptr;
    return nullptr;
  }
  FT_Face face = f->face_;
  if (face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE) {
    f->has_charmap_ = true;
  } else if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
    f->has_charmap_ = true;
  } else if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) {
    f->has_charmap_ = true;
    f->symbol_ = true;
  }
  return f;
}

FtFace::~FtFace() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

double FtFace::units_per_em() const { return face_->units_per_EM < 1 ? 1.0 : double(face_->units_per_EM); }

std::optional<uint32_t> FtFace::glyph(char32_t c) const {
  if (!has_charmap_) return std::nullopt;
  FT_UInt g = FT_Get_Char_Index(face_, c);
  if (g == 0 && symbol_ && c <= 0xFF) g = FT_Get_Char_Index(face_, 0xF000 + c);
  if (g == 0) return std::nullopt;
  return g;
}

std::optional<int64_t> FtFace::advance(uint32_t glyph) const {
  FT_Fixed adv = 0;
  if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM, &adv) != 0) return std::nullopt;
  return static_cast<int64_t>(adv);
}

std::optional<double> FtFace::advance_em(char32_t c) const {
  auto g = glyph(c);
  if (!g) return std::nullopt;
  auto a = advance(*g);
  if (!a) return std::nullopt;
  return double(*a) / units_per_em();
}

bool FtFace::maps_cjk() const {
  for (char32_t c : {U'\uD55C', U'\u4E2D', U'\u7684', U'\u3042', U'\u30A2'})
    if (glyph(c)) return true;
  return false;
}

std::vector<std::pair<char32_t, char32_t>> FtFace::mapped_ranges() const {
  std::vector<std::pair<char32_t, char32_t>> out;
  if (!has_charmap_) return out;
  FT_UInt glyph = 0;
  FT_ULong c = FT_Get_First_Char(face_, &glyph);
  // FreeType gives the characters in ascending order; a damaged map that does not ends the walk.
  while (glyph != 0 && c <= 0x10FFFF) {
    const char32_t ch = static_cast<char32_t>(c);
    if (!out.empty() && ch <= out.back().second) break;
    if (!out.empty() && ch == out.back().second + 1) out.back().second = ch;
    else out.emplace_back(ch, ch);
    c = FT_Get_Next_Char(face_, c, &glyph);
  }
  return out;
}

std::optional<std::vector<uint8_t>> FtFace::table(uint32_t tag) const {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) != 0) return std::nullopt;
  if (length > size_) return std::nullopt;  // never trust a stored length beyond the file
  std::vector<uint8_t> out(length);
  if (length && FT_Load_Sfnt_Table(face_, tag, 0, out.data(), &length) != 0) return std::nullopt;
  return out;
}

std::optional<MemberIndex> member_with_key(std::span<const uint8_t> bytes, const std::string& key) {
  auto offsets = font_directory_offsets(bytes);
  for (size_t k = 0; k < offsets.size(); ++k) {
    if (!offsets[k]) continue;
    auto ps = face_postscript_name(bytes, *offsets[k]);
    if (ps && font_name_key(*ps) == key) return MemberIndex{static_cast<uint32_t>(k)};
  }
  return std::nullopt;
}

bool os2_complete(const std::vector<uint8_t>& os2) {
  auto version = u16_at(os2, 0);
  if (!version) return false;
  size_t need = *version == 0 ? 78 : *version == 1 ? 86 : *version <= 4 ? 96 : 100;
  return os2.size() >= need;
}

}  // namespace fonts::detail
