// Any bytes as a JPEG file: decoded or refused, and its size read from the headers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/convert.h"
#include "images/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)images::dimensions(bytes);
  (void)images::decode_jpeg(bytes);
  return 0;
}
