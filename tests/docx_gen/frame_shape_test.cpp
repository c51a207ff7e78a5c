// A picture's frame shape in its own pixels: the shape test, the coverage multiply and the cut
// to the visible area.
#include <gtest/gtest.h>

#include "images/feather.h"

namespace {

using udm::PathPoint;

udm::ShapePath square(double x0, double y0, double x1, double y1) {
  udm::ShapePath p;
  p.points = {PathPoint::at(x0, y0), PathPoint::at(x1, y0), PathPoint::at(x1, y1), PathPoint::at(x0, y1)};
  return p;
}

udm::ImageRef box(double w, double h) {
  udm::ImageRef image;
  image.width_pt = w;
  image.height_pt = h;
  return image;
}

std::vector<uint8_t> opaque(uint32_t w, uint32_t h) { return std::vector<uint8_t>(size_t{w} * h * 4, 255); }
uint8_t alpha(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) { return px[(size_t{y} * w + x) * 4 + 3]; }

TEST(ShapeTest, BoxIsHalfOpenClipIsEvenOdd) {
  auto plain = images::shape_test(box(10, 6));
  EXPECT_TRUE(plain(0, 0));
  EXPECT_FALSE(plain(10, 3));  // the right edge is outside
  EXPECT_FALSE(plain(5, 6));   // so is the bottom
  EXPECT_TRUE(plain(9.999, 5.999));

  auto framed = box(20, 20);
  framed.clip = std::vector<udm::ShapePath>{square(0, 0, 20, 20), square(5, 5, 15, 15)};  // a frame with a hole
  auto test = images::shape_test(framed);
  EXPECT_TRUE(test(2, 2));
  EXPECT_FALSE(test(10, 10));
  EXPECT_FALSE(test(25, 10));
  // A curved clip is followed through its twelve steps: a circle-ish outline holds its centre.
  auto round = box(20, 20);
  udm::ShapePath circle;
  circle.points = {{{10, 0}, {4.5, 0}, {15.5, 0}, std::nullopt},
                   {{20, 10}, {20, 4.5}, {20, 15.5}, std::nullopt},
                   {{10, 20}, {15.5, 20}, {4.5, 20}, std::nullopt},
                   {{0, 10}, {0, 15.5}, {0, 4.5}, std::nullopt}};
  round.clip = std::vector<udm::ShapePath>{circle};
  EXPECT_TRUE(images::shape_test(round)(10, 10));
  EXPECT_FALSE(images::shape_test(round)(1, 1));
}

TEST(ShapeAlpha, CornersClipsAndPlainPictures) {
  auto px = opaque(10, 10);
  images::shape_alpha(px, 10, 10, box(10, 10));  // no frame shape: untouched
  EXPECT_EQ(px, opaque(10, 10));

  auto rounded = box(10, 10);
  rounded.corner_radius_pt = 3;
  images::shape_alpha(px, 10, 10, rounded);
  EXPECT_EQ(alpha(px, 10, 0, 0), 0);
  EXPECT_EQ(alpha(px, 10, 5, 0), 255);  // straight edges keep their alpha
  EXPECT_EQ(alpha(px, 10, 0, 5), 255);

  // A radius of 20 on a 10 × 6 box acts as 3.
  auto wide = box(10, 6);
  wide.corner_radius_pt = 20;
  auto a = opaque(10, 6), b = opaque(10, 6);
  images::shape_alpha(a, 10, 6, wide);
  wide.corner_radius_pt = 3;
  images::shape_alpha(b, 10, 6, wide);
  EXPECT_EQ(a, b);
  EXPECT_EQ(alpha(a, 10, 5, 3), 255);

  // Two of four samples inside a slanted clip edge: half the alpha, rounded down.
  auto slanted = box(4, 4);
  udm::ShapePath quad;
  quad.points = {PathPoint::at(0, 0), PathPoint::at(3, 0), PathPoint::at(3.2, 4), PathPoint::at(0, 4)};
  slanted.clip = std::vector<udm::ShapePath>{quad};
  auto d = opaque(2, 2);
  d[(0 * 2 + 1) * 4 + 3] = 201;
  images::shape_alpha(d, 2, 2, slanted);
  EXPECT_EQ(alpha(d, 2, 1, 0), 100);  // 201 × 2 / 4
  EXPECT_EQ(alpha(d, 2, 1, 1), 127);
  EXPECT_EQ(alpha(d, 2, 0, 1), 255);

  auto holed = box(20, 20);
  holed.clip = std::vector<udm::ShapePath>{square(0, 0, 20, 20), square(5, 5, 15, 15)};
  auto h = opaque(20, 20);
  images::shape_alpha(h, 20, 20, holed);
  EXPECT_EQ(alpha(h, 20, 10, 10), 0);
  EXPECT_EQ(alpha(h, 20, 2, 2), 255);
}

images::Rgba picture(uint32_t w, uint32_t h) {
  images::Rgba r;
  r.width = w;
  r.height = h;
  r.data.resize(size_t{w} * h * 4);
  for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = static_cast<uint8_t>(i / 4);
  r.has_alpha = true;
  return r;
}

TEST(FeatherCrop, VisiblePartAtLeastOnePixel) {
  auto p = picture(3, 2);
  EXPECT_EQ(images::feather::crop(p, std::nullopt).data, p.data);
  EXPECT_EQ(images::feather::crop(p, std::array<double, 4>{0, 0, 0, 0}).data, p.data);
  EXPECT_EQ(images::feather::crop(p, std::array<double, 4>{-0.2, -0.2, -0.2, -0.2}).data, p.data);
  auto column = images::feather::crop(p, std::array<double, 4>{0.5, 0, 0.5, 0});
  EXPECT_EQ(column.width, 1u);  // x0 = 2, x1 raised to 3
  EXPECT_EQ(column.height, 2u);
  EXPECT_EQ(column.data[0], 2);
  EXPECT_TRUE(column.has_alpha);
  // A picture without pixels comes back as it is.
  auto empty = picture(0, 4);
  auto cut = images::feather::crop(empty, std::array<double, 4>{0.1, 0.1, 0.1, 0.1});
  EXPECT_EQ(cut.width, 0u);
  EXPECT_EQ(cut.height, 4u);
  EXPECT_TRUE(cut.data.empty());
}

}  // namespace
