/*
 * Streams one page item, and everything nested in it, as IDML through an XML writer.
 * write_idml_page_item opens the element, writes its attributes, then its property and option
 * elements, and finally recurses into children, form states, graphics and media. Since output is
 * streamed, an element's attributes have to come before its first child element. Two things travel
 * down the recursion: the combined transform, passed as an argument, and a stack of anchored
 * settings kept in the write context. Values the applied object style already gives are partly
 * held back, and a number of unknown codes are reported as warnings and left out.
 */
#include "indd/idml/page_items.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "indd/error.h"
#include "indd/idml/animation.h"
#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/item_common.h"
#include "indd/idml/item_graphics.h"
#include "indd/idml/item_settings.h"
#include "indd/idml/placed_graphics.h"
#include "indd/idml/transparency.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

// Both tables are indexed by form_field_kind and must keep the same order. They differ in the last
// entry: this one gives element names, the other the words used in warnings. Entry 6 also catches
// larger kinds, because lookups clamp the index.
constexpr const char* kFormElements[] = {"Button",   "CheckBox",       "RadioButton",     "TextBox",
                                         "ComboBox", "SignatureField", "MultiStateObject"};
constexpr const char* kFormWords[] = {"Button",   "CheckBox",       "RadioButton", "TextBox",
                                      "ComboBox", "SignatureField", "MultiState"};

// Picks the XML element name from the item's content type. Later steps in write_idml_page_item
// branch on this name as well, so a new name may need handling there too.
std::string element_name(IdmlWriteContext& ctx, const InddPageItem& item) {
  return std::visit(
      [&](const auto& content) -> std::string {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, InddTextFrame>) {
          // A frame with no story, or one whose story the context does not find, counts as a plain
          // TextFrame.
          const InddStory* story = content.story_uid ? ctx.story(*content.story_uid) : nullptr;
          return story && story->is_endnote_story ? "EndnoteTextFrame" : "TextFrame";
        } else if constexpr (std::is_same_v<T, InddShape>) {
          static constexpr const char* kShapes[] = {"Rectangle", "Oval", "Polygon"};
          // Kinds 0 to 2 index the table, and 3 or more becomes a GraphicLine. The test also keeps
          // the index in bounds.
          return content.shape_kind < 3 ? kShapes[content.shape_kind] : "GraphicLine";
        } else if constexpr (std::is_same_v<T, InddGroup>) {
          return "Group";
        } else if constexpr (std::is_same_v<T, InddEpsText>) {
          return "EPSText";
        } else {
          // This branch takes whatever content type the tests above leave, so that type must have
          // a form_field_kind, or the code does not compile.
          return kFormElements[std::min<size_t>(content.form_field_kind, 6)];
        }
      },
      item.content);
}

// GraphicLine is left out on purpose of the test: just the three closed shapes get frame fitting
// and InCopy export elements from the caller.
bool is_graphic_frame_element(std::string_view name) {
  return name == "Rectangle" || name == "Oval" || name == "Polygon";
}

// ArticleChildrenList: the listed uids that are members, in list order; the others reported.
void write_article_children(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item) {
  // The caller must have checked that article_children is present. With the list {5, 9, 7} and
  // direct children 7 and 5, the attribute holds the references of 5 and 7 in that order, and 9
  // goes into the warning.
  std::string text, missing;
  for (uint32_t uid : *item.article_children) {
    bool member = std::any_of(item.children.begin(), item.children.end(),
                              [&](const InddPageItem& child) { return child.uid == uid; });
    std::string& out = member ? text : missing;
    if (!out.empty()) out += member ? " " : ", ";
    out += member ? uid_ref(uid) : std::to_string(uid);
  }
  // Written even when the text is empty, so a group with a list of which nothing matched still has
  // the attribute.
  writer.attr("ArticleChildrenList", text);
  if (!missing.empty())
    ctx.warn("group " + std::to_string(item.uid) + ": article children [" + missing +
             "] left out: not written in the group");
}

