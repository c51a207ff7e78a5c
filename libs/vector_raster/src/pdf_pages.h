// The PDF page library: poppler and the many libraries it needs live in a module of their own,
// loaded at the first placed PDF or AI page rather than at the start of every process.
#pragma once

#include "raster/pdf.h"

namespace raster::detail {

struct PdfPagesApi {
  std::optional<PageBox> (*page_box_at)(std::span<const uint8_t> pdf, uint32_t index);
  std::expected<PagePixels, std::string> (*render_page)(std::span<const uint8_t> pdf, uint32_t index, double dpi,
                                                        std::span<const uint8_t> cmyk_profile,
                                                        const std::optional<PageBox>& area, bool opaque);
};

}  // namespace raster::detail

// The module's one entry point.
extern "C" const raster::detail::PdfPagesApi* qm_pdf_pages_api();
