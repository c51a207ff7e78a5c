/*
 * Converts CMYK, Lab and tinted colours to 8-bit RGB. Each conversion works in doubles and ends in
 * channel(), so out-of-range input saturates instead of wrapping.
 */
#include "udm/color.h"

#include <algorithm>
#include <cmath>

namespace udm::color {
namespace {

// NaN is caught first because converting it to an integer is undefined.
uint8_t channel(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

// Cube above the threshold, straight line below; the two meet there at about 0.008856.
double lab_inverse(double t) {
  if (t > 0.20689655172413793) return t * t * t;
  return 0.12841854934601665 * (t - 0.13793103448275862);
}

double srgb_encode(double c) {
  c = std::clamp(c, 0.0, 1.0);
  if (std::isnan(c)) c = 0.0;
  return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
}

}  // namespace

// Inputs are percentages: 0, 100, 0, 50 gives kf 0.5 and RGB 128, 0, 128, as 127.5 rounds up.
Rgb cmyk_to_rgb(double c, double m, double y, double k) {
  double kf = 1.0 - k / 100.0;
  return {channel((1.0 - c / 100.0) * 255.0 * kf), channel((1.0 - m / 100.0) * 255.0 * kf),
          channel((1.0 - y / 100.0) * 255.0 * kf)};
}

Rgb lab_to_rgb(double l, double a, double b) {
  double fy = (l + 16.0) / 116.0;
  double fx = fy + a / 500.0;
  double fz = fy - b / 200.0;
  double X = 0.9642 * lab_inverse(fx), Y = lab_inverse(fy), Z = 0.8251 * lab_inverse(fz);
  double X2 = 0.9555766 * X - 0.0230393 * Y + 0.0631636 * Z;
  double Y2 = -0.0282895 * X + 1.0099416 * Y + 0.0210077 * Z;
  double Z2 = 0.0122982 * X - 0.0204830 * Y + 1.3299098 * Z;
  double r = 3.2404542 * X2 - 1.5371385 * Y2 - 0.4985314 * Z2;
  double g = -0.9692660 * X2 + 1.8760108 * Y2 + 0.0415560 * Z2;
  double bl = 0.0556434 * X2 - 0.2040259 * Y2 + 1.0572252 * Z2;
  return {channel(srgb_encode(r) * 255.0), channel(srgb_encode(g) * 255.0), channel(srgb_encode(bl) * 255.0)};
}

// Mixes towards white: black at tint 50 becomes 128 per channel, and tint 0 or NaN gives white.
Rgb tint_rgb(Rgb rgb, double tint) {
  double t = std::isnan(tint) ? 0.0 : std::clamp(tint / 100.0, 0.0, 1.0);
  Rgb out;
  for (int i = 0; i < 3; ++i) out[i] = channel(255.0 - (255.0 - rgb[i]) * t);
  return out;
}

}  // namespace udm::color
