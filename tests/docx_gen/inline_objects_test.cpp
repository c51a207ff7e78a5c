// Objects met in the text: the flow objects of a section given their place in reading order, the
// members of an anchored group gathered and ordered, and the objects inside a text box written as
// room pictures, blank boxes, answer blanks or shaded text, with the box styles they take.
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "measure_fixture.h"
#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"

using namespace qmtest;

namespace {

// A paragraph of `id` laid out in frame `frame` on page `page` at top `top`.
udm::Block framed(std::string id, std::string frame, double page, double top) {
  udm::Paragraph p = para(id, {text("text of " + id)});
  p.meta.ext.insert("frame", frame);
  p.meta.ext.insert("page_index", page);
  p.meta.ext.insert("bbox", udm::PropertyValue::List{50.0, top, 200.0, 50.0});
  return p;
}

// A picture standing free on page `page` at top `top`.
udm::Block free_picture(double page, double top) {
  udm::ImageBlock b;
  b.name = "pic";
  b.image.file_name = "free.png";
  b.meta.ext.insert("page_index", page);
  b.meta.ext.insert("bbox", udm::PropertyValue::List{300.0, top, 40.0, 30.0});
  return b;
}

// A text-frame member of group "g" at x offset `x`, holding story `story`.
udm::TextRun member(std::string story, double x) {
  udm::FrameContent f;
  f.id = "g";
  f.kind = 0;
  f.size = {20, 10};
  f.story = story;
  f.name_parts = {"g", "m" + story};
  f.anchor = udm::AnchorSettings{};
  f.geometry.emplace();
  f.geometry->offset = {x, 0};
  f.geometry->size = {20, 10};
  udm::content::Frame item;
  item.id = "g";
  item.story = std::move(story);
  item.frame = std::move(f);
  return run(std::move(item));
}

udm::FrameContent text_frame(std::string id, std::optional<std::string> story, double w, double h) {
  udm::FrameContent f;
  f.id = std::move(id);
  f.kind = 0;
  f.size = {w, h};
  f.story = std::move(story);
  f.anchor = udm::AnchorSettings{};
  return f;
}

std::string inline_objects(Harness& h, const std::string& id, const udm::FrameContent& frame) {
  docx::Xml x;
  docx::body::write_inline_objects(x, *h.ctx, id, frame, docx::body::HostMetrics{});
  return x.take();
}

uint64_t tally(const Harness& h, std::string_view key) {
  auto it = h.ctx->tally.fallback.find(key);
  return it == h.ctx->tally.fallback.end() ? 0 : it->second;
}

}  // namespace

// Flow items go before the first frame of their page that starts lower, else after the page's
// last frame, else before a later page's first block, else after the story.
TEST(FlowObjectPlaces, BeforeTheFirstLowerFrameOfTheirPage) {
  struct Case {
    double page, top;
    std::string before;  // the text the picture precedes; empty: after the story
  } cases[] = {
      {2, 300, "text of b1"},  // between frames A (top 100) and B (top 400)
      {2, 100, "text of b1"},  // an equal top is not lower
      {2, 500, "text of a3"},  // below every frame of page 2: after B's last block (A met again adds no entry)
      {3, 10, "text of c1"},   // no frame on page 3: before the first block of a later page
      {5, 10, ""},             // no later page: after the story
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.top));
    DocBuilder b;
    udm::Section& s = b.section();
    s.body = {framed("a1", "A", 2, 100), framed("a2", "A", 2, 100), free_picture(c.page, c.top), framed("b1", "B", 2, 400),
              framed("a3", "A", 2, 100), framed("c1", "C", 4, 50)};
    // A frame whose box has three numbers adds no entry.
    udm::Block odd = framed("d1", "D", 2, 450);
    odd.meta().ext.insert("bbox", udm::PropertyValue::List{1.0, 450.0, 3.0});
    s.body.push_back(odd);
    Harness h(b.doc);
    docx::Xml x;
    docx::write_flow_section(x, *h.ctx, b.doc.sections[0]);
    const std::string xml = x.take();
    const size_t picture = xml.find("[image: free.png]");
    ASSERT_NE(picture, std::string::npos) << xml;
    EXPECT_EQ(count_of(xml, "[image: free.png]"), 1u);
    if (c.before.empty()) {
      EXPECT_GT(picture, xml.find("text of d1"));
    } else {
      EXPECT_LT(picture, xml.find(c.before));
      // ...and right before it: no other block in between.
      const std::string between = xml.substr(picture, xml.find(c.before) - picture);
      EXPECT_EQ(between.find("text of"), std::string::npos) << between;
    }
  }
}

