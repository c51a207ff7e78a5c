// Object-style values: an item's own attribute, else its object style and that style's BasedOn
// chain; tints with the enable switches and the page-item defaults.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "idml/page_items.h"
#include "support/xml.h"
#include "idml/reader.h"
#include "support/numbers.h"

namespace idml::layout {

// The nearest style that sets the key wins. An unknown id, a cycle or the end of the chain gives
// nullptr. The returned pointer refers into styles and is valid only while that map keeps the
// entry.
const udm::PropertyValue* style_value_lookup(const udm::StyleMap& styles, std::string_view id, std::string_view key) {
  // The visited list ends a BasedOn cycle; the depth cap bounds the work on absurd chains.
  std::vector<std::string_view> visited;
  std::string_view current = id;
  for (;;) {
    if (visited.size() >= 256 || std::find(visited.begin(), visited.end(), current) != visited.end()) return nullptr;
    visited.push_back(current);
    auto it = styles.find(current);
    if (it == styles.end()) return nullptr;
    if (const udm::PropertyValue* v = it->second.props.get(key)) return v;
    if (!it->second.based_on) return nullptr;
    current = *it->second.based_on;
  }
}

namespace {

// Compares without measuring c first. If c is shorter, its terminating zero differs from the next
// character of text and ends the loop; the last test rejects a c that is longer.
inline bool same(const char* c, std::string_view text) {
  for (char t : text)
    if (*c++ != t) return false;
  return *c == 0;
}

// Whether attribute text is typed as a text value (not a boolean, not a number).
bool types_as_text(std::string_view raw) {
  if (raw == "true" || raw == "false") return false;
  bool digit = false;
  for (char c : raw) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return true;
  }
  // Only digits, signs, points and exponent letters get this far. Empty text and a lone "-" have
  // no digit and are text, while "12pt" already returned at its p.
  if (!digit) return true;
  auto d = support::parse_decimal(raw);
  return !(d && std::isfinite(*d));
}

// Hashes a name to 0 to 63 from its length, first and last characters. "Self" gives 4 * 7 + 83 * 3
// + 102 = 379, and 379 & 63 is 59. The constructor and own must use the same formula or lookups
// miss.
inline unsigned name_bit_index(const char* name, size_t size) {
  if (size == 0) return 0;
  const unsigned first = static_cast<unsigned char>(name[0]), last = static_cast<unsigned char>(name[size - 1]);
  return static_cast<unsigned>((size * 7 + first * 3 + last) & 63);
}

}  // namespace

// Gathers the attributes into 64 short lists by name hash and resolves the style chain once. It
// keeps pointers to attribute text and to styles, so the XML tree and the document must outlive
// the item and stay unchanged.
StyledItem::StyledItem(const pugi::xml_node& e, const udm::Document& doc) : e_(e), doc_(doc) {
  attrs_.reserve(48);
  next_of_bit_.reserve(48);
  std::array<uint16_t, 64> last_of_bit{};
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    attrs_.emplace_back(name, a.value());
    const unsigned bit = name_bit_index(name, std::strlen(name));
    name_bits_ |= uint64_t{1} << bit;
    if (attrs_.size() > UINT16_MAX) continue;  // scanned instead
    // Positions are counted from 1, so that 0 can mark an empty list or its end; readers subtract
    // 1 before indexing. Positions have to fit 16 bits, which is why larger sets are scanned.
    const auto at = static_cast<uint16_t>(attrs_.size());
    next_of_bit_.push_back(0);
    // Appending at the tail keeps document order within a list, so own returns the first of two
    // attributes with the same name.
    if (last_of_bit[bit]) next_of_bit_[last_of_bit[bit] - 1] = at;
    else first_of_bit_[bit] = at;
    last_of_bit[bit] = at;
  }
  // Must come after the loop above, since own reads the lists built there. names_style_ is set
  // even when the style turns out not to exist and chain_ stays empty.
  auto ref = own("AppliedObjectStyle");
  if (!ref) return;
  names_style_ = true;
  std::string qualified;
  std::string_view current = *ref;
  // The qualified string owns the text that current views during the first lookup, so it has to
  // live outside the loop.
  if (!current.starts_with("ObjectStyle/")) current = qualified = qualify_ref("ObjectStyle", *ref);
  // The visited list ends a BasedOn cycle; the cap bounds the work on absurd chains.
  while (chain_.size() < 256) {
    auto it = doc.object_styles.find(current);
    if (it == doc.object_styles.end()) break;
    if (std::find(chain_.begin(), chain_.end(), &it->second) != chain_.end()) break;
    chain_.push_back(&it->second);
    if (!it->second.based_on) break;
    current = *it->second.based_on;
  }
}

