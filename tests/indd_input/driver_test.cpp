/*
 * Checks the document converter from the outside and a few of its helpers directly. Small inputs
 * are built in memory, written to a scratch directory and passed to convert_document; error_of
 * then yields the error text, which is compared with the exact wording wherever the path is known.
 * Many file names contradict their contents on purpose, so the cases show that the bytes, not the
 * extension, pick the IDML or the INDD road. The remaining tests need no files: they cover error
 * formatting, block and page counts, and the order and severity of the INDD reading diagnostics.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../indd_utils/indd_builder.h"
#include "driver/driver.h"
#include "test_files.h"

using namespace driver;

namespace {

// An unexpected success is recorded as a failure and gives an empty string, so error() is not
// called on a result that holds a value and the caller's comparison fails too.
std::string error_of(const std::filesystem::path& p, const DriverOptions& o = {}) {
  auto r = convert_document(p, o);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().display();
}

const std::string kDesignMap =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns:idPkg=\"x\" DOMVersion=\"16.0\" Self=\"d\"/>";

// The size must be at least 16, since the loop writes that many bytes unconditionally. The rest
// stays zero, which is where the 0x00 in the flag.idml message comes from.
std::string indd_header(size_t size) {
  std::string s(size, '\0');
  const unsigned char guid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                  0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
  for (int i = 0; i < 16; ++i) s[i] = static_cast<char>(guid[i]);
  return s;
}

// A database holding only an empty root object.
std::string minimal_indd() {
  indd_test::DatabaseBuilder db;
  db.add(1, std::nullopt, {});
  auto bytes = db.build();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Each row pairs a file with its full error message, in which {} stands for a path known only once
// the file is written.
TEST(ConvertDocument, RoadChoiceAndInputErrors) {
  qmtest::Scratch dir;
  std::string p;
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // the message after the path
  } cases[] = {
      {"empty.idml", "", "converting INDD {} to IDML: file truncated: need 37 bytes, got 0"},
      {"short.indd", "abc", "converting INDD {} to IDML: file truncated: need 37 bytes, got 3"},
      {"text.idml", std::string(200, 'x'), "{} is neither an IDML package nor an INDD/INDT file"},
      {"old.indd", std::string(92, 'x') + "DOCUMENT" + std::string(20, 'x'),
       "converting INDD {} to IDML: not supported yet: InDesign 1.x file layout"},
      {"flag.idml", indd_header(8192), "converting INDD {} to IDML: unknown byte-order flag 0x00"},
      {"other.docx", std::string(), "parsing {}: designmap.xml is missing from the package"},
      {"doctype.idml", std::string(), "parsing {}: designmap.xml is not valid XML: document type declarations are not allowed"},
  };
  for (auto& c : cases) {
    std::string bytes = c.bytes;
    // These two rows carry empty bytes in the table because their zips are built here; left empty,
    // they would fail as truncated files, as empty.idml does.
    if (c.name == "other.docx") {
      auto z = qmtest::zip_of({{"word/document.xml", "<w/>"}});
      bytes.assign(z.begin(), z.end());
    } else if (c.name == "doctype.idml") {
      auto z = qmtest::zip_of({{"designmap.xml", "<!DOCTYPE d><Document/>"}});
      bytes.assign(z.begin(), z.end());
    }
    auto path = dir.write(c.name, bytes);
    std::string expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path.string());
    EXPECT_EQ(error_of(path), expected) << c.name;
  }
  // A database with nothing but its root object is an empty document, whatever its name says.
  auto empty = convert_document(dir.write("real.idml", minimal_indd()), {});
  ASSERT_TRUE(empty.has_value()) << empty.error().display();
  EXPECT_TRUE(empty->from_indd);
  EXPECT_EQ(empty->blocks, 0u);
  // An IDML package named .indd still takes the IDML road and reaches the writer.
  auto z = qmtest::zip_of({{"mimetype", "application/vnd.adobe.indesign-idml-package"}, {"designmap.xml", kDesignMap}});
  auto r = convert_document(dir.write("package.indd", std::string(z.begin(), z.end())), {});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_FALSE(r->from_indd);
  // Must stop the test when it fails, because the next line reads two bytes from the start of the
  // buffer.
  ASSERT_GE(r->docx.size(), 4u);
  EXPECT_EQ(std::string(r->docx.begin(), r->docx.begin() + 2), "PK");
}

TEST(ConvertDocument, UnreadableInputsNameTheCauseOnce) {
  qmtest::Scratch dir;
  auto missing = dir.path() / "missing.idml";
  // The numbers are the errno values ENOENT (2) and EISDIR (21), so the expected text depends on
  // the platform's wording.
  EXPECT_EQ(error_of(missing), "reading " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of(dir.path()), "reading " + dir.path().string() + ": Is a directory (os error 21)");

  // Bytes that are not UTF-8 stand replaced in the message; the file itself is still found.
  auto odd = dir.write("caf\xE9.txt", std::string(100, 'z'));
  // The lone byte E9 is not valid UTF-8 before a dot, so the message shows U+FFFD, the bytes EF BF
  // BD, in its place.
  std::string msg = error_of(odd);
  EXPECT_NE(msg.find("caf\xEF\xBF\xBD.txt is neither"), std::string::npos) << msg;
}

TEST(InputError, DebugNamesVariantAndFields) {
  InputError e{InputError::Indd{"a.indd", "boom"}};
  EXPECT_EQ(e.debug(), "Indd { path: \"a.indd\", message: \"boom\" }");
  InputError u{InputError::UnknownFormat{"x"}};
  EXPECT_EQ(u.display(), "x is neither an IDML package nor an INDD/INDT file");
}

TEST(DriverError, ChainJoinsEachCauseOnce) {
  DriverError e = DriverError::of("reading fonts.json");
  e.caused_by("No such file or directory (os error 2)");
  EXPECT_EQ(e.display(), "reading fonts.json: No such file or directory (os error 2)");
}

TEST(Counts, PagesFromCounterElseSections) {
  udm::Document d = udm::Document::make("idml");
  d.sections.emplace_back();
  d.sections[0].pages.resize(3);
  d.sections[0].body.push_back(udm::Block(udm::Paragraph{}));
  d.sections.emplace_back();
  d.sections[1].pages.resize(2);
  EXPECT_EQ(count_blocks(d), 1u);
  EXPECT_EQ(count_pages(d), 5u);
  // Without a counter the pages of the sections are summed, 3 + 2 = 5. A counter of 12.9 is cut to
  // 12 and 0.0 counts as a real zero, while a negative number, a string or NaN falls back to 5.
  struct Case {
    udm::PropertyValue counter;
    uint64_t pages;
  } cases[] = {{12.9, 12}, {-1.0, 5}, {"12", 5}, {0.0, 0}, {std::nan(""), 5}};
  for (const auto& c : cases) {
    // Relies on insert replacing the value already stored under this key; otherwise the 12.9 of
    // the first row would decide every later one.
    d.meta.counters.insert("page_count", c.counter);
    EXPECT_EQ(count_pages(d), c.pages);
  }
}

TEST(InddDiagnostics, WarningsNotesThenPreviewSummary) {
  // With no previews to report, the summary entry is left out altogether.
  auto none = indd_reading_diagnostics({}, {}, 0, 0);
  EXPECT_TRUE(none.empty());
  auto only_previews = indd_reading_diagnostics({}, {}, 3, 5);
  ASSERT_EQ(only_previews.size(), 1u);
  EXPECT_EQ(only_previews[0].code, "INDD002");
  EXPECT_EQ(only_previews[0].severity, udm::Severity::Info);
  EXPECT_EQ(only_previews[0].message,
            "3 InDesign preview(s) for 5 graphic(s) whose file the document does not hold are not used; missing links "
            "stay missing");
  auto all =
      indd_reading_diagnostics({"story 12: x left out", "y left out"}, {"z of a layout not known; left out"}, 1, 2);
  // Two warnings, one note and one preview summary make four entries, in that order.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].code, "INDD001");
  EXPECT_EQ(all[0].severity, udm::Severity::Warning);
  EXPECT_EQ(all[1].message, "y left out");
  // A record the reader does not know is no damage: the same code, as an Info.
  EXPECT_EQ(all[2].code, "INDD001");
  EXPECT_EQ(all[2].severity, udm::Severity::Info);
  EXPECT_EQ(all[2].message, "z of a layout not known; left out");
  EXPECT_EQ(all[3].code, "INDD002");
}
