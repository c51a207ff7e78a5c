// Unicode services backed by ICU: normalisation, full case mapping, White_Space.
#pragma once

#include <string>
#include <string_view>

namespace support {

std::string to_nfc(std::string_view text);
std::string to_nfd(std::string_view text);

// Full Unicode case mapping with the root locale (no language-specific rules).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// Alphabetic, or a number of any kind (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c);

// The text without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace support
