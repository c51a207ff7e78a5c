// Range trees of stories and the checks a hyperlink source of a story must pass.
#include <algorithm>

#include "indd/idml/attrs.h"
#include "indd/model/reader.h"
#include "indd/model/story.h"
#include "node_chain.h"
#include "try.h"

namespace indd {
namespace {

constexpr uint32_t kRangeEntry = 51742;

// Key 0 stands for no node in the parent, left and right fields. The offset is a position for a
// root, but a distance from the parent for any other node.
struct RangeEntry {
  uint32_t parent = 0, left = 0, right = 0;
  uint32_t offset = 0, length = 0, source = 0;
};

InddError inconsistent() { return InddError::corrupt("range tree is inconsistent"); }

// A record of a range tree node: the 60-byte entries go into the map, later keys replacing earlier.
Read<void> add_range_entry(bool big_endian, uint32_t kind, std::span<const uint8_t> bytes, std::map<uint32_t, RangeEntry>& entries) {
  // Records of another kind or size are skipped as success, so the walk goes on. The size test
  // also keeps the unchecked dereference in `word` within bounds, as the last read covers bytes 52
  // to 55.
  if (kind != kRangeEntry || bytes.size() != 60) return {};
  auto word = [&](size_t at) { return *read_u32_at(big_endian, bytes, at); };
  // A key takes two words, and the second counts only when the first is nonzero: words 0 and 7
  // give key 0, words 1 and 7 give key 7.
  auto keyed = [&](size_t at) { return word(at) != 0 ? word(at + 4) : 0u; };
  entries[keyed(20)] = {keyed(12), keyed(28), keyed(36), word(44), word(48), word(52)};
  return {};
}

uint64_t units_of(const InddStyleRange& range) { return utf16_length(range.text); }

// Attributes are compared pairwise in stored order, so the same entries in another order count as
// different. Both ranges need non-null paragraph attributes.
bool same_paragraph_formatting(const InddStyleRange& a, const InddStyleRange& b) {
  if (a.paragraph_style != b.paragraph_style) return false;
  const AttrList &x = *a.paragraph_attrs, &y = *b.paragraph_attrs;
  if (x.kind != y.kind || x.entries.size() != y.entries.size()) return false;
  for (size_t i = 0; i < x.entries.size(); ++i) {
    const auto &p = x.entries[i], &q = y.entries[i];
    if (p.first != q.first || p.second.has_value() != q.second.has_value()) return false;
    if (p.second && !attr_value_eq(*p.second, *q.second)) return false;
  }
  return true;
}

using RangeGroup = const std::vector<InddStyleRange>*;

// The pointers refer into the story, so its range containers must stay unchanged while the groups
// are in use. The story's own ranges come first and are therefore tried first.
std::vector<RangeGroup> collect_range_groups(const InddStory& story) {
  std::vector<RangeGroup> groups{&story.style_ranges};
  for (const auto& [position, table] : story.tables)
    for (const InddTableCell& cell : table.cells) groups.push_back(&cell.content);
  for (const auto& [position, footnote] : story.footnotes) groups.push_back(&footnote.style_ranges);
  for (const auto& [position, note] : story.notes) groups.push_back(&note.style_ranges);
  for (const auto& [position, list] : story.deleted_texts)
    for (const InddTextOwner& deleted : list) groups.push_back(&deleted.style_ranges);
  return groups;
}

// The index of the range of a group whose span holds `position` by the given test, or nullopt.
template <class Holds>
std::optional<size_t> range_holding(const std::vector<InddStyleRange>& ranges, uint64_t position, Holds holds) {
  // Ranges are disjoint and ascending: only the last one starting at or before the position, or
  // the one before it, can hold it.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), position,
                                [](uint64_t p, const InddStyleRange& r) { return p < r.start; });
  size_t i = static_cast<size_t>(after - ranges.begin());
  // The second step back serves end positions. With ranges 0 to 5 and 5 to 9 and an end at 5, the
  // search lands on the second range, which fails `r.start < e`, and the first one then holds it.
  for (size_t back = 0; back < 2 && i > 0; ++back) {
    --i;
    if (holds(ranges[i])) return i;
  }
  return std::nullopt;
}

std::string source_text(uint32_t story, const HyperlinkSourceRange& source) {
  return "story " + std::to_string(story) + ": hyperlink source " + std::to_string(source.source);
}

// Returns false after a warning when the source must be dropped; for one that passes,
// `source.flag` has been set on the caller's object.
bool keep_hyperlink_source(ReaderContext& context, const InddStory& story, const std::vector<RangeGroup>& groups,
                           HyperlinkSourceRange& source) {
  uint64_t s = source.start, e = s + source.length;
  const std::vector<InddStyleRange>* group = nullptr;
  size_t first = 0, last = 0;
  for (RangeGroup g : groups) {
    auto k = range_holding(*g, s, [&](const InddStyleRange& r) { return r.start <= s && s < r.start + units_of(r); });
    if (!k) continue;
    auto i = range_holding(*g, e, [&](const InddStyleRange& r) { return r.start < e && e <= r.start + units_of(r); });
    // Both ends must lie in the same group. An empty source on a range boundary finds its start in
    // the later range and its end in the earlier one, so the group is passed over.
    if (!i || *i < *k) continue;
    group = g, first = *k, last = *i;
    break;
  }
  if (!group) {
    context.warn(source_text(story.uid, source) + " spans several text ranges; left out");
    return false;
  }
  // Neighbouring ranges must touch without a gap and share paragraph formatting; a source inside
  // one range skips this loop.
  for (size_t j = first; j < last; ++j) {
    const InddStyleRange &a = (*group)[j], &b = (*group)[j + 1];
    if (a.start + units_of(a) != b.start || !same_paragraph_formatting(a, b)) {
      context.warn(source_text(story.uid, source) + " spans several paragraph style ranges; left out");
      return false;
    }
  }
  auto marked = context.chunk(source.source, 79264);
  // A failed lookup and an empty result both count as no mark, and neither stops the check.
  bool has_mark = marked && *marked;
  bool on_variable = source.length == 1 && story.text_variable_instances.contains(s);
  // The flag becomes 1 when the source crosses ranges, or when it has a mark and isn't a single
  // unit sitting on a text variable. It must be settled here because it picks which test follows.
  source.flag = first != last || (has_mark && !on_variable) ? 1 : 0;
  if (source.flag == 1) {
    // Both lookups cover the start up to but not including the end, so an item exactly at `e` does
    // no harm.
    for (auto at = story.xml_markers.lower_bound(s); at != story.xml_markers.end() && at->first < e; ++at)
      if (at->second.kind != 3) {
        context.warn(source_text(story.uid, source) + " holds an XML marker; left out");
        return false;
      }
  } else if (auto at = story.anchored_items.lower_bound(s); at != story.anchored_items.end() && at->first < e) {
    context.warn(source_text(story.uid, source) + " holds an anchored object; left out");
    return false;
  }
  return true;
}

}  // namespace

