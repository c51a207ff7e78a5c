/*
 * Checks the WordprocessingML that single text runs turn into, by handing hand-made runs to
 * docx::body::write_inlines and comparing the string that comes back. The writer's other results
 * stay in the Harness context: diagnostics, fallback tallies and the list of running heads. These
 * build up from call to call, so table cases get a fresh Harness each, while tests that share one
 * depend on the order of their calls. Context flags such as in_header_footer and write_equations
 * change what the same run becomes. One test also writes a whole package, to see a warning in its
 * result.
 */
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "docx/package/body.h"

using namespace qmtest;

namespace {

// The XML writer is new for each call, but the context in `h` lives on, so diagnostics, tallies
// and ids carry over to the next call. The paragraph only supplies style and story settings; the
// run does not have to belong to it, and no paragraph element is written.
std::string inline_xml(Harness& h, const udm::TextRun& r, const udm::Paragraph& p = para("s:p1", {})) {
  docx::Xml x;
  docx::body::write_inlines(x, *h.ctx, p, r);
  return x.take();
}

// Registers the two swatches the cases name. A fill naming an unregistered swatch would add a
// DOCX006 diagnostic and upset the exact comparisons.
DocBuilder doc_with_black() {
  DocBuilder b;
  b.swatch("Color/Black", {0, 0, 0});
  b.swatch("Color/Paper", {255, 255, 255});
  return b;
}

}  // namespace

TEST(RunWriter, TextHyphensAndCharactersXmlCannotCarry) {
  // The expected strings fix three rules. A hyphen character splits the text but stays inside the
  // same w:r, so "co", the soft hyphen and "op" give one run with three children. Empty text still
  // gives an empty w:r. Characters XML forbids are removed and counted together: the "bell" case
  // loses two and gets one diagnostic. The surrogate case is replaced, not removed, with one
  // U+FFFD for each of its three bytes and no diagnostic.
  struct Case {
    std::string text;
    std::string xml;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"co\u00ADop", "<w:r><w:t xml:space=\"preserve\">co</w:t><w:softHyphen/><w:t xml:space=\"preserve\">op</w:t></w:r>", {}},
      {"\u00AD", "<w:r><w:softHyphen/></w:r>", {}},
      {"e\u2011mail", "<w:r><w:t xml:space=\"preserve\">e</w:t><w:noBreakHyphen/><w:t xml:space=\"preserve\">mail</w:t></w:r>", {}},
      {"", "<w:r></w:r>", {}},
      {"A&B \"q\" <c>", "<w:r><w:t xml:space=\"preserve\">A&amp;B \"q\" &lt;c&gt;</w:t></w:r>", {}},
      {"bell\x07 \xEF\xBF\xBF!", "<w:r><w:t xml:space=\"preserve\">bell !</w:t></w:r>",
       {"DOCX001: 2 control character(s) not allowed in XML removed from text"}},
      {"\xED\xA0\x80", "<w:r><w:t xml:space=\"preserve\">\uFFFD\uFFFD\uFFFD</w:t></w:r>", {}},  // a lone surrogate
  };
  for (const Case& c : cases) {
    // A new Harness for each case, so the diagnostics compared are this case's alone.
    Harness h(doc_with_black().doc);
    EXPECT_EQ(inline_xml(h, text(c.text)), c.xml);
    EXPECT_EQ(h.diagnostics(), c.diagnostics);
  }
  Harness h(doc_with_black().doc);
  EXPECT_EQ(inline_xml(h, tab()), "<w:r><w:tab/></w:r>");
  EXPECT_EQ(inline_xml(h, line_break()), "<w:r><w:br/></w:r>");
}

