/*
 * Builds small document models and checks the document XML and the diagnostics written for them,
 * from section properties and margins to vertical stories, master items and summary notes. Tests
 * take one of two routes: a DocBuilder document goes through the whole package writer, or a
 * Harness calls single body writers over a context that keeps its counters and diagnostics between
 * calls. Expected lengths are in twentieths of a point, so a 56.7 pt margin appears as 1134;
 * picture extents use 12700 units per point. Many cases pair a usable value with one that must
 * fall back to a default.
 */
#include <gtest/gtest.h>

#include <limits>

#include "doc_builder.h"
#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "images/decode.h"
#include "test_files.h"

using namespace qmtest;

namespace {

// Points to twentieths of a point, rounded to the nearest whole number: 196 pt gives 3920.
long long twips_of(double pt) { return std::llround(pt * 20); }

// A failed write is recorded as a test failure and gives an empty string, so the caller's searches
// run on without touching a missing result.
std::string document_of(const udm::Document& doc, bool page_mode = false) {
  auto o = options();
  o.page_mode = page_mode;
  auto out = docx::write_docx_package(doc, o);
  EXPECT_TRUE(out.has_value());
  return out ? out->document_xml : std::string();
}

// para() has already derived a story from the id; it is replaced here so that a test can also
// leave the story out. The orientation goes in after ext is assigned, as the assignment would
// otherwise discard it.
udm::Paragraph vertical(std::string id, std::optional<std::string> story, udm::PropertyMap ext = {}) {
  udm::Paragraph p = para(std::move(id), {text("tate")});
  p.meta.story = std::move(story);
  p.meta.ext = std::move(ext);
  p.meta.ext.insert("orientation", "Vertical");
  return p;
}

// The defaults: an A4 page of 595.3 x 841.9 pt, margins of 56.7 pt (1134) and header and footer
// distances of 35.4 pt (708).
const std::string kDefaultSectPr =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" "
    "w:left=\"1134\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";

}  // namespace

