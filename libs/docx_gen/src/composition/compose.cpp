// The estimate of InDesign's line layout: measured paragraphs, break opportunities, the line
// builder, the story line estimate and the overflow point of a story, and composition's
// orderings.
#include "docx/composition/compose.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <unordered_map>

#include "fonts/metrics.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "udm/lists.h"

namespace docx {

// ---- orderings ------------------------------------------------------------------------------

uint64_t total_order_key(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Negative values have all bits flipped, so larger magnitudes come first; the others get the top
  // bit, which puts them after every negative. Unsigned comparison of the keys then orders the
  // doubles, with -0.0 (0x7FFF...) just before +0.0 (0x8000...).
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

void sort_f64_values(std::vector<double>& values) {
  sort_by_f64(values, [](double v) { return v; });
}

// Groups are ordered by their smallest index, wherever it stands in the group: {7, 2} comes before
// {3, 4}. An empty group gets the largest key and goes last.
void sort_frame_groups_by_first(std::vector<std::vector<size_t>>& groups) {
  sort_by_key(groups, [](const std::vector<size_t>& g) {
    return g.empty() ? std::numeric_limits<size_t>::max() : *std::min_element(g.begin(), g.end());
  });
}

// std::fmin passes over a NaN, so one bad top does not spoil the result. An empty list gives the
// largest double, which callers must be ready for.
double group_top(const std::vector<double>& tops) {
  double top = std::numeric_limits<double>::max();
  for (double y : tops) top = std::fmin(top, y);
  return top;
}


// wrap_line_span sweeps the stretches from left to right with a cursor and needs them ordered by
// their left edge; overlaps are left for the sweep to handle.
void sort_blocked_stretches(std::vector<std::pair<double, double>>& stretches) {
  sort_by_f64(stretches, [](const std::pair<double, double>& s) { return s.first; });
}

void sort_thread_frame_positions(std::vector<ThreadFramePosition>& positions) {
  sort_by_key(positions, [](const ThreadFramePosition& p) { return p; });
}

// ---- measured paragraphs --------------------------------------------------------------------

namespace {

// The characters estimated at a full em. The set is not that of is_cjk_char: 0x2460 to 0x24FF is
// wide here but no place to break, and 0xFF61 to 0xFFEF is the other way round.
bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2460 && c <= 0x24FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60);
}

// A NaN falls back as a missing value does; an infinite value passes through.
double number_or(const AttrView& attrs, std::string_view key, double fallback) {
  auto v = attr_number(attrs, key);
  return v && !std::isnan(*v) ? *v : fallback;
}

// The measuring face of each run, looked up once per distinct AppliedFont and FontStyle: keyed by
// the values, since runs with attributes of their own hold equal values at distinct addresses.
class FaceLookup {
 public:
  // Document and faces are held by reference, so a lookup must not outlive them; visit_items makes
  // one for each call.
  FaceLookup(const udm::Document& document, const Faces& faces) : document_(document), faces_(faces) {}
  const fonts::FaceMetrics* of(const AttrView& attrs) {
    if (faces_.empty()) return nullptr;
    const udm::PropertyValue* applied = attrs.get("AppliedFont");
    const std::string* name = applied ? applied->as_string() : nullptr;
    if (!name) return nullptr;  // no face without a font name
    const udm::PropertyValue* style = attrs.get("FontStyle");
    // The entry goes in as null first and is filled only when new. A font that has no face stays
    // in the map as null, so a failed search is not repeated for every run.
    auto [it, fresh] = seen_.try_emplace({*name, fonts::font_style_text(style)}, nullptr);
    if (fresh) it->second = fonts::find_font_face(document_, *name, style, faces_);
    return it->second;
  }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<std::string, std::string>& k) const {
      // The second hash is mixed with shifted bits of the first, because a plain xor would give 0
      // for each pair whose font and style text are equal.
      const size_t a = std::hash<std::string>{}(k.first);
      return a ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };
  const udm::Document& document_;
  const Faces& faces_;
  std::unordered_map<std::pair<std::string, std::string>, const fonts::FaceMetrics*, KeyHash> seen_;  // font, style
};

// The advance in em of a character: a special space's fixed width (styled), the face's glyph,
// else the character-class estimate (which marks the paragraph estimated).
double advance_em(char32_t c, const fonts::FaceMetrics* face, bool styled, bool& estimated) {
  if (styled)
    if (auto a = fonts::space_char_advance(c, face)) return *a;
  // A face without this glyph does not end the search: the character then gets the class estimate,
  // and the paragraph is marked as estimated.
  if (face)
    if (auto a = fonts::measure_text_advance(*face, c)) return *a;
  estimated = true;
  if (c == 0x20) return 0.25;
  return wide(c) ? 1.0 : 0.55;
}

// A run's metrics from its face, or the defaults without a face.
ItemMetrics with_face(const fonts::FaceMetrics* face, double size) {
  // The face's values are multiples of the size and are kept unscaled; whoever uses them
  // multiplies by size. Without a face the defaults of ItemMetrics stand.
  ItemMetrics m;
  m.size = size;
  if (face) {
    m.cap_height = face->cap_height();
    m.x_height = face->x_height();
    m.line_metric = face->line_height();
    m.metric_d = face->em_box_top();
    m.metric_c = face->body_top();
    m.metric_b = face->body_height();
  }
  return m;
}

// A tab, right indent tab or forced break: the face's line height, fixed ascent and em box.
ItemMetrics break_like(const fonts::FaceMetrics* face, double size) {
  ItemMetrics m = with_face(face, size);
  m.metric_b = 1.0;
  m.metric_c = 0.8;
  m.metric_d = 0.8;
  return m;
}

// Cap and x height are fixed too, so a tab gives the same values for a first baseline by CapHeight
// or XHeight whatever its face.
ItemMetrics tab_metrics(const fonts::FaceMetrics* face, double size) {
  ItemMetrics m = break_like(face, size);
  m.cap_height = 0.7;
  m.x_height = 0.5;
  return m;
}

// An inline frame or math object: the face's cap and x heights, fixed line metrics.
ItemMetrics object_metrics(const fonts::FaceMetrics* face, double size) {
  ItemMetrics m = break_like(face, size);
  m.line_metric = 1.2;
  return m;
}

// A long paragraph holds an item a character through every pass that measures it.
static_assert(sizeof(MeasuredItem) <= 32);

// The geometry test is part of the rule because visit_items reads geometry->size right after
// asking this.
bool is_member(const udm::FrameContent& f) { return !f.name_parts.second.empty() && f.geometry.has_value(); }

