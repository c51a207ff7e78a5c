// Paragraph facts of page composition that the text writer uses (leading, first-line sizes,
// space after) and the section properties.
#include <algorithm>
#include <cmath>
#include <map>

#include "context/package_uris.h"
#include "docx/context/text_writer.h"
#include "docx/composition/compose.h"
#include "context/para_runs.h"
#include "context/util.h"

namespace docx {

namespace {

bool is_forced_break(const udm::TextRun& run) { return std::holds_alternative<udm::content::LineBreak>(run.content); }

}  // namespace

// Picks the leading to write for a paragraph, or nothing when none should be stated. The
// paragraph's own value is weighed against the dominant one of its runs, with differences up to
// 0.01 taken as equal.
std::optional<double> para_leading(const body::ParagraphRuns& runs, const body::DominantLeading& dominant) {
  std::optional<double> explicit_leading;
  // A Leading of zero or less counts as not set.
  if (auto l = attr_number(runs.para, "Leading"); l && *l > 0) explicit_leading = *l;
  std::optional<double> own = run_leading(runs.para);
  // Inline math taller than the leading leaves the paragraph without one, as the paragraph
  // writer decides it.
  if (body::inline_math_exceeds_leading(runs, dominant)) return std::nullopt;
  if (dominant.kind == body::LeadingKind::None) return explicit_leading;
  // The dominant leading wins when the paragraph has none or disagrees with it: own 14 against
  // dominant 12 gives 12.
  if (!own || std::fabs(*own - dominant.leading) > 0.01) return dominant.leading;
  if (explicit_leading) return explicit_leading;
  // Here the paragraph agrees with the dominant value but has no positive Leading of its own. The
  // value is stated only if a run sets it or the runs are uniform.
  if (runs.sets_leading(dominant.leading) || dominant.kind == body::LeadingKind::Uniform) return dominant.leading;
  return std::nullopt;
}

// Builds the run data for a single call. Callers that already hold a ParagraphRuns can use the
// other overload and avoid that work; a null dom_in means the dominant leading is computed here.
std::optional<double> para_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                   const body::DominantLeading* dom_in, const SlotCache* cache) {
  body::ParagraphRuns runs(document, paragraph, cache);
  return para_leading(runs, dom_in ? *dom_in : runs.dominant());
}

// Decides whether the uniform leading may also apply to the first line. An explicit match in the
// attributes or in a run settles it at once; otherwise the answer depends on whether the text
// keeps one font and style throughout.
bool first_line_leading(const body::ParagraphRuns& runs, const AttrView& attrs, const body::DominantLeading& d) {
  if (d.kind != body::LeadingKind::Uniform) return false;
  std::optional<double> leading = attr_number(attrs, "Leading");
  bool positive = leading && *leading > 0;
  if (positive && std::fabs(*leading - d.leading) <= 0.01) return true;
  if (runs.sets_leading(d.leading)) return true;
  // A positive Leading that reaches this point differs from the uniform one and no run sets the
  // uniform value, so the font comparison isn't tried.
  if (positive) return false;
  bool first = true;
  std::optional<std::string_view> font, style;
  const std::vector<udm::TextRun>& all = runs.paragraph.runs;
  for (size_t i = 0; i < all.size(); ++i) {
    const udm::TextRun& run = all[i];
    if (std::holds_alternative<udm::content::Frame>(run.content) ||
        std::holds_alternative<udm::content::TextVariable>(run.content) ||
        std::holds_alternative<udm::content::Math>(run.content))
      return false;
    if (!std::holds_alternative<udm::content::Text>(run.content) && !std::holds_alternative<udm::content::Tab>(run.content))
      continue;
    // runs.runs is parallel to paragraph.runs, so the same index gives the resolved attributes of
    // this run.
    const AttrView& r = runs.runs[i].view;
    auto f = attr_text(r, "AppliedFont");
    auto s = attr_text(r, "FontStyle");
    if (first) {
      font = f;
      style = s;
      // The first text or tab run sets the reference for the rest. A missing font equals only
      // another missing one, and a paragraph with no such run passes as true.
      first = false;
    } else if (f != font || s != style) {
      return false;
    }
  }
  return true;
}

bool first_line_leading(const udm::Document& document, const udm::Paragraph& paragraph, const AttrView& attrs,
                        const body::DominantLeading* dom, const SlotCache* cache) {
  body::ParagraphRuns runs(document, paragraph, cache);
  return first_line_leading(runs, attrs, dom ? *dom : runs.dominant());
}

// Finds the largest size near the start of the paragraph, up to a forced break or about 40 visible
// characters. The run that reaches the limit still counts: 30 characters at 10, 15 at 14 and 5 at
// 24 give 14, because the count is 45 before the last run. The result is empty if nothing visible
// comes first.
std::optional<double> para_max_point_size(const body::ParagraphRuns& runs) {
  std::optional<double> largest;
  size_t count = 0;
  const std::vector<udm::TextRun>& all = runs.paragraph.runs;
  for (size_t i = 0; i < all.size(); ++i) {
    const udm::TextRun& run = all[i];
    if (is_forced_break(run)) break;
    size_t visible = 0;
    if (std::holds_alternative<udm::content::Text>(run.content) ||
        std::holds_alternative<udm::content::TextVariable>(run.content))
      visible = runs.runs[i].visible;
    else if (std::holds_alternative<udm::content::Special>(run.content))
      visible = 1;
    if (visible == 0) continue;
    double size = attr_number(runs.runs[i].view, "PointSize").value_or(12);
    // A NaN taken as the first size would stay, since std::max keeps its first argument when the
    // comparison is false.
    if (std::isnan(size)) size = 12;
    largest = largest ? std::max(*largest, size) : size;
    count += visible;
    if (count >= 40) break;
  }
  return largest;
}

