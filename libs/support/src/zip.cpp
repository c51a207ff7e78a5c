#include "support/zip.h"

#include "support/utf8.h"
#include "support/worker.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace support {
namespace {

ZipError zip_error(int code, std::string message) { return ZipError{code, std::move(message)}; }

constexpr auto le32 = zip_le32;
constexpr auto le16 = zip_le16;
uint64_t le64(std::span<const uint8_t> b, uint64_t at) { return le32(b, at) | uint64_t{le32(b, at + 4)} << 32; }

constexpr uint32_t kLocalSignature = 0x04034b50, kCentralSignature = 0x02014b50, kEndSignature = 0x06054b50,
                   kEnd64Signature = 0x06064b50, kEnd64LocatorSignature = 0x07064b50;
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kUtf8Flag = 0x0800;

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

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A stored name as text: UTF-8 (invalid sequences replaced) when the language-encoding flag is
// set, code page 437 otherwise.
std::string decoded_name(std::string_view raw, bool utf8_flag) {
  if (utf8_flag || is_ascii(raw)) return utf8_flag ? lossy_utf8(raw) : std::string(raw);
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else append_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

// The extra fields of a record, in order; false when one runs past the end of the block.
template <typename Visit>
bool each_extra_field(std::span<const uint8_t> b, uint64_t extra, uint64_t extra_len, Visit&& visit) {
  for (uint64_t at = extra; at + 4 <= extra + extra_len;) {
    const uint64_t id = le16(b, at), len = le16(b, at + 2);
    if (at + 4 + len > extra + extra_len) return false;
    visit(id, at + 4, len);
    at += 4 + len;
  }
  return true;
}

// The ZIP64 values of a central record whose 32-bit fields are saturated, from its ZIP64 extra
// field; false when the field is missing or too short for what it must hold.
bool zip64_fields(std::span<const uint8_t> b, uint64_t extra, uint64_t extra_len, uint64_t& size, uint64_t& csize,
                  uint64_t& local) {
  bool found = false, whole = true;
  const bool parsed = each_extra_field(b, extra, extra_len, [&](uint64_t id, uint64_t at, uint64_t len) {
    if (id != 0x0001 || found) return;
    found = true;
    uint64_t p = at;
    for (uint64_t* v : {&size, &csize, &local}) {
      if (*v != 0xFFFFFFFF) continue;
      if (p + 8 > at + len) {
        whole = false;
        return;
      }
      *v = le64(b, p);
      p += 8;
    }
  });
  if (found) return parsed && whole;
  return size != 0xFFFFFFFF && csize != 0xFFFFFFFF && local != 0xFFFFFFFF;
}

// The name an Info-ZIP Unicode Path field gives an entry whose name is not flagged UTF-8: kept
// only while it still belongs to the stored name (its CRC-32 matches) and is valid UTF-8.
std::optional<std::string> unicode_path(std::span<const uint8_t> b, uint64_t extra, uint64_t extra_len,
                                        std::string_view raw) {
  std::optional<std::string> out;
  (void)each_extra_field(b, extra, extra_len, [&](uint64_t id, uint64_t at, uint64_t len) {
    if (id != 0x7075 || len < 5 || b[at] != 1 || out) return;
    const uint32_t crc = crc32(0, std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    if (le32(b, at + 1) != crc) return;
    std::string_view name(reinterpret_cast<const char*>(b.data() + at + 5), len - 5);
    if (is_valid_utf8(name)) out = std::string(name);
  });
  return out;
}

// Where the central directory lies, how many records it holds, and where it must end (the end
// record, or its ZIP64 form); false when the ZIP64 records cannot be followed or the archive
// spans several disks.
bool central_directory(std::span<const uint8_t> b, uint64_t eocd, uint64_t& records, uint64_t& offset, uint64_t& size,
                       uint64_t& limit) {
  records = le16(b, eocd + 10);
  size = le32(b, eocd + 12);
  offset = le32(b, eocd + 16);
  limit = eocd;
  const bool saturated = le16(b, eocd + 8) == 0xFFFF || records == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF;
  if (!saturated || eocd < 20 || le32(b, eocd - 20) != kEnd64LocatorSignature)
    // Saturated values without a ZIP64 locator are taken as they are.
    return le16(b, eocd + 4) == 0 && le16(b, eocd + 6) == 0 && le16(b, eocd + 8) == records;
  const uint64_t at = le64(b, eocd - 12);
  if (at > eocd - 20 || eocd - 20 - at < 56 || le32(b, at) != kEnd64Signature) return false;
  if (le32(b, at + 16) != 0 || le32(b, at + 20) != 0 || le64(b, at + 24) != le64(b, at + 32)) return false;
  records = le64(b, at + 32);
  size = le64(b, at + 40);
  offset = le64(b, at + 48);
  limit = at;
  return true;
}

}  // namespace

std::optional<uint64_t> zip_end_record(std::span<const uint8_t> b) {
  if (b.size() < 22) return std::nullopt;
  const uint64_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  for (uint64_t at = b.size() - 22;; --at) {
    if (zip_le32(b, at) == kEndSignature && at + 22 + zip_le16(b, at + 20) == b.size()) return at;
    if (at == lowest) return std::nullopt;
  }
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipError> ZipReader::open(std::span<const uint8_t> b) {
  const std::optional<uint64_t> end = zip_end_record(b);
  if (!end) return std::unexpected(zip_error(kZipErrNotZip, "no end of central directory record"));
  const ZipError unfollowed = zip_error(kZipErrInconsistent, "central directory cannot be followed");
  uint64_t records = 0, cd_offset = 0, cd_size = 0, cd_limit = 0;
  if (!central_directory(b, *end, records, cd_offset, cd_size, cd_limit) || cd_offset > cd_limit ||
      cd_size > cd_limit - cd_offset)
    return std::unexpected(unfollowed);
  // Every record takes at least 46 bytes: a count the directory cannot hold reserves nothing.
  if (records > cd_size / 46) return std::unexpected(unfollowed);
  ZipReader r;
  r.bytes_ = b;
  r.entries_.reserve(static_cast<size_t>(records));
  r.layouts_.reserve(static_cast<size_t>(records));
  const uint64_t cd_end = cd_offset + cd_size;
  uint64_t at = cd_offset;
  for (uint64_t i = 0; i < records; ++i) {
    if (cd_end - at < 46 || le32(b, at) != kCentralSignature) return std::unexpected(unfollowed);
    const uint16_t flags = le16(b, at + 8);
    const uint64_t name_len = le16(b, at + 28), extra_len = le16(b, at + 30);
    const uint64_t next = at + 46 + name_len + extra_len + le16(b, at + 32);
    if (next > cd_end) return std::unexpected(unfollowed);
    uint64_t size = le32(b, at + 24), csize = le32(b, at + 20), local = le32(b, at + 42);
    const uint64_t extra = at + 46 + name_len;
    if (!zip64_fields(b, extra, extra_len, size, csize, local)) return std::unexpected(unfollowed);
    const std::string_view raw(reinterpret_cast<const char*>(b.data() + at + 46), name_len);
    const bool utf8 = (flags & kUtf8Flag) != 0;

    ZipEntryInfo info;
    info.index = i;
    info.raw_name = std::string(raw);
    std::optional<std::string> unicode = utf8 ? std::nullopt : unicode_path(b, extra, extra_len, raw);
    info.name = unicode ? std::move(*unicode) : decoded_name(raw, utf8);
    info.size = size;
    info.compressed_size = csize;
    info.crc = le32(b, at + 16);
    info.method = le16(b, at + 10);
    info.encrypted = (flags & 0x41) != 0;
    info.is_directory = !info.name.empty() && info.name.back() == '/';
    info.made_by_system = b[at + 5];
    info.external_attributes = le32(b, at + 38);
    at = next;

    // A local header that cannot be followed fails the entry when it is read (and the caller may
    // look at the headers itself first).
    Layout where{local, 0, csize, nullptr};
    if (local > b.size() || b.size() - local < 30 || le32(b, local) != kLocalSignature) {
      where.problem = "local file header cannot be read";
    } else {
      const uint64_t local_name_len = le16(b, local + 26);
      where.data = local + 30 + local_name_len + le16(b, local + 28);
      if (local + 30 + local_name_len > b.size()) {
        where.problem = "local file header cut short";
      } else {
        // The two names of an entry must agree: a part named by one and read from the other's
        // bytes would be taken for what it is not.
        const std::string_view local_name(reinterpret_cast<const char*>(b.data() + local + 30), local_name_len);
        const bool local_utf8 = (le16(b, local + 6) & kUtf8Flag) != 0;
        if ((local_name != raw || local_utf8 != utf8) && decoded_name(local_name, local_utf8) != decoded_name(raw, utf8))
          return std::unexpected(
              zip_error(kZipErrInconsistent, "local file header name differs from the central directory"));
        if (where.data > b.size() || csize > b.size() - where.data) where.problem = "entry data runs past the end of the archive";
      }
    }
    r.entries_.push_back(std::move(info));
    r.layouts_.push_back(where);
  }
  // Entries whose data overlap would inflate the same bytes many times over.
  std::vector<const Layout*> spans;
  spans.reserve(r.layouts_.size());
  for (const Layout& l : r.layouts_)
    if (!l.problem) spans.push_back(&l);
  std::sort(spans.begin(), spans.end(), [](const Layout* x, const Layout* y) { return x->local < y->local; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i]->local < spans[i - 1]->data + spans[i - 1]->compressed_size)
      return std::unexpected(zip_error(kZipErrInconsistent, "entries overlap"));
  return r;
}

namespace {

// The most a DEFLATE stream of `compressed` bytes can inflate to (a little over 1032 to 1), or a
// stored entry's own length: no entry is given room beyond what its data can fill.
uint64_t possible_size(uint16_t method, uint64_t compressed) {
  if (method == kStored) return compressed;
  return compressed > (UINT64_MAX - 1024) / 1033 ? UINT64_MAX : compressed * 1033 + 1024;
}

// A raw DEFLATE stream inflated from bytes in memory, its input handed to zlib in pieces its
// 32-bit counters hold.
class Inflater {
 public:
  explicit Inflater(std::span<const uint8_t> in) : next_(in.data()), left_(in.size()) {
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  struct Step {
    size_t wrote = 0;
    bool ended = false;
    std::optional<ZipError> error;  // damaged or cut-short data
  };
  // Inflates into at most `room` bytes at `out`.
  Step step(uint8_t* out, size_t room) {
    if (zs_.avail_in == 0 && left_ > 0) {
      const uInt now = static_cast<uInt>(std::min<uint64_t>(left_, 1u << 30));
      zs_.next_in = const_cast<Bytef*>(next_);
      zs_.avail_in = now;
      next_ += now;
      left_ -= now;
    }
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    const uInt given = zs_.avail_out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    Step step{given - zs_.avail_out, rc == Z_STREAM_END, std::nullopt};
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_STREAM_END && rc != Z_OK && !(rc == Z_BUF_ERROR && (zs_.avail_in > 0 || left_ > 0)))
      step.error = zip_error(kZipErrData, rc == Z_BUF_ERROR ? "compressed data cut short" : "compressed data damaged");
    return step;
  }

 private:
  z_stream zs_{};
  const uint8_t* next_;
  uint64_t left_;
};

// Inflates a raw DEFLATE stream into `out`, given room for `initial` bytes first and grown
// towards `declared` bytes as needed; output beyond `declared` fails the entry as too large.
std::expected<void, ZipError> inflate_entry(std::span<const uint8_t> in, uint64_t initial, uint64_t declared,
                                            std::vector<uint8_t>& out) {
  Inflater inflater(in);
  uint64_t produced = 0;
  out.resize(static_cast<size_t>(initial));
  uint8_t probe = 0;
  for (;;) {
    if (produced == out.size() && out.size() < declared) {
      const uint64_t grown = std::min<uint64_t>(declared, out.size() + std::max<uint64_t>(out.size(), 64 << 10));
      out.reserve(static_cast<size_t>(grown) + 1);
      out.resize(static_cast<size_t>(grown));
    }
    // At the declared size, one more byte is asked for only to see whether the stream ends there.
    const bool probing = produced == out.size();
    const Inflater::Step step = probing ? inflater.step(&probe, 1)
                                        : inflater.step(out.data() + produced, static_cast<size_t>(out.size() - produced));
    if (probing && step.wrote) return std::unexpected(zip_error(kZipErrTooLarge, "entry is larger than declared"));
    produced += step.wrote;
    if (step.error) return std::unexpected(*step.error);
    if (step.ended) break;
  }
  out.resize(static_cast<size_t>(produced));
  return {};
}

}  // namespace

std::expected<std::span<const uint8_t>, ZipError> ZipReader::entry_data(const ZipEntryInfo& entry,
                                                                       uint64_t max_bytes) const {
  if (entry.encrypted) return std::unexpected(zip_error(kZipErrEncrypted, "encrypted entries are not supported"));
  if (entry.method != kStored && entry.method != kDeflated)
    return std::unexpected(zip_error(kZipErrMethod, "compression method not supported"));
  if (entry.size > max_bytes) return std::unexpected(zip_error(kZipErrTooLarge, "entry exceeds the size limit"));
  if (entry.index >= layouts_.size()) return std::unexpected(zip_error(kZipErrInvalid, "no such entry"));
  const Layout& where = layouts_[entry.index];
  if (where.problem) return std::unexpected(zip_error(kZipErrInconsistent, where.problem));
  return bytes_.subspan(where.data, where.compressed_size);
}

std::expected<std::vector<uint8_t>, ZipError> ZipReader::read(const ZipEntryInfo& entry, uint64_t max_bytes,
                                                              uint64_t reserve_cap) const {
  const auto checked = entry_data(entry, max_bytes);
  if (!checked) return std::unexpected(checked.error());
  const std::span<const uint8_t> data = *checked;
  uint64_t reserve = std::min({entry.size, reserve_cap, possible_size(entry.method, data.size())});
  // Grown past that room, the entry would be moved into ever larger buffers, the old one held
  // beside the new: an entry found whole (its length and CRC) in pieces first is given room for
  // all of it at once.
  if (entry.method == kDeflated && reserve < entry.size) {
    if (auto whole = read_to(entry, max_bytes, [](std::span<const uint8_t>) { return true; }); !whole)
      return std::unexpected(whole.error());
    reserve = entry.size;
  }
  // One byte more than the entry: a text parsed where it lies is ended with a NUL.
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(reserve) + 1);
  if (entry.method == kStored) {
    if (data.size() > entry.size) return std::unexpected(zip_error(kZipErrTooLarge, "entry is larger than declared"));
    out.assign(data.begin(), data.end());
  } else if (auto inflated = inflate_entry(data, reserve, entry.size, out); !inflated) {
    return std::unexpected(inflated.error());
  }
  if (crc32(0, out) != entry.crc) return std::unexpected(zip_error(kZipErrCrc, "CRC error"));
  // Fewer bytes than declared is a damaged entry too, not a short part.
  if (out.size() != entry.size) return std::unexpected(zip_error(kZipErrTooShort, "entry is shorter than declared"));
  return out;
}

std::expected<void, ZipError> ZipReader::read_to(const ZipEntryInfo& entry, uint64_t max_bytes,
                                                 const std::function<bool(std::span<const uint8_t>)>& sink) const {
  const auto checked = entry_data(entry, max_bytes);
  if (!checked) return std::unexpected(checked.error());
  const std::span<const uint8_t> data = *checked;
  const ZipError refused = zip_error(kZipErrInternal, "the data could not be taken");
  constexpr size_t kPiece = 64 << 10;
  uint32_t crc = 0;
  uint64_t produced = 0;
  if (entry.method == kStored) {
    if (data.size() > entry.size) return std::unexpected(zip_error(kZipErrTooLarge, "entry is larger than declared"));
    for (size_t at = 0; at < data.size(); at += kPiece) {
      const std::span<const uint8_t> piece = data.subspan(at, std::min(kPiece, data.size() - at));
      crc = crc32(crc, piece);
      if (!sink(piece)) return std::unexpected(refused);
    }
    produced = data.size();
  } else {
    Inflater inflater(data);
    std::vector<uint8_t> buffer(kPiece);
    for (;;) {
      const Inflater::Step step = inflater.step(buffer.data(), buffer.size());
      if (step.wrote) {
        if (step.wrote > entry.size - produced)
          return std::unexpected(zip_error(kZipErrTooLarge, "entry is larger than declared"));
        produced += step.wrote;
        crc = crc32(crc, std::span<const uint8_t>(buffer.data(), step.wrote));
        if (!sink(std::span<const uint8_t>(buffer.data(), step.wrote))) return std::unexpected(refused);
      }
      if (step.error) return std::unexpected(*step.error);
      if (step.ended) break;
    }
  }
  if (crc != entry.crc) return std::unexpected(zip_error(kZipErrCrc, "CRC error"));
  if (produced != entry.size) return std::unexpected(zip_error(kZipErrTooShort, "entry is shorter than declared"));
  return {};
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
constexpr size_t kIdleSlots = 3;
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

bool DeflateStream::begin(int level, std::string_view dictionary) {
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
  st.crc = 0;
  if (!dictionary.empty() && deflateSetDictionary(&st.stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(std::min<size_t>(dictionary.size(), 32 << 10))) != Z_OK)
    return false;
  return true;
}

bool DeflateStream::feed(std::span<const uint8_t> piece, bool last, bool sync) {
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
  st.crc = crc32(st.crc, piece);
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
    // A block ends its last deflate block first (Z_BLOCK: asked again, it adds nothing), then
    // aligns with an empty stored block, given room for all of it: a sync flush asked again for
    // want of room would add a second one, and the stream would depend on the room it had.
    const int flush = last && in_left == in_now ? (sync ? Z_BLOCK : Z_FINISH) : Z_NO_FLUSH;
    int rc = deflate(&st.stream, flush);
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
      if (sync) {
        if (out.size() - st.used < 64) grow_unwritten(out, st.used + 4096);
        st.stream.next_out = reinterpret_cast<Bytef*>(out.data() + st.used);
        st.stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - st.used, 1u << 30));
        const uInt room = st.stream.avail_out;
        rc = deflate(&st.stream, Z_SYNC_FLUSH);
        st.used += room - st.stream.avail_out;
        if (rc != Z_OK || st.stream.avail_out == 0) return false;
        st.ended = true;
        return true;
      }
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

// One block of a ConcurrentDeflater's text: a stream of its own, compressed by its own thread
// from a queue of pieces, or by the caller's thread when it has none.
struct ConcurrentDeflater::Block {
  bool first = false;      // the first block's thread compresses the text ahead before it
  std::string dictionary;  // the 32 KB of text before the block
  SharedWorker::Task task;  // empty when compressed on the caller's thread
  // Compressing on the caller's thread.
  DeflateStream here;
  bool begun = false;
  // Shared with the block's thread, under mutex.
  std::mutex mutex;
  std::condition_variable work_ready, space_ready;
  std::deque<std::string> queue;
  bool queue_closed = false;  // the last piece is queued
  bool final = false;         // the block ends the text (set with its last piece)
  bool stop = false;          // abandon the block
  bool failed = false;
  // Set with a piece queued or the block abandoned, cleared with the queue emptied (under
  // mutex); read without it by the block's thread looking before it sleeps.
  std::atomic<bool> wanted{false};
  // Written by the block's thread (or by compress_here() without one), read after joining it.
  std::expected<DeflatedData, ZipError> result = std::unexpected(zip_error(kZipErrInternal, "not compressed"));

  bool begin(DeflateStream& stream, int level, size_t reserve) const {
    if (!stream.begin(level, dictionary)) return false;
    stream.reserve(reserve);
    return true;
  }
};

ConcurrentDeflater::ConcurrentDeflater(uint32_t level, size_t output_reserve, size_t max_queued,
                                       const std::string* ahead)
    : level_(deflate_level(level)),
      output_reserve_(output_reserve),
      max_queued_(std::max<size_t>(max_queued, 1)),
      ahead_(ahead) {
  if (!ahead_) {
    ahead_done_ = true;
    ahead_result_ = std::unexpected(zip_error(kZipErrInvalid, "no text was given ahead"));
  }
  blocks_.push_back(std::make_unique<Block>());
  Block& first = *blocks_.back();
  first.first = true;
  // When the shared worker is busy or no thread can be had, the text ahead is compressed here and
  // now, and the first block by push() and close() on the caller's thread.
  first.task = SharedWorker::try_start([this, &first] { run(first); });
  if (!first.task && ahead_) compress_ahead();
}

void ConcurrentDeflater::compress_ahead() noexcept {
  std::expected<DeflatedData, ZipError> r = std::unexpected(zip_error(kZipErrMemory, "out of memory"));
  try {
    r = deflate_text(std::span(reinterpret_cast<const uint8_t*>(ahead_->data()), ahead_->size()),
                     static_cast<uint32_t>(level_));
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard lock(ahead_mutex_);
  ahead_result_ = std::move(r);
  ahead_done_ = true;
  ahead_ready_.notify_all();
}

std::expected<DeflatedData, ZipError> ConcurrentDeflater::finish_ahead() {
  std::unique_lock lock(ahead_mutex_);
  ahead_ready_.wait(lock, [&] { return ahead_done_; });
  return std::move(ahead_result_);
}

ConcurrentDeflater::~ConcurrentDeflater() {
  for (const std::unique_ptr<Block>& block : blocks_) {
    if (!block->task) continue;
    {
      std::lock_guard lock(block->mutex);
      block->stop = true;
      block->wanted.store(true, std::memory_order_release);
    }
    block->work_ready.notify_one();
  }
  for (const std::unique_ptr<Block>& block : blocks_) block->task.wait();
}

void ConcurrentDeflater::hand_over(Block& block, std::string_view piece, bool last, bool final) {
  std::unique_lock lock(block.mutex);
  block.space_ready.wait(lock, [&] { return block.queue.size() < max_queued_ || block.failed; });
  if (block.failed) return;
  block.queue.emplace_back(piece);
  block.final = final;
  block.queue_closed = last;
  block.wanted.store(true, std::memory_order_release);
  lock.unlock();
  // Most often the block's thread is still looking and is not asleep: the signal then costs
  // no call into the kernel.
  block.work_ready.notify_one();
}

void ConcurrentDeflater::compress_here(Block& block, std::string_view piece, bool last, bool final) {
  if (block.failed) return;
  if (!block.begun) {
    // Started on the first piece.
    block.begun = block.begin(block.here, level_, output_reserve_);
    if (!block.begun) {
      block.failed = true;
      block.result = std::unexpected(zip_error(kZipErrCompress, "compression failed"));
      return;
    }
  }
  if (!block.here.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), last, !final)) {
    block.failed = true;
    block.result = std::unexpected(zip_error(kZipErrCompress, "compression failed"));
  } else if (last) {
    block.result = block.here.take();
  }
}

void ConcurrentDeflater::start_block() {
  blocks_.push_back(std::make_unique<Block>());
  Block& block = *blocks_.back();
  block.dictionary = std::move(window_);
  window_.clear();
  open_bytes_ = 0;
  block.task = SharedWorker::try_start_pooled([this, &block] { run(block); });
}

void ConcurrentDeflater::take(std::string_view piece, bool last) {
  // Text going into the open block: its last 32 KiB are kept, the next block's dictionary.
  auto remember = [&](std::string_view text) {
    constexpr size_t kFrom = kBlockBytes - (32 << 10);
    if (open_bytes_ + text.size() <= kFrom) return;
    if (open_bytes_ < kFrom) text.remove_prefix(kFrom - open_bytes_);
    window_ += text;
  };
  auto append = [&](Block& block, std::string_view text, bool ends, bool final) {
    if (block.task) hand_over(block, text, ends, final);
    else compress_here(block, text, ends, final);
  };
  for (;;) {
    Block& open = *blocks_.back();
    const size_t room = kBlockBytes - open_bytes_;
    if (piece.size() <= room) {
      append(open, piece, last, last);
      if (!last) remember(piece);
      open_bytes_ += piece.size();
      return;
    }
    // The open block fills and more text follows: it ends there, and the next goes on from it.
    append(open, piece.substr(0, room), true, false);
    remember(piece.substr(0, room));
    piece.remove_prefix(room);
    start_block();
  }
}

void ConcurrentDeflater::push(std::string_view piece) {
  if (closed_) return;
  take(piece, false);
}

void ConcurrentDeflater::close(std::string_view last) {
  if (closed_) return;
  closed_ = true;
  take(last, true);
}

void ConcurrentDeflater::run(Block& block) noexcept {
  auto fail = [&](ZipError e) {
    block.result = std::unexpected(std::move(e));
    {
      std::lock_guard lock(block.mutex);
      block.failed = true;
      block.queue.clear();
    }
    block.space_ready.notify_one();
  };
  try {
    // Its compressor goes back to the idle ones however the task ends.
    DeflateStream stream;
    if (block.first && ahead_) compress_ahead();
    if (!block.begin(stream, level_, output_reserve_)) return fail(zip_error(kZipErrCompress, "compression failed"));
    for (;;) {
      std::string piece;
      bool last, final;
      {
        // The pieces come while the caller writes the text, often a fraction of a millisecond
        // apart: waking a sleeping thread for each would cost the caller a call into the kernel
        // and this thread the time it takes to be woken.
        (void)spin_until([&] { return block.wanted.load(std::memory_order_acquire); });
        std::unique_lock lock(block.mutex);
        block.work_ready.wait(lock, [&] { return !block.queue.empty() || block.stop; });
        if (block.stop) return;
        piece = std::move(block.queue.front());
        block.queue.pop_front();
        if (block.queue.empty()) block.wanted.store(false, std::memory_order_relaxed);
        last = block.queue_closed && block.queue.empty();
        final = block.final;
      }
      block.space_ready.notify_one();
      if (!stream.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), last, !final))
        return fail(zip_error(kZipErrCompress, "compression failed"));
      if (last) {
        block.result = stream.take();
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    fail(zip_error(kZipErrMemory, "out of memory"));
  } catch (...) {
    fail(zip_error(kZipErrInternal, "internal error"));
  }
}

std::expected<DeflatedData, ZipError> ConcurrentDeflater::finish() {
  close({});
  for (const std::unique_ptr<Block>& block : blocks_) block->task.wait();
  for (const std::unique_ptr<Block>& block : blocks_)
    if (!block->result) return std::unexpected(block->result.error());
  if (blocks_.size() == 1) return std::move(blocks_.front()->result);
  // The blocks joined: one stream, its checksum combined from theirs.
  DeflatedData out;
  out.level = level_;
  size_t bytes = 0;
  for (const std::unique_ptr<Block>& block : blocks_) bytes += block->result->bytes.size();
  out.bytes.reserve(bytes);
  for (const std::unique_ptr<Block>& block : blocks_) {
    DeflatedData& part = *block->result;
    out.bytes += part.bytes;
    std::string().swap(part.bytes);
    out.crc = static_cast<uint32_t>(crc32_combine(out.crc, part.crc, static_cast<z_off_t>(part.size)));
    out.size += part.size;
  }
  return out;
}

namespace {

void put16(std::string& s, uint64_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string& s, uint64_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16 & 0xFFFF);
}
void put64(std::string& s, uint64_t v) {
  put32(s, v & 0xFFFFFFFF);
  put32(s, v >> 32);
}

constexpr uint64_t kMax32 = 0xFFFFFFFF;
// "Version made by": Unix, format version 6.3.
constexpr uint16_t kMadeBy = 3 << 8 | 63;
// Regular file, mode 0666.
constexpr uint32_t kExternalAttributes = 0100666u << 16;

uint16_t version_needed(uint16_t method, bool zip64) { return zip64 ? 45 : method == kDeflated ? 20 : 10; }

}  // namespace

