#include "indd/idml/object_styles.h"

namespace indd {

IdmlElement write_idml_object_style(IdmlWriteContext&, const InddObjectStyle&, bool) {
  return IdmlElement{"ObjectStyle", {}, {}, {}};
}

}  // namespace indd
