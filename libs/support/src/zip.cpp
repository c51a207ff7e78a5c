#include "support/zip.h"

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

// Where each entry's local header starts, by central-directory position, for archives whose
// directory holds exactly the `count` entries libzip found in plain (not ZIP64) records; any
// entry that cannot be followed to a local header with its own name gets no offset.
std::vector<uint64_t> local_header_offsets(std::span<const uint8_t> b, uint64_t count) {
  constexpr uint64_t kNone = ~uint64_t{0};
  std::vector<uint64_t> out(static_cast<size_t>(count), kNone);
  const std::optional<uint64_t> end = zip_end_record(b);
  if (!end) return out;
  const uint64_t eocd = *end;
  const uint64_t records = le16(b, eocd + 10), cd_size = le32(b, eocd + 12), cd_offset = le32(b, eocd + 16);
  if (records != count || records == 0xFFFF || cd_offset + cd_size > eocd) return out;
  uint64_t at = cd_offset;
  for (uint64_t i = 0; i < records; ++i) {
    if (at + 46 > eocd || le32(b, at) != 0x02014b50) return out;
    const uint64_t name_len = le16(b, at + 28);
    const uint64_t next = at + 46 + name_len + le16(b, at + 30) + le16(b, at + 32);
    if (next > eocd) return out;
    const uint64_t local = le32(b, at + 42);
    const bool plain = le32(b, at + 20) != 0xFFFFFFFF && le32(b, at + 24) != 0xFFFFFFFF && local != 0xFFFFFFFF &&
                       (le16(b, at + 8) & 0x41) == 0;  // no encryption of either kind
    if (plain && local + 30 + name_len <= b.size() && le32(b, local) == 0x04034b50 && le16(b, local + 26) == name_len &&
        std::memcmp(b.data() + local + 30, b.data() + at + 46, name_len) == 0)
      out[i] = local;
    at = next;
  }
  return out;
}

}  // namespace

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
  r.local_offsets_ = local_header_offsets(bytes, static_cast<uint64_t>(std::max<zip_int64_t>(n, 0)));
  return r;
}

ZipReader::ZipReader(ZipReader&& o) noexcept
    : archive_(std::exchange(o.archive_, nullptr)),
      entries_(std::move(o.entries_)),
      bytes_(o.bytes_),
      local_offsets_(std::move(o.local_offsets_)),
      libzip_lock_(std::move(o.libzip_lock_)) {}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  if (this != &o) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(o.archive_, nullptr);
    entries_ = std::move(o.entries_);
    bytes_ = o.bytes_;
    local_offsets_ = std::move(o.local_offsets_);
    libzip_lock_ = std::move(o.libzip_lock_);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::expected<std::vector<uint8_t>, ZipError> ZipReader::read(const ZipEntryInfo& entry, uint64_t max_bytes,
                                                              uint64_t reserve_cap) const {
  if (entry.encrypted) return std::unexpected(error_from_code(ZIP_ER_ENCRNOTSUPP));
  if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE)
    return std::unexpected(error_from_code(ZIP_ER_COMPNOTSUPP));
  if (entry.size > max_bytes) return std::unexpected(ZipError{kZipErrTooLarge, "entry exceeds the size limit"});
  if (auto plain = read_plain(entry, reserve_cap)) return std::move(*plain);
  std::lock_guard guard(*libzip_lock_);
  return read_through_libzip(entry, max_bytes, reserve_cap);
}

std::optional<std::vector<uint8_t>> ZipReader::read_plain(const ZipEntryInfo& entry, uint64_t reserve_cap) const {
  if (entry.index >= local_offsets_.size() || local_offsets_[entry.index] == kNoOffset) return std::nullopt;
  // Whole-size buffers only for what the caller lets be reserved up front; an empty entry goes
  // the long way too (zlib wants somewhere to write).
  if (entry.size == 0 || entry.size > reserve_cap || entry.size > 0xFFFFFFFFu) return std::nullopt;
  const uint64_t at = local_offsets_[entry.index];
  if (at > bytes_.size() || bytes_.size() - at < 30 || le32(bytes_, at) != 0x04034b50) return std::nullopt;
  const uint64_t start = at + 30 + le16(bytes_, at + 26) + le16(bytes_, at + 28);
  if (start > bytes_.size() || entry.compressed_size > bytes_.size() - start) return std::nullopt;
  const uint8_t* data = bytes_.data() + start;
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
