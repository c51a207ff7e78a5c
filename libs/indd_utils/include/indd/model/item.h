// Page items with everything nested under them: text frames, shapes, groups, EPS text, form
// fields, placed graphics, media items, their settings, links and animation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "indd/model/attrs.h"
#include "indd/model/settings.h"
#include "indd/model/strings.h"

namespace indd {

class ReaderContext;

// A link resource (placed files, linked stories, media).
struct InddLinkResource {
  bool has_import_times = false;
  uint64_t import_modification_time = 0;  // 100-ns ticks since 1601-01-01
  uint64_t import_time = 0;
  std::string uri;  // percent-encoded, as stored
  std::optional<std::string> import_stamp;
  std::optional<std::string> resource_format;
  bool has_pdf_identifier = false;
  uint32_t pdf_identifier = 0;
  bool has_resource_size = false;
  std::pair<uint32_t, uint32_t> resource_size{0, 0};
  uint32_t id = 0;
  uint32_t class_id = 0;  // 0: none
  bool embedded = false;
  bool contained = false;
  uint8_t resource_modified = 2;  // 0 false, 1 true, 2 not stored
  uint8_t show_in_ui = 2;
  std::optional<std::vector<uint8_t>> embedded_data;
};

// Name, visibility, lock, master overrides, change counts, layout constraints and the other
// settings of a page item, placed graphic or media item.
struct InddItemSettings {
  std::optional<std::string> name;
  bool name_is_builtin = false;
  uint32_t override_marker = 0;
  std::optional<std::vector<uint32_t>> overridden_props;
  std::optional<bool> allow_overrides;  // nullopt: not applicable
  bool hidden = false;
  bool locked = false;
  std::optional<uint8_t> layout_constraints;
  std::vector<uint32_t> parent_change_counts;
  std::vector<uint32_t> target_change_counts;
  std::vector<uint32_t> last_updated_change_counts;
  bool has_content_type = false;
  std::optional<uint32_t> grouping_layer_position;
  std::optional<uint32_t> grouping_layer;
  std::optional<Rect> frame_fitting_crops;
  bool frame_fitting_flag_1 = false;
  bool frame_fitting_flag_2 = false;
  std::optional<uint32_t> custom_size_type;
};

enum class InddGraphicKind : uint8_t { Image = 0, Pdf = 1, Eps = 2, Svg = 3, ImportedPage = 4 };

struct InddClippingSettings {
  uint32_t clip_type = 0;  // 0 none, 1 detect edges, 2 alpha channel, 3 Photoshop path
  double tolerance = 0;
  double inset_frame = 0;
  uint8_t threshold = 0;
  uint16_t index = 0;
  uint8_t flags = 0;
};

struct InddImageInfo {
  bool has_color_space = false;
  uint32_t color_space = 0;  // 1 grey, 2 RGB, 4 CMYK
  bool has_ppi = false;
  double ppi_x = 0, ppi_y = 0;
  bool indexed = false;
  std::optional<std::string> path_name;
};

struct InddPdfAttributes {
  uint32_t page_number = 0;
  uint8_t transparent_background = 0;
  uint32_t crop = 0;
};

struct InddGraphicLayer {
  bool name_is_id = false;
  std::string name;
  uint32_t id = 0;
  bool original_visible = false;
  bool current_visible = false;
  uint32_t parent_id = 0;
  uint32_t flags = 0;  // 0x1 separator, 0x4 effects layer, 0x8 locked
};

struct InddImageIoPreference {
  bool apply_photoshop_clipping_path = false;
  std::string alpha_channel_name;
  bool name_is_id = false;
};

struct InddPlacedGraphic {
  uint32_t uid = 0;
  InddGraphicKind kind = InddGraphicKind::Image;
  ItemTransform transform;
  Rect graphic_bounds{0, 0, 0, 0};
  std::optional<InddLinkResource> link;  // without its embedded data
  std::optional<std::vector<uint8_t>> contents;
  std::optional<InddClippingSettings> clipping;
  ItemPath clipping_path;
  std::optional<InddTextWrap> text_wrap;
  uint32_t contour_type = 0;
  uint8_t contour_inside_edges = 255;  // 255: no contour option
  InddItemSettings settings;
  std::optional<uint32_t> object_style_uid;
  AttrList attributes;
  std::optional<InddImageInfo> image_info;
  std::optional<std::string> clip_alpha_channel;
  std::optional<uint32_t> profile;
  std::optional<std::array<uint32_t, 4>> color_policies;
  std::optional<InddPdfAttributes> pdf_attributes;
  std::optional<std::vector<InddGraphicLayer>> graphic_layers;
  bool layers_flag = false;
  std::optional<uint32_t> layer_comp;
  std::optional<InddImageIoPreference> io_preference;
  std::optional<uint32_t> imported_page_number;  // 0-based
};

struct InddPlaybackSettings {
  std::optional<std::string> name;
  std::string description;
  std::string controller_skin;
  bool custom_poster = false;
  bool embed_in_pdf = false;
  bool play_on_page_turn = false;
  bool show_controller = false;
  bool stop_on_page_turn = false;
  bool repeat = false;
  bool known_layout = false;
};

struct InddMediaItem {
  uint32_t uid = 0;
  bool is_sound = false;
  ItemTransform transform;
  Rect graphic_bounds{0, 0, 0, 0};
  std::optional<InddLinkResource> link;
  InddPlaybackSettings playback;
  std::optional<InddPlacedGraphic> poster;
  ItemPath path;
  InddItemSettings settings;
  std::optional<uint32_t> object_style_uid;
  AttrList attributes;
  std::optional<InddTextWrap> text_wrap;
  InddLabels labels;
};

struct InddEpsText {
  std::vector<uint8_t> data;  // rewritten big-endian
  Rect path_bounds{0, 0, 0, 0};
  Rect attribute_bounds{0, 0, 0, 0};
};

struct BaselineFrameGridOption {
  bool use_custom = false;
  double starting_offset = 0;
  uint16_t relative_option = 0;
  double increment = 0;
  uint32_t color_uid = 0;
};

struct AutoSizingLimits {
  bool use_minimum_height = false;
  double minimum_height = 0;
  bool use_minimum_width = false;
  double minimum_width = 0;
  bool use_no_line_breaks = false;
};

struct InddTextFrameOptions {
  uint32_t column_count = 1;
  double column_gutter = 0;
  bool use_fixed_column_width = false;
  double fixed_column_width = 0;
  std::optional<double> max_column_width;
  uint16_t first_baseline_offset = 0;
  uint16_t vertical_justification = 0;
  bool vertical_balance_columns = false;
  std::optional<std::pair<uint16_t, uint16_t>> auto_sizing;  // type, reference point
  std::optional<AutoSizingLimits> auto_sizing_limits;
  std::optional<BaselineFrameGridOption> baseline_frame_grid;
  std::optional<UiColor> baseline_grid_color;
  std::optional<bool> column_rule_override;
  std::optional<std::pair<double, uint32_t>> column_rule_stroke;  // width, colour uid
  bool footnotes_span_columns = false;
  std::optional<std::pair<double, double>> footnote_spacing;  // minimum spacing, space between
  std::optional<bool> ignore_wrap;
  bool frame_grid = false;
  std::array<double, 4> insets{0, 0, 0, 0};  // top, left, bottom, right
};

struct InddTextFrame {
  std::optional<uint32_t> story_uid;
  std::optional<uint32_t> previous_item;
  std::optional<uint32_t> next_item;
  std::optional<InddTextFrameOptions> options;
};

struct InddTimingTarget {
  uint32_t target_uid = 0;
  uint32_t target_role = 0;
  uint32_t target_action = 0;
  double delay_seconds = 0;
};

struct InddTimingGroup {
  std::vector<InddTimingTarget> targets;
  uint32_t plays = 0;
};

struct InddTimingList {
  uint32_t trigger_event = 0;
  std::vector<InddTimingGroup> groups;
};

// A behaviour of a form field; `kind` indexes the behaviour elements (0 GotoFirstPage …
// 16 Sound), the fields after `enabled` are the payload of the kinds that carry them.
struct InddBehaviour {
  std::string name;
  bool builtin_name = false;
  InddLabels labels;
  uint8_t kind = 0;
  uint32_t uid = 0;
  uint32_t event = 0;  // 87554 mouse down, 87555 mouse up, 87556 mouse enter
  bool enabled = false;
  uint32_t zoom_code = 0;                  // page kinds
  std::optional<uint32_t> page;            // go to page
  std::pair<uint32_t, uint32_t> anchor_values{0, 0};  // go to anchor, with `file_path`
  std::optional<std::string> url;          // go to URL, submit form
  std::string file_path;                   // open file, go to anchor
  uint32_t submit_value = 0;               // submit form
  std::vector<std::pair<uint32_t, bool>> fields;  // show or hide fields: (field uid, show)
  uint32_t target_uid = 0;                 // state behaviours: the object
  uint32_t state = 0;                      // go to state
  uint32_t media_uid = 0;                  // movie, sound
  uint32_t operation = 0;
  std::optional<uint32_t> navigation_point;
};

struct InddPageItem;

struct InddFormState {
  std::vector<InddPageItem> items;
  uint32_t state_type = 0;
  bool active = false;
  bool enabled = false;
};

struct InddFormField {
  uint8_t form_field_kind = 0;  // 0 Button, 1 CheckBox, 2 RadioButton, 3 TextBox, 4 ComboBox, 5 SignatureField, 6 MultiStateObject
  std::optional<ItemBounds> bounds;
  std::vector<InddFormState> states;
  std::vector<InddTimingList> timing;
  std::vector<InddBehaviour> behaviours;
  std::optional<std::string> name, description, export_value;
  std::optional<bool> required, multiline, scrollable;
  std::optional<double> font_size;
  std::optional<std::string> applied_font, font_style;
};

// 0 Rectangle, 1 Oval, 2 Polygon, 3 and above GraphicLine.
struct InddShape {
  uint8_t shape_kind = 0;
};
struct InddGroup {};

using InddItemContent = std::variant<InddTextFrame, InddShape, InddGroup, InddEpsText, InddFormField>;

struct InddTextOnPath {
  std::optional<uint32_t> story_uid;
  std::optional<uint32_t> previous_item;
  std::optional<uint32_t> next_item;
  double start_bracket = 0;
  double end_bracket = 0;
  uint32_t path_uid = 0;
  bool flipped = false;
  bool default_effect = false;
};

struct InddAnimation {
  bool has_custom_settings = false;
  uint32_t preset_uid = 0;
  double duration = 0;
  uint32_t design_option = 0;
  uint32_t plays = 0;
  uint32_t ease_type = 0;
  std::pair<double, double> transform_offsets{0, 0};
  std::vector<std::tuple<uint32_t, double, double>> key_frames;
  std::vector<std::pair<double, double>> motion_path_points;
  std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, double>>>> properties;
};

struct InddPageItem {
  uint32_t uid = 0;
  bool on_spread = false;
  uint32_t layer_uid = 0;
  ItemTransform transform;
  InddItemContent content = InddShape{};
  std::vector<InddPlacedGraphic> graphics;
  std::vector<InddMediaItem> media_items;
  std::vector<InddPageItem> children;
  ItemPath path;
  AttrList attributes;
  std::optional<uint32_t> object_style_uid;
  std::optional<InddTextWrap> text_wrap;
  InddItemSettings settings;
  std::optional<InddExportOptions> export_options;
  std::optional<InddTextOnPath> text_on_path;
  InddLabels labels;
  std::optional<InddAnimation> animation;
  std::optional<std::vector<uint32_t>> article_children;
  // Set by the stories reader on items anchored in text.
  std::optional<InddAnchoredSettings> anchored_object_settings;
};

// Whether objects of the class are page items (groups, splines, EPS text, form fields).
bool is_page_item_class(std::optional<uint32_t> class_code);

// Reads a page item and everything nested in it; nullopt, reported as damage, when the object is
// no page item.
// Records the orientation of text frames under their story in the context.
std::expected<std::optional<InddPageItem>, InddError> read_indd_item_tree(ReaderContext& context, uint32_t uid,
                                                                          std::optional<uint32_t> layer_uid);

// The story and the neighbouring items of the thread a frame object (class 551 or 45848) is in.
std::expected<InddTextFrame, InddError> read_indd_story_link(ReaderContext& context, uint32_t frame_uid);

}  // namespace indd
