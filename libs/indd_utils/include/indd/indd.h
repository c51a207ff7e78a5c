// The INDD side: an INDD or INDT file turned into an IDML package in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indd {

// The one error of the INDD side; `display()` is the text embedded in driver messages.
struct InddError {
  enum class Kind { Io, NotIndd, Truncated, UnknownByteOrder, NoTrailer, Corrupt, Unsupported, NoObjectDatabase };
  Kind kind = Kind::NotIndd;
  std::string text;       // Io: the error's text; Corrupt: message; Unsupported: the fixed text
  uint64_t a = 0, b = 0;  // Truncated: need, got; UnknownByteOrder: flag; NoTrailer: position; NoObjectDatabase: page, pages

  std::string display() const;
};

// A preview image the document holds for graphics whose file it does not hold.
struct UnusedPreview {
  std::vector<std::string> graphics;
  std::vector<uint8_t> bytes;
};

struct InddToIdmlOutput {
  std::vector<uint8_t> package;
  std::vector<std::string> warnings;
  std::vector<UnusedPreview> previews;
};

// Converts an INDD or INDT file to IDML package bytes. `document_name` is the input's file name.
std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name);

}  // namespace indd
