// The picture fixture (tests/fixtures/pictures) converted end to end: which picture becomes
// which media part, the notes, the same bytes twice, and what LibreOffice shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "images/decode.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "image_fixtures.h"
#include "lo_page.h"
#include "support/zip.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The fixture beside the tests, with its large TIFF (too big to commit) written here.
fs::path fixture(const qmtest::Scratch& dir) {
  fs::path src = fs::path(QM_SOURCE_DIR) / "tests/fixtures/pictures";
  fs::create_directories(dir.path() / "Links");
  fs::copy_file(src / "pictures.idml", dir.path() / "pictures.idml");
  for (const auto& e : fs::directory_iterator(src / "Links")) fs::copy_file(e.path(), dir.path() / "Links" / e.path().filename());
  qmtest::TiffPage large{2000, 1500, 8, 3, 2, {}, {}};
  for (size_t i = 0; i < size_t{2000} * 1500; ++i) large.data.insert(large.data.end(), {120, 60, 200});
  dir.write("Links/large.tif", qmtest::tiff_of({large}));
  return dir.path() / "pictures.idml";
}

std::map<std::string, std::vector<uint8_t>> parts_of(const std::vector<uint8_t>& docx) {
  std::map<std::string, std::vector<uint8_t>> out;
  auto zip = support::ZipReader::open(docx);
  for (const auto& e : zip->entries()) out[e.name] = *zip->read(e, 1u << 30);
  return out;
}

std::vector<std::string> codes(const driver::ConversionOutput& out) {
  std::vector<std::string> v;
  for (const auto& d : out.docx_diagnostics)
    if (d.code != "DOCX014") v.push_back(d.code + " " + d.message);
  return v;
}

TEST(PictureFixture, EveryPictureBecomesItsMediaPart) {
  qmtest::Scratch dir;
  fs::path idml = fixture(dir);
  auto options = driver::run_options({idml, std::nullopt, false});
  auto out = driver::convert_document(idml, options);
  ASSERT_TRUE(out) << "conversion failed";
  auto parts = parts_of(out->docx);
  std::vector<std::string> media;
  for (const auto& [name, bytes] : parts)
    if (name.starts_with("word/media/")) media.push_back(name.substr(11));
  // PNG, both JPEGs and the small TIFFs as they are; the large TIFF and the PSD converted; the
  // PDF drawn; nothing for the missing link.
  EXPECT_EQ(media, (std::vector<std::string>{"image1.png", "image2.jpeg", "image3.jpeg", "image4.tif", "image5.jpeg",
                                             "image6.jpeg", "image7.png", "image8.tif"}));
  EXPECT_EQ(parts["word/media/image1.png"], *support::read_file(dir.path() / "Links/red.png"));
  auto large = images::decode_jpeg(parts["word/media/image5.jpeg"]);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 459u);  // 150 pt at 220 pixels per inch
  auto messages = codes(*out);
  auto has = [&](const std::string& text) { return std::find(messages.begin(), messages.end(), text) != messages.end(); };
  EXPECT_TRUE(has("DOCX019 twopage.tif has 2 pages; Word shows only the first page"));
  EXPECT_TRUE(has("DOCX057 PDF/AI pictures drawn as PNG by inkmill with the document CMYK profile (not left to Word, "
                  "which does not convert their CMYK like InDesign)"));
  EXPECT_TRUE(has("DOCX008 image link not resolved; placeholder written"));
  std::string document(parts["word/document.xml"].begin(), parts["word/document.xml"].end());
  EXPECT_NE(document.find("[image: missing.png]"), std::string::npos);

  // The same input twice: the same media bytes.
  auto again = driver::convert_document(idml, options);
  ASSERT_TRUE(again);
  auto parts2 = parts_of(again->docx);
  for (const std::string& m : media) EXPECT_EQ(parts2["word/media/" + m], parts["word/media/" + m]) << m;
}

TEST(PictureFixture, LibreOfficeShowsThePictures) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  fs::path idml = fixture(dir);
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, false}));
  ASSERT_TRUE(out);
  auto parts = parts_of(out->docx);
  std::string document(parts["word/document.xml"].begin(), parts["word/document.xml"].end());
  ASSERT_NE(document.find("<w:drawing"), std::string::npos);
  auto page = qmtest::render_first_page(dir, out->docx, "p");
  ASSERT_TRUE(page);
  // Each flat picture leaves a patch of its colour (a 150 × 112.5 pt picture is about 125 × 94
  // pixels at 60 dpi; a few hundred pixels of its colour are plenty to prove it is drawn).
  struct Expect {
    const char* name;
    std::array<int, 3> colour;
  };
  for (const Expect& e : {Expect{"red.png", {220, 30, 30}}, Expect{"green.jpg", {30, 160, 60}},
                          Expect{"yellow.tif", {240, 200, 20}}, Expect{"large.tif", {120, 60, 200}},
                          Expect{"orange.psd", {250, 130, 0}}, Expect{"twopage.tif", {40, 40, 40}}})
    EXPECT_GT(qmtest::pixels_near(*page, e.colour, 12), 500u) << e.name;
  // The CMYK JPEG (cyan-blue) and the PDF (100% magenta through the profile): colour families.
  EXPECT_GT(qmtest::pixels_near(*page, {0, 160, 230}, 40), 500u) << "cmyk.jpg";
  EXPECT_GT(qmtest::pixels_near(*page, {230, 0, 130}, 45), 500u) << "page.pdf";
}

}  // namespace
