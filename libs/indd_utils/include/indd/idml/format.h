// The number texts, names and reference texts of the IDML written from an INDD document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/model/color.h"
#include "indd/model/hyperlink.h"

namespace indd {

struct InddStrokeStyle;
struct InddNamedGrid;
struct InddTocStyle;

inline const char* bool_text(bool value) { return value ? "true" : "false"; }

// The name of a stored code in a table indexed by code; nullptr for a code past its end or none.
template <size_t N>
const char* code_text(const char* const (&names)[N], std::optional<uint32_t> code) {
  return code && *code < N ? names[*code] : nullptr;
}

// The shortest decimal that reads back as the same double: plain digits down to 0.0001,
// exponent form below ("1e-05"), "-0" for negative zero, "0" for NaN and infinities.
std::string format_number(double value);
// The values joined by one blank.
std::string format_number_list(std::span<const double> values);

// "%" as "%25", ":" as "%3a", carriage return as "%0d".
std::string escape_self_name(std::string_view name);

std::string color_self_id(const InddColour& colour);
std::string gradient_self_id(const InddGradient& gradient);
std::string mixed_ink_self_id(const InddMixedInk& ink);
// "Tint/" and the escaped display name of a tint.
std::string tint_self_id(std::string_view display_name);
std::string stroke_style_ref(const InddStrokeStyle& style);
std::string named_grid_ref(const InddNamedGrid& grid);
std::string toc_style_ref(const InddTocStyle& style);
// "NumberingList/" and the escaped name, typed "object".
std::pair<std::string, std::string> numbering_list_ref(std::string_view name);
std::string destination_self_id(const InddHyperlinkDestination& destination);
// "u" and the uid in hexadecimal, or "n" for none.
std::string optional_uid_ref(std::optional<uint32_t> uid);

// The components of a colour as ColorValue writes them.
std::vector<double> idml_color_value(const InddColour& colour);

// "%" followed by two hexadecimal digits decoded as a byte; the bytes read as UTF-8.
std::string percent_decode_text(std::string_view text);

}  // namespace indd
