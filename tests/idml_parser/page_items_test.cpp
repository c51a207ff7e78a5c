// The readers of page-item settings: geometry, object styles, corners and clips, effects, frame
// settings, shapes, placed graphics, picture geometry and the frames of anchored objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include "idml/page_items.h"
#include "support/numbers.h"
#include "layout_fixtures.h"

namespace {

namespace L = idml::layout;
using qmtest::path_xml;
using qmtest::rect_path;
using qmtest::xml;

constexpr double kEps = 1e-9;

// The four numbers are x, y, width and height, so {10, 20, 20, 10} is a corner at (10, 20) with
// size 20 by 10. The assertion on the optional must come first, since reading an empty one is
// undefined. An ASSERT inside a helper leaves the helper, not the test that called it, so the
// caller's later checks still run after a missing box.
void expect_rect(const std::optional<L::Rect>& r, L::Rect want, double eps = 1e-6) {
  ASSERT_TRUE(r);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((*r)[i], want[i], eps) << "index " << i;
}

// ---- geometry --------------------------------------------------------------------------------

TEST(ItemGeometry, NumberListsAndTransforms) {
  // Five tokens give four values: the unreadable one is dropped without ending the list or leaving
  // a gap, so later numbers move up one place.
  EXPECT_EQ(L::parse_f64_list("0 0 x 10 10"), (std::vector<double>{0, 0, 10, 10}));
  // The literal is split before the 3 because a hex escape takes every hex digit that follows it.
  // Written in one piece, the last escape would swallow the 3 and no longer be the second byte of
  // U+00A0.
  EXPECT_EQ(L::parse_f64_list("\t1\xE3\x80\x80 2\xC2\xA0" "3 "), (std::vector<double>{1, 2, 3}));  // U+3000, U+00A0
  // These three words are accepted as numbers in mixed case. The size is asserted before the
  // elements are indexed, and NaN is tested with isnan because it compares unequal even to itself.
  auto special = L::parse_f64_list("inf NaN -Infinity");
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(std::isinf(special[0]) && std::isnan(special[1]) && special[2] < 0);

  // A transform needs exactly six numbers, counted after unreadable tokens are dropped. Four,
  // seven or no numbers give the identity, as does a missing attribute. The last case has seven
  // tokens, but the x falls out and leaves 1 0 0 1 5 7, which is accepted as a move by (5, 7).
  struct Case {
    const char* attr;
    udm::Transform want;
  } cases[] = {{"", udm::kIdentity},
               {" ItemTransform=\"1 0 0 1\"", udm::kIdentity},
               {" ItemTransform=\"1 0 0 1 0 0 0\"", udm::kIdentity},
               {" ItemTransform=\"a b c d e f\"", udm::kIdentity},
               {" ItemTransform=\"1 0 0 1 x 5 7\"", {1, 0, 0, 1, 5, 7}}};
  for (const Case& c : cases) EXPECT_EQ(L::item_transform(xml(std::string("<R") + c.attr + "/>").root()), c.want) << c.attr;
}

// Every number of a list, a point or a transform is the value the decimal parser gives its
// token, bit for bit: short mantissas, mantissas past 2^53, signs, zeros and the rarer forms.
// Elements match by local name, whatever their prefix; other nodes never match, even a
// processing instruction whose target is the name.
TEST(ItemGeometry, ElementsMatchByLocalName) {
  // The local name is what follows the last colon, so idPkg:Rectangle and a:b:Rectangle both
  // match, while Rectangle:x has the local name x. XRectangle, Rect and Rectangles stand in for a
  // wrong match on a suffix, a shorter name or a longer one.
  auto s = xml("<Spread><?Rectangle x?><idPkg:Rectangle/><a:b:Rectangle/><XRectangle/><Rectangle:x/>"
               "<Rect/><Rectangles/>text</Spread>");
  std::vector<std::string> matched;
  for (pugi::xml_node n = s.root().first_child(); n; n = n.next_sibling())
    if (L::is_named(n, "Rectangle")) matched.push_back(n.name());
  EXPECT_EQ(matched, (std::vector<std::string>{"idPkg:Rectangle", "a:b:Rectangle"}));
  EXPECT_EQ(std::string(L::child(s.root(), "Rectangle").name()), "idPkg:Rectangle");
  EXPECT_EQ(std::string(L::child(s.root(), "x").name()), "Rectangle:x");
  // The spread does have a text node whose content is this word, but a node's content is not its
  // name, so the look-up gives a null node.
  EXPECT_FALSE(L::child(s.root(), "text"));
  EXPECT_TRUE(L::is_named(s.root(), "Spread"));
  // A null node is a valid argument and simply does not match, so callers can pass the result of a
  // failed look-up straight on.
  EXPECT_FALSE(L::is_named(pugi::xml_node(), "Spread"));
}

// Attributes match by their whole name, the first of a repeated name holding; names of any length,
// and names cut from longer text, are looked up alike.
TEST(ItemGeometry, AttributesMatchByWholeName) {
  const std::string long_name(70, 'L');
  // The parser keeps both Visible attributes in document order, which is what lets the test ask
  // for the first. x:Visible stands before them, so a look-up that ignored prefixes would return p
  // instead of true.
  auto s = xml("<R Self=\"a\" x:Visible=\"p\" Visible=\"true\" Visible=\"false\" ItemLayer=\"\" " + long_name +
               "=\"long\"/>");
  const pugi::xml_node r = s.root();
  // An empty value and a missing attribute differ: ItemLayer gives an empty string, an absent name
  // gives nullopt. Names are views and need not end in a NUL. "Self\0x" is six characters long and
  // must not match Self, though a C string comparison would stop after four. The first nine
  // characters of ItemLayerOfThePage are ItemLayer, and must match although more text follows in
  // memory.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> want;
  } cases[] = {{"Self", "a"},
               {"Visible", "true"},
               {"x:Visible", "p"},
               {"ItemLayer", ""},
               {"Sel", std::nullopt},
               {"SelfX", std::nullopt},
               {"", std::nullopt},
               {std::string_view("Self\0x", 6), std::nullopt},
               {std::string_view("ItemLayerOfThePage").substr(0, 9), ""},
               {long_name, "long"},
               {std::string_view(long_name).substr(1), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(L::attr(r, c.name), c.want) << c.name;
  EXPECT_EQ(L::attr(pugi::xml_node(), "Self"), std::nullopt);
  EXPECT_TRUE(L::attr_is(r, "Visible", "true"));
}

// Both walks give the elements below the root in document order, never the root, text, comments
// or processing instructions, nor anything after the root; the skipping walk leaves out the
// children of the elements it is told to skip.
TEST(ItemGeometry, DescendantWalksInDocumentOrder) {
  // After is a sibling of the walked Spread, so a walk that climbs back up one level too far would
  // report it. The text, the comment and the processing instruction sit between elements to show
  // that they neither appear in the list nor end the walk.
  auto s = xml("<Doc><Spread Self=\"s\">text<a><b><c/></b><?pi x?><d/></a><!--note--><e>t<f/></e></Spread><After/></Doc>");
  pugi::xml_node spread = s.root().first_child();
  std::vector<std::string> all, skipping;
  L::for_each_descendant(spread, [&](const pugi::xml_node& n) { all.push_back(n.name()); });
  // The callback's result decides whether the walk goes down into the node just reported. The node
  // itself has already been recorded by then, so b appears in the list and its child c does not.
  // Its sibling d is still reached.
  L::visit_descendants(spread, [&](const pugi::xml_node& n) {
    skipping.push_back(n.name());
    return std::string_view(n.name()) != "b";
  });
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(skipping, (std::vector<std::string>{"a", "b", "d", "e", "f"}));
  all.clear();
  // A leaf and a null node both give no calls. They share one cleared vector, so a single stray
  // call from either walk would fail the check below.
  L::for_each_descendant(spread.child("e").child("f"), [&](const pugi::xml_node& n) { all.push_back(n.name()); });
  L::for_each_descendant(pugi::xml_node(), [&](const pugi::xml_node& n) { all.push_back(n.name()); });
  EXPECT_TRUE(all.empty());
}

TEST(ItemGeometry, ListNumbersMatchTheDecimalParser) {
  // The tokens sit at the edges of what a double can hold. 9007199254740993 is 2^53 + 1 and has no
  // exact double, so it rounds to 9007199254740992, the next token. Others have more digits than a
  // 64-bit integer holds, long runs of leading or trailing zeros, a bare point at either end, and
  // the largest and smallest positive doubles.
  const char* tokens[] = {"0", "-0", "+0", "-0.0", "1", "+1.5", "-170.0787401574803", "-170.07874015748031",
                          "283.46456692913387", "9007199254740993", "9007199254740992", "0.1", "0.30000000000000004",
                          "1234567890123456789", "12345678901234567890", "0.0000000000000000000001",
                          "00000000000000000000000012.5", "1.00000000000000000000000", "5.", ".5", "-.25", "1e3",
                          "-2.5E-3", "1.7976931348623157e308", "4.9e-324", "123456789012345678.9", "-0.000001"};
  for (const char* t : tokens) {
    auto want = support::parse_decimal(t, true);
    ASSERT_TRUE(want) << t;
    auto list = L::parse_f64_list(std::string("  ") + t + " ");
    ASSERT_EQ(list.size(), 1u) << t;
    // Negative zero equals zero under ==, so the sign needs a check of its own. Without it, a
    // reader that turned -0 into 0 would pass.
    EXPECT_EQ(std::signbit(list[0]), std::signbit(*want)) << t;
    EXPECT_EQ(list[0], *want) << t;
    // The same token is read through three entry points: a list, a point with a tab between its
    // numbers, and a transform with a wide space between them. A shortcut in one of them that
    // rounds differently shows up here.
    auto point = L::attr_point(xml(std::string("<P Anchor=\"") + t + "\t" + t + "\"/>").root(), "Anchor");
    ASSERT_TRUE(point) << t;
    EXPECT_EQ((*point)[0], *want) << t;
    EXPECT_EQ(std::signbit((*point)[1]), std::signbit(*want)) << t;
    auto m = L::parse_transform(std::string("1 0 0 1 ") + t + "\xE3\x80\x80" + t);  // U+3000 between
    ASSERT_TRUE(m) << t;
    EXPECT_EQ((*m)[4], *want) << t;
    EXPECT_EQ((*m)[5], *want) << t;
  }
  // Tokens that are not numbers are dropped; a sign or point alone is not a number.
  EXPECT_EQ(L::parse_f64_list("- . +. 1.2.3 1-2 7"), (std::vector<double>{7}));
  // A point needs exactly two numbers once unreadable tokens are gone. "1 x 2" therefore gives (1,
  // 2), while three numbers give no point instead of the first two.
  EXPECT_EQ(L::attr_point(xml("<P Anchor=\"1 x 2\"/>").root(), "Anchor"), (L::Point{1, 2}));
  EXPECT_FALSE(L::attr_point(xml("<P Anchor=\"1 2 3\"/>").root(), "Anchor"));
}

// An item's box is taken after its own transform and those of its ancestors below the stop. The
// rectangle of 10 by 5 is doubled to 20 by 10 and moved by the group to (10, 20); the spread's own
// move by 500 is left out because the spread is the stop. For the arc, the control heights 0, -30,
// -30, 0 give 0.75 times -30 at the middle, which is -22.5.
TEST(ItemGeometry, BoxesAreTightAndComposedUpToTheStop) {
  // A group moved by (10, 20) holding a rectangle scaled by 2; Properties between changes nothing.
  auto s = xml("<Spread ItemTransform=\"1 0 0 1 500 500\"><Group ItemTransform=\"1 0 0 1 10 20\"><Properties/>"
               "<Rectangle Self=\"r\" ItemTransform=\"2 0 0 2 0 0\">" + rect_path(0, 0, 10, 5) +
               "</Rectangle></Group><Oval Self=\"c\">" + qmtest::circle_xml(50, 50, 20) +
               "</Oval><GraphicLine Self=\"arc\">" +
               qmtest::curve_xml({{{0, 0}, {0, 0}, {0, -30}}, {{100, 0}, {100, -30}, {100, 0}}}, true) +
               "</GraphicLine><GraphicLine Self=\"dot\">" + path_xml({{5, 6}}, true) + "</GraphicLine></Spread>");
  pugi::xml_node spread = s.root();
  expect_rect(L::item_path_bounds(s.at("r"), spread), {10, 20, 20, 10});
  // A stop element that is not an ancestor: every transform up to the root applies.
  expect_rect(L::item_path_bounds(s.at("r"), s.at("c")), {510, 520, 20, 10});
  expect_rect(L::item_path_bounds(s.at("c"), spread), {30, 30, 40, 40});
  // The curve's peak, not its control polygon.
  expect_rect(L::item_path_bounds(s.at("arc"), spread), {0, -22.5, 100, 22.5});
  // One point is enough for a box. It has zero width and height but is still present, so a caller
  // cannot take an empty size to mean that there is no geometry.
  expect_rect(L::item_path_bounds(s.at("dot"), spread), {5, 6, 0, 0});
}

// The ancestor cache composes an item's transform up to the stop as accumulated_transform does,
// to the bit (the sign of a zero included): a missing ItemTransform is skipped, a malformed one
// counts as the identity.
TEST(ItemGeometry, CachedTransformsComposeAsTheWalkDoes) {
  udm::Document d = udm::Document::make("idml");
  auto s = xml("<Spread ItemTransform=\"1 0 0 1 500 500\"><Group Self=\"g\" ItemTransform=\"-0 1 -1 -0 0.1 -0\">"
               "<Group Self=\"bad\" ItemTransform=\"1 0 x\"><Group Self=\"none\">"
               "<Rectangle Self=\"r\" ItemTransform=\"0.3 -0 0 3 -0 0.7\"/><Oval Self=\"o\"/>"
               "<TextFrame Self=\"t\" ItemTransform=\"oops\"/></Group></Group></Group></Spread>");
  // One cache answers all six look-ups below, parents as well as children. A value kept for one
  // item must therefore not leak into the answer for another.
  L::AncestorCache cache(s.root(), d);
  for (const char* self : {"g", "bad", "none", "r", "o", "t"}) {
    const L::Transform want = L::accumulated_transform(s.at(self), s.root());
    const L::Transform got = cache.accumulated(s.at(self));
    // The bytes are compared because == would accept 0 for -0. The attributes hold several
    // negative zeros for this purpose, and the sign that comes out depends on the order in which
    // the matrices are multiplied.
    EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0) << self;
  }
  // Two cases that act alike in a product are kept apart here: a group without ItemTransform has
  // no transform of its own, while one with a malformed attribute has the identity.
  EXPECT_EQ(cache.own_transform(s.at("none")), std::nullopt);
  EXPECT_EQ(cache.own_transform(s.at("bad")), udm::kIdentity);
  // The attribute has -0 in two places and the expected value has 0. They still compare equal,
  // since == ignores the sign of zero.
  EXPECT_EQ(cache.own_transform(s.at("r")), (L::Transform{0.3, 0, 0, 3, 0, 0.7}));
}

// The readers that take an item's points read once agree with the walks over its elements: the
// box walks every GeometryPathType below the PathGeometry and skips points without an anchor; the
// shape and the picture outline take the direct children only and give up on such a point.
TEST(ItemGeometry, PathsReadOnceServeEveryReader) {
  const std::string point_without_anchor =
      "<Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>"
      "<PathPointType Anchor=\"0 0\"/><PathPointType LeftDirection=\"5 5\"/><PathPointType Anchor=\"10 0\" "
      "LeftDirection=\"x\" RightDirection=\"12 -8\"/></PathPointArray></GeometryPathType></PathGeometry></Properties>";
  const std::string nested =
      "<Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>"
      "<PathPointType Anchor=\"0 0\"/><PathPointType Anchor=\"0 10\"/><PathPointType Anchor=\"10 10\"/>"
      "</PathPointArray><GeometryPathType PathOpen=\"true\"><PathPointArray><PathPointType Anchor=\"200 -50\"/>"
      "</PathPointArray></GeometryPathType></GeometryPathType></PathGeometry></Properties>";
  // A rectangle and an open path in one PathGeometry.
  const std::string open = path_xml({{20, 20}, {30, 25}, {25, 40}}, true);
  std::string two = rect_path(0, 0, 10, 10);
  // The slice runs from the open path's GeometryPathType up to its closing PathGeometry tag.
  // Inserted before the same closing tag in the rectangle's XML, it gives one geometry with two
  // sibling paths, both direct children.
  const size_t from = open.find("<GeometryPathType");
  two.insert(two.find("</PathGeometry>"), open.substr(from, open.find("</PathGeometry>") - from));
  struct Case {
    const char* name;
    std::string geometry;
    std::vector<bool> direct;  // one per GeometryPathType read, in document order
    int shape_points;          // points of the shape, -1 for none
    bool shaped;               // frame_path_test
    bool outline;              // frame_clip_in_picture gives one
  };
  // The shape's point count adds up its direct paths: two paths give 4 + 3 = 7, and the path
  // nested in another is left out, so that case stays at 4. The point without an anchor sets two
  // readers apart: the frame test still calls the path shaped, yet there is neither a shape nor an
  // outline for it.
  const Case cases[] = {
      {"rectangle", rect_path(0, 0, 100, 50), {true}, 4, false, false},
      {"circle", qmtest::circle_xml(50, 50, 50), {true}, 4, true, true},
      {"open curve", qmtest::curve_xml({{{0, 0}, {0, 0}, {0, -30}}, {{100, 0}, {100, -30}, {100, 0}}}, true), {true}, 2, true, true},
      {"two paths", two, {true, true}, 7, true, true},
      {"point without anchor", point_without_anchor, {true}, -1, true, false},
      {"path inside a path", nested, {true, false}, 4, true, true},
      {"no geometry", "<Properties/>", {}, -1, false, false},
  };
  udm::Document d = udm::Document::make("idml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The group's move and the frame's uneven matrix make the accumulated transform differ from
    // the identity and from the frame's own. A reader that used the wrong one would give another
    // box.
    auto s = xml("<Spread><Group ItemTransform=\"1 0 0 1 7 -3\"><Rectangle Self=\"f\" ItemTransform=\"0.5 0.25 -0.25 2 3 4\">" +
                 c.geometry + "</Rectangle></Group></Spread>");
    const pugi::xml_node f = s.at("f");
    const L::ItemPaths paths = L::read_item_paths(f);
    std::vector<bool> direct;
    for (const L::GeometryPath& g : paths.paths) direct.push_back(g.direct);
    EXPECT_EQ(direct, c.direct);
    // The box from the points read once is the walk's box, bit for bit.
    EXPECT_EQ(L::path_geometry_bounds(paths, L::accumulated_transform(f, s.root())), L::item_path_bounds(f, s.root()));
    // The second overload starts from the geometry element kept in the points already read. Both
    // are run with the identity too, so a difference caused by reading is not confused with one
    // caused by the transform.
    EXPECT_EQ(L::path_geometry_bounds(paths, udm::kIdentity),
              L::path_geometry_bounds(paths.geometry, udm::kIdentity));
    std::optional<L::Rect> box;
    auto shape = L::read_vector_shape(f, s.root(), d, box, nullptr, paths);
    // -1 stands for no shape at all, which keeps it apart from a shape that has no points.
    int points = -1;
    if (shape) {
      points = 0;
      for (const udm::ShapePath& p : shape->paths) points += int(p.points.size());
    }
    EXPECT_EQ(points, c.shape_points);
    // The shape read while walking the item's elements is the same.
    std::optional<L::Rect> walked_box;
    auto walked = L::read_vector_shape(f, s.root(), d, walked_box);
    // This has to stop the test on a mismatch, because the loop below reads both shapes while it
    // checks just one of them for a value.
    ASSERT_EQ(walked.has_value(), shape.has_value());
    EXPECT_EQ(walked_box, box);
    if (shape)
      for (size_t i = 0; i < shape->paths.size(); ++i) {
        EXPECT_EQ(walked->paths[i].points, shape->paths[i].points);
        EXPECT_EQ(walked->paths[i].open, shape->paths[i].open);
      }
    EXPECT_EQ(L::frame_path_test(paths), c.shaped);
    // The picture box is 300 by 300 about (50, 50), so it runs from -100 to 200 on both axes. No
    // outline comes back for the plain rectangle, for the path with a bad point or for an item
    // without geometry.
    EXPECT_EQ(L::frame_clip_in_picture(f, s.root(), paths, false, false, {50, 50}, 300, 300, 0).has_value(), c.outline);
  }
}

// A mirror is expressed as a horizontal flip, with a rotation if one is still needed. Negating x
// alone is therefore flipped and not rotated, while negating y alone is a horizontal flip plus a
// half turn, so both flags are set. The 0.5 in the third case leaves the two axes no longer at
// right angles, which counts as skew. The move by (5, 5) sets no flag.
TEST(ItemGeometry, TransformTests) {
  struct Case {
    udm::Transform t;
    bool flipped, rotated, skewed;
  } cases[] = {{{-1, 0, 0, 1, 0, 0}, true, false, false},
               {{1, 0, 0, -1, 0, 0}, true, true, false},
               {{1, 0, 0.5, 1, 0, 0}, false, false, true},
               {{0, 1, -1, 0, 0, 0}, false, true, false},
               {{1, 0, 0, 1, 5, 5}, false, false, false}};
  for (const Case& c : cases) {
    L::LinearTest r = L::test_linear(c.t);
    EXPECT_EQ(r.flipped, c.flipped) << c.t[0] << " " << c.t[3];
    EXPECT_EQ(r.rotated, c.rotated) << c.t[0] << " " << c.t[3];
    EXPECT_EQ(r.skewed, c.skewed) << c.t[2];
  }
  // A member turned by 0.005 degrees moves no corner of a 50 pt frame a quarter point: not rotated.
  auto member = [](double deg) {
    double r = deg * M_PI / 180;
    char t[128];
    // Seventeen significant digits carry a double through text unchanged, so the angle under test
    // is the one computed here. For a 50 pt side, 0.005 degrees moves the far end by about 0.004
    // pt and 1 degree by about 0.87 pt, one on each side of the quarter point.
    std::snprintf(t, sizeof t, "%.17g %.17g %.17g %.17g 0 0", std::cos(r), std::sin(r), -std::sin(r), std::cos(r));
    return xml(std::string("<Group><Rectangle ItemTransform=\"") + t + "\">" + rect_path(0, 0, 50, 50) + "</Rectangle></Group>");
  };
  EXPECT_FALSE(L::transform_flags(member(0.005).root()).child_rotated);
  EXPECT_TRUE(L::transform_flags(member(1).root()).child_rotated);
}

TEST(ItemGeometry, HiddenItemsAndOverrideLists) {
  auto s = xml("<Spread><Group Self=\"g\" ItemLayer=\"L1\"><Rectangle Self=\"a\"/><Rectangle Self=\"b\" ItemLayer=\"L2\"/>"
               "</Group><Group Visible=\"false\"><Oval Self=\"c\"/></Group><Oval Self=\"d\" Visible=\"False\"/>"
               "<Page Self=\"p\" OverrideList=\" u1\xE3\x80\x80u2  u1 \"/></Spread>");
  // The layer set holds ids of hidden layers. The walk for an item checks the item and its
  // ancestors below the stop, both for a layer in this set and for Visible set to false, and one
  // hit is enough.
  L::LayerSet hidden{"L1"};
  EXPECT_TRUE(L::is_hidden_item(s.at("a"), s.root(), hidden));   // the group's layer
  EXPECT_TRUE(L::is_hidden_item(s.at("b"), s.root(), hidden));   // a hidden ancestor layer still hides
  EXPECT_FALSE(L::is_hidden_item(s.at("b"), s.at("b"), hidden));  // stop at the item itself
  EXPECT_TRUE(L::is_hidden_item(s.at("c"), s.root(), {}));
  EXPECT_FALSE(L::is_hidden_item(s.at("d"), s.root(), {}));  // only "false" hides
  // The list is split at the wide space as well as at ordinary ones, and the second u1 is not
  // listed again.
  EXPECT_EQ(L::page_override_set(s.at("p")), (std::vector<std::string>{"u1", "u2"}));
}

// ---- object styles ---------------------------------------------------------------------------

udm::Document styled_document() {
  // Four styles cover the look-up paths. A holds a fill tint of 50 and a stroke weight of 3. B is
  // based on A and adds a switch that turns the fill off. C and D are based on each other, and
  // neither holds the values asked for. The page-item default of 30 differs from each style value,
  // so a result shows which source it came from.
  udm::Document d = udm::Document::make("idml");
  udm::PropertyMap a, b, c, e;
  a.insert("FillTint", udm::PropertyValue(50.0));
  a.insert("StrokeWeight", udm::PropertyValue(3.0));
  b.insert("EnableFill", udm::PropertyValue(false));
  c.insert("Unrelated", udm::PropertyValue(1.0));
  d.object_styles.emplace("ObjectStyle/A", qmtest::object_style("ObjectStyle/A", a));
  d.object_styles.emplace("ObjectStyle/B", qmtest::object_style("ObjectStyle/B", b, "ObjectStyle/A"));
  d.object_styles.emplace("ObjectStyle/C", qmtest::object_style("ObjectStyle/C", c, "ObjectStyle/D"));
  d.object_styles.emplace("ObjectStyle/D", qmtest::object_style("ObjectStyle/D", e, "ObjectStyle/C"));
  d.page_item_defaults.fill_tint = 30;
  return d;
}

TEST(ObjectStyles, TintsFollowOwnValueSwitchAndChain) {
  udm::Document d = styled_document();
  // An own tint of -1 counts as not set, so the look-up goes on to the style and finds 50. An own
  // tint of 100 does end the look-up, but is reported as no tint because it changes nothing. A
  // style can be named in full or without its ObjectStyle/ prefix. The text frame reaches 50 by
  // way of B, which has no tint itself, to A.
  struct Case {
    const char* item;
    std::optional<double> fill;
  } cases[] = {{"<Rectangle FillTint=\"-1\" AppliedObjectStyle=\"A\"/>", 50},
               {"<Rectangle FillTint=\"100\" AppliedObjectStyle=\"A\"/>", std::nullopt},
               {"<Rectangle FillTint=\"20\"/>", 20},
               {"<Rectangle AppliedObjectStyle=\"ObjectStyle/B\"/>", 30},  // fill switched off: page-item default
               {"<TextFrame AppliedObjectStyle=\"B\"/>", 50},              // text frames ignore the switch
               {"<Rectangle AppliedObjectStyle=\"C\"/>", std::nullopt}};   // BasedOn cycle, no value
  for (const Case& c : cases) EXPECT_EQ(L::object_style_tint(xml(c.item).root(), d, "Fill"), c.fill) << c.item;
  // B has no stroke weight, so the value comes from A, the style it is based on.
  auto weight = L::applied_object_style(xml("<Rectangle AppliedObjectStyle=\"B\"/>").root(), d, "StrokeWeight");
  ASSERT_TRUE(weight);
  EXPECT_EQ(weight->as_f64(), 3.0);
  // C leads to D and D back to C. The look-up has to notice the cycle and give a null pointer;
  // following the links without a limit would never return.
  EXPECT_EQ(L::style_value_lookup(d.object_styles, "ObjectStyle/C", "Missing"), nullptr);
}

// An item's own attributes are found by their whole name, whatever other names look like them:
// the same length and end letters, a prefix, a longer name; the empty name matches none.
TEST(ObjectStyles, OwnAttributesMatchTheWholeName) {
  udm::Document d = styled_document();
  auto doc = xml("<Rectangle FillTint=\"20\" FillColor=\"Color/Red\" StrokeWeight=\"2\" x:Self=\"u1\" "
                 "AppliedObjectStyle=\"B\"/>");
  // The document is kept in a variable of its own because a pugixml node is a handle that does not
  // own the tree. An item built on a document that is already gone would read freed memory.
  const L::StyledItem item(doc.root(), d);
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"FillTint", "20"},       {"FillColor", "Color/Red"}, {"StrokeWeight", "2"}, {"x:Self", "u1"},
      {"FillTent", std::nullopt}, {"Fill", std::nullopt},     {"FillColorX", std::nullopt},
      {"Self", std::nullopt},   {"", std::nullopt},         {"StrokeColor", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(item.own(name), want) << name;
  // Names that look alike all present, one of them twice: each is found, the first of a name holds.
  auto alike = xml("<Rectangle FillTent=\"a\" FillTint=\"b\" FillTant=\"c\" FillTint=\"d\"/>");
  const L::StyledItem alike_item(alike.root(), d);
  EXPECT_EQ(alike_item.own("FillTent"), "a");
  EXPECT_EQ(alike_item.own("FillTint"), "b");
  EXPECT_EQ(alike_item.own("FillTant"), "c");
  EXPECT_EQ(alike_item.own("FillTunt"), std::nullopt);
  // An absent own attribute leaves the look-up to the style chain.
  ASSERT_TRUE(item.value("StrokeWeight"));
  // The own attribute says 2 and the style chain says 3 by way of B and A, so this shows that the
  // own value wins. The next check leaves the attribute out and gets the 3. Its temporary document
  // lives to the end of the whole expression, which is long enough for the call.
  EXPECT_EQ(item.number("StrokeWeight"), 2.0);
  EXPECT_EQ(L::StyledItem(xml("<Rectangle AppliedObjectStyle=\"B\"/>").root(), d).number("StrokeWeight"), 3.0);
}

// ---- corners and clips -----------------------------------------------------------------------

TEST(Corners, RectanglesAndPolygons) {
  udm::Document d = udm::Document::make("idml");
  // Gives the corner setting of each point on the item's first path, in path order. An empty entry
  // means a sharp corner. The item is the document's root and the stop is a null node, so its own
  // ItemTransform is applied.
  auto corners = [&](const std::string& item) {
    auto s = xml(item);
    auto shape = L::read_vector_shape(s.root(), pugi::xml_node(), d);
    // An ASSERT cannot be used here because it returns without a value, and this lambda returns a
    // vector. The plain check records the failure, and the test of shape below keeps the missing
    // value from being read.
    EXPECT_TRUE(shape) << item;
    std::vector<std::optional<udm::PathCorner>> out;
    if (shape)
      for (const udm::PathPoint& p : shape->paths[0].points) out.push_back(p.corner);
    return out;
  };
  using C = udm::PathCorner;
  // This radius applies when a corner has an option but no radius attribute. With no transform it
  // comes through as it is; under a scale of 2 it doubles, because radii are given in the space
  // the shape is placed in.
  const double k5 = L::kDefaultCornerRadius;
  auto r = corners("<Rectangle TopLeftCornerOption=\"RoundedCorner\">" + rect_path(0, 0, 100, 50) + "</Rectangle>");
  EXPECT_EQ(r, (std::vector<std::optional<C>>{C{k5, udm::CornerKind::Rounded}, {}, {}, {}}));
  r = corners("<Rectangle ItemTransform=\"2 0 0 2 0 0\" TopLeftCornerOption=\"RoundedCorner\">" + rect_path(0, 0, 100, 50) +
              "</Rectangle>");
  EXPECT_DOUBLE_EQ(r[0]->radius_pt, 2 * k5);
  // The path starts at the bottom-right corner.
  r = corners("<Rectangle BottomRightCornerOption=\"BevelCorner\" BottomRightCornerRadius=\"3\">" +
              path_xml({{100, 50}, {100, 0}, {0, 0}, {0, 50}}) + "</Rectangle>");
  EXPECT_EQ(r, (std::vector<std::optional<C>>{C{3, udm::CornerKind::Bevel}, {}, {}, {}}));
  r = corners("<Rectangle TopLeftCornerOption=\"RoundedCorner\" TopLeftCornerRadius=\"0\">" + rect_path(0, 0, 9, 9) +
              "</Rectangle>");
  // A radius of 0 is an explicit value, so the default does not replace it, and a corner without a
  // radius is dropped. All four points stay sharp although the option asks for rounding.
  EXPECT_EQ(r, (std::vector<std::optional<C>>(4)));
  // For a polygon the top-left setting applies to all its corners, since the other corner names
  // mean nothing there. On a closed triangle all three points get the bevel. On an open one the
  // two ends have no corner to cut, so just the middle point gets it. An oval ignores the setting
  // even when its path is a rectangle.
  const std::string bevel = "TopLeftCornerOption=\"BevelCorner\" TopLeftCornerRadius=\"3\"";
  r = corners("<Polygon " + bevel + ">" + path_xml({{0, 0}, {10, 0}, {5, 8}}) + "</Polygon>");
  EXPECT_EQ(r, (std::vector<std::optional<C>>(3, C{3, udm::CornerKind::Bevel})));
  r = corners("<Polygon " + bevel + ">" + path_xml({{0, 0}, {10, 0}, {5, 8}}, true) + "</Polygon>");
  EXPECT_EQ(r, (std::vector<std::optional<C>>{{}, C{3, udm::CornerKind::Bevel}, {}}));
  EXPECT_EQ(corners("<Oval " + bevel + ">" + rect_path(0, 0, 9, 9) + "</Oval>"), (std::vector<std::optional<C>>(4)));
}

// Adds up the areas of the clip's paths after turning their curves into straight pieces. The
// absolute value is needed because the sign of a polygon's area follows its direction. A path
// inside another is added as well, not taken away, so the sum is a true area just for paths that
// do not overlap.
double clip_area(const L::FrameClip& c) {
  double a = 0;
  for (const udm::ShapePath& p : c.paths) a += std::fabs(L::polygon_area(L::flatten_closed_path(p.points)));
  return a;
}

// The picture covers 0 to 100 on both axes, so each frame gives a known cut. The frame from 10 to
// 90 leaves 80 times 80 = 6400. A frame reaching past the picture on all sides cuts nothing and is
// Unchanged, and one that does not touch it leaves the picture Hidden. The circle of radius 40
// comes back as 96 straight pieces. A point count of 0 means the number of points is not checked.
TEST(Clips, PictureBoxInsideTheFramesItIsPastedInto) {
  udm::Document d = udm::Document::make("idml");
  struct Case {
    std::string frame;
    L::FrameClip::Kind kind;
    double area;
    size_t points;
  } cases[] = {
      {"<Rectangle>" + rect_path(10, 10, 90, 90), L::FrameClip::Kind::Clipped, 6400, 4},
      {"<Rectangle>" + rect_path(-10, -10, 110, 110), L::FrameClip::Kind::Unchanged, 0, 0},
      {"<Oval>" + qmtest::circle_xml(50, 50, 40), L::FrameClip::Kind::Clipped, M_PI * 1600, 96},
      {"<Rectangle TopLeftCornerOption=\"InsetCorner\">" + rect_path(10, 10, 90, 90), L::FrameClip::Kind::Unsupported, 0, 0},
      {"<Rectangle>" + rect_path(200, 200, 300, 300), L::FrameClip::Kind::Hidden, 0, 0},
      // Rounded corners on a plain rectangle are rebuilt before the cut.
      {"<Rectangle TopLeftCornerOption=\"RoundedCorner\" TopLeftCornerRadius=\"20\">" + rect_path(10, 10, 90, 90),
       L::FrameClip::Kind::Clipped, 6400 - (400 - M_PI * 100), 0},
  };
  for (const Case& c : cases) {
    // The closing tag is built from the opening one: the name starts after the bracket and ends at
    // the first space or closing bracket. For "<Rectangle>" the bracket is at index 10, so nine
    // characters are taken. The picture sits inside the frame, which makes the frame its ancestor.
    auto s = xml("<Spread>" + c.frame + "<Rectangle Self=\"pic\"/></" + c.frame.substr(1, c.frame.find_first_of(" >") - 1) +
                 "></Spread>");
    L::FrameClip clip = L::graphic_frame_clip(s.at("pic"), s.root(), d, false, false, {50, 50}, 100, 100, 0, nullptr);
    EXPECT_EQ(clip.kind, c.kind) << c.frame;
    // The other kinds have no area to compare, so their cases end with the check of the kind. The
    // tolerance below is one per cent because curves cut into straight pieces lose a little area.
    if (c.kind != L::FrameClip::Kind::Clipped) continue;
    EXPECT_NEAR(clip_area(clip), c.area, c.area * 0.01) << c.frame;
    if (c.points) {
      EXPECT_EQ(clip.paths[0].points.size(), c.points) << c.frame;
    }
  }
  // A picture turned by 90 degrees: the frame is mapped into the picture's own box first.
  auto s = xml("<Spread><Rectangle>" + rect_path(0, 0, 100, 25) + "<Rectangle Self=\"pic\"/></Rectangle></Spread>");
  L::FrameClip turned = L::graphic_frame_clip(s.at("pic"), s.root(), d, false, false, {50, 25}, 100, 50, 90, nullptr);
  ASSERT_EQ(turned.kind, L::FrameClip::Kind::Clipped);
  // The picture is 100 by 50 before the turn, so about its centre (50, 25) it covers 25 to 75
  // across and -25 to 75 down. The frame covers 0 to 100 and 0 to 25. They share 50 by 25, which
  // is 1250, and a turn does not change an area.
  EXPECT_NEAR(clip_area(turned), 1250, 1e-6);
  // Nested frames cut innermost first, then the outer one.
  auto nested = xml("<Spread><Rectangle>" + rect_path(0, 0, 50, 100) + "<Rectangle>" + rect_path(0, 0, 100, 50) +
                    "<Rectangle Self=\"pic\"/></Rectangle></Rectangle></Spread>");
  // The inner frame keeps the upper half of the picture, 100 by 50. The outer one then keeps the
  // left half of that, which leaves 50 by 50 = 2500.
  EXPECT_NEAR(clip_area(L::graphic_frame_clip(nested.at("pic"), nested.root(), d, false, false, {50, 50}, 100, 100, 0, nullptr)),
              2500, 1e-6);
}

// ---- effects ---------------------------------------------------------------------------------

TEST(Effects, OpacityBlendAndDropShadow) {
  udm::Document d = udm::Document::make("idml");
  udm::PropertyMap props;
  props.insert("TS:Opacity", udm::PropertyValue(50.0));
  props.insert("TS:DS:Mode", udm::PropertyValue("Drop"));
  d.object_styles.emplace("ObjectStyle/S", qmtest::object_style("ObjectStyle/S", props));
  // An own TransparencySetting replaces the style's opacity even when it holds no value. The empty
  // one therefore means 100, and the 50 of the style is reached just when the element is missing.
  EXPECT_EQ(L::item_opacity(xml("<Rectangle AppliedObjectStyle=\"S\"><TransparencySetting/></Rectangle>").root(), d), 100);
  EXPECT_EQ(L::item_opacity(xml("<Rectangle AppliedObjectStyle=\"S\"/>").root(), d), 50);
  EXPECT_EQ(L::item_blend_mode(
                xml("<R><TransparencySetting><BlendingSetting BlendMode=\"\"/></TransparencySetting></R>").root(), d),
            std::nullopt);
  auto blend = [&](const char* frame, const char* image) {
    return L::item_opacity_blend(
        xml(std::string("<Rectangle><TransparencySetting><BlendingSetting Opacity=\"") + frame +
            "\"/></TransparencySetting><Image><TransparencySetting><BlendingSetting Opacity=\"" + image +
            "\" BlendMode=\"Multiply\"/></TransparencySetting></Image></Rectangle>")
            .root(),
        d);
  };
  // The opacities of the frame and its picture multiply: 0.5 times 0.5 is 25 per cent. In the last
  // of these checks the product is 99.9995, close enough to full for the item to count as opaque,
  // so a rounding remainder does not turn it into a translucent one.
  L::ItemBlending b = blend("50", "50");
  EXPECT_EQ(b.opacity_pct, 25);
  EXPECT_TRUE(b.translucent);
  EXPECT_EQ(b.blend, "Multiply");  // the picture's own mode
  EXPECT_FALSE(blend("100", "99.9995").translucent);

  // An own DropShadowSetting without Mode hides the style's shadow.
  EXPECT_FALSE(L::read_drop_shadow(
      xml("<R AppliedObjectStyle=\"S\"><TransparencySetting><DropShadowSetting/></TransparencySetting></R>").root(), d));
  // The style gives nothing but the mode, so the offset of 7 is the reader's default.
  auto from_style = L::read_drop_shadow(xml("<R AppliedObjectStyle=\"S\"/>").root(), d);
  ASSERT_TRUE(from_style);
  EXPECT_EQ(from_style->x_offset_pt, 7);
  auto own = L::read_drop_shadow(xml("<R><TransparencySetting><DropShadowSetting Mode=\"Drop\" BlendMode=\"Multiply\" "
                                     "EffectColor=\"Swatch/None\" Opacity=\"40\" Size=\"x\"/></TransparencySetting></R>")
                                     .root(),
                                 d);
  ASSERT_TRUE(own);
  // A value that adds nothing, or cannot be read, leaves its field at the default. Multiply is the
  // usual mode of a shadow and is not recorded, Swatch/None gives no colour, and the unreadable
  // size falls back to 5. The opacity of 40 is kept.
  EXPECT_EQ(own->blend_mode, std::nullopt);
  EXPECT_EQ(own->color, std::nullopt);
  EXPECT_EQ(own->opacity_pct, 40);
  EXPECT_EQ(own->size_pt, 5);
}

TEST(Effects, FeathersAndInnerEffects) {
  auto ts = [](const std::string& inner, const std::string& attrs = "") {
    return xml("<Oval" + attrs + "><TransparencySetting>" + inner + "</TransparencySetting></Oval>");
  };
  // A length of 0 gives the gradient no extent, so the start point is dropped although the
  // attribute can be read. With no stops in the setting, two are supplied, the first with the
  // value 1 at position 0 and the second with 0 at position 1.
  auto g = L::read_gradient_feather(ts("<GradientFeatherSetting Applied=\"true\" GradientStart=\"1 2\" Length=\"0\"/>").root(),
                                    {0, 0, 10, 10}, udm::kIdentity);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stops, (std::vector<udm::FeatherStop>{{0, 1, 0.5}, {1, 0, 0.5}}));
  EXPECT_FALSE(g->start);
  EXPECT_FALSE(L::read_gradient_feather(ts("<GradientFeatherSetting Applied=\"false\"/>").root(), {}, udm::kIdentity));

