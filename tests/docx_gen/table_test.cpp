/*
 * Checks the WordprocessingML written for tables: grid, merged cells, borders, fills, margins, row
 * heights and nesting. Most tests build a udm::Table, pass it to a Harness made from a prepared
 * document, and compare pieces of the returned string found by cells_of and between. The harness
 * collects diagnostics across its calls, so their order and number reflect the tables written so
 * far. Widths, heights and margins are twentieths of a point, while border sizes are eighths of a
 * point. Two tests go further, one calling the docx::body helpers directly and one writing a
 * complete package.
 */
#include <gtest/gtest.h>

#include "doc_builder.h"
#include "docx/package/body.h"

using namespace qmtest;

namespace {

// The two swatches come out as 000000 and 808080 in the expected colours, 128 being hexadecimal
// 80.
DocBuilder base() {
  DocBuilder b;
  b.swatch("Color/Black", {0, 0, 0});
  b.swatch("Color/Grey", {128, 128, 128});
  return b;
}

udm::Block cell_text(std::string id, std::string t = "x") { return para(std::move(id), {text(std::move(t))}); }

// Insets that the cell's leading does not change.
udm::PropertyMap insets(double top, double bottom, double side = 4) {
  // LeadingOffset is what keeps these insets as given, so 4 pt comes out as exactly 80. Without it
  // the writer takes part of the leading off them, as CellInsetsFollowTheLeading shows.
  return props({{"TextTopInset", top}, {"TextLeftInset", side}, {"TextBottomInset", bottom}, {"TextRightInset", side},
                {"FirstBaselineOffset", "LeadingOffset"}});
}

// Lists the cells in the order their start tags appear. Each piece ends before the first closing
// tag, so an outer cell that holds a nested table is cut short at the end of the inner cell, and
// the inner cell follows as an entry of its own.
std::vector<std::string> cells_of(const std::string& xml) {
  std::vector<std::string> out;
  for (size_t at = xml.find("<w:tc>"); at != std::string::npos; at = xml.find("<w:tc>", at + 1))
    out.push_back(xml.substr(at, xml.find("</w:tc>", at) - at));
  return out;
}

}  // namespace

// Widths are rounded to whole twentieths: 100.02 pt gives 2000.4 and so 2000, 10.125 pt gives
// 202.5 and so 203, and the table width is 2203. A table without columns and rows writes nothing
// at all, while one with columns but no rows still writes its grid.
TEST(TableWriter, GridWidthsAndMissingColumns) {
  Harness h(base().doc);
  EXPECT_EQ(h.table(table("t0", {}, {})), "");
  std::string no_rows = h.table(table("t1", {100.02, 10.125}, {}));
  EXPECT_EQ(no_rows,
            "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"2203\" w:type=\"dxa\"/><w:tblLayout w:type=\"fixed\"/>"
            "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"203\"/></w:tblGrid></w:tbl>");
  // The single cell starts at column 3 and spans 2, so the table needs 5 columns but has 3 widths.
  // The two missing ones get 1440 each: 3 times 200 plus 2 times 1440 is 3480.
  std::string wide = h.table(table("t2", {10, 10, 10}, {row(0, {cell(0, 3, {cell_text("c:p1")}, {}, 1, 2)})}));
  EXPECT_NE(wide.find("<w:tblW w:w=\"3480\" w:type=\"dxa\"/>"), std::string::npos) << wide;
  EXPECT_NE(wide.find("<w:gridCol w:w=\"1440\"/><w:gridCol w:w=\"1440\"/></w:tblGrid>"), std::string::npos);
  auto d = h.diagnostics();
  ASSERT_GE(d.size(), 1u);
  // That this is the first message also shows that the two tables before it reported nothing.
  EXPECT_EQ(d[0], "DOCX005: table t2 has 3 column width(s) for 5 columns; default width used");
  EXPECT_EQ(d.size(), 4u);  // three empty cells in front of the one that starts at column 3
  EXPECT_EQ(d[1], "DOCX004: table t2 row 0 col 0: no cell; empty cell written");
}

