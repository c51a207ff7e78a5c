// What one decoded run becomes: fractions and signs of the fraction fonts, accents, overbars and
// scripts of the text fonts; and the text splitters that size a mark's reach.
#include "../common.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::Char;
using transforms::chars_of;
using transforms::is_ws;

namespace {

// `from` and `to` count characters, not bytes, and an index past the last character stands for the
// end of the text. Cutting at the characters' own offsets keeps multi-byte ones whole.
std::string slice(std::string_view text, const std::vector<Char>& cs, size_t from, size_t to) {
  size_t b = from < cs.size() ? cs[from].begin : text.size();
  size_t e = to < cs.size() ? cs[to].begin : text.size();
  return std::string(text.substr(b, e - b));
}

// Index of the first character of the trailing white space.
size_t trailing_white_start(const std::vector<Char>& cs) {
  size_t e = cs.size();
  while (e > 0 && is_ws(cs[e - 1].c)) --e;
  return e;
}

bool has_part(const DecodedGlyph& g, std::string_view part) { return g.p && *g.p == part; }

}  // namespace

// Covers the last `n` characters that are not white space; blanks between them go along uncounted.
// "ab c " with n = 2 splits into "a", "b c" and " ". With fewer such characters than `n` the text
// is covered from its start, with n = 0 nothing is.
TextSplit split_tail_by_count(std::string_view text, uint64_t n) {
  std::vector<Char> cs = chars_of(text);
  size_t e = trailing_white_start(cs);
  size_t start = e;
  if (e > 0 && n > 0) {
    uint64_t seen = 0;
    start = 0;
    for (size_t i = e; i-- > 0;) {
      if (is_ws(cs[i].c)) continue;
      if (++seen == n) {
        start = i;
        break;
      }
    }
  }
  return {slice(text, cs, 0, start), slice(text, cs, start, e), slice(text, cs, e, cs.size())};
}

TextSplit split_tail_by_width(std::string_view text, double w) {
  std::vector<Char> cs = chars_of(text);
  size_t e = trailing_white_start(cs);
  size_t start = e;
  double sum = 0;
  for (size_t i = e; i-- > 0;) {
    char32_t c = cs[i].c;
    double a = (c >= U'a' && c <= U'z') ? 0.361 : is_ws(c) ? 0.0 : 0.77;
    // The last character is covered whatever its width. With w = 1.1, "xAb" sums to 0.361 for b
    // and 1.131 with A, still within 1.2, but to 1.492 with x: "Ab" is covered.
    if (i + 1 != e && sum + a > w + 0.1) break;
    sum += a;
    start = i;
  }
  return {slice(text, cs, 0, start), slice(text, cs, start, e), slice(text, cs, e, cs.size())};
}

TextSplit split_head_by_count(std::string_view text, std::optional<uint64_t> n) {
  std::vector<Char> cs = chars_of(text);
  size_t b = 0;
  while (b < cs.size() && is_ws(cs[b].c)) ++b;
  size_t end = b;  // one past the last covered character
  uint64_t seen = 0;
  for (size_t i = b; i < cs.size(); ++i) {
    if (is_ws(cs[i].c)) continue;
    // Tested at characters that count, not at blanks, so `end` stays right behind the last covered
    // one and the blanks after it fall into the third piece: " ab c" with n = 2 gives " ", "ab"
    // and " c".
    if (n && seen >= *n) break;
    ++seen;
    end = i + 1;
  }
  return {slice(text, cs, 0, b), slice(text, cs, b, end), slice(text, cs, end, cs.size())};
}

