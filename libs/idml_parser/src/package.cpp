#include "idml/package.h"

#include <zip.h>

#include <optional>

#include "support/utf8.h"
#include "support/zip.h"

namespace idml {

std::string IdmlPackageError::display() const {
  switch (kind) {
    case Kind::Zip: return "not a valid IDML zip package: " + detail;
    case Kind::Io: return "io error: " + detail;
    case Kind::MissingDesignMap: return "designmap.xml is missing from the package";
    case Kind::DesignMapXml: return "designmap.xml is not valid XML: " + detail;
    case Kind::Utf8: return detail + " is not valid UTF-8";
  }
  return detail;
}

std::string_view IdmlPackageError::name() const {
  switch (kind) {
    case Kind::Zip: return "Zip";
    case Kind::Io: return "Io";
    case Kind::MissingDesignMap: return "MissingDesignMap";
    case Kind::DesignMapXml: return "DesignMapXml";
    case Kind::Utf8: return "Utf8";
  }
  return "Zip";
}

void push_diag(std::vector<udm::ModelDiagnostic>& diags, udm::Severity severity, std::string_view code,
               std::string_view message, std::optional<std::string> context) {
  diags.push_back(udm::ModelDiagnostic{std::string(code), std::string(message), std::move(context), severity});
}

void push_diag_string(std::vector<udm::ModelDiagnostic>& diags, udm::Severity severity, std::string_view code,
                      std::string message, std::optional<std::string> context) {
  diags.push_back(udm::ModelDiagnostic{std::string(code), std::move(message), std::move(context), severity});
}

std::expected<std::optional<std::string_view>, IdmlPackageError> read_part_text(const PackageParts& parts,
                                                                                 std::string_view name) {
  auto it = parts.find(name);
  if (it == parts.end()) return std::optional<std::string_view>();
  std::string_view text(reinterpret_cast<const char*>(it->second.data()), it->second.size());
  if (!support::is_valid_utf8(text)) return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::Utf8, it->first});
  return std::optional<std::string_view>(text);
}

namespace {

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Why a package the ZIP reader refused as inconsistent fails: no end record at all, or a local
// header that the central directory points at but that is cut short or not a local header.
// Empty when the directory itself is the problem.
std::optional<std::string> local_header_problem(std::span<const uint8_t> b, bool& eocd_found) {
  eocd_found = false;
  if (b.size() < 22) return std::nullopt;
  size_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  size_t eocd = b.size() - 22;
  for (;; --eocd) {
    if (le32(b, eocd) == 0x06054b50 && eocd + 22 + le16(b, eocd + 20) == b.size()) break;
    if (eocd == lowest) return std::nullopt;
  }
  eocd_found = true;
  uint64_t count = le16(b, eocd + 10), cd_size = le32(b, eocd + 12), cd_offset = le32(b, eocd + 16);
  if (cd_offset + cd_size > eocd) return std::nullopt;
  size_t at = static_cast<size_t>(cd_offset);
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > eocd || le32(b, at) != 0x02014b50) return std::nullopt;
    uint64_t local = le32(b, at + 42);
    if (local != 0xFFFFFFFF) {
      if (local + 30 > b.size()) return std::string("local file header cut short");
      if (le32(b, static_cast<size_t>(local)) != 0x04034b50) return std::string("Invalid local file header");
    }
    at += 46 + size_t{le16(b, at + 28)} + le16(b, at + 30) + le16(b, at + 32);
  }
  return std::nullopt;
}

// The ZIP reader's texts for a package that cannot be opened.
IdmlPackageError open_error(const support::ZipError& e, std::span<const uint8_t> package) {
  if (e.code == ZIP_ER_NOZIP || e.code == ZIP_ER_INCONS) {
    bool eocd_found = false;
    if (auto problem = local_header_problem(package, eocd_found))
      return {IdmlPackageError::Kind::Zip, "invalid Zip archive: " + *problem};
    if (!eocd_found) return {IdmlPackageError::Kind::Zip, "invalid Zip archive: Could not find EOCD"};
  }
  switch (e.code) {
    case ZIP_ER_NOZIP: return {IdmlPackageError::Kind::Zip, "invalid Zip archive: Could not find EOCD"};
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return {IdmlPackageError::Kind::Zip, "unsupported Zip archive: Password required to decrypt file"};
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY: return {IdmlPackageError::Kind::Zip, "i/o error: " + e.message};
    default: return {IdmlPackageError::Kind::Zip, "invalid Zip archive: " + e.message};
  }
}

// The texts for an entry whose content cannot be read.
IdmlPackageError read_error(const support::ZipEntryInfo& entry, const support::ZipError& e) {
  switch (e.code) {
    case ZIP_ER_ENCRNOTSUPP:
      return {IdmlPackageError::Kind::Zip, "unsupported Zip archive: Password required to decrypt file"};
    case ZIP_ER_COMPNOTSUPP:
      return {IdmlPackageError::Kind::Io, "compression method not supported: " + std::to_string(entry.method)};
    case ZIP_ER_CRC: return {IdmlPackageError::Kind::Io, "Invalid checksum"};
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return {IdmlPackageError::Kind::Io, "corrupt deflate stream"};
    case support::kZipErrTooLarge:
      return {IdmlPackageError::Kind::Io, "File is larger than its declared uncompressed size"};
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS: return {IdmlPackageError::Kind::Zip, "invalid Zip archive: " + e.message};
    default: return {IdmlPackageError::Kind::Io, e.message};
  }
}

}  // namespace

std::expected<IdmlOutput, IdmlPackageError> parse_idml_package(std::span<const uint8_t> package,
                                                               std::string_view source_path, const IdmlOptions& options) {
  PackageParts parts;
  {
    auto archive = support::ZipReader::open(package);
    if (!archive) return std::unexpected(open_error(archive.error(), package));
    // The reader checks local headers only when an entry is opened; check them all up front so
    // that the first broken one decides the error, with its fixed text.
    bool eocd_found = false;
    if (auto problem = local_header_problem(package, eocd_found))
      return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::Zip, "invalid Zip archive: " + *problem});
    uint64_t total = 0;
    for (const support::ZipEntryInfo& entry : archive->entries()) {
      if (entry.encrypted)
        return std::unexpected(
            IdmlPackageError{IdmlPackageError::Kind::Zip, "unsupported Zip archive: Password required to decrypt file"});
      if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) continue;
      auto size_limit = [&] {
        return IdmlPackageError{IdmlPackageError::Kind::Io, "entry " + entry.name + " exceeds the size limit"};
      };
      if (entry.size > kMaxEntryBytes) return std::unexpected(size_limit());
      total += entry.size;
      if (total > kMaxPackageBytes) return std::unexpected(size_limit());
      auto bytes = archive->read(entry, entry.size);
      if (!bytes) return std::unexpected(read_error(entry, bytes.error()));
      parts.insert_or_assign(entry.name, std::move(*bytes));
    }
  }
  return parse_idml_parts(parts, source_path, options);
}

}  // namespace idml
