// Every IDML of the corpus converted once: each part of each package keeps the child order of
// ECMA-376's property elements (Word asks to repair a package that does not), and what the
// textbook fixtures hold reaches the package.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "doc_builder.h"
#include "driver/driver.h"
#include "support/xml.h"
#include "test_files.h"

using namespace qmtest;

namespace {

// The child sequences of ECMA-376 Part 1 (transitional), by element. Names in one group may
// come in any order among themselves (choices, and repeatable references).
struct Sequence {
  std::vector<std::vector<std::string_view>> groups;
};

const std::map<std::string_view, Sequence>& sequences() {
  static const std::map<std::string_view, Sequence> s = {
      {"w:rPr",
       {{{"w:ins"}, {"w:del"}, {"w:moveFrom"}, {"w:moveTo"}, {"w:rStyle"}, {"w:rFonts"}, {"w:b"}, {"w:bCs"}, {"w:i"},
         {"w:iCs"}, {"w:caps"}, {"w:smallCaps"}, {"w:strike"}, {"w:dstrike"}, {"w:outline"}, {"w:shadow"},
         {"w:emboss"}, {"w:imprint"}, {"w:noProof"}, {"w:snapToGrid"}, {"w:vanish"}, {"w:webHidden"}, {"w:color"},
         {"w:spacing"}, {"w:w"}, {"w:kern"}, {"w:position"}, {"w:sz"}, {"w:szCs"}, {"w:highlight"}, {"w:u"},
         {"w:effect"}, {"w:bdr"}, {"w:shd"}, {"w:fitText"}, {"w:vertAlign"}, {"w:rtl"}, {"w:cs"}, {"w:em"}, {"w:lang"},
         {"w:eastAsianLayout"}, {"w:specVanish"}, {"w:oMath"}, {"w:rPrChange"}}}},
      {"w:pPr",
       {{{"w:pStyle"}, {"w:keepNext"}, {"w:keepLines"}, {"w:pageBreakBefore"}, {"w:framePr"}, {"w:widowControl"},
         {"w:numPr"}, {"w:suppressLineNumbers"}, {"w:pBdr"}, {"w:shd"}, {"w:tabs"}, {"w:suppressAutoHyphens"},
         {"w:kinsoku"}, {"w:wordWrap"}, {"w:overflowPunct"}, {"w:topLinePunct"}, {"w:autoSpaceDE"}, {"w:autoSpaceDN"},
         {"w:bidi"}, {"w:adjustRightInd"}, {"w:snapToGrid"}, {"w:spacing"}, {"w:ind"}, {"w:contextualSpacing"},
         {"w:mirrorIndents"}, {"w:suppressOverlap"}, {"w:jc"}, {"w:textDirection"}, {"w:textAlignment"},
         {"w:textboxTightWrap"}, {"w:outlineLvl"}, {"w:divId"}, {"w:cnfStyle"}, {"w:rPr"}, {"w:sectPr"},
         {"w:pPrChange"}}}},
      {"w:tblPr",
       {{{"w:tblStyle"}, {"w:tblpPr"}, {"w:tblOverlap"}, {"w:bidiVisual"}, {"w:tblStyleRowBandSize"},
         {"w:tblStyleColBandSize"}, {"w:tblW"}, {"w:jc"}, {"w:tblCellSpacing"}, {"w:tblInd"}, {"w:tblBorders"},
         {"w:shd"}, {"w:tblLayout"}, {"w:tblCellMar"}, {"w:tblLook"}, {"w:tblCaption"}, {"w:tblDescription"},
         {"w:tblPrChange"}}}},
      {"w:tcPr",
       {{{"w:cnfStyle"}, {"w:tcW"}, {"w:gridSpan"}, {"w:hMerge"}, {"w:vMerge"}, {"w:tcBorders"}, {"w:shd"},
         {"w:noWrap"}, {"w:tcMar"}, {"w:textDirection"}, {"w:tcFitText"}, {"w:vAlign"}, {"w:hideMark"},
         {"w:headers"}, {"w:cellIns"}, {"w:cellDel"}, {"w:cellMerge"}, {"w:tcPrChange"}}}},
      // The row properties are a choice, repeated; only the revision marks come after them.
      {"w:trPr",
       {{{"w:cnfStyle", "w:divId", "w:gridBefore", "w:gridAfter", "w:wBefore", "w:wAfter", "w:cantSplit",
          "w:trHeight", "w:tblHeader", "w:tblCellSpacing", "w:jc", "w:hidden"},
         {"w:ins"},
         {"w:del"},
         {"w:trPrChange"}}}},
      {"w:sectPr",
       {{{"w:headerReference", "w:footerReference"}, {"w:footnotePr"}, {"w:endnotePr"}, {"w:type"}, {"w:pgSz"},
         {"w:pgMar"}, {"w:paperSrc"}, {"w:pgBorders"}, {"w:lnNumType"}, {"w:pgNumType"}, {"w:cols"}, {"w:formProt"},
         {"w:vAlign"}, {"w:noEndnote"}, {"w:titlePg"}, {"w:textDirection"}, {"w:bidi"}, {"w:rtlGutter"},
         {"w:docGrid"}, {"w:printerSettings"}, {"w:sectPrChange"}}}},
  };
  return s;
}

// The groups each child name belongs to, per element.
int rank_of(const Sequence& s, std::string_view name) {
  for (size_t i = 0; i < s.groups.size(); ++i)
    for (std::string_view n : s.groups[i])
      if (n == name) return static_cast<int>(i);
  return -1;
}

// Faults of one part: "{element}: {child} after {earlier}" or an unknown child. Extension
// elements (w14:...) stand after every element of the sequence.
void check_order(const pugi::xml_node& root, const std::string& part, std::vector<std::string>& faults) {
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node e = stack.back();
    stack.pop_back();
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    auto seq = sequences().find(e.name());
    if (seq == sequences().end()) continue;
    int last = -1;
    std::string last_name;
    bool extension_seen = false;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view name = c.name();
      if (!name.starts_with("w:")) {
        extension_seen = true;
        continue;
      }
      int r = rank_of(seq->second, name);
      bool repeatable = r >= 0 && seq->second.groups[static_cast<size_t>(r)].size() > 1;
      if (r < 0) faults.push_back(part + ": <" + e.name() + "> holds <" + std::string(name) + ">, not in its sequence");
      else if (extension_seen || r < last || (r == last && !repeatable))
        faults.push_back(part + ": <" + e.name() + "> has <" + std::string(name) + "> after <" + last_name + ">");
      if (r >= 0) last = r, last_name = name;
    }
  }
}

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
      check_order((*doc)->document_element(), name, faults);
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
// are faults; repeatable references and choices in any order are not.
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
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<r xmlns:w=\"w\" xmlns:w14=\"x\">") + c.xml + "</r>";
    auto doc = support::parse_xml(xml);
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> faults;
    check_order((*doc)->document_element(), "x", faults);
    EXPECT_EQ(faults.size(), c.faults) << c.xml;
  }
}
