// Flow mode's frame layout: the flow grid and its writer, flow-object paragraphs, pending runs,
// inline frames as one-cell tables, the paragraph split, anchored frame contents, text-frame
// backdrops and the fragments written inside runs.
#include <gtest/gtest.h>

#include <cmath>

#include "doc_builder.h"
#include "measure_fixture.h"
#include "docx/package/body.h"
#include "docx/pages/flow_grid.h"
#include "docx/pages/flow_objects.h"
#include "schema_order.h"

using namespace qmtest;

namespace {

// A paragraph placed in a frame on a page: frame id, page index and box (x, y, width, height).
udm::Block framed(std::string id, std::string frame, PropertyValue page, udm::PropertyValue::List bbox,
                  PropertyMap extra = {}) {
  udm::Paragraph p = para(id, {text("text of " + id)});
  p.meta.ext = std::move(extra);
  p.meta.ext.insert("frame", frame);
  p.meta.ext.insert("page_index", std::move(page));
  p.meta.ext.insert("bbox", std::move(bbox));
  return p;
}

udm::PropertyValue::List box(double x, double y, double w, double h) { return {x, y, w, h}; }

// Frames far down the page, one below the other: they stand beside nothing, and make the page one
// of many frames.
void add_far_frames(std::vector<udm::Block>& blocks, int n) {
  for (int i = 0; i < n; ++i)
    blocks.push_back(framed("s:far" + std::to_string(i), "far" + std::to_string(i), 0, box(120, 1000 + 20.0 * i, 50, 10)));
}

std::string grid_xml(Harness& h, const std::vector<udm::Block>& blocks, const docx::FlowGrid& grid) {
  docx::Xml x;
  docx::write_flow_grid(x, *h.ctx, blocks, grid);
  return x.take();
}

std::string doc_of(const std::string& body) {
  return "<w:document xmlns:w=\"w\" xmlns:wp=\"wp\" xmlns:a=\"a\" xmlns:r=\"r\"><w:body>" + body + "</w:body></w:document>";
}

}  // namespace

TEST(FlowGrid, ColumnsFromFrameEdges) {
  // A [0, 100] and B [110, 200] side by side: edges 0, 100, 110, 200; column 1 stays empty.
  std::vector<udm::Block> blocks{framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "A", 0, box(0, 0, 100, 50)),
                                 framed("s:3", "B", 0, box(110, 0, 90, 50))};
  docx::FlowGrids g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  EXPECT_EQ(g.grids[0].column_widths, (std::vector<double>{100, 10, 90}));
  EXPECT_EQ(g.grids[0].row_heights, (std::vector<double>{50}));
  ASSERT_EQ(g.grids[0].cells.size(), 2u);
  EXPECT_EQ(g.grids[0].cells[0].frame, "A");
  EXPECT_EQ(g.grids[0].cells[0].column, 0u);
  EXPECT_EQ(g.grids[0].cells[0].end, 2u);
  EXPECT_EQ(g.grids[0].cells[1].column, 2u);
  EXPECT_EQ(g.starts.at(0), 0u);
  EXPECT_EQ(g.covered.size(), 3u);
  // Edges 100.0 and 100.8 collapse into one; 100.0 and 101.5 stay two.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(100.8, 0, 99.2, 50))};
  EXPECT_EQ(docx::build_flow_grid(blocks).grids.at(0).column_widths, (std::vector<double>{100, 100}));
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(101.5, 0, 98.5, 50))};
  EXPECT_EQ(docx::build_flow_grid(blocks).grids.at(0).column_widths.size(), 3u);
}

TEST(FlowGrid, SideBySideTests) {
  // Vertical extents overlapping by exactly 1 pt are not side by side; by 1.5 pt they are. A
  // horizontal overlap of 1 pt still counts as side by side, 1.5 pt does not; either way round,
  // and on a page of many frames too.
  struct Case {
    udm::PropertyValue::List a, b;
    size_t grids;
  } cases[] = {{box(0, 0, 100, 50), box(120, 49, 100, 50), 0},   {box(0, 0, 100, 50), box(120, 48.5, 100, 50), 1},
               {box(0, 0, 100, 50), box(99, 0, 100, 50), 1},     {box(0, 0, 100, 50), box(98.5, 0, 100, 50), 0},
               {box(99, 0, 100, 50), box(0, 10, 100, 50), 1},    {box(98.5, 0, 100, 50), box(0, 10, 100, 50), 0},
               {box(120, 0, 100, 50), box(0, 49, 100, 50), 0}};
  for (int far : {0, 40})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.b) + " beside " + testing::PrintToString(c.a) + " among " + std::to_string(far));
      std::vector<udm::Block> blocks{framed("s:1", "A", 0, c.a), framed("s:2", "B", 0, c.b)};
      add_far_frames(blocks, far);
      docx::FlowGrids g = docx::build_flow_grid(blocks);
      EXPECT_EQ(g.grids.size(), c.grids);
      EXPECT_EQ(g.off_grid + g.ineligible, 0u);
    }
  std::vector<udm::Block> blocks;
  docx::FlowGrids g;
  // Frames stacked above each other, or on different pages, give nothing.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(0, 60, 100, 50))};
  EXPECT_TRUE(docx::build_flow_grid(blocks).grids.empty());
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 1, box(120, 0, 100, 50))};
  EXPECT_TRUE(docx::build_flow_grid(blocks).grids.empty());
  // No page index, or a bbox of three numbers: the frame takes no part.
  udm::Paragraph bare = para("s:2", {text("x")});
  bare.meta.ext.insert("frame", "B");
  bare.meta.ext.insert("bbox", box(120, 0, 100, 50));
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), bare};
  EXPECT_TRUE(docx::build_flow_grid(blocks).grids.empty());
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, {120.0, 0.0, 100.0})};
  EXPECT_TRUE(docx::build_flow_grid(blocks).grids.empty());
  // A page index in text is parsed; a number is truncated.
  blocks = {framed("s:1", "A", "2", box(0, 0, 100, 50)), framed("s:2", "B", 2.7, box(120, 0, 100, 50))};
  g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  EXPECT_EQ(g.grids[0].page_index, 2u);
}

