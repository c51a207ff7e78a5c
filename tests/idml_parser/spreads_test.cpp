// The layout reader over spreads built in code: pages, text frames and threads, master
// placement, the main master with its header and footer, and the reading order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "idml/layout.h"
#include "layout_fixtures.h"

namespace {

using idml::layout::LayoutResult;
using idml::layout::ReadingItem;
using qmtest::LayoutPackage;
using qmtest::page;
using qmtest::text_frame;

std::vector<std::string> messages(const std::vector<udm::ModelDiagnostic>& d, std::string_view code) {
  std::vector<std::string> out;
  for (const auto& x : d)
    if (x.code == code) out.push_back(x.message);
  return out;
}

// ---- pages -----------------------------------------------------------------------------------

TEST(Spreads, PageBoxesMarginsAndSides) {
  LayoutPackage p;
  p.spread("s1",
           "<Page Self=\"a\" Name=\"1\" GeometricBounds=\"0 0 792 612\" ItemTransform=\"1 0 0 1 -612 -396\">"
           "<MarginPreference Top=\"36\" Left=\"x\" Bottom=\"18\" Right=\"9\"/></Page>"
           "<Page Self=\"b\" Name=\"2\" GeometricBounds=\"0 0 x 792 612\" ItemTransform=\"1 0 0 1 -0.4 -396\"/>"
           "<Page Self=\"c\" GeometricBounds=\"0 0 792\"/>"
           "<Page Self=\"d\"/>"
           "<Page Name=\"turned\" GeometricBounds=\"0 0 100 200\" ItemTransform=\"0 1 -1 0 0 0\"/>");
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_EQ(r.pages[0].box, (idml::layout::Box4{-612, -396, 612, 792}));
  EXPECT_FALSE(r.pages[0].right_hand);
  EXPECT_EQ(r.pages[0].margin_top, 36);
  EXPECT_EQ(r.pages[0].margin_left, 0);
  EXPECT_EQ(r.pages[0].margin_right, 9);
  EXPECT_TRUE(r.pages[1].right_hand);  // starts at x -0.4
  // A page without geometry of its own in a package that gives no page size is kept, where it
  // lies unknown.
  EXPECT_EQ(r.pages[2].index, 2u);  // the malformed page takes no index
  EXPECT_TRUE(std::all_of(r.pages[2].box.begin(), r.pages[2].box.end(), [](double v) { return std::isnan(v); }));
  EXPECT_EQ(r.pages[3].name, "turned");
  EXPECT_EQ(r.pages[3].box, (idml::layout::Box4{-100, 0, 100, 200}));
  EXPECT_EQ(r.pages[3].spread, "s1");
  EXPECT_EQ(messages(d, "IDML007"),
            (std::vector<std::string>{"page c has malformed GeometricBounds",
                                      "document page size (PageWidth, PageHeight) is missing; pages without geometry of "
                                      "their own are kept at the default size, their frames counted as on them"}));
}

TEST(Spreads, PagesOfNoAreaOrTurnedInsideOut) {
  // Each page's frame lies well inside the page as it was; a side that is not finite or not
  // greater than its opposite leaves that axis of no extent, the other axis kept, and the frames
  // of the spread on no usable page count as on the page.
  const struct {
    const char* bounds;
    bool x_known, y_known;
  } cases[] = {
      {"0 0 -5 612", true, false},      {"0 0 0 612", true, false},      {"0 0 -0 612", true, false},
      {"0 1e300 792 612", false, true}, {"0 1e15 792 612", false, true}, {"0 4294967296 792 612", false, true},
      {"0 0 792 0", false, true},       {"792 612 0 0", false, false},   {"0 0 nan 612", true, false},
      {"0 -inf 792 612", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bounds);
    LayoutPackage p;
    p.spread("s", std::string("<Page Self=\"p\" Name=\"1\" GeometricBounds=\"") + c.bounds +
                      "\" ItemTransform=\"1 0 0 1 0 -396\"/>" + page("q", 700, -396) +
                      text_frame("f", "S", 100, -300, 300, -100) + text_frame("g", "T", 800, -300, 900, -100));
    std::vector<udm::ModelDiagnostic> d;
    LayoutResult r = p.read(&d);
    ASSERT_EQ(r.pages.size(), 2u);
    const idml::layout::Box4& box = r.pages[0].box;
    EXPECT_EQ(box[2], c.x_known ? 612 : 0);
    EXPECT_EQ(box[3], c.y_known ? 792 : 0);
    EXPECT_EQ(r.placements.at("S").page_index, 0u);
    EXPECT_FALSE(r.placements.at("S").bbox_known);
    EXPECT_EQ(r.placements.at("T").page_index, 1u);  // on the usable page
    EXPECT_TRUE(r.placements.at("T").bbox_known);
    EXPECT_EQ(messages(d, "IDML007"),
              (std::vector<std::string>{std::string("page p has unusable GeometricBounds \"") + c.bounds +
                                        "\" (a side not finite or not greater than its opposite); the frames of its spread "
                                        "on no other page are counted as on it"}));
  }
}

TEST(Spreads, PackagesWithoutPageGeometry) {
  // Older packages give no page bounds: pages are centred on y = 0 and, with facing pages, lie
  // side by side from the binding; without, a spread's pages are centred on its origin, masters
  // alike. The page size and facing come from the preferences part, read here or handed over by
  // the package reader (which has read the part already and let it go).
  struct Case {
    bool facing;
    std::vector<double> page_x;  // s1's page, then s2's three
    double master_frame_x;       // of the master frame centred on its spread
  } cases[] = {{true, {0, -400, 0, 400}, -150}, {false, {-200, -600, -200, 200}, 50}};
  for (const Case& c : cases) {
    for (bool handed_over : {false, true}) {
      SCOPED_TRACE(std::string(c.facing ? "facing" : "not facing") + (handed_over ? ", handed over" : ""));
      LayoutPackage p;
      p.refs.preferences = "Resources/Preferences.xml";
      if (handed_over)
        p.refs.preferences_page_size = idml::PageSizeTexts{"400", "600", c.facing};
      else
        p.put("Resources/Preferences.xml", std::string("<P><DocumentPreference FacingPages=\"") +
                                               (c.facing ? "true" : "false") + "\" PageWidth=\"400\" PageHeight=\"600\"/></P>");
      p.master("M", "<Page Self=\"m\"/>" + text_frame("h", "Head", -150, -250, 150, -230));
      p.spread("s1", "<Page Self=\"a\" AppliedMaster=\"M\"/>", "BindingLocation=\"0\"")
          .spread("s2", "<Page Self=\"b\"/><Page Self=\"c\"/><Page Self=\"d\"/>", "BindingLocation=\"1\"");
      LayoutResult r = p.read();
      ASSERT_EQ(r.pages.size(), 4u);
      for (size_t i = 0; i < r.pages.size(); ++i)
        EXPECT_EQ(r.pages[i].box, (idml::layout::Box4{c.page_x[i], -300, 400, 600})) << i;
      EXPECT_FALSE(r.pages[1].right_hand);
      ASSERT_EQ(r.master_frame_placements.size(), 1u);
      EXPECT_EQ(r.master_frame_placements[0].bbox[0], c.master_frame_x - 0.5);
    }
  }
}

TEST(Spreads, UnreadableSpreadParts) {
  struct Case {
    std::string bytes;  // absent when empty
    const char* code;
    const char* message;
    bool parsed;
  } cases[] = {
      {"", "IDML001", "spread file Spreads/x.xml listed in designmap.xml is missing; skipped", false},
      {"\xFF\xFE", "IDML002", "Spreads/x.xml is not valid UTF-8", false},
      {"<Spread", "IDML002", "spread XML could not be parsed: ", false},
      {"<idPkg:Spread xmlns:idPkg=\"p\"><Other/></idPkg:Spread>", "IDML003", "no <Spread> element found; file skipped", true},
  };
  for (const Case& c : cases) {
    LayoutPackage p;
    p.refs.spreads = {"Spreads/x.xml"};
    if (!c.bytes.empty()) p.put("Spreads/x.xml", c.bytes);
    p.spread("ok", page("p1", 0, 0));
    std::vector<udm::ModelDiagnostic> d;
    LayoutResult r = p.read(&d);
    ASSERT_FALSE(d.empty()) << c.code;
    EXPECT_EQ(d[0].code, c.code);
    EXPECT_TRUE(d[0].message.starts_with(c.message)) << d[0].message;
    EXPECT_EQ(d[0].context, "Spreads/x.xml");
    EXPECT_TRUE(r.spread_parsed);  // the good spread is read
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].index, 0u);
  }
  LayoutPackage none;
  none.refs.spreads = {"Spreads/missing.xml"};
  EXPECT_FALSE(none.read().spread_parsed);
  // A root Spread without the packaging element, after byte-order marks.
  LayoutPackage bare;
  bare.refs.spreads = {"Spreads/b.xml"};
  bare.put("Spreads/b.xml", "\xEF\xBB\xBF\xEF\xBB\xBF<Spread Self=\"b\">" + page("p", 0, 0) + "</Spread>");
  EXPECT_EQ(bare.read().pages.size(), 1u);
}

