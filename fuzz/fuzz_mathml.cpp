// Any bytes as the MathML of a math object: OMML or a refusal, never a crash or a deep recursion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docx/math/mathml_omml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  docx::MathmlUnsupported counts;
  docx::Xml xml;
  auto r = docx::write_mathml_equation(xml, std::string_view(reinterpret_cast<const char*>(data), size), 12, counts);
  (void)r;
  (void)docx::unsupported_mathml_message(counts);
  return 0;
}
