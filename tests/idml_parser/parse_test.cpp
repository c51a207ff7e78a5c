// The main parse with a layout: story selection and exclusion, summaries, page records,
// running heads, sidecar placement; and the passes it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "idml/layout.h"
#include "idml/passes.h"
#include "idml/running_head.h"
#include "idml_builder.h"

namespace {

using idml::layout::FramePlacement;
using idml::layout::LayoutResult;
using idml::layout::PageRecord;

// These tests build an IDML package in memory, run the parse on it and compare the document and
// the diagnostics that come out. Most of them write the layout by hand with page, placed and
// place, then pass it through read_with, whose reader hands it to the parse as if it had been
// worked out from spreads. What comes back is held in a Read, so a test can look at the first
// section and at the messages of one diagnostic code. The tests towards the end call single passes
// directly on small inputs, without a package. Since ids link the stories, frames, pages and
// variables, a name must be spelled the same in the builder and in the layout.
struct Read {
  udm::Document doc;
  std::vector<udm::ModelDiagnostic> diags;
  // Uses at(), so a document without sections throws std::out_of_range instead of reading past the
  // end.
  const udm::Section& section() const { return doc.sections.at(0); }
  // Keeps the order in which the parse reported things, so a comparison with a whole vector checks
  // both order and count. A code that was not reported gives an empty vector.
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const auto& d : diags)
      if (d.code == code) out.push_back(d.message);
    return out;
  }
};

// The reader ignores what the parse passes to it and returns a copy of layout, so the result
// depends only on the stories and parts in b and on the layout written by the test. The path only
// has to be a name, because the parts are given directly. A Read keeps the document and the
// diagnostics but nothing else of the result, so a test that needs more, such as embedded_images,
// must call parse_idml_parts itself.
Read read_with(const qmtest::IdmlBuilder& b, LayoutResult layout, idml::IdmlOptions options = {}) {
  auto reader = [&](const idml::PackageParts&, const idml::DesignMapRefs&, const udm::Document&, idml::ReadDiagnostics&) {
    return layout;
  };
  auto r = idml::parse_idml_parts(b.parts(), "/nowhere/x.idml", options, reader);
  EXPECT_TRUE(r);
  return Read{std::move(r->document), std::move(r->diagnostics)};
}

// The text goes into the XML as it is, so a character such as & or < must already be escaped by
// the caller. The style is also written as given: the running head tests pass "H1" without a
// prefix and expect it to match a variable that names "ParagraphStyle/H1". The Br closes the
// paragraph, so one call makes one paragraph.
std::string para(const std::string& text, const std::string& style = "") {
  std::string attr = style.empty() ? "" : " AppliedParagraphStyle=\"" + style + "\"";
  return "<ParagraphStyleRange" + attr + "><CharacterStyleRange><Content>" + text + "</Content><Br/></CharacterStyleRange></ParagraphStyleRange>";
}

// The index counts from 0 and the name from 1, so page(1, "sA", 0) is named "2". x is the left
// edge of the page on its spread, and pages that share a spread must be given the same spread
// text.
PageRecord page(uint64_t index, std::string spread, double x = 0) {
  PageRecord p;
  p.index = index;
  p.name = std::to_string(index + 1);
  p.spread = std::move(spread);
  p.box = {x, 0, 400, 600};
  p.margin_top = p.margin_left = p.margin_bottom = p.margin_right = 36;
  // A page starting at the spine or to the right of it is right-hand, with half a point of slack
  // below zero. With a width of 400, x = -400 gives a left-hand page ending at the spine, and the
  // default 0 gives a right-hand one.
  p.right_hand = x >= -0.5;
  return p;
}

// page_index must be the index of a page in the layout; the name is derived from it in the same
// way as in page, so the two agree. The frame gets one fixed box, since these tests tell
// placements apart by story, frame and page.
FramePlacement placed(std::string story, uint64_t page_index, std::string frame) {
  FramePlacement f;
  f.story = std::move(story);
  f.frame = std::move(frame);
  f.page_index = page_index;
  f.page_name = std::to_string(page_index + 1);
  f.bbox = {36, 36, 300, 500};
  return f;
}

// Puts a story into the body: its position in both order lists and its placement have to be
// entered together. The order of the calls is therefore the reading order of the test.
void place(LayoutResult& l, FramePlacement f) {
  // The lists copy the story id first, because the last statement moves f into the map.
  l.story_order.push_back(f.story);
  l.reading_order.push_back({idml::layout::ReadingItem::Kind::Story, f.story, 0});
  l.placements.emplace(f.story, std::move(f));
}

