#include "support/zip.h"

#include "support/utf8.h"
#include "support/worker.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace support {
namespace {

ZipError error_from_code(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  ZipError out{code, zip_error_strerror(&e)};
  zip_error_fini(&e);
  return out;
}

ZipError error_from(zip_error_t* e) { return ZipError{zip_error_code_zip(e), zip_error_strerror(e)}; }

constexpr auto le32 = zip_le32;
constexpr auto le16 = zip_le16;

// The standard code page 437 table, upper half (the lower half is ASCII).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x25A0, 0x00A0};

// A stored name as text: UTF-8 (invalid sequences replaced) when the language-encoding flag is
// set, code page 437 otherwise.
std::string decoded_name(std::string_view raw, bool utf8_flag) {
  if (utf8_flag) return lossy_utf8(raw);
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else append_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

// The ZIP64 values of a central record whose 32-bit fields are saturated, from its ZIP64 extra
// field; false when the field is missing or too short for what it must hold.
bool zip64_fields(std::span<const uint8_t> b, uint64_t extra, uint64_t extra_len, uint64_t& size, uint64_t& csize,
                  uint64_t& local) {
  for (uint64_t at = extra; at + 4 <= extra + extra_len;) {
    const uint64_t id = le16(b, at), len = le16(b, at + 2);
    if (at + 4 + len > extra + extra_len) return false;
    if (id == 0x0001) {
      uint64_t p = at + 4;
      for (uint64_t* v : {&size, &csize, &local}) {
        if (*v != 0xFFFFFFFF) continue;
        if (p + 8 > at + 4 + len) return false;
        *v = le32(b, p) | uint64_t{le32(b, p + 4)} << 32;
        p += 8;
      }
      return true;
    }
    at += 4 + len;
  }
  return size != 0xFFFFFFFF && csize != 0xFFFFFFFF && local != 0xFFFFFFFF;
}

// Where the central directory lies and how many records it holds, from the end record or its
// ZIP64 form.
bool central_directory(std::span<const uint8_t> b, uint64_t eocd, uint64_t& records, uint64_t& offset, uint64_t& size) {
  records = le16(b, eocd + 10);
  size = le32(b, eocd + 12);
  offset = le32(b, eocd + 16);
  if (records != 0xFFFF && size != 0xFFFFFFFF && offset != 0xFFFFFFFF) return true;
  if (eocd < 20 || le32(b, eocd - 20) != 0x07064b50) return true;  // saturated values taken as they are
  const uint64_t at = le32(b, eocd - 12) | uint64_t{le32(b, eocd - 8)} << 32;
  if (at > b.size() || b.size() - at < 56 || le32(b, at) != 0x06064b50) return false;
  auto le64 = [&](uint64_t p) { return le32(b, p) | uint64_t{le32(b, p + 4)} << 32; };
  records = le64(at + 32);
  size = le64(at + 40);
  offset = le64(at + 48);
  return true;
}

}  // namespace

std::expected<std::vector<ZipReader::Layout>, ZipError> ZipReader::entry_layouts(std::span<const uint8_t> b,
                                                                                 uint64_t count) {
  std::vector<Layout> out(static_cast<size_t>(count));
  const std::optional<uint64_t> end = zip_end_record(b);
  uint64_t records = 0, cd_offset = 0, cd_size = 0;
  // The directory as libzip read it must be the one walked here: otherwise the checks below
  // would look at other entries than those read.
  const ZipError unfollowed{ZIP_ER_INCONS, "central directory cannot be followed"};
  if (!end || !central_directory(b, *end, records, cd_offset, cd_size) || records != count ||
      cd_offset > b.size() || cd_size > b.size() - cd_offset)
    return std::unexpected(unfollowed);
  const uint64_t cd_end = cd_offset + cd_size;
  uint64_t at = cd_offset;
  for (uint64_t i = 0; i < records; ++i) {
    if (at > cd_end || cd_end - at < 46 || le32(b, at) != 0x02014b50) return std::unexpected(unfollowed);
    const uint64_t flags = le16(b, at + 8), name_len = le16(b, at + 28), extra_len = le16(b, at + 30);
    const uint64_t next = at + 46 + name_len + extra_len + le16(b, at + 32);
    if (next > cd_end) return std::unexpected(unfollowed);
    uint64_t size = le32(b, at + 24), csize = le32(b, at + 20), local = le32(b, at + 42);
    const bool sized = zip64_fields(b, at + 46 + name_len, extra_len, size, csize, local);
    const std::string_view name(reinterpret_cast<const char*>(b.data() + at + 46), name_len);
    at = next;
    // A local header the reader cannot follow is reported when the entry is read (or by the
    // caller's own look at the headers).
    if (!sized || local > b.size() || b.size() - local < 30 || le32(b, local) != 0x04034b50) continue;
    const uint64_t local_name_len = le16(b, local + 26);
    const uint64_t data = local + 30 + local_name_len + le16(b, local + 28);
    if (local + 30 + local_name_len > b.size()) continue;
    // The two names of an entry must agree: a part named by one and read from the other's bytes
    // would be taken for what it is not.
    const std::string_view local_name(reinterpret_cast<const char*>(b.data() + local + 30), local_name_len);
    const bool local_utf8 = (le16(b, local + 6) & 0x0800) != 0, central_utf8 = (flags & 0x0800) != 0;
    if (local_name != name || local_utf8 != central_utf8) {
      if (decoded_name(local_name, local_utf8) != decoded_name(name, central_utf8))
        return std::unexpected(ZipError{ZIP_ER_INCONS, "local file header name differs from the central directory"});
    }
    if (data > b.size() || csize > b.size() - data) continue;  // the data is cut short: found on reading
    out[i] = Layout{local, data, csize, (flags & 0x41) == 0};
  }
  // Entries whose data overlap would inflate the same bytes many times over.
  std::vector<const Layout*> spans;
  for (const Layout& l : out)
    if (l.local != kNoOffset) spans.push_back(&l);
  std::sort(spans.begin(), spans.end(), [](const Layout* x, const Layout* y) { return x->local < y->local; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i]->local < spans[i - 1]->data + spans[i - 1]->compressed_size)
      return std::unexpected(ZipError{ZIP_ER_INCONS, "entries overlap"});
  return out;
}

std::optional<uint64_t> zip_end_record(std::span<const uint8_t> b) {
  if (b.size() < 22) return std::nullopt;
  const uint64_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  for (uint64_t at = b.size() - 22;; --at) {
    if (zip_le32(b, at) == 0x06054b50 && at + 22 + zip_le16(b, at + 20) == b.size()) return at;
    if (at == lowest) return std::nullopt;
  }
}

std::expected<ZipReader, ZipError> ZipReader::open(std::span<const uint8_t> bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    ZipError e = error_from(&err);
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    ZipError e = error_from(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return std::unexpected(e);
  }
  zip_error_fini(&err);
  ZipReader r;
  r.archive_ = za;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    ZipEntryInfo info;
    info.index = static_cast<uint64_t>(i);
    if (st.valid & ZIP_STAT_NAME) info.raw_name = st.name;
    const char* strict = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
    info.name = strict ? strict : info.raw_name;
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    info.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    info.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    info.is_directory = !info.name.empty() && info.name.back() == '/';
    r.entries_.push_back(std::move(info));
  }
  r.bytes_ = bytes;
  auto layouts = entry_layouts(bytes, static_cast<uint64_t>(std::max<zip_int64_t>(n, 0)));
  if (!layouts) return std::unexpected(layouts.error());
  r.layouts_ = std::move(*layouts);
  return r;
}

