/*
 * Writes equations as Office Math elements from two sources: an equation tree of MathNodes, and a
 * MathML document. Each source has its own recursive writer, and both turn whatever lies deeper
 * than kMaxMathDepth into one plain text run, using walkers with an explicit stack, so nesting
 * depth cannot exhaust the call stack. In the tree writer write_list pairs scripts with the text
 * or fence before them, while write_node handles the other structures. In the MathML writer
 * mathml_to_omml handles one element and write_mathml_row a list of siblings, where fences,
 * functions and large operators are recognised, and the two call each other. A MathmlContext
 * travels through all MathML calls and carries the font size, the current depth and the counts of
 * unsupported elements.
 */
#include "docx/math/mathml_omml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace docx {

using udm::MathNode;
using udm::MathNodes;
namespace um = udm::math;

// ============================================================================================
// Text
// ============================================================================================

SafeText clean_math_text(std::string_view text) {
  SafeText out;
  out.text.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = support::decode_utf8(text, pos);
    // XML 1.0 does not allow these characters even as character references, so one of them left in
    // would make the whole part unreadable.
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) {
      ++out.removed;
      continue;
    }
    // The source bytes may be invalid here, so the replacement character is encoded afresh; any
    // other character is copied as the bytes it came from.
    if (c == support::kReplacementChar)
      support::append_utf8(out.text, c);  // also what an invalid sequence becomes
    else
      out.text.append(text.substr(start, pos - start));
  }
  return out;
}

// ============================================================================================
// Equation trees
// ============================================================================================

