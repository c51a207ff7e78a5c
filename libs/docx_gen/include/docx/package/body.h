// The body writers: document part, story, paragraphs, runs, tables and cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/text_writer.h"
#include "docx/context/props.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx::body {

// ---- document part and story writer ----------------------------------------------------------

// With a sink, the text is also handed to it as it is written: a first piece once it holds
// `first_piece` bytes, then pieces of at least `piece_size` bytes, the last when the part is
// complete (the only one for a shorter part).
std::string write_document_xml(Ctx& ctx, XmlSink* sink = nullptr, size_t first_piece = 0, size_t piece_size = 0);

// Page mode: a section (its master items added, when it has them) as the page writer and the
// shape pass take it, its anchored objects placed on their pages from the estimated line layout.
udm::Section compose_page_section(Ctx& ctx, udm::Section section);
// A header ("w:hdr") or footer ("w:ftr") part.
Xml write_hdr_ftr_part(std::string_view root, Ctx& ctx, const std::vector<udm::Block>& blocks);
// word/footnotes.xml or word/endnotes.xml: the separators, then the text of each note the body
// referenced; none when the body referenced no note of the kind.
std::optional<Xml> write_notes_part(Ctx& ctx, udm::NoteKind kind);
void write_picture_paragraph(Xml& xml, Ctx& ctx, const udm::ImageBlock& block, std::optional<std::string_view> jc,
                             double space_before);
void write_image_placeholder_para(Xml& xml, std::string_view name);

// The shape each text frame of an anchored group lies on, by the text frame's member name, from
// the object's frames (every frame of the runs with its id, in run order); none unless every text
// frame of the object lies on a painted closed shape and no member is a picture.
std::optional<std::unordered_map<std::string, udm::FrameContent>> text_frame_backdrops(
    const std::vector<const udm::FrameContent*>& items);
// The frames of a paragraph's runs by object id, in run order: gathered once where each frame
// asks for the other frames of its object.
using FramesById = std::unordered_map<std::string_view, std::vector<const udm::FrameContent*>>;
FramesById frames_by_id(const std::vector<udm::TextRun>& runs);
// A paragraph holding only white space and one inline text frame: the frame's key and item.
std::optional<std::pair<std::string, const udm::content::Frame*>> lone_inline_frame(const udm::Paragraph& paragraph);
// The blocks without an anchored_in that names the host paragraph.
std::vector<udm::Block> strip_anchored_in(std::vector<udm::Block> blocks, const udm::Paragraph& host);
// A frame's story as a one-cell table carrying the frame's width, fill, stroke and insets.
void write_frame_cell_table(Xml& xml, Ctx& ctx, const udm::FrameContent& frame, const std::vector<udm::Block>& blocks);
// The paragraph cut before the character at `offset` of run `run`: the first part loses its
// space after, the second its space before and first-line indent.
std::optional<std::pair<udm::Paragraph, udm::Paragraph>> split_paragraph_at(const udm::Paragraph& paragraph, size_t run,
                                                                           size_t offset);

// ---- paragraphs -----------------------------------------------------------------------------

void write_paragraph(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph);
// The paragraph's runs, anchored objects and groups among them.
void write_paragraph_runs(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph);
// The paragraph rule "Above" or "Below", when that rule is on: a border, or, for a rule that
// spans the baseline behind the text (a "reversed" heading), the paragraph's shading.
struct ParaRule {
  std::optional<ParaBorder> border;
  std::optional<std::string> shading;
};
ParaRule para_rule_borders(Ctx& ctx, const AttrView& attrs, std::string_view side, std::string_view paragraph_id);
std::optional<double> rule_attr_f64(const AttrView& attrs, std::string_view side, std::string_view suffix);
// The frame of a paragraph's ext "frame" and its backing shape, in flow mode outside nested content.
std::optional<std::pair<std::string, BackingShape>> paragraph_frame(const Ctx& ctx, const udm::PropertyMap& ext);

// Visible characters of a text: code points from U+0020 outside U+007F..U+009F.
size_t visible_chars(std::string_view text);

// ---- runs -----------------------------------------------------------------------------------

