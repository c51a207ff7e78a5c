/*
 * Turns the XML of Resources/Styles.xml into a StyleSheet, and supplies the helpers that make
 * property maps and values from XML elements. read_styles walks the document with its own stack,
 * picks out five kinds of style element, gathers each one's attributes and Properties children as
 * entries, and files the finished style under its Self id. element_value decides from an element's
 * children, type attribute and text whether it becomes a list, a record, a number, a boolean or
 * text, and calls itself for nested records. Entries are gathered in a fixed order, attributes
 * before properties, because the later of two entries with the same key wins.
 */
#include "package_feed.h"
#include "idml/styles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "idml/package.h"
#include "idml/reader.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace idml {

using support::local_name;
using udm::PropertyMap;
using udm::PropertyValue;

namespace {

bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// The first child element whose local name is "Properties". Story ranges and styles have many
// children: the raw name is matched without splitting off its prefix.
pugi::xml_node properties_child(const pugi::xml_node& e) {
  constexpr std::string_view kName = "Properties";
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view n = c.name();
    // The equal-size test comes first, so the index of the character before the suffix can't go
    // below zero. A name such as "x:Properties" matches, while "MyProperties" doesn't, as the
    // character before the suffix is "y" and not a colon.
    if (n.ends_with(kName) && (n.size() == kName.size() || n[n.size() - kName.size() - 1] == ':')) return c;
  }
  return {};
}

