// The text writer as the rooms below it call it: nested blocks written back through it, and the
// paragraph leading, swatch and table-style facts it owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/props.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx::body {

// ---- nested content -------------------------------------------------------------------------

void write_blocks(Xml& xml, Ctx& ctx, const std::vector<udm::Block>& blocks, bool nested);
// The notes queued in `text_notes` from `from` on, written as text where the text that holds them
// ends: each note's blocks, opened by its mark, in the order met (notes met in them join the
// queue); the queue is then cut back to `from`. Called with the flags of that text still set.
void write_notes_as_text(Xml& xml, Ctx& ctx, size_t from);
void write_spacer_paragraph(Xml& xml);
bool is_vertical_story(const udm::BlockMeta& meta);
inline bool is_vertical_story(const udm::Block& block) { return is_vertical_story(block.meta()); }
// Opens a cell of a flow-mode grid: w:tc and w:tcPr with its width, span and merge; the caller
// adds the rest and closes both.
void write_grid_cell(Xml& xml, long long width, uint64_t span, std::optional<std::string_view> vmerge);

// ---- paragraph facts ------------------------------------------------------------------------

// A swatch and tint as "RRGGBB"; reports a swatch the registry does not hold (DOCX006).
std::optional<std::string> swatch_hex(Ctx& ctx, std::optional<std::string_view> swatch, std::optional<double> tint_pct);

// Leading facts of a paragraph's runs.
enum class LeadingKind : uint8_t { None, Uniform, Mixed };
struct DominantLeading {
  LeadingKind kind = LeadingKind::None;
  double leading = 0;
};
DominantLeading dominant_run_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                     const SlotCache* cache = nullptr);
bool run_sets_leading(const udm::Document& document, const udm::Paragraph& paragraph, double leading,
                      const SlotCache* cache = nullptr);
// `dom`, when given, is the paragraph's dominant_run_leading, saving its computation.
bool inline_math_exceeds_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                 const DominantLeading* dom = nullptr, const SlotCache* cache = nullptr);
double run_top_extent(const udm::Document& document, const udm::Paragraph& paragraph, const udm::TextRun& run,
                      const SlotCache* cache = nullptr);
// How far the first line's tallest text rises above 0.8 of the leading; `index` is the writer's
// build_inline_frame_index (story id, NUL, host paragraph id -> first paragraph of the inline
// frame's story).
double first_line_overshoot(const udm::Document& document, const udm::Paragraph& paragraph,
                            const std::unordered_map<std::string, const udm::Paragraph*>& index,
                            const DominantLeading* dom = nullptr, const SlotCache* cache = nullptr);
std::unordered_map<std::string, const udm::Paragraph*> build_inline_frame_index(const udm::Document& document);

// ---- table styles ---------------------------------------------------------------------------

std::optional<std::string> cell_region_style(const udm::StyleMap& table_styles, const udm::Table& table, bool header,
                                             bool footer);
const udm::PropertyValue* table_style_attr(const udm::StyleMap& cell_styles, const udm::TableCell& cell,
                                           const std::optional<std::string>& region, std::string_view key);
const udm::PropertyValue* table_style_lookup(const udm::StyleMap& table_styles, const udm::Table& table,
                                             std::string_view key);

}  // namespace docx::body
