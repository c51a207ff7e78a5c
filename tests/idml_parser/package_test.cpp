// The package entry: broken containers are errors with fixed texts; everything else reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "idml/package.h"
#include "idml_builder.h"
#include "layout_fixtures.h"

namespace {

using qmtest::raw_zip;
using qmtest::RawZipEntry;

const std::string kDesignMap = "<Document DOMVersion=\"7.5\"/>";

std::string error_of(const std::vector<uint8_t>& bytes) {
  auto r = idml::parse_idml_package(bytes, "x.idml", {});
  return r ? std::string("ok") : r.error().display();
}

// A story whose text holds one cell more than a document may, cut short after them: refused from
// its text, it is never parsed (a parse would fail, and the story be skipped).
std::string oversized_story(const std::string& id) {
  std::string cells;
  for (uint64_t i = 0; i <= idml::kMaxDocumentTableCells; ++i) cells += "<Cell/>";
  std::string text = qmtest::IdmlBuilder::story_part(id, "<ParagraphStyleRange><CharacterStyleRange><Table Self=\"big\">" + cells);
  text.resize(text.rfind("</Story>"));
  return text;
}

// The package of the parts with the designmap last and long: the worker has taken the other parts
// before the parse asks for them.
std::vector<uint8_t> designmap_last_and_long(const idml::PackageParts& parts) {
  std::vector<RawZipEntry> entries;
  for (const auto& [name, bytes] : parts)
    if (name != "designmap.xml") entries.push_back({name, std::string(bytes.begin(), bytes.end()), 8});
  std::string designmap(parts.at("designmap.xml").begin(), parts.at("designmap.xml").end());
  designmap.insert(designmap.rfind("</"), "<!--" + std::string(2000000, '.') + "-->");
  entries.push_back({"designmap.xml", designmap, 8});
  return raw_zip(entries);
}

TEST(PackageEntry, ZipErrorsHaveTheirFixedTexts) {
  std::vector<uint8_t> valid = raw_zip({{"designmap.xml", kDesignMap}});
  std::vector<uint8_t> cut = valid;
  cut.resize(cut.size() - 10);
  std::vector<uint8_t> bad_signature = valid;
  bad_signature[2] = 9;  // the first local header no longer reads PK\3\4
  std::vector<uint8_t> bad_directory = valid;
  bad_directory[bad_directory.size() - 6] = 0x7f;  // central directory offset beyond the data
  RawZipEntry damaged{"designmap.xml", kDesignMap, 8};
  damaged.stored_bytes = std::string("\xff\xff\xff\xff", 4);  // block type 3 does not exist
  RawZipEntry longer{"designmap.xml", kDesignMap};
  longer.declared_size = 5;
  RawZipEntry wrong_crc{"designmap.xml", kDesignMap};
  wrong_crc.crc = 1234;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {"not a zip", {'h', 'e', 'l', 'l', 'o'}, "not a valid IDML zip package: invalid Zip archive: Could not find EOCD"},
      {"end record cut off", cut, "not a valid IDML zip package: invalid Zip archive: Could not find EOCD"},
      {"bad local header", bad_signature, "not a valid IDML zip package: invalid Zip archive: Invalid local file header"},
      {"encrypted entry", raw_zip({{"designmap.xml", kDesignMap, 0, 1}}),
       "not a valid IDML zip package: unsupported Zip archive: Password required to decrypt file"},
      {"unknown method", raw_zip({{"designmap.xml", kDesignMap, 12}}), "io error: compression method not supported: 12"},
      {"damaged deflate", raw_zip({damaged}), "io error: corrupt deflate stream"},
      {"checksum", raw_zip({wrong_crc}), "io error: Invalid checksum"},
      {"longer than declared", raw_zip({longer}), "io error: File is larger than its declared uncompressed size"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.expected) << c.name;
  EXPECT_TRUE(error_of(bad_directory).starts_with("not a valid IDML zip package: invalid Zip archive: "));
}

// A designmap that names two parts the reader then asks for.
const std::string kDesignMapWithParts =
    "<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" DOMVersion=\"7.5\">"
    "<idPkg:Fonts src=\"Resources/Fonts.xml\"/><idPkg:Styles src=\"Resources/Styles.xml\"/></Document>";

TEST(PackageEntry, OnlyEntriesTheReaderAsksForCanFailThePackage) {
  // An entry nobody reads is never inflated, so its damage does not count; the same damage in a
  // part the reader asks for fails the package. Refusals read off the headers alone (encryption,
  // a declared size over the limit) fail it either way.
  RawZipEntry changed{"Resources/Fonts.xml", "<x/>"};
  changed.crc = 7;
  RawZipEntry odd_method{"Resources/Fonts.xml", "x", 12};
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", kDesignMap}, changed})), "ok");
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", kDesignMap}, odd_method})), "ok");
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", kDesignMapWithParts}, changed})), "io error: Invalid checksum");
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", kDesignMapWithParts}, odd_method})),
            "io error: compression method not supported: 12");
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", kDesignMap}, {"Links/a.bin", "x", 0, 1}})),
            "not a valid IDML zip package: unsupported Zip archive: Password required to decrypt file");
}