// Most elements appear twice with different values, so that taking the last one instead of the
// first would show. For example the page numbering must start at 5 and not 9, and the default page
// must be 600 wide and not 1.
TEST(MainParse, DesignMapPreferencesAndNumbering) {
  qmtest::IdmlBuilder b;
  b.designmap_extra =
      "<idPkg:Preferences src=\"Resources/Preferences.xml\"/><Story src=\"nested/ignored.xml\"/>"
      "<Section Self=\"s\" ContinueNumbering=\"false\" PageNumberStart=\"5\"/><Section ContinueNumbering=\"false\" PageNumberStart=\"9\"/>";
  // The part begins with the UTF-8 byte order mark twice, and has to be read all the same.
  b.extra_parts["Resources/Preferences.xml"] =
      "\xEF\xBB\xBF\xEF\xBB\xBF<idPkg:Preferences xmlns:idPkg=\"p\"><PageItemDefault FillTint=\"-5\" StrokeTint=\"0\"/>"
      "<PageItemDefault FillTint=\"20\"/><DocumentPreference FacingPages=\"false\" PageWidth=\"600\" PageHeight=\"800\"/>"
      "<DocumentPreference FacingPages=\"true\" PageWidth=\"1\" PageHeight=\"1\"/>"
      "<TextPreference ZOrderTextWrap=\"TRUE\" AbutTextToTextWrap=\"true\"/></idPkg:Preferences>";
  b.story("u1", para("x"));
  auto r = idml::parse_idml_parts(b.parts(), "/nowhere/x.idml", {});
  ASSERT_TRUE(r);
  const udm::Document& d = r->document;
  EXPECT_EQ(d.meta.source_version, "7.5");
  EXPECT_EQ(d.meta.source_format, "idml");
  // A tint of -5 is out of range and is read as not set, while 0 for the stroke is a real value
  // and must be kept. A value of 20 here would mean that the second PageItemDefault had been
  // taken.
  EXPECT_EQ(d.page_item_defaults.fill_tint, std::nullopt);
  EXPECT_EQ(d.page_item_defaults.stroke_tint, 0);
  const udm::Section& s = d.sections.at(0);
  ASSERT_TRUE(s.default_page);
  EXPECT_EQ(s.default_page->width, 600);
  EXPECT_EQ(s.page_number_start, 5u);
  // Only the lower-case "true" counts: "TRUE" leaves the setting off, while the attribute beside
  // it, written "true", turns its own on.
  EXPECT_FALSE(s.text_wrap.z_order_text_wrap);
  EXPECT_TRUE(s.text_wrap.abut_text_to_text_wrap);
  // This parse was given no layout reader, so no pages are known and the count is 0, although the
  // body still holds the story.
  EXPECT_EQ(d.meta.counters.number("page_count"), 0);
  EXPECT_EQ(s.body.size(), 1u);  // the nested Story reference is not a designmap story
  // The layout is handed the first DocumentPreference's page size texts, the part being read once.
  std::optional<idml::PageSizeTexts> handed;
  // The parse calls the reader with what it has already gathered from the designmap. The reader
  // copies the texts out, since refs is only a reference to what the parse holds, and returns an
  // empty layout because only the hand-over matters here.
  auto reader = [&](const idml::PackageParts&, const idml::DesignMapRefs& refs, const udm::Document&, idml::ReadDiagnostics&) {
    handed = refs.preferences_page_size;
    return LayoutResult{};
  };
  ASSERT_TRUE(idml::parse_idml_parts(b.parts(), "/nowhere/x.idml", {}, reader));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->width, "600");
  EXPECT_EQ(handed->height, "800");
}

// The parts are removed as fonts, graphic, styles, but the reports must come as styles, fonts,
// graphic, so their order belongs to the parse and not to the map of parts. The whole list is
// compared, which means that an additional diagnostic also fails the test, and the parse itself
// must still succeed.
TEST(MainParse, MissingResourcesAreReportedInOrder) {
  qmtest::IdmlBuilder b;
  auto parts = b.parts();
  parts.erase("Resources/Fonts.xml");
  parts.erase("Resources/Graphic.xml");
  parts.erase("Resources/Styles.xml");
  auto r = idml::parse_idml_parts(parts, "x.idml", {});
  ASSERT_TRUE(r);
  std::vector<std::string> got;
  for (const auto& d : r->diagnostics) got.push_back(d.code + " " + d.message);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "IDML001 Resources/Styles.xml listed in designmap.xml is missing; styles unresolved",
                     "IDML001 Resources/Fonts.xml listed in designmap.xml is missing; fonts unknown",
                     "IDML001 Resources/Graphic.xml listed in designmap.xml is missing; colors unknown",
                     "IDML001 no spreads found; stories are emitted in designmap.xml order without placement"}));
}

