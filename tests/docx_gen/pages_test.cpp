// Page mode: the page layout of a section (frame boxes, column and chain boxes, pages) and the
// body written one paragraph per page.
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "docx/pages/pages.h"
#include "driver/driver.h"
#include "lo_page.h"
#include "schema_order.h"
#include "support/fs.h"

using namespace qmtest;

namespace {

udm::PropertyValue::List box(double x, double y, double w, double h) { return {x, y, w, h}; }

// A paragraph of story `id` up to the colon, laid out in a frame on a page.
udm::Block framed(std::string id, std::string frame, double page, udm::PropertyValue::List bbox, PropertyMap extra = {}) {
  udm::Paragraph p = para(id, {text("text of " + id)});
  p.meta.ext = std::move(extra);
  p.meta.ext.insert("frame", frame);
  p.meta.ext.insert("page_index", page);
  p.meta.ext.insert("bbox", std::move(bbox));
  return p;
}

udm::PropertyValue chain(std::initializer_list<std::tuple<std::string, double, udm::PropertyValue::List>> frames) {
  udm::PropertyValue::List list;
  for (const auto& [frame, page, bbox] : frames)
    list.push_back(props({{"frame", frame}, {"page_index", page}, {"bbox", bbox}}));
  return list;
}

udm::PageRecord page_record(uint64_t index, double w, double h) {
  udm::PageRecord p;
  p.index = index;
  p.name = std::to_string(index + 1);
  p.size = {w, h};
  return p;
}

const docx::FrameItem& frame_at(const docx::LayoutPage& page, size_t i) { return std::get<docx::FrameItem>(page.items.at(i)); }

std::string pages_xml(Harness& h, const udm::Section& s, std::optional<std::pair<double, double>>* last = nullptr) {
  docx::Xml x;
  auto size = docx::write_pages(x, *h.ctx, s, {});
  if (last) *last = size;
  return x.take();
}

}  // namespace

TEST(PageLayout, RunsPagesAndUnplacedBlocks) {
  DocBuilder b;
  udm::Section& s = b.section();
  s.pages = {page_record(1, 600, 800), page_record(0, 600, 800)};  // out of order: come back ascending
  s.body = {framed("a:1", "A", 0, box(10, 20, 200, 100)), framed("a:2", "A", 0, box(10, 20, 200, 100)),
            framed("a:3", "A", 1, box(10, 20, 200, 100)), framed("b:1", "B", 4, box(0, 0, 50, 50))};
  udm::Paragraph loose = para("c:1", {text("loose")});
  loose.meta.ext.insert("page_index", 0.0);  // a page but no frame
  s.body.push_back(loose);
  s.body.push_back(para("d:1", {text("no page")}));
  s.text_frame_list.push_back({"E", "e", 1, {1, 2, 3, 4}});  // a frame that got no text
  docx::PageLayout l = docx::page_frame_boxes(s);
  ASSERT_EQ(l.pages.size(), 3u);
  EXPECT_EQ(l.pages[0].index, 0u);
  EXPECT_EQ(l.pages[1].index, 1u);
  EXPECT_EQ(l.pages[2].index, 4u);
  EXPECT_EQ(l.pages[2].name, "5");  // a page without a record, of the default size
  EXPECT_DOUBLE_EQ(l.pages[2].width, 595.3);
  EXPECT_EQ(frame_at(l.pages[0], 0).blocks.size(), 2u);  // one box for the two paragraphs of A on page 0
  ASSERT_EQ(l.pages[1].items.size(), 2u);
  EXPECT_EQ(frame_at(l.pages[1], 0).id, "E");  // the empty frame comes first
  EXPECT_TRUE(frame_at(l.pages[1], 0).blocks.empty());
  EXPECT_EQ(frame_at(l.pages[1], 1).id, "A");
  ASSERT_EQ(l.unplaced.size(), 2u);
  EXPECT_EQ(l.unplaced[0].id(), "c:1");
  EXPECT_EQ(l.unplaced[1].id(), "d:1");
}

