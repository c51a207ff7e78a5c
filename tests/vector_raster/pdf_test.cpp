/*
 * Builds small PDFs in memory and checks the page boxes read from them and the pixels they render
 * to. Each PDF stays in a string that the raster calls view as bytes, and rendered pages are
 * probed at single pixels. Sizes follow points × dpi / 72, and pixel rows count down from the top
 * while PDF coordinates count up from the bottom.
 */
#include <gtest/gtest.h>

#include <span>

#include "image_fixtures.h"
#include "raster/pdf.h"

namespace {

// The span borrows the string's memory; a temporary made from a literal lasts only until the full
// expression ends.
std::span<const uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Four bytes per pixel, rows packed without padding; y is widened first so the product cannot wrap
// at 32 bits. Nothing checks the range.
const uint8_t* pixel(const raster::PagePixels& p, uint32_t x, uint32_t y) { return &p.rgba[(size_t{y} * p.width + x) * 4]; }

TEST(PdfPages, BoxesComeFromTheCropBoxElseTheMediaBox) {
  std::string one = qmtest::pdf_of({{{0, 0, 200, 100}, std::array<double, 4>{10, 10, 110, 60}, 0, ""}});
  EXPECT_EQ(raster::page_box(bytes_of(one)), (raster::PageBox{10, 10, 110, 60}));
  // Page indexes start at 0, so 1 is past this single page.
  EXPECT_FALSE(raster::page_box_at(bytes_of(one), 1));
  std::string two = qmtest::pdf_of({{}, {{0, 0, 300, 400}, std::nullopt, 0, ""}});
  EXPECT_EQ(raster::page_box_at(bytes_of(two), 1), (raster::PageBox{0, 0, 300, 400}));
  // Zero width: a box without area yields no result.
  std::string flat = qmtest::pdf_of({{{0, 0, 0, 100}, std::nullopt, 0, ""}});
  EXPECT_FALSE(raster::page_box(bytes_of(flat)));
  EXPECT_FALSE(raster::page_box(bytes_of("not a pdf at all")));
}

TEST(PdfPages, RenderSizesAreaAndBackground) {
  // 200 × 100 pt; a black square (DeviceCMYK K 100) in the lower-left 50 × 50 pt.
  std::string pdf = qmtest::pdf_of({{{0, 0, 200, 100}, std::nullopt, 0, "0 0 0 1 k 0 0 50 50 re f"}});
  std::vector<uint8_t> no_profile;
  auto whole = raster::render_page(bytes_of(pdf), 0, 144, no_profile, std::nullopt, false);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 400u);
  EXPECT_EQ(whole->height, 200u);
  EXPECT_EQ(pixel(*whole, 399, 0)[3], 0);  // nothing drawn: transparent
  // Row 190 of 200 is about 5 pt above the bottom edge, inside the square.
  EXPECT_EQ(pixel(*whole, 10, 190)[3], 255);
  EXPECT_LT(pixel(*whole, 10, 190)[0], 80);

  auto corner = raster::render_page(bytes_of(pdf), 0, 144, no_profile, raster::PageBox{0, 0, 50, 50}, false);
  ASSERT_TRUE(corner) << corner.error();
  // The area sets the size: 50 pt × 144 / 72 = 100 px.
  EXPECT_EQ(corner->width, 100u);
  EXPECT_EQ(corner->height, 100u);
  EXPECT_EQ(pixel(*corner, 50, 50)[3], 255);

  auto opaque = raster::render_page(bytes_of(pdf), 0, 72, no_profile, std::nullopt, true);
  ASSERT_TRUE(opaque);
  const uint8_t* paper = pixel(*opaque, 199, 0);
  EXPECT_EQ((std::vector<uint8_t>{paper[0], paper[1], paper[2], paper[3]}), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST(PdfPages, RotatedPagesSwapTheirSides) {
  std::string pdf = qmtest::pdf_of({{{0, 0, 200, 100}, std::nullopt, 90, "0 0 0 1 k 0 0 50 50 re f"}});
  auto r = raster::render_page(bytes_of(pdf), 0, 72, {}, std::nullopt, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 100u);
  EXPECT_EQ(r->height, 200u);
  // Turned a quarter clockwise, the lower-left square lies top left.
  EXPECT_EQ(pixel(*r, 10, 10)[3], 255);
  EXPECT_EQ(pixel(*r, 90, 190)[3], 0);
}

TEST(PdfPages, FailuresReadAsTheirStage) {
  auto bad = raster::render_page(bytes_of("%PDF-1.4 garbage"), 0, 72, {}, std::nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("PDF")) << bad.error();
  std::string pdf = qmtest::pdf_of({{}});
  // The document opens, but index 1 is past its only page, so the error carries the render prefix.
  auto missing = raster::render_page(bytes_of(pdf), 1, 72, {}, std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("PDF render: ")) << missing.error();
}

}  // namespace
