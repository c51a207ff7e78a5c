#include "indd/model/document.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "indd/idml/attrs.h"
#include "indd/model/reader.h"
#include "indd/part_work.h"

namespace indd {
namespace {

constexpr uint32_t kRoot = 1;
constexpr uint32_t kStoryClass = 513;
constexpr uint32_t kTextLeftInset = 46635, kTextRightInset = 46637;

std::string left_out(const std::string& what, uint32_t uid, const InddError& error) {
  return what + " " + std::to_string(uid) + " left out: " + error.display();
}

// Objects with damaged chunk headers named one by one before the rest are counted.
constexpr size_t kDamagedNamed = 20;

std::string damaged_chunks_text(uint32_t uid) {
  return "object " + std::to_string(uid) + " has damaged chunk headers; its chunks left out";
}

// Each object met that cannot be read, then each object read whose chunk headers are damaged,
// once.
void report_damaged_objects(ReaderContext& context) {
  const std::vector<std::shared_ptr<const ObjectData>> unreadable = context.unreadable_objects();
  for (size_t i = 0; i < unreadable.size() && i < kDamagedNamed; ++i) context.warn(unreadable_object_text(*unreadable[i]));
  if (unreadable.size() > kDamagedNamed)
    context.warn(std::to_string(unreadable.size() - kDamagedNamed) + " more objects cannot be read; left out");
  const std::vector<uint32_t> uids = context.damaged_objects();
  for (size_t i = 0; i < uids.size() && i < kDamagedNamed; ++i) context.warn(damaged_chunks_text(uids[i]));
  if (uids.size() > kDamagedNamed)
    context.warn(std::to_string(uids.size() - kDamagedNamed) +
                 " more objects have damaged chunk headers; their chunks left out");
}

// What an object's lost chunks are reported as: that it cannot be read, or its damaged chunk
// headers; nullopt when it lost none.
std::optional<std::string> lost_chunks_text(ReaderContext& context, uint32_t uid) {
  auto object = context.object(uid);
  if (!object || !(*object)->damaged_chunks()) return std::nullopt;
  if ((*object)->unreadable()) return unreadable_object_text(**object);
  return damaged_chunks_text(uid);
}

// Whether the root lost its lists to damage: it cannot be read, its chunk headers are damaged, or
// it holds no chunk at all, as no document's root does.
bool root_damaged(const ObjectData& root) { return root.damaged_chunks() || root.data().empty(); }

// A record of the root that does not read is named, unless the root is damaged: its one warning
// then says what it lost.
void warn_root_record(ReaderContext& context, const std::string& text) {
  if (auto root = context.object(kRoot); root && root_damaged(**root)) return;
  context.warn(text);
}

// The damage of the first damaged one of the objects read for a story's text (the story, its
// strands, its pieces), as reported: damaged chunk headers before other damage.
std::optional<std::string> first_damage(ReaderContext& context, const std::vector<uint32_t>& uids) {
  for (uint32_t uid : uids)
    if (auto lost = lost_chunks_text(context, uid)) return lost;
  for (uint32_t uid : uids)
    if (const std::string* damage = context.damage(uid)) return *damage;
  return std::nullopt;
}

// When no story has text because of damage, what to fail with: the root object's damaged chunk
// headers when its story list is lost to them, else, when every story met was lost to damage
// (`lost_to`, one entry per story that holds text or lost it), the first story's.
std::optional<std::string> stories_lost_to_damage(ReaderContext& context,
                                                  const std::vector<std::optional<std::string>>& lost_to) {
  auto root = context.object(kRoot);
  if (root && (*root)->damaged_chunks() && !(*root)->chunk(546)) return lost_chunks_text(context, kRoot);
  if (lost_to.empty() || !std::all_of(lost_to.begin(), lost_to.end(), [](const auto& d) { return d.has_value(); }))
    return std::nullopt;
  return lost_to.front();
}

// Calls `each` on the items, each before the items nested in it.
template <typename Each>
void for_each_item(std::vector<InddPageItem>& items, Each& each) {
  std::vector<InddPageItem*> stack;
  for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    InddPageItem* item = stack.back();
    stack.pop_back();
    each(*item);
    if (auto* field = std::get_if<InddFormField>(&item->content))
      for (auto state = field->states.rbegin(); state != field->states.rend(); ++state)
        for (auto it = state->items.rbegin(); it != state->items.rend(); ++it) stack.push_back(&*it);
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) stack.push_back(&*it);
  }
}

// Calls `each` on the page items anchored in the story and its table cells.
template <typename Each>
void for_each_story_item(InddStory& story, Each& each) {
  for (auto& [position, items] : story.anchored_items) for_each_item(items, each);
  for (auto& [position, table] : story.tables)
    for (InddTableCell& cell : table.cells) for_each_item(cell.items, each);
}

// Calls `each` on every page item of the document: those of the spreads, then those anchored in
// stories and their table cells, each before the items nested in it.
template <typename Each>
void for_each_page_item(InddDocument& doc, Each each) {
  for (auto* spreads : {&doc.spreads, &doc.master_spreads})
    for (InddSpread& spread : *spreads) for_each_item(spread.items, each);
  for (InddStory& story : doc.story_records) for_each_story_item(story, each);
  if (doc.xml_structure.backing_story) for_each_story_item(*doc.xml_structure.backing_story, each);
}

// Whether the item's path has no point: the IDML reader cannot place a frame of it.
bool has_no_path(const InddPageItem& item) {
  return std::all_of(item.path.begin(), item.path.end(), [](const ItemSubpath& sub) { return sub.points.empty(); });
}

// Whether the story holds any text.
bool has_text(const InddStory& story) {
  return std::any_of(story.style_ranges.begin(), story.style_ranges.end(),
                     [](const InddStyleRange& range) { return !range.text.empty(); });
}