TEST(MainParse, SelectionExclusionAndPlacement) {
  qmtest::IdmlBuilder b;
  // Each story has a different fate, given by the layout lists below. The order matters, as the
  // next statements replace the text of entry 0 (u1) and entry 4 (hid) by position.
  for (const char* id : {"u1", "hdr", "mst", "ovr", "hid", "pb", "orphan", "anch"}) b.story(id, para(std::string("text of ") + id));
  b.stories[0].second = "<ParagraphStyleRange><CharacterStyleRange><Content>one</Content><Br/><Content>two</Content>"
                        "<TextFrame Self=\"af\" ParentStory=\"anch\"/></CharacterStyleRange></ParagraphStyleRange>";
  // The letters a, b and c count; the space, the no-break space and the object replacement
  // character do not.
  b.stories[4].second = para("a b\u00A0c\uFFFC");  // hid: three characters count
  LayoutResult l;
  l.spread_parsed = true;
  l.pages = {page(0, "sA", -400), page(1, "sA", 0)};
  FramePlacement u1 = placed("u1", 1, "f1");
  u1.frame_chain = {"f1", "f2"};
  // The chain runs from a frame on page 1 to one on page 0, so the story's first frame, and not
  // the lowest page, must decide the page_index of its paragraphs.
  u1.chain_frames = {{"f1", 1, {1, 2, 3, 4}}, {"f2", 0, {5, 6, 7, 8}}};
  u1.columns = 2;
  place(l, u1);
  // Only the order list names this story. It has neither a placement nor a part in the package,
  // which must lead to a report and not to a failure.
  l.story_order.push_back("ghost");
  l.header_stories = {"hdr"};
  l.main_master = "m1";
  l.header_footer_boxes["hdr"] = {10, 20, 30, 40};
  l.master_stories = {"mst"};
  l.override_stories = {"ovr"};
  l.hidden_stories = {"hid", "pb"};
  // pb is both hidden and off the page, and must be counted once, as hidden. orphan0 has no part
  // in the package, so it adds nothing to the pasteboard count.
  l.offpage_stories = {"pb", "orphan0"};
  Read r = read_with(b, l);

  EXPECT_EQ(r.messages("IDML001"), std::vector<std::string>{"story ghost is placed on a page but not listed in designmap.xml"});
  EXPECT_EQ(r.messages("IDML012").size(), 1u);
  EXPECT_EQ(r.messages("IDML013"), std::vector<std::string>{"story ovr is an overridden master item copy; excluded from body (master version is used)"});
  EXPECT_EQ(r.messages("IDML010"), (std::vector<std::string>{"story hid is only on hidden layers; excluded from body",
                                                            "story pb is only on hidden layers; excluded from body"}));
  // anch is held by u1: its exclusion report is withdrawn.
  EXPECT_EQ(r.messages("IDML009"), std::vector<std::string>{"story orphan is not referenced by any page frame (anchored or orphan); excluded from body"});
  // The 11 characters are 3 from hid and 8 from pb, whose "text of pb" has 4 + 2 + 2 letters
  // without its spaces. The pasteboard stays at 0 because pb already counts as hidden.
  EXPECT_EQ(r.messages("IDML016"), std::vector<std::string>{"excluded from body (policy Q-17): hidden layers 2 story(ies) / 11 char(s), pasteboard 0 story(ies) / 0 char(s)"});
  EXPECT_EQ(r.doc.meta.counters.number("excluded_hidden_chars"), 11);
  EXPECT_EQ(r.doc.meta.counters.number("page_count"), 2);

  const udm::Section& s = r.section();
  ASSERT_EQ(s.body.size(), 3u);  // one, two, and anch's paragraph after its host
  const udm::PropertyMap& ext = s.body[0].meta().ext;
  EXPECT_EQ(ext.number("page_index"), 1);
  EXPECT_EQ(ext.text("frame"), "f1");
  EXPECT_EQ(ext.number("columns"), 2);
  EXPECT_EQ(ext.get("frame_chain")->as_list()->size(), 2u);
  EXPECT_EQ(s.body[2].meta().story, "anch");
  // The note names the host story and the page counted from 1: u1 sits on page index 1, hence p2.
  EXPECT_EQ(s.body[2].meta().ext.text("anchored_in"), "u1:p2");
  ASSERT_EQ(s.header.size(), 1u);
  EXPECT_EQ(s.header[0].meta().ext.text("role"), "header");
  EXPECT_EQ(s.header[0].meta().ext.text("master"), "m1");
  ASSERT_EQ(s.pages.size(), 2u);
  EXPECT_EQ(s.pages[1].spread, "sA");
  // The origin is the top left corner of the page's own box on the spread, so the left-hand page
  // keeps its negative x.
  EXPECT_EQ(s.pages[0].spread_origin, (udm::Point{-400, 0}));

  // With include_unplaced the orphan is appended; the hidden stories stay out.
  idml::IdmlOptions options;
  // The same package and layout are read again, so the differences come from the option alone. The
  // report on the orphan keeps its code but now says that it was appended.
  options.include_unplaced = true;
  Read all = read_with(b, l, options);
  EXPECT_EQ(all.section().body.back().meta().story, "orphan");
  EXPECT_EQ(all.messages("IDML009"), std::vector<std::string>{"story orphan is not placed on any page; appended at the end (include_unplaced)"});

  // A story kept without a frame (named by the INDD reader) is appended without a note; the
  // hidden stories stay out.
  idml::IdmlOptions kept;
  // hid is named here as well, to show that being hidden outweighs being kept: it still gets its
  // IDML010 report, as does pb, which makes two.
  kept.kept_unplaced = {"orphan", "hid"};
  Read with_kept = read_with(b, l, kept);
  EXPECT_EQ(with_kept.section().body.back().meta().story, "orphan");
  EXPECT_TRUE(with_kept.messages("IDML009").empty());
  EXPECT_EQ(with_kept.messages("IDML010").size(), 2u);
}

// A master story is shown on every page its frame is placed on, each copy with that page's
// placement and the stories anchored in it; what reading it reports is reported once.
TEST(MainParse, MasterStoriesOnSeveralPagesReadForEachPage) {
  qmtest::IdmlBuilder b;
  b.story("m1", "<ParagraphStyleRange><CharacterStyleRange><Content>head</Content>"
                "<TextFrame Self=\"af\" ParentStory=\"in\"/></CharacterStyleRange></ParagraphStyleRange>");
  b.story("in", para("inner"));
  b.story("m2", para("once"));
  b.story("m3", "<ParagraphStyleRange/>");  // no content: reported
  b.story("u1", para("body"));
  LayoutResult l;
  l.spread_parsed = true;
  l.pages = {page(0, "s0"), page(1, "s1"), page(2, "s2")};
  place(l, placed("u1", 0, "fu1"));
  // m1 is placed once for each page with the same frame id, so the copies differ only in their
  // page.
  for (uint64_t p : {0, 1, 2}) l.master_frame_placements.push_back(placed("m1", p, "fm1"));
  l.master_frame_placements.push_back(placed("m2", 1, "fm2"));
  for (uint64_t p : {0, 2}) l.master_frame_placements.push_back(placed("m3", p, "fm3"));
  Read r = read_with(b, l);

  const auto& frames = r.section().master_items.text_frames;
  std::vector<std::string> shown;
  // Each frame becomes one string of "story@page" items, one for each block. A copy that took the
  // wrong page, or whose anchored story kept the page of an earlier copy, would show up as a
  // different number.
  for (const std::vector<udm::Block>& frame : frames) {
    std::string copy;
    for (const udm::Block& block : frame)
      copy += block.meta().story.value_or("-") + "@" + std::to_string(static_cast<int>(block.meta().ext.number("page_index").value_or(-1))) + " ";
    shown.push_back(copy);
  }
  // The copies follow the order of the placements. The two placements of m3 leave no frame at all,
  // since an empty one would appear here as an empty string.
  EXPECT_EQ(shown, (std::vector<std::string>{"m1@0 in@0 ", "m1@1 in@1 ", "m1@2 in@2 ", "m2@1 "}));
  // m3 is placed on two pages, yet its message is expected once. Reading a story again for another
  // page must not repeat what was reported the first time.
  EXPECT_EQ(r.messages("IDML005"), std::vector<std::string>{"story has no content"});
}

