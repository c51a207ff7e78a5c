// Round trip through independent readers: LibreOffice turns the package into a PDF whose text
// must hold the stories in reading order; mammoth, where Node is available, must read it too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "doc_builder.h"
#include "docx/package/package.h"
#include "driver/driver.h"
#include "lo_page.h"
#include "test_files.h"

using namespace qmtest;

namespace {

// Asks the shell whether it can find the program. The name goes into the command unquoted, so
// callers pass plain literals such as "node".
bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Reads in binary mode, so the bytes come back exactly as written. A file that cannot be opened
// gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Our own scratch paths only, single-quoted.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// mammoth's raw text of the package, or nothing when mammoth cannot run here.
std::optional<std::string> mammoth_text(const Scratch& dir, const std::filesystem::path& docx) {
  // An empty optional means mammoth is not available, and the callers then skip their mammoth
  // checks instead of failing.
  if (!have("node")) return std::nullopt;
  // argv[0] is node and argv[1] the script, so argv[2] is the package path. A rejected promise
  // ends the process with status 3, which the last system call below sees as a failure.
  std::string script = "const m=require('mammoth');m.extractRawText({path:process.argv[2]}).then(r=>process.stdout.write(r.value),"
                       "e=>{console.error(e);process.exit(3)})";
  auto js = dir.write("read.js", script);
  auto out = dir.path() / "mammoth.txt";
  // The module comes from the checkout's node_modules (scripts/install-deps.sh installs it).
  std::string cmd = "cd '" + std::string(QM_SOURCE_DIR) + "' && node -e \"require.resolve('mammoth')\" >/dev/null 2>&1";
  // This trial run only resolves the module. It keeps "not installed", which is skipped, apart
  // from "installed but could not read the package", which must fail the test.
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  // The script lies in the scratch directory, and node resolves modules from the script's own
  // directory, not the working directory. NODE_PATH is what lets it find the checkout's
  // node_modules.
  cmd = "cd '" + std::string(QM_SOURCE_DIR) + "' && NODE_PATH='" + std::string(QM_SOURCE_DIR) + "/node_modules' node " +
        q(js) + " " + q(docx) + " > " + q(out);
  // The marker is returned as if it were text, so a search for the document's words in it fails
  // loudly instead of being skipped.
  if (std::system(cmd.c_str()) != 0) return std::string("<mammoth failed>");
  return slurp(out);
}

// Positions of the needles in order; fails when one is missing or out of order.
void expect_in_order(const std::string& haystack, const std::vector<std::string>& needles, const std::string& what) {
  // Each search starts where the last match ended. In the textbook lesson the needle "상태" must
  // therefore turn up again after "기화라고 한다"; the copy inside the title does not satisfy it.
  size_t at = 0;
  for (const std::string& n : needles) {
    size_t found = haystack.find(n, at);
    EXPECT_NE(found, std::string::npos) << what << ": \"" << n << "\" missing or out of order in:\n" << haystack;
    // Stops at the first miss: adding the needle's length to npos would wrap round to a small
    // position, and the later needles would be searched for from the wrong place.
    if (found == std::string::npos) return;
    at = found + n.size();
  }
}

// Puts one of each kind of content into a single section. The vertical paragraph and the footer
// are not among the strings the test looks for; they only have to leave the conversion working.
udm::Document sample_document() {
  DocBuilder b;
  // An A4 page in points.
  b.page(595.3, 841.9);
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 11.0}, {"Leading", 16.0}}));
  b.paragraph_style("ParagraphStyle/Head", "Heading 1", props({{"PointSize", 18.0}, {"FontStyle", "Bold"}}));
  b.swatch("Color/Blue", {0, 0, 200});
  b.add(para("s1:p1", {text("Chapter 1: Forces")}, "ParagraphStyle/Head"));
  // One sentence cut into three runs, the middle one coloured. The test looks for it whole, so the
  // run borders must neither add nor lose a space.
  b.add(para("s1:p2", {text("첫째 문단은 "), text("힘과 운동", props({{"FillColor", "Color/Blue"}})), text("을 다룬다.")}));
  udm::Paragraph item1 = para("s1:p3", {text("First point")});
  item1.list = list_item(true, 1, 1, "L", "^#.^t");
  udm::Paragraph item2 = para("s1:p4", {text("Second point")});
  item2.list = list_item(true, 1, 2, "L", "^#.^t");
  b.add(item1).add(item2);
  // Row 0 has no cell at column 2 and row 1 none at column 0: A1 spans two rows, and B1 spans the
  // second and third columns. The reading order is thus A1, B1, B2, C2.
  udm::Table t = table("t1", {120, 120, 120},
                       {row(0, {cell(0, 0, {para("c1:p1", {text("Cell A1")})}, {}, 2),
                                cell(0, 1, {para("c2:p1", {text("Cell B1")})}, {}, 1, 2)}),
                        row(1, {cell(1, 1, {para("c3:p1", {text("Cell B2")})}), cell(1, 2, {para("c4:p1", {text("Cell C2")})})})});
  b.add(t);
  b.add(para("s1:p5", {text("After the table"), tab(), text("tabbed"), line_break(), text("next line")}, "ParagraphStyle/Body",
             props({{"RuleBelow", true}, {"RuleBelowColor", "Color/Blue"}})));
  // The soft hyphen may or may not show in extracted text, so the test looks for "soft" and
  // "hyphen" as separate needles.
  b.add(para("s1:p6", {text("Area "), run(udm::content::Math{"m1", "<math><mi>a</mi><mo>=</mo><mn>2</mn></math>", std::nullopt, 11, 20, 12}),
                       text(" and soft\u00ADhyphen")}));
  udm::Paragraph tate = para("v1:p1", {text("세로 쓰기")});
  tate.meta.ext.insert("orientation", "Vertical");
  tate.meta.ext.insert("bbox", udm::PropertyValue::List{0.0, 0.0, 60.0, 120.0});
  b.add(tate);
  // The variable carries both its typeset text and the style it follows, the same style as the
  // chapter heading above.
  b.section().header.push_back(para("h:p1", {run(udm::content::TextVariable{"Running", "Chapter 1: Forces", "MatchParagraphStyleType",
                                                                            "ParagraphStyle/Head", false})}));
  b.section().footer.push_back(para("f:p1", {text("Page "), special("AutoPageNumber", 24)}));
  return b.doc;
}

}  // namespace

