// Math-font decoding: the glyph maps of the textbook math fonts, the decoding of runs set in
// them into text and equation trees, and the steps that place what those glyphs draw over
// neighbouring runs (radicals, accents, overbars, decorations, scripts, root indices).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "udm/document.h"
#include "udm/math.h"
#include "udm/transform_note.h"

namespace udm {

// ---- glyph maps -----------------------------------------------------------------------------

// What one glyph code of a family draws.
struct GlyphEntry {
  std::string t;                      // the text it stands for; empty for marks and bar pieces
  std::optional<std::string> p;       // its part: num, den, bar, sign, over, after, back, left
  std::optional<std::string> script;  // sup or sub
  std::optional<double> w;            // extent it covers, in em
  std::optional<double> adv;          // its own advance, in em (radical signs)
  std::optional<std::string> acc;     // the mark placed over the covered text
  std::optional<uint64_t> n;          // back accents: characters covered
  bool i = false, b = false, fence = false;
  bool operator==(const GlyphEntry&) const = default;
};

// Glyph code keys ("0x5E") to entries or advances; ordered by key bytes.
using GlyphMap = std::map<std::string, GlyphEntry, std::less<>>;
using AdvanceMap = std::map<std::string, double, std::less<>>;

struct FamilyTable {
  std::string role;  // "text", "fraction" or "radical"; anything else assembles as text
  GlyphMap map;
  AdvanceMap advance;
  AdvanceMap advance_italic;
  std::optional<std::string> base;
  bool bars_left = false;
  bool frac_den_first = false;
  bool bold = false, upright = false, upper = false;
  bool operator==(const FamilyTable&) const = default;
};

struct GlyphTable {
  std::map<std::string, FamilyTable, std::less<>> families;

  // One map's JSON text, aliases resolved; the error is the reader's text.
  static std::expected<GlyphTable, std::string> from_json(std::string_view text);

