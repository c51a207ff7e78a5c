#include "indd/model/story.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "indd/model/hyperlink.h"
#include "indd/model/link.h"
#include "indd/model/reader.h"
#include "indd/model/records.h"

namespace indd {
namespace {

constexpr uint32_t kTextRecord = 514, kCharacterRun = 515, kParagraphRun = 516, kInlineObjects = 521, kTextRange = 676,
                   kTrackedChange = 42086, kIgnored = 16909;

std::string story_text(uint32_t uid) { return "story " + std::to_string(uid); }

// The strand of a story's letters.
constexpr uint32_t kTextStrand = 564;

// What a strand other than the text holds, as a Warning names its loss.
std::string strand_content(uint32_t strand, std::optional<uint32_t> strand_class) {
  switch (strand_class.value_or(0)) {
    case 566: return "paragraph formatting";
    case 565: return "character formatting";
    case 520: return "record of anchored objects";
    case 675: return "record of text ranges";
    case 42085: return "record of tracked changes";
    default: return "strand " + std::to_string(strand);
  }
}

// What an anchored entry of the class is, as a Warning names its loss.
std::string anchored_entry_text(uint32_t kind) {
  switch (kind) {
    case 591: return "footnote";
    case 610: return "anchored object";
    case 10245: return "endnote marker";
    case 42025: return "note";
    case 51812: return "text variable";
    case 77830: return "page reference";
    case 79164: return "hyperlink";
    case 46673: return "table";
    default: return "object";
  }
}

// The character an entry of the kind stands on in the text; nullopt for kinds that need none.
std::optional<uint16_t> anchor_character(uint32_t kind) {
  switch (kind) {
    case 46673: return 0x16;
    case 610: return 0xFFFC;
    case 591:
    case 10245: return 0x04;
    case 51812: return 0x18;
    case 42025:
    case 77830:
    case 79164: return 0xFEFF;
    default: return std::nullopt;
  }
}

// An anchored entry or owner range while positions are still in characters.
struct Anchored {
  uint64_t position;
  uint32_t kind;
  uint32_t uid;
};

// What the strands of a story hold, in stored positions.
struct Strands {
  std::vector<uint16_t> text;
  std::vector<InddStyleRun> paragraph_runs, character_runs;
  std::vector<Anchored> anchored;
  std::vector<InddTextRange> owners;
  std::vector<InddChange> changes;
  std::vector<HyperlinkSourceRange> ranges;
  std::optional<uint32_t> marker_strand;
  uint64_t characters = 0;  // of the text records read
};

// One change entry: a byte (tag-pair rule), the user name, the kind, the time as two halves,
// and in the first layout two more bytes.
Read<std::vector<InddChangeInfo>> change_entries(ObjectCursor& c, uint16_t count, bool trailing_skip) {
  std::vector<InddChangeInfo> infos;
  infos.reserve(std::min<size_t>(count, c.remaining() / 12));
  for (uint16_t i = 0; i < count; ++i) {
    InddChangeInfo info;
    if (auto b = c.read_u8(); !b) return std::unexpected(b.error());
    auto name = c.read_string();
    if (!name) return std::unexpected(name.error());
    info.user_name = std::move(*name);
    auto kind = c.read_u16();
    if (!kind) return std::unexpected(kind.error());
    info.kind = *kind;
    auto time = read_u64_halves(c);
    if (!time) return std::unexpected(time.error());
    info.time = *time;
    if (trailing_skip)
      if (auto s = c.skip(2); !s) return std::unexpected(s.error());
    infos.push_back(std::move(info));
  }
  return infos;
}

// One record of a piece of formatting as read: where it starts, how long it is, and the first of
// the entries it gave in the list its kind fills.
struct PieceRecord {
  uint64_t at = 0, length = 0;
  size_t first_entry = 0;
};

// What a piece of formatting read: its kind and records.
struct PieceRead {
  uint32_t kind = 0;
  std::vector<PieceRecord> records;
};

// The records of one piece (chunk 610): kind, strand uid, record count, records; positions from
// `start`. `read`, when given, gets the kind and the records.
Read<void> read_piece(ReaderContext& context, uint32_t story, std::span<const uint8_t> chunk, uint64_t start, Strands& out,
                      PieceRead* read = nullptr) {
  ObjectCursor c = context.cursor(chunk);
  auto kind = c.read_u32();
  if (!kind) return std::unexpected(kind.error());
  if (read) read->kind = *kind;
  // The uid of the strand that holds the piece stands between the kind and the count.
  if (auto strand = c.read_u32(); !strand) return std::unexpected(strand.error());
  auto count = c.read_u16();
  if (!count) return std::unexpected(count.error());
  uint64_t position = start;
  for (uint16_t i = 0; i < *count; ++i) {
    auto size = c.read_u32();
    if (!size) return std::unexpected(size.error());
    auto bytes = c.read_bytes(*size);
    if (!bytes) return std::unexpected(bytes.error());
    ObjectCursor r = context.cursor(*bytes);
    auto length = r.read_u32();
    if (!length) return std::unexpected(length.error());
    uint64_t at = position;
    position += *length;
    if (read) {
      size_t first = 0;
      switch (*kind) {
        case kCharacterRun: first = out.character_runs.size(); break;
        case kParagraphRun: first = out.paragraph_runs.size(); break;
        case kInlineObjects: first = out.anchored.size(); break;
        case kTextRange: first = out.owners.size(); break;
        case kTrackedChange: first = out.changes.size(); break;
        default: break;
      }
      read->records.push_back({at, *length, first});
    }
    switch (*kind) {
      case kTextRecord: {
        uint64_t read = 0;
        auto units = r.read_text_characters(*length, out.text, read);
        out.characters += read;
        if (!units) return std::unexpected(units.error());
        break;
      }
      case kCharacterRun:
      case kParagraphRun: {
        auto style = r.read_u32();
        if (!style) return std::unexpected(style.error());
        auto n = r.read_u16();
        if (!n) return std::unexpected(n.error());
        auto attrs = read_indd_text_attrs(
            context, story, read_attribute_list(r, *n, decode_attr_value_by_key, 6, context.database().read_log));
        InddStyleRun run{*length, *style, attrs ? std::move(*attrs) : AttrList{}};
        (*kind == kParagraphRun ? out.paragraph_runs : out.character_runs).push_back(std::move(run));
        break;
      }
      case kInlineObjects: {
        auto n = r.read_u16();
        if (!n) return std::unexpected(n.error());
        for (uint16_t k = 0; k < *n; ++k) {
          auto object_class = r.read_u32();
          if (!object_class) return std::unexpected(object_class.error());
          auto uid = r.read_u32();
          if (!uid) return std::unexpected(uid.error());
          out.anchored.push_back({at, *object_class, *uid});
        }
        break;
      }
      case kTextRange: {
        auto owner = r.read_u32();
        if (!owner) return std::unexpected(owner.error());
        auto cell = r.read_u32();
        if (!cell) return std::unexpected(cell.error());
        out.owners.push_back({at, *length, *owner, *cell});
        break;
      }
      case kTrackedChange: {
        auto n = r.read_u16();
        if (!n) return std::unexpected(n.error());
        // Two layouts are known; the one that ends exactly at the record's end counts.
        size_t entries = r.position;
        std::optional<std::vector<InddChangeInfo>> infos;
        for (bool skip : {true, false}) {
          r.position = entries;
          r.tag_pending = false;
          auto read = change_entries(r, *n, skip);
          if (read && r.position == r.length()) {
            infos = std::move(*read);
            break;
          }
        }
        if (!infos) {
          context.warn(story_text(story) + ": tracked changes left out");
          break;
        }
        out.changes.push_back({at, *length, std::move(*infos)});
        break;
      }
      case kIgnored:
        break;
      default:
        if (const auto& log = context.database().read_log) log->record_unknown_kind(*kind);
        break;
    }
  }
  return {};
}

// Whether the unit can stand for an anchored entry: a control character other than tab, line
// and paragraph ends, or an object or zero-width marker.
bool is_entry_character(uint16_t unit) {
  return unit == 0xFFFC || unit == 0xFEFF || (unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D);
}

// A piece of formatting whose runs do not add up to the length the piece list gives it has one
// run of a damaged length, which shifted every run after it. The runs before the damaged one
// stand where they start, those after it where they end, counted back from the piece's end; the
// damaged run is the one that placing so puts the most entries on the characters that hold them
// and the most paragraph runs' ends on paragraph ends (`text`, the story's characters, when they
// read whole). It takes the length left between. Runs shorter in all than their piece (but text
// ranges, which cover it) may only leave its end without a record: they are kept as read unless
// a damaged run fits the text better.
enum class Realigned { kept, moved, unplaced };

Realigned realign_piece(const PieceRead& piece, uint64_t piece_start, uint64_t piece_length,
                        const std::vector<uint16_t>* text, const std::vector<uint64_t>* units, Strands& out) {
  const std::vector<PieceRecord>& records = piece.records;
  const size_t n = records.size();
  if (n == 0) return Realigned::kept;
  uint64_t sum = 0;
  for (const PieceRecord& r : records) sum += r.length;
  // The extra length the damaged run holds (negative when it lost length).
  const int64_t extra = static_cast<int64_t>(sum) - static_cast<int64_t>(piece_length);
  auto character = [&](uint64_t position) -> std::optional<uint16_t> {
    if (!text || !units || position < piece_start || position + 1 >= units->size()) return std::nullopt;
    return (*text)[(*units)[position]];
  };
  auto entries_of = [&](size_t k) {
    const size_t end = k + 1 < n ? records[k + 1].first_entry : out.anchored.size();
    return end - records[k].first_entry;
  };
  // How well record k fits the text when it starts at `at` and ends at `end`.
  auto fits = [&](size_t k, uint64_t at, uint64_t end) -> int {
    if (piece.kind == kInlineObjects && entries_of(k) > 0) {
      auto c = character(at);
      return c && is_entry_character(*c) ? 1 : 0;
    }
    if (piece.kind == kParagraphRun && end > at) {
      auto c = character(end - 1);
      return c && *c == 0x0D ? 1 : 0;
    }
    return 0;
  };
  // The fits of the records before k placed forward, and of those from k on placed back.
  std::vector<int> before(n + 1, 0), after(n + 1, 0);
  for (size_t k = 0; k < n; ++k) before[k + 1] = before[k] + fits(k, records[k].at, records[k].at + records[k].length);
  for (size_t k = n; k-- > 0;) {
    const uint64_t at = records[k].at - static_cast<uint64_t>(extra);
    after[k] = after[k + 1] + fits(k, at, at + records[k].length);
  }
  // Runs that give no entry place none: for entries, damaged runs up to the same next entry
  // place them alike.
  std::vector<size_t> placing(n);  // per record, what the entries' places depend on
  for (size_t k = n, next = n; k-- > 0;) {
    placing[k] = piece.kind == kInlineObjects ? next : k;
    if (entries_of(k) > 0) next = k;
  }
  std::optional<size_t> best;
  // Runs that fall short stand as read unless placing them otherwise fits better.
  int best_fit = extra < 0 ? before[n] : -1;
  bool tied = false;
  for (size_t j = 0; j < n; ++j) {
    if (extra > 0 && records[j].length < static_cast<uint64_t>(extra)) continue;
    const int fit = before[j] + fits(j, records[j].at, records[j].at + records[j].length - static_cast<uint64_t>(extra)) +
                    after[j + 1];
    if (fit > best_fit) {
      best = j, best_fit = fit, tied = false;
    } else if (fit == best_fit && !(best && placing[*best] == placing[j])) {
      tied = true;
    }
  }
  // Text ranges give every character its owner: falling short, they are damaged too.
  const bool may_fall_short = piece.kind != kTextRange;
  if (!best || tied) return extra < 0 && may_fall_short ? Realigned::kept : Realigned::unplaced;
  const size_t j = *best;
  const uint64_t shift = static_cast<uint64_t>(extra);  // modulo 2^64: subtracting it adds a lost length
  switch (piece.kind) {
    case kCharacterRun:
    case kParagraphRun: {
      std::vector<InddStyleRun>& runs = piece.kind == kParagraphRun ? out.paragraph_runs : out.character_runs;
      if (records[j].first_entry < runs.size()) runs[records[j].first_entry].length -= shift;
      break;
    }
    case kInlineObjects:
      if (j + 1 < n)
        for (size_t e = records[j + 1].first_entry; e < out.anchored.size(); ++e) out.anchored[e].position -= shift;
      break;
    case kTextRange:
    case kTrackedChange: {
      auto realign = [&](auto& list) {
        for (size_t e = records[j].first_entry; e < list.size(); ++e) {
          if (e == records[j].first_entry && (j + 1 == n || e < records[j + 1].first_entry)) list[e].length -= shift;
          else list[e].start -= shift;
        }
      };
      if (piece.kind == kTextRange) realign(out.owners);
      else realign(out.changes);
      break;
    }
    default: return Realigned::unplaced;
  }
  return Realigned::moved;
}

// The entries the piece's records gave, taken back: the piece is left out.
void drop_piece(const PieceRead& piece, Strands& out) {
  if (piece.records.empty()) return;
  const size_t first = piece.records.front().first_entry;
  switch (piece.kind) {
    case kCharacterRun: out.character_runs.resize(std::min(first, out.character_runs.size())); break;
    case kParagraphRun: out.paragraph_runs.resize(std::min(first, out.paragraph_runs.size())); break;
    case kInlineObjects: out.anchored.resize(std::min(first, out.anchored.size())); break;
    case kTextRange: out.owners.resize(std::min(first, out.owners.size())); break;
    case kTrackedChange: out.changes.resize(std::min(first, out.changes.size())); break;
    default: break;
  }
}

// A stored position as a UTF-16 offset, clamped to the text.
uint64_t to_units(const PositionIndex& offsets, uint64_t position) {
  return std::min(offsets.units(position), offsets.offsets.back());
}

// Whether a text piece lost characters, its spans ascending by stored start: only then do
// stored positions differ from the characters read.
bool piece_damage_seen(const std::vector<TextPieceSpan>& spans) {
  bool lost = false;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].stored_start < spans[i - 1].stored_start) return false;
    lost = lost || spans[i].read_length != spans[i].stored_length;
  }
  return lost;
}

