// The threaded fixture (tests/fixtures/threaded) converted in page mode: one story in three linked
// frames on three pages and a picture on the second page, each where InDesign has it on
// LibreOffice's pages.
#include <gtest/gtest.h>

#include <regex>

#include "images/decode.h"
#include "driver/driver.h"
#include "docx_text.h"
#include "driver/run.h"
#include "lo_page.h"
#include "support/fs.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using qmtest::count_of;

struct Word {
  size_t page = 0;
  double x0 = 0, y0 = 0;
};

// The words of pdftotext's bounding-box output, by text, with the page they stand on.
std::map<std::string, Word> words_with_boxes(const std::string& html) {
  std::map<std::string, Word> out;
  static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]+)</word>)re");
  // Every "<page " starts the next page; the text before the first one holds no words.
  size_t at = html.find("<page ");
  for (size_t page = 0; at != std::string::npos; ++page) {
    const size_t next = html.find("<page ", at + 6);
    const std::string chunk = html.substr(at, next == std::string::npos ? std::string::npos : next - at);
    for (std::sregex_iterator it(chunk.begin(), chunk.end(), word), stop; it != stop; ++it)
      out.try_emplace((*it)[3], Word{page, std::stod((*it)[1]), std::stod((*it)[2])});
    at = next;
  }
  return out;
}

TEST(ThreadedFixture, LinkedFramesAndPictureAtTheirPagePositions) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const fs::path src = fs::path(QM_SOURCE_DIR) / "tests/fixtures/threaded";
  fs::create_directories(dir.path() / "Links");
  fs::copy_file(src / "threaded.idml", dir.path() / "threaded.idml");
  fs::copy_file(src / "Links/figure.png", dir.path() / "Links/figure.png");
  const fs::path idml = dir.path() / "threaded.idml";
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, true}));
  ASSERT_TRUE(out);
  // One chain of three linked boxes holds the story.
  const std::string document = qmtest::zip_entry_text(out->docx, "word/document.xml");
  EXPECT_EQ(count_of(document, "<wps:txbx"), 1u);
  EXPECT_EQ(count_of(document, "<wps:linkedTxbx"), 2u);

  dir.write("t.docx", out->docx);
  const std::string q = "'" + dir.path().string() + "'";
  const std::string cmd = "cd " + q + " && HOME=" + q + " timeout 180 soffice -env:UserInstallation=file://" +
                          dir.path().string() + "/lo --headless --convert-to pdf t.docx >/dev/null 2>&1" +
                          " && pdftotext -bbox t.pdf t.html >/dev/null 2>&1" +
                          " && pdftoppm -png -r 72 -f 2 -l 2 -singlefile t.pdf p2 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto html = support::read_file(dir.path() / "t.html");
  ASSERT_TRUE(html);
  const std::map<std::string, Word> words = words_with_boxes(std::string(html->begin(), html->end()));
  ASSERT_EQ(count_of(std::string(html->begin(), html->end()), "<page "), 3u);
  // Each frame's line starts at the frame's top-left corner on its own page (no insets).
  struct Expected {
    const char* word;
    size_t page;
    double x, y;
  } expected[] = {{"FIRSTBOX", 0, 56.7, 80}, {"SECONDBOX", 1, 100, 120}, {"THIRDBOX", 2, 150, 200}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.word);
    auto it = words.find(e.word);
    ASSERT_NE(it, words.end());
    EXPECT_EQ(it->second.page, e.page);
    EXPECT_NEAR(it->second.x0, e.x, 2);
    EXPECT_NEAR(it->second.y0, e.y, 2);
  }
  // The teal picture covers (300, 450)–(420, 540) on page 2 (one pixel per point).
  auto png = support::read_file(dir.path() / "p2.png");
  ASSERT_TRUE(png);
  auto page = images::decode_png(*png);
  ASSERT_TRUE(page);
  size_t x0 = page->width, y0 = page->height, x1 = 0, y1 = 0;
  for (size_t y = 0; y < page->height; ++y)
    for (size_t x = 0; x < page->width; ++x) {
      const uint8_t* p = &page->data[(y * page->width + x) * 4];
      if (std::abs(p[0] - 0) < 30 && std::abs(p[1] - 150) < 30 && std::abs(p[2] - 136) < 30)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  ASSERT_LT(x0, x1);
  EXPECT_NEAR(double(x0), 300, 2);
  EXPECT_NEAR(double(y0), 450, 2);
  EXPECT_NEAR(double(x1), 420, 2);
  EXPECT_NEAR(double(y1), 540, 2);
}

}  // namespace
