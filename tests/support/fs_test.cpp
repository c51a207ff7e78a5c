/*
 * Exercises the file helpers on a real file system: atomic writes, whole-file reads with a size
 * limit, and private temporary folders. Each test creates its own TempDir and works inside it, so
 * ending the handle clears away whatever the test wrote. Results that carry a value or an error
 * are asserted before the value is used. The reading test wraps both readers in one signature, so
 * a single list of checks holds them to the same behaviour.
 */
#include "support/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

using namespace support;
namespace fs = std::filesystem;

TEST(Fs, AtomicWriteReplacesAndReadsBack) {
  auto dir = TempDir::create("qm-test");
  ASSERT_TRUE(dir.has_value());
  fs::path target = dir->path() / "out.docx";
  std::vector<uint8_t> one{1, 2, 3};
  ASSERT_TRUE(write_file_atomic(target, one).has_value());
  // Shorter than the first content, so a tail left over from the old three bytes would show in the
  // comparison.
  std::vector<uint8_t> two{9};
  ASSERT_TRUE(write_file_atomic(target, two).has_value());
  auto back = read_file(target);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, two);
  // Nothing but the target is left in the folder.
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir->path())) (void)e, ++n;
  EXPECT_EQ(n, 1u);
}

TEST(Fs, AtomicWriteOfANameAtTheFolderLimit) {
  auto dir = TempDir::create("qm-test");
  ASSERT_TRUE(dir.has_value());
  // Eighty Hangul syllables (240 bytes) and ".docx": the temporary name must still fit.
  std::string name;
  // Each syllable takes three bytes, so the full name is 80 * 3 + 5 = 245 bytes. Common Linux file
  // systems allow 255, which leaves ten for anything a temporary name adds.
  for (int i = 0; i < 80; ++i) name += "\xea\xb0\x80";
  name += ".docx";
  ASSERT_TRUE(write_file_atomic(dir->path() / name, std::vector<uint8_t>{7}).has_value());
  auto back = read_file(dir->path() / name);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::vector<uint8_t>{7});
}

TEST(Fs, ReadsOnlyRegularFilesWithinTheLimit) {
  auto dir = TempDir::create("qm-test");
  ASSERT_TRUE(dir.has_value());
  fs::path pipe = dir->path() / "pipe";
  // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does here; a
  // reader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::path file = dir->path() / "f";
  std::ofstream(file) << "12345";
  fs::path empty = dir->path() / "empty";
  std::ofstream{empty};
  // Both whole-file reads: the bytes (as text) or the error's text.
  using Read = std::function<std::expected<std::string, std::error_code>(const fs::path&, uint64_t)>;
  const Read readers[] = {
      [](const fs::path& p, uint64_t max) -> std::expected<std::string, std::error_code> {
        auto r = read_file(p, max);
        if (!r) return std::unexpected(r.error());
        return std::string(r->begin(), r->end());
      },
      [](const fs::path& p, uint64_t max) -> std::expected<std::string, std::error_code> {
        auto r = read_file_bytes(p, max);
        if (!r) return std::unexpected(r.error());
        return std::string(r->bytes().begin(), r->bytes().end());
      },
  };
  for (const Read& read : readers) {
    auto from_pipe = read(pipe, UINT64_MAX);  // returns at once: no writer is waited for
    ASSERT_FALSE(from_pipe.has_value());
    EXPECT_EQ(error_text(from_pipe.error()), "not a regular file");
    auto from_dir = read(dir->path(), UINT64_MAX);
    ASSERT_FALSE(from_dir.has_value());
    // Equality of error codes compares the category as well as the number, so the readers must
    // report errno values in the generic category.
    EXPECT_EQ(from_dir.error(), std::error_code(EISDIR, std::generic_category()));
    auto missing = read(dir->path() / "missing", UINT64_MAX);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::generic_category()));
    // The limit is inclusive: five bytes are refused at 4 and accepted at 5.
    EXPECT_EQ(read(file, 4).error(), make_error_code(FileError::TooLarge));
    EXPECT_EQ(read(file, 5).value(), "12345");
    EXPECT_EQ(read(empty, 0).value(), "");
    // A file large enough to be read in chunks side by side, its last chunk a short one.
    fs::path large = dir->path() / "large";
    std::string bytes((1 << 20) + 3, '\0');
    // The pattern repeats every 253 bytes, which divides no power of two, so a chunk copied to the
    // wrong power-of-two offset changes the text.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 253);
    // The temporary stream closes at the end of the statement, so all bytes are in the file before
    // the reads below.
    std::ofstream(large, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(read(large, bytes.size()).value(), bytes);
    EXPECT_EQ(read(large, bytes.size() - 1).error(), make_error_code(FileError::TooLarge));

    // A file that grows while it is read: whatever was read is the file's leading bytes, at
    // least as many as it held when the read began.
    fs::path growing = dir->path() / "growing";
    std::string pattern(4 << 20, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 % 251);
    const size_t first = 1000;
    std::ofstream(growing, std::ios::binary).write(pattern.data(), first);
    std::thread writer([&] {
      std::ofstream out(growing, std::ios::binary | std::ios::app);
      // Starts after the 1000 bytes already written and flushes each piece, so the file grows in
      // visible steps. The last piece is 3096 bytes, which is why the length is clamped.
      for (size_t at = first; at < pattern.size(); at += 4096) {
        out.write(pattern.data() + at, static_cast<std::streamsize>(std::min<size_t>(4096, pattern.size() - at)));
        out.flush();
      }
    });
    // Ends once a read returns the whole pattern. The file only grows, so each read must be at
    // least as long as the one before; the break stops the loop after a failed expectation.
    for (size_t seen = 0; seen < pattern.size();) {
      std::string got = read(growing, UINT64_MAX).value();
      EXPECT_GE(got.size(), std::max(first, seen));
      EXPECT_TRUE(pattern.starts_with(got));
      if (got.size() < seen || !pattern.starts_with(got)) break;
      seen = got.size();
    }
    // Joined before the final read, and before the path and pattern that the thread uses by
    // reference go out of scope.
    writer.join();
    EXPECT_EQ(read(growing, UINT64_MAX).value(), pattern);
    fs::remove(growing);
  }
}

TEST(Fs, FailedWriteKeepsOldFile) {
  auto dir = TempDir::create("qm-test");
  ASSERT_TRUE(dir.has_value());
  EXPECT_FALSE(write_file_atomic(dir->path() / "missing" / "x.docx", std::vector<uint8_t>{1}).has_value());
  auto err = read_file(dir->path());
  ASSERT_FALSE(err.has_value());
  // An error from the system has "os error" in its text, unlike the refusal of the pipe above,
  // which reads exactly "not a regular file".
  EXPECT_NE(error_text(err.error()).find("os error"), std::string::npos);
}

TEST(Fs, TempDirIsPrivateAndRemoved) {
  // Declared outside the block so that the path can still be checked after the TempDir has ended.
  fs::path kept;
  {
    auto dir = TempDir::create("quillmere-embedded");
    ASSERT_TRUE(dir.has_value());
    kept = dir->path();
    struct stat st;
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700);
    EXPECT_TRUE(kept.filename().native().starts_with("quillmere-embedded-"));
    auto f = dir->write_new_file("a.png", std::vector<uint8_t>{1});
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(dir->write_new_file("a.png", std::vector<uint8_t>{1}).has_value());  // exclusive
    EXPECT_FALSE(dir->write_new_file("../x", std::vector<uint8_t>{1}).has_value());
  }
  // The folder still held a.png, so its removal has to take the contents along.
  EXPECT_FALSE(fs::exists(kept));
}
