// Pages painted whole in one opaque colour (their last column and top row perhaps in part), or by
// one rectangle alone in a group of constant opacity, are filled without the interpreter: every such picture must come out as the interpreter draws it,
// and everything else must still go to it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "raster/renderer.h"
#include "shapes.h"

namespace {

using rt::rect;
using Shapes = std::vector<udm::VectorShape>;

// A stroked line without a fill. The stroke reaches half the weight to either side, so a level
// rule at y = 10 of weight 2 covers y from 9 to 11 and can fill a picture just as a rectangle
// does.
udm::VectorShape rule(double x0, double y0, double x1, double y1, double weight, udm::Rgb rgb) {
  udm::VectorShape s;
  s.id = "rule";
  s.kind = "GraphicLine";
  s.paths = {rt::line_path(x0, y0, x1, y1)};
  s.stroke = "Color/Rule";
  s.stroke_rgb = rgb;
  s.stroke_weight_pt = weight;
  return s;
}

// A provider that converts one swatch itself, as the document's profile would.
class SpotColors final : public raster::ShapeColors {
 public:
  std::optional<udm::Rgb> fill(const udm::VectorShape& s) const override { return convert(s.fill); }
  std::optional<udm::Rgb> stroke(const udm::VectorShape& s) const override { return convert(s.stroke); }
  std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill&, size_t, size_t, double) const override {
    return std::nullopt;
  }

 private:
  // An absent swatch compares unequal to the name, so shapes without one also get no answer, as do
  // all swatches but the one converted here.
  static std::optional<udm::Rgb> convert(const std::optional<std::string>& swatch) {
    if (swatch == "Color/Spot") return udm::Rgb{3, 141, 254};
    return std::nullopt;
  }
};

struct Drawn {
  std::expected<raster::Raster, raster::Diagnostic> picture;
  uint64_t runs = 0;  // programs the interpreter ran for it
};

// Draws one picture and counts the interpreter's runs as the difference of a counter read before
// and after. The counter does not belong to the renderer, so nothing else may draw in the
// meantime.
Drawn draw(raster::Renderer& r, const Shapes& shapes, double dpi, std::optional<udm::Point> page) {
  const uint64_t before = raster::interpreter_runs();
  auto picture = page ? r.render_page(shapes, (*page)[0], (*page)[1], dpi) : r.render_shapes(shapes, dpi);
  return {std::move(picture), raster::interpreter_runs() - before};
}

// Both settings are applied to a renderer given up with std::move and hand one back, hence the
// reassignment at each step.
raster::Renderer renderer(bool white, std::shared_ptr<const raster::ShapeColors> colors, bool interpreter_only) {
  raster::Renderer r = white ? raster::Renderer::on_white() : raster::Renderer();
  if (colors) r = std::move(r).with_colors(colors);
  if (interpreter_only) r = std::move(r).through_interpreter();
  return r;
}

// The picture the renderer draws equals the interpreter's, byte for byte (the same pixels make
// the same file); returns whether the interpreter was left out.
bool same_as_interpreter(const std::string& name, const Shapes& shapes, double dpi,
                         std::optional<udm::Point> page = std::nullopt, bool white = false,
                         std::shared_ptr<const raster::ShapeColors> colors = nullptr) {
  // The two renderers differ only in the last argument: the reference is forced through the
  // interpreter, the other one chooses its own way.
  raster::Renderer reference = renderer(white, colors, true), tried = renderer(white, colors, false);
  const Drawn want = draw(reference, shapes, dpi, page);
  const Drawn got = draw(tried, shapes, dpi, page);
  // Shows that the reference really came from the interpreter; otherwise a direct fill could be
  // compared with itself.
  EXPECT_EQ(want.runs, 1u) << name;
  EXPECT_EQ(got.picture.has_value(), want.picture.has_value()) << name;
  // Without two pictures there is nothing to compare, and the case counts as not filled directly.
  if (!want.picture || !got.picture) return false;
  EXPECT_EQ(got.picture->width_px, want.picture->width_px) << name;
  EXPECT_EQ(got.picture->height_px, want.picture->height_px) << name;
  EXPECT_EQ(got.picture->bounds_pt, want.picture->bounds_pt) << name;
  EXPECT_EQ(got.picture->diagnostics, want.picture->diagnostics) << name;
  // The files are decoded only when their bytes differ, to tell how many pixels are wrong and
  // where the first one is.
  if (got.picture->png != want.picture->png) {
    const rt::Image a = rt::decode(got.picture->png), b = rt::decode(want.picture->png);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < std::min(a.rgba.size(), b.rgba.size()); i += 4)
      if (!std::equal(&a.rgba[i], &a.rgba[i] + 4, &b.rgba[i]) && differ++ == 0) first = i / 4;
    // The index of the first differing pixel is split into column and row; the lower limit of 1
    // keeps an empty picture from causing a division by zero.
    ADD_FAILURE() << name << ": " << differ << " pixel(s) differ from the interpreter's, the first at " << first % std::max(1u, b.w)
                  << "," << first / std::max(1u, b.w) << " (" << b.w << "x" << b.h << ")";
  }
  return got.runs == 0;
}

