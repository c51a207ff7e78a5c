// Profile-free colour formulas: CMYK, CIELAB (D50) and tints to 8-bit sRGB.
#pragma once

#include <array>
#include <cstdint>

namespace udm::color {

using Rgb = std::array<uint8_t, 3>;

Rgb cmyk_to_rgb(double c, double m, double y, double k);
Rgb lab_to_rgb(double l, double a, double b);
Rgb tint_rgb(Rgb rgb, double tint);

}  // namespace udm::color

namespace udm {
using color::cmyk_to_rgb;
using color::lab_to_rgb;
using color::tint_rgb;
}  // namespace udm