TEST(RunWriter, SpecialCharacters) {
  // Three outcomes are covered: an element of Word's own, nothing with a diagnostic, and nothing
  // in silence, as for EndNestedStyle. The number given to special() shows up in hexadecimal in
  // the generic message: 26 becomes 0x1A. A page number is a complex field of five runs: begin,
  // instruction, separate, the placeholder result 1, and end. NextPageNumber gets the same PAGE
  // field, with a note that it is an approximation.
  struct Case {
    udm::TextRun run;
    std::string xml;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {special("EndNestedStyle", 3), "", {}},
      {special("RightIndentTab", 8), "<w:r><w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/></w:r>", {}},
      {special("FootnoteMarker", 4), "", {"DOCX003: special character FootnoteMarker (0x4) has no DOCX equivalent; dropped"}},
      {special("Ace", 26), "", {"DOCX003: special character Ace (0x1A) has no DOCX equivalent; dropped"}},
      {special("SectionMarker", 25), "", {"DOCX003: SectionMarker has no DOCX equivalent; dropped"}},
      {special("IndentToHere", 7), "", {"DOCX002: IndentToHere written as nothing: following lines are not indented to its position"}},
      {special("AutoPageNumber", 24, props({{"PageNumberType", "NextPageNumber"}})),
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
       {"DOCX002: NextPageNumber approximated as the current PAGE field"}},
  };
  for (const Case& c : cases) {
    Harness h(doc_with_black().doc);
    EXPECT_EQ(inline_xml(h, c.run), c.xml);
    EXPECT_EQ(h.diagnostics(), c.diagnostics);
  }
  // PageNumberType set only by a style is not the run's own: no note.
  DocBuilder b = doc_with_black();
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PageNumberType", "NextPageNumber"}}));
  Harness h(b.doc);
  // Looks for the field as well, since an empty diagnostics list alone would also pass if nothing
  // had been written.
  EXPECT_NE(inline_xml(h, special("AutoPageNumber", 24), para("s:p1", {})).find(" PAGE "), std::string::npos);
  EXPECT_TRUE(h.diagnostics().empty());
}

TEST(RunWriter, RunningHeadsAreStylerefFieldsWhereWordCanSeeTheStyle) {
  DocBuilder b = doc_with_black();
  // The quotes in the name test two layers of escaping. The field instruction needs a backslash
  // before each inner quote, and the XML attribute then turns every quote into &quot;, so "Title"
  // comes out as \&quot;Title\&quot;.
  b.paragraph_style("ParagraphStyle/Chapter", "Chapter \"Title\"");
  udm::TextRun head = run(udm::content::TextVariable{"Running", "Forces", "MatchParagraphStyleType", "ParagraphStyle/Chapter", true});
  // Only the variable that matches a paragraph style becomes a field. This one, of a date type, is
  // written as its typeset text.
  udm::TextRun other = run(udm::content::TextVariable{"Date", "2024", "CreationDateType", std::nullopt, false});
  Harness h(b.doc);
  EXPECT_EQ(inline_xml(h, head),
            "<w:fldSimple w:instr=\" STYLEREF &quot;Chapter \\&quot;Title\\&quot;&quot; \\* MERGEFORMAT \"><w:r>"
            "<w:t xml:space=\"preserve\">Forces</w:t></w:r></w:fldSimple>");
  EXPECT_EQ(inline_xml(h, other), "<w:r><w:t xml:space=\"preserve\">2024</w:t></w:r>");
  // In a header part, a style with no paragraph in the body flow gives fixed text, reported.
  h.ctx->in_header_footer = true;
  // No paragraph uses the Chapter style, so the header gets the cached "Forces". The style is
  // noted in running_heads with false, because the instance had a cached text.
  EXPECT_EQ(inline_xml(h, head), "<w:r><w:t xml:space=\"preserve\">Forces</w:t></w:r>");
  EXPECT_EQ(h.ctx->running_heads, (std::vector<std::pair<std::string, bool>>{{"Chapter \"Title\"", false}}));
  // Each style once, in the order first met; one instance without a cached result marks it.
  b.paragraph_style("ParagraphStyle/Part", "Part");
  // A second Harness starts with an empty running_heads list and is built after the Part style was
  // added.
  Harness again(b.doc);
  again.ctx->in_header_footer = true;
  udm::TextRun part = run(udm::content::TextVariable{"Running", "I", "MatchParagraphStyleType", "ParagraphStyle/Part", true});
  udm::TextRun uncached = head;
  // Clearing the text makes an instance of the same style with no cached result.
  std::get<udm::content::TextVariable>(uncached.content).text.clear();
  // Traced: head adds Chapter with false, part adds Part with false, the second head adds nothing,
  // and uncached turns Chapter's flag to true. The last head has a cached text but must not turn
  // it back.
  for (const udm::TextRun* r : {&head, &part, &head, &uncached, &part, &head}) inline_xml(again, *r);
  EXPECT_EQ(again.ctx->running_heads,
            (std::vector<std::pair<std::string, bool>>{{"Chapter \"Title\"", true}, {"Part", false}}));

  // Puts a paragraph in the body that does not use the Chapter style, so the header's variable
  // still has nothing to refer to when the whole package is written.
  b.add(para("s:p1", {text("x")}));
  b.section().header.push_back(para("h:p1", {head}));
  auto out = docx::write_docx_package(b.doc, options());
  ASSERT_TRUE(out.has_value());
  bool reported = false;
  // The loop searches for the warning among all the diagnostics, so others in the package's list
  // do no harm. Code, level and the complete message must match in the same entry.
  for (const auto& d : out->diagnostics)
    reported = reported || (d.code == "DOCX037" && d.level == docx::DiagLevel::Warning &&
                            d.message == "1 running-head variable style(s) written as fixed text instead of a STYLEREF "
                                         "field: no paragraph of Chapter \"Title\" is in the body flow (Word's STYLEREF "
                                         "cannot see text boxes); the cached typeset result is used for every page");
  EXPECT_TRUE(reported);
}