namespace {

// Joins several lambdas into one callable for std::visit, which picks the lambda by node type. A
// node type that no lambda accepts fails to compile, so a new kind of node cannot be forgotten
// silently.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Checks that the slots which need content have some, at each level down to the depth limit. A
// fraction with an empty denominator or a Cases without rows fails; the index of a radical may be
// an empty list, but its radicand may not.
bool well_formed(const MathNodes& nodes, size_t depth) {
  // Deeper lists are written as plain text, so their shape does not matter.
  if (depth > kMaxMathDepth) return true;
  auto filled = [depth](const MathNodes& l) { return !l.empty() && well_formed(l, depth + 1); };
  for (const MathNode& n : nodes) {
    bool ok = std::visit(
        Overloaded{
            [](const um::Text&) { return true; },
            [](const um::Degree&) { return true; },
            [&](const um::Fraction& f) { return filled(f.num) && filled(f.den); },
            [&](const um::Radical& r) { return filled(r.radicand) && (!r.index || well_formed(*r.index, depth + 1)); },
            [&](const um::Sup& s) { return filled(s.body); },
            [&](const um::Sub& s) { return filled(s.body); },
            [&](const um::Overbar& o) { return filled(o.body); },
            [&](const um::Accent& a) { return filled(a.body); },
            [&](const um::Cases& c) { return !c.rows.empty() && std::all_of(c.rows.begin(), c.rows.end(), filled); },
            [&](const um::Limit& l) { return filled(l.below); },
            [&](const um::Fence& f) { return filled(f.body); },
        },
        n.node);
    if (!ok) return false;
  }
  return true;
}

// Where the last character of a text starts.
size_t last_char_start(const std::string& s) {
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Declared ahead because write_list, write_node and write_arg call one another.
void write_list(Xml& x, const MathNodes& nodes, size_t depth);

// The tree writer goes one level deeper here and nowhere else, so a slot written without this
// function would escape the depth limit. An empty list still gives the wrapping element.
void write_arg(Xml& x, std::string_view name, const MathNodes& list, size_t depth) {
  x.open(name);
  write_list(x, list, depth + 1);
  x.close(name);
}

void write_val(Xml& x, std::string_view name, std::string_view value) { x.empty(name, {{"m:val", value}}); }

// Called from write_node and also from write_list, which places the fence in the base slot when
// scripts follow it.
void write_fence(Xml& x, const um::Fence& f, size_t depth) {
  x.open("m:d").open("m:dPr");
  write_val(x, "m:begChr", f.open);
  write_val(x, "m:endChr", f.close);
  x.close("m:dPr");
  write_arg(x, "m:e", f.body, depth);
  x.close("m:d");
}

// Every node but Text, Sup, Sub and a Fence with scripts.
void write_node(Xml& x, const MathNode& node, size_t depth) {
  std::visit(Overloaded{
                 [&](const um::Text& t) { write_math_run(x, t.text); },
                 [&](const um::Fraction& f) {
                   x.open("m:f");
                   write_arg(x, "m:num", f.num, depth);
                   write_arg(x, "m:den", f.den, depth);
                   x.close("m:f");
                 },
                 [&](const um::Radical& r) {
                   x.open("m:rad");
                   // An m:deg is written in both cases, since the schema expects it before m:e;
                   // without an index it is empty and m:degHide keeps Word from showing a blank
                   // placeholder.
                   if (r.index) {
                     write_arg(x, "m:deg", *r.index, depth);
                   } else {
                     x.open("m:radPr");
                     write_val(x, "m:degHide", "1");
                     x.close("m:radPr").empty("m:deg");
                   }
                   write_arg(x, "m:e", r.radicand, depth);
                   x.close("m:rad");
                 },
                 [&](const um::Sup&) {},
                 [&](const um::Sub&) {},
                 [&](const um::Degree&) { write_math_run(x, "\u00B0"); },
                 [&](const um::Overbar& o) {
                   x.open("m:bar").open("m:barPr");
                   write_val(x, "m:pos", "top");
                   x.close("m:barPr");
                   write_arg(x, "m:e", o.body, depth);
                   x.close("m:bar");
                 },
                 [&](const um::Accent& a) {
                   if (a.chr == "\u2322") {  // a frown over the body: a top bracket
                     x.open("m:groupChr").open("m:groupChrPr");
                     write_val(x, "m:chr", "\u23DC");
                     write_val(x, "m:pos", "top");
                     write_val(x, "m:vertJc", "bot");
                     x.close("m:groupChrPr");
                     write_arg(x, "m:e", a.body, depth);
                     x.close("m:groupChr");
                   } else {
                     x.open("m:acc").open("m:accPr");
                     write_val(x, "m:chr", a.chr);
                     x.close("m:accPr");
                     write_arg(x, "m:e", a.body, depth);
                     x.close("m:acc");
                   }
                 },
                 [&](const um::Cases& c) {
                   // Shown as a delimiter with a left brace and an empty closing character around
                   // an equation array, one m:e for each row.
                   x.open("m:d").open("m:dPr");
                   write_val(x, "m:begChr", "{");
                   write_val(x, "m:endChr", "");
                   x.close("m:dPr").open("m:e").open("m:eqArr");
                   for (const MathNodes& row : c.rows) write_arg(x, "m:e", row, depth);
                   if (c.rows.empty()) x.empty("m:e");  // an equation array needs one
                   x.close("m:eqArr").close("m:e").close("m:d");
                 },
                 [&](const um::Limit& l) {
                   // The name is the base of a lower limit. The style "p" sets it upright, where
                   // Word would otherwise use math italic.
                   x.open("m:limLow").open("m:e").open("m:r").open("m:rPr");
                   write_val(x, "m:sty", "p");
                   x.close("m:rPr").open("m:t").text(l.name).close("m:t").close("m:r").close("m:e");
                   write_arg(x, "m:lim", l.below, depth);
                   x.close("m:limLow");
                 },
                 [&](const um::Fence& f) { write_fence(x, f, depth); },
             },
             node.node);
}

// Writes one list of siblings. A text is held back until the next node is seen, because a script
// takes the last character before it as its base: Text "ab" followed by Sup "2" gives a run "a"
// and then an m:sSup with base "b". Past the depth limit the whole list becomes one run.
void write_list(Xml& x, const MathNodes& nodes, size_t depth) {
  if (depth > kMaxMathDepth) {
    write_math_run(x, math_nodes_plain_text(nodes));
    return;
  }
  // The pending text: absent, or a text (possibly empty) not yet written.
  std::string pending;
  bool has_pending = false;
  auto flush = [&] {
    if (has_pending) write_math_run(x, pending);
    has_pending = false;
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    const MathNode& node = nodes[i];
    if (const auto* t = std::get_if<um::Text>(&node.node)) {
      // Two texts in a row are not joined: the earlier one is written as its own run, and only the
      // later one can still lend a base to a script.
      flush();
      pending = t->text;
      has_pending = true;
      continue;
    }
    const auto* sup = std::get_if<um::Sup>(&node.node);
    const auto* sub = std::get_if<um::Sub>(&node.node);
    if (sup || sub) {
      // The base is the last character of the text just before.
      std::string base;
      // When no text is waiting, the base stays empty, write_math_run writes nothing, and the
      // script element gets an empty m:e.
      if (has_pending && !pending.empty()) {
        size_t cut = last_char_start(pending);
        base = pending.substr(cut);
        pending.resize(cut);
        // Writes what stands before the base. For a text of one character this is empty and gives
        // no run.
        write_math_run(x, pending);
      }
      // The text has been written in two parts by now, so a later flush must not write it again.
      has_pending = false;
      x.open(sup ? "m:sSup" : "m:sSub").open("m:e");
      write_math_run(x, base);
      x.close("m:e");
      write_arg(x, sup ? "m:sup" : "m:sub", sup ? sup->body : sub->body, depth);
      x.close(sup ? "m:sSup" : "m:sSub");
      continue;
    }
    // The waiting text comes before this node in reading order, so it has to go out first.
    flush();
    const auto* fence = std::get_if<um::Fence>(&node.node);
    if (!fence) {
      write_node(x, node, depth);
      continue;
    }
    // Scripts right after a fence attach to it.
    const MathNode* n1 = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    const MathNode* n2 = i + 2 < nodes.size() ? &nodes[i + 2] : nullptr;
    const auto* sup1 = n1 ? std::get_if<um::Sup>(&n1->node) : nullptr;
    const auto* sub1 = n1 ? std::get_if<um::Sub>(&n1->node) : nullptr;
    const auto* sup2 = n2 ? std::get_if<um::Sup>(&n2->node) : nullptr;
    const auto* sub2 = n2 ? std::get_if<um::Sub>(&n2->node) : nullptr;
    // One script of each kind, in either order, makes a joint m:sSubSup. The schema wants m:sub
    // before m:sup, so the bodies are picked by kind and not by position. Two scripts of the same
    // kind fall to the next branch, where only the first one attaches.
    if ((sup1 && sub2) || (sub1 && sup2)) {
      x.open("m:sSubSup").open("m:e");
      write_fence(x, *fence, depth);
      x.close("m:e");
      write_arg(x, "m:sub", sub1 ? sub1->body : sub2->body, depth);
      write_arg(x, "m:sup", sup1 ? sup1->body : sup2->body, depth);
      x.close("m:sSubSup");
      // Skips the two scripts used here; the loop's own ++i then steps past the fence.
      i += 2;
    } else if (sup1 || sub1) {
      x.open(sup1 ? "m:sSup" : "m:sSub").open("m:e");
      write_fence(x, *fence, depth);
      x.close("m:e");
      write_arg(x, sup1 ? "m:sup" : "m:sub", sup1 ? sup1->body : sub1->body, depth);
      x.close(sup1 ? "m:sSup" : "m:sSub");
      i += 1;
    } else {
      write_fence(x, *fence, depth);
    }
  }
  // A text at the end of the list has no node after it to trigger the write.
  flush();
}

}  // namespace

bool math_nodes_well_formed(const MathNodes& nodes) { return well_formed(nodes, 1); }

void write_equation(Xml& xml, const MathNodes& nodes) { write_list(xml, nodes, 1); }

namespace {

// Declared ahead because the overload for one node measures its inner lists with this one.
double height_em(const MathNodes& nodes, size_t depth);

double height_em(const MathNode& node, size_t depth) {
  constexpr double kLine = 1.2;
  return std::visit(
      [&](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, um::Text> || std::is_same_v<T, um::Degree>) return kLine;
        else if constexpr (std::is_same_v<T, um::Fraction>)
          return height_em(v.num, depth + 1) + height_em(v.den, depth + 1) + 0.2;
        else if constexpr (std::is_same_v<T, um::Radical>) return height_em(v.radicand, depth + 1) + 0.2;
        else if constexpr (std::is_same_v<T, um::Sup> || std::is_same_v<T, um::Sub>)
          return kLine + 0.6 * height_em(v.body, depth + 1) - 0.4;
        else if constexpr (std::is_same_v<T, um::Overbar> || std::is_same_v<T, um::Accent>)
          return height_em(v.body, depth + 1) + 0.3;
        else if constexpr (std::is_same_v<T, um::Cases>) {
          double sum = 0;
          for (const MathNodes& row : v.rows) sum += height_em(row, depth + 1);
          return sum;
        } else if constexpr (std::is_same_v<T, um::Limit>)
          return kLine + 0.7 * height_em(v.below, depth + 1);
        else
          return height_em(v.body, depth + 1) + 0.1;
      },
      node.node);
}

double height_em(const MathNodes& nodes, size_t depth) {
  // The tallest node sets the height of the list, and an empty list still counts as one line.
  double h = 1.2;
  if (depth > kMaxMathDepth) return h;  // written as plain text there
  for (const MathNode& n : nodes) h = std::max(h, height_em(n, depth));
  return h;
}

}  // namespace

double equation_height_em(const MathNodes& nodes) { return height_em(nodes, 1); }

void write_math_run(Xml& xml, std::string_view text) {
  SafeText clean = clean_math_text(text);
  // Text with nothing left after cleaning makes no run, and callers rely on this when they pass an
  // empty base or remainder.
  if (clean.text.empty()) return;
  xml.open("m:r").open("m:t", {{"xml:space", "preserve"}}).text(clean.text).close("m:t").close("m:r");
}

