// Objects anchored in stories: text frames of other stories, pictures, shapes and groups, and
// math objects, each becoming runs of the paragraph where it stands.
#include <gtest/gtest.h>

#include <cmath>

#include "idml/story.h"
#include "layout_fixtures.h"

namespace {

using qmtest::path_xml;
using qmtest::rect_path;

// Reads small story snippets and checks the runs, recorded story ids and diagnostics that anchored
// objects give. read() sets the object XML between the texts a and b of one story named host,
// hands it to idml::read_story_part and keeps the results in a Story. The tests then ask that
// Story through runs(), frames() and messages(). The first two return pointers into its blocks, so
// the Story has to outlive them.
struct Story {
  std::vector<udm::Block> blocks;
  std::vector<std::string> anchored;
  idml::ReadDiagnostics diags;

  // Goes through top-level paragraphs only; a run inside a table cell or a note would not be
  // listed.
  std::vector<const udm::TextRun*> runs() const {
    std::vector<const udm::TextRun*> out;
    for (const udm::Block& b : blocks)
      if (const udm::Paragraph* p = b.paragraph())
        for (const udm::TextRun& r : p->runs) out.push_back(&r);
    return out;
  }
  // Text and math runs drop out here, so an index into this list counts frames, not runs: the text
  // a before the object does not shift it.
  std::vector<const udm::content::Frame*> frames() const {
    std::vector<const udm::content::Frame*> out;
    for (const udm::TextRun* r : runs())
      if (const auto* f = std::get_if<udm::content::Frame>(&r->content)) out.push_back(f);
    return out;
  }
  // Keeps the order in which the reports were made, so tests can compare the whole list and
  // thereby catch a repeated report too.
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const auto& d : diags.list)
      if (d.code == code) out.push_back(d.message);
    return out;
  }
};

// The default document defines no styles, so the story's paragraph style is undefined and IDML004
// is reported along with whatever the object itself causes.
Story read(const std::string& objects, const udm::Document& doc = udm::Document::make("idml")) {
  // The text a takes offset 0, so the first object stands at offset 1 and b follows the last
  // object. The source offsets expected in the tests rest on this.
  std::string text = "<idPkg:Story xmlns:idPkg=\"p\"><Story Self=\"host\"><ParagraphStyleRange><CharacterStyleRange>"
                     "<Content>a</Content>" + objects + "<Content>b</Content></CharacterStyleRange></ParagraphStyleRange></Story></idPkg:Story>";
  Story s;
  idml::DesignMapTables designmap;
  auto part = idml::read_story_part(text, "Stories/Story_host.xml", doc, s.diags, {}, designmap);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions. After a failed read the Story comes back with no blocks, but with its diagnostics.
  EXPECT_TRUE(part);
  if (part) {
    s.blocks = std::move(part->blocks);
    s.anchored = std::move(part->recorded_story_ids);
  }
  return s;
}

// Builds a rectangle holding one linked image. The link ends in the frame's own Self, so frame p
// has the picture file p.png, and the image's Self is the same id with an i before it.
std::string picture_frame(const std::string& self, const std::string& attrs, const std::string& path,
                          const std::string& image_attrs = "", const std::string& bounds = "0 0 100 100") {
  // The order is left, top, right, bottom: "0 0 200 100" is a picture 200 wide and 100 high. The
  // string has to hold four numbers, since the entries are read without a check.
  std::vector<double> b = idml::layout::parse_f64_list(bounds);
  return "<Rectangle Self=\"" + self + "\" ContentType=\"GraphicType\" " + attrs + ">" + path + "<Image Self=\"i" + self +
         "\" " + image_attrs + "><Properties><GraphicBounds Left=\"" + std::to_string(b[0]) + "\" Top=\"" + std::to_string(b[1]) +
         "\" Right=\"" + std::to_string(b[2]) + "\" Bottom=\"" + std::to_string(b[3]) +
         "\"/></Properties><Link LinkResourceURI=\"file:///x/" + self + ".png\"/></Image></Rectangle>";
}