TEST(FlowGrid, RowsSpansAndMerging) {
  // A tall frame on the left beside two stacked on the right: two rows, the left spans both.
  std::vector<udm::Block> blocks{framed("s:1", "L", 0, box(0, 0, 100, 200)), framed("s:2", "R1", 0, box(110, 0, 100, 80)),
                                 framed("s:3", "R2", 0, box(110, 90, 100, 110))};
  docx::FlowGrids g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  EXPECT_EQ(g.grids[0].row_heights, (std::vector<double>{90, 110}));
  ASSERT_EQ(g.grids[0].cells.size(), 3u);
  EXPECT_EQ(g.grids[0].cells[0].frame, "L");
  EXPECT_EQ(g.grids[0].cells[0].row_span, 2u);
  EXPECT_EQ(g.grids[0].cells[1].frame, "R1");
  EXPECT_EQ(g.grids[0].cells[2].frame, "R2");
  EXPECT_EQ(g.grids[0].cells[2].row, 1u);
  // Two pairs one above the other with the same edges: one grid of two rows.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(110, 0, 90, 50)),
            framed("s:3", "C", 0, box(0.5, 100, 100, 50)), framed("s:4", "D", 0, box(110, 100, 90.5, 50))};
  g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  EXPECT_EQ(g.grids[0].row_heights, (std::vector<double>{100, 50}));
  EXPECT_EQ(g.grids[0].cells.size(), 4u);
  // A lower pair reaching 1.5 pt into the upper: B and C stand side by side, so the four make one
  // group, and A overlapping C both ways keeps it off the grid.
  blocks[2] = framed("s:3", "C", 0, box(0, 48.5, 100, 50));
  blocks[3] = framed("s:4", "D", 0, box(110, 48.5, 90, 50));
  g = docx::build_flow_grid(blocks);
  EXPECT_TRUE(g.grids.empty());
  EXPECT_EQ(g.off_grid, 1u);
  EXPECT_EQ(g.off_grid_frames, 4u);
  // Another frame in the gap, over the union of the four but clear of each pair: two grids.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(110, 0, 90, 50)),
            framed("s:3", "C", 0, box(0, 100, 100, 50)), framed("s:4", "D", 0, box(110, 100, 90, 50)),
            framed("s:5", "E", 0, box(40, 60, 20, 30))};
  g = docx::build_flow_grid(blocks);
  EXPECT_EQ(g.grids.size(), 2u);
  EXPECT_EQ(g.off_grid, 0u);
}

TEST(FlowGrid, IneligibleAndOffGridGroups) {
  // A threaded frame makes the group ineligible with all its runs.
  std::vector<udm::Block> blocks{framed("s:1", "A", 0, box(0, 0, 100, 50), props({{"frame_chain", "x"}})),
                                 framed("s:2", "B", 0, box(110, 0, 90, 50))};
  docx::FlowGrids g = docx::build_flow_grid(blocks);
  EXPECT_TRUE(g.grids.empty());
  EXPECT_EQ(g.ineligible, 1u);
  EXPECT_EQ(g.ineligible_frames, 2u);
  // A frame whose content comes in two stretches.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(110, 0, 90, 50)),
            framed("s:3", "A", 0, box(0, 0, 100, 50))};
  g = docx::build_flow_grid(blocks);
  EXPECT_EQ(g.ineligible, 1u);
  EXPECT_EQ(g.ineligible_frames, 3u);
  // A third frame lying partly inside the pair's union box.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, box(110, 0, 90, 50)),
            framed("s:3", "C", 0, box(90, 40, 30, 30))};
  g = docx::build_flow_grid(blocks);
  EXPECT_TRUE(g.grids.empty());
  EXPECT_EQ(g.off_grid, 1u);
  EXPECT_EQ(g.off_grid_frames, 2u);
}

