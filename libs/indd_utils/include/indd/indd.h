// The INDD side: an INDD or INDT file turned into an IDML package in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indd/error.h"

namespace indd {

// A preview image the document holds for graphics whose file it does not hold: the reference
// ids of those graphics ("u" and the uid in hexadecimal) and the preview object's bytes.
struct InddPreview {
  std::vector<std::string> graphic_ids;
  std::vector<uint8_t> data;
};

struct InddToIdmlOutput {
  std::vector<uint8_t> package;
  // Every entry of the package by its name, when asked for: a reader in the same process reads
  // them as they are instead of unpacking the package again. The package is then still being
  // stored from them beside the caller's work: `package` stays empty, and finish_package, called
  // once, gives it or the error storing met, waiting for it. Until then, or until finish_package
  // is let go of, the caller may move the map's entries (nodes) about but must leave their names
  // and bytes as they are.
  std::map<std::string, std::vector<uint8_t>> parts;
  std::function<std::expected<std::vector<uint8_t>, InddError>()> finish_package;
  std::vector<std::string> warnings;
  std::vector<InddPreview> previews;
};

// The package's entries while the larger parts are still being written beside the converting
// thread. Every entry has its name in `parts` from the start; one of those `to_come` holds no bytes
// until `bring` has put them in, waiting for them or writing them on the calling thread. The map's
// shape does not change meanwhile.
struct IdmlPartsInFlight {
  std::map<std::string, std::vector<uint8_t>, std::less<>>& parts;
  const std::vector<std::string>& to_come;
  // Called on the converting thread only; a part brought, or not to come, is left as it is.
  std::function<void(std::string_view name)> bring;
};
// A reader of the parts as they come, on the converting thread once its own parts are written.
using ReadAlong = std::function<void(const IdmlPartsInFlight& parts)>;

// Converts an INDD or INDT file to IDML package bytes. `document_name` is the input's file name.
// With `keep_parts`, the package's entries are handed back, and the package after them.
// `read_along`, when given, is handed the entries before they are all written; every entry is in
// once it returns.
std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name,
                                                        bool keep_parts = false, const ReadAlong& read_along = {});

}  // namespace indd
