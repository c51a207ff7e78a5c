// The vector shape rasteriser's pixel operations shared with the image pipeline.
#pragma once

#include <cstdint>
#include <span>

namespace raster {

// Fully transparent pixels up to three pixels from drawn ones take the average colour of their
// drawn neighbours and an alpha of 1, in place on w × h straight-alpha RGBA pixels: viewers that
// interpolate colour and alpha apart then show no dark fringe along the edges.
void bleed_edges(std::span<uint8_t> rgba, uint32_t w, uint32_t h);

}  // namespace raster
