/*
 * Tells INDD bytes from anything else by their leading bytes and turns the resulting error into a
 * message. The checks go from length to GUID to the marker of an older layout, and the first that
 * decides sets the error kind. That kind also fixes what the two numbers in the error mean, which
 * display() relies on when it words them.
 */
#include <cstring>

#include "indd/indd.h"

namespace indd {
namespace {

// The do-while writes a digit even for zero, and the padding counts digits without the prefix, so
// hex(5, 2) gives "0x05".
std::string hex(uint64_t v, int min_digits) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(s.size()) < min_digits) s.insert(s.begin(), '0');
  return "0x" + s;
}

constexpr uint8_t kPageGuid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                   0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};

}  // namespace

std::string InddError::display() const {
  switch (kind) {
    case Kind::Io: return text;
    case Kind::NotIndd: return "not an INDD file";
    case Kind::Truncated: return "file truncated: need " + std::to_string(a) + " bytes, got " + std::to_string(b);
    case Kind::UnknownByteOrder: return "unknown byte-order flag " + hex(a, 2);
    case Kind::NoTrailer: return "contiguous object at " + hex(a, 1) + " has no matching trailer";
    case Kind::Corrupt: return "corrupt database: " + text;
    case Kind::Unsupported: return "not supported yet: " + text;
    case Kind::NoObjectDatabase:
      return "no object database: the page directory is page " + std::to_string(a) + ", but the file has only " +
             std::to_string(b) + " database pages";
  }
  return text;
}

// The container checks that tell an INDD file from anything else. Reading the object database
// itself is not part of this build yet, so a real INDD file is answered with Unsupported.
std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view) {
  // This must come first, because the GUID compare reads 16 bytes unconditionally.
  if (bytes.size() < 37) return std::unexpected(InddError{InddError::Kind::Truncated, {}, 37, bytes.size()});
  if (std::memcmp(bytes.data(), kPageGuid, 16) != 0) {
    // More than 99 bytes is just enough for the marker at offsets 92 to 99.
    if (bytes.size() > 99 && std::memcmp(bytes.data() + 92, "DOCUMENT", 8) == 0)
      return std::unexpected(InddError{InddError::Kind::Unsupported, "InDesign 1.x file layout", 0, 0});
    return std::unexpected(InddError{InddError::Kind::NotIndd, {}, 0, 0});
  }
  return std::unexpected(InddError{InddError::Kind::Unsupported, "reading INDD documents", 0, 0});
}

}  // namespace indd