TEST(FlatPages, FilledWithoutTheInterpreterToItsPixels) {
  const udm::Rgb red{200, 30, 40}, ink{12, 34, 56};
  struct Case {
    std::string name;
    Shapes shapes;
    double dpi;
    std::optional<udm::Point> page;
  };
  // Shapes are painted in list order, so the later one lies on top.
  auto over = [](udm::VectorShape below, udm::VectorShape above) { return Shapes{std::move(below), std::move(above)}; };
  // A negative group value means no group at all, which is not the same case as a group at 100 %.
  auto faded = [](udm::VectorShape s, double own, double group) {
    s.opacity_pct = own;
    if (group >= 0) s.group_opacity = {{"g", group}};
    return Shapes{std::move(s)};
  };
  auto nothing = rect("empty", 0, 0, 10, 10, red);
  nothing.fill_rgb.reset();
  // Unlike the empty shape it is copied from, this one is moved inside the picture, to lie under a
  // shape in a group.
  auto blank = nothing;
  blank.paths = {rt::rect_path(1, 1, 5, 5)};
  // The sizes are chosen by what they come to in pixels, which is points × dpi / 72. A width of
  // 129.39 pt at 150 dpi is 269.56 pixels, 6.12 pt is 12.75, and 486 pt is 1012.5, a half pixel.
  // Each edge may fall on a whole pixel or on either side of the quarter, half and three-quarter
  // lines, since these decide how the last column and the top row are painted.
  const std::vector<Case> cases{
      {"whole points at 72 dpi", {rect("r", 0, 0, 100, 50, red)}, 72, {}},
      {"fractional offsets, whole pixels", {rect("r", 10.25, 20.75, 110.25, 70.75, red)}, 72, {}},
      {"fractional sides rounding down at 150 dpi", {rect("r", 3.3, 7.7, 53.4, 28.0, ink)}, 150, {}},
      {"whole pixels at 96 dpi, one row", {rect("r", 1.5, 2.5, 76.5, 3.25, ink)}, 96, {}},
      {"whole pixels at 300 dpi", {rect("r", -40.125, -7.5, -16.125, 0.18, ink)}, 300, {}},
      {"a resolution with decimals", {rect("r", 5, 5, 48.1, 9.03, ink)}, 133.7, {}},
      {"half-point rule at 150 dpi", {rule(12.5, 30, 120.5, 30, 0.5, {0, 0, 0})}, 150, {}},
      {"vertical rule", {rule(40, 10, 40, 60.1, 1, red)}, 150, {}},
      {"rule drawn right to left", {rule(90.6, 3, 10.2, 3, 1.2, ink)}, 72, {}},
      {"rule whose numbers round apart", {rule(0, 1, 61, 1, 2.0 / 3.0, ink)}, 150, {}},
      {"the top of two covering shapes", over(rect("a", 0, 0, 60, 30, red), rect("b", 0, 0, 60, 30, ink)), 72, {}},
      {"a small shape under a covering one", over(rect("a", 5, 5, 9, 9, red), rect("b", 0, 0, 60, 30, ink)), 72, {}},
      {"a shape that paints nothing above", over(rect("a", 0, 0, 60, 30, red), nothing), 72, {}},
      {"a shape larger than the page", {rect("r", -5, -5, 205, 105, red)}, 72, udm::Point{200, 100}},
      {"the last column painted in part", {rect("r", 0, 0, 10.6, 7.3, red)}, 72, {}},
      {"the top row painted in part", {rect("r", 2, 3, 12.3, 10.65, red)}, 72, {}},
      {"both, and the corner between them", {rect("r", 0, 0, 10.6, 7.7, ink)}, 72, {}},
      {"edges past three quarters of a pixel", {rect("r", 0, 0, 10.8, 7.9, ink)}, 72, {}},
      {"an edge on three quarters of its pixel", {rect("r", 0, 0, 10.75, 7, red)}, 72, {}},
      {"a width ending on a half pixel", {rect("r", 0, 0, 10.5, 7, red)}, 72, {}},
      {"a width ending on a half pixel at 150 dpi", {rect("r", 0, 0, 6, 30.2, red)}, 150, {}},
      {"an edge a fixed-point step past a quarter", {rect("r", 0, 0, 10.252, 7, red)}, 72, udm::Point{10.6, 7}},
      {"an edge a step past three quarters", {rect("r", 0, 0, 10.7501, 7.7501, red)}, 72, {}},
      {"a top edge on three quarters at 150 dpi", {rect("r", 0, 0, 10, 6.12, red)}, 150, {}},
      {"a side rounding up at 150 dpi", {rect("r", 0, 0, 50.3, 20, red)}, 150, {}},
      {"a page 269.56 px wide", {rect("r", 36, 36, 165.39, 243.36, {0, 0, 0})}, 150, {}},
      {"a rule ending inside its last pixel", {rule(0, 4, 20.6, 4, 2, ink)}, 72, {}},
      {"a rule whose weight ends inside a row", {rule(0, 4, 20, 4, 2.7, ink)}, 72, {}},
      {"in part, over white paper", {rect("r", 0, 0, 10.6, 7.7, ink)}, 72, {}},
      {"half opacity", faded(rect("r", 0, 0, 100, 50, red), 50, -1), 72, {}},
      {"in a group at full opacity", faded(rect("r", 0, 0, 100, 50, red), 100, 100), 72, {}},
      {"in a group at 37 %, edges in part", faded(rect("r", 0, 0, 10.6, 7.7, ink), 100, 37), 72, {}},
      {"one percent, edges in part", faded(rect("r", 0, 0, 10.8, 7.6, ink), 1, -1), 72, {}},
      {"99 %, the corner on three quarters", faded(rect("r", 0, 0, 10.75, 7.75, red), 99, -1), 72, {}},
      {"a group's fraction of a percent", faded(rect("r", 0, 0, 30, 20.6, red), 100, 62.35), 96, {}},
      {"a group over a shape that paints nothing", {blank, faded(rect("r", 0, 0, 10.6, 7, ink), 100, 20)[0]}, 72, {}},
      {"at 30 % in part, over white paper", faded(rect("r", 0, 0, 10.6, 7.7, ink), 30, -1), 72, {}},
      {"half a pixel wide at half opacity", faded(rect("r", 0, 0, 10.5, 9.6, red), 100, 50), 72, {}},
      {"a last column the page's clip leaves out", {rect("r", 0, 0, 486, 30.2, red)}, 150, {}},
      {"the same in a group at half opacity", faded(rect("r", 0, 0, 450, 95, red), 50, -1), 150, {}},
      {"the same with the top row in part", {rect("r", 0, 0, 30, 7.7, ink)}, 150, {}},
      {"the same over white paper", faded(rect("r", 0, 0, 54, 20, ink), 100, 40), 150, {}},
  };
  // The end of a case's name chooses the renderer: names ending in "white paper" are drawn on
  // white, the others on transparency. A new case must keep to this.
  for (const Case& c : cases)
    EXPECT_TRUE(same_as_interpreter(c.name, c.shapes, c.dpi, c.page, c.name.ends_with("white paper"))) << c.name;
}

