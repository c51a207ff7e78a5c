// The shapes fixture (tests/fixtures/shapes) converted end to end: a gradient oval, a round-dot
// line, a drop-shadowed anchored rectangle, an anchored group placed on the page, a box whose text
// wrap pushes the text box's lines, a Multiply rectangle over a picture and a feathered picture, checked on the diagnostics and on LibreOffice's page; and the corpus files whose
// effects and labels the shape pass carries.
#include <gtest/gtest.h>

#include "images/decode.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "lo_page.h"
#include "schema_order.h"
#include "support/zip.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const qmtest::Scratch& dir) {
  fs::path src = fs::path(QM_SOURCE_DIR) / "tests/fixtures/shapes";
  fs::create_directories(dir.path() / "Links");
  fs::copy_file(src / "shapes.idml", dir.path() / "shapes.idml");
  for (const char* name : {"teal.png", "orange.png"}) fs::copy_file(src / "Links" / name, dir.path() / "Links" / name);
  return dir.path() / "shapes.idml";
}

std::string part(const std::vector<uint8_t>& docx, const std::string& name) { return qmtest::zip_entry_text(docx, name); }

std::vector<std::string> diagnostics(const driver::ConversionOutput& out) {
  std::vector<std::string> all;
  for (const auto& d : out.docx_diagnostics) all.push_back(d.code + ": " + d.message);
  return all;
}

bool has(const std::vector<std::string>& all, const std::string& start) {
  return std::any_of(all.begin(), all.end(), [&](const std::string& d) { return d.starts_with(start); });
}

// The colour of the page at a point given in page points (the page is drawn at 60 dpi).
std::array<int, 3> at(const images::Rgba& page, double x_pt, double y_pt) {
  const size_t x = size_t(x_pt * 60 / 72), y = size_t(y_pt * 60 / 72);
  if (x >= page.width || y >= page.height) return {-1, -1, -1};
  const uint8_t* p = &page.data[(y * page.width + x) * 4];
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not within " << tolerance
                                           << " of (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
  return ::testing::AssertionSuccess();
}

driver::ConversionOutput convert(const fs::path& idml, bool page_mode) {
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, page_mode}));
  EXPECT_TRUE(out);
  return out ? std::move(*out) : driver::ConversionOutput{};
}

}  // namespace

TEST(ShapesFixture, DiagnosticsSayWhatWasDrawn) {
  qmtest::Scratch dir;
  const fs::path idml = fixture(dir);
  for (bool page_mode : {false, true}) {
    SCOPED_TRACE(page_mode ? "page mode" : "flow mode");
    const driver::ConversionOutput out = convert(idml, page_mode);
    EXPECT_EQ(qmtest::schema_order_errors(part(out.docx, "word/document.xml")), std::vector<std::string>{});
    const std::vector<std::string> all = diagnostics(out);
    EXPECT_TRUE(has(all, "DOCX039: 1 anchored shape drop shadow(s) baked into the shape pictures"));
    if (page_mode) {
      // The line and the translucent box are DrawingML shapes, the gradient oval a picture.
      EXPECT_TRUE(has(all, "DOCX051: 2 shape drawing(s) written as DrawingML vector shapes, 1 kept as PNG pictures"));
    } else {
      EXPECT_TRUE(has(all, "DOCX068: shape u530: blend mode Multiply has no DOCX equivalent; drawn as Normal"));
      EXPECT_TRUE(has(all, "DOCX082: 5 page object(s) written as inline pictures in reading order"));
      EXPECT_TRUE(has(all, "DOCX083: 1 page shape(s) not written in flow mode (page decoration, not content): 1 line(s)"));
    }
    for (const auto& d : out.docx_diagnostics) EXPECT_NE(d.level, docx::DiagLevel::Warning) << d.code << " " << d.message;
  }
}