TEST(FlowGrid, WriterWidthsBordersRowsAndMerges) {
  DocBuilder b;
  udm::PageRecord page;
  page.index = 0;
  page.size = {595.3, 841.9};
  b.section().pages.push_back(page);
  b.swatch("Color/Red", {255, 0, 0});
  udm::TextFramePrefs thin;
  thin.stroke_color = "Color/Red";
  thin.stroke_weight = 0.1;
  thin.inset = {4, 0, 4, 0};
  udm::TextFramePrefs thick;
  thick.stroke_color = "Color/Red";
  thick.stroke_weight = 20;
  thick.inset = {3, 0, 2, 0};
  thick.vertical_justification = "CenterAlign";
  thick.fill_color = "Gradient/G";
  b.section().text_frames["A"] = thin;
  b.section().text_frames["B"] = thick;
  std::vector<udm::Block> blocks{framed("s:1", "A", 0, box(0, 0, 240, 100)), framed("s:2", "B", 0, box(240, 0, 240, 100))};
  Harness h(b.doc);
  docx::FlowGrids g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  std::string xml = grid_xml(h, blocks, g.grids[0]);
  EXPECT_NE(xml.find("<w:tblW w:w=\"9600\" w:type=\"dxa\"/>"), std::string::npos) << xml;
  EXPECT_EQ(count_of(xml, "<w:gridCol w:w=\"4800\"/>"), 2u);
  EXPECT_NE(xml.find("w:sz=\"2\""), std::string::npos);
  EXPECT_NE(xml.find("w:sz=\"96\""), std::string::npos);
  EXPECT_NE(xml.find("<w:trHeight w:val=\"1900\" w:hRule=\"atLeast\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:cantSplit/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:vAlign w:val=\"center\"/>"), std::string::npos);
  EXPECT_EQ(xml.find("w:shd"), std::string::npos);  // a gradient fill paints no shading
  EXPECT_NE(xml.find("text of s:2"), std::string::npos);
  EXPECT_EQ(schema_order_errors(doc_of(xml)), std::vector<std::string>{});
  EXPECT_EQ(h.ctx->flow_counters.grids, 1u);
  EXPECT_EQ(h.ctx->flow_counters.grid_frames, 2u);
  EXPECT_EQ(h.ctx->flow_counters.grids_scaled, 0u);
  // Two 300 pt columns are scaled to the 481.9 pt text width.
  blocks = {framed("s:1", "A", 0, box(0, 0, 300, 100)), framed("s:2", "B", 0, box(300, 0, 300, 100))};
  g = docx::build_flow_grid(blocks);
  xml = grid_xml(h, blocks, g.grids.at(0));
  EXPECT_EQ(count_of(xml, "<w:gridCol w:w=\"4819\"/>"), 2u);
  EXPECT_EQ(h.ctx->flow_counters.grids_scaled, 1u);
  // A tall frame beside two stacked ones: restart and continue, a spacer in the merged cell.
  blocks = {framed("s:1", "A", 0, box(0, 0, 100, 200)), framed("s:2", "B", 0, box(110, 0, 100, 80)),
            framed("s:3", "C", 0, box(110, 90, 100, 110))};
  g = docx::build_flow_grid(blocks);
  xml = grid_xml(h, blocks, g.grids.at(0));
  EXPECT_EQ(count_of(xml, "<w:vMerge w:val=\"restart\"/>"), 1u);
  EXPECT_EQ(count_of(xml, "<w:vMerge/>"), 1u);  // "continue" is the default
  EXPECT_EQ(count_of(xml, "<w:tr>"), 2u);
  // The empty middle column is a gap cell in each row.
  EXPECT_EQ(count_of(xml, "<w:tc>"), 6u);
  EXPECT_EQ(schema_order_errors(doc_of(xml)), std::vector<std::string>{});
}

TEST(FlowGrid, StackedRowsMergeUntilTheirEdgesOrAFrameBetweenPartThem) {
  // Six rows of three frames, 12 pt tall every 20 pt. Row 1 stands 0.75 pt to the right: its
  // edges and those above it make one edge list, and row 2 merges below both, though a small frame
  // F in the gap reaches 1 pt into their box; row 3 stands 1.5 pt to the right and begins a grid
  // of its own, and row 4 cannot join it; a small frame E reaching 1.5 pt into the box of rows 4
  // and 5 keeps row 5 apart.
  // The same on a page of many frames.
  for (int far : {0, 40}) {
    SCOPED_TRACE(far);
    std::vector<udm::Block> blocks;
    for (int row = 0; row < 6; ++row)
      for (int col = 0; col < 3; ++col) {
        const double shift = row == 1 ? 0.75 : row == 3 ? 1.5 : 0;
        const std::string id = std::to_string(row) + std::to_string(col);
        blocks.push_back(framed("s:" + id, "F" + id, 0, box(30.0 * col + shift, 20.0 * row, 27, 12)));
      }
    blocks.push_back(framed("s:f", "F", 0, box(86.75, 34, 10, 4)));
    blocks.push_back(framed("s:e", "E", 0, box(85.5, 94, 10, 4)));
    add_far_frames(blocks, far);
    docx::FlowGrids g = docx::build_flow_grid(blocks);
    ASSERT_EQ(g.grids.size(), 4u);
    EXPECT_EQ(g.off_grid + g.ineligible, 0u);
    const docx::FlowGrid& top = g.grids[0];
    EXPECT_EQ(top.column_widths, (std::vector<double>{27, 3, 27, 3, 27}));
    EXPECT_EQ(top.row_heights, (std::vector<double>{20, 20, 12}));
    ASSERT_EQ(top.cells.size(), 9u);
    EXPECT_EQ(top.cells[5].frame, "F12");
    EXPECT_EQ(top.cells[5].row, 1u);
    EXPECT_EQ(top.cells[5].column, 4u);
    EXPECT_EQ(top.cells[8].frame, "F22");
    for (size_t k = 1; k < 4; ++k) {
      ASSERT_EQ(g.grids[k].cells.size(), 3u) << k;
      EXPECT_EQ(g.grids[k].cells[0].frame, "F" + std::to_string(k + 2) + "0");
      EXPECT_EQ(g.starts.at(3 * (k + 2)), k);
    }
    EXPECT_EQ(g.covered.size(), 18u);
  }
}

