/*
 * Decodes the fixed and counted records that styles, frames and page items carry into plain
 * settings structs. The fixed records are read by byte offset through a small unchecked reader, so
 * each function compares the record's length with its last field before reading. The counted ones
 * go through a cursor and can fail part way. Depending on the record, bad data gives defaults,
 * nullopt, a warning or an error, so callers must look at each result type.
 */
#include <algorithm>

#include "indd/model/reader.h"
#include "indd/model/style.h"

namespace indd {
namespace {

InddError corrupt(std::string message) { return InddError::corrupt(std::move(message)); }

// Fixed-offset reads of a record whose length the caller has checked.
struct At {
  bool be;
  std::span<const uint8_t> bytes;
  // The last argument fills the cursor's string tag, which reading a number does not need.
  uint16_t u16(size_t i) const { return ObjectCursor(bytes.subspan(i), be, 2).read_u16().value(); }
  uint32_t u32(size_t i) const { return *read_u32_at(be, bytes, i); }
  double f64(size_t i) const { return *read_f64_at(be, bytes, i); }
  // The result is always set; any value other than 1 reads as false. It is an optional so that it
  // can tell a stored false from a field the record was too short to hold.
  std::optional<bool> flag(size_t i) const { return u16(i) == 1; }
};

}  // namespace

// The list starts with its own u16 item count; the rest is handed on with the decoder that picks a
// value's form by item code.
Read<AttrList> read_indd_counted_attrs(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, uint8_t kind,
                                       const std::shared_ptr<ReadLog>& read_log) {
  ObjectCursor c(bytes, big_endian, string_tag);
  auto count = c.read_u16();
  if (!count) return std::unexpected(count.error());
  return read_attribute_list(c, *count, decode_attr_value_by_item_code, kind, read_log);
}

// Turns a failed list into a warning and an empty list, so that one bad list does not stop the
// caller. The label should say whose list it is, as the message has no other hint.
AttrList attrs_or_warn(ReaderContext& context, const std::string& label, Read<AttrList> list) {
  if (list) return std::move(*list);
  context.warn(label + ": attribute list left out: " + list.error().display());
  return {};
}

// The record is read in tiers, and each size limit is the end of the tier's last field: 102 + 4 =
// 106, 140 + 2 = 142, 154 + 8 = 162 and 210 + 8 = 218. A shorter record keeps the defaults for the
// tiers it lacks, and below 106 bytes for everything. A new field must lie below its tier's limit.
InddTextFrameSettings read_indd_text_frame_settings(bool big_endian, std::span<const uint8_t> bytes) {
  At at{big_endian, bytes};
  size_t n = bytes.size();
  InddTextFrameSettings s;
  if (n < 106) return s;
  s.text_column_fixed_width = at.f64(0);
  s.text_column_gutter = at.f64(8);
  // Four doubles at 34, 42, 50 and 58, ending at 66 where the column count starts.
  for (size_t i = 0; i < 4; ++i) s.inset_spacing[i] = at.f64(34 + 8 * i);
  s.text_column_count = at.u32(66);
  s.first_baseline_offset = at.u16(76);
  s.use_custom_baseline_frame_grid = at.u16(82) == 1;
  s.starting_offset_for_baseline_frame_grid = at.f64(84);
  s.baseline_frame_grid_relative_option = at.u16(92);
  s.baseline_frame_grid_increment = at.f64(94);
  s.baseline_grid_word = at.u32(102);
  // Several of these offsets lie inside the first 106 bytes, yet they are read only when the
  // longer form is present.
  if (n >= 142) {
    s.vertical_balance_columns = at.flag(32);
    s.use_fixed_column_width = at.flag(70);
    s.vertical_justification = at.u16(74);
    s.auto_sizing_type = at.u16(116);
    s.auto_sizing_reference_point = at.u16(118);
    s.use_minimum_height_for_auto_sizing = at.flag(120);
    s.minimum_height_for_auto_sizing = at.f64(122);
    s.use_minimum_width_for_auto_sizing = at.flag(130);
    s.minimum_width_for_auto_sizing = at.f64(132);
    s.use_no_line_breaks_for_auto_sizing = at.flag(140);
  }
  if (n >= 162) {
    s.footnotes_span_across_columns = at.u16(144);
    s.footnotes_minimum_spacing = at.f64(146);
    s.footnotes_space_between = at.f64(154);
  }
  if (n >= 218) {
    s.column_rule_stroke_width = at.f64(190);
    s.column_rule_stroke_color = at.u32(198);
    s.column_rule_stroke_tint = at.f64(210);
  }
  return s;
}

// The last word ends at 14 + 2 = 16, hence the limit; bytes 10 and 11 are passed over.
std::optional<InddStoryPreference> read_indd_story_preference(bool big_endian, std::span<const uint8_t> bytes) {
  if (bytes.size() < 16) return std::nullopt;
  At at{big_endian, bytes};
  return InddStoryPreference{at.u16(0), at.f64(2), at.u16(12), at.u16(14)};
}

// A missing chunk or one under 44 bytes means no wrap, while a failed lookup is an error.
std::expected<std::optional<InddTextWrap>, InddError> read_indd_text_wrap(ReaderContext& context, uint32_t uid,
                                                                          uint32_t tag) {
  auto chunk = context.chunk(uid, tag);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk || (*chunk)->size() < 44) return std::nullopt;
  At at{context.big_endian(), **chunk};
  InddTextWrap wrap;
  wrap.mode = at.u32(0);
  wrap.contour_id = at.u32(4);
  for (size_t i = 0; i < 4; ++i) wrap.offsets[i] = at.f64(8 + 8 * i);
  wrap.master_page_code = at.u16(40);
  wrap.side = at.u16(42);
  // An unlisted mode only adds a note; the wrap is returned with the mode as stored, so the caller
  // has to deal with it.
  if (wrap.mode != 0 && wrap.mode != 1 && wrap.mode != 3 && wrap.mode != 6)
    context.note("item " + std::to_string(uid) + ": text wrap mode " + std::to_string(wrap.mode) +
                 " is not known; left out");
  return wrap;
}

