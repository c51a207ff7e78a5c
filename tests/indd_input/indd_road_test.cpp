// InDesign documents and templates converted end to end: the DOCX of an INDD file against the
// DOCX of the same document saved as IDML, as a reader sees both in LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <functional>
#include <set>

#include "../indd_utils/book_builder.h"
#include "../indd_utils/road_builder.h"
#include "docx_text.h"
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

using Bytes = std::vector<uint8_t>;

// A spread of two facing pages, 110 and 111: text frame 120 on the left page shows story 500,
// text frame 130 on the lower half of the right page story 600 (or, threaded, story 500 goes on in it). `change`
// damages the document before it is written.
Bytes two_page_document(const std::vector<std::u16string>& left, const std::vector<std::u16string>& right,
                        const std::vector<indd_test::Anchor>& anchors,
                        const std::function<void(indd_test::RoadDocument&)>& change = {}) {
  indd_test::RoadDocument d;
  d.spread(100, {110, 111}, -indd_test::RoadDocument::kPageWidth, {120, 130});
  d.text_frame(120, 125, {-540, -300, -72, 300}, 101);
  d.text_frame(130, 135, {72, 0, 540, 300}, 101);
  d.story(500, 510, left, anchors);
  if (right.empty()) {
    d.thread(125, 500, {120, 130});
    d.db.objects[135] = d.db.objects[125];
  } else {
    d.thread(125, 500, {120});
    d.thread(135, 600, {130});
    d.story(600, 610, right);
  }
  if (change) change(d);
  return d.build();
}

// A story's text with an entry of each anchored kind at its place: an anchored rectangle
// (holder 700, item 710), a text variable (720), a note (730), a page reference (740), a
// hyperlink source (750) to text destination 760, and an endnote marker (770).
const std::u16string kAnchoredText = u"Harbour days\uFFFC pass\u0018 slowly\uFEFF by\uFEFF the\uFEFF quay\u0004 all year";

// The entries, but for the page reference and the hyperlink source unless `also` names them
// (the package reader does not know the elements they are written as).
std::vector<indd_test::Anchor> anchored_entries(uint32_t also = 0) {
  std::vector<indd_test::Anchor> out;
  size_t at = 0;
  for (auto [c, kind, uid] : {std::tuple{u'\uFFFC', 610u, 700u}, {u'\u0018', 51812u, 720u}, {u'\uFEFF', 42025u, 730u},
                              {u'\uFEFF', 77830u, 740u}, {u'\uFEFF', 79164u, 750u}, {u'\u0004', 10245u, 770u}}) {
    at = kAnchoredText.find(c, at);
    if ((kind != 77830 && kind != 79164) || kind == also) out.push_back({at, kind, uid});
    ++at;
  }
  return out;
}

