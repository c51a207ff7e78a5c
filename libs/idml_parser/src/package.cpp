#include "idml/package.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <numeric>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "idml/reader.h"
#include "package_feed.h"
#include "support/utf8.h"
#include "support/worker.h"
#include "support/zip.h"

namespace idml {

std::string IdmlPackageError::display() const {
  switch (kind) {
    case Kind::Zip: return "not a valid IDML zip package: " + detail;
    case Kind::Io: return "io error: " + detail;
    case Kind::MissingDesignMap: return "designmap.xml is missing from the package";
    case Kind::DesignMapXml: return "designmap.xml is not valid XML: " + detail;
    case Kind::Utf8: return detail + " is not valid UTF-8";
    case Kind::TooLarge: return detail;
  }
  return detail;
}

std::string_view IdmlPackageError::name() const {
  switch (kind) {
    case Kind::Zip: return "Zip";
    case Kind::Io: return "Io";
    case Kind::MissingDesignMap: return "MissingDesignMap";
    case Kind::DesignMapXml: return "DesignMapXml";
    case Kind::Utf8: return "Utf8";
    case Kind::TooLarge: return "TooLarge";
  }
  return "Zip";
}

void push_diag(std::vector<udm::ModelDiagnostic>& diags, udm::Severity severity, std::string_view code,
               std::string_view message, std::optional<std::string> context) {
  diags.push_back(udm::ModelDiagnostic{std::string(code), std::string(message), std::move(context), severity});
}

void push_diag_string(std::vector<udm::ModelDiagnostic>& diags, udm::Severity severity, std::string_view code,
                      std::string message, std::optional<std::string> context) {
  diags.push_back(udm::ModelDiagnostic{std::string(code), std::move(message), std::move(context), severity});
}

namespace {

constexpr auto le32 = support::zip_le32;
constexpr auto le16 = support::zip_le16;

// Why a package the ZIP reader refused as inconsistent fails: no end record at all, or a local
// header that the central directory points at but that is cut short or not a local header.
// Empty when the directory itself is the problem.
std::optional<std::string> local_header_problem(std::span<const uint8_t> b, bool& eocd_found) {
  const std::optional<uint64_t> end = support::zip_end_record(b);
  eocd_found = end.has_value();
  if (!end) return std::nullopt;
  const uint64_t eocd = *end;
  uint64_t count = le16(b, eocd + 10), cd_size = le32(b, eocd + 12), cd_offset = le32(b, eocd + 16);
  if (cd_offset + cd_size > eocd) return std::nullopt;
  size_t at = static_cast<size_t>(cd_offset);
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > eocd || le32(b, at) != 0x02014b50) return std::nullopt;
    uint64_t local = le32(b, at + 42);
    if (local != 0xFFFFFFFF) {
      if (local + 30 > b.size()) return std::string("local file header cut short");
      if (le32(b, static_cast<size_t>(local)) != 0x04034b50) return std::string("Invalid local file header");
    }
    at += 46 + size_t{le16(b, at + 28)} + le16(b, at + 30) + le16(b, at + 32);
  }
  return std::nullopt;
}

// The ZIP reader's texts for a package that cannot be opened.
IdmlPackageError open_error(const support::ZipError& e, std::span<const uint8_t> package) {
  if (e.code == support::kZipErrNotZip || e.code == support::kZipErrInconsistent) {
    bool eocd_found = false;
    if (auto problem = local_header_problem(package, eocd_found))
      return {IdmlPackageError::Kind::Zip, "invalid Zip archive: " + *problem};
    if (!eocd_found) return {IdmlPackageError::Kind::Zip, "invalid Zip archive: Could not find EOCD"};
  }
  switch (e.code) {
    case support::kZipErrNotZip: return {IdmlPackageError::Kind::Zip, "invalid Zip archive: Could not find EOCD"};
    case support::kZipErrEncrypted:
      return {IdmlPackageError::Kind::Zip, "unsupported Zip archive: Password required to decrypt file"};
    case support::kZipErrMemory: return {IdmlPackageError::Kind::Zip, "i/o error: " + e.message};
    default: return {IdmlPackageError::Kind::Zip, "invalid Zip archive: " + e.message};
  }
}

// The texts for an entry whose content cannot be read.
IdmlPackageError read_error(const support::ZipEntryInfo& entry, const support::ZipError& e) {
  switch (e.code) {
    case support::kZipErrEncrypted:
      return {IdmlPackageError::Kind::Zip, "unsupported Zip archive: Password required to decrypt file"};
    case support::kZipErrMethod:
      return {IdmlPackageError::Kind::Io, "compression method not supported: " + std::to_string(entry.method)};
    case support::kZipErrCrc: return {IdmlPackageError::Kind::Io, "Invalid checksum"};
    case support::kZipErrData: return {IdmlPackageError::Kind::Io, "corrupt deflate stream"};
    case support::kZipErrTooLarge:
      return {IdmlPackageError::Kind::Io, "File is larger than its declared uncompressed size"};
    case support::kZipErrTooShort:
      return {IdmlPackageError::Kind::Io, "File is smaller than its declared uncompressed size"};
    case support::kZipErrNotZip:
    case support::kZipErrInconsistent: return {IdmlPackageError::Kind::Zip, "invalid Zip archive: " + e.message};
    default: return {IdmlPackageError::Kind::Io, e.message};
  }
}

}  // namespace

namespace {

// What a story refused from its text holds in place of its tree.
support::ParsedXml refused_story() { return std::unexpected(support::XmlError{"not parsed"}); }

}  // namespace

