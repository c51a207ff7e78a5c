// Any bytes as an IDML package: an error or a document, never a crash, hang or runaway memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "idml/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = idml::parse_idml_package(std::span<const uint8_t>(data, size), "fuzz.idml", idml::IdmlOptions{});
  (void)r;
  return 0;
}
