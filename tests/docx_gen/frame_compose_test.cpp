// Page mode's frame composition: the paragraph composer's baselines (leading models, wrap jumps),
// alignment and justification of anchor positions, the anchor point of custom-anchored objects,
// the text-frame composition of a section, the lift of placed objects onto their page and the
// split of shaped labels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "docx/composition/compose.h"
#include "measure_fixture.h"

namespace {

using namespace qmtest;
using docx::ParagraphComposition;

udm::Document composer_doc() {
  DocBuilder b;
  MeasureFixture::add_fonts(b.doc);
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"AppliedFont", "Test Sans"}, {"PointSize", 12.0}}));
  b.paragraph_style("ParagraphStyle/Korean", "Korean",
                    props({{"AppliedFont", "Test Gothic"}, {"PointSize", 10.0}, {"Composer", "HL Composer J"}}));
  return b.doc;
}

// A custom-anchored picture run placed at its anchor character: top-left corner on the line.
udm::TextRun anchored_picture(std::string key, double w = 20, double h = 10) {
  udm::FrameContent o;
  o.id = key;
  o.kind = 1;
  o.size = {w, h};
  o.anchor = udm::AnchorSettings{};
  o.anchor->anchored_position = "Anchored";
  o.anchor->horizontal_reference_point = "AnchorLocation";
  udm::content::Frame f;
  f.id = std::move(key);
  f.anchored_position = "Anchored";
  f.frame = std::move(o);
  return run(std::move(f));
}

std::optional<ParagraphComposition> compose(const udm::Document& doc, const std::vector<udm::Paragraph>& paras,
                                            const fonts::PageFaces& faces, udm::Box box = {0, 0, 200, 400},
                                            const std::vector<docx::WrapObstacle>& wraps = {}, bool snap = false,
                                            const udm::TextFramePrefs* frame = nullptr) {
  std::vector<const udm::Paragraph*> refs;
  for (const udm::Paragraph& p : paras) refs.push_back(&p);
  return docx::compose_paragraph(doc, refs, box, frame, faces, {}, nullptr, snap, wraps);
}

TEST(ParagraphComposer, LeadingModelsBetweenCjkLines) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  struct Case {
    const char* model;
    double advance;
  } cases[] = {{"LeadingModelAkiBelow", 24 + 8}, {"LeadingModelCenter", 27}, {"LeadingModelAkiAbove", 22},
               {"LeadingModelRoman", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const PropertyMap attrs = props({{"LeadingModel", c.model}});
    std::vector<udm::Paragraph> paras{
        para("k:1", {text("가나", props({{"Leading", 24.0}}))}, "ParagraphStyle/Korean", attrs),
        para("k:2", {anchored_picture("o"), text("가나", props({{"Leading", 24.0}, {"PointSize", 20.0}}))},
             "ParagraphStyle/Korean", attrs)};
    paras[1].runs[0].attrs = props({{"Leading", 24.0}, {"PointSize", 20.0}});
    auto r = compose(doc, paras, fx.faces, {0, 100, 200, 400});
    ASSERT_TRUE(r);
    // First baseline 0.8 × 10; a CJK line's baseline reference lies 0.2 × its size lower.
    ASSERT_EQ(r->positions.count({1, 0}), 1u);
    EXPECT_NEAR(r->positions.at({1, 0}).second, 100 + 8 + c.advance + 0.2 * 20, 1e-9);
  }
  // The model needs both lines CJK: after a Latin paragraph the leading alone counts.
  std::vector<udm::Paragraph> mixed{
      para("m:1", {text("ab", props({{"Leading", 24.0}, {"PointSize", 10.0}}))}),
      para("m:2", {anchored_picture("o"), text("가나")}, "ParagraphStyle/Korean")};
  for (udm::TextRun& r : mixed[1].runs) r.attrs = props({{"Leading", 24.0}, {"PointSize", 20.0}});
  auto r = compose(doc, mixed, fx.faces, {0, 100, 200, 400});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->positions.at({1, 0}).second, 100 + 8 + 24 + 0.2 * 20, 1e-9);
}

TEST(ParagraphComposer, WrapJumpsAndSnapToLeading) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  // Second paragraph's first line at baseline 8 + 12 + 85 = 105, size 10, leading 12, under a
  // full-width obstacle from 100 to 160 below the content top.
  const PropertyMap run_attrs = props({{"PointSize", 10.0}, {"Leading", 12.0}});
  std::vector<udm::Paragraph> paras{para("p:1", {text("ab", run_attrs)}),
                                    para("p:2", {text("cd", run_attrs)}, "ParagraphStyle/Body",
                                         props({{"SpaceBefore", 85.0}}))};
  docx::WrapObstacle full;
  full.left = 0, full.right = 200, full.top = 100, full.bottom = 160;
  struct Case {
    bool snap;
    double jump;
  } cases[] = {{false, 63}, {true, 72}};
  for (const Case& c : cases) {
    auto r = compose(doc, paras, fx.faces, {0, 0, 200, 400}, {full}, c.snap);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->jumps.size(), 1u) << c.snap;
    EXPECT_EQ(r->jumps[0].first, 1u);
    EXPECT_NEAR(r->jumps[0].second, c.jump, 1e-9);
  }
  // Automatic leading never jumps; an obstacle leaving 25 pt free beside the box is no full-width one.
  std::vector<udm::Paragraph> automatic = paras;
  for (udm::Paragraph& p : automatic) p.runs[0].attrs = props({{"PointSize", 10.0}});
  EXPECT_TRUE(compose(doc, automatic, fx.faces, {0, 0, 200, 400}, {full}, false)->jumps.empty());
  docx::WrapObstacle side = full;
  side.right = 175;
  EXPECT_TRUE(compose(doc, paras, fx.faces, {0, 0, 200, 400}, {side}, false)->jumps.empty());
  // A push of 0.04 pt is not listed, one of 0.06 pt is.
  for (const auto& [depth, listed] : {std::pair{0.04, false}, std::pair{0.06, true}}) {
    docx::WrapObstacle edge = full;
    edge.top = 50;
    edge.bottom = 105 - 8 + depth;  // the line's top is its baseline less 0.8 × 10
    EXPECT_EQ(compose(doc, paras, fx.faces, {0, 0, 200, 400}, {edge}, false)->jumps.size(), listed ? 1u : 0u) << depth;
  }
}