TEST(PageLayout, ColumnSplitAndThreadedChains) {
  DocBuilder b;
  udm::Section& s = b.section();
  udm::TextFramePrefs two;
  two.columns = udm::TextFramePrefs::Columns{2, 12};
  s.text_frames["C"] = two;
  s.body = {framed("c:1", "C", 0, box(10, 20, 300, 100), props({{"columns", 2.0}}))};
  docx::PageLayout l = docx::page_frame_boxes(s);
  ASSERT_EQ(l.pages.size(), 1u);
  ASSERT_EQ(l.pages[0].items.size(), 2u);
  EXPECT_DOUBLE_EQ(frame_at(l.pages[0], 0).bbox[2], 144);  // (300 - 12) / 2
  EXPECT_EQ(frame_at(l.pages[0], 0).order, 0u);
  const docx::FrameItem& col = frame_at(l.pages[0], 1);
  EXPECT_EQ(col.id, "C#col1");
  EXPECT_DOUBLE_EQ(col.bbox[0], 10 + 156);
  EXPECT_DOUBLE_EQ(col.bbox[2], 144);
  EXPECT_EQ(col.order, 1u);
  EXPECT_TRUE(col.added);
  // A painted frame is not split.
  s.text_frames["C"].fill_color = "Color/Red";
  EXPECT_EQ(docx::page_frame_boxes(s).pages[0].items.size(), 1u);

  // A story threaded through A, B, C composed entirely into A: one chain of three boxes.
  s.body = {framed("t:1", "A", 0, box(0, 0, 100, 100),
                   props({{"frames", chain({{"A", 0, box(0, 0, 100, 100)}, {"B", 1, box(0, 0, 100, 100)},
                                            {"C", 2, box(0, 0, 100, 100)}})}}))};
  l = docx::page_frame_boxes(s);
  ASSERT_EQ(l.pages.size(), 3u);
  for (uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(frame_at(l.pages[k], 0).order, k);
    EXPECT_EQ(frame_at(l.pages[k], 0).chain_key, "t");
  }
  EXPECT_EQ(l.chain_key_count, 1u);
  EXPECT_EQ(l.chain_head_count, 1u);
  // B carries text of its own: B's box is dropped and C stays unlinked.
  s.body.push_back(framed("u:1", "B", 1, box(0, 0, 100, 100)));
  l = docx::page_frame_boxes(s);
  EXPECT_FALSE(frame_at(l.pages[0], 0).order);
  EXPECT_EQ(frame_at(l.pages[1], 0).id, "B");
  EXPECT_FALSE(frame_at(l.pages[2], 0).order);
}

TEST(PageMode, PageBreaksAndSectionProperties) {
  DocBuilder b;
  udm::Section& s = b.section();
  // A4, A4, A3, A3 (A3 = 841.9 x 1190.6).
  s.pages = {page_record(0, 595.3, 841.9), page_record(1, 595.3, 841.9), page_record(2, 841.9, 1190.6),
             page_record(3, 841.9, 1190.6)};
  Harness h(b.doc);
  std::optional<std::pair<double, double>> last;
  std::string x = pages_xml(h, s, &last);
  EXPECT_EQ(count_of(x, "<w:p>"), 4u);
  EXPECT_EQ(count_of(x, "<w:pageBreakBefore/>"), 2u);  // pages 2 and 4
  EXPECT_EQ(count_of(x, "<w:sectPr>"), 1u);            // page 2 closes the A4 run
  EXPECT_LT(x.find("<w:pageBreakBefore/>"), x.find("<w:sectPr>"));
  EXPECT_NE(x.find("w:w=\"11906\""), std::string::npos);
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(last->first, 841.9);
  // Sizes 0.04 pt apart are the same size, 0.06 pt apart not.
  s.pages[1].size = {595.34, 841.9};
  s.pages[2].size = s.pages[3].size = {595.40, 841.9};
  x = pages_xml(h, s);
  EXPECT_EQ(count_of(x, "<w:pageBreakBefore/>"), 2u);
  EXPECT_EQ(count_of(x, "<w:sectPr>"), 1u);
  // No page and no block: one empty paragraph, no size.
  x = pages_xml(h, udm::Section{}, &last);
  EXPECT_EQ(x, "<w:p/>");
  EXPECT_FALSE(last);
}