void write_form_attrs(IdmlXmlWriter& writer, const InddFormField& field) {
  if (field.name) writer.attr("Name", *field.name);
  if (field.description) writer.attr("Description", *field.description);
  if (field.export_value) writer.attr("ExportValue", *field.export_value);
  // Kinds 1 to 5 run from CheckBox to SignatureField, so a Button (0) and a MultiStateObject (6)
  // do not get the attribute even if the model has a value.
  if (field.required && field.form_field_kind >= 1 && field.form_field_kind <= 5)
    writer.attr("Required", bool_text(*field.required));
  if (field.multiline) writer.attr("Multiline", bool_text(*field.multiline));
  if (field.scrollable) writer.attr("Scrollable", bool_text(*field.scrollable));
  if (field.font_size) writer.attr("FontSize", format_number(*field.font_size));
  // A font style says nothing without its font, so it is written just when the font is there.
  if (field.applied_font) {
    writer.attr("AppliedFont", *field.applied_font);
    if (field.font_style) writer.attr("FontStyle", *field.font_style);
  }
}

// Writes a Properties child whose value is its text and whose type attribute says how to read it.
// The attribute has to precede the text.
void write_typed_property(IdmlXmlWriter& writer, const char* name, const char* type, const std::string& text) {
  writer.start_element(name);
  writer.attr("type", type);
  writer.content_text(text);
  writer.end_element();
}

// GridDataInformation of a frame grid, from the document's story grid defaults.
void write_frame_grid_data(const IdmlWriteContext& ctx, IdmlXmlWriter& writer) {
  for (const InddGridPreference& grid : ctx.document.preferences.grid_data) {
    if (grid.element_name != "StoryGridDataInformation") continue;
    // The first matching grid decides: if it lacks a size, nothing is written and later entries
    // are not tried.
    if (!grid.character_count_size) return;
    writer.start_element("GridDataInformation");
    writer.attr("GridView", "GridViewEnum");
    writer.attr("CharacterCountLocation", "BottomAlign");
    writer.attr("CharacterCountSize", format_number(*grid.character_count_size));
    writer.end_element();
    return;
  }
}

void write_text_path(IdmlXmlWriter& writer, const InddTextOnPath& path) {
  // With the default effect, fixed alignment, effect and spacing values are written out. Without
  // it those attributes are omitted, and the rest stays the same.
  bool standard = path.default_effect;
  writer.start_element("TextPath");
  writer.attr("Self", uid_ref(path.path_uid));
  // The reader drops a reference to a story the document does not hold: none is written.
  if (path.story_uid) writer.attr("ParentStory", uid_ref(*path.story_uid));
  if (standard) {
    writer.attr("PathAlignment", "CenterPathAlignment");
    writer.attr("TextAlignment", "BaselineTextAlignment");
    writer.attr("PathEffect", "RainbowPathEffect");
  }
  writer.attr("FlipPathEffect", path.flipped ? "Flipped" : "NotFlipped");
  if (standard) writer.attr("PathSpacing", "0");
  writer.attr("StartBracket", format_number(path.start_bracket));
  writer.attr("EndBracket", format_number(path.end_bracket));
  writer.attr("PreviousTextFrame", optional_uid_ref(path.previous_item));
  writer.attr("NextTextFrame", optional_uid_ref(path.next_item));
  writer.end_element();
}

void write_eps_text_properties(IdmlXmlWriter& writer, const InddEpsText& eps) {
  writer.start_element("Properties");
  write_bounds_element(writer, "PathBoundingBox", eps.path_bounds);
  writer.start_element("EPSTextData");
  writer.cdata(base64_encode_lines(eps.data));
  writer.end_element();
  // The rectangle is ordered left, top, right, bottom, while the attributes start with Top. A
  // value of {10, 20, 110, 70} gives Top 20, Left 10, Bottom 70, Right 110.
  const Rect& b = eps.attribute_bounds;
  writer.start_element("EPSTextAttributeBounds");
  writer.attr("Top", format_number(b[1]));
  writer.attr("Left", format_number(b[0]));
  writer.attr("Bottom", format_number(b[3]));
  writer.attr("Right", format_number(b[2]));
  writer.end_element();
  writer.end_element();
}

// A frame whose only path is an axis-aligned four-point rectangle without curves or corner effects.
bool is_plain_rectangle(const InddPageItem& item, const std::vector<EffectiveGraphicAttr>& effective) {
  // The size tests come first because the code below indexes exactly four points of one path.
  if (item.path.size() != 1 || item.path[0].points.size() != 4) return false;
  const auto& points = item.path[0].points;
  // A point is straight when both its direction handles sit exactly on its anchor. Any offset,
  // however small, counts as a curve.
  for (const ItemPathPoint& p : points)
    if (p.left_direction != p.anchor || p.right_direction != p.anchor) return false;
  for (size_t i = 0; i < 4; ++i) {
    const auto& a = points[i].anchor;
    // The modulo pairs point 3 with point 0, so the closing side is checked as well.
    const auto& b = points[(i + 1) % 4].anchor;
    // A side fails just when it moves by more than 0.0001 in both directions. From (0, 0), a step
    // to (100, 0.00005) still counts as horizontal, while one to (100, 5) does not.
    if (std::fabs(a.first - b.first) > 1e-4 && std::fabs(a.second - b.second) > 1e-4) return false;
  }
  return std::all_of(effective.begin(), effective.end(), [](const EffectiveGraphicAttr& a) {
    // Attributes with other names pass. An item with no corner attributes at all therefore counts
    // as having plain corners.
    return !a.name.ends_with("CornerOption") || a.value == "None";
  });
}

