// The INDD side: an INDD or INDT file turned into an IDML package in memory.
#pragma once

#include <cstdint>
#include <expected>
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
  std::vector<std::string> warnings;
  std::vector<InddPreview> previews;
};

// Converts an INDD or INDT file to IDML package bytes. `document_name` is the input's file name.
std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name);

}  // namespace indd
