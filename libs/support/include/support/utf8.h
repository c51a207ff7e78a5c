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

// Decodes the scalar at `pos` and advances `pos`; invalid sequences give U+FFFD and advance
// over the maximal invalid subpart. Requires pos < bytes.size().
char32_t decode_utf8(std::string_view bytes, size_t& pos);

// Appends the UTF-8 form of a scalar value; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string utf8_of(char32_t c);

bool is_scalar_value(uint32_t c);

// Number of Unicode scalar values (invalid sequences count one per replacement).
size_t count_scalars(std::string_view text);

// The path as text for messages: native bytes, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace support
