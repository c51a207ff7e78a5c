/*
 * Normalizes, changes case, classifies characters, names scripts and trims white space, with ICU
 * supplying the Unicode data. The text conversions go from UTF-8 to ICU's UTF-16 strings and back,
 * replacing invalid bytes on the way in. Trimming works on the UTF-8 bytes themselves and returns
 * a view into its input, which must therefore outlive the result.
 */
#include "support/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include "support/utf8.h"

namespace support {
namespace {

icu::UnicodeString to_ustring(std::string_view text) {
  // Invalid UTF-8 is replaced before ICU sees it so that results stay valid UTF-8.
  std::string clean = lossy_utf8(text);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
}

std::string from_ustring(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// When ICU fails, the input comes back byte for byte, with invalid sequences left in. The
// normalizer belongs to ICU and must not be deleted.
std::string normalize(std::string_view text, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) return std::string(text);
  icu::UnicodeString src = to_ustring(text);
  icu::UnicodeString dst = n->normalize(src, status);
  if (U_FAILURE(status)) return std::string(text);
  return from_ustring(dst);
}

}  // namespace

std::string to_nfc(std::string_view text) { return normalize(text, true); }
std::string to_nfd(std::string_view text) { return normalize(text, false); }

std::string to_lower(std::string_view text) {
  icu::UnicodeString s = to_ustring(text);
  s.toLower(icu::Locale::getRoot());
  return from_ustring(s);
}

std::string to_upper(std::string_view text) {
  icu::UnicodeString s = to_ustring(text);
  // The length can change: ß becomes SS.
  s.toUpper(icu::Locale::getRoot());
  return from_ustring(s);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Number categories beyond decimal digits count too, so a superscript two is alphanumeric.
bool is_alphanumeric(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (is_alphabetic(c)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Characters shared between scripts, such as digits, punctuation and many combining marks, have no
// script of their own and give nullopt.
std::optional<int32_t> own_script(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN ||
      script == USCRIPT_INVALID_CODE)
    return std::nullopt;
  return static_cast<int32_t>(script);
}

std::string script_name(int32_t script) {
  const char* name = uscript_getName(static_cast<UScriptCode>(script));
  if (!name) return "script " + std::to_string(script);
  std::string out(name);
  // ICU joins words with underscores: Old_Italic becomes Old Italic.
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

namespace {

bool white(char32_t c) {
  // The ASCII white space is settled here without a call into ICU.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return is_white_space(c);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t pos = 0, start = text.size();
  while (pos < text.size()) {
    // Decoding moves pos past the scalar, so its first byte is remembered for start.
    size_t at = pos;
    if (!white(decode_utf8(text, pos))) {
      start = at;
      break;
    }
  }
  if (start == text.size()) return text.substr(0, 0);
  // The end, scalar by scalar from the back while the bytes are plainly valid: a lead byte ends
  // whatever came before it, so these scalars are the ones a forward reading finds. Anything
  // less plain is left to the forward reading.
  size_t end = text.size();
  while (end > start) {
    auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!white(last)) return text.substr(start, end - start);
      --end;
      continue;
    }
    // Steps back over at most three continuation bytes to where a lead byte should be.
    size_t s = end - 1;
    while (s > start && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80 && end - s < 4) --s;
    auto lead = static_cast<unsigned char>(text[s]);
    size_t after = s;
    char32_t c = decode_utf8(text, after);
    // The scalar must end exactly at end. A genuine U+FFFD looks like a replaced error, so it too
    // goes to the forward reading.
    if (lead < 0xC2 || lead > 0xF4 || after != end || c == 0xFFFD) break;
    if (!white(c)) return text.substr(start, end - start);
    end = s;
  }
  // Ends up just past the last scalar that is not white space.
  size_t last_end = start;
  for (pos = start; pos < end;)
    if (!white(decode_utf8(text, pos))) last_end = pos;
  return text.substr(start, last_end - start);
}

}  // namespace support
