// Any bytes as a placed PDF: page boxes, page counts and the byte-search fallback give an answer
// or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/media.h"
#include "raster/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)raster::page_box_at(bytes, 0);
  (void)raster::page_box_at(bytes, 2);
  (void)images::pdf_page_count(bytes);
  (void)images::pdf_page_box_bytes(bytes);
  return 0;
}
