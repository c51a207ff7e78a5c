#include "support/fs.h"
#include "support/utf8.h"
#include "support/worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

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

// Opens a file for reading and learns its kind and size. Opened without waiting (a pipe with no
// writer would block the open itself); a regular file reads the same either way.
std::expected<int, std::error_code> open_with_stat(const std::filesystem::path& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  return fd;
}

// A private temporary entry still in use, removed if the process is interrupted: its path, and
// whether it is a folder.
using Temporary = std::pair<std::string, bool>;
std::mutex g_temporaries_lock;
std::list<Temporary> g_temporaries;
bool g_interrupt_cleanup = false;  // under the lock: remove_temporaries_on_interrupt() ran

using TemporaryHandle = std::list<Temporary>::iterator;

std::optional<TemporaryHandle> track_temporary(std::string path, bool folder) {
  std::lock_guard lock(g_temporaries_lock);
  if (!g_interrupt_cleanup) return std::nullopt;
  g_temporaries.emplace_front(std::move(path), folder);
  return g_temporaries.begin();
}

void untrack_temporary(std::optional<TemporaryHandle>& handle) {
  if (!handle) return;
  std::lock_guard lock(g_temporaries_lock);
  g_temporaries.erase(*handle);
  handle.reset();
}

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "support::file_error"; }
  std::string message(int v) const override {
    switch (static_cast<FileError>(v)) {
      case FileError::NotRegular: return "not a regular file";
      case FileError::TooLarge: return "the file is larger than the size limit";
    }
    return "file error";
  }
};

}  // namespace

std::error_code make_error_code(FileError e) {
  static const FileErrorCategory category;
  return {static_cast<int>(e), category};
}

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

// FileBytes as the reading loop below sees it: sized without clearing, grown keeping what it holds.
// Growth doubles the room (never past `limit`, the most the loop accepts), so a file that keeps
// growing while it is read costs copying linear in its size.
struct FileBytesAccess {
  FileBytes& file;
  uint64_t limit = UINT64_MAX;
  size_t capacity = 0;
  uint8_t* data() { return file.data_.get(); }
  size_t size() const { return file.size_; }
  void size_for(size_t n) {
    file.data_.reset(new uint8_t[n]);
    file.size_ = n;
    capacity = n;
  }
  void append(const uint8_t* bytes, size_t n) {
    const size_t needed = file.size_ + n;
    if (needed > capacity) {
      size_t room = std::max(needed, capacity <= SIZE_MAX / 2 ? 2 * capacity : SIZE_MAX);
      if (room > limit) room = static_cast<size_t>(limit);
      room = std::max(room, needed);
      std::unique_ptr<uint8_t[]> grown(new uint8_t[room]);
      if (file.size_ != 0) std::memcpy(grown.get(), file.data_.get(), file.size_);
      file.data_ = std::move(grown);
      capacity = room;
    }
    std::memcpy(file.data_.get() + file.size_, bytes, n);
    file.size_ = needed;
  }
  void cut_to(size_t n) { file.size_ = n; }
};

namespace {

// A file at least this large is read by the pool's idle threads beside the caller, in chunks of
// this size: copying a few megabytes out of the page cache into memory the process has not
// touched lately is slow on one thread.
constexpr size_t kSideBySideRead = 1u << 20;
constexpr size_t kReadChunk = 256u << 10;

// Reads the first `size` bytes of the file into `data`, each chunk taken by one of this thread
// and the idle pooled threads; false when a chunk could not be read whole (the file shrank
// meanwhile, or a read failed), in which case the caller reads the file again in order. A
// thread that comes to it after every chunk is taken does nothing; the call ends once every
// chunk taken is read.
bool read_side_by_side(int fd, uint8_t* data, size_t size) {
  struct Shared {
    int fd;
    uint8_t* data;
    size_t size, chunks;
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> failed{false};
  };
  auto shared = std::make_shared<Shared>(fd, data, size, (size + kReadChunk - 1) / kReadChunk);
  auto take = [](Shared& s) {
    for (size_t i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < s.chunks;) {
      size_t at = i * kReadChunk;
      const size_t end = std::min(s.size, at + kReadChunk);
      while (at < end && !s.failed.load(std::memory_order_relaxed)) {
        const ssize_t n = ::pread(s.fd, s.data + at, end - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          s.failed.store(true, std::memory_order_relaxed);
          break;
        }
        at += static_cast<size_t>(n);
      }
      s.done.fetch_add(1, std::memory_order_acq_rel);
      s.done.notify_all();
    }
  };
  for (size_t helpers = 0; helpers + 1 < shared->chunks && helpers < SharedWorker::kPoolSize; ++helpers) {
    SharedWorker::Task task = SharedWorker::try_start_pooled([shared, take] { take(*shared); }, /*linger=*/true);
    if (!task) break;
    task.detach();
  }
  take(*shared);
  auto all_done = [&] { return shared->done.load(std::memory_order_acquire) == shared->chunks; };
  if (!spin_until(all_done))
    for (size_t seen; (seen = shared->done.load(std::memory_order_acquire)) != shared->chunks;) shared->done.wait(seen);
  return !shared->failed.load(std::memory_order_relaxed);
}

struct VectorAccess {
  std::vector<uint8_t>& out;
  uint8_t* data() { return out.data(); }
  size_t size() const { return out.size(); }
  void size_for(size_t n) { out.resize(n); }
  void append(const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); }
  void cut_to(size_t n) { out.resize(n); }
};

