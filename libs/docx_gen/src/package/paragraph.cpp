// The paragraph writer: style, numbering, spacing and leading, breaks, indents, tab stops, rules
// and frame shading, then the runs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "docx/math/mathml_omml.h"
#include "docx/package/styles.h"
#include "context/para_runs.h"
#include "images/shape_color.h"
#include "images/media.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "context/util.h"

namespace docx::body {

// ---- colours --------------------------------------------------------------------------------

std::optional<std::string> swatch_hex(Ctx& ctx, std::optional<std::string_view> swatch, std::optional<double> tint_pct) {
  // A missing swatch and an unknown one both give nullopt, but only the unknown one leaves a
  // warning. Callers then choose a default of their own: a paragraph rule becomes "auto", while a
  // frame without any colour gets no borders at all.
  if (!swatch) return std::nullopt;
  auto it = ctx.doc.swatches.find(*swatch);
  if (it == ctx.doc.swatches.end()) {
    // Swatch/None is the normal way to say "no colour", so it gives no colour without a note even
    // when the registry has no entry for it.
    if (*swatch != "Swatch/None")
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX006",
                          "swatch " + std::string(*swatch) + " not found in the color registry; cell color omitted");
    return std::nullopt;
  }
  // The converter is asked first and takes the tint itself. When it has no answer for this swatch,
  // the RGB value stored in the registry is used below.
  if (ctx.colors)
    if (auto rgb = images::swatch_tint_rgb(*ctx.colors, *swatch, tint_pct)) return hex_rgb(*rgb);
  if (!it->second.rgb) return std::nullopt;
  udm::Rgb rgb = *it->second.rgb;
  // Only a tint from 0 up to but not including 100 changes the colour. 100 is the full colour
  // already, and values outside the range, negative ones included, leave it untouched.
  if (tint_pct && *tint_pct >= 0 && *tint_pct < 100) rgb = udm::tint_rgb(rgb, *tint_pct);
  return hex_rgb(rgb);
}

// ---- paragraph rules ------------------------------------------------------------------------

std::optional<double> rule_attr_f64(const AttrView& attrs, std::string_view side, std::string_view suffix) {
  // The side and suffix are joined into one attribute name: "Above" and "Offset" read
  // RuleAboveOffset.
  std::string key = "Rule";
  key += side;
  key += suffix;
  return attr_number(attrs, key);
}

namespace {

// One note per code and document: the first paragraph's text, with how many more met the case.
void rule_note(Ctx& ctx, std::string_view code, std::string message) {
  // try_emplace keeps the first message and ignores later ones. The count starts at 0 and is
  // raised on every call, so it stands at 1 after the first paragraph.
  auto [it, fresh] = ctx.tally.rule_notes.try_emplace(std::string(code), std::move(message), 0);
  ++it->second.second;
}

}  // namespace

// Returns either a border or a shading colour, never both; a side whose rule is switched off
// returns neither. Settings Word borders cannot express are replaced by the nearest value and
// reported through rule_note, so a long document gets one note per code instead of one per
// paragraph.
ParaRule para_rule_borders(Ctx& ctx, const AttrView& attrs, std::string_view side, std::string_view paragraph_id) {
  // Most paragraphs have no rule: the literal keys find it without building one.
  if (!(side == "Above" ? attr_on(attrs, "RuleAbove") : side == "Below" ? attr_on(attrs, "RuleBelow")
                                                                        : attr_on(attrs, "Rule" + std::string(side))))
    return {};
  std::string prefix = "Rule" + std::string(side);
  double weight = rule_attr_f64(attrs, side, "LineWeight").value_or(1);
  double offset = rule_attr_f64(attrs, side, "Offset").value_or(0);
  std::string id(paragraph_id), s(side);
  // A rule moved up into the line by at most its own weight lies behind the text.
  bool reversed = offset < 0 && weight >= -offset;
  // The test for a reversed rule has to come before this block, because the offset is set to 0
  // here. With weight 12 and offset -3 the rule counts as reversed (12 >= 3); with weight 2 and
  // offset -3 it does not, and becomes a border with space 0.
  if (offset < 0) {
    rule_note(ctx, "DOCX044",
              "paragraph " + id + " rule " + s + " offset " + fixed1(offset) +
                  " pt is negative (the rule overlaps the text in InDesign); written as 0 because Word "
                  "borders cannot overlap the text");
    offset = 0;
  }
  std::optional<std::string_view> swatch = attr_text(attrs, prefix + "Color");
  // An empty name and "Text Color" are not registry entries. Clearing them avoids the
  // unknown-swatch warning and leads to the border colour "auto" at the end.
  if (swatch && (swatch->empty() || *swatch == "Text Color")) swatch.reset();
  std::optional<std::string> color = swatch_hex(ctx, swatch, rule_attr_f64(attrs, side, "Tint"));
  // A reversed rule is returned as paragraph shading, which Word draws behind the text. Without a
  // usable colour there is nothing to shade with, so it goes on as an ordinary border.
  if (reversed && color) return {std::nullopt, std::move(color)};
  // Border size is counted in eighths of a point and space in whole points. A 1 pt rule gives 8; a
  // 0.1 pt rule rounds to 1 and is raised to 2; a 15 pt rule gives 120 and is cut to 96.
  long long sz_raw = support::round_half_away<long long>(weight * 8);
  long long space_raw = support::round_half_away<long long>(offset);
  long long sz = std::clamp<long long>(sz_raw, 2, 96);
  long long space = std::min<long long>(space_raw, 31);
  if (sz != sz_raw || space != space_raw)
    rule_note(ctx, "DOCX016",
              "paragraph " + id + " rule " + s + " weight " + support::format_shortest(weight) + " pt / offset " +
                  fixed1(offset) + " pt clamped to Word limits (sz " + num(sz) + ", space " + num(space) + ")");
  // Indents and width are read only to report them. The border that is returned does not depend on
  // them.
  std::string width(attr_text(attrs, prefix + "Width").value_or("ColumnWidth"));
  auto left = rule_attr_f64(attrs, side, "LeftIndent");
  auto right = rule_attr_f64(attrs, side, "RightIndent");
  if ((left && *left != 0) || (right && *right != 0) || width != "ColumnWidth")
    rule_note(ctx, "DOCX017",
              "paragraph " + id + " rule " + s + " has indent/width settings (width " + width +
                  "); Word borders follow the paragraph indents, so the rule spans the paragraph");
  return {ParaBorder{color.value_or("auto"), static_cast<uint32_t>(sz), static_cast<uint32_t>(std::max<long long>(space, 0))},
          std::nullopt};
}

