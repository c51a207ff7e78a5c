/*
 * Converts the EPS text record of an object into one byte vector whose multi-byte numbers are
 * big-endian, whichever byte order the source uses, and reads two boxes stored in chunks of their
 * own. The main reader appends each piece as it reads it: a head word, a run of text segments,
 * nine 64-bit values, a second run, then a tail of fixed size. The order of the reads is therefore
 * also the layout of the output. A failure at any step returns an error, and no partial record
 * reaches the caller.
 */
#include "indd/model/eps_text.h"

#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

constexpr size_t kTailSize = 210;

// Writes the low width bytes of value, highest first: 0x1234 with width 2 gives 0x12, 0x34.
void put_big_endian(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

InddError eps_error(const std::string& text) { return InddError::corrupt("EPS text" + text); }

}  // namespace

Read<void> read_indd_eps_text_segments(bool big_endian, uint8_t string_tag, ObjectCursor& c, std::vector<uint8_t>& out) {
  QM_TRY(first, c.read_byte());
  QM_TRY(second, c.read_byte());
  // The tag and its companion byte swap places with the byte order, so they are sorted out here
  // and written tag first in both cases.
  uint8_t tag = big_endian ? *first : *second, companion = big_endian ? *second : *first;
  if (tag != string_tag) return std::unexpected(eps_error(": string tag " + std::to_string(tag)));
  QM_TRY(further, c.read_byte());
  QM_TRY(count, c.read_u16());
  out.insert(out.end(), {tag, companion, *further});
  put_big_endian(out, *count, 2);
  uint32_t left = *count;
  while (left > 0) {
    QM_TRY(header, c.read_u16());
    uint32_t n = *header & 0x3FFF, kind = *header & 0xC000;
    // The top two bits of a header give the unit size and the low 14 the number of units: 0x4005
    // means five single bytes, 0x8003 three 16-bit units. Refusing n of zero keeps the loop
    // moving, and refusing n above left keeps the subtraction below from wrapping.
    if (n == 0 || n > left || (kind != 0x4000 && kind != 0x8000)) return std::unexpected(eps_error(": bad text segment"));
    put_big_endian(out, *header, 2);
    if (kind == 0x4000) {
      QM_TRY(bytes, c.read_bytes(n));
      out.insert(out.end(), bytes->begin(), bytes->end());
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        QM_TRY(unit, c.read_u16());
        put_big_endian(out, *unit, 2);
      }
    }
    left -= n;
  }
  return {};
}

Read<Rect> read_indd_eps_bounds(ReaderContext& context, uint32_t uid, uint32_t tag) {
  QM_TRY(chunk, context.chunk(uid, tag));
  if (!*chunk) return std::unexpected(eps_error(" " + std::to_string(uid) + ": no chunk " + std::to_string(tag)));
  ObjectCursor c = context.cursor(**chunk);
  Rect bounds{};
  for (double& v : bounds) {
    QM_TRY(value, c.read_f64());
    v = *value;
  }
  return bounds;
}

Read<InddEpsText> read_indd_eps_text(ReaderContext& context, uint32_t uid) {
  QM_TRY(chunk, context.chunk(uid, 26129));
  if (!*chunk) return std::unexpected(eps_error(" " + std::to_string(uid) + ": no text record"));
  bool be = context.big_endian();
  ObjectCursor c = context.cursor(**chunk);
  InddEpsText eps;
  std::vector<uint8_t>& out = eps.data;
  QM_TRY(head, c.read_u32());
  put_big_endian(out, *head, 4);
  QM_CHECK(read_indd_eps_text_segments(be, context.string_tag(), c, out));
  for (int i = 0; i < 9; ++i) {
    QM_TRY(value, c.read_u64());
    put_big_endian(out, *value, 8);
  }
  QM_CHECK(read_indd_eps_text_segments(be, context.string_tag(), c, out));
  // The exact size is checked first because the fixed offsets up to 82 below index into the tail
  // directly.
  if (c.remaining() != kTailSize)
    return std::unexpected(eps_error(": tail of " + std::to_string(c.remaining()) + " bytes, expected 210"));
  QM_TRY(tail_bytes, c.read_bytes(kTailSize));
  ObjectCursor tail = context.cursor(*tail_bytes);
  QM_TRY(tail_head, tail.read_u32());
  put_big_endian(out, *tail_head, 4);
  // Of the 210 bytes, 202 are written: 4 + 68 + 2 + 128. Only the head and the word at 76 are
  // converted; the two byte ranges are copied in stored order.
  out.insert(out.end(), tail_bytes->begin() + 4, tail_bytes->begin() + 72);
  // Bytes 72-75 and 78-81 are left out of the record.
  tail.position = 76;
  QM_TRY(tail_word, tail.read_u16());
  put_big_endian(out, *tail_word, 2);
  out.insert(out.end(), tail_bytes->begin() + 82, tail_bytes->end());
  QM_TRY(path_bounds, read_indd_eps_bounds(context, uid, 340));
  QM_TRY(attribute_bounds, read_indd_eps_bounds(context, uid, 26130));
  eps.path_bounds = *path_bounds;
  eps.attribute_bounds = *attribute_bounds;
  return eps;
}

}  // namespace indd
