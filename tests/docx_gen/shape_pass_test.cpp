// The shape pass: what it collects from the blocks, the frame backgrounds of flow mode, the
// budget fitting, the runs of page and flow mode, shadows, blends and the ink channels; the group
// shapes and wrap placeholders of page mode.
#include <gtest/gtest.h>

#include <cmath>

#include "doc_builder.h"
#include "docx/drawings/anchor.h"
#include "images/feather.h"
#include "images/decode.h"
#include "test_files.h"
#include "docx/pages/flow_objects.h"
#include "docx/pages/page_wraps.h"
#include "images/shape_color.h"
#include "docx/drawings/shape_pic.h"

using namespace qmtest;

namespace {

using udm::PathPoint;

udm::VectorShape rect(std::string id, double x0, double y0, double x1, double y1, uint64_t page = 0) {
  udm::VectorShape s;
  s.id = std::move(id);
  s.kind = "Rectangle";
  s.page_index = page;
  udm::ShapePath p;
  p.points = {PathPoint::at(x0, y0), PathPoint::at(x1, y0), PathPoint::at(x1, y1), PathPoint::at(x0, y1)};
  s.paths.push_back(std::move(p));
  return s;
}

udm::VectorShape filled(udm::VectorShape s, std::string swatch = "Color/Red") {
  s.fill = std::move(swatch);
  s.fill_rgb = udm::Rgb{255, 0, 0};
  return s;
}

udm::Block framed(std::string id, std::string frame, udm::PropertyValue page, udm::PropertyValue::List bbox) {
  udm::Paragraph p = para(id, {text("text of " + id)});
  p.meta.ext.insert("frame", std::move(frame));
  p.meta.ext.insert("page_index", std::move(page));
  p.meta.ext.insert("bbox", std::move(bbox));
  return p;
}

docx::FrameBox frame(std::string id, double x, double y, double w, double h, uint64_t page = 0) {
  return {std::move(id), page, {x, y, w, h}};
}

udm::TextRun anchored_shape(std::string id, std::vector<udm::VectorShape> shapes, std::optional<std::string> position) {
  udm::FrameContent f;
  f.id = id;
  f.kind = 2;
  f.shapes = std::move(shapes);
  if (position) {
    udm::AnchorSettings a;
    a.anchored_position = *position;
    f.anchor = a;
  }
  udm::content::Frame item;
  item.id = id;
  item.frame = f;
  return run(item);
}

bool has_diagnostic(const std::vector<std::string>& all, const std::string& start) {
  return std::any_of(all.begin(), all.end(), [&](const std::string& d) { return d.starts_with(start); });
}

TEST(ShapeCollections, FrameBoxesFromExt) {
  udm::Paragraph threaded = para("p3", {text("x")});
  udm::PropertyMap other;
  other.insert("frame", "F9");
  other.insert("page_index", 1.0);
  other.insert("bbox", udm::PropertyValue::List{1.0, 2.0, 3.0, 4.0});
  threaded.meta.ext.insert("frames", udm::PropertyValue::List{udm::PropertyValue(other), udm::PropertyValue("not a map")});
  std::vector<udm::Block> blocks{
      framed("p1", "F1", "3", {"10", 20.0, 30.0, 40.0}),
      framed("p2", "F1", 5.0, {0.0, 0.0, 1.0, 1.0}),       // the same frame again: the first wins
      framed("p4", "F2", 0.0, {1.0, 2.0, 3.0}),            // three numbers: nothing
      framed("p5", "F3", 0.0, {1.0, 2.0, "x", 4.0}),       // not a number: nothing
      framed("p6", "F4", -2.0, {1.0, 2.0, 3.0, 4.0}),      // a negative page is page 0
      framed("p7", "F2", 2.0, {5.0, 6.0, 7.0, 8.0}),       // F2 again, now with a box: taken
      threaded,
      threaded};  // the story's next paragraph shares its list of frames
  auto boxes = docx::collect_frame_boxes(blocks);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].id, "F1");
  EXPECT_EQ(boxes[0].page_index, 3u);
  EXPECT_EQ(boxes[0].bbox, (udm::Box{10, 20, 30, 40}));
  EXPECT_EQ(boxes[1].id, "F4");
  EXPECT_EQ(boxes[1].page_index, 0u);
  EXPECT_EQ(boxes[2].id, "F2");
  EXPECT_EQ(boxes[2].bbox, (udm::Box{5, 6, 7, 8}));
  EXPECT_EQ(boxes[3].id, "F9");
  EXPECT_EQ(boxes[3].page_index, 1u);
}

TEST(ShapeCollections, AnchoredShapesInTablesAndGroups) {
  udm::Paragraph inner = para("c", {anchored_shape("inCell", {rect("s2", 0, 0, 5, 5)}, std::nullopt)});
  udm::Paragraph outer = para("p", {text("a"), anchored_shape("first", {rect("s1", 0, 0, 5, 5)}, "InlinePosition"),
                                    anchored_shape("empty", {}, std::nullopt)});
  udm::Block t = table("t", {100}, {row(0, {cell(0, 0, {inner})})});
  std::vector<udm::Block> blocks{outer, t};
  auto found = docx::collect_anchored_shapes(blocks);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->id, "first");
  EXPECT_EQ(found[1]->id, "inCell");
}

// The cases of the frame backgrounds, each over one text frame F at (100, 100) 200 × 100.
TEST(FrameBackgrounds, Cases) {
  const std::vector<docx::FrameBox> frames{frame("F", 100, 100, 200, 100)};
  const std::map<std::string, uint32_t, std::less<>> none;
  // A rectangle 0.8 pt larger on every side, behind the frame, filled: the frame's background.
  auto r = docx::collect_frame_backgrounds({filled(rect("bg", 99.2, 99.2, 300.8, 200.8))}, frames, {}, none);
  ASSERT_TRUE(r.backgrounds.contains("F"));
  const auto& rec = r.backgrounds.at("F");
  ASSERT_TRUE(rec.fill);
  EXPECT_EQ(rec.fill->swatch, "Color/Red");
  EXPECT_FALSE(rec.stroke);
  for (double g : rec.gaps) EXPECT_NEAR(g, 0.8, 1e-9);
  EXPECT_EQ(rec.frame_ids, std::vector<std::string>{"bg"});
  EXPECT_TRUE(r.consumed.contains("bg"));
  EXPECT_FALSE(rec.approximated);
  // Half opacity, a feather, a rank in front of the frame: no background.
  udm::VectorShape half = filled(rect("bg", 99, 99, 301, 201));
  half.opacity_pct = 50;
  EXPECT_TRUE(docx::collect_frame_backgrounds({half}, frames, {}, none).backgrounds.empty());
  udm::VectorShape feathered = filled(rect("bg", 99, 99, 301, 201));
  feathered.basic_feather = udm::BasicFeather{};
  EXPECT_TRUE(docx::collect_frame_backgrounds({feathered}, frames, {}, none).backgrounds.empty());
  const std::map<std::string, uint32_t, std::less<>> front{{"bg", 5}, {"F", 2}};
  EXPECT_TRUE(docx::collect_frame_backgrounds({filled(rect("bg", 99, 99, 301, 201))}, frames, {}, front).backgrounds.empty());
  // A picture over more than half of the frame in front of the box cancels it; behind it, not.
  const std::vector<docx::FrameBox> picture{frame("pic", 100, 100, 200, 90)};
  EXPECT_TRUE(docx::collect_frame_backgrounds({filled(rect("bg", 99, 99, 301, 201))}, frames, picture,
                                              {{"bg", 1}, {"pic", 3}, {"F", 4}})
                  .backgrounds.empty());
  EXPECT_FALSE(docx::collect_frame_backgrounds({filled(rect("bg", 99, 99, 301, 201))}, frames, picture,
                                               {{"pic", 0}, {"bg", 1}, {"F", 4}})
                   .backgrounds.empty());
  // An edge 40 pt away: no record, the shape stays a drawing.
  r = docx::collect_frame_backgrounds({filled(rect("bg", 60, 99, 301, 201))}, frames, {}, none);
  EXPECT_TRUE(r.backgrounds.empty());
  EXPECT_TRUE(r.consumed.empty());
  // A large filled box and a smaller stroked one: fill from the first, stroke and insets from the second.
  udm::VectorShape stroked = rect("line", 98, 98, 302, 202);
  stroked.stroke = "Color/Blue";
  stroked.stroke_weight_pt = 2;
  r = docx::collect_frame_backgrounds({filled(rect("big", 90, 90, 310, 210)), stroked}, frames, {}, none);
  ASSERT_TRUE(r.backgrounds.contains("F"));
  EXPECT_EQ(r.backgrounds.at("F").fill->swatch, "Color/Red");
  EXPECT_EQ(r.backgrounds.at("F").stroke->swatch, "Color/Blue");
  EXPECT_NEAR(r.backgrounds.at("F").gaps[0], 2, 1e-9);
  EXPECT_EQ(r.backgrounds.at("F").frame_ids, (std::vector<std::string>{"big", "line"}));
  // One box around two frames: the insets are measured from the union of both.
  r = docx::collect_frame_backgrounds({filled(rect("bg", 95, 95, 305, 355))},
                                      {frame("F", 100, 100, 200, 100), frame("G", 100, 250, 200, 100)}, {}, none);
  ASSERT_EQ(r.backgrounds.size(), 2u);
  EXPECT_NEAR(r.backgrounds.at("G").gaps[0], 5, 1e-9);
  EXPECT_NEAR(r.backgrounds.at("G").gaps[2], 5, 1e-9);
  EXPECT_NEAR(r.backgrounds.at("F").width, 200, 1e-9);
  // A rounded corner marks the record as shaped.
  udm::VectorShape rounded = filled(rect("bg", 99, 99, 301, 201));
  rounded.paths[0].points[0].corner = udm::PathCorner{5, udm::CornerKind::Rounded};
  EXPECT_TRUE(docx::collect_frame_backgrounds({rounded}, frames, {}, none).backgrounds.at("F").approximated);
  // Pages: a box only backs a frame of its own page, and only the shapes of the frame's page can
  // stand in front of its box. F (page 0) and G (page 2) stand at the same place; a blue box
  // covers F's place on pages 0 and 1 in front of the red boxes; G's red box is on its page.
  const std::vector<docx::FrameBox> paged{frame("F", 100, 100, 200, 100, 0), frame("G", 100, 100, 200, 100, 2)};
  const std::map<std::string, uint32_t, std::less<>> order{{"bg0", 1}, {"front0", 2}, {"front1", 2}, {"bg2", 1},
                                                           {"F", 5},   {"G", 5}};
  r = docx::collect_frame_backgrounds({filled(rect("bg0", 99, 99, 301, 201, 0)), filled(rect("front0", 100, 100, 300, 180, 0), "Color/Blue"),
                                       filled(rect("front1", 100, 100, 300, 180, 1), "Color/Blue"), filled(rect("bg2", 99, 99, 301, 201, 2))},
                                      paged, {}, order);
  EXPECT_FALSE(r.backgrounds.contains("F"));
  ASSERT_TRUE(r.backgrounds.contains("G"));
  EXPECT_EQ(r.backgrounds.at("G").frame_ids, std::vector<std::string>{"bg2"});
  EXPECT_EQ(r.consumed, (std::unordered_set<std::string>{"bg2"}));
  // A box on another page than every frame backs none.
  EXPECT_TRUE(docx::collect_frame_backgrounds({filled(rect("bg", 99, 99, 301, 201, 1))}, paged, {}, none).backgrounds.empty());
}

