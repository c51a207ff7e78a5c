#include "fonts/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fonts/faces.h"
#include "fonts/folders.h"
#include "fonts_test_util.h"
#include "test_files.h"

namespace {
namespace fs = std::filesystem;
using namespace fonttest;

void set_mtime(const fs::path& p, time_t t) {
  struct utimbuf times {t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

std::string text_of(const fs::path& p) {
  auto b = bytes_of(p);
  return std::string(b.begin(), b.end());
}

void copy_font(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Runs a test body with HOME set, restoring it afterwards.
class HomeGuard {
 public:
  explicit HomeGuard(const char* value) {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
  }
  ~HomeGuard() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(FontFiles, Names) {
  struct Case {
    const char* name;
    bool font;
  } cases[] = {{"Regular.TTF", true}, {"a.otc", true}, {"b.Otf", true}, {"c.ttc", true}, {"ttf", false},
               {".ttf", false},       {".hidden.otf", false}, {"notes.txt", false}, {"x.ttf.bak", false}};
  for (const auto& c : cases) EXPECT_EQ(fonts::is_font_file_name(c.name), c.font) << c.name;
}

TEST(FontFolderStamp, ListsFontFilesInByteOrderAndTracksFolderTimes) {
  qmtest::Scratch s;
  fs::path root = s.path() / "root";
  for (const char* n : {"Regular.TTF", "._Regular.ttf", ".hidden.otf", "notes.txt", "Bold.otc", "sub/Inner.ttf"})
    s.write(std::string("root/") + n, "x");
  set_mtime(root / "sub", 1'000'000);
  set_mtime(root, 2'000'000);

  std::vector<fs::path> files;
  uint64_t stamp = 0;
  ASSERT_TRUE(fonts::font_folder_stamp(root, files, stamp));
  EXPECT_EQ(files, (std::vector<fs::path>{root / "Bold.otc", root / "Regular.TTF", root / "sub/Inner.ttf"}));
  EXPECT_EQ(stamp, 2'000'000u);

  // A file added in the sub-folder moves that folder's time and so the stamp...
  s.write("root/sub/Added.ttf", "y");
  set_mtime(root / "sub", 3'000'000);
  files.clear();
  stamp = 0;
  ASSERT_TRUE(fonts::font_folder_stamp(root, files, stamp));
  EXPECT_EQ(stamp, 3'000'000u);
  // ...while new content in a font file does not.
  s.write("root/Bold.otc", "changed");
  set_mtime(root / "Bold.otc", 9'000'000);
  uint64_t again = 0;
  files.clear();
  ASSERT_TRUE(fonts::font_folder_stamp(root, files, again));
  EXPECT_EQ(again, 3'000'000u);

  EXPECT_FALSE(fonts::font_folder_stamp(s.path() / "missing", files, stamp));
}

// Folder states tell an added entry even when the folder's modification time is set back.
TEST(FontFolderStamp, FolderStatesSeeChangedEntries) {
  qmtest::Scratch s;
  fs::path root = s.path() / "root";
  s.write("root/sub/One.ttf", "x");
  std::vector<fs::path> files;
  uint64_t stamp = 0;
  std::vector<fonts::FolderState> folders;
  ASSERT_TRUE(fonts::font_folder_stamp(root, files, stamp, &folders));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].path, root);
  EXPECT_EQ(folders[1].path, root / "sub");
  EXPECT_EQ(fonts::folder_state(root / "sub"), folders[1]);

  // Past the file system clock's tick, so the change time can move.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  s.write("root/sub/Two.ttf", "y");
  struct timespec times[2] = {{folders[1].mtime_sec, folders[1].mtime_nsec},
                              {folders[1].mtime_sec, folders[1].mtime_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "sub").c_str(), times, 0), 0);
  auto now = fonts::folder_state(root / "sub");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->mtime_sec, folders[1].mtime_sec);
  EXPECT_NE(*now, folders[1]);
  EXPECT_FALSE(fonts::folder_state(s.path() / "missing"));
}

TEST(FontFolderStamp, SymbolicLinkLoopsEnd) {
  qmtest::Scratch s;
  s.write("root/a/One.ttf", "x");
  fs::create_directory_symlink(s.path() / "root", s.path() / "root/a/back");
  std::vector<fs::path> files;
  uint64_t stamp = 0;
  ASSERT_TRUE(fonts::font_folder_stamp(s.path() / "root", files, stamp));
  EXPECT_EQ(files.size(), 1u);
  fonts::FacePathMap map;
  fonts::scan_font_dir(s.path() / "root", map);  // ends as well
}

TEST(ScanFontDir, FirstFileKeepsItsPostScriptName) {
  qmtest::Scratch s;
  copy_font(kDejaVuSansBold, s.path() / "fonts/b/DejaVuSans-Bold.ttf");
  copy_font(kDejaVuSansBold, s.path() / "fonts/a/Copy.TTF");
  copy_font(kNotoSans, s.path() / "fonts/c/Noto.ttc");
  s.write("fonts/.hidden.ttf", std::string(1, 'x'));
  fonts::FacePathMap map;
  fonts::scan_font_dir(s.path() / "fonts", map);
  EXPECT_EQ(map.at("dejavusansbold"), s.path() / "fonts/a/Copy.TTF");
  EXPECT_EQ(map.at("notosanscjkkrregular"), s.path() / "fonts/c/Noto.ttc");
  EXPECT_EQ(map.size(), 11u);
}

TEST(SystemFontDirs, UserFoldersNeedHome) {
  qmtest::Scratch s;
  fs::create_directories(s.path() / ".fonts");
  {
    HomeGuard home(s.path().c_str());
    auto dirs = fonts::system_font_dirs();
    EXPECT_EQ(dirs.back(), s.path() / ".fonts");
    EXPECT_TRUE(std::find(dirs.begin(), dirs.end(), s.path() / ".local/share/fonts") == dirs.end());  // missing
  }
  {
    HomeGuard home(nullptr);
    for (const auto& d : fonts::system_font_dirs()) EXPECT_NE(d, s.path() / ".fonts");
  }
}

TEST(BuildFontStore, IndexesFileNameStemAndFaceNames) {
  qmtest::Scratch s;
  copy_font(kDejaVuSansBold, s.path() / "root/DejaVuSans-Bold.ttf");
  auto store = fonts::build_font_store(s.path() / "root");
  ASSERT_TRUE(store);
  fs::path file = s.path() / "root/DejaVuSans-Bold.ttf";
  fonts::FontIndex expected = {{"dejavusansbold.ttf", {file}}, {"dejavusansbold", {file}}, {"dejavusans", {file}}};
  EXPECT_EQ(store->index, expected);
  EXPECT_EQ(store->root, (s.path() / "root").string());
}

TEST(BuildFontStore, SharedNamesListEveryFileInPathOrder) {
  qmtest::Scratch s;
  copy_font(kNanumGothicBold, s.path() / "root/z/Second.ttf");
  copy_font(kNanumGothic, s.path() / "root/a/First.ttf");
  auto store = fonts::build_font_store(s.path() / "root");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->index.at("nanumgothic"),
            (std::vector<fs::path>{s.path() / "root/a/First.ttf", s.path() / "root/z/Second.ttf"}));
  EXPECT_EQ(fonts::lookup_font_key(store->index, "Nanum Gothic"), s.path() / "root/a/First.ttf");
}