std::optional<std::string_view> StyledItem::own(std::string_view name) const {
  const unsigned bit = name_bit_index(name.data(), name.size());
  // A clear bit proves the attribute absent without comparing any name. A set bit may come from
  // another name with the same hash, so the names are still compared below.
  if (!(name_bits_ & (uint64_t{1} << bit))) return std::nullopt;
  if (attrs_.size() > UINT16_MAX) {
    for (const auto& [n, v] : attrs_)
      if (same(n, name)) return std::string_view(v);
    return std::nullopt;
  }
  for (uint16_t at = first_of_bit_[bit]; at; at = next_of_bit_[at - 1])
    if (same(attrs_[at - 1].first, name)) return std::string_view(attrs_[at - 1].second);
  return std::nullopt;
}

const udm::PropertyValue* StyledItem::chain_value(std::string_view key) const {
  for (const udm::Style* s : chain_)
    if (const udm::PropertyValue* v = s->props.get(key)) return v;
  return nullptr;
}

std::optional<udm::PropertyValue> StyledItem::value(std::string_view key) const {
  if (auto raw = own(key)) return udm::property_value_from_text(*raw);
  if (const udm::PropertyValue* v = chain_value(key)) return *v;
  return std::nullopt;
}

// An own attribute that reads as a number or boolean gives none and does not fall back to the
// style: it hides the style's value even though it is not text.
std::optional<std::string_view> StyledItem::text(std::string_view key) const {
  if (auto raw = own(key)) {
    if (types_as_text(*raw)) return raw;
    return std::nullopt;
  }
  const udm::PropertyValue* v = chain_value(key);
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// As in text, an own attribute settles the result. If it is a boolean or does not parse, the
// answer is none and the style chain is not asked.
std::optional<double> StyledItem::number(std::string_view key) const {
  if (auto raw = own(key)) {
    if (*raw == "true" || *raw == "false") return std::nullopt;
    return support::parse_decimal(*raw, true);
  }
  const udm::PropertyValue* v = chain_value(key);
  return v ? v->as_f64() : std::nullopt;
}

std::optional<std::string> object_style_ref(const pugi::xml_node& e) {
  auto v = attr(e, "AppliedObjectStyle");
  if (!v) return std::nullopt;
  return qualify_ref("ObjectStyle", *v);
}

// Gives the item's own attribute or the style's value without building a StyledItem. The chain is
// walked anew on each call, so for several keys of one item StyledItem is the cheaper way.
std::optional<udm::PropertyValue> applied_object_style(const pugi::xml_node& e, const udm::Document& doc,
                                                       std::string_view key) {
  if (auto own = attr(e, key)) return udm::property_value_from_text(*own);
  auto ref = object_style_ref(e);
  if (!ref) return std::nullopt;
  if (const udm::PropertyValue* v = style_value_lookup(doc.object_styles, *ref, key)) return *v;
  return std::nullopt;
}

namespace {

std::optional<double> tint_rule(std::optional<double> v) {
  if (v && *v >= 0 && *v < 100) return v;
  return std::nullopt;
}

// Accepts a boolean true or the text "true". Numbers and other text count as false.
bool is_true(const udm::PropertyValue& v) {
  if (const bool* b = v.as_bool()) return *b;
  const std::string* s = v.as_string();
  return s && *s == "true";
}

}  // namespace

std::optional<double> object_style_tint(const pugi::xml_node& e, const udm::Document& doc, std::string_view paint) {
  return object_style_tint(StyledItem(e, doc), paint);
}

std::optional<double> object_style_tint(const StyledItem& item, std::string_view paint) {
  const bool fill = paint == "Fill";
  const std::string_view name = fill ? "FillTint" : "StrokeTint";
  if (auto own = item.own(name))
    if (auto v = support::parse_decimal(*own, true)) {
      // An own tint of 100 or more means full strength and ends the search, so FillTint 100 on the
      // item beats a tint of 40 in its style.
      if (*v >= 100) return std::nullopt;
      if (*v >= 0) return v;
      // NaN and negative values fall through to the object style.
    }
  if (!item.names_style()) return std::nullopt;
  const udm::Document& doc = item.document();
  // For items other than text frames, a switch turned off in the applied style replaces the
  // chain's tint with the document default. Only the applied style itself is asked for the switch,
  // not the styles it is based on.
  if (!is_named(item.element(), "TextFrame"))
    if (const udm::Style* style = item.applied_style())
      if (const udm::PropertyValue* sw = style->props.get(fill ? "EnableFill" : "EnableStroke"); sw && !is_true(*sw))
        return tint_rule(fill ? doc.page_item_defaults.fill_tint : doc.page_item_defaults.stroke_tint);
  const udm::PropertyValue* v = item.chain_value(name);
  if (!v) return std::nullopt;
  return tint_rule(v->as_f64());
}

std::optional<std::string> swatch_or_none(std::string_view text) {
  if (text.empty() || text == "Swatch/None") return std::nullopt;
  return std::string(text);
}

}  // namespace idml::layout