// Graphics embedded in spread and master spread parts are gathered in document order from the
// whole part: inside the spread element at any depth and under any prefix, and beside it. Linked
// graphics and those without Contents are not embedded.
TEST(Spreads, EmbeddedGraphicsOfTheWholePartInDocumentOrder) {
  auto graphic = [](const std::string& name, const std::string& self, const std::string& extra = "") {
    return "<" + name + " Self=\"" + self + "\"><Properties><Contents><![CDATA[" + self + "]]></Contents></Properties>" +
           extra + "</" + name + ">";
  };
  const std::string inner = page("p", 0, 0) + "<Group Self=\"g\"><Rectangle Self=\"r1\">" + graphic("Image", "a") +
                            "</Rectangle><Rectangle Self=\"r2\">" + graphic("x:PDF", "b") +
                            graphic("EPS", "linked", "<Link LinkResourceURI=\"file:///x.eps\"/>") +
                            "<Image Self=\"empty\"><Properties/></Image></Rectangle></Group>" + graphic("ImportedPage", "c");
  const std::string ns = " xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" xmlns:x=\"x\"";
  struct Case {
    const char* what;
    std::string part;  // the spread part's text
    std::vector<std::string> keys;
  } cases[] = {
      {"packaged", "<idPkg:Spread" + ns + ">" + graphic("WMF", "before") + "<Spread Self=\"s\">" + inner + "</Spread>" +
                       graphic("PICT", "after") + "</idPkg:Spread>",
       {"before", "a", "b", "c", "after"}},
      {"bare spread", "<Spread Self=\"s\"" + ns + ">" + inner + "</Spread>", {"a", "b", "c"}},
      {"graphic root", "<Image Self=\"root\"" + ns + "><Properties><Contents>root</Contents></Properties><Spread Self=\"s\">" +
                           inner + "</Spread></Image>",
       {"root", "a", "b", "c"}},
      {"no spread element", "<idPkg:Spread" + ns + "><Other>" + inner + "</Other></idPkg:Spread>", {"a", "b", "c"}},
  };
  auto keys_of = [](const std::vector<idml::layout::EmbeddedGraphic>& graphics) {
    std::vector<std::string> keys;
    for (const auto& g : graphics) {
      EXPECT_EQ("embedded:" + g.data, g.key);
      keys.push_back(g.data);
    }
    return keys;
  };
  for (const Case& c : cases) {
    for (bool master : {false, true}) {
      LayoutPackage p;
      std::string text = c.part;
      if (master) {
        for (const char* from : {"idPkg:Spread", "<Spread", "</Spread"}) {
          std::string f(from), to = f == "idPkg:Spread" ? "idPkg:MasterSpread" : f == "<Spread" ? "<MasterSpread" : "</MasterSpread";
          for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + to.size())) text.replace(at, f.size(), to);
        }
        p.put("MasterSpreads/m.xml", text);
        p.refs.master_spreads = {"MasterSpreads/m.xml"};
      } else {
        p.put("Spreads/s.xml", text);
        p.refs.spreads = {"Spreads/s.xml"};
      }
      LayoutResult r = p.read();
      const auto& by_part = master ? r.master_embedded_graphics : r.embedded_graphics;
      auto it = by_part.find(master ? "MasterSpreads/m.xml" : "Spreads/s.xml");
      ASSERT_NE(it, by_part.end()) << c.what << master;
      EXPECT_EQ(keys_of(it->second), c.keys) << c.what << master;
    }
  }
}