TEST(PackageEntry, FirstEntryInOrderThatCannotBeTakenDecides) {
  // Among many entries, several of them broken or refused, the first one in entry order among
  // those read or refused decides; broken entries nobody reads are passed over.
  std::vector<RawZipEntry> entries{{"designmap.xml", kDesignMapWithParts}};
  for (int i = 0; i < 40; ++i)
    entries.push_back({"Links/part" + std::to_string(i) + ".bin", std::string(20000, static_cast<char>('a' + i % 26)), 8});
  auto whole = idml::parse_idml_package(raw_zip(entries), "x.idml", {});
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->document.meta.source_version, "7.5");

  auto with = [&](std::initializer_list<std::pair<size_t, RawZipEntry>> changes) {
    std::vector<RawZipEntry> e = entries;
    for (const auto& [at, entry] : changes) e[at] = entry;
    return error_of(raw_zip(e));
  };
  RawZipEntry bad_crc{"Resources/Fonts.xml", "<idPkg:Fonts/>", 8};
  bad_crc.crc = 5;
  RawZipEntry odd_method{"Resources/Styles.xml", "x", 12};
  RawZipEntry unread_bad{"Links/bad.bin", std::string(20000, 'x'), 8};
  unread_bad.crc = 5;
  RawZipEntry oversized{"Links/big.bin", "x"};
  oversized.declared_size = static_cast<uint32_t>(idml::kMaxEntryBytes + 1);
  const std::string checksum = "io error: Invalid checksum";
  const std::string method = "io error: compression method not supported: 12";
  const std::string limit = "io error: entry Links/big.bin exceeds the size limit";
  EXPECT_EQ(with({{35, bad_crc}, {30, odd_method}}), method);
  EXPECT_EQ(with({{30, bad_crc}, {35, odd_method}}), checksum);
  EXPECT_EQ(with({{30, bad_crc}, {10, oversized}}), limit);
  EXPECT_EQ(with({{10, bad_crc}, {30, oversized}}), checksum);
  EXPECT_EQ(with({{5, unread_bad}, {30, bad_crc}}), checksum);
  EXPECT_EQ(with({{5, unread_bad}}), "ok");
}

