// Pages that need no interpreter: the topmost shape the program paints covers every pixel of the
// page with one opaque colour, so the interpreter would put out that colour at full alpha
// everywhere and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "raster/colors.h"
#include "raster/shape_list.h"
#include "udm/shape.h"

namespace raster::detail {

struct FlatPage {
  uint32_t width = 0, height = 0;
  std::array<uint8_t, 4> rgba{};  // every pixel
};

// The page the program of the shapes over the region draws at dpi when it is flat; none when it
// is not, or when that is not certain (the interpreter then draws it). Asks the colour provider
// what the program writer asks.
std::optional<FlatPage> flat_page(const ShapeList& shapes, const ShapeColors* colors, const udm::Box& region,
                                  double dpi);

}  // namespace raster::detail
