// Transparency and effects of page items: opacity and blend mode, drop shadow, the three
// feathers, inner shadow and inner glow, and the effects the conversion does not carry.
#include <cctype>
#include <cmath>

#include "idml/page_items.h"
#include "support/xml.h"
#include "idml/reader.h"
#include "support/numbers.h"

namespace idml::layout {

namespace {

// Reads a page item's opacity, blend mode, shadows, feathers and inner glow into the document
// model, and names in plain text the effects that are not carried over. Opacity, blend mode and
// drop shadow fall back on the object style through StyledItem, while the feathers and inner
// effects come from the item's own setting elements alone. effect_settings gathers those elements
// in one pass, and the overloads that take its result end in the same readers as those that take
// the element. keep_drawn_inner_effect and uncarried_effects share the tests for a placed graphic
// and for paint, so a change to either test affects both what is drawn and what is reported.
pugi::xml_node setting(const pugi::xml_node& e, std::string_view name) { return child(child(e, "TransparencySetting"), name); }

// The fallback serves both a missing attribute and one that does not parse, so callers cannot tell
// the two apart.
double number_or(const pugi::xml_node& e, std::string_view name, double fallback) {
  auto v = attr(e, name);
  if (!v) return fallback;
  return support::parse_decimal(*v, true).value_or(fallback);
}

bool applied(const pugi::xml_node& e) { return attr_is(e, "Applied", "true"); }

// The readers of one setting element (a null one when the item has none).
std::optional<udm::GradientFeather> gradient_feather_of(const pugi::xml_node& g, const udm::Box& bounds,
                                                        const Transform& m);
std::optional<udm::BasicFeather> basic_feather_of(const pugi::xml_node& f);
std::optional<udm::DirectionalFeather> directional_feather_of(const pugi::xml_node& f);
std::optional<udm::InnerShadow> inner_shadow_of(const pugi::xml_node& s, const Transform& m);
std::optional<udm::InnerShadow> inner_glow_of(const pugi::xml_node& s);

}  // namespace

// Takes the first TransparencySetting child and, inside it, the first element of each known name.
// Settings that are absent stay null nodes, which the readers below take as "no effect".
EffectSettings effect_settings(const pugi::xml_node& e) {
  EffectSettings fx;
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && support::local_name(c) == "TransparencySetting") {
      fx.transparency = c;
      break;
    }
  if (!fx.transparency) return fx;
  for (pugi::xml_node c = fx.transparency.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view n = support::local_name(c);
    pugi::xml_node* slot = n == "BlendingSetting"             ? &fx.blending
                           : n == "DropShadowSetting"         ? &fx.drop_shadow
                           : n == "FeatherSetting"            ? &fx.feather
                           : n == "DirectionalFeatherSetting" ? &fx.directional_feather
                           : n == "GradientFeatherSetting"    ? &fx.gradient_feather
                           : n == "InnerShadowSetting"        ? &fx.inner_shadow
                           : n == "InnerGlowSetting"          ? &fx.inner_glow
                                                              : nullptr;
    // A repeated setting does not replace the one already found.
    if (slot && !*slot) *slot = c;
  }
  return fx;
}

// An own TransparencySetting decides alone: without a readable Opacity it gives 100, even where
// the style says 40. Answering that case first also avoids building a StyledItem.
double item_opacity(const pugi::xml_node& e, const udm::Document& doc) {
  // The object style is consulted only without a transparency setting of the item's own.
  if (pugi::xml_node ts = child(e, "TransparencySetting")) return number_or(child(ts, "BlendingSetting"), "Opacity", 100);
  return item_opacity(StyledItem(e, doc));
}

double item_opacity(const StyledItem& item) {
  if (const EffectSettings& fx = item.effects(); fx.transparency) return number_or(fx.blending, "Opacity", 100);
  // The value can be a number or a text. A text that does not parse, or any other type, counts as
  // fully opaque.
  auto v = item.value("TS:Opacity");
  if (!v) return 100;
  if (const double* d = v->as_number()) return *d;
  if (const std::string* s = v->as_string()) return support::parse_decimal(*s, true).value_or(100);
  return 100;
}

std::optional<std::string> item_blend_mode(const pugi::xml_node& e, const udm::Document& doc) {
  return item_blend_mode(StyledItem(e, doc));
}

