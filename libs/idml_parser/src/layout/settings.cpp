// Item settings: text-frame preferences, anchored-object settings and text wrap, each from the
// item itself or else from its object style.
#include <array>
#include <cmath>
#include <iterator>

#include "idml/page_items.h"
#include "support/xml.h"
#include "idml/styles.h"
#include "support/numbers.h"

namespace idml::layout {

namespace {

// A stored boolean is returned as it is. Otherwise only the exact text "true" counts, so numbers,
// lists, empty text and "True" all give false.
bool is_true(const udm::PropertyValue& v) {
  if (const bool* b = v.as_bool()) return *b;
  const std::string* s = v.as_string();
  return s && *s == "true";
}

// The preferences the readers below ask for; their names differ in length, which finds each
// at once.
constexpr std::string_view kPreferenceNames[] = {"IgnoreWrap",       "InsetSpacing",        "AutoSizingType",
                                                 "TextColumnCount",  "TextColumnGutter",    "FirstBaselineOffset",
                                                 "VerticalJustification", "UseNoLineBreaksForAutoSizing"};
constexpr size_t kPreferenceCount = std::size(kPreferenceNames);

// The index of each name by its length; -1 for lengths no name has.
constexpr size_t kLongestPreference = 28;
// Built at compile time: "IgnoreWrap" has 10 characters, so entry 10 holds 0, and
// "UseNoLineBreaksForAutoSizing" has 28, so entry 28 holds 7. A name longer than
// kLongestPreference would index past the array and fail to compile, so the limit has to grow with
// the names.
constexpr std::array<int, kLongestPreference + 1> kPreferenceByLength = [] {
  std::array<int, kLongestPreference + 1> by_length{};
  by_length.fill(-1);
  for (size_t i = 0; i < kPreferenceCount; ++i) by_length[kPreferenceNames[i].size()] = static_cast<int>(i);
  return by_length;
}();
// Two names of equal length would share one slot, the later overwriting the earlier. Fewer slots
// would then be filled than there are names, and the build stops here.
static_assert([] {
  size_t named = 0;
  for (int i : kPreferenceByLength) named += i >= 0;
  return named == kPreferenceCount;
}(), "every preference name has a length of its own");

// The index of the name among kPreferenceNames; -1 when it is none of them.
int preference_index(std::string_view name) {
  // Element and attribute names come from the document and can have any length, so the length is
  // checked before it is used as an index.
  if (name.size() > kLongestPreference) return -1;
  const int i = kPreferenceByLength[name.size()];
  // The length only picks a candidate. Another 10-character name also lands on "IgnoreWrap", and
  // the full comparison turns it away.
  return i >= 0 && kPreferenceNames[i] == name ? i : -1;
}

// A frame's text-frame preferences: its own TextFramePreference (a Properties value over an
// attribute of the same name), then its object style chain's "TFP:" values. The element's
// attributes and Properties are gone through once, on the first look-up, for all the names
// above: each keeps its first attribute of that name and its first Properties child of that
// local name.
struct FramePrefSource {
  // When the item has no such element this is an empty node, and get goes straight to the style
  // chain.
  pugi::xml_node tfp;
  pugi::xml_node props;  // its Properties
  // Held by reference, so the StyledItem has to outlive this reader.
  const StyledItem& item;
  // Mutable, like the two arrays below, because the const get fills them on its first look-up.
  mutable bool gathered = false;
  // Indexed like kPreferenceNames, with null for an absent attribute. The pointers refer to text
  // owned by the XML document, so they hold only while it is alive and its attributes are
  // unchanged.
  mutable std::array<const char*, kPreferenceCount> attributes{};
  mutable std::array<pugi::xml_node, kPreferenceCount> properties{};

