// The colour provider of the shape rasteriser: the DOCX writer converts CMYK swatches through
// the document's profile, the CMYK blend bake answers one ink channel as a grey.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "udm/shape.h"

namespace raster {

// Held shared and asked from any thread. An answer of none means the colour is not one the
// provider converts: the shape's own RGB (the reader's) is used.
class ShapeColors {
 public:
  virtual ~ShapeColors() = default;
  // The colour of the shape's solid fill.
  virtual std::optional<udm::Rgb> fill(const udm::VectorShape& shape) const = 0;
  // The colour of its stroke.
  virtual std::optional<udm::Rgb> stroke(const udm::VectorShape& shape) const = 0;
  // The gradient's colour between stops a and b at f (0..1, after the midpoint curve), each
  // component on the scale 0..255.
  virtual std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill& gradient, size_t a, size_t b,
                                                            double f) const = 0;
  // One swatch by its id.
  virtual std::optional<udm::Rgb> swatch(std::string_view id) const { return std::nullopt; }
};

}  // namespace raster