// WordprocessingML keeps the properties of the last section as the last child of the body and
// those of earlier sections inside a paragraph. Without sections there is one empty paragraph and
// no w:sectPr at all.
TEST(DocumentPart, SectionsEndWithTheirProperties) {
  DocBuilder none;
  none.doc.sections.clear();
  EXPECT_EQ(document_of(none.doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
            "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body><w:p/></w:body></w:document>");

  DocBuilder three;
  // Passing i as the section index makes the builder grow from one section to three.
  for (size_t i = 0; i < 3; ++i) three.add(para("s" + std::to_string(i) + ":p1", {text("x")}), i);
  std::string xml = document_of(three.doc);
  // Three sections give two empty paragraphs that carry a break; the third set of properties
  // closes the body.
  EXPECT_EQ(count_of(xml, "<w:p><w:pPr>" + kDefaultSectPr + "</w:pPr></w:p>"), 2u);
  EXPECT_TRUE(xml.ends_with("</w:p>" + kDefaultSectPr + "</w:body></w:document>"));
}

// A page wider than high is marked landscape, and a size that is not positive becomes A4. In page
// mode the bands set the margins. A header box at 20 pt, 40 pt high, gives a top margin of 60 pt
// (1200) and a header distance of 400. A footer box at 800 pt, 30 pt high, on an 841.9 pt page
// leaves 41.9 pt (838) below its top and 11.9 pt (238) below its end.
TEST(DocumentPart, SectionPropertiesOfPageSizeAndBands) {
  struct Case {
    std::optional<std::pair<double, double>> page;
    // Boxes are x, y, width, height. A y of -5 clamps the header distance to 0 while the top
    // margin still uses the lower edge, 35 pt (700). A list of three numbers is ignored, and flow
    // mode ignores both boxes.
    std::optional<udm::PropertyValue> header_bbox, footer_bbox;
    bool page_mode;
    // Zero is a real start number and differs from no value: it must be written, not dropped as
    // unset.
    std::optional<uint32_t> start;
    std::string pg_sz, pg_mar;
  } cases[] = {
      {std::pair{841.9, 595.3}, {}, {}, false, {}, "<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>", ""},
      {std::pair{419.5, 595.3}, {}, {}, false, 0, "<w:pgSz w:w=\"8390\" w:h=\"11906\"/>", ""},
      {std::pair{0.0, -5.0}, {}, {}, false, {}, "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>", ""},
      {std::pair{595.3, 841.9}, udm::PropertyValue::List{30.0, 20.0, 500.0, 40.0}, udm::PropertyValue::List{30.0, 800.0, 500.0, 30.0},
       true, {}, "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>",
       "<w:pgMar w:top=\"1200\" w:right=\"1134\" w:bottom=\"838\" w:left=\"1134\" w:header=\"400\" w:footer=\"238\" w:gutter=\"0\"/>"},
      {std::nullopt, udm::PropertyValue::List{30.0, -5.0, 500.0, 40.0}, udm::PropertyValue::List{1.0, 2.0, 3.0}, true, {},
       "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>",
       "<w:pgMar w:top=\"700\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"0\" w:footer=\"708\" w:gutter=\"0\"/>"},
      {std::nullopt, udm::PropertyValue::List{30.0, 20.0, 500.0, 40.0}, {}, false, {}, "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>",
       "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>"},
  };
  for (const Case& c : cases) {
    udm::Section s;
    // Without a page the section has no default_page at all, which tests the writer's own fallback
    // size.
    if (c.page) s.default_page.emplace(udm::DefaultPage{c.page->first, c.page->second, {}});
    if (c.header_bbox) {
      // The paragraph has no runs because only its bbox matters here.
      udm::Paragraph h = para("h:p1", {});
      h.meta.ext.insert("bbox", *c.header_bbox);
      s.header.push_back(h);
    }
    if (c.footer_bbox) {
      udm::Paragraph f = para("f:p1", {});
      f.meta.ext.insert("bbox", *c.footer_bbox);
      s.footer.push_back(f);
    }
    s.page_number_start = c.start;
    docx::Xml x;
    docx::body::HeaderFooterIds ids;
    // Only the header gets a relationship id, so a header reference is expected and then the page
    // size directly, with no footer reference between them.
    ids.header = "rId10";
    docx::write_sect_pr(x, s, ids, c.page_mode);
    std::string xml = x.take();
    EXPECT_TRUE(xml.starts_with("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId10\"/>" + c.pg_sz)) << xml;
    // An empty pg_mar means that the case makes no claim about margins.
    if (!c.pg_mar.empty()) {
      EXPECT_NE(xml.find(c.pg_mar), std::string::npos) << xml;
    }
    // Tests for presence in both directions; the value is compared with a literal 0 below because
    // the one case with a start uses 0.
    EXPECT_EQ(xml.find("w:pgNumType") != std::string::npos, c.start.has_value());
    if (c.start) {
      EXPECT_NE(xml.find("<w:pgNumType w:start=\"0\"/>"), std::string::npos);
    }
  }
}

// Flow mode takes the page's own margins, and the text width follows them; page mode keeps
// 56.7 pt at each side.
TEST(DocumentPart, MarginsComeFromTheFirstPage) {
  // Stands for a margin that is not a usable number.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // The sides fall back as a pair: a left margin of -1 also resets a valid right margin of 18,
    // and 300 + 300 pt, more than the 595.3 pt page, resets both. Top and bottom fall back one by
    // one, so a NaN top leaves a bottom of 0 in force.
    std::optional<std::array<double, 4>> margins;  // top, left, bottom, right
    bool page_mode;
    std::string pg_mar;
    // The page width less the side margins: 595.3 - 54 - 18 = 523.3, or 595.3 - 2 x 56.7 = 481.9
    // with the defaults.
    double text_width;
  } cases[] = {
      {std::array{36.0, 54.0, 72.0, 18.0}, false,
       "<w:pgMar w:top=\"720\" w:right=\"360\" w:bottom=\"1440\" w:left=\"1080\" w:header=\"708\" w:footer=\"708\"", 523.3},
      {std::array{nan, -1.0, 0.0, 18.0}, false,
       "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"0\" w:left=\"1134\"", 481.9},
      {std::array{36.0, 300.0, 36.0, 300.0}, false,
       "<w:pgMar w:top=\"720\" w:right=\"1134\" w:bottom=\"720\" w:left=\"1134\"", 481.9},
      {std::nullopt, false, "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\"", 481.9},
      {std::array{36.0, 54.0, 72.0, 18.0}, true,
       "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\"", 481.9},
  };
  for (const Case& c : cases) {
    DocBuilder b;
    b.page(595.3, 841.9);
    udm::PageRecord page;
    page.size = {595.3, 841.9};
    page.margins = c.margins;
    // The margins are read from the section's page records, not from the default page that
    // b.page() sets, so the record has to be added by hand.
    b.section().pages.push_back(page);
    b.add(para("s:p1", {text("x")}));
    std::string xml = document_of(b.doc, c.page_mode);
    EXPECT_NE(xml.find(c.pg_mar), std::string::npos) << xml;
    // Asks the text width function separately from the XML: the two must agree, or content would
    // be fitted to another column than the one written. The tolerance only absorbs floating-point
    // error.
    EXPECT_NEAR(docx::body::default_text_width(b.doc, c.page_mode), c.text_width, 1e-9);
  }
}

