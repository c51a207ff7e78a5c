#include "indd/object.h"

#include <algorithm>
#include <cstring>

#include "indd/model/reader.h"
#include "support/utf8.h"

namespace indd {
namespace {

uint64_t load(const uint8_t* p, int width, bool big_endian) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * (big_endian ? width - 1 - i : i));
  return v;
}

std::unexpected<InddError> fail(std::string message) { return std::unexpected(InddError::corrupt(std::move(message))); }

// Counts the characters a unit adds, a low surrogate right after a high one adding none.
struct CharacterCounter {
  uint64_t characters = 0;
  bool after_high = false;
  void add(uint16_t u) {
    bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (!(low && after_high)) ++characters;
    after_high = !low && u >= 0xD800 && u <= 0xDBFF;
  }
};

}  // namespace

InddError end_of_data(uint64_t position) {
  return InddError::corrupt("chunk data ends while reading bytes at " + std::to_string(position));
}

Read<uint8_t> ObjectCursor::read_u8() {
  if (remaining() < 1) return std::unexpected(end_of_data(position));
  if (big_endian && data[position] == string_tag && remaining() >= 2) {
    tag_pending = true;
    position += 2;
    return data[position - 1];
  }
  return data[position++];
}

Read<double> ObjectCursor::read_f64() {
  auto bits = read_u64();
  if (!bits) return std::unexpected(bits.error());
  double d;
  std::memcpy(&d, &*bits, 8);
  return d;
}

Read<std::vector<uint32_t>> ObjectCursor::read_u32_list() {
  auto count = read_u32();
  if (!count) return std::unexpected(count.error());
  if (*count > remaining() / 4)
    return fail("list of " + std::to_string(*count) + " at " + std::to_string(position) + " is too long");
  std::vector<uint32_t> out;
  out.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) out.push_back(*read_u32());
  return out;
}

namespace {

// The header of a tagged string, up to and with its u16 unit count.
Read<uint16_t> read_string_header(ObjectCursor& c) {
  if (!c.big_endian) {
    size_t at = c.position;
    auto tag = c.read_byte();
    if (!tag) return std::unexpected(tag.error());
    if (*tag != c.string_tag)
      return fail("string tag " + std::to_string(*tag) + " at " + std::to_string(at) + ", expected " +
                  std::to_string(c.string_tag));
    if (auto s = c.skip(1); !s) return std::unexpected(s.error());
  } else if (c.tag_pending) {
    c.tag_pending = false;
    if (auto s = c.skip(1); !s) return std::unexpected(s.error());
  } else if (c.position > 0 && c.position <= c.data.size() && c.data[c.position - 1] == c.string_tag) {
    if (auto s = c.skip(2); !s) return std::unexpected(s.error());
  } else {
    size_t at = c.position;
    auto tag = c.read_byte();
    if (!tag) return std::unexpected(tag.error());
    if (*tag != c.string_tag) return fail("no string tag at " + std::to_string(at));
    if (auto s = c.skip(2); !s) return std::unexpected(s.error());
  }
  return c.read_u16();
}

}  // namespace

Read<std::string> ObjectCursor::read_string() {
  auto count = read_string_header(*this);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::string();
  return read_indd_text_value(*this, *count);
}

Read<void> ObjectCursor::skip_string() {
  auto count = read_string_header(*this);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return {};
  return skip_text_segments(*count);
}

