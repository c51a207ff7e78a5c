// Page composition's line estimate: orderings, measured items, break opportunities, the line
// builder, the story line estimate and the overflow point.
#include <gtest/gtest.h>

#include <cmath>

#include "docx/composition/compose.h"
#include "measure_fixture.h"
#include "support/utf8.h"

namespace {

using namespace qmtest;
using docx::ComposedLines;
using docx::MeasuredItem;
using K = docx::OverflowPoint::Kind;

// A document whose body style sets Test Sans 10 pt (letters 5 pt, spaces 2.5 pt, automatic
// leading 12 pt) unless `style` says otherwise.
udm::Document measured_doc(PropertyMap style = {}) {
  DocBuilder b;
  MeasureFixture::add_fonts(b.doc);
  PropertyMap body = props({{"AppliedFont", "Test Sans"}, {"PointSize", 10.0}});
  for (const auto& [k, v] : style) body.insert(k, v);
  b.paragraph_style("ParagraphStyle/Body", "Body", body);
  b.paragraph_style("ParagraphStyle/Korean", "Korean",
                    props({{"AppliedFont", "Test Gothic"}, {"PointSize", 10.0}, {"Composer", "HL Composer J"}}));
  return b.doc;
}

// The text of every composed line.
std::vector<std::string> line_texts(const ComposedLines& c) {
  std::vector<std::string> out;
  for (const auto& line : c.lines) {
    std::string s;
    for (const MeasuredItem& it : line.items) {
      if (it.character == char32_t{0x2028}) s += "|";
      else if (it.is_tab) s += "\\t";
      else if (it.character) support::append_utf8(s, *it.character);
      else s += "#";
    }
    out.push_back(s);
  }
  return out;
}

TEST(Orderings, TotalOrderStableKeys) {
  std::vector<double> edges{10, -0.0, 0, NAN, 5, -INFINITY};
  docx::sort_f64_values(edges);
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
  docx::sort_frame_groups_by_top(groups, [](const Group& g) { return g.tops; });
  EXPECT_EQ(groups[0].name + groups[1].name + groups[2].name + groups[3].name, "lowbanan");  // equal tops keep order

  std::vector<std::vector<size_t>> index_groups{{5, 7}, {1, 9}, {3}};
  docx::sort_frame_groups_by_first(index_groups);
  EXPECT_EQ(index_groups, (std::vector<std::vector<size_t>>{{1, 9}, {3}, {5, 7}}));

  struct Item {
    char name;
    std::optional<double> x;
  };
  std::vector<Item> items{{'A', 200}, {'t', std::nullopt}, {'B', 50}};
  docx::sort_inline_items_by_placement(items, [](const Item& i) { return i.x; });
  EXPECT_EQ(std::string() + items[0].name + items[1].name + items[2].name, "tBA");

  std::vector<docx::ThreadFramePosition> positions{{1, 3, 0}, {0, 5, 2}, {1, 2, 7}};
  docx::sort_thread_frame_positions(positions);
  EXPECT_EQ(positions, (std::vector<docx::ThreadFramePosition>{{0, 5, 2}, {1, 2, 7}, {1, 3, 0}}));
}

TEST(MeasuredItems, FaceAdvancesAndEstimates) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  // With the face: "A" 5 pt, a space 2.5 pt; a no-break space measures as the face's space.
  auto m = docx::paragraph_items(doc, para("s:p1", {text("A \u00A0\u0007b")}), fx.faces, true);
  ASSERT_EQ(m.items.size(), 4u);
  EXPECT_FALSE(m.estimated);
  EXPECT_DOUBLE_EQ(m.items[0].width, 5);
  EXPECT_DOUBLE_EQ(m.items[1].width, 2.5);
  EXPECT_DOUBLE_EQ(m.items[2].width, 2.5);
  EXPECT_EQ(m.items[3].source(), (std::pair<size_t, size_t>{0, 4}));  // the control character still counts
  EXPECT_DOUBLE_EQ(m.items[0].metrics->line_metric, 1.0);             // ascender 800 - descender -200
  EXPECT_DOUBLE_EQ(m.items[0].metrics->metric_d, 0.85);               // em box from the cap height

  // Without a face: the character-class estimate, and the paragraph says so.
  m = docx::paragraph_items(doc, para("s:p1", {text("A \uAC00")}), {}, true);
  EXPECT_TRUE(m.estimated);
  EXPECT_DOUBLE_EQ(m.items[0].width, 5.5);
  EXPECT_DOUBLE_EQ(m.items[1].width, 2.5);
  EXPECT_DOUBLE_EQ(m.items[2].width, 10);
  EXPECT_TRUE(std::isnan(m.items[0].metrics->metric_d));

