// Placed PDF and AI pages through the PDF page module, loaded at first use.
#include "raster/pdf.h"

#include "pdf_pages.h"
#include "support/library.h"

namespace raster {
namespace {

// Either api is set, or error holds the reason it is null.
struct Module {
  const detail::PdfPagesApi* api = nullptr;
  std::string error;  // why the module is unusable
};

Module load_module() {
  Module m;
  auto lib = support::open_library(QM_PDF_PAGES_MODULE, "the PDF page library");
  if (!lib) {
    m.error = lib.error();
    return m;
  }
  // The type comes from the header's declaration, which decltype reads without needing the symbol
  // at link time.
  decltype(&qm_pdf_pages_api) entry = nullptr;
  m.api = support::bind_symbol(*lib, "qm_pdf_pages_api", entry) ? entry() : nullptr;
  // Covers both a missing symbol and an entry point that returned null.
  if (!m.api) m.error = "the PDF page library " QM_PDF_PAGES_MODULE " has no entry point";
  return m;
}

const Module& module() {
  // Loaded once, even when several threads ask first together. A failure is kept too, so later
  // calls do not try again.
  static const Module m = load_module();
  return m;
}

}  // namespace

std::optional<PageBox> page_box_at(std::span<const uint8_t> pdf, uint32_t index) {
  const Module& m = module();
  // An unusable module looks the same here as a page without a box; only render_page passes the
  // reason on.
  if (!m.api) return std::nullopt;
  return m.api->page_box_at(pdf, index);
}

std::optional<PageBox> page_box(std::span<const uint8_t> pdf) { return page_box_at(pdf, 0); }

std::expected<PagePixels, std::string> render_page(std::span<const uint8_t> pdf, uint32_t index, double dpi,
                                                   std::span<const uint8_t> cmyk_profile,
                                                   const std::optional<PageBox>& area, bool opaque) {
  const Module& m = module();
  if (!m.api) return std::unexpected("PDF render: " + m.error);
  return m.api->render_page(pdf, index, dpi, cmyk_profile, area, opaque);
}

}  // namespace raster