  // Applied switches the feather on even though the mode says None, and the missing width becomes
  // 9. A width of 0 has no effect and gives no feather at all. The same goes for a directional
  // feather without any width.
  auto basic = L::read_basic_feather(ts("<FeatherSetting Mode=\"None\" Applied=\"true\"/>").root());
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->width_pt, 9);
  EXPECT_FALSE(L::read_basic_feather(ts("<FeatherSetting Mode=\"Standard\" Width=\"0\"/>").root()));
  EXPECT_FALSE(L::read_directional_feather(ts("<DirectionalFeatherSetting Applied=\"true\"/>").root()));

  // The default offset has length 7, since 3.5 squared plus 6.0622 squared is 49, and it points 60
  // degrees off the x axis. The item's transform is applied to it, so mirroring x turns 3.5 into
  // -3.5.
  auto shadow = L::read_inner_shadow(ts("<InnerShadowSetting Applied=\"true\"/>").root(), udm::kIdentity);
  ASSERT_TRUE(shadow);
  EXPECT_NEAR(shadow->offset[0], 3.5, 1e-9);
  EXPECT_NEAR(shadow->offset[1], 6.0621778264910704, 1e-9);
  EXPECT_NEAR(L::read_inner_shadow(ts("<InnerShadowSetting Applied=\"true\"/>").root(), {-1, 0, 0, 1, 0, 0})->offset[0], -3.5,
              1e-9);
  // A glow from the centre is not read as an inner glow. The list of effects that are not carried
  // names it instead.
  EXPECT_FALSE(L::read_inner_glow(ts("<InnerGlowSetting Applied=\"true\" Source=\"CenterSourced\"/>").root()));
}

