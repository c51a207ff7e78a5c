// Feathered layers, baked blends, drop shadows and backdrops of the renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "raster/renderer.h"
#include "shapes.h"

namespace {

using rt::rect;

udm::GradientFeather fade_right(double length) {
  udm::GradientFeather f;
  f.start = udm::Point{0, 0};
  f.length = length;
  f.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
  return f;
}

TEST(FeatheredLayers, GradientFeatherMultipliesAlphaAtPixelCentres) {
  auto s = rect("f", 0, 0, 100, 20, {255, 0, 0});
  s.feather = fade_right(100);
  raster::Renderer r;
  auto raster = r.render_shapes(std::vector<udm::VectorShape>{s}, 72);
  ASSERT_TRUE(raster) << raster.error().message;
  rt::Image img = rt::decode(raster->png);
  EXPECT_EQ(img.at(10, 10), (std::array<uint8_t, 4>{255, 0, 0, 228}));  // 255 × 0.895
  EXPECT_EQ(img.alpha(90, 10), 24);                                     // 255 × 0.095
}

TEST(FeatheredLayers, EdgePixelsFadeFromTheirOwnAlpha) {
  // A triangle's slanted edge gives every row pixels of many alphas under one factor (a feather
  // running down the picture): each fades from its own alpha, as the unfeathered picture shows.
  udm::VectorShape s;
  s.id = "t";
  s.kind = "Polygon";
  s.paths = {udm::ShapePath{}};
  s.paths[0].points = {udm::PathPoint::at(0, 0), udm::PathPoint::at(60, 40), udm::PathPoint::at(0, 40)};
  s.fill = "Color/Fill";
  s.fill_rgb = udm::Rgb{0, 90, 200};
  raster::Renderer r;
  auto plain = r.render_shapes(std::vector<udm::VectorShape>{s}, 144);
  s.feather = fade_right(40);
  s.feather->angle_deg = -90;
  auto faded = r.render_shapes(std::vector<udm::VectorShape>{s}, 144);
  ASSERT_TRUE(plain && faded);
  const rt::Image a = rt::decode(plain->png), b = rt::decode(faded->png);
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);
  int edge_pixels = 0;
  for (uint32_t y = 0; y < a.h; ++y)
    for (uint32_t x = 0; x < a.w; ++x) {
      const uint8_t before = a.alpha(x, y);
      if (before < 2) continue;  // clear, or bled from clear
      edge_pixels += before < 255;
      const double factor = s.feather->alpha_at({(x + 0.5) / 2, (y + 0.5) / 2});
      const uint8_t want = raster::faded_alpha(before * std::clamp(factor, 0.0, 1.0));
      if (want == 0)
        EXPECT_LE(b.alpha(x, y), 1) << x << "," << y;
      else
        EXPECT_EQ(b.alpha(x, y), want) << x << "," << y;
    }
  EXPECT_GT(edge_pixels, 60);
}

TEST(FeatheredLayers, EveryRowFadesUnderItsOwnFactors) {
  // A box of equal rows under feathers running across, down, slanted and from an offset start:
  // every pixel is its alpha times the feather at its centre, whichever rows repeat.
  for (double angle : {0.0, -90.0, 90.0, 30.0, 180.0}) {
    auto s = rect("f", 0, 0, 50, 30, {10, 200, 90});
    s.feather = fade_right(40);
    s.feather->angle_deg = angle;
    s.feather->start = udm::Point{5, 25};
    auto drawn = raster::Renderer().render_shapes(std::vector<udm::VectorShape>{s}, 144);
    ASSERT_TRUE(drawn);
    const rt::Image img = rt::decode(drawn->png);
    ASSERT_EQ(img.w, 100u);
    ASSERT_EQ(img.h, 60u);
    for (uint32_t y = 0; y < img.h; ++y)
      for (uint32_t x = 0; x < img.w; ++x) {
        const double factor = s.feather->alpha_at({(x + 0.5) / 2, (y + 0.5) / 2});
        const uint8_t want = raster::faded_alpha(255 * std::clamp(factor, 0.0, 1.0));
        if (want == 0)
          EXPECT_LE(img.alpha(x, y), 1) << angle << ": " << x << "," << y;
        else
          ASSERT_EQ(img.alpha(x, y), want) << angle << ": " << x << "," << y;
      }
  }
}

