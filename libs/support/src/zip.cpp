#include "support/zip.h"

#include <zip.h>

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

}  // namespace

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
  return r;
}

ZipReader::ZipReader(ZipReader&& o) noexcept : archive_(std::exchange(o.archive_, nullptr)), entries_(std::move(o.entries_)) {}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  if (this != &o) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(o.archive_, nullptr);
    entries_ = std::move(o.entries_);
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

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string data, ZipMethod method, uint16_t dos_time,
                                             uint16_t dos_date, uint32_t level) {
  if (!archive_) return std::unexpected(open_error_);
  buffers_.push_back(std::make_unique<std::string>(std::move(data)));
  const std::string& kept = *buffers_.back();
  zip_source_t* s = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  if (!s) return std::unexpected(error_from(zip_get_error(archive_)));
  std::string name_z(name);
  zip_int64_t idx = zip_file_add(archive_, name_z.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    return std::unexpected(error_from(zip_get_error(archive_)));
  }
  auto ui = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(archive_, ui, method == ZipMethod::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               method == ZipMethod::Store ? 0 : level) != 0 ||
      zip_file_set_dostime(archive_, ui, dos_time, dos_date, 0) != 0)
    return std::unexpected(error_from(zip_get_error(archive_)));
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