TEST(AnchoredObjects, RunsInTheOrderOfTheirFrames) {
  // The group's last member, t3, names story u1 a second time. It gives neither a second frame nor
  // a second recorded id, so the group's four members become three frames.
  Story s = read("<Group Self=\"g\">" + qmtest::text_frame("t1", "u1", 0, 0, 50, 50) +
                 picture_frame("p", "", rect_path(0, 0, 100, 100)) + qmtest::text_frame("t2", "u2", 0, 200, 50, 250) +
                 "<TextFrame Self=\"t3\" ParentStory=\"u1\">" + rect_path(0, 300, 50, 350) + "</TextFrame></Group>"
                 "<Rectangle Visible=\"false\">" + rect_path(0, 0, 5, 5) + "</Rectangle>"
                 "<TextFrame>" + rect_path(0, 0, 30, 10) + "</TextFrame>");
  auto frames = s.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0]->story, "u1");
  EXPECT_TRUE(frames[1]->picture);
  EXPECT_EQ(frames[1]->picture->file_name, "p.png");
  EXPECT_EQ(frames[2]->story, "u2");
  // Runs made from a group carry the group's Self, not that of the member they come from.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i]->id, "g");
    EXPECT_EQ(frames[i]->anchored_position, "InlinePosition");
  }
  // Kind 0 goes with a frame of story text, 1 with a picture and 2 with a shape.
  EXPECT_EQ(frames[0]->frame->kind, 0);
  EXPECT_EQ(frames[1]->frame->kind, 1);
  EXPECT_EQ(frames[1]->picture->width_pt, 100);
  // A text frame without a story and without a picture is a shape item of an object without Self.
  EXPECT_EQ(frames[3]->id, "?");
  EXPECT_EQ(frames[3]->frame->kind, 2);
  EXPECT_EQ(s.anchored, (std::vector<std::string>{"u1", "u2"}));
  // "a", the group, the hidden rectangle and the text frame count one character each.
  auto runs = s.runs();
  // The group gives three runs yet counts once: a is at 0, the group at 1, the hidden rectangle at
  // 2 and the text frame at 3, so b starts at 4.
  EXPECT_EQ(runs.back()->source->start, 4u);
}

TEST(AnchoredObjects, PicturesCropClipAndReports) {
  udm::Document doc = udm::Document::make("idml");
  // The near and small cases enclose the tolerance for a picture that does not fill its frame of
  // 100: 0.04 short passes silently, 0.06 short is reported as IDML028 but still gives a picture.
  // Entries 0, 3 and 6 are read again by index after the loop, so new cases belong at the end.
  struct Case {
    std::string object;
    const char* code;  // the one report expected, or none
    // Whether the first frame has to hold a picture. A report does not settle this: IDML028 comes
    // with a picture, IDML038 and IDML011 here come without one.
    bool run;
  } cases[] = {
      {picture_frame("fill", "", rect_path(0, 0, 100, 100)), nullptr, true},
      {picture_frame("near", "", rect_path(0, 0, 100, 100), "", "0 0 99.96 100"), nullptr, true},
      {picture_frame("small", "", rect_path(0, 0, 100, 100), "", "0 0 99.94 100"), "IDML028", true},
      {picture_frame("oval", "", qmtest::circle_xml(50, 50, 50)), nullptr, true},
      {"<Oval Self=\"o\">" + qmtest::circle_xml(0, 0, 10) + picture_frame("outside", "", rect_path(100, 100, 200, 200)) + "</Oval>",
       "IDML038", false},
      {"<Group Self=\"g\">" + picture_frame("hid", "Visible=\"false\"", rect_path(0, 0, 9, 9)) + "</Group>", "IDML011", false},
      {picture_frame("wide", "", rect_path(0, 0, 100, 100), "", "0 0 200 100"), nullptr, true},
  };
  for (const Case& c : cases) {
    Story s = read(c.object, doc);
    std::vector<std::string> reports;
    for (const auto& d : s.diags.list)
      if (d.code != "IDML004") reports.push_back(d.code);  // the story's undefined paragraph style
    // Comparing whole lists also fails on an extra report or on the same code given twice.
    EXPECT_EQ(reports, c.code ? std::vector<std::string>{c.code} : std::vector<std::string>{}) << c.object;
    bool picture = !s.frames().empty() && s.frames()[0]->picture;
    EXPECT_EQ(picture, c.run) << c.object;
  }
  Story oval = read(cases[3].object, doc);
  // Stops the test before the clip is read through an empty optional.
  ASSERT_TRUE(oval.frames()[0]->picture->clip);
  EXPECT_EQ(oval.frames()[0]->picture->clip->size(), 1u);
  Story wide = read(cases[6].object, doc);
  // Crop entries are fractions of the picture, not points. The picture is 200 wide and the frame
  // shows its first 100, so 100 / 200 = 0.5 is cut, in the third entry.
  EXPECT_EQ(wide.frames()[0]->picture->crop, (std::array<double, 4>{0, 0, 0.5, 0}));
  // A picture that fits its frame exactly leaves the crop unset instead of holding four zeros.
  EXPECT_FALSE(read(cases[0].object, doc).frames()[0]->picture->crop);

  // An oval frame whose path has no points cannot clip its picture.
  Story flat = read("<Oval Self=\"nopts\" ContentType=\"GraphicType\"><Properties><PathGeometry><GeometryPathType/>"
                    "<GeometryPathType/></PathGeometry></Properties><Image><Link LinkResourceURI=\"file:///a.png\"/></Image></Oval>");
  EXPECT_EQ(flat.messages("IDML034"), (std::vector<std::string>{
                                          "anchored picture frame nopts has a non-rectangular shape (oval, polygon or curve): "
                                          "the picture is written as a rectangle, not clipped to the shape"}));
  // Same sizes as the wide case, which gets a crop of 0.5. With the x axis mirrored the crop is
  // left out and IDML026 is reported once instead.
  Story mirrored = read(picture_frame("m", "ItemTransform=\"-1 0 0 1 0 0\"", rect_path(0, 0, 100, 100), "", "0 0 200 100"));
  EXPECT_EQ(mirrored.messages("IDML026").size(), 1u);
  EXPECT_FALSE(mirrored.frames()[0]->picture->crop);
}

