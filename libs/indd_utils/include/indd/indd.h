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

// Work for the converting thread while it waits for parts written beside it: called on that
// thread with parts that are in (the package's entries, written in full), as long as it waits.
// Which parts it sees depends on the threads' timing.
using WhileWaiting = std::function<void(std::string_view name, std::span<const uint8_t> bytes)>;

// Converts an INDD or INDT file to IDML package bytes. `document_name` is the input's file name.
// With `keep_parts`, the package's entries are handed back, and the package after them.
std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name,
                                                        bool keep_parts = false, const WhileWaiting& while_waiting = {});

}  // namespace indd