// Whether the story's text is structure markers (U+FEFF) and paragraph ends alone.
bool holds_markers_only(const InddStory& story) {
  return std::all_of(story.style_ranges.begin(), story.style_ranges.end(), [](const InddStyleRange& range) {
    for (size_t i = 0; i < range.text.size(); i += range.text[i] == '\r' ? 1 : 3)
      if (range.text[i] != '\r' && range.text.compare(i, 3, "\xEF\xBB\xBF") != 0) return false;
    return true;
  });
}

// What the stories' reading has met so far.
struct StoryReading {
  // The uids the story list names, those the story reader was given and those read for a frame.
  std::set<uint32_t> met;
  // Per story met that holds text or lost it, the damage it was lost to when it was left out or
  // came out empty; stories that hold no text are not counted.
  std::vector<std::optional<std::string>> lost_to;
  std::set<uint32_t> with_text;  // body stories that kept text
};

// A story's failure as the document's failure says it, "corrupt database" said once, before it.
std::string lost_story_text(uint32_t uid, const InddError& error) {
  return "story " + std::to_string(uid) + " left out: " + (error.kind == InddError::Kind::Corrupt ? error.text : error.display());
}

// Reads the story (claimed by the caller) into the document, or reports it left out.
void read_story(ReaderContext& context, InddDocument& doc, uint32_t uid, StoryReading& reading) {
  std::vector<uint32_t> read_for_text;
  auto story = read_indd_stories(context, uid, &read_for_text);
  std::optional<std::string> damage = first_damage(context, read_for_text);
  if (!story) {
    // A story object that cannot be read is named by the story it held, once.
    auto object = context.object(uid);
    if (object && (*object)->unreadable()) {
      const InddError cause = InddError::corrupt(*(*object)->unreadable());
      context.set_named(uid);
      context.warn(left_out("story", uid, cause));
      reading.lost_to.push_back(damage ? std::move(damage) : lost_story_text(uid, cause));
      return;
    }
    context.warn(left_out("story", uid, story.error()));
    reading.lost_to.push_back(damage ? std::move(damage) : lost_story_text(uid, story.error()));
    return;
  }
  if (!has_text(*story)) {
    if (damage) reading.lost_to.push_back(std::move(damage));
  } else {
    reading.lost_to.push_back(std::nullopt);
    if (!story->is_endnote_story) reading.with_text.insert(uid);
  }
  doc.story_records.push_back(std::move(*story));
}

// A story object whose index entry names another story's data holds that story's text, which
// every text range of it names: the record takes that story's uid. The record that story's own
// object gave (which no text range names) takes the uid left free when it holds text, as when two
// entries are swapped; without text it is passed over, its place taken.
void restore_story_owners(ReaderContext& context, InddDocument& doc, StoryReading& reading) {
  std::vector<InddStory>& records = doc.story_records;
  std::map<uint32_t, size_t> held;  // uid -> record
  for (size_t i = 0; i < records.size(); ++i) held.emplace(records[i].uid, i);
  std::map<size_t, uint32_t> moved;  // record -> uid it takes
  std::set<uint32_t> taken;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::optional<uint32_t> owner = records[i].text_owner;
    if (!owner || *owner == records[i].uid || !taken.insert(*owner).second) continue;
    moved[i] = *owner;
  }
  // A record whose owner another record takes keeps its text under its own uid.
  auto keep_as_read = [&](InddStory& story) {
    if (!story.text_owner) return;
    context.warn("story " + std::to_string(story.uid) + ": its text ranges name story " + std::to_string(*story.text_owner) +
                 "; its text kept as story " + std::to_string(story.uid) + "'s");
    story.text_owner.reset();
  };
  if (doc.xml_structure.backing_story) keep_as_read(*doc.xml_structure.backing_story);
  if (moved.empty()) {
    for (InddStory& story : records) keep_as_read(story);
    return;
  }
  std::vector<bool> dropped(records.size(), false);
  std::vector<std::string> said(records.size());
  for (const auto& [i, owner] : moved)
    said[i] = "story " + std::to_string(records[i].uid) + ": its object holds the text of story " +
              std::to_string(owner) + " (its text ranges name it); read as story " + std::to_string(owner);
  for (const auto& [i, owner] : std::map<size_t, uint32_t>(moved)) {
    auto at = held.find(owner);
    if (at == held.end() || moved.contains(at->second)) continue;
    // The owner's own record stands in the way: it holds the text the freed uid's entry named.
    const size_t other = at->second;
    const uint32_t freed = records[i].uid;
    if (has_text(records[other]) && taken.insert(freed).second) {
      moved[other] = freed;
      said[other] = "story " + std::to_string(owner) + ": its object holds the text of story " + std::to_string(freed) +
                    ", whose object holds story " + std::to_string(owner) + "'s; read as story " + std::to_string(freed);
    } else {
      dropped[other] = true;
    }
  }
  for (const auto& [i, uid] : moved) {
    context.warn(said[i]);
    reading.with_text.erase(records[i].uid);
  }
  for (const auto& [i, uid] : moved) {
    records[i].uid = uid;
    records[i].text_owner.reset();
    reading.met.insert(uid);
    if (has_text(records[i]) && !records[i].is_endnote_story) reading.with_text.insert(uid);
  }
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (dropped[i]) continue;
    keep_as_read(records[i]);
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
}