std::optional<std::string> table_beyond_cell_limit(std::string_view text) {
  auto tag_at = [&](size_t at, std::string_view name) {
    const size_t end = at + 1 + name.size();
    return text.compare(at + 1, name.size(), name) == 0 && end < text.size() &&
           (text[end] == ' ' || text[end] == '>' || text[end] == '/' || text[end] == '\t' || text[end] == '\n' ||
            text[end] == '\r');
  };
  std::string_view table;  // the Self of the last table begun
  uint64_t cells = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (tag_at(at, "Cell")) {
      if (++cells > kMaxDocumentTableCells) return std::string(table);
    } else if (tag_at(at, "Table")) {
      table = {};
      const size_t end = text.find('>', at);
      const std::string_view tag = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (size_t self = tag.find(" Self=\""); self != std::string_view::npos) {
        const size_t from = self + 7, to = tag.find('"', from);
        if (to != std::string_view::npos) table = tag.substr(from, to - from);
      }
    }
  }
  return std::nullopt;
}

namespace {

// The parts of a package while its entries are being inflated. Every part has its place in the
// map before inflating starts (the names come from the central directory), so looking a name up
// needs no waiting, and a name the package lacks is known absent at once. Entries are inflated
// only when the parse asks for them: a worker thread (two for a large package) inflates ahead,
// in the order the parse reads them, the parts a package's own readers ask for (designmap.xml,
// resources, spreads, stories), and parses them, the earliest first; when the main parse asks
// for a part that no worker has reached, the main thread inflates it itself, so it waits only
// for an entry or a parse a worker is in the middle of. Each entry is inflated once, by
// whichever thread claims it; the map's shape never changes while the threads run. An entry no
// one asks for is never inflated, and its faults (found by a worker or not) do not count.
//
// Parts handed over whole (written in this process, not unpacked) are fed the same way, with
// nothing to inflate: the worker only parses them ahead, in the order the parse reads them, and
// a part's text stays where it is for as long as the parse runs (nothing is let go or taken).
// As their texts stay, the parse never waits for the worker: it parses a part the worker is in
// the middle of itself, and the worker's tree is dropped. A part still being written (late) is
// brought in by the parse's thread when the parse asks for it, and never parsed ahead.
class PartsFeed {
 public:
  struct Slot {
    const support::ZipEntryInfo* entry = nullptr;
    std::vector<uint8_t>* target = nullptr;  // the map's value, or `spare` for an overridden name
    std::vector<uint8_t> spare;
    std::optional<IdmlPackageError> error;
    bool valid_utf8 = false;  // checked as the entry came in
    // Let go: a part the parse is done with. Inflated again when asked for.
    bool released = false;
    bool prefetch = false;  // inflated ahead by the worker
    bool asked = false;     // the parse asked for it (reading side only)
    bool counted = false;   // its bytes are in the package total
    bool late = false;      // handed over, not written yet: brought in when asked for
    std::atomic<int> state{kUnclaimed};
    // The part's XML parsed ahead by the worker, handed once to whoever parses the part.
    bool parse_ahead = false;  // an XML part the parse may well ask for
    // Parsed ahead where its text lies, the text going with the tree: a part whose reader asks
    // for its tree by name (read_part_xml). Its text is handed out only once the slot is settled.
    bool in_place = false;
    std::span<const std::string_view> elements;  // kept by the parse ahead, when set
    bool story = false;         // a story part: its text is looked at for "<Contents>" first
    bool has_contents = false;  // what that look found, once parsed ahead
    // Of a story, the table with which its cells go beyond the document's limit: it is not parsed.
    std::optional<std::string> oversized_table;
    std::atomic<int> parse_state{kNotParsed};
    std::optional<support::ParsedXml> parsed;
    uint64_t ahead_bytes = 0;  // the text parsed ahead, counted in ahead_ until taken
  };
  static constexpr int kUnclaimed = 0, kClaimed = 1, kDone = 2;
  static constexpr int kNotParsed = 0, kParsing = 1, kParsed = 2, kTaken = 3, kAbandoned = 4;
  // How much XML text the worker parses ahead of the parse's asking (bounds the memory), at least.
  static constexpr uint64_t kParseAheadBytes = 512 * 1024;
  // The largest part the worker inflates ahead; a larger one is inflated when asked for.
  static constexpr uint64_t kPrefetchBytes = 64ull << 20;

  // `package_bytes`: the size of the package, which bounds the parsed text waiting for the parse
  // (kParseAheadBytes at least).
  PartsFeed(PackageParts& parts, const support::ZipReader& archive, uint64_t package_bytes)
      : parts_(parts), archive_(&archive), room_bytes_(std::max(kParseAheadBytes, package_bytes)) {}
  // For parts handed over whole; plan_handed_over() sets them out.
  PartsFeed(PackageParts& parts, const LateParts* late) : parts_(parts), archive_(nullptr), keep_text_(true), late_(late) {}

