// Records shared by preferences, styles, page items and stories: colours of the interface,
// anchored-object settings, text wrap, export options, grid data, geometry, and the document
// setup and option records of the preferences object.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "indd/error.h"

namespace indd {

class ReaderContext;

// A user-interface colour: red, green and blue on a 0–1 scale as stored.
struct UiColor {
  double red = 0, green = 0, blue = 0;
  bool operator==(const UiColor&) const = default;
};

// A text with the flag of its flag byte (1: a built-in name, written with "$ID/").
struct FlaggedText {
  std::string text;
  bool builtin = false;
  bool operator==(const FlaggedText&) const = default;
};

// Six values a, b, c, d, tx, ty: (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct ItemTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const ItemTransform&) const = default;
};

struct ItemPathPoint {
  std::pair<double, double> anchor{0, 0};
  std::pair<double, double> left_direction{0, 0};
  std::pair<double, double> right_direction{0, 0};
  uint32_t point_type = 0;
};

struct ItemSubpath {
  std::vector<ItemPathPoint> points;
  bool open = false;
};

using ItemPath = std::vector<ItemSubpath>;

// An axis-aligned box in the space the item's transform maps into.
struct ItemBounds {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Left, top, right, bottom.
using Rect = std::array<double, 4>;

// How an anchored or inline object is placed (chunk 10240 of preferences, object styles and
// anchored objects). Each field is present only as far as the stored record reaches it.
struct InddAnchoredSettings {
  std::optional<double> anchor_y_offset;
  std::optional<double> anchor_space_above;
  std::optional<double> anchor_x_offset;
  std::optional<uint16_t> anchored_position;           // 0 InlinePosition, 1 Anchored, 2 AboveLine
  std::optional<uint16_t> horizontal_reference_point;  // 0 ColumnEdge … 4 AnchorLocation
  std::optional<uint16_t> vertical_reference_point;    // 0 ColumnEdge … 11 EmboxBottom
  std::optional<std::pair<uint16_t, uint16_t>> anchor_point;  // horizontal (0 right, 1 centre, 2 left), vertical
  std::optional<uint16_t> horizontal_alignment;        // 0 RightAlign, 1 CenterAlign, 2 LeftAlign, 3 TextAlign
  std::optional<uint16_t> vertical_alignment;          // 0 TopAlign, 1 CenterAlign, 2 BottomAlign
  std::optional<uint16_t> spine_relative;
  std::optional<uint16_t> pin_position;
  std::optional<uint16_t> lock_position;
};

// Text wrap of page items, placed graphics, media items and object styles. The offsets are
// kept in stored order: left, top, right, bottom.
struct InddTextWrap {
  ItemPath contour_path;
  Rect offsets{0, 0, 0, 0};
  uint32_t mode = 0;        // 0 None, 1 JumpObjectTextWrap, 3 BoundingBoxTextWrap, 6 Contour
  uint32_t contour_id = 0;  // page items: uid of the contour object
  uint16_t master_page_code = 0;
  uint16_t side = 0;        // 0 BothSides … 5 LargestArea
};

// Object export options of a page item or object style.
struct InddExportOptions {
  uint32_t alt_text_source = 0;  // 0 SourceCustom, 5 SourceXMLStructure, 8 SourceDecorativeImage
  FlaggedText custom_alt_text;
  FlaggedText alt_namespace_prefix;
  FlaggedText alt_property_path;
  uint32_t actual_text_source = 0;  // 0 SourceCustom, 5 SourceXMLStructure, 6 SourceXMPAltText
  FlaggedText custom_actual_text;
  FlaggedText actual_namespace_prefix;
  FlaggedText actual_property_path;
  uint32_t apply_tag_type = 0;  // 0 TagFromStructure, 1 TagArtifact
};

// One grid data information record (layout grids, story grids, named grids, pages).
struct InddGridData {
  uint32_t font_family = 0;
  std::string font_style;  // "$ID/" in front when the stored flag byte is 1
  double point_size = 0;
  double character_aki = 0;
  double line_aki = 0;
  double horizontal_scale = 1;  // 1.0 is 100 %
  double vertical_scale = 1;
  std::array<uint32_t, 4> alignment_codes{0, 0, 0, 0};
};

// The document setup record (chunk 1331 of the first object of class 8706).
struct InddDocumentSetup {
  double page_width = 0, page_height = 0;
  double bleed_top = 0, bleed_bottom = 0, bleed_inside = 0, bleed_outside = 0;
  std::optional<uint32_t> intent;  // 0 print, 1 web, 2 mobile; absent in the oldest layout
  uint16_t page_binding = 0;  // 0 left to right, 1 right to left
  uint8_t facing_pages = 0;   // 1 when the stored byte is 2
};

// Reads the document setup record; nullopt when there is none. Notes a layout it does not know.
std::expected<std::optional<InddDocumentSetup>, InddError> read_indd_document_preference(ReaderContext& context);

class ObjectCursor;
// One layout grid record: a u32 font family, a flagged font style, five doubles, four u32.
std::expected<InddGridData, InddError> read_grid_data_record(ObjectCursor& cursor);

// The anchored-object record that stands when chunk 10240 is missing.
InddAnchoredSettings default_anchored_settings();

// A stored chunk 10240: each field present as far as the bytes reach it.
InddAnchoredSettings read_indd_anchored_object_setting(bool big_endian, std::span<const uint8_t> bytes);

// Anchored object settings of an anchored object: the defaults when the chunk is missing,
// otherwise the stored values over the defaults.
InddAnchoredSettings story_options_default(ReaderContext& context, const std::optional<std::vector<uint8_t>>& chunk);

// A grid preference record, at most one per element name.
struct InddGridPreference {
  InddGridData grid;
  std::string element_name;  // "LayoutGridDataInformation" or "StoryGridDataInformation"
  std::optional<double> character_count_size;
};

// IndexOptions of a generated index (chunk 77840).
struct InddIndexOptions {
  std::string title;
  std::string title_style;
  std::string following_topic_separator;
  std::string between_page_numbers_separator;
  std::string between_entries_separator;
  std::string before_cross_reference_separator;
  std::string page_range_separator;
  std::string entry_end_separator;
  std::array<std::string, 4> level_styles;
  std::string section_heading_style;
  std::string page_number_style;
  std::string cross_reference_style;
  std::string cross_reference_topic_style;
  bool replace_existing_index = false;
  bool include_book_documents = false;
  bool include_section_headings = false;
};

// EndnoteOption (chunk 140830).
struct InddEndnoteOptions {
  std::string title;
  std::string separator_text;
  std::string extra_text_1, extra_text_2;
  uint32_t extra_value_1 = 0, extra_value_2 = 0, extra_value_3 = 0;
  uint32_t title_style = 0;
  uint32_t numbering_style = 0;  // 51719 Arabic
  uint32_t start_at = 0;
  uint32_t restart = 0;             // 0 continuous
  uint32_t marker_positioning = 0;  // 1 superscript, 3 ruby
  uint32_t marker_style = 0;
  uint32_t text_style = 0;
};

// One footnote separator rule.
struct InddFootnoteRule {
  double line_weight = 0, tint = 0, gap_tint = 0, left_indent = 0, width = 0, offset = 0;
  uint32_t stroke_type = 0;
  uint32_t color = 0;
  uint32_t gap_color = 0;
  bool on = false;
};

// The rule block of the footnote options, present when 172 or 174 bytes follow the texts.
struct InddFootnoteRuleBlock {
  bool no_splitting = false;
  double minimum_first_baseline_offset = 0;
  std::optional<bool> straddling;  // 174-byte form only
  std::optional<InddFootnoteRule> rule;
  std::optional<InddFootnoteRule> continuing_rule;
};

// FootnoteOption (chunk 10272).
struct InddFootnoteOptions {
  uint32_t marker_style = 0;
  uint32_t text_style = 0;
  uint32_t numbering_style = 0;  // 51719 Arabic, 51722 Symbols, 51800 Asterisks
  uint32_t start_at = 0;
  uint16_t restart = 0;          // 0 DontRestart, 1 PageRestart
  std::pair<uint16_t, uint16_t> marker_positioning{0, 0};
  double space_between = 0;
  double spacer = 0;
  uint16_t eos_placement = 0;
  uint16_t show_prefix_suffix = 0;  // 0 none, 1 reference, 3 both
  std::string prefix, suffix, separator_text;
  std::optional<InddFootnoteRuleBlock> rule_block;
};

}  // namespace indd
