// The main parse: designmap.xml, resources and preferences, the layout, story selection and
// the assembly of the document's one section with its passes.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "package_feed.h"
#include "idml/layout.h"
#include "idml/links.h"
#include "idml/package.h"
#include "idml/passes.h"
#include "idml/reader.h"
#include "idml/resources.h"
#include "idml/running_head.h"
#include "idml/sidecar.h"
#include "idml/story.h"
#include "idml/styles.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace idml {

using support::attribute_by_local_name;
using support::for_each_element;
using support::local_name;
using udm::PropertyMap;
using udm::PropertyValue;
using udm::Severity;

namespace {

// Reads the designmap's direct children, not deeper levels, and sorts their src values by element
// name. Story, Spread and MasterSpread values gather in document order, and the story order
// matters later: it is the order of the body when no spread was parsed, and of stories that have
// no placement. The other names hold one value, so a repeated element replaces the earlier one.
DesignMapRefs read_designmap_refs(const pugi::xml_node& root) {
  DesignMapRefs refs;
  if (auto v = support::attribute_value(root, "DOMVersion")) refs.dom_version = std::string(*v);
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto src = attribute_by_local_name(c, "src");
    // A child without src names no part; definitions written into the designmap itself are taken
    // by the other readers of this root.
    if (!src) continue;
    std::string_view n = local_name(c);
    std::string value(*src);
    if (n == "Story") refs.stories.push_back(std::move(value));
    else if (n == "Spread") refs.spreads.push_back(std::move(value));
    else if (n == "MasterSpread") refs.master_spreads.push_back(std::move(value));
    else if (n == "Styles") refs.styles = std::move(value);
    else if (n == "Preferences") refs.preferences = std::move(value);
    else if (n == "Fonts") refs.fonts = std::move(value);
    else if (n == "Graphic") refs.graphic = std::move(value);
    else if (n == "Tags") refs.tags = std::move(value);
    else if (n == "BackingStory") refs.backing_story = std::move(value);
  }
  return refs;
}

// Builds the table of text variables by Self from the whole tree, so a TextVariable is found at
// any depth. One without Self or VariableType is skipped, and a repeated Self keeps the last
// definition. A variable with no matching preference child still gets an entry, with its type
// alone.
TextVariableTable text_variables_of(const pugi::xml_node& root) {
  TextVariableTable table;
  for_each_element(root, [&](const pugi::xml_node& e) {
    if (local_name(e) != "TextVariable") return;
    auto self = attribute_by_local_name(e, "Self");
    auto type = attribute_by_local_name(e, "VariableType");
    if (!self || !type) return;
    TextVariableDef def;
    def.variable_type = std::string(*type);
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = local_name(c);
      // Of the children, the first paragraph or character style match decides the running header;
      // the break below leaves later ones unread.
      if (n != "MatchParagraphStylePreference" && n != "MatchCharacterStylePreference") continue;
      RunningHeaderPref pref;
      bool paragraph = n == "MatchParagraphStylePreference";
      if (auto s = attribute_by_local_name(c, paragraph ? "AppliedParagraphStyle" : "AppliedCharacterStyle"))
        pref.style = qualify_ref(paragraph ? "ParagraphStyle" : "CharacterStyle", *s);
      auto strategy = attribute_by_local_name(c, "SearchStrategy");
      // A missing SearchStrategy, or any value other than LastOnPage, leaves this false.
      pref.last_on_page = strategy && *strategy == "LastOnPage";
      pref.text_before = std::string(attribute_by_local_name(c, "TextBefore").value_or(""));
      pref.text_after = std::string(attribute_by_local_name(c, "TextAfter").value_or(""));
      // A missing attribute reads as the literal text None, so an absent setting and a written
      // None come out the same.
      pref.change_case = std::string(attribute_by_local_name(c, "ChangeCase").value_or("None"));
      auto del = attribute_by_local_name(c, "DeleteEndPunctuation");
      pref.delete_end_punctuation = del && *del == "true";
      def.running_header = std::move(pref);
      break;
    }
    table.insert_or_assign(std::string(*self), std::move(def));
  });
  return table;
}

// The designmap's conditions; one without Visible is shown.
ConditionTable conditions_of(const pugi::xml_node& root) {
  ConditionTable table;
  // Conditions are looked for among the root's direct children, unlike text variables, which are
  // found at any depth.
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local_name(c) != "Condition") continue;
    auto self = attribute_by_local_name(c, "Self");
    if (!self) continue;
    ConditionDef def;
    def.name = std::string(attribute_by_local_name(c, "Name").value_or(""));
    // An absent attribute is an empty optional, which compares unequal to any text, so a condition
    // is hidden by the exact value false and by nothing else.
    def.visible = attribute_by_local_name(c, "Visible") != "false";
    table.insert_or_assign(std::string(*self), std::move(def));
  }
  return table;
}

