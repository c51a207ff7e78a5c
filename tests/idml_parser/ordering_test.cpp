// Orderings of page composition and the overflow point of a threaded story.
#include <gtest/gtest.h>

#include <cmath>

#include "idml/ordering.h"

namespace {

namespace C = idml::compose;
using K = C::OverflowPoint::Kind;

TEST(Orderings, TotalOrderStableKeys) {
  std::vector<double> edges{10, -0.0, 0, NAN, 5, -INFINITY};
  C::sort_f64_values(edges);
  EXPECT_EQ(edges[0], -INFINITY);
  EXPECT_TRUE(std::signbit(edges[1]) && edges[1] == 0);
  EXPECT_FALSE(std::signbit(edges[2]));
  EXPECT_EQ(edges[3], 5);
  EXPECT_EQ(edges[4], 10);
  EXPECT_TRUE(std::isnan(edges[5]));

  struct Group {
    std::string name;
    std::vector<double> tops;
  };
  std::vector<Group> groups{{"nan", {NAN}}, {"b", {72, 80}}, {"a", {90, 72}}, {"low", {10}}};
  C::sort_frame_groups_by_top(groups, [](const Group& g) { return g.tops; });
  EXPECT_EQ(groups[0].name, "low");
  EXPECT_EQ(groups[1].name, "b");  // equal tops keep their order
  EXPECT_EQ(groups[2].name, "a");
  EXPECT_EQ(groups[3].name, "nan");  // all-NaN tops count as the largest finite top

  std::vector<std::vector<size_t>> index_groups{{5, 7}, {1, 9}, {3}};
  C::sort_frame_groups_by_first(index_groups);
  EXPECT_EQ(index_groups, (std::vector<std::vector<size_t>>{{1, 9}, {3}, {5, 7}}));

  struct Item {
    char name;
    std::optional<double> x;  // the placement x of an anchored object in the table
  };
  std::vector<Item> items{{'A', 200}, {'t', std::nullopt}, {'B', 50}};
  C::sort_inline_items_by_placement(items, [](const Item& i) { return i.x; });
  EXPECT_EQ(std::string() + items[0].name + items[1].name + items[2].name, "tBA");
  items = {{'A', std::nullopt}, {'t', std::nullopt}, {'B', 50}};
  C::sort_inline_items_by_placement(items, [](const Item& i) { return i.x; });
  EXPECT_EQ(std::string() + items[0].name + items[1].name + items[2].name, "AtB");

  auto ext = [](bool anchored) {
    udm::PropertyMap m;
    if (anchored) m.insert("anchored_in", udm::PropertyValue("u1:p1"));
    return m;
  };
  std::vector<std::pair<std::string, udm::PropertyMap>> refs{{"P1", ext(true)}, {"P2", ext(false)}, {"P3", ext(true)}, {"P4", ext(false)}};
  auto short_list = refs;
  C::sort_anchored_refs(refs, [](const auto& r) { return r.second; });
  std::string order;
  for (const auto& r : refs) order += r.first;
  EXPECT_EQ(order, "P2P4P1P3");
  for (size_t i = 0; i < short_list.size(); ++i) C::compare_anchored_refs(short_list, i, [](const auto& r) { return r.second; });
  order.clear();
  for (const auto& r : short_list) order += r.first;
  EXPECT_EQ(order, "P2P4P1P3");

  std::vector<C::TabStop> stops{{72, "a"}, {36, "first"}, {36, "second"}};
  C::sort_tab_stops(stops);
  EXPECT_EQ(stops[0].alignment, "first");
  EXPECT_EQ(stops[1].alignment, "second");

  std::vector<C::ThreadFramePosition> positions{{1, 3, 0}, {0, 5, 2}, {1, 2, 7}};
  C::sort_thread_frame_positions(positions);
  EXPECT_EQ(positions, (std::vector<C::ThreadFramePosition>{{0, 5, 2}, {1, 2, 7}, {1, 3, 0}}));
}

// Pieces of a text, each character 10 pt wide and 12 pt high (lines of 14.4 pt), spaces breakable.
std::vector<C::MeasuredPiece> text(std::u32string_view chars, uint64_t item = 0) {
  std::vector<C::MeasuredPiece> out;
  uint64_t offset = 0;
  for (char32_t c : chars) {
    C::MeasuredPiece p;
    p.code = c;
    p.advance = 10;
    p.size = 12;
    p.is_space = c == U' ' || c == U'\u3000';
    p.location = std::pair{item, offset++};
    out.push_back(p);
  }
  return out;
}

C::OverflowParagraph para(std::vector<C::MeasuredPiece> pieces) {
  C::OverflowParagraph p;
  p.pieces = std::move(pieces);
  return p;
}

TEST(OverflowPoint, HeightsAndBreaks) {
  // Three one-line paragraphs of 14.4 pt each.
  std::vector<C::OverflowParagraph> three(3, para(text(U"ab")));
  EXPECT_EQ(C::find_overflow_point(three, 100, 30, C::break_opportunities).kind, K::Fits);
  EXPECT_EQ(C::find_overflow_point(three, 100, 28, C::break_opportunities), (C::OverflowPoint{K::AtParagraph, 2}));
  EXPECT_EQ(C::find_overflow_point(three, 100, 0, C::break_opportunities), (C::OverflowPoint{K::AtParagraph, 0}));
  EXPECT_EQ(C::find_overflow_point({}, 100, 0, C::break_opportunities).kind, K::Fits);

  // "aaa bbb ccc" in a 75 pt column: lines "aaa bbb " and "ccc"; the second starts at offset 8.
  std::vector<C::OverflowParagraph> words{para(text(U"aaa bbb ccc"))};
  EXPECT_EQ(C::find_overflow_point(words, 75, 14, C::break_opportunities), (C::OverflowPoint{K::InParagraph, 0, 0, 8}));
  // A word wider than the column is cut before the piece that overflows.
  std::vector<C::OverflowParagraph> long_word{para(text(U"abcdefgh"))};
  EXPECT_EQ(C::find_overflow_point(long_word, 30.5, 14, C::break_opportunities), (C::OverflowPoint{K::InParagraph, 0, 0, 3}));
  // A line overflows at its width less 0.01 pt.
  EXPECT_EQ(C::find_overflow_point(long_word, 30, 14, C::break_opportunities), (C::OverflowPoint{K::InParagraph, 0, 0, 2}));
  // Hangul breaks between syllables only with a CJK composer; otherwise after the space.
  std::vector<C::OverflowParagraph> hangul{para(text(U"a \uD55C\uAE00\uD55C\uAE00"))};
  EXPECT_EQ(C::find_overflow_point(hangul, 45, 14, C::break_opportunities), (C::OverflowPoint{K::InParagraph, 0, 0, 2}));
  hangul[0].cjk = true;
  EXPECT_EQ(C::find_overflow_point(hangul, 45, 14, C::break_opportunities), (C::OverflowPoint{K::InParagraph, 0, 0, 4}));

  // Spacing, fixed leading, empty paragraphs and a trailing forced break.
  C::OverflowParagraph empty = para({});
  empty.space_before = 6;
  empty.space_after = 4;
  empty.point_size = 10;  // 6 + 12 + 4
  std::vector<C::OverflowParagraph> spaced{empty, para(text(U"x"))};
  EXPECT_EQ(C::find_overflow_point(spaced, 100, 22, C::break_opportunities).kind, K::AtParagraph);
  EXPECT_EQ(C::find_overflow_point(spaced, 100, 22.01, C::break_opportunities).kind, K::Fits);
  auto broken = text(U"ab\u2028");
  broken[2].advance = 0;
  broken[2].location.reset();
  C::OverflowParagraph trailing = para(broken);
  trailing.fixed_leading = 20;
  EXPECT_EQ(C::find_overflow_point({trailing, para(text(U"x"))}, 100, 40, C::break_opportunities), (C::OverflowPoint{K::AtParagraph, 1}));
  EXPECT_EQ(C::find_overflow_point({trailing, para(text(U"x"))}, 100, 40.01, C::break_opportunities).kind, K::Fits);

  // A face missing for measuring, or a paragraph that cannot be measured: no estimate.
  C::OverflowParagraph faceless = para(text(U"a"));
  faceless.face_missing = true;
  EXPECT_EQ(C::find_overflow_point({faceless}, 100, 100, C::break_opportunities).kind, K::NoEstimate);
  C::OverflowParagraph unmeasured;
  EXPECT_EQ(C::find_overflow_point({unmeasured}, 100, 100, C::break_opportunities).kind, K::NoEstimate);
}

TEST(OverflowPoint, TabsAndLineStarts) {
  // A tab at x = 40 goes to 72; at 35.995 to 72 too; a stop 0.005 pt ahead is passed over.
  auto tab_width = [](double x, std::vector<double> stops) {
    C::MeasuredPiece lead;
    lead.code = 'a';
    lead.advance = x;
    lead.size = 1;
    C::MeasuredPiece tab;
    tab.code = C::kTabOrObject;
    tab.is_tab = tab.is_space = true;
    tab.size = 1;
    C::MeasuredPiece after;
    after.code = 'b';
    after.advance = 1;
    after.size = 1;
    after.location = std::pair{0, 2};
    C::OverflowParagraph p = para({lead, tab, after});
    p.tab_stops = std::move(stops);
    // The column ends right after the tab's stop: the piece after it overflows exactly when
    // the tab reached the stop.
    return p;
  };
  auto overflow_at = [](const C::OverflowParagraph& p, double width) {
    return C::find_overflow_point({p}, width, 1.2, C::break_opportunities);
  };
  EXPECT_EQ(overflow_at(tab_width(40, {}), 72.5).kind, K::InParagraph);
  EXPECT_EQ(overflow_at(tab_width(40, {}), 73.02).kind, K::Fits);
  EXPECT_EQ(overflow_at(tab_width(35.995, {}), 72.5).kind, K::InParagraph);
  EXPECT_EQ(overflow_at(tab_width(40, {40.005, 50}), 50.5).kind, K::InParagraph);
  EXPECT_EQ(overflow_at(tab_width(40, {40.005, 50}), 51.02).kind, K::Fits);

  // A line that starts with an inline object and is not a paragraph's first: no estimate.
  auto pieces = text(U"aaaa");
  C::MeasuredPiece object;
  object.code = C::kTabOrObject;
  object.is_object = true;
  object.advance = 30;
  object.size = 12;
  pieces.push_back(object);
  EXPECT_EQ(C::find_overflow_point({para(pieces)}, 45, 14, C::break_opportunities).kind, K::NoEstimate);

  std::vector<C::MeasuredPiece> quote = text(U"a(b");
  EXPECT_FALSE(C::break_opportunities(quote, 2, false));  // no line ends with an opening bracket
  std::vector<C::MeasuredPiece> stop = text(U"a .");
  EXPECT_FALSE(C::break_opportunities(stop, 2, false));  // no line starts with a full stop
  EXPECT_TRUE(C::break_opportunities(text(U"a b"), 2, false));
}

TEST(OverflowPoint, ParagraphValuesFromAttributes) {
  udm::PropertyMap m;
  m.insert("LeftIndent", udm::PropertyValue(18.0));
  m.insert("FirstLineIndent", udm::PropertyValue("-18"));
  m.insert("SpaceBefore", udm::PropertyValue(" 4"));  // not a whole number: the default
  m.insert("PointSize", udm::PropertyValue(true));
  m.insert("Composer", udm::PropertyValue("HL Composer J"));
  C::OverflowParagraph p = C::overflow_paragraph(m);
  EXPECT_EQ(p.left_indent, 18);
  EXPECT_EQ(p.first_line_indent, -18);
  EXPECT_EQ(p.space_before, 0);
  EXPECT_EQ(p.point_size, 12);
  EXPECT_TRUE(p.cjk);
}

}  // namespace