// Flattens the trees under `root` into sources ordered by start. Their flag is 0 until
// `keep_hyperlink_source` sets it.
std::expected<std::vector<HyperlinkSourceRange>, InddError> read_indd_range_tree(ReaderContext& context, uint32_t root) {
  std::map<uint32_t, RangeEntry> entries;
  auto walked = for_each_node_record(context, root, [&](uint32_t kind, std::span<const uint8_t> bytes) {
    return add_range_entry(context.big_endian(), kind, bytes, entries);
  });
  if (!walked) return std::unexpected(walked.error());

  std::vector<HyperlinkSourceRange> out;
  for (const auto& [key, root_entry] : entries) {
    if (root_entry.parent != 0) continue;
    // Positions are signed because left steps subtract and may fall below zero, which is reported
    // as corruption when the node is popped.
    std::vector<std::pair<uint32_t, int64_t>> stack{{key, root_entry.offset}};
    while (!stack.empty()) {
      auto [at, position] = stack.back();
      stack.pop_back();
      auto found = entries.find(at);
      if (found == entries.end() || position < 0) return std::unexpected(inconsistent());
      // More records than entries means the child keys loop.
      if (out.size() >= entries.size()) return std::unexpected(inconsistent());
      const RangeEntry& entry = found->second;
      out.push_back({static_cast<uint64_t>(position), entry.length, entry.source, 0});
      // Child positions build on the parent's: a root at 100 with a left child of offset 30 puts
      // it at 70, and that child's right child of offset 10 lands at 80.
      for (auto [child, sign] : {std::pair{entry.left, -1}, std::pair{entry.right, 1}}) {
        if (child == 0) continue;
        auto c = entries.find(child);
        if (c == entries.end()) return std::unexpected(inconsistent());
        stack.push_back({child, position + sign * static_cast<int64_t>(c->second.offset)});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

// The story's ranges, tables, notes, markers and anchored items must be filled in before this
// call, since the checks read them. Kept sources stay in their order.
void retain_hyperlink_sources(ReaderContext& context, InddStory& story) {
  std::vector<RangeGroup> groups = collect_range_groups(story);
  std::vector<HyperlinkSourceRange> kept;
  for (HyperlinkSourceRange& source : story.hyperlink_sources)
    if (keep_hyperlink_source(context, story, groups, source)) kept.push_back(source);
  story.hyperlink_sources = std::move(kept);
}

}  // namespace indd
