/*
 * Drives the whole path from a list of shapes to a PNG, then decodes the picture and checks its
 * pixels, bounds and diagnostics. Interpreter instances belong to the process rather than to one
 * renderer: a renderer that goes away leaves its instance waiting for the next one. The counters
 * for starts and runs are therefore compared as differences around a step, and some tests keep
 * renderers alive just to occupy the waiting instances. Where a test needs the interpreter itself
 * to draw, it asks for through_interpreter() or slants one edge of a box so that it is not a flat
 * page. Batch results are checked against the same job drawn alone.
 */
#include "raster/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "../../libs/vector_raster/src/interp.h"
#include "raster/program.h"
#include "shapes.h"

namespace {

using rt::rect;

// The page arrives on the interpreter's standard output. What the interpreter says itself, on
// standard error or on standard output before the page, never becomes pixels; a line that looks
// like the page's own, or anything after the page, makes the page unreadable rather than part of
// it; an error is the interpreter's text.
TEST(Interpreter, ItsMessagesNeverReachThePageStream) {
  // The region is twice as wide as the rectangle, so at 72 dpi the page is 20 × 10 px with a red
  // left half and an empty right half.
  const std::string page =
      raster::program(std::vector<udm::VectorShape>{rect("r", 0, 0, 10, 10, {255, 0, 0})}, nullptr, udm::Box{0, 0, 20, 10});
  // One instance serves the whole test, so each later render also shows that the noise or failure
  // before it did not spoil the stream.
  raster::detail::Interpreter interp;
  // The result has two levels: the outer one says whether the run failed, the inner one whether a
  // page arrived. error() may be read only when the outer one is empty, hence the choice of
  // message.
  auto plain = interp.render(page, 72);
  ASSERT_TRUE(plain && *plain) << (plain ? "no page" : plain.error());
  const std::string say_out = "(Warning: said before the page\n) print flush\n";
  // This goes to standard error in the form of a page header. It claims 2 × 2 px while the real
  // page is 20 × 10, so the width comparison below fails if the line is ever taken for the header.
  const std::string say_err = "(%stderr) (w) file dup (QMPAGE 2 2\n) writestring flushfile\n";
  auto noisy = interp.render(say_out + say_err + page, 72);
  ASSERT_TRUE(noisy && *noisy) << (noisy ? "no page" : noisy.error());
  EXPECT_EQ((*noisy)->width, (*plain)->width);
  EXPECT_EQ((*noisy)->rgba, (*plain)->rgba);
  // The first program puts a false page header on standard output ahead of the real page, the
  // second adds text behind the page. Both share the stream with the pixels, so the render has to
  // fail instead of returning a picture.
  for (const std::string& around : {"(QMPAGE 1 1\n) print flush\n" + page, page + "(said after the page\n) print flush\n"}) {
    auto unreadable = interp.render(around, 72);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("page unreadable: ")) << unreadable.error();
  }
  // The program already ends in showpage, so the bad operator runs after the page has been
  // produced. The render must still report the error and not hand out that page.
  auto failing = interp.render(page + "nosuchoperator\n", 72);
  ASSERT_FALSE(failing);
  EXPECT_NE(failing.error().find("undefined in nosuchoperator"), std::string::npos) << failing.error();
  // The next program draws as before.
  auto again = interp.render(page, 72);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->rgba, (*plain)->rgba);
}