TEST(AnchoredObjects, ShapesAndGroupMembers) {
  Story rect = read("<Rectangle Self=\"r\" FillColor=\"Color/Red\">" + rect_path(0, 0, 100, 20) + "</Rectangle>");
  auto f = rect.frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0]->frame->shapes.size(), 1u);
  EXPECT_EQ(f[0]->frame->size, (std::array<double, 2>{100, 20}));
  // A curved outline's size takes in the bulge of its curves.
  Story arc = read("<GraphicLine Self=\"a\">" + qmtest::curve_xml({{{0, 0}, {0, 0}, {0, -30}}, {{100, 0}, {100, -30}, {100, 0}}}, true) +
                   "</GraphicLine>");
  // Both handles reach 30 above the end points, but the curve only gets to 3/4 of that at its
  // middle: 0.75 * 30 = 22.5. Taking the box of the handles would give 30, and that of the end
  // points 0.
  EXPECT_NEAR(arc.frames()[0]->frame->size[1], 22.5, 1e-9);

  Story group = read("<Group Self=\"g\"><Oval Self=\"o1\">" + rect_path(0, 0, 10, 10) + "</Oval>" +
                     qmtest::text_frame("t", "u1", 0, 20, 50, 40) + "<Oval Self=\"o2\">" + rect_path(0, 50, 10, 60) +
                     "</Oval><Polygon Self=\"bad\"/></Group>");
  auto g = group.frames();
  // The polygon without a path adds no frame, and the members around it keep their order, with the
  // text frame between the two ovals.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0]->frame->shapes[0].id, "o1");
  EXPECT_EQ(g[1]->story, "u1");
  EXPECT_EQ(g[2]->frame->shapes[0].id, "o2");
  EXPECT_EQ(group.messages("IDML011"),
            (std::vector<std::string>{"anchored group g: member <Polygon bad> has no readable path geometry; skipped"}));

  Story line = read("<GraphicLine Self=\"gl\"/>");
  EXPECT_EQ(line.messages("IDML011"),
            (std::vector<std::string>{"anchored <GraphicLine gl> has no text, image or readable path geometry; skipped"}));
  // Unlike a group member without a path, an object standing by itself still leaves a frame, one
  // with no shapes in it.
  ASSERT_EQ(line.frames().size(), 1u);
  EXPECT_TRUE(line.frames()[0]->frame->shapes.empty());
}

