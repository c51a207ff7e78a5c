/*
 * Checks how styled strokes are rewritten as plain fills and strokes before they are drawn. Most
 * tests build a shape with styled_line, give it a stroke type or a round dash, pass it through
 * expand_stroke_styles and compare the resulting points with numbers worked out from the line's
 * length and weight. The helpers that space points, flatten curves and offset lines are also
 * called directly. The last test hands the expanded shapes on to the renderer, to check that the
 * two agree on the limit. No state is shared between tests.
 */
#include "raster/stroke_style.h"

#include <gtest/gtest.h>

#include <cmath>

#include "raster/renderer.h"
#include "shapes.h"

namespace {

udm::VectorShape styled_line(double length, double weight) {
  udm::VectorShape s;
  s.id = "s";
  s.kind = "GraphicLine";
  s.paths = {rt::line_path(0, 0, length, 0)};
  s.stroke = "Color/Red";
  s.stroke_rgb = udm::Rgb{255, 0, 0};
  s.stroke_tint = 50;
  s.stroke_weight_pt = weight;
  return s;
}

udm::VectorShape dotted(udm::VectorShape s, std::vector<double> pattern) {
  s.stroke_dash = udm::StrokeDash{std::move(pattern), true};
  return s;
}

TEST(StrokeStyleKind, Codes) {
  auto s = styled_line(10, 2);
  s.stroke_type = "StrokeStyle/$ID/Wavy";
  EXPECT_EQ(raster::stroke_style_kind(s).code, raster::kStrokeWavy);
  s.stroke_type = "StrokeStyle/$ID/Right Slant Hash";
  EXPECT_EQ(raster::stroke_style_kind(s).code, raster::kStrokeSlantHash);
  s.stroke_type = "StrokeStyle/$ID/thickthin";  // exact, case-sensitive
  EXPECT_EQ(raster::stroke_style_kind(s).code, raster::kStrokeNone);
  // The bare name works as well as the one with the StrokeStyle/$ID/ prefix.
  s.stroke_type = "ThickThin";
  s.stroke_dash = udm::StrokeDash{{3, 2}, false};  // dashed but not round: the type decides
  EXPECT_EQ(raster::stroke_style_kind(s).code, raster::kStrokeThickThin);
  // A zero-length dash and a gap of 4 with round ends give dots at a period of 4. With {0, 0},
  // below, there is no distance to step by, so no style is reported.
  auto dots = dotted(styled_line(10, 2), {0, 4});
  EXPECT_EQ(raster::stroke_style_kind(dots).code, raster::kStrokeRoundDots);
  EXPECT_EQ(raster::stroke_style_kind(dots).period, 4);
  EXPECT_EQ(raster::stroke_style_kind(dotted(styled_line(10, 2), {0, 0})).code, raster::kStrokeNone);

  // Without a stroke colour, or at weight 0, there is nothing to expand, and the shape must come
  // back equal to the input even though its type names a style.
  auto plain = styled_line(10, 2);
  plain.stroke_type = "Wavy";
  plain.stroke.reset();
  EXPECT_EQ(raster::expand_stroke_styles(std::vector<udm::VectorShape>{plain}), std::vector<udm::VectorShape>{plain});
  plain.stroke = "Color/Red";
  plain.stroke_weight_pt = 0;
  EXPECT_EQ(raster::expand_stroke_styles(std::vector<udm::VectorShape>{plain}), std::vector<udm::VectorShape>{plain});
}

TEST(RoundDots, OpenLineHasBothEndsClosedLineNoRepeat) {
  auto out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{dotted(styled_line(100, 2), {0, 4})});
  ASSERT_EQ(out.size(), 1u);
  const auto& dots = out[0];
  // 100 / 4 = 25 intervals, and an open line gets a dot at both ends: 26. The check is an ASSERT
  // because paths[25] is read below.
  ASSERT_EQ(dots.paths.size(), 26u);
  EXPECT_EQ(dots.paths[0].points[0].anchor, (udm::Point{1, 0}));  // radius 1 around (0, 0)
  // points[2] lies opposite points[0] on the circle: the last dot is centred on (100, 0), so with
  // radius 1 its left edge is at 99.
  EXPECT_EQ(dots.paths[25].points[2].anchor, (udm::Point{99, 0}));
  EXPECT_EQ(dots.fill, "Color/Red");
  // Dots are filled circles, so the stroke's colour and tint move to the fill and the stroke
  // itself is cleared.
  EXPECT_EQ(dots.fill_tint, 50);
  EXPECT_EQ(dots.fill_rgb, (udm::Rgb{255, 0, 0}));
  EXPECT_FALSE(dots.stroke || dots.stroke_rgb || dots.stroke_dash);
  EXPECT_EQ(dots.stroke_weight_pt, 0);

