// The IDML package parts written so far (designmap, Fonts, Graphic, Tags) as one stored package:
// read back by the project's IDML reader, every reference checked, reruns byte for byte, and the
// corpus sample against its IDML twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "idml/package.h"
#include "idml/resources.h"
#include "idml/styles.h"
#include "indd/container.h"
#include "indd/database.h"
#include "indd/idml/context.h"
#include "indd/idml/designmap.h"
#include "indd/idml/fonts.h"
#include "indd/idml/graphic.h"
#include "indd/idml/mod.h"
#include "indd/idml/styles.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/xmp.h"
#include "indd/part_work.h"
#include "idml_package_check.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "support/zip.h"

using namespace indd;
using namespace idml_package_check;

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QM_SHARED_DIR) / "corpus";

// The parts this writer stage makes, Graphic last so that it sees what the others reference.
IdmlParts core_parts(const InddDocument& doc, const std::string& dom, std::vector<std::string>* warnings = nullptr,
                     const std::set<std::string>& referenced_elsewhere = {}) {
  IdmlWriteContext ctx = make_write_context(doc, dom, "doc.indd");
  IdmlParts parts;
  parts["META-INF/container.xml"] = std::vector<uint8_t>(kIdmlContainerXml.begin(), kIdmlContainerXml.end());
  parts["designmap.xml"] = write_idml_designmap(ctx, "doc.indd");
  parts["Resources/Fonts.xml"] = write_idml_fonts(ctx);
  parts["Resources/Styles.xml"] = write_idml_styles(ctx);
  parts["XML/Tags.xml"] = write_idml_tags(doc, dom);
  std::set<std::string> referenced = referenced_swatch_ids(parts);
  referenced.insert(referenced_elsewhere.begin(), referenced_elsewhere.end());
  parts["Resources/Graphic.xml"] = write_idml_graphic(ctx, std::move(referenced));
  if (warnings) *warnings = ctx.warnings;
  return parts;
}

InddDocument rich_document() {
  InddDocument doc;
  doc.major_version = 16;
  doc.minor_version = 0;
  doc.black_swatch_name = "Black";
  InddColour black;
  black.name = "Black";
  black.uid = 0x40;
  black.space = 1;
  black.values = {0, 0, 0, 100};
  black.visible = true;
  InddColour unnamed = black;
  unnamed.name.clear();
  unnamed.uid = 0x41;
  unnamed.values = {10, 20, 30, 0};
  doc.colors = {black, unnamed};
  doc.reference_names = {{0x40, "Color/Black"}, {0x41, "Color/u41"}, {0x42, "Tint/Black 50%"}, {0x43, "Gradient/Fade"}};
  doc.tints = {{"Tint/Black 50%", {50, 0x42, 0x40, 0}, "Black 50%"}};
  InddGradient fade;
  fade.name = "Fade";
  fade.uid = 0x43;
  fade.stops = {{0, 0.5, 0x40}, {1, 1, 0x41}};  // the unnamed colour is written because the gradient uses it
  doc.gradients = {fade};
  doc.color_groups = {{"Root", {0x40, 0x42, 0x43, 0x99}, 0x30}};
  FontRecord regular;
  regular.postscript_name = "MinionPro-Regular";
  regular.font_type = 6;
  doc.font_families[0x1d3] = {"Minion Pro", "", {regular}, 0x1d3, -1, false};
  doc.languages = {{"English: USA", "English", "USA", std::nullopt, std::nullopt, 7, 269},
                   {"Neutral", "Neutral", "Neutral", std::nullopt, std::nullopt, 3, 0}};
  InddLayer layer;
  layer.uid = 0x60;
  layer.name = "Layer 1";
  doc.layers = {layer};
  doc.active_layer = 0x60;
  doc.numbering_lists = {{0x61, "Steps", true, false}};
  doc.xml_tags = {{"Root", std::nullopt}};
  InddTextVariable date;
  date.name = "Date";
  date.type_code = 51884;
  date.format = "yyyy";
  doc.text_variables = {date};
  doc.cross_reference_formats[1] = {"Page", {{"", true, 3, true}}, 0x62, 0};
  doc.bullets = {{1, 0x2022, 0x1d3, "Regular", false}};
  doc.index_sort_options = {{"IDX_Basic", true, std::string("IDX_Basic")}};
  doc.index = InddIndex{0x63, {InddIndexTopic{"Apples", "", {}, {InddIndexTopic{"Green", "", {}, {}}}}}};
  InddHyperlinkDestination url;
  url.kind = DestinationKind::Url;
  url.id = 0x64;
  url.name = "site";
  url.url = "https://example.org";
  doc.hyperlink_url_destinations = {url};
  doc.bookmarks[0x65] = {"Home", {}, 0x65, 0, 0x64};
  doc.motion_presets = {{0x66, "Fly", true, "<a/>"}};
  doc.assignment_ids = {0x67};
  return doc;
}

}  // namespace

