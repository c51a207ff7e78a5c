// Measuring paragraphs, and the paragraph facts the writers take from page composition.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docx/body.h"
#include "docx/ctx.h"
#include "docx/props.h"
#include "docx/xml.h"
#include "udm/document.h"

namespace docx {

// One measured character or object of a paragraph (lengths in points, metrics in em).
struct MeasuredItem {
  std::optional<double> leading;
  std::optional<size_t> object_run;
  std::optional<std::pair<size_t, size_t>> source;  // run index, character index
  double width = 0;
  double size = 12;
  double cap_height = 0.7;
  double x_height = 0.5;
  double line_metric = 1.2;
  double metric_b = 1.0;
  double metric_c = 0.8;
  double metric_d = NAN;
  double tracking = 0;
  std::optional<char32_t> character;
  bool is_tab = false;
  bool is_marker = false;
  bool is_space = false;
};

struct MeasuredParagraph {
  std::vector<MeasuredItem> items;
  bool estimated = false;
};

// The list marker and the runs of a paragraph as measured items. No installed faces are known to
// this build's writer, so widths are the character-class estimates unless a special space has a
// fixed width.
MeasuredParagraph paragraph_items(const udm::Document& document, const udm::Paragraph& paragraph, bool styled);
// The width of the list marker alone, or nothing when it cannot be measured exactly.
std::optional<double> list_marker_width(const udm::Paragraph& paragraph, const udm::Document& document,
                                        const udm::PropertyMap& host_attrs);
// The width in em of a special space character, without a face.
std::optional<double> space_char_advance(char32_t c);

// ---- paragraph facts of page composition ----------------------------------------------------

// The single leading that represents a paragraph, in points.
std::optional<double> para_leading(const udm::Document& document, const udm::Paragraph& paragraph,
                                   const body::DominantLeading* dom = nullptr, const SlotCache* cache = nullptr);
// Whether the first line's leading is fixed: the runs share one leading, set explicitly or by one
// font throughout.
bool first_line_leading(const udm::Document& document, const udm::Paragraph& paragraph, const AttrView& attrs,
                        const body::DominantLeading* dom = nullptr, const SlotCache* cache = nullptr);
// The largest PointSize of the first line's visible runs.
std::optional<double> para_max_point_size(const udm::Document& document, const udm::Paragraph& paragraph,
                                          const SlotCache* cache = nullptr);
// The given space after, else SpaceAfter as a number.
std::optional<double> para_has_space_after(std::optional<double> own, const AttrView& attrs);
// Tab stops of TabList, LeftIndent and FirstLineIndent in position order.
std::vector<TabStop> para_tab_stops(const AttrView& attrs);
body::LineMetrics para_line_metrics(const udm::Document& document, const udm::Paragraph& paragraph, bool single_line);

struct LineEstimate {
  uint64_t lines = 0;
  double height = 0;
};
// The estimated line layout of paragraphs at a width; nothing when it cannot be estimated.
std::optional<LineEstimate> compose_lines(double width, const udm::Document& document,
                                          const std::vector<const udm::Paragraph*>& paragraphs, int mode);

// The section properties closing a section.
void write_sect_pr(Xml& xml, const udm::Section& section, const body::HeaderFooterIds& ids, bool page_mode,
                   std::optional<std::pair<double, double>> page_size = std::nullopt);

}  // namespace docx