bool holds_key(const std::vector<uint32_t>& keys, uint32_t key) { return std::ranges::find(keys, key) != keys.end(); }

// Notes a key in the list's read log, if it has one. It is called by hand where a value is
// examined through find, without being written.
void record_read(const AttrList& list, uint32_t key) {
  if (list.read_log) list.read_log->record_attr(list.kind, key);
}

// FrameFittingOption of a graphic frame: what the item sets and its style does not already give.
void write_item_frame_fitting(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item,
                              const ItemStyle& style) {
  // Chooses among three sources: the style's values merged with the item's, the item's differing
  // values alone, or the style's values alone. An empty result writes no element.
  constexpr uint32_t kFittingCategory = 112992;
  const InddObjectStyle* m = style.model;
  const AttrList& own = item.attributes;
  AttrPairs attrs;
  // Applies when the style lists its categories and fitting is not among them. The merged values
  // are then written in full on the item, with no comparison against the style.
  if (m && m->category_keys && !holds_key(*m->category_keys, kFittingCategory)) {
    // The style does not define fitting: its values stand unless the item sets its own.
    AttrList source;
    source.kind = m->frame_fitting_attrs.kind;
    for (const auto& entry : m->frame_fitting_attrs.entries) {
      // The item's own value wins, so the style's entry is not copied and a key cannot appear
      // twice. If the style holds A and B and the item sets B, source gets A from the style here
      // and B from the item below.
      if (own.find(entry.first)) {
        record_read(own, entry.first);
        continue;
      }
      source.entries.push_back(entry);
    }
    for (uint32_t key : kFrameFittingKeys)
      if (const auto* entry = own.find(key)) source.entries.push_back(*entry);
    attrs = frame_fitting_attrs(ctx, source, kFrameFittingKeys);
  } else {
    // Collects the fitting keys for which the item's value differs from the style's. Without a
    // style model, each fitting key the item sets is selected.
    std::vector<uint32_t> selected;
    for (uint32_t key : kFrameFittingKeys) {
      const auto* entry = own.find(key);
      if (!entry) continue;
      record_read(own, key);
      if (m) {
        if (const auto* in_style = m->frame_fitting_attrs.find(key)) {
          record_read(m->frame_fitting_attrs, key);
          // Two missing values count as equal, and one missing against one present counts as
          // different. The values are compared just when both exist.
          bool same = entry->second && in_style->second ? attr_value_eq(*entry->second, *in_style->second)
                                                        : !entry->second && !in_style->second;
          if (same) continue;
        }
      }
      selected.push_back(key);
    }
    // Once one key differs, the item's selected keys are written alone. The style's values are
    // written in their place when nothing differs, the style has no category list and it is not a
    // plain none style.
    if (!selected.empty())
      attrs = frame_fitting_attrs(ctx, own, selected);
    else if (m && !m->category_keys && !is_plain_none_style(*m))
      attrs = frame_fitting_attrs(ctx, m->frame_fitting_attrs, kFrameFittingKeys);
  }
  if (attrs.empty()) return;
  writer.start_element("FrameFittingOption");
  for (const auto& [name, value] : attrs) writer.attr(name, value);
  writer.end_element();
}

