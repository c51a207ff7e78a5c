/*
 * Damages an INDD file one byte at a time, converts each damaged copy and judges whether the text
 * that went missing is text that byte may cost. survey() must run first: it maps the file's bytes
 * to the stories that depend on them and converts the undamaged file in both modes to learn which
 * paragraphs the output shows. mutants() or sample() picks bytes from that map, and run() converts
 * the mutants on several threads that share the unchanged survey. judge() turns the damaged byte
 * into a cost per story and compares it with the text lost, and the describing functions print the
 * outcome.
 */
#include "damage_sweep.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "driver/driver.h"
#include "indd/database.h"
#include "indd/error.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/story.h"
#include "indd/model/table.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/zip.h"

namespace sweep {
namespace {

// Three sorts of number share this list. The list constants and kPieceRecords are chunk tags, the
// two class constants are compared with an object's class code, and kAnchoredRecords and
// kOwnerRecords are compared with the first word inside a kPieceRecords chunk.
constexpr uint32_t kRoot = 1, kStoryList = 546, kStrandList = 547, kPieceList = 609,
                   kPieceRecords = 610, kTextStrandClass = 564, kAnchoredRecords = 521, kOwnerRecords = 676,
                   kPageClass = 1295;
// kWhole stands in for path_end when there is no position past which damage spares the story:
// every real position is below it.
constexpr uint64_t kPageSize = 4096, kWhole = UINT64_MAX;
// Shorter paragraphs are too common to tell one story's text from another's.
constexpr size_t kMinParagraph = 6;

// Reads past the end of the file give 0 instead of failing. The walks below lean on that: a count
// of 0 ends a tree page, and a slot of 0 ends a chain of records.
uint32_t le32(std::span<const uint8_t> file, uint64_t at) {
  if (at + 4 > file.size()) return 0;
  return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 | uint32_t{file[at + 3]} << 24;
}

// The runs of the object's data in [from, to).
std::vector<Run> slice(const std::vector<Run>& runs, uint64_t from, uint64_t to) {
  std::vector<Run> out;
  for (const Run& r : runs) {
    // Overlap is worked out in object positions and then carried back to file offsets. A run at
    // offset 1000 with position 50 and length 100, cut to [80, 120), gives a = 80 and b = 120, so
    // offset 1030, position 80, length 40.
    uint64_t a = std::max(from, r.position), b = std::min(to, r.position + r.length);
    if (a < b) out.push_back({r.offset + (a - r.position), a, b - a});
  }
  return out;
}

// Tells three cases apart: an error when the extents cannot be read, no runs when the object has
// no extents, and otherwise one run per extent.
std::expected<std::vector<Run>, std::string> object_runs(const indd::InddDatabase& db, uint32_t uid) {
  auto extents = db.object_extents(uid);
  if (!extents) return std::unexpected(extents.error().display());
  if (!*extents) return std::vector<Run>{};
  std::vector<Run> runs;
  uint64_t position = 0;
  for (auto [offset, length] : **extents) {
    // Positions count through the object's data as if its extents were joined: extents of 100 and
    // 50 bytes get positions 0 and 100, wherever they lie in the file.
    runs.push_back({offset, position, length});
    position += length;
  }
  return runs;
}

// Fills what each part has. The kind, the text range, the owners and holds_entries keep their
// defaults, and survey() sets them afterwards where they apply.
Part new_part(Role role, uint32_t uid, uint32_t class_code, std::vector<uint32_t> stories, std::vector<Run> runs,
              uint64_t path_end) {
  Part part;
  part.role = role;
  part.uid = uid;
  part.class_code = class_code;
  part.stories = std::move(stories);
  part.runs = std::move(runs);
  part.path_end = path_end;
  return part;
}

// Where a chunk of the object ends in its data; 0 when it has none.
uint64_t chunk_end(const indd::ObjectData& object, uint32_t tag) {
  auto chunk = object.chunk(tag);
  if (!chunk) return 0;
  // The pointer difference is a position in the object only because the chunk is a view into the
  // object's own data buffer, not a copy.
  return static_cast<uint64_t>(chunk->data() - object.data().data()) + chunk->size();
}

// Where each chunk header of the object's data begins, and the chunk's tag.
std::vector<std::pair<uint64_t, uint32_t>> chunk_headers(const indd::ObjectData& object) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  const std::vector<uint8_t>& data = object.data();
  // Reads a word in the object's own byte order: for big-endian data the first byte is shifted by
  // 24, for little-endian data by 0. The loop condition below guarantees the eight bytes that the
  // two calls need.
  auto word = [&](uint64_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{data[at + i]} << (8 * (object.big_endian() ? 3 - i : i));
    return v;
  };
  for (uint64_t at = 0; at + 8 <= data.size();) {
    const uint32_t tag = word(at), length = word(at + 4);
    out.emplace_back(at, tag);
    // A chunk whose length runs past the data ends the walk, but its header has already been
    // listed. The subtraction cannot wrap, since at + 8 is at most the data's size here.
    if (data.size() - at - 8 < length) break;
    at += 8 + uint64_t{length};
  }
  return out;
}

// Where the database's own structures for each object lie in the file: the leaf entries of the
// segment tree (by uid, segment, length and page) and of the class tree (by uid).
struct Entries {
  // The whole tuple is the key because one uid can have several segments. survey() looks entries
  // up with the same four values taken from the database's segment list, so the order of the
  // fields has to stay the same in both places.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, uint64_t> segments;
  // A list, because the same uid may turn up in more than one leaf entry.
  std::map<uint32_t, std::vector<uint64_t>> classes;
};

// Walks both trees from the roots in the master page with a stack of its own instead of recursion:
// tree 0 holds segment entries, tree 1 class entries. It goes back to the raw pages because the
// file offset of each entry is needed, not its parsed value.
Entries tree_entries(const indd::InddDatabase& db, const indd::MasterPage& master) {
  Entries out;
  const std::span<const uint8_t> file = db.data;
  for (int tree = 0; tree < 2; ++tree) {
    std::vector<std::pair<uint32_t, int>> stack{{master.tree_roots[tree], 0}};
    std::set<uint32_t> visited;
    while (!stack.empty()) {
      auto [logical, depth] = stack.back();
      stack.pop_back();
      auto physical = db.page_map.find(logical);
      // Skips a page that is not mapped, lies deeper than 32 levels or was seen before in this
      // tree. The visited set holds physical pages, so two logical numbers for one page, or a loop
      // between pages, cannot make the walk repeat itself.
      if (!physical || depth > 32 || !visited.insert(*physical).second) continue;
      const uint64_t base = uint64_t{*physical} * kPageSize;
      // The count is the first word of the page, and the type word at byte 4084 tells a branching
      // page (7) from a leaf.
      const uint32_t count = le32(file, base), type = le32(file, base + 4084);
      if (type == 7) {
        // The first child's page number is at byte 4 and the later ones are 12 bytes apart from
        // byte 16: k = 1 reads byte 16, k = 2 byte 28. Pushing them from last to first makes the
        // stack hand them back in ascending order.
        for (uint32_t k = count; k-- > 0;) stack.push_back({le32(file, k == 0 ? base + 4 : base + 16 + 12 * uint64_t{k - 1}), depth + 1});
        continue;
      }
      // At most 255 entries fit: 4 + 16 * 255 = 4084, where the type word begins. The limit keeps
      // a larger count from reading the end of the page, or the next page, as entries.
      for (uint32_t k = 0; k < count && k < 255; ++k) {
        const uint64_t at = base + 4 + 16 * uint64_t{k};
        // A leaf entry's uid is its second word, bytes 4 to 7. judge() depends on the same layout
        // when it works out which object a changed entry names.
        const uint32_t uid = le32(file, at + 4);
        if (tree == 0)
          out.segments[{uid, le32(file, at), le32(file, at + 8), le32(file, at + 12)}] = at;
        else
          out.classes[uid].push_back(at);
      }
    }
  }
  return out;
}

// The record headers (with a continued record's link) and the slot words of the object's
// records in slotted pages.
std::pair<std::vector<Run>, std::vector<Run>> record_runs(const indd::InddDatabase& db, uint32_t uid) {
  std::vector<Run> headers, slots;
  const std::span<const uint8_t> file = db.data;
  // The binary search needs db.segments to be ordered by uid. The entries of one object then lie
  // side by side and the loop stops at the first other uid.
  auto first = std::lower_bound(db.segments.begin(), db.segments.end(), uid,
                                [](const indd::SegmentEntry& s, uint32_t u) { return s.uid < u; });
  for (auto it = first; it != db.segments.end() && it->uid == uid; ++it) {
    // The upper half of the length word is the slot number: 0x00030040 means slot 3. A slot of 0
    // means that the segment has no record in a slotted page, and the inner loop does not run.
    uint32_t slot = it->length >> 16, logical = it->page;
    // The limit of 64 hops ends a chain of continued records that leads back to itself.
    for (int hops = 0; slot != 0 && hops < 64; ++hops) {
      auto physical = db.page_map.find(logical);
      if (!physical) break;
      // Slot words are counted backwards from byte 4060 of the page: slot 1 is at byte 4056, slot
      // 3 at byte 4048. The word holds the record's offset from the start of the page.
      const uint64_t page = uint64_t{*physical} * kPageSize, word = page + 4060 - 4 * uint64_t{slot};
      // A slot above 1015 would put the word before the start of its page, so the chain ends
      // before that offset is used.
      if (slot * 4 > 4060) break;
      slots.push_back({word, 0, 4});
      const uint64_t record = page + le32(file, word);
      const uint32_t head = le32(file, record);
      const bool continued = (head >> 16) & 0x8000;
      // A continued record has a 12-byte header: the head word, a word with the next slot in its
      // upper half, and the next logical page. Other records have the head word alone. The
      // position is 0 because damage to a header is charged to the object as a whole.
      headers.push_back({record, 0, continued ? 12u : 4u});
      if (!continued) break;
      slot = le32(file, record + 4) >> 16;
      logical = le32(file, record + 8);
    }
  }
  return {headers, slots};
}

// The text frames and text paths among the items, with the story each shows, and the items
// nested in them.
void collect_frames(const std::vector<indd::InddPageItem>& items,
                    std::vector<std::pair<const indd::InddPageItem*, uint32_t>>& out) {
  // The pointers put into `out` refer to the items passed in, so the document that holds them has
  // to outlive the list. An item that is a text frame and also carries text on its path is listed
  // twice, once per story.
  for (const indd::InddPageItem& item : items) {
    if (const auto* frame = std::get_if<indd::InddTextFrame>(&item.content); frame && frame->story_uid)
      out.emplace_back(&item, *frame->story_uid);
    if (item.text_on_path && item.text_on_path->story_uid) out.emplace_back(&item, *item.text_on_path->story_uid);
    collect_frames(item.children, out);
  }
}

// Whether the text holds "{word} {uid}" standing alone.
bool names_uid(const std::string& text, std::string_view word, const std::string& uid) {
  // The neighbours of a match are checked because a plain search is too generous: "story 12" is
  // also found in "story 123" and in "history 12", and neither names that story. The search goes
  // on after such a match, as a later one may stand alone.
  const std::string needle = std::string(word) + " " + uid;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const bool ends = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (starts && ends) return true;
  }
  return false;
}

