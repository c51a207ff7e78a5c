/*
 * Checks both ways into OMML, Word's equation markup: trees of math nodes go through
 * write_equation, MathML text through write_mathml_equation. Most tests convert a small input,
 * parse the markup written and fold it into a short notation, so an expectation shows structure
 * without run fonts and sizes; a few compare the raw markup to pin down exactly those. Very deep
 * inputs are measured by element depth instead, and bad inputs by the error result and an
 * untouched writer. The last test puts equations from both paths into a minimal DOCX, converts it
 * to PDF with LibreOffice and looks for their text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "docx/math/mathml_omml.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "support/zip.h"
#include "test_files.h"

using namespace docx;
using udm::MathNode;
using udm::MathNodes;
namespace um = udm::math;

namespace {

// Shorthand for a text leaf, so that the trees in the tables below stay readable.
MathNode t(std::string s) { return MathNode::text(std::move(s)); }

// A compact, readable form of OMML: element local names with their children in parentheses,
// property elements as name=value, text runs' text in quotes. Word run properties and control
// properties are left out (they are the same everywhere and checked on their own).
void compact(const pugi::xml_node& n, std::string& out) {
  // True until a child has been written: separators go between the children kept, so skipped ones
  // leave no stray space.
  bool first = true;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string name(support::local_name(c));
    // The local name is the same for m:rPr and w:rPr, so the prefix decides: the math properties
    // (style, normal text) stay in the result, the Word ones go.
    if (name == "rPr" && std::string_view(c.name()).starts_with("w:")) continue;
    if (name == "ctrlPr") continue;
    if (!first) out += ' ';
    first = false;
    if (name == "t") {
      out += '"' + support::node_text(c) + '"';
    } else if (auto v = support::attribute_value(c, "m:val")) {
      // An element with m:val is written as name=value and its children are not visited. An empty
      // value still shows, as in "endChr=" for a fence without a closing character.
      out += name + "=" + std::string(*v);
    } else {
      out += name + "(";
      compact(c, out);
      out += ")";
    }
  }
}

// The writers may give several sibling elements or none, so the markup is wrapped in one root to
// make it parseable; the root's own name never shows, because compact starts at its children. A
// parse failure comes back as text, which then fails the comparison and shows the reason.
std::string compact_of(const std::string& xml) {
  auto doc = support::parse_xml("<root>" + xml + "</root>", 100000);
  if (!doc) return "<not XML: " + doc.error().message + ">";
  std::string out;
  compact((*doc)->document_element(), out);
  return out;
}

// Gives the compact form of a node tree. write_equation adds no m:oMath of its own, so there is no
// shell to strip here, unlike in mathml below.
std::string equation(const MathNodes& nodes) {
  Xml x;
  write_equation(x, nodes);
  return compact_of(x.str());
}

// Converts <math>…</math> and gives the compact form of what is inside m:oMath.
std::string mathml(const std::string& inner, double size = 12, MathmlUnsupported* counts = nullptr) {
  // Takes the counts when the caller passes no map of its own; a map passed in keeps adding up
  // over several calls.
  MathmlUnsupported local;
  Xml x;
  auto r = write_mathml_equation(x, "<math>" + inner + "</math>", size, counts ? *counts : local);
  if (!r) return "<error: " + r.error() + ">";
  // "oMath(" has 6 characters and the closing parenthesis 1, hence the 6 and the 7: oMath(r("x"))
  // becomes r("x"), and an empty oMath() becomes "". This relies on the converter writing exactly
  // one m:oMath with nothing beside it.
  std::string c = compact_of(x.str());
  // Drop the oMath( … ) shell.
  return c.substr(6, c.size() - 7);
}

// Counts the levels of elements, the root being 1. Markup that does not parse gives 0, which fails
// the lower bounds the tests set on the depth.
size_t element_depth(const std::string& xml) {
  auto doc = support::parse_xml(xml, 1'000'000);
  if (!doc) return 0;
  size_t best = 0;
  // An explicit stack instead of recursion, so that measuring very deep markup does not use up the
  // call stack of the test.
  std::vector<std::pair<pugi::xml_node, size_t>> stack{{(*doc)->document_element(), 1}};
  while (!stack.empty()) {
    // Copied out of the vector, not referenced: the entry is gone after pop_back, and the loop
    // below may reallocate the stack.
    auto [n, d] = stack.back();
    stack.pop_back();
    best = std::max(best, d);
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.emplace_back(c, d + 1);
  }
  return best;
}

}  // namespace

// ---- text -----------------------------------------------------------------------------------

TEST(CleanMathText, DropsWhatXmlCannotCarry) {
  // The length 5 in the second case is needed because the text holds a zero byte, which would
  // otherwise end it after "a".
  const struct {
    std::string in, out;
    // Counts only characters dropped. The malformed byte FF is replaced by U+FFFD and counts 0,
    // while U+FFFE and U+FFFF are dropped and count 1 each.
    size_t removed;
  } cases[] = {
      {"a\tb\nc\rd", "a\tb\nc\rd", 0},
      {std::string("a\0b\x07\x1F", 5), "ab", 3},
      {"x\uFFFEy\uFFFFz\uFFFD", "xyz\uFFFD", 2},
      {"\xFF", "\uFFFD", 0},
      {"한글", "한글", 0},
  };
  // Tab, line feed and carriage return are the control characters that XML 1.0 allows, so they
  // pass; 00, 07 and 1F in the second case do not, which makes its 3.
  for (const auto& c : cases) {
    SafeText s = clean_math_text(c.in);
    EXPECT_EQ(s.text, c.out);
    EXPECT_EQ(s.removed, c.removed);
  }
}

// ---- equation trees -------------------------------------------------------------------------

TEST(EquationWriter, ExactMarkup) {
  // A superscript takes only the last character before it as its base, so "a&b" is cut into a run
  // "a&" and the base "b". The escaping comes after the cut: the ampersand is still one character
  // when the text is split.
  Xml x;
  write_equation(x, {t("a&b"), um::Sup{{t("2")}}});
  EXPECT_EQ(x.str(),
            "<m:r><m:t xml:space=\"preserve\">a&amp;</m:t></m:r><m:sSup><m:e><m:r><m:t xml:space=\"preserve\">b</m:t>"
            "</m:r></m:e><m:sup><m:r><m:t xml:space=\"preserve\">2</m:t></m:r></m:sup></m:sSup>");
  // The operator name of a limit is set upright (style p) and goes through the same escaping as
  // other text.
  Xml lim;
  write_equation(lim, {um::Limit{"lim&", {t("x")}}});
  EXPECT_EQ(lim.str(),
            "<m:limLow><m:e><m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>lim&amp;</m:t></m:r></m:e><m:lim><m:r><m:t "
            "xml:space=\"preserve\">x</m:t></m:r></m:lim></m:limLow>");
  // Text that is empty, or becomes empty once the characters XML forbids are removed, leaves no
  // run at all. Both calls write to the same Xml, so one check covers them.
  Xml none;
  write_equation(none, {});
  write_equation(none, {t(""), t("\x07\uFFFF")});
  EXPECT_EQ(none.str(), "");
}

TEST(EquationWriter, Structures) {
  // The cases fix how scripts find their base. After text it is the last character, cut by code
  // point and not by byte ("2α" gives "2" and "α"). A fence is taken whole, and a sub and a sup
  // after it join into one sSubSup in either order; a second sup does not join and gets an empty
  // base, as does a script after a fraction, a degree sign or empty text. For radicals, an absent
  // degree is marked hidden, while a present but empty one is written as an empty deg.
  const std::pair<MathNodes, std::string> cases[] = {
      {{t("ab"), um::Sup{{t("2")}}}, "r(\"a\") sSup(e(r(\"b\")) sup(r(\"2\")))"},
      {{um::Fraction{{t("1")}, {t("x")}}, um::Sup{{t("2")}}},
       "f(num(r(\"1\")) den(r(\"x\"))) sSup(e() sup(r(\"2\")))"},
      {{t(""), um::Sub{{t("i")}}}, "sSub(e() sub(r(\"i\")))"},
      {{t("a"), t("b")}, "r(\"a\") r(\"b\")"},
      {{t("2α"), um::Sup{{t("n")}}}, "r(\"2\") sSup(e(r(\"α\")) sup(r(\"n\")))"},
      {{um::Degree{}, um::Sup{{t("2")}}}, "r(\"°\") sSup(e() sup(r(\"2\")))"},
      {{t("x"), um::Sup{{t("2")}}, um::Sup{{t("3")}}}, "sSup(e(r(\"x\")) sup(r(\"2\"))) sSup(e() sup(r(\"3\")))"},
      {{um::Radical{{t("x")}, MathNodes{t("3")}}}, "rad(deg(r(\"3\")) e(r(\"x\")))"},
      {{um::Radical{{t("x")}, MathNodes{}}}, "rad(deg() e(r(\"x\")))"},
      {{um::Radical{{t("x")}, std::nullopt}}, "rad(radPr(degHide=1) deg() e(r(\"x\")))"},
      {{um::Overbar{{t("AB")}}}, "bar(barPr(pos=top) e(r(\"AB\")))"},
      {{um::Accent{"\u2322", {t("AB")}}}, "groupChr(groupChrPr(chr=\u23DC pos=top vertJc=bot) e(r(\"AB\")))"},
      {{um::Accent{"\u2192\u2192", {t("v")}}}, "acc(accPr(chr=\u2192\u2192) e(r(\"v\")))"},
      {{um::Cases{{{t("1")}, {t("0")}}}}, "d(dPr(begChr={ endChr=) e(eqArr(e(r(\"1\")) e(r(\"0\")))))"},
      {{um::Fence{"(", ")", {t("x")}}}, "d(dPr(begChr=( endChr=)) e(r(\"x\")))"},
      {{um::Fence{"[", "]", {t("x")}}, um::Sup{{t("2")}}, um::Sub{{t("k")}}},
       "sSubSup(e(d(dPr(begChr=[ endChr=]) e(r(\"x\")))) sub(r(\"k\")) sup(r(\"2\")))"},
      {{um::Fence{"(", ")", {t("x")}}, um::Sub{{t("k")}}, um::Sup{{t("2")}}},
       "sSubSup(e(d(dPr(begChr=( endChr=)) e(r(\"x\")))) sub(r(\"k\")) sup(r(\"2\")))"},
      {{um::Fence{"|", "|", {t("x")}}, um::Sup{{t("2")}}, um::Sup{{t("3")}}},
       "sSup(e(d(dPr(begChr=| endChr=|) e(r(\"x\")))) sup(r(\"2\"))) sSup(e() sup(r(\"3\")))"},
      {{um::Fence{"(", ")", {t("x")}}, um::Sub{{t("k")}}, t("y")},
       "sSub(e(d(dPr(begChr=( endChr=)) e(r(\"x\")))) sub(r(\"k\"))) r(\"y\")"},
  };
  // The label of the tree is added to a failure, since the table rows have no names.
  for (const auto& [nodes, want] : cases) EXPECT_EQ(equation(nodes), want) << udm::nodes_label(nodes);
}

TEST(EquationWriter, WellFormedness) {
  // What must not be empty is the content of a structure: numerator and denominator, radicand,
  // script, accent base, limit, fence body, and each row of a cases block, which needs at least
  // one row. An empty text node counts as content, and a radical may have an empty degree. The
  // third case shows that the check goes down into children: the fault sits in a superscript
  // inside the denominator.
  const std::pair<MathNodes, bool> cases[] = {
      {{t(""), um::Degree{}}, true},
      {{um::Fraction{{t("1")}, {}}}, false},
      {{um::Fraction{{t("1")}, {um::Sup{{}}}}}, false},  // nested
      {{um::Radical{{t("x")}, MathNodes{}}}, true},
      {{um::Radical{{}, std::nullopt}}, false},
      {{um::Sup{{}}}, false},
      {{um::Accent{"^", {}}}, false},
      {{um::Cases{}}, false},
      {{um::Cases{{{t("a")}, {}}}}, false},
      {{um::Limit{"lim", {}}}, false},
      {{um::Fence{"(", ")", {}}}, false},
      {{um::Fence{"(", ")", {um::Overbar{{t("x")}}}}}, true},
  };
  for (const auto& [nodes, ok] : cases) EXPECT_EQ(math_nodes_well_formed(nodes), ok) << udm::nodes_label(nodes);
}

TEST(EquationWriter, DeepTreesEndInPlainText) {
  // 1,000 fractions deep: the writer stops nesting at the depth limit and writes the rest of
  // the tree as the text of one run.
  MathNodes deep{t("x")};
  // Each round makes the tree so far the numerator of a new fraction over i. So x/0 is the
  // innermost fraction and 999 the outermost denominator, which is what the searches below rely
  // on.
  for (int i = 0; i < 1000; ++i) deep = MathNodes{um::Fraction{std::move(deep), {t(std::to_string(i))}}};
  // Depth alone does not make a tree malformed; only the writer has a limit.
  EXPECT_TRUE(math_nodes_well_formed(deep));
  Xml x;
  // The root is written here because element_depth parses its argument without adding one.
  x.open("m:oMath");
  write_equation(x, deep);
  x.close("m:oMath");
  size_t depth = element_depth(x.str());
  // A nested fraction costs two element levels, m:f and m:num, so stopping at kMaxMathDepth gives
  // slightly more than twice that many. The 10 leaves room for the root and for the run at the
  // end.
  EXPECT_GT(depth, 2 * kMaxMathDepth);
  EXPECT_LT(depth, 2 * kMaxMathDepth + 10);
  EXPECT_NE(x.str().find("x/0/1/2/"), std::string::npos);  // innermost part, as text
  EXPECT_NE(x.str().find(">999<"), std::string::npos);     // outermost denominator, as markup
  // In plain text a cases block is an opening brace with its rows joined by "; " and no closing
  // brace, and a limit is its name followed directly by what stands under it. Nothing separates
  // neighbouring nodes, so "{a; b" and "limn" run together.
  EXPECT_EQ(math_nodes_plain_text({um::Cases{{{t("a")}, {t("b")}}}, um::Limit{"lim", {t("n")}}}), "{a; blimn");
}

// ---- MathML ---------------------------------------------------------------------------------

TEST(MathmlToOmml, RunProperties) {
  MathmlUnsupported counts;
  Xml x;
  ASSERT_TRUE(write_mathml_equation(x, "<math><mi>x</mi><mtext> if </mtext><mi>sin</mi></math>", 12, counts));
  // The three runs show the three kinds of text: a one-letter identifier has no style and takes
  // Word's default math italic, mtext is marked as normal text and keeps its spaces, and a longer
  // identifier such as sin is upright. w:sz counts half-points, so the 39 here is 19.5 pt for a
  // given size of 12: the size is scaled, not just doubled to 24.
  EXPECT_EQ(x.str(),
            "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">"
            "<m:r><w:rPr><w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/><w:sz w:val=\"39\"/>"
            "<w:szCs w:val=\"39\"/></w:rPr><m:t xml:space=\"preserve\">x</m:t></m:r>"
            "<m:r><m:rPr><m:nor/></m:rPr><w:rPr><w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/>"
            "<w:sz w:val=\"39\"/><w:szCs w:val=\"39\"/></w:rPr><m:t xml:space=\"preserve\"> if </m:t></m:r>"
            "<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><w:rPr><w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/>"
            "<w:sz w:val=\"39\"/><w:szCs w:val=\"39\"/></w:rPr><m:t xml:space=\"preserve\">sin</m:t></m:r></m:oMath>");
  // A size of 0 means that no size is written, so the equation takes that of its surroundings. The
  // math font is still set, also on the control properties of structures such as the radical.
  Xml y;
  ASSERT_TRUE(write_mathml_equation(y, "<math><msqrt><mi>x</mi></msqrt></math>", 0, counts));
  EXPECT_EQ(y.str().find("w:sz"), std::string::npos);
  EXPECT_NE(y.str().find("<m:radPr><m:degHide m:val=\"1\"/><m:ctrlPr><w:rPr><w:rFonts"), std::string::npos);
  // Sizes are held between 2 half-points (1 pt) and 3276 (1638 pt, the largest font size Word
  // takes). A NaN cannot be clamped and counts as no size.
  EXPECT_EQ(MathmlContext::for_size(1e9, counts).half_points, 3276u);
  EXPECT_EQ(MathmlContext::for_size(0.1, counts).half_points, 2u);
  EXPECT_FALSE(MathmlContext::for_size(std::nan(""), counts).has_size);
}

TEST(MathmlToOmml, Rows) {
  // A row becomes a delimiter only if its first and last operators are a pair around balanced
  // content. A third bar, even inside an mrow, makes the pairing ambiguous, and in (a)(b) the
  // outer two do not belong together, so both stay runs. A brace before a table needs no partner.
  // An n-ary operator takes what follows as its operand up to a relation or a plus: the sum over i
  // = 1 keeps only i, while the integral takes both f and x. A function name takes an argument
  // unless U+2061 stands between them.
  const std::pair<std::string, std::string> cases[] = {
      {"<mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow>", "d(dPr(begChr=( endChr=)) e(r(\"x\")))"},
      {"<mrow><mo stretchy=\"false\">(</mo><mi>x</mi><mo>)</mo></mrow>", "r(\"(\") r(\"x\") r(\")\")"},
      {"<mo>|</mo><mi>a</mi><mo>|</mo><mi>b</mi><mo>|</mo>", "r(\"|\") r(\"a\") r(\"|\") r(\"b\") r(\"|\")"},
      {"<mo>|</mo><mi>a</mi><mrow><mo>|</mo></mrow><mo>|</mo>", "r(\"|\") r(\"a\") r(\"|\") r(\"|\")"},
      {"<mo>|</mo><mi>a</mi><mo>|</mo>", "d(dPr(begChr=| endChr=|) e(r(\"a\")))"},
      {"<mo>[</mo><mn>0</mn><mo>,</mo><mn>1</mn><mo>)</mo>", "d(dPr(begChr=[ endChr=)) e(r(\"0\") r(\",\") r(\"1\")))"},
      {"<mo>(</mo><mi>a</mi><mo>)</mo><mo>(</mo><mi>b</mi><mo>)</mo>",
       "r(\"(\") r(\"a\") r(\")\") r(\"(\") r(\"b\") r(\")\")"},  // unbalanced inside: no fence
      {"<mo>(</mo><mo>)</mo>", "d(dPr(begChr=( endChr=)) e())"},
      {"<mo>{</mo><mtable><mtr><mtd><mn>1</mn></mtd></mtr></mtable>",
       "d(dPr(begChr={ endChr=) e(m(mPr(mcs(mc(mcPr(count=1 mcJc=center)))) mr(e(r(\"1\"))))))"},
      {"<mi>sin</mi><mi>x</mi>", "func(funcPr() fName(r(rPr(sty=p) \"sin\")) e(r(\"x\")))"},
      {"<msup><mi>cos</mi><mn>2</mn></msup><mi>x</mi>",
       "func(funcPr() fName(sSup(sSupPr() e(r(rPr(sty=p) \"cos\")) sup(r(\"2\")))) e(r(\"x\")))"},
      {"<mi>sin</mi><mo>\u2061</mo><mi>x</mi>", "r(rPr(sty=p) \"sin\") r(\"\u2061\") r(\"x\")"},
      {"<mi>log</mi>", "r(rPr(sty=p) \"log\")"},
      {"<mo>\u2211</mo><mi>i</mi><mo>=</mo><mn>1</mn>",
       "nary(naryPr(chr=\u2211 limLoc=undOvr subHide=1 supHide=1) sub() sup() e(r(\"i\"))) r(\"=\") r(\"1\")"},
      {"<msubsup><mo>\u222B</mo><mn>0</mn><mn>1</mn></msubsup><mi>f</mi><mi>x</mi>",
       "nary(naryPr(chr=\u222B limLoc=subSup) sub(r(\"0\")) sup(r(\"1\")) e(r(\"f\") r(\"x\")))"},
      {"<munderover><mo>\u2211</mo><mi>k</mi><mi>n</mi></munderover><mi>k</mi><mo>+</mo><mn>1</mn>",
       "nary(naryPr(chr=\u2211 limLoc=undOvr) sub(r(\"k\")) sup(r(\"n\")) e(r(\"k\"))) r(\"+\") r(\"1\")"},
      {"<mo>\u222B</mo>", "nary(naryPr(chr=\u222B limLoc=subSup subHide=1 supHide=1) sub() sup() e())"},
      {"<mo largeop=\"true\">\u2295</mo><mi>x</mi>",
       "nary(naryPr(chr=\u2295 limLoc=subSup subHide=1 supHide=1) sub() sup() e(r(\"x\")))"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mathml(in), want) << in;
}

TEST(MathmlToOmml, Elements) {
  // Missing children give empty slots instead of an error: a one-child mfrac has an empty den, a
  // short table row is filled up with empty cells. For mover, the element's own accent attribute
  // wins over that of its operator, and the operator's wins over the default for its character.
  // Position matters too: "_" is a bar below a base but an ordinary limit above it. A fence keeps
  // only the first separator that is not a space, so " ;," gives ";".
  const std::pair<std::string, std::string> cases[] = {
      // tokens
      {"<mi>x</mi><mi mathvariant=\"fraktur\">y</mi><mi mathvariant=\"bold\">z</mi>",
       "r(\"x\") r(\"y\") r(rPr(sty=b) \"z\")"},
      {"<mi mathvariant=\"fraktur\">abc</mi><mo>+</mo><mi mathvariant=\"normal\">d</mi>",
       "r(rPr(sty=p) \"abc\") r(\"+\") r(rPr(sty=p) \"d\")"},
      {"<mn mathvariant=\"normal\">12</mn><mo mathvariant=\"bold-italic\">+</mo>", "r(\"12\") r(rPr(sty=bi) \"+\")"},
      {"<mi> x\n</mi><mtext> a b </mtext>", "r(\"x\") r(rPr(nor()) \" a b \")"},
      {"<ms>s</ms><ms lquote=\"\u00AB\" rquote=\"\">t</ms>", "r(rPr(nor()) \"\"s\"\") r(rPr(nor()) \"\u00ABt\")"},
      // fractions and radicals
      {"<mfrac><mi>a</mi><mi>b</mi></mfrac>", "f(fPr() num(r(\"a\")) den(r(\"b\")))"},
      {"<mfrac linethickness=\"0px\"><mi>a</mi><mi>b</mi></mfrac>", "f(fPr(type=noBar) num(r(\"a\")) den(r(\"b\")))"},
      {"<mfrac linethickness=\"thin\" bevelled=\"true\"><mi>a</mi></mfrac>", "f(fPr(type=skw) num(r(\"a\")) den())"},
      {"<msqrt><mi>a</mi><mi>b</mi></msqrt>", "rad(radPr(degHide=1) deg() e(r(\"a\") r(\"b\")))"},
      {"<mroot><mi>x</mi><mn>3</mn></mroot>", "rad(radPr() deg(r(\"3\")) e(r(\"x\")))"},
      // scripts
      {"<msub><mi>x</mi><mi>i</mi></msub>", "sSub(sSubPr() e(r(\"x\")) sub(r(\"i\")))"},
      {"<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>", "sSubSup(sSubSupPr() e(r(\"x\")) sub(r(\"i\")) sup(r(\"2\")))"},
      {"<msup><mi>x</mi></msup>", "sSup(sSupPr() e(r(\"x\")) sup())"},
      {"<msub><mo>\u2211</mo><mi>i</mi></msub>",
       "nary(naryPr(chr=\u2211 limLoc=subSup supHide=1) sub(r(\"i\")) sup() e())"},
      // under and over
      {"<mover><mi>x</mi><mo>^</mo></mover>", "acc(accPr(chr=\u0302) e(r(\"x\")))"},
      {"<mover><mi>x</mi><mo accent=\"false\">^</mo></mover>", "limUpp(limUppPr() e(r(\"x\")) lim(r(\"^\")))"},
      {"<mover accent=\"true\"><mi>x</mi><mo accent=\"false\">\u2192</mo></mover>", "acc(accPr(chr=\u20D7) e(r(\"x\")))"},
      {"<mover><mi>x</mi><mo>+</mo></mover>", "limUpp(limUppPr() e(r(\"x\")) lim(r(\"+\")))"},
      {"<mover><mi>x</mi><mi>t</mi></mover>", "limUpp(limUppPr() e(r(\"x\")) lim(r(\"t\")))"},
      {"<munder><mi>x</mi><mo>_</mo></munder>", "bar(barPr(pos=bot) e(r(\"x\")))"},
      {"<mover><mi>x</mi><mo>_</mo></mover>", "limUpp(limUppPr() e(r(\"x\")) lim(r(\"_\")))"},
      {"<mover><mi>AB</mi><mo>\u203E</mo></mover>", "bar(barPr(pos=top) e(r(rPr(sty=p) \"AB\")))"},
      {"<munder><mi>x</mi><mo>\u23DF</mo></munder>", "groupChr(groupChrPr(chr=\u23DF pos=bot) e(r(\"x\")))"},
      {"<mover><mi>x</mi><mo>\u23DE</mo></mover>", "groupChr(groupChrPr(chr=\u23DE pos=top) e(r(\"x\")))"},
      {"<munder><mi>lim</mi><mi>n</mi></munder>", "limLow(limLowPr() e(r(rPr(sty=p) \"lim\")) lim(r(\"n\")))"},
      {"<munderover><mi>A</mi><mi>b</mi><mi>c</mi></munderover>",
       "limUpp(limUppPr() e(limLow(limLowPr() e(r(\"A\")) lim(r(\"b\")))) lim(r(\"c\")))"},
      {"<munderover><mi>A</mi><mo>_</mo></munderover>", "bar(barPr(pos=bot) e(r(\"A\")))"},
      {"<mover><mi>x</mi></mover>", "r(\"x\")"},
      // fences, boxes, phantoms
      {"<mfenced><mi>a</mi><mi>b</mi></mfenced>", "d(dPr(begChr=( sepChr=, endChr=)) e(r(\"a\")) e(r(\"b\")))"},
      {"<mfenced open=\"[\" close=\"\" separators=\" ;,\"><mi>a</mi></mfenced>",
       "d(dPr(begChr=[ sepChr=; endChr=) e(r(\"a\")))"},
      {"<mfenced separators=\"\"></mfenced>", "d(dPr(begChr=( endChr=)) e())"},
      {"<menclose notation=\"circle box\"><mi>a</mi></menclose>", "borderBox(borderBoxPr() e(r(\"a\")))"},
      {"<mphantom><mi>a</mi></mphantom>", "phant(phantPr(show=0) e(r(\"a\")))"},
      // tables
      {"<mtable columnalign=\"right left\"><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr>"
       "<mtr><mi>c</mi></mtr><mi>skipped</mi></mtable>",
       "m(mPr(mcs(mc(mcPr(count=2 mcJc=right)))) mr(e(r(\"a\")) e(r(\"b\"))) mr(e(r(\"c\")) e()))"},
      {"<mtable/>", "m(mPr(mcs(mc(mcPr(count=1 mcJc=center)))) mr(e()))"},
      // selection and semantics
      {"<maction selection=\"2\"><mi>a</mi><mi>b</mi></maction>", "r(\"b\")"},
      {"<maction selection=\"+9\"><mi>a</mi><mi>b</mi></maction>", "r(\"a\")"},
      {"<maction selection=\"x\"><mi>a</mi><mi>b</mi></maction>", "r(\"a\")"},
      {"<semantics><mi>a</mi><annotation>a</annotation></semantics><none/><mprescripts/>", "r(\"a\")"},
      {"<mstyle mathcolor=\"red\"><mpadded><merror><mi>a</mi></merror></mpadded></mstyle>", "r(\"a\")"},
  };
  // The selection of maction counts from 1; a value that picks no child, such as +9 of two or x,
  // falls back to the first.
  for (const auto& [in, want] : cases) EXPECT_EQ(mathml(in), want) << in;
}

TEST(MathmlToOmml, Spaces) {
  // A width is built from these spaces, widest first, until the rest is too small for a hair
  // space. mediummathspace is 4/18 em, about 0.222: a six-per-em space (0.167) and a hair space
  // for the rest. thickmathspace, 5/18 em or about 0.278, is a four-per-em space (0.25), and the
  // 0.028 left over is dropped, as the whole of 0.03em is.
  const std::string em = "\u2003", en = "\u2002", four = "\u2005", six = "\u2006", hair = "\u200A";
  std::string many;
  // Wide spaces are capped: 100em gives 17 em spaces, not 100.
  for (int i = 0; i < 17; ++i) many += em;
  const struct {
    std::string width;
    double size;
    std::string want;  // the run's text, or empty for no run
  } cases[] = {
      {"1em", 12, em},         {"thickmathspace", 12, four}, {"mediummathspace", 12, six + hair},
      {"6pt", 12, en},         {"6pt", 0, en + hair},   {" 0.5 em ", 12, en},
      {"0.03em", 12, ""},      {"50%", 12, ""},              {"1furlong", 12, ""},
      {"100em", 12, many},     {"abc", 12, ""},              {"-2em", 12, ""},
  };
  // Points are turned into ems by the size given: 6pt at 12 is half an em. At size 0 a smaller
  // fallback size is used, so the same 6pt comes out wider, as an en and a hair space.
  // Percentages, unknown units, words that name no width and negative widths give no run.
  for (const auto& c : cases) {
    std::string got = mathml("<mspace width=\"" + c.width + "\"/>", c.size);
    EXPECT_EQ(got, c.want.empty() ? "" : "r(\"" + c.want + "\")") << c.width;
  }
  EXPECT_EQ(mathml("<mspace/>"), "");
}

TEST(MathmlToOmml, UnsupportedElementsAreCountedAndKept) {
  // One map for all the calls below: the ten mmultiscripts add up to a single entry of 10.
  MathmlUnsupported counts;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(mathml("<mmultiscripts><mi>x</mi><mi>a</mi></mmultiscripts>", 12, &counts), "r(\"x\") r(\"a\")");
  // A menclose without a notation counts as longdiv, the default in MathML. Its content is written
  // as if the element were not there.
  EXPECT_EQ(mathml("<menclose><mi>q</mi></menclose><menclose notation=\"circle\"><mi>r</mi></menclose>", 12, &counts),
            "r(\"q\") r(\"r\")");
  // The first cell of an mlabeledtr is its label: it is counted and left out of the table, so one
  // column remains. A cell outside any table is counted as well, and its content joins the row.
  EXPECT_EQ(mathml("<mtable><mlabeledtr><mtd><mtext>(1)</mtext></mtd><mtd><mi>x</mi></mtd></mlabeledtr></mtable>"
                   "<mtd><mi>y</mi></mtd>",
                   12, &counts),
            "m(mPr(mcs(mc(mcPr(count=1 mcJc=center)))) mr(e(r(\"x\")))) r(\"y\")");
  EXPECT_EQ(counts, (MathmlUnsupported{{"menclose notation=circle", 1},
                                       {"menclose notation=longdiv", 1},
                                       {"mlabeledtr label", 1},
                                       {"mmultiscripts", 10},
                                       {"mtd", 1}}));
  // The total is the sum of the counts, 1 + 1 + 1 + 10 + 1 = 14, and the entries follow in the
  // order of their keys.
  EXPECT_EQ(unsupported_mathml_message(counts),
            "14 MathML element(s) of InDesign math objects have no Word equation counterpart; their content is written "
            "in order: menclose notation=circle x1, menclose notation=longdiv x1, mlabeledtr label x1, mmultiscripts "
            "x10, mtd x1");
  // Without counts there is no message, so a caller can report the result directly.
  EXPECT_FALSE(unsupported_mathml_message({}).has_value());
}

TEST(MathmlToOmml, CallerErrors) {
  MathmlUnsupported counts;
  // An element left open, a root other than math, a document type declaration, and empty input.
  const std::string bad[] = {"<math><mi>x</mi>", "<mrow><mi>x</mi></mrow>", "<!DOCTYPE math><math/>", ""};
  for (const std::string& in : bad) {
    Xml x;
    EXPECT_FALSE(write_mathml_equation(x, in, 12, counts).has_value()) << in;
    // A refused equation leaves the writer as it was. Callers write into a document body in
    // progress, where half an equation would break the markup around it.
    EXPECT_EQ(x.str(), "");
  }
  Xml x;
  // A byte order mark is skipped, and elements are known by their local names, so any prefix will
  // do.
  EXPECT_TRUE(write_mathml_equation(x, "\xEF\xBB\xBF<mml:math xmlns:mml=\"ns\"><mml:mi>x</mml:mi></mml:math>", 12, counts));
  EXPECT_EQ(compact_of(x.str()), "oMath(r(\"x\"))");
}

TEST(MathmlToOmml, DeepNestingGivesOutput) {
  // 10,000 nested rows: the converter stops at the depth limit and writes the rest as text.
  std::string deep = "<math>";
  // Each level puts i in the numerator and the rest of the tree in the denominator, so 0 is
  // outermost and z lies beside 9999 at the bottom.
  for (int i = 0; i < 10'000; ++i) deep += "<mfrac><mn>" + std::to_string(i) + "</mn><mrow>";
  deep += "<mi>z</mi>";
  for (int i = 0; i < 10'000; ++i) deep += "</mrow></mfrac>";
  deep += "</math>";
  MathmlUnsupported counts;
  Xml x;
  ASSERT_TRUE(write_mathml_equation(x, deep, 12, counts));
  const std::string& out = x.str();
  EXPECT_GT(element_depth(out), 100u);
  EXPECT_NE(out.find(">0<"), std::string::npos);
  // The text fallback joins the MathML text without fraction slashes, so 9998 and 9999 touch; the
  // literal is split only to show the two numbers.
  EXPECT_NE(out.find("9998" "9999z<"), std::string::npos);  // the innermost part, as plain text
  // Content cut off by the depth limit is not an unsupported element and must not be reported as
  // one.
  EXPECT_TRUE(counts.empty());

  // Flat rows nest too: fences inside fences, and n-ary operators whose operand starts with
  // another one.
  std::string fences = "<math>", sums = "<math>";
  // The input here is flat: the nesting arises only when the converter pairs the brackets or gives
  // each sum the next one as operand. A limit on the depth of the XML read would therefore not
  // catch it; the depth of the output has to be limited too.
  for (int i = 0; i < 20'000; ++i) fences += "<mo>(</mo>";
  fences += "<mi>y</mi>";
  for (int i = 0; i < 20'000; ++i) fences += "<mo>)</mo>";
  for (int i = 0; i < 20'000; ++i) sums += "<mo>∑</mo>";
  fences += "</math>";
  sums += "<mi>y</mi></math>";
  for (const auto& [flat, innermost] : {std::pair{fences, "(((y)))"}, std::pair{sums, "∑∑y<"}}) {
    Xml f;
    ASSERT_TRUE(write_mathml_equation(f, flat, 12, counts));
    EXPECT_GT(element_depth(f.str()), 100u);
    EXPECT_NE(f.str().find(innermost), std::string::npos);
  }
}

// ---- rendering ------------------------------------------------------------------------------

namespace {

// Returns what the command prints on standard output. If it cannot be started the result is empty,
// and the exit status is dropped, so a caller notices failure only by the text it misses.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Removes all white space, because pdftotext with -layout spreads the parts of an equation over
// columns and lines. The cast is needed: isspace is undefined for negative values, which the bytes
// of UTF-8 text can have as plain char.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

}  // namespace

TEST(OfficeMathRendering, LibreOfficeShowsTheEquations) {
  if (std::system("command -v soffice >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "soffice or pdftotext not installed";

  // Paragraph 1: equation trees. Paragraph 2: MathML.
  Xml body;
  // Each paragraph opens with a plain word. TREES in the PDF text proves that the conversion
  // worked at all, apart from any equation.
  body.open("w:p").open("w:r").open("w:t").text("TREES").close("w:t").close("w:r");
  // The numbers and letters looked for differ from one equation to the next, so that a string
  // missing from the PDF points to the structure that lost it.
  const std::vector<MathNodes> trees = {
      {um::Fraction{{t("317")}, {t("529")}}},
      {um::Radical{{t("443")}, MathNodes{t("7")}}},
      {t("q"), um::Sup{{t("88")}}, t("+"), t("w"), um::Sub{{t("66")}}},
      {um::Overbar{{t("XY")}}},
      {um::Accent{"\u2192", {t("V")}}},
      {um::Cases{{{t("551")}, {t("662")}}}},
      {um::Limit{"lim", {t("n\u2192\u221E")}}},
      {um::Fence{"(", ")", {t("771")}}, um::Sup{{t("3")}}},
  };
  for (const MathNodes& tree : trees) {
    ASSERT_TRUE(math_nodes_well_formed(tree));
    // write_equation writes only the content, so the m:oMath is added here; write_mathml_equation
    // below writes its own.
    body.open("m:oMath", {{"xmlns:m", kMathNamespace}});
    write_equation(body, tree);
    body.close("m:oMath");
  }
  body.close("w:p");
  body.open("w:p").open("w:r").open("w:t").text("MATHML").close("w:t").close("w:r");
  const std::string mathmls[] = {
      "<math><mtable><mtr><mtd><mn>13</mn></mtd><mtd><mn>24</mn></mtd></mtr>"
      "<mtr><mtd><mn>35</mn></mtd><mtd><mn>46</mn></mtd></mtr></mtable></math>",
      "<math><munderover><mo>\u2211</mo><mi>k</mi><mn>99</mn></munderover><mi>k</mi></math>",
      "<math><mi>sin</mi><mi>t</mi></math>",
      "<math><mo>[</mo><mn>57</mn><mo>]</mo></math>",
      "<math><mfrac><mn>123</mn><mn>456</mn></mfrac></math>",
  };
  MathmlUnsupported counts;
  for (const std::string& m : mathmls) ASSERT_TRUE(write_mathml_equation(body, m, 11, counts));
  body.close("w:p");

  // The root must declare both prefixes: the MathML equations declare m themselves but use w for
  // their run properties without declaring it.
  const std::string document =
      std::string(kXmlDeclaration) +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body>" +
      body.str() + "</w:body></w:document>";
  // The least a DOCX package needs: the content types, the relationship that leads to the main
  // part, and that part. There are no styles, so the result rests on the equation markup alone.
  const std::string content_types =
      std::string(kXmlDeclaration) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  const std::string rels =
      std::string(kXmlDeclaration) +
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";

  qmtest::Scratch scratch;
  auto docx = scratch.write("equations.docx", qmtest::zip_of({{"[Content_Types].xml", content_types},
                                                               {"_rels/.rels", rels},
                                                               {"word/document.xml", document}}));
  const std::string dir = scratch.path().string();
  // The scratch directory serves as HOME, profile and output place, which keeps the run apart from
  // the user's own LibreOffice and its settings. The output of soffice is silenced so that only
  // the text from pdftotext is captured, and that runs only if the conversion succeeded. The
  // timeout ends a hanging conversion after 180 seconds.
  std::string cmd = "cd '" + dir + "' && HOME='" + dir + "' timeout 180 soffice -env:UserInstallation=file://" + dir +
                    "/profile --headless --convert-to pdf --outdir '" + dir + "' '" + docx.string() +
                    "' >/dev/null 2>&1 && pdftotext -layout '" + dir + "/equations.pdf' -";
  const std::string text = squeeze(run_capture(cmd));
  // Stops here if the conversion gave nothing, instead of failing once for each string below.
  ASSERT_NE(text.find("TREES"), std::string::npos) << text;
  // Only the presence of the text is checked, not its placement, which depends on the fonts and
  // the layout of the LibreOffice installed.
  for (const char* want : {"317", "529", "443", "88", "66", "XY", "551", "662", "lim", "771", "13", "24", "35", "46",
                           "99", "sin", "57", "123", "456", "MATHML"})
    EXPECT_NE(text.find(want), std::string::npos) << want << " missing from: " << text;
}
