// File helpers: whole-file reads, atomic replacement of user files, private temporary folders.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

namespace support {
enum class FileError;
}
template <>
struct std::is_error_code_enum<support::FileError> : std::true_type {};

namespace support {

// Errors of the file helpers beyond the system's own (support::file_error category).
enum class FileError { NotRegular = 1, TooLarge };
std::error_code make_error_code(FileError e);

// Reads the whole file. A folder is an error (EISDIR), as is anything that is not readable. Only
// regular files are read (a device or a pipe is FileError::NotRegular, found without waiting on
// the pipe); a file above `max_bytes` is FileError::TooLarge before anything is read.
std::expected<std::vector<uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                               uint64_t max_bytes = UINT64_MAX);

// A whole file's bytes in a buffer of their own that is not cleared before the file is read
// into it: for a large input read once, where filling it with zeros first costs about half as
// much as the read itself.
class FileBytes {
 public:
  FileBytes() = default;
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }

 private:
  friend struct FileBytesAccess;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// read_file into FileBytes: the same files are read, with the same errors.
std::expected<FileBytes, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                          uint64_t max_bytes = UINT64_MAX);

// A file mapped read-only into memory: only the pages actually read are loaded, which keeps
// skimming the tables of many large files cheap. Empty files map to an empty span.
class MappedFile {
 public:
  static std::expected<MappedFile, std::error_code> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Writes the bytes to a fresh temporary file in the target's folder and renames it over the
// target. On failure the temporary file is removed and an existing target is left untouched.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// This user's folder of the program's remembered results: orvanel under XDG_CACHE_HOME, else
// under ~/.cache; none without either.
std::optional<std::filesystem::path> user_cache_dir();

// Text of an error code for messages: the system's text and the OS error number, e.g.
// "No such file or directory (os error 2)".
std::string error_text(const std::error_code& ec);

// Removes the private temporary folders and the temporary output files still in use when the
// process is interrupted (SIGINT, SIGTERM, SIGHUP), then ends it as the signal would. Call it
// first thing in main, before any thread starts: the signals are taken by a thread of its own.
void remove_temporaries_on_interrupt();

// A private temporary folder (mode 0700, unique name starting with `prefix`) under the system
// temporary folder, removed with its contents when the object is destroyed.
class TempDir {
 public:
  static std::expected<TempDir, std::error_code> create(const std::string& prefix);
  TempDir(TempDir&& o) noexcept;
  TempDir& operator=(TempDir&& o) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

  // Creates a new file inside (O_CREAT|O_EXCL|O_NOFOLLOW, 0600) holding the bytes.
  std::expected<std::filesystem::path, std::error_code> write_new_file(const std::string& name,
                                                                      std::span<const uint8_t> bytes) const;

 private:
  TempDir() = default;
  void remove() noexcept;
  std::filesystem::path path_;
  // Its place among the temporaries removed on an interrupt, when that removal is set up.
  std::optional<std::list<std::pair<std::string, bool>>::iterator> tracked_;
};

}  // namespace support