ZipWriter::ZipWriter() = default;
ZipWriter::~ZipWriter() = default;

std::expected<void, ZipError> ZipWriter::add_entry(std::string_view name, uint16_t method, uint16_t flags,
                                                   uint32_t crc, uint64_t size, std::string data, uint16_t dos_time,
                                                   uint16_t dos_date) {
  if (finished_) return std::unexpected(zip_error(kZipErrInvalid, "the archive is already finished"));
  if (name.size() > 0xFFFF || !is_valid_utf8(name))
    return std::unexpected(zip_error(kZipErrInvalid, "entry name is not UTF-8 of at most 65535 bytes"));
  if (!names_.emplace(name).second) return std::unexpected(zip_error(kZipErrInvalid, "entry already exists"));
  Entry e{std::string(name), flags, method, dos_time, dos_date, crc, size, data.size(), written_};
  if (!is_ascii(name)) e.flags |= kUtf8Flag;
  // Sizes that do not fit in 32 bits go to a ZIP64 field, both of them, the 32-bit fields saturated.
  const bool zip64 = e.size >= kMax32 || e.compressed_size >= kMax32;
  std::string header;
  header.reserve(30 + name.size() + (zip64 ? 20 : 0));
  put32(header, kLocalSignature);
  put16(header, version_needed(method, zip64));
  put16(header, e.flags);
  put16(header, method);
  put16(header, dos_time);
  put16(header, dos_date);
  put32(header, crc);
  put32(header, zip64 ? kMax32 : e.compressed_size);
  put32(header, zip64 ? kMax32 : e.size);
  put16(header, name.size());
  put16(header, zip64 ? 20 : 0);
  header += name;
  if (zip64) {
    put16(header, 0x0001);
    put16(header, 16);
    put64(header, e.size);
    put64(header, e.compressed_size);
  }
  written_ += header.size() + data.size();
  pieces_.push_back(std::move(header));
  pieces_.push_back(std::move(data));
  entries_.push_back(std::move(e));
  return {};
}

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string data, ZipMethod method,
                                             uint16_t dos_time, uint16_t dos_date, uint32_t level) {
  if (method == ZipMethod::Deflate)
    return add(name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), method,
               dos_time, dos_date, level);
  const uint32_t crc = crc32(0, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  const uint64_t size = data.size();
  return add_entry(name, kStored, 0, crc, size, std::move(data), dos_time, dos_date);
}

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::span<const uint8_t> data, ZipMethod method,
                                             uint16_t dos_time, uint16_t dos_date, uint32_t level) {
  if (method == ZipMethod::Store)
    return add(name, std::string(data.begin(), data.end()), method, dos_time, dos_date, level);
  auto deflated = deflate(data, level);
  if (!deflated) return std::unexpected(deflated.error());
  return add_deflated(name, std::move(*deflated), dos_time, dos_date);
}

