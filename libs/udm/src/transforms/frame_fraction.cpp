/*
 * Replaces inline frames of two centered paragraphs with a rule between them by runs holding a
 * math::Fraction, and then draws a root sign standing before such a fraction, or before an
 * embedded Math object, over it. After the cells, convert_list puts the fractions in place,
 * attaches the signs paragraph by paragraph and removes the story paragraphs last, since until
 * then everything is addressed by the old block positions. A fraction becomes the body of a
 * math::Radical node, while a Math object has its MathML text rewritten.
 */
#include "udm/transforms/frame_fraction.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common.h"
#include "frames.h"
#include "udm/transforms/frame_limit.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::is_text_run;
using transforms::run_text;

namespace {

bool flag_on(const Document& styles, const Paragraph& paragraph, std::string_view key) {
  const PropertyValue* v = transforms::effective_paragraph_attr(styles, paragraph, key);
  return v && v->is_on();
}

std::string without_trailing_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return std::string(text);
}

// The index of a root as MathML tokens: digits gathered into numbers, letters as identifiers,
// everything else as operators.
std::string mathml_index(std::string_view text) {
  // Digits collect in number until something else ends it, so "n+12" gives the identifier n, the
  // operator + and the number 12. A point belongs to a number only after a digit: "1.5" is one
  // number, but ".5" is an operator followed by 5.
  std::string out, number;
  auto flush = [&] {
    if (number.empty()) return;
    out += "<mn>" + number + "</mn>";
    number.clear();
  };
  auto escaped = [](std::string_view ch) -> std::string {
    if (ch == "&") return "&amp;";
    if (ch == "<") return "&lt;";
    if (ch == ">") return "&gt;";
    return std::string(ch);
  };
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    // Decoding moves pos past the character, so ch covers exactly its bytes, however many there
    // are.
    char32_t c = support::decode_utf8(text, pos);
    std::string_view ch = text.substr(start, pos - start);
    if ((c >= U'0' && c <= U'9') || (c == U'.' && !number.empty())) {
      number += ch;
      continue;
    }
    // This comes before the white space test, so that "1 2" yields two numbers and not 12.
    flush();
    if (transforms::is_ws(c)) continue;
    bool ident = (c < 0x80 && ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))) ||
                 (c >= 0xAA && support::is_alphabetic(c));
    std::string tag = ident ? "mi" : "mo";
    out += "<" + tag + ">" + escaped(ch) + "</" + tag + ">";
  }
  flush();
  return out;
}

// The root index set as a superscript on the run before a sign, for a math object.
struct RootIndex {
  std::string text;
  bool whole_run = false;  // the run is removed; otherwise its trailing Sup is taken off
};

// Decides whether the superscript just before a root sign is the index of the root or an ordinary
// exponent. After "y =" a raised 3 has nothing to be the power of, so it is the index; after "x"
// or a closing bracket it is an exponent and stays. A run made of nothing but the superscript is
// taken whole.
std::optional<RootIndex> index_before_sign(const TextRun& k) {
  const MathNodes& m = k.math;
  if (m.size() >= 2) {
    const auto* sup = std::get_if<math::Sup>(&m.back().node);
    const auto* before = std::get_if<math::Text>(&m[m.size() - 2].node);
    if (sup && transforms::all_text_nodes(sup->body) && before && !before->text.empty()) {
      std::vector<transforms::Char> cs = transforms::chars_of(before->text);
      char32_t c = cs.back().c;
      if (!support::is_alphanumeric(c) && !transforms::is_ws(c) && c != U')' && c != U']' && c != U'}' && c != U'|')
        return RootIndex{nodes_label(sup->body), false};
    }
    return std::nullopt;
  }
  if (m.size() == 1)
    if (const auto* sup = std::get_if<math::Sup>(&m.front().node); sup && transforms::all_text_nodes(sup->body)) {
      const std::string* text = run_text(k);
      if (text && *text == nodes_label(sup->body)) return RootIndex{*text, true};
    }
  return std::nullopt;
}