namespace {

AssembledRun assemble_fraction_family(std::vector<DecodedGlyph>& glyphs, std::string_view family_name,
                                      const FamilyTable& family, std::vector<TransformNote>& notes) {
  AssembledRun out;
  bool unpaired = false, pending = false;
  std::string num, den;
  uint64_t bars = 0;
  // Closes the pending fraction. Both parts together give a node and "num/den" as text, with or
  // without a bar; a part without its partner, or bars alone, set `unpaired`.
  auto flush = [&] {
    if (!pending) return;
    if (!num.empty() && !den.empty()) {
      out.text += num + "/" + den;
      out.nodes.push_back(math::Fraction{{MathNode::text(num)}, {MathNode::text(den)}});
    } else if (!num.empty() || !den.empty()) {
      out.text += num.empty() ? den : num;
      unpaired = true;
    } else if (bars != 0) {
      unpaired = true;
    }
    num.clear();
    den.clear();
    pending = false;
    bars = 0;
  };
  for (size_t k = 0; k < glyphs.size(); ++k) {
    DecodedGlyph& g = glyphs[k];
    if (has_part(g, "num")) {
      pending = true;
      num += g.t;
    } else if (has_part(g, "den")) {
      // Where the family puts denominators first, a denominator after a numerator opens the next
      // fraction: den 2, num 1, den 3 writes "1/2" and leaves 3 pending.
      if (family.frac_den_first && !num.empty()) flush();
      pending = true;
      den += g.t;
    } else if (has_part(g, "bar")) {
      pending = true;
      ++bars;
    } else if (has_part(g, "sign")) {
      flush();
      std::string radicand;
      // The parts right after a sign are its radicand, numerators and denominators alike in glyph
      // order; a bar is consumed without adding text.
      while (k + 1 < glyphs.size() &&
             (has_part(glyphs[k + 1], "num") || has_part(glyphs[k + 1], "den") || has_part(glyphs[k + 1], "bar"))) {
        ++k;
        if (!has_part(glyphs[k], "bar")) radicand += glyphs[k].t;
      }
      if (!radicand.empty()) {
        MathNodes node{math::Radical{{MathNode::text(radicand)}, std::nullopt}};
        out.text += nodes_label(node);
        out.nodes.push_back(std::move(node.front()));
      } else {
        out.text += g.t;
        push_math_text(out.nodes, g.t);
      }
    } else if (pending && g.from_following_run && bars < 2) {
      (num.empty() ? den : num) += g.t;
    } else {
      // Glyphs of a following run also get here when nothing is pending or two bars were seen.
      // Before that they extend the denominator while the numerator is empty, otherwise the
      // numerator.
      flush();
      out.text += g.t;
      push_math_text(out.nodes, g.t);
    }
  }
  flush();
  if (unpaired) {
    push_transform_note(notes, {"GLYPH003", "unpaired fraction parts in " + std::string(family_name) + " (" + out.text +
                                                "); kept as plain text"});
    // One unpaired part drops the nodes of the whole run, even those of complete fractions in it;
    // the text keeps what was read.
    out.nodes.clear();
  }
  return out;
}

AssembledRun assemble_text_family(std::vector<DecodedGlyph>& glyphs, std::string_view family_name,
                                  std::vector<TransformNote>& notes) {
  AssembledRun out;
  for (const DecodedGlyph& g : glyphs) out.text += g.t;
  MathNodes& nodes = out.nodes;
  std::string script;
  bool sub = false;  // the kind of the pending script
  auto flush_script = [&] {
    if (script.empty()) return;
    MathNodes body{MathNode::text(std::move(script))};
    if (sub)
      nodes.push_back(math::Sub{std::move(body)});
    else
      nodes.push_back(math::Sup{std::move(body)});
    script.clear();
  };
  // Replaces the trailing text node by its head, the marked node and its trailing white space.
  auto replace_last = [&](const TextSplit& split, std::optional<MathNode> marked) {
    // This ends the life of the text node that `last` points to in the branches below, so they
    // split it first and do not read it afterwards.
    nodes.pop_back();
    if (!split.first.empty()) nodes.push_back(MathNode::text(split.first));
    if (marked) nodes.push_back(std::move(*marked));
    if (!split.last.empty()) nodes.push_back(MathNode::text(split.last));
  };
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const DecodedGlyph& g = glyphs[k];
    if (has_part(g, "back")) {
      flush_script();
      if (nodes.empty()) continue;
      auto* last = std::get_if<math::Text>(&nodes.back().node);
      // A script flushed just above is now the last node, so a mark behind a script finds no text
      // and adds no node.
      if (!last) continue;
      TextSplit split = split_tail_by_count(last->text, g.n.value_or(1));
      if (split.middle.empty()) continue;
      replace_last(split, MathNode(math::Accent{g.acc.value_or(""), {MathNode::text(split.middle)}}));
    } else if (has_part(g, "over")) {
      flush_script();
      if (nodes.empty()) continue;
      auto* last = std::get_if<math::Text>(&nodes.back().node);
      if (!last) continue;
      TextSplit split = split_tail_by_width(last->text, g.w.value_or(0));
      std::optional<MathNode> bar;
      if (!split.middle.empty()) bar = MathNode(math::Overbar{{MathNode::text(split.middle)}});
      replace_last(split, std::move(bar));
    } else if (has_part(g, "after")) {
      flush_script();
      size_t end = k + 1;
      std::string joined;
      // Gathers the plain glyphs the mark could reach: one with a part or a script, one without
      // text or a degree sign ends its reach.
      while (end < glyphs.size() && !glyphs[end].p && !glyphs[end].script && !glyphs[end].t.empty() &&
             glyphs[end].t != "\u00B0")
        joined += glyphs[end++].t;
      TextSplit first = split_head_by_count(joined, transforms::chars_for_width(g.w.value_or(0)));
      if (first.middle.empty()) {
        bool more = false;
        for (size_t j = k + 1; j < glyphs.size() && !more; ++j)
          more = glyphs[j].p || !transforms::all_white_space(glyphs[j].t);
        // With nothing but blanks behind it the mark gives no note here; decode_run records an
        // accent that ends its run as attributes.
        if (more)
          push_transform_note(notes,
                              {"GLYPH006", "accent glyph without following text in its run; the mark is dropped"});
        continue;
      }
      // Glyphs are taken whole, and one may hold several characters: if one character is wanted
      // and the next glyph reads "sin", all three go under the accent.
      size_t wanted = support::count_scalars(first.first) + support::count_scalars(first.middle);
      size_t have = 0, used = k + 1;
      std::string consumed;
      while (used < end && have < wanted) {
        have += support::count_scalars(glyphs[used].t);
        consumed += glyphs[used++].t;
      }
      TextSplit split = split_head_by_count(consumed, std::nullopt);
      push_math_text(nodes, split.first);
      nodes.push_back(math::Accent{g.acc.value_or(""), {MathNode::text(split.middle)}});
      push_math_text(nodes, split.last);
      k = used - 1;
    } else if (g.t == "\u00B0") {
      flush_script();
      nodes.push_back(math::Degree{});
    } else if (!g.script) {
      flush_script();
      push_math_text(nodes, g.t);
    } else if ((*g.script == "sup" || *g.script == "sub") && (*g.script == "sub") == sub) {
      script += g.t;
    } else {
      flush_script();
      sub = *g.script == "sub";
      script += g.t;
    }
  }
  flush_script();
  if (support::trim_white_space(family_name).starts_with("NP_") && nodes.size() >= 2) {
    bool swapped = false;
    // Puts subscripts before superscripts. A superscript just swapped is compared again at the
    // next index, so one pass carries it past a row of subscripts: Sup Sub Sub ends as Sub Sub
    // Sup. The text is then rebuilt to follow the nodes.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      if (std::holds_alternative<math::Sup>(nodes[i].node) && std::holds_alternative<math::Sub>(nodes[i + 1].node)) {
        std::swap(nodes[i], nodes[i + 1]);
        swapped = true;
      }
    }
    if (swapped) out.text = nodes_label(nodes);
  }
  return out;
}

}  // namespace

AssembledRun assemble_fractions(std::vector<DecodedGlyph> glyphs, std::string_view family_name,
                                const FamilyTable& family, std::vector<TransformNote>& notes) {
  AssembledRun out;
  if (family.role == "fraction") {
    out = assemble_fraction_family(glyphs, family_name, family, notes);
  } else if (family.role == "radical") {
    for (const DecodedGlyph& g : glyphs) out.text += g.t;
    return out;
  } else {
    out = assemble_text_family(glyphs, family_name, notes);
  }
  // Empty nodes mean that the text alone says it all. decode_run looks for fences and style pieces
  // only in that case, and fraction_parts_complete reads it as no fraction.
  if (transforms::all_text_nodes(out.nodes)) out.nodes.clear();
  return out;
}

}  // namespace udm