namespace {

// One text segment, its units appended to `units` when given and counted in `total`; the
// header's kind and count, overruns checked.
Read<void> read_segment(ObjectCursor& c, std::vector<uint16_t>* units, uint64_t& total, CharacterCounter* counter) {
  size_t at = c.position;
  auto header = c.read_u16();
  if (!header) return std::unexpected(header.error());
  uint16_t kind = *header & 0xC000, n = *header & 0x3FFF;
  if (kind != 0x4000 && kind != 0x8000)
    return fail("unknown text segment header " + hex_prefixed(*header, 4) + " at " + std::to_string(at));
  if (n == 0) return fail("empty text segment at " + std::to_string(at));
  if (kind == 0x4000) {
    auto bytes = c.read_bytes(n);
    if (!bytes) return std::unexpected(bytes.error());
    total += n;
    if (!units) return {};
    for (uint8_t b : *bytes) {
      units->push_back(b);
      if (counter) counter->add(b);
    }
    return {};
  }
  // The units the data holds are taken at once; a segment that overruns fails where the unit
  // that does not fit begins.
  const uint64_t whole = std::min<uint64_t>(n, c.remaining() / 2);
  const uint8_t* p = c.data.data() + c.position;
  if (units) {
    for (uint64_t i = 0; i < whole; ++i) {
      auto unit = static_cast<uint16_t>(load(p + 2 * i, 2, c.big_endian));
      units->push_back(unit);
      if (counter) counter->add(unit);
    }
  }
  total += whole;
  c.position += 2 * whole;
  if (whole < n) return std::unexpected(end_of_data(c.position));
  return {};
}

}  // namespace

Read<std::vector<uint16_t>> ObjectCursor::read_text_segments(uint64_t expected) {
  std::vector<uint16_t> units;
  if (auto read = read_text_segments_into(expected, units); !read) return std::unexpected(read.error());
  return units;
}

Read<void> ObjectCursor::read_text_segments_into(uint64_t expected, std::vector<uint16_t>& units) {
  units.clear();
  units.reserve(std::min<uint64_t>(expected, remaining()));
  uint64_t total = 0;
  while (total < expected) {
    if (auto s = read_segment(*this, &units, total, nullptr); !s) return std::unexpected(s.error());
  }
  if (total != expected)
    return fail("text segments hold " + std::to_string(total) + " units, expected " + std::to_string(expected));
  return {};
}

Read<void> ObjectCursor::skip_text_segments(uint64_t expected) {
  // Segments that are whole and well-formed are passed over in one loop; anything amiss is read
  // again below, from where the text began, for the error that reading gives.
  {
    const size_t size = data.size();
    size_t p = position;
    uint64_t passed = 0;
    while (passed < expected && p <= size && size - p >= 2) {
      const auto header = static_cast<uint16_t>(indd::load(data.data() + p, 2, big_endian));
      const uint16_t kind = header & 0xC000, n = header & 0x3FFF;
      if ((kind != 0x4000 && kind != 0x8000) || n == 0) break;
      const size_t bytes = kind == 0x4000 ? size_t{n} : 2 * size_t{n};
      if (bytes > size - p - 2) break;
      p += 2 + bytes;
      passed += n;
    }
    if (passed == expected) {
      position = p;
      return {};
    }
  }
  uint64_t total = 0;
  while (total < expected) {
    if (auto s = read_segment(*this, nullptr, total, nullptr); !s) return std::unexpected(s.error());
  }
  if (total != expected)
    return fail("text segments hold " + std::to_string(total) + " units, expected " + std::to_string(expected));
  return {};
}

Read<void> ObjectCursor::read_text_characters(uint64_t characters, std::vector<uint16_t>& out, uint64_t& read) {
  const size_t begin = out.size();
  out.reserve(begin + std::min<uint64_t>(characters, remaining()));
  CharacterCounter counter;
  uint64_t total = 0;
  Read<void> done;
  while (done && counter.characters < characters) done = read_segment(*this, &out, total, &counter);
  if (done && counter.characters != characters)
    done = fail("text segments hold " + std::to_string(counter.characters) + " units, expected " + std::to_string(characters));
  read = characters;
  if (done) return done;
  // Of a damaged record the characters read and in range stay.
  CharacterCounter kept;
  size_t end = begin;
  for (; end < out.size(); ++end) {
    CharacterCounter next = kept;
    next.add(out[end]);
    if (next.characters > characters) break;
    kept = next;
  }
  out.resize(end);
  read = kept.characters;
  return done;
}

Read<std::pair<std::string, bool>> ObjectCursor::read_flagged_string() {
  auto flag = read_u8();
  if (!flag) return std::unexpected(flag.error());
  auto text = read_string();
  if (!text) return std::unexpected(text.error());
  return std::pair<std::string, bool>{std::move(*text), *flag == 1};
}