// Row 0 has a cell spanning three rows, a cell spanning two columns, and a second cell at a column
// already taken. The writer has to fill each grid position once, so the duplicate and the covered
// cell are dropped without a message.
TEST(TableWriter, SpansMergesAndGaps) {
  Harness h(base().doc);
  udm::Table t = table("t", {50, 60, 70},
                       {row(0, {cell(0, 0, {cell_text("a:p1")}, {}, 3), cell(0, 1, {cell_text("b:p1")}, {}, 1, 2),
                                cell(0, 1, {cell_text("dup:p1", "duplicate")})}),
                        row(1, {cell(1, 1, {cell_text("c:p1")}), cell(1, 2, {cell_text("hidden:p1", "hidden")})}),
                        row(2, {})});
  t.rows[1].cells[0].column_span = 2;  // covers column 2, hiding the next cell
  std::string xml = h.table(t);
  auto cells = cells_of(xml);
  // Two cells in row 0, two in row 1, and in row 2 the continuation of the row span plus two
  // filled-in cells make seven.
  ASSERT_EQ(cells.size(), 7u) << xml;
  EXPECT_NE(cells[0].find("<w:tcW w:w=\"1000\" w:type=\"dxa\"/><w:vMerge w:val=\"restart\"/>"), std::string::npos);
  // A spanning cell is as wide as its columns together: 60 and 70 pt give 1200 plus 1400, or 2600.
  EXPECT_NE(cells[1].find("<w:tcW w:w=\"2600\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>"), std::string::npos);
  // A continuation repeats the width and a bare w:vMerge. It still needs the empty paragraph,
  // since Word requires a cell to end with one.
  EXPECT_EQ(cells[2], "<w:tc><w:tcPr><w:tcW w:w=\"1000\" w:type=\"dxa\"/><w:vMerge/></w:tcPr><w:p/>");  // continuation
  EXPECT_NE(cells[3].find("<w:gridSpan w:val=\"2\"/>"), std::string::npos);
  EXPECT_EQ(cells[4], "<w:tc><w:tcPr><w:tcW w:w=\"1000\" w:type=\"dxa\"/><w:vMerge/></w:tcPr><w:p/>");
  EXPECT_EQ(cells[5], "<w:tc><w:tcPr><w:tcW w:w=\"1200\" w:type=\"dxa\"/></w:tcPr><w:p/>");
  EXPECT_EQ(xml.find("duplicate"), std::string::npos);
  EXPECT_EQ(xml.find("hidden"), std::string::npos);
  // Positions covered by a row span are not gaps, so row 2 is reported for columns 1 and 2 but not
  // for column 0.
  EXPECT_EQ(h.diagnostics(), (std::vector<std::string>{"DOCX004: table t row 2 col 1: no cell; empty cell written",
                                                       "DOCX004: table t row 2 col 2: no cell; empty cell written"}));
}

// Borders come either from the TableGrid style or from w:tcBorders on the cells, never from both.
// A stroke on a cell or the presence of the [No table style] table style selects the second way.
TEST(TableWriter, BorderModeAndAlignment) {
  struct Case {
    const char* name;
    bool default_style;
    udm::PropertyMap cell_attrs;
    udm::PropertyMap ext;
    bool grid_style;
    std::string jc;
  } cases[] = {
      {"plain", false, {}, {}, true, ""},
      {"cell stroke", false, props({{"TopEdgeStrokeWeight", 1.0}}), {}, false, ""},
      {"default table style", true, {}, props({{"host_justification", "CenterJustified"}}), false, "center"},
      {"own justification wins", false, {}, props({{"host_justification", "LeftAlign"}, {"host_paragraph_style", "ParagraphStyle/C"}}),
       true, ""},
      {"host style", false, {}, props({{"host_paragraph_style", "ParagraphStyle/C"}}), true, "center"},
  };
  for (const Case& c : cases) {
    DocBuilder b = base();
    b.paragraph_style("ParagraphStyle/C", "C", props({{"Justification", "CenterAlign"}}));
    // The style's property maps are empty: its mere presence in the document switches the border
    // mode.
    if (c.default_style) b.doc.table_styles["TableStyle/$ID/[No table style]"] = udm::Style{"TableStyle/$ID/[No table style]", "n", {}, {}, {}, {}};
    udm::Table t = table("t", {50}, {row(0, {cell(0, 0, {cell_text("a:p1")}, c.cell_attrs)})});
    // The host paragraph's own justification goes before that of its style. LeftAlign therefore
    // suppresses the centring from ParagraphStyle/C, and being the default it writes no w:jc.
    t.meta.ext = c.ext;
    Harness h(b.doc);
    std::string xml = h.table(t);
    EXPECT_EQ(xml.find("<w:tblStyle w:val=\"TableGrid\"/>") != std::string::npos, c.grid_style) << c.name;
    EXPECT_EQ(between(xml, "<w:jc w:val=\"", "\""), c.jc) << c.name;
    EXPECT_EQ(xml.find("<w:tcBorders>") != std::string::npos, !c.grid_style) << c.name;
  }
}