TEST(FeatheredLayers, AGroupIsFadedOnceAsOnePiece) {
  auto a = rect("a", 0, 0, 60, 20, {0, 0, 255}), b = rect("b", 40, 0, 100, 20, {0, 255, 0});
  a.group_feather = b.group_feather = {{fade_right(100), "g1"}};
  auto c = rect("c", 0, 30, 100, 40, {0, 0, 0});
  raster::Renderer r;
  auto raster = r.render_shapes(std::vector<udm::VectorShape>{a, b, c}, 72);
  ASSERT_TRUE(raster) << raster.error().message;
  rt::Image img = rt::decode(raster->png);
  EXPECT_EQ(img.at(50, 10), (std::array<uint8_t, 4>{0, 255, 0, 126}));  // the overlap: 255 × 0.495, once
  EXPECT_EQ(img.at(50, 35), (std::array<uint8_t, 4>{0, 0, 0, 255}));    // the plain run after it

  // Different group ids at the same depth are two runs, each faded on its own.
  b.group_feather[0].id = "g2";
  raster = r.render_shapes(std::vector<udm::VectorShape>{a, b}, 72);
  ASSERT_TRUE(raster);
  img = rt::decode(raster->png);
  // Each faded by itself: 0.495 over 0.495 covers 0.744, and the blue shows through.
  EXPECT_EQ(img.alpha(50, 10), 190);
  EXPECT_GT(img.at(50, 10)[2], 0);
}

TEST(FeatheredLayers, EffectsKeepUnfeatheredPartsAsTheyWere) {
  auto plain = rect("p", 0, 0, 50, 50, {20, 120, 220});
  auto other = rect("o", 60, 0, 100, 50, {250, 250, 250});
  raster::Renderer r;
  auto before = r.render_shapes(std::vector<udm::VectorShape>{plain, other}, 72);
  udm::InnerShadow shadow;
  shadow.blend = "Normal";
  shadow.opacity_pct = 100;
  shadow.size_pt = 3;
  shadow.offset = {4, 4};
  other.inner_shadow = shadow;
  auto after = r.render_shapes(std::vector<udm::VectorShape>{plain, other}, 72);
  ASSERT_TRUE(before && after);
  rt::Image b = rt::decode(before->png), a = rt::decode(after->png);
  for (uint32_t y = 0; y < 50; y += 7)
    for (uint32_t x = 0; x < 50; x += 7) EXPECT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
  EXPECT_LT(a.at(62, 2)[0], 80);   // the shadow's dark edge, top left inside the shape
  EXPECT_EQ(a.at(98, 48)[0], 250);  // away from it
}

// An ink channel as a grey: the amount of one ink in each shape's fill, by swatch name.
class InkChannel : public raster::ShapeColors {
 public:
  InkChannel(size_t channel) : channel_(channel) {}
  std::optional<udm::Rgb> fill(const udm::VectorShape& s) const override {
    double k = (channel_ == 3 && s.fill) ? std::stod(s.fill->substr(1)) / 100 : 0;
    uint8_t g = static_cast<uint8_t>(std::lround(255 * (1 - k)));
    return udm::Rgb{g, g, g};
  }
  std::optional<udm::Rgb> stroke(const udm::VectorShape&) const override { return std::nullopt; }
  std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill&, size_t, size_t, double) const override {
    return std::nullopt;
  }

 private:
  size_t channel_;
};