ZipReader::ZipReader(ZipReader&& o) noexcept
    : archive_(std::exchange(o.archive_, nullptr)),
      entries_(std::move(o.entries_)),
      bytes_(o.bytes_),
      layouts_(std::move(o.layouts_)),
      libzip_lock_(std::move(o.libzip_lock_)) {}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  if (this != &o) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(o.archive_, nullptr);
    entries_ = std::move(o.entries_);
    bytes_ = o.bytes_;
    layouts_ = std::move(o.layouts_);
    libzip_lock_ = std::move(o.libzip_lock_);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

namespace {

// The most a DEFLATE stream of `compressed` bytes can inflate to (a little over 1032 to 1), or a
// stored entry's own length: no entry is given room beyond what its data can fill.
uint64_t possible_size(const ZipEntryInfo& entry) {
  if (entry.method == ZIP_CM_STORE) return entry.compressed_size;
  return entry.compressed_size > (UINT64_MAX - 1024) / 1033 ? UINT64_MAX : entry.compressed_size * 1033 + 1024;
}

}  // namespace

std::expected<std::vector<uint8_t>, ZipError> ZipReader::read(const ZipEntryInfo& entry, uint64_t max_bytes,
                                                              uint64_t reserve_cap) const {
  if (entry.encrypted) return std::unexpected(error_from_code(ZIP_ER_ENCRNOTSUPP));
  if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE)
    return std::unexpected(error_from_code(ZIP_ER_COMPNOTSUPP));
  if (entry.size > max_bytes) return std::unexpected(ZipError{kZipErrTooLarge, "entry exceeds the size limit"});
  reserve_cap = std::min(reserve_cap, possible_size(entry));
  if (auto plain = read_plain(entry, reserve_cap)) return std::move(*plain);
  std::lock_guard guard(*libzip_lock_);
  return read_through_libzip(entry, max_bytes, reserve_cap);
}