TEST(ParagraphComposer, AnchorXAfterAlignmentAndJustification) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  // Test Sans 12 pt: letters 6 pt, spaces 3 pt.
  auto x_of_object = [&](std::vector<udm::TextRun> runs, double width, const char* justification) {
    std::vector<udm::Paragraph> paras{para("j:1", std::move(runs), "ParagraphStyle/Body",
                                           props({{"Justification", justification}}))};
    auto r = compose(doc, paras, fx.faces, {10, 0, width, 400});
    EXPECT_TRUE(r);
    for (const auto& [key, at] : r->positions) return at.first - 10;
    return std::nan("");
  };
  // "aa ⌂bb cc" then "dd" on the next line: natural 42 pt, 1.5 pt free, each space widens 0.75.
  EXPECT_NEAR(x_of_object({text("aa "), anchored_picture("o"), text("bb cc dd")}, 43.5, "LeftJustified"), 15.75, 1e-9);
  // 10 pt free with 21 visible items: spaces widen by the cap share 0.99, every item by the rest.
  EXPECT_NEAR(x_of_object({text("aaaaaaaa bbbbbbbb "), anchored_picture("o"), text("cc dddd")}, 124, "LeftJustified"),
              102 + 2 * 0.99 + 18 * (10 - 1.98) / 21, 1e-9);
  // A last line is aligned, not justified, unless the paragraph is fully justified.
  EXPECT_NEAR(x_of_object({text("aa "), anchored_picture("o"), text("bb")}, 100, "LeftJustified"), 15, 1e-9);
  EXPECT_NEAR(x_of_object({text("aa "), anchored_picture("o"), text("bb")}, 100, "FullyJustified"),
              15 + 0.99 + 3 * (73 - 0.99) / 6, 1e-9);
  // Right alignment: trailing spaces hang, the last visible character ends at the right edge.
  EXPECT_NEAR(x_of_object({text("aa "), anchored_picture("o"), text("bb ")}, 100, "RightAlign"), 100 - 27 + 15, 1e-9);
  EXPECT_NEAR(x_of_object({text("aa "), anchored_picture("o"), text("bb")}, 100, "CenterAlign"), 36.5 + 15, 1e-9);
}

TEST(ParagraphComposer, FrameSettingsAndFailures) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  // Without faces every ratio is the default one (cap height 0.7, no em-box shift).
  const fonts::PageFaces no_faces;
  std::vector<udm::Paragraph> paras{para("f:1", {anchored_picture("o"), text("ab", props({{"Leading", 14.0}}))})};
  paras[0].runs[0].attrs = props({{"Leading", 14.0}});
  udm::TextFramePrefs frame;
  frame.inset = {5, 7, 5, 7};
  struct Case {
    const char* first_baseline;
    const char* justification;
    double y;  // the object's top on the page; box top 100, inset 5
  } cases[] = {
      {"LeadingOffset", "TopAlign", 105 + 14},
      {"AscentOffset", "TopAlign", 105 + 0.8 * 12},
      {"CapHeight", "TopAlign", 105 + 12 * 0.7},
      {"", "BottomAlign", 105 + 0.8 * 12 + (190 - 12)},
      {"", "CenterAlign", 105 + 0.8 * 12 + (190 - 12) * 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_baseline + std::string(" ") + c.justification);
    frame.first_baseline_offset = c.first_baseline;
    frame.vertical_justification = c.justification;
    auto r = compose(doc, paras, no_faces, {50, 100, 200, 200}, {}, false, &frame);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->positions.at({0, 0}).first, 57, 1e-9);
    EXPECT_NEAR(r->positions.at({0, 0}).second, c.y, 1e-6);
  }
  // An object whose line lies below the box is not placed; no paragraphs in a centred frame: no result.
  EXPECT_TRUE(compose(doc, paras, fx.faces, {0, 0, 200, 5})->positions.empty());
  frame.vertical_justification = "CenterAlign";
  EXPECT_FALSE(docx::compose_paragraph(doc, {}, {0, 0, 100, 100}, &frame, fx.faces, {}, nullptr, false, {}));
  // Fallback widths are reported.
  udm::Document bare;
  std::vector<udm::Paragraph> unknown{para("u:1", {anchored_picture("o"), text("ab")})};
  EXPECT_TRUE(compose(bare, unknown, fx.faces)->estimated);
}

TEST(AnchorPoint, ReferencesAnchorPointsAndStrokes) {
  const udm::Document doc = composer_doc();
  const fonts::PageFaces no_faces;
  const udm::Paragraph host = para("a:1", {text("x", props({{"PointSize", 10.0}}))});
  auto box = [&](udm::AnchorSettings s, udm::FrameContent o, docx::AnchorLine line = {100, 10, 50, 0.7, 0.5, 0, 1000, false}) {
    return docx::anchored_object_box(doc, host, 0, o, s, line, no_faces);
  };
  udm::FrameContent picture;
  picture.kind = 1;
  picture.size = {20, 10};
  struct Case {
    const char* anchor_point;
    const char* vref;
    const char* halign;
    double x_offset, y_offset, x, y;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, 0, 50, 100},                             // defaults: top-left on the baseline
      {"BottomRightAnchor", nullptr, "RightAlign", 5, 0, 50 + 5 - 20, 90},    // x offset towards the right
      {"LeftCenterAnchor", "LineXheight", nullptr, 5, 2, 45, 100 - 5 + 2 - 5},  // left: the offset moves left
      {"CenterAnchor", "Capheight", nullptr, 0, 0, 40, 100 - 7 - 5},
      {nullptr, "TopOfLeading", nullptr, 0, 0, 50, 92},
      {nullptr, "EmboxMiddle", nullptr, 0, 0, 50, 97},
      {nullptr, "EmboxBottom", nullptr, 0, 0, 50, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.anchor_point ? c.anchor_point : "-") + " " + (c.vref ? c.vref : "-"));
    udm::AnchorSettings s;
    if (c.anchor_point) s.anchor_point = c.anchor_point;
    if (c.vref) s.vertical_reference_point = c.vref;
    if (c.halign) s.horizontal_alignment = c.halign;
    s.anchor_x_offset = c.x_offset;
    s.anchor_y_offset = c.y_offset;
    auto b = box(s, picture);
    ASSERT_TRUE(b);
    EXPECT_NEAR((*b)[0], c.x, 1e-9);
    EXPECT_NEAR((*b)[1], c.y, 1e-9);
  }
  udm::AnchorSettings s;
  s.vertical_reference_point = "LineAscent";
  EXPECT_FALSE(box(s, picture));
  // A known horizontal position wins over the anchor's x; CJK lines refer to 0.2 × the line size.
  s = {};
  s.line_x = 300;
  EXPECT_NEAR((*box(s, picture))[0], 300, 1e-9);
  EXPECT_NEAR((*box({}, picture, {100, 20, 50, 0.7, 0.5, 0, 1000, true}))[1], 104, 1e-9);
  // Pinned: held inside the frame box unless taller than it.
  s = {};
  s.pin_position = true;
  EXPECT_NEAR((*box(s, picture, {100, 10, 50, 0.7, 0.5, 0, 105, false}))[1], 95, 1e-9);
  EXPECT_NEAR((*box(s, picture, {100, 10, 50, 0.7, 0.5, 0, 5, false}))[1], 100, 1e-9);
  // Stroke overhang: a horizontal butt line only vertically, a rectangle both ways.
  auto shape_of = [](std::vector<udm::Point> pts, bool open) {
    udm::VectorShape v;
    v.stroke = "Color/Black";
    v.stroke_weight_pt = 2;
    udm::ShapePath path;
    path.open = open;
    for (const udm::Point& p : pts) path.points.push_back({p, p, p, {}});
    v.paths.push_back(path);
    return v;
  };
  udm::FrameContent line = picture;
  line.kind = 2;
  line.shapes = {shape_of({{0, 0}, {20, 0}}, true)};
  auto b = box({}, line);
  EXPECT_NEAR((*b)[0], 50, 1e-9);
  EXPECT_NEAR((*b)[1], 101, 1e-9);
  line.shapes = {shape_of({{0, 0}, {20, 0}, {20, 10}, {0, 10}}, false)};
  b = box({}, line);
  EXPECT_NEAR((*b)[0], 51, 1e-9);
  EXPECT_NEAR((*b)[1], 101, 1e-9);
}