// Word has one top and one bottom margin per row in effect, so the cells of a row share the
// smallest inset as a floor, and what a cell has beyond it moves into the spacing of its
// paragraphs.
TEST(TableWriter, RowHeightsAndCellMargins) {
  struct Case {
    const char* name;
    std::optional<double> height;
    // AutoGrow set to false makes the height exact, whether given as a boolean or as the text
    // "false"; otherwise it is a minimum.
    udm::PropertyMap row_attrs;
    std::vector<udm::TableCell> cells;
    // The margins are taken off the height. For 20 pt, or 400, an exact row loses 80 and gives
    // 320, while an at-least row loses 80 twice and gives 240. An exact row of 90 cannot hold
    // margins of 80 and 80, so they drop to 0 and the height stays 90.
    std::string tr_pr;                 // expected w:trPr content (empty: no w:trPr)
    std::vector<std::string> margins;  // expected top/bottom w:tcMar values per cell, "top/bottom"
    // With insets 2 and 6 pt the top floor is 40, so the second cell gets 120 minus 40, or 80,
    // before its first paragraph. The height is 600 minus the two floors of 40, or 520.
    std::vector<std::string> spacing;  // expected w:spacing of each cell's paragraphs, "" for none
  } cases[] = {
      {"no height", std::nullopt, {}, {cell(0, 0, {cell_text("a:p1")}, insets(4, 4))}, "", {"80/80"}, {""}},
      {"exact", 20.0, props({{"AutoGrow", false}}), {cell(0, 0, {cell_text("a:p1")}, insets(4, 4)), cell(0, 1, {cell_text("b:p1")}, insets(4, 4))},
       "<w:trHeight w:val=\"320\" w:hRule=\"exact\"/>", {"80/80", "80/80"}, {"", ""}},
      {"at least", 20.0, {}, {cell(0, 0, {cell_text("a:p1")}, insets(4, 4))}, "<w:trHeight w:val=\"240\" w:hRule=\"atLeast\"/>",
       {"80/80"}, {""}},
      {"too low for its margins", 4.5, props({{"AutoGrow", "false"}}), {cell(0, 0, {cell_text("a:p1")}, insets(4, 4))},
       "<w:trHeight w:val=\"90\" w:hRule=\"exact\"/>", {"0/0"}, {""}},
      {"uneven margins share a floor", 30.0, {},
       {cell(0, 0, {cell_text("a:p1")}, insets(2, 2)), cell(0, 1, {cell_text("b:p1"), cell_text("b:p2")}, insets(6, 2))},
       "<w:trHeight w:val=\"520\" w:hRule=\"atLeast\"/>", {"40/40", "40/40"}, {"", "<w:spacing w:before=\"80\"/>"}},
      {"a row span floors at zero", std::nullopt, {},
       {cell(0, 0, {cell_text("a:p1")}, insets(4, 4), 2), cell(0, 1, {cell_text("b:p1")}, insets(0, 0))}, "", {"0/0", "0/0"},
       {"<w:spacing w:before=\"80\" w:after=\"80\"/>", ""}},
  };
  for (const Case& c : cases) {
    Harness h(base().doc);
    udm::Table t = table("t", {100, 100}, {row(0, c.cells, c.height, c.row_attrs)});
    // The row that the span reaches into is added by case name, so renaming that case would leave
    // the span running past the end of the table.
    if (c.name == std::string("a row span floors at zero")) t.rows.push_back(row(1, {cell(1, 1, {cell_text("c:p1")})}));
    std::string xml = h.table(t);
    EXPECT_EQ(between(xml, "<w:trPr>", "</w:trPr>"), c.tr_pr) << c.name;
    auto cells = cells_of(xml);
    // Row 0 is written first, so index i matches the case's cells; the extra row's cell comes
    // after them and is not compared.
    for (size_t i = 0; i < c.margins.size(); ++i) {
      std::string mar = between(cells[i], "<w:tcMar>", "</w:tcMar>");
      std::string got = between(mar, "<w:top w:w=\"", "\"") + "/" + between(mar, "<w:bottom w:w=\"", "\"");
      EXPECT_EQ(got, c.margins[i]) << c.name << " cell " << i;
      // This finds the first w:spacing in the cell, which is where the excess above the floor is
      // expected.
      std::string spacing = between(cells[i], "<w:spacing", "/>");
      EXPECT_EQ(spacing.empty() ? "" : "<w:spacing" + spacing + "/>", c.spacing[i]) << c.name << " cell " << i;
    }
  }
  // A header row is marked as one, with or without a height.
  Harness h(base().doc);
  udm::TableRow header = row(0, {cell(0, 0, {cell_text("a:p1")})});
  header.header = true;
  EXPECT_NE(h.table(table("t", {100}, {header})).find("<w:trPr><w:tblHeader/></w:trPr>"), std::string::npos);
}

