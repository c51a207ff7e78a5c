/*
 * Loads objects by uid from a database, splits them into tagged chunks and decodes lists,
 * attributes and colours from those chunks. ReaderContext caches what object() loads, and a
 * failure confined to one object is cached as an unreadable placeholder so that reading can go on;
 * wider failures return to the caller as errors. Looking up a chunk marks its object as asked,
 * which later decides whether a broken chunk list is reported. An optional ReadLog, guarded by its
 * own mutex, collects what was read. The last functions translate text positions into UTF-16
 * offsets.
 */
#include "indd/model/reader.h"

namespace indd {

namespace {

// object() expects this uid to exist even when the class table does not name it.
constexpr uint32_t kRootUid = 1;

}  // namespace

// Records the request and not the result: chunk() calls this before it searches, so tags that turn
// out to be absent are logged too.
void ReadLog::record_chunk(uint32_t uid, uint32_t tag) {
  std::lock_guard lock(mutex);
  uids.insert(uid);
  chunks.emplace(uid, tag);
}

void ReadLog::record_unknown_kind(uint32_t kind) {
  std::lock_guard lock(mutex);
  unknown_record_kinds.insert(kind);
}

// Counts entries, not distinct keys: a key that appears twice in the list adds two. The values are
// ignored.
void ReadLog::record_presences(uint8_t kind, const std::vector<std::pair<uint32_t, std::optional<AttrValue>>>& entries) {
  std::lock_guard lock(mutex);
  for (const auto& entry : entries) ++attr_presences[{kind, entry.first}];
}

void ReadLog::record_attr(uint8_t kind, uint32_t key) {
  std::lock_guard lock(mutex);
  attr_reads.emplace(kind, key);
}

void ReadLog::record_attr_value(uint8_t kind, uint32_t key, uint32_t code) {
  std::lock_guard lock(mutex);
  ++attr_values[{kind, key, code}];
}

void read_log_record_uid(ReadLog& log, uint32_t uid) {
  std::lock_guard lock(log.mutex);
  log.uids.insert(uid);
}

InddError missing_chunk(uint32_t uid, uint32_t tag) {
  return InddError::corrupt("object " + std::to_string(uid) + " has no chunk " + hex_prefixed(tag));
}

// Builds the chunk table as offsets into data_, by walking headers of a tag and a length, four
// bytes each. The walk stops at the first header that does not fit, and the chunks before it stay
// usable.
ObjectData::ObjectData(uint32_t uid, std::vector<uint8_t> bytes, std::optional<uint32_t> class_code,
                       std::shared_ptr<ReadLog> read_log, uint8_t byte_order, uint8_t string_tag)
    : uid_(uid), data_(std::move(bytes)), class_(class_code), read_log_(std::move(read_log)), byte_order_(byte_order),
      string_tag_(string_tag) {
  // Counted first, so that the list is allocated once.
  auto walk = [&](auto&& each) {
    ObjectCursor c(data_, big_endian(), string_tag_);
    while (c.remaining() >= 8) {
      // The two reads run from left to right, tag first, as separate declarators do. The loop
      // condition has already ensured the 8 bytes, so the results are used unchecked.
      uint32_t tag = *c.read_u32(), length = *c.read_u32();
      if (length > c.remaining()) break;
      each(tag, c.position, length);
      c.position += length;
    }
  };
  size_t count = 0;
  size_t end = 0;
  walk([&](uint32_t, size_t start, uint32_t length) {
    ++count;
    end = start + length;
  });
  // Intact chunks fill the data exactly. In 20 bytes, a chunk of length 4 ends at 12 and a second
  // header of length 0 ends at 20, which is whole. With length 5 in that header the walk stops at
  // 12, and the object counts as damaged.
  damaged_ = end != data_.size();
  chunks_.reserve(count);
  walk([&](uint32_t tag, size_t start, uint32_t length) { chunks_.push_back({tag, start, length}); });
}

// A placeholder without data, chunks or read log: chunk() finds nothing in it, and unreadable()
// carries the reason.
ObjectData::ObjectData(uint32_t uid, std::optional<uint32_t> class_code, std::string damage, uint8_t byte_order,
                       uint8_t string_tag)
    : uid_(uid), class_(class_code), byte_order_(byte_order), string_tag_(string_tag), damaged_(true),
      unreadable_(std::move(damage)) {}

// The object is marked as asked even if the tag is missing. With duplicate tags the first one
// wins. The span points into data_, so it is valid only while the object lives.
std::optional<std::span<const uint8_t>> ObjectData::chunk(uint32_t tag) const {
  mark_asked();
  if (read_log_) read_log_->record_chunk(uid_, tag);
  for (const Chunk& c : chunks_)
    if (c.tag == tag) return std::span<const uint8_t>(data_).subspan(c.start, c.length);
  return std::nullopt;
}

std::shared_ptr<const ObjectData> ReaderContext::keep_unreadable(uint32_t uid, std::string damage) {
  auto object = std::make_shared<const ObjectData>(uid, database_->class_of(uid), std::move(damage),
                                                   database_->big_endian, database_->string_tag);
  if (database_->read_log) read_log_record_uid(*database_->read_log, uid);
  objects_[uid] = object;
  return object;
}

std::expected<std::shared_ptr<const ObjectData>, InddError> ReaderContext::object(uint32_t uid) {
  if (auto it = objects_.find(uid); it != objects_.end()) return it->second;
  auto data = database_->object_data(uid);
  if (!data) {
    // A failure that reaches beyond this object is returned and not cached, so a later call asks
    // the database again.
    if (!data.error().one_object) return std::unexpected(data.error());
    return keep_unreadable(uid, data.error().text);
  }
  if (!*data) {
    std::string text = "object " + std::to_string(uid) + " has no data";
    // The class table names the uid, or it is the root every document holds: the index, not a
    // reference, is what is damaged.
    if (database_->class_of(uid) || uid == kRootUid) return keep_unreadable(uid, std::move(text));
    // Neither the class table nor the root rule vouches for this uid, so the reference itself is
    // bad and the caller gets an error instead of a placeholder.
    return std::unexpected(InddError::corrupt(std::move(text)));
  }
  auto object = std::make_shared<const ObjectData>(uid, std::move(**data), database_->class_of(uid), database_->read_log,
                                                   database_->big_endian, database_->string_tag);
  if (database_->read_log) read_log_record_uid(*database_->read_log, uid);
  objects_[uid] = object;
  return object;
}

// Merges the cache of another context into this one. An object already present here stays, and the
// byte size of the duplicate is summed and handed to count_back(): if both hold uid 7 with 500
// bytes, 500 are handed over.
void ReaderContext::adopt_objects(ReaderContext&& other) {
  uint64_t twice = 0;
  for (auto& [uid, object] : other.objects_) {
    // try_emplace leaves its argument unmoved when the key exists, which is why object can still
    // be used below.
    auto [at, fresh] = objects_.try_emplace(uid, std::move(object));
    if (fresh) continue;
    twice += object->data().size();
    // Carries the mark over; otherwise damage in an object asked for only through the other
    // context would be missing from damaged_objects().
    if (object->chunks_asked()) at->second->mark_asked();
  }
  other.objects_.clear();
  if (twice != 0) database_->count_back(twice);
}

// Answers from the cache if it can, and otherwise lets the database check without caching a good
// object. A failure of this one object becomes a placeholder and false; a wider one stays an
// error.
std::expected<bool, InddError> ReaderContext::check_object(uint32_t uid) {
  if (auto it = objects_.find(uid); it != objects_.end()) return !it->second->unreadable();
  auto present = database_->check_object(uid);
  if (present || !present.error().one_object) return present;
  keep_unreadable(uid, present.error().text);
  return false;
}

// Lists objects with a broken chunk list that are still readable and had a chunk requested.
// Placeholders are excluded because unreadable_objects() handles them.
std::vector<uint32_t> ReaderContext::damaged_objects() const {
  std::vector<uint32_t> uids;
  for (const auto& [uid, object] : objects_)
    if (object->damaged_chunks() && !object->unreadable() && object->chunks_asked()) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  return uids;
}

std::vector<std::shared_ptr<const ObjectData>> ReaderContext::unreadable_objects() const {
  std::vector<std::shared_ptr<const ObjectData>> out;
  for (const auto& [uid, object] : objects_)
    if (object->unreadable() && !named_.contains(uid)) out.push_back(object);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->uid() < b->uid(); });
  return out;
}

