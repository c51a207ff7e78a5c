// The unified document model: what the IDML reader builds, the transforms change and the DOCX
// writer reads. Lengths are points, page coordinates have their origin at the page's top-left
// corner with y downwards.
#pragma once

#include <array>
#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "udm/diagnostic.h"
#include "udm/indirect.h"
#include "udm/math.h"
#include "udm/property.h"
#include "udm/shape.h"
#include "udm/tab_stops.h"

namespace udm {

// ---- frames ---------------------------------------------------------------------------------

// A frame of a threaded story's chain, as the horizontal position of a line-relative anchor
// needs it: its page and its box across.
struct ChainFrame {
  bool right_hand = false;
  bool facing_pages = false;
  double page_width = 0, margin_left = 0, margin_right = 0;
  double x = 0, width = 0;
  bool operator==(const ChainFrame&) const = default;
};

// The frames of a story's chain (none where the page is unknown), one table shared by the
// story's anchors: copies are cheap, and tables are equal when their rows are.
struct ChainFrames {
  std::shared_ptr<const std::vector<std::optional<ChainFrame>>> rows;
  bool operator==(const ChainFrames& o) const { return rows == o.rows || (rows && o.rows && *rows == *o.rows); }
};

// The anchored-object settings of an object (each value from the object, else its object style).
struct AnchorSettings {
  std::optional<double> line_x;  // horizontal position computed for line-relative anchors
  std::string anchored_position = "InlinePosition";
  ChainFrames chain_frames;  // for line-relative anchors of a threaded story: line_x in each frame
  std::optional<std::string> anchor_point;
  std::optional<std::string> horizontal_reference_point;
  std::optional<std::string> vertical_reference_point;
  std::optional<std::string> horizontal_alignment;
  std::optional<std::string> vertical_alignment;
  double anchor_x_offset = 0;
  double anchor_y_offset = 0;
  bool spine_relative = false;
  bool pin_position = false;
  bool operator==(const AnchorSettings&) const = default;
};

// Where an object sits: its offset and size, and, for a member of an anchored group, where the
// story reader's placement tables put it inside the group.
struct AnchorPlacement {
  Point offset{};                // added to the anchored position
  std::array<double, 2> size{};  // width, height
  double rotation_deg = 0;       // the member's own rotation
  double shear_deg = 0;
  bool flip_h = false;  // the member is mirrored
  bool flip_v = false;
  uint8_t kind = 0;
  bool boxed = false;                    // the key has an entry in the box table
  Box frame_box{};                       // member box: x, y, width, height
  std::array<double, 2> group_extent{};  // width, height of the box around all members
  std::string key;                       // the key the object was looked up by
  std::array<double, 2> origin_extent{}; // width, height of the box at the anchor origin
  double group_rotation_deg = 0;
  bool group_mirrored = false;
  std::vector<std::string> names;
  bool operator==(const AnchorPlacement&) const = default;
};

enum class FrameCornerKind : uint8_t { None = 0, Rounded, InverseRounded, Bevel, Inset, Fancy };

struct FrameCorner {
  FrameCornerKind kind = FrameCornerKind::None;
  double radius = 0;
  bool operator==(const FrameCorner&) const = default;
};

// The settings of one text frame (its own values, else its object style's).
struct TextFramePrefs {
  std::optional<double> fill_tint;    // percent, present only for 0 <= t < 100
  std::optional<double> stroke_tint;
  std::optional<double> text_path_length;
  struct Rotation {
    double angle_deg = 0, width = 0, height = 0;  // the frame's size before rotation
    bool operator==(const Rotation&) const = default;
  };
  std::optional<Rotation> rotation;
  struct Columns {
    uint32_t count = 1;
    double gutter = 12;
    bool operator==(const Columns&) const = default;
  };
  std::optional<Columns> columns;  // present only for two or more columns
  std::optional<VectorShape> frame_shape;
  std::string vertical_justification;
  std::string auto_sizing_type;
  std::string first_baseline_offset;
  std::optional<std::string> fill_color;
  std::optional<std::string> stroke_color;
  std::optional<std::string> stroke_type;
  std::optional<std::string> stroke_alignment;
  std::optional<DropShadow> drop_shadow;
  std::optional<std::array<FrameCorner, 4>> corners;  // top-left, top-right, bottom-left, bottom-right
  double stroke_weight = 0;
  std::array<double, 4> inset{};  // top, left, bottom, right
  bool no_line_breaks_for_auto_sizing = false;
  std::optional<std::array<double, 2>> own_size;  // width, height
  bool operator==(const TextFramePrefs&) const = default;
};

// The frame record of an object anchored in text, and of an object standing on a page.
struct FrameContent {
  std::optional<double> x, y;     // top-left on its page once placed
  std::optional<uint64_t> page;   // page index once placed
  std::optional<AnchorSettings> anchor;
  // The large records live on the heap: most frames have few of them, and frames are copied.
  Indirect<ImageRef> image;
  std::optional<AnchorPlacement> geometry;
  Indirect<TextFramePrefs> text_frame;   // the frame's own settings, absent when plain
  Indirect<TextFramePrefs> container;    // the shape that holds the text frame
  Indirect<VectorShape> container_shape; // that holder's outline when not a plain rectangle
  std::string id;
  std::string wrap_side = "BothSides";
  std::vector<VectorShape> shapes;
  std::optional<std::string> story;
  std::array<double, 2> size{};          // width, height
  std::array<double, 4> wrap_offsets{};  // top, left, bottom, right
  uint8_t kind = 0;                      // 0 text frame, 1 graphic frame, 2 group or shapes
  uint8_t wrap_mode = 0;                 // 0 none, 1 bounding box, 2 contour, 3 jump object, 4 next column
  // Names of the anchored object and of the member frame ("{}/{}" names a member).
  std::pair<std::string, std::string> name_parts;
  std::optional<std::array<double, 4>> object_style_insets;  // top, left, bottom, right
  std::optional<std::string> fill_swatch;
  std::optional<std::string> stroke_swatch;
  double stroke_weight = 0;

