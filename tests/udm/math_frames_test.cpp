// Frame fractions, limits, cases and fences, and the passes in their order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "math_fixture.h"
#include "udm/transforms/fences.h"
#include "udm/transforms/frame_cases.h"
#include "udm/transforms/frame_fraction.h"
#include "udm/transforms/frame_limit.h"
#include "udm/transforms/math_passes.h"

using namespace udm;
using namespace mathtest;

namespace {

// A document with the frame styles of a textbook: centred numerator with a rule below, centred
// denominator, centred limit lines (the lower one subscript), left-aligned body.
Document frame_doc() {
  Document d = styles_doc();
  // "Num" carries the rule as well as the centring, while "Den" below is centred without a rule. A
  // Num paragraph over a Den paragraph therefore meets the fraction conditions, and tests can
  // break one condition at a time.
  d.paragraph_styles.emplace(
      "Num", style("Num", props({{"Justification", "CenterAlign"}, {"RuleBelow", true}, {"PointSize", 10.0}})));
  d.paragraph_styles.emplace("Den", style("Den", props({{"Justification", "CenterAlign"}})));
  d.paragraph_styles.emplace("Left", style("Left", props({{"Justification", "LeftAlign"}})));
  d.paragraph_styles.emplace("Lower",
                             style("Lower", props({{"Justification", "CenterAlign"}, {"Position", "Subscript"}})));
  // "Row" resolves to no alignment, rule or position, so the systems of cases built with it are
  // recognised without help from paragraph styles.
  d.paragraph_styles.emplace("Row", style("Row", props({})));
  return d;
}

// The run only names its story. The story's paragraphs are separate blocks, made by frame_para
// with the same story name, and the passes have to bring the two together.
TextRun frame_run(std::string story, std::string position = "InlinePosition") {
  content::Frame f;
  f.story = std::move(story);
  f.frame = FrameContent{};
  f.anchored_position = std::move(position);
  // Reads the name back from the field because the argument has been moved from. Two runs that
  // show one story get the same id.
  f.id = "f-" + *f.story;
  TextRun r;
  r.content = std::move(f);
  return r;
}

// A paragraph of a frame's story, read in place for the host paragraph `host`.
Block frame_para(std::string story, std::string host, std::string style, std::vector<TextRun> runs, int n = 1) {
  // The id is the story name and n, so "u1" with 2 gives "u1:p2". Paragraphs of one story need
  // different values of n.
  Paragraph p = para(std::move(runs), story + ":p" + std::to_string(n), std::move(style));
  p.meta.story = story;
  // The link from the paragraph to its host: the value must be the id of the paragraph whose run
  // shows the story. For a nested frame that is itself the id of a frame paragraph.
  p.meta.ext.insert("anchored_in", PropertyValue(std::move(host)));
  return Block(std::move(p));
}

// The default id is the one most frame_para calls name as their host, so the two must change
// together.
Block host(std::vector<TextRun> runs, std::string id = "s1:p1") { return Block(para(std::move(runs), std::move(id))); }

std::vector<std::string> block_ids(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(b.id());
  return out;
}

// A missing block throws from at() instead of reading past the end, but the block must hold a
// paragraph, since the pointer is not checked. The reference lasts only as long as the block list
// stays unchanged.
const Paragraph& P(const std::vector<Block>& blocks, size_t i) { return *blocks.at(i).paragraph(); }

// ---- fractions ----------------------------------------------------------------------------------

TEST(FrameFractions, TwoCentredParagraphsOverARule) {
  Document doc = frame_doc();
  // The numerator stands before its host and the denominator after it, so a frame's paragraphs
  // must be found by story and not by position. The \r that ends the numerator must not reach the
  // fraction.
  std::vector<Block> blocks = {frame_para("u1", "s1:p1", "Num", {text("1\r")}),
                               host({text("예를 들어 "), frame_run("u1"), text("=0이다.")}),
                               frame_para("u1", "s1:p1", "Den", {text("n", props({{"PointSize", 9.0}}))}, 2)};
  EXPECT_EQ(convert_frame_fractions(blocks, doc), 1u);
  ASSERT_EQ(block_ids(blocks), (std::vector<std::string>{"s1:p1"})) << "the frame's paragraphs go, before or after";
  const Paragraph& p = P(blocks, 0);
  // The fraction takes the place of the frame's run, with a flat text "1/n" that matches its
  // nodes; the neighbouring runs are not merged into it.
  EXPECT_EQ(texts(p), (std::vector<std::string>{"예를 들어 ", "1/n", "=0이다."}));
  EXPECT_EQ(p.runs[1].math, (MathNodes{math::Fraction{{T("1")}, {T("n")}}}));
  // The Num style says 10 and the denominator's run says 9, so this fails if the size is taken
  // from the denominator.
  EXPECT_EQ(p.runs[1].attrs.number("PointSize"), 10.0) << "the numerator's effective size";
}

// Each row departs in some way from a centred pair with a rule between its paragraphs, and says
// whether a fraction should still come out.
TEST(FrameFractions, RulesAlignmentAndShapes) {
  struct Case {
    const char* what;
    std::string num_style;
    PropertyMap num_attrs;
    std::string den_style;
    PropertyMap den_attrs;
    std::vector<TextRun> num_runs;
    bool fraction;
  };
  // The rule may be below the numerator or above the denominator. The text "true" counts as a set
  // flag, the number 1.0 does not. Properties on the paragraph win over its style in both
  // directions: local centring rescues the "Left" style, and local left alignment spoils "Den".
  const Case cases[] = {
      {"rule above the denominator as text", "Den", {}, "Den", props({{"RuleAbove", "true"}}), {text("1")}, true},
      {"a rule flag given as a number", "Den", {}, "Den", props({{"RuleAbove", 1.0}}), {text("1")}, false},
      {"left-aligned denominator", "Num", {}, "Left", {}, {text("1")}, false},
      {"local centring", "Num", {}, "Left", props({{"Justification", "CenterAlign"}}), {text("1")}, true},
      {"the numerator's own rule turned off", "Num", props({{"RuleBelow", false}}), "Den", {}, {text("1")}, false},
      {"the denominator aligned left over its centred style", "Num", {}, "Den", props({{"Justification", "LeftAlign"}}),
       {text("1")}, false},
      {"a tab in the numerator", "Num", {}, "Den", {}, {text("1"), TextRun{content::Tab{}, {}, {}, {}, {}}}, false},
      {"a blank numerator", "Num", {}, "Den", {}, {text("  \r")}, false},
  };
  for (const Case& c : cases) {
    Document doc = frame_doc();
    Block num = frame_para("u1", "s1:p1", c.num_style, c.num_runs);
    // Set on the paragraph and not on its runs, since alignment and rules are paragraph
    // properties; this is the local layer above the style.
    num.paragraph()->attrs = c.num_attrs;
    Block den = frame_para("u1", "s1:p1", c.den_style, {text("2")}, 2);
    den.paragraph()->attrs = c.den_attrs;
    std::vector<Block> blocks = {host({frame_run("u1")}), num, den};
    EXPECT_EQ(convert_frame_fractions(blocks, doc), c.fraction ? 1u : 0u) << c.what;
    // A converted frame leaves just the host. Otherwise the host, numerator and denominator must
    // all still be there, so a refused frame loses no content.
    EXPECT_EQ(blocks.size(), c.fraction ? 1u : 3u) << c.what;
  }
  // Three paragraphs, a table among two blocks, or a frame that is not inline: left alone.
  Document doc = frame_doc();
  std::vector<Block> three = {host({frame_run("u1")}), frame_para("u1", "s1:p1", "Num", {text("1")}),
                              frame_para("u1", "s1:p1", "Den", {text("2")}, 2),
                              frame_para("u1", "s1:p1", "Den", {text("3")}, 3)};
  EXPECT_EQ(convert_frame_fractions(three, doc), 0u);
  // The table belongs to the same story and host as the numerator, which makes two blocks in the
  // frame as for a fraction, but the second is not a paragraph.
  Table t;
  t.id = "t";
  t.meta.story = "u1";
  t.meta.ext.insert("anchored_in", "s1:p1");
  std::vector<Block> with_table = {host({frame_run("u1")}), frame_para("u1", "s1:p1", "Num", {text("1")}), Block(t)};
  EXPECT_EQ(convert_frame_fractions(with_table, doc), 0u);
  std::vector<Block> anchored = {host({frame_run("u1", "AnchoredPosition")}),
                                 frame_para("u1", "s1:p1", "Num", {text("1")}),
                                 frame_para("u1", "s1:p1", "Den", {text("2")}, 2)};
  EXPECT_EQ(convert_frame_fractions(anchored, doc), 0u);
}

TEST(FrameFractions, RadicalSignsJoinTheFollowingFraction) {
  Document doc = frame_doc();
  // The sign and the fraction are separated by a run holding a single space. Sign, space and frame
  // end up in one run, so five runs become three.
  std::vector<Block> blocks = {host({text("제곱근: "), text("\u221A"), text(" "), frame_run("u1"), text("=")}),
                               frame_para("u1", "s1:p1", "Num", {text("9")}),
                               frame_para("u1", "s1:p1", "Den", {text("16")}, 2)};
  EXPECT_EQ(convert_frame_fractions(blocks, doc), 1u);
  const Paragraph& p = P(blocks, 0);
  EXPECT_EQ(texts(p), (std::vector<std::string>{"제곱근: ", "\u221A9/16", "="}));
  EXPECT_EQ(p.runs[1].math, (MathNodes{math::Radical{{math::Fraction{{T("9")}, {T("16")}}}, std::nullopt}}));

  // An empty run between the sign and the fraction, or a sign with a space in its run, keeps them apart.
  for (std::vector<TextRun> runs : {std::vector<TextRun>{text("\u221A"), text(""), frame_run("u1")},
                                    std::vector<TextRun>{text("\u221A "), frame_run("u1")}}) {
    std::vector<Block> apart = {host(runs), frame_para("u1", "s1:p1", "Num", {text("9")}),
                                frame_para("u1", "s1:p1", "Den", {text("16")}, 2)};
    // The fraction is still made in both variants; what must not happen is that the sign wraps it,
    // so the last run is expected to hold a bare fraction.
    convert_frame_fractions(apart, doc);
    EXPECT_EQ(P(apart, 0).runs.back().math, (MathNodes{math::Fraction{{T("9")}, {T("16")}}}));
  }

  // A math object after the sign: its MathML body goes under msqrt, or mroot with a superscript index.
  auto object = [] {
    TextRun r;
    // The 20 is the width, which the check further down expects to grow by the 10 points of the
    // body size.
    r.content = content::Math{"m1", "<math xmlns=\"x\"><mi>x</mi></math>", std::nullopt, 10, 20, 12};
    return r;
  };
  Paragraph sqrt = para({text("\u221A"), object()});
  // The list holds the positions of the runs that may follow a sign. The object is at 1 with its
  // sign at 0, and after merging it is the one run left.
  attach_radical_signs(doc, sqrt, {1});
  ASSERT_EQ(sqrt.runs.size(), 1u);
  const auto& m = std::get<content::Math>(sqrt.runs[0].content);
  EXPECT_EQ(m.mathml, "<math xmlns=\"x\"><msqrt><mrow><mi>x</mi></mrow></msqrt></math>");
  EXPECT_EQ(m.width, 20 + 10) << "the sign's size from the body style";
  // The superscript 3 at the end of the first run becomes the index of the root. It leaves that
  // run, whose text shrinks from "x+3" to "x+" and whose nodes are cleared because nothing but
  // plain text remains. In mroot the index is the second child, after the body.
  Paragraph cube = para({with_math("x+3", {T("x+"), math::Sup{{T("3")}}}), text("\u221A"), object()});
  attach_radical_signs(doc, cube, {2});
  ASSERT_EQ(cube.runs.size(), 2u);
  EXPECT_EQ(std::get<content::Math>(cube.runs[1].content).mathml,
            "<math xmlns=\"x\"><mroot><mrow><mi>x</mi></mrow><mrow><mn>3</mn></mrow></mroot></math>");
  EXPECT_EQ(run_content_text(cube.runs[0].content), "x+");
  EXPECT_TRUE(cube.runs[0].math.empty());
  Paragraph open = para({text("\u221A"), object()});
  std::get<content::Math>(open.runs[1].content).mathml = "<math><mi>x</mi>";
  attach_radical_signs(doc, open, {1});
  EXPECT_EQ(open.runs.size(), 2u) << "MathML without its end stays, and so does its sign";
}

// ---- limits -------------------------------------------------------------------------------------

TEST(FrameLimits, LimOverASubscriptApproach) {
  Document doc = frame_doc();
  // The name is spread over two runs with white space around it, " li" and "m ", and is recognised
  // once joined and trimmed. In the lower line each run gives a node of its own with its spaces
  // removed, so " → ∞" becomes "→∞".
  std::vector<Block> blocks = {host({frame_run("u1"), text(" an=α")}),
                               frame_para("u1", "s1:p1", "Den", {text(" li"), text("m ")}),
                               frame_para("u1", "s1:p1", "Lower", {text("n"), text(" → ∞")}, 2)};
  EXPECT_EQ(convert_frame_limits(blocks, doc), 1u);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(P(blocks, 0).runs[0].math, (MathNodes{math::Limit{"lim", {T("n"), T("→∞")}}}));
  EXPECT_EQ(run_content_text(P(blocks, 0).runs[0].content), "limn→∞");

  struct Case {
    const char* what;
    std::vector<TextRun> upper;
    std::string lower_style;
    std::vector<TextRun> lower;
    bool limit;
  };
  // The upper line must be exactly "lim" in lower case, with white space allowed around the name
  // but not inside it. The lower line must not be blank and must be subscript, either through its
  // style or through decoded subscript nodes; an approach in normal position is refused even
  // though its text reads like one.
  const Case cases[] = {
      {"Lim", {text("Lim")}, "Lower", {text("x")}, false},
      {"limit", {text("limit")}, "Lower", {text("x")}, false},
      {"white space inside the name", {text("li"), text(" m")}, "Lower", {text("x")}, false},
      {"the name twice", {text("\u3000lim\n"), text("lim")}, "Lower", {text("x")}, false},
      {"the name amid white space of several runs", {text("\u3000"), text("l"), text("im\u3000"), text(" ")}, "Lower",
       {text("x")}, true},
      {"a part of the name", {text("li")}, "Lower", {text("x")}, false},
      {"an equation above", {with_math("1/2", {math::Fraction{{T("1")}, {T("2")}}})}, "Lower", {text("x")}, false},
      {"approach in normal position", {text("lim")}, "Den", {text("x→0")}, false},
      {"decoded subscript glyphs", {text("lim")}, "Den", {with_math("x", {math::Sub{{T("x→0")}}}), text(" ")}, true},
      {"a blank lower line", {text("lim")}, "Lower", {text("  ")}, false},
  };
  for (const Case& c : cases) {
    std::vector<Block> b = {host({frame_run("u1")}), frame_para("u1", "s1:p1", "Den", c.upper),
                            frame_para("u1", "s1:p1", c.lower_style, c.lower, 2)};
    EXPECT_EQ(convert_frame_limits(b, doc), c.limit ? 1u : 0u) << c.what;
  }
}

// ---- cases ----------------------------------------------------------------------------------------

TEST(FrameCases, BraceRowsAndConditionColumn) {
  Document doc = frame_doc();
  TextRun spacer = frame_run("x");
  // frame_run gives each frame a story, so it is removed here to leave a frame that holds a drawn
  // shape and no text. Such a frame sits in the first row and must neither stop the system nor add
  // to the row's text.
  std::get<content::Frame>(spacer.content).story.reset();
  std::get<content::Frame>(spacer.content).frame->shapes.push_back(VectorShape{});
  std::vector<Block> blocks = {host({text("r^n="), frame_run("ub"), frame_run("ur"), text(" "), frame_run("uc")}),
                               frame_para("ub", "s1:p1", "Row", {text("⎧")}, 1),
                               frame_para("ub", "s1:p1", "Row", {text("⎪")}, 2),
                               frame_para("ub", "s1:p1", "Row", {text("⎨")}, 3),
                               frame_para("ub", "s1:p1", "Row", {text("⎩")}, 4),
                               frame_para("ur", "s1:p1", "Row", {text("0"), spacer}, 1),
                               frame_para("ur", "s1:p1", "Row", {text(" \r")}, 2),
                               frame_para("ur", "s1:p1", "Row", {text("1")}, 3),
                               frame_para("ur", "s1:p1", "Row", {text("발산")}, 4),
                               frame_para("uc", "s1:p1", "Row", {text("(−1<r<1)")}, 1),
                               frame_para("uc", "s1:p1", "Row", {text("(r=1)")}, 2),
                               frame_para("uc", "s1:p1", "Row", {text("(r≤−1)")}, 3)};
  // Rows are matched by their order among the rows that are not blank. The second paragraph of
  // "ur" is blank and drops out, so its fourth, "발산", pairs with the third condition. The four
  // brace pieces do not set the number of rows, which is three.
  EXPECT_EQ(convert_frame_cases(blocks, doc), 1u);
  ASSERT_EQ(blocks.size(), 1u);
  const Paragraph& p = P(blocks, 0);
  ASSERT_EQ(p.runs.size(), 2u);
  // Value and condition are joined by two spaces into a single text node for each row, and the
  // shape in the first row leaves no trace.
  EXPECT_EQ(p.runs[1].math, (MathNodes{math::Cases{{{T("0  (−1<r<1)")}, {T("1  (r=1)")}, {T("발산  (r≤−1)")}}}}));
  EXPECT_EQ(run_content_text(p.runs[1].content), "{0  (−1<r<1); 1  (r=1); 발산  (r≤−1)");

  // Several systems in one paragraph, and in the next one, each in its place among the runs.
  std::vector<Block> many = {
      host({text("a="), frame_run("vb"), frame_run("vr"), text(" and "), frame_run("vb"), text(" "), frame_run("vr"),
            text(" end")}),
      host({text("b="), frame_run("wb"), frame_run("wr")}, "s1:p2"),
      frame_para("vb", "s1:p1", "Row", {text("⎧")}, 1), frame_para("vb", "s1:p1", "Row", {text("⎨")}, 2),
      frame_para("vb", "s1:p1", "Row", {text("⎩")}, 3), frame_para("vr", "s1:p1", "Row", {text("x")}, 1),
      frame_para("vr", "s1:p1", "Row", {text("y")}, 2), frame_para("wb", "s1:p2", "Row", {text("⎧")}, 1),
      frame_para("wb", "s1:p2", "Row", {text("⎨")}, 2), frame_para("wb", "s1:p2", "Row", {text("⎩")}, 3),
      frame_para("wr", "s1:p2", "Row", {text("x")}, 1), frame_para("wr", "s1:p2", "Row", {text("y")}, 2)};
  // Two systems in the first paragraph and one in the second. Both systems of the first show the
  // stories "vb" and "vr", so those paragraphs have to serve twice before they are removed.
  EXPECT_EQ(convert_frame_cases(many, doc), 3u);
  EXPECT_EQ(block_ids(many), (std::vector<std::string>{"s1:p1", "s1:p2"}));
  EXPECT_EQ(texts(P(many, 0)), (std::vector<std::string>{"a=", "{x; y", " and ", "{x; y", " end"}));
  EXPECT_EQ(texts(P(many, 1)), (std::vector<std::string>{"b=", "{x; y"}));

  // A math-font run ending in "{": the text before it stays; a plain "{" is no brace.
  TextRun brace = text("f(x) = {  ", props({{"math_font", "NP_SUS"}}));
  std::vector<Block> decoded = {
      host({brace, text(" "), frame_run("ur")}),
      frame_para("ur", "s1:p1", "Row", {text("x"), TextRun{content::Tab{}, {}, {}, {}, {}}, text("(x>0)")}),
      frame_para("ur", "s1:p1", "Row", {text("−x")}, 2)};
  EXPECT_EQ(convert_frame_cases(decoded, doc), 1u);
  // The brace, the spaces after it and the run holding one space are all taken up by the system,
  // while "f(x) = " stays as a run of its own. The tab in the first row turns into the two spaces
  // before the condition; the second row has no condition and stays as it is.
  EXPECT_EQ(texts(P(decoded, 0)), (std::vector<std::string>{"f(x) = ", "{x  (x>0); −x"}));
  std::vector<Block> plain = {host({text("{"), frame_run("ur")}), frame_para("ur", "s1:p1", "Row", {text("x")}),
                              frame_para("ur", "s1:p1", "Row", {text("y")}, 2)};
  EXPECT_EQ(convert_frame_cases(plain, doc), 0u);

  // Brace frames: ⎧ ⎩ only, or two ⎨, or two pieces in one paragraph are no brace.
  for (std::vector<std::string> pieces :
       {std::vector<std::string>{"⎧", "⎩"}, std::vector<std::string>{"⎧", "⎨", "⎨", "⎩"},
        std::vector<std::string>{"⎧⎨", "⎩"}}) {
    std::vector<Block> b;
    for (size_t i = 0; i < pieces.size(); ++i)
      b.push_back(frame_para("ub", "s1:p1", "Row", {text(pieces[i])}, int(i) + 1));
    // The ids are positions in the block list, here simply all of them from 0 in reading order.
    std::vector<size_t> ids(pieces.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    EXPECT_FALSE(is_brace_frame(b, ids));
  }
  // A piece stands amid any white space, across runs; a second character anywhere spoils it.
  const std::string wide(100, ' ');
  std::vector<Block> spaced = {frame_para("ub", "s1:p1", "Row", {text(wide + "⎧"), text(" \n")}, 1),
                               frame_para("ub", "s1:p1", "Row", {text("⎨"), text(wide)}, 2),
                               frame_para("ub", "s1:p1", "Row", {text(wide), text("⎩" + wide)}, 3)};
  EXPECT_TRUE(is_brace_frame(spaced, {0, 1, 2}));
  // The stray character comes after 100 spaces and in a second run, so a check that stops at the
  // first run or after some white space would miss it.
  spaced[1] = frame_para("ub", "s1:p1", "Row", {text("⎨" + wide), text("x")}, 2);
  EXPECT_FALSE(is_brace_frame(spaced, {0, 1, 2}));
  // One row is no system; a line break spoils the frame.
  std::vector<Block> single = {host({brace, frame_run("ur")}), frame_para("ur", "s1:p1", "Row", {text("x")})};
  EXPECT_EQ(convert_frame_cases(single, doc), 0u);
  std::vector<Block> broken = {
      host({brace, frame_run("ur")}), frame_para("ur", "s1:p1", "Row", {text("x")}),
      frame_para("ur", "s1:p1", "Row", {text("y"), TextRun{content::LineBreak{}, {}, {}, {}, {}}}, 2)};
  EXPECT_EQ(convert_frame_cases(broken, doc), 0u);
}

// ---- one story shown by many frames ---------------------------------------------------------------

// Every frame that shows a short story becomes an equation, two frames two equations; a story of
// more than 512 characters (paragraph ends counted) is no maths piece and is left as it is.
TEST(MathFrames, PiecesShownBySeveralFramesUpToTheirLength) {
  // The lambdas below capture this document and each other by reference, so they must not outlive
  // the test body.
  Document doc = frame_doc();
  auto pad = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\u3000";  // white space of three bytes: characters are counted
    return s;
  };
  const std::vector<Block> brace = {frame_para("ub", "s1:p1", "Row", {text("⎧")}, 1),
                                    frame_para("ub", "s1:p1", "Row", {text("⎨")}, 2),
                                    frame_para("ub", "s1:p1", "Row", {text("⎩")}, 3)};
  auto rows = [](std::string first) {
    // With 507 characters of padding the story counts 1 + 507 for the first row, 2 for the second
    // and 2 paragraph ends, which makes 512.
    return std::vector<Block>{frame_para("ur", "s1:p1", "Row", {text("x" + first)}, 1),
                              frame_para("ur", "s1:p1", "Row", {text("−x")}, 2)};
  };
  struct Case {
    const char* what;
    std::function<std::vector<Block>(size_t extra)> blocks;  // a story of 512 + extra characters
    std::function<uint64_t(std::vector<Block>&)> pass;
  };
  // Shows the same frames twice with a space between. After conversion the host has three runs:
  // equation, space, equation.
  auto twice = [](std::vector<TextRun> shown) {
    std::vector<TextRun> runs = shown;
    runs.push_back(text(" "));
    // Copies from shown and not from runs, because a vector's insert must not be given a range of
    // the vector itself.
    runs.insert(runs.end(), shown.begin(), shown.end());
    return host(runs);
  };
  auto join = [](std::vector<Block> a, const std::vector<Block>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"fraction",
       [&](size_t extra) {
         // 1 + 508 characters in the numerator, 1 in the denominator and 2 paragraph ends make 512
         // when extra is 0.
         return std::vector<Block>{twice({frame_run("u1")}), frame_para("u1", "s1:p1", "Num", {text("1" + pad(508 + extra))}),
                                   frame_para("u1", "s1:p1", "Den", {text("n")}, 2)};
       },
       [&](std::vector<Block>& b) { return convert_frame_fractions(b, doc); }},
      {"limit",
       [&](size_t extra) {
         return std::vector<Block>{twice({frame_run("u1")}),
                                   frame_para("u1", "s1:p1", "Den", {text(" li"), text("m " + pad(502 + extra))}),
                                   frame_para("u1", "s1:p1", "Lower", {text("n→∞")}, 2)};
       },
       [&](std::vector<Block>& b) { return convert_frame_limits(b, doc); }},
      {"rows of cases",
       [&](size_t extra) { return join(join({twice({frame_run("ub"), frame_run("ur")})}, brace), rows(pad(507 + extra))); },
       [&](std::vector<Block>& b) { return convert_frame_cases(b, doc); }},
      {"brace pieces",
       [&](size_t extra) {
         std::vector<Block> padded = brace;
         // The first piece and its padding make 507 characters, the other two pieces 2 and the
         // three paragraph ends 3, so 512. Here the brace story carries the excess and the rows
         // stay short; in the row above it is the other way round, so one overlong story is enough
         // to refuse the system.
         padded[0] = frame_para("ub", "s1:p1", "Row", {text("⎧" + pad(506 + extra))}, 1);
         return join(join({twice({frame_run("ub"), frame_run("ur")})}, padded), rows(""));
       },
       [&](std::vector<Block>& b) { return convert_frame_cases(b, doc); }},
  };
  for (const Case& c : cases) {
    // Exactly 512 characters, the longest story that is still converted.
    std::vector<Block> within = c.blocks(0);
    EXPECT_EQ(c.pass(within), 2u) << c.what;
    ASSERT_EQ(within.size(), 1u) << c.what << ": the story's paragraphs go once";
    const std::vector<TextRun>& runs = P(within, 0).runs;
    ASSERT_EQ(runs.size(), 3u) << c.what;
    EXPECT_FALSE(runs[0].math.empty()) << c.what;
    EXPECT_EQ(runs[0].math, runs[2].math) << c.what;

    // One character more, 513. Nothing may be converted and no block may disappear, since the
    // frames still need their story.
    std::vector<Block> beyond = c.blocks(1);
    const size_t blocks = beyond.size();
    EXPECT_EQ(c.pass(beyond), 0u) << c.what;
    EXPECT_EQ(beyond.size(), blocks) << c.what;
  }
}