// ---- text frames and threads ---------------------------------------------------------------------

TEST(TextFrames, ColumnsPlacementAndSequence) {
  struct Case {
    const char* tfp;
    uint32_t columns;
  } cases[] = {{"TextColumnCount=\"3\"", 3}, {"TextColumnCount=\"0\"", 1},  {"TextColumnCount=\"-2\"", 1},
               {"TextColumnCount=\"+2\"", 2}, {"TextColumnCount=\"2.5\"", 1}, {"TextColumnCount=\" 2\"", 1},
               {"", 1}};
  std::string frames;
  int i = 0;
  for (const Case& c : cases) {
    std::string n = std::to_string(i++);
    frames += text_frame("f" + n, "s" + n, 10, 10 + 50 * i, 100, 50 + 50 * i, "",
                         std::string("<TextFramePreference ") + c.tfp + "/>");
  }
  LayoutPackage p;
  p.spread("s", page("p", 0, 0) + frames);
  LayoutResult r = p.read();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& pl = r.placements.at("s" + std::to_string(k));
    EXPECT_EQ(pl.columns, cases[k].columns) << cases[k].tfp;
    EXPECT_EQ(pl.sequence, k);
  }
}

TEST(TextFrames, ThreadsAcrossPagesAndSpreads) {
  LayoutPackage p;
  // Facing pages of 500 x 700; S runs A -> B (pasteboard) -> C, then on to the next spread.
  p.spread("s1", page("L", -500, 0) + page("R", 0, 0) +
                     text_frame("A", "S", -450, 50, -100, 300, "NextTextFrame=\"B\"") +
                     text_frame("B", "S", 900, 50, 1000, 300, "PreviousTextFrame=\"A\" NextTextFrame=\"C\"") +
                     text_frame("C", "S", 50, 50, 300, 300, "PreviousTextFrame=\"B\" NextTextFrame=\"D\"") +
                     // On the border of both pages with equal areas: the later page.
                     text_frame("E", "T", -100, 400, 100, 500) +
                     // Zero width on a page: tested with a box 1 pt wide.
                     text_frame("Z", "Zero", 10, 10, 10, 40) +
                     // Overlaps the right page by 0.005 pt only: near the page.
                     text_frame("N", "Near", 499.995, 10, 600, 40) +
                     text_frame("X1", "Cyc", 10, 600, 50, 650, "NextTextFrame=\"X2\"") +
                     text_frame("X2", "Cyc", 60, 600, 90, 650, "PreviousTextFrame=\"X1\" NextTextFrame=\"X1\"") +
                     text_frame("M", "Missing", 100, 600, 150, 650, "NextTextFrame=\"nowhere\"") +
                     text_frame("Dup1", "Dup", 200, 600, 250, 650) + text_frame("Dup2", "Dup", 300, 600, 350, 650) +
                     // A first frame without a path, and a frame that follows one that does not exist.
                     "<TextFrame Self=\"U1\" ParentStory=\"Unplaced\" NextTextFrame=\"U2\"/>" +
                     text_frame("U2", "Unplaced", 400, 600, 450, 650, "PreviousTextFrame=\"U1\"") +
                     text_frame("G", "Ghost", -400, 600, -350, 650, "PreviousTextFrame=\"gone\" NextTextFrame=\"G2\"") +
                     text_frame("G2", "Ghost", -300, 600, -250, 650, "PreviousTextFrame=\"G\""));
  p.spread("s2", page("P3", 0, 0) + text_frame("D", "S", 10, 10, 20, 20, "PreviousTextFrame=\"C\""));
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  const auto& s = r.placements.at("S");
  EXPECT_EQ(s.frame_chain, (std::vector<std::string>{"A", "B", "C", "D"}));
  ASSERT_EQ(s.chain_frames.size(), 3u);
  EXPECT_EQ(s.chain_frames[1].frame, "C");
  EXPECT_EQ(s.chain_frames[2].page_index, 2u);
  EXPECT_EQ(s.page_index, 0u);
  EXPECT_EQ(s.bbox, (idml::layout::Box4{50, 50, 350, 250}));
  EXPECT_FALSE(r.offpage_stories.contains("S"));  // its placement takes it out
  EXPECT_EQ(r.placements.at("T").page_index, 1u);
  EXPECT_EQ(r.placements.at("Zero").bbox[2], 0);
  EXPECT_FALSE(r.placements.contains("Near"));
  EXPECT_TRUE(r.offpage_stories.contains("Near"));
  ASSERT_EQ(r.near_page_stories.size(), 1u);
  EXPECT_EQ(r.near_page_stories[0].pages, (std::vector<uint64_t>{1}));
  EXPECT_EQ(r.placements.at("Cyc").frame_chain, (std::vector<std::string>{"X1", "X2"}));
  EXPECT_EQ(r.placements.at("Missing").frame_chain, (std::vector<std::string>{"M", "nowhere"}));
  EXPECT_EQ(r.placements.at("Missing").chain_frames.size(), 1u);
  EXPECT_EQ(r.placements.at("Dup").frame, "Dup1");
  EXPECT_TRUE(r.frame_boxes.contains("Dup2"));
  EXPECT_EQ(r.multi_page_count, 1u);  // E crosses the gutter
  // The thread keeps the frame without a path, and is shown from the first frame that has one.
  const auto& unplaced = r.placements.at("Unplaced");
  EXPECT_EQ(unplaced.frame_chain, (std::vector<std::string>{"U1", "U2"}));
  ASSERT_EQ(unplaced.chain_frames.size(), 1u);
  EXPECT_EQ(unplaced.frame, "U2");
  EXPECT_TRUE(unplaced.bbox_known);
  EXPECT_EQ(unplaced.page_index, 1u);
  EXPECT_EQ(unplaced.page_name, "R");
  EXPECT_EQ(unplaced.bbox, (idml::layout::Box4{400, 600, 50, 50}));
  // A broken link starts the thread.
  EXPECT_EQ(r.placements.at("Ghost").frame_chain, (std::vector<std::string>{"G", "G2"}));
  EXPECT_EQ(r.placements.at("Ghost").page_index, 0u);
  EXPECT_EQ(messages(d, "IDML007"),
            (std::vector<std::string>{
                "text frame U1 has unusable geometry (a path that is missing or unreadable, a size or transform that is not "
                "finite, or pages of no area); placed on the first page of its spread",
                "text frame G of story Ghost follows frame gone, which does not exist; the story's thread starts at it"}));
}

