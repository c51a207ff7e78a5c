#include <gtest/gtest.h>

#include <cmath>

#include "udm/shape.h"

using namespace udm;

namespace {

ShapePath rect(double x0, double y0, double x1, double y1) {
  return ShapePath{{PathPoint::at(x0, y0), PathPoint::at(x1, y0), PathPoint::at(x1, y1), PathPoint::at(x0, y1)}, false};
}

VectorShape shape_of(std::vector<ShapePath> paths) {
  VectorShape s;
  s.paths = std::move(paths);
  return s;
}

// A quarter circle from (0, 0) to (10, 10) bulging to the upper right.
ShapePath curve() {
  PathPoint a = PathPoint::at(0, 0);
  a.right = {5.5, 0};
  PathPoint b = PathPoint::at(10, 10);
  b.left = {10, 4.5};
  return ShapePath{{a, b}, true};
}

}  // namespace

TEST(AxisRect, Cases) {
  EXPECT_TRUE(ShapePath::is_axis_rect({rect(0, 0, 10, 5)}));
  auto skew_small = rect(0, 0, 10, 5);
  skew_small.points[1].anchor = {10, 0.005};
  skew_small.points[1].left = skew_small.points[1].right = skew_small.points[1].anchor;
  EXPECT_TRUE(ShapePath::is_axis_rect({skew_small}));

  auto rounded = rect(0, 0, 10, 5);
  rounded.points[2].corner = PathCorner{2, CornerKind::Rounded};
  auto handle = rect(0, 0, 10, 5);
  handle.points[0].right = {1, 1};
  auto open = rect(0, 0, 10, 5);
  open.open = true;
  auto five = rect(0, 0, 10, 5);
  five.points.push_back(PathPoint::at(0, 2));
  auto skewed = rect(0, 0, 10, 5);
  skewed.points[1].anchor = {10.01, 0.01};
  skewed.points[1].left = skewed.points[1].right = skewed.points[1].anchor;
  for (const auto& p : {rounded, handle, open, five, skewed}) EXPECT_FALSE(ShapePath::is_axis_rect({p}));
  EXPECT_FALSE(ShapePath::is_axis_rect({}));
  EXPECT_FALSE(ShapePath::is_axis_rect({rect(0, 0, 1, 1), rect(2, 2, 3, 3)}));
}

TEST(ExtremePoints, OnlyStrictlyInsideCurvedSegments) {
  auto ext = path_extreme_points(curve());
  // This quarter arc rises monotonically in both axes: no interior extreme.
  EXPECT_TRUE(ext.empty());
  // An arch from (0,0) to (10,0) through y=-7.5 has one extreme in y at t=0.5.
  PathPoint a = PathPoint::at(0, 0);
  a.right = {0, -10};
  PathPoint b = PathPoint::at(10, 0);
  b.left = {10, -10};
  auto arch = path_extreme_points(ShapePath{{a, b}, true});
  ASSERT_EQ(arch.size(), 1u);
  EXPECT_NEAR(arch[0][0], 5, 1e-9);
  EXPECT_NEAR(arch[0][1], -7.5, 1e-9);
  // Closed: the segment back to the first point counts too.
  auto closed = path_extreme_points(ShapePath{{a, b}, false});
  EXPECT_EQ(closed.size(), 1u);
  EXPECT_TRUE(path_extreme_points(ShapePath{{a}, false}).empty());
  EXPECT_EQ(path_bound_points(ShapePath{{a, b}, true}).size(), 3u);
}

TEST(Bounds, StrokesButtEndsAndClips) {
  EXPECT_FALSE(shape_bounds(std::vector<VectorShape>{}).has_value());
  EXPECT_FALSE(geometry_bounds(std::vector<VectorShape>{shape_of({})}).has_value());
  auto point = geometry_bounds(std::vector<VectorShape>{shape_of({ShapePath{{PathPoint::at(3, 4)}, true}})});
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(*point, (Box{3, 4, 3, 4}));

  VectorShape line = shape_of({ShapePath{{PathPoint::at(0, 0), PathPoint::at(10, 0)}, true}});
  line.stroke_weight_pt = 4;
  line.stroke_rgb = Rgb{0, 0, 0};
  EXPECT_EQ(*geometry_bounds(std::vector<VectorShape>{line}), (Box{0, 0, 10, 0}));
  EXPECT_EQ(*shape_bounds(std::vector<VectorShape>{line}), (Box{0, -2, 10, 2}));
  // Without a stroke colour the stroke does not count.
  VectorShape no_colour = line;
  no_colour.stroke_rgb.reset();
  EXPECT_EQ(*shape_bounds(std::vector<VectorShape>{no_colour}), (Box{0, 0, 10, 0}));
  // A curved first segment gets the full square at its first point.
  VectorShape curved = line;
  curved.paths[0].points[0].right = {3, 1};
  auto b = *shape_bounds(std::vector<VectorShape>{curved});
  EXPECT_DOUBLE_EQ(b[0], -2);

  VectorShape boxed = shape_of({rect(0, 0, 10, 10)});
  boxed.clip = {{rect(20, 20, 30, 30)}};
  EXPECT_FALSE(shape_bounds(std::vector<VectorShape>{boxed}).has_value());
  boxed.clip = {{rect(10, 0, 20, 10)}};  // touches along an edge only
  EXPECT_FALSE(shape_bounds(std::vector<VectorShape>{boxed}).has_value());
  boxed.clip = {{rect(5, -5, 20, 5)}};
  EXPECT_EQ(*shape_bounds(std::vector<VectorShape>{boxed}), (Box{5, 0, 10, 5}));

  // The reference form gives the same answer.
  std::vector<const VectorShape*> refs{&boxed, &line};
  EXPECT_EQ(shape_bounds(refs), shape_bounds(std::vector<VectorShape>{boxed, line}));
}