TEST(AnchoredGroupMembers, GatheredInFlowAndOrderedByOffsetInTextBoxes) {
  DocBuilder b;
  Harness h(b.doc);
  // Three consecutive members of one group, then text: one drawing of three members, then the text.
  udm::Paragraph p = para("s:1", {member("A", 50), member("B", 10), member("C", 30), text("after")});
  docx::Xml x;
  docx::body::write_paragraph_runs(x, *h.ctx, p);
  std::string xml = x.take();
  EXPECT_EQ(count_of(xml, "<wpg:wgp "), 1u);
  EXPECT_EQ(count_of(xml, "<wps:cNvSpPr txBox=\"1\"/>"), 3u);
  EXPECT_LT(xml.find("name=\"g/mA\""), xml.find("name=\"g/mB\""));  // members keep their order in a group
  EXPECT_LT(xml.find("</wpg:wgp>"), xml.find(">after<"));
  // Inside a text box the members of a group with backdrops stand in the order of their offsets.
  for (const char* story : {"A", "B", "C"})
    h.ctx->frame_paragraphs[std::string("g/") + story] = para(std::string(story) + ":1", {text(std::string("TEXT") + story)});
  h.ctx->group_members["g"] = {};
  const bool in_text_box = std::exchange(h.ctx->in_text_box, true);
  x = docx::Xml();
  docx::body::write_paragraph_runs(x, *h.ctx, p);
  h.ctx->in_text_box = in_text_box;
  xml = x.take();
  EXPECT_LT(xml.find("TEXTB"), xml.find("TEXTC")) << xml;
  EXPECT_LT(xml.find("TEXTC"), xml.find("TEXTA"));
  EXPECT_EQ(xml.find("<w:drawing>"), std::string::npos);
}