TEST(TextFrames, ThreadsThatStartOnThePasteboard) {
  LayoutPackage p;
  // S runs P1 -> P2 (both on the pasteboard) -> P3 (right page) -> P4 (left page), P4 written
  // before P3; Q never reaches a page; R starts on the pasteboard and its next frame is hidden;
  // H starts in a hidden frame on a page and flows on into a shown one.
  p.spread("s1", page("L", -500, 0) + page("R", 0, 0) +
                     text_frame("P4", "S", -450, 50, -100, 300, "PreviousTextFrame=\"P3\"") +
                     text_frame("P1", "S", -900, 50, -700, 300, "NextTextFrame=\"P2\"") +
                     text_frame("P2", "S", 800, 50, 900, 300, "PreviousTextFrame=\"P1\" NextTextFrame=\"P3\"") +
                     text_frame("P3", "S", 50, 50, 300, 300, "PreviousTextFrame=\"P2\" NextTextFrame=\"P4\"") +
                     text_frame("Q1", "Q", -900, 400, -700, 500, "NextTextFrame=\"Q2\"") +
                     text_frame("Q2", "Q", 800, 400, 900, 500, "PreviousTextFrame=\"Q1\"") +
                     text_frame("R1", "R", -900, 600, -700, 650, "NextTextFrame=\"R2\"") +
                     text_frame("R2", "R", 50, 600, 300, 650, "PreviousTextFrame=\"R1\" Visible=\"false\"") +
                     text_frame("H1", "H", 50, 400, 300, 450, "NextTextFrame=\"H2\" Visible=\"false\"") +
                     text_frame("H2", "H", 50, 500, 300, 550, "PreviousTextFrame=\"H1\""));
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  // Placed from its first frame on a page in thread order, with that frame's page and box.
  ASSERT_TRUE(r.placements.contains("S"));
  const auto& s = r.placements.at("S");
  EXPECT_EQ(s.frame, "P3");
  EXPECT_EQ(s.page_index, 1u);
  EXPECT_EQ(s.page_name, "R");
  EXPECT_EQ(s.bbox, (idml::layout::Box4{50, 50, 250, 250}));
  EXPECT_EQ(s.frame_chain, (std::vector<std::string>{"P3", "P4"}));
  ASSERT_EQ(s.chain_frames.size(), 2u);
  EXPECT_EQ(s.chain_frames[1].page_index, 0u);
  EXPECT_FALSE(r.offpage_stories.contains("S"));
  EXPECT_EQ(r.placements.at("H").frame, "H2");
  EXPECT_FALSE(r.hidden_stories.contains("H"));
  EXPECT_EQ(r.story_order, (std::vector<std::string>{"S", "H"}));
  // A thread none of whose frames stands on a page, or whose only frame on a page is hidden, stays out.
  EXPECT_FALSE(r.placements.contains("Q"));
  EXPECT_TRUE(r.offpage_stories.contains("Q"));
  EXPECT_FALSE(r.placements.contains("R"));
  EXPECT_TRUE(messages(d, "IDML007").empty());
}

