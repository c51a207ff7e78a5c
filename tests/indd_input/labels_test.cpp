// The labels fixture (tests/fixtures/labels) in page mode: a short inline text frame drawn as a
// green oval, once in a body paragraph and once in a table cell, is drawn on the page as the oval's
// picture behind a text box at the label's line; checked on the written XML, on the picture's
// pixels and on LibreOffice's page.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/run.h"
#include "images/decode.h"
#include "lo_page.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

driver::ConversionOutput convert_labels(const qmtest::Scratch& dir) {
  const fs::path idml = dir.path() / "labels.idml";
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "tests/fixtures/labels/labels.idml", idml);
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, true}));
  EXPECT_TRUE(out);
  return out ? std::move(*out) : driver::ConversionOutput{};
}

// The media part that the drawing named `name` shows.
std::string picture_of(const std::vector<uint8_t>& docx, const std::string& xml, const std::string& name) {
  const size_t named = xml.find("name=\"" + name + "\"");
  if (named == std::string::npos) return {};
  const size_t embed = xml.find("r:embed=\"", named);
  const std::string rel = xml.substr(embed + 9, xml.find('"', embed + 9) - embed - 9);
  const std::string rels = qmtest::zip_entry_text(docx, "word/_rels/document.xml.rels");
  const size_t at = rels.find("Id=\"" + rel + "\"");
  if (at == std::string::npos) return {};
  const size_t target = rels.find("Target=\"", at) + 8;
  return "word/" + rels.substr(target, rels.find('"', target) - target);
}

}  // namespace

TEST(LabelsFixture, PageModeDrawsEveryLabelsOval) {
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert_labels(dir);
  const std::string xml = qmtest::zip_entry_text(out.docx, "word/document.xml");
  std::vector<std::string> notes;
  for (const auto& d : out.docx_diagnostics) notes.push_back(d.code + ": " + d.message);
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& d) { return d.starts_with("DOCX091: 2 inline label(s)"); }))
      << testing::PrintToString(notes);
  EXPECT_FALSE(std::any_of(notes.begin(), notes.end(), [](const std::string& d) { return d.starts_with("DOCX059"); }))
      << testing::PrintToString(notes);
  auto offsets = [&](size_t named) {
    const size_t anchor = xml.rfind("<wp:anchor ", named);
    const size_t h = xml.find("<wp:posOffset>", anchor), v = xml.find("<wp:posOffset>", h + 1);
    return std::pair{std::stoll(xml.substr(h + 14)), std::stoll(xml.substr(v + 14))};
  };
  // The body paragraph's label and the cell's: each oval a picture at the place of its text box,
  // filled green in its middle.
  for (const std::string id : {"u410", "u420"}) {
    SCOPED_TRACE(id);
    const size_t box = xml.find("name=\"" + id + "\"");
    const size_t shape = xml.find("name=\"group:" + id + "\"");
    ASSERT_NE(box, std::string::npos);
    ASSERT_NE(shape, std::string::npos);
    EXPECT_EQ(offsets(shape), offsets(box));
    const std::string part = picture_of(out.docx, xml, "group:" + id);
    const std::string png = qmtest::zip_entry_text(out.docx, part);
    ASSERT_FALSE(png.empty()) << part;
    auto pixels = images::decode_png(std::vector<uint8_t>(png.begin(), png.end()));
    ASSERT_TRUE(pixels);
    const uint8_t* middle = &pixels->data[((pixels->height / 2) * pixels->width + pixels->width / 2) * 4];
    EXPECT_EQ((std::array<int, 4>{middle[0], middle[1], middle[2], middle[3]}), (std::array<int, 4>{0, 160, 0, 255}));
  }
  // The table starts below the body paragraph, whose line the 14 pt label makes taller: the cell's
  // oval lies under the body oval's bottom by at least the paragraph's 6 pt space after (EMU).
  const size_t body = xml.find("name=\"u410\""), cell = xml.find("name=\"u420\"");
  ASSERT_NE(body, std::string::npos);
  ASSERT_NE(cell, std::string::npos);
  EXPECT_GE(offsets(cell).second, offsets(body).second + (14 + 6) * 12700);
}

TEST(LabelsFixture, LibreOfficeShowsBothOvals) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert_labels(dir);
  auto page = qmtest::render_first_page(dir, out.docx, "labels");
  ASSERT_TRUE(page);
  // Two ovals of 40 × 14 pt, about 0.78 × 33 × 12 pixels each at 60 dpi, less their text: more
  // green than one oval gives.
  EXPECT_GT(qmtest::pixels_near(*page, {0, 160, 0}, 40), 400u);
}
