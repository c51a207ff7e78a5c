// Word style ids of the document's styles and word/styles.xml.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "docx/context/ctx.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx {

inline constexpr std::string_view kNoParagraphStyle = "ParagraphStyle/$ID/[No paragraph style]";
inline constexpr std::string_view kNoCharacterStyle = "CharacterStyle/$ID/[No character style]";
inline constexpr std::string_view kNoTableStyle = "TableStyle/$ID/[No table style]";

// The ids every package reserves: Normal, BasicParagraph, TableGrid, DefaultParagraphFont.
std::set<std::string, std::less<>> default_style_names();

StyleNameMaps build_style_name_maps(const udm::Document& document);
std::optional<std::string_view> style_id_for(const std::map<std::string, std::string, std::less<>>& ids,
                                             std::string_view style);

// One w:style entry: head, name (as Word shows it), based-on, quick format, own paragraph and run
// properties.
void write_style(Xml& xml, const udm::Document& document, const DocxOptions& options, std::string_view kind,
                 std::string_view word_id, std::string_view name, const udm::Style& style,
                 std::optional<std::string_view> based_on, bool paragraph_style);
std::string write_styles_xml(const udm::Document& document, const DocxOptions& options, const StyleNameMaps& maps);

}  // namespace docx