  double width() const { return size[0]; }
  double height() const { return size[1]; }
  bool operator==(const FrameContent&) const = default;
};

// ---- runs -----------------------------------------------------------------------------------

struct Block;
enum class NoteKind : uint8_t { Footnote, Endnote };

struct SourceSpan {
  std::string story;
  uint32_t start = 0;  // index of the first character in the story's content
  uint32_t len = 0;
  bool operator==(const SourceSpan&) const = default;
};

namespace content {
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Tab {
  bool operator==(const Tab&) const = default;
};
struct LineBreak {
  bool operator==(const LineBreak&) const = default;
};
struct Special {
  std::string name;  // "EndNestedStyle", "FootnoteMarker", "IndentToHere", ... else "Ace"
  uint32_t code = 0;
  bool operator==(const Special&) const = default;
};
// The picture and frame records are large; they live on the heap so that a run stays small.
struct Frame {
  Indirect<ImageRef> picture;
  Indirect<FrameContent> frame;
  std::string id = "?";
  std::string anchored_position = "InlinePosition";
  std::optional<std::string> story;
  bool operator==(const Frame&) const = default;
};
struct TextVariable {
  std::string name;
  std::string text;  // display text
  std::optional<std::string> variable_type;
  std::optional<std::string> style;
  bool running_header = false;
  bool operator==(const TextVariable&) const = default;
};
struct Math {
  std::string name;
  std::string mathml;
  std::optional<std::string> color;  // "r g b" or "r g b tint t"
  double font_size = 0, width = 0, height = 0;
  bool operator==(const Math&) const = default;
};
// A footnote or an endnote: the reference stands where the note was, its text is read into
// blocks of its own.
struct Note {
  NoteKind kind = NoteKind::Footnote;
  std::vector<Block> blocks;
  std::string range;  // an endnote's EndnoteTextRange: the range of the endnote story holding its text
  bool operator==(const Note&) const;
};
}  // namespace content

using RunContent = std::variant<content::Text, content::Tab, content::LineBreak, content::Special, content::Frame,
                                content::TextVariable, content::Math, content::Note>;

// The plain text a run content stands for.
std::string run_content_text(const RunContent& c);
// Characters the content counts for in a paragraph (frames, math and notes count none).
size_t run_content_char_count(const RunContent& c);

struct TextRun {
  RunContent content;
  MathNodes math;
  std::optional<std::string> char_style;
  std::optional<SourceSpan> source;
  PropertyMap attrs;
  bool operator==(const TextRun&) const = default;
};

// ---- blocks ---------------------------------------------------------------------------------

struct BlockMeta {
  std::optional<std::string> story;
  std::optional<std::string> item;
  PropertyMap ext;
  bool operator==(const BlockMeta&) const = default;
};

struct ListItem {
  std::string list;  // the numbering list's id
  std::string text;  // the marker as shown
  std::optional<std::string> format;
  std::optional<std::string> expression;
  std::optional<std::string> bullet;
  std::optional<uint32_t> number;
  uint32_t level = 1;
  bool numbered = false;
  bool operator==(const ListItem&) const = default;
};

inline constexpr std::string_view kNormalParagraphStyle = "ParagraphStyle/$ID/NormalParagraphStyle";
inline constexpr std::string_view kDefaultNumberingList = "NumberingList/$ID/[Default]";

struct Paragraph {
  std::string id;
  std::string style{kNormalParagraphStyle};
  std::vector<TextRun> runs;
  std::optional<ListItem> list;
  BlockMeta meta;
  PropertyMap attrs;
  bool operator==(const Paragraph&) const = default;
};

struct Block;

struct TableCell {
  std::vector<Block> blocks;
  std::optional<std::string> style;
  PropertyMap attrs;
  uint32_t column = 0, row = 0;
  uint32_t row_span = 1, column_span = 1;
  bool operator==(const TableCell&) const;
};

struct TableRow {
  std::optional<double> height;
  std::vector<TableCell> cells;
  PropertyMap attrs;
  uint32_t index = 0;
  bool header = false;
  bool footer = false;
  bool operator==(const TableRow&) const = default;
};

struct Table {
  std::string id;
  std::vector<double> column_widths;
  std::vector<TableRow> rows;
  std::optional<std::string> style;
  uint32_t header_rows = 0, footer_rows = 0;
  BlockMeta meta;
  PropertyMap attrs;
  bool operator==(const Table&) const = default;
};

// A placed graphic standing as a block.
struct ImageBlock {
  ImageRef image;
  std::string name;  // the id of the page item it was placed by
  BlockMeta meta;
  bool operator==(const ImageBlock&) const = default;
};

struct Block {
  // A picture block is several times the size of a paragraph and rare: it lives on the heap so
  // that the block lists of the text stay small.
  std::variant<Indirect<ImageBlock>, Paragraph, Table> value;

