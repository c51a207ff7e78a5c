/*
 * Walks a run of framed objects, each a 32-byte header, its data and a 32-byte trailer, and looks
 * among them for an XMP packet. The walk keeps its position between calls, so repeated calls to
 * next go through the objects in file order. Once it meets no header, or a trailer that does not
 * match, it stays finished, and the packet search takes both as no packet.
 */
#include "indd/container.h"

#include <cstring>

namespace indd {
namespace {

constexpr uint8_t kHeaderGuid[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                     0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};
constexpr uint8_t kTrailerGuid[16] = {0xFD, 0xCE, 0xDB, 0x70, 0xF7, 0x86, 0x4B, 0x4F,
                                      0xA4, 0xD3, 0xC7, 0x28, 0xB3, 0x41, 0x71, 0x06};

uint32_t byte_swap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

// Makes no bounds check: the caller must know that four bytes are there.
uint32_t read_u32_le_at(std::span<const uint8_t> bytes, uint64_t position) {
  const uint8_t* p = bytes.data() + position;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::expected<std::optional<ContiguousObject>, InddError> ContiguousObjects::next() {
  if (finished_ || position_ > file_.size() || file_.size() - position_ < 32 ||
      std::memcmp(file_.data() + position_, kHeaderGuid, 16) != 0) {
    finished_ = true;
    return std::nullopt;
  }
  uint32_t uid = read_u32_le_at(file_, position_ + 16);
  uint32_t class_code = read_u32_le_at(file_, position_ + 20);
  uint32_t n = read_u32_le_at(file_, position_ + 24);
  // At position 8192 with 100 data bytes the trailer is at 8324 and the next header at 8356.
  uint64_t trailer = position_ + 32 + n;
  if (trailer + 32 > file_.size() || std::memcmp(file_.data() + trailer, kTrailerGuid, 16) != 0 ||
      read_u32_le_at(file_, trailer + 16) != uid || read_u32_le_at(file_, trailer + 24) != n) {
    finished_ = true;
    return std::unexpected(InddError::no_trailer(position_));
  }
  ContiguousObject object{file_.subspan(position_ + 32, n), n, position_, uid, class_code};
  position_ = trailer + 32;
  return object;
}

std::optional<std::span<const uint8_t>> find_xmp_packet(std::span<const uint8_t> file, uint64_t start, bool big_endian) {
  static constexpr char kPacketStart[] = "<?xpacket begin=";
  ContiguousObjects walk(file, start);
  while (true) {
    auto next = walk.next();
    if (!next || !*next) return std::nullopt;
    const ContiguousObject& object = **next;
    if (object.data.size() < 20) continue;
    uint32_t le = read_u32_le_at(object.data, 0);
    // The length word may be in either byte order. An exact fit to the data wins, then the
    // document's order if it fits, then the other.
    uint32_t d = big_endian ? byte_swap(le) : le, o = big_endian ? le : byte_swap(le);
    uint64_t m = object.data.size() - 4, length;
    if (d == m || o == m) length = m;
    else if (d <= m) length = d;
    else if (o <= m) length = o;
    else continue;
    if (length < 16) continue;
    if (std::memcmp(object.data.data() + 4, kPacketStart, 16) == 0) return object.data.subspan(4, length);
  }
}

}  // namespace indd