// Whether `pattern` matches the text from `at` on with at most one character changed, added or
// taken away.
bool matches_with_one_edit(std::u32string_view text, size_t at, std::u32string_view pattern) {
  // substr throws when it starts past the end, so the start is held to the text's size; what is
  // left is then empty.
  std::u32string_view rest = text.substr(std::min(at, text.size()));
  size_t k = 0;
  while (k < pattern.size() && k < rest.size() && rest[k] == pattern[k]) ++k;
  if (k == pattern.size()) return true;
  // Past the first difference, the rest has to match exactly with one character skipped on both
  // sides (changed), in the text alone (added) or in the pattern alone (lost). For the pattern
  // "house" and the text "huse", k is 1 and tail(0, 1) compares "use" with "use".
  auto tail = [&](size_t skip_text, size_t skip_pattern) {
    return rest.size() >= k + skip_text && rest.substr(k + skip_text).starts_with(pattern.substr(k + skip_pattern));
  };
  return tail(1, 1) || tail(1, 0) || tail(0, 1);
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  // decode_utf8 moves `pos` on past the character it reads, which is what ends this loop and the
  // others like it.
  for (size_t pos = 0; pos < text.size();) out.push_back(support::decode_utf8(text, pos));
  return out;
}

// Whether the paragraph is in the text, whole or with one character changed, added or lost.
bool found_near(std::u32string_view text, std::u32string_view paragraph) {
  if (text.find(paragraph) != std::u32string_view::npos) return true;
  const size_t half = paragraph.size() / 2;
  std::u32string_view head = paragraph.substr(0, half), tail = paragraph.substr(half);
  // One edit leaves one half whole: the other is matched from it.
  for (size_t at = text.find(head); at != std::u32string_view::npos; at = text.find(head, at + 1))
    if (matches_with_one_edit(text, at + half, tail)) return true;
  // An edit in the first half is found from the second half, matched backwards. With a text of 10
  // characters and the tail found at 6, the character before it, text[5], is at 10 - 6 = 4 in the
  // reversed text, so the comparison begins there.
  const std::u32string reversed_text(text.rbegin(), text.rend()), reversed_head(head.rbegin(), head.rend());
  for (size_t at = text.find(tail); at != std::u32string_view::npos; at = text.find(tail, at + 1))
    if (matches_with_one_edit(reversed_text, text.size() - at, reversed_head)) return true;
  return false;
}

// The paragraphs of text ranges of one owner, cut where the output may put other text between:
// paragraph and frame breaks, anchored objects, markers and special characters, and where one
// range does not follow on from the one before (another owner's text lies between).
void add_paragraphs(const std::vector<indd::InddStyleRange>& ranges, uint32_t owner, std::vector<Paragraph>& out) {
  Paragraph open;
  open.owner = owner;
  auto close = [&] {
    // The length is counted in UTF-8 bytes of folded text, not in characters: six Latin letters
    // reach the minimum, and so do two characters of three bytes each. Anything shorter is dropped
    // and will not be looked for in the output.
    if (open.text.size() >= kMinParagraph) out.push_back(open);
    open = Paragraph{};
    open.owner = owner;
  };
  // No range starts here, so the first one closes the paragraph that is still empty, which adds
  // nothing.
  uint64_t expected = UINT64_MAX;
  for (const indd::InddStyleRange& range : ranges) {
    if (range.start != expected) close();
    uint64_t unit = range.start;
    for (size_t pos = 0; pos < range.text.size();) {
      const char32_t c = support::decode_utf8(range.text, pos);
      // Positions are UTF-16 units, in which a character beyond U+FFFF takes two. The text pieces'
      // ranges are brought to the same units in survey(), so that the two can be compared.
      const uint64_t width = c > 0xFFFF ? 2 : 1;
      // Spaces, tabs and punctuation neither cut nor count: "Hello, world" becomes the one text
      // "Helloworld". A line feed does cut, being below 0x20. The letters kept must be those
      // fold() keeps, or the text could not be found in the output.
      const bool cut = (c < 0x20 && c != '\t') || c == 0x2029 || c == 0xFFFC || c == 0xFEFF || (c >= 0xE000 && c <= 0xF8FF);
      if (cut) {
        close();
      } else if (support::is_alphanumeric(c)) {
        if (open.text.empty()) open.first = unit;
        support::append_utf8(open.text, c);
        // The end is exclusive: it lies one past the last letter kept, so punctuation behind it is
        // not part of the paragraph's range.
        open.last = unit + width;
      }
      unit += width;
    }
    expected = unit;
  }
  close();
}

size_t occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  // Moving on by one character counts overlapping matches too: "aa" is in "aaa" twice. The
  // undamaged and the damaged output are counted the same way, so the two numbers can be compared.
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string hex_byte(uint8_t b) {
  char out[3];
  std::snprintf(out, sizeof out, "%02x", b);
  return out;
}

std::string part_label(const Part& part) {
  return role_text(part.role) + " " + std::to_string(part.uid) + " (class " + indd::hex_prefixed(part.class_code) +
         (part.kind == Kind::Data ? "" : ", " + kind_text(part.kind)) + ")";
}

