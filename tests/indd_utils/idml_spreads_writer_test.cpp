// Spread and master spread parts written from hand-built INDD models: the whole package read back
// by the project's IDML reader, the attributes of spreads, pages and guides, and the corpus
// sample's pages against its IDML twin.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "idml/package.h"
#include "idml_package_check.h"
#include "indd/container.h"
#include "indd/database.h"
#include "indd/idml/context.h"
#include "indd/idml/mod.h"
#include "indd/idml/spreads.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "support/xml.h"
#include "support/zip.h"

using namespace indd;
using namespace idml_package_check;

namespace {

// A page of 612 by 792 whose transform only moves it. The default ty of -396 is half the height,
// which puts the middle of the page at y = 0 of the spread. Two pages side by side take tx -612
// and 0, so they meet at x = 0.
PageRecord page(uint32_t uid, double tx, double ty = -396) {
  PageRecord p;
  p.uid = uid;
  p.bounds = {0, 0, 612, 792};
  p.transform = {1, 0, 0, 1, tx, ty};
  // The bottom margin is the one that differs, 48 against 36, so a mix-up of the sides shows in
  // the tests that read margins.
  p.margins = InddMargins{36, 36, 36, 48, 1};
  // Left and right edges of two columns: 0 to 258 and 270 to 528, each 258 wide with the gutter of
  // 12 between them.
  p.columns = InddColumns{{0, 258, 270, 528}, 12, 1, uint16_t{0}};
  return p;
}

// The prefix is stored as the section's name; include_prefix decides whether page names show it.
// start_page is the uid of the page where the section begins and may be left empty. Of the styles
// used here, 19477 is written as Arabic and 19479 as LowerRoman.
InddSection section(uint32_t uid, std::optional<uint32_t> start_page, uint32_t style, std::string prefix,
                    bool include_prefix, bool continue_numbering = true, uint32_t start = 1) {
  InddSection s;
  s.uid = uid;
  s.name = std::move(prefix);
  s.start_page = start_page;
  s.page_number_style = style;
  s.include_section_prefix = include_prefix;
  s.continue_numbering = continue_numbering;
  s.page_number_start = start;
  return s;
}

// A page_uid that isn't a page of the spread, such as 0, makes a spread guide, written with
// PageIndex 0. The location is in the spread's coordinates; the writer converts it to those of a
// page.
GuideRecord guide(uint32_t uid, uint32_t page_uid, bool horizontal, double location) {
  GuideRecord g;
  g.uid = uid;
  g.page_uid = page_uid;
  g.horizontal = horizontal;
  g.location = location;
  return g;
}

// A master spread of two pages and three spreads of one, two and one page, with two sections.
InddDocument spread_document() {
  // Uids are grouped by spread: 0x90 is the master with pages 0x91 and 0x92, 0xa0 the first spread
  // with page 0xa1, and so on. They come back as lower case hex after a "u" in Self values and
  // part names.
  InddDocument doc;
  doc.major_version = 16;
  InddLayer layer;
  layer.uid = 0x20;
  layer.name = "Layer 1";
  doc.layers = {layer};
  InddSpread master;
  master.uid = 0x90;
  master.master_name = std::pair{std::string("B"), std::string("Body")};
  master.pages = {page(0x91, -612), page(0x92, 0)};
  // On the second master page, so that its PageIndex of 2 differs from what a count starting anew
  // on each page would give.
  master.guides = {guide(0x93, 0x92, false, 300)};
  doc.master_spreads = {master};

  InddSpread first;
  first.uid = 0xa0;
  first.pages = {page(0xa1, 0)};
  first.pages[0].applied_master = 0x90;
  // One guide on the page and one that belongs to the spread. Only the first gets a layer and a
  // colour, so the second shows what is written without them.
  first.guides = {guide(0xa2, 0xa1, true, 100), guide(0xa3, 0, false, 50)};
  first.guides[0].layer_uid = 0x20;
  first.guides[0].color_code = 6;
  InddSpread second;
  second.uid = 0xb0;
  second.binding_location = 1;
  second.transform = {1, 0, 0, 1, 0, 972};
  second.pages = {page(0xb1, -612), page(0xb2, 0)};
  // Pairs of uids, where a zero partner is written as "n": the list comes out as "u1f n u20 u2a".
  second.pages[1].override_pairs = {{0x1f, 0}, {0x20, 0x2a}};
  second.page_transition = std::pair<uint32_t, uint32_t>{132556, 11};
  InddSpread third;
  third.uid = 0xc0;
  third.pages = {page(0xc1, 0)};
  third.pages[0].page_color = PageColorNothing{};
  doc.spreads = {first, second, third};
  // The second section starts on the right page of the middle spread, so numbering changes inside
  // a spread. The four document pages are then named 1, 2, S-i and S-ii; the master's pages take
  // no part in the count.
  doc.sections = {section(0x70, 0xa1, 19477, "", false, false),
                  section(0x71, 0xb2, 19479, "S-", true, false, 1)};
  // The carriage return must come back as the paragraph separator U+2029 in the page's Descriptor.
  doc.sections[1].marker = "one\rtwo";
  return doc;
}

// The part's spread or master spread element.
pugi::xml_node root_element(const support::XmlDocumentPtr& xml) {
  // The document element is only the wrapper of the part, and the spread is its first child that
  // is an element. Text or comments before it are skipped.
  return xml->document_element().find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
}

// The caller has to keep the returned pointer in a variable while it uses nodes of the document,
// since the nodes don't own it. A failed parse gives null, which root_element can't take.
support::XmlDocumentPtr parse_part(const std::vector<uint8_t>& bytes) {
  auto parsed = support::parse_xml(text(bytes));
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : nullptr;
}

// An absent attribute reads as "", just like an empty one. Where the difference matters the tests
// ask the attribute itself.
std::string xml_attr(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

}  // namespace

TEST(IdmlSpreadParts, WholePackageReadsBackWithPagesAndReferences) {
  InddDocument doc = spread_document();
  WrittenPackage written = write_package(doc, "16.0");
  const IdmlParts& parts = written.parts;
  // The part names carry the spread's uid in lower case hex: 0x90 gives u90 and 0xb0 gives ub0.
  ASSERT_TRUE(parts.contains("MasterSpreads/MasterSpread_u90.xml"));
  ASSERT_TRUE(parts.contains("Spreads/Spread_ub0.xml"));

  // Every reference a spread part makes is defined somewhere in the package.
  auto [missing, absent_parts] = unresolved(parts);
  for (const auto& [name, bytes] : parts) {
    if (!name.starts_with("Spreads/") && !name.starts_with("MasterSpreads/")) continue;
    // References left open by other parts are not this test's concern, so the open ones are looked
    // for in the spread parts alone, with quotes around them to match whole values.
    std::string part = text(bytes);
    for (const std::string& ref : missing)
      EXPECT_EQ(part.find("\"" + ref + "\""), std::string::npos) << name << " names " << ref;
  }

  auto read = idml::parse_idml_package(written.package, "doc.idml", {});
  ASSERT_TRUE(read) << read.error().display();
  for (const udm::ModelDiagnostic& d : read->diagnostics) {
    std::string message = d.code + " " + d.message;
    // The words lack their first letter so that they match at the start of a sentence and inside
    // it: "pread" finds both Spread and spread.
    for (const char* word : {"pread", "page", "Page", "uide", "argin"})
      EXPECT_EQ(message.find(word), std::string::npos) << message;
  }
  // The pages as the reader sees them: section numbering with its prefix, size and margins.
  std::vector<std::string> names;
  // The reader groups pages by its own sections; the names are gathered across them into one list
  // in page order. Master pages don't appear in it, which leaves four names.
  for (const udm::Section& s : read->document.sections)
    for (const udm::PageRecord& p : s.pages) {
      names.push_back(p.name);
      EXPECT_EQ(p.size, (std::array<double, 2>{612, 792}));
      ASSERT_TRUE(p.margins);
      // The reader keeps the bottom margin third, whereas the model's margins have the 48 in
      // fourth place.
      EXPECT_EQ(*p.margins, (std::array<double, 4>{36, 36, 48, 36}));
    }
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "S-i", "S-ii"}));

  // Two runs give the same bytes.
  EXPECT_EQ(write_package(doc, "16.0").package, written.package);
}

