/*
 * Turns the stored settings of page items into IDML attributes and elements: anchoring, text wrap,
 * text frame preferences, frame fitting and object export options. Stored integer codes pick names
 * from constant tables, and no state is kept between calls. Text frames carry most of the logic:
 * style_text_frame_settings flattens a resolved object style, then write_text_frame_preference
 * collects the frame's own values, fills gaps with defaults and drops, through
 * keep_text_frame_attr, what the style already gives. Attributes are appended one after another,
 * so the order of the statements is the order of the output.
 */
#include "indd/idml/item_settings.h"

#include <algorithm>
#include <cstdio>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/item_common.h"
#include "indd/idml/item_graphics.h"
#include "indd/idml/values.h"

namespace indd {
namespace {

}  // namespace

// Collects the attributes that place an anchored object. A code without a name leaves its
// attribute out instead of failing, and the offsets are written only when the model holds them.
AttrPairs write_anchor_position_attrs(const InddAnchoredSettings& s) {
  static const char* const kPositions[] = {"InlinePosition", "Anchored", "AboveLine"};
  static const char* const kBooleans[] = {"false", "true"};
  static const char* const kHorizontalAlignments[] = {"RightAlign", "CenterAlign", "LeftAlign", "TextAlign"};
  static const char* const kHorizontalReferences[] = {"ColumnEdge", "TextFrame", "PageMargins", "PageEdge",
                                                      "AnchorLocation"};
  static const char* const kVerticalAlignments[] = {"TopAlign", "CenterAlign", "BottomAlign"};
  static const char* const kVerticalReferences[] = {"ColumnEdge",  "TextFrame",    "PageMargins", "PageEdge",
                                                    "LineBaseline", "LineXheight", "Capheight",   "LineAscent",
                                                    "TopOfLeading", "EmboxTop",    "EmboxMiddle", "EmboxBottom"};
  // Rows by the horizontal code (0 right, 1 centre, 2 left), columns by the vertical one.
  static const char* const kAnchorPoints[3][3] = {
      {"TopRightAnchor", "RightCenterAnchor", "BottomRightAnchor"},
      {"TopCenterAnchor", "CenterAnchor", "BottomCenterAnchor"},
      {"TopLeftAnchor", "LeftCenterAnchor", "BottomLeftAnchor"}};
  AttrPairs out;
  // The null test here is what lets the calls below pass the result of code_text on without
  // checking it.
  auto add = [&](const char* name, const char* text) {
    if (text) out.emplace_back(name, text);
  };
  add("AnchoredPosition", code_text(kPositions, s.anchored_position));
  add("SpineRelative", code_text(kBooleans, s.spine_relative));
  add("PinPosition", code_text(kBooleans, s.pin_position));
  // Both codes index the 3 by 3 table, so each must be below 3; otherwise the attribute is left
  // out. For example, first 2 and second 1 give LeftCenterAnchor, and 0 with 2 gives
  // BottomRightAnchor.
  if (s.anchor_point && s.anchor_point->first < 3 && s.anchor_point->second < 3)
    add("AnchorPoint", kAnchorPoints[s.anchor_point->first][s.anchor_point->second]);
  add("HorizontalAlignment", code_text(kHorizontalAlignments, s.horizontal_alignment));
  add("HorizontalReferencePoint", code_text(kHorizontalReferences, s.horizontal_reference_point));
  add("VerticalAlignment", code_text(kVerticalAlignments, s.vertical_alignment));
  add("VerticalReferencePoint", code_text(kVerticalReferences, s.vertical_reference_point));
  if (s.anchor_x_offset) out.emplace_back("AnchorXoffset", format_number(*s.anchor_x_offset));
  if (s.anchor_y_offset) out.emplace_back("AnchorYoffset", format_number(*s.anchor_y_offset));
  return out;
}

// The position attributes come first, then the lock and the space above. These two are kept out of
// write_anchor_position_attrs, so a caller of that function gets the placement alone.
AttrPairs write_anchored_object_setting(const InddAnchoredSettings& s) {
  static const char* const kBooleans[] = {"false", "true"};
  AttrPairs out = write_anchor_position_attrs(s);
  if (const char* lock = code_text(kBooleans, s.lock_position)) out.emplace_back("LockPosition", lock);
  if (s.anchor_space_above) out.emplace_back("AnchorSpaceAbove", format_number(*s.anchor_space_above));
  return out;
}

// Gives the four offsets in the order IDML lists them. Without a wrap all four are still present,
// as zeros, so the caller can write TextWrapOffset in either case.
AttrPairs write_inset_attrs(const InddTextWrap* wrap) {
  if (!wrap) return {{"Top", "0"}, {"Left", "0"}, {"Bottom", "0"}, {"Right", "0"}};
  // The model keeps the offsets as stored: left, top, right, bottom.
  const Rect& o = wrap->offsets;
  // The indices are reordered from storage order to top, left, bottom, right: stored offsets 1, 2,
  // 3, 4 become Top 2, Left 1, Bottom 4, Right 3.
  return {{"Top", format_number(o[1])},
          {"Left", format_number(o[0])},
          {"Bottom", format_number(o[3])},
          {"Right", format_number(o[2])}};
}

// Chooses the contour settings that write_text_wrap_preference later writes as ContourOption. The
// graphic's own values win over the document's preferences, and with neither the result is empty,
// which leaves the element out.
std::optional<ContourInput> text_wrap_contour_input(const IdmlWriteContext& ctx, const InddPlacedGraphic& graphic) {
  ContourInput input;
  // The value 255 marks a graphic without contour settings of its own. Type and inside edges are
  // taken together from one source, never one from the graphic and the other from the document.
  if (graphic.contour_inside_edges != 255) {
    input.contour_type = graphic.contour_type;
    input.include_inside_edges = graphic.contour_inside_edges;
  } else if (const auto& contour = ctx.document.preferences.contour) {
    input.contour_type = contour->type;
    input.include_inside_edges = contour->include_inside_edges;
  } else {
    return std::nullopt;
  }
  // The alpha channel's name is used only for contour type 2 and only when the graphic has one;
  // any other combination gets the bare "$ID/" path.
  input.path_name = input.contour_type == 2 && graphic.clip_alpha_channel ? *graphic.clip_alpha_channel : "$ID/";
  // Pairs compare by major version first and then by minor, so 21.4 and 22.0 both count as
  // extended while 21.3 does not.
  input.extended = ctx.dom_pair() >= std::pair<uint32_t, uint32_t>{21, 4};
  return input;
}

// Writes the whole TextWrapPreference element. A null wrap is valid and gives an element with mode
// None, side BothSides and zero offsets; an empty contour only leaves out ContourOption.
void write_text_wrap_preference(IdmlXmlWriter& w, const InddTextWrap* wrap, const std::optional<ContourInput>& contour) {
  static const char* const kSides[] = {"BothSides", "LeftSide", "RightSide", "SideTowardsSpine", "SideAwayFromSpine",
                                       "LargestArea"};
  const char* mode = wrap ? code_text(kTextWrapModeNames, wrap->mode) : "None";
  // A wrap mode without a name writes nothing at all. The test has to come before the first
  // start_element, since returning later would leave an element open in the writer.
  if (!mode) return;
  w.start_element("TextWrapPreference");
  w.attr("Inverse", "false");
  if (wrap) {
    // The code works the other way round from a flag: 0 means true and every other value means
    // false.
    w.attr("ApplyToMasterPageOnly", bool_text(wrap->master_page_code == 0));
    if (const char* side = code_text(kSides, wrap->side)) w.attr("TextWrapSide", side);
  } else {
    w.attr("ApplyToMasterPageOnly", "false");
    w.attr("TextWrapSide", "BothSides");
  }
  w.attr("TextWrapMode", mode);
  w.start_element("Properties");
  // The path is written only for a wrap whose mode is not 0, so a contour left in the model while
  // wrapping is off does not reach the output.
  if (wrap && wrap->mode != 0 && !wrap->contour_path.empty()) write_path_geometry(w, "PathGeometry", wrap->contour_path);
  w.start_element("TextWrapOffset");
  for (const auto& [name, value] : write_inset_attrs(wrap)) w.attr(name, value);
  // The two calls close TextWrapOffset and then Properties, which makes ContourOption a sibling of
  // Properties and not its child.
  w.end_element();
  w.end_element();
  if (contour) {
    // Here 255 in the inside edges means that no contour type is known. The element is then
    // written with its path name alone, without a type, edges or the extended attributes.
    const bool typed = contour->include_inside_edges != 255;
    const char* type = code_text(kContourTypeNames, contour->contour_type);
    // A typed contour whose code has no name drops the whole element. This also guarantees that
    // type is not null where it is written below.
    if (!typed || type) {
      w.start_element("ContourOption");
      if (typed) {
        w.attr("ContourType", type);
        // The value 2 leaves the attribute out; for the others the lowest bit decides, so 0 gives
        // false and 1 gives true.
        if (contour->include_inside_edges != 2)
          w.attr("IncludeInsideEdges", bool_text(contour->include_inside_edges & 1));
      }
      w.attr("ContourPathName", contour->path_name);
      if (typed && contour->extended) {
        w.attr("ContourTolerance", "5");
        w.attr("ContourThreshold", "25");
        w.attr("ContourAlphaIndex", "0");
        w.attr("ContourPathIndex", "-1");
      }
      w.end_element();
    }
  }
  w.end_element();
}

namespace {

constexpr uint32_t kColumnsCategory = 112958;
constexpr uint32_t kBaselineCategory = 44488;
constexpr uint32_t kAutoSizingCategory = 44489;
constexpr uint32_t kFootnotesCategory = 44490;
constexpr uint32_t kColumnRuleCategory = 44491;

// Maps an attribute name to the object style category that governs it. An empty result means that
// no category does, and keep_text_frame_attr then keeps the attribute whatever the style holds.
std::optional<uint32_t> text_frame_category(std::string_view name) {
  static constexpr std::string_view kColumns[] = {
      "TextColumnCount",       "TextColumnGutter",       "TextColumnFixedWidth",  "TextColumnMaxWidth",
      "UseFixedColumnWidth",   "UseFlexibleColumnWidth", "VerticalJustification", "VerticalThreshold",
      "VerticalBalanceColumns", "IgnoreWrap"};
  if (std::ranges::find(kColumns, name) != std::end(kColumns)) return kColumnsCategory;
  if (name == "FirstBaselineOffset" || name == "MinimumFirstBaselineOffset") return kBaselineCategory;
  if (name.starts_with("Footnotes")) return kFootnotesCategory;
  if (name.size() >= 10 && name.starts_with("ColumnRule")) return kColumnRuleCategory;
  // Searched for anywhere in the name, because it stands first in AutoSizingType but last in
  // UseMinimumHeightForAutoSizing.
  if (name.find("AutoSizing") != std::string_view::npos) return kAutoSizingCategory;
  return std::nullopt;
}

// Also false when there is no style or the style has no list of keys. Callers rely on this: a true
// result proves that the style pointer is not null.
bool lists_category(const StyleTextFrameSettings* style, uint32_t key) {
  return style && style->enabled_category_keys && std::ranges::find(*style->enabled_category_keys, key) !=
                                                      style->enabled_category_keys->end();
}

bool at_least_13_1(const InddDocument& doc) { return document_version_at_least(doc, 13, 1); }

// Gives the frame's baseline grid as an element holding only what differs from the style. When the
// style does not list the baseline category, there is nothing to inherit from and every value is
// written.
std::optional<IdmlElement> baseline_frame_grid_option(const IdmlWriteContext& ctx, const InddTextFrameOptions& s,
                                                      const StyleTextFrameSettings* style) {
  const bool not_enabled = !lists_category(style, kBaselineCategory);
  // The same defaults stand in for a missing grid on either side. A frame without a grid under a
  // style without one therefore compares equal in every field and, if the category is listed,
  // gives no element.
  BaselineFrameGridOption defaults;
  defaults.increment = 12;
  defaults.relative_option = 3;
  const BaselineFrameGridOption& own = s.baseline_frame_grid ? *s.baseline_frame_grid : defaults;
  const BaselineFrameGridOption& ref = style && style->baseline_grid ? *style->baseline_grid : defaults;
  IdmlElement element{"BaselineFrameGridOption", {}, {}, std::nullopt};
  if (not_enabled || own.use_custom != ref.use_custom)
    element.set_attribute("UseCustomBaselineFrameGrid", bool_text(own.use_custom));
  std::string offset = format_number(own.starting_offset);
  // Numbers are compared in the form in which they would be written, so a difference that
  // formatting removes does not count as an override.
  if (not_enabled || !same_number_text(offset, format_number(ref.starting_offset)))
    element.set_attribute("StartingOffsetForBaselineFrameGrid", offset);
  // The option indexes the name table directly, so a code above 3 must be stopped here, even when
  // it differs from the style's.
  if ((not_enabled || own.relative_option != ref.relative_option) && own.relative_option <= 3)
    element.set_attribute("BaselineFrameGridRelativeOption", kBaselineGridRelativeNames[own.relative_option]);
  std::string increment = format_number(own.increment);
  if (not_enabled || !same_number_text(increment, format_number(ref.increment)))
    element.set_attribute("BaselineFrameGridIncrement", increment);
  // A colour id other than 0 needs the resolved colour of the frame and is skipped without it. Id
  // 0 means the frame has no colour of its own, and the document's preference is used if there is
  // one.
  if (not_enabled || own.color_uid != ref.color_uid) {
    std::optional<IdmlElement> colour;
    if (own.color_uid != 0) {
      if (s.baseline_grid_color)
        colour = ui_color_element("BaselineFrameGridColor", s.baseline_grid_color->red, s.baseline_grid_color->green,
                                  s.baseline_grid_color->blue);
    } else if (const auto& fallback = ctx.document.preferences.baseline_grid_color) {
      colour = baseline_grid_colour_property(*fallback);
    }
    if (colour) element.set_property(std::move(*colour));
  }
  // Reached only when the category is listed and nothing differs: without the listing, the first
  // attribute above is always set.
  if (element.attributes.empty() && element.children.empty()) return std::nullopt;
  return element;
}

// Unlike the baseline grid, this element is written whole or not at all. One differing value
// brings all of them, and it is left out only when nothing differs and the style lists the
// footnote category.
std::optional<IdmlElement> footnote_options_object(const InddTextFrameOptions& s, const StyleTextFrameSettings* style) {
  // A frame without stored spacing counts as having 12 and 6, the same pair that
  // write_text_frame_preference uses, so the element and the attributes agree.
  const auto [spacing, between] = s.footnote_spacing.value_or(std::pair{12.0, 6.0});
  const StyleTextFrameSettings::Footnote ref =
      style && style->footnote ? *style->footnote : StyleTextFrameSettings::Footnote{};
  std::string spacing_text = format_number(spacing), between_text = format_number(between);
  bool differs = s.footnotes_span_columns != ref.span_across_columns ||
                 !same_number_text(spacing_text, format_number(ref.minimum_spacing)) ||
                 !same_number_text(between_text, format_number(ref.space_between));
  if (!differs && lists_category(style, kFootnotesCategory)) return std::nullopt;
  return IdmlElement{"TextFrameFootnoteOptionsObject",
                     {{"EnableOverrides", "false"},
                      {"SpanFootnotesAcross", bool_text(s.footnotes_span_columns)},
                      {"MinimumSpacingOption", spacing_text},
                      {"SpaceBetweenFootnotes", between_text}},
                     {},
                     std::nullopt};
}

IdmlElement unit_list_item(double value) { return {"ListItem", {{"type", "unit"}}, {}, format_number(value)}; }

}  // namespace

// Reduces a resolved object style to what the frame writers compare against. The optional members
// stay empty where the style says nothing, and the comparisons then fall back on their own
// defaults.
StyleTextFrameSettings style_text_frame_settings(const ResolvedObjectStyle& style) {
  StyleTextFrameSettings out;
  out.insets = style.insets;
  out.tfp_attrs = style.tfp_attrs;
  out.enabled_category_keys = style.enabled_category_keys;
  if (style.footnote) {
    const auto& f = *style.footnote;
    StyleTextFrameSettings::Footnote footnote;
    // Only a stored 1 turns the span on; a missing value counts as 0. The two spacings keep the
    // defaults of the Footnote structure when the style does not set them.
    footnote.span_across_columns = f.span_across_columns.value_or(0) == 1;
    footnote.minimum_spacing = f.minimum_spacing.value_or(footnote.minimum_spacing);
    footnote.space_between = f.space_between.value_or(footnote.space_between);
    out.footnote = footnote;
  }
  // A custom code of 2 means the style gives no grid, so baseline_grid stays empty. Otherwise 1 is
  // custom and the remaining codes are not.
  if (const auto& grid = style.baseline_grid; grid.custom != 2) {
    BaselineFrameGridOption option;
    option.use_custom = grid.custom == 1;
    option.starting_offset = grid.start;
    option.increment = grid.increment;
    option.relative_option = grid.relative_option;
    out.baseline_grid = option;
  }
  return out;
}

// Decides whether a frame attribute must be written beside its object style. It is dropped only
// when the style lists the attribute's category and holds the same value: a gutter of 12 under a
// style with 12 goes, a gutter of 14 stays.
bool keep_text_frame_attr(uint32_t major, const StyleTextFrameSettings& style, std::string_view name,
                          std::string_view value) {
  // From these versions on the two column attributes are kept even when they equal the style's, so
  // the tests must come before the comparison.
  if (name == "TextColumnCount" && major >= 10) return true;
  if (name == "TextColumnMaxWidth" && major >= 8) return true;
  if (!style.enabled_category_keys) return true;
  auto category = text_frame_category(name);
  if (!category || !lists_category(&style, *category)) return true;
  // A listed category alone is not enough to drop an attribute. When the style holds no value
  // under that name, the loop finds nothing and the attribute is kept.
  for (const auto& [style_name, style_value] : style.tfp_attrs)
    if (style_name == name) return !same_number_text(value, style_value);
  return true;
}

// Writes TextFramePreference and then the baseline grid and footnote elements that go with it. The
// steps depend on their order: own values first, defaults for the names still missing next, and
// the comparison with the style last, so that defaults are filtered too.
void write_text_frame_preference(IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddTextFrameOptions& s,
                                 const StyleTextFrameSettings* style, bool is_rectangle) {
  const InddDocument& doc = ctx.document;
  const uint32_t major = doc.major_version;
  AttrPairs attrs;
  auto add = [&](const char* name, const char* text) {
    if (text) attrs.emplace_back(name, text);
  };
  attrs.emplace_back("TextColumnCount", std::to_string(s.column_count));
  attrs.emplace_back("TextColumnGutter", format_number(s.column_gutter));
  attrs.emplace_back("TextColumnFixedWidth", format_number(s.fixed_column_width));
  add("FirstBaselineOffset", code_text(kFirstBaselineNames, s.first_baseline_offset));
  add("VerticalJustification", code_text(kVerticalJustificationNames, s.vertical_justification));
  attrs.emplace_back("VerticalBalanceColumns", bool_text(s.vertical_balance_columns));
  if (s.auto_sizing) {
    add("AutoSizingType", code_text(kAutoSizingNames, s.auto_sizing->first));
    add("AutoSizingReferencePoint", code_text(kAutoSizingReferenceNames, s.auto_sizing->second));
  }
  if (s.max_column_width) attrs.emplace_back("TextColumnMaxWidth", format_number(*s.max_column_width));
  attrs.emplace_back("UseFixedColumnWidth", bool_text(s.use_fixed_column_width));
  if (const auto& limits = s.auto_sizing_limits) {
    attrs.emplace_back("UseMinimumHeightForAutoSizing", bool_text(limits->use_minimum_height));
    attrs.emplace_back("MinimumHeightForAutoSizing", format_number(limits->minimum_height));
    attrs.emplace_back("UseMinimumWidthForAutoSizing", bool_text(limits->use_minimum_width));
    attrs.emplace_back("MinimumWidthForAutoSizing", format_number(limits->minimum_width));
    attrs.emplace_back("UseNoLineBreaksForAutoSizing", bool_text(limits->use_no_line_breaks));
  }
  attrs.emplace_back("IgnoreWrap", bool_text(s.ignore_wrap.value_or(false)));
  attrs.emplace_back("MinimumFirstBaselineOffset", "0");

  // These values depend on the major version. The list serves twice: its names decide which column
  // rule and footnote attributes are written at all, and its values fill in what the frame did not
  // give.
  AttrPairs when_written = when_written_values("TextFrame/TextFramePreference", major);
  if (!when_written.empty()) {
    auto has = [](const AttrPairs& list, std::string_view name) {
      return std::ranges::any_of(list, [&](const auto& a) { return a.first == name; });
    };
    if (has(when_written, "ColumnRuleOffset")) {
      const auto& rule = s.column_rule_stroke;
      attrs.emplace_back("ColumnRuleStrokeWidth", format_number(rule ? rule->first : 1));
      // Three cases: no stored rule gives black, a stroke id of 0 gives "n", and another id gives
      // its reference name. An id without a name adds nothing here, which leaves the attribute to
      // the defaults below.
      if (!rule) {
        attrs.emplace_back("ColumnRuleStrokeColor", "Color/Black");
      } else if (rule->second == 0) {
        attrs.emplace_back("ColumnRuleStrokeColor", "n");
      } else if (auto ref = doc.reference_names.find(rule->second); ref != doc.reference_names.end()) {
        attrs.emplace_back("ColumnRuleStrokeColor", ref->second);
      }
      attrs.emplace_back("ColumnRuleOverride", bool_text(s.column_rule_override.value_or(false)));
    }
    // Before 13.1 no attribute starting with Footnotes is written, neither the frame's own here
    // nor a default in the loop below.
    const bool footnotes = at_least_13_1(doc);
    if (has(when_written, "FootnotesEnableOverrides") && footnotes) {
      const auto [spacing, between] = s.footnote_spacing.value_or(std::pair{12.0, 6.0});
      attrs.emplace_back("FootnotesSpanAcrossColumns", bool_text(s.footnotes_span_columns));
      attrs.emplace_back("FootnotesMinimumSpacing", format_number(spacing));
      attrs.emplace_back("FootnotesSpaceBetween", format_number(between));
    }
    for (auto& [name, value] : when_written) {
      // The frame's own values win, because a name already collected is skipped. Without this test
      // the attribute would appear twice in the element.
      if (has(attrs, name) || (!footnotes && name.starts_with("Footnotes"))) continue;
      attrs.emplace_back(std::move(name), std::move(value));
    }
  }
  // Without a style there is nothing to inherit, so the full list is written.
  if (style)
    std::erase_if(attrs, [&](const auto& a) { return !keep_text_frame_attr(major, *style, a.first, a.second); });

  bool write_insets = true;
  // The insets are compared with the style only for rectangles up to major version 10 whose style
  // lists the columns category; in every other case they are written. The listing also makes the
  // use of style below valid.
  if (is_rectangle && major <= 10 && lists_category(style, kColumnsCategory)) {
    std::array<double, 4> own = s.insets;
    std::array<double, 4> ref = style->insets.value_or(std::array<double, 4>{0, 0, 0, 0});
    // Sorting both copies makes the comparison ignore which side a value belongs to: 6, 0, 0, 0
    // and 0, 0, 0, 6 count as equal. The written values come from s.insets, which keeps its order.
    std::ranges::sort(own);
    std::ranges::sort(ref);
    write_insets = own != ref;
  }

  // The element is left out only when the style covers every attribute and the insets too.
  if (!attrs.empty() || write_insets) {
    w.start_element("TextFramePreference");
    for (const auto& [name, value] : attrs) w.attr(name, value);
    if (write_insets) {
      IdmlElement insets{"InsetSpacing", {{"type", "unit"}}, {}, std::nullopt};
      if (is_rectangle) {
        // A rectangle changes the type from unit to list, and each of the four values becomes a
        // unit item of its own.
        insets.attributes = {{"type", "list"}};
        for (double v : s.insets) insets.children.push_back(unit_list_item(v));
      } else {
        // Frames that are not rectangles keep one inset, held in the first place.
        insets.text = format_number(s.insets[0]);
      }
      write_idml_properties(w, {}, {insets});
    }
    w.end_element();
  }
  if (auto grid = baseline_frame_grid_option(ctx, s, style)) grid->write(w);
  if (major >= 12)
    if (auto footnotes = footnote_options_object(s, style)) footnotes->write(w);
}

// These are the keys of the rows in frame_fitting_attrs, in the same order. A key added here alone
// would select no row there and have no effect.
const std::array<uint32_t, 7> kFrameFittingKeys = {28291, 28286, 28287, 28288, 28289, 28284, 28285};

// Writes only the fitting attributes whose keys the caller names, so one table can serve callers
// that want all of them or a part.
AttrPairs frame_fitting_attrs(const IdmlWriteContext& ctx, const AttrList& list, std::span<const uint32_t> keys) {
  static constexpr CodeName kAutoFit[] = {{0, "false"}, {1, "true"}};
  static constexpr CodeName kFitting[] = {
      {0, "None"}, {1, "ContentToFrame"}, {2, "Proportionally"}, {3, "FillProportionally"}};
  static constexpr CodeName kAlignment[] = {
      {0, "TopLeftAnchor"}, {1, "TopCenterAnchor"}, {3, "LeftCenterAnchor"}, {4, "CenterAnchor"}};
  static const AttrKeyEntry kRows[] = {
      {"AutoFit", 28291, enumeration_spec(kAutoFit)},
      {"LeftCrop", 28286, spec_of(ValueKind::Number)},
      {"TopCrop", 28287, spec_of(ValueKind::Number)},
      {"RightCrop", 28288, spec_of(ValueKind::Number)},
      {"BottomCrop", 28289, spec_of(ValueKind::Number)},
      {"FittingOnEmptyFrame", 28284, enumeration_spec(kFitting)},
      {"FittingAlignment", 28285, enumeration_spec(kAlignment)},
  };
  std::vector<AttrKeyEntry> rows;
  // The rows are gathered in the order of the table, whatever the order of the keys, and a key
  // without a row is ignored.
  for (const AttrKeyEntry& row : kRows)
    if (std::ranges::find(keys, row.key) != keys.end()) rows.push_back(row);
  return collect_mapped_attrs(ctx, list, rows);
}

// The colour is either an RGB value or a code for a named colour. Code 1 gives Charcoal and 2
// gives LightBlue; another code gives no element, so the caller must test the result.
std::optional<IdmlElement> baseline_grid_colour_property(const BaselineGridColor& colour) {
  if (const auto* rgb = std::get_if<UiColor>(&colour))
    return ui_color_element("BaselineFrameGridColor", rgb->red, rgb->green, rgb->blue);
  uint8_t code = std::get<uint8_t>(colour);
  if (code != 1 && code != 2) return std::nullopt;
  return IdmlElement{"BaselineFrameGridColor", {{"type", "enumeration"}}, {}, code == 1 ? "Charcoal" : "LightBlue"};
}

namespace {

// Built-in text is marked by the prefix "$ID/", so a built-in "Name" becomes "$ID/Name" while the
// user's own text stays as it is.
std::string flagged(const FlaggedText& text) { return text.builtin ? "$ID/" + text.text : text.text; }

// Plain decimal, the fraction padded or cut to eight digits.
std::string crop_number_text(double value) {
  // Shortest round-trip digits where they are plain; fixed notation where they use an exponent.
  std::string text = format_number(value);
  // An exponent would break the split at the dot below. For example, 1e-07 is printed again as
  // 0.00000010000000000 and ends as 0.00000010. The buffer holds even the largest double, which
  // needs 309 digits before the dot.
  if (text.find('e') != std::string::npos) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.17f", value);
    text = buffer;
  }
  size_t dot = text.find('.');
  std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // The resize pads with zeros or cuts without rounding: 3 becomes 3.00000000, 0.5 becomes
  // 0.50000000 and 0.123456789 becomes 0.12345678.
  fraction.resize(8, '0');
  return whole + "." + fraction;
}

std::string crop_text(const Rect& crop) {
  std::string out;
  for (size_t i = 0; i < crop.size(); ++i) out += (i ? "," : "") + crop_number_text(crop[i]);
  return out;
}

}  // namespace

