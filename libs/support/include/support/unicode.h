// Unicode services backed by ICU: normalisation, full case mapping, White_Space.
#pragma once

#include <cstdint>
#include <optional>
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

// The Unicode script of a character (an ICU script code) when it has one of its own: none for
// characters shared by scripts (Common), marks that take their base's script (Inherited) and
// characters of no script.
std::optional<int32_t> own_script(char32_t c);
// The script's English name ("Han", "Syriac"); "script {code}" when the code is not known.
std::string script_name(int32_t script);

// The text without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace support