TEST(ShapesFixture, LibreOfficeShowsTheEffects) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const fs::path idml = fixture(dir);
  const driver::ConversionOutput out = convert(idml, true);
  auto page = qmtest::render_first_page(dir, out.docx, "s");
  ASSERT_TRUE(page);
  // The oval's gradient: red at its left end, blue at its right end, at its page position.
  EXPECT_TRUE(near(at(*page, 62, 380), {255, 0, 0}, 60));
  EXPECT_TRUE(near(at(*page, 251, 380), {0, 0, 255}, 60));
  EXPECT_TRUE(near(at(*page, 156, 380), {128, 0, 128}, 70));
  // The round dots of the line: navy on the line, white between the dots somewhere along it.
  size_t navy = 0, paper = 0;
  for (double x = 310; x < 535; x += 0.6) {
    auto c = at(*page, x, 380);
    navy += near(c, {0, 0, 128}, 60);
    paper += near(c, {255, 255, 255}, 30);
  }
  EXPECT_GT(navy, 20u);
  EXPECT_GT(paper, 20u);
  // The half-opaque Multiply box: over white paper yellow at half strength; over the teal picture
  // (which counts as white paper for the bake) half yellow, half teal.
  EXPECT_TRUE(near(at(*page, 285, 560), {255, 242, 128}, 25));
  EXPECT_TRUE(near(at(*page, 230, 560), {128, 196, 68}, 25));
  EXPECT_TRUE(near(at(*page, 100, 560), {0, 150, 136}, 20)) << "the picture beside the box";
  // The navy box's text wrap: the first lines of the text box end 30 pt before the box, and no
  // text stands in that gap.
  auto dark = [&](double x0, double x1, double y0, double y1) {
    size_t n = 0;
    for (double y = y0; y < y1; y += 1.2)
      for (double x = x0; x < x1; x += 1.2) n += near(at(*page, x, y), {0, 0, 0}, 100);
    return n;
  };
  EXPECT_GT(dark(60, 360, 60, 130), 50u) << "the text beside the box";
  EXPECT_EQ(dark(372, 398, 60, 138), 0u) << "text in the wrap's offset";
  EXPECT_TRUE(near(at(*page, 460, 100), {0, 0, 128}, 30)) << "the box";
  // The group anchored at a place on the page: its purple and cyan boxes there, nothing between.
  EXPECT_TRUE(near(at(*page, 360, 330), {128, 0, 128}, 30));
  EXPECT_TRUE(near(at(*page, 440, 330), {0, 200, 255}, 30));
  EXPECT_TRUE(near(at(*page, 400, 330), {255, 255, 255}, 20));
  // The anchored rectangle's shadow: the green box, and black 8 pt below and right of it only.
  size_t x0 = page->width, y0 = page->height, x1 = 0, y1 = 0;
  for (size_t y = 0; y < page->height; ++y)
    for (size_t x = 0; x < page->width; ++x)
      if (near(at(*page, (x + 0.5) * 72 / 60, (y + 0.5) * 72 / 60), {0, 160, 0}, 30))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ASSERT_LT(x0, x1);
  const double gx1 = (x1 + 1) * 72.0 / 60, gy1 = (y1 + 1) * 72.0 / 60, gx0 = x0 * 72.0 / 60;
  EXPECT_NEAR(gx1 - gx0, 60, 3);
  EXPECT_TRUE(near(at(*page, gx1 + 4, gy1 + 4), {0, 0, 0}, 60)) << "the shadow beyond the corner";
  EXPECT_TRUE(near(at(*page, gx1 + 4, gy1 + 10), {255, 255, 255}, 60)) << "no shadow 8 pt further down";
}

TEST(ShapesFixture, FeatheredPictureFades) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const fs::path idml = fixture(dir);
  const driver::ConversionOutput out = convert(idml, false);
  auto page = qmtest::render_first_page(dir, out.docx, "f");
  ASSERT_TRUE(page);
  // The feathered picture: full orange at its left, half strength in its middle.
  EXPECT_GT(qmtest::pixels_near(*page, {255, 120, 0}, 25), 100u);
  EXPECT_GT(qmtest::pixels_near(*page, {255, 188, 128}, 20), 100u);
  // The teal picture is embedded as it is.
  EXPECT_GT(qmtest::pixels_near(*page, {0, 150, 136}, 10), 5000u);
}

// In page mode the members of a group on a spread are one drawing: the corpus interview's group
// u24c of four lines and boxes is one DrawingML group named after it.
TEST(ShapesCorpus, GroupMembersAreOneDrawing) {
  driver::DriverOptions o;
  o.system_fonts = false;
  o.page_mode = true;
  auto out = driver::convert_document(qmtest::corpus("simpleidml/interview.idml"), o);
  ASSERT_TRUE(out) << out.error().display();
  const std::string xml = part(out->docx, "word/document.xml");
  const size_t at = xml.find("name=\"shape:u24c\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(xml.find("<wpg:wgp", at), std::string::npos);
  for (const char* member : {"shape:u292", "shape:u293", "shape:u296", "shape:u297"}) EXPECT_EQ(xml.find(member), std::string::npos) << member;
}
