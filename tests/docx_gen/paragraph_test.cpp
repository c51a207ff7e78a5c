/*
 * Checks how paragraph attributes turn into WordprocessingML and which diagnostics go with them
 * when Word has no exact counterpart. Tests build a document with DocBuilder, hand it to a Harness
 * and compare the XML of single paragraphs, while a few run the whole package writer or call the
 * measuring functions directly. The Harness context carries state from one paragraph to the next
 * (diagnostics, tallies, frames, text width), so settings on it must come before the paragraph
 * they affect, and a fresh Harness isolates a case. Expected numbers are in Word's units:
 * twentieths of a point for spacing and indents, eighths for border weights, whole points for
 * border distances.
 */
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "docx/package/body.h"
#include "docx/composition/compose.h"

using namespace qmtest;

namespace {

DocBuilder a4() {
  DocBuilder b;
  b.page(595.3, 841.9);
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 12.0}}));
  b.swatch("Color/Black", {0, 0, 0});
  return b;
}

// Looks at the paragraph properties alone, so that a match cannot come from the runs that follow
// them.
std::string ppr_of(const std::string& p) { return between(p, "<w:pPr>", "</w:pPr>"); }

// Runs the full package writer, for diagnostics that concern the document as a whole. Each entry
// becomes "code: message". If writing fails, the expectation records it and the list comes back
// empty, so the caller's own checks fail too instead of crashing.
std::vector<std::string> write_all(const udm::Document& doc) {
  auto out = docx::write_docx_package(doc, options());
  EXPECT_TRUE(out.has_value());
  std::vector<std::string> v;
  if (out)
    for (const auto& d : out->diagnostics) v.push_back(d.code + ": " + d.message);
  return v;
}

// Compares whole strings, code and wording included, but ignores other diagnostics in the list.
// Tests that must rule out extra messages compare the full vector instead.
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

// A StartParagraph page break is a paragraph property, a StartParagraph column break is a run
// ahead of the text, and ParagraphBreakType adds its break as the last run. Odd and even page
// variants fall back to a plain page break with a note. Column breaks need at least two columns:
// 1.9 counts as a single column, while 2.0 and the string "2.7" are enough.
TEST(ParagraphWriter, BreaksBeforeAndAfter) {
  struct Case {
    udm::PropertyMap attrs;
    udm::PropertyMap ext;
    // Marks the end break as already carried elsewhere. The page break is then left out, so that
    // it does not appear twice, but the NextColumn case shows that a column break is still
    // written.
    bool carried = false;
    std::string fragment;   // expected in the paragraph
    std::string diagnostic; // expected, or empty for none
  } cases[] = {
      {props({{"StartParagraph", "NextPage"}}), {}, false, "<w:pageBreakBefore/>", ""},
      {props({{"StartParagraph", "NextOddPage"}}), {}, false, "<w:pageBreakBefore/>",
       "DOCX007: StartParagraph=NextOddPage approximated as a page break before the paragraph"},
      {props({{"StartParagraph", "NextColumn"}}), props({{"columns", 2.0}}), false,
       "</w:pPr><w:r><w:br w:type=\"column\"/></w:r><w:r>", ""},
      {props({{"StartParagraph", "NextColumn"}}), props({{"columns", 1.9}}), false, "",
       "DOCX010: StartParagraph=NextColumn dropped: the frame has a single column (a column break would become a page break in Word)"},
      {props({{"ParagraphBreakType", "NextPage"}}), {}, false, "</w:r><w:r><w:br w:type=\"page\"/></w:r></w:p>", ""},
      {props({{"ParagraphBreakType", "NextPage"}}), {}, true, "</w:t></w:r></w:p>", ""},
      {props({{"ParagraphBreakType", "NextEvenPage"}}), {}, false, "<w:br w:type=\"page\"/></w:r></w:p>",
       "DOCX007: NextEvenPage approximated as a page break"},
      {props({{"ParagraphBreakType", "NextColumn"}}), props({{"columns", "2.7"}}), true, "<w:br w:type=\"column\"/></w:r></w:p>", ""},
      {props({{"ParagraphBreakType", "NextColumn"}}), {}, false, "</w:t></w:r></w:p>",
       "DOCX010: column break (ParagraphBreakType=NextColumn) dropped: the frame has a single column (it would become a page break in Word)"},
  };
  for (const Case& c : cases) {
    DocBuilder b = a4();
    udm::Paragraph p = para("s:p1", {text("x")}, "ParagraphStyle/Body", c.attrs);
    p.meta.ext = c.ext;
    Harness h(b.doc);
    // The set is keyed by paragraph id and is read while the paragraph is written, so the entry
    // has to be there first.
    if (c.carried) h.ctx->carried_end_breaks.insert("s:p1");
    std::string xml = h.paragraph(p);
    h.paragraph(p);  // the same text twice is reported once
    if (!c.fragment.empty()) {
      EXPECT_NE(xml.find(c.fragment), std::string::npos) << xml;
    }
    auto d = h.diagnostics();
    if (c.diagnostic.empty()) {
      EXPECT_TRUE(d.empty()) << xml;
    } else {
      // Comparing the whole vector proves two things at once: the message is right, and the second
      // write of the same paragraph added nothing.
      EXPECT_EQ(d, std::vector<std::string>{c.diagnostic});
    }
  }
}

