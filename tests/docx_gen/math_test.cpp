// The math reconstruction in the DOCX write: what it reports, and the equations it leaves in the
// sentences, on a hand-built document and on the corpus's maths page.
#include <gtest/gtest.h>

#include <regex>

#include "doc_builder.h"
#include "docx/package/package.h"
#include "driver/driver.h"
#include "test_files.h"

using namespace qmtest;

namespace {

std::vector<std::string> notes_of(const docx::DocxOutput& out, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& d : out.diagnostics)
    if (d.code.starts_with(prefix))
      found.push_back(d.code + (d.level == docx::DiagLevel::Warning ? " warning " : " info ") + d.message);
  return found;
}

// A body paragraph holding an inline fraction frame between two words, a Symbol run, and the
// frame's two paragraphs read in place after it.
udm::Document fraction_document() {
  DocBuilder b;
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 10.0}, {"Leading", 18.0}}));
  b.paragraph_style("ParagraphStyle/Num", "Num",
                    props({{"Justification", "CenterAlign"}, {"RuleBelow", true}, {"PointSize", 10.0}}));
  b.paragraph_style("ParagraphStyle/Den", "Den", props({{"Justification", "CenterAlign"}}));
  udm::content::Frame frame;
  frame.story = "u1";
  frame.frame = udm::FrameContent{};
  b.add(para("s1:p1", {text("before "), run(frame), text(" after "), text("qp", props({{"AppliedFont", "Symbol"}}))}));
  for (auto [style, t, n] : {std::tuple{"ParagraphStyle/Num", "1", 1}, std::tuple{"ParagraphStyle/Den", "n", 2}}) {
    udm::Paragraph p = para("u1:p" + std::to_string(n), {text(t)}, style);
    p.meta.story = "u1";
    p.meta.ext.insert("anchored_in", "s1:p1");
    b.add(p);
  }
  return b.doc;
}

TEST(MathReconstruction, FrameFractionStandsInItsSentence) {
  udm::Document doc = fraction_document();
  const udm::Document original = doc;
  auto out = docx::write_docx_package(doc, options());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(doc, original) << "the caller's document stays as it was";
  EXPECT_EQ(notes_of(*out, "GLYPH"),
            (std::vector<std::string>{"GLYPH002 warning math font Symbol has no glyph table; 2 chars kept as-is",
                                      "GLYPH007 info 1 inline text frame(s) stacking two centered paragraphs over a "
                                      "rule written as equation fractions"}));
  const std::string& xml = out->document_xml;
  std::string p = between(xml, "<w:p>", "</w:p>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(p, m,
                                std::regex("before .*<m:oMath[^>]*><m:f>.*<m:num>.*>1<.*</m:num><m:den>.*>n<.*</m:den>"
                                           ".*</m:oMath>.* after ")))
      << p;
  EXPECT_EQ(count_of(xml, "<w:p>") + count_of(xml, "<w:p "), 1u) << "the frame's paragraphs are gone";
  EXPECT_EQ(count_of(xml, "w:pBdr"), 0u) << "no numerator rule is left as a border";
  EXPECT_NE(p.find("w:lineRule=\"atLeast\""), std::string::npos) << "the line grows for the fraction";

  docx::DocxOptions off = options();
  off.decode_math_fonts = false;
  auto plain = docx::write_docx_package(doc, off);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(notes_of(*plain, "GLYPH").empty());
  EXPECT_EQ(count_of(plain->document_xml, "<m:f>"), 0u);
}

// The glyph maps are part of the program: maps that do not load stop the write with the loader's
// text, and only the decoding needs them.
TEST(MathReconstruction, GlyphMapsThatDoNotLoadStopTheWrite) {
  ASSERT_TRUE(udm::load_glyph_maps().has_value());
  const udm::Document doc = fraction_document();
  const std::expected<udm::GlyphTable, std::string> broken = std::unexpected(
      "fonts/np-glyphs.json is valid: " + udm::GlyphTable::from_json(R"({"families": {"NP_X": {"map": {"41": {}}}}})").error());
  docx::DocxOptions o = options();
  o.glyph_maps = &broken;
  auto out = docx::write_docx_package(doc, o);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "fonts/np-glyphs.json is valid: missing field `t`");
  o.decode_math_fonts = false;
  EXPECT_TRUE(docx::write_docx_package(doc, o).has_value());
}