  auto square = dotted(styled_line(1, 2), {0, 4});
  square.paths = {rt::rect_path(0, 0, 25, 25)};
  auto closed = raster::expand_stroke_styles(std::vector<udm::VectorShape>{square});
  // The perimeter is 4 * 25 = 100, again 25 intervals, but a 26th dot would land on the first one.
  ASSERT_EQ(closed[0].paths.size(), 25u);
  EXPECT_EQ(closed[0].paths[0].points[0].anchor, (udm::Point{1, 0}));
}

TEST(PointsAlong, RoundingOfTheCount) {
  std::vector<udm::Point> line{{0, 0}, {105, 0}};
  EXPECT_EQ(raster::points_along(line, false, 10, 0, 0).size(), 11u);  // 10.5: 10 intervals
  std::vector<udm::Point> longer{{0, 0}, {106, 0}};
  EXPECT_EQ(raster::points_along(longer, false, 10, 0, 0).size(), 12u);  // 10.6: 11 intervals
  EXPECT_TRUE(raster::points_along(line, false, 0, 0, 0).empty());
  EXPECT_TRUE(raster::points_along(line, false, NAN, 0, 0).empty());
  // A hostile spacing stops at what one picture may draw.
  EXPECT_LE(raster::points_along(line, false, 1e-300, 0, 0).size(), 100'002u);
}

TEST(SlantHash, MarksBetweenTheMargins) {
  auto hash = styled_line(10, 2);
  hash.stroke_type = "Right Slant Hash";
  auto out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{hash});
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].paths.size(), 9u);
  // With a margin of 1 at each end, the nine marks are centred from x = 1 to x = 9. A mark goes
  // from h right of its centre and h above the line to h left and h below, with h = 0.87.
  const double h = 0.435 * 2;
  EXPECT_EQ(out[0].paths[0].points[0].anchor, (udm::Point{1 + h, -h}));
  EXPECT_EQ(out[0].paths[8].points[1].anchor, (udm::Point{9 - h, h}));
  EXPECT_DOUBLE_EQ(out[0].stroke_weight_pt, 0.374);
  EXPECT_TRUE(out[0].paths[0].open);

  // At length 2 the two margins meet, leaving room for one mark; at 1.5 they overlap and none
  // fits.
  hash.paths = {rt::line_path(0, 0, 2, 0)};
  EXPECT_EQ(raster::expand_stroke_styles(std::vector<udm::VectorShape>{hash})[0].paths.size(), 1u);
  hash.paths = {rt::line_path(0, 0, 1.5, 0)};
  out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{hash});
  ASSERT_EQ(out.size(), 1u);  // still a shape, without paths
  EXPECT_TRUE(out[0].paths.empty());
}

TEST(ThickThin, FillCopyThenThickThenThin) {
  auto s = styled_line(1, 2);
  s.paths = {rt::rect_path(0, 0, 20, 10)};
  s.stroke_type = "ThickThin";
  s.fill = "Color/Blue";
  s.fill_rgb = udm::Rgb{0, 0, 255};
  auto out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{s});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].fill, "Color/Blue");
  EXPECT_FALSE(out[0].stroke || out[0].stroke_type);
  EXPECT_EQ(out[0].stroke_weight_pt, 0);
  // The left normal of the first edge (running right along y = 0) points up, to -y.
  EXPECT_DOUBLE_EQ(out[1].stroke_weight_pt, 1.0);
  EXPECT_FALSE(out[1].paths[0].open);
  // The thick line takes half the weight, 1.0, and is shifted outwards by 0.5, so it covers the
  // outer half of the stroke: the corner (20, 0) moves to (20.5, -0.5).
  EXPECT_NEAR(out[1].paths[0].points[1].anchor[0], 20.5, 1e-9);
  EXPECT_NEAR(out[1].paths[0].points[1].anchor[1], -0.5, 1e-9);
  // The thin line sits inside: 0.8334 from the path and 0.3334 wide, it reaches 0.8334 + 0.1667,
  // about 1, which is the inner edge of a stroke of weight 2.
  EXPECT_NEAR(out[2].paths[0].points[1].anchor[0], 20 - 0.8334, 1e-9);
  EXPECT_NEAR(out[2].paths[0].points[1].anchor[1], 0.8334, 1e-9);
  EXPECT_DOUBLE_EQ(out[2].stroke_weight_pt, 0.3334);
  // The fill stays on the first shape alone; repeated here, it would fill the shifted outline as
  // well.
  EXPECT_FALSE(out[1].fill || out[1].fill_rgb);
}