std::optional<std::vector<uint8_t>> ZipReader::read_plain(const ZipEntryInfo& entry, uint64_t reserve_cap) const {
  if (entry.index >= layouts_.size() || !layouts_[entry.index].plain) return std::nullopt;
  // Whole-size buffers only for what the caller lets be reserved up front; an empty entry goes
  // the long way too (zlib wants somewhere to write).
  if (entry.size == 0 || entry.size > reserve_cap || entry.size > 0xFFFFFFFFu) return std::nullopt;
  const Layout& where = layouts_[entry.index];
  if (where.compressed_size != entry.compressed_size) return std::nullopt;
  const uint8_t* data = bytes_.data() + where.data;
  std::vector<uint8_t> out;
  // One byte more than the entry: a text parsed where it lies is ended with a NUL.
  out.reserve(static_cast<size_t>(entry.size) + 1);
  if (entry.method == ZIP_CM_STORE) {
    if (entry.compressed_size != entry.size) return std::nullopt;
    out.assign(data, data + entry.size);
  } else {
    out.resize(static_cast<size_t>(entry.size));
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(entry.compressed_size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(entry.size);
    // The stream must fill the declared size exactly and end exactly where the entry ends.
    const bool whole = inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_out == 0 && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!whole) return std::nullopt;
  }
  if (crc32_z(0, out.data(), out.size()) != entry.crc) return std::nullopt;
  return out;
}

std::expected<std::vector<uint8_t>, ZipError> ZipReader::read_through_libzip(const ZipEntryInfo& entry,
                                                                             uint64_t max_bytes,
                                                                             uint64_t reserve_cap) const {
  zip_file_t* f = zip_fopen_index(archive_, entry.index, 0);
  if (!f) return std::unexpected(error_from(zip_get_error(archive_)));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::min(entry.size, reserve_cap)));
  uint8_t buf[65536];
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      ZipError e = error_from(zip_file_get_error(f));
      zip_fclose(f);
      return std::unexpected(e);
    }
    if (got == 0) break;
    if (out.size() + static_cast<uint64_t>(got) > max_bytes) {
      zip_fclose(f);
      return std::unexpected(ZipError{kZipErrTooLarge, "entry exceeds the size limit"});
    }
    out.insert(out.end(), buf, buf + got);
  }
  int rc = zip_fclose(f);
  if (rc != 0) return std::unexpected(error_from_code(rc));
  // Fewer bytes than declared is a damaged entry too, not a short part.
  if (out.size() != entry.size) return std::unexpected(ZipError{kZipErrTooShort, "entry is shorter than declared"});
  return out;
}

