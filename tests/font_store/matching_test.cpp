/*
 * Checks which installed face stands in for a font that a document names, and what the answer's
 * note, bold and italic flags say about the choice. Real font files are read into a FontSetup,
 * family records (and, where characters matter, text) are put into a small document, and
 * match_font_face is asked for a family and style. The fixture reads its fonts once and shares
 * that setup between its tests, which change copies of it; a copy still shares the caches by
 * pointer, so a test that needs an answer worked out anew must put in a new cache. The last tests
 * check tie-breaking with made-up faces and the reading of weights and classes from names.
 */
#include "fonts/matching.h"

#include <gtest/gtest.h>

#include "fonts/faces.h"
#include "fonts/folders.h"
#include "fonts/metrics.h"
#include "fonts_test_util.h"

namespace {
namespace fs = std::filesystem;
using namespace fonttest;
using fonts::FaceChoice;

std::shared_ptr<const std::vector<fonts::FontFace>> faces_list(std::vector<fonts::FontFace> faces) {
  return std::make_shared<const std::vector<fonts::FontFace>>(std::move(faces));
}

// The fonts block of a machine whose installed fonts are the given files.
fonts::FontSetup installed(const std::vector<fs::path>& files) {
  // Starts from an empty font map, so that no family is mapped unless a test adds an entry. The
  // caller may still add paths for fonts that are not installed, which makes their widths readable
  // without making them candidates.
  fonts::FontSetup setup = fonts::new_font_map();
  std::vector<fonts::FontFace> faces;
  for (const fs::path& f : files) {
    auto bytes = bytes_of(f);
    for (auto& face : fonts::read_font_faces(bytes)) {
      // The path is stored before the face is moved away on the next line. try_emplace keeps the
      // first file seen for a PostScript name, so the order of the files matters for duplicates; a
      // face without such a name is still listed but gets no path. A .ttc file yields several
      // faces, which then share one path.
      if (face.postscript_name) setup.face_paths.try_emplace(fonts::font_name_key(*face.postscript_name), f);
      faces.push_back(std::move(face));
    }
  }
  setup.installed_faces = faces_list(std::move(faces));
  return setup;
}

std::vector<fs::path> nanum_and_noto() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator("/usr/share/fonts/truetype/nanum")) files.push_back(e.path());
  // A directory is iterated in no particular order, so the files are sorted to give the same list
  // of faces, and the same first file for a repeated name, on each run. The Noto files are added
  // after the sort and stay last.
  std::sort(files.begin(), files.end());
  files.push_back(kNotoSans);
  files.push_back("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc");
  return files;
}

// The PostScript name has no default, so a caller must say std::nullopt when the family and style
// names alone are to decide.
udm::IdmlFont font(std::string name, std::string style, std::optional<std::string> ps,
                   std::optional<std::string> native = std::nullopt) {
  udm::IdmlFont f;
  f.name = std::move(name);
  f.font_style_name = std::move(style);
  f.post_script_name = std::move(ps);
  f.font_style_name_native = std::move(native);
  return f;
}

// A document of one paragraph: one run of the text in the family.
udm::Document one_run_document(const std::string& family, const std::string& text) {
  udm::Document doc = udm::Document::make("idml");
  udm::TextRun run{udm::content::Text{text}};
  // This attribute ties the text to the family: the characters of the run count as the ones the
  // family has to hold.
  run.attrs.insert("AppliedFont", family);
  udm::Paragraph p;
  p.runs.push_back(std::move(run));
  doc.sections.resize(1);
  doc.sections[0].body.emplace_back(std::move(p));
  return doc;
}

// Assigning replaces the family's earlier records, so all styles of a family must be passed in one
// call.
void add_family(udm::Document& doc, const std::string& family, std::vector<udm::IdmlFont> fonts) {
  doc.fonts[family] = udm::IdmlFontFamily{family, std::move(fonts)};
}

// The setup is static because reading every font file for each test would be slow, while doc is a
// plain member and so starts empty in each test. A test that needs other maps, paths or faces
// copies *setup_ first; a change to the shared object itself would reach the tests that run after
// it.
class Matching : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setup_ = new fonts::FontSetup(installed(nanum_and_noto())); }
  // Each test is a conversion of its own: the caches that hold one document's answers start empty
  // (a test's document may take the address of the one before).
  void SetUp() override {
    setup_->usage_cache = std::make_shared<fonts::UsageCache>();
    setup_->match_cache = std::make_shared<fonts::MatchCache>();
  }
  static void TearDownTestSuite() { delete setup_; }
  static fonts::FontSetup* setup_;
  udm::Document doc = udm::Document::make("idml");
};
fonts::FontSetup* Matching::setup_ = nullptr;