// The settings found in one pass are the ones a look-up by name finds: the first
// TransparencySetting among the item's children (not a fill or stroke one), the first setting of
// each name inside it, prefixes ignored; the readers give the same on either.
TEST(Effects, SettingsFoundOnceMatchTheLookupByName) {
  udm::Document d = udm::Document::make("idml");
  const std::string all =
      "<TransparencySetting><BlendingSetting Opacity=\"40\" BlendMode=\"Screen\"/>"
      "<DropShadowSetting Mode=\"Drop\" Size=\"3\"/><FeatherSetting Mode=\"Standard\" Width=\"2\"/>"
      "<DirectionalFeatherSetting Applied=\"true\" LeftWidth=\"4\"/>"
      "<GradientFeatherSetting Applied=\"true\" Angle=\"30\"/><InnerShadowSetting Applied=\"true\" Distance=\"3\"/>"
      "<InnerGlowSetting Applied=\"true\" Size=\"6\"/></TransparencySetting>";
  // The expected values are chosen so that each wrong pick gives a different number. In the second
  // case, 40 would mean that the later TransparencySetting had been read, a width of 3 the fill's
  // setting, and 6 the second feather. In the third, prefixed elements count like the others, so
  // the first opacity, 70, holds, and the feather without a width takes the default of 9.
  struct Case {
    std::string item;
    double opacity;
    std::optional<double> feather_width;  // FeatherSetting's Width, when a basic feather is read
  } cases[] = {
      {"<Oval>" + all + "</Oval>", 40, 2},
      // The fill's setting is not the item's; a later TransparencySetting is not read.
      {"<Oval><FillTransparencySetting><FeatherSetting Mode=\"Standard\" Width=\"3\"/></FillTransparencySetting>"
       "<TransparencySetting><FeatherSetting Mode=\"Standard\" Width=\"5\"/><FeatherSetting Mode=\"Standard\" "
       "Width=\"6\"/></TransparencySetting>" + all + "</Oval>",
       100, 5},
      {"<Oval><!-- c --><x:TransparencySetting><x:BlendingSetting Opacity=\"70\"/><BlendingSetting Opacity=\"20\"/>"
       "<x:FeatherSetting Mode=\"Standard\"/></x:TransparencySetting></Oval>",
       70, 9},
      {"<Oval><Properties/></Oval>", 100, std::nullopt},
  };
  // A quarter turn makes the transform matter. If one of the two overloads left it out, the inner
  // shadow offsets would no longer agree.
  const L::Transform turn{0, 1, -1, 0, 0, 0};
  for (const Case& c : cases) {
    auto doc = xml(c.item);
    const pugi::xml_node e = doc.root();
    const L::EffectSettings fx = L::effect_settings(e);
    const L::StyledItem item(e, d);
    EXPECT_EQ(L::item_opacity(item), c.opacity) << c.item;
    EXPECT_EQ(L::item_opacity(e, d), c.opacity) << c.item;
    auto basic = L::read_basic_feather(fx);
    EXPECT_EQ(basic, L::read_basic_feather(e)) << c.item;
    EXPECT_EQ(basic ? std::optional<double>(basic->width_pt) : std::nullopt, c.feather_width) << c.item;
    EXPECT_EQ(L::read_directional_feather(fx), L::read_directional_feather(e)) << c.item;
    EXPECT_EQ(L::read_inner_shadow(fx, turn), L::read_inner_shadow(e, turn)) << c.item;
    EXPECT_EQ(L::read_inner_glow(fx), L::read_inner_glow(e)) << c.item;
    auto g1 = L::read_gradient_feather(fx, {0, 0, 5, 5}, turn), g2 = L::read_gradient_feather(e, {0, 0, 5, 5}, turn);
    EXPECT_EQ(g1.has_value(), g2.has_value()) << c.item;
    // The two feathers are compared just when both are present, because reading an empty optional
    // is undefined. The check before it has already reported the case where one is missing.
    if (g1 && g2) { EXPECT_TRUE(*g1 == *g2) << c.item; }
    EXPECT_EQ(L::item_blend_mode(item), L::item_blend_mode(e, d)) << c.item;
    auto s1 = L::read_drop_shadow(item), s2 = L::read_drop_shadow(e, d);
    EXPECT_EQ(s1.has_value(), s2.has_value()) << c.item;
  }
  // Every setting of the first case lands in its own place.
  auto doc = xml(cases[0].item);
  const L::EffectSettings fx = L::effect_settings(doc.root());
  // Pairs each slot with the name of the element it should hold, by means of pointers to members.
  // Two slots swapped while reading would still give valid nodes, so the element's name is what
  // tells them apart.
  const std::pair<pugi::xml_node L::EffectSettings::*, std::string_view> slots[] = {
      {&L::EffectSettings::transparency, "TransparencySetting"},
      {&L::EffectSettings::blending, "BlendingSetting"},
      {&L::EffectSettings::drop_shadow, "DropShadowSetting"},
      {&L::EffectSettings::feather, "FeatherSetting"},
      {&L::EffectSettings::directional_feather, "DirectionalFeatherSetting"},
      {&L::EffectSettings::gradient_feather, "GradientFeatherSetting"},
      {&L::EffectSettings::inner_shadow, "InnerShadowSetting"},
      {&L::EffectSettings::inner_glow, "InnerGlowSetting"},
  };
  for (const auto& [slot, name] : slots) EXPECT_EQ(std::string_view((fx.*slot).name()), name);
  EXPECT_EQ(L::item_blend_mode(L::StyledItem(doc.root(), d)), "Screen");
  EXPECT_EQ(L::read_drop_shadow(L::StyledItem(doc.root(), d))->size_pt, 3);
}