int deflate_level(uint32_t level) { return level >= 1 && level <= 9 ? static_cast<int>(level) : 9; }

struct DeflateStream::State {
  z_stream stream{};
  int level = -1;  // of `stream`; -1 before set-up
  bool ended = false;
  size_t used = 0;  // bytes of `buffer` written
  // The stream's bytes as they are made. It stays with the compressor from stream to stream,
  // so that only a part's own bytes are allocated for it (see take()).
  std::string buffer;
  uint64_t size = 0;  // uncompressed bytes fed
  uint32_t crc = 0;
  ~State() {
    if (level >= 0) deflateEnd(&stream);
  }
};

namespace {

// A stream longer than this leaves with its buffer (no copy); a shorter one is copied out and the
// buffer stays with the compressor for the next stream.
constexpr size_t kKeptBuffer = 256 << 10;

// Grows `s` to `size` bytes without writing the new ones: zlib writes them.
void grow_unwritten(std::string& s, size_t size) {
  if (s.size() >= size) return;
  s.resize_and_overwrite(size, [](char*, size_t n) { return n; });
}

// Idle compressors, set up by earlier streams, for the next stream of any thread. A compressor
// costs a few hundred KB of fresh memory (window, hash chains, pending block) to set up; the
// process keeps a few instead of setting up new ones per archive. Slots are taken and filled by
// atomic exchange: no lock, so a forked child finds them usable.
constexpr size_t kIdleSlots = 2;
std::atomic<void*> g_idle[kIdleSlots];

}  // namespace

std::unique_ptr<DeflateStream::State> DeflateStream::take_idle() {
  for (std::atomic<void*>& slot : g_idle)
    if (void* st = slot.exchange(nullptr, std::memory_order_acquire)) return std::unique_ptr<State>(static_cast<State*>(st));
  return nullptr;
}

void DeflateStream::release() {
  if (!state_) return;
  if (state_->buffer.capacity() > kKeptBuffer) std::string().swap(state_->buffer);
  for (std::atomic<void*>& slot : g_idle) {
    void* empty = nullptr;
    if (slot.compare_exchange_strong(empty, state_.get(), std::memory_order_release, std::memory_order_relaxed)) {
      (void)state_.release();
      return;
    }
  }
  state_.reset();
}

DeflateStream::DeflateStream() = default;
DeflateStream::~DeflateStream() { release(); }