bool has_element_children(const pugi::xml_node& e) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// The decoding of style-name escapes: "%" and two hex digits, or "%+" and one.
std::string decode_style_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the "%", so a "%" too near the end is copied as it
    // stands. "%20" gives 2 * 16 + 0 = 32, a space, and "%+5" gives the byte 5.
    if (s[i] == '%' && i + 2 < s.size()) {
      char a = s[i + 1], b = s[i + 2];
      // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
      // pass the comparison.
      auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
      if (ascii(a) && ascii(b)) {
        int value = -1;
        if (support::hex_digit_value(a) >= 0 && support::hex_digit_value(b) >= 0) value = support::hex_digit_value(a) * 16 + support::hex_digit_value(b);
        else if (a == '+' && support::hex_digit_value(b) >= 0) value = support::hex_digit_value(b);
        if (value >= 0) {
          // One escape yields one byte, not one character, so a multi-byte UTF-8 character takes
          // several escapes in a row. The result may therefore be invalid UTF-8, which
          // style_name_from_self checks for.
          out.push_back(static_cast<char>(value));
          i += 2;
          continue;
        }
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

// Accepts surrounding white space and a single leading "+". Empty text, a lone "+", a minus sign
// or a "0x" prefix gives nullopt.
std::optional<uint32_t> parse_hex_u32(std::string_view text) {
  text = support::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d = support::hex_digit_value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum can't overflow however long the text is. "FFFFFFFF" passes; "100000000" is
    // refused at its ninth digit.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// The decimal counterpart of parse_hex_u32, with the same trimming, optional "+" and range test:
// 4294967295 is accepted and 4294967296 gives nullopt.
std::optional<uint32_t> parse_u32(std::string_view text) {
  text = support::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Leaves a reference alone if it already starts with this kind and a slash. With kind
// "ParagraphStyle", "Body" becomes "ParagraphStyle/Body", and "ParagraphStyle/Body" is returned
// unchanged. A prefix of another kind isn't recognised and gets this kind put before it. The size
// test guards the index that follows it.
std::string qualify_ref(std::string_view kind, std::string_view name) {
  if (name.size() > kind.size() && name.starts_with(kind) && name[kind.size()] == '/') return std::string(name);
  std::string out(kind);
  out += '/';
  out += name;
  return out;
}

// Joins the text and CDATA of the element and its descendants in document order, adding the
// characters that ACE processing instructions stand for. Comments and other processing
// instructions contribute nothing.
std::string element_text(const pugi::xml_node& element) {
  // Most elements hold one piece of text, or none.
  const pugi::xml_node first = element.first_child();
  if (!first) return {};
  // The shortcut is limited to a lone text or CDATA child. A lone element or processing
  // instruction still needs the walk below, since its text lies deeper or has to be decoded.
  if (!first.next_sibling()) {
    const pugi::xml_node_type type = first.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) return first.value();
  }
  std::string out;
  // Iterative pre-order walk: the element's nesting comes from the document.
  std::vector<pugi::xml_node> stack;
  // Children are pushed last to first so that they are popped first to last, which keeps the text
  // in reading order.
  for (pugi::xml_node c = element.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    switch (n.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata: out += n.value(); break;
      case pugi::node_pi:
        if (std::string_view(n.name()) == "ACE") {
          // The instruction's content is a hexadecimal code point: "18" is 1 * 16 + 8 = 24, so
          // U+0018 is appended. Content that doesn't parse, or isn't a Unicode scalar value, adds
          // nothing.
          if (auto code = parse_hex_u32(n.value()); code && support::is_scalar_value(*code))
            support::append_utf8(out, *code);
        }
        break;
      case pugi::node_element:
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
        break;
      default: break;
    }
  }
  return out;
}

namespace {

// typed_value, keeping the text itself where the value is that text.
PropertyValue typed_text_value(std::optional<std::string_view> type, std::string text) {
  // A numeric type is a hint, not a guarantee: " 12.5 " becomes the number 12.5, but text that
  // doesn't parse is kept as untrimmed text instead of being dropped.
  if (type && (*type == "long" || *type == "unit" || *type == "double")) {
    if (auto d = support::parse_decimal(support::trim_white_space(text), /*allow_special=*/true)) return PropertyValue(*d);
    return PropertyValue(std::move(text));
  }
  // Anything but "true" after trimming, empty text included, counts as false.
  if (type && *type == "boolean") return PropertyValue(support::trim_white_space(text) == "true");
  return PropertyValue(std::move(text));
}

}  // namespace

PropertyValue typed_value(std::optional<std::string_view> type, std::string_view text) {
  return typed_text_value(type, std::string(text));
}

// The tests run from the most to the least structured form, and the first that fits wins: list,
// record, typed value, plain text, then a record of the attributes. An element with element
// children loses its own attributes, its type included.
PropertyValue element_value(const pugi::xml_node& element) {
  // One look over the children: whether any is an element, and whether one is a ListItem.
  bool has_elements = false, has_list_item = false;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) {
      has_elements = true;
      if (local_name(c) == "ListItem") {
        has_list_item = true;
        // Nothing found later could change the outcome, because a ListItem outranks the other
        // forms.
        break;
      }
    }
  // Builds a record from the child elements alone, each under its local name. The call back to
  // element_value is what makes nested structures come out as nested values.
  auto record_of = [](const pugi::xml_node& e) {
    PropertyMap m;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) m.insert(std::string(local_name(c)), element_value(c));
    return m;
  };
  if (has_list_item) {
    PropertyValue::List items;
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
      // Once one ListItem is present the element is a list, so siblings with other names are left
      // out.
      if (c.type() != pugi::node_element || local_name(c) != "ListItem") continue;
      // An item with child elements becomes a record directly, without going through
      // element_value; a plain item is converted by its own type attribute, so the items of one
      // list may differ in type.
      if (has_element_children(c)) items.emplace_back(record_of(c));
      else items.push_back(typed_text_value(support::attribute_by_local_name(c, "type"), element_text(c)));
    }
    return PropertyValue(std::move(items));
  }
  if (has_elements) return PropertyValue(record_of(element));
  if (auto type = support::attribute_by_local_name(element, "type")) return typed_text_value(type, element_text(element));
  // Namespace declarations don't count as attributes, so an element that carries nothing else is
  // still plain text, even when that text is empty.
  bool has_attributes = false;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
    if (!is_namespace_declaration(a.name())) has_attributes = true;
  std::string text = element_text(element);
  if (!has_attributes) return PropertyValue(std::move(text));
  if (!support::trim_white_space(text).empty()) {
    // Any character that is not white space makes it a text leaf.
    size_t pos = 0;
    // decode_utf8 moves pos forward. Text that survived the trim but consists wholly of white
    // space falls through to the attribute record.
    while (pos < text.size()) {
      if (!support::is_white_space(support::decode_utf8(text, pos))) return PropertyValue(std::move(text));
    }
  }
  PropertyMap m;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (is_namespace_declaration(a.name())) continue;
    std::string_view v = a.value();
    if (auto d = support::parse_decimal(v, /*allow_special=*/true)) m.insert(std::string(local_name(a)), PropertyValue(*d));
    else m.insert(std::string(local_name(a)), PropertyValue(std::string(v)));
  }
  return PropertyValue(std::move(m));
}