  // The family of a name that has glyphs to decode: none for a name without a family and for a
  // family whose map is empty (such a family counts as having no table).
  const FamilyTable* find(std::string_view name) const;
};

// The two maps built into the program ("fonts/eh-glyphs.json", "fonts/np-glyphs.json").
std::string_view eh_glyph_map_json();
std::string_view np_glyph_map_json();
// Both maps parsed, the NP_ families inserted over the EH table; the error names the map that
// did not parse.
std::expected<GlyphTable, std::string> load_glyph_maps();

// ---- decoding ---------------------------------------------------------------------------------

// Textbook math fonts and the common math and symbol families.
bool is_math_font(std::string_view family);

// The entry of a glyph code: under its two-digit key, else its unpadded key.
const GlyphEntry* glyph_code_key(const GlyphMap& map, char32_t code);

struct DecodedGlyph {
  std::optional<double> w;
  std::optional<uint64_t> n;
  std::string t;
  std::optional<std::string> p;
  std::optional<std::string> acc;
  std::optional<std::string> script;
  bool from_following_run = false;
  bool operator==(const DecodedGlyph&) const = default;
};

// One glyph per character; unmapped codes up to U+00FF become "[{family}:0x{code}]" (GLYPH001).
std::vector<DecodedGlyph> decode_glyph_run(std::string_view text, std::string_view family, const GlyphMap& map,
                                           std::vector<TransformNote>& notes);

// Appends text to an equation, extending a trailing text node.
void push_math_text(MathNodes& nodes, std::string_view text);

// ---- assembly of one run --------------------------------------------------------------------

struct AssembledRun {
  std::string text;  // what the run reads as
  MathNodes nodes;   // its equation; empty when it stays text
};

AssembledRun assemble_fractions(std::vector<DecodedGlyph> glyphs, std::string_view family_name,
                                const FamilyTable& family, std::vector<TransformNote>& notes);

// Three consecutive parts of a text; joined they give the text again.
struct TextSplit {
  std::string first, middle, last;
  bool operator==(const TextSplit&) const = default;
};
// head, the last n non-blank characters (blanks between them included), trailing white space.
TextSplit split_tail_by_count(std::string_view text, uint64_t n);
// head, the tail whose estimated width stays within w em, trailing white space.
TextSplit split_tail_by_width(std::string_view text, double w);
// leading white space, the first n non-blank characters (all with no limit), rest.
TextSplit split_head_by_count(std::string_view text, std::optional<uint64_t> n);

// ---- per-run records and measuring ----------------------------------------------------------

struct RadicalRunSummary {
  uint64_t signs = 0;
  uint64_t bars = 0;
  double max_cover = 0;  // em, times the run's horizontal scale
  bool sign_first = false;
  uint8_t kind = 2;  // 0 radical glyphs only, 1 with other glyphs, 2 no radical candidate
};

// A run of a fraction family that holds only bar pieces, with the notes held back from it.
struct BarRunPiece {
  RadicalRunSummary summary;
  std::vector<TransformNote> held_notes;
};

struct RunMetrics {
  const FamilyTable* family = nullptr;
  double size = 12;  // points
  double hscale = 1;
  double tracking = 0;
  bool italic = false;
};

double glyph_advance(const RunMetrics& metrics, char32_t c);
double script_width(const RunMetrics& metrics, const MathNodes& nodes);
std::optional<double> run_width(const TextRun& run, const RunMetrics& metrics);
std::optional<PropertyValue> take_attr(PropertyMap& attrs, std::string_view key);

// ---- the decoding pass ----------------------------------------------------------------------

// Font name -> characters left as they were, for math fonts without a glyph table.
using FontCharCounts = std::map<std::string, uint64_t, std::less<>>;

// Decodes the math-font runs of a paragraph block, or of a table's cells; answers the number of
// runs (or run groups) decoded. `styles` is read for its style tables only.
uint64_t decode_math_glyphs(Block& block, const GlyphTable& table, const Document& styles,
                            std::vector<TransformNote>& notes, FontCharCounts& fonts_without_table);
uint64_t decode_paragraph_math(Paragraph& paragraph, const GlyphTable& table, const Document& styles,
                               std::vector<TransformNote>& notes, FontCharCounts& fonts_without_table);

// How each run is measured; `context` is the paragraph the runs belong to.
std::vector<RunMetrics> script_position(const std::vector<TextRun>& runs, const Document& styles,
                                        const Paragraph& context, const GlyphTable& table);
RadicalRunSummary radical_run_summary(std::string_view text, const GlyphMap& map);
bool fraction_parts_complete(const std::vector<DecodedGlyph>& glyphs, std::string_view family_name,
                             const FamilyTable& family);

// Steps of the pass that work across the runs of one paragraph; the record lists are parallel
// to its runs and kept so.
void assemble_radicals(Paragraph& paragraph, std::vector<RadicalRunSummary>& summaries,
                       std::vector<std::optional<BarRunPiece>>& pieces, std::vector<RunMetrics>& metrics,
                       std::vector<TransformNote>& notes);
void assemble_left_bar_radicals(Paragraph& paragraph, std::vector<RadicalRunSummary>& summaries,
                                std::vector<std::optional<BarRunPiece>>& pieces, std::vector<RunMetrics>& metrics,
                                std::vector<TransformNote>& notes);
void attach_decorations(Paragraph& paragraph, const std::vector<RunMetrics>& metrics,
                        std::vector<TransformNote>& notes);
// Accents over following text, back accents, overbars; the mark runs that held only a mark go.
void place_marks(Paragraph& paragraph, std::vector<TransformNote>& notes);
// NP_ scripts, their bases and split scripts.
void assemble_np_scripts(Paragraph& paragraph, const Document& styles);
// A superscript just before a radical without an index becomes its index.
void attach_root_indices(Paragraph& paragraph);

}  // namespace udm
