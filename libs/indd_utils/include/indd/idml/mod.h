// The INDD-to-IDML driver's own parts and the stored ZIP package it puts them in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/database.h"
#include "indd/error.h"
#include "indd/indd.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"

namespace indd {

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

// A part to store: its path and its bytes, which stay where they are.
using IdmlPartView = std::pair<std::string_view, std::span<const uint8_t>>;
// "mimetype" first, then every part in byte order of its path; at most 65,535 entries.
std::expected<std::vector<uint8_t>, InddError> store_idml_package(std::span<const IdmlPartView> parts);

// What indd_to_idml does with the document it has read: writes every part of its IDML package
// from a write context of the DOM version and the document's name (later parts learn from earlier
// ones: Graphic.xml writes the unnamed swatches the others refer to), stores them, and hands them
// back as indd_to_idml says, the model's warnings first, then the writing's. `reader`, the context
// the model was read with, is let go of with the model.
std::expected<InddToIdmlOutput, InddError> write_idml_package(InddDocument document, std::string dom_version,
                                                              std::string document_name, bool keep_parts = false,
                                                              const PartParser& parser = {},
                                                              std::optional<ReaderContext> reader = std::nullopt);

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
