// ZIP archives in memory, on zlib alone. Reading checks each entry's CRC by reading it to the end;
// sizes are capped by the caller before anything is allocated.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/worker.h"

namespace support {

struct ZipEntryInfo {
  uint64_t index = 0;
  std::string name;      // UTF-8: UTF-8-flagged names as stored, others decoded as code page 437
  std::string raw_name;  // the name's bytes as stored
  uint64_t size = 0;            // declared uncompressed size
  uint64_t compressed_size = 0;
  uint32_t crc = 0;
  uint16_t method = 0;          // 0 stored, 8 deflate, others unsupported
  bool encrypted = false;
  bool is_directory = false;    // name ends in "/"
  uint8_t made_by_system = 0;   // the high byte of "version made by": 3 for Unix
  uint32_t external_attributes = 0;  // on Unix, the file's mode in the upper 16 bits
};

// Little-endian fields of ZIP records; the caller checks the bounds.
inline uint16_t zip_le16(std::span<const uint8_t> b, uint64_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline uint32_t zip_le32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The CRC-32 of ZIP entries (and PNG chunks) continued over the bytes: `crc` is the value of
// the bytes before, 0 at the start. Folds sixteen bytes at a time with carry-less
// multiplication where the processor has it, else as zlib computes it.
uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes);

// Where the end-of-central-directory record starts: the last signature whose comment runs
// exactly to the end of the bytes. None when there is no such record.
std::optional<uint64_t> zip_end_record(std::span<const uint8_t> bytes);

// Error codes of ZipError.
inline constexpr int kZipErrTooLarge = -1;      // an entry holds more than the caller allows or than it declares
inline constexpr int kZipErrTooShort = -2;      // an entry holds fewer bytes than it declares
inline constexpr int kZipErrNotZip = 1;         // no end-of-central-directory record
inline constexpr int kZipErrInconsistent = 2;   // directory and headers that cannot be followed or disagree
inline constexpr int kZipErrEncrypted = 3;      // an encrypted entry
inline constexpr int kZipErrMethod = 4;         // a compression method other than stored and DEFLATE
inline constexpr int kZipErrCrc = 5;            // an entry's data does not match its CRC-32
inline constexpr int kZipErrData = 6;           // damaged or cut-short DEFLATE data
inline constexpr int kZipErrCompress = 7;       // the compressor failed
inline constexpr int kZipErrMemory = 8;         // out of memory
inline constexpr int kZipErrInvalid = 9;        // a name the writer refuses, or a spent writer
inline constexpr int kZipErrInternal = 10;

struct ZipError {
  int code = 0;          // one of kZipErr*
  std::string message;
};

class ZipReader {
 public:
  // Opens an archive over the bytes; the bytes must outlive the reader. An archive whose central
  // directory cannot be followed to its entries, whose entries' data overlap, or where an entry's
  // local header names it otherwise than the central directory, is refused (kZipErrInconsistent);
  // bytes without an end record are no archive (kZipErrNotZip).
  static std::expected<ZipReader, ZipError> open(std::span<const uint8_t> bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries in central-directory order.
  const std::vector<ZipEntryInfo>& entries() const { return entries_; }

  // Reads a whole entry. Fails when it declares more than `max_bytes` or produces more than it
  // declares (code kZipErrTooLarge), when it produces fewer bytes than it declares
  // (kZipErrTooShort), on a CRC mismatch, unsupported method, encryption, a local header that
  // cannot be followed or damaged data. Memory is reserved at most
  // min(declared size, reserve_cap, what the compressed data can inflate to) up front; an entry
  // larger than that is inflated twice, in pieces to check it first and then into room for all
  // of it, so that it is never held twice while it grows.
  // Safe to call from several threads at once on one reader.
  std::expected<std::vector<uint8_t>, ZipError> read(const ZipEntryInfo& entry, uint64_t max_bytes,
                                                     uint64_t reserve_cap = 64ull << 20) const;

  // Reads a whole entry piece by piece into `sink`, holding no more than one piece of it at a
  // time; the same checks as read(), the CRC and the length once the last piece is handed over.
  // A sink that answers false ends the read (kZipErrInternal, "the data could not be taken").
  std::expected<void, ZipError> read_to(const ZipEntryInfo& entry, uint64_t max_bytes,
                                        const std::function<bool(std::span<const uint8_t>)>& sink) const;

 private:
  ZipReader() = default;

  // Where an entry's data lies, from its local header; `problem` says why it cannot be read
  // when the header or the data cannot be followed.
  struct Layout {
    uint64_t local = 0;
    uint64_t data = 0;
    uint64_t compressed_size = 0;
    const char* problem = nullptr;
  };

  std::vector<ZipEntryInfo> entries_;
  std::span<const uint8_t> bytes_;
  std::vector<Layout> layouts_;  // by entry index

  // An entry's compressed data, after the checks every read makes first.
  std::expected<std::span<const uint8_t>, ZipError> entry_data(const ZipEntryInfo& entry, uint64_t max_bytes) const;
};

enum class ZipMethod { Store, Deflate };

// An entry's data compressed ahead of adding it: the raw DEFLATE stream, the uncompressed size
// and CRC-32, and the zlib level it was made at.
struct DeflatedData {
  std::string bytes;
  uint64_t size = 0;
  uint32_t crc = 0;
  int level = 9;
};

// The zlib level of an entry level as ZipWriter takes it: 1 to 9, and 9 for 0 or above 9.
int deflate_level(uint32_t level);

// One raw DEFLATE stream fed in pieces, with a 32 KB window, the largest memory level and the
// default strategy. Without flushes the stream does not depend on
// how its input is cut, so it equals what one call over the whole text makes. Compressors are set
// up once and serve stream after stream, on any thread: begin() takes an idle one (a fresh one
// only while the kept ones are all in streams), and take() or the destructor gives it back,
// reset by the next begin().
//
// A stream may also be one block of a longer one: begun with the 32 KB of text before it as its
// dictionary, and ended with a sync flush (byte-aligned, not final), so that the blocks of a text,
// compressed apart, joined in order make one stream.
class DeflateStream {
 public:
  DeflateStream();
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Starts a stream at zlib level `level` (1 to 9), going on from `dictionary` (at most 32 KB).
  bool begin(int level, std::string_view dictionary = {});
  // Room for `bytes` of compressed output ahead of feeding.
  void reserve(size_t bytes);
  // Compresses the next piece; `last` ends the stream, with a sync flush when `sync`. False on a
  // zlib failure.
  bool feed(std::span<const uint8_t> piece, bool last, bool sync = false);
  // The ended stream, its bytes allocated to their size; the compressor goes back to the idle ones.
  DeflatedData take();

