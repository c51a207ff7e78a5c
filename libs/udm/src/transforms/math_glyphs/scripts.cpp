// Scripts of the NP_ fonts (runs raised or lowered by their position), the base each belongs
// to, scripts split over runs, and superscripts that are a root's index.
#include <array>

#include "../common.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::is_text_run;
using transforms::run_text;

namespace {

// Order is free here: function_name_ending tries every name, and a short name inside a longer one
// is refused because a letter stands before it.
constexpr std::array<std::string_view, 22> kMathFunctionNames = {
    "arccos", "arcsin", "arctan", "cosh", "sinh", "tanh", "cos", "sin", "tan", "cot", "sec",
    "csc",    "log",    "lim",    "exp",  "max",  "min",  "det", "gcd", "lcm", "mod", "ln"};

bool is_np_run(const TextRun& run) {
  const PropertyValue* f = run.attrs.get(transforms::kMathFont);
  if (!f || !f->is_string()) return false;
  std::string_view name = support::trim_white_space(*f->as_string());
  return name.size() >= 3 && name.starts_with("NP_");
}

bool is_script(const MathNode& n) {
  return std::holds_alternative<math::Sup>(n.node) || std::holds_alternative<math::Sub>(n.node);
}
MathNodes& script_body(MathNode& n) {
  if (auto* s = std::get_if<math::Sup>(&n.node)) return s->body;
  return std::get<math::Sub>(n.node).body;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The longest function name that ends the text (not preceded by a letter).
std::optional<std::string_view> function_name_ending(std::string_view text) {
  std::optional<std::string_view> best;
  for (std::string_view name : kMathFunctionNames) {
    if (!text.ends_with(name)) continue;
    if (text.size() > name.size() && is_ascii_letter(text[text.size() - name.size() - 1])) continue;
    if (!best || name.size() > best->size()) best = name;
  }
  return best;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a multi-byte character
// comes back whole. Empty text gives an empty string.
std::string last_char(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) --start;
  return std::string(text.substr(start));
}

void np_scripts(Paragraph& paragraph, const Document& styles) {
  for (TextRun& run : paragraph.runs) {
    const std::string* text = run_text(run);
    if (!text || text->empty() || !is_np_run(run)) continue;
    // Such a run already is one script; wrapping it again would nest a script inside a script.
    if (run.math.size() == 1 && is_script(run.math.front())) continue;
    const PropertyValue* pos = transforms::effective_run_attr(styles, paragraph, run, "Position");
    const std::string* p = pos ? pos->as_string() : nullptr;
    if (!p) continue;
    bool sup = *p == "Superscript" || *p == "OTSuperscript";
    bool sub = *p == "Subscript" || *p == "OTSubscript";
    if (!sup && !sub) continue;
    // Math decoded earlier becomes the body as it is; only a run without math is wrapped from its
    // plain text.
    MathNodes body = run.math.empty() ? MathNodes{MathNode::text(*text)} : std::move(run.math);
    transforms::flatten_if_too_deep(body);
    run.math = {sup ? MathNode(math::Sup{std::move(body)}) : MathNode(math::Sub{std::move(body)})};
    // The Sup or Sub node now carries the shift. Left in place, the position would raise the run a
    // second time, also once script_bases has put a base before the script.
    run.attrs.insert("Position", PropertyValue("Normal"));
  }
}

// Moves the base, a function name or one character, from the end of the run before into the script
// run. A script right after another script gets none, because the math before it does not end in
// text; merge_scripts joins those two.
void script_bases(Paragraph& paragraph) {
  std::vector<TextRun>& runs = paragraph.runs;
  for (size_t i = 1; i < runs.size(); ++i) {
    TextRun& script = runs[i];
    if (!is_np_run(script) || script.math.empty() || !is_script(script.math.front()) || !is_text_run(script)) continue;
    // Text and math both get the base in front, so the run's text keeps matching its nodes.
    auto give_base = [&](const std::string& base) {
      *run_text(script) = base + *run_text(script);
      script.math.insert(script.math.begin(), MathNode::text(base));
    };

    // A function name may reach over several runs before the script.
    std::vector<size_t> gathered;
    std::string joined;
    // Walks back from the script over at most four plain text runs, nearest first; a run with math
    // ends the walk, as its text could not be cut without changing its nodes too.
    for (size_t k = i; k-- > 0 && gathered.size() < 4;) {
      if (!is_text_run(runs[k]) || !runs[k].math.empty()) break;
      gathered.push_back(k);
      joined = *run_text(runs[k]) + joined;
    }
    if (!gathered.empty()) {
      auto name = function_name_ending(joined);
      // Only a name that reaches past the nearest run is cut here; one that fits in that run is
      // left to the code below, which also handles math.
      if (name && name->size() > run_text(runs[i - 1])->size()) {
        // With runs "li" and "m" before the script, "lim" takes 1 byte from "m", leaving 2, then 2
        // from "li". Emptied runs stay in the vector, so the indexes still hold.
        size_t left = name->size();
        for (size_t k : gathered) {
          std::string& t = *run_text(runs[k]);
          size_t cut = std::min(left, t.size());
          t.resize(t.size() - cut);
          left -= cut;
          if (left == 0) break;
        }
        give_base(std::string(*name));
        continue;
      }
    }

    TextRun& prev = runs[i - 1];
    const std::string* prev_text = run_text(prev);
    if (!prev_text || prev_text->empty()) continue;
    std::string tail = last_char(*prev_text);
    size_t pos = 0;
    // A script after white space has no base and stays alone.
    if (transforms::is_ws(support::decode_utf8(tail, pos))) continue;
    // "2sin" gives "sin", "ab" gives "b".
    std::string base = std::string(function_name_ending(*prev_text).value_or(tail));
    if (!prev.math.empty()) {
      auto* t = std::get_if<math::Text>(&prev.math.back().node);
      // Checked before anything is cut, so text and math change together or not at all.
      if (!t || !t->text.ends_with(base)) continue;
      t->text.resize(t->text.size() - base.size());
      if (t->text.empty()) prev.math.pop_back();
    }
    std::string& pt = *run_text(prev);
    pt.resize(pt.size() - base.size());
    // With only text nodes left, the run's plain text says the same, and without math it counts as
    // a plain run again.
    if (transforms::all_text_nodes(prev.math)) prev.math.clear();
    // The fence mark follows its character: once the run is empty, that character is the base in
    // the script run.
    if (pt.empty())
      if (auto fence = take_attr(prev.attrs, transforms::kMathFence))
        script.attrs.insert(std::string(transforms::kMathFence), std::move(*fence));
    give_base(base);
  }
}

// Scripts split over runs join the script before them; the paragraph is rebuilt in one pass, each
// run meeting the run kept before it.
void merge_scripts(Paragraph& paragraph) {
  std::vector<TextRun> out;
  out.reserve(paragraph.runs.size());
  for (TextRun& b : paragraph.runs) {
    bool gone = false;  // every script of b went to the run before it
    while (!out.empty()) {
      TextRun& a = out.back();
      if (!is_np_run(a) || !is_np_run(b) || a.math.empty() || b.math.empty() || !is_script(a.math.back()) ||
          !is_script(b.math.front()))
        break;
      // Taken off the front of b before the cases below; each turn of the loop moves one script,
      // so b may give up several in a row.
      MathNode s = std::move(b.math.front());
      b.math.erase(b.math.begin());
      MathNodes& nodes = a.math;
      const bool l_sup = std::holds_alternative<math::Sup>(nodes.back().node);
      const bool s_sup = std::holds_alternative<math::Sup>(s.node);
      // Same kind: the bodies become one, and text meeting text grows a single node, so Sup "1"
      // and Sup "2" make Sup "12".
      if (l_sup == s_sup) {
        MathNodes& into = script_body(nodes.back());
        for (MathNode& n : script_body(s)) {
          if (const auto* t = std::get_if<math::Text>(&n.node))
            push_math_text(into, t->text);
          else
            into.push_back(std::move(n));
        }
      } else if (l_sup && !(nodes.size() >= 2 && std::holds_alternative<math::Sub>(nodes[nodes.size() - 2].node))) {
        // A Sub after a lone Sup goes before it, so x with Sup 2 then Sub i is stored as x, Sub i,
        // Sup 2.
        nodes.insert(nodes.end() - 1, std::move(s));
      } else {
        // Reached by a Sup after a Sub, which is in order already, or by a Sub when the Sup before
        // it has its Sub.
        nodes.push_back(std::move(s));
      }
      if (std::string* t = run_text(a)) *t = nodes_label(nodes);
      if (b.math.empty()) {
        gone = true;
        break;
      }
      if (std::string* t = run_text(b)) *t = nodes_label(b.math);
      // What is left of b without scripts turns back into plain text; the empty math then ends the
      // loop and b is kept.
      if (transforms::all_text_nodes(b.math)) b.math.clear();
    }
    if (!gone) out.push_back(std::move(b));
  }
  paragraph.runs = std::move(out);
}

}  // namespace

// The order matters: script_bases looks for the nodes np_scripts makes, and merge_scripts must
// come last, since a script that got a base no longer starts its run and so is not joined to the
// script before it.
void assemble_np_scripts(Paragraph& paragraph, const Document& styles) {
  np_scripts(paragraph, styles);
  script_bases(paragraph);
  merge_scripts(paragraph);
}

void attach_root_indices(Paragraph& paragraph) {
  // Each pair is the run kept last and the next run; a whole index run goes, and the radical then
  // pairs with the run after it.
  std::vector<TextRun> out;
  out.reserve(paragraph.runs.size());
  for (TextRun& p : paragraph.runs) {
    auto* radical = p.math.size() == 1 && is_text_run(p) ? std::get_if<math::Radical>(&p.math.front().node) : nullptr;
    if (!radical || radical->index || out.empty()) {
      out.push_back(std::move(p));
      continue;
    }
    TextRun& q = out.back();
    const auto* whole = q.math.size() == 1 && is_text_run(q) ? std::get_if<math::Sup>(&q.math.front().node) : nullptr;
    // The run's text must be just the label of the superscript; with anything more in it, dropping
    // the run would lose text.
    if (whole && *run_text(q) == nodes_label(whole->body)) {
      // A copy, since the body still lives in q, which is overwritten two lines on.
      radical->index = whole->body;
      *run_text(p) = nodes_label(p.math);
      out.back() = std::move(p);
      continue;
    }
    if (q.math.size() >= 2 && std::holds_alternative<math::Sup>(q.math.back().node)) {
      const auto* before = std::get_if<math::Text>(&q.math[q.math.size() - 2].node);
      if (before && !before->text.empty()) {
        std::string tail = last_char(before->text);
        size_t pos = 0;
        char32_t c = support::decode_utf8(tail, pos);
        // A superscript after a letter, digit, closing bracket or bar is a power of it and stays.
        // After "+" it cannot be one: "+" with Sup 3 before a root leaves "+" and gives the root
        // the index 3.
        if (!support::is_alphanumeric(c) && !transforms::is_ws(c) && c != U')' && c != U']' && c != U'}' && c != U'|') {
          radical->index = std::get<math::Sup>(q.math.back().node).body;
          *run_text(p) = nodes_label(p.math);
          q.math.pop_back();
          if (std::string* t = run_text(q)) *t = nodes_label(q.math);
          // After the Sup is gone, a run such as "+" is plain text again.
          if (transforms::all_text_nodes(q.math)) q.math.clear();
        }
      }
    }
    out.push_back(std::move(p));
  }
  paragraph.runs = std::move(out);
}

}  // namespace udm