TEST(FontStoreJson, ReadsBothFormsAndRefusesBadOnes) {
  fonts::FontStore one{"/r", 5, {{"k", {"/r/a.ttf", "/r/b.ttf"}}}};
  EXPECT_EQ(fonts::font_store_json(one), R"({"root":"/r","stamp":5,"index":{"k":["/r/a.ttf","/r/b.ttf"]}})");
  struct Case {
    const char* text;
    const char* error;  // empty when it reads as `one`
  } cases[] = {
      {R"({"index":{"k":["/r/a.ttf","/r/b.ttf"]},"extra":[1],"stamp":5,"root":"/r"})", ""},
      {R"(["/r",5,{"k":["/r/a.ttf","/r/b.ttf"]}])", ""},
      {R"({"root":"/r","index":{}})", "missing field `stamp`"},
      {R"({"root":"/r","root":"/r","stamp":5,"index":{}})", "duplicate field `root`"},
      {R"({"root":"/r","stamp":-5,"index":{}})", "invalid type"},
      {R"({"root":"/r","stamp":5.5,"index":{}})", "invalid type"},
      {R"(["/r",5])", "struct FontStore with 3 elements"},
      {R"({"root":"/r","stamp":5,"index":{"k":"/r/a.ttf"}})", "invalid type"},
      {"not json", "syntax error"},
      {R"({"root":"/r","stamp":5,"index":{}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = fonts::parse_font_store_json(c.text);
    if (*c.error == 0) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, one);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

TEST(OpenFontStore, ReusesTheIndexWhileRootAndStampHold) {
  qmtest::Scratch s;
  fs::path root = s.path() / "root", index = s.path() / "index.json";
  copy_font(kDejaVuSans, root / "DejaVuSans.ttf");
  set_mtime(root, 1'500'000);

  auto first = fonts::open_font_store(root, index);
  ASSERT_TRUE(first);
  auto written = fonts::parse_font_store_json(text_of(index));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, *first);

  // A stored index for the same root and stamp is taken as it is, unread fonts and all.
  fonts::FontStore planted{first->root + "/", first->stamp, {{"planted", {"/nowhere.ttf"}}}};
  s.write("index.json", *fonts::font_store_json(planted));
  auto reused = fonts::open_font_store(root, index);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->index, planted.index);

  // Adding a font moves the root's time: rebuilt and rewritten.
  copy_font(kDejaVuSansBold, root / "DejaVuSans-Bold.ttf");
  set_mtime(root, 1'600'000);
  auto rebuilt = fonts::open_font_store(root, index);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->index.contains("dejavusansbold"));
  EXPECT_EQ(fonts::parse_font_store_json(text_of(index))->stamp,
            1'600'000u);

  // Another root with a matching stamp, text that is not JSON, a negative stamp: rebuilt.
  for (std::string bad : {*fonts::font_store_json({"/elsewhere", 1'600'000, {{"planted", {"/x.ttf"}}}}),
                          std::string("garbage"),
                          std::string(R"({"root":")") + root.string() + R"(","stamp":-1,"index":{}})"}) {
    s.write("index.json", bad);
    auto r = fonts::open_font_store(root, index);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->index.contains("planted"));
    EXPECT_TRUE(r->index.contains("dejavusansbold"));
  }
}