// An effect is listed when the shape or frame that is produced will not show it. The inner shadow
// is listed for an oval without paint and not for one filled with red. A drop shadow is listed on
// a group and on a fill, but not on a text frame itself. Effects with no reader, such as Satin and
// OuterGlow, are listed wherever they are applied here.
TEST(Effects, WhatIsNotCarried) {
  udm::Document d = udm::Document::make("idml");
  struct Case {
    std::string item;
    std::vector<std::string> want;
  } cases[] = {
      // A thin stroke does not paint: the inner shadow is not drawn, so it is listed.
      {"<Oval FillColor=\"Swatch/None\" StrokeColor=\"Color/Red\" StrokeWeight=\"0.5\"><TransparencySetting>"
       "<InnerShadowSetting Applied=\"true\"/></TransparencySetting></Oval>",
       {"InnerShadow on Oval"}},
      {"<Oval FillColor=\"Color/Red\"><TransparencySetting><InnerShadowSetting Applied=\"true\"/></TransparencySetting></Oval>", {}},
      {"<Group><TransparencySetting><DropShadowSetting Mode=\"Drop\"/></TransparencySetting></Group>", {"drop shadow on Group"}},
      {"<TextFrame><TransparencySetting><DropShadowSetting Mode=\"Drop\"/><SatinSetting Applied=\"true\"/>"
       "</TransparencySetting></TextFrame>",
       {"Satin on TextFrame"}},
      {"<Rectangle><FillTransparencySetting><DropShadowSetting Mode=\"Drop\"/><OuterGlowSetting Applied=\"true\"/>"
       "</FillTransparencySetting></Rectangle>",
       {"drop shadow on fill of Rectangle", "OuterGlow on Rectangle"}},
      {"<Oval><TransparencySetting><InnerGlowSetting Applied=\"true\" Source=\"CenterSourced\"/></TransparencySetting></Oval>",
       {"InnerGlow on Oval"}},
  };
  for (const Case& c : cases) EXPECT_EQ(L::uncarried_effects(xml(c.item).root(), d), c.want) << c.item;
  auto oval = xml(cases[0].item);
  auto shape = L::read_vector_shape(oval.root(), pugi::xml_node(), d);
  EXPECT_FALSE(shape);  // no path
}

