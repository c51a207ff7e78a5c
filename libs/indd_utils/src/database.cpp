/*
 * Opens the paged object database of a document and gathers the bytes of its objects. Opening
 * picks the newer of two master pages, builds the map from logical to physical pages, and only
 * then walks the three object trees, whose pages are found through that map. The trees become the
 * segment list, the class table and the uid list; the first two must be sorted by uid, since the
 * lookups search them by halving. Reading, listing and checking an object share one walk over its
 * segments and differ in what they do with each run of bytes.
 */
#include "indd/database.h"

#include <algorithm>
#include <cstring>
#include <string>


namespace indd {
namespace {

constexpr uint8_t kPageGuid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                   0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
// A map page holds four-byte entries from offset 128 on, and 989 of them end at 4084, exactly
// where the trailer's type word begins.
constexpr uint32_t kEntriesPerMapPage = 989;
constexpr uint32_t kMaxTreeDepth = 32;
constexpr uint64_t kTrailerOffset = 4084;
constexpr uint32_t kDataPageCapacity = 3952;

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

std::unexpected<InddError> corrupt(std::string message) { return std::unexpected(InddError::corrupt(std::move(message))); }

std::string page_type_message(uint32_t page, uint32_t type, uint32_t expected) {
  return "page " + std::to_string(page) + " has type " + std::to_string(type) + ", expected " + std::to_string(expected);
}

// The type word in a page's trailer.
std::expected<uint32_t, InddError> page_type(std::span<const uint8_t> data, uint32_t physical) {
  return read_file_u32(data, uint64_t{physical} * kPageSize + kTrailerOffset);
}

// Steps 2 and 3 of the opening for one master page (base 0 or 4096); the length checks
// before it cover every field read here.
std::expected<MasterPage, InddError> read_master_page(std::span<const uint8_t> data, uint64_t base) {
  const uint8_t* p = data.data() + base;
  if (std::memcmp(p, kPageGuid, 16) != 0) {
    // The marker checked next lies in bytes 92 to 99, so at least 100 bytes must be there.
    if (data.size() - base <= 99) return std::unexpected(InddError::not_indd());
    if (std::memcmp(p + 92, "DOCUMENT", 8) == 0) return std::unexpected(InddError::unsupported("InDesign 1.x file layout"));
    return std::unexpected(InddError::not_indd());
  }
  MasterPage m;
  std::memcpy(m.file_type.data(), p + 16, 8);
  // 1 is little-endian and 2 big-endian. The version fields that follow are in this order and end
  // at byte 37, the smallest size that open accepts.
  m.byte_order = p[24];
  if (m.byte_order != 1 && m.byte_order != 2) return std::unexpected(InddError::unknown_byte_order(m.byte_order));
  bool big = m.byte_order == 2;
  m.major_version = big ? be32(p + 29) : le32(p + 29);
  m.minor_version = big ? be32(p + 33) : le32(p + 33);
  return m;
}

// The fields of a master page that only a file of 8192 bytes or more holds.
void read_master_page_tail(std::span<const uint8_t> data, uint64_t base, MasterPage& m) {
  const uint8_t* p = data.data() + base;
  // These fields are read as little-endian whatever the document's byte order. The roots lie 4
  // bytes apart but the counts 8: the count of tree 1 is at 2960, not 2956.
  m.sequence = le64(p + 264);
  m.page_count = le32(p + 280);
  m.directory_page = le32(p + 936);
  for (int t = 0; t < 3; ++t) {
    m.tree_roots[t] = le32(p + 2940 + 4 * t);
    m.tree_counts[t] = le32(p + 2952 + 8 * t);
  }
}

// Trees 0 and 1 are searched by uid: a tree that is not ascending is put in order, keeping the
// tree order of equal uids (the segments of one object).
void sort_by_uid(std::vector<TreeEntry>& entries) {
  bool ascending = std::is_sorted(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a[1] < b[1]; });
  if (!ascending)
    std::stable_sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a[1] < b[1]; });
}

}  // namespace

std::string hex_prefixed(uint64_t value, int min_digits) {
  std::string digits = hex_lower(value);
  if (static_cast<int>(digits.size()) < min_digits) digits.insert(0, min_digits - digits.size(), '0');
  return "0x" + digits;
}