// A file in memory that the converter opens by its path; changed in place, byte by byte.
class MemoryFile {
 public:
  // The descriptor is closed on exec, and a short write counts as a failure, since a truncated
  // file would be damage that no mutant describes.
  explicit MemoryFile(std::span<const uint8_t> bytes) : fd_(::memfd_create("indd-sweep", MFD_CLOEXEC)) {
    if (fd_ < 0 || ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("no file in memory for the mutants");
  }
  ~MemoryFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Nothing here remembers the old value. A caller that uses the file again has to write the
  // undamaged byte back.
  void put(uint64_t offset, uint8_t value) {
    if (::pwrite(fd_, &value, 1, static_cast<off_t>(offset)) != 1) throw std::runtime_error("mutant not written");
  }
  // The path leads to the descriptor through /proc, so it works only in this process and only
  // while the object lives.
  std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Tells apart a conversion that returns an error (failed) and one that throws (failed and threw):
// judge() may accept the first, never the second. Text and messages are filled in only when the
// conversion succeeds.
Outcome convert_file(const MemoryFile& file, bool page_mode) {
  driver::DriverOptions options;
  options.page_mode = page_mode;
  Outcome out;
  try {
    auto converted = driver::convert_document(file.path(), options);
    if (!converted) {
      out.failed = true;
      out.error = converted.error().display();
      return out;
    }
    out.text = docx_text(converted->docx);
    for (const udm::ModelDiagnostic& d : converted->parse_diagnostics)
      (d.severity == udm::Severity::Info ? out.notes : out.warnings).push_back(d.message);
    // Marks where the reader's warnings end in the shared list. It has to be taken before the
    // writer's are appended, since first_new_warning() uses it to look at the reader's alone.
    out.read_warnings = out.warnings.size();
    for (const docx::DocxDiagnostic& d : converted->docx_diagnostics)
      (d.level == docx::DiagLevel::Info ? out.notes : out.warnings).push_back(d.message);
  } catch (const std::exception& e) {
    out.failed = out.threw = true;
    out.error = e.what();
  }
  return out;
}

// The first warning of the outcome (of its reading only, when asked) that the undamaged file's
// conversion does not give.
std::string first_new_warning(const Survey& survey, int mode, const Outcome& outcome, bool read_only = false) {
  // Messages are compared as whole strings. A warning the undamaged file also gives is not new,
  // even when it now comes more often; an empty result means that there is no new one.
  const std::vector<std::string>& before = survey.undamaged_warnings[mode];
  const size_t end = read_only ? std::min(outcome.read_warnings, outcome.warnings.size()) : outcome.warnings.size();
  for (size_t i = 0; i < end; ++i)
    if (std::find(before.begin(), before.end(), outcome.warnings[i]) == before.end()) return outcome.warnings[i];
  return {};
}

// The anchored entries a piece of kind 521 lists: (class, uid) in order.
std::vector<std::pair<uint32_t, uint32_t>> anchored_entries(indd::ReaderContext& context, uint32_t piece) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  auto chunk = context.read_indd_record_chunk(piece, kPieceRecords);
  if (!chunk) return out;
  indd::ObjectCursor c = context.cursor(*chunk);
  auto kind = c.read_u32();
  // The first word has to be the expected kind; the word after it is read only to step over it.
  if (!kind || *kind != kAnchoredRecords || !c.read_u32()) return out;
  auto count = c.read_u16();
  for (uint16_t i = 0; count && i < *count; ++i) {
    auto size = c.read_u32();
    if (!size) break;
    // Each record is cut out by its own size and read with its own cursor, so a record that is too
    // short ends its own list of pairs without shifting where the next record starts.
    auto bytes = c.read_bytes(*size);
    if (!bytes) break;
    indd::ObjectCursor r = context.cursor(*bytes);
    if (!r.read_u32()) continue;
    auto n = r.read_u16();
    for (uint16_t k = 0; n && k < *n; ++k) {
      auto object_class = r.read_u32();
      auto uid = r.read_u32();
      if (!object_class || !uid) break;
      out.emplace_back(*object_class, *uid);
    }
  }
  return out;
}

// The kind of a piece's records (chunk 610); 0 when it has none.
uint32_t piece_kind(const indd::ObjectData& object) {
  // Read by hand in the object's byte order. A chunk too short for a word counts as no kind, which
  // matches neither of the kinds survey() asks for.
  auto chunk = object.chunk(kPieceRecords);
  if (!chunk || chunk->size() < 4) return 0;
  const auto& b = *chunk;
  return object.big_endian() ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                             : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

// Reads what the story reader reads for one anchored entry, as it reads it.
void read_entry(indd::ReaderContext& context, uint32_t object_class, uint32_t uid) {
  // The results are thrown away on purpose: survey() calls this with a context that logs reads,
  // and the set of objects touched is what it wants. A case that reads less than the story reader
  // does would leave objects out of the entry's owners.
  switch (object_class) {
    case 591:
    case 41994: break;
    // This 610 is an object class; the equal value of kPieceRecords is a chunk tag.
    case 610: {
      (void)context.chunk(uid, 10240);
      if (auto items = context.read_uid_list_after_header(uid, 712))
        for (uint32_t item : *items) (void)indd::read_indd_item_tree(context, item, std::nullopt);
      break;
    }
    case 10245: (void)context.chunk(uid, 140822); break;
    case 42025: (void)context.read_indd_record_chunk(uid, 42002); break;
    case 46673: (void)indd::read_indd_table(context, uid); break;
    case 77830: (void)context.chunk(uid, 77833); break;
    case 79164: {
      std::optional<uint32_t> target;
      auto primary = context.chunk(uid, 79147);
      if (primary && *primary && (*primary)->size() >= 4) {
        // The first chunk wins whenever it holds at least a word, even if that word is 0. The
        // second is tried only when the first is absent or too short, and it needs 12 bytes
        // because the word is read at byte 8.
        target = indd::read_chunk_u32(context.big_endian(), **primary).value_or(0);
      } else if (auto secondary = context.chunk(uid, 79134); secondary && *secondary && (*secondary)->size() >= 12) {
        target = *indd::read_u32_at(context.big_endian(), **secondary, 8);
      }
      if (target && *target) (void)indd::read_indd_object_name(context, *target, 79108);
      break;
    }
    // An object of another class is still read once, so that it appears in the log.
    default: (void)context.object(uid); break;
  }
}

}  // namespace

// Gives the first part in survey order that holds the byte, or null. The object data parts come
// before the database entries made from them. The pointer is into survey.parts and goes stale when
// that list changes.
const Part* part_at(const Survey& survey, uint64_t offset) {
  for (const Part& p : survey.parts)
    for (const Run& r : p.runs)
      if (offset >= r.offset && offset < r.offset + r.length) return &p;
  return nullptr;
}

std::string role_text(Role role) {
  switch (role) {
    case Role::Root: return "root object";
    case Role::Story: return "story";
    case Role::TextStrand: return "text strand";
    case Role::FormattingStrand: return "formatting strand";
    case Role::TextPiece: return "text piece";
    case Role::FormattingPiece: return "formatting piece";
    case Role::Entry: return "anchored entry";
    case Role::Frame: return "frame object";
    case Role::Page: return "page";
    case Role::Container: return "spread or layer object";
    case Role::Other: return "other object";
  }
  return "part";
}

std::string kind_text(Kind kind) {
  switch (kind) {
    case Kind::Data: return "data";
    case Kind::RecordHeader: return "record header";
    case Kind::SlotWord: return "slot word";
    case Kind::SegmentEntry: return "segment entry";
    case Kind::ClassEntry: return "class entry";
  }
  return "bytes";
}

// Groups mutants in the report and bytes in sample(): it leaves out uid and class, so all text
// pieces' data, for example, falls under one key.
std::string part_key(const Part& part) { return role_text(part.role) + " (" + kind_text(part.kind) + ")"; }

// Keeps letters and digits and drops everything else, without changing case. Spacing, quotes and
// hyphens that the output sets differently from the source therefore do not count as lost text.
std::string fold(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();)
    if (const char32_t c = support::decode_utf8(text, pos); support::is_alphanumeric(c)) support::append_utf8(out, c);
  return out;
}

std::string docx_text(const std::vector<uint8_t>& docx) {
  // An archive that does not open gives an empty text, which judge() then sees as every paragraph
  // missing.
  auto zip = support::ZipReader::open(docx);
  if (!zip) return {};
  std::vector<const support::ZipEntryInfo*> parts;
  for (const support::ZipEntryInfo& e : zip->entries()) {
    const std::string_view name = e.name;
    if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml" ||
        name.starts_with("word/header") || name.starts_with("word/footer"))
      parts.push_back(&e);
  }
  // The main document goes first, and the stable sort leaves the other parts in archive order.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto* a, const auto* b) { return (a->name == "word/document.xml") > (b->name == "word/document.xml"); });
  std::string out;
  for (const support::ZipEntryInfo* e : parts) {
    auto bytes = zip->read(*e, 1u << 30);
    if (!bytes) continue;
    const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
      // Five characters are enough to tell the tags apart: "w:t>" and "w:t " are text, while
      // "w:tbl", "w:tab" and "w:tc>" fail both tests.
      std::string_view tag = xml.substr(at + 1, 5);
      if (tag.starts_with("/w:p>")) {
        // The bar marks the end of a paragraph. fold() keeps no bars, so a searched text cannot
        // match across two paragraphs.
        out += '|';
      } else if (tag.starts_with("w:t>") || tag.starts_with("w:t ")) {
        const size_t open_end = xml.find('>', at);
        // A self-closing text element has no closing tag of its own; searching for one would take
        // in the markup up to the next element's.
        if (open_end == std::string_view::npos || xml[open_end - 1] == '/') continue;
        const size_t close = xml.find("</w:t>", open_end);
        if (close == std::string_view::npos) break;
        std::string text(xml.substr(open_end + 1, close - open_end - 1));
        // Entities stand for markup characters only.
        for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp)) {
          const size_t semi = text.find(';', amp);
          // Removing the entity agrees with fold(), which drops the characters it stands for:
          // "A&amp;B" gives "AB", as "A&B" does in the story. Without a semicolon the rest of the
          // text goes.
          text.erase(amp, semi == std::string::npos ? std::string::npos : semi - amp + 1);
        }
        out += fold(text);
        // Resumes at the closing tag, so the text just taken is not scanned again.
        at = close;
      }
    }
    out += '|';
  }
  return out;
}