uint64_t utf16_length(std::string_view text) {
  uint64_t n = 0;
  for (size_t at = 0; at < text.size();) n += support::decode_utf8(text, at) > 0xFFFF ? 2 : 1;
  return n;
}

std::string utf16_to_utf8(std::span<const uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      support::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      support::append_utf8(out, support::kReplacementChar);
    } else {
      support::append_utf8(out, u);
    }
  }
  return out;
}

Read<std::string> read_indd_text_value(ObjectCursor& cursor, uint64_t units) {
  // The units of the many short strings a model holds pass through one buffer per thread; a
  // long text's buffer is not kept.
  static constexpr size_t kKeptUnits = 4096;
  thread_local std::vector<uint16_t> buffer;
  auto text = cursor.read_text_segments_into(units, buffer);
  std::string out = text ? utf16_to_utf8(buffer) : std::string();
  if (buffer.capacity() > kKeptUnits) std::vector<uint16_t>().swap(buffer);
  if (!text) return std::unexpected(text.error());
  return out;
}

Read<std::string> read_counted_text(ObjectCursor& cursor) {
  auto count = cursor.read_u32();
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::string();
  return read_indd_text_value(cursor, *count);
}

Read<void> skip_counted_text(ObjectCursor& cursor) {
  auto count = cursor.read_u32();
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return {};
  return cursor.skip_text_segments(*count);
}

Read<std::string> read_export_tag_string(ObjectCursor& cursor) {
  auto count = cursor.read_u32();
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::string();
  if (cursor.remaining() < *count) return fail("export tag map string of " + std::to_string(*count));
  return read_indd_text_value(cursor, *count);
}

Read<std::pair<uint8_t, std::string>> read_byte_and_string(ObjectCursor& cursor) {
  auto byte = cursor.read_byte();
  if (!byte) return std::unexpected(byte.error());
  auto text = cursor.read_string();
  if (!text) return std::unexpected(text.error());
  return std::pair<uint8_t, std::string>{*byte, std::move(*text)};
}