// The records of one text piece: the piece, and its records' lengths when they read whole.
struct TextPieceRecords {
  uint32_t piece = 0;
  std::vector<uint64_t> lengths;
};

// How well an entry's place fits the characters read: on its anchor counts 2, among lost
// characters (where it keeps an anchor of its own) 1.
constexpr size_t kOnAnchor = 2, kAtGap = 1;

// How well the entries' places (ascending) fit the characters read when stored positions map by
// `spans` (ascending by stored start).
size_t entries_fit(const std::vector<const Anchored*>& entries, const std::vector<TextPieceSpan>& spans,
                   const std::vector<uint16_t>& text, const std::vector<uint64_t>& units) {
  size_t fit = 0, s = 0;
  for (const Anchored* a : entries) {
    while (s < spans.size() && a->position - spans[s].stored_start >= spans[s].stored_length &&
           a->position >= spans[s].stored_start)
      ++s;
    if (s == spans.size()) break;
    const TextPieceSpan& span = spans[s];
    if (a->position < span.stored_start) continue;
    const uint64_t d = a->position - span.stored_start;
    if (d >= std::min(span.read_length, span.stored_length)) {
      fit += kAtGap;
    } else if (const uint64_t k = span.read_start + d; k + 1 < units.size() && text[units[k]] == *anchor_character(a->kind)) {
      fit += kOnAnchor;
    }
  }
  return fit;
}