// The inner table is written while the outer row is still open. Its zero insets and exact height
// must not replace the floor of 40 that the outer row worked out from its insets of 2 and 6 pt.
TEST(TableWriter, NestedTableLeavesTheOuterRowAlone) {
  Harness h(base().doc);
  udm::Table inner = table("in", {40}, {row(0, {cell(0, 0, {cell_text("i:p1")}, insets(0, 0))}, 10.0, props({{"AutoGrow", false}}))});
  udm::Table outer = table("out", {100, 100},
                           {row(0, {cell(0, 0, {inner}, insets(2, 2)), cell(0, 1, {cell_text("b:p1")}, insets(6, 2))})});
  std::string xml = h.table(outer);
  auto cells = cells_of(xml);
  ASSERT_GE(cells.size(), 3u);
  // The second outer cell is still brought down to the row's floor after the nested table.
  EXPECT_NE(cells.back().find("<w:top w:w=\"40\" w:type=\"dxa\"/>"), std::string::npos) << cells.back();
  // The excess of the outer cell is 120 minus 40. Had the inner row's floor of 0 leaked out, the
  // margin would be 0 and the spacing 120.
  EXPECT_NE(cells.back().find("<w:spacing w:before=\"80\"/>"), std::string::npos) << cells.back();
  // A nested list that ends with a table ends with an empty paragraph.
  EXPECT_NE(xml.find("</w:tbl><w:p/></w:tc>"), std::string::npos);
}