// An anchored story's frame carries its text frame's outline, and the outline of the shape that
// holds it (or of the frame itself) when that is not a plain rectangle.
TEST(AnchoredObjects, TextFrameOutlines) {
  // Three points, against the four of rect_path, so the point counts below tell which outline
  // ended up where.
  const std::string triangle = path_xml({{0, 0}, {50, 40}, {100, 0}});
  struct Case {
    std::string object;
    std::string outline_id;                  // of frame->shapes[0]
    std::optional<std::string> container;    // id of the container shape, if any
    size_t points;                           // of the frame's outline
  };
  // A plain rectangle has no container shape, a triangular text frame is its own container, and a
  // frame inside a polygon keeps its own outline while the polygon becomes the container.
  const std::vector<Case> cases = {
      {"<TextFrame Self=\"plain\" ParentStory=\"u1\">" + rect_path(0, 0, 100, 20) + "</TextFrame>", "plain", std::nullopt, 4},
      {"<TextFrame Self=\"tri\" ParentStory=\"u2\">" + triangle + "</TextFrame>", "tri", std::string("tri"), 3},
      {"<Polygon Self=\"holder\">" + triangle + "<TextFrame Self=\"inner\" ParentStory=\"u3\">" + rect_path(10, 0, 90, 20) +
           "</TextFrame></Polygon>",
       "inner", std::string("holder"), 4},
  };
  for (const Case& c : cases) {
    Story s = read(c.object);
    auto f = s.frames();
    ASSERT_EQ(f.size(), 1u) << c.object;
    ASSERT_TRUE(f[0]->frame) << c.object;
    const udm::FrameContent& frame = *f[0]->frame;
    ASSERT_EQ(frame.shapes.size(), 1u) << c.object;
    EXPECT_EQ(frame.shapes[0].id, c.outline_id);
    ASSERT_EQ(frame.shapes[0].paths.size(), 1u);
    EXPECT_EQ(frame.shapes[0].paths[0].points.size(), c.points);
    EXPECT_EQ(static_cast<bool>(frame.container_shape), c.container.has_value()) << c.object;
    // The EXPECT above does not stop the test, so both optionals are checked again before they are
    // read.
    if (frame.container_shape && c.container) {
      EXPECT_EQ(frame.container_shape->id, *c.container);
      EXPECT_EQ(frame.container_shape->paths.size(), 1u);
      // Both cases with a container use the triangle, so three is right even where the frame's own
      // outline has four points.
      EXPECT_EQ(frame.container_shape->paths[0].points.size(), 3u);
    }
  }
}

TEST(AnchoredObjects, TurnedGroupsPlaceTheirMembers) {
  const double r = 1e-7 * M_PI / 180;  // far below what counts as a turn
  char tiny[128];
  // The sine is about 1.7e-9. Seventeen significant digits bring each double back exactly when
  // read, where a plain %f would print the sine as zero and leave no turn to test. Four such
  // numbers and the two zeros fit well within the 128 bytes.
  std::snprintf(tiny, sizeof tiny, "%.17g %.17g %.17g %.17g 0 0", std::cos(r), std::sin(r), -std::sin(r), std::cos(r));
  Story still = read(std::string("<Group Self=\"g\" ItemTransform=\"") + tiny + "\">" + qmtest::text_frame("t", "u1", 0, 0, 9, 9) +
                     "<Oval Self=\"o\">" + rect_path(0, 20, 10, 30) + "</Oval></Group>");
  // A turn this small is taken as none: the group is not counted and its members get no placement
  // of their own.
  EXPECT_EQ(still.diags.anchored_groups, 0u);
  EXPECT_FALSE(still.frames()[1]->frame->geometry);

  // A mirrored group: its members get their places inside the group.
  Story flipped = read("<Group Self=\"g\" ItemTransform=\"-1 0 0 1 0 0\">" + qmtest::text_frame("t", "u1", 0, 0, 40, 10) +
                       "<Oval Self=\"o\" ItemTransform=\"1 0 0 1 50 0\">" + rect_path(0, 20, 10, 30) + "</Oval></Group>");
  EXPECT_EQ(flipped.diags.anchored_groups, 1u);
  EXPECT_EQ(flipped.diags.groups_flipped, 1u);
  auto f = flipped.frames();
  ASSERT_EQ(f.size(), 2u);
  ASSERT_TRUE(f[1]->frame->geometry);
  const udm::AnchorPlacement& place = *f[1]->frame->geometry;
  EXPECT_EQ(place.key, "o");
  // The text frame covers 0 to 40 by 0 to 10, and the oval, moved by 50, covers 50 to 60 by 20 to
  // 30. The box of both is 60 by 30 from 0,0, which puts the oval at 50,20. These are places
  // before mirroring; the mirroring itself is told by group_mirrored.
  EXPECT_EQ(place.offset, (udm::Point{50, 20}));  // from the top-left of all members' points
  EXPECT_EQ(place.origin_extent, (std::array<double, 2>{60, 30}));
  EXPECT_TRUE(place.group_mirrored);
  EXPECT_TRUE(place.boxed);
}