// Direct spacing is written only where the runs' leading differs from what the style already
// gives. The leading covering the most characters wins: 60 characters at 20 pt beat 40 at 30 pt,
// giving 20 x 20 = 400. At 50 against 50 the larger leading wins, giving 600, since too small a
// line would cut glyphs.
TEST(ParagraphWriter, LineSpacingFromCharacterLeading) {
  auto chars = [](size_t n) { return std::string(n, 'a'); };
  struct Case {
    const char* name;
    std::vector<udm::TextRun> runs;
    udm::PropertyMap style;
    std::string spacing;  // expected w:spacing element, or empty for none
    // Whether the runs disagree on leading, which the context counts under "leading_mixed" even
    // though one value is still chosen.
    bool mixed = false;
  } cases[] = {
      {"run leading over auto", {text("x", props({{"Leading", 20.0}}))}, {}, "<w:spacing w:line=\"400\" w:lineRule=\"exact\"/>"},
      {"most characters win",
       {text(chars(60), props({{"Leading", 20.0}})), text(chars(40), props({{"Leading", 30.0}}))}, {},
       "<w:spacing w:line=\"400\" w:lineRule=\"exact\"/>", true},
      {"ties go to the larger",
       {text(chars(50), props({{"Leading", 20.0}})), text(chars(50), props({{"Leading", 30.0}}))}, {},
       "<w:spacing w:line=\"600\" w:lineRule=\"exact\"/>", true},
      {"style leading stands", {text("x")}, props({{"Leading", 20.0}}), ""},
      {"auto leading everywhere", {text("x")}, {}, ""},
  };
  for (const Case& c : cases) {
    DocBuilder b = a4();
    udm::PropertyMap style = c.style;
    // The size goes into each case's style because this definition takes the place of the Body
    // style from a4(), which would otherwise supply it.
    style.insert("PointSize", 12.0);
    b.paragraph_style("ParagraphStyle/Body", "Body", style);
    Harness h(b.doc);
    std::string ppr = ppr_of(h.paragraph(para("s:p1", c.runs)));
    // between() returns only the inner part, so the element is put back together for comparison.
    // An empty result stays empty, to tell "no spacing element" from one with attributes.
    EXPECT_EQ(between(ppr, "<w:spacing", "/>").empty() ? "" : "<w:spacing" + between(ppr, "<w:spacing", "/>") + "/>", c.spacing)
        << c.name;
    EXPECT_EQ(h.ctx->tally.fallback.contains("leading_mixed"), c.mixed) << c.name;
  }

  // A line holding a taller inline shape may grow: the auto leading (10 pt x 120%) becomes a minimum.
  DocBuilder b = a4();
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 10.0}}));
  udm::content::Frame shape;
  shape.frame = udm::FrameContent{};
  shape.frame->kind = 2;
  // Both sides exceed the 12 pt line, so the shape counts as taller whichever of them is the
  // height. An exact line height would clip it.
  shape.frame->size = {30, 40};
  shape.frame->anchor = udm::AnchorSettings{};
  Harness h(b.doc);
  EXPECT_NE(h.paragraph(para("s:p1", {text("x"), run(shape)})).find("<w:spacing w:line=\"240\" w:lineRule=\"atLeast\"/>"),
            std::string::npos);
}

