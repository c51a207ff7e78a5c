// Page items of spreads: shapes and graphic frames on the pages they overlap, painted frame
// copies, group shadows, the effect survey, item and wrap order, wrap outlines and floating
// objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "idml/layout.h"
#include "layout_fixtures.h"

namespace {

using idml::layout::Box4;
using idml::layout::LayoutResult;
using idml::layout::PageRecord;
using qmtest::LayoutPackage;
using qmtest::page;
using qmtest::rect_path;
using qmtest::text_frame;

// Facing pages of 500 x 700 at x = -500 and x = 0.
const std::string kFacing = page("L", -500, 0) + page("R", 0, 0);
// The default picture of graphic(). Tests that need a particular link, bounds or wrap pass their
// own markup instead.
const std::string kImage = "<Image Self=\"img\"><Link LinkResourceURI=\"file:///x/photo.JPG\"/></Image>";

// Takes two opposite corners, while the Box4 values in these tests are x, y, width and height:
// corners (-50, 10) and (50, 110) come back as a box 100 wide and 100 high. The image text goes in
// unchanged after the path, so it may hold several graphics or a whole nested frame.
std::string graphic(const std::string& self, double x0, double y0, double x1, double y1, const std::string& attrs = "",
                    const std::string& image = kImage) {
  return "<Rectangle Self=\"" + self + "\" ContentType=\"GraphicType\" " + attrs + ">" + rect_path(x0, y0, x1, y1) + image +
         "</Rectangle>";
}

TEST(PageItems, PagesOverlapped) {
  std::vector<PageRecord> pages(2);
  pages[0].index = 0, pages[0].box = {-500, 0, 500, 700};
  pages[1].index = 1, pages[1].box = {0, 0, 500, 700};
  // The locator hands out pointers to the records in this vector, so the vector has to be filled
  // before the locator is built and must not grow or go away while the pointers are in use.
  const idml::layout::PageLocator located(pages);
  auto indices = [&](Box4 b) {
    std::vector<uint64_t> out;
    for (const PageRecord* p : idml::layout::pages_overlapped(located, b)) out.push_back(p->index);
    return out;
  };
  // The box runs from x = -100 to 40, so 100 points lie on the left page and 40 on the right. It
  // is drawn on both, and the left one is its main page.
  EXPECT_EQ(indices({-100, 10, 140, 50}), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(idml::layout::largest_overlap_page(located, {-100, 10, 140, 50})->index, 0u);
  // The box ends at x = 0.6, which puts less than one point of it on the right page.
  EXPECT_EQ(indices({-100, 10, 100.6, 50}), (std::vector<uint64_t>{0}));  // a sliver under a point
  EXPECT_EQ(idml::layout::largest_overlap_page(located, {-50, 10, 100, 50})->index, 1u);  // equal areas: later page
  EXPECT_EQ(indices({500, 10, 10, 10}), (std::vector<uint64_t>{}));                        // touches an edge only
  // A coordinate that is not a number matches no page, so such a box is drawn nowhere.
  EXPECT_EQ(indices({NAN, 10, 10, 10}), (std::vector<uint64_t>{}));
}

// The pages found through the index are those a test of every page finds: pages in a row, in a
// column, stacked over each other, of no size, unbounded or not a number, in any order.
TEST(PageItems, PageLocatorFindsWhatEveryPageFinds) {
  // Kept complete before the locator is built, because the checks below compare the addresses of
  // these records with the pointers it returns.
  std::vector<PageRecord> pages;
  auto add = [&](Box4 b) {
    PageRecord r;
    r.index = pages.size();
    r.box = b;
    pages.push_back(r);
  };
  // Since 7 and 40 share no factor, i * 7 % 40 reaches each of the 40 places once, but out of
  // order: i = 1 lands at x = 3500 and i = 6 at x = 1000. File order and position therefore
  // disagree, which shows up any index that mixes the two.
  for (int i = 0; i < 40; ++i) add({500.0 * ((i * 7) % 40), 0, 500, 700});  // a row, out of order
  for (int i = 0; i < 10; ++i) add({-800, 700.0 * i, 300, 700});             // a column
  add({1000, 0, 500, 700});                                                   // over a page of the row
  // The same box as the page before it, and as one page of the row. Their overlaps are equal, so
  // the choice between them rests on the order in the vector alone.
  add({1000, 0, 500, 700});
  add({2000, 100, 0, 0});
  add({3000, 0, -200, 700});
  add({NAN, 0, 500, 700});
  // Its right edge is -INFINITY + INFINITY, which is not a number, so this page overlaps nothing
  // even though none of its four values is NaN by itself.
  add({-INFINITY, 0, INFINITY, 700});
  const idml::layout::PageLocator located(pages);
  std::vector<Box4> boxes{{-100, 10, 140, 50}, {1200, 10, 300, 50}, {990, -5, 2000, 800}, {2000, 100, 0.5, 0.5},
                          {2900, 10, 50, 50},  {-700, 650, 100, 100}, {-790, 1400, 10, -20}, {19999, 600, 2, 2},
                          {5e6, 5e6, 10, 10},  {NAN, 0, 1, 1},       {0, 0, INFINITY, 10}, {499.5, 10, 1, 10}};
  // The plain formula that the index is measured against. The NaN test has to come before the
  // result is used, since std::min and std::max can drop a NaN second argument: for the box {NAN,
  // 0, 1, 1} the overlap in x would come out as the full 500 of a page instead of nothing. A NaN
  // that arises only in a sum falls to 0 through the comparison in the return.
  auto overlap = [](const Box4& p, const Box4& b) -> std::pair<double, double> {
    double ox = std::min(p[0] + p[2], b[0] + b[2]) - std::max(p[0], b[0]);
    double oy = std::min(p[1] + p[3], b[1] + b[3]) - std::max(p[1], b[1]);
    for (double v : {p[0], p[1], p[2], p[3], b[0], b[1], b[2], b[3]})
      if (std::isnan(v)) return {0, 0};
    return {ox > 0 ? ox : 0, oy > 0 ? oy : 0};
  };
  for (const Box4& b : boxes) {
    const PageRecord* best = nullptr;
    double best_area = 0;
    // The >= lets a later page win a tie. The box {0, 0, INFINITY, 10} covers 500 * 10 on every
    // row page and on the two copies at x = 1000, so the second copy is the expected one.
    for (const PageRecord& p : pages) {
      auto [ox, oy] = overlap(p.box, b);
      if (ox * oy > 0 && (!best || ox * oy >= best_area)) best = &p, best_area = ox * oy;
    }
    EXPECT_EQ(idml::layout::largest_overlap_page(located, b), best) << b[0] << " " << b[1];
    std::vector<const PageRecord*> drawn_on;
    // The main page is kept however small the overlap, while the others need at least one point in
    // both directions. The box {499.5, 10, 1, 10} has half a point on each of two row pages: the
    // later record, the one at x = 500, is kept and the one at x = 0 is not.
    for (const PageRecord& p : pages) {
      auto [ox, oy] = overlap(p.box, b);
      if (best && (&p == best || (ox >= 1 && oy >= 1))) drawn_on.push_back(&p);
    }
    EXPECT_EQ(idml::layout::pages_overlapped(located, b), drawn_on) << b[0] << " " << b[1];
    // near() may return too many pages but must not miss one. Each page whose box comes within
    // 0.01 of b has to be in the result, and touching edges count.
    std::vector<const PageRecord*> near = located.near(b, 0.01);
    for (const PageRecord& p : pages) {
      if (p.box[0] <= b[0] + b[2] + 0.01 && b[0] <= p.box[0] + p.box[2] + 0.01 && p.box[1] <= b[1] + b[3] + 0.01 &&
          b[1] <= p.box[1] + p.box[3] + 0.01) {
        EXPECT_TRUE(std::find(near.begin(), near.end(), &p) != near.end()) << p.index << " near " << b[0];
      }
    }
    // The pointers all lead into one vector, so sorted addresses mean page order. Both the rule
    // that the later page wins a tie and the order of pages_overlapped depend on it.
    EXPECT_TRUE(std::is_sorted(near.begin(), near.end()));
  }
  // A box in the row is tested against the pages about it, not the whole spread.
  EXPECT_LE(located.near({1200, 10, 300, 50}, 0).size(), 8u);
}

TEST(PageItems, ShapesAndPaintedFrameCopies) {
  // The frame "tf" spans x = -60 to 400, that is 60 points on the left page and 400 on the right.
  // The frame "plain" has the same width but no fill, so there is nothing to copy. Everything from
  // x = 600 on is past the right page, which ends at 500.
  LayoutPackage p;
  p.spread("s", kFacing + text_frame("tf", "S", -60, 10, 400, 100, "FillColor=\"Color/Red\"") +
                    text_frame("plain", "P", -60, 200, 400, 300) +
                    "<Rectangle Self=\"paste\" FillColor=\"Color/Red\">" + rect_path(600, 0, 700, 100) + "</Rectangle>"
                    "<Rectangle Self=\"tt\" ContentType=\"TextType\">" + rect_path(0, 0, 9, 9) + "</Rectangle>"
                    "<Oval Self=\"hid\" Visible=\"false\">" + rect_path(0, 0, 9, 9) + "</Oval>"
                    "<GraphicLine Self=\"line\" StrokeColor=\"Color/Black\" StrokeWeight=\"1\">" +
                    qmtest::path_xml({{10, 500}, {200, 500}}, true) + "</GraphicLine>" +
                    graphic("off", 600, 200, 700, 300));
  LayoutResult r = p.read();
  std::vector<std::pair<std::string, uint64_t>> shapes;
  for (const udm::VectorShape& s : r.page_shapes) shapes.emplace_back(s.id, s.page_index);
  // The painted frame lies mostly on the right page: its fill is copied to the left page.
  EXPECT_EQ(shapes, (std::vector<std::pair<std::string, uint64_t>>{{"tf", 0}, {"line", 1}}));
  // The copy is in coordinates of the left page, which starts at x = -500: -60 + 500 = 440.
  EXPECT_EQ(r.page_shapes[0].paths[0].points[0].anchor, (udm::Point{440, 10}));
  EXPECT_EQ(r.painted_frame_copies, 1u);
  EXPECT_EQ(r.vector_shapes_omitted, 3u);  // paste, hid and line; the text-type rectangle not counted
  // A graphic frame that misses both pages is counted here and gets no placed item.
  EXPECT_EQ(r.off_page_graphic_count, 1u);
  EXPECT_TRUE(r.placed_items.empty());
}

TEST(PageItems, GraphicFramesAcrossPagesAndTurned) {
  LayoutPackage p;
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  char turn[160];
  // Seventeen digits carry a double through text without loss. With fewer, the turned angle and
  // boxes could miss the 1e-9 tolerance used below. The frame is drawn around its own origin, so
  // the last two numbers, 250 and 350, are its centre on the right page.
  std::snprintf(turn, sizeof turn, "ItemTransform=\"%.17g %.17g %.17g %.17g 250 350\"", c, s, -s, c);
  const std::string bounded = "<Image Self=\"i2\" ItemTransform=\"1 0 0 1 -50 -50\"><Properties><GraphicBounds Left=\"0\" Top=\"0\" Right=\"100\" Bottom=\"100\"/>"
                              "</Properties><Link LinkResourceURI=\"file:///y.png\"/></Image>";
  // The frame "across" reaches 50 points into each page. The last graphic lies wholly outside the
  // circle around (100, 600) that contains it, so it is counted as clipped away and gives no
  // placed item.
  p.spread("s", kFacing + graphic("across", -50, 10, 50, 110, "FillColor=\"Color/Red\" StrokeColor=\"Color/Blue\" StrokeWeight=\"2\"") +
                    graphic("turned", -50, -50, 50, 50, turn, bounded) +
                    "<Oval>" + qmtest::circle_xml(100, 600, 10) +
                    graphic("outside", 200, 600, 250, 650) + "</Oval>");
  LayoutResult r = p.read();
  ASSERT_EQ(r.placed_items.size(), 3u);
  EXPECT_EQ(r.placed_items[0].page_index, 0u);
  // The same frame is placed once per page in that page's coordinates, and it is not cut at the
  // page edge: -50 + 500 = 450 on the left, -50 on the right, with the full width of 100 both
  // times.
  EXPECT_EQ(r.placed_items[0].bbox, (Box4{450, 10, 100, 100}));
  EXPECT_EQ(r.placed_items[1].page_index, 1u);
  EXPECT_EQ(r.placed_items[1].bbox, (Box4{-50, 10, 100, 100}));
  // The stroke travels with the picture, with the alignment filled in since the frame names none.
  // The fill shape behind it therefore has no stroke; otherwise the line would be drawn twice.
  EXPECT_EQ(r.placed_items[1].image.stroke, (udm::FrameStroke{"Color/Blue", std::nullopt, 2, "CenterAlignment"}));
  EXPECT_EQ(r.placed_items[0].kind, "raster");
  ASSERT_EQ(r.page_shapes.size(), 3u);  // the fill behind each copy, without its stroke; the oval
  EXPECT_EQ(r.page_shapes[1].id, "across");
  EXPECT_FALSE(r.page_shapes[0].stroke);

  const auto& turned = r.placed_items[2];
  EXPECT_NEAR(turned.image.rotation_deg, 30, 1e-9);
  // With the centre at x = 250 and a width of 100, the unturned box starts at 250 - 50 = 200.
  EXPECT_NEAR(turned.bbox[0], 200, 1e-9);  // the unturned box of the same centre
  EXPECT_NEAR(turned.bbox[2], 100, 1e-9);
  // The cover box is the upright box around the turned frame: 100 * (cos 30 + sin 30) is about
  // 136.6 points wide, against 100 for bbox.
  EXPECT_NEAR(turned.cover_box[2], 100 * (c + s), 1e-9);
  EXPECT_EQ(r.outside_clip_count, 1u);
}

// Each graphic frame shows the first graphic below it that has a link or embedded contents, never
// one of a later item; and keeps its fill, own or from its object style, behind the picture.
TEST(PageItems, GraphicFramesFindTheirGraphicAndFill) {
  // Each case is one spread. The expected lists are compared in order, so they also fix the order
  // in which items and shapes are produced.
  struct Case {
    const char* name;
    std::string items;
    std::vector<std::pair<std::string, std::string>> placed;  // id, link
    std::vector<std::string> shapes;                           // ids of the page shapes
  };
  const std::string link_a = "<Image><Link LinkResourceURI=\"file:///a.png\"/></Image>";
  const std::string link_b = "<PDF><Link LinkResourceURI=\"file:///b.pdf\"/></PDF>";
  // Has neither a link nor embedded contents, so the search passes over it but still looks at what
  // is nested inside it.
  const std::string bare = "<EPS Self=\"bare\"/>";
  // Embedded contents have no address, so the link is made from the graphic's own id, here
  // "embedded:emb".
  const std::string embedded = "<EPS Self=\"emb\"><Properties><Contents>x</Contents></Properties></EPS>";
  // In the pasted case "outer" has no graphic directly inside it, so the search goes down into
  // "inner" and both frames report a.png. A frame that finds nothing, like "empty", is drawn as a
  // plain shape with its stroke instead.
  const Case cases[] = {
      {"linked", graphic("f", 0, 0, 50, 50, "", link_a), {{"f", "file:///a.png"}}, {}},
      {"embedded", graphic("f", 0, 0, 50, 50, "", embedded), {{"f", "embedded:emb"}}, {}},
      {"a bare graphic is passed over", graphic("f", 0, 0, 50, 50, "", bare + link_b), {{"f", "file:///b.pdf"}}, {}},
      {"a link inside the bare graphic", graphic("f", 0, 0, 50, 50, "", "<EPS><Properties/>" + link_a + "</EPS>"),
       {{"f", "file:///a.png"}}, {}},
      {"nothing of its own: the next frame's graphic is not taken",
       graphic("empty", 0, 0, 50, 50, "StrokeColor=\"Color/Black\" StrokeWeight=\"1\"", bare) +
           graphic("next", 100, 0, 150, 50, "", link_b),
       {{"next", "file:///b.pdf"}}, {"empty"}},
      {"a text frame's picture is no graphic",
       "<Rectangle Self=\"t\" ContentType=\"TextType\">" + rect_path(0, 0, 50, 50) + link_a + "</Rectangle>" +
           graphic("g", 100, 0, 150, 50, "", link_b),
       {{"g", "file:///b.pdf"}}, {}},
      {"a frame pasted into a frame",
       "<Rectangle Self=\"outer\" ContentType=\"GraphicType\">" + rect_path(0, 0, 100, 100) +
           graphic("inner", 10, 10, 90, 90, "", link_a) + "</Rectangle>" + graphic("after", 200, 0, 250, 50, "", link_b),
       {{"outer", "file:///a.png"}, {"inner", "file:///a.png"}, {"after", "file:///b.pdf"}}, {}},
      {"own fill", graphic("f", 0, 0, 50, 50, "FillColor=\"Color/Red\"", link_a), {{"f", "file:///a.png"}}, {"f"}},
      {"fill of the object style", graphic("f", 0, 0, 50, 50, "AppliedObjectStyle=\"ObjectStyle/Filled\"", link_a),
       {{"f", "file:///a.png"}}, {"f"}},
      {"no fill over the style's", graphic("f", 0, 0, 50, 50, "AppliedObjectStyle=\"ObjectStyle/Filled\" FillColor=\"Swatch/None\"", link_a),
       {{"f", "file:///a.png"}}, {}},
  };
  // A fresh package for each case, so no item or style of one case can reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutPackage p;
    udm::PropertyMap filled;
    filled.insert("FillColor", udm::PropertyValue(std::string("Color/Blue")));
    // The style is there in all cases, but only frames that name it take its fill. An explicit
    // Swatch/None on the frame counts as a value of its own and wins over the blue of the style.
    p.doc.object_styles.emplace("ObjectStyle/Filled", qmtest::object_style("ObjectStyle/Filled", filled));
    p.spread("s", kFacing + c.items);
    LayoutResult r = p.read();
    std::vector<std::pair<std::string, std::string>> placed;
    for (const idml::layout::PlacedItem& item : r.placed_items) placed.emplace_back(item.id, item.link);
    EXPECT_EQ(placed, c.placed);
    std::vector<std::string> shapes;
    for (const udm::VectorShape& shape : r.page_shapes) shapes.push_back(shape.id);
    EXPECT_EQ(shapes, c.shapes);
  }
}

// The members of a group on a spread carry the outermost group's id, so that they are drawn
// together; a shape outside any group carries none.
TEST(PageItems, GroupMembersKnowTheirOutermostGroup) {
  LayoutPackage p;
  // Squares of 20 points with gaps between them, all on the right page, so each id gives one entry
  // and the map below loses nothing.
  auto shape = [](const std::string& self, double x) {
    return "<Rectangle Self=\"" + self + "\" FillColor=\"Color/Red\">" + rect_path(x, 10, x + 20, 30) + "</Rectangle>";
  };
  p.spread("s", kFacing + "<Group Self=\"outer\">" + shape("a", 10) + "<Group Self=\"inner\">" + shape("b", 40) +
                    "</Group></Group>" + shape("c", 80));
  LayoutResult r = p.read();
  // Keyed by id, so the check does not depend on the order in which the shapes are listed. The
  // shape "b" is the interesting one: its direct parent is "inner", yet it reports "outer".
  std::map<std::string, std::optional<std::string>> groups;
  for (const udm::VectorShape& s : r.page_shapes) groups[s.id] = s.group_id;
  EXPECT_EQ(groups, (std::map<std::string, std::optional<std::string>>{{"a", "outer"}, {"b", "outer"}, {"c", std::nullopt}}));
}

TEST(PageItems, GroupShadows) {
  LayoutPackage p;
  const std::string pdf = "<PDF Self=\"pdf\"><Link LinkResourceURI=\"file:///z.pdf\"/></PDF>";
  // The first group has a shadow around three members: a text frame, a frame with a JPG and an
  // oval with a PDF. The second has no shadow setting and so gives no entry in group_shadows.
  p.spread("s", kFacing +
                    "<Group Self=\"g\"><TransparencySetting><DropShadowSetting Mode=\"Drop\" Size=\"3\"/></TransparencySetting>" +
                    text_frame("t", "S", 10, 10, 100, 100) + graphic("jpg", 10, 200, 100, 300, "FillColor=\"Color/Red\"") +
                    "<Oval Self=\"o\" ContentType=\"GraphicType\">" + rect_path(10, 400, 100, 500) + pdf + "</Oval></Group>"
                    "<Group Self=\"plain\">" + text_frame("t2", "S2", 10, 10, 50, 50) + "</Group>");
  LayoutResult r = p.read();
  ASSERT_EQ(r.group_shadows.size(), 1u);
  const udm::GroupShadow& g = r.group_shadows[0];
  EXPECT_EQ(g.id, "g");
  EXPECT_EQ(g.page_index, 1u);
  ASSERT_EQ(g.members.size(), 3u);
  // Black stands for the shape that casts the shadow. The red fill of the frame is not reported,
  // because the picture covers it.
  EXPECT_EQ(g.members[1].fill_rgb, (udm::Rgb{0, 0, 0}));  // an opaque picture casts its whole frame
  EXPECT_FALSE(g.members[1].fill);
  // Only members whose real outline may differ from their frame give a reason: the PDF and the
  // text. The JPG adds none.
  EXPECT_EQ(g.reasons, (std::map<std::string, uint64_t, std::less<>>{{"graphic with possible transparency", 1}, {"text", 1}}));
  EXPECT_EQ(g.shadow.size_pt, 3);
}

TEST(EffectSurvey, FeathersAndEffectsNotCarried) {
  LayoutPackage p;
  // The frames built here differ only in id, story and setting, so a different result for two of
  // them comes from the story alone.
  auto feathered = [](const std::string& self, const std::string& story, const std::string& setting) {
    return "<TextFrame Self=\"" + self + "\" ParentStory=\"" + story + "\" FillColor=\"Color/Red\">" + rect_path(10, 10, 100, 100) +
           "<TransparencySetting>" + setting + "</TransparencySetting></TextFrame>";
  };
  const std::string directional = "<DirectionalFeatherSetting Applied=\"true\" LeftWidth=\"5\"/>";
  // The content is a space and one multi-byte character, and the story still counts as empty,
  // which puts "fe" among the feathered empty frames.
  p.story("empty", "<ParagraphStyleRange><CharacterStyleRange><Content> \xE3\x80\x80</Content></CharacterStyleRange></ParagraphStyleRange>");
  // A story without text but with an anchored object is not empty, so "fo" goes to the tally.
  p.story("obj", "<ParagraphStyleRange><CharacterStyleRange><Rectangle/></CharacterStyleRange></ParagraphStyleRange>");
  // The frame "fm" names a story that is not in the package. It is treated like a frame with
  // contents and tallied with "fo", which makes the 2 for directional feathers below.
  p.spread("s", page("p", 0, 0) + feathered("fe", "empty", directional) + feathered("fo", "obj", directional) +
                    feathered("fm", "missing", directional) +
                    "<Rectangle><TransparencySetting><GradientFeatherSetting Applied=\"true\" HiliteLength=\"12\"/></TransparencySetting>" +
                    rect_path(0, 0, 5, 5) + "</Rectangle>"
                    "<Rectangle ContentType=\"GraphicType\">" + rect_path(0, 0, 5, 5) +
                    "<Image><TransparencySetting><GradientFeatherSetting Applied=\"true\" GradientStart=\"0 0\"/></TransparencySetting></Image></Rectangle>"
                    "<Group><TransparencySetting><GradientFeatherSetting Applied=\"true\" GradientStart=\"0 0\" Length=\"9\"/>"
                    "<DropShadowSetting Mode=\"Drop\"/></TransparencySetting>" + text_frame("gt", "S", 0, 0, 5, 5) + "</Group>"
                    "<Button><TransparencySetting><DropShadowSetting Mode=\"Drop\"/></TransparencySetting></Button>"
                    "<Oval FillColor=\"Swatch/None\"><TransparencySetting><InnerShadowSetting Applied=\"true\"/></TransparencySetting>" +
                    rect_path(0, 0, 5, 5) + "</Oval><Oval FillColor=\"Swatch/None\"><TransparencySetting><InnerShadowSetting Applied=\"true\"/>"
                    "</TransparencySetting>" + rect_path(0, 0, 5, 5) + "</Oval>");
  LayoutResult r = p.read();
  EXPECT_EQ(r.feathered_empty_frames, (std::set<std::string, std::less<>>{"fe"}));
  // Each feather is tallied under one label. The rectangle with HiliteLength also lacks
  // GradientStart, but is counted for the highlight only. The picture and the group both start at
  // "0 0": the picture, which gives no Length, is counted as having no start point, while the
  // group with Length 9 is counted for its text.
  EXPECT_EQ(r.feather_tally, (std::map<std::string, uint64_t, std::less<>>{
                                 {"directional feather on TextFrame", 2},
                                 {"gradient feather on Group with text or graphics (shapes only)", 1},
                                 {"gradient feather on Image without a start point", 1},
                                 {"gradient feather with highlight", 1}}));
  // Equal effects on the same kind of item add up, hence 2 for the ovals. The group's drop shadow
  // is absent here, but the button's is reported.
  EXPECT_EQ(r.uncarried_effect_tally,
            (std::map<std::string, uint64_t, std::less<>>{{"InnerShadow on Oval", 2}, {"drop shadow on Button", 1}}));
  // The empty feathered frame is drawn as a shape; the frames with text are not.
  std::vector<std::string> frames;
  for (const udm::VectorShape& s : r.page_shapes)
    if (s.kind == "TextFrame") frames.push_back(s.id);
  EXPECT_EQ(frames, (std::vector<std::string>{"fe"}));
  EXPECT_TRUE(r.listed_frame_ids.contains("fe"));
}

TEST(WrapsAndOrder, ItemOrderLayersAndWrapOutlines) {
  LayoutPackage p;
  // L1 is listed twice on purpose. An item on L1 must get index 0, from the first entry, and not
  // 3.
  p.layers = "<Layer Self=\"L1\"/><Layer Self=\"L2\"/><Layer Self=\"Hid\" Visible=\"false\"/><Layer Self=\"L1\"/>";
  const std::string contour = "<TextWrapPreference TextWrapMode=\"Contour\"><Properties><TextWrapOffset Top=\"1\" Left=\"2\" "
                              "Bottom=\"3\" Right=\"4\"/></Properties></TextWrapPreference>";
  // Many items here carry an ItemTransform and others do not, and the expected numbers below
  // depend on which do. Adding or removing that attribute shifts each later number.
  p.spread("s1",
           kFacing + "<Group Self=\"g\" ItemTransform=\"1 0 0 1 0 0\" ItemLayer=\"L1\">"
                     "<Oval Self=\"inner\" ItemTransform=\"1 0 0 1 0 0\" ItemLayer=\"L2\">" + rect_path(0, 0, 5, 5) + "</Oval>"
                     "<Oval Self=\"plain\" ItemTransform=\"1 0 0 1 0 0\">" + rect_path(0, 0, 5, 5) + "</Oval></Group>" +
               text_frame("tf", "S", 10, 10, 90, 90, "", "<TextFramePreference IgnoreWrap=\"true\"/>") +
               "<Oval Self=\"half\" ItemTransform=\"1 0 0 1 0 0\">" + contour + rect_path(-50, 100, 50, 200) + "</Oval>"
               "<Rectangle Self=\"r\" ContentType=\"GraphicType\">" + rect_path(10, 300, 100, 400) +
               "<Image Self=\"i\"><TextWrapPreference TextWrapMode=\"Contour\"><Properties><TextWrapOffset Top=\"7\"/></Properties>"
               "</TextWrapPreference><Link LinkResourceURI=\"file:///a.png\"/></Image></Rectangle>" +
               text_frame("tc", "C", 10, 500, 90, 590, "", contour) +
               "<Oval Self=\"hidden\" ItemLayer=\"Hid\">" + contour + rect_path(0, 0, 5, 5) + "</Oval>",
           "ItemTransform=\"1 0 0 1 0 0\"");
  p.spread("s2", page("p3", 0, 0) + "<Oval Self=\"nowrap\" ItemTransform=\"1 0 0 1 0 0\">" + rect_path(0, 0, 5, 5) + "</Oval>" +
                     text_frame("tf2", "T", 0, 0, 9, 9));
  LayoutResult r = p.read();
  // The count starts at 1 and runs on over the spreads, over elements with an ItemTransform: s1 is
  // 1, its pages 2 and 3, "g" 4, "inner" 5, "plain" 6, "half" 7, the page of s2 is 8 and "nowrap"
  // 9.
  EXPECT_EQ(r.item_order.at("s1"), 1u);
  EXPECT_EQ(r.item_order.at("g"), 4u);  // after the spread and its two pages
  EXPECT_EQ(r.item_order.at("nowrap"), 9u);
  // An item's own layer wins over that of its group. The oval "plain" names none and takes L1 from
  // the group, so its index is 0.
  EXPECT_EQ(r.item_layers.at("inner"), 1u);
  EXPECT_EQ(r.item_layers.at("plain"), 0u);
  // Wrap order numbers the wrapping items and text frames of spreads that have a wrap.
  EXPECT_EQ(r.wrap_order, (std::map<std::string, uint32_t, std::less<>>{
                              {"half", 2}, {"hidden", 5}, {"i", 3}, {"tc", 4}, {"tf", 1}}));
  EXPECT_EQ(r.text_wraps.wrap_exempt_frames, (std::set<std::string, std::less<>>{"tf"}));
  // Five entries have a wrap order but only two give an outline here: "hidden" is on an invisible
  // layer, and the text frame "tc" is not listed either.
  ASSERT_EQ(r.text_wraps.outlines.size(), 2u);
  EXPECT_EQ(r.text_wraps.outlines[0].item, "half");
  EXPECT_EQ(r.text_wraps.outlines[0].page_index, 1u);  // equal halves: the later page
  // The outline is not cut at the page: the part of the oval left of x = 0 keeps its negative
  // coordinate on the right page.
  EXPECT_EQ(r.text_wraps.outlines[0].paths[0].points[0].anchor, (udm::Point{-50, 100}));
  EXPECT_EQ(r.text_wraps.outlines[0].offset_right, 4);
  EXPECT_EQ(r.text_wraps.outlines[1].item, "r");  // the picture's wrap, the frame's outline
  // The picture gives the offset of 7, although the outline is listed under the frame "r". The
  // wrap order above uses the picture's id instead, so the two cannot be joined by id.
  EXPECT_EQ(r.text_wraps.outlines[1].offset_top, 7);
  EXPECT_EQ(r.text_wraps.stacking, r.item_order);
}

TEST(WrapsAndOrder, FloatingObjects) {
  LayoutPackage p;
  // Four different offsets, so that a swapped side shows up in the comparison at the end.
  const std::string box = "<TextWrapPreference TextWrapMode=\"BoundingBoxTextWrap\" TextWrapSide=\"LeftSide\"><Properties>"
                          "<TextWrapOffset Top=\"1\" Left=\"2\" Bottom=\"3\" Right=\"4\"/></Properties></TextWrapPreference>";
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  char turn[160];
  std::snprintf(turn, sizeof turn, "ItemTransform=\"%.17g %.17g %.17g %.17g 250 350\"", c, s, -s, c);
  // The bounds are 300 by 100, while the circular frame is 100 across, so the frame crops the
  // picture.
  const std::string cropped = "<Image><Properties><GraphicBounds Left=\"0\" Top=\"0\" Right=\"300\" Bottom=\"100\"/></Properties>"
                              "<Link LinkResourceURI=\"file:///a.png\"/></Image>";
  // The first three rectangles lie past the right page. Two are reported; the invisible one is
  // passed over without a message.
  p.spread("s",
           kFacing + "<Rectangle Self=\"away\">" + box + rect_path(600, 0, 700, 100) + "</Rectangle>"
                     "<Rectangle>" + box + rect_path(600, 200, 700, 300) + "</Rectangle>"
                     "<Rectangle Visible=\"false\">" + box + rect_path(600, 400, 700, 500) + "</Rectangle>" +
               text_frame("tf", "S", -40, 10, 60, 110, "", box) +
               "<Oval Self=\"pic\" ContentType=\"GraphicType\" " + turn + ">" + box + qmtest::circle_xml(0, 0, 50) + cropped + "</Oval>"
               "<Rectangle Self=\"upright\" ContentType=\"GraphicType\">" + box + rect_path(100, 300, 200, 400) +
               "<Image ItemTransform=\"1 0 0 1 100 300\"><Properties><GraphicBounds Left=\"0\" Top=\"0\" Right=\"200\" Bottom=\"100\"/>"
               "</Properties><Link LinkResourceURI=\"file:///b.png\"/></Image></Rectangle>");
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  // Only this code is collected, so other messages from the same layout do not disturb the
  // comparison. The object without a Self has an empty name, which leaves two spaces in its
  // message.
  std::vector<std::string> off;
  for (const auto& x : d)
    if (x.code == "IDML019") {
      off.push_back(x.message);
      EXPECT_EQ(x.context, "Spreads/Spread_s.xml");
    }
  EXPECT_EQ(off, (std::vector<std::string>{"wrapped object away lies off every page; not listed as a floating object",
                                           "wrapped object  lies off every page; not listed as a floating object"}));
  // Stops the test before the elements are taken by index. They come in document order: the text
  // frame, the turned oval, the upright rectangle.
  ASSERT_EQ(r.floating_objects.size(), 3u);
  const udm::FrameContent& tf = r.floating_objects[0];
  EXPECT_EQ(tf.kind, 0);
  EXPECT_EQ(tf.story, "S");
  EXPECT_FALSE(tf.text_frame);  // default settings
  // The frame runs from x = -40 to 60. Its x stays -40 because it is measured from the edge of the
  // right page.
  EXPECT_EQ(tf.page, 1u);       // 60 percent on the right page
  EXPECT_EQ(tf.x, -40);
  EXPECT_EQ(tf.wrap_side, "LeftSide");
  EXPECT_EQ(tf.wrap_mode, 1);
  EXPECT_EQ(r.multi_page_count, 2u);  // once as a text frame, once as a wrapped object
  const udm::FrameContent& pic = r.floating_objects[1];
  EXPECT_EQ(pic.kind, 1);
  ASSERT_TRUE(pic.image);
  // The crop is given up for a turned picture and counted instead. The same object also adds to
  // the count of wraps that are not rectangles.
  EXPECT_FALSE(pic.image->crop);
  EXPECT_EQ(r.crop_not_applied_count, 1u);
  EXPECT_EQ(r.nonrect_wrap_count, 1u);
  // An upright picture cropped to its frame: the object takes the picture's box, the offsets
  // follow so that the wrap boundary stays put.
  const udm::FrameContent& up = r.floating_objects[2];
  // The picture is 200 wide and starts at the frame's left edge, so the 100 points past the frame
  // on the right are 100 / 200 = 0.5 of its width. The other three sides are not cropped.
  EXPECT_EQ(up.image->crop, (std::array<double, 4>{0, 0, 0.5, 0}));
  EXPECT_EQ(up.size, (std::array<double, 2>{100, 100}));
  // In the order top, left, bottom, right. The visible part of the picture fills the frame
  // exactly, from (100, 300) to (200, 400), so the offsets need no correction here.
  EXPECT_EQ(up.wrap_offsets, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(up.image->file_name, "b.png");
  // Runs parallel to floating_objects: entry 2 holds the page box of the upright picture.
  ASSERT_EQ(r.floating_items.size(), 3u);
  EXPECT_EQ(r.floating_items[2].bbox, (udm::Box{100, 300, 100, 100}));
}

}  // namespace
