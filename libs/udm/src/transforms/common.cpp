/*
 * Guards equation trees against excessive depth and looks up the attribute in force for a run or
 * paragraph. The depth check recurses through lists and nodes with a shrinking limit, so its own
 * recursion stays bounded on very deep trees. The lookups go from the most specific source to the
 * most general and stop at the first value found.
 */
#include "common.h"

namespace udm::transforms {
namespace {

// Depth of the deepest node, counting stops once `limit` is passed.
int depth_of(const MathNodes& nodes, int limit);

// A node counts as one level plus its deepest child; a list adds none. Below limit 0 it returns
// without descending: with limit 2, a long chain is visited at 2, 1, 0 and -1 and gives 4, which
// is enough to exceed the limit.
int depth_of(const MathNode& node, int limit) {
  if (limit < 0) return 1;
  return 1 + std::visit(
                 [&](const auto& v) -> int {
                   using T = std::decay_t<decltype(v)>;
                   if constexpr (std::is_same_v<T, math::Text> || std::is_same_v<T, math::Degree>)
                     return 0;
                   else if constexpr (std::is_same_v<T, math::Fraction>)
                     return std::max(depth_of(v.num, limit - 1), depth_of(v.den, limit - 1));
                   else if constexpr (std::is_same_v<T, math::Radical>)
                     return std::max(depth_of(v.radicand, limit - 1), v.index ? depth_of(*v.index, limit - 1) : 0);
                   else if constexpr (std::is_same_v<T, math::Cases>) {
                     int d = 0;
                     for (const MathNodes& row : v.rows) d = std::max(d, depth_of(row, limit - 1));
                     return d;
                   } else if constexpr (std::is_same_v<T, math::Limit>)
                     return depth_of(v.below, limit - 1);
                   else
                     return depth_of(v.body, limit - 1);
                 },
                 node.node);
}

int depth_of(const MathNodes& nodes, int limit) {
  int d = 0;
  for (const MathNode& n : nodes) {
    d = std::max(d, depth_of(n, limit));
    // Once over the limit, the remaining siblings cannot change the answer.
    if (d > limit) break;
  }
  return d;
}

}  // namespace

// With the default limit of 255, a tree of 255 levels passes and one of 256 does not.
bool too_deep(const MathNodes& nodes, int limit) { return depth_of(nodes, limit) > limit; }
bool too_deep(const MathNode& node, int limit) { return depth_of(node, limit) > limit; }

const PropertyValue* effective_run_attr(const Document& styles, const Paragraph& paragraph, const TextRun& run,
                                        std::string_view key) {
  if (const PropertyValue* v = run.attrs.get(key)) return v;
  // A character style that is unset, unknown or lacks the key falls through to the paragraph.
  if (run.char_style)
    if (auto it = styles.character_styles.find(*run.char_style); it != styles.character_styles.end())
      if (const PropertyValue* v = it->second.resolved.get(key)) return v;
  return effective_paragraph_attr(styles, paragraph, key);
}

const PropertyValue* effective_paragraph_attr(const Document& styles, const Paragraph& paragraph, std::string_view key) {
  if (const PropertyValue* v = paragraph.attrs.get(key)) return v;
  if (auto it = styles.paragraph_styles.find(paragraph.style); it != styles.paragraph_styles.end())
    return it->second.resolved.get(key);
  // Null means that neither the paragraph nor a known style sets the key.
  return nullptr;
}

}  // namespace udm::transforms