TEST(OpenFontStore, RootThatIsNotTextIsNotWrittenToTheIndex) {
  qmtest::Scratch s;
  fs::path root = s.path() / "fonts\xff";
  copy_font(kDejaVuSans, root / "DejaVuSans.ttf");
  auto store = fonts::open_font_store(root, s.path() / "index.json");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->index.contains("dejavusans"));
  EXPECT_FALSE(fs::exists(s.path() / "index.json"));
}

TEST(OpenFontStore, FailureTexts) {
  qmtest::Scratch s;
  fs::path file = s.write("plain.txt", "x");
  auto r = fonts::open_font_store(file, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "font root not available: " + file.string());
  r = fonts::open_font_store(s.path() / "missing", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "font root not available: " + (s.path() / "missing").string());
}

TEST(LookupFontEntry, AliasesAreFollowedOnce) {
  fonts::FontIndex index = {{"batang", {"/f/batang.ttf"}}, {"empty", {}}};
  fonts::AliasTable aliases = {{"바탕", "Batang"}, {"Chain", "바탕"}, {"Lost", "Nowhere"}};
  struct Case {
    const char* name;
    std::optional<fs::path> file;
  } cases[] = {{"BATANG", "/f/batang.ttf"}, {"바탕", "/f/batang.ttf"}, {"Chain", std::nullopt},
               {"Lost", std::nullopt},      {"empty", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(fonts::lookup_font_entry(index, c.name, aliases), c.file) << c.name;
}

TEST(ResolveFontFiles, StoreFirstAndOnlyFontsWithPostScriptNames) {
  fonts::FontStore store{"/f", 1, {{"notosanscjkkrbold", {"/f/NotoKR-Bold.otf"}}}};
  udm::Document doc = udm::Document::make("idml");
  doc.fonts["Noto"] = {"Noto",
                       {{"Noto Sans CJK KR", "Bold", "NotoSansCJKkr-Bold"}, {"Noto Sans CJK KR", "Regular", std::nullopt}}};
  auto files = fonts::resolve_font_files(&store, {}, doc);
  EXPECT_EQ(files, (fonts::FontFileMap{{"NotoSansCJKkr-Bold", "/f/NotoKR-Bold.otf"}}));
}

TEST(ResolveFontFiles, FontsTheStoreLacksComeFromTheInstalledScanGiven) {
  fonts::FontStore store{"/f", 1, {{"notosanscjkkrbold", {"/f/NotoKR-Bold.otf"}}}};
  udm::Document doc = udm::Document::make("idml");
  doc.fonts["Noto"] = {"Noto", {{"Noto Sans CJK KR", "Bold", "NotoSansCJKkr-Bold"}}};
  doc.fonts["Quill"] = {"Quill", {{"Quill Test", "Regular", "QuillTest-Regular"}, {"Quill Test", "Bold", "QuillTest-Bold"}}};
  const fonts::FacePathMap installed{{fonts::font_name_key("QuillTest-Regular"), "/installed/QuillTest.otf"},
                                     {fonts::font_name_key("NotoSansCJKkr-Bold"), "/installed/Noto.otf"}};
  auto files = fonts::resolve_font_files(&store, {}, doc, &installed);
  EXPECT_EQ(files, (fonts::FontFileMap{{"NotoSansCJKkr-Bold", "/f/NotoKR-Bold.otf"},
                                       {"QuillTest-Regular", "/installed/QuillTest.otf"}}));
}

}  // namespace