uint64_t convert_list(std::vector<Block>& blocks, const Document& styles, int depth) {
  if (depth > kMaxBlockDepth) return 0;
  uint64_t count = transforms::convert_in_cells(
      blocks, depth, [&](std::vector<Block>& cell, int d) { return convert_list(cell, styles, d); });
  // The fractions are all built before any run is replaced. Each then takes the place of its
  // frame, one run for one, so the run indices of the others stay valid.
  auto found = transforms::built_two_paragraph_frames(
      blocks, [&](const Paragraph& upper, const Paragraph& lower) { return build_fraction_run(styles, upper, lower); });
  std::map<size_t, std::vector<size_t>> made;  // host paragraph -> runs that got a fraction
  std::vector<size_t> removal;
  for (auto& [f, run] : found) {
    blocks[f.host].paragraph()->runs[f.run] = std::move(run);
    made[f.host].push_back(f.run);
    removal.push_back(f.first);
    removal.push_back(f.second);
    ++count;
  }
  // Candidates for a root sign are the fractions made just now and the Math objects in the
  // paragraph. Paragraphs without either are left alone.
  for (size_t p = 0; p < blocks.size(); ++p) {
    Paragraph* paragraph = blocks[p].paragraph();
    if (!paragraph) continue;
    std::vector<size_t> indices;
    if (auto it = made.find(p); it != made.end()) indices = it->second;
    for (size_t r = 0; r < paragraph->runs.size(); ++r)
      if (std::holds_alternative<content::Math>(paragraph->runs[r].content)) indices.push_back(r);
    if (!indices.empty() && attach_radical_signs(styles, *paragraph, std::move(indices)))
      attach_root_indices(*paragraph);
  }
  transforms::remove_blocks(blocks, std::move(removal));
  return count;
}

}  // namespace

uint64_t convert_frame_fractions(std::vector<Block>& blocks, const Document& styles) {
  return convert_list(blocks, styles, 0);
}

// Gives no value if a run is not text or if nothing visible remains, so a fraction never gets a
// blank numerator or denominator. A node other than text counts as visible.
std::optional<MathNodes> paragraph_math_nodes(const std::vector<TextRun>& runs) {
  MathNodes out;
  for (const TextRun& run : runs) {
    const std::string* text = run_text(run);
    if (!text) return std::nullopt;
    if (!run.math.empty()) {
      out.insert(out.end(), run.math.begin(), run.math.end());
    } else if (std::string t = without_trailing_breaks(*text); !t.empty()) {
      out.push_back(MathNode::text(std::move(t)));
    }
  }
  for (const MathNode& n : out) {
    const auto* t = std::get_if<math::Text>(&n.node);
    if (!t || !transforms::all_white_space(t->text)) return out;
  }
  return std::nullopt;
}

std::optional<TextRun> build_fraction_run(const Document& styles, const Paragraph& numerator,
                                          const Paragraph& denominator) {
  // The fraction bar may belong to either paragraph: a rule below the upper one or above the lower
  // one is enough. Both lines must be centered, though.
  if (!flag_on(styles, numerator, "RuleBelow") && !flag_on(styles, denominator, "RuleAbove")) return std::nullopt;
  if (!is_centered_paragraph(styles, numerator) || !is_centered_paragraph(styles, denominator)) return std::nullopt;
  auto num = paragraph_math_nodes(numerator.runs);
  auto den = paragraph_math_nodes(denominator.runs);
  if (!num || !den) return std::nullopt;
  // The first text run of the numerator serves as the pattern for the new equation run.
  auto templ = std::find_if(numerator.runs.begin(), numerator.runs.end(), is_text_run);
  if (templ == numerator.runs.end()) return std::nullopt;
  transforms::flatten_if_too_deep(*num);
  transforms::flatten_if_too_deep(*den);
  return transforms::equation_run(styles, numerator, *templ, {math::Fraction{std::move(*num), std::move(*den)}});
}