// Unlike opacity, an own TransparencySetting without a BlendMode still lets the style's mode
// through. An empty mode at either source ends the search with none.
std::optional<std::string> item_blend_mode(const StyledItem& item) {
  std::optional<std::string> mode;
  if (auto own = item.effects().blending ? attr(item.effects().blending, "BlendMode") : std::nullopt) {
    if (own->empty()) return std::nullopt;
    mode = std::string(*own);
  } else if (auto v = item.value("TS:BlendMode")) {
    const std::string* s = v->as_string();
    if (!s || s->empty()) return std::nullopt;
    mode = *s;
  }
  // Tested after the source is chosen, so an item's own "Normal" hides a "Multiply" from its
  // style.
  if (mode && *mode == "Normal") return std::nullopt;
  return mode;
}

ItemBlending item_opacity_blend(const pugi::xml_node& e, const udm::Document& doc) {
  return item_opacity_blend(StyledItem(e, doc));
}

// Merges the item with the graphic placed in it. The opacities multiply: a graphic at 50 in an
// item at 80 gives 50 * 80 / 100 = 40.
ItemBlending item_opacity_blend(const StyledItem& item) {
  pugi::xml_node graphic = graphic_child(item.element());
  const pugi::xml_node graphic_blending = graphic ? effect_settings(graphic).blending : pugi::xml_node();
  double content = 100;
  if (graphic_blending)
    if (auto v = attr(graphic_blending, "Opacity")) content = support::parse_decimal(*v, true).value_or(100);
  ItemBlending b;
  b.opacity_pct = content * item_opacity(item) / 100;
  // The small tolerance keeps rounding in the product from making an opaque item translucent.
  b.translucent = b.opacity_pct < 99.999;
  b.blend = item_blend_mode(item);
  // The graphic's mode is used when the item gives none, which includes an item set to "Normal".
  if (!b.blend && graphic_blending)
    if (auto v = attr(graphic_blending, "BlendMode"); v && !v->empty() && *v != "Normal") b.blend = std::string(*v);
  return b;
}

// The item's own mode wins, then that of the nearest enclosing group or shape below the boundary.
// An ancestor in "Normal" mode reports none and is passed over, so a "Multiply" further out still
// reaches the item.
std::optional<std::string> inherited_blend_mode(std::optional<std::string> own, const pugi::xml_node& e,
                                                const pugi::xml_node& boundary, const udm::Document& doc) {
  if (own) return own;
  for (pugi::xml_node a = e.parent(); a && a != boundary; a = a.parent()) {
    if (!(is_named(a, "Oval") || is_named(a, "Group") || is_named(a, "Polygon") || is_named(a, "Rectangle"))) continue;
    if (auto m = item_blend_mode(a, doc)) return m;
  }
  return std::nullopt;
}

std::optional<udm::DropShadow> read_drop_shadow(const pugi::xml_node& e, const udm::Document& doc) {
  return read_drop_shadow(StyledItem(e, doc));
}

// The item's own setting and the style's are not mixed: once the item has a DropShadowSetting,
// attributes missing from it take the defaults below and not the style's values.
std::optional<udm::DropShadow> read_drop_shadow(const StyledItem& item) {
  const pugi::xml_node& ds = item.effects().drop_shadow;
  // With neither an own setting nor a style there is nothing to look up.
  if (!ds && !item.names_style()) return std::nullopt;
  auto value = [&](std::string_view name) -> std::optional<udm::PropertyValue> {
    if (ds) {
      if (auto v = attr(ds, name)) return udm::property_value_from_text(*v);
      return std::nullopt;
    }
    std::string key = "TS:DS:";
    key += name;
    if (const udm::PropertyValue* v = item.chain_value(key)) return *v;
    return std::nullopt;
  };
  auto mode = value("Mode");
  // A missing mode, one that is not text or one other than "Drop" means no shadow, whatever the
  // other values say.
  if (!mode || !mode->as_string() || *mode->as_string() != "Drop") return std::nullopt;
  // Gives the default for a missing value and for one that cannot be read as a number.
  auto num = [&](std::string_view name, double fallback) {
    auto v = value(name);
    return v ? v->as_f64().value_or(fallback) : fallback;
  };
  udm::DropShadow s;
  s.opacity_pct = num("Opacity", 75);
  s.x_offset_pt = num("XOffset", 7);
  s.y_offset_pt = num("YOffset", 7);
  s.size_pt = num("Size", 5);
  s.spread_pct = num("Spread", 0);
  s.noise_pct = num("Noise", 0);
  // An empty colour or "Swatch/None" leaves the model's colour untouched. The blend mode is
  // likewise stored only when it differs from "Multiply".
  if (auto c = value("EffectColor"))
    if (const std::string* t = c->as_string(); t && !t->empty() && *t != "Swatch/None") s.color = *t;
  if (auto b = value("BlendMode"))
    if (const std::string* t = b->as_string(); t && *t != "Multiply") s.blend_mode = *t;
  return s;
}