// The 6 pt come from the style, so dropping them takes an explicit zero on the paragraph; leaving
// the attribute out would let the style's value through.
TEST(ParagraphWriter, FirstParagraphOfACellDropsItsSpaceBefore) {
  DocBuilder b = a4();
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 12.0}, {"SpaceBefore", 6.0}}));
  Harness h(b.doc);
  std::string xml = h.table(table("t", {100}, {row(0, {cell(0, 0, {para("c:p1", {text("a")}), para("c:p2", {text("b")})})})}));
  // Exactly one match means that c:p1 gets the override and c:p2, later in the same cell, keeps
  // its 6 pt. The check below does the same for a paragraph outside a table.
  EXPECT_EQ(count_of(xml, "<w:spacing w:before=\"0\"/>"), 1u) << xml;
  EXPECT_EQ(h.paragraph(para("s:p1", {text("x")})).find("w:spacing"), std::string::npos);
}

// The marker's position is estimated from the text before it and becomes both the left indent and
// the hanging amount, so the first line still starts at the margin. Here 36 pt x 20 = 720.
TEST(ParagraphWriter, IndentToHereBecomesAHangingIndent) {
  DocBuilder b = a4();
  udm::Paragraph p = para("s:p1", {text("1."), tab(), special("IndentToHere", 7), text("rest of the line")});
  {
    Harness h(b.doc);
    std::string xml = h.paragraph(p);
    // "1." is estimated 2 x 0.55 em at 12 pt = 13.2 pt; the tab moves on to the next 36 pt stop.
    EXPECT_NE(xml.find("<w:ind w:left=\"720\" w:hanging=\"720\"/>"), std::string::npos) << xml;
    EXPECT_TRUE(h.diagnostics().empty());
  }
  {
    Harness h(b.doc);
    // The text "1." ends at 13.2 pt and would fit in 20 pt, but the tab carries the marker to 36
    // pt, outside the width. The indent is then left out and the loss is reported.
    h.ctx->text_width = 20;  // the marker would lie beyond the text: not applied
    std::string xml = h.paragraph(p);
    EXPECT_EQ(xml.find("w:ind"), std::string::npos) << xml;
    EXPECT_EQ(h.diagnostics(),
              std::vector<std::string>{"DOCX002: IndentToHere written as nothing: following lines are not indented to its position"});
  }
  // A paragraph's own stops count merged over its style's: the style's stop at 50 pt comes before
  // the paragraph's own at 100 pt.
  auto stop_list = [](double position) {
    udm::PropertyMap m;
    m.insert("Position", position);
    return udm::PropertyValue::List{m};
  };
  b.paragraph_style("ParagraphStyle/Stops", "Stops", props({{"TabList", stop_list(50)}}));
  // The tab leaves from near the start of the line, so the first stop after it decides: 50 pt x 20
  // = 1000. If the paragraph's list replaced the style's, the result would be 2000.
  udm::Paragraph own = para("s:p2", p.runs, "ParagraphStyle/Stops", props({{"TabList", stop_list(100)}}));
  Harness h(b.doc);
  EXPECT_NE(h.paragraph(own).find("<w:ind w:left=\"1000\" w:hanging=\"1000\"/>"), std::string::npos);
}

TEST(ParagraphWriter, TabStopsBeyondTheTextWidthAndLeaders) {
  DocBuilder b = a4();
  udm::PropertyValue::List stops;
  // Leaders are matched with their surrounding spaces, so " . " and " - " are accepted. "~" has no
  // Word counterpart and falls back to dots. The stop at 500 pt lies past 481.9 pt and is dropped,
  // which is why its "*" is missing from the leader count.
  for (auto [pos, leader] : std::vector<std::pair<double, std::string>>{{100, " . "}, {200, " - "}, {300, "~"}, {500, "*"}}) {
    udm::PropertyMap m;
    m.insert("Position", pos);
    m.insert("Leader", leader);
    stops.push_back(m);
  }
  b.add(para("s:p1", {text("x")}, "ParagraphStyle/Body", props({{"TabList", stops}})));
  auto d = write_all(b.doc);
  EXPECT_TRUE(has(d, "DOCX018: tab stop at 500.0 pt is beyond the text width 481.9 pt and was dropped"));
  EXPECT_TRUE(has(d, "DOCX043: 1 tab stop(s) with a leader character Word cannot draw were written as dot leaders: ~ x1"));
}

