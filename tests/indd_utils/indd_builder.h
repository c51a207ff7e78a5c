// Builds INDD files and object data for the tests, in either byte order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace indd_test {

// Bytes written in a chosen byte order.
struct W {
  explicit W(bool big_endian = false, uint8_t string_tag = 2) : be(big_endian), tag(string_tag) {}
  bool be;
  uint8_t tag;
  std::vector<uint8_t> b;

  W& u8(uint8_t v) { b.push_back(v); return *this; }
  W& num(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (be ? width - 1 - i : i))));
    return *this;
  }
  W& u16(uint16_t v) { return num(v, 2); }
  W& u32(uint32_t v) { return num(v, 4); }
  W& u64(uint64_t v) { return num(v, 8); }
  W& f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return num(bits, 8);
  }
  W& bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  W& text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  W& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
  // Text segments holding the UTF-16 units: one 8-bit segment when every unit fits, else one
  // 16-bit segment.
  W& segments(const std::u16string& units) {
    if (units.empty()) return *this;
    bool narrow = true;
    for (char16_t u : units) narrow = narrow && u < 256;
    u16(static_cast<uint16_t>((narrow ? 0x4000 : 0x8000) | units.size()));
    for (char16_t u : units) narrow ? u8(static_cast<uint8_t>(u)) : u16(u);
    return *this;
  }
  // A tagged string: tag and one byte (little-endian) or tag and two bytes (big-endian), the
  // unit count, the segments.
  W& str(const std::u16string& units) {
    u8(tag).u8(0);
    if (be) u8(0);
    u16(static_cast<uint16_t>(units.size()));
    return segments(units);
  }
  // A flag byte and a string, stored as the document stores them: little-endian byte then tag,
  // big-endian tag then byte.
  W& flagged(uint8_t flag, const std::u16string& units) {
    if (!be) {
      u8(flag);
      return str(units);
    }
    u8(tag).u8(flag).u8(0);
    u16(static_cast<uint16_t>(units.size()));
    return segments(units);
  }
  // A u32 unit count and the segments.
  W& counted(const std::u16string& units) {
    u32(static_cast<uint32_t>(units.size()));
    return segments(units);
  }
};

// Object data: chunks of u32 tag, u32 length and bytes.
inline std::vector<uint8_t> chunks(bool be, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& list) {
  W w(be);
  for (const auto& [tag, bytes] : list) w.u32(tag).u32(static_cast<uint32_t>(bytes.size())).bytes(bytes);
  return w.b;
}

using Entry = std::array<uint32_t, 4>;

inline constexpr uint8_t kMasterGuid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                            0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};

// Page-level builder: master pages, page directory, page-map pages and tree pages.
struct FileBuilder {
  bool big_endian = false;
  uint32_t major = 8, minor = 0;
  std::array<uint64_t, 2> sequence{1, 0};
  std::array<uint32_t, 3> roots{0, 0, 0};
  std::array<uint32_t, 3> counts{0, 0, 0};
  std::vector<std::vector<uint8_t>> pages;
  std::map<uint32_t, uint32_t> logical;  // logical -> physical
  uint32_t next_logical = 1;
  std::vector<uint8_t> tail;  // bytes after the database pages

  FileBuilder() : pages(2, std::vector<uint8_t>(4096, 0)) {}