TEST(ShapeBudget, FittingLowersLargePicturesFirst) {
  // Everything fits: full resolution.
  auto all = docx::fit_shape_budget({100, 200}, 150, 300);
  EXPECT_EQ(all, (std::vector<std::optional<double>>{150.0, 150.0}));
  // 100 pixels left: the large picture's floor does not fit; the small one is lowered.
  auto r = docx::fit_shape_budget({300, 3'000'000}, 150, 100);
  EXPECT_FALSE(r[1]);
  ASSERT_TRUE(r[0]);
  EXPECT_NEAR(*r[0], 150 * std::sqrt(98.0 / 300), 0.1);
  // Nothing fits at 36 dpi: nothing is drawn.
  EXPECT_EQ(docx::fit_shape_budget({1000}, 150, 10), std::vector<std::optional<double>>{std::nullopt});
}

TEST(ShapeWrapPolygon, RectangleInTheWrapSquare) {
  udm::VectorShape r = rect("r", 10, 10, 110, 60);
  auto poly = docx::shape_wrap_polygon({&r});
  ASSERT_EQ(poly.size(), 5u);
  EXPECT_EQ(poly[0], (std::pair<long long, long long>{0, 0}));
  EXPECT_EQ(poly[2], (std::pair<long long, long long>{21600, 21600}));
  EXPECT_EQ(poly.front(), poly.back());
  udm::VectorShape line = rect("l", 0, 0, 10, 0);
  line.paths[0].points.resize(2);
  EXPECT_TRUE(docx::shape_wrap_polygon({&line}).empty());
}

struct Pass {
  Harness h;
  explicit Pass(DocBuilder b, bool page_mode) : h([&] {
    b.swatch("Color/Red", {255, 0, 0}).swatch("Color/Blue", {0, 0, 255});
    return std::move(b.doc);
  }()) {
    h.ctx->page_mode = page_mode;
  }
  void run() { docx::write_shape_drawings(*h.ctx, h.doc.sections[0]); }
};

TEST(ShapeDrawings, PageModeVectorAndPictures) {
  DocBuilder b;
  b.section().shapes = {filled(rect("plain", 0, 0, 50, 50))};
  udm::VectorShape half = filled(rect("half", 100, 0, 150, 50));
  half.opacity_pct = 50;
  b.section().shapes.push_back(half);
  Pass p(b, true);
  p.run();
  ASSERT_EQ(p.h.ctx->page_pictures.size(), 2u);
  EXPECT_TRUE(p.h.ctx->page_pictures[0].rel_id.empty());
  EXPECT_EQ(p.h.ctx->page_pictures[0].shapes.size(), 1u);
  EXPECT_TRUE(has_diagnostic(p.h.diagnostics(), "DOCX051: 2 shape drawing(s) written as DrawingML vector shapes, 0 kept as PNG "
                                                 "pictures (gradient fill, feather or other unsupported formatting); 1 translucent"));
  // A gradient fill is drawn as a picture; the vector one keeps DOCX051's count of pictures.
  DocBuilder g;
  udm::VectorShape gradient = rect("grad", 0, 0, 40, 20);
  gradient.fill_gradient = udm::GradientFill{};
  gradient.fill_gradient->stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 1, 0.5, {0, 0, 255}}};
  gradient.fill_gradient->length = 40;
  g.section().shapes = {gradient, filled(rect("plain", 100, 100, 120, 120))};
  Pass q(g, true);
  q.run();
  ASSERT_EQ(q.h.ctx->page_pictures.size(), 2u);
  EXPECT_FALSE(q.h.ctx->page_pictures[0].rel_id.empty());
  EXPECT_EQ(q.h.ctx->page_pictures[0].name, "shape:grad");
  EXPECT_TRUE(has_diagnostic(q.h.diagnostics(), "DOCX051: 1 shape drawing(s) written as DrawingML vector shapes, 1 kept"));
}

TEST(ShapeDrawings, PicturesDrawnBesideWaitInTheirItemsAlikeInEveryProcessAndAFailedOneIsLeftEmpty) {
  auto gradient = [](std::string id, double dx, double mid, double last) {
    udm::VectorShape s = rect(std::move(id), dx, 0, dx + 40, 20);
    s.fill_gradient = udm::GradientFill{};
    s.fill_gradient->stops = {{"", 0, 0.5, {255, 0, 0}}, {"", mid, 0.5, {0, 0, 255}}, {"", last, 0.5, {0, 255, 0}}};
    s.fill_gradient->length = 40;
    return s;
  };
  DocBuilder b;
  // Stop locations beyond the gradient's domain make the interpreter refuse the program.
  udm::VectorShape again = gradient("again", 0, 0.5, 1);
  again.page_index = 1;
  b.section().shapes = {gradient("good", 0, 0.5, 1), again, gradient("refused", 100, 2, 3)};
  struct Outcome {
    std::vector<std::string> rels;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::string> notes;
  };
  auto pass = [&] {
    Pass p(b, true);
    p.run();
    const auto& pictures = p.h.ctx->page_pictures;
    Outcome out;
    EXPECT_EQ(pictures.size(), 3u);
    for (const docx::body::PagePicture& picture : pictures) out.rels.push_back(picture.rel_id);
    EXPECT_EQ(p.h.ctx->media.items.size(), 2u);
    for (const images::MediaItem& m : p.h.ctx->media.items) EXPECT_TRUE(m.awaited && m.bytes.empty());
    // Nothing else is found alike with a picture still to come.
    EXPECT_NE(p.h.ctx->media.add_png({1, 2, 3}), out.rels.front());
    // The drawing reads shapes of its own: the section's may go before it ends.
    std::vector<udm::VectorShape>().swap(p.h.doc.sections[0].shapes);
    docx::finish_shapes_beside(*p.h.ctx);
    for (const images::MediaItem& m : p.h.ctx->media.items) {
      EXPECT_FALSE(m.awaited);
      out.bytes.push_back(m.bytes);
    }
    out.notes = p.h.diagnostics();
    return out;
  };
  // A fresh process (each test runs in one of its own) has no interpreter waiting: the pictures
  // are drawn at once. Once one has drawn, an interpreter waits and they are drawn beside. The
  // document is the same.
  const Outcome at_once = pass();
  ASSERT_TRUE(raster::Renderer().through_interpreter().render_shapes(std::vector<udm::VectorShape>{filled(rect("w", 0, 0, 5, 5))}, 72));
  const Outcome beside = pass();
  EXPECT_EQ(at_once.rels, beside.rels);
  EXPECT_EQ(at_once.bytes, beside.bytes);
  EXPECT_EQ(at_once.notes, beside.notes);

  ASSERT_EQ(beside.rels.size(), 3u);
  EXPECT_EQ(beside.rels[1], beside.rels[0]);  // drawn once, placed on two pages
  ASSERT_EQ(beside.bytes.size(), 3u);  // the two pictures and the PNG added meanwhile
  auto good = images::decode_png(beside.bytes[0]);
  ASSERT_TRUE(good);
  EXPECT_GT(good->width, 40u);
  EXPECT_EQ(good->data[3], 255);
  auto empty = images::decode_png(beside.bytes[1]);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 1u);
  EXPECT_EQ(empty->data[3], 0);
  auto failed = std::find_if(beside.notes.begin(), beside.notes.end(),
                             [](const std::string& d) { return d.starts_with("DOCX028: shape picture refused: inkmill render failed: "); });
  ASSERT_NE(failed, beside.notes.end());
  EXPECT_TRUE(failed->ends_with("; left empty")) << *failed;
}