  // Sets out the entries that may be inflated: those before the first that fails without being
  // read (encrypted, declared over the entry limit), which decides the error if no earlier entry
  // that is read fails.
  void plan() {
    const auto& entries = archive_->entries();
    slots_ = std::vector<Slot>(entries.size());
    std::vector<size_t> used;
    for (size_t i = 0; i < entries.size(); ++i) {
      const support::ZipEntryInfo& entry = entries[i];
      if (entry.encrypted) {
        set_planned_error(i, {IdmlPackageError::Kind::Zip, "unsupported Zip archive: Password required to decrypt file"});
        break;
      }
      if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) continue;
      if (entry.size > kMaxEntryBytes) {
        set_planned_error(i, {IdmlPackageError::Kind::Io, "entry " + entry.name + " exceeds the size limit"});
        break;
      }
      slots_[i].entry = &entry;
      set_out(slots_[i]);
      used.push_back(i);
    }
    // The workers take the parts in the order the parse reads them, so that the part it asks for
    // next is the one most likely in and parsed (packages store the resources in no fixed order).
    order_.resize(slots_.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&entries](size_t a, size_t b) {
      return read_rank(entries[a].name) < read_rank(entries[b].name);
    });
    // A repeated name: the later entry holds, the earlier ones are only checked.
    for (size_t i : used) slots_[i].target = &slots_[i].spare;
    for (auto it = used.rbegin(); it != used.rend(); ++it) {
      auto [at, fresh] = parts_.try_emplace(entries[*it].name);
      if (fresh) {
        slots_[*it].target = &at->second;
        by_name_.emplace(std::string_view(at->first), Named{*it, at});
      } else {
        // No one asks for an overridden entry.
        slots_[*it].parse_ahead = slots_[*it].in_place = slots_[*it].prefetch = false;
      }
    }
    for (size_t i : used)
      if (slots_[i].prefetch) ahead_of_parse_ += entries[i].size;
  }

  // The bytes of the parts the workers inflate ahead.
  uint64_t ahead_of_parse() const { return ahead_of_parse_; }

  // Sets out parts handed over whole: every one is in but the late ones, and none has an error.
  void plan_handed_over() {
    handed_over_.reserve(parts_.size());
    for (const auto& [name, bytes] : parts_) {
      support::ZipEntryInfo entry;
      entry.index = handed_over_.size();
      entry.name = name;
      entry.size = bytes.size();
      handed_over_.push_back(std::move(entry));
    }
    slots_ = std::vector<Slot>(parts_.size());
    std::unordered_set<std::string_view> late_names;
    if (late_) late_names.insert(late_->names.begin(), late_->names.end());
    size_t i = 0;
    for (auto at = parts_.begin(); at != parts_.end(); ++at, ++i) {
      Slot& slot = slots_[i];
      slot.entry = &handed_over_[i];
      slot.target = &at->second;
      slot.counted = true;
      set_out(slot);
      slot.late = late_names.contains(at->first);
      if (slot.late) {
        // Its size is not known yet: a tree its writer parsed may be taken in place.
        slot.in_place = slot.parse_ahead && read_as_tree(at->first);
        // Only the parse's thread touches it, once it is in.
        slot.state.store(kClaimed, std::memory_order_relaxed);
        slot.parse_state.store(kTaken, std::memory_order_relaxed);
      } else {
        slot.state.store(kDone, std::memory_order_relaxed);
      }
      by_name_.emplace(std::string_view(at->first), Named{i, at});
    }
    order_.resize(slots_.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [this](size_t a, size_t b) { return read_rank(slots_[a].entry->name) < read_rank(slots_[b].entry->name); });
  }

  const PackageParts& parts() const { return parts_; }

  // A part parsed as the worker parses a handed-over part: one read as a tree from valid text
  // only, another XML part the parse reads whatever its text. The text is this process's own.
  static std::optional<LatePartTree> parse_late(std::string_view name, std::string_view text) {
    support::ZipEntryInfo entry;
    entry.name = std::string(name);
    entry.size = text.size();
    Slot slot;
    slot.entry = &entry;
    set_out(slot);
    if (!slot.parse_ahead || (slot.in_place && !support::is_valid_utf8(text))) return std::nullopt;
    LatePartTree out;
    if (slot.in_place)
      out.parsed = parse_kept(slot, text, out.has_contents, out.oversized_table, /*own_text=*/true);
    else
      out.parsed = support::parse_xml(text);
    return out;
  }

  // Worker side, on one thread or on several at once. Each step parses the earliest XML part that
  // is in and not parsed yet, while the parse has not too much parsed text waiting; otherwise it
  // inflates the next entry in order (each taken by one thread), until one fails. Once every
  // entry is in, the parts left unparsed are parsed as the parse takes what waits. Nothing more is
  // done once the parse is over.
  void run_worker() noexcept {
    try {
      size_t settled_before = 0;  // the slots in order_ before this are parsed or not to be
      for (;;) {
        if (stop_.load(std::memory_order_acquire) || parse_over_.load(std::memory_order_acquire) ||
            failed_.load(std::memory_order_acquire))
          break;
        if (ahead_.load(std::memory_order_acquire) < room_bytes_ && parse_earliest(settled_before)) continue;
        const size_t at = next_inflated_.fetch_add(1, std::memory_order_relaxed);
        if (at < order_.size()) {
          const size_t i = order_[at];
          if (!slots_[i].entry || !slots_[i].prefetch) continue;
          if (claim(i)) inflate(i);
          if (slots_[i].state.load(std::memory_order_acquire) == kDone && slots_[i].error)
            failed_.store(true, std::memory_order_release);
          continue;
        }
        if (!earliest_unparsed(settled_before)) break;
        std::unique_lock guard(lock_);
        waiting_for_room_.fetch_add(1, std::memory_order_acq_rel);
        room_.wait(guard, [this] {
          return ahead_.load(std::memory_order_acquire) < room_bytes_ || parse_over_.load() || stop_.load();
        });
        waiting_for_room_.fetch_sub(1, std::memory_order_acq_rel);
      }
    } catch (...) {
      std::lock_guard guard(lock_);
      if (!thrown_) thrown_ = std::current_exception();
      stop_.store(true);
    }
  }
  void stop() {
    stop_.store(true);
    std::lock_guard guard(lock_);
    room_.notify_all();
  }
  // The parse has ended: nothing more is parsed ahead.
  void parse_over() {
    parse_over_.store(true);
    std::lock_guard guard(lock_);
    room_.notify_all();
  }

  // The worker's parse of the part whose text this is, when it parsed it; taken once. Otherwise
  // none, and the part is not parsed ahead any more.
  std::optional<std::expected<support::XmlDocumentPtr, support::XmlError>> take_parsed(std::string_view text) {
    // Parts are mostly taken in the order of the slots: the search starts after the slot taken
    // last and goes round. Empty texts can match several slots; they are searched from the first.
    const size_t n = slots_.size();
    const size_t from = text.empty() ? 0 : take_from_.load(std::memory_order_relaxed);
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (from + k) % n;
      Slot& slot = slots_[i];
      if (!slot.parse_ahead || slot.state.load(std::memory_order_acquire) != kDone) continue;
      // The worker may be moving an unsettled in-place slot's text; no reader holds that text.
      // A parse that kept only some elements is only for read_part_xml naming them.
      if (slot.in_place && (!settled(slot) || !slot.elements.empty())) continue;
      if (reinterpret_cast<const char*>(slot.target->data()) != text.data() || slot.target->size() != text.size())
        continue;
      take_from_.store(i + 1 < n ? i + 1 : 0, std::memory_order_relaxed);
      int state = kNotParsed;
      if (slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel)) return std::nullopt;
      if (state == kParsing) {
        if (keep_text_) {
          // Being parsed: the text stays, and parsing it here costs less than waiting on a worker
          // that may not be running.
          if (slot.parse_state.compare_exchange_strong(state, kAbandoned, std::memory_order_acq_rel)) return std::nullopt;
        } else {
          // The worker is further on with it than a parse begun here would be.
          wait_settled(slot);
          state = slot.parse_state.load(std::memory_order_acquire);
        }
      }
      if (state != kParsed) return std::nullopt;
      return hand_over(slot);
    }
    return std::nullopt;
  }

  // Reading side: the worker's parse of the part of this name, made where its text lay, with what
  // it found of a story's text in `story`; none when it made none (the reader then reads the text
  // as usual).
  std::optional<support::ParsedXml> take_parsed_in_place(std::string_view name,
                                                         std::span<const std::string_view> elements,
                                                         StoryXml* story) {
    auto at = by_name_.find(name);
    if (at == by_name_.end()) return std::nullopt;
    Slot& slot = slots_[at->second.slot];
    // Only a parse made for this kind of reader: keeping these elements, looked at as a story.
    if (!slot.in_place || slot.elements.data() != elements.data() || slot.elements.size() != elements.size() ||
        slot.story != (story != nullptr))
      return std::nullopt;
    ensure(at->second.slot);
    if (keep_text_) {
      // Parsed ahead only from valid text; a parse under way is left to the worker to drop.
      if (!abandon_or_parsed(slot)) return std::nullopt;
    } else {
      if (slot.error || !slot.valid_utf8) return std::nullopt;  // the text's error decides
      if (slot.parse_state.load(std::memory_order_acquire) == kParsing) wait_settled(slot);
      if (slot.parse_state.load(std::memory_order_acquire) != kParsed) return std::nullopt;
    }
    if (story) {
      story->has_contents = slot.has_contents;
      story->oversized_table = std::move(slot.oversized_table);
    }
    return hand_over(slot);
  }

  // Reading side: the worker's parse of the story part of this name, looked at where it is (with
  // whether its text holds "<Contents>") and left for read_story_xml to take; false when there is
  // none to look at (the part is then read as usual).
  bool look_at_parsed_story(std::string_view name, const std::function<void(const support::ParsedXml&, bool)>& look) {
    auto at = by_name_.find(name);
    if (at == by_name_.end()) return false;
    Slot& slot = slots_[at->second.slot];
    if (!slot.in_place || !slot.story || !slot.elements.empty() || keep_text_) return false;
    ensure(at->second.slot);
    if (slot.error || !slot.valid_utf8) return false;
    if (slot.parse_state.load(std::memory_order_acquire) == kParsing) wait_settled(slot);
    if (slot.parse_state.load(std::memory_order_acquire) != kParsed) return false;
    look(*slot.parsed, slot.has_contents);
    return true;
  }

  // Reading side: the part of the name, inflated; end() when the package has no such part.
  // `valid_utf8` tells whether the text was found to be UTF-8 as it came in.
  PackageParts::const_iterator find(std::string_view name, bool& valid_utf8) {
    auto at = by_name_.find(name);
    if (at == by_name_.end()) return parts_.end();
    Slot& slot = slots_[at->second.slot];
    ensure(at->second.slot);
    if (slot.in_place) settle(slot);
    if (slot.released && !slot.error) {
      // Only this thread touches a finished slot that is not parsed ahead.
      slot.released = false;
      read_into(slot);
    }
    valid_utf8 = slot.valid_utf8;
    return at->second.part;
  }

  // Reading side: lets go of the part's text when the worker can no longer be reading it. The
  // text stays readable through find(), which inflates it again.
  void release(std::string_view name) {
    if (keep_text_) return;
    if (Slot* slot = releasable(name)) {
      std::vector<uint8_t>().swap(*slot->target);
      slot->released = true;
    }
  }
  // Reading side: the text of the part, taken out of the package to be parsed where it lies,
  // when `text` is what the part holds and the worker can no longer be reading it; the part is
  // let go as by release(). None otherwise.
  std::optional<std::vector<uint8_t>> take_text(std::string_view name, std::string_view text) {
    if (keep_text_) return std::nullopt;
    Slot* slot = releasable(name);
    if (!slot || reinterpret_cast<const char*>(slot->target->data()) != text.data() ||
        slot->target->size() != text.size())
      return std::nullopt;
    std::vector<uint8_t> out;
    out.swap(*slot->target);
    slot->released = true;
    return out;
  }
  // Reading side, before the workers start: claims the part of this name, which the parse asks
  // for first, for this thread to inflate (inflate_claimed) while the workers go on to the parts
  // after it; none when there is no such part to claim.
  std::optional<size_t> claim_first(std::string_view name) {
    auto at = by_name_.find(name);
    if (at == by_name_.end()) return std::nullopt;
    const size_t i = at->second.slot;
    Slot& slot = slots_[i];
    if (!claim(i)) return std::nullopt;
    // As ensure() does for a part it inflates: this thread parses it, no worker.
    slot.asked = true;
    if (slot.parse_ahead) slot.parse_state.store(kTaken, std::memory_order_release);
    return i;
  }
  void inflate_claimed(size_t i) { inflate(i); }

  // Once the worker has ended: the error of the first entry that failed, in entry order, among
  // those the parse asked for and those refused without reading.
  std::optional<IdmlPackageError> first_error() {
    for (const Slot& slot : slots_)
      if (slot.error && (slot.asked || !slot.entry)) return slot.error;
    return std::nullopt;
  }
  std::exception_ptr thrown() {
    std::lock_guard guard(lock_);
    return thrown_;
  }

 private:
  // What the parse asks of a part of this name, and so what the worker does with it ahead.
  static void set_out(Slot& slot) {
    const support::ZipEntryInfo& entry = *slot.entry;
    const bool side_part = entry.name.starts_with("META-INF/") || entry.name.starts_with("XML/");
    slot.parse_ahead = entry.name.ends_with(".xml") && !side_part;
    slot.in_place = slot.parse_ahead && entry.size > 0 && read_as_tree(entry.name);
    if (entry.name == "Resources/Preferences.xml") slot.elements = kPreferenceElements;
    slot.story = entry.name.starts_with("Stories/");
    slot.prefetch = slot.parse_ahead && entry.size <= kPrefetchBytes &&
                    (read_as_tree(entry.name) || entry.name.starts_with("Spreads/") ||
                     entry.name.starts_with("MasterSpreads/"));
  }

  // Where a part of this name comes in the parse's reading: designmap.xml, the resources, the
  // spreads, the stories; the rest after.
  static int read_rank(std::string_view name) {
    static constexpr std::string_view kFirst[] = {"designmap.xml", "Resources/Styles.xml", "Resources/Fonts.xml",
                                                  "Resources/Preferences.xml", "Resources/Graphic.xml"};
    for (size_t i = 0; i < std::size(kFirst); ++i)
      if (name == kFirst[i]) return static_cast<int>(i);
    if (name.starts_with("MasterSpreads/")) return 5;
    if (name.starts_with("Spreads/")) return 6;
    if (name.starts_with("Stories/")) return 7;
    return 8;
  }

  void set_planned_error(size_t i, IdmlPackageError error) {
    slots_[i].error = std::move(error);
    slots_[i].state.store(kDone, std::memory_order_relaxed);
  }

  // The slot of the part of this name when its text is held and no longer wanted by the worker
  // (it will not parse the part ahead from here on); none otherwise.
  Slot* releasable(std::string_view name) {
    auto at = by_name_.find(name);
    if (at == by_name_.end()) return nullptr;
    Slot& slot = slots_[at->second.slot];
    if (slot.state.load(std::memory_order_acquire) != kDone) return nullptr;
    if (slot.in_place && !settled(slot)) return nullptr;  // its text is the worker's to move
    if (slot.error || slot.released) return nullptr;
    if (slot.parse_ahead) {
      int state = kNotParsed;
      if (!slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel) && state != kTaken)
        return nullptr;  // parsed or being parsed by the worker
    }
    return &slot;
  }

  // The parts whose readers ask for their tree by name (designmap.xml and the resources, under
  // the names packages give them): the worker parses them where their text lies.
  static bool read_as_tree(std::string_view name) {
    return name == "designmap.xml" || name == "Resources/Styles.xml" || name == "Resources/Fonts.xml" ||
           name == "Resources/Graphic.xml" || name == "Resources/Preferences.xml" || name.starts_with("Stories/");
  }

  // An in-place slot the worker is done with: it will not parse it, or has parsed it.
  static bool settled(const Slot& slot) {
    const int state = slot.parse_state.load(std::memory_order_acquire);
    return state != kNotParsed && state != kParsing;
  }
  void wait_settled(Slot& slot) {
    if (support::spin_until([&] { return slot.parse_state.load(std::memory_order_acquire) != kParsing; })) return;
    std::unique_lock guard(lock_);
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    done_.wait(guard, [&] { return slot.parse_state.load(std::memory_order_acquire) != kParsing; });
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
  }
  // Reading side, before an in-place slot's text is handed out: the worker leaves the slot alone
  // from here on. Once parsed, its text is gone and is inflated anew (it counts as let go).
  void settle(Slot& slot) {
    int state = kNotParsed;
    if (slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel)) return;
    if (keep_text_) {
      (void)abandon_or_parsed(slot);
      return;
    }
    if (state == kParsing) wait_settled(slot);
  }
  // A slot whose text stays, once the parse wants it: true when the worker's tree is there to
  // take; otherwise the worker will not have parsed it (not begun, or its parse dropped).
  bool abandon_or_parsed(Slot& slot) {
    int state = kNotParsed;
    if (slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel)) return false;
    if (state == kParsing && slot.parse_state.compare_exchange_strong(state, kAbandoned, std::memory_order_acq_rel))
      return false;
    return state == kParsed;
  }

  // Reading side: a finished parse made ahead, taken once.
  support::ParsedXml hand_over(Slot& slot) {
    slot.parse_state.store(kTaken, std::memory_order_release);
    support::ParsedXml out = std::move(*slot.parsed);
    slot.parsed.reset();
    ahead_.fetch_sub(slot.ahead_bytes, std::memory_order_acq_rel);
    if (waiting_for_room_.load(std::memory_order_acquire) > 0) {
      std::lock_guard guard(lock_);
      room_.notify_all();
    }
    return out;
  }

  // Worker side: parses an in-place slot's text where it lies; the tree takes the text with it.
  // No reader holds the text (a reader settles the slot first), and no reader abandons the parse.
  void parse_in_place(Slot& slot) {
    slot.ahead_bytes = slot.target->size();
    std::vector<uint8_t> bytes;
    bytes.swap(*slot.target);
    slot.released = true;
    try {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (slot.story) {
        slot.has_contents = holds_contents(text);
        slot.oversized_table = table_beyond_cell_limit(text);
      }
      if (slot.oversized_table) {
        // Refused as read_story_xml refuses it, before its tree is built.
        slot.parsed = refused_story();
        std::vector<uint8_t>().swap(bytes);
        slot.ahead_bytes = 0;
      } else if (slot.elements.empty()) {
        slot.parsed = support::parse_xml_in_place(std::move(bytes));
      } else {
        slot.parsed = support::parse_xml_filtered(text, slot.elements);
        std::vector<uint8_t>().swap(bytes);
      }
    } catch (...) {
      slot.parsed.reset();
      finish_ahead(slot, kTaken);  // nothing to take; the text is inflated anew when asked for
      throw;
    }
    ahead_.fetch_add(slot.ahead_bytes, std::memory_order_acq_rel);
    finish_ahead(slot, kParsed);
  }
  // A part's text that stays, parsed as its reader reads it (only the elements it wants, where it
  // names them), and whether a story's text holds "<Contents>"; a story whose cells go beyond the
  // limit is not parsed (`oversized_table`). `own_text`: a text this process wrote, whose
  // stretches that name none of the wanted elements are passed over.
  static support::ParsedXml parse_kept(const Slot& slot, std::string_view text, bool& has_contents,
                                       std::optional<std::string>& oversized_table, bool own_text = false) {
    if (slot.story) {
      has_contents = holds_contents(text);
      oversized_table = table_beyond_cell_limit(text);
      if (oversized_table) return refused_story();
    }
    if (slot.elements.empty()) return support::parse_xml(text);
    return own_text ? support::parse_own_xml_filtered(text, slot.elements) : support::parse_xml_filtered(text, slot.elements);
  }
  // Worker side, for a part read as a tree whose text stays: the tree is parsed from a copy, and
  // only from valid text (its reader stops at the error otherwise). The parse may give the part
  // up meanwhile (kAbandoned): the tree is then dropped.
  void parse_kept_text(Slot& slot) {
    const std::string_view text(reinterpret_cast<const char*>(slot.target->data()), slot.target->size());
    int state = kParsing;
    if (!support::is_valid_utf8(text)) {
      slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel);
      return;
    }
    slot.ahead_bytes = text.size();
    try {
      slot.parsed = parse_kept(slot, text, slot.has_contents, slot.oversized_table);
    } catch (...) {
      slot.parsed.reset();
      slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel);
      throw;
    }
    ahead_.fetch_add(slot.ahead_bytes, std::memory_order_acq_rel);
    if (!slot.parse_state.compare_exchange_strong(state, kParsed, std::memory_order_acq_rel)) {
      slot.parsed.reset();
      ahead_.fetch_sub(slot.ahead_bytes, std::memory_order_acq_rel);
    }
  }
  void finish_ahead(Slot& slot, int outcome) {
    {
      std::lock_guard guard(lock_);
      slot.parse_state.store(outcome, std::memory_order_release);
    }
    if (waiting_.load(std::memory_order_acquire) > 0) done_.notify_all();
  }

  // Parses part i when it is an XML part no one has parsed or asked for yet; false when it is not.
  bool parse_ahead(size_t i) {
    Slot& slot = slots_[i];
    if (!slot.parse_ahead || slot.state.load(std::memory_order_acquire) != kDone) return false;
    int state = kNotParsed;
    if (!slot.parse_state.compare_exchange_strong(state, kParsing, std::memory_order_acq_rel)) return false;
    // From here until the parse is over, the reading side does not change the slot.
    if (keep_text_ && slot.in_place) {
      parse_kept_text(slot);
      return true;
    }
    if (slot.error || (slot.in_place && !slot.valid_utf8)) {  // its reader stops at the error
      finish_ahead(slot, kTaken);
      return true;
    }
    if (slot.in_place) {
      parse_in_place(slot);
      return true;
    }
    const std::vector<uint8_t>& bytes = *slot.target;
    slot.ahead_bytes = bytes.size();
    try {
      slot.parsed = support::parse_xml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (...) {
      slot.parsed.reset();
      (void)end_parse(slot, kTaken);  // nothing to take: whoever waits for it parses it itself
      throw;
    }
    ahead_.fetch_add(bytes.size(), std::memory_order_acq_rel);
    if (!end_parse(slot, kParsed)) {
      // The parse asked meanwhile and parsed the part itself.
      slot.parsed.reset();
      ahead_.fetch_sub(bytes.size(), std::memory_order_acq_rel);
    }
    return true;
  }
  // Worker side: ends a parse under way with `outcome`, waking a reader that waits for it; false
  // when the reader gave the parse up meanwhile.
  bool end_parse(Slot& slot, int outcome) {
    bool ended;
    {
      std::lock_guard guard(lock_);
      int state = kParsing;
      ended = slot.parse_state.compare_exchange_strong(state, outcome, std::memory_order_acq_rel);
    }
    if (waiting_.load(std::memory_order_acquire) > 0) done_.notify_all();
    return ended;
  }

  // Worker side: the place in order_ of the earliest part that is in and that no one has parsed
  // or asked for, looking from `settled_before` on (moved past the slots settled since).
  std::optional<size_t> earliest_unparsed(size_t& settled_before) {
    const size_t end = std::min(order_.size(), next_inflated_.load(std::memory_order_acquire));
    bool settled = true;
    for (size_t at = settled_before; at < end; ++at) {
      const Slot& slot = slots_[order_[at]];
      const bool open = slot.parse_ahead && slot.parse_state.load(std::memory_order_acquire) == kNotParsed;
      if (open && slot.state.load(std::memory_order_acquire) == kDone) return at;
      // A part another thread is still inflating is looked at again; one no worker inflates is not.
      settled = settled && (!open || !slot.prefetch);
      if (settled) settled_before = at + 1;
    }
    return std::nullopt;
  }
  // Worker side: parses the earliest part that is in and not parsed yet; false when there is none.
  bool parse_earliest(size_t& settled_before) {
    while (std::optional<size_t> at = earliest_unparsed(settled_before)) {
      if (parse_ahead(order_[*at])) return true;
    }
    return false;
  }

  bool claim(size_t i) {
    int expected = kUnclaimed;
    return slots_[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
  }

  // Inflates the slot's entry into its part and checks the text. The package total counts what
  // is inflated, each entry once: an entry inflates to its declared size or fails.
  void read_into(Slot& slot) {
    if (!slot.counted) {
      slot.counted = true;
      if (inflated_.fetch_add(slot.entry->size, std::memory_order_acq_rel) + slot.entry->size > kMaxPackageBytes) {
        slot.error = IdmlPackageError{IdmlPackageError::Kind::Io, "entry " + slot.entry->name + " exceeds the size limit"};
        return;
      }
    }
    auto bytes = archive_->read(*slot.entry, slot.entry->size);
    if (bytes) {
      slot.valid_utf8 =
          support::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      *slot.target = std::move(*bytes);
    } else {
      slot.error = read_error(*slot.entry, bytes.error());
    }
  }

  void inflate(size_t i) {
    Slot& slot = slots_[i];
    try {
      read_into(slot);
    } catch (...) {
      // Out of memory, most likely: the slot ends so that no one waits on it, and the parse
      // of the package ends with the exception.
      slot.error = IdmlPackageError{IdmlPackageError::Kind::Io, "the entry could not be read"};
      std::lock_guard guard(lock_);
      if (!thrown_) thrown_ = std::current_exception();
    }
    {
      std::lock_guard guard(lock_);
      slot.state.store(kDone, std::memory_order_release);
    }
    if (waiting_.load(std::memory_order_acquire) > 0) done_.notify_all();
  }

  // Makes entry i inflated, by this (the main) thread when no one has claimed it yet; the parse
  // has asked for it.
  void ensure(size_t i) {
    Slot& slot = slots_[i];
    slot.asked = true;
    if (slot.state.load(std::memory_order_acquire) == kDone) return;
    if (slot.late) {
      late_->bring_in(slot.entry->name);
      if (slot.parse_ahead && late_->take_parsed)
        if (std::optional<LatePartTree> tree = late_->take_parsed(slot.entry->name)) {
          slot.parsed = std::move(tree->parsed);
          slot.has_contents = tree->has_contents;
          slot.oversized_table = std::move(tree->oversized_table);
          slot.parse_state.store(kParsed, std::memory_order_release);
        }
      slot.state.store(kDone, std::memory_order_release);
      return;
    }
    // Wanted now: this thread parses it once it is in, and no worker parses it as well.
    if (slot.parse_ahead) {
      int state = kNotParsed;
      slot.parse_state.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel);
    }
    if (claim(i)) {
      inflate(i);  // the reader serves both threads at once
      return;
    }
    if (support::spin_until([&] { return slot.state.load(std::memory_order_acquire) == kDone; })) return;
    std::unique_lock guard(lock_);
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    done_.wait(guard, [&] { return slot.state.load(std::memory_order_acquire) == kDone; });
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
  }

  PackageParts& parts_;
  const support::ZipReader* archive_;  // none for parts handed over whole
  const bool keep_text_ = false;       // parts handed over whole: their texts stay
  const LateParts* late_ = nullptr;    // of those, the ones still being written
  std::vector<support::ZipEntryInfo> handed_over_;  // the entries those parts stand for
  std::vector<Slot> slots_;
  std::atomic<size_t> take_from_{0};  // where take_parsed starts looking
  std::vector<size_t> order_;  // the slots in the order the worker takes them
  struct Named {
    size_t slot;                        // the entry that holds the part
    PackageParts::const_iterator part;  // its place in the map
  };
  std::map<std::string_view, Named, std::less<>> by_name_;
  std::mutex lock_;
  std::condition_variable done_;
  std::condition_variable room_;  // the worker waits here for the parse to take what waits
  std::atomic<int> waiting_{0};
  std::atomic<int> waiting_for_room_{0};  // workers waiting on room_
  std::atomic<size_t> next_inflated_{0};  // the next place in order_ for a worker to inflate
  std::atomic<bool> failed_{false};  // an entry inflated ahead failed: no more are
  uint64_t ahead_of_parse_ = 0;
  uint64_t room_bytes_ = kParseAheadBytes;  // how much parsed text may wait for the parse
  std::atomic<uint64_t> ahead_{0};  // bytes of XML parsed and not taken yet
  std::atomic<uint64_t> inflated_{0};  // the package total so far
  std::atomic<bool> stop_{false};
  std::atomic<bool> parse_over_{false};
  std::exception_ptr thrown_;
};

