// Equation trees that the math passes build and the equation writer reads.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace udm {

struct MathNode;
using MathNodes = std::vector<MathNode>;

namespace math {
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Fraction {
  MathNodes num, den;
  bool operator==(const Fraction&) const;
};
struct Radical {
  MathNodes radicand;
  std::optional<MathNodes> index;
  bool operator==(const Radical&) const;
};
struct Sup {
  MathNodes body;
  bool operator==(const Sup&) const;
};
struct Sub {
  MathNodes body;
  bool operator==(const Sub&) const;
};
struct Degree {
  bool operator==(const Degree&) const = default;
};
struct Overbar {
  MathNodes body;
  bool operator==(const Overbar&) const;
};
struct Accent {
  std::string chr;
  MathNodes body;
  bool operator==(const Accent&) const;
};
struct Cases {
  std::vector<MathNodes> rows;
  bool operator==(const Cases&) const;
};
struct Limit {
  std::string name;
  MathNodes below;
  bool operator==(const Limit&) const;
};
struct Fence {
  std::string open, close;
  MathNodes body;
  bool operator==(const Fence&) const;
};
}  // namespace math

// One node of an equation tree; the variant order is the order of the kinds.
struct MathNode {
  std::variant<math::Text, math::Fraction, math::Radical, math::Sup, math::Sub, math::Degree, math::Overbar,
               math::Accent, math::Cases, math::Limit, math::Fence>
      node;

  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, MathNode>)
  MathNode(T n) : node(std::move(n)) {}
  static MathNode text(std::string t) { return MathNode(math::Text{std::move(t)}); }

  bool operator==(const MathNode&) const = default;
};

// A readable one-line text of an equation, for messages.
std::string nodes_label(const MathNodes& nodes);

}  // namespace udm