  Block(ImageBlock b) : value(Indirect<ImageBlock>(std::move(b))) {}
  Block(Paragraph p) : value(std::move(p)) {}
  Block(Table t) : value(std::move(t)) {}

  Paragraph* paragraph() { return std::get_if<Paragraph>(&value); }
  const Paragraph* paragraph() const { return std::get_if<Paragraph>(&value); }
  Table* table() { return std::get_if<Table>(&value); }
  const Table* table() const { return std::get_if<Table>(&value); }
  ImageBlock* image() {
    Indirect<ImageBlock>* i = std::get_if<Indirect<ImageBlock>>(&value);
    return i && *i ? &**i : nullptr;
  }
  const ImageBlock* image() const {
    const Indirect<ImageBlock>* i = std::get_if<Indirect<ImageBlock>>(&value);
    return i && *i ? &**i : nullptr;
  }

  BlockMeta& meta();
  const BlockMeta& meta() const;
  // Paragraph and table blocks: their id; picture blocks: their name.
  const std::string& id() const;

  bool operator==(const Block&) const = default;
};

// Visits every paragraph of a block list in order, recursing into table cells (depth-bounded).
template <typename F>
void for_each_paragraph(std::vector<Block>& blocks, F&& f, int depth = 0);
template <typename F>
void for_each_paragraph(const std::vector<Block>& blocks, F&& f, int depth = 0);

inline constexpr int kMaxBlockDepth = 256;

// ---- styles and resources -------------------------------------------------------------------

// The first items of a list that others may hold longer prefixes of: the styles of one chain
// share one list of GREP styles, each style's a prefix of its descendants'. Copies share the
// list; == compares the items.
class SharedListPrefix {
 public:
  SharedListPrefix() = default;
  explicit SharedListPrefix(PropertyValue::List items)
      : SharedListPrefix(std::make_shared<const PropertyValue::List>(std::move(items))) {}
  // The list's first `size` items (all of them when it is bigger).
  explicit SharedListPrefix(std::shared_ptr<const PropertyValue::List> items, size_t size = SIZE_MAX)
      : items_(std::move(items)), size_(items_ ? std::min(size, items_->size()) : 0) {}

