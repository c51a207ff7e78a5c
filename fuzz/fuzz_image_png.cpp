// Any bytes as a PNG file: decoded or refused; a decoded raster encodes again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/convert.h"
#include "images/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)images::dimensions(bytes);
  auto r = images::decode_png(bytes);
  if (r && uint64_t{r->width} * r->height <= 1u << 20) (void)images::encode_png_rgba(r->data, r->width, r->height);
  return 0;
}
