// Effects applied to a shape's pixels after it has been drawn on a transparent layer of its own:
// the basic feather (soft edge), inner shadows and glows, and the Gaussian blur they share with
// drop shadows and picture effects. Curves and constants are fitted to InDesign renders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "udm/shape.h"

namespace raster {

// Blur sigma of an inner effect per point of its size.
inline constexpr double kInnerEffectSigma = 0.42;

// Abramowitz–Stegun 7.1.26 (error below 1.5e-7).
double erf(double x);

// Separable Gaussian blur of a w × h plane at sigma pixels; samples outside count as 0 and the
// kernel is not renormalised at the edges. A copy below sigma 0.3.
std::vector<double> gaussian_blur(std::span<const double> src, uint32_t w, uint32_t h, double sigma);

// Exact Euclidean distances in pixels from each inside pixel to the nearest outside one (0 for
// outside pixels). With border_outside the ground beyond the image counts as outside.
std::vector<double> edt(std::span<const uint8_t> inside, uint32_t w, uint32_t h, bool border_outside);

// Multiplies the layer's alpha by the soft-edge factor of the distance to the shape's edge; step
// is the size of a pixel in points.
void basic_feather_mask(std::span<uint8_t> layer, uint32_t w, uint32_t h, const udm::BasicFeather& feather,
                        double step);

// Paints an inner shadow or glow in rgb inside the layer's own alpha (which stays).
void inner_effect(std::span<uint8_t> layer, uint32_t w, uint32_t h, const udm::InnerShadow& effect, udm::Rgb rgb,
                  double step);

}  // namespace raster