// At 150 dpi the 100 × 50 pt box is 208.33 × 104.17 px, which rounds to 208 × 104. The reported
// bounds stay the exact box in points and are not recomputed from the rounded pixels.
TEST(Renderer, RectangleAt150DpiAndTransparentOutside) {
  raster::Renderer r;
  std::vector<udm::VectorShape> shapes{rect("u1", 10, 20, 110, 70, {255, 0, 0})};
  auto raster = r.render_shapes(shapes, 150);
  ASSERT_TRUE(raster) << raster.error().message;
  EXPECT_EQ(raster->width_px, 208u);
  EXPECT_EQ(raster->height_px, 104u);
  EXPECT_EQ(raster->bounds_pt, (udm::Box{10, 20, 110, 70}));
  EXPECT_TRUE(raster->diagnostics.empty());
  rt::Image img = rt::decode(raster->png);
  ASSERT_EQ(img.w, 208u);
  EXPECT_EQ(img.at(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(img.at(207, 103), (std::array<uint8_t, 4>{255, 0, 0, 255}));

  // On a larger page the pixels no shape covers are transparent; edges bleed the shape's colour.
  auto page = r.render_page(shapes, 200, 100, 72);
  // At 72 dpi one pixel is one point, so the box covers x 10 to 110 and y 20 to 70, and the probes
  // below can be read as page coordinates.
  ASSERT_TRUE(page);
  img = rt::decode(page->png);
  ASSERT_EQ(img.w, 200u);
  EXPECT_EQ(img.at(50, 40), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(img.alpha(150, 90), 0);
  // Two pixels left of the edge at x = 10: the pixel takes the box's red with alpha 1, nearly
  // invisible but no longer transparent black. This is why later pixel counts test for alpha above
  // 1 and not above 0.
  EXPECT_EQ(img.at(8, 40), (std::array<uint8_t, 4>{255, 0, 0, 1}));
}

// Both boxes name the group g1, so they are painted opaque inside it and the 50 % is applied once
// to the result: 255 × 0.5 = 127.5, seen as 128. Opacity applied box by box would give the overlap
// an alpha near 191 and a blue-green mix.
TEST(Renderer, GroupOpacityCompositesOnceAndUpperWins) {
  auto blue = rect("a", 0, 0, 60, 40, {0, 0, 255}), green = rect("b", 30, 0, 90, 40, {0, 255, 0});
  blue.group_opacity = green.group_opacity = {{"g1", 50}};
  std::vector<udm::VectorShape> shapes{blue, green};
  raster::Renderer r;
  for (int round = 0; round < 2; ++round) {  // a second transparency picture draws alike
    auto raster = r.render_page(shapes, 90, 40, 72);
    ASSERT_TRUE(raster) << raster.error().message;
    rt::Image img = rt::decode(raster->png);
    EXPECT_EQ(img.at(10, 20), (std::array<uint8_t, 4>{0, 0, 255, 128}));
    EXPECT_EQ(img.at(45, 20), (std::array<uint8_t, 4>{0, 255, 0, 128}));  // overlap: only the upper shows
    EXPECT_EQ(img.at(80, 20), (std::array<uint8_t, 4>{0, 255, 0, 128}));
  }
  // Every transparency picture of a renderer keeps its antialiased edges.
  auto tri = rect("t", 0, 0, 40, 40, {0, 0, 0});
  // Dropping the fourth corner leaves the triangle (0,0), (40,0), (40,40). Its diagonal crosses
  // about 40 pixels that are only partly covered, which a rectangle on whole pixels would not
  // have.
  tri.paths[0].points.pop_back();
  tri.opacity_pct = 50;
  for (int round = 0; round < 2; ++round) {
    auto raster = r.render_page(std::vector<udm::VectorShape>{tri}, 40, 40, 72);
    ASSERT_TRUE(raster);
    rt::Image img = rt::decode(raster->png);
    int partial = 0;
    // Alpha 1 is bleed and 128 is full cover at 50 % opacity, so only values strictly between them
    // come from antialiasing. Without it the count would fall to 0 instead of exceeding 20.
    for (uint32_t y = 0; y < 40; ++y)
      for (uint32_t x = 0; x < 40; ++x) partial += img.alpha(x, y) > 1 && img.alpha(x, y) < 128;
    EXPECT_GT(partial, 20) << "round " << round;
  }
}

TEST(Renderer, TransparencyPicturesShareOneInterpreter) {
  auto tri = rect("t", 0, 0, 40, 40, {0, 0, 0});
  tri.paths[0].points.pop_back();
  tri.opacity_pct = 50;
  const std::vector<udm::VectorShape> shapes{tri};
  raster::Renderer r;
  // Drawn before the counter is read, so that a start needed for the first picture is not charged
  // to the loop.
  ASSERT_TRUE(r.render_page(shapes, 40, 40, 72));
  const uint64_t before = raster::interpreter_starts();
  for (int round = 0; round < 3; ++round) {
    auto raster = r.render_page(shapes, 40, 40, 72);
    ASSERT_TRUE(raster) << raster.error().message;
    rt::Image img = rt::decode(raster->png);
    int partial = 0, half = 0;
    for (uint32_t y = 0; y < 40; ++y)
      for (uint32_t x = 0; x < 40; ++x) {
        partial += img.alpha(x, y) > 1 && img.alpha(x, y) < 128;
        // The triangle covers half of 1,600 px, that is 800, less the pixels along the diagonal.
        // More than 600 at exactly 128 shows that the interior is evenly half opaque and not
        // merely that something was drawn.
        half += img.alpha(x, y) == 128;
      }
    EXPECT_GT(partial, 20) << "round " << round;
    EXPECT_GT(half, 600) << "round " << round;
  }
  EXPECT_EQ(raster::interpreter_starts() - before, 0u);
}

TEST(Renderer, LargePageArrivesWhole) {
  // 1000 × 400 px: the page comes out of the interpreter in more than one block of rows.
  std::vector<udm::VectorShape> shapes{rect("r", 0, 300, 1000, 400, {0, 128, 255})};
  // The box fills only the last quarter of the rows, so a block that is lost or put in the wrong
  // place changes the pixels probed below, among them the very last one of the page at (999, 399).
  auto raster = raster::Renderer().render_page(shapes, 1000, 400, 72);
  ASSERT_TRUE(raster) << raster.error().message;
  rt::Image img = rt::decode(raster->png);
  ASSERT_EQ(img.w, 1000u);
  ASSERT_EQ(img.h, 400u);
  EXPECT_EQ(img.at(999, 399), (std::array<uint8_t, 4>{0, 128, 255, 255}));
  EXPECT_EQ(img.at(0, 300), (std::array<uint8_t, 4>{0, 128, 255, 255}));
  // Row 290 is ten rows above the box, farther than bleeding reaches, so the alpha must be exactly
  // 0.
  EXPECT_EQ(img.alpha(500, 290), 0);
  EXPECT_EQ(img.alpha(500, 0), 0);
}

TEST(Renderer, BudgetIsTestedBeforeDrawing) {
  std::vector<udm::VectorShape> fits{rect("r", 0, 0, 200, 100, {0, 0, 0})};
  raster::Renderer r;
  // 200 × 100 is exactly 20,000 px: the limit is inclusive. One more column makes 20,100 and is
  // refused.
  EXPECT_TRUE(r.render_shapes(fits, 72, raster::Budget{20000}));
  std::vector<udm::VectorShape> wide{rect("r", 0, 0, 201, 100, {0, 0, 0})};
  auto over = r.render_shapes(wide, 72, raster::Budget{20000});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (raster::Diagnostic{"DOCX028", "201x100 px exceeds the 20000 px budget; shapes not rasterized"}));
  // The default budget: 2,501 × 2,000 is over by one column.
  std::vector<udm::VectorShape> big{rect("r", 0, 0, 2501, 2000, {0, 0, 0})};
  // 2,501 × 2,000 is 5,002,000 px, against 5,000,000 for 2,500 columns, so this pins the exact
  // default as well as its wording.
  EXPECT_EQ(r.render_shapes(big, 72).error().message,
            "2501x2000 px exceeds the 5000000 px budget; shapes not rasterized");
}

TEST(Renderer, NoGeometryAndNarrowRegions) {
  raster::Renderer r;
  EXPECT_EQ(r.render_shapes(std::vector<udm::VectorShape>{}, 150).error(),
            (raster::Diagnostic{"DOCX028", "no geometry to rasterize"}));
  // A shape without a path counts as no geometry, with the same message as an empty list.
  udm::VectorShape empty;
  EXPECT_EQ(r.render_shapes(std::vector<udm::VectorShape>{empty}, 150).error().message, "no geometry to rasterize");

  // 0.1 pt wide at 150 dpi: one pixel, its bounds widened to 0.48 pt around the centre.
  std::vector<udm::VectorShape> thin{rect("t", 10, 0, 10.1, 20, {0, 0, 0})};
  auto raster = r.render_shapes(thin, 150);
  ASSERT_TRUE(raster) << raster.error().message;
  EXPECT_EQ(raster->width_px, 1u);
  // One pixel at 150 dpi is 72 / 150 = 0.48 pt. The box is 0.1 pt, or 0.21 px, and would round to
  // no pixel at all, so the bounds grow by 0.24 pt to each side of the centre at 10.05.
  EXPECT_NEAR(raster->bounds_pt[0], 10.05 - 0.24, 1e-12);
  EXPECT_NEAR(raster->bounds_pt[2], 10.05 + 0.24, 1e-12);
  // A 0.28 pt hairline keeps its own bounds.
  std::vector<udm::VectorShape> hair{rect("h", 10, 0, 10.28, 20, {0, 0, 0})};
  // 0.28 pt is 0.58 px, which rounds to one pixel without help. The bounds are therefore left
  // alone, and the left edge is compared exactly, not within a tolerance.
  raster = r.render_shapes(hair, 150);
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->width_px, 1u);
  EXPECT_EQ(raster->bounds_pt[0], 10);
}

TEST(Renderer, NotesTravelWithThePicture) {
  auto s = rect("u9", 0, 0, 20, 20, {0, 0, 0});
  s.label = "Badge";
  // The two names take different routes: an ordinary one is put before "not rendered", while the
  // CMYK one has a sentence of its own.
  s.unsupported = {"gradient_stroke", "transparency_cmyk_blend"};
  s.paths[0].points[1].corner = udm::PathCorner{4, udm::CornerKind::Rounded};  // applies: no note
  auto open = rect("u10", 0, 0, 20, 20, {0, 0, 0});
  open.paths[0] = rt::line_path(0, 0, 10, 10);
  // Three points in an open path, all given a corner effect. The middle vertex can be cut, but the
  // two ends have only one neighbouring segment and stay sharp, which gives the count of 2 in the
  // note.
  open.paths[0].points.push_back(udm::PathPoint::at(20, 0));
  for (auto& p : open.paths[0].points) p.corner = udm::PathCorner{2, udm::CornerKind::Bevel};
  auto raster = raster::render_shapes(std::vector<udm::VectorShape>{s, open}, 72);
  ASSERT_TRUE(raster);
  // Notes come in shape order, and within a shape in the order of its unsupported list. A shape is
  // named by its label when it has one (Badge) and by its id otherwise (u10).
  std::vector<raster::Diagnostic> want{
      {"DOCX027", "shape Badge (Rectangle): gradient_stroke not rendered"},
      {"DOCX027",
       "shape Badge (Rectangle): opacity or blend mode drawn with RGB blending but the document blends transparency "
       "in CMYK; colors where shapes overlap or sit on other content can differ"},
      {"DOCX027", "shape u10 (Rectangle): 2 corner effect(s) not applied (curved neighbour segment or open path)"}};
  EXPECT_EQ(raster->diagnostics, want);
}

TEST(Renderer, HostileShapesEndInADiagnostic) {
  // All refusals below go through this one renderer, so the last check of the test can show that
  // none of them left it unusable.
  raster::Renderer r = raster::Renderer().through_interpreter();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

  auto with_nan = rect("n1", 0, 0, 20, 20, {0, 0, 0});
  with_nan.paths[0].points[2].anchor = {nan, 20};
  // The handles are set along with the anchor so that the whole point is not a number, as it would
  // be if it had been built that way.
  with_nan.paths[0].points[2].left = with_nan.paths[0].points[2].right = with_nan.paths[0].points[2].anchor;
  auto d = r.render_shapes(std::vector<udm::VectorShape>{with_nan}, 72);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), (raster::Diagnostic{"DOCX028", "shape n1 (Rectangle): coordinates not finite or beyond "
                                                      "1000000000 pt; shapes not rasterized"}));

  auto with_inf = rect("n2", 0, 0, 20, 20, {0, 0, 0});
  with_inf.paths[0].points[1] = udm::PathPoint::at(inf, 0);
  EXPECT_EQ(r.render_shapes(std::vector<udm::VectorShape>{with_inf}, 72).error().message,
            "shape n2 (Rectangle): coordinates not finite or beyond 1000000000 pt; shapes not rasterized");
  // Far out but clipped to a small frame: the numbers still cannot be written.
  auto far = rect("n3", 0, 0, 1e300, 20, {0, 0, 0});
  // The clip keeps the visible picture at about 10 × 10 px, so the pixel budget would let it pass.
  // Only a check of the raw coordinates, made regardless of the clip, can refuse it.
  far.clip = {{rt::rect_path(0, 0, 10, 10)}};
  EXPECT_EQ(r.render_shapes(std::vector<udm::VectorShape>{far}, 72).error().message,
            "shape n3 (Rectangle): coordinates not finite or beyond 1000000000 pt; shapes not rasterized");

  // A million points: refused before the interpreter sees them.
  std::vector<udm::VectorShape> huge{rect("n4", 0, 0, 10, 10, {0, 0, 0})};
  auto& points = huge[0].paths[0].points;
  points.resize(1'000'000);
  // The coordinates stay within 0 to 99, so the picture is small and finite and neither the budget
  // nor the coordinate check applies. The number of drawing commands is the one thing left to
  // refuse it.
  for (size_t i = 0; i < points.size(); ++i) points[i] = udm::PathPoint::at(double(i % 100), double(i * 7 % 100));
  EXPECT_EQ(r.render_shapes(huge, 72).error().message,
            "shapes need more than 100000 drawing commands; shapes not rasterized");

  // Larger than the budget at any sane size.
  std::vector<udm::VectorShape> vast{rect("n5", 0, 0, 1e6, 1e6, {0, 0, 0})};
  EXPECT_EQ(r.render_shapes(vast, 150).error().message,
            "2083333x2083333 px exceeds the 5000000 px budget; shapes not rasterized");

  // Names that read as PostScript never reach the program; the notes carry them as text.
  auto named = rect(") showpage (", 0, 0, 20, 20, {0, 0, 255});
  named.label = "/x { quit } def";
  named.unsupported = {") quit ("};
  auto ok = r.render_shapes(std::vector<udm::VectorShape>{named}, 72);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(rt::decode(ok->png).at(10, 10), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  // The label, not the id, names the shape, and the text appears unescaped because a diagnostic is
  // plain text and not part of a program.
  EXPECT_EQ(ok->diagnostics[0].message, "shape /x { quit } def (Rectangle): ) quit ( not rendered");

  // The renderer stays usable after every refusal, on the interpreter it started once.
  EXPECT_TRUE(r.render_shapes(std::vector<udm::VectorShape>{rect("ok", 0, 0, 5, 5, {0, 0, 0})}, 72));
}