// Answers are shared between documents only where everything they depend on is the same: the
// family's records in each document, the font map, and the list of installed faces.
TEST_F(Matching, AnswersSharedOnlyForTheSameRecords) {
  // Both documents use the same family and style names and differ only in the PostScript name,
  // which alone says the class: ZapfSans gives sans, ZapfSerif gives serif. Both questions go
  // through one match cache, so an answer kept under family and style alone would come back
  // wrongly for the second document.
  udm::Document sans = udm::Document::make("idml"), serif = udm::Document::make("idml");
  add_family(sans, "Zapf Fancy", {font("Zapf Fancy", "Bold", "ZapfSans-Bold")});
  add_family(serif, "Zapf Fancy", {font("Zapf Fancy", "Bold", "ZapfSerif-Bold")});
  auto in_sans = fonts::match_font_face(*setup_, "Zapf Fancy", "Bold", sans);
  auto in_serif = fonts::match_font_face(*setup_, "Zapf Fancy", "Bold", serif);
  ASSERT_TRUE(in_sans && in_serif && in_sans->note && in_serif->note);
  EXPECT_TRUE(in_sans->note->starts_with("sans weight 700")) << *in_sans->note;
  EXPECT_TRUE(in_serif->note->starts_with("serif weight 700")) << *in_serif->note;
  // A font map that names the family decides it, whatever was answered before.
  fonts::FontSetup mapped = *setup_;
  // The copy still points to the cache that holds the two answers above; a new one makes sure that
  // the map is what decides here.
  mapped.match_cache = std::make_shared<fonts::MatchCache>();
  mapped.map["Zapf Fancy"] = fonts::Target::name("Mapped");
  EXPECT_EQ(fonts::match_font_face(mapped, "Zapf Fancy", "Bold", sans), std::nullopt);
  // The same answers from a list of installed faces of their own, asked in the other order.
  fonts::FontSetup fresh = installed(nanum_and_noto());
  // Serif is asked first this time, so an answer that depended on which document came first would
  // differ. The comparison covers the whole choice, with its note and flags.
  EXPECT_EQ(fonts::match_font_face(fresh, "Zapf Fancy", "Bold", serif), in_serif);
  EXPECT_EQ(fonts::match_font_face(fresh, "Zapf Fancy", "Bold", sans), in_sans);
  // Another list of installed faces has answers of its own.
  fonts::FontSetup only_dejavu = installed({kDejaVuSerif});
  auto in_dejavu = fonts::match_font_face(only_dejavu, "Zapf Fancy", "Bold", serif);
  ASSERT_TRUE(in_dejavu);
  EXPECT_EQ(in_dejavu->name, "DejaVu Serif");
}

TEST_F(Matching, InstalledUnderItsOwnName) {
  // The records spell the names unlike the font files do: a hyphen in "Nanum-Gothic" and capitals
  // in "NANUMGOTHICBOLD" make no difference to the match. The third family has no PostScript name
  // at all and is found by its full name.
  add_family(doc, "Nanum Gothic", {font("Nanum Gothic", "Regular", "Nanum-Gothic"),
                                   font("Nanum Gothic", "Bold", "NANUMGOTHICBOLD")});
  add_family(doc, "Noto KR", {font("Noto KR", "Regular", "NotoSansCJK-KR-Regular")});
  add_family(doc, "By Full Name", {[] {
                 auto f = font("By Full Name", "Regular", std::nullopt);
                 f.full_name = "Nanum Myeongjo Regular";
                 return f;
               }()});
  // A choice without a note means that the font itself is installed and nothing was substituted.
  // With no style given, the Regular record is taken. For Bold the name stays "NanumGothic" and
  // the bold flag tells the two files apart.
  EXPECT_EQ(fonts::match_font_face(*setup_, "Nanum Gothic", std::nullopt, doc), (FaceChoice{"NanumGothic", {}, false, false}));
  EXPECT_EQ(fonts::match_font_face(*setup_, "Nanum Gothic", "Bold", doc), (FaceChoice{"NanumGothic", {}, true, false}));
  EXPECT_EQ(fonts::match_font_face(*setup_, "Noto KR", "Regular", doc), (FaceChoice{"Noto Sans CJK KR", {}, false, false}));
  EXPECT_EQ(fonts::match_font_face(*setup_, "By Full Name", "Regular", doc), (FaceChoice{"NanumMyeongjo", {}, false, false}));
}