TEST(TableWriter, CellInsetsFollowTheLeading) {
  DocBuilder b = base();
  // Leading exceeds the point size by 4 pt. Four fifths of that come off the top inset and one
  // fifth off the bottom: 4 minus 3.2 is 0.8, and 4 minus 0.8 is 3.2, written as 16 and 64.
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 10.0}, {"Leading", 14.0}}));
  udm::TableCell c = cell(0, 0, {cell_text("a:p1")},
                          props({{"TextTopInset", 4.0}, {"TextLeftInset", 4.0}, {"TextBottomInset", 4.0}, {"TextRightInset", 4.0},
                                 {"VerticalJustification", "CenterAlign"}}));
  auto in = docx::body::cell_text_insets(b.doc, c);
  ASSERT_TRUE(in);
  EXPECT_NEAR(in->top, 0.8, 1e-9);
  EXPECT_NEAR(in->bottom, 3.2, 1e-9);
  Harness h(b.doc);
  std::string xml = h.table(table("t", {100}, {row(0, {c})}));
  EXPECT_NE(xml.find("<w:tcMar><w:top w:w=\"16\" w:type=\"dxa\"/><w:left w:w=\"80\" w:type=\"dxa\"/><w:bottom w:w=\"64\" "
                     "w:type=\"dxa\"/><w:right w:w=\"80\" w:type=\"dxa\"/></w:tcMar><w:vAlign w:val=\"center\"/>"),
            std::string::npos)
      << xml;
  docx::Xml grid;
  // The call leaves w:tcPr and w:tc open, so a caller can add further cell properties and must
  // close both. "continue" is written as w:vMerge without a value.
  docx::body::write_grid_cell(grid, 2000, 2, "continue");
  EXPECT_EQ(grid.str(), "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/><w:vMerge/>");
  // All four insets have to be present; with one missing the result is empty rather than partly
  // filled.
  c.attrs.remove("TextRightInset");
  EXPECT_FALSE(docx::body::cell_text_insets(b.doc, c));
  // The overflow is the part of the leading share that the inset cannot absorb. At the top 3.2
  // minus 2 leaves 1.2; at the bottom no inset is set, so the full 0.8 remains.
  auto [top, bottom] = docx::body::cell_leading_overflow(b.doc, cell(0, 0, {cell_text("a:p1")}, props({{"TextTopInset", 2.0}})));
  EXPECT_NEAR(top, 0.8 * 4 - 2, 1e-9);
  EXPECT_NEAR(bottom, 0.2 * 4, 1e-9);
}

// The size is the weight times 8, rounded and held between 2 and 96: 0.32 gives 3, 0.1 is raised
// to 2, and 20 is cut from 160 to 96. A zero weight or an unknown colour gives nil, and the
// unknown colour is also reported.
TEST(TableWriter, CellEdgesOfTheCellItself) {
  struct Case {
    udm::PropertyMap attrs;
    std::string top;  // the w:top element
    std::vector<std::string> diagnostics;
  } cases[] = {
      {props({{"TopEdgeStrokeWeight", 0.32}, {"TopEdgeStrokeColor", "Color/Black"}}),
       "<w:top w:val=\"single\" w:sz=\"3\" w:space=\"0\" w:color=\"000000\"/>", {}},
      {props({{"TopEdgeStrokeWeight", 0.1}, {"TopEdgeStrokeColor", "Color/Black"}}),
       "<w:top w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>", {}},
      // Dotted and dashed strokes keep their look; other types are single lines, tallied once.
      {props({{"TopEdgeStrokeWeight", 20.0}, {"TopEdgeStrokeColor", "Color/Black"}, {"TopEdgeStrokeTint", 50.0},
              {"TopEdgeStrokeType", "StrokeStyle/$ID/Dashed (3 and 2)"}}),
       "<w:top w:val=\"dashed\" w:sz=\"96\" w:space=\"0\" w:color=\"808080\"/>", {}},
      {props({{"TopEdgeStrokeWeight", 1.0}, {"TopEdgeStrokeColor", "Color/Black"}, {"TopEdgeStrokeType", "StrokeStyle/$ID/Japanese Dots"}}),
       "<w:top w:val=\"dotted\" w:sz=\"8\" w:space=\"0\" w:color=\"000000\"/>", {}},
      {props({{"TopEdgeStrokeWeight", 1.0}, {"TopEdgeStrokeColor", "Color/Black"}, {"TopEdgeStrokeType", "StrokeStyle/$ID/ThickThin"},
              {"BottomEdgeStrokeWeight", 1.0}, {"BottomEdgeStrokeColor", "Color/Black"},
              {"BottomEdgeStrokeType", "StrokeStyle/$ID/ThickThin"}}),
       "<w:top w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"000000\"/>",
       {"DOCX014: 2 cell edge(s) with stroke type StrokeStyle/$ID/ThickThin written as single lines"}},
      {props({{"TopEdgeStrokeWeight", 1.0}, {"TopEdgeStrokeColor", "Color/Lost"}}), "<w:top w:val=\"nil\"/>",
       {"DOCX006: swatch Color/Lost not found in the color registry; cell color omitted"}},
      {props({{"TopEdgeStrokeWeight", 0.0}, {"TopEdgeStrokeColor", "Color/Black"}}), "<w:top w:val=\"nil\"/>", {}},
  };
  for (const Case& c : cases) {
    Harness h(base().doc);
    std::string xml = h.table(table("t", {50}, {row(0, {cell(0, 0, {cell_text("a:p1")}, c.attrs)})}));
    // The search demands w:top directly after the opening of w:tcBorders, so it also checks that
    // the top edge comes first.
    EXPECT_EQ("<w:top" + between(xml, "<w:tcBorders><w:top", "/>") + "/>", c.top) << xml;
    // Stroke types without a counterpart are counted while writing; this call turns the counts
    // into messages, so it has to come before the diagnostics are read. Two ThickThin edges give
    // one message with the count 2.
    docx::body::summarize_fallbacks(*h.ctx);
    EXPECT_EQ(h.diagnostics(), c.diagnostics);
  }
}

