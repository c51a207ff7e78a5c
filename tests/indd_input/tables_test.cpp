// The tables fixture (tests/fixtures/tables) in page mode: a rectangle anchored at a custom
// position in the cell of a table that follows a paragraph is placed on the page inside its table,
// below the paragraph; checked on the written XML and on LibreOffice's page.
#include <gtest/gtest.h>

#include <regex>

#include "driver/driver.h"
#include "driver/run.h"
#include "lo_page.h"
#include "support/fs.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr double kEmuPerPt = 12700;

driver::ConversionOutput convert_tables(const qmtest::Scratch& dir) {
  const fs::path idml = dir.path() / "tables.idml";
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "tests/fixtures/tables/tables.idml", idml);
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, true}));
  EXPECT_TRUE(out);
  return out ? std::move(*out) : driver::ConversionOutput{};
}

// The top of the drawing named `name`, in points from the top of the page.
std::optional<double> drawing_top(const std::string& xml, const std::string& name) {
  const size_t named = xml.find("name=\"" + name + "\"");
  if (named == std::string::npos) return std::nullopt;
  const size_t anchor = xml.rfind("<wp:anchor ", named);
  const size_t v = xml.find("<wp:positionV relativeFrom=\"page\"><wp:posOffset>", anchor);
  if (anchor == std::string::npos || v == std::string::npos || v > named) return std::nullopt;
  return static_cast<double>(std::stoll(xml.substr(xml.find("<wp:posOffset>", v) + 14))) / kEmuPerPt;
}

}  // namespace

// The paragraph's first baseline and the cell's each lie at least 0.8 em (8.8 pt) and at most
// 1 em below their tops; between them the paragraph's 6 pt space after, the 2.4 pt gap above a
// table and the cell's 6 pt top inset.
TEST(TablesFixture, CellMarkStandsOnTheCellsFirstBaseline) {
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert_tables(dir);
  const std::string xml = qmtest::zip_entry_text(out.docx, "word/document.xml");
  const std::optional<double> top = drawing_top(xml, "u430");
  ASSERT_TRUE(top) << xml;
  const double bottom = *top + 10;
  EXPECT_GE(bottom, 56.7 + 8.8 + 6 + 2.4 + 6 + 8.8);
  EXPECT_LE(bottom, 56.7 + 11 + 6 + 2.4 + 6 + 11);
}

TEST(TablesFixture, LibreOfficeShowsTheMarkInsideItsTable) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert_tables(dir);
  auto page = qmtest::render_first_page(dir, out.docx, "tables");
  ASSERT_TRUE(page);
  const auto html = support::read_file(dir.path() / "tables.html");
  ASSERT_TRUE(html);
  const std::string text(html->begin(), html->end());
  // The bottom of the paragraph's first word, in points.
  const std::smatch above = [&] {
    std::smatch m;
    std::regex_search(text, m, std::regex(R"re(yMax="([0-9.]+)">ABOVE</word>)re"));
    return m;
  }();
  ASSERT_FALSE(above.empty()) << text;
  const double above_bottom = std::stod(above[1]);
  // Rows of the page (60 dpi: 1.2 pt each): the first row with blue, and the table's top border,
  // the first row below the paragraph that is dark across most of the table's 300 pt.
  auto pixel = [&](uint32_t x, uint32_t y) { return &page->data[(size_t{y} * page->width + x) * 4]; };
  std::optional<uint32_t> blue, border;
  for (uint32_t y = 0; y < page->height; ++y) {
    size_t dark = 0;
    for (uint32_t x = 0; x < page->width; ++x) {
      const uint8_t* p = pixel(x, y);
      if (!blue && p[0] < 60 && p[1] < 60 && p[2] > 200) blue = y;
      dark += p[0] < 100 && p[1] < 100 && p[2] < 100;
    }
    if (!border && y * 1.2 > above_bottom && dark > 200) border = y;
  }
  ASSERT_TRUE(blue && border);
  EXPECT_GT(*blue * 1.2, above_bottom) << "the mark covers the paragraph above the table";
  EXPECT_GE(*blue, *border) << "the mark stands out over the table's top border";
}