  // A numbered marker "1." with "^#.^t": two characters and a tab, all of the marker.
  udm::Paragraph numbered = para("s:p2", {text("x")});
  numbered.list = list_item(true, 1, 1, "L", "^#.^t");
  m = docx::paragraph_items(doc, numbered, fx.faces, true);
  ASSERT_EQ(m.items.size(), 4u);
  EXPECT_TRUE(m.items[0].is_marker && m.items[1].is_marker && m.items[2].is_marker && m.items[2].is_tab);
  EXPECT_TRUE(m.items[2].is_space);
  // The marker alone: "1." and the spacer's space, measured unstyled.
  EXPECT_EQ(docx::list_marker_width(numbered, doc, fx.faces, props({{"PointSize", 10.0}})), std::nullopt);  // tab
  numbered.list = list_item(true, 1, 1, "L", "^#.");
  EXPECT_EQ(docx::list_marker_width(numbered, doc, fx.faces, props({{"PointSize", 10.0}})), 12.5);
  EXPECT_EQ(docx::list_marker_width(numbered, doc, {}, props({{"PointSize", 10.0}})), std::nullopt);  // estimated

  // Horizontal scale and tracking: styled scales the tracking, unstyled does not.
  udm::Paragraph scaled = para("s:p3", {text("a", props({{"HorizontalScale", 50.0}, {"Tracking", 100.0}}))});
  EXPECT_DOUBLE_EQ(docx::paragraph_items(doc, scaled, fx.faces, true).items[0].width, 0.5 + 2.5);
  EXPECT_DOUBLE_EQ(docx::paragraph_items(doc, scaled, fx.faces, false).items[0].width, 1 + 2.5);
}

// The items of a run share the run's metrics, which their paragraph holds (one entry a run, one
// for the marker's characters and one for its tab) and which stay theirs when it moves; a
// character's source and an inline frame's run are read from them.
TEST(MeasuredItems, ItemsShareTheirRunsMetrics) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  udm::content::Frame frame;
  frame.anchored_position = "InlinePosition";
  frame.frame = udm::FrameContent{};
  frame.frame->kind = 1;
  frame.frame->size = {10, 5};
  udm::Paragraph p = para("s:p", {text("ab", props({{"PointSize", 20.0}, {"Leading", 30.0}})), tab(), run(frame),
                                  text("cd")});
  p.list = list_item(true, 1, 1, "L", "^#.^t");
  auto m = docx::paragraph_items(doc, p, fx.faces, true);
  ASSERT_EQ(m.items.size(), 9u);  // "1." and its tab, "ab", the tab, the frame, "cd"
  EXPECT_EQ(m.metrics.size(), 6u);
  const std::vector<const docx::ItemMetrics*> shared{&m.metrics[0], &m.metrics[0], &m.metrics[1], &m.metrics[2],
                                                     &m.metrics[2], &m.metrics[3], &m.metrics[4], &m.metrics[5],
                                                     &m.metrics[5]};
  for (size_t i = 0; i < m.items.size(); ++i) EXPECT_EQ(m.items[i].metrics, shared[i]) << i;
  EXPECT_DOUBLE_EQ(m.items[3].metrics->size, 20);
  EXPECT_EQ(m.items[3].metrics->leading, 30.0);
  EXPECT_EQ(m.items[7].metrics->leading, std::nullopt);
  EXPECT_EQ(m.items[8].source(), (std::pair<size_t, size_t>{3, 1}));
  EXPECT_EQ(m.items[6].object_run(), 2u);
  EXPECT_EQ(m.items[6].source(), std::nullopt);
  EXPECT_EQ(m.items[5].object_run(), std::nullopt);  // the tab
  const docx::MeasuredParagraph moved = std::move(m);
  EXPECT_EQ(moved.items[8].metrics, &moved.metrics[5]);
}