std::expected<DeflatedData, ZipError> deflate_text(std::span<const uint8_t> data, uint32_t level) {
  DeflateStream stream;
  if (!stream.begin(deflate_level(level)) || !stream.feed(data, true))
    return std::unexpected(zip_error(kZipErrCompress, "compression failed"));
  return stream.take();
}

std::expected<DeflatedData, ZipError> ZipWriter::deflate(std::span<const uint8_t> data, uint32_t level) {
  return deflate_text(data, level);
}

std::expected<void, ZipError> ZipWriter::add_deflated(std::string_view name, DeflatedData data, uint16_t dos_time,
                                                      uint16_t dos_date) {
  // General-purpose bits 1 and 2 tell the level class the data was compressed at.
  const uint16_t flags = data.level < 3 ? 2 << 1 : data.level > 7 ? 1 << 1 : 0;
  return add_entry(name, kDeflated, flags, data.crc, data.size, std::move(data.bytes), dos_time, dos_date);
}

std::expected<std::vector<uint8_t>, ZipError> ZipWriter::finish() {
  if (finished_) return std::unexpected(zip_error(kZipErrInvalid, "the archive is already finished"));
  finished_ = true;
  std::string central;
  for (const Entry& e : entries_) {
    const bool big_size = e.size >= kMax32, big_csize = e.compressed_size >= kMax32, big_offset = e.offset >= kMax32;
    const size_t extra = (big_size + big_csize + big_offset) * 8;
    put32(central, kCentralSignature);
    put16(central, kMadeBy);
    put16(central, version_needed(e.method, big_size || big_csize || big_offset));
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, e.dos_time);
    put16(central, e.dos_date);
    put32(central, e.crc);
    put32(central, big_csize ? kMax32 : e.compressed_size);
    put32(central, big_size ? kMax32 : e.size);
    put16(central, e.name.size());
    put16(central, extra ? extra + 4 : 0);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, kExternalAttributes);
    put32(central, big_offset ? kMax32 : e.offset);
    central += e.name;
    if (extra) {
      put16(central, 0x0001);
      put16(central, extra);
      if (big_size) put64(central, e.size);
      if (big_csize) put64(central, e.compressed_size);
      if (big_offset) put64(central, e.offset);
    }
  }
  const uint64_t count = entries_.size(), cd_offset = written_, cd_size = central.size();
  const bool zip64 = count >= 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32;
  if (zip64) {
    const uint64_t end64 = cd_offset + cd_size;
    put32(central, kEnd64Signature);
    put64(central, 44);  // the record's size after this field
    put16(central, kMadeBy);
    put16(central, 45);
    put32(central, 0);
    put32(central, 0);
    put64(central, count);
    put64(central, count);
    put64(central, cd_size);
    put64(central, cd_offset);
    put32(central, kEnd64LocatorSignature);
    put32(central, 0);
    put64(central, end64);
    put32(central, 1);
  }
  put32(central, kEndSignature);
  put16(central, 0);
  put16(central, 0);
  put16(central, std::min<uint64_t>(count, 0xFFFF));
  put16(central, std::min<uint64_t>(count, 0xFFFF));
  put32(central, std::min(cd_size, kMax32));
  put32(central, std::min(cd_offset, kMax32));
  put16(central, 0);  // comment
  // Joined into one buffer of the archive's size, each piece let go once copied.
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(written_ + central.size()));
  for (std::string& piece : pieces_) {
    out.insert(out.end(), piece.begin(), piece.end());
    std::string().swap(piece);
  }
  out.insert(out.end(), central.begin(), central.end());
  pieces_.clear();
  entries_.clear();
  names_.clear();
  return out;
}

}  // namespace support
