/*
 * Turns a list of keyed transparency attributes into nested setting elements by going once through
 * a fixed table of rows, sorted by container and effect. Each row names the key to read, how to
 * convert its value and, for plain numbers, the permitted range. Values that match a reference
 * list are left out, so the result holds differences only; gradient stops are added separately as
 * children. Out-of-range numbers are collected as findings, which the caller can turn into
 * warnings after the elements are written. The row table must stay sorted, since one running index
 * serves the whole pass.
 */
#include "indd/idml/transparency.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"

namespace indd {
namespace {

constexpr CodeName kBlendModes[] = {{0, "Normal"},      {1, "Multiply"},    {2, "Screen"},      {3, "Overlay"},
                                    {4, "SoftLight"},   {5, "HardLight"},   {6, "ColorDodge"},  {7, "ColorBurn"},
                                    {8, "Darken"},      {9, "Lighten"},     {10, "Difference"}, {11, "Exclusion"},
                                    {12, "Hue"},        {13, "Saturation"}, {14, "Color"},      {15, "Luminosity"}};
constexpr CodeName kDropShadowModes[] = {{0, "None"}, {1, "Drop"}};
constexpr CodeName kFeatherModes[] = {{0, "None"}, {3, "Standard"}};

// Number and Unit both convert as plain numbers, but only Number rows are checked against a range.
enum class Kind : uint8_t { Blend, DropShadow, Feather, Number, Boolean, Swatch, Unit, Point };

// One output attribute: where it goes, the key it is read from and how its value is converted.
struct Row {
  uint8_t container;  // 0 TransparencySetting, 1 Stroke…, 2 Fill…
  uint8_t effect;     // index into kEffects
  const char* name;
  Kind kind;
  // Both ends are permitted values.
  double low, high;  // Number rows only
  uint32_t key;
  // Set for rows that are skipped when a page item's own settings are written.
  bool style_only;
};

// Indexed by the container number of a row; kStopKeys follows the same order.
constexpr const char* kContainers[] = {"TransparencySetting", "StrokeTransparencySetting", "FillTransparencySetting"};
constexpr const char* kEffects[] = {"BlendingSetting",   "DropShadowSetting",     "FeatherSetting",
                                    "InnerShadowSetting", "OuterGlowSetting",     "InnerGlowSetting",
                                    "BevelAndEmbossSetting", "SatinSetting",      "GradientFeatherSetting"};
// The values index kEffects, so both lists must keep the same order and length.
enum : uint8_t { Blending, DropShadow, Feather, InnerShadow, OuterGlow, InnerGlow, Bevel, Satin, GradientFeather };
// One stop list key per container. These keys are not in kRows because a stop list becomes child
// elements and not an attribute.
constexpr uint32_t kStopKeys[] = {125836, 125845, 125854};
// Keys with special rules in item mode. They also appear in kRows, and the rule only applies while
// both places hold the same number.
constexpr uint32_t kInnerShadowApplied = 67661, kInnerShadowColor = 67662, kKnockedOut = 125807,
                   kDropShadowColor = 67639;

// Makes a row whose value is checked against the range lo to hi.
constexpr Row N(uint8_t c, uint8_t e, const char* name, double lo, double hi, uint32_t key, bool style = false) {
  return {c, e, name, Kind::Number, lo, hi, key, style};
}
// Makes a row of another kind; its range stays 0 to 0 and is not looked at.
constexpr Row K(uint8_t c, uint8_t e, const char* name, Kind kind, uint32_t key, bool style = false) {
  return {c, e, name, kind, 0, 0, key, style};
}

// Rows in output order: container, then effect, then table order.
constexpr Row kRows[] = {
    K(0, Blending, "BlendMode", Kind::Blend, 67607), N(0, Blending, "Opacity", 0, 100, 67606),
    K(0, Blending, "IsolateBlending", Kind::Boolean, 67609),
    K(0, DropShadow, "Mode", Kind::DropShadow, 67610), K(0, DropShadow, "BlendMode", Kind::Blend, 67615),
    N(0, DropShadow, "Opacity", 0, 100, 67614), N(0, DropShadow, "XOffset", -1000, 1000, 67611),
    N(0, DropShadow, "YOffset", -1000, 1000, 67612), N(0, DropShadow, "Size", 0, 1000, 67616),
    N(0, DropShadow, "Spread", 0, 100, 67658), K(0, DropShadow, "EffectColor", Kind::Swatch, 67639),
    K(0, DropShadow, "KnockedOut", Kind::Boolean, 125807),
    K(0, Feather, "Mode", Kind::Feather, 67617, true),
    K(0, InnerShadow, "Applied", Kind::Boolean, 67661), K(0, InnerShadow, "EffectColor", Kind::Swatch, 67662),
    N(0, InnerShadow, "Opacity", 0, 100, 67664, true), N(0, InnerShadow, "Distance", 0, 1000, 67666),
    N(0, InnerShadow, "Size", 0, 1000, 67669),
    K(0, OuterGlow, "Applied", Kind::Boolean, 67671), K(0, OuterGlow, "BlendMode", Kind::Blend, 67672),
    N(0, OuterGlow, "Opacity", 0, 100, 67673), K(0, OuterGlow, "EffectColor", Kind::Swatch, 67675),
    N(0, OuterGlow, "Spread", 0, 100, 67677), N(0, OuterGlow, "Size", 0, 1000, 67678),
    K(0, InnerGlow, "Applied", Kind::Boolean, 67679), K(0, InnerGlow, "BlendMode", Kind::Blend, 67680),
    N(0, InnerGlow, "Size", 0, 1000, 67686),
    K(0, Bevel, "ShadowColor", Kind::Swatch, 67701, true),
    K(0, GradientFeather, "Applied", Kind::Boolean, 125834), N(0, GradientFeather, "Angle", -180, 180, 125837),
    K(0, GradientFeather, "Length", Kind::Unit, 125838), K(0, GradientFeather, "GradientStart", Kind::Point, 125839),
    K(0, GradientFeather, "HiliteAngle", Kind::Unit, 125841), K(0, GradientFeather, "HiliteLength", Kind::Unit, 125842),

    K(1, Blending, "BlendMode", Kind::Blend, 67730, true),
    K(1, OuterGlow, "Applied", Kind::Boolean, 67759, true), N(1, OuterGlow, "Opacity", 0, 100, 67761, true),
    K(1, OuterGlow, "EffectColor", Kind::Swatch, 67763, true), N(1, OuterGlow, "Spread", 0, 100, 67765, true),
    K(1, GradientFeather, "Applied", Kind::Boolean, 125843), N(1, GradientFeather, "Angle", -180, 180, 125846),
    K(1, GradientFeather, "Length", Kind::Unit, 125847), K(1, GradientFeather, "GradientStart", Kind::Point, 125848),

    K(2, Blending, "BlendMode", Kind::Blend, 67801, true), N(2, Blending, "Opacity", 0, 100, 67800),
    K(2, DropShadow, "Mode", Kind::DropShadow, 67804, true), N(2, DropShadow, "XOffset", -1000, 1000, 67805, true),
    N(2, DropShadow, "YOffset", -1000, 1000, 67806, true), K(2, DropShadow, "UseGlobalLight", Kind::Boolean, 67813, true),
    K(2, InnerShadow, "Applied", Kind::Boolean, 67820, true), K(2, InnerShadow, "EffectColor", Kind::Swatch, 67821, true),
    N(2, InnerShadow, "Opacity", 0, 100, 67823, true), N(2, InnerShadow, "Angle", -180, 180, 67824, true),
    N(2, InnerShadow, "Distance", 0, 1000, 67825, true), K(2, InnerShadow, "ChokeAmount", Kind::Unit, 67827, true),
    N(2, InnerShadow, "Size", 0, 1000, 67828, true),
    K(2, OuterGlow, "Applied", Kind::Boolean, 67830, true), K(2, OuterGlow, "BlendMode", Kind::Blend, 67831, true),
    K(2, OuterGlow, "EffectColor", Kind::Swatch, 67834, true), N(2, OuterGlow, "Size", 0, 1000, 67837, true),
    K(2, InnerGlow, "Applied", Kind::Boolean, 67838, true), K(2, InnerGlow, "BlendMode", Kind::Blend, 67839, true),
    N(2, InnerGlow, "Opacity", 0, 100, 125696, true), K(2, InnerGlow, "EffectColor", Kind::Swatch, 125698, true),
    N(2, InnerGlow, "Size", 0, 1000, 125701, true),
    K(2, Bevel, "Applied", Kind::Boolean, 125703, true), N(2, Bevel, "Size", 0, 1000, 125708, true),
    K(2, Bevel, "Soften", Kind::Unit, 125709, true), N(2, Bevel, "Angle", -180, 180, 125710, true),
    K(2, Bevel, "Altitude", Kind::Unit, 125711, true), N(2, Bevel, "HighlightOpacity", 0, 100, 125715, true),
    N(2, Bevel, "ShadowOpacity", 0, 100, 125718, true),
    K(2, Satin, "Applied", Kind::Boolean, 125719, true), K(2, Satin, "EffectColor", Kind::Swatch, 125720, true),
    K(2, Satin, "BlendMode", Kind::Blend, 125721, true), N(2, Satin, "Opacity", 0, 100, 125722, true),
    N(2, Satin, "Angle", -180, 180, 125723, true), N(2, Satin, "Distance", 0, 1000, 125724, true),
    N(2, Satin, "Size", 0, 1000, 125725, true), K(2, Satin, "InvertEffect", Kind::Boolean, 125726, true),
    K(2, GradientFeather, "Applied", Kind::Boolean, 125852), N(2, GradientFeather, "Angle", -180, 180, 125855),
    K(2, GradientFeather, "Length", Kind::Unit, 125856), K(2, GradientFeather, "GradientStart", Kind::Point, 125857),
};
// Pins the number of rows, so adding or removing one needs a deliberate change here as well.
static_assert(std::size(kRows) == 84);
// The rows of one container and effect lie together, in that order: they are gone through once.
constexpr bool rows_in_order() {
  // Neighbours may be equal but never step back. A row out of order would not match when the
  // running index reaches it, and it would hold up all rows after it.
  for (size_t i = 1; i < std::size(kRows); ++i)
    if (std::pair(kRows[i].container, kRows[i].effect) < std::pair(kRows[i - 1].container, kRows[i - 1].effect))
      return false;
  return true;
}
static_assert(rows_in_order());

// Chooses the conversion for a row's value; the three enumerations each bring their own code
// table.
ValueSpec spec_for(const Row& row) {
  switch (row.kind) {
    case Kind::Blend: return enumeration_spec(kBlendModes);
    case Kind::DropShadow: return enumeration_spec(kDropShadowModes);
    case Kind::Feather: return enumeration_spec(kFeatherModes);
    case Kind::Boolean: return spec_of(ValueKind::Boolean);
    case Kind::Swatch: return spec_of(ValueKind::SwatchRef);
    case Kind::Point: return spec_of(ValueKind::PointPair);
    case Kind::Number:
    case Kind::Unit: break;
  }
  return spec_of(ValueKind::Number);
}

// Gives nothing when the value cannot be converted or has no text form, and the attribute is then
// left out.
std::optional<std::string> value_text(const IdmlWriteContext& ctx, const Row& row, const AttrValue& value) {
  auto converted = write_typed_attr_value(ctx, spec_for(row), value);
  if (!converted || !converted->text()) return std::nullopt;
  return *converted->text();
}

// The value of the key's first entry in the list the entries are of, or null (also with no
// list); a key found is recorded as read.
const AttrValue* value_of(const KeyedEntries* entries, uint32_t key) {
  if (!entries) return nullptr;
  const auto* entry = entries->find_recorded(key);
  // An entry without a value gives null just as a missing key does, so callers treat both as not
  // set.
  return entry && entry->second ? &*entry->second : nullptr;
}

// Null also for a value of another type. The result points into the attribute value and is valid
// only as long as that is.
const std::vector<std::array<double, 3>>* stops_of(const AttrValue* value) {
  const auto* triples = value ? std::get_if<attr::F64Triples>(value) : nullptr;
  return triples ? &triples->triples : nullptr;
}

// The OpacityGradientStop elements of a stop list; none when two neighbours share a position.
std::vector<IdmlElement> stop_elements(const std::vector<std::array<double, 3>>& stops, const std::string& prefix) {
  // Each stop holds its position first and its opacity third; the second number places the
  // midpoint towards the next stop, on the same scale as the positions.
  std::vector<IdmlElement> out;
  // Equal neighbouring positions would make the midpoint below divide by zero, so the whole list
  // is given up before any element is made.
  for (size_t i = 1; i < stops.size(); ++i)
    if (stops[i][0] == stops[i - 1][0]) return out;
  for (size_t i = 0; i < stops.size(); ++i) {
    IdmlElement stop{"OpacityGradientStop", {}, {}, {}};
    stop.attributes.emplace_back("Self", prefix + std::to_string(i));
    stop.attributes.emplace_back("Opacity", format_number(stops[i][2]));
    // The fraction becomes a percentage rounded to nine decimals, which removes floating point
    // residue: 0.07 * 100 gives 7.000000000000001 and is written as 7.
    stop.attributes.emplace_back("Location", format_number(std::round(stops[i][0] * 100 * 1e9) / 1e9));
    if (i > 0) {
      // The previous stop's midpoint as a percentage of the gap up to this stop. With the previous
      // stop at 0.2, its midpoint at 0.5 and this stop at 0.8, it is 0.3 / 0.6 * 100 = 50. The
      // first stop has no gap before it and gets no Midpoint.
      double midpoint = (stops[i - 1][1] - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0]) * 100;
      stop.attributes.emplace_back("Midpoint", format_number(midpoint));
    }
    out.push_back(std::move(stop));
  }
  return out;
}

// Whether the two values hold the same bits, so that they convert to the same text; false for
// kinds not looked at here.
bool same_bits(const AttrValue& a, const AttrValue& b) {
  // The types must match first, because std::get on the other value would throw for a different
  // type.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<attr::I32>(&a)) return x->value == std::get<attr::I32>(b).value;
  if (const auto* x = std::get_if<attr::U32>(&a)) return x->value == std::get<attr::U32>(b).value;
  if (const auto* x = std::get_if<attr::U16>(&a)) return x->value == std::get<attr::U16>(b).value;
  // Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, which == would not do.
  if (const auto* x = std::get_if<attr::F64>(&a))
    return std::bit_cast<uint64_t>(x->value) == std::bit_cast<uint64_t>(std::get<attr::F64>(b).value);
  if (const auto* x = std::get_if<attr::F64Pair>(&a)) {
    const auto& y = std::get<attr::F64Pair>(b);
    return std::bit_cast<uint64_t>(x->first) == std::bit_cast<uint64_t>(y.first) &&
           std::bit_cast<uint64_t>(x->second) == std::bit_cast<uint64_t>(y.second);
  }
  // A false answer costs only time: the caller then converts both values and compares their texts.
  return false;
}

// The shortest decimal that reads back the same, never in exponent form.
std::string plain_number(double value) {
  // Large enough for any double in fixed form: the largest has 309 digits before the point, and
  // the smallest need a little over 320 characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return format_number(value);
  return std::string(buffer, end);
}

}  // namespace