TEST(FlowGrid, NarrowFramesAndEdgesThatAreNotNumbers) {
  for (int far : {0, 40}) {
    SCOPED_TRACE(far);
    // A frame no wider than 1 pt stands beside every frame it overlaps down the page, even one it
    // lies inside; they overlap too little to be kept apart, and the grid cannot place it.
    std::vector<udm::Block> blocks{framed("s:1", "A", 0, box(0, 5, 100, 50)), framed("s:2", "N", 0, box(50, 0, 0.5, 30))};
    add_far_frames(blocks, far);
    docx::FlowGrids g = docx::build_flow_grid(blocks);
    EXPECT_TRUE(g.grids.empty());
    EXPECT_EQ(g.off_grid, 1u);
    EXPECT_EQ(g.off_grid_frames, 2u);
    // fmin and fmax pass over a NaN: a frame whose top is not a number overlaps A down the page.
    blocks = {framed("s:1", "A", 0, box(0, 0, 100, 50)), framed("s:2", "B", 0, {120.0, std::nan(""), 100.0, 50.0})};
    add_far_frames(blocks, far);
    g = docx::build_flow_grid(blocks);
    ASSERT_EQ(g.grids.size(), 1u);
    EXPECT_EQ(g.grids[0].row_heights, (std::vector<double>{50}));
    EXPECT_EQ(g.grids[0].cells.at(1).column, 2u);
  }
}

TEST(FlowGrid, WriterGapsSpanTheEmptyColumnsOfEachRow) {
  // A and B span both rows; C, between them, only the second: the first row's gap spans three
  // columns, the second has a gap on each side of C.
  std::vector<udm::Block> blocks{framed("s:1", "A", 0, box(0, 0, 100, 100)), framed("s:2", "B", 0, box(300, 0, 100, 100)),
                                 framed("s:3", "C", 0, box(150, 50, 100, 100))};
  DocBuilder b;
  Harness h(b.doc);
  docx::FlowGrids g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  EXPECT_EQ(g.grids[0].column_widths, (std::vector<double>{100, 50, 100, 50, 100}));
  const std::string xml = grid_xml(h, blocks, g.grids[0]);
  std::vector<std::string> cells;  // each cell's width and merge mark
  for (size_t at = xml.find("<w:tcW w:w=\""); at != std::string::npos; at = xml.find("<w:tcW w:w=\"", at + 1)) {
    const std::string props = xml.substr(at, xml.find("</w:tcPr>", at) - at);
    std::string cell = props.substr(12, props.find('"', 12) - 12);
    if (props.find("<w:vMerge w:val=\"restart\"/>") != std::string::npos) cell += " restart";
    else if (props.find("<w:vMerge/>") != std::string::npos) cell += " continue";
    cells.push_back(cell);
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"2000 restart", "4000", "2000 restart", "2000 continue", "1000", "2000", "1000",
                                             "2000 continue"}))
      << xml;
  EXPECT_EQ(count_of(xml, "<w:gridSpan w:val=\"3\"/>"), 1u);
  EXPECT_EQ(count_of(xml, "<w:tr>"), 2u);
  EXPECT_EQ(schema_order_errors(doc_of(xml)), std::vector<std::string>{});
}

TEST(FlowGrid, LightTextInCellsWithoutFill) {
  // White text in a cell without fill stands on white paper and is reported, unless a label
  // shades its paragraph; a filled cell carries it.
  DocBuilder b;
  b.swatch("Color/Paper", {255, 255, 255}).swatch("Color/Red", {255, 0, 0});
  b.section().text_frames["B"].fill_color = "Color/Red";
  auto white = [](std::string id, std::string frame, double x) {
    udm::Paragraph p = para(id, {text("white", props({{"FillColor", "Color/Paper"}}))});
    p.meta.ext.insert("frame", frame);
    p.meta.ext.insert("page_index", 0.0);
    p.meta.ext.insert("bbox", box(x, 0, 100, 50));
    return udm::Block(p);
  };
  std::vector<udm::Block> blocks{white("a", "A", 0), white("b", "B", 110), white("c", "C", 220)};
  Harness h(b.doc);
  h.ctx->label_shading["c"] = {"Color/Red", std::nullopt};
  docx::FlowGrids g = docx::build_flow_grid(blocks);
  ASSERT_EQ(g.grids.size(), 1u);
  const std::string xml = grid_xml(h, blocks, g.grids[0]);
  EXPECT_EQ(h.ctx->flow_counters.light_text, std::vector<std::string>{"a"});
  EXPECT_EQ(count_of(xml, "w:fill=\"FF0000\""), 2u);  // B's cell and c's paragraph
  EXPECT_FALSE(h.ctx->in_bare_grid_cell);
}