// A text piece whose records read fewer characters than the piece list gives it has one record
// of a damaged length, and every record after it read early: the characters lost stand at that
// record's end, and the records after it end where the piece ends. The damaged record is the one
// that, placed so, fits the entries best; without a better one, the piece's last (its lost
// characters at its end). A span realigned is cut in two around the lost characters. Or the piece
// list gave the first piece whose records read whole but not its listed length a damaged length:
// taken when that fits the entries better, every later piece then starting that much earlier or
// later. Returns the piece whose listed length was taken as damaged.
std::optional<uint32_t> realign_text_pieces(const Strands& strands, std::vector<TextPieceSpan>& spans,
                                            const std::vector<TextPieceRecords>& records) {
  std::vector<const Anchored*> entries;
  for (const Anchored& a : strands.anchored)
    if (anchor_character(a.kind)) entries.push_back(&a);
  if (entries.empty() || records.size() != spans.size()) return std::nullopt;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Anchored* a, const Anchored* b) { return a->position < b->position; });
  const std::vector<uint64_t> units = position_index(strands.text);
  auto whole = [&](size_t i) {
    uint64_t sum = 0;
    for (uint64_t length : records[i].lengths) sum += std::min(length, UINT64_MAX - sum);
    return !records[i].lengths.empty() && sum == spans[i].read_length &&
           spans[i].read_start + spans[i].read_length < units.size();
  };
  // The listed length damaged instead.
  std::optional<std::vector<TextPieceSpan>> relisted;
  std::optional<uint32_t> relisted_piece;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].read_length == spans[i].stored_length) continue;
    if (!whole(i)) break;
    std::vector<TextPieceSpan> moved = spans;
    const uint64_t delta = spans[i].read_length - spans[i].stored_length;  // modulo 2^64
    moved[i].stored_length = spans[i].read_length;
    for (size_t k = i + 1; k < moved.size(); ++k) moved[k].stored_start += delta;
    relisted = std::move(moved);
    relisted_piece = records[i].piece;
    break;
  }
  std::vector<TextPieceSpan> out;
  out.reserve(spans.size() + 1);
  for (size_t i = 0; i < spans.size(); ++i) {
    const TextPieceSpan span = spans[i];
    const std::vector<uint64_t>& lengths = records[i].lengths;
    if (span.read_length >= span.stored_length || lengths.size() < 2 || !whole(i)) {
      out.push_back(span);
      continue;
    }
    const uint64_t lost = span.stored_length - span.read_length;
    auto by_position = [](const Anchored* a, uint64_t position) { return a->position < position; };
    const auto first = std::lower_bound(entries.begin(), entries.end(), span.stored_start, by_position);
    const auto last = std::lower_bound(first, entries.end(), span.stored_start + span.stored_length, by_position);
    const size_t m = static_cast<size_t>(last - first);
    // Per entry of the piece, its place in it; how many of the first k stand on their anchors
    // when read forward from the piece's start, and when read back from its end.
    std::vector<uint64_t> places(m);
    std::vector<size_t> forward(m + 1, 0), back(m + 1, 0);
    auto at = [&](uint64_t k) { return strands.text[units[span.read_start + k]]; };
    for (size_t e = 0; e < m; ++e) {
      const uint64_t d = places[e] = first[e]->position - span.stored_start;
      const uint16_t anchor = *anchor_character(first[e]->kind);
      forward[e + 1] = forward[e] + (d < span.read_length && at(d) == anchor ? kOnAnchor : 0);
      back[e + 1] = back[e] + (d >= lost && at(d - lost) == anchor ? kOnAnchor : 0);
    }
    auto index = [&](uint64_t d) {
      return static_cast<size_t>(std::lower_bound(places.begin(), places.end(), d) - places.begin());
    };
    // The characters lost after `cut` characters read: the entries before stand forward, those
    // among the lost ones at the gap, those after back from the end.
    auto fit = [&](uint64_t cut) {
      const size_t from = index(cut), to = index(cut + lost);
      return forward[from] + (to - from) * kAtGap + back[m] - back[to];
    };
    uint64_t best_cut = span.read_length, cut = 0;
    size_t best = fit(span.read_length);
    for (size_t k = 0; k + 1 < lengths.size(); ++k) {
      cut += lengths[k];
      if (const size_t f = fit(cut); f > best) best = f, best_cut = cut;
    }
    if (best_cut == span.read_length) {
      out.push_back(span);
      continue;
    }
    out.push_back({span.stored_start, best_cut + lost, span.read_start, best_cut});
    out.push_back({span.stored_start + best_cut + lost, span.read_length - best_cut, span.read_start + best_cut,
                   span.read_length - best_cut});
  }
  if (relisted && entries_fit(entries, *relisted, strands.text, units) > entries_fit(entries, out, strands.text, units)) {
    spans = std::move(*relisted);
    return relisted_piece;
  }
  spans = std::move(out);
  return std::nullopt;
}

// Entries whose anchor character was lost with the characters around it are not lost with it:
// each stored position that holds one gets an anchor character of its own where the lost
// characters were, at the end of the text kept before them. `spans` are the text pieces read
// (used when they show lost characters), `stored` the characters the story stores. Returns the
// spans that map stored positions around the anchors added, or nullopt when none was lost; the
// anchors go into `strands.text` and `kept` lists the entries kept so.
std::optional<std::vector<TextPieceSpan>> keep_entries_at_gaps(Strands& strands, const std::vector<TextPieceSpan>& spans,
                                                               uint64_t stored, std::vector<const Anchored*>& kept) {
  const std::vector<uint64_t> units = position_index(strands.text);
  const uint64_t characters = units.size() - 1;
  // Without lost characters in the pieces, positions count the characters read.
  std::vector<TextPieceSpan> in;
  if (piece_damage_seen(spans)) in = spans;
  else in.push_back({0, characters, 0, characters});
  const uint64_t end = in.back().stored_start + in.back().stored_length;
  if (end < stored) in.push_back({end, stored - end, in.back().read_start + in.back().read_length, 0});
  auto lost = [](const TextPieceSpan& span, uint64_t position) {
    return position >= span.stored_start + std::min(span.read_length, span.stored_length) &&
           position - span.stored_start < span.stored_length;
  };
  // The entries that need an anchor character, by stored position.
  std::vector<const Anchored*> entries;
  for (const Anchored& a : strands.anchored)
    if (anchor_character(a.kind) && a.position < stored) entries.push_back(&a);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Anchored* a, const Anchored* b) { return a->position < b->position; });
  // One walk over the spans and the entries: a span whose lost part holds anchors is cut around
  // each, and later spans start one character further for every anchor added.
  std::vector<TextPieceSpan> out;
  std::vector<std::pair<uint64_t, uint16_t>> added;  // character index in the new text, character
  size_t next = 0;
  for (const TextPieceSpan& span : in) {
    uint64_t start = span.stored_start, read_start = span.read_start + added.size(), read_length = span.read_length;
    uint64_t gap = read_start + std::min(span.read_length, span.stored_length);
    while (next < entries.size() && entries[next]->position < span.stored_start) ++next;
    for (; next < entries.size() && entries[next]->position - span.stored_start < span.stored_length; ++next) {
      const uint64_t q = entries[next]->position;
      if (!lost(span, q)) continue;
      if (q < start) {  // on the anchor just added for an entry at the same place
        kept.push_back(entries[next]);
        continue;
      }
      out.push_back({start, q - start, read_start, read_length});
      out.push_back({q, 1, gap, 1});
      added.emplace_back(gap, *anchor_character(entries[next]->kind));
      kept.push_back(entries[next]);
      start = q + 1;
      read_start = ++gap;
      read_length = 0;
    }
    if (start == span.stored_start || start < span.stored_start + span.stored_length)
      out.push_back({start, span.stored_start + span.stored_length - start, read_start, read_length});
  }
  if (added.empty()) return std::nullopt;
  // The text with the anchors in place, in one pass.
  std::vector<uint16_t> text;
  text.reserve(strands.text.size() + added.size());
  uint64_t from = 0;
  for (size_t k = 0; k < added.size(); ++k) {
    const uint64_t at = units[std::min(added[k].first - k, characters)];
    text.insert(text.end(), strands.text.begin() + from, strands.text.begin() + at);
    text.push_back(added[k].second);
    from = at;
  }
  text.insert(text.end(), strands.text.begin() + from, strands.text.end());
  strands.text = std::move(text);
  return out;
}

void convert_range(const PositionIndex& offsets, uint64_t& start, uint64_t& length) {
  uint64_t end = start + std::min(length, UINT64_MAX - start);
  uint64_t s = to_units(offsets, start), e = to_units(offsets, end);
  start = s;
  length = e - s;
}

// Old documents name hyperlink sources by marker pairs: the table from source marker uid to
// (source uid, end marker uid), built once per document.
Read<void> build_anchor_table(ReaderContext& context) {
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> table;
  for (const auto& [uid, object_class] : context.database().class_table) {
    if (object_class != 79106) continue;
    if (!context.database().has_object(uid)) continue;
    auto chunk = context.chunk(uid, 79140);
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk || (*chunk)->size() < 8) continue;
    ObjectCursor c = context.cursor(**chunk);
    uint32_t key = *c.read_u32(), value = *c.read_u32();
    table[key] = {uid, value};
  }
  context.anchor_table = std::move(table);
  return {};
}