TEST(Renderer, InterpreterFailureIsADiagnosticAndTheNextPictureDraws) {
  // Stop locations beyond the function's domain make the interpreter refuse the program.
  auto s = rect("g", 0, 0, 40, 20, {0, 0, 0});
  udm::GradientFill g;
  // The middle stop's location becomes an entry of the gradient function's /Bounds. At 2 it lies
  // outside the /Domain [0 1], which is what makes the program invalid although the shape itself
  // is ordinary.
  g.stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 2, 0.5, {0, 0, 255}}, {"", 3, 0.5, {0, 255, 0}}};
  g.length = 40;
  s.fill_gradient = g;
  raster::Renderer r = raster::Renderer().through_interpreter();
  auto failed = r.render_shapes(std::vector<udm::VectorShape>{s}, 72);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "DOCX028");
  // Only the prefix is pinned, because the rest of the message is the interpreter's own text.
  EXPECT_TRUE(failed.error().message.starts_with("inkmill render failed: ")) << failed.error().message;
  // The same renderer must draw straight after the failure, without the caller resetting anything.
  auto next = r.render_shapes(std::vector<udm::VectorShape>{rect("n", 0, 0, 4, 4, {9, 9, 9})}, 72);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(rt::decode(next->png).at(1, 1), (std::array<uint8_t, 4>{9, 9, 9, 255}));
}