void add_anchored_objects(indd_test::RoadDocument& d) {
  auto& db = d.db;
  db.add_chunks(700, 610, {{712, db.w().zeros(8).u32(1).u32(710).b}});
  d.rectangle(710, {0, 0, 20, 20});
  db.add_chunks(720, 51812, {{4107, db.w().flagged(0, u"Edition").b}});
  db.add_chunks(730, 42025, {{42002, db.w().u32(0).b}});
  db.add_chunks(740, 77830, {{77833, db.w().zeros(30).b}});
  db.add_chunks(750, 79164, {{79147, db.w().u32(760).b}});
  db.add_chunks(760, 79108, {{79112, db.w().u8(0).u8(0).flagged(0, u"quay").b}, {79142, db.w().zeros(6).b}});
  db.add_chunks(770, 10245, {{140822, db.w().u32(0).b}});
}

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
  auto flyer = support::read_file(qmtest::corpus("indd/format-corpus/Neddy_Flyer_HeatherRyan.indd"));
  ASSERT_TRUE(tika && sample && flyer);
  struct Case {
    const char* name;
    const Bytes& file;
    std::vector<std::pair<size_t, Bytes>> changes;  // file offset, bytes put there
    std::vector<std::string> warnings;              // the INDD001 warnings
    std::string error;                              // what the conversion fails with, if it does
    std::vector<std::string> kept = {};             // texts in the body, in this order
    bool placed = false;                            // the kept texts stay in their frames
    std::vector<std::pair<std::string, size_t>> copies = {};  // texts the body shows so many times
  };
  const std::string tika_kept = "story 214 has no readable first frame; its text kept after the placed text";
  const std::vector<std::string> tika_text = {"This is a test for Apache Tika"};
  const std::vector<std::string> sample_text = {"Once upon a time in a sunny meadow", "In the year 2066",
                                                "The cybernetic tree stood tall", "In the quiet embrace of the Tao"};
  const std::string kCalliope = "CaLliope sisters puppet theat", kNed = "Ned the Narcoleptic", kPillow = "a New Pillow";
  const std::vector<std::pair<std::string, size_t>> flyer_whole = {{kCalliope, 4}, {kNed, 4}, {kPillow, 4}};
  auto with_copies = [&](const std::string& text, size_t n) {
    std::vector<std::pair<std::string, size_t>> out = flyer_whole;
    for (auto& [t, count] : out)
      if (t == text) count = n;
    return out;
  };
  std::vector<std::string> flyer_root_lost;
  for (uint32_t story : {208, 380, 424, 490, 465, 541, 519, 1338, 1360, 1383, 1405, 1427, 1450, 1472, 1502, 1530,
                         1552, 1575, 1597, 1619, 1642, 1664, 1694, 1722, 1744, 1767, 1789, 1811, 1834, 1856, 1886})
    flyer_root_lost.push_back("story " + std::to_string(story) + " of text frame " +
                              std::to_string(story == 208 ? 206 : story == 465 ? 483 : story - 3) +
                              " is not in the document's story list; read from the frame");
  flyer_root_lost.insert(flyer_root_lost.end(),
                         {"text frame 238 names no story; left empty",
                          "story 241 has no readable first frame; its text kept after the placed text",
                          "object 1 (class 0xe01) cannot be read: object 1 has no data; left out",
                          "object 257 (class 0x227) cannot be read: object 257 is missing segment 2; left out"});
  auto sample_kept = [](std::initializer_list<int> stories) {
    std::vector<std::string> out;
    for (int story : stories)
      out.push_back("story " + std::to_string(story) + " has no readable first frame; its text kept after the placed text");
    return out;
  };
  // Documents built in code for what the corpus files lack: two-page spreads, stories of many
  // text pieces, entries anchored in the text.
  auto lose_class = [](uint32_t uid) { return [uid](indd_test::RoadDocument& d) { d.db.objects[uid].first.reset(); }; };
  const std::vector<std::u16string> left = {u"The left page holds this story"}, right = {u"The right page holds another"};
  const std::vector<std::string> both_pages = {"The left page holds this story", "The right page holds another"};
  const Bytes two_pages = two_page_document(left, right, {});
  const Bytes left_page_lost = two_page_document(left, right, {}, lose_class(110));
  const Bytes right_page_lost = two_page_document(left, right, {}, lose_class(111));
  // The entry of page 111 in the item list of layer group 101 names object 238.
  const Bytes right_page_unlisted = two_page_document(left, right, {}, [](indd_test::RoadDocument& d) {
    d.db.objects[101].second[38] = 0xEE;
  });
  // Page 111 as older versions keep it, its transform and bounds in the chunks of page items,
  // with its class lost.
  const Bytes older_right_page_lost = two_page_document(left, right, {}, [](indd_test::RoadDocument& d) {
    d.db.objects[111] = {std::nullopt, indd_test::chunks(false, {{347, d.db.w().u32(100).u32(101).u32(0).b},
                                                                 {337, d.transform(0, -396)},
                                                                 {340, d.db.w().f64(0).f64(0).f64(612).f64(792).b}})};
  });
  // The entry of frame 130 in the item list of layer group 101 names object 238.
  const Bytes right_frame_unlisted = two_page_document(left, right, {}, [](indd_test::RoadDocument& d) {
    d.db.objects[101].second[46] = 0xEE;
  });
  // Entries naming text piece 611 of story 600: that of page 111 in the layer's item list, and
  // that of layer group 101 in the spread's list of its layers.
  const Bytes page_entry_names_piece = two_page_document(left, right, {}, [](indd_test::RoadDocument& d) {
    d.db.objects[101].second[38] = 0x63;
    d.db.objects[101].second[39] = 0x02;
  });
  const Bytes layer_entry_names_piece = two_page_document(left, right, {}, [](indd_test::RoadDocument& d) {
    d.db.objects[100].second[20] = 0x63;
    d.db.objects[100].second[21] = 0x02;
  });
  const std::vector<std::u16string> chapter = {u"First piece of the chapter.\r", u"Second piece lost to damage.\r",
                                               u"Third piece read at its start.\r", u"Fourth piece ends the chapter."};
  const std::vector<std::string> chapter_kept = {"First piece of the chapter.", "Third piece read at its start.",
                                                 "Fourth piece ends the chapter."};
  // Story 500's text strand is 510, its pieces 511 to 514.
  const Bytes second_piece_lost = two_page_document(chapter, {}, {}, [](indd_test::RoadDocument& d) {
    d.db.add_chunks(512, 639, {{611, d.db.w().u32(514).b}});
  });
  const Bytes first_piece_header = two_page_document(chapter, {}, {}, [](indd_test::RoadDocument& d) {
    d.db.objects[511].second[26] = 0x46;
    d.db.objects[511].second[27] = 0x00;
  });
  auto anchored = [&](std::function<void(indd_test::RoadDocument&)> change, uint32_t also = 0) {
    return two_page_document({kAnchoredText}, right, anchored_entries(also), [change](indd_test::RoadDocument& d) {
      add_anchored_objects(d);
      if (change) change(d);
    });
  };
  const Bytes anchored_whole = anchored({});
  const Bytes holder_count = anchored([](indd_test::RoadDocument& d) { d.db.objects[700].second[16] = 0xFF; });
  const Bytes variable_lost = anchored([](indd_test::RoadDocument& d) { d.db.objects.erase(720); });
  const Bytes note_lost = anchored([](indd_test::RoadDocument& d) { d.db.add_chunks(730, 42025, {{42003, {}}}); });
  const Bytes reference_lost = anchored([](indd_test::RoadDocument& d) { d.db.objects.erase(740); }, 77830);
  const Bytes destination_lost = anchored([](indd_test::RoadDocument& d) { d.db.objects.erase(760); }, 79164);
  const Bytes endnote_lost = anchored([](indd_test::RoadDocument& d) { d.db.objects.erase(770); });
  // Story 500's first piece holds the anchor of holder 700, whose text frame 710 shows story 800;
  // the piece is lost, the frame and its story stay where the lost text was.
  const std::vector<std::u16string> aside_pieces = {u"The first piece anchors an aside\uFFFC here.\r",
                                                    u"The second piece is kept whole."};
  const Bytes aside_anchor_lost = two_page_document(
      aside_pieces, {u"The right page holds another"}, {{aside_pieces[0].find(u'\uFFFC'), 610, 700}},
      [](indd_test::RoadDocument& d) {
        d.db.add_chunks(511, 639, {{611, d.db.w().u32(514).b}});
        d.db.add_chunks(700, 610, {{712, d.db.w().zeros(8).u32(1).u32(710).b}});
        d.text_frame(710, 715, {0, 0, 180, 60});
        d.thread(715, 800, {710});
        d.story(800, 810, {u"An aside that travels with its anchor"});
      });
  const std::vector<std::string> anchored_kept = {"Harbour days", "pass", "slowly", "by", "the", "quay", "all year",
                                                  "The right page holds another"};
  // The index entries of the placed story and of an empty one swapped.
  const Bytes swapped = two_page_document(left, {u""}, {}, [](indd_test::RoadDocument& d) {
    std::swap(d.db.objects[500].second, d.db.objects[600].second);
  });
  // The book: its root's lists damaged or lost. Its root holds, in this order, the layer list
  // (769), the active layer (787), the spread list (1281) and the story list (546), each chunk a
  // tag and a length before its bytes. The basic styles its text takes are added.
  auto book = [](std::function<void(indd_test::DatabaseBuilder&)> change) {
    return indd_test::book_document(false, [change](indd_test::DatabaseBuilder& b) {
      for (auto [uid, paragraph, name] : {std::tuple{40u, true, u"NormalParagraphStyle"}, {41u, false, u"[No character style]"}}) {
        indd_test::W style = b.w();
        style.zeros(12).u32(0).u8(0).u8(0).u16(paragraph ? 1 : 0).u16(0).flagged(1, name);
        b.add_chunks(uid, 517, {{560, style.b}});
      }
      if (change) change(b);
    });
  };
  auto root_byte = [&](size_t at, uint8_t value) {
    return book([at, value](indd_test::DatabaseBuilder& b) { b.objects[1].second[at] = value; });
  };
  const Bytes book_whole = book({}), book_root_headers = root_byte(4, 0x88), book_story_count = root_byte(56, 0x05),
              book_spread_count = root_byte(36, 0x09), book_layer_count = root_byte(8, 0x05);
  const Bytes book_run_length = book([](indd_test::DatabaseBuilder& b) { b.objects[519].second[22] |= 0x80; });
  const Bytes book_table_story = book([](indd_test::DatabaseBuilder& b) { b.objects[600].second[6] = 0xFF; });
  // The table story's first text piece (611): its table's anchor character, after a paragraph
  // end, changed into another; or its first record's length cut to nothing.
  const Bytes book_table_anchor = book([](indd_test::DatabaseBuilder& b) {
    std::vector<uint8_t>& piece = b.objects[611].second;
    const std::vector<uint8_t> around = {0x0D, 0, 0x16, 0};
    auto at = std::search(piece.begin(), piece.end(), around.begin(), around.end());
    if (at != piece.end()) at[2] = 0x96;
  });
  const Bytes book_record_cut = book([](indd_test::DatabaseBuilder& b) { b.objects[611].second[22] = 0; });
  // The length the table story's piece list (in strand 601) gives piece 611 cut to nothing.
  const Bytes book_listed_cut = book([](indd_test::DatabaseBuilder& b) {
    std::vector<uint8_t>& list = b.objects[601].second;
    const std::vector<uint8_t> entry = {76, 0, 0, 0, 0x63, 2, 0, 0};
    auto at = std::search(list.begin(), list.end(), entry.begin(), entry.end());
    if (at != list.end()) at[0] = 0;
  });
  // The owner of the footnote's text range (in formatting piece 520) renamed into the note that
  // follows it: the text goes with the note, and the footnote owns nothing.
  const Bytes book_footnote_renamed = book([](indd_test::DatabaseBuilder& b) {
    std::vector<uint8_t>& piece = b.objects[520].second;
    const std::vector<uint8_t> owner = {0x1C, 0x02, 0, 0};
    auto at = std::search(piece.begin(), piece.end(), owner.begin(), owner.end());
    if (at != piece.end()) at[0] = 0x1D;
  });
  const Bytes book_root_lost = book([](indd_test::DatabaseBuilder& b) { b.objects.erase(1); });
  const Bytes book_root_empty = book([](indd_test::DatabaseBuilder& b) { b.objects[1].second.clear(); });
  const Bytes book_active_short = book([](indd_test::DatabaseBuilder& b) {
    std::vector<uint8_t>& root = b.objects[1].second;
    root.erase(root.begin() + 26, root.begin() + 28);  // the layer's uid cut to two bytes
    root[20] = 2;
  });
  const std::vector<std::string> book_text = {
      std::string("Chapter one opens on a windswept northern harbour"), "By winter the harbour lay frozen and very still",
      "The tide table lists every crossing", "Twentyfour passengers", "An aside about the harbour pilots guild"};
  const std::vector<std::string> book_from_frames = {
      "story 500 of text frame 120 is not in the document's story list; read from the frame",
      "story 600 of text frame 230 is not in the document's story list; read from the frame",
      "story 700 of text frame 651 is not in the document's story list; read from the frame"};
  auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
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
       {"spread 198: page 203 cannot be read (no class); left out", tika_kept}, "", tika_text},
      {"chunk headers of the spread", *tika, {{833340, {0x74}}},
       {"spread 198: 1 of its items cannot be read (layer group 199 has no item list); left out", tika_kept,
        "object 199 has damaged chunk headers; its chunks left out"},
       "", tika_text},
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
       {"story 254: its text is damaged (unknown text segment header 0x0046 at 4); 400 characters kept, 327 lost"}, "",
       sample_text, true},
      {"a segment count of a story's text", *sample, {{857813, {0x05}}},
       {"story 225: its text is damaged (text segments hold 295 units, expected 261); 661 characters kept, 34 lost"}, "",
       sample_text, true},
      {"chunk headers of a story's text strand", *sample, {{856928, {0x6E}}},
       {"story 225: its text is damaged (object 228 has no chunk 0x261); 0 characters kept",
        "object 228 has damaged chunk headers; its chunks left out"},
       "", {"In the year 2066", "The cybernetic tree stood tall", "In the quiet embrace of the Tao"}, true},
      {"tag of a frame's story link", *sample, {{869517, {0xE1}}}, sample_kept({254}), "",
       {"Once upon a time in a sunny meadow", "The cybernetic tree stood tall", "In the quiet embrace of the Tao",
        "In the year 2066"},
       true},
      // The spread keeps its frames without its page: the story whose thread goes on in a frame on
      // the next spread is placed there, the others kept after the placed text.
      {"a chunk of the spread's page", *sample, {{850424, {0xC9}}},
       [&] {
         std::vector<std::string> w = {
             "spread 209: page 214 cannot be read (corrupt database: object 214 has no chunk 0x151); left out"};
         for (std::string& kept : sample_kept({225, 254, 316})) w.push_back(std::move(kept));
         w.push_back("object 214 has damaged chunk headers; its chunks left out");
         return w;
       }(),
       "", {"Once upon a time in a sunny meadow", "In the year 2066", "The cybernetic tree stood tall"}},
      // The item list of the spread's layer of frames: the lost items are counted, the stories
      // kept (the picture among them is gone).
      {"the spread's frames", *sample, {{849742, {0xFC}}},
       [&] {
         std::vector<std::string> w = {"spread 209: 7 of its items cannot be read (layer group 212 has no item list); left out"};
         for (std::string& kept : sample_kept({225, 254, 316, 356})) w.push_back(std::move(kept));
         return w;
       }(),
       "", sample_text},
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
      // The book's root: its spreads are found by class, its stories by the frames that show them
      // (the aside by its frame anchored in the table's story); the rest it held is left out.
      {"the book", book_whole, {}, {}, "", book_text, true},
      {"the book's root chunk headers", book_root_headers, {},
       with(book_from_frames, {"object 1 has damaged chunk headers; its chunks left out"}), "", book_text, true},
      {"the book's root index entry", book_root_lost, {},
       with(book_from_frames, {"object 1 (no class) cannot be read: object 1 has no data; left out"}), "", book_text,
       true},
      {"the book's root holding no chunk", book_root_empty, {},
       with(book_from_frames, {"object 1 holds no chunks; its lists left out"}), "", book_text, true},
      {"count of the book's story list past its chunk", book_story_count, {},
       with({"the document's story list is damaged (list of 5 at 4 is too long); the stories of its frames are read "
             "from them"},
            book_from_frames),
       "", book_text, true},
      {"count of the book's spread list past its chunk", book_spread_count, {},
       {"the document's spread list is damaged (list of 9 at 4 is too long); its spreads found by class"}, "", book_text,
       true},
      {"count of the book's layer list past its chunk", book_layer_count, {},
       {"the document's layer list is damaged (list of 5 at 4 is too long); its layers left out"}, "", book_text, true},
      {"the book's active layer cut short", book_active_short, {},
       {"the document's active layer is damaged (chunk data ends while reading bytes at 0); left out"}, "", book_text,
       true},
      // A damaged run length in the book's record of anchored objects (the gap before the
      // footnote, in piece 519) costs no entry and no character.
      {"a run length of the book's anchored objects", book_run_length, {},
       {"story 500: one run of its record of anchored objects is damaged; the runs after it kept in place"}, "",
       book_text, true},
      {"the owner of the book's footnote text renamed into its note", book_footnote_renamed, {},
       {"story 500: footnote 540 owns no text range and note 541 owns 1; the footnote written empty"}, "", book_text, true},
      // The record of the book's table story damaged: the story is left out; the aside whose only
      // frame is anchored in it is kept after the placed text and named.
      {"the record of the book's table story", book_table_story, {},
       {"story 600 left out: corrupt database: object 600 has no chunk 0x223",
        "story 700 has no readable first frame; its text kept after the placed text",
        "object 600 has damaged chunk headers; its chunks left out"},
       "",
       {"Chapter one opens on a windswept northern harbour", "By winter the harbour lay frozen and very still",
        "An aside about the harbour pilots guild"},
       true},
      // An entry on a character not its anchor is written there, its anchor in the character's place.
      {"the book's table anchor changed into another character", book_table_anchor, {},
       {"story 600: the character at 36 is not the anchor of table 620; taken as its anchor"}, "", book_text, true},
      // The entries tell which record lost its characters: the table and the frame stay on theirs.
      {"the book's first record of the table story cut to nothing", book_record_cut, {},
       {"story 600 stores 153 characters but 129 were read; the rest left out"}, "",
       {book_text[0], book_text[1], "ry crossing", book_text[3], book_text[4]}, true},
      {"the length the book's table story lists for its first piece cut to nothing", book_listed_cut, {},
       {"story 600: its list of text pieces gives piece 611 a damaged length; the piece read whole and the later "
        "pieces kept in place"},
       "", book_text, true},
      // The text frame's horizontal position (chunk 337 of the spline) far off the page.
      {"frame on the pasteboard", *tika, {{830018, {0, 0, 0, 0, 0, 0x88, 0xB3, 0x40}}}, {}, ""},
      // The location words of two stories' segments swapped: each object holds the other's data.
      {"two stories' index entries swapped", *sample, {{1093932, {0xAE, 0, 2, 0, 21, 0, 0, 0}}, {1094396, {0xAE, 0, 4, 0, 19, 0, 0, 0}}},
       {"story 225: its object holds the text of story 254 (its text ranges name it); read as story 254",
        "story 254: its object holds the text of story 225 (its text ranges name it); read as story 225"},
       "", sample_text, true},
      // The flyer shows each of its texts four times, each copy a story of its own.
      {"the flyer", *flyer, {}, {}, "", {}, true, flyer_whole},
      // A strand entry of a story's list changed into a piece of another story, or into another
      // story: that object is left to its owner.
      {"a strand entry of a flyer story naming another story's piece", *flyer, {{296194, {0xFF}}},
       {"story 208: its list of strands names piece 255; passed over"}, "", {}, true, flyer_whole},
      {"a strand entry of a flyer story naming another story", *flyer, {{960428, {0x06}}},
       {"story 1360: its list of strands names story 1619; passed over",
        "story 1360 stores 46 characters but 0 were read; the rest left out"},
       "", {}, true, with_copies(kCalliope, 3)},
      // The text strand's record read from the wrong place: the story it cost is named.
      {"the segment entry of a flyer story's text strand", *flyer, {{1118400, {0x43}}},
       {"story 1405 stores 24 characters but 0 were read; the rest left out",
        "story 1427: piece 1436 is listed twice; passed over", "object 1408 has damaged chunk headers; its chunks left out"},
       "", {}, true, with_copies(kPillow, 3)},
      // A piece entry of a text strand changed into another story's text strand: the piece's text
      // is lost, the strand left to its story.
      {"a piece entry of a flyer story naming another story's text strand", *flyer, {{224284, {0x06}}},
       {"story 1427: its text is damaged (object 1697 (class 0x234) is no piece); 0 characters kept, 20 lost"}, "", {},
       true, with_copies(kNed, 3)},
      // A frame's child entry changed into the frame's story: the entry is lost, the story is not.
      {"a child entry of a flyer frame naming a story", *flyer, {{219287, {0x7D}}},
       {"object 1405 (class 0x201) is not a page item; left out",
        "story 1405 has no readable first frame; its text kept after the placed text"},
       "", {}, true, flyer_whole},
      // A frame's child entry changed into a group another item holds: the group stays with the
      // item its own record names, which lists it too.
      {"a child entry of a flyer frame naming another item's group", *flyer, {{1041986, {0x06}}},
       {"item 1380 lists item 1638, which item 1526 holds; left to it",
        "story 1383 has no readable first frame; its text kept after the placed text"},
       "", {}, true, flyer_whole},
      // The root's record lost: the story whose only frame's link went with it is found by its class.
      {"the segment entry of the flyer's root", *flyer, {{61449, {0x01}}}, flyer_root_lost, "", {}, true, flyer_whole},
      {"a two-page spread", two_pages, {}, {}, "", both_pages, true},
      // A page lost from a spread that keeps another: the frames that stood on it count as on the
      // page left.
      {"class of the left page", left_page_lost, {},
       {"spread 100: page 110 cannot be read (no class); its items placed on page 111"}, "", both_pages, true},
      {"class of the right page", right_page_lost, {},
       {"spread 100: page 111 cannot be read (no class); its items placed on page 110"}, "", both_pages, true},
      {"entry of the right page in its layer's item list", right_page_unlisted, {},
       {"spread 100: page 111 cannot be read (its layer lists object 238 (no class) in its place); its items placed "
        "on page 110"},
       "", both_pages, true},
      {"class of the right page, kept as older versions keep it", older_right_page_lost, {},
       {"spread 100: page 111 cannot be read (no class); its items placed on page 110"}, "", both_pages, true},
      // A frame whose entry in the list is damaged is read from its own record, which names the
      // layer group.
      {"entry of the right frame in its layer's item list", right_frame_unlisted, {},
       {"spread 100: its layer lists object 238 (no class) in the place of item 130; the item read there"}, "",
       both_pages, true},
      // An entry that names an object of another kind leaves that object to its owner.
      {"entry of the right page naming a text piece", page_entry_names_piece, {},
       {"spread 100: page 111 cannot be read (its layer lists object 611 (class 0x27f) in its place); its items "
        "placed on page 110"},
       "", both_pages, true},
      {"entry of the layer naming a text piece", layer_entry_names_piece, {},
       {"spread 100: its layers list object 611 (class 0x27f), which is no layer group; left out",
        "story 500 has no readable first frame; its text kept after the placed text",
        "story 600 has no readable first frame; its text kept after the placed text"},
       "", both_pages},
      // A damaged text piece costs its own characters; the later pieces are read at their starts.
      {"records of the second of four text pieces", second_piece_lost, {},
       {"story 500: its text is damaged (object 512 has no chunk 0x262); 89 characters kept, 29 lost"}, "",
       chapter_kept, true},
      {"a segment header of the first text piece", first_piece_header, {},
       {"story 500: its text is damaged (unknown text segment header 0x0046 at 4); 90 characters kept, 28 lost"}, "",
       {"Second piece lost to damage.", "Third piece read at its start.", "Fourth piece ends the chapter."}, true},
      {"a text piece holding the anchor of a frame of another story", aside_anchor_lost, {},
       {"story 500: its text is damaged (object 511 has no chunk 0x262); 31 characters kept, 40 lost; anchored object "
        "700 kept at the gap"},
       "", {"An aside that travels with its anchor", "The second piece is kept whole.", "The right page holds another"},
       true},
      // Damage to what an anchored entry names costs that entry.
      {"entries anchored in a story", anchored_whole, {}, {}, "", anchored_kept, true},
      {"item count of an anchored object's holder", holder_count, {},
       {"story 500: anchored object 700 left out: corrupt database: list of 255 at 12 is too long"}, "", anchored_kept,
       true},
      {"a text variable instance", variable_lost, {},
       {"story 500: text variable 720 left out: corrupt database: object 720 has no data"}, "", anchored_kept, true},
      {"the record of a note", note_lost, {},
       {"story 500: note 730 left out: corrupt database: object 730 has no chunk 0xa412"}, "", anchored_kept, true},
      {"a page reference", reference_lost, {},
       {"story 500: page reference 740 left out: corrupt database: object 740 has no data"}, "", anchored_kept, true},
      {"a hyperlink's destination", destination_lost, {},
       {"story 500: hyperlink 750 left out: corrupt database: object 760 has no data"}, "", anchored_kept, true},
      {"an endnote marker", endnote_lost, {},
       {"story 500: endnote marker 770 left out: corrupt database: object 770 has no data"}, "", anchored_kept, true},
      // The placed story read from the empty one's object holds nothing; its own text, read from
      // the other object, is named and placed.
      {"index entries of a placed story and an empty one swapped", swapped, {},
       {"story 600: its object holds the text of story 500 (its text ranges name it); read as story 500"}, "",
       {"The left page holds this story"}, true},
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
        if (d.code == "INDD001") {
          if (d.severity != udm::Severity::Info) indd_warnings.push_back(d.message);
        }
        else EXPECT_NE(d.severity, udm::Severity::Warning) << d.code << " " << d.message;
        EXPECT_FALSE(d.message.starts_with("story n ")) << d.message;
        EXPECT_FALSE(names_package_id(d.message)) << d.code << " " << d.message;
      }
      for (const docx::DocxDiagnostic& d : converted->docx_diagnostics)
        EXPECT_FALSE(names_package_id(d.message)) << d.code << " " << d.message;
      EXPECT_EQ(indd_warnings, c.warnings);
      const std::string xml = qmtest::zip_entry_text(converted->docx, "word/document.xml");
      // What is left out leaves nothing in its place: no object mark, no page number field.
      EXPECT_EQ(xml.find("\xEF\xBF\xBC"), std::string::npos);
      EXPECT_EQ(xml.find(" PAGE "), std::string::npos);
      for (const auto& [text, n] : c.copies) EXPECT_EQ(qmtest::count_of(xml, text), n) << text;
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