TEST_F(Matching, NothingWithoutInstalledFacesOrForMappedFamilies) {
  add_family(doc, "Nanum Gothic", {font("Nanum Gothic", "Regular", "NanumGothic")});
  add_family(doc, "Noto KR", {font("Noto KR", "Bold", "NotoSansKR-Bold")});
  fonts::FontSetup mapped = *setup_;
  mapped.map["Nanum Gothic"] = fonts::Target::name("Malgun Gothic");
  // This entry is neither the family name "Noto KR" nor the whole PostScript name
  // "NotoSansKR-Bold", only the part before the hyphen, and it must still keep the family from
  // being matched.
  mapped.map["NotoSansKR"] = fonts::Target::name("Dotum");
  EXPECT_EQ(fonts::match_font_face(mapped, "Nanum Gothic", "Regular", doc), std::nullopt);
  EXPECT_EQ(fonts::match_font_face(mapped, "Noto KR", "Bold", doc), std::nullopt);
  EXPECT_EQ(fonts::match_font_face(fonts::new_font_map(), "Nanum Gothic", "Regular", doc), std::nullopt);
}

TEST_F(Matching, MeasuringFacesOwnInstalledOrSubstituted) {
  add_family(doc, "Nanum Gothic", {font("Nanum Gothic", "Regular", "NanumGothic")});
  add_family(doc, "Mystery Sans", {font("Mystery Sans", "Bold", "MysterySans-Bold")});
  add_family(doc, "Enigma Sans", {font("Enigma Sans", "Bold", "EnigmaSans-Bold")});
  add_family(doc, "No Name", {font("No Name", "Regular", std::nullopt)});
  // A copy, because page_faces is filled at the end of the test and must not leak into the setup
  // the other tests use.
  fonts::FontSetup setup = *setup_;
  fonts::PageFaces faces = fonts::measuring_faces(setup, doc);
  // The same faces from a fonts block that carries the installed faces' facts.
  fonts::FontSetup with_facts = setup;
  // With the old cache the answers would simply be repeated; a new one makes the matching run
  // again, this time on the facts computed beforehand, which must lead to the same faces.
  with_facts.match_cache = std::make_shared<fonts::MatchCache>();
  with_facts.installed_facts = fonts::installed_face_facts(*setup.installed_faces);
  EXPECT_EQ(fonts::measuring_faces(with_facts, doc), faces);
  // The installed face of the document's own name, mapped from its file.
  ASSERT_TRUE(faces.contains("nanumgothic"));
  // This face is loaded apart from the process-wide ones and is therefore another object, so the
  // two are compared by the advance of a letter and not by pointer.
  auto own = fonts::load_font_face(std::make_shared<const std::vector<uint8_t>>(bytes_of("/usr/share/fonts/truetype/nanum/NanumGothic.ttf")),
                                   "NanumGothic");
  EXPECT_EQ(fonts::measure_text_advance(*faces.at("nanumgothic"), U'A'), fonts::measure_text_advance(*own, U'A'));
  // A missing face measures with the installed face Word is given instead, bold as wanted.
  auto choice = fonts::match_font_face(setup, "Mystery Sans", "Bold", doc);
  ASSERT_TRUE(choice && choice->note && choice->bold);
  // Keys are PostScript names in lower case without the hyphen: "MysterySans-Bold" is found under
  // "mysterysansbold".
  ASSERT_TRUE(faces.contains("mysterysansbold"));
  const fonts::FontFace* chosen = nullptr;
  // The choice carries a display name and a bold flag but no file, so the installed face is looked
  // up again by both to get its PostScript name, and through that its path.
  for (const fonts::FontFace& f : *setup.installed_faces)
    if (fonts::face_display_name(f.family, f.subfamily) == choice->name && f.subfamily.starts_with("Bold")) chosen = &f;
  ASSERT_TRUE(chosen && chosen->postscript_name);
  auto expected = fonts::shared_font_face(*setup.face_path(fonts::font_name_key(*chosen->postscript_name)), *chosen->postscript_name);
  EXPECT_EQ(faces.at("mysterysansbold"), expected);  // one face for the process
  EXPECT_EQ(fonts::match_font_face(setup, "Enigma Sans", "Bold", doc), choice);
  EXPECT_EQ(faces.at("enigmasansbold"), expected);  // the same substitute, the same face
  EXPECT_EQ(faces.size(), 3u);                        // a font without a PostScript name gets none
  // The font store's own face comes first.
  setup.page_faces.emplace("nanumgothic", own);
  EXPECT_EQ(fonts::measuring_faces(setup, doc).at("nanumgothic"), own);
}