// The items of paragraph_items handed one by one to `take`, which returns false to stop early;
// `out` is cleared and then holds the runs' metrics that the items point at (and the estimate
// flag). `para` is the paragraph's view. Without `measure` the advances are not looked up: every
// width and the estimate flag stay as they are, the heights and metrics are those
// paragraph_items gives.
template <class Take>
void visit_items(const udm::Document& document, const udm::Paragraph& paragraph, const AttrView& para,
                 const SlotCache* cache, const Faces& faces, bool styled, bool measure, MeasuredParagraph& out,
                 Take&& take) {
  // Clearing keeps the vectors' storage, so a caller that passes the same MeasuredParagraph for
  // each paragraph of a story allocates little. Pointers and views into the previous paragraph are
  // dead from here on.
  out.items.clear();
  out.metrics.clear();
  out.estimated = false;
  if (paragraph.runs.empty()) return;
  // An entry per run and two for the marker at most: the items' pointers stay valid.
  out.metrics.reserve(paragraph.runs.size() + 2);
  // The returned address holds only while out.metrics does not grow past its reserve. A new kind
  // of item must therefore keep to one shared entry per run, or the reserve above must be raised
  // with it.
  auto shared = [&out](ItemMetrics m) -> const ItemMetrics* {
    out.metrics.push_back(std::move(m));
    return &out.metrics.back();
  };
  auto item = [](const ItemMetrics* m) {
    MeasuredItem it;
    it.metrics = m;
    return it;
  };
  FaceLookup face_of(document, faces);
  if (paragraph.list) {
    const udm::ListItem& list = *paragraph.list;
    // The marker has no run of its own, so it borrows the first run's attributes and then, when
    // styled, the character style that the list names.
    AttrView marker = run_view(para, document, paragraph.runs.front(), cache);
    if (styled) {
      auto style = attr_text(para, list.numbered ? "NumberingCharacterStyle" : "BulletsCharacterStyle");
      if (style)
        if (auto it = document.character_styles.find(*style); it != document.character_styles.end())
          marker.push(it->second.resolved);
    }
    const fonts::FaceMetrics* face = face_of.of(marker);
    double size = number_or(marker, "PointSize", 12);
    double h = 1, t = 0;
    if (styled) {
      h = number_or(marker, "HorizontalScale", 100) / 100;
      // Example: 10 pt at scale 90 with Tracking 100 gives 0.9 * 10 * 100 / 1000 = 0.9 pt.
      // Unstyled, the marker has no tracking and scale 1.
      t = h * size * number_or(marker, "Tracking", 0) / 1000;
    }
    std::string text = list.text;
    // A tab follows when the marker text holds one, when the list has no expression, or when the
    // expression asks for it with ^t.
    bool has_tab = text.find('\t') != std::string::npos || !list.expression ||
                   list.expression->find("^t") != std::string::npos;
    if (!list.numbered && styled) {
      // For styled bullets the text after the bullet is added to the marker and alone decides
      // about the tab, with ^t as the default.
      std::string after(attr_text(para, "BulletsTextAfter").value_or("^t"));
      text += udm::expand_numbering_expression(after, "");
      has_tab = after.find("^t") != std::string::npos;
    }
    const ItemMetrics* chars = nullptr;
    for (size_t pos = 0; pos < text.size();) {
      char32_t c = support::decode_utf8(text, pos);
      // A tab in the text is not an item of its own: one tab item follows after the loop, however
      // many the text holds.
      if (c == U'\t') continue;
      // The characters of the marker share one metrics entry, made at the first of them, so a
      // marker of tabs alone makes none.
      if (!chars) {
        ItemMetrics m = with_face(face, size);
        m.cap_height = 0.7;
        m.x_height = 0.5;
        m.tracking = t;
        chars = shared(std::move(m));
      }
      MeasuredItem it = item(chars);
      if (measure) it.width = t + h * size * advance_em(c, face, styled, out.estimated);
      it.character = c;
      it.is_marker = true;
      if (!take(std::move(it))) return;
    }
    if (has_tab) {
      MeasuredItem it = item(shared(tab_metrics(face, size)));
      it.is_tab = it.is_space = true;
      it.is_marker = true;
      if (!take(std::move(it))) return;
    }
  }
  // The objects of the runs before the one being measured that have a member frame, and each
  // object's stroke extent, gathered as the runs are passed: a member is not looked for among
  // all the runs before it.
  std::unordered_set<std::string_view> members_before;
  // The runs before this index have been looked at for members. It only moves forward, so the
  // search costs one pass over the paragraph in total, however many frames it holds.
  size_t passed = 0;
  std::optional<std::unordered_map<std::string_view, double>> extents;
  for (size_t ri = 0; ri < paragraph.runs.size(); ++ri) {
    const udm::TextRun& run = paragraph.runs[ri];
    AttrView attrs = run_view(para, document, run, cache);
    const fonts::FaceMetrics* face = face_of.of(attrs);
    double size = number_or(attrs, "PointSize", 12);
    double h = number_or(attrs, "HorizontalScale", 100) / 100;
    double tracking = number_or(attrs, "Tracking", 0);
    // Scale affects tracking only when styled; the glyph part of the width is scaled in both
    // cases. At 10 pt, Tracking 100 and scale 50 this is 0.5 styled and 1.0 unstyled.
    double t = size * tracking / 1000 * (styled ? h : 1);
    std::optional<double> leading;
    // A zero or negative Leading counts as automatic: the entry stays empty and the line height
    // comes from the sizes.
    if (auto l = attr_number(attrs, "Leading"); l && *l > 0) leading = *l;
    // The run's one entry, from its kind's metrics.
    auto of_run = [&](ItemMetrics m) {
      m.leading = leading;
      m.run = ri;
      return shared(std::move(m));
    };
    if (const auto* text = std::get_if<udm::content::Text>(&run.content)) {
      const ItemMetrics* metrics = nullptr;
      size_t index = 0;
      // The index counts decoded characters, including those skipped below, so that source() still
      // names the right place in the run's text after a control character.
      for (size_t pos = 0; pos < text->text.size(); ++index) {
        char32_t c = support::decode_utf8(text->text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFC) continue;
        // Made at the first character that is kept, so a run of control characters alone adds no
        // entry and no item.
        if (!metrics) {
          ItemMetrics m = with_face(face, size);
          m.tracking = t;
          metrics = of_run(std::move(m));
        }
        MeasuredItem it = item(metrics);
        if (measure) it.width = t + h * size * advance_em(c, face, styled, out.estimated);
        it.character = c;
        // A run's text is a package part's at most, which stays below 2^32 characters.
        it.index = static_cast<uint32_t>(index);
        it.of_text = true;
        // Only these two count as spaces that may hang past the line's end; a no-break space is
        // measured and wrapped like a letter.
        it.is_space = c == 0x20 || c == 0x3000;
        if (!take(std::move(it))) return;
      }
    } else if (std::holds_alternative<udm::content::Tab>(run.content)) {
      MeasuredItem it = item(of_run(tab_metrics(face, size)));
      it.is_tab = it.is_space = true;
      if (!take(std::move(it))) return;
    } else if (std::holds_alternative<udm::content::LineBreak>(run.content)) {
      MeasuredItem it = item(of_run(break_like(face, size)));
      it.character = 0x2028;
      if (!take(std::move(it))) return;
    } else if (const auto* sp = std::get_if<udm::content::Special>(&run.content)) {
      // The '\t' character tells fill_line that this tab fills the line up to its right edge,
      // while the item of a Tab run goes to the next stop.
      if (sp->code == 8) {
        MeasuredItem it = item(of_run(tab_metrics(face, size)));
        it.is_tab = it.is_space = true;
        it.character = U'\t';
        if (!take(std::move(it))) return;
      }
    } else if (const auto* f = std::get_if<udm::content::Frame>(&run.content)) {
      if (!f->frame) continue;
      ItemMetrics m = object_metrics(face, size);
      // The width stays 0 for an object that is not inline, and for the second and later members
      // of one object.
      double width = 0;
      if (f->anchored_position == "InlinePosition") {
        if (styled && is_member(*f->frame)) {
          // The catch-up stops before the current run, so a frame does not find itself and the
          // first member of an object still gets the width.
          for (; passed < ri; ++passed)
            if (const auto* g = std::get_if<udm::content::Frame>(&paragraph.runs[passed].content); g && g->frame && is_member(*g->frame))
              members_before.insert(g->id);
          if (!members_before.contains(f->id)) {
            // Computed once for the whole paragraph, and only when a first member turns up; most
            // paragraphs need no such map.
            if (!extents) extents = fonts::run_extents_by_name(paragraph.runs);
            auto extent = extents->find(f->id);
            width = f->frame->geometry->size[0] + 2 * (extent == extents->end() ? 0.0 : extent->second);
          }
        } else {
          width = f->frame->width();
        }
        // Tracking is added only to an object that takes room, so later members stay at 0.
        if (styled && width > 0) {
          m.tracking = size * h * tracking / 1000;
          width += m.tracking;
        }
      }
      MeasuredItem it = item(of_run(std::move(m)));
      it.width = width;
      it.is_object = true;
      it.of_frame = true;
      if (!take(std::move(it))) return;
    } else if (const auto* m = std::get_if<udm::content::Math>(&run.content)) {
      MeasuredItem it = item(of_run(object_metrics(face, size)));
      it.width = m->width;
      it.is_object = true;
      if (!take(std::move(it))) return;
    }
  }
}

// The number of items paragraph_items gives, about: one a character and one for each object, so
// that a long paragraph's items are not copied again and again as they grow.
size_t expected_items(const udm::Paragraph& paragraph) {
  // The marker's characters are not counted, so a list paragraph may still grow its vector a
  // little; the number is a reserve, not a limit.
  size_t expected = paragraph.runs.size();
  for (const udm::TextRun& run : paragraph.runs) expected += udm::run_content_char_count(run.content);
  return expected;
}

}  // namespace

// The items point into the metrics vector of the same result. Returning it leaves that storage in
// place, but an item copied out is usable only while the MeasuredParagraph it came from lives.
MeasuredParagraph paragraph_items(const udm::Document& document, const udm::Paragraph& paragraph,
                                  const Faces& faces, bool styled) {
  MeasuredParagraph out;
  out.items.reserve(expected_items(paragraph));
  visit_items(document, paragraph, paragraph_view(document, paragraph), nullptr, faces, styled, true, out,
              [&](MeasuredItem&& it) {
    out.items.push_back(std::move(it));
    return true;
  });
  return out;
}

