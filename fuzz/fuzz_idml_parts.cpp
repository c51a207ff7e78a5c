// Any text as every XML part of a package (stories, styles, graphic, fonts, preferences):
// diagnostics or a document, never a crash, hang or runaway memory. Bypasses the ZIP layer so
// that the readers behind it see the mutations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "idml/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text(data, data + size);
  const std::string designmap =
      "<Document DOMVersion=\"7.5\"><idPkg:Styles src=\"Resources/Styles.xml\"/><idPkg:Graphic src=\"Resources/Graphic.xml\"/>"
      "<idPkg:Fonts src=\"Resources/Fonts.xml\"/><idPkg:Preferences src=\"Resources/Preferences.xml\"/>"
      "<idPkg:Story src=\"Stories/Story_u1.xml\"/><idPkg:Story src=\"Stories/Story_u2.xml\"/></Document>";
  idml::PackageParts parts;
  parts["designmap.xml"] = std::vector<uint8_t>(designmap.begin(), designmap.end());
  for (const char* name : {"Resources/Styles.xml", "Resources/Graphic.xml", "Resources/Fonts.xml",
                           "Resources/Preferences.xml", "Stories/Story_u1.xml", "Stories/Story_u2.xml"})
    parts[name] = text;
  auto r = idml::parse_idml_parts(parts, "fuzz.idml", idml::IdmlOptions{});
  (void)r;
  return 0;
}
