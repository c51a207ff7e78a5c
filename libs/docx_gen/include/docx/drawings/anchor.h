// The drawing writers: pictures, floating and inline drawings, frame shapes, text boxes, vector
// shapes as DrawingML and shape pictures. Lengths come in points and are written in EMU
// (points × 12700, halves away from zero); rotations in 1/60000 degree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docx/composition/compose.h"
#include "docx/context/ctx.h"
#include "images/shape_color.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx {

inline constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kPictureNs = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view kShapeNs = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
inline constexpr std::string_view kGroupNs = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";

using Attrs = std::vector<std::pair<std::string, std::string>>;
using Crop = images::Crop;

// Points to EMU, halves away from zero, held to the range of the schema type written: emu for
// coordinates (ST_Coordinate, ±27,273,042,316,900), positive_emu for extents and path sizes
// (ST_PositiveCoordinate), emu32 for insets and position offsets (32-bit), line_width_emu for
// line widths (ST_LineWidth, 0 to 20,116,800), wrap_distance_emu for the distances of a
// floating drawing from the text (unsigned 32-bit).
inline constexpr long long kMaxCoordinateEmu = 27'273'042'316'900;
long long emu(double pt);
long long positive_emu(double pt);
long long emu32(double pt);
long long line_width_emu(double pt);
long long wrap_distance_emu(double pt);

// ---- pictures -------------------------------------------------------------------------------

// The line around a picture's frame.
struct PicLine {
  std::string hex;
  double weight_pt = 0;
  bool inside = false;
};

// a:xfrm attributes: rot, flipH, flipV of a picture; rot and flipH of a shape.
Attrs flip_attrs(const udm::ImageRef& image);
Attrs rot_flip_attrs(double rotation_deg, bool flip_h);
std::optional<PicLine> pic_line(body::Ctx& ctx, const std::optional<udm::FrameStroke>& stroke);

// The parts of a pic:pic beyond its relationship, name and box.
struct PicLook {
  std::optional<Crop> crop;
  std::optional<double> round_pt;
  std::optional<std::vector<udm::ShapePath>> clip;
  Attrs xfrm;
  std::optional<double> alpha_pct;
  std::optional<PicLine> line;
  std::string effects;  // an a:effectLst closing the shape properties, or empty
};

void write_pic_element_xf(Xml& xml, std::string_view rel_id, std::string_view id, std::string_view name,
                          std::string_view x, std::string_view y, std::string_view cx, std::string_view cy,
                          const PicLook& look);
void write_pic_graphic(Xml& xml, std::string_view rel_id, std::string_view id, std::string_view name,
                       std::string_view cx, std::string_view cy, const PicLook& look);
// w:drawing > wp:inline with the picture at its size (at least 1 pt each way).
void write_drawing(Xml& xml, std::string_view rel_id, uint32_t doc_pr_id, std::string_view name, double width_pt,
                   double height_pt, const PicLook& look);
// Registers a picture of the body or drawing writers: sets its ink and inner-shadow colour, adds
// it and moves the registry's notices into the write's diagnostics.
std::expected<std::string, images::MediaError> register_image(body::Ctx& ctx, const udm::ImageRef& image);
// The picture's relationship id; a failure is reported (DOCX008, DOCX011) and gives none.
std::optional<std::string> register_image_or_note(body::Ctx& ctx, const udm::ImageRef& image);
// The key of an anchored object's shape picture, wrap polygon and shadow: its id, and for a member
// of an anchored group (whose members share the group's id) the id and the member's name.
std::string shape_key(const udm::FrameContent& object);
// Reports once per picture name a blend mode that DOCX draws as Normal (DOCX068).
void note_blend_mode(body::Ctx& ctx, std::string_view name, const std::optional<std::string>& blend_mode);
// One w:r with the picture inline at `scale` times its size, or its placeholder text.
void write_inline_picture_run(Xml& xml, body::Ctx& ctx, const udm::ImageBlock& block, double scale);

