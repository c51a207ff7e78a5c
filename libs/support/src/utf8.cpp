/*
 * Validates, decodes and encodes UTF-8. valid_sequence decides what is well formed: is_valid_utf8
 * stops at its first refusal, while decoding turns each refused stretch into one U+FFFD and
 * resumes after it. Encoding also writes U+FFFD in place of a value that is no Unicode scalar.
 */
#include "support/utf8.h"

#include <cstring>

namespace support {

namespace {
// Length of a valid sequence starting at pos, or 0 with `bad` = number of bytes forming the
// maximal invalid subpart.
size_t valid_sequence(std::string_view s, size_t pos, size_t& bad, char32_t& out) {
  // pos must lie inside s; out is set only on success.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(pos);
  size_t n = s.size();
  if (c0 < 0x80) {
    out = c0;
    return 1;
  }
  size_t need;
  // Bounds for the second byte, narrowed below where the lead byte alone is not enough. After E0
  // and F0 they bar overlong forms, after ED the surrogates, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= n) {
      bad = i;
      return 0;
    }
    unsigned char c = b(pos + i);
    unsigned char l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
    if (c < l || c > h) {
      // The offending byte is not counted, so decoding resumes on it: E2 41 gives U+FFFD and then
      // A.
      bad = i;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  out = cp;
  return need + 1;
}
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  const size_t n = bytes.size();
  while (pos < n) {
    // Most of a document is ASCII markup: skip it eight bytes at a time.
    while (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      // One test for the high bit of all eight bytes, whatever the byte order.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= n) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t bad = 0;
    char32_t c;
    size_t len = valid_sequence(bytes, pos, bad, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t detail::decode_utf8_sequence(std::string_view bytes, size_t& pos) {
  size_t bad = 0;
  char32_t c = 0;
  size_t len = valid_sequence(bytes, pos, bad, c);
  if (len == 0) {
    // bad is at least 1 on failure, so loops over the text always advance.
    pos += bad;
    return kReplacementChar;
  }
  pos += len;
  return c;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: one invalid byte can grow into three.
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, decode_utf8(bytes, pos));
  return out;
}

bool is_scalar_value(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

void detail::append_utf8_sequence(std::string& out, char32_t c) {
  // Past ASCII (append_utf8 writes that itself); U+FFFD is three bytes.
  if (!is_scalar_value(c)) c = kReplacementChar;
  if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// An invalid stretch counts as one, matching the U+FFFD that lossy_utf8 would write for it.
size_t count_scalars(std::string_view text) {
  size_t n = 0, pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
    } else {
      decode_utf8(text, pos);
    }
    ++n;
  }
  return n;
}

// A path with invalid bytes comes out altered, so the result may no longer name the same file.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace support