// ---- fences ---------------------------------------------------------------------------------------

TextRun delim(std::string c) { return text(c, props({{"math_fence", PropertyValue(c)}, {"math_font", "NP_BUN"}})); }
// The math_font attribute marks the run as maths, which lets it stand between two delimiters;
// ordinary words there prevent the pairing.
TextRun mathrun(std::string t) { return text(std::move(t), props({{"math_font", "NP_PE"}})); }

// Delimiters are recognised by their math_fence attribute, and a matching pair collapses into one
// run together with what stands between.
TEST(Fences, PairsOfTallDelimiters) {
  Paragraph simple = para({delim("("), mathrun("x"), delim(")")});
  EXPECT_EQ(pair_fences(simple), 1u);
  ASSERT_EQ(simple.runs.size(), 1u);
  EXPECT_EQ(simple.runs[0].math, (MathNodes{math::Fence{"(", ")", {T("x")}}}));
  // The marker has to go, or the merged run would look like a delimiter that is still waiting for
  // its partner. The font that remains is the delimiters' own, not that of the run between them.
  EXPECT_FALSE(simple.runs[0].attrs.contains("math_fence"));
  EXPECT_EQ(simple.runs[0].attrs.text("math_font"), "NP_BUN");

  // The closing delimiter's run already carries an exponent. The fence takes over the ")" node,
  // and the superscript must follow the fence instead of ending up inside it or being lost.
  TextRun squared = with_math(")2", {T(")"), math::Sup{{T("2")}}}, props({{"math_fence", ")"}}));
  Paragraph power = para({delim("("), mathrun("a+b"), squared});
  EXPECT_EQ(pair_fences(power), 1u);
  EXPECT_EQ(power.runs[0].math, (MathNodes{math::Fence{"(", ")", {T("a+b")}}, math::Sup{{T("2")}}}));

  // The same character opens and closes here, so the side cannot be told from the character alone.
  Paragraph bars = para({delim("|"), mathrun("x"), delim("|")});
  EXPECT_EQ(pair_fences(bars), 1u);

  // The inner pair closes first and becomes a fence node inside the outer one, followed by "b".
  // That makes two fences but leaves a single run.
  Paragraph nested = para({delim("("), delim("("), mathrun("a"), delim(")"), mathrun("b"), delim(")")});
  EXPECT_EQ(pair_fences(nested), 2u);
  ASSERT_EQ(nested.runs.size(), 1u);
  EXPECT_EQ(nested.runs[0].math, (MathNodes{math::Fence{"(", ")", {math::Fence{"(", ")", {T("a")}}, T("b")}}}));

  struct Case {
    const char* what;
    std::vector<TextRun> runs;
    uint64_t fences;
  };
  // The limit is on the number of runs between the delimiters, which are not counted themselves:
  // 24 still pair, 25 do not.
  std::vector<TextRun> r24 = {delim("(")}, r25 = {delim("(")};
  for (int i = 0; i < 24; ++i) r24.push_back(mathrun("x"));
  for (int i = 0; i < 25; ++i) r25.push_back(mathrun("x"));
  r24.push_back(delim(")"));
  r25.push_back(delim(")"));
  // In the last row the "]" comes between "(" and ")", and that also keeps the outer two from
  // pairing across it. Blank runs may stand beside maths, but they are not enough to fill a fence.
  const Case cases[] = {
      {"24 runs between", r24, 1},
      {"25 runs between", r25, 0},
      {"plain text between", {delim("("), text("word"), delim(")")}, 0},
      {"spaces are allowed", {delim("("), mathrun("x"), text("  "), delim(")")}, 1},
      {"only spaces", {delim("("), text("  "), delim(")")}, 0},
      {"mismatched", {delim("("), mathrun("x"), delim("]"), mathrun("y"), delim(")")}, 0},
  };
  for (const Case& c : cases) {
    Paragraph p = para(c.runs);
    EXPECT_EQ(pair_fences(p), c.fences) << c.what;
  }
}

