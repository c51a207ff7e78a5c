// Decoding of command arguments from the page's JSON, with the bridge's own error texts
// ("missing field `input`", "invalid type: string \"x\", expected a boolean", …).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/run.h"

namespace app::args {

using Json = nlohmann::json;

// How a JSON value is named in a decoder error: "string \"x\"", "integer `5`", "boolean `true`",
// "floating point `1.5`", "null", "sequence", "map".
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// A text quoted and escaped for an error message.
std::string quoted(std::string_view text);

std::expected<std::string, std::string> decode_string(const Json& value);
std::expected<bool, std::string> decode_bool(const Json& value);
std::expected<std::optional<uint8_t>, std::string> decode_optional_u8(const Json& value);
// A channel reference as the bridge writes it: "__CHANNEL__:{id}".
std::expected<uint64_t, std::string> decode_channel(const Json& value);

// `ConvertRequest` from an object (input, output, pageMode) or an array in that order.
std::expected<driver::ConvertRequest, std::string> decode_convert_request(const Json& value);

// The bridge's texts for an argument that is missing or does not decode.
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace app::args
