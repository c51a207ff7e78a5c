/*
 * Compares math nodes by their contents and flattens a math tree into one line of text. The label
 * is built by a recursive walk that appends to a single shared string, so the order of the appends
 * is the reading order. Layout is lost on the way, which means that different trees can share a
 * label; equality has to be tested with the operators instead.
 */
#include "udm/math.h"

namespace udm {
namespace math {
bool Fraction::operator==(const Fraction& o) const { return num == o.num && den == o.den; }
bool Radical::operator==(const Radical& o) const { return radicand == o.radicand && index == o.index; }
bool Sup::operator==(const Sup& o) const { return body == o.body; }
bool Sub::operator==(const Sub& o) const { return body == o.body; }
bool Overbar::operator==(const Overbar& o) const { return body == o.body; }
bool Accent::operator==(const Accent& o) const { return chr == o.chr && body == o.body; }
bool Cases::operator==(const Cases& o) const { return rows == o.rows; }
bool Limit::operator==(const Limit& o) const { return name == o.name && below == o.below; }
bool Fence::operator==(const Fence& o) const { return open == o.open && close == o.close && body == o.body; }
}  // namespace math

namespace {

// Depth-bounded label: trees come from our own transforms, but a cap keeps a pathological
// tree from exhausting the stack.
void label(const MathNodes& nodes, std::string& out, int depth) {
  // The root list is depth 0, so lists down to depth 256 are written. A deeper one adds nothing,
  // though its parent still writes its own signs.
  if (depth > 256) return;
  for (const MathNode& n : nodes) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, math::Text>) {
            out += v.text;
          } else if constexpr (std::is_same_v<T, math::Fraction>) {
            // No parentheses are added: a numerator `a+b` over `c` reads `a+b/c`.
            label(v.num, out, depth + 1);
            out += "/";
            label(v.den, out, depth + 1);
          } else if constexpr (std::is_same_v<T, math::Radical>) {
            // The index goes before the root sign, so a cube root of x reads `3√x`.
            if (v.index) label(*v.index, out, depth + 1);
            out += "\u221A";
            label(v.radicand, out, depth + 1);
          } else if constexpr (std::is_same_v<T, math::Sup> || std::is_same_v<T, math::Sub> ||
                               std::is_same_v<T, math::Overbar>) {
            // Raised, lowered and overlined content is written inline: x squared reads `x2`.
            label(v.body, out, depth + 1);
          } else if constexpr (std::is_same_v<T, math::Degree>) {
            out += "\u00B0";
          } else if constexpr (std::is_same_v<T, math::Accent>) {
            // The accent mark is left out of the label, although equality compares it.
            label(v.body, out, depth + 1);
          } else if constexpr (std::is_same_v<T, math::Cases>) {
            // Rows follow one opening brace with no closing one: `{a; b`.
            out += "{";
            for (size_t i = 0; i < v.rows.size(); ++i) {
              if (i) out += "; ";
              label(v.rows[i], out, depth + 1);
            }
          } else if constexpr (std::is_same_v<T, math::Limit>) {
            out += v.name;
            label(v.below, out, depth + 1);
          } else if constexpr (std::is_same_v<T, math::Fence>) {
            out += v.open;
            label(v.body, out, depth + 1);
            out += v.close;
          }
        },
        n.node);
  }
}

}  // namespace

std::string nodes_label(const MathNodes& nodes) {
  std::string out;
  label(nodes, out, 0);
  return out;
}

}  // namespace udm