// ---- item settings ---------------------------------------------------------------------------

TEST(ItemSettings, TextFramePreferences) {
  udm::Document d = udm::Document::make("idml");
  // The first argument continues the TextFramePreference start tag, so it has to supply the
  // closing bracket itself. That lets a call add attributes, child elements or both:
  // "InsetSpacing=\"5\">" adds an attribute, and ">" alone adds nothing.
  auto prefs = [&](const std::string& tfp, const std::string& attrs = "", const char* kind = "TextFrame") {
    return L::read_text_frame_preferences(
        xml(std::string("<") + kind + attrs + "><TextFramePreference " + tfp + "</TextFramePreference></" + kind + ">").root(), d);
  };
  auto list = [](std::initializer_list<const char*> items) {
    std::string s = "><Properties><InsetSpacing type=\"list\">";
    for (const char* i : items) s += std::string("<ListItem type=\"unit\">") + i + "</ListItem>";
    return s + "</InsetSpacing></Properties>";
  };
  // The four list items keep their order, and a single number in the attribute goes to all four
  // sides. A list of three is not completed or guessed at: all four insets become 0.
  EXPECT_EQ(prefs(list({"2", "4", "6", "8"})).inset, (std::array<double, 4>{2, 4, 6, 8}));
  EXPECT_EQ(prefs("InsetSpacing=\"5\">").inset, (std::array<double, 4>{5, 5, 5, 5}));
  EXPECT_EQ(prefs(list({"2", "4", "6"})).inset, (std::array<double, 4>{}));
  // One column is the same as no column setting, so nothing is recorded. From two up, a missing
  // gutter becomes 12 and a negative one 0. An enormous count is cut to 45, so that a bad value
  // cannot ask for a billion columns.
  EXPECT_FALSE(prefs("TextColumnCount=\"1\">").columns);
  EXPECT_EQ(prefs("TextColumnCount=\"3\">").columns, (udm::TextFramePrefs::Columns{3, 12}));
  EXPECT_EQ(prefs("TextColumnCount=\"3\" TextColumnGutter=\"-4\">").columns, (udm::TextFramePrefs::Columns{3, 0}));
  EXPECT_EQ(prefs("TextColumnCount=\"1e9\">").columns->count, 45u);

  // The radius of 10 is doubled by the frame's scale and comes out as 20. Index 0 is the top-left
  // corner, and corners without an option keep the default entry. An oval has no corners, so the
  // option on it gives no corner list.
  auto corners = prefs(">", " ItemTransform=\"2 0 0 2 0 0\" TopLeftCornerOption=\"RoundedCorner\" TopLeftCornerRadius=\"10\"",
                       "Rectangle")
                     .corners;
  ASSERT_TRUE(corners);
  EXPECT_EQ((*corners)[0], (udm::FrameCorner{udm::FrameCornerKind::Rounded, 20}));
  EXPECT_EQ((*corners)[3], udm::FrameCorner{});
  EXPECT_FALSE(prefs(">", " TopLeftCornerOption=\"RoundedCorner\"", "Oval").corners);

  // A frame is plain when none of its settings would show. Top alignment and a fill of None are
  // the same as having no setting, so they pass. Three columns or a painted stroke do not. A
  // stroke colour with weight 0 draws nothing, so that frame is plain again.
  EXPECT_TRUE(L::is_plain_inline_frame(prefs("VerticalJustification=\"TopAlign\">", " FillColor=\"Swatch/None\"")));
  EXPECT_FALSE(L::is_plain_inline_frame(prefs("TextColumnCount=\"3\">")));
  EXPECT_FALSE(L::is_plain_inline_frame(prefs(">", " StrokeColor=\"Color/Black\" StrokeWeight=\"1\"")));
  EXPECT_TRUE(L::is_plain_inline_frame(prefs(">", " StrokeColor=\"Color/Black\" StrokeWeight=\"0\"")));
}

// Each preference comes from the frame's Properties child of its local name, else the frame's
// attribute of exactly its name, else the frame's object style chain.
TEST(ItemSettings, TextFramePreferenceSources) {
  udm::Document d = udm::Document::make("idml");
  udm::PropertyMap style;
  style.insert("TFP:FirstBaselineOffset", udm::PropertyValue("CapHeight"));
  style.insert("TFP:IgnoreWrap", udm::PropertyValue(true));
  d.object_styles.emplace("ObjectStyle/S", qmtest::object_style("ObjectStyle/S", style));
  auto frame = [](const std::string& frame_attrs, const std::string& tfp) {
    return "<TextFrame" + frame_attrs + "><TextFramePreference " + tfp + "</TextFramePreference></TextFrame>";
  };
  // The sources rank in the order given above, and the cases set them against each other.
  // BottomAlign in Properties beats CenterAlign in the attribute. A prefix is ignored on a
  // Properties child but not on an attribute, so x:TextColumnCount gives no columns. An own
  // IgnoreWrap of false beats the style's true, which shows that false is a value and not an
  // absence.
  struct Case {
    std::string xml;
    const char* justification;
    const char* sizing;
    const char* baseline;
    uint32_t columns;  // 0: none
    bool ignores_wrap;
  } cases[] = {
      {frame("", "VerticalJustification=\"CenterAlign\" AutoSizingType=\"HeightOnly\">"), "CenterAlign", "HeightOnly", "", 0,
       false},
      {frame("", "VerticalJustification=\"CenterAlign\"><Properties><VerticalJustification>BottomAlign</VerticalJustification>"
                 "</Properties>"),
       "BottomAlign", "", "", 0, false},
      {frame("", "><Properties><x:AutoSizingType>WidthOnly</x:AutoSizingType></Properties>"), "", "WidthOnly", "", 0, false},
      {frame("", "x:TextColumnCount=\"3\" TextColumnGutter=\"6\">"), "", "", "", 0, false},
      {frame("", "TextColumnGutter=\"6\" TextColumnCount=\"3\" IgnoreWrap=\"true\">"), "", "", "", 3, true},
      {frame(" AppliedObjectStyle=\"ObjectStyle/S\"", ">"), "", "", "CapHeight", 0, true},
      {frame(" AppliedObjectStyle=\"ObjectStyle/S\"", "FirstBaselineOffset=\"LeadingOffset\" IgnoreWrap=\"false\">"), "", "",
       "LeadingOffset", 0, false},
  };
  for (const Case& c : cases) {
    auto doc = xml(c.xml);
    udm::TextFramePrefs p = L::read_text_frame_preferences(doc.root(), d);
    EXPECT_EQ(p.vertical_justification, c.justification) << c.xml;
    EXPECT_EQ(p.auto_sizing_type, c.sizing) << c.xml;
    EXPECT_EQ(p.first_baseline_offset, c.baseline) << c.xml;
    EXPECT_EQ(p.columns ? p.columns->count : 0u, c.columns) << c.xml;
    if (p.columns) {
      EXPECT_EQ(p.columns->gutter, 6) << c.xml;
    }
    EXPECT_EQ(L::frame_ignores_wrap(doc.root(), d), c.ignores_wrap) << c.xml;
  }
}