TEST(Bounds, NanCoordinatesAreIgnoredByMinMax) {
  VectorShape a = shape_of({rect(0, 0, 10, 10)});
  VectorShape b = shape_of({rect(std::nan(""), 0, 20, 5)});
  auto box = geometry_bounds(std::vector<VectorShape>{a, b});
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ((*box)[0], 0);
  EXPECT_EQ((*box)[2], 20);
}

namespace {
GradientFeather two_stop(double midpoint) {
  GradientFeather g;
  g.stops = {{0, 1, 0.5}, {1, 0, midpoint}};
  g.start = Point{0, 0};
  g.length = 100;
  return g;
}
}  // namespace

TEST(GradientFeather, OpacityAlongTheRamp) {
  auto g = two_stop(0.5);
  EXPECT_NEAR(g.alpha_at({50, 0}), 0.5, 1e-12);
  EXPECT_NEAR(g.alpha_at({-10, 0}), 1.0, 1e-12);
  EXPECT_NEAR(g.alpha_at({200, 0}), 0.0, 1e-12);
  auto m3 = two_stop(0.3);
  EXPECT_NEAR(m3.alpha_at({30, 0}), 0.5, 1e-12);
  // Positive angles turn counter-clockwise on a y-down page: 90° runs upwards.
  auto up = two_stop(0.5);
  up.angle_deg = 90;
  EXPECT_NEAR(up.alpha_at({0, -50}), 0.5, 1e-9);

  GradientFeather abrupt;
  abrupt.stops = {{0, 1, 0.5}, {0.5, 1, 0.5}, {0.5, 0.2, 0.5}, {1, 0, 0.5}};
  abrupt.start = Point{0, 0};
  abrupt.length = 100;
  EXPECT_NEAR(abrupt.alpha_at({50, 0}), 1.0, 1e-12);
  EXPECT_NEAR(abrupt.alpha_at({50.0001, 0}), 0.2, 1e-4);
}

TEST(GradientFeather, RadialWithoutStartUsesBounds) {
  GradientFeather g;
  g.kind = GradientKind::Radial;
  g.stops = {{0, 0, 0.5}, {1, 1, 0.5}};  // opacity equals position
  g.bounds = {0, 0, 100, 50};
  EXPECT_NEAR(g.alpha_at({50, 25}), 0.015, 1e-12);
  EXPECT_NEAR(g.alpha_at({100, 25}), 0.933, 1e-12);
}

TEST(GradientFeather, DegenerateTransformStillChains) {
  auto g = two_stop(0.5);
  g.transform = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(g.alpha_at({50, 0}), 1.0);
  g.next = std::make_unique<GradientFeather>(two_stop(0.5));
  EXPECT_NEAR(g.alpha_at({50, 0}), 0.5, 1e-12);
  GradientFeather copy = g;  // deep copy of the chain
  EXPECT_EQ(copy, g);
  EXPECT_NE(copy.next.get(), g.next.get());
  EXPECT_EQ(GradientFeather().alpha_at({0, 0}), 1.0);  // no stops
}