namespace {

// A key: the name after `prefix`.
std::string prefixed(std::string_view prefix, std::string_view name) {
  std::string key;
  key.reserve(prefix.size() + name.size());
  key += prefix;
  key += name;
  return key;
}

// Appends in attribute order, which decides between equal keys later. The excluded names are
// compared with the local name before the prefix is added, so callers list them unprefixed.
void append_attribute_entries(const pugi::xml_node& element, std::initializer_list<std::string_view> excluded,
                              PropertyMap::Storage& out, std::string_view prefix = {}) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    // The test needs the raw name: the local name of "xmlns:x" is just "x", which looks like an
    // ordinary attribute.
    if (is_namespace_declaration(a.name())) continue;
    std::string_view ln = local_name(a);
    if (std::find(excluded.begin(), excluded.end(), ln) != excluded.end()) continue;
    out.emplace_back(prefixed(prefix, ln), udm::property_value_from_text(a.value()));
  }
}

void append_property_entries(const pugi::xml_node& element, PropertyMap::Storage& out, std::string_view prefix = {}) {
  pugi::xml_node props = properties_child(element);
  if (!props) return;
  for (pugi::xml_node c = props.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.emplace_back(prefixed(prefix, local_name(c)), element_value(c));
}

}  // namespace

PropertyMap element_attributes_map(const pugi::xml_node& element, std::initializer_list<std::string_view> excluded) {
  PropertyMap::Storage entries;
  append_attribute_entries(element, excluded, entries);
  return PropertyMap::from_entries(std::move(entries));
}

// Lays the Properties children over a map the caller has already filled. Without a Properties
// element, or with an empty one, the map stays as it was.
void element_properties_map(const pugi::xml_node& element, PropertyMap& map) {
  PropertyMap::Storage entries;
  append_property_entries(element, entries);
  if (!entries.empty()) map.overlay(PropertyMap::from_entries(std::move(entries)));
}

PropertyMap element_attributes_and_properties(const pugi::xml_node& element,
                                              std::initializer_list<std::string_view> excluded) {
  // One build of the map: the properties come after the attributes and so win over them.
  PropertyMap::Storage entries;
  append_attribute_entries(element, excluded, entries);
  append_property_entries(element, entries);
  return PropertyMap::from_entries(std::move(entries));
}

// Gives the same map as element_attributes_and_properties, but reuses a recent result when an
// element without Properties repeats the same attributes. The remembered keys are pointers into
// the pugi document, so each document read through a memo must stay loaded and unchanged while the
// memo is in use.
PropertyMap AttributeMapMemo::operator()(const pugi::xml_node& element) {
  current_.clear();
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (is_namespace_declaration(a.name())) continue;
    if (std::find(excluded_.begin(), excluded_.end(), local_name(a)) != excluded_.end()) continue;
    current_.emplace_back(a.name(), a.value());
  }
  const pugi::xml_node props = properties_child(element);
  auto same = [](const std::pair<const char*, const char*>& a, const std::pair<const char*, const char*>& b) {
    return std::strcmp(a.first, b.first) == 0 && std::strcmp(a.second, b.second) == 0;
  };
  // The key covers the attributes alone, so an element with Properties is neither looked up nor
  // remembered; its map also depends on those children.
  if (!props)
    for (size_t i = 0; i < recent_.size(); ++i) {
      // Names and values must agree in the same order. The same attributes in another order simply
      // miss and are built afresh.
      if (!std::equal(current_.begin(), current_.end(), recent_[i].attributes.begin(), recent_[i].attributes.end(), same))
        continue;
      // Moves the hit to the front and shifts those before it back by one: with i = 2, A B C
      // becomes C A B. This keeps the entries ordered from most to least recently used.
      std::rotate(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(i), recent_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return recent_.front().map;
    }
  // As element_attributes_and_properties builds it.
  entries_.clear();
  for (const auto& [name, value] : current_)
    entries_.emplace_back(std::string(local_name(name)), udm::property_value_from_text(value));
  if (props)
    for (pugi::xml_node c = props.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) entries_.emplace_back(std::string(local_name(c)), element_value(c));
  PropertyMap map = PropertyMap::take_entries(entries_);
  if (props) return map;
  if (recent_.size() < kKept) recent_.emplace_back();
  // Brings the last slot to the front for reuse. That slot is the new empty one while the memo is
  // filling, and the least recently used one when it is full.
  std::rotate(recent_.begin(), recent_.end() - 1, recent_.end());
  // The swap stores the new key without copying and hands the slot's old buffer to current_, which
  // is cleared on the next call.
  recent_.front().attributes.swap(current_);
  recent_.front().map = map;
  return map;
}