  std::span<const PropertyValue> items() const {
    return items_ ? std::span<const PropertyValue>(items_->data(), size_) : std::span<const PropertyValue>();
  }
  bool empty() const { return size_ == 0; }
  friend bool operator==(const SharedListPrefix& a, const SharedListPrefix& b) {
    return std::ranges::equal(a.items(), b.items());
  }

 private:
  std::shared_ptr<const PropertyValue::List> items_;
  size_t size_ = 0;
};

struct Style {
  std::string id;
  std::string name;
  std::optional<std::string> based_on;
  PropertyMap props;
  PropertyMap resolved;  // the chain's properties but its GREP styles and tab stops
  SharedListPrefix grep_styles;  // the chain's AllGREPStyles items, each once, in the order first taken
  TabStopList tab_stops;         // the chain's TabList lists merged by position
  bool operator==(const Style&) const = default;
};

using StyleMap = std::map<std::string, Style, std::less<>>;

enum class SwatchSpaceKind : uint8_t { Cmyk, Rgb, Lab, Tint, Other };

struct SwatchSpace {
  SwatchSpaceKind kind = SwatchSpaceKind::Other;
  std::string other;  // for Other: the element name, "None", or the Space text
  bool operator==(const SwatchSpace&) const = default;
};

struct Swatch {
  std::string name;
  std::string id;
  std::vector<double> values;
  std::optional<std::string> base;
  SwatchSpace space;
  std::optional<Rgb> rgb;
  bool operator==(const Swatch&) const = default;
};

struct IdmlFont {
  std::string name;
  std::string font_style_name;
  std::optional<std::string> post_script_name;
  std::optional<std::string> font_type;
  std::optional<std::string> status;
  std::optional<std::string> full_name;
  std::optional<std::string> font_style_name_native;
  bool operator==(const IdmlFont&) const = default;
};

struct IdmlFontFamily {
  std::string name;
  std::vector<IdmlFont> fonts;
  bool operator==(const IdmlFontFamily&) const = default;
};

// ---- sections -------------------------------------------------------------------------------

struct PageRecord {
  std::optional<Point> spread_origin;  // present when the spread has two or more pages
  std::string name;
  std::optional<std::string> spread;
  uint64_t index = 0;
  std::array<double, 2> size{};  // width, height
  std::optional<std::array<double, 4>> margins;  // top, left, bottom, right, when the page states them
  bool operator==(const PageRecord&) const = default;
};

struct DefaultPage {
  double width = 0, height = 0;
  PropertyMap attrs;
  bool operator==(const DefaultPage&) const = default;
};

// A painted text frame whose story has no content.
struct EmptyFrameBox {
  std::string frame;
  std::string story;
  uint64_t page_index = 0;
  Box bbox{};  // x, y, width, height
  bool operator==(const EmptyFrameBox&) const = default;
};

// The outline of an item whose text wrap follows its shape.
struct WrapOutline {
  std::string item;
  std::vector<ShapePath> paths;
  uint64_t page_index = 0;
  double offset_top = 0, offset_left = 0, offset_bottom = 0, offset_right = 0;
  bool operator==(const WrapOutline&) const = default;
};

struct TextWrapContext {
  std::vector<WrapOutline> outlines;
  // Stacking of wrapping items and frames: item id -> rank, lower lies further back.
  std::optional<std::map<std::string, uint32_t, std::less<>>> stacking;
  std::set<std::string, std::less<>> wrap_exempt_frames;  // frames whose text ignores text wraps
  bool z_order_text_wrap = false;       // ZOrderTextWrap
  bool abut_text_to_text_wrap = false;  // AbutTextToTextWrap
  bool operator==(const TextWrapContext&) const = default;
};

struct MasterItems {
  std::vector<VectorShape> shapes;
  uint64_t shapes_counted = 0;                 // shapes on their pages not kept in `shapes`
  std::vector<Block> pictures;                 // image blocks
  std::vector<std::vector<Block>> text_frames; // the block list of each master text frame
  std::vector<EmptyFrameBox> empty_frames;     // painted empty master frames
  bool operator==(const MasterItems&) const = default;
};

struct FloatingItem {
  std::string id;
  std::vector<VectorShape> shapes;
  std::optional<std::string> label;
  std::optional<std::string> group_label;
  Box bbox{};  // x, y, width, height on its page
  uint64_t page_index = 0;
  PropertyMap ext;
  bool operator==(const FloatingItem&) const = default;
};

struct GroupShadow {
  std::string id;
  std::vector<VectorShape> members;  // the members that cast the shadow
  DropShadow shadow;
  uint64_t page_index = 0;
  std::map<std::string, uint64_t, std::less<>> reasons;  // members that cast none, by reason
  bool operator==(const GroupShadow&) const = default;
};

struct SectionTextFrame {
  std::string frame;
  std::string story;
  uint64_t page_index = 0;
  Box bbox{};  // x, y, width, height
  bool operator==(const SectionTextFrame&) const = default;
};

struct Section {
  std::optional<DefaultPage> default_page;
  std::vector<Block> header;
  std::vector<Block> footer;
  std::vector<FrameContent> page_objects;
  std::vector<VectorShape> shapes;
  std::vector<Block> body;
  std::vector<PageRecord> pages;
  std::vector<EmptyFrameBox> empty_frames;
  TextWrapContext text_wrap;
  MasterItems master_items;
  std::vector<FloatingItem> floating_items;
  std::optional<uint32_t> page_number_start;
  std::map<std::string, TextFramePrefs, std::less<>> text_frames;
  std::vector<SectionTextFrame> text_frame_list;
  std::vector<GroupShadow> group_shadows;
  bool operator==(const Section&) const = default;
};

// ---- document -------------------------------------------------------------------------------

struct PageItemDefaults {
  std::optional<double> fill_tint;
  std::optional<double> stroke_tint;
  bool operator==(const PageItemDefaults&) const = default;
};

struct DocumentMeta {
  std::string source_format;
  std::optional<std::string> source_path;
  std::optional<std::string> source_version;
  PropertyMap counters;
  bool operator==(const DocumentMeta&) const = default;
};

inline constexpr std::string_view kModelVersion = "0.1.0";

struct Document {
  PageItemDefaults page_item_defaults;
  StyleMap paragraph_styles;
  StyleMap character_styles;
  StyleMap table_styles;
  StyleMap cell_styles;
  StyleMap object_styles;
  std::map<std::string, StrokeDash, std::less<>> stroke_styles;
  std::string version{kModelVersion};
  DocumentMeta meta;
  std::vector<Section> sections;
  std::map<std::string, Swatch, std::less<>> swatches;
  std::map<std::string, IdmlFontFamily, std::less<>> fonts;