// "+" and decimal digits only, within 32 bits.
std::optional<uint32_t> strict_u32(std::string_view text) {
  // One leading plus is dropped: "+12" gives 12, while "+" alone, an empty text and "++1" give
  // none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so v is at most UINT32_MAX before the next multiplication and the
    // 64-bit value cannot overflow, however long the text. 4294967295 is accepted and 4294967296
    // refused; leading zeros do no harm.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// What the main parse itself needs of the preferences part. The defaults below stand when the
// designmap names no such part, or when it cannot be read or parsed.
struct Preferences {
  bool blend_space_cmyk = false;
  bool z_order_text_wrap = false;
  bool abut_text_to_text_wrap = false;
  bool facing_pages = false;
  // Width, then height. When the pair is set at least one side was parsed; the other may be NaN,
  // so test the sides before calculating with them.
  std::optional<std::pair<double, double>> default_page_size;
};

// Also hands the layout what it places pages without geometry by: the page size texts and facing.
Preferences read_preferences(const PackageParts& parts, DesignMapRefs& refs, udm::Document& doc) {
  Preferences prefs;
  // The returns up to the parsed check report nothing and leave refs.preferences_page_size
  // untouched. Once the part has parsed, that field is set in every case, if only with empty
  // texts, so a reader of refs can tell the two situations apart.
  if (!refs.preferences) return prefs;
  // Only the elements read below are kept of the part: its whole tree is several times its text.
  auto part = read_part_xml(parts, *refs.preferences, kPreferenceElements);
  if (!part || !*part) return prefs;
  const support::ParsedXml& parsed = **part;
  if (!parsed) return prefs;
  // These flags make the first PageItemDefault and the first DocumentPreference count for tints
  // and page size. The yes or no settings are instead gathered over all matching elements.
  bool page_item_default_seen = false, document_preference_seen = false;
  for_each_element(**parsed, [&](const pugi::xml_node& e) {
    std::string_view n = local_name(e);
    auto is = [&](std::string_view attr, std::string_view value) {
      auto v = attribute_by_local_name(e, attr);
      return v && *v == value;
    };
    if (n == "PageItemDefault" && !page_item_default_seen) {
      page_item_default_seen = true;
      auto tint = [&](std::string_view attr) -> std::optional<double> {
        auto v = attribute_by_local_name(e, attr);
        // A missing, unparsable or negative tint becomes none: "-1" gives none, while "0" is kept
        // as a real tint of zero.
        auto d = v ? support::parse_decimal(*v, true) : std::nullopt;
        if (d && *d >= 0) return d;  // NaN fails the comparison
        return std::nullopt;
      };
      doc.page_item_defaults.fill_tint = tint("FillTint");
      doc.page_item_defaults.stroke_tint = tint("StrokeTint");
    } else if (n == "TransparencyPreference") {
      // Once one element has set the flag, a later element with another value cannot take it back;
      // the text wrap and facing page flags work the same way.
      prefs.blend_space_cmyk = prefs.blend_space_cmyk || is("BlendingSpace", "CMYK");
    } else if (n == "TextPreference") {
      prefs.z_order_text_wrap = prefs.z_order_text_wrap || is("ZOrderTextWrap", "true");
      prefs.abut_text_to_text_wrap = prefs.abut_text_to_text_wrap || is("AbutTextToTextWrap", "true");
    } else if (n == "DocumentPreference") {
      // This flag looks at every DocumentPreference by local name, while the facing_pages handed
      // to the layout below comes from the first element and the exact attribute name. The two can
      // differ in a part with several such elements.
      prefs.facing_pages = prefs.facing_pages || is("FacingPages", "true");
      if (!document_preference_seen) {
        document_preference_seen = true;
        // What the layout places pages without geometry by: the first attribute of each name.
        PageSizeTexts& texts = refs.preferences_page_size.emplace();
        if (pugi::xml_attribute a = e.attribute("PageWidth")) texts.width.emplace(a.value());
        if (pugi::xml_attribute a = e.attribute("PageHeight")) texts.height.emplace(a.value());
        texts.facing_pages = std::string_view(e.attribute("FacingPages").value()) == "true";
        // The sizes are looked up again by local name and turned into numbers for the section's
        // default page. A PageWidth of "595.5" with no PageHeight gives the pair 595.5 and NaN;
        // when neither side can be parsed the pair stays unset.
        auto w = attribute_by_local_name(e, "PageWidth"), h = attribute_by_local_name(e, "PageHeight");
        auto wd = w ? support::parse_decimal(*w, true) : std::nullopt;
        auto hd = h ? support::parse_decimal(*h, true) : std::nullopt;
        // A missing or unparsable side is NaN, which the writers take as A4's, the other side kept.
        if (wd || hd) prefs.default_page_size = std::pair{wd.value_or(NAN), hd.value_or(NAN)};
      }
    }
  });
  // A part without a DocumentPreference has no page size to give.
  if (!refs.preferences_page_size) refs.preferences_page_size.emplace();
  return prefs;
}

// Joins a tally into one line, such as "blur x2, glow x1". The map is ordered by name, so the same
// counts give the same text on every run; an empty tally gives an empty text.
std::string tally_list(const std::map<std::string, uint64_t, std::less<>>& tally) {
  std::string out;
  for (const auto& [name, count] : tally) {
    if (!out.empty()) out += ", ";
    out += name + " x" + std::to_string(count);
  }
  return out;
}

// Turns the layout's counts into document counters and Info diagnostics. A count of zero gives no
// message, and page_count is the one value written even when it is zero. Messages are added in the
// order of the tests below, which fixes their order in the result.
void layout_summaries(const layout::LayoutResult& l, udm::Document& doc, std::vector<udm::ModelDiagnostic>& d) {
  doc.meta.counters.insert("page_count", PropertyValue(static_cast<double>(l.pages.size())));
  auto push = [&](const char* code, std::string message) { push_diag_string(d, Severity::Info, code, std::move(message)); };
  auto n = [](uint64_t v) { return std::to_string(v); };
  if (l.text_on_path_count)
    push("IDML029", n(l.text_on_path_count) +
                        " text-on-path object(s) written as straight paragraphs: the path and curve are not kept (" +
                        n(l.flipped_text_on_path_count) + " with the flip-path effect)");
  if (l.crop_not_applied_count)
    push("IDML026", n(l.crop_not_applied_count) +
                        " placed graphic frame(s) are cropped or offset inside a rotated or flipped frame (or a skewed "
                        "graphic): the crop is not applied and the whole graphic is stretched into the frame");
  if (l.clipped_frame_count)
    push("IDML040", n(l.clipped_frame_count) +
                        " text frame(s) pasted into another shape are almost wholly clipped away by it (less than 5% of "
                        "the frame shows); InDesign hides their text there and it is left out");
  if (l.outside_clip_count)
    push("IDML038", n(l.outside_clip_count) +
                        " picture frame(s) pasted into another shape lie wholly outside that shape; InDesign does not draw "
                        "them and they are left out");
  if (l.own_frame_clip_count)
    push("IDML039", n(l.own_frame_clip_count) +
                        " picture frame(s) pasted into another shape are clipped to their own frame only: the shape and "
                        "the frame are both concave or have several paths");
  if (l.nonrect_wrap_count)
    push("IDML034", n(l.nonrect_wrap_count) +
                        " wrapped picture frame(s) have a non-rectangular shape (oval, polygon or curve): the picture is "
                        "written as a rectangle, not clipped to the shape");
  if (l.transformed_graphic_count)
    push("IDML033", n(l.transformed_graphic_count) +
                        " placed graphic(s) are rotated or skewed inside their frame, so the visible area is not a "
                        "rectangle: the crop is not applied and the whole graphic is stretched into the frame");
  if (l.off_page_graphic_count)
    push("IDML030", n(l.off_page_graphic_count) +
                        " placed graphic frame(s) lie off every page (pasteboard) and are excluded from the conversion "
                        "(policy Q-17)");
  if (!l.feather_tally.empty())
    push("IDML027", "feather effects not applied (the object is drawn without the fade): " + tally_list(l.feather_tally));
  for (const layout::CornerRefusal& c : l.corner_refusals)
    push("IDML032", "picture frame " + c.id + " has corner options that cannot clip its picture (" + c.reason +
                        "): the picture stays square");
  if (l.multi_page_count) {
    std::string suffix;
    // The note on painted copies is added only to the multi-page message, so it is not given when
    // that count is zero. One copy reads "(1 copy)" and three read "(3 copies)".
    if (l.painted_frame_copies)
      suffix = "; the fill and stroke of painted text frames are also drawn on the other pages (" +
               n(l.painted_frame_copies) + " cop" + (l.painted_frame_copies == 1 ? "y" : "ies") + ")";
    push("IDML024", n(l.multi_page_count) +
                        " text frame(s) or wrapped object(s) cross a spread gutter and are placed on one page only "
                        "(placed graphics and shapes are placed on every page they overlap)" + suffix);
  }
  if (l.vector_shapes_omitted) {
    // Unlike page_count this counter is left out when nothing was omitted, so its absence means
    // zero.
    doc.meta.counters.insert("vector_shapes_omitted", PropertyValue(static_cast<double>(l.vector_shapes_omitted)));
    push("IDML015", n(l.vector_shapes_omitted) + " vector shape(s) without text or linked image omitted (policy Q-10)");
  }
}

// One story chosen for the body: the name of its part, and the properties its reading is given.
// The annotations come from the story's placement and stay empty for a story queued without one.
struct StoryQueueEntry {
  std::string part;
  PropertyMap annotations;
};

// Characters of a story's Content elements, without white space and object replacement marks.
uint64_t content_char_count(const pugi::xml_document& doc) {
  uint64_t count = 0;
  for_each_element(doc, [&](const pugi::xml_node& e) {
    if (local_name(e) != "Content") return;
    std::string text = support::node_text(e);
    size_t pos = 0;
    // Counts characters, not bytes: decode_utf8 moves pos past the one it returns, so a two-byte
    // letter counts once. The text "a b" gives 2, as the space is left out.
    while (pos < text.size()) {
      char32_t c = support::decode_utf8(text, pos);
      if (!support::is_white_space(c) && c != U'\uFFFC') ++count;
    }
  });
  return count;
}

// The stories of the body in order; the parts of the hidden and pasteboard stories, read here
// for their characters, also give their embedded graphics to `embedded`.
std::vector<StoryQueueEntry> select_stories(const PackageParts& parts, const DesignMapRefs& refs,
                                            const layout::LayoutResult& l, const IdmlOptions& options,
                                            udm::Document& doc, std::vector<udm::ModelDiagnostic>& d,
                                            EmbeddedByPart& embedded) {
  // The queue is filled in two passes: the placed stories in the layout's order, then those
  // without a placement in designmap order, where policy decides. A third pass over the
  // designmap's stories queues nothing and only measures what was left out.
  std::vector<StoryQueueEntry> queue;
  // With no spread there are no placements to judge by, so every listed story is queued with empty
  // annotations, and neither the exclusion rules nor the counters below apply.
  if (!l.spread_parsed) {
    push_diag(d, Severity::Warning, "IDML001",
              "no spreads found; stories are emitted in designmap.xml order without placement");
    for (const std::string& part : refs.stories) queue.push_back({part, {}});
    return queue;
  }
  // The layout knows stories by id and the designmap by part name; this map leads from one to the
  // other. When two parts give the same id the later one is used, as in the story-part map the
  // caller builds.
  std::unordered_map<std::string, std::string> index;
  for (const std::string& part : refs.stories) index.insert_or_assign(story_id_from_part_name(part), part);
  for (const std::string& id : l.story_order) {
    if (l.endnote_stories.contains(id)) continue;  // its ranges become the endnotes' text
    auto ref = index.find(id);
    auto placement = l.placements.find(id);
    if (ref != index.end() && placement != l.placements.end()) {
      queue.push_back({ref->second, story_placement_ext(placement->second)});
    } else {
      push_diag_string(d, Severity::Warning, "IDML001", "story " + id + " is placed on a page but not listed in designmap.xml");
    }
  }
  auto in = [](const auto& set, const std::string& id) { return set.find(id) != set.end(); };
  // The stories of the main master's header and footer bands, looked up for every story.
  const std::unordered_set<std::string_view> banded = [&] {
    // The views point into the strings of l, which is const here and outlives the set.
    std::unordered_set<std::string_view> out(l.header_stories.begin(), l.header_stories.end());
    out.insert(l.footer_stories.begin(), l.footer_stories.end());
    return out;
  }();
  for (const std::string& part : refs.stories) {
    std::string id = story_id_from_part_name(part);
    if (l.placements.contains(id) || l.endnote_stories.contains(id)) continue;
    // Header and footer stories are read by the caller into the section's header and footer, so
    // they are not reported as left out.
    if (banded.contains(id)) continue;
    // The order of these tests decides which reason a story is given when several hold. Being
    // hidden is tested before kept_unplaced, so that option does not bring back a hidden story;
    // kept_unplaced comes before include_unplaced, so a story it names is queued without a
    // message.
    if (in(l.master_stories, id)) {
      push_diag_string(d, Severity::Info, "IDML012",
                       "story " + id + " lives on a master spread (not in the header/footer bands of the main master); excluded from body",
                       part);
    } else if (in(l.override_stories, id)) {
      push_diag_string(d, Severity::Info, "IDML013",
                       "story " + id + " is an overridden master item copy; excluded from body (master version is used)",
                       part);
    } else if (in(l.hidden_stories, id)) {
      push_diag_string(d, Severity::Info, "IDML010", "story " + id + " is only on hidden layers; excluded from body", part);
    } else if (options.kept_unplaced.contains(id)) {
      queue.push_back({part, {}});
    } else if (options.include_unplaced) {
      push_diag_string(d, Severity::Info, "IDML009",
                       "story " + id + " is not placed on any page; appended at the end (include_unplaced)", part);
      queue.push_back({part, {}});
    } else {
      std::string where = in(l.offpage_stories, id) ? "on the pasteboard" : "not referenced by any page frame (anchored or orphan)";
      // withdraw_reports finds these messages again by the code IDML009 and by their text, which
      // must begin with "story ", the id and a space. Change the wording there too if it changes
      // here or in the include_unplaced message above.
      push_diag_string(d, Severity::Info, "IDML009", "story " + id + " is " + where + "; excluded from body", part);
    }
  }
  // What the hidden-layer and pasteboard policy left out.
  uint64_t hidden_stories = 0, hidden_chars = 0, paste_stories = 0, paste_chars = 0;
  for (const std::string& part : refs.stories) {
    std::string id = story_id_from_part_name(part);
    if (l.placements.contains(id) || banded.contains(id) ||
        in(l.master_stories, id) || in(l.override_stories, id) || options.kept_unplaced.contains(id))
      continue;
    bool hidden = in(l.hidden_stories, id);
    // Hidden takes precedence, so a story that is both hidden and off the page is counted once.
    // With include_unplaced the pasteboard stories are in the body and are not counted as left
    // out.
    bool pasteboard = !hidden && in(l.offpage_stories, id) && !options.include_unplaced;
    if (!hidden && !pasteboard) continue;
    auto story = read_story_xml(parts, part);
    // A story that cannot be read is not counted at all, while one that is read but does not parse
    // counts as a story with no characters.
    if (!story || !*story) continue;
    const support::ParsedXml& parsed = (*story)->parsed;
    uint64_t chars = parsed ? content_char_count(**parsed) : 0;
    // The entry is made even when the story turns out to hold no picture or did not parse, so the
    // map names each part read here. The clear makes a part listed twice in the designmap start
    // afresh instead of doubling its graphics.
    std::vector<layout::EmbeddedGraphic>& graphics = embedded[part];
    graphics.clear();
    // has_contents comes from a look at the text, and spares a walk through the tree of a story
    // that cannot embed a picture.
    if (parsed && (*story)->has_contents) collect_embedded_graphics((*parsed)->document_element(), graphics);
    if (hidden) ++hidden_stories, hidden_chars += chars;
    else ++paste_stories, paste_chars += chars;
  }
  // The four counters are written together: with two hidden stories and none on the pasteboard,
  // the pasteboard counters are present as zero.
  if (hidden_stories || paste_stories) {
    auto& c = doc.meta.counters;
    c.insert("excluded_hidden_stories", PropertyValue(static_cast<double>(hidden_stories)));
    c.insert("excluded_hidden_chars", PropertyValue(static_cast<double>(hidden_chars)));
    c.insert("excluded_pasteboard_stories", PropertyValue(static_cast<double>(paste_stories)));
    c.insert("excluded_pasteboard_chars", PropertyValue(static_cast<double>(paste_chars)));
    push_diag_string(d, Severity::Info, "IDML016",
                     "excluded from body (policy Q-17): hidden layers " + std::to_string(hidden_stories) + " story(ies) / " +
                         std::to_string(hidden_chars) + " char(s), pasteboard " + std::to_string(paste_stories) +
                         " story(ies) / " + std::to_string(paste_chars) + " char(s)");
  }
  return queue;
}

// Converts the layout's pages to the document's records, in the same order. The pages of each
// spread are counted first, because a page's record depends on whether it has a neighbour.
std::vector<udm::PageRecord> page_records(const layout::LayoutResult& l) {
  std::unordered_map<std::string, size_t> per_spread;
  for (const layout::PageRecord& p : l.pages) ++per_spread[p.spread];
  std::vector<udm::PageRecord> out;
  out.reserve(l.pages.size());
  for (const layout::PageRecord& p : l.pages) {
    udm::PageRecord r;
    // On a spread of two or more pages each record carries the spread and the page's corner in it.
    // A page alone on its spread leaves both unset.
    if (per_spread[p.spread] >= 2) {
      r.spread_origin = udm::Point{p.box[0], p.box[1]};
      r.spread = p.spread;
    }
    r.name = p.name;
    r.index = p.index;
    r.size = {p.width(), p.height()};
    // The order is top, left, bottom, right; a page without margins leaves the field unset, which
    // differs from margins of zero.
    if (p.has_margins) r.margins = std::array<double, 4>{p.margin_top, p.margin_left, p.margin_bottom, p.margin_right};
    out.push_back(std::move(r));
  }
  return out;
}

// The start number comes from the first Section in the tree. If that one continues the numbering,
// lacks either attribute or has an unreadable number, the result is none, and later sections are
// not tried. ContinueNumbering "false" with PageNumberStart "5" gives 5.
std::optional<uint32_t> first_page_number(const pugi::xml_node& root) {
  std::optional<uint32_t> out;
  bool seen = false;
  for_each_element(root, [&](const pugi::xml_node& e) {
    // The callback cannot end the walk, so seen turns the remaining calls into no-ops.
    if (seen || local_name(e) != "Section") return;
    seen = true;
    auto cont = attribute_by_local_name(e, "ContinueNumbering");
    auto start = attribute_by_local_name(e, "PageNumberStart");
    if (cont && *cont == "false" && start) out = strict_u32(*start);
  });
  return out;
}

// Reports in one message per kind what the story readers and the layout each counted. It has to
// run after the readings whose counts it should include, since it looks at the tallies as they
// stand.
void summarise_anchored(const layout::LayoutResult& l, ReadDiagnostics& diags) {
  // A copy, so that adding the layout's numbers leaves the readers' own tally in diags as it was.
  // An effect counted 2 by the readers and 3 by the layout is listed once, as x5.
  std::map<std::string, uint64_t, std::less<>> effects = diags.uncarried_effects;
  for (const auto& [k, v] : l.uncarried_effect_tally) effects[k] += v;
  if (!effects.empty())
    push_diag_string(diags.list, Severity::Info, "IDML037",
                     "object effects not carried (the object is drawn without them; drop shadows of text frames and of "
                     "shapes without a picture are carried): " + tally_list(effects));
  if (diags.anchored_groups)
    push_diag_string(diags.list, Severity::Info, "IDML031",
                     std::to_string(diags.anchored_groups) +
                         " anchored group(s) carry a rotation, flip or skew (DOCX writes rotation and flip; HWPX and skew "
                         "are not drawn, members sit at their axis-aligned bounds): " +
                         std::to_string(diags.groups_with_transformed_members) + " with transformed members, " +
                         std::to_string(diags.groups_rotated) + " rotated, " + std::to_string(diags.groups_flipped) +
                         " flipped, " + std::to_string(diags.groups_skewed) + " skewed themselves");
}

// Takes back the "not placed" reports of stories that another story turned out to hold.
void withdraw_reports(std::vector<udm::ModelDiagnostic>& list, const std::set<std::string, std::less<>>& anchored) {
  std::erase_if(list, [&](const udm::ModelDiagnostic& d) {
    // "story " is six characters long, so the id starts at position 6, which the loop below relies
    // on.
    if (d.code != "IDML009" || !d.message.starts_with("story ")) return false;
    // Where the id ends is not marked, and it may hold spaces itself. Each space is therefore
    // tried as its end: "story a b is on ..." is tested as "a", then "a b", then "a b is", until
    // one is in the set.
    for (size_t space = d.message.find(' ', 6); space != std::string::npos; space = d.message.find(' ', space + 1))
      if (anchored.contains(std::string_view(d.message).substr(6, space - 6))) return true;
    return false;
  });
}

// Endnotes take their text from the ranges of the endnote stories; a range that no endnote
// names is appended to the body.
void resolve_endnotes(udm::Section& section, const layout::LayoutResult& l, const StoryPartMap& story_parts,
                      StorySources& sources, ReadDiagnostics& diags) {
  // One range of an endnote story, with the text it holds. used tells whether an endnote has
  // already taken the blocks, which are moved out and can be given once.
  struct Range {
    std::string id, story;
    std::vector<udm::Block> blocks;
    bool used = false;
  };
  std::vector<Range> ranges;
  for (const std::string& id : l.endnote_stories) {
    auto part = story_parts.find(id);
    if (part == story_parts.end()) continue;
    auto text = read_story_xml(sources.parts, part->second);
    if (!text || !*text) continue;
    auto story = read_story_part(std::move(**text), part->second, sources.document, diags, {}, sources.designmap);
    if (!story) continue;
    // The story's pictures are noted under its part here, in time for the extraction of embedded
    // images near the end of the parse.
    sources.embedded.insert_or_assign(part->second, std::move(story->embedded_graphics));
    for (auto& [range, blocks] : story->endnote_ranges) ranges.push_back({range, id, std::move(blocks)});
  }
  if (ranges.empty()) return;
  // The keys are views into the ids held by ranges, so ranges must not grow or be reordered while
  // the map is in use. emplace keeps the first of two ranges with the same id; the second stays
  // unused and ends up in the body.
  std::unordered_map<std::string_view, size_t> by_id;
  for (size_t i = 0; i < ranges.size(); ++i) by_id.emplace(ranges[i].id, i);
  udm::for_each_paragraph(section.body, [&](udm::Paragraph& p) {
    for (udm::TextRun& run : p.runs) {
      auto* note = std::get_if<udm::content::Note>(&run.content);
      if (!note || note->kind != udm::NoteKind::Endnote) continue;
      auto it = by_id.find(note->range);
      // The first endnote that names a range receives its blocks; another one naming the same
      // range keeps what it has.
      if (it == by_id.end() || ranges[it->second].used) continue;
      ranges[it->second].used = true;
      note->blocks = std::move(ranges[it->second].blocks);
    }
  });
  // Done after the walk through the paragraphs, so the body does not grow while it is being
  // walked. Unclaimed ranges follow in the order they were read.
  for (Range& r : ranges) {
    if (r.used) continue;
    push_diag_string(diags.list, Severity::Info, "IDML009",
                     "endnote range " + r.id + " of story " + r.story + " is named by no endnote; appended at the end");
    for (udm::Block& b : r.blocks) section.body.push_back(std::move(b));
  }
}

// The links of the pictures the layout placed (on pages, on masters, as page objects), each
// once; embedded graphics, which name no file, are left out.
std::vector<std::string> placed_links(const layout::LayoutResult& l) {
  // The links are kept in the order of their first appearance. The views in seen point into the
  // strings of l, not into the growing vector, so they hold when the vector moves its strings.
  std::vector<std::string> links;
  std::unordered_set<std::string_view> seen;
  auto add = [&](const std::string& link) {
    if (!link.empty() && !link.starts_with("embedded:") && seen.insert(link).second) links.push_back(link);
  };
  for (const layout::PlacedItem& item : l.placed_items) add(item.link);
  for (const layout::PlacedItem& item : l.master_items) add(item.link);
  for (const udm::FrameContent& f : l.floating_objects)
    if (f.image) add(f.image->link);
  return links;
}

}  // namespace