void write_inlines(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run);
void write_run_format(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run);
double hex_luminance(std::string_view hex);
// The text of the mi, mn, mo, ms and mtext elements of a MathML text; none when it does not parse.
std::optional<std::string> mathml_plain_text(std::string_view mathml);
// True when every node of the list is well formed (no empty fraction part, radicand or script).
bool math_well_formed(const udm::MathNodes& nodes);

// ---- frames written as text ----------------------------------------------------------------

// A frame's box style: the fill as shading, the stroke (or the fill) as a border of
// round(weight × 8) eighths (2..96, 4 without a stroke), the space held to 0..2 points.
std::optional<FrameBox> make_frame_box(std::optional<std::string> fill, std::optional<std::pair<std::string, double>> stroke,
                                       double space);
// From the frame's own record, else from the shape it sits on.
std::optional<FrameBox> frame_prefs_box(Ctx& ctx, const udm::FrameContent& frame);
// From the first of the shapes behind the frame.
std::optional<FrameBox> frame_box_style(Ctx& ctx, const udm::FrameContent& frame, const std::vector<udm::VectorShape>& shapes);
// The only block when it is a paragraph without frame runs.
std::optional<udm::Paragraph> sole_text_paragraph(const std::vector<udm::Block>& blocks);
bool runs_are_blank(const std::vector<udm::TextRun>& runs);
bool blocks_are_blank(const std::vector<udm::Block>& blocks);
void collect_text_stories(const std::vector<udm::Block>& blocks, std::unordered_set<std::string>& stories, int depth = 0);
double shapes_bottom(const std::vector<udm::VectorShape>& shapes, double height);
// The paragraph's RuleBelow as a filled rectangle in the frame's box, when it is one.
std::vector<udm::VectorShape> inline_frame_rule(const udm::Document& document, const udm::FrameContent& frame,
                                                const udm::Paragraph& paragraph);
// The answer blank of a textbook exercise: spacer widths before and after the text, and the
// underline colour (the rule's).
struct AnswerBlank {
  double left = 0, right = 0;
  std::string colour;
};
std::optional<AnswerBlank> answer_blank_layout(const udm::Paragraph& paragraph, Ctx& ctx, const udm::FrameContent& frame);
// The paragraph's runs at the frame's anchor, with the box style as character shading and border.
void write_runs_with_box_style(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, std::optional<FrameBox> box);

// The run that anchors an object inside a text box.
struct HostMetrics {
  double point_size = 12;
  double baseline_shift = 0;
  std::optional<double> leading;
};
// What a text box gets in place of an object Word cannot nest in it.
void write_inline_objects(Xml& xml, Ctx& ctx, const std::string& id, const udm::FrameContent& frame,
                          const HostMetrics& host);

// ---- tables and cells -----------------------------------------------------------------------

void write_table(Xml& xml, Ctx& ctx, const udm::Table& table);

struct EdgeStroke {
  uint32_t size = 2;
  std::optional<std::string> color;  // none: the edge is nil
  std::string_view style = "single";  // Word's border style: single, dotted or dashed
};
struct CellBorders {
  std::optional<std::string> fill;
  EdgeStroke top, left, bottom, right;
  uint32_t diagonal_size = 0;
  std::string_view diagonal_style = "single";
  std::optional<std::string> tl2br, tr2bl;
  bool edges = true;
};
struct CellInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};
struct CellGrid {
  std::unordered_map<uint64_t, const udm::TableCell*> positions;  // row << 32 | column
  uint64_t rows = 0, columns = 0;
  const udm::TableCell* at(uint64_t row, uint64_t column) const;
};

CellGrid build_cell_grid(const std::vector<udm::TableRow>& rows, uint64_t row_count, uint64_t column_count);
CellBorders cell_borders(Ctx& ctx, const udm::TableCell& cell, const std::optional<std::string>& region,
                         const udm::Table* table, const CellGrid* grid);
// `cache`, when given, is the write's slot cache of the document's styles.
std::optional<CellInsets> cell_text_insets(const udm::Document& document, const udm::TableCell& cell,
                                           const SlotCache* cache = nullptr);
std::pair<double, double> cell_leading_overflow(const udm::Document& document, const udm::TableCell& cell,
                                                const SlotCache* cache = nullptr);
void write_cell_pr(Xml& xml, long long width, uint64_t span, std::optional<std::string_view> vmerge,
                   const udm::TableCell* cell, const CellBorders* borders, const CellInsets* insets);

}  // namespace docx::body