// The feed the main parse on this thread reads from, if any.
thread_local PartsFeed* t_feed = nullptr;

PartsFeed* feed_of(const PackageParts& parts) {
  return t_feed && &t_feed->parts() == &parts ? t_feed : nullptr;
}

}  // namespace

std::optional<LatePartTree> parse_late_part(std::string_view name, std::string_view text) {
  return PartsFeed::parse_late(name, text);
}

std::expected<support::XmlDocumentPtr, support::XmlError> parse_part_xml(std::string_view text) {
  if (t_feed)
    if (auto parsed = t_feed->take_parsed(text)) return std::move(*parsed);
  return support::parse_xml(text);
}

void release_part_text(std::string_view name) {
  if (t_feed) t_feed->release(name);
}

std::expected<support::XmlDocumentPtr, support::XmlError> parse_part_xml_and_release(std::string_view name,
                                                                                     std::string_view text) {
  if (t_feed) {
    if (auto parsed = t_feed->take_parsed(text)) {
      t_feed->release(name);
      return std::move(*parsed);
    }
    if (auto taken = t_feed->take_text(name, text)) return support::parse_xml_in_place(std::move(*taken));
  }
  auto parsed = support::parse_xml(text);
  release_part_text(name);
  return parsed;
}

namespace {

// The worker's in-place parse of the part, for read_part_xml and read_story_xml; the part is let
// go with it (a text inflated anew meanwhile goes too).
std::optional<support::ParsedXml> parsed_ahead(const PackageParts& parts, std::string_view name,
                                               std::span<const std::string_view> elements, StoryXml* story) {
  PartsFeed* feed = feed_of(parts);
  if (!feed) return std::nullopt;
  auto parsed = feed->take_parsed_in_place(name, elements, story);
  if (parsed) feed->release(name);
  return parsed;
}

}  // namespace

