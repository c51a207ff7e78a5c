// InDesign documents and templates converted end to end: the DOCX of an INDD file against the
// DOCX of the same document saved as IDML, as a reader sees both in LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

#include "docx/package/package.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "idml/package.h"
#include "indd/indd.h"
#include "lo_page.h"
#include "support/fs.h"
#include "test_files.h"
#include "words.h"

namespace fs = std::filesystem;
using namespace driver;
using qmtest::word_sequence_similarity;
using qmtest::words_of;

namespace {

size_t page_count(const std::string& pdf_text) { return static_cast<size_t>(std::count(pdf_text.begin(), pdf_text.end(), '\f')); }

// The corpus file copied into the scratch folder under `name`, so that the DOCX lands there.
fs::path copy_in(const qmtest::Scratch& dir, const std::string& rel, const std::string& name) {
  fs::path to = dir.path() / name;
  fs::copy_file(qmtest::corpus(rel), to);
  return to;
}

}  // namespace

TEST(InddRoad, WordSimilarityCountsOrder) {
  auto w = [](const char* t) { return words_of(t); };
  EXPECT_DOUBLE_EQ(word_sequence_similarity(w("a b c d"), w("a b c d")), 1.0);
  EXPECT_DOUBLE_EQ(word_sequence_similarity(w("a b c d"), w("d c b a")), 0.25);
  EXPECT_DOUBLE_EQ(word_sequence_similarity(w("a b"), w("")), 0.0);
}

// The same document as INDD, as an INDT template and as IDML gives the same words in the same
// order on the same number of pages.
TEST(InddRoad, SampleWithImageReadsLikeItsIdmlTwin) {
  qmtest::Scratch dir;
  auto indd = convert_document(copy_in(dir, "metanorma/sample-with-image/sample-with-image.indd", "doc.indd"), {});
  ASSERT_TRUE(indd.has_value()) << indd.error().display();
  EXPECT_TRUE(indd->from_indd);
  auto twin = convert_document(copy_in(dir, "metanorma/sample-with-image/sample-with-image.idml", "doc.idml"), {});
  ASSERT_TRUE(twin.has_value()) << twin.error().display();
  EXPECT_GT(indd->blocks, 0u);
  EXPECT_EQ(indd->pages, twin->pages);

  // A template is the same database under another name; the road takes it by its bytes (only the
  // title, the file's name, differs).
  auto indt = convert_document(copy_in(dir, "metanorma/sample-with-image/sample-with-image.indd", "doc.indt"), {});
  ASSERT_TRUE(indt.has_value()) << indt.error().display();
  EXPECT_EQ(qmtest::zip_entry_text(indt->docx, "word/document.xml"), qmtest::zip_entry_text(indd->docx, "word/document.xml"));

  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  std::string from_indd = qmtest::libreoffice_text(dir, indd->docx, "indd");
  std::string from_idml = qmtest::libreoffice_text(dir, twin->docx, "idml");
  ASSERT_FALSE(from_indd.empty());
  ASSERT_FALSE(from_idml.empty());
  double similarity = word_sequence_similarity(words_of(from_indd), words_of(from_idml));
  EXPECT_GE(similarity, 0.95) << "INDD:\n" << from_indd << "\nIDML:\n" << from_idml;
  EXPECT_EQ(page_count(from_indd), page_count(from_idml));
}