// Gives the backing shape behind a paragraph, for flow mode in the body only: page mode, text
// boxes, headers, footers and cells get none. The result is a copy of the table entry, so the
// caller does not depend on the table while it writes.
std::optional<std::pair<std::string, BackingShape>> paragraph_frame(const Ctx& ctx, const udm::PropertyMap& ext) {
  if (ctx.page_mode || ctx.in_text_box || ctx.in_header_footer || ctx.in_cell || ctx.frame_table.empty())
    return std::nullopt;
  auto frame = ext.text("frame");
  if (!frame) return std::nullopt;
  auto it = ctx.frame_table.find(*frame);
  if (it == ctx.frame_table.end()) return std::nullopt;
  return std::pair{it->first, it->second};
}

// ---- leading facts --------------------------------------------------------------------------

size_t visible_chars(std::string_view text) {
  // One character per byte that starts a sequence: ASCII from U+0020 but DEL, and every lead
  // byte except those of U+0080..U+009F (C2 80..C2 9F).
  size_t n = 0;
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative and count as
  // ASCII.
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  // Continuation bytes (0x80 to 0xBF) fall through both tests and add nothing. In "A", tab, "é"
  // the A counts, the tab does not, C3 counts and its A9 does not, which makes 2.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = b[i];
    if (c < 0x80) n += c >= 0x20 && c != 0x7F;
    else if (c >= 0xC0) n += !(c == 0xC2 && i + 1 < text.size() && b[i + 1] >= 0x80 && b[i + 1] <= 0x9F);
  }
  return n;
}

// Looks up each run's attributes once and finds the paragraph's dominant leading, the one most
// characters are set in. The object keeps references to the document and paragraph and the cache
// pointer, so it must not outlive them. Entry i of `runs` belongs to run i of the paragraph, which
// later loops rely on.
ParagraphRuns::ParagraphRuns(const udm::Document& document, const udm::Paragraph& paragraph, const SlotCache* cache)
    : document(document), paragraph(paragraph), cache(cache), para(paragraph_view(document, paragraph, cache)) {
  runs.reserve(paragraph.runs.size());
  const AttrView own(paragraph.attrs);
  // thousandths of a point -> visible characters
  std::unordered_map<long long, uint64_t> counts;
  for (const udm::TextRun& run : paragraph.runs) {
    RunFacts& f = runs.emplace_back();
    f.view = run_view(para, document, run, cache);
    // This view stacks the run's own attributes on the paragraph's own and leaves the styles out,
    // unlike `view`.
    f.direct = own;
    f.direct.push(run.attrs);
    f.leading_attr = attr_number(f.view, "Leading");
    uint64_t n = 0;
    // `n` is the run's vote on the leading and `visible` is what it shows. Text has both; a text
    // variable shows characters but has no vote; a tab votes with one character and shows none.
    if (const auto* t = std::get_if<udm::content::Text>(&run.content)) n = f.visible = visible_chars(t->text);
    else if (const auto* v = std::get_if<udm::content::TextVariable>(&run.content)) f.visible = visible_chars(v->text);
    else if (std::holds_alternative<udm::content::Tab>(run.content)) n = 1;
    if (n == 0) continue;
    f.leading = run_leading(f.view);
    if (!f.leading) continue;
    // Rounding to thousandths of a point makes one key of leadings that differ only by
    // floating-point noise.
    counts[support::round_half_away<long long>(*f.leading * 1000)] += n;
  }
  if (!counts.empty()) {
    // On equal counts the larger leading wins, so the result does not depend on the hash map's
    // order. With 30 characters at 12 pt and 30 at 14 pt the result is 14 pt, of the Mixed kind.
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
      if (it->second > best->second || (it->second == best->second && it->first > best->first)) best = it;
    dominant_ = {counts.size() > 1 ? LeadingKind::Mixed : LeadingKind::Uniform, static_cast<double>(best->first) / 1000};
  }
  // Remembers whether some run's view has a Leading attribute equal to the dominant one, as
  // opposed to a leading that run_leading worked out without it. sets_leading answers from this
  // for the dominant value.
  sets_dominant_ = false;
  for (const RunFacts& f : runs)
    if (f.leading_attr && *f.leading_attr > 0 && std::fabs(*f.leading_attr - dominant_.leading) <= 0.01) {
      sets_dominant_ = true;
      break;
    }
}

bool ParagraphRuns::sets_leading(double leading) const {
  if (leading == dominant_.leading) return sets_dominant_;
  for (const RunFacts& f : runs)
    if (f.leading_attr && *f.leading_attr > 0 && std::fabs(*f.leading_attr - leading) <= 0.01) return true;
  return false;
}

DominantLeading dominant_run_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                     const SlotCache* cache) {
  return ParagraphRuns(document, paragraph, cache).dominant();
}

bool run_sets_leading(const udm::Document& document, const udm::Paragraph& paragraph, double leading,
                      const SlotCache* cache) {
  return ParagraphRuns(document, paragraph, cache).sets_leading(leading);
}

