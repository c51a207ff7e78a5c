// The layout fixture (tests/fixtures/layout) converted end to end: a paragraph pushed down by a
// text wrap in whole leading steps, text wraps Word cannot give reported, a Multiply picture kept
// below the text frame it covers, the objects anchored in a text box in page mode, and in flow
// mode a group of a text frame and two boxes and a text frame on a box; checked on the written
// XML and on LibreOffice's page.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/run.h"
#include "lo_page.h"
#include "schema_order.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const qmtest::Scratch& dir) {
  fs::path src = fs::path(QM_SOURCE_DIR) / "tests/fixtures/layout";
  fs::create_directories(dir.path() / "Links");
  fs::copy_file(src / "layout.idml", dir.path() / "layout.idml");
  for (const char* name : {"photo.png", "pale.png"}) fs::copy_file(src / "Links" / name, dir.path() / "Links" / name);
  return dir.path() / "layout.idml";
}

driver::ConversionOutput convert(const fs::path& idml, bool page_mode) {
  auto out = driver::convert_document(idml, driver::run_options({idml, std::nullopt, page_mode}));
  EXPECT_TRUE(out);
  return out ? std::move(*out) : driver::ConversionOutput{};
}

std::string document_of(const driver::ConversionOutput& out) { return qmtest::zip_entry_text(out.docx, "word/document.xml"); }

std::vector<std::string> diagnostics(const driver::ConversionOutput& out) {
  std::vector<std::string> all;
  for (const auto& d : out.docx_diagnostics) all.push_back(d.code + ": " + d.message);
  return all;
}

// The relativeHeight of the drawing whose docPr names `name`.
long long relative_height(const std::string& xml, const std::string& name) {
  const size_t named = xml.find("name=\"" + name + "\"");
  if (named == std::string::npos) return -1;
  const size_t anchor = xml.rfind("relativeHeight=\"", named);
  return anchor == std::string::npos ? -1 : std::stoll(xml.substr(anchor + 16));
}

// The XML of the paragraph holding `text` (one without text boxes).
std::string paragraph_with(const std::string& xml, const std::string& text) {
  const size_t at = xml.find(text);
  if (at == std::string::npos) return {};
  const size_t start = xml.rfind("<w:p>", at);
  const size_t end = xml.find("</w:p>", at);
  return start == std::string::npos || end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

// The number written after `before` in `xml`, or -1.
long long number_after(const std::string& xml, const std::string& before) {
  const size_t at = xml.find(before);
  return at == std::string::npos ? -1 : std::stoll(xml.substr(at + before.size()));
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(LayoutFixture, PageMode) {
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert(fixture(dir), true);
  const std::string xml = document_of(out);
  EXPECT_EQ(qmtest::schema_order_errors(xml), std::vector<std::string>{});
  const std::vector<std::string> notes = diagnostics(out);
  // The box beside the first line sits on its line, the inline box in it: neither wrap is Word's.
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "DOCX067: 1 inline anchored object(s) and 1 anchored object(s) placed relative to a text line carry a "
                      "text wrap that is not reproduced (Word's inline pictures have no wrap; a line-relative position moves "
                      "with Word's own line breaks)"),
            notes.end());
  // The paragraph the navy band pushes down moves by whole 14 pt leading steps.
  const std::string pushed = paragraph_with(xml, "PUSHED");
  const long long before = number_after(pushed, "<w:spacing w:before=\"");
  EXPECT_GT(before, 0) << pushed;
  EXPECT_EQ(before % (14 * 20), 0) << before;
  // The Multiply picture stands just below the text frame it covers; the band keeps its place.
  EXPECT_GT(relative_height(xml, "u560"), 0);
  EXPECT_LT(relative_height(xml, "u560"), relative_height(xml, "u130"));
  EXPECT_GT(relative_height(xml, "u560"), relative_height(xml, "u120"));
  // In the text box: the inline picture in its line, the filled inline frame as shaded text.
  const std::string pic = paragraph_with(xml, "INLINEPIC");
  EXPECT_NE(pic.find("<wp:inline"), std::string::npos);
  EXPECT_NE(pic.find("name=\"u440\""), std::string::npos);
  EXPECT_EQ(count_of(xml, "name=\"u440\""), 2u);  // docPr and the picture's own cNvPr, once
  const std::string box = paragraph_with(xml, "BOXTEXT");
  EXPECT_NE(box.find("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"E6C896\"/>"), std::string::npos) << box;
  EXPECT_NE(box.find("INLINEBOX"), std::string::npos) << "the frame's text in its host paragraph";
}

