// Any bytes as a TIFF file: the first image decoded or refused, and the page count read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "docx/media.h"
#include "docx/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)docx::decode_tiff(bytes);
  (void)docx::tiff_page_count(bytes);
  return 0;
}
