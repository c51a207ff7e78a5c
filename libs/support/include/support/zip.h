// ZIP archives in memory, on libzip. Reading checks each entry's CRC by reading it to the end;
// sizes are capped by the caller before anything is allocated.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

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
};

// Error code of ZipReader::read when an entry holds more bytes than the caller allows.
inline constexpr int kZipErrTooLarge = -1;

struct ZipError {
  int code = 0;          // libzip error code (ZIP_ER_*)
  std::string message;   // libzip's text for it
};

class ZipReader {
 public:
  // Opens an archive over the bytes; the bytes must outlive the reader.
  static std::expected<ZipReader, ZipError> open(std::span<const uint8_t> bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries in central-directory order.
  const std::vector<ZipEntryInfo>& entries() const { return entries_; }

  // Reads a whole entry. Fails when it declares or produces more than `max_bytes` (code
  // kZipErrTooLarge), on a CRC mismatch, unsupported method, encryption or damaged data. Memory is reserved at most min(declared size, reserve_cap) up front.
  std::expected<std::vector<uint8_t>, ZipError> read(const ZipEntryInfo& entry, uint64_t max_bytes,
                                                     uint64_t reserve_cap = 64ull << 20) const;

 private:
  ZipReader() = default;
  struct zip* archive_ = nullptr;
  std::vector<ZipEntryInfo> entries_;
};

enum class ZipMethod { Store, Deflate };

// Builds an archive in memory. Entries get a fixed DOS time (default 1980-01-01 00:00:00).
// DEFLATE entries are compressed as they are added, all by one compressor: the archive holds the
// same bytes libzip would write, without a compressor's set-up (about 400 KB of fresh memory) per
// entry, and an entry's text is released once compressed.
class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // `level` is the DEFLATE level 1 to 9; 0 (or above 9) means 9, as libzip takes it.
  std::expected<void, ZipError> add(std::string_view name, std::string data, ZipMethod method = ZipMethod::Deflate,
                                    uint16_t dos_time = 0, uint16_t dos_date = (0 << 9) | (1 << 5) | 1,
                                    uint32_t level = 0);
  // The same for bytes the caller keeps; they are copied only when stored.
  std::expected<void, ZipError> add(std::string_view name, std::span<const uint8_t> data,
                                    ZipMethod method = ZipMethod::Deflate, uint16_t dos_time = 0,
                                    uint16_t dos_date = (0 << 9) | (1 << 5) | 1, uint32_t level = 0);
  // Writes the central directory and hands back the archive bytes. The writer is spent after.
  std::expected<std::vector<uint8_t>, ZipError> finish();

 private:
  struct Deflater;
  std::expected<uint64_t, ZipError> add_source(std::string_view name, struct zip_source* source, uint16_t dos_time,
                                               uint16_t dos_date);
  struct zip_source* source_ = nullptr;
  struct zip* archive_ = nullptr;
  std::vector<std::unique_ptr<std::string>> buffers_;  // stored entries, kept alive until finish()
  std::unique_ptr<Deflater> deflater_;
  ZipError open_error_;
};

}  // namespace support