// A section whose paragraphs were laid out in frame "f" on page 2.
udm::Section framed_section(std::vector<udm::Paragraph> paras, double columns = 1) {
  udm::Section s;
  for (udm::Paragraph& p : paras) {
    p.meta.ext.insert("frame", std::string("f"));
    p.meta.ext.insert("page_index", 2.0);
    p.meta.ext.insert("bbox", udm::PropertyValue::List{40.0, 60.0, 200.0, 300.0});
    if (columns > 1) p.meta.ext.insert("columns", columns);
    s.body.emplace_back(std::move(p));
  }
  return s;
}

// Whether an inline frame is composed as part of a group in its line: 2 for a frame that is no
// such group (a frame without a member box among them), 1 for a group that stays in the line
// (its text frames show visible stories), 0 for one to place.
TEST(AnchoredCandidates, InlineFramePlacementOfFramesAndGroups) {
  auto piece = [](uint8_t kind, bool member, std::optional<std::string> story = std::nullopt) {
    udm::FrameContent o;
    o.id = "g";
    o.kind = kind;
    o.size = {20, 10};
    o.story = story;
    if (member) {
      o.name_parts = {"g", kind == 0 ? "text" : "box"};
      o.geometry = udm::AnchorPlacement{};
      o.geometry->size = {20, 10};
      o.geometry->frame_box = {0, 0, 20, 10};
    }
    if (kind == 2) {
      udm::VectorShape shape;
      shape.fill = "Color/Red";
      udm::ShapePath path;
      path.points = {udm::PathPoint::at(0, 0), udm::PathPoint::at(20, 0), udm::PathPoint::at(20, 10),
                     udm::PathPoint::at(0, 10)};
      shape.paths.push_back(path);
      o.shapes.push_back(shape);
    }
    udm::content::Frame f;
    f.id = "g";
    f.story = story;
    f.frame = std::move(o);
    return run(std::move(f));
  };
  const std::vector<udm::TextRun> group{text("x"), piece(2, true), piece(0, true, "S")};
  struct Case {
    const char* name;
    std::vector<udm::TextRun> runs;
    size_t index;
    docx::StoryKeys keys;
    int placement;
  } cases[] = {
      {"a text run", group, 0, {}, 2},
      {"a plain inline frame", {text("x"), piece(0, false, "S")}, 1, {"S"}, 2},
      {"a frame without a member box among the pieces of its object", {piece(0, false, "S"), piece(2, true)}, 0, {"S"}, 2},
      {"a group whose text frame shows visible text stays", group, 1, {"S"}, 1},
      {"a group whose text frame shows none is placed", group, 2, {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(docx::inline_frame_placement(c.runs, c.index, c.keys), c.placement) << c.name;
}

TEST(FrameComposition, PlacesAnchoredObjectsAndLiftsThemToTheirPage) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  udm::Section section = framed_section({para("s:1", {text("ab"), anchored_picture("pic")})});
  // Its top at the top of the line's leading: the baseline less 0.8 × 12.
  std::get<udm::content::Frame>(section.body[0].paragraph()->runs[1].content).frame->anchor->vertical_reference_point =
      "TopOfLeading";
  docx::FrameComposition c = docx::compose_frame(section, doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 1u);
  EXPECT_EQ(c.not_placed, 0u);
  const udm::FrameContent& placed = *std::get<udm::content::Frame>(c.section->body[0].paragraph()->runs[1].content).frame;
  EXPECT_NEAR(*placed.x, 40 + 12, 1e-9);
  EXPECT_NEAR(*placed.y, 60, 1e-9);
  EXPECT_EQ(placed.page, 2u);
  EXPECT_FALSE(std::get<udm::content::Frame>(section.body[0].paragraph()->runs[1].content).frame->x);  // read only

  // The lift: the run leaves its paragraph, a copy named after the run key joins the page objects.
  udm::Section lifted = *c.section;
  docx::place_anchored_objects(lifted);
  EXPECT_EQ(lifted.body[0].paragraph()->runs.size(), 1u);
  ASSERT_EQ(lifted.page_objects.size(), 1u);
  EXPECT_EQ(lifted.page_objects[0].id, "pic");
  EXPECT_EQ(lifted.page_objects[0].page, 2u);
  EXPECT_FALSE(lifted.page_objects[0].geometry);

  // Two columns: nothing is composed, the object counts as not placed.
  c = docx::compose_frame(framed_section({para("s:1", {text("ab"), anchored_picture("pic")})}, 2), doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 0u);
  EXPECT_EQ(c.not_placed, 1u);
  // Nothing to place: no working copy, and the lift leaves the section as it was.
  udm::Section plain = framed_section({para("s:1", {text("ab")})});
  c = docx::compose_frame(plain, doc, fx.faces);
  EXPECT_FALSE(c.section);
  EXPECT_EQ(c.placed + c.not_placed, 0u);
  udm::Section unchanged = plain;
  docx::place_anchored_objects(unchanged);
  EXPECT_EQ(unchanged, plain);
}

// A frame is pushed by the wrapping objects of its own page, then by the outlines of that page,
// each in the section's order: not by its own box, nor by what wraps nothing or has no place.
TEST(FrameComposition, WrapObstaclesOfTheFramesPage) {
  auto object = [](std::string id, uint64_t page, uint8_t mode, double x) {
    udm::FrameContent o;
    o.id = std::move(id), o.page = page, o.wrap_mode = mode, o.x = x, o.y = 10, o.size = {20, 20};
    return o;
  };
  udm::Section section;
  udm::FrameContent unplaced = object("unplaced", 1, 1, 0);
  unplaced.y.reset();
  section.page_objects = {object("a", 1, 1, 100), object("other page", 0, 1, 0), object("F", 1, 1, 0),
                          object("no wrap", 1, 0, 0), object("contour", 1, 2, 0), unplaced, object("jump", 1, 3, 50)};
  udm::WrapOutline outline;
  outline.item = "o";
  outline.page_index = 1;
  outline.paths.push_back({{udm::PathPoint::at(0, 0), udm::PathPoint::at(30, 0), udm::PathPoint::at(30, 30)}, false});
  udm::WrapOutline elsewhere = outline;
  elsewhere.page_index = 2;
  section.text_wrap.outlines = {elsewhere, outline};
  const docx::WrapSources sources(section);
  const std::vector<docx::WrapObstacle> got = sources.of("F", 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].left, 100);
  EXPECT_FALSE(got[0].contour);
  EXPECT_EQ(got[1].left, -INFINITY);  // the jump object
  EXPECT_TRUE(got[2].contour);
  EXPECT_NEAR(got[2].right, 30, 1e-9);
  EXPECT_TRUE(sources.of("F", 3).empty());
  section.text_wrap.wrap_exempt_frames.insert("F");
  EXPECT_TRUE(sources.of("F", 1).empty());
}

TEST(FrameComposition, WrapJumpsBecomeParagraphJumps) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  const PropertyMap run_attrs = props({{"PointSize", 10.0}, {"Leading", 12.0}});
  udm::Section section = framed_section({para("w:1", {text("ab", run_attrs)}),
                                         para("w:2", {text("cd", run_attrs), anchored_picture("pic")}),
                                         para("w:3", {text("ef", run_attrs)})});
  section.body[1].paragraph()->runs[1].attrs = run_attrs;
  // A jump-object wrap across the frame, 100 to 130 pt below its top, on the frame's page.
  udm::FrameContent wrap;
  wrap.id = "band";
  wrap.kind = 2;
  wrap.size = {20, 25};
  wrap.wrap_mode = 3;
  wrap.wrap_offsets = {0, 0, 5, 0};
  wrap.x = 100, wrap.y = 60 + 15, wrap.page = 2;
  section.page_objects.push_back(wrap);
  docx::FrameComposition c = docx::compose_frame(section, doc, fx.faces);
  ASSERT_TRUE(c.section);
  // Line 2 (baseline 20, top 12) meets the band from 15 to 45: it moves to 45 + 8.
  const udm::PropertyValue* jump = c.section->body[1].meta().ext.get("jump_before_pt");
  ASSERT_TRUE(jump);
  EXPECT_NEAR(*jump->as_f64(), 45 - 12, 1e-9);
  EXPECT_FALSE(c.section->body[2].meta().ext.contains("jump_before_pt"));
  // A wrap-exempt frame ignores it.
  section.text_wrap.wrap_exempt_frames.insert("f");
  c = docx::compose_frame(section, doc, fx.faces);
  EXPECT_FALSE(c.section->body[1].meta().ext.contains("jump_before_pt"));
}

}  // namespace