std::string math_nodes_plain_text(const MathNodes& nodes) {
  // Walked with an explicit stack: trees may be nested arbitrarily deep.
  struct Item {
    // An item is either a piece of text, when list is null, or a list still to be expanded. Both
    // point into the tree or at literals, so the tree must stay unchanged during the walk.
    std::string_view text;
    const MathNodes* list = nullptr;
  };
  std::string out;
  std::vector<Item> stack{{{}, &nodes}};
  std::vector<Item> seq;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (!it.list) {
      out += it.text;
      continue;
    }
    seq.clear();
    for (const MathNode& n : *it.list) {
      std::visit(Overloaded{
                     [&](const um::Text& t) { seq.push_back({t.text}); },
                     [&](const um::Fraction& f) {
                       seq.push_back({{}, &f.num});
                       seq.push_back({"/"});
                       seq.push_back({{}, &f.den});
                     },
                     [&](const um::Radical& r) {
                       if (r.index) seq.push_back({{}, &*r.index});
                       seq.push_back({"\u221A"});
                       seq.push_back({{}, &r.radicand});
                     },
                     [&](const um::Sup& s) { seq.push_back({{}, &s.body}); },
                     [&](const um::Sub& s) { seq.push_back({{}, &s.body}); },
                     [&](const um::Degree&) { seq.push_back({"\u00B0"}); },
                     [&](const um::Overbar& o) { seq.push_back({{}, &o.body}); },
                     [&](const um::Accent& a) { seq.push_back({{}, &a.body}); },
                     [&](const um::Cases& c) {
                       // Rows are separated by "; " and the brace is not closed, so two rows a and
                       // b read "{a; b".
                       seq.push_back({"{"});
                       for (size_t i = 0; i < c.rows.size(); ++i) {
                         if (i) seq.push_back({"; "});
                         seq.push_back({{}, &c.rows[i]});
                       }
                     },
                     [&](const um::Limit& l) {
                       seq.push_back({l.name});
                       seq.push_back({{}, &l.below});
                     },
                     [&](const um::Fence& f) {
                       seq.push_back({f.open});
                       seq.push_back({{}, &f.body});
                       seq.push_back({f.close});
                     },
                 },
                 n.node);
    }
    // The stack returns the last item first, so the sequence is pushed backwards. For a fraction
    // the denominator goes in first, then "/", then the numerator, which comes out as "a/b".
    for (auto r = seq.rbegin(); r != seq.rend(); ++r) stack.push_back(*r);
  }
  return out;
}

// ============================================================================================
// MathML
// ============================================================================================

