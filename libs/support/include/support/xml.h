// XML reading on pugixml with the project's rules: every leading U+FEFF skipped, document
// type declarations refused, nesting depth bounded, elements matched by local name.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr size_t kMaxXmlDepth = 256;

struct XmlError {
  std::string message;  // e.g. "Error parsing element attribute at offset 12"
};

// Deletes a parsed document and then the text it was parsed in, when it was parsed where the
// text lay (its names and values point into that text).
struct XmlDocumentDeleter {
  std::vector<uint8_t> text;
  void operator()(pugi::xml_document* doc) noexcept {
    delete doc;
    std::vector<uint8_t>().swap(text);
  }
};
using XmlDocumentPtr = std::unique_ptr<pugi::xml_document, XmlDocumentDeleter>;
// A parse's outcome: the tree, or why there is none.
using ParsedXml = std::expected<XmlDocumentPtr, XmlError>;

// Parses a whole part. The text may start with any number of U+FEFF; they are skipped.
// A DOCTYPE, a malformed document or nesting deeper than `max_depth` elements is an error.
std::expected<XmlDocumentPtr, XmlError> parse_xml(std::string_view text, size_t max_depth = kMaxXmlDepth);
// The same parse of a text the document takes over: it is parsed where it lies, without a copy,
// and changed by the parse.
std::expected<XmlDocumentPtr, XmlError> parse_xml_in_place(std::vector<uint8_t> text, size_t max_depth = kMaxXmlDepth);

// Parses a text keeping only the elements whose local name is one of `names`: each is copied
// without its children (with its attributes as parsed), in document order, as a child of the
// root element. The root element keeps its own attributes; what stands outside it is kept whole.
// Walking the elements of those names gives what walking them in the whole tree gives, and a text
// that does not parse gives parse_xml's error. The root's children are parsed a few at a time,
// so the whole tree is never built at once.
ParsedXml parse_xml_filtered(std::string_view text, std::span<const std::string_view> names,
                             size_t max_depth = kMaxXmlDepth);
// The same for a text this program wrote itself, well formed by construction: a run of the
// root's children in which no wanted name occurs at all holds none of those elements, and is
// passed over unparsed. Not for outside input: a fault in a run passed over goes unnoticed.
ParsedXml parse_own_xml_filtered(std::string_view text, std::span<const std::string_view> names,
                                 size_t max_depth = kMaxXmlDepth);

// Drops every leading U+FEFF (UTF-8 EF BB BF).
std::string_view skip_boms(std::string_view text);

// The part of a qualified name after the last ':'.
inline std::string_view local_name(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}
// The same for a name as pugixml keeps it: one pass finds both the end and the last ':'.
inline std::string_view local_name(const char* qualified) {
  const char* start = qualified;
  const char* p = qualified;
  for (; *p; ++p)
    if (*p == ':') start = p + 1;
  return std::string_view(start, static_cast<size_t>(p - start));
}
inline std::string_view local_name(const pugi::xml_node& n) { return local_name(n.name()); }
inline std::string_view local_name(const pugi::xml_attribute& a) { return local_name(a.name()); }

// First child element whose local name equals `name` exactly.
pugi::xml_node first_child_named(const pugi::xml_node& parent, std::string_view name);

// Visits every element below `root` in document order, iteratively (the nesting comes from the
// input).
template <typename F>
void for_each_element(const pugi::xml_node& root, F&& f) {
  std::vector<pugi::xml_node> stack;
  for (pugi::xml_node c = root.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    pugi::xml_node e = stack.back();
    stack.pop_back();
    if (e.type() != pugi::node_element) continue;
    f(e);
    for (pugi::xml_node c = e.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
  }
}

// Attribute text by exact name; none when absent.
std::optional<std::string_view> attribute_value(const pugi::xml_node& e, std::string_view name);

// Attribute text by local name (the last one wins when several prefixes share it).
std::optional<std::string_view> attribute_by_local_name(const pugi::xml_node& e, std::string_view name);
// Several attributes in one pass over the element's attributes, each found as
// attribute_by_local_name finds it.
template <size_t N>
std::array<std::optional<std::string_view>, N> attributes_by_local_name(const pugi::xml_node& e,
                                                                       const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> found;
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
    std::string_view full(a.name());
    if (full == "xmlns" || full.starts_with("xmlns:")) continue;
    std::string_view local = local_name(full);
    for (size_t i = 0; i < N; ++i)
      if (local == names[i]) found[i] = std::string_view(a.value());
  }
  return found;
}

// Concatenated text of all pcdata/cdata descendants, in document order.
std::string node_text(const pugi::xml_node& n);

}  // namespace support
