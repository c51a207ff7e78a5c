// Any bytes as a PNG file: decoded or refused; a decoded raster encodes again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "docx/convert.h"
#include "docx/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)docx::dimensions(bytes);
  auto r = docx::decode_png(bytes);
  if (r && uint64_t{r->width} * r->height <= 1u << 20) (void)docx::encode_png_rgba(r->data, r->width, r->height);
  return 0;
}
