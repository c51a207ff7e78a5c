// The composing context of one DOCX write: borrowed inputs, registries, diagnostics, tallies and
// the state the writers of the document part hand to each other.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docx/media.h"
#include "docx/numbering.h"
#include "docx/package.h"
#include "docx/props.h"
#include "udm/document.h"

namespace docx {

// Word style ids of the document's InDesign styles, by style id.
struct StyleNameMaps {
  std::map<std::string, std::string, std::less<>> paragraph;
  std::map<std::string, std::string, std::less<>> character;
  // The name Word shows for each paragraph and character style, by style id: unique in the
  // package, without InDesign's internal "$ID/" prefix.
  std::map<std::string, std::string, std::less<>> names;
};

namespace body {

class ParagraphRuns;

// The backing shape of a text frame in flow mode (the page shape behind it).
struct BackingShape {
  struct Stroke {
    std::string swatch;
    std::optional<double> tint;
    double weight = 0;
  };
  struct Fill {
    std::string swatch;
    std::optional<double> tint;
  };
  std::optional<Stroke> stroke;
  std::optional<Fill> fill;
  std::vector<std::string> frame_ids;
  std::array<double, 4> gaps{};  // top, left, bottom, right
  double width = 0;
  bool approximated = false;
};

// First-line metrics of a paragraph; kind 0 full, 1 simple, 2 none.
struct LineMetrics {
  double first_baseline = 0, em_height = 0, line_baseline = 0, max_size = 0;
  bool mixed = false;
  uint8_t kind = 2;
};

struct ParagraphLeadingState {
  double line = 0;
  double dominant = 0;
  double extra_after = 0;
  LineMetrics metrics;
  uint8_t kind = 2;
};

// Row facts of the table being written.
struct RowState {
  bool exact = false;
  std::optional<std::pair<double, double>> floor;  // top, bottom
  bool zero_padding = false;
};

// A frame written as text: its fill as character shading, its stroke (or fill) as a border.
struct FrameBox {
  std::optional<std::string> fill;
  std::optional<std::string> border_color;
  uint32_t border_size = 0;   // eighths of a point
  uint32_t border_space = 0;  // points
};

// The per-section counters of the document part's summaries.
struct FlowCounters {
  uint64_t placed_pictures = 0, shape_drawings = 0, scaled_down = 0;            // DOCX082
  uint64_t lines = 0, backgrounds = 0, unpainted = 0;                           // DOCX083
  uint64_t frames_kept = 0, frames_approximated = 0;                            // DOCX090
  uint64_t frames_as_text = 0, frames_as_text_boxed = 0, empty_frames_dropped = 0;  // DOCX079
  uint64_t one_cell_tables = 0, one_cell_approximated = 0;                      // DOCX078
  uint64_t grids = 0, grid_frames = 0, grids_scaled = 0, rows_broken = 0;       // DOCX080
  uint64_t off_grid = 0, off_grid_frames = 0, refused = 0, refused_frames = 0;  // DOCX081
};

// The approximation tallies summarised once at the end of a write.
struct Tally {
  std::map<std::string, uint64_t, std::less<>> fallback;
  std::map<std::string, uint64_t, std::less<>> tab_leaders;
  std::map<std::string, uint64_t, std::less<>> mathml;
  std::map<std::string, uint64_t, std::less<>> stroke_types;  // cell edges written as single lines, by type
  // Paragraph rule notes by code: the first note's text and how many paragraphs met the case.
  std::map<std::string, std::pair<std::string, uint64_t>, std::less<>> rule_notes;
  std::vector<std::string> fixed_boxes, grown_boxes, taller_boxes;
  // Grid positions of tables written as empty cells (DOCX004): the first ones are told one by
  // one, the rest counted.
  uint64_t empty_cells = 0;
};
inline constexpr uint64_t kEmptyCellsTold = 100;

// The relationship ids of a section's header and footer parts: the default parts, and the even
// parts holding the left pages' running heads.
struct HeaderFooterIds {
  std::optional<std::string> header, header_even, footer, footer_even;
};

struct Ctx {
  Ctx(const udm::Document& document, const DocxOptions& options, const StyleNameMaps& style_ids,
      NumberingRegistry& numbering);