// The spreads are written in shares side by side; their parts and warnings are those of writing
// them one after another: each spread's warnings in spread order, masters first.
TEST(IdmlSpreadParts, SharesGiveTheSpreadsInOrder) {
  InddDocument doc = spread_document();
  // A timing list whose target is no item of the document, which makes the writer warn. The
  // target's uid appears in the warning and so tells which spread it came from.
  auto unknown_target = [](uint32_t uid) {
    InddTimingList list;
    list.trigger_event = 1;
    list.groups.push_back(InddTimingGroup{{InddTimingTarget{uid, 0, 0, 0}}, 0});
    return std::vector<InddTimingList>{list};
  };
  doc.master_spreads[0].timing = unknown_target(0x901);
  // The middle spread gets no timing, so the warnings must keep their order across a spread that
  // has none.
  doc.spreads[0].timing = unknown_target(0xa01);
  doc.spreads[2].timing = unknown_target(0xc01);

  WrittenPackage written = write_package(doc, "16.0");
  const IdmlParts& parts = written.parts;
  std::vector<std::string> timing_warnings;
  // "timing target " is 14 characters long. Searching for a space from there finds the one after
  // the number, and the rest of the message is cut off.
  for (const std::string& w : written.warnings)
    if (w.starts_with("timing target")) timing_warnings.push_back(w.substr(0, w.find(' ', 14)));
  // The uids in decimal: 0x901 is 2305, 0xa01 is 2561 and 0xc01 is 3073, so the master's warning
  // leads and the two spreads follow in order.
  EXPECT_EQ(timing_warnings, (std::vector<std::string>{"timing target 2305", "timing target 2561", "timing target 3073"}));

  // The reference for the comparison: one context and one page counter, taken through the spreads
  // in sequence. The shares must give the same bytes although they don't run through one counter
  // like this.
  IdmlWriteContext one = make_write_context(doc, "16.0", "doc.indd");
  const std::vector<std::string> page_names = idml_page_names(one);
  size_t page = 0;
  // The master goes first and takes the same counter, but doesn't move it.
  EXPECT_EQ(parts.at("MasterSpreads/MasterSpread_u90.xml"), write_idml_spread(one, doc.master_spreads[0], true, page, page_names));
  for (const InddSpread& spread : doc.spreads)
    EXPECT_EQ(parts.at("Spreads/Spread_u" + hex_lower(spread.uid) + ".xml"),
              write_idml_spread(one, spread, false, page, page_names))
        << spread.uid;
  // One, two and one page: only the document's spreads are counted.
  EXPECT_EQ(page, 4u);
}