TEST(GradientFeather, PreparedFieldGivesAlphaAt) {
  // A chain of every kind: linear and radial, from a start and over bounds, rotated and moved.
  auto g = two_stop(0.3);
  g.angle_deg = 30;
  g.transform = {0.8, 0.2, -0.1, 1.1, 5, 7};
  GradientFeather radial;
  radial.kind = GradientKind::Radial;
  radial.stops = {{0, 0, 0.5}, {1, 1, 0.7}};
  radial.bounds = {0, 0, 100, 50};
  GradientFeather over_bounds = radial;
  over_bounds.kind = GradientKind::Linear;
  over_bounds.angle_deg = -45;
  GradientFeather radial_from_start = radial;
  radial_from_start.start = Point{40, 20};
  radial_from_start.length = 35;
  radial_from_start.transform = {1.2, 0, 0.3, 0.9, -4, 2};
  over_bounds.next = std::make_unique<GradientFeather>(radial_from_start);
  radial.next = std::make_unique<GradientFeather>(over_bounds);
  g.next = std::make_unique<GradientFeather>(radial);
  FeatherField field(g);
  for (double x = -20; x <= 120; x += 7.3)
    for (double y = -10; y <= 60; y += 5.9) EXPECT_EQ(field({x, y}), g.alpha_at({x, y})) << x << "," << y;
  // A row of pixel centres gives the same factors, to the bit, rows of odd and even lengths alike.
  for (size_t width : {23u, 24u, 1u}) {
    std::vector<double> row(width);
    for (double y = -10; y <= 60; y += 5.9) {
      field.row(-20, 6.1, y, row);
      for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(row[i], g.alpha_at({-20 + (i + 0.5) * 6.1, y})) << i << "," << y;
    }
  }
}

TEST(GradientFeather, RowsGiveWhatTheFieldGives) {
  // Feathers whose transforms only scale and move (split into column and row parts), of every
  // kind and angle, alone and chained, and chains with a turned link among them; rows at
  // repeated and changing heights, so that rows and pixels that repeat are met and rows that
  // only seem to repeat are not taken for the last one.
  auto linear = [](double angle, Transform t) {
    auto g = two_stop(0.3);
    g.angle_deg = angle;
    g.transform = t;
    return g;
  };
  GradientFeather radial;
  radial.kind = GradientKind::Radial;
  radial.stops = {{0, 0.1, 0.5}, {0.6, 0.9, 0.3}, {1, 1, 0.7}};
  radial.bounds = {0, 0, 100, 50};
  radial.transform = {1.5, 0, 0, 0.5, 3, -8};
  GradientFeather radial_from_start = radial;
  radial_from_start.start = Point{40, 20};
  radial_from_start.length = 35;
  GradientFeather over_bounds = radial;
  over_bounds.kind = GradientKind::Linear;
  over_bounds.angle_deg = 90;
  GradientFeather flat_bounds = over_bounds;  // no extent along the angle: every position 0
  flat_bounds.angle_deg = 0;
  flat_bounds.bounds = {10, 0, 10, 50};
  auto chain = [](std::vector<GradientFeather> links) {
    for (size_t i = links.size() - 1; i > 0; --i) links[i - 1].next = std::make_unique<GradientFeather>(std::move(links[i]));
    return std::move(links[0]);
  };
  std::vector<GradientFeather> feathers;
  feathers.push_back(linear(0, {1, 0, 0, 1, 698.8, -410}));
  feathers.push_back(linear(90, {1, 0, 0, 1, 0.5, -1745.26}));
  feathers.push_back(linear(30, {-1, 0, 0, 2, 5, 7}));
  feathers.push_back(linear(180, kIdentity));
  feathers.push_back(radial);
  feathers.push_back(radial_from_start);
  feathers.push_back(over_bounds);
  feathers.push_back(flat_bounds);
  feathers.push_back(chain({linear(0, kIdentity), linear(90, {1, 0, 0, 1, 2, 3})}));
  feathers.push_back(chain({linear(90, kIdentity), linear(45, {0.8, 0.2, -0.1, 1.1, 5, 7}), radial}));
  size_t repeats = 0;
  for (size_t f = 0; f < feathers.size(); ++f) {
    const FeatherField field(feathers[f]);
    for (size_t width : {37u, 1u}) {
      FeatherRows rows(field, -20, 0.48, width);
      std::vector<double> expected(width), before;
      for (double y : {-10.0, -10.0, -9.52, 0.0, 0.0, 24.4, 31.9, 31.9, 60.0}) {
        field.row(-20, 0.48, y, expected);
        const std::span<const double> got = rows.row(y);
        ASSERT_EQ(got.size(), width);
        for (size_t i = 0; i < width; ++i) EXPECT_EQ(got[i], expected[i]) << "feather " << f << " at " << i << "," << y;
        // A row given again is the row before it.
        if (rows.repeated()) {
          EXPECT_EQ(std::vector<double>(got.begin(), got.end()), before) << "feather " << f << " at " << y;
        }
        repeats += rows.repeated();
        before.assign(got.begin(), got.end());
      }
    }
  }
  EXPECT_GT(repeats, 0u);
}

TEST(DirectionalFeather, SquaredFadeFromEdges) {
  DirectionalFeather f;
  f.left_pt = 10;
  Box box{0, 0, 100, 100};
  EXPECT_NEAR(f.alpha_at(box, {5, 50}), 0.25, 1e-12);
  EXPECT_NEAR(f.alpha_at(box, {10, 50}), 1.0, 1e-12);
  EXPECT_NEAR(f.alpha_at(box, {-3, 50}), 0.0, 1e-12);
  EXPECT_EQ(DirectionalFeather().alpha_at(box, {0, 0}), 1.0);
}