// Runs with fonts of their own: equal font attributes in distinct runs' maps choose one face, and
// each run is measured with its own font's face.
TEST(MeasuredItems, RunsWithTheirOwnFonts) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  std::vector<udm::TextRun> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(text("a", props({{"AppliedFont", "Test Sans"}, {"FontStyle", "Regular"}})));
    runs.push_back(text("\uAC00", props({{"AppliedFont", "Test Gothic"}})));
  }
  runs.push_back(text("a", props({{"AppliedFont", 7.0}})));  // a font that is no name: no face
  auto m = docx::paragraph_items(doc, para("s:p", runs), fx.faces, true);
  ASSERT_EQ(m.items.size(), 9u);
  for (size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(m.items[i].width, i % 2 ? 10 : 5) << i;
  EXPECT_DOUBLE_EQ(m.items[8].width, 5.5);
  EXPECT_TRUE(m.estimated);
}

// The members of an inline group measure as one object at the group's first member: the group's
// width and twice the half stroke of a shape on the group's edge; the other members take none.
TEST(MeasuredItems, InlineGroupsMeasureAtTheirFirstMember) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  auto member = [](std::string group, std::string name, uint8_t kind, double stroke) {
    udm::FrameContent o;
    o.id = group;
    o.kind = kind;
    o.size = {30, 10};
    o.name_parts = {group, name};
    o.geometry = udm::AnchorPlacement{};
    o.geometry->size = {30, 10};
    o.geometry->origin_extent = {30, 10};
    if (stroke > 0) {
      udm::VectorShape shape;
      shape.stroke = "Color/Black";
      shape.stroke_weight_pt = stroke;
      o.shapes.push_back(shape);
    }
    udm::content::Frame f;
    f.id = std::move(group);
    f.frame = std::move(o);
    return run(std::move(f));
  };
  const udm::Paragraph p = para("s:p1", {member("g1", "text", 0, 0), text("A"), member("g2", "box", 2, 0),
                                         member("g1", "box", 2, 2), member("g2", "text", 0, 0)});
  const auto m = docx::paragraph_items(doc, p, fx.faces, true);
  ASSERT_EQ(m.items.size(), 5u);
  const double widths[] = {30 + 2 * 1, 5, 30, 0, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(m.items[i].width, widths[i]) << i;
}

TEST(BreakOpportunities, KinsokuAndCjk) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  auto items = [&](std::string t) { return docx::paragraph_items(doc, para("s:p", {text(std::move(t))}), fx.faces, true); };
  struct Case {
    std::string text;
    size_t index;
    bool cjk, expected;
  } cases[] = {
      {"a(b", 2, false, false},     // "(" may not end a line
      {"a)", 1, false, false},      // ")" may not start one
      {"a b", 2, false, true},      // after a space
      {"a )", 2, false, false},     // the no-start rule comes first
      {"가나", 1, true, true},      // between Hangul with CJK breaking
      {"가나", 1, false, false},
      {"가A", 1, true, false},      // CJK then Latin
      {"가。", 1, true, false},     // closing punctuation never starts a line
      {"ab", 5, true, false},       // past the end
  };
  for (const Case& c : cases) EXPECT_EQ(docx::break_opportunities(items(c.text).items, c.index, c.cjk), c.expected) << c.text;
  // A CJK character followed by an inline object may break; an object is followed by its glue flag.
  auto with_object = items("가");
  const auto b = items("b");
  MeasuredItem object;
  object.is_object = true;
  with_object.items.push_back(object);
  with_object.items.push_back(b.items.front());
  EXPECT_TRUE(docx::break_opportunities(with_object.items, 1, true));
  EXPECT_FALSE(docx::break_opportunities(with_object.items, 2, true));
}

TEST(BreakOpportunities, TabStopsOfAHangingIndent) {
  auto stops = [](PropertyMap m) {
    std::vector<double> out;
    const udm::PropertyValue* tabs = m.get("TabList");
    auto list = tabs ? udm::TabStopList::in_order(*tabs) : udm::TabStopList();
    for (const docx::TabStop& s : docx::para_tab_stops(docx::AttrView(m), list).all()) out.push_back(s.position);
    return out;
  };
  auto tab_list = [](std::vector<double> positions) {
    udm::PropertyValue::List list;
    for (double p : positions) list.push_back(udm::PropertyValue(props({{"Position", p}})));
    return udm::PropertyValue(std::move(list));
  };
  EXPECT_EQ(stops(props({{"FirstLineIndent", -18.0}, {"LeftIndent", 18.0}, {"TabList", tab_list({18.005})}})),
            std::vector<double>{18.005});
  EXPECT_EQ(stops(props({{"FirstLineIndent", -18.0}, {"LeftIndent", 18.0}, {"TabList", tab_list({72, 36})}})),
            (std::vector<double>{18, 36, 72}));
  EXPECT_EQ(stops(props({{"FirstLineIndent", "-18"}, {"LeftIndent", 18.0}})), std::vector<double>{18});
  EXPECT_TRUE(stops(props({{"FirstLineIndent", "minus"}, {"LeftIndent", 18.0}})).empty());
}

