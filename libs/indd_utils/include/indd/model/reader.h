// The reader state every INDD reader shares: object cache, chunk access, warnings and the maps
// one reader fills for a later one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "indd/database.h"
#include "indd/model/attrs.h"
#include "indd/model/story.h"
#include "indd/object.h"

namespace indd {

// An optional record of what the readers and the writer looked at, shared between threads.
// The conversion road creates none.
struct ReadLog {
  std::mutex mutex;
  std::set<uint32_t> uids;
  std::set<std::pair<uint32_t, uint32_t>> chunks;
  std::set<uint32_t> unknown_record_kinds;
  std::map<std::pair<uint8_t, uint32_t>, uint64_t> attr_presences;
  std::set<std::pair<uint8_t, uint32_t>> attr_reads;
  std::map<std::tuple<uint8_t, uint32_t, uint32_t>, uint64_t> attr_values;

  void record_chunk(uint32_t uid, uint32_t tag);
  void record_unknown_kind(uint32_t kind);
  void record_presences(uint8_t kind, const std::vector<std::pair<uint32_t, std::optional<AttrValue>>>& entries);
  void record_attr(uint8_t kind, uint32_t key);
  void record_attr_value(uint8_t kind, uint32_t key, uint32_t code);
};

void read_log_record_uid(ReadLog& log, uint32_t uid);

// The data of one object, split into its chunks once.
class ObjectData {
 public:
  ObjectData(uint32_t uid, std::vector<uint8_t> bytes, std::optional<uint32_t> class_code,
             std::shared_ptr<ReadLog> read_log, uint8_t byte_order, uint8_t string_tag);
  // An object whose data cannot be assembled (`damage` says why): it holds no chunk.
  ObjectData(uint32_t uid, std::optional<uint32_t> class_code, std::string damage, uint8_t byte_order,
             uint8_t string_tag);

  uint32_t uid() const { return uid_; }
  const std::vector<uint8_t>& data() const { return data_; }
  std::optional<uint32_t> class_code() const { return class_; }
  bool big_endian() const { return byte_order_ & 1; }
  uint8_t string_tag() const { return string_tag_; }

  // The first chunk with the tag. Chunks are u32 tag and u32 length in the document's byte
  // order, then the bytes; a cut header or an overrunning length ends the list, and the chunks
  // before it stay.
  std::optional<std::span<const uint8_t>> chunk(uint32_t tag) const;
  // Whether chunks are lost to damage: the chunks end before the data does (a cut header or an
  // overrunning length), or the object cannot be read at all; and whether a reader has asked for
  // a chunk of the object.
  bool damaged_chunks() const { return damaged_; }
  // Why the object cannot be read; nullptr for an object that reads.
  const std::string* unreadable() const { return unreadable_ ? &*unreadable_ : nullptr; }
  bool chunks_asked() const { return asked_.load(std::memory_order_relaxed); }
  void mark_asked() const { asked_.store(true, std::memory_order_relaxed); }

 private:
  struct Chunk {
    uint32_t tag;
    size_t start, length;
  };
  uint32_t uid_;
  std::vector<uint8_t> data_;
  std::optional<uint32_t> class_;
  std::shared_ptr<ReadLog> read_log_;
  uint8_t byte_order_;
  uint8_t string_tag_;
  std::vector<Chunk> chunks_;
  bool damaged_ = false;
  std::optional<std::string> unreadable_;
  mutable std::atomic<bool> asked_{false};
};

class ReaderContext {
 public:
  explicit ReaderContext(const InddDatabase& database) : database_(&database) {}

  const InddDatabase& database() const { return *database_; }
  bool big_endian() const { return database_->big_endian != 0; }
  uint8_t string_tag() const { return database_->string_tag; }
  std::optional<uint32_t> class_of(uint32_t uid) const { return database_->class_of(uid); }
  ObjectCursor cursor(std::span<const uint8_t> bytes) const { return ObjectCursor(bytes, big_endian(), string_tag()); }

  // The object's data, assembled once and then cached; "object {} has no data" when the uid
  // has no segment. Damage confined to the object (its record or index entry), or a class-table
  // entry naming a uid without segments, costs that object only: it is given as an object that
  // cannot be read, without chunks, and named by unreadable_objects.
  std::expected<std::shared_ptr<const ObjectData>, InddError> object(uint32_t uid);
  // Whether the uid has data, checked as the database checks it without assembling anything; an
  // object that cannot be read has none, and is kept as object() keeps it.
  std::expected<bool, InddError> check_object(uint32_t uid);
  // A copy of the first chunk with the tag, nullopt when the object has none.
  std::expected<std::optional<std::vector<uint8_t>>, InddError> chunk(uint32_t uid, uint32_t tag);
  // A chunk the caller cannot do without: "object {} has no chunk {:#x}" when it is missing.
  std::expected<std::vector<uint8_t>, InddError> read_indd_record_chunk(uint32_t uid, uint32_t tag);
  // A u32 list stored in a chunk, or after its first 8 bytes; a missing chunk is an empty list.
  std::expected<std::vector<uint32_t>, InddError> read_uid_list(uint32_t uid, uint32_t tag);
  std::expected<std::vector<uint32_t>, InddError> read_uid_list_after_header(uint32_t uid, uint32_t tag);
  // The whole data of an embedded-contents object (class 297); nullopt for any other object,
  // and for one that cannot be read (kept as object() keeps it).
  std::expected<std::optional<std::vector<uint8_t>>, InddError> raw_object_data(uint32_t uid);
  // A u16 attribute count and the attributes (kind 7) of a table or cell record.
  std::expected<AttrList, InddError> read_indd_cell_attrs(uint32_t uid, uint32_t tag);

