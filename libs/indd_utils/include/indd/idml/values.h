// The default-value templates of the IDML writer: ElementValues, ObjectStyleValues,
// RootStyleValues and PreferenceValues, embedded in the program, read once, and looked up by
// element path and DOM major version. Values of the document always win: these only fill what it
// leaves open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/idml/xml.h"

namespace indd {

// The template's root element; an empty element when the text is not a readable template.
IdmlElement parse_values_template(std::string_view text);

// The embedded templates, each read once per process.
const IdmlElement& element_values_table();
const IdmlElement& object_style_values_table();
const IdmlElement& root_style_values_table();
// The embedded template texts, as compiled in.
std::string_view element_values_text();
std::string_view object_style_values_text();
std::string_view root_style_values_text();
// The PreferenceValues template of Resources/Preferences.xml, as compiled in.
std::string_view preference_values_text();

// Whether a block's MinimumVersion and MaximumVersion admit the major version.
bool values_block_applies(const IdmlElement& block, uint32_t major);

// The element of the path ("Tag" or "Tag/Child") merged from every applicable block of the kind
// ("Values" or "WhenWritten"), earlier blocks first; without a child tag only the Properties
// children are kept.
std::optional<IdmlElement> lookup_element_values(const IdmlElement& table, std::string_view kind,
                                                 std::string_view path, uint32_t major);
std::optional<IdmlElement> lookup_element_values(std::string_view kind, std::string_view path, uint32_t major);
// The attributes of the WhenWritten lookup.
std::vector<std::pair<std::string, std::string>> when_written_values(std::string_view path, uint32_t major);
// The variant of the Keyed block of the tag whose key attribute has the value.
std::optional<IdmlElement> keyed_element_values(const IdmlElement& table, std::string_view tag, std::string_view value);
std::optional<IdmlElement> keyed_element_values(std::string_view tag, std::string_view value);
// The elements of the List blocks of the tag that apply, in template order.
std::vector<IdmlElement> list_element_values(std::string_view tag, uint32_t major);
// A new element of the tag with the defaults of every applicable block merged in.
IdmlElement root_style_values(std::string_view tag, uint32_t major);
// An ObjectStyle element with the ObjectStyleValues defaults of the version merged in.
IdmlElement object_style_values(uint32_t major);

// A typed value: (type, text).
using TypedValue = std::pair<std::string, std::string>;
// An element of type "list" with one ListItem per value.
IdmlElement list_property_element(std::string_view name, const std::vector<TypedValue>& values);
std::vector<TypedValue> string_list_values(const std::vector<std::string>& texts);

}  // namespace indd
