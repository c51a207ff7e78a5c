// The text a DOCX document part holds, for tests that look for words in what was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/xml.h"

namespace qmtest {

// The text of every paragraph of the document part (body, tables and text boxes), soft hyphens
// left out; paragraphs, tabs and breaks apart.
inline std::string docx_text(const std::string& document) {
  std::string out;
  auto doc = support::parse_xml(document);
  if (!doc) return out;
  std::vector<pugi::xml_node> stack{(*doc)->document_element()};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    const std::string_view name = n.name();
    if (name == "w:t") out += n.text().get();
    if (name == "w:p" || name == "w:tab" || name == "w:br" || name == "w:ptab") out += "\n";
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
  }
  return out;
}

// How many times `what` stands in `text`, not overlapping.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace qmtest
