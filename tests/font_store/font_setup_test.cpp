/*
 * Runs the driver's font set-up on small documents and scratch folders. A test picks a font source
 * with options(), describes the document's fonts with document_with() and font(), and calls
 * setup(), which returns the filled FontSetup, the notes and the result together. Two outcomes are
 * kept apart: a store that cannot be used leaves a note, while a map or alias file in use that
 * cannot be read fails the set-up. Several tests call setup() repeatedly in one process to check
 * what is kept between calls and when it is dropped, so the order of file changes and calls
 * matters.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "driver/font_config.h"
#include "driver/run.h"
#include "fonts/font_setup.h"
#include "fonts/profiles.h"
#include "fonts/store.h"
#include "fonts_test_util.h"
#include "support/fs.h"
#include "test_files.h"

namespace {
namespace fs = std::filesystem;
using namespace fonttest;
using driver::FontSource;

TEST(FontRootConfig, Lines) {
  using driver::FontRootConfig;
  const std::optional<fs::path> home = fs::path("/u");
  // Keys are matched in lower case only, so "Root" is skipped along with section lines and lines
  // without "=". An empty value leaves an earlier one in place, while a later non-empty one
  // replaces it. "~/" is expanded only when a home is known, and a bare "~" stays as it is. With
  // text after the closing quote only the opening quote is removed, since the value does not end
  // in a quote.
  struct Case {
    const char* text;
    std::optional<fs::path> home;
    FontRootConfig expected;
  } cases[] = {
      {"# root = /a\nroot = \"~/Fonts\"\nindex=~/.idx.json\n", home, {"/u/Fonts", "/u/.idx.json"}},
      {"root=/first\r\nroot =\nroot = \"\"\n", home, {"/first", std::nullopt}},
      {"root = /a\nroot = /b\n", home, {"/b", std::nullopt}},
      {"root = ~/Fonts", std::nullopt, {"~/Fonts", std::nullopt}},
      {"  Root = /x\nno equals sign\n[section]\nindex = \"/i.json\" # not a comment\n", home,
       {std::nullopt, "/i.json\" # not a comment"}},
      {"root = ~\n", home, {"~", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(driver::parse_font_root_config(c.text, c.home), c.expected) << c.text;
}

void set_mtime(const fs::path& p, time_t t) {
  // Sets access and modification time alike, in whole seconds. The ASSERT leaves only this helper,
  // so a caller goes on after a failure.
  struct utimbuf times {t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

udm::Document document_with(std::vector<std::pair<std::string, std::vector<udm::IdmlFont>>> families) {
  udm::Document doc = udm::Document::make("idml");
  for (auto& [name, fonts] : families) doc.fonts["FontFamily/" + name] = {name, std::move(fonts)};
  return doc;
}

udm::IdmlFont font(std::string name, std::string style, std::optional<std::string> ps) {
  udm::IdmlFont f;
  f.name = std::move(name);
  f.font_style_name = std::move(style);
  f.post_script_name = std::move(ps);
  return f;
}

// Outcome of one set-up. The font set-up and the notes are filled in place, so they can be looked
// at even when result holds an error.
struct SetupRun {
  fonts::FontSetup setup = fonts::new_font_map();
  std::vector<std::string> notes;
  std::expected<void, driver::DriverError> result;
};

SetupRun setup(const driver::DriverOptions& options, const udm::Document& doc) {
  SetupRun r;
  r.result = driver::setup_fonts(options, doc, r.setup, r.notes);
  return r;
}

// Installed fonts are off unless a test asks for them, which keeps the machine's own fonts out of
// the result.
driver::DriverOptions options(FontSource source, bool system_fonts = false, bool page_mode = false) {
  driver::DriverOptions o;
  o.font_source = std::move(source);
  o.system_fonts = system_fonts;
  o.page_mode = page_mode;
  return o;
}

TEST(SetupFonts, DefaultSourceWithoutRoot) {
  qmtest::Scratch s;
  // An empty home without a configuration file, and the variable unset, leave no place a root
  // could come from.
  EnvGuard home("HOME", s.path().string());
  EnvGuard env("ORVANEL_FONTS", std::nullopt);
  SetupRun r = setup(options(FontSource::default_source()), udm::Document::make("idml"));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "font store skipped: no font root: set ORVANEL_FONTS or root in ~/.config/orvanel/fonts.toml"}));
  // No value at all means that there was no store; a store that holds none of the families gives
  // an empty set instead, as at the end of the next test.
  EXPECT_FALSE(r.setup.families_in_store);
}

TEST(SetupFonts, DefaultSourceReusesItsIndexFile) {
  qmtest::Scratch s;
  fs::create_directories(s.path() / "fonts");
  fs::copy_file(kDejaVuSans, s.path() / "fonts/DejaVuSans.ttf");
  // About 20 days after the epoch, so the index file written during the test is newer than the
  // folder it describes.
  set_mtime(s.path() / "fonts", 1'700'000);
  s.write(".config/orvanel/fonts.toml", "root = ~/fonts\nindex = \"~/index.json\"\n");
  EnvGuard home("HOME", s.path().string());
  EnvGuard env("ORVANEL_FONTS", "");  // empty: the file's root holds
  udm::Document doc = document_with({{"DejaVu Sans", {font("DejaVu Sans", "Book", "DejaVuSans")}},
                                     {"Planted", {font("Planted", "Regular", std::nullopt)}}});

  SetupRun first = setup(options(FontSource::default_source()), doc);
  ASSERT_TRUE(first.result);
  EXPECT_TRUE(first.notes.empty());
  EXPECT_EQ(first.setup.families_in_store, (std::set<std::string>{"DejaVu Sans"}));
  auto stored = support::read_file(s.path() / "index.json");
  ASSERT_TRUE(stored);

  // The second conversion takes the stored index as it is.
  auto index = fonts::parse_font_store_json(std::string(stored->begin(), stored->end()));
  ASSERT_TRUE(index);
  // No font file holds this family, so it can be found later only if the stored index is used
  // without scanning the folder again. The key is the normalised, lower-case form of "Planted".
  index->index["planted"] = {s.path() / "fonts/DejaVuSans.ttf"};
  s.write("index.json", *fonts::font_store_json(*index));
  SetupRun second = setup(options(FontSource::default_source()), doc);
  EXPECT_EQ(second.setup.families_in_store, (std::set<std::string>{"DejaVu Sans", "Planted"}));

  // ORVANEL_FONTS replaces the root; the file's index is still used (and rebuilt for it).
  fs::create_directories(s.path() / "other");
  EnvGuard other("ORVANEL_FONTS", (s.path() / "other").string());
  SetupRun third = setup(options(FontSource::default_source()), doc);
  // Both families are gone, the planted one too, which shows that the index was built anew for the
  // empty folder.
  EXPECT_EQ(third.setup.families_in_store, std::set<std::string>{});
  auto rewritten = support::read_file(s.path() / "index.json");
  EXPECT_EQ(fonts::parse_font_store_json(std::string(rewritten->begin(), rewritten->end()))->root,
            (s.path() / "other").string());
}

TEST(SetupFonts, StoreNotes) {
  qmtest::Scratch s;
  fs::path file = s.write("plain.txt", "x");
  EnvGuard home("HOME", s.path().string());
  // The same plain file as root is worded in two ways: an explicit root reports the system's
  // error, the default source says that the root is not available.
  SetupRun root_file = setup(options(FontSource::from_root(file)), udm::Document::make("idml"));
  ASSERT_EQ(root_file.notes.size(), 1u);
  EXPECT_EQ(root_file.notes[0], "font store skipped: " + file.string() + ": Not a directory (os error 20)");

  EnvGuard env("ORVANEL_FONTS", file.string());
  SetupRun default_file = setup(options(FontSource::default_source()), udm::Document::make("idml"));
  EXPECT_EQ(default_file.notes, (std::vector<std::string>{"font store skipped: font root not available: " + file.string()}));
}

TEST(SetupFonts, FontMapAndAliasFiles) {
  qmtest::Scratch s;
  fs::path good = s.write("map.json", R"({"map":{"A":"B"},"default_latin":"Arial","default_east_asia":"Batang"})");
  fs::path dup = s.write("dup.json", R"({"map":{},"map":{}})");
  fs::path bad_aliases = s.write("aliases.json", R"({"aliases":"x"})");
  fs::path missing = s.path() / "missing.json";
  udm::Document doc = udm::Document::make("idml");

  auto o = options(FontSource::none());
  o.font_map_file = good;
  SetupRun r = setup(o, doc);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.setup.map.at("A"), fonts::Target::name("B"));
  EXPECT_EQ(r.setup.default_latin, "Arial");
  EXPECT_EQ(r.setup.default_east_asia, "Batang");

  // A bad map file fails the whole set-up, with the path and the parser's message joined by a
  // colon.
  o.font_map_file = dup;
  r = setup(o, doc);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().display(), "parsing " + dup.string() + ": duplicate field `map`");

  o.font_map_file = missing;
  r = setup(o, doc);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().display(), "reading " + missing.string() + ": No such file or directory (os error 2)");

  // The alias file is read only when there is a store.
  o.font_map_file.reset();
  o.font_aliases_file = missing;
  EXPECT_TRUE(setup(o, doc).result);
  // An existing folder is enough for a store, even an empty one, and from here on the missing
  // alias file counts.
  fs::create_directories(s.path() / "root");
  o.font_source = FontSource::from_root(s.path() / "root");
  r = setup(o, doc);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().chain.front(), "reading " + missing.string());
  o.font_aliases_file = bad_aliases;
  r = setup(o, doc);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().chain.front(), "parsing " + bad_aliases.string());
}

TEST(SetupFonts, FamiliesInStoreThroughNamesAndAliases) {
  qmtest::Scratch s;
  fs::create_directories(s.path() / "root");
  fs::copy_file(kNanumGothicBold, s.path() / "root/NanumGothicBold.ttf");
  // The font file is the Bold face of NanumGothic, and each family below reaches it in another way
  // or not at all.
  s.write("aliases.json", R"({"aliases":{"Alias One":"NanumGothic","Chain":"Alias One"}})");
  udm::Document doc = document_with({
      {"Unknown Family", {font("Unknown Family", "Bold", "NanumGothicBold")}},  // by PostScript name
      {"나눔고딕", {font("x", "Regular", std::nullopt)}},                         // Korean name record
      {"Alias One", {font("y", "Regular", std::nullopt)}},                        // by alias
      {"Chain", {font("z", "Regular", std::nullopt)}},                            // aliases are not chained
      {"Other", {font("Other", "Regular", "Other-Regular")}},
  });
  auto o = options(FontSource::from_root(s.path() / "root"));
  o.font_aliases_file = s.path() / "aliases.json";
  SetupRun r = setup(o, doc);
  ASSERT_TRUE(r.result);
  // The set holds the names used in the document. "Chain" leads to "Alias One", which is an alias
  // and no font's name, so it is not found.
  EXPECT_EQ(r.setup.families_in_store, (std::set<std::string>{"Alias One", "Unknown Family", "나눔고딕"}));
  // The aliases stay with the set-up for the run writer.
  EXPECT_EQ(r.setup.aliases, (std::map<std::string, std::string>{{"Alias One", "NanumGothic"}, {"Chain", "Alias One"}}));
}

// The installed faces are kept between conversions only while their folders are unchanged.
TEST(SetupFonts, InstalledFontsFollowTheirFolders) {
  qmtest::Scratch s;
  // The font goes one level down: adding a file there changes the time of sub but not that of
  // .fonts, so a check of the top folder alone would miss it.
  fs::create_directories(s.path() / ".fonts/sub");
  EnvGuard home("HOME", s.path().string());
  auto faces = [] {
    SetupRun r = setup(options(FontSource::none(), true), udm::Document::make("idml"));
    EXPECT_TRUE(r.result);
    return r.setup.installed_faces ? r.setup.installed_faces->size() : 0;
  };
  // Fonts installed elsewhere on the machine may be counted too, hence the comparison with a
  // starting number rather than a fixed one.
  const size_t before = faces();
  EXPECT_EQ(faces(), before);
  fs::copy_file(kDejaVuSans, s.path() / ".fonts/sub/Added.ttf");
  EXPECT_EQ(faces(), before + 1);
  fs::remove(s.path() / ".fonts/sub/Added.ttf");
  EXPECT_EQ(faces(), before);

  // While the folders hold, conversions share one kept list and its paths rather than copies.
  SetupRun a = setup(options(FontSource::none(), true), udm::Document::make("idml"));
  SetupRun b = setup(options(FontSource::none(), true), udm::Document::make("idml"));
  ASSERT_TRUE(a.setup.installed_faces && a.setup.installed_paths);
  EXPECT_EQ(a.setup.installed_faces, b.setup.installed_faces);
  // These are shared pointers, so equality means the very same map; an equal copy would fail.
  EXPECT_EQ(a.setup.installed_paths, b.setup.installed_paths);
  fs::copy_file(kDejaVuSans, s.path() / ".fonts/sub/Added.ttf");
  SetupRun c = setup(options(FontSource::none(), true), udm::Document::make("idml"));
  ASSERT_TRUE(c.setup.installed_faces);
  // The list held by a is not altered by the new scan, so its size still serves as the starting
  // number.
  EXPECT_EQ(c.setup.installed_faces->size(), a.setup.installed_faces->size() + 1);
  fs::remove(s.path() / ".fonts/sub/Added.ttf");
}

// A face's file: the conversion's own paths first, then the installed ones.
TEST(FontSetupFacePath, OwnPathsBeforeInstalled) {
  fonts::FontSetup setup;
  setup.face_paths = {{"both", "/store/both.ttf"}, {"own", "/store/own.ttf"}};
  // The result points into the set-up's own map, so it is usable only as long as that entry stays.
  EXPECT_EQ(setup.face_path("both"), &setup.face_paths.at("both"));  // no installed list yet
  EXPECT_EQ(setup.face_path("installed"), nullptr);
  setup.installed_paths = std::make_shared<const std::map<std::string, fs::path>>(
      std::map<std::string, fs::path>{{"both", "/sys/both.ttf"}, {"installed", "/sys/installed.ttf"}});
  const struct {
    const char* key;
    std::optional<fs::path> file;
  } cases[] = {{"both", "/store/both.ttf"},
               {"own", "/store/own.ttf"},
               {"installed", "/sys/installed.ttf"},
               {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const fs::path* file = setup.face_path(c.key);
    ASSERT_EQ(file != nullptr, c.file.has_value());
    if (file) { EXPECT_EQ(*file, *c.file); }
  }
}

// The desktop run hands the Document fonts folder next to the input as the font root.
TEST(SetupFonts, DocumentFontsFolderNextToTheInput) {
  fs::path input = qmtest::corpus("idml-to-pdf/font_loading/font_loading.idml");
  driver::DriverOptions o = driver::run_options({input, std::nullopt, false});
  ASSERT_EQ(o.font_source.kind, FontSource::Kind::Root);
  EXPECT_EQ(o.font_source.root.filename(), "Document fonts");
  // Minion Pro is not in the folder and so is missing from the set below.
  udm::Document doc = document_with({{"Montserrat", {font("Montserrat", "Black", "Montserrat-Black")}},
                                     {"Open Sans", {font("Open Sans", "Light", "OpenSans-Light")}},
                                     {"Minion Pro", {font("Minion Pro", "Regular", "MinionPro-Regular")}}});
  SetupRun r = setup(o, doc);
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.setup.families_in_store, (std::set<std::string>{"Montserrat", "Open Sans"}));
  // Measuring (flow mode too) uses the faces found there.
  ASSERT_TRUE(r.setup.page_faces.contains("montserratblack"));
  // Faces are keyed by their normalised PostScript name: "OpenSans-Light" becomes "opensanslight".
  ASSERT_TRUE(r.setup.page_faces.contains("opensanslight"));
  EXPECT_TRUE(fonts::measure_text_advance(*r.setup.page_faces.at("opensanslight"), U'a'));
  // The document's own faces, with their files, come before the installed ones.
  EXPECT_EQ(r.setup.store_faces.at("opensanslight").weight, 300);
  ASSERT_TRUE(r.setup.face_path("opensanslight"));
  EXPECT_EQ(*r.setup.face_path("opensanslight"), o.font_source.root / "OpenSans-Light.ttf");
  ASSERT_TRUE(r.setup.installed_faces);
  bool nanum = false;
  for (const auto& f : *r.setup.installed_faces) nanum = nanum || f.family == "NanumGothic";
  EXPECT_TRUE(nanum);
  // Own paths are looked up first, so getting the installed file here also shows that the folder
  // gave no such face.
  ASSERT_TRUE(r.setup.face_path("nanumgothic"));
  EXPECT_EQ(*r.setup.face_path("nanumgothic"), kNanumGothic);
}

// A document-fonts folder's store and the faces read from it serve the next conversion only while
// the folder holds the same files unchanged: a file written over in place, keeping its name and
// its folder's time, is read again.
TEST(SetupFonts, DocumentFontsFolderKeptWhileItsFilesHold) {
  qmtest::Scratch s;
  fs::create_directories(s.path() / "root");
  const fs::path file = s.path() / "root/Face.ttf";
  fs::copy_file(kDejaVuSans, file);
  // Both families are in the document from the start, so the set reports whichever font the file
  // holds at the time.
  udm::Document doc = document_with({{"DejaVu Sans", {font("DejaVu Sans", "Book", "DejaVuSans")}},
                                     {"NanumGothic", {font("NanumGothic", "Regular", "NanumGothic")}}});
  auto o = options(FontSource::from_root(s.path() / "root"), true);
  auto has_faces = [](const SetupRun& r, std::string_view key) {
    return r.setup.store_faces.contains(std::string(key)) && r.setup.page_faces.contains(std::string(key));
  };

  SetupRun first = setup(o, doc);
  ASSERT_TRUE(first.result);
  EXPECT_EQ(first.setup.families_in_store, (std::set<std::string>{"DejaVu Sans"}));
  EXPECT_TRUE(has_faces(first, "dejavusans"));
  SetupRun again = setup(o, doc);
  ASSERT_TRUE(has_faces(again, "dejavusans"));
  EXPECT_EQ(again.setup.page_faces.at("dejavusans"), first.setup.page_faces.at("dejavusans"));  // kept, not read again
  // The width profiles of the folder's faces are kept with it, each under its own file.
  ASSERT_TRUE(first.setup.width_profiles && again.setup.width_profiles);
  const auto kept_profiles = first.setup.width_profiles->kept_own;
  ASSERT_TRUE(kept_profiles && kept_profiles->paths);
  EXPECT_EQ(again.setup.width_profiles->kept_own, kept_profiles);
  EXPECT_EQ(kept_profiles->paths->at("dejavusans"), file);
  // Asking for "DejaVuSans" uses the key "dejavusans"; the second set-up must give the same
  // result, as it shares the kept profiles.
  auto profile = fonts::average_advances(first.setup, "DejaVuSans");
  ASSERT_TRUE(profile && profile->latin);
  EXPECT_EQ(fonts::average_advances(again.setup, "DejaVuSans"), profile);
  EXPECT_TRUE(kept_profiles->entries.contains("dejavusans"));

  // Written over in place: the folder's entries, and so its times, stay as they were.
  {
    auto bytes = support::read_file(kNanumGothic);
    ASSERT_TRUE(bytes);
    // Opened for update, the file is neither created anew nor cut to length. If the new font is
    // shorter, the old tail stays behind it, and the tables are still found because sfnt offsets
    // count from the start.
    std::FILE* out = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes->data(), 1, bytes->size(), out), bytes->size());
    ASSERT_EQ(std::fclose(out), 0);
  }
  SetupRun rewritten = setup(o, doc);
  ASSERT_TRUE(rewritten.result);
  EXPECT_EQ(rewritten.setup.families_in_store, (std::set<std::string>{"NanumGothic"}));
  EXPECT_TRUE(has_faces(rewritten, "nanumgothic"));
  EXPECT_FALSE(rewritten.setup.store_faces.contains("dejavusans"));
  // Profiles measured on the old file are not carried over to the new one.
  EXPECT_NE(rewritten.setup.width_profiles->kept_own, kept_profiles);

  fs::copy_file(kDejaVuSans, s.path() / "root/Added.ttf");
  SetupRun added = setup(o, doc);
  // DejaVu Sans now comes from Added.ttf and NanumGothic from Face.ttf.
  EXPECT_EQ(added.setup.families_in_store, (std::set<std::string>{"DejaVu Sans", "NanumGothic"}));
  EXPECT_TRUE(has_faces(added, "dejavusans") && has_faces(added, "nanumgothic"));
}

// A document converted again in the same process, its fonts' folder kept, comes out the same.
TEST(SetupFonts, DocumentFontsFolderKeptConvertsTheSame) {
  fs::path input = qmtest::corpus("idml-to-pdf/font_loading/font_loading.idml");
  driver::DriverOptions o = driver::run_options({input, std::nullopt, false});
  ASSERT_EQ(o.font_source.kind, FontSource::Kind::Root);
  // The second call finds the folder as the first one left it, so a difference could come from
  // state kept in between.
  auto first = driver::convert_document(input, o);
  auto second = driver::convert_document(input, o);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->docx, second->docx);
  EXPECT_EQ(first->notes, second->notes);
  // Fatal on a mismatch, because the loop indexes both lists with one counter.
  ASSERT_EQ(first->docx_diagnostics.size(), second->docx_diagnostics.size());
  for (size_t i = 0; i < first->docx_diagnostics.size(); ++i)
    EXPECT_EQ(first->docx_diagnostics[i].message, second->docx_diagnostics[i].message);
}

}  // namespace