// AnchoredObjectSetting: the item's settings (a nested item without its own takes its group's),
// less what its style gives.
void write_item_anchored_setting(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item, int nested,
                                 const ItemStyle& style, bool form_field) {
  constexpr uint32_t kAnchoredCategory = 51759;
  const InddAnchoredSettings* settings = item.anchored_object_settings ? &*item.anchored_object_settings : nullptr;
  // The top of the stack belongs to the nearest enclosing item with settings of its own, because
  // items without settings push nothing. Items that are not nested never borrow.
  if (!settings && nested == 1 && !ctx.anchored_settings_stack.empty()) settings = &ctx.anchored_settings_stack.back();
  // A form field needs an object style for this element to be written, even when it has settings.
  if (!settings || (form_field && !item.object_style_uid)) return;
  AttrPairs attrs = write_anchored_object_setting(*settings);
  const InddObjectStyle* m = style.model;
  // A style without a category list is taken to define anchoring. One with a list counts just if
  // the list holds the anchoring key; otherwise all the item's attributes stay.
  if (m && (!m->category_keys || holds_key(*m->category_keys, kAnchoredCategory))) {
    AttrPairs in_style = write_anchored_object_setting(m->anchored_object_settings);
    std::erase_if(attrs, [&](const auto& attr) {
      for (const auto& [name, value] : in_style) {
        if (name != attr.first) continue;
        // Offsets are compared as numbers within 1e-9, so "12" and "12.0" count as the same. If
        // either text does not parse, the plain text comparison below decides.
        if (name == "AnchorXoffset" || name == "AnchorYoffset") {
          auto a = parse_decimal(attr.second), b = parse_decimal(value);
          if (a && b) return std::fabs(*a - *b) <= 1e-9;
        }
        return value == attr.second;
      }
      // The style does not name this attribute, so the item's value has to stay.
      return false;
    });
  }
  static constexpr std::string_view kPositioning[] = {
      "AnchoredPosition", "SpineRelative", "PinPosition", "AnchorPoint", "HorizontalAlignment",
      "HorizontalReferencePoint", "VerticalAlignment", "VerticalReferencePoint", "AnchorXoffset", "AnchorYoffset"};
  // Looks at attrs as it stands at the time of the call, after the style's values were removed.
  auto has = [&](std::string_view name) {
    return std::ranges::any_of(attrs, [&](const auto& attr) { return attr.first == name; });
  };
  // The two extra attributes are added just when all ten positioning attributes remain. If the
  // style already gave one of them, the list is incomplete and nothing is added.
  if (std::ranges::all_of(kPositioning, has)) {
    if (!has("LockPosition")) attrs.emplace_back("LockPosition", "false");
    if (!has("AnchorSpaceAbove")) attrs.emplace_back("AnchorSpaceAbove", "0");
  }
  if (attrs.empty()) return;
  writer.start_element("AnchoredObjectSetting");
  for (const auto& [name, value] : attrs) writer.attr(name, value);
  writer.end_element();
}

// The contour of an item's wrap comes from its one placed graphic; a style that defines the
// wrap categories leaves the contour type to the style.
std::optional<ContourInput> item_contour_input(const IdmlWriteContext& ctx, const InddPageItem& item,
                                               const ItemStyle& style) {
  // With no graphic or with several there is no single contour to take, so the wrap is written
  // without contour input.
  if (item.graphics.size() != 1) return std::nullopt;
  auto input = text_wrap_contour_input(ctx, item.graphics.front());
  // All three wrap keys must be present, the same set that the EnableTextWrapAndOthers switch of
  // object styles uses.
  if (input && style.categories &&
      std::ranges::all_of(std::array<uint32_t, 3>{112962, 14280, 14281},
                          [&](uint32_t key) { return holds_key(*style.categories, key); }))
    input->include_inside_edges = 255;
  return input;
}

// What an item gives its ObjectExportOption besides the option record.
ExportPageItemValues export_values(const InddPageItem& item) {
  ExportPageItemValues values;
  // The flag goes along with the type, so a present size type of 0 can be told apart from an
  // absent one.
  if (item.settings.custom_size_type) {
    values.size_flag = 1;
    values.size_type = *item.settings.custom_size_type;
  }
  values.crop = item.settings.frame_fitting_crops;
  // In spite of their names, these two flags are handed on as alt text values and have no part in
  // fitting.
  values.alt_text_generation_error = item.settings.frame_fitting_flag_1;
  values.generated_alt_text = item.settings.frame_fitting_flag_2;
  return values;
}