namespace {

TEST(FrameComposition, ObjectsInTableCells) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  // A 2 × 2 table of 100 × 50 pt cells at the top of frame "f" (40, 60) on page 2.
  udm::TextRun line_object = anchored_picture("line");
  // Pictures anchored in cells stay in their line; shapes are placed.
  std::get<udm::content::Frame>(line_object.content).frame->kind = 2;
  std::get<udm::content::Frame>(line_object.content).frame->anchor->vertical_reference_point = "TopOfLeading";
  udm::TextRun column_object = anchored_picture("column");
  udm::AnchorSettings& a = *std::get<udm::content::Frame>(column_object.content).frame->anchor;
  a.horizontal_reference_point = "ColumnEdge";
  a.vertical_reference_point = "TextFrame";
  a.vertical_alignment = "TopAlign";
  a.anchor_x_offset = -5;  // a left-aligned object's offset counts leftwards
  a.anchor_y_offset = 3;
  std::vector<udm::TableRow> rows(2);
  for (size_t r = 0; r < 2; ++r) {
    rows[r].height = 50;
    for (uint32_t c = 0; c < 2; ++c) {
      udm::TableCell cell;
      cell.row = uint32_t(r), cell.column = c;
      std::vector<udm::TextRun> runs{text("ab")};
      if (r == 0 && c == 1) runs.push_back(line_object);
      if (r == 1 && c == 1) runs.push_back(column_object);
      cell.blocks.emplace_back(para("c:" + std::to_string(r) + std::to_string(c), runs));
      rows[r].cells.push_back(std::move(cell));
    }
  }
  udm::Table table;
  table.id = "t";
  table.column_widths = {100, 100};
  table.rows = rows;
  table.meta.ext.insert("frame", std::string("f"));
  table.meta.ext.insert("page_index", 2.0);
  table.meta.ext.insert("bbox", udm::PropertyValue::List{40.0, 60.0, 200.0, 300.0});
  udm::Section section;
  section.body.emplace_back(table);
  docx::FrameComposition c = docx::compose_frame(section, doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 2u);
  const udm::Table& placed = *c.section->body[0].table();
  auto object_in = [&](size_t r, size_t col) {
    return *std::get<udm::content::Frame>(placed.rows[r].cells[col].blocks[0].paragraph()->runs[1].content).frame;
  };
  // On its line after "ab" in the top right cell; against the bottom right cell's left edge.
  EXPECT_NEAR(*object_in(0, 1).x, 40 + 100 + 12, 1e-9);
  EXPECT_NEAR(*object_in(0, 1).y, 60, 1e-9);
  EXPECT_EQ(object_in(0, 1).page, 2u);
  EXPECT_NEAR(*object_in(1, 1).x, 40 + 100 + 5, 1e-9);
  EXPECT_NEAR(*object_in(1, 1).y, 60 + 3, 1e-9);
  // A row without a height leaves the table as it is.
  section.body[0].table()->rows[1].height.reset();
  c = docx::compose_frame(section, doc, fx.faces);
  EXPECT_EQ(c.placed, 0u);
  EXPECT_FALSE(std::get<udm::content::Frame>(c.section->body[0].table()->rows[0].cells[1].blocks[0].paragraph()->runs[1].content)
                   .frame->x);
}

// A table below text in frame "f" (40, 60): its cells' objects lie under the text's last line,
// its space after and the gap above a table, not on its last baseline.
TEST(FrameComposition, TablesBelowTextStartUnderItsLastLine) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  auto framed = [](udm::Block b) {
    b.meta().ext.insert("frame", std::string("f"));
    b.meta().ext.insert("page_index", 2.0);
    b.meta().ext.insert("bbox", udm::PropertyValue::List{40.0, 60.0, 200.0, 300.0});
    return b;
  };
  auto inline_picture = [](double h) {
    udm::content::Frame f;
    f.id = "inline";
    f.frame = udm::FrameContent{};
    f.frame->kind = 1;
    f.frame->size = {10, h};
    return run(std::move(f));
  };
  // A 30 × 10 pt shape with its bottom-left corner on the cell's first baseline.
  udm::TextRun mark = anchored_picture("mark", 30, 10);
  udm::FrameContent& o = *std::get<udm::content::Frame>(mark.content).frame;
  o.kind = 2;
  o.anchor->anchor_point = "BottomLeftAnchor";
  o.anchor->vertical_reference_point = "LineBaseline";
  const PropertyMap after = props({{"SpaceAfter", 6.0}});
  // 12 pt text has its first baseline at the face's ascent (0.85 em); the table's space before is 3.
  struct Case {
    const char* name;
    udm::Paragraph above;
    double top;
  } cases[] = {
      {"text", para("s:1", {text("ab")}, "ParagraphStyle/Body", after), 10.2 + 6 + 2.4 + 3},
      {"a tall inline picture", para("s:1", {text("ab"), inline_picture(20)}, "ParagraphStyle/Body", after), 20 + 6 + 2.4 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    udm::Table t = table("t", {200}, {row(0, {cell(0, 0, {para("c:1", {mark, text("ab")})})}, 30)});
    t.attrs.insert("SpaceBefore", 3.0);
    udm::Section section;
    section.body.push_back(framed(c.above));
    section.body.push_back(framed(t));
    docx::FrameComposition composed = docx::compose_frame(section, doc, fx.faces);
    ASSERT_TRUE(composed.section);
    EXPECT_EQ(composed.placed, 1u);
    const udm::FrameContent& placed =
        *std::get<udm::content::Frame>(composed.section->body[1].table()->rows[0].cells[0].blocks[0].paragraph()->runs[0].content)
             .frame;
    EXPECT_NEAR(*placed.y + 10, 60 + c.top + 10.2, 1e-9);
  }

  // A table nested in a cell below the cell's text: a column-relative anchor of its cell at 3 pt
  // below that cell's top.
  udm::TextRun column = anchored_picture("column");
  udm::AnchorSettings& a = *std::get<udm::content::Frame>(column.content).frame->anchor;
  a.horizontal_reference_point = "ColumnEdge";
  a.vertical_reference_point = "ColumnEdge";
  a.vertical_alignment = "TopAlign";
  a.anchor_y_offset = 3;
  udm::Table inner = table("inner", {100}, {row(0, {cell(0, 0, {para("n:1", {text("ab"), column})})}, 20)});
  udm::Table outer = table("outer", {200}, {row(0, {cell(0, 0, {para("o:1", {text("ab")}, "ParagraphStyle/Body", after), inner})}, 60)});
  udm::Section section;
  section.body.push_back(framed(outer));
  docx::FrameComposition composed = docx::compose_frame(section, doc, fx.faces);
  ASSERT_TRUE(composed.section);
  const udm::Table& nested = *composed.section->body[0].table()->rows[0].cells[0].blocks[1].table();
  const udm::FrameContent& placed =
      *std::get<udm::content::Frame>(nested.rows[0].cells[0].blocks[0].paragraph()->runs[1].content).frame;
  EXPECT_NEAR(*placed.y, 60 + 10.2 + 6 + 2.4 + 3, 1e-9);
}

}  // namespace