namespace {

using pugi::xml_node;

// Skips text, comments and processing instructions, so an index into the result is the position
// among the element's arguments, as in base, subscript, superscript.
std::vector<xml_node> element_children(const xml_node& e) {
  std::vector<xml_node> out;
  for (xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}

xml_node first_element_child(const xml_node& e) {
  for (xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// Trims only the ends, because white space around the content of a MathML token is not
// significant. The result is an owned copy.
std::string token_text(const xml_node& e) {
  std::string all = support::node_text(e);
  return std::string(support::trim_white_space(all));
}

std::optional<std::string_view> attr(const xml_node& e, std::string_view name) {
  return support::attribute_value(e, name);
}

// A missing attribute matches no value, so it is never taken as "true" or as "false".
bool attr_is(const xml_node& e, std::string_view name, std::string_view value) {
  auto v = attr(e, name);
  return v && *v == value;
}

// A null node has no name, which lets callers pass the result of a failed lookup directly.
bool named(const xml_node& e, std::string_view name) { return e && support::local_name(e) == name; }

bool is_script_element(std::string_view name) {
  return name == "msub" || name == "msup" || name == "msubsup" || name == "munder" || name == "mover" ||
         name == "munderover";
}

std::string utf8(char32_t c) { return support::utf8_of(c); }

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Counts one nesting level for as long as it lives. It changes the caller's counter by reference,
// and the destructor restores it on early returns too.
struct DepthGuard {
  size_t& depth;
  explicit DepthGuard(size_t& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

// ---- shared output blocks -------------------------------------------------------------------

void write_math_rpr(MathmlContext& c, Xml& x) {
  x.open("w:rPr").empty("w:rFonts", {{"w:ascii", "Cambria Math"}, {"w:hAnsi", "Cambria Math"}});
  // Without a known size no w:sz is written, so the run takes its size from the surrounding text.
  // Word gives sizes in half points.
  if (c.has_size) {
    std::string hp = support::format_uint(c.half_points);
    x.empty("w:sz", {{"w:val", hp}}).empty("w:szCs", {{"w:val", hp}});
  }
  x.close("w:rPr");
}

// Control properties format the symbols that belong to the structure itself, such as a fraction
// bar or brackets, so that they match the font and size of the runs inside.
void write_ctrl_pr(MathmlContext& c, Xml& x) {
  x.open("m:ctrlPr");
  write_math_rpr(c, x);
  x.close("m:ctrlPr");
}

void write_pr_with_ctrl(MathmlContext& c, Xml& x, std::string_view name) {
  x.open(name);
  write_ctrl_pr(c, x);
  x.close(name);
}

// Writes one run with its math properties first, then the Word properties, then the text, which is
// the order the schema sets. The callers here ask for normal text or for a style, not for both,
// since m:nor and m:sty exclude each other.
void write_omml_run(MathmlContext& c, Xml& x, std::string_view text, std::string_view style, bool normal) {
  SafeText clean = clean_math_text(text);
  if (clean.text.empty()) return;
  x.open("m:r");
  if (normal || !style.empty()) {
    x.open("m:rPr");
    if (normal) x.empty("m:nor");
    if (!style.empty()) write_val(x, "m:sty", style);
    x.close("m:rPr");
  }
  write_math_rpr(c, x);
  x.open("m:t", {{"xml:space", "preserve"}}).text(clean.text).close("m:t").close("m:r");
}

// A null element, as child returns for a missing argument, still gives the empty wrapper that the
// schema requires.
void write_omml_arg(MathmlContext& c, Xml& x, std::string_view name, const xml_node& element, double size) {
  x.open(name);
  if (element) mathml_to_omml(c, x, element, size);
  x.close(name);
}

void write_row_arg(MathmlContext& c, Xml& x, std::string_view name, std::span<const xml_node> row, double size) {
  x.open(name);
  write_mathml_row(c, x, row, size);
  x.close(name);
}

// Gives a null node past the end, so malformed MathML with too few arguments leads to an empty
// slot and not to a read out of range.
xml_node child(const std::vector<xml_node>& kids, size_t i) { return i < kids.size() ? kids[i] : xml_node(); }

// The properties element is named after the limit element itself: "m:limLow" gives "m:limLowPr".
// The same code therefore serves lower and upper limits.
void write_omml_limit(MathmlContext& c, Xml& x, std::string_view name, const xml_node& base, const xml_node& limit,
                      double size) {
  x.open(name);
  write_pr_with_ctrl(c, x, std::string(name) + "Pr");
  write_omml_arg(c, x, "m:e", base, size);
  write_omml_arg(c, x, "m:lim", limit, size);
  x.close(name);
}

void write_omml_bar(MathmlContext& c, Xml& x, std::string_view pos, const xml_node& body, double size) {
  x.open("m:bar").open("m:barPr");
  write_val(x, "m:pos", pos);
  write_ctrl_pr(c, x);
  x.close("m:barPr");
  write_omml_arg(c, x, "m:e", body, size);
  x.close("m:bar");
}

void write_omml_groupchr(MathmlContext& c, Xml& x, char32_t chr, std::string_view pos, const xml_node& body,
                         double size) {
  x.open("m:groupChr").open("m:groupChrPr");
  write_val(x, "m:chr", utf8(chr));
  write_val(x, "m:pos", pos);
  write_ctrl_pr(c, x);
  x.close("m:groupChrPr");
  write_omml_arg(c, x, "m:e", body, size);
  x.close("m:groupChr");
}

// Fences and n-ary operands nest rows inside one flat row, so they count toward the depth too.
void write_omml_fenced(MathmlContext& c, Xml& x, std::string_view beg, std::string_view end,
                       std::span<const xml_node> inner, double size) {
  DepthGuard guard(c.depth);
  x.open("m:d").open("m:dPr");
  write_val(x, "m:begChr", beg);
  write_val(x, "m:endChr", end);
  write_ctrl_pr(c, x);
  x.close("m:dPr");
  write_row_arg(c, x, "m:e", inner, size);
  x.close("m:d");
}

void write_omml_nary(MathmlContext& c, Xml& x, const xml_node& element, char32_t chr,
                     std::span<const xml_node> operand, double size) {
  DepthGuard guard(c.depth);
  const std::string_view name = support::local_name(element);
  std::vector<xml_node> kids = element_children(element);
  xml_node lower, upper;
  if (name == "msub" || name == "munder") {
    lower = child(kids, 1);
  } else if (name == "msup" || name == "mover") {
    upper = child(kids, 1);
  } else if (name == "msubsup" || name == "munderover") {
    lower = child(kids, 1);
    upper = child(kids, 2);
  }
  const bool under_over = name == "munder" || name == "mover" || name == "munderover" ||
                          (name == "mo" && (in(chr, 0x220F, 0x2211) || in(chr, 0x22C0, 0x22C3) || in(chr, 0x2A00, 0x2A06)));
  x.open("m:nary").open("m:naryPr");
  write_val(x, "m:chr", utf8(chr));
  write_val(x, "m:limLoc", under_over ? "undOvr" : "subSup");
  // A missing limit is hidden by a flag, while its m:sub or m:sup is still written empty below,
  // because the schema requires both elements.
  if (!lower) write_val(x, "m:subHide", "1");
  if (!upper) write_val(x, "m:supHide", "1");
  write_ctrl_pr(c, x);
  x.close("m:naryPr");
  write_omml_arg(c, x, "m:sub", lower, size);
  write_omml_arg(c, x, "m:sup", upper, size);
  write_row_arg(c, x, "m:e", operand, size);
  x.close("m:nary");
}

// ---- tokens ---------------------------------------------------------------------------------

std::string_view mi_style(const xml_node& e, std::string_view text) {
  // An explicit mathvariant from this list wins. Otherwise the MathML default applies: a name of
  // two or more characters, such as "sin", is upright, and a single letter gets no style, which
  // leaves it to Word's math italic.
  auto v = attr(e, "mathvariant").value_or("");
  if (v == "normal") return "p";
  if (v == "italic") return "i";
  if (v == "bold") return "b";
  if (v == "bold-italic") return "bi";
  return support::count_scalars(text) >= 2 ? "p" : "";
}

// Also used for operators. No style is returned for "normal" or for a missing attribute, as digits
// and operators are upright without one.
std::string_view mn_style(const xml_node& e) {
  auto v = attr(e, "mathvariant").value_or("");
  if (v == "bold") return "b";
  if (v == "italic") return "i";
  if (v == "bold-italic") return "bi";
  return "";
}

// Width of an mspace in ems; none when its unit is not understood.
std::optional<double> mspace_em(std::string_view width, double size) {
  // The size is in points and turns absolute units into ems: "5pt" at size 10 gives 0.5. Named
  // spaces are compared first because they contain no number to split off.
  width = support::trim_white_space(width);
  static const std::pair<std::string_view, double> kNamed[] = {
      {"veryverythinmathspace", 1.0 / 18}, {"verythinmathspace", 2.0 / 18}, {"thinmathspace", 3.0 / 18},
      {"mediummathspace", 4.0 / 18},       {"thickmathspace", 5.0 / 18},    {"verythickmathspace", 6.0 / 18},
      {"veryverythickmathspace", 7.0 / 18},
  };
  for (const auto& [name, em] : kNamed)
    if (width == name) return em;
  size_t split = 0;
  // Splits the number from its unit at the first letter or percent sign, so "0.5em" gives "0.5"
  // and "em". A percentage matches no unit below and returns none.
  while (split < width.size()) {
    char ch = width[split];
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '%') break;
    ++split;
  }
  const double number = support::parse_decimal(support::trim_white_space(width.substr(0, split))).value_or(0);
  const std::string_view unit = width.substr(split);
  // Keeps the divisions below from dividing by zero. The negated form also catches NaN.
  if (!(size > 0)) size = 10;
  if (unit.empty() || unit == "em") return number;
  if (unit == "ex") return number * 0.5;
  if (unit == "pt") return number / size;
  if (unit == "px") return number * 0.75 / size;
  if (unit == "mm") return number * 72 / 25.4 / size;
  if (unit == "cm") return number * 72 / 2.54 / size;
  if (unit == "in") return number * 72 / size;
  return std::nullopt;
}

void write_mspace(MathmlContext& c, Xml& x, const xml_node& e, double size) {
  auto em = mspace_em(attr(e, "width").value_or("0"), size);
  // Unknown units, negative widths and widths too small to see write nothing. A missing width
  // attribute counts as 0 and ends here as well.
  if (!em || !(*em > 0.04)) return;
  static const std::pair<double, char32_t> kSpaces[] = {
      {1.0, 0x2003}, {1.0 / 2, 0x2002}, {1.0 / 3, 0x2004}, {1.0 / 4, 0x2005}, {1.0 / 6, 0x2006}, {1.0 / 12, 0x200A},
  };
  std::string spaces;
  double left = *em;
  // Greedy fill, widest space first, with a tolerance of 0.01 em for rounding. A width of 1.5
  // takes an em space, then an en space, and stops. thickmathspace, about 0.278, takes one
  // quarter-em space, as the remaining 0.028 is below the 0.04 cutoff. At most 17 characters are
  // written, so very large widths are cut off.
  for (int n = 0; n < 17; ++n) {
    std::pair<double, char32_t> pick = kSpaces[5];  // a hair space when nothing fits
    for (const auto& s : kSpaces)
      if (s.first <= left + 0.01) {
        pick = s;
        break;
      }
    support::append_utf8(spaces, pick.second);
    left -= pick.first;
    if (!(left > 0.04)) break;
  }
  write_omml_run(c, x, spaces, "", false);
}

// ---- structures -----------------------------------------------------------------------------

bool linethickness_zero(std::string_view value) {
  // Strips the unit from the end and compares the number: "0pt" becomes "0" and gives true. The
  // unit does not matter when the value is zero.
  value = support::trim_white_space(value);
  while (!value.empty()) {
    char ch = value.back();
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '%')
      value.remove_suffix(1);
    else
      break;
  }
  auto n = support::parse_decimal(value);
  return n && *n == 0;
}

void write_mfrac(MathmlContext& c, Xml& x, const xml_node& e, const std::vector<xml_node>& kids, double size) {
  x.open("m:f").open("m:fPr");
  // A zero line thickness is tested first, so it wins over bevelled="true" when both are set.
  if (auto lt = attr(e, "linethickness"); lt && linethickness_zero(*lt))
    write_val(x, "m:type", "noBar");
  else if (attr_is(e, "bevelled", "true"))
    write_val(x, "m:type", "skw");
  write_ctrl_pr(c, x);
  x.close("m:fPr");
  write_omml_arg(c, x, "m:num", child(kids, 0), size);
  write_omml_arg(c, x, "m:den", child(kids, 1), size);
  x.close("m:f");
}

// Writes the base first, then the subscript, then the superscript, as the schema demands; msubsup
// lists its children in the same order. A missing child leaves an empty slot.
void write_scripts(MathmlContext& c, Xml& x, std::string_view name, const std::vector<xml_node>& kids, double size) {
  const std::string_view el = name == "msub" ? "m:sSub" : name == "msup" ? "m:sSup" : "m:sSubSup";
  x.open(el);
  write_pr_with_ctrl(c, x, std::string(el) + "Pr");
  write_omml_arg(c, x, "m:e", child(kids, 0), size);
  if (name == "msup") {
    write_omml_arg(c, x, "m:sup", child(kids, 1), size);
  } else {
    write_omml_arg(c, x, "m:sub", child(kids, 1), size);
    if (name == "msubsup") write_omml_arg(c, x, "m:sup", child(kids, 2), size);
  }
  x.close(el);
}

void write_under_over(MathmlContext& c, Xml& x, const xml_node& e, std::string_view name,
                      const std::vector<xml_node>& kids, double size) {
  if (kids.size() < 2) {
    // Without a script there is nothing to place: the base is kept as it is.
    if (!kids.empty()) mathml_to_omml(c, x, kids[0], size);
    return;
  }
  const xml_node base = kids[0], script = kids[1];
  // Office Math has no element with limits on both sides, so the lower limit is nested as the base
  // of the upper one. A munderover with only two children goes on below and is treated like
  // munder.
  if (name == "munderover" && kids.size() >= 3) {
    x.open("m:limUpp");
    write_pr_with_ctrl(c, x, "m:limUppPr");
    x.open("m:e");
    write_omml_limit(c, x, "m:limLow", base, script, size);
    x.close("m:e");
    write_omml_arg(c, x, "m:lim", kids[2], size);
    x.close("m:limUpp");
    return;
  }
  // Empty when the script is not an mo with exactly one character. Such a script is written in
  // full as a limit.
  const std::optional<char32_t> ch = operator_char(script);
  if (name != "mover") {
    // Bottom brackets and braces stretch under the base as a group character, and line characters
    // become a bar. Anything else is set below the base as an ordinary limit.
    if (ch && (*ch == 0x23B5 || *ch == 0x23DD || *ch == 0x23DF || *ch == 0x23E1))
      write_omml_groupchr(c, x, *ch, "bot", base, size);
    else if (ch && (*ch == U'_' || *ch == 0x00AF || *ch == 0x0332 || *ch == 0x2015 || *ch == 0x203E || *ch == 0x2500))
      write_omml_bar(c, x, "bot", base, size);
    else
      write_omml_limit(c, x, "m:limLow", base, script, size);
    return;
  }
  // The same choice for the top: an overbrace, 0x23DE, becomes a group character and an overline,
  // 0x203E, a bar. Other single characters may still become an accent.
  if (ch && (*ch == 0x23B4 || *ch == 0x23DC || *ch == 0x23DE || *ch == 0x23E0)) {
    write_omml_groupchr(c, x, *ch, "top", base, size);
  } else if (ch && (*ch == 0x00AF || *ch == 0x0305 || *ch == 0x2015 || *ch == 0x203E || *ch == 0x2500)) {
    write_omml_bar(c, x, "top", base, size);
  } else if (!ch) {
    write_omml_limit(c, x, "m:limUpp", base, script, size);
  } else {
    // Word expects the combining form in m:acc, so an arrow 0x2192 over x is written with 0x20D7.
    // Without such a form, or when the markup says the script is no accent, it is placed as an
    // upper limit.
    std::optional<char32_t> accent = combining_accent(*ch);
    if (!accent || !accent_allowed(e, script)) {
      write_omml_limit(c, x, "m:limUpp", base, script, size);
      return;
    }
    x.open("m:acc").open("m:accPr");
    write_val(x, "m:chr", utf8(*accent));
    write_ctrl_pr(c, x);
    x.close("m:accPr");
    write_omml_arg(c, x, "m:e", base, size);
    x.close("m:acc");
  }
}

void write_mfenced(MathmlContext& c, Xml& x, const xml_node& e, const std::vector<xml_node>& kids, double size) {
  // The fallbacks are the defaults MathML defines for mfenced: round brackets and a comma.
  const std::string_view open = attr(e, "open").value_or("("), close = attr(e, "close").value_or(")");
  const std::string_view seps = attr(e, "separators").value_or(",");
  std::optional<char32_t> sep;
  // MathML may list a different separator for each gap, but m:dPr holds a single one, so the first
  // character that is not white space is used for all gaps: ";," gives ";".
  for (size_t pos = 0; pos < seps.size() && !sep;) {
    char32_t ch = support::decode_utf8(seps, pos);
    if (!support::is_white_space(ch)) sep = ch;
  }
  x.open("m:d").open("m:dPr");
  write_val(x, "m:begChr", open);
  if (sep) write_val(x, "m:sepChr", utf8(*sep));  // the schema puts it between the two ends
  write_val(x, "m:endChr", close);
  write_ctrl_pr(c, x);
  x.close("m:dPr");
  // Each child gets an m:e of its own, and Word draws the separator between them.
  for (const xml_node& k : kids) write_omml_arg(c, x, "m:e", k, size);
  if (kids.empty()) x.empty("m:e");  // a delimiter needs one argument
  x.close("m:d");
}

void write_menclose(MathmlContext& c, Xml& x, const xml_node& e, const std::vector<xml_node>& kids, double size) {
  const auto notation = attr(e, "notation");
  // MathML defines longdiv as the default notation, so an element without the attribute is counted
  // as unsupported under that name.
  const std::string_view value = notation.value_or("longdiv");
  bool boxed = false;
  std::string token;
  auto end_token = [&] {
    boxed = boxed || token == "box" || token == "roundedbox";
    token.clear();
  };
  for (size_t pos = 0; pos < value.size();) {
    char32_t ch = support::decode_utf8(value, pos);
    if (support::is_white_space(ch))
      end_token();
    else
      support::append_utf8(token, ch);
  }
  // The last word has no white space after it, so it is closed here. In "circle box" the box is
  // only found by this call.
  end_token();
  if (boxed) {
    x.open("m:borderBox");
    write_pr_with_ctrl(c, x, "m:borderBoxPr");
    write_row_arg(c, x, "m:e", kids, size);
    x.close("m:borderBox");
    return;
  }
  // Other notations lose their drawing but keep their content, and the count reports the loss.
  note_unsupported_mathml(c, "menclose notation=" + std::string(value));
  write_mathml_row(c, x, kids, size);
}

void write_omml_matrix(MathmlContext& c, Xml& x, const xml_node& e, double size) {
  // mtable_rows: mtr and mlabeledtr children; a label cell is dropped and counted.
  std::vector<std::vector<xml_node>> rows;
  for (const xml_node& r : element_children(e)) {
    std::string_view n = support::local_name(r);
    if (n != "mtr" && n != "mlabeledtr") continue;
    std::vector<xml_node> cells = element_children(r);
    if (n == "mlabeledtr" && !cells.empty()) {
      cells.erase(cells.begin());
      note_unsupported_mathml(c, "mlabeledtr label");
    }
    rows.push_back(std::move(cells));
  }
  // The widest row sets the number of columns, with at least one. Shorter rows are filled up with
  // empty cells below, since a matrix needs the same number in each row.
  size_t columns = 1;
  for (const auto& r : rows) columns = std::max(columns, r.size());

  std::string_view align = "center";
  // Only the first word counts and it applies to all columns, because a single m:mc describes them
  // together: "left center right" aligns everything left.
  if (auto ca = attr(e, "columnalign")) {
    std::string_view v = support::trim_white_space(*ca);
    std::string first;
    for (size_t pos = 0; pos < v.size();) {
      char32_t ch = support::decode_utf8(v, pos);
      if (support::is_white_space(ch)) break;
      support::append_utf8(first, ch);
    }
    if (first == "left") align = "left";
    if (first == "right") align = "right";
  }
  x.open("m:m").open("m:mPr").open("m:mcs").open("m:mc").open("m:mcPr");
  // The schema allows at most 255 columns in the count; every cell is still written.
  write_val(x, "m:count", support::format_uint(std::min<size_t>(columns, 255)));
  write_val(x, "m:mcJc", align);
  x.close("m:mcPr").close("m:mc").close("m:mcs");
  write_ctrl_pr(c, x);
  x.close("m:mPr");
  if (rows.empty()) rows.emplace_back();  // a matrix needs one row
  for (const auto& r : rows) {
    x.open("m:mr");
    for (size_t i = 0; i < columns; ++i) {
      if (i >= r.size()) {
        x.empty("m:e");
      } else if (named(r[i], "mtd")) {
        // The content of an mtd is handled as a row, so fences, functions and large operators
        // inside a cell are recognised. A cell without the mtd wrapper is converted as a single
        // element.
        std::vector<xml_node> inner = element_children(r[i]);
        write_row_arg(c, x, "m:e", inner, size);
      } else {
        write_omml_arg(c, x, "m:e", r[i], size);
      }
    }
    x.close("m:mr");
  }
  x.close("m:m");
}

// Writes only the selected child. The selection counts from 1, so "2" gives index 1. Values that
// are zero, not a number, or beyond the last child fall back to the first.
void write_maction(MathmlContext& c, Xml& x, const xml_node& e, const std::vector<xml_node>& kids, double size) {
  if (kids.empty()) return;
  size_t index = 0;
  if (auto sel = attr(e, "selection")) {
    std::string_view v = *sel;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    uint64_t n = 0;
    // Ten digits cannot overflow the 64-bit n. A longer string is refused already here, so it does
    // not matter that n may wrap in the loop.
    bool ok = !v.empty() && v.size() <= 10;
    for (char ch : v) {
      if (ch < '0' || ch > '9') ok = false;
      else n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    ok = ok && n <= std::numeric_limits<uint32_t>::max();
    if (ok) index = n == 0 ? 0 : static_cast<size_t>(n - 1);
  }
  if (index >= kids.size()) index = 0;
  mathml_to_omml(c, x, kids[index], size);
}

// ---- rows -----------------------------------------------------------------------------------

// The element is an n-ary operator, or a script element whose base is one.
std::optional<char32_t> nary_head(const xml_node& e) {
  if (named(e, "mo")) return nary_char(e);
  if (is_script_element(support::local_name(e))) {
    xml_node base = first_element_child(e);
    if (named(base, "mo")) return nary_char(base);
  }
  return std::nullopt;
}

// Covers a plain name such as "sin" and a name with scripts, such as "log" with a subscript 2.
bool function_head(const xml_node& e) {
  if (is_function_name(e)) return true;
  return is_script_element(support::local_name(e)) && is_function_name(first_element_child(e));
}

// Relations, arrows, plus and minus signs, commas and semicolons end the operand of a large
// operator. Operators of several characters give no operator_char and so do not end it.
bool stops_operand(const xml_node& e) {
  auto ch = operator_char(e);
  if (!ch) return false;
  switch (*ch) {
    case U'+': case U',': case U'-': case U';': case U'<': case U'=': case U'>':
    case 0x00B1: case 0x2192: case 0x21D2: case 0x21D4: case 0x2208: case 0x2209: case 0x2212:
    case 0x2213: case 0x221D: case 0x223C: case 0x2243: case 0x2248: case 0x2260: case 0x2261:
    case 0x2264: case 0x2265: case 0x2282: case 0x2283: case 0x2286: case 0x2287:
      return true;
    default:
      return false;
  }
}

// Whether any of the elements, or anything below them, is an `mo` holding the bar.
bool holds_bar(std::span<const xml_node> elements, char32_t bar) {
  // Searches with an explicit stack, as the elements may be nested deeper than the depth limit.
  std::vector<xml_node> stack(elements.begin(), elements.end());
  while (!stack.empty()) {
    xml_node n = stack.back();
    stack.pop_back();
    if (auto ch = operator_char(n); ch && *ch == bar) return true;
    for (xml_node k = n.first_child(); k; k = k.next_sibling())
      if (k.type() == pugi::node_element) stack.push_back(k);
  }
  return false;
}

// Tells whether the first and last element belong together around the entire row; the row must
// have at least two elements, or size() - 2 wraps around. In "(a)+(b)" the inner part closes a
// bracket it did not open, so the depth falls below zero and the answer is no. Only open and close
// are counted, so a mixed pair such as "(a]" is accepted.
bool whole_row_fence(std::span<const xml_node> row, FenceChar first, FenceChar last) {
  std::span<const xml_node> inner = row.subspan(1, row.size() - 2);
  // Bars look the same on both sides and cannot be counted as pairs. The row "|a|+|b|" begins and
  // ends with a bar, but the bars inside show that it is not one fence.
  if (first.kind == FenceKind::Bar) return last.ch == first.ch && !holds_bar(inner, first.ch);
  if (first.kind != FenceKind::Open || last.kind != FenceKind::Close) return false;
  long depth = 0;
  for (const xml_node& e : inner) {
    auto f = fence_char(e);
    if (!f) continue;
    if (f->kind == FenceKind::Open) ++depth;
    if (f->kind == FenceKind::Close && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace

// ---- public MathML entry points -------------------------------------------------------------

MathmlContext MathmlContext::for_size(double size, MathmlUnsupported& unsupported) {
  MathmlContext c{false, 0, unsupported};
  if (size > 0) {
    c.has_size = true;
    // Converts to half points and keeps the result between 2 and 3276. A size of 10 gives 10 *
    // 1.6188 * 2 = 32.376, rounded to 32. A size of zero or less skips this, and no font size is
    // written.
    c.half_points = std::clamp<uint32_t>(support::round_half_away<uint32_t>(size * 1.6188 * 2), 2, 3276);
  }
  return c;
}

void note_unsupported_mathml(MathmlContext& ctx, std::string_view key) {
  // Looks the key up first, so a string is built only when the key is new. The entry starts at 0
  // and is counted right after.
  auto it = ctx.unsupported.find(key);
  if (it == ctx.unsupported.end()) it = ctx.unsupported.emplace(std::string(key), 0).first;
  ++it->second;
}

// Converts one element by its name. The guard counts the level before the check, so an element
// past the limit is written with all its content as one text run. Children that depend on their
// neighbours are passed on as a row.
void mathml_to_omml(MathmlContext& c, Xml& x, const pugi::xml_node& e, double size) {
  DepthGuard guard(c.depth);
  if (c.depth > kMaxMathDepth) {
    write_omml_run(c, x, mathml_plain_text(e), "", false);
    return;
  }
  const std::string_view name = support::local_name(e);
  // Spans over this vector are handed to the calls below, so it has to live until they return.
  const std::vector<xml_node> kids = element_children(e);

  if (name == "math" || name == "mrow" || name == "mstyle" || name == "merror" || name == "mpadded") {
    write_mathml_row(c, x, kids, size);
  } else if (name == "none" || name == "mprescripts" || name == "annotation" || name == "annotation-xml") {
    // nothing to write
  } else if (name == "semantics") {
    // The first child is the formula itself; the others are annotations of the same content and
    // would repeat it.
    if (!kids.empty()) mathml_to_omml(c, x, kids[0], size);
  } else if (name == "maction") {
    write_maction(c, x, e, kids, size);
  } else if (name == "mi") {
    std::string text = token_text(e);
    write_omml_run(c, x, text, mi_style(e, text), false);
  } else if (name == "mn") {
    write_omml_run(c, x, token_text(e), mn_style(e), false);
  } else if (name == "mo") {
    // A large operator reached here was not handled by write_mathml_row, for instance because it
    // stands alone in a numerator, so there are no siblings to take as operand.
    if (auto ch = nary_char(e))
      write_omml_nary(c, x, e, *ch, {}, size);
    else
      write_omml_run(c, x, token_text(e), mn_style(e), false);
  } else if (name == "mtext") {
    // The text is not trimmed, because spaces at the ends of an mtext often separate words from
    // the formula.
    write_omml_run(c, x, support::node_text(e), "", true);
  } else if (name == "ms") {
    // MathML shows a string literal in double quotes unless lquote or rquote say otherwise.
    std::string text(attr(e, "lquote").value_or("\""));
    text += token_text(e);
    text += attr(e, "rquote").value_or("\"");
    write_omml_run(c, x, text, "", true);
  } else if (name == "mspace") {
    write_mspace(c, x, e, size);
  } else if (name == "mfrac") {
    write_mfrac(c, x, e, kids, size);
  } else if (name == "msqrt") {
    x.open("m:rad").open("m:radPr");
    write_val(x, "m:degHide", "1");
    write_ctrl_pr(c, x);
    x.close("m:radPr").empty("m:deg");
    write_row_arg(c, x, "m:e", kids, size);
    x.close("m:rad");
  } else if (name == "mroot") {
    x.open("m:rad");
    write_pr_with_ctrl(c, x, "m:radPr");
    // MathML puts the radicand first and the index second, while Office Math wants the degree
    // first, so the children are written in swapped order.
    write_omml_arg(c, x, "m:deg", child(kids, 1), size);
    write_omml_arg(c, x, "m:e", child(kids, 0), size);
    x.close("m:rad");
  } else if (is_script_element(name)) {
    // Tested before the ordinary scripts, so that limits on a sum or integral go into the n-ary
    // element and not into a script on a plain character.
    if (auto ch = kids.empty() ? std::nullopt : nary_char(kids[0]))
      write_omml_nary(c, x, e, *ch, {}, size);
    else if (name == "msub" || name == "msup" || name == "msubsup")
      write_scripts(c, x, name, kids, size);
    else
      write_under_over(c, x, e, name, kids, size);
  } else if (name == "mfenced") {
    write_mfenced(c, x, e, kids, size);
  } else if (name == "menclose") {
    write_menclose(c, x, e, kids, size);
  } else if (name == "mphantom") {
    x.open("m:phant").open("m:phantPr");
    // Hides the content but keeps the space it takes.
    write_val(x, "m:show", "0");
    write_ctrl_pr(c, x);
    x.close("m:phantPr");
    write_row_arg(c, x, "m:e", kids, size);
    x.close("m:phant");
  } else if (name == "mtable") {
    write_omml_matrix(c, x, e, size);
  } else {
    // An unknown element is counted and its children are still written in order, so only its
    // layout is lost.
    note_unsupported_mathml(c, name);
    write_mathml_row(c, x, kids, size);
  }
}

// Converts siblings from left to right and groups those that form one Office Math structure.
// Fences around the whole row are tried first, then function names with their argument, then large
// operators with their operand; any other element is converted alone.
void write_mathml_row(MathmlContext& c, Xml& x, std::span<const xml_node> row, double size) {
  // Checked here too, because nested fences and operands raise the depth without passing through
  // mathml_to_omml.
  if (c.depth > kMaxMathDepth) {
    std::string text;
    for (const xml_node& e : row) text += mathml_plain_text(e);
    write_omml_run(c, x, text, "", false);
    return;
  }
  const size_t n = row.size();
  if (n >= 2) {
    auto first = fence_char(row[0]), last = fence_char(row[n - 1]);
    if (first && last && whole_row_fence(row, *first, *last)) {
      write_omml_fenced(c, x, utf8(first->ch), utf8(last->ch), row.subspan(1, n - 2), size);
      return;
    }
    // An opening fence or bar followed by nothing but a table has no partner, so the closing
    // character is left empty.
    if (n == 2 && first && first->kind != FenceKind::Close && named(row[1], "mtable")) {
      write_omml_fenced(c, x, utf8(first->ch), "", row.subspan(1, 1), size);  // cases
      return;
    }
  }
  size_t k = 0;
  while (k < n) {
    const xml_node& e = row[k];
    // A function takes exactly one following element as its argument: "sin" and "x" become one
    // m:func. When an operator or a space follows, as in "sin" "(", the name is written as an
    // ordinary element.
    if (k + 1 < n && function_head(e) && !named(row[k + 1], "mo") && !named(row[k + 1], "mspace")) {
      x.open("m:func");
      write_pr_with_ctrl(c, x, "m:funcPr");
      write_omml_arg(c, x, "m:fName", e, size);
      write_omml_arg(c, x, "m:e", row[k + 1], size);
      x.close("m:func");
      k += 2;
      continue;
    }
    if (auto ch = nary_head(e)) {
      size_t j = k + 1;
      while (j < n && !stops_operand(row[j])) ++j;
      write_omml_nary(c, x, e, *ch, row.subspan(k + 1, j - k - 1), size);
      k = j;
      continue;
    }
    mathml_to_omml(c, x, e, size);
    ++k;
  }
}

// Collects the token text in reading order with an explicit stack, since it is called for trees
// past the depth limit. Text that lies directly in other elements is ignored.
std::string mathml_plain_text(const pugi::xml_node& element) {
  std::string out;
  std::vector<xml_node> stack{element};
  std::vector<xml_node> kids;
  while (!stack.empty()) {
    xml_node n = stack.back();
    stack.pop_back();
    const std::string_view name = support::local_name(n);
    if (name == "mi" || name == "mn" || name == "mo" || name == "ms") {
      out += token_text(n);
      continue;
    }
    if (name == "mtext") {
      out += support::node_text(n);
      continue;
    }
    kids.clear();
    for (xml_node k = n.first_child(); k; k = k.next_sibling())
      if (k.type() == pugi::node_element) kids.push_back(k);
    // Pushed in reverse so that the first child is taken from the stack first.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

std::expected<void, std::string> write_mathml_equation(Xml& xml, std::string_view mathml, double size,
                                                      MathmlUnsupported& unsupported) {
  // Depth is left to the converter, which writes what lies too deep as text.
  auto doc = support::parse_xml(mathml, std::numeric_limits<size_t>::max());
  if (!doc) return std::unexpected(doc.error().message);
  pugi::xml_node root = (*doc)->document_element();
  // All errors are returned before the first element is opened, so a failed call leaves the output
  // unchanged.
  if (!named(root, "math")) return std::unexpected(std::string("the root element is not math"));
  MathmlContext ctx = MathmlContext::for_size(size, unsupported);
  xml.open("m:oMath", {{"xmlns:m", kMathNamespace}});
  mathml_to_omml(ctx, xml, root, size);
  xml.close("m:oMath");
  return {};
}

// Returns nothing when the map is empty. Counts of 2 for "a" and 1 for "b" give a total of 3 and
// the list "a x2, b x1", in the order of the map.
std::optional<std::string> unsupported_mathml_message(const MathmlUnsupported& unsupported) {
  if (unsupported.empty()) return std::nullopt;
  uint64_t total = 0;
  std::string list;
  for (const auto& [key, count] : unsupported) {
    total += count;
    if (!list.empty()) list += ", ";
    list += key + " x" + support::format_uint(count);
  }
  return support::format_uint(total) +
         " MathML element(s) of InDesign math objects have no Word equation counterpart; their content is written "
         "in order: " +
         list;
}

// ---- classifiers ----------------------------------------------------------------------------

std::optional<char32_t> operator_char(const pugi::xml_node& element) {
  if (!named(element, "mo")) return std::nullopt;
  // Rows ask this of the same elements again and again: the usual `mo` holding one text node
  // is read in place.
  std::string owned;
  std::string_view text;
  pugi::xml_node only = element.first_child();
  if (only && !only.next_sibling() && (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata)) {
    text = support::trim_white_space(only.value());
  } else {
    owned = token_text(element);
    text = owned;
  }
  if (text.empty()) return std::nullopt;
  size_t pos = 0;
  char32_t c = support::decode_utf8(text, pos);
  // Bytes left after the first character mean a longer operator, such as "==", which is not
  // classified by a single character.
  if (pos != text.size()) return std::nullopt;
  return c;
}

std::optional<char32_t> nary_char(const pugi::xml_node& element) {
  auto c = operator_char(element);
  if (!c) return std::nullopt;
  // Sums, products, integrals and the other large operators of Unicode. With largeop="true" any
  // operator of one character is treated the same way.
  if (in(*c, 0x220F, 0x2211) || in(*c, 0x222B, 0x2233) || in(*c, 0x22C0, 0x22C3) || in(*c, 0x2A00, 0x2A06) ||
      *c == 0x2A09 || in(*c, 0x2A0C, 0x2A1C) || attr_is(element, "largeop", "true"))
    return c;
  return std::nullopt;
}

std::optional<FenceChar> fence_char(const pugi::xml_node& element) {
  auto c = operator_char(element);
  // An operator marked as not stretchy is to keep its size, while an m:d delimiter grows with its
  // content, so it is left as a plain run.
  if (!c || attr_is(element, "stretchy", "false")) return std::nullopt;
  switch (*c) {
    case U'(': case U'[': case U'{': case 0x2308: case 0x230A: case 0x2329: case 0x27E6: case 0x27E8: case 0x2983:
      return FenceChar{*c, FenceKind::Open};
    case U')': case U']': case U'}': case 0x2309: case 0x230B: case 0x232A: case 0x27E7: case 0x27E9: case 0x2984:
      return FenceChar{*c, FenceKind::Close};
    // Bars open and close with the same character, so they get a kind of their own and
    // whole_row_fence pairs them by a different rule.
    case U'|': case 0x2016: case 0x2223: case 0x2225:
      return FenceChar{*c, FenceKind::Bar};
    default:
      return std::nullopt;
  }
}

std::optional<char32_t> combining_accent(char32_t c) {
  // Maps the spacing form of an accent to the combining one: "^" and 0x02C6 both give 0x0302.
  // Characters that are combining marks already are returned unchanged further down.
  switch (c) {
    case U'.': case 0x02D9: case 0x0307: return 0x0307;
    case U'^': case 0x02C6: case 0x0302: return 0x0302;
    case U'`': case 0x0300: return 0x0300;
    case U'~': case 0x02DC: case 0x0303: return 0x0303;
    case 0x00A8: case 0x0308: return 0x0308;
    case 0x00B4: case 0x0301: return 0x0301;
    case 0x02C7: case 0x030C: return 0x030C;
    case 0x02D8: case 0x0306: return 0x0306;
    case 0x02DA: case 0x030A: return 0x030A;
    case 0x2190: return 0x20D6;
    case 0x2192: case 0x27F6: return 0x20D7;
    case 0x2194: return 0x20E1;
    default: break;
  }
  if (in(c, 0x0300, 0x036F) || in(c, 0x20D0, 0x20FF)) return c;
  return std::nullopt;
}

bool accent_allowed(const pugi::xml_node& mover, const pugi::xml_node& script) {
  // accent="true" on the mover wins over the script. If neither sets the attribute, the script
  // counts as an accent.
  if (attr_is(mover, "accent", "true")) return true;
  return !attr_is(script, "accent", "false");
}

bool is_function_name(const pugi::xml_node& element) {
  // Names of two or more characters count, so "sin" is a function and "x" is a variable.
  return named(element, "mi") && support::count_scalars(token_text(element)) >= 2;
}

}  // namespace docx