IdmlElement metadata_property_element(std::string_view name, const FlaggedText& namespace_prefix,
                                      const FlaggedText& property_path) {
  return IdmlElement{std::string(name),
                     {{"NamespacePrefix", flagged(namespace_prefix)}, {"PropertyPath", flagged(property_path)}},
                     {},
                     std::nullopt};
}

// Builds the ObjectExportOption element for a page item or an object style. Which attributes
// appear depends on the version: there is no element before major version 8, and for object styles
// none before 9.
std::optional<IdmlElement> write_object_export_option(uint32_t major, uint32_t minor, const InddExportOptions* options,
                                                      const ExportPageItemValues& item, ExportOwner owner) {
  if (major < 8 || (owner == ExportOwner::ObjectStyle && major == 8)) return std::nullopt;
  InddExportOptions defaults;
  // Without stored options the element is still written, from defaults with both sources set to 5
  // and every text marked as built in. The defaults live in this function's scope because options
  // points to them until the end.
  if (!options) {
    defaults.alt_text_source = 5;
    defaults.actual_text_source = 5;
    for (FlaggedText* t : {&defaults.custom_alt_text, &defaults.custom_actual_text, &defaults.alt_namespace_prefix,
                           &defaults.alt_property_path, &defaults.actual_namespace_prefix,
                           &defaults.actual_property_path})
      t->builtin = true;
    options = &defaults;
  }
  using Version = std::pair<uint32_t, uint32_t>;
  const Version v{major, minor};
  IdmlElement e{"ObjectExportOption", {}, {}, std::nullopt};
  auto add = [&](const char* name, std::string value) { e.attributes.emplace_back(name, std::move(value)); };
  // A source code without a case here leaves its attribute out; the same holds for the second
  // switch.
  switch (options->alt_text_source) {
    case 0: add("AltTextSourceType", "SourceCustom"); break;
    case 5: add("AltTextSourceType", "SourceXMLStructure"); break;
    case 8: add("AltTextSourceType", "SourceDecorativeImage"); break;
    default: break;
  }
  switch (options->actual_text_source) {
    case 0: add("ActualTextSourceType", "SourceCustom"); break;
    case 5: add("ActualTextSourceType", "SourceXMLStructure"); break;
    case 6: add("ActualTextSourceType", "SourceXMPAltText"); break;
    default: break;
  }
  add("CustomAltText", flagged(options->custom_alt_text));
  add("CustomActualText", flagged(options->custom_actual_text));
  if (options->apply_tag_type <= 1) add("ApplyTagType", options->apply_tag_type == 0 ? "TagFromStructure" : "TagArtifact");
  // The version tests compare major and minor together, so 9.5 is at or below 10.0, but 10.1 is
  // not.
  if (v <= Version{10, 0}) add("CustomImageConversion", "false");
  static const std::pair<const char*, const char*> kFixed[] = {
      {"ImageConversionType", "JPEG"},       {"ImageExportResolution", "Ppi300"},
      {"GIFOptionsPalette", "AdaptivePalette"}, {"GIFOptionsInterlaced", "true"},
      {"JPEGOptionsQuality", "High"},        {"JPEGOptionsFormat", "BaselineEncoding"},
      {"ImageAlignment", "AlignLeft"},       {"ImageSpaceBefore", "0"},
      {"ImageSpaceAfter", "0"},              {"UseImagePageBreak", "false"},
      {"ImagePageBreak", "PageBreakBefore"}, {"CustomImageAlignment", "false"},
      {"SpaceUnit", "CssPixel"},             {"CustomLayout", "false"},
      {"CustomLayoutType", "AlignmentAndSpacing"}};
  for (const auto& [name, value] : kFixed) add(name, value);
  // Version 10.0 has a set of size attributes of its own, which 10.1 replaces with SizeType and
  // CustomSize. Versions before 10.0 get neither set.
  if (v == Version{10, 0}) {
    add("EpubType", "$ID/");
    add("UseExistingImage", "false");
    add("CustomHeightType", "DefaultHeight");
    add("CustomHeight", "$ID/");
    add("CustomWidthType", "DefaultWidth");
    add("CustomWidth", "$ID/");
  } else if (v >= Version{10, 1}) {
    static const char* const kSizeTypes[] = {"FixedSize", "RelativeToTextFlow", "RelativeToTextSize"};
    add("EpubType", "$ID/");
    // The stored types 2 to 4 map to the table's places 0 to 2, so 3 gives RelativeToTextFlow.
    // Without a size flag of 1, or with a type outside that range, the size is DefaultSize.
    add("SizeType", item.size_flag == 1 && item.size_type >= 2 && item.size_type <= 4 ? kSizeTypes[item.size_type - 2]
                                                                                     : "DefaultSize");
    add("CustomSize", "$ID/");
    add("PreserveAppearanceFromLayout", "PreserveAppearanceDefault");
  }
  if (major >= 21) add("EpubAriaRole", "$ID/");
  if (v >= Version{21, 1}) {
    add("EpubAriaLabel", "$ID/");
    add("EpubAriaLabelSourceType", "AutomaticARIALabel");
  }
  if (v >= Version{21, 4}) {
    std::string crop;
    // Only page items have generated alt text and a crop. An object style, or an item without a
    // crop, still gets AltTextCropSyncRect, but with empty text.
    if (owner == ExportOwner::PageItem) {
      add("AIGeneratedAltText", bool_text(item.generated_alt_text));
      add("AltTextGenerationError", bool_text(item.alt_text_generation_error));
      if (item.crop) crop = crop_text(*item.crop);
    }
    add("AltTextCropSyncRect", crop);
  }
  // The attribute belongs to the versions from 9.2 to 10.0, both included, so this test overlaps
  // the 10.0 branch above and cannot be joined to it.
  if (v >= Version{9, 2} && v <= Version{10, 0}) add("UseOriginalImage", "false");
  IdmlElement properties{"Properties", {}, {}, std::nullopt};
  // Both metadata properties are written in every case, the alternative text's first and then the
  // actual text's.
  properties.children.push_back(
      metadata_property_element("AltMetadataProperty", options->alt_namespace_prefix, options->alt_property_path));
  properties.children.push_back(metadata_property_element("ActualMetadataProperty", options->actual_namespace_prefix,
                                                          options->actual_property_path));
  e.children.push_back(std::move(properties));
  return e;
}

}  // namespace indd