  void put32(uint32_t page, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) pages[page][offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t add_page(uint32_t type) {
    pages.emplace_back(4096, 0);
    uint32_t p = static_cast<uint32_t>(pages.size() - 1);
    put32(p, 4084, type);
    return p;
  }
  uint32_t add_logical(uint32_t type) {
    uint32_t p = add_page(type);
    logical[next_logical] = p;
    return next_logical++;
  }
  uint32_t leaf(const std::vector<Entry>& entries) {
    uint32_t l = add_logical(6);
    uint32_t p = logical[l];
    put32(p, 0, static_cast<uint32_t>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k)
      for (int w = 0; w < 4; ++w) put32(p, 4 + 16 * k + 4 * w, entries[k][w]);
    return l;
  }
  uint32_t interior(const std::vector<uint32_t>& children) {
    uint32_t l = add_logical(7);
    uint32_t p = logical[l];
    put32(p, 0, static_cast<uint32_t>(children.size()));
    if (!children.empty()) put32(p, 4, children[0]);
    for (size_t k = 1; k < children.size(); ++k) put32(p, 8 + 12 * (k - 1) + 8, children[k]);
    return l;
  }
  // A tree of the entries: leaves of at most 255 entries under one interior page when needed.
  uint32_t tree(const std::vector<Entry>& entries) {
    if (entries.size() <= 255) return leaf(entries);
    std::vector<uint32_t> children;
    for (size_t i = 0; i < entries.size(); i += 255)
      children.push_back(leaf(std::vector<Entry>(entries.begin() + i, entries.begin() + std::min(entries.size(), i + 255))));
    return interior(children);
  }
  uint32_t data_page(const std::vector<uint8_t>& bytes, size_t offset = 0) {
    uint32_t p = add_page(8);
    std::copy(bytes.begin(), bytes.end(), pages[p].begin() + offset);
    return p;
  }

  void master(uint32_t page, uint32_t directory, uint32_t page_count) {
    std::vector<uint8_t>& m = pages[page];
    std::copy(std::begin(kMasterGuid), std::end(kMasterGuid), m.begin());
    std::memcpy(m.data() + 16, "DOCUMENT", 8);
    m[24] = big_endian ? 2 : 1;
    W v(big_endian);
    v.u32(major).u32(minor);
    std::copy(v.b.begin(), v.b.end(), m.begin() + 29);
    for (int i = 0; i < 8; ++i) m[264 + i] = static_cast<uint8_t>(sequence[page] >> (8 * i));
    put32(page, 280, page_count);
    put32(page, 936, directory);
    for (int t = 0; t < 3; ++t) {
      put32(page, 2940 + 4 * t, roots[t]);
      put32(page, 2952 + 8 * t, counts[t]);
    }
  }

  std::vector<uint8_t> build() {
    uint32_t directory = add_page(4);
    std::map<uint32_t, uint32_t> map_pages;
    for (const auto& [l, p] : logical) {
      uint32_t i = l / 989, j = l % 989;
      if (!map_pages.count(i)) {
        map_pages[i] = add_page(5);
        put32(directory, 128 + 4 * i, map_pages[i]);
      }
      put32(map_pages[i], 128 + 4 * j, p);
    }
    uint32_t count = static_cast<uint32_t>(pages.size());
    master(0, directory, count);
    master(1, directory, count);
    std::vector<uint8_t> out;
    for (const auto& p : pages) out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
};

// A database of objects, each in data pages of at most 3952 bytes per segment; with `slotted`,
// objects of up to kSlottedLimit bytes are records of slotted pages instead, several to a page.
struct DatabaseBuilder {
  static constexpr size_t kSlottedLimit = 1200;
  explicit DatabaseBuilder(bool big_endian = false, uint32_t major = 8, uint32_t minor = 0) {
    file.big_endian = big_endian;
    file.major = major;
    file.minor = minor;
  }
  FileBuilder file;
  std::map<uint32_t, std::pair<std::optional<uint32_t>, std::vector<uint8_t>>> objects;
  std::map<uint32_t, uint32_t> classes_without_data;  // listed in the class table, no segment
  bool slotted = false;

  bool be() const { return file.big_endian; }
  uint8_t tag() const { return file.major < 3 ? 1 : 2; }
  W w() const { return W(be(), tag()); }

  void add(uint32_t uid, std::optional<uint32_t> class_code, std::vector<uint8_t> data) {
    objects[uid] = {class_code, std::move(data)};
  }
  void add_chunks(uint32_t uid, std::optional<uint32_t> class_code,
                  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& list) {
    add(uid, class_code, chunks(be(), list));
  }

  std::vector<uint8_t> build() {
    std::vector<Entry> segments, uids;
    std::map<uint32_t, uint32_t> class_of = classes_without_data;
    // The slotted page being filled: its logical number, bytes of records used, slots taken.
    uint32_t slot_page = 0, slots = 0;
    size_t used = 4060;
    for (const auto& [uid, object] : objects) {
      const auto& data = object.second;
      if (slotted && !data.empty() && data.size() <= kSlottedLimit) {
        // A record: its size and slot in one word, the bytes; the slot table from 4060 down
        // holds each record's offset.
        const size_t size = 4 + data.size();
        if (used + size > 4060 - 4 * (slots + 1)) {
          slot_page = file.add_logical(9);
          slots = 0;
          used = 0;
        }
        const uint32_t page = file.logical[slot_page], slot = ++slots;
        file.put32(page, used, static_cast<uint32_t>(size) | slot << 16);
        std::copy(data.begin(), data.end(), file.pages[page].begin() + used + 4);
        file.put32(page, 4060 - 4 * slot, static_cast<uint32_t>(used));
        used += (size + 3) & ~size_t{3};
        segments.push_back({1, uid, slot << 16 | static_cast<uint32_t>(data.size()), slot_page});
        if (object.first) class_of[uid] = *object.first;
        uids.push_back({0, uid, 0, 0});
        continue;
      }
      uint32_t k = 0;
      for (size_t at = 0; at < data.size() || (at == 0 && k == 0); at += 3952) {
        size_t n = std::min<size_t>(3952, data.size() - at);
        uint32_t page = file.data_page(std::vector<uint8_t>(data.begin() + at, data.begin() + at + n));
        segments.push_back({++k, uid, static_cast<uint32_t>(n), page});
        if (data.empty()) break;
      }
      if (object.first) class_of[uid] = *object.first;
      uids.push_back({0, uid, 0, 0});
    }
    std::vector<Entry> classes;
    for (const auto& [uid, object_class] : class_of) classes.push_back({0, uid, object_class, 0});
    file.roots = {file.tree(segments), file.tree(classes), file.tree(uids)};
    file.counts = {static_cast<uint32_t>(segments.size()), static_cast<uint32_t>(classes.size()),
                   static_cast<uint32_t>(uids.size())};
    return file.build();
  }
};

}  // namespace indd_test