// Only a true boolean turns a rule on: the string "false" and the number 1.0 both leave it off.
// Weights become eighths of a point, held between 2 and 96, so 20 pt (160) is cut to 96 and 0.1 pt
// is raised to 2. Offsets become whole points from 0 to 31, so 2.5 gives 3 and 40 gives 31.
// Without a weight the rule is 1 pt, or 8. An unknown swatch and "Text Color" both give "auto",
// but only the unknown swatch is reported.
TEST(ParagraphWriter, RulesBecomeBorders) {
  struct Case {
    udm::PropertyMap attrs;
    std::string border;  // expected w:pBdr content, empty for none
    std::vector<std::string> diagnostics;
  } cases[] = {
      {props({{"RuleAbove", "false"}, {"RuleAboveLineWeight", 30.0}}), "", {}},
      {props({{"RuleAbove", 1.0}}), "", {}},
      {props({{"RuleBelow", true}}), "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/>", {}},
      {props({{"RuleBelow", true}, {"RuleBelowLineWeight", 0.25}, {"RuleBelowOffset", 2.5}}),
       "<w:bottom w:val=\"single\" w:sz=\"2\" w:space=\"3\" w:color=\"auto\"/>", {}},
      {props({{"RuleAbove", true}, {"RuleAboveLineWeight", 20.0}, {"RuleAboveColor", "Color/Black"}}),
       "<w:top w:val=\"single\" w:sz=\"96\" w:space=\"0\" w:color=\"000000\"/>",
       {"DOCX016: paragraph s:p1 rule Above weight 20 pt / offset 0.0 pt clamped to Word limits (sz 96, space 0)"}},
      {props({{"RuleBelow", true}, {"RuleBelowLineWeight", 0.1}, {"RuleBelowOffset", 40.0}}),
       "<w:bottom w:val=\"single\" w:sz=\"2\" w:space=\"31\" w:color=\"auto\"/>",
       {"DOCX016: paragraph s:p1 rule Below weight 0.1 pt / offset 40.0 pt clamped to Word limits (sz 2, space 31)"}},
      {props({{"RuleBelow", true}, {"RuleBelowOffset", -3.0}}),
       "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/>",
       {"DOCX044: paragraph s:p1 rule Below offset -3.0 pt is negative (the rule overlaps the text in InDesign); written as 0 "
        "because Word borders cannot overlap the text"}},
      {props({{"RuleBelow", true}, {"RuleBelowWidth", "TextWidth"}, {"RuleBelowColor", "Text Color"}}),
       "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/>",
       {"DOCX017: paragraph s:p1 rule Below has indent/width settings (width TextWidth); Word borders follow the paragraph "
        "indents, so the rule spans the paragraph"}},
      {props({{"RuleBelow", true}, {"RuleBelowLeftIndent", 0.0}, {"RuleBelowColor", "Color/Nope"}}),
       "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/>",
       {"DOCX006: swatch Color/Nope not found in the color registry; cell color omitted"}},
  };
  for (const Case& c : cases) {
    Harness h(a4().doc);
    std::string xml = h.paragraph(para("s:p1", {text("x")}, "ParagraphStyle/Body", c.attrs));
    EXPECT_EQ(between(xml, "<w:pBdr>", "</w:pBdr>"), c.border) << xml;
    // Some notes are held back and gathered during writing, and reach the diagnostics only through
    // this call. Without it, the negative offset case would find its message missing.
    docx::body::summarize_fallbacks(*h.ctx);
    EXPECT_EQ(h.diagnostics(), c.diagnostics);
  }
}

