#include "indd/idml/page_items.h"

#include "indd/idml/format.h"

namespace indd {

void write_idml_page_item(IdmlWriteContext& ctx, IdmlXmlWriter&, const InddPageItem& item, int,
                          const ItemTransform&) {
  ctx.warn("item u" + hex_lower(item.uid) + ": page items are not written yet, left out");
}

}  // namespace indd