Read<void> old_hyperlink_markers(ReaderContext& context, Strands& strands) {
  std::unordered_map<uint32_t, uint64_t> ends;
  for (const Anchored& a : strands.anchored)
    if (a.kind == 79163) ends[a.uid] = a.position;
  for (const Anchored& a : strands.anchored) {
    if (a.kind != 79112) continue;
    if (!context.anchor_table)
      if (auto built = build_anchor_table(context); !built) return built;
    auto found = context.anchor_table->find(a.uid);
    if (found == context.anchor_table->end()) continue;
    auto end = ends.find(found->second.second);
    if (end == ends.end() || end->second < a.position) continue;
    strands.ranges.push_back({a.position, end->second - a.position + 1, found->second.first, 0});
  }
  return {};
}

}  // namespace

std::optional<AttrList> read_indd_text_attrs(ReaderContext& context, uint32_t story_uid, Read<AttrList> list) {
  if (list) return std::move(*list);
  context.warn(story_text(story_uid) + ", text formatting: attribute list left out: " + list.error().display());
  return std::nullopt;
}

std::string story_link_name(bool flag, const std::string& text) { return flag ? "$ID/" + text : text; }

bool is_plain_text_header(bool big_endian, std::span<const uint8_t> bytes) {
  if (bytes.size() < 14) return false;
  ObjectCursor c(bytes, big_endian, 2);
  return *c.read_u32() == 1 && *c.read_u16() == 0 && *c.read_u32() == 1 && *c.read_u32() == 0;
}

InddStoryLinks warn_story_links_left_out(ReaderContext& context, uint32_t story_uid, const InddError& error) {
  context.warn(story_text(story_uid) + ": link and import options left out: " + error.display());
  return {};
}

std::vector<InddStyleRange> split_story_style_ranges(std::span<const uint16_t> text,
                                                     const std::vector<InddStyleRun>& paragraph_runs,
                                                     const std::vector<InddStyleRun>& character_runs,
                                                     const std::vector<uint64_t>& boundaries) {
  uint64_t length = text.size();
  std::vector<uint64_t> cuts{0, length};
  auto run_ends = [&](const std::vector<InddStyleRun>& runs) {
    uint64_t end = 0;
    for (const InddStyleRun& run : runs) {
      end += std::min(run.length, UINT64_MAX - end);
      cuts.push_back(std::min(end, length));
    }
  };
  run_ends(paragraph_runs);
  run_ends(character_runs);
  for (uint64_t b : boundaries) cuts.push_back(std::min(b, length));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // The runs as shared lists, walked alongside the ranges.
  struct Cover {
    const std::vector<InddStyleRun>& runs;
    std::vector<std::shared_ptr<const AttrList>> lists;
    size_t index = 0;
    uint64_t start = 0;
    // The run covering `position`, or nullopt.
    std::optional<size_t> at(uint64_t position) {
      while (index < runs.size() && start + runs[index].length <= position) {
        start += runs[index].length;
        ++index;
      }
      if (index < runs.size() && start <= position) return index;
      return std::nullopt;
    }
    std::shared_ptr<const AttrList> list(size_t i) {
      if (!lists[i]) lists[i] = std::make_shared<const AttrList>(runs[i].attributes);
      return lists[i];
    }
  };
  Cover paragraphs{paragraph_runs, std::vector<std::shared_ptr<const AttrList>>(paragraph_runs.size())};
  Cover characters{character_runs, std::vector<std::shared_ptr<const AttrList>>(character_runs.size())};
  auto empty = std::make_shared<const AttrList>();

  std::vector<InddStyleRange> out;
  out.reserve(cuts.size());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    uint64_t a = cuts[i], b = cuts[i + 1];
    InddStyleRange range;
    range.text = utf16_to_utf8(text.subspan(a, b - a));
    range.start = a;
    range.paragraph_attrs = range.character_attrs = empty;
    if (auto p = paragraphs.at(a)) {
      range.paragraph_attrs = paragraphs.list(*p);
      range.paragraph_style = paragraph_runs[*p].style;
      range.paragraph_run = *p;
    }
    if (auto c = characters.at(a)) {
      range.character_attrs = characters.list(*c);
      range.character_style = character_runs[*c].style;
    }
    out.push_back(std::move(range));
  }
  return out;
}

bool is_story_class(std::optional<uint32_t> class_code) { return class_code == 513u || class_code == 10241u; }

namespace {

// What a story's list entry names, by the object's class and chunks: a story, a strand (it holds a
// piece list), a piece (records and no piece list), or nothing of these.
enum class StoryPart { other, story, strand, piece };

StoryPart story_part(ReaderContext& context, uint32_t uid) {
  if (!context.database().has_object(uid)) return StoryPart::other;
  if (is_story_class(context.class_of(uid))) return StoryPart::story;
  auto object = context.object(uid);
  if (!object) return StoryPart::other;
  if ((*object)->chunk(609)) return StoryPart::strand;
  return (*object)->chunk(610) ? StoryPart::piece : StoryPart::other;
}

}  // namespace