// A story a frame or text path names that the story list lost is read for it, named once. The
// frames anchored in a story read so (in its text or its table's cells) are followed in turn:
// each story is read once, so the work stays within the items read.
void read_unlisted_frame_stories(ReaderContext& context, InddDocument& doc, StoryReading& reading) {
  std::vector<std::pair<uint32_t, std::string>> unlisted;  // story, what names it
  auto note = [&](const std::optional<uint32_t>& story, std::string shown_in) {
    if (story && !reading.met.contains(*story) && is_story_class(context.class_of(*story)))
      unlisted.emplace_back(*story, std::move(shown_in));
  };
  auto note_item = [&](InddPageItem& item) {
    if (auto* frame = std::get_if<InddTextFrame>(&item.content))
      note(frame->story_uid, "text frame " + std::to_string(item.uid));
    if (item.text_on_path)
      note(item.text_on_path->story_uid, "text path " + std::to_string(item.text_on_path->path_uid));
  };
  for_each_page_item(doc, note_item);
  for (size_t i = 0; i < unlisted.size(); ++i) {
    const auto [uid, shown_in] = unlisted[i];
    if (!reading.met.insert(uid).second || !context.claim(uid)) continue;
    context.warn("story " + std::to_string(uid) + " of " + shown_in +
                 " is not in the document's story list; read from the frame");
    const size_t read_before = doc.story_records.size();
    read_story(context, doc, uid, reading);
    if (doc.story_records.size() > read_before) for_each_story_item(doc.story_records.back(), note_item);
  }
}

// Each text frame and text path shows a story the document holds, or none: a reference to
// nothing, to an object that is no story, or to a story left out (reported when it was read) is
// reported and dropped, so that no frame names a story that is not written; so is the story of a
// frame without a path, which has no place. A story met first here gets the damage it was lost to
// in `lost_to`.
void settle_frame_stories(ReaderContext& context, InddDocument& doc, StoryReading& reading) {
  std::set<uint32_t> held;
  for (const InddStory& story : doc.story_records) held.insert(story.uid);
  auto settle = [&](std::optional<uint32_t>& story, const std::string& shown_in, bool placed) {
    if (!story) {
      context.warn(shown_in + " names no story; left empty");
      return;
    }
    if (held.contains(*story)) {
      if (placed) return;
      context.warn(shown_in + " has no path; left empty");
    } else if (reading.met.insert(*story).second) {
      context.report_damage(*story, not_of_kind_text(*story, context.class_of(*story), "story"));
      reading.lost_to.push_back(*context.damage(*story));
    }
    story.reset();
  };
  for_each_page_item(doc, [&](InddPageItem& item) {
    if (auto* frame = std::get_if<InddTextFrame>(&item.content))
      settle(frame->story_uid, "text frame " + std::to_string(item.uid), !has_no_path(item));
    if (item.text_on_path)
      settle(item.text_on_path->story_uid, "text path " + std::to_string(item.text_on_path->path_uid),
             !has_no_path(item));
  });
}

// The uids of the items of the spreads that lost every page, and of the items nested in them.
std::set<uint32_t> items_without_page(const InddDocument& doc) {
  std::set<uint32_t> out;
  std::vector<const InddPageItem*> stack;
  for (const InddSpread& spread : doc.spreads)
    if (spread.pages.empty())
      for (const InddPageItem& item : spread.items) stack.push_back(&item);
  while (!stack.empty()) {
    const InddPageItem* item = stack.back();
    stack.pop_back();
    out.insert(item->uid);
    for (const InddPageItem& child : item->children) stack.push_back(&child);
  }
  return out;
}

// Every story of an INDD lives in a text frame or on a text path: a story of `with_text` that no
// readable frame starts lost it to damage, whether the reading saw the damage or not. Such
// stories are kept, in the order read, each named once. A story starts in a text path, in a
// frame that has no previous frame, or anywhere in a thread whose every frame has its previous
// one (a loop, cut where it closes); frames that follow one not read show nothing. A thread that
// starts is shown from its first frame on a page, as the package places it: one whose frames all
// stand on spreads whose pages are all lost shows nothing.
void keep_unstarted_stories(ReaderContext& context, InddDocument& doc, const std::set<uint32_t>& with_text) {
  struct Frames {
    std::set<uint32_t> items;
    std::vector<uint32_t> previous;  // of the frames that have one
    bool started = false;
    bool on_page = false;
  };
  const std::set<uint32_t> placeless = items_without_page(doc);
  std::map<uint32_t, Frames> shown;  // by story
  for_each_page_item(doc, [&](InddPageItem& item) {
    const bool on_page = !placeless.contains(item.uid);
    if (const auto* frame = std::get_if<InddTextFrame>(&item.content); frame && frame->story_uid) {
      Frames& frames = shown[*frame->story_uid];
      frames.items.insert(item.uid);
      frames.on_page = frames.on_page || on_page;
      if (frame->previous_item) frames.previous.push_back(*frame->previous_item);
      else frames.started = true;
    }
    if (item.text_on_path && item.text_on_path->story_uid) {
      Frames& frames = shown[*item.text_on_path->story_uid];
      frames.started = true;
      frames.on_page = frames.on_page || on_page;
    }
  });
  for (const InddStory& story : doc.story_records) {
    if (!with_text.contains(story.uid)) continue;
    if (auto at = shown.find(story.uid); at != shown.end()) {
      const Frames& frames = at->second;
      if (frames.on_page && (frames.started || std::all_of(frames.previous.begin(), frames.previous.end(),
                                                           [&](uint32_t uid) { return frames.items.contains(uid); })))
        continue;
    }
    doc.kept_unshown_stories.push_back(story.uid);
    context.warn("story " + std::to_string(story.uid) +
                 " has no readable first frame; its text kept after the placed text");
  }
}

// A fetch error stays fatal; any other error of a record reader leaves the record out.
struct RecordError {
  InddError error;
  bool fetch = false;
};