// Pictures standing on a page and side-by-side frames are sized to the column Word lays out: the
// page less the margins the section is written with.
TEST(DocumentPart, FlowObjectsFitTheWrittenColumn) {
  Scratch dir;
  // 4 x 4 pixels with four channels each, 64 bytes in all.
  std::vector<uint8_t> px(4 * 4 * 4, 200);
  const std::string png_path = dir.write("p.png", *images::encode_png_rgba(px, 4, 4)).string();
  struct Case {
    double page_width, margin, picture_width;
    double column;  // what the picture is written at
    bool grid_scaled;
  } cases[] = {
      {340, 72, 220, 196, true},   // 340 pt less 2 x 72 pt: the picture and the 310 pt grid shrink
      {522, 36, 450, 450, false},  // a 450 pt column holds a 450 pt picture as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_width);
    DocBuilder b;
    b.page(c.page_width, 500);
    udm::PageRecord page;
    page.size = {c.page_width, 500};
    page.margins = std::array{c.margin, c.margin, c.margin, c.margin};
    b.section().pages.push_back(page);
    udm::ImageBlock pic;
    pic.name = "pic";
    pic.image.file_name = "p.png";
    pic.image.resolved_path = png_path;
    pic.image.width_pt = c.picture_width;
    pic.image.height_pt = 100;
    // The page index and box make the picture an object standing on a page, beside its own size in
    // points.
    pic.meta.ext.insert("page_index", 0.0);
    pic.meta.ext.insert("bbox", udm::PropertyValue::List{10.0, 10.0, c.picture_width, 100.0});
    b.add(pic);
    // Frame A covers x 0 to 150 and B 160 to 310 at the same height on the same page, so they
    // become one table row whose grid, gap included, is 310 pt wide.
    for (auto [id, x] : {std::pair{"A", 0.0}, std::pair{"B", 160.0}}) {
      udm::Paragraph p = para(std::string(id) + ":p", {text(std::string("frame ") + id)});
      p.meta.ext.insert("frame", std::string(id));
      p.meta.ext.insert("page_index", 0.0);
      p.meta.ext.insert("bbox", udm::PropertyValue::List{x, 300.0, 150.0, 80.0});
      b.add(p);
    }
    auto o = options();
    auto out = docx::write_docx_package(b.doc, o);
    ASSERT_TRUE(out);
    const std::string& xml = out->document_xml;
    // The cast cuts off fractions, which is harmless as the margins here are whole points: 72
    // gives 1440.
    const std::string side = std::to_string(static_cast<long long>(c.margin * 20));
    EXPECT_NE(xml.find("w:right=\"" + side + "\" w:bottom=\"" + side + "\" w:left=\"" + side + "\""), std::string::npos);
    // A column of 196 pt gives an extent of 196 x 12700 = 2489200.
    EXPECT_NE(xml.find("<wp:extent cx=\"" + std::to_string(std::llround(c.column * 12700)) + "\""), std::string::npos) << xml;
    long long grid = 0;
    // Adds up every grid column in the document, which works because the two frames form the only
    // table. The offset 16 is the length of the searched text, and stoll stops at the closing
    // quote.
    for (size_t at = xml.find("<w:gridCol w:w=\""); at != std::string::npos; at = xml.find("<w:gridCol w:w=\"", at + 1))
      grid += std::stoll(xml.substr(at + 16));
    // Scaled columns are rounded one by one, so their sum may miss 3920 by a little; an unscaled
    // grid must be exactly 6200.
    if (c.grid_scaled) EXPECT_NEAR(grid, twips_of(c.page_width - 2 * c.margin), 2);
    else EXPECT_EQ(grid, 310 * 20);
    std::string notes;
    for (const auto& d : out->diagnostics) notes += d.code + ": " + d.message + "\n";
    // Each scaling leaves its own note, and neither may appear when everything fits.
    EXPECT_EQ(notes.find("scaled down to fit") != std::string::npos, c.grid_scaled) << notes;
    EXPECT_EQ(notes.find("scaled down to the text width") != std::string::npos, c.grid_scaled) << notes;
  }
}