// The marker is measured unstyled in a copy of the paragraph whose only run is one space with the
// host's attributes. The result is empty when a character had to be estimated or when the marker
// holds a tab or an object.
std::optional<double> list_marker_width(const udm::Paragraph& paragraph, const udm::Document& document,
                                        const Faces& faces, const udm::PropertyMap& host_attrs) {
  udm::Paragraph copy;
  copy.id = paragraph.id;
  copy.style = paragraph.style;
  copy.list = paragraph.list;
  copy.attrs = paragraph.attrs;
  copy.meta = paragraph.meta;
  // A run is required: visit_items gives nothing for a paragraph without runs and reads the
  // marker's attributes from the first one.
  udm::TextRun spacer;
  spacer.content = udm::content::Text{" "};
  spacer.attrs = host_attrs;
  spacer.attrs.insert("Tracking", 0.0);
  copy.runs.push_back(std::move(spacer));
  MeasuredParagraph m = paragraph_items(document, copy, faces, false);
  if (m.estimated) return std::nullopt;
  double sum = 0;
  for (const MeasuredItem& it : m.items) {
    // A tab gets its width only once its place in a line is known, so a sum over such a marker
    // would mean nothing.
    if (it.is_tab || it.object_run()) return std::nullopt;
    sum += it.width;
  }
  return sum;
}

// ---- breaks and tab stops -------------------------------------------------------------------

bool is_cjk_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

namespace {

// A set of characters looked up by a table for ASCII, where nearly every character of a Latin
// text falls: the line builder asks it for each character of every line.
class CharSet {
 public:
  // The view is kept for the characters beyond ASCII, so the text passed in must outlive the set;
  // the string literals used below do.
  constexpr explicit CharSet(std::u32string_view chars) : chars_(chars) {
    for (char32_t c : chars)
      if (c < ascii_.size()) ascii_[c] = true;
  }
  constexpr bool contains(char32_t c) const {
    return c < ascii_.size() ? ascii_[c] : chars_.find(c) != std::u32string_view::npos;
  }

