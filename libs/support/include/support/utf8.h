// UTF-8 helpers: validation, lossy decoding, scalar iteration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

inline constexpr char32_t kReplacementChar = 0xFFFD;

bool is_valid_utf8(std::string_view bytes);

// Every byte sequence that is not valid UTF-8 becomes U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

namespace detail {
// decode_utf8 and append_utf8 past an ASCII character.
char32_t decode_utf8_sequence(std::string_view bytes, size_t& pos);
void append_utf8_sequence(std::string& out, char32_t c);
}  // namespace detail

// Decodes the scalar at `pos` and advances `pos`; invalid sequences give U+FFFD and advance
// over the maximal invalid subpart. Requires pos < bytes.size(). An ASCII byte, most of any
// text, is taken where the call stands.
inline char32_t decode_utf8(std::string_view bytes, size_t& pos) {
  if (const auto b = static_cast<unsigned char>(bytes[pos]); b < 0x80) {
    ++pos;
    return b;
  }
  return detail::decode_utf8_sequence(bytes, pos);
}

// Appends the UTF-8 form of a scalar value; surrogates and values above U+10FFFF append U+FFFD.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) out.push_back(static_cast<char>(c));
  else detail::append_utf8_sequence(out, c);
}
std::string utf8_of(char32_t c);

bool is_scalar_value(uint32_t c);

// Number of Unicode scalar values (invalid sequences count one per replacement).
size_t count_scalars(std::string_view text);

// The path as text for messages: native bytes, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace support
