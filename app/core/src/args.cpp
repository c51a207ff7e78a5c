/*
 * Turns JSON values into the C++ types the commands need, and words the error when a value does
 * not fit. Each decoder tests the JSON type before it reads, so a mismatch comes back as text in
 * the std::expected instead of an nlohmann exception. The text is built in layers: the value is
 * rendered, named by describe, joined with what was expected, and finally wrapped by the command
 * code with the command and key. Nothing is kept between calls.
 */
#include "app/args.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "support/utf8.h"

namespace app::args {

namespace {

// Writes zero and magnitudes from 1e-5 up to but not including 1e16 in plain notation, the rest
// with an exponent. Without a precision, to_chars gives the shortest digits that read back as the
// same double. The value must be finite, because the exponent branch splits the text at its "e".
std::string float_text(double v) {
  char buf[64];
  double a = std::fabs(v);
  if (v == 0 || (a >= 1e-5 && a < 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, end);
    // to_chars writes 3.0 as "3"; the added ".0" keeps it distinct from an integer in the message.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, end);  // "1.5e+20" -> "1.5e20", "1e-07" -> "1e-7"
  size_t e = s.find('e');
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  bool neg = exp[0] == '-';
  // The sign now lives in neg, and a plus is dropped for good: 1e16 arrives as "1e+16" and leaves
  // as "1e16". The loop below strips leading zeros but keeps the last digit.
  exp = exp.substr(exp[0] == '-' || exp[0] == '+' ? 1 : 0);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

}  // namespace

// Works by code point, not by byte, so multi-byte characters stay whole; the loop ends because
// decode_utf8 moves pos forward.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = support::decode_utf8(text, pos);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          support::append_utf8(out, c);
        }
    }
  }
  return out + "\"";
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Unsigned and signed integers are read separately, so 18446744073709551615 is not printed as
    // -1.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + args::quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

// For a value of the wrong JSON kind: 5 given to decode_bool reads "invalid type: integer `5`,
// expected a boolean".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// For the right kind with unusable content: 300 given to decode_optional_u8 reads "invalid value:
// integer `300`, expected u8".
std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// Nothing is converted: the number 5 is an error here, not "5".
std::expected<std::string, std::string> decode_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> decode_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Null is a success that holds an empty optional, which callers must keep apart from the error
// case.
std::expected<std::optional<uint8_t>, std::string> decode_optional_u8(const Json& v) {
  if (v.is_null()) return std::optional<uint8_t>{};
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    // Checked before the cast, which would turn 256 into 0.
    if (n > 255) return std::unexpected(invalid_value(v, "u8"));
    return std::optional<uint8_t>(static_cast<uint8_t>(n));
  }
  // is_number_integer is also true for unsigned numbers, so this test has to follow the unsigned
  // branch. A fraction such as 1.5 falls through to the type error.
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u8"));  // negative
  return std::unexpected(invalid_type(v, "u8"));
}

std::expected<uint64_t, std::string> decode_channel(const Json& v) {
  static constexpr std::string_view prefix = "__CHANNEL__:";
  const std::string expected = "a channel reference written as `__CHANNEL__:{id}`";
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  const std::string& s = v.get_ref<const std::string&>();
  uint64_t id = 0;
  // A text no longer than the prefix has no id, so "__CHANNEL__:" alone is refused.
  if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0)
    return std::unexpected(invalid_value(v, expected));
  // from_chars takes neither blanks nor a sign here and reports overflow through ec. Comparing end
  // with the end of the text refuses leftovers: "__CHANNEL__:7" gives 7, "__CHANNEL__:7x" fails.
  auto [end, ec] = std::from_chars(s.data() + prefix.size(), s.data() + s.size(), id);
  if (ec != std::errc() || end != s.data() + s.size()) return std::unexpected(invalid_value(v, expected));
  return id;
}

namespace {

constexpr std::string_view kRequestType = "struct ConvertRequest";

// Only the JSON type is checked; an empty string passes as an empty path.
std::expected<std::filesystem::path, std::string> decode_path(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
  return std::filesystem::path(v.get<std::string>());
}

std::expected<std::optional<std::filesystem::path>, std::string> decode_optional_path(const Json& v) {
  if (v.is_null()) return std::optional<std::filesystem::path>{};
  auto p = decode_path(v);
  if (!p) return std::unexpected(p.error());
  return std::optional<std::filesystem::path>(std::move(*p));
}

}  // namespace

// Arrays are read by position and objects by name. Fields that are not given keep the defaults of
// driver::ConvertRequest, and the first failure returns its text and drops the partly filled
// request.
std::expected<driver::ConvertRequest, std::string> decode_convert_request(const Json& v) {
  driver::ConvertRequest r;
  if (v.is_array()) {
    const std::string expected = std::string(kRequestType) + " with 3 elements";
    // Two elements are enough; the third, the page mode, may be left out.
    if (v.size() < 2) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + expected);
    auto input = decode_path(v[0]);
    if (!input) return std::unexpected(input.error());
    auto output = decode_optional_path(v[1]);
    if (!output) return std::unexpected(output.error());
    r.input = std::move(*input);
    r.output = std::move(*output);
    if (v.size() >= 3) {
      auto page_mode = decode_bool(v[2]);
      if (!page_mode) return std::unexpected(page_mode.error());
      r.page_mode = *page_mode;
    }
    // Tested after decoding, so with four elements a bad one among the first three is reported
    // before the excess length.
    if (v.size() > 3)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return r;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, kRequestType));
  bool have_input = false;
  // Unknown keys are skipped. nlohmann::json keeps its keys sorted, so with several bad fields the
  // error names the first in that order, whatever order the page wrote.
  for (const auto& [key, value] : v.items()) {
    if (key == "input") {
      auto input = decode_path(value);
      if (!input) return std::unexpected(input.error());
      r.input = std::move(*input);
      have_input = true;
    } else if (key == "output") {
      auto output = decode_optional_path(value);
      if (!output) return std::unexpected(output.error());
      r.output = std::move(*output);
    } else if (key == "pageMode") {
      auto page_mode = decode_bool(value);
      if (!page_mode) return std::unexpected(page_mode.error());
      r.page_mode = *page_mode;
    }
  }
  // Known only after the loop, so a badly typed output is reported before a missing input.
  if (!have_input) return std::unexpected(std::string("missing field `input`"));
  return r;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// The reason is usually a decoder's text, as in "invalid args `request` for command `convert`:
// missing field `input`".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace app::args