// The stories left out of the body are still read for their characters, and the pictures they
// embed are written out with the others; a story whose XML is broken counts no characters.
TEST(MainParse, ExcludedStoriesCountTheirCharactersAndKeepTheirEmbeddedPictures) {
  auto picture = [](const std::string& self, const std::string& base64) {
    return "<Rectangle Self=\"r" + self + "\"><Image Self=\"" + self + "\"><Properties><Contents><![CDATA[" + base64 +
           "]]></Contents></Properties></Image></Rectangle>";
  };
  qmtest::IdmlBuilder b;
  b.story("u1", para("body"));
  b.story("hid", "<ParagraphStyleRange><CharacterStyleRange><Content>ab</Content>" + picture("png", "iVBORw0KGgoAAAA=") +
                     "</CharacterStyleRange></ParagraphStyleRange>");
  b.story("pb", "<ParagraphStyleRange><CharacterStyleRange><Content>xyz</Content>" + picture("jpg", "/9j/4AAQ") +
                    "</CharacterStyleRange></ParagraphStyleRange>");
  // The range is left open, so this story's XML cannot be read to its end. It must still count as
  // a story on the pasteboard.
  b.story("bad", "<ParagraphStyleRange>");
  LayoutResult l;
  l.spread_parsed = true;
  l.pages = {page(0, "s")};
  place(l, placed("u1", 0, "f1"));
  l.hidden_stories = {"hid"};
  l.offpage_stories = {"pb", "bad"};
  auto reader = [&](const idml::PackageParts&, const idml::DesignMapRefs&, const udm::Document&, idml::ReadDiagnostics&) {
    return l;
  };
  // Called directly and not through read_with, because the embedded pictures are looked up in the
  // result and a Read does not carry them.
  auto r = idml::parse_idml_parts(b.parts(), "/nowhere/x.idml", {}, reader);
  ASSERT_TRUE(r);
  std::vector<std::string> messages;
  for (const auto& d : r->diagnostics)
    if (d.code == "IDML016") messages.push_back(d.message);
  // The hidden story gives the 2 characters of "ab". The pasteboard has two stories, 3 characters
  // from "xyz" and none from the broken one. The picture data inside the stories is not counted as
  // text.
  EXPECT_EQ(messages, std::vector<std::string>{"excluded from body (policy Q-17): hidden layers 1 story(ies) / 2 char(s), "
                                               "pasteboard 2 story(ies) / 3 char(s)"});
  ASSERT_TRUE(r->embedded_images);
  std::vector<std::string> kinds;
  for (const auto& f : std::filesystem::directory_iterator(r->embedded_images->path()))
    kinds.push_back(f.path().extension().string());
  // A directory is listed in no fixed order, so the extensions are sorted before they are
  // compared.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{".jpg", ".png"}));
}

// The layout carries only tallies, with no pages or stories. Since spread_parsed is set, the parse
// must not report that spreads are missing. The tallies give six diagnostics in a fixed order,
// fewer than the fields set here, because some of them share a message.
TEST(MainParse, LayoutSummaries) {
  qmtest::IdmlBuilder b;
  LayoutResult l;
  l.spread_parsed = true;
  l.text_on_path_count = 2;
  l.flipped_text_on_path_count = 1;
  l.multi_page_count = 3;
  l.painted_frame_copies = 1;
  l.feather_tally = {{"gradient feather", 2}, {"basic feather", 1}};
  l.vector_shapes_omitted = 4;
  l.uncarried_effect_tally = {{"outer glow", 1}};
  l.corner_refusals = {{"pf", "the frame is rotated"}};
  Read r = read_with(b, l);
  std::vector<std::string> got;
  for (const auto& d : r.diags) got.push_back(d.code);
  EXPECT_EQ(got, (std::vector<std::string>{"IDML029", "IDML027", "IDML032", "IDML024", "IDML015", "IDML037"}));
  // The tally is given with the gradient feather first but printed by name, so the message does
  // not depend on the order in which the effects were met.
  EXPECT_EQ(r.messages("IDML027")[0], "feather effects not applied (the object is drawn without the fade): basic feather x1, gradient feather x2");
  // The copies of painted frames have no message of their own and are added to the end of this
  // one, which is why only the ending is checked. One copy must give the singular.
  EXPECT_TRUE(r.messages("IDML024")[0].ends_with("; the fill and stroke of painted text frames are also drawn on the other pages (1 copy)"));
  EXPECT_EQ(r.doc.meta.counters.number("vector_shapes_omitted"), 4);
}