TEST(ItemSettings, AnchoredObjectSettingsAndTextWrap) {
  udm::Document d = udm::Document::make("idml");
  udm::PropertyMap on, off;
  // Both styles hold the same offset, but just On has the switch that puts its anchoring options
  // into force. With Off applied there is no setting at all, instead of one with an offset of 12.
  on.insert("EnableAnchoredObjectOptions", udm::PropertyValue(true));
  on.insert("AOS:AnchorXoffset", udm::PropertyValue(12.0));
  on.insert("AOS:AnchoredPosition", udm::PropertyValue("Anchored"));
  off.insert("AOS:AnchorXoffset", udm::PropertyValue(12.0));
  d.object_styles.emplace("ObjectStyle/On", qmtest::object_style("ObjectStyle/On", on));
  d.object_styles.emplace("ObjectStyle/Off", qmtest::object_style("ObjectStyle/Off", off));

  auto own = L::read_anchored_object_setting(
      xml("<Rectangle><AnchoredObjectSetting AnchoredPosition=\"Anchored\"/></Rectangle>").root(), d);
  ASSERT_TRUE(own);
  // An element that gives nothing but the position takes defaults for the rest: the bottom right
  // anchor, no offset, and both flags off.
  EXPECT_EQ(own->anchor_point, "BottomRightAnchor");
  EXPECT_EQ(own->anchor_x_offset, 0);
  EXPECT_FALSE(own->spine_relative || own->pin_position);
  EXPECT_FALSE(L::read_anchored_object_setting(xml("<Rectangle AppliedObjectStyle=\"Off\"/>").root(), d));
  auto styled = L::read_anchored_object_setting(xml("<Rectangle AppliedObjectStyle=\"On\"/>").root(), d);
  ASSERT_TRUE(styled);
  EXPECT_EQ(styled->anchor_x_offset, 12);
  EXPECT_EQ(styled->anchored_position, "Anchored");

  // An unknown mode counts as None and gives 0. A missing side becomes BothSides, while an empty
  // one stays empty, so the default replaces an absent attribute and not a blank value. The bottom
  // offset cannot be read and becomes 0 without disturbing the other three.
  struct Case {
    const char* pref;
    uint8_t mode;
    const char* side;
  } cases[] = {{"TextWrapMode=\"None\"", 0, "BothSides"},
               {"TextWrapMode=\"Whatever\" TextWrapSide=\"\"", 0, ""},
               {"TextWrapMode=\"Contour\" TextWrapSide=\"LeftSide\"", 2, "LeftSide"},
               {"TextWrapMode=\"NextColumnTextWrap\"", 4, "BothSides"}};
  for (const Case& c : cases) {
    L::TextWrap w = L::read_text_wrap(
        xml(std::string("<Oval><TextWrapPreference ") + c.pref +
            "><Properties><TextWrapOffset Top=\"1\" Left=\"2\" Bottom=\"x\" Right=\"4\"/></Properties></TextWrapPreference></Oval>")
            .root());
    EXPECT_EQ(w.mode, c.mode) << c.pref;
    EXPECT_EQ(w.side, c.side) << c.pref;
    EXPECT_EQ((std::array<double, 4>{w.offset_top, w.offset_left, w.offset_bottom, w.offset_right}),
              (std::array<double, 4>{1, 2, 0, 4}));
  }
}

// ---- vector shapes ---------------------------------------------------------------------------

TEST(VectorShapes, PaintStrokeAndGroups) {
  udm::Document d = udm::Document::make("idml");
  d.stroke_styles.emplace("StrokeStyle/Mine", udm::StrokeDash{{1, 2}, true});
  // Builds an item of the given kind and reads its shape with no stop element. The parsed document
  // is destroyed on return, so the tests below look just at what the shape itself holds.
  auto shape = [&](const std::string& attrs, const std::string& path = rect_path(0, 0, 10, 10), const char* kind = "Rectangle") {
    auto s = xml(std::string("<") + kind + " Self=\"s\" " + attrs + ">" + path + "</" + kind + ">");
    return L::read_vector_shape(s.root(), pugi::xml_node(), d);
  };
  auto a = shape("FillColor=\"Swatch/None\" StrokeColor=\"Color/Black\"");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->fill);
  EXPECT_EQ(a->stroke, "Color/Black");
  // A stroke colour without a weight gives weight 0. With no fill and a stroke of no width the
  // shape exists but draws nothing, and the paint test has to say so.
  EXPECT_EQ(a->stroke_weight_pt, 0);
  EXPECT_FALSE(L::shape_paints(*a));

  // The dash comes from the built-in type, from the item's own list or from the document's style
  // table. A solid line and a pattern of zero lengths both give no dash. The list "6 2" is taken
  // as it stands with a weight of 2, and so is the named style, so neither is scaled by the
  // weight.
  struct Dash {
    std::string attrs;
    std::optional<udm::StrokeDash> want;
  } dashes[] = {
      {"StrokeType=\"StrokeStyle/$ID/Solid\"", std::nullopt},
      {"StrokeType=\"StrokeStyle/$ID/Canned Dotted\" StrokeWeight=\"2\"", udm::StrokeDash{{0, 6}, true}},
      {"StrokeType=\"StrokeStyle/$ID/Dashed\" StrokeDashAndGap=\"0 0\" StrokeWeight=\"2\"", std::nullopt},
      {"StrokeType=\"StrokeStyle/$ID/Dashed\" StrokeDashAndGap=\"6 2\" StrokeWeight=\"2\"", udm::StrokeDash{{6, 2}, false}},
      {"StrokeType=\"StrokeStyle/Mine\" StrokeWeight=\"2\"", udm::StrokeDash{{1, 2}, true}},
  };
  for (const Dash& c : dashes) {
    auto s = shape("StrokeColor=\"Color/Black\" " + c.attrs);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stroke_dash, c.want) << c.attrs;
  }
  // A miter limit of 4, a butt cap and a miter join are the defaults, so they are left empty
  // instead of being written out. 4.5 differs from the default and is kept.
  auto caps = shape("MiterLimit=\"4\" EndCap=\"ButtEndCap\" EndJoin=\"MiterEndJoin\"");
  EXPECT_FALSE(caps->miter_limit || caps->line_cap || caps->line_join);
  EXPECT_EQ(shape("MiterLimit=\"4.5\" EndCap=\"RoundEndCap\"")->miter_limit, 4.5);

  auto gradient = shape("FillColor=\"Gradient/G\" GradientFillStart=\"5\"");
  ASSERT_TRUE(gradient && gradient->fill_gradient);
  // The attribute holds one number where a point needs two. Here the missing second one becomes 0,
  // unlike the anchor points of a path, where a bad point rejects the shape.
  EXPECT_EQ(gradient->fill_gradient->start, (udm::Point{5, 0}));
  EXPECT_EQ(gradient->unsupported, (std::vector<std::string>{"gradient_fill"}));
  EXPECT_FALSE(shape("", "<Properties><PathGeometry><GeometryPathType><PathPointArray><PathPointType/></PathPointArray>"
                         "</GeometryPathType></PathGeometry></Properties>"));

  // An inside stroke of an open line becomes a centred stroke moved by half the weight.
  auto line = shape("StrokeColor=\"Color/Black\" StrokeWeight=\"4\" StrokeAlignment=\"InsideAlignment\"",
                    path_xml({{0, 0}, {100, 0}}, true), "GraphicLine");
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->stroke_alignment);
  // Half of the weight 4 is 2, so the line along y = 0 moves to y = 2. A closed rectangle keeps
  // its alignment, since it has an inside.
  EXPECT_EQ(line->paths[0].points[0].anchor, (udm::Point{0, 2}));
  EXPECT_EQ(shape("StrokeColor=\"Color/Black\" StrokeWeight=\"4\" StrokeAlignment=\"InsideAlignment\"")->stroke_alignment,
            "InsideAlignment");

  // Group opacities run from the outermost group inwards: a group's own TransparencySetting, else
  // its object style's opacity; a setting without a BlendingSetting is fully opaque. The facts
  // kept for a spread's groups give the same.
  udm::PropertyMap faint;
  faint.insert("TS:Opacity", udm::PropertyValue(30.0));
  d.object_styles.emplace("ObjectStyle/Faint", qmtest::object_style("ObjectStyle/Faint", faint));
  auto groups = xml("<Spread><Group Self=\"outer\"><TransparencySetting><BlendingSetting Opacity=\"50\"/></TransparencySetting>"
                    "<Group Self=\"styled\" AppliedObjectStyle=\"ObjectStyle/Faint\"><Group Self=\"bare\">"
                    "<TransparencySetting><FeatherSetting/></TransparencySetting>"
                    "<Group Self=\"inner\"><TransparencySetting><BlendingSetting Opacity=\"80\"/></TransparencySetting>"
                    "<Oval Self=\"o\">" + rect_path(0, 0, 5, 5) + "</Oval></Group></Group></Group></Group></Spread>");
  // The group called bare is missing on purpose: its setting has no BlendingSetting, so it is
  // fully opaque, and groups that change nothing are not listed. The styled group has no setting
  // and takes 30 from its style.
  const std::vector<udm::GroupOpacity> want{{"outer", 50}, {"styled", 30}, {"inner", 80}};
  auto o = L::read_vector_shape(groups.at("o"), groups.root(), d);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->group_opacity, want);
  L::AncestorCache ancestors(groups.root(), d);
  std::optional<L::Rect> box;
  auto kept = L::read_vector_shape(groups.at("o"), groups.root(), d, box, &ancestors);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->group_opacity, want);
}

// ---- placed graphics -------------------------------------------------------------------------