bool DeflateStream::begin(int level) {
  if (!state_) {
    // An idle compressor when there is one; a fresh one while every kept one is in a stream.
    state_ = take_idle();
    if (!state_) state_ = std::make_unique<State>();
  }
  State& st = *state_;
  if (st.level != level) {
    if (st.level >= 0) deflateEnd(&st.stream);
    st.stream = z_stream{};
    st.level = -1;
    if (deflateInit2(&st.stream, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      return false;
    st.level = level;
  } else if (deflateReset(&st.stream) != Z_OK) {
    return false;
  }
  st.ended = false;
  st.used = 0;
  st.size = 0;
  st.crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
  return true;
}

bool DeflateStream::feed(std::span<const uint8_t> piece, bool last) {
  if (!state_) return false;
  State& st = *state_;
  if (st.level < 0 || st.ended) return false;
  std::string& out = st.buffer;
  // A long text given whole gets room for all of its stream at once: one pass, no growing. A
  // short one (text parts, most of them) starts from a quarter of its size, as the kept buffer
  // holds what it is given.
  if (st.stream.total_in == 0 && last) {
    const size_t bound = deflateBound(&st.stream, piece.size());
    grow_unwritten(out, piece.size() > kKeptBuffer ? bound : std::min<size_t>(bound, piece.size() / 4 + 4096));
  }
  st.crc = static_cast<uint32_t>(crc32_z(st.crc, piece.data(), piece.size()));
  st.size += piece.size();
  st.stream.next_in = const_cast<Bytef*>(piece.data());
  // Fed in slices that fit zlib's counters; the stream does not depend on how input is cut.
  size_t in_left = piece.size();
  for (;;) {
    if (st.used == out.size()) grow_unwritten(out, std::max<size_t>(out.size() + out.size() / 2, out.size() + 4096));
    uInt in_now = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    uInt out_now = static_cast<uInt>(std::min<size_t>(out.size() - st.used, 1u << 30));
    st.stream.avail_in = in_now;
    st.stream.next_out = reinterpret_cast<Bytef*>(out.data() + st.used);
    st.stream.avail_out = out_now;
    int rc = deflate(&st.stream, last && in_left == in_now ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_now - st.stream.avail_in;
    st.used += out_now - st.stream.avail_out;
    if (rc == Z_STREAM_END) {
      st.ended = true;
      return true;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    if (in_left == 0 && st.stream.avail_out > 0) {
      // Without Z_FINISH a piece is done once zlib has taken all of it and had output room left;
      // with it, zlib stopping short of the end with room left is a failure.
      if (!last) return true;
      if (rc == Z_BUF_ERROR) return false;
    }
  }
}

void DeflateStream::reserve(size_t bytes) {
  if (!state_) return;
  State& st = *state_;
  grow_unwritten(st.buffer, st.used + bytes);
}

DeflatedData DeflateStream::take() {
  DeflatedData out;
  if (!state_) return out;
  State& st = *state_;
  out.size = st.size;
  out.crc = st.crc;
  out.level = st.level;
  if (st.used > kKeptBuffer) {
    st.buffer.resize(st.used);
    out.bytes = std::exchange(st.buffer, std::string());
  } else {
    out.bytes.assign(st.buffer.data(), st.used);
  }
  st.used = 0;
  // Ended: the compressor goes back to the thread for its next stream.
  release();
  return out;
}

ConcurrentDeflater::ConcurrentDeflater(uint32_t level, size_t output_reserve, size_t max_queued,
                                       const std::string* ahead)
    : level_(deflate_level(level)),
      output_reserve_(output_reserve),
      max_queued_(std::max<size_t>(max_queued, 1)),
      ahead_(ahead) {
  if (!ahead_) {
    ahead_done_ = true;
    ahead_result_ = std::unexpected(error_from_code(ZIP_ER_INVAL));
  }
  // When the shared worker is busy or no thread can be had, the text ahead is compressed here and
  // now, and push() and close() compress on the caller's thread.
  worker_ = SharedWorker::try_start([this] { run(); });
  if (!worker_ && ahead_) compress_ahead();
}

void ConcurrentDeflater::compress_ahead() noexcept {
  std::expected<DeflatedData, ZipError> r = std::unexpected(error_from_code(ZIP_ER_MEMORY));
  try {
    r = deflate_text(std::span(reinterpret_cast<const uint8_t*>(ahead_->data()), ahead_->size()),
                     static_cast<uint32_t>(level_));
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard lock(mutex_);
  ahead_result_ = std::move(r);
  ahead_done_ = true;
  ahead_ready_.notify_all();
}

std::expected<DeflatedData, ZipError> ConcurrentDeflater::finish_ahead() {
  std::unique_lock lock(mutex_);
  ahead_ready_.wait(lock, [&] { return ahead_done_; });
  return std::move(ahead_result_);
}

bool ConcurrentDeflater::begin_stream(DeflateStream& stream) {
  if (!stream.begin(level_)) return false;
  stream.reserve(output_reserve_);
  return true;
}

ConcurrentDeflater::~ConcurrentDeflater() {
  if (!worker_) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_one();
  worker_.wait();
}

void ConcurrentDeflater::hand_over(std::string_view piece, bool last) {
  std::unique_lock lock(mutex_);
  space_ready_.wait(lock, [&] { return queue_.size() < max_queued_ || failed_; });
  if (failed_) return;
  queue_.emplace_back(piece);
  queue_closed_ = last;
  lock.unlock();
  work_ready_.notify_one();
}

void ConcurrentDeflater::compress_here(std::string_view piece, bool last) {
  if (failed_) return;
  if (!begun_) {
    // Started on the first piece.
    begun_ = begin_stream(stream_);
    if (!begun_) {
      failed_ = true;
      result_ = std::unexpected(error_from_code(ZIP_ER_ZLIB));
      return;
    }
  }
  if (!stream_.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), last)) {
    failed_ = true;
    result_ = std::unexpected(error_from_code(ZIP_ER_ZLIB));
  } else if (last) {
    result_ = stream_.take();
  }
}

void ConcurrentDeflater::push(std::string_view piece) {
  if (closed_) return;
  if (worker_)
    hand_over(piece, false);
  else
    compress_here(piece, false);
}

void ConcurrentDeflater::close(std::string_view last) {
  if (closed_) return;
  closed_ = true;
  if (worker_)
    hand_over(last, true);
  else
    compress_here(last, true);
}

void ConcurrentDeflater::run() {
  auto fail = [&](ZipError e) {
    result_ = std::unexpected(std::move(e));
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      queue_.clear();
    }
    space_ready_.notify_one();
  };
  try {
    // Its compressor goes back to the idle ones however the task ends.
    DeflateStream stream;
    if (ahead_) compress_ahead();
    if (!begin_stream(stream)) return fail(error_from_code(ZIP_ER_ZLIB));
    for (;;) {
      std::string piece;
      bool last;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return !queue_.empty() || stop_; });
        if (stop_) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
        last = queue_closed_ && queue_.empty();
      }
      space_ready_.notify_one();
      if (!stream.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), last))
        return fail(error_from_code(ZIP_ER_ZLIB));
      if (last) {
        result_ = stream.take();
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    fail(error_from_code(ZIP_ER_MEMORY));
  } catch (...) {
    fail(error_from_code(ZIP_ER_INTERNAL));
  }
}