TEST(Wavy, WholeWavesOfAlternatingHalves) {
  auto s = styled_line(100, 1);
  s.stroke_type = "Wavy";
  auto out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{s});
  ASSERT_EQ(out.size(), 1u);
  const auto& wave = out[0].paths.at(0);
  // Anchors stay on the line, one per half-wave: 100 / 2 = 50 halves, so 51 points. Only the
  // handles swing to the sides.
  ASSERT_EQ(wave.points.size(), 51u);  // 25 waves
  EXPECT_TRUE(wave.open);
  EXPECT_EQ(wave.points[1].anchor, (udm::Point{2, 0}));
  // The outer handles at both ends collapse onto their anchors, as no curve continues there.
  EXPECT_EQ(wave.points[0].left, wave.points[0].anchor);
  EXPECT_EQ(wave.points[50].right, wave.points[50].anchor);
  EXPECT_NEAR(wave.points[0].right[1], -0.489, 1e-12);  // first half-wave to one side
  EXPECT_NEAR(wave.points[1].right[1], 0.489, 1e-12);   // the next to the other
  EXPECT_DOUBLE_EQ(out[0].stroke_weight_pt, 0.265);
  // A length of 2 is only half a wave, yet one whole wave is fitted in: two halves, three points.
  s.paths = {rt::line_path(0, 0, 2, 0)};
  EXPECT_EQ(raster::expand_stroke_styles(std::vector<udm::VectorShape>{s})[0].paths[0].points.size(), 3u);
}

TEST(Flatten, CurvesAndDegenerateLines) {
  auto s = styled_line(10, 1);
  // Moving one handle off the line turns the segment into a curve, which is flattened into 24
  // chords: 25 points, ending exactly on the last anchor.
  s.paths[0].points[0].right = {3, 5};
  auto lines = raster::flatten_paths(s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].points.size(), 25u);
  EXPECT_EQ(lines[0].points.back(), (udm::Point{10, 0}));

  auto same = styled_line(0, 1);  // both points at the origin
  same.stroke_type = "Wavy";
  auto out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{same, dotted(same, {0, 4})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].paths.empty());
  EXPECT_TRUE(out[1].paths.empty());
  // A single point has no direction to offset along, so it comes back unmoved.
  EXPECT_TRUE(raster::offset_polyline({{1, 1}}, false, 3) == (std::vector<udm::Point>{{1, 1}}));
}

TEST(StrokeStyles, HostileStylesStayWithinTheCommandLimit) {
  // 200 long lines at a hair's weight would make millions of marks; the expansion stops once the
  // list holds more points than the renderer draws, and the renderer refuses it.
  auto many = styled_line(1000, 0.001);
  // Starts at 1 because styled_line already supplied the line at y = 0. As dots, each line alone
  // would take 1000 / 0.001 = 1,000,000 marks.
  for (int i = 1; i < 200; ++i) many.paths.push_back(rt::line_path(0, i, 1000, i));
  auto curvy = styled_line(1000, 1);
  curvy.paths[0].points.resize(raster::kMaxDrawCommands - 1, udm::PathPoint{{0, 0}, {0, 9}, {9, 9}, std::nullopt});
  curvy.stroke_type = "ThickThin";  // 24 chords a curve, each offset twice
  struct Case {
    const char* style;
    udm::VectorShape shape;
  };
  std::vector<Case> cases{{"round dots", dotted(many, {0, 0.001})}, {"Right Slant Hash", many},
                          {"Wavy", many}, {"ThickThin", curvy}};
  // The indices follow the order of the list above. The cases hold copies, so both can start from
  // the same shape and still get different types.
  cases[1].shape.stroke_type = "Right Slant Hash";
  cases[2].shape.stroke_type = "Wavy";
  raster::Renderer r;
  for (const Case& c : cases) {
    auto out = raster::expand_stroke_styles(std::vector<udm::VectorShape>{c.shape, c.shape});
    size_t points = 0;
    for (const auto& s : out)
      for (const auto& p : s.paths) points += p.points.size();
    // Stopping early must still leave too many points; a list cut to fit would be drawn as if it
    // were complete. The upper bound shows that the expansion did stop.
    EXPECT_GT(points, raster::kMaxDrawCommands) << c.style;
    EXPECT_LT(points, 3 * raster::kMaxDrawCommands) << c.style;
    auto drawn = r.render_shapes(out, 72);
    // An ASSERT, since the error below can only be read when rendering has failed.
    ASSERT_FALSE(drawn) << c.style;
    EXPECT_EQ(drawn.error().message, "shapes need more than 100000 drawing commands; shapes not rasterized");
  }
}

}  // namespace
