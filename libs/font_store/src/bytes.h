// Bounds-checked big-endian reads over font file bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fonts::detail {

using Bytes = std::span<const uint8_t>;

// True when [offset, offset + length) lies inside the bytes (no overflow for any input).
inline bool fits(Bytes b, uint64_t offset, uint64_t length) {
  return offset <= b.size() && length <= b.size() - offset;
}

inline std::optional<uint8_t> u8_at(Bytes b, uint64_t o) {
  if (!fits(b, o, 1)) return std::nullopt;
  return b[o];
}

inline std::optional<uint16_t> u16_at(Bytes b, uint64_t o) {
  if (!fits(b, o, 2)) return std::nullopt;
  return static_cast<uint16_t>((b[o] << 8) | b[o + 1]);
}

inline std::optional<uint32_t> u32_at(Bytes b, uint64_t o) {
  if (!fits(b, o, 4)) return std::nullopt;
  return (uint32_t{b[o]} << 24) | (uint32_t{b[o + 1]} << 16) | (uint32_t{b[o + 2]} << 8) | uint32_t{b[o + 3]};
}

constexpr uint32_t tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// UTF-16 big-endian to UTF-8: an odd last byte is ignored, unpaired surrogates become U+FFFD.
std::string decode_utf16be(Bytes s);
// ISO-8859-1 to UTF-8: each byte is the character of that number.
std::string decode_latin1(Bytes s);

}  // namespace fonts::detail