// ---- floating drawings ----------------------------------------------------------------------

struct DrawingHead {
  std::string id, cx, cy;
  bool is_inline = false;
};

// Opens w:drawing and wp:inline or wp:anchor for the object, up to the graphic frame
// properties; the caller writes a:graphic and closes both.
DrawingHead write_anchored_drawing(Xml& xml, body::Ctx& ctx, const udm::FrameContent& object, bool page_anchored);
// A complete floating drawing of a picture made for page shapes.
void write_anchored_picture(Xml& xml, body::Ctx& ctx, const body::PagePicture& picture);
// relativeHeight: stacked objects by their index, every other drawing above them all.
std::string relative_height(size_t stacking_entries, uint32_t drawing_id, std::optional<uint32_t> stacking_index);

// ---- frame shapes ---------------------------------------------------------------------------

// a:custGeom of the shape stretched onto a box of width × height points; false when it writes
// nothing (no bounds, no area, no outline).
bool write_shape_geom(Xml& xml, const udm::VectorShape& shape, double width, double height);
// a:prstGeom "rect", or an a:custGeom with the frame's corner shapes.
void write_frame_corners(Xml& xml, body::Ctx& ctx, std::string_view id, const udm::TextFramePrefs* prefs, double width,
                         double height);
// The frame's fill, a:ln and a:effectLst of its drop shadow; notes what DrawingML cannot carry.
void write_shape_fill_stroke(Xml& xml, body::Ctx& ctx, std::string_view id, const udm::TextFramePrefs* prefs);
void write_effect_lst(Xml& xml, const udm::DropShadow& shadow, std::string_view hex);
std::vector<std::string> drop_shadow_notes(const udm::DropShadow& shadow);
// Whether a drop shadow can be drawn at all: its size and offset finite, its opacity a number.
// One that cannot is left out wherever it would be drawn, and its notes say so.
bool drop_shadow_drawable(const udm::DropShadow& shadow);

// ---- block trees ----------------------------------------------------------------------------

using AnchoredMap = std::unordered_map<std::string, std::vector<size_t>>;
// Host paragraph id -> indices of the blocks whose ext anchored_in names it, in block order.
AnchoredMap blocks_by_anchored_in(const std::vector<udm::Block>& blocks);
// Copies of the root blocks and of every block anchored in them, transitively, in block order;
// each index once over the calls that share `visited`.
std::vector<udm::Block> collect_block_tree(const std::vector<udm::Block>& blocks, const AnchoredMap& anchored,
                                           std::vector<size_t> roots, std::unordered_set<size_t>& visited);

// ---- text boxes and shape frames ------------------------------------------------------------

// One complete drawing of the object: a text box with its story, a linked box, a picture,
// DrawingML shapes, or an empty frame that keeps the object's size, position and wrap.
void write_anchored_frame(Xml& xml, body::Ctx& ctx, const udm::FrameContent& object,
                          const std::vector<udm::Block>& blocks, bool page_anchored);
// The paths moved by (-dx, -dy).
std::vector<udm::ShapePath> translate_clip_paths(const std::vector<udm::ShapePath>& paths, double dx, double dy);

// ---- text-box geometry ----------------------------------------------------------------------

// The faces of the document's own fonts (no substitutes): what InDesign's layout of a text box is
// measured with.
inline const Faces& own_faces(const body::Ctx& ctx) { return ctx.options.fonts.page_faces; }
// The block that carries a text box's first line.
const udm::Block* anchored_run_end(const udm::Document& document, bool page_mode, const std::vector<udm::Block>& blocks);
// How far a text box's first line drops below its top inset in InDesign beyond Word's placing.
double first_baseline_shift(body::Ctx& ctx, std::string_view orientation, const udm::TextFramePrefs* prefs,
                            const udm::Block* block);