// None of these cells except one sets a stroke, so the edges come from the table style: its outer
// border, its row pattern and its column pattern. An edge between two cells also looks at the
// neighbour's setting.
TEST(TableWriter, StyleBordersFromTablePatternsAndNeighbours) {
  DocBuilder b = base();
  udm::PropertyMap defaults = props({{"StartRowStrokeWeight", 1.0}, {"StartRowStrokeColor", "Color/Black"},
                                     {"StartColumnStrokeCount", 1.0}, {"EndColumnStrokeCount", 1.0},
                                     {"StartColumnStrokeWeight", 1.0}, {"StartColumnStrokeColor", "Color/Black"},
                                     {"EndColumnStrokeWeight", 2.0}, {"EndColumnStrokeColor", "Color/Grey"},
                                     {"TopBorderStrokeWeight", 0.5}, {"TopBorderStrokeColor", "Color/Black"}});
  b.doc.table_styles["TableStyle/$ID/[No table style]"] = udm::Style{"TableStyle/$ID/[No table style]", "n", {}, defaults, defaults, {}};
  // The first cell of row 1 sets a top weight of 3 without a colour. The line it shares with the
  // cell above must then become 24 there, while the neighbouring column keeps the pattern's 8.
  udm::Table t = table("t", {30, 30, 30},
                       {row(0, {cell(0, 0, {cell_text("a:p1")}), cell(0, 1, {cell_text("b:p1")}), cell(0, 2, {cell_text("c:p1")})}),
                        row(1, {cell(1, 0, {cell_text("d:p1")}, props({{"TopEdgeStrokeWeight", 3.0}})),
                                cell(1, 1, {cell_text("e:p1")}), cell(1, 2, {cell_text("f:p1")})})});
  Harness h(b.doc);
  std::string xml = h.table(t);
  EXPECT_EQ(xml.find("w:tblStyle"), std::string::npos);
  auto cells = cells_of(xml);
  ASSERT_EQ(cells.size(), 6u);
  // Takes the first element of that name in the cell. Borders are written before the margins,
  // which use the same side names, so it is the border that is found.
  auto edge = [&](size_t i, const std::string& side) { return "<w:" + side + between(cells[i], "<w:" + side, "/>") + "/>"; };
  EXPECT_EQ(edge(0, "top"), "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>");  // the table's top border
  // The line below row 0 takes the cell below's weight over the pattern; colour stays the pattern's.
  EXPECT_EQ(edge(0, "bottom"), "<w:bottom w:val=\"single\" w:sz=\"24\" w:space=\"0\" w:color=\"000000\"/>");
  EXPECT_EQ(edge(1, "bottom"), "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"000000\"/>");
  // Column lines alternate Start, End, ...
  EXPECT_EQ(edge(0, "right"), "<w:right w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"000000\"/>");
  // Both counts are 1, so the first inner line uses the Start stroke, 1 pt black, and the second
  // uses the End stroke, 2 pt grey, giving 16 and 808080.
  EXPECT_EQ(edge(1, "right"), "<w:right w:val=\"single\" w:sz=\"16\" w:space=\"0\" w:color=\"808080\"/>");
  EXPECT_EQ(edge(2, "right"), "<w:right w:val=\"nil\"/>");  // no right border set
}