TEST(IdmlCorePackage, ReadsBackWithEveryReferenceResolved) {
  InddDocument doc = rich_document();
  std::vector<std::string> warnings;
  IdmlParts parts = core_parts(doc, "16.0", &warnings);
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  auto [missing, absent_parts] = unresolved(parts);
  // Only the parts still to come are absent; the built-in styles named are those of a document
  // that stores its own (this one stores none).
  EXPECT_EQ(missing, (std::set<std::string>{"CharacterStyle/$ID/[No character style]",
                                            "ParagraphStyle/$ID/NormalParagraphStyle"}));
  EXPECT_EQ(absent_parts, (std::set<std::string>{"Resources/Preferences.xml", "XML/BackingStory.xml"}));
  // The unnamed colour is written because the gradient names it; the colour group too.
  std::string graphic = text(parts["Resources/Graphic.xml"]);
  EXPECT_NE(graphic.find("Self=\"Color/u41\""), std::string::npos);

  auto package = store_idml_package(part_views(parts));
  ASSERT_TRUE(package);
  auto read = idml::parse_idml_package(*package, "doc.idml", {});
  ASSERT_TRUE(read) << read.error().display();
  // The reader's only complaint is about the spreads still to come.
  std::vector<std::string> messages;
  for (const udm::ModelDiagnostic& d : read->diagnostics) messages.push_back(d.code + " " + d.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "IDML001 no spreads found; stories are emitted in designmap.xml order without placement"}));

  // Two runs give the same bytes.
  auto again = store_idml_package(part_views(core_parts(doc, "16.0")));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *package);
}

namespace {

std::map<std::string, udm::Swatch> swatches_of(const std::string& graphic) {
  std::vector<udm::ModelDiagnostic> diags;
  auto swatches = idml::read_graphic(graphic, diags).swatches;
  return {swatches.begin(), swatches.end()};
}

std::set<std::string> keys_of(const std::map<std::string, udm::Swatch>& swatches) {
  std::set<std::string> out;
  for (const auto& [id, swatch] : swatches) out.insert(id);
  return out;
}

// Family -> PostScript names of its fonts, as the IDML reader sees Fonts.xml.
std::map<std::string, std::vector<std::string>> fonts_of(const std::string& fonts) {
  std::vector<udm::ModelDiagnostic> diags;
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, family] : idml::read_fonts(fonts, diags))
    for (const udm::IdmlFont& font : family.fonts) out[name].push_back(font.post_script_name.value_or(""));
  return out;
}

// Self and Name of the designmap's Language elements.
std::vector<std::string> languages_of(const std::string& designmap) {
  std::vector<std::string> out;
  auto parsed = support::parse_xml(designmap);
  if (!parsed) return out;
  for (pugi::xml_node e : (*parsed)->document_element().children("Language"))
    out.push_back(std::string(e.attribute("Self").value()) + " | " + e.attribute("Name").value());
  return out;
}

// Self -> (Name, BasedOn) of the paragraph and character styles, as the IDML reader sees Styles.xml.
std::map<std::string, std::pair<std::string, std::string>> text_style_chains(const std::string& styles) {
  std::vector<udm::ModelDiagnostic> diags;
  idml::StyleSheet sheet = idml::read_styles(styles, diags);
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto* map : {&sheet.paragraph_styles, &sheet.character_styles})
    for (const auto& [self, style] : *map) out[self] = {style.name, style.based_on.value_or("-")};
  return out;
}

// The Self texts of a style map.
std::set<std::string> selves_of(const udm::StyleMap& styles) {
  std::set<std::string> out;
  for (const auto& [self, style] : styles) out.insert(self);
  return out;
}

}  // namespace