// The length must match exactly: six doubles from offset 30 end at 30 + 48 = 78.
std::optional<InddFlexLayout> read_indd_flex_layout(bool big_endian, std::span<const uint8_t> bytes) {
  if (bytes.size() != 78) return std::nullopt;
  At at{big_endian, bytes};
  InddFlexLayout layout;
  for (size_t i = 0; i < 6; ++i) layout.values[i] = at.f64(30 + 8 * i);
  return layout;
}

// Four u16 flags at 8 to 15 are followed by four doubles from 16. For the height, i = 2, the flag
// is at 12 and the value at 32, so 40 bytes are needed. The values are stored as x, y, height,
// width.
InddTransformAttrs read_indd_transform_attrs(bool big_endian, std::span<const uint8_t> bytes) {
  At at{big_endian, bytes};
  InddTransformAttrs out;
  std::optional<double>* fields[] = {&out.x, &out.y, &out.height, &out.width};
  for (size_t i = 0; i < 4; ++i) {
    size_t value_at = 16 + 8 * i, flag_at = 8 + 2 * i;
    // The size test comes first and covers the flag too, which lies before its value. A flag other
    // than 1 leaves the field unset.
    if (bytes.size() >= value_at + 8 && at.u16(flag_at) == 1) *fields[i] = at.f64(value_at);
  }
  return out;
}

// Code 0 stands for no setting, 1 for one with a uid and 2 for anything else, including a first
// word of 1 with too few bytes for the uid behind it.
std::expected<InddNamedGridSetting, InddError> read_named_grid_setting(ReaderContext& context, uint32_t uid) {
  auto chunk = context.chunk(uid, 52530);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return InddNamedGridSetting{0, 0};
  auto first = chunk_u16(context.big_endian(), **chunk);
  if (first == 0) return InddNamedGridSetting{0, 0};
  if (first == 1 && (*chunk)->size() >= 6) return InddNamedGridSetting{1, *read_u32_at(context.big_endian(), **chunk, 2)};
  return InddNamedGridSetting{2, 0};
}

