/*
 * Turns inline frames of two centered paragraphs, "lim" above a subscript line, into runs holding
 * a math::Limit. convert_list handles table cells first, lets build_limit_run judge each pair of
 * paragraphs, puts the resulting runs in place of the frames and finally removes the two story
 * paragraphs of each. Removal comes last because the finds refer to blocks by position.
 */
#include "udm/transforms/frame_limit.h"

#include <algorithm>
#include <unordered_map>

#include "common.h"
#include "frames.h"

namespace udm {

using transforms::is_text_run;
using transforms::run_text;

namespace {

std::string without_white_space(std::string_view text) {
  std::string out;
  for (const transforms::Char& ch : transforms::chars_of(text))
    if (!transforms::is_ws(ch.c)) out += text.substr(ch.begin, ch.end - ch.begin);
  return out;
}

uint64_t convert_list(std::vector<Block>& blocks, const Document& styles, int depth) {
  if (depth > kMaxBlockDepth) return 0;
  uint64_t count = transforms::convert_in_cells(
      blocks, depth, [&](std::vector<Block>& cell, int d) { return convert_list(cell, styles, d); });
  auto found = transforms::built_two_paragraph_frames(
      blocks, [&](const Paragraph& upper, const Paragraph& lower) { return build_limit_run(styles, upper, lower); });
  std::vector<size_t> removal;
  for (auto& [f, run] : found) {
    blocks[f.host].paragraph()->runs[f.run] = std::move(run);
    removal.push_back(f.first);
    removal.push_back(f.second);
    ++count;
  }
  transforms::remove_blocks(blocks, std::move(removal));
  return count;
}

}  // namespace

uint64_t convert_frame_limits(std::vector<Block>& blocks, const Document& styles) {
  return convert_list(blocks, styles, 0);
}

// A paragraph without a Justification value does not count as centered. The fraction conversion
// applies the same test.
bool is_centered_paragraph(const Document& styles, const Paragraph& paragraph) {
  const PropertyValue* v = transforms::effective_paragraph_attr(styles, paragraph, "Justification");
  const std::string* j = v ? v->as_string() : nullptr;
  return j && *j == "CenterAlign";
}

bool node_has_visible_text(const MathNode& node) { return !transforms::all_white_space(nodes_label({node})); }

std::optional<TextRun> build_limit_run(const Document& styles, const Paragraph& upper, const Paragraph& lower) {
  if (!is_centered_paragraph(styles, upper) || !is_centered_paragraph(styles, lower)) return std::nullopt;
  // The upper line reads "lim" amid white space. It is read only until it cannot, never copied.
  constexpr std::u32string_view kLim = U"lim";
  // Counts the letters matched so far across run borders, so "li" and "m" in two runs still read
  // as "lim". White space inside the name, as in "l im", or a further letter, as in "lims",
  // rejects the line. Testing for a full match first keeps the index into kLim in range.
  size_t matched = 0;
  bool after = false;  // white space seen after the name began
  for (const TextRun& run : upper.runs) {
    const std::string* text = run_text(run);
    if (!text || !transforms::all_text_nodes(run.math)) return std::nullopt;
    for (size_t pos = 0; pos < text->size();) {
      const char32_t c = support::decode_utf8(*text, pos);
      if (transforms::is_ws(c)) {
        after = after || matched > 0;
        continue;
      }
      if (after || matched == kLim.size() || c != kLim[matched]) return std::nullopt;
      ++matched;
    }
  }
  if (matched != kLim.size()) return std::nullopt;

  MathNodes below;
  for (const TextRun& run : lower.runs) {
    const std::string* text = run_text(run);
    if (!text) return std::nullopt;
    // A copy, because the nodes are moved on below while the paragraph must stay intact in case
    // the frame is rejected later.
    MathNodes nodes = run.math;
    if (nodes.empty()) {
      std::string_view t = *text;
      while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
      nodes.push_back(MathNode::text(std::string(t)));
    }
    // The run is judged as a whole. If its visible nodes are all subscripts, their bodies are
    // unwrapped, as the limit itself already sets them below. Any other visible run must have the
    // Position Subscript.
    bool visible = false, only_subs = true;
    for (const MathNode& n : nodes) {
      if (!node_has_visible_text(n)) continue;
      visible = true;
      only_subs = only_subs && std::holds_alternative<math::Sub>(n.node);
    }
    // Blank runs are passed over before the position test, so a line break in normal position does
    // not spoil the match.
    if (!visible) continue;
    if (only_subs) {
      for (MathNode& n : nodes)
        if (auto* sub = std::get_if<math::Sub>(&n.node))
          below.insert(below.end(), std::make_move_iterator(sub->body.begin()),
                       std::make_move_iterator(sub->body.end()));
      continue;
    }
    const PropertyValue* pos = transforms::effective_run_attr(styles, lower, run, "Position");
    if (!pos || !pos->is_string() || *pos->as_string() != "Subscript") return std::nullopt;
    below.insert(below.end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  }
  MathNodes cleaned;
  for (MathNode& n : below) {
    if (auto* t = std::get_if<math::Text>(&n.node)) {
      std::string kept = without_white_space(t->text);
      if (!kept.empty()) cleaned.push_back(MathNode::text(std::move(kept)));
    } else {
      cleaned.push_back(std::move(n));
    }
  }
  if (cleaned.empty()) return std::nullopt;
  auto templ = std::find_if(upper.runs.begin(), upper.runs.end(), is_text_run);
  if (templ == upper.runs.end()) return std::nullopt;
  transforms::flatten_if_too_deep(cleaned);
  return transforms::equation_run(styles, upper, *templ, {math::Limit{"lim", std::move(cleaned)}});
}

}  // namespace udm