// In item mode a value is written unless the reference holds the same one, and the reference may
// be absent. In the other mode a value needs a counterpart in the reference, so without a
// reference no attributes come out, only gradient stops.
TransparencySettings write_transparency_settings(const IdmlWriteContext& ctx, const AttrList& attributes,
                                                 TransparencyMode mode, const AttrList* reference,
                                                 std::string_view self_prefix) {
  bool item_mode = mode == TransparencyMode::Item;
  TransparencySettings out;
  // Some ninety keys are read from each list: its entries are found through a table of its keys.
  const KeyedEntries own_keyed(attributes);
  std::optional<KeyedEntries> reference_keyed;
  if (reference) reference_keyed.emplace(*reference);
  const KeyedEntries* const own_entries = &own_keyed;
  const KeyedEntries* const reference_entries = reference_keyed ? &*reference_keyed : nullptr;
  // Runs on across both loops and is never reset; this relies on the order checked by
  // rows_in_order.
  size_t next_row = 0;
  for (uint8_t c = 0; c < 3; ++c) {
    IdmlElement container{kContainers[c], {}, {}, {}};
    for (uint8_t e = 0; e < std::size(kEffects); ++e) {
      IdmlElement effect{kEffects[e], {}, {}, {}};
      // The skips in the body still advance to the next row, so leaving out one attribute does not
      // affect the others.
      for (; next_row < std::size(kRows) && kRows[next_row].container == c && kRows[next_row].effect == e; ++next_row) {
        const Row& row = kRows[next_row];
        if (item_mode && row.style_only) continue;
        // An item's inner shadow colour is written only if the item's own list switches the shadow
        // on with an I32 of 1. A shadow switched on by the reference alone does not count.
        if (item_mode && row.key == kInnerShadowColor) {
          const AttrValue* applied = value_of(own_entries, kInnerShadowApplied);
          const auto* code = applied ? std::get_if<attr::I32>(applied) : nullptr;
          if (!code || code->value != 1) continue;
        }
        const AttrValue* own = value_of(own_entries, row.key);
        const AttrValue* ref = value_of(reference_entries, row.key);
        static const AttrValue kTrue = attr::I32{1};
        // With a reference, a missing value on either side counts as 1. An item without the key
        // against a reference holding 0 is thus written as 1, while both missing compare equal and
        // write nothing.
        if (item_mode && reference && row.key == kKnockedOut) {
          if (!own) own = &kTrue;
          if (!ref) ref = &kTrue;
        }
        // Without an own value there is nothing to write. Outside item mode the reference must
        // hold the key as well.
        if (!own || (!item_mode && !ref)) continue;
        // Checked before the comparison with the reference, so a bad value is reported even when
        // both hold it. An opacity of 120 against 0 to 100 becomes a finding and no attribute; a
        // value that yields no number passes on to the conversion.
        if (row.kind == Kind::Number)
          if (auto n = attr_number(*own, false); n && (*n < row.low || *n > row.high)) {
            out.findings.push_back({kEffects[e], row.name, *n});
            continue;
          }
        // A value the reference holds as it stands converts as the reference's does: left out.
        if (ref && same_bits(*own, *ref)) continue;
        auto text = value_text(ctx, row, *own);
        if (!text) continue;
        // Catches values that differ in type or bits but are written alike; a reference value that
        // has no text does not suppress the attribute.
        if (ref)
          if (auto ref_text = value_text(ctx, row, *ref); ref_text && *ref_text == *text) continue;
        // Black counts as the drop shadow colour of a reference that sets none, so an item's black
        // is left out as no difference.
        if (item_mode && reference && !ref && row.key == kDropShadowColor && *text == "Color/Black") continue;
        effect.attributes.emplace_back(row.name, std::move(*text));
      }
      // Runs after the rows of the effect, so attributes and stops end up on the same element, and
      // stops alone are enough to have it written.
      if (e == GradientFeather) {
        const auto* stops = stops_of(value_of(own_entries, kStopKeys[c]));
        // Only item mode compares stops with the reference, and as a whole list: one differing
        // number in one stop writes all of them again.
        if (stops && item_mode && reference) {
          const auto* ref_stops = stops_of(value_of(reference_entries, kStopKeys[c]));
          if (ref_stops && *ref_stops == *stops) stops = nullptr;
        }
        // The stop's number is added to this prefix. For self prefix "u10" in the first container,
        // the first stop is "u10TransparencySetting1GradientFeatherSetting1OpacityGradientStop0".
        if (stops)
          effect.children = stop_elements(*stops, std::string(self_prefix) + kContainers[c] + "1" + kEffects[e] +
                                                      "1OpacityGradientStop");
      }
      // Effects with neither attributes nor children are dropped, and so are containers left
      // without effects, so equal settings produce no elements at all.
      if (!effect.attributes.empty() || !effect.children.empty()) container.children.push_back(std::move(effect));
    }
    if (!container.children.empty()) out.elements.push_back(std::move(container));
  }
  return out;
}

