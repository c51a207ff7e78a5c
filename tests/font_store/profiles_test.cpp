#include "fonts/profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "font_builder.h"
#include "fonts/faces.h"
#include "fonts/folders.h"
#include "fonts/font_setup.h"
#include "fonts_test_util.h"
#include "support/unicode.h"
#include "test_files.h"

namespace {
using namespace fonttest;
using fonts::ScriptUsage;
using fonts::WidthProfile;

WidthProfile profile(std::optional<double> hangul, std::optional<double> latin, std::optional<double> digits,
                     std::optional<double> punct, double line) {
  WidthProfile p;
  p.hangul = hangul, p.latin = latin, p.digits = digits, p.punctuation = punct, p.line_height = line;
  return p;
}

TEST(ProfileDistance, Cases) {
  const WidthProfile wanted = profile(1.0, 0.5, 0.5, 0.3, 1.2);
  const ScriptUsage only_hangul{10, 0, 0, 0}, only_digits{0, 0, 4, 0};
  struct Case {
    const char* what;
    WidthProfile candidate;
    std::optional<ScriptUsage> usage;
    double distance;
  } cases[] = {
      {"10% wider in Hangul costs three times", profile(1.1, std::nullopt, std::nullopt, std::nullopt, 1.2),
       only_hangul, 0.95 * 3 * std::log(1.1) / 1.0},
      {"10% narrower costs the plain log", profile(0.9, std::nullopt, std::nullopt, std::nullopt, 1.2), only_hangul,
       0.95 * std::fabs(std::log(0.9)) / 1.0},
      {"Latin-only face against Hangul usage: line height alone",
       profile(std::nullopt, 0.6, std::nullopt, std::nullopt, 1.32), only_hangul, std::fabs(std::log(1.1))},
      {"Latin-only face without usage: Latin and line height",
       profile(std::nullopt, 0.55, std::nullopt, std::nullopt, 1.2), std::nullopt,
       0.25 * 3 * std::log(1.1) / 0.30},
      {"digits-only family", profile(2.0, 2.0, 0.55, 2.0, 1.2), only_digits, 0.95 * 3 * std::log(1.1) / 1.0},
      {"nothing comparable", profile(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0), std::nullopt,
       INFINITY},
  };
  for (const auto& c : cases) {
    double d = fonts::profile_distance(wanted, c.candidate, c.usage ? &*c.usage : nullptr);
    if (std::isinf(c.distance)) EXPECT_TRUE(std::isinf(d)) << c.what;
    else EXPECT_NEAR(d, c.distance, 1e-12) << c.what;
  }
  ScriptUsage none{};
  EXPECT_EQ(fonts::profile_distance(wanted, wanted, &none), 0);  // falls back to the fixed weights
}

TEST(CollectFontUsage, CountsRunsByClassAndFamily) {
  udm::Document doc = udm::Document::make("idml");
  udm::Style style;
  style.id = "ParagraphStyle/Body";
  style.resolved.insert("AppliedFont", "Style Font");
  doc.paragraph_styles[style.id] = style;

  auto run = [](std::string text, std::optional<udm::PropertyValue> font) {
    udm::TextRun r{udm::content::Text{std::move(text)}};
    if (font) r.attrs.insert("AppliedFont", *font);
    return r;
  };
  udm::Paragraph p;
  p.style = "ParagraphStyle/Body";
  p.runs = {run("한글 abc 12,", udm::PropertyValue("Run Font")), run("xyz", std::nullopt), run("zz", 5),
            udm::TextRun{udm::content::Tab{}}};
  udm::Paragraph in_cell;
  in_cell.runs = {run("é—「」", udm::PropertyValue("Run Font"))};
  udm::Table table;
  table.rows.push_back(udm::TableRow{});
  table.rows[0].cells.push_back(udm::TableCell{});
  table.rows[0].cells[0].blocks.push_back(in_cell);
  std::vector<udm::Block> blocks = {p, table};

  fonts::UsageMap usage;
  fonts::collect_font_usage(doc, blocks, usage);
  EXPECT_EQ(usage.at("Run Font"), (ScriptUsage{2, 4, 2, 4}));
  EXPECT_EQ(usage.at("Style Font"), (ScriptUsage{0, 3, 0, 0}));
  EXPECT_EQ(usage.size(), 2u);  // a number is no family
}

// The characters a family sets, by script: every text of the document (notes, headers and footers
// too), while the usage stays that of the body's text runs.
TEST(CollectDocumentUsage, CharactersByScriptOverAllText) {
  udm::Document doc = udm::Document::make("idml");
  auto run = [](std::string text, std::string font) {
    udm::TextRun r{udm::content::Text{std::move(text)}};
    r.attrs.insert("AppliedFont", font);
    return r;
  };
  auto paragraph = [](std::vector<udm::TextRun> runs) {
    udm::Paragraph p;
    p.runs = std::move(runs);
    return p;
  };
  udm::content::Note note;
  note.blocks.push_back(paragraph({run("ܫܠ", "Mixed")}));
  udm::Paragraph body = paragraph({run("漢字かな漢 ab, 12", "Mixed"), udm::TextRun{note}, run("ab", "Latin")});
  doc.sections.resize(1);
  doc.sections[0].body.push_back(body);
  doc.sections[0].footer.push_back(paragraph({run("カ", "Mixed")}));

  fonts::UsageMap usage;
  fonts::CharacterMap characters;
  fonts::collect_document_usage(doc, usage, characters);
  EXPECT_EQ(usage.at("Mixed"), (ScriptUsage{0, 2, 2, 1}));  // the note and the footer add nothing
  const fonts::FamilyCharacters& mixed = characters.at("Mixed");
  std::vector<std::pair<std::string, std::vector<char32_t>>> scripts;
  for (const auto& sc : mixed.scripts) scripts.emplace_back(support::script_name(sc.script), sc.characters);
  // The most set first: Han 3, Hiragana 2, then Latin 2, Syriac 2 and Katakana 1 in script-code order.
  EXPECT_EQ(mixed.scripts[0].count, 3u);
  using Chars = std::vector<char32_t>;
  EXPECT_EQ(scripts, (std::vector<std::pair<std::string, Chars>>{{"Han", Chars{U'字', U'漢'}},
                                                                {"Hiragana", Chars{U'か', U'な'}},
                                                                {"Latin", Chars{U'a', U'b'}},
                                                                {"Syriac", Chars{U'ܠ', U'ܫ'}},
                                                                {"Katakana", Chars{U'カ'}}}));
  // Digits and punctuation belong to no script.
  ASSERT_EQ(characters.at("Latin").scripts.size(), 1u);
  // The digest tells the characters apart, not the counts.
  udm::Document again = doc;
  again.sections[0].body.push_back(paragraph({run("漢", "Mixed")}));
  fonts::UsageMap u2;
  fonts::CharacterMap c2;
  fonts::collect_document_usage(again, u2, c2);
  EXPECT_EQ(c2.at("Mixed").digest, mixed.digest);
  EXPECT_NE(c2.at("Latin").digest, mixed.digest);
}

TEST(FaceCoverage, MappedRangesSymbolMapsAndTheCache) {
  fonts::FontSetup setup = fonts::new_font_map();
  qmtest::Scratch s;
  TestFont plain;
  plain.postscript = "Plain-Regular";
  plain.glyphs = {{U' ', 250}, {U'a', 500}, {U'b', 500}, {U'c', 500}, {U'\u3042', 1000}};
  TestFont symbol = plain;
  symbol.postscript = "Symbol-Regular";
  symbol.symbol_cmap = true;
  symbol.glyphs = {{U'a', 500}};
  setup.face_paths["plainregular"] = s.write("plain.ttf", build(plain));
  setup.face_paths["symbolregular"] = s.write("symbol.ttf", build(symbol));

  auto coverage = fonts::face_coverage(setup, "Plain-Regular");
  ASSERT_TRUE(coverage);
  EXPECT_EQ(coverage->ranges, (std::vector<std::pair<char32_t, char32_t>>{{U' ', U' '}, {U'a', U'c'}, {U'\u3042', U'\u3042'}}));
  EXPECT_TRUE(coverage->maps_all({U'a', U'c', U'\u3042'}));
  EXPECT_FALSE(coverage->maps_all({U'a', U'd'}));
  EXPECT_EQ(coverage->count_mapped({U'`', U'a', U'd', U'\u3041', U'\u3042'}), 2u);
  auto sym = fonts::face_coverage(setup, "Symbol-Regular");
  ASSERT_TRUE(sym);
  EXPECT_TRUE(sym->maps(U'a'));  // found at U+F061
  EXPECT_FALSE(sym->maps(U'b'));
  // Answers are kept, none included.
  EXPECT_EQ(fonts::face_coverage(setup, "Missing"), nullptr);
  setup.face_paths["missing"] = kDejaVuSans;
  EXPECT_EQ(fonts::face_coverage(setup, "Missing"), nullptr);
  EXPECT_EQ(fonts::face_coverage(setup, "Plain-Regular"), coverage);
  EXPECT_EQ(setup.width_profiles->coverage.size(), 3u);
}

TEST(AverageAdvances, RealAndBuiltFacesAndTheCache) {
  fonts::FontSetup setup = fonts::new_font_map();
  qmtest::Scratch s;
  TestFont placeholder;  // control characters share the space glyph, no glyph names
  placeholder.postscript = "Blank-Regular";
  placeholder.glyphs = {{U' ', 250}, {U'a', 500}, {U'b', 700}};
  placeholder.space_glyph_aliases = {U'\t', 0x01};
  TestFont named = placeholder;  // the same with glyph names (post 2.0)
  named.postscript = "Named-Regular";
  named.post_version = 0x00020000;
  setup.face_paths["blankregular"] = s.write("blank.ttf", build(placeholder));
  setup.face_paths["namedregular"] = s.write("named.ttf", build(named));
  setup.face_paths["nanumgothic"] = kNanumGothic;
  setup.face_paths["dejavusans"] = kDejaVuSans;
  setup.face_paths["missing"] = s.path() / "gone.ttf";

  auto blank = fonts::average_advances(setup, "Blank-Regular");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->placeholder);
  EXPECT_EQ(blank->latin, 0.6);  // a and b only
  EXPECT_EQ(blank->hangul, std::nullopt);
  EXPECT_FALSE(fonts::average_advances(setup, "Named-Regular")->placeholder);

