// Graphic.xml (swatches, gradients, stroke styles) and Fonts.xml.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/xml.h"
#include "udm/document.h"

namespace idml {

struct GradientStop {
  std::string stop_color;  // swatch id
  double location = 0;     // percent
  double midpoint = 50;    // percent
};

struct GradientSwatch {
  std::vector<GradientStop> stops;  // sorted by location
  bool radial = false;
};

using SwatchMap = std::map<std::string, udm::Swatch, std::less<>>;
using GradientMap = std::map<std::string, GradientSwatch, std::less<>>;
using StrokeStyleMap = std::map<std::string, udm::StrokeDash, std::less<>>;
using FontMap = std::map<std::string, udm::IdmlFontFamily, std::less<>>;

// Swatches with their RGB where it can be computed without a profile. A part that does not
// parse gives an empty map and one IDML002.
SwatchMap read_swatches(std::string_view text, std::vector<udm::ModelDiagnostic>& diags);
GradientMap read_gradients(std::string_view text);
StrokeStyleMap read_stroke_styles(std::string_view text);
// Swatches, gradients and stroke styles from one parse of the graphic part.
struct GraphicResources {
  SwatchMap swatches;
  GradientMap gradients;
  StrokeStyleMap stroke_styles;
};
GraphicResources read_graphic(std::string_view text, std::vector<udm::ModelDiagnostic>& diags);
GraphicResources read_graphic(support::ParsedXml parsed, std::vector<udm::ModelDiagnostic>& diags);

// Fonts grouped by their FontFamily attribute. A part that does not parse gives one IDML002.
FontMap read_fonts(std::string_view text, std::vector<udm::ModelDiagnostic>& diags);
FontMap read_fonts(support::ParsedXml parsed, std::vector<udm::ModelDiagnostic>& diags);

}  // namespace idml