// A spread written in two halves side by side, parted after any of its items, joins to the
// spread written whole, with the same warnings in the same order.
TEST(IdmlSpreadParts, HalvesJoinToTheWholeSpread) {
  // The sample supplies spreads with real items to part. The hand-built document has no items, so
  // it gives only the split at 0, but its timing warning checks that warnings from the head come
  // before those of the tail.
  auto bytes = file_bytes(std::filesystem::path(QM_SHARED_DIR) / "corpus/metanorma/sample-with-image/sample-with-image.indd");
  auto model = read_indd_model(bytes);
  ASSERT_TRUE(model);
  InddDocument fixture = spread_document();
  InddTimingList unknown_target;
  unknown_target.trigger_event = 1;
  unknown_target.groups.push_back(InddTimingGroup{{InddTimingTarget{0xa01, 0, 0, 0}}, 0});
  fixture.spreads[0].timing = {unknown_target};  // a warning while the spread's head is written
  // The casts give both pointers one type, which the braced list needs to be deduced.
  for (const InddDocument* doc : {static_cast<const InddDocument*>(&model->document), static_cast<const InddDocument*>(&fixture)}) {
    size_t items_seen = 0;
    for (bool master : {true, false}) {
      // Index of the spread's first page among the document's pages. It grows only in the pass
      // over document spreads, since master pages aren't counted.
      size_t first_page = 0;
      for (const InddSpread& spread : master ? doc->master_spreads : doc->spreads) {
        // Both ends are included: at 0 the head holds no items and at items.size() the tail has
        // none.
        for (size_t split = 0; split <= spread.items.size(); ++split) {
          SCOPED_TRACE(std::to_string(spread.uid) + " parted at " + std::to_string(split));
          // Warnings pile up in the context, so the whole spread and the two halves need one each.
          // A shared context would mix their warnings and the comparison below would mean nothing.
          IdmlWriteContext whole = make_write_context(*doc, "16.0", "x.indd");
          IdmlWriteContext head = make_write_context(*doc, "16.0", "x.indd");
          IdmlWriteContext tail = make_write_context(*doc, "16.0", "x.indd");
          const std::vector<std::string> names = idml_page_names(whole);
          // Two counters from the same start. The tail takes none, because it writes items only
          // and the pages belong to the head.
          size_t whole_page = master ? 0 : first_page, head_page = whole_page;
          const std::vector<uint8_t> want = write_idml_spread(whole, spread, master, whole_page, names);
          IdmlXmlWriter writer = start_idml_spread(head, spread, master, head_page, names, split);
          SpreadItemsMarkup rest = write_idml_spread_items(tail, spread, master, split);
          // The head's warnings go first, as they would when the spread is written in one run. The
          // joined list is handed to finish_idml_spread and compared only after that call.
          std::vector<std::string> warnings = head.warnings;
          warnings.insert(warnings.end(), tail.warnings.begin(), tail.warnings.end());
          EXPECT_EQ(finish_idml_spread(writer, std::move(rest), warnings), want);
          EXPECT_EQ(warnings, whole.warnings);
          // The head has to advance the counter by all pages of the spread, whatever the split, or
          // the next spread's pages would get wrong names.
          EXPECT_EQ(head_page, whole_page);
        }
        items_seen += spread.items.size();
        if (!master) first_page += spread.pages.size();
      }
    }
    // Makes sure the loop above really parted something. Only the sample is asked, since the
    // hand-built spreads have no items.
    if (doc == &model->document) {
      EXPECT_GT(items_seen, 2u);
    }
  }
}