// The first text for a uid wins and is warned about once; later reports for it are silent. The
// warning uses the stored text because the argument has been moved from.
void ReaderContext::report_damage(uint32_t uid, std::string text) {
  auto [at, fresh] = damage_.try_emplace(uid, std::move(text));
  if (fresh) warn(at->second);
}

const std::string* ReaderContext::damage(uint32_t uid) const {
  auto found = damage_.find(uid);
  return found == damage_.end() ? nullptr : &found->second;
}

std::string unreadable_object_text(const ObjectData& object) {
  return "object " + std::to_string(object.uid()) + " (" +
         (object.class_code() ? "class " + hex_prefixed(*object.class_code()) : "no class") + ") cannot be read: " +
         (object.unreadable() ? *object.unreadable() : std::string()) + "; left out";
}

std::string not_of_kind_text(uint32_t uid, std::optional<uint32_t> class_code, std::string_view kind) {
  return "object " + std::to_string(uid) + " (" + (class_code ? "class " + hex_prefixed(*class_code) : "no class") +
         ") is not a " + std::string(kind) + "; left out";
}

// Copies the bytes, so the result does not depend on the cached object. An unreadable object gives
// nullopt just like a missing tag, as its placeholder has no chunks.
std::expected<std::optional<std::vector<uint8_t>>, InddError> ReaderContext::chunk(uint32_t uid, uint32_t tag) {
  auto object = this->object(uid);
  if (!object) return std::unexpected(object.error());
  auto range = (*object)->chunk(tag);
  if (!range) return std::nullopt;
  return std::vector<uint8_t>(range->begin(), range->end());
}

