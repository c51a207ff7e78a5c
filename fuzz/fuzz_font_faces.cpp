// Face reading over arbitrary bytes: the face records, the name lists of the store index, the
// PostScript names, and a measuring face loaded from whatever member names itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fonts/faces.h"
#include "fonts/metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)fonts::read_font_faces(bytes);
  auto offsets = fonts::font_directory_offsets(bytes);
  for (const auto& off : offsets) {
    if (!off) continue;
    (void)fonts::read_face_names(bytes, *off);
    (void)fonts::read_name_string(bytes, *off, 1);
    if (auto ps = fonts::face_postscript_name(bytes, *off)) {
      auto shared = std::make_shared<const std::vector<uint8_t>>(data, data + size);
      if (auto face = fonts::load_font_face(shared, *ps)) {
        for (char32_t c : {U'A', U' ', U'\u3000', U'\uD55C'}) (void)fonts::measure_text_advance(*face, c);
      }
      break;
    }
  }
  return 0;
}