TEST(ShapeDrawings, PageModeRunsByClipAndGroup) {
  DocBuilder b;
  udm::VectorShape a = filled(rect("a", 0, 0, 10, 10)), c = filled(rect("c", 0, 0, 10, 10));
  a.clip = c.clip = {{rect("frame", 0, 0, 5, 5).paths[0]}};
  udm::VectorShape g1 = filled(rect("g1", 50, 50, 60, 60)), g2 = filled(rect("g2", 70, 50, 80, 60));
  g1.group_id = g2.group_id = "G";
  b.section().shapes = {a, c, g1, filled(rect("between", 200, 200, 210, 210)), g2};
  Pass p(b, true);
  p.run();
  std::vector<std::string> names;
  for (const auto& pic : p.h.ctx->page_pictures) names.push_back(pic.name);
  EXPECT_EQ(names, (std::vector<std::string>{"shape:a", "shape:G", "shape:between"}));
  EXPECT_EQ(p.h.ctx->page_pictures[1].members, (std::vector<std::string>{"g1", "g2"}));
}

// Page mode: the shapes of a group anchored as a whole (a group object of the text) are the group
// writer's, so no run is made for them; the members of another group with a group part still
// make one group run.
TEST(ShapeDrawings, AnchoredGroupsAreLeftToTheGroupWriter) {
  auto grouped = [](std::string id, uint8_t kind, std::vector<udm::VectorShape> shapes) {
    udm::FrameContent f;
    f.id = id;
    f.kind = kind;
    f.shapes = std::move(shapes);
    f.geometry = udm::AnchorPlacement{};
    udm::content::Frame item;
    item.id = std::move(id);
    item.frame = std::move(f);
    return run(item);
  };
  DocBuilder b;
  b.add(para("p", {grouped("G", 0, {}), grouped("G", 2, {filled(rect("g1", 0, 0, 10, 10))}),
                   grouped("H", 2, {filled(rect("h1", 0, 0, 10, 10)), filled(rect("h2", 20, 0, 30, 10))})}));
  Pass p(b, true);
  p.run();
  EXPECT_FALSE(p.h.ctx->shape_pictures.contains("group:G"));
  EXPECT_TRUE(p.h.ctx->shape_pictures.contains("group:H"));
  EXPECT_TRUE(p.h.ctx->group_bounds.contains("group:H"));
}

// The resolution of shape pictures is never below 36 dpi: the budget fitting shrinks towards it.
TEST(ShapeDrawings, ShapeResolutionIsAtLeast36Dpi) {
  for (auto [asked, got] : {std::pair{10.0, 36.0}, {-5.0, 36.0}, {std::nan(""), 36.0}, {36.0, 36.0}, {150.0, 150.0}}) {
    DocBuilder b;
    Harness h(std::move(b.doc));
    h.opts.shape_dpi = asked;
    docx::body::Ctx ctx(h.doc, h.opts, h.maps, h.numbering);
    EXPECT_EQ(ctx.shape_dpi, got) << asked;
  }
}

TEST(ShapeDrawings, FlowModeLeavesDecorationOutAndClusters) {
  DocBuilder b;
  b.add(framed("p1", "F", 0.0, {100.0, 100.0, 200.0, 100.0}));
  udm::VectorShape line = rect("line", 0, 0, 100, 0);
  line.kind = "GraphicLine";
  line.stroke = "Color/Blue";
  line.stroke_weight_pt = 1;
  udm::VectorShape cover = filled(rect("cover", 90, 130, 310, 230));  // 70 % of the frame, not enclosing it
  b.section().shapes = {line, rect("unpainted", 0, 300, 10, 310), cover, filled(rect("a", 0, 400, 10, 410)),
                        filled(rect("b", 10.8, 400, 20, 410)), filled(rect("c", 21.2, 400, 30, 410))};
  Pass p(b, false);
  p.run();
  const auto& c = p.h.ctx->flow_counters;
  EXPECT_EQ(c.lines, 1u);
  EXPECT_EQ(c.unpainted, 1u);
  EXPECT_EQ(c.backgrounds, 1u);
  ASSERT_EQ(p.h.ctx->page_pictures.size(), 2u);  // a and b 0.8 pt apart share one, c 1.2 pt away its own
  EXPECT_EQ(p.h.ctx->page_pictures[0].members, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(p.h.ctx->page_pictures[0].rel_id.empty());
  // A box enclosing the frame becomes its background and is not drawn.
  DocBuilder f;
  f.add(framed("p1", "F", 0.0, {100.0, 100.0, 200.0, 100.0}));
  f.section().shapes = {filled(rect("bg", 99, 99, 301, 201))};
  Pass q(f, false);
  q.run();
  EXPECT_TRUE(q.h.ctx->frame_table.contains("F"));
  EXPECT_TRUE(q.h.ctx->page_pictures.empty());
}

// Clusters join shapes of one page however the shapes are listed, each named by its first shape;
// a box is a frame's background only on the frame's page.
TEST(ShapeDrawings, FlowModeClustersAndBackgroundsByPage) {
  DocBuilder b;
  b.add(framed("p1", "F", 1.0, {100.0, 100.0, 200.0, 100.0}));
  b.section().shapes = {
      filled(rect("e", 40, 0, 50, 10)),  // a row listed from the right, joined by b last
      filled(rect("d", 30, 0, 40.5, 10)),
      filled(rect("c", 20, 0, 30.5, 10)),
      filled(rect("far", 200, 0, 210, 10)),
      filled(rect("a", 0, 0, 10, 10)),
      filled(rect("b", 10.5, 5, 20.5, 15)),
      filled(rect("other page", 10.5, 5, 20.5, 15, 2)),
      filled(rect("wide", -100, 100, 300, 110)),  // starts first, met by a shape that starts far later
      filled(rect("under", 250, 111, 260, 120)),
      filled(rect("behind F", 90, 130, 310, 230, 1)),
      filled(rect("not behind F", 90, 130, 310, 230, 0)),
  };
  Pass p(b, false);
  p.run();
  EXPECT_EQ(p.h.ctx->flow_counters.backgrounds, 1u);
  std::vector<std::vector<std::string>> clusters;
  for (const auto& picture : p.h.ctx->page_pictures) clusters.push_back(picture.members);
  EXPECT_EQ(clusters, (std::vector<std::vector<std::string>>{
                          {"e", "d", "c", "a", "b"}, {"far"}, {"other page"}, {"wide", "under"}, {"not behind F"}}));
}

TEST(ShapeDrawings, AnchoredShadowsWordOrBaked) {
  udm::VectorShape s = filled(rect("s", 0, 0, 40, 20));
  udm::DropShadow shadow;
  shadow.spread_pct = 10;
  s.drop_shadow = shadow;
  // Set inline: the picture gets Word's shadow.
  DocBuilder b;
  b.add(para("p", {anchored_shape("inl", {s}, "InlinePosition")}));
  Pass p(b, false);
  p.run();
  EXPECT_TRUE(p.h.ctx->word_shadows.contains("inl"));
  EXPECT_TRUE(p.h.ctx->shape_pictures.contains("inl"));
  EXPECT_TRUE(has_diagnostic(p.h.diagnostics(), "DOCX039: 1 inline shape drop shadow(s) written as Word shadows"));
  EXPECT_TRUE(has_diagnostic(p.h.diagnostics(), "DOCX039: shape inl: drop shadow spread 10% not carried"));
  // At a custom position: baked, the picture reaching further right and down.
  DocBuilder c;
  c.add(para("p", {anchored_shape("cus", {s}, "Anchored")}));
  Pass q(c, false);
  q.run();
  ASSERT_TRUE(q.h.ctx->shape_pictures.contains("cus"));
  EXPECT_FALSE(q.h.ctx->word_shadows.contains("cus"));
  EXPECT_GT(q.h.ctx->shape_pictures.at("cus").right, 5);
  EXPECT_GT(q.h.ctx->shape_pictures.at("cus").bottom, 5);
  EXPECT_TRUE(has_diagnostic(q.h.diagnostics(), "DOCX039: 1 anchored shape drop shadow(s) baked into the shape pictures"));
  // Two shapes set inline, one shadowed: drawn without it.
  DocBuilder d;
  d.add(para("p", {anchored_shape("two", {s, filled(rect("t", 50, 0, 60, 10))}, "InlinePosition")}));
  Pass r(d, false);
  r.run();
  EXPECT_TRUE(has_diagnostic(r.h.diagnostics(), "DOCX039: anchored shape(s) drawn as PNG pictures without their drop shadow: inline x1"));
}

TEST(ShapeDrawings, BlendModes) {
  // Multiply over a shape below: baked with it; alone, left as it is without a note.
  DocBuilder b;
  udm::VectorShape top = filled(rect("top", 10, 10, 30, 30), "Color/Blue");
  top.blend_mode = "Multiply";
  b.section().shapes = {filled(rect("below", 0, 0, 20, 20)), top};
  Pass p(b, true);
  p.run();
  ASSERT_FALSE(p.h.ctx->page_pictures.empty());
  EXPECT_EQ(p.h.ctx->page_pictures[0].name, "shape:top");
  EXPECT_TRUE(has_diagnostic(p.h.diagnostics(), "DOCX069: shape top: blend mode Multiply baked into a picture with the 1 shape(s) below it"));
  DocBuilder alone;
  alone.section().shapes = {top};
  Pass q(alone, true);
  q.run();
  EXPECT_FALSE(has_diagnostic(q.h.diagnostics(), "DOCX06"));
  // A non-separable mode is not baked and drawn as Normal, reported once.
  top.blend_mode = "Hue";
  DocBuilder hue;
  hue.section().shapes = {filled(rect("below", 0, 0, 20, 20)), top};
  Pass r(hue, true);
  r.run();
  EXPECT_TRUE(has_diagnostic(r.h.diagnostics(), "DOCX068: shape top: blend mode Hue not baked (blend mode Hue cannot be baked"));
  // Flow mode: the DOCX068 note once.
  Pass f(hue, false);
  f.run();
  f.run();
  size_t notes = 0;
  for (const std::string& d : f.h.diagnostics()) notes += d.starts_with("DOCX068: shape top");
  EXPECT_EQ(notes, 1u);
}

TEST(ShapeDrawings, BudgetExhaustedListsTwentyIds) {
  DocBuilder b;
  for (int i = 0; i < 25; ++i) {
    udm::VectorShape s = filled(rect("s" + std::to_string(i), 0, 0, 500, 500));
    s.fill_gradient = udm::GradientFill{};
    s.fill_gradient->stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 1, 0.5, {0, 0, 255}}};
    s.group_id = "G";
    b.section().shapes.push_back(s);
  }
  Pass p(b, true);
  p.h.ctx->shape_budget = 1000;
  p.run();
  EXPECT_TRUE(has_diagnostic(p.h.diagnostics(), "DOCX032: 1 shape picture(s) not rasterized: per-file shape pixel budget exhausted "
                                                 "(1000 px left); 25 shape(s): s0, s1,"));
  EXPECT_NE(p.h.diagnostics().back().find("s19, …"), std::string::npos);
}