TEST(ObjectsInTextBoxes, RoomPlacedShapesAndHighlights) {
  DocBuilder b;
  b.swatch("Color/Red", {255, 0, 0});
  Harness h(b.doc);
  h.ctx->page_mode = true;
  // A placed inline frame keeps room in the line: its size plus its stroke, once.
  udm::FrameContent placed = text_frame("f", "S", 40, 20);
  placed.x = 10;
  placed.text_frame = udm::TextFramePrefs{};
  placed.text_frame->stroke_color = "Color/Red";
  placed.text_frame->stroke_weight = 2;
  std::string xml = inline_objects(h, "f", placed);
  EXPECT_NE(xml.find("name=\"room:f\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<wp:extent cx=\"" + std::to_string(42 * 12700) + "\" cy=\"" + std::to_string(22 * 12700) + "\"/>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(inline_objects(h, "f", placed), "");
  // A shape placed on the page: nothing in the line.
  udm::FrameContent shape = text_frame("s", std::nullopt, 10, 10);
  shape.kind = 2;
  shape.x = shape.y = 5;
  EXPECT_EQ(inline_objects(h, "s", shape), "");
  // An unplaced custom-anchored highlight: nothing, counted.
  shape.x.reset();
  shape.y.reset();
  shape.anchor->anchored_position = "Anchored";
  udm::VectorShape band;
  band.fill = "Color/Red";
  band.blend_mode = "Multiply";
  shape.shapes = {band};
  EXPECT_EQ(inline_objects(h, "s", shape), "");
  EXPECT_EQ(tally(h, "unplaced_highlight"), 1u);
}

TEST(ObjectsInTextBoxes, BlankBoxesAnswerBlanksAndShadedText) {
  const MeasureFixture fx;
  DocBuilder b;
  MeasureFixture::add_fonts(b.doc);
  b.paragraph_style("ParagraphStyle/Blank", "Blank",
                    props({{"AppliedFont", "Test Sans"}, {"PointSize", 10.0}, {"Composer", "HL Composer J"},
                           {"RuleBelow", true}, {"RuleBelowColor", "Color/Red"}, {"RuleBelowLineWeight", 1.0}}));
  b.swatch("Color/Red", {255, 0, 0}).swatch("Color/Tan", {230, 200, 150});
  Harness h(b.doc);
  h.ctx->faces = fx.faces;
  // An empty frame of a story without text, filled: the picture of its box.
  udm::FrameContent empty = text_frame("e", "E", 40, 14);
  empty.text_frame = udm::TextFramePrefs{};
  empty.text_frame->fill_color = "Color/Tan";
  h.ctx->frame_paragraphs["e/E"] = para("E:1", {text("  ")});
  std::string xml = inline_objects(h, "e", empty);
  EXPECT_NE(xml.find("name=\"blank:e\""), std::string::npos) << xml;
  EXPECT_EQ(tally(h, "blank_box"), 1u);
  EXPECT_EQ(xml.find("  "), std::string::npos) << "the blank paragraph is not written";
  // The same frame unpainted: its blank paragraph as runs, reported.
  empty.text_frame.reset();
  h.ctx->frame_paragraphs["e/E"] = para("E:1", {text("  ")});
  xml = inline_objects(h, "e", empty);
  EXPECT_EQ(xml.find("blank:"), std::string::npos) << xml;
  EXPECT_EQ(h.diagnostics().back(),
            "DOCX050: anchored text frame e inside a text box is not drawn as a box (Word cannot nest text boxes); its "
            "text stays in the flow");
  // A frame whose paragraph rests on a rule: its text between two spacers, underlined in red.
  udm::FrameContent blank = text_frame("a", "A", 60, 14);
  h.ctx->frame_paragraphs["a/A"] = para("A:1", {text("abcd")}, "ParagraphStyle/Blank");
  const size_t reported = h.ctx->diagnostics.size();
  xml = inline_objects(h, "a", blank);
  EXPECT_EQ(tally(h, "answer_blank"), 1u);
  EXPECT_EQ(count_of(xml, "w:color=\"FF0000\""), 3u) << xml;  // spacer, text, spacer
  EXPECT_LT(xml.find("abcd"), xml.rfind("<w:u "));
  EXPECT_EQ(h.ctx->diagnostics.size(), reported) << "no DOCX050 for an answer blank";
  EXPECT_FALSE(h.ctx->run_underline_override);
  // A filled frame with text: its runs shaded in its fill, a half-point border of the same colour.
  udm::FrameContent filled = text_frame("t", "T", 60, 14);
  filled.text_frame = udm::TextFramePrefs{};
  filled.text_frame->fill_color = "Color/Tan";
  h.ctx->frame_paragraphs["t/T"] = para("T:1", {text("shaded")});
  xml = inline_objects(h, "t", filled);
  EXPECT_NE(xml.find("<w:bdr w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"E6C896\"/><w:shd w:val=\"clear\" "
                     "w:color=\"auto\" w:fill=\"E6C896\"/>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(tally(h, "nested_box_shaded"), 1u);
  EXPECT_FALSE(h.ctx->run_box_style);
}

// A small inline frame in a text box sits against its host line: where the host paragraph's
// leading is less than its type, the frame's text is shifted to InDesign's baseline. The host's
// leading is the paragraph's, for each of its frames and for a frame inside a frame's paragraph.
TEST(ObjectsInTextBoxes, InlineFramesTakeTheLeadingOfTheirParagraph) {
  DocBuilder b;
  Harness h(b.doc);
  h.ctx->page_mode = true;
  auto frame_run = [](std::string id, std::string story) {
    udm::content::Frame item;
    item.id = id;
    item.story = story;
    item.frame = text_frame(id, story, 20, 10);
    return run(std::move(item));
  };
  struct Case {
    const char* name;
    double leading;
    size_t shifted;  // the frames' runs written with a w:position
  } cases[] = {{"leading below the type", 8, 3}, {"leading above the type", 20, 0}};
  for (const Case& c : cases) {
    const PropertyMap tight = props({{"Leading", c.leading}});
    // Frame f2's paragraph holds frame f3 in turn.
    h.ctx->frame_paragraphs["f1/S1"] = para("S1:1", {text("one")});
    h.ctx->frame_paragraphs["f2/S2"] = para("S2:1", {text("two", tight), frame_run("f3", "S3")});
    h.ctx->frame_paragraphs["f3/S3"] = para("S3:1", {text("three")});
    const udm::Paragraph host = para("H:1", {text("host", tight), frame_run("f1", "S1"), frame_run("f2", "S2")});
    std::string xml;
    {
      docx::body::TextBoxScope box(*h.ctx, 300);
      xml = h.paragraph(host);
    }
    EXPECT_EQ(count_of(xml, "<w:position "), c.shifted) << c.name << xml;
    for (const char* t : {">one<", ">two<", ">three<"}) EXPECT_NE(xml.find(t), std::string::npos) << c.name << t;
    if (c.shifted == 0) continue;
    // 0.2 × 12 above the baseline less the frame's 10 pt, plus 0.8 × 12: 2 pt too high.
    EXPECT_LT(xml.find("<w:position w:val=\"-4\"/>"), xml.find(">one<")) << xml;
    EXPECT_LT(xml.find(">one<"), xml.find("<w:position w:val=\"-4\"/>", xml.find(">one<")));
    // Frame f3 stands in f2's paragraph, itself already shifted by 2 pt.
    EXPECT_LT(xml.find("<w:position w:val=\"-8\"/>"), xml.find(">three<")) << xml;
  }
}

TEST(FrameBoxStyles, FromShapesAndFrameRecords) {
  DocBuilder b;
  b.swatch("Color/Red", {255, 0, 0}).swatch("Color/Blue", {0, 0, 255});
  Harness h(b.doc);
  auto shape = [](std::optional<std::string> fill, std::optional<std::string> stroke, double weight) {
    udm::VectorShape s;
    s.fill = std::move(fill);
    s.stroke = std::move(stroke);
    s.stroke_weight_pt = weight;
    return s;
  };
  auto framed_with_insets = [](double left, double right) {
    udm::FrameContent f;
    f.text_frame = udm::TextFramePrefs{};
    f.text_frame->inset = {0, left, 0, right};
    return f;
  };
  struct Case {
    std::string what;
    udm::VectorShape shape;
    udm::FrameContent frame;
    std::optional<docx::body::FrameBox> box;
  } cases[] = {
      {"fill alone: a half-point border in the fill colour", shape("Color/Red", std::nullopt, 0), {},
       docx::body::FrameBox{"FF0000", "FF0000", 4, 0}},
      {"a stroke of weight 0 is ignored", shape("Color/Red", "Color/Blue", 0), {}, docx::body::FrameBox{"FF0000", "FF0000", 4, 0}},
      {"a 20 pt stroke is the widest border", shape(std::nullopt, "Color/Blue", 20), {},
       docx::body::FrameBox{std::nullopt, "0000FF", 96, 0}},
      {"insets 5 and 1 give a spacing of 2", shape("Color/Red", std::nullopt, 0), framed_with_insets(5, 1),
       docx::body::FrameBox{"FF0000", "FF0000", 4, 2}},
      {"insets 0.4 give none", shape("Color/Red", std::nullopt, 0), framed_with_insets(0.4, 0.4),
       docx::body::FrameBox{"FF0000", "FF0000", 4, 0}},
      {"no fill, no stroke", shape("Swatch/None", "Swatch/None", 1), {}, std::nullopt},
  };
  auto same = [](const std::optional<docx::body::FrameBox>& a, const std::optional<docx::body::FrameBox>& b) {
    if (!a || !b) return !a && !b;
    return a->fill == b->fill && a->border_color == b->border_color && a->border_size == b->border_size &&
           a->border_space == b->border_space;
  };
  for (const Case& c : cases) EXPECT_TRUE(same(docx::body::frame_box_style(*h.ctx, c.frame, {c.shape}), c.box)) << c.what;
  EXPECT_FALSE(docx::body::frame_box_style(*h.ctx, {}, {}));
  // A frame without colours of its own takes those of the shape holding it, with its own insets.
  udm::FrameContent frame = framed_with_insets(2, 0);
  frame.container = udm::TextFramePrefs{};
  frame.container->fill_color = "Color/Blue";
  EXPECT_TRUE(same(docx::body::frame_prefs_box(*h.ctx, frame), docx::body::FrameBox{"0000FF", "0000FF", 4, 2}));
}

TEST(FrameRules, RuleBelowAndAnswerBlankLayout) {
  const MeasureFixture fx;
  DocBuilder b;
  MeasureFixture::add_fonts(b.doc);
  b.swatch("Color/Red", {255, 0, 0});
  b.paragraph_style("ParagraphStyle/Rule", "Rule",
                    props({{"AppliedFont", "Test Sans"}, {"PointSize", 10.0}, {"Composer", "HL Composer J"},
                           {"RuleBelow", "true"}, {"RuleBelowColor", "Text Color"}, {"RuleBelowTint", 100.0},
                           {"RuleBelowOffset", 2.0}, {"Justification", "CenterAlign"}}));
  Harness h(b.doc);
  h.ctx->faces = fx.faces;
  udm::FrameContent frame;
  frame.id = "f";
  frame.size = {60, 14};
  frame.text_frame = udm::TextFramePrefs{};
  frame.text_frame->inset = {1, 4, 0, 4};
  frame.text_frame->first_baseline_offset = "EmboxHeight";
  frame.text_frame->vertical_justification = "TopAlign";
  // "Text Color": the rule takes the first run's fill; tint 100 keeps the swatch's colour.
  const udm::Paragraph p = para("P:1", {text("abcd", props({{"FillColor", "Color/Red"}}))}, "ParagraphStyle/Rule");
  const std::vector<udm::VectorShape> rule = docx::body::inline_frame_rule(b.doc, frame, p);
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0].id, "f#rule");
  EXPECT_EQ(rule[0].fill, std::optional<std::string>("Color/Red"));
  EXPECT_EQ(rule[0].fill_tint, std::optional<double>(100));
  EXPECT_EQ(rule[0].fill_rgb, std::optional<udm::Rgb>(udm::Rgb{255, 0, 0}));
  // From the left inset to the right one, 1 pt thick, the largest size + top inset + offset down.
  ASSERT_EQ(rule[0].paths.size(), 1u);
  EXPECT_EQ(rule[0].paths[0].points[0].anchor, (udm::Point{4, 13}));
  EXPECT_EQ(rule[0].paths[0].points[2].anchor, (udm::Point{56, 14}));
  // "abcd" is 20 pt wide, centred between insets of 4 in 60: it starts at 20.
  auto blank = docx::body::answer_blank_layout(p, *h.ctx, frame);
  ASSERT_TRUE(blank);
  const double s1 = *docx::list_marker_width(p, b.doc, fx.faces, p.runs.front().attrs);
  const double s2 = *docx::list_marker_width(p, b.doc, fx.faces, p.runs.back().attrs);
  EXPECT_NEAR(blank->left, 20 - s1, 1e-9);
  EXPECT_NEAR(blank->right, 60 - 20 - 20 - s2, 1e-9);
  EXPECT_EQ(blank->colour, "FF0000");
  // Not the CJK composer, or not solid: no rule and no blank.
  udm::Paragraph roman = p;
  roman.attrs.insert("Composer", "Adobe Paragraph Composer");
  EXPECT_TRUE(docx::body::inline_frame_rule(b.doc, frame, roman).empty());
  udm::Paragraph dashed = p;
  dashed.attrs.insert("RuleBelowType", "StrokeStyle/$ID/Dashed");
  EXPECT_FALSE(docx::body::answer_blank_layout(dashed, *h.ctx, frame));
}
