// Small elements that several IDML parts write the same way: grid data and style mappings.
#pragma once

#include <string_view>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// GridDataInformation of a named grid, a page or a story.
void write_grid_data_information(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddGridData& grid);

// ParaStyleMapping and CharStyleMapping elements of an owner ("d" for the document, a story's
// Self); mappings with an unknown rule and the table or cell mappings are reported as left out.
void write_style_mappings(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view owner,
                          const InddStyleMappings& mappings);

}  // namespace indd