TEST(InkChannels, GreysOfOneInk) {
  std::map<std::string, udm::Swatch, std::less<>> swatches;
  udm::Swatch magenta;
  magenta.id = "M";
  magenta.space.kind = udm::SwatchSpaceKind::Cmyk;
  magenta.values = {0, 100, 0, 0};
  swatches["M"] = magenta;
  udm::Swatch red;
  red.id = "R";
  red.space.kind = udm::SwatchSpaceKind::Rgb;
  red.rgb = udm::Rgb{255, 0, 0};
  swatches["R"] = red;
  auto colors = std::make_shared<images::IccShapeColors>(nullptr, swatches);
  udm::VectorShape s = rect("s", 0, 0, 1, 1);
  s.fill = "M";
  EXPECT_EQ(images::InkChannelColors(colors, 1).fill(s), (udm::Rgb{0, 0, 0}));
  EXPECT_EQ(images::InkChannelColors(colors, 0).fill(s), (udm::Rgb{255, 255, 255}));
  s.fill_tint = 50;
  EXPECT_EQ(images::InkChannelColors(colors, 1).fill(s), (udm::Rgb{128, 128, 128}));
  s.fill_tint = 120;
  EXPECT_EQ(images::InkChannelColors(colors, 1).fill(s), (udm::Rgb{0, 0, 0}));
  EXPECT_EQ(colors->swatch_ink_pct("R", std::nullopt), (images::IccShapeColors::Cmyk{0, 100, 100, 0}));
  // Without a profile K 95 converts plainly: 255 × 0.05, no near-black scaling.
  EXPECT_EQ(colors->ink_to_rgb({0, 0, 0, 95}), (udm::Rgb{13, 13, 13}));
  s.fill_gradient = udm::GradientFill{};
  EXPECT_FALSE(images::InkChannelColors(colors, 1).fill(s));
}

TEST(ShapeDrawings, LightHeadingsTakeTheirLabel) {
  // A threaded story records its first frame; its white heading stands in its second frame, on
  // an orange label.
  DocBuilder b;
  b.swatch("Color/Paper", {255, 255, 255}).swatch("Color/Orange", {255, 140, 0}).swatch("Color/Black", {0, 0, 0});
  udm::Paragraph body = para("p1", {text("body text")});
  body.meta.story = "S";
  body.meta.ext.insert("frame", "F1");
  body.meta.ext.insert("page_index", 0.0);
  body.meta.ext.insert("bbox", udm::PropertyValue::List{0.0, 0.0, 200.0, 100.0});
  udm::PropertyMap second;
  second.insert("frame", "F2");
  second.insert("page_index", 0.0);
  second.insert("bbox", udm::PropertyValue::List{0.0, 200.0, 200.0, 20.0});
  body.meta.ext.insert("frames", udm::PropertyValue::List{udm::PropertyValue(second)});
  // Light text is asked of every run that shows text, of none that does not: a paragraph that
  // goes on in black is no heading, and a black tab before the white heading's text leaves it one.
  udm::Paragraph mixed = para("p1b", {text("White", props({{"FillColor", "Color/Paper"}})),
                                      text(" then black", props({{"FillColor", "Color/Black"}}))});
  mixed.meta.story = "S";
  udm::TextRun black_tab = tab();
  black_tab.attrs.insert("FillColor", "Color/Black");
  udm::Paragraph heading = para("p2", {black_tab, text("Review", props({{"FillColor", "Color/Paper"}}))});
  heading.meta.story = "S";
  udm::Paragraph white = para("p3", {text("Alone", props({{"FillColor", "Color/Paper"}}))});
  white.meta.story = "S";
  b.add(body).add(mixed).add(heading).add(white);
  // A black box at the same place on the next page, later in stacking order, is no label of it.
  b.section().shapes = {filled(rect("label", 0, 199, 200, 221), "Color/Orange"),
                        filled(rect("next page", 0, 199, 200, 221, 1), "Color/Black")};
  Pass p(b, false);
  p.run();
  ASSERT_TRUE(p.h.ctx->label_shading.contains("p2"));
  EXPECT_EQ(p.h.ctx->label_shading.at("p2").swatch, "Color/Orange");
  EXPECT_FALSE(p.h.ctx->label_shading.contains("p1b"));
  EXPECT_FALSE(p.h.ctx->label_shading.contains("p3"));
  // The heading is shaded orange; the white paragraph without a label is reported.
  const std::string xml = p.h.blocks(p.h.doc.sections[0].body, false);
  EXPECT_NE(xml.find("w:fill=\"FF8C00\""), std::string::npos);
  EXPECT_EQ(p.h.ctx->flow_counters.light_text, std::vector<std::string>{"p3"});
}

TEST(ShapeDrawings, PaintedEmptyTextFramesAreLabels) {
  // A white heading's frame reaches past the black text frame without text drawn under it (the
  // box does not enclose it, so it is no frame background): the heading takes the box's colour.
  DocBuilder b;
  b.swatch("Color/Paper", {255, 255, 255}).swatch("Color/Black", {0, 0, 0});
  udm::Paragraph heading = para("h", {text("GUILD", props({{"FillColor", "Color/Paper"}}))});
  heading.meta.story = "S";
  heading.meta.ext.insert("frame", "F");
  heading.meta.ext.insert("page_index", 0.0);
  heading.meta.ext.insert("bbox", udm::PropertyValue::List{0.0, -3.0, 305.0, 79.0});
  b.add(heading);
  udm::Section& section = b.section();
  section.empty_frames = {{"E", "SE", 0, {0.5, 0.5, 303.7, 75.5}},
                          {"unpainted", "S2", 0, {0, 0, 300, 80}},
                          {"turned", "S3", 0, {0, 0, 300, 80}},
                          {"stroked", "S4", 0, {400, 0, 50, 50}}};
  section.text_frames["E"].fill_color = "Color/Black";
  section.text_frames["unpainted"].fill_color = "Swatch/None";
  section.text_frames["turned"].fill_color = "Color/Black";
  section.text_frames["turned"].rotation = udm::TextFramePrefs::Rotation{30, 300, 80};
  section.text_frames["stroked"].stroke_color = "Color/Black";
  section.text_frames["stroked"].stroke_weight = 2;
  // Only the painted frames that are not turned become boxes, after the drawn shapes.
  section.shapes = {filled(rect("drawn", 500, 500, 510, 510))};
  const std::vector<udm::VectorShape> boxes = docx::shapes_with_painted_frames(section);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].id, "drawn");
  EXPECT_EQ(boxes[1].id, "E");
  EXPECT_EQ(boxes[1].fill, "Color/Black");
  auto box = udm::geometry_bounds(std::vector<udm::VectorShape>{boxes[1]});
  ASSERT_TRUE(box);
  EXPECT_NEAR((*box)[2], 304.2, 1e-9);
  EXPECT_NEAR((*box)[3], 76, 1e-9);
  EXPECT_EQ(boxes[2].id, "stroked");
  EXPECT_FALSE(boxes[2].fill);
  Pass p(b, false);
  p.run();
  ASSERT_TRUE(p.h.ctx->label_shading.contains("h"));
  EXPECT_EQ(p.h.ctx->label_shading.at("h").swatch, "Color/Black");
  EXPECT_NE(p.h.blocks(p.h.doc.sections[0].body, false).find("w:fill=\"000000\""), std::string::npos);
  EXPECT_TRUE(p.h.ctx->flow_counters.light_text.empty());
}