TEST(FlatPages, AnythingElseGoesToTheInterpreter) {
  const udm::Rgb red{200, 30, 40}, ink{12, 34, 56};
  // Applies one change to a copy of a shape and wraps it in a list; the second parameter is
  // generic so that each case can pass its own lambda.
  auto with = [](udm::VectorShape s, auto change) {
    change(s);
    return Shapes{std::move(s)};
  };
  // The same rectangle is filled directly at 72 dpi in the test above, so in a case made from it
  // the change is what calls for the interpreter.
  const auto base = rect("r", 0, 0, 100, 50, red);
  const auto line = rule(0, 10, 100, 10, 2, ink);
  udm::GradientFill gradient;
  gradient.stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 1, 0.5, {0, 0, 255}}};
  gradient.length = 100;
  struct Case {
    std::string name;
    Shapes shapes;
    double dpi;
    std::optional<udm::Point> page;
  };
  // Several cases are close neighbours of ones filled directly. A width ending on a half pixel is
  // filled, but a height doing so is not: 7.5 pt at 72 dpi, or 4.56 pt at 150 dpi, which is 9.5
  // pixels. Likewise an edge at 10.252 is filled while one at exactly 10.25 on the same page is
  // not.
  const std::vector<Case> cases{
      {"sides of half pixels", {rect("r", 0.4, 0, 42.9, 22.5, red)}, 72, {}},
      {"a height ending on a half pixel", {rect("r", 0, 0, 10, 7.5, red)}, 72, {}},
      {"a height ending on a half pixel at 150 dpi", {rect("r", 0, 0, 10, 4.56, red)}, 150, {}},
      {"an edge a quarter into its pixel", {rect("r", 0, 0, 10.25, 7, red)}, 72, udm::Point{10.6, 7}},
      {"a page whose size rounds at a half", {rect("r", 0, 0, 486, 30, red)}, 150, {}},
      {"a top shape painting edge pixels in part over another",
       {rect("a", 0, 0, 10.6, 7, red), rect("b", 0, 0, 10.6, 7, ink)}, 72, {}},
      {"a page larger than the shape", {base}, 72, udm::Point{120, 50}},
      {"a corner off the axes",
       with(base, [](udm::VectorShape& s) { s.paths[0].points[2] = udm::PathPoint::at(100.001, 50); }), 72, {}},
      {"a rounded corner", with(base, [](udm::VectorShape& s) { s.paths[0].points[1].corner = udm::PathCorner{4}; }), 72, {}},
      {"a stroke around the fill", with(base, [&](udm::VectorShape& s) {
         s.stroke_rgb = red;
         s.stroke_weight_pt = 1;
       }), 72, {}},
      {"in a group and at its own opacity", with(base, [](udm::VectorShape& s) {
         // Either opacity alone can be filled directly, as the test above shows; the two together
         // cannot.
         s.opacity_pct = 50;
         s.group_opacity = {{"g", 80}};
       }), 72, {}},
      {"in two groups", with(base, [](udm::VectorShape& s) { s.group_opacity = {{"g", 80}, {"h", 50}}; }), 72, {}},
      {"an opacity too faint to be certain", with(base, [](udm::VectorShape& s) { s.opacity_pct = 0.5; }), 72, {}},
      {"a group over another shape", {rect("a", 0, 0, 100, 50, ink), with(base, [](udm::VectorShape& s) {
         // The shape below is opaque and would show through the group, so the result is a mix of
         // two colours. The same group over a shape that paints nothing is filled directly.
         s.group_opacity = {{"g", 60}};
       })[0]}, 72, {}},
      {"a rule at half opacity", with(line, [](udm::VectorShape& s) { s.opacity_pct = 50; }), 72, {}},
      {"clipped", with(base, [](udm::VectorShape& s) { s.clip = {{rt::rect_path(0, 0, 100, 50)}}; }), 72, {}},
      {"a gradient fill", with(base, [&](udm::VectorShape& s) { s.fill_gradient = gradient; }), 72, {}},
      {"round caps", with(line, [](udm::VectorShape& s) { s.line_cap = "Round"; }), 72, {}},
      {"projecting caps", with(line, [](udm::VectorShape& s) { s.line_cap = "Projecting"; }), 72, {}},
      {"dashed", with(line, [](udm::VectorShape& s) { s.stroke_dash = udm::StrokeDash{{4, 2}, false}; }), 72, {}},
      {"a rule one pixel wide", {rule(0, 10, 100, 10, 0.48, ink)}, 150, {}},
      {"a slanted rule", {rule(0, 10, 100, 10.5, 2, ink)}, 72, {}},
      {"a filled rule", with(line, [&](udm::VectorShape& s) { s.fill_rgb = red; }), 72, {}},
      {"a smaller shape on top", {rect("a", 0, 0, 60, 30, red), rect("b", 5, 5, 9, 9, ink)}, 72, {}},
      {"a curve below, covered",
       {with(rect("c", 5, 5, 20, 20, red), [](udm::VectorShape& s) { s.paths[0].points[1].right = {10, 8}; })[0],
        rect("b", 0, 0, 60, 30, ink)},
       72,
       {}},
  };
  // The pixels are still compared inside the helper; the false result says that the second
  // renderer used the interpreter too.
  for (const Case& c : cases)
    EXPECT_FALSE(same_as_interpreter(c.name, c.shapes, c.dpi, c.page)) << c.name << " was filled directly";
}

