#include "support/fs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace support {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
  return s;
}

// Opens a file for reading and learns its kind and size.
std::expected<int, std::error_code> open_with_stat(const std::filesystem::path& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  return fd;
}

}  // namespace

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

std::expected<std::vector<uint8_t>, std::error_code> read_file(const std::filesystem::path& path) {
  struct stat st;
  auto opened = open_with_stat(path, st);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EISDIR, std::generic_category()));
  }
  // Read straight into the result, sized from the file; a file that grew meanwhile is still
  // read to its end.
  std::vector<uint8_t> out((S_ISREG(st.st_mode) && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 0);
  size_t got = 0;
  for (;;) {
    uint8_t spill[65536];
    bool into_out = got < out.size();
    ssize_t n = into_out ? ::read(fd, out.data() + got, out.size() - got) : ::read(fd, spill, sizeof spill);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    if (!into_out) {
      out.resize(got);
      out.insert(out.end(), spill, spill + n);
    }
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

std::expected<MappedFile, std::error_code> MappedFile::open(const std::filesystem::path& path) {
  struct stat st;
  auto opened = open_with_stat(path, st);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category()));
  }
  MappedFile m;
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    m.data_ = p;
    m.size_ = static_cast<size_t>(st.st_size);
  }
  ::close(fd);
  return m;
}

MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (data_) ::munmap(data_, size_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string base = target.filename().native();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path tmp = dir / ("." + base + ".tmp-" + random_suffix());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_error());
    }
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    auto ec = ok ? std::error_code() : last_error();
    if (::close(fd) != 0 && ok) {
      ok = false;
      ec = last_error();
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
      ok = false;
      ec = last_error();
    }
    if (!ok) {
      ::unlink(tmp.c_str());
      return std::unexpected(ec);
    }
    return {};
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::expected<TempDir, std::error_code> TempDir::create(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (prefix + "-XXXXXX")).native();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return std::unexpected(last_error());
  ::chmod(buf.data(), 0700);
  TempDir d;
  d.path_ = buf.data();
  return d;
}

TempDir::TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::expected<std::filesystem::path, std::error_code> TempDir::write_new_file(const std::string& name,
                                                                             std::span<const uint8_t> bytes) const {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::unexpected(std::error_code(EINVAL, std::generic_category()));
  std::filesystem::path p = path_ / name;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  bool ok = write_all(fd, bytes);
  auto ec = ok ? std::error_code() : last_error();
  ::close(fd);
  if (!ok) {
    ::unlink(p.c_str());
    return std::unexpected(ec);
  }
  return p;
}

}  // namespace support
