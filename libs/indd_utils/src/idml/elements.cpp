/*
 * Turns two kinds of document data, a layout grid and the style mapping lists, into IDML elements
 * on an XML writer that the caller supplies. Both functions close what they open, so they can be
 * called in the middle of a larger part. Values without a known IDML form are left out, and for
 * style mappings a warning on the context says so.
 */
#include "indd/idml/elements.h"

#include <array>
#include <string>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"

namespace indd {

void write_grid_data_information(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddGridData& grid) {
  writer.start_element("GridDataInformation");
  writer.attr("FontStyle", grid.font_style);
  writer.attr("PointSize", format_number(grid.point_size));
  writer.attr("CharacterAki", format_number(grid.character_aki));
  writer.attr("LineAki", format_number(grid.line_aki));
  // A scale other than exactly 1 gives no attribute at all.
  if (grid.horizontal_scale == 1) writer.attr("HorizontalScale", "100");
  if (grid.vertical_scale == 1) writer.attr("VerticalScale", "100");
  // The four codes are matched as one set, so a single different code drops all three alignment
  // attributes.
  if (grid.alignment_codes == std::array<uint32_t, 4>{3, 0, 3, 1}) {
    writer.attr("LineAlignment", "LeftOrTopLineJustify");
    writer.attr("GridAlignment", "AlignEmCenter");
    writer.attr("CharacterAlignment", "AlignEmCenter");
  }
  if (auto family = ctx.document.font_families.find(grid.font_family); family != ctx.document.font_families.end())
    write_idml_properties(writer, {{"AppliedFont", IdmlValue{"string", id_string(ctx.document, family->second).first}}});
  writer.end_element();
}

void write_style_mappings(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view owner,
                          const InddStyleMappings& mappings) {
  auto write_list = [&](const std::vector<InddStyleMapping>& list, std::string_view element) {
    for (size_t i = 0; i < list.size(); ++i) {
      const InddStyleMapping& mapping = list[i];
      static constexpr std::array<const char*, 3> kRules = {"StyleMappingRule", "GroupMappingRule",
                                                            "StyleToGroupMappingRule"};
      // Tested before start_element, so a skipped mapping leaves no open element, and kRules is
      // not indexed past its end.
      if (mapping.rule >= kRules.size()) {
        ctx.warn(std::string(owner) + ": " + std::string(element) + " " + std::to_string(i) + " with rule " +
                 std::to_string(mapping.rule) + " left out");
        continue;
      }
      writer.start_element(element);
      // The index counts skipped mappings too: if entry 0 is left out, the next one still ends in
      // 1.
      writer.attr("Self", std::string(owner) + std::string(element) + std::to_string(i));
      // Rule 1 marks both names with ":*", rule 2 the destination alone, rule 0 neither.
      writer.attr("SourceStyleName", mapping.rule == 1 ? mapping.source + ":*" : mapping.source);
      writer.attr("DestinationStyleName", mapping.rule != 0 ? mapping.destination + ":*" : mapping.destination);
      writer.attr("MappingRuleType", kRules[mapping.rule]);
      writer.end_element();
    }
  };
  write_list(mappings.paragraph, "ParaStyleMapping");
  write_list(mappings.character, "CharStyleMapping");
  if (mappings.other_count != 0)
    ctx.warn(std::string(owner) + ": " + std::to_string(mappings.other_count) + " table or cell style mappings left out");
}

}  // namespace indd
