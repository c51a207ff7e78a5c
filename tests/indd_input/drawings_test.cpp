// The drawings fixture (tests/fixtures/drawings) and the Korean corpus converted end to end:
// side-by-side frames as a borderless table, a caption box anchored in the text, a drawn rounded
// rectangle and a linked picture, checked on the written XML and on LibreOffice's page; the
// corpus text written once, every drawing in schema order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "images/decode.h"
#include "docx_text.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "idml/package.h"
#include "lo_page.h"
#include "schema_order.h"
#include "support/fs.h"
#include "support/unicode.h"
#include "support/zip.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const qmtest::Scratch& dir) {
  fs::path src = fs::path(QM_SOURCE_DIR) / "tests/fixtures/drawings";
  fs::create_directories(dir.path() / "Links");
  fs::copy_file(src / "drawings.idml", dir.path() / "drawings.idml");
  fs::copy_file(src / "Links/figure.png", dir.path() / "Links/figure.png");
  return dir.path() / "drawings.idml";
}

std::string part(const std::vector<uint8_t>& docx, const std::string& name) { return qmtest::zip_entry_text(docx, name); }

std::string read_text(const fs::path& p) {
  auto bytes = support::read_file(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The words of a PDF page with their boxes, as pdftotext -bbox gives them.
struct Word {
  std::string text;
  double x0, y0, x1, y1;
};
std::vector<Word> words_of(const std::string& bbox_html) {
  std::vector<Word> out;
  std::regex re(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(bbox_html.begin(), bbox_html.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  return out;
}

TEST(DrawingsFixture, WrittenXml) {
  qmtest::Scratch dir;
  fs::path idml = fixture(dir);
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, false}));
  ASSERT_TRUE(out);
  const std::string document = part(out->docx, "word/document.xml");
  EXPECT_EQ(qmtest::schema_order_errors(document), std::vector<std::string>{});
  // The side-by-side frames: one borderless table of three columns (frame, gutter, frame).
  EXPECT_EQ(count_of(document, "<w:tbl>"), 1u);
  EXPECT_NE(document.find("<w:tblBorders><w:top w:val=\"nil\"/>"), std::string::npos);
  EXPECT_EQ(count_of(document, "<w:gridCol "), 3u);
  // The caption box: a floating text box holding its story, written once.
  EXPECT_EQ(count_of(document, "CAPTIONBOX"), 1u);
  const size_t box = document.find("<w:txbxContent>");
  ASSERT_NE(box, std::string::npos);
  EXPECT_LT(box, document.find("CAPTIONBOX"));
  EXPECT_NE(document.find("<wp:positionH relativeFrom=\"column\"><wp:posOffset>3810000</wp:posOffset>"), std::string::npos);
  // The rounded rectangle drawn as a picture, the linked picture embedded.
  EXPECT_EQ(count_of(document, "<pic:pic "), 2u);
  EXPECT_EQ(part(out->docx, "word/media/image2.png"), read_text(dir.path() / "Links/figure.png"));
  for (const auto& d : out->docx_diagnostics) EXPECT_NE(d.level, docx::DiagLevel::Warning) << d.code << " " << d.message;
}

TEST(DrawingsFixture, LibreOfficeShowsThePage) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  fs::path idml = fixture(dir);
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, false}));
  ASSERT_TRUE(out);
  auto page = qmtest::render_first_page(dir, out->docx, "d");
  ASSERT_TRUE(page);
  const std::vector<Word> words = words_of(read_text(dir.path() / "d.html"));
  auto find = [&](const std::string& text) -> const Word* {
    for (const Word& w : words)
      if (w.text == text) return &w;
    return nullptr;
  };
  auto count = [&](const std::string& text) {
    return std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
  };
  // The caption stands once, in its box 300 pt right of the column's start, on the host line.
  const Word* caption = find("CAPTIONBOX");
  const Word* host = find("HOSTLINE");
  ASSERT_TRUE(caption && host);
  EXPECT_EQ(count("CAPTIONBOX"), 1);
  EXPECT_NEAR(caption->x0, 56.7 + 300, 3);
  EXPECT_NEAR(caption->y0, host->y0, 3);
  // The two frames side by side: one row, the right one's text from the second frame's edge.
  const Word* left = find("LEFTBOX");
  const Word* right = find("RIGHTBOX");
  ASSERT_TRUE(left && right);
  EXPECT_NEAR(left->y0, right->y0, 1);
  EXPECT_NEAR(left->x0, 56.7, 3);
  EXPECT_NEAR(right->x0, 306.7, 3);
  // The rectangle's fill and stroke and the picture's colour on the page.
  EXPECT_GT(qmtest::pixels_near(*page, {255, 160, 0}, 20), 500u) << "the rounded rectangle's fill";
  EXPECT_GT(qmtest::pixels_near(*page, {0, 0, 128}, 40), 50u) << "the stroke";
  EXPECT_GT(qmtest::pixels_near(*page, {0, 150, 136}, 20), 1500u) << "the picture";
}

