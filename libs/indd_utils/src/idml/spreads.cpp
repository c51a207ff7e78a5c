#include "indd/idml/spreads.h"

#include "indd/idml/format.h"

namespace indd {

std::vector<std::string> idml_page_names(const IdmlWriteContext& ctx) {
  std::vector<std::string> names;
  for (const InddPageSection& page : ctx.page_sections) names.push_back(std::to_string(page.number));
  return names;
}

std::vector<uint8_t> write_idml_spread(IdmlWriteContext& ctx, const InddSpread& spread, bool master, size_t&,
                                       std::span<const std::string>) {
  IdmlXmlWriter w;
  const char* kind = master ? "MasterSpread" : "Spread";
  w.start_package_root(ctx.dom_version, kind);
  w.start_element(kind);
  w.attr("Self", "u" + hex_lower(spread.uid));
  return ctx.finish_part(w);
}

}  // namespace indd
