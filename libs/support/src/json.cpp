/*
 * Turns JSON text into a tree of JsonNode values and words the type errors reported about such
 * nodes. parse_json_tree hands the text to nlohmann's event parser, which calls back into
 * TreeBuilder. A scalar goes straight into the innermost open container, while a container reaches
 * its parent only when it closes. A callback that returns false stops the parse, and the message
 * it left in error goes to the caller.
 */
#include "support/json.h"

#include <nlohmann/json.hpp>

namespace support {
namespace {

// Guards the tree builder against input that nests without end.
constexpr size_t kMaxJsonDepth = 256;

// stack_ holds the containers still open, outermost first; a value added while it is empty becomes
// the root. keys_ grows and shrinks with it, one saved key for each open container.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Int;
    n.integer = v;
    // A double is exact only up to 2^53, so the integer field and the text carry the precise
    // value.
    n.number = static_cast<double>(v);
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  // The parser sends integers without a minus sign here and those with one to number_integer: 5
  // becomes Uint, -5 Int.
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Uint;
    n.unsigned_integer = v;
    n.number = static_cast<double>(v);
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_float(number_float_t v, const string_t& s) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.number = v;
    // The number as written, so 1.50 keeps its last zero.
    n.text = s;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return add(JsonNode{}); }
  bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    if (what.find("; expected end of input") != std::string::npos) {
      error = "trailing characters at " + location(position);
    } else {
      // Drop the library's "[json.exception.parse_error.101] " prefix.
      size_t close = what.find("] ");
      error = close == std::string::npos ? what : what.substr(close + 2);
    }
    return false;
  }

  // Only a view is kept: the text must outlive the parse, since location() counts lines in it.
  void set_text(std::string_view t) { text_ = t; }

 private:
  std::vector<JsonNode> stack_;
  std::vector<std::string> keys_;
  std::string pending_key_;
  std::string_view text_;

  std::string location(size_t position) const {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < position && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool add(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    JsonNode& top = stack_.back();
    // Members keep their source order, and a repeated key is stored again rather than replacing
    // the first.
    if (top.kind == JsonNode::Kind::Object) top.members.push_back(JsonMember{std::move(pending_key_), std::move(n)});
    else top.items.push_back(std::move(n));
    return true;
  }
  bool open(JsonNode::Kind kind) {
    if (stack_.size() >= kMaxJsonDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    // Keys inside the new container overwrite pending_key_, so its own key is set aside. In
    // {"a":{"b":1}}, "a" waits here while "b" is used, and close() brings it back.
    keys_.push_back(std::move(pending_key_));
    JsonNode n;
    n.kind = kind;
    stack_.push_back(std::move(n));
    return true;
  }
  bool close() {
    JsonNode n = std::move(stack_.back());
    // Popped before add(), so that the finished node lands in its parent and not in itself.
    stack_.pop_back();
    pending_key_ = std::move(keys_.back());
    keys_.pop_back();
    return add(std::move(n));
  }
};

}  // namespace

std::expected<JsonNode, std::string> parse_json_tree(std::string_view text) {
  TreeBuilder builder;
  builder.set_text(text);
  bool ok = false;
  try {
    // The last argument demands that nothing but white space follows the value; otherwise
    // parse_error reports trailing characters.
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

// String values are quoted as they are, without escaping.
std::string invalid_type(const JsonNode& node, std::string_view expected) {
  std::string what;
  switch (node.kind) {
    case JsonNode::Kind::Null: what = "null"; break;
    case JsonNode::Kind::Bool: what = node.boolean ? "boolean `true`" : "boolean `false`"; break;
    case JsonNode::Kind::Int: what = "integer `" + node.text + "`"; break;
    case JsonNode::Kind::Uint: what = "integer `" + node.text + "`"; break;
    case JsonNode::Kind::Float: what = "floating point `" + node.text + "`"; break;
    case JsonNode::Kind::String: what = "string \"" + node.text + "\""; break;
    case JsonNode::Kind::Array: what = "sequence"; break;
    case JsonNode::Kind::Object: what = "map"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

}  // namespace support