std::expected<InddStory, InddError> read_indd_stories(ReaderContext& context, uint32_t uid, std::vector<uint32_t>* read) {
  const InddDatabase& db = context.database();
  auto was_read = [read](uint32_t object) {
    if (read) read->push_back(object);
  };
  was_read(uid);
  auto head = context.read_indd_record_chunk(uid, 547);
  if (!head) return std::unexpected(head.error());
  ObjectCursor hc = context.cursor(*head);
  if (auto s = hc.skip(6); !s) return std::unexpected(s.error());
  auto first = hc.read_u32();
  if (!first) return std::unexpected(first.error());
  auto rest = hc.read_u32_list();
  if (!rest) return std::unexpected(rest.error());
  std::vector<uint32_t> strand_uids{*first};
  strand_uids.insert(strand_uids.end(), rest->begin(), rest->end());

  // Strands and pieces met twice would repeat text: each is read once in the document, and a
  // strand that repeats a piece is left at that piece.
  Strands strands;
  // Every strand's pieces cover the whole story: the longest gives the characters stored.
  uint64_t stored = 0;
  bool chunks_lost = false, text_chunks_lost = false;
  if (auto object = context.object(uid)) chunks_lost = (*object)->damaged_chunks();
  // The text pieces read, and the first damage to one.
  std::vector<TextPieceSpan> text_spans;
  std::vector<TextPieceRecords> text_records;  // per text piece, its records when read whole
  uint64_t stored_formatting = 0;              // the characters the other strands' pieces store
  // What the text strand's piece list gives, and what each style strand's covers: the same,
  // unless the text strand's record is another's.
  std::optional<uint64_t> text_total;
  std::vector<uint64_t> styled_totals;
  bool pieces_relisted = false;
  std::optional<InddError> piece_damage;
  bool text_listed = false;
  // A piece of formatting whose runs do not add up to its listed length costs one run's place,
  // or else the piece; never the characters, nor the later pieces' places.
  std::optional<std::vector<uint64_t>> units;  // of the story's characters, once asked for
  auto realign_formatting = [&](uint32_t strand, std::optional<uint32_t> strand_class, const PieceRead& piece,
                                uint64_t piece_start, uint64_t piece_length) {
    uint64_t sum = 0;
    for (const PieceRecord& r : piece.records) sum += r.length;
    if (sum == piece_length || piece.records.empty()) return;
    if (piece.kind != kParagraphRun && piece.kind != kCharacterRun && piece.kind != kInlineObjects &&
        piece.kind != kTextRange && piece.kind != kTrackedChange)
      return;
    const bool text_whole = text_listed && !piece_damage && !piece_damage_seen(text_spans);
    if (text_whole && !units) units = position_index(strands.text);
    const std::string content = strand_content(strand, strand_class);
    const Realigned realigned = realign_piece(piece, piece_start, piece_length, text_whole ? &strands.text : nullptr,
                                              text_whole ? &*units : nullptr, strands);
    if (realigned == Realigned::kept) return;
    if (realigned == Realigned::moved) {
      context.report_damage(strand, story_text(uid) + ": one run of its " + content +
                                        " is damaged; the runs after it kept in place");
      return;
    }
    // Style runs follow one another: the piece keeps its runs but the last, which ends at the
    // piece's end, so that the later pieces' runs stay in place.
    if (piece.kind == kParagraphRun || piece.kind == kCharacterRun) {
      std::vector<InddStyleRun>& runs = piece.kind == kParagraphRun ? strands.paragraph_runs : strands.character_runs;
      const uint64_t before_last = sum - piece.records.back().length;
      if (!runs.empty() && before_last <= piece_length) {
        runs.back().length = piece_length - before_last;
      } else {
        runs.resize(std::min(piece.records.front().first_entry, runs.size()));
        runs.push_back({piece_length, 0, {}});
      }
    } else {
      drop_piece(piece, strands);
    }
    context.report_damage(strand, story_text(uid) + ": its " + content + " is damaged; its text kept without it");
  };
  auto read_strand = [&](uint32_t strand, const ObjectData& object) -> Read<void> {
    auto strand_class = object.class_code();
    // A strand's damaged chunk headers are named by the strand; the text strand's, which cost the
    // story its characters, by the story too.
    if (object.damaged_chunks()) (strand_class == kTextStrand ? text_chunks_lost : chunks_lost) = true;
    if (strand_class == 696u) strands.marker_strand = strand;
    if (strand_class == 51740u) {
      auto holder = context.chunk(strand, 90406);
      if (!holder) return std::unexpected(holder.error());
      if (*holder && (*holder)->size() >= 4) {
        auto ranges = read_indd_range_tree(context, *read_chunk_u32(context.big_endian(), **holder));
        if (ranges)
          strands.ranges.insert(strands.ranges.end(), ranges->begin(), ranges->end());
        else
          context.warn(story_text(uid) + ": hyperlink sources left out: " + ranges.error().display());
      }
    }
    auto pieces = context.chunk(strand, 609);
    if (!pieces) return std::unexpected(pieces.error());
    if (!*pieces) {
      if (object.damaged_chunks()) return std::unexpected(missing_chunk(strand, 609));
      return {};
    }
    ObjectCursor pc = context.cursor(**pieces);
    auto count = pc.read_u16();
    if (!count) return std::unexpected(count.error());
    // The piece list gives each piece's start: a text piece whose records are damaged costs its
    // own characters, and the pieces after it are read at their stored starts.
    const bool text = strand_class == kTextStrand;
    uint64_t start = 0;
    for (uint16_t i = 0; i < *count; ++i) {
      auto length = pc.read_u32();
      if (!length) return std::unexpected(length.error());
      auto piece = pc.read_u32();
      if (!piece) return std::unexpected(piece.error());
      uint64_t piece_start = start;
      start += *length;
      // A story or a strand in the list is damage to the entry: it costs the piece's place, and
      // the object is left to its owner.
      std::optional<InddError> foreign;
      if (const StoryPart named = story_part(context, *piece); named == StoryPart::story || named == StoryPart::strand)
        foreign = InddError::corrupt("object " + std::to_string(*piece) + " (class " +
                                     hex_prefixed(db.class_of(*piece).value_or(0)) + ") is no piece");
      if (!foreign && !context.claim(*piece)) {
        context.warn(story_text(uid) + ": piece " + std::to_string(*piece) + " is listed twice; passed over");
        break;
      }
      if (!foreign) was_read(*piece);
      const uint64_t read_start = strands.characters;
      auto records = foreign ? std::expected<std::vector<uint8_t>, InddError>(std::unexpected(*foreign))
                             : context.read_indd_record_chunk(*piece, 610);
      PieceRead piece_read;
      Read<void> read = records ? read_piece(context, uid, *records, piece_start, strands, &piece_read)
                                : std::unexpected(records.error());
      if (!read && !text) return read;
      stored = std::max(stored, start);
      if (!text) {
        stored_formatting = std::max(stored_formatting, start);
        realign_formatting(strand, strand_class, piece_read, piece_start, *length);
        continue;
      }
      text_spans.push_back({piece_start, *length, read_start, strands.characters - read_start});
      TextPieceRecords& piece_records = text_records.emplace_back();
      piece_records.piece = *piece;
      if (read)
        for (const PieceRecord& r : piece_read.records) piece_records.lengths.push_back(r.length);
      if (!read && !piece_damage) piece_damage = std::move(read.error());
    }
    if (text) {
      text_listed = true;
      text_total = start;
    } else if (strand_class == 565u || strand_class == 566u) {
      styled_totals.push_back(start);
    }
    return {};
  };
  // Damage to a strand costs what that strand holds: the text read up to it stays, and the text
  // keeps its base styles where the formatting it lost would have applied.
  std::optional<InddError> text_damage;
  for (uint32_t strand : strand_uids) {
    // A story or a piece in the list is damage to the list: it is left to its owner.
    if (const StoryPart named = story_part(context, strand); named == StoryPart::story || named == StoryPart::piece) {
      context.warn(story_text(uid) + ": its list of strands names " + (named == StoryPart::story ? "story " : "piece ") +
                   std::to_string(strand) + "; passed over");
      continue;
    }
    if (!context.claim(strand)) {
      context.warn(story_text(uid) + ": strand " + std::to_string(strand) + " is listed twice; passed over");
      continue;
    }
    if (!db.has_object(strand)) continue;
    was_read(strand);
    auto object = context.object(strand);
    Read<void> read = object ? read_strand(strand, **object) : std::unexpected(object.error());
    const std::optional<uint32_t> strand_class = db.class_of(strand);
    if (strand_class == kTextStrand && piece_damage && !text_damage) text_damage = std::move(*piece_damage);
    if (read) continue;
    if (strand_class == kTextStrand) {
      if (!text_damage) text_damage = std::move(read.error());
      text_listed = false;
    } else {
      context.report_damage(strand, story_text(uid) + ": its " + strand_content(strand, strand_class) +
                                        " is damaged; its text kept without it");
    }
  }
  if (!text_damage && piece_damage_seen(text_spans))
    if (auto relisted = realign_text_pieces(strands, text_spans, text_records)) {
      pieces_relisted = true;
      // The text's pieces store what their records hold.
      stored = stored_formatting;
      for (const TextPieceSpan& span : text_spans) stored = std::max(stored, span.stored_start + span.stored_length);
      context.warn(story_text(uid) + ": its list of text pieces gives piece " + std::to_string(*relisted) +
                   " a damaged length; the piece read whole and the later pieces kept in place");
    }
  // The characters the text pieces store are known when their list read whole.
  uint64_t text_stored = 0;
  for (const TextPieceSpan& span : text_spans) text_stored += std::min(span.stored_length, UINT64_MAX - text_stored);
  // What is anchored in lost characters stays where they were; the story's Warning names it.
  std::vector<const Anchored*> kept_at_gap;
  std::optional<std::vector<TextPieceSpan>> gap_spans;
  if (text_damage || strands.characters < stored)
    gap_spans = keep_entries_at_gaps(strands, text_spans, stored, kept_at_gap);
  std::string kept_text;
  for (size_t k = 0; k < kept_at_gap.size() && k < 8; ++k)
    kept_text += (k == 0 ? "; " : ", ") + anchored_entry_text(kept_at_gap[k]->kind) + " " +
                 std::to_string(kept_at_gap[k]->uid);
  if (kept_at_gap.size() > 8) kept_text += " and " + std::to_string(kept_at_gap.size() - 8) + " more";
  if (!kept_at_gap.empty()) kept_text += " kept at the gap";
  if (text_damage)
    context.report_damage(uid, story_text(uid) + ": its text is damaged (" + text_damage->text + "); " +
                                   std::to_string(strands.characters) + " characters kept" +
                                   (text_listed ? ", " + std::to_string(text_stored - std::min(text_stored, strands.characters)) +
                                                      " lost"
                                                : std::string()) +
                                   kept_text);
  // Fewer characters read than stored: a count of strands, pieces or records, or a record's kind,
  // left text unread. Damaged chunk headers, reported on their own, account for a shortfall, but
  // those of the text strand do not name the story.
  else if ((!chunks_lost || text_chunks_lost) && strands.characters < stored)
    context.report_damage(uid, story_text(uid) + " stores " + std::to_string(stored) + " characters but " +
                                   std::to_string(strands.characters) + " were read; the rest left out" + kept_text);
  else if (text_total && !pieces_relisted && !styled_totals.empty() &&
           std::find(styled_totals.begin(), styled_totals.end(), *text_total) == styled_totals.end())
    context.report_damage(uid, story_text(uid) + ": its text pieces hold " + std::to_string(*text_total) +
                                   " characters but its formatting covers " + std::to_string(styled_totals.front()) +
                                   "; its text read as the pieces hold it");

  if (context.major_version <= 5)
    if (auto read = old_hyperlink_markers(context, strands); !read) return std::unexpected(read.error());

  // Positions from characters to UTF-16 offsets.
  PositionIndex offsets(position_index(strands.text));
  // Positions count the characters the pieces store; those a damaged piece lost take no place.
  if (gap_spans)
    offsets.pieces = std::move(*gap_spans);
  else if (piece_damage_seen(text_spans))
    offsets.pieces = std::move(text_spans);
  remap_runs_to_utf16(offsets, strands.paragraph_runs);
  remap_runs_to_utf16(offsets, strands.character_runs);
  for (Anchored& a : strands.anchored) a.position = to_units(offsets, a.position);
  for (InddTextRange& r : strands.owners) convert_range(offsets, r.start, r.length);
  for (InddChange& change : strands.changes) convert_range(offsets, change.start, change.length);
  for (HyperlinkSourceRange& r : strands.ranges) convert_range(offsets, r.start, r.length);

  InddStory story;
  story.uid = uid;
  auto markers = read_indd_story_markers(context, uid, strands.marker_strand, offsets);
  if (markers)
    story.xml_markers = std::move(*markers);
  else
    context.warn(story_text(uid) + ": XML structure left out: " + markers.error().display());

  // The story's own records that cannot be read cost what they hold, not the story.
  auto element_key = context.chunk(uid, 48916);
  if (!element_key)
    context.warn(story_text(uid) + ": XML element key left out: " + element_key.error().display());
  else if (*element_key && (*element_key)->size() >= 8) {
    ObjectCursor c = context.cursor(**element_key);
    uint32_t a = *c.read_u32(), b = *c.read_u32();
    story.xml_element_key = XmlNodeKey{a, b};
  }

  // An entry whose place holds a character of the story's own text other than its anchor (an
  // anchor changed into another character, or text read shifted against the stored positions)
  // would go unwritten with all it holds: the character in its place is taken as its anchor, and
  // a Warning names the entry. A character that text ranges give to another owner is its text.
  std::unordered_set<uint32_t> lost_owners;
  {
    std::unordered_map<uint64_t, std::vector<uint16_t>> anchors_at;  // the anchors entries want, by place
    std::vector<uint64_t> off;                                       // places that hold another character
    for (const Anchored& a : strands.anchored)
      if (auto anchor = anchor_character(a.kind)) {
        anchors_at[a.position].push_back(*anchor);
        if (a.position < strands.text.size() && strands.text[a.position] != *anchor) off.push_back(a.position);
      }
    std::sort(off.begin(), off.end());
    off.erase(std::unique(off.begin(), off.end()), off.end());
    std::unordered_set<uint64_t> owned;  // of those, the places other owners' text holds
    if (!off.empty())
      for (const InddTextRange& r : strands.owners) {
        if (r.owner == uid) continue;
        for (auto it = std::lower_bound(off.begin(), off.end(), r.start); it != off.end() && *it - r.start < r.length; ++it)
          owned.insert(*it);
      }
    std::vector<Anchored> placed;
    placed.reserve(strands.anchored.size());
    for (Anchored& a : strands.anchored) {
      const std::optional<uint16_t> anchor = anchor_character(a.kind);
      if (!anchor) {
        placed.push_back(a);
        continue;
      }
      const std::string entry = anchored_entry_text(a.kind) + " " + std::to_string(a.uid);
      if (a.position >= strands.text.size()) {
        context.warn(story_text(uid) + ": " + entry + " stands past the end of the text; kept at its end");
        strands.text.push_back(*anchor);
        a.position = strands.text.size() - 1;
        placed.push_back(a);
        continue;
      }
      const uint16_t here = strands.text[a.position];
      if (here == *anchor || owned.contains(a.position)) {
        placed.push_back(a);
        continue;
      }
      const std::vector<uint16_t>& wanted = anchors_at[a.position];
      if (std::ranges::find(wanted, here) != wanted.end()) {
        // Another entry stands on the character: this one cannot share it.
        context.warn(story_text(uid) + ": " + entry + " left out: the character at " + std::to_string(a.position) +
                     " is the anchor of another entry");
        lost_owners.insert(a.uid);
        continue;
      }
      context.warn(story_text(uid) + ": the character at " + std::to_string(a.position) + " is not the anchor of " +
                   entry + "; taken as its anchor");
      strands.text[a.position] = *anchor;
      placed.push_back(a);
    }
    strands.anchored = std::move(placed);
  }

  // Each anchored entry is read whole or left out: damage to what it names costs that entry,
  // and the text an entry left out owns goes with it.
  auto read_entry = [&](const Anchored& entry) -> Read<void> {
    const uint64_t at = entry.position;
    switch (entry.kind) {
      case 591:
        story.footnotes[at] = InddTextOwner{{}, entry.uid};
        break;
      case 610: {
        auto settings_chunk = context.chunk(entry.uid, 10240);
        if (!settings_chunk) return std::unexpected(settings_chunk.error());
        InddAnchoredSettings settings = story_options_default(context, *settings_chunk);
        auto items = context.read_uid_list_after_header(entry.uid, 712);
        if (!items) return std::unexpected(items.error());
        std::vector<InddPageItem> anchored;
        for (uint32_t item_uid : *items) {
          auto item = read_indd_item_tree(context, item_uid, std::nullopt);
          if (!item) return std::unexpected(item.error());
          if (!*item) continue;
          (*item)->anchored_object_settings = settings;
          anchored.push_back(std::move(**item));
        }
        std::vector<InddPageItem>& here = story.anchored_items[at];
        here.insert(here.end(), std::make_move_iterator(anchored.begin()), std::make_move_iterator(anchored.end()));
        break;
      }
      case 10245: {
        auto chunk = context.chunk(entry.uid, 140822);
        if (!chunk) return std::unexpected(chunk.error());
        if (*chunk)
          if (auto linked = read_chunk_u32(context.big_endian(), **chunk); linked && *linked != 0)
            story.endnotes[at] = InddEndnoteMarker{entry.uid, *linked};
        break;
      }
      case 41994:
        story.deleted_texts[at].push_back(InddTextOwner{{}, entry.uid});
        break;
      case 42025: {
        auto chunk = context.read_indd_record_chunk(entry.uid, 42002);
        if (!chunk) return std::unexpected(chunk.error());
        ObjectCursor c = context.cursor(*chunk);
        auto n = c.read_u32();
        if (!n) return std::unexpected(n.error());
        InddNote note;
        note.uid = entry.uid;
        if (*n > 0) {
          auto text = read_indd_text_value(c, *n);
          if (!text) return std::unexpected(text.error());
          note.text = std::move(*text);
        }
        auto paragraph_runs = read_indd_text_runs(c);
        if (!paragraph_runs) return std::unexpected(paragraph_runs.error());
        auto character_runs = read_indd_text_runs(c);
        if (!character_runs) return std::unexpected(character_runs.error());
        note.paragraph_runs = std::move(*paragraph_runs);
        note.character_runs = std::move(*character_runs);
        story.notes[at] = std::move(note);
        break;
      }
      case 46673: {
        auto table = read_indd_table(context, entry.uid);
        if (!table)
          context.warn(story_text(uid) + ": table left out: " + table.error().display());
        else if (*table)
          story.tables[at] = std::move(**table);
        break;
      }
      case 51812: {
        auto object = context.object(entry.uid);
        if (!object) return std::unexpected(object.error());
        auto name = read_indd_story_title(context, **object);
        if (!name) return std::unexpected(name.error());
        story.text_variable_instances[at] = InddTextVariableInstance{std::move(*name), entry.uid};
        break;
      }
      case 77830: {
        auto chunk = context.chunk(entry.uid, 77833);
        if (!chunk) return std::unexpected(chunk.error());
        InddPageReference reference;
        reference.uid = entry.uid;
        if (*chunk) {
          if ((*chunk)->size() == 30) {
            reference.exact_size = true;
            reference.value = *read_u32_at(context.big_endian(), **chunk, 26);
          }
          reference.plain_header = is_plain_text_header(context.big_endian(), **chunk);
        }
        story.page_references[at] = reference;
        break;
      }
      case 79164: {
        std::optional<uint32_t> target;
        auto primary = context.chunk(entry.uid, 79147);
        if (!primary) return std::unexpected(primary.error());
        if (*primary) {
          target = read_chunk_u32(context.big_endian(), **primary);
        } else {
          auto secondary = context.chunk(entry.uid, 79134);
          if (!secondary) return std::unexpected(secondary.error());
          if (!*secondary) break;
          if ((*secondary)->size() >= 12) target = *read_u32_at(context.big_endian(), **secondary, 8);
        }
        if (!target || *target == 0) break;
        if (auto object = context.object(*target); !object) return std::unexpected(object.error());
        auto name = read_indd_object_name(context, *target, 79108);
        if (!name) return std::unexpected(name.error());
        if (*name) story.hyperlink_destinations[at].push_back(std::move(**name));
        break;
      }
      default:
        break;
    }
    return {};
  };
  for (const Anchored& entry : strands.anchored) {
    auto read = read_entry(entry);
    if (read) continue;
    context.warn(story_text(uid) + ": " + anchored_entry_text(entry.kind) + " " + std::to_string(entry.uid) +
                 " left out: " + read.error().display());
    lost_owners.insert(entry.uid);
    story.lost_entries.insert(entry.position);
  }

  // Style ranges, cut also where each owner's text begins.
  std::vector<uint64_t> owner_starts;
  owner_starts.reserve(strands.owners.size());
  for (const InddTextRange& r : strands.owners) owner_starts.push_back(r.start);
  std::vector<InddStyleRange> ranges =
      split_story_style_ranges(strands.text, strands.paragraph_runs, strands.character_runs, owner_starts);

  // Each range goes to the owner of the first text range (in list order) that holds its start:
  // a sweep over the ranges in text order keeps the text ranges that hold the current position,
  // ordered by list index, and the first owner of each uid is looked up in a table.
  std::unordered_map<uint32_t, std::vector<InddStyleRange>*> owners_by_uid;
  auto first_owner = [&](uint32_t owner_uid, std::vector<InddStyleRange>* ranges) { owners_by_uid.emplace(owner_uid, ranges); };
  for (auto& [position, footnote] : story.footnotes) first_owner(footnote.uid, &footnote.style_ranges);
  std::unordered_map<uint32_t, std::vector<InddStyleRange>*> notes_by_uid, deleted_by_uid;
  for (auto& [position, note] : story.notes) notes_by_uid.emplace(note.uid, &note.style_ranges);
  for (auto& [position, list] : story.deleted_texts)
    for (InddTextOwner& deleted : list) deleted_by_uid.emplace(deleted.uid, &deleted.style_ranges);
  std::unordered_map<uint32_t, InddTable*> tables_by_uid;
  for (auto& [position, table] : story.tables) tables_by_uid.emplace(table.uid, &table);
  auto target_of = [&](const InddTextRange& owner) -> std::vector<InddStyleRange>* {
    if (auto f = owners_by_uid.find(owner.owner); f != owners_by_uid.end()) return f->second;
    if (auto n = notes_by_uid.find(owner.owner); n != notes_by_uid.end()) return n->second;
    if (auto d = deleted_by_uid.find(owner.owner); d != deleted_by_uid.end()) return d->second;
    if (owner.owner == uid) return &story.style_ranges;
    if (auto t = tables_by_uid.find(owner.owner); t != tables_by_uid.end())
      for (InddTableCell& cell : t->second->cells)
        if (cell.uid == owner.sub_id) return &cell.content;
    return nullptr;
  };
  std::vector<size_t> owner_order(strands.owners.size());
  for (size_t i = 0; i < owner_order.size(); ++i) owner_order[i] = i;
  std::stable_sort(owner_order.begin(), owner_order.end(),
                   [&](size_t a, size_t b) { return strands.owners[a].start < strands.owners[b].start; });
  std::set<std::pair<size_t, uint64_t>> open_by_index;    // (list index, end)
  std::multiset<std::pair<uint64_t, size_t>> open_by_end;  // (end, list index)
  size_t next_owner = 0;
  bool ownerless = false, own_text = false;
  uint64_t ownerless_at = 0;
  std::set<uint32_t> other_owners;
  for (InddStyleRange& range : ranges) {
    while (next_owner < owner_order.size() && strands.owners[owner_order[next_owner]].start <= range.start) {
      const InddTextRange& r = strands.owners[owner_order[next_owner]];
      uint64_t end = r.start + r.length;
      if (r.length > 0) {
        open_by_index.emplace(owner_order[next_owner], end);
        open_by_end.emplace(end, owner_order[next_owner]);
      }
      ++next_owner;
    }
    while (!open_by_end.empty() && open_by_end.begin()->first <= range.start) {
      open_by_index.erase({open_by_end.begin()->second, open_by_end.begin()->first});
      open_by_end.erase(open_by_end.begin());
    }
    if (open_by_index.empty()) {
      story.style_ranges.push_back(std::move(range));
      continue;
    }
    const InddTextRange& owner = strands.owners[open_by_index.begin()->first];
    std::vector<InddStyleRange>* target = target_of(owner);
    if (!target && lost_owners.contains(owner.owner)) continue;  // named with its owner
    if (owner.owner == uid) own_text = true;
    if (!target) {
      // The owner is lost to damage; its text is not.
      if (!ownerless) ownerless_at = range.start;
      other_owners.insert(owner.owner);
      ownerless = true;
      target = &story.style_ranges;
    }
    target->push_back(std::move(range));
  }
  // Text whose every range names one other story is that story's: the object holds another
  // story's data, which the document reader sets right.
  if (ownerless && !own_text && other_owners.size() == 1 && is_story_class(db.class_of(*other_owners.begin())))
    story.text_owner = *other_owners.begin();
  else if (ownerless)
    context.warn(story_text(uid) + ": text range at " + std::to_string(ownerless_at) +
                 " has no owner; its text kept in the story");
  // A footnote that owns no text range while a note owns one, or another footnote two, had its
  // range renamed by damage: its text went with the other entry.
  if (!story.footnotes.empty()) {
    std::unordered_map<uint32_t, size_t> named;
    named.reserve(strands.owners.size());
    for (const InddTextRange& r : strands.owners) ++named[r.owner];
    std::optional<std::pair<uint32_t, size_t>> taker;
    auto takes = [&](uint32_t entry, size_t own) {
      if (auto n = named.find(entry); !taker && n != named.end() && n->second > own) taker = *n;
    };
    for (const auto& [position, note] : story.notes) takes(note.uid, 0);
    for (const auto& [position, footnote] : story.footnotes) takes(footnote.uid, 1);
    if (taker)
      for (const auto& [position, footnote] : story.footnotes)
        if (!named.contains(footnote.uid))
          context.warn(story_text(uid) + ": footnote " + std::to_string(footnote.uid) + " owns no text range and " +
                       (notes_by_uid.contains(taker->first) ? "note " : "footnote ") + std::to_string(taker->first) +
                       " owns " + std::to_string(taker->second) + "; the footnote written empty");
  }

  // Endnote ranges and hyperlink sources.
  for (HyperlinkSourceRange& r : strands.ranges) {
    if (db.class_of(r.source) != 10244u) {
      story.hyperlink_sources.push_back(r);
      continue;
    }
    auto chunk = context.chunk(r.source, 140826);
    if (!chunk) return std::unexpected(chunk.error());
    std::optional<uint32_t> target;
    if (*chunk)
      if (auto v = read_chunk_u32(context.big_endian(), **chunk); v && *v != 0) target = v;
    // The story's own ranges are disjoint and in order: only the one holding the start can hold
    // the whole range.
    auto holder = std::upper_bound(story.style_ranges.begin(), story.style_ranges.end(), r.start,
                                   [](uint64_t position, const InddStyleRange& own) { return position < own.start; });
    bool inside = holder != story.style_ranges.begin() &&
                  std::prev(holder)->start + utf16_length(std::prev(holder)->text) >= r.start + r.length;
    if (inside && target && r.length != 0)
      story.endnote_ranges.push_back({r.start, r.length, r.source, *target});
    else
      context.warn(story_text(uid) + ": endnote range " + std::to_string(r.source) + " spans several text ranges; left out");
  }
  auto earlier = [](const auto& a, const auto& b) { return a.start < b.start; };
  std::stable_sort(story.endnote_ranges.begin(), story.endnote_ranges.end(), earlier);
  std::stable_sort(story.hyperlink_sources.begin(), story.hyperlink_sources.end(), earlier);
  retain_hyperlink_sources(context, story);

  // Story settings.
  auto settings = context.chunk(uid, 750);
  if (!settings) return std::unexpected(settings.error());
  if (*settings && (*settings)->size() >= 14) {
    ObjectCursor c = context.cursor(**settings);
    c.position = 2;
    double size = *c.read_f64();
    c.position = 12;
    story.optical_margin = InddOpticalMargin{*c.read_u16(), size};
    if ((*settings)->size() >= 16) {
      c.position = 0;
      uint16_t frame = *c.read_u16();
      c.position = 14;
      story.frame_setting = InddFrameSetting{frame, *c.read_u16()};
    }
  }
  story.is_endnote_story = db.class_of(uid) == 10241u;
  auto title = context.chunk(uid, 42060);
  if (!title) return std::unexpected(title.error());
  if (*title) {
    ObjectCursor c = context.cursor(**title);
    if (auto flagged = c.read_flagged_string())
      story.title = story_link_name(flagged->second, flagged->first);
    else
      context.warn(story_text(uid) + ": title left out: " + flagged.error().display());
  }
  auto direction = context.chunk(uid, 331670);
  if (!direction) return std::unexpected(direction.error());
  if (*direction) story.direction = chunk_u16(context.big_endian(), **direction);
  auto grid = context.chunk(uid, 52482);
  if (!grid) return std::unexpected(grid.error());
  if (*grid) {
    ObjectCursor c = context.cursor(**grid);
    if (auto data = read_grid_data_record(c))
      story.grid_data = std::move(*data);
    else
      context.warn(story_text(uid) + ": grid settings left out: " + data.error().display());
  }
  auto named_grid = read_named_grid_setting(context, uid);
  if (!named_grid) return std::unexpected(named_grid.error());
  story.named_grid = *named_grid;
  auto links = read_indd_story_links(context, uid);
  story.links = links ? std::move(*links) : warn_story_links_left_out(context, uid, links.error());
  auto toc = context.chunk(uid, 35904);
  if (!toc) return std::unexpected(toc.error());
  if (*toc)
    if (auto t = read_chunk_u32(context.big_endian(), **toc); t && *t != 0) {
      auto style = context.chunk(*t, 71187);
      if (!style)
        context.warn(story_text(uid) + ": table of contents style left out: " + style.error().display());
      else if (*style)
        if (auto s = read_chunk_u32(context.big_endian(), **style); s && *s != 0) story.toc_style = s;
    }
  story.changes = std::move(strands.changes);
  story.orientation = 2;
  return story;
}

