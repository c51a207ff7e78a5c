// The blocks stored behind the database pages (contiguous objects), among them the XMP packet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "indd/error.h"

namespace indd {

struct ContiguousObject {
  std::span<const uint8_t> data;
  uint32_t length = 0;
  uint64_t position = 0;  // of the frame's header
  uint32_t uid = 0;
  uint32_t class_code = 0;
};

class ContiguousObjects {
 public:
  ContiguousObjects(std::span<const uint8_t> file, uint64_t start) : file_(file), position_(start) {}
  // The next object, NoTrailer for a broken frame (the walk then ends), or nullopt at the end.
  std::expected<std::optional<ContiguousObject>, InddError> next();

 private:
  std::span<const uint8_t> file_;
  uint64_t position_;
  bool finished_ = false;
};

// A little-endian u32 at a position; the caller checks the bounds.
uint32_t read_u32_le_at(std::span<const uint8_t> bytes, uint64_t position);

// The text of the XMP packet among the contiguous objects from `start` on, or nullopt.
std::optional<std::span<const uint8_t>> find_xmp_packet(std::span<const uint8_t> file, uint64_t start,
                                                        bool big_endian);

}  // namespace indd