// A shape object anchored in a story and placed on the page; with `part` a member of a nested group.
udm::TextRun placed(std::string id, std::vector<udm::VectorShape> shapes, double x, double y, std::optional<uint64_t> page,
                    std::optional<udm::AnchorPlacement> part = {}, std::string position = "Anchored") {
  udm::TextRun r = anchored_shape(std::move(id), std::move(shapes), position);
  udm::FrameContent& f = *std::get<udm::content::Frame>(r.content).frame;
  f.x = x, f.y = y, f.page = page;
  if (part) f.geometry = *part;
  return r;
}

std::string group_shapes(docx::body::Ctx& ctx, const std::vector<udm::Block>& blocks, const std::string& id,
                         std::optional<uint64_t> page, bool use_rank) {
  docx::Xml xml;
  xml.open("w:r");
  docx::write_group_shapes(xml, ctx, blocks, id, page, use_rank);
  xml.close("w:r");
  return xml.take();
}

TEST(GroupShapes, MembersInRunsOfTheirOwnAtTheGroupRank) {
  udm::VectorShape multiply = filled(rect("m", 0, 0, 10, 10));
  multiply.blend_mode = "Multiply";
  udm::VectorShape unplaced_shape = filled(rect("u", 0, 0, 10, 10));
  udm::Paragraph host = para("p", {placed("a", {filled(rect("a", 0, 0, 10, 10))}, 50, 60, 0), placed("m", {multiply}, 70, 60, 0),
                                   anchored_shape("u", {unplaced_shape}, "Anchored"), placed("elsewhere", {filled(rect("e", 0, 0, 5, 5))}, 1, 1, 1),
                                   placed("nopage", {filled(rect("n", 0, 0, 5, 5))}, 1, 1, std::nullopt)});
  host.meta.ext.insert("frame", "F");
  const std::vector<udm::Block> blocks{host};
  struct Case {
    std::string name;
    std::optional<uint32_t> group_rank, frame_rank;
    bool use_rank;
    std::map<std::string, uint32_t> want;  // ranks of a, m, nopage
  };
  const std::vector<Case> cases{
      {"the group's rank, a Multiply member just below", 7, 3, true, {{"a", 7}, {"m", 6}, {"nopage", 7}}},
      {"the frame's rank when the group has none; 0 has nothing below", std::nullopt, 0, true, {{"a", 0}, {"m", 0}, {"nopage", 0}}},
      {"no rank asked for", 7, std::nullopt, false, {}},
      {"no rank to be found", std::nullopt, std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass p(DocBuilder{}, true);
    docx::body::Ctx& ctx = *p.h.ctx;
    ctx.stacking["m"] = 9;  // replaced when the member goes below the group, kept otherwise
    if (c.group_rank) ctx.stacking["G"] = *c.group_rank;
    if (c.frame_rank) ctx.stacking["F"] = *c.frame_rank;
    const std::string xml = group_shapes(ctx, blocks, "G", 0, c.use_rank);
    // Three drawings (not the unplaced one, not the one on page 2), each in a run of its own.
    EXPECT_EQ(count_of(xml, "<w:drawing>"), 3u);
    EXPECT_EQ(count_of(xml, "<w:r>"), 4u);
    EXPECT_TRUE(xml.starts_with("<w:r></w:r><w:r><w:drawing>")) << xml.substr(0, 80);
    EXPECT_TRUE(xml.ends_with("</w:drawing></w:r>"));
    for (const char* absent : {"name=\"u\"", "name=\"elsewhere\""}) EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
    for (const char* id : {"a", "m", "nopage"}) {
      auto want = c.want.find(id);
      auto got = ctx.stacking.find(id);
      if (want == c.want.end()) EXPECT_TRUE(std::string(id) == "m" ? got->second == 9 : got == ctx.stacking.end()) << id;
      else EXPECT_TRUE(got != ctx.stacking.end() && got->second == want->second) << id;
    }
  }
  // Without a page filter the member on page 2 is written too.
  Pass p(DocBuilder{}, true);
  EXPECT_EQ(count_of(group_shapes(*p.h.ctx, blocks, "G", std::nullopt, false), "<w:drawing>"), 4u);
}

TEST(GroupShapes, NestedGroupAsOnePictureOnce) {
  auto part = [](double px, double py, bool flip) {
    udm::AnchorPlacement g;
    g.offset = {px, py};
    g.flip_h = flip;
    return g;
  };
  // Two members of nested group N: the source is the first with an area.
  udm::Paragraph host = para("p", {placed("N", {rect("line", 0, 0, 40, 0)}, 100, 200, 0, part(0, 0, false)),
                                   placed("N", {filled(rect("n1", 0, 0, 40, 30))}, 100, 200, 0, part(10, 20, false)),
                                   placed("M", {filled(rect("m1", 0, 0, 10, 10))}, 0, 0, 0, part(0, 0, false))});
  struct Case {
    std::string name;
    bool flip;
    const char* pos_h;  // EMU
  };
  for (const Case& c : std::vector<Case>{{"placed by its left edge", false, "1460500"},  // 100 + 10 + (5 - 0)
                                         {"flipped: placed by its right edge", true, "1333500"}}) {  // 100 + 10 + (40 - 45)
    SCOPED_TRACE(c.name);
    udm::Paragraph h = host;
    std::get<udm::content::Frame>(h.runs[1].content).frame->geometry->flip_h = c.flip;
    const std::vector<udm::Block> blocks{h};
    Pass p(DocBuilder{}, true);
    docx::body::Ctx& ctx = *p.h.ctx;
    ctx.group_bounds["group:N"] = {5, 6, 45, 36};
    ctx.shape_pictures["group:N"] = {"rId9", 0, 0, 0, 0};
    ctx.stacking["G"] = 4;
    const std::string xml = group_shapes(ctx, blocks, "G", 0, true);
    EXPECT_EQ(count_of(xml, "<w:drawing>"), 1u);
    EXPECT_NE(xml.find("name=\"group:N\""), std::string::npos);
    EXPECT_NE(xml.find("r:embed=\"rId9\""), std::string::npos);
    EXPECT_NE(xml.find(std::string("<wp:posOffset>") + c.pos_h + "</wp:posOffset></wp:positionH>"), std::string::npos);
    EXPECT_NE(xml.find("<wp:posOffset>2870200</wp:posOffset></wp:positionV>"), std::string::npos);  // 6 + 200 - (0 - 20)
    EXPECT_NE(xml.find("<wp:extent cx=\"508000\" cy=\"381000\"/>"), std::string::npos);
    EXPECT_EQ(ctx.stacking.at("group:N"), 4u);  // custom anchor, painted Normal: the group's rank
    // M has no picture: counted, nothing written.
    EXPECT_EQ(ctx.tally.fallback["nested_group_shape"], 1u);
    // Reached again (from another frame of the page): written once.
    EXPECT_EQ(count_of(group_shapes(ctx, blocks, "G", 0, true), "<w:drawing>"), 0u);
  }
  // Stacking of the nested picture: below the group when inline or when a placed picture of the
  // group stands in the blocks (the picture's own stand-in then goes below).
  for (bool with_picture : {false, true}) {
    SCOPED_TRACE(with_picture ? "grouped picture in the blocks" : "inline anchor");
    udm::Paragraph h = para("p", {placed("N", {filled(rect("n1", 0, 0, 40, 30))}, 0, 0, 0, part(0, 0, false),
                                         with_picture ? "Anchored" : "InlinePosition")});
    if (with_picture) {
      udm::TextRun pic = placed("N", {}, 0, 0, 0, part(0, 0, false));
      std::get<udm::content::Frame>(pic.content).frame->kind = 1;
      udm::Block t = table("t", {100}, {row(0, {cell(0, 0, {para("q", {pic})})})});
      Pass p(DocBuilder{}, true);
      p.h.ctx->group_bounds["group:N"] = {0, 0, 40, 30};
      p.h.ctx->stacking["G"] = 4;
      group_shapes(*p.h.ctx, {h, t}, "G", 0, true);
      EXPECT_EQ(p.h.ctx->stacking.at("group:N"), 4u);
      EXPECT_EQ(p.h.ctx->stacking.at("N#pic"), 3u);
    } else {
      Pass p(DocBuilder{}, true);
      p.h.ctx->group_bounds["group:N"] = {0, 0, 40, 30};
      p.h.ctx->stacking["G"] = 4;
      group_shapes(*p.h.ctx, {h}, "G", 0, true);
      EXPECT_EQ(p.h.ctx->stacking.at("group:N"), 3u);
    }
  }
}

TEST(WrapPlaceholder, SizesDistancesAndWrap) {
  DocBuilder b;
  Pass p(b, true);
  udm::FrameContent o;
  o.id = "obj";
  o.size = {0.4, 100};
  o.wrap_offsets = {-3, 2, 0, 0};
  o.wrap_mode = 2;
  o.wrap_side = "LargestArea";
  std::string run = docx::write_wrap_placeholder(*p.h.ctx, o, -72, -36);
  EXPECT_NE(run.find("<wp:anchor distT=\"0\" distB=\"0\" distL=\"25400\" distR=\"0\" simplePos=\"0\" relativeHeight=\"251658241\""),
            std::string::npos);
  EXPECT_NE(run.find("<wp:extent cx=\"12700\" cy=\"1270000\"/>"), std::string::npos);
  EXPECT_NE(run.find("<wp:posOffset>914400</wp:posOffset></wp:positionH>"), std::string::npos);
  EXPECT_NE(run.find("<wp:posOffset>457200</wp:posOffset></wp:positionV>"), std::string::npos);
  EXPECT_NE(run.find("<wp:wrapSquare wrapText=\"largest\"/>"), std::string::npos);  // contour without a polygon
  EXPECT_NE(run.find("name=\"wrap:obj\""), std::string::npos);
  p.h.ctx->wrap_polygons["obj"] = {{0, 0}, {21600, 0}, {21600, 21600}, {0, 0}};
  run = docx::write_wrap_placeholder(*p.h.ctx, o, 0, 0);
  EXPECT_NE(run.find("<wp:wrapTight wrapText=\"largest\"><wp:wrapPolygon edited=\"0\"><wp:start x=\"0\" y=\"0\"/>"), std::string::npos);
  EXPECT_EQ(count_of(run, "<wp:lineTo "), 3u);
  EXPECT_NE(run.find("relativeHeight=\"251658242\""), std::string::npos);
  o.wrap_mode = 4;
  EXPECT_NE(docx::write_wrap_placeholder(*p.h.ctx, o, 0, 0).find("<wp:wrapTopAndBottom/>"), std::string::npos);
  // The stacking height of a late placeholder is held at the largest value Word reads.
  p.h.ctx->drawing_ids = 4294967290u;
  EXPECT_NE(docx::write_wrap_placeholder(*p.h.ctx, o, 0, 0).find("relativeHeight=\"4294967295\""), std::string::npos);
}

udm::FrameContent wrapping(std::string id, double x, double y, double w, double h, uint8_t mode, double offset = 0) {
  udm::FrameContent o;
  o.id = std::move(id);
  o.kind = 2;
  o.x = x, o.y = y, o.page = 0;
  o.size = {w, h};
  o.wrap_mode = mode;
  o.wrap_offsets = {offset, offset, offset, offset};
  return o;
}

TEST(PageWraps, WhichObjectsPushAFrame) {
  // The frame: (100, 100), 200 x 100.
  const udm::Box frame{100, 100, 200, 100};
  struct Case {
    std::string name;
    udm::FrameContent object;
    bool pushes;
  };
  udm::FrameContent unplaced = wrapping("o", 0, 0, 50, 50, 1);
  unplaced.x.reset();
  std::vector<Case> cases{
      {"overlapping 0.5 pt across", wrapping("o", 299.5, 150, 50, 50, 1), false},
      {"overlapping 0.6 pt both ways", wrapping("o", 299.4, 199.4, 50, 50, 1), true},
      {"beside, reached by its offset", wrapping("o", 305, 150, 50, 50, 1, 6), true},
      {"no wrap", wrapping("o", 150, 150, 50, 50, 0), false},
      {"the frame itself", wrapping("F", 150, 150, 50, 50, 1), false},
      {"without a position", unplaced, false},
      {"next column, tested as a box", wrapping("o", 150, 150, 50, 50, 4), true},
      {"contour 3 pt outside, offset 4", wrapping("c", 303, 150, 20, 20, 2, 4), true},
      {"contour 3 pt outside, offset 2", wrapping("c", 303, 150, 20, 20, 2, 2), false},
      {"contour with a box that overlaps but an outline that does not", wrapping("c", 250, 150, 100, 20, 2), false},
  };
  DocBuilder b;
  b.section().shapes = {rect("c", 303, 150, 323, 170)};
  udm::Section& section = b.section();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(docx::frame_text_wraps(section, 0, {{&c.object, 0, 0}}, "F", frame).size(), c.pushes ? 1u : 0u);
  }
  // An object on the next page of the spread is moved by the pages' origins.
  const udm::FrameContent next_page = wrapping("o", -150, 150, 50, 50, 1);
  EXPECT_EQ(docx::frame_text_wraps(section, 0, {{&next_page, 300, 0}}, "F", frame).size(), 1u);
  // Text wrap acting only below: an object under the frame pushes nothing; a frame that ignores
  // text wrap is pushed by nothing.
  const udm::FrameContent over = wrapping("o", 150, 150, 50, 50, 1);
  section.text_wrap.z_order_text_wrap = true;
  section.text_wrap.stacking = std::map<std::string, uint32_t, std::less<>>{{"o", 1}, {"F", 2}};
  EXPECT_TRUE(docx::frame_text_wraps(section, 0, {{&over, 0, 0}}, "F", frame).empty());
  (*section.text_wrap.stacking)["o"] = 3;
  EXPECT_EQ(docx::frame_text_wraps(section, 0, {{&over, 0, 0}}, "F", frame).size(), 1u);
  section.text_wrap.wrap_exempt_frames.insert("F");
  EXPECT_TRUE(docx::frame_text_wraps(section, 0, {{&over, 0, 0}}, "F", frame).empty());
}