namespace {

// Entries of one flag byte (dropped) and a string; an entry with no string at its place is
// passed over.
Read<std::vector<std::string>> read_flagged_string_list(ObjectCursor& c, uint64_t n) {
  std::vector<std::string> out;
  out.reserve(4);
  for (uint64_t i = 0; i < n; ++i) {
    if (auto flag = c.read_u8(); !flag) return std::unexpected(flag.error());
    ObjectCursor at = c;
    auto text = c.read_string();
    if (!text) {
      const std::string& why = text.error().text;
      if (why.starts_with("string tag ") || why.starts_with("no string tag ")) {
        c = at;
        c.tag_pending = false;
        continue;
      }
      return std::unexpected(text.error());
    }
    out.push_back(std::move(*text));
  }
  return out;
}

Read<InddWordImportOptions> read_word_import(ObjectCursor& c) {
  InddWordImportOptions options;
  if (auto s = c.skip(16); !s) return std::unexpected(s.error());
  auto value = c.read_u32();
  if (!value) return std::unexpected(value.error());
  options.value = *value;
  if (auto s = c.skip(4); !s) return std::unexpected(s.error());
  for (std::string& name : options.names) {
    auto flagged = c.read_flagged_string();
    if (!flagged) return std::unexpected(flagged.error());
    name = story_link_name(flagged->second, flagged->first);
  }
  return options;
}

Read<InddExcelImportOptions> read_excel_import(ObjectCursor& c) {
  InddExcelImportOptions options;
  for (uint32_t& v : options.values) {
    auto read = c.read_u32();
    if (!read) return std::unexpected(read.error());
    v = *read;
  }
  return options;
}

Read<InddStyleMappingPreferences> read_style_mapping_preferences(ObjectCursor& c) {
  auto m = c.read_u32();
  if (!m) return std::unexpected(m.error());
  auto p = c.read_u32();
  if (!p) return std::unexpected(p.error());
  if ((c.length() - 8) / 10 < uint64_t{*m} + *p)
    return std::unexpected(InddError::corrupt(std::to_string(*m) + " and " + std::to_string(*p) + " style mappings"));
  InddStyleMappingPreferences preferences;
  auto first = read_flagged_string_list(c, uint64_t{*m} * 2);
  if (!first) return std::unexpected(first.error());
  auto second = read_flagged_string_list(c, uint64_t{*p} * 2);
  if (!second) return std::unexpected(second.error());
  preferences.first = std::move(*first);
  preferences.second = std::move(*second);
  return preferences;
}

}  // namespace