std::optional<udm::GradientFeather> read_gradient_feather(const pugi::xml_node& e, const udm::Box& bounds,
                                                          const Transform& m) {
  return gradient_feather_of(setting(e, "GradientFeatherSetting"), bounds, m);
}
std::optional<udm::BasicFeather> read_basic_feather(const pugi::xml_node& e) {
  return basic_feather_of(setting(e, "FeatherSetting"));
}
std::optional<udm::DirectionalFeather> read_directional_feather(const pugi::xml_node& e) {
  return directional_feather_of(setting(e, "DirectionalFeatherSetting"));
}
std::optional<udm::InnerShadow> read_inner_shadow(const pugi::xml_node& e, const Transform& m) {
  return inner_shadow_of(setting(e, "InnerShadowSetting"), m);
}
std::optional<udm::InnerShadow> read_inner_glow(const pugi::xml_node& e) { return inner_glow_of(setting(e, "InnerGlowSetting")); }

// For callers that already hold the gathered settings; it saves searching the element's children
// again for each effect.
std::optional<udm::GradientFeather> read_gradient_feather(const EffectSettings& fx, const udm::Box& bounds,
                                                          const Transform& m) {
  return gradient_feather_of(fx.gradient_feather, bounds, m);
}
std::optional<udm::BasicFeather> read_basic_feather(const EffectSettings& fx) { return basic_feather_of(fx.feather); }
std::optional<udm::DirectionalFeather> read_directional_feather(const EffectSettings& fx) {
  return directional_feather_of(fx.directional_feather);
}
std::optional<udm::InnerShadow> read_inner_shadow(const EffectSettings& fx, const Transform& m) {
  return inner_shadow_of(fx.inner_shadow, m);
}
std::optional<udm::InnerShadow> read_inner_glow(const EffectSettings& fx) { return inner_glow_of(fx.inner_glow); }