  void push_diagnostic(DiagLevel level, std::string_view code, std::string message);

  // Borrowed inputs and copied settings.
  const udm::Document& doc;
  const DocxOptions& options;
  const StyleNameMaps& style_ids;
  NumberingRegistry& numbering;
  std::shared_ptr<ImageConverter> converter;
  double image_dpi = 220.0;
  double shape_dpi = 150.0;
  uint64_t shape_budget = 0;
  bool page_mode = false;
  bool write_equations = true;

  // Registries.
  Media media;
  std::shared_ptr<IccShapeColors> colors;
  std::vector<HeaderFooterIds> header_footer_ids;
  // The faces Word sets the text in (the document's own where installed, else the substitutes),
  // by face key, for measuring; empty gates every estimate off.
  fonts::PageFaces faces;

  // Diagnostics and accumulators.
  std::vector<DocxDiagnostic> diagnostics;
  std::unordered_set<std::string> seen;
  Tally tally;
  std::vector<std::pair<std::string, bool>> running_heads;  // Word style name, some occurrence had no cached text
  std::set<std::string, std::less<>> body_styles;
  std::set<std::string, std::less<>> blend_notes;
  FlowCounters flow_counters;

  // Writer-to-writer state of the document part.
  std::optional<double> pending_space_before;
  std::optional<double> text_width;
  RowState row_state;
  std::optional<ParagraphLeadingState> prev_leading;
  bool box_start = false;
  bool in_header_footer = false;
  bool in_text_box = false;
  bool in_cell = false;        // the first nested-content flag
  bool in_frame_cell = false;  // the second nested-content flag
  bool indent_to_here = false;
  std::optional<std::string> pending_paragraph;
  std::optional<std::string> pending_anchor_xml;
  std::unordered_map<std::string, std::vector<udm::Block>> frame_content;
  std::map<std::string, BackingShape, std::less<>> frame_table;
  std::set<std::string, std::less<>> frames_written;
  std::optional<ParaBorder> prev_bottom_border;
  bool prev_border_altered = false;
  std::optional<std::vector<std::string>> prev_frame_ids;
  std::set<std::string, std::less<>> carried_end_breaks;
  std::optional<FrameBox> run_box_style;
  std::optional<std::string> run_underline_override;
  std::optional<double> run_size_override;  // points: a ruby reading's size
  // Horizontal-in-vertical runs: the last such run and its w:eastAsianLayout id, shared by the
  // w:r elements of one run.
  const udm::TextRun* vertical_in_line_run = nullptr;
  uint32_t vertical_in_line_ids = 0;
  // Footnotes and endnotes referenced in the body, in order: a note's id is its position from 1.
  std::vector<const udm::content::Note*> footnotes, endnotes;
  bool in_note = false;
  // While a note's text is written, until the mark that opens it: the note's kind.
  std::optional<udm::NoteKind> note_mark;
  uint32_t drawing_ids = 0;
  uint32_t table_depth = 0;  // tables being written, the outermost counting 1
  SlotCache attr_cache;
  // The first paragraph of each inline frame's story by (story id, host paragraph id), built on
  // first use.
  std::optional<std::unordered_map<std::string, const udm::Paragraph*>> inline_frame_index;
  // The runs of the paragraph being written, with their views: the run writer takes a run's views
  // from there instead of building them again.
  const ParagraphRuns* paragraph_runs = nullptr;
};

// Adds one to an approximation key.
void count_fallback(Ctx& ctx, std::string_view key);
// Pushes the summary diagnostics of the tallies and empties them.
void summarize_fallbacks(Ctx& ctx);

// The page margins of a section in points: its first page's own margins, each when it is finite
// and not negative (left and right only when both are and they leave room between them), else
// 56.7 pt.
struct PageMargins {
  double top = 56.7, right = 56.7, bottom = 56.7, left = 56.7;
};
PageMargins section_margins(const udm::Section& section);

// The width text can take when nothing narrower is known: the first section's page width less
// its left and right margins, else 481.9 pt.
double default_text_width(const udm::Document& document);

}  // namespace body
}  // namespace docx