// The words of a text: spans of characters that are not white space.
std::map<std::string, size_t> word_counts(const std::string& text) {
  std::map<std::string, size_t> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) ++out[w];
  return out;
}

void model_text(const std::vector<udm::Block>& blocks, std::string& out) {
  for (const udm::Block& b : blocks) {
    if (const udm::Paragraph* p = b.paragraph()) {
      for (const udm::TextRun& r : p->runs)
        if (const auto* t = std::get_if<udm::content::Text>(&r.content)) out += t->text;
        else if (std::holds_alternative<udm::content::Tab>(r.content) || std::holds_alternative<udm::content::LineBreak>(r.content))
          out += " ";
      out += "\n";
    } else if (const udm::Table* t = b.table()) {
      for (const udm::TableRow& row : t->rows)
        for (const udm::TableCell& c : row.cells) model_text(c.blocks, out);
    }
  }
}

// On the Korean corpus every drawing is in schema order and every word of the stories is
// written, none of them twice (a story anchored in another is not also left in the flow).
TEST(KoreanCorpus, TextOnceAndDrawingsInOrder) {
  for (const char* file : {"korean/korean_textbook_chapter_science.idml", "korean/korean_vertical_and_ruby_hanmun.idml",
                           "korean/korean_math_sequences.idml", "okapi/sample_cs5.idml"}) {
    SCOPED_TRACE(file);
    driver::DriverOptions o;
    o.system_fonts = false;
    auto out = driver::convert_document(qmtest::corpus(file), o);
    ASSERT_TRUE(out);
    const std::string document = part(out->docx, "word/document.xml");
    EXPECT_EQ(qmtest::schema_order_errors(document), std::vector<std::string>{});
    if (std::string_view(file).find("math") != std::string_view::npos ||
        std::string_view(file).find("ruby") != std::string_view::npos)
      continue;  // equations and ruby readings change the words themselves
    auto bytes = support::read_file(qmtest::corpus(file));
    auto parsed = idml::parse_idml_package(*bytes, file, {});
    ASSERT_TRUE(parsed);
    std::string expected;
    for (const udm::Section& s : parsed->document.sections) model_text(s.body, expected);
    std::string soft = "\u00AD";
    for (size_t at; (at = expected.find(soft)) != std::string::npos;) expected.erase(at, soft.size());
    auto want = word_counts(expected), got = word_counts(qmtest::docx_text(document));
    size_t total = 0, found = 0;
    for (const auto& [w, n] : want) {
      total += n;
      size_t g = got.contains(w) ? got[w] : 0;
      found += std::min(n, g);
      EXPECT_LE(g, n) << "written more often than the stories hold it: " << w;
      if (g < n && std::getenv("QM_SHOW_MISSING")) std::fprintf(stderr, "missing %s\n", w.c_str());
    }
    EXPECT_GE(double(found) / double(total), 0.99) << found << " of " << total << " words";
  }
}

}  // namespace
