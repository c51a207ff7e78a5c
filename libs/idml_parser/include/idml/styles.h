// Styles.xml: the five style maps, their inheritance, and the conversion of IDML property
// elements and attributes into property values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "support/xml.h"
#include "udm/document.h"

namespace idml {

struct StyleSheet {
  udm::StyleMap paragraph_styles;
  udm::StyleMap character_styles;
  udm::StyleMap table_styles;
  udm::StyleMap cell_styles;
  udm::StyleMap object_styles;
};

// Reads the styles part. A part that does not parse gives empty maps and one IDML002.
StyleSheet read_styles(std::string_view text, std::vector<udm::ModelDiagnostic>& diags);
// The same from the part's parse (the package reader's, which may have parsed it ahead).
StyleSheet read_styles(support::ParsedXml parsed, std::vector<udm::ModelDiagnostic>& diags);

// The most styles one style's BasedOn chain is walked over; a longer chain is cut there.
inline constexpr size_t kMaxChainStyles = 256;

// The styles whose chains were cut, for the one warning that names them.
struct ChainCuts {
  size_t count = 0;
  std::string first;  // the first of them in key order
};

// Fills `resolved` of every style of the map from its BasedOn chain: nearest value wins, tab
// stops merge by position. GREP styles accumulate from the farthest ancestor into `grep_styles`.
// A style whose chain holds more than kMaxChainStyles styles resolves over its nearest ones.
ChainCuts resolve_style_chains(udm::StyleMap& styles);

// The name a style without Name gets from its Self.
std::string style_name_from_self(std::string_view self, std::string_view kind);

// The value of one property element (a child of Properties).
udm::PropertyValue element_value(const pugi::xml_node& element);
// Text of an element: its text nodes, and the characters of ACE processing instructions.
std::string element_text(const pugi::xml_node& element);
// A text typed by an IDML type attribute ("long", "unit", "double", "boolean").
udm::PropertyValue typed_value(std::optional<std::string_view> type, std::string_view text);

// Every attribute not in `excluded`, under its local name, typed by property_value_from_text.
udm::PropertyMap element_attributes_map(const pugi::xml_node& element, std::initializer_list<std::string_view> excluded);
// The children of the element's first Properties child, each by element_value, over `map`.
void element_properties_map(const pugi::xml_node& element, udm::PropertyMap& map);
// Both of the above in one map: every attribute not in `excluded`, then the properties over them.
udm::PropertyMap element_attributes_and_properties(const pugi::xml_node& element,
                                                   std::initializer_list<std::string_view> excluded);
// element_attributes_and_properties over a run of elements that mostly repeat their attributes
// (the cells of a table, the style ranges of a story): an element whose attributes, the excluded
// ones aside, are those of one of the last few elements asked for without a Properties child,
// and that has none either, gets that element's map again (sharing its entries) instead of one
// built anew. A few are kept, not one, as runs often alternate (a table's header and body
// cells, plain and emphasised text). The elements asked for must all stay alive while the memo
// is used.
class AttributeMapMemo {
 public:
  explicit AttributeMapMemo(std::initializer_list<std::string_view> excluded) : excluded_(excluded) {}
  udm::PropertyMap operator()(const pugi::xml_node& element);

 private:
  using Attributes = std::vector<std::pair<const char*, const char*>>;  // names and values, in order
  struct Entry {
    Attributes attributes;
    udm::PropertyMap map;
  };
  static constexpr size_t kKept = 4;
  std::vector<std::string_view> excluded_;
  Attributes current_;
  udm::PropertyMap::Storage entries_;  // a map's entries while they are gathered
  std::vector<Entry> recent_;  // the most recently used first
};

// "TFP:" keys of the element's first TextFramePreference child.
void text_frame_pref_map(const pugi::xml_node& element, udm::PropertyMap& map);

// Trimmed hexadecimal text (one optional leading "+") that fits 32 bits.
std::optional<uint32_t> parse_hex_u32(std::string_view text);
// Trimmed unsigned decimal text (one optional leading "+") that fits 32 bits.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace idml
