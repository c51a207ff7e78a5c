#include "raster/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "shapes.h"

namespace {

using rt::rect;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string program_of(const std::vector<udm::VectorShape>& shapes, udm::Box region = {0, 0, 100, 50}) {
  return raster::program(shapes, nullptr, region);
}

TEST(Program, EmptyListIsHeaderAndShowpage) {
  EXPECT_EQ(program_of({}), "%!PS-Adobe-3.0\nmark /PageSize [100.0000 50.0000] currentdevice putdeviceprops setdevice erasepage\nshowpage\n");
}

TEST(Program, FilledRectangleMappedToThePage) {
  auto s = rect("r", 10, 5, 30, 25, {255, 0, 0});
  EXPECT_EQ(program_of({s}, {10, 5, 40, 30}),
            "%!PS-Adobe-3.0\nmark /PageSize [30.0000 25.0000] currentdevice putdeviceprops setdevice erasepage\n"
            "1.0000 0.0000 0.0000 setrgbcolor\nnewpath\n"
            "0.0000 25.0000 moveto\n20.0000 25.0000 lineto\n20.0000 5.0000 lineto\n0.0000 5.0000 lineto\n"
            "0.0000 25.0000 lineto\nclosepath\nfill\nshowpage\n");
}

TEST(Program, NumbersRoundAsFixedFourDecimalPrintf) {
  // Halves that are not halves in binary, a point a hair left of the page (minus zero), long
  // fractions of colours: every number as "%.4f" writes it.
  auto f = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return std::string(buf);
  };
  const double x0 = -0.00004, y0 = 0.00005, x1 = 12.34565, y1 = 999.99995;
  auto s = rect("r", x0, y0, x1, y1, {1, 128, 254});
  const std::string text = program_of({s}, {0, 0, 1000.00015, 1000});
  EXPECT_NE(text.find("[" + f(1000.00015) + " " + f(1000.0) + "]"), std::string::npos) << text;
  EXPECT_NE(text.find(f(1 / 255.0) + " " + f(128 / 255.0) + " " + f(254 / 255.0) + " setrgbcolor"), std::string::npos) << text;
  EXPECT_NE(text.find(f(x0) + " " + f(1000 - y0) + " moveto"), std::string::npos) << text;
  EXPECT_NE(text.find(f(x1) + " " + f(1000 - y0) + " lineto"), std::string::npos) << text;
  EXPECT_NE(text.find(f(x1) + " " + f(1000 - y1) + " lineto"), std::string::npos) << text;
  EXPECT_EQ(f(x0), "-0.0000");
}

// The interpreter runs the program with its page stream on standard output: no text of the
// document may reach the program. Every text field of the shapes holds PostScript that would print
// or end the page; the program holds no string, and its every word is a number or a word the
// program of ordinary shapes holds too.
TEST(Program, DocumentTextNeverReachesTheProgram) {
  const std::string evil = ") print (QMPAGE 1 1\n) print showpage quit (";
  auto shapes_with = [](const std::string& t, const std::string& mode) {
    auto a = rect("a", 0, 0, 40, 20, {255, 0, 0}), b = rect("b", 10, 10, 60, 40, {0, 0, 255});
    for (udm::VectorShape* s : {&a, &b}) {
      s->id = "id" + t;
      s->label = "label" + t;
      s->group_id = "group" + t;
      s->fill = "Color/" + t;
      s->stroke = "Color/" + t;
      s->stroke_rgb = udm::Rgb{0, 0, 0};
      s->stroke_weight_pt = 2;
      s->stroke_type = "StrokeStyle/" + t;
      s->stroke_alignment = t;
      s->line_join = t;
      s->line_cap = t;
      s->group_opacity = {{"group" + t, 50}};
      s->unsupported = {t};
    }
    b.blend_mode = mode;
    return std::vector<udm::VectorShape>{a, b};
  };
  const std::string plain = program_of(shapes_with("plain", "Multiply"), {0, 0, 100, 50});
  const std::string hostile = program_of(shapes_with(evil, "Multiply" + evil), {0, 0, 100, 50});
  EXPECT_EQ(hostile.find("QMPAGE"), std::string::npos);
  EXPECT_EQ(hostile.find('('), std::string::npos);
  std::set<std::string> words;
  std::istringstream in(plain);
  for (std::string w; in >> w;) words.insert(w);
  std::istringstream out(hostile);
  for (std::string w; out >> w;) {
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    EXPECT_TRUE(*end == '\0' || words.contains(w)) << w;
  }
}