TEST(TextFrames, PathsClippedFramesAndRotatedFrames) {
  LayoutPackage p;
  const std::string line = qmtest::path_xml({{10, 10}, {110, 10}}, true);
  const std::string closed = qmtest::path_xml({{10, 10}, {110, 10}});
  p.spread("s", page("p", 0, 0) +
                    "<GraphicLine Self=\"gl\">" + line + "<TextPath Self=\"tp1\" ParentStory=\"P1\" FlipPathEffect=\"Flipped\"/></GraphicLine>"
                    "<Polygon Self=\"pg\">" + closed + "<TextPath Self=\"tp2\" ParentStory=\"P2\"/></Polygon>"
                    "<Polygon Visible=\"false\">" + line + "<TextPath Self=\"tp3\" ParentStory=\"P3\"/></Polygon>"
                    "<Polygon><TextPath Self=\"tp4\" ParentStory=\"P4\"/></Polygon>"
                    // An unthreaded frame pasted into a small oval: 3 percent of it shows.
                    "<Oval>" + qmtest::circle_xml(50, 400, 6) + text_frame("clip", "Clipped", 0, 350, 100, 450) + "</Oval>"
                    "<TextFrame Self=\"turn\" ParentStory=\"Turned\" FillColor=\"Color/Red\" ItemTransform=\"0.9396926207859084 "
                    "0.3420201433256687 -0.3420201433256687 0.9396926207859084 200 300\">" +
                    qmtest::circle_xml(0, 0, 40) + "</TextFrame>" +
                    text_frame("box", "Painted", 300, 500, 400, 600, "FillColor=\"Color/Red\""));
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  EXPECT_EQ(r.text_on_path_count, 3u);  // tp4 kept, without a path
  EXPECT_EQ(r.flipped_text_on_path_count, 1u);
  EXPECT_NEAR(*r.frame_prefs.at("tp1").text_path_length, 100, 1e-9);
  EXPECT_NEAR(*r.frame_prefs.at("tp2").text_path_length, 200, 1e-9);
  // A path without geometry lies where nothing says: on its spread's first page, its story kept.
  EXPECT_EQ(messages(d, "IDML007"),
            (std::vector<std::string>{"text frame tp4 has unusable geometry (a path that is missing or unreadable, a size "
                                      "or transform that is not finite, or pages of no area); placed on the first page of "
                                      "its spread"}));
  EXPECT_FALSE(r.placements.at("P4").bbox_known);
  EXPECT_EQ(r.clipped_frame_count, 1u);
  EXPECT_TRUE(r.hidden_stories.contains("Clipped"));
  EXPECT_FALSE(r.placements.contains("Clipped"));
  EXPECT_TRUE(r.hidden_stories.contains("P3"));

  const udm::TextFramePrefs& turned = r.frame_prefs.at("turn");
  ASSERT_TRUE(turned.rotation);
  EXPECT_NEAR(turned.rotation->angle_deg, 20, 1e-9);
  EXPECT_NEAR(turned.rotation->width, 80, 1e-6);
  ASSERT_TRUE(turned.frame_shape);
  // Turned back about the frame's centre: the top of the circle is straight above it again.
  const udm::Point top = turned.frame_shape->paths[0].points[0].anchor;
  EXPECT_NEAR(top[0], 200, 1e-6);
  EXPECT_NEAR(top[1], 260, 1e-6);
  EXPECT_FALSE(r.frame_prefs.at("box").frame_shape);
}