namespace {

// Needs Applied="true". The bounds and transform are stored as given and not applied here.
std::optional<udm::GradientFeather> gradient_feather_of(const pugi::xml_node& g, const udm::Box& bounds,
                                                        const Transform& m) {
  if (!g || !applied(g)) return std::nullopt;
  udm::GradientFeather f;
  for (pugi::xml_node s = g.first_child(); s; s = s.next_sibling()) {
    if (!is_named(s, "OpacityGradientStop")) continue;
    // Percentages become fractions: Location 25, Opacity 80 and no Midpoint give {0.25, 0.8, 0.5}.
    // Stops stay in document order and are not sorted.
    f.stops.push_back({number_or(s, "Location", 0) / 100, number_or(s, "Opacity", 100) / 100,
                       number_or(s, "Midpoint", 50) / 100});
  }
  // Without stops the feather runs from fully opaque at the start to fully transparent at the end.
  if (f.stops.empty()) f.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
  f.kind = attr_is(g, "Type", "Radial") ? udm::GradientKind::Radial : udm::GradientKind::Linear;
  std::vector<double> start = parse_f64_list(attr(g, "GradientStart").value_or(""));
  auto length = attr(g, "Length") ? support::parse_decimal(*attr(g, "Length"), true) : std::nullopt;
  // Start and length are set together or not at all: the start must hold exactly two numbers and
  // the length must be above zero.
  if (start.size() == 2 && length && *length > 0) {
    f.start = Point{start[0], start[1]};
    f.length = *length;
  }
  f.angle_deg = number_or(g, "Angle", 0);
  f.bounds = bounds;
  f.transform = m;
  return f;
}

// Either Mode="Standard" or Applied="true" turns this feather on; the other readers of inner
// effects and feathers look at Applied alone.
std::optional<udm::BasicFeather> basic_feather_of(const pugi::xml_node& f) {
  if (!f) return std::nullopt;
  if (!attr_is(f, "Mode", "Standard") && !applied(f)) return std::nullopt;
  udm::BasicFeather b;
  b.width_pt = number_or(f, "Width", 9);
  // A width of zero or less gives no feather, and the negated test rejects NaN as well.
  if (!(b.width_pt > 0)) return std::nullopt;
  b.corner = std::string(attr(f, "CornerType").value_or("Diffusion"));
  b.choke_pct = number_or(f, "ChokeAmount", 0);
  b.noise_pct = number_or(f, "Noise", 0);
  return b;
}

std::optional<udm::DirectionalFeather> directional_feather_of(const pugi::xml_node& f) {
  if (!f || !applied(f)) return std::nullopt;
  udm::DirectionalFeather d;
  d.left_pt = number_or(f, "LeftWidth", 0);
  d.top_pt = number_or(f, "TopWidth", 0);
  d.right_pt = number_or(f, "RightWidth", 0);
  d.bottom_pt = number_or(f, "BottomWidth", 0);
  // One side with a positive width is enough; the other widths are then kept as read, zero or not.
  if (!(d.left_pt > 0 || d.top_pt > 0 || d.right_pt > 0 || d.bottom_pt > 0)) return std::nullopt;
  d.noise_pct = number_or(f, "Noise", 0);
  d.choke_pct = number_or(f, "ChokeAmount", 0);
  return d;
}

// The angle points to the light, so the shadow falls the opposite way, in coordinates where y
// grows downwards. Angle 90 and Distance 7 give (0, 7), straight down; the default 120 gives about
// (3.5, 6.06), down and to the right.
std::optional<udm::InnerShadow> inner_shadow_of(const pugi::xml_node& s, const Transform& m) {
  if (!s || !applied(s)) return std::nullopt;
  double theta = number_or(s, "Angle", 120) * 0.017453292519943295;
  double r = number_or(s, "Distance", 7);
  double dx = -r * std::cos(theta), dy = r * std::sin(theta);
  udm::InnerShadow out;
  // The offset is a direction and not a point, so only the linear part of the transform applies
  // and its translation is left out.
  out.offset = {m[0] * dx + m[2] * dy, m[1] * dx + m[3] * dy};
  out.color = std::string(attr(s, "EffectColor").value_or("Color/Black"));
  out.blend = std::string(attr(s, "BlendMode").value_or("Multiply"));
  out.opacity_pct = number_or(s, "Opacity", 75);
  // A negative size is raised to zero.
  out.size_pt = std::fmax(number_or(s, "Size", 7), 0.0);
  out.choke_pct = number_or(s, "ChokeAmount", 0);
  out.noise_pct = number_or(s, "Noise", 0);
  return out;
}

// A glow is stored in the inner shadow's type with its offset left at the default. A missing
// Source counts as "EdgeSourced"; any other source gives no glow here and is listed by
// uncarried_effects instead.
std::optional<udm::InnerShadow> inner_glow_of(const pugi::xml_node& s) {
  if (!s || !applied(s)) return std::nullopt;
  if (auto source = attr(s, "Source"); source && *source != "EdgeSourced") return std::nullopt;
  udm::InnerShadow out;
  out.color = std::string(attr(s, "EffectColor").value_or("Color/Paper"));
  out.blend = std::string(attr(s, "BlendMode").value_or("Screen"));
  out.opacity_pct = number_or(s, "Opacity", 75);
  out.size_pt = std::fmax(number_or(s, "Size", 7), 0.0);
  // The glow's Spread fills the field that an inner shadow fills from ChokeAmount.
  out.choke_pct = number_or(s, "Spread", 0);
  out.noise_pct = number_or(s, "Noise", 0);
  return out;
}

}  // namespace

bool holds_placed_graphic(const pugi::xml_node& e) { return static_cast<bool>(graphic_child(e)); }

// Any fill swatch other than none is enough. Without one, the stroke needs a swatch and a weight
// of at least 1, so an unfilled shape with a 0.5 stroke counts as unpainted; a missing weight
// passes.
bool paints_fill_or_stroke(const StyledItem& item) {
  auto swatch = [&](std::string_view key) {
    auto s = item.text(key);
    return s && !s->empty() && *s != "Swatch/None";
  };
  if (swatch("FillColor")) return true;
  if (!swatch("StrokeColor")) return false;
  auto w = item.value("StrokeWeight");
  if (!w) return true;
  auto v = w->as_f64();
  if (!v) return true;  // unreadable counts as heavy enough
  return *v >= 1;
}