double first_baseline_offset(const udm::Document& document, const Faces& faces, std::string_view orientation,
                             const udm::TextFramePrefs* prefs, const udm::Block* block, double width);
std::optional<double> ascent_offset_shift(const udm::Document& document, const udm::Paragraph& paragraph);

struct JustifiedEstimates {
  LineEstimate indesign, mixed;
  std::optional<LineEstimate> word;
};
std::optional<JustifiedEstimates> justified_text_estimates(const body::Ctx& ctx, const udm::TextFramePrefs& prefs,
                                                           const std::vector<udm::Block>& blocks, double width);
// (InDesign's text fits the height, the extra height Word sets).
std::pair<bool, double> word_height_growth(const body::Ctx& ctx, const udm::TextFramePrefs& prefs,
                                           const std::vector<udm::Block>& blocks, double width, double height);
// Top and bottom insets that place a centred or bottom-aligned story where InDesign does.
std::optional<std::pair<double, double>> justified_insets(const body::Ctx& ctx, const udm::TextFramePrefs& prefs,
                                                          const std::vector<udm::Block>& blocks, double width,
                                                          double height);

struct HeightFix {
  enum class Kind { Keep, AutoFit, Grow };
  Kind kind = Kind::Keep;
  double height = 0, shift = 0;  // Grow: the new height and the move of the top (0 or up)
};
HeightFix auto_height_overflow(body::Ctx& ctx, const udm::FrameContent& object, const std::vector<udm::Block>& blocks,
                               bool page_anchored, double lead);
bool frame_has_visible_edge(const udm::Document& document, const udm::FrameContent& object);
bool grown_box_collides(const body::PageObjectBoxes& boxes,
                        const udm::FrameContent& object, double up, double down);
// `linked`: the first paragraph of a later box of a linked chain, which keeps what its first line
// gives each kind of box.
void write_text_box_body_pr(Xml& xml, body::Ctx& ctx, std::string_view id, std::string_view orientation,
                            const udm::TextFramePrefs* prefs, const udm::Block* block, double width, bool auto_fit,
                            std::optional<std::pair<double, double>> inset_override,
                            body::LinkedBoxFirst* linked = nullptr);

// ---- vector shapes as DrawingML -------------------------------------------------------------

// One a:graphic: a wps:wsp for one shape, a wpg:wgp group for several; (x0, y0) is the page
// point at the drawing's top-left corner.
void write_wps_graphic(Xml& xml, body::Ctx& ctx, const std::vector<udm::VectorShape>& shapes, uint64_t cx, uint64_t cy,
                       double x0, double y0);
void write_wps_sp_pr(Xml& xml, const images::IccShapeColors* colors, const udm::VectorShape& shape,
                     const std::optional<std::string>& shadow_hex, long long off_x, long long off_y, uint64_t cx,
                     uint64_t cy, double x0, double y0);
std::optional<std::string> shape_shadow_colour(body::Ctx& ctx, const udm::VectorShape& shape);
void write_solid_fill_alpha(Xml& xml, const udm::Rgb& rgb, double alpha);

// ---- shape pictures in runs -----------------------------------------------------------------

// Draws the shapes as a PNG within the file's pixel budget and records it under `key`.
void write_shape_picture(body::Ctx& ctx, std::string_view key, const std::vector<const udm::VectorShape*>& shapes);
// The picture of an object's shapes, drawn when the write has none under `key` yet (never in a
// header or footer part).
void ensure_shape_picture(body::Ctx& ctx, std::string_view key, const udm::FrameContent& frame);
std::optional<udm::AnchorSettings> inline_position(const std::optional<udm::AnchorSettings>& settings);
// A run of one blank exactly `width` points wide (its tracking), made from `model`.
udm::TextRun spacer_run(const udm::Document& document, const udm::Paragraph& paragraph, const udm::TextRun& model,
                        double width);

}  // namespace docx