namespace {

// An inline text frame holding story `story`, drawn as a triangle filled red: a shaped label.
udm::TextRun shaped_label(std::string key, std::string story, double w = 30, double h = 20) {
  udm::FrameContent o;
  o.id = key;
  o.kind = 0;
  o.size = {w, h};
  o.story = story;
  o.anchor = udm::AnchorSettings{};
  o.anchor->anchored_position = "InlinePosition";
  udm::VectorShape outline;
  outline.id = key + "-outline";
  outline.kind = "Polygon";
  outline.fill = "Color/Red";
  outline.paths = {{{udm::PathPoint::at(0, h), udm::PathPoint::at(w / 2, 0), udm::PathPoint::at(w, h)}, false}};
  o.container_shape = outline;
  udm::content::Frame f;
  f.id = std::move(key);
  f.story = std::move(story);
  f.frame = std::move(o);
  return run(std::move(f));
}

udm::FrameContent& object_of(udm::Paragraph& p, size_t run) { return *std::get<udm::content::Frame>(p.runs[run].content).frame; }

std::string link_key(udm::Paragraph& p, size_t run) { return object_of(p, run).geometry ? object_of(p, run).geometry->key : ""; }

}  // namespace

TEST(ShapedLabels, SplitIntoShapeAndTextParts) {
  udm::Paragraph p = para("p", {text("a"), shaped_label("k1", "L1"), text("b"), shaped_label("k2", "L2")});
  const udm::Paragraph before = p;
  docx::ShapedLabels saved;
  docx::split_shaped_labels(p, saved, {}, nullptr);
  ASSERT_EQ(p.runs.size(), 6u);
  EXPECT_EQ(link_key(p, 1), "k1#shaped-label-shape");
  EXPECT_EQ(link_key(p, 2), "k1#shaped-label-text");
  EXPECT_EQ(link_key(p, 4), "k2#shaped-label-shape");
  EXPECT_EQ(link_key(p, 5), "k2#shaped-label-text");
  const udm::FrameContent& shape = object_of(p, 1);
  EXPECT_EQ(shape.kind, 2);
  ASSERT_EQ(shape.shapes.size(), 1u);
  EXPECT_EQ(shape.shapes[0].fill, "Color/Red");
  EXPECT_FALSE(std::get<udm::content::Frame>(p.runs[1].content).story);
  EXPECT_EQ(shape.geometry->frame_box, (udm::Box{0, 0, 30, 20}));
  const udm::FrameContent& box = object_of(p, 2);
  EXPECT_EQ(box.kind, 0);
  EXPECT_EQ(std::get<udm::content::Frame>(p.runs[2].content).story, "L1");
  EXPECT_FALSE(box.container_shape);
  ASSERT_TRUE(box.text_frame);
  EXPECT_FALSE(box.text_frame->fill_color);
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.at({"p", "k1"}), before.runs[1]);

  // Labels that do not qualify stay as they are.
  auto unchanged = [](std::function<void(udm::TextRun&)> change, std::unordered_set<std::string> leave = {},
                      std::optional<std::unordered_set<std::string>> keys = {}) {
    udm::Paragraph q = para("q", {shaped_label("k", "L")});
    change(q.runs[0]);
    const udm::Paragraph kept = q;
    docx::ShapedLabels map;
    docx::split_shaped_labels(q, map, leave, keys ? &*keys : nullptr);
    return q == kept && map.empty();
  };
  auto object = [](udm::TextRun& r) -> udm::FrameContent& { return *std::get<udm::content::Frame>(r.content).frame; };
  EXPECT_TRUE(unchanged([&](udm::TextRun& r) { object(r).size[0] = 0; }));
  EXPECT_TRUE(unchanged([&](udm::TextRun& r) {
    object(r).container_shape->fill.reset();
    object(r).container_shape->stroke = "Color/Red";
  }));
  EXPECT_TRUE(unchanged([&](udm::TextRun& r) { std::get<udm::content::Frame>(r.content).anchored_position = "Anchored"; }));
  EXPECT_TRUE(unchanged([&](udm::TextRun& r) { object(r).geometry = udm::AnchorPlacement{}; }));
  EXPECT_TRUE(unchanged([&](udm::TextRun& r) { object(r).x = 5; }));
  EXPECT_TRUE(unchanged([&](udm::TextRun& r) { object(r).container_shape = std::nullopt; }));
  EXPECT_TRUE(unchanged([](udm::TextRun&) {}, {"L"}));
  EXPECT_TRUE(unchanged([](udm::TextRun&) {}, {}, std::unordered_set<std::string>{"other"}));
  EXPECT_FALSE(unchanged([](udm::TextRun&) {}, {}, std::unordered_set<std::string>{"k"}));
}

TEST(ShapedLabels, CentredLabelsKeepTheirCentre) {
  // {height, top, bottom} -> {top, bottom}
  const std::vector<std::pair<std::array<double, 3>, std::array<double, 2>>> cases{
      {{20, 2, 6}, {0, 4}}, {{20, 3, 3}, {0, 0}}, {{20, 12, 12}, {0, 0}}};
  for (const auto& [in, out] : cases) {
    udm::Paragraph p = para("p", {shaped_label("k", "L", 30, in[0])});
    udm::TextFramePrefs prefs;
    prefs.vertical_justification = "CenterAlign";
    prefs.inset = {in[1], 1, in[2], 1};
    object_of(p, 0).text_frame = prefs;
    docx::ShapedLabels saved;
    docx::split_shaped_labels(p, saved, {}, nullptr);
    const udm::TextFramePrefs& got = *object_of(p, 1).text_frame;
    EXPECT_NEAR(got.inset[0], out[0], 1e-9) << in[1];
    EXPECT_NEAR(got.inset[2], out[1], 1e-9) << in[1];
    EXPECT_EQ(got.inset[1], 1);
  }
}