TEST(IdmlCorePackage, SampleWithImageMatchesItsTwin) {
  auto bytes = file_bytes(kCorpus / "metanorma/sample-with-image/sample-with-image.indd");
  auto model = read_indd_model(bytes);
  ASSERT_TRUE(model);
  auto doc = &model->document;
  auto twin = file_bytes(kCorpus / "metanorma/sample-with-image/sample-with-image.idml");
  // Unnamed swatches are written only when another part uses them: the twin's spreads and
  // stories stand in for the parts this stage does not write yet.
  IdmlParts twin_pages;
  auto zip = support::ZipReader::open(twin);
  ASSERT_TRUE(zip);
  for (const auto& entry : zip->entries())
    if (entry.name.starts_with("Spreads/") || entry.name.starts_with("Stories/") ||
        entry.name.starts_with("MasterSpreads/"))
      if (auto part = zip->read(entry, 1 << 26)) twin_pages[entry.name] = std::move(*part);
  IdmlParts parts = core_parts(*doc, idml_dom_version(*doc, model->master_minor), nullptr,
                               referenced_swatch_ids(twin_pages));

  auto ours = swatches_of(text(parts["Resources/Graphic.xml"]));
  auto theirs = swatches_of(package_part(twin, "Resources/Graphic.xml"));
  // The unnamed swatches that only the document's object reference lists name are known once
  // the reader fills those lists.
  if (doc->object_ref_pairs.empty() && doc->object_ref_triples.empty())
    std::erase_if(theirs, [&](const auto& entry) {
      return !ours.contains(entry.first) && is_uid_list(entry.first.substr(entry.first.find('/') + 1));
    });
  EXPECT_EQ(keys_of(ours), keys_of(theirs));
  for (const auto& [id, swatch] : theirs) {
    if (ours.contains(id)) {
      EXPECT_TRUE(ours[id] == swatch) << id;
    }
  }
  EXPECT_GT(theirs.size(), 10u);
  EXPECT_EQ(fonts_of(text(parts["Resources/Fonts.xml"])), fonts_of(package_part(twin, "Resources/Fonts.xml")));
  // Languages: the document stores every language InDesign knows and all of them are written;
  // the twin holds only those in use, each of which must be among ours with the same Self and Name.
  auto languages = languages_of(package_part(twin, "designmap.xml"));
  ASSERT_FALSE(languages.empty());
  auto our_languages = languages_of(text(parts["designmap.xml"]));
  EXPECT_EQ(our_languages.size(), doc->languages.size());
  for (const std::string& language : languages)
    EXPECT_NE(std::ranges::find(our_languages, language), our_languages.end()) << language;
  // Styles: the paragraph and character styles with the same names and based-on chains, and the
  // same cell, table and object styles.
  std::string our_styles = text(parts["Resources/Styles.xml"]), twin_styles = package_part(twin, "Resources/Styles.xml");
  auto chains = text_style_chains(our_styles);
  EXPECT_EQ(chains, text_style_chains(twin_styles));
  EXPECT_GE(chains.size(), 3u);
  std::vector<udm::ModelDiagnostic> diags;
  idml::StyleSheet a = idml::read_styles(our_styles, diags), b = idml::read_styles(twin_styles, diags);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(selves_of(a.cell_styles), selves_of(b.cell_styles));
  EXPECT_EQ(selves_of(a.table_styles), selves_of(b.table_styles));
  EXPECT_EQ(selves_of(a.object_styles), selves_of(b.object_styles));
}

namespace {

InddDocument styled_rich_document() {
  InddDocument doc = rich_document();
  doc.style_groups[0x81] = {"", {0x90, 0x91, 0xa0}, 51724, 0x81, std::nullopt};
  doc.style_groups[0x82] = {"", {0x92, 0x94}, 51725, 0x82, std::nullopt};
  doc.style_groups[0xa0] = {"Book", {0x93}, std::nullopt, 0xa0, 0x81};
  // uid, name, built-in, paragraph, based on
  for (auto [uid, name, builtin, paragraph, based_on] :
       {std::tuple{0x90u, "[No paragraph style]", true, true, 0u}, {0x91u, "NormalParagraphStyle", true, true, 0x90u},
        {0x92u, "[No character style]", true, false, 0u}, {0x93u, "Body: main", false, true, 0x91u},
        {0x94u, "Strong", false, false, 0x92u}}) {
    InddTextStyle& style = doc.text_styles[uid];
    std::tie(style.uid, style.name, style.name_flag, style.attr_mode_flag) = std::tuple{uid, name, builtin, paragraph};
    if (based_on) style.based_on = based_on;
  }
  doc.text_styles[0x93].next_style = 0x91;
  doc.text_styles[0x93].attributes.kind = 5;
  doc.text_styles[0x93].attributes.entries = {{6915, attr::F64{11}}, {6913, attr::U32{0x40}}};  // size, colour
  doc.text_styles[0x93].preview_colour = std::optional<UiColor>{UiColor{1, 0, 0}};
  doc.style_groups[0x83] = {"", {0xb0, 0xb1}, 46697, 0x83, std::nullopt};
  doc.cell_styles[0xb0] = {"[None]", true, {}, std::nullopt, 0xb0};
  doc.cell_styles[0xb1] = {"Head", false, {}, 0xb0, 0xb1};
  doc.table_styles[0xd0] = {"[No table style]", true, {}, std::nullopt, 0xd0};
  doc.table_styles[0xd1] = {"Grid", false, {}, 0xd0, 0xd1};
  doc.object_styles[0xe0].uid = 0xe0;
  doc.object_styles[0xe0].name = "[None]";
  doc.object_styles[0xe0].name_flag = true;
  doc.object_styles[0xe1].uid = 0xe1;
  doc.object_styles[0xe1].name = "Box";
  doc.object_styles[0xe1].based_on = 0xe0;
  InddTocStyle toc;
  toc.uid = 0x2f;
  toc.name = "Contents";
  toc.title_style = 0x93;
  toc.entries = {{"Book\xee\x80\x8b" "Body: main", false, 0x93, 1, 0, 0x94, "\t", 0}};
  doc.toc_styles = {toc};
  return doc;
}

}  // namespace