TEST(IdmlSpreadParts, SpreadPageAndGuideAttributes) {
  InddDocument doc = spread_document();
  IdmlWriteContext ctx = make_write_context(doc, "16.0", "doc.indd");
  std::vector<std::string> names = idml_page_names(ctx);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "S-i", "S-ii"}));

  // A counter of its own for the master, to show below that it is still 0 afterwards.
  size_t master_counter = 0;
  auto master_xml = parse_part(write_idml_spread(ctx, doc.master_spreads[0], true, master_counter, names));
  pugi::xml_node master = root_element(master_xml);
  // The model's pair of prefix and name is joined with a hyphen.
  EXPECT_EQ(xml_attr(master, "Name"), "B-Body");
  EXPECT_EQ(xml_attr(master, "NamePrefix"), "B");
  EXPECT_EQ(xml_attr(master, "ShowMasterItems"), "true");
  EXPECT_EQ(xml_attr(master, "PrimaryTextFrame"), "n");
  // xml_attr gives "" for an absent attribute too, so this holds whether the attribute is written
  // empty or left out.
  EXPECT_EQ(xml_attr(master, "OverriddenPageItemProps"), "");
  EXPECT_EQ(master_counter, 0u);
  // The two master pages share one colour, so it stands on the spread itself.
  // VersionGatesAndEmptySpreads has pages of different colours and finds no Properties there.
  EXPECT_EQ(xml_attr(master.child("Properties").child("PageColor"), "type"), "enumeration");
  std::vector<std::string> master_pages;
  for (pugi::xml_node p : master.children("Page")) {
    // Master pages are named by the prefix alone, both "B", and belong to no section, hence "n"
    // for the layout and no Descriptor.
    master_pages.push_back(xml_attr(p, "Name") + " " + xml_attr(p, "AppliedAlternateLayout"));
    EXPECT_EQ(xml_attr(p, "AppliedTrapPreset"), "TrapPreset/$ID/kDefaultTrapStyleName");
    EXPECT_FALSE(p.child("Properties").child("Descriptor"));
  }
  EXPECT_EQ(master_pages, (std::vector<std::string>{"B n", "B n"}));
  // A master spread's pages count their guides from 1.
  EXPECT_EQ(xml_attr(master.find_child_by_attribute("Page", "Self", "u92").child("Guide"), "PageIndex"), "2");

  // This counter goes on into the second spread below: the first spread takes page 0, the second
  // pages 1 and 2, and these index the name list.
  size_t counter = 0;
  auto first_xml = parse_part(write_idml_spread(ctx, doc.spreads[0], false, counter, names));
  pugi::xml_node first = root_element(first_xml);
  EXPECT_EQ(xml_attr(first, "PageTransitionType"), "None");
  EXPECT_EQ(xml_attr(first, "PageTransitionDirection"), "NotApplicable");
  EXPECT_EQ(xml_attr(first, "AllowPageShuffle"), "false");
  EXPECT_EQ(xml_attr(first, "FlattenerOverride"), "Default");
  // Without stored resolutions and without a document information record, the template alone.
  EXPECT_FALSE(first.child("FlattenerPreference").attribute("LineArtAndTextResolution"));
  EXPECT_TRUE(first.child("FlattenerPreference").child("Properties").child("RasterVectorBalance"));
  pugi::xml_node first_page = first.child("Page");
  // Written with y before x: the model's 0, 0, 612, 792 becomes 0 0 792 612.
  EXPECT_EQ(xml_attr(first_page, "GeometricBounds"), "0 0 792 612");
  EXPECT_EQ(xml_attr(first_page, "AppliedMaster"), "u90");
  // The layout is the section that the page falls in, here the one with uid 0x70.
  EXPECT_EQ(xml_attr(first_page, "AppliedAlternateLayout"), "u70");
  EXPECT_EQ(xml_attr(first_page, "LayoutRule"), "Off");
  EXPECT_EQ(xml_attr(first_page, "TabOrder"), "");
  pugi::xml_node descriptor = first_page.child("Properties").child("Descriptor");
  std::vector<std::string> items;
  // Type and text together, in order, since the items of a Descriptor have no names and only their
  // position tells them apart.
  for (pugi::xml_node i : descriptor.children("ListItem")) items.push_back(xml_attr(i, "type") + ":" + i.text().get());
  EXPECT_EQ(items, (std::vector<std::string>{"string:", "enumeration:Arabic", "boolean:false", "boolean:false",
                                             "long:1", "string:"}));
  std::vector<std::string> guides;
  // The location is measured from the page's corner, so the page's shift is taken off: 100 minus
  // -396 gives 496. The vertical guide lies at 50 on a page whose tx is 0 and stays at 50. It has
  // no layer or colour, and both read as empty.
  for (pugi::xml_node g : first_page.children("Guide"))
    guides.push_back(xml_attr(g, "Orientation") + " " + xml_attr(g, "Location") + " " + xml_attr(g, "PageIndex") + " " +
                     xml_attr(g, "ItemLayer") + " " + g.child("Properties").child("GuideColor").text().get());
  // The page guide on its page; the spread guide, inside the pages' box, under the first page.
  EXPECT_EQ(guides, (std::vector<std::string>{"Horizontal 496 1 u20 Cyan", "Vertical 50 0  "}));
  pugi::xml_node margins = first_page.child("MarginPreference");
  // Derived from the column edges: four positions make two columns.
  EXPECT_EQ(xml_attr(margins, "ColumnCount"), "2");
  EXPECT_EQ(xml_attr(margins, "Bottom"), "48");
  EXPECT_EQ(xml_attr(margins, "ColumnDirection"), "Horizontal");
  EXPECT_EQ(xml_attr(margins, "ColumnsPositions"), "0 258 270 528");

  auto second_xml = parse_part(write_idml_spread(ctx, doc.spreads[1], false, counter, names));
  pugi::xml_node second = root_element(second_xml);
  EXPECT_EQ(xml_attr(second, "PageTransitionType"), "DissolveTransition");
  EXPECT_EQ(xml_attr(second, "PageTransitionDirection"), "Horizontal");
  std::vector<std::string> pages;
  for (pugi::xml_node p : second.children("Page")) pages.push_back(xml_attr(p, "Name") + "|" + xml_attr(p, "OverrideList"));
  // Counter values 1 and 2 pick the names "2" and "S-i". Only the second page has override pairs,
  // and the first one's list is empty.
  EXPECT_EQ(pages, (std::vector<std::string>{"2|", "S-i|u1f n u20 u2a"}));
  // Page ub2 is where the second section starts. Its fourth item is true because that section
  // includes its prefix; on the first section's page the same item is false.
  pugi::xml_node roman = second.find_child_by_attribute("Page", "Self", "ub2").child("Properties").child("Descriptor");
  items.clear();
  for (pugi::xml_node i : roman.children("ListItem")) items.push_back(i.text().get());
  EXPECT_EQ(items, (std::vector<std::string>{"S-", "LowerRoman", "false", "true", "1", "one\u2029two"}));

  // The page counter runs on over spreads; a page past the name list is named by its position.
  std::vector<std::string> short_names = {"a", "b", "c"};
  // The third spread's page has index 3, one past the end of a list of three names. The writer
  // then uses the index plus one, so the page is called 4.
  size_t short_counter = 3;
  auto third_xml = parse_part(write_idml_spread(ctx, doc.spreads[2], false, short_counter, short_names));
  pugi::xml_node third_page = root_element(third_xml).child("Page");
  EXPECT_EQ(xml_attr(third_page, "Name"), "4");
  EXPECT_EQ(std::string(third_page.child("Properties").child("PageColor").text().get()), "Nothing");
  EXPECT_EQ(short_counter, 4u);
}

