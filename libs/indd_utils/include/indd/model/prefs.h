// The preference part of the InDesign document model: settings by IDML element and attribute,
// colours, properties, and the option records and defaults of the preferences object.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "indd/model/attrs.h"
#include "indd/model/settings.h"
#include "indd/object.h"

namespace indd {

// One attribute value of a preference element ("Document" for the designmap's Document).
struct PreferenceSetting {
  std::string value;
  std::string element;
  std::string attribute;
};

struct PreferenceColor {
  std::string element;
  std::string attribute;
  UiColor color;
};

// A model element: name, attributes in order, child elements.
struct InddElementRecord {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<InddElementRecord> children;
};

// A text written as an element's content with its type ("string", "enumeration" …).
struct TypedText {
  std::string text;
  std::string type;
};

// One value of a list-typed property: (name, type, value) or (type, value) entries.
struct TypedEntry {
  std::string name;
  std::string type;
  std::string value;
};

// A child element of a preference element: attributes, a typed text, child element records,
// a list of records of named typed values, or a list of lists of typed values.
struct PreferenceProperty {
  std::string element;
  std::string name;
  std::variant<std::vector<std::pair<std::string, std::string>>, TypedText, std::vector<InddElementRecord>,
               std::vector<std::vector<TypedEntry>>>
      content;
};

// A property whose value is text kept as stored (the print record text, raw bytes).
struct PreferenceTextProperty {
  std::string element;
  std::string name;
  std::string text;
};

struct InddFrameFootnotes {
  double minimum_spacing = 0;
  bool span_across_columns = false;
  double space_between = 0;
};

struct InddContourOption {
  uint32_t type = 5;  // 0 BoundingBox … 6 SelectSubject
  uint8_t include_inside_edges = 0;  // 0, 1, or 2 for another stored value
};

struct InddColumnRule {
  double stroke_width = 0;
  uint32_t color = 0;  // colour object uid
};

// The baseline grid colour: a colour, or default code 1 or 2.
using BaselineGridColor = std::variant<UiColor, uint8_t>;

struct InddPreferences {
  std::optional<InddColumnRule> column_rule;
  InddAnchoredSettings anchored_object_setting;
  std::optional<BaselineGridColor> baseline_grid_color;
  std::vector<PreferenceSetting> settings;
  std::vector<PreferenceColor> colors;
  std::vector<std::array<uint32_t, 3>> page_item_default_table;
  std::vector<std::pair<uint32_t, uint32_t>> default_objects;  // (class, uid)
  std::vector<PreferenceProperty> properties;
  std::vector<PreferenceTextProperty> text_properties;
  std::vector<InddGridPreference> grid_data;
  std::optional<AttrList> text_defaults;
  std::optional<AttrList> page_item_defaults;
  std::optional<AttrList> attribute_base;
  std::optional<InddFootnoteOptions> footnote_options;
  std::optional<InddEndnoteOptions> endnote_options;
  std::optional<InddIndexOptions> index_options;
  std::optional<uint32_t> default_paragraph_style;
  std::optional<uint32_t> default_character_style;
  std::optional<std::array<uint32_t, 3>> default_object_styles;  // graphic, text, grid frames
  std::optional<InddFrameFootnotes> frame_footnotes;
  std::optional<InddContourOption> contour;
  uint8_t ruler_origin = 0;  // 0 SpreadOrigin, 1 PageOrigin, 2 SpineOrigin
};

class ReaderContext;

// Reads the preferences object into the preference part of the model. Only a failed chunk
// fetch fails it; a record that cannot be decoded is warned about and left out.
std::expected<InddPreferences, InddError> read_indd_preferences(ReaderContext& context, uint32_t major, uint32_t minor);

// Attribute names and value texts in the order a record gives them.
using PreferenceAttrs = std::vector<std::pair<std::string, std::string>>;

// The XMediaUI_CreateLink entry of the XML import key table: nullopt when it is not there or
// the table cannot be read; a table of no entries is false.
std::optional<bool> read_create_link_setting(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);

struct InddIndexHeaderSetting {
  std::vector<PreferenceSetting> attributes;  // element IndexHeaderSetting
  std::vector<InddElementRecord> groups;      // IndexHeaderGroupType elements
};
std::expected<InddIndexHeaderSetting, InddError> read_indd_index_header_setting(bool big_endian, uint8_t string_tag,
                                                                                std::span<const uint8_t> bytes);

// Export records: nullopt when the record does not decode completely.
std::optional<PreferenceAttrs> read_indd_epub_export(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
std::optional<PreferenceAttrs> read_indd_fixed_layout_export(bool big_endian, uint8_t string_tag,
                                                             std::span<const uint8_t> bytes);
PreferenceAttrs read_indd_export_order_settings(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
std::optional<PreferenceAttrs> read_indd_publish_export(bool big_endian, uint8_t string_tag,
                                                        std::span<const uint8_t> bytes);
struct UuidString {
  size_t position = 0;
  bool flag = false;
  std::string text;
};
// The first "urn:uuid:" text stored as a flagged attribute text from offset 4 on.
std::optional<UuidString> find_uuid_string(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);

// What one print record gives its element ("PrintPreference" or "PrintBookletPrintPreference"):
// attributes, properties and the raw print record and paper size selector.
struct InddPrintRecord {
  std::vector<PreferenceSetting> settings;
  std::vector<PreferenceProperty> properties;
  std::vector<PreferenceTextProperty> text_properties;
};
Read<InddPrintRecord> read_indd_print_record(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes,
                                             const char* element);

// The settings records: index options (chunk 77840), endnote options (chunk 140830), and a grid
// preference record, followed for "StoryGridDataInformation" by the character count size.
Read<InddIndexOptions> decode_indd_index_options(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
Read<InddEndnoteOptions> read_indd_endnote_options(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
Read<InddGridPreference> read_indd_grid_preference(ObjectCursor& cursor, const char* element);

// Top, bottom, left and right margins of the print booklet options.
std::expected<std::array<double, 4>, InddError> read_indd_booklet_margins(ObjectCursor& cursor);
std::expected<InddFootnoteOptions, InddError> read_indd_footnote_options(bool big_endian, uint8_t string_tag,
                                                                         std::span<const uint8_t> bytes);

}  // namespace indd
