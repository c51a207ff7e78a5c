// STAND-IN: see equation_standin.h.
#include "equation_standin.h"

#include "support/xml.h"

namespace docx::standin {
namespace {

void math_run(Xml& xml, const std::string& text) {
  auto [clean, removed] = xml_safe_text(text);
  // Text that is empty after xml_safe_text writes no run, so an equation without printable text
  // adds nothing to the output.
  if (clean.empty()) return;
  xml.open("m:r").open("m:t", {{"xml:space", "preserve"}}).text(clean).close("m:t").close("m:r");
}

// Appends the nodes in reading order, with a slash between numerator and denominator and a root
// sign before a radicand: a over b gives "a/b". Lists nested more than 256 levels deep are
// dropped, which bounds the recursion. The last branch reads v.body, so a node type without a
// branch of its own must have that member to compile.
void plain_text(const udm::MathNodes& nodes, std::string& out, int depth) {
  if (depth > 256) return;
  for (const udm::MathNode& n : nodes) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, udm::math::Text>) out += v.text;
          else if constexpr (std::is_same_v<T, udm::math::Fraction>) {
            plain_text(v.num, out, depth + 1);
            out += "/";
            plain_text(v.den, out, depth + 1);
          } else if constexpr (std::is_same_v<T, udm::math::Radical>) {
            out += "\u221A";
            plain_text(v.radicand, out, depth + 1);
          } else if constexpr (std::is_same_v<T, udm::math::Degree>) out += "\u00B0";
          else if constexpr (std::is_same_v<T, udm::math::Cases>) {
            for (const auto& row : v.rows) plain_text(row, out, depth + 1);
          } else if constexpr (std::is_same_v<T, udm::math::Limit>) {
            out += v.name;
            plain_text(v.below, out, depth + 1);
          } else if constexpr (std::is_same_v<T, udm::math::Fence>) {
            out += v.open;
            plain_text(v.body, out, depth + 1);
            out += v.close;
          } else if constexpr (std::is_same_v<T, udm::math::Accent>) plain_text(v.body, out, depth + 1);
          else plain_text(v.body, out, depth + 1);
        },
        n.node);
  }
}

}  // namespace

void write_equation(Xml& xml, const udm::MathNodes& nodes) {
  std::string text;
  plain_text(nodes, text, 0);
  math_run(xml, text);
}

void mathml_to_omml(Xml& xml, const pugi::xml_node& root, bool, int64_t, double,
                    std::map<std::string, uint64_t, std::less<>>&) {
  std::string text;
  // Walks the tree below root without recursion, so deep nesting cannot exhaust the call stack:
  // first child, else next sibling, else up to the nearest ancestor that has one. The climb stops
  // at root, so siblings of root are not visited.
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      // The parent decides whether text counts, which leaves out the white space between
      // structural elements.
      std::string_view p = support::local_name(n.parent());
      if (p == "mi" || p == "mn" || p == "mo" || p == "ms" || p == "mtext") text += n.value();
    }
    if (n.first_child()) n = n.first_child();
    else {
      while (n && n != root && !n.next_sibling()) n = n.parent();
      if (!n || n == root) break;
      n = n.next_sibling();
    }
  }
  math_run(xml, text);
}

}  // namespace docx::standin