// True when the dominant leading comes from no Leading attribute and an inline equation is taller
// than it. write_paragraph then does not write the dominant leading as the line spacing, which
// would hold the line below the height of the equation.
bool inline_math_exceeds_leading(const ParagraphRuns& runs, const DominantLeading& d) {
  if (d.kind == LeadingKind::None) return false;
  if (auto l = attr_number(runs.para, "Leading"); l && *l > 0) return false;
  if (runs.sets_leading(d.leading)) return false;
  for (const udm::TextRun& run : runs.paragraph.runs)
    if (const auto* m = std::get_if<udm::content::Math>(&run.content); m && m->height > d.leading + 0.01) return true;
  return false;
}

bool inline_math_exceeds_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                 const DominantLeading* dom, const SlotCache* cache) {
  ParagraphRuns runs(document, paragraph, cache);
  return inline_math_exceeds_leading(runs, dom ? *dom : runs.dominant());
}

namespace {

// How far a run may reach above its baseline: the point size plus any upward shift. At 10 pt a
// shift of 3 gives 13, while a shift of -3 still gives 10, because lowered text is not credited
// with room above.
double top_extent(const AttrView& attrs) {
  double size = attr_number(attrs, "PointSize").value_or(12);
  double shift = attr_number(attrs, "BaselineShift").value_or(0);
  return size + std::max(shift, 0.0);
}

}  // namespace

double run_top_extent(const udm::Document& document, const udm::Paragraph& paragraph, const udm::TextRun& run,
                      const SlotCache* cache) {
  return top_extent(run_view(document, paragraph, run, cache));
}

namespace {

// The zero byte keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would share
// a key.
std::string frame_story_key(std::string_view story, std::string_view host) {
  std::string k(story);
  k.push_back('\0');
  k += host;
  return k;
}

}  // namespace

// Maps a story and the paragraph it is anchored in to the story's paragraph, from the body blocks
// only. When several paragraphs share a key, the first in document order stays. The values point
// into the document, so its blocks must not move or be freed while the index is in use.
std::unordered_map<std::string, const udm::Paragraph*> build_inline_frame_index(const udm::Document& document) {
  std::unordered_map<std::string, const udm::Paragraph*> index;
  for (const udm::Section& s : document.sections)
    for (const udm::Block& b : s.body) {
      const udm::Paragraph* p = b.paragraph();
      if (!p || !p->meta.story) continue;
      if (auto host = p->meta.ext.text("anchored_in")) index.try_emplace(frame_story_key(*p->meta.story, *host), p);
    }
  return index;
}

// How far the first line would stick out above its place with exact spacing. Takes the tallest
// extent on that line and, if it exceeds the leading, returns it less the 0.8 of the leading that
// lies above the baseline. With a leading of 10 and a tallest run of 24 the result is 24 - 8 = 16;
// without a known leading or anything measured it is 0.
double first_line_overshoot(const ParagraphRuns& runs, const std::unordered_map<std::string, const udm::Paragraph*>& index,
                            const DominantLeading& dom) {
  const udm::Document& document = runs.document;
  const udm::Paragraph& paragraph = runs.paragraph;
  std::optional<double> leading = para_leading(runs, dom);
  std::optional<double> tallest;
  auto raise = [&](double h) { tallest = tallest ? std::max(*tallest, h) : h; };
  size_t count = 0;
  // The frames that show one story share its paragraph: it is measured once.
  std::unordered_set<const udm::Paragraph*> measured_inner;
  for (size_t i = 0; i < paragraph.runs.size(); ++i) {
    const udm::TextRun& run = paragraph.runs[i];
    const RunFacts& facts = runs.runs[i];
    bool measured = false;
    if (std::holds_alternative<udm::content::Text>(run.content) ||
        std::holds_alternative<udm::content::TextVariable>(run.content)) {
      if (size_t n = facts.visible) {
        raise(top_extent(facts.view));
        count += n;
        measured = true;
      }
    } else if (std::holds_alternative<udm::content::Special>(run.content)) {
      raise(top_extent(facts.view));
      count += 1;
      measured = true;
    } else if (std::holds_alternative<udm::content::LineBreak>(run.content)) {
      // What follows a forced line break is on a later line and cannot stick out of the first.
      break;
    } else if (const auto* f = std::get_if<udm::content::Frame>(&run.content)) {
      // Only an inline frame with a story is looked into. The text runs of the story's indexed
      // paragraph raise the height, but they do not add to the character count.
      if (f->frame && f->frame->kind == 0 && f->frame->name_parts.second.empty() &&
          f->anchored_position == "InlinePosition" && f->story) {
        const udm::Paragraph* inner = nullptr;
        if (auto it = index.find(frame_story_key(*f->story, paragraph.id)); it != index.end()) inner = it->second;
        if (inner && measured_inner.insert(inner).second)
          for (const udm::TextRun& r : inner->runs)
            if (const auto* t = std::get_if<udm::content::Text>(&r.content); t && visible_chars(t->text) > 0)
              raise(run_top_extent(document, *inner, r, runs.cache));
      }
    }
    // Where the first line really ends is not computed: the scan stops after the run that brings
    // the count to 40 characters. That run is measured as a whole, and a frame never ends the scan
    // by itself.
    if (measured && count > 39) break;
  }
  if (leading && tallest && *tallest > *leading) return *tallest - 0.8 * *leading;
  return 0;
}

double first_line_overshoot(const udm::Document& document, const udm::Paragraph& paragraph,
                            const std::unordered_map<std::string, const udm::Paragraph*>& index,
                            const DominantLeading* dom, const SlotCache* cache) {
  ParagraphRuns runs(document, paragraph, cache);
  return first_line_overshoot(runs, index, dom ? *dom : runs.dominant());
}