// State elements of a form field; states of an unknown type are left out with their items.
void write_states(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item, const InddFormField& field,
                  const ItemTransform& combined) {
  // Indexed by state type. Slot 5 has no name, so it is handled like an index past the end: a
  // warning, and the state is skipped together with its items.
  static constexpr const char* kStateTypes[] = {"Up",       "Rollover", "Down",    "UpOn", "UpOff",
                                                nullptr,    "RolloverOff", "DownOn", "DownOff"};
  bool multi_state = field.form_field_kind == 6;
  for (const InddFormState& state : field.states) {
    std::string text;
    // A multi-state object numbers its states freely, so the number itself is written and no type
    // is rejected.
    if (multi_state) {
      text = std::to_string(state.state_type);
    } else if (state.state_type < std::size(kStateTypes) && kStateTypes[state.state_type]) {
      text = kStateTypes[state.state_type];
    } else {
      ctx.warn("item " + std::to_string(item.uid) + ": state type " + std::to_string(state.state_type) +
               " is not known; state left out");
      continue;
    }
    writer.start_element("State");
    // The state's id is the field's reference, an "i" and the state type in lower-case hex. It is
    // unique within the field as long as no two states share a type.
    writer.attr("Self", uid_ref(item.uid) + "i" + hex_lower(state.state_type));
    writer.attr("Active", bool_text(state.active));
    writer.attr("Enabled", bool_text(state.enabled));
    writer.start_element("Properties");
    write_typed_property(writer, "Statetype", multi_state ? "long" : "enumeration", text);
    writer.end_element();
    // State items are written as nested items, with the field's combined transform as their parent
    // transform.
    for (const InddPageItem& child : state.items) write_idml_page_item(ctx, writer, child, 1, combined);
    writer.end_element();
  }
}

// The display name of a localised behaviour name in the document's language, if it has one.
const char* form_action_name(const InddDocument& doc, std::string_view key) {
  // One row per behaviour. A null name means the table has none for that language, and the caller
  // then writes no Name attribute.
  struct Names {
    std::string_view key;
    const char* english;
    const char* korean;
    const char* chinese;
  };
  static constexpr Names kNames[] = {
      {"GoTo Anchor", "Go To Destination", "대상으로 이동", nullptr},
      {"GoTo First Page", nullptr, "첫 페이지로 이동", "跳至第一頁"},
      {"GoTo Next Page", nullptr, "다음 페이지로 이동", "跳至下一頁"},
      {"GoTo Previous Page", nullptr, "이전 페이지로 이동", "跳至上一頁"},
      {"GoTo Next View", nullptr, "다음 보기로 이동", nullptr},
      {"GoTo Page", nullptr, nullptr, "跳至頁面"},
      {"GoTo URL", nullptr, nullptr, "前往 URL"},
      {"Open File", nullptr, nullptr, "開啟檔案"},
      {"Reset Form", nullptr, nullptr, "清除表格"},
      {"Print Form", nullptr, nullptr, "列印表格"},
      {"Submit Form", nullptr, nullptr, "送出表格"},
      {"Show/Hide Fields", nullptr, nullptr, "顯示/隱藏欄位"},
      {"SwitchToMSOState", nullptr, "상태로 이동", "跳至狀態"},
      {"SwitchToNextMSOState", nullptr, "다음 상태로 이동", "跳至下一個狀態"},
      {"SwitchToPrevMSOState", nullptr, "이전 상태로 이동", "跳至上一個狀態"},
      {"Movie", nullptr, nullptr, "影片"},
      {"Sound", nullptr, nullptr, "聲音"},
  };
  uint8_t language = swatch_name_language(doc);  // 0 English, 5 Korean, 7 Chinese
  // Null covers an unlisted key, an empty slot and any other language alike. "GoTo Anchor" gives
  // "Go To Destination" for language 0, a Korean name for 5 and null for 7.
  for (const Names& n : kNames)
    if (n.key == key) return language == 0 ? n.english : language == 5 ? n.korean : language == 7 ? n.chinese : nullptr;
  return nullptr;
}

