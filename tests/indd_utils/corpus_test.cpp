#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "indd/database.h"
#include "indd/indd.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "idml/package.h"
#include "support/xml.h"
#include "support/zip.h"

using namespace indd;

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QM_SHARED_DIR) / "corpus";

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

struct Read {
  std::vector<uint8_t> bytes;
  std::optional<InddDatabase::Opened> opened;
  std::expected<InddDocument, InddError> document = std::unexpected(InddError::not_indd());
};

Read read_corpus(const std::string& name) {
  Read r;
  r.bytes = read_file(kCorpus / name);
  auto opened = InddDatabase::open(r.bytes);
  if (!opened) {
    r.document = std::unexpected(opened.error());
    return r;
  }
  r.opened.emplace(std::move(*opened));
  ReaderContext context(r.opened->database);
  r.document = read_indd_document(context, r.opened->master.major_version, r.opened->master.minor_version);
  return r;
}

// The text of every story of an IDML package by story uid: its Content, a carriage return for
// each Br.
std::map<uint32_t, std::string> idml_story_texts(const std::filesystem::path& package) {
  std::map<uint32_t, std::string> out;
  auto bytes = read_file(package);
  auto zip = support::ZipReader::open(bytes);
  if (!zip) return out;
  for (const auto& entry : zip->entries()) {
    if (entry.name.rfind("Stories/", 0) != 0) continue;
    auto part = zip->read(entry, 1 << 26);
    auto doc = support::parse_xml(std::string_view(reinterpret_cast<const char*>(part->data()), part->size()));
    pugi::xml_node story = doc.value()->document_element().child("Story");
    std::string text;
    struct Collect : pugi::xml_tree_walker {
      std::string* text;
      bool for_each(pugi::xml_node& e) override {
        std::string_view name = e.name();
        if (name == "Br") *text += "\r";
        if (name == "Content") *text += e.child_value();
        return true;
      }
    } collect;
    collect.text = &text;
    story.traverse(collect);
    out[static_cast<uint32_t>(std::stoul(std::string(story.attribute("Self").value()).substr(1), nullptr, 16))] = text;
  }
  return out;
}

std::string story_text(const InddStory& story) {
  std::string s;
  for (const auto& r : story.style_ranges) s += r.text;
  return s;
}

// The parts of a package by name.
std::map<std::string, std::string> package_parts(std::span<const uint8_t> package) {
  std::map<std::string, std::string> out;
  auto zip = support::ZipReader::open(package);
  if (!zip) return out;
  for (const auto& entry : zip->entries())
    if (auto data = zip->read(entry, 1 << 26)) out[entry.name] = std::string(data->begin(), data->end());
  return out;
}

// The value of an attribute of the first element of that name in a part.
std::string attribute_of(const std::string& part, const char* element, const char* attribute) {
  auto doc = support::parse_xml(part);
  if (!doc) return "?";
  pugi::xml_node root = doc.value()->document_element();
  pugi::xml_node node = std::string_view(root.name()) == element
                            ? root
                            : root.find_node([&](pugi::xml_node n) { return std::string_view(n.name()) == element; });
  pugi::xml_attribute a = node.attribute(attribute);
  return a ? a.value() : "(none)";
}

size_t page_count(const InddDocument& doc) {
  size_t n = 0;
  for (const auto& s : doc.spreads) n += s.pages.size();
  return n;
}

}  // namespace

TEST(InddCorpus, SampleWithImageMatchesItsIdmlTwin) {
  auto r = read_corpus("metanorma/sample-with-image/sample-with-image.indd");
  ASSERT_TRUE(r.document) << r.document.error().display();
  const InddDocument& doc = *r.document;
  EXPECT_EQ(doc.major_version, 21u);
  EXPECT_EQ(page_count(doc), 2u);
  EXPECT_EQ(doc.master_spreads.size(), 1u);
  ASSERT_TRUE(doc.document_setup);
  EXPECT_EQ(doc.document_setup->page_width, 612);
  EXPECT_EQ(doc.document_setup->page_height, 792);
  EXPECT_TRUE(doc.warnings.empty()) << ::testing::PrintToString(doc.warnings);

  // The IDML writes no paragraph return after a story's last paragraph.
  auto twin = idml_story_texts(kCorpus / "metanorma/sample-with-image/sample-with-image.idml");
  ASSERT_EQ(twin.size(), 4u);
  std::map<uint32_t, std::string> ours;
  for (const InddStory& story : doc.story_records) {
    std::string text = story_text(story);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    ours[story.uid] = text;
  }
  EXPECT_EQ(ours, twin);
}

