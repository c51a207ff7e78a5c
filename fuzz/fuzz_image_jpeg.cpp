// Any bytes as a JPEG file: decoded or refused, and its size read from the headers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "docx/convert.h"
#include "docx/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)docx::dimensions(bytes);
  (void)docx::decode_jpeg(bytes);
  return 0;
}