// The objects on a page that wrap text push a text box they overlap: each leaves its placeholder
// in the box's first paragraph; an object without a wrap leaves none.
TEST(PageMode, ObjectsThatWrapPushTheBoxesTheyOverlap) {
  DocBuilder b;
  udm::Section& s = b.section();
  s.pages = {page_record(0, 595.3, 841.9)};
  s.body = {framed("t:1", "A", 0, box(100, 100, 200, 100))};
  for (auto [id, mode] : {std::pair{"w", 1}, std::pair{"n", 0}}) {
    udm::FrameContent o;
    o.id = id;
    o.kind = 2;
    o.x = 150, o.y = 150, o.page = 0;
    o.size = {40, 30};
    o.wrap_mode = static_cast<uint8_t>(mode);
    s.page_objects.push_back(o);
  }
  Harness h(b.doc);
  h.ctx->page_mode = true;
  const std::string x = pages_xml(h, s);
  const size_t text = x.find("text of t:1");
  ASSERT_NE(text, std::string::npos) << x;
  EXPECT_LT(x.find("name=\"wrap:w\""), text) << x;
  EXPECT_EQ(x.find("name=\"wrap:n\""), std::string::npos);
}

// A picture standing on the page whose blend looks like Normal over white goes just below the
// lowest text frame it covers; other blends keep their place.
TEST(PageMode, MultiplyPicturesGoBelowTheFramesTheyCover) {
  struct Case {
    std::optional<std::string> blend;
    double picture_x;
    uint32_t rank;
  } cases[] = {{"Multiply", 100, 4}, {"Screen", 100, 9}, {std::nullopt, 100, 9}, {"Multiply", 500, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend.value_or("none") + " at " + std::to_string(c.picture_x));
    DocBuilder b;
    udm::Section& s = b.section();
    s.pages = {page_record(0, 595.3, 841.9)};
    udm::ImageBlock pic;
    pic.name = "pic";
    pic.image.file_name = "pic.png";
    pic.image.blend_mode = c.blend;
    pic.meta.ext.insert("page_index", 0.0);
    pic.meta.ext.insert("bbox", box(c.picture_x, 80, 60, 40));
    s.body = {framed("t:1", "F", 0, box(50, 60, 300, 200)), pic};
    s.text_wrap.stacking = std::map<std::string, uint32_t, std::less<>>{{"F", 5}, {"pic", 9}};
    Harness h(b.doc);
    pages_xml(h, s);
    EXPECT_EQ(h.ctx->stacking.at("pic"), c.rank);
    EXPECT_EQ(h.ctx->stacking.at("F"), 5u);
  }
}

TEST(PageMode, MasterItemsGoBeforeTheSectionsOwn) {
  udm::Section s;
  auto shape = [](const std::string& id, uint64_t page) {
    udm::VectorShape v;
    v.id = id;
    v.page_index = page;
    return v;
  };
  s.shapes = {shape("own", 0)};
  s.master_items.shapes = {shape("m", 0), shape("m", 1)};
  s.master_items.pictures = {udm::ImageBlock{picture("logo.png"), "mp", {}}};
  s.body = {para("s:p1", {text("x")})};
  const udm::Section merged = docx::with_master_items(s);
  std::vector<std::pair<std::string, uint64_t>> shapes;
  for (const udm::VectorShape& v : merged.shapes) shapes.emplace_back(v.id, v.page_index);
  EXPECT_EQ(shapes, (std::vector<std::pair<std::string, uint64_t>>{{"m", 0}, {"m", 1}, {"own", 0}}));
  ASSERT_EQ(merged.body.size(), 2u);
  EXPECT_TRUE(merged.body[0].image());
  EXPECT_TRUE(merged.body[1].paragraph());
  EXPECT_EQ(merged.master_items, udm::MasterItems{});
}