// The parts an INDD file is written to are read by the package reader as they are handed over,
// the parse beginning while the largest are still being written beside it: the document is the
// one the plain parse of the finished parts gives, down to the DOCX bytes and every diagnostic;
// the package and the warnings are those of the conversion that hands no parts over. With a
// parser, the late parts the reading reads are parsed where they are written, and the reading
// takes those trees.
TEST(InddRoad, HandedOverPartsReadAsThePlainParseReadsThem) {
  for (const char* rel : {"metanorma/sample-with-image/sample-with-image.indd", "indd/tika/testINDD.indd",
                          "indd/format-corpus/Neddy_Flyer_HeatherRyan.indd"}) {
    for (bool trees : {false, true}) {
      SCOPED_TRACE(std::string(rel) + (trees ? ", parsed where written" : ""));
      auto bytes = support::read_file(qmtest::corpus(rel));
      ASSERT_TRUE(bytes);
      indd::PartParser parser;
      if (trees)
        parser = [](std::string_view part, std::string_view text) -> std::shared_ptr<void> {
          std::optional<idml::LatePartTree> tree = idml::parse_late_part(part, text);
          if (!tree) return nullptr;
          return std::make_shared<idml::LatePartTree>(std::move(*tree));
        };
      auto converted = indd::indd_to_idml(*bytes, "x.indd", /*keep_parts=*/true, parser);
      ASSERT_TRUE(converted) << converted.error().display();
      ASSERT_FALSE(converted->late_parts.empty());
      for (const std::string& name : converted->late_parts) EXPECT_TRUE(converted->parts.at(name).empty()) << name;
      idml::PackageParts parts;
      parts.merge(converted->parts);
      std::set<std::string, std::less<>> taken;
      idml::LateParts late{converted->late_parts, [&](std::string_view name) { converted->bring_in(name); }};
      if (trees)
        late.take_parsed = [&](std::string_view name) -> std::optional<idml::LatePartTree> {
          std::shared_ptr<void> parsed = converted->take_parsed(name);
          if (!parsed) return std::nullopt;
          taken.emplace(name);
          return std::move(*std::static_pointer_cast<idml::LatePartTree>(parsed));
        };
      auto ahead = idml::parse_handed_over_parts(parts, "x.indd", {}, &late);
      // Every late part was parsed where it was written.
      if (trees) {
        for (const std::string& name : late.names) EXPECT_TRUE(taken.contains(name)) << name;
      }
      auto package = converted->finish_package();
      ASSERT_TRUE(package) << package.error().display();
      ASSERT_TRUE(ahead);
      for (const std::string& name : late.names) EXPECT_FALSE(parts.at(name).empty()) << name;

      auto whole = indd::indd_to_idml(*bytes, "x.indd");
      ASSERT_TRUE(whole);
      EXPECT_TRUE(whole->package == *package);
      EXPECT_EQ(whole->warnings, converted->warnings);

      auto docx_of = [](const std::expected<idml::IdmlOutput, idml::IdmlPackageError>& r) {
        docx::DocxOptions options;
        options.fonts = fonts::new_font_map();
        auto written = docx::write_docx_package(r->document, options);
        EXPECT_TRUE(written);
        return written ? written->package : std::vector<uint8_t>();
      };
      auto diagnostics_of = [](const std::expected<idml::IdmlOutput, idml::IdmlPackageError>& r) {
        std::vector<std::string> out;
        for (const udm::ModelDiagnostic& d : r->diagnostics)
          out.push_back(d.code + " " + d.message + " @" + d.context.value_or(""));
        return out;
      };
      auto plain = idml::parse_idml_parts(parts, "x.indd", {});
      ASSERT_TRUE(plain);
      const std::vector<uint8_t> want = docx_of(plain);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(docx_of(ahead) == want);
      EXPECT_EQ(diagnostics_of(ahead), diagnostics_of(plain));
    }
  }
}

// Every corpus INDD file either converts to a DOCX that LibreOffice opens or fails with an INDD
// error that names the cause; none succeeds empty.
TEST(InddRoad, CorpusDocumentsConvertOrFailClearly) {
  qmtest::Scratch dir;
  auto small = convert_document(copy_in(dir, "indd/tika/testINDD.indd", "testINDD.indd"), {});
  ASSERT_TRUE(small.has_value()) << small.error().display();
  EXPECT_GT(small->blocks, 0u);

  fs::path flyer_path = copy_in(dir, "indd/format-corpus/Neddy_Flyer_HeatherRyan.indd", "flyer.indd");
  auto flyer = convert_document(flyer_path, {});
  if (flyer)
    EXPECT_GT(flyer->blocks, 0u);
  else
    EXPECT_EQ(flyer.error().display().rfind("converting INDD " + flyer_path.string() + " to IDML: ", 0), 0u)
        << flyer.error().display();

  fs::path truncated = copy_in(dir, "indd/exiftool/InDesign.indd", "InDesign.indd");
  auto cut = convert_document(truncated, {});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().display(), "converting INDD " + truncated.string() +
                                       " to IDML: no object database: the page directory is page 6, but the file has "
                                       "only 2 database pages");

  // Read in the other byte order, no chunk header of the sample parses: the conversion fails with
  // the damage instead of writing an empty document.
  auto bytes = support::read_file(qmtest::corpus("metanorma/sample-with-image/sample-with-image.indd"));
  ASSERT_TRUE(bytes);
  (*bytes)[24] = 2;
  (*bytes)[4096 + 24] = 2;
  fs::path swapped = dir.write("swapped.indd", *bytes);
  auto damaged = convert_document(swapped, {});
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().display(), "converting INDD " + swapped.string() +
                                           " to IDML: corrupt database: object 1 has damaged chunk headers; its "
                                           "chunks left out");
  // Damage to the piece list length of the only story's text strand: no text reads, and the
  // conversion fails naming that object.
  auto tika = support::read_file(qmtest::corpus("indd/tika/testINDD.indd"));
  ASSERT_TRUE(tika);
  (*tika)[828980] = 0xE8;
  (*tika)[828981] = 0x03;
  fs::path unread = dir.write("damaged217.indd", *tika);
  auto lost = convert_document(unread, {});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().display(), "converting INDD " + unread.string() +
                                        " to IDML: corrupt database: object 217 has damaged chunk headers; its chunks "
                                        "left out");

  if (!qmtest::libreoffice_available()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  EXPECT_FALSE(qmtest::libreoffice_text(dir, small->docx, "small").empty());
}

