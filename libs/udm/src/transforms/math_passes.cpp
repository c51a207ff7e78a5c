/*
 * Runs the math conversions over a whole document and offers a cheaper test of whether there is
 * anything to convert. The test only reads: it goes through the runs of each section's body,
 * header and footer until it meets an inline frame, a math object or a math font. The conversion
 * rewrites the blocks in place, one pass after another over the full document, from decoded glyphs
 * through fractions, limits and cases to fences, and adds up what each pass changed.
 */
#include "udm/transforms/math_passes.h"

#include "common.h"
#include "frames.h"
#include "udm/transforms/fences.h"
#include "udm/transforms/frame_cases.h"
#include "udm/transforms/frame_fraction.h"
#include "udm/transforms/frame_limit.h"

namespace udm {
namespace {

template <typename F>
void for_each_list(Document& document, F&& f) {
  for (Section& s : document.sections) {
    f(s.body);
    f(s.header);
    f(s.footer);
  }
}

}  // namespace

bool has_math_work(const Document& document, const GlyphTable& table) {
  bool found = false;
  // Runs mostly share a few fonts: a name is looked for once in a row.
  const std::string* last_name = nullptr;
  bool last_math = false;
  auto math_name = [&](const std::string& name) {
    if (!last_name || *last_name != name) {
      // Only the address is kept, so the name must stay in place during the scan; the document is
      // const here.
      last_name = &name;
      // is_math_font trims the name itself, table.find does not.
      last_math = is_math_font(name) || table.find(support::trim_white_space(name));
    }
    return last_math;
  };
  auto look = [&](const std::vector<Block>& blocks) {
    for_each_paragraph(blocks, [&](const Paragraph& p) {
      for (const TextRun& run : p.runs) {
        // Leaves only this paragraph; later ones stop at their first run. It also keeps the
        // assignments below from turning a hit back to false.
        if (found) return;
        if (std::holds_alternative<content::Frame>(run.content)) {
          found = transforms::inline_frame(run) != nullptr;
          continue;
        }
        // A radical sign set as text may join a math object.
        if (std::holds_alternative<content::Math>(run.content)) {
          found = true;
          continue;
        }
        if (!transforms::is_text_run(run)) continue;
        const PropertyValue* font = transforms::effective_run_attr(document, p, run, "AppliedFont");
        const std::string* name = font ? font->as_string() : nullptr;
        found = name && math_name(*name);
      }
    });
  };
  for (const Section& s : document.sections) {
    look(s.body);
    look(s.header);
    look(s.footer);
    if (found) break;
  }
  return found;
}

MathPassCounts run_math_passes(Document& document, const GlyphTable& table, std::vector<TransformNote>& notes,
                               FontCharCounts& fonts_without_table) {
  // The passes read only the document's style tables, which none of them changes.
  const Document& styles = document;
  MathPassCounts counts;
  // Without families nothing can be decoded, but the frame and fence passes still run.
  if (!table.families.empty())
    for_each_list(document, [&](std::vector<Block>& blocks) {
      for (Block& b : blocks) counts.decoded += decode_math_glyphs(b, table, styles, notes, fonts_without_table);
    });
  // Each pass finishes the whole document before the next starts, so later ones see the decoded
  // text and converted frames.
  for_each_list(document,
                [&](std::vector<Block>& blocks) { counts.fractions += convert_frame_fractions(blocks, styles); });
  for_each_list(document, [&](std::vector<Block>& blocks) { counts.limits += convert_frame_limits(blocks, styles); });
  for_each_list(document, [&](std::vector<Block>& blocks) { counts.cases += convert_frame_cases(blocks, styles); });
  for_each_list(document, [&](std::vector<Block>& blocks) { counts.fences += convert_fences(blocks); });
  return counts;
}

}  // namespace udm