std::expected<std::optional<InddLayer>, RecordError> read_indd_layer_record(ReaderContext& context, uint32_t uid) {
  auto chunk = context.chunk(uid, 772);
  if (!chunk) return std::unexpected(RecordError{chunk.error(), true});
  if (!*chunk) return std::unexpected(RecordError{missing_chunk(uid, 772)});
  const std::vector<uint8_t>& bytes = **chunk;
  if (bytes.size() < 18) return std::unexpected(RecordError{end_of_data(0)});
  InddLayer layer;
  layer.uid = uid;
  ObjectCursor c = context.cursor(bytes);
  layer.locked = *c.read_u16() != 0;
  layer.visible = *c.read_u16() != 0;
  bool stored_name = bytes.size() >= 20 && !context.big_endian() && bytes[19] == 2;
  if (stored_name) {
    c.position = 19;
    auto name = c.read_string();
    if (!name) return std::unexpected(RecordError{name.error()});
    layer.name = std::move(*name);
  } else {
    layer.name = find_indd_string(context.big_endian(), context.string_tag(), bytes, 18);
  }
  if (stored_name && bytes.size() >= 23) {
    layer.has_color_data = true;
    auto ignore_wrap = c.read_u16();
    if (!ignore_wrap) return std::unexpected(RecordError{ignore_wrap.error()});
    layer.ignore_wrap = *ignore_wrap != 0;
    uint32_t color_uid = *read_u32_at(context.big_endian(), bytes, 10);
    if (context.class_of(color_uid) == 7953u) {
      auto color_chunk = context.chunk(color_uid, 7937);
      if (!color_chunk) return std::unexpected(RecordError{color_chunk.error(), true});
      if (*color_chunk) {
        auto color = color_triple(context.big_endian(), **color_chunk);
        if (!color) return std::unexpected(RecordError{color.error()});
        layer.color = *color;
      }
    }
    ObjectCursor flags = context.cursor(bytes);
    flags.position = 4;
    layer.printable = *flags.read_u16() != 0;
    layer.lock_guides = *flags.read_u16() != 0;
    flags.position = 14;
    layer.ui = *flags.read_u16() != 0;
  }
  return layer;
}

// The uids the root's list in chunk `tag` names. A list the root lost to damage (the root cannot
// be read or holds no chunk, the chunk is past damaged chunk headers, or its list does not read)
// is the objects of class `tag`, in uid order: each spread and master spread is an object of the
// class its list's chunk is tagged with.
std::expected<std::vector<uint32_t>, InddError> root_list(ReaderContext& context, uint32_t tag, const std::string& what) {
  auto root = context.object(kRoot);
  if (!root) return std::unexpected(root.error());
  auto chunk = context.chunk(kRoot, tag);
  if (!chunk) return std::unexpected(chunk.error());
  if (*chunk) {
    ObjectCursor c = context.cursor(**chunk);
    auto listed = c.read_u32_list();
    if (listed) return std::move(*listed);
    warn_root_record(context, "the document's " + what + " list is damaged (" + listed.error().text + "); its " +
                                  what + "s found by class");
  } else if (!root_damaged(**root)) {
    return std::vector<uint32_t>{};
  }
  std::vector<uint32_t> uids;
  for (const auto& [uid, object_class] : context.database().class_table)
    if (object_class == tag && (uids.empty() || uids.back() != uid) && context.class_of(uid) == tag) uids.push_back(uid);
  return uids;
}

std::expected<void, InddError> read_spread_list(ReaderContext& context, uint32_t tag, const std::string& what,
                                                std::vector<InddSpread>& out) {
  auto uids = root_list(context, tag, what);
  if (!uids) return std::unexpected(uids.error());
  for (uint32_t uid : *uids) {
    if (!context.claim(uid)) {
      context.warn(what + " " + std::to_string(uid) + " is listed twice; passed over");
      continue;
    }
    auto spread = read_indd_spreads(context, uid);
    if (spread)
      out.push_back(std::move(*spread));
    else
      context.warn(left_out(what, uid, spread.error()));
  }
  return {};
}

// The story uids of text frames among the items, depth first.
void collect_frame_stories(const std::vector<InddPageItem>& items, std::vector<uint32_t>& out) {
  std::vector<const InddPageItem*> stack;
  for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const InddPageItem* item = stack.back();
    stack.pop_back();
    if (const auto* frame = std::get_if<InddTextFrame>(&item->content); frame && frame->story_uid)
      out.push_back(*frame->story_uid);
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) stack.push_back(&*it);
  }
}

std::vector<uint32_t> frame_stories(const InddStory& story) {
  std::vector<uint32_t> out;
  for (const auto& [position, items] : story.anchored_items) collect_frame_stories(items, out);
  return out;
}

// A number for a cell inset: F64, I32 or U16; anything else 0.
double inset_value(const AttrValue* value) {
  if (!value) return 0;
  if (const auto* f = std::get_if<attr::F64>(value)) return f->value;
  if (const auto* i = std::get_if<attr::I32>(value)) return i->value;
  if (const auto* u = std::get_if<attr::U16>(value)) return u->value;
  return 0;
}

// The table style the cell insets fall back to last.
std::optional<uint32_t> no_table_style(const InddDocument& document) {
  for (const auto& [uid, style] : document.table_styles)
    if (style.name == "[No table style]") return uid;
  return std::nullopt;
}