  void warn(std::string text) { warnings.push_back(std::move(text)); }
  // A record InDesign wrote in a layout or with a code this reader does not know: it is left out,
  // and the note says so without calling the file damaged.
  void note(std::string text) { notes.push_back(std::move(text)); }

  // Takes over the objects another context (a reader beside this one, of the same database) has
  // assembled, as if this context had read them: one this context holds already is counted off
  // the database's total, which then is what one context reading everything would have made it.
  void adopt_objects(ReaderContext&& other);

  // Spreads, stories, their strands and pieces, layer groups and the objects on spreads each
  // belong to one place of the document: the first read of a uid claims it, and a uid met again
  // (a repeated list entry, or an object shared by two owners) is passed over, which keeps the
  // work of a hostile file bounded by its size.
  bool claim(uint32_t uid) { return claimed_.insert(uid).second; }
  // A nested page item is read once too; one of the items being read is let through for the
  // cycle guard, which warns about it.
  bool claim_item(uint32_t uid) {
    return std::find(item_stack.begin(), item_stack.end(), uid) != item_stack.end() || claim(uid);
  }

  // The objects read so far whose chunk headers are damaged and whose chunks a reader asked for,
  // in ascending uid order.
  std::vector<uint32_t> damaged_objects() const;
  // The objects met so far that cannot be read, in ascending uid order, but for those whose loss
  // a reader has named already (set_named).
  std::vector<std::shared_ptr<const ObjectData>> unreadable_objects() const;
  void set_named(uint32_t uid) { named_.insert(uid); }
  // Other damage an object shows (a class that is not the kind it is met as, counts that leave
  // stored text unread): warned the first time the object is reported, and kept so that a story
  // lost to it can be named.
  void report_damage(uint32_t uid, std::string text);
  // The text of the damage reported for the object; nullptr when none was.
  const std::string* damage(uint32_t uid) const;

  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  std::map<XmlNodeKey, InddXmlNode> xml_nodes;
  std::map<uint32_t, std::vector<uint8_t>> frame_orientations;
  std::vector<uint32_t> item_stack;
  std::optional<std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>>> anchor_table;
  // The pages and page items of the class table by the parent their hierarchy chunk names, built
  // when a spread's item list names something else where a page or an item may stand.
  std::optional<std::unordered_multimap<uint32_t, uint32_t>> objects_by_parent;
  uint32_t major_version = 0;

 private:
  const InddDatabase* database_;
  std::unordered_map<uint32_t, std::shared_ptr<const ObjectData>> objects_;
  std::unordered_set<uint32_t> claimed_;
  std::unordered_set<uint32_t> named_;
  std::unordered_map<uint32_t, std::string> damage_;

  // Keeps the uid as an object that cannot be read.
  std::shared_ptr<const ObjectData> keep_unreadable(uint32_t uid, std::string damage);
};

// "object {} ({}) is not a {}; left out": the uid, its class (or "no class") and the kind of object
// it was met as.
std::string not_of_kind_text(uint32_t uid, std::optional<uint32_t> class_code, std::string_view kind);

// "object {} has no chunk {:#x}"
InddError missing_chunk(uint32_t uid, uint32_t tag);

// "object {} ({}) cannot be read: {}; left out": the uid, its class (or "no class") and the damage.
std::string unreadable_object_text(const ObjectData& object);

// The colour an object of class 7953 holds in chunk 7937; nullopt for any other object.
std::expected<std::optional<UiColor>, InddError> read_indd_color_triple(ReaderContext& context, uint32_t uid);
// The colour of a chunk 7937: nullopt unless it starts with the u32 5 and the u16 3.
Read<std::optional<UiColor>> color_triple(bool big_endian, std::span<const uint8_t> chunk);

// Story run lengths from characters to UTF-16 units. `offsets` holds the UTF-16 offset of each
// character of the text and, last, the text's unit count.
uint64_t unit_offset_of(const std::vector<uint64_t>& offsets, uint64_t position);
std::vector<uint64_t> position_index(std::span<const uint16_t> text);

// Where one text piece's characters lie: from its stored start in the story, and from its first
// character in the text read.
struct TextPieceSpan {
  uint64_t stored_start = 0, stored_length = 0;
  uint64_t read_start = 0, read_length = 0;
};

// Stored positions of a story to UTF-16 offsets of its text. Without pieces a position is the
// index of a character read. With the pieces of a text that lost characters to damage, ascending
// by stored start, a position counts in the characters the pieces store: one among a piece's
// lost characters stands where the piece's characters read end.
struct PositionIndex {
  std::vector<uint64_t> offsets;
  std::vector<TextPieceSpan> pieces;

  PositionIndex(std::vector<uint64_t> character_offsets) : offsets(std::move(character_offsets)) {}
  // The index in the text read of the character at the stored position.
  uint64_t character(uint64_t position) const;
  // Its UTF-16 offset, past the text one unit a character (as `unit_offset_of`).
  uint64_t units(uint64_t position) const { return unit_offset_of(offsets, character(position)); }
};

void remap_runs_to_utf16(const PositionIndex& index, std::vector<InddStyleRun>& runs);

}  // namespace indd