std::expected<InddStoryLinks, InddError> read_indd_story_links(ReaderContext& context, uint32_t story_uid) {
  InddStoryLinks links;
  bool be = context.big_endian();
  std::string story = story_text(story_uid);
  auto link = context.chunk(story_uid, 36028);
  if (!link) return std::unexpected(link.error());
  if (*link && (*link)->size() >= 12 && *read_u32_at(be, **link, 4) != 0) {
    uint32_t link_uid = *read_u32_at(be, **link, 8);
    auto resource = read_indd_link_resource(context, link_uid);
    if (!resource) return std::unexpected(resource.error());
    if (*resource)
      links.link = std::move(**resource);
    else
      context.warn(story + ": link " + std::to_string(link_uid) + " cannot be read; left out");
  }
  auto switch_chunk = context.chunk(story_uid, 138514);
  if (!switch_chunk) return std::unexpected(switch_chunk.error());
  if (*switch_chunk && (*switch_chunk)->size() >= 10) links.apply_style_mappings = *read_u32_at(be, **switch_chunk, 6) != 0;
  auto mappings = context.chunk(story_uid, 138544);
  if (!mappings) return std::unexpected(mappings.error());
  if (*mappings) {
    ObjectCursor c = context.cursor(**mappings);
    auto read = read_indd_style_mapping_groups(c);
    if (read)
      links.style_mappings = std::move(*read);
    else
      context.warn(story + ": style mappings left out: " + read.error().display());
  }
  auto import = context.chunk(story_uid, 74242);
  if (!import) return std::unexpected(import.error());
  if (*import)
    if (auto options_uid = read_chunk_u32(be, **import); options_uid && *options_uid != 0) {
      auto options_class = context.class_of(*options_uid);
      if (options_class == 74259u || options_class == 74256u) {
        // An options object that cannot be had costs the import options only.
        auto chunk = context.chunk(*options_uid, *options_class);
        std::optional<InddError> failed;
        if (!chunk) {
          failed = chunk.error();
        } else if (!*chunk) {
          failed = missing_chunk(*options_uid, *options_class);
        } else {
          ObjectCursor c = context.cursor(**chunk);
          if (*options_class == 74259u) {
            if (auto word = read_word_import(c))
              links.word_import = std::move(*word);
            else
              failed = word.error();
          } else if (auto excel = read_excel_import(c)) {
            links.excel_import = *excel;
          } else {
            failed = excel.error();
          }
        }
        if (failed) context.warn(story + ": import options left out: " + failed->display());
      }
    }
  auto preferences = context.chunk(story_uid, 74262);
  if (!preferences) return std::unexpected(preferences.error());
  if (*preferences) {
    ObjectCursor c = context.cursor(**preferences);
    auto read = read_style_mapping_preferences(c);
    if (read)
      links.style_mapping_preferences = std::move(*read);
    else
      context.warn(story + ": style mapping preferences left out: " + read.error().display());
  }
  return links;
}

std::expected<std::string, InddError> read_indd_story_title(ReaderContext& context, const ObjectData& object) {
  auto chunk = object.chunk(4107);
  if (!chunk || chunk->size() < 2) return std::string();
  ObjectCursor c = context.cursor(*chunk);
  auto name = c.read_flagged_string();
  if (!name) return std::unexpected(name.error());
  return std::move(name->first);
}

std::expected<std::optional<InddHyperlinkDestination>, InddError> read_indd_object_name(ReaderContext& context, uint32_t uid,
                                                                                      uint32_t class_code) {
  auto object = context.object(uid);
  if (!object) return std::unexpected(object.error());
  return read_indd_hyperlink_destination(uid, class_code, **object);
}

// No file seen holds a note, so how the run lists of its text are stored is not known: none are
// read, and the note's text keeps no formatting of its own.
std::expected<std::vector<InddStyleRun>, InddError> read_indd_text_runs(ObjectCursor&) {
  return std::vector<InddStyleRun>{};
}

}  // namespace indd