TEST(ShapedLabels, RestoreUnplacedAndCountPlaced) {
  std::vector<udm::Block> blocks{para("p", {text("a"), shaped_label("k1", "L1"), shaped_label("k2", "L2")})};
  const std::vector<udm::Block> before = blocks;
  docx::ShapedLabels saved;
  docx::split_shaped_labels(*blocks[0].paragraph(), saved, {}, nullptr);
  std::vector<udm::Block> unplaced = blocks;
  std::vector<std::string> placed;
  docx::restore_shaped_labels(unplaced, saved, placed);
  EXPECT_EQ(unplaced, before);
  EXPECT_TRUE(placed.empty());
  // The second label was placed: its parts stay, the first goes back.
  object_of(*blocks[0].paragraph(), 3).x = 10;
  object_of(*blocks[0].paragraph(), 4).x = 10;
  docx::restore_shaped_labels(blocks, saved, placed);
  EXPECT_EQ(placed, std::vector<std::string>{"k2"});
  ASSERT_EQ(blocks[0].paragraph()->runs.size(), 4u);
  EXPECT_EQ(blocks[0].paragraph()->runs[1], before[0].paragraph()->runs[1]);
  EXPECT_EQ(link_key(*blocks[0].paragraph(), 3), "k2#shaped-label-text");
  // A text part without its entry (another paragraph) stays a text part.
  udm::Paragraph other = para("other", {shaped_label("k", "L")});
  docx::ShapedLabels elsewhere;
  docx::split_shaped_labels(other, elsewhere, {}, nullptr);
  std::vector<udm::Block> lone{para("third", {other.runs[1]})};
  docx::restore_shaped_labels(lone, elsewhere, placed);
  EXPECT_EQ(link_key(*lone[0].paragraph(), 0), "k#shaped-label-text");
}

// A table cell whose host paragraph anchors a label holding story "L" (its one paragraph in the
// cell, anchored in the host).
udm::TableCell label_cell(udm::TextRun label, std::vector<std::string> label_texts = {"ab"}) {
  udm::TableCell cell;
  cell.blocks.emplace_back(para("h", {text("x "), std::move(label)}));
  for (size_t i = 0; i < label_texts.size(); ++i) {
    udm::Paragraph p = para("L:" + std::to_string(i), {text(label_texts[i])});
    p.meta.ext.insert("anchored_in", std::string("h"));
    cell.blocks.emplace_back(std::move(p));
  }
  return cell;
}

TEST(ShapedLabels, LabelsOfTableCells) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  // "ab" in 12 pt Test Sans is 12 pt wide, its one line about 12 pt high.
  udm::TextRun anchored = shaped_label("k", "L");
  std::get<udm::content::Frame>(anchored.content).frame->anchor->anchored_position = "Anchored";
  udm::TextRun grouped = shaped_label("k", "L");
  std::get<udm::content::Frame>(grouped.content).frame->geometry.emplace();
  udm::TextRun unpainted = shaped_label("k", "L");
  std::get<udm::content::Frame>(unpainted.content).frame->container_shape->fill.reset();
  struct Case {
    std::string what;
    udm::TableCell cell;
    bool label;
  } cases[] = {
      {"one line in a frame 20 pt high", label_cell(shaped_label("k", "L")), true},
      {"a frame more than twice its line", label_cell(shaped_label("k", "L", 30, 29)), false},
      {"a line taller than the frame", label_cell(shaped_label("k", "L", 30, 9)), false},
      {"two lines", label_cell(shaped_label("k", "L", 30, 20), {"abc abc abc"}), false},
      {"two paragraphs", label_cell(shaped_label("k", "L"), {"ab", "cd"}), false},
      {"custom anchored", label_cell(anchored), false},
      {"in a group", label_cell(grouped), false},
      {"unpainted", label_cell(unpainted), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(docx::cell_labels(doc, fx.faces, c.cell), c.label ? std::unordered_set<std::string>{"k"}
                                                                 : std::unordered_set<std::string>{})
        << c.what;
  // Frames that show one story are each judged by their own size against its one line.
  udm::TableCell shared = label_cell(shaped_label("k", "L"));
  udm::Paragraph& host = *shared.blocks[0].paragraph();
  host.runs.push_back(shaped_label("tall", "L", 30, 29));
  host.runs.push_back(shaped_label("k2", "L"));
  EXPECT_EQ(docx::cell_labels(doc, fx.faces, shared), (std::unordered_set<std::string>{"k", "k2"}));
}

// The inline text frames of a table's cells that are taller than the lines of the story they
// show, each frame of a story judged by its own height.
TEST(FrameComposition, TallFramesInTableCells) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  auto frame = [](std::string key, double height) {
    udm::FrameContent o;
    o.id = key;
    o.kind = 0;
    o.size = {30, height};
    o.story = "L";
    udm::content::Frame f;
    f.id = std::move(key);
    f.story = "L";
    f.frame = std::move(o);
    return run(std::move(f));
  };
  udm::TableCell cell;
  cell.blocks.emplace_back(para("h", {text("x "), frame("short", 10), frame("tall", 40), frame("tall2", 40)}));
  udm::Paragraph story = para("L:1", {text("ab")});
  story.meta.ext.insert("anchored_in", std::string("h"));
  cell.blocks.emplace_back(std::move(story));
  udm::Table table;
  table.column_widths = {200};
  table.rows.resize(1);
  table.rows[0].cells.push_back(cell);
  const std::vector<udm::Block> body{udm::Block(table)};
  const std::vector<docx::TableAnchorRecord> records = docx::table_anchor_records(doc, fx.faces, body, {});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tall_frames, (std::unordered_set<std::string>{"tall", "tall2"}));
  // A story of two paragraphs is taller than a line in any frame.
  table.rows[0].cells[0].blocks.push_back(table.rows[0].cells[0].blocks.back());
  EXPECT_EQ(docx::table_anchor_records(doc, fx.faces, {udm::Block(table)}, {})[0].tall_frames,
            (std::unordered_set<std::string>{"short", "tall", "tall2"}));
}

// Page mode's document writer splits the labels of a table's cells and the composition places
// them on their line; the shape is drawn and the label counted when the section is written.
TEST(ShapedLabels, TableCellLabelsAreSplitAndPlaced) {
  const MeasureFixture fx;
  udm::Document doc = composer_doc();
  udm::Table table;
  table.id = "t";
  table.column_widths = {100};
  table.rows.resize(1);
  table.rows[0].height = 50;
  table.rows[0].cells.push_back(label_cell(shaped_label("k", "L")));
  table.meta.ext.insert("frame", std::string("f"));
  table.meta.ext.insert("page_index", 0.0);
  table.meta.ext.insert("bbox", udm::PropertyValue::List{40.0, 60.0, 200.0, 300.0});
  doc.sections.at(0).body.emplace_back(table);
  Harness h(doc);
  h.ctx->page_mode = true;
  h.ctx->faces = fx.faces;
  const udm::Section out = docx::body::compose_page_section(*h.ctx, doc.sections[0]);
  udm::Paragraph host = *out.body.at(0).table()->rows[0].cells[0].blocks[0].paragraph();
  ASSERT_EQ(host.runs.size(), 3u);
  EXPECT_TRUE(object_of(host, 1).x);
  EXPECT_EQ(link_key(host, 2), "k#shaped-label-text");
  // Counted once its shape is drawn on the page.
  EXPECT_EQ(h.ctx->placed_labels, std::vector<std::string>{"k"});
}

