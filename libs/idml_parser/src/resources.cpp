/*
 * Turns the XML of a package's graphic resources and fonts into plain maps. The graphic maps are
 * keyed by each element's Self id, the font map by family name. read_graphic takes one parsed
 * document and walks it three times, for stroke styles, swatches and gradients; read_swatches is a
 * shortcut through it. A document that fails to parse gives an empty result: read_graphic and
 * read_fonts also report an IDML002 error, while read_gradients and read_stroke_styles stay
 * silent.
 */
#include "package_feed.h"
#include "idml/resources.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "idml/package.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace idml {

using support::attribute_by_local_name;
using support::for_each_element;
using support::local_name;

namespace {

constexpr const char* kGraphicPart = "Resources/Graphic.xml";

// Numbers of a list attribute: pieces split at white space, unparsable pieces skipped.
std::vector<double> number_list(std::string_view text) {
  // Skipped pieces shorten the list, so "10 x 5" gives {10, 5}. Callers that test the length
  // therefore also catch unreadable values.
  std::vector<double> out;
  size_t pos = 0, start = 0;
  auto flush = [&](size_t end) {
    // Two white space characters in a row leave an empty piece between them, which is dropped
    // here.
    if (end > start)
      if (auto d = support::parse_decimal(text.substr(start, end - start), true)) out.push_back(*d);
  };
  while (pos < text.size()) {
    size_t before = pos;
    char32_t c = support::decode_utf8(text, pos);
    if (support::is_white_space(c)) {
      flush(before);
      start = pos;
    }
  }
  // The last piece has no white space after it, so the loop has not added it yet.
  flush(text.size());
  return out;
}

// Gives nullopt both for a missing attribute and for one that does not parse, so a caller's
// default covers both cases.
std::optional<double> number_attr(const pugi::xml_node& e, std::string_view name) {
  auto v = attribute_by_local_name(e, name);
  if (!v) return std::nullopt;
  return support::parse_decimal(*v, true);
}

uint8_t clamp_channel(double v) {
  // std::clamp hands a NaN back unchanged, and converting that to an integer is undefined, so it
  // is caught first.
  if (std::isnan(v)) return 0;
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

namespace {

// Works in two steps. Every swatch that stands on its own is stored during the walk, while tints
// are set aside, because a tint may come before its base colour in the document. If a Self id is
// repeated, the later entry replaces the earlier one.
SwatchMap swatches_of(const pugi::xml_document& doc, std::vector<udm::ModelDiagnostic>& diags) {
  SwatchMap out;
  struct PendingTint {
    std::string self, name, base;
    double value;
  };
  std::vector<PendingTint> tints;
  for_each_element(doc, [&](const pugi::xml_node& e) {
    std::string_view ln = local_name(e);
    if (ln != "Color" && ln != "Tint" && ln != "Swatch" && ln != "MixedInk" && ln != "MixedInkGroup" && ln != "Gradient")
      return;
    auto self = attribute_by_local_name(e, "Self");
    // The map is keyed by Self, so an element without it could not be looked up.
    if (!self) return;
    udm::Swatch s;
    s.id = std::string(*self);
    s.name = std::string(attribute_by_local_name(e, "Name").value_or(""));
    if (ln == "Color") {
      std::string space(attribute_by_local_name(e, "Space").value_or(""));
      auto model = attribute_by_local_name(e, "Model");
      s.values = number_list(attribute_by_local_name(e, "ColorValue").value_or(""));
      const std::vector<double>& v = s.values;
      size_t n = v.size();
      using K = udm::SwatchSpaceKind;
      // Registration is tested first, so it becomes black whatever its Space and values say.
      if (model && *model == "Registration") {
        s.space = {K::Cmyk, {}};
        s.rgb = udm::Rgb{0, 0, 0};
      } else if (space == "CMYK" && n == 4) {
        s.space = {K::Cmyk, {}};
        s.rgb = udm::cmyk_to_rgb(v[0], v[1], v[2], v[3]);
      } else if (space == "RGB" && n == 3) {
        s.space = {K::Rgb, {}};
        // Declared RGB values lose their fraction: 127.9 becomes 127. The three-channel fallback
        // below rounds instead, so there 127.5 becomes 128.
        s.rgb = udm::Rgb{clamp_channel(std::trunc(v[0])), clamp_channel(std::trunc(v[1])), clamp_channel(std::trunc(v[2]))};
      } else if (space == "LAB" && n == 3) {
        s.space = {K::Lab, {}};
        s.rgb = udm::lab_to_rgb(v[0], v[1], v[2]);
      } else if (n == 4) {
        // Reached when four values come with a Space other than CMYK. The number of values
        // outweighs the declared name, and the choice is reported.
        s.space = {K::Cmyk, {}};
        s.rgb = udm::cmyk_to_rgb(v[0], v[1], v[2], v[3]);
        push_diag_string(diags, udm::Severity::Info, "IDML017",
                         "swatch " + s.id + ": Space=" + space + " but 4 channels; treated as CMYK", kGraphicPart);
      } else if (n == 3 && space != "RGB" && space != "LAB") {
        // Three values under a name such as CMYK end up here, since RGB and LAB with three values
        // were taken above.
        s.space = {K::Rgb, {}};
        s.rgb = udm::Rgb{support::round_half_away<uint8_t>(std::clamp(v[0], 0.0, 255.0)),
                         support::round_half_away<uint8_t>(std::clamp(v[1], 0.0, 255.0)),
                         support::round_half_away<uint8_t>(std::clamp(v[2], 0.0, 255.0))};
        push_diag_string(diags, udm::Severity::Info, "IDML017",
                         "swatch " + s.id + ": Space=" + space + " but 3 channels; treated as RGB", kGraphicPart);
      } else {
        // The unknown space name is kept and rgb is not set. A tint built on this swatch then gets
        // no colour either and adds its own IDML007 entry.
        s.space = {K::Other, space};
        push_diag_string(diags, udm::Severity::Info, "IDML007",
                         "swatch " + s.id + ": unsupported color space " + space + " or value count; no RGB", kGraphicPart);
      }
      out.insert_or_assign(s.id, std::move(s));
    } else if (ln == "Tint") {
      // A missing or unreadable TintValue counts as the full 100.
      double value = number_attr(e, "TintValue").value_or(100);
      tints.push_back({s.id, s.name, std::string(attribute_by_local_name(e, "BaseColor").value_or("")), value});
    } else if (ln == "Swatch") {
      s.space = {udm::SwatchSpaceKind::Other, "None"};
      out.insert_or_assign(s.id, std::move(s));
    } else if (ln == "MixedInk" || ln == "MixedInkGroup" || ln == "Gradient") {
      // Gradients are listed here by id and name without a colour; their stops come from
      // gradients_of, under the same Self id.
      s.space = {udm::SwatchSpaceKind::Other, std::string(ln)};
      out.insert_or_assign(s.id, std::move(s));
    }
  });
  // Runs once the walk is over, when the other swatches are in the map. Each finished tint joins
  // the map too, so a later tint can name it as its base.
  for (PendingTint& t : tints) {
    udm::Swatch s;
    s.id = t.self;
    s.name = t.name;
    s.values = {t.value};
    s.base = t.base;
    s.space = {udm::SwatchSpaceKind::Tint, {}};
    auto base = out.find(t.base);
    if (base != out.end() && base->second.rgb) {
      s.rgb = udm::tint_rgb(*base->second.rgb, t.value);
    } else {
      push_diag_string(diags, udm::Severity::Info, "IDML007", "tint " + t.self + ": base swatch " + t.base + " has no RGB",
                       kGraphicPart);
    }
    // The tint is stored even without a colour, so references to its id still find an entry.
    out.insert_or_assign(s.id, std::move(s));
  }
  return out;
}

GradientMap gradients_of(const pugi::xml_document& doc) {
  GradientMap out;
  for_each_element(doc, [&](const pugi::xml_node& e) {
    if (local_name(e) != "Gradient") return;
    auto self = attribute_by_local_name(e, "Self");
    if (!self) return;
    GradientSwatch g;
    // Looks at direct children, in document order, which the stable sort below keeps for stops at
    // the same location.
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || local_name(c) != "GradientStop") continue;
      auto color = attribute_by_local_name(c, "StopColor");
      auto location = number_attr(c, "Location");
      // A stop needs both a colour and a readable location. A gradient left with no stops is still
      // stored.
      if (!color || !location) continue;
      // 50 stands in for a midpoint that is missing, unreadable or NaN.
      double mid = 50;
      if (auto m = number_attr(c, "Midpoint"); m && !std::isnan(*m)) mid = *m;
      g.stops.push_back({std::string(*color), *location, mid});
    }
    std::stable_sort(g.stops.begin(), g.stops.end(), [](const GradientStop& a, const GradientStop& b) {
      // strong_order also ranks NaN, which plain < does not, so the comparison stays valid for the
      // sort whatever was parsed.
      return std::is_lt(std::strong_order(a.location, b.location));
    });
    auto type = attribute_by_local_name(e, "Type");
    g.radial = type && *type == "Radial";
    out.insert_or_assign(std::string(*self), std::move(g));
  });
  return out;
}

// A style whose array does not pass the tests below is left out of the map without a diagnostic.
StrokeStyleMap stroke_styles_of(const pugi::xml_document& doc) {
  StrokeStyleMap out;
  for_each_element(doc, [&](const pugi::xml_node& e) {
    std::string_view ln = local_name(e);
    if (ln != "DashedStrokeStyle" && ln != "DottedStrokeStyle") return;
    auto self = attribute_by_local_name(e, "Self");
    if (!self) return;
    if (ln == "DashedStrokeStyle") {
      std::vector<double> dash = number_list(attribute_by_local_name(e, "DashArray").value_or(""));
      bool positive = std::any_of(dash.begin(), dash.end(), [](double d) { return d > 0; });
      // A pattern needs at least two numbers and one above zero: "3" and "0 0" are dropped, "0 4"
      // is kept.
      if (dash.size() >= 2 && positive) {
        auto cap = attribute_by_local_name(e, "EndCap");
        out.insert_or_assign(std::string(*self), udm::StrokeDash{std::move(dash), cap && *cap == "RoundEndCap"});
      }
    } else if (ln == "DottedStrokeStyle") {
      std::vector<double> dots = number_list(attribute_by_local_name(e, "DotArray").value_or(""));
      // Dots are expressed as dashes of length zero with round ends, so a DotArray of "4" becomes
      // {0, 4}. Arrays with more than one number are not stored.
      if (dots.size() == 1 && dots[0] > 0) out.insert_or_assign(std::string(*self), udm::StrokeDash{{0, dots[0]}, true});
    }
  });
  return out;
}

}  // namespace

