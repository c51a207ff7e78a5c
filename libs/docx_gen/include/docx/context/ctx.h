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
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "images/media.h"
#include "docx/context/numbering.h"
#include "docx/context/options.h"
#include "docx/context/props.h"
#include "raster/renderer.h"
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

struct ShapesBeside;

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
  std::vector<std::string> light_text;  // DOCX096: paragraphs in light text left on white paper
};

// A picture drawn for page shapes, or (with `shapes`) the shapes kept as DrawingML, waiting to
// be placed at its page position.
struct PagePicture {
  std::string name;  // "shadow:" begins the name of a drop-shadow picture
  std::string rel_id;
  std::vector<udm::VectorShape> shapes;
  std::vector<std::string> members;  // ids of the page objects the picture covers
  udm::Box bounds{};                 // x0, y0, x1, y1 in page points
  uint64_t page_index = 0;
  double rotation_deg = 0;
};

// The PNG drawn for an object's vector shapes, and how far it reaches beyond their geometry.
struct ShapePicture {
  std::string rel_id;
  double left = 0, top = 0, right = 0, bottom = 0;
};

// An object written in reading order between the blocks of a story: a free-standing picture
// block, or a picture made for page shapes; with its page and box (left, top, right, bottom).
struct FlowItem {
  std::variant<udm::Block, PagePicture> content;
  uint64_t page_index = 0;
  udm::Box box{};
};

// The box of a linked chain that a text box is written for: its order in the chain, the chain's
// number and whether the chain's story is vertical.
struct LinkedBox {
  uint64_t order = 0;
  uint64_t chain = 0;
  bool vertical = false;
};

// The paragraph a later box of a linked chain starts in, one for all the boxes that start in it,
// with the offset its first line gives a box's text, measured once per kind of box: (orientation,
// first baseline kind, top aligned, whether the paragraph is one line at the box's width) -> points.
struct LinkedBoxFirst {
  udm::Block block;
  std::map<std::tuple<std::string, std::string, bool, bool>, double> first_line_offsets;
};

// A note written as text after the text that holds it, and the mark that stands for it there.
struct TextNote {
  std::shared_ptr<const udm::content::Note> note;
  std::string mark;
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

// Per page index, the boxes of its objects: (id, box).
using PageObjectBoxes = std::unordered_map<uint64_t, std::vector<std::pair<std::string, udm::Box>>>;

struct Ctx {
  Ctx(const udm::Document& document, const DocxOptions& options, const StyleNameMaps& style_ids,
      NumberingRegistry& numbering);

  void push_diagnostic(DiagLevel level, std::string_view code, std::string message);
  // The text area (width, height) of a page: the first page record with that index among the
  // sections, else the first section's page size that has one, less that section's margins; an
  // A4 page less the first section's margins (481.9 x 728.5 pt without a section) when neither is
  // known. The page records are indexed on the first call.
  std::pair<double, double> page_text_area(uint64_t page_index);

  // Borrowed inputs and copied settings.
  const udm::Document& doc;
  const DocxOptions& options;
  const StyleNameMaps& style_ids;
  NumberingRegistry& numbering;
  std::shared_ptr<images::ImageConverter> converter;
  double image_dpi = 220.0;
  double shape_dpi = 150.0;
  uint64_t shape_budget = 0;
  bool page_mode = false;
  bool write_equations = true;

  // Registries.
  images::Media media;
  images::MediaDeflating media_deflating;  // after `media`: gone, and waited for, before it
  std::shared_ptr<images::IccShapeColors> colors;
  std::vector<HeaderFooterIds> header_footer_ids;
  // The faces Word sets the text in (the document's own where installed, else the substitutes),
  // by face key, for measuring; empty gates every estimate off.
  fonts::PageFaces faces;

  // The text area of each page index (its first record), and of a page without one.
  std::optional<std::unordered_map<uint64_t, std::pair<double, double>>> page_areas;
  std::pair<double, double> page_area_otherwise;

  // Diagnostics and accumulators.
  std::vector<DocxDiagnostic> diagnostics;
  std::unordered_set<std::string> seen;
  Tally tally;
  std::vector<std::pair<std::string, bool>> running_heads;  // Word style name, some occurrence had no cached text
  std::unordered_map<std::string, size_t> running_head_places;  // Word style name -> its place in running_heads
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
  bool in_bare_grid_cell = false;  // a cell without fill of a table of side-by-side text frames
  bool indent_to_here = false;
  std::optional<std::string> pending_paragraph;
  std::optional<std::string> pending_anchor_xml;
  std::unordered_map<std::string, std::vector<udm::Block>> frame_content;
  std::map<std::string, BackingShape, std::less<>> frame_table;
  // Flow mode: paragraphs in light text shaded in the colour of the label under their frame.
  std::map<std::string, BackingShape::Fill, std::less<>> label_shading;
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
  // Copies: the body writer writes copies of paragraphs (splits, frame contents) that do not
  // outlive the body.
  std::vector<std::shared_ptr<const udm::content::Note>> footnotes, endnotes;
  bool in_note = false;
  // While a note's text is written, until the mark that opens it: the note's kind.
  std::optional<udm::NoteKind> note_mark;
  // Notes whose reference stands where Word takes none (a text box, a header or footer, another
  // note), waiting for the end of the text that holds them, in the order met; each text that
  // takes them writes those met since it began. Their marks count on from the notes Word numbers.
  std::vector<TextNote> text_notes;
  uint64_t text_footnotes = 0, text_endnotes = 0;
  // While a note written as text is written, until the mark that opens it: its mark.
  std::optional<std::string> text_note_mark;
  bool run_superscript = false;  // the run written now is a note mark
  uint32_t drawing_ids = 0;

