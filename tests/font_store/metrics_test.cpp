#include "fonts/metrics.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/utf8.h"
#include "support/xml.h"
#include "support/zip.h"

#include "font_builder.h"
#include "fonts/faces.h"
#include "fonts_test_util.h"
#include "test_files.h"

namespace {
using namespace fonttest;

fonts::SharedBytes shared(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

TestFont korean_font() {
  TestFont f;
  f.family = "Test Gothic";
  f.postscript = "TestGothic-Regular";
  f.glyphs = {{U' ', 250}, {U'0', 600}, {U'.', 300}, {U'A', 640}, {0xD55C, 920}, {0x3000, 1000}};
  f.os2.typo_ascender = 880;
  f.os2.typo_descender = -120;
  return f;
}

TEST(LoadFontFace, VerticalMetrics) {
  struct Case {
    const char* what;
    TestFont font;
    double cap, x, line, em_top, body_top, body_height;
  };
  TestFont latin;
  latin.glyphs = {{U'A', 600}};
  latin.line_gap = 100;
  latin.os2.cap_height = 700;
  latin.os2.x_height = 480;
  TestFont korean = korean_font();
  TestFont korean_base = korean_font();
  korean_base.base = base_table(-120);
  TestFont korean_short_os2 = korean_font();
  korean_short_os2.os2.length = 78;  // too short for version 4
  TestFont latin_base = latin;
  latin_base.base = base_table(-100);
  const Case cases[] = {
      {"Latin face with heights", latin, 0.7, 0.48, 1.1, 0.85, 0.85, 1.0},
      {"Korean face: typographic body", korean, 0.7, 0.5, 1.3, 0.85, 0.88, 1.0},
      {"Korean face with a BASE table", korean_base, 0.7, 0.5, 1.3, 0.88, 0.88, 1.0},
      {"Korean face, OS/2 short for its version", korean_short_os2, 0.7, 0.5, 1.3, 0.85, 0.85, 1.0},
      {"Latin face with a BASE table", latin_base, 0.7, 0.48, 1.1, 0.9, 0.9, 1.0},
  };
  for (const auto& c : cases) {
    auto face = fonts::load_font_face(shared(build(c.font)), c.font.postscript);
    ASSERT_TRUE(face) << c.what;
    EXPECT_NEAR(face->cap_height(), c.cap, 1e-9) << c.what;
    EXPECT_NEAR(face->x_height(), c.x, 1e-9) << c.what;
    EXPECT_NEAR(face->line_height(), c.line, 1e-9) << c.what;
    EXPECT_NEAR(face->em_box_top(), c.em_top, 1e-9) << c.what;
    EXPECT_NEAR(face->body_top(), c.body_top, 1e-9) << c.what;
    EXPECT_NEAR(face->body_height(), c.body_height, 1e-9) << c.what;
  }
}

TEST(LoadFontFace, FoundByNameOpenedWhenFirstMeasured) {
  // A face is found by its name alone and opened when it is first measured: one whose tables
  // the face reader refuses (no horizontal header) is found, and measures with the defaults.
  TestFont font = korean_font();
  Bytes bytes = build(font);
  const uint16_t tables = uint16_t(bytes[4] << 8 | bytes[5]);
  for (size_t i = 0; i < tables; ++i) {
    uint8_t* tag = bytes.data() + 12 + 16 * i;
    if (std::string_view(reinterpret_cast<const char*>(tag), 4) == "hhea") tag[3] = 'x';
  }
  auto face = fonts::load_font_face(shared(bytes), font.postscript);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->line_height(), 1.2);
  EXPECT_EQ(face->body_top(), 0.85);
  EXPECT_FALSE(fonts::measure_text_advance(*face, U'A'));
  // The whole face measures as before.
  auto whole = fonts::load_font_face(shared(build(font)), font.postscript);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(whole->line_height(), 1.3, 1e-9);
  EXPECT_NEAR(*fonts::measure_text_advance(*whole, U'A'), 0.64, 1e-9);
}

TEST(LoadFontFace, CollectionMemberByPostScriptKey) {
  auto bytes = shared(bytes_of(kNotoSans));
  auto kr = fonts::load_font_face(bytes, "Noto Sans CJK KR-Regular");  // differs in case and separators
  ASSERT_TRUE(kr);
  EXPECT_EQ(kr->face_index, 1u);
  EXPECT_NEAR(kr->em_box_top(), 0.88, 1e-9);  // ideographic baseline at -120 of 1000
  EXPECT_EQ(kr->bytes, bytes);
  EXPECT_EQ(fonts::load_font_face(bytes, "NotoSansCJKkr-Bold"), nullptr);
  EXPECT_EQ(fonts::load_font_face(shared(Bytes(100, 0)), "x"), nullptr);
}

TEST(MeasureTextAdvance, AdvancesSymbolMapsAndMisses) {
  TestFont sym;
  sym.glyphs = {{U'A', 700}};
  sym.symbol_cmap = true;  // "A" lives at U+F041
  auto symbol = fonts::load_font_face(shared(build(sym)), sym.postscript);
  ASSERT_TRUE(symbol);
  EXPECT_EQ(fonts::measure_text_advance(*symbol, U'A'), 0.7);
  EXPECT_EQ(fonts::measure_text_advance(*symbol, 0x100), std::nullopt);

  auto dejavu = fonts::load_font_face(shared(bytes_of(kDejaVuSans)), "DejaVuSans");
  ASSERT_TRUE(dejavu);
  EXPECT_EQ(fonts::measure_text_advance(*dejavu, U'A'), 1401.0 / 2048);
  EXPECT_EQ(fonts::measure_text_advance(*dejavu, U'A'), 1401.0 / 2048);  // from the cache
  EXPECT_EQ(fonts::measure_text_advance(*dejavu, 0xD55C), std::nullopt);
}

TEST(SpaceCharAdvance, Table) {
  auto face = fonts::load_font_face(shared(build(korean_font())), "TestGothic-Regular");
  ASSERT_TRUE(face);
  struct Case {
    char32_t c;
    std::optional<double> with_face, without;
  } cases[] = {
      {0x2002, 0.5, 0.5},         {0x2003, 1, 1},           {0x2004, 1.0 / 3, 1.0 / 3}, {0x2005, 0.25, 0.25},
      {0x2006, 1.0 / 6, 1.0 / 6}, {0x2007, 0.6, std::nullopt}, {0x2008, 0.3, std::nullopt}, {0x2009, 0.125, 0.125},
      {0x200A, 1.0 / 24, 1.0 / 24}, {0x00A0, 0.25, std::nullopt}, {0x202F, 0.25, std::nullopt}, {0x3000, 1, 1},
      {U'a', std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fonts::space_char_advance(c.c, face.get()), c.with_face) << std::hex << uint32_t(c.c);
    EXPECT_EQ(fonts::space_char_advance(c.c, nullptr), c.without) << std::hex << uint32_t(c.c);
  }
}

udm::Document document_with_fonts() {
  udm::Document doc = udm::Document::make("idml");
  doc.fonts["FontFamily/Noto"] = {
      "Noto Sans CJK KR",
      {{"Noto Sans CJK KR", "Regular", "NotoSansCJKkr-Regular"},
       {"Noto Sans CJK KR", "700", "NotoSansCJKkr-Bold"},
       {"Noto Sans CJK KR", "Light", std::nullopt}}};
  doc.fonts["FontFamily/NotoJP"] = {"Noto Sans CJK JP",
                                    {{"Noto Sans CJK JP", "Regular", "NotoSansCJKjp-Regular"},
                                     {"Noto Sans CJK JP", "Italic", "Noto-Sans-CJK-JP-Regular"}}};
  return doc;
}

TEST(LoadPageModeFaces, OneFacePerKeyAndOneReadPerFile) {
  udm::Document doc = document_with_fonts();
  fonts::FontFileMap files = {{"NotoSansCJKkr-Regular", kNotoSans},
                              {"NotoSansCJKjp-Regular", kNotoSans},
                              {"Noto-Sans-CJK-JP-Regular", kNotoSans},
                              {"NotoSansCJKkr-Bold", kNotoSans}};  // not in that file
  auto faces = fonts::load_page_mode_faces(doc, files);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces.at("notosanscjkkrregular")->face_index, 1u);
  EXPECT_EQ(faces.at("notosanscjkjpregular")->face_index, 0u);
  EXPECT_EQ(faces.at("notosanscjkkrregular")->data().data(), faces.at("notosanscjkjpregular")->data().data());
}