TEST(FlowObjects, RowsOfPictures) {
  DocBuilder b;
  Harness h(b.doc);
  auto item = [](std::string name, uint64_t page, udm::Box bounds) {
    docx::body::PagePicture p;
    p.name = std::move(name);
    p.rel_id = "rId9";
    return docx::body::FlowItem{p, page, bounds};
  };
  // Tops 100 and 150, the first reaching 200: one row, written left to right.
  docx::Xml x;
  docx::write_flow_object_para(x, *h.ctx, {item("right", 0, {300, 150, 400, 250}), item("left", 0, {0, 100, 100, 200})});
  std::string xml = x.take();
  EXPECT_EQ(count_of(xml, "<w:p>"), 1u);
  EXPECT_LT(xml.find("name=\"left\""), xml.find("name=\"right\""));
  EXPECT_NE(xml.find("<w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/><w:jc w:val=\"center\"/></w:pPr>"),
            std::string::npos);
  // A top exactly 1 pt above the lowest bottom starts a new row; so does another page.
  x = docx::Xml();
  docx::write_flow_object_para(x, *h.ctx, {item("a", 0, {0, 100, 100, 200}), item("b", 0, {300, 199, 400, 250})});
  EXPECT_EQ(count_of(x.take(), "<w:p>"), 2u);
  x = docx::Xml();
  docx::write_flow_object_para(x, *h.ctx, {item("a", 2, {0, 100, 100, 200}), item("b", 3, {0, 100, 100, 200})});
  EXPECT_EQ(count_of(x.take(), "<w:p>"), 2u);
  // A picture wider than the text area is scaled down and counted.
  x = docx::Xml();
  docx::write_flow_object_para(x, *h.ctx, {item("wide", 0, {0, 0, 600, 100})});
  xml = x.take();
  EXPECT_EQ(h.ctx->flow_counters.scaled_down, 1u);
  EXPECT_NE(xml.find("cx=\"" + std::to_string(static_cast<long long>(std::llround(481.9 * 12700))) + "\""), std::string::npos) << xml;
  EXPECT_EQ(schema_order_errors(doc_of(xml)), std::vector<std::string>{});
}

// A free-standing picture goes before the first frame of its page whose top is below it, else
// before the first block not anchored after its page's last frame, else before the first block
// of a later page; with none of them, after the text.
TEST(FlowObjects, PicturesGoBeforeTheTextBelowThem) {
  DocBuilder b;
  Harness h(b.doc);
  udm::Section section;
  section.body.push_back(framed("p1", "A", 0.0, box(0, 100, 100, 50)));
  section.body.push_back(framed("p2", "B", 0.0, box(0, 300, 100, 50)));
  section.body.push_back(framed("anchored", "X", 0.0, box(0, 900, 10, 10), props({{"anchored_in", "p2"}})));
  section.body.push_back(para("p3", {text("text of p3")}));
  section.body.push_back(framed("p4", "C", 2.0, box(0, 50, 100, 50)));
  auto picture = [&](std::string name, uint64_t page, double top) {
    docx::body::PagePicture p;
    p.name = std::move(name);
    p.rel_id = "rId9";
    p.page_index = page;
    p.bounds = {0, top, 50, top + 20};
    h.ctx->page_pictures.push_back(std::move(p));
  };
  picture("late", 5, 10);
  picture("page-one", 1, 10);
  picture("below-all", 0, 400);
  picture("above-B", 0, 200);
  picture("top", 0, 50);
  docx::Xml x;
  docx::write_flow_section(x, *h.ctx, section);
  const std::string xml = x.take();
  std::vector<size_t> at;
  for (const char* mark : {"name=\"top\"", "text of p1", "name=\"above-B\"", "text of p2", "name=\"below-all\"",
                           "text of p3", "name=\"page-one\"", "text of p4", "name=\"late\""})
    at.push_back(xml.find(mark));
  EXPECT_TRUE(std::ranges::none_of(at, [](size_t a) { return a == std::string::npos; })) << xml;
  EXPECT_TRUE(std::ranges::is_sorted(at)) << xml;
}

TEST(FlowObjects, PendingRunsAreWrittenOnce) {
  DocBuilder b;
  Harness h(b.doc);
  docx::Xml x;
  docx::write_anchored_runs(x, *h.ctx);
  EXPECT_EQ(x.take(), "");
}

