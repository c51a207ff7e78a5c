// Object-style values: an item's own attribute, else its object style and that style's BasedOn
// chain; tints with the enable switches and the page-item defaults.
#include <algorithm>

#include "idml/page_items.h"
#include "support/xml.h"
#include "idml/reader.h"
#include "support/numbers.h"

namespace idml::layout {

std::optional<double> value_f64(const udm::PropertyValue& v) { return v.as_f64(); }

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

std::optional<std::string> object_style_ref(const pugi::xml_node& e) {
  auto v = attr(e, "AppliedObjectStyle");
  if (!v) return std::nullopt;
  return qualify_ref("ObjectStyle", *v);
}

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

bool is_true(const udm::PropertyValue& v) {
  if (const bool* b = v.as_bool()) return *b;
  const std::string* s = v.as_string();
  return s && *s == "true";
}

}  // namespace

std::optional<double> object_style_tint(const pugi::xml_node& e, const udm::Document& doc, std::string_view paint) {
  std::string name = std::string(paint) + "Tint";
  if (auto own = attr(e, name))
    if (auto v = support::parse_decimal(*own, true)) {
      if (*v >= 100) return std::nullopt;
      if (*v >= 0) return v;
      // NaN and negative values fall through to the object style.
    }
  auto ref = object_style_ref(e);
  if (!ref) return std::nullopt;
  if (!is_named(e, "TextFrame")) {
    auto style = doc.object_styles.find(*ref);
    if (style != doc.object_styles.end()) {
      if (const udm::PropertyValue* sw = style->second.props.get("Enable" + std::string(paint)); sw && !is_true(*sw))
        return tint_rule(paint == "Fill" ? doc.page_item_defaults.fill_tint : doc.page_item_defaults.stroke_tint);
    }
  }
  const udm::PropertyValue* v = style_value_lookup(doc.object_styles, *ref, name);
  if (!v) return std::nullopt;
  return tint_rule(v->as_f64());
}

std::optional<std::string> swatch_or_none(std::string_view text) {
  if (text.empty() || text == "Swatch/None") return std::nullopt;
  return std::string(text);
}

}  // namespace idml::layout
