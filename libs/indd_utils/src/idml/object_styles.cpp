/*
 * Builds the IDML element for an object style: a tree of defaults chosen by the document's major
 * version comes first, and the style's own values are laid over it. write_idml_object_style drives
 * the work and passes one element through helpers that set attributes on it or on nested children.
 * Some steps touch a child just when the default tree already holds it, so that tree must exist
 * before they run. Codes for which no name is found are left out rather than written as numbers.
 * written_object_style puts a cache held by the write context in front of the build.
 */
#include "indd/idml/object_styles.h"

#include <algorithm>
#include <cfloat>
#include <initializer_list>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/item_settings.h"
#include "indd/idml/values.h"

namespace indd {
namespace {

// Sets the attributes on the nested child the names lead to, creating the children missing.
IdmlElement& set_on(IdmlElement& e, std::initializer_list<std::string_view> path, const AttrPairs& attrs) {
  // The span views the caller's braced list, which lives until the end of the calling statement,
  // so the path must be used up within this call and not stored.
  return e.child_path_mut(std::span<const std::string_view>(path.begin(), path.size()), attrs);
}

bool has_key(const std::vector<uint32_t>& keys, uint32_t key) { return std::ranges::find(keys, key) != keys.end(); }

// Ties one or more attribute names to a set of category keys that have to agree, plus the lowest
// (major, minor) document version in which the names are written.
struct CategorySwitch {
  std::vector<const char*> names;
  std::vector<uint32_t> keys;
  std::pair<uint32_t, uint32_t> least;
};

// Built once on first use. Row order is also the order in which main_attributes appends the
// switches.
const std::vector<CategorySwitch>& category_switches() {
  static const std::vector<CategorySwitch> kSwitches = {
      {{"EnableFill"}, {112947}, {7, 0}},
      {{"EnableStroke"}, {112948}, {7, 0}},
      {{"EnableStrokeAndCornerOptions"}, {112949, 112950}, {7, 0}},
      {{"EnableTextFrameGeneralOptions"}, {112958}, {7, 0}},
      {{"EnableTextFrameBaselineOptions"}, {44488}, {7, 0}},
      {{"EnableTextFrameAutoSizingOptions"}, {44489}, {8, 0}},
      {{"EnableStoryOptions"}, {112960}, {7, 0}},
      {{"EnableFrameFittingOptions"}, {112992}, {7, 0}},
      {{"EnableParagraphStyle"}, {112959}, {7, 0}},
      {{"EnableTextFrameColumnRuleOptions"}, {44491}, {15, 1}},
      {{"EnableAnchoredObjectOptions"}, {51759}, {7, 0}},
      {{"EnableTextWrapAndOthers"}, {112962, 14280, 14281}, {7, 0}},
      {{"EnableTextFrameFootnoteOptions"}, {44490}, {12, 0}},
      {{"EnableTransformAttributes"}, {28321, 28322, 28323, 28324, 28325, 28326, 28327}, {13, 0}},
      {{"EnableExportTagging", "EnableObjectExportAltTextOptions", "EnableObjectExportEpubOptions",
        "EnableObjectExportTaggedPdfOptions"},
       {113018, 113020, 113021, 113022},
       {9, 0}},
  };
  return kSwitches;
}

// The style's main attributes: fill, stroke and corners, gradient angles, named grid, overprint,
// export flags, paragraph style, shortcut and the category switches.
AttrPairs main_attributes(const IdmlWriteContext& ctx, const InddObjectStyle& style, bool root) {
  const InddDocument& doc = ctx.document;
  AttrPairs out = collect_mapped_attrs(ctx, style.attributes, kGraphicAttrKeys);
  auto append = [&](AttrPairs more) { out.insert(out.end(), more.begin(), more.end()); };
  // The limits are the extremes of a finite double, so no ordinary angle is dropped for its size.
  static const AttrKeyEntry kAngles[] = {{"GradientFillAngle", 21790, in_range_spec(-DBL_MAX, DBL_MAX)},
                                         {"GradientStrokeAngle", 21796, in_range_spec(-DBL_MAX, DBL_MAX)}};
  append(collect_mapped_attrs(ctx, style.attributes, kAngles));
  if (auto grid = applied_named_grid(doc, style.named_grid)) out.emplace_back("AppliedNamedGrid", std::move(*grid));
  append(write_overprint_attrs(ctx, style.attributes, root));

  // Stands in when the style has no export settings: entries 1 and 2 are both 1, so EmitCss and
  // IncludeClass come out true where the version allows them. Entry 0 is not read here.
  static const std::vector<uint16_t> kDefaultFlags = {0, 1, 1};
  const std::vector<uint16_t>& flags = style.export_settings ? style.export_settings->flags : kDefaultFlags;
  // The size test guards the index, since stored flags may be shorter than three. A value above 1
  // is no boolean, so the attribute is skipped.
  if (flags.size() >= 2 && flags[1] <= 1 && document_version_at_least(doc, 10, 1))
    out.emplace_back("EmitCss", bool_text(flags[1]));
  if (flags.size() >= 3 && flags[2] <= 1 && document_version_at_least(doc, 13, 0))
    out.emplace_back("IncludeClass", bool_text(flags[2]));

  // An absent or zero style id is written as "n". A nonzero id missing from the document's text
  // styles adds no attribute at all, which avoids a reference to nothing.
  if (!style.applied_paragraph_style || *style.applied_paragraph_style == 0)
    out.emplace_back("AppliedParagraphStyle", "n");
  else if (doc.text_styles.contains(*style.applied_paragraph_style))
    out.emplace_back("AppliedParagraphStyle", style_self_ref(ctx, true, *style.applied_paragraph_style, true));

  // The root style stops here: it gets no shortcut, no ApplyNextParagraphStyle and no category
  // switches.
  if (root) return out;
  if (style.shortcut && *style.shortcut == 0) out.emplace_back("KeyboardShortcut", "0 0");
  // Absent and 0 both give false, 1 gives true, and a larger value leaves the attribute out.
  if (!style.apply_next_paragraph_style || *style.apply_next_paragraph_style <= 1)
    out.emplace_back("ApplyNextParagraphStyle", bool_text(style.apply_next_paragraph_style.value_or(0) == 1));
  // An absent key list differs from an empty one: absent writes no switches, while empty makes
  // found 0 in each row and so writes false for each switch the version allows.
  if (!style.category_keys) return out;
  const std::pair<uint32_t, uint32_t> version{doc.major_version, doc.minor_version};
  for (const CategorySwitch& row : category_switches()) {
    // Pairs compare major first, then minor: against {15, 1}, version 15.0 is skipped and 16.0
    // passes.
    if (version < row.least) continue;
    size_t found = std::ranges::count_if(row.keys, [&](uint32_t key) { return has_key(*style.category_keys, key); });
    // The keys of a row must be all present or all absent. For {112949, 112950}, both give true,
    // neither gives false, and just one gives found 1 of 2, which has no clear answer, so nothing
    // is written.
    if (found != 0 && found != row.keys.size()) continue;
    for (const char* name : row.names) out.emplace_back(name, bool_text(found != 0));
  }
  return out;
}

// Sets the transparency switch of the object from its own key, then treats the fill, stroke and
// content switches as one group.
void set_effect_categories(IdmlElement& e, const std::vector<uint32_t>& keys) {
  set_on(e, {"ObjectStyleObjectEffectsCategorySettings"}, {{"EnableTransparency", bool_text(has_key(keys, 112951))}});
  // The three booleans add up to 0 to 3. A sum of 1 or 2 is a mixed state, and the three group
  // elements are then left as they are.
  size_t found = has_key(keys, 112968) + has_key(keys, 112976) + has_key(keys, 112984);
  if (found != 0 && found != 3) return;
  for (const char* name : {"ObjectStyleFillEffectsCategorySettings", "ObjectStyleStrokeEffectsCategorySettings",
                           "ObjectStyleContentEffectsCategorySettings"})
    set_on(e, {name}, {{"EnableTransparency", bool_text(found == 3)}});
}

// Fills TextFramePreference, creating it if needed, then updates two siblings of it just where the
// default tree already has them.
void set_text_frame(const IdmlWriteContext& ctx, IdmlElement& e, const InddTextFrameSettings& s) {
  const InddDocument& doc = ctx.document;
  AttrPairs attrs = {{"TextColumnCount", std::to_string(s.text_column_count)},
                     {"TextColumnGutter", format_number(s.text_column_gutter)},
                     {"TextColumnFixedWidth", format_number(s.text_column_fixed_width)}};
  if (s.vertical_balance_columns) attrs.emplace_back("VerticalBalanceColumns", bool_text(*s.vertical_balance_columns));
  if (s.use_fixed_column_width) attrs.emplace_back("UseFixedColumnWidth", bool_text(*s.use_fixed_column_width));
  if (const char* text = code_text(kVerticalJustificationNames, s.vertical_justification))
    attrs.emplace_back("VerticalJustification", text);
  if (const char* text = code_text(kFirstBaselineNames, s.first_baseline_offset))
    attrs.emplace_back("FirstBaselineOffset", text);
  // The auto-sizing attributes start at major version 8, the same limit as the auto-sizing row in
  // category_switches.
  if (doc.major_version >= 8) {
    const char* type = code_text(kAutoSizingNames, s.auto_sizing_type);
    const char* point = code_text(kAutoSizingReferenceNames, s.auto_sizing_reference_point);
    // Type and reference point go out as a pair: if either code has no name, both are left out.
    if (type && point) {
      attrs.emplace_back("AutoSizingType", type);
      attrs.emplace_back("AutoSizingReferencePoint", point);
    }
    if (s.use_no_line_breaks_for_auto_sizing)
      attrs.emplace_back("UseNoLineBreaksForAutoSizing", bool_text(*s.use_no_line_breaks_for_auto_sizing));
    // The presence of the height flag, whether true or false, brings out all four minimum-size
    // attributes. Missing companions are written as 0 or false.
    if (s.use_minimum_height_for_auto_sizing) {
      attrs.emplace_back("UseMinimumHeightForAutoSizing", bool_text(*s.use_minimum_height_for_auto_sizing));
      attrs.emplace_back("MinimumHeightForAutoSizing", format_number(s.minimum_height_for_auto_sizing.value_or(0)));
      attrs.emplace_back("UseMinimumWidthForAutoSizing", bool_text(s.use_minimum_width_for_auto_sizing.value_or(false)));
      attrs.emplace_back("MinimumWidthForAutoSizing", format_number(s.minimum_width_for_auto_sizing.value_or(0)));
    }
  }
  // True when the span flag is present and is 0 or 1. Both later reads of the flag through *
  // depend on this test.
  const bool footnotes = s.footnotes_span_across_columns && *s.footnotes_span_across_columns <= 1;
  const std::string spacing = format_number(s.footnotes_minimum_spacing.value_or(0));
  const std::string between = format_number(s.footnotes_space_between.value_or(0));
  if (footnotes && document_version_at_least(doc, 13, 1)) {
    attrs.emplace_back("FootnotesSpanAcrossColumns", bool_text(*s.footnotes_span_across_columns == 1));
    attrs.emplace_back("FootnotesMinimumSpacing", spacing);
    attrs.emplace_back("FootnotesSpaceBetween", between);
  }
  // The stroke width decides whether column rule attributes are written at all. Colour 0 becomes
  // "n", and a colour without a reference name is left out while the tint is still written.
  if (s.column_rule_stroke_width) {
    attrs.emplace_back("ColumnRuleStrokeWidth", format_number(*s.column_rule_stroke_width));
    uint32_t colour = s.column_rule_stroke_color.value_or(0);
    if (colour == 0)
      attrs.emplace_back("ColumnRuleStrokeColor", "n");
    else if (auto ref = doc.reference_names.find(colour); ref != doc.reference_names.end())
      attrs.emplace_back("ColumnRuleStrokeColor", ref->second);
    attrs.emplace_back("ColumnRuleStrokeTint", format_number(s.column_rule_stroke_tint.value_or(0)));
  }
  // The reference points into e's tree, because the inset list below belongs under this same
  // child.
  IdmlElement& preference = set_on(e, {"TextFramePreference"}, attrs);

  const auto& insets = s.inset_spacing;
  // The inset list is replaced when all values are equal, as with 4 on each side. If one differs,
  // InsetSpacing is not touched here.
  if (std::ranges::all_of(insets, [&](double v) { return v == insets[0]; })) {
    IdmlElement& properties = set_on(preference, {"Properties"}, {});
    // Any InsetSpacing from the defaults goes first, otherwise the push_back below would leave two
    // of them.
    std::erase_if(properties.children, [](const IdmlElement& c) { return c.name == "InsetSpacing"; });
    IdmlElement list{"InsetSpacing", {{"type", "list"}}, {}, std::nullopt};
    for (double v : insets) list.children.push_back({"ListItem", {{"type", "unit"}}, {}, format_number(v)});
    properties.children.push_back(std::move(list));
  }

  // child() is used rather than set_on so that the option is not created where the defaults lack
  // it.
  if (IdmlElement* grid = e.child("BaselineFrameGridOption")) {
    grid->set_attribute("UseCustomBaselineFrameGrid", bool_text(s.use_custom_baseline_frame_grid));
    grid->set_attribute("StartingOffsetForBaselineFrameGrid", format_number(s.starting_offset_for_baseline_frame_grid));
    if (const char* text = code_text(kBaselineGridRelativeNames, s.baseline_frame_grid_relative_option))
      grid->set_attribute("BaselineFrameGridRelativeOption", text);
    grid->set_attribute("BaselineFrameGridIncrement", format_number(s.baseline_frame_grid_increment));
  }
  // No version test is needed here beyond the child being there. The strings are the ones already
  // formatted for the preference, so both places agree.
  if (IdmlElement* object = e.child("TextFrameFootnoteOptionsObject"); object && footnotes) {
    object->set_attribute("SpanFootnotesAcross", bool_text(*s.footnotes_span_across_columns == 1));
    object->set_attribute("MinimumSpacingOption", spacing);
    object->set_attribute("SpaceBetweenFootnotes", between);
  }
}

void set_story_preference(IdmlElement& e, const InddObjectStyle& style) {
  static const char* const kFrameTypes[] = {"Unknown", "TextFrameType", "FrameGridType"};
  static const char* const kOrientations[] = {"Unknown", "Horizontal"};
  static const char* const kDirections[] = {"UnknownDirection", "LeftToRightDirection"};
  AttrPairs attrs;
  // Without a story record, the direction below is the one attribute left to write.
  if (const auto& story = style.story_preference) {
    if (const char* text = code_text(kFrameTypes, story->frame_type)) attrs.emplace_back("FrameType", text);
    if (const char* text = code_text(kOrientations, story->story_orientation)) attrs.emplace_back("StoryOrientation", text);
    attrs.emplace_back("OpticalMarginSize", format_number(story->optical_margin_size));
    if (story->optical_margin_alignment <= 1)
      attrs.emplace_back("OpticalMarginAlignment", bool_text(story->optical_margin_alignment == 1));
  }
  // An absent direction is looked up as code 0 instead of being skipped.
  if (const char* text = code_text(kDirections, style.story_direction.value_or(0))) attrs.emplace_back("StoryDirection", text);
  set_on(e, {"StoryPreference"}, attrs);
}

// Writes the wrap from the outside in: preference, offsets, contour. An unnamed mode or contour
// type ends the work, and what was set before it stays.
void set_text_wrap(const IdmlWriteContext& ctx, IdmlElement& e, const InddObjectStyle& style) {
  const InddTextWrap* wrap = style.text_wrap ? &*style.text_wrap : nullptr;
  // Has to come before the set_on calls below: they create TextWrapPreference when it is missing,
  // and this test would then succeed each time.
  if (IdmlElement* preference = e.child("TextWrapPreference")) {
    // The code is inverted: 0 means true and 1 means false. A style without a wrap counts as 1,
    // and codes above 1 set nothing.
    uint16_t code = wrap ? wrap->master_page_code : 1;
    if (code <= 1) preference->set_attribute("ApplyToMasterPageOnly", bool_text(code == 0));
  }
  // No wrap record is a known case, written as "None". A record with an unnamed mode stops here,
  // before offsets and contour.
  const char* mode = wrap ? code_text(kTextWrapModeNames, wrap->mode) : "None";
  if (!mode) return;
  set_on(e, {"TextWrapPreference"}, {{"TextWrapMode", mode}});
  set_on(e, {"TextWrapPreference", "Properties", "TextWrapOffset"}, write_inset_attrs(wrap));
  // Without a stored contour, type 5 with inside value 0 is used, so IncludeInsideEdges becomes
  // false.
  auto [type, inside] = style.contour_option.value_or(std::pair<uint32_t, uint8_t>{5, 0});
  const char* type_text = code_text(kContourTypeNames, type);
  if (!type_text) return;
  AttrPairs contour = {{"ContourType", type_text}};
  // The value 2 leaves the attribute out. Otherwise the lowest bit decides: 0 gives false, 1 gives
  // true.
  if (inside != 2) contour.emplace_back("IncludeInsideEdges", bool_text(inside & 1));
  contour.emplace_back("ContourPathName", "$ID/");
  // Compared as a (major, minor) pair, so 21.3 lacks these four fixed attributes while 21.4 and
  // 22.0 get them.
  if (ctx.dom_pair() >= std::pair<uint32_t, uint32_t>{21, 4})
    contour.insert(contour.end(), {{"ContourTolerance", "5"}, {"ContourThreshold", "25"}, {"ContourAlphaIndex", "0"},
                                   {"ContourPathIndex", "-1"}});
  set_on(e, {"TextWrapPreference", "ContourOption"}, contour);
}

}  // namespace

// Assembles one style. Defaults are loaded first, the export option is swapped, and the overlays
// follow in order. The context is passed on to the helpers, and the result is a fresh element
// owned by the caller.
IdmlElement write_idml_object_style(IdmlWriteContext& ctx, const InddObjectStyle& style, bool root) {
  const InddDocument& doc = ctx.document;
  IdmlElement e = root ? root_style_values("ObjectStyle", doc.major_version) : object_style_values(doc.major_version);

  // The grid colour comes from the document's preferences, not from the style, and is set just
  // when the defaults hold the grid option.
  if (const auto& colour = doc.preferences.baseline_grid_color)
    if (IdmlElement* grid = e.child("BaselineFrameGridOption"))
      if (auto property = baseline_grid_colour_property(*colour)) grid->set_property(std::move(*property));

  // The default export option is removed first, so the element ends up with the newly written one
  // in front, or with none if the writer returns nothing.
  std::erase_if(e.children, [](const IdmlElement& c) { return c.name == "ObjectExportOption"; });
  if (auto option = write_object_export_option(doc.major_version, doc.minor_version,
                                               style.export_options ? &*style.export_options : nullptr, {},
                                               ExportOwner::ObjectStyle))
    e.children.insert(e.children.begin(), std::move(*option));

  const auto& t = style.transform_attrs;
  AttrPairs transform;
  for (auto [name, value] : {std::pair{"TransformAttrX", t.x}, std::pair{"TransformAttrY", t.y},
                             std::pair{"TransformAttrHeight", t.height}, std::pair{"TransformAttrWidth", t.width}})
    if (value) transform.emplace_back(name, format_number(*value));
  // Both tests matter: set_on would otherwise add the option to a tree whose defaults do not have
  // it.
  if (!transform.empty() && e.child("TransformAttributeOption")) set_on(e, {"TransformAttributeOption"}, transform);

  if (e.child("FlexLayoutAttributeOption")) {
    static const char* const kFlex[] = {"FlexPaddingTop", "FlexPaddingRight", "FlexPaddingBottom",
                                        "FlexPaddingLeft", "FlexGapRow",       "FlexGapColumn"};
    // A style without flex data still writes all six attributes, from a value-initialised layout.
    // The order of kFlex must match the order of flex.values.
    const InddFlexLayout flex = style.flex_layout.value_or(InddFlexLayout{});
    AttrPairs attrs;
    for (size_t i = 0; i < 6; ++i) attrs.emplace_back(kFlex[i], format_number(flex.values[i]));
    set_on(e, {"FlexLayoutAttributeOption"}, attrs);
  }

  e.set_attributes(main_attributes(ctx, style, root));
  if (!root && style.category_keys) set_effect_categories(e, *style.category_keys);
  if (style.text_frame_settings) set_text_frame(ctx, e, *style.text_frame_settings);
  // set_text_frame does not write FootnotesEnableOverrides, so from version 13.1 it is supplied
  // here as a default of false.
  if (document_version_at_least(doc, 13, 1))
    e.fill_defaults({"ObjectStyle", {}, {{"TextFramePreference", {{"FootnotesEnableOverrides", "false"}}, {}, {}}}, {}});
  set_story_preference(e, style);
  set_text_wrap(ctx, e, style);
  set_on(e, {"FrameFittingOption"}, frame_fitting_attrs(ctx, style.frame_fitting_attrs, kFrameFittingKeys));
  // The emptiness test keeps set_on from creating an AnchoredObjectSetting with no attributes.
  if (AttrPairs anchor = write_anchor_position_attrs(style.anchored_object_settings); !anchor.empty())
    set_on(e, {"AnchoredObjectSetting"}, anchor);
  return e;
}

// Looks the element up by style and root flag and builds it on a miss. The flag belongs to the key
// because main_attributes gives a root style fewer attributes. The result is shared and const, so
// a caller that needs changes has to copy it. The cache pointer in ctx must be set beforehand.
std::shared_ptr<const IdmlElement> written_object_style(IdmlWriteContext& ctx, const InddObjectStyle& style, bool root) {
  if (auto cached = ctx.object_style_defaults->find_element(style, root)) return cached;
  return ctx.object_style_defaults->keep_element(
      style, root, std::make_shared<const IdmlElement>(write_idml_object_style(ctx, style, root)));
}

}  // namespace indd
