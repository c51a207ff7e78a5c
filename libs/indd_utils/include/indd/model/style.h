// Paragraph, character, table, cell and object styles, style groups, TOC styles, stroke styles
// and style mappings.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "indd/model/attrs.h"
#include "indd/model/settings.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;
struct InddResources;

struct InddExportTagMap {
  std::string first, second, third;  // export type, tag and class
  std::vector<std::pair<std::string, std::string>> attributes;
};

// Export settings of a text or object style (chunk 10480).
struct InddExportSettings {
  std::vector<InddExportTagMap> maps;
  std::vector<uint16_t> flags;  // SplitDocument, EmitCss, IncludeClass, …
};

struct InddTextStyle {
  // Absent: nothing written; present without a colour: "Nothing".
  std::optional<std::optional<UiColor>> preview_colour;
  std::string name;
  bool name_flag = false;
  AttrList attributes;  // kind 5
  std::optional<std::string> unique_id;
  std::optional<InddExportSettings> export_settings;
  std::optional<uint32_t> based_on;
  std::optional<uint32_t> next_style;
  std::optional<std::tuple<uint32_t, uint8_t, uint8_t>> shortcut;
  uint32_t uid = 0;
  bool attr_mode_flag = false;  // set for paragraph styles
  bool imported = false;
};

// A table style (class 46655) or cell style (class 131610).
struct InddTableStyle {
  std::string name;
  bool name_flag = false;
  AttrList attributes;  // kind 7
  std::optional<uint32_t> based_on;
  uint32_t uid = 0;
};

struct InddStyleGroup {
  std::string name;  // empty for root groups
  std::vector<uint32_t> children;  // styles and groups, stored order
  std::optional<uint32_t> root_kind;  // root groups: 51724 paragraph, 51725 character, 46697 cell, 46696 table, 112932 object
  uint32_t uid = 0;
  std::optional<uint32_t> parent_key;
};

// Text frame settings of an object style (chunk 112932); tri-states are nullopt when unset.
struct InddTextFrameSettings {
  double text_column_fixed_width = 0;
  double text_column_gutter = 0;
  std::optional<bool> vertical_balance_columns;
  std::array<double, 4> inset_spacing{0, 0, 0, 0};
  uint32_t text_column_count = 1;
  std::optional<bool> use_fixed_column_width;
  std::optional<uint16_t> vertical_justification;
  uint16_t first_baseline_offset = 0;
  bool use_custom_baseline_frame_grid = false;
  double starting_offset_for_baseline_frame_grid = 0;
  uint16_t baseline_frame_grid_relative_option = 0;
  double baseline_frame_grid_increment = 0;
  uint32_t baseline_grid_word = 0;
  std::optional<uint16_t> auto_sizing_type;
  std::optional<uint16_t> auto_sizing_reference_point;
  std::optional<bool> use_minimum_height_for_auto_sizing;
  std::optional<double> minimum_height_for_auto_sizing;
  std::optional<bool> use_minimum_width_for_auto_sizing;
  std::optional<double> minimum_width_for_auto_sizing;
  std::optional<bool> use_no_line_breaks_for_auto_sizing;
  std::optional<uint16_t> footnotes_span_across_columns;
  std::optional<double> footnotes_minimum_spacing;
  std::optional<double> footnotes_space_between;
  std::optional<double> column_rule_stroke_width;
  std::optional<uint32_t> column_rule_stroke_color;
  std::optional<double> column_rule_stroke_tint;
};

// Story preference of an object style (chunk 10331).
struct InddStoryPreference {
  uint16_t story_orientation = 0;
  double optical_margin_size = 0;
  uint16_t optical_margin_alignment = 0;
  uint16_t frame_type = 0;  // 1 TextFrameType, 2 FrameGridType
};

// FlexPaddingTop, Right, Bottom, Left, FlexGapRow, FlexGapColumn.
struct InddFlexLayout {
  std::array<double, 6> values{12, 12, 12, 12, 20, 20};
};

// TransformAttrX, Y, Height, Width.
struct InddTransformAttrs {
  std::optional<double> x, y, height, width;
};

// AppliedNamedGrid of an object style or story (chunk 52530).
struct InddNamedGridSetting {
  uint32_t code = 0;  // 0 none, 1 a uid, 2 unknown
  uint32_t uid = 0;
};