// Writes the elements straight into whatever element the writer has open. The context is const
// here, so warnings cannot be issued; the findings go back to the caller, who can hand them to
// warn_transparency_findings.
std::vector<TransparencyFinding> write_transparency_elements(const IdmlWriteContext& ctx, IdmlXmlWriter& writer,
                                                             const AttrList& attributes, const AttrList* style_attrs,
                                                             std::string_view self_prefix) {
  TransparencySettings settings =
      write_transparency_settings(ctx, attributes, TransparencyMode::Item, style_attrs, self_prefix);
  for (const IdmlElement& element : settings.elements) element.write(writer);
  // A member of a local object is not moved on return by itself, so without std::move the list
  // would be copied.
  return std::move(settings.findings);
}

// Gives one warning for each finding, for example "DropShadowSetting Opacity 120 is outside the
// IDML range; left out" after the owner's name. The number is written without an exponent so that
// very large values stay readable as plain digits.
void warn_transparency_findings(IdmlWriteContext& ctx, std::string_view owner,
                                const std::vector<TransparencyFinding>& findings) {
  for (const TransparencyFinding& f : findings)
    ctx.warn(std::string(owner) + ": " + f.effect + " " + f.attribute + " " + plain_number(f.value) +
             " is outside the IDML range; left out");
}

}  // namespace indd