// The "TFP:" prefix keeps the preference's keys apart from the element's own, so an attribute X
// here becomes "TFP:X" and can't replace X in the map.
void text_frame_pref_map(const pugi::xml_node& element, PropertyMap& map) {
  pugi::xml_node tfp = support::first_child_named(element, "TextFramePreference");
  if (!tfp) return;
  // The attributes, then the properties over them, all prefixed, go over the map in one merge.
  PropertyMap::Storage entries;
  append_attribute_entries(tfp, {}, entries, "TFP:");
  append_property_entries(tfp, entries, "TFP:");
  if (!entries.empty()) map.overlay(PropertyMap::from_entries(std::move(entries)));
}

// Derives a display name for a style without a Name attribute. "ParagraphStyle/Headings%3aTitle"
// loses its kind, is decoded to "Headings:Title" and ends up as "Title".
std::string style_name_from_self(std::string_view self, std::string_view kind) {
  std::string_view rest = self;
  if (rest.size() > kind.size() && rest.starts_with(kind) && rest[kind.size()] == '/') rest.remove_prefix(kind.size() + 1);
  if (rest.starts_with("$ID/")) rest.remove_prefix(4);
  // This cut works on the text before decoding, so a slash written as an escape isn't a separator
  // here and stays in the name.
  if (size_t cut = rest.find_last_of("/:"); cut != std::string_view::npos) rest.remove_prefix(cut + 1);
  std::string decoded = decode_style_escapes(rest);
  // If the decoded bytes aren't valid UTF-8, the name falls back to the text with its escapes left
  // in.
  if (!support::is_valid_utf8(decoded)) decoded = std::string(rest);
  // Group separators can themselves be escaped, so colons are looked for again after decoding.
  if (size_t colon = decoded.rfind(':'); colon != std::string::npos) decoded.erase(0, colon + 1);
  return decoded;
}

namespace {

// Flattens settings from nested child elements into prefixed keys of the style's map. It runs
// after the map has been built from the style's own attributes and properties.
void add_object_style_keys(const pugi::xml_node& e, PropertyMap& props) {
  text_frame_pref_map(e, props);
  pugi::xml_node ts = support::first_child_named(e, "TransparencySetting");
  pugi::xml_node blending = ts ? support::first_child_named(ts, "BlendingSetting") : pugi::xml_node();
  if (blending) {
    if (auto v = support::attribute_by_local_name(blending, "Opacity"))
      props.insert("TS:Opacity", udm::property_value_from_text(*v));
  }
  // The shadow is left out just when the category setting says "false"; a missing element or
  // attribute keeps it. Opacity and blend mode don't depend on this switch.
  bool suppressed = false;
  if (pugi::xml_node cat = support::first_child_named(e, "ObjectStyleObjectEffectsCategorySettings")) {
    auto v = support::attribute_by_local_name(cat, "EnableDropShadow");
    suppressed = v && *v == "false";
  }
  if (!suppressed && ts) {
    if (pugi::xml_node ds = support::first_child_named(ts, "DropShadowSetting"))
      for (pugi::xml_attribute a = ds.first_attribute(); a; a = a.next_attribute())
        if (!is_namespace_declaration(a.name()))
          props.insert("TS:DS:" + std::string(local_name(a)), udm::property_value_from_text(a.value()));
  }
  if (blending) {
    if (auto v = support::attribute_by_local_name(blending, "BlendMode"))
      props.insert("TS:BlendMode", udm::property_value_from_text(*v));
  }
  auto enable = support::attribute_by_local_name(e, "EnableAnchoredObjectOptions");
  // The default is the reverse of the shadow's: without an explicit "true", no "AOS:" keys are
  // added.
  if (enable && *enable == "true") {
    if (pugi::xml_node aos = support::first_child_named(e, "AnchoredObjectSetting"))
      for (pugi::xml_attribute a = aos.first_attribute(); a; a = a.next_attribute())
        if (!is_namespace_declaration(a.name()))
          props.insert("AOS:" + std::string(local_name(a)), udm::property_value_from_text(a.value()));
  }
}

}  // namespace