// Works in a fixed order: the root's list, the stories with their strands, pieces and entries, the
// frames and spreads, the database entries of all those objects, and last the undamaged
// conversions. The order matters because an object keeps the role it is first given. Any error
// here ends the survey, since damage cannot be judged against a file that does not convert
// undamaged.
std::expected<Survey, std::string> survey(std::string name, std::vector<uint8_t> file) {
  Survey out;
  out.name = std::move(name);
  out.file = std::move(file);
  // Opened on out.file, as the parameter has been moved from. The survey keeps these bytes, and
  // mutants are made from them.
  auto opened = indd::InddDatabase::open(out.file);
  if (!opened) return std::unexpected(opened.error().display());
  const indd::InddDatabase& db = opened->database;
  const uint32_t major = opened->master.major_version, minor = opened->master.minor_version;
  auto fresh = [&](const indd::InddDatabase& over) {
    indd::ReaderContext context(over);
    context.major_version = major;
    return context;
  };

  indd::ReaderContext reader = fresh(db);
  auto document = indd::read_indd_document(reader, major, minor);
  if (!document) return std::unexpected("the undamaged file does not read: " + document.error().display());

  std::map<uint32_t, size_t> part_of;  // uid -> index in out.parts
  auto add = [&](Role role, uint32_t uid, uint32_t story, uint64_t path_end) -> std::expected<Part*, std::string> {
    // An object gets one part however many stories use it: later calls add the story and leave
    // role, runs and path_end as they were. The pointer returned is into out.parts, so the next
    // call that adds a part may invalidate it.
    if (auto known = part_of.find(uid); known != part_of.end()) {
      std::vector<uint32_t>& stories = out.parts[known->second].stories;
      if (std::find(stories.begin(), stories.end(), story) == stories.end()) stories.push_back(story);
      return &out.parts[known->second];
    }
    auto runs = object_runs(db, uid);
    if (!runs) return std::unexpected(runs.error());
    // The index has to be taken before the push, while the size is still the new part's place.
    part_of.emplace(uid, out.parts.size());
    out.parts.push_back(new_part(role, uid, db.class_of(uid).value_or(0), {story}, std::move(*runs), path_end));
    return &out.parts.back();
  };

  // The story list: the chunk of the root object, its header and the headers of the root's
  // other chunks with it. Damage to them, or to the root's entries in the database, costs the
  // root object: the stories its frames name, or that the class table holds, are read without it.
  auto root = reader.object(kRoot);
  if (!root) return std::unexpected(root.error().display());
  const uint64_t list_end = chunk_end(**root, kStoryList);
  if (list_end == 0) return std::unexpected("the root object has no story list");
  auto root_runs = object_runs(db, kRoot);
  if (!root_runs) return std::unexpected(root_runs.error());
  auto story_uids = reader.read_uid_list(kRoot, kStoryList);
  if (!story_uids) return std::unexpected(story_uids.error().display());
  // The root part names every story but gets its runs below, because only some of the root's bytes
  // belong to it: the headers of all its chunks and the content of the story list.
  Part list = new_part(Role::Root, kRoot, db.class_of(kRoot).value_or(0), *story_uids, {}, 0);
  uint64_t list_header = 0;
  for (const auto& [at, tag] : chunk_headers(**root)) {
    // Only the first chunk with this tag counts as the list; its header and content are added
    // together after the loop.
    if (tag == kStoryList && list_header == 0) list_header = at;
    if (tag != kStoryList)
      for (const Run& r : slice(*root_runs, at, at + 8)) list.runs.push_back(r);
  }
  for (const Run& r : slice(*root_runs, list_header, list_end)) list.runs.push_back(r);
  // The list's own run was added last although it may lie between the others, so the runs are put
  // back in data order.
  std::sort(list.runs.begin(), list.runs.end(), [](const Run& a, const Run& b) { return a.position < b.position; });
  std::sort(list.stories.begin(), list.stories.end());
  list.stories.erase(std::unique(list.stories.begin(), list.stories.end()), list.stories.end());
  // Holds because this is the first part pushed; the push has to follow directly.
  part_of.emplace(kRoot, 0);
  out.parts.push_back(std::move(list));

  // Each story, its strands and their pieces, as the story reader reads them; a text piece with
  // where its text lies in the story's.
  auto logged_read = [&](auto&& read) {
    // The log goes on a copy of the database, so each call gets the uids read by its own callback
    // and nothing from reads made elsewhere.
    indd::InddDatabase logged = db;
    logged.read_log = std::make_shared<indd::ReadLog>();
    indd::ReaderContext own = fresh(logged);
    (void)read(own);
    return logged.read_log->uids;
  };
  std::map<uint32_t, const indd::InddStory*> records;
  for (const indd::InddStory& record : document->story_records) records.emplace(record.uid, &record);
  for (uint32_t story : *story_uids) {
    indd::ReaderContext own = fresh(db);
    // Collects the uids in the order the story reader reads them. The loop below takes the first
    // as the story itself and expects a text strand before its pieces.
    std::vector<uint32_t> read;
    (void)indd::read_indd_stories(own, story, &read);
    // UTF-16 offsets of the story's stored positions: characters beyond the BMP take two.
    std::vector<uint64_t> astral;  // stored positions of such characters, ascending
    if (auto found = records.find(story); found != records.end()) {
      std::vector<const indd::InddStyleRange*> all;
      const indd::InddStory& r = *found->second;
      for (const auto& range : r.style_ranges) all.push_back(&range);
      for (const auto& [at, f] : r.footnotes)
        for (const auto& range : f.style_ranges) all.push_back(&range);
      for (const auto& [at, n] : r.notes)
        for (const auto& range : n.style_ranges) all.push_back(&range);
      for (const auto& [at, t] : r.tables)
        for (const auto& cell : t.cells)
          for (const auto& range : cell.content) all.push_back(&range);
      // The counting below needs ascending order, as footnotes, notes and table cells are gathered
      // in separate groups although their text shares the story's positions.
      std::sort(all.begin(), all.end(), [](const auto* a, const auto* b) { return a->start < b->start; });
      for (const indd::InddStyleRange* range : all) {
        uint64_t unit = range->start;
        for (size_t pos = 0; pos < range->text.size();) {
          const char32_t c = support::decode_utf8(range->text, pos);
          // Subtracting the characters found so far turns UTF-16 units into stored positions. In
          // "a😀b😀" the two pairs start at units 1 and 4, which gives stored positions 1 and 4 - 1
          // = 3.
          if (c > 0xFFFF) astral.push_back(unit - astral.size());
          unit += c > 0xFFFF ? 2 : 1;
        }
      }
    }
    auto units = [&](uint64_t position) {
      // The reverse step adds one for each such character before the position. With astral
      // positions 1 and 3, stored position 3 becomes unit 4 and stored position 4 becomes unit 6.
      return position + (std::lower_bound(astral.begin(), astral.end(), position) - astral.begin());
    };
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> piece_text;  // piece -> stored positions
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (size_t i = 0; i < read.size(); ++i) {
      auto object = own.object(read[i]);
      if (!object) continue;
      Role role = Role::Story;
      uint64_t path_end = 0;
      bool holds_entries = false;
      if (i == 0) {
        // Damage behind the strand list does not cut the way from the story to its text, so
        // charge() counts only positions below this end.
        path_end = chunk_end(**object, kStrandList);
      } else if ((*object)->chunk(kPieceRecords)) {
        const uint32_t kind = piece_kind(**object);
        // A piece is a text piece only if a text strand read earlier lists it, since that strand
        // also gives its text range. All others with piece records count as formatting.
        role = piece_text.contains(read[i]) ? Role::TextPiece : Role::FormattingPiece;
        holds_entries = kind == kAnchoredRecords || kind == kOwnerRecords;
        if (kind == kAnchoredRecords)
          for (const auto& entry : anchored_entries(own, read[i])) entries.push_back(entry);
      } else {
        const bool text = (*object)->class_code() == kTextStrandClass;
        role = text ? Role::TextStrand : Role::FormattingStrand;
        holds_entries = (*object)->class_code() == 520u || (*object)->class_code() == 675u;
        if (text) {
          path_end = chunk_end(**object, kPieceList);
          if (auto pieces = (*object)->chunk(kPieceList); pieces && pieces->size() >= 2) {
            indd::ObjectCursor c = own.cursor(*pieces);
            // The size check above guarantees the two bytes, so the value is there to take.
            const uint16_t count = *c.read_u16();
            uint64_t start = 0;
            for (uint16_t k = 0; k < count; ++k) {
              auto length = c.read_u32();
              auto piece = c.read_u32();
              if (!length || !piece) break;
              // Lengths add up to the ranges: pieces of 100 and 50 characters lie at stored
              // positions 0 to 100 and 100 to 150, converted to units here. A piece listed twice
              // keeps its first range.
              piece_text.emplace(*piece, std::pair{units(start), units(start + *length)});
              start += *length;
            }
          }
        }
      }
      auto added = add(role, read[i], story, path_end);
      if (!added) return std::unexpected(added.error());
      (*added)->holds_entries = holds_entries;
      if (role == Role::TextPiece) std::tie((*added)->first, (*added)->last) = piece_text.at(read[i]);
    }
    // The objects the anchored entries name, with those read for each: the owners whose text
    // each may cost.
    for (const auto& [object_class, uid] : entries) {
      std::set<uint32_t> objects = logged_read([&, object_class = object_class, uid = uid](indd::ReaderContext& c) {
        read_entry(c, object_class, uid);
        return 0;
      });
      // The entry's own uid belongs in the set even if reading it logged nothing. The root is
      // taken out because it already has its part.
      objects.insert(uid);
      objects.erase(kRoot);
      for (uint32_t object : objects) {
        // An object known as a story, strand or piece keeps that role; only entry parts collect
        // more owners.
        if (auto known = part_of.find(object); known != part_of.end() && out.parts[known->second].role != Role::Entry)
          continue;
        if (!db.has_object(object)) continue;
        auto added = add(Role::Entry, object, story, 0);
        if (!added) return std::unexpected(added.error());
        std::vector<uint32_t>& owners = (*added)->owners;
        // Each object read for the entry gets the whole set as owners, so damage to one of them
        // may cost the text owned by any of the others. Objects shared by several entries gather
        // the owners of them all.
        owners.insert(owners.end(), objects.begin(), objects.end());
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
      }
    }
  }

  // The frames that show a story (on spreads and anchored in stories and their tables) and the
  // objects read with each, read alone with a log of what was read; then the spreads they stand
  // on, with the objects read for a spread but for none of its items (its pages among them),
  // and the layers of the frames.
  const std::set<uint32_t> listed(story_uids->begin(), story_uids->end());
  // The callback keeps a reference to the item, so it has to be used while the document's items
  // are alive. Only items on a spread are read with a layer.
  auto read_item = [](const indd::InddPageItem& item) {
    return [&item](indd::ReaderContext& own) {
      return indd::read_indd_item_tree(own, item.uid, item.on_spread ? std::optional<uint32_t>(item.layer_uid) : std::nullopt);
    };
  };
  auto add_all = [&](Role role, const std::set<uint32_t>& uids, uint32_t story) -> std::expected<void, std::string> {
    for (uint32_t uid : uids) {
      if (uid == kRoot) continue;
      const Role as = role == Role::Container && db.class_of(uid) == kPageClass ? Role::Page : role;
      // The first role stands, so a frame object is not turned into a container when its spread is
      // handled later.
      if (auto known = part_of.find(uid); known != part_of.end() && out.parts[known->second].role != as) continue;
      if (!db.has_object(uid)) continue;
      if (auto added = add(as, uid, story, 0); !added) return std::unexpected(added.error());
    }
    return {};
  };
  for (const auto* spreads : {&document->spreads, &document->master_spreads})
    for (const indd::InddSpread& spread : *spreads) {
      std::vector<std::pair<const indd::InddPageItem*, uint32_t>> frames;
      collect_frames(spread.items, frames);
      // Frames of stories outside the root's list are dropped, and a spread left with none adds no
      // parts.
      std::erase_if(frames, [&](const auto& f) { return !listed.contains(f.second); });
      if (frames.empty()) continue;
      for (const auto& [item, story] : frames)
        if (auto added = add_all(Role::Frame, logged_read(read_item(*item)), story); !added)
          return std::unexpected(added.error());
      std::set<uint32_t> own = logged_read([&](indd::ReaderContext& c) { return indd::read_indd_spreads(c, spread.uid); });
      for (const indd::InddPageItem& item : spread.items)
        for (uint32_t uid : logged_read(read_item(item))) own.erase(uid);
      // The layers go in after the erasing above, which may have removed them, since each item on
      // a spread is read together with its layer.
      for (const indd::InddPageItem& item : spread.items)
        if (item.on_spread) own.insert(item.layer_uid);
      for (const auto& [item, story] : frames)
        if (auto added = add_all(Role::Container, own, story); !added) return std::unexpected(added.error());
    }
  for (const indd::InddStory& record : document->story_records) {
    std::vector<std::pair<const indd::InddPageItem*, uint32_t>> frames;
    for (const auto& [at, items] : record.anchored_items) collect_frames(items, frames);
    for (const auto& [at, table] : record.tables)
      for (const indd::InddTableCell& cell : table.cells) collect_frames(cell.items, frames);
    for (const auto& [item, story] : frames)
      if (listed.contains(story))
        if (auto added = add_all(Role::Frame, logged_read(read_item(*item)), story); !added)
          return std::unexpected(added.error());
  }

  // Of every object, its entries in the database: the header and slot word of each record that
  // holds its data, its segment entries and its class entry. Each costs what the whole object
  // may cost: an object no story depends on, nothing.
  const Entries entries = tree_entries(db, opened->master);
  // A copy, because the loop below appends to out.parts while it goes through these. Objects no
  // story depends on join the copy alone, so their entries in the database become parts but their
  // data does not.
  std::vector<Part> bases = out.parts;
  std::set<uint32_t> others;
  for (const auto& [uid, object_class] : db.class_table) others.insert(uid);
  for (const indd::SegmentEntry& segment : db.segments) others.insert(segment.uid);
  for (uint32_t uid : others)
    if (!part_of.contains(uid)) bases.push_back(new_part(Role::Other, uid, db.class_of(uid).value_or(0), {}, {}, 0));
  for (const Part& base : bases) {
    auto structural = [&](Kind kind, std::vector<Run> runs) {
      if (runs.empty()) return;
      // The copy takes over stories, text range and owners from the object's part, which is how
      // the entry comes to cost the same as the object.
      Part part = base;
      part.kind = kind;
      part.runs = std::move(runs);
      if (base.role == Role::Story || base.role == Role::TextStrand) part.path_end = kWhole;
      out.parts.push_back(std::move(part));
    };
    auto [headers, slots] = record_runs(db, base.uid);
    structural(Kind::RecordHeader, std::move(headers));
    structural(Kind::SlotWord, std::move(slots));
    std::vector<Run> segment_runs, class_runs;
    auto first = std::lower_bound(db.segments.begin(), db.segments.end(), base.uid,
                                  [](const indd::SegmentEntry& s, uint32_t u) { return s.uid < u; });
    // Only entries found under the same four values in the tree pages get a run, and it covers all
    // 16 bytes of the entry.
    for (auto it = first; it != db.segments.end() && it->uid == base.uid; ++it)
      if (auto at = entries.segments.find({it->uid, it->segment, it->length, it->page}); at != entries.segments.end())
        segment_runs.push_back({at->second, 0, 16});
    if (auto at = entries.classes.find(base.uid); at != entries.classes.end())
      for (uint64_t offset : at->second) class_runs.push_back({offset, 0, 16});
    structural(Kind::SegmentEntry, std::move(segment_runs));
    structural(Kind::ClassEntry, std::move(class_runs));
  }
  for (Part& part : out.parts) std::sort(part.stories.begin(), part.stories.end());

  // The stories' texts as the undamaged output holds them: the paragraphs it shows in each mode,
  // how often, and which paragraphs hold each text. A paragraph whose text lies inside another
  // one's is not told from it and left out.
  const MemoryFile undamaged_file(out.file);
  // Index 0 is flow mode and index 1 page mode; all arrays by mode in this code use that order.
  std::array<Outcome, 2> undamaged{convert_file(undamaged_file, false), convert_file(undamaged_file, true)};
  for (int mode = 0; mode < 2; ++mode) {
    if (undamaged[mode].failed) return std::unexpected("the undamaged file does not convert: " + undamaged[mode].error);
    out.undamaged_warnings[mode] = undamaged[mode].warnings;
  }
  for (uint32_t uid : *story_uids) {
    StoryText story{uid, {}, {}, false};
    if (auto found = records.find(uid); found != records.end()) {
      const indd::InddStory& r = *found->second;
      add_paragraphs(r.style_ranges, uid, story.paragraphs);
      // The owner is the footnote's, note's or table's own uid, while the story's text above has
      // the story's. allowed() uses the difference to tell the text of anchored entries from the
      // story's own.
      for (const auto& [at, f] : r.footnotes) add_paragraphs(f.style_ranges, f.uid, story.paragraphs);
      for (const auto& [at, n] : r.notes) add_paragraphs(n.style_ranges, n.uid, story.paragraphs);
      for (const auto& [at, t] : r.tables)
        for (const auto& cell : t.cells) add_paragraphs(cell.content, t.uid, story.paragraphs);
      // Asks for any text at all, unlike the paragraph list, which leaves short ones out. A story
      // with text may therefore have no paragraphs.
      story.has_text = std::any_of(r.style_ranges.begin(), r.style_ranges.end(), [](const auto& s) { return !s.text.empty(); });
    }
    out.stories.push_back(std::move(story));
  }
  choose_checked(out, {undamaged[0].text, undamaged[1].text});
  return out;
}