TEST(Program, SkippedShapesLeaveGroupsOpenAndGroupsAreShared) {
  auto a = rect("a", 0, 0, 10, 10, {0, 0, 0}), b = rect("b", 5, 5, 20, 20, {0, 0, 0});
  a.group_opacity = b.group_opacity = {{"g", 40}};
  auto hidden = rect("h", 0, 0, 10, 10, {0, 0, 0});
  hidden.fill_rgb.reset();
  hidden.stroke_rgb = udm::Rgb{1, 2, 3};  // a stroke colour at weight 0: nothing to paint
  auto c = rect("c", 0, 0, 5, 5, {0, 0, 0});
  std::string p = program_of({a, hidden, b, c});
  EXPECT_EQ(count(p, ".begintransparencygroup"), 1u);
  EXPECT_EQ(count(p, ".endtransparencygroup"), 1u);
  // The group closes before the ungrouped shape's text, and the page is set up for it first.
  EXPECT_LT(p.find(".endtransparencygroup"), p.rfind("0.0000 50.0000 moveto"));
  EXPECT_NE(p.find("] currentdevice putdeviceprops setdevice erasepage\nsave 0 .pushpdf14devicefilter\n"), std::string::npos);
  EXPECT_NE(p.find("gsave\n0.40000 .setfillconstantalpha\n<< /Isolated true >> 0 0 100.0000 50.0000 "
                   ".begintransparencygroup\n1 .setfillconstantalpha\n"),
            std::string::npos);
  EXPECT_NE(p.find(".endtransparencygroup\ngrestore\ngsave\n"), std::string::npos);
  EXPECT_TRUE(p.ends_with("grestore\n.poppdf14devicefilter restore\nshowpage\n"));
}

TEST(Program, DeepGroupNestingIsFolded) {
  auto s = rect("s", 0, 0, 10, 10, {0, 0, 0});
  for (int i = 0; i < 300; ++i) s.group_opacity.push_back({"g" + std::to_string(i), 99});
  auto t = s;
  std::string p = program_of({s, t});
  EXPECT_EQ(count(p, ".begintransparencygroup"), 8u);  // seven levels and one for the rest, shared
  char folded[32];
  std::snprintf(folded, sizeof folded, "%.5f .setfillconstantalpha", std::pow(0.99, 293));
  EXPECT_NE(p.find(folded), std::string::npos);
}

TEST(Program, OwnOpacityAndNoGroupAtFull) {
  auto s = rect("s", 0, 0, 10, 10, {0, 0, 0});
  EXPECT_EQ(count(program_of({s}), "transparencygroup"), 0u);
  EXPECT_EQ(count(program_of({s}), "pdf14"), 0u);
  s.opacity_pct = 50;
  EXPECT_NE(program_of({s}).find("0.50000 .setfillconstantalpha"), std::string::npos);
}

TEST(Program, StrokesAlignmentJoinsAndDashes) {
  auto s = rect("s", 0, 0, 100, 50, {0, 0, 0});
  s.fill_rgb.reset();
  s.stroke_rgb = udm::Rgb{0, 0, 255};
  s.stroke_weight_pt = 10;
  s.stroke_alignment = "InsideAlignment";
  std::string p = program_of({s});
  // Drawn centred on a 90 × 40 rectangle.
  EXPECT_NE(p.find("10.0000 setlinewidth\n0 setlinejoin\n0 setlinecap\n4.000 setmiterlimit\nnewpath\n"
                   "5.0000 45.0000 moveto\n95.0000 45.0000 lineto\n95.0000 5.0000 lineto\n5.0000 5.0000 lineto\n"
                   "5.0000 45.0000 lineto\nclosepath\nstroke\n"),
            std::string::npos)
      << p;
  // On an open path the alignment is ignored.
  s.paths = {rt::line_path(0, 0, 100, 0)};
  EXPECT_NE(program_of({s}).find("0.0000 50.0000 moveto\n100.0000 50.0000 lineto\nstroke"), std::string::npos);

  s.line_join = "Round";
  s.line_cap = "Projecting";
  s.miter_limit = 0.5;
  s.stroke_dash = udm::StrokeDash{{0, 4}, true};
  EXPECT_NE(program_of({s}).find("1 setlinejoin\n2 setlinecap\n1.000 setmiterlimit\n[0.0000 4.0000] 0 setdash\n"
                                 "1 setlinecap\nnewpath"),
            std::string::npos);
  // A pattern the interpreter would refuse draws solid.
  s.stroke_dash = udm::StrokeDash{{0, 0}, false};
  EXPECT_EQ(count(program_of({s}), "setdash"), 0u);
}