// Consecutive vertical paragraphs of one story share a table, sized from the first paragraph's
// box: 100 x 300 pt gives 2000 by an exact 6000. The horizontal paragraph between them stays
// outside.
TEST(DocumentPart, VerticalStoriesBecomeOneCellTables) {
  DocBuilder b;
  udm::PropertyMap box = props({{"bbox", udm::PropertyValue::List{10.0, 20.0, 100.0, 300.0}}});
  b.add(vertical("v1:p1", "v1", box)).add(vertical("v1:p2", "v1")).add(vertical("v1:p3", "v1"));
  b.add(vertical("v2:p1", "v2", props({{"bbox", udm::PropertyValue::List{0.0, 0.0, 0.02, 0.0}}})));
  b.add(para("h:p1", {text("horizontal")}));
  // The box has three numbers instead of four, so it gives no size. Neither this paragraph nor the
  // next has a story.
  b.add(vertical("v3:p1", std::nullopt, props({{"bbox", udm::PropertyValue::List{1.0, 2.0, 3.0}}})));
  b.add(vertical("v4:p1", std::nullopt));
  auto out = docx::write_docx_package(b.doc, options());
  ASSERT_TRUE(out.has_value());
  const std::string& xml = out->document_xml;
  // Six vertical paragraphs give three tables: v1, v2, and one for the last two, which are joined
  // because both lack a story.
  EXPECT_EQ(count_of(xml, "<w:textDirection w:val=\"tbRl\"/>"), 3u);
  EXPECT_NE(xml.find("<w:tblW w:w=\"2000\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:trPr><w:trHeight w:val=\"6000\" w:hRule=\"exact\"/></w:trPr>"),
            std::string::npos);
  std::string first = between(xml, "<w:tbl>", "</w:tbl>");
  EXPECT_EQ(count_of(first, "tate"), 3u);
  // 0.02 pt rounds to no width: four inches; a zero height writes no row properties.
  EXPECT_NE(xml.find("<w:gridCol w:w=\"5760\"/></w:tblGrid><w:tr><w:tc>"), std::string::npos);
  // Only the notes on vertical stories are compared, so other diagnostics do not disturb the test.
  // The story that is not named appears as "?".
  std::vector<std::string> notes;
  for (const auto& d : out->diagnostics)
    if (d.code == "DOCX012") notes.push_back(d.message);
  EXPECT_EQ(notes, (std::vector<std::string>{"vertical story v1 written as a borderless table cell with textDirection=tbRl",
                                             "vertical story v2 written as a borderless table cell with textDirection=tbRl",
                                             "vertical story ? written as a borderless table cell with textDirection=tbRl"}));
  // Nested content writes vertical blocks as ordinary paragraphs.
  Harness h(b.doc);
  // The nested flag alone makes the difference: the same kind of paragraph at the top level would
  // become a table and leave a note.
  std::string nested = h.blocks({vertical("v9:p1", "v9")}, true);
  EXPECT_EQ(nested.find("tbRl"), std::string::npos);
  EXPECT_TRUE(h.diagnostics().empty());
}

