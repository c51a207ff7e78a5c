// Placed PDF and AI pages: page boxes and drawing, through poppler in-process.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace raster {

// [x0, y0, x1, y1] in PDF user space (points, y upwards): the CropBox, else the MediaBox.
using PageBox = std::array<double, 4>;

// The box of page `index` (from 0); none when the bytes do not open as a PDF, the page does not
// exist or its box is empty.
std::optional<PageBox> page_box_at(std::span<const uint8_t> pdf, uint32_t index);
std::optional<PageBox> page_box(std::span<const uint8_t> pdf);

struct PagePixels {
  std::vector<uint8_t> rgba;  // straight alpha, rows from the top
  uint32_t width = 0, height = 0;
};

// Draws page `index` at `dpi` with `cmyk_profile` as the DeviceCMYK profile (an unusable profile
// does not stop the drawing), restricted to `area` when given (PDF coordinates), on white when
// `opaque`, else on transparency. Errors read "PDF: {e}" (the bytes do not open) or
// "PDF render: {e}".
std::expected<PagePixels, std::string> render_page(std::span<const uint8_t> pdf, uint32_t index, double dpi,
                                                   std::span<const uint8_t> cmyk_profile,
                                                   const std::optional<PageBox>& area, bool opaque);

}  // namespace raster
