#include "support/zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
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

// One DEFLATE compressor for every entry of an archive, set up as libzip sets up its own (raw
// stream, 32 KB window, the largest memory level, the default strategy), so that the bytes are
// the ones libzip would have written.
struct ZipWriter::Deflater {
  z_stream stream{};
  int level = -1;  // of `stream`; -1 before set-up
  ~Deflater() {
    if (level >= 0) deflateEnd(&stream);
  }
  bool compress(std::span<const uint8_t> in, int wanted_level, std::string& out) {
    if (level != wanted_level) {
      if (level >= 0) deflateEnd(&stream);
      stream = z_stream{};
      level = -1;
      if (deflateInit2(&stream, wanted_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
      level = wanted_level;
    } else if (deflateReset(&stream) != Z_OK) {
      return false;
    }
    out.resize(deflateBound(&stream, in.size()));
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    // Fed in pieces that fit zlib's counters; the stream does not depend on how input is cut.
    size_t in_left = in.size(), out_left = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
      uInt in_now = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
      uInt out_now = static_cast<uInt>(std::min<size_t>(out_left, 1u << 30));
      stream.avail_in = in_now;
      stream.avail_out = out_now;
      rc = deflate(&stream, in_left == in_now ? Z_FINISH : Z_NO_FLUSH);
      in_left -= in_now - stream.avail_in;
      out_left -= out_now - stream.avail_out;
      if (rc == Z_BUF_ERROR && out_left > 0) rc = Z_OK;  // only ran out of input this round
      if (rc == Z_OK && out_left == 0) return false;       // beyond deflateBound: cannot happen
    }
    if (rc != Z_STREAM_END) return false;
    out.resize(out.size() - out_left);
    return true;
  }
};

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
  const int z_level = level >= 1 && level <= 9 ? static_cast<int>(level) : 9;
  auto entry = std::make_unique<Precompressed>();
  zip_error_init(&entry->error);
  if (!deflater_) deflater_ = std::make_unique<Deflater>();
  if (!deflater_->compress(data, z_level, entry->bytes)) {
    zip_error_fini(&entry->error);
    return std::unexpected(error_from_code(ZIP_ER_ZLIB));
  }
  entry->size = data.size();
  entry->crc = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
  entry->flags = z_level < 3 ? 2 << 1 : z_level > 7 ? 1 << 1 : 0;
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