TEST(PageWraps, CandidatesOfTheSpread) {
  auto record = [](uint64_t index, std::optional<std::string> spread, std::optional<udm::Point> origin) {
    udm::PageRecord r;
    r.index = index, r.spread = std::move(spread), r.spread_origin = origin;
    return r;
  };
  const std::vector<udm::PageRecord> records{record(0, "S1", udm::Point{0, 0}), record(1, "S2", udm::Point{0, 0}),
                                             record(2, "S2", udm::Point{400, 0}), record(3, std::nullopt, std::nullopt)};
  std::vector<docx::LayoutPage> pages(4);
  for (uint64_t i = 0; i < 4; ++i) {
    pages[i].index = i;
    pages[i].items.push_back(docx::ObjectItem{wrapping("o" + std::to_string(i), 0, 0, 10, 10, 1), {}});
    pages[i].items.push_back(docx::FrameItem{});
  }
  pages[2].items.push_back(docx::ThreadedFrame{wrapping("t2", 0, 0, 10, 10, 1)});
  auto ids = [](const std::vector<docx::WrapCandidate>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.object->id + "@" + std::to_string(int(c.dx)));
    return out;
  };
  const docx::SpreadPages spreads(records, pages, {});
  const udm::Box all{-1e6, -1e6, 2e6, 2e6};
  EXPECT_EQ(ids(spreads.wrap_candidates(0, all)), (std::vector<std::string>{"o0@0"}));
  EXPECT_EQ(ids(spreads.wrap_candidates(1, all)), (std::vector<std::string>{"o1@0", "o2@400", "t2@400"}));
  EXPECT_EQ(ids(spreads.wrap_candidates(2, all)), (std::vector<std::string>{"o1@-400", "o2@0", "t2@0"}));
  // A page of no spread, or without its record: only its own objects.
  EXPECT_EQ(ids(spreads.wrap_candidates(3, all)), (std::vector<std::string>{"o3@0"}));
  EXPECT_EQ(ids(docx::SpreadPages({}, pages, {}).wrap_candidates(2, all)), (std::vector<std::string>{"o2@0", "t2@0"}));
  // Only the objects that may reach the box; a box that is not a number is tested against all.
  EXPECT_EQ(ids(spreads.wrap_candidates(2, {5, 0, 20, 10})), (std::vector<std::string>{"o2@0", "t2@0"}));
  EXPECT_EQ(ids(spreads.wrap_candidates(2, {-395, 0, 10, 10})), (std::vector<std::string>{"o1@-400"}));
  EXPECT_TRUE(spreads.wrap_candidates(2, {200, 0, 100, 10}).empty());
  EXPECT_EQ(spreads.wrap_candidates(2, {std::nan(""), 0, 10, 10}).size(), 3u);
}