TEST(IdmlStylesPackage, ReadsBackWithoutStyleComplaints) {
  InddDocument doc = styled_rich_document();
  WrittenPackage written = write_package(doc, "16.0");
  IdmlParts& parts = written.parts;
  EXPECT_TRUE(written.warnings.empty()) << ::testing::PrintToString(written.warnings);
  // Every style reference of every part resolves within the package.
  auto [missing, absent_parts] = unresolved(parts);
  for (const std::string& ref : missing)
    for (std::string_view kind : {"ParagraphStyle/", "CharacterStyle/", "CellStyle/", "TableStyle/", "ObjectStyle/",
                                  "TOCStyle/", "TrapPreset/"})
      EXPECT_FALSE(ref.starts_with(kind)) << ref;

  auto read = idml::parse_idml_package(written.package, "doc.idml", {});
  ASSERT_TRUE(read) << read.error().display();
  for (const udm::ModelDiagnostic& d : read->diagnostics) EXPECT_EQ(d.message.find("Styles"), std::string::npos) << d.message;
  auto chains = text_style_chains(text(parts["Resources/Styles.xml"]));
  EXPECT_EQ(chains["ParagraphStyle/Book%3aBody\\%3a main"],
            (std::pair<std::string, std::string>{"Book:Body\\: main", "ParagraphStyle/$ID/NormalParagraphStyle"}));
  EXPECT_EQ(chains.size(), 5u);

  // Two runs give the same bytes.
  EXPECT_EQ(write_package(doc, "16.0").package, written.package);
}

// Parts taken in turn: with no thread, one, or the whole pool taking them, every part is written
// once, by whoever comes first, and its owner gets its result; a part let go of before any thread
// came to it is never written, though its turn is still in the threads' list.
TEST(PartsInTurn, EachPartWrittenOnceByWhoeverComesFirst) {
  for (size_t threads : {size_t{0}, size_t{1}, support::SharedWorker::kPoolSize}) {
    SCOPED_TRACE(threads);
    constexpr size_t kParts = 6;
    std::atomic<int> runs[kParts] = {};
    std::atomic<int> dropped_runs{0};
    std::vector<std::function<void()>> turns;
    {
      auto dropped = queue_part_work([&dropped_runs] { return ++dropped_runs; });
      turns.push_back(dropped.turn());
    }
    std::vector<PartWork<size_t>> parts;
    for (size_t i = 0; i < kParts; ++i) {
      parts.push_back(queue_part_work([&runs, i] {
        ++runs[i];
        size_t sum = 0;
        for (size_t k = 0; k < 20000 * (i + 1); ++k) sum += k % 7;
        return sum + i;
      }));
      turns.push_back(parts.back().turn());
    }
    take_parts_in_turn(std::move(turns), threads);
    for (size_t i = kParts; i-- > 0;) {
      size_t expected = 0;
      for (size_t k = 0; k < 20000 * (i + 1); ++k) expected += k % 7;
      EXPECT_EQ(parts[i].get(), expected + i);
    }
    parts.clear();
    for (const auto& n : runs) EXPECT_EQ(n.load(), 1);
    EXPECT_EQ(dropped_runs.load(), 0);
  }
}