TEST(PageMode, MasterTextOnEveryPageAndThreadedBoxesLinked) {
  DocBuilder b;
  b.page(595.3, 841.9);
  udm::Section& s = b.section();
  s.pages = {page_record(0, 595.3, 841.9), page_record(1, 595.3, 841.9)};
  s.body = {framed("t:1", "A", 0, box(50, 60, 400, 600),
                   props({{"frames", chain({{"A", 0, box(50, 60, 400, 600)}, {"B", 1, box(50, 60, 400, 600)}})}}))};
  // The running head of the master stands on both pages.
  for (double page : {0.0, 1.0}) s.master_items.text_frames.push_back({framed("m:1", "M", page, box(50, 20, 400, 20))});
  udm::Section merged = docx::with_master_items(s);
  EXPECT_TRUE(merged.master_items.text_frames.empty());
  Harness h(b.doc);
  h.ctx->page_mode = true;
  std::string x = pages_xml(h, merged);
  EXPECT_EQ(count_of(x, "text of m:1"), 2u);
  EXPECT_EQ(count_of(x, "text of t:1"), 1u);
  EXPECT_EQ(count_of(x, "<wps:txbx id=\"1\">"), 1u);
  EXPECT_NE(x.find("<wps:linkedTxbx id=\"1\" seq=\"1\"/>"), std::string::npos);
  EXPECT_EQ(count_of(x, "relativeFrom=\"page\""), 8u);  // four boxes, two axes each
  EXPECT_NE(x.find("<wp:posOffset>635000</wp:posOffset>"), std::string::npos);  // x = 50 pt
  EXPECT_EQ(schema_order_errors("<w:document xmlns:w=\"w\" xmlns:wp=\"wp\" xmlns:a=\"a\" xmlns:r=\"r\"><w:body>" + x +
                                "</w:body></w:document>"),
            std::vector<std::string>{});
}

TEST(PageMode, WrapPushingALaterLinkedBoxStandsInTheChainText) {
  DocBuilder b;
  udm::Section& s = b.section();
  s.pages = {page_record(0, 595.3, 841.9), page_record(1, 595.3, 841.9)};
  auto frames = chain({{"A", 0, box(0, 0, 200, 30)}, {"B", 1, box(0, 0, 200, 30)}});
  s.body = {framed("t:1", "A", 0, box(0, 0, 200, 30), props({{"frames", frames}})), framed("t:2", "A", 0, box(0, 0, 200, 30)),
            framed("t:3", "A", 0, box(0, 0, 200, 30))};
  udm::FrameContent picture;
  picture.id = "pic";
  picture.kind = 1;
  picture.x = 20, picture.y = 5, picture.page = 1;
  picture.size = {40, 20};
  picture.wrap_mode = 1;
  s.page_objects.push_back(picture);
  Harness h(b.doc);
  h.ctx->page_mode = true;
  const std::string x = pages_xml(h, s);
  // B (page 1) gets t:3: its placeholder stands inside that text, and B reports nothing.
  const size_t placeholder = x.find("name=\"wrap:pic\"");
  ASSERT_NE(placeholder, std::string::npos);
  EXPECT_LT(x.find("text of t:2"), placeholder);
  EXPECT_LT(placeholder, x.find("t:3</w:t>"));
  EXPECT_EQ(count_of(x, "name=\"wrap:pic\""), 1u);
  EXPECT_EQ(h.diagnostics(), std::vector<std::string>{});
  EXPECT_EQ(h.ctx->tally.fallback["wrap_chain_estimated"], 1u);
}