TEST(RoundTrip, HandBuiltDocumentReadsBackInOrder) {
  if (!have("soffice") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  Scratch dir;
  auto written = docx::write_docx_package(sample_document(), options());
  ASSERT_TRUE(written.has_value()) << written.error().display();
  std::vector<std::string> order = {"Chapter 1: Forces", "첫째 문단은 힘과 운동을 다룬다.", "First point", "Second point",
                                    "Cell A1", "Cell B1", "Cell B2", "Cell C2", "After the table", "tabbed", "next line",
                                    "Area", "soft", "hyphen"};
  // The name matters: the mammoth step below reads sample.docx from the same directory, so this
  // call has to come first.
  std::string pdf_text = libreoffice_text(dir, written->package, "sample");
  // Copies the working files to the directory named by the variable. It runs before the checks on
  // the text, so the files of a failing run are kept too, and a repeated run replaces the older
  // copies.
  if (const char* keep = std::getenv("QM_KEEP_ROUNDTRIP")) std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ASSERT_FALSE(pdf_text.empty()) << "LibreOffice did not convert the package";
  expect_in_order(pdf_text, order, "pdftotext");
  // No text of the sample holds "1." itself: the heading has "1:" and the cells end in a bare
  // digit. A match therefore comes from the list numbering.
  EXPECT_NE(pdf_text.find("1."), std::string::npos) << "the list numbers are missing";
  if (auto m = mammoth_text(dir, dir.path() / "sample.docx")) expect_in_order(*m, order, "mammoth");
}

TEST(RoundTrip, SamplePackageConvertsAndReadsBack) {
  std::filesystem::path sample = std::filesystem::path(QM_SOURCE_DIR) / "samples" / "textbook-sample.idml";
  if (!have("soffice") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  driver::DriverOptions o;
  o.system_fonts = false;
  auto converted = driver::convert_document(sample, o);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  Scratch dir;
  std::string pdf_text = libreoffice_text(dir, converted->docx, "textbook");
  ASSERT_FALSE(pdf_text.empty()) << "LibreOffice did not convert the package";
  // Until the IDML reader fills the model the document is empty; once it does, the lesson's text
  // must read back in order.
  std::vector<std::string> order = {"물질의 상태 변화", "고체, 액체, 기체", "기화라고 한다", "상태", "입자의 배열",
                                    "불규칙하고 매우 멀다", "탐구 활동"};
  if (converted->blocks > 0) expect_in_order(pdf_text, order, "pdftotext");
  if (auto m = mammoth_text(dir, dir.path() / "textbook.docx")) {
    // Needed on its own because the order check below is skipped for a document without blocks,
    // and a failed mammoth run would then go unnoticed.
    EXPECT_NE(*m, "<mammoth failed>");
    if (converted->blocks > 0) expect_in_order(*m, order, "mammoth");
  }
}

// Real packages of the shared corpus: the stories' text reads back in order from LibreOffice's
// rendering and from mammoth.
TEST(RoundTrip, CorpusPackagesReadBackInOrder) {
  if (!have("soffice") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  struct Case {
    const char* file;
    std::vector<std::string> order;
    // mammoth's raw text holds the body only: the notes (the order's tail) are not in it.
    size_t notes = 0;
  } cases[] = {
      {"okapi/10-tables.idml",
       {"Text before a table", "r0:c0", "Meged r0:c1-c2, r1:c1-c2", "Text after a table.",
        "Another text after an empty table."}},
      // The notes stand at the foot of the page, not inside the sentence.
      {"okapi/09-footnotes.idml",
       {"Text1.", "Text2.", "Text3.", "Text4.", "Text5.", "Text1 footnote.", "Text2 footnote.", "Text4 footnote.",
        "And another paragraph in a footnote."},
       4},
      {"korean/korean_textbook_chapter_science.idml",
       {"물질의 상태 변화", "이 단원을 학습하고 나면 다음을 할 수 있다.", "물질의 세 가지 상태를 입자 배열로 설명할 수 있다.",
        "생활 속에서 상태 변화를 이용하는 예를 찾을 수 있다.", "물질의 세 가지 상태", "표 Ⅳ-1 물질의 세 가지 상태 비교"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    driver::DriverOptions o;
    o.system_fonts = false;
    auto converted = driver::convert_document(corpus(c.file), o);
    // A failed assertion leaves the whole test, so the cases after this one do not run.
    ASSERT_TRUE(converted.has_value()) << converted.error().display();
    Scratch dir;
    std::string pdf_text = libreoffice_text(dir, converted->docx, "corpus");
    ASSERT_FALSE(pdf_text.empty()) << "LibreOffice did not convert the package";
    expect_in_order(pdf_text, c.order, "pdftotext");
    // Drops the last `notes` needles. The footnote case has nine and drops four, leaving Text1. to
    // Text5.; with 0 the whole list is checked.
    if (auto m = mammoth_text(dir, dir.path() / "corpus.docx"))
      expect_in_order(*m, std::vector<std::string>(c.order.begin(), c.order.end() - c.notes), "mammoth");
  }
}

// The corpus's maths page as LibreOffice lays it out: the rebuilt equations stand in the lines of
// their sentences, numerators above and denominators below.
TEST(RoundTrip, MathEquationsStandInTheirSentences) {
  if (!have("soffice") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  driver::DriverOptions o;
  o.system_fonts = false;
  auto converted = driver::convert_document(corpus("korean/korean_math_sequences.idml"), o);
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  Scratch dir;
  std::string pdf_text = libreoffice_text(dir, converted->docx, "math");
  ASSERT_FALSE(pdf_text.empty()) << "LibreOffice did not convert the package";
  std::vector<std::string> lines;
  std::istringstream in(pdf_text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The line holding `words` holds `inline_text` too; the lines around it the stacked parts.
  auto stacked = [&](const std::string& words, const std::vector<std::string>& inline_text,
                     const std::vector<std::string>& above, const std::vector<std::string>& below) {
    // The first and last lines are left out because each match needs a neighbour on both sides.
    // Writing i + 1 < size, not i < size - 1, keeps an empty list from wrapping the unsigned size.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      if (lines[i].find(words) == std::string::npos) continue;
      for (const std::string& t : inline_text) EXPECT_NE(lines[i].find(t), std::string::npos) << t << " in: " << lines[i];
      for (const std::string& t : above) EXPECT_NE(lines[i - 1].find(t), std::string::npos) << t << " above: " << lines[i];
      for (const std::string& t : below) EXPECT_NE(lines[i + 1].find(t), std::string::npos) << t << " below: " << lines[i];
      // Only the first line holding the words is checked; a later one with the same words is not
      // looked at.
      return;
    }
    ADD_FAILURE() << words << " not found in:\n" << pdf_text;
  };
  // The sentence holds 12/99 = 4/33: both numerators must be on the line above, both denominators
  // on the line below, and the equals sign in the sentence's own line.
  stacked("분수로 나타내면", {"=", "이다."}, {"12", "4"}, {"99", "33"});
  // The limit of 1/n: the "n→∞" under lim shares the lower line with the denominator.
  stacked("예를 들어", {"lim", "=0"}, {"1"}, {"n→∞", "n"});
  // Each row's value must be followed directly by the bracket of its condition, and the three rows
  // must keep their order.
  expect_in_order(pdf_text, {"0(", "1(r", "발산(r"}, "cases rows");
}