TEST(MainParse, GroupShadowMembersTakeTheirSwatchColours) {
  qmtest::IdmlBuilder b;
  b.graphic_xml = "<Color Self=\"Color/Leaf\" Model=\"Process\" Space=\"RGB\" ColorValue=\"10 200 30\" Name=\"Leaf\"/>";
  LayoutResult l;
  l.spread_parsed = true;
  udm::VectorShape leaf, photo;
  leaf.id = "leaf";
  leaf.fill = "Color/Leaf";
  leaf.stroke = "Color/Leaf";
  leaf.stroke_tint = 50;
  photo.id = "photo";  // an opaque picture: its frame cast in black
  photo.fill_rgb = udm::Rgb{0, 0, 0};
  l.group_shadows.push_back(udm::GroupShadow{"g", {leaf, photo}, udm::DropShadow{}, 0, {}});
  Read r = read_with(b, l);
  ASSERT_EQ(r.section().group_shadows.size(), 1u);
  const auto& members = r.section().group_shadows[0].members;
  EXPECT_EQ(members[0].fill_rgb, (udm::Rgb{10, 200, 30}));
  // A tint of 50 moves each channel halfway to white and rounds halves up: 10 becomes 132.5 and
  // then 133, 200 becomes 228 and 30 becomes 143. The fill has no tint and keeps the plain swatch
  // colour.
  EXPECT_EQ(members[0].stroke_rgb, (udm::Rgb{133, 228, 143}));
  // This member names no swatch, so the colour it already had must survive the pass.
  EXPECT_EQ(members[1].fill_rgb, (udm::Rgb{0, 0, 0}));
}

// The texts of the running heads: the first run of every paragraph of a story named "r…".
std::vector<std::string> running_head_texts(const Read& r) {
  std::vector<std::string> heads;
  for (const udm::Block& blk : r.section().body)
    if (blk.meta().story->starts_with("r"))
      heads.push_back(std::get<udm::content::TextVariable>(blk.paragraph()->runs[0].content).text);
  return heads;
}
TEST(MainParse, RunningHeadsFollowPagesAndSpreads) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<ParagraphStyle Self=\"ParagraphStyle/H1\"/>";
  b.designmap_extra =
      "<TextVariable Self=\"dTextVariablenHead\" Name=\"Head\" VariableType=\"MatchParagraphStyleType\">"
      "<MatchParagraphStylePreference AppliedParagraphStyle=\"ParagraphStyle/H1\" TextBefore=\"[\" ChangeCase=\"Uppercase\" "
      "DeleteEndPunctuation=\"true\"/></TextVariable>";
  // ResultText holds a placeholder that the parse has to replace. The instance finds its
  // definition through AssociatedTextVariable, which must equal the Self of the TextVariable
  // above.
  const std::string rh = "<ParagraphStyleRange><CharacterStyleRange><TextVariableInstance Name=\"Head\" "
                         "ResultText=\"&lt;Head&gt;\" AssociatedTextVariable=\"dTextVariablenHead\"/></CharacterStyleRange></ParagraphStyleRange>";
  b.story("h0", para("Intro:", "H1")).story("h2", para("stra\u00DFe", "H1"));
  b.story("r0", rh).story("r1", rh).story("r3", rh);
  LayoutResult l;
  l.spread_parsed = true;
  l.pages = {page(0, "A"), page(1, "B", -400), page(2, "B"), page(3, "C")};
  // r0 is placed ahead of h0 on the same page and still has to find it, so the whole page is
  // searched and not only what was read before the head.
  place(l, placed("r0", 0, "fr0"));
  place(l, placed("h0", 0, "fh0"));
  place(l, placed("r1", 1, "fr1"));
  place(l, placed("h2", 2, "fh2"));
  place(l, placed("r3", 3, "fr3"));
  Read r = read_with(b, l);
  std::vector<std::string> heads = running_head_texts(r);
  // Page 0 has its own; page 1 (first of its spread) carries page 0's on; page 3 carries page 2's.
  EXPECT_EQ(heads, (std::vector<std::string>{"[INTRO", "[INTRO", "[STRASSE"}));
  // The message opens with the number of heads, one for each of r0, r1 and r3.
  EXPECT_EQ(r.messages("IDML036").at(0).substr(0, 2), "3 ");
}

// A head placed earlier on the page's spread comes before one of a story outside the body on the
// page, which comes before the previous page's; definitions no instance uses change nothing.
TEST(MainParse, RunningHeadsWeighSpreadsAgainstStoriesOutsideTheBody) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<ParagraphStyle Self=\"ParagraphStyle/H1\"/>";
  b.designmap_extra =
      "<TextVariable Self=\"dTextVariablenHead\" Name=\"Head\" VariableType=\"MatchParagraphStyleType\">"
      "<MatchParagraphStylePreference AppliedParagraphStyle=\"ParagraphStyle/H1\"/></TextVariable>";
  for (int i = 0; i < 50; ++i)
    b.designmap_extra += "<TextVariable Self=\"dTextVariablenU" + std::to_string(i) +
                         "\" VariableType=\"MatchParagraphStyleType\"><MatchParagraphStylePreference "
                         "AppliedParagraphStyle=\"ParagraphStyle/U" + std::to_string(i) + "\"/></TextVariable>";
  const std::string rh = "<ParagraphStyleRange><CharacterStyleRange><TextVariableInstance Name=\"Head\" "
                         "AssociatedTextVariable=\"dTextVariablenHead\"/></CharacterStyleRange></ParagraphStyleRange>";
  b.story("h1", para("One", "H1")).story("side", para("Side", "H1")).story("h6", para("Six", "H1"));
  LayoutResult l;
  l.spread_parsed = true;
  // Spreads [0 1 2] [3 4 5] [6 7].
  for (uint64_t i = 0; i < 8; ++i) {
    l.pages.push_back(page(i, i < 3 ? "A" : i < 6 ? "B" : "C"));
    b.story("r" + std::to_string(i), rh);
    place(l, placed("r" + std::to_string(i), i, "fr" + std::to_string(i)));
  }
  place(l, placed("h1", 1, "fh1"));
  place(l, placed("h6", 7, "fh6"));
  // side is in the package but is given no placement, so it is not part of the body. This list is
  // the only thing that tells the search which pages it is on.
  l.stories_on_pages.push_back({"side", {2, 3, 6}});
  Read r = read_with(b, l);
  // Page 0 is empty because the first heading comes only on page 1. Page 2 takes "One" from
  // earlier on its spread although side is on that page. On page 3 nothing comes earlier on the
  // spread, so side wins over the "One" of the page before, and pages 4 and 5 carry it on. Page 7
  // has its own heading.
  EXPECT_EQ(running_head_texts(r), (std::vector<std::string>{"", "One", "One", "Side", "Side", "Side", "Side", "Six"}));
}