Read<std::vector<double>> read_f64_sequence(ObjectCursor& cursor, uint64_t count) {
  std::vector<double> out;
  out.reserve(std::min<uint64_t>(count, cursor.remaining() / 8));
  for (uint64_t i = 0; i < count; ++i) {
    auto v = cursor.read_f64();
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

Read<std::vector<uint32_t>> read_u32_run(ObjectCursor& cursor, uint64_t count) {
  std::vector<uint32_t> out;
  out.reserve(std::min<uint64_t>(count, cursor.remaining() / 4));
  for (uint64_t i = 0; i < count; ++i) {
    auto v = cursor.read_u32();
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

Read<uint64_t> read_u64_halves(ObjectCursor& cursor) {
  auto high = cursor.read_u32();
  if (!high) return std::unexpected(high.error());
  auto low = cursor.read_u32();
  if (!low) return std::unexpected(low.error());
  return uint64_t{*high} << 32 | *low;
}

Read<void> check_no_bytes_left(uint64_t end, uint64_t position) {
  if (end == position) return {};
  return fail(std::to_string(end > position ? end - position : 0) + " bytes left after the data at " + std::to_string(position));
}

std::optional<uint32_t> lookup_sorted_u32_pairs(std::span<const std::pair<uint32_t, uint32_t>> pairs, uint32_t key) {
  if (pairs.empty()) return std::nullopt;
  size_t size = pairs.size(), base = 0;
  while (size > 1) {
    size_t half = size / 2, mid = base + half;
    if (key >= pairs[mid].first) base = mid;
    size -= half;
  }
  if (pairs[base].first != key) return std::nullopt;
  return pairs[base].second;
}

std::optional<uint32_t> read_chunk_u32(bool big_endian, std::span<const uint8_t> chunk) {
  if (chunk.size() < 4) return std::nullopt;
  return static_cast<uint32_t>(load(chunk.data(), 4, big_endian));
}

std::optional<uint16_t> chunk_u16(bool big_endian, std::span<const uint8_t> chunk) {
  if (chunk.size() < 2) return std::nullopt;
  return static_cast<uint16_t>(load(chunk.data(), 2, big_endian));
}

Read<double> read_f64_at(bool big_endian, std::span<const uint8_t> bytes, uint64_t index) {
  if (index > bytes.size() || bytes.size() - index < 8) return std::unexpected(end_of_data(0));
  uint64_t bits = load(bytes.data() + index, 8, big_endian);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

Read<uint32_t> read_u32_at(bool big_endian, std::span<const uint8_t> bytes, uint64_t index) {
  if (index > bytes.size() || bytes.size() - index < 4) return std::unexpected(end_of_data(0));
  return static_cast<uint32_t>(load(bytes.data() + index, 4, big_endian));
}

std::string find_indd_string(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, uint64_t start) {
  for (uint64_t at = start; at < bytes.size(); ++at) {
    if (bytes[at] != string_tag) continue;
    ObjectCursor c(bytes, big_endian, string_tag);
    c.position = at;
    if (auto text = c.read_string()) return std::move(*text);
  }
  return {};
}

std::string scan_first_string(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, uint64_t start) {
  size_t n = bytes.size();
  for (uint64_t i = start; i < n; ++i) {
    bool candidate = big_endian ? i + 5 < n && bytes[i] == 2 && bytes[i + 1] <= 2 && (bytes[i + 3] | bytes[i + 4]) != 0
                                : i + 6 <= n && bytes[i] == 2 && (bytes[i + 2] | bytes[i + 3]) != 0 && bytes[i + 5] >= 0x40;
    if (!candidate) continue;
    ObjectCursor c(bytes, big_endian, string_tag);
    c.position = i;
    if (auto text = c.read_string()) return std::move(*text);
  }
  return {};
}

Read<AttrList> read_attribute_list(ObjectCursor& cursor, uint32_t count, AttrDecoder decoder, uint8_t kind,
                                   const std::shared_ptr<ReadLog>& read_log) {
  AttrList list;
  list.kind = kind;
  list.entries.reserve(std::min<uint32_t>(count, 1024));
  for (uint32_t i = 0; i < count; ++i) {
    auto key = cursor.read_u32();
    if (!key) return std::unexpected(key.error());
    auto length = cursor.read_u16();
    if (!length) return std::unexpected(length.error());
    auto value = cursor.read_bytes(*length);
    if (!value) return std::unexpected(value.error());
    if (*length < 2) continue;
    // The value's own positions count from its start.
    ObjectCursor items(*value, cursor.big_endian, cursor.string_tag);
    uint16_t item_count = *items.read_u16();
    std::optional<AttrValue> decoded;
    for (uint32_t k = 0; k < item_count; ++k) {
      auto code = items.read_u32();
      if (!code) return std::unexpected(code.error());
      auto item_length = items.read_u16();
      if (!item_length) return std::unexpected(item_length.error());
      auto bytes = items.read_bytes(*item_length);
      if (!bytes) return std::unexpected(bytes.error());
      if (k == 0) {
        decoded = decoder(cursor.big_endian, cursor.string_tag, *key, *code, *bytes);
      } else if (k == 1 && decoded && std::holds_alternative<attr::U32>(*decoded) && *code == 28260 && bytes->size() == 4) {
        uint32_t second = *ObjectCursor(*bytes, cursor.big_endian, cursor.string_tag).read_u32();
        decoded = attr::StrokeType{std::get<attr::U32>(*decoded).value, second};
      }
    }
    if (item_count == 0) continue;
    list.entries.emplace_back(*key, std::move(decoded));
  }
  if (read_log) {
    read_log->record_presences(kind, list.entries);
    list.read_log = read_log;
  }
  return list;
}

Read<AttrList> read_counted_attribute_list(ObjectCursor& cursor, const std::shared_ptr<ReadLog>& read_log) {
  auto count = cursor.read_u32();
  if (!count) return std::unexpected(count.error());
  return read_attribute_list(cursor, *count, decode_attr_value_by_item_code, 1, read_log);
}

Read<AttrList> read_attribute_list_from(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes,
                                        const std::shared_ptr<ReadLog>& read_log) {
  ObjectCursor cursor(bytes, big_endian, string_tag);
  return read_counted_attribute_list(cursor, read_log);
}

}  // namespace indd