// Does the full graphic read and keeps the swatches, so diags receives the same entries as from
// read_graphic.
SwatchMap read_swatches(std::string_view text, std::vector<udm::ModelDiagnostic>& diags) {
  return read_graphic(text, diags).swatches;
}

GradientMap read_gradients(std::string_view text) {
  auto doc = parse_part_xml(text);
  return doc ? gradients_of(**doc) : GradientMap{};
}

StrokeStyleMap read_stroke_styles(std::string_view text) {
  auto doc = parse_part_xml(text);
  return doc ? stroke_styles_of(**doc) : StrokeStyleMap{};
}

GraphicResources read_graphic(std::string_view text, std::vector<udm::ModelDiagnostic>& diags) {
  return read_graphic(parse_part_xml(text), diags);
}

GraphicResources read_graphic(support::ParsedXml doc, std::vector<udm::ModelDiagnostic>& diags) {
  GraphicResources out;
  if (!doc) {
    push_diag_string(diags, udm::Severity::Error, "IDML002", "Graphic.xml could not be parsed: " + doc.error().message,
                     kGraphicPart);
    return out;
  }
  out.stroke_styles = stroke_styles_of(**doc);
  out.swatches = swatches_of(**doc, diags);
  out.gradients = gradients_of(**doc);
  return out;
}

