// Every IDML of the corpus converted once: each part of each package keeps the child order of
// ECMA-376's property elements (Word asks to repair a package that does not), and what the
// textbook fixtures hold reaches the package.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "doc_builder.h"
#include "schema_order.h"
#include "driver/driver.h"
#include "support/xml.h"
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
      auto doc = support::parse_xml(text);
      ASSERT_TRUE(doc.has_value()) << name;
      std::vector<std::string> found = schema_order_errors((*doc)->document_element(), name + ": ");
      faults.insert(faults.end(), found.begin(), found.end());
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

// The order check itself: a misplaced w:spacing, an unknown child and an extension in the middle
// are faults, and so is a missing required child; repeatable references, choices in any order and
// DrawingML in its sequence are not.
TEST(CorpusOutput, OrderCheckFindsMisplacedChildren) {
  struct Case {
    const char* xml;
    size_t faults;
  } cases[] = {
      {"<w:rPr><w:color/><w:spacing/><w:w/><w:sz/></w:rPr>", 0},
      {"<w:rPr><w:color/><w:shd/><w:spacing/></w:rPr>", 1},
      {"<w:rPr><w:b/><w:b/></w:rPr>", 1},
      {"<w:rPr><w:b/><w14:ligatures/><w:i/></w:rPr>", 1},
      {"<w:rPr><w:b/><w:bogus/></w:rPr>", 1},
      {"<w:sectPr><w:headerReference/><w:headerReference/><w:footerReference/><w:pgSz/><w:pgMar/></w:sectPr>", 0},
      {"<w:sectPr><w:pgMar/><w:pgSz/></w:sectPr>", 1},
      {"<w:trPr><w:trHeight/><w:cantSplit/></w:trPr>", 0},
      {"<w:p><w:pPr><w:jc/><w:spacing/></w:pPr></w:p>", 1},
      {"<wp:wrapPolygon><wp:start/><wp:lineTo/><wp:lineTo/></wp:wrapPolygon>", 0},
      {"<wp:anchor simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" "
       "allowOverlap=\"1\"><wp:simplePos/><wp:positionH relativeFrom=\"page\"><wp:posOffset/></wp:positionH>"
       "<wp:positionV relativeFrom=\"page\"><wp:posOffset/></wp:positionV><wp:extent/><wp:wrapNone/>"
       "<wp:docPr id=\"1\" name=\"n\"/><a:graphic><a:graphicData uri=\"u\"><wps:wsp><wps:cNvSpPr/><wps:spPr/>"
       "<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor>", 0},
      {"<wp:inline><wp:docPr id=\"1\" name=\"n\"/><wp:extent/><a:graphic/></wp:inline>", 2},  // out of order, no graphicData
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<r xmlns:w=\"w\" xmlns:w14=\"x\" xmlns:wp=\"p\" xmlns:a=\"a\" xmlns:wps=\"s\">") + c.xml + "</r>";
    auto doc = support::parse_xml(xml);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(schema_order_errors((*doc)->document_element()).size(), c.faults) << c.xml;
  }
}