TEST(IdmlSpreadParts, GuidesAgainstTheRulerOriginAndThePagesBox) {
  struct Case {
    const char* what;
    uint8_t ruler_origin;
    bool horizontal;
    double location;
    uint32_t page_uid;
    const char* expected;  // Location and PageIndex, or "" when the guide is not written
  };
  // The page is moved by -300 and -400, so its box runs from -300 to 312 across and from -400 to
  // 392 down. Taking the shift off gives 100 + 300 = 400 and 10 + 400 = 410, the same sum for both
  // ruler origins. For spread guides the edge counts as inside: 312 is kept as 612, while 312.5 is
  // dropped. Page 99 isn't on the spread, which makes those guides spread guides.
  const Case cases[] = {
      {"spread origin", 0, false, 100, 1, "400 1"},
      {"page origin", 1, true, 10, 1, "410 1"},
      {"spread guide on the box edge", 0, false, 312, 99, "612 0"},
      {"spread guide half a point outside", 0, false, 312.5, 99, ""},
      {"spread guide across the box", 0, true, 391, 99, "791 0"},
  };
  for (const Case& c : cases) {
    InddDocument doc;
    doc.major_version = 16;
    doc.preferences.ruler_origin = c.ruler_origin;
    InddSpread spread;
    spread.uid = 0x10;
    spread.pages = {page(1, -300, -400)};
    spread.guides = {guide(0x11, c.page_uid, c.horizontal, c.location)};
    IdmlWriteContext ctx = make_write_context(doc, "16.0", "x.indd");
    size_t counter = 0;
    auto xml = parse_part(write_idml_spread(ctx, spread, false, counter, {}));
    // Each lookup on a null pugi node gives null again, so the chain needs no checks and a guide
    // that wasn't written ends as "".
    pugi::xml_node g = root_element(xml).child("Page").child("Guide");
    std::string got = g ? xml_attr(g, "Location") + " " + xml_attr(g, "PageIndex") : "";
    EXPECT_EQ(got, c.expected) << c.what;
  }

  // Binding 1 on a spread of two pages: the pages count -1 and 1; zones bring an empty override list.
  InddDocument doc;
  doc.major_version = 16;
  InddSpread spread;
  spread.uid = 0x10;
  spread.binding_location = 1;
  spread.pages = {page(1, -612), page(2, 0)};
  spread.guides = {guide(3, 1, true, 0), guide(4, 2, true, 0)};
  // Only the first guide has a zone. It has no overridden properties, so what it gets in that
  // attribute comes from the zone alone.
  spread.guides[0].guide_zone = 4.5;
  // Thresholds are kept as factors and written as percentages: 0.05 becomes 5. The second guide's
  // 0.1 puts no value in the output.
  spread.guides[0].view_threshold = 0.05;
  spread.guides[1].view_threshold = 0.1;
  spread.guides[1].overridden_props = std::pair{1u, std::vector<uint32_t>{3, 7}};
  IdmlWriteContext ctx = make_write_context(doc, "16.0", "x.indd");
  size_t counter = 0;
  auto xml = parse_part(write_idml_spread(ctx, spread, false, counter, {}));
  // "[]" stands for an attribute that is there but empty and "-" for one that isn't there, a
  // difference that xml_attr alone would hide.
  std::vector<std::string> got;
  for (pugi::xml_node p : root_element(xml).children("Page"))
    for (pugi::xml_node g : p.children("Guide"))
      got.push_back(xml_attr(g, "PageIndex") + "|" + xml_attr(g, "ViewThreshold") + "|" + xml_attr(g, "GuideZone") + "|" +
                    (g.attribute("OverriddenPageItemProps") ? "[" + xml_attr(g, "OverriddenPageItemProps") + "]" : "-"));
  EXPECT_EQ(got, (std::vector<std::string>{"-1|5|4.5|[]", "1|||[3 7]"}));
}