TEST_F(Matching, NativeStyleNameSelectsTheRecordAndItsStyle) {
  add_family(doc, "윤고딕", {font("윤고딕", "Regular", "YoonGothic-Regular", "보통"),
                            font("윤고딕", "Bold", "YoonGothic-Bold", "굵게")});
  // "굵게" is only the native style name of the second record. It has to find that record, whose own
  // style "Bold" then gives the weight of 700 in the note.
  auto c = fonts::match_font_face(*setup_, "윤고딕", "굵게", doc);
  ASSERT_TRUE(c && c->note);
  EXPECT_TRUE(c->note->starts_with("sans weight 700 → ")) << *c->note;
}

TEST_F(Matching, KoreanSansFromTheStoreFileByHangulWidth) {
  add_family(doc, "Noto Sans CJK KR", {font("Noto Sans CJK KR", "Bold", "NotoSansCJKkr-Bold")});
  // The document's bold face is put into the copy as a store face with a path, but not into the
  // installed list, which has just the Regular Noto Sans file. The matcher therefore knows the
  // wanted widths and still has to look for a substitute. The new width cache keeps what is
  // measured here apart from the shared setup.
  fonts::FontSetup setup = *setup_;
  setup.width_profiles = std::make_shared<fonts::WidthProfileCache>();
  // The collection holds a face for each of several regions, so the Korean one is picked by its
  // PostScript name. The key is that name in the normalized form used for lookups.
  for (auto& f : fonts::read_font_faces(bytes_of(kNotoSansBold)))
    if (f.postscript_name == "NotoSansCJKkr-Bold") setup.store_faces["notosanscjkkrbold"] = f;
  setup.face_paths["notosanscjkkrbold"] = kNotoSansBold;
  udm::Paragraph p;
  p.runs = {udm::TextRun{udm::content::Text{"한국어 문장"}}};
  p.runs[0].attrs.insert("AppliedFont", "Noto Sans CJK KR");
  doc.sections.resize(1);
  doc.sections[0].body.push_back(p);

  auto c = fonts::match_font_face(setup, "Noto Sans CJK KR", "Bold", doc);
  ASSERT_TRUE(c && c->note);
  auto wanted = fonts::average_advances(setup, "NotoSansCJKkr-Bold");
  ASSERT_TRUE(wanted && wanted->hangul);
  // The winner is a Hangul sans face within 200 of weight 700 (the store face's weight class).
  const fonts::FontFace* winner = nullptr;
  // The first face that fits both the name and the bold flag is kept, so a later face with the
  // same display name does not replace it.
  for (const auto& f : *setup.installed_faces)
    if (fonts::face_display_name(f.family, f.subfamily) == c->name && f.subfamily.starts_with("Bold") == c->bold &&
        !winner)
      winner = &f;
  ASSERT_TRUE(winner);
  EXPECT_TRUE(winner->has_hangul);
  // Within 200 of the wanted 700 means a weight of at least 500, which rules out a Regular face of
  // 400 even if its Hangul width is closer.
  EXPECT_GE(fonts::face_weight(*winner), 500);
  auto theirs = fonts::average_advances(setup, *winner->postscript_name);
  char widths[80];
  // The expected text is built from the measured widths, so the test does not depend on the font
  // version; the two decimals must be the same as in the note. With widths such as 0.92 the text
  // takes 47 bytes, the arrow counting three, so the buffer has room to spare.
  std::snprintf(widths, sizeof widths, "closest metrics: Hangul width %.2f → %.2f em)", *wanted->hangul, *theirs->hangul);
  EXPECT_EQ(*c->note, "sans weight 700 → " + c->name + " (sans, from the font file, " + widths);
  EXPECT_EQ(c->bold, winner->subfamily.starts_with("Bold"));
  EXPECT_FALSE(c->italic);
  // The document's usage was taken once, for this document.
  EXPECT_EQ(setup.usage_cache->document, &doc);
  // "한국어 문장" has three and two syllables; the space is not counted.
  EXPECT_EQ(setup.usage_cache->usage.at("Noto Sans CJK KR").hangul, 5);
}