// Writes one behaviour: attributes by kind first, then name, state and event, and a Properties
// element last if there is something to put in it.
void write_behaviour(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddBehaviour& b) {
  // The position in the table is the behaviour kind, and the switch below uses the same numbers. A
  // new entry in the middle would shift both.
  static constexpr const char* kElements[] = {
      "GotoFirstPageBehavior", "GotoNextPageBehavior", "GotoPreviousPageBehavior", "GotoNextViewBehavior",
      "GotoPageBehavior",      "GotoAnchorBehavior",   "GotoURLBehavior",          "OpenFileBehavior",
      "SubmitFormBehavior",    "ClearFormBehavior",    "PrintFormBehavior",        "ShowHideFieldsBehavior",
      "GotoStateBehavior",     "GotoNextStateBehavior", "GotoPreviousStateBehavior", "MovieBehavior",
      "SoundBehavior"};
  // Leaving before start_element matters: a return after it would leave the element open.
  if (b.kind >= std::size(kElements)) {
    ctx.warn("behaviour " + std::to_string(b.uid) + ": kind " + std::to_string(b.kind) + " is not known; left out");
    return;
  }
  auto unknown = [&](const char* what, uint32_t code) {
    ctx.warn("behaviour " + std::to_string(b.uid) + ": " + what + " code " + std::to_string(code) +
             " is not known; left out");
  };
  // Codes 0 and 2 have names. For others the attribute is omitted with a warning, and the
  // behaviour itself is still written.
  auto zoom = [&] {
    if (b.zoom_code == 0 || b.zoom_code == 2)
      writer.attr("ZoomSetting", b.zoom_code == 0 ? "InheritZoom" : "FitWindow");
    else
      unknown("zoom", b.zoom_code);
  };
  // Code 1, Stop, is accepted for sounds alone. For a movie it is reported as unknown.
  auto operation = [&](bool sound) {
    if (b.operation == 0 || (sound && b.operation == 1))
      writer.attr("Operation", b.operation == 0 ? "Play" : "Stop");
    else
      unknown("operation", b.operation);
  };
  // Held back until the end because it becomes a child element, and attributes can still follow
  // after the switch.
  std::optional<std::pair<const char*, std::string>> property;
  writer.start_element(kElements[b.kind]);
  writer.attr("Self", uid_ref(b.uid));
  switch (b.kind) {
    case 0: case 1: case 2: case 3: zoom(); break;
    case 4:
      zoom();
      // The stored page counts from 0, so 0 is written as 1, and so is an absent page. Widening
      // before the addition keeps the largest 32-bit value from wrapping to 0.
      writer.attr("PageNumber", std::to_string(uint64_t{b.page.value_or(0)} + 1));
      break;
    case 5:
      writer.attr("AnchorName", "$ID/");
      zoom();
      writer.attr("FilePath", b.file_path);
      // The stored anchor value is used just together with a file path. Without a path the item is
      // 0.
      property.emplace("AnchorItem", std::to_string(b.file_path.empty() ? 0 : b.anchor_values.first));
      break;
    case 6: case 8:
      if (b.url) writer.attr("URL", *b.url);
      break;
    case 7: writer.attr("FilePath", b.file_path); break;
    // Splits the fields by their shown flag into two space-separated lists. Both attributes are
    // written even if one list is empty.
    case 11: {
      std::string hide, show;
      for (const auto& [uid, shown] : b.fields) {
        std::string& out = shown ? show : hide;
        if (!out.empty()) out += ' ';
        out += uid_ref(uid);
      }
      writer.attr("FieldsToHide", hide);
      writer.attr("FieldsToShow", show);
      break;
    }
    case 12: case 13: case 14:
      writer.attr("AssociatedMultiStateObject", uid_ref(b.target_uid));
      if (b.kind == 12) {
        writer.attr("GoBackOnRollOff", "false");
        // The cast writes the state as a signed number, so 0xFFFFFFFF comes out as -1.
        property.emplace("Statetype", std::to_string(static_cast<int32_t>(b.state)));
      } else {
        writer.attr("LoopsToNextOrPrevious", "true");
      }
      break;
    case 15: case 16:
      // The reference is written just for a media uid the context lists, so the element does not
      // point at an item outside that set.
      if (ctx.media_item_uids().contains(b.media_uid))
        writer.attr(b.kind == 15 ? "MovieItem" : "SoundItem", uid_ref(b.media_uid));
      if (b.kind == 15 && b.navigation_point)
        writer.attr("NavigationPointID", std::to_string(static_cast<int32_t>(*b.navigation_point)));
      operation(b.kind == 16);
      break;
    default: break;
  }
  constexpr std::string_view kPrefix = "$$$/Form Actions/";
  // A custom name is written as it is. A built-in one is a key: "$$$/Form Actions/GoTo Page" is
  // cut to "GoTo Page" and looked up by language, and without a match no Name is written.
  if (!b.builtin_name) {
    writer.attr("Name", b.name);
  } else if (b.name.size() >= kPrefix.size() && b.name.starts_with(kPrefix)) {
    if (const char* name = form_action_name(ctx.document, std::string_view(b.name).substr(kPrefix.size())))
      writer.attr("Name", name);
  }
  writer.attr("EnableBehavior", bool_text(b.enabled));
  static constexpr CodeName kEvents[] = {{87554, "MouseDown"}, {87555, "MouseUp"}, {87556, "MouseEnter"}};
  if (const char* event = table_name(kEvents, b.event))
    writer.attr("BehaviorEvent", event);
  else
    unknown("event", b.event);
  // Tested first so that no empty Properties element is written.
  if (property || !b.labels.empty()) {
    writer.start_element("Properties");
    if (property) write_typed_property(writer, property->first, "long", property->second);
    write_item_label(writer, b.labels);
    writer.end_element();
  }
  writer.end_element();
}

}  // namespace