TEST(Renderer, OneInterpreterServesEveryPictureAndOutlivesItsRenderer) {
  auto square = [](int i) { return std::vector<udm::VectorShape>{rect("r", 0, 0, 10 + i, 10, {1, 2, 3})}; };
  // Held in an optional so that the renderer can be destroyed in the middle of the test, which
  // hands its instance back to the process.
  std::optional<raster::Renderer> first(raster::Renderer().through_interpreter());
  ASSERT_TRUE(first->render_shapes(square(0), 72));
  const uint64_t before = raster::interpreter_starts();
  // Each round changes both the width and the resolution, so the instance has to serve a new page
  // size every time and not just repeat one page.
  for (int i = 1; i < 5; ++i) ASSERT_TRUE(first->render_shapes(square(i), 72 + i));
  first.reset();
  // The next renderer draws on the instance the first one left.
  raster::Renderer second = raster::Renderer().through_interpreter();
  auto drawn = second.render_shapes(square(7), 72);
  ASSERT_TRUE(drawn) << drawn.error().message;
  EXPECT_EQ(rt::decode(drawn->png).at(1, 1), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  // Counts across both renderers: neither the four further pictures of the first nor the picture
  // of the second may start an instance.
  EXPECT_EQ(raster::interpreter_starts() - before, 0u);
}

TEST(Renderer, RenderEachGivesWhatRenderShapesGives) {
  // Interpreters waiting in the process draw beside the renderer's own.
  {
    // All three renderers are alive at once and each one draws, so each needs an instance of its
    // own. When the block ends, those instances are left waiting, which is why render_each below
    // is expected to start none.
    std::vector<raster::Renderer> held;
    for (int i = 0; i < 3; ++i) held.push_back(raster::Renderer().through_interpreter());
    for (raster::Renderer& r : held) ASSERT_TRUE(r.render_shapes(std::vector<udm::VectorShape>{rect("w", 0, 0, 5, 5, {0, 0, 0})}, 72));
  }
  std::vector<std::vector<udm::VectorShape>> lists;
  for (int i = 0; i < 9; ++i) {
    udm::VectorShape s = rect("r" + std::to_string(i), 0, 0, 40.0 + 30 * i, 20 + i, {uint8_t(20 * i), 90, 200});
    // Boxes 0, 3 and 6 get a feather, so the batch mixes feathered pictures with plain ones. Sizes
    // and colours all differ, so no job can stand in for another.
    if (i % 3 == 0) {
      udm::GradientFeather f;
      f.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
      f.start = udm::Point{0, 0};
      f.length = 40.0 + 30 * i;
      s.feather = f;
    }
    lists.push_back({s});
  }
  // The two failing jobs sit at the end of the batch: their errors must come back at their own
  // positions and must not affect the nine pictures before them.
  lists.push_back({});                                                 // nothing to draw
  lists.push_back({rect("huge", 0, 0, 100000, 100000, {1, 1, 1})});  // over the budget
  std::vector<raster::Renderer::Job> jobs;
  for (const auto& l : lists) jobs.push_back({l, 150, {}});
  const uint64_t before = raster::interpreter_starts();
  auto each = raster::Renderer().render_each(jobs);
  EXPECT_EQ(raster::interpreter_starts() - before, 0u);
  ASSERT_EQ(each.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    // A new renderer for every job, so the reference picture does not depend on anything the batch
    // left in its renderer.
    auto alone = raster::Renderer().render_shapes(lists[i], 150);
    ASSERT_EQ(bool(each[i]), bool(alone)) << i;
    if (!alone) {
      EXPECT_EQ(each[i].error().message, alone.error().message) << i;
      continue;
    }
    EXPECT_EQ(each[i]->bounds_pt, alone->bounds_pt) << i;
    EXPECT_EQ(rt::decode(each[i]->png).rgba, rt::decode(alone->png).rgba) << i;
  }
}

TEST(Renderer, RenderEachSharesAPictureOnlyWhereItDrawsAlike) {
  // A feathered box, the same box moved (its feather with it) and at the same place under other
  // names, and near copies that must be drawn for themselves.
  auto box = [](std::string id, double dx, double dy, double feather_dx) {
    udm::VectorShape s = rect(std::move(id), 10 + dx, 10 + dy, 70 + dx, 40 + dy, {200, 40, 0});
    udm::GradientFeather f;
    f.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
    f.start = udm::Point{0, 0};
    f.length = 60;
    // The last two numbers move the feather's origin to the box's top left corner, and its length
    // of 60 is the box's width. A feather_dx of 0 thus keeps fade and box together at any place,
    // while 20 slides the fade 20 pt to the right within the box.
    f.transform = {1, 0, 0, 1, 10 + dx + feather_dx, 10 + dy};
    s.feather = f;
    s.unsupported = {"gradient_stroke"};
    return s;
  };
  // 200.25 pt is 417.19 px at 150 dpi, not a whole number. The moved box can match the first one
  // pixel for pixel only because the picture is cropped to the shape and drawn relative to its own
  // corner.
  std::vector<std::vector<udm::VectorShape>> lists{{box("first", 0, 0, 0)}, {box("moved", 200.25, 33.5, 0)},
                                                   {box("again", 0, 0, 0)}, {box("recoloured", 200.25, 33.5, 0)},
                                                   {box("feather apart", 200.25, 33.5, 20)}, {box("twice", 0, 0, 0)}};
  // The page index and the label do not affect the drawing, so this job may share the first
  // picture. Its notes must still carry its own label.
  lists[2][0].page_index = 3;
  lists[2][0].label = "Label";
  lists[3][0].fill_rgb = udm::Rgb{0, 40, 200};
  lists[5].push_back(box("below", 0, 0, 0));  // two shapes: another picture
  std::vector<raster::Renderer::Job> jobs;
  for (const auto& l : lists) jobs.push_back({l, 150, {}});
  auto each = raster::Renderer().render_each(jobs);
  ASSERT_EQ(each.size(), jobs.size());
  std::vector<rt::Image> alone;
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto own = raster::Renderer().render_shapes(lists[i], 150);
    ASSERT_TRUE(own && each[i]) << i;
    EXPECT_EQ(each[i]->bounds_pt, own->bounds_pt) << i;
    EXPECT_EQ(each[i]->diagnostics, own->diagnostics) << i;  // each names its own shapes
    alone.push_back(rt::decode(own->png));
    EXPECT_EQ(rt::decode(each[i]->png).rgba, alone.back().rgba) << i;
  }
  EXPECT_EQ(each[1]->diagnostics.front().message, "shape moved (Rectangle): gradient_stroke not rendered");
  EXPECT_EQ(alone[1].rgba, alone[0].rgba);
  // Without these two checks the test could pass with near copies that happen to look alike. They
  // show that colour and feather position really change the pixels, so sharing on a looser
  // comparison would be caught above.
  EXPECT_NE(alone[3].rgba, alone[0].rgba);
  EXPECT_NE(alone[4].rgba, alone[0].rgba);
}