void set_cell_spans(const InddDocument& document, InddTable& table, std::optional<uint32_t> fallback_style) {
  const auto& grid = table.format_grid;
  size_t rows = std::min(table.rows.size(), grid.size());
  std::vector<std::vector<bool>> origin(grid.size());
  for (size_t r = 0; r < grid.size(); ++r) origin[r].assign(grid[r].size(), false);
  auto inside = [&](const InddTableCell& cell) { return cell.row < grid.size() && cell.column < grid[cell.row].size(); };
  for (const InddTableCell& cell : table.cells)
    if (inside(cell)) origin[cell.row][cell.column] = true;
  std::vector<std::vector<bool>> covered = origin;
  std::vector<double> widths_before{0};  // prefix sums of the column widths
  for (double w : table.column_widths) widths_before.push_back(widths_before.back() + w);
  auto width_sum = [&](size_t from, size_t count) {
    auto prefix = [&](size_t i) { return widths_before[std::min(i, widths_before.size() - 1)]; };
    return prefix(from + count) - prefix(from);
  };
  for (size_t index = 0; index < table.cells.size(); ++index) {
    InddTableCell& cell = table.cells[index];
    if (!inside(cell)) continue;
    size_t r = cell.row, c = cell.column, n = grid[r].size();
    size_t room = n - c;
    for (size_t k = c + 1; k < n; ++k)
      if (origin[r][k]) {
        room = k - c;
        break;
      }
    size_t span = room;
    if (cell.width && *cell.width > 0) {
      // The insets depend on the candidate span where it reaches the last column's region.
      auto inset = [&](size_t k, uint32_t key) {
        return inset_value(effective_run_attr(table, CellPosition{index, r, c, k}, key, document.cell_styles,
                                              document.table_styles, fallback_style));
      };
      double best = INFINITY;
      for (size_t k = 1; k <= room; ++k) {
        double want = *cell.width + inset(k, kTextLeftInset) + inset(k, kTextRightInset);
        double distance = std::fabs(width_sum(c, k) - want);
        if (distance < best) {
          best = distance;
          span = k;
        }
      }
    }
    for (size_t k = c; k < c + span; ++k) covered[r][k] = true;
    size_t row_span = 1;
    for (size_t q = r + 1; q < rows; ++q) {
      if (grid[q].size() < c + span) break;
      bool free = true;
      for (size_t k = c; k < c + span && free; ++k) free = !covered[q][k];
      if (!free) break;
      for (size_t k = c; k < c + span; ++k) covered[q][k] = true;
      ++row_span;
    }
    cell.column_span = span;
    cell.row_span = row_span;
  }
}

}  // namespace

std::expected<std::vector<InddLayer>, InddError> read_indd_layers(ReaderContext& context) {
  auto list = context.chunk(kRoot, 769);
  if (!list) return std::unexpected(list.error());
  std::vector<InddLayer> layers;
  if (!*list) return layers;
  ObjectCursor c = context.cursor(**list);
  auto uids = c.read_u32_list();
  if (!uids) {
    // A list that does not read loses the layers, not what stands on them.
    warn_root_record(context, "the document's layer list is damaged (" + uids.error().text + "); its layers left out");
    return layers;
  }
  for (size_t i = 0; i < uids->size(); ++i) {
    auto layer = read_indd_layer_record(context, (*uids)[i]);
    if (!layer) {
      if (layer.error().fetch) return std::unexpected(layer.error().error);
      context.warn(left_out("layer", (*uids)[i], layer.error().error));
      continue;
    }
    (*layer)->first = i == 0;
    layers.push_back(std::move(**layer));
  }
  return layers;
}

void set_table_cell_spans(InddDocument& document) {
  const std::optional<uint32_t> fallback_style = no_table_style(document);
  for (InddStory& story : document.story_records)
    for (auto& [position, table] : story.tables) set_cell_spans(document, table, fallback_style);
}

void set_story_orientations(ReaderContext& context, InddDocument& document) {
  for (InddStory& story : document.story_records) {
    auto found = context.frame_orientations.find(story.uid);
    if (found == context.frame_orientations.end() || found->second.empty()) {
      story.orientation = 2;
      continue;
    }
    const auto& codes = found->second;
    bool uniform = codes[0] != 2 && std::all_of(codes.begin(), codes.end(), [&](uint8_t c) { return c == codes[0]; });
    story.orientation = uniform ? codes[0] : 2;
    if (!uniform)
      context.warn("story " + std::to_string(story.uid) +
                   ": text orientation of its frames is not known or differs; written as horizontal");
  }
}

std::expected<void, InddError> read_indd_xml_stories(ReaderContext& context, InddDocument& document,
                                                     std::set<uint32_t>* reached) {
  auto chunk = context.chunk(kRoot, 48916);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk || (*chunk)->size() < 4) return {};
  uint32_t backing = *read_chunk_u32(context.big_endian(), **chunk);
  if (context.class_of(backing) != kStoryClass) return {};
  auto story = read_indd_stories(context, backing);
  if (!story) {
    context.warn("XML story " + std::to_string(backing) + " left out: " + story.error().display());
    return {};
  }
  std::set<uint32_t> visited{backing};
  for (const InddStory& s : document.story_records) visited.insert(s.uid);
  std::vector<uint32_t> stack = frame_stories(*story);
  std::reverse(stack.begin(), stack.end());
  document.xml_structure.backing_story = std::move(*story);
  while (!stack.empty()) {
    uint32_t uid = stack.back();
    stack.pop_back();
    if (!visited.insert(uid).second) continue;
    if (context.class_of(uid) != kStoryClass) continue;
    if (reached) reached->insert(uid);
    auto story = read_indd_stories(context, uid);
    if (!story) {
      context.warn(left_out("story", uid, story.error()));
      continue;
    }
    std::vector<uint32_t> more = frame_stories(*story);
    stack.insert(stack.end(), more.rbegin(), more.rend());
    document.story_records.push_back(std::move(*story));
  }
  return {};
}

