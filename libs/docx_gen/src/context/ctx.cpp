// The composing context, its diagnostics and the approximation summaries.
#include "docx/context/ctx.h"

#include <cmath>
#include <cstdio>
#include <tuple>

#include "docx/context/xml.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "context/util.h"

namespace docx {

// Holds the bookkeeping of a conversion to Word: page geometry, diagnostics, and counts of what
// could only be approximated. Code that meets something Word cannot express adds to ctx.tally,
// with count_fallback serving the counters kept by key. summarize_fallbacks then takes the whole
// tally and turns the counts into messages, so it belongs after the counting. Messages go through
// push_diagnostic, which drops repeats. The geometry functions lead from a page size over the
// section margins to a text area, and Ctx::page_text_area keeps those areas per page index after
// its first call.
std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

namespace body {

Ctx::Ctx(const udm::Document& document, const DocxOptions& opts, const StyleNameMaps& ids, NumberingRegistry& registry)
    : doc(document), options(opts), style_ids(ids), numbering(registry) {
  // With convert_images off the converter keeps its default, even when the options carry one.
  if (opts.convert_images) converter = opts.converter;
  image_dpi = opts.image_dpi;
  // The budget fitting shrinks pictures towards 36 dpi: a lower resolution has no place in it.
  shape_dpi = opts.shape_dpi >= kMinShapeDpi ? opts.shape_dpi : kMinShapeDpi;
  shape_budget = opts.shape_pixel_budget;
  page_mode = opts.page_mode;
  write_equations = opts.write_equations;
  media.native_max_bytes = opts.native_max_bytes;
}

// Records a message once per pair of code and text. The level is not part of the key, so the same
// code and text at another level is dropped and the first level stands. Messages that differ in a
// count or a name are all kept.
void Ctx::push_diagnostic(DiagLevel level, std::string_view code, std::string message) {
  std::string key;
  key.reserve(code.size() + 1 + message.size());
  key.append(code).push_back(':');
  key.append(message);
  // The key holds its own copy of the text, which is why the message can still be moved into the
  // record below.
  if (!seen.insert(std::move(key)).second) return;
  diagnostics.push_back(DocxDiagnostic{std::string(code), std::move(message), level});
}

// Looks the key up as a view first and builds a string only for a key not met before, which then
// goes from 0 to 1. A key shows up in a message only if summarize_fallbacks asks for it in the
// same spelling.
void count_fallback(Ctx& ctx, std::string_view key) {
  auto it = ctx.tally.fallback.find(key);
  if (it == ctx.tally.fallback.end()) it = ctx.tally.fallback.emplace(std::string(key), 0).first;
  ++it->second;
}

// Each side is judged alone: a NaN width with a height of 800 gives the default width and keeps
// 800. Zero, negative and infinite sides fall back too.
std::pair<double, double> usable_page_size(double width, double height) {
  auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  return {usable(width) ? width : kDefaultPageWidth, usable(height) ? height : kDefaultPageHeight};
}

// Takes the margins of the section's first page for the whole section. Top and bottom are each
// replaced by their default when negative or not finite, while left and right are taken together
// or not at all.
PageMargins section_margins(const udm::Section& section) {
  PageMargins m;
  if (section.pages.empty() || !section.pages.front().margins) return m;
  const std::array<double, 4>& own = *section.pages.front().margins;  // top, left, bottom, right
  auto usable = [](double v) { return std::isfinite(v) && v >= 0; };
  if (usable(own[0])) m.top = own[0];
  if (usable(own[2])) m.bottom = own[2];
  // The width the side margins must fit into comes from the section's default page when there is
  // one, else from the first page itself.
  const double width =
      (section.default_page ? usable_page_size(section.default_page->width, section.default_page->height)
                            : usable_page_size(section.pages.front().size[0], section.pages.front().size[1]))
          .first;
  // The strict comparison leaves some text width. On a page 500 wide, 300 and 250 add up to 550,
  // so both sides keep their defaults.
  if (usable(own[1]) && usable(own[3]) && own[1] + own[3] < width) m.left = own[1], m.right = own[3];
  return m;
}

// In page mode the section's own margins are ignored and the defaults of PageMargins stand.
// less_margins asks here, so text areas follow the mode as well.
PageMargins written_margins(const udm::Section& section, bool page_mode) {
  return page_mode ? PageMargins{} : section_margins(section);
}

namespace {

std::pair<double, double> less_margins(const udm::Section& section, bool page_mode, double width, double height) {
  const PageMargins m = written_margins(section, page_mode);
  // The size is made usable before the margins come off, so a NaN or zero side never enters the
  // subtraction.
  std::tie(width, height) = usable_page_size(width, height);
  return {width - (m.left + m.right), height - (m.top + m.bottom)};
}

}  // namespace

// Only the first section counts here: a default page in a later section is not looked for, unlike
// in area_without_page. Without sections, or without a default page in the first one, the fixed
// width stands.
double default_text_width(const udm::Document& document, bool page_mode) {
  if (!document.sections.empty() && document.sections.front().default_page) {
    const udm::Section& s = document.sections.front();
    return less_margins(s, page_mode, s.default_page->width, s.default_page->height).first;
  }
  return 481.9;
}

namespace {

// page_text_area of a page without a record.
std::pair<double, double> area_without_page(const udm::Document& document, bool page_mode) {
  // The first section that has a default page decides, wherever it stands in the document.
  for (const udm::Section& s : document.sections)
    if (s.default_page) return less_margins(s, page_mode, s.default_page->width, s.default_page->height);
  if (document.sections.empty()) return {481.9, 728.5};
  // There are sections but no default page, so the first section's margins are taken off the
  // default page size.
  return less_margins(document.sections.front(), page_mode, kDefaultPageWidth, kDefaultPageHeight);
}

}  // namespace

// Fills a table of all pages on the first call and answers from it afterwards, so sections, page
// sizes and page_mode must be final before anyone asks. An index without a page record gets the
// one fallback area computed along with the table.
std::pair<double, double> Ctx::page_text_area(uint64_t page_index) {
  if (!page_areas) {
    // Engaging the optional before the loop marks the table as built, so a document without pages
    // is not walked again at every call.
    page_areas.emplace();
    for (const udm::Section& s : doc.sections)
      for (const udm::PageRecord& p : s.pages)
        page_areas->try_emplace(p.index, less_margins(s, page_mode, p.size[0], p.size[1]));
    page_area_otherwise = area_without_page(doc, page_mode);
  }
  if (auto it = page_areas->find(page_index); it != page_areas->end()) return it->second;
  return page_area_otherwise;
}

namespace {

constexpr size_t kListCap = 20;

// Joins at most kListCap names. 20 names are all listed; of 25 the first 20 are, followed by "
// ..." to show that the list goes on.
std::string capped_list(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kListCap; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > kListCap) out += " ...";
  return out;
}

// "{} x{}" items in the map's (byte) order, and the sum of the counts.
std::pair<uint64_t, std::string> counted_items(const std::map<std::string, uint64_t, std::less<>>& m) {
  // Counts of 2 for "*" and 1 for "~" give the sum 3 and the text "* x2, ~ x1". The order of the
  // map keeps the message the same from run to run.
  uint64_t sum = 0;
  std::vector<std::string> items;
  for (const auto& [k, v] : m) {
    sum += v;
    items.push_back(k + " x" + num(v));
  }
  return {sum, join_strings(items, ", ")};
}

}  // namespace

// Reports everything counted in ctx.tally as Info diagnostics and leaves an empty tally behind.
// The leaders of paragraph styles are counted first, since they go into the same tab_leaders map
// and must be there before the tally is taken.
void summarize_fallbacks(Ctx& ctx) {
  // Tab leaders of paragraph styles Word cannot draw.
  for (const auto& [id, style] : ctx.doc.paragraph_styles) {
    // Looks at the style's props, not at the resolved map that paragraph_view reads.
    const udm::PropertyValue* tabs = style.props.get("TabList");
    if (!tabs) continue;
    for (const TabStop& stop : sort_tab_stops_by_position(tabs)) {
      // Trimmed as write_ppr trims it, so a leader of blanks becomes empty, which
      // word_draws_leader accepts, and is not counted.
      std::string_view t = support::trim_white_space(stop.leader);
      if (!word_draws_leader(t)) ++ctx.tally.tab_leaders[std::string(t)];
    }
  }
  // A moved-from tally has no defined content, so a fresh one is assigned right after. From here
  // on only the local copy is read.
  Tally tally = std::move(ctx.tally);
  ctx.tally = Tally{};
  // Only the part above kEmptyCellsTold is reported: a count three above it reads "3 more grid
  // position(s)".
  if (tally.empty_cells > kEmptyCellsTold)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX004",
                        num(tally.empty_cells - kEmptyCellsTold) +
                            " more grid position(s) of tables without a cell; empty cells written");
  // One message per stroke type, each with its own count.
  for (const auto& [type, n] : tally.stroke_types)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX014",
                        num(n) + " cell edge(s) with stroke type " + type + " written as single lines");
  // Each note keeps one text and the number of rules it stands for. A count of 3 prints the text
  // with "(and 2 more paragraph rule(s) alike)", a count of 1 the text alone.
  for (const auto& [code, note] : tally.rule_notes)
    ctx.push_diagnostic(DiagLevel::Info, code,
                        note.second > 1 ? note.first + " (and " + num(note.second - 1) + " more paragraph rule(s) alike)"
                                        : note.first);
  if (!tally.tab_leaders.empty()) {
    auto [sum, list] = counted_items(tally.tab_leaders);
    ctx.push_diagnostic(DiagLevel::Info, "DOCX043",
                        num(sum) + " tab stop(s) with a leader character Word cannot draw were written as dot leaders: " +
                            list);
  }
  // Fixed-size and auto-height boxes share one code, so their sentences are collected and joined
  // with "; " into a single diagnostic. With neither kind present nothing is pushed.
  std::vector<std::string> parts;
  if (!tally.fixed_boxes.empty())
    parts.push_back(num(tally.fixed_boxes.size()) +
                    " fixed-size text box(es) need more height in Word than in InDesign (the font Word uses sets more "
                    "or taller lines) and were kept at the InDesign size: Word may cut their last line or hide lines "
                    "(more than 2 extra lines, growing would overlap another text box or picture, or a group member, a "
                    "box with its own text wrap or a box anchored in the text flow): " +
                    capped_list(tally.fixed_boxes));
  if (!tally.grown_boxes.empty())
    parts.push_back(num(tally.grown_boxes.size()) +
                    " auto-height text box(es) grow by more than 2 lines in Word and may cover what lies below: " +
                    capped_list(tally.grown_boxes));
  if (!parts.empty()) ctx.push_diagnostic(DiagLevel::Info, "DOCX073", join_strings(parts, "; "));
  if (!tally.taller_boxes.empty())
    ctx.push_diagnostic(DiagLevel::Info, "DOCX074",
                        num(tally.taller_boxes.size()) +
                            " text box(es) were made taller so that Word shows all their text (the font Word uses sets "
                            "more or taller lines); they may overlap what lies below them: " +
                            capped_list(tally.taller_boxes));
  if (!tally.mathml.empty()) {
    auto [sum, list] = counted_items(tally.mathml);
    ctx.push_diagnostic(DiagLevel::Info, "DOCX086",
                        num(sum) +
                            " MathML element(s) of InDesign math objects have no Word equation counterpart; their "
                            "content is written in order: " +
                            list);
  }
  // A key that was never counted reads as 0 and is not added to the map.
  auto count = [&](std::string_view key) -> uint64_t {
    auto it = tally.fallback.find(key);
    return it == tally.fallback.end() ? 0 : it->second;
  };
  // Pushes a message only for a count above zero and puts the number in front of it, which is why
  // the texts passed in begin with a space. The calls below also fix the order in which the
  // diagnostics appear.
  auto one = [&](std::string_view code, std::string_view key, std::string_view message) {
    if (uint64_t n = count(key)) ctx.push_diagnostic(DiagLevel::Info, code, num(n) + std::string(message));
  };
  one("DOCX097", "notes_as_text",
      " note(s) whose reference stands in a text box, a header or footer or another note written as text after the "
      "text that holds them, each with its number as the mark (Word takes notes only in the main text)");
  one("DOCX095", "ruby_dropped",
      " ruby reading(s) over a special character, text variable or math object left out: Word sets ruby over text "
      "only");
  one("DOCX088", "math_color",
      " InDesign math object(s) have a colour or tint other than black 100%; written in the default text colour");
  one("DOCX076", "nested_shadow",
      " drop shadow(s) of text frames anchored inside a text box not drawn (Word cannot nest text boxes, so the frame "
      "and its shadow are not drawn)");
  one("DOCX075", "nested_box_shaded",
      " anchored text frame(s) inside a text box (alone, or one text frame on a shape in a group) were written as text "
      "with the fill of the frame (or of the shape behind it) as character shading and its stroke (or fill) as a "
      "character border (Word cannot nest text boxes or groups); rounded corners, other shapes of the group and the "
      "exact box size are lost");
  // The next message has the same code. Their texts differ, so push_diagnostic keeps both.
  one("DOCX092", "text_stroke_lighter",
      " run(s) with an outside character stroke lighter than the text (a halo) written without it: Word draws text "
      "outlines over the fill and would hollow the glyphs");
  one("DOCX092", "text_stroke_outside",
      " run(s) with an outside character stroke (the InDesign default) written as a centred Word text outline of half "
      "the weight: Word draws text outlines centred on the glyph edge over the fill, so a full weight would cover the "
      "fill");
  one("DOCX071", "small_leading_clip",
      " paragraph(s) set on a leading smaller than their type outside the first paragraph of a top-aligned horizontal "
      "text box: Word may cut the top of their first line (InDesign draws whole glyphs)");
  // One sentence covers both kinds and appears as soon as either was counted, so it can read "2
  // inline anchored object(s) and 0 anchored object(s)".
  if (uint64_t a = count("inline_wrap"), b = count("line_anchor_wrap"); a + b > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX067",
                        num(a) + " inline anchored object(s) and " + num(b) +
                            " anchored object(s) placed relative to a text line carry a text wrap that is not "
                            "reproduced (Word's inline pictures have no wrap; a line-relative position moves with "
                            "Word's own line breaks)");
  one("DOCX094", "blank_box",
      " empty inline text frame(s) with a fill or stroke inside a text box were drawn as an inline picture of the box "
      "(Word cannot nest text boxes; there is no text to keep)");
  one("DOCX093", "unplaced_highlight",
      " highlight band(s) or invisible shape(s) (multiply-blended, or without fill and stroke) anchored at a custom "
      "position could not be placed on the page and are left out instead of being written in the text line, where "
      "they would push the text");
  one("DOCX066", "wrap_chain_estimated",
      " text wrap(s) pushing linked text boxes were placed in the chain's text where those boxes are estimated to "
      "start (from font widths); if Word breaks the chain elsewhere they may push a neighbouring box");
  one("DOCX089", "leading_model_unfit",
      " paragraph(s) follow a paragraph with a different size or leading closer than Word sets them (InDesign CJK "
      "leading model); they are multi-line or their lines could not be counted, so the gap stays wider than in "
      "InDesign");
  one("DOCX065", "leading_mixed",
      " paragraph(s) mix character leadings; Word has one line spacing per paragraph, written as the leading of most "
      "characters (lines holding larger-leading characters come out tighter than in InDesign)");
  // The total comes first and is then split: 3 enlarged and 1 reduced give "4 text run(s)" with
  // "(3 enlarged, 1 reduced)".
  if (uint64_t up = count("vscale_up"), down = count("vscale_down"); up + down > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX041",
                        num(up + down) + " text run(s) with VerticalScale other than 100 (" + num(up) +
                            " enlarged, " + num(down) +
                            " reduced); Word has no vertical glyph scaling, written at normal height");
  // The three counts are listed side by side without a total, and a zero is printed when another
  // of them is not zero.
  if (uint64_t c = count("kenten_custom"), b = count("kenten_below"), s = count("kenten_size"); c + b + s > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX045",
                        "emphasis marks written as Word's built-in marks: " + num(c) +
                            " text run(s) with a custom mark character (dot), " + num(b) +
                            " placed below (underDot), " + num(s) + " with a size or scale setting (ignored)");
  one("DOCX048", "diag_front",
      " cell diagonal(s) set to draw in front of the text; Word has no front/back setting for cell diagonals, written "
      "as ordinary diagonals");
  one("DOCX059", "nested_group_shape",
      " shape member(s) of anchored groups inside text boxes not drawn: Word cannot place a group inside a text box, "
      "and drawn apart they would scatter along the text lines (flow mode draws them in their group)");
  one("DOCX061", "no_stacking",
      " page-mode object(s) have no InDesign stacking position; written in output order among the others");
  one("DOCX060", "clipped_out_shape",
      " shape member(s) of anchored groups lie wholly outside the frame they are pasted into; InDesign does not show "
      "them, nothing written");
  one("DOCX047", "mirror_text",
      " text box(es) lie in flipped groups or are flipped themselves; Word flips their position but draws the text "
      "unmirrored");
  one("DOCX046", "wrap_negative",
      " negative text wrap offset(s) clipped to 0 (DOCX wp:anchor dist* cannot be negative)");
  // The runs were already sorted into italic and upright when they were counted. The 6 degrees
  // below are only text, so they must be changed together with the test that does the sorting.
  if (uint64_t i = count("skew_italic"), u = count("skew_upright"); i + u > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX042",
                        num(i + u) + " text run(s) with Skew: " + num(i) + " written as italic (angle >= " +
                            support::format_shortest(6.0) + " degrees; Word has no slant angle), " + num(u) +
                            " written upright (smaller or backslanted)");
}

}  // namespace body
}  // namespace docx