TEST(FlatPages, EveryColourValueAsTheInterpreterPutsItOut) {
  for (int v = 0; v < 256; ++v) {
    // The offsets of 85 and 170 give the three channels different values while each still runs
    // through all 256 over the loop. For v = 200 the colour is 200, 29, 114.
    const udm::Rgb rgb{uint8_t(v), uint8_t((v + 85) % 256), uint8_t((v + 170) % 256)};
    const Shapes fill{rect("r", 0, 0, 3, 2, rgb)};
    // Centred on y = 1 with weight 2, the rule covers the same 3 × 2 points as the rectangle, so
    // fill and stroke colours are tried on equal pictures.
    const Shapes stroke{rule(0, 1, 3, 1, 2, rgb)};
    EXPECT_TRUE(same_as_interpreter("fill " + std::to_string(v), fill, 72));
    EXPECT_TRUE(same_as_interpreter("stroke " + std::to_string(v), stroke, 72));
  }
  // The colour provider's conversion is what the page is filled with, over white paper too.
  auto colors = std::make_shared<SpotColors>();
  // The shape's own colour is black, so the converted colour can only come from the provider.
  auto spot = rect("s", 0, 0, 20, 10, {0, 0, 0});
  spot.fill = "Color/Spot";
  auto spot_rule = rule(0, 5, 20, 5, 3, {0, 0, 0});
  spot_rule.stroke = "Color/Spot";
  for (bool white : {false, true}) {
    EXPECT_TRUE(same_as_interpreter("spot fill", {spot}, 72, std::nullopt, white, colors));
    EXPECT_TRUE(same_as_interpreter("spot rule", {spot_rule}, 72, std::nullopt, white, colors));
  }
  // The comparisons above would also hold if both renderers ignored the provider, so one pixel is
  // read and checked against the converted colour itself.
  raster::Renderer r = raster::Renderer().with_colors(colors);
  auto drawn = r.render_shapes(Shapes{spot}, 72);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(rt::decode(drawn->png).at(5, 5), (std::array<uint8_t, 4>{3, 141, 254, 255}));
}