TEST(InlineFrameTable, OneCellTable) {
  udm::Paragraph host = para("u5:p2", {text(" "), run(udm::content::Frame{})});
  udm::content::Frame item;
  item.id = "f1";
  item.story = "u9";
  udm::FrameContent frame;
  frame.size = {200, 100};
  item.frame = frame;
  host.runs[1] = run(item);
  auto lone = docx::body::lone_inline_frame(host);
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(lone->first, "f1/u9");
  host.runs.push_back(tab());
  EXPECT_FALSE(docx::body::lone_inline_frame(host).has_value());
  host.runs.pop_back();
  host.runs.push_back(run(item));
  EXPECT_FALSE(docx::body::lone_inline_frame(host).has_value());

  DocBuilder b;
  b.swatch("Color/Blue", {0, 0, 255});
  Harness h(b.doc);
  udm::TextFramePrefs prefs;
  prefs.inset = {5, 6, 7, 8};
  prefs.fill_color = "Gradient/G";
  prefs.stroke_color = "Color/Blue";
  prefs.stroke_weight = 1;
  frame.text_frame = prefs;
  docx::Xml x;
  docx::body::write_frame_cell_table(x, *h.ctx, frame, {para("u9:p1", {text("inside")})});
  std::string xml = x.take();
  EXPECT_NE(xml.find("<w:tblW w:w=\"4000\" w:type=\"dxa\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:gridCol w:w=\"4000\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:tcW w:w=\"4000\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:trHeight w:val=\"1760\" w:hRule=\"atLeast\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:tcMar><w:top w:w=\"100\" w:type=\"dxa\"/><w:left w:w=\"120\" w:type=\"dxa\"/><w:bottom w:w=\"140\" "
                     "w:type=\"dxa\"/><w:right w:w=\"160\" w:type=\"dxa\"/></w:tcMar>"),
            std::string::npos);
  EXPECT_EQ(xml.find("w:shd"), std::string::npos);
  EXPECT_EQ(count_of(xml, "w:sz=\"8\""), 4u);
  EXPECT_EQ(h.ctx->flow_counters.one_cell_approximated, 1u);
  EXPECT_EQ(schema_order_errors(doc_of(xml)), std::vector<std::string>{});

  // anchored_in naming the host goes; another host stays.
  udm::Paragraph mine = para("u9:p1", {text("a")}), other = para("u9:p2", {text("b")});
  mine.meta.ext.insert("anchored_in", "u5:p2");
  other.meta.ext.insert("anchored_in", "u7:p1");
  std::vector<udm::Block> kept = docx::body::strip_anchored_in({mine, other}, host);
  EXPECT_FALSE(kept[0].meta().ext.contains("anchored_in"));
  EXPECT_TRUE(kept[1].meta().ext.contains("anchored_in"));
}

TEST(ParagraphSplit, AtCharacterOffsets) {
  udm::Paragraph p = para("s:1", {text("가나다")}, "ParagraphStyle/Body",
                          props({{"SpaceBefore", 6.0}, {"SpaceAfter", 4.0}, {"FirstLineIndent", 12.0}}));
  auto parts = docx::body::split_paragraph_at(p, 0, 1);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(std::get<udm::content::Text>(parts->first.runs[0].content).text, "가");
  EXPECT_EQ(std::get<udm::content::Text>(parts->second.runs[0].content).text, "나다");
  EXPECT_EQ(parts->first.attrs.number("SpaceAfter"), 0.0);
  EXPECT_EQ(parts->first.attrs.number("SpaceBefore"), 6.0);
  EXPECT_EQ(parts->second.attrs.number("SpaceBefore"), 0.0);
  EXPECT_EQ(parts->second.attrs.number("FirstLineIndent"), 0.0);
  parts = docx::body::split_paragraph_at(p, 0, 0);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(std::get<udm::content::Text>(parts->first.runs[0].content).text, "");
  EXPECT_EQ(std::get<udm::content::Text>(parts->second.runs[0].content).text, "가나다");
  EXPECT_FALSE(docx::body::split_paragraph_at(p, 0, 3).has_value());
  EXPECT_FALSE(docx::body::split_paragraph_at(p, 0, 7).has_value());
  EXPECT_FALSE(docx::body::split_paragraph_at(p, 1, 0).has_value());
  EXPECT_FALSE(docx::body::split_paragraph_at(para("s:2", {tab()}), 0, 0).has_value());
  udm::Paragraph abc = para("s:3", {text("A"), text("BB"), text("C")});
  parts = docx::body::split_paragraph_at(abc, 1, 1);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->first.runs.size(), 2u);
  EXPECT_EQ(std::get<udm::content::Text>(parts->first.runs[1].content).text, "B");
  ASSERT_EQ(parts->second.runs.size(), 2u);
  EXPECT_EQ(std::get<udm::content::Text>(parts->second.runs[0].content).text, "B");
  EXPECT_EQ(std::get<udm::content::Text>(parts->second.runs[1].content).text, "C");
}

TEST(ParagraphRuns, FragmentsAtCharacterOffsets) {
  DocBuilder b;
  Harness h(b.doc);
  udm::Paragraph p = para("s:1", {text("ABCDE")});
  h.ctx->wrap_anchor_fragments[{"s:1", 0}] = {{2, "<F1/>"}, {2, "<F2/>"}, {9, "<F3/>"}};
  docx::Xml x;
  docx::body::write_paragraph_runs(x, *h.ctx, p);
  std::string xml = x.take();
  size_t ab = xml.find(">AB<"), f1 = xml.find("<F1/>"), f2 = xml.find("<F2/>"), cde = xml.find(">CDE<"), f3 = xml.find("<F3/>");
  ASSERT_NE(ab, std::string::npos) << xml;
  ASSERT_NE(cde, std::string::npos) << xml;
  EXPECT_LT(ab, f1);
  EXPECT_LT(f1, f2);
  EXPECT_LT(f2, cde);
  EXPECT_LT(cde, f3);
  EXPECT_TRUE(h.ctx->wrap_anchor_fragments.empty());
  // Offsets count characters: the split falls after the first syllable.
  h.ctx->wrap_anchor_fragments[{"s:2", 0}] = {{1, "<F/>"}};
  x = docx::Xml();
  docx::body::write_paragraph_runs(x, *h.ctx, para("s:2", {text("가나다")}));
  xml = x.take();
  EXPECT_LT(xml.find(">가<"), xml.find("<F/>")) << xml;
  EXPECT_LT(xml.find("<F/>"), xml.find(">나다<"));
  // At offset 0 the fragment comes first.
  h.ctx->wrap_anchor_fragments[{"s:3", 0}] = {{0, "<F/>"}};
  x = docx::Xml();
  docx::body::write_paragraph_runs(x, *h.ctx, para("s:3", {text("xyz")}));
  xml = x.take();
  EXPECT_LT(xml.find("<F/>"), xml.find(">xyz<")) << xml;
}