TEST(PlacedGraphics, LinkPdfLayersInk) {
  auto frame = [](const std::string& inner, const char* content = "GraphicType") {
    return xml(std::string("<Rectangle ContentType=\"") + content + "\">" + inner + "</Rectangle>");
  };
  // The document is held in a variable because the node passed on below is just a handle into it.
  auto linked = frame("<Image Self=\"i\"><Link LinkResourceURI=\"file:///x/My%20Photo.psd\"/></Image>");
  auto info = L::placed_graphic_info(linked.root());
  ASSERT_TRUE(info);
  // The link is kept as written, with its percent escapes. A graphic without a link gets one made
  // from the word embedded and its own Self, which still tells it apart from others. A frame whose
  // content type is text gives nothing, even with an image inside.
  EXPECT_EQ(info->link, "file:///x/My%20Photo.psd");
  EXPECT_EQ(info->kind, "raster");
  EXPECT_FALSE(L::placed_graphic_info(frame("<Image><Link LinkResourceURI=\"a\"/></Image>", "TextType").root()));
  auto embedded = L::placed_graphic_info(frame("<EPS Self=\"e\"><Properties><Contents>x</Contents></Properties></EPS>").root());
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->link, "embedded:e");
  EXPECT_EQ(embedded->kind, "vector");

  // Page 1 is what a PDF shows by default, so it is not recorded. Spaces around the number are
  // ignored, but 2.0 is not a whole number in this notation and is refused instead of being
  // rounded.
  struct Page {
    const char* number;
    std::optional<uint32_t> want;
  } pages[] = {{"1", std::nullopt}, {"3", 3}, {" 2 ", 2}, {"2.0", std::nullopt}};
  for (const Page& p : pages)
    EXPECT_EQ(L::pdf_page_number(frame(std::string("<PDF><PDFAttribute PageNumber=\"") + p.number + "\"/></PDF>").root()), p.want)
        << p.number;
  // The result is the opposite of the attribute: a background that is not transparent gives true,
  // and it fills the pdf_opaque field in the test below.
  EXPECT_TRUE(L::pdf_transparent_background(frame("<PDF><PDFAttribute TransparentBackground=\"false\"/></PDF>").root()));

  auto layers = [&](const char* second) {
    return L::graphic_layer_visibility(
        frame(std::string("<Image><GraphicLayerOption><GraphicLayer Id=\"1\" CurrentVisibility=\"true\" "
                          "OriginalVisibility=\"true\"/><GraphicLayer Id=\"2\" ") +
              second + "/></GraphicLayerOption></Image>")
            .root());
  };
  // Layers matter just when one of them differs from its original state. In the first call both
  // are unchanged, so the list is empty even though layer 2 is hidden. Once one differs, all
  // layers are listed with their current state, including the unchanged layer 1. Without an
  // original state there is nothing to compare, so no difference is reported.
  EXPECT_TRUE(layers("CurrentVisibility=\"false\" OriginalVisibility=\"false\"").empty());
  EXPECT_EQ(layers("CurrentVisibility=\"false\" OriginalVisibility=\"true\""),
            (std::vector<udm::LayerVisibility>{{1, true}, {2, false}}));
  EXPECT_TRUE(layers("CurrentVisibility=\"false\"").empty());

  auto ink = [&](const std::string& frame_fill, const std::string& image_attrs) {
    return L::image_ink_color(xml("<Rectangle ContentType=\"GraphicType\" FillColor=\"" + frame_fill +
                                  "\"><Image Space=\"Grayscale\" " + image_attrs + "/></Rectangle>")
                                  .root());
  };
  // Black without a tint in a frame without a fill leaves a grey picture as it is, so no ink is
  // recorded. Either a tint on the image or a fill on the frame is enough to need one. The empty
  // second half of the pair means that the frame's fill has no tint.
  EXPECT_FALSE(ink("Swatch/None", "FillColor=\"Color/Black\""));
  EXPECT_EQ(ink("Swatch/None", "FillColor=\"Color/Black\" FillTint=\"40\"")->tint_pct, 40);
  EXPECT_EQ(ink("Color/Red", "FillColor=\"Color/Black\"")->frame_fill,
            (std::pair<std::string, std::optional<double>>{"Color/Red", std::nullopt}));
}

// The facts of a frame's graphic read together are those each reader finds on its own, for
// frames holding a PDF, an image, an EPS, or graphics in a prefixed or nested form.
TEST(PlacedGraphics, GraphicFactsReadTogether) {
  const std::string layers = "<GraphicLayerOption><GraphicLayer Id=\"1\" CurrentVisibility=\"false\" "
                             "OriginalVisibility=\"true\"/></GraphicLayerOption>";
  // The last three entries try cases where the readers could pick different elements: a prefixed
  // PDF next to an image, an image inside a group with the layer options outside it, and a frame
  // with no graphic at all. The checks below prove agreement between the two ways of reading; the
  // test above pins the values.
  const std::vector<std::string> frames = {
      "<PDF><Properties><GraphicBounds Left=\"0\" Top=\"0\" Right=\"50\" Bottom=\"80\"/></Properties>"
      "<PDFAttribute PageNumber=\"4\" TransparentBackground=\"false\"/>" + layers + "</PDF>",
      "<Image Space=\"Grayscale\" FillColor=\"Color/Blue\" FillTint=\"30\">" + layers + "</Image>",
      "<EPS>" + layers + "</EPS>",
      "<x:PDF><x:PDFAttribute PageNumber=\"2\"/></x:PDF><Image Space=\"Black and White\"/>",
      "<Group><Image Space=\"RGB\"/></Group>" + layers,
      "<Properties><Label/></Properties>",
  };
  for (const std::string& inner : frames) {
    auto f = xml("<Rectangle ContentType=\"GraphicType\" FillColor=\"Color/Red\">" + inner + "</Rectangle>");
    udm::ImageRef together;
    L::read_graphic_facts(f.root(), together);
    EXPECT_EQ(together.source_bounds, L::graphic_bounds(f.root())) << inner;
    EXPECT_EQ(together.pdf_page, L::pdf_page_number(f.root())) << inner;
    EXPECT_EQ(together.pdf_opaque, L::pdf_transparent_background(f.root())) << inner;
    EXPECT_EQ(together.layer_visibility, L::graphic_layer_visibility(f.root())) << inner;
    EXPECT_EQ(together.ink, L::image_ink_color(f.root())) << inner;
  }
}

TEST(PlacedGraphics, CornerRadius) {
  udm::Document d = udm::Document::make("idml");
  // The frame is 100 by 100 and the graphic's size defaults to 200 by 200, so the graphic covers
  // it even under a scale of 2.
  auto radius = [&](const std::string& attrs, double w = 200, double h = 200) {
    auto s = xml("<Spread><Rectangle Self=\"f\" " + attrs + ">" + rect_path(0, 0, 100, 100) + "</Rectangle></Spread>");
    return L::graphic_corner_radius(s.at("f"), s.root(), d, w, h);
  };
  const std::string all = "TopLeftCornerOption=\"RoundedCorner\" TopRightCornerOption=\"RoundedCorner\" "
                          "BottomLeftCornerOption=\"RoundedCorner\" BottomRightCornerOption=\"RoundedCorner\" "
                          "TopLeftCornerRadius=\"6\" TopRightCornerRadius=\"6\" BottomLeftCornerRadius=\"6\" "
                          "BottomRightCornerRadius=\"6\" ";
  L::CornerRadius r = radius(all + "ItemTransform=\"2 0 0 2 0 0\"");
  ASSERT_EQ(r.kind, L::CornerRadius::Kind::Radius);
  // The radius of 6 is doubled by the frame's scale.
  EXPECT_DOUBLE_EQ(r.radius, 12);
  EXPECT_EQ(radius("ItemTransform=\"0 1 -1 0 0 0\" " + all).reason, "the frame is rotated");
  std::string bevel = all;
  // Both strings are 39 characters long; the two spaces make up for the shorter option name. The
  // attributes after it stay separated and the XML stays valid.
  bevel.replace(bevel.find("BottomRightCornerOption=\"RoundedCorner\""), 39, "BottomRightCornerOption=\"BevelCorner\"  ");
  EXPECT_EQ(radius(bevel).reason, "the corners have different options or radii");
  // A single radius can be used just when all four corners agree, and the reason tells what stood
  // in the way. One rounded corner among three plain ones counts as different options. A graphic
  // 50 wide in a frame 100 wide does not reach the frame's corners, so rounding it would round the
  // wrong edge. No option at all is not a failure: the kind is None.
  EXPECT_EQ(radius("TopRightCornerOption=\"RoundedCorner\"").reason, "the corners have different options");
  EXPECT_EQ(radius("TopLeftCornerOption=\"FancyCorner\"").reason, "the corner option is not a rounded corner");
  EXPECT_EQ(radius(all, 50, 200).reason, "the graphic is smaller than its frame");
  EXPECT_EQ(radius("").kind, L::CornerRadius::Kind::None);
}

// ---- picture geometry ------------------------------------------------------------------------

L::PictureGeometry picture(const std::string& frame_attrs, const std::string& image_transform, double right = 100,
                           bool bounds = true) {
  // Places an image of the given width and a height of 100 in a frame of 100 by 100. The image
  // transform works inside the frame and the frame's attributes place both on the spread. Without
  // bounds the Properties element stays empty, and the picture's natural size is unknown.
  auto s = xml("<Spread><Rectangle Self=\"f\" ContentType=\"GraphicType\" " + frame_attrs + ">" + rect_path(0, 0, 100, 100) +
               "<Image ItemTransform=\"" + image_transform + "\"><Properties>" +
               (bounds ? "<GraphicBounds Left=\"0\" Top=\"0\" Right=\"" + std::to_string(right) + "\" Bottom=\"100\"/>" : "") +
               "</Properties></Image></Rectangle></Spread>");
  L::PictureGeometry g = L::item_bounds_from_graphic(s.at("f"), s.root());
  // From the frame's points read once: the same, bit for bit.
  const L::PictureGeometry once = L::item_bounds_from_graphic(s.at("f"), s.root(), L::read_item_paths(s.at("f")));
  EXPECT_EQ(once.kind, g.kind);
  EXPECT_EQ(std::tie(once.flip_h, once.flip_v, once.box, once.crop, once.centre, once.cover),
            std::tie(g.flip_h, g.flip_v, g.box, g.crop, g.centre, g.cover));
  EXPECT_EQ(std::tie(once.width, once.height, once.rotation_deg), std::tie(g.width, g.height, g.rotation_deg));
  return g;
}

TEST(PictureGeometry, VisiblePartCropRotationAndMirroring) {
  using K = L::PictureGeometry::Kind;
  // A picture that fills its frame exactly needs no geometry of its own, and one without bounds
  // cannot have any. Both give None.
  EXPECT_EQ(picture("", "1 0 0 1 0 0").kind, K::None);
  EXPECT_EQ(picture("", "1 0 0 1 0 0", 100, false).kind, K::None);
  // The matrix takes x to 100 - x, so the picture still covers the frame exactly. Nothing is cut
  // off and all crop values are 0, but the mirroring has to be carried, so the kind is Cropped and
  // not None. The box is the frame moved by (10, 20).
  L::PictureGeometry mirrored = picture("ItemTransform=\"1 0 0 1 10 20\"", "-1 0 0 1 100 0");
  ASSERT_EQ(mirrored.kind, K::Cropped);
  EXPECT_TRUE(mirrored.flip_h && !mirrored.flip_v);
  EXPECT_EQ(mirrored.crop, (std::array<double, 4>{}));
  EXPECT_EQ(mirrored.box, (L::Rect{10, 20, 100, 100}));
  // The picture is 200 wide and the frame shows its first 100, so half of the width is cut on the
  // right. Crop values are fractions of the picture, in the order left, top, right, bottom.
  L::PictureGeometry wide = picture("", "1 0 0 1 0 0", 200);
  ASSERT_EQ(wide.kind, K::Cropped);
  EXPECT_EQ(wide.crop, (std::array<double, 4>{0, 0, 0.5, 0}));
  EXPECT_EQ(wide.box, (L::Rect{0, 0, 100, 100}));
  EXPECT_EQ(picture("", "1 0 0 1 99.7 0").kind, K::None);  // less than half a point shows

  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // The numbers pass through to_string, which keeps six decimals, so the results are compared with
  // wider tolerances than elsewhere. Turning the frame by 30 degrees about the origin leaves the
  // width at 100, but the upright box around it is 100 times (0.866 + 0.5), about 136.6 wide. The
  // centre moves from 50 across to about 18.3.
  L::PictureGeometry turned = picture("ItemTransform=\"" + std::to_string(c) + " " + std::to_string(s) + " " +
                                          std::to_string(-s) + " " + std::to_string(c) + " 0 0\"",
                                      "1 0 0 1 0 0");
  ASSERT_EQ(turned.kind, K::Rotated);
  EXPECT_NEAR(turned.rotation_deg, 30, 1e-4);
  EXPECT_NEAR(turned.width, 100, 1e-3);
  EXPECT_NEAR(turned.cover[2], 100 * (c + s), 1e-3);
  EXPECT_NEAR(turned.centre[0], 50 * c - 50 * s, 1e-3);

  // A slanted picture has no width, height and angle that describe it, so it is Unsupported. A
  // quarter turn of the picture inside an upright frame is a kind of its own, apart from a frame
  // that turns together with its picture.
  EXPECT_EQ(picture("", "1 0 0.5 1 0 0").kind, K::Unsupported);
  EXPECT_EQ(picture("", "0 1 -1 0 100 0").kind, K::TurnedInFrame);
  // A turn too small to see (0.05 degrees over 100 points) counts as none.
  const double b = std::sin(0.05 * M_PI / 180);
  EXPECT_EQ(picture("", std::to_string(std::cos(0.05 * M_PI / 180)) + " " + std::to_string(b) + " " + std::to_string(-b) +
                            " " + std::to_string(std::cos(0.05 * M_PI / 180)) + " 0 0")
                .kind,
            K::None);
}