// ---- the paragraph writer -------------------------------------------------------------------

namespace {

// The break gets a run of its own, because w:br may not stand directly in w:p.
void break_run(Xml& xml, std::string_view type) { xml.open("w:r").empty("w:br", {{"w:type", type}}).close("w:r"); }

// The paragraph alone sets exactly one line at the width the context gives.
bool single_line(const Ctx& ctx, const udm::Paragraph& paragraph) {
  // False also when the width is unknown or there are no faces to measure with, so callers must
  // read false as "not known to be one line".
  return ctx.text_width && !ctx.faces.empty() &&
         composes_to_one_line(ctx.doc, paragraph, ctx.faces, *ctx.text_width, 1, &ctx.attr_cache);
}

// Changes a colour by the smallest step, so that Word sees a different border while the reader
// sees the same one: 1A2B3C becomes 1A2B3D. Input that is not six hex digits, such as "auto",
// counts as black and gives 000001.
std::string alter_low_bit(std::string_view hex) {
  unsigned long v = 0;
  bool ok = hex.size() == 6;
  for (char c : hex) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) ok = false;
    else v = v * 16 + static_cast<unsigned>(d);
  }
  if (!ok) v = 0;
  v ^= 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06lX", v & 0xFFFFFF);
  return buf;
}

// The frame's backing shape as paragraph borders and shading (flow mode).
void apply_frame_shading(Ctx& ctx, ParaProps& pp, const std::string& frame_id, const BackingShape& rec, bool has_rule) {
  // The insets stay zero when no section has a text frame with this id. The indices are used as 0
  // top, 1 left, 2 bottom and 3 right, the same as for the gaps.
  std::array<double, 4> insets{};
  for (const udm::Section& s : ctx.doc.sections)
    if (auto it = s.text_frames.find(frame_id); it != s.text_frames.end()) {
      insets = it->second.inset;
      break;
    }
  std::optional<std::string> fill, stroke;
  if (rec.fill) fill = swatch_hex(ctx, rec.fill->swatch, rec.fill->tint);
  if (rec.stroke) stroke = swatch_hex(ctx, rec.stroke->swatch, rec.stroke->tint);
  std::string color;
  uint32_t sz = 0;
  // The border takes the stroke's colour and weight. A frame with only a fill gets a half-point
  // border in the fill colour, so the border's space, which carries the insets, is still filled.
  // With neither colour the paragraph and the counters stay as they were.
  if (stroke) {
    color = *stroke;
    sz = static_cast<uint32_t>(std::clamp<long long>(support::round_half_away<long long>(rec.stroke->weight * 8), 2, 96));
  } else if (fill) {
    color = *fill;
    sz = 4;
  } else {
    return;
  }
  auto space = [&](int side) {
    return static_cast<uint32_t>(std::clamp<long long>(support::round_half_away<long long>(insets[side] + rec.gaps[side]), 0, 31));
  };
  // A rule of the paragraph itself holds the top and bottom borders. When either one exists, both
  // are left alone and only the sides are set.
  if (!has_rule) {
    pp.border_top = ParaBorder{color, sz, space(0)};
    pp.border_bottom = ParaBorder{color, sz, space(2)};
  }
  pp.border_left = ParaBorder{color, sz, space(1)};
  pp.border_right = ParaBorder{color, sz, space(3)};
  pp.shading_fill = fill;
  // Narrows the shaded box to the frame by enlarging the right indent. With a 450 pt column, no
  // indents and a 200 pt frame with side insets of 6, the inner width is 188 and the right indent
  // becomes 262. Differences up to 1 pt are ignored, and so is a frame whose insets leave no
  // width.
  double inner = rec.width - insets[1] - insets[3];
  double w = default_text_width(ctx.doc, ctx.page_mode);
  double l = std::max(pp.left_indent.value_or(0), 0.0), r = std::max(pp.right_indent.value_or(0), 0.0);
  if (inner > 0 && (w - l - r) - inner > 1) pp.right_indent = w - l - inner;
  // A frame usually covers several paragraphs; the set makes it count once.
  if (ctx.frames_written.insert(frame_id).second) {
    ++ctx.flow_counters.frames_kept;
    if (rec.approximated) ++ctx.flow_counters.frames_approximated;
  }
}

// Word merges consecutive equal borders into one box; a rule below each paragraph must stay.
void alternate_bottom_borders(Ctx& ctx, ParaProps& pp) {
  // The previous border is taken out at once, so a paragraph without a bottom border, or with side
  // borders, ends the sequence and the next one starts afresh.
  std::optional<ParaBorder> prev = std::exchange(ctx.prev_bottom_border, std::nullopt);
  if (!pp.border_bottom || pp.border_left || pp.border_right) return;
  ParaBorder original = *pp.border_bottom;
  if (prev && prev->sz == original.sz && prev->space == original.space && prev->color == original.color &&
      !ctx.prev_border_altered) {
    pp.border_bottom->color = alter_low_bit(original.color);
    ctx.prev_border_altered = true;
  } else {
    ctx.prev_border_altered = false;
  }
  // The unaltered border is stored, so each comparison is between the real ones. Three equal black
  // rules are written 000000, 000001, 000000: the third equals the second's original, but since
  // the second was altered, it stays as it is.
  ctx.prev_bottom_border = original;
}