// A record that does not parse is dropped whole with a warning, so the style survives without it;
// only a failed chunk lookup is returned as an error.
std::expected<std::optional<InddExportSettings>, InddError> read_indd_export_tag_maps(ReaderContext& context,
                                                                                     uint32_t uid) {
  auto chunk = context.chunk(uid, 10480);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return std::nullopt;
  ObjectCursor c = context.cursor(**chunk);
  auto parse = [&]() -> Read<InddExportSettings> {
    InddExportSettings out;
    auto count = c.read_u32();
    if (!count) return std::unexpected(count.error());
    // Checked before the loop so that a corrupt count fails at once: at 16 bytes or more per map,
    // 100 remaining bytes admit six.
    if (*count > c.remaining() / 16) return std::unexpected(corrupt(std::to_string(*count) + " export tag maps"));
    for (uint32_t i = 0; i < *count; ++i) {
      InddExportTagMap map;
      for (std::string* text : {&map.first, &map.second, &map.third}) {
        auto read = read_export_tag_string(c);
        if (!read) return std::unexpected(read.error());
        *text = std::move(*read);
      }
      auto pairs = c.read_u32();
      if (!pairs) return std::unexpected(pairs.error());
      if (*pairs > c.remaining() / 8) return std::unexpected(corrupt(std::to_string(*pairs) + " export tag attributes"));
      for (uint32_t k = 0; k < *pairs; ++k) {
        auto key = read_export_tag_string(c);
        if (!key) return std::unexpected(key.error());
        auto value = read_export_tag_string(c);
        if (!value) return std::unexpected(value.error());
        map.attributes.emplace_back(std::move(*key), std::move(*value));
      }
      out.maps.push_back(std::move(map));
    }
    while (c.remaining() >= 2) out.flags.push_back(*c.read_u16());
    // Everything behind the maps has been taken as u16 flags; an odd last byte is left unread.
    return out;
  };
  auto settings = parse();
  if (!settings) {
    context.warn("style " + std::to_string(uid) + ": export settings: " + settings.error().display() + "; left out");
    return std::nullopt;
  }
  return std::move(*settings);
}

// Unlike the export tag maps, a record that breaks off is an error here, and it is up to the
// caller to go on without it.
std::expected<std::optional<InddExportOptions>, InddError> read_indd_export_options(ReaderContext& context,
                                                                                   uint32_t uid) {
  auto chunk = context.chunk(uid, 123398);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return std::nullopt;
  ObjectCursor c = context.cursor(**chunk);
  InddExportOptions out;
  auto word = [&](uint32_t& field) -> Read<void> {
    auto v = c.read_u32();
    if (!v) return std::unexpected(v.error());
    field = *v;
    return {};
  };
  auto text = [&](FlaggedText& field) -> Read<void> {
    auto v = c.read_flagged_string();
    if (!v) return std::unexpected(v.error());
    field = {std::move(v->first), v->second};
    return {};
  };
  // Stored order; the first failure ends the record.
  if (auto r = word(out.alt_text_source); !r) return std::unexpected(r.error());
  for (FlaggedText* field : {&out.custom_alt_text, &out.alt_namespace_prefix, &out.alt_property_path})
    if (auto r = text(*field); !r) return std::unexpected(r.error());
  if (auto r = word(out.actual_text_source); !r) return std::unexpected(r.error());
  for (FlaggedText* field : {&out.custom_actual_text, &out.actual_namespace_prefix, &out.actual_property_path})
    if (auto r = text(*field); !r) return std::unexpected(r.error());
  if (auto r = word(out.apply_tag_type); !r) return std::unexpected(r.error());
  return out;
}

// Looks behind the name for a string header, a byte 2, one byte of any value and the four pattern
// bytes, and accepts the string only as lowercase hex in dashed groups of 8, 4, 4, 4 and 12. The
// first header found decides: if its text does not fit, the search does not go on.
std::optional<std::string> find_style_unique_id(uint8_t string_tag, std::span<const uint8_t> bytes, size_t name_end) {
  static constexpr uint8_t kPattern[] = {0x24, 0x00, 0x24, 0x40};
  for (size_t i = name_end; i + 6 <= bytes.size(); ++i) {
    if (bytes[i] != 2 || !std::equal(std::begin(kPattern), std::end(kPattern), bytes.begin() + i + 2)) continue;
    ObjectCursor c(bytes, false, string_tag);
    c.position = i;
    auto text = c.read_string();
    if (!text) return std::nullopt;
    static constexpr size_t kParts[] = {8, 4, 4, 4, 12};
    size_t start = 0;
    for (size_t part = 0; part < 5; ++part) {
      size_t end = start + kParts[part];
      // The first four groups need a dash right behind them; the last only has to fit.
      if (end > text->size() || (part < 4 && (end >= text->size() || (*text)[end] != '-'))) return std::nullopt;
      for (size_t k = start; k < end; ++k) {
        char ch = (*text)[k];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return std::nullopt;
      }
      start = end + 1;
    }
    // After the last group start is 36 + 1 = 37, which equals size + 1 only for a text of exactly
    // 36 characters, so trailing text is refused.
    if (start != text->size() + 1) return std::nullopt;
    return std::move(*text);
  }
  return std::nullopt;
}

}  // namespace indd