TEST_F(Matching, ClassFallbacksWithoutMetrics) {
  add_family(doc, "Mystery", {font("Mystery", "Regular", "Mystery-Regular")});
  add_family(doc, "나눔손글씨 붓", {font("나눔손글씨 붓", "Regular", "NanumBrush")});
  add_family(doc, "Some Myeongjo", {font("Some Myeongjo", "Light Italic", "SomeMyeongjo-LightItalic")});

  // No file is known for these three families, so no widths can be compared and the notes end
  // after the class. "Mystery" says no class and is asked for without a style, which gives the
  // defaults: sans and weight 400.
  auto sans = fonts::match_font_face(*setup_, "Mystery", std::nullopt, doc);
  ASSERT_TRUE(sans);
  EXPECT_EQ(sans->note, "sans weight 400 → " + sans->name + " (sans)");

  auto hand = fonts::match_font_face(*setup_, "나눔손글씨 붓", "Regular", doc);
  ASSERT_TRUE(hand);
  // The note gives the wanted class first and the class of the chosen face in brackets.
  // Handwriting falls back to a sans face, the same one "Mystery" got at the same weight.
  EXPECT_EQ(hand->note, "handwriting weight 400 → " + hand->name + " (sans)");
  EXPECT_EQ(hand->name, sans->name);

  auto serif = fonts::match_font_face(*setup_, "Some Myeongjo", "Light Italic", doc);
  ASSERT_TRUE(serif);
  // "Light Italic" is read twice, once for the weight of 300 and once for the italic flag.
  EXPECT_EQ(serif->note, "serif weight 300 → " + serif->name + " (serif)");
  EXPECT_TRUE(serif->italic);
  EXPECT_TRUE(serif->name.starts_with("NanumMyeongjo") || serif->name.starts_with("Noto Serif CJK")) << serif->name;
}

TEST_F(Matching, LatinOnlyFontTakesALatinFaceOfItsClass) {
  std::vector<fs::path> files = nanum_and_noto();
  // Beside the expected face, the list has one that is too light, one that is slanted, one with
  // serifs and one that is narrow, so weight, slant, class and width each have something to turn
  // down.
  for (const char* f : {"NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "NimbusSans-BoldItalic.otf",
                        "NimbusRoman-Bold.otf", "NimbusSansNarrow-Bold.otf"})
    files.push_back(fs::path("/usr/share/fonts/opentype/urw-base35") / f);
  fonts::FontSetup setup = installed(files);
  // Only the path is added: the widths of the document's font can be measured, while the font
  // stays out of the installed list and cannot be chosen itself.
  setup.face_paths["dejavusansbold"] = kDejaVuSansBold;
  add_family(doc, "DejaVu Sans", {font("DejaVu Sans", "Bold", "DejaVuSans-Bold")});
  auto c = fonts::match_font_face(setup, "DejaVu Sans", "Bold", doc);
  ASSERT_TRUE(c && c->note);
  auto nimbus = fonts::average_advances(setup, "NimbusSans-Bold");
  char note[160];
  std::snprintf(note, sizeof note,
                "latin sans weight 700 → Nimbus Sans (latin sans, from the font file, closest metrics: Latin width "
                "%.2f → %.2f em)",
                *fonts::average_advances(setup, "DejaVuSans-Bold")->latin, *nimbus->latin);
  EXPECT_EQ(*c, (FaceChoice{"Nimbus Sans", note, true, false}));
}

// A monospaced coding face never stands in for proportional text, unless the document's own face
// is monospaced.
TEST_F(Matching, MonospacedFacesOnlyForMonospacedFonts) {
  add_family(doc, "윤고딕", {font("윤고딕", "Bold", "YoonGothic-Bold")});
  // The Nanum folder also holds the two Coding files, so monospaced faces are among the candidates
  // here and have to be passed over. Regular is asked for as well, although the family has a Bold
  // record only.
  for (const char* style : {"Regular", "Bold"}) {
    auto c = fonts::match_font_face(*setup_, "윤고딕", style, doc);
    ASSERT_TRUE(c) << style;
    EXPECT_EQ(c->name.find("Coding"), std::string::npos) << c->name;
    EXPECT_EQ(c->name.find("Mono"), std::string::npos) << c->name;
  }
  fonts::FontSetup coding = installed({"/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf",
                                       "/usr/share/fonts/truetype/nanum/NanumGothicCodingBold.ttf"});
  // With nothing but monospaced faces installed there is no answer at all, rather than a poor one.
  EXPECT_EQ(fonts::match_font_face(coding, "윤고딕", "Bold", doc), std::nullopt);
  add_family(doc, "Code KR", {font("Code KR", "Bold", "CodeKR-Bold")});
  // The monospaced file is entered as the store face of the document's own "CodeKR-Bold". This is
  // how the matcher learns that the wanted font is monospaced, and the Coding faces that were
  // refused just above become acceptable.
  for (auto& f : fonts::read_font_faces(bytes_of("/usr/share/fonts/truetype/nanum/NanumGothicCodingBold.ttf")))
    coding.store_faces["codekrbold"] = f;
  auto c = fonts::match_font_face(coding, "Code KR", "Bold", doc);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->name.starts_with("NanumGothicCoding")) << c->name;
}

