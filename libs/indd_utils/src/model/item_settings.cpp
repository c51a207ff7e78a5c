// The settings, labels, export options and article children of a page item.
#include <charconv>

#include "indd/model/item_settings.h"
#include "indd/model/reader.h"
#include "indd/model/records.h"
#include "indd/model/style.h"
#include "indd/model/text_path.h"
#include "support/utf8.h"
#include "try.h"

namespace indd {
namespace {

constexpr uint32_t kGroupClass = 1025, kMasterSpreadClass = 5121, kLayerClass = 770, kLayerRefClass = 769;

// A flag chunk: at least `size` bytes whose first value equals `want`.
bool flag_of(bool be, const std::optional<std::vector<uint8_t>>& chunk, uint32_t want, bool word = false) {
  // A missing chunk is false whatever value is wanted. Asking for 0 therefore means present and
  // zero, not merely unset.
  if (!chunk) return false;
  if (word) return chunk->size() >= 4 && *read_u32_at(be, *chunk, 0) == want;
  return chunk_u16(be, *chunk) == want;
}

// The four f64 crops, present when the chunk holds all four and one is not zero.
std::optional<Rect> frame_fitting_crops(bool be, const std::vector<uint8_t>& chunk) {
  // Four 8-byte values need 32 bytes; the check lets the loop read them without testing each one.
  if (chunk.size() < 32) return std::nullopt;
  Rect v{};
  bool any = false;
  for (size_t i = 0; i < 4; ++i) {
    v[i] = *read_f64_at(be, chunk, i * 8);
    any = any || (v[i] != 0);
  }
  // Four zeros count as no crops. One value other than zero, as in 0, 0, 0, 2.5, keeps all four.
  if (!any) return std::nullopt;
  return v;
}

}  // namespace

// Returns the entries as one flat list, two words for each: a count of 2 gives four values. A
// missing chunk gives an empty list.
Read<std::vector<uint32_t>> read_indd_change_counts(ReaderContext& context, uint32_t uid, uint32_t tag) {
  QM_TRY(chunk, context.chunk(uid, tag));
  if (!*chunk) return std::vector<uint32_t>{};
  ObjectCursor c = context.cursor(**chunk);
  QM_TRY(n, c.read_u32());
  // An entry takes 8 bytes, so a larger count cannot be true and is refused before the values are
  // read. In a 20-byte chunk the limit is 2, which fills it exactly with the 4-byte count and 16
  // bytes of entries; a count of 3 is an error.
  if (*n > (*chunk)->size() / 8)
    return std::unexpected(InddError::corrupt("item " + std::to_string(uid) + ": " + std::to_string(*n) + " change counts"));
  return read_u32_run(c, uint64_t{*n} * 2);
}

// An entry is a key with its length in UTF-16 units, 3 bytes that are passed over, a u16 count,
// and that many values. The keys are converted to UTF-8. An entry that breaks off fails the whole
// list, including the entries already read.
Read<std::vector<std::pair<std::string, std::vector<std::string>>>> read_indd_key_value_list(ObjectCursor& c) {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  QM_TRY(n, c.read_u32());
  for (uint32_t i = 0; i < *n; ++i) {
    QM_TRY(units, c.read_u32());
    QM_TRY(key, c.read_text_segments(*units));
    if (auto s = c.skip(3); !s) return std::unexpected(s.error());
    QM_TRY(count, c.read_u16());
    std::vector<std::string> values;
    for (uint16_t k = 0; k < *count; ++k) {
      // A value's length is a single byte, so it holds at most 255 bytes.
      QM_TRY(length, c.read_byte());
      QM_TRY(bytes, c.read_bytes(*length));
      values.push_back(support::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }
    entries.emplace_back(utf16_to_utf8(*key), std::move(values));
  }
  return entries;
}

// The first entry with this key decides: if its value is missing or not a plain number the result
// is empty, and later entries are not tried. Only the first value of the entry is used.
std::optional<uint32_t> custom_size_type_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
  for (const auto& [key, values] : entries) {
    if (key != "CustomSizeType") continue;
    if (values.empty()) return std::nullopt;
    std::string_view text = values[0];
    // One leading plus is removed because from_chars does not accept it: "+12" gives 12, while
    // "++12" is refused by the digit check below.
    if (text.starts_with('+')) text.remove_prefix(1);
    uint32_t value = 0;
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12px" gives nothing, and so does a number too large for
    // 32 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// An error in almost any part drops all the settings together, and read_indd_item_extras then
// reports it and keeps the item. The custom size type is the exception for a list that cannot be
// read.
Read<InddItemSettings> read_indd_item_settings(ReaderContext& context, uint32_t uid) {
  InddItemSettings s;
  bool be = context.big_endian();
  // Groups keep their name under a different tag from the other items.
  QM_TRY(name, context.chunk(uid, context.class_of(uid) == kGroupClass ? 1048 : 11280));
  if (*name) {
    ObjectCursor c = context.cursor(**name);
    QM_TRY(flagged, c.read_flagged_string());
    s.name = std::move(flagged->first);
    s.name_is_builtin = flagged->second;
  }
  QM_TRY(overrides, context.chunk(uid, 5156));
  if (*overrides) {
    ObjectCursor c = context.cursor(**overrides);
    QM_TRY(marker, c.read_u32());
    QM_TRY(list, c.read_u32_list());
    s.override_marker = *marker;
    s.overridden_props = std::move(*list);
  }
  QM_TRY(owner, context.chunk(uid, 347));
  if (!*owner) {
    // Chunk 83238 stands in when the hierarchy chunk is absent; in both, the first word is used as
    // the uid of the owner.
    QM_TRY(other, context.chunk(uid, 83238));
    *owner = std::move(*other);
  }
  // Only items owned directly by a master spread have this setting filled. There it is true unless
  // chunk 5165 holds 1, so a missing chunk allows overrides.
  if (*owner && (*owner)->size() >= 4 && context.class_of(*read_u32_at(be, **owner, 0)) == kMasterSpreadClass) {
    QM_TRY(allow, context.chunk(uid, 5165));
    s.allow_overrides = !(*allow && read_chunk_u32(be, **allow) == 1u);
  }
  QM_TRY(hidden, context.chunk(uid, 11314));
  // The sense is the reverse of the lock below: an item is hidden when the chunk is present and
  // its value is 0.
  s.hidden = flag_of(be, *hidden, 0);
  QM_TRY(locked, context.chunk(uid, 11309));
  // This flag is compared as a full 32-bit word, so a chunk shorter than 4 bytes counts as not
  // locked.
  s.locked = flag_of(be, *locked, 1, true);
  QM_TRY(constraints, context.chunk(uid, 139816));
  if (*constraints && !(*constraints)->empty()) s.layout_constraints = (**constraints)[0];
  QM_TRY(parents, read_indd_change_counts(context, uid, 138574));
  QM_TRY(targets, read_indd_change_counts(context, uid, 138576));
  QM_TRY(updated, read_indd_change_counts(context, uid, 138579));
  s.parent_change_counts = std::move(*parents);
  s.target_change_counts = std::move(*targets);
  s.last_updated_change_counts = std::move(*updated);
  QM_TRY(content_type, context.chunk(uid, 5667));
  s.has_content_type = flag_of(be, *content_type, 1);
  QM_TRY(grouping, context.chunk(uid, 804));
  // The layer is in bytes 0-3 and the position in bytes 4-7, each with its own size check, so a
  // shorter chunk can still give the layer.
  if (*grouping && (*grouping)->size() >= 8) s.grouping_layer_position = *read_u32_at(be, **grouping, 4);
  if (*grouping && (*grouping)->size() >= 4) {
    uint32_t layer = *read_u32_at(be, **grouping, 0);
    // The word may name a layer reference instead of a layer. The reference's chunk 770 then gives
    // the real uid, or 0 when it is absent or too short. The class check afterwards keeps only a
    // uid that is in fact a layer.
    if (layer != 0 && context.class_of(layer) == kLayerRefClass) {
      QM_TRY(target, context.chunk(layer, 770));
      layer = *target ? read_chunk_u32(be, **target).value_or(0) : 0;
    }
    if (layer != 0 && context.class_of(layer) == kLayerClass) s.grouping_layer = layer;
  }
  QM_TRY(crops, context.chunk(uid, 123489));
  if (*crops) s.frame_fitting_crops = frame_fitting_crops(be, **crops);
  QM_TRY(flag_1, context.chunk(uid, 123488));
  s.frame_fitting_flag_1 = flag_of(be, *flag_1, 1);
  QM_TRY(flag_2, context.chunk(uid, 123490));
  s.frame_fitting_flag_2 = flag_of(be, *flag_2, 1);
  QM_TRY(size_type, context.chunk(uid, 123435));
  if (*size_type) {
    ObjectCursor c = context.cursor(**size_type);
    // A malformed list costs only the size type.
    if (auto entries = read_indd_key_value_list(c)) s.custom_size_type = custom_size_type_of(*entries);
  }
  return s;
}

// The class decides which chunk holds the label; classes not listed have none and get empty
// labels. For a spline it is chunk 25092, which read_item also uses as the shape record, and the
// labels start after its first 6 bytes. A chunk that ends at or before the start gives empty
// labels too.
Read<InddLabels> read_indd_item_label(ReaderContext& context, uint32_t uid, uint32_t class_code) {
  uint32_t tag = 0;
  size_t start = 0;
  switch (class_code) {
    case 1025: tag = 11275; break;
    case 25089: tag = 25092, start = 6; break;
    case 83212:
    case 83416: tag = 83330; break;
    case 83969: tag = 83980; break;
    case 85761: tag = 85763; break;
    default: return InddLabels{};
  }
  QM_TRY(chunk, context.chunk(uid, tag));
  if (!*chunk || (*chunk)->size() <= start) return InddLabels{};
  return read_indd_labels(context.big_endian(), context.string_tag(), **chunk, start);
}

// A missing chunk gives an empty optional, which differs from a list that is present with no
// entries.
Read<std::optional<std::vector<uint32_t>>> read_indd_article_children(ReaderContext& context, uint32_t uid) {
  QM_TRY(chunk, context.chunk(uid, 137989));
  if (!*chunk) return std::nullopt;
  ObjectCursor c = context.cursor(**chunk);
  QM_TRY(list, c.read_u32_list());
  return std::move(*list);
}

// Each part is read on its own, so a failure costs just that part and a warning. The item's uid
// must be set beforehand, as the lookups and messages use it.
void read_indd_item_extras(ReaderContext& context, uint32_t class_code, InddPageItem& item) {
  std::string item_text = "item " + std::to_string(item.uid);
  if (auto settings = read_indd_item_settings(context, item.uid))
    item.settings = std::move(*settings);
  else
    context.warn(item_text + ": settings left out: " + settings.error().display());
  if (auto options = read_indd_export_options(context, item.uid))
    item.export_options = std::move(*options);
  else
    context.warn(item_text + ": export options left out: " + options.error().display());
  if (auto text_path = read_indd_text_on_path(context, item.uid))
    item.text_on_path = std::move(*text_path);
  else
    context.warn(item_text + ": text on its path left out: " + text_path.error().display());
  if (auto labels = read_indd_item_label(context, item.uid, class_code))
    item.labels = std::move(*labels);
  else
    context.warn(item_text + ": label left out: " + labels.error().display());
  item.animation = read_indd_item_animation(context, item.uid);
  // Only groups have a list of article children, so other classes stop here.
  if (class_code != kGroupClass) return;
  if (auto children = read_indd_article_children(context, item.uid))
    item.article_children = std::move(*children);
  else
    context.warn("group " + std::to_string(item.uid) + ": article children list left out: " + children.error().display());
}

}  // namespace indd