// A vertical story threaded over several frames takes the frames of its first page side by side
// (at most the text width) and a row that grows with the text: nothing is cut off.
TEST(DocumentPart, ThreadedVerticalStoriesAreNotClipped) {
  // Frame name and origin are the same throughout; only page, width and height vary.
  auto frame = [](double page, double w, double h) {
    return udm::PropertyValue(props({{"frame", "f"}, {"page_index", page}, {"bbox", udm::PropertyValue::List{0.0, 0.0, w, h}}}));
  };
  struct Case {
    // In the first case the frames of page 0 are 100 + 120 = 220 pt wide (4400) and the taller one
    // gives 350 pt (7000); the frame on page 1 does not count. In the second, 900 pt is cut to
    // 481.9 pt (9638).
    udm::PropertyValue::List frames;
    std::string grid, height;
  } cases[] = {
      {{frame(0, 100, 300), frame(0, 120, 350), frame(1, 400, 500)}, "4400", "<w:trHeight w:val=\"7000\" w:hRule=\"atLeast\"/>"},
      // Wider than the text column (595.3 - 2 x 56.7 = 481.9 pt): the column's width.
      {{frame(0, 300, 200), frame(0, 300, 200), frame(0, 300, 200)}, "9638", "<w:trHeight w:val=\"4000\" w:hRule=\"atLeast\"/>"},
  };
  for (const Case& c : cases) {
    DocBuilder b;
    b.page(595.3, 841.9);
    // The bbox alone would give a width of 2000 and an exact height of 6000, so the expected
    // values show that the frame list takes precedence.
    udm::PropertyMap ext = props({{"bbox", udm::PropertyValue::List{10.0, 20.0, 100.0, 300.0}}, {"frames", c.frames}});
    b.add(vertical("v1:p1", "v1", ext)).add(vertical("v1:p2", "v1", ext));
    std::string xml = document_of(b.doc);
    EXPECT_NE(xml.find("<w:tblW w:w=\"" + c.grid + "\" w:type=\"dxa\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<w:gridCol w:w=\"" + c.grid + "\"/>"), std::string::npos);
    EXPECT_NE(xml.find(c.height), std::string::npos) << xml;
  }
}

// A table cell has to end with a paragraph, so nested content gets an empty one when it is empty
// or ends with a table. A list that already ends with a paragraph gets none, and the top level
// adds nothing.
TEST(DocumentPart, NestedListsEndWithAParagraph) {
  Harness h(DocBuilder().doc);
  EXPECT_EQ(h.blocks({}, false), "");
  EXPECT_EQ(h.blocks({}, true), "<w:p/>");
  udm::Block t = table("t", {10}, {row(0, {cell(0, 0, {para("c:p1", {text("x")})})})});
  EXPECT_TRUE(h.blocks({t}, true).ends_with("</w:tbl><w:p/>"));
  EXPECT_FALSE(h.blocks({para("s:p1", {text("x")})}, true).ends_with("<w:p/>"));
}

TEST(DocumentPart, MasterItemsInFlowModeAndPictures) {
  DocBuilder b;
  b.add(para("s:p1", {text("x")}));
  // The reported total is 2 shapes held here, 4 only counted and 1 text frame: 7.
  b.section().master_items.shapes.resize(2);
  b.section().master_items.shapes_counted = 4;  // copies the reader only counted
  b.section().master_items.text_frames.push_back({para("m:p1", {text("folio")})});
  auto out = docx::write_docx_package(b.doc, options());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->diagnostics.size(), 1u);
  EXPECT_EQ(out->diagnostics[0].message,
            "7 master page item(s) (shapes, placed pictures and text frames outside the header/footer, counted per page) not "
            "written: flow mode has no page to hold them (use page mode)");
  // The note replaces the content: the text of the master frame must not reach the body.
  EXPECT_EQ(out->document_xml.find("folio"), std::string::npos);

  // Picture blocks: a placeholder when the picture cannot be registered; in a footer always one.
  Harness h(b.doc);
  std::string xml = h.blocks({udm::ImageBlock{picture("logo.ai"), "pic1", {}}}, false);
  EXPECT_EQ(xml, "<w:p><w:r><w:t xml:space=\"preserve\">[image: logo.ai]</w:t></w:r></w:p>");
  EXPECT_EQ(h.diagnostics(), std::vector<std::string>{"DOCX008: image link not resolved; placeholder written"});
  // The header and footer writer reports another code than the body writer for the same picture,
  // and its note comes last because the context is shared.
  docx::body::write_hdr_ftr_part("w:ftr", *h.ctx, {udm::ImageBlock{picture("logo.ai"), "pic1", {}}});
  EXPECT_EQ(h.diagnostics().back(), "DOCX009: image logo.ai inside header/footer written as placeholder");
  // A placeholder is plain text, so neither call may use up a drawing id.
  EXPECT_EQ(h.ctx->drawing_ids, 0u);
}