std::expected<std::pair<std::map<XmlNodeKey, InddXmlElement>, size_t>, InddError> read_indd_xml_elements(
    ReaderContext& context, const std::unordered_map<uint32_t, std::string>& tag_names) {
  std::map<XmlNodeKey, InddXmlElement> elements;
  size_t count = 0;
  auto key_text = [](const XmlNodeKey& k) { return "(" + std::to_string(k.first) + ", " + std::to_string(k.second) + ")"; };
  for (const auto& [key, node] : context.xml_nodes) {
    if (node.root) continue;
    std::vector<uint32_t> path{key.second};
    bool reached_root = false;
    const InddXmlNode* current = &node;
    while (true) {
      auto parent = context.xml_nodes.find(current->parent_key);
      if (parent == context.xml_nodes.end()) break;
      if (parent->second.root) {
        reached_root = true;
        break;
      }
      if (path.size() > context.xml_nodes.size()) break;
      path.push_back(parent->second.key.second);
      current = &parent->second;
    }
    auto tag = tag_names.find(node.tag_uid);
    if (tag == tag_names.end()) {
      context.warn("XML element " + key_text(key) + " left out: tag " + std::to_string(node.tag_uid) + " unknown");
      continue;
    }
    if (!reached_root) {
      context.warn("XML element " + key_text(key) + " left out: no path to the root");
      continue;
    }
    InddXmlElement element;
    element.id = "d";
    for (auto it = path.rbegin(); it != path.rend(); ++it) element.id += "i" + hex_lower(*it);
    element.tag = tag->second;
    element.attributes = node.attributes;
    if (node.content_uid != 0) {
      auto content_class = context.class_of(node.content_uid);
      if (content_class == kStoryClass) {
        element.has_content = 1;
        element.content = node.content_uid;
        element.content_is_story = 1;
      } else if (content_class == 11365u) {
        auto chunk = context.chunk(node.content_uid, 347);
        if (!chunk) return std::unexpected(chunk.error());
        if (*chunk && (*chunk)->size() >= 8) {
          uint32_t content = *read_u32_at(context.big_endian(), **chunk, 4);
          element.has_content = content != 0;
          element.content = content;
        }
      } else {
        context.warn("XML element " + key_text(key) + ": content " + std::to_string(node.content_uid) + " of class " +
                     (content_class ? "Some(" + hex_lower(*content_class) + ")" : std::string("None")) + " left out");
      }
    }
    elements[key] = std::move(element);
    ++count;
  }
  return std::pair{std::move(elements), count};
}