// Any size, place and resolution: whichever way a picture is drawn, its pixels are the
// interpreter's.
TEST(FlatPages, RandomRectanglesAndRulesMatchTheInterpreter) {
  // The fixed seed makes the case number in a failure message stand for the same shape on the next
  // run.
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> unit(0, 1);
  const double dpis[] = {72, 96, 150, 300, 133.7, 37.3, 600};
  int direct = 0;
  for (int i = 0; i < 150; ++i) {
    // Seven resolutions against three kinds of shape: as 7 and 3 share no factor, every pairing
    // comes up within 21 cases.
    const double dpi = dpis[i % 7];
    const double x = (unit(rng) - 0.5) * 400, y = (unit(rng) - 0.5) * 400;
    const double w = 0.5 + unit(rng) * 120, h = 0.5 + unit(rng) * 120, weight = 0.2 + unit(rng) * 3;
    const udm::Rgb rgb{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    Shapes shapes;
    switch (i % 3) {
      case 0:
        shapes = {rect("r", x, y, x + w, y + h, rgb)};
        // Some rectangles are painted inside a group of constant opacity.
        if (i % 9 == 3) shapes[0].opacity_pct = 1 + unit(rng) * 99;
        // Remainders 3 and 6 by nine both belong to rectangles, and remainder 0 leaves a rectangle
        // opaque. Opacities start at 1 %, because fainter ones such as 0.5 % are left to the
        // interpreter.
        if (i % 9 == 6) shapes[0].group_opacity = {{"g", 1 + unit(rng) * 99}};
        break;
      case 1: shapes = {rule(x, y, x + w, y, weight, rgb)}; break;
      default: shapes = {rule(x, y, x, y + h, weight, rgb)}; break;
    }
    // Adds 1 for each picture filled directly. Either way is allowed for a single case; only the
    // total is checked, after the loop.
    direct += same_as_interpreter("case " + std::to_string(i), shapes, dpi);
  }
  EXPECT_GT(direct, 10);  // the direct fill was tried, not only the interpreter
}

// Edges swept across the lines where a pixel's painted parts change, in steps of the smallest
// number the program writes: the pixels decide as the interpreter's do, and most are filled
// directly.
TEST(FlatPages, EdgesAcrossThePartLinesMatchTheInterpreter) {
  std::mt19937 rng(41);
  const double dpis[] = {72, 150, 96, 133.7, 300, 37.3, 600};
  int direct = 0, tried = 0;
  for (double dpi : dpis) {
    const double scale = dpi / 72.0;
    const int w = 3 + int(rng() % 300), h = 3 + int(rng() % 80);
    // The page is 0.2 pixels short of w × h, so it rounds up to that size and stays well clear of
    // the half where rounding would turn. With w = 10 at 72 dpi it is 9.8 pt wide.
    const double page_w = (w - 0.2) / scale, page_h = (h - 0.2) / scale;
    for (double line : {0.25, 0.5, 0.75}) {
      // 25 steps from one side of the line to the other, with step 0 on the line itself as nearly
      // as four decimals allow.
      for (int step = -12; step <= 12; ++step) {
        // Every other page is painted inside a group (the shape's own or an enclosing one).
        const double opacity = step % 2 ? 1 + double(rng() % 99) : 100;
        // The right edge near the line in the last column, the top edge near it in the top row.
        const double right = std::round(((w - 1 + line) / scale + step * 1e-4) * 1e4) / 1e4;
        const double top = std::round(((h - 1 + line) / scale - step * 1.3e-4) * 1e4) / 1e4;
        Shapes shapes{rect("r", 0, page_h - top, right, page_h, {90, 10, 200})};
        // The remainder of a negative number is negative in C++, so 4 is added first: step -3
        // gives 1. Kinds 1 and 3 are the odd steps, the ones with an opacity below 100.
        const int kind = (step % 4 + 4) % 4;
        if (kind == 1) shapes[0].opacity_pct = opacity;
        if (kind == 3) shapes[0].group_opacity = {{"g", opacity}};
        const std::string name = std::to_string(dpi) + " dpi, line " + std::to_string(line) + ", step " +
                                 std::to_string(step) + ", opacity " + std::to_string(opacity);
        direct += same_as_interpreter(name, shapes, dpi, udm::Point{page_w, page_h});
        ++tried;
      }
    }
  }
  // 7 resolutions × 3 lines × 25 steps make 525 pictures, of which more than 175 must be filled
  // directly. Without this the test would also pass if all went to the interpreter.
  EXPECT_GT(direct, tried / 3);
}

TEST(FlatPages, FeatheredLayersAndBatchesDrawAlike) {
  // A feathered shape: its flat layer is faded as the interpreter's would be.
  auto soft = rect("f", 0, 0, 100, 40, {250, 120, 0});
  udm::GradientFeather feather;
  // Opacity falls from 1 at the left edge to 0 at the right one, so a wrong fade shows in nearly
  // every column.
  feather.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
  feather.length = 100;
  feather.start = udm::Point{0, 20};
  soft.feather = feather;
  EXPECT_TRUE(same_as_interpreter("gradient feather", {soft}, 150));
  // A width ending on a half pixel, whose last column the interpreter leaves clear, faded out
  // towards it so that what that column holds shows, alone and in a group.
  auto cut = rect("c", 0, 0, 486, 40, {250, 120, 0});
  cut.feather = feather;
  // 486 pt at 150 dpi is 1012.5 pixels. The ramp ends at 480 pt, so the last column lies beyond
  // its end.
  cut.feather->length = 480;
  cut.feather->start = udm::Point{0, 20};
  EXPECT_TRUE(same_as_interpreter("feathered, last column clear", {cut}, 150));
  cut.opacity_pct = 50;
  EXPECT_TRUE(same_as_interpreter("feathered in a group, last column clear", {cut}, 150));
  auto basic = rect("b", 0, 0, 100, 40, {20, 120, 0});
  basic.basic_feather = udm::BasicFeather{};
  EXPECT_TRUE(same_as_interpreter("basic feather", {basic}, 72));

  // In a batch, flat pictures of every size leave the interpreter to the one picture that needs
  // it, and each gives what it gives alone.
  std::vector<Shapes> lists{{rect("a", 0, 0, 100, 40, {1, 2, 3})}, {rule(0, 5, 300, 5, 1, {9, 8, 7})}, {soft}};
  for (int i = 0; i < 6; ++i) {
    auto big = rect("big", 0, 0, 300 + 12 * i, 200, {uint8_t(40 * i), 7, 99});
    big.feather = feather;
    // Angles from 0 to 150 degrees, so the fades run along, across and at a slant to the rows.
    big.feather->angle_deg = 30.0 * i;
    lists.push_back({big});
  }
  auto slanted = rect("slanted", 0, 0, 100, 40, {5, 5, 5});
  // Moves one corner 1 pt off the rectangle, which leaves an edge slanting.
  slanted.paths[0].points[2] = udm::PathPoint::at(100, 41);
  lists.push_back({slanted});  // drawn by the interpreter
  std::vector<raster::Renderer::Job> jobs;
  // The jobs are made only once the lists are complete, because a later push_back could move the
  // elements they were made from.
  for (const Shapes& l : lists) jobs.push_back({raster::ShapeList(l), 150, {}});
  raster::Renderer batch;
  const uint64_t before = raster::interpreter_runs();
  auto drawn = batch.render_each(jobs);
  // Ten pictures, one run: the slanted shape's. The count is taken before the reference renderer
  // below starts adding its own runs.
  EXPECT_EQ(raster::interpreter_runs() - before, 1u);
  raster::Renderer one = raster::Renderer().through_interpreter();
  for (size_t i = 0; i < lists.size(); ++i) {
    auto want = one.render_shapes(lists[i], 150);
    ASSERT_TRUE(want && drawn[i]);
    EXPECT_EQ(drawn[i]->png, want->png) << i;
  }
}

// A provider that notes the threads asking it, and answers as the reader's colours.
class ThreadsAsking final : public raster::ShapeColors {
 public:
  std::optional<udm::Rgb> fill(const udm::VectorShape&) const override { return note(); }
  std::optional<udm::Rgb> stroke(const udm::VectorShape&) const override { return note(); }
  std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill&, size_t, size_t, double) const override {
    note();
    return std::nullopt;
  }
  // The number of different threads that asked so far; a thread asking many times is in the set
  // once.
  size_t threads() const {
    std::lock_guard lock(lock_);
    return seen_.size();
  }

 private:
  // The provider's methods are const and may be called from several threads at once, so the set is
  // mutable and guarded by the lock. The empty answer leaves the shape with the colour it carries.
  std::optional<udm::Rgb> note() const {
    std::lock_guard lock(lock_);
    seen_.insert(std::this_thread::get_id());
    return std::nullopt;
  }
  mutable std::mutex lock_;
  mutable std::set<std::thread::id> seen_;
};