TEST(Renderer, DrawBesideTellsEachPictureBeforeItIsDrawn) {
  // Flat pages, programs, a copy at another place, the same program from other shapes, a
  // feathered box over another (drawn in layers: not told), nothing to draw, and a program the interpreter
  // refuses (told, then failed).
  auto box = [](std::string id, double dx, udm::Rgb fill) {
    udm::VectorShape s = rect(std::move(id), 10 + dx, 10, 70 + dx, 40, fill);
    // Point 2 is the bottom right corner. Lowering it by 1 pt slants the bottom edge.
    s.paths[0].points[2] = udm::PathPoint::at(70 + dx, 41);  // not a flat page
    return s;
  };
  udm::VectorShape feathered = rect("feathered", 0, 0, 40, 20, {0, 90, 0});
  udm::GradientFeather f;
  f.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
  f.start = udm::Point{0, 0};
  f.length = 40;
  feathered.feather = f;
  udm::VectorShape refused = rect("refused", 0, 0, 40, 20, {0, 0, 0});
  udm::GradientFill g;
  g.stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 2, 0.5, {0, 0, 255}}, {"", 3, 0.5, {0, 255, 0}}};
  g.length = 40;
  refused.fill_gradient = g;
  // Positions matter below: 0 flat, 1 first, 2 moved, 3 other, 4 layered, 5 empty, 6 refused, 7
  // first again. The expected forecasts and the exceptions for copies use these numbers.
  std::vector<std::vector<udm::VectorShape>> lists{{rect("flat", 0, 0, 30, 30, {9, 9, 9})},
                                                   {box("first", 0, {200, 40, 0})},
                                                   {box("moved", 300.5, {200, 40, 0})},
                                                   {box("other", 0, {0, 40, 200})},
                                                   {feathered, rect("under", 0, 0, 40, 30, {0, 0, 90})},
                                                   {},
                                                   {refused},
                                                   {box("first again", 0, {200, 40, 0})}};
  std::vector<raster::Renderer::Job> jobs;
  for (const auto& l : lists) jobs.push_back({l, 150, {}});
  auto each = raster::Renderer().render_each(jobs);
  raster::Renderer renderer;
  std::mutex told_lock;
  std::map<size_t, std::vector<uint8_t>> handed;  // what each_drawn was given, by job
  // The callback may run beside this thread, so the map is guarded by a lock. emplace reports
  // false when the job is already there, which turns a second delivery of one picture into a
  // failure.
  raster::Renderer::Drawing drawing = renderer.draw_beside(jobs, [&](size_t job, const raster::Raster& picture) {
    std::lock_guard lock(told_lock);
    EXPECT_TRUE(handed.emplace(job, picture.png).second) << job;
  });
  // A forecast is only a promise about size, bounds and notes. Job 6 has one although it fails
  // later, so a caller must still look at the result after the wait.
  const std::vector<bool> told{true, true, true, true, false, false, true, true};
  for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(drawing.forecast(i).has_value(), told[i]) << i;
  // drawn_as is the position of the job whose picture is used. Jobs 2 and 7 point to job 1, while
  // job 3 points to itself because its colour differs.
  EXPECT_EQ(drawing.forecast(2)->drawn_as, 1u);
  EXPECT_EQ(drawing.forecast(7)->drawn_as, 1u);
  EXPECT_EQ(drawing.forecast(3)->drawn_as, 3u);
  auto& drawn = drawing.wait();
  ASSERT_EQ(drawn.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_EQ(drawn[i].has_value(), each[i].has_value()) << i;
    if (!drawn[i]) {
      EXPECT_EQ(drawn[i].error(), each[i].error()) << i;
      continue;
    }
    // The encoded bytes are compared, not the decoded pixels, so drawing beside the caller must
    // also pack the picture exactly as render_each does.
    EXPECT_EQ(drawn[i]->png, each[i]->png) << i;
    EXPECT_EQ(drawn[i]->diagnostics, each[i]->diagnostics) << i;
    if (const auto& forecast = drawing.forecast(i)) {
      EXPECT_EQ(forecast->width_px, drawn[i]->width_px) << i;
      EXPECT_EQ(forecast->height_px, drawn[i]->height_px) << i;
      EXPECT_EQ(forecast->bounds_pt, drawn[i]->bounds_pt) << i;
      EXPECT_EQ(forecast->diagnostics, drawn[i]->diagnostics) << i;
    }
  }
  EXPECT_FALSE(drawn[6]);
  // Every picture drawn was handed over once, before the wait ended; no copy, no failure.
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Jobs 2 and 7 reuse the picture of job 1 and are not handed over again. Job 4 had no forecast
    // but does get drawn, so it is expected here along with 0, 1 and 3.
    const bool own = drawn[i] && i != 2 && i != 7;
    ASSERT_EQ(handed.contains(i), own) << i;
    if (own) {
      EXPECT_EQ(handed[i], drawn[i]->png) << i;
    }
  }
  // The renderer draws again once the drawing has been waited for.
  EXPECT_TRUE(renderer.render_shapes(lists[1], 150));
}