TEST(InddCorpus, OtherDocuments) {
  auto tika = read_corpus("indd/tika/testINDD.indd");
  ASSERT_TRUE(tika.document) << tika.document.error().display();
  EXPECT_EQ(page_count(*tika.document), 1u);
  ASSERT_EQ(tika.document->story_records.size(), 1u);
  EXPECT_EQ(story_text(tika.document->story_records[0]), "This is a test for Apache Tika JIRA issue testing\r");
  ASSERT_EQ(tika.document->layers.size(), 2u);
  EXPECT_EQ(tika.document->layers[1].name, "Layer 1");

  // Big-endian, version 3: read without preferences.
  auto neddy = read_corpus("indd/format-corpus/Neddy_Flyer_HeatherRyan.indd");
  ASSERT_TRUE(neddy.document) << neddy.document.error().display();
  EXPECT_EQ(neddy.opened->database.big_endian, 1);
  EXPECT_EQ(neddy.opened->database.string_tag, 2);
  EXPECT_EQ(page_count(*neddy.document), 1u);
  EXPECT_TRUE(neddy.document->preferences.settings.empty());
  bool has_title = false;
  for (const auto& story : neddy.document->story_records) has_title |= story_text(story).find("The Dream Job!") != std::string::npos;
  EXPECT_TRUE(has_title);

  auto truncated = read_corpus("indd/exiftool/InDesign.indd");
  ASSERT_FALSE(truncated.document);
  EXPECT_EQ(truncated.document.error().display(),
            "no object database: the page directory is page 6, but the file has only 2 database pages");
}

// Every corpus document becomes a package the IDML reader opens, the same bytes on every run.
TEST(InddCorpus, ConversionWritesAReadablePackage) {
  for (const char* name : {"metanorma/sample-with-image/sample-with-image.indd", "indd/tika/testINDD.indd",
                           "indd/format-corpus/Neddy_Flyer_HeatherRyan.indd"}) {
    auto bytes = read_file(kCorpus / name);
    auto out = indd_to_idml(bytes, "x.indd");
    ASSERT_TRUE(out) << name << ": " << out.error().display();
    auto read = idml::parse_idml_package(out->package, "x.idml", {});
    ASSERT_TRUE(read) << name;
    EXPECT_FALSE(read->document.sections.empty()) << name;
    auto again = indd_to_idml(bytes, "x.indd");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->package, out->package) << name;
    EXPECT_EQ(again->warnings, out->warnings) << name;
    EXPECT_TRUE(out->parts.empty()) << name;

    // The parts handed back beside the package are its entries, every one and nothing else, and
    // the package is the same with them.
    auto kept = indd_to_idml(bytes, "x.indd", /*keep_parts=*/true);
    ASSERT_TRUE(kept);
    auto package = kept->finish_package();
    ASSERT_TRUE(package) << name;
    EXPECT_EQ(*package, out->package) << name;
    EXPECT_EQ(kept->warnings, out->warnings) << name;
    auto archive = support::ZipReader::open(out->package);
    ASSERT_TRUE(archive) << name;
    std::map<std::string, std::vector<uint8_t>> entries;
    for (const support::ZipEntryInfo& entry : archive->entries()) {
      auto data = archive->read(entry, idml::kMaxEntryBytes);
      ASSERT_TRUE(data) << name << ": " << entry.name;
      entries.emplace(entry.name, std::move(*data));
    }
    EXPECT_EQ(entries.size(), archive->entries().size()) << name;
    EXPECT_TRUE(entries == kept->parts) << name;
  }
}

// The spreads' page shuffle and master item flags read as the real files store them: every spread
// holds 424 = 0 and no 5133, and the IDML twin says AllowPageShuffle="true" and
// ShowMasterItems="true".
TEST(InddCorpus, SpreadFlagsAsTheTwinHasThem) {
  const char* name = "metanorma/sample-with-image/sample-with-image";
  auto r = read_corpus(std::string(name) + ".indd");
  ASSERT_TRUE(r.document) << r.document.error().display();
  ASSERT_EQ(r.document->spreads.size(), 2u);
  for (const InddSpread& spread : r.document->spreads) {
    EXPECT_EQ(spread.allow_page_shuffle, 0) << spread.uid;
    EXPECT_FALSE(spread.show_master_items) << spread.uid;
  }
  auto out = indd_to_idml(r.bytes, "x.indd");
  ASSERT_TRUE(out) << out.error().display();
  auto ours = package_parts(out->package);
  auto twin = package_parts(read_file(kCorpus / (std::string(name) + ".idml")));
  size_t spreads = 0;
  for (const auto& [path, text] : twin) {
    bool master = path.starts_with("MasterSpreads/");
    if (!master && !path.starts_with("Spreads/")) continue;
    ++spreads;
    ASSERT_TRUE(ours.contains(path)) << path;
    const char* element = master ? "MasterSpread" : "Spread";
    for (const char* attribute : {"AllowPageShuffle", "ShowMasterItems"})
      EXPECT_EQ(attribute_of(ours[path], element, attribute), attribute_of(text, element, attribute)) << path << " " << attribute;
  }
  EXPECT_EQ(spreads, 3u);
}