 private:
  struct State;
  static std::unique_ptr<State> take_idle();
  void release();
  std::unique_ptr<State> state_;  // while a stream is open
};

// One whole text as one raw DEFLATE stream (`level` as deflate_level() reads it), by a kept
// compressor.
std::expected<DeflatedData, ZipError> deflate_text(std::span<const uint8_t> data, uint32_t level);

// Compresses one stream on other threads while the caller is still producing its text. The
// caller hands over finished pieces in order, ends with close(), and later collects the stream
// with finish(), which waits for the compressing. The text is compressed in blocks of
// kBlockBytes, each a stream of its own on a thread of its own (the process's shared worker for
// the first, pooled threads for the others), going on from the 32 KB before it and ended with a
// sync flush, so that a long text is compressed as fast as it comes and what is left to compress
// once it has ended is only the end of its last block. The blocks are cut by byte count: the
// stream depends only on the text, and a text of one block is the stream one call over the whole
// text makes. Each block's pieces are copied into a queue of at most `max_queued` pieces (push()
// waits while that block's thread is that far behind). The threads and the caller share nothing
// but the queues; the destructor stops the tasks and waits for them whatever state they are in,
// so that no task outlives the object. A block for which no thread can be had is compressed by
// push() and close() on the caller's thread instead, to the same stream.
class ConcurrentDeflater {
 public:
  static constexpr size_t kBlockBytes = 128 << 10;

  // `output_reserve`: compressed bytes to make room for up front. `ahead`, when given, is a whole
  // text of the caller's compressed first, as a stream of its own (collected by finish_ahead());
  // it must stay alive and unchanged until then.
  explicit ConcurrentDeflater(uint32_t level, size_t output_reserve = 64 << 10, size_t max_queued = 8,
                              const std::string* ahead = nullptr);
  ~ConcurrentDeflater();
  ConcurrentDeflater(const ConcurrentDeflater&) = delete;
  ConcurrentDeflater& operator=(const ConcurrentDeflater&) = delete;