void choose_checked(Survey& survey, const std::array<std::string, 2>& undamaged_text) {
  std::set<std::string> texts;
  for (const StoryText& story : survey.stories)
    for (const Paragraph& p : story.paragraphs) texts.insert(p.text);
  auto inside_another = [&](const std::string& text) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& other) {
      // Only longer texts count, so a text repeated in several places stays: it is one member of
      // the set. "chapter" is left out beside "chapterone", because counting it in the output
      // would count the longer text too.
      return other.size() > text.size() && other.find(text) != std::string::npos;
    });
  };
  for (int mode = 0; mode < 2; ++mode) {
    // The earlier choice is cleared first, so this can be called again on the same survey with
    // other output texts.
    survey.shown[mode].clear();
    survey.held[mode].clear();
  }
  for (size_t s = 0; s < survey.stories.size(); ++s) {
    StoryText& story = survey.stories[s];
    for (int mode = 0; mode < 2; ++mode) story.checked[mode].clear();
    for (size_t i = 0; i < story.paragraphs.size(); ++i) {
      const std::string& text = story.paragraphs[i].text;
      if (inside_another(text)) continue;
      for (int mode = 0; mode < 2; ++mode) {
        const size_t shown = occurrences(undamaged_text[mode], text);
        // A text the undamaged output does not show in this mode cannot be missed there, so it is
        // checked only in modes that show it.
        if (shown == 0) continue;
        story.checked[mode].push_back(i);
        survey.shown[mode][text] = shown;
        // Holders are pairs of story index and paragraph index, not uids. They stay valid only as
        // long as the stories and their paragraphs are not reordered.
        survey.held[mode][text].emplace_back(s, i);
      }
    }
  }
}

