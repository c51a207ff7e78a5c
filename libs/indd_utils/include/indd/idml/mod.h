// The INDD-to-IDML driver's own parts and the stored ZIP package it puts them in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indd/database.h"
#include "indd/error.h"
#include "indd/indd.h"

namespace indd {

struct InddDocument;

// Part paths to part bytes, in byte-wise path order.
using IdmlParts = std::map<std::string, std::vector<uint8_t>>;

// An uncompressed ZIP in memory: every entry stored, no extra fields, no ZIP64.
class StoredZipWriter {
 public:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
  };

  // Fails with "entry too large" or "package larger than 4 GB".
  std::expected<void, InddError> add_entry(std::string_view name, std::span<const uint8_t> data);
  // The central directory and the end record; the package bytes.
  std::expected<std::vector<uint8_t>, InddError> finish();
  // Room for this many bytes of package, so that it is not copied as it grows.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::vector<uint8_t> out_;
  uint64_t offset_ = 0;
};

// "mimetype" first, then every part in path order; at most 65,535 entries.
std::expected<std::vector<uint8_t>, InddError> store_idml_package(const IdmlParts& parts);

class IdmlWriteContext;

// Every part of the package but mimetype, in writing order: later parts learn from earlier ones
// (Graphic.xml writes the unnamed swatches the others refer to).
IdmlParts write_idml_parts(IdmlWriteContext& ctx);

// META-INF/container.xml.
extern const std::string_view kIdmlContainerXml;

// The DOM version text of the package: the major version, and the minor one normalised.
std::string idml_dom_version(const InddDocument& document, uint32_t master_minor);

// XML/Tags.xml: the document's XML tags sorted by name without regard to case.
std::vector<uint8_t> write_idml_tags(const InddDocument& document, std::string_view dom_version);

// The "Color/u…", "Gradient/u…" and "PastedSmoothShade/u…" references the parts make.
std::set<std::string> referenced_swatch_ids(const IdmlParts& parts);
std::set<std::string> referenced_swatch_ids(std::span<const std::span<const uint8_t>> texts);

}  // namespace indd