std::expected<DeflatedData, ZipError> ConcurrentDeflater::finish() {
  close({});
  worker_.wait();
  return std::move(result_);
}

namespace {

// An entry's data already compressed: libzip copies it into the archive as it is.
struct Precompressed {
  std::string bytes;
  uint64_t size = 0;  // uncompressed
  uint32_t crc = 0;
  uint16_t flags = 0;  // general-purpose bits 1 and 2: the level class of the compression
  uint64_t pos = 0;
  zip_error_t error;
};

zip_int64_t precompressed_source(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* p = static_cast<Precompressed*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: p->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      zip_uint64_t n = std::min<zip_uint64_t>(len, p->bytes.size() - p->pos);
      std::memcpy(data, p->bytes.data() + p->pos, n);
      p->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = p->size;
      st->comp_size = p->bytes.size();
      st->crc = p->crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      // What libzip's own compressor reports for DEFLATE.
      if (len < sizeof(zip_file_attributes_t)) return -1;
      auto* a = static_cast<zip_file_attributes_t*>(data);
      a->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      a->version_needed = 20;
      a->general_purpose_bit_mask = 0x0006;
      a->general_purpose_bit_flags = p->flags;
      return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&p->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&p->error);
      delete p;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default: zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

ZipWriter::ZipWriter() {
  zip_error_t err;
  zip_error_init(&err);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (source_) {
    zip_source_keep(source_);
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &err);
    if (!archive_) {
      open_error_ = error_from(&err);
      zip_source_free(source_);
      source_ = nullptr;
    }
  } else {
    open_error_ = error_from(&err);
  }
  zip_error_fini(&err);
}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_);
  if (source_) zip_source_free(source_);
}

