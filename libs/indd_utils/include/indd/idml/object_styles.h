// The ObjectStyle element of one object style, shared by Styles.xml and the page items that
// inherit from it.
#pragma once

#include <memory>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// The template defaults for the document's version overlaid with the style's own values; never
// carries Self, Name or BasedOn (the caller's).
IdmlElement write_idml_object_style(IdmlWriteContext& ctx, const InddObjectStyle& style, bool root);
// The same element written once per conversion: kept in the context's object-style cache, which
// its copies share, for whichever writer asks next.
std::shared_ptr<const IdmlElement> written_object_style(IdmlWriteContext& ctx, const InddObjectStyle& style, bool root);

}  // namespace indd