TEST(LineBuilder, LinesOfParagraphs) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  auto lines = [&](std::vector<udm::TextRun> runs, double width, bool strict = false, std::string style = "ParagraphStyle/Body") {
    udm::Paragraph p = para("s:p", std::move(runs), style);
    return line_texts(docx::build_composed_lines(doc, {&p}, fx.faces, width, strict));
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines({}, 100), V{""});                                                   // an empty paragraph: one line
  EXPECT_EQ(lines({text("aaa bbb ccc")}, 40), (V{"aaa bbb ", "ccc"}));                // trailing space hangs
  EXPECT_EQ(lines({text("abcdefghij")}, 22), (V{"abcd", "efgh", "ij"}));            // cut inside a long word
  EXPECT_EQ(lines({text("ab"), line_break()}, 100), (V{"ab|", ""}));                  // a trailing break adds a line
  // Hangul breaks between syllables only with a Japanese composer.
  EXPECT_EQ(lines({text("가나 다라마")}, 25, false, "ParagraphStyle/Korean"), (V{"가나 ", "다라", "마"}));
  udm::Paragraph plain = para("s:p", {text("가나다 라마바사")}, "ParagraphStyle/Body");
  plain.runs[0].attrs.insert("AppliedFont", "Test Gothic");
  EXPECT_EQ(line_texts(docx::build_composed_lines(doc, {&plain}, fx.faces, 25, false)), (V{"가나", "다 ", "라마", "바사"}));
  EXPECT_EQ(line_texts(docx::build_composed_lines(doc, {&plain}, fx.faces, 25, false, true)),
            (V{"가나", "다 라", "마바", "사"}));

  // Tracking after a line's last character counts only in strict mode.
  udm::TextRun tracked = text("aaaa", props({{"Tracking", 100.0}}));  // 6 pt each, 1 pt of it tracking
  EXPECT_EQ(lines({tracked}, 23.02), V{"aaaa"});
  EXPECT_EQ(lines({tracked}, 23.02, true), (V{"aaa", "a"}));
}

TEST(LineBuilder, TabWidths) {
  // A tab after a lead of the given width; the width the tab takes.
  auto tab_width = [](double lead, udm::PropertyValue::List stops, bool strict, double available = 500,
                      double following = 0) {
    std::vector<MeasuredItem> items(2);
    items[0].character = U'a';
    items[0].width = lead;
    items[1].is_tab = items[1].is_space = true;
    if (following > 0) {
      MeasuredItem f;
      f.character = U'b';
      f.width = following;
      items.push_back(f);
    }
    std::vector<double> advances(items.size());
    docx::ParaTabStops tabs(udm::TabStopList::in_order(udm::PropertyValue(std::move(stops))));
    docx::fill_line(items, 0, available, lead < 0 ? lead : 0, tabs, strict, false, &advances);
    return advances[1];
  };
  auto stop = [](double position, const char* alignment) {
    return udm::PropertyValue(props({{"Position", position}, {"Alignment", alignment}}));
  };
  EXPECT_NEAR(tab_width(40, {}, false), 32, 1e-9);       // to 72
  EXPECT_NEAR(tab_width(35.995, {}, false), 36.005, 1e-9);  // within 0.01 of 36: on to 72
  EXPECT_NEAR(tab_width(35.98, {}, false), 0.02, 1e-9);  // to 36
  EXPECT_NEAR(tab_width(40, {stop(200, "RightAlign")}, false, 500, 50), 110, 1e-9);  // right stop: the text ends at 200
  EXPECT_NEAR(tab_width(40, {stop(200, "CenterAlign")}, false, 500, 50), 135, 1e-9);  // centre stop
  EXPECT_NEAR(tab_width(40, {stop(200, "RightAlign")}, true, 500, 50), 160, 1e-9);   // strict: every stop is a left stop
  EXPECT_NEAR(tab_width(40, {stop(600, "LeftAlign")}, false, 300), 260, 1e-9);      // beyond the edge: the rest of the line
  // A hanging first line at -10 pt jumps to 0.
  std::vector<MeasuredItem> items(1);
  items[0].is_tab = items[0].is_space = true;
  std::vector<double> advances(1);
  docx::fill_line(items, 0, 100, -10, docx::ParaTabStops(), false, false, &advances);
  EXPECT_NEAR(advances[0], 10, 1e-9);
}