TEST(StoryFlow, LinesThroughFramesAndBreaks) {
  DocBuilder b;
  // Frames of 30 pt: two 12-pt lines fit (baselines 9.6 and 24), a third does not.
  std::vector<docx::FlowFrame> frames{{0, 0, 200, 30}, {0, 100, 200, 30}};
  std::vector<udm::Block> blocks{para("s:1", {text("one")}), para("s:2", {text("two")}), para("s:3", {text("three")})};
  docx::Faces faces;
  auto flow = docx::build_lines(b.doc, blocks, frames, faces, false, {}, false);
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->first_frame, (std::vector<std::optional<size_t>>{0, 0, 1}));
  EXPECT_EQ(flow->frame_items[1].front(), (std::pair<size_t, size_t>{2, 0}));
  // A break character sends the next paragraph on; in the last frame it does nothing.
  blocks[0].paragraph()->attrs.insert("ParagraphBreakType", std::string("NextFrame"));
  blocks[1].paragraph()->attrs.insert("ParagraphBreakType", std::string("NextFrame"));
  flow = docx::build_lines(b.doc, blocks, frames, faces, false, {}, false);
  EXPECT_EQ(flow->first_frame, (std::vector<std::optional<size_t>>{0, 1, 1}));
  // Text past the last frame has no first frame; one frame gives no flow; a table needs leave.
  blocks[0].paragraph()->attrs = {};
  blocks[1].paragraph()->attrs = {};
  for (int i = 4; i < 9; ++i) blocks.push_back(para("s:" + std::to_string(i), {text("more")}));
  flow = docx::build_lines(b.doc, blocks, frames, faces, false, {}, false);
  EXPECT_FALSE(flow->first_frame.back());
  EXPECT_FALSE(docx::build_lines(b.doc, blocks, {frames[0]}, faces, false, {}, false));
  blocks.push_back(table("t", {50}, {row(0, {cell(0, 0, {})}, 20.0)}));
  EXPECT_FALSE(docx::build_lines(b.doc, blocks, frames, faces, false, {}, false));
  EXPECT_TRUE(docx::build_lines(b.doc, blocks, frames, faces, true, {}, false));
}

TEST(StoryFlow, WrapObstaclesMoveAndNarrowLines) {
  // A box across the whole line moves it below; with snap by whole 14-pt steps.
  std::vector<docx::WrapObstacle> full{{false, 0, 0, 200, 20, {}, 0}};
  docx::LineSpan s = docx::wrap_line_span(full, 0, 200, 0, 9.6, 12, 14, false);
  EXPECT_FALSE(s.narrowed);
  EXPECT_NEAR(s.baseline, 29.6, 1e-9);  // the band top (0) moves to the box bottom (20)
  s = docx::wrap_line_span(full, 0, 200, 0, 9.6, 12, 14, true);
  EXPECT_NEAR(s.baseline, 37.6, 1e-9);  // one step of 14 is not enough: two
  // A box on the left half leaves the right half.
  std::vector<docx::WrapObstacle> left{{false, 0, 0, 100, 20, {}, 0}};
  s = docx::wrap_line_span(left, 0, 200, 0, 9.6, 12, 14, false);
  EXPECT_TRUE(s.narrowed);
  EXPECT_DOUBLE_EQ(s.left, 100);
  EXPECT_DOUBLE_EQ(s.width, 100);
}

TEST(PageMode, ThreadedStorySplitAtBreakCharacter) {
  DocBuilder b;
  udm::Section& s = b.section();
  auto frames = chain({{"A", 0, box(0, 0, 200, 300)}, {"B", 1, box(0, 0, 200, 300)}, {"C", 2, box(0, 0, 200, 300)}});
  udm::Block first = framed("k:1", "A", 0, box(0, 0, 200, 300), props({{"frames", frames}}));
  first.paragraph()->attrs.insert("ParagraphBreakType", std::string("NextFrame"));
  s.body = {first, framed("k:2", "A", 0, box(0, 0, 200, 300)), framed("k:3", "A", 0, box(0, 0, 200, 300))};
  Harness h(b.doc);
  h.ctx->page_mode = true;
  std::string x = pages_xml(h, s);
  // A holds k:1 (chain 1); B heads chain 2 with k:2 and k:3, C follows it.
  EXPECT_LT(x.find("text of k:1"), x.find("<wps:txbx id=\"2\">"));
  EXPECT_LT(x.find("<wps:txbx id=\"2\">"), x.find("text of k:2"));
  EXPECT_NE(x.find("<wps:linkedTxbx id=\"2\" seq=\"1\"/>"), std::string::npos);
  EXPECT_EQ(x.find("w:type=\"page\""), std::string::npos);  // the break is carried by the split
  EXPECT_EQ(h.diagnostics(), (std::vector<std::string>{
                                 "DOCX085: 1 threaded story split at break characters: the text after a break starts a "
                                 "new linked chain in the estimated next frame"}));
}

