// Settings that page items, object styles and the Preferences part write alike: anchored-object
// positioning, text wrap, text frame preferences, frame fitting and object export options.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

struct ResolvedObjectStyle;

// Texts of stored codes that frames, object styles and preferences share, indexed by code.
inline constexpr const char* kVerticalJustificationNames[] = {"TopAlign", "CenterAlign", "BottomAlign",
                                                              "JustifyAlign"};
inline constexpr const char* kFirstBaselineNames[] = {"LeadingOffset", "AscentOffset", "CapHeight", "EmboxHeight",
                                                      "XHeight"};
inline constexpr const char* kAutoSizingNames[] = {"Off", "HeightOnly", "WidthOnly", "HeightAndWidth",
                                                   "HeightAndWidthProportionally"};
inline constexpr const char* kAutoSizingReferenceNames[] = {
    "TopLeftPoint",    "TopCenterPoint", "TopRightPoint",    "LeftCenterPoint",  "CenterPoint",
    "RightCenterPoint", "BottomLeftPoint", "BottomCenterPoint", "BottomRightPoint"};
inline constexpr const char* kBaselineGridRelativeNames[] = {"TopOfPage", "TopOfMargin", "TopOfFrame", "TopOfInset"};
inline constexpr const char* kTextWrapModeNames[] = {"None",  "JumpObjectTextWrap", nullptr, "BoundingBoxTextWrap",
                                                     nullptr, nullptr,              "Contour"};
inline constexpr const char* kContourTypeNames[] = {"BoundingBox",  "DetectEdges",    "AlphaChannel", "PhotoshopPath",
                                                    "GraphicFrame", "SameAsClipping", "SelectSubject"};

// Positioning attributes of an AnchoredObjectSetting, in IDML order; codes without a text are
// left out.
AttrPairs write_anchor_position_attrs(const InddAnchoredSettings& settings);
// The positioning attributes, then LockPosition and AnchorSpaceAbove.
AttrPairs write_anchored_object_setting(const InddAnchoredSettings& settings);

// Top, Left, Bottom and Right of a TextWrapOffset, each "0" without a wrap.
AttrPairs write_inset_attrs(const InddTextWrap* wrap);

// What the ContourOption of a text wrap is written from.
struct ContourInput {
  std::string path_name;
  uint32_t contour_type = 0;
  uint8_t include_inside_edges = 255;  // 0 false, 1 true, 2 not known, 255 no contour type written
  bool extended = false;               // DOM 21.4 or later
};
// The contour option of a placed graphic's wrap: its own contour, else the document's default.
std::optional<ContourInput> text_wrap_contour_input(const IdmlWriteContext& ctx, const InddPlacedGraphic& graphic);
// The complete TextWrapPreference element, or nothing for a wrap mode without a text.
void write_text_wrap_preference(IdmlXmlWriter& writer, const InddTextWrap* wrap, const std::optional<ContourInput>& contour);

// The text frame part of an applied object style: the reference against which a frame's own
// settings are left out.
struct StyleTextFrameSettings {
  std::optional<std::array<double, 4>> insets;  // top, left, bottom, right
  AttrPairs tfp_attrs;                          // TextFramePreference attributes under their IDML names
  std::optional<std::vector<uint32_t>> enabled_category_keys;
  struct Footnote {
    bool span_across_columns = false;
    double minimum_spacing = 12;
    double space_between = 6;
  };
  std::optional<Footnote> footnote;
  std::optional<BaselineFrameGridOption> baseline_grid;
};

// The text frame part of a resolved object style.
StyleTextFrameSettings style_text_frame_settings(const ResolvedObjectStyle& style);

// TextFramePreference, BaselineFrameGridOption and TextFrameFootnoteOptionsObject of a text
// frame, each only where it says more than the style.
void write_text_frame_preference(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddTextFrameOptions& settings,
                                 const StyleTextFrameSettings* style, bool is_rectangle);
// Whether a TextFramePreference attribute is written for a frame under the style.
bool keep_text_frame_attr(uint32_t major, const StyleTextFrameSettings& style, std::string_view name,
                          std::string_view value);
// The model keys of the frame fitting attributes, in output order.
extern const std::array<uint32_t, 7> kFrameFittingKeys;
// The FrameFittingOption attributes of the list for the keys asked for; reads are recorded.
AttrPairs frame_fitting_attrs(const IdmlWriteContext& ctx, const AttrList& list, std::span<const uint32_t> keys);
// BaselineFrameGridColor of the document's default grid colour (a colour, or named default 1 or 2).
std::optional<IdmlElement> baseline_grid_colour_property(const BaselineGridColor& colour);

// Who owns an ObjectExportOption.
enum class ExportOwner : uint8_t { PageItem = 0, Group = 1, ObjectStyle = 2 };
// The values only page items give their export option.
struct ExportPageItemValues {
  uint32_t size_flag = 0;
  uint32_t size_type = 0;
  std::optional<Rect> crop;
  bool alt_text_generation_error = false;
  bool generated_alt_text = false;
};
// The ObjectExportOption element; nothing before DOM 8 and for object styles of DOM 8.
std::optional<IdmlElement> write_object_export_option(uint32_t major, uint32_t minor, const InddExportOptions* options,
                                                      const ExportPageItemValues& item, ExportOwner owner);
// An element with NamespacePrefix and PropertyPath.
IdmlElement metadata_property_element(std::string_view name, const FlaggedText& namespace_prefix,
                                      const FlaggedText& property_path);

}  // namespace indd