// A character-style head takes the text of runs of that style in a row: a run of another style
// ends the group, and the search strategy picks the first or the last group of the page.
TEST(MainParse, CharacterStyleRunningHeadsTakeRunsInARow) {
  qmtest::IdmlBuilder b;
  b.styles_xml = "<CharacterStyle Self=\"CharacterStyle/K\"/><CharacterStyle Self=\"CharacterStyle/O\"/>";
  b.designmap_extra =
      "<TextVariable Self=\"dTextVariablenFirst\" Name=\"First\" VariableType=\"MatchCharacterStyleType\">"
      "<MatchCharacterStylePreference AppliedCharacterStyle=\"CharacterStyle/K\"/></TextVariable>"
      "<TextVariable Self=\"dTextVariablenLast\" Name=\"Last\" VariableType=\"MatchCharacterStyleType\">"
      "<MatchCharacterStylePreference AppliedCharacterStyle=\"CharacterStyle/K\" SearchStrategy=\"LastOnPage\"/>"
      "</TextVariable>";
  auto run = [](const std::string& style, const std::string& text) {
    std::string attr = style.empty() ? "" : " AppliedCharacterStyle=\"CharacterStyle/" + style + "\"";
    return "<CharacterStyleRange" + attr + "><Content>" + text + "</Content></CharacterStyleRange>";
  };
  // "Al" and "pha" are separate ranges of one style and must be joined. The range of style O and
  // the one without a style then end the group, so "Beta" starts a new one. The last range holds
  // only the break that closes the paragraph.
  b.story("s0", "<ParagraphStyleRange>" + run("K", "Al") + run("K", "pha") + run("O", "mid") + run("", "x") +
                    run("K", "Beta") + "<CharacterStyleRange><Br/></CharacterStyleRange></ParagraphStyleRange>");
  auto head = [](const char* name, const char* id) {
    return "<ParagraphStyleRange><CharacterStyleRange><TextVariableInstance Name=\"" + std::string(name) +
           "\" ResultText=\"&lt;x&gt;\" AssociatedTextVariable=\"" + id +
           "\"/></CharacterStyleRange></ParagraphStyleRange>";
  };
  b.story("r0", head("First", "dTextVariablenFirst")).story("r1", head("Last", "dTextVariablenLast"));
  LayoutResult l;
  l.spread_parsed = true;
  l.pages = {page(0, "A")};
  place(l, placed("s0", 0, "fs0"));
  place(l, placed("r0", 0, "fr0"));
  place(l, placed("r1", 0, "fr1"));
  Read r = read_with(b, l);
  std::vector<std::string> heads = running_head_texts(r);
  // The definition without a SearchStrategy takes the first group, and LastOnPage takes the last
  // one.
  EXPECT_EQ(heads, (std::vector<std::string>{"Alpha", "Beta"}));
}

// Punctuation is taken off the end as often as it occurs, so "...!" leaves nothing, and a mark of
// several bytes goes as a whole. Titlecase keeps the double space but turns the tab into a space.
// Sentencecase has to raise a first letter outside ASCII too. In the literals a hex escape runs on
// over any hex digits behind it, so a letter from a to f must not follow one directly.
TEST(RunningHeads, TextCleanUpAndCaseChanges) {
  struct Case {
    std::string text, change_case;
    bool delete_punctuation;
    std::string expected;
  } cases[] = {
      {"Chapter 1:", "None", true, "Chapter 1"},  {"\xE7\xB5\x90\xE8\xAB\x96\xE3\x80\x82", "None", true, "\xE7\xB5\x90\xE8\xAB\x96"},
      {"...!", "None", true, ""},                 {"the  red\tfox", "Titlecase", false, "The  Red Fox"},
      {"\xC3\xA9lan vital", "Sentencecase", false, "\xC3\x89lan vital"}, {"Intro", "Lowercase", false, "intro"},
  };
  for (const Case& c : cases) {
    idml::RunningHeaderPref pref;
    pref.change_case = c.change_case;
    pref.delete_end_punctuation = c.delete_punctuation;
    EXPECT_EQ(idml::running_head_text(c.text, pref), c.expected) << c.text;
  }
  idml::RunningHeaderPref around;
  around.text_before = "[";
  around.text_after = "]";
  EXPECT_EQ(idml::running_head_text("Intro", around), "[Intro]");
}