// What InDesign saved reads without a Warning: records of an older or newer layout are read as
// stored, and those of a layout the reader does not know are left out with an Info. The calendar
// template's twelve month tables reach the DOCX in both modes: 8 rows of 7 columns, the month row
// one cell over the seven, 50 cells; the template leaves every cell empty (its own preview shows
// the grids without dates), so each holds one empty paragraph.
TEST(InddRoad, UndamagedDocumentsReadWithoutAWarning) {
  qmtest::Scratch dir;
  struct Case {
    const char* rel;
    const char* name;
    std::vector<std::string> infos;
  } cases[] = {
      {"indd/tika/testINDD.indd", "tika.indd", {}},
      {"metanorma/sample-with-image/sample-with-image.indd", "sample.indd", {}},
      {"indd/format-corpus/Neddy_Flyer_HeatherRyan.indd", "flyer.indd",
       {"section 128: page number style 0x4c06 is not known; left out"}},
      {"indd/calendar/template.indt", "calendar.indt", {}},
  };
  for (const Case& c : cases) {
    fs::path input = copy_in(dir, c.rel, c.name);
    for (bool page_mode : {false, true}) {
      SCOPED_TRACE(std::string(c.rel) + (page_mode ? " page" : " flow"));
      auto out = convert_document(input, run_options({input, std::nullopt, page_mode}));
      ASSERT_TRUE(out.has_value()) << out.error().display();
      std::vector<std::string> warnings, infos;
      for (const auto& d : out->parse_diagnostics)
        if (d.code == "INDD001") (d.severity == udm::Severity::Warning ? warnings : infos).push_back(d.message);
      EXPECT_EQ(warnings, std::vector<std::string>{});
      EXPECT_EQ(infos, c.infos);
      if (std::string(c.name) != "calendar.indt") continue;
      const std::string xml = qmtest::zip_entry_text(out->docx, "word/document.xml");
      size_t tables = 0;
      for (size_t at = xml.find("<w:tbl>"); at != std::string::npos; at = xml.find("<w:tbl>", at + 1)) {
        const std::string table = xml.substr(at, xml.find("</w:tbl>", at) - at);
        ++tables;
        auto count = [&](const std::string& what) {
          size_t n = 0;
          for (size_t p = table.find(what); p != std::string::npos; p = table.find(what, p + 1)) ++n;
          return n;
        };
        EXPECT_EQ(count("<w:gridCol "), 7u);
        EXPECT_EQ(count("<w:tr>"), 8u);
        EXPECT_EQ(count("<w:tc>"), 50u);
        EXPECT_EQ(count("<w:gridSpan w:val=\"7\"/>"), 1u);
        EXPECT_EQ(count("<w:tblHeader/>"), 2u);
        EXPECT_EQ(count("<w:t>") + count("<w:t "), 0u);
      }
      EXPECT_EQ(tables, 12u);
    }
  }
}

