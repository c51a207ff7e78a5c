#include "indd/idml/preferences.h"

namespace indd {

std::vector<uint8_t> write_idml_preferences(IdmlWriteContext& ctx) {
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Preferences");
  return ctx.finish_part(w);
}

}  // namespace indd