StyleSheet read_styles(std::string_view text, std::vector<udm::ModelDiagnostic>& diags) {
  return read_styles(parse_part_xml(text), diags);
}

// Takes the parsed document by value, so the names and values viewed below stay valid until the
// return; what goes into the sheet is copied. A failed parse adds an Error diagnostic and yields
// an empty sheet.
StyleSheet read_styles(support::ParsedXml doc, std::vector<udm::ModelDiagnostic>& diags) {
  StyleSheet sheet;
  if (!doc) {
    push_diag_string(diags, udm::Severity::Error, "IDML002", "Styles.xml could not be parsed: " + doc.error().message,
                     "Resources/Styles.xml");
    return sheet;
  }
  std::vector<pugi::xml_node> stack;
  for (pugi::xml_node c = (*doc)->last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  PropertyMap::Storage entries;  // each style's entries are gathered here, then taken into its map
  while (!stack.empty()) {
    pugi::xml_node e = stack.back();
    stack.pop_back();
    if (e.type() != pugi::node_element) continue;
    // Children are pushed before the element's own kind is tested, so styles nested in groups, or
    // in elements that are skipped below, are still reached.
    for (pugi::xml_node c = e.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    // Every kind read here ends in "Style": other elements are passed over on that look alone.
    const std::string_view qualified = e.name();
    if (!qualified.ends_with("Style")) continue;
    std::string_view kind = local_name(qualified);
    udm::StyleMap* target = nullptr;
    if (kind == "ParagraphStyle") target = &sheet.paragraph_styles;
    else if (kind == "CharacterStyle") target = &sheet.character_styles;
    else if (kind == "TableStyle") target = &sheet.table_styles;
    else if (kind == "CellStyle") target = &sheet.cell_styles;
    else if (kind == "ObjectStyle") target = &sheet.object_styles;
    // The suffix test lets through other names that end in "Style"; those have no map and stop
    // here.
    if (!target) continue;
    // One pass over the attributes: Self and Name (the last of each local name) are taken out,
    // every other one becomes an entry.
    std::optional<std::string_view> self, name;
    // A style skipped for want of a Self leaves its entries behind, and without this they would
    // leak into the next style.
    entries.clear();
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
      if (is_namespace_declaration(a.name())) continue;
      std::string_view ln = local_name(a);
      if (ln == "Self") self = a.value();
      else if (ln == "Name") name = a.value();
      else entries.emplace_back(std::string(ln), udm::property_value_from_text(a.value()));
    }
    // Self is the key in the sheet, so an element without one can't be stored or referred to.
    if (!self) continue;
    udm::Style style;
    style.id = std::string(*self);
    if (name) style.name = std::string(*name);
    else style.name = style_name_from_self(*self, kind);
    if (pugi::xml_node props = properties_child(e)) {
      for (pugi::xml_node c = props.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        PropertyValue v = element_value(c);
        // BasedOn goes to its own field instead of the property map. It is qualified with the
        // style's own kind, so "Body" in a ParagraphStyle becomes "ParagraphStyle/Body" and
        // matches the form of the ids. A value that isn't text leaves the style without a parent.
        if (local_name(c) == "BasedOn") {
          const std::string* s = v.as_string();
          style.based_on = s ? std::optional<std::string>(qualify_ref(kind, *s)) : std::nullopt;
        } else {
          entries.emplace_back(std::string(local_name(c)), std::move(v));
        }
      }
    }
    style.props = PropertyMap::take_entries(entries);
    if (kind == "ObjectStyle") add_object_style_keys(e, style.props);
    // The key is a separate copy because the style, its id included, is moved in the same call.
    // When two styles share a Self, the later one in the document replaces the earlier.
    std::string key = style.id;
    target->insert_or_assign(std::move(key), std::move(style));
  }
  return sheet;
}

}  // namespace idml