TEST(AnchoredFrameContents, StoryWrittenOnceInsideItsFrame) {
  udm::content::Frame item;
  item.id = "f1";
  item.story = "u9";
  udm::FrameContent frame;
  frame.size = {200, 100};
  item.frame = frame;
  udm::Paragraph host = para("u5:p2", {text("before "), run(item), text(" after")});
  udm::Paragraph inner = para("u9:p1", {text("framed words")});
  inner.meta.ext.insert("anchored_in", "u5:p2");
  udm::Paragraph numbered = para("u9:p2", {text("kept words")});
  numbered.meta.ext.insert("anchored_in", 3.0);  // a number is no host
  DocBuilder b;
  b.add(host).add(inner).add(numbered);
  Harness h(b.doc);
  std::string xml = h.blocks(b.doc.sections[0].body, false);
  EXPECT_EQ(count_of(xml, "framed words"), 1u) << xml;
  EXPECT_EQ(count_of(xml, "kept words"), 1u);
  EXPECT_LT(xml.find("before"), xml.find("framed words"));
  // The framed story is not a paragraph of its own after the host.
  EXPECT_LT(xml.find("framed words"), xml.find("after"));
}

// A story shown by two frames of one host is written once, at the first; a picture's frame finds
// its picture between them. In page mode a text box gives the story's paragraph to its first frame
// the same way.
TEST(AnchoredFrameContents, AStoryShownTwiceIsWrittenAtItsFirstFrame) {
  auto frame_run = [](std::string id, std::optional<std::string> story) {
    udm::content::Frame item;
    item.id = id;
    item.story = story;
    udm::FrameContent frame;
    frame.id = id;
    frame.kind = story ? 0 : 1;
    frame.story = story;
    frame.size = {200, 100};
    item.frame = frame;
    return run(item);
  };
  udm::Paragraph host = para("h:1", {text("before "), frame_run("f1", "S"), text(" mid "), frame_run("pic", std::nullopt),
                                     frame_run("f2", "S"), text(" after")});
  udm::Paragraph shown = para("S:1", {text("shown words")});
  shown.meta.ext.insert("anchored_in", "h:1");
  udm::ImageBlock picture;
  picture.name = "pic";
  picture.image = qmtest::picture("missing.png");
  picture.meta.ext.insert("anchored_in", "h:1");
  DocBuilder b;
  b.add(host).add(shown).add(picture);
  {
    Harness h(b.doc);
    const std::string xml = h.blocks(b.doc.sections[0].body, false);
    EXPECT_EQ(count_of(xml, "shown words"), 1u) << xml;
    EXPECT_LT(xml.find("before"), xml.find("shown words"));
    EXPECT_LT(xml.find("shown words"), xml.find(" mid "));
    // The picture goes with its frame, not after the host.
    EXPECT_EQ(xml.find("missing.png"), std::string::npos) << xml;
    EXPECT_LT(xml.find(" mid "), xml.find("name=\"pic\""));
  }
  Harness h(b.doc);
  h.ctx->page_mode = true;
  std::string xml;
  {
    docx::body::TextBoxScope box(*h.ctx, 300);
    xml = h.blocks(b.doc.sections[0].body, true);
  }
  EXPECT_EQ(count_of(xml, "shown words"), 1u) << xml;
  EXPECT_LT(xml.find("before"), xml.find("shown words"));
  EXPECT_LT(xml.find("shown words"), xml.find(" mid "));
  // Neither frame is drawn as a box; the picture is its frame's.
  const std::string not_drawn =
      " inside a text box is not drawn as a box (Word cannot nest text boxes); its text stays in the flow";
  EXPECT_EQ(h.diagnostics(), (std::vector<std::string>{"DOCX050: anchored text frame f1" + not_drawn,
                                                        "DOCX008: image link not resolved; placeholder written",
                                                        "DOCX050: anchored text frame f2" + not_drawn}));
}