// A rule moved up behind the text by no more than its weight (a reversed heading) is the
// paragraph's shading; the rule notes come once per document.
TEST(ParagraphWriter, ReversedRulesBecomeShading) {
  DocBuilder b = a4();
  b.swatch("Color/Blue", {0, 0, 200});
  Harness h(b.doc);
  // The offset lifts the rule by 16 pt and its weight is 20 pt, so it covers the text line and
  // acts as a background. The 2 pt rule further down, at the same offset, floats clear of that
  // range and stays a border.
  udm::PropertyMap reversed =
      props({{"RuleAbove", true}, {"RuleAboveLineWeight", 20.0}, {"RuleAboveOffset", -16.0}, {"RuleAboveColor", "Color/Blue"}});
  std::string xml = h.paragraph(para("s:p1", {text("x")}, "ParagraphStyle/Body", reversed));
  EXPECT_EQ(xml.find("<w:pBdr>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"0000C8\"/>"), std::string::npos) << xml;
  // Below the line (weight less than the offset) or without a colour of its own, it stays a border.
  std::string thin = h.paragraph(para("s:p2", {text("x")}, "ParagraphStyle/Body",
                                      props({{"RuleAbove", true}, {"RuleAboveLineWeight", 2.0}, {"RuleAboveOffset", -16.0},
                                             {"RuleAboveColor", "Color/Blue"}})));
  EXPECT_NE(thin.find("<w:top w:val=\"single\" w:sz=\"16\" w:space=\"0\" w:color=\"0000C8\"/>"), std::string::npos) << thin;
  std::string text_colour = h.paragraph(para("s:p3", {text("x")}, "ParagraphStyle/Body",
                                             props({{"RuleAbove", true}, {"RuleAboveLineWeight", 20.0},
                                                    {"RuleAboveOffset", -16.0}, {"RuleAboveColor", "Text Color"}})));
  EXPECT_NE(text_colour.find("<w:pBdr>"), std::string::npos);
  docx::body::summarize_fallbacks(*h.ctx);
  // The clamp note for s:p3 comes first because it is reported at once, while the offset note
  // waits for the summary. That note names the first paragraph, s:p1, and counts the other two.
  // The rule turned into shading is included, so three rules make "and 2 more".
  EXPECT_EQ(h.diagnostics(),
            (std::vector<std::string>{
                "DOCX016: paragraph s:p3 rule Above weight 20 pt / offset 0.0 pt clamped to Word limits (sz 96, space 0)",
                "DOCX044: paragraph s:p1 rule Above offset -16.0 pt is negative (the rule overlaps the text in InDesign); "
                "written as 0 because Word borders cannot overlap the text (and 2 more paragraph rule(s) alike)"}));
}

// Word treats neighbouring paragraphs with identical borders as one group and draws the bottom
// border only after the last. Changing the colour by one step, 000000 to 000001, keeps the borders
// distinct without a visible difference. One Harness serves all three paragraphs because the
// choice depends on the one before.
TEST(ParagraphWriter, EqualRulesBelowAlternateTheirColour) {
  Harness h(a4().doc);
  udm::PropertyMap rule = props({{"RuleBelow", true}, {"RuleBelowColor", "Color/Black"}});
  std::vector<std::string> colours;
  for (int i = 0; i < 3; ++i)
    colours.push_back(between(h.paragraph(para("s:p" + std::to_string(i), {text("x")}, "ParagraphStyle/Body", rule)),
                              "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"", "\""));
  EXPECT_EQ(colours, (std::vector<std::string>{"000000", "000001", "000000"}));
}