// Drops an inner effect when the item holds a placed graphic or paints neither fill nor a heavy
// enough stroke.
std::optional<udm::InnerShadow> keep_drawn_inner_effect(std::optional<udm::InnerShadow> effect,
                                                        const pugi::xml_node& e, const StyledItem& styled) {
  if (!effect) return std::nullopt;
  if (holds_placed_graphic(e) || !paints_fill_or_stroke(styled)) return std::nullopt;
  return effect;
}

// The styled item is built on the first request and reused for later ones. It lives in this
// function, so the references handed out are valid only during the call.
std::vector<std::string> uncarried_effects(const pugi::xml_node& e, const udm::Document& doc) {
  std::optional<StyledItem> item;
  return uncarried_effects(e, [&]() -> const StyledItem& { return item ? *item : item.emplace(e, doc); });
}

// Gives one text per effect, such as "OuterGlow on Rectangle", in document order after the
// object's drop shadow. `styled` is called only where a style value is needed.
std::vector<std::string> uncarried_effects(const pugi::xml_node& e, const std::function<const StyledItem&()>& styled) {
  std::vector<std::string> out;
  std::string kind(support::local_name(e));
  bool picture = holds_placed_graphic(e);
  bool spline = kind == "Oval" || kind == "Polygon" || kind == "Rectangle" || kind == "GraphicLine";
  // A text frame's shadow is carried in any case, a drawn shape's only when no graphic is placed
  // in it; on other kinds, groups for example, it is reported.
  bool shadow_carried = kind == "TextFrame" || (spline && !picture);
  if (!shadow_carried && read_drop_shadow(styled())) out.push_back("drop shadow on " + kind);
  std::optional<bool> paints;  // computed on first need
  auto painting = [&] {
    if (!paints) paints = paints_fill_or_stroke(styled());
    return *paints;
  };
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view container = support::local_name(c);
    if (container != "TransparencySetting" && container != "FillTransparencySetting" &&
        container != "StrokeTransparencySetting" && container != "ContentTransparencySetting")
      continue;
    // Effects set on the fill, stroke or content alone are never carried, so the tests below
    // require the object's own setting.
    bool object_level = container == "TransparencySetting";
    for (pugi::xml_node s = c.first_child(); s; s = s.next_sibling()) {
      if (s.type() != pugi::node_element) continue;
      std::string_view name = support::local_name(s);
      // Cuts the 7 letters of "Setting": "OuterGlowSetting" becomes "OuterGlow".
      std::string_view effect = name.substr(0, name.size() - (name.ends_with("Setting") ? 7 : 0));
      if (name == "SatinSetting" || name == "BevelAndEmbossSetting" || name == "OuterGlowSetting") {
        if (applied(s)) out.push_back(std::string(effect) + " on " + kind);
      } else if (name == "InnerGlowSetting") {
        if (!applied(s)) continue;
        auto source = attr(s, "Source");
        // The paint test stands last because it may have to look into the style.
        bool carried = object_level && spline && !picture && (!source || *source == "EdgeSourced") && painting();
        if (!carried) out.push_back(std::string(effect) + " on " + kind);
      } else if (name == "InnerShadowSetting") {
        if (!applied(s)) continue;
        // With an Image, PDF or EPS child an inner shadow counts as carried whatever the item
        // paints; a glow on such an item does not.
        bool has_image = child(e, "Image") || child(e, "PDF") || child(e, "EPS");
        bool carried = object_level && (has_image || (spline && !picture && painting()));
        if (!carried) out.push_back(std::string(effect) + " on " + kind);
      } else if (name == "DropShadowSetting") {
        // The object's own shadow was dealt with before the loop, through read_drop_shadow, and
        // would be listed twice without this skip.
        if (object_level || !attr_is(s, "Mode", "Drop")) continue;
        // What remains of the container's name tells the part: "FillTransparencySetting" gives
        // "fill", hence "drop shadow on fill of Rectangle".
        std::string part(container.substr(0, container.size() - std::string_view("TransparencySetting").size()));
        for (char& ch : part) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out.push_back("drop shadow on " + part + " of " + kind);
      }
    }
  }
  return out;
}

}  // namespace idml::layout