// Latin serif families (no CJK word in an ASCII name) take a Latin serif face where one is
// installed, else a Hangul one of their class; CJK-named families keep to the Hangul faces.
TEST_F(Matching, LatinSerifFamiliesTakeLatinSerifFaces) {
  // These records have no PostScript name and no file, so the class can come from the family name
  // only.
  add_family(doc, "Minion Pro", {font("Minion Pro", "Regular", std::nullopt)});
  add_family(doc, "Times New Roman", {font("Times New Roman", "Bold", std::nullopt)});
  add_family(doc, "HY Serif KR", {font("HY Serif KR", "Regular", std::nullopt)});
  std::vector<fs::path> files = nanum_and_noto();
  files.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  files.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf");
  // A monospaced sans face is added as well; it must not win over the two serif faces.
  files.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  fonts::FontSetup latin = installed(files);
  auto minion = fonts::match_font_face(latin, "Minion Pro", "Regular", doc);
  ASSERT_TRUE(minion);
  EXPECT_EQ(*minion, (FaceChoice{"DejaVu Serif", "serif weight 400 → DejaVu Serif (serif)", false, false}));
  auto times = fonts::match_font_face(latin, "Times New Roman", "Bold", doc);
  ASSERT_TRUE(times);
  EXPECT_TRUE(times->name.starts_with("DejaVu Serif")) << times->name;
  EXPECT_TRUE(times->bold);
  auto hy = fonts::match_font_face(latin, "HY Serif KR", "Regular", doc);
  ASSERT_TRUE(hy);
  EXPECT_FALSE(hy->name.starts_with("DejaVu")) << hy->name;
  // Without a Latin serif face, a Hangul serif face, not a sans.
  auto hangul = fonts::match_font_face(*setup_, "Minion Pro", "Regular", doc);
  ASSERT_TRUE(hangul);
  EXPECT_TRUE(hangul->name.starts_with("NanumMyeongjo") || hangul->name.starts_with("Noto Serif CJK")) << hangul->name;
}

// A substitute holds the characters the document sets in the family: among the faces that hold
// them the class, weight and metric rules choose; when none holds them all, the rules' choice of
// what can be held stands and the note names the script left without a face.
TEST(MatchingHolds, SubstitutesHoldTheFamilysCharacters) {
  std::vector<fs::path> files = nanum_and_noto();
  files.push_back(kDejaVuSans);
  files.push_back(kDejaVuSerif);
  // Each case gives a family, its text, the start of the expected face name and the end of the
  // note. The DejaVu faces join the CJK ones so that text in Latin letters can be given a Latin
  // face.
  const fonts::FontSetup machine = installed(files);
  struct Case {
    const char* what;
    const char* family;
    const char* text;
    const char* chosen;  // the start of the chosen face's name
    const char* left;    // the end of the note
  } cases[] = {
      {"gothic with a Latin-looking name, kanji and kana", "A-OTF UD Shin Go NT Pr6", "縦書きの日本語文書、カタカナ",
       "Noto Sans CJK", ")"},
      {"kanji a Korean face holds too: the rules pick among all that hold them", "A-OTF UD Shin Go NT Pr6",
       "日本語の文章、カタカナ", "NanumBarunGothic", ")"},
      {"the same family setting only Latin letters keeps the Latin face", "A-OTF UD Shin Go NT Pr6", "Gothic text",
       "DejaVu Sans", ")"},
      {"a Korean face with some hanja lacks the Japanese forms", "Hiragino Sans", "図書館で新聞を読む", "Noto Sans CJK",
       ")"},
      {"mincho kanji: NanumMyeongjo has kana but no kanji", "A-OTF Shuei Mincho Pr6N", "吾輩は猫である", "Noto Serif CJK",
       ")"},
      {"mincho kana only: the serif face the rules pick holds them", "Kozuka Mincho Pro", "ひらがなとカタカナ",
       "NanumMyeongjo", ")"},
      {"Syriac, which no installed face holds", "Estrangelo Edessa", "ܫܠܡܐ ܥܠܡܐ", "DejaVu Sans",
       "), Syriac characters left without a face"},
      {"Hangul held, Syriac not", "윤고딕 100", "한국어 ܫܠܡܐ", "Nanum", "), Syriac characters left without a face"},
      {"one kanji no face has", "A-OTF Shuei Mincho Pr6N", "漢字\U00030000", "Noto Serif CJK",
       "), some Han characters left without a face"},
      {"Syriac and Hangul in a Latin family", "Estrangelo Edessa", "ܫܠܡܐ ܫܠܡܐ 한", "Nanum",
       "), Syriac characters left without a face"},
  };
  for (const Case& c : cases) {
    fonts::FontSetup setup = machine;
    // Both caches are new for each case. Several cases use the same family with other text, and
    // each case's document may lie at the address of the one before, so counts or answers kept
    // from an earlier case could be taken for this one's.
    setup.usage_cache = std::make_shared<fonts::UsageCache>();
    setup.match_cache = std::make_shared<fonts::MatchCache>();
    udm::Document doc = one_run_document(c.family, c.text);
    add_family(doc, c.family, {font(c.family, "Regular", std::nullopt)});
    auto choice = fonts::match_font_face(setup, c.family, "Regular", doc);
    ASSERT_TRUE(choice && choice->note) << c.what;
    EXPECT_TRUE(choice->name.starts_with(c.chosen)) << c.what << ": " << choice->name;
    // A note about missing characters goes after the closing bracket, so an ending of ")" also
    // proves that nothing was left out. The wording tells two cases apart: "Syriac characters"
    // when none of the script is held, "some Han characters" when 漢字 is held but U+30000 is not.
    EXPECT_TRUE(choice->note->ends_with(c.left)) << c.what << ": " << *choice->note;
  }
}