// In flow mode a frame's stroke and fill move onto the paragraphs inside it. The insets become the
// border distances (4 and 10), and the 0.2 pt stroke is raised to the minimum of 2 eighths. The
// right indent narrows the box: 300 - 10 - 10 leaves 280 pt of text, so 201.9 pt x 20 = 4038
// remains.
TEST(ParagraphWriter, FrameShadingInFlowMode) {
  DocBuilder b = a4();
  b.swatch("Color/Tint", {200, 220, 240});
  b.section().text_frames["f1"].inset = {4, 10, 4, 10};
  Harness h(b.doc);
  docx::body::BackingShape stroked;
  stroked.stroke = docx::body::BackingShape::Stroke{"Color/Black", std::nullopt, 0.2};
  stroked.fill = docx::body::BackingShape::Fill{"Color/Tint", std::nullopt};
  stroked.frame_ids = {"f1"};
  stroked.width = 300;
  docx::body::BackingShape filled;
  filled.fill = docx::body::BackingShape::Fill{"Color/Tint", std::nullopt};
  filled.frame_ids = {"f2"};
  filled.approximated = true;
  h.ctx->frame_table["f1"] = stroked;
  h.ctx->frame_table["f2"] = filled;
  auto framed = [](std::string id, std::string frame) {
    udm::Paragraph p = para(std::move(id), {text("x")});
    // The "frame" entry is the only link from a paragraph to its frame, and its value must match a
    // key in the context's frame table.
    p.meta.ext.insert("frame", frame);
    return p;
  };
  std::string first = h.paragraph(framed("s:p1", "f1"));
  EXPECT_NE(first.find("<w:pBdr><w:top w:val=\"single\" w:sz=\"2\" w:space=\"4\" w:color=\"000000\"/>"
                       "<w:left w:val=\"single\" w:sz=\"2\" w:space=\"10\" w:color=\"000000\"/>"
                       "<w:bottom w:val=\"single\" w:sz=\"2\" w:space=\"4\" w:color=\"000000\"/>"
                       "<w:right w:val=\"single\" w:sz=\"2\" w:space=\"10\" w:color=\"000000\"/></w:pBdr>"
                       "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"C8DCF0\"/>"),
            std::string::npos)
      << first;
  // The bordered box is as wide as the frame's text area: 481.9 - 0 - 280 = 201.9 pt.
  EXPECT_NE(first.find("<w:ind w:right=\"4038\"/>"), std::string::npos) << first;
  EXPECT_EQ(h.paragraph(framed("s:p2", "f1")).find("w:line=\"20\""), std::string::npos);  // same frame: no spacer
  // Moving from f1 to f2 puts an extra paragraph, exactly 1 pt high and without spacing, in front,
  // which keeps the two boxes apart. The frame has a fill but no stroke, so its borders take the
  // fill colour.
  std::string other = h.paragraph(framed("s:p3", "f2"));
  EXPECT_TRUE(other.starts_with("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/>"))
      << other;
  EXPECT_NE(other.find("<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"C8DCF0\"/>"), std::string::npos);
  // Frames are counted, not paragraphs: three paragraphs have been written, but f1 held two of
  // them.
  EXPECT_EQ(h.ctx->flow_counters.frames_kept, 2u);
  EXPECT_EQ(h.ctx->flow_counters.frames_approximated, 1u);
  // In page mode the same frame puts no borders on its paragraphs, even though its table entry is
  // still there.
  h.ctx->page_mode = true;
  EXPECT_EQ(h.paragraph(framed("s:p4", "f1")).find("w:pBdr"), std::string::npos);
}

// A tint mixes the colour with white: 50% of 200, 100, 0 gives 227.5, 177.5 and 127.5, rounded up
// to E4, B2 and 80. A tint of 0 is white, while the negative one is ignored and leaves the full
// colour. "Swatch/None" means no colour and passes silently, but the match is case sensitive, so
// "swatch/none" is looked up as a swatch and reported.
TEST(ParagraphWriter, SwatchColours) {
  DocBuilder b;
  b.swatch("Color/Orange", {200, 100, 0});
  b.swatch("Color/Low", {1, 2, 3});
  struct Case {
    std::optional<std::string> swatch;
    std::optional<double> tint;
    std::optional<std::string> hex;
    bool reported;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"Swatch/None", 50.0, std::nullopt, false},
      {"swatch/none", std::nullopt, std::nullopt, true},
      {"Color/Orange", 50.0, "E4B280", false},
      {"Color/Orange", 0.0, "FFFFFF", false},
      {"Color/Orange", 100.0, "C86400", false},
      {"Color/Orange", -5.0, "C86400", false},
      {"Color/Low", std::nullopt, "010203", false},
  };
  for (const Case& c : cases) {
    Harness h(b.doc);
    EXPECT_EQ(docx::body::swatch_hex(*h.ctx, c.swatch, c.tint), c.hex);
    EXPECT_EQ(h.ctx->diagnostics.size(), c.reported ? 1u : 0u);
  }
}