// For chunks that must exist: absence is an error here, while the list readers below treat it as
// an empty list.
std::expected<std::vector<uint8_t>, InddError> ReaderContext::read_indd_record_chunk(uint32_t uid, uint32_t tag) {
  auto bytes = chunk(uid, tag);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(missing_chunk(uid, tag));
  return std::move(**bytes);
}

std::expected<std::vector<uint32_t>, InddError> ReaderContext::read_uid_list(uint32_t uid, uint32_t tag) {
  auto bytes = chunk(uid, tag);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<uint32_t>{};
  ObjectCursor c = cursor(**bytes);
  return c.read_u32_list();
}

std::expected<std::vector<uint32_t>, InddError> ReaderContext::read_uid_list_after_header(uint32_t uid, uint32_t tag) {
  auto bytes = chunk(uid, tag);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<uint32_t>{};
  // Must precede the jump to position 8, which would otherwise lie beyond the data.
  if ((*bytes)->size() < 8) return std::unexpected(end_of_data(0));
  ObjectCursor c = cursor(**bytes);
  c.position = 8;
  return c.read_u32_list();
}

std::expected<std::optional<std::vector<uint8_t>>, InddError> ReaderContext::raw_object_data(uint32_t uid) {
  // An unknown class is an empty optional and compares unequal to 297, so such uids stop here too.
  if (uid == 0 || class_of(uid) != 297u) return std::nullopt;
  if (auto it = objects_.find(uid); it != objects_.end() && it->second->unreadable()) return std::nullopt;
  if (database_->read_log) read_log_record_uid(*database_->read_log, uid);
  // A successful read is passed on without entering objects_, so a repeated call reads again; only
  // a failure is remembered.
  auto data = database_->object_data(uid);
  if (data || !data.error().one_object) return data;
  keep_unreadable(uid, data.error().text);
  return std::nullopt;
}

std::expected<AttrList, InddError> ReaderContext::read_indd_cell_attrs(uint32_t uid, uint32_t tag) {
  auto bytes = chunk(uid, tag);
  if (!bytes) return std::unexpected(bytes.error());
  // A chunk too short for the count is treated as an empty list, which also makes the unchecked
  // read_u16() below valid.
  if (!*bytes || (*bytes)->size() < 2) return AttrList{};
  ObjectCursor c = cursor(**bytes);
  uint16_t count = *c.read_u16();
  return read_attribute_list(c, count, decode_attr_value_by_key, 7, database_->read_log);
}