TEST(Renderer, RenderEachDrawsOneProgramOnceWhateverShapesWroteIt) {
  // Shapes that differ only in what the drawing does not show (a swatch of the same colour, a
  // stroke effect with no stroke, the place) give one program: the interpreter draws it once per
  // resolution. A near copy in another colour, and the same box at another resolution, are drawn
  // for themselves.
  auto box = [](std::string id, double dx) {
    udm::VectorShape s = rect(std::move(id), 10 + dx, 10, 70 + dx, 40, {200, 40, 0});
    s.paths[0].points[2] = udm::PathPoint::at(70 + dx, 41);  // not a flat page
    return s;
  };
  std::vector<std::vector<udm::VectorShape>> lists{{box("first", 0)}, {box("swatch", 0)}, {box("effect", 0)},
                                                   {box("moved", 120.5)}, {box("recoloured", 0)}, {box("finer", 0)},
                                                   {box("moved again", 240.25)}};
  lists[1][0].fill = "Color/Other";
  // There is no stroke, so this only adds a note. The picture can be shared, but the note must
  // stay with this job.
  lists[2][0].unsupported = {"gradient_stroke"};
  lists[3][0].fill = "Color/Other";
  lists[4][0].fill_rgb = udm::Rgb{0, 40, 200};
  lists[6][0].fill = "Color/Other";
  std::vector<raster::Renderer::Job> jobs;
  for (const auto& l : lists) jobs.push_back({l, 150, {}});
  jobs[5].dpi = 300;
  for (bool white : {false, true}) {
    const uint64_t runs = raster::interpreter_runs();
    auto each = (white ? raster::Renderer::on_white() : raster::Renderer()).through_interpreter().render_each(jobs);
    // Seven jobs need three runs: one for the common box, one for the other colour and one for 300
    // dpi. The two swatch and effect variants and the two moved boxes reuse the first.
    EXPECT_EQ(raster::interpreter_runs() - runs, 3u) << white;
    ASSERT_EQ(each.size(), jobs.size());
    raster::Renderer alone = (white ? raster::Renderer::on_white() : raster::Renderer()).through_interpreter();
    for (size_t i = 0; i < jobs.size(); ++i) {
      auto want = alone.render_shapes(lists[i], jobs[i].dpi);
      ASSERT_TRUE(want && each[i]) << white << " " << i;
      EXPECT_EQ(each[i]->png, want->png) << white << " " << i;
      EXPECT_EQ(each[i]->bounds_pt, want->bounds_pt) << white << " " << i;
      EXPECT_EQ(each[i]->width_px, want->width_px) << white << " " << i;
      EXPECT_EQ(each[i]->diagnostics, want->diagnostics) << white << " " << i;  // each names its own shapes
    }
    // Guards against notes travelling with a shared picture: job 2 has its one note, while job 0,
    // whose program is the same, has none.
    EXPECT_EQ(each[2]->diagnostics.size(), 1u);
    EXPECT_TRUE(each[0]->diagnostics.empty());
    EXPECT_NE(each[4]->png, each[0]->png);
  }
}

TEST(Renderer, OneInterpreterDrawsOnWhileItsPicturesArePacked) {
  // The interpreters waiting in the process are held, so that the batch has one of its own.
  auto slanted = [](std::string id, double w, double h, udm::Rgb rgb) {
    udm::VectorShape s = rect(std::move(id), 0, 0, w, h, rgb);
    s.paths[0].points[2] = udm::PathPoint::at(w, h + 1);
    return s;
  };
  std::vector<raster::Renderer> held;
  for (int i = 0; i < 8; ++i) {
    const uint64_t starts = raster::interpreter_starts();
    held.push_back(raster::Renderer().through_interpreter());
    ASSERT_TRUE(held.back().render_shapes(std::vector<udm::VectorShape>{slanted("dot", 4, 4, {0, 0, 0})}, 72));
    // Each renderer kept in held occupies one waiting instance. When a render had to start a new
    // one, nothing was waiting any more and the loop can stop.
    if (raster::interpreter_starts() != starts) break;
  }
  // Small pictures of every colour, one too large to wait whole, two the interpreter never sees
  // (too many points, numbers it cannot be given) and a copy of the first elsewhere.
  std::vector<std::vector<udm::VectorShape>> lists;
  for (int i = 0; i < 6; ++i) lists.push_back({slanted("s" + std::to_string(i), 20 + 9 * i, 30 - 3 * i, {uint8_t(40 * i), 80, 160})});
  // With the slanted edge this is 300 × 301 pt, or 625 × 627 px at 150 dpi, far more than the
  // small pictures around it.
  lists.push_back({slanted("large", 300, 300, {9, 200, 9})});
  lists.push_back({slanted("points", 10, 10, {1, 2, 3})});
  auto& points = lists.back()[0].paths[0].points;
  // One point beyond the limit on drawing commands. The points stay within 0 to 9, so size and
  // budget are not what refuses this shape.
  points.resize(raster::kMaxDrawCommands + 1);
  for (size_t i = 0; i < points.size(); ++i) points[i] = udm::PathPoint::at(double(i % 10), double(i * 7 % 10));
  auto far = slanted("far", 1e300, 20, {0, 0, 0});
  far.clip = {{rt::rect_path(0, 0, 10, 10)}};
  // Inserted at position 2, so a refused job falls between pictures that are drawn. Everything
  // from there on moves up by one, which puts the shape with too many points at position 8.
  lists.insert(lists.begin() + 2, {far});
  lists.push_back(lists[0]);
  // Moves every point by the same (50, 5), so the shape is the first one at another place and
  // needs no run of its own.
  for (auto& p : lists.back()[0].paths[0].points) p = udm::PathPoint::at(p.anchor[0] + 50, p.anchor[1] + 5);
  std::vector<raster::Renderer::Job> jobs;
  for (const auto& l : lists) jobs.push_back({l, 150, {}});
  for (bool white : {false, true}) {
    const uint64_t runs = raster::interpreter_runs();
    auto each = (white ? raster::Renderer::on_white() : raster::Renderer()).render_each(jobs);
    // Ten jobs, seven runs: six small pictures and the large one. The two refused jobs never reach
    // the interpreter, and the copy takes the first picture.
    EXPECT_EQ(raster::interpreter_runs() - runs, 7u) << white;  // each picture once
    ASSERT_EQ(each.size(), jobs.size());
    raster::Renderer alone = (white ? raster::Renderer::on_white() : raster::Renderer()).through_interpreter();
    for (size_t i = 0; i < jobs.size(); ++i) {
      auto want = alone.render_shapes(lists[i], 150);
      ASSERT_EQ(bool(each[i]), bool(want)) << white << " " << i;
      if (!want) {
        EXPECT_EQ(each[i].error(), want.error()) << white << " " << i;
        continue;
      }
      EXPECT_EQ(each[i]->png, want->png) << white << " " << i;
      EXPECT_EQ(each[i]->bounds_pt, want->bounds_pt) << white << " " << i;
    }
    EXPECT_FALSE(each[2]);
    EXPECT_FALSE(each[8]);
  }
}