TEST(ParagraphWriter, BodyStylesAreThoseOfTheBodyFlow) {
  DocBuilder b = a4();
  b.paragraph_style("ParagraphStyle/Head", "Head");
  b.add(para("s:p1", {text("x")}));
  b.section().header.emplace_back(para("h:p1", {text("running head")}, "ParagraphStyle/Head"));
  Harness h(b.doc);
  h.blocks(b.doc.sections[0].body, false);
  // The header goes through the same context after the body, so its Head style would show up in
  // the set if header paragraphs were recorded as well.
  docx::body::write_hdr_ftr_part("w:hdr", *h.ctx, b.doc.sections[0].header);
  EXPECT_EQ(h.ctx->body_styles, (std::set<std::string, std::less<>>{"ParagraphStyle/Body"}));
}

TEST(ParagraphWriter, SmallLeadingIsCounted) {
  DocBuilder b = a4();
  b.add(para("s:p1", {text("tall type")}, "ParagraphStyle/Body", props({{"Leading", 10.0}})));
  EXPECT_TRUE(has(write_all(b.doc),
                  "DOCX071: 1 paragraph(s) set on a leading smaller than their type outside the first paragraph of a "
                  "top-aligned horizontal text box: Word may cut the top of their first line (InDesign draws whole glyphs)"));
  // The overshoot is the type size less the share of the leading above the baseline, taken as 80%:
  // 12 - 0.8 x 10 = 4 pt.
  EXPECT_DOUBLE_EQ(docx::body::first_line_overshoot(b.doc, *b.doc.sections[0].body[0].paragraph(),
                                                   docx::body::build_inline_frame_index(b.doc)),
                   4.0);
}

// The stories of inline text frames on the first line raise it as their tallest text does; frames
// that show one story count it once.
TEST(ParagraphWriter, InlineFrameStoriesRaiseTheFirstLine) {
  // Both frames carry the same story id and differ only in their own id, which sets up one story
  // shown twice on the line.
  auto frame = [](std::string id) {
    udm::content::Frame item;
    item.id = id;
    item.story = "S";
    udm::FrameContent f;
    f.id = id;
    f.kind = 0;
    f.size = {20, 20};
    item.frame = f;
    return run(item);
  };
  DocBuilder b = a4();
  const PropertyMap tight = props({{"Leading", 10.0}});
  b.add(para("h:1", {text("host", tight), frame("f1"), frame("f2")}));
  udm::Paragraph shown = para("S:1", {text("tall", props({{"PointSize", 30.0}}))});
  // Ties the story's paragraph to its host. The 30 pt text sits in a separate paragraph of the
  // body, and the index has to connect the two before it can raise the host's first line.
  shown.meta.ext.insert("anchored_in", "h:1");
  b.add(shown);
  // Taken after the last add, since growing the body could move its elements, and from the
  // document itself, not from a local copy.
  const udm::Paragraph& host = *b.doc.sections[0].body[0].paragraph();
  const auto index = docx::body::build_inline_frame_index(b.doc);
  // 30 pt above the baseline against a leading of 10 pt, 8 pt of it above.
  EXPECT_DOUBLE_EQ(docx::body::first_line_overshoot(b.doc, host, index), 22.0);
}