// Indent To Here: the following lines start at the marker, written as a hanging indent.
void apply_indent_to_here(Ctx& ctx, const udm::Paragraph& paragraph, const AttrView& attrs, ParaProps& pp) {
  // Cleared first, so that every early return leaves the flag off for this paragraph.
  ctx.indent_to_here = false;
  size_t marker = paragraph.runs.size();
  for (size_t i = 0; i < paragraph.runs.size(); ++i)
    if (const auto* s = std::get_if<udm::content::Special>(&paragraph.runs[i].content); s && s->code == 7) {
      marker = i;
      break;
    }
  if (marker == paragraph.runs.size()) return;
  // A cut-down paragraph is measured: the same style, list and attributes, but only the runs up to
  // and including the marker.
  udm::Paragraph copy;
  copy.id = paragraph.id;
  copy.style = paragraph.style;
  copy.list = paragraph.list;
  copy.attrs = paragraph.attrs;
  copy.runs.assign(paragraph.runs.begin(), paragraph.runs.begin() + static_cast<std::ptrdiff_t>(marker + 1));
  MeasuredParagraph measured = paragraph_items(ctx.doc, copy, ctx.faces, true);
  if (measured.items.empty()) return;
  double left0 = attr_number(attrs, "LeftIndent").value_or(0), first0 = attr_number(attrs, "FirstLineIndent").value_or(0);
  double x = left0 + first0;
  // The paragraph's own stops count merged over its style's (the merge shares the style's stops).
  const udm::Style* style = ctx.attr_cache.style(ctx.doc.paragraph_styles, paragraph.style);
  udm::TabStopList tabs = style ? style->tab_stops : udm::TabStopList();
  if (const udm::PropertyValue* own = paragraph.attrs.get("TabList")) tabs = tabs.merged(*own);
  const ParaTabStops stops = para_tab_stops(attrs, std::move(tabs));
  for (const MeasuredItem& it : measured.items) {
    if (it.character == char32_t{0x2028}) break;  // the first line ends here
    if (it.is_tab) {
      // A tab goes to the next stop after the current position, or without one to the next
      // multiple of 36 pt: from 50 it goes to 72. The extra 0.01 makes a position that already
      // lies on a stop move on to the following one.
      std::optional<TabStop> next = stops.first_after(x + 0.01);
      x = next ? next->position : 36 + 36 * std::floor((x + 0.01) / 36);
    } else {
      x += it.width;
    }
  }
  double w = x - (left0 + first0);
  bool applied = w >= 0;
  // A marker beyond the right edge means the text before it does not fit on one line, so the
  // measured position would be meaningless as an indent.
  if (applied && ctx.text_width)
    applied = x <= *ctx.text_width - attr_number(attrs, "RightIndent").value_or(0) + 0.01;
  if (!applied) return;
  double l = pp.left_indent ? *pp.left_indent : left0;
  double f = pp.first_line_indent ? *pp.first_line_indent : first0;
  // The first line keeps its start, since new left plus new first-line indent is still l + f. With
  // l = 0, f = 0 and w = 30 the result is left 30 and first line -30. A marker short of the left
  // indent does not pull the left indent back.
  double new_left = std::max(l + f + w, l);
  pp.left_indent = new_left;
  pp.first_line_indent = (l + f) - new_left;
  ctx.indent_to_here = true;
}

}  // namespace

