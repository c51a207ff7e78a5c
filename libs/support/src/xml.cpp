#include "support/xml.h"

#include <vector>

namespace support {

std::string_view skip_boms(std::string_view text) {
  while (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
         static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  return text;
}

namespace {

constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_ws_pcdata;

// The checks every parse gets, on the result of pugixml's parse.
std::expected<XmlDocumentPtr, XmlError> checked(XmlDocumentPtr doc, const pugi::xml_parse_result& r, size_t max_depth) {
  if (!r) {
    return std::unexpected(XmlError{std::string(r.description()) + " at offset " + std::to_string(r.offset)});
  }
  // Refuse document type declarations anywhere and bound the element depth. Walk iteratively:
  // the input controls the nesting.
  std::vector<std::pair<pugi::xml_node, size_t>> stack;
  for (pugi::xml_node c = doc->first_child(); c; c = c.next_sibling()) stack.emplace_back(c, 1);
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (n.type() == pugi::node_doctype) return std::unexpected(XmlError{"document type declarations are not allowed"});
    if (n.type() != pugi::node_element) continue;
    if (depth > max_depth) return std::unexpected(XmlError{"elements nested deeper than " + std::to_string(max_depth)});
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) stack.emplace_back(c, depth + 1);
  }
  return doc;
}

}  // namespace

std::expected<XmlDocumentPtr, XmlError> parse_xml(std::string_view text, size_t max_depth) {
  text = skip_boms(text);
  XmlDocumentPtr doc(new pugi::xml_document());
  pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  return checked(std::move(doc), r, max_depth);
}

std::expected<XmlDocumentPtr, XmlError> parse_xml_in_place(std::vector<uint8_t> text, size_t max_depth) {
  const std::string_view whole(reinterpret_cast<const char*>(text.data()), text.size());
  const size_t skipped = whole.size() - skip_boms(whole).size();
  if (skipped == whole.size()) return parse_xml(std::string_view(), max_depth);
  // pugixml parses a copy with a NUL after the text: parsing the same bytes gives the same tree
  // and, for a broken text, the same error at the same offset.
  text.push_back(0);
  XmlDocumentPtr doc(new pugi::xml_document(), XmlDocumentDeleter{std::move(text)});
  std::vector<uint8_t>& kept = doc.get_deleter().text;
  pugi::xml_parse_result r =
      doc->load_buffer_inplace(kept.data() + skipped, kept.size() - skipped, kParseOptions, pugi::encoding_utf8);
  return checked(std::move(doc), r, max_depth);
}

pugi::xml_node first_child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::optional<std::string_view> attribute_value(const pugi::xml_node& e, std::string_view name) {
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
    if (std::string_view(a.name()) == name) return std::string_view(a.value());
  return std::nullopt;
}

std::optional<std::string_view> attribute_by_local_name(const pugi::xml_node& e, std::string_view name) {
  std::optional<std::string_view> found;
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
    std::string_view full(a.name());
    // Cheap rejection: the local name is a suffix of the full name.
    if (full.size() < name.size() || full.compare(full.size() - name.size(), name.size(), name) != 0) continue;
    if (full == "xmlns" || full.starts_with("xmlns:")) continue;
    if (local_name(full) == name) found = std::string_view(a.value());
  }
  return found;
}

std::string node_text(const pugi::xml_node& n) {
  std::string out;
  std::vector<pugi::xml_node> stack{n};
  while (!stack.empty()) {
    pugi::xml_node cur = stack.back();
    stack.pop_back();
    if (cur.type() == pugi::node_pcdata || cur.type() == pugi::node_cdata) {
      out += cur.value();
      continue;
    }
    // Push children in reverse so they pop in document order.
    std::vector<pugi::xml_node> kids;
    for (pugi::xml_node c = cur.first_child(); c; c = c.next_sibling()) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace support