TEST(MatchingTies, NameThenFamilySize) {
  udm::Document doc = udm::Document::make("idml");
  add_family(doc, "DejaVu Sans", {font("DejaVu Sans", "Bold", "DejaVuSans-Bold")});
  fonts::FontSetup setup = installed({"/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf"});
  setup.face_paths["dejavusansbold"] = kDejaVuSansBold;
  fonts::FontFace nimbus = setup.installed_faces->front();
  // Equal scores and equal weights: the display name that sorts first.
  fonts::FontFace zeta = nimbus, alpha = nimbus;
  zeta.family = "Zeta Sans", alpha.family = "Alpha Sans";
  setup.installed_faces = faces_list({zeta, alpha});
  EXPECT_EQ(fonts::match_font_face(setup, "DejaVu Sans", "Bold", doc)->name, "Alpha Sans");

  // Without metrics: the closest weight, then the family with more candidate faces.
  auto hangul_face = [](std::string family, std::string sub, uint16_t weight) {
    fonts::FontFace f{std::move(family), std::move(sub)};
    f.weight = weight;
    f.has_hangul = true;
    return f;
  };
  setup.installed_faces = faces_list({hangul_face("Solo Gothic", "Regular", 400), hangul_face("Big Gothic", "Regular", 400),
                                      hangul_face("Big Gothic", "Bold", 700), hangul_face("Near Gothic", "Medium", 500),
                                      hangul_face("Slanted Gothic", "Italic", 400),
                                      hangul_face(".Hidden Gothic", "Regular", 400)});
  add_family(doc, "Plain", {font("Plain", "Regular", std::nullopt)});
  // At weight 400 Solo Gothic and Big Gothic are equally close, and Big Gothic wins with two faces
  // against one. The slanted face and the one whose name starts with a dot have the same weight
  // but are not taken.
  EXPECT_EQ(fonts::match_font_face(setup, "Plain", "Regular", doc)->name, "Big Gothic");
  // The family has a Regular record only, yet the style asked for sets the weight. Medium wants
  // 500, which Near Gothic meets exactly. Black wants 900: the Bold of 700 is 200 away and the
  // Medium 400 away, so Big Gothic is chosen again, now with the bold flag.
  EXPECT_EQ(fonts::match_font_face(setup, "Plain", "Medium", doc)->name, "Near Gothic Medium");
  EXPECT_EQ(fonts::match_font_face(setup, "Plain", "Black", doc)->name, "Big Gothic");
  EXPECT_EQ(fonts::match_font_face(setup, "Plain", "Black", doc)->bold, true);
}