// The byte layouts read as the real files store them, one by one: chunk 547 of a story begins with
// 6 bytes before its strand list; chunk 610 of a piece holds the uid of its strand between the
// record kind and the record count; the marker tree of chunk 51799 has 16-byte entries; chunk
// 31748 has a u16 before the colour profile counts.
TEST(InddCorpus, StoredLayoutsAsTheFilesHaveThem) {
  for (const char* name : {"metanorma/sample-with-image/sample-with-image.indd", "indd/tika/testINDD.indd",
                           "indd/format-corpus/Neddy_Flyer_HeatherRyan.indd"}) {
    SCOPED_TRACE(name);
    auto r = read_corpus(name);
    ASSERT_TRUE(r.document) << r.document.error().display();
    const InddDatabase& db = r.opened->database;
    const bool be = db.big_endian != 0;
    ReaderContext context(db);
    size_t stories = 0, pieces = 0;
    for (const auto& [uid, object_class] : db.class_table) {
      if (object_class != 513) continue;
      auto head = context.chunk(uid, 547);
      ASSERT_TRUE(head && *head) << uid;
      // 6 bytes, the first strand, the counted list of the others: every one an object.
      ObjectCursor c(**head, be, db.string_tag);
      c.position = 6;
      auto first = c.read_u32();
      auto rest = c.read_u32_list();
      ASSERT_TRUE(first && rest) << uid;
      std::vector<uint32_t> strands{*first};
      strands.insert(strands.end(), rest->begin(), rest->end());
      for (uint32_t strand : strands) {
        EXPECT_TRUE(db.class_of(strand)) << uid << ": " << strand;
        auto list = context.chunk(strand, 609);
        if (!list || !*list) continue;
        ObjectCursor lc(**list, be, db.string_tag);
        auto count = lc.read_u16();
        ASSERT_TRUE(count);
        for (uint16_t i = 0; i < *count; ++i) {
          (void)lc.read_u32();
          auto piece = lc.read_u32();
          ASSERT_TRUE(piece);
          auto records = context.chunk(*piece, 610);
          ASSERT_TRUE(records && *records) << *piece;
          // Kind, the strand's uid, the record count, and records within the chunk.
          ObjectCursor rc(**records, be, db.string_tag);
          (void)rc.read_u32();
          EXPECT_EQ(rc.read_u32(), strand) << *piece;
          auto n = rc.read_u16();
          ASSERT_TRUE(n);
          for (uint16_t k = 0; k < *n; ++k) {
            auto size = rc.read_u32();
            ASSERT_TRUE(size && rc.skip(*size)) << *piece;
          }
          ++pieces;
        }
      }
      ++stories;
    }
    EXPECT_GT(stories, 0u);
    EXPECT_GT(pieces, 0u);

    // The backing story's marker tree gives the root element at its first character, where the
    // IDML twin of the sample puts its one XMLElement.
    ASSERT_TRUE(r.document->xml_structure.backing_story);
    const auto& markers = r.document->xml_structure.backing_story->xml_markers;
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers.begin()->first, 0u);
    EXPECT_EQ(markers.begin()->second.kind, 3u);
  }

  // The colour profiles behind the u16: the names the IDML twin has.
  auto r = read_corpus("metanorma/sample-with-image/sample-with-image.indd");
  ASSERT_TRUE(r.document);
  std::map<std::string, std::string> profiles;
  for (const PreferenceSetting& s : r.document->preferences.settings)
    if (s.element == "Document" && s.attribute.ends_with("Profile")) profiles[s.attribute] = s.value;
  auto twin = package_parts(read_file(kCorpus / "metanorma/sample-with-image/sample-with-image.idml"));
  EXPECT_EQ(profiles["RGBProfile"], attribute_of(twin["designmap.xml"], "Document", "RGBProfile"));
  EXPECT_EQ(profiles["CMYKProfile"], attribute_of(twin["designmap.xml"], "Document", "CMYKProfile"));
  EXPECT_EQ(profiles["RGBProfile"], "sRGB IEC61966-2.1");
}
