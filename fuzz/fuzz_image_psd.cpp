// Any bytes as a Photoshop document: the composite and the layer compositor give a raster or a
// refusal, never a crash, a hang or an allocation the header alone asks for.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)images::decode_psd(bytes, nullptr);
  std::vector<udm::LayerVisibility> layers{{0, true}, {1, false}};
  (void)images::decode_psd_layers(bytes, nullptr, layers);
  (void)images::Monotone::parse(bytes);
  return 0;
}
