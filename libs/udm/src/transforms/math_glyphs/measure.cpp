// Measuring text of math-font runs: per-glyph advances from the family's tables where it has
// them, fixed estimates otherwise.
#include <cstdio>
#include <limits>

#include "../common.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {
namespace {

// The advance table a run's glyphs are measured with, or none.
const AdvanceMap* advance_table(const RunMetrics& m) {
  // A family without advances is treated like no family. An italic run falls back to the upright
  // table when the family has no italic one.
  if (!m.family || m.family->advance.empty()) return nullptr;
  if (m.italic && !m.family->advance_italic.empty()) return &m.family->advance_italic;
  return &m.family->advance;
}

// True only if the text is exactly this one character; the position after decoding must be the end
// of the text.
bool is_single_char(std::string_view t, char32_t c) {
  size_t pos = 0;
  return !t.empty() && support::decode_utf8(t, pos) == c && pos == t.size();
}

// Searches the family's map backwards, from the character to the key of the glyph that shows it,
// because the advance table is indexed by glyph key.
std::optional<double> advance_of(const RunMetrics& m, char32_t c) {
  const AdvanceMap* table = advance_table(m);
  if (!table) return std::nullopt;
  std::optional<std::string> key;
  for (const auto& [k, e] : m.family->map)
    if (!e.p && !e.script && is_single_char(e.t, c)) {
      key = k;
      break;
    }
  // A character the map does not produce is looked up under its own code, 'A' as "0x41". If the
  // map holds that key, the code draws something else and its advance would be wrong.
  if (!key && c <= 0xFF) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(c));
    if (!m.family->map.contains(std::string_view(buf))) key = buf;
  }
  if (!key) return std::nullopt;
  auto it = table->find(*key);
  // The negated test also turns away a NaN advance, not just zero and negative ones.
  if (it == table->end() || !(it->second > 0)) return std::nullopt;
  return it->second;
}

}  // namespace

double glyph_advance(const RunMetrics& m, char32_t c) {
  if (transforms::is_ws(c)) {
    double em = c == 0x2009 ? 0.2 : c == 0x200A ? 1.0 / 24 : 0.25;
    return m.size * em;
  }
  double x = advance_of(m, c).value_or(0.45);
  return m.size * (x * m.hscale + m.tracking / 1000);
}

double script_width(const RunMetrics& m, const MathNodes& nodes) {
  const AdvanceMap* table = advance_table(m);
  double sum = 0;
  std::string label = nodes_label(nodes);
  for (size_t pos = 0; pos < label.size();) {
    char32_t c = support::decode_utf8(label, pos);
    double w = 0.27;
    if (table) {
      // Several glyphs may show the same script character; the narrowest is used, and 0.27 em if
      // none has an advance.
      double best = std::numeric_limits<double>::infinity();
      for (const auto& [k, e] : m.family->map)
        if (e.script && is_single_char(e.t, c))
          if (auto it = table->find(k); it != table->end()) best = std::min(best, it->second);
      if (best != std::numeric_limits<double>::infinity()) w = best;
    }
    sum += w;
  }
  return sum * m.hscale * m.size;
}

namespace {
double text_width(const RunMetrics& m, std::string_view text) {
  double sum = 0;
  for (size_t pos = 0; pos < text.size();) sum += glyph_advance(m, support::decode_utf8(text, pos));
  return sum;
}
}  // namespace

// Answers nothing for a run without text. Nodes other than scripts and text are measured by their
// label, as if it were set on one line.
std::optional<double> run_width(const TextRun& run, const RunMetrics& m) {
  const std::string* text = transforms::run_text(run);
  if (!text) return std::nullopt;
  if (run.math.empty()) return text_width(m, *text);
  double sum = 0;
  for (const MathNode& n : run.math) {
    if (const auto* s = std::get_if<math::Sup>(&n.node))
      sum += script_width(m, s->body);
    else if (const auto* s = std::get_if<math::Sub>(&n.node))
      sum += script_width(m, s->body);
    else if (const auto* t = std::get_if<math::Text>(&n.node))
      sum += text_width(m, t->text);
    else
      sum += text_width(m, nodes_label({n}));
  }
  return sum;
}

std::optional<PropertyValue> take_attr(PropertyMap& attrs, std::string_view key) { return attrs.remove(key); }

}  // namespace udm