TEST(Passes, AnchoredReferencePositions) {
  udm::AnchorSettings s;
  s.anchored_position = "Anchored";
  s.horizontal_reference_point = "TextFrame";
  s.vertical_reference_point = "PageMargins";
  s.horizontal_alignment = "LeftAlign";
  s.vertical_alignment = "TopAlign";
  s.anchor_point = "BottomRightAnchor";
  s.anchor_x_offset = 10;
  s.anchor_y_offset = 5;
  const std::array<double, 4> margins{36, 30, 40, 20}, frame{100, 50, 200, 300};
  auto pos = idml::anchored_reference_position(s, margins, false, true, frame, 20, 10, 400, 600);
  ASSERT_TRUE(pos);
  // Horizontally the frame's left edge 100 is moved out by the offset 10 and then by the object's
  // width 20, since its right corner is the anchor point: 70. Vertically the top margin 36 plus
  // the offset 5 less the height 10 gives 31. The x offset is subtracted here while the y offset
  // is added.
  EXPECT_EQ(*pos, (std::pair<double, double>{100 - 10 - 20, 36 + 5 - 10}));
  // The line x is the same edge and offset, 100 - 10, without the object's width.
  EXPECT_EQ(idml::anchored_offset_x(s, false, true, 400, 30, 20, 100, 200), 90);
  // Spine-relative on a right-hand page of a facing document: mirrored, and no line x.
  s.spine_relative = true;
  pos = idml::anchored_reference_position(s, margins, true, true, frame, 20, 10, 400, 600);
  ASSERT_TRUE(pos);
  // The frame's right edge is 100 + 200, and on this side the offset is added. The anchor point is
  // now a left corner, so the width is no longer subtracted: 310.
  EXPECT_EQ(pos->first, 300 + 10);  // "RightAlign" and "TopLeftAnchor"
  EXPECT_EQ(idml::anchored_offset_x(s, true, true, 400, 30, 20, 100, 200), std::nullopt);
  // The horizontal reference could still be resolved, but a position needs both axes, so without a
  // vertical reference point there is none.
  s.vertical_reference_point.reset();  // LineBaseline
  EXPECT_EQ(idml::anchored_reference_position(s, margins, false, true, frame, 20, 10, 400, 600), std::nullopt);
  s.anchored_position = "InlinePosition";
  EXPECT_EQ(idml::anchored_offset_x(s, false, false, 400, 30, 20, 100, 200), std::nullopt);
}

// Line-relative anchors of a threaded story keep where they would sit in each frame of its chain:
// one table for the whole story, each frame measured against its own page.
TEST(Passes, LineAnchorsShareTheirStorysChain) {
  // Hides the page helper above within this test, as width, side margins and side of the spine
  // must be set independently here.
  auto page = [](double width, double left, double right, bool right_hand) {
    PageRecord r;
    r.box = {0, 0, width, 600};
    r.margin_left = left, r.margin_right = right, r.right_hand = right_hand;
    return r;
  };
  const std::vector<PageRecord> pages{page(400, 30, 20, false), page(500, 40, 60, true), page(400, 0, 0, false)};
  auto frame_at = [](double x, double width, double page_index) {
    udm::PropertyMap m;
    m.insert("frame", "f");
    m.insert("page_index", page_index);
    m.insert("bbox", udm::PropertyValue::List{x, 50.0, width, 300.0});
    return udm::PropertyValue(std::move(m));
  };
  udm::PropertyMap ext;  // shared by the story's paragraphs
  ext.insert("page_index", 0.0);
  ext.insert("bbox", udm::PropertyValue::List{100.0, 50.0, 200.0, 300.0});
  // The text entry is not a frame and must get no row at all, while the frame on page 7, beyond
  // the three pages, keeps a row without a value. So five entries give four rows.
  ext.insert("frames", udm::PropertyValue::List{frame_at(100, 200, 0), frame_at(50, 300, 1), "not a frame",
                                                 frame_at(10, 100, 2), frame_at(10, 100, 7)});
  auto anchored = [](std::string reference, bool spine) {
    udm::FrameContent f;
    f.size = {20, 10};
    udm::AnchorSettings& a = f.anchor.emplace();
    a.anchored_position = "Anchored";
    a.horizontal_reference_point = std::move(reference);
    a.horizontal_alignment = "RightAlign";
    a.spine_relative = spine;
    a.anchor_x_offset = 5;
    udm::TextRun run;
    run.content = udm::content::Frame{{}, std::move(f)};
    return run;
  };
  std::vector<udm::Block> blocks(3, udm::Block(udm::Paragraph{}));
  for (auto [b, reference, spine] : {std::tuple{0, "PageMargins", false}, {1, "TextFrame", false}, {2, "PageMargins", true}}) {
    udm::Paragraph& p = *blocks[b].paragraph();
    p.meta.ext = ext;
    p.runs.push_back(anchored(reference, spine));
  }
  idml::place_line_relative(blocks, pages, 3, true);
  auto settings = [&](size_t b) -> const udm::AnchorSettings& {
    return *std::get<udm::content::Frame>(blocks[b].paragraph()->runs[0].content).frame->anchor;
  };
  auto xs = [&](size_t b) {
    std::vector<std::optional<double>> out;
    for (const auto& row : *settings(b).chain_frames.rows) out.push_back(row ? idml::anchored_offset_x(settings(b), *row) : std::nullopt);
    return out;
  };
  // The right margin of each frame's page, or the frame's right edge, plus the offset; none
  // beyond the pages, nor for a spine-relative anchor on a right-hand page.
  EXPECT_EQ(xs(0), (std::vector<std::optional<double>>{385, 445, 405, std::nullopt}));
  // Here it is the frame's left edge plus its width plus 5: 305, 355 and 115, and the pages'
  // margins play no part.
  EXPECT_EQ(xs(1), (std::vector<std::optional<double>>{305, 355, 115, std::nullopt}));
  EXPECT_EQ(xs(2), (std::vector<std::optional<double>>{385, std::nullopt, 405, std::nullopt}));
  // line_x is the value for the frame in which the story starts, taken from the page_index and
  // bbox of the paragraph itself, and so equals the first row.
  EXPECT_EQ(settings(0).line_x, 385);
  EXPECT_EQ(settings(0).chain_frames.rows, settings(1).chain_frames.rows);
  EXPECT_EQ(settings(0).chain_frames.rows, settings(2).chain_frames.rows);
}