TEST(FindFontFace, ByAppliedFontAndFontStyle) {
  udm::Document doc = document_with_fonts();
  auto kr = fonts::load_font_face(shared(bytes_of(kNotoSans)), "NotoSansCJKkr-Regular");
  auto bold = fonts::load_font_face(shared(bytes_of(kNotoSansBold)), "NotoSansCJKkr-Bold");
  fonts::PageFaces faces = {{"notosanscjkkrregular", kr}, {"notosanscjkkrbold", bold}};
  auto attrs = [](std::initializer_list<std::pair<const char*, udm::PropertyValue>> kv) {
    udm::PropertyMap m;
    for (auto& [k, v] : kv) m.insert(k, v);
    return m;
  };
  struct Case {
    const char* what;
    udm::PropertyMap attrs;
    std::shared_ptr<const fonts::FaceMetrics> face;
  } cases[] = {
      {"no style is Regular", attrs({{"AppliedFont", "FontFamily/Noto"}}), kr},
      {"a numeric style", attrs({{"AppliedFont", "FontFamily/Noto"}, {"FontStyle", 700}}), bold},
      {"by family name", attrs({{"AppliedFont", "Noto Sans CJK KR"}, {"FontStyle", "700"}}), bold},
      {"unknown style takes the first record", attrs({{"AppliedFont", "Noto Sans CJK KR"}, {"FontStyle", "Heavy"}}), kr},
      {"record without PostScript name", attrs({{"AppliedFont", "Noto Sans CJK KR"}, {"FontStyle", "Light"}}), nullptr},
      {"AppliedFont not text", attrs({{"AppliedFont", 3}}), nullptr},
      {"unknown family", attrs({{"AppliedFont", "Batang"}}), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(fonts::find_font_face(doc, c.attrs, faces), c.face) << c.what;
}

TEST(RunExtentByName, StrokeOverhangOfEdgeMembers) {
  auto member = [](std::string id, double y, double height, double group_height, uint8_t kind,
                   std::vector<std::pair<double, bool>> strokes) {
    udm::FrameContent f;
    f.kind = kind;
    f.size = {10, height};
    udm::AnchorPlacement p;
    p.offset = {0, y};
    p.origin_extent = {10, group_height};
    f.geometry = p;
    for (auto [weight, stroked] : strokes) {
      udm::VectorShape s;
      s.stroke_weight_pt = weight;
      if (stroked) s.stroke = "Color/Black";
      f.shapes.push_back(s);
    }
    udm::content::Frame item;
    item.id = std::move(id);
    item.frame = f;
    return udm::TextRun{item};
  };
  std::vector<udm::TextRun> runs = {
      member("g", 0.2, 5, 20, 2, {{2, true}}),           // top edge: 1
      member("g", 14.8, 5, 20, 2, {{3, true}}),          // bottom edge: 1.5
      member("g", 7, 5, 20, 2, {{9, true}}),             // inside: not counted
      member("g", 0, 5, 20, 2, {{8, false}}),            // no stroke swatch
      member("g", 0, 5, 20, 1, {{8, true}}),             // not shapes
      member("h", 0, 5, 20, 2, {{12, true}}),            // another object
      udm::TextRun{udm::content::Text{"text"}},
  };
  auto extents = fonts::run_extents_by_name(runs);
  EXPECT_DOUBLE_EQ(extents["g"], 1.5);
  EXPECT_DOUBLE_EQ(extents["h"], 6);
  EXPECT_FALSE(extents.contains("none"));
  runs[1] = member("g", 14.8, 5, 20, 2, {{3, true}});
  std::get<udm::content::Frame>(runs[1].content).frame->shapes[0].unsupported = {"dash"};
  EXPECT_DOUBLE_EQ(fonts::run_extents_by_name(runs)["g"], 1);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Composition measures every character of a document; with the advance cache that costs less
// than reading the document itself (unpacking the package and parsing its stories).
TEST(MeasureTextAdvance, MeasuringTheLargestCorpusFileCostsLessThanReadingIt) {
  if (kSanitized) GTEST_SKIP() << "timings of instrumented code say nothing";
  namespace fs = std::filesystem;
  fs::path largest;
  for (const auto& e : fs::recursive_directory_iterator(qmtest::corpus("")))
    if (e.path().extension() == ".idml" && (largest.empty() || e.file_size() > fs::file_size(largest)))
      largest = e.path();
  ASSERT_FALSE(largest.empty());
  auto face = fonts::load_font_face(shared(bytes_of(kNotoSans)), "NotoSansCJKkr-Regular");
  ASSERT_TRUE(face);

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::vector<std::string> texts;
  auto file = support::read_file(largest);
  ASSERT_TRUE(file);
  auto zip = support::ZipReader::open(*file);
  ASSERT_TRUE(zip);
  for (const auto& entry : zip->entries()) {
    auto part = zip->read(entry, 1ull << 30);
    ASSERT_TRUE(part);
    if (!entry.name.starts_with("Stories/")) continue;
    auto xml = support::parse_xml(std::string_view(reinterpret_cast<const char*>(part->data()), part->size()));
    ASSERT_TRUE(xml);
    for (const auto& node : (*xml)->select_nodes("//Content")) texts.push_back(support::node_text(node.node()));
  }
  const auto read_time = Clock::now() - start;

  start = Clock::now();
  size_t characters = 0, measured = 0;
  for (const std::string& text : texts) {
    size_t pos = 0;
    while (pos < text.size()) {
      char32_t c = support::decode_utf8(text, pos);
      ++characters;
      if (fonts::space_char_advance(c, face.get()) || fonts::measure_text_advance(*face, c)) ++measured;
    }
  }
  const auto measure_time = Clock::now() - start;
  EXPECT_GT(characters, 10'000u) << largest;
  EXPECT_GT(measured, characters / 2);
  EXPECT_LT(measure_time, read_time) << characters << " characters of " << largest;
}

}  // namespace