// Plain fills and strokes paint without saving the state; once a picture clips, shades or
// composites, each of its paints keeps its own saved state, the plain ones as well.
TEST(Program, SavedStateOnlyWherePaintsNeedIt) {
  auto plain = rect("p", 0, 0, 10, 10, {0, 0, 0});
  plain.stroke_rgb = udm::Rgb{1, 2, 3};
  plain.stroke_weight_pt = 1;
  EXPECT_EQ(count(program_of({plain, plain}), "gsave"), 0u);
  auto clipped = plain;
  clipped.clip = {{rt::rect_path(0, 0, 5, 5)}};
  auto see_through = plain;
  see_through.opacity_pct = 50;
  auto grouped = plain;
  grouped.group_opacity = {{"g", 100}};
  auto shaded = plain;
  shaded.fill_gradient = udm::GradientFill{"", {{"", 0, 0.5, {0, 0, 0}}, {"", 1, 0.5, {9, 9, 9}}}, {}, 4};
  for (const auto& other : {clipped, see_through, grouped, shaded}) {
    const std::string p = program_of({plain, other});
    // The plain shape's fill and stroke each in their own.
    EXPECT_EQ(p.find("gsave\n0.0000 0.0000 0.0000 setrgbcolor\nnewpath\n"), p.find("gsave")) << p;
    EXPECT_EQ(count(p, "gsave"), count(p, "grestore")) << p;
  }
}

TEST(Program, ClipFramesAndUnsupportedFill) {
  auto s = rect("s", 0, 0, 50, 50, {0, 0, 0});
  s.clip = {{rt::rect_path(10, 10, 20, 20)}, {rt::rect_path(0, 0, 15, 15)}};
  std::string p = program_of({s});
  EXPECT_EQ(count(p, "eoclip\nnewpath\n"), 2u);
  EXPECT_EQ(p.find("gsave\nnewpath\n10.0000 40.0000 moveto"), p.find("gsave"));
  s.unsupported = {"gradient_fill"};  // switches the fill off
  EXPECT_EQ(count(program_of({s}), "fill\n"), 0u);
}

udm::GradientFill two_stops(double midpoint) {
  udm::GradientFill g;
  g.stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 1, midpoint, {0, 0, 255}}};
  g.length = 100;
  return g;
}

TEST(GradientFunction, PiecesBoundsAndEncode) {
  EXPECT_EQ(raster::gradient_function(two_stops(0.5), nullptr),
            "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1.00000 0.00000 "
            "0.00000] /C1 [0.00000 0.00000 1.00000] /N 1 >>] /Bounds [] /Encode [0 1] >>");
  std::string off = raster::gradient_function(two_stops(0.3), nullptr);
  EXPECT_EQ(count(off, "/FunctionType 2"), 32u);
  EXPECT_EQ(count(off, " 0 1"), 31u);
  auto late = two_stops(0.5);
  late.stops[0].location = 0.2;
  std::string l = raster::gradient_function(late, nullptr);
  EXPECT_NE(l.find("/Bounds [0.200000]"), std::string::npos);
  EXPECT_NE(l.find("/C0 [1.00000 0.00000 0.00000] /C1 [1.00000 0.00000 0.00000]"), std::string::npos);
  EXPECT_DOUBLE_EQ(raster::blend(0.3, 0.3), 0.5);
  EXPECT_DOUBLE_EQ(raster::blend(0.25, 0.5), 0.25);
}

// Mixes in its own space: answers a fixed grey for the mid-point, so the pair counts as converted.
class Mixer : public raster::ShapeColors {
 public:
  std::optional<udm::Rgb> fill(const udm::VectorShape&) const override { return udm::Rgb{0, 128, 0}; }
  std::optional<udm::Rgb> stroke(const udm::VectorShape&) const override { return std::nullopt; }
  std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill&, size_t, size_t, double f) const override {
    return std::array<double, 3>{255 * f, 255 * f, 255 * f};
  }
};

