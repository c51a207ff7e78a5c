// The bounds-checked reader over chunk bytes in the document's byte order, its text readers,
// the small reads every INDD reader makes, and the attribute list reader.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/error.h"
#include "indd/model/attrs.h"

namespace indd {

template <typename T>
using Read = std::expected<T, InddError>;

struct ReadLog;

// "chunk data ends while reading bytes at {position}"
InddError end_of_data(uint64_t position);

class ObjectCursor {
 public:
  ObjectCursor(std::span<const uint8_t> bytes, bool big_endian, uint8_t string_tag)
      : data(bytes), big_endian(big_endian), string_tag(string_tag) {}

  std::span<const uint8_t> data;
  size_t position = 0;
  bool big_endian = false;
  uint8_t string_tag = 2;
  bool tag_pending = false;

  size_t length() const { return data.size(); }
  size_t remaining() const { return position < data.size() ? data.size() - position : 0; }

  // One byte; in a big-endian cursor a string tag followed by another byte is read as a pair:
  // the second byte is returned and the following read_string takes the tag as read.
  Read<uint8_t> read_u8();
  // One byte without the tag-pair rule. The small reads are made here, where their callers can
  // see them: the readers make millions of them.
  Read<uint8_t> read_byte() {
    if (remaining() < 1) return std::unexpected(end_of_data(position));
    return data[position++];
  }
  Read<uint16_t> read_u16() {
    if (remaining() < 2) return std::unexpected(end_of_data(position));
    return static_cast<uint16_t>(load<uint16_t>());
  }
  Read<uint32_t> read_u32() {
    if (remaining() < 4) return std::unexpected(end_of_data(position));
    return load<uint32_t>();
  }
  Read<uint64_t> read_u64() {
    if (remaining() < 8) return std::unexpected(end_of_data(position));
    return load<uint64_t>();
  }
  Read<double> read_f64();  // the bits of read_u64
  Read<int32_t> read_i32() {
    if (remaining() < 4) return std::unexpected(end_of_data(position));
    return static_cast<int32_t>(load<uint32_t>());
  }
  Read<void> skip(uint64_t n) {
    if (remaining() < n) return std::unexpected(end_of_data(position));
    position += n;
    return {};
  }
  Read<std::span<const uint8_t>> read_bytes(uint64_t n) {
    if (remaining() < n) return std::unexpected(end_of_data(position));
    position += n;
    return data.subspan(position - n, n);
  }
  // A u32 count, then that many u32; a count the remaining bytes cannot hold fails before
  // anything is allocated.
  Read<std::vector<uint32_t>> read_u32_list();
  // A tagged string: header (tag and one byte, or in big-endian documents tag and two bytes),
  // u16 unit count, text segments.
  Read<std::string> read_string();
  // The same string passed over: checked as read_string checks it, failing as it fails, but
  // no text is made.
  Read<void> skip_string();
  // Text segments until `units` UTF-16 units are collected.
  Read<std::vector<uint16_t>> read_text_segments(uint64_t units);
  // The same, the units put in `out` (emptied first; its storage is reused).
  Read<void> read_text_segments_into(uint64_t units, std::vector<uint16_t>& out);
  // The same segments passed over, checked as read_text_segments checks them.
  Read<void> skip_text_segments(uint64_t units);
  // Text segments until `characters` characters are collected, a surrogate pair counting as
  // one (the text records of stories count characters), appended to `out`; `read` says how many
  // characters were appended. On damage those read up to it and in range stay in `out`.
  Read<void> read_text_characters(uint64_t characters, std::vector<uint16_t>& out, uint64_t& read);
  // A read_u8 flag byte and a string; the flag is set when the byte is 1.
  Read<std::pair<std::string, bool>> read_flagged_string();

 private:
  // The unsigned integer of T's width at the position, in the cursor's byte order; the position
  // moves past it. The caller has checked that the bytes are there.
  template <typename T>
  T load() {
    T v;
    std::memcpy(&v, data.data() + position, sizeof(T));
    position += sizeof(T);
    if (big_endian != (std::endian::native == std::endian::big)) v = std::byteswap(v);
    return v;
  }
};

// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::span<const uint16_t> units);
// The UTF-16 length of a UTF-8 text: two units for a character beyond U+FFFF.
uint64_t utf16_length(std::string_view text);

Read<std::string> read_indd_text_value(ObjectCursor& cursor, uint64_t units);
// A u32 unit count and the text; 0 is the empty text.
Read<std::string> read_counted_text(ObjectCursor& cursor);
// The same text passed over, checked as read_counted_text checks it.
Read<void> skip_counted_text(ObjectCursor& cursor);
// A u32 unit count that may not exceed the bytes left ("export tag map string of {}").
Read<std::string> read_export_tag_string(ObjectCursor& cursor);
// One byte without the tag-pair rule, then a string.
Read<std::pair<uint8_t, std::string>> read_byte_and_string(ObjectCursor& cursor);
// Counted runs of 8-byte doubles and u32 values; the first overrun is the result. Room is
// reserved by what the remaining bytes hold, never by the count alone.
Read<std::vector<double>> read_f64_sequence(ObjectCursor& cursor, uint64_t count);
Read<std::vector<uint32_t>> read_u32_run(ObjectCursor& cursor, uint64_t count);
// Two u32, the first the high half.
Read<uint64_t> read_u64_halves(ObjectCursor& cursor);

// "{} bytes left after the data at {}" unless end equals position.
Read<void> check_no_bytes_left(uint64_t end, uint64_t position);

// Binary search over pairs sorted by key; the last of equal keys wins.
std::optional<uint32_t> lookup_sorted_u32_pairs(std::span<const std::pair<uint32_t, uint32_t>> pairs, uint32_t key);

// The first u32 / u16 of a chunk that holds one; nullopt for a shorter chunk.
std::optional<uint32_t> read_chunk_u32(bool big_endian, std::span<const uint8_t> chunk);
std::optional<uint16_t> chunk_u16(bool big_endian, std::span<const uint8_t> chunk);
// Fixed-index reads of a record; the position in an overrun message counts from the index.
Read<double> read_f64_at(bool big_endian, std::span<const uint8_t> bytes, uint64_t index);
Read<uint32_t> read_u32_at(bool big_endian, std::span<const uint8_t> bytes, uint64_t index);

// The first string read_string can read at a tag byte from `start` on; empty when none.
std::string find_indd_string(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, uint64_t start);

// The first string read_string can read at a position from `start` on whose bytes look like a
// string's head (tag 2, a unit count not 0); empty when none.
std::string scan_first_string(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, uint64_t start);

// Attribute lists: n entries of u32 key, u16 length, value bytes holding typed items.
Read<AttrList> read_attribute_list(ObjectCursor& cursor, uint32_t count, AttrDecoder decoder, uint8_t kind,
                                   const std::shared_ptr<ReadLog>& read_log);
// A u32 count at the cursor, then the list decoded by item code, kind 1.
Read<AttrList> read_counted_attribute_list(ObjectCursor& cursor, const std::shared_ptr<ReadLog>& read_log);
Read<AttrList> read_attribute_list_from(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes,
                                        const std::shared_ptr<ReadLog>& read_log);

}  // namespace indd