std::optional<double> para_max_point_size(const udm::Document& document, const udm::Paragraph& paragraph,
                                          const SlotCache* cache) {
  return para_max_point_size(body::ParagraphRuns(document, paragraph, cache));
}

// The test is for presence, not size, so an own value of 0 overrides the SpaceAfter attribute.
std::optional<double> para_has_space_after(std::optional<double> own, const AttrView& attrs) {
  if (own) return own;
  return attr_number(attrs, "SpaceAfter");
}

namespace {

// Only the first block is asked, even if a later one has a box. The values are x, y, width and
// height, and one non-numeric entry voids the whole box.
std::optional<std::array<double, 4>> first_block_bbox(const std::vector<udm::Block>& blocks) {
  if (blocks.empty()) return std::nullopt;
  const udm::PropertyValue* v = blocks.front().meta().ext.get("bbox");
  if (!v) return std::nullopt;
  const udm::PropertyValue::List* list = v->as_list();
  if (!list || list->size() != 4) return std::nullopt;
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    auto d = (*list)[i].as_f64();
    if (!d) return std::nullopt;
    out[i] = *d;
  }
  return out;
}

}  // namespace

// The children of w:sectPr follow the fixed sequence of the WordprocessingML schema: header and
// footer references, page size, margins, then page numbering. New elements have to be inserted at
// their place in it.
void write_sect_pr(Xml& xml, const udm::Section& section, const body::HeaderFooterIds& ids, bool page_mode,
                   std::optional<std::pair<double, double>> page_size) {
  xml.open("w:sectPr");
  if (ids.header) xml.empty("w:headerReference", {{"w:type", "default"}, {"r:id", *ids.header}});
  if (ids.header_even) xml.empty("w:headerReference", {{"w:type", "even"}, {"r:id", *ids.header_even}});
  if (ids.footer) xml.empty("w:footerReference", {{"w:type", "default"}, {"r:id", *ids.footer}});
  if (ids.footer_even) xml.empty("w:footerReference", {{"w:type", "even"}, {"r:id", *ids.footer_even}});
  // A side that is not a positive finite number is A4's, as is the page of a section without one.
  const auto [page_w, page_h] =
      page_size              ? body::usable_page_size(page_size->first, page_size->second)
      : section.default_page ? body::usable_page_size(section.default_page->width, section.default_page->height)
                             : std::pair{body::kDefaultPageWidth, body::kDefaultPageHeight};
  const long long w = std::clamp(twips(page_w), 1LL, kMaxPageTwips), h = std::clamp(twips(page_h), 1LL, kMaxPageTwips);
  // The comparison uses the clamped values, and a square page gets no orientation, which means
  // portrait.
  if (w > h) xml.empty("w:pgSz", {{"w:w", num(w)}, {"w:h", num(h)}, {"w:orient", "landscape"}});
  else xml.empty("w:pgSz", {{"w:w", num(w)}, {"w:h", num(h)}});
  // Flow mode keeps the page's own margins; page mode places the bands by their boxes instead.
  const body::PageMargins margins = body::written_margins(section, page_mode);
  // The header and footer distances of 708 twips stay in flow mode, and in page mode for a band
  // whose first block has no usable box.
  long long top = twips(margins.top), bottom = twips(margins.bottom), header = 708, footer = 708;
  if (page_mode) {
    // The top of the box gives the header distance and its lower edge the top margin: y 30 and
    // height 20 in points become 600 and 1000 twips.
    if (auto box = first_block_bbox(section.header)) {
      header = std::max<long long>(twips((*box)[1]), 0);
      top = std::max<long long>(twips((*box)[1] + (*box)[3]), 0);
    }
    // Footer distances are measured up from the page's lower edge. On a page 800 pt high, a box at
    // y 740 with height 30 gives a distance of 600 twips and a bottom margin of 1200. A box
    // reaching below the page would go negative and is held at 0.
    if (auto box = first_block_bbox(section.footer)) {
      footer = std::max<long long>(twips(page_h - ((*box)[1] + (*box)[3])), 0);
      bottom = std::max<long long>(twips(page_h - (*box)[1]), 0);
    }
  }
  xml.empty("w:pgMar", {{"w:top", num(top)},
                        {"w:right", num(twips(margins.right))},
                        {"w:bottom", num(bottom)},
                        {"w:left", num(twips(margins.left))},
                        {"w:header", num(header)},
                        {"w:footer", num(footer)},
                        {"w:gutter", "0"}});
  // Without this element the numbering continues from the previous section, so it is written only
  // if the section sets a start.
  if (section.page_number_start) xml.empty("w:pgNumType", {{"w:start", num(start_number(*section.page_number_start))}});
  xml.close("w:sectPr");
}

}  // namespace docx