// Writes one w:p. The properties are gathered in `pp` and changed by one step after another, so
// the order of the steps matters; they are written in one go by write_ppr before any run. The
// context carries state from paragraph to paragraph (previous frame, leading, bottom border,
// pending space), so paragraphs must be written in document order.
void write_paragraph(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph) {
  const udm::Document& doc = ctx.doc;
  if (!ctx.in_text_box && !ctx.in_header_footer && !ctx.in_note) {
    if (!ctx.body_styles.contains(paragraph.style)) ctx.body_styles.insert(paragraph.style);
  }
  std::optional<std::pair<std::string, BackingShape>> frame = paragraph_frame(ctx, paragraph.meta.ext);
  if (!ctx.page_mode) {
    std::optional<std::vector<std::string>> ids;
    if (frame) ids = frame->second.frame_ids;
    // Two neighbouring paragraphs with different frames get a spacer between them, because Word
    // would join their boxes if the borders are equal. No spacer is needed next to a paragraph
    // without a frame.
    if (ctx.prev_frame_ids && ids && *ctx.prev_frame_ids != *ids) write_spacer_paragraph(xml);
    ctx.prev_frame_ids = std::move(ids);
  }
  xml.open("w:p");
  std::optional<std::string_view> style_id = style_id_for(ctx.style_ids.paragraph, paragraph.style);
  std::string numbering;
  // A list paragraph unknown to the numbering registry is written without w:numPr, and then the
  // indent overrides for numbered paragraphs below do not apply either.
  if (paragraph.list)
    if (auto id = ctx.numbering.num_id(paragraph.id))
      numbering = "<w:numPr><w:ilvl w:val=\"" + num(list_ilvl(paragraph.list->level)) + "\"/><w:numId w:val=\"" +
                  num(*id) + "\"/></w:numPr>";
  bool multi_column = false;
  if (const udm::PropertyValue* c = paragraph.meta.ext.get("columns"))
    if (auto n = c->as_f64()) multi_column = support::truncate_to<uint64_t>(*n) >= 2;

  // The effective attributes as a view over the style's map and the paragraph's own: copying the
  // resolved style map per paragraph cost more than the rest of the paragraph. An own tab list
  // merges with the style's, as the overlaid map has it.
  const SlotCache* cache = &ctx.attr_cache;
  // The runs' views and leading facts, looked up once for every use below.
  const ParagraphRuns runs(doc, paragraph, cache);
  // The context points at the local `runs` during this call. The destructor puts the former
  // pointer back on every way out, exceptions included, so that no dangling pointer stays behind
  // and a call made inside another paragraph leaves the outer one's facts in place.
  struct Restore {
    Ctx& ctx;
    const ParagraphRuns* prev;
    ~Restore() { ctx.paragraph_runs = prev; }
  } restore{ctx, std::exchange(ctx.paragraph_runs, &runs)};
  AttrView attrs = runs.para;
  // `pp` holds only what the paragraph sets itself, while `attrs` also includes its style. An
  // empty field in `pp` therefore means that the Word style decides, and a step that has to
  // overrule the style must set the field, even to zero.
  ParaProps pp = para_props_from_attrs(AttrView(paragraph.attrs));

  // Space before, the top of a box or cell, pending space and the clip check.
  double sb = pp.space_before ? *pp.space_before : attr_number(attrs, "SpaceBefore").value_or(0);
  // Kept in a local because the flag in the context is cleared for the next paragraph, while the
  // leading steps below still need it.
  bool box_start = ctx.box_start;
  double base = sb;
  if (box_start) {
    ctx.box_start = false;
    ctx.prev_leading.reset();
    base = 0;
    if (sb > 0) pp.space_before = 0;  // InDesign applies no space before at the top of a frame
  }
  const DominantLeading& dom = runs.dominant();
  // Space left over from earlier content is added once and then forgotten. A paragraph that
  // receives it skips the clip check.
  if (auto pending = std::exchange(ctx.pending_space_before, std::nullopt)) {
    pp.space_before = base + *pending;
  } else {
    // Built for the first paragraph that needs it and kept in the context, as it takes a pass over
    // the whole body.
    if (!ctx.inline_frame_index) ctx.inline_frame_index = build_inline_frame_index(doc);
    if (base + 0.01 < first_line_overshoot(runs, *ctx.inline_frame_index, dom))
      count_fallback(ctx, "small_leading_clip");
  }

  // Break before the paragraph.
  bool column_break_first = false;
  if (auto start = attr_text(attrs, "StartParagraph")) {
    if (*start == "NextPage") {
      pp.page_break_before = true;
    } else if (*start == "NextFrame" || *start == "NextOddPage" || *start == "NextEvenPage") {
      pp.page_break_before = true;
      ctx.push_diagnostic(DiagLevel::Info, "DOCX007",
                          "StartParagraph=" + std::string(*start) + " approximated as a page break before the paragraph");
    } else if (*start == "NextColumn") {
      // Word has no paragraph property for a column break, so it is remembered here and written as
      // a run once the properties are out.
      if (multi_column) column_break_first = true;
      else
        ctx.push_diagnostic(DiagLevel::Info, "DOCX010",
                            "StartParagraph=NextColumn dropped: the frame has a single column (a column break would "
                            "become a page break in Word)");
    }
  }
  // Word's numbering levels carry indents of their own; explicit values override them.
  if (!numbering.empty()) {
    if (!pp.left_indent) pp.left_indent = attr_number(attrs, "LeftIndent").value_or(0);
    if (!pp.first_line_indent) pp.first_line_indent = attr_number(attrs, "FirstLineIndent").value_or(0);
  }
  // Must follow the numbering indents, because it starts from the indents already in `pp` and
  // replaces them.
  apply_indent_to_here(ctx, paragraph, attrs, pp);

  // Tab stops within the text width, and leaders Word cannot draw.
  double text_width = default_text_width(doc, ctx.page_mode);
  for (double pos : tab_stops_in_range(pp, text_width))
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX018",
                        "tab stop at " + fixed1(pos) + " pt is beyond the text width " + fixed1(text_width) +
                            " pt and was dropped");
  for (const TabStop& stop : pp.tab_stops) {
    std::string_view t = support::trim_white_space(stop.leader);
    if (!word_draws_leader(t)) ++ctx.tally.tab_leaders[std::string(t)];
  }
  pp.word_wrap_off = uses_cjk_composer(attrs);
  ParaRule above = para_rule_borders(ctx, attrs, "Above", paragraph.id);
  ParaRule below = para_rule_borders(ctx, attrs, "Below", paragraph.id);
  pp.border_top = std::move(above.border);
  pp.border_bottom = std::move(below.border);
  // With both rules reversed there are two colours for one shading, and the one below wins.
  std::optional<std::string> rule_shading = below.shading ? std::move(below.shading) : std::move(above.shading);
  bool has_rule = pp.border_top || pp.border_bottom;

  // Character leading becomes the paragraph's line spacing.
  std::optional<double> own_leading;
  if (auto l = attr_number(attrs, "Leading"); l && *l > 0) own_leading = *l;
  if (dom.kind != LeadingKind::None) {
    if (!inline_math_exceeds_leading(runs, dom)) {
      // The line spacing is written only where the style would not give it: when the dominant
      // leading differs from the paragraph's, as with 12 pt runs in a 14 pt style, or when the
      // values agree but only the runs set them.
      std::optional<double> p = run_leading(attrs);
      if (!p || std::fabs(dom.leading - *p) > 0.01) pp.line = dom.leading;
      else if (!own_leading && runs.sets_leading(dom.leading)) pp.line = dom.leading;
    }
    if (dom.kind == LeadingKind::Mixed) count_fallback(ctx, "leading_mixed");
  }
  // A single line at the top of a box keeps its InDesign leading.
  if (box_start && !pp.line && !own_leading && single_line(ctx, paragraph)) {
    // An inline frame may be taller than the leading, and a fixed line would cut it, so such
    // paragraphs are left out.
    bool inline_frame = std::any_of(paragraph.runs.begin(), paragraph.runs.end(), [](const udm::TextRun& r) {
      const auto* f = std::get_if<udm::content::Frame>(&r.content);
      return f && f->anchored_position == "InlinePosition";
    });
    if (!inline_frame)
      if (auto l = para_leading(runs, dom)) pp.line = *l;
  }
  // InDesign's leading models place baselines apart from Word's exact lines.
  std::optional<double> a = pp.line ? pp.line : own_leading;
  bool known = a.has_value();
  double extra_after = 0;
  std::optional<double> max_size = para_max_point_size(runs);
  bool fixed_first = first_line_leading(runs, attrs, dom);
  std::optional<LineMetrics> metrics;
  // Measuring is costly and many paragraphs need none of it, so it happens on the first request
  // and the result serves both uses below.
  auto line_metrics = [&]() -> const LineMetrics& {
    if (!metrics) metrics = para_line_metrics(doc, paragraph, ctx.faces, single_line(ctx, paragraph), true, cache);
    return *metrics;
  };
  if (ctx.prev_leading && known && !box_start && max_size && fixed_first && !attrs.empty()) {
    const ParagraphLeadingState& p = *ctx.prev_leading;
    const LineMetrics& m = line_metrics();
    // `x` is the distance InDesign keeps between the previous baseline and this one; `y` is the
    // height of this paragraph's line. Unless both are known, nothing is corrected.
    std::optional<double> x, y;
    std::string_view composer = attr_text(attrs, "Composer").value_or("");
    // With these composers the distance between baselines is simply the leading. The J composers
    // measure it between reference points that depend on the leading model, hence the differences
    // of metrics below.
    if (composer == "HL Single" || composer == "HL Composer") {
      x = y = *a;
    } else if (composer == "HL Single J" || composer == "HL Composer J") {
      std::string_view model = attr_text(attrs, "LeadingModel").value_or("LeadingModelAkiBelow");
      if (p.kind == 2 || m.kind == 2) {
        if (model == "LeadingModelRoman") x = y = *a;
      } else {
        y = *a;
        if (model == "LeadingModelAkiBelow") x = p.dominant + m.first_baseline - p.metrics.first_baseline;
        else if (model == "LeadingModelAkiAbove")
          x = *a + (m.first_baseline - m.em_height) - (p.metrics.first_baseline - p.metrics.em_height);
        else if (model == "LeadingModelRoman")
          x = *a + (m.first_baseline - m.line_baseline) - (p.metrics.first_baseline - p.metrics.line_baseline);
        else if (model == "LeadingModelCenter")
          x = *a + (m.first_baseline - m.em_height * 0.5) - (p.metrics.first_baseline - p.metrics.em_height * 0.5);
        else y.reset();
      }
    }
    if (x && y) {
      // Word's exact line puts the baseline 0.8 of the way down, so the distance there is 0.2 of
      // the previous line plus 0.8 of this one. After a 12 pt line, a 16 pt line gets 2.4 + 12.8 =
      // 15.2; InDesign wants 16, so 0.8 pt is added before the paragraph.
      double d = *x - (p.extra_after + p.line * 0.2 + *y * 0.8);
      if (d > 0.05) {
        pp.space_before = d + (pp.space_before ? *pp.space_before : base);
      } else if (d < -0.05) {
        bool fitted = false;
        if (single_line(ctx, paragraph)) {
          // When the lines must move closer, the line is made lower, as space before cannot be
          // negative. After a 20 pt line, 12 pt leading gives 4 + 9.6 = 13.6 instead of 12, so d =
          // -1.6 and h = 12 - 2 = 10. The 0.4 pt lost below the baseline returns as space after.
          // This holds for a single line only, since further lines would close up too.
          double h = *a + d / 0.8;
          if (h >= 0.5 * *max_size) {
            pp.line = h;
            extra_after = 0.2 * (*a - h);
            pp.space_after = extra_after + para_has_space_after(pp.space_after, attrs).value_or(0);
            a = h;
            fitted = true;
          }
        }
        if (!fitted) count_fallback(ctx, "leading_model_unfit");
      }
    }
  }
  // Added on top of whatever the steps above decided, so it has to come after the leading
  // correction.
  if (auto j = paragraph.meta.ext.get("jump_before_pt"))
    if (auto jv = j->as_f64()) pp.space_before = *jv + (pp.space_before ? *pp.space_before : base);
  // The state handed to the next paragraph uses the final line height, after any shrinking. When
  // something is unknown it is cleared, and the next paragraph then gets no correction, not one
  // against an older neighbour.
  if (known && dom.kind != LeadingKind::None && fixed_first && max_size) {
    const LineMetrics& m = line_metrics();
    ctx.prev_leading = ParagraphLeadingState{*a, dom.leading, extra_after, m, m.kind};
  } else {
    ctx.prev_leading.reset();
  }
  // Lines holding a tall inline object grow for it instead of cutting it.
  double tall = 0;
  bool any_run_leading = false;
  // In page mode one explicit leading anywhere in the paragraph keeps all its frames from
  // stretching the line. In flow mode only the frame's own run is asked, further down.
  if (ctx.page_mode) {
    any_run_leading = own_leading.has_value();
    for (const RunFacts& r : runs.runs) {
      if (any_run_leading) break;
      if (r.leading_attr && *r.leading_attr > 0) any_run_leading = true;
    }
  }
  for (size_t i = 0; i < paragraph.runs.size(); ++i) {
    const auto* f = std::get_if<udm::content::Frame>(&paragraph.runs[i].content);
    if (!f || !f->frame) continue;
    const udm::FrameContent& fc = *f->frame;
    bool inline_anchor = !fc.anchor || fc.anchor->anchored_position == "InlinePosition";
    if (ctx.page_mode && !any_run_leading && fc.geometry && inline_anchor) {
      tall = std::max(tall, fc.geometry->size[1]);
    } else if (!f->story && fc.kind == 2 && fc.anchor && fc.anchor->anchored_position == "InlinePosition" &&
               !fc.geometry) {
      const std::optional<double>& l = runs.runs[i].leading_attr;
      if (!(l && *l > 0)) tall = std::max(tall, fc.height());
    }
  }
  // So do lines holding an equation that stacks its parts (a fraction, a limit, cases).
  if (ctx.write_equations)
    for (size_t i = 0; i < paragraph.runs.size(); ++i)
      if (const udm::MathNodes& math = paragraph.runs[i].math; !math.empty())
        tall = std::max(tall, equation_height_em(math) * attr_number(runs.runs[i].view, "PointSize").value_or(12));
  if (tall > 0) {
    // The height itself stays as it was; only the rule changes from exact to at least. With 12 pt
    // lines and an equation of 2.4 em at 10 pt, which is 24 pt, the line holding it can grow while
    // the others stay at 12. If no leading is known, nothing is set.
    std::optional<double> in_force = pp.line ? pp.line : para_leading(runs, dom);
    if (in_force && tall > *in_force) {
      pp.line = *in_force;
      pp.line_rule_at_least = true;
    }
  }

  // Comes after has_rule was taken, because this step sets top and bottom borders itself. The
  // shading of a reversed rule follows and replaces the frame's fill.
  if (frame) apply_frame_shading(ctx, pp, frame->first, frame->second, has_rule);
  if (rule_shading) pp.shading_fill = std::move(rule_shading);
  if (!ctx.page_mode && !ctx.in_text_box && !ctx.in_header_footer && (!ctx.in_cell || ctx.in_bare_grid_cell) &&
      !pp.shading_fill) {
    if (auto label = ctx.label_shading.find(paragraph.id); label != ctx.label_shading.end())
      pp.shading_fill = swatch_hex(ctx, label->second.swatch, label->second.tint);
    // Near-white text with no shading from its frame, rule or label is collected here, since it
    // would hardly show on a white page.
    if (!pp.shading_fill && light_text(ctx.doc, runs)) ctx.flow_counters.light_text.push_back(paragraph.id);
  }
  // Needs the final borders: a paragraph boxed by its frame has side borders and is skipped.
  alternate_bottom_borders(ctx, pp);
  write_ppr(xml, style_id, pp, numbering);
  // The anchor waiting for a text box goes into the first paragraph written there, after its
  // properties; the exchange keeps it from being written twice.
  if (ctx.in_text_box)
    if (auto anchor = std::exchange(ctx.pending_anchor_xml, std::nullopt)) xml.raw(*anchor);
  write_anchored_runs(xml, ctx);
  if (column_break_first) break_run(xml, "column");
  write_paragraph_runs(xml, ctx, paragraph);

  // Read from the paragraph's own attributes only, so a break type set in the style has no effect
  // here. The break is the last run, which puts it after the paragraph's text.
  if (const std::string* brk = paragraph.attrs.get("ParagraphBreakType")
                                   ? paragraph.attrs.get("ParagraphBreakType")->as_string()
                                   : nullptr) {
    // A paragraph listed in carried_end_breaks writes no page break here, and its approximation
    // note is left out as well.
    bool carried = ctx.carried_end_breaks.contains(paragraph.id);
    if (*brk == "NextPage") {
      if (!carried) break_run(xml, "page");
    } else if (*brk == "NextFrame" || *brk == "NextEvenPage" || *brk == "NextOddPage") {
      if (!carried) {
        ctx.push_diagnostic(DiagLevel::Info, "DOCX007", *brk + " approximated as a page break");
        break_run(xml, "page");
      }
    } else if (*brk == "NextColumn") {
      if (multi_column) break_run(xml, "column");
      else if (!carried)
        ctx.push_diagnostic(DiagLevel::Info, "DOCX010",
                            "column break (ParagraphBreakType=NextColumn) dropped: the frame has a single column (it "
                            "would become a page break in Word)");
    }
  }
  xml.close("w:p");
}

