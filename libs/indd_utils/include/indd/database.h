// The object database of an INDD or INDT file held in memory: master pages, page map, object
// trees, and the assembly of an object's data from its segments.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "indd/error.h"

namespace indd {

struct ReadLog;

inline constexpr uint64_t kPageSize = 4096;

// The fields of the current master page.
struct MasterPage {
  std::array<uint8_t, 8> file_type{};
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint8_t byte_order = 1;  // 1 little-endian, 2 big-endian
  uint64_t sequence = 0;
  uint32_t page_count = 0;
  uint32_t directory_page = 0;
  std::array<uint32_t, 3> tree_roots{};
  std::array<uint32_t, 3> tree_counts{};
};

// One leaf entry of object tree 0.
struct SegmentEntry {
  uint32_t segment = 0;  // counted from 1 within the object
  uint32_t uid = 0;
  uint32_t length = 0;   // high 16 bits slot (0: data page, whole word the byte count), low 16 bits byte count
  uint32_t page = 0;     // data page: physical page; slotted page: logical page
};

using TreeEntry = std::array<uint32_t, 4>;

// Logical page -> physical page. At most 989 × 989 logical pages exist, so the map is a flat
// table indexed by logical page; 0 marks a page that is not mapped.
class PageMap {
 public:
  void insert(uint32_t logical, uint32_t physical);
  std::optional<uint32_t> find(uint32_t logical) const;
  size_t size() const { return count_; }

 private:
  std::vector<uint32_t> physical_;
  size_t count_ = 0;
};

struct InddDatabase {
  std::vector<SegmentEntry> segments;                      // ascending by uid, segments of one uid in tree order
  std::vector<std::pair<uint32_t, uint32_t>> class_table;  // (uid, class), ascending by uid
  std::vector<uint32_t> uid_list;
  std::span<const uint8_t> data;                           // the whole file, borrowed
  PageMap page_map;
  std::shared_ptr<ReadLog> read_log;                       // absent on the conversion road
  uint8_t big_endian = 0;
  uint8_t string_tag = 2;

  struct Opened;
  // Checks the header, chooses the current master page and walks the three object trees.
  static std::expected<Opened, InddError> open(std::span<const uint8_t> bytes);

  // The object's segments joined in order; nullopt when the uid has no segment at all. Damage
  // met in the object's segment entries or records fails with an error marked one_object.
  std::expected<std::optional<std::vector<uint8_t>>, InddError> object_data(uint32_t uid) const;

  // Where the object's data lies in the file, in order: (file offset, byte count) per run, as
  // object_data would join them; nullopt when the uid has no segment at all.
  std::expected<std::optional<std::vector<std::pair<uint64_t, uint64_t>>>, InddError> object_extents(uint32_t uid) const;

  // Whether the uid has segments.
  bool has_object(uint32_t uid) const;
  // Whether the uid has data, with every segment checked as object_data checks it, but nothing
  // copied (and nothing counted against the assembly limit).
  std::expected<bool, InddError> check_object(uint32_t uid) const;

  // The class of a uid from the class table (binary search, the last of equal uids).
  std::optional<uint32_t> class_of(uint32_t uid) const;

  // Object data assembled so far, over every object_data call. A hostile file can point many
  // segments at the same pages; the total is capped so that memory and time stay bounded.
  // Readers on several threads may assemble at once.
  uint64_t assembled_bytes() const { return assembled_.value.load(std::memory_order_relaxed); }
  uint64_t assembly_limit() const;
  // How many assemblies the cap refused so far.
  uint64_t assembly_refusals() const { return refusals_.value.load(std::memory_order_relaxed); }
  // Takes bytes back off the total: those of objects that readers side by side each assembled,
  // which a reader in order would have assembled once, or those of a reading to be done again.
  void count_back(uint64_t bytes) const { assembled_.value.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  // Walks the object's segments in order, handing each run of bytes (file offset, length) to `take`;
  // false when the uid has no segment at all.
  template <typename Take>
  std::expected<bool, InddError> walk_object(uint32_t uid, Take take) const;

  // A count that the database's copies take along.
  struct Count {
    std::atomic<uint64_t> value{0};
    Count() = default;
    Count(const Count& other) : value(other.value.load(std::memory_order_relaxed)) {}
    Count& operator=(const Count& other) {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  mutable Count assembled_;
  mutable Count refusals_;
};

struct InddDatabase::Opened {
  InddDatabase database;
  MasterPage master;
};

// A bounds-checked little-endian u32 at an absolute file offset; fails with
// "read past end of file at {}".
std::expected<uint32_t, InddError> read_file_u32(std::span<const uint8_t> data, uint64_t offset);

// Appends the leaf entries below a tree page. `tree` names the tree in messages, `expected`
// is the master page's entry count and `visited` the pages met so far in this tree.
std::expected<void, InddError> walk_object_tree(const InddDatabase& database, uint32_t logical_page, uint32_t depth,
                                                std::vector<TreeEntry>& out, uint32_t tree, uint32_t expected,
                                                std::vector<bool>& visited);

std::vector<std::pair<uint32_t, uint32_t>> build_class_table(const std::vector<TreeEntry>& entries);
std::vector<uint32_t> build_uid_list(const std::vector<TreeEntry>& entries);

}  // namespace indd