TEST(StoryLineEstimate, ModesAndLeadingModels) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  udm::Paragraph a = para("s:p1", {text("ab")}, "ParagraphStyle/Body", props({{"SpaceBefore", 3.0}, {"SpaceAfter", 4.0}}));
  udm::Paragraph b = para("s:p2", {text("ab")}, "ParagraphStyle/Body", props({{"SpaceBefore", 5.0}, {"SpaceAfter", 6.0}}));
  auto est = [&](std::vector<const udm::Paragraph*> ps, int mode, std::string kind = "") {
    return docx::compose_lines(doc, ps, kind, fx.faces, mode, 200);
  };
  // Mode 0: baselines a leading (12) apart, the first at the face's ascent (0.85 em); spacing
  // inside counts, the first space before and the last space after do not.
  auto m0 = est({&a, &b}, 0);
  ASSERT_TRUE(m0);
  EXPECT_EQ(m0->line_count, 2u);
  EXPECT_NEAR(*m0->first_baseline, 8.5, 1e-9);
  EXPECT_NEAR(m0->height, 12 + 4 + 5 + 8.5, 1e-9);
  EXPECT_NEAR(*est({&a}, 0, "AscentOffset")->first_baseline, 8, 1e-9);
  EXPECT_NEAR(*est({&a}, 0, "LeadingOffset")->first_baseline, 12, 1e-9);
  // Modes 1 and 2: line heights from the leading, every space counted.
  auto m1 = est({&a, &b}, 1);
  EXPECT_NEAR(*m1->first_baseline, 0.8 * 12 + 3, 1e-9);
  EXPECT_NEAR(m1->height, 3 + 12 + 4 + 5 + 12 + 6, 1e-9);
  // A character without a face gives no estimate.
  EXPECT_FALSE(docx::compose_lines(doc, {&a}, "", {}, 0, 200).has_value());
  EXPECT_FALSE(est({}, 0).has_value());
  // A forced break at the end adds an empty line of the paragraph's first item's line height.
  udm::Paragraph broken = para("s:p3", {text("ab"), line_break()}, "ParagraphStyle/Body", props({{"Leading", "x"}}));
  EXPECT_EQ(est({&broken}, 1)->line_count, 2u);
  // AutoLeading that does not parse counts as 120 percent.
  udm::Paragraph auto_text = para("s:p4", {text("ab"), line_break(), text("ab")}, "ParagraphStyle/Body",
                                  props({{"AutoLeading", "abc"}}));
  EXPECT_NEAR(est({&auto_text}, 0)->height, 12 + 8.5, 1e-9);

  // Two Japanese-composer paragraphs, default leading model: a line follows the upper line's
  // leading; after a paragraph of another composer the baselines are a leading apart.
  udm::Paragraph k1 = para("k:p1", {text("가나")}, "ParagraphStyle/Korean", props({{"Leading", 20.0}}));
  udm::Paragraph k2 = para("k:p2", {text("다라")}, "ParagraphStyle/Korean", props({{"Leading", 15.0}}));
  auto cjk = est({&k1, &k2}, 0);
  ASSERT_TRUE(cjk);
  // First baseline at the Korean face's ascent 0.88; the distance is the upper leading (20);
  // the height ends at the bottom of the em box (1.0 em).
  EXPECT_NEAR(cjk->height, (8.8 - 8.8) + 20 + 10, 1e-9);
  auto mixed = est({&a, &k2}, 0);
  EXPECT_NEAR(mixed->height, 15 + 8.5 - 8.8 + 4 + 10, 1e-9);
}