FontMap read_fonts(std::string_view text, std::vector<udm::ModelDiagnostic>& diags) {
  return read_fonts(parse_part_xml(text), diags);
}

FontMap read_fonts(support::ParsedXml doc, std::vector<udm::ModelDiagnostic>& diags) {
  FontMap out;
  if (!doc) {
    push_diag_string(diags, udm::Severity::Error, "IDML002", "Fonts.xml could not be parsed: " + doc.error().message,
                     "Resources/Fonts.xml");
    return out;
  }
  for_each_element(**doc, [&](const pugi::xml_node& e) {
    if (local_name(e) != "Font") return;
    // A font carries a dozen attributes: the ones read here are found in one pass.
    const auto [family, name, style_name, post_script_name, font_type, status, full_name, style_name_native] =
        support::attributes_by_local_name<8>(e, {"FontFamily", "Name", "FontStyleName", "PostScriptName", "FontType",
                                                 "Status", "FullName", "FontStyleNameNative"});
    if (!family) return;
    // Copies the text out of the document, so the returned map does not depend on it, and keeps a
    // missing attribute distinct from an empty one.
    auto opt = [](std::optional<std::string_view> v) -> std::optional<std::string> {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    udm::IdmlFont f;
    f.name = opt(name).value_or("");
    f.font_style_name = opt(style_name).value_or("");
    f.post_script_name = opt(post_script_name);
    f.font_type = opt(font_type);
    f.status = opt(status);
    f.full_name = opt(full_name);
    f.font_style_name_native = opt(style_name_native);
    // For this field an empty attribute means the same as a missing one.
    if (f.font_style_name_native && f.font_style_name_native->empty()) f.font_style_name_native.reset();
    // Fonts are grouped by their own FontFamily attribute, not by the element around them. The
    // first font of a family creates the entry and names it; later ones are appended in document
    // order.
    auto [it, inserted] = out.try_emplace(std::string(*family));
    if (inserted) it->second.name = it->first;
    it->second.fonts.push_back(std::move(f));
  });
  return out;
}

}  // namespace idml
