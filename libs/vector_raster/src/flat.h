// Pages that need no interpreter: the topmost shape the program paints covers the page with one
// opaque colour, every pixel whole but perhaps for the last column and the top row, where its
// edges may end inside the pixels (the interpreter's page rounds to whole pixels). The page is
// that colour everywhere, at full alpha but for the antialiased alpha of those edge pixels. A
// filled rectangle painted alone inside one group of constant opacity makes such a page too,
// every alpha taken down by the group's.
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
  udm::Rgb rgb{};  // every pixel's colour
  // The alpha inside, of the last column, of the top row and of the top row's last pixel.
  std::array<uint8_t, 4> alpha{255, 255, 255, 255};
  // The last column is left clear (the page's clip ends a pixel short of its width), holding the
  // clear page's white at no alpha.
  bool last_clear = false;

  // Row y (from the top) of RGBA pixels.
  void row(uint32_t y, uint8_t* out) const;
};

// The page the program of the shapes over the region draws at dpi when it is flat; none when it
// is not, or when that is not certain (the interpreter then draws it). Asks the colour provider
// what the program writer asks.
std::optional<FlatPage> flat_page(const ShapeList& shapes, const ShapeColors* colors, const udm::Box& region,
                                  double dpi);

}  // namespace raster::detail
