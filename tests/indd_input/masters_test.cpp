// The masters fixture (tests/fixtures/masters) converted in both modes: the pages' own copies of
// master text frames keep their text, a copy that repeats the running header stands for it, and a
// story whose thread starts on the pasteboard keeps its text.
#include <gtest/gtest.h>

#include <algorithm>

#include "docx_text.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using qmtest::count_of;

TEST(MastersFixture, PageCopiesAndThreadsFromThePasteboardKeepTheirText) {
  const fs::path idml = fs::path(QM_SOURCE_DIR) / "tests/fixtures/masters/masters.idml";
  for (bool page_mode : {false, true}) {
    SCOPED_TRACE(page_mode ? "page mode" : "flow mode");
    auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, page_mode}));
    ASSERT_TRUE(out);
    const std::string body = qmtest::docx_text(qmtest::zip_entry_text(out->docx, "word/document.xml"));
    std::string headers;
    for (const char* part : {"word/header1.xml", "word/footer1.xml"})
      headers += qmtest::docx_text(qmtest::zip_entry_text(out->docx, part));
    // Each page's own text once; the pasteboard thread's three paragraphs once each, in order.
    for (const char* text : {"PAGEONECOPY holds the text of page one", "PAGETWOHEAD a title of its own",
                             "PASTEONE starts on the pasteboard", "PASTETWO flows onto the page", "PASTETHREE ends the thread"})
      EXPECT_EQ(count_of(body, text), 1u) << text;
    EXPECT_LT(body.find("PASTEONE"), body.find("PASTETHREE"));
    std::vector<std::string> codes;
    for (const auto& d : out->parse_diagnostics) codes.push_back(d.code + " " + d.message);
    EXPECT_NE(std::find(codes.begin(), codes.end(),
                        "IDML013 story uHC is an overridden master item copy; excluded from body (master version is used)"),
              codes.end());
    if (page_mode) {
      // Every page draws its master items but the ones it overrides: page 1 shows its copy of the
      // header, page 2 its own title instead.
      EXPECT_EQ(count_of(body, "MASTERHEAD running title"), 1u);
      EXPECT_EQ(count_of(body, "MASTERFOOT folio"), 2u);
    } else {
      // The header copy that repeats the master's text is the running header, written once.
      EXPECT_EQ(count_of(body, "MASTERHEAD"), 0u);
      EXPECT_EQ(count_of(headers, "MASTERHEAD running title"), 1u);
      EXPECT_EQ(count_of(headers, "MASTERFOOT folio"), 1u);
    }
  }
}

}  // namespace