TEST(PackageEntry, NamesAreKeptExactly) {
  // Directories are skipped, a "\" inside a name is kept, an empty entry is an empty part.
  auto bytes = raw_zip({{"Stories/", ""}, {"a\\b.xml", "1"}, {"empty.txt", ""}, {"designmap.xml", kDesignMap}});
  auto r = idml::parse_idml_package(bytes, "x.idml", {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->document.meta.source_version, "7.5");
  // designmap in a folder or in another letter case is no designmap.
  for (const char* name : {"sub/designmap.xml", "DesignMap.xml"})
    EXPECT_EQ(error_of(raw_zip({{name, kDesignMap}})), "designmap.xml is missing from the package") << name;
  EXPECT_EQ(error_of(raw_zip({{"Stories/", ""}})), "designmap.xml is missing from the package");
  // Two entries of one name: the later one in the central directory is the part.
  auto dup = idml::parse_idml_package(
      raw_zip({{"designmap.xml", "<Document DOMVersion=\"1.0\"/>"}, {"designmap.xml", kDesignMap}}), "x.idml", {});
  ASSERT_TRUE(dup) << dup.error().display();
  EXPECT_EQ(dup->document.meta.source_version, "7.5");
}

// Paragraph texts of the first section, in order.
std::vector<std::string> body_texts(const udm::Document& doc) {
  std::vector<std::string> out;
  if (doc.sections.empty()) return out;
  for (const udm::Block& b : doc.sections[0].body)
    if (const udm::Paragraph* p = b.paragraph()) {
      std::string t;
      for (const auto& r : p->runs) t += udm::run_content_text(r.content);
      out.push_back(t);
    }
  return out;
}

TEST(PackageEntry, LargePackagesReadAsIfUnpackedFirst) {
  // Big enough that inflating overlaps the parse. Stories are placed before and after bulky
  // entries, one story and designmap.xml are repeated (the later entry holds), and the result
  // must be that of the parse over the finished map.
  qmtest::IdmlBuilder b;
  for (int i = 0; i < 6; ++i)
    b.story("u" + std::to_string(i),
            "<ParagraphStyleRange><CharacterStyleRange><Content>story " + std::to_string(i) +
                "</Content></CharacterStyleRange></ParagraphStyleRange>");
  const idml::PackageParts parts = b.parts();
  std::vector<RawZipEntry> entries;
  entries.push_back({"designmap.xml", "<Document DOMVersion=\"1.0\"/>", 8});
  entries.push_back({"Stories/Story_u3.xml", qmtest::IdmlBuilder::story_part("u3", "<Content>stale</Content>"), 8});
  size_t bulk = 0;
  for (const auto& [name, bytes] : parts) {
    entries.push_back({name, std::string(bytes.begin(), bytes.end()), 8});
    // Bulky pictures between the parts, so the worker is still busy while the parse asks.
    for (int k = 0; k < 3; ++k, ++bulk)
      entries.push_back({"Links/bulk" + std::to_string(bulk) + ".bin", std::string(20000, static_cast<char>('a' + bulk % 26)), 8});
  }
  auto reference = idml::parse_idml_parts(parts, "x.idml", {});
  ASSERT_TRUE(reference);
  const std::vector<std::string> expected = body_texts(reference->document);
  ASSERT_EQ(expected.size(), 6u);
  ASSERT_GT(bulk * 20000, 512u * 1024);
  const std::vector<uint8_t> package = raw_zip(entries);
  for (int round = 0; round < 10; ++round) {
    auto r = idml::parse_idml_package(package, "x.idml", {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->document.meta.source_version, "7.5");
    EXPECT_EQ(body_texts(r->document), expected);
  }
  // A damaged last entry that the parse asks for (it repeats a story, so it holds) still
  // decides, however far the parse got.
  RawZipEntry last{"Stories/Story_u5.xml", std::string(40000, 'z'), 8};
  last.crc = 3;
  entries.push_back(last);
  EXPECT_EQ(error_of(raw_zip(entries)), "io error: Invalid checksum");
  // A package that never lists designmap.xml reads nothing else: the missing designmap is its
  // error, whatever its other entries hold.
  entries.erase(entries.begin());
  std::erase_if(entries, [](const RawZipEntry& e) { return e.name == "designmap.xml"; });
  EXPECT_EQ(error_of(raw_zip(entries)), "designmap.xml is missing from the package");
  entries.pop_back();
  EXPECT_EQ(error_of(raw_zip(entries)), "designmap.xml is missing from the package");
}

TEST(PackageEntry, ManySpreadsAndStoriesReadAsIfUnpackedFirst) {
  // More text than one worker keeps parsed ahead, so two of them inflate and parse the spreads
  // and stories while the parse reads them, and the parse reads the stories in another order
  // than the package holds them (the spreads place the last ones first). Whoever gets to a part
  // first, the result is that of the parse over the finished map; a damaged part the parse asks
  // for still decides.
  uint32_t seed = 7;
  auto words = [&](size_t n) {
    std::string out;
    while (out.size() < n) {
      seed = seed * 1103515245u + 12345u;
      out += "lorem ipsum dolor sit amet consectetur adipiscing elit"[seed >> 28 & 7];
      out += std::to_string(seed >> 20) + " ";
    }
    return out;
  };
  constexpr int kSpreads = 4, kPerSpread = 3;
  qmtest::IdmlBuilder b;
  std::vector<std::string> spreads;
  for (int s = 0; s < kSpreads; ++s) {
    std::string inner = qmtest::page("p" + std::to_string(s), 0, 0);
    for (int k = 0; k < kPerSpread; ++k) {
      const std::string id = "u" + std::to_string(kSpreads * kPerSpread - 1 - (s * kPerSpread + k));
      inner += qmtest::text_frame("f" + id, id, 10, 10 + 200 * k, 490, 190 + 200 * k);
    }
    inner += "<!--" + words(90000) + "-->";
    spreads.push_back("<idPkg:Spread xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\"><Spread Self=\"s" +
                      std::to_string(s) + "\">" + inner + "</Spread></idPkg:Spread>");
    b.designmap_extra += "<idPkg:Spread src=\"Spreads/Spread_s" + std::to_string(s) + ".xml\"/>";
    b.extra_parts["Spreads/Spread_s" + std::to_string(s) + ".xml"] = spreads.back();
  }
  for (int i = 0; i < kSpreads * kPerSpread; ++i)
    b.story("u" + std::to_string(i), "<ParagraphStyleRange><CharacterStyleRange><Content>story " + std::to_string(i) + " " +
                                         words(30000) + "</Content></CharacterStyleRange></ParagraphStyleRange>");
  const idml::PackageParts parts = b.parts();
  // In the order packages hold their parts: the designmap, resources, spreads, stories.
  std::vector<RawZipEntry> entries;
  for (const std::string prefix : {"designmap", "Resources/", "Spreads/", "Stories/"})
    for (const auto& [name, bytes] : parts)
      if (name.starts_with(prefix)) entries.push_back({name, std::string(bytes.begin(), bytes.end()), 8});
  ASSERT_EQ(entries.size(), parts.size());
  uint64_t text = 0;
  for (const RawZipEntry& e : entries) text += e.data.size();
  ASSERT_GT(text, 512u * 1024);

  auto reference = idml::parse_idml_parts(parts, "x.idml", {});
  ASSERT_TRUE(reference);
  const std::vector<std::string> expected = body_texts(reference->document);
  ASSERT_EQ(expected.size(), size_t{kSpreads * kPerSpread});
  EXPECT_TRUE(expected.front().starts_with("story 11 "));
  const std::vector<uint8_t> package = raw_zip(entries);
  for (int round = 0; round < 8; ++round) {
    auto r = idml::parse_idml_package(package, "x.idml", {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(body_texts(r->document), expected);
    ASSERT_EQ(r->diagnostics.size(), reference->diagnostics.size());
    for (size_t d = 0; d < r->diagnostics.size(); ++d) EXPECT_EQ(r->diagnostics[d].message, reference->diagnostics[d].message);
  }
  // A damaged spread, and a damaged story the last spread places first.
  for (const std::string name : {"Spreads/Spread_s2.xml", "Stories/Story_u2.xml"}) {
    std::vector<RawZipEntry> damaged = entries;
    for (RawZipEntry& e : damaged)
      if (e.name == name) e.crc = 3;
    EXPECT_EQ(error_of(raw_zip(damaged)), "io error: Invalid checksum") << name;
  }
}

TEST(PackageEntry, PartsAreServedWhereverAndHoweverOftenTheyAreAsked) {
  // The reader lets go of parts it does not expect to read again (and never holds META-INF/ and
  // XML/ parts); a designmap that names such a part, or one part for two roles, still reads it.
  const std::string designmap =
      "<Document xmlns:idPkg=\"p\" DOMVersion=\"7.5\"><idPkg:Styles src=\"XML/Both.xml\"/>"
      "<idPkg:Fonts src=\"XML/Both.xml\"/><idPkg:Graphic src=\"META-INF/Graphic.xml\"/></Document>";
  const std::string both =
      "<idPkg:Styles xmlns:idPkg=\"p\"><RootParagraphStyleGroup><ParagraphStyle Self=\"ParagraphStyle/Body\" "
      "Name=\"Body\" PointSize=\"11\"/></RootParagraphStyleGroup><FontFamily Self=\"a\" Name=\"Minion Pro\">"
      "<Font Self=\"f1\" FontFamily=\"Minion Pro\" Name=\"Minion Pro Regular\" FontStyleName=\"Regular\"/>"
      "</FontFamily></idPkg:Styles>";
  const std::string graphic =
      "<idPkg:Graphic xmlns:idPkg=\"p\"><Color Self=\"Color/Red\" Name=\"Red\" Model=\"Process\" Space=\"RGB\" "
      "ColorValue=\"255 0 0\"/></idPkg:Graphic>";
  for (bool graphic_first : {false, true}) {
    std::vector<RawZipEntry> entries;
    if (graphic_first) entries.push_back({"META-INF/Graphic.xml", graphic, 8});
    entries.push_back({"designmap.xml", designmap, 8});
    entries.push_back({"XML/Both.xml", both, 8});
    if (!graphic_first) entries.push_back({"META-INF/Graphic.xml", graphic, 8});
    auto r = idml::parse_idml_package(raw_zip(entries), "x.idml", {});
    ASSERT_TRUE(r) << r.error().display();
    const udm::Document& doc = r->document;
    ASSERT_TRUE(doc.paragraph_styles.contains("ParagraphStyle/Body"));
    EXPECT_EQ(doc.paragraph_styles.at("ParagraphStyle/Body").resolved.number("PointSize"), 11.0);
    EXPECT_EQ(doc.fonts.size(), 1u);
    EXPECT_TRUE(doc.swatches.contains("Color/Red"));
    for (const udm::ModelDiagnostic& d : r->diagnostics) EXPECT_NE(d.code, "IDML002") << d.message;
  }
  // A story read twice (listed twice, and anchored in another) reads the same both times.
  qmtest::IdmlBuilder b;
  b.story("a", "<ParagraphStyleRange><CharacterStyleRange><Content>alpha</Content></CharacterStyleRange></ParagraphStyleRange>");
  b.story("b", "<ParagraphStyleRange><CharacterStyleRange><Content>beta</Content></CharacterStyleRange></ParagraphStyleRange>");
  b.story("a", "<ParagraphStyleRange><CharacterStyleRange><Content>alpha</Content></CharacterStyleRange></ParagraphStyleRange>");
  auto reference = idml::parse_idml_parts(b.parts(), "x.idml", {});
  ASSERT_TRUE(reference);
  auto r = idml::parse_idml_package(b.zip(), "x.idml", {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(body_texts(r->document), body_texts(reference->document));
  EXPECT_EQ(body_texts(r->document), (std::vector<std::string>{"alpha", "beta", "alpha"}));
}

TEST(PackageEntry, PartsParsedAheadServeWhicheverReaderAsks) {
  // The worker parses designmap.xml and the resource parts ahead under their usual names (the
  // preferences part keeping only what its reader reads). A designmap that gives those parts
  // other roles, or one part several roles, reads what the finished map reads.
  std::string any_role =
      "<idPkg:Any xmlns:idPkg=\"p\"><RootParagraphStyleGroup><ParagraphStyle Self=\"ParagraphStyle/Body\" "
      "Name=\"Body\" PointSize=\"ROLE\"/></RootParagraphStyleGroup><FontFamily Self=\"a\" Name=\"Minion\">"
      "<Font Self=\"f1\" FontFamily=\"Minion\" Name=\"Minion ROLE\" FontStyleName=\"Regular\"/></FontFamily>"
      "<Color Self=\"Color/ROLE\" Name=\"ROLE\" Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0 0\"/>"
      "<PageItemDefault FillTint=\"ROLE\"/><DocumentPreference PageWidth=\"ROLE\" PageHeight=\"700\"/>";
  for (int i = 0; i < 300; ++i) any_role += "<ViewPreference Self=\"v" + std::to_string(i) + "\" Ruler=\"Points\"/>";
  any_role += "</idPkg:Any>";
  auto part_for = [&](std::string_view role) {
    std::string text = any_role;
    for (size_t at; (at = text.find("ROLE")) != std::string::npos;) text.replace(at, 4, role);
    return text;
  };
  const std::string names[] = {"Resources/Styles.xml", "Resources/Fonts.xml", "Resources/Preferences.xml",
                               "Resources/Graphic.xml"};
  const std::string roles[][4] = {
      {names[0], names[1], names[2], names[3]},
      {names[2], names[3], names[0], names[1]},  // each usual name in another role
      {names[2], names[2], names[2], names[2]},  // the preferences part in every role
      {names[0], names[1], names[0], names[3]},  // the styles part read as preferences too
  };
  // With a long designmap last, the worker has parsed the resources before they are asked for;
  // with a short one first, the parse mostly gets to them first.
  for (const auto& role : roles) for (bool long_designmap : {true, false}) {
    const std::string designmap = "<Document xmlns:idPkg=\"p\" DOMVersion=\"7.5\"><idPkg:Graphic src=\"" + role[3] +
                                  "\"/><idPkg:Fonts src=\"" + role[1] + "\"/><idPkg:Styles src=\"" + role[0] +
                                  "\"/><idPkg:Preferences src=\"" + role[2] + "\"/><!--" +
                                  std::string(long_designmap ? 2000000 : 0, '.') + "--></Document>";
    idml::PackageParts parts;
    std::vector<RawZipEntry> entries;
    if (!long_designmap) entries.push_back({"designmap.xml", designmap, 8});
    for (size_t k = 0; k < 4; ++k) {
      const std::string text = part_for(std::to_string(10 + k));
      parts[names[k]] = std::vector<uint8_t>(text.begin(), text.end());
      entries.push_back({names[k], text, 8});
    }
    if (long_designmap) entries.push_back({"designmap.xml", designmap, 8});
    parts["designmap.xml"] = std::vector<uint8_t>(designmap.begin(), designmap.end());
    auto reference = idml::parse_idml_parts(parts, "x.idml", {});
    ASSERT_TRUE(reference);
    const udm::Document& want = reference->document;
    ASSERT_TRUE(want.paragraph_styles.contains("ParagraphStyle/Body"));
    ASSERT_TRUE(want.page_item_defaults.fill_tint.has_value());
    const std::vector<uint8_t> package = raw_zip(entries);
    for (int round = 0; round < 5; ++round) {
      auto r = idml::parse_idml_package(package, "x.idml", {});
      ASSERT_TRUE(r) << r.error().display();
      const udm::Document& doc = r->document;
      ASSERT_TRUE(doc.paragraph_styles.contains("ParagraphStyle/Body")) << role[0] << (long_designmap ? ", long" : "");
      EXPECT_EQ(doc.paragraph_styles.at("ParagraphStyle/Body").resolved.number("PointSize"),
                want.paragraph_styles.at("ParagraphStyle/Body").resolved.number("PointSize"));
      EXPECT_EQ(doc.fonts, want.fonts);
      EXPECT_EQ(doc.swatches, want.swatches);
      EXPECT_EQ(doc.page_item_defaults.fill_tint, want.page_item_defaults.fill_tint);
      ASSERT_EQ(r->diagnostics.size(), reference->diagnostics.size());
      for (size_t d = 0; d < r->diagnostics.size(); ++d) EXPECT_EQ(r->diagnostics[d].message, reference->diagnostics[d].message);
    }
  }
}

TEST(PackageEntry, StoriesParsedAheadLookForEmbeddedPicturesAsTheirTextSays) {
  // Pictures embedded in a story are looked for when its text holds "<Contents>"; the worker
  // parses stories where their text lies, so it looks first. A story that writes the element
  // another way is not looked at, whoever parses it. That holds too for stories no reader reads
  // (not in the designmap), whose pictures are still kept.
  auto picture = [](const std::string& contents_tag, const std::string& self, const std::string& data = "iVBORw0KGgoAAAA=") {
    return "<ParagraphStyleRange><CharacterStyleRange><Content>a</Content><Rectangle Self=\"r" + self + "\" "
           "ContentType=\"GraphicType\"><Image Self=\"" + self + "\"><Properties>" + contents_tag +
           "<![CDATA[" + data + "]]></Contents></Properties></Image></Rectangle></CharacterStyleRange>"
           "</ParagraphStyleRange>";
  };
  qmtest::IdmlBuilder b;
  b.story("u1", picture("<Contents>", "i1"));
  b.story("u2", picture("<Contents >", "i2"));
  idml::PackageParts parts = b.parts();
  auto unread = [&](const std::string& id, const std::string& contents_tag, const std::string& data) {
    const std::string text = qmtest::IdmlBuilder::story_part(id, picture(contents_tag, "i" + id, data));
    parts["Stories/Story_" + id + ".xml"] = std::vector<uint8_t>(text.begin(), text.end());
  };
  unread("x1", "<Contents>", "/9j/4AAQSkZJRg==");
  unread("x2", "<Contents >", "JVBERi0xLjQ=");
  // The kinds of the pictures kept, by their file names.
  auto kept = [](const idml::IdmlOutput& out) {
    std::vector<std::string> kinds;
    if (out.embedded_images)
      for (const auto& entry : std::filesystem::directory_iterator(out.embedded_images->path()))
        kinds.push_back(entry.path().extension().string());
    std::sort(kinds.begin(), kinds.end());
    return kinds;
  };
  auto resolved = [](const udm::Document& doc) {
    std::vector<bool> out;
    for (const udm::Block& block : doc.sections[0].body)
      if (const udm::Paragraph* p = block.paragraph())
        for (const udm::TextRun& run : p->runs)
          if (const auto* f = std::get_if<udm::content::Frame>(&run.content))
            out.push_back(f->picture && f->picture->resolved_path.has_value());
    return out;
  };
  auto reference = idml::parse_idml_parts(parts, "/nowhere/x.idml", {});
  ASSERT_TRUE(reference);
  ASSERT_EQ(resolved(reference->document), (std::vector<bool>{true, false}));
  ASSERT_EQ(kept(*reference), (std::vector<std::string>{".jpg", ".png"}));
  // The designmap last and long: the worker has parsed the stories before they are asked for.
  const std::vector<uint8_t> package = designmap_last_and_long(parts);
  for (int round = 0; round < 3; ++round) {
    auto r = idml::parse_idml_package(package, "/nowhere/x.idml", {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(resolved(r->document), (std::vector<bool>{true, false}));
    EXPECT_EQ(kept(*r), (std::vector<std::string>{".jpg", ".png"}));
  }
}

TEST(PackageEntry, StoriesParsedAheadAreRefusedFromTheirText) {
  // The designmap last and long: the worker has taken the stories before they are asked for. One
  // over the cell limit is refused from its text, as the parse over the finished map refuses it.
  qmtest::IdmlBuilder b;
  b.story("u1", "<ParagraphStyleRange><CharacterStyleRange><Content>a</Content></CharacterStyleRange></ParagraphStyleRange>");
  b.story("u2", "");
  idml::PackageParts parts = b.parts();
  const std::string big = oversized_story("u2");
  parts["Stories/Story_u2.xml"] = std::vector<uint8_t>(big.begin(), big.end());
  auto reference = idml::parse_idml_parts(parts, "x.idml", {});
  ASSERT_FALSE(reference);
  EXPECT_EQ(reference.error().display(), "table big of story u2 exceeds the size limit of 131072 table cells per document");
  const std::vector<uint8_t> package = designmap_last_and_long(parts);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(error_of(package), reference.error().display());
}

// What a reading of parts gives, for comparing two readings: the error, or the paragraph texts,
// the resources and every diagnostic.
std::string reading_of(const std::expected<idml::IdmlOutput, idml::IdmlPackageError>& r) {
  if (!r) return "error: " + r.error().display();
  const udm::Document& doc = r->document;
  std::string out = "version " + doc.meta.source_version.value_or("-") + "\n";
  for (const std::string& t : body_texts(doc)) out += "text " + t + "\n";
  if (!doc.sections.empty())
    for (const udm::Block& block : doc.sections[0].body)
      if (const udm::Paragraph* p = block.paragraph())
        for (const udm::TextRun& run : p->runs)
          if (const auto* f = std::get_if<udm::content::Frame>(&run.content))
            out += std::string("picture ") + (f->picture && f->picture->resolved_path ? "embedded" : "not embedded") + "\n";
  for (const auto& [id, style] : doc.paragraph_styles)
    out += "style " + id + " " + std::to_string(style.resolved.number("PointSize").value_or(-1)) + "\n";
  out += "fonts " + std::to_string(doc.fonts.size()) + " swatches " + std::to_string(doc.swatches.size()) + "\n";
  out += "fill tint " + std::to_string(doc.page_item_defaults.fill_tint.value_or(-1)) + "\n";
  for (const udm::ModelDiagnostic& d : r->diagnostics) out += d.code + " " + d.message + " @" + d.context.value_or("") + "\n";
  return out;
}

TEST(HandedOverParts, ReadAsTheirParseInOrderReadsThem) {
  // Parts written in this process are parsed ahead by the worker while the parse reads them. The
  // reading must be that of the plain parse, whoever gets to a part first (a long designmap lets
  // the worker get ahead; a short one lets the parse), for parts that read and parts that fail,
  // and the parts are left as they were.
  qmtest::IdmlBuilder b;
  b.styles_xml = "<RootParagraphStyleGroup><ParagraphStyle Self=\"ParagraphStyle/Body\" Name=\"Body\" "
                 "PointSize=\"11\"/></RootParagraphStyleGroup>";
  b.fonts_xml = "<FontFamily Self=\"a\" Name=\"Minion\"><Font Self=\"f1\" FontFamily=\"Minion\" Name=\"Minion Pro\" "
                "FontStyleName=\"Regular\"/></FontFamily>";
  b.graphic_xml = "<Color Self=\"Color/Red\" Name=\"Red\" Model=\"Process\" Space=\"RGB\" ColorValue=\"255 0 0\"/>";
  b.designmap_extra = "<idPkg:Preferences src=\"Resources/Preferences.xml\"/>";
  auto text_story = [](const std::string& text) {
    return "<ParagraphStyleRange><CharacterStyleRange><Content>" + text + "</Content></CharacterStyleRange></ParagraphStyleRange>";
  };
  for (int i = 0; i < 8; ++i) b.story("u" + std::to_string(i), text_story("story " + std::to_string(i)));
  b.story("u3", text_story("story 3"));  // read twice
  b.story("pic", "<ParagraphStyleRange><CharacterStyleRange><Content>a</Content><Rectangle Self=\"r1\" "
                 "ContentType=\"GraphicType\"><Image Self=\"i1\"><Properties><Contents><![CDATA[iVBORw0KGgoAAAA=]]>"
                 "</Contents></Properties></Image></Rectangle></CharacterStyleRange></ParagraphStyleRange>");
  std::string preferences = "<idPkg:Preferences xmlns:idPkg=\"p\"><PageItemDefault FillTint=\"40\"/>";
  for (int i = 0; i < 300; ++i) preferences += "<ViewPreference Self=\"v" + std::to_string(i) + "\" Ruler=\"Points\"/>";
  preferences += "</idPkg:Preferences>";
  b.extra_parts["Resources/Preferences.xml"] = preferences;
  const idml::PackageParts good = b.parts();

  const std::string doctype = "<!DOCTYPE x [<!ENTITY a \"b\">]><Document/>";
  struct Case {
    const char* name;
    std::map<std::string, std::string> replaced;  // part name to text; "-" removes the part
    bool fails;                                   // the reading ends with an error
  } cases[] = {
      {"every part reads", {}, false},
      {"designmap not XML", {{"designmap.xml", "<Document"}}, true},
      {"designmap not UTF-8", {{"designmap.xml", "\xff\xfe"}}, true},
      {"no designmap", {{"designmap.xml", "-"}}, true},
      {"styles with a DOCTYPE", {{"Resources/Styles.xml", doctype}}, false},
      {"fonts not UTF-8", {{"Resources/Fonts.xml", "<a>\xc3</a>"}}, false},
      {"preferences cut short", {{"Resources/Preferences.xml", preferences.substr(0, preferences.size() / 2)}}, false},
      {"graphic missing", {{"Resources/Graphic.xml", "-"}}, false},
      {"a story not XML", {{"Stories/Story_u2.xml", "<idPkg:Story"}}, false},
      {"a story read twice not UTF-8", {{"Stories/Story_u3.xml", "\xff"}}, false},
      {"a story over the cell limit", {{"Stories/Story_u2.xml", oversized_story("u2")}}, true},
  };
  for (const Case& c : cases) {
    for (bool long_designmap : {false, true}) {
      idml::PackageParts parts = good;
      for (const auto& [name, text] : c.replaced) {
        if (text == "-") parts.erase(name);
        else parts[name] = std::vector<uint8_t>(text.begin(), text.end());
      }
      if (long_designmap && parts.contains("designmap.xml")) {
        std::vector<uint8_t>& d = parts["designmap.xml"];
        const std::string filler = "<!--" + std::string(300000, '.') + "-->";
        d.insert(d.end(), filler.begin(), filler.end());
      }
      const idml::PackageParts before = parts;
      const std::string want = reading_of(idml::parse_idml_parts(parts, "/nowhere/x.idml", {}));
      ASSERT_EQ(want.starts_with("error: "), c.fails) << c.name << "\n" << want;
      for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(reading_of(idml::parse_handed_over_parts(parts, "/nowhere/x.idml", {})), want)
            << c.name << (long_designmap ? ", long designmap" : "");
        EXPECT_TRUE(parts == before) << c.name;
      }
      // Some or all parts still being written as the parse begins, brought in when it asks for
      // them, each at most once and on the parse's thread; what it does not ask for is brought in
      // afterwards. Their writer may have parsed those read as trees where they are written.
      for (size_t every : {1, 2}) {
        for (bool trees : {false, true}) {
          idml::PackageParts late_parts = parts;
          std::map<std::string, std::vector<uint8_t>, std::less<>> held;
          idml::LateParts late;
          size_t i = 0;
          for (auto& [name, bytes] : late_parts)
            if (i++ % every == 0) {
              late.names.push_back(name);
              held[name] = std::exchange(bytes, {});
            }
          std::map<std::string, idml::LatePartTree, std::less<>> made;
          if (trees)
            for (const auto& [name, bytes] : held)
              if (auto tree = idml::parse_late_part(name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
                made.emplace(name, std::move(*tree));
          std::vector<std::string> brought, taken;
          const std::thread::id parse_thread = std::this_thread::get_id();
          late.bring_in = [&](std::string_view name) {
            EXPECT_EQ(std::this_thread::get_id(), parse_thread);
            brought.emplace_back(name);
            // Moved, the bytes stay where their tree points.
            late_parts[std::string(name)] = trees ? std::move(held.find(name)->second) : held.find(name)->second;
          };
          if (trees)
            late.take_parsed = [&](std::string_view name) -> std::optional<idml::LatePartTree> {
              EXPECT_EQ(std::this_thread::get_id(), parse_thread);
              EXPECT_TRUE(std::find(brought.begin(), brought.end(), name) != brought.end()) << name;
              auto at = made.find(name);
              if (at == made.end()) return std::nullopt;
              taken.emplace_back(name);
              idml::LatePartTree tree = std::move(at->second);
              made.erase(at);
              return tree;
            };
          EXPECT_EQ(reading_of(idml::parse_handed_over_parts(late_parts, "/nowhere/x.idml", {}, &late)), want)
              << c.name << (long_designmap ? ", long designmap" : "") << ", every " << every << " part late"
              << (trees ? ", parsed where written" : "");
          if (trees && every == 1 && !c.fails) {
            // The resources, the spreads (which are not read as trees by name) and the stories.
            for (const std::string& name : late.names) {
              if (!name.starts_with("Resources/") && !name.starts_with("Spreads/") && !name.starts_with("Stories/"))
                continue;
              if (c.replaced.contains(name)) continue;
              EXPECT_TRUE(std::find(taken.begin(), taken.end(), name) != taken.end()) << c.name << " " << name;
            }
          }
          std::set<std::string> once(brought.begin(), brought.end());
          EXPECT_EQ(once.size(), brought.size()) << c.name;
          for (const std::string& name : late.names)
            if (!once.contains(name)) late_parts[name] = held.at(name);
          EXPECT_TRUE(late_parts == before) << c.name;
        }
      }
    }
  }
}

TEST(HandedOverParts, AParseThatStopsEarlyLeavesNothingRunning) {
  // More story text than the worker parses ahead before the parse takes some: the worker waits
  // for room while the parse stops at a broken designmap, or reads on to the end. Either way the
  // call returns, again and again, with the plain parse's answer.
  qmtest::IdmlBuilder b;
  std::string long_text(60000, 'x');
  for (int i = 0; i < 20; ++i)
    b.story("u" + std::to_string(i), "<ParagraphStyleRange><CharacterStyleRange><Content>" + long_text +
                                         "</Content></CharacterStyleRange></ParagraphStyleRange>");
  for (const char* designmap : {"", "<Document"}) {
    idml::PackageParts parts = b.parts();
    if (*designmap) parts["designmap.xml"] = std::vector<uint8_t>(designmap, designmap + std::strlen(designmap));
    uint64_t story_bytes = 0;
    for (const auto& [name, bytes] : parts)
      if (name.starts_with("Stories/")) story_bytes += bytes.size();
    ASSERT_GT(story_bytes, 1024u * 1024);
    const std::string want = reading_of(idml::parse_idml_parts(parts, "x.idml", {}));
    for (int round = 0; round < 20; ++round) EXPECT_EQ(reading_of(idml::parse_handed_over_parts(parts, "x.idml", {})), want);
    // With the stories still being written as the parse begins: a parse that stops at the
    // designmap asks for none of them.
    for (int round = 0; round < 5; ++round) {
      idml::PackageParts late_parts = parts;
      idml::LateParts late;
      for (auto& [name, bytes] : late_parts)
        if (name.starts_with("Stories/")) {
          late.names.push_back(name);
          bytes.clear();
        }
      size_t brought = 0;
      late.bring_in = [&](std::string_view name) {
        ++brought;
        late_parts[std::string(name)] = parts.at(std::string(name));
      };
      EXPECT_EQ(reading_of(idml::parse_handed_over_parts(late_parts, "x.idml", {}, &late)), want);
      if (*designmap) {
        EXPECT_EQ(brought, 0u);
      }
    }
  }
}

TEST(PackageEntry, DesignMapProblemsAreErrorsOtherPartsDiagnostics) {
  const std::string doctype = "<!DOCTYPE x [<!ENTITY a \"b\">]><Document/>";
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", doctype}})),
            "designmap.xml is not valid XML: document type declarations are not allowed");
  EXPECT_EQ(error_of(raw_zip({{"designmap.xml", "\xff\xfe"}})), "designmap.xml is not valid UTF-8");

  // A DOCTYPE in a story or in Styles.xml: IDML002 and the reading goes on.
  qmtest::IdmlBuilder b;
  b.story("u1", "<ParagraphStyleRange><CharacterStyleRange><Content>kept</Content></CharacterStyleRange></ParagraphStyleRange>");
  b.story("u2", "");
  auto parts = b.parts();
  auto set = [&](const std::string& name, const std::string& text) { parts[name] = std::vector<uint8_t>(text.begin(), text.end()); };
  set("Stories/Story_u2.xml", doctype);
  set("Resources/Styles.xml", doctype);
  auto r = idml::parse_idml_parts(parts, "x.idml", {});
  ASSERT_TRUE(r);
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& d : r->diagnostics)
    if (d.code == "IDML002") errors.emplace_back(d.message, d.context.value_or(""));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, "Styles.xml could not be parsed: document type declarations are not allowed");
  EXPECT_EQ(errors[0].second, "Resources/Styles.xml");
  EXPECT_EQ(errors[1].first, "story XML could not be parsed: document type declarations are not allowed; story skipped");
  EXPECT_EQ(errors[1].second, "Stories/Story_u2.xml");
  ASSERT_EQ(r->document.sections.at(0).body.size(), 1u);
}

TEST(PackageEntry, DeepNestingIsAPartThatDoesNotParse) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<XMLElement>";
  deep += "<Content>x</Content>";
  for (int i = 0; i < 300; ++i) deep += "</XMLElement>";
  qmtest::IdmlBuilder b;
  b.story("u1", deep);
  auto r = idml::parse_idml_parts(b.parts(), "x.idml", {});
  ASSERT_TRUE(r);
  bool reported = false;
  for (const auto& d : r->diagnostics) reported = reported || (d.code == "IDML002" && d.context == "Stories/Story_u1.xml");
  EXPECT_TRUE(reported);
}

}  // namespace