// ---- masters -------------------------------------------------------------------------------------

TEST(Masters, ChainsOverridesAndSummaries) {
  LayoutPackage p;
  auto rect = [&](const std::string& self, double x) {
    return "<Rectangle Self=\"" + self + "\" FillColor=\"Color/Red\">" + qmtest::rect_path(x + 10, 10, x + 50, 50) + "</Rectangle>";
  };
  // Base master B: one page. Master A: left and right pages applying B, a threaded frame.
  p.master("B", page("Bp", 0, 0) + rect("b1", 0));
  p.master("A",
           page("Al", -500, 0, 500, 700, "AppliedMaster=\"B\" OverrideList=\"b1\"") + page("Ar", 0, 0, 500, 700, "AppliedMaster=\"B\"") +
               rect("aL", -500) + rect("aR", 0) +
               text_frame("t1", "MT", 20, 100, 200, 200, "NextTextFrame=\"t2\"") + text_frame("t2", "MT", 20, 300, 200, 400, "PreviousTextFrame=\"t1\"") +
               text_frame("hdr", "Head", 20, 20, 200, 40),
           "ShowMasterItems=\"true\"");
  p.spread("s1", page("1", 0, 0, 500, 700, "AppliedMaster=\"A\" OverrideList=\"aR\""));
  p.spread("s2", page("2", -500, 0, 500, 700, "AppliedMaster=\"A\" MasterPageTransform=\"2 0 0 2 0 0\"") +
                     page("3", 0, 0, 500, 700, "AppliedMaster=\"Gone\""));
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  // Page 1 (right): A's right page without the overridden aR, then B's b1. Page 2 (left):
  // A's left page with aL; b1 is withheld there by A's left master page.
  std::vector<std::pair<std::string, uint64_t>> shapes;
  for (const auto& s : r.master_shapes) shapes.emplace_back(s.id, s.page_index);
  EXPECT_EQ(shapes, (std::vector<std::pair<std::string, uint64_t>>{{"b1", 0}, {"aL", 1}}));
  EXPECT_EQ(r.master_shapes[1].paths[0].points[0].anchor, (udm::Point{10, 10}));  // in page space
  EXPECT_TRUE(r.page_shapes.empty());
  // The unthreaded frame of A's right page shows on the right document page, grown by half a
  // point on each side; the threaded ones are not placed.
  ASSERT_EQ(r.master_frame_placements.size(), 1u);
  EXPECT_EQ(r.master_frame_placements[0].story, "Head");
  EXPECT_EQ(r.master_frame_placements[0].page_index, 0u);
  EXPECT_EQ(r.master_frame_placements[0].bbox, (idml::layout::Box4{19.5, 19.5, 181, 21}));
  EXPECT_EQ(messages(d, "IDML007"), (std::vector<std::string>{
                                        "1 page(s) apply a master spread that is not in the package; its items are not placed"}));
  EXPECT_EQ(messages(d, "IDML035"),
            (std::vector<std::string>{"master page items are placed on their pages without 0 text wrap(s) (body text does not "
                                      "flow around them), with only the move of the master page transform of 1 page(s) (its "
                                      "scale or rotation is not applied), and without 4 threaded master text frame(s) or text "
                                      "path(s) (counted per page)"}));
  EXPECT_EQ(r.main_master, "A");
  EXPECT_EQ(r.header_stories, (std::vector<std::string>{"Head"}));
  EXPECT_TRUE(r.master_stories.contains("MT"));
  EXPECT_EQ(r.master_shapes_counted, 0u);

  // Counted only (flow mode): the same shapes on the same pages, none of them copied, and all
  // else read alike.
  std::vector<udm::ModelDiagnostic> counted_diags;
  LayoutResult counted = p.read(&counted_diags, false);
  EXPECT_TRUE(counted.master_shapes.empty());
  EXPECT_EQ(counted.master_shapes_counted, r.master_shapes.size());
  EXPECT_EQ(counted_diags, d);
  ASSERT_EQ(counted.master_frame_placements.size(), 1u);
  EXPECT_EQ(counted.master_frame_placements[0].bbox, r.master_frame_placements[0].bbox);
  EXPECT_EQ(counted.item_order, r.item_order);
}