  FramePrefSource(const StyledItem& i)
      : tfp(child(i.element(), "TextFramePreference")), props(child(tfp, "Properties")), item(i) {}
  void gather() const {
    gathered = true;
    for (pugi::xml_attribute a = tfp.first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      const int i = preference_index(name);
      if (i >= 0 && !attributes[i]) attributes[i] = a.value();
    }
    for (pugi::xml_node c = props.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const int i = preference_index(support::local_name(c));
      if (i >= 0 && !properties[i]) properties[i] = c;
    }
  }
  // `key` is "TFP:" followed by the preference name.
  std::optional<udm::PropertyValue> get(std::string_view key) const {
    // Drops the four characters of "TFP:". A key shorter than that makes substr throw.
    std::string_view name = key.substr(4);
    if (tfp) {
      // Names in the table are answered from the gathered arrays. Any other name is searched for
      // in the element on each call, with the same precedence of Properties over attribute.
      if (const int i = preference_index(name); i >= 0) {
        if (!gathered) gather();
        if (properties[i]) return element_value(properties[i]);
        if (attributes[i]) return udm::property_value_from_text(attributes[i]);
      } else {
        if (pugi::xml_node p = child(props, name)) return element_value(p);
        if (auto v = attr(tfp, name)) return udm::property_value_from_text(*v);
      }
    }
    // Reached only when the item itself gives no value. The chain is asked with the full key,
    // prefix included.
    if (const udm::PropertyValue* v = item.chain_value(key)) return *v;
    return std::nullopt;
  }
  // Gives empty text both when the preference is absent and when its value is not text.
  // is_plain_inline_frame counts that empty text as the default setting.
  std::string text(std::string_view key) const {
    auto v = get(key);
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? *s : std::string();
  }
};

std::optional<std::string> text_value(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

}  // namespace

udm::TextFramePrefs read_text_frame_preferences(const pugi::xml_node& e, const udm::Document& doc) {
  return read_text_frame_preferences(StyledItem(e, doc));
}

// Values with a "TFP:" key go through src, while fill, stroke and corners are read from the item
// directly. A setting that is not found mostly leaves its field as TextFramePrefs initialises it,
// so callers can tell default frames from changed ones.
udm::TextFramePrefs read_text_frame_preferences(const StyledItem& item) {
  const pugi::xml_node& e = item.element();
  FramePrefSource src(item);
  udm::TextFramePrefs p;
  // fmax raises a negative weight to 0 and also turns NaN into 0, since it returns the operand
  // that is a number.
  if (auto v = item.number("StrokeWeight")) p.stroke_weight = std::fmax(*v, 0.0);
  if (auto inset = src.get("TFP:InsetSpacing")) {
    // A list is used only when it has exactly four entries, an unreadable entry counting as 0. A
    // single number applies to all four sides, so 6 gives {6, 6, 6, 6}. A list of another length
    // leaves the inset untouched.
    if (const auto* list = inset->as_list(); list && list->size() == 4) {
      for (size_t i = 0; i < 4; ++i) p.inset[i] = (*list)[i].as_f64().value_or(0.0);
    } else if (!inset->as_list()) {
      if (auto v = inset->as_f64()) p.inset = {*v, *v, *v, *v};
    }
  }
  if (auto fill = item.text("FillColor")) p.fill_color = swatch_or_none(*fill);
  p.fill_tint = object_style_tint(item, "Fill");
  if (auto stroke = item.text("StrokeColor")) p.stroke_color = swatch_or_none(*stroke);
  p.stroke_tint = object_style_tint(item, "Stroke");
  // A solid type, like a centred alignment on the next line, is left unset, so a present value
  // means a departure from the default.
  if (auto t = text_value(item.text("StrokeType")); t && *t != "StrokeStyle/$ID/Solid") p.stroke_type = t;
  if (auto a = text_value(item.text("StrokeAlignment")); a && *a != "CenterAlignment") p.stroke_alignment = a;
  p.vertical_justification = src.text("TFP:VerticalJustification");
  p.auto_sizing_type = src.text("TFP:AutoSizingType");
  if (auto v = src.get("TFP:UseNoLineBreaksForAutoSizing")) p.no_line_breaks_for_auto_sizing = is_true(*v);
  p.first_baseline_offset = src.text("TFP:FirstBaselineOffset");
  if (is_named(e, "TextFrame") || is_named(e, "Rectangle") || is_named(e, "Polygon")) {
    double scale = 1;
    // The corner radius is scaled by the square root of the determinant of the item's
    // ItemTransform. With scales 1 and 4 the determinant is 4 and the factor 2, so a radius of 5
    // becomes 10. The absolute value keeps a mirrored item from giving NaN.
    if (auto t = item.own("ItemTransform"))
      if (auto m = parse_transform(*t)) scale = std::sqrt(std::fabs(determinant(*m)));
    static constexpr std::string_view kNames[4] = {"TopLeft", "TopRight", "BottomLeft", "BottomRight"};
    std::array<udm::FrameCorner, 4> corners{};
    bool any = false;
    // The array keeps the order of kNames. One corner with an option is enough to set p.corners,
    // and the others then stay value-initialised.
    for (size_t i = 0; i < 4; ++i) {
      auto o = corner_option(item, kNames[i]);
      if (!o) continue;
      any = true;
      udm::FrameCornerKind kind = udm::FrameCornerKind::Rounded;
      switch (o->kind) {
        case udm::CornerKind::Rounded: kind = udm::FrameCornerKind::Rounded; break;
        case udm::CornerKind::InverseRounded: kind = udm::FrameCornerKind::InverseRounded; break;
        case udm::CornerKind::Bevel: kind = udm::FrameCornerKind::Bevel; break;
        case udm::CornerKind::Inset: kind = udm::FrameCornerKind::Inset; break;
        case udm::CornerKind::Fancy: kind = udm::FrameCornerKind::Fancy; break;
      }
      corners[i] = {kind, o->radius * scale};
    }
    if (any) p.corners = corners;
  }
  p.drop_shadow = read_drop_shadow(item);
  if (auto count = src.get("TFP:TextColumnCount")) {
    auto n = count->as_f64();
    // Only two or more columns are recorded, so a count of 1 leaves p.columns empty and the frame
    // can still pass as plain. NaN fails the comparison too, and 60 is cut to 45.
    if (n && *n >= 2) {
      // At most 45 columns, as InDesign allows.
      udm::TextFramePrefs::Columns c;
      c.count = std::min<uint32_t>(support::truncate_to<uint32_t>(*n), 45);
      // The gutter is 12 when none is given or it is not a number, and a negative one becomes 0.
      c.gutter = 12;
      if (auto g = src.get("TFP:TextColumnGutter"))
        if (auto gv = g->as_f64()) c.gutter = std::fmax(*gv, 0.0);
      p.columns = c;
    }
  }
  return p;
}

// collect_text_frames discards the preferences of a frame that passes this test, unless it is a
// turned text frame. Fields not tested here are therefore lost with them when every tested one has
// its default. A stroke colour counts only with a weight above 0.
bool is_plain_inline_frame(const udm::TextFramePrefs& p) {
  auto one_of = [](const std::string& v, std::string_view other) { return v.empty() || v == other; };
  return !p.fill_color && (!p.stroke_color || !(p.stroke_weight > 0)) && p.inset == std::array<double, 4>{} &&
         one_of(p.vertical_justification, "TopAlign") && one_of(p.auto_sizing_type, "Off") &&
         one_of(p.first_baseline_offset, "EmboxHeight") && !p.corners && !p.drop_shadow && !p.text_path_length &&
         !p.columns;
}

// Returns nothing unless the item has its own AnchoredObjectSetting or refers to a known object
// style that enables these options. With both, each setting is decided separately: the item's
// attribute first, then the style.
std::optional<udm::AnchorSettings> read_anchored_object_setting(const pugi::xml_node& e, const udm::Document& doc) {
  pugi::xml_node own = child(e, "AnchoredObjectSetting");
  std::optional<std::string> style;
  if (auto ref = object_style_ref(e)) {
    auto it = doc.object_styles.find(*ref);
    if (it != doc.object_styles.end())
      if (const udm::PropertyValue* en = it->second.props.get("EnableAnchoredObjectOptions"); en && is_true(*en))
        style = *ref;
  }
  if (!own && !style) return std::nullopt;
  // Everything is brought to text, so a style's boolean true and an attribute "true" compare equal
  // below. Numbers are formatted here and parsed again by `number`; a list gives no value.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    if (own)
      if (auto v = attr(own, name)) return std::string(*v);
    if (!style) return std::nullopt;
    const udm::PropertyValue* v = style_value_lookup(doc.object_styles, *style, "AOS:" + std::string(name));
    if (!v) return std::nullopt;
    if (const bool* b = v->as_bool()) return std::string(*b ? "true" : "false");
    if (const double* d = v->as_number()) return support::format_shortest(*d);
    if (const std::string* s = v->as_string()) return *s;
    return std::nullopt;
  };
  // A missing or unreadable offset counts as 0.
  auto number = [&](std::string_view name) {
    auto t = value(name);
    return t ? support::parse_decimal(*t, true).value_or(0.0) : 0.0;
  };
  udm::AnchorSettings s;
  s.anchored_position = value("AnchoredPosition").value_or("InlinePosition");
  s.anchor_point = value("AnchorPoint");
  // The fallback anchor point applies only to the "Anchored" position. For other positions a
  // missing value stays unset.
  if (!s.anchor_point && s.anchored_position == "Anchored") s.anchor_point = "BottomRightAnchor";
  s.horizontal_reference_point = value("HorizontalReferencePoint");
  s.vertical_reference_point = value("VerticalReferencePoint");
  s.horizontal_alignment = value("HorizontalAlignment");
  s.vertical_alignment = value("VerticalAlignment");
  s.spine_relative = value("SpineRelative") == std::optional<std::string>("true");
  s.anchor_x_offset = number("AnchorXoffset");
  s.anchor_y_offset = number("AnchorYoffset");
  s.pin_position = value("PinPosition") == std::optional<std::string>("true");
  return s;
}

// Reads the element alone, with no look-up in an object style. A missing or unrecognised mode
// leaves w.mode at its initial value, and the offsets change only when Properties holds a
// TextWrapOffset.
TextWrap read_text_wrap(const pugi::xml_node& e) {
  TextWrap w;
  pugi::xml_node pref = child(e, "TextWrapPreference");
  if (!pref) return w;
  if (auto mode = attr(pref, "TextWrapMode")) {
    if (*mode == "BoundingBoxTextWrap") w.mode = 1;
    else if (*mode == "Contour") w.mode = 2;
    else if (*mode == "JumpObjectTextWrap") w.mode = 3;
    else if (*mode == "NextColumnTextWrap") w.mode = 4;
  }
  if (auto side = attr(pref, "TextWrapSide")) w.side = std::string(*side);
  if (pugi::xml_node off = child(child(pref, "Properties"), "TextWrapOffset")) {
    w.offset_top = attr_f64(off, "Top");
    w.offset_left = attr_f64(off, "Left");
    w.offset_bottom = attr_f64(off, "Bottom");
    w.offset_right = attr_f64(off, "Right");
  }
  return w;
}

bool frame_ignores_wrap(const pugi::xml_node& frame, const udm::Document& doc) {
  return frame_ignores_wrap(StyledItem(frame, doc));
}

// A frame with no IgnoreWrap value, of its own or from its styles, does not ignore wrap. The
// temporary reader is gone after the first line, but get returns the value by copy.
bool frame_ignores_wrap(const StyledItem& item) {
  auto v = FramePrefSource(item).get("TFP:IgnoreWrap");
  return v && is_true(*v);
}

}  // namespace idml::layout