TEST(MatchingWords, WeightsItalicsAndClasses) {
  struct W {
    const char* text;
    uint16_t weight;
  } weights[] = {{"ExtraLight", 200}, {"SemiBold", 600}, {"Heavy", 900}, {"Book", 400},     {"Extra Bold", 800},
                 {"Something", 100},  {"Demi", 600},     {"Black", 900}, {"Bold", 700},     {"ULTRA-LIGHT", 200},
                 {"Medium", 500},     {"Light", 300},    {"Regular", 400}, {"Hairline", 100}};
  // Longer words must be tried before the ones they contain: "ExtraLight" is 200 and not the 300
  // of "Light", "SemiBold" 600 and not 700. Case, spaces and hyphens do not matter. Words are also
  // found inside others: "Something" contains "thin" and gives 100.
  for (const auto& w : weights) EXPECT_EQ(fonts::font_weight_from_name(w.text), w.weight) << w.text;
  EXPECT_TRUE(fonts::is_italic_style("Bold Oblique"));
  EXPECT_TRUE(fonts::is_italic_style("ITALIC"));
  EXPECT_FALSE(fonts::is_italic_style("Regular"));

  using fonts::FontClass;
  struct C {
    const char* family;
    std::optional<FontClass> cls;
  } classes[] = {{"윤명조 120", FontClass::Serif}, {"HY견고딕", FontClass::Sans}, {"Brush Script", FontClass::Handwriting},
                 {"Sans Serif Pen", FontClass::Handwriting}, {"SM신신명조", FontClass::Serif}, {"Arial", std::nullopt},
                 {"Minion Pro", FontClass::Serif}, {"Times New Roman", FontClass::Serif}, {"Century Gothic", FontClass::Sans},
                 {"Adobe Garamond", FontClass::Serif}, {"Myriad Pro", std::nullopt},
                 // English words count where a word begins, not inside one
                 {"Open Sans", FontClass::Sans}, {"OpenSymbol", std::nullopt}, {"NanumPen", FontClass::Handwriting},
                 {"HGMinchoE", FontClass::Serif}, {"나눔손글씨 펜", FontClass::Handwriting}, {"Chandler", std::nullopt},
                 {"SANS-SERIF", FontClass::Sans}};
  // Where a name holds several class words, handwriting wins over sans and sans over serif, so
  // "Sans Serif Pen" is handwriting and "SANS-SERIF" is sans. "OpenSymbol" and "Chandler" contain
  // "pen" and "hand" in the middle of a word and get no class, while the capital in "NanumPen"
  // starts a new word.
  for (const auto& c : classes) EXPECT_EQ(fonts::font_class_words(c.family, std::nullopt), c.cls) << c.family;
  // Any of a font's names may say its class; handwriting before sans before serif, whichever
  // name says it.
  struct S {
    const char* family;
    const char* name;
    const char* full_name;
    const char* postscript_name;
    std::optional<FontClass> cls;
  } styles[] = {{"Times", "", "", "Gothic-Regular", FontClass::Sans},
                {"Serif Display", "Serif Display", "", "SerifDisplay-BrushRegular", FontClass::Handwriting},
                {"HY", "", "HY견명조", "", FontClass::Serif},
                {"Arial", "Arial", "Arial Bold", "Arial-BoldMT", std::nullopt},
                {"Open", "OpenSymbol", "Chandler Pro", "ChandlerPro-Bo", std::nullopt},
                {"", "", "", "XBOOKMAN", std::nullopt},
                {"", "", "", "XBookman", FontClass::Serif}};
  // The last two rows show where a word begins: in "XBookman" the capital followed by small
  // letters starts one, but "XBOOKMAN" is a single run of capitals and gives no class.
  for (const auto& c : styles)
    EXPECT_EQ(fonts::font_style_class(c.family, c.name, c.full_name, c.postscript_name), c.cls) << c.postscript_name;

  fonts::FontFace f{"Plain"};
  f.family_class = 10;
  EXPECT_EQ(fonts::face_class(f), FontClass::Handwriting);
  f.family_class = 5;
  EXPECT_EQ(fonts::face_class(f), FontClass::Serif);
  // family_class goes back to 0 so that panose alone decides. The first panose number stays 2 in
  // both checks, so it is the second that separates sans from serif. With both at 0, and a family
  // name without a class word, no class is left.
  f.family_class = 0, f.panose = {2, 11};
  EXPECT_EQ(fonts::face_class(f), FontClass::Sans);
  f.panose = {2, 4};
  EXPECT_EQ(fonts::face_class(f), FontClass::Serif);
  f.panose = {0, 0};
  EXPECT_EQ(fonts::face_class(f), std::nullopt);

  fonts::FontFace named{"Nanum Square", "ExtraBold"};
  EXPECT_EQ(fonts::face_weight(named), 800);  // 400 in OS/2, the name says more
  // A weight other than 400 is taken from the face as it is: 300 stands, although "ExtraBold" in
  // the name would say 800.
  named.weight = 300;
  EXPECT_EQ(fonts::face_weight(named), 300);
}

}  // namespace