TEST(Masters, PagesOwnCopiesOfMasterFrames) {
  // Master M (the main master) has a header, a body frame and a footer. Page 1 overrides all
  // three: its header copy keeps the master's text, its body copy holds the page's own text, and
  // it deleted its footer. Page 2 overrides only the header, with text of its own.
  LayoutPackage p;
  auto text = [](const std::string& t) {
    return "<ParagraphStyleRange><CharacterStyleRange><Content>" + t + "</Content></CharacterStyleRange></ParagraphStyleRange>";
  };
  p.story("Head", text("Chapter One")).story("HeadCopy", text("Chapter One")).story("HeadCopy2", text("Chapter Two"));
  p.story("MBody", text("")).story("BodyCopy", text("The text of page one")).story("Foot", text("Folio"));
  p.master("M", page("Mp", 0, 0) + text_frame("hd", "Head", 50, 10, 450, 40) + text_frame("mb", "MBody", 50, 200, 450, 400) +
                    text_frame("ft", "Foot", 50, 660, 450, 690));
  p.spread("s1", page("1", 0, 0, 500, 700, "AppliedMaster=\"M\" OverrideList=\"hd hdc mb mbc ft n\"") +
                     text_frame("hdc", "HeadCopy", 50, 10, 450, 40) + text_frame("mbc", "BodyCopy", 50, 200, 450, 400));
  p.spread("s2", page("2", 0, 0, 500, 700, "AppliedMaster=\"M\" OverrideList=\"hd hdc2\"") +
                     text_frame("hdc2", "HeadCopy2", 50, 10, 450, 40));
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  EXPECT_EQ(r.main_master, "M");
  EXPECT_EQ(r.header_stories, (std::vector<std::string>{"Head"}));
  EXPECT_EQ(r.footer_stories, (std::vector<std::string>{"Foot"}));
  // The copies with text of their own are the pages' frames, in reading order.
  EXPECT_EQ(r.story_order, (std::vector<std::string>{"BodyCopy", "HeadCopy2"}));
  EXPECT_EQ(r.placements.at("BodyCopy").page_index, 0u);
  EXPECT_EQ(r.placements.at("HeadCopy2").page_index, 1u);
  EXPECT_TRUE(r.frame_boxes.contains("mbc"));
  // The header copy that only repeats the header stands for the master item, first among the
  // master frames placed; the master's overridden frames are not placed on the pages that
  // override them.
  EXPECT_FALSE(r.placements.contains("HeadCopy"));
  EXPECT_FALSE(r.frame_boxes.contains("hdc"));
  EXPECT_EQ(r.override_stories, (std::set<std::string, std::less<>>{"HeadCopy"}));
  std::vector<std::pair<std::string, uint64_t>> masters;
  for (const auto& m : r.master_frame_placements) masters.emplace_back(m.story, m.page_index);
  EXPECT_EQ(masters, (std::vector<std::pair<std::string, uint64_t>>{{"HeadCopy", 0}, {"MBody", 1}, {"Foot", 1}}));
  EXPECT_EQ(r.multi_page_count, 0u);
}

TEST(Masters, NothingToPlaceAndShapesOfMastersNotCounted) {
  LayoutPackage p;
  p.master("A", page("Ap", 0, 0) + "<Rectangle Self=\"empty\">" + qmtest::rect_path(0, 0, 5, 5) + "</Rectangle>");
  p.spread("s", page("1", 0, 0, 500, 700, "AppliedMaster=\"n\"") + "<Oval Self=\"o\">" + qmtest::rect_path(0, 0, 5, 5) + "</Oval>");
  std::vector<udm::ModelDiagnostic> d;
  LayoutResult r = p.read(&d);
  EXPECT_TRUE(r.master_shapes.empty());
  EXPECT_FALSE(r.main_master);
  EXPECT_EQ(r.vector_shapes_omitted, 1u);
  EXPECT_TRUE(d.empty());
}