// Tells whether the item itself or a descendant is a text frame showing the given story. The walk
// follows children; items held by form states are not searched.
bool frame_holds_story(uint32_t story_uid, const InddPageItem& item) {
  // Depth first, children in order, without recursion.
  std::vector<const InddPageItem*> stack{&item};
  while (!stack.empty()) {
    const InddPageItem* at = stack.back();
    stack.pop_back();
    // A frame without a story has an empty optional, which equals no uid, so it cannot match by
    // accident.
    if (const auto* frame = std::get_if<InddTextFrame>(&at->content); frame && frame->story_uid == story_uid) return true;
    // Pushed in reverse so that the first child is on top of the stack and is visited next.
    for (auto child = at->children.rbegin(); child != at->children.rend(); ++child) stack.push_back(&*child);
  }
  return false;
}

// Writes the item and recurses. nested is 0 for an item at the top and 1 for one inside a group or
// state. parent_transform is the combined transform of all enclosing items, without this item's
// own.
void write_idml_page_item(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item, int nested,
                          const ItemTransform& parent_transform) {
  const InddDocument& doc = ctx.document;
  const std::string name = element_name(ctx, item);
  const auto* frame = std::get_if<InddTextFrame>(&item.content);
  const auto* shape = std::get_if<InddShape>(&item.content);
  const auto* field = std::get_if<InddFormField>(&item.content);
  const auto* eps = std::get_if<InddEpsText>(&item.content);
  const bool graphic_frame = is_graphic_frame_element(name);
  const std::string self = uid_ref(item.uid);

  writer.start_element(name);
  writer.attr("Self", self);
  if (item.article_children) write_article_children(ctx, writer, item);
  if (frame) {
    if (frame->story_uid) writer.attr("ParentStory", uid_ref(*frame->story_uid));
    writer.attr("PreviousTextFrame", optional_uid_ref(frame->previous_item));
    writer.attr("NextTextFrame", optional_uid_ref(frame->next_item));
    writer.attr("ContentType", "TextType");
    if (auto link = doc.link_resource_ids.find(item.uid); link != doc.link_resource_ids.end())
      writer.attr("LinkResourceId", std::to_string(link->second));
  }
  // A shape is also GraphicType without a placed graphic if its settings carry the content type
  // flag.
  if (shape)
    writer.attr("ContentType", !item.graphics.empty() || item.settings.has_content_type ? "GraphicType" : "Unassigned");

  ItemStyle style = item_style(ctx, item.object_style_uid);
  std::vector<EffectiveGraphicAttr> effective;
  // Form fields skip graphic attributes and style attributes, so effective stays empty for them.
  if (!field) {
    const ItemGraphicPairs pairs = item_graphic_pairs(ctx, item, style);
    effective = write_item_graphic_attrs(ctx, item, &pairs);
    write_item_style_attrs(ctx, writer, item, name, style, effective, pairs);
  }
  std::optional<std::string> style_ref = item.object_style_uid ? object_style_ref(ctx, *item.object_style_uid) : std::nullopt;
  // Other items get "n" when they have no style or its reference cannot be made. A form field in
  // that case gets no attribute.
  if (style_ref || !field) writer.attr("AppliedObjectStyle", style_ref.value_or("n"));
  // A nested item writes no layer, even if it is on a spread.
  if (nested == 0 && item.on_spread) writer.attr("ItemLayer", uid_ref(item.layer_uid));
  write_item_transform_attrs(ctx, writer, item.transform, item.settings);
  // Nesting takes precedence: a nested item passes 2 whether or not it is locked. At the top, 1
  // means locked and 0 unlocked.
  write_item_common_attrs(ctx, writer, item.settings, nested == 1 ? 2 : item.settings.locked ? 1 : 0);
  for (const auto& [attr_name, value] : item_gradient_attrs(item)) writer.attr_if_absent(attr_name, value);
  if (field) write_form_attrs(writer, *field);
  // The defaults come last and fill just the attributes still missing, so they cannot replace a
  // value from the item. An endnote frame uses the defaults of TextFrame.
  for (const auto& [attr_name, value] : ctx.element_values(name == "EndnoteTextFrame" ? "TextFrame" : name))
    writer.attr_if_absent(attr_name, value);

  // Label, bounding box and geometry.
  bool has_bounds = field && field->bounds;
  // What opens Properties depends on the item: a form field needs bounds or labels, other items a
  // path or labels. A field's path alone is not enough.
  if (field ? has_bounds || !item.labels.empty() : !item.path.empty() || !item.labels.empty()) {
    writer.start_element("Properties");
    write_item_label(writer, item.labels);
    if (has_bounds) {
      const ItemBounds& b = *field->bounds;
      write_bounds_element(writer, "PathBoundingBox", {b.min_x, b.min_y, b.max_x, b.max_y});
    }
    if (!item.path.empty()) write_path_geometry(writer, "PathGeometry", item.path);
    writer.end_element();
  }
  if (frame && frame->options && frame->options->frame_grid) write_frame_grid_data(ctx, writer);
  if (item.text_on_path) write_text_path(writer, *item.text_on_path);
  if (eps) write_eps_text_properties(writer, *eps);
  if (frame && frame->options) {
    // The style's text frame settings are passed as null when no resolved style exists.
    write_text_frame_preference(ctx, writer, *frame->options, style.resolved ? style.resolved->text_frame.get() : nullptr,
                                is_plain_rectangle(item, effective));
  }
  if (graphic_frame) write_item_frame_fitting(ctx, writer, item, style);
  if (!eps && !field)
    if (auto option = write_object_export_option(doc.major_version, doc.minor_version,
                                                 item.export_options ? &*item.export_options : nullptr,
                                                 export_values(item),
                                                 name == "Group" ? ExportOwner::Group : ExportOwner::PageItem))
      option->write(writer);
  write_item_anchored_setting(ctx, writer, item, nested, style, field != nullptr);
  write_text_wrap_preference(writer, item.text_wrap ? &*item.text_wrap : nullptr, item_contour_input(ctx, item, style));
  if (graphic_frame) {
    // The key joins two element names, as in "Rectangle/InCopyExportOption". Empty defaults write
    // no element.
    const AttrPairs& defaults = ctx.element_values(name + "/InCopyExportOption");
    if (!defaults.empty()) {
      writer.start_element("InCopyExportOption");
      for (const auto& [attr_name, value] : defaults) writer.attr(attr_name, value);
      writer.end_element();
    }
  }
  warn_transparency_findings(
      ctx, "item " + std::to_string(item.uid),
      write_transparency_elements(ctx, writer, item.attributes,
                                  style.resolved ? &style.resolved->transparency_attrs : nullptr, self));
  // A multi-state object writes its animation after its states, further down, while other items
  // write it here, before their children.
  bool multi_state = field && field->form_field_kind == 6;
  if (item.animation && !multi_state) write_animation_setting(ctx, writer, item.uid, *item.animation);
  if (field) write_timing_setting(ctx, writer, self, field->timing);

  // Built once from the parent's transform and the item's own, then used for children, states,
  // graphics and media alike.
  const ItemTransform combined = combine_transforms(parent_transform, item.transform);
  // Push and pop must stay under the same condition and enclose just the children loop, so that
  // nested items can borrow these settings and nothing later sees them. The stack holds a copy.
  if (item.anchored_object_settings) ctx.anchored_settings_stack.push_back(*item.anchored_object_settings);
  for (const InddPageItem& child : item.children) write_idml_page_item(ctx, writer, child, 1, combined);
  if (item.anchored_object_settings) ctx.anchored_settings_stack.pop_back();
  if (field) {
    write_states(ctx, writer, item, *field, combined);
    if (!field->behaviours.empty()) {
      // Behaviours are written for kind 0, the button, alone. For other kinds one warning covers
      // all of them.
      if (field->form_field_kind == 0) {
        for (const InddBehaviour& behaviour : field->behaviours) write_behaviour(ctx, writer, behaviour);
      } else {
        ctx.warn("item " + std::to_string(item.uid) + ": behaviours of a " +
                 kFormWords[std::min<size_t>(field->form_field_kind, 6)] + " left out");
      }
    }
  }
  if (item.animation && multi_state) write_animation_setting(ctx, writer, item.uid, *item.animation);
  for (const InddPlacedGraphic& graphic : item.graphics) write_idml_graphic_content(ctx, writer, graphic, combined);
  for (const InddMediaItem& media : item.media_items) write_idml_media(ctx, writer, media, combined);
  writer.end_element();
}

}  // namespace indd