namespace {

// The byte changed by xor 0x80, to 0x00, to 0xff and by +1, those that change it, once each.
void add_changes(const Survey& survey, uint64_t offset, std::vector<Mutant>& out) {
  // The number of mutants depends on the byte. 0x80 gives 0x00, 0xff and 0x81; 0xff gives 0x7f and
  // 0x00 only, because +1 wraps round to 0x00 again.
  const uint8_t old = survey.file[offset];
  std::vector<uint8_t> values;
  for (uint8_t v : {static_cast<uint8_t>(old ^ 0x80), uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(old + 1)})
    if (v != old && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  for (uint8_t v : values) out.push_back({offset, v});
}

}  // namespace

std::vector<Mutant> mutants(const Survey& survey, uint64_t stride) {
  // The set puts bytes in file order and counts a byte held by several parts once.
  std::set<uint64_t> offsets;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs)
      for (uint64_t k = 0; k < run.length; ++k) offsets.insert(run.offset + k);
  std::vector<Mutant> out;
  uint64_t index = 0;
  for (uint64_t offset : offsets) {
    // Takes every stride-th byte, not every stride-th mutant: a stride of 3 takes the bytes with
    // index 0, 3, 6 and so on, each with all its changes. A stride of 0 acts as 1.
    if (index++ % std::max<uint64_t>(stride, 1) != 0) continue;
    add_changes(survey, offset, out);
  }
  return out;
}

std::vector<Mutant> sample(const Survey& survey, uint64_t per_kind) {
  std::map<std::string, std::set<uint64_t>> by_kind;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs)
      for (uint64_t k = 0; k < run.length; ++k) by_kind[part_key(part)].insert(run.offset + k);
  std::set<uint64_t> offsets;
  for (const auto& [kind, bytes] : by_kind) {
    // Spreads the choice evenly over each kind. The division rounds down, so a kind may give more
    // than asked: 1000 bytes at 300 per kind give step 3 and 334 bytes. A kind with fewer bytes
    // than asked is taken whole.
    const uint64_t step = std::max<uint64_t>(1, bytes.size() / std::max<uint64_t>(per_kind, 1));
    uint64_t index = 0;
    for (uint64_t offset : bytes)
      if (index++ % step == 0) offsets.insert(offset);
  }
  std::vector<Mutant> out;
  for (uint64_t offset : offsets) {
    add_changes(survey, offset, out);
  }
  return out;
}

namespace {

// What the damage of one mutant may cost a story.
struct Cost {
  bool whole = false;                                    // all its text
  std::vector<std::pair<uint64_t, uint64_t>> pieces;     // the text of these pieces
  std::set<uint32_t> owners;                             // the text these owners own
  bool owned = false;                                    // the text every entry owns
  bool edited = false;                                   // a byte of its text was changed
  // `edited` is left out because charge() sets it only together with a piece.
  bool any() const { return whole || !pieces.empty() || !owners.empty() || owned; }
};

// Charges the stories that depend on the part with what damage to it may cost them: to its data
// at `position`, or (`whole_object`) to the object as a whole.
void charge(const Part& part, uint64_t position, bool whole_object, std::map<uint32_t, Cost>& costs) {
  for (uint32_t story : part.stories) {
    // This creates an entry even for roles that cost nothing; its any() is false, so the story
    // still counts as untouched.
    Cost& cost = costs[story];
    switch (part.role) {
      case Role::Story:
      case Role::TextStrand:
        // Data behind path_end is not on the way to the text, so a change there allows no loss.
        if (whole_object || position < part.path_end) cost.whole = true;
        break;
      case Role::TextPiece:
        cost.pieces.emplace_back(part.first, part.last);
        // Only a change in the piece's data can leave its text in place with a letter altered.
        // Damage to a header or entry concerns the object as a whole.
        if (!whole_object && part.kind == Kind::Data) cost.edited = true;
        break;
      case Role::Entry: cost.owners.insert(part.owners.begin(), part.owners.end()); break;
      case Role::FormattingStrand:
      case Role::FormattingPiece:
        if (part.holds_entries) cost.owned = true;
        break;
      // Root, frame, page, container and other objects allow no loss of text. If a story
      // disappears through them, judge() calls it a violation unless the notes put the story out
      // of sight.
      default: break;
    }
  }
}

bool allowed(const Cost& cost, const Paragraph& p, uint32_t story) {
  if (cost.whole) return true;
  // Both ranges exclude their end. A piece covering 100 to 200 overlaps a paragraph from 190 to
  // 210 but not one that starts at 200.
  for (auto [first, last] : cost.pieces)
    if (p.first < last && first < p.last) return true;
  // `owned` covers the text of any entry but leaves out the story's own text, whose owner is the
  // story itself.
  return cost.owners.contains(p.owner) || (cost.owned && p.owner != story);
}

}  // namespace