TEST(FlatPages, ABatchOfFlatPicturesIsSharedOutToTheSamePictures) {
  // Large feathered boxes, each its own colour and fade, drawn by several threads (from the
  // second such batch of a process on); among them a picture over its budget, one with nothing
  // to draw and a copy of an earlier one. Each job gets what it gets alone, at its own place in
  // the answers.
  udm::GradientFeather feather;
  feather.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
  feather.length = 200;
  feather.start = udm::Point{0, 0};
  std::vector<Shapes> lists;
  for (int i = 0; i < 8; ++i) {
    auto box = rect("box" + std::to_string(i), 0, 0, 201 + 20 * i, 151 - 10 * i, {uint8_t(30 * i), 200, uint8_t(90 + i)});
    box.feather = feather;
    box.feather->angle_deg = 40.0 * i;
    lists.push_back({box});
  }
  // 2000 pt at 150 dpi is about 4167 pixels a side, over 17 million in all against a budget of one
  // million. The boxes stay below 140,000 each.
  lists.insert(lists.begin() + 3, Shapes{rect("big", 0, 0, 2000, 2000, {1, 2, 3})});
  // This second insertion counts the one before it: the order is now three boxes, the large
  // square, a box, the empty list, then the rest. The check on index 3 at the end relies on it.
  lists.insert(lists.begin() + 5, Shapes{});
  lists.push_back(lists[1]);
  // Only the id differs from the earlier box, so the two must give the same picture, each at its
  // own index.
  lists.back()[0].id = "again";
  std::vector<raster::Renderer::Job> jobs;
  for (const Shapes& l : lists) jobs.push_back({raster::ShapeList(l), 150, {.max_pixels = 1'000'000}});
  raster::Renderer one = raster::Renderer().through_interpreter();
  std::vector<std::expected<raster::Raster, raster::Diagnostic>> want;
  // Drawn one by one through the interpreter with the same budget, so the failures are compared as
  // well as the pictures.
  for (const Shapes& l : lists) want.push_back(one.render_shapes(l, 150, {.max_pixels = 1'000'000}));
  for (int batch = 0; batch < 2; ++batch) {
    // A new provider for each batch, so that threads seen in the first are not counted in the
    // second.
    auto colors = std::make_shared<ThreadsAsking>();
    const uint64_t runs = raster::interpreter_runs();
    auto drawn = raster::Renderer().with_colors(colors).render_each(jobs);
    // No job here may start the interpreter, including the two that give no ordinary picture.
    EXPECT_EQ(raster::interpreter_runs(), runs);
    // With one hardware thread, or a count of 0 because it is unknown, sharing out cannot be
    // expected and only the pictures are checked.
    if (batch == 1 && std::thread::hardware_concurrency() > 1) {
      EXPECT_GT(colors->threads(), 1u);
    }
    ASSERT_EQ(drawn.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
      // Success must agree before either side is read: a failed job has only a message, a drawn
      // one only a picture.
      ASSERT_EQ(bool(drawn[i]), bool(want[i])) << batch << " " << i;
      if (!want[i]) {
        EXPECT_EQ(drawn[i].error().message, want[i].error().message) << batch << " " << i;
        continue;
      }
      EXPECT_EQ(drawn[i]->png, want[i]->png) << batch << " " << i;
      EXPECT_EQ(drawn[i]->bounds_pt, want[i]->bounds_pt) << batch << " " << i;
    }
    EXPECT_NE(drawn[3].error().message.find("budget"), std::string::npos);
  }
}

