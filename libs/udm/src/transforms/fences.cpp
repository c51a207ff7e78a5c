#include "udm/transforms/fences.h"

#include "common.h"
#include "frames.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::run_text;

namespace {

// The closing partner of an opening delimiter, or none.
std::optional<char> partner_of(std::string_view open) {
  if (open == "(") return ')';
  if (open == "[") return ']';
  if (open == "{") return '}';
  if (open == "|") return '|';
  return std::nullopt;
}

const std::string* fence_of(const TextRun& run) {
  const PropertyValue* v = run.attrs.get(transforms::kMathFence);
  return v ? v->as_string() : nullptr;
}

bool closes(const TextRun& run, char partner) {
  const std::string* text = run_text(run);
  if (!text) return false;
  if (run.math.empty()) return text->size() == 1 && (*text)[0] == partner;
  const auto* t = std::get_if<math::Text>(&run.math.front().node);
  return t && !t->text.empty() && t->text[0] == partner;
}

// The runs from `out[r]` on and the closing run become one fence run, at r; false when what lies
// between makes none.
bool make_fence(std::vector<TextRun>& out, size_t r, const TextRun& closing, char partner) {
  const size_t between = out.size() - r - 1;
  if (between < 1 || between > 24) return false;
  MathNodes body;
  for (size_t k = r + 1; k < out.size(); ++k) {
    const TextRun& run = out[k];
    const std::string* text = run_text(run);
    if (!text) return false;
    if (run.math.empty() && !run.attrs.contains(transforms::kMathFont) && !transforms::all_white_space(*text))
      return false;
    for (MathNode& n : run_math_nodes(run)) {
      if (const auto* t = std::get_if<math::Text>(&n.node))
        push_math_text(body, t->text);
      else
        body.push_back(std::move(n));
    }
  }
  bool visible = false;
  for (const MathNode& n : body) {
    const auto* t = std::get_if<math::Text>(&n.node);
    visible = visible || !t || !transforms::all_white_space(t->text);
  }
  if (!visible) return false;

  MathNodes trailing = run_math_nodes(closing);
  std::string after = std::get<math::Text>(trailing.front().node).text.substr(1);
  trailing.erase(trailing.begin());
  if (!after.empty()) trailing.insert(trailing.begin(), MathNode::text(std::move(after)));

  transforms::flatten_if_too_deep(body);
  TextRun fence = std::move(out[r]);
  std::string open = *fence_of(fence);
  fence.attrs.remove(transforms::kMathFence);
  fence.math = {math::Fence{std::move(open), std::string(1, partner), std::move(body)}};
  fence.math.insert(fence.math.end(), std::make_move_iterator(trailing.begin()),
                    std::make_move_iterator(trailing.end()));
  fence.content = content::Text{nodes_label(fence.math)};
  out.resize(r);
  out.push_back(std::move(fence));
  return true;
}

uint64_t convert_list(std::vector<Block>& blocks, int depth) {
  if (depth > kMaxBlockDepth) return 0;
  uint64_t count = transforms::convert_in_cells(blocks, depth,
                                                [&](std::vector<Block>& cell, int d) { return convert_list(cell, d); });
  for (Block& b : blocks)
    if (Paragraph* p = b.paragraph()) count += pair_fences(*p);
  return count;
}

}  // namespace

uint64_t convert_fences(std::vector<Block>& blocks) { return convert_list(blocks, 0); }

// One pass over the runs. Once a pair becomes a fence the runs before it read as they did, so
// scanning them again would rebuild the same stack of open delimiters: the pass goes on after the
// fence with that stack instead of starting over.
uint64_t pair_fences(Paragraph& paragraph) {
  uint64_t count = 0;
  std::vector<TextRun> out;
  out.reserve(paragraph.runs.size());
  std::vector<size_t> open;  // places in `out` of opening delimiters not yet closed
  for (TextRun& run : paragraph.runs) {
    const std::string* v = fence_of(run);
    if (v && !open.empty()) {
      size_t r = open.back();
      std::optional<char> partner = partner_of(*fence_of(out[r]));
      if (partner && closes(run, *partner)) {
        open.pop_back();
        if (make_fence(out, r, run, *partner))
          ++count;
        else
          out.push_back(std::move(run));
        continue;
      }
    }
    if (v) {
      const std::string* text = run_text(run);
      if (v->size() == 1 && partner_of(*v) && text && *text == *v && run.math.empty())
        open.push_back(out.size());
      else
        open.clear();
    }
    out.push_back(std::move(run));
  }
  paragraph.runs = std::move(out);
  return count;
}

MathNodes run_math_nodes(const TextRun& run) {
  if (!run.math.empty()) return run.math;
  const std::string* text = run_text(run);
  if (text && !text->empty()) return {MathNode::text(*text)};
  return {};
}

}  // namespace udm
