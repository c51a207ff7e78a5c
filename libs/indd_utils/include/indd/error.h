// The one error of the INDD side, with the display texts the conversion driver embeds.
#pragma once

#include <cstdint>
#include <string>

namespace indd {

struct InddError {
  enum class Kind { Io, NotIndd, Truncated, UnknownByteOrder, NoTrailer, Corrupt, Unsupported, NoObjectDatabase };
  Kind kind = Kind::NotIndd;
  std::string text;       // Io: the error's text; Corrupt: message; Unsupported: the fixed text
  uint64_t a = 0, b = 0;  // Truncated: need, got; UnknownByteOrder: flag; NoTrailer: position; NoObjectDatabase: page, pages
  // Corrupt: the damage lies in one object's record or index entry; every other object still reads.
  bool one_object = false;

  std::string display() const;

  static InddError io(std::string message) { return {Kind::Io, std::move(message), 0, 0}; }
  static InddError not_indd() { return {Kind::NotIndd, {}, 0, 0}; }
  static InddError truncated(uint64_t need, uint64_t got) { return {Kind::Truncated, {}, need, got}; }
  static InddError unknown_byte_order(uint8_t flag) { return {Kind::UnknownByteOrder, {}, flag, 0}; }
  static InddError no_trailer(uint64_t position) { return {Kind::NoTrailer, {}, position, 0}; }
  static InddError corrupt(std::string message) { return {Kind::Corrupt, std::move(message), 0, 0}; }
  static InddError damaged_object(std::string message) { return {Kind::Corrupt, std::move(message), 0, 0, true}; }
  static InddError unsupported(std::string what) { return {Kind::Unsupported, std::move(what), 0, 0}; }
  static InddError no_object_database(uint32_t page, uint32_t pages) { return {Kind::NoObjectDatabase, {}, page, pages}; }
};

// "0x" and lower-case hexadecimal digits, zero-padded to `min_digits`.
std::string hex_prefixed(uint64_t value, int min_digits = 1);
// Lower-case hexadecimal digits without prefix or leading zeros (uids in references and paths).
std::string hex_lower(uint64_t value);

}  // namespace indd