  // Drawings: pictures of shapes and where objects stand.
  std::vector<PagePicture> page_pictures;  // made for page shapes, waiting for their place
  std::map<std::string, ShapePicture, std::less<>> shape_pictures;        // by shape key
  std::map<std::string, udm::DropShadow, std::less<>> word_shadows;       // by shape key
  std::map<std::string, std::vector<std::pair<long long, long long>>, std::less<>> wrap_polygons;  // by object id
  std::map<std::string, uint32_t, std::less<>> stacking;                  // object id -> index, back first
  PageObjectBoxes page_object_boxes;
  std::optional<LinkedBox> linked_box;  // taken by the next text box written
  std::map<std::string, uint64_t, std::less<>> linked_chains;  // chain key -> chain number, from 1
  std::map<std::string, std::shared_ptr<LinkedBoxFirst>, std::less<>> linked_box_first_paragraphs;  // by frame id
  std::map<std::string, double, std::less<>> linked_box_space_before;              // by frame id
  std::map<std::string, std::string, std::less<>> replacement_pictures;            // object id -> rel id
  std::optional<double> pending_first_line_shift;
  bool objects_inline = false;  // objects not on the page are written inline (text-box content)
  std::optional<std::string> transparent_png;
  std::unique_ptr<raster::Renderer> shape_renderer;  // made on the first shape picture
  // The section's shape pictures while they are drawn beside its text (after `shape_renderer`:
  // gone, and waited for, before it).
  std::shared_ptr<ShapesBeside> shapes_beside;
  // Flow objects and anchored objects waiting for the next paragraph.
  std::map<std::string, std::vector<FlowItem>, std::less<>> flow_groups;  // by the key of the block they precede
  std::vector<std::pair<udm::FrameContent, std::vector<udm::Block>>> pending_anchored;
  std::vector<udm::FrameContent> pending_page_objects;  // handed from one text-box list to the next
  // Drawings page composition prepared for positions in a run: (paragraph id, run index) ->
  // (character offset, XML).
  std::map<std::pair<std::string, size_t>, std::vector<std::pair<uint64_t, std::string>>> wrap_anchor_fragments;
  // Objects set aside for the runs that anchor them, by frame key: inline pictures and
  // one-paragraph inline text frames of page-mode text boxes.
  std::unordered_map<std::string, udm::ImageBlock> frame_pictures;
  std::unordered_map<std::string, udm::Paragraph> frame_paragraphs;
  // Anchored groups: their text frames' backdrop shapes (member name -> shape record), groups
  // whose only picture stands bare, groups written by the story writer, bounds of drawn group
  // pictures and the groups already drawn.
  std::unordered_map<std::string, std::unordered_map<std::string, udm::FrameContent>> group_members;
  std::set<std::string, std::less<>> bare_picture_groups, groups_written_inline;
  std::map<std::string, udm::Box, std::less<>> group_bounds;
  std::set<std::string, std::less<>> drawn_groups, room_written;
  // The ids of the section's labels drawn as a shape and a text box on the page.
  std::vector<std::string> placed_labels;
  // Story ids whose paragraphs show visible text, built on first use.
  std::optional<std::unordered_set<std::string>> stories_with_text;
  // Frame ids already counted for DOCX090.
  std::set<std::string, std::less<>> backdrops_counted;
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

// The A4 page whose side every writer takes where a page's own is not a positive finite number.
inline constexpr double kDefaultPageWidth = 595.3, kDefaultPageHeight = 841.9;
std::pair<double, double> usable_page_size(double width, double height);

// The page margins of a section in points: its first page's own margins, each when it is finite
// and not negative (left and right only when both are and they leave room between them), else
// 56.7 pt.
struct PageMargins {
  double top = 56.7, right = 56.7, bottom = 56.7, left = 56.7;
};
PageMargins section_margins(const udm::Section& section);
// The margins a section is written with: the page's own in flow mode (section_margins); page mode
// places every drawing on the page and keeps 56.7 pt on each side (its bands move top and bottom).
PageMargins written_margins(const udm::Section& section, bool page_mode);

// Every text width below, and Ctx::page_text_area, is the page's less the margins its section is written
// with, so that what is sized to the column fits the column Word lays out.
//
// The width text can take when nothing narrower is known: the first section's page width less
// its left and right margins, else 481.9 pt.
double default_text_width(const udm::Document& document, bool page_mode);

// A text box's content being written: its blocks stand in a box of the given text width, at the
// box's start and as in a cell; the flags and width are restored on leaving.
class TextBoxScope {
 public:
  TextBoxScope(Ctx& ctx, double text_width)
      : ctx_(ctx), in_text_box_(ctx.in_text_box), box_start_(ctx.box_start), in_cell_(ctx.in_cell), text_width_(ctx.text_width) {
    ctx.in_text_box = ctx.box_start = ctx.in_cell = true;
    ctx.text_width = text_width;
  }
  ~TextBoxScope() {
    ctx_.in_text_box = in_text_box_;
    ctx_.box_start = box_start_;
    ctx_.in_cell = in_cell_;
    ctx_.text_width = text_width_;
  }
  TextBoxScope(const TextBoxScope&) = delete;
  TextBoxScope& operator=(const TextBoxScope&) = delete;

 private:
  Ctx& ctx_;
  bool in_text_box_, box_start_, in_cell_;
  std::optional<double> text_width_;
};

}  // namespace body
}  // namespace docx
