// PDF pages through poppler's core API, built as the module the renderer loads on demand. Each
// call opens the document anew from the bytes.
#include "pdf_pages.h"

#include <lcms2.h>
#include <poppler/Error.h>
#include <poppler/GfxState.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>
#include <poppler/SplashOutputDev.h>
#include <poppler/Stream.h>
#include <poppler/splash/SplashBitmap.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "support/numbers.h"  // templates only: the module links nothing of the project

namespace raster {
namespace {

// Pixels of one drawing at most (the callers stay far below); a hostile page box cannot make
// the renderer allocate beyond it.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

void quiet(ErrorCategory, Goffset, const char*) {}

// globalParams and the error callback belong to the whole process, so they are set up once, before
// the first document is opened. Parameters that already exist are kept.
void init_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    setErrorCallback(quiet);
  });
}

std::string open_error_text(int code) {
  switch (code) {
    case errOpenFile: return "couldn't open the PDF file";
    case errBadCatalog: return "couldn't read the page catalog";
    case errDamaged: return "PDF file was damaged and couldn't be repaired";
    case errEncrypted: return "file was encrypted and password was incorrect or not supplied";
    default: return "error code " + std::to_string(code);
  }
}

// The document over the caller's bytes (which outlive it); none when the stream cannot hold
// them.
std::unique_ptr<PDFDoc> open_doc(std::span<const uint8_t> pdf) {
  init_poppler();
  // The stream's length is a signed Goffset, so a larger size would not survive the cast below.
  if (pdf.empty() || pdf.size() > static_cast<uint64_t>(std::numeric_limits<Goffset>::max())) return nullptr;
  // PDFDoc takes over the stream and deletes it, hence the bare new. The stream reads the caller's
  // bytes in place.
  auto* stream = new MemStream(reinterpret_cast<const char*>(pdf.data()), 0, static_cast<Goffset>(pdf.size()), Object(objNull));
  return std::make_unique<PDFDoc>(stream);
}

// The crop box in points as left, bottom, right, top, with y growing upwards. Boxes with
// non-finite numbers or no area are refused, so callers can divide and scale by its size.
std::optional<PageBox> box_of(Page* page) {
  if (!page || !page->isOk()) return std::nullopt;
  const PDFRectangle* r = page->getCropBox();
  if (!r) return std::nullopt;
  PageBox box{r->x1, r->y1, r->x2, r->y2};
  for (double v : box)
    if (!std::isfinite(v)) return std::nullopt;
  if (!(box[2] > box[0]) || !(box[3] > box[1])) return std::nullopt;
  return box;
}

// Turns w × h RGBA pixels by a quarter turn clockwise `quarters` times.
void rotate_quarters(PagePixels& px, int quarters) {
  // Brings any count into 0..3; % keeps the sign in C++, so -1 becomes 3.
  quarters = ((quarters % 4) + 4) % 4;
  if (!quarters) return;
  const uint32_t w = px.width, h = px.height;
  std::vector<uint8_t> out(px.rgba.size());
  // An odd number of quarter turns swaps width and height.
  const uint32_t ow = quarters == 2 ? w : h, oh = quarters == 2 ? h : w;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t ox, oy;
      // For 3 × 2 pixels, the top left (0,0) goes to (1,0), the top right of the 2 × 3 result,
      // after one turn, and to (0,2), its bottom left, after three.
      if (quarters == 1) {
        ox = h - 1 - y;
        oy = x;
      } else if (quarters == 2) {
        ox = w - 1 - x;
        oy = h - 1 - y;
      } else {
        ox = y;
        oy = w - 1 - x;
      }
      const uint8_t* s = &px.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // Rows of the result are ow pixels long, not w.
      uint8_t* d = &out[(static_cast<size_t>(oy) * ow + ox) * 4];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = s[3];
    }
  }
  px.rgba = std::move(out);
  px.width = ow;
  px.height = oh;
}

std::optional<PageBox> box_at(std::span<const uint8_t> pdf, uint32_t index) {
  auto doc = open_doc(pdf);
  if (!doc || !doc->isOk()) return std::nullopt;
  if (index >= static_cast<uint32_t>(std::max(doc->getNumPages(), 0))) return std::nullopt;
  // Poppler counts pages from 1, the callers from 0.
  return box_of(doc->getPage(static_cast<int>(index) + 1));
}

