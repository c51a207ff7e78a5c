// Orderings of page composition and the estimate of where a threaded story leaves the height of
// its first frame.
#include "idml/ordering.h"

#include <bit>
#include <cmath>
#include <limits>

#include "support/numbers.h"

namespace idml::compose {

// Maps a double to an unsigned integer whose plain comparison orders doubles totally: a negative
// has all its bits flipped, any other value gets its top bit set. So -1.0 becomes
// 0x400FFFFFFFFFFFFF, below 0xBFF0000000000000 for 1.0; -0.0 comes just before +0.0, and a NaN
// lands at one end by its sign.
uint64_t total_order_key(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

void sort_f64_values(std::vector<double>& values) {
  sort_by_f64(values, [](double v) { return v; });
}

void sort_frame_groups_by_first(std::vector<std::vector<size_t>>& groups) {
  sort_by_key(groups, [](const std::vector<size_t>& g) {
    // The key is the smallest index wherever it stands, so {5, 2} has key 2. An empty group has no
    // minimum to dereference and takes the largest key.
    return g.empty() ? std::numeric_limits<size_t>::max() : *std::min_element(g.begin(), g.end());
  });
}

double group_top(const std::vector<double>& tops) {
  // std::fmin passes over a NaN, so an empty list, or one of NaNs alone, returns this largest
  // finite double.
  double top = std::numeric_limits<double>::max();
  for (double y : tops) top = std::fmin(top, y);
  return top;
}

bool has_anchored_in(const udm::PropertyMap& ext) { return ext.contains("anchored_in"); }

void sort_tab_stops(std::vector<TabStop>& stops) {
  sort_by_f64(stops, [](const TabStop& s) { return s.position; });
}

void sort_blocked_stretches(std::vector<std::pair<double, double>>& stretches) {
  sort_by_f64(stretches, [](const std::pair<double, double>& s) { return s.first; });
}

void sort_thread_frame_positions(std::vector<ThreadFramePosition>& positions) {
  sort_by_key(positions, [](const ThreadFramePosition& p) { return p; });
}

// ---- overflow point ------------------------------------------------------------------------

namespace {

bool is_wide(uint32_t c, bool with_fullwidth_forms) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (with_fullwidth_forms && c >= 0xFF00 && c <= 0xFFEF);
}

bool one_of(uint32_t c, std::u32string_view set) { return set.find(static_cast<char32_t>(c)) != std::u32string_view::npos; }

}  // namespace

bool break_opportunities(const std::vector<MeasuredPiece>& pieces, size_t i, bool cjk) {
  // Piece i is the one that would start the next line. The paragraph's end is no opportunity;
  // build_lines ends that line itself.
  if (i == 0 || i >= pieces.size()) return false;
  const MeasuredPiece& here = pieces[i];
  const MeasuredPiece& before = pieces[i - 1];
  // No line starts with closing punctuation.
  if (here.code != kTabOrObject && one_of(here.code, U".,!?;:)]}\u2019\u201D\u300D\u300F\u3009\u300B\u3001\u3002\u00B7\u2026%"))
    return false;
  if (before.code == kTabOrObject) return before.is_space;
  // No line ends with opening punctuation.
  if (one_of(before.code, U"([{\u2018\u201C\u300C\u300E\u3008\u300A")) return false;
  // Tested after the punctuation rules, so a space followed by a closing mark still gives no
  // break.
  if (before.is_space) return true;
  if (!cjk) return false;
  return is_wide(before.code, true) && (is_wide(here.code, true) || here.is_object);
}

OverflowParagraph overflow_paragraph(const udm::PropertyMap& effective) {
  // Takes a number as it is or parses a string; a missing, unparsable or otherwise typed value
  // gives the fallback.
  auto number = [&](std::string_view key, double fallback) {
    const udm::PropertyValue* v = effective.get(key);
    if (!v) return fallback;
    if (const double* d = v->as_number()) return *d;
    if (const std::string* s = v->as_string()) return support::parse_decimal(*s, true).value_or(fallback);
    return fallback;
  };
  OverflowParagraph p;
  p.left_indent = number("LeftIndent", 0);
  p.first_line_indent = number("FirstLineIndent", 0);
  p.right_indent = number("RightIndent", 0);
  p.space_before = number("SpaceBefore", 0);
  p.space_after = number("SpaceAfter", 0);
  p.point_size = number("PointSize", 12);
  if (const udm::PropertyValue* c = effective.get("Composer"))
    if (const std::string* s = c->as_string()) p.cjk = *s == "HL Composer J" || *s == "HL Single J";
  return p;
}

namespace {

struct EstimatedLine {
  size_t paragraph = 0;
  std::vector<MeasuredPiece> pieces;
  bool first = false, last = false;
};

// Fills lines greedily from piece s and resolves tab widths on the way. Each turn of the outer
// loop takes at least one piece, so it ends even when a single piece is wider than the frame.
void build_lines(const OverflowParagraph& para, size_t index, double width, const BreakRule& breaks,
                 std::vector<EstimatedLine>& lines) {
  const std::vector<MeasuredPiece>& P = *para.pieces;
  const size_t n = P.size();
  // An empty paragraph still yields one line, both first and last, so its height and both spacings
  // count.
  if (n == 0) {
    lines.push_back({index, {}, true, true});
    return;
  }
  std::vector<double> advances(n, 0.0);
  size_t s = 0;
  bool first = true;
  while (s < n) {
    double left = para.left_indent + (first ? para.first_line_indent : 0);
    double avail = width - left - para.right_indent;
    double limit = avail - 0.01;
    double w = 0;
    std::optional<size_t> opportunity;
    size_t i = s;
    bool natural_end = false;  // the paragraph's end or a forced break ended the line
    for (;;) {
      const MeasuredPiece& p = P[i];
      double a;
      if (p.code == 9) {
        double segment = 0;
        for (size_t k = i + 1; k < n && !P[k].is_tab && P[k].code != 0x2028; ++k) segment += P[k].advance;
        a = std::fmax(avail - w - segment, 0.0);
      } else if (p.is_tab) {
        // Tab positions are measured from the frame's left edge, so the indent is included. The
        // search takes the first stop past x and thus relies on ascending stops.
        double x = left + w;
        auto stop = std::find_if(para.tab_stops.begin(), para.tab_stops.end(), [&](double pos) { return pos > x + 0.01; });
        // Past the last stop, tabs fall on multiples of 36: x = 50 gives 36 + 36 - 50 = 22. The
        // 0.01 keeps an x just short of a multiple from yielding a sliver of a tab.
        a = stop != para.tab_stops.end() ? std::fmax(*stop - x, 0.0)
                                         : std::fmax(36 * std::floor((x + 0.01) / 36) + 36 - x, 0.0);
      } else {
        a = p.advance;
      }
      w += a;
      // Spaces may hang over the edge, and i > s keeps the first piece on the line. The advance is
      // stored only after this test, because a tab moved to the next line is measured anew there.
      if (!p.is_space && i > s && w > limit) break;
      advances[i] = a;
      ++i;
      if (p.code == 0x2028) {
        natural_end = true;
        break;
      }
      if (breaks(P, i, para.cjk)) opportunity = i;
      if (i == n) {
        natural_end = true;
        break;
      }
    }
    // With no opportunity on an overfull line, the break falls right before the piece that did not
    // fit, even inside a word.
    size_t e = natural_end || !opportunity ? i : *opportunity;
    EstimatedLine line{index, {}, first, e == n};
    line.pieces.reserve(e - s);
    for (size_t k = s; k < e; ++k) {
      line.pieces.push_back(P[k]);
      line.pieces.back().advance = advances[k];
    }
    bool trailing_break = e == n && P[e - 1].code == 0x2028;
    if (trailing_break) line.last = false;
    lines.push_back(std::move(line));
    // A forced break that ends the paragraph leaves an empty line after it, which takes over the
    // role of last line.
    if (trailing_break) lines.push_back({index, {}, false, true});
    s = e;
    first = false;
  }
}

}  // namespace

OverflowPoint find_overflow_point(const std::vector<OverflowParagraph>& paragraphs, double width, double height,
                                  const BreakRule& breaks) {
  using Kind = OverflowPoint::Kind;
  if (paragraphs.empty()) return {};
  for (const OverflowParagraph& p : paragraphs)
    if (p.face_missing) return {Kind::NoEstimate};
  for (const OverflowParagraph& p : paragraphs)
    if (!p.pieces) return {Kind::NoEstimate};
  std::vector<EstimatedLine> lines;
  for (size_t i = 0; i < paragraphs.size(); ++i) build_lines(paragraphs[i], i, width, breaks, lines);

  double acc = 0;
  for (const EstimatedLine& line : lines) {
    const OverflowParagraph& para = paragraphs[line.paragraph];
    if (line.first) acc += para.space_before;
    // Tested before the line's own height is added, so a line that starts inside the frame counts
    // as fitting. With height 100 and lines of 14.4, the seventh starts at 86.4 and stays; the
    // eighth starts at 100.8 and is the overflow point.
    if (acc >= height) {
      if (line.first) return {Kind::AtParagraph, line.paragraph};
      if (line.pieces.empty() || !line.pieces.front().location) return {Kind::NoEstimate};
      const auto& [item, offset] = *line.pieces.front().location;
      return {Kind::InParagraph, line.paragraph, item, offset};
    }
    double h;
    if (para.fixed_leading) {
      h = *para.fixed_leading;
    } else if (!line.pieces.empty()) {
      h = 0;
      for (const MeasuredPiece& p : line.pieces) h = std::fmax(h, p.size * p.line_height_factor);
    } else {
      // A line without pieces takes its height from the paragraph: 12 points at the factor 1.2
      // give 14.4.
      double f = para.pieces->empty() ? 1.2 : para.pieces->front().line_height_factor;
      h = std::fmax(0.0, f * std::fmax(para.point_size, 0.0));
    }
    acc += h;
    if (line.last) acc += para.space_after;
  }
  return {};
}

}  // namespace idml::compose