std::expected<std::optional<support::ParsedXml>, IdmlPackageError> read_part_xml(
    const PackageParts& parts, std::string_view name, std::span<const std::string_view> elements) {
  if (auto parsed = parsed_ahead(parts, name, elements, nullptr)) return std::optional<support::ParsedXml>(std::move(*parsed));
  auto text = read_part_text(parts, name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<support::ParsedXml>();
  if (elements.empty()) return std::optional<support::ParsedXml>(parse_part_xml_and_release(name, **text));
  support::ParsedXml parsed = support::parse_xml_filtered(**text, elements);
  release_part_text(name);
  return std::optional<support::ParsedXml>(std::move(parsed));
}

std::expected<std::optional<StoryXml>, IdmlPackageError> read_story_xml(const PackageParts& parts,
                                                                         std::string_view name) {
  StoryXml story;
  if (auto parsed = parsed_ahead(parts, name, {}, &story)) {
    story.parsed = std::move(*parsed);
    return std::optional<StoryXml>(std::move(story));
  }
  auto text = read_part_text(parts, name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<StoryXml>();
  return std::optional<StoryXml>(parse_story_text(name, **text));
}

bool look_at_story_parsed_ahead(const PackageParts& parts, std::string_view name,
                                const std::function<void(const support::ParsedXml&, bool)>& look) {
  PartsFeed* feed = feed_of(parts);
  return feed && feed->look_at_parsed_story(name, look);
}

StoryXml parse_story_text(std::string_view name, std::string_view text) {
  StoryXml story;
  story.has_contents = holds_contents(text);
  story.oversized_table = table_beyond_cell_limit(text);
  if (story.oversized_table) {
    release_part_text(name);
    story.parsed = refused_story();
    return story;
  }
  story.parsed = parse_part_xml_and_release(name, text);
  return story;
}

std::expected<std::optional<std::string_view>, IdmlPackageError> read_part_text(const PackageParts& parts,
                                                                                 std::string_view name) {
  PartsFeed* feed = feed_of(parts);
  bool checked = false;
  auto it = feed ? feed->find(name, checked) : parts.find(name);
  if (it == parts.end()) return std::optional<std::string_view>();
  std::string_view text(reinterpret_cast<const char*>(it->second.data()), it->second.size());
  if (!checked && !support::is_valid_utf8(text))
    return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::Utf8, it->first});
  return std::optional<std::string_view>(text);
}