// Settles the cases in order: a throw is always a violation, a returned error is weighed against
// the cost of every story, and only a successful conversion has its text compared. An empty result
// means that nothing worth reporting happened.
std::vector<Finding> judge(const Survey& survey, const Mutant& mutant, int mode, const Outcome& outcome) {
  // What the damage may cost each story: the parts holding the byte, and where the byte is in a
  // segment or class entry's uid, the object that uid now names.
  std::map<uint32_t, Cost> costs;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs) {
      if (mutant.offset < run.offset || mutant.offset >= run.offset + run.length) continue;
      const bool entry = part.kind == Kind::SegmentEntry || part.kind == Kind::ClassEntry;
      charge(part, run.position + (mutant.offset - run.offset), part.kind != Kind::Data, costs);
      // Only bytes 4 to 7 of an entry, its uid, can make it name another object; changes to the
      // other words are covered by the charge above.
      if (!entry || mutant.offset - run.offset < 4 || mutant.offset - run.offset >= 8) continue;
      std::array<uint8_t, 4> word{};
      for (int i = 0; i < 4; ++i) word[i] = survey.file[run.offset + 4 + i];
      // The new uid is the old one with this byte replaced: 05 00 00 00 with 06 written to its
      // first byte names object 6. The entry may then stand in for object 6's own, so that object
      // is charged as a whole too.
      word[mutant.offset - run.offset - 4] = mutant.value;
      const uint32_t named = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
      for (const Part& other : survey.parts)
        if (other.uid == named && other.kind == Kind::Data) charge(other, 0, true, costs);
    }
  // Returns a copy, and an empty cost for stories the damage does not reach, without adding them
  // to the map.
  auto cost_of = [&](uint32_t story) {
    static const Cost none;
    auto found = costs.find(story);
    return found == costs.end() ? none : found->second;
  };

  if (outcome.threw) return {{"throws", true, 0}};
  if (outcome.failed) {
    // The run may fail only when every story that holds text may lose all of it.
    bool any_text = false;
    for (const StoryText& story : survey.stories) {
      if (!story.has_text) continue;
      any_text = true;
      const Cost cost = cost_of(story.uid);
      // any() is needed beside the test of the paragraphs: for a story with only short texts the
      // list is empty and all_of would hold, although the damage never touched it.
      const bool all = cost.whole || (cost.any() && std::all_of(story.paragraphs.begin(), story.paragraphs.end(),
                                                                 [&](const Paragraph& p) { return allowed(cost, p, story.uid); }));
      if (!all) return {{"fails, though text outside the damage reads", true, story.uid}};
    }
    if (!any_text) return {{"fails, though the document holds no text the damage touched", true, 0}};
    return {{"fails, all its text damaged", false, 0}};
  }

  auto noted = [&](const std::string& id) {
    return std::any_of(outcome.notes.begin(), outcome.notes.end(), [&](const std::string& n) {
      return n.find("story " + id + " is on the pasteboard") != std::string::npos ||
             n.find("story " + id + " is only on hidden layers") != std::string::npos ||
             n.find("story " + id + " is not referenced by any page frame") != std::string::npos;
    });
  };
  // The notes may give the uid in decimal or as "u" with hexadecimal digits, so both forms are
  // tried.
  auto noted_story = [&](uint32_t story) { return noted(std::to_string(story)) || noted("u" + indd::hex_lower(story)); };

  std::vector<Finding> out;
  // Per checked text: the paragraphs the damage may cost and those it may not; the output must
  // show the text as often as the undamaged one, less the share of the paragraphs it may cost.
  std::u32string scalar_text;  // the output as scalars, where a changed letter is allowed for
  std::set<uint32_t> lost;          // stories that lost text the damage may cost
  std::set<uint32_t> lost_outside;  // stories that lost text the damage may not cost
  uint64_t shown_before = 0, shown_after = 0;
  bool changed_letter = false;  // a paragraph found with one character changed
  for (const auto& [text, holders] : survey.held[mode]) {
    const uint64_t before = survey.shown[mode].at(text), after = occurrences(outcome.text, text);
    shown_before += before;
    shown_after += after;
    if (after >= before) continue;
    uint64_t may = 0;
    for (const auto& [s, i] : holders) {
      const StoryText& story = survey.stories[s];
      may += allowed(cost_of(story.uid), story.paragraphs[i], story.uid);
    }
    // The share is rounded up in favour of the damaged file. A text shown 3 times with 2 holders,
    // one of which may lose it, has a share of (3 * 1 + 1) / 2 = 2, so one copy left in the output
    // is enough.
    const uint64_t share = (before * may + holders.size() - 1) / holders.size();
    if (after + share < before) {
      // A text several stories hold (copies of one flyer) is short by the copies the output no
      // longer shows: those reported out of sight account for their share, and the loss is
      // theirs; otherwise it is the first holder's whose paragraph the damage may not cost.
      std::vector<uint32_t> out_of_sight_holders;
      for (const auto& [s, i] : holders) {
        const StoryText& story = survey.stories[s];
        if (!allowed(cost_of(story.uid), story.paragraphs[i], story.uid) && noted_story(story.uid))
          out_of_sight_holders.push_back(story.uid);
      }
      // This share is rounded down. With 4 copies, 4 holders, one that may be lost and two noted
      // out of sight, share is 1 and unseen is 2; one copy left makes 1 + 1 + 2 = 4, and the loss
      // goes to the two noted stories.
      const uint64_t unseen = (before * out_of_sight_holders.size()) / holders.size();
      if (!out_of_sight_holders.empty() && after + share + unseen >= before) {
        lost_outside.insert(out_of_sight_holders.begin(), out_of_sight_holders.end());
        continue;
      }
      for (const auto& [s, i] : holders) {
        const StoryText& story = survey.stories[s];
        if (!allowed(cost_of(story.uid), story.paragraphs[i], story.uid)) {
          lost_outside.insert(story.uid);
          break;
        }
      }
      continue;
    }
    // The shortfall is within the share, so it falls on the holders the damage may cost.
    for (const auto& [s, i] : holders) {
      const StoryText& story = survey.stories[s];
      const Cost cost = cost_of(story.uid);
      if (!allowed(cost, story.paragraphs[i], story.uid)) continue;
      if (cost.edited) {
        // Decoding the whole output is put off until a paragraph needs it, and done once for all
        // that follow.
        if (scalar_text.empty()) scalar_text = scalars(outcome.text);
        if (found_near(scalar_text, scalars(text))) {
          changed_letter = true;
          // A paragraph still there but for one letter is not lost, so no warning is asked for. It
          // also counts as shown text in the last check below.
          continue;
        }
      }
      lost.insert(story.uid);
    }
  }

  // A changed byte that puts a frame on the pasteboard or a layer out of sight (and with it the
  // stories anchored in its text), with no damage reported, is not told from a document made so:
  // the policy for those stands. What the writing warns of then (white text left without the box
  // that stood behind it) is the look of that document, no damage report.
  std::set<uint32_t> stories = lost;
  stories.insert(lost_outside.begin(), lost_outside.end());
  bool out_of_sight = true;  // every loss as on the pasteboard or a hidden layer
  for (uint32_t story : stories) {
    const std::string uid = std::to_string(story), ref = "u" + indd::hex_lower(story);
    // All warnings are searched, not just the new ones, and the uid has to appear in decimal after
    // "story" or "object".
    const bool named = std::any_of(outcome.warnings.begin(), outcome.warnings.end(), [&](const std::string& w) {
      return names_uid(w, "story", uid) || names_uid(w, "object", uid);
    });
    if (lost_outside.contains(story)) {
      // Both conditions are needed: a note that puts the story out of sight and no new warning
      // from reading. Once the reader reports damage, the loss is no longer explained by the note.
      if ((noted(uid) || noted(ref)) && first_new_warning(survey, mode, outcome, true).empty()) {
        out.push_back({"text lost, as on the pasteboard or a hidden layer", false, story});
        continue;
      }
      out_of_sight = false;
      // Apart: a story the damage did not touch at all, and text of a damaged story outside its
      // damaged piece or entry.
      out.push_back({cost_of(story).any() ? "text outside the damaged piece or entry lost" : "text of an untouched story lost",
                     true, story});
    }
    out_of_sight = false;
    // Text may be lost to damage only if a warning says so; a silent loss is a violation even
    // where the cost allows it.
    if (!named) {
      out.push_back({"text lost with no warning naming its story", true, story});
    } else if (!lost_outside.contains(story)) {
      const Cost cost = cost_of(story);
      out.push_back({std::string("text lost to damage of ") +
                         (cost.whole ? "its story's path" : !cost.pieces.empty() ? "its text piece" : "its anchored entry") +
                         ", named",
                     false, story});
    }
  }
  // A document whose text is all lost to damage fails: an empty "ok" never.
  if (shown_before > 0 && shown_after == 0 && !changed_letter) {
    if (out_of_sight)
      out.push_back({"ok with none of its text, as on the pasteboard or a hidden layer", false, 0});
    else
      out.push_back({"ok with none of its text", true, 0});
  }
  return out;
}

namespace {

// A message with its numbers and the converted file's path left out: "object N has no data".
std::string message_class(std::string_view message) {
  // Drops the prefix with the file's path, which would otherwise split equal messages: the path
  // contains the descriptor's number, and each worker has its own. The 10 is the length of " to
  // IDML: ".
  if (const size_t at = message.find(" to IDML: "); message.starts_with("converting INDD ") && at != std::string_view::npos)
    message.remove_prefix(at + 10);
  if (message.empty()) return "(no message)";
  std::string out;
  for (size_t i = 0; i < message.size();) {
    // Hexadecimal is tried first, or "0x1f3" would come out as "Nx" followed by pieces. "object
    // 0x1f3 at 20" becomes "object N at N", so messages that differ in numbers alone share a
    // class.
    if (message.substr(i).starts_with("0x")) {
      i += 2;
      while (i < message.size() && std::isxdigit(static_cast<unsigned char>(message[i]))) ++i;
      out += 'N';
    } else if (std::isdigit(static_cast<unsigned char>(message[i]))) {
      while (i < message.size() && std::isdigit(static_cast<unsigned char>(message[i]))) ++i;
      out += 'N';
    } else {
      out += message[i++];
    }
  }
  return out;
}

}  // namespace