std::expected<uint64_t, ZipError> ZipWriter::add_source(std::string_view name, zip_source_t* s, uint16_t dos_time,
                                                        uint16_t dos_date) {
  if (!s) return std::unexpected(error_from(zip_get_error(archive_)));
  std::string name_z(name);
  zip_int64_t idx = zip_file_add(archive_, name_z.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    return std::unexpected(error_from(zip_get_error(archive_)));
  }
  if (zip_file_set_dostime(archive_, static_cast<zip_uint64_t>(idx), dos_time, dos_date, 0) != 0)
    return std::unexpected(error_from(zip_get_error(archive_)));
  return static_cast<uint64_t>(idx);
}

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string data, ZipMethod method,
                                             uint16_t dos_time, uint16_t dos_date, uint32_t level) {
  if (method == ZipMethod::Deflate)
    return add(name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), method,
               dos_time, dos_date, level);
  if (!archive_) return std::unexpected(open_error_);
  buffers_.push_back(std::make_unique<std::string>(std::move(data)));
  const std::string& kept = *buffers_.back();
  auto added = add_source(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0), dos_time, dos_date);
  if (!added) return std::unexpected(added.error());
  if (zip_set_file_compression(archive_, *added, ZIP_CM_STORE, 0) != 0)
    return std::unexpected(error_from(zip_get_error(archive_)));
  return {};
}

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::span<const uint8_t> data, ZipMethod method,
                                             uint16_t dos_time, uint16_t dos_date, uint32_t level) {
  if (method == ZipMethod::Store)
    return add(name, std::string(data.begin(), data.end()), method, dos_time, dos_date, level);
  if (!archive_) return std::unexpected(open_error_);
  auto deflated = deflate(data, level);
  if (!deflated) return std::unexpected(deflated.error());
  return add_deflated(name, std::move(*deflated), dos_time, dos_date);
}

std::expected<DeflatedData, ZipError> deflate_text(std::span<const uint8_t> data, uint32_t level) {
  DeflateStream stream;
  if (!stream.begin(deflate_level(level)) || !stream.feed(data, true))
    return std::unexpected(error_from_code(ZIP_ER_ZLIB));
  return stream.take();
}

std::expected<DeflatedData, ZipError> ZipWriter::deflate(std::span<const uint8_t> data, uint32_t level) {
  return deflate_text(data, level);
}

std::expected<void, ZipError> ZipWriter::add_deflated(std::string_view name, DeflatedData data, uint16_t dos_time,
                                                      uint16_t dos_date) {
  if (!archive_) return std::unexpected(open_error_);
  auto entry = std::make_unique<Precompressed>();
  zip_error_init(&entry->error);
  entry->size = data.size;
  entry->crc = data.crc;
  entry->flags = data.level < 3 ? 2 << 1 : data.level > 7 ? 1 << 1 : 0;
  entry->bytes = std::move(data.bytes);
  Precompressed* raw = entry.get();
  zip_source_t* s = zip_source_function(archive_, precompressed_source, raw);
  if (!s) {
    zip_error_fini(&entry->error);
    return std::unexpected(error_from(zip_get_error(archive_)));
  }
  entry.release();  // the source owns it now and frees it with itself
  auto added = add_source(name, s, dos_time, dos_date);
  if (!added) return std::unexpected(added.error());
  return {};
}

std::expected<std::vector<uint8_t>, ZipError> ZipWriter::finish() {
  if (!archive_) return std::unexpected(open_error_);
  if (zip_close(archive_) != 0) {
    ZipError e = error_from(zip_get_error(archive_));
    zip_discard(archive_);
    archive_ = nullptr;
    return std::unexpected(e);
  }
  archive_ = nullptr;
  buffers_.clear();
  std::vector<uint8_t> out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0)
    return std::unexpected(error_from(zip_source_error(source_)));
  if (st.valid & ZIP_STAT_SIZE) out.reserve(st.size);
  uint8_t buf[65536];
  for (;;) {
    zip_int64_t got = zip_source_read(source_, buf, sizeof buf);
    if (got < 0) {
      ZipError e = error_from(zip_source_error(source_));
      zip_source_close(source_);
      return std::unexpected(e);
    }
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  zip_source_close(source_);
  return out;
}

}  // namespace support