// The table style picks a cell style by region: the header row gets the grey fill of
// CellStyle/Head, the other rows get CellStyle/Body. The diagonal sits on a cell spanning two rows
// and belongs to its first part alone.
TEST(TableWriter, DiagonalsFillsAndRegions) {
  DocBuilder b = base();
  b.doc.cell_styles["CellStyle/Head"] = udm::Style{"CellStyle/Head", "Head", {}, props({{"FillColor", "Color/Grey"}}),
                                                   props({{"FillColor", "Color/Grey"}}), {}};
  b.doc.cell_styles["CellStyle/Body"] = udm::Style{"CellStyle/Body", "Body", {}, props({{"VerticalJustification", "BottomAlign"}}),
                                                   props({{"VerticalJustification", "BottomAlign"}}), {}};
  udm::PropertyMap ts = props({{"HeaderRegionSameAsBodyRegion", "false"}, {"HeaderRegionCellStyle", "CellStyle/Head"},
                               {"BodyRegionCellStyle", "CellStyle/Body"}});
  b.doc.table_styles["TableStyle/T"] = udm::Style{"TableStyle/T", "T", {}, ts, ts, {}};
  udm::Table t = table("t", {40, 40},
                       {row(0, {cell(0, 0, {cell_text("a:p1")}), cell(0, 1, {cell_text("b:p1")})}),
                        row(1, {cell(1, 0, {cell_text("c:p1")},
                                     props({{"TopLeftDiagonalLine", "true"}, {"DiagonalLineStrokeWeight", 1.0},
                                            {"DiagonalLineStrokeColor", "Color/Black"}, {"DiagonalLineInFront", true}}),
                                     2),
                                cell(1, 1, {cell_text("d:p1")})}),
                        row(2, {cell(2, 1, {cell_text("e:p1")})})});
  t.style = "TableStyle/T";
  // This flag is what puts row 0 into the header region; without it the row would count as body
  // and have no fill.
  t.rows[0].header = true;
  Harness h(b.doc);
  std::string xml = h.table(t);
  auto cells = cells_of(xml);
  // The row span adds a continuation at the start of row 2, so index 4 is that continuation and
  // index 5 the real cell.
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_NE(cells[0].find("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"808080\"/>"), std::string::npos);  // header region
  EXPECT_EQ(cells[2].find("w:shd"), std::string::npos);
  EXPECT_NE(cells[2].find("<w:tl2br w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"000000\"/>"), std::string::npos) << cells[2];
  EXPECT_EQ(cells[4].find("w:tl2br"), std::string::npos);  // the continuation carries no diagonal
  // VerticalJustification from a style is not the cell's own: no w:vAlign.
  EXPECT_EQ(xml.find("w:vAlign"), std::string::npos);
  // A diagonal in front of the text is tallied as a fallback, once for the cell and not once for
  // each row it spans.
  EXPECT_EQ(h.ctx->tally.fallback["diag_front"], 1u);
}

// Tables beyond the 256th level are no longer written as tables, but their content must survive:
// with 300 levels, 44 table shells disappear and the innermost text still appears exactly once.
TEST(TableWriter, DeepNestingStaysBoundedAndKeepsTheText) {
  udm::Block inner = para("deep:p1", {text("innermost")});
  // Each pass wraps the previous block, so the paragraph sits in t0 and t299 is the outermost
  // table.
  for (int i = 0; i < 300; ++i) inner = table("t" + std::to_string(i), {50}, {row(0, {cell(0, 0, {inner})})});
  DocBuilder b = base();
  b.add(inner);
  auto out = docx::write_docx_package(b.doc, options());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(count_of(out->document_xml, "<w:tbl>"), 256u);
  EXPECT_EQ(count_of(out->document_xml, "innermost"), 1u);
  // Each level adds w:tbl, w:tr and w:tc, so 256 tables nest about 768 elements; parsing the
  // result shows that they are closed properly where the nesting stops.
  EXPECT_TRUE(support::parse_xml(out->document_xml, 4096).has_value());
}