TEST(TextFrameBackdrops, ShapesUnderTextFrames) {
  auto member = [](std::string name, uint8_t kind, double x, double y, double w, double h, bool filled = true) {
    udm::FrameContent f;
    f.kind = kind;
    f.size = {w, h};
    f.name_parts = {"g", name};
    udm::AnchorPlacement g;
    g.offset = {x, y};
    f.geometry = g;
    if (kind == 2) {
      udm::VectorShape s;
      udm::ShapePath p;
      p.points = {udm::PathPoint::at(0, 0), udm::PathPoint::at(w, 0), udm::PathPoint::at(w, h)};
      s.paths.push_back(p);
      if (filled) s.fill = "Color/Red";
      f.shapes.push_back(s);
    }
    udm::content::Frame item;
    item.id = "g";
    item.frame = f;
    return run(item);
  };
  // As the paragraph writer asks: the frames of the runs by object id, then the object's.
  auto backdrops = [](const std::vector<udm::TextRun>& runs) {
    return docx::body::text_frame_backdrops(docx::body::frames_by_id(runs)["g"]);
  };
  // A text frame on a filled rectangle.
  auto r = backdrops({member("rect", 2, 0, 0, 100, 100), member("text", 0, 10, 10, 20, 20)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("text").name_parts.second, "rect");
  // A picture member: nothing.
  EXPECT_FALSE(backdrops({member("rect", 2, 0, 0, 100, 100), member("text", 0, 10, 10, 20, 20), member("pic", 1, 0, 0, 5, 5)})
                   .has_value());
  // The centre exactly on the right edge counts as inside.
  EXPECT_TRUE(backdrops({member("rect", 2, 0, 0, 100, 100), member("text", 0, 90, 10, 20, 20)})
                  .has_value());
  // Nested shapes: the outer one for a single text frame.
  r = backdrops({member("inner", 2, 5, 5, 50, 50), member("outer", 2, 0, 0, 100, 100), member("text", 0, 10, 10, 20, 20)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("text").name_parts.second, "outer");
  // A stroked, unfilled frame borrows the fill of the largest filled shape under the centre.
  udm::TextRun stroked = member("line", 2, 0, 0, 200, 200, false);
  auto& sf = *std::get<udm::content::Frame>(stroked.content).frame;
  sf.shapes[0].stroke = "Color/Black";
  sf.shapes[0].stroke_weight_pt = 1;
  r = backdrops({stroked, member("fill", 2, 0, 0, 100, 100), member("text", 0, 10, 10, 20, 20)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("text").name_parts.second, "line");
  EXPECT_EQ(r->at("text").shapes[0].fill, std::optional<std::string>("Color/Red"));
  // No shape under the text frame: nothing.
  EXPECT_FALSE(backdrops({member("rect", 2, 0, 0, 10, 10), member("text", 0, 50, 50, 20, 20)})
                   .has_value());
}

TEST(PicturesBesideText, TwoColumnTableInATextBox) {
  MeasureFixture fx;
  auto blocks_for = [](double picture_width) {
    udm::FrameContent frame;
    frame.id = "pic1";
    frame.kind = 1;
    frame.size = {picture_width, 50};
    frame.wrap_mode = 1;
    frame.wrap_offsets = {0, 6, 0, 0};
    udm::AnchorSettings anchor;
    anchor.anchored_position = "Anchored";
    anchor.horizontal_reference_point = "TextFrame";
    anchor.horizontal_alignment = "RightAlign";
    frame.anchor = anchor;
    udm::content::Frame item;
    item.id = "pic1";
    item.frame = frame;
    udm::ImageBlock image;
    image.name = "pic1";
    image.image = picture("missing.png");
    image.image.width_pt = picture_width;
    image.image.height_pt = 50;
    return std::vector<udm::Block>{para("s:p1", {run(item), text("aa bb")}), image, para("s:p2", {text("after")})};
  };
  DocBuilder b;
  MeasureFixture::add_fonts(b.doc);
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"AppliedFont", "Test Sans"}, {"PointSize", 10.0}}));
  Harness h(b.doc);
  h.ctx->faces = fx.faces;
  h.ctx->in_text_box = true;
  h.ctx->text_width = 200;
  std::string xml = h.blocks(blocks_for(100), true);
  EXPECT_NE(xml.find("<w:tblGrid><w:gridCol w:w=\"1880\"/><w:gridCol w:w=\"2120\"/></w:tblGrid>"), std::string::npos) << xml;
  EXPECT_LT(xml.find("aa bb"), xml.find("after"));
  EXPECT_EQ(count_of(xml, "aa bb"), 1u);
  EXPECT_EQ(schema_order_errors(doc_of(xml)), std::vector<std::string>{});
  // A picture of 150 pt: E = 156 pt is more than three quarters of the width.
  xml = h.blocks(blocks_for(150), true);
  EXPECT_EQ(xml.find("<w:tbl>"), std::string::npos) << xml;
  // A box of no sensible width (its frame's insets at -1e300): the text's column is as wide as a
  // page may be, and the table's width, their sum, stays within 32 bits.
  h.ctx->text_width = 1e300;
  xml = h.blocks(blocks_for(100), true);
  EXPECT_NE(xml.find("<w:tblW w:w=\"33800\" w:type=\"dxa\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:gridCol w:w=\"31680\"/><w:gridCol w:w=\"2120\"/>"), std::string::npos) << xml;
  // The picture's frame may also end the paragraph just before it; elsewhere in the text it
  // places no picture beside the text.
  h.ctx->text_width = 200;
  std::vector<udm::Block> ending = blocks_for(100);
  std::vector<udm::TextRun>& runs = ending[0].paragraph()->runs;
  std::rotate(runs.begin(), runs.begin() + 1, runs.end());
  EXPECT_NE(h.blocks(ending, true).find("<w:gridCol w:w=\"1880\"/><w:gridCol w:w=\"2120\"/>"), std::string::npos);
  runs.push_back(text("more"));
  EXPECT_EQ(h.blocks(ending, true).find("<w:tbl>"), std::string::npos);
}
