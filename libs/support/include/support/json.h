// A JSON tree that keeps objects' members in file order, repeated keys included, so that the
// record readers can refuse a repeated field. Built through nlohmann's SAX interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;  // String; for numbers, the text as written
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  // in file order, repeats kept
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// One JSON value, optionally surrounded by white space. Errors: the reader's syntax error, or
// "trailing characters at line {} column {}".
std::expected<JsonNode, std::string> parse_json_tree(std::string_view text);

// "invalid type: {what the node is}, expected {expected}".
std::string invalid_type(const JsonNode& node, std::string_view expected);

}  // namespace support
