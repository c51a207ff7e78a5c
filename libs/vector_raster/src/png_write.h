// The PNG writer of the renderer's pictures.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "raster/raster.h"

namespace raster {

// PNG of w × h RGBA pixels, which it takes over, after their transparent edges took their
// neighbours' colours.
std::expected<std::vector<uint8_t>, Diagnostic> encode_owned_png(std::vector<uint8_t> rgba, uint32_t w, uint32_t h);

}  // namespace raster
