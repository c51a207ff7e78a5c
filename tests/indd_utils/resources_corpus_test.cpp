// The resources of the corpus INDD files against their IDML twins, the IDML side read with the
// IDML reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "idml/resources.h"
#include "idml/styles.h"
#include "indd/database.h"
#include "indd/idml/format.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "support/zip.h"

using namespace indd;

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QM_SHARED_DIR) / "corpus";

// A file that cannot be opened gives an empty vector, not a failure, because the two stream
// iterators then compare equal at once. Binary mode keeps the bytes as stored.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Takes the first entry whose name matches in full, folder included, such as
// "Resources/Styles.xml"; a package without that entry gives an empty string.
std::string idml_part(const std::filesystem::path& package, const std::string& name) {
  auto bytes = file_bytes(package);
  auto zip = support::ZipReader::open(bytes);
  for (const auto& entry : zip->entries())
    if (entry.name == name) {
      auto part = zip->read(entry, 1 << 26);
      return std::string(part->begin(), part->end());
    }
  return {};
}

// Members are destroyed in reverse order: the document, then the opened database, then the bytes.
// Keep this order, so that whatever a later member may hold into an earlier one stays valid to the
// end.
struct Opened {
  std::vector<uint8_t> bytes;
  std::optional<InddDatabase::Opened> opened;
  std::optional<InddDocument> document;
};

// Fills the caller's object and returns void because ASSERT_TRUE leaves the function with a plain
// return. A failed step leaves the members after it empty.
void open_indd(const std::string& name, Opened& out) {
  out.bytes = file_bytes(kCorpus / name);
  auto opened = InddDatabase::open(out.bytes);
  ASSERT_TRUE(opened) << opened.error().display();
  out.opened.emplace(std::move(*opened));
  // Built after the move, from the database at its final place in `out`; the local `opened` has
  // been moved from by now.
  ReaderContext context(out.opened->database);
  auto doc = read_indd_document(context, out.opened->master.major_version, out.opened->master.minor_version);
  ASSERT_TRUE(doc) << doc.error().display();
  out.document = std::move(*doc);
}

std::string display_name(const std::string& name, bool builtin) { return builtin ? "$ID/" + name : name; }

// Self of each style and the Self of the style it is based on ("" for none).
using Chains = std::map<std::string, std::string>;

// `keep` decides which styles get an entry, but parents are looked up in the whole map. Two kept
// styles with the same display name share a key, and the one with the higher uid wins.
template <typename Style>
Chains indd_chains(const std::map<uint32_t, Style>& styles, const std::string& kind, auto&& keep) {
  Chains out;
  for (const auto& [uid, style] : styles) {
    if (!keep(style)) continue;
    std::string based;
    // A parent uid that is not in the map leaves the same "" as a style without a parent.
    if (style.based_on)
      if (auto found = styles.find(*style.based_on); found != styles.end())
        based = kind + "/" + escape_self_name(display_name(found->second.name, found->second.name_flag));
    out[kind + "/" + escape_self_name(display_name(style.name, style.name_flag))] = based;
  }
  return out;
}

Chains idml_chains(const udm::StyleMap& styles) {
  Chains out;
  for (const auto& [id, style] : styles) out[id] = style.based_on.value_or("");
  return out;
}

}  // namespace

TEST(InddResourcesCorpus, SampleWithImageMatchesItsIdmlTwin) {
  Opened indd;
  open_indd("metanorma/sample-with-image/sample-with-image.indd", indd);
  const InddDocument& doc = *indd.document;
  EXPECT_TRUE(doc.warnings.empty()) << ::testing::PrintToString(doc.warnings);
  const auto twin = kCorpus / "metanorma/sample-with-image/sample-with-image.idml";
  std::vector<udm::ModelDiagnostic> diags;
  idml::StyleSheet sheet = idml::read_styles(idml_part(twin, "Resources/Styles.xml"), diags);

  auto all = [](const auto&) { return true; };
  // Fixed counts keep the paragraph and object style comparisons below from passing on two empty
  // maps.
  EXPECT_EQ(sheet.paragraph_styles.size(), 2u);
  EXPECT_EQ(sheet.object_styles.size(), 4u);
  EXPECT_EQ(indd_chains(doc.text_styles, "ParagraphStyle", [](const InddTextStyle& s) { return s.attr_mode_flag; }),
            idml_chains(sheet.paragraph_styles));
  EXPECT_EQ(indd_chains(doc.text_styles, "CharacterStyle", [](const InddTextStyle& s) { return !s.attr_mode_flag; }),
            idml_chains(sheet.character_styles));
  EXPECT_EQ(indd_chains(doc.table_styles, "TableStyle", all), idml_chains(sheet.table_styles));
  EXPECT_EQ(indd_chains(doc.cell_styles, "CellStyle", all), idml_chains(sheet.cell_styles));
  EXPECT_EQ(indd_chains(doc.object_styles, "ObjectStyle", all), idml_chains(sheet.object_styles));

  // Colour swatches: names and values.
  idml::GraphicResources graphic = idml::read_graphic(idml_part(twin, "Resources/Graphic.xml"), diags);
  std::map<std::string, std::vector<double>> ours, theirs;
  for (const InddColour& colour : doc.colors) ours[color_self_id(colour)] = idml_color_value(colour);
  // rfind from position 0 is a prefix test; swatches of other kinds stay out of the value
  // comparison.
  for (const auto& [id, swatch] : graphic.swatches)
    if (id.rfind("Color/", 0) == 0) theirs[id] = swatch.values;
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(theirs.size(), 14u);
  std::set<std::string> refs;
  for (const auto& [uid, ref] : doc.reference_names) refs.insert(ref);
  // The check runs one way: each swatch of the twin needs a reference name, while the document may
  // hold further names.
  for (const auto& [id, swatch] : graphic.swatches) EXPECT_TRUE(refs.contains(id)) << id;

  // Font families with the style names of their fonts.
  idml::FontMap fonts = idml::read_fonts(idml_part(twin, "Resources/Fonts.xml"), diags);
  std::map<std::string, std::vector<std::string>> our_fonts, their_fonts;
  // A family without fonts gets no entry on either side, and the order of fonts within a family
  // counts, because vectors are compared.
  for (const auto& [uid, family] : doc.font_families)
    for (const FontRecord& font : family.fonts) our_fonts[family.name].push_back(font.postscript_name);
  for (const auto& [name, family] : fonts)
    for (const udm::IdmlFont& font : family.fonts) their_fonts[name].push_back(font.post_script_name.value_or(""));
  EXPECT_EQ(our_fonts, their_fonts);
  EXPECT_EQ(their_fonts.size(), 3u);

  // Hyperlinks: the twin has none.
  EXPECT_EQ(idml_part(twin, "designmap.xml").find("<Hyperlink "), std::string::npos);
  EXPECT_TRUE(doc.hyperlinks.empty());
}

TEST(InddResourcesCorpus, TikaFindsMinionPro) {
  Opened indd;
  open_indd("indd/tika/testINDD.indd", indd);
  bool minion = false;
  // Accumulates over the families, so a later one with another name does not reset the flag.
  for (const auto& [uid, family] : indd.document->font_families) minion |= family.name == "Minion Pro";
  EXPECT_TRUE(minion);
}