TEST(GradientFunction, ProviderMixesWith48Pieces) {
  Mixer mixer;
  std::string f = raster::gradient_function(two_stops(0.5), &mixer);
  EXPECT_EQ(count(f, "/FunctionType 2"), 48u);
  EXPECT_NE(f.find("/C0 [0.00000 0.00000 0.00000]"), std::string::npos);
  // The provider's fill answer replaces the shape's own colour.
  EXPECT_NE(raster::program(std::vector<udm::VectorShape>{rect("s", 0, 0, 5, 5, {255, 0, 0})}, &mixer, {0, 0, 5, 5})
                .find("0.0000 0.5020 0.0000 setrgbcolor"),
            std::string::npos);
}

// A gradient of more pieces than an ordinary one, in a picture narrower than its pieces, is
// written as one piece per pixel across, each end the colour the whole function has there; an
// ordinary gradient is written as it is.
TEST(GradientFunction, PiecesBoundedByThePicture) {
  udm::GradientFill g = two_stops(0.5);
  g.stops = {{"", 0, 0.5, {255, 0, 0}},
             {"", 0.25, 0.5, {0, 255, 0}},
             {"", 0.5, 0.5, {0, 0, 255}},
             {"", 1, 0.5, {0, 0, 0}}};
  EXPECT_EQ(raster::gradient_function(g, nullptr, 2), raster::gradient_function(g, nullptr));

  g.stops.clear();
  for (int i = 0; i < 300; ++i) g.stops.push_back({"", i / 299.0, 0.5, {uint8_t(i % 2 ? 255 : 0), 0, 0}});
  EXPECT_EQ(count(raster::gradient_function(g, nullptr), "/FunctionType 2"), 299u);
  EXPECT_EQ(count(raster::gradient_function(g, nullptr, 299), "/FunctionType 2"), 299u);
  // Half way lies between a red stop and a black one; the last stop is red.
  EXPECT_EQ(raster::gradient_function(g, nullptr, 2),
            "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [0.00000 0.00000 "
            "0.00000] /C1 [0.50000 0.00000 0.00000] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0.50000 0.00000 "
            "0.00000] /C1 [1.00000 0.00000 0.00000] /N 1 >>] /Bounds [0.500000] /Encode [0 1 0 1] >>");
}

TEST(Program, GradientShading) {
  auto s = rect("s", 0, 0, 100, 50, {0, 0, 0});
  s.fill_gradient = two_stops(0.5);
  s.fill_gradient->angle_deg = 90;
  std::string p = program_of({s});
  EXPECT_NE(p.find("clip\nnewpath\n[1.000000 -0.000000 0.000000 -1.000000 0.000000 50.000000] concat\n"
                   "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0.000000 0.000000 0.000000 -100.000000] "
                   "/Function << /FunctionType 3"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find(" /Extend [true true] >> shfill\ngrestore\n"), std::string::npos);
  s.fill_gradient->kind = udm::GradientKind::Radial;
  EXPECT_NE(program_of({s}).find("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [0.000000 0.000000 0 0.000000 "
                                 "0.000000 100.000000]"),
            std::string::npos);
  // A singular gradient matrix paints nothing rather than failing the picture.
  s.fill_gradient->transform = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(count(program_of({s}), "shfill"), 0u);
}

TEST(Outline, CornerPieces) {
  udm::ShapePath box = rt::rect_path(0, 0, 100, 80);
  for (auto& p : box.points) p.corner = udm::PathCorner{60, udm::CornerKind::Rounded};
  auto sub = raster::outline(box);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].start, (udm::Point{40, 0}));  // d = min(60, 80 / 2)
  ASSERT_EQ(sub[0].segs.size(), 8u);
  EXPECT_EQ(sub[0].segs[0], raster::Seg::line({60, 0}));
  EXPECT_EQ(sub[0].segs[1].kind, raster::Seg::Kind::Cubic);
  EXPECT_EQ(sub[0].segs[1].end, (udm::Point{100, 40}));
  EXPECT_NEAR(sub[0].segs[1].c1[0], 60 + 40 * 4.0 / 3 * std::tan(M_PI / 8), 1e-9);
  EXPECT_TRUE(sub[0].closed);

  // Fancy corners add a closed square each; bevel and inset are straight pieces.
  udm::ShapePath fancy = rt::rect_path(0, 0, 30, 30);
  fancy.points[0].corner = udm::PathCorner{6, udm::CornerKind::Fancy};
  fancy.points[2].corner = udm::PathCorner{6, udm::CornerKind::Inset};
  sub = raster::outline(fancy);
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].start, (udm::Point{6, 0}));  // the exit of the first point's piece
  EXPECT_EQ(sub[1].start, (udm::Point{2, 2}));
  EXPECT_EQ(sub[1].segs.size(), 3u);
  EXPECT_TRUE(sub[1].closed);

  // Next to a curve, and at the ends of an open path, the vertex stays sharp.
  udm::ShapePath curved = rt::rect_path(0, 0, 30, 30);
  curved.points[1].right = {35, 10};
  for (auto& p : curved.points) p.corner = udm::PathCorner{5, udm::CornerKind::Bevel};
  sub = raster::outline(curved);
  EXPECT_NE(std::find(sub[0].segs.begin(), sub[0].segs.end(), raster::Seg::cubic({35, 10}, {30, 30}, {30, 30})),
            sub[0].segs.end());
  udm::ShapePath open = rt::line_path(0, 0, 10, 10);
  open.points.push_back(udm::PathPoint::at(20, 0));
  for (auto& p : open.points) p.corner = udm::PathCorner{2, udm::CornerKind::Bevel};
  sub = raster::outline(open);
  EXPECT_EQ(sub[0].start, (udm::Point{0, 0}));
  EXPECT_FALSE(sub[0].closed);
  EXPECT_EQ(sub[0].segs.back(), raster::Seg::line({20, 0}));
  EXPECT_TRUE(raster::outline(udm::ShapePath{}).empty());
}