TEST(Renderer, NothingOfAPageIsLeftForTheNextOfItsSize) {
  raster::Renderer r = raster::Renderer().through_interpreter();
  // Fills every pixel of the page, so anything kept from it would show on the next page, which has
  // the same size and needs no new dimensions.
  ASSERT_TRUE(r.render_page(std::vector<udm::VectorShape>{rect("full", 0, 0, 50, 30, {9, 9, 9})}, 50, 30, 72));
  auto next = r.render_page(std::vector<udm::VectorShape>{rect("dot", 20, 10, 22, 12, {9, 9, 9})}, 50, 30, 72);
  ASSERT_TRUE(next);
  rt::Image img = rt::decode(next->png);
  int painted = 0;
  for (uint32_t y = 0; y < img.h; ++y)
    for (uint32_t x = 0; x < img.w; ++x) painted += img.alpha(x, y) > 1;
  // The dot is 2 × 2 pt, 4 px at 72 dpi. Bleed around it has alpha 1 and is not counted, whereas a
  // page left over from before would give up to 1,500.
  EXPECT_EQ(painted, 4);
}

TEST(Renderer, OnWhitePaperIsOpaque) {
  // The free function draws on white paper, so uncovered pixels are opaque white. A default
  // Renderer leaves them transparent.
  auto r = raster::render_page(std::vector<udm::VectorShape>{rect("r", 0, 0, 10, 10, {0, 0, 0})}, 20, 20, 72);
  ASSERT_TRUE(r);
  rt::Image img = rt::decode(r->png);
  EXPECT_EQ(img.at(5, 5), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(img.at(15, 15), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// Every picture a kept interpreter draws after others is the one a fresh interpreter draws: the
// device's size and resolution, the transparency compositor, the clip, colours, line settings
// and the pixels of a page leave nothing behind for the next page.
TEST(Renderer, PicturesInSequenceDrawAsOnAFreshInterpreter) {
  using Shapes = std::vector<udm::VectorShape>;
  auto grouped = [](Shapes shapes, double pct) {
    for (auto& s : shapes) s.group_opacity = {{"g", pct}};
    return shapes;
  };
  auto triangle = [](double side, udm::Rgb rgb, double opacity) {
    auto t = rect("t", 0, 0, side, side, rgb);
    t.paths[0].points.pop_back();
    t.opacity_pct = opacity;
    return t;
  };
  auto gradient = [](udm::VectorShape s, udm::GradientKind kind) {
    udm::GradientFill g;
    // The midpoint of 0.3 makes one stretch of the gradient uneven, so its function needs many
    // pieces instead of a single straight one.
    g.stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 0.6, 0.3, {0, 0, 255}}, {"", 1, 0.5, {0, 200, 0}}};
    g.start = {s.paths[0].points[0].anchor[0], s.paths[0].points[0].anchor[1]};
    g.length = 40;
    g.angle_deg = 30;
    g.kind = kind;
    s.fill_gradient = g;
    return s;
  };
  auto clipped = [](udm::VectorShape s) {
    s.clip = {{rt::rect_path(5, 5, 30, 25)}, {rt::rect_path(8, 2, 50, 20)}};
    return s;
  };
  auto stroked = [](udm::VectorShape s, double weight, bool dashed) {
    s.stroke = "Color/Line";
    s.stroke_rgb = udm::Rgb{10, 20, 30};
    s.stroke_weight_pt = weight;
    s.line_join = "Round";
    s.line_cap = "Projecting";
    s.miter_limit = 2;
    if (dashed) s.stroke_dash = udm::StrokeDash{{4, 1.5, 0.5, 2}, false};
    return s;
  };
  auto feathered = [](udm::VectorShape s) {
    udm::GradientFeather f;
    f.stops = {{0, 1, 0.5}, {1, 0, 0.5}};
    f.start = udm::Point{0, 0};
    f.length = 50;
    s.feather = f;
    return s;
  };
  struct Case {
    std::string name;
    Shapes shapes;
    double dpi;
    std::optional<udm::Point> page;  // else the picture is cropped to the shapes
  };
  // The order is part of the test. Pages of equal size follow each other to expose leftover
  // pixels, opaque shapes follow translucent ones, resolutions jump from 300 to 150 to 133.7 dpi,
  // and the last case returns to the first page size after the largest page.
  const std::vector<Case> cases{
      {"a page filled whole", {rect("r", 0, 0, 50, 30, {9, 9, 9})}, 72, udm::Point{50, 30}},
      {"a dot on a page of the same size", {rect("r", 20, 10, 22, 12, {9, 9, 9})}, 72, udm::Point{50, 30}},
      {"a group on a page of the same size", grouped({rect("a", 0, 0, 30, 30, {0, 0, 255}), rect("b", 15, 0, 50, 30, {0, 255, 0})}, 50), 72, udm::Point{50, 30}},
      {"a triangle after the group", {triangle(30, {200, 0, 0}, 100)}, 72, udm::Point{50, 30}},
      {"a triangle of its own opacity", {triangle(30, {0, 0, 0}, 40)}, 72, udm::Point{50, 30}},
      {"a fractional page at 150 dpi", {triangle(25.3, {50, 60, 70}, 100)}, 150, udm::Point{40.3, 25.7}},
      {"a linear gradient, clipped", {clipped(gradient(rect("g", 0, 0, 60, 30, {}), udm::GradientKind::Linear))}, 96, {}},
      {"a radial gradient in a group", grouped({gradient(rect("g", 1, 2, 41.5, 30.25, {}), udm::GradientKind::Radial)}, 70), 300, {}},
      {"a dashed stroke with round joins", {stroked(triangle(40, {1, 2, 3}, 100), 3.5, true)}, 150, {}},
      {"a hairline stroke", {stroked(rect("h", 0.3, 0.6, 20.7, 11.1, {255, 255, 0}), 0.25, false)}, 133.7, {}},
      {"a feathered box", {feathered(rect("f", 0, 0, 50, 20.5, {0, 128, 0}))}, 150, {}},
      {"a small page", {triangle(7.862, {255, 255, 255}, 100)}, 150, udm::Point{7.862, 7.862}},
      {"a wide page in several blocks of rows", {rect("w", 0, 300, 1000, 400, {0, 128, 255})}, 72, udm::Point{1000, 400}},
      {"the first page's size once more", {triangle(30, {0, 90, 0}, 100)}, 72, udm::Point{50, 30}},
  };
  auto draw = [](raster::Renderer& r, const Case& c) {
    return c.page ? r.render_page(c.shapes, (*c.page)[0], (*c.page)[1], c.dpi) : r.render_shapes(c.shapes, c.dpi);
  };
  // This one renderer draws all the cases in order, so each picture is made in whatever state the
  // earlier ones left behind.
  raster::Renderer kept = raster::Renderer().through_interpreter();
  std::vector<std::vector<uint8_t>> in_sequence;
  for (const Case& c : cases) {
    auto picture = draw(kept, c);
    ASSERT_TRUE(picture) << c.name << ": " << picture.error().message;
    in_sequence.push_back(std::move(picture->png));
  }

  // Renderers that hold the instances waiting in the process, so that each of the next ones
  // starts its own.
  const Shapes tiny{rect("w", 0, 0, 2, 2, {0, 0, 0})};
  std::vector<raster::Renderer> holders;
  // The counter is read once, before the loop. Each holder takes one waiting instance and keeps
  // it, and the first holder that finds none starts a new one, which changes the counter and ends
  // the loop.
  for (uint64_t before = raster::interpreter_starts(); raster::interpreter_starts() == before;) {
    holders.push_back(raster::Renderer().through_interpreter());
    ASSERT_TRUE(holders.back().render_shapes(tiny, 72));
  }
  // A program the interpreter refuses: its instance is ended instead of kept.
  auto refused = rect("x", 0, 0, 4, 4, {0, 0, 0});
  refused.fill_gradient = udm::GradientFill{"", {{"", 0, 0.5, {0, 0, 0}}, {"", 2, 0.5, {9, 9, 9}}, {"", 3, 0.5, {0, 9, 0}}}, {}, 4};
  for (size_t i = 0; i < cases.size(); ++i) {
    raster::Renderer fresh = raster::Renderer().through_interpreter();
    const uint64_t before = raster::interpreter_starts();
    auto picture = draw(fresh, cases[i]);
    ASSERT_TRUE(picture) << cases[i].name;
    // Exactly one start proves that the comparison picture came from a new instance. With 0 the
    // test would compare one used instance with another.
    EXPECT_EQ(raster::interpreter_starts() - before, 1u) << cases[i].name;
    // Compared inside EXPECT_TRUE so that a failure prints the case name and not two long byte
    // vectors.
    EXPECT_TRUE(picture->png == in_sequence[i]) << cases[i].name << ": drawn otherwise after the pictures before it";
    // Has to come after the picture has been drawn. The refused program ends this instance. If it
    // were left waiting, the next round's renderer would pick it up and the check for one start
    // would fail.
    ASSERT_FALSE(fresh.render_shapes(Shapes{refused}, 72));
  }
}

// The paints of one picture leave nothing behind for the next paint: shapes apart from each other
// draw in one picture exactly as each draws alone on the same page.
TEST(Renderer, ShapesOfOnePictureDrawAsEachAlone) {
  using Shapes = std::vector<udm::VectorShape>;
  auto stroked = [](udm::VectorShape s, double weight, const char* join, const char* cap, std::optional<udm::StrokeDash> dash) {
    s.stroke = "Color/Line";
    s.stroke_rgb = udm::Rgb{10, 20, 30};
    s.stroke_weight_pt = weight;
    s.line_join = join;
    s.line_cap = cap;
    s.miter_limit = 1.5;
    s.stroke_dash = dash;
    return s;
  };
  // Starts from a rectangle only to get a complete shape, then drops the fill and replaces the
  // outline, so the stroke is all that gets painted.
  auto open_line = [](double x0, double y0, double x1, double y1) {
    auto s = rect("l", 0, 0, 1, 1, {});
    s.fill_rgb.reset();
    s.paths = {rt::line_path(x0, y0, x1, y1)};
    return s;
  };
  // Neighbours differ in width, join, cap and dash, and a solid stroke follows a dashed one twice.
  // A dash pattern or line cap that outlives its paint would therefore change the next shape. The
  // gaps are wide enough that not even the bleed of two shapes meets.
  const Shapes shapes{
      stroked(rect("dashed", 4, 4, 30, 30, {200, 0, 0}), 3, "Round", "Round", udm::StrokeDash{{5, 2}, true}),
      stroked(open_line(40, 6, 66, 28), 4.5, "Miter", "Butt", std::nullopt),
      rect("filled", 76, 4, 100, 30, {0, 0, 255}),
      stroked(open_line(110, 28, 136, 6), 2, "Bevel", "Projecting", udm::StrokeDash{{1, 3, 6, 2}, false}),
      stroked(rect("plain", 146, 4, 172, 30, {0, 150, 0}), 1.25, "Miter", "Butt", std::nullopt),
  };
  raster::Renderer r = raster::Renderer().through_interpreter();
  auto whole = r.render_page(shapes, 180, 36, 150);
  ASSERT_TRUE(whole) << whole.error().message;
  const rt::Image all = rt::decode(whole->png);
  std::vector<rt::Image> alone;
  for (const auto& s : shapes) {
    // The same page size and resolution as the whole picture (375 × 75 px), so each shape falls on
    // the same pixels in both and they can be compared one by one.
    auto one = r.render_page(Shapes{s}, 180, 36, 150);
    ASSERT_TRUE(one) << s.id << ": " << one.error().message;
    alone.push_back(rt::decode(one->png));
    ASSERT_EQ(alone.back().w, all.w);
    ASSERT_EQ(alone.back().h, all.h);
  }
  size_t differing = 0, painted = 0;
  for (uint32_t y = 0; y < all.h; ++y)
    for (uint32_t x = 0; x < all.w; ++x) {
      const rt::Image* own = nullptr;
      for (const auto& a : alone)
        if (a.alpha(x, y) > 0) {
          // own is the single picture that has something at this pixel. A second one would make
          // the expected colour ambiguous, so touching shapes stop the test instead of being
          // counted as a difference.
          ASSERT_EQ(own, nullptr) << "the shapes touch at " << x << "," << y;
          own = &a;
        }
      painted += own != nullptr;
      // Where one shape has drawn, the whole picture must show exactly that pixel, bleed included.
      // Where none has, it must be fully transparent.
      if (own ? all.at(x, y) != own->at(x, y) : all.alpha(x, y) != 0) ++differing;
    }
  // Keeps the test from passing on empty pictures, which would not differ from each other either.
  EXPECT_GT(painted, 1000u);
  EXPECT_EQ(differing, 0u);
}

TEST(EncodePng, BleedsACopyAndRefusesAnEmptyPicture) {
  // One opaque pixel beside a transparent one, the smallest picture in which bleeding changes
  // something.
  std::vector<uint8_t> px = {200, 100, 50, 255, 0, 0, 0, 0};
  auto png = raster::encode_png(px, 2, 1);
  ASSERT_TRUE(png);
  EXPECT_EQ(px[7], 0);  // the caller's buffer is untouched
  EXPECT_EQ(rt::decode(*png).at(1, 0), (std::array<uint8_t, 4>{200, 100, 50, 1}));
  // A picture of zero size comes back as an error value with a message, not as an empty PNG.
  auto empty = raster::encode_png({}, 0, 0);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("png encode failed: ")) << empty.error().message;
}

}  // namespace