// A box is pushed by the same objects, in the same order, whether it is tested against the whole
// spread or against what the index finds near it: wide objects, offsets, objects on the next page
// and contours whose outline lies outside their box.
TEST(PageWraps, IndexedCandidatesPushAsTheWholeSpread) {
  constexpr uint64_t kPages = 12;
  std::vector<udm::PageRecord> records(kPages);
  std::vector<docx::LayoutPage> pages(kPages);
  DocBuilder b;
  udm::Section& section = b.section();
  for (uint64_t i = 0; i < kPages; ++i) {
    records[i].index = i, records[i].spread = "S", records[i].spread_origin = udm::Point{400.0 * double(i), 0};
    pages[i].index = i;
    const double x = 37.0 * double(i % 5);
    pages[i].items.push_back(docx::ObjectItem{wrapping("o" + std::to_string(i), x, 100, 50, 50, 1, double(i % 3) * 20), {}});
    if (i % 4 == 1) pages[i].items.push_back(docx::ThreadedFrame{wrapping("wide" + std::to_string(i), -300, 200, 1000, 20, 3)});
    if (i % 4 == 2) {
      const std::string id = "c" + std::to_string(i);
      pages[i].items.push_back(docx::ObjectItem{wrapping(id, 100, 300, 20, 20, 2), {}});
      section.shapes.push_back(rect(id, -250, 300, -230, 320, i));  // the outline, far left of the box
    }
  }
  section.pages = records;
  const docx::SpreadPages spreads(records, pages, section.shapes);
  const udm::Box all{-1e6, -1e6, 2e6, 2e6};
  size_t pushed = 0;
  for (uint64_t p = 0; p < kPages; ++p)
    for (double x = -450; x <= 450; x += 45)
      for (double y : {90.0, 190.0, 290.0}) {
        const udm::Box box{x, y, 60, 40};
        SCOPED_TRACE(testing::Message() << "page " << p << " box at " << x << ", " << y);
        const auto near = spreads.wrap_candidates(p, box);
        EXPECT_LE(near.size(), 8u);
        const auto want = docx::frame_text_wraps(section, p, spreads.wrap_candidates(p, all), "F", box);
        const auto got = docx::frame_text_wraps(section, p, near, "F", box);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].object, want[i].object);
          EXPECT_EQ(got[i].dx, want[i].dx);
          EXPECT_EQ(got[i].dy, want[i].dy);
        }
        pushed += want.size();
      }
  EXPECT_GT(pushed, 100u);
}

TEST(PageWraps, PlaceholdersWaitForTheFirstParagraph) {
  const udm::FrameContent object = wrapping("o", 150, 160, 50, 50, 1);
  const std::vector<docx::WrapCandidate> wraps{{&object, 0, 0}};
  udm::Table table;
  udm::Paragraph upright = para("p", {text("x")}), vertical = upright;
  vertical.meta.ext.insert("orientation", "Vertical");
  struct Case {
    std::string name;
    std::vector<udm::Block> blocks;
    bool in_paragraph, in_spacer;
  };
  for (const Case& c : std::vector<Case>{{"paragraph first", {upright}, true, false},
                                         {"table first", {table, upright}, false, true},
                                         {"table first, vertical text", {table, vertical}, false, false},
                                         {"vertical text", {vertical}, false, false},
                                         {"no blocks", {}, false, false}}) {
    SCOPED_TRACE(c.name);
    Pass p(DocBuilder{}, true);
    docx::body::Ctx& ctx = *p.h.ctx;
    docx::write_wrap_spacer(ctx, "F", c.blocks, wraps);
    EXPECT_EQ(ctx.pending_anchor_xml.has_value(), c.in_paragraph);
    EXPECT_EQ(ctx.pending_paragraph.has_value(), c.in_spacer);
    if (c.in_paragraph) {
      // At the object's place on the page.
      EXPECT_NE(ctx.pending_anchor_xml->find("<wp:posOffset>1905000</wp:posOffset></wp:positionH>"), std::string::npos);
      EXPECT_NE(ctx.pending_anchor_xml->find("<wp:posOffset>2032000</wp:posOffset></wp:positionV>"), std::string::npos);
    }
    if (c.in_spacer) {
      EXPECT_TRUE(ctx.pending_paragraph->starts_with("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"2\" "
                                                     "w:lineRule=\"exact\"/><w:rPr><w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr>"
                                                     "</w:pPr><w:r><w:drawing>"));
    }
    const bool reported = has_diagnostic(p.h.diagnostics(), "DOCX052: text frame F is pushed by 1 text wrap(s) but has no paragraph");
    EXPECT_EQ(reported, !c.in_paragraph && !c.in_spacer);
    // A placeholder no paragraph took is reported after the frame.
    docx::check_wraps_placed(ctx, "F");
    EXPECT_EQ(has_diagnostic(p.h.diagnostics(), "DOCX052: text frame F: the text wraps could not be placed"), c.in_paragraph || c.in_spacer);
  }
  // Written as the text box's first paragraph is: the placeholder stands in it.
  Pass p(DocBuilder{}, true);
  docx::write_wrap_spacer(*p.h.ctx, "F", {upright}, wraps);
  docx::body::TextBoxScope scope(*p.h.ctx, 200);
  EXPECT_NE(p.h.blocks({upright}, true).find("name=\"wrap:o\""), std::string::npos);
  docx::check_wraps_placed(*p.h.ctx, "F");
  EXPECT_FALSE(has_diagnostic(p.h.diagnostics(), "DOCX052"));
}

// A story threaded from A (page 0) into B (page 1); 30 pt hold two 12-pt lines.
docx::PageLayout linked_layout(std::vector<udm::Block> story, udm::FrameContent object, double height = 30) {
  docx::PageLayout l;
  l.pages.resize(2);
  l.pages[1].index = 1;
  l.pages[0].items.push_back(docx::FrameItem{0, "A", std::move(story), "s", "s", {0, 0, 200, height}, 1, false});
  l.pages[1].items.push_back(docx::FrameItem{1, "B", {}, "s", "s", {0, 0, 200, height}, 1, true});
  const uint64_t page = object.page.value_or(0);
  l.pages[page].items.push_back(docx::ObjectItem{std::move(object), {}});
  return l;
}

TEST(PageWraps, LaterLinkedBoxesTakeTheirWrapsInTheChainText) {
  udm::FrameContent on_b = wrapping("o", 20, 5, 40, 20, 1);
  on_b.page = 1;
  const udm::FrameContent on_a = wrapping("o", 20, 5, 40, 20, 1);
  const std::vector<udm::Block> story{para("s:1", {text("one")}), para("s:2", {text("two")}), para("s:3", {text("three")}),
                                      para("s:4", {text("four")})};
  std::vector<udm::Block> vertical = story;
  vertical[0].meta().ext.insert("orientation", "Vertical");
  std::vector<udm::Block> with_picture = story;
  with_picture.push_back(udm::ImageBlock{});
  struct Case {
    std::string name;
    std::vector<udm::Block> story;
    udm::FrameContent object;
    bool anchored;
  };
  for (const Case& c : std::vector<Case>{{"a wrap on the later box", story, on_b, true},
                                         {"a wrap on the head only", story, on_a, false},
                                         {"vertical text", vertical, on_b, false},
                                         {"a story the estimate cannot flow", with_picture, on_b, false}}) {
    SCOPED_TRACE(c.name);
    Pass p(DocBuilder{}, true);
    docx::body::Ctx& ctx = *p.h.ctx;
    const docx::PageLayout layout = linked_layout(c.story, c.object);
    const docx::LinkedBoxWraps placed = docx::anchor_linked_box_wraps(ctx, p.h.doc.sections[0], layout);
    EXPECT_EQ(placed.placed.contains("B"), c.anchored);
    EXPECT_EQ(ctx.tally.fallback["wrap_chain_estimated"], c.anchored ? 1u : 0u);
    if (!c.anchored) {
      EXPECT_TRUE(ctx.wrap_anchor_fragments.empty());
      continue;
    }
    // B holds "three" and "four": the fifth of those nine characters is the last of "three".
    const std::pair<std::string, size_t> at{"s:3", 0};
    ASSERT_TRUE(ctx.wrap_anchor_fragments.contains(at));
    ASSERT_EQ(ctx.wrap_anchor_fragments[at].size(), 1u);
    EXPECT_EQ(ctx.wrap_anchor_fragments[at][0].first, 4u);
    // Written with the head's text, at B's page position of the object.
    docx::body::TextBoxScope scope(ctx, 200);
    const std::string x = p.h.blocks(c.story, true);
    const size_t drawing = x.find("name=\"wrap:o\"");
    ASSERT_NE(drawing, std::string::npos);
    EXPECT_LT(x.find(">thre<"), drawing);
    EXPECT_LT(drawing, x.find(">e<"));
    EXPECT_NE(x.find("<wp:posOffset>254000</wp:posOffset></wp:positionH>"), std::string::npos);
    docx::check_linked_box_wraps(ctx, placed);
    EXPECT_FALSE(has_diagnostic(p.h.diagnostics(), "DOCX052"));
  }
  // Anchors no paragraph took are reported, and the tally no longer counts them.
  Pass p(DocBuilder{}, true);
  docx::body::Ctx& ctx = *p.h.ctx;
  const docx::LinkedBoxWraps placed = docx::anchor_linked_box_wraps(ctx, p.h.doc.sections[0], linked_layout(story, on_b));
  docx::check_linked_box_wraps(ctx, placed);
  EXPECT_TRUE(ctx.wrap_anchor_fragments.empty());
  EXPECT_EQ(ctx.tally.fallback["wrap_chain_estimated"], 0u);
  EXPECT_TRUE(has_diagnostic(p.h.diagnostics(), "DOCX052: text frame B is pushed by 1 text wrap(s)"));
}