TEST(Passes, ShapeColoursTintsGradientsAndBlendMarks) {
  idml::SwatchMap swatches;
  swatches["Color/Red"] = udm::Swatch{"Red", "Color/Red", {}, {}, {}, udm::Rgb{255, 0, 0}};
  swatches["Color/Blue"] = udm::Swatch{"Blue", "Color/Blue", {}, {}, {}, udm::Rgb{0, 0, 255}};
  idml::GradientMap gradients;
  gradients["Gradient/g"] = idml::GradientSwatch{{{"Color/Red", 0, 50}, {"Color/Blue", 100, 40}}, true};
  gradients["Gradient/one"] = idml::GradientSwatch{{{"Color/Red", 0, 50}}, false};
  udm::VectorShape s;
  s.fill = "Color/Red";
  s.fill_tint = 50;
  s.stroke = "Color/Red";
  s.stroke_tint = -5;
  s.opacity_pct = 80;
  s.inner_shadow = udm::InnerShadow{};
  s.inner_shadow->color = "Color/Paper";
  s.fill_gradient = udm::GradientFill{};
  s.fill_gradient->swatch = "Gradient/g";
  s.unsupported = {"gradient_fill"};
  idml::resolve_shape_colors(s, swatches, gradients, true);
  // Half of pure red moves green and blue from 0 to 127.5, rounded to 128.
  EXPECT_EQ(s.fill_rgb, (udm::Rgb{255, 128, 128}));
  // A tint below zero acts like 0 here and leaves white. This differs from the page item defaults,
  // where -5 is read as not set.
  EXPECT_EQ(s.stroke_rgb, (udm::Rgb{255, 255, 255}));
  // Color/Paper has no entry in the swatch map and still has to come out as white.
  EXPECT_EQ(s.inner_shadow->rgb, (udm::Rgb{255, 255, 255}));
  // The gradient mark is removed because the gradient was resolved. The blend mark is added for
  // this shape of 80 percent opacity, with the last argument true.
  EXPECT_EQ(s.unsupported, std::vector<std::string>{"transparency_cmyk_blend"});
  ASSERT_TRUE(s.fill_gradient);
  EXPECT_EQ(s.fill_gradient->kind, udm::GradientKind::Radial);
  EXPECT_EQ(s.fill_gradient->stops[1].rgb, (udm::Rgb{0, 0, 255}));
  // The swatch gives stop positions from 0 to 100 and the shape holds them from 0 to 1.
  EXPECT_DOUBLE_EQ(s.fill_gradient->stops[1].location, 1.0);
  udm::VectorShape one;
  one.fill_gradient = udm::GradientFill{};
  one.fill_gradient->swatch = "Gradient/one";
  one.unsupported = {"gradient_fill"};
  idml::resolve_shape_colors(one, swatches, gradients, false);
  // One stop is not enough for a gradient, so it is dropped, and the mark stays to record that the
  // fill was not carried over.
  EXPECT_FALSE(one.fill_gradient);
  EXPECT_EQ(one.unsupported, std::vector<std::string>{"gradient_fill"});
}

TEST(Passes, MasterChainDepth) {
  // Chains that end, loops, a master leading into a loop, a missing master and a repeated id,
  // in an order where later masters lead to earlier ones and earlier ones to later ones.
  std::vector<idml::MasterSpreadRecord> m{{"A", {std::nullopt, "B"}}, {"B", {"C"}},       {"C", {}},
                                          {"X", {"Y"}},                {"Y", {"X"}},       {"S", {"S"}},
                                          {"D", {"missing"}},          {"P", {"Q"}},       {"Q", {"X"}},
                                          {"B", {"S"}},                {"Z", {"A", "S"}}};
  // A depth is the number of different masters reached by following the links. A reaches B and C,
  // so 2. X reaches Y and then itself, also 2, and S reaches only itself, so 1. P reaches Q, X and
  // Y and stops where the loop closes: 3. D counts its missing master as 1. The results go by
  // position, so both records named B get their own.
  const std::vector<uint64_t> expected{2, 1, 0, 2, 2, 1, 1, 3, 2, 1, 3};
  EXPECT_EQ(idml::master_chain_depths(m), expected);
  // A long chain walked from its far end.
  std::vector<idml::MasterSpreadRecord> chain;
  // The last record leads to M2000, which is not in the list. It counts like any missing master,
  // so the first depth is 2000 and the last is 1, not 0.
  for (int i = 0; i < 2000; ++i) chain.push_back({"M" + std::to_string(i), {"M" + std::to_string(i + 1)}});
  const std::vector<uint64_t> depths = idml::master_chain_depths(chain);
  EXPECT_EQ(depths.front(), 2000u);
  EXPECT_EQ(depths.back(), 1u);
}

}  // namespace
