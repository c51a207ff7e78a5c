// Small sfnt files built in code: just the tables a test needs, in the layout the font readers
// and FreeType expect.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fonttest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline uint32_t tag(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

struct NameRecord {
  uint16_t platform = 3, encoding = 1, language = 0x0409, id = 1;
  std::string text;  // UTF-16BE for platform 0/3 when `utf16`, raw bytes otherwise
};

inline Bytes utf16be(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) put16(b, c);
  return b;
}

// A name table; Windows and Unicode records get their ASCII text as UTF-16BE.
inline Bytes name_table(const std::vector<NameRecord>& records) {
  Bytes strings;
  Bytes b;
  put16(b, 0);
  put16(b, uint32_t(records.size()));
  put16(b, uint32_t(6 + 12 * records.size()));
  for (const auto& r : records) {
    Bytes s;
    if (r.platform == 1) s.assign(r.text.begin(), r.text.end());
    else
      for (unsigned char c : r.text) put16(s, c);
    put16(b, r.platform);
    put16(b, r.encoding);
    put16(b, r.language);
    put16(b, r.id);
    put16(b, uint32_t(s.size()));
    put16(b, uint32_t(strings.size()));
    strings.insert(strings.end(), s.begin(), s.end());
  }
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

struct Os2 {
  uint16_t version = 4;
  uint16_t weight = 400;
  uint16_t width_class = 5;
  uint8_t family_class = 0;
  std::vector<uint8_t> panose = std::vector<uint8_t>(10, 0);
  bool hangul = false;
  int16_t typo_ascender = 800, typo_descender = -200;
  int16_t x_height = 0, cap_height = 0;
  size_t length = 96;
};

inline Bytes os2_table(const Os2& o) {
  Bytes b(std::max<size_t>(o.length, 100), 0);
  set16(b, 0, o.version);
  set16(b, 4, o.weight);
  set16(b, 6, o.width_class);
  b[30] = o.family_class;
  for (size_t i = 0; i < 10 && i < o.panose.size(); ++i) b[32 + i] = o.panose[i];
  if (o.hangul) b[46] = 1;
  set16(b, 68, uint16_t(o.typo_ascender));
  set16(b, 70, uint16_t(o.typo_descender));
  set16(b, 86, uint16_t(o.x_height));
  set16(b, 88, uint16_t(o.cap_height));
  b.resize(o.length);
  return b;
}

// A table directory with the given tables, each 4-byte aligned, placed after the directory at
// `base` (the offset the directory itself will sit at inside a larger file).
inline Bytes sfnt_ordered(const std::vector<std::pair<uint32_t, Bytes>>& tables, uint32_t version = 0x00010000,
                          uint32_t base = 0) {
  Bytes b;
  put32(b, version);
  put16(b, uint32_t(tables.size()));
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  uint32_t offset = base + 12 + 16 * uint32_t(tables.size());
  Bytes data;
  for (const auto& [t, content] : tables) {
    put32(b, t);
    put32(b, 0);
    put32(b, offset + uint32_t(data.size()));
    put32(b, uint32_t(content.size()));
    data.insert(data.end(), content.begin(), content.end());
    while (data.size() % 4) data.push_back(0);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline Bytes sfnt(const std::map<uint32_t, Bytes>& tables, uint32_t version = 0x00010000, uint32_t base = 0) {
  return sfnt_ordered({tables.begin(), tables.end()}, version, base);
}

// A collection of fonts, each given as its tables.
inline Bytes collection(const std::vector<std::map<uint32_t, Bytes>>& fonts) {
  Bytes head;
  put32(head, tag("ttcf"));
  put32(head, 0x00010000);
  put32(head, uint32_t(fonts.size()));
  uint32_t offset = 12 + 4 * uint32_t(fonts.size());
  Bytes body;
  for (const auto& f : fonts) {
    put32(head, offset + uint32_t(body.size()));
    Bytes one = sfnt(f, 0x00010000, offset + uint32_t(body.size()));
    body.insert(body.end(), one.begin(), one.end());
  }
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

// A TrueType font FreeType opens: empty outlines, one advance per mapped character.
struct TestFont {
  std::string family = "Test Sans";
  std::string subfamily = "Regular";
  std::string postscript = "TestSans-Regular";
  uint16_t units_per_em = 1000;
  int16_t ascender = 800, descender = -200, line_gap = 0;
  std::vector<std::pair<char32_t, uint16_t>> glyphs;  // character -> advance; glyph ids from 1
  bool symbol_cmap = false;                          // (3,0) instead of (3,1)
  std::vector<char32_t> space_glyph_aliases;         // characters mapped to the space's glyph
  uint32_t post_version = 0x00030000;
  bool with_glyf = true;
  Os2 os2;
  Bytes base;  // a BASE table, when not empty
};

inline Bytes cmap_format4(std::vector<std::pair<uint32_t, uint16_t>> map, uint16_t encoding) {
  std::sort(map.begin(), map.end());
  map.emplace_back(0xFFFF, 0);
  const uint32_t seg = uint32_t(map.size());
  Bytes sub;
  put16(sub, 4);
  put16(sub, 0);  // length, set below
  put16(sub, 0);
  put16(sub, seg * 2);
  uint32_t pow = 1, log = 0;
  while (pow * 2 <= seg) {
    pow *= 2;
    ++log;
  }
  put16(sub, pow * 2);
  put16(sub, log);
  put16(sub, seg * 2 - pow * 2);
  for (auto& [c, g] : map) put16(sub, c);
  put16(sub, 0);
  for (auto& [c, g] : map) put16(sub, c);
  for (auto& [c, g] : map) put16(sub, c == 0xFFFF ? 1 : uint16_t(g - c));
  for (size_t i = 0; i < map.size(); ++i) put16(sub, 0);
  set16(sub, 2, uint32_t(sub.size()));
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, 3);
  put16(b, encoding);
  put32(b, 12);
  b.insert(b.end(), sub.begin(), sub.end());
  return b;
}

inline Bytes build(const TestFont& f) {
  const uint16_t glyph_count = uint16_t(f.glyphs.size() + 1);
  std::map<uint32_t, Bytes> t;
  Bytes head(54, 0);
  set16(head, 0, 1);
  set16(head, 12, 0x5F0F);
  set16(head, 14, 0x3CF5);
  set16(head, 18, f.units_per_em);
  t[tag("head")] = head;
  Bytes hhea(36, 0);
  set16(hhea, 0, 1);
  set16(hhea, 4, uint16_t(f.ascender));
  set16(hhea, 6, uint16_t(f.descender));
  set16(hhea, 8, uint16_t(f.line_gap));
  set16(hhea, 34, glyph_count);
  t[tag("hhea")] = hhea;
  Bytes maxp(32, 0);
  set16(maxp, 0, 1);
  set16(maxp, 4, glyph_count);
  t[tag("maxp")] = maxp;
  Bytes hmtx;
  put16(hmtx, 500);
  put16(hmtx, 0);
  for (auto& [c, adv] : f.glyphs) {
    put16(hmtx, adv);
    put16(hmtx, 0);
  }
  t[tag("hmtx")] = hmtx;
  if (f.with_glyf) {
    t[tag("loca")] = Bytes(2 * (glyph_count + 1), 0);
    t[tag("glyf")] = Bytes(4, 0);
  }
  std::vector<std::pair<uint32_t, uint16_t>> map;
  uint16_t gid = 1, space_gid = 0;
  for (auto& [c, adv] : f.glyphs) {
    map.emplace_back(f.symbol_cmap ? 0xF000 + c : c, gid);
    if (c == U' ') space_gid = gid;
    ++gid;
  }
  for (char32_t c : f.space_glyph_aliases) map.emplace_back(c, space_gid);
  t[tag("cmap")] = cmap_format4(map, f.symbol_cmap ? 0 : 1);
  t[tag("name")] = name_table({{3, 1, 0x409, 1, f.family}, {3, 1, 0x409, 2, f.subfamily},
                               {3, 1, 0x409, 4, f.family + " " + f.subfamily}, {3, 1, 0x409, 6, f.postscript}});
  t[tag("OS/2")] = os2_table(f.os2);
  Bytes post(32, 0);
  set16(post, 0, f.post_version >> 16);
  set16(post, 2, f.post_version & 0xFFFF);
  t[tag("post")] = post;
  if (!f.base.empty()) t[tag("BASE")] = f.base;
  return sfnt(t);
}

// A BASE table whose horizontal axis lists "romn" and "ideo" and whose single script gives
// `ideo` for the ideographic baseline.
inline Bytes base_table(int16_t ideo) {
  Bytes b;
  put32(b, 0x00010000);
  put16(b, 8);  // horizontal axis
  put16(b, 0);
  // Axis at 8: tag list at +4, script list at +14
  put16(b, 4);
  put16(b, 14);
  // Tag list at 12
  put16(b, 2);
  put32(b, tag("ideo"));
  put32(b, tag("romn"));
  // Script list at 22: one record, script at +8 from the list
  put16(b, 1);
  put32(b, tag("hani"));
  put16(b, 8);
  // Base script at 30: values at +6
  put16(b, 6);
  put16(b, 0);
  put16(b, 0);
  // Base values at 36: default index 0, two coords at +8 and +12
  put16(b, 0);
  put16(b, 2);
  put16(b, 8);
  put16(b, 12);
  // Coords at 44 and 48
  put16(b, 1);
  put16(b, uint16_t(ideo));
  put16(b, 1);
  put16(b, 0);
  return b;
}

}  // namespace fonttest