TEST(IdmlSpreadParts, VersionGatesAndEmptySpreads) {
  // Two limits are tested: 8 for the layout attributes and the primary text frame, 20 for one more
  // number in the Descriptor. 7 is below both, 19 between them and 20 at the second.
  for (uint32_t major : {7u, 19u, 20u}) {
    InddDocument doc;
    doc.major_version = major;
    // A section without a start page still covers the page: the Descriptor read below comes from
    // it.
    doc.sections = {section(0x70, std::nullopt, 19477, "P", false)};
    // No master name is set, so the writer has to supply "A-Master" and the base name "Master".
    InddSpread master;
    master.uid = 0x90;
    master.pages = {page(0x91, 0), page(0x92, 612)};
    master.pages[1].page_color = PageColorNothing{};
    InddSpread spread;
    spread.uid = 0xa0;
    spread.pages = {page(0xa1, 0)};
    // The second spread has neither pages nor a uid and must still give a part that parses, with a
    // page count of 0.
    doc.spreads = {spread, InddSpread{}};
    IdmlWriteContext ctx = make_write_context(doc, std::to_string(major) + ".0", "x.indd");
    std::vector<std::string> names = idml_page_names(ctx);
    size_t counter = 0;
    auto master_xml = parse_part(write_idml_spread(ctx, master, true, counter, names));
    pugi::xml_node m = root_element(master_xml);
    EXPECT_EQ(xml_attr(m, "Name"), "A-Master");
    EXPECT_EQ(xml_attr(m, "BaseName"), "Master");
    // Pages of differing colours: no common colour, each page its own.
    EXPECT_FALSE(m.child("Properties"));
    EXPECT_EQ(std::string(m.child("Page").next_sibling("Page").child("Properties").child("PageColor").text().get()),
              "Nothing");
    EXPECT_EQ(static_cast<bool>(m.attribute("PrimaryTextFrame")), major >= 8) << major;
    auto spread_xml = parse_part(write_idml_spread(ctx, doc.spreads[0], false, counter, names));
    pugi::xml_node p = root_element(spread_xml).child("Page");
    EXPECT_EQ(static_cast<bool>(p.attribute("AppliedAlternateLayout")), major >= 8) << major;
    EXPECT_EQ(static_cast<bool>(p.attribute("LayoutRule")), major >= 8) << major;
    // Counts the items of type long: one before version 20 and two from 20 on.
    size_t longs = 0;
    for (pugi::xml_node i : p.child("Properties").child("Descriptor").children("ListItem"))
      longs += xml_attr(i, "type") == "long";
    EXPECT_EQ(longs, major >= 20 ? 2u : 1u) << major;

    auto empty_xml = parse_part(write_idml_spread(ctx, doc.spreads[1], false, counter, names));
    EXPECT_EQ(xml_attr(root_element(empty_xml), "PageCount"), "0");
    EXPECT_FALSE(root_element(empty_xml).child("Page"));
  }

  // A numbering style without a Descriptor name and a page without a colour: no Properties.
  InddDocument doc;
  doc.major_version = 16;
  doc.sections = {section(0x70, std::nullopt, 19480, "", false)};
  InddSpread spread;
  spread.uid = 0xa0;
  spread.pages = {page(0xa1, 0)};
  // Properties would be written for either a Descriptor or a colour, so both must be lacking here
  // for the element to stay away.
  spread.pages[0].page_color = PageColorUnresolved{};
  doc.spreads = {spread};
  IdmlWriteContext ctx = make_write_context(doc, "16.0", "x.indd");
  size_t counter = 0;
  auto xml = parse_part(write_idml_spread(ctx, spread, false, counter, idml_page_names(ctx)));
  EXPECT_FALSE(root_element(xml).child("Page").child("Properties"));
}

