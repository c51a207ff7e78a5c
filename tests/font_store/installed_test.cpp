#include "fonts/installed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "fonts_test_util.h"
#include "support/fs.h"
#include "test_files.h"

namespace {
namespace fs = std::filesystem;
using namespace fonttest;

void copy_font(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::vector<fonts::FontFace> faces_of(std::initializer_list<fs::path> files) {
  std::vector<fonts::FontFace> out;
  for (const fs::path& f : files)
    for (fonts::FontFace& face : fonts::read_font_faces(bytes_of(f))) out.push_back(std::move(face));
  return out;
}

TEST(InstalledFonts, IndexServesUnchangedFoldersAndRereadsChangedOnes) {
  qmtest::Scratch s;
  const fs::path root = s.path() / "fonts", index = s.path() / "cache/orvanel/installed-fonts.idx";
  copy_font(kDejaVuSans, root / "a/DejaVuSans.ttf");
  copy_font(kDejaVuSansBold, root / "b/DejaVuSans-Bold.ttf");
  const std::vector<fs::path> dirs{root};
  // Listed well after the folders last changed, so that their states can be trusted alone.
  const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 10;

  size_t read = 99;
  fonts::InstalledFontList first = fonts::installed_fonts(dirs, index, later, nullptr, &read);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(first.faces(), faces_of({kDejaVuSans, kDejaVuSansBold}));
  EXPECT_EQ(first.scanned.at("dejavusansbold"), root / "b/DejaVuSans-Bold.ttf");
  EXPECT_TRUE(first.settled());
  ASSERT_TRUE(fs::exists(index));

  // While no folder changed, the index is taken as it is: a planted face comes back, no file is read.
  fonts::InstalledFontList planted = first;
  planted.files.at(root / "a/DejaVuSans.ttf").faces.at(0).family = "Planted";
  ASSERT_TRUE(support::write_file_atomic(index, fonts::installed_index_bytes(planted)));
  fonts::InstalledFontList second = fonts::installed_fonts(dirs, index, later + 1, nullptr, &read);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(second, planted);

  // A font added to folder b: b's files are read again, a's are still taken from the index.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the clock's tick
  copy_font(kDejaVuSerif, root / "b/DejaVuSerif.ttf");
  fonts::InstalledFontList third = fonts::installed_fonts(dirs, index, later + 20, nullptr, &read);
  EXPECT_EQ(read, 2u);
  ASSERT_EQ(third.faces().size(), 3u);
  EXPECT_EQ(third.faces()[0].family, "Planted");
  EXPECT_EQ(third.scanned.at("dejavuserif"), root / "b/DejaVuSerif.ttf");
  EXPECT_EQ(fonts::parse_installed_index(bytes_of(index)), third);

  // In the process: the list kept is checked the same way, the index rewritten after a change.
  fs::remove(root / "b/DejaVuSans-Bold.ttf");
  fonts::InstalledFontList fourth = fonts::installed_fonts(dirs, index, later + 30, &third, &read);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(fourth.faces().size(), 2u);
  EXPECT_FALSE(fourth.scanned.contains("dejavusansbold"));
  EXPECT_EQ(fonts::parse_installed_index(bytes_of(index)), fourth);

  // Folders that changed within the last seconds are not trusted: their files are read again.
  s.write("fonts/a/notes.txt", "x");
  fonts::InstalledFontList fresh = fonts::list_installed_fonts(dirs, nullptr, std::time(nullptr));
  EXPECT_FALSE(fresh.settled());
  EXPECT_EQ(fresh.faces(), faces_of({kDejaVuSans, kDejaVuSerif}));
  ASSERT_TRUE(support::write_file_atomic(index, fonts::installed_index_bytes(fresh)));
  fonts::installed_fonts(dirs, index, later + 40, nullptr, &read);
  EXPECT_EQ(read, 2u);
}

TEST(InstalledFonts, DamagedIndexIsReadAgainAndRewritten) {
  qmtest::Scratch s;
  const fs::path root = s.path() / "fonts", index = s.path() / "installed-fonts.idx";
  copy_font(kDejaVuSans, root / "DejaVuSans.ttf");
  const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 10;
  fonts::InstalledFontList list = fonts::list_installed_fonts({root}, nullptr, later);
  std::vector<uint8_t> bytes = fonts::installed_index_bytes(list);
  ASSERT_EQ(fonts::parse_installed_index(bytes), list);

  // Every cut, a flipped byte, another magic: refused.
  for (size_t n = 0; n < bytes.size(); n += 7)
    EXPECT_FALSE(fonts::parse_installed_index(std::span(bytes).first(n))) << n;
  for (size_t at : {size_t{3}, size_t{30}, bytes.size() - 1}) {
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0x20;
    EXPECT_FALSE(fonts::parse_installed_index(flipped)) << at;
  }

  s.write("installed-fonts.idx", std::string("garbage"));
  size_t read = 0;
  EXPECT_EQ(fonts::installed_fonts({root}, index, later, nullptr, &read).faces(), faces_of({kDejaVuSans}));
  EXPECT_EQ(read, 1u);
  EXPECT_TRUE(fonts::parse_installed_index(bytes_of(index)));
}

TEST(InstalledFonts, IndexFileFollowsTheCacheFolder) {
  EnvGuard home("HOME", "/home/u");
  {
    EnvGuard cache("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(fonts::installed_index_file(), fs::path("/var/cache/u/orvanel/installed-fonts.idx"));
  }
  {
    EnvGuard cache("XDG_CACHE_HOME", "relative");  // only an absolute folder counts
    EXPECT_EQ(fonts::installed_index_file(), fs::path("/home/u/.cache/orvanel/installed-fonts.idx"));
  }
  EnvGuard cache("XDG_CACHE_HOME", std::nullopt);
  EnvGuard no_home("HOME", std::nullopt);
  EXPECT_FALSE(fonts::installed_index_file());
}

}  // namespace