TEST(PageWraps, LaterLinkedBoxesKnowTheirFirstParagraph) {
  // In 40 pt, with 6 pt before s:2 and s:3, the baselines fall at 9.6, 30 and 44.4: B starts at
  // s:3, or in the second line of a long s:2.
  const std::string long_text(60, 'x');
  struct Case {
    std::string name;
    std::string second;
    udm::PropertyValue space_before;
    std::string first;
    std::optional<double> space;
  };
  for (const Case& c : std::vector<Case>{{"at a paragraph with space before", "two", 6.0, "s:3", 6.0},
                                         {"given as text", "two", std::string("6"), "s:3", 6.0},
                                         {"at a paragraph without", "two", 0.0, "s:3", std::nullopt},
                                         {"in the middle of a paragraph", long_text, 6.0, "s:2", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    udm::Paragraph third = para("s:3", {text("three")});
    third.attrs.insert("SpaceBefore", c.space_before);
    udm::Paragraph second = para("s:2", {text(c.second)});
    second.attrs.insert("SpaceBefore", c.space_before);
    Pass p(DocBuilder{}, true);
    docx::body::Ctx& ctx = *p.h.ctx;
    const udm::FrameContent elsewhere = wrapping("o", 500, 500, 1, 1, 0);
    docx::note_linked_box_starts(ctx, p.h.doc.sections[0],
                                 linked_layout({para("s:1", {text("one")}), second, third}, elsewhere, 40));
    ASSERT_TRUE(ctx.linked_box_first_paragraphs.contains("B"));
    EXPECT_EQ(ctx.linked_box_first_paragraphs.at("B")->block.paragraph()->id, c.first);
    EXPECT_FALSE(ctx.linked_box_first_paragraphs.contains("A"));
    if (c.space) EXPECT_EQ(ctx.linked_box_space_before.at("B"), *c.space);
    else EXPECT_FALSE(ctx.linked_box_space_before.contains("B"));
  }
}

}  // namespace

// ---- blend baking of positioned pictures -------------------------------------------------------

TEST(PictureBlend, BlendedPixelsAndTurnedBackdrops) {
  qmtest::Scratch dir;
  std::vector<uint8_t> grey;
  for (int i = 0; i < 4; ++i) grey.insert(grey.end(), {128, 128, 128, 255});
  const auto path = dir.write("grey.png", *images::encode_png_rgba(grey, 2, 2));
  udm::ImageRef image;
  image.width_pt = 2, image.height_pt = 2;
  auto red = [](uint32_t w, uint32_t h) -> std::expected<std::vector<uint8_t>, std::string> {
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {255, 0, 0, 255});
    return px;
  };
  auto png = images::blended_png(image, path.string(), images::PixelCap{2, 2}, "Multiply", nullptr, red);
  ASSERT_TRUE(png) << png.error();
  auto back = images::decode_any(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::vector<uint8_t>(back->data.begin(), back->data.begin() + 4), (std::vector<uint8_t>{128, 0, 0, 255}));
  EXPECT_EQ(images::blended_png(image, path.string(), {}, "Hue", nullptr, red).error(), "blend mode Hue is not separable");
  EXPECT_TRUE(images::blended_png(image, (dir.path() / "gone.png").string(), {}, "Multiply", nullptr, red).error().starts_with(
      "cannot read: "));
  // A 2 x 1 picture turned a quarter clockwise: its backdrop is rendered 1 x 2 (a above b), so its
  // left pixel lies over a; turned three quarters, over b.
  const std::vector<uint8_t> tall{1, 1, 1, 1, 2, 2, 2, 2};
  // {k, expected first channels of the picture's two pixels, left to right}
  const std::vector<std::pair<int, std::array<uint8_t, 2>>> turns{{1, {1, 2}}, {3, {2, 1}}};
  for (const auto& [k, want] : turns) {
    const std::vector<uint8_t> out = images::turn_pixels(tall, 2, 1, k);
    EXPECT_EQ(out[0], want[0]) << k;
    EXPECT_EQ(out[4], want[1]) << k;
  }
  const std::vector<uint8_t> row{1, 1, 1, 1, 2, 2, 2, 2};
  EXPECT_EQ(images::turn_pixels(row, 2, 1, 2), (std::vector<uint8_t>{2, 2, 2, 2, 1, 1, 1, 1}));
  EXPECT_EQ(images::turn_pixels(row, 2, 1, 4), row);
}

TEST(PictureBlend, BakedWithTheShapesBelow) {
  qmtest::Scratch dir;
  std::vector<uint8_t> grey;
  for (int i = 0; i < 4; ++i) grey.insert(grey.end(), {128, 128, 128, 255});
  const auto path = dir.write("grey.png", *images::encode_png_rgba(grey, 2, 2));
  struct Case {
    std::string mode;
    double rotation;
    size_t shapes_below;  // the red rectangles under the picture, ranked below it
    std::string diagnostic;  // the start of the one note, empty for none
    bool replaced;
  };
  const std::vector<Case> cases{
      {"Multiply", 0, 0, "", false},
      {"Screen", 0, 0, "DOCX069: picture pic: blend mode Screen baked into the picture with the 0 shape(s)", true},
      {"Multiply", 0, 2, "DOCX069: picture pic: blend mode Multiply baked into the picture with the 2 shape(s)", true},
      {"Multiply", 90, 1, "DOCX069: picture pic: blend mode Multiply baked into the picture with the 1 shape(s)", true},
      {"Multiply", 30, 1, "", false},
      {"Hue", 0, 1, "DOCX068: picture pic: blend mode Hue not baked (blend mode Hue is not separable); drawn as Normal", false},
  };
  for (const Case& c : cases) {
    DocBuilder b;
    Pass p(b, true);
    udm::ImageBlock block;
    block.name = "pic";
    block.image.resolved_path = path.string();
    block.image.width_pt = 20, block.image.height_pt = 10;
    block.image.blend_mode = c.mode;
    block.image.rotation_deg = c.rotation;
    std::vector<udm::VectorShape> shapes;
    for (size_t i = 0; i < c.shapes_below; ++i) {
      shapes.push_back(filled(rect("r" + std::to_string(i), 0, 0, 40, 40)));
      p.h.ctx->stacking["r" + std::to_string(i)] = uint32_t(i);
    }
    shapes.push_back(filled(rect("above", 0, 0, 40, 40)));
    p.h.ctx->stacking["above"] = 10;
    p.h.ctx->stacking["pic"] = 5;
    docx::bake_picture_blend(*p.h.ctx, block, {5, 5, 20, 10}, 0, shapes);
    const std::vector<std::string> notes = p.h.diagnostics();
    if (c.diagnostic.empty()) EXPECT_TRUE(notes.empty()) << c.mode << c.rotation;
    else EXPECT_TRUE(has_diagnostic(notes, c.diagnostic)) << c.mode << c.rotation << (notes.empty() ? "" : notes[0]);
    EXPECT_EQ(p.h.ctx->replacement_pictures.contains("pic"), c.replaced) << c.mode << c.rotation;
    EXPECT_EQ(p.h.ctx->blend_notes.contains("picture:pic"), c.rotation != 30) << c.mode << c.rotation;
  }
}

TEST(ShapeDrawings, AnchoredGroupMembersKeepTheirOwnPictures) {
  // An unturned anchored group: every member carries the group's id; each member's picture (a
  // gradient) must stay its own, not the last drawn one.
  auto member = [](std::string name, double x) {
    udm::VectorShape s = rect(name, x, 0, x + 40, 20);
    s.fill_gradient = udm::GradientFill{};
    s.fill_gradient->stops = {{"", 0, 0.5, {255, 0, 0}}, {"", 1, 0.5, {0, 0, 255}}};
    s.fill_gradient->length = 40;
    udm::TextRun r = anchored_shape("G", {s}, "Anchored");
    std::get<udm::content::Frame>(r.content).frame->name_parts = {"G", name};
    return r;
  };
  DocBuilder b;
  b.add(para("p", {member("m1", 0), member("m2", 100)}));
  Pass p(b, true);
  p.run();
  EXPECT_TRUE(p.h.ctx->shape_pictures.contains("G/m1"));
  EXPECT_TRUE(p.h.ctx->shape_pictures.contains("G/m2"));
  EXPECT_NE(p.h.ctx->shape_pictures["G/m1"].rel_id, p.h.ctx->shape_pictures["G/m2"].rel_id);
  udm::FrameContent single;
  single.id = "S";
  single.name_parts = {"S", "S"};
  EXPECT_EQ(docx::shape_key(single), "S");
}
