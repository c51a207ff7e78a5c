// Resources/Styles.xml of the IDML written from an INDD document, and the element writers of its
// paragraph, character, cell, table and TOC styles and their groups.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// Paragraph, character, object, table, cell and TOC styles with their groups.
std::vector<uint8_t> write_idml_styles(IdmlWriteContext& ctx);

// One complete ParagraphStyle or CharacterStyle element (`element` names which).
void write_text_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddTextStyle& style,
                      std::string_view element);
// The members of a paragraph or character style group, nested groups inside their elements; every
// member style is written, also one met before, and its uid put in `written`.
void write_text_style_group(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStyleGroup& group,
                            std::string_view style_element, std::string_view group_element,
                            std::set<uint32_t>& written);

// One complete CellStyle or TableStyle element; `styles` is the kind's map (for BasedOn).
void write_cell_table_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view element,
                            const InddTableStyle& style, const std::map<uint32_t, InddTableStyle>& styles);
// The members of a cell or table style group (`kind` "CellStyle" or "TableStyle"); a style whose
// Self text is already in `written` is not written again.
void write_style_group(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStyleGroup& group,
                       std::string_view kind, const std::map<uint32_t, InddTableStyle>& styles,
                       std::set<std::string>& written);
// CaptionPosition of a table style on the open start tag (DOM 21.5 on).
void table_caption_position(std::string_view dom_version, IdmlXmlWriter& writer, const AttrList& attrs);

// One TOCStyle element with its entries.
void write_toc_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddTocStyle& style);

}  // namespace indd
