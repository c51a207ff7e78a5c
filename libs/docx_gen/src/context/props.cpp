// Paragraph and run properties: the records, their readers and the w:pPr / w:rPr writers.
#include "docx/context/props.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "docx/context/order_key.h"
#include "docx/context/options.h"
#include "fonts/matching.h"
#include "images/shape_color.h"
#include "images/media.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "context/util.h"

namespace docx {

// Reads InDesign attributes into property records and writes those as w:pPr and w:rPr. Lookups go
// through an AttrView built from the general to the particular: paragraph_view pushes the
// paragraph style and the paragraph's own attributes, and run_view adds the character style and
// the run's own. para_props_from_attrs and run_props_from_attrs turn a view into a record in which
// an unset field means that nothing is written, and write_ppr and write_rpr print it in the order
// Word's schema asks for. A SlotCache, where one is passed, saves repeated style searches.
static_assert(std::is_sorted(kSlotKeys.begin(), kSlotKeys.end()));
static_assert([] {
  for (size_t i = 0; i < kSlotKeys.size(); ++i)
    if (slot_of(kSlotKeys[i]) != static_cast<int>(i)) return false;
  return true;
}(), "slot_of finds every slotted key at its place");

uint32_t AttrView::mask_of(const udm::PropertyMap& map) {
  // One walk: the size of a map over a shared layer is itself a walk of both layers.
  uint32_t mask = 0;
  size_t entries = 0;
  for (const auto& [key, value] : map) {
    // A map with more entries than the limit is not walked to its end; it gets kAllKeys in place
    // of an exact mask.
    if (++entries > kMaskedEntries) return kAllKeys;
    // Keys without a slot leave no bit. The shift needs slots below 32, so the key table cannot
    // outgrow the 32 bits of the mask.
    if (int slot = slot_of(key); slot >= 0) mask |= 1u << slot;
  }
  return mask;
}

// Entries are found by the address of the map, so they hold only while that map stays alive in the
// same place.
AttrSlots& SlotCache::slots(const udm::PropertyMap& map) const { return slots_[&map]; }

// Remembers the last style asked for in each of two style maps, so that alternating between
// paragraph and character styles does not push either answer out. An id that is not found is
// remembered as well, as null. The pointers require that the style maps stay unchanged while the
// cache is in use.
const udm::Style* SlotCache::style(const udm::StyleMap& styles, std::string_view id) const {
  // The first map ever asked for owns entry 0, and any other map uses entry 1.
  Last& last = last_[&styles == last_[0].map || !last_[0].map ? 0 : 1];
  if (last.map == &styles && last.id == id) return last.style;
  auto it = styles.find(id);
  last = Last{&styles, std::string(id), it == styles.end() ? nullptr : &it->second};
  return last.style;
}

namespace {
const udm::Style* find_style(const udm::StyleMap& styles, std::string_view id, const SlotCache* cache) {
  if (cache) return cache->style(styles, id);
  auto it = styles.find(id);
  return it == styles.end() ? nullptr : &it->second;
}
}  // namespace

// A style id the document does not know adds no layer, so the view then holds the paragraph's own
// attributes alone.
AttrView paragraph_view(const udm::Document& document, const udm::Paragraph& paragraph, const SlotCache* cache) {
  AttrView v;
  if (const udm::Style* s = find_style(document.paragraph_styles, paragraph.style, cache))
    v.push(s->resolved, cache ? &cache->slots(s->resolved) : nullptr);
  v.push(paragraph.attrs);
  return v;
}

udm::TabStopList paragraph_tab_stops(const udm::Document& document, const udm::Paragraph& paragraph,
                                     const SlotCache* cache) {
  // The paragraph's own TabList replaces the style's stops as a whole; the two are not merged.
  if (const udm::PropertyValue* own = paragraph.attrs.get("TabList")) return udm::TabStopList::in_order(*own);
  if (const udm::Style* s = find_style(document.paragraph_styles, paragraph.style, cache)) return s->tab_stops;
  return {};
}

AttrView run_view(const udm::Document& document, const udm::Paragraph& paragraph, const udm::TextRun& run,
                  const SlotCache* cache) {
  return run_view(paragraph_view(document, paragraph, cache), document, run, cache);
}

// Starts from a copy of the paragraph's view, so a caller with many runs builds that view once. A
// run without a character style, or with an unknown one, gets only its own attributes on top.
AttrView run_view(const AttrView& para, const udm::Document& document, const udm::TextRun& run,
                  const SlotCache* cache) {
  AttrView v = para;
  if (run.char_style) {
    if (const udm::Style* s = find_style(document.character_styles, *run.char_style, cache))
      v.push(s->resolved, cache ? &cache->slots(s->resolved) : nullptr);
  }
  v.push(run.attrs);
  return v;
}

// ---- tab stops ------------------------------------------------------------------------------

std::optional<TabStop> read_tab_stop(const udm::PropertyValue& item) {
  const udm::PropertyMap* map = item.as_map();
  if (!map) return std::nullopt;
  // The position is the one entry a stop cannot do without. Missing alignment or leader entries
  // leave the defaults of TabStop.
  const udm::PropertyValue* pos = map->get("Position");
  if (!pos) return std::nullopt;
  std::optional<double> position = pos->as_f64();
  if (!position) return std::nullopt;
  TabStop stop;
  stop.position = *position;
  if (auto a = map->text("Alignment")) {
    // These codes are read back by tab_alignment_text, so the two must change together. Any other
    // alignment keeps the default.
    if (*a == "CenterAlign") stop.alignment = 1;
    else if (*a == "RightAlign") stop.alignment = 2;
    else if (*a == "CharacterAlign") stop.alignment = 3;
  }
  if (auto l = map->text("Leader")) stop.leader = *l;
  if (auto c = map->text("AlignmentCharacter")) stop.alignment_character = *c;
  return stop;
}


// Items that read_tab_stop cannot read are left out, and a missing value or one that is not a list
// gives no stops. Stops at equal positions keep their order in the list.
std::vector<TabStop> sort_tab_stops_by_position(const udm::PropertyValue* tab_list) {
  std::vector<TabStop> stops;
  if (!tab_list) return stops;
  const udm::PropertyValue::List* list = tab_list->as_list();
  if (!list) return stops;
  stops.reserve(list->size());
  for (const udm::PropertyValue& item : *list)
    if (auto s = read_tab_stop(item)) stops.push_back(std::move(*s));
  if (stops.size() > 1)
    std::stable_sort(stops.begin(), stops.end(), [](const TabStop& a, const TabStop& b) {
      // A plain < on doubles is no valid ordering for the sort once a NaN is among them, so keys
      // are compared instead.
      return total_order_key(a.position) < total_order_key(b.position);
    });
  return stops;
}

std::optional<std::string> text_before_hyphen(const udm::IdmlFont& font) {
  if (!font.post_script_name) return std::nullopt;
  const std::string& n = *font.post_script_name;
  // "Name-Bold" gives "Name". Without a hyphen find returns npos, and substr then keeps the whole
  // name.
  return n.substr(0, n.find('-'));
}

// Expects a trimmed leader. The characters must be those leader_value has a case for, otherwise
// the summary of undrawable leaders no longer agrees with what is written; empty means no leader.
bool word_draws_leader(std::string_view t) {
  return t.empty() || t == "." || t == "-" || t == "=" || t == "_" || t == "\u00B7";
}

// ---- paragraph properties -------------------------------------------------------------------

namespace {

// An unknown value gives none, and then no w:jc is written and the style decides. Binding-side
// alignments get a fixed side, whichever side the page is on.
std::optional<std::string_view> justification(std::string_view j) {
  if (j == "LeftAlign" || j == "ToBindingSide") return "left";
  if (j == "RightAlign" || j == "AwayFromBindingSide" || j == "RightJustified") return "right";
  if (j == "CenterAlign" || j == "CenterJustified") return "center";
  if (j == "LeftJustified") return "both";
  if (j == "FullyJustified") return "distribute";
  return std::nullopt;
}

std::string_view leader_value(std::string_view trimmed) {
  if (trimmed == ".") return "dot";
  if (trimmed == "-") return "hyphen";
  if (trimmed == "_") return "underscore";
  if (trimmed == "=") return "heavy";
  if (trimmed == "\u00B7") return "middleDot";
  // Any other character becomes dots, as the DOCX043 diagnostic tells the user.
  return "dot";
}

std::string_view tab_alignment_text(uint8_t a) {
  switch (a) {
    case 1: return "center";
    case 2: return "right";
    case 3: return "decimal";
    default: return "left";
  }
}

// Space before and after: Word's schema takes 0..31680 twips.
std::string spacing_twips(double pt) { return num(std::clamp<long long>(twips(pt), 0, 31680)); }

}  // namespace

// Fields stay unset where the view has no usable value, so that write_ppr leaves them to the
// style.
ParaProps para_props_from_attrs(const AttrView& attrs) {
  ParaProps p;
  p.keep_next = attr_bool(attrs, "KeepWithNext");
  // KeepWithNext can also be a number: 2 means true and 0 means false. With neither form present
  // the field stays unset.
  if (!p.keep_next) {
    if (auto n = attr_number(attrs, "KeepWithNext")) p.keep_next = *n > 0;
  }
  p.keep_lines = attr_bool(attrs, "KeepLinesTogether");
  p.tab_stops = sort_tab_stops_by_position(attrs.get("TabList"));
  p.space_before = attr_number(attrs, "SpaceBefore");
  p.space_after = attr_number(attrs, "SpaceAfter");
  // A leading of zero or less is not taken over, so no line spacing is written for it.
  if (auto l = attr_number(attrs, "Leading"); l && *l > 0) p.line = *l;
  p.left_indent = attr_number(attrs, "LeftIndent");
  p.right_indent = attr_number(attrs, "RightIndent");
  p.first_line_indent = attr_number(attrs, "FirstLineIndent");
  if (auto j = attr_text(attrs, "Justification")) p.jc = justification(*j);
  return p;
}

// Splits the stops at the width and returns the positions taken out. With a width of 400 a stop at
// 400 stays and one at 400.5 goes. A NaN position fails the comparison and goes too.
std::vector<double> tab_stops_in_range(ParaProps& props, double width) {
  std::vector<double> dropped;
  std::vector<TabStop> kept;
  kept.reserve(props.tab_stops.size());
  for (TabStop& s : props.tab_stops) {
    if (s.position <= width) kept.push_back(std::move(s));
    else dropped.push_back(s.position);
  }
  props.tab_stops = std::move(kept);
  return dropped;
}

bool uses_cjk_composer(const AttrView& attrs) {
  auto c = attr_text(attrs, "Composer");
  return c && (*c == "HL Composer J" || *c == "HL Single J");
}

// Writes nothing when there is no style, no property and no fragment. The children follow the
// order of the schema, so a new one has to be put in its place and also added to the test below.
void write_ppr(Xml& xml, std::optional<std::string_view> style_id, const ParaProps& p, std::string_view fragment) {
  bool any_border = p.border_top || p.border_left || p.border_bottom || p.border_right;
  bool any_spacing = p.space_before || p.space_after || p.line;
  bool any_ind = p.left_indent || p.right_indent || p.first_line_indent;
  // A keep or page-break flag that is false counts like an unset one, both here and where the
  // elements are written.
  if (!style_id && !p.keep_next.value_or(false) && !p.keep_lines.value_or(false) &&
      !p.page_break_before.value_or(false) && !any_border && !p.shading_fill && p.tab_stops.empty() &&
      !p.word_wrap_off && !any_spacing && !any_ind && !p.jc && fragment.empty())
    return;
  xml.open("w:pPr");
  if (style_id) xml.empty("w:pStyle", {{"w:val", *style_id}});
  if (p.keep_next.value_or(false)) xml.empty("w:keepNext");
  if (p.keep_lines.value_or(false)) xml.empty("w:keepLines");
  if (p.page_break_before.value_or(false)) xml.empty("w:pageBreakBefore");
  // The fragment is XML put in as it stands. One that begins with w:numPr has to come before the
  // borders, while any other goes to the end, after w:jc.
  bool numbering_first = fragment.starts_with("<w:numPr>");
  if (numbering_first) xml.raw(fragment);
  if (any_border) {
    xml.open("w:pBdr");
    auto border = [&](std::string_view name, const std::optional<ParaBorder>& b) {
      if (!b) return;
      xml.empty(name, {{"w:val", "single"}, {"w:sz", num(b->sz)}, {"w:space", num(b->space)}, {"w:color", b->color}});
    };
    border("w:top", p.border_top);
    border("w:left", p.border_left);
    border("w:bottom", p.border_bottom);
    border("w:right", p.border_right);
    xml.close("w:pBdr");
  }
  if (p.shading_fill) xml.empty("w:shd", {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", *p.shading_fill}});
  if (!p.tab_stops.empty()) {
    xml.open("w:tabs");
    for (const TabStop& s : p.tab_stops) {
      std::string_view trimmed = support::trim_white_space(s.leader);
      std::string pos = num(twips(s.position));
      // A leader made of blanks is written as no leader at all.
      if (trimmed.empty())
        xml.empty("w:tab", {{"w:val", tab_alignment_text(s.alignment)}, {"w:pos", pos}});
      else
        xml.empty("w:tab",
                  {{"w:val", tab_alignment_text(s.alignment)}, {"w:leader", leader_value(trimmed)}, {"w:pos", pos}});
    }
    xml.close("w:tabs");
  }
  if (p.word_wrap_off) xml.empty("w:wordWrap", {{"w:val", "0"}});
  // The attributes present, in order, without a list built per paragraph.
  if (any_spacing) {
    std::array<std::string, 3> v;
    // Four places for three values, because a line spacing needs both w:line and w:lineRule.
    std::array<Attr, 4> a;
    size_t n = 0;
    // spacing_twips keeps to Word's range: -3 pt becomes 0, and 2000 pt, which is 40000 twips,
    // becomes 31680.
    if (p.space_before) a[n++] = {"w:before", v[0] = spacing_twips(*p.space_before)};
    if (p.space_after) a[n++] = {"w:after", v[1] = spacing_twips(*p.space_after)};
    if (p.line) {
      // With the rules exact and atLeast Word reads w:line in twips, so 14 pt is written as 280.
      a[n++] = {"w:line", v[2] = num(twips(*p.line))};
      a[n++] = {"w:lineRule", p.line_rule_at_least ? "atLeast" : "exact"};
    }
    xml.empty("w:spacing", a, n);
  }
  if (any_ind) {
    std::array<std::string, 3> v;
    std::array<Attr, 3> a;
    size_t n = 0;
    if (p.left_indent) a[n++] = {"w:left", v[0] = num(twips(*p.left_indent))};
    if (p.right_indent) a[n++] = {"w:right", v[1] = num(twips(*p.right_indent))};
    if (p.first_line_indent) {
      // Word has no negative first-line indent: -12 pt becomes w:hanging with 240.
      if (*p.first_line_indent < 0) a[n++] = {"w:hanging", v[2] = num(twips(-*p.first_line_indent))};
      else a[n++] = {"w:firstLine", v[2] = num(twips(*p.first_line_indent))};
    }
    xml.empty("w:ind", a, n);
  }
  if (p.jc) xml.empty("w:jc", {{"w:val", *p.jc}});
  if (!fragment.empty() && !numbering_first) xml.raw(fragment);
  xml.close("w:pPr");
}

// Takes Leading as a number or as text that parses as one. Text that does not parse falls through
// to automatic leading, the size times a percentage: 10 pt at 120 gives 12, and with no attributes
// 12 pt at 120 gives 14.4. A numeric leading of zero or less gives none instead of the automatic
// value.
std::optional<double> run_leading(const AttrView& attrs) {
  if (const udm::PropertyValue* l = attrs.get("Leading")) {
    if (const double* d = l->as_number()) return *d > 0 ? std::optional<double>(*d) : std::nullopt;
    if (const std::string* s = l->as_string()) {
      if (auto d = support::parse_decimal(*s, true)) return *d > 0 ? std::optional<double>(*d) : std::nullopt;
    }
  }
  double size = attr_number(attrs, "PointSize").value_or(12);
  double auto_leading = attr_number(attrs, "AutoLeading").value_or(120);
  return size * auto_leading / 100;
}

// ---- run properties -------------------------------------------------------------------------

bool RunProps::is_default() const {
  // Each field write_rpr can write must be listed here; a run with only a forgotten field set
  // would get no w:rPr.
  return !fonts && !bold && !italic && !caps && !strike && !color && !width_scale && !position && !size && !underline &&
         !underline_color && !border && !shading && !tracking && !vert_align && !emphasis && !vertical_in_line && !outline &&
         !no_text_fill &&
         !ligatures && !num_form && !num_spacing;
}

// Searches inside the name without regard to case, so "Bold Italic" and "SemiboldOblique" both
// count.
bool is_italic_style(std::string_view style) {
  std::string lower = ascii_lower(style);
  return lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
}

// Two digits per channel, the high half first: 255, 128, 0 gives "FF8000", the form Word's colour
// attributes take.
std::string hex_rgb(const std::array<uint8_t, 3>& rgb) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(6, '0');
  for (int i = 0; i < 3; ++i) {
    out[i * 2] = digits[rgb[i] >> 4];
    out[i * 2 + 1] = digits[rgb[i] & 15];
  }
  return out;
}

// Asks the shape colours first and falls back to the swatch's own RGB. An unknown swatch, or one
// without RGB after that, gives none and no diagnostic is raised.
std::optional<std::string> swatch_hex_quiet(const udm::Document& document, const images::IccShapeColors* colors,
                                            std::string_view swatch, std::optional<double> tint_pct) {
  auto it = document.swatches.find(swatch);
  if (it == document.swatches.end()) return std::nullopt;
  if (colors) {
    if (auto rgb = images::swatch_tint_rgb(*colors, swatch, tint_pct)) return hex_rgb(*rgb);
  }
  if (!it->second.rgb) return std::nullopt;
  udm::Rgb rgb = *it->second.rgb;
  // A tint of 100 or outside the range leaves the full colour.
  if (tint_pct && *tint_pct >= 0 && *tint_pct < 100) rgb = udm::tint_rgb(rgb, *tint_pct);
  return hex_rgb(rgb);
}

namespace {

std::optional<std::string_view> emphasis_of(std::string_view kind) {
  if (kind == "None") return "none";
  if (kind == "KentenSesame" || kind == "KentenWhiteSesame" || kind == "KentenSesameDot" ||
      kind == "KentenWhiteSesameDot")
    return "comma";
  if (kind == "KentenWhiteCircle" || kind == "KentenFisheye" || kind == "KentenBullseye") return "circle";
  // The named kinds above must be tested first, since they share this prefix. Whatever is left of
  // the Kenten kinds becomes a plain dot.
  if ((kind.size() >= 6 && kind.starts_with("Kenten")) || kind == "Custom") return "dot";
  return std::nullopt;
}

// The family Word is to use for a document font: an installed face, else the font map.
void resolve_run_font(RunProps& p, const udm::Document& document, const DocxOptions& options, std::string_view family,
                      std::optional<std::string_view> style) {
  const fonts::FontSetup& f = options.fonts;
  if (auto choice = fonts::match_font_face(f, family, style, document)) {
    // The matched name serves both Latin and East Asian text, and the family of the document is
    // kept as the third entry.
    p.fonts = RunFonts{choice->name, choice->name, std::string(family)};
    // The matched face decides on bold and italic and overwrites what run_props_from_attrs read
    // from the style name.
    if (style) {
      p.bold = choice->bold;
      p.italic = choice->italic;
    }
    return;
  }
  // The font map is asked under the family name first, then under the part of the PostScript name
  // before the hyphen, taken from the family's first font.
  const fonts::Target* target = nullptr;
  if (auto it = f.map.find(std::string(family)); it != f.map.end()) {
    target = &it->second;
  } else {
    // The document's fonts may be keyed by something other than the name, so a failed lookup by
    // key is followed by a search through the entries' names.
    const udm::IdmlFontFamily* fam = nullptr;
    if (auto d = document.fonts.find(family); d != document.fonts.end()) fam = &d->second;
    else
      for (const auto& [key, entry] : document.fonts)
        if (entry.name == family) {
          fam = &entry;
          break;
        }
    if (fam && !fam->fonts.empty()) {
      if (auto ps = text_before_hyphen(fam->fonts.front()))
        if (auto it2 = f.map.find(*ps); it2 != f.map.end()) target = &it2->second;
    }
  }
  std::string fam(family);
  if (target) {
    // A target with one family uses it for both scripts. Otherwise each script takes its own
    // entry, then the default, then the document's family name.
    if (target->family) {
      p.fonts = RunFonts{*target->family, *target->family, fam};
    } else {
      p.fonts = RunFonts{target->latin.value_or(f.default_latin.value_or(fam)),
                         target->east_asia.value_or(f.default_east_asia.value_or(fam)), fam};
    }
    return;
  }
  // Without a target, a family known as an alias keeps its name, and any other gets the defaults
  // where they are set.
  if (f.aliases.contains(fam)) p.fonts = RunFonts{fam, fam, fam};
  else p.fonts = RunFonts{f.default_latin.value_or(fam), f.default_east_asia.value_or(fam), fam};
}

}  // namespace

RunProps run_props_from_attrs(const udm::Document& document, const AttrView& attrs, const DocxOptions& options,
                              const images::IccShapeColors* colors) {
  RunProps p;
  // A size that is not a number is not written at all.
  if (auto size = attr_number(attrs, "PointSize"); size && !std::isnan(*size)) p.size = size;
  auto style = attr_text(attrs, "FontStyle");
  if (style) {
    std::string lower = ascii_lower(*style);
    // "Semibold" contains "bold" and so counts as bold. A style name with none of these words sets
    // false, not unset, so w:b is written as 0.
    p.bold = lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
             lower.find("heavy") != std::string::npos;
    p.italic = is_italic_style(*style);
  }
  // Must come after bold and italic are set, because a matched face replaces them. An empty name
  // and "n" are passed over as no font.
  if (auto font = attr_text(attrs, "AppliedFont"); font && !font->empty() && *font != "n")
    resolve_run_font(p, document, options, *font, style);
  p.underline = attr_bool(attrs, "Underline");
  p.strike = attr_bool(attrs, "StrikeThru");
  if (auto c = attr_text(attrs, "Capitalization")) {
    if (*c == "AllCaps") p.caps = "caps";
    else if (*c == "SmallCaps" || *c == "CapToSmallCap") p.caps = "smallCaps";
  }
  if (auto pos = attr_text(attrs, "Position")) {
    if (*pos == "Superscript" || *pos == "OTSuperscript") p.vert_align = "superscript";
    else if (*pos == "Subscript" || *pos == "OTSubscript") p.vert_align = "subscript";
  }
  if (auto kind = attr_text(attrs, "KentenKind")) {
    p.emphasis = emphasis_of(*kind);
    // "none" is kept as a value, so that w:em can switch off marks coming from a style. A position
    // below turns any other mark into underDot, whatever its shape.
    if (p.emphasis && *p.emphasis != "none") {
      auto where = attr_text(attrs, "KentenPosition");
      if (where && where->size() >= 5 && where->starts_with("Below")) p.emphasis = "underDot";
    }
  }
  // Tracking 0, shift 0 and scale 100 are the neutral values and stay unset.
  if (auto t = attr_number(attrs, "Tracking"); t && *t != 0) p.tracking = *t;
  if (auto b = attr_number(attrs, "BaselineShift"); b && *b != 0) p.position = *b;
  // Rounded to a whole percentage and then held within 1 to 600, the range Word takes.
  if (auto h = attr_number(attrs, "HorizontalScale"); h && *h != 100)
    p.width_scale = std::clamp<uint32_t>(support::round_half_away<uint32_t>(*h), 1, 600);
  if (auto fill = attr_text(attrs, "FillColor")) {
    std::optional<double> tint = attr_number(attrs, "FillTint");
    // Written as a negation so that a NaN tint is dropped as well, along with 100 and negative
    // ones.
    if (tint && !(*tint >= 0 && *tint < 100)) tint.reset();
    p.color = swatch_hex_quiet(document, colors, *fill, tint);
  }
  return p;
}

namespace {
constexpr std::string_view kW14 = "http://schemas.microsoft.com/office/word/2010/wordml";
}

// Prints the record in schema order, with the w14 elements last. The base size is used only to
// work out the tracking of a run that has no size of its own.
void write_rpr(Xml& xml, std::optional<std::string_view> style_id, const RunProps& p, bool has_base_size,
               double base_size) {
  if (!style_id && p.is_default()) return;
  xml.open("w:rPr");
  if (style_id) xml.empty("w:rStyle", {{"w:val", *style_id}});
  if (p.fonts)
    xml.empty("w:rFonts", {{"w:ascii", p.fonts->latin},
                           {"w:hAnsi", p.fonts->latin},
                           {"w:eastAsia", p.fonts->east_asia},
                           {"w:cs", p.fonts->east_asia}});
  // Unset writes nothing and leaves the choice to the style, whereas false writes an explicit 0
  // that turns an inherited setting off. The second name is the twin for complex scripts and may
  // be empty.
  auto toggle = [&](const std::optional<bool>& v, std::string_view a, std::string_view b) {
    if (!v) return;
    if (*v) {
      xml.empty(a);
      if (!b.empty()) xml.empty(b);
    } else {
      xml.empty(a, {{"w:val", "0"}});
      if (!b.empty()) xml.empty(b, {{"w:val", "0"}});
    }
  };
  toggle(p.bold, "w:b", "w:bCs");
  toggle(p.italic, "w:i", "w:iCs");
  if (p.caps) xml.empty(std::string("w:") + std::string(*p.caps));
  toggle(p.strike, "w:strike", "");
  if (p.color) xml.empty("w:color", {{"w:val", *p.color}});
  // Tracking is in thousandths of the type size, so it cannot be written when no size is known. At
  // 10 pt a tracking of 50 comes to 0.5 pt.
  if (p.tracking && (p.size || has_base_size)) {
    double s = p.size ? *p.size : base_size;
    xml.empty("w:spacing", {{"w:val", num(character_spacing_twips(s * *p.tracking / 1000))}});
  }
  if (p.width_scale) xml.empty("w:w", {{"w:val", num(*p.width_scale)}});
  if (p.position) xml.empty("w:position", {{"w:val", num(position_half_points(*p.position))}});
  if (p.size) {
    // Word takes 1 to 1638 points; out-of-range sizes would make the part invalid.
    std::string hp = num(std::clamp<long long>(support::round_half_away<long long>(*p.size * 2), 2, 3276));
    xml.empty("w:sz", {{"w:val", hp}}).empty("w:szCs", {{"w:val", hp}});
  }
  if (p.underline) {
    if (!*p.underline) xml.empty("w:u", {{"w:val", "none"}});
    else if (p.underline_color) xml.empty("w:u", {{"w:val", "single"}, {"w:color", *p.underline_color}});
    else xml.empty("w:u", {{"w:val", "single"}});
  }
  if (p.border)
    xml.empty("w:bdr", {{"w:val", "single"},
                        {"w:sz", num(p.border->size)},
                        {"w:space", num(p.border->space)},
                        {"w:color", p.border->color}});
  if (p.shading) xml.empty("w:shd", {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", *p.shading}});
  if (p.vert_align) xml.empty("w:vertAlign", {{"w:val", *p.vert_align}});
  if (p.emphasis) xml.empty("w:em", {{"w:val", *p.emphasis}});
  if (p.vertical_in_line) xml.empty("w:eastAsianLayout", {{"w:id", num(*p.vertical_in_line)}, {"w:vert", "1"}});
  if (p.outline) {
    // The w14 prefix is declared on the element itself, so the run properties do not rely on a
    // declaration at the root of the part.
    xml.open("w14:textOutline", {{"xmlns:w14", kW14},
                                 {"w14:w", num(p.outline->width)},
                                 {"w14:cap", "flat"},
                                 {"w14:cmpd", "sng"},
                                 {"w14:algn", "ctr"}});
    xml.open("w14:solidFill").empty("w14:srgbClr", {{"w14:val", p.outline->color}}).close("w14:solidFill");
    xml.empty("w14:prstDash", {{"w14:val", "solid"}});
    if (p.outline->join == "round") xml.empty("w14:round");
    else if (p.outline->join == "bevel") xml.empty("w14:bevel");
    else xml.empty("w14:miter", {{"w14:lim", "0"}});
    xml.close("w14:textOutline");
  }
  // Without a fill only the outline of the letters remains visible.
  if (p.no_text_fill) xml.open("w14:textFill", {{"xmlns:w14", kW14}}).empty("w14:noFill").close("w14:textFill");
  if (p.ligatures) xml.empty("w14:ligatures", {{"xmlns:w14", kW14}, {"w14:val", *p.ligatures}});
  if (p.num_form) xml.empty("w14:numForm", {{"xmlns:w14", kW14}, {"w14:val", *p.num_form}});
  if (p.num_spacing) xml.empty("w14:numSpacing", {{"xmlns:w14", kW14}, {"w14:val", *p.num_spacing}});
  xml.close("w:rPr");
}

}  // namespace docx