TEST(Blending, MultiplyOverBelowAndOverWhite) {
  auto below = rect("b", 0, 0, 20, 20, {200, 200, 200});
  auto top = rect("t", 5, 5, 15, 15, {128, 128, 128});
  raster::Renderer r;
  auto baked = r.render_blended(std::vector<udm::VectorShape>{below}, std::vector<udm::VectorShape>{top}, "Multiply", 72);
  ASSERT_TRUE(baked) << baked.error().message;
  EXPECT_EQ(baked->bounds_pt, (udm::Box{5, 5, 15, 15}));
  EXPECT_EQ(rt::decode(baked->png).at(5, 5), (std::array<uint8_t, 4>{100, 100, 100, 255}));
  auto white = r.render_blended(std::vector<udm::VectorShape>{}, std::vector<udm::VectorShape>{top}, "Screen", 72);
  ASSERT_TRUE(white);
  EXPECT_EQ(rt::decode(white->png).at(5, 5), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  auto hue = r.render_blended(std::vector<udm::VectorShape>{below}, std::vector<udm::VectorShape>{top}, "Hue", 72);
  EXPECT_EQ(hue.error(), (raster::Diagnostic{"DOCX027", "blend mode Hue cannot be baked (non-separable)"}));
}

TEST(Blending, InkSpaceMultiplyMixesInkAmounts) {
  auto below = rect("b", 0, 0, 10, 10, {0, 0, 0});
  below.fill = "K10";
  auto top = rect("t", 0, 0, 10, 10, {0, 0, 0});
  top.fill = "K100";
  top.opacity_pct = 25;
  top.unsupported = {"transparency_cmyk_blend"};  // this bake does blend in CMYK: no note
  raster::InkSpace ink;
  for (size_t c = 0; c < 4; ++c) ink.channels[c] = std::make_shared<InkChannel>(c);
  std::map<int, int> asked;  // K byte asked -> times
  ink.to_rgb = [&](const std::array<double, 4>& k) {
    ++asked[static_cast<int>(std::lround(k[3] * 255 / 100))];
    uint8_t g = static_cast<uint8_t>(std::lround(255 * (1 - k[3] / 100)));
    return udm::Rgb{g, g, g};
  };
  raster::Renderer r;
  auto baked = r.render_blended_ink(std::vector<udm::VectorShape>{below}, std::vector<udm::VectorShape>{top},
                                    "Multiply", 72, {}, ink);
  ASSERT_TRUE(baked) << baked.error().message;
  EXPECT_TRUE(baked->diagnostics.empty());
  // K10 below (its grey 230 reads back as byte 25), K100 at 25 % above: K32.5 (0.1 + 0.25 × 0.9),
  // byte 83.
  EXPECT_EQ(asked, (std::map<int, int>{{25, 1}, {83, 1}}));  // one profile call per ink set
  const double a = 64 / 255.0;
  const double want = std::lround(255 * (1 - 83 / 255.0)), under = std::lround(255 * (1 - 25 / 255.0));
  const auto px = rt::decode(baked->png).at(5, 5);
  EXPECT_EQ(px[0], std::lround(std::clamp((want - under * (1 - a)) / a, 0.0, 255.0)));
  EXPECT_EQ(px[3], 64);
}

TEST(DropShadow, BlursOnePieceAndMovesByTheOffset) {
  auto a = rect("a", 10, 10, 30, 30, {0, 0, 0}), b = rect("b", 20, 20, 40, 40, {0, 0, 0});
  raster::Renderer r;
  auto sharp = r.render_drop_shadow(std::vector<udm::VectorShape>{a, b}, {2, 3}, 0, {10, 20, 30}, 0.5, 72);
  ASSERT_TRUE(sharp) << sharp.error().message;
  EXPECT_EQ(sharp->bounds_pt, (udm::Box{11, 12, 43, 44}));  // grown by one pixel, moved by the offset
  rt::Image img = rt::decode(sharp->png);
  EXPECT_EQ(img.at(15, 15), (std::array<uint8_t, 4>{10, 20, 30, 128}));  // the overlap casts once
  EXPECT_LE(img.alpha(0, 0), 1);  // the pad holds only bled edge pixels
  EXPECT_TRUE(sharp->diagnostics.empty());

  auto soft = r.render_drop_shadow(std::vector<udm::VectorShape>{a}, {0, 0}, 2, {0, 0, 0}, 1, 72);
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->bounds_pt, (udm::Box{3, 3, 37, 37}));
  img = rt::decode(soft->png);
  EXPECT_GT(img.alpha(5, 17), 0);    // the blur reaches past the edge
  EXPECT_EQ(img.alpha(17, 17), 255);  // the middle stays solid
  auto over = r.render_drop_shadow(std::vector<udm::VectorShape>{a}, {0, 0}, 2, {0, 0, 0}, 1, 72, {100});
  EXPECT_EQ(over.error().message, "34x34 px exceeds the 100 px budget; shadow not rasterized");
}

TEST(Backdrop, WhitePaperAndResampling) {
  raster::Renderer r;
  auto none = r.render_backdrop(std::vector<udm::VectorShape>{}, {0, 0, 10, 10}, 4, 3);
  EXPECT_EQ(*none, std::vector<uint8_t>(4 * 3 * 4, 255));
  EXPECT_TRUE(r.render_backdrop(std::vector<udm::VectorShape>{rect("b", 0, 0, 9, 9, {0, 0, 0})}, {0, 0, 10, 10}, 0, 5)
                  ->empty());
  // A region 10 × 10.5 pt drawn 10 px wide comes out 11 px tall and is resampled to 10.
  std::vector<udm::VectorShape> below{rect("b", 0, 0, 10, 5, {0, 0, 0})};
  auto back = r.render_backdrop(below, {0, 0, 10, 10.5}, 10, 10);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 10u * 10 * 4);
  EXPECT_EQ((*back)[(2 * 10 + 2) * 4], 0);     // under the black shape
  EXPECT_EQ((*back)[(9 * 10 + 2) * 4], 255);   // white paper
  EXPECT_EQ((*back)[(9 * 10 + 2) * 4 + 3], 255);
}

}  // namespace
