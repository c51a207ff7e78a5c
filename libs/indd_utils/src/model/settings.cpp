/*
 * Turns stored settings records into structs: anchored object settings, grid data and the document
 * setup. The anchored settings and the document setup are read at fixed offsets, so their lengths
 * decide which fields exist, while grid data is read in sequence from a cursor that the caller
 * owns and may go on using. Absent anchored settings are replaced by a full default set, and an
 * absent document setup is reported as no value rather than as an error.
 */
#include "indd/model/settings.h"

#include <algorithm>

#include "indd/model/reader.h"

namespace indd {

InddAnchoredSettings default_anchored_settings() {
  InddAnchoredSettings s;
  s.anchor_y_offset = s.anchor_space_above = s.anchor_x_offset = 0.0;
  s.anchored_position = 0;
  s.horizontal_reference_point = 1;
  s.vertical_reference_point = 4;
  s.anchor_point = std::pair<uint16_t, uint16_t>{0, 2};
  s.horizontal_alignment = 2;
  s.vertical_alignment = 0;
  s.spine_relative = 0;
  s.pin_position = 1;
  s.lock_position = 0;
  return s;
}

// Each field is filled only if the record reaches its end, so a short record gives a partly empty
// result and no error. With 44 bytes the three offsets and the values at 40 and 42 are set and the
// rest stay empty; defaults are not mixed in.
InddAnchoredSettings read_indd_anchored_object_setting(bool big_endian, std::span<const uint8_t> bytes) {
  InddAnchoredSettings s;
  size_t n = bytes.size();
  auto f64 = [&](size_t at) { return n >= at + 8 ? std::optional<double>(*read_f64_at(big_endian, bytes, at)) : std::nullopt; };
  auto u16 = [&](size_t at) {
    return n >= at + 2 ? std::optional<uint16_t>(*chunk_u16(big_endian, bytes.subspan(at))) : std::nullopt;
  };
  s.anchor_y_offset = f64(0);
  s.anchor_space_above = f64(8);
  s.anchor_x_offset = f64(16);
  s.anchored_position = u16(40);
  s.horizontal_reference_point = u16(42);
  s.vertical_reference_point = u16(44);
  // The two halves of the anchor point are not adjacent: the horizontal alignment at 48 lies
  // between them. The pair is set only when both halves are there, so a 50-byte record has the
  // alignment but no anchor point.
  if (n >= 52) s.anchor_point = std::pair{*u16(46), *u16(50)};
  s.horizontal_alignment = u16(48);
  s.vertical_alignment = u16(52);
  s.spine_relative = u16(54);
  s.pin_position = u16(56);
  s.lock_position = u16(58);
  return s;
}

InddAnchoredSettings story_options_default(ReaderContext& context, const std::optional<std::vector<uint8_t>>& chunk) {
  return chunk ? read_indd_anchored_object_setting(context.big_endian(), *chunk) : default_anchored_settings();
}

// The order of reads is the record's layout, and on success the cursor stands just after the last
// alignment code, where callers may read further fields.
std::expected<InddGridData, InddError> read_grid_data_record(ObjectCursor& c) {
  InddGridData grid;
  auto family = c.read_u32();
  if (!family) return std::unexpected(family.error());
  grid.font_family = *family;
  auto style = c.read_flagged_string();
  if (!style) return std::unexpected(style.error());
  // A set flag is kept as a prefix in the text itself, so a flagged "Regular" becomes
  // "$ID/Regular".
  grid.font_style = style->second ? "$ID/" + style->first : style->first;
  auto values = read_f64_sequence(c, 5);
  if (!values) return std::unexpected(values.error());
  grid.point_size = (*values)[0];
  grid.character_aki = (*values)[1];
  grid.line_aki = (*values)[2];
  grid.horizontal_scale = (*values)[3];
  grid.vertical_scale = (*values)[4];
  for (uint32_t& code : grid.alignment_codes) {
    auto v = c.read_u32();
    if (!v) return std::unexpected(v.error());
    code = *v;
  }
  return grid;
}

std::expected<std::optional<InddDocumentSetup>, InddError> read_indd_document_preference(ReaderContext& context) {
  const auto& classes = context.database().class_table;
  // The preferences object is found by its class, as its uid is not fixed. The first match in the
  // table is taken.
  auto found = std::find_if(classes.begin(), classes.end(), [](const auto& entry) { return entry.second == 8706; });
  if (found == classes.end()) return std::nullopt;
  auto chunk = context.chunk(found->first, 1331);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return std::nullopt;
  const std::vector<uint8_t>& bytes = **chunk;
  size_t length = bytes.size();
  // InDesign CS writes the short layout without its last 8 bytes, the intent among them: a
  // document of before there were intents.
  bool is_oldest = length == 118;
  // Lengths of 118, 126 and anything from 146 up are accepted; 130, for example, is noted and
  // gives no setup. The offsets below rely on this check, since their reads are dereferenced
  // without a test.
  if (length != 126 && length < 146 && !is_oldest) {
    context.note("document preferences of " + std::to_string(length) + " bytes are not known; left out");
    return std::nullopt;
  }
  // The short layout is the long one without its first 20 bytes, except for the page size.
  bool is_short = length == 126 || is_oldest;
  // Offsets below are written for the long layout and lowered by the shift: the page binding at 64
  // is read at 44 in a short record.
  size_t shift = is_short ? 20 : 0;
  bool be = context.big_endian();
  ObjectCursor c = context.cursor(bytes);
  InddDocumentSetup setup;
  c.position = 64 - shift;
  setup.page_binding = *c.read_u16();
  if (setup.page_binding >= 2)
    context.note("document preferences: page binding code " + std::to_string(setup.page_binding) +
                 " is not known; left out");
  setup.page_width = *read_f64_at(be, bytes, is_short ? 16 : 0);
  setup.page_height = *read_f64_at(be, bytes, is_short ? 24 : 8);
  // The facing-pages value is the low byte of four in the document's byte order.
  setup.facing_pages = bytes[58 - shift + (be ? 3 : 0)] == 2 ? 1 : 0;
  setup.bleed_inside = *read_f64_at(be, bytes, 70 - shift);
  setup.bleed_top = *read_f64_at(be, bytes, 78 - shift);
  setup.bleed_outside = *read_f64_at(be, bytes, 86 - shift);
  setup.bleed_bottom = *read_f64_at(be, bytes, 94 - shift);
  // In the 126-byte layout the intent takes bytes 122 to 125, the very end of the record, so the
  // 118-byte one cannot hold it. The other fields end by byte 82 there.
  if (!is_oldest) setup.intent = *read_u32_at(be, bytes, 142 - shift);
  return setup;
}

}  // namespace indd