// The count alone agrees with the whole estimate, in every mode and where there is none.
TEST(StoryLineEstimate, LineCountAloneMatchesTheEstimate) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  udm::Paragraph a = para("s:p1", {text("ab ab ab ab")}, "ParagraphStyle/Body");
  udm::Paragraph b = para("s:p2", {text("ab"), line_break()}, "ParagraphStyle/Body");
  udm::Paragraph k = para("k:p1", {text("가나다라")}, "ParagraphStyle/Korean");
  struct Case {
    std::vector<const udm::Paragraph*> paragraphs;
    double width;
    bool faces;
  };
  udm::Paragraph unmeasured = para("s:p3", {text("\uAC00")}, "ParagraphStyle/Body");  // no Hangul in Test Sans
  const Case cases[] = {{{&a}, 200, true},  {{&a}, 20, true},      {{&a, &b}, 200, true}, {{&b, &k}, 15, true},
                        {{&a}, 200, false}, {{}, 200, true},       {{&a, &b, &unmeasured}, 20, true}};
  for (size_t i = 0; i < std::size(cases); ++i)
    for (int mode : {0, 1, 2}) {
      const Case& c = cases[i];
      const docx::Faces none;
      const docx::Faces& faces = c.faces ? fx.faces : none;
      auto whole = docx::compose_lines(doc, c.paragraphs, "", faces, mode, c.width);
      auto count = docx::composed_line_count(doc, c.paragraphs, faces, mode, c.width);
      ASSERT_EQ(whole.has_value(), count.has_value()) << "case " << i << " mode " << mode;
      if (whole) {
        EXPECT_EQ(whole->line_count, *count) << "case " << i << " mode " << mode;
      }
    }
  // The narrow column breaks the words over several lines.
  EXPECT_GT(*docx::composed_line_count(doc, {&a}, fx.faces, 1, 20), 1u);
  // A paragraph that is not measured, after others that are, leaves the whole without an estimate.
  EXPECT_FALSE(docx::compose_lines(doc, {&a, &b, &unmeasured}, "", fx.faces, 0, 20));
}

// Whether a paragraph is one line agrees with the whole estimate in InDesign's and in Word's
// breaking, also where the paragraph is far longer than its first line (which is all that is
// measured then), with tabs, indents, tracking that narrows the characters, a forced break, a
// missing face, and widths about the paragraph's own.
TEST(StoryLineEstimate, OneLineAgreesWithTheEstimate) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "ab ";
  udm::Paragraph plain = para("s:p1", {text("ab ab ab ab")}, "ParagraphStyle/Body");
  udm::Paragraph tabbed = para("s:p2", {text("ab"), tab(), text("ab"), special("RightIndentTab", 8), text("c")},
                               "ParagraphStyle/Body");
  udm::Paragraph indented = para("s:p3", {text("ab ab")}, "ParagraphStyle/Body",
                                 props({{"LeftIndent", 10.0}, {"FirstLineIndent", -4.0}, {"RightIndent", 3.0}}));
  udm::Paragraph tight = para("s:p4", {text("abababab", props({{"Tracking", -300.0}}))}, "ParagraphStyle/Body");
  udm::Paragraph broken = para("s:p5", {text("ab"), line_break()}, "ParagraphStyle/Body");
  udm::Paragraph faceless = para("s:p6", {text("ab 一")}, "ParagraphStyle/Body");
  udm::Paragraph korean = para("k:p1", {text("가나다라")}, "ParagraphStyle/Korean");
  udm::Paragraph long_one = para("s:p7", {text(words)}, "ParagraphStyle/Body");
  for (const udm::Paragraph* p : {&plain, &tabbed, &indented, &tight, &broken, &faceless, &korean, &long_one})
    for (double width : {0.0, 5.0, 12.0, 20.0, 30.0, 40.0, 44.0, 60.0, 200.0, 1e6}) {
      auto whole = docx::compose_lines(doc, {p}, "", fx.faces, 0, width);
      EXPECT_EQ(docx::composes_to_one_line(doc, *p, fx.faces, width), whole && whole->line_count == 1)
          << p->id << " at " << width;
      auto word = docx::composed_line_count(doc, {p}, fx.faces, 1, width);
      EXPECT_EQ(docx::composes_to_one_line(doc, *p, fx.faces, width, 1), word && *word == 1)
          << p->id << " in Word's breaking at " << width;
    }
}

// An object of `h` points standing in the text: inline, or anchored at a custom position.
udm::TextRun object_run(double h, std::string position = "InlinePosition") {
  udm::content::Frame f;
  f.anchored_position = position;
  f.frame = udm::FrameContent{};
  f.frame->kind = 1;
  f.frame->size = {10, h};
  return run(f);
}