 private:
  std::u32string_view chars_;
  std::array<bool, 128> ascii_{};
};

constexpr CharSet kNoLineStart(U".,!?;:)]}\u2019\u201D\u300D\u300F\u3009\u300B\u3001\u3002\u00B7\u2026%");
constexpr CharSet kNoLineEnd(U"([{\u2018\u201C\u300C\u300E\u3008\u300A");

// Also holds the no-break spaces 0xA0 and 0x202F, so it tells blank from visible characters and is
// no test for a place to break.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Says whether a line may start at items[index]. The first item and the end of the list are no
// breaks: the one starts a line anyway, and the other has nothing after it.
bool break_opportunities(const std::vector<MeasuredItem>& items, size_t index, bool cjk) {
  if (index == 0 || index >= items.size()) return false;
  const MeasuredItem& here = items[index];
  const MeasuredItem& before = items[index - 1];
  // Comes before the test for a space, so a mark such as "!" is not moved to a new line even when
  // a space stands before it.
  if (here.character && kNoLineStart.contains(*here.character)) return false;
  // An item without a character is a plain tab or an object. A line may break after the tab, which
  // counts as a space, but not after the object.
  if (!before.character || before.is_tab) return before.is_space;
  if (kNoLineEnd.contains(*before.character)) return false;
  // A space allows a break in any text. Without the CJK rules nothing else does, so a hyphen is no
  // break here.
  if (before.is_space || !cjk) return before.is_space;
  // From here on the item before must be a CJK character; what follows must be one too, or an
  // object.
  if (!is_cjk_char(*before.character)) return false;
  if (here.character && !here.is_tab && is_cjk_char(*here.character)) return true;
  return here.is_object;
}

ParaTabStops para_tab_stops(const AttrView& attrs, udm::TabStopList tabs) {
  auto first = attr_number(attrs, "FirstLineIndent");
  double left = attr_number(attrs, "LeftIndent").value_or(0);
  // Only a hanging paragraph, with a negative first line and a positive left indent, gets an extra
  // stop, so that a tab after its marker lands on the indent.
  if (first && *first < -0.01 && left > 0.01) {
    const udm::PropertyValue* at = tabs.first_where([left](double p) { return p - left > -0.01; });
    std::optional<TabStop> near = at ? read_tab_stop(*at) : std::nullopt;
    // A stop within 0.01 of the indent already serves. With an indent of 18, a stop at 18.005 adds
    // nothing, while one at 36 leaves 18 to be added.
    if (!near || !(near->position - left < 0.01)) return ParaTabStops(std::move(tabs), left);
  }
  return ParaTabStops(std::move(tabs));
}

std::optional<TabStop> ParaTabStops::first_after(double x) const {
  const udm::PropertyValue* at = list_.first_where([x](double p) { return p > x; });
  std::optional<TabStop> stop = at ? read_tab_stop(*at) : std::nullopt;
  // The hanging stop is kept beside the list and wins only when it lies past x and before the stop
  // found in the list. It is returned with the default alignment.
  if (hanging_ && *hanging_ > x && (!stop || *hanging_ < stop->position)) {
    stop = TabStop{};
    stop->position = *hanging_;
  }
  return stop;
}

std::vector<TabStop> ParaTabStops::all() const {
  std::vector<TabStop> stops;
  list_.for_each([&stops](const udm::PropertyValue& item) {
    if (auto s = read_tab_stop(item)) stops.push_back(std::move(*s));
  });
  if (hanging_) {
    TabStop hanging;
    hanging.position = *hanging_;
    stops.push_back(hanging);
  }
  // The hanging stop was appended last, so the list has to be sorted to put it in its place.
  sort_by_f64(stops, [](const TabStop& s) { return s.position; });
  return stops;
}

namespace {

// first_visible_face with the style lookups of `cache` when given.
const fonts::FaceMetrics* first_visible_face(const udm::Document& document, const udm::Paragraph& paragraph,
                                             const Faces& faces, const SlotCache* cache) {
  for (const udm::TextRun& run : paragraph.runs) {
    const auto* text = std::get_if<udm::content::Text>(&run.content);
    if (!text) continue;
    for (size_t pos = 0; pos < text->text.size();) {
      char32_t c = support::decode_utf8(text->text, pos);
      if (is_white_space(c) || is_control(c)) continue;
      // The first visible character decides for the paragraph. If its font has no face the result
      // is null, and later runs are not tried.
      AttrView attrs = run_view(document, paragraph, run, cache);
      const udm::PropertyValue* applied = attrs.get("AppliedFont");
      const std::string* name = applied ? applied->as_string() : nullptr;
      return fonts::find_font_face(document, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                   attrs.get("FontStyle"), faces);
    }
  }
  return nullptr;
}

}  // namespace

const fonts::FaceMetrics* first_visible_face(const udm::Document& document, const udm::Paragraph& paragraph,
                                             const Faces& faces) {
  return first_visible_face(document, paragraph, faces, nullptr);
}

// Places each visible character in the middle of the largest one and returns the greatest ascent
// that results. Empty when the items hold no visible character or one of them has no em box
// ascent.
std::optional<double> centred_line_ascent(std::span<const MeasuredItem> items) {
  double largest = 0;
  bool any = false;
  for (const MeasuredItem& it : items) {
    if (it.is_object || !it.character || it.is_tab || is_white_space(*it.character)) continue;
    if (std::isnan(it.metrics->metric_d)) return std::nullopt;
    largest = std::fmax(largest, it.metrics->size);
    any = true;
  }
  if (!any) return std::nullopt;
  double best = std::numeric_limits<double>::lowest();
  for (const MeasuredItem& it : items) {
    if (it.is_object || !it.character || it.is_tab || is_white_space(*it.character)) continue;
    // With sizes 20 and 10 and an ascent of 0.88, the large character gives 17.6 and the small one
    // 5 + 8.8 = 13.8, so the result is 17.6.
    best = std::max(best, (largest - it.metrics->size) * 0.5 + it.metrics->size * it.metrics->metric_d);
  }
  return best;
}

// ---- line builder ---------------------------------------------------------------------------

namespace {

// The advances of the items after `k` up to the next tab or forced break, less the tracking of
// the last of them when `less_tracking`.
double following_width(const std::vector<MeasuredItem>& items, size_t k, bool less_tracking) {
  double sum = 0;
  const MeasuredItem* last = nullptr;
  // Counting stops at the next tab or forced break, as the text behind either is not placed by the
  // tab being measured.
  for (size_t i = k + 1; i < items.size() && !items[i].is_tab && items[i].character != char32_t{0x2028}; ++i) {
    sum += items[i].width;
    last = &items[i];
  }
  if (less_tracking && last) sum -= last->metrics->tracking;
  return sum;
}

}  // namespace

// Returns the index after the line's last item. It is past start whenever start is inside the
// items, and callers loop on that. A tab's width is worked out here from its place in the line,
// which is why the widths go out through advances.
size_t fill_line(const std::vector<MeasuredItem>& items, size_t start, double available, double origin,
                 const ParaTabStops& stops, bool strict, bool cjk, std::vector<double>* advances) {
  // Strict lines must end 0.01 before the edge, others may pass it by 0.045: for a width of 100
  // the limits are 99.99 and 100.045.
  const double tolerance = strict ? -0.01 : 0.045;
  if (advances) advances->clear();
  double pos = 0;
  std::optional<size_t> last_break;
  bool overflow = false;
  size_t k = start;
  while (k < items.size()) {
    const MeasuredItem& it = items[k];
    double w, tr;
    if (it.is_tab && it.character == U'\t') {
      // This tab takes all the room that the text after it leaves: with 200 available, 50 used and
      // 30 following it is 120 wide. It shrinks to 0 when nothing is left.
      w = std::max(0.0, available - pos - following_width(items, k, !strict));
      tr = strict ? 0 : it.metrics->tracking;
    } else if (it.is_tab) {
      // Stops are measured from the text edge and pos from the line's origin, so the indent is
      // added before the two are compared.
      double x = origin + pos;
      // Without a stop the tab goes to the next multiple of 36: from 40 it reaches 72. The 0.01
      // makes a position a hair before a multiple count as on it, so that the tab does not come
      // out almost empty.
      double stop = std::floor((x + 0.01) / 36) * 36 + 36;
      uint8_t alignment = 0;
      if (std::optional<TabStop> s = stops.first_after(x + 0.01)) {
        stop = s->position;
        alignment = s->alignment;
      }
      // Strict lines ignore the alignment and run straight to the stop, even when it lies past the
      // edge.
      if (strict) {
        w = std::max(0.0, stop - x);
        tr = 0;
      } else {
        // A stop beyond the right edge is out of reach, so the tab ends at the edge instead.
        if (available + origin + 0.01 < stop) {
          w = std::max(0.0, available - pos);
        } else {
          // For a stop at 100, a tab at 40 and 30 of text behind it, alignment 1 gives 45, which
          // centres the text on the stop, and alignment 2 gives 30, which ends it there. Other
          // values give the full 60.
          double following = alignment == 1 || alignment == 2 ? following_width(items, k, true) : 0;
          if (alignment == 1) w = std::max(0.0, stop - x - following / 2);
          else if (alignment == 2) w = std::max(0.0, stop - x - following);
          else w = std::max(0.0, stop - x);
        }
        tr = it.metrics->tracking;
      }
    } else {
      w = it.width;
      tr = strict ? 0 : it.metrics->tracking;
    }
    pos += w;
    // Spaces may hang past the edge, and the tracking after the last character does not count
    // against it. The first item is placed even if it is too wide; otherwise a line could stay
    // empty and the callers would loop forever.
    if (!it.is_space && k > start && pos - tr > available + tolerance) {
      overflow = true;
      break;
    }
    // When the line goes back to an earlier break, advances holds more entries than the line has
    // items, so callers read only the first end - start of them.
    if (advances) advances->push_back(w);
    ++k;
    // The forced break belongs to the line it ends, so k is already past it.
    if (it.character == char32_t{0x2028}) break;
    // Since k has moved on, this records that the next line may start at item k.
    if (break_opportunities(items, k, cjk)) last_break = k;
  }
  // With no break inside the line, it is cut right before the item that did not fit, in the middle
  // of a word if need be.
  if (overflow && last_break && *last_break > start) return *last_break;
  return k;
}

namespace {

// The lines of one paragraph, handed one by one to `take`, which returns false to stop early. The
// paragraph is measured into `measured` (what it held before is dropped); a line's items are a
// view of those items, each with the advance the line gives it. False when `take` stopped.
template <class Take>
bool paragraph_lines(const udm::Document& document, const udm::Paragraph& paragraph, size_t pi, const AttrView& attrs,
                     const Faces& faces, double width, bool strict, bool cjk_everywhere, const SlotCache* cache,
                     MeasuredParagraph& measured, std::vector<double>& advances, Take&& take) {
  measured.items.reserve(expected_items(paragraph));
  visit_items(document, paragraph, attrs, cache, faces, !strict, true, measured, [&](MeasuredItem&& it) {
    measured.items.push_back(std::move(it));
    return true;
  });
  std::vector<MeasuredItem>& items = measured.items;
  // A paragraph without items still takes up one line, which is both its first and its last.
  if (items.empty()) return take(ComposedLine{{}, pi, true, true});
  const ParaTabStops stops = para_tab_stops(attrs, paragraph_tab_stops(document, paragraph, cache));
  const double left = attr_number(attrs, "LeftIndent").value_or(0);
  const double first_indent = attr_number(attrs, "FirstLineIndent").value_or(0);
  const double right = attr_number(attrs, "RightIndent").value_or(0);
  const bool cjk = cjk_everywhere || uses_cjk_composer(attrs);
  bool first = true;
  for (size_t start = 0; start < items.size();) {
    // The first line indent applies to the first line only and is usually negative in a hanging
    // paragraph, which makes that line longer.
    double origin = left + (first ? first_indent : 0);
    size_t end = fill_line(items, start, width - origin - right, origin, stops, strict, cjk, &advances);
    // The line builder reads no item before a line's start again, so the advances go in place.
    for (size_t k = start; k < end; ++k) items[k].width = advances[k - start];
    ComposedLine line{std::span<const MeasuredItem>(items).subspan(start, end - start), pi, first, end == items.size()};
    // A forced break at the very end leaves an empty line after it. That line is then the last one
    // instead of this, so the space after the paragraph is added once and below it.
    bool trailing_break = line.last && items[end - 1].character == char32_t{0x2028};
    if (trailing_break) line.last = false;
    if (!take(line)) return false;
    if (trailing_break && !take(ComposedLine{{}, pi, false, true})) return false;
    start = end;
    first = false;
  }
  return true;
}

double line_point_size(const ComposedLine& line, const MeasuredParagraph& measured, const AttrView& attrs) {
  double size = 0;
  for (const MeasuredItem& it : line.items) size = std::fmax(size, it.metrics->size);
  const std::vector<MeasuredItem>& items = measured.items;
  // The paragraph's first item sets a lower bound, so a line of smaller text, or an empty one
  // after a forced break, still counts with that size.
  double reference = items.empty() ? number_or(attrs, "PointSize", 12) : items.front().metrics->size;
  return std::fmax(size, reference);
}

}  // namespace

ComposedLines build_composed_lines(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                   const Faces& faces, double width, bool strict, bool cjk_everywhere,
                                   const SlotCache* cache) {
  // Each line is a view of the items in out.measured, so the lines are valid only while that
  // member lives and its item vectors are not resized.
  ComposedLines out;
  out.attrs.reserve(paragraphs.size());
  out.measured.reserve(paragraphs.size());
  std::vector<double> advances;
  for (size_t pi = 0; pi < paragraphs.size(); ++pi) {
    const AttrView& attrs = out.attrs.emplace_back(paragraph_view(document, *paragraphs[pi], cache));
    paragraph_lines(document, *paragraphs[pi], pi, attrs, faces, width, strict, cjk_everywhere, cache,
                    out.measured.emplace_back(), advances, [&](const ComposedLine& line) {
      out.lines.push_back(line);
      return true;
    });
  }
  return out;
}

double line_point_size(const ComposedLines& composed, const ComposedLine& line) {
  return line_point_size(line, composed.measured[line.paragraph], composed.attrs[line.paragraph]);
}

// ---- story line estimate --------------------------------------------------------------------

namespace {

constexpr double kTableGap = 2.4;  // previous baseline to a table that follows other content

// The tallest inline object of a line whose leading is automatic; 0 when an item of the line sets
// its leading.
double inline_object_height(const udm::Paragraph& paragraph, const ComposedLine& line) {
  double height = 0;
  for (const MeasuredItem& it : line.items) {
    // One item with a leading of its own fixes the line's height, and then an object no longer
    // makes the line taller.
    if (it.metrics->leading) return 0;
    if (!it.object_run() || *it.object_run() >= paragraph.runs.size()) continue;
    const auto* f = std::get_if<udm::content::Frame>(&paragraph.runs[*it.object_run()].content);
    if (f && f->frame && f->anchored_position == "InlinePosition") height = std::fmax(height, object_size(*f->frame).second);
  }
  return height;
}

// compose_lines; with `tall_objects`, mode 0 makes a line of automatic leading as tall as an inline
// object that stands taller than its text. The paragraphs are composed one at a time: only one
// paragraph's measured items are held, whatever the length of the story.
std::optional<LineEstimate> estimate_lines(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                           std::string_view first_baseline_kind, const Faces& faces, int mode,
                                           double width, const SlotCache* cache, bool tall_objects) {
  if (paragraphs.empty()) return std::nullopt;
  // What a line's height needs of its paragraph, and mode 0 of the paragraph of the line above.
  struct Facts {
    AttrView attrs;
    double ascent = 0.8;
    const fonts::FaceMetrics* face = nullptr;
    bool cjk = false;
    std::optional<double> leading;  // modes 1 and 2
  };
  // These two are the paragraph being composed and the one above it; the first line of a paragraph
  // is spaced against the latter.
  Facts here, before;
  LineEstimate est;
  MeasuredParagraph measured;
  std::vector<double> advances;
  // In mode 0, height runs to the last baseline less that line's ascent; the ascent is added back
  // at the end. At 10 pt, ascent 0.8 and leading 12, two lines give 0, then 12, and 12 + 8 = 20 is
  // the second baseline.
  double height = 0, prev_leading = 0, prev_size = 0;
  std::optional<double> prev_centred;  // the line above's centred ascent, where its paragraph is CJK
  bool any_line = false;
  auto space = [](const Facts& f, std::string_view key) { return number_or(f.attrs, key, 0); };

  // Mode 0: baseline to baseline from the line above.
  auto indesign_line = [&](const ComposedLine& line) {
    const Facts& above = line.first ? before : here;
    const double size = line_point_size(line, measured, here.attrs);
    const double ratio = number_or(here.attrs, "AutoLeading", 120) / 100;
    double leading = line.items.empty() ? ratio * size : 0;
    // The tallest item decides: at 120 percent, sizes 10 and 14 give max(12, 16.8) = 16.8. An
    // item's own leading replaces its automatic one.
    for (const MeasuredItem& it : line.items) leading = std::fmax(leading, it.metrics->leading ? *it.metrics->leading : ratio * it.metrics->size);
    const double object = tall_objects ? inline_object_height(*paragraphs[line.paragraph], line) : 0;
    leading = std::fmax(leading, object);
    // The first line of the story has no baseline above it, so its place follows from the frame's
    // first baseline setting.
    if (!any_line) {
      double first;
      if (first_baseline_kind.empty() || first_baseline_kind == "EmboxHeight") {
        first = here.ascent * size;
      } else if (first_baseline_kind == "XHeight" || first_baseline_kind == "CapHeight") {
        first = 0;
        for (const MeasuredItem& it : line.items)
          first = std::fmax(first, it.metrics->size * (first_baseline_kind == "XHeight" ? it.metrics->x_height : it.metrics->cap_height));
      } else if (first_baseline_kind == "LeadingOffset") {
        first = leading;
      } else {
        first = 0.8 * size;
      }
      // An object taller than the text pushes the first baseline down to its own height; without
      // tall_objects this is 0 and changes nothing.
      first = std::fmax(first, object);
      est.first_baseline = first;
      height = first - here.ascent * size;
    } else {
      // Moves the baseline by exactly one leading: the two ascents cancel out what height leaves
      // off for each line.
      const double baseline_rule = leading + above.ascent * prev_size - here.ascent * size;
      double distance = baseline_rule;
      // The leading models apply only between two CJK paragraphs or inside one. An unknown model
      // keeps the baseline rule, and so does Roman when either line has no centred ascent.
      if (here.cjk && above.cjk) {
        std::string_view model = attr_text(here.attrs, "LeadingModel").value_or("LeadingModelAkiBelow");
        if (model == "LeadingModelAkiBelow") {
          // This model puts the gap below a line, so the leading of the line above sets the
          // distance.
          distance = prev_leading;
        } else if (model == "LeadingModelAkiAbove") {
          distance = leading + prev_size - size;
        } else if (model == "LeadingModelCenter") {
          distance = leading + 0.5 * prev_size - 0.5 * size;
        } else if (model == "LeadingModelRoman") {
          auto centred = centred_line_ascent(line.items);
          if (prev_centred && centred) distance = leading + *prev_centred - *centred;
        }
      }
      height += distance;
      if (line.first) height += space(above, "SpaceAfter") + space(here, "SpaceBefore");
    }
    // Read only when the line above is CJK as well, so a value left from before a paragraph of
    // another kind is not used.
    if (here.cjk) prev_centred = centred_line_ascent(line.items);
    prev_leading = leading;
    prev_size = size;
  };
  // Modes 1 and 2: the paragraph's leading, else the tallest line height of the line's items.
  auto word_line = [&](const ComposedLine& line) {
    // Here the space before counts for the story's first paragraph too, while mode 0 adds it only
    // between paragraphs.
    if (line.first) est.height += space(here, "SpaceBefore");
    if (here.leading) {
      est.height += *here.leading;
    } else if (!line.items.empty()) {
      double h = 0;
      for (const MeasuredItem& it : line.items) h = std::fmax(h, it.metrics->size * it.metrics->line_metric);
      est.height += h;
    } else {
      const std::vector<MeasuredItem>& items = measured.items;
      // A line without items takes the line height of the paragraph's first item, or 1.2 times the
      // size when the paragraph has none.
      est.height += line_point_size(line, measured, here.attrs) * (items.empty() ? 1.2 : items.front().metrics->line_metric);
    }
    if (line.last) est.height += space(here, "SpaceAfter");
  };

  for (size_t pi = 0; pi < paragraphs.size(); ++pi) {
    const udm::Paragraph& p = *paragraphs[pi];
    // Hands the finished paragraph's facts on and resets the current ones, so that a paragraph
    // without a face gets the ascent 0.8 and not that of its predecessor.
    before = std::exchange(here, Facts{});
    here.attrs = paragraph_view(document, p, cache);
    if (mode == 0) {
      here.face = first_visible_face(document, p, faces, cache);
      if (here.face) here.ascent = here.face->body_top();
      here.cjk = uses_cjk_composer(here.attrs);
    } else {
      here.leading = para_leading(document, p, nullptr, cache);
      // Modes 1 and 2 set a first baseline only when the story's first paragraph has a leading;
      // otherwise the field keeps its default.
      if (pi == 0 && here.leading) est.first_baseline = 0.8 * *here.leading + space(here, "SpaceBefore");
    }
    paragraph_lines(document, p, pi, here.attrs, faces, width, mode == 1, false, cache, measured, advances,
                    [&](const ComposedLine& line) {
      if (mode == 0) indesign_line(line);
      else word_line(line);
      any_line = true;
      ++est.line_count;
      return true;
    });
    // One estimated character makes the whole result empty. The test has to come before the next
    // paragraph, which clears the flag.
    if (measured.estimated) return std::nullopt;
  }
  if (mode == 0) {
    // Brings the height down to the last baseline, or in a CJK paragraph by the full body height,
    // to the bottom of the last line's box.
    if (!here.cjk) height += here.ascent * prev_size;
    else height += (here.face ? here.face->body_height() : 1.0) * prev_size;
    est.height = height;
  }
  return est;
}

}  // namespace

std::optional<LineEstimate> compose_lines(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                          std::string_view first_baseline_kind, const Faces& faces, int mode,
                                          double width, const SlotCache* cache) {
  return estimate_lines(document, paragraphs, first_baseline_kind, faces, mode, width, cache, false);
}

std::optional<double> text_above_table(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                       std::string_view first_baseline_kind, const Faces& faces, double width) {
  auto est = estimate_lines(document, paragraphs, first_baseline_kind, faces, 0, width, nullptr, true);
  // This also covers an empty list, so that paragraphs.back() below has an element to return.
  if (!est) return std::nullopt;
  // Below the last baseline as the threaded flow leaves it: the paragraph's space after, then the
  // gap.
  const AttrView last = paragraph_view(document, *paragraphs.back());
  return est->height + number_or(last, "SpaceAfter", 0) + kTableGap;
}

std::optional<LineEstimate> compose_lines(const body::Ctx& ctx, const std::vector<const udm::Paragraph*>& paragraphs,
                                          std::string_view first_baseline_kind, int mode, double width) {
  // The write's faces hold the document's own faces where the font store has them, so mode 0
  // measures InDesign's fonts wherever they are known.
  if (ctx.faces.empty()) return std::nullopt;
  // Passes on the context's attribute cache, so that styles resolved elsewhere in the same write
  // are not resolved again.
  return compose_lines(ctx.doc, paragraphs, first_baseline_kind, ctx.faces, mode, width, &ctx.attr_cache);
}

std::optional<uint64_t> composed_line_count(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                            const Faces& faces, int mode, double width, const SlotCache* cache) {
  if (paragraphs.empty()) return std::nullopt;
  uint64_t count = 0;
  MeasuredParagraph measured;
  std::vector<double> advances;
  for (size_t pi = 0; pi < paragraphs.size(); ++pi) {
    const udm::Paragraph& p = *paragraphs[pi];
    // The lines are counted and dropped; measured and advances are reused, so memory stays at one
    // paragraph's worth. Only mode 1 builds strict lines.
    paragraph_lines(document, p, pi, paragraph_view(document, p, cache), faces, width, mode == 1, false, cache, measured,
                    advances, [&](const ComposedLine&) {
      ++count;
      return true;
    });
    if (measured.estimated) return std::nullopt;
  }
  return count;
}

std::optional<uint64_t> composed_line_count(const body::Ctx& ctx, const std::vector<const udm::Paragraph*>& paragraphs,
                                            int mode, double width) {
  if (ctx.faces.empty()) return std::nullopt;
  return composed_line_count(ctx.doc, paragraphs, ctx.faces, mode, width, &ctx.attr_cache);
}

namespace {

// Whether the paragraph surely has a second line at the width. A line holds at least the widths
// of its characters and objects (its tabs add to them), so once their sum passes the first line's
// room the paragraph has a second line: the items are measured only so far, and the paragraph is
// composed only when it may fit.
bool passes_first_line(const udm::Document& document, const udm::Paragraph& paragraph, const AttrView& attrs,
                       const Faces& faces, double width, bool strict, const SlotCache* cache) {
  const double room = width - attr_number(attrs, "LeftIndent").value_or(0) -
                      attr_number(attrs, "FirstLineIndent").value_or(0) - attr_number(attrs, "RightIndent").value_or(0);
  // The line builder's tolerance (-0.01 strict, 0.045 else) and a little more for the sum's rounding.
  const double tolerance = strict ? -0.005 : 0.05;
  double sum = 0;
  size_t index = 0;
  bool longer = false;
  MeasuredParagraph measured;
  visit_items(document, paragraph, attrs, cache, faces, !strict, true, measured, [&](MeasuredItem&& it) {
    // Tabs are left out, because their width is not known before the line is built and can only
    // make the line longer.
    if (!it.is_tab) sum += it.width;
    const double tracking = strict ? 0 : it.metrics->tracking;
    // The same test as in fill_line: neither a space nor the first item can overflow a line. The
    // last term grows with the sum to cover its rounding, so a doubtful case is left to the full
    // composition.
    if (index++ > 0 && !it.is_tab && !it.is_space && sum - tracking > room + tolerance + 1e-9 * std::fabs(sum)) longer = true;
    return !longer;
  });
  return longer;
}

}  // namespace

bool composes_to_one_line(const udm::Document& document, const udm::Paragraph& paragraph, const Faces& faces,
                          double width, int mode, const SlotCache* cache) {
  const AttrView attrs = paragraph_view(document, paragraph, cache);
  // The cheap test comes first and stops at the item that overflows, so a long paragraph is not
  // composed just to learn that it is long.
  if (passes_first_line(document, paragraph, attrs, faces, width, mode == 1, cache)) return false;
  auto lines = composed_line_count(document, {&paragraph}, faces, mode, width, cache);
  // Without an estimate the answer is false, the same as for several lines.
  return lines && *lines == 1;
}

body::LineMetrics para_line_metrics(const udm::Document& document, const udm::Paragraph& paragraph, const Faces& faces,
                                    bool single_line, bool em_box, const SlotCache* cache) {
  body::LineMetrics out;
  const AttrView attrs = paragraph_view(document, paragraph, cache);
  struct Char {
    double size, em, ascent;
    bool em_box;
  };
  // The characters of the first line before a forced break, up to 40; their sizes and heights
  // only, so nothing is measured.
  std::vector<Char> chars;
  MeasuredParagraph unmeasured;
  visit_items(document, paragraph, attrs, cache, faces, true, false, unmeasured, [&](MeasuredItem&& it) {
    if (it.character == char32_t{0x2028}) return false;
    if (!it.character || it.is_tab || it.is_object || is_white_space(*it.character)) return true;
    double ascent = em_box ? (std::isnan(it.metrics->metric_d) ? 0.8 : it.metrics->metric_d) : it.metrics->metric_c;
    chars.push_back({it.metrics->size, em_box ? 1.0 : it.metrics->metric_b, ascent, !std::isnan(it.metrics->metric_d)});
    return chars.size() < 40;
  });
  // Without a visible character, or when the first has no em box ascent, the result keeps its
  // defaults.
  if (chars.empty() || !chars.front().em_box) return out;
  double size = 0;
  for (const Char& ch : chars) size = std::fmax(size, ch.size);
  // The dominant character: the most frequent (size, em height, ascent) in thousandths, ties to
  // the larger size.
  std::map<std::tuple<long long, long long, long long>, std::pair<size_t, size_t>> counts;  // -> count, first index
  // Whole thousandths make nearly equal values share a key: 10.0004 and 10.0001 both become 10000.
  auto thousandths = [](double v) { return support::truncate_to<long long>(v * 1000); };
  for (size_t i = 0; i < chars.size(); ++i) {
    auto [it, fresh] = counts.try_emplace({thousandths(chars[i].size), thousandths(chars[i].em), thousandths(chars[i].ascent)},
                                          std::pair<size_t, size_t>{0, i});
    ++it->second.first;
  }
  const Char* dominant = &chars.front();
  size_t best = 0;
  long long best_size = 0;
  // The map runs through the keys in ascending order and a tie needs a strictly larger size to
  // win, so the result does not depend on the order of the characters.
  for (const auto& [key, entry] : counts)
    if (entry.first > best || (entry.first == best && std::get<0>(key) > best_size)) {
      best = entry.first;
      best_size = std::get<0>(key);
      dominant = &chars[entry.second];
    }
  out.max_size = size;
  if (uses_cjk_composer(attrs)) {
    double e = 0;
    bool same = true, all_em_box = true;
    for (const Char& ch : chars) {
      // The tallest em height among the characters; the others are centred in it below.
      e = std::fmax(e, ch.size * ch.em);
      same = same && std::fabs(ch.size * ch.em - chars.front().size * chars.front().em) <= 1e-6;
      all_em_box = all_em_box && ch.em_box;
    }
    // Centring needs either equal heights throughout, or an em box for each character together
    // with a single line or the Center model. Other mixed lines take the largest size as their
    // height.
    if (same || (all_em_box && (single_line || attr_text(attrs, "LeadingModel") == "LeadingModelCenter"))) {
      // Half of the height a character leaves free goes above it: size 10, em 1 and ascent 0.88 in
      // a line of 20 give 8.8 + 5 = 13.8.
      auto baseline = [&](const Char& ch) { return ch.size * ch.ascent + (e - ch.size * ch.em) / 2; };
      out.first_baseline = baseline(*dominant);
      out.em_height = e;
      out.line_baseline = out.first_baseline;
      // The line's baseline is the lowest that a character asks for, while first_baseline stays
      // that of the dominant one.
      for (const Char& ch : chars) out.line_baseline = std::fmax(out.line_baseline, baseline(ch));
      out.mixed = !same;
      out.kind = 0;
    } else {
      out.first_baseline = out.line_baseline = size * chars.front().ascent;
      out.em_height = size;
      out.mixed = true;
      out.kind = 1;
    }
    return out;
  }
  double top = 0, em = 0;
  for (const Char& ch : chars) {
    top = std::fmax(top, ch.size * ch.ascent);
    em = std::fmax(em, ch.size * ch.em);
  }
  out.first_baseline = out.line_baseline = top;
  out.em_height = em;
  out.mixed = false;
  // Here mixed means that the ascents differ by more than rounding, not that the sizes do.
  for (const Char& ch : chars) out.mixed = out.mixed || std::fabs(ch.size * ch.ascent - top) > 1e-6;
  out.kind = 0;
  return out;
}

// ---- overflow point -------------------------------------------------------------------------

OverflowPoint find_overflow_point(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs,
                                  const Faces& faces, double width, double height) {
  using Kind = OverflowPoint::Kind;
  // An empty story gives the same default point as one whose lines all fit.
  if (paragraphs.empty()) return {};
  // A paragraph whose first visible character has no face gives no estimate rather than a guess.
  for (const udm::Paragraph* p : paragraphs) {
    bool visible = false;
    for (const udm::TextRun& run : p->runs) {
      const auto* text = std::get_if<udm::content::Text>(&run.content);
      if (!text) continue;
      for (size_t pos = 0; pos < text->text.size() && !visible;) {
        char32_t c = support::decode_utf8(text->text, pos);
        visible = !is_white_space(c) && !is_control(c);
      }
      if (visible) break;
    }
    // A paragraph of blanks alone has no visible character and does not stop the estimate.
    if (visible && !first_visible_face(document, *p, faces)) return {Kind::NoEstimate};
  }
  // Composed a paragraph at a time, up to the line that does not fit.
  std::optional<OverflowPoint> found;
  double acc = 0;
  MeasuredParagraph measured;
  std::vector<double> advances;
  for (size_t pi = 0; pi < paragraphs.size() && !found; ++pi) {
    const udm::Paragraph& p = *paragraphs[pi];
    const AttrView attrs = paragraph_view(document, p);
    const std::optional<double> leading = para_leading(document, p);
    // Lines are strict here, and the paragraph's own composer decides on CJK breaks.
    paragraph_lines(document, p, pi, attrs, faces, width, true, false, nullptr, measured, advances,
                    [&](const ComposedLine& line) {
      // Added before the test, so the space before a paragraph can by itself push it past the
      // frame.
      if (line.first) acc += number_or(attrs, "SpaceBefore", 0);
      // The test looks at the top of the line: with a height of 100, a line that starts at 99
      // still fits and one that starts at 100 does not.
      if (acc >= height) {
        if (line.first) {
          found = OverflowPoint{Kind::AtParagraph, pi};
        } else if (line.items.empty() || !line.items.front().source()) {
          found = OverflowPoint{Kind::NoEstimate};
        } else {
          const auto [run, offset] = *line.items.front().source();
          found = OverflowPoint{Kind::InParagraph, pi, run, offset};
        }
        // Ends this paragraph's lines; the outer loop then ends because found is set.
        return false;
      }
      double h;
      if (leading) {
        h = *leading;
      } else if (!line.items.empty()) {
        h = 0;
        for (const MeasuredItem& it : line.items) h = std::fmax(h, it.metrics->size * it.metrics->line_metric);
      } else {
        const std::vector<MeasuredItem>& items = measured.items;
        h = std::fmax(0.0, (items.empty() ? 1.2 : items.front().metrics->line_metric) * std::fmax(number_or(attrs, "PointSize", 12), 0.0));
      }
      acc += h;
      if (line.last) acc += number_or(attrs, "SpaceAfter", 0);
      return true;
    });
  }
  return found.value_or(OverflowPoint{});
}

// ---- threaded story flow --------------------------------------------------------------------

namespace {

// Bounds the search in wrap_line_span, which could otherwise go on for very long between tall
// obstacles.
constexpr int kWrapTries = 200;
constexpr double kSmallestWrapMove = 0.1;

// Infinite values fall back here as well as NaN, and only the attributes given are read, not those
// of a style.
double own_number_or(const udm::PropertyMap& attrs, std::string_view key, double fallback) {
  const udm::PropertyValue* v = attrs.get(key);
  auto d = v ? v->as_f64() : std::nullopt;
  return d && std::isfinite(*d) ? *d : fallback;
}

double table_attr_or(const udm::Table& table, std::string_view key, double fallback) {
  return own_number_or(table.attrs, key, fallback);
}

// The estimated height of a table: rows from their explicit heights and their cells' text.
double flow_table_height(const udm::Document& document, const udm::Table& table, const Faces& faces) {
  double total = 0;
  for (const udm::TableRow& row : table.rows) {
    double h = row.height.value_or(0);
    for (const udm::TableCell& cell : row.cells) {
      // A cell over several rows is left out, since its full height would otherwise be charged to
      // its first row.
      if (cell.row_span >= 2) continue;
      // The cell's own inset wins over the table's, and 4 is used when neither has one.
      auto inset = [&](std::string_view key) {
        const udm::PropertyValue* v = cell.attrs.get(key);
        auto d = v ? v->as_f64() : std::nullopt;
        return d ? *d : table_attr_or(table, key, 4);
      };
      double width = 0;
      const uint32_t span = std::max<uint32_t>(cell.column_span, 1);
      // The second condition guards against a span that reaches past the known columns.
      for (uint32_t c = cell.column; c < cell.column + span && c < table.column_widths.size(); ++c) width += table.column_widths[c];
      width = std::fmax(1, width - inset("TextLeftInset") - inset("TextRightInset"));
      double cell_h = inset("TextTopInset") + inset("TextBottomInset");
      bool first = true;
      for (const udm::Block& b : cell.blocks) {
        const udm::Paragraph* p = b.paragraph();
        if (!p) continue;
        const AttrView attrs = paragraph_view(document, *p);
        const MeasuredParagraph measured = paragraph_items(document, *p, faces, true);
        const std::vector<MeasuredItem>& items = measured.items;
        uint64_t lines = 0;
        // Only the number of lines is wanted, so no advances are asked for. The loop ends because
        // fill_line moves on by at least one item.
        for (size_t start = 0; start < items.size(); ++lines) start = fill_line(items, start, width, 0, {}, false, true);
        lines = std::max<uint64_t>(lines, 1);
        double size = number_or(attrs, "PointSize", 12);
        for (const MeasuredItem& it : items) size = std::fmax(size, it.metrics->size);
        auto own = attr_number(attrs, "Leading");
        const double leading = own && *own > 0 ? *own : number_or(attrs, "AutoLeading", 120) / 100 * size;
        const double after = number_or(attrs, "SpaceAfter", 0);
        // The first paragraph's first line counts with its size instead of a full leading, and its
        // space before is dropped: 3 lines at 10 pt with leading 12 take 10 + 24 = 34.
        if (first) cell_h += size + leading * static_cast<double>(lines - 1) + after;
        else cell_h += leading * static_cast<double>(lines) + number_or(attrs, "SpaceBefore", 0) + after;
        first = false;
      }
      // The explicit row height is a minimum: a cell with more text makes the row taller.
      h = std::fmax(h, cell_h);
    }
    total += h;
  }
  return total;
}

}  // namespace

// Finds the room for a line at or below the given baseline. While the obstacles leave too little,
// the line moves down and is tried again. Width and start mean something only when the result is
// marked as narrowed.
LineSpan wrap_line_span(const std::vector<WrapObstacle>& obstacles, double line_left, double line_right,
                        double column_top, double baseline, double size, double leading, bool snap) {
  std::vector<std::pair<double, double>> blocked;
  for (int attempt = 0; attempt < kWrapTries; ++attempt) {
    // The line's box reaches 0.8 of the size above the baseline and 0.2 below it.
    const double top = column_top + baseline - 0.8 * size, bottom = column_top + baseline + 0.2 * size;
    blocked.clear();
    double lowest = -INFINITY;
    for (const WrapObstacle& o : obstacles) {
      if (!(o.top < bottom - 0.01 && o.bottom > top + 0.01)) continue;
      double l = o.left, r = o.right;
      if (o.contour) {
        l = INFINITY, r = -INFINITY;
        for (const std::vector<udm::Point>& line : o.polylines)
          for (const udm::Point& pt : line) {
            const double d = pt[1] < top ? top - pt[1] : pt[1] > bottom ? pt[1] - bottom : 0;
            if (d > o.offset) continue;
            // Each contour point blocks a circle with the offset as its radius, cut at the line's
            // nearest edge: with offset 5 and a point 3 above the line, it reaches sqrt(25 - 9) =
            // 4 to each side.
            const double h = std::sqrt(std::fmax(0, o.offset * o.offset - d * d));
            l = std::fmin(l, pt[0] - h), r = std::fmax(r, pt[0] + h);
          }
        // The bounds are still infinite when no point came near enough, so the obstacle does not
        // touch this line.
        if (!(l <= r)) continue;
      }
      if (!(l < line_right && r > line_left)) continue;
      blocked.emplace_back(std::fmax(l, line_left), std::fmin(r, line_right));
      // Only obstacles that block this line count, so a move clears these and not one further
      // down.
      lowest = std::fmax(lowest, o.bottom);
    }
    if (blocked.empty()) return {baseline, false, 0, 0};
    sort_blocked_stretches(blocked);
    double free_total = 0, cursor = line_left;
    std::optional<double> first_gap;
    auto gap = [&](double from, double to) {
      // A gap narrower than half the size holds no text, so it neither starts the line nor adds to
      // its room.
      if (to - from < 0.5 * size) return;
      if (!first_gap) first_gap = from;
      free_total += to - from;
    };
    for (const auto& [l, r] : blocked) {
      gap(cursor, l);
      // Stretches may overlap or lie inside one another, and the maximum keeps the cursor from
      // going back.
      cursor = std::fmax(cursor, r);
    }
    gap(cursor, line_right);
    // At 10 pt, a line from 0 to 100 blocked from 40 to 60 has two gaps of 40: the result starts
    // at 0 and is 80 wide, above the 20 needed. The gaps on both sides are treated as one line.
    if (first_gap && free_total >= 2 * size) return {baseline, true, *first_gap, free_total};
    double move = lowest - top;
    // Snapped moves are whole leadings, rounded down but at least one: 30 at leading 12 moves 24,
    // and the next try goes on from there. Unsnapped moves have a smallest step, so that each try
    // makes progress.
    if (snap && leading > 0) move = std::fmax(1, std::trunc(move / leading)) * leading;
    else move = std::fmax(move, kSmallestWrapMove);
    baseline += move;
  }
  return {baseline, false, 0, 0};
}

std::optional<StoryFlow> build_lines(const udm::Document& document, const std::vector<udm::Block>& blocks,
                                     const std::vector<FlowFrame>& frames, const Faces& faces, bool allow_tables,
                                     const std::vector<std::vector<WrapObstacle>>& obstacles, bool snap) {
  // A flow needs at least two frames; with fewer there is no place where the text passes from one
  // to the next.
  if (frames.size() < 2) return std::nullopt;
  struct Entry {
    bool table;
    size_t index;  // paragraph index, or block index of a table
  };
  std::vector<Entry> entries;
  StoryFlow flow;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const udm::Block& b = blocks[i];
    // Anchored blocks are placed with the paragraph that holds them, so they take no part in the
    // flow and do not rule it out.
    const bool anchored = b.meta().ext.contains("anchored_in");
    if (b.image() && !anchored) return std::nullopt;
    if (b.table() && !anchored && !allow_tables) return std::nullopt;
    if (anchored || b.image()) continue;
    if (b.table()) {
      entries.push_back({true, i});
    } else {
      // Recorded before the push, so the index is that of the paragraph about to be added.
      entries.push_back({false, flow.paragraphs.size()});
      flow.paragraphs.push_back(b.paragraph());
    }
  }
  std::vector<AttrView> attrs;
  std::vector<ParaTabStops> stops;
  for (const udm::Paragraph* p : flow.paragraphs) {
    attrs.push_back(paragraph_view(document, *p));
    flow.items.push_back(paragraph_items(document, *p, faces, true));
    // attrs, items and stops get one element per paragraph in the same order, since a single index
    // reads all three below.
    stops.push_back(para_tab_stops(attrs.back(), paragraph_tab_stops(document, *p)));
  }
  flow.frame_items.assign(frames.size(), {});
  flow.first_frame.assign(flow.paragraphs.size(), std::nullopt);
  static const std::vector<WrapObstacle> kNone;