TEST(PictureGeometry, FrameOutlineCropToClipAndFeathers) {
  auto test = [](const std::string& path) { return L::frame_path_test(xml("<Rectangle>" + path + "</Rectangle>").root()); };
  EXPECT_FALSE(test(rect_path(0, 0, 10, 10)));
  // A corner 0.005 pt out of line still counts as a rectangle, so small rounding in a file does
  // not give the picture an outline. A triangle or a circle is shaped. An item without a path is
  // not.
  EXPECT_FALSE(test(path_xml({{0, 0}, {0.005, 10}, {10, 10}, {10, 0}})));
  EXPECT_TRUE(test(qmtest::circle_xml(5, 5, 5)));
  EXPECT_TRUE(test(path_xml({{0, 0}, {5, 10}, {10, 0}})));
  EXPECT_FALSE(test(""));

  auto oval = xml("<Spread><Oval Self=\"f\">" + qmtest::circle_xml(50, 50, 50) + "</Oval></Spread>");
  auto outline = L::frame_clip_in_picture(oval.at("f"), oval.root(), false, false, {50, 50}, 100, 100, 0);
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->size(), 1u);
  EXPECT_EQ((*outline)[0].points.size(), 4u);  // not flattened: it stays inside the box
  // The picture's box and the oval share the same 100 by 100 area, so the points keep their
  // values: the oval's top is at (50, 0). A plain rectangle of the same size gives no outline, as
  // the picture's own edges already show it.
  EXPECT_EQ((*outline)[0].points[0].anchor, (udm::Point{50, 0}));
  auto rect = xml("<Spread><Rectangle Self=\"f\">" + rect_path(0, 0, 100, 100) + "</Rectangle></Spread>");
  EXPECT_FALSE(L::frame_clip_in_picture(rect.at("f"), rect.root(), false, false, {50, 50}, 100, 100, 0));

  udm::ShapePath half;
  for (udm::Point p : {udm::Point{0, 0}, {50, 0}, {50, 100}, {0, 100}}) half.points.push_back(udm::PathPoint::at(p[0], p[1]));
  // The clip covers the left half of a box 100 wide, so the crop takes 0.5 from the right and the
  // box shrinks to a width of 50. When the picture is mirrored, the same half is seen on the other
  // side, and the box starts at 10 + 50 = 60.
  auto cut = L::crop_to_clip({10, 20, 100, 100}, std::nullopt, false, false, {half});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->crop, (std::array<double, 4>{0, 0, 0.5, 0}));
  EXPECT_EQ(cut->box, (L::Rect{10, 20, 50, 100}));
  EXPECT_EQ(L::crop_to_clip({10, 20, 100, 100}, std::nullopt, true, false, {half})->box[0], 60);

  udm::GradientFeather f;
  f.next = std::make_unique<udm::GradientFeather>();
  udm::GradientFeather turned = L::feather_to_picture_space(f, false, false, 40, 10, 90);
  // The 40 and 10 are the width and height of the picture, and the turn is undone about its
  // centre. The centre (20, 5) stays in place: 5 + 15 = 20 and -20 + 25 = 5. The second feather in
  // the chain must get the same transform, or the two would drift apart. The small tolerance is
  // needed because the cosine of 90 degrees does not come out as exactly 0.
  const udm::Transform want{0, -1, 1, 0, 15, 25};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(turned.transform[i], want[i], 1e-12);
    EXPECT_NEAR(turned.next->transform[i], want[i], 1e-12);
  }
}

// ---- frames of anchored objects --------------------------------------------------------------

TEST(AnchoredFrames, PlacementCustomPositionAndShapeInsets) {
  udm::Document d = udm::Document::make("idml");
  auto s = xml("<Story><Rectangle Self=\"obj\"><AnchoredObjectSetting AnchoredPosition=\"Anchored\" "
               "AnchorPoint=\"TopLeftAnchor\"/></Rectangle></Story>");
  L::PlacementTables t;
  t.frame_boxes["pic"] = {10, 20, 100, 50};
  // The context holds a pointer to the tables, not a copy. Entries added to t further down are
  // therefore seen by later calls with the same context, and t has to outlive it.
  L::AnchoredFrameContext ctx{s.at("obj"), d, {80, 40}, "Anchored", "obj", {}, &t};
  udm::FrameContent f = L::read_anchored_frame(1, udm::ImageRef{}, std::nullopt, std::string("pic"), ctx);
  // The size comes from the entry for pic in the frame boxes, 100 by 50, and not from the 80 by 40
  // in the context. At this stage the tables hold no positions, so there is no placement geometry.
  EXPECT_EQ(f.size, (std::array<double, 2>{100, 50}));
  EXPECT_EQ(f.anchor->anchor_x_offset, -10);
  EXPECT_EQ(f.anchor->anchor_y_offset, 20);
  EXPECT_FALSE(f.geometry);

  // A picture in a flipped group, its own entry not mirrored: it moves to the other side.
  t.known = true;
  t.side_switch = true;
  t.has_boxes = true;
  t.group_mirrored = true;
  t.origin = {0, 0};
  t.positions["pic"] = {{0, 0}, {300, 60}};
  t.boxes["pic"] = {{1, 2, 3, 4}, 0, false, {5, 6, 7, 8}};
  udm::FrameContent g = L::read_anchored_frame(1, udm::ImageRef{}, std::nullopt, std::string("pic"), ctx);
  ASSERT_TRUE(g.geometry);
  // The picture starts 10 from the left and is 100 wide in a group 300 wide, so seen from the
  // other side it starts at 300 - 10 - 100 = 190. The vertical offset is unchanged at 20, since
  // the mirroring is horizontal.
  EXPECT_EQ(g.geometry->offset, (udm::Point{190, 20}));
  EXPECT_EQ(g.geometry->frame_box, (udm::Box{11, 22, 100, 50}));
  udm::FrameContent shapes = L::read_anchored_frame(2, std::nullopt, std::nullopt, std::string("pic"), ctx);
  EXPECT_EQ(shapes.geometry->frame_box, (udm::Box{5, 6, 7, 8}));  // the outline box, unturned
  EXPECT_EQ(shapes.geometry->rotation_deg, 0);

  // A text frame inside a plain rectangle: the shape's insets reach in to the frame.
  auto held = xml("<Story><Rectangle Self=\"box\" FillColor=\"Color/Red\">" + rect_path(0, 0, 100, 100) +
                  "<TextFrame Self=\"tf\" ParentStory=\"u9\" ItemTransform=\"1 0 0 1 10 5\">" + rect_path(0, 0, 50, 50) +
                  "<TextFramePreference InsetSpacing=\"2\"/></TextFrame></Rectangle></Story>");
  // The tables are a null pointer here, which is allowed: the frame's container is worked out from
  // the XML alone.
  L::AnchoredFrameContext hctx{held.at("box"), d, {100, 100}, "InlinePosition", "box", {}, nullptr};
  udm::FrameContent h = L::read_anchored_frame(0, std::nullopt, std::string("u9"), std::string("tf"), hctx);
  ASSERT_TRUE(h.container);
  // The order is top, left, bottom, right. The text frame, moved by (10, 5), covers 10 to 60
  // across and 5 to 55 down in a shape of 100 by 100, and its own inset of 2 is added on each
  // side. That gives 5 + 2 = 7, 10 + 2 = 12, 45 + 2 = 47 and 40 + 2 = 42.
  EXPECT_EQ(h.container->inset, (std::array<double, 4>{7, 12, 47, 42}));
  EXPECT_FALSE(h.container_shape);  // a plain rectangle needs no outline
  EXPECT_EQ(h.anchor->anchored_position, "InlinePosition");
  EXPECT_EQ(h.story, "u9");
}

TEST(AnchoredFrames, ElementTestsAndBounds) {
  auto s = xml("<Oval Self=\"o\"><Group Self=\"g\"><Rectangle Self=\"r\"><Image Self=\"i\"/></Rectangle></Group></Oval>");
  // The stop element itself counts as an ancestor here, so the oval makes this true for the group.
  // An item is not its own ancestor, so the oval asked about itself gives false.
  EXPECT_TRUE(L::has_shape_ancestor(s.at("g"), s.at("o")));
  EXPECT_FALSE(L::has_shape_ancestor(s.at("o"), s.at("o")));
  // This list ends before the stop, unlike the test above, so the oval is left out. The group is
  // passed over because it is not a shape, which leaves the rectangle.
  EXPECT_EQ(L::enclosing_shape_ids(s.at("i"), s.at("o")), (std::vector<std::string>{"r"}));
  EXPECT_TRUE(L::is_page_item_element(s.at("i")));
  // As with anchor points, unreadable tokens are dropped first and exactly two numbers must
  // remain.
  EXPECT_EQ(L::attr_number_list(xml("<P A=\"12 x 34\"/>").root(), "A"), (L::Point{12, 34}));
  EXPECT_FALSE(L::attr_number_list(xml("<P A=\"1 2 3\"/>").root(), "A"));

  udm::VectorShape dot;
  dot.paths.push_back({{udm::PathPoint::at(3, 4)}, true});
  // The box holds the two corners, smallest then largest, and not a corner and a size. A single
  // point gives the same corner twice and is still a box.
  EXPECT_EQ(L::visible_bounds(dot), (udm::Box{3, 4, 3, 4}));
  udm::VectorShape clipped = dot;
  clipped.paths[0].points.push_back(udm::PathPoint::at(13, 14));
  clipped.clip.push_back({{{udm::PathPoint::at(100, 100), udm::PathPoint::at(110, 110)}, false}});
  // The shape covers 3 to 13 across and the clip 100 to 110, so nothing of it is visible and there
  // is no box, which differs from a box of zero size.
  EXPECT_FALSE(L::visible_bounds(clipped));
  clipped.clip[0][0].points = {udm::PathPoint::at(5, 0), udm::PathPoint::at(20, 10)};
  // The shape covers 3 to 13 by 4 to 14, and the clip 5 to 20 by 0 to 10. Taking the larger start
  // and the smaller end on each axis gives 5 to 13 by 4 to 10.
  EXPECT_EQ(L::visible_bounds(clipped), (udm::Box{5, 4, 13, 10}));
}

}  // namespace