TEST(ShapedLabels, TheComposerPlacesBothParts) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  udm::Section section = framed_section({para("s:1", {text("ab"), shaped_label("lab", "L")})});
  ASSERT_TRUE(docx::blocks_have_drawables(section.body[0]));
  docx::ShapedLabels saved;
  docx::split_shaped_labels(*section.body[0].paragraph(), saved, {}, nullptr);
  docx::FrameComposition c = docx::compose_frame(section, doc, fx.faces);
  ASSERT_TRUE(c.section);
  std::vector<std::string> placed;
  docx::restore_shaped_labels(c.section->body, saved, placed);
  EXPECT_EQ(placed.size(), 1u);
  udm::Paragraph& p = *c.section->body[0].paragraph();
  ASSERT_EQ(p.runs.size(), 3u);
  ASSERT_TRUE(object_of(p, 1).x && object_of(p, 2).x);
  EXPECT_NEAR(*object_of(p, 1).x, *object_of(p, 2).x, 1e-9);
  EXPECT_EQ(object_of(p, 1).page, 2u);
}

namespace {

// A frame run placed on page 1 at (x, 10): a text frame holding `story`, or a group picture.
udm::TextRun placed_run(std::string key, std::string position, std::optional<std::string> story, double x) {
  udm::FrameContent o;
  o.id = key;
  o.kind = story ? 0 : 1;
  o.size = {30, 20};
  o.x = x, o.y = 10, o.page = 1;
  o.wrap_mode = 1;
  if (!story) {
    o.image = udm::ImageRef{};
    o.geometry = udm::AnchorPlacement{};
  }
  udm::content::Frame f;
  f.id = std::move(key);
  f.anchored_position = std::move(position);
  f.story = story;
  f.frame = std::move(o);
  return run(std::move(f));
}

udm::Block anchored_in(udm::Block b, std::string host, std::optional<std::string> story = std::nullopt) {
  b.meta().ext.insert("anchored_in", std::move(host));
  b.meta().ext.insert("anchor_position", std::string("InlinePosition"));
  if (story) b.meta().story = story;
  return b;
}

TEST(AnchoredLift, CellObjectsGoToThePageAndTheirStoriesFollowTheTable) {
  udm::TextRun boxed = placed_run("tf", "InlinePosition", "st", 100);
  udm::FrameContent& inline_frame = *std::get<udm::content::Frame>(boxed.content).frame;
  inline_frame.container = udm::TextFramePrefs{};
  inline_frame.container->fill_color = "Color/Red";
  inline_frame.container->inset = {4, 4, 4, 4};
  inline_frame.text_frame = udm::TextFramePrefs{};
  inline_frame.text_frame->vertical_justification = "CenterAlign";
  udm::TextRun unplaced = placed_run("idle", "InlinePosition", "st3", 0);
  std::get<udm::content::Frame>(unplaced.content).frame->page.reset();
  udm::TableCell a, b, c;
  a.blocks = {para("c:a", {text("x"), boxed}), anchored_in(para("st:1", {text("story")}), "c:a", "st"),
              anchored_in(udm::ImageBlock{{}, "inner", {}}, "st:1")};
  b.blocks = {para("c:b", {text("y"), placed_run("g", "InlinePosition", std::nullopt, 200)}),
              anchored_in(udm::ImageBlock{{}, "g", {}}, "c:b")};
  c.blocks = {para("c:c", {placed_run("side", "Anchored", "st2", 300), unplaced}),
              anchored_in(para("st2:1", {text("side story")}), "c:c", "st2")};
  udm::Table table;
  table.rows.resize(1);
  table.rows[0].cells = {a, b, c};
  udm::Section section;
  section.body = {para("before", {text("t")}), table, para("after", {text("u")})};
  docx::place_anchored_objects(section);

  std::vector<std::string> ids;
  for (const udm::FrameContent& o : section.page_objects) {
    ids.push_back(o.id);
    EXPECT_EQ(o.wrap_mode, 0);
    EXPECT_FALSE(o.geometry);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"tf", "g#pic", "side"}));
  // The frame paints nothing of its own: it is drawn with its holder's settings and its own justification.
  ASSERT_TRUE(section.page_objects[0].text_frame);
  EXPECT_EQ(section.page_objects[0].text_frame->fill_color, "Color/Red");
  EXPECT_EQ(section.page_objects[0].text_frame->inset[0], 4);
  EXPECT_EQ(section.page_objects[0].text_frame->vertical_justification, "CenterAlign");
  EXPECT_FALSE(section.page_objects[0].container);

  // Inline runs stay as room in their line, the custom-anchored one leaves it; the unplaced frame stays.
  const udm::Table& t = *section.body[1].table();
  EXPECT_EQ(t.rows[0].cells[0].blocks[0].paragraph()->runs.size(), 2u);
  EXPECT_EQ(t.rows[0].cells[1].blocks[0].paragraph()->runs.size(), 2u);
  EXPECT_EQ(t.rows[0].cells[2].blocks[0].paragraph()->runs.size(), 1u);
  // The picture's story block is dropped; the stories, with what is anchored in them, follow the table.
  for (const udm::TableCell& cell : t.rows[0].cells) EXPECT_EQ(cell.blocks.size(), 1u);
  ASSERT_EQ(section.body.size(), 6u);
  EXPECT_EQ(section.body[2].paragraph()->id, "st:1");
  EXPECT_FALSE(section.body[2].meta().ext.contains("anchored_in"));
  EXPECT_FALSE(section.body[2].meta().ext.contains("anchor_position"));
  EXPECT_EQ(section.body[3].image()->name, "inner");
  EXPECT_EQ(section.body[3].meta().ext.text("anchored_in"), std::optional<std::string_view>("st:1"));
  EXPECT_EQ(section.body[4].paragraph()->id, "st2:1");
  EXPECT_EQ(section.body[5].paragraph()->id, "after");
}

// A cell's own paragraphs give up their objects before the paragraphs of stories anchored in it,
// whatever their order in the cell.
TEST(AnchoredLift, CellParagraphsOfTheirOwnStoryGoFirst) {
  udm::TableCell cell;
  cell.blocks = {anchored_in(para("in:1", {text("x"), placed_run("X", "InlinePosition", std::nullopt, 10)}), "c:1", "in"),
                 para("c:1", {text("y"), placed_run("Y", "InlinePosition", std::nullopt, 20)})};
  udm::Table table;
  table.rows.resize(1);
  table.rows[0].cells = {cell};
  udm::Section section;
  section.body = {table};
  docx::place_anchored_objects(section);
  std::vector<std::string> ids;
  for (const udm::FrameContent& o : section.page_objects) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Y#pic", "X#pic"}));
}

