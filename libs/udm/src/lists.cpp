/*
 * Turns a list item's number and its format sample into label text, and fills that text into a
 * numbering expression. The sample is first reduced to a format name and a minimum digit width,
 * which then select roman, letter or decimal output. Expansion is a separate step that takes the
 * finished number text, so a caller formats first and expands afterwards.
 */
#include "udm/lists.h"

#include "support/unicode.h"

namespace udm {

// Only the start of the trimmed sample is examined: `001, 002` gives decimal with width 3. Letters
// need a following comma or space, so a bare `a` falls back to plain decimal. The returned name
// views a string literal and does not depend on `format` staying alive.
std::pair<std::string_view, unsigned> numbering_format_name(std::string_view format) {
  std::string_view t = support::trim_white_space(format);
  if (t.size() >= 3 && t.starts_with("001")) return {"decimal", 3};
  if (t.size() >= 2) {
    std::string_view two = t.substr(0, 2);
    if (two == "01") return {"decimalZero", 2};
    if (two == "a," || two == "a ") return {"lowerLetter", 0};
    if (two == "A," || two == "A ") return {"upperLetter", 0};
    if (two == "i," || two == "i ") return {"lowerRoman", 0};
    if (two == "I," || two == "I ") return {"upperRoman", 0};
  }
  return {"decimal", 0};
}

// Greedy subtraction, which relies on the table running from largest to smallest with the
// subtractive pairs in place: 1994 yields M, CM, XC, IV. Zero gives an empty string.
std::string to_roman(uint32_t number) {
  static const std::pair<uint32_t, const char*> pairs[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                           {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                                                           {5, "V"},    {4, "IV"},   {1, "I"}};
  std::string out;
  for (auto [value, text] : pairs) {
    while (number >= value) {
      out += text;
      number -= value;
    }
  }
  return out;
}

namespace {
std::string letters(uint32_t number, char base) {
  std::string out;
  uint64_t n = number;
  while (n != 0) {
    // There is no zero digit, hence the `- 1` here and below. For 28, 27 % 26 selects `b`, then n
    // becomes 1 and puts `a` in front: `ab`. Zero gives an empty string.
    out.insert(out.begin(), static_cast<char>(base + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}
}  // namespace

std::string format_list_number(uint32_t number, std::string_view format) {
  auto [name, width] = numbering_format_name(format);
  // A roman numeral grows with the number itself (four million "M"s for 4,000,000,000): from
  // 100,000 on, a roman format writes Arabic digits, so a label stays short.
  constexpr uint32_t kLargestRoman = 99999;
  const bool roman = name == "upperRoman" || name == "lowerRoman";
  if (roman && number > kLargestRoman) return std::to_string(number);
  if (name == "upperRoman") return to_roman(number);
  if (name == "lowerRoman") {
    std::string r = to_roman(number);
    for (char& c : r) c = static_cast<char>(c - 'A' + 'a');
    return r;
  }
  if (name == "lowerLetter") return letters(number, 'a');
  if (name == "upperLetter") return letters(number, 'A');
  std::string digits = std::to_string(number);
  // Width is a minimum: with width 3, 7 becomes `007` and 1234 stays whole.
  if (width != 0 && digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string expand_numbering_expression(std::string_view expression, std::string_view number_text) {
  std::string out;
  out.reserve(expression.size() + number_text.size());
  for (size_t i = 0; i < expression.size(); ++i) {
    char c = expression[i];
    if (c != '^') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= expression.size()) {
      out.push_back('^');
      break;
    }
    char code = expression[i + 1];
    switch (code) {
      // The inserted number text is not scanned again, so a caret in it stays literal.
      case '#': out += number_text; ++i; break;
      case '>': out += "\u2002"; ++i; break;
      case 'm': out += "\u2003"; ++i; break;
      case 's': out += "\u00A0"; ++i; break;
      case '^': out.push_back('^'); ++i; break;
      // The tab code is dropped: `^#.^t` with `3` gives `3.`.
      case 't': ++i; break;
      default:
        // "^" and the following character stay as they are; the character may be a multi-byte
        // scalar, which is copied by the plain path on the next iteration.
        out.push_back('^');
        break;
    }
  }
  return out;
}

}  // namespace udm