// Data that is too short is an error, whereas a well-formed header with another space or count
// gives nullopt, meaning no colour of this form.
Read<std::optional<UiColor>> color_triple(bool big_endian, std::span<const uint8_t> chunk) {
  ObjectCursor c(chunk, big_endian, 2);
  auto space = c.read_u32();
  if (!space) return std::unexpected(space.error());
  auto count = c.read_u16();
  if (!count) return std::unexpected(count.error());
  if (*space != 5 || *count != 3) return std::nullopt;
  auto values = read_f64_sequence(c, 3);
  if (!values) return std::unexpected(values.error());
  return UiColor{(*values)[0], (*values)[1], (*values)[2]};
}

std::expected<std::optional<UiColor>, InddError> read_indd_color_triple(ReaderContext& context, uint32_t uid) {
  if (context.class_of(uid) != 7953u) return std::nullopt;
  auto bytes = context.chunk(uid, 7937);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  return color_triple(context.big_endian(), **bytes);
}

// Gives the UTF-16 offset of each character, plus the end of the text. A surrogate pair is one
// character: the units 0061 D83D DE00 0062 give 0, 1, 3, 4. An unpaired surrogate counts as a
// character of its own.
std::vector<uint64_t> position_index(std::span<const uint16_t> text) {
  std::vector<uint64_t> offsets;
  offsets.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    offsets.push_back(i);
    bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
  }
  offsets.push_back(text.size());
  return offsets;
}

// With offsets 0, 1, 3, 4, position 2 gives 3. Position 5 lies 2 beyond the 3 characters and gives
// 4 + 2 = 6. The sum is capped at the largest value instead of wrapping.
uint64_t unit_offset_of(const std::vector<uint64_t>& offsets, uint64_t position) {
  if (position < offsets.size()) return offsets[position];
  // Past the last character: one unit per character.
  uint64_t total = offsets.empty() ? 0 : offsets.back();
  uint64_t characters = offsets.empty() ? 0 : offsets.size() - 1;
  uint64_t beyond = position - characters;
  return beyond > UINT64_MAX - total ? UINT64_MAX : total + beyond;
}

// Maps a position in the stored text to one in the text as read. Take a piece stored at 10 with
// length 5 and read at 8 with length 3: 12 maps to 10, 14 falls in the part not kept and maps to
// the end, 11, and 17 lies 2 past the piece and maps to 13.
uint64_t PositionIndex::character(uint64_t position) const {
  if (pieces.empty()) return position;
  // Finds the first piece that starts after the position, so the one before it is the candidate.
  // This needs the pieces sorted by stored_start.
  auto after = std::upper_bound(pieces.begin(), pieces.end(), position,
                                [](uint64_t p, const TextPieceSpan& piece) { return p < piece.stored_start; });
  if (after == pieces.begin()) return position;
  const TextPieceSpan& piece = *std::prev(after);
  const uint64_t into = position - piece.stored_start, kept = std::min(piece.read_length, piece.stored_length);
  if (into < kept) return piece.read_start + into;
  if (into < piece.stored_length) return piece.read_start + kept;
  // Past the last piece's end.
  const uint64_t beyond = into - piece.stored_length, end = piece.read_start + piece.read_length;
  return beyond > UINT64_MAX - end ? UINT64_MAX : end + beyond;
}

// Converts run boundaries and subtracts them, since a length alone does not tell which characters
// it covers. If units() gives 0, 3 and 4 for positions 0, 2 and 3, runs of 2 and 1 become 3 and 1.
void remap_runs_to_utf16(const PositionIndex& index, std::vector<InddStyleRun>& runs) {
  uint64_t start = 0;
  for (InddStyleRun& run : runs) {
    uint64_t end = start + run.length;
    // A sum below its start has wrapped around, so the end is capped to keep the boundaries in
    // ascending order.
    if (end < start) end = UINT64_MAX;
    run.length = index.units(end) - index.units(start);
    start = end;
  }
}

}  // namespace indd
