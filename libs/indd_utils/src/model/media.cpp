/*
 * Reads a movie or sound page item into one InddMediaItem. The item reader first checks the class,
 * then gathers frame, playback settings, poster, path, item settings, style, attributes, text wrap
 * and labels from the same uid. Playback settings have a decoder of their own that works on plain
 * bytes. Parts that cannot be decoded are mostly left out with a warning, whereas failed chunk
 * fetches end the read.
 */
#include "indd/model/media.h"

#include "indd/model/geometry.h"
#include "indd/model/graphic.h"
#include "indd/model/item_settings.h"
#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

constexpr uint32_t kMovieClass = 83969, kSoundClass = 85761;

}  // namespace

// Decodes counted flags, a counted block of 8-byte entries, four words and counted strings, in
// that order. A failed read returns an error; four words that are not all zero return the flags
// alone with known_layout unset.
Read<InddPlaybackSettings> read_indd_playback_settings(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, big_endian, string_tag);
  InddPlaybackSettings s;
  QM_TRY(flags, c.read_u32());
  for (uint32_t i = 0; i < *flags; ++i) {
    QM_TRY(key, c.read_u32());
    QM_TRY(value, c.read_u16());
    // Only the value 1 switches a flag on; 0 and, for example, 2 both store false.
    bool on = *value == 1;
    switch (*key) {
      case 81923: s.custom_poster = on; break;
      case 81924: s.embed_in_pdf = on; break;
      case 81926: s.play_on_page_turn = on; break;
      case 81932: s.show_controller = on; break;
      case 81933: s.stop_on_page_turn = on; break;
      case 81934: s.repeat = on; break;
      default: break;
    }
  }
  QM_TRY(blocks, c.read_u32());
  // The count is widened before the multiplication, since 8 times a large u32 count would wrap in
  // 32 bits and skip too little.
  QM_CHECK(c.skip(uint64_t{*blocks} * 8));
  bool known = true;
  for (int i = 0; i < 4; ++i) {
    QM_TRY(word, c.read_u32());
    known = known && *word == 0;
  }
  // A non-zero word means the strings may not be laid out as expected, so reading stops here and
  // the flags found so far are kept.
  if (!known) return s;
  QM_TRY(strings, c.read_u32());
  for (uint32_t i = 0; i < *strings; ++i) {
    QM_TRY(key, c.read_u32());
    QM_TRY(text, c.read_flagged_string());
    switch (*key) {
      case 81920: s.name = std::move(text->first); break;
      case 81922: s.description = std::move(text->first); break;
      case 81928: s.controller_skin = std::move(text->first); break;
      default: break;
    }
  }
  s.known_layout = true;
  return s;
}

std::expected<std::optional<InddMediaItem>, InddError> read_indd_media_item(ReaderContext& context, uint32_t uid) {
  auto class_code = context.class_of(uid);
  // A uid without a class equals neither constant, so it also returns nullopt; past this point
  // class_code holds a value.
  if (class_code != kMovieClass && class_code != kSoundClass) return std::nullopt;
  bool be = context.big_endian();
  std::string media_text = "media " + std::to_string(uid);
  InddMediaItem m;
  m.uid = uid;
  m.is_sound = class_code == kSoundClass;
  // A media item keeps no contents of its own.
  QM_TRY(frame, read_indd_placed_frame(context, uid));
  m.transform = frame->transform;
  m.graphic_bounds = frame->graphic_bounds;
  m.link = std::move(frame->link);
  QM_TRY(playback, context.chunk(uid, 81924));
  if (*playback) {
    auto settings = read_indd_playback_settings(be, context.string_tag(), **playback);
    // A decoding error costs only the playback settings; the rest of the item is still read.
    if (!settings) {
      context.warn(media_text + ": playback settings left out: " + settings.error().display());
    } else {
      if (!settings->known_layout) context.note(media_text + ": playback settings of unknown layout; strings left out");
      m.playback = std::move(*settings);
    }
  }
  QM_TRY(children, context.read_uid_list_after_header(uid, 347));
  // The first child that reads as a graphic becomes the poster. Children that give no graphic are
  // passed over, and a failed read ends the whole item.
  for (uint32_t child : *children) {
    QM_TRY(graphic, read_indd_graphic_item(context, child));
    if (*graphic) {
      m.poster = std::move(**graphic);
      break;
    }
  }
  QM_TRY(path, read_indd_path_geometry(context, uid));
  m.path = std::move(*path);
  if (auto settings = read_indd_item_settings(context, uid))
    m.settings = std::move(*settings);
  else
    context.warn(media_text + ": settings left out: " + settings.error().display());
  QM_TRY(style, context.chunk(uid, 112918));
  // A stored 0 means no object style, so object_style_uid keeps its initial state.
  if (*style)
    if (auto value = read_chunk_u32(be, **style); value && *value != 0) m.object_style_uid = *value;
  QM_TRY(attrs, context.chunk(uid, 28163));
  if (*attrs) {
    auto list = read_attribute_list_from(be, context.string_tag(), **attrs, context.database().read_log);
    if (list)
      m.attributes = std::move(*list);
    else
      context.warn(media_text + ": attribute list left out: " + list.error().display());
  }
  QM_TRY(wrap, read_indd_text_wrap_path(context, uid));
  m.text_wrap = std::move(*wrap);
  if (auto labels = read_indd_item_label(context, uid, *class_code))
    m.labels = std::move(*labels);
  else
    context.warn(media_text + ": label left out: " + labels.error().display());
  return m;
}

}  // namespace indd