// Whether the interpreter's library is mapped into this process.
bool interpreter_loaded() {
  // Linux lists the files mapped into a process here. Where the list cannot be opened the loop
  // does not run and the answer is false.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libgs.so") != std::string::npos) return true;
  return false;
}

TEST(FlatPages, PicturesOfFlatPagesLeaveTheInterpreterUnloaded) {
  // Tests of one program share a process, so this one can only tell something if no earlier test
  // brought the library in, for instance when run alone.
  if (interpreter_loaded()) GTEST_SKIP() << "an earlier test of this process loaded the interpreter";
  {
    // Covers both ways in, a single picture whose last column is painted in part and a batch of a
    // rectangle and a rule.
    raster::Renderer r;
    ASSERT_TRUE(r.render_shapes(Shapes{rect("r", 0, 0, 10.6, 7, {1, 2, 3})}, 72));
    const Shapes box{rect("a", 0, 0, 30, 10, {4, 5, 6})}, line{rule(0, 2, 40, 2, 2, {7, 8, 9})};
    std::vector<raster::Renderer::Job> jobs{{box, 72, {}}, {line, 72, {}}};
    for (const auto& drawn : r.render_each(jobs)) ASSERT_TRUE(drawn);
  }
  EXPECT_FALSE(interpreter_loaded());
}

}  // namespace

