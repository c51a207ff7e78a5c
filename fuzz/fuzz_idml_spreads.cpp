// Any text as the spread and master spread parts of a package, with a story the frames can
// name: a layout and a document, never a crash, hang or runaway memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "idml/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text(data, data + size);
  const std::string designmap =
      "<Document DOMVersion=\"7.5\"><Layer Self=\"L1\" Visible=\"false\"/><Layer Self=\"L2\"/>"
      "<idPkg:MasterSpread src=\"MasterSpreads/MasterSpread_m.xml\"/><idPkg:Spread src=\"Spreads/Spread_a.xml\"/>"
      "<idPkg:Spread src=\"Spreads/Spread_b.xml\"/><idPkg:Story src=\"Stories/Story_u1.xml\"/></Document>";
  const std::string story =
      "<Story Self=\"u1\"><ParagraphStyleRange><CharacterStyleRange><Content>x</Content></CharacterStyleRange>"
      "</ParagraphStyleRange></Story>";
  idml::PackageParts parts;
  parts["designmap.xml"] = std::vector<uint8_t>(designmap.begin(), designmap.end());
  parts["Stories/Story_u1.xml"] = std::vector<uint8_t>(story.begin(), story.end());
  for (const char* name : {"MasterSpreads/MasterSpread_m.xml", "Spreads/Spread_a.xml", "Spreads/Spread_b.xml"})
    parts[name] = text;
  auto r = idml::parse_idml_parts(parts, "fuzz.idml", idml::IdmlOptions{});
  (void)r;
  return 0;
}