// A table that follows text starts below the text's last baseline, its space after and a gap of
// 2.4 pt; there a line of automatic leading is as tall as an inline object taller than its text,
// while the estimate itself still sets lines by their text.
TEST(StoryLineEstimate, TextAboveATable) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  const PropertyMap after = props({{"SpaceAfter", 4.0}});
  udm::Paragraph member = para("s:p", {text("ab"), object_run(40)});
  std::get<udm::content::Frame>(member.runs[1].content).frame->geometry = udm::AnchorPlacement{};
  std::get<udm::content::Frame>(member.runs[1].content).frame->geometry->frame_box = {0, 0, 10, 16};
  struct Case {
    const char* name;
    std::vector<udm::Paragraph> paragraphs;
    double estimate;  // compose_lines' height
    double above;
  } cases[] = {
      {"one line", {para("s:p", {text("ab")}, "ParagraphStyle/Body", after)}, 8.5, 8.5 + 4 + 2.4},
      {"space after of the last paragraph only",
       {para("s:p1", {text("ab")}, "ParagraphStyle/Body", after), para("s:p2", {text("ab")}, "ParagraphStyle/Body", props({{"SpaceAfter", 6.0}}))},
       12 + 4 + 8.5, 12 + 4 + 8.5 + 6 + 2.4},
      {"tall inline object", {para("s:p", {text("ab"), object_run(20)})}, 8.5, 20 + 2.4},
      {"tall inline object on a later line", {para("s:p", {text("ab"), line_break(), text("ab"), object_run(20)})},
       12 + 8.5, 20 + 8.5 + 2.4},
      {"group member: its own box", {member}, 8.5, 16 + 2.4},
      {"inline object shorter than the text", {para("s:p", {text("ab"), object_run(5)})}, 8.5, 8.5 + 2.4},
      {"fixed leading", {para("s:p", {text("ab"), object_run(20)}, "ParagraphStyle/Body", props({{"Leading", 12.0}}))},
       8.5, 8.5 + 2.4},
      {"custom-anchored object", {para("s:p", {text("ab"), object_run(20, "Anchored")})}, 8.5, 8.5 + 2.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const udm::Paragraph*> ps;
    for (const udm::Paragraph& p : c.paragraphs) ps.push_back(&p);
    auto est = docx::compose_lines(doc, ps, "", fx.faces, 0, 200);
    auto above = docx::text_above_table(doc, ps, "", fx.faces, 200);
    ASSERT_TRUE(est && above);
    EXPECT_NEAR(est->height, c.estimate, 1e-9);
    EXPECT_NEAR(*above, c.above, 1e-9);
  }
  // The first-baseline kind still counts; without faces or paragraphs there is no estimate.
  udm::Paragraph plain = para("s:p", {text("ab")});
  EXPECT_NEAR(*docx::text_above_table(doc, {&plain}, "LeadingOffset", fx.faces, 200), 12 + 2.4, 1e-9);
  EXPECT_FALSE(docx::text_above_table(doc, {&plain}, "", {}, 200));
  EXPECT_FALSE(docx::text_above_table(doc, {}, "", fx.faces, 200));
}

TEST(StoryLineEstimate, LinePointSizeAndCentredAscent) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  udm::Paragraph empty = para("s:p", {}, "ParagraphStyle/None");
  auto c = docx::build_composed_lines(doc, {&empty}, fx.faces, 100, false);
  EXPECT_EQ(docx::line_point_size(c, c.lines[0]), 12);  // no items, no PointSize

  docx::ItemMetrics small{.size = 10, .metric_d = 0.9}, large{.size = 20, .metric_d = 0.9}, no_em_box{.size = 20};
  std::vector<MeasuredItem> line(2);
  line[0].character = line[1].character = U'a';
  line[0].metrics = &small;
  line[1].metrics = &large;
  EXPECT_EQ(docx::centred_line_ascent(line), 18);  // max(5 + 9, 0 + 18)
  line[1].metrics = &no_em_box;
  EXPECT_EQ(docx::centred_line_ascent(line), std::nullopt);
}