// ---- hostile structures -------------------------------------------------------------------------

TEST(MathFrames, HostileStructuresEndWithoutHarm) {
  Document doc = frame_doc();
  // Two frames anchored in a cycle: each story's paragraph holds the other's frame.
  std::vector<Block> cycle = {
      frame_para("a", "b:p1", "Num", {frame_run("b")}, 1), frame_para("b", "a:p1", "Num", {frame_run("a")}, 1),
      frame_para("a", "b:p1", "Den", {text("1")}, 2), frame_para("b", "a:p1", "Den", {text("2")}, 2)};
  // C++ does not fix the order in which the calls of this sum run. That does not matter here,
  // because a sum of 0 requires each pass to make nothing.
  uint64_t made = convert_frame_fractions(cycle, doc) + convert_frame_limits(cycle, doc) +
                  convert_frame_cases(cycle, doc) + convert_fences(cycle);
  EXPECT_EQ(made, 0u);

  // A fraction whose numerator nests 10,000 frames, each story read in place: only the innermost
  // frame is a fraction, and the passes stay quick.
  std::vector<Block> nested;
  const int depth = 10000;
  for (int i = 0; i < depth; ++i) {
    // The first story is anchored in the body paragraph, each later one in the numerator of the
    // story before it, so "n1" has the host "n0:p1".
    std::string story = "n" + std::to_string(i), host_id = i == 0 ? "s1:p1" : "n" + std::to_string(i - 1) + ":p1";
    // Each numerator holds nothing but the next frame, and the last one holds the text "1".
    std::vector<TextRun> num =
        i + 1 < depth ? std::vector<TextRun>{frame_run("n" + std::to_string(i + 1))} : std::vector<TextRun>{text("1")};
    nested.push_back(frame_para(story, host_id, "Num", num, 1));
    nested.push_back(frame_para(story, host_id, "Den", {text("2")}, 2));
  }
  // The body paragraph that shows "n0" goes in front once the loop is done, giving 20,001 blocks
  // in all.
  nested.insert(nested.begin(), host({text("a "), frame_run("n0"), text(" b")}));
  // A steady clock is not moved by changes to the system time. Building the blocks is left out of
  // the measurement.
  auto start = std::chrono::steady_clock::now();
  Document whole = doc;
  // run_math_passes works on a whole document, so the blocks are moved into the body of a section
  // first.
  whole.sections.emplace_back();
  whole.sections[0].body = std::move(nested);
  std::vector<TransformNote> notes;
  FontCharCounts counts;
  MathPassCounts c = run_math_passes(whole, test_table(), notes, counts);
  EXPECT_EQ(c.fractions, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Empty runs and empty frames everywhere.
  std::vector<Block> empty = {host({text(""), frame_run("e"), text(""), delim(""), delim("("), delim(")")}),
                              frame_para("e", "s1:p1", "Num", {}), frame_para("e", "s1:p1", "Den", {text("")}, 2)};
  // The frame has the two paragraphs of a fraction, but they are empty. The delimiters "(" and ")"
  // stand side by side with nothing between them, which is not a fence either.
  EXPECT_EQ(convert_frame_fractions(empty, doc) + convert_frame_limits(empty, doc) + convert_frame_cases(empty, doc) +
                convert_fences(empty),
            0u);
}

// Each step removes the earlier trigger before adding another, so a true result can only come from
// the place being tried: a later run, a later paragraph, the footer, the header, or a sign before
// a maths object.
TEST(MathPasses, WorkIsFoundOnlyWhereThePassesCanChangeSomething) {
  Document doc = frame_doc();
  doc.sections.emplace_back();
  doc.sections[0].body.push_back(host({text("plain")}));
  EXPECT_FALSE(has_math_work(doc, test_table()));
  // A math font after runs in another font, in the same paragraph and in the next.
  doc.sections[0].body.push_back(host({text("plain"), text("again"), in("Symbol", "p")}, "s1:p3"));
  // Symbol has no family in the test table, so it must be recognised as a maths font without one.
  EXPECT_TRUE(has_math_work(doc, test_table()));
  // Replaces the paragraph instead of adding one, which takes away the Symbol run that made the
  // previous check true.
  doc.sections[0].body.back() = host({text("again")}, "s1:p3");
  doc.sections[0].body.push_back(host({in("Symbol", "p")}, "s1:p4"));
  EXPECT_TRUE(has_math_work(doc, test_table()));
  // Keeps only the first, plain paragraph, so the body no longer gives a reason and the footer has
  // to.
  doc.sections[0].body.erase(doc.sections[0].body.begin() + 1, doc.sections[0].body.end());
  doc.sections[0].footer.push_back(host({in("Symbol", "p")}, "f:p1"));
  EXPECT_TRUE(has_math_work(doc, test_table()));
  doc.sections[0].footer.clear();
  // No block belongs to the story "u9": a frame in a run is enough to count as possible work,
  // before its content is looked at.
  doc.sections[0].header.push_back(host({frame_run("u9")}, "h:p1"));
  EXPECT_TRUE(has_math_work(doc, test_table()));
  doc.sections[0].header.clear();
  TextRun object;
  object.content = content::Math{"m1", "<math><mi>x</mi></math>", std::nullopt, 10, 20, 12};
  // Neither a frame nor a maths font is present here; the root sign directly before a maths object
  // is the reason for work.
  doc.sections[0].body.push_back(host({text("\u221A"), object}, "s1:p2"));
  EXPECT_TRUE(has_math_work(doc, test_table()));
}

}  // namespace