// Draws the area, or the whole crop box without one, at dpi into RGBA rows from the top.
// Everything that can be refused is checked before the output device is made, because its bitmap
// takes its size from these numbers.
std::expected<PagePixels, std::string> draw_page(std::span<const uint8_t> pdf, uint32_t index, double dpi,
                                                 std::span<const uint8_t> cmyk_profile,
                                                 const std::optional<PageBox>& area, bool opaque) {
  auto doc = open_doc(pdf);
  if (!doc) return std::unexpected(std::string("PDF: no data"));
  if (!doc->isOk()) return std::unexpected("PDF: " + open_error_text(doc->getErrorCode()));
  int pages = doc->getNumPages();
  if (pages <= 0 || index >= static_cast<uint32_t>(pages))
    return std::unexpected("PDF render: page " + std::to_string(uint64_t{index} + 1) + " does not exist");
  const int page_no = static_cast<int>(index) + 1;
  auto box = box_of(doc->getPage(page_no));
  if (!box) return std::unexpected(std::string("PDF render: the page has no usable box"));
  // The negated comparison also refuses NaN.
  if (!(dpi > 0) || !std::isfinite(dpi)) return std::unexpected(std::string("PDF render: bad resolution"));

  // Drawn unrotated: the area is then a plain rectangle of the crop box; the page's own rotation
  // is applied to the pixels afterwards.
  const int page_rotate = doc->getPageRotate(page_no);
  const double k = dpi / 72.0;
  const PageBox& r = area ? *area : *box;
  // The slice is measured in pixels from the top left, while PDF y grows upwards, so sy counts
  // down from the top of the box. Crop box 0, 0, 612, 792 and area 72, 72, 144, 144 at 144 dpi: k
  // = 2, sx = 144, sy = 1296, and 144 × 144 pixels.
  double sx = (r[0] - (*box)[0]) * k, sy = ((*box)[3] - r[3]) * k;
  long long sw = support::round_half_away<long long>((r[2] - r[0]) * k);
  long long sh = support::round_half_away<long long>((r[3] - r[1]) * k);
  if (sw <= 0 || sh <= 0) return std::unexpected(std::string("PDF render: the area is empty"));
  // The limit is 268,435,456 pixels, which 16384 × 16384 just meets.
  if (static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) > kMaxPixels)
    return std::unexpected("PDF render: " + std::to_string(sw) + "x" + std::to_string(sh) +
                           " px is too large to draw");

  // Without a paper colour the page starts transparent; white paper is put behind afterwards.
  SplashOutputDev out(splashModeRGB8, 1, false, nullptr);
  out.setFontAntialias(true);
  out.setVectorAntialias(true);
  auto srgb = make_GfxLCMSProfilePtr(cmsCreate_sRGBProfile());
  out.setDisplayProfile(srgb);
  // Little CMS takes a 32-bit length, so a longer profile is passed over like an empty one and the
  // drawing goes on without it.
  if (!cmyk_profile.empty() && cmyk_profile.size() <= std::numeric_limits<cmsUInt32Number>::max()) {
    cmsHPROFILE p = cmsOpenProfileFromMem(cmyk_profile.data(), static_cast<cmsUInt32Number>(cmyk_profile.size()));
    // A CMYK profile passes to the shared pointer, which closes it; one of another colour space is
    // not used and has to be closed here.
    if (p && cmsGetColorSpace(p) == cmsSigCmykData)
      out.setDefaultCMYKProfile(make_GfxLCMSProfilePtr(p));
    else if (p)
      cmsCloseProfile(p);
  }
  // The device needs the document before drawing, as it prepares its fonts for it.
  out.startDoc(doc.get());
  // Poppler adds this rotation to the page's own, so a page turned by 90 gets 270 and is drawn
  // upright in its own coordinates. The flags choose the crop box over the media box, matching the
  // offsets above.
  doc->displayPageSlice(&out, page_no, dpi, dpi, (360 - page_rotate) % 360, false, true, false,
                        support::round_half_away<int>(sx), support::round_half_away<int>(sy), static_cast<int>(sw),
                        static_cast<int>(sh));
  // The bitmap belongs to out, so its pixels are copied before this function returns.
  SplashBitmap* bitmap = out.getBitmap();
  if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 || !bitmap->getDataPtr())
    return std::unexpected(std::string("PDF render: nothing was drawn"));
  PagePixels px;
  px.width = static_cast<uint32_t>(bitmap->getWidth());
  px.height = static_cast<uint32_t>(bitmap->getHeight());
  px.rgba.resize(static_cast<size_t>(px.width) * px.height * 4);
  const unsigned char* alpha = bitmap->getAlphaPtr();
  // Colour rows are stepped by the bitmap's own row size, whereas the alpha plane holds one byte
  // per pixel with no gaps.
  const int row_size = bitmap->getRowSize();
  for (uint32_t y = 0; y < px.height; ++y) {
    const unsigned char* row = bitmap->getDataPtr() + static_cast<ptrdiff_t>(y) * row_size;
    for (uint32_t x = 0; x < px.width; ++x) {
      uint8_t* d = &px.rgba[(static_cast<size_t>(y) * px.width + x) * 4];
      // Without an alpha plane the pixels count as fully painted.
      uint8_t a = alpha ? alpha[static_cast<size_t>(y) * px.width + x] : 255;
      uint8_t c[3] = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
      // Adding 127 rounds the division to the nearest value: black at alpha 128 gives (0 + 255 ×
      // 127 + 127) / 255 = 127.
      if (opaque) {
        // Straight colour over white paper.
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>((c[i] * a + 255 * (255 - a) + 127) / 255);
        d[3] = 255;
      } else {
        d[0] = c[0];
        d[1] = c[1];
        d[2] = c[2];
        d[3] = a;
      }
    }
  }
  // Now the page's own rotation is applied; at 90 or 270 the result's width and height are swapped
  // against the area asked for.
  rotate_quarters(px, page_rotate / 90);
  return px;
}

}  // namespace
}  // namespace raster

// C linkage keeps the name unmangled and default visibility exports it, so the loader can find it
// by its plain name. Renaming it means changing the string used for the lookup too.
extern "C" __attribute__((visibility("default"))) const raster::detail::PdfPagesApi* qm_pdf_pages_api() {
  // The table is static, so the pointer handed out stays valid while the module is loaded.
  static const raster::detail::PdfPagesApi api{&raster::box_at, &raster::draw_page};
  return &api;
}