  size_t e = 0, start = 0;  // the entry, and a paragraph's first item not yet placed
  bool continued = false;   // the paragraph began in an earlier frame
  bool fresh = true, empty_line = false;  // the entry not begun yet; an empty line still to place
  // e, start, continued, fresh and empty_line carry over from frame to frame; pos, placed and full
  // start anew in each.
  for (size_t f = 0; f < frames.size() && e < entries.size(); ++f) {
    const FlowFrame& frame = frames[f];
    const udm::TextFramePrefs* prefs = frame.prefs;
    const std::array<double, 4> inset = prefs ? prefs->inset : std::array<double, 4>{};
    const double left = frame.x + inset[1], top = frame.y + inset[0];
    // The 0.01 of slack keeps a line that fits exactly from being lost to rounding.
    double width = frame.width - inset[1] - inset[3], available = frame.height - inset[0] - inset[2] + 0.01;
    if (prefs && prefs->own_size) {
      width = (*prefs->own_size)[0];
      available = std::fmax((*prefs->own_size)[1] - inset[0] - inset[2], 0.01);
    }
    const bool leading_offset = prefs && prefs->first_baseline_offset == "LeadingOffset";
    // The obstacle list may be shorter than the frame list; frames beyond its end have none.
    const std::vector<WrapObstacle>& obs = f < obstacles.size() ? obstacles[f] : kNone;
    const bool later = f + 1 < frames.size();
    double pos = 0;
    bool placed = false, full = false;
    while (e < entries.size() && !full) {
      const Entry& entry = entries[e];
      if (entry.table) {
        const udm::Table& t = *blocks[entry.index].table();
        const double h = flow_table_height(document, t, faces) + table_attr_or(t, "SpaceBefore", 0) +
                         table_attr_or(t, "SpaceAfter", 0);
        const double table_top = placed ? pos + kTableGap : 0;
        // A table moves on only when something stands above it and another frame follows. At the
        // top of a frame it is placed even if it is too tall, or it would never be placed at all.
        if (placed && later && table_top + h > available) {
          full = true;
          break;
        }
        flow.tables.emplace_back(entry.index, f);
        pos = table_top + h;
        placed = true;
        ++e;
        continue;
      }
      const size_t pi = entry.index;
      const std::vector<MeasuredItem>& items = flow.items[pi].items;
      const AttrView& a = attrs[pi];
      const double auto_leading = number_or(a, "AutoLeading", 120) / 100;
      const double left_indent = number_or(a, "LeftIndent", 0), right_indent = number_or(a, "RightIndent", 0);
      const double first_indent = number_or(a, "FirstLineIndent", 0), space_before = number_or(a, "SpaceBefore", 0);
      // Set only when the paragraph begins: on resuming in the next frame, an empty line still to
      // be placed must not be forgotten.
      if (fresh) empty_line = items.empty();
      fresh = false;
      bool first_line = start == 0 && !continued;
      std::optional<double> estimate;  // the narrowing estimate's last baseline
      while (start < items.size() || empty_line) {
        const double ref_size = start < items.size() ? items[start].metrics->size : 12;
        const double origin = left_indent + (first_line ? first_indent : 0);
        double line_width = width - origin - right_indent;
        // The line's room depends on its height and its height on what fits, so the baseline is
        // first estimated from the line's first item alone.
        if (!obs.empty() && !empty_line) {
          const double est_l = items[start].metrics->leading.value_or(auto_leading * ref_size);
          const double est = !placed && !estimate ? (leading_offset ? est_l : 0.8 * ref_size)
                                                  : estimate.value_or(pos) + est_l + (first_line ? space_before : 0);
          const LineSpan span = wrap_line_span(obs, left + origin, left + origin + line_width, top, est, ref_size, est_l, snap);
          if (span.narrowed) line_width = span.width;
          estimate = span.baseline;
        }
        // Only an empty line ends where it starts; the wider CJK break rules are used for all
        // others.
        const size_t end = empty_line ? start : fill_line(items, start, line_width, origin, stops[pi], false, true);
        double s = ref_size, L = 0;
        for (size_t k = start; k < end; ++k) {
          s = std::fmax(s, items[k].metrics->size);
          L = std::fmax(L, items[k].metrics->leading.value_or(auto_leading * items[k].metrics->size));
        }
        if (end == start) L = auto_leading * s;
        // The first line of a frame stands at its leading or at 0.8 of its size, without space
        // before. Later ones follow by their leading: from 20 at leading 12 to 32, plus the space
        // before if a paragraph begins.
        double baseline = !placed ? (leading_offset ? L : 0.8 * s) : pos + L + (first_line ? space_before : 0);
        // Repeated with the line's real size and leading over the whole column; only the baseline
        // is used, as the line is already filled.
        if (!obs.empty()) baseline = wrap_line_span(obs, left, left + width, top, baseline, s, L, snap).baseline;
        // The text below the baseline must fit as well. The first line of a frame is placed in any
        // case, so no frame is passed over because of one tall line.
        if (placed && baseline + 0.2 * s > available) {
          full = true;
          break;
        }
        if (first_line) flow.first_frame[pi] = f;
        for (size_t k = start; k < end; ++k) flow.frame_items[f].emplace_back(pi, k);
        pos = baseline;
        placed = true;
        first_line = false;
        // The empty line stands for no item, so the paragraph is finished once it is placed.
        if (empty_line) {
          empty_line = false;
          break;
        }
        start = end;
        // A paragraph that ends in a forced line break ends with an empty line.
        empty_line = end == items.size() && items[end - 1].character == char32_t{0x2028};
      }
      if (full) {
        // Keeps the next frame from treating the rest of the paragraph as its beginning, with
        // first line indent and space before. A paragraph of which nothing was placed yet stays a
        // new one.
        continued = continued || start > 0 || flow.first_frame[pi].has_value();
        break;
      }
      pos += number_or(a, "SpaceAfter", 0);
      start = 0;
      continued = false;
      fresh = true;
      ++e;
      // With such a break type the next entry starts in the next frame, so the loop for this one
      // ends early. In the last frame the text just goes on.
      if (auto kind = flow.paragraphs[pi]->attrs.text("ParagraphBreakType"); kind && *kind != "Anywhere" && later) break;
    }
  }
  return flow;
}

}  // namespace docx
