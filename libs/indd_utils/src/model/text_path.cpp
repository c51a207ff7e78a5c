/*
 * Reads two extras of a page item: the text set along its path, and its animation.
 * read_indd_text_on_path takes the settings from the item's own chunk, then goes from the path
 * object through its columns to the first path frame to find the story link.
 * read_indd_item_animation hands its chunk to read_animation, which has to use up all the bytes.
 * Damage is treated differently: the first returns the error, the second warns and leaves the
 * animation out.
 */
#include "indd/model/text_path.h"

#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

constexpr uint32_t kTextPathClass = 45856, kColumnClass = 611, kPathFrameClass = 45848;

Read<InddAnimation> read_animation(ObjectCursor& c) {
  InddAnimation a;
  // The first two bytes are passed over. The fields up to the transform offsets have fixed sizes,
  // which puts the key frame count at byte 58.
  c.position = 2;
  QM_TRY(custom, c.read_u16());
  a.has_custom_settings = *custom == 1;
  QM_TRY(preset, c.read_u32());
  a.preset_uid = *preset;
  QM_TRY(duration, c.read_f64());
  a.duration = *duration;
  QM_CHECK(c.skip(8));
  QM_TRY(design, c.read_u32());
  a.design_option = *design;
  QM_CHECK(c.skip(4));
  QM_TRY(plays, c.read_u32());
  a.plays = *plays;
  QM_CHECK(c.read_u16());
  QM_TRY(ease, c.read_u32());
  a.ease_type = *ease;
  QM_TRY(offset_x, c.read_f64());
  QM_TRY(offset_y, c.read_f64());
  a.transform_offsets = {*offset_x, *offset_y};
  // The counts are not checked against the length: each entry needs its bytes, so a count too
  // large ends at the data's end.
  QM_TRY(frames, c.read_u32());
  for (uint32_t i = 0; i < *frames; ++i) {
    QM_TRY(key, c.read_u32());
    QM_CHECK(c.skip(4));
    QM_TRY(x, c.read_f64());
    QM_TRY(y, c.read_f64());
    a.key_frames.emplace_back(*key, *x, *y);
  }
  QM_TRY(points, c.read_u32());
  for (uint32_t i = 0; i < *points; ++i) {
    QM_CHECK(c.skip(4));
    QM_TRY(x, c.read_f64());
    QM_TRY(y, c.read_f64());
    a.motion_path_points.emplace_back(*x, *y);
  }
  QM_TRY(properties, c.read_u32());
  for (uint32_t i = 0; i < *properties; ++i) {
    QM_TRY(name, read_counted_text(c));
    // This second text is read just to move past it, as its length is known only from its own
    // count.
    QM_CHECK(read_counted_text(c));
    QM_TRY(count, c.read_u32());
    std::vector<std::pair<uint32_t, double>> values;
    for (uint32_t k = 0; k < *count; ++k) {
      QM_TRY(key, c.read_u32());
      QM_CHECK(c.skip(4));
      QM_TRY(value, c.read_f64());
      values.emplace_back(*key, *value);
    }
    a.properties.emplace_back(std::move(*name), std::move(values));
  }
  // Leftover bytes mean the data did not have the layout read above, so the values gathered so far
  // are not returned.
  QM_CHECK(check_no_bytes_left(c.length(), c.position));
  return a;
}

}  // namespace

Read<std::optional<InddTextOnPath>> read_indd_text_on_path(ReaderContext& context, uint32_t item_uid) {
  QM_TRY(chunk, context.chunk(item_uid, 45834));
  if (!*chunk) return std::nullopt;
  ObjectCursor c = context.cursor(**chunk);
  QM_TRY(path_uid, c.read_u32());
  if (*path_uid == 0 || context.class_of(*path_uid) != kTextPathClass) return std::nullopt;
  InddTextOnPath t;
  t.path_uid = *path_uid;
  QM_CHECK(c.skip(4));
  QM_TRY(effect, c.read_bytes(8));
  ObjectCursor e = context.cursor(*effect);
  // The 8 bytes get their own cursor because && stops at the first mismatch, while `c` must stand
  // after them either way. The reads take 2 + 2 + 4 bytes, so they cannot run out.
  t.default_effect = *e.read_u16() == 1 && *e.read_u16() == 4 && *e.read_u32() == 3;
  QM_TRY(flip, c.read_byte());
  t.flipped = *flip == 1;
  QM_CHECK(c.read_byte());
  QM_TRY(start, c.read_f64());
  QM_TRY(end, c.read_f64());
  t.start_bracket = *start;
  t.end_bracket = *end;

  QM_TRY(objects, context.read_uid_list_after_header(*path_uid, 45876));
  // The lists of all columns are read before the search, so a failed list is an error even when an
  // earlier column holds the frame.
  std::vector<std::vector<uint32_t>> child_lists;
  for (uint32_t uid : *objects) {
    if (context.class_of(uid) != kColumnClass) continue;
    QM_TRY(children, context.read_uid_list_after_header(uid, 347));
    child_lists.push_back(std::move(*children));
  }
  for (const auto& children : child_lists)
    for (uint32_t child : children) {
      if (context.class_of(child) != kPathFrameClass) continue;
      QM_TRY(link, read_indd_story_link(context, child));
      t.story_uid = link->story_uid;
      t.previous_item = link->previous_item;
      t.next_item = link->next_item;
      return t;
    }
  // Without a path frame the settings are still returned, with no story link filled in.
  return t;
}

// A failed chunk lookup or parse goes to context.warn and not to the caller, so one bad animation
// does not stop the item from being read.
std::optional<InddAnimation> read_indd_item_animation(ReaderContext& context, uint32_t item_uid) {
  auto warn = [&](const InddError& error) {
    context.warn("item " + std::to_string(item_uid) + ": animation left out: " + error.display());
  };
  auto chunk = context.chunk(item_uid, 132447);
  if (!chunk) {
    warn(chunk.error());
    return std::nullopt;
  }
  // A missing chunk, or one of at most 2 bytes, means no animation and gives no warning.
  if (!*chunk || (*chunk)->size() < 3) return std::nullopt;
  ObjectCursor c = context.cursor(**chunk);
  auto animation = read_animation(c);
  if (!animation) {
    warn(animation.error());
    return std::nullopt;
  }
  return std::move(*animation);
}

}  // namespace indd