std::string hex_lower(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  char buf[16];
  int n = 0;
  // Digits fill the buffer from its end. The body runs once before the test, so 0 gives "0", and
  // 16 places hold the longest 64-bit value.
  do {
    buf[15 - n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return std::string(buf + 16 - n, buf + 16);
}

void PageMap::insert(uint32_t logical, uint32_t physical) {
  // Physical page 0 stands for "not mapped" in the vector, so it is not stored. Gaps left by
  // growing hold 0 as well.
  if (physical == 0) return;
  if (logical >= physical_.size()) physical_.resize(size_t{logical} + 1, 0);
  // Only a logical page that had no mapping raises the count; mapping it again replaces the
  // physical page.
  if (physical_[logical] == 0) ++count_;
  physical_[logical] = physical;
}

std::optional<uint32_t> PageMap::find(uint32_t logical) const {
  if (logical >= physical_.size() || physical_[logical] == 0) return std::nullopt;
  return physical_[logical];
}

std::expected<uint32_t, InddError> read_file_u32(std::span<const uint8_t> data, uint64_t offset) {
  // The offset is compared first because the subtraction would wrap for an offset beyond the end.
  if (offset > data.size() || data.size() - offset < 4) return corrupt("read past end of file at " + hex_prefixed(offset));
  return le32(data.data() + offset);
}

std::expected<InddDatabase::Opened, InddError> InddDatabase::open(std::span<const uint8_t> bytes) {
  if (bytes.size() < 37) return std::unexpected(InddError::truncated(37, bytes.size()));
  auto m0 = read_master_page(bytes, 0);
  if (!m0) return std::unexpected(m0.error());
  // The first master page needs only 37 bytes to be recognised, so a foreign file is reported as
  // such before a short one as truncated. The tails read below need both pages whole.
  if (bytes.size() < 2 * kPageSize) return std::unexpected(InddError::truncated(2 * kPageSize, bytes.size()));
  auto m1 = read_master_page(bytes, kPageSize);
  if (!m1) return std::unexpected(m1.error());
  read_master_page_tail(bytes, 0, *m0);
  read_master_page_tail(bytes, kPageSize, *m1);
  // The higher sequence wins; when both are equal the first page is taken.
  MasterPage master = m1->sequence > m0->sequence ? *m1 : *m0;

  uint64_t need = uint64_t{master.page_count} * kPageSize;
  if (bytes.size() < need) return std::unexpected(InddError::truncated(need, bytes.size()));
  // The directory must be one of the pages the master page counts, which the length check above
  // has shown to be in the file.
  if (master.directory_page >= master.page_count)
    return std::unexpected(InddError::no_object_database(master.directory_page, master.page_count));

  Opened opened;
  InddDatabase& db = opened.database;
  db.data = bytes;
  auto directory_type = page_type(bytes, master.directory_page);
  if (!directory_type) return std::unexpected(directory_type.error());
  if (*directory_type != 4) return corrupt(page_type_message(master.directory_page, *directory_type, 4));
  uint64_t directory = uint64_t{master.directory_page} * kPageSize;
  for (uint32_t i = 0; i < kEntriesPerMapPage; ++i) {
    auto map_page = read_file_u32(bytes, directory + 128 + 4 * i);
    if (!map_page) return std::unexpected(map_page.error());
    if (*map_page == 0) continue;
    auto type = page_type(bytes, *map_page);
    if (!type) return std::unexpected(type.error());
    if (*type != 5) return corrupt(page_type_message(*map_page, *type, 5));
    uint64_t base = uint64_t{*map_page} * kPageSize;
    for (uint32_t j = 0; j < kEntriesPerMapPage; ++j) {
      auto physical = read_file_u32(bytes, base + 128 + 4 * j);
      if (!physical) return std::unexpected(physical.error());
      // The logical number follows from where the entry stands: entry 5 of the map page at
      // directory slot 2 is 2 * 989 + 5 = 1983. An empty directory slot is passed over but still
      // takes up its 989 numbers.
      if (*physical != 0) db.page_map.insert(i * kEntriesPerMapPage + j, *physical);
    }
  }

  std::vector<TreeEntry> trees[3];
  uint64_t file_pages = bytes.size() / kPageSize + 1;
  for (uint32_t t = 0; t < 3; ++t) {
    // Fresh for each tree, so a page counts as visited twice only within one tree. The extra
    // element covers a partial page at the end of the file.
    std::vector<bool> visited(file_pages, false);
    auto walked = walk_object_tree(db, master.tree_roots[t], 0, trees[t], t, master.tree_counts[t], visited);
    if (!walked) return std::unexpected(walked.error());
    // The walk itself refuses too many entries; this catches too few.
    if (trees[t].size() != master.tree_counts[t])
      return corrupt("tree " + std::to_string(t) + " has " + std::to_string(trees[t].size()) + " entries, master page says " +
                     std::to_string(master.tree_counts[t]));
  }
  // Must come before the segments and the class table are built, as both take over this order.
  // Tree 2 keeps the order in which it was walked.
  sort_by_uid(trees[0]);
  sort_by_uid(trees[1]);
  db.segments.reserve(trees[0].size());
  for (const TreeEntry& e : trees[0]) db.segments.push_back({e[0], e[1], e[2], e[3]});
  db.class_table = build_class_table(trees[1]);
  db.uid_list = build_uid_list(trees[2]);
  db.big_endian = master.byte_order == 2 ? 1 : 0;
  db.string_tag = master.major_version < 3 ? 1 : 2;
  opened.master = master;
  return opened;
}

// Appends the leaf entries below a logical page to `out`, depth first and from the first child to
// the last, so they come out in tree order. Type 6 is a leaf and type 7 an inner page; `expected`
// is the entry count for the whole tree, not for this branch.
std::expected<void, InddError> walk_object_tree(const InddDatabase& database, uint32_t logical_page, uint32_t depth,
                                                std::vector<TreeEntry>& out, uint32_t tree, uint32_t expected,
                                                std::vector<bool>& visited) {
  if (depth > kMaxTreeDepth) return corrupt("object tree is too deep");
  auto physical = database.page_map.find(logical_page);
  if (!physical) return corrupt("logical page " + std::to_string(logical_page) + " is not mapped");
  std::span<const uint8_t> data = database.data;
  uint64_t base = uint64_t{*physical} * kPageSize;
  auto count = read_file_u32(data, base);
  if (!count) return std::unexpected(count.error());
  auto type = read_file_u32(data, base + kTrailerOffset);
  if (!type) return std::unexpected(type.error());
  if (*type != 6 && *type != 7) return corrupt("tree page " + std::to_string(*physical) + " has type " + std::to_string(*type));
  if (*physical < visited.size()) {
    if (visited[*physical])
      return corrupt("tree " + std::to_string(tree) + " visits page " + std::to_string(*physical) + " twice");
    // Marked before the children are walked, so a page that leads back to itself is refused at
    // once, as is one reached from two parents.
    visited[*physical] = true;
  }
  // Entries and separators must end before the page trailer.
  uint32_t room = *type == 6 ? 255 : 340;
  // A leaf has a 4-byte count and 16-byte entries: 4 + 255 * 16 = 4084, the trailer's offset. In
  // an inner page the last of 340 children ends at 4076, and one more would end at 4088, inside
  // the trailer.
  if (*count > room) return corrupt("tree page " + std::to_string(*physical) + " has " + std::to_string(*count) + " entries");
  if (*type == 7) {
    if (*count == 0) return {};
    for (uint32_t k = 0; k < *count; ++k) {
      // The first child stands alone at offset 4. Each later one is the last word of a 12-byte
      // separator, so the second child is at 16 and the third at 28.
      auto child = read_file_u32(data, k == 0 ? base + 4 : base + 8 + 12 * uint64_t{k - 1} + 8);
      if (!child) return std::unexpected(child.error());
      auto walked = walk_object_tree(database, *child, depth + 1, out, tree, expected, visited);
      if (!walked) return walked;
    }
    return {};
  }
  // Checked before anything is appended, so `out` never grows past the count the master page
  // gives.
  if (out.size() + *count > expected)
    return corrupt("tree " + std::to_string(tree) + " has " + std::to_string(out.size() + *count) +
                   " entries, master page says " + std::to_string(expected));
  for (uint32_t k = 0; k < *count; ++k) {
    uint64_t at = base + 4 + 16 * uint64_t{k};
    TreeEntry e;
    for (int w = 0; w < 4; ++w) {
      auto v = read_file_u32(data, at + 4 * w);
      if (!v) return std::unexpected(v.error());
      e[w] = *v;
    }
    out.push_back(e);
  }
  return {};
}

std::vector<std::pair<uint32_t, uint32_t>> build_class_table(const std::vector<TreeEntry>& entries) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  out.reserve(entries.size());
  for (const TreeEntry& e : entries) out.emplace_back(e[1], e[2]);
  return out;
}

std::vector<uint32_t> build_uid_list(const std::vector<TreeEntry>& entries) {
  std::vector<uint32_t> out;
  out.reserve(entries.size());
  for (const TreeEntry& e : entries) out.push_back(e[1]);
  return out;
}

std::optional<uint32_t> InddDatabase::class_of(uint32_t uid) const {
  if (class_table.empty()) return std::nullopt;
  // Halving search as the readers' sorted-pair lookup does: the last of equal uids wins.
  size_t size = class_table.size(), base = 0;
  // With uids 3, 5, 5, 9 and 5 sought, the base moves to index 2, the step to index 3 is refused,
  // and the second 5 is the result. The uid is compared once more after the loop, because the base
  // also ends somewhere when the uid is absent.
  while (size > 1) {
    size_t half = size / 2, mid = base + half;
    if (uid >= class_table[mid].first) base = mid;
    size -= half;
  }
  if (class_table[base].first != uid) return std::nullopt;
  return class_table[base].second;
}

// Says only that a segment entry names the uid, not that the object's bytes can be read;
// check_object tells that.
bool InddDatabase::has_object(uint32_t uid) const {
  auto first = std::lower_bound(segments.begin(), segments.end(), uid,
                                [](const SegmentEntry& s, uint32_t u) { return s.uid < u; });
  return first != segments.end() && first->uid == uid;
}

// Eight times the file size plus 64 MiB: a 10 MiB file allows 144 MiB.
uint64_t InddDatabase::assembly_limit() const { return 8 * uint64_t{data.size()} + (64ull << 20); }

// Hands `take` the file offset and length of each run of the object's bytes, in order. Gives false
// when no segment names the uid and true when the whole object was handed on. An error may come
// after some runs were already taken, so the caller must drop what it gathered; an error from
// `take` ends the walk.
template <typename Take>
std::expected<bool, InddError> InddDatabase::walk_object(uint32_t uid, Take take) const {
  auto first = std::lower_bound(segments.begin(), segments.end(), uid,
                                [](const SegmentEntry& s, uint32_t u) { return s.uid < u; });
  if (first == segments.end() || first->uid != uid) return false;
  uint64_t total = 0;
  uint32_t k = 0;
  std::string object = "object " + std::to_string(uid);
  // What the object's own segment entries and records lead to costs the object alone; only the
  // size checks, which guard the whole reading, stay the document's.
  auto lost = [](std::string message) { return std::unexpected(InddError::damaged_object(std::move(message))); };
  auto lost_as = [](InddError error) {
    error.one_object = true;
    return std::unexpected(std::move(error));
  };
  // Hands on bytes of the file, checking the object against the file length.
  auto append = [&](uint64_t from, uint64_t n) -> std::expected<void, InddError> {
    if (total + n > data.size()) return corrupt(object + " is larger than the file");
    total += n;
    return take(from, n);
  };
  for (auto it = first; it != segments.end() && it->uid == uid; ++it) {
    ++k;
    // Segments must be numbered from 1 without gaps or repeats: 1, 2, 4 fails at 3, and 1, 1 fails
    // at 2.
    if (it->segment != k) return lost(object + " is missing segment " + std::to_string(k));
    // The upper half of the length word is a slot number. 0x00030120 means 288 bytes in slot 3;
    // with a zero upper half the word is a plain length, and the page number is then physical
    // rather than logical.
    uint32_t slot = it->length >> 16;
    if (slot == 0) {
      if (it->length > kDataPageCapacity) return lost("segment of " + std::to_string(it->length) + " bytes on a data page");
      auto type = page_type(data, it->page);
      if (!type) return lost_as(type.error());
      if (*type != 8) return lost(page_type_message(it->page, *type, 8));
      auto appended = append(uint64_t{it->page} * kPageSize, it->length);
      if (!appended) return std::unexpected(appended.error());
      continue;
    }
    uint64_t remaining = it->length & 0xFFFF;
    uint32_t logical = it->page;
    while (true) {
      auto physical = page_map.find(logical);
      if (!physical) return lost("logical page " + std::to_string(logical) + " is not mapped");
      auto type = page_type(data, *physical);
      if (!type) return lost_as(type.error());
      if (*type != 9) return lost(page_type_message(*physical, *type, 9));
      // Slot offsets are stored backwards from 4060, slot 1 at 4056. This bound keeps the
      // subtraction below from reaching back before the page.
      if (uint64_t{slot} * 4 > 4060) return lost("slot " + std::to_string(slot) + " is outside its page");
      uint64_t page_start = uint64_t{*physical} * kPageSize;
      auto record_offset = read_file_u32(data, page_start + 4060 - 4 * uint64_t{slot});
      if (!record_offset) return lost_as(record_offset.error());
      uint64_t record = page_start + *record_offset;
      auto head = read_file_u32(data, record);
      if (!head) return lost_as(head.error());
      // The record's size counts its own 4-byte head. The top bit of the slot word marks a record
      // that continues elsewhere, so it is masked off before the slot is compared.
      uint32_t size = *head & 0xFFFF, slot_word = *head >> 16;
      if ((slot_word & 0x7FFF) != slot)
        return lost("slot " + std::to_string(slot) + " of logical page " + std::to_string(logical) + " holds record " +
                    hex_prefixed(slot_word));
      if (size < 4 || record + size > data.size()) return lost("record at " + hex_prefixed(record) + " runs past end of file");
      if ((slot_word & 0x8000) == 0) {
        // The last record may be longer than what is still needed; the bytes beyond that are not
        // handed on.
        if (remaining > size - 4)
          return lost("record at " + hex_prefixed(record) + " is shorter than " + std::to_string(remaining));
        auto appended = append(record + 4, remaining);
        if (!appended) return std::unexpected(appended.error());
        break;
      }
      if (size - 4 < 8) return lost("continued record at " + hex_prefixed(record) + " is too short");
      // A continued record has 12 bytes before its data: the head, the next slot and the next
      // page. With 300 bytes remaining, a record of size 212 gives 200 and leaves 100 for the
      // next.
      uint64_t n = size - 12;
      auto next_slot = read_file_u32(data, record + 4);
      if (!next_slot) return lost_as(next_slot.error());
      auto next_page = read_file_u32(data, record + 8);
      if (!next_page) return lost_as(next_page.error());
      // Each continued record must give at least one byte and leave at least one. The remainder
      // therefore shrinks on every turn, and a chain that runs in a circle still ends.
      if (n == 0 || n >= remaining || (*next_slot & 0xFFFF) != 0) return lost("bad continuation at " + hex_prefixed(record));
      auto appended = append(record + 12, n);
      if (!appended) return std::unexpected(appended.error());
      remaining -= n;
      slot = *next_slot >> 16;
      logical = *next_page;
    }
  }
  return true;
}

// Copies the object's bytes into one vector; nullopt when no segment names the uid. The bytes of a
// successful read stay counted towards the limit, so reading the same object twice counts it
// twice.
std::expected<std::optional<std::vector<uint8_t>>, InddError> InddDatabase::object_data(uint32_t uid) const {
  std::vector<uint8_t> out;
  auto present = walk_object(uid, [&](uint64_t from, uint64_t n) -> std::expected<void, InddError> {
    // The total is capped so that a file pointing many segments at the same pages stays bounded.
    // Counted before it is checked, so that readers side by side never pass the cap together.
    if (assembled_.value.fetch_add(n, std::memory_order_relaxed) + n > assembly_limit()) {
      // Takes back this run only. The runs already in `out` are taken back below, once the walk
      // has failed.
      assembled_.value.fetch_sub(n, std::memory_order_relaxed);
      refusals_.value.fetch_add(1, std::memory_order_relaxed);
      return corrupt("objects hold more than " + std::to_string(assembly_limit()) + " bytes of data");
    }
    out.insert(out.end(), data.begin() + from, data.begin() + from + n);
    return {};
  });
  if (!present) {
    // The bytes of an object that does not read are not kept, so they do not count.
    assembled_.value.fetch_sub(out.size(), std::memory_order_relaxed);
    return std::unexpected(present.error());
  }
  if (!*present) return std::nullopt;
  return out;
}

// Gives file offsets and lengths instead of a copy, so nothing counts towards the assembly limit.
// Runs that touch in the file are not joined.
std::expected<std::optional<std::vector<std::pair<uint64_t, uint64_t>>>, InddError> InddDatabase::object_extents(
    uint32_t uid) const {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  auto present = walk_object(uid, [&](uint64_t from, uint64_t n) -> std::expected<void, InddError> {
    runs.emplace_back(from, n);
    return {};
  });
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  return runs;
}

// Makes the full walk with all its checks but keeps nothing: false means absent, an error means
// the object does not read.
std::expected<bool, InddError> InddDatabase::check_object(uint32_t uid) const {
  return walk_object(uid, [](uint64_t, uint64_t) -> std::expected<void, InddError> { return {}; });
}

}  // namespace indd
