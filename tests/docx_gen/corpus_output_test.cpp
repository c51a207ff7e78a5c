// Every IDML of the corpus converted once: each part of each package keeps the child order of
// ECMA-376's property elements (Word asks to repair a package that does not), and what the
// textbook fixtures hold reaches the package.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "doc_builder.h"
#include "driver/driver.h"
#include "schema_order.h"
#include "test_files.h"

using namespace qmtest;

namespace {

std::vector<std::filesystem::path> corpus_packages() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(shared_dir() + "/corpus", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".idml") out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// What a corpus file's package must hold: a part's text contains a piece so many times.
struct Holds {
  const char* file;  // the file name
  const char* part;
  std::string piece;
  size_t count;
};

const Holds kHolds[] = {
    // Footnotes as Word's notes, with the mark that opens each.
    {"09-footnotes.idml", "word/footnotes.xml", "<w:footnoteRef/>", 3},
    {"09-footnotes.idml", "word/document.xml", "<w:footnoteReference ", 3},
    {"09-footnotes.idml", "word/document.xml", "footnote.", 0},
    {"sample-with-table-more.idml", "word/endnotes.xml", "Endnote 1", 1},
    {"sample-with-table-more.idml", "word/document.xml", "<w:endnoteReference w:id=\"1\"/>", 1},
    {"sample-with-table-more.idml", "word/footnotes.xml", "<w:footnoteRef/>", 2},
    // Tracked deletions are not printed.
    {"08-conditional-text-and-tracked-changes.idml", "word/document.xml", "demonstrates controlling conditional", 1},
    // Ruby readings and horizontal-in-vertical text.
    {"korean_vertical_and_ruby_hanmun.idml", "word/document.xml", "<w:ruby>", 12},
    {"korean_vertical_and_ruby_hanmun.idml", "word/document.xml", "<w:eastAsianLayout w:id=\"1\" w:vert=\"1\"/>", 1},
    // No internal style names.
    {"korean_textbook_chapter_science.idml", "word/styles.xml", "w:val=\"$ID/", 0},
};

}  // namespace

TEST(CorpusOutput, PartsKeepTheSchemaOrderAndTheFixturesTheirContent) {
  std::vector<std::filesystem::path> files = corpus_packages();
  ASSERT_GE(files.size(), 20u);
  size_t holds_checked = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    driver::DriverOptions o;
    o.system_fonts = false;
    auto converted = driver::convert_document(file, o);
    ASSERT_TRUE(converted.has_value()) << converted.error().display();
    std::map<std::string, std::string> parts = entries_of(converted->docx);
    std::vector<std::string> faults;
    for (const auto& [name, text] : parts) {
      if (!name.ends_with(".xml")) continue;
      for (std::string& fault : schema_order_errors(text)) faults.push_back(name + ": " + fault);
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " fault(s), the first: " << (faults.empty() ? "" : faults.front());
    for (const Holds& h : kHolds) {
      if (file.filename() != h.file) continue;
      ++holds_checked;
      EXPECT_EQ(count_of(parts[h.part], h.piece), h.count) << h.part << ": " << h.piece;
    }
  }
  EXPECT_EQ(holds_checked, std::size(kHolds));
}

// The order check itself: a misplaced w:spacing, a repeated or unknown child and an extension in
// the middle are faults; repeatable references, choices in any order and trailing extensions are not.
TEST(CorpusOutput, OrderCheckFindsMisplacedChildren) {
  struct Case {
    const char* xml;
    std::vector<std::string> faults;
  } cases[] = {
      {"<w:rPr><w:color/><w:spacing/><w:w/><w:sz/><w14:textOutline/></w:rPr>", {}},
      {"<w:rPr><w:color/><w:shd/><w:spacing/></w:rPr>", {"w:rPr: w:spacing out of order"}},
      {"<w:rPr><w:b/><w:b/></w:rPr>", {"w:rPr: w:b repeated"}},
      {"<w:rPr><w:b/><w14:ligatures/><w:i/></w:rPr>", {"w:rPr: w:i out of order"}},
      {"<w:rPr><w:b/><w:bogus/></w:rPr>", {"w:rPr: unexpected child w:bogus"}},
      {"<w:sectPr><w:headerReference/><w:headerReference/><w:footerReference/><w:pgSz/><w:pgMar/></w:sectPr>", {}},
      {"<w:sectPr><w:pgMar/><w:pgSz/></w:sectPr>", {"w:sectPr: w:pgSz out of order"}},
      {"<w:trPr><w:trHeight/><w:cantSplit/></w:trPr>", {}},
      {"<w:p><w:pPr><w:jc/><w:spacing/></w:pPr></w:p>", {"w:pPr: w:spacing out of order"}},
      {"<w:tcPr><w:tcW/><w:vAlign/><w:shd/></w:tcPr>", {"w:tcPr: w:shd out of order"}},
      {"<w:tblPr><w:tblW/><w:tblStyle/></w:tblPr>", {"w:tblPr: w:tblStyle out of order"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(schema_order_errors(std::string("<r xmlns:w=\"w\" xmlns:w14=\"x\">") + c.xml + "</r>"), c.faults) << c.xml;
}