namespace {

// Whether a run's text colour (its fill swatch at its tint) is close to white.
bool light_fill(const udm::Document& document, const AttrView& view) {
  // Text without a fill colour, or with a swatch that has no RGB value, counts as not light.
  auto fill = attr_text(view, "FillColor");
  if (!fill) return false;
  auto it = document.swatches.find(*fill);
  if (it == document.swatches.end() || !it->second.rgb) return false;
  udm::Rgb rgb = *it->second.rgb;
  if (auto tint = attr_number(view, "FillTint"); tint && *tint >= 0 && *tint < 100)
    for (uint8_t& c : rgb) c = uint8_t(std::lround(255 - (255 - c) * *tint / 100));
  // A weighted brightness, with green counting most, of at least 229.5 out of 255. Yellow (255,
  // 255, 0) reaches about 236.6 and is light; black at a 5 % tint becomes 242 in each channel and
  // is light too.
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2] >= 0.9 * 255;
}

}  // namespace

// One run of visible text that is not light settles the answer as false. A paragraph that shows no
// text is not light either, which is why `any` is needed.
bool light_text(const udm::Document& document, const ParagraphRuns& runs) {
  bool any = false;
  for (const RunFacts& f : runs.runs) {
    if (f.visible == 0) continue;
    if (!light_fill(document, f.view)) return false;
    any = true;
  }
  return any;
}

bool light_text(const udm::Document& document, const udm::Paragraph& paragraph, const SlotCache* cache) {
  // Most paragraphs answer at their first run that shows text: only the views up to it are built.
  std::optional<AttrView> para;
  bool any = false;
  for (const udm::TextRun& run : paragraph.runs) {
    size_t visible = 0;
    if (const auto* t = std::get_if<udm::content::Text>(&run.content)) visible = visible_chars(t->text);
    else if (const auto* v = std::get_if<udm::content::TextVariable>(&run.content)) visible = visible_chars(v->text);
    if (visible == 0) continue;
    // The paragraph's view is built for the first run that shows text and reused for the later
    // ones; a paragraph without visible text never needs it.
    if (!para) para = paragraph_view(document, paragraph, cache);
    if (!light_fill(document, run_view(*para, document, run, cache))) return false;
    any = true;
  }
  return any;
}

}  // namespace docx::body