TEST(StrokeTally, StrokeTypesDrawnSolidAndGapColours) {
  auto shape = [](std::string type, double weight, std::vector<std::string> unsupported = {}) {
    udm::VectorShape s;
    s.stroke = "Color/Black";
    s.stroke_weight_pt = weight;
    s.stroke_type = std::move(type);
    s.unsupported = std::move(unsupported);
    return s;
  };
  docx::StrokeTypeTally t;
  docx::tally_stroke_type(t, shape("StrokeStyle/$ID/Japanese Dots", 1));
  docx::tally_stroke_type(t, shape("StrokeStyle/$ID/Japanese Dots", 1));
  docx::tally_stroke_type(t, shape("StrokeStyle/$ID/Wavy", 1, {"stroke_gap_color"}));  // drawn as InDesign does
  udm::VectorShape dashed = shape("Dashed", 1);
  dashed.stroke_dash = udm::StrokeDash{};
  docx::tally_stroke_type(t, dashed);
  docx::tally_stroke_type(t, shape("Thin", 0, {"stroke_gap_color", "stroke_gap_color"}));
  docx::tally_stroke_type(t, shape("Plain", 1));
  EXPECT_EQ(t, (docx::StrokeTypeTally{{"Japanese Dots", 2}, {"Plain", 1}, {"gap color (dashes drawn, gaps left empty)", 1}}));
  // Shapes of objects anchored in text count too, inside tables as well.
  udm::content::Frame frame;
  udm::FrameContent object;
  object.kind = 2;
  object.shapes = {shape("A", 1), shape("B", 1)};
  frame.frame = object;
  std::vector<udm::Block> blocks;
  blocks.emplace_back(para("s:1", {run(frame)}));
  blocks.emplace_back(table("t", {50}, {row(0, {cell(0, 0, {blocks.front()})})}));
  EXPECT_EQ(docx::collect_anchored_vector_shapes(blocks).size(), 4u);
}

namespace {

// A frame run under item key `key` holding an object of `kind`; placed at (x, y) when given, a
// member of group `group` when given.
udm::TextRun object_run(std::string key, uint8_t kind, std::optional<double> x, std::optional<double> y,
                        std::optional<std::string> group = std::nullopt) {
  udm::content::Frame item;
  item.id = key;
  udm::FrameContent o;
  o.id = key;
  o.kind = kind;
  o.x = x;
  o.y = y;
  if (group) {
    o.geometry.emplace();
    o.geometry->key = *group;
  }
  item.frame = std::move(o);
  return run(std::move(item));
}

// `block` inside `levels` tables, each of one cell.
udm::Block nested(udm::Block block, int levels) {
  for (int i = 0; i < levels; ++i) block = table("t" + std::to_string(i), {50}, {row(0, {cell(0, 0, {std::move(block)})})});
  return block;
}

}  // namespace