// Returns true only if a run was wrapped in a math::Radical, whose index the caller then still has
// to attach. For Math objects the index is dealt with here, so they do not set the result.
bool attach_radical_signs(const Document& styles, Paragraph& paragraph, std::vector<size_t> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<TextRun>& runs = paragraph.runs;
  // Runs joined into an equation go at the end: what an index removes lies after every earlier
  // index, so the places of the runs still to look at do not change meanwhile.
  std::vector<bool> gone(runs.size(), false);
  bool changed = false;
  for (size_t at = indices.size(); at-- > 0;) {
    const size_t i = indices[at];
    if (i >= runs.size()) continue;
    std::optional<size_t> u;
    // Looks left for the sign, past removed runs and runs of white space. An empty text run is not
    // skipped and ends the search.
    for (size_t k = i; k-- > 0;) {
      if (gone[k]) continue;
      const std::string* t = run_text(runs[k]);
      if (runs[k].math.empty() && t && !t->empty() && transforms::all_white_space(*t)) continue;
      u = k;
      break;
    }
    if (!u) continue;
    const std::string* sign = run_text(runs[*u]);
    if (!runs[*u].math.empty() || !sign || *sign != "\u221A") continue;
    double size = 12;
    if (auto v = transforms::number_of(transforms::effective_run_attr(styles, paragraph, runs[*u], "PointSize"));
        v && std::isfinite(*v))
      size = *v;
    // The white space between the sign and the equation goes together with the sign.
    auto erase_sign = [&] {
      for (size_t r = *u; r < i; ++r) gone[r] = true;
    };

    auto* object = std::get_if<content::Math>(&runs[i].content);
    if (!object) {
      MathNodes radicand = std::move(runs[i].math);
      transforms::flatten_if_too_deep(radicand);
      // The text content is renewed from the nodes, so that the label of the run keeps matching
      // its math.
      runs[i].math = {math::Radical{std::move(radicand), std::nullopt}};
      runs[i].content = content::Text{nodes_label(runs[i].math)};
      erase_sign();
      changed = true;
      continue;
    }

    std::optional<size_t> k;  // the run before the sign
    // Unlike the search for the sign, this one does not pass over white space: a blank run between
    // index and sign means a root without index.
    for (size_t j = *u; j-- > 0;)
      if (!gone[j]) {
        k = j;
        break;
      }
    std::optional<RootIndex> index;
    if (k) index = index_before_sign(runs[*k]);
    std::string& mathml = object->mathml;
    // The content lies between the end of the opening math tag and the last closing one. If either
    // is not found, the object and the sign before it both stay as they were.
    size_t open = mathml.find("<math");
    size_t body = open == std::string::npos ? open : mathml.find('>', open);
    size_t close = mathml.rfind("</math>");
    if (open == std::string::npos || body == std::string::npos || close == std::string::npos || close < body + 1)
      continue;
    std::string inner = mathml.substr(body + 1, close - body - 1);
    // MathML expects the radicand first and the index second in mroot.
    std::string wrapped =
        index ? "<mroot><mrow>" + inner + "</mrow><mrow>" + mathml_index(index->text) + "</mrow></mroot>"
              : "<msqrt><mrow>" + inner + "</mrow></msqrt>";
    mathml = mathml.substr(0, body + 1) + wrapped + mathml.substr(close);
    // The sign now takes up room inside the object, so the object grows by the point size of the
    // sign, or by 12 if no finite size is known.
    object->width += size;
    erase_sign();
    if (index) {
      if (index->whole_run) {
        gone[*k] = true;
      } else {
        // Only the superscript is taken off. If nothing but text nodes remain, math is cleared and
        // the run is plain text again: "y =" with a raised 3 goes back to "y =".
        runs[*k].math.pop_back();
        runs[*k].content = content::Text{nodes_label(runs[*k].math)};
        if (transforms::all_text_nodes(runs[*k].math)) runs[*k].math.clear();
      }
    }
  }
  // Closes the gaps in place. With the middle one of three runs gone, run 2 moves to place 1 and
  // the list shrinks to two. The test of w against r keeps a run from being moved onto itself.
  size_t w = 0;
  for (size_t r = 0; r < runs.size(); ++r)
    if (!gone[r]) {
      if (w != r) runs[w] = std::move(runs[r]);
      ++w;
    }
  runs.resize(w);
  return changed;
}

}  // namespace udm
