// Paragraph and run properties: reading InDesign attributes, writing w:pPr and w:rPr.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docx/context/xml.h"
#include "udm/document.h"

namespace images {
class IccShapeColors;
}

namespace docx {

struct DocxOptions;

// The attributes the paragraph and run writers read most, each with a slot: looked up once per
// style map instead of once per paragraph or run.
inline constexpr std::array<std::string_view, 32> kSlotKeys = {
    "AppliedFont",   "AutoLeading",   "BaselineShift", "Capitalization", "Composer",     "EndJoin",
    "FillColor",     "FillTint",      "FontStyle",     "HorizontalScale", "KentenFontSize", "KentenKind",
    "KentenPosition", "KentenXScale", "KentenYScale",  "Leading",        "Ligatures",    "OTFContextualAlternate",
    "OTFFigureStyle", "PointSize",    "Position",      "RuleAbove",      "RuleBelow",    "Skew",
    "StrikeThru",    "StrokeAlignment", "StrokeColor", "StrokeTint",     "StrokeWeight", "Tracking",
    "Underline",     "VerticalScale"};
static_assert(kSlotKeys.size() <= 32, "a view's layer masks hold one bit per slot");
// The slotted values of one style map, each looked up the first time a view asks for it: a write
// reads only some of the keys of most styles.
struct AttrSlots {
  std::array<const udm::PropertyValue*, kSlotKeys.size()> values{};
  uint32_t known = 0;  // one bit per slot looked up
};
// The slot of a key, or -1. Always inlined so that literal keys fold at compile time.
[[gnu::always_inline]] constexpr int slot_of(std::string_view key) {
  // Dispatch on the first letter, then compare whole keys: much cheaper than a search.
  if (key.empty()) return -1;
  auto at = [&](size_t from, size_t to) -> int {
    for (size_t i = from; i < to; ++i)
      if (kSlotKeys[i] == key) return static_cast<int>(i);
    return -1;
  };
  switch (key[0]) {
    case 'A': return at(0, 2);
    case 'B': return at(2, 3);
    case 'C': return at(3, 5);
    case 'E': return at(5, 6);
    case 'F': return at(6, 9);
    case 'H': return at(9, 10);
    case 'K': return at(10, 15);
    case 'L': return at(15, 17);
    case 'O': return at(17, 19);
    case 'P': return at(19, 21);
    case 'R': return at(21, 23);
    case 'S': return at(23, 29);
    case 'T': return at(29, 30);
    case 'U': return at(30, 31);
    case 'V': return at(31, 32);
    default: return -1;
  }
}


// Slots of the style maps of one write, each filled on first use. Style maps do not change during a
// write, so their addresses identify them.
class SlotCache {
 public:
  AttrSlots& slots(const udm::PropertyMap& map) const;
  // A style of the map by id, remembering the last one asked for (runs of one paragraph, and
  // consecutive paragraphs, mostly share their styles).
  const udm::Style* style(const udm::StyleMap& styles, std::string_view id) const;

 private:
  mutable std::unordered_map<const udm::PropertyMap*, AttrSlots> slots_;
  struct Last {
    const udm::StyleMap* map = nullptr;
    std::string id;
    const udm::Style* style = nullptr;
  };
  mutable std::array<Last, 2> last_{};
};

// A read-only stack of attribute maps: a key is looked up from the last map pushed to the first,
// so a later map overrides an earlier one. Stands for an overlaid map (paragraph style,
// paragraph, character style, run) without copying it.
class AttrView {
 public:
  AttrView() = default;
  explicit AttrView(const udm::PropertyMap& map) { push(map); }
  // A style map comes with its cached slots; a paragraph's or run's own map gets a mask of the
  // slotted keys it holds, so most lookups skip it without searching. The mask is made once per
  // view, and views are built once per paragraph and run: even maps of some dozens of overrides
  // pay for it.
  AttrView& push(const udm::PropertyMap& map, AttrSlots* slots = nullptr) {
    if (n_ < layers_.size()) {
      layers_[n_] = &map;
      slots_[n_] = slots;
      masks_[n_] = slots ? kAllKeys : mask_of(map);
      ++n_;
    }
    return *this;
  }
  // Always inlined, with slot_of, so that a literal key's slot is found at compile time.
  [[gnu::always_inline]] const udm::PropertyValue* get(std::string_view key) const { return get(slot_of(key), key); }
  // `slot` is slot_of(key).
  const udm::PropertyValue* get(int slot, std::string_view key) const {
    for (size_t i = n_; i-- > 0;) {
      const udm::PropertyValue* v;
      if (slot < 0) v = layers_[i]->get(key);
      else if (slots_[i]) v = slotted(*slots_[i], *layers_[i], slot);
      else if (!(masks_[i] >> slot & 1u)) continue;
      else v = layers_[i]->get(key);
      if (v) return v;
    }
    return nullptr;
  }
  bool empty() const {
    for (size_t i = 0; i < n_; ++i)
      if (!layers_[i]->empty()) return false;
    return true;
  }