TEST(IdmlSpreadParts, SampleWithImagePagesMatchItsTwin) {
  const std::filesystem::path dir = std::filesystem::path(QM_SHARED_DIR) / "corpus/metanorma/sample-with-image";
  auto bytes = file_bytes(dir / "sample-with-image.indd");
  auto model = read_indd_model(bytes);
  ASSERT_TRUE(model);
  const InddDocument* doc = &model->document;
  // The version is worked out from the model and its master_minor, not fixed as in the other
  // tests, so that the output can be held against a twin with a version of its own.
  WrittenPackage written = write_package(*doc, idml_dom_version(*doc, model->master_minor));
  const IdmlParts& ours = written.parts;

  auto twin = file_bytes(dir / "sample-with-image.idml");
  auto zip = support::ZipReader::open(twin);
  ASSERT_TRUE(zip);
  // Unpacked into the same type as the written parts so that one function can read both. An entry
  // that can't be read is left out, and if it was a spread part the comparison below fails.
  IdmlParts theirs;
  for (const auto& entry : zip->entries())
    if (auto part = zip->read(entry, 1 << 26)) theirs[entry.name] = std::move(*part);

  // Page elements by spread part: Self, name, geometry, master and the margin preference.
  auto pages_of = [](const IdmlParts& parts) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : parts) {
      if (!name.starts_with("Spreads/") && !name.starts_with("MasterSpreads/")) continue;
      auto xml = parse_part(bytes);
      pugi::xml_node spread = root_element(xml);
      out.push_back(name + " " + xml_attr(spread, "PageCount") + " " + xml_attr(spread, "ItemTransform") + " " +
                    xml_attr(spread, "BindingLocation"));
      for (pugi::xml_node p : spread.children("Page")) {
        pugi::xml_node m = p.child("MarginPreference");
        out.push_back(xml_attr(p, "Self") + " " + xml_attr(p, "Name") + " " + xml_attr(p, "GeometricBounds") + " " +
                      xml_attr(p, "ItemTransform") + " " + xml_attr(p, "AppliedMaster") + " " +
                      xml_attr(p, "AppliedAlternateLayout") + " " + xml_attr(p, "LayoutRule") + " | " +
                      xml_attr(m, "ColumnCount") + " " + xml_attr(m, "ColumnGutter") + " " + xml_attr(m, "Top") + " " +
                      xml_attr(m, "Bottom") + " " + xml_attr(m, "Left") + " " + xml_attr(m, "Right") + " " +
                      xml_attr(m, "ColumnsPositions"));
      }
    }
    return out;
  };
  // Compared as text: a coordinate that is nearly equal or has other digits in its number counts
  // as different.
  EXPECT_EQ(pages_of(ours), pages_of(theirs));

  // The reader's page records (count, names, sizes, margins) of both packages.
  auto read_ours = idml::parse_idml_package(written.package, "ours.idml", {});
  auto read_theirs = idml::parse_idml_package(twin, "twin.idml", {});
  ASSERT_TRUE(read_ours && read_theirs);
  // Joins the pages of all sections, so that only the pages and their order are compared, not how
  // the reader divides them.
  auto records = [](const udm::Document& d) {
    std::vector<udm::PageRecord> out;
    for (const udm::Section& s : d.sections) out.insert(out.end(), s.pages.begin(), s.pages.end());
    return out;
  };
  auto our_pages = records(read_ours->document), their_pages = records(read_theirs->document);
  // Fixes the number of pages, since two empty lists would also be equal.
  EXPECT_EQ(our_pages.size(), 2u);
  EXPECT_EQ(our_pages, their_pages);
}