TEST(AnchoredLift, EffectiveTextFrame) {
  udm::TextFramePrefs painted, plain;
  painted.fill_color = "Color/Red";
  plain.first_baseline_offset = "LeadingOffset";
  plain.no_line_breaks_for_auto_sizing = true;
  udm::TextFramePrefs stroked_thin;
  stroked_thin.stroke_color = "Color/Red";  // weight 0 paints nothing
  struct Case {
    std::string name;
    std::optional<udm::TextFramePrefs> own, holder;
    bool from_holder;
  };
  for (const Case& c : std::vector<Case>{{"own fill stands", painted, painted, false},
                                         {"no holder", plain, std::nullopt, false},
                                         {"plain frame in a painted holder", plain, painted, true},
                                         {"a stroke without weight paints nothing", stroked_thin, painted, true},
                                         {"no settings of its own", std::nullopt, painted, true}}) {
    SCOPED_TRACE(c.name);
    udm::FrameContent o;
    o.text_frame = c.own;
    o.container = c.holder;
    auto got = docx::effective_text_frame(o);
    ASSERT_EQ(got.has_value(), c.from_holder);
    if (!got) continue;
    EXPECT_EQ(got->fill_color, "Color/Red");
    EXPECT_EQ(got->first_baseline_offset, c.own ? c.own->first_baseline_offset : "");
    EXPECT_EQ(got->no_line_breaks_for_auto_sizing, c.own && c.own->no_line_breaks_for_auto_sizing);
  }
}

}  // namespace

namespace {

// A threaded story's objects are composed in the frame whose text holds them: here frames A, B
// and C, one line each, on pages 0, 1 and 2.
TEST(FrameComposition, ObjectsInTheLaterFramesOfAChain) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  auto box = [](double width) { return udm::PropertyValue::List{40.0, 60.0, width, 20.0}; };
  auto chained = [&](std::vector<udm::Paragraph> paras, double width) {
    udm::PropertyValue::List frames;
    for (double page : {0.0, 1.0, 2.0})
      frames.push_back(props({{"frame", std::string(page == 0 ? "A" : page == 1 ? "B" : "C")}, {"page_index", page},
                              {"bbox", box(width)}}));
    udm::Section s;
    for (udm::Paragraph& p : paras) {
      p.meta.ext.insert("frame", std::string("A"));
      p.meta.ext.insert("page_index", 0.0);
      p.meta.ext.insert("bbox", box(width));
      p.meta.ext.insert("frames", frames);
      s.body.emplace_back(std::move(p));
    }
    return s;
  };
  auto placed_picture = [](const udm::Section& s, size_t block, size_t r) {
    return *std::get<udm::content::Frame>(s.body[block].paragraph()->runs[r].content).frame;
  };
  udm::TextRun pic = anchored_picture("pic");
  std::get<udm::content::Frame>(pic.content).frame->anchor->vertical_reference_point = "TopOfLeading";
  // A paragraph to a frame: the picture after "cc" in C.
  docx::FrameComposition c = docx::compose_frame(
      chained({para("s:1", {text("aa")}), para("s:2", {text("bb")}), para("s:3", {text("cc"), pic})}, 200), doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 1u);
  udm::FrameContent got = placed_picture(*c.section, 2, 1);
  EXPECT_NEAR(*got.x, 40 + 12, 1e-9);
  EXPECT_NEAR(*got.y, 60, 1e-9);
  EXPECT_EQ(got.page, 2u);
  // One paragraph through the three frames, a word to a line: the picture after its third word.
  c = docx::compose_frame(chained({para("s:1", {text("aaaa bbbb cccc"), pic, text(" dd")})}, 30), doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 1u);
  got = placed_picture(*c.section, 0, 1);
  EXPECT_NEAR(*got.x, 40 + 24, 1e-9);
  EXPECT_NEAR(*got.y, 60, 1e-9);
  EXPECT_EQ(got.page, 2u);
}

TEST(FrameComposition, ObjectsInTheStoriesOfInlineTextFrames) {
  const MeasureFixture fx;
  const udm::Document doc = composer_doc();
  // An inline text frame of 100 × 80 holding story "in", whose paragraph anchors a picture on its line.
  udm::TextRun frame_run = placed_run("tf", "InlinePosition", "in", 0);
  udm::FrameContent& frame = *std::get<udm::content::Frame>(frame_run.content).frame;
  frame.size = {100, 80};
  udm::TextRun pic = anchored_picture("pic");
  std::get<udm::content::Frame>(pic.content).frame->anchor->vertical_reference_point = "TopOfLeading";
  udm::Paragraph story = para("in:1", {text("ab"), pic});
  story.meta.story = "in";
  story.meta.ext.insert("anchored_in", std::string("h:1"));
  auto picture_of = [](const udm::Section& s) {
    for (const udm::Block& b : s.body)
      if (b.paragraph() && b.paragraph()->id == "in:1")
        return *std::get<udm::content::Frame>(b.paragraph()->runs[1].content).frame;
    return udm::FrameContent{};
  };

  // The frame already has its page position: the story is composed in its box.
  frame.x = 100, frame.y = 200, frame.page = 2;
  udm::Section placed;
  placed.body = {para("h:1", {text("x"), frame_run}), story};
  docx::FrameComposition c = docx::compose_frame(placed, doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 1u);
  EXPECT_NEAR(*picture_of(*c.section).x, 100 + 12, 1e-9);
  EXPECT_NEAR(*picture_of(*c.section).y, 200, 1e-9);
  EXPECT_EQ(picture_of(*c.section).page, 2u);

  // The frame stays in its host's line: its box there comes from composing the host's frame.
  frame.x.reset(), frame.y.reset(), frame.page.reset();
  udm::Section in_line = framed_section({para("h:1", {text("x"), frame_run}), story});
  c = docx::compose_frame(in_line, doc, fx.faces);
  ASSERT_TRUE(c.section);
  const udm::FrameContent got = picture_of(*c.section);
  ASSERT_TRUE(got.x);
  EXPECT_GT(*got.x, 40 + 12);  // after "x" on the host's line, then "ab" in the frame
  EXPECT_LT(*got.x, 40 + 200);
  EXPECT_EQ(got.page, 2u);
  EXPECT_FALSE(std::get<udm::content::Frame>(c.section->body[0].paragraph()->runs[1].content).frame->x);

  // A second frame that shows the story: the picture is placed once; in the first frame's box
  // where the frames have their page positions.
  udm::TextRun second = frame_run;
  std::get<udm::content::Frame>(second.content).id = "tf2";
  c = docx::compose_frame(framed_section({para("h:1", {text("x"), frame_run, second}), story}), doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 1u);
  udm::FrameContent& other = *std::get<udm::content::Frame>(second.content).frame;
  other.x = 300, other.y = 400, other.page = 3;
  frame.x = 100, frame.y = 200, frame.page = 2;
  placed.body = {para("h:1", {text("x"), frame_run, second}), story};
  c = docx::compose_frame(placed, doc, fx.faces);
  ASSERT_TRUE(c.section);
  EXPECT_EQ(c.placed, 1u);
  EXPECT_NEAR(*picture_of(*c.section).x, 100 + 12, 1e-9);
  EXPECT_EQ(picture_of(*c.section).page, 2u);

  // Nothing to place in the story: it is left alone.
  frame.x = 100, frame.y = 200, frame.page = 2;
  story.runs.pop_back();
  placed.body = {para("h:1", {text("x"), frame_run}), story};
  EXPECT_FALSE(docx::compose_frame(placed, doc, fx.faces).section);
}

}  // namespace