 private:
  std::array<const udm::PropertyMap*, 6> layers_{};
  static constexpr uint32_t kAllKeys = ~0u;
  // The slots of the keys the map holds; every slot for a map of more than kMaskedEntries, whose
  // walk would cost more than the lookups it spares.
  static constexpr size_t kMaskedEntries = 64;
  static uint32_t mask_of(const udm::PropertyMap& map);
  static const udm::PropertyValue* slotted(AttrSlots& slots, const udm::PropertyMap& map, int slot) {
    uint32_t bit = 1u << slot;
    if (!(slots.known & bit)) {
      slots.values[static_cast<size_t>(slot)] = map.get(kSlotKeys[static_cast<size_t>(slot)]);
      slots.known |= bit;
    }
    return slots.values[static_cast<size_t>(slot)];
  }
  std::array<AttrSlots*, 6> slots_{};
  std::array<uint32_t, 6> masks_{};
  size_t n_ = 0;
};

// The effective attributes of a paragraph (paragraph style, then the paragraph's own). The style's
// tab stops are held beside its map (paragraph_tab_stops).
AttrView paragraph_view(const udm::Document& document, const udm::Paragraph& paragraph,
                        const SlotCache* cache = nullptr);
// The effective attributes of a run (paragraph style, paragraph, character style, run).
AttrView run_view(const udm::Document& document, const udm::Paragraph& paragraph, const udm::TextRun& run,
                  const SlotCache* cache = nullptr);
// The same over the paragraph's view already built (`para` is paragraph_view of the run's paragraph).
AttrView run_view(const AttrView& para, const udm::Document& document, const udm::TextRun& run,
                  const SlotCache* cache = nullptr);

// Reading rules: attr_number gives a Number, or a Text that parses as a decimal number;
// attr_bool a Bool, or the exact texts "true" and "false"; attr_text a Text value (other kinds
// count as missing); attr_on is on for the Bool true or the text "true".
[[gnu::always_inline]] inline std::optional<double> attr_number(const AttrView& attrs, std::string_view key) {
  const udm::PropertyValue* v = attrs.get(key);
  return v ? v->as_f64() : std::nullopt;
}

[[gnu::always_inline]] inline std::optional<bool> attr_bool(const AttrView& attrs, std::string_view key) {
  const udm::PropertyValue* v = attrs.get(key);
  if (!v) return std::nullopt;
  if (const bool* b = v->as_bool()) return *b;
  if (const std::string* s = v->as_string()) {
    if (*s == "true") return true;
    if (*s == "false") return false;
  }
  return std::nullopt;
}

[[gnu::always_inline]] inline std::optional<std::string_view> attr_text(const AttrView& attrs, std::string_view key) {
  const udm::PropertyValue* v = attrs.get(key);
  if (!v) return std::nullopt;
  if (const std::string* s = v->as_string()) return std::string_view(*s);
  return std::nullopt;
}

[[gnu::always_inline]] inline bool attr_on(const AttrView& attrs, std::string_view key) {
  const udm::PropertyValue* v = attrs.get(key);
  return v && v->is_on();
}


// ---- tab stops ------------------------------------------------------------------------------

struct TabStop {
  std::string leader;
  std::string alignment_character;
  double position = 0;
  uint8_t alignment = 0;  // 0 left, 1 center, 2 right, 3 character
  bool operator==(const TabStop&) const = default;
};

std::optional<TabStop> read_tab_stop(const udm::PropertyValue& item);
// The stops of a TabList value in position order (stable, IEEE total order).
std::vector<TabStop> sort_tab_stops_by_position(const udm::PropertyValue* tab_list);
// The TabList a paragraph's view gives: the paragraph's own as it stands when it has one, else
// its style chain's, merged.
udm::TabStopList paragraph_tab_stops(const udm::Document& document, const udm::Paragraph& paragraph,
                                     const SlotCache* cache = nullptr);
// A font record's PostScriptName up to its first "-".
std::optional<std::string> text_before_hyphen(const udm::IdmlFont& font);

// True for a leader Word draws itself: empty after trimming, or one of . - = _ ·.
bool word_draws_leader(std::string_view trimmed);

// ---- paragraph properties -------------------------------------------------------------------

struct ParaBorder {
  std::string color;  // "RRGGBB" or "auto"
  uint32_t sz = 0;    // eighths of a point
  uint32_t space = 0; // points
  bool operator==(const ParaBorder&) const = default;
};

struct ParaProps {
  std::optional<bool> keep_next, keep_lines, page_break_before;
  std::optional<ParaBorder> border_top, border_left, border_bottom, border_right;
  std::optional<std::string> shading_fill;
  std::vector<TabStop> tab_stops;
  bool word_wrap_off = false;
  std::optional<double> space_before, space_after, line;
  bool line_rule_at_least = false;
  std::optional<double> left_indent, right_indent, first_line_indent;
  std::optional<std::string_view> jc;  // a fixed text
};

ParaProps para_props_from_attrs(const AttrView& attrs);
// Removes the stops beyond the width; gives their positions in list order.
std::vector<double> tab_stops_in_range(ParaProps& props, double width);
bool uses_cjk_composer(const AttrView& attrs);
void write_ppr(Xml& xml, std::optional<std::string_view> style_id, const ParaProps& props,
               std::string_view fragment = {});

// Leading of an attribute map: a positive Leading, else PointSize x AutoLeading / 100.
std::optional<double> run_leading(const AttrView& attrs);

// ---- run properties -------------------------------------------------------------------------

struct RunFonts {
  std::string latin;
  std::string east_asia;
  std::string applied;
  bool operator==(const RunFonts&) const = default;
};

struct RunBorder {
  std::string color;
  uint32_t size = 0;
  uint32_t space = 0;
  bool operator==(const RunBorder&) const = default;
};

struct TextOutline {
  std::string color;
  uint32_t width = 0;          // EMU
  std::string_view join = "miter";
  bool operator==(const TextOutline&) const = default;
};

struct RunProps {
  std::optional<RunFonts> fonts;
  std::optional<bool> bold, italic;
  std::optional<std::string_view> caps;
  std::optional<bool> strike;
  std::optional<std::string> color;
  std::optional<uint32_t> width_scale;
  std::optional<double> position;
  std::optional<double> size;
  std::optional<bool> underline;
  std::optional<std::string> underline_color;
  std::optional<RunBorder> border;
  std::optional<std::string> shading;
  std::optional<double> tracking;
  std::optional<std::string_view> vert_align;
  std::optional<std::string_view> emphasis;
  std::optional<uint32_t> vertical_in_line;  // horizontal-in-vertical text: its w:eastAsianLayout id
  std::optional<TextOutline> outline;
  bool no_text_fill = false;
  std::optional<std::string_view> ligatures;
  std::optional<std::string_view> num_form;
  std::optional<std::string_view> num_spacing;

  bool is_default() const;
};

// True when the font style names an italic or oblique face.
bool is_italic_style(std::string_view style);

RunProps run_props_from_attrs(const udm::Document& document, const AttrView& attrs, const DocxOptions& options,
                              const images::IccShapeColors* colors);
void write_rpr(Xml& xml, std::optional<std::string_view> style_id, const RunProps& props, bool has_base_size = false,
               double base_size = 0);

// The colour of a swatch with an optional tint, without reporting anything: the colour provider's
// conversion when there is one, else the registry's sRGB value; none for unknown swatches.
std::optional<std::string> swatch_hex_quiet(const udm::Document& document, const images::IccShapeColors* colors,
                                            std::string_view swatch, std::optional<double> tint_pct);
std::string hex_rgb(const std::array<uint8_t, 3>& rgb);

}  // namespace docx
