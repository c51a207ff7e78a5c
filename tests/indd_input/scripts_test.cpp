// The scripts fixture (tests/fixtures/scripts): Japanese gothic and mincho text and a Syriac title
// set in fonts that are not installed. Each Japanese run is written in an installed face that holds
// its kanji and kana; the Syriac family, which no installed face here holds, is named in the font
// note; LibreOffice sets the Japanese text, the vertical story's too, in those faces.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "driver/driver.h"
#include "driver/run.h"
#include "lo_page.h"
#include "support/fs.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

driver::ConversionOutput convert_scripts(const qmtest::Scratch& dir, bool page_mode) {
  const fs::path idml = dir.path() / "scripts.idml";
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "tests/fixtures/scripts/scripts.idml", idml, fs::copy_options::overwrite_existing);
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, page_mode}));
  EXPECT_TRUE(out);
  return out ? std::move(*out) : driver::ConversionOutput{};
}

// The value of an attribute of the last `w:rFonts` before the text.
std::string run_font(const std::string& xml, const std::string& text, const std::string& slot) {
  const size_t at = xml.find(text);
  if (at == std::string::npos) return "(text not found)";
  const size_t fonts = xml.rfind("<w:rFonts ", at);
  if (fonts == std::string::npos) return "(no run fonts)";
  const size_t end = xml.find("/>", fonts);
  const std::string element = xml.substr(fonts, end - fonts);
  const size_t value = element.find(slot + "=\"");
  if (value == std::string::npos) return "(no " + slot + ")";
  const size_t start = value + slot.size() + 2;
  return element.substr(start, element.find('"', start) - start);
}

// What a command prints, empty when it fails.
std::string output_of(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

}  // namespace

TEST(ScriptsFixture, JapaneseRunsTakeFacesThatHoldThemAndSyriacIsNamed) {
  struct Run {
    const char* text;
    const char* face;  // the start of the face's name
  } runs[] = {{"ゴシック体の本文", "Noto Sans CJK"},
              {"東京都千代田区", "Noto Sans CJK"},
              {"明朝体の本文", "Noto Serif CJK"},
              {"春はあけぼの", "Noto Serif CJK"},
              {"信号所に汽車", "Noto Sans CJK"},
              {"国境の長い", "Noto Serif CJK"}};
  for (bool page_mode : {false, true}) {
    qmtest::Scratch dir;
    const driver::ConversionOutput out = convert_scripts(dir, page_mode);
    const std::string xml = qmtest::zip_entry_text(out.docx, "word/document.xml");
    for (const Run& r : runs)
      for (const char* slot : {"w:ascii", "w:eastAsia", "w:cs"})
        EXPECT_TRUE(run_font(xml, r.text, slot).starts_with(r.face))
            << r.text << " " << slot << ": " << run_font(xml, r.text, slot) << (page_mode ? " (page mode)" : "");
    std::string note;
    for (const docx::DocxDiagnostic& d : out.docx_diagnostics)
      if (d.code == "DOCX053") note = d.message;
    EXPECT_NE(note.find("Estrangelo Edessa Regular: "), std::string::npos) << note;
    // The machines the project builds on have no Syriac face (install-deps.sh installs none).
    if (output_of("fc-list ':charset=0710' family 2>/dev/null").empty()) {
      EXPECT_NE(note.find("Syriac characters left without a face"), std::string::npos) << note;
    }
    EXPECT_EQ(note.find("left without a face"), note.rfind("left without a face")) << note;  // Syriac alone
  }
}

TEST(ScriptsFixture, LibreOfficeSetsTheJapaneseTextInTheCjkFaces) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert_scripts(dir, false);
  const std::string text = qmtest::libreoffice_text(dir, out.docx, "scripts");
  // In the vertical story LibreOffice takes no glyph from another face: a kanji its face lacks
  // comes out blank.
  for (const char* kanji : {"汽", "境", "雪"}) EXPECT_NE(text.find(kanji), std::string::npos) << kanji << "\n" << text;
  // The fonts the PDF embeds: both CJK faces, for the gothic and the mincho runs.
  const std::string fonts = output_of("pdffonts '" + (dir.path() / "scripts.pdf").string() + "' 2>/dev/null");
  EXPECT_NE(fonts.find("NotoSansCJK"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("NotoSerifCJK"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("NanumMyeongjo"), std::string::npos) << fonts;  // kana but no kanji
}