// ---- main master, bands and reading order ----------------------------------------------------------

TEST(ReadingOrder, HeaderAndFooterBands) {
  LayoutPackage p;
  p.master("M", page("Mp", 0, 0, 500, 100) + text_frame("h", "Header", 300, 5, 400, 15) + text_frame("h2", "Header2", 10, 0, 100, 14) +
                    text_frame("f", "Footer", 10, 85, 400, 95) + text_frame("mid", "Neither", 10, 10, 400, 20) +
                    text_frame("h3", "Header", 10, 1, 20, 2));
  p.master("Other", page("Op", 0, 0));
  p.spread("s1", page("1", 0, 0, 500, 100, "AppliedMaster=\"Other\""));
  p.spread("s2", page("2", 0, 0, 500, 100, "AppliedMaster=\"M\""));
  p.spread("s3", page("3", 0, 0, 500, 100, "AppliedMaster=\"M\"") + page("4", 500, 0, 500, 100, "AppliedMaster=\"Other\""));
  LayoutResult r = p.read();
  EXPECT_EQ(r.main_master, "Other");  // a tie goes to the master named first
  LayoutPackage q = p;
  q.refs.spreads.push_back("Spreads/Spread_s2.xml");
  LayoutResult m = q.read();
  EXPECT_EQ(m.main_master, "M");
  EXPECT_EQ(m.header_stories, (std::vector<std::string>{"Header2", "Header"}));  // by x, each once
  EXPECT_EQ(m.footer_stories, (std::vector<std::string>{"Footer"}));
  EXPECT_EQ(m.header_footer_boxes.at("Header"), (idml::layout::Box4{300, 5, 100, 10}));  // its first banded frame
}

TEST(ReadingOrder, RowsThenColumns) {
  using idml::layout::OrderBox;
  auto story = [](const char* s, idml::layout::Box4 b) { return OrderBox{ReadingItem{ReadingItem::Kind::Story, s, 0}, b}; };
  auto names = [](const std::vector<ReadingItem>& items) {
    std::string out;
    for (const auto& i : items) out += i.story.empty() ? "#" : i.story;
    return out;
  };
  struct Case {
    std::vector<OrderBox> boxes;
    const char* want;
  } cases[] = {
      // The second box starts 0.3 pt above the bottom of the first: still two rows.
      {{story("b", {0, 99.7, 100, 50}), story("a", {300, 0, 100, 100})}, "ab"},
      // Staggered columns with no horizontal gap: the left column, then the right.
      {{story("r1", {300, 0, 100, 100}), story("l1", {0, 50, 100, 100}), story("r2", {300, 120, 100, 100}),
        story("l2", {0, 170, 100, 100})},
       "l1l2r1r2"},
      // Overlapping both ways: y order, equal y by x.
      {{story("b", {50, 0, 100, 100}), story("a", {0, 0, 100, 100}), story("c", {20, 10, 100, 100})}, "abc"},
      // NaN coordinates never open a row or a column and break nothing.
      {{story("n", {NAN, NAN, 10, 10}), story("a", {0, 0, 10, 10}), story("b", {0, 20, 10, 10})}, "nab"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(names(idml::layout::order_by_xy_cut(c.boxes)), c.want);

  // A story read where its first frame is; pictures on pages without frames ordered too.
  LayoutPackage p;
  const std::string image = "<Image><Link LinkResourceURI=\"file:///a.png\"/></Image>";
  p.spread("s", page("1", 0, 0) + page("2", 0, 800) +
                    text_frame("late", "S", 10, 810, 200, 900, "NextTextFrame=\"early\"") +
                    text_frame("early", "S", 10, 10, 200, 100, "PreviousTextFrame=\"late\"") +
                    text_frame("top", "T", 10, 10, 200, 50) +
                    "<Rectangle Self=\"g2\" ContentType=\"GraphicType\">" + qmtest::rect_path(10, 950, 100, 1000) + image +
                    "</Rectangle><Rectangle Self=\"g1\" ContentType=\"GraphicType\">" + qmtest::rect_path(10, 850, 100, 900) +
                    image + "</Rectangle>");
  LayoutResult r = p.read();
  EXPECT_EQ(r.story_order, (std::vector<std::string>{"T", "S"}));
  ASSERT_EQ(r.reading_order.size(), 4u);
  EXPECT_EQ(r.reading_order[1].story, "S");
  EXPECT_EQ(r.placed_items[r.reading_order[2].index].id, "g1");
  EXPECT_EQ(r.placed_items[r.reading_order[3].index].id, "g2");
}

}  // namespace