TEST(DocumentPart, SectionSummariesAreReportedOncePerText) {
  // Both sections hold only a plain paragraph, so writing them places no object; the counts come
  // from the values set by hand below.
  DocBuilder b;
  b.add(para("s0:p1", {text("x")}), 0).add(para("s1:p1", {text("y")}), 1);
  Harness h(b.doc);
  // Two sections with the same counts give one diagnostic: the repeat check drops the second.
  h.ctx->flow_counters.placed_pictures = 2;
  // The total in the note is 2 pictures + 1 drawing = 3. The scaled one is among these three and
  // is not added to them.
  h.ctx->flow_counters.shape_drawings = 1;
  h.ctx->flow_counters.scaled_down = 1;
  docx::body::write_document_xml(*h.ctx);
  EXPECT_EQ(h.diagnostics(), std::vector<std::string>{
                                 "DOCX082: 3 page object(s) written as inline pictures in reading order instead of floating at "
                                 "their page position (2 placed picture(s), 1 shape drawing(s); 1 scaled down to the text "
                                 "width): flow mode keeps reading order, not page layout"});
  // The counters are cleared once reported, so that the counts of one section do not run into the
  // next.
  EXPECT_EQ(h.ctx->flow_counters.placed_pictures, 0u);
}

// Fills the tallies by hand and checks that each kind becomes one note with its totals, in a fixed
// order: boxes, MathML, strokes, vertical scale, skew.
TEST(Summaries, TalliesBecomeOneNoteEach) {
  Harness h(DocBuilder().doc);
  // Five more than the 20 names a note lists, so the text must break off with "..." while the
  // total still says 25.
  for (int i = 1; i <= 25; ++i) h.ctx->tally.fixed_boxes.push_back("b" + std::to_string(i));
  // Grown boxes share the note of the fixed ones, after a semicolon, instead of getting their own.
  h.ctx->tally.grown_boxes.push_back("g1");
  for (int i = 0; i < 3; ++i) docx::body::count_fallback(*h.ctx, "vscale_up");
  docx::body::count_fallback(*h.ctx, "skew_upright");
  docx::body::count_fallback(*h.ctx, "text_stroke_lighter");
  docx::body::count_fallback(*h.ctx, "text_stroke_outside");
  docx::body::count_fallback(*h.ctx, "answer_blank");  // counted, never summarised
  // mtable is entered first but reported second: the note lists elements by name, and its total is
  // 2 + 1 = 3.
  h.ctx->tally.mathml["mtable"] = 2;
  h.ctx->tally.mathml["maction"] = 1;
  docx::body::summarize_fallbacks(*h.ctx);
  auto d = h.diagnostics();
  ASSERT_EQ(d.size(), 6u);
  std::string names;
  // Gives "b1, b2" and so on up to "b20", with no separator before the first name.
  for (int i = 1; i <= 20; ++i) names += (i > 1 ? ", b" : "b") + std::to_string(i);
  EXPECT_TRUE(d[0].starts_with("DOCX073: 25 fixed-size text box(es) need more height"));
  EXPECT_NE(d[0].find(": " + names + " ...; 1 auto-height text box(es) grow by more than 2 lines in Word and may cover what "
                                       "lies below: g1"),
            std::string::npos)
      << d[0];
  EXPECT_EQ(d[1], "DOCX086: 3 MathML element(s) of InDesign math objects have no Word equation counterpart; their content is "
                  "written in order: maction x1, mtable x2");
  EXPECT_TRUE(d[2].starts_with("DOCX092: 1 run(s) with an outside character stroke lighter"));
  EXPECT_TRUE(d[3].starts_with("DOCX092: 1 run(s) with an outside character stroke (the InDesign default)"));
  EXPECT_EQ(d[4], "DOCX041: 3 text run(s) with VerticalScale other than 100 (3 enlarged, 0 reduced); Word has no vertical "
                  "glyph scaling, written at normal height");
  EXPECT_EQ(d[5], "DOCX042: 1 text run(s) with Skew: 0 written as italic (angle >= 6 degrees; Word has no slant angle), 1 "
                  "written upright (smaller or backslanted)");
  // The summary empties the tally, including the answer_blank count that got no note, so a second
  // call below adds nothing to the six diagnostics.
  EXPECT_TRUE(h.ctx->tally.fallback.empty());
  docx::body::summarize_fallbacks(*h.ctx);
  EXPECT_EQ(h.diagnostics().size(), 6u);
}
