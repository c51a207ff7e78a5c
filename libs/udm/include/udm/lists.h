// List numbering: format names, numbers in a format, numbering expressions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace udm {

// Word number-format name and zero-padding width an InDesign format text stands for.
std::pair<std::string_view, unsigned> numbering_format_name(std::string_view format);

// The number as text in the format that `format` (an InDesign format text) names.
std::string format_list_number(uint32_t number, std::string_view format);

std::string to_roman(uint32_t number);

// The expression with its caret codes replaced (^# by the number text).
std::string expand_numbering_expression(std::string_view expression, std::string_view number_text);

}  // namespace udm