namespace {

// Points the main parse on this thread at a feed for as long as it lives.
struct FeedScope {
  explicit FeedScope(PartsFeed& feed) : previous(t_feed) { t_feed = &feed; }
  ~FeedScope() { t_feed = previous; }
  FeedScope(const FeedScope&) = delete;
  FeedScope& operator=(const FeedScope&) = delete;
  PartsFeed* previous;
};

// The main parse of the feed's parts, with the shared worker running the feed beside it when it
// is free; the worker's task has ended on return. An exception the worker met is thrown here.
std::expected<IdmlOutput, IdmlPackageError> parse_fed_parts(PartsFeed& feed, const PackageParts& parts,
                                                            std::string_view source_path, const IdmlOptions& options,
                                                            bool second_worker = false) {
  std::expected<IdmlOutput, IdmlPackageError> result = std::unexpected(IdmlPackageError{});
  {
    struct StopEarly {
      PartsFeed& feed;
      bool armed = true;
      ~StopEarly() {
        if (armed) feed.stop();
      }
    };
    // The designmap is asked for first, at once: this thread inflates it while the worker starts
    // on the parts read after it.
    const std::optional<size_t> first = feed.claim_first("designmap.xml");
    // Destroyed in reverse: a parse that throws stops the worker's task, then waits for it.
    support::SharedWorker::Task worker = support::SharedWorker::try_start([&feed] { feed.run_worker(); });
    support::SharedWorker::Task second;
    if (worker && second_worker) second = support::SharedWorker::try_start_pooled([&feed] { feed.run_worker(); });
    StopEarly stop_early{feed};
    if (first) feed.inflate_claimed(*first);
    FeedScope scope(feed);
    result = parse_idml_parts(parts, source_path, options);
    stop_early.armed = false;
    feed.parse_over();
  }
  if (auto thrown = feed.thrown()) std::rethrow_exception(thrown);
  return result;
}

}  // namespace