TEST(LayoutFixture, FlowModeGroups) {
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert(fixture(dir), false);
  const std::string xml = document_of(out);
  EXPECT_EQ(qmtest::schema_order_errors(xml), std::vector<std::string>{});
  // The group of a text frame and two boxes: one drawing holding one group of a text box and the
  // boxes' two pictures at their places, with consecutive ids.
  const size_t group_at = xml.find("GROUPLINE");
  ASSERT_NE(group_at, std::string::npos);
  const std::string group = xml.substr(group_at, xml.find("SHAPELINE") - group_at);
  EXPECT_EQ(count_of(group, "<w:drawing>"), 1u);
  EXPECT_EQ(count_of(group, "<wpg:wgp "), 1u);
  EXPECT_EQ(count_of(group, "<wps:cNvSpPr txBox=\"1\"/>"), 1u);
  EXPECT_EQ(count_of(group, "<pic:pic "), 2u);
  const size_t text_frame = group.find("\" name=\"u600/u610\"/>");
  ASSERT_NE(text_frame, std::string::npos) << group;
  const long long first = number_after(group.substr(group.rfind("<wps:cNvPr id=\"", text_frame)), "<wps:cNvPr id=\"");
  EXPECT_NE(group.find("<pic:cNvPr id=\"" + std::to_string(first + 1) + "\" name=\"u600/u620\"/>"), std::string::npos);
  EXPECT_NE(group.find("<pic:cNvPr id=\"" + std::to_string(first + 2) + "\" name=\"u600/u630\"/>"), std::string::npos);
  EXPECT_NE(group.find("<a:off x=\"762000\" y=\"254000\"/><a:ext cx=\"508000\" cy=\"254000\"/>"), std::string::npos);
  const size_t text_box = group.find("<w:txbxContent>");
  ASSERT_NE(text_box, std::string::npos);
  EXPECT_LT(text_box, group.find("GROUPTEXT"));
  // The text frame on a filled box: its text in the line, shaded and bordered in the box's colour.
  const std::string on_shape = paragraph_with(xml, "SHAPETEXT");
  EXPECT_EQ(on_shape.find("<w:drawing>"), std::string::npos);
  EXPECT_NE(on_shape.find("<w:bdr w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"E6C896\"/>"
                          "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"E6C896\"/>"),
            std::string::npos)
      << on_shape;
  const std::vector<std::string> notes = diagnostics(out);
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& d) {
    return d.starts_with("DOCX079: 2 one-paragraph inline text frame(s) inside a line written as text at the anchor "
                         "instead of fixed-size text boxes (2 with the frame's fill and stroke");
  }));
}

TEST(LayoutFixture, LibreOfficeShowsTheTextOverTheMultiplyPicture) {
  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  qmtest::Scratch dir;
  const driver::ConversionOutput out = convert(fixture(dir), true);
  auto page = qmtest::render_first_page(dir, out.docx, "l");
  ASSERT_TRUE(page);
  // Over the yellow picture's part of the frame's first line, text is drawn (dark pixels).
  size_t yellow = 0, dark = 0;
  for (double y = 452; y < 470; y += 1.2)
    for (double x = 205; x < 330; x += 1.2) {
      const size_t px = size_t(x * 60 / 72), py = size_t(y * 60 / 72);
      const uint8_t* p = &page->data[(py * page->width + px) * 4];
      yellow += p[0] > 200 && p[1] > 180 && p[2] < 120;
      dark += p[0] < 110 && p[1] < 110 && p[2] < 110;
    }
  EXPECT_GT(yellow, 100u) << "the picture";
  EXPECT_GT(dark, 10u) << "the frame's text over it";
}