TEST(AnchoredWalkers, MembersGroupKeysAndPlacedPictures) {
  // Shapes are group members once placed on both axes, with or without a group.
  std::vector<udm::Block> blocks{para("p", {object_run("half", 2, 10, std::nullopt), object_run("both", 2, 10, 20),
                                            object_run("frame", 0, 10, 20), object_run("pic", 1, 10, 20)}),
                                 nested(para("q", {object_run("deep", 2, 1, 2)}), 3)};
  std::vector<std::string> members;
  for (const udm::FrameContent* m : docx::collect_group_members(blocks)) members.push_back(m->id);
  EXPECT_EQ(members, (std::vector<std::string>{"both", "deep"}));

  // Grouped text frames give every group key under their item key, in walk order.
  std::vector<udm::Block> grouped{para("g", {object_run("k", 0, std::nullopt, std::nullopt, "G1"),
                                             object_run("lone", 0, std::nullopt, std::nullopt),
                                             object_run("pic", 1, 5, 5, "G3")}),
                                  nested(para("h", {object_run("k", 0, 4, 4, "G2")}), 1)};
  docx::GroupKeys keys;
  docx::group_keys_by_run_key(grouped, keys);
  ASSERT_EQ(keys.size(), 1u);
  std::vector<std::string> of_k;
  for (const std::string* g : keys["k"]) of_k.push_back(*g);
  EXPECT_EQ(of_k, (std::vector<std::string>{"G1", "G2"}));

  // A placed, grouped picture is found inside a table in a table cell; unplaced, or a text frame
  // under the same key, it is not.
  EXPECT_TRUE(docx::blocks_contain_id("pic", nested(para("a", {object_run("pic", 1, 3, std::nullopt, "G")}), 2)));
  EXPECT_FALSE(docx::blocks_contain_id("pic", nested(para("a", {object_run("pic", 1, std::nullopt, 3, "G")}), 2)));
  EXPECT_FALSE(docx::blocks_contain_id("pic", nested(para("a", {object_run("pic", 0, 3, 3, "G")}), 2)));
  EXPECT_FALSE(docx::blocks_contain_id("pic", para("a", {object_run("pic", 1, 3, 3)})));
}