TEST(RunWriter, MathObjectsAndEquationTrees) {
  DocBuilder b = doc_with_black();
  // Three inputs: a wrong root element, a missing end tag together with a colour, and a
  // well-formed equation. The first two fall back to the plain text of their tokens.
  udm::TextRun mrow = run(udm::content::Math{"m1", "<mrow><mi>x</mi></mrow>", std::nullopt, 12, 10, 10});
  udm::TextRun broken = run(udm::content::Math{"m2", "<math><mi>x</mi>", "0 0 255", 12, 10, 10});
  udm::TextRun good = run(udm::content::Math{"m3", "<math><mi>a</mi><mo>+</mo><mn>1</mn></math>", std::nullopt, 12, 10, 10});
  {
    Harness h(b.doc);
    EXPECT_EQ(inline_xml(h, mrow), "<w:r><w:t xml:space=\"preserve\">x</w:t></w:r>");
    EXPECT_EQ(inline_xml(h, broken), "<w:r><w:t xml:space=\"preserve\">x</w:t></w:r>");
    std::string omml = inline_xml(h, good);
    // Only the namespace and the tokens of the equation are checked, so the run properties inside
    // it may change without breaking the test.
    EXPECT_TRUE(omml.starts_with("<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">")) << omml;
    for (const char* token : {">a</m:t>", ">+</m:t>", ">1</m:t>"}) EXPECT_NE(omml.find(token), std::string::npos) << omml;
    auto d = h.diagnostics();
    // The good equation adds no diagnostic, so the two entries belong to m1 and m2 in the order of
    // the calls. Only the start of the second is compared, as the rest is the parser's own
    // wording.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "DOCX087: math object m1: MathML could not be read (root element is <mrow>, not <math>); its text is written as plain text");
    EXPECT_TRUE(d[1].starts_with("DOCX087: math object m2: MathML could not be read (")) << d[1];
    // m2 is the only one of the three that names a colour, so its count is one.
    EXPECT_EQ(h.ctx->tally.fallback["math_color"], 1u);
  }
  {
    Harness h(b.doc);
    // With equations switched off the token texts are joined into "a+1". This is a chosen mode and
    // not a failure, so no diagnostic may appear.
    h.ctx->write_equations = false;
    EXPECT_EQ(inline_xml(h, good), "<w:r><w:t xml:space=\"preserve\">a+1</w:t></w:r>");
    EXPECT_TRUE(h.diagnostics().empty());
  }
  // A run can carry a tree of math nodes beside its text. The tree gives the equation, and the
  // text is what is written when the tree cannot be used.
  udm::TextRun tree = text("x2");
  tree.math = {udm::MathNode::text("x"), udm::MathNode(udm::math::Sup{{udm::MathNode::text("2")}})};
  udm::TextRun malformed = text("1/");
  // The second part of the fraction is empty, so no valid equation can be built. The run falls
  // back to its text "1/" with a DOCX031 note.
  malformed.math = {udm::MathNode(udm::math::Fraction{{udm::MathNode::text("1")}, {}})};
  Harness h(b.doc);
  EXPECT_TRUE(inline_xml(h, tree).starts_with("<m:oMath "));
  EXPECT_EQ(inline_xml(h, malformed), "<w:r><w:t xml:space=\"preserve\">1/</w:t></w:r>");
  EXPECT_EQ(h.diagnostics(), std::vector<std::string>{
                                 "DOCX031: math node with an empty fraction part, radicand or script body written as plain text"});
  // Changed only now, after the diagnostics were compared: the same tree that gave an equation
  // above must give its plain text here.
  h.ctx->write_equations = false;
  EXPECT_EQ(inline_xml(h, tree), "<w:r><w:t xml:space=\"preserve\">x2</w:t></w:r>");
}

TEST(RunWriter, FormattingFromStylesAndStrokes) {
  DocBuilder b = doc_with_black();
  b.paragraph_style("ParagraphStyle/Narrow", "Narrow", props({{"HorizontalScale", 90.0}, {"OTFFigureStyle", "Default"}}));
  b.character_style("CharacterStyle/Em", "Em", props({{"FontStyle", "Italic"}}));
  // Widths are in EMU, 12700 to the point. A 2 pt outside stroke is written at half weight, 12700,
  // while a centred one keeps its full 25400. A skew of 8 becomes italic and one of 3 stays
  // upright, both tallied. When the character style is already italic, only the style reference is
  // written, without a w:i of the run's own. The paper-coloured stroke around black text is left
  // out, and just its tally remains.
  struct Case {
    const char* name;
    udm::TextRun run;
    std::string rpr;  // expected w:rPr, empty for none
    std::vector<std::string> tallies;
  } cases[] = {
      {"halo dropped", text("x", props({{"FillColor", "Color/Black"}, {"StrokeColor", "Color/Paper"}, {"StrokeWeight", 2.0}})),
       "<w:rPr><w:color w:val=\"000000\"/></w:rPr>", {"text_stroke_lighter"}},
      {"outside stroke at half weight",
       text("x", props({{"FillColor", "Color/Paper"}, {"StrokeColor", "Color/Black"}, {"StrokeWeight", 2.0}})),
       "<w:rPr><w:color w:val=\"FFFFFF\"/><w14:textOutline xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
       "w14:w=\"12700\" w14:cap=\"flat\" w14:cmpd=\"sng\" w14:algn=\"ctr\"><w14:solidFill><w14:srgbClr w14:val=\"000000\"/>"
       "</w14:solidFill><w14:prstDash w14:val=\"solid\"/><w14:miter w14:lim=\"0\"/></w14:textOutline></w:rPr>",
       {"text_stroke_outside"}},
      {"centred stroke, no fill",
       text("x", props({{"FillColor", "Swatch/None"}, {"StrokeColor", "Color/Black"}, {"StrokeWeight", 2.0},
                        {"StrokeAlignment", "CenterAlignment"}, {"EndJoin", "RoundEndJoin"}})),
       "<w:rPr><w14:textOutline xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:w=\"25400\" "
       "w14:cap=\"flat\" w14:cmpd=\"sng\" w14:algn=\"ctr\"><w14:solidFill><w14:srgbClr w14:val=\"000000\"/></w14:solidFill>"
       "<w14:prstDash w14:val=\"solid\"/><w14:round/></w14:textOutline><w14:textFill xmlns:w14=\"http://schemas.microsoft.com/"
       "office/word/2010/wordml\"><w14:noFill/></w14:textFill></w:rPr>",
       {}},
      {"skew as italic", text("x", props({{"Skew", 8.0}})), "<w:rPr><w:i/><w:iCs/></w:rPr>", {"skew_italic"}},
      {"small skew upright", text("x", props({{"Skew", 3.0}})), "", {"skew_upright"}},
      {"skew on an italic style", run(udm::content::Text{"x"}, props({{"Skew", 8.0}}), "CharacterStyle/Em"),
       "<w:rPr><w:rStyle w:val=\"Em\"/></w:rPr>", {"skew_italic"}},
      {"vertical scale", text("x", props({{"VerticalScale", 120.0}})), "", {"vscale_up"}},
      {"custom emphasis below",
       text("x", props({{"KentenKind", "Custom"}, {"KentenPosition", "BelowRight"}, {"KentenFontSize", 5.0}})),
       "<w:rPr><w:em w:val=\"underDot\"/></w:rPr>", {"kenten_below", "kenten_custom", "kenten_size"}},
      {"ligatures the paragraph lacks", text("x", props({{"Ligatures", true}, {"OTFContextualAlternate", "true"}})),
       "<w:rPr><w14:ligatures xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:val=\"standardContextual\"/></w:rPr>",
       {}},
      {"figure style", text("x", props({{"OTFFigureStyle", "TabularLining"}})),
       "<w:rPr><w14:numForm xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:val=\"lining\"/>"
       "<w14:numSpacing xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:val=\"tabular\"/></w:rPr>",
       {}},
  };
  for (const Case& c : cases) {
    Harness h(b.doc);
    std::string xml = inline_xml(h, c.run);
    // A run without properties has no w:rPr at all, so the empty string stands for none. Otherwise
    // the element is cut out, leaving the text aside.
    std::string rpr = xml.find("<w:rPr>") == std::string::npos ? "" : "<w:rPr>" + between(xml, "<w:rPr>", "</w:rPr>") + "</w:rPr>";
    EXPECT_EQ(rpr, c.rpr) << c.name;
    std::vector<std::string> tallies;
    // Only the names of the tallies are compared, not their counts. The expected lists follow the
    // order in which the tally is iterated.
    for (const auto& [k, v] : h.ctx->tally.fallback) tallies.push_back(k);
    EXPECT_EQ(tallies, c.tallies) << c.name;
  }
  // An explicit 100% width under a narrower paragraph style is written; under none it is not.
  Harness h(b.doc);
  // The width equals the normal one but differs from the 90 the style would give, so leaving it
  // out would narrow the run.
  EXPECT_NE(inline_xml(h, text("x", props({{"HorizontalScale", 100.0}})), para("s:p1", {}, "ParagraphStyle/Narrow")).find("<w:w w:val=\"100\"/>"),
            std::string::npos);
  EXPECT_EQ(inline_xml(h, text("x", props({{"HorizontalScale", 100.0}}))).find("<w:w "), std::string::npos);
  // A fill naming a swatch the registry lacks is reported once per name.
  for (int i = 0; i < 3; ++i) inline_xml(h, text("x", props({{"FillColor", "Color/Gone"}})));
  EXPECT_EQ(h.diagnostics(), std::vector<std::string>{"DOCX006: swatch Color/Gone not found in the color registry; color omitted"});
}

// A tint applies to the colour the run inherits, and a colour to the tint it inherits.
TEST(RunWriter, TintsApplyToInheritedColours) {
  DocBuilder b;
  b.swatch("Color/Red", {200, 100, 0});
  b.paragraph_style("ParagraphStyle/Red", "Red", props({{"FillColor", "Color/Red"}}));
  b.character_style("CharacterStyle/Pale", "Pale", props({{"FillTint", 50.0}}));
  // A 50 % tint mixes the colour half and half with white: 200, 100, 0 becomes 228, 178, 128,
  // which is E4B280. The result must be the same whichever side supplies the tint. A tint of 100
  // still writes the plain colour C86400, though it equals the style's. A run with neither key
  // writes nothing and leaves the colour to its style.
  struct Case {
    const char* name;
    udm::TextRun run;
    const char* style;
    std::string color;  // the w:color element, empty for none
  } cases[] = {
      {"own tint over the style's colour", text("x", props({{"FillTint", 50.0}})), "ParagraphStyle/Red",
       "<w:color w:val=\"E4B280\"/>"},
      {"own colour under the style's tint", run(udm::content::Text{"x"}, props({{"FillColor", "Color/Red"}}), "CharacterStyle/Pale"),
       "ParagraphStyle/Body", "<w:color w:val=\"E4B280\"/>"},
      {"full tint", text("x", props({{"FillTint", 100.0}})), "ParagraphStyle/Red", "<w:color w:val=\"C86400\"/>"},
      {"neither key", text("x"), "ParagraphStyle/Red", ""},
  };
  for (const Case& c : cases) {
    Harness h(b.doc);
    std::string xml = inline_xml(h, c.run, para("s:p1", {}, c.style));
    // Cuts out the first w:color element, or gives an empty string when the run writes none.
    std::string color = xml.find("<w:color") == std::string::npos ? "" : "<w:color" + between(xml, "<w:color", "/>") + "/>";
    EXPECT_EQ(color, c.color) << c.name;
  }
}

// Ruby readings become Word's ruby; horizontal-in-vertical text stands upright in vertical stories.
TEST(RunWriter, RubyAndHorizontalInVertical) {
  DocBuilder b;
  Harness h(b.doc);
  // Sizes are in half-points. The 10 pt base gives 20, the reading has no size of its own and gets
  // half of that, 10, and the raise equals the base size. Without a language the reading is marked
  // ko-KR.
  EXPECT_EQ(inline_xml(h, text("\xE5\x96\x84", props({{"RubyFlag", 1.0}, {"RubyString", "\xEC\x84\xA0"}, {"PointSize", 10.0},
                                                        {"RubyAlignment", "RubyRight"}}))),
            "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"right\"/><w:hps w:val=\"10\"/><w:hpsRaise w:val=\"20\"/>"
            "<w:hpsBaseText w:val=\"20\"/><w:lid w:val=\"ko-KR\"/></w:rubyPr><w:rt><w:r><w:rPr><w:sz w:val=\"10\"/>"
            "<w:szCs w:val=\"10\"/></w:rPr><w:t xml:space=\"preserve\">\xEC\x84\xA0</w:t></w:r></w:rt><w:rubyBase><w:r><w:rPr>"
            "<w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr><w:t xml:space=\"preserve\">\xE5\x96\x84</w:t></w:r>"
            "</w:rubyBase></w:ruby></w:r>");
  // Its own ruby size, a flag of true; no reading, or the flag off, is no ruby.
  std::string sized = inline_xml(h, text("x", props({{"RubyFlag", true}, {"RubyString", "r"}, {"RubyFontSize", 4.0},
                                                    {"AppliedLanguage", "$ID/Japanese"}})));
  // The reading's own 4 pt gives 8 in place of half the base, the missing alignment becomes
  // center, and the raise is 24 for a run that names no point size.
  EXPECT_NE(sized.find("<w:rubyAlign w:val=\"center\"/><w:hps w:val=\"8\"/><w:hpsRaise w:val=\"24\"/>"), std::string::npos) << sized;
  EXPECT_NE(sized.find("<w:lid w:val=\"ja-JP\"/>"), std::string::npos);
  EXPECT_EQ(inline_xml(h, text("x", props({{"RubyFlag", 1.0}, {"RubyString", ""}}))).find("w:ruby"), std::string::npos);
  EXPECT_EQ(inline_xml(h, text("x", props({{"RubyFlag", false}, {"RubyString", "r"}}))).find("w:ruby"), std::string::npos);
  // A reading over a special character cannot be carried: counted.
  inline_xml(h, special("AutoPageNumber", 24, props({{"RubyFlag", 1.0}, {"RubyString", "r"}})));
  // Exactly one shows that neither the empty reading nor the switched-off flag above was counted
  // as dropped; only the page number was.
  EXPECT_EQ(h.ctx->tally.fallback["ruby_dropped"], 1u);

  udm::Paragraph vertical = para("v:p1", {});
  // This entry is what makes the story vertical for the writer. The same run is tried later with a
  // paragraph that lacks it.
  vertical.meta.ext.insert("orientation", "Vertical");
  udm::TextRun tcy = text("13", props({{"Tatechuyoko", true}}));
  std::string upright = inline_xml(h, tcy, vertical);
  // The layout id comes from the shared context and starts at 1 here, because no earlier call in
  // this test wrote such a layout.
  EXPECT_NE(upright.find("<w:rPr><w:eastAsianLayout w:id=\"1\" w:vert=\"1\"/></w:rPr>"), std::string::npos) << upright;
  udm::TextRun field = special("AutoPageNumber", 24, props({{"Tatechuyoko", true}}));
  std::string pieces = inline_xml(h, field, vertical);
  // The next run gets id 2, and the five runs of its page field all share it. A separate id for
  // each piece would make them separate groups.
  EXPECT_EQ(count_of(pieces, "<w:eastAsianLayout w:id=\"2\" w:vert=\"1\"/>"), 5u);  // one id for the run's pieces
  EXPECT_EQ(inline_xml(h, tcy).find("eastAsianLayout"), std::string::npos);  // not in a horizontal story
}

TEST(RunWriter, PicturesThatCannotBeRegisteredKeepTheirFrame) {
  udm::content::Frame pic;
  pic.frame = udm::FrameContent{};
  pic.frame->kind = 1;
  pic.frame->id = "u1";
  pic.frame->size = {40, 30};
  // The frame and the content item each hold the picture, and its link is left unresolved, so
  // there is no graphic to put in the package.
  pic.frame->image = picture("photo.psd");
  pic.frame->anchor = udm::AnchorSettings{};  // InlinePosition
  pic.picture = picture("photo.psd");
  // This item has a picture but no frame, hence no size to reserve. Nothing is written for it.
  udm::content::Frame no_content;
  no_content.picture = picture("lost.png");
  Harness h(doc_with_black().doc);
  // An inline drawing of the frame's size that keeps its place, empty, and the note.
  std::string xml = inline_xml(h, run(pic));
  EXPECT_TRUE(xml.starts_with("<w:r><w:drawing><wp:inline")) << xml;
  // The 40 × 30 pt frame in EMU: 40 × 12700 = 508000 and 30 × 12700 = 381000. The text around the
  // picture thus keeps the space it had.
  EXPECT_NE(xml.find("<wp:extent cx=\"508000\" cy=\"381000\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<wps:wsp"), std::string::npos) << xml;
  EXPECT_EQ(inline_xml(h, run(no_content)), "");
  // Both calls together leave one diagnostic, and its message is the one for the frame that was
  // written empty.
  ASSERT_EQ(h.diagnostics().size(), 1u);
  EXPECT_EQ(h.diagnostics()[0], "DOCX008: image link not resolved; empty frame written");
}