Report run(const Survey& survey, const std::vector<Mutant>& mutants, const Options& options) {
  struct Judged {
    std::vector<std::pair<int, Finding>> findings;
    std::array<std::string, 2> message;
    std::array<double, 2> ms_by_mode{};
    bool paged = false;
    bool failed = false;
    double ms = 0;
  };
  // One slot per mutant, sized before the threads start. Each worker writes only the slots whose
  // index it drew, so the results need no lock and stay in the order of the mutants.
  std::vector<Judged> judged(mutants.size());
  std::atomic<size_t> next{0};
  std::mutex error_lock;
  std::string error;
  auto work = [&] {
    try {
      // Each worker damages a file of its own, as the changes are made in place.
      MemoryFile file(survey.file);
      for (size_t i = next++; i < mutants.size(); i = next++) {
        const Mutant& m = mutants[i];
        Judged& j = judged[i];
        file.put(m.offset, m.value);
        // Page mode is a second conversion, so only every page_every-th mutant gets it, starting
        // with the first; 0 turns it off.
        j.paged = options.page_every != 0 && i % options.page_every == 0;
        for (int mode = 0; mode < (j.paged ? 2 : 1); ++mode) {
          const auto start = std::chrono::steady_clock::now();
          const Outcome outcome = convert_file(file, mode == 1);
          j.ms_by_mode[mode] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          j.ms = std::max(j.ms, j.ms_by_mode[mode]);
          j.failed = j.failed || outcome.failed;
          j.message[mode] = outcome.failed ? outcome.error : first_new_warning(survey, mode, outcome);
          for (Finding& f : judge(survey, m, mode, outcome)) j.findings.emplace_back(mode, std::move(f));
        }
        // The next mutant needs an otherwise undamaged file, so the byte is put back before the
        // next index is drawn.
        file.put(m.offset, survey.file[m.offset]);
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(error_lock);
      error = e.what();
      // Makes the other workers find no more mutants, so they stop after the one in hand. When
      // several fail, the last error is the one kept.
      next = mutants.size();
    }
  };
  {
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread does the work too. With 0 or 1 threads asked for, no
    // other is started.
    for (unsigned t = 1; t < std::max(1u, options.threads); ++t) pool.emplace_back(work);
    work();
  }
  // The pool's scope has ended, so its threads have joined, and `error` and the results can be
  // read without the lock.
  if (!error.empty()) throw std::runtime_error(error);

  Report report;
  report.mutants = mutants.size();
  for (size_t i = 0; i < mutants.size(); ++i) {
    const Judged& j = judged[i];
    report.conversions += j.paged ? 2 : 1;
    report.failed += j.failed;
    report.slowest_ms = std::max(report.slowest_ms, j.ms);
    // A mode that was not run has a time of 0.
    for (int mode = 0; mode < 2; ++mode)
      if (j.ms_by_mode[mode] > options.slow_ms) report.slow.emplace_back(mutants[i], mode, j.ms_by_mode[mode]);
    // One line per mutant, such as "4096:ff 0/throws/0": offset and value, then mode, kind and
    // story for each finding. It holds no times, so two runs can be compared line by line.
    std::string verdict = std::to_string(mutants[i].offset) + ":" + hex_byte(mutants[i].value);
    // The part is dereferenced below, so each mutant has to lie inside the survey's parts, as
    // those from mutants() and sample() do.
    const Part* part = part_at(survey, mutants[i].offset);
    ++report.mutants_by_part[part_key(*part)];
    for (const auto& [mode, f] : j.findings) {
      verdict += " " + std::to_string(mode) + "/" + f.kind + "/" + std::to_string(f.story);
      const std::string key = f.kind + " — " + part_key(*part);
      const Example example{mutants[i], mode, f.story, part_label(*part), j.message[mode]};
      Tally& t = (f.violation ? report.violations : report.allowed)[key];
      ++t.count;
      // Counts go on past the limit; only the number of examples kept is bounded.
      if (t.examples.size() < options.examples) t.examples.push_back(example);
      if (!f.violation) continue;
      // Violations are counted a second time by their message with the numbers taken out, which
      // brings those with a likely common cause together.
      Tally& c = report.classes[key + " — " + message_class(j.message[mode])];
      ++c.count;
      if (c.examples.size() < options.examples) c.examples.push_back(example);
    }
    report.verdicts.push_back(std::move(verdict));
  }
  return report;
}

// Repeats one mutant alone and prints every message, for a closer look at a line of the report.
// The offset has to lie in the file, but unlike in run() it need not belong to a part. The file is
// dropped afterwards, so the byte is not put back.
std::string explain(const Survey& survey, const Mutant& mutant, int mode) {
  MemoryFile file(survey.file);
  file.put(mutant.offset, mutant.value);
  const Outcome outcome = convert_file(file, mode == 1);
  const Part* part = part_at(survey, mutant.offset);
  std::string out = "b[" + std::to_string(mutant.offset) + "]: " + hex_byte(survey.file[mutant.offset]) + " -> " +
                    hex_byte(mutant.value) + " in " + (part ? part_label(*part) : "no part") +
                    (mode == 1 ? ", page mode" : ", flow mode") + "\n";
  for (const Finding& f : judge(survey, mutant, mode, outcome))
    out += std::string(f.violation ? "  violation: " : "  allowed: ") + f.kind + " (story " + std::to_string(f.story) + ")\n";
  if (outcome.failed) out += "  fails: " + outcome.error + "\n";
  const std::vector<std::string>& before = survey.undamaged_warnings[mode];
  for (const std::string& w : outcome.warnings)
    if (std::find(before.begin(), before.end(), w) == before.end()) out += "  warning: " + w + "\n";
  for (const std::string& n : outcome.notes) out += "  note: " + n + "\n";
  return out;
}

std::string describe(const Survey& survey, const Report& report) {
  // A sum over parts: a byte that belongs to two parts counts twice here, while mutants() takes it
  // once.
  uint64_t bytes = 0;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs) bytes += run.length;
  std::string out = survey.name + ": " + std::to_string(survey.parts.size()) + " parts of " +
                    std::to_string(survey.stories.size()) + " stories, " + std::to_string(bytes) + " bytes; " +
                    std::to_string(report.mutants) + " mutants, " + std::to_string(report.conversions) +
                    " conversions, " + std::to_string(report.failed) + " failed; slowest " +
                    std::to_string(static_cast<uint64_t>(report.slowest_ms)) + " ms\n";
  out += "mutants per part:";
  for (const auto& [key, n] : report.mutants_by_part) out += " " + key + " " + std::to_string(n) + ";";
  out += "\n";
  auto list = [&](const char* title, const std::map<std::string, Tally>& tallies) {
    uint64_t total = 0;
    for (const auto& [kind, t] : tallies) total += t.count;
    out += std::string(title) + ": " + std::to_string(total) + "\n";
    for (const auto& [kind, t] : tallies) {
      out += "  " + std::to_string(t.count) + " " + kind + "\n";
      // Story 0 marks a finding about the whole document, so no story is printed for it.
      for (const Example& e : t.examples)
        out += "    b[" + std::to_string(e.mutant.offset) + "]: " + hex_byte(survey.file[e.mutant.offset]) + " -> " +
               hex_byte(e.mutant.value) + " in " + e.part + (e.mode == 1 ? ", page mode" : "") +
               (e.story ? ", story " + std::to_string(e.story) : "") +
               (e.message.empty() ? "" : ": " + e.message) + "\n";
    }
  };
  list("violations", report.violations);
  list("allowed", report.allowed);
  list("violations by message", report.classes);
  if (!report.slow.empty()) out += "slow conversions: " + std::to_string(report.slow.size()) + "\n";
  for (const auto& [m, mode, ms] : report.slow) {
    const Part* part = part_at(survey, m.offset);
    out += "  b[" + std::to_string(m.offset) + "]: " + hex_byte(survey.file[m.offset]) + " -> " + hex_byte(m.value) +
           " in " + (part ? part_label(*part) : "no part") + (mode == 1 ? ", page mode" : "") + ": " +
           std::to_string(static_cast<uint64_t>(ms)) + " ms\n";
  }
  return out;
}

// Lists what survey() found, without any mutants. Text ranges are in UTF-16 units, and a story
// with fewer checked paragraphs than paragraphs has some that the mode does not show or that lie
// inside a longer text.
std::string describe_parts(const Survey& survey) {
  std::string out;
  for (const Part& part : survey.parts) {
    uint64_t bytes = 0;
    for (const Run& run : part.runs) bytes += run.length;
    out += "  " + part_label(part) + ": " + std::to_string(bytes) + " bytes at " +
           std::to_string(part.runs.empty() ? 0 : part.runs.front().offset) + ", stories";
    for (uint32_t story : part.stories) out += " " + std::to_string(story);
    if (part.role == Role::TextPiece) out += "; text " + std::to_string(part.first) + "-" + std::to_string(part.last);
    if (!part.owners.empty()) {
      out += "; owners";
      for (uint32_t owner : part.owners) out += " " + std::to_string(owner);
    }
    out += "\n";
  }
  for (const StoryText& story : survey.stories)
    out += "  story " + std::to_string(story.uid) + ": " + std::to_string(story.paragraphs.size()) + " paragraphs, " +
           std::to_string(story.checked[0].size()) + " checked in flow mode, " + std::to_string(story.checked[1].size()) +
           " in page mode\n";
  return out;
}

}  // namespace sweep