  auto nanum = fonts::average_advances(setup, "NanumGothic");
  ASSERT_TRUE(nanum);
  EXPECT_TRUE(nanum->cjk);
  EXPECT_NEAR(*nanum->hangul, 0.94, 1e-9);
  EXPECT_NEAR(nanum->line_height, 1.15, 1e-9);
  auto dejavu = fonts::average_advances(setup, "DejaVuSans");
  ASSERT_TRUE(dejavu);
  EXPECT_FALSE(dejavu->cjk);
  EXPECT_FALSE(dejavu->hangul);
  EXPECT_TRUE(dejavu->latin && dejavu->digits && dejavu->punctuation);

  EXPECT_EQ(fonts::average_advances(setup, "Missing"), std::nullopt);
  EXPECT_EQ(fonts::average_advances(setup, "Not-In-Paths"), std::nullopt);
  // Answers are kept: a file appearing later is not looked for again.
  setup.face_paths["notinpaths"] = kDejaVuSans;
  EXPECT_EQ(fonts::average_advances(setup, "NotInPaths"), std::nullopt);
  EXPECT_EQ(setup.width_profiles->entries.size(), 6u);
}

// Profiles kept across conversions: a later conversion reuses the profile measured from the
// installed file, but measures afresh when the key leads to another file (a document's own font).
TEST(AverageAdvances, KeptProfilesServeOnlyTheInstalledFile) {
  qmtest::Scratch s;
  TestFont narrow;
  narrow.postscript = "Kept-Regular";
  narrow.glyphs = {{U' ', 250}, {U'a', 400}, {U'b', 400}};
  TestFont wide = narrow;
  wide.glyphs = {{U' ', 250}, {U'a', 800}, {U'b', 800}};
  const auto installed = s.write("installed.ttf", build(narrow));
  const auto own = s.write("own.ttf", build(wide));

  auto kept = std::make_shared<fonts::KeptProfiles>();
  kept->paths = std::make_shared<const fonts::FacePathMap>(fonts::FacePathMap{{"keptregular", installed}});
  auto conversion = [&](const std::filesystem::path& file) {
    fonts::FontSetup setup = fonts::new_font_map();
    setup.width_profiles->kept = kept;
    setup.face_paths["keptregular"] = file;
    return fonts::average_advances(setup, "Kept-Regular");
  };

  auto first = conversion(installed);
  ASSERT_TRUE(first && first->latin);
  EXPECT_EQ(*first->latin, 0.4);
  EXPECT_EQ(kept->entries.count("keptregular"), 1u);

  // The installed file is not read again: its kept profile answers even once the file is gone.
  std::filesystem::remove(installed);
  auto again = conversion(installed);
  EXPECT_EQ(again, first);

  // Another file under the same name is measured, and does not replace the kept profile.
  auto other = conversion(own);
  ASSERT_TRUE(other && other->latin);
  EXPECT_EQ(*other->latin, 0.8);
  EXPECT_EQ(kept->entries.at("keptregular"), first);
}

}  // namespace