// Runs the parse below with layout::read_spreads as its layout step. The callback holds options by
// reference, which is enough because the layout is read before that call returns.
std::expected<IdmlOutput, IdmlPackageError> parse_idml_parts(const PackageParts& parts, std::string_view source_path,
                                                             const IdmlOptions& options) {
  return parse_idml_parts(parts, source_path, options,
                          [&](const PackageParts& p, const DesignMapRefs& refs, const udm::Document& doc, ReadDiagnostics& d) {
                            return layout::read_spreads(p, refs, doc, d, options.kept_unplaced, options.master_shape_copies);
                          });
}

// Runs the whole parse over a layout reader given by the caller. Later steps lean on earlier ones:
// the preferences complete refs before the layout reads it, the layout decides which stories are
// read, and links and colours are resolved once the blocks exist. An error is returned when the
// designmap cannot be had or parsed, or when the table cells go beyond their limit; other failures
// become diagnostics and the parse goes on.
std::expected<IdmlOutput, IdmlPackageError> parse_idml_parts(const PackageParts& parts, std::string_view source_path,
                                                             const IdmlOptions& options, const LayoutReader& layout_reader) {
  // 1-3. designmap.xml and the document.
  // Everything the reading needs of the designmap is taken at once (its references, layers, text
  // variables, conditions and first page number), so that its tree goes before the resource
  // parts are parsed.
  DesignMapRefs refs;
  DesignMapTables designmap_tables;
  std::optional<uint32_t> page_number_start;
  {
    auto designmap_part = read_part_xml(parts, "designmap.xml");
    // Three failures are told apart: the package could not give the part, the package has no such
    // part, and the part is not well-formed XML.
    if (!designmap_part) return std::unexpected(designmap_part.error());
    if (!*designmap_part) return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::MissingDesignMap, {}});
    const support::ParsedXml& designmap = **designmap_part;
    if (!designmap) return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::DesignMapXml, designmap.error().message});
    const pugi::xml_node root = (*designmap)->document_element();
    // This assignment replaces refs as a whole, so the layers have to be filled in after it.
    refs = read_designmap_refs(root);
    refs.layers = layout::designmap_layers(root);
    designmap_tables.text_variables = text_variables_of(root);
    designmap_tables.conditions = conditions_of(root);
    page_number_start = first_page_number(root);
  }

  IdmlOutput out{udm::Document::make("idml"), {}, nullptr};
  udm::Document& doc = out.document;
  doc.meta.source_path = std::string(source_path);
  doc.meta.source_version = refs.dom_version;
  ReadDiagnostics diags;
  // A reference, not a copy: messages pushed through d and those the readers add to diags end up
  // in one list, in the order they are made.
  auto& d = diags.list;

  // 4-7. Styles and their inheritance, stroke styles.
  if (!refs.styles) {
    // A designmap that names no Styles part is worth a warning, while unnamed fonts, preferences
    // or graphic parts are passed over in silence. For styles, fonts and graphic, a part that is
    // named but cannot be read gives an error message, and one that is named but absent a warning.
    push_diag(d, Severity::Warning, "IDML001", "designmap.xml references no Styles file; styles unresolved");
  } else if (auto styles = read_part_xml(parts, *refs.styles); !styles) {
    push_diag_string(d, Severity::Error, "IDML002", styles.error().display(), *refs.styles);
  } else if (!*styles) {
    push_diag_string(d, Severity::Warning, "IDML001",
                     *refs.styles + " listed in designmap.xml is missing; styles unresolved", *refs.styles);
  } else {
    StyleSheet sheet = read_styles(std::move(**styles), d);
    doc.paragraph_styles = std::move(sheet.paragraph_styles);
    doc.character_styles = std::move(sheet.character_styles);
    doc.table_styles = std::move(sheet.table_styles);
    doc.cell_styles = std::move(sheet.cell_styles);
    doc.object_styles = std::move(sheet.object_styles);
  }
  {
    // Gathers the cuts of the four maps into one message. If the paragraph styles have none, the
    // character styles two and the table styles one, it names the first character style "and 2
    // other(s)". With no stylesheet the maps are simply empty.
    ChainCuts cuts;
    for (udm::StyleMap* styles : {&doc.paragraph_styles, &doc.character_styles, &doc.table_styles, &doc.cell_styles}) {
      ChainCuts these = resolve_style_chains(*styles);
      // The first style is taken while the total is still zero, so this test must come before the
      // addition below.
      if (these.count && !cuts.count) cuts.first = std::move(these.first);
      cuts.count += these.count;
    }
    if (cuts.count)
      push_diag_string(d, Severity::Warning, "IDML007",
                       "style " + cuts.first + (cuts.count > 1 ? " and " + std::to_string(cuts.count - 1) + " other(s)" : "") +
                           ": BasedOn chain longer than " + std::to_string(kMaxChainStyles) +
                           " styles; each resolves over the nearest " + std::to_string(kMaxChainStyles) +
                           " styles of its chain",
                       refs.styles);
  }
  // 8. Fonts.
  if (refs.fonts) {
    if (auto fonts = read_part_xml(parts, *refs.fonts); !fonts)
      push_diag_string(d, Severity::Error, "IDML002", fonts.error().display(), *refs.fonts);
    else if (!*fonts)
      push_diag_string(d, Severity::Warning, "IDML001", *refs.fonts + " listed in designmap.xml is missing; fonts unknown",
                       *refs.fonts);
    else
      doc.fonts = read_fonts(std::move(**fonts), d);
  }

  // 9, 11. Preferences.
  const Preferences prefs = read_preferences(parts, refs, doc);

  // 6, 10. Stroke styles, swatches and gradients, from one parse of the graphic part.
  GradientMap gradients;
  if (refs.graphic) {
    if (auto g = read_part_xml(parts, *refs.graphic); !g)
      push_diag_string(d, Severity::Error, "IDML002", g.error().display(), *refs.graphic);
    else if (!*g)
      push_diag_string(d, Severity::Warning, "IDML001", *refs.graphic + " listed in designmap.xml is missing; colors unknown",
                       *refs.graphic);
    else {
      GraphicResources graphic = read_graphic(std::move(**g), d);
      doc.stroke_styles = std::move(graphic.stroke_styles);
      doc.swatches = std::move(graphic.swatches);
      // The gradients are not part of the document; they are held here until the shape colours are
      // resolved near the end.
      gradients = std::move(graphic.gradients);
    }
  }

  // 12-14. Layout, its summaries, story selection.
  // Not const: what the section takes of it is moved out, once the reading is done with it.
  layout::LayoutResult l = layout_reader(parts, refs, doc, diags);
  layout_summaries(l, doc, d);
  // The pictures placed on pages are looked up on disk while the stories are read.
  const std::optional<std::filesystem::path> links_folder =
      links_folder_of(options.source_file ? *options.source_file : std::filesystem::path(std::string(source_path)));
  LinksLookedUpAhead links_ahead(placed_links(l), links_folder);
  EmbeddedByPart excluded_embedded;
  // Const and alive to the end of the parse: the reading loops below keep pointers to its entries
  // and their annotations, which a change to the vector would break.
  const std::vector<StoryQueueEntry> queue = select_stories(parts, refs, l, options, doc, d, excluded_embedded);

  // 15. The story-part map, page records and numbering.
  StoryPartMap story_parts;
  // Every later step finds a story's part through this map. An id it does not hold is skipped,
  // since such a story has no part listed in the designmap.
  for (const std::string& part : refs.stories) story_parts.insert_or_assign(story_id_from_part_name(part), part);
  udm::Section section;
  section.pages = page_records(l);
  if (prefs.default_page_size) section.default_page = udm::DefaultPage{prefs.default_page_size->first, prefs.default_page_size->second, {}};
  section.page_number_start = page_number_start;

  // 16. Section assembly.
  section.page_objects = std::move(l.floating_objects);
  // Several members of l are emptied from here on. What is read again later, such as the pages,
  // placements, placed items and lists of stories, must stay in place.
  section.text_wrap = std::move(l.text_wraps);
  // The two flags come from the preferences, and are set after the move because it replaces
  // text_wrap as a whole.
  section.text_wrap.z_order_text_wrap = prefs.z_order_text_wrap;
  section.text_wrap.abut_text_to_text_wrap = prefs.abut_text_to_text_wrap;
  section.empty_frames = std::move(l.empty_frames);
  section.text_frames = std::move(l.frame_prefs);
  section.text_frame_list = std::move(l.section_text_frames);
  section.group_shadows = std::move(l.group_shadows);

  // Starts with the graphics that select_stories found in the excluded stories; the readings below
  // add theirs by part.
  StorySources sources{parts, doc, designmap_tables, story_parts, 0, std::move(excluded_embedded)};
  // Gathers the ids of stories that were read inside another story, from the header, footer and
  // body. It keeps those from being loaded a second time on their own, and at the end withdraws
  // the reports that they are not placed.
  std::set<std::string, std::less<>> anchored_read;

  // The stories of master frames, and those on pages outside the body, are read again (for the
  // master items, for the running heads): the parses of the header and footer stories among them
  // are kept for those readings, by part.
  std::unordered_set<std::string_view> read_again;
  // The set holds views of ids inside l, which stay valid because neither of the two members
  // walked here is moved out.
  for (const auto& [id, pages] : l.stories_on_pages)
    if (!l.placements.contains(id)) read_again.insert(id);
  for (const layout::FramePlacement& placement : l.master_frame_placements) read_again.insert(placement.story);
  std::unordered_map<std::string, StoryXml> kept_parses;

  // Headers first, then footers, through the same steps; the role decides the source list, the
  // target and the value of the role property. Several stories for one role are joined into one
  // run of blocks.
  for (int role = 0; role < 2; ++role) {
    const std::vector<std::string>& ids = role == 0 ? l.header_stories : l.footer_stories;
    std::vector<udm::Block>& target = role == 0 ? section.header : section.footer;
    for (const std::string& id : ids) {
      auto part = story_parts.find(id);
      if (part == story_parts.end()) continue;
      auto story_text = read_story_xml(parts, part->second);
      if (!story_text || !*story_text) continue;
      PropertyMap ext;
      ext.insert("role", PropertyValue(role == 0 ? "header" : "footer"));
      if (l.main_master) ext.insert("master", PropertyValue(*l.main_master));
      // Only the left side is marked; a header or footer story without page_side is not one of the
      // left page's.
      if (l.left_page_stories.contains(id)) ext.insert("page_side", PropertyValue("left"));
      if (auto box = l.header_footer_boxes.find(id); box != l.header_footer_boxes.end())
        ext.insert("bbox", PropertyValue(PropertyValue::List{box->second[0], box->second[1], box->second[2], box->second[3]}));
      std::optional<StoryPart> story;
      if (read_again.contains(id)) {
        // The story is read from the parse without using it up, and the parse is moved into the
        // map only afterwards. The other branch has no later reading to serve and lets the reader
        // consume the parse.
        story = read_kept_story_part(**story_text, part->second, doc, diags, ext, designmap_tables);
        kept_parses.insert_or_assign(part->second, std::move(**story_text));
      } else {
        story = read_story_part(std::move(**story_text), part->second, doc, diags, ext, designmap_tables);
      }
      if (!story) continue;
      sources.embedded.insert_or_assign(part->second, std::move(story->embedded_graphics));
      // The list begins with this story's own id, so that the readings of the stories anchored in
      // it know what they are inside.
      std::vector<std::string> in_progress{story->id};
      read_anchored_stories(story->blocks, sources, ext, diags, in_progress, anchored_read);
      for (udm::Block& b : story->blocks) target.push_back(std::move(b));
    }
  }

  // Shared by the extraction of embedded images and by every link resolution below, so that what
  // one finds serves the others.
  LinkCache link_cache;

  // A story that gave no blocks may still have a visible frame, with a fill or stroke, and that
  // frame is kept in its place. A frame the layout has already listed is skipped, or it would be
  // there twice.
  auto empty_frame_for = [&](const std::string& id, const PropertyMap& annotations) {
    auto frame = annotations.text("frame");
    if (frame && l.listed_frame_ids.contains(*frame)) return;
    if (auto box = painted_empty_frame(id, annotations, section.text_frames)) section.empty_frames.push_back(std::move(*box));
  };
  if (l.spread_parsed) {
    // Leads from a part to the annotations of its queue entry; the pointers lead into queue, which
    // does not change.
    std::unordered_map<std::string, const PropertyMap*> queued;
    for (const StoryQueueEntry& e : queue) queued.insert_or_assign(e.part, &e.annotations);
    std::unordered_set<std::string> done;
    // Pictures and stories come interleaved in this order, so the body takes over the sequence in
    // which the layout read them.
    for (const layout::ReadingItem& item : l.reading_order) {
      if (item.kind == layout::ReadingItem::Kind::Item) {
        if (item.index < l.placed_items.size()) section.body.push_back(picture_block_from_placed_item(l.placed_items[item.index]));
        continue;
      }
      auto part = story_parts.find(item.story);
      if (part == story_parts.end()) continue;
      auto q = queued.find(part->second);
      // The reading order can name a story that was not queued, for instance one whose ranges
      // serve as endnotes.
      if (q == queued.end()) continue;
      std::vector<udm::Block> blocks = load_story_blocks(sources, part->second, *q->second, diags, anchored_read);
      if (blocks.empty()) empty_frame_for(item.story, *q->second);
      for (udm::Block& b : blocks) section.body.push_back(std::move(b));
      // Marked even when the story gave no blocks, so that an empty story is not taken for an
      // unread one below.
      done.insert(part->second);
    }
    // Queued stories the reading order did not name, unless another story holds them.
    std::vector<const StoryQueueEntry*> rest;
    for (const StoryQueueEntry& e : queue)
      if (!done.contains(e.part)) rest.push_back(&e);
    if (!rest.empty()) {
      // A story may be held by another one that also remains, which shows only once that one is
      // read. So the remaining stories are first read on trial to gather the ids they record, and
      // then those not held are loaded. With A and B left and B recording A, held contains A, and
      // B alone is loaded here.
      std::set<std::string, std::less<>> held = anchored_read;
      for (const StoryQueueEntry* e : rest) {
        auto t = read_story_xml(parts, e->part);
        if (!t || !*t) continue;
        // The trial's messages are dropped, as the stories loaded below give them for good. Unlike
        // the scratch objects further down, this one does not take over diags.table_cells, so the
        // trial adds nothing to the shared count.
        ReadDiagnostics scratch;
        if (auto story = read_story_part(std::move(**t), e->part, doc, scratch, e->annotations, designmap_tables)) {
          for (std::string& id : story->recorded_story_ids) held.insert(std::move(id));
          sources.embedded.insert_or_assign(e->part, std::move(story->embedded_graphics));
        }
      }
      for (const StoryQueueEntry* e : rest) {
        if (held.contains(story_id_from_part_name(e->part))) continue;
        std::vector<udm::Block> blocks = load_story_blocks(sources, e->part, e->annotations, diags, anchored_read);
        for (udm::Block& b : blocks) section.body.push_back(std::move(b));
      }
    }
  } else {
    // Without spreads there is no reading order, and the queue, which is then the designmap's
    // story order, is the body.
    for (const StoryQueueEntry& e : queue) {
      std::vector<udm::Block> blocks = load_story_blocks(sources, e.part, e.annotations, diags, anchored_read);
      for (udm::Block& b : blocks) section.body.push_back(std::move(b));
    }
  }

  // Needs the finished body, where it looks for the endnotes, and comes before the summary because
  // its readings add to the tallies in diags.
  resolve_endnotes(section, l, story_parts, sources, diags);
  summarise_anchored(l, diags);

  // The sidecar is applied to the body after the endnotes have been given their text or appended.
  // One that cannot be read costs a warning, not the document.
  if (options.sidecar) {
    if (auto sc = read_sidecar(*options.sidecar); !sc)
      push_diag_string(d, Severity::Warning, "IDML022",
                       "sidecar " + support::path_text(*options.sidecar) + " not applied: " + sc.error());
    else
      apply_sidecar(*sc, section.body, l, d);
  }

  // The ids of all three places are collected before the first prune, so that each is pruned
  // against the complete set and not against its own stories alone.
  std::unordered_set<std::string> text_stories;
  collect_text_story_ids(section.body, text_stories);
  collect_text_story_ids(section.header, text_stories);
  collect_text_story_ids(section.footer, text_stories);
  prune_frame_shapes(section.body, text_stories);
  prune_frame_shapes(section.header, text_stories);
  prune_frame_shapes(section.footer, text_stories);

  place_line_relative(section.body, l.pages, l.pages.size(), prefs.facing_pages);

  // Embedded images: from the spreads, master spreads and stories already read, the other parts
  // searched now.
  for (auto& [part, graphics] : l.master_embedded_graphics) sources.embedded.insert_or_assign(part, std::move(graphics));
  // Graphics found by the layout replace an entry already made for the same part instead of being
  // added to it, so no picture is listed twice.
  for (auto& [part, graphics] : l.embedded_graphics) sources.embedded.insert_or_assign(part, std::move(graphics));
  extract_embedded_images(parts, l.embedded_searched_parts, link_cache, out.embedded_images, sources.embedded);
  // The look-ups made while the stories were read must be in the cache before the first link is
  // resolved, or that work would be done again.
  links_ahead.hand_to(link_cache);
  resolve_block_links(section.body, links_folder, link_cache, d);
  resolve_block_links(section.header, links_folder, link_cache, d);
  resolve_block_links(section.footer, links_folder, link_cache, d);
  // Page objects are not blocks, so the calls above do not reach them. An image that already has a
  // path keeps it.
  for (udm::FrameContent& f : section.page_objects)
    if (f.image && !f.image->resolved_path) resolve_link(*f.image, links_folder, link_cache, d);

  section.master_items.shapes = std::move(l.master_shapes);
  section.master_items.shapes_counted = l.master_shapes_counted;
  for (const layout::PlacedItem& item : l.master_items) section.master_items.pictures.push_back(picture_block_from_placed_item(item));
  // Tells the first reading of a master story from its repeats: the first reports into diags and
  // the others into a scratch list, so a story shown on ten pages gives its messages once.
  std::unordered_set<std::string> master_read;
  // A master story shown on several pages is read for each: its parse is kept for the others.
  std::unordered_map<std::string, int> master_uses;
  // Counted before the loop, because the first reading must already know whether another will
  // follow to decide if its parse is worth keeping.
  for (const layout::FramePlacement& placement : l.master_frame_placements) ++master_uses[placement.story];
  std::unordered_map<std::string, StoryXml> master_parses;
  for (const layout::FramePlacement& placement : l.master_frame_placements) {
    auto part = story_parts.find(placement.story);
    if (part == story_parts.end()) continue;
    PropertyMap ext = story_placement_ext(placement);
    // A set for each placement: stories anchored in master items stay out of anchored_read and so
    // withdraw no report at the end.
    std::set<std::string, std::less<>> own_anchored;
    bool first = master_read.insert(placement.story).second;
    ReadDiagnostics scratch;
    scratch.table_cells = diags.table_cells;  // every page's copy is kept
    // The parse is taken from an earlier placement of this story, or else from its reading as a
    // header or footer; failing both, it is made now if more placements follow. Otherwise the
    // pointer stays null and load_story_blocks reads the part itself. Later insertions do not move
    // the values of an unordered_map, so the pointer holds.
    const StoryXml* parse = nullptr;
    if (auto kept = master_parses.find(placement.story); kept != master_parses.end()) parse = &kept->second;
    else if (auto header = kept_parses.find(part->second); header != kept_parses.end()) parse = &header->second;
    else if (first && master_uses[placement.story] > 1)
      if (auto t = read_story_xml(parts, part->second); t && *t)
        parse = &master_parses.emplace(placement.story, std::move(**t)).first->second;
    std::vector<udm::Block> blocks =
        parse ? load_story_blocks(sources, part->second, *parse, ext, first ? diags : scratch, own_anchored)
              : load_story_blocks(sources, part->second, ext, first ? diags : scratch, own_anchored);
    // A placement without text leaves a trace only if its frame is painted; then the frame alone
    // is recorded for that page.
    if (!blocks.empty()) {
      section.master_items.text_frames.push_back(std::move(blocks));
    } else if (auto box = painted_empty_frame(placement.story, ext, section.text_frames)) {
      section.master_items.empty_frames.push_back(std::move(*box));
    }
  }
  // Frees the trees of the master stories as soon as their last reading is done. kept_parses has
  // to stay, as the running heads still read from it.
  master_parses.clear();
  for (udm::Block& b : section.master_items.pictures)
    if (udm::ImageBlock* img = b.image()) resolve_link(img->image, links_folder, link_cache, d);

  section.shapes = std::move(l.page_shapes);
  section.floating_items = std::move(l.floating_items);
  // Colours are resolved here, after the swatches and gradients have been read and the shapes have
  // reached their place in the section.
  for (udm::VectorShape& s : section.shapes) resolve_shape_colors(s, doc.swatches, gradients, prefs.blend_space_cmyk);
  for (udm::VectorShape& s : section.master_items.shapes) resolve_shape_colors(s, doc.swatches, gradients, prefs.blend_space_cmyk);
  // The members of a group's shadow are drawn in their own colours too; an opaque picture among
  // them keeps the black it casts.
  for (udm::GroupShadow& g : section.group_shadows)
    for (udm::VectorShape& s : g.members) {
      // A member without a fill of its own that already has a colour is such a picture. Its colour
      // is saved before resolve_shape_colors works on the shape and put back after it; a member
      // with a fill keeps the resolved colour.
      const std::optional<udm::Rgb> cast = s.fill ? std::nullopt : s.fill_rgb;
      resolve_shape_colors(s, doc.swatches, gradients, prefs.blend_space_cmyk);
      if (cast) s.fill_rgb = cast;
    }
  for (udm::FloatingItem& f : section.floating_items)
    for (udm::VectorShape& s : f.shapes) resolve_shape_colors(s, doc.swatches, gradients, prefs.blend_space_cmyk);
  resolve_block_shape_colors(section.body, doc.swatches, gradients, prefs.blend_space_cmyk);
  resolve_block_shape_colors(section.header, doc.swatches, gradients, prefs.blend_space_cmyk);
  resolve_block_shape_colors(section.footer, doc.swatches, gradients, prefs.blend_space_cmyk);

  // section is emptied by this move; from here on its content is reached through doc.sections.
  doc.sections.push_back(std::move(section));
  // Runs once the body, header and footer have been read, since a story reported early as not
  // placed may turn up inside any of them.
  withdraw_reports(d, anchored_read);

  // Running heads: pages grouped by spread, and stories on pages outside the body.
  std::vector<std::vector<uint64_t>> page_groups;
  for (size_t i = 0; i < l.pages.size(); ++i) {
    // A new group starts wherever the spread differs from that of the page before, so pages of one
    // spread must follow each other in l.pages. Spreads a, b, b, c with page indexes 0 to 3 give
    // the groups 0, then 1 and 2, then 3.
    if (i == 0 || l.pages[i].spread != l.pages[i - 1].spread) page_groups.emplace_back();
    page_groups.back().push_back(l.pages[i].index);
  }
  std::vector<ExtraStory> extra;
  for (const auto& [id, pages] : l.stories_on_pages) {
    // Placed stories are already in the body, which compute_running_heads receives with the
    // sections.
    if (l.placements.contains(id)) continue;
    auto part = story_parts.find(id);
    if (part == story_parts.end()) continue;
    // Messages from this reading are dropped, but the cell counter is shared with diags, so the
    // tables of these stories still count towards the limit.
    ReadDiagnostics scratch;
    scratch.table_cells = diags.table_cells;
    if (auto kept = kept_parses.find(part->second); kept != kept_parses.end()) {
      // The story is read without annotations: its blocks serve the search for running heads and
      // are not added to the document.
      if (auto story = read_kept_story_part(kept->second, part->second, doc, scratch, {}, designmap_tables))
        extra.push_back({pages, std::move(story->blocks)});
      continue;
    }
    auto t = read_story_xml(parts, part->second);
    if (!t || !*t) continue;
    if (auto story = read_story_part(std::move(**t), part->second, doc, scratch, {}, designmap_tables))
      extra.push_back({pages, std::move(story->blocks)});
  }
  // Comes after the section has been stored, because it works on doc.sections, and before the
  // diagnostics are moved out, because it may add to them.
  compute_running_heads(doc.sections, designmap_tables.text_variables, page_groups, extra, d);
  // Tested last because the counter is shared with the scratch readings of master items and extra
  // stories, which may be the ones that pass the limit. A refusal gives up the whole output.
  if (diags.table_cells->refusal) return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::TooLarge, *diags.table_cells->refusal});

  // d refers to the list inside diags, so nothing may be reported after this move.
  out.diagnostics = std::move(d);
  return out;
}

}  // namespace idml