namespace {

// The walk over the objects of the class table from `begin` to `end` for styles, swatches,
// fonts and the other resources.
std::expected<InddResources, InddError> read_indd_resources(ReaderContext& context, size_t begin, size_t end) {
  InddResources resources;
  const InddDatabase& db = context.database();
  for (size_t i = begin; i < end; ++i) {
    const auto& [uid, object_class] = db.class_table[i];
    auto present = context.check_object(uid);
    if (!present) return std::unexpected(present.error());
    if (!*present) continue;
    if (auto read = read_indd_styles(context, resources, uid, object_class); !read)
      context.warn("object " + std::to_string(uid) + " (class " + hex_prefixed(object_class) + ") left out: " +
                   read.error().display());
  }
  return resources;
}

// The resources of a later stretch of the walk after those of an earlier one: every list in
// walk order, a record of a later object over one of the same uid.
void append_resources(InddResources& to, InddResources&& later) {
  auto append = [](auto& list, auto& more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  auto assign = [](auto& map, auto& more) {
    map.merge(more);
    for (auto& [key, value] : more) map.insert_or_assign(key, std::move(value));  // a uid both hold
  };
  append(to.colours, later.colours);
  append(to.mixed_inks, later.mixed_inks);
  append(to.tints, later.tints);
  append(to.gradients, later.gradients);
  append(to.inks, later.inks);
  assign(to.swatch_refs, later.swatch_refs);
  assign(to.font_families, later.font_families);
  append(to.destinations, later.destinations);
  append(to.xml_tags, later.xml_tags);
  assign(to.xml_tag_names, later.xml_tag_names);
  append(to.cjk_sets, later.cjk_sets);
  append(to.languages, later.languages);
  assign(to.language_names, later.language_names);
  append(to.composite_fonts, later.composite_fonts);
  assign(to.composite_font_entries, later.composite_font_entries);
  assign(to.color_groups, later.color_groups);
  append(to.text_variables, later.text_variables);
  append(to.hyperlinks, later.hyperlinks);
  assign(to.hyperlink_text_sources, later.hyperlink_text_sources);
  append(to.page_item_sources, later.page_item_sources);
  assign(to.bookmarks, later.bookmarks);
  assign(to.cross_reference_formats, later.cross_reference_formats);
  assign(to.text_styles, later.text_styles);
  assign(to.table_styles, later.table_styles);
  assign(to.cell_styles, later.cell_styles);
  assign(to.style_groups, later.style_groups);
  assign(to.object_styles, later.object_styles);
  assign(to.object_reference_names, later.object_reference_names);
}

struct DocumentSettings {
  std::optional<InddDocumentSetup> setup;
  InddPreferences preferences;
};

// The document setup, then the preferences.
std::expected<DocumentSettings, InddError> read_indd_settings(ReaderContext& context, uint32_t major, uint32_t minor) {
  auto setup = read_indd_document_preference(context);
  if (!setup) return std::unexpected(setup.error());
  auto preferences = read_indd_preferences(context, major, minor);
  if (!preferences) return std::unexpected(preferences.error());
  return DocumentSettings{std::move(*setup), std::move(*preferences)};
}

// A reading done beside the document's with a context of its own: what it read, and the
// context with its warnings and the objects it assembled.
template <typename T>
struct ReadBeside {
  T read;
  ReaderContext context;
};

template <typename Read>
auto start_read_beside(const ReaderContext& context, Read read) {
  return start_part_work(
      [&database = context.database(), major = context.major_version, read]() mutable {
        ReaderContext own(database);
        own.major_version = major;
        auto out = read(own);
        return ReadBeside<decltype(out)>{std::move(out), std::move(own)};
      },
      /*own_thread=*/false);
}

// The walk over the class table in stretches, each ending between uids, that readers side by
// side take in turn as they are free (objects of one kind lie together, and some kinds take
// far longer to read than others). Each stretch is read by one reader.
class WalkStretches {
 public:
  explicit WalkStretches(const InddDatabase& db) {
    const auto& table = db.class_table;
    const size_t length = std::max<size_t>(16, table.size() / 512);
    for (size_t end = 0; end < table.size();) {
      const size_t begin = end;
      end = std::min(table.size(), end + length);
      while (end < table.size() && table[end].first == table[end - 1].first) ++end;
      stretches_.push_back({begin, end});
    }
  }

  // Reads stretches with this reader's context until none is left.
  void read(ReaderContext& context, size_t reader) {
    for (size_t k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < stretches_.size();) {
      Stretch& stretch = stretches_[k];
      stretch.reader = reader;
      stretch.warnings_begin = context.warnings.size();
      stretch.notes_begin = context.notes.size();
      stretch.read = read_indd_resources(context, stretch.begin, stretch.end);
      stretch.warnings_end = context.warnings.size();
      stretch.notes_end = context.notes.size();
      // The walk ends at its first error: no later stretch is read.
      if (!stretch.read) next_.store(stretches_.size(), std::memory_order_relaxed);
    }
  }

  // Once every reader is done: the resources and the warnings as the walk in order gives them,
  // up to its first error, with the readers' contexts that hold the warnings.
  std::expected<InddResources, InddError> join(ReaderContext& context, std::vector<ReaderContext>& readers) {
    std::expected<InddResources, InddError> out = InddResources{};
    for (Stretch& stretch : stretches_) {
      std::vector<std::string>& warnings = readers[stretch.reader].warnings;
      for (size_t i = stretch.warnings_begin; i < stretch.warnings_end; ++i) context.warn(std::move(warnings[i]));
      std::vector<std::string>& notes = readers[stretch.reader].notes;
      for (size_t i = stretch.notes_begin; i < stretch.notes_end; ++i) context.note(std::move(notes[i]));
      if (!stretch.read) return std::unexpected(stretch.read.error());
      append_resources(*out, std::move(*stretch.read));
    }
    return out;
  }

 private:
  struct Stretch {
    size_t begin, end;
    size_t reader = 0;
    size_t warnings_begin = 0, warnings_end = 0;
    size_t notes_begin = 0, notes_end = 0;
    std::expected<InddResources, InddError> read = InddResources{};
  };
  std::vector<Stretch> stretches_;
  std::atomic<size_t> next_{0};
};

constexpr size_t kWalkReaders = 2;

std::expected<InddDocument, InddError> read_document(ReaderContext& context, uint32_t major, uint32_t minor,
                                                     bool beside) {
  context.major_version = major;
  // The resources and the settings read nothing the spreads and stories read, nor what those
  // leave in the context: they are read beside them, the walk over the objects by two readers
  // and this thread once it is done with the spreads and stories.
  std::optional<WalkStretches> walk;
  std::vector<PartWork<ReaderContext>> walk_beside;
  std::optional<PartWork<ReadBeside<std::expected<DocumentSettings, InddError>>>> settings_beside;
  if (beside) {
    settings_beside.emplace(start_read_beside(
        context, [major, minor](ReaderContext& own) { return read_indd_settings(own, major, minor); }));
    walk.emplace(context.database());
    for (size_t reader = 0; reader < kWalkReaders; ++reader)
      walk_beside.push_back(start_part_work(
          [&walk, &database = context.database(), major, reader] {
            ReaderContext own(database);
            own.major_version = major;
            walk->read(own, reader);
            return own;
          },
          /*own_thread=*/false));
  }
  InddDocument doc;
  auto layers = read_indd_layers(context);
  if (!layers) return std::unexpected(layers.error());
  doc.layers = std::move(*layers);

  auto active = context.chunk(kRoot, 787);
  if (!active) return std::unexpected(active.error());
  if (*active) {
    if (auto uid = read_chunk_u32(context.big_endian(), **active))
      doc.active_layer = uid;
    else
      warn_root_record(context, "the document's active layer is damaged (" + end_of_data(0).text + "); left out");
  }

  if (auto read = read_spread_list(context, 1281, "spread", doc.spreads); !read) return std::unexpected(read.error());
  if (auto read = read_spread_list(context, 5121, "master spread", doc.master_spreads); !read)
    return std::unexpected(read.error());
  inherit_master_pages(doc.spreads, doc.master_spreads);

  // A story list that does not read loses the list, not the stories: each story a frame names is
  // read for it below, as is one the list lost.
  auto story_list = context.chunk(kRoot, 546);
  if (!story_list) return std::unexpected(story_list.error());
  std::vector<uint32_t> stories;
  bool list_lost = false;
  if (*story_list) {
    ObjectCursor c = context.cursor(**story_list);
    auto listed = c.read_u32_list();
    if (listed)
      stories = std::move(*listed);
    else
      warn_root_record(context, "the document's story list is damaged (" + listed.error().text +
                   "); the stories of its frames are read from them");
    list_lost = !listed;
  } else if (auto root = context.object(kRoot); !root || root_damaged(**root)) {
    list_lost = true;
  }
  StoryReading reading;
  reading.met.insert(stories.begin(), stories.end());
  for (uint32_t uid : stories) {
    auto story_class = context.class_of(uid);
    if (!is_story_class(story_class)) {
      context.report_damage(uid, not_of_kind_text(uid, story_class, "story"));
      reading.lost_to.push_back(*context.damage(uid));
      continue;
    }
    if (!context.claim(uid)) {
      context.warn("story " + std::to_string(uid) + " is listed twice; passed over");
      continue;
    }
    read_story(context, doc, uid, reading);
  }
  if (auto read = read_indd_xml_stories(context, doc, &reading.met); !read) return std::unexpected(read.error());
  restore_story_owners(context, doc, reading);
  read_unlisted_frame_stories(context, doc, reading);
  // With the story list lost, a story no readable frame names is found by its class: it holds
  // text a lost frame showed, kept as such below. The structure's backing story is read above.
  if (list_lost) {
    if (doc.xml_structure.backing_story) reading.met.insert(doc.xml_structure.backing_story->uid);
    for (const auto& [uid, object_class] : context.database().class_table)
      if (is_story_class(object_class) && is_story_class(context.class_of(uid)) && reading.met.insert(uid).second &&
          context.claim(uid)) {
        const size_t read_before = doc.story_records.size();
        read_story(context, doc, uid, reading);
        // A story of structure markers alone (the structure's own, its root lost) shows nothing.
        if (doc.story_records.size() > read_before && holds_markers_only(doc.story_records.back())) {
          reading.with_text.erase(uid);
          doc.story_records.pop_back();
        }
      }
  }
  settle_frame_stories(context, doc, reading);
  // With no spread the package places nothing, and every story is kept as it comes.
  if (!doc.spreads.empty()) keep_unstarted_stories(context, doc, reading.with_text);
  // A document whose every story is lost to damage would convert to nothing.
  if (std::none_of(doc.story_records.begin(), doc.story_records.end(), has_text))
    if (auto damage = stories_lost_to_damage(context, reading.lost_to))
      return std::unexpected(InddError::corrupt(*damage));

  std::expected<InddResources, InddError> read_resources = InddResources{};
  if (beside) {
    // This thread takes what stretches are left too.
    ReaderContext own(context.database());
    own.major_version = major;
    walk->read(own, kWalkReaders);
    std::vector<ReaderContext> readers;
    for (auto& reader : walk_beside) readers.push_back(reader.get());
    readers.push_back(std::move(own));
    read_resources = walk->join(context, readers);
    for (ReaderContext& reader : readers) context.adopt_objects(std::move(reader));
  } else {
    read_resources = read_indd_resources(context, 0, context.database().class_table.size());
  }
  if (!read_resources) return std::unexpected(read_resources.error());
  InddResources& resources = *read_resources;
  doc.text_styles = std::move(resources.text_styles);
  doc.colors = std::move(resources.colours);
  doc.mixed_inks = std::move(resources.mixed_inks);
  doc.gradients = std::move(resources.gradients);
  doc.reference_names = std::move(resources.swatch_refs);
  doc.font_families = std::move(resources.font_families);
  doc.languages = std::move(resources.languages);
  doc.object_reference_names = std::move(resources.object_reference_names);
  doc.style_groups = std::move(resources.style_groups);
  doc.object_styles = std::move(resources.object_styles);
  doc.cell_styles = std::move(resources.cell_styles);
  doc.table_styles = std::move(resources.table_styles);
  doc.text_variables = std::move(resources.text_variables);
  doc.hyperlinks = std::move(resources.hyperlinks);
  doc.hyperlink_objects = std::move(resources.hyperlink_text_sources);
  doc.hyperlink_page_item_sources = std::move(resources.page_item_sources);
  doc.hyperlink_url_destinations = std::move(resources.destinations);
  doc.bookmarks = std::move(resources.bookmarks);
  doc.cross_reference_formats = std::move(resources.cross_reference_formats);
  doc.cjk_rule_tables = std::move(resources.cjk_sets);
  doc.inks = std::move(resources.inks);
  doc.xml_tags = resources.xml_tags;

  set_table_cell_spans(doc);
  set_story_orientations(context, doc);
  auto elements = read_indd_xml_elements(context, resources.xml_tag_names);
  if (!elements) return std::unexpected(elements.error());
  doc.xml_structure.elements = std::move(elements->first);
  doc.xml_structure.count = elements->second;

  doc.tints = read_indd_tints(context, resources.tints, doc.colors, doc.reference_names);
  read_indd_style_groups(context, doc.style_groups);
  std::expected<DocumentSettings, InddError> settings = DocumentSettings{};
  if (beside) {
    ReadBeside<std::expected<DocumentSettings, InddError>> done = settings_beside->get();
    for (std::string& warning : done.context.warnings) context.warn(std::move(warning));
    for (std::string& note : done.context.notes) context.note(std::move(note));
    context.adopt_objects(std::move(done.context));
    settings = std::move(done.read);
  } else {
    settings = read_indd_settings(context, major, minor);
  }
  if (!settings) return std::unexpected(settings.error());
  doc.document_setup = std::move(settings->setup);
  doc.preferences = std::move(settings->preferences);
  if (auto read = read_indd_document_records(context, resources, doc); !read) return std::unexpected(read.error());

  if (auto root = context.object(kRoot); root && !(*root)->damaged_chunks() && (*root)->data().empty())
    context.warn("object 1 holds no chunks; its lists left out");
  report_damaged_objects(context);
  doc.warnings = context.warnings;
  doc.notes = context.notes;
  doc.major_version = major;
  doc.minor_version = minor;
  return doc;
}

}  // namespace

std::expected<InddDocument, InddError> read_indd_document(ReaderContext& context, uint32_t major, uint32_t minor) {
  const InddDatabase& db = context.database();
  // With a log of what was read, everything is read in order, as the log tells it.
  if (db.read_log) return read_document(context, major, minor, /*beside=*/false);
  const ReaderContext entry = context;
  const uint64_t assembled = db.assembled_bytes();
  const uint64_t refusals = db.assembly_refusals();
  auto doc = read_document(context, major, minor, /*beside=*/true);
  if (db.assembly_refusals() == refusals) return doc;
  // The cap on assembled data refused an object while readers side by side each assembled
  // objects of their own, some of them twice: the document is read again in order, so that the
  // cap falls where it falls for one reader.
  db.count_back(db.assembled_bytes() - assembled);
  context = entry;
  return read_document(context, major, minor, /*beside=*/false);
}

}  // namespace indd
