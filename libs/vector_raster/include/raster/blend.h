// InDesign's separable blend modes as functions on colour components, and the per-pixel blend of
// a picture over its backdrop.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace raster {

// B(cb, cs): cb the backdrop's component, cs the source's, both 0..1.
using BlendFn = double (*)(double cb, double cs);

// The function of an IDML BlendMode name (exact, case included); nullptr for a name that is not
// one of the twelve separable modes (the non-separable Hue, Saturation, Color and Luminosity
// among them).
BlendFn blend_fn(std::string_view mode);

// True when the mode over white paper looks like Normal, so that nothing needs baking where
// nothing lies below: f(1, c) = c for c = 0, 0.05, ..., 1.
bool blend_is_normal_over_white(std::string_view mode);

// Recolours every pixel of `top` whose alpha is not 0 as f(base, top) per channel; alpha stays.
// Both buffers are straight-alpha RGBA; the shorter one bounds the walk.
void blend_pixels(std::span<uint8_t> top, std::span<const uint8_t> base, BlendFn f);

}  // namespace raster