  // The next piece of the text. Dropped once compressing has failed (finish() reports it).
  void push(std::string_view piece);
  // The last piece; does not wait for the compressing.
  void close(std::string_view last);
  // The compressed stream, or the failure of either side. Closes the text if close() was not
  // called. Once only.
  std::expected<DeflatedData, ZipError> finish();
  // The stream of the text given ahead; waits for that stream only. Once only.
  std::expected<DeflatedData, ZipError> finish_ahead();

 private:
  struct Block;
  void run(Block& block) noexcept;
  void compress_ahead() noexcept;
  void hand_over(Block& block, std::string_view piece, bool last, bool final);
  void compress_here(Block& block, std::string_view piece, bool last, bool final);
  void take(std::string_view piece, bool last);
  void start_block();

  int level_;
  size_t output_reserve_;
  size_t max_queued_;
  bool closed_ = false;  // caller side only
  // The blocks begun, the last one open; the caller's side only adds to the list.
  std::vector<std::unique_ptr<Block>> blocks_;
  size_t open_bytes_ = 0;  // of the text in the open block
  std::string window_;     // the open block's last 32 KB so far: the next block's dictionary
  // The text given ahead, compressed by the first block's thread before its block.
  std::mutex ahead_mutex_;
  std::condition_variable ahead_ready_;
  bool ahead_done_ = false;  // ahead_result_ is written
  const std::string* ahead_;
  std::expected<DeflatedData, ZipError> ahead_result_;
};

// Builds an archive in memory. Entries get a fixed DOS time (default 1980-01-01 00:00:00).
// DEFLATE entries are compressed as they are added, by a kept compressor, without a compressor's
// set-up (about 400 KB of fresh memory) per entry or per archive, and an entry's text is released
// once compressed. The bytes depend only on what is added: names flagged UTF-8 when they are not
// ASCII, Unix "made by" with mode 0666, ZIP64 fields only where a size, offset or count needs them.
// A name added twice, or one that is not UTF-8, is refused (kZipErrInvalid).
class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // `level` is the DEFLATE level 1 to 9; 0 (or above 9) means 9.
  std::expected<void, ZipError> add(std::string_view name, std::string data, ZipMethod method = ZipMethod::Deflate,
                                    uint16_t dos_time = 0, uint16_t dos_date = (0 << 9) | (1 << 5) | 1,
                                    uint32_t level = 0);
  // The same for bytes the caller keeps; they are copied only when stored.
  std::expected<void, ZipError> add(std::string_view name, std::span<const uint8_t> data,
                                    ZipMethod method = ZipMethod::Deflate, uint16_t dos_time = 0,
                                    uint16_t dos_date = (0 << 9) | (1 << 5) | 1, uint32_t level = 0);
  // Compresses bytes for add_deflated() with the writer's compressor, without adding them.
  std::expected<DeflatedData, ZipError> deflate(std::span<const uint8_t> data, uint32_t level = 0);
  // A DEFLATE entry from data compressed ahead (by deflate() or a ConcurrentDeflater); the
  // archive holds the same bytes as add() of the uncompressed data at that level.
  std::expected<void, ZipError> add_deflated(std::string_view name, DeflatedData data, uint16_t dos_time = 0,
                                             uint16_t dos_date = (0 << 9) | (1 << 5) | 1);
  // Writes the central directory and hands back the archive bytes. The writer is spent after.
  std::expected<std::vector<uint8_t>, ZipError> finish();

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0, dos_date = 0;
    uint32_t crc = 0;
    uint64_t size = 0, compressed_size = 0;
    uint64_t offset = 0;  // of the local header
  };
  std::expected<void, ZipError> add_entry(std::string_view name, uint16_t method, uint16_t flags, uint32_t crc,
                                          uint64_t size, std::string data, uint16_t dos_time, uint16_t dos_date);
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  // Local headers and data, in archive order, joined by finish().
  std::vector<std::string> pieces_;
  uint64_t written_ = 0;
  bool finished_ = false;
};

}  // namespace support
