// The INDD road from the file bytes to the model. Inputs whose first byte is odd are whole files
// (container and database checks); the others describe objects that are stored in a valid
// database of either byte order, so that the readers of the model see arbitrary object data.
// With bit 2 of the first byte set, the story, table, range tree, XML marker and page item
// readers, the EPS text, form field, timing, behaviour, media, text path and animation readers,
// the preference mapper and the preference and settings record readers are also called directly
// (the record readers on each object's bytes), so that they see data no document graph leads
// them to.
#include <cstddef>
#include <cstdint>

#include "../tests/indd_utils/indd_builder.h"
#include "indd/indd.h"
#include "indd/model/eps_text.h"
#include "indd/model/form_field.h"
#include "indd/model/media.h"
#include "indd/model/prefs.h"
#include "indd/model/reader.h"
#include "indd/model/settings.h"
#include "indd/model/story.h"
#include "indd/model/table.h"
#include "indd/model/text_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    (void)indd::indd_to_idml({data + 1, size - 1}, "fuzz.indd");
    return 0;
  }
  if (size < 2) return 0;
  indd_test::DatabaseBuilder db((data[0] & 2) != 0, 3 + data[1] % 19, data[0] >> 4);
  // Objects: u32 uid, u32 class (0: none), u16 length, the bytes; all little-endian.
  size_t at = 2;
  auto u32 = [&](size_t p) { return uint32_t{data[p]} | uint32_t{data[p + 1]} << 8 | uint32_t{data[p + 2]} << 16 | uint32_t{data[p + 3]} << 24; };
  while (at + 10 <= size && db.objects.size() < 1024) {
    uint32_t uid = u32(at), cls = u32(at + 4), n = data[at + 8] | data[at + 9] << 8;
    at += 10;
    if (n > size - at) n = static_cast<uint32_t>(size - at);
    std::optional<uint32_t> class_code;
    if (cls != 0) class_code = cls;
    db.add(uid, class_code, std::vector<uint8_t>(data + at, data + at + n));
    at += n;
  }
  auto file = db.build();
  if (data[0] & 4) {
    auto opened = indd::InddDatabase::open(file);
    if (!opened) return 0;
    indd::ReaderContext context(opened->database);
    context.major_version = opened->master.major_version;
    // A text of a surrogate pair and letters for the marker positions.
    const std::vector<uint64_t> offsets = indd::position_index(std::vector<uint16_t>{0xD83D, 0xDE00, 'a', 'b', 'c'});
    for (const auto& [uid, object] : db.objects) {
      (void)indd::read_indd_stories(context, uid);
      (void)indd::read_indd_table(context, uid);
      (void)indd::read_indd_range_tree(context, uid);
      (void)indd::read_indd_story_markers(context, uid, uid, offsets);
      (void)indd::read_indd_item_tree(context, uid, std::nullopt);
      (void)indd::read_indd_eps_text(context, uid);
      (void)indd::read_indd_form_field_states(context, uid, static_cast<uint8_t>(uid % 7), std::nullopt);
      (void)indd::read_indd_timing(context, uid, 132462);
      (void)indd::read_indd_behaviours(context, uid);
      (void)indd::read_indd_media_item(context, uid);
      (void)indd::read_indd_text_on_path(context, uid);
      (void)indd::read_indd_item_animation(context, uid);
      const bool big = opened->database.big_endian != 0;
      const uint8_t tag = opened->database.string_tag;
      std::span<const uint8_t> bytes = object.second;
      (void)indd::read_create_link_setting(big, tag, bytes);
      (void)indd::read_indd_index_header_setting(big, tag, bytes);
      (void)indd::read_indd_epub_export(big, tag, bytes);
      (void)indd::read_indd_fixed_layout_export(big, tag, bytes);
      (void)indd::read_indd_export_order_settings(big, tag, bytes);
      (void)indd::read_indd_publish_export(big, tag, bytes);
      (void)indd::find_uuid_string(big, tag, bytes);
      (void)indd::read_indd_print_record(big, tag, bytes, "PrintPreference");
      (void)indd::decode_indd_index_options(big, tag, bytes);
      (void)indd::read_indd_endnote_options(big, tag, bytes);
      (void)indd::read_indd_footnote_options(big, tag, bytes);
      (void)indd::read_indd_anchored_object_setting(big, bytes);
      (void)indd::read_indd_playback_settings(big, tag, bytes);
    }
    (void)indd::read_indd_preferences(context, opened->master.major_version, opened->master.minor_version);
    return 0;
  }
  (void)indd::indd_to_idml(file, "fuzz.indd");
  return 0;
}