TEST(AnchoredWalkers, DrawablesAndTheDepthOfNestedTables) {
  auto framed_object = [](std::optional<std::string> fill, std::optional<std::string> stroke, double weight) {
    udm::TextRun r = object_run("o", 0, std::nullopt, std::nullopt);
    udm::VectorShape s;
    s.fill = std::move(fill);
    s.stroke = std::move(stroke);
    s.stroke_weight_pt = weight;
    std::get<udm::content::Frame>(r.content).frame->container_shape = s;
    return udm::Block(para("p", {r}));
  };
  struct Case {
    std::optional<std::string> fill, stroke;
    double weight;
    bool drawable;
  } cases[] = {
      {std::nullopt, "Color/Red", 0, false},
      {std::nullopt, "Color/Red", 0.5, true},
      {"Color/Red", std::nullopt, 0, true},
      {"Swatch/None", "Swatch/None", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(docx::blocks_have_drawables(framed_object(c.fill, c.stroke, c.weight)), c.drawable) << c.weight;
    EXPECT_EQ(docx::blocks_have_drawables(nested(framed_object(c.fill, c.stroke, c.weight), 2)), c.drawable);
  }
  EXPECT_FALSE(docx::blocks_have_drawables(para("p", {object_run("pic", 1, 1, 1)})));
  // Blocks 256 tables deep are not looked into.
  EXPECT_TRUE(docx::blocks_have_drawables(nested(framed_object("Color/Red", std::nullopt, 0), 255)));
  EXPECT_FALSE(docx::blocks_have_drawables(nested(framed_object("Color/Red", std::nullopt, 0), 256)));
  std::vector<udm::Block> deep{nested(para("q", {object_run("s", 2, 1, 2)}), 256)};
  EXPECT_TRUE(docx::collect_group_members(deep).empty());
}

// The master pages' running heads and page numbers stand on every page that shows them, and
// LibreOffice lays the document out on as many pages as InDesign's.
TEST(PageMode, PicturesAndGroupShapesStandOnTheirOwnPages) {
  // Pictures of pages 2, 0, 2 and 5 (a page no record names), and the shapes of a box's group
  // standing on pages 1 and 2: each page's paragraph holds its own, in their order.
  DocBuilder b;
  udm::Section& s = b.section();
  s.pages = {page_record(0, 595.3, 841.9), page_record(1, 595.3, 841.9), page_record(2, 595.3, 841.9)};
  auto member = [](std::string key, uint64_t page) {
    udm::FrameContent o;
    o.id = key;
    o.kind = 2;
    o.x = 10, o.y = 10, o.page = page;
    udm::content::Frame item;
    item.id = key;
    item.frame = std::move(o);
    return run(std::move(item));
  };
  s.body = {framed("t:1", "F", 0, box(50, 50, 200, 100))};
  s.body[0].paragraph()->runs = {text("host"), member("g2", 2), member("g1", 1)};
  Harness h(b.doc);
  h.ctx->page_mode = true;
  auto picture = [](std::string name, uint64_t page) {
    docx::body::PagePicture p;
    p.name = std::move(name);
    p.rel_id = "rId9";
    p.bounds = {10, 10, 60, 60};
    p.page_index = page;
    return p;
  };
  h.ctx->page_pictures = {picture("p2a", 2), picture("p0", 0), picture("p2b", 2), picture("p5", 5)};
  const std::string x = pages_xml(h, s);
  std::vector<std::string> pages;  // every page after the first breaks before it
  for (size_t at = 0; at != std::string::npos;) {
    const size_t next = x.find("<w:pageBreakBefore/>", at + 1);
    pages.push_back(x.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  auto names_in = [](const std::string& page) {
    std::vector<std::string> names;
    for (size_t at = page.find("<wp:docPr "); at != std::string::npos; at = page.find("<wp:docPr ", at + 1)) {
      const size_t from = page.find(" name=\"", at) + 7;
      names.push_back(page.substr(from, page.find('"', from) - from));
    }
    return names;
  };
  ASSERT_EQ(pages.size(), 4u) << x;
  EXPECT_EQ(names_in(pages[0]), (std::vector<std::string>{"p0", "F"}));
  EXPECT_EQ(names_in(pages[1]), (std::vector<std::string>{"g1"}));
  EXPECT_EQ(names_in(pages[2]), (std::vector<std::string>{"p2a", "p2b", "g2"}));
  EXPECT_EQ(names_in(pages[3]), (std::vector<std::string>{"p5"}));
}

TEST(PageModeCorpus, LibreOfficeShowsMasterTextOnEveryPage) {
  if (!libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  struct Case {
    std::string file;
    std::vector<std::string> per_page;  // a text each page shows, "" for a page without masters
  };
  const Case cases[] = {
      {"korean/korean_textbook_chapter_science.idml",
       {"", "대단원", "물질의 상태 변화", "대단원", "물질의 상태 변화", "대단원"}},
      {"okapi/1016.idml", {"BUILT-IN Series", "BUILT-IN Series", "BUILT-IN Series", "BUILT-IN Series",
                           "BUILT-IN Series", "BUILT-IN Series", ""}},
  };
  Scratch dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    driver::DriverOptions o;
    o.system_fonts = false;
    o.page_mode = true;
    auto converted = driver::convert_document(corpus(c.file), o);
    ASSERT_TRUE(converted.has_value()) << converted.error().display();
    EXPECT_EQ(converted->pages, c.per_page.size());
    dir.write("p.docx", converted->docx);
    const std::string q = "'" + dir.path().string() + "'";
    const std::string cmd = "cd " + q + " && rm -f p.pdf && HOME=" + q + " timeout 180 soffice -env:UserInstallation=file://" +
                            dir.path().string() + "/lo --headless --convert-to pdf p.docx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (size_t page = 1; page <= c.per_page.size() + 1; ++page) {
      const std::string text_cmd = "cd " + q + " && pdftotext -q -f " + std::to_string(page) + " -l " +
                                   std::to_string(page) + " p.pdf p.txt 2>/dev/null";
      const bool exists = std::system(text_cmd.c_str()) == 0;
      if (page > c.per_page.size()) {
        EXPECT_FALSE(exists) << "LibreOffice laid out more pages than InDesign's " << c.per_page.size();
        break;
      }
      ASSERT_TRUE(exists) << "page " << page << " missing";
      auto bytes = support::read_file(dir.path() / "p.txt");
      const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
      if (!c.per_page[page - 1].empty()) {
        EXPECT_NE(text.find(c.per_page[page - 1]), std::string::npos) << "page " << page;
      }
    }
  }
}