TEST(AnchoredObjects, MathObjects) {
  // With an empty path the rectangle has no outline to take a size from, which is how a case gets
  // the size 0 by 0.
  auto math = [](const std::string& attrs, const std::string& frame_attrs = "", const std::string& path = rect_path(0, 0, 30, 10)) {
    return "<Rectangle Self=\"m\" " + frame_attrs + ">" + path + "<MathObject " + attrs + "/></Rectangle>";
  };
  // The size comes from the SVG data when that is an object, with numbers also accepted as
  // strings: 42.5 and "12" give 42.5 by 12. Other data, such as an array, falls back to the
  // frame's 30 by 10.
  struct Case {
    std::string object;
    double width, height;
    // Unset for plain black, also when written with stray spaces. A tint makes black explicit,
    // even with no colour given: " 30 " becomes "0 0 0 tint 30". A tint of practically 100 is
    // dropped, while 37.5 keeps its fraction.
    std::optional<std::string> color;
  } cases[] = {
      {math("MathMLDescription=\"&lt;math/&gt;\" MathmlSvgData='{\"width\": 42.5, \"height\": \"12\"}'"), 42.5, 12, std::nullopt},
      {math("MathMLDescription=\"x\" MathmlSvgData=\"[1, 2]\""), 30, 10, std::nullopt},
      {math("MathMLDescription=\"x\" MathmlSvgData=\"{bad\"", "", ""), 0, 0, std::nullopt},
      {math("MathMLDescription=\"x\" AppliedMathMLRgbColor=\" 0  0 0 \""), 30, 10, std::nullopt},
      {math("MathMLDescription=\"x\" AppliedMathMLRgbColor=\"0 0 0\" TintValue=\"40\""), 30, 10, "0 0 0 tint 40"},
      {math("MathMLDescription=\"x\" TintValue=\" 30 \""), 30, 10, "0 0 0 tint 30"},
      {math("MathMLDescription=\"x\" AppliedMathMLRgbColor=\"255 0 0\" TintValue=\"100.0000001\""), 30, 10, "255 0 0"},
      {math("MathMLDescription=\"x\" AppliedMathMLRgbColor=\"1 2 3\" TintValue=\"37.5\""), 30, 10, "1 2 3 tint 37.5"},
  };
  for (const Case& c : cases) {
    Story s = read(c.object);
    auto runs = s.runs();
    // The text a, the math object and b; the math run is therefore the one at index 1.
    ASSERT_EQ(runs.size(), 3u) << c.object;
    const auto* m = std::get_if<udm::content::Math>(&runs[1]->content);
    ASSERT_TRUE(m) << c.object;
    EXPECT_EQ(m->width, c.width) << c.object;
    EXPECT_EQ(m->height, c.height) << c.object;
    EXPECT_EQ(m->color, c.color) << c.object;
    EXPECT_EQ(runs[1]->source, (udm::SourceSpan{"host", 1, 1}));
  }
  // The whole group becomes one math run; a blank description is reported.
  Story group = read("<Group Self=\"g\">" + qmtest::text_frame("t", "u1", 0, 0, 9, 9) + "<Group>" +
                     math("MathMLDescription=\" \" AppliedMathMLFontSize=\" 11 \"") + "</Group></Group>");
  auto runs = group.runs();
  ASSERT_EQ(runs.size(), 3u);
  const auto* m = std::get_if<udm::content::Math>(&runs[1]->content);
  ASSERT_TRUE(m);
  // The name is that of the outermost group, not of the rectangle m that holds the math object.
  EXPECT_EQ(m->name, "g");
  EXPECT_EQ(m->font_size, 11);
  EXPECT_EQ(group.messages("IDML007"), (std::vector<std::string>{"math object g has no MathMLDescription"}));
  // The group's text frame names story u1, but the math run stands for the whole group, so that
  // story is not recorded as anchored.
  EXPECT_TRUE(group.anchored.empty());
  // A hidden math frame gives no run but still counts a character.
  Story hidden = read(math("MathMLDescription=\"x\"", "Visible=\"false\""));
  ASSERT_EQ(hidden.runs().size(), 2u);
  EXPECT_EQ(hidden.runs()[1]->source->start, 2u);
}

TEST(AnchoredObjects, EffectsNotCarriedAreCounted) {
  Story s = read("<Group Self=\"g\"><TransparencySetting><DropShadowSetting Mode=\"Drop\"/></TransparencySetting>"
                 "<Oval>" + rect_path(0, 0, 5, 5) + "<TransparencySetting><SatinSetting Applied=\"true\"/></TransparencySetting></Oval></Group>");
  // Keys join the effect with the element's name, not its Self, so the oval without a Self is
  // counted as well. The map spells out std::less<> because maps compare only when their types are
  // equal.
  EXPECT_EQ(s.diags.uncarried_effects,
            (std::map<std::string, uint64_t, std::less<>>{{"Satin on Oval", 1}, {"drop shadow on Group", 1}}));
}

}  // namespace