// Damage that costs text is said by the INDD reader, naming INDD objects, and costs only what it
// touched: a story whose formatting or text ranges are damaged keeps its text with its base styles;
// a damaged text piece keeps the characters read up to the damage; a story that no readable frame
// shows (a frame that lost its story link or its path, a spread that lost its page) keeps its text
// after the placed text (in page mode in the flow after the pages); a story a frame names that the
// story list lost is read for it; damage to one object's record or index entry costs that object,
// and a root that lost its lists keeps the spreads and the stories their frames show. Each loss is
// named once. With no text left the document fails with the first damage; otherwise they are
// warnings, and no message names the package built in memory ("story ud6", "frame ue8") or a story
// "n". A document whose only frame is on the pasteboard is not damaged.
TEST(InddRoad, CorpusDamageNamesInddObjects) {
  qmtest::Scratch dir;
  auto tika = support::read_file(qmtest::corpus("indd/tika/testINDD.indd"));
  auto sample = support::read_file(qmtest::corpus("metanorma/sample-with-image/sample-with-image.indd"));
  ASSERT_TRUE(tika && sample);
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* name;
    const Bytes& file;
    std::vector<std::pair<size_t, Bytes>> changes;  // file offset, bytes put there
    std::vector<std::string> warnings;              // the INDD001 warnings
    std::string error;                              // what the conversion fails with, if it does
    std::vector<std::string> kept = {};             // texts in the body, in this order
    bool placed = false;                            // the kept texts stay in their frames
  };
  const std::string tika_kept = "story 214 has no readable first frame; its text kept after the placed text";
  const std::vector<std::string> tika_text = {"This is a test for Apache Tika"};
  const std::vector<std::string> sample_text = {"Once upon a time in a sunny meadow", "In the year 2066",
                                                "The cybernetic tree stood tall", "In the quiet embrace of the Tao"};
  auto sample_kept = [](std::initializer_list<int> stories) {
    std::vector<std::string> out;
    for (int story : stories)
      out.push_back("story " + std::to_string(story) + " has no readable first frame; its text kept after the placed text");
    return out;
  };
  const std::vector<Case> cases = {
      {"undamaged", *tika, {}, {}, "", tika_text, true},
      {"kind of the text piece, with two other words", *tika,
       {{828887, {0, 0}}, {829453, {0, 0}}, {229920, {0xFF, 0xFF}}}, {},
       "story 214 stores 50 characters but 0 were read; the rest left out"},
      {"count of the root's story list", *tika, {{53838, {0, 0, 0, 0}}},
       {"story 214 of text frame 232 is not in the document's story list; read from the frame"}, "", tika_text, true},
      {"count of the root's story list past its chunk", *tika, {{53838, {0x05}}},
       {"the document's story list is damaged (list of 5 at 4 is too long); the stories of its frames are read from them",
        "story 214 of text frame 232 is not in the document's story list; read from the frame"},
       "", tika_text, true},
      {"class of the story", *tika, {{48460, {0x36, 0x02, 0, 0}}}, {},
       "object 214 (class 0x236) is not a story; left out"},
      {"a chunk of the story's record of tracked changes missing", *tika, {{829223, {0x11}}},
       {"story 214: its record of tracked changes is damaged; its text kept without it"}, "", tika_text, true},
      {"a count of the story's text ranges running short", *tika, {{829300, {0xFF}}},
       {"story 214: its record of text ranges is damaged; its text kept without it"}, "", tika_text, true},
      {"the record length of the story's text ranges", *tika, {{829288, {0xE8, 0x03}}},
       {"story 214: its record of text ranges is damaged; its text kept without it",
        "object 226 has damaged chunk headers; its chunks left out"},
       "", tika_text, true},
      {"owner of the story's text range", *tika, {{829310, {0x29}}},
       {"story 214: text range at 0 has no owner; its text kept in the story"}, "", tika_text, true},
      {"class of the text frame", *tika, {{48748, {0x01, 0x02, 0, 0}}},
       {"object 232 (class 0x201) is not a page item; left out", tika_kept}, "", tika_text},
      {"one byte of the text frame's class", *tika, {{48749, {0xBF}}},
       {"object 232 (class 0xbf01) is not a page item; left out", tika_kept}, "", tika_text},
      {"story of the thread", *tika, {{828640, {0, 0, 0, 0}}}, {"text frame 232 names no story; left empty", tika_kept},
       "", tika_text},
      {"chunk headers of the frame object", *tika, {{835686, {0xE8, 0x03}}},
       {"text frame 232 names no story; left empty", tika_kept,
        "object 234 has damaged chunk headers; its chunks left out"},
       "", tika_text},
      {"one byte of the frame object's chunk headers", *tika, {{835593, {0x7D}}},
       {"text frame 232 names no story; left empty", tika_kept,
        "object 234 has damaged chunk headers; its chunks left out"},
       "", tika_text},
      {"tag of the text frame's path", *tika, {{829869, {0x12}}},
       {"text frame 232 has no path; left empty", tika_kept}, "", tika_text},
      {"a piece length of the story and the tag of the frame's path", *tika, {{828922, {0xCD}}, {829869, {0x12}}},
       {"story 214 stores 205 characters but 50 were read; the rest left out",
        "text frame 232 has no path; left empty", tika_kept},
       "", tika_text},
      {"chunk headers of the text frame's column", *tika, {{830862, {0x90}}},
       {tika_kept, "object 233 has damaged chunk headers; its chunks left out"}, "", tika_text},
      {"tag of the story link of the frame's column", *tika, {{830861, {0xE1}}}, {tika_kept}, "", tika_text},
      {"the frame's column", *tika, {{829844, {0xA4}}}, {tika_kept}, "", tika_text},
      {"class of the page", *tika, {{48280, {0x34}}},
       {"object 203 (no class) is not a page item; left out", tika_kept}, "", tika_text},
      {"chunk headers of the spread", *tika, {{833340, {0x74}}},
       {tika_kept, "object 199 has damaged chunk headers; its chunks left out"}, "", tika_text},
      {"class of one story of four", *sample, {{1844748, {0x36, 0x02, 0, 0}}},
       {"object 225 (class 0x236) is not a story; left out"}, ""},
      {"one story of the story list", *sample, {{58629, {0x0B}}},
       {"object 11 (class 0x1f05) is not a story; left out",
        "story 254 of text frame 272 is not in the document's story list; read from the frame"},
       "", sample_text, true},
      {"count of the story list past its chunk", *sample, {{58621, {0x84}}},
       {"the document's story list is damaged (list of 132 at 4 is too long); the stories of its frames are read from them",
        "story 225 of text frame 243 is not in the document's story list; read from the frame",
        "story 254 of text frame 272 is not in the document's story list; read from the frame",
        "story 316 of text frame 334 is not in the document's story list; read from the frame",
        "story 356 of text frame 374 is not in the document's story list; read from the frame"},
       "", sample_text, true},
      {"a chunk of a story's paragraph formatting", *sample, {{857279, {0x80}}},
       {"story 225: its paragraph formatting is damaged; its text kept without it",
        "object 238 has damaged chunk headers; its chunks left out"},
       "", sample_text, true},
      {"a story's paragraph formatting strand", *sample, {{864584, {0x09}}},
       {"story 254: its paragraph formatting is damaged; its text kept without it",
        "object 255 has damaged chunk headers; its chunks left out"},
       "", sample_text, true},
      {"owner of a story's text range", *sample, {{864979, {0xFF}}},
       {"story 254: text range at 0 has no owner; its text kept in the story"}, "", sample_text, true},
      {"a segment header of a story's text", *sample, {{865549, {0x00}}},
       {"story 254: its text is damaged (unknown text segment header 0x0046 at 4); 400 characters kept"}, "",
       sample_text, true},
      {"a segment count of a story's text", *sample, {{857813, {0x05}}},
       {"story 225: its text is damaged (text segments hold 295 units, expected 261); 661 characters kept"}, "",
       sample_text, true},
      {"chunk headers of a story's text strand", *sample, {{856928, {0x6E}}},
       {"story 225: its text is damaged (object 228 has no chunk 0x261); 0 characters kept",
        "object 228 has damaged chunk headers; its chunks left out"},
       "", {"In the year 2066", "The cybernetic tree stood tall", "In the quiet embrace of the Tao"}, true},
      {"tag of a frame's story link", *sample, {{869517, {0xE1}}}, sample_kept({254}), "",
       {"Once upon a time in a sunny meadow", "The cybernetic tree stood tall", "In the quiet embrace of the Tao",
        "In the year 2066"},
       true},
      {"a chunk of the spread that shows all four stories", *sample, {{850424, {0xC9}}},
       [&] {
         std::vector<std::string> w = {"spread 209 left out: corrupt database: object 214 has no chunk 0x151"};
         for (std::string& kept : sample_kept({225, 254, 316, 356})) w.push_back(std::move(kept));
         w.push_back("object 214 has damaged chunk headers; its chunks left out");
         return w;
       }(),
       "", sample_text},
      {"the spread's frames", *sample, {{849742, {0xFC}}}, sample_kept({225, 254, 316, 356}), "", sample_text},
      // Damage to one object's record header, slot-table word, segment-tree entry or class-table
      // entry costs that object; the root's lost lists cost neither its spreads nor their stories.
      {"an ink's record header", *sample, {{155794, {0x42}}},
       {"object 8 (class 0x1f07) cannot be read: slot 2 of logical page 5 holds record 0x42; left out"}, "",
       sample_text, true},
      {"the slot-table word of a text frame's frame object", *sample, {{1712072, {0x8C}}},
       {"text frame 343 names no story; left empty",
        "object 345 (class 0x227) cannot be read: slot 5 of logical page 29 holds record 0x15b; left out"},
       "", sample_text, true},
      {"a segment number of an object of 141 segments", *tika, {{832966, {0x01}}},
       {"object 187 (class 0x7d06) cannot be read: object 187 is missing segment 129; left out"}, "", tika_text, true},
      {"a segment length of an object style", *tika, {{385629, {0x1E}}},
       {"object 144 (class 0x1b901) cannot be read: segment of 7792 bytes on a data page; left out"}, "", tika_text,
       true},
      {"the uid of the preferences' class-table entry", *tika, {{45131, {0xFF}}},
       {"object 4278190086 (class 0x2202) cannot be read: object 4278190086 has no data; left out"}, "", tika_text,
       true},
      {"the root's chunk headers", *tika, {{53293, {0x80}}},
       {"story 214 of text frame 232 is not in the document's story list; read from the frame",
        "object 1 has damaged chunk headers; its chunks left out"},
       "", tika_text, true},
      {"the root's record header", *tika, {{53250, {0x05}}},
       {"story 214 of text frame 232 is not in the document's story list; read from the frame",
        "object 1 (class 0xe01) cannot be read: slot 1 of logical page 4 holds record 0x5; left out"},
       "", tika_text, true},
      // The text frame's horizontal position (chunk 337 of the spline) far off the page.
      {"frame on the pasteboard", *tika, {{830018, {0, 0, 0, 0, 0, 0x88, 0xB3, 0x40}}}, {}, ""},
  };
  // An id of the package built in memory after the noun of an object: "story ud6", "frame ue8:".
  auto names_package_id = [](const std::string& message) {
    for (const char* noun : {"story u", "frame u"})
      for (size_t at = message.find(noun); at != std::string::npos; at = message.find(noun, at + 1)) {
        const size_t digit = at + std::strlen(noun);
        if (digit < message.size() && std::isxdigit(static_cast<unsigned char>(message[digit]))) return true;
      }
    return false;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.file;
    for (const auto& [at, put] : c.changes) std::copy(put.begin(), put.end(), bytes.begin() + at);
    fs::path path = dir.write("damaged" + std::to_string(n++) + ".indd", bytes);
    for (bool page_mode : {false, true}) {
      SCOPED_TRACE(page_mode ? "page mode" : "flow mode");
      DriverOptions options;
      options.page_mode = page_mode;
      auto converted = convert_document(path, options);
      if (!c.error.empty()) {
        EXPECT_FALSE(converted.has_value());
        if (!converted) {
          EXPECT_EQ(converted.error().display(),
                    "converting INDD " + path.string() + " to IDML: corrupt database: " + c.error);
        }
        continue;
      }
      if (!converted) {
        ADD_FAILURE() << converted.error().display();
        continue;
      }
      std::vector<std::string> indd_warnings;
      for (const udm::ModelDiagnostic& d : converted->parse_diagnostics) {
        if (d.code == "INDD001") indd_warnings.push_back(d.message);
        else EXPECT_NE(d.severity, udm::Severity::Warning) << d.code << " " << d.message;
        EXPECT_FALSE(d.message.starts_with("story n ")) << d.message;
        EXPECT_FALSE(names_package_id(d.message)) << d.code << " " << d.message;
      }
      for (const docx::DocxDiagnostic& d : converted->docx_diagnostics)
        EXPECT_FALSE(names_package_id(d.message)) << d.code << " " << d.message;
      EXPECT_EQ(indd_warnings, c.warnings);
      const std::string xml = qmtest::zip_entry_text(converted->docx, "word/document.xml");
      size_t after = 0;
      for (const std::string& text : c.kept) {
        const size_t at = xml.find(text, c.placed ? 0 : after);
        if (at == std::string::npos) {
          ADD_FAILURE() << text << " lost";
          break;
        }
        if (c.placed) continue;
        const size_t box = xml.rfind("<w:txbxContent>", at), box_end = xml.rfind("</w:txbxContent>", at);
        EXPECT_TRUE(box == std::string::npos || (box_end != std::string::npos && box_end > box)) << text << " in a text box";
        after = at;
      }
    }
  }
}
