/*
 * Checks how page items, pages, guides, item settings and placed graphics are read out of an
 * InDesign database. The database cases build small objects by hand, each with a uid, a class
 * number and chunks, in both byte orders, and run the readers through one ReaderContext. That
 * context gathers warnings and notes across calls, so the order of the reads fixes the expected
 * message lists, and some cases clear the warnings between steps. Geometry, shape, size type and
 * graphic layer cases skip the database and pass values straight to a function. One case reads a
 * sample document and compares its pages and frames with the IDML export of the same document,
 * keyed by object id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "idml/page_items.h"
#include "indd/model/document.h"
#include "indd/model/geometry.h"
#include "indd/model/graphic.h"
#include "indd/model/item_settings.h"
#include "indd/model/reader.h"
#include "indd_builder.h"
#include "reader_db.h"
#include "support/xml.h"
#include "support/zip.h"

using namespace indd;
using namespace indd_test;

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Class numbers given to the built objects: 1025 is read back as a group, while 25089 becomes a
// shape, or a text frame when its child is a column object that holds a frame.
constexpr uint32_t kGroup = 1025, kSpline = 25089;

// The six doubles fill 48 bytes. A smaller size cuts the record short to provoke a failed read: 40
// keeps five doubles, so reading the sixth fails at offset 40.
std::vector<uint8_t> transform_bytes(bool be, ItemTransform m, size_t size = 48) {
  W w(be);
  w.f64(m.a).f64(m.b).f64(m.c).f64(m.d).f64(m.tx).f64(m.ty);
  w.b.resize(size);
  return w.b;
}

// Layout of chunk 347: a leading word, the uid of the parent, the count, then the child uids. The
// parent matters where a frame has to be traced back to the item around it, as in the threaded
// frames case; elsewhere 0 will do.
std::vector<uint8_t> child_list(bool be, const std::vector<uint32_t>& uids, uint32_t parent = 0) {
  W w(be);
  w.u32(0).u32(parent).u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t u : uids) w.u32(u);
  return w.b;
}

// A path chunk of one subpath of straight (type 2) points.
std::vector<uint8_t> straight_path(bool be, const std::vector<std::pair<double, double>>& points, bool open) {
  // A type 2 point stores a single coordinate pair, which stands for the anchor and both handles.
  // The trailing 16-bit flag belongs to the subpath, not to the point.
  W w(be);
  w.u32(1).u32(static_cast<uint32_t>(points.size()));
  for (auto [x, y] : points) w.u32(2).f64(x).f64(y);
  w.u16(open ? 1 : 0);
  return w.b;
}

// ItemPathPoint starts with the anchor, followed by the left and right handles. The chunk stores
// left handle, anchor, right handle instead, so literals here must not be copied in stored order.
// With the three equal, the segments beside the point are straight.
ItemPathPoint corner(double x, double y) { return {{x, y}, {x, y}, {x, y}, 0}; }

ItemSubpath subpath(std::vector<ItemPathPoint> points, bool open = false) { return {std::move(points), open}; }

}  // namespace

TEST(InddItemGeometry, PathChunks) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    // Two subpaths. The first mixes a type 0 point, which has six doubles, with a type 2 point,
    // which has two, so a wrong stride for either type would misplace what follows. The second has
    // one type 1 point, also with six doubles, whose anchor is the middle pair (7, 8).
    W two = b.w();
    two.u32(2);
    two.u32(2).u32(0).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).u32(2).f64(10).f64(20).u16(2);
    two.u32(1).u32(1).f64(0).f64(0).f64(7).f64(8).f64(0).f64(0).u16(0);
    b.add_chunks(10, kSpline, {{5675, two.b}});
    // A stored count of zero and a missing chunk are different inputs with the same result: an
    // empty path and no error.
    b.add_chunks(11, kSpline, {{5675, W(be).u32(0).b}});
    b.add_chunks(12, kSpline, {});
    // The first subpath is complete and the bad type 3 sits in the second, so the error has to
    // reject the whole path instead of returning the part read so far.
    W bad_type = b.w();
    bad_type.u32(2).u32(1).u32(2).f64(1).f64(1).u16(0).u32(1).u32(3);
    b.add_chunks(13, kSpline, {{5675, bad_type.b}});
    // Two counts and a type take 12 bytes and two doubles another 16, so the third double is
    // missing at offset 28, the number in the expected message.
    W cut = b.w();
    cut.u32(1).u32(1).u32(0).f64(1).f64(2);
    b.add_chunks(14, kSpline, {{5675, cut.b}});
    Db db(b);

    auto path = read_indd_path_geometry(db.ctx(), 10);
    ASSERT_TRUE(path) << path.error().display();
    ASSERT_EQ(path->size(), 2u);
    const auto& first = (*path)[0];
    EXPECT_TRUE(first.open);  // any nonzero flag
    ASSERT_EQ(first.points.size(), 2u);
    EXPECT_EQ(first.points[0].left_direction, (std::pair{1.0, 2.0}));
    EXPECT_EQ(first.points[0].anchor, (std::pair{3.0, 4.0}));
    EXPECT_EQ(first.points[0].right_direction, (std::pair{5.0, 6.0}));
    EXPECT_EQ(first.points[1].left_direction, (std::pair{10.0, 20.0}));
    // The type 2 point's one pair comes back in both handles, so later code need not treat
    // straight points apart.
    EXPECT_EQ(first.points[1].right_direction, (std::pair{10.0, 20.0}));
    EXPECT_EQ(first.points[1].point_type, 2u);
    EXPECT_FALSE((*path)[1].open);
    EXPECT_EQ((*path)[1].points[0].anchor, (std::pair{7.0, 8.0}));

    EXPECT_TRUE(read_indd_path_geometry(db.ctx(), 11)->empty());
    EXPECT_TRUE(read_indd_path_geometry(db.ctx(), 12)->empty());
    EXPECT_EQ(read_indd_path_geometry(db.ctx(), 13).error().display(),
              "corrupt database: object 13: unknown path point type 3");
    EXPECT_EQ(read_indd_path_geometry(db.ctx(), 14).error().display(),
              "corrupt database: chunk data ends while reading bytes at 28");
  }
}

TEST(InddItemGeometry, Bounds) {
  auto item = [](ItemPath path, ItemTransform m = {}) {
    InddPageItem i;
    i.path = std::move(path);
    i.transform = m;
    return i;
  };
  // Flattens the optional bounds so that one comparison covers both outcomes; an empty vector
  // means that the item has no bounds.
  auto box = [](const std::optional<ItemBounds>& b) {
    return b ? std::vector<double>{b->min_x, b->min_y, b->max_x, b->max_y} : std::vector<double>{};
  };
  ItemPath triangle{subpath({corner(0, 0), corner(10, 0), corner(0, 10)})};
  // The quarter turn maps (x, y) to (-y, x), so this 10 by 20 rectangle comes to span -20 to 0
  // across and 0 to 10 down.
  ItemPath rect{subpath({corner(0, 0), corner(10, 0), corner(10, 20), corner(0, 20)})};
  // The curve's handles pull it up to y = 7.5 at its middle.
  ItemPath curve{subpath({{{0, 0}, {0, 0}, {0, 10}, 0}, {{10, 0}, {10, 10}, {10, 0}, 0}}, true)};
  struct Case {
    const char* name;
    InddPageItem item;
    std::vector<double> want;
  } cases[] = {
      {"triangle", item(triangle), {0, 0, 10, 10}},
      {"moved", item(triangle, {1, 0, 0, 1, 5, 5}), {5, 5, 15, 15}},
      {"quarter turn", item(rect, {0, 1, -1, 0, 0, 0}), {-20, 0, 0, 10}},
      {"curve", item(curve), {0, 0, 10, 7.5}},
      {"one point", item({subpath({corner(3, 4)}, true)}), {3, 4, 3, 4}},
      {"empty", item({}), {}},
  };
  // The second argument of item_bounds is the nesting depth, 0 for an outermost item.
  for (const Case& c : cases) EXPECT_EQ(box(item_bounds(c.item, 0)), c.want) << c.name;

  // Group children count, each through its own transform; deeper than 100 counts nothing.
  InddPageItem group = item({}, {1, 0, 0, 1, 100, 0});
  group.content = InddGroup{};
  group.children = {item(triangle, {1, 0, 0, 1, 0, 50})};
  // The child's move of 50 down applies first and the group's 100 across second, so the 10 by 10
  // triangle lands at 100, 50, 110, 60.
  EXPECT_EQ(box(item_bounds(group, 0)), (std::vector<double>{100, 50, 110, 60}));
  // At depth 100 the group itself is still within the limit, but its child would be at 101. As the
  // group has no path of its own, nothing is left to measure.
  EXPECT_EQ(box(item_bounds(group, 100)), std::vector<double>{});
  EXPECT_EQ(box(item_bounds(group, 101)), std::vector<double>{});
  // A child without a path adds nothing, and the group must then report no bounds instead of a box
  // of zeros, which would look like a real point at the origin.
  InddPageItem empty_group = item({});
  empty_group.content = InddGroup{};
  empty_group.children = {item({})};
  EXPECT_FALSE(item_bounds(empty_group, 0));
}

TEST(InddItemGeometry, ShapeClassification) {
  // Handles lie on opposite sides of the anchor, so the point counts as curved. Four of these at
  // the middles of a box's sides are what the oval case needs.
  auto smooth = [](double x, double y) { return ItemPathPoint{{x, y}, {x - 1, y + 1}, {x + 1, y - 1}, 0}; };
  struct Case {
    const char* name;
    ItemPath path;
    // A nonzero first value lets the stored code decide alone, as the empty paths show: 4 gives an
    // oval, 1 a line, and 9 a polygon. With 0 first the code is ignored, so the four square
    // corners still give a rectangle although the code is 4.
    std::optional<InddShapeRecord> record;
    uint8_t want;  // 0 rectangle, 1 oval, 2 polygon, 3 graphic line
  } cases[] = {
      {"explicit oval", {}, InddShapeRecord{1, 4}, 1},
      {"explicit code above 5", {}, InddShapeRecord{1, 9}, 2},
      {"explicit line", {}, InddShapeRecord{1, 1}, 3},
      {"rectangle", {subpath({corner(0, 0), corner(10, 0), corner(10, 5), corner(0, 5)})}, InddShapeRecord{0, 4}, 0},
      {"skewed", {subpath({corner(0, 0), corner(10, 0), corner(10, 5), corner(1, 5)})}, std::nullopt, 2},
      {"line", {subpath({corner(0, 0), corner(10, 0)}, true)}, std::nullopt, 3},
      {"open three", {subpath({corner(0, 0), corner(10, 0), corner(5, 5)}, true)}, std::nullopt, 2},
      {"two subpaths", {subpath({corner(0, 0), corner(1, 0), corner(1, 1)}), subpath({corner(0, 0), corner(1, 1)})},
       std::nullopt, 2},
      {"oval", {subpath({smooth(5, 0), smooth(10, 5), smooth(5, 10), smooth(0, 5)})}, std::nullopt, 1},
      {"lopsided", {subpath({smooth(5, 0), smooth(10, 6), smooth(5, 10), smooth(0, 5)})}, std::nullopt, 2},
  };
  // The geometry cases mark the limits of each kind: moving one corner from x = 0 to 1, or one
  // oval point from y = 5 to 6, is enough to turn the shape into a polygon.
  for (const Case& c : cases) EXPECT_EQ(classify_shape(c.path, c.record), c.want) << c.name;
}

TEST(InddItemTree, GuardsAndTransforms) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    ItemTransform moved{1, 0, 0, 1, 30, 40};
    // A group that lists itself beside a rectangle.
    b.add_chunks(10, kGroup, {{337, transform_bytes(be, moved)}, {347, child_list(be, {10, 11})}});
    // Chunk 112918 names the object style, and a stored 0 has to come back as no style instead of
    // uid 0.
    b.add_chunks(11, kSpline, {{5675, straight_path(be, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}, false)},
                               {112918, W(be).u32(0).b}});
    // A chain of 101 groups, 100 to 200.
    for (uint32_t i = 0; i < 101; ++i)
      b.add_chunks(100 + i, kGroup, i < 100 ? Chunks{{347, child_list(be, {101 + i})}} : Chunks{});
    // Transform fallbacks.
    b.add_chunks(20, kGroup, {{1037, transform_bytes(be, moved)}, {112918, W(be).u32(77).b}});
    // Same 1037 chunk as on group 20, but on a spline. The group takes its transform from it,
    // while the spline keeps the identity.
    b.add_chunks(21, kSpline, {{1037, transform_bytes(be, moved)}});
    // The 40 byte transform in chunk 83239 leaves the identity and raises no warning. Item 23 has
    // an equally short record in chunk 337, and there the item as a whole is dropped with a
    // warning.
    b.add_chunks(22, 83212, {{83239, transform_bytes(be, moved, 40)}, {347, child_list(be, {11})}});
    b.add_chunks(23, kSpline, {{337, transform_bytes(be, moved, 40)}});
    b.add(30, 611, {});
    b.add(31, 83216, {});
    b.add(32, 11365, {});  // an XML element's content object
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto self = read_indd_item_tree(ctx, 10, 5);
    // The result has two layers: the outer one tells whether the read failed, the inner one
    // whether there is an item. Both need checking before the item is used.
    ASSERT_TRUE(self && *self);
    EXPECT_EQ((*self)->transform, moved);
    EXPECT_TRUE((*self)->on_spread);
    // The layer passed in for the outermost item is handed down, so the rectangle below also
    // reports 5.
    EXPECT_EQ((*self)->layer_uid, 5u);
    ASSERT_EQ((*self)->children.size(), 1u);
    const InddPageItem& rect = (*self)->children[0];
    EXPECT_EQ(std::get<InddShape>(rect.content).shape_kind, 0);
    EXPECT_EQ(rect.layer_uid, 5u);
    EXPECT_FALSE(rect.object_style_uid);
    // The group's reference to itself is dropped with a warning, but the rectangle listed after it
    // survives, so one bad child does not cost its siblings.
    EXPECT_EQ(ctx.warnings, std::vector<std::string>{"item 10 contains itself; left out"});

    // The context keeps messages from earlier reads; without clearing, the exact comparison below
    // would also see the warning about item 10.
    ctx.warnings.clear();
    auto chain = read_indd_item_tree(ctx, 100, std::nullopt);
    ASSERT_TRUE(chain && *chain);
    int depth = 1;
    // Follows the first child down to the last group. Uids 100 to 199 make 100 levels, and 200,
    // the 101st, is the one left out.
    for (const InddPageItem* at = &**chain; !at->children.empty(); at = &at->children[0]) ++depth;
    EXPECT_EQ(depth, 100);
    EXPECT_EQ(ctx.warnings, std::vector<std::string>{"item 200 is nested more than 100 deep; left out"});
    // The stack of items being read must unwind fully even after a refused item; a leftover uid
    // could make a later read of that item look like a cycle.
    EXPECT_TRUE(ctx.item_stack.empty());

    ctx.warnings.clear();
    auto group = read_indd_item_tree(ctx, 20, std::nullopt);
    EXPECT_EQ((*group)->transform, moved);
    EXPECT_EQ((*group)->object_style_uid, 77u);
    EXPECT_EQ((*read_indd_item_tree(ctx, 21, std::nullopt))->transform, ItemTransform{});
    auto button = read_indd_item_tree(ctx, 22, std::nullopt);
    EXPECT_EQ((*button)->transform, ItemTransform{});
    EXPECT_TRUE((*button)->children.empty());  // stateful fields have no child list
    EXPECT_EQ(std::get<InddFormField>((*button)->content).form_field_kind, 0);
    EXPECT_FALSE(*read_indd_item_tree(ctx, 23, std::nullopt));
    // Objects of no page item class: a column, an unknown class, no class at all.
    for (uint32_t none : {30u, 31u, 32u, 999u}) EXPECT_FALSE(*read_indd_item_tree(ctx, none, std::nullopt));
    EXPECT_EQ(ctx.warnings, (std::vector<std::string>{
                                "item 23 left out: corrupt database: chunk data ends while reading bytes at 40",
                                "object 30 (class 0x263) is not a page item; left out",
                                "object 31 (class 0x14510) is not a page item; left out",
                                "object 999 (no class) is not a page item; left out"}));
    // InDesign lists XML content objects beside page items: an Info, and no mark of damage.
    EXPECT_EQ(ctx.notes, std::vector<std::string>{"object 32 (class 0x2c65) is not a page item; left out"});
    EXPECT_FALSE(ctx.damage(32));
    // Object 30 is also a dropped non-item, yet it does count as damage, unlike the XML content
    // object above it.
    EXPECT_TRUE(ctx.damage(30));
  }
}

TEST(InddItemTree, ThreadedTextFrames) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    // Two spline items 10 and 20, each with a column object (11, 21) holding a frame (12, 22);
    // the thread object 30 lists both frames of story 40.
    for (uint32_t item : {10u, 20u}) {
      W options = b.w();
      options.u32(2).f64(12).u8(0).u8(0).f64(0).zeros(18);
      W insets = b.w();
      // After 12 leading bytes the stored order is left 2, top 1, right 4, bottom 3. The reader
      // returns top, left, bottom, right, which turns this into 1, 2, 3, 4, so a missed reordering
      // shows up at once.
      insets.zeros(12).f64(2).f64(1).f64(4).f64(3);
      b.add_chunks(item, kSpline, {{347, child_list(be, {item + 1})}, {14115, insets.b},
                                   {5675, straight_path(be, {{0, 0}, {100, 0}, {100, 50}, {0, 50}}, false)}});
      // Each child list also names its parent, which gives the way back from frame 22 through
      // column 21 to item 20.
      b.add_chunks(item + 1, 611, {{347, child_list(be, {item + 2}, item)}, {721, options.b},
                                   {734, transform_bytes(be, {})}});
      b.add_chunks(item + 2, 551, {{347, child_list(be, {}, item + 1)}, {544, W(be).u32(30).b}});
    }
    // The thread holds the story uid 40, a count of 2 and the frame uids in reading order. The
    // neighbours expected below are the outer items 10 and 20, not the frames 12 and 22, so the
    // reader has to map frames to their items.
    b.add_chunks(30, 2000, {{517, W(be).u32(40).u32(2).u32(12).u32(22).b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();
    auto first = read_indd_item_tree(ctx, 10, 1);
    auto second = read_indd_item_tree(ctx, 20, 1);
    ASSERT_TRUE(first && *first && second && *second);
    const auto& a = std::get<InddTextFrame>((*first)->content);
    const auto& c = std::get<InddTextFrame>((*second)->content);
    EXPECT_EQ(a.story_uid, 40u);
    EXPECT_FALSE(a.previous_item);
    EXPECT_EQ(a.next_item, 20u);
    EXPECT_EQ(c.previous_item, 10u);
    EXPECT_FALSE(c.next_item);
    ASSERT_TRUE(a.options);
    EXPECT_EQ(a.options->column_count, 2u);
    EXPECT_EQ(a.options->column_gutter, 12);
    EXPECT_EQ(a.options->insets, (std::array<double, 4>{1, 2, 3, 4}));  // stored left, top, right, bottom
    ASSERT_TRUE(a.options->auto_sizing);
    EXPECT_EQ(a.options->auto_sizing->second, 4);  // the default record's reference point
    // Orientations are gathered in the context by story, so the two entries appear once both items
    // have been read.
    EXPECT_EQ(ctx.frame_orientations[40], (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(ctx.warnings.empty()) << ::testing::PrintToString(ctx.warnings);
  }
}

TEST(InddPages, PageRecords) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    auto bounds = W(be).f64(0).f64(0).f64(612).f64(792).b;
    ItemTransform moved{1, 0, 0, 1, -612, -396};
    auto page = [&](uint32_t uid, Chunks extra) {
      // The transform and bounds that a page needs go in front of the chunks under test, so each
      // page below differs from a plain page just by its extras.
      extra.insert(extra.begin(), {{337, transform_bytes(be, moved)}, {340, bounds}});
      b.add_chunks(uid, 1295, extra);
    };
    // Chunk 5124 has a leading word and then two counted lists, 1 2 3 and 4 5. They are paired by
    // position into (1, 4) and (2, 5), and the 3 without a partner is dropped.
    page(10, {{5135, W(be).u32(7).u16(0).b}, {1306, W(be).f64(36).f64(36).f64(36).f64(36).u16(1).b},
              {1320, W(be).u32(2).f64(0).f64(540).f64(12).u16(1).b}, {5124, W(be).u32(1).u32(3).u32(1).u32(2).u32(3).u32(2).u32(4).u32(5).b},
              {52484, W(be).u32(4).b}, {1379, W(be).u32(0).u32(5).b}, {1535, W(be).u32(0).b}});
    // The margins record needs 34 bytes, four doubles and a 16-bit flag. These 33 leave the
    // margins unset without failing the page. The two extra 16-bit values after the column record
    // supply the direction that page 10 lacks.
    page(11, {{5135, W(be).u32(0).u16(0).b}, {1306, std::vector<uint8_t>(33)},
              {1320, W(be).u32(2).f64(0).f64(540).f64(12).u16(1).u16(0).u16(1).b}, {5124, W(be).u32(0).u32(1).u32(1).b}});
    W master = b.w();
    // A transform after the first six bytes becomes the master page transform. Page 10 stops at
    // those six bytes and gets the identity.
    master.u32(0).u16(0).bytes(transform_bytes(be, moved));
    page(12, {{5135, master.b}});
    // Chunks 1484 and 1501 stand in for 337 and 340 when those are absent. Page 14 has neither
    // form of the bounds, and its error names the missing 340 as 0x154.
    b.add_chunks(13, 1295, {{1484, transform_bytes(be, moved)}, {1501, bounds}});
    b.add_chunks(14, 1295, {{337, transform_bytes(be, moved)}});
    page(15, {{5135, W(be).u32(7).u8(0).b}});
    // The count and two positions take 20 bytes, so the gutter is missing at offset 20.
    page(16, {{1320, W(be).u32(2).f64(0).f64(540).b}});
    // A count of 100 positions would need 800 bytes, but 36 follow. The count itself is rejected,
    // hence a message about the count and not about an offset.
    page(17, {{1320, W(be).u32(100).zeros(36).b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto p = read_indd_page(ctx, 10);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->transform, moved);
    EXPECT_EQ(p->bounds, (Rect{0, 0, 612, 792}));
    EXPECT_EQ(p->applied_master, 7u);
    EXPECT_EQ(p->master_page_transform, ItemTransform{});
    ASSERT_TRUE(p->margins);
    EXPECT_EQ(p->margins->flag, 1);
    ASSERT_TRUE(p->columns);
    EXPECT_EQ(p->columns->positions, (std::vector<double>{0, 540}));
    EXPECT_EQ(p->columns->gutter, 12);
    EXPECT_FALSE(p->columns->direction);
    EXPECT_EQ(p->override_pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}, {2, 5}}));
    EXPECT_EQ(p->grid_starting_point, 4u);
    EXPECT_FALSE(p->use_master_grid);
    EXPECT_EQ(p->layout_rule, 5u);
    EXPECT_TRUE(std::holds_alternative<PageColorNothing>(p->page_color));

    p = read_indd_page(ctx, 11);
    ASSERT_TRUE(p) << p.error().display();
    // A stored master uid of 0 means that no master is applied.
    EXPECT_FALSE(p->applied_master);
    EXPECT_FALSE(p->margins);
    EXPECT_EQ(p->columns->direction, 1);
    EXPECT_TRUE(p->override_pairs.empty());
    EXPECT_TRUE(std::holds_alternative<PageColorUseMaster>(p->page_color));
    EXPECT_EQ(read_indd_page(ctx, 12)->master_page_transform, moved);
    EXPECT_EQ(read_indd_page(ctx, 13)->transform, moved);

    // Unlike page items, a damaged page is returned as an error, so the caller has to decide what
    // becomes of it.
    for (auto [uid, error] : std::vector<std::pair<uint32_t, std::string>>{
             {14, "corrupt database: object 14 has no chunk 0x154"},
             {15, "corrupt database: chunk data ends while reading bytes at 4"},
             {16, "corrupt database: chunk data ends while reading bytes at 20"},
             {17, "corrupt database: page 17: 100 column positions"}}) {
      auto r = read_indd_page(ctx, uid);
      ASSERT_FALSE(r) << uid;
      EXPECT_EQ(r.error().display(), error);
    }
  }
}

TEST(InddPages, Guides) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    auto record = [&](size_t size) {
      W w = b.w();
      // The fields add up to 52 bytes, and the last twelve, a 32-bit value and a double, hold
      // guide type and zone. The first 40 bytes are a complete shorter form without them.
      w.f64(72).u32(9).u16(1).f64(5).u32(6).u16(1).zeros(12).u32(1).f64(3);
      w.b.resize(size);
      return w.b;
    };
    // Sizes just beside the two known ones, 39, 41 and 51, must be refused even where enough bytes
    // for the short form are present; the length decides which form it is.
    for (size_t size : {39u, 40u, 41u, 51u, 52u}) b.add_chunks(static_cast<uint32_t>(size), 13057, {{13064, record(size)}});
    b.add_chunks(60, 13057, {{13064, record(52)}, {11309, W(be).u32(1).b}, {5156, W(be).u32(1).u32(1).u32(8).b}});
    b.add(61, 13057, {});
    Db db(b);
    ReaderContext& ctx = db.ctx();
    auto g40 = read_indd_guide(ctx, 40, 3);
    ASSERT_TRUE(g40 && *g40);
    EXPECT_EQ((*g40)->location, 72);
    EXPECT_EQ((*g40)->page_uid, 9u);
    EXPECT_TRUE((*g40)->horizontal);
    EXPECT_EQ((*g40)->color_code, 6u);
    EXPECT_TRUE((*g40)->fit_to_page);
    EXPECT_EQ((*g40)->layer_uid, 3u);
    EXPECT_FALSE((*g40)->guide_type);
    auto g52 = read_indd_guide(ctx, 60, 3);
    EXPECT_EQ((*g52)->guide_type, 1u);
    EXPECT_EQ((*g52)->guide_zone, 3);
    EXPECT_TRUE((*g52)->locked);
    EXPECT_EQ((*g52)->overridden_props, (std::pair<uint32_t, std::vector<uint32_t>>{1, {8}}));
    // Guide 61 has no record at all and is dropped silently, so the notes below mention the three
    // odd sizes but not 61.
    for (uint32_t dropped : {39u, 41u, 51u, 61u}) EXPECT_FALSE(*read_indd_guide(ctx, dropped, 3));
    EXPECT_TRUE(ctx.warnings.empty());
    EXPECT_EQ(ctx.notes, (std::vector<std::string>{"guide 39: guide record of 39 bytes is not known; left out",
                                                   "guide 41: guide record of 41 bytes is not known; left out",
                                                   "guide 51: guide record of 51 bytes is not known; left out"}));
  }
}

namespace {

const std::filesystem::path kSample = std::filesystem::path(QM_SHARED_DIR) / "corpus/metanorma/sample-with-image";

// A file that cannot be opened gives an empty vector and no failure here.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// What the test compares of a page item or page: its kind, its story and thread neighbours
// (frames), and its box on the spread.
struct Seen {
  std::string kind;
  std::string story, previous, next;
  std::array<double, 4> box{};  // left, top, right, bottom
};

using Transform6 = std::array<double, 6>;

// Applies inner first, then outer, with x' = a*x + c*y + e and y' = b*x + d*y + f. For example, a
// move of 100 across around a doubling with a move of 5 gives a scale of 2 and an offset of 1 * 5
// + 100 = 105; swapping the arguments would give 205.
Transform6 compose(const Transform6& outer, const Transform6& inner) {
  const auto& [a, b, c, d, e, f] = outer;
  return {a * inner[0] + c * inner[1], b * inner[0] + d * inner[1], a * inner[2] + c * inner[3],
          b * inner[2] + d * inner[3], a * inner[4] + c * inner[5] + e, b * inner[4] + d * inner[5] + f};
}

// Maps the four corners and takes their extremes, since a rotation can make any corner the
// leftmost or topmost. For a turned item this can exceed the tight box of its outline, which does
// no harm as long as both sides are measured this way.
std::array<double, 4> mapped_box(const Transform6& m, double l, double t, double r, double btm) {
  std::array<double, 4> box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (auto [x, y] : {std::pair{l, t}, std::pair{r, t}, std::pair{l, btm}, std::pair{r, btm}}) {
    double mx = m[0] * x + m[2] * y + m[4], my = m[1] * x + m[3] * y + m[5];
    box = {std::min(box[0], mx), std::min(box[1], my), std::max(box[2], mx), std::max(box[3], my)};
  }
  return box;
}

// Writes uids the way IDML does in its Self and thread attributes, with n for no reference, so ids
// from the two formats compare as plain strings.
std::string ref(std::optional<uint32_t> uid) { return uid ? "u" + hex_lower(*uid) : "n"; }

void collect_idml(const pugi::xml_node& parent, const Transform6& outer, std::map<std::string, Seen>& out) {
  for (pugi::xml_node e : parent.children()) {
    std::string_view name = e.name();
    bool item = name == "TextFrame" || name == "Rectangle" || name == "Oval" || name == "Polygon" ||
                name == "GraphicLine" || name == "Group";
    if (!item && name != "Page") continue;
    // Transforms are relative to the parent, so the spread's or group's own must be folded in
    // before boxes can be compared on the spread.
    Transform6 m = compose(outer, idml::layout::parse_transform(e.attribute("ItemTransform").value()).value());
    Seen s;
    s.kind = std::string(name);
    if (name == "Page") {
      auto g = idml::layout::parse_f64_list(e.attribute("GeometricBounds").value());  // top left bottom right
      s.box = mapped_box(m, g[1], g[0], g[3], g[2]);
    } else {
      double l = INFINITY, t = INFINITY, r = -INFINITY, btm = -INFINITY;
      idml::layout::for_each_descendant(e, [&](const pugi::xml_node& p) {
        if (std::string_view(p.name()) != "PathPointType") return;
        // Anchors alone are measured, whereas item_bounds follows the curves. The two agree as
        // long as no curve bulges past its anchors.
        auto xy = idml::layout::parse_f64_list(p.attribute("Anchor").value());
        l = std::min(l, xy[0]), t = std::min(t, xy[1]), r = std::max(r, xy[0]), btm = std::max(btm, xy[1]);
      });
      // Without an anchor the limits keep their infinite start values and l stays above r; the box
      // then remains zeros, as it does for an item without bounds on the other side.
      if (l <= r) s.box = mapped_box(m, l, t, r, btm);
    }
    if (name == "TextFrame") {
      s.story = e.attribute("ParentStory").value();
      s.previous = e.attribute("PreviousTextFrame").value();
      s.next = e.attribute("NextTextFrame").value();
    }
    out[e.attribute("Self").value()] = s;
    if (name == "Group") collect_idml(e, m, out);
  }
}

Transform6 six(const ItemTransform& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

void collect_indd(const InddPageItem& item, const Transform6& outer, std::map<std::string, Seen>& out) {
  // Ordered by shape_kind, 0 to 3, with IDML element names; reordering would break the comparison
  // of kinds.
  static const char* const kShapes[] = {"Rectangle", "Oval", "Polygon", "GraphicLine"};
  Seen s;
  if (const auto* frame = std::get_if<InddTextFrame>(&item.content)) {
    s.kind = "TextFrame";
    s.story = ref(frame->story_uid);
    s.previous = ref(frame->previous_item);
    s.next = ref(frame->next_item);
  } else if (const auto* shape = std::get_if<InddShape>(&item.content)) {
    s.kind = kShapes[std::min<int>(shape->shape_kind, 3)];
  } else if (std::holds_alternative<InddGroup>(item.content)) {
    s.kind = "Group";
  }
  // item_bounds applies the item's transform and includes its children. Working on a copy without
  // either leaves the box of the item's own path, and the full transform is applied once
  // afterwards; keeping it here would apply it twice.
  InddPageItem alone = item;
  alone.children.clear();
  alone.transform = {};
  if (auto b = item_bounds(alone, 0))
    s.box = mapped_box(compose(outer, six(item.transform)), b->min_x, b->min_y, b->max_x, b->max_y);
  out[ref(item.uid)] = s;
  for (const InddPageItem& child : item.children) collect_indd(child, compose(outer, six(item.transform)), out);
}

}  // namespace

TEST(InddItemCorpus, SampleWithImagePagesAndFramesMatchTheIdmlTwin) {
  auto bytes = file_bytes(kSample / "sample-with-image.indd");
  auto opened = InddDatabase::open(bytes);
  ASSERT_TRUE(opened) << opened.error().display();
  ReaderContext context(opened->database);
  auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_TRUE(doc->warnings.empty()) << ::testing::PrintToString(doc->warnings);

  std::map<std::string, Seen> ours, twin;
  // Page and item transforms are relative to their spread, so the spread's transform is the
  // outermost one for both.
  for (const InddSpread& spread : doc->spreads) {
    Transform6 m = six(spread.transform);
    for (const PageRecord& page : spread.pages)
      ours[ref(page.uid)] = {"Page", "", "", "", mapped_box(compose(m, six(page.transform)), page.bounds[0],
                                                            page.bounds[1], page.bounds[2], page.bounds[3])};
    for (const InddPageItem& item : spread.items) collect_indd(item, m, ours);
  }
  auto idml_bytes = file_bytes(kSample / "sample-with-image.idml");
  auto zip = support::ZipReader::open(idml_bytes);
  ASSERT_TRUE(zip);
  for (const auto& entry : zip->entries()) {
    // Matches the start of the entry name, which keeps out MasterSpreads/ as well as the other
    // parts of the package.
    if (entry.name.rfind("Spreads/", 0) != 0) continue;
    auto part = zip->read(entry, 1 << 26);
    auto xml = support::parse_xml(std::string_view(reinterpret_cast<const char*>(part->data()), part->size()));
    // The root element of a spread part is a wrapper; the spread itself is its child.
    pugi::xml_node spread = xml.value()->document_element().child("Spread");
    collect_idml(spread, compose({1, 0, 0, 1, 0, 0}, idml::layout::parse_transform(spread.attribute("ItemTransform").value()).value()),
                 twin);
  }

  size_t frames = 0, pages = 0;
  // Adds 1 to frames for a text frame and 1 to pages for a page. Other kinds also pick pages but
  // add 0, so they are not counted.
  for (const auto& [uid, s] : twin) (s.kind == "TextFrame" ? frames : pages) += s.kind == "TextFrame" || s.kind == "Page";
  EXPECT_EQ(frames, 7u);
  EXPECT_EQ(pages, 2u);
  // The loop below looks up the ids of the IDML side, so an extra item on our side would go
  // unnoticed without this check. The fixed counts before it guard against two empty maps
  // agreeing.
  ASSERT_EQ(ours.size(), twin.size());
  for (const auto& [uid, want] : twin) {
    auto found = ours.find(uid);
    ASSERT_NE(found, ours.end()) << uid;
    const Seen& got = found->second;
    EXPECT_EQ(got.kind, want.kind) << uid;
    EXPECT_EQ(got.story, want.story) << uid;
    EXPECT_EQ(got.previous, want.previous) << uid;
    EXPECT_EQ(got.next, want.next) << uid;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.box[i], want.box[i], 0.01) << uid << " edge " << i;
  }
}

TEST(InddItemSettings, SettingsLabelsAndDefaults) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    W name = b.w();
    name.flagged(1, u"Grp");
    W overrides = b.w();
    overrides.u32(0).u32(2).u32(3).u32(7);
    // Encodes key and value lists: an entry count, then for each entry the key length and key,
    // three zero bytes, a 16-bit value count, and the values with a one byte length. Values longer
    // than 255 characters would not fit.
    auto key_values = [&](const std::vector<std::pair<std::u16string, std::vector<std::string>>>& entries) {
      W w = b.w();
      w.u32(static_cast<uint32_t>(entries.size()));
      for (const auto& [key, values] : entries) {
        w.u32(static_cast<uint32_t>(key.size())).segments(key).zeros(3).u16(static_cast<uint16_t>(values.size()));
        for (const std::string& v : values) w.u8(static_cast<uint8_t>(v.size())).text(v);
      }
      return w.b;
    };
    b.add_chunks(10, kGroup, {{1048, name.b},
                              {5156, overrides.b},
                              {347, W(be).u32(5).u32(0).u32(0).b},
                              {11314, W(be).u16(0).b},
                              {11309, W(be).u32(1).b},
                              {139816, {0x71}},
                              {138574, W(be).u32(1).u32(4).u32(5).b},
                              {5667, W(be).u16(1).b},
                              {804, W(be).u32(6).u32(9).b},
                              {123489, W(be).f64(0).f64(0).f64(0).f64(1.5).b},
                              {123488, W(be).u16(1).b},
                              {123435, key_values({{u"Other", {"1"}}, {u"CustomSizeType", {"3", "9"}}})},
                              {137989, W(be).u32(2).u32(40).u32(41).b},
                              {11275, W(be).u32(0xDEAD).b}});
    b.add(5, 5121, {});
    // Chunk 804 of item 10 names object 6, whose chunk 770 leads on to 7, while item 12 names 7
    // directly. Both must report grouping layer 7, but item 12's record ends before a position.
    b.add_chunks(6, 769, {{770, W(be).u32(7).b}});
    b.add(7, 770, {});
    // Short flag chunks, crops of zeros and a change count list that does not fit.
    b.add_chunks(11, kSpline, {{11280, {}}});
    b.add_chunks(12, kSpline, {{83238, W(be).u32(5).b},
                               {5165, W(be).u32(1).b},
                               {11314, {0}},
                               {123489, W(be).f64(0).f64(-0.0).f64(0).f64(0).b},
                               {804, W(be).u32(7).b},
                               {25092, W(be).u16(1).u32(0).b}});
    // Each counted entry is a pair of values, as item 10 shows with a count of 1 for 4 and 5. A
    // count of 2 needs 16 bytes and has 8, so the count is refused.
    b.add_chunks(13, kSpline, {{138579, W(be).u32(2).u32(4).u32(5).b}});
    b.add_chunks(14, kSpline, {{138576, W(be).u32(1).u32(4).b}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto group = read_indd_item_settings(ctx, 10);
    ASSERT_TRUE(group) << group.error().display();
    EXPECT_EQ(group->name, "Grp");
    EXPECT_TRUE(group->name_is_builtin);
    EXPECT_EQ(group->override_marker, 0u);
    EXPECT_EQ(group->overridden_props, (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(group->allow_overrides, true);
    EXPECT_TRUE(group->hidden);
    EXPECT_TRUE(group->locked);
    EXPECT_EQ(group->layout_constraints, 0x71);
    EXPECT_EQ(group->parent_change_counts, (std::vector<uint32_t>{4, 5}));
    EXPECT_TRUE(group->has_content_type);
    EXPECT_EQ(group->grouping_layer_position, 9u);
    EXPECT_EQ(group->grouping_layer, 7u);
    EXPECT_EQ(group->frame_fitting_crops, (Rect{0, 0, 0, 1.5}));
    EXPECT_TRUE(group->frame_fitting_flag_1);
    // The key is found after an unrelated entry, and the first of its two values, 3, is the one
    // used.
    EXPECT_EQ(group->custom_size_type, 3u);

    auto plain = read_indd_item_settings(ctx, 12);
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->allow_overrides, false);
    EXPECT_FALSE(plain->hidden);
    EXPECT_FALSE(plain->frame_fitting_crops);
    EXPECT_EQ(plain->grouping_layer, 7u);
    EXPECT_FALSE(plain->grouping_layer_position);
    // Success gives an empty string, which cannot match an expected message. The text member lacks
    // the "corrupt database: " prefix that display() puts in front.
    auto failed = [&](uint32_t uid) { auto s = read_indd_item_settings(ctx, uid); return s ? std::string() : s.error().text; };
    EXPECT_EQ(failed(11), "chunk data ends while reading bytes at 0");
    // The count of 1 is accepted here, and the second value of the pair is then missing at offset
    // 8.
    EXPECT_EQ(read_indd_change_counts(ctx, 14, 138576).error().text, "chunk data ends while reading bytes at 8");
    EXPECT_EQ(failed(13), "item 13: 2 change counts");

    // In the tree: the group's bad label and the spline's failed settings are warned about.
    auto tree = read_indd_item_tree(ctx, 10, std::nullopt);
    ASSERT_TRUE(tree && *tree);
    EXPECT_EQ((*tree)->settings.name, "Grp");
    EXPECT_EQ((*tree)->article_children, (std::vector<uint32_t>{40, 41}));
    EXPECT_TRUE((*tree)->labels.empty());
    auto spline = read_indd_item_tree(ctx, 11, std::nullopt);
    ASSERT_TRUE(spline && *spline);
    // Settings that fail to read on their own reach the caller as an error; within the tree the
    // item stays, with default settings and a warning.
    EXPECT_FALSE((*spline)->settings.name);
    auto short_label = read_indd_item_tree(ctx, 12, std::nullopt);
    ASSERT_TRUE(short_label && *short_label);
    EXPECT_TRUE((*short_label)->labels.empty());
    ASSERT_EQ(ctx.warnings.size(), 2u) << ::testing::PrintToString(ctx.warnings);
    EXPECT_EQ(ctx.warnings[0].rfind("item 10: label left out: ", 0), 0u) << ctx.warnings[0];
    EXPECT_EQ(ctx.warnings[1], "item 11: settings left out: corrupt database: chunk data ends while reading bytes at 0");
  }
}

TEST(InddItemSettings, CustomSizeType) {
  using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // The value must be a whole decimal number that fits 32 bits. A leading plus is accepted, but a
  // minus, a trailing space or a lone plus is not, and 4294967296 is one too large. In the last
  // case the first matching key decides: it has no values, and the later entry with 2 is not
  // consulted.
  const std::pair<Entries, std::optional<uint32_t>> cases[] = {
      {{{"Other", {"1"}}, {"CustomSizeType", {"3", "9"}}}, 3},
      {{{"CustomSizeType", {"+4"}}}, 4},
      {{{"CustomSizeType", {"4 "}}}, std::nullopt},
      {{{"CustomSizeType", {"-4"}}}, std::nullopt},
      {{{"CustomSizeType", {""}}}, std::nullopt},
      {{{"CustomSizeType", {"+"}}}, std::nullopt},
      {{{"CustomSizeType", {"4294967296"}}}, std::nullopt},
      {{{"CustomSizeType", {}}, {"CustomSizeType", {"2"}}}, std::nullopt},
  };
  for (const auto& [entries, want] : cases) EXPECT_EQ(custom_size_type_of(entries), want) << entries[0].second.size();
}

TEST(InddPlacedGraphics, RecordsAndDamage) {
  for (bool be : {false, true}) {
    DatabaseBuilder b(be);
    constexpr uint32_t kImage = 5890, kSvg = 26169;
    W info = b.w();
    // Three tagged entries, each with a tag, a length, a zero byte and data. The resolution is
    // stored in the upper 16 bits, so 72 << 16 is read as 72. Entry 0x67 carries the color space
    // 2.
    info.u32(3).u32(0x6C).u32(4).u8(0).u32(72u << 16).u32(0x67).u32(4).u8(0).u32(2).u32(0x7D).u32(3).u8(0).u8(2).u8('a').u8(0x7F);
    W clipping = b.w();
    clipping.u32(1).f64(2).f64(3).u8(9).zeros(2).u16(4).u8(2);
    W contour = b.w();
    contour.u32(4).zeros(13).u8(5);
    W layers = b.w();
    layers.u16(1).zeros(8).u32(3);
    // After a 14 byte header 45 bytes remain, but three layers need at least 60, as the five
    // 32-bit values in each take 20 without its name.
    layers.b.resize(59);
    b.add_chunks(40, kImage, {{337, transform_bytes(be, {1, 0, 0, 1, 0, 0}, 40)}});
    b.add_chunks(41, kImage, {{5683, W(be).f64(1).f64(2).f64(3).f64(4).b},
                              {35867, W(be).u32(1).b},
                              {5901, W(be).u32(60).b},
                              {11290, clipping.b},
                              {5675, W(be).u32(1).b},  // a path that ends early
                              {14141, contour.b},
                              {5896, info.b},
                              {6010, layers.b},
                              {5908, W(be).u32(0).u16(2).u16(0).flagged(0, u"A").b},
                              {9499, W(be).u32(3).u16(0).u8(1).u8(0).u32(2).b}});
    // Image 41 points to object 60, which points to 61, and SVG 42 points to 61 directly. No
    // object 61 is added, so both routes end without contents and without an error.
    b.add_chunks(60, 5896, {{281, W(be).u32(61).b}});
    b.add_chunks(42, kSvg, {{35875, W(be).u32(61).b}});
    b.add_chunks(50, kSpline, {{347, child_list(be, {41})}});
    Db db(b);
    ReaderContext& ctx = db.ctx();

    auto spline = read_indd_graphic_item(ctx, 50);
    ASSERT_TRUE(spline);
    // An object that is no graphic is an empty result, not a failure. Graphic 40, with its
    // transform cut short, is a failure.
    EXPECT_FALSE(*spline);
    auto cut = read_indd_graphic_item(ctx, 40);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text, "chunk data ends while reading bytes at 40");
    auto svg = read_indd_graphic_item(ctx, 42);
    ASSERT_TRUE(svg && *svg);
    EXPECT_FALSE((*svg)->contents);

    auto frame = read_indd_item_tree(ctx, 50, std::nullopt);
    ASSERT_TRUE(frame && *frame);
    // A placed graphic in the child list ends up in the frame's graphics.
    ASSERT_EQ((*frame)->graphics.size(), 1u);
    const InddPlacedGraphic& g = (*frame)->graphics[0];
    EXPECT_EQ(g.kind, InddGraphicKind::Image);
    EXPECT_EQ(g.graphic_bounds, (Rect{1, 2, 3, 4}));
    EXPECT_FALSE(g.contents);
    ASSERT_TRUE(g.clipping);
    EXPECT_EQ(g.clipping->tolerance, 2);
    EXPECT_EQ(g.clipping->index, 4);
    EXPECT_EQ(g.clipping->flags, 2);
    // A damaged optional part costs just that part: the clipping settings stay although their path
    // is lost, and the two losses are the two warnings checked at the end.
    EXPECT_TRUE(g.clipping_path.empty());
    EXPECT_EQ(g.contour_type, 4u);
    EXPECT_EQ(g.contour_inside_edges, 2);
    ASSERT_TRUE(g.image_info);
    EXPECT_FALSE(g.image_info->has_ppi);
    EXPECT_EQ(g.image_info->ppi_x, 72);
    EXPECT_EQ(g.image_info->color_space, 2u);
    EXPECT_FALSE(g.image_info->path_name);
    EXPECT_FALSE(g.graphic_layers);
    EXPECT_FALSE(g.io_preference);
    ASSERT_TRUE(g.pdf_attributes);
    EXPECT_EQ(g.pdf_attributes->transparent_background, 1);
    EXPECT_EQ(g.pdf_attributes->crop, 2u);
    ASSERT_EQ(ctx.warnings.size(), 2u) << ::testing::PrintToString(ctx.warnings);
    EXPECT_EQ(ctx.warnings[0].rfind("graphic 41: clipping path not read (", 0), 0u) << ctx.warnings[0];
    EXPECT_EQ(ctx.warnings[1], "graphic 41: layers left out: corrupt database: 3 graphic layers");
  }
}

TEST(InddGraphicItems, GraphicLayerRecords) {
  for (bool be : {false, true}) {
    W one(be);
    // A 16-bit value, eight bytes and the count make a 14 byte header. The layer after it has its
    // name, then the id 7, the original visibility 1, two further values and the flags 8.
    one.u16(1).zeros(8).u32(1).flagged(0, u"Ink").u32(7).u32(1).u32(0).u32(0).u32(8);
    struct Case {
      std::vector<uint8_t> bytes;
      size_t layers;
      bool flag;
    } cases[] = {
        {{}, 0, false},
        {{0, 0, 0, 0}, 0, false},  // InDesign CS: an image without layers
        {W(be).u16(1).zeros(8).u8(0).b, 0, false},  // ends before its count
        {W(be).u16(1).zeros(8).u32(0).b, 0, true},
        {one.b, 1, true},
    };
    for (const Case& c : cases) {
      auto read = read_indd_graphic_layers(be, 2, c.bytes);
      ASSERT_TRUE(read) << c.bytes.size() << ": " << read.error().display();
      EXPECT_EQ(read->first.size(), c.layers) << c.bytes.size();
      // The second result tells whether the record reached as far as its count: false for input
      // that ends earlier, true for a complete header even with no layers in it.
      EXPECT_EQ(read->second, c.flag) << c.bytes.size();
    }
    auto layer = read_indd_graphic_layers(be, 2, one.b);
    EXPECT_EQ(layer->first[0].name, "Ink");
    EXPECT_EQ(layer->first[0].id, 7u);
    EXPECT_TRUE(layer->first[0].original_visible);
    EXPECT_EQ(layer->first[0].flags, 8u);
    // A count that its bytes cannot hold is still damage.
    std::vector<uint8_t> cut = one.b;
    // Dropping one byte cuts into the last value of the only layer.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(read_indd_graphic_layers(be, 2, cut));
  }
}