// The leading facts read each run's attributes; the paragraph writer shares one look-up between
// them, so each is checked here on its own, through the same paragraphs.
TEST(ParagraphWriter, LeadingFactsOfTheRuns) {
  using docx::body::LeadingKind;
  auto font = [](const char* f) { return props({{"AppliedFont", f}}); };
  struct Case {
    const char* name;
    std::vector<udm::TextRun> runs;
    LeadingKind kind;
    double dominant;
    // Auto leading never counts as set, so 16.8 and 14.4 give false where they only follow from
    // the size. The comparison allows a small tolerance: 15.005 matches 15, but 15.02 does not.
    std::vector<std::pair<double, bool>> sets;  // leading asked about, whether a run sets it
    std::optional<double> para_leading;
    // Looks only as far as the first line break: with 8 pt text before the break and 40 pt after
    // it, the answer is 8. The dominant leading, in contrast, spans the whole paragraph and gives
    // 48.
    std::optional<double> max_size;
    // True only where the runs share one leading. Two fonts at the same leading already make it
    // false, and so does a paragraph without runs.
    bool fixed_first;
    // In points, with a baseline shift added to the type size: 30 + 2 - 0.8 x 20 = 16. Type no
    // larger than its leading gives 0, as with 12 pt on 14.4 pt, although the 80% share alone
    // would leave 0.48.
    double overshoot;
  } cases[] = {
      {"most characters win",
       {text("aaaa", props({{"Leading", 20.0}})), text("bb", props({{"Leading", 30.0}}))},
       LeadingKind::Mixed, 20, {{20, true}, {30, true}, {25, false}}, 20.0, 12.0, false, 0},
      {"auto leading of each size",
       {text("x", props({{"PointSize", 10.0}})), text("yy", props({{"PointSize", 14.0}}))},
       LeadingKind::Mixed, 16.8, {{16.8, false}, {12, false}}, 16.8, 14.0, false, 0},
      {"one leading throughout",
       {text("abc", props({{"Leading", 15.0}})), run(udm::content::Tab{}, props({{"Leading", 15.0}})),
        text("d", props({{"Leading", 15.0}}))},
       LeadingKind::Uniform, 15, {{15, true}, {15.005, true}, {15.02, false}}, 15.0, 12.0, true, 0},
      {"the first line ends at a break",
       {text("a", props({{"PointSize", 8.0}})), line_break(), text("b", props({{"PointSize", 40.0}}))},
       LeadingKind::Mixed, 48, {{48, false}}, 48.0, 8.0, false, 0},
      {"a tall first line",
       {text("a", props({{"PointSize", 30.0}, {"Leading", 20.0}, {"BaselineShift", 2.0}}))},
       LeadingKind::Uniform, 20, {{20, true}}, 20.0, 30.0, true, 16},
      {"one font", {text("ab", font("A")), text("cd", font("A"))}, LeadingKind::Uniform, 14.4, {{14.4, false}}, 14.4, 12.0,
       true, 0},
      {"two fonts", {text("ab", font("A")), text("cd", font("B"))}, LeadingKind::Uniform, 14.4, {{14.4, false}}, 14.4, 12.0,
       false, 0},
      {"no runs", {}, LeadingKind::None, 0, {{0, false}}, std::nullopt, std::nullopt, false, 0},
      // Inline math taller than the leading leaves the paragraph without one, unless a run sets
      // that leading.
      {"math taller than the leading",
       {text("ab"), run(udm::content::Math{"m", "<math/>", std::nullopt, 12, 10, 30})},
       LeadingKind::Uniform, 14.4, {{14.4, false}}, std::nullopt, 12.0, false, 0},
      {"math taller than a leading a run sets",
       {text("ab", props({{"Leading", 14.4}})), run(udm::content::Math{"m", "<math/>", std::nullopt, 12, 10, 30})},
       LeadingKind::Uniform, 14.4, {{14.4, true}}, 14.4, 12.0, true, 0},
  };
  DocBuilder b = a4();
  for (const Case& c : cases) {
    // The paragraph is never added to the document, which only supplies the Body style, so one
    // builder can serve all the cases.
    udm::Paragraph p = para("s:p1", c.runs);
    docx::AttrView attrs = docx::paragraph_view(b.doc, p);
    docx::body::DominantLeading d = docx::body::dominant_run_leading(b.doc, p);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    EXPECT_NEAR(d.leading, c.dominant, 1e-9) << c.name;
    for (auto [leading, set] : c.sets) EXPECT_EQ(docx::body::run_sets_leading(b.doc, p, leading), set) << c.name << " " << leading;
    EXPECT_EQ(docx::para_leading(b.doc, p), c.para_leading) << c.name;
    EXPECT_EQ(docx::para_max_point_size(b.doc, p), c.max_size) << c.name;
    EXPECT_EQ(docx::first_line_leading(b.doc, p, attrs), c.fixed_first) << c.name;
    EXPECT_NEAR(docx::body::first_line_overshoot(b.doc, p, docx::body::build_inline_frame_index(b.doc)), c.overshoot, 1e-9) << c.name;
  }
}
