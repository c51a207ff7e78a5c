// Conditional text converted end to end in both modes: what hidden conditions cover is left out
// of the DOCX, the rest kept. The conditions fixture (tests/fixtures/conditions) shows each rule;
// the okapi corpus file is converted as it is and with one of its conditions hidden.
#include <gtest/gtest.h>

#include <algorithm>

#include "docx_text.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "support/fs.h"
#include "support/zip.h"
#include "test_files.h"
#include "words.h"

namespace {

namespace fs = std::filesystem;

struct Converted {
  std::string document;  // word/document.xml
  std::string text;      // its text
  std::vector<std::string> hidden_reports;
};

Converted convert(const fs::path& input, bool page_mode) {
  auto out = driver::convert_document(input, driver::run_options({input, std::nullopt, page_mode}));
  EXPECT_TRUE(out);
  if (!out) return {};
  Converted c;
  c.document = qmtest::zip_entry_text(out->docx, "word/document.xml");
  c.text = qmtest::docx_text(c.document);
  for (const udm::ModelDiagnostic& d : out->parse_diagnostics)
    if (d.code == "IDML042") c.hidden_reports.push_back(d.message);
  return c;
}

// The package with its designmap changed by `edit`.
std::vector<uint8_t> with_designmap(const std::vector<uint8_t>& package, void (*edit)(std::string&)) {
  auto zip = support::ZipReader::open(package);
  EXPECT_TRUE(zip);
  support::ZipWriter w;
  for (const auto& e : zip->entries()) {
    auto bytes = zip->read(e, 1u << 26);
    EXPECT_TRUE(bytes);
    std::string data(bytes->begin(), bytes->end());
    if (e.name == "designmap.xml") edit(data);
    EXPECT_TRUE(w.add(e.name, std::move(data), e.name == "mimetype" ? support::ZipMethod::Store : support::ZipMethod::Deflate));
  }
  return *w.finish();
}

class Conditions : public testing::TestWithParam<bool> {};

TEST_P(Conditions, FixtureLeavesOutWhatHiddenConditionsCover) {
  qmtest::Scratch dir;
  const fs::path idml = dir.path() / "conditions.idml";
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "tests/fixtures/conditions/conditions.idml", idml);
  const Converted c = convert(idml, GetParam());
  // Unconditioned, shown and half-shown runs stay; the hidden break joins the next paragraph on.
  EXPECT_NE(c.text.find("\nPLAIN words, SHOWN for teachers, MIXED shown, JOINED after the hidden break.\n"),
            std::string::npos)
      << c.text;
  EXPECT_NE(c.text.find("\nFRAMELINE  ENDLINE."), std::string::npos) << c.text;
  for (const char* gone : {"ANSWER", "DOUBLE", "BREAK", "INLINESTORY"}) EXPECT_EQ(c.text.find(gone), std::string::npos) << gone;
  EXPECT_EQ(c.document.find("u310"), std::string::npos) << "the hidden inline frame is written";
  // 15 + 15 + 12 characters, a break and the frame.
  EXPECT_EQ(c.hidden_reports,
            std::vector<std::string>{"story u200: 44 character(s) of hidden conditional text left out"});
}

// With every condition shown the text is all there; with Print Only hidden its run goes, the run
// under Print Only and Breaking News stays, and nothing else changes.
TEST_P(Conditions, CorpusFileWithOneConditionHidden) {
  qmtest::Scratch dir;
  auto bytes = support::read_file(qmtest::corpus("okapi/08-conditional-text-and-tracked-changes.idml"));
  ASSERT_TRUE(bytes);
  const fs::path shown = dir.write("shown.idml", *bytes);
  const fs::path hidden = dir.write("hidden.idml", with_designmap(*bytes, [](std::string& designmap) {
    const size_t condition = designmap.find("<Condition Self=\"Condition/Print Only\"");
    const size_t visible = designmap.find("Visible=\"true\"", condition);
    ASSERT_NE(condition, std::string::npos);
    ASSERT_LT(visible, designmap.find('>', condition));
    designmap.replace(visible, 14, "Visible=\"false\"");
  }));
  const Converted all = convert(shown, GetParam()), some = convert(hidden, GetParam());
  EXPECT_NE(all.text.find("This text is print only!"), std::string::npos) << all.text;
  EXPECT_TRUE(all.hidden_reports.empty());
  EXPECT_EQ(some.text.find("print only"), std::string::npos) << some.text;
  EXPECT_NE(some.text.find("Print and Breaking News"), std::string::npos) << some.text;
  std::vector<std::string> expected = qmtest::words_of(all.text);
  const std::vector<std::string> print_only{"Print", "Only", "This", "text", "is", "print", "only!"};
  auto run = std::search(expected.begin(), expected.end(), print_only.begin(), print_only.end());
  ASSERT_NE(run, expected.end());
  expected.erase(run, run + static_cast<std::ptrdiff_t>(print_only.size()));
  EXPECT_EQ(qmtest::words_of(some.text), expected);
  // "Print Only", its two breaks, a tab and the 24 characters of its sentence, two breaks.
  EXPECT_EQ(some.hidden_reports,
            std::vector<std::string>{"story ue6: 39 character(s) of hidden conditional text left out"});
}

INSTANTIATE_TEST_SUITE_P(Modes, Conditions, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Page" : "Flow"; });

}  // namespace