struct InddObjectStyle {
  std::optional<uint32_t> based_on;
  bool name_flag = false;
  std::string name;
  std::optional<uint32_t> shortcut;
  AttrList frame_fitting_attrs;  // kind 3
  AttrList attributes;           // kind 2
  AttrList transparency_attrs;   // kind 4
  std::optional<InddTextFrameSettings> text_frame_settings;
  std::optional<InddStoryPreference> story_preference;
  std::optional<uint16_t> story_direction;
  std::optional<InddTextWrap> text_wrap;
  std::optional<InddFlexLayout> flex_layout;
  std::optional<std::pair<uint32_t, uint8_t>> contour_option;  // contour type, include inside edges
  std::optional<std::vector<uint32_t>> category_keys;
  std::optional<uint32_t> applied_paragraph_style;
  std::optional<uint16_t> apply_next_paragraph_style;
  InddAnchoredSettings anchored_object_settings;
  InddNamedGridSetting named_grid;
  std::optional<InddExportSettings> export_settings;
  std::optional<InddExportOptions> export_options;
  InddTransformAttrs transform_attrs;
  uint32_t uid = 0;
};

struct InddTocStyleEntry {
  std::string name;  // paragraph style path, U+E00B between group and style names
  bool built_in_name = false;
  uint32_t format_style = 0;
  uint32_t level = 0;
  uint16_t page_number_position = 0;  // 0 after entry, 1 before entry, 2 none
  uint32_t page_number_style = 0;
  std::string separator;
  uint32_t separator_style = 0;
};

struct InddTocStyle {
  uint32_t uid = 0;
  std::string name;
  bool built_in_name = false;
  bool include_book_documents = false;
  bool create_bookmarks = false;
  uint32_t title_style = 0;
  std::string title;
  std::vector<uint16_t> options;  // story direction, numbered paragraphs, make anchor, remove forced line break
  std::vector<InddTocStyleEntry> entries;
};

struct InddStrokeStyle {
  uint32_t uid = 0;
  std::string name;
  bool dashed = false;  // dashed (class 23107) or striped (class 45078)
  std::vector<double> values;
  uint16_t corner_adjustment = 0;
  uint32_t end_cap = 0;
};

struct InddStyleMapping {
  std::string source;
  std::string destination;
  uint32_t rule = 0;  // 0 StyleMappingRule, 1 GroupMappingRule
};

struct InddStyleMappings {
  std::vector<InddStyleMapping> paragraph;
  std::vector<InddStyleMapping> character;
  size_t other_count = 0;  // table and cell style mappings, not kept
};

// Sub-records of styles. Each takes the chunk's bytes (or fetches the chunk) and gives the
// record, nothing, or the error of a read.

// A u16 count at 0, then that many attributes of `kind` decoded by item code.
Read<AttrList> read_indd_counted_attrs(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, uint8_t kind,
                                       const std::shared_ptr<ReadLog>& read_log);
// A failed list becomes "{label}: attribute list left out: {error}" and an empty list.
AttrList attrs_or_warn(ReaderContext& context, const std::string& label, Read<AttrList> list);
// Chunk 112932 of one of the lengths 106, 142, 162 or 222.
InddTextFrameSettings read_indd_text_frame_settings(bool big_endian, std::span<const uint8_t> bytes);
// Chunk 10331: nothing below 16 bytes.
std::optional<InddStoryPreference> read_indd_story_preference(bool big_endian, std::span<const uint8_t> bytes);
// Text wrap of an object style (14198) or page item (14083); nothing below 44 bytes.
std::expected<std::optional<InddTextWrap>, InddError> read_indd_text_wrap(ReaderContext& context, uint32_t uid,
                                                                          uint32_t tag);
// Chunk 123460: six values when it is exactly 78 bytes long.
std::optional<InddFlexLayout> read_indd_flex_layout(bool big_endian, std::span<const uint8_t> bytes);
InddTransformAttrs read_indd_transform_attrs(bool big_endian, std::span<const uint8_t> bytes);
// Chunk 52530 of an object style or story: missing, or a first u16 of 0, code 0; a first u16 of 1
// with at least 6 bytes, code 1 and the u32 at offset 2; anything else code 2.
std::expected<InddNamedGridSetting, InddError> read_named_grid_setting(ReaderContext& context, uint32_t uid);
// Chunk 10480; a malformed record is warned about ("style {}: export settings: {}; left out").
std::expected<std::optional<InddExportSettings>, InddError> read_indd_export_tag_maps(ReaderContext& context,
                                                                                     uint32_t uid);
// Chunk 123398; any read failure is the error.
std::expected<std::optional<InddExportOptions>, InddError> read_indd_export_options(ReaderContext& context,
                                                                                   uint32_t uid);
// The 36-character unique id after a text style's name (little-endian documents), if it is one.
std::optional<std::string> find_style_unique_id(uint8_t string_tag, std::span<const uint8_t> bytes, size_t name_end);

// Reads one object of the class-table walk into the resources by its class.
std::expected<void, InddError> read_indd_styles(ReaderContext& context, InddResources& resources, uint32_t uid,
                                                uint32_t class_code);

// Makes the style groups a tree: each group under at most one parent, at most 100 levels deep.
void read_indd_style_groups(ReaderContext& context, std::map<uint32_t, InddStyleGroup>& groups);

}  // namespace indd
