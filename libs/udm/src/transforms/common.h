// Small helpers the math transforms share: characters of a text, run content tests, the run
// keys of the decoding pass and the depth guard of equation trees.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unicode.h"
#include "support/utf8.h"
#include "udm/document.h"
#include "udm/math.h"

namespace udm::transforms {

// Run keys the decoding pass writes and the later steps read.
inline constexpr std::string_view kMathFont = "math_font";
inline constexpr std::string_view kMathFontUndecoded = "math_font_undecoded";
inline constexpr std::string_view kMathFence = "math_fence";
inline constexpr std::string_view kLeftDecoEm = "leftdeco_em";
inline constexpr std::string_view kLeftDecoChr = "leftdeco_chr";
inline constexpr std::string_view kOverbarEm = "overbar_em";
inline constexpr std::string_view kBackAccN = "backacc_n";
inline constexpr std::string_view kBackAccChr = "backacc_chr";
inline constexpr std::string_view kAccentEm = "accent_em";
inline constexpr std::string_view kAccentChr = "accent_chr";

// Equation trees are never built deeper than the writers follow them.
inline constexpr int kMaxMathDepth = 256;

// One character of a text and where its bytes lie.
struct Char {
  char32_t c;
  size_t begin, end;
};

inline std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t begin = pos;
    char32_t c = support::decode_utf8(text, pos);
    out.push_back({c, begin, pos});
  }
  return out;
}

inline bool is_ws(char32_t c) { return support::is_white_space(c); }

inline bool all_white_space(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (!is_ws(support::decode_utf8(text, pos))) return false;
  return true;
}

// Halves away from zero, at least 1: the number of characters a mark of `em` covers.
inline uint64_t chars_for_width(double em) {
  double r = std::round(em / 0.77);
  if (!(r >= 1)) return 1;
  return r > 1e9 ? 1'000'000'000 : static_cast<uint64_t>(r);
}

inline const std::string* run_text(const TextRun& run) {
  const auto* t = std::get_if<content::Text>(&run.content);
  return t ? &t->text : nullptr;
}
inline std::string* run_text(TextRun& run) {
  auto* t = std::get_if<content::Text>(&run.content);
  return t ? &t->text : nullptr;
}
inline bool is_text_run(const TextRun& run) { return std::holds_alternative<content::Text>(run.content); }

// A run left holding nothing once its mark has been placed.
inline bool is_removable_mark_run(const TextRun& run) {
  const std::string* t = run_text(run);
  return t && t->empty() && run.math.empty();
}

inline bool all_text_nodes(const MathNodes& nodes) {
  for (const MathNode& n : nodes)
    if (!std::holds_alternative<math::Text>(n.node)) return false;
  return true;
}

// A number, or a text that reads as one.
inline std::optional<double> number_of(const PropertyValue* v) {
  if (!v) return std::nullopt;
  return v->as_f64();
}
inline std::optional<double> number_of(const std::optional<PropertyValue>& v) { return v ? v->as_f64() : std::nullopt; }
inline std::string text_of(const std::optional<PropertyValue>& v) {
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string();
}

// Whether wrapping these nodes once more would pass the depth the writers follow.
bool too_deep(const MathNodes& nodes, int limit = kMaxMathDepth - 1);
bool too_deep(const MathNode& node, int limit = kMaxMathDepth - 1);

// A body about to be wrapped in one more node: when that would pass the depth the writers follow,
// it becomes its readable text.
inline void flatten_if_too_deep(MathNodes& body) {
  if (too_deep(body)) body = {MathNode::text(nodes_label(body))};
}

// The value of an attribute as run_properties would give it, without building the whole map.
const PropertyValue* effective_run_attr(const Document& styles, const Paragraph& paragraph, const TextRun& run,
                                        std::string_view key);
// The same of a paragraph as paragraph_properties gives it (for any key but TabList, which that
// merges from both).
const PropertyValue* effective_paragraph_attr(const Document& styles, const Paragraph& paragraph, std::string_view key);

}  // namespace udm::transforms
