// Any bytes as a TIFF file: the first image decoded or refused, and the page count read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/media.h"
#include "images/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)images::decode_tiff(bytes);
  (void)images::tiff_page_count(bytes);
  return 0;
}