// Reads the whole of a regular file no larger than `max_bytes` into `out`.
template <typename Out>
std::expected<void, std::error_code> read_whole_file(const std::filesystem::path& path, uint64_t max_bytes, Out out) {
  struct stat st;
  auto opened = open_with_stat(path, st);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::generic_category()));
    return std::unexpected(make_error_code(FileError::NotRegular));
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(make_error_code(FileError::TooLarge));
  }
  // Read straight into the result, sized from the file; a file that grew meanwhile is still
  // read to its end.
  out.size_for(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  size_t got = 0;
  // Read beside this thread, the rest (what the file grew by meanwhile) is read on from there.
  if (out.size() >= kSideBySideRead && read_side_by_side(fd, out.data(), out.size()) &&
      ::lseek(fd, static_cast<off_t>(out.size()), SEEK_SET) == static_cast<off_t>(out.size()))
    got = out.size();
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
      if (got + static_cast<uint64_t>(n) > max_bytes) {  // grew past the limit meanwhile
        ::close(fd);
        return std::unexpected(make_error_code(FileError::TooLarge));
      }
      out.cut_to(got);
      out.append(spill, static_cast<size_t>(n));
    }
    got += static_cast<size_t>(n);
  }
  out.cut_to(got);
  ::close(fd);
  return {};
}

}  // namespace

std::expected<std::vector<uint8_t>, std::error_code> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  std::vector<uint8_t> out;
  if (auto read = read_whole_file(path, max_bytes, VectorAccess{out}); !read) return std::unexpected(read.error());
  return out;
}

std::expected<FileBytes, std::error_code> read_file_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  FileBytes out;
  if (auto read = read_whole_file(path, max_bytes, FileBytesAccess{out, max_bytes}); !read) return std::unexpected(read.error());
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

namespace {

// The file name of a temporary file beside `base`: "." + base + ".tmp-" + ten random characters,
// with base cut short (at a character boundary) where the whole would pass the folder's limit on
// name length.
std::string temporary_name(const std::filesystem::path& dir, const std::string& base) {
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  const size_t room = static_cast<size_t>(limit) > 16 ? static_cast<size_t>(limit) - 16 : 0;
  size_t keep = std::min(base.size(), room);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return "." + base.substr(0, keep) + ".tmp-" + random_suffix();
}

}  // namespace

std::optional<std::filesystem::path> user_cache_dir() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/' && is_valid_utf8(cache))
    return std::filesystem::path(cache) / "orvanel";
  if (const char* home = std::getenv("HOME"); home && *home && is_valid_utf8(home))
    return std::filesystem::path(home) / ".cache" / "orvanel";
  return std::nullopt;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string base = target.filename().native();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path tmp = dir / temporary_name(dir, base);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_error());
    }
    std::optional<TemporaryHandle> tracked = track_temporary(tmp.native(), false);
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
    if (!ok) ::unlink(tmp.c_str());
    untrack_temporary(tracked);
    if (!ok) return std::unexpected(ec);
    return {};
  }
  return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

void remove_temporaries_on_interrupt() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  // Threads started from here on inherit the mask, so the signals reach only the waiting thread.
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  {
    std::lock_guard lock(g_temporaries_lock);
    g_interrupt_cleanup = true;
  }
  std::thread([signals] {
    int sig = 0;
    while (::sigwait(&signals, &sig) != 0) {
    }
    {
      // Held to the end: nothing new is made or forgotten while the process goes.
      g_temporaries_lock.lock();
      for (const auto& [path, folder] : g_temporaries) {
        std::error_code ec;
        if (folder) std::filesystem::remove_all(path, ec);
        else ::unlink(path.c_str());
      }
    }
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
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
  d.tracked_ = track_temporary(d.path_.native(), true);
  return d;
}

TempDir::TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)), tracked_(std::exchange(o.tracked_, std::nullopt)) {
  o.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
    tracked_ = std::exchange(o.tracked_, std::nullopt);
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  untrack_temporary(tracked_);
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