  // An empty document of the given source format ("idml", "tmp").
  static Document make(std::string_view source_format);

  bool operator==(const Document&) const = default;
};

// Effective attributes: paragraph style, paragraph, character style, run, in that order.
PropertyMap paragraph_properties(const StyleMap& paragraph_styles, const Paragraph& paragraph);
PropertyMap run_properties(const Document& document, const Paragraph& paragraph, const TextRun& run);

// ---- template definitions -------------------------------------------------------------------

template <typename F>
void for_each_paragraph(std::vector<Block>& blocks, F&& f, int depth) {
  if (depth > kMaxBlockDepth) return;
  for (Block& b : blocks) {
    if (Paragraph* p = b.paragraph()) {
      f(*p);
    } else if (Table* t = b.table()) {
      for (TableRow& r : t->rows)
        for (TableCell& c : r.cells) for_each_paragraph(c.blocks, f, depth + 1);
    }
  }
}

template <typename F>
void for_each_paragraph(const std::vector<Block>& blocks, F&& f, int depth) {
  if (depth > kMaxBlockDepth) return;
  for (const Block& b : blocks) {
    if (const Paragraph* p = b.paragraph()) {
      f(*p);
    } else if (const Table* t = b.table()) {
      for (const TableRow& r : t->rows)
        for (const TableCell& c : r.cells) for_each_paragraph(c.blocks, f, depth + 1);
    }
  }
}

}  // namespace udm