TEST(StoryLineEstimate, FirstLineMetrics) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  udm::Paragraph p = para("s:p", {text("ab", props({{"PointSize", 10.0}})), text("cd", props({{"PointSize", 20.0}}))});
  docx::body::LineMetrics m = docx::para_line_metrics(doc, p, fx.faces, true, false);
  EXPECT_EQ(m.kind, 0);
  EXPECT_NEAR(m.first_baseline, 17, 1e-9);  // the largest size x ascent: 20 x 0.85
  EXPECT_NEAR(m.em_height, 20, 1e-9);
  EXPECT_TRUE(m.mixed);
  EXPECT_EQ(m.max_size, 20);
  EXPECT_EQ(docx::para_line_metrics(doc, p, {}, true, false).kind, 2);  // no em box without a face
  // A Japanese-composer line of one size: the em box centred on the dominant character.
  udm::Paragraph k = para("k:p", {text("가나")}, "ParagraphStyle/Korean");
  m = docx::para_line_metrics(doc, k, fx.faces, true, true);
  EXPECT_EQ(m.kind, 0);
  EXPECT_NEAR(m.first_baseline, 8.5, 1e-9);  // the em box top: no BASE table, cap height 0.7
  EXPECT_NEAR(docx::para_line_metrics(doc, k, fx.faces, true, false).first_baseline, 8.8, 1e-9);  // the body top
  EXPECT_NEAR(m.em_height, 10, 1e-9);
  EXPECT_FALSE(m.mixed);
  // Only the first line counts: characters after a forced break, and after the first 40 visible
  // characters (spaces and tabs not counted), leave the metrics alone.
  udm::Paragraph broken = para("s:b", {text("ab", props({{"PointSize", 10.0}})), line_break(),
                                       text("cd", props({{"PointSize", 30.0}}))});
  EXPECT_EQ(docx::para_line_metrics(doc, broken, fx.faces, true, false).max_size, 10);
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += i % 8 == 7 ? "a \t" : "a";
  for (double size : {10.0, 30.0}) {
    udm::Paragraph longer = para("s:l", {text(forty, props({{"PointSize", 10.0}})), text("e", props({{"PointSize", size}}))});
    EXPECT_EQ(docx::para_line_metrics(doc, longer, fx.faces, true, false).max_size, 10) << size;
  }
  udm::Paragraph thirty_nine = para("s:n", {text(forty.substr(1), props({{"PointSize", 10.0}})),
                                           text("e", props({{"PointSize", 30.0}}))});
  EXPECT_EQ(docx::para_line_metrics(doc, thirty_nine, fx.faces, true, false).max_size, 30);
}

TEST(OverflowPoint, HeightsAndBreaks) {
  MeasureFixture fx;
  udm::Document doc = measured_doc();
  auto at = [&](std::vector<const udm::Paragraph*> ps, double width, double height) {
    return docx::find_overflow_point(doc, ps, fx.faces, width, height);
  };
  // Three one-line paragraphs of 12 pt.
  udm::Paragraph p1 = para("s:p1", {text("ab")}), p2 = para("s:p2", {text("ab")}), p3 = para("s:p3", {text("ab")});
  EXPECT_EQ(at({&p1, &p2, &p3}, 100, 30).kind, K::Fits);
  EXPECT_EQ(at({&p1, &p2, &p3}, 100, 24), (docx::OverflowPoint{K::AtParagraph, 2}));
  EXPECT_EQ(at({&p1, &p2, &p3}, 100, 0), (docx::OverflowPoint{K::AtParagraph, 0}));
  EXPECT_EQ(at({}, 100, 0).kind, K::Fits);
  // "aaa bbb ccc" in a 40 pt column: the second line starts at character 8 of run 1.
  udm::Paragraph words = para("s:p4", {text("x"), text("aa bbb ccc")});
  EXPECT_EQ(at({&words}, 40, 12), (docx::OverflowPoint{K::InParagraph, 0, 1, 7}));
  // A line that overflows at the width less 0.01 pt (strict): "abcd" needs 20 pt.
  udm::Paragraph four = para("s:p5", {text("abcdef")});
  EXPECT_EQ(at({&four}, 20.005, 12), (docx::OverflowPoint{K::InParagraph, 0, 0, 3}));
  EXPECT_EQ(at({&four}, 20.02, 12), (docx::OverflowPoint{K::InParagraph, 0, 0, 4}));
  // A first visible character without a face: no estimate; blank paragraphs need none.
  udm::Paragraph faceless = para("s:p6", {text("  x", props({{"AppliedFont", "Nowhere"}}))});
  EXPECT_EQ(at({&faceless}, 100, 100).kind, K::NoEstimate);
  udm::Paragraph blank = para("s:p7", {text("  ", props({{"AppliedFont", "Nowhere"}})), tab()});
  EXPECT_EQ(at({&blank}, 100, 100).kind, K::Fits);
  // A line starting with an inline object that is not a paragraph's first: no estimate.
  udm::content::Frame frame;
  frame.frame = udm::FrameContent{};
  frame.frame->size = {30, 10};
  udm::Paragraph object = para("s:p8", {text("aaaa"), run(frame)});
  EXPECT_EQ(at({&object}, 30, 12).kind, K::NoEstimate);
}

}  // namespace