// The corpus's maths page: frame-built fractions, limits and a system of cases become OMML in the
// sentences they stood in; math fonts without a table are reported once each.
TEST(MathReconstruction, KoreanMathSequencesBecomeEquations) {
  driver::DriverOptions o;
  o.system_fonts = false;
  auto converted = driver::convert_document(corpus("korean/korean_math_sequences.idml"), o);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  std::map<std::string, std::string> parts = entries_of(converted->docx);
  const std::string& xml = parts["word/document.xml"];

  std::vector<std::string> glyph;
  for (const auto& d : converted->docx_diagnostics)
    if (d.code.starts_with("GLYPH")) glyph.push_back(d.code + " " + d.message);
  for (const char* font : {"EH루트", "EH분수대문자", "NP_BUN", "NP_IE", "NP_SIG", "NP_SUN", "NP_YP", "Symbol"}) {
    size_t n = 0;
    for (const std::string& g : glyph)
      n += g.starts_with(std::string("GLYPH002 math font ") + font + " has no glyph table");
    EXPECT_EQ(n, 1u) << font;
  }
  auto has = [&](const std::string& line) { return std::find(glyph.begin(), glyph.end(), line) != glyph.end(); };
  EXPECT_TRUE(has(
      "GLYPH007 8 inline text frame(s) stacking two centered paragraphs over a rule written as equation fractions"));
  EXPECT_TRUE(
      has("GLYPH009 3 inline text frame(s) stacking an operator name over its limit written as equation limits"));
  EXPECT_TRUE(has("GLYPH008 1 inline text frame brace(s) with a frame of rows written as cases equations"));

  EXPECT_EQ(count_of(xml, "<m:f>"), 8u);
  EXPECT_EQ(count_of(xml, "<m:limLow>"), 3u);
  EXPECT_EQ(count_of(xml, "<m:eqArr>"), 1u);
  EXPECT_EQ(count_of(xml, "w:pBdr"), 0u);
  // Numerator over denominator, in their order, and each equation between the words around it.
  auto text_of = [](std::string s) {
    s = std::regex_replace(s, std::regex("<[^>]*>"), "");
    return s;
  };
  std::string flat = text_of(xml);
  for (const char* seq : {"예를 들어 limn→∞ 1n=0이다", "분수로 나타내면 1299=433 이다", "제곱근: 916=34",
                          "0  (−1&lt;r&lt;1)1  (r=1)발산  (r≤−1 또는 r&gt;1)"})
    EXPECT_NE(flat.find(seq), std::string::npos) << seq;
  std::string cases = between(xml, "<m:eqArr>", "</m:eqArr>");
  EXPECT_EQ(count_of(cases, "<m:e>"), 3u);
  std::string root = between(xml, "<m:rad>", "</m:rad>");
  EXPECT_NE(root.find("<m:degHide m:val=\"1\"/>"), std::string::npos) << root;
  EXPECT_LT(root.find(">9<"), root.find(">16<")) << root;
  // The fraction of the table cell stays in its cell, and its row grows to show the denominator.
  std::string table = between(xml, "<w:tbl>", "</w:tbl>");
  EXPECT_EQ(count_of(table, "<m:f>"), 1u);
  std::string row = table.substr(table.rfind("<w:tr>", table.find("<m:f>")));
  row = row.substr(0, row.find("</w:tr>"));
  EXPECT_EQ(row.find("w:hRule=\"exact\""), std::string::npos) << row.substr(0, 200);
}

}  // namespace