std::expected<IdmlOutput, IdmlPackageError> parse_idml_package(std::span<const uint8_t> package,
                                                               std::string_view source_path, const IdmlOptions& options) {
  auto archive = support::ZipReader::open(package);
  if (!archive) return std::unexpected(open_error(archive.error(), package));
  // The reader checks local headers only when an entry is opened; check them all up front so
  // that the first broken one decides the error, with its fixed text.
  bool eocd_found = false;
  if (auto problem = local_header_problem(package, eocd_found))
    return std::unexpected(IdmlPackageError{IdmlPackageError::Kind::Zip, "invalid Zip archive: " + *problem});

  // Inflating the entries and parsing them overlap: a worker inflates in entry order while the
  // main parse starts on the parts it needs (designmap.xml and the resources come first in
  // packages). The outcome is that of unpacking everything first: an entry that cannot be taken
  // decides the error whatever the parse found meanwhile.
  PackageParts parts;
  PartsFeed feed(parts, *archive, package.size());
  feed.plan();
  // When the shared worker is busy with another conversion, the main parse inflates every part
  // it asks for itself, and the rest below.
  // A package with more to parse ahead than a worker keeps ready gets a second worker.
  std::expected<IdmlOutput, IdmlPackageError> result =
      parse_fed_parts(feed, parts, source_path, options, feed.ahead_of_parse() > PartsFeed::kParseAheadBytes);
  if (auto error = feed.first_error()) return std::unexpected(std::move(*error));
  return result;
}

std::expected<IdmlOutput, IdmlPackageError> parse_handed_over_parts(PackageParts& parts, std::string_view source_path,
                                                                    const IdmlOptions& options, const LateParts* late) {
  PartsFeed feed(parts, late);
  feed.plan_handed_over();
  return parse_fed_parts(feed, parts, source_path, options);
}

}  // namespace idml