TEST(ClipToRects, HatchCutToItsFrame) {
  auto hatch = rect("h", 0, 0, 1, 1, {0, 0, 0});
  hatch.fill_rgb.reset();
  hatch.stroke = "Color/Black";
  hatch.stroke_weight_pt = 1;
  hatch.paths = {rt::line_path(-10, 5, 30, 5), rt::line_path(-10, -10, -5, -5)};
  hatch.clip = {{rt::rect_path(0, 0, 20, 20)}};
  auto cut = raster::clip_to_rects(hatch);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->clip.empty());
  ASSERT_EQ(cut->paths.size(), 1u);
  EXPECT_EQ(cut->paths[0].points[0].anchor, (udm::Point{0, 5}));
  EXPECT_EQ(cut->paths[0].points[1].anchor, (udm::Point{20, 5}));

  auto rounded = hatch;
  rounded.clip[0][0].points[0].corner = udm::PathCorner{4, udm::CornerKind::Rounded};
  rounded.paths = {rt::line_path(-10, 4.2, 30, 4.2)};  // within half the stroke of the corner zone
  EXPECT_FALSE(raster::clip_to_rects(rounded));
  rounded.paths = {rt::line_path(-10, 10, 30, 10)};
  EXPECT_TRUE(raster::clip_to_rects(rounded));

  auto closed = hatch;
  closed.paths = {rt::rect_path(5, 5, 30, 30)};
  EXPECT_FALSE(raster::clip_to_rects(closed));  // stroked and closed
  closed.stroke.reset();
  auto poly = raster::clip_to_rects(closed);
  ASSERT_TRUE(poly);
  EXPECT_EQ(poly->paths[0].points.size(), 4u);

  auto five = hatch;
  five.clip[0][0].points.push_back(udm::PathPoint::at(0, 10));
  EXPECT_FALSE(raster::clip_to_rects(five));
  auto curve = hatch;
  curve.clip[0][0].points[1].right = {25, 5};
  EXPECT_FALSE(raster::clip_to_rects(curve));
}

TEST(ClipToRects, SegmentsAndPolygons) {
  EXPECT_FALSE(raster::clip_segment({0, 30}, {10, 30}, {0, 0, 20, 20}));  // parallel, outside
  auto s = raster::clip_segment({-10, 10}, {10, 10}, {0, 0, 20, 20});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, (udm::Point{0, 10}));
  auto tri = raster::clip_polygon({{-10, 0}, {10, 0}, {10, 10}}, {0, 0, 20, 20});
  EXPECT_EQ(tri, (std::vector<udm::Point>{{0, 5}, {0, 0}, {10, 0}, {10, 10}}));
  EXPECT_TRUE(raster::clip_polygon({{30, 30}, {40, 30}, {40, 40}}, {0, 0, 20, 20}).empty());
}

}  // namespace
