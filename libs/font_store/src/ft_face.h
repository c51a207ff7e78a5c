// One face opened with FreeType from shared font bytes, with the character-map choice and the
// raw tables the metrics need. Not thread-safe: holders guard it with a lock.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fonts/metrics.h"

namespace fonts::detail {

class FtFace {
 public:
  static std::unique_ptr<FtFace> open(SharedBytes bytes, uint32_t index);
  // The same over bytes that `keep` keeps alive (a mapped file, say).
  static std::unique_ptr<FtFace> open(std::shared_ptr<const void> keep, std::span<const uint8_t> bytes, uint32_t index);
  ~FtFace();
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;

  FT_Face face() const { return face_; }
  double units_per_em() const;  // at least 1
  bool has_charmap() const { return has_charmap_; }

  // The glyph of a character; in a symbol map a character up to U+00FF that is not mapped
  // is looked up at U+F000 + c.
  std::optional<uint32_t> glyph(char32_t c) const;
  // A glyph's horizontal advance in font units.
  std::optional<int64_t> advance(uint32_t glyph) const;
  // advance(glyph(c)) / units per em.
  std::optional<double> advance_em(char32_t c) const;
  // Maps any of the characters that mark a CJK face.
  bool maps_cjk() const;
  // Whether the character map is a symbol map.
  bool symbol() const { return symbol_; }
  // The characters of the character map that have a glyph, as ascending inclusive ranges.
  std::vector<std::pair<char32_t, char32_t>> mapped_ranges() const;

  // A whole sfnt table of this face; none when absent.
  std::optional<std::vector<uint8_t>> table(uint32_t tag) const;

 private:
  FtFace() = default;
  std::shared_ptr<const void> keep_;  // holds the bytes FreeType reads
  size_t size_ = 0;                   // of those bytes
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  bool has_charmap_ = false;
  bool symbol_ = false;
};

// The first member of the file whose PostScript name has `key`, with its index.
struct MemberIndex {
  uint32_t index = 0;
};
std::optional<MemberIndex> member_with_key(std::span<const uint8_t> bytes, const std::string& key);

// OS/2 table long enough for its version (78, 86, 96 or 100 bytes).
bool os2_complete(const std::vector<uint8_t>& os2);

}  // namespace fonts::detail
