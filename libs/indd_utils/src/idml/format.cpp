/*
 * Turns model values into the text forms IDML uses: numbers, Self ids, references and colour
 * components, and decodes percent-escaped text. The functions keep no state and depend on their
 * arguments alone. The id builders share escape_self_name, and an element and the references to it
 * match because both take their text from the same builder. Changing one of these forms therefore
 * changes the definition and its references together.
 */
#include "indd/idml/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "indd/error.h"
#include "indd/model/document.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace indd {

// Gives the shortest digits that read back as the same double, without an exponent unless it is -5
// or lower: 0.0001 stays "0.0001", 0.00001 becomes "1e-05". NaN and infinities become "0".
std::string format_number(double value) {
  if (std::isnan(value) || std::isinf(value)) return "0";
  // Zero is handled first because the integer path below would lose the sign of -0.0.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  // A whole number below 2^53 is its own shortest round-trip digits.
  if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    return std::string(buf, end);
  }
  // The shortest round-trip digits and their decimal exponent, from the scientific form.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a "+" has to be stepped over.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent <= -5) return std::string(buf, end);
  const bool negative = buf[0] == '-';
  // The shortest form of a double has at most 17 significant digits, so 32 is enough.
  char digits[32];
  int n = 0;
  for (const char* p = buf + (negative ? 1 : 0); p < e; ++p)
    if (*p != '.') digits[n++] = *p;
  std::string out;
  out.reserve(static_cast<size_t>(n + 3 + (exponent >= 0 ? exponent : -exponent)));
  if (negative) out += '-';
  // The digits end at or before the decimal point, so zeros fill up the rest: 1e+21 has n = 1 and
  // exponent 21 and becomes "1" followed by 21 zeros.
  if (exponent >= n - 1) {
    out.append(digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(exponent + 1 - n), '0');
  } else if (exponent >= 0) {
    // The point falls inside the digits: 12.5 arrives as "1.25e+01", giving digits "125" and
    // exponent 1, so "12", ".", "5".
    out.append(digits, static_cast<size_t>(exponent + 1));
    out += '.';
    out.append(digits + exponent + 1, static_cast<size_t>(n - exponent - 1));
  } else {
    // Exponents -1 to -4 end up here: 0.05 has exponent -2, which puts one zero between "0." and
    // the digit 5.
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<size_t>(n));
  }
  return out;
}

std::string format_number_list(std::span<const double> values) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ' ';
    out += format_number(v);
  }
  return out;
}

// Escapes the percent sign as well, so a name that already contains "%3a" stays distinct from one
// with a colon: "a:b" gives "a%3ab", "a%3ab" gives "a%253ab".
std::string escape_self_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3a";
    else if (c == '\r') out += "%0d";
    else out += c;
  }
  return out;
}

// An unnamed colour is identified by its uid instead, which keeps several unnamed colours apart.
std::string color_self_id(const InddColour& colour) {
  return colour.name.empty() ? "Color/u" + hex_lower(colour.uid) : "Color/" + escape_self_name(colour.name);
}

std::string gradient_self_id(const InddGradient& gradient) {
  return gradient.name.empty() ? "Gradient/u" + hex_lower(gradient.uid) : "Gradient/" + escape_self_name(gradient.name);
}

std::string mixed_ink_self_id(const InddMixedInk& ink) {
  return std::string(ink.chunk_7972_present ? "MixedInkGroup" : "MixedInk") + "/" + escape_self_name(ink.name);
}

std::string tint_self_id(std::string_view display_name) { return "Tint/" + escape_self_name(display_name); }

std::string stroke_style_ref(const InddStrokeStyle& style) {
  return std::string(style.dashed ? "DashedStrokeStyle" : "StripedStrokeStyle") + "/" + escape_self_name(style.name);
}

std::string named_grid_ref(const InddNamedGrid& grid) {
  return "NamedGrid/" + escape_self_name(grid.built_in_name ? "$ID/" + grid.name : grid.name);
}

std::string toc_style_ref(const InddTocStyle& style) {
  return "TOCStyle/" + escape_self_name(style.built_in_name ? "$ID/" + style.name : style.name);
}

std::pair<std::string, std::string> numbering_list_ref(std::string_view name) {
  return {"object", "NumberingList/" + escape_self_name(name)};
}

// Kinds without a case of their own fall back to the id, and their name is not used.
std::string destination_self_id(const InddHyperlinkDestination& destination) {
  switch (destination.kind) {
    case DestinationKind::Page: return "HyperlinkPageDestination/" + escape_self_name(destination.name);
    case DestinationKind::Url: return "HyperlinkURLDestination/" + escape_self_name(destination.name);
    case DestinationKind::Text: return "HyperlinkTextDestination/" + escape_self_name(destination.name);
    case DestinationKind::Paragraph: return "ParagraphDestination/" + escape_self_name(destination.name);
    default: return "u" + hex_lower(destination.id);
  }
}

std::string optional_uid_ref(std::optional<uint32_t> uid) { return uid ? "u" + hex_lower(*uid) : "n"; }

// Spaces 0 and 1 scale fractions to 255 and 100; space 3 is converted from hue, saturation and
// value to RGB. Other spaces return the stored values unchanged.
std::vector<double> idml_color_value(const InddColour& colour) {
  std::vector<double> out = colour.values;
  switch (colour.space) {
    case 0:
      for (double& v : out) v *= 255;
      break;
    case 1:
      for (double& v : out) v *= 100;
      break;
    case 3: {
      // The conversion needs exactly three components; any other count is returned unscaled.
      if (out.size() != 3) break;
      double h = out[0], s = out[1], v = out[2];
      // Keeps the fractional turn, so hues 1.25 and 0.25 give the same colour. Example: h = 0.5, s
      // = 1, v = 1 gives f = 3, sector 3, r = 0, p = 0, q = 1, and row {p, q, v} becomes 0, 255,
      // 255.
      double f = h - std::floor(h);
      f *= 6;
      // A hue that is not a finite number falls in sector 0.
      int sector = support::truncate_to<int>(std::floor(f));
      double r = f - sector;
      double p = v * (1 - s), q = v * (1 - s * r), t = v * (1 - s * (1 - r));
      double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
      // Rounding can bring f to exactly 6 for a tiny negative hue; the clamp keeps the index
      // within the six rows.
      const double* c = rgb[std::clamp(sector, 0, 5)];
      out = {c[0] * 255, c[1] * 255, c[2] * 255};
      break;
    }
    default:
      break;
  }
  return out;
}

// An escape needs two hex digits after the percent sign; otherwise the sign is copied as it
// stands. Decoded bytes are not read again, so "%2541" becomes "%41", not "A".
std::string percent_decode_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = support::hex_digit_value(text[i + 1]), low = support::hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // The UTF-8 check waits until all bytes are collected, since one character may be spread over
  // several escapes.
  return support::lossy_utf8(bytes);
}

}  // namespace indd
