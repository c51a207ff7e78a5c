#include "indd/idml/styles.h"

namespace indd {

std::vector<uint8_t> write_idml_styles(IdmlWriteContext& ctx) {
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Styles");
  return ctx.finish_part(w);
}

}  // namespace indd
