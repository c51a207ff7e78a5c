/*
 * Decodes the stored bytes of attributes into typed values, and looks decoded values up by key.
 * One entry point picks the layout from the key and falls back to the byte count, while the other
 * goes mainly by item code and size. The layout helpers walk an ObjectCursor and give no value
 * when the bytes do not fit. The callers mostly turn that into a Raw value that keeps the item
 * code and a copy of the bytes, but a style list that does not fit yields no value at all.
 */
#include "indd/model/attrs.h"

#include <algorithm>

#include "indd/object.h"
#include "support/utf8.h"

namespace indd {
namespace {

using attr::NestedDelimiter;

bool is_edge_stroke_key(uint32_t key) {
  switch (key) {
    case 46669: case 46670: case 46671: case 46672: case 46677: case 46680: case 46683: case 46686:
    case 46728: case 46729: case 46734: case 46735:
      return true;
    default:
      return false;
  }
}

// These keys hold strings that decode_attr_value_by_key reads through value_text.
bool is_text_key(uint32_t key) {
  using namespace attr_key;
  return key == FontStyle || key == RubyFontStyle || key == KentenFontStyle || key == BulletsFontStyle ||
         key == NumberingExpression || key == BulletsTextAfter;
}

AttrValue raw(uint32_t item_code, std::span<const uint8_t> bytes) {
  return attr::Raw{item_code, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

// Each stop is an f64 position, a u16 alignment, one more unit for alignment 3, then a counted
// leader in UTF-16 units. One stop that does not fit drops the whole list.
std::optional<AttrValue> tab_list(ObjectCursor& c) {
  auto count = c.read_u16();
  if (!count) return std::nullopt;
  attr::TabStops out;
  // The smallest stop takes 12 bytes (8 + 2 + 2), so a count of 65535 with 24 bytes left reserves
  // room for only 2.
  out.stops.reserve(std::min<size_t>(*count, c.remaining() / 12));
  for (uint32_t i = 0; i < *count; ++i) {
    attr::TabStop stop;
    auto position = c.read_f64();
    auto alignment = c.read_u16();
    if (!position || !alignment) return std::nullopt;
    stop.position = *position;
    stop.alignment = *alignment;
    // Only alignment 3 stores this extra unit; reading it for other alignments would shift the
    // leader and all later stops.
    if (stop.alignment == 3) {
      auto unit = c.read_u16();
      if (!unit) return std::nullopt;
      uint16_t u = *unit;
      stop.alignment_character = utf16_to_utf8(std::span<const uint16_t>(&u, 1));
    }
    auto leader_length = c.read_u16();
    // The whole leader is checked against the remaining bytes here, because the loop below
    // dereferences each read without a test.
    if (!leader_length || c.remaining() / 2 < *leader_length) return std::nullopt;
    std::vector<uint16_t> units;
    for (uint32_t k = 0; k < *leader_length; ++k) units.push_back(*c.read_u16());
    stop.leader = utf16_to_utf8(units);
    out.stops.push_back(std::move(stop));
  }
  // Left-over bytes mean that the layout was not the expected one, so the stops read so far are
  // not kept.
  if (c.remaining() != 0) return std::nullopt;
  return out;
}

std::optional<AttrValue> open_type_features(ObjectCursor& c) {
  auto count = c.read_u16();
  if (!count) return std::nullopt;
  attr::OpenTypeFeatures out;
  // A feature takes 8 bytes, a 4-byte tag and a u32, which caps what an oversized count can
  // reserve.
  out.features.reserve(std::min<size_t>(*count, c.remaining() / 8));
  for (uint32_t i = 0; i < *count; ++i) {
    auto tag = c.read_bytes(4);
    if (!tag) return std::nullopt;
    // A tag must be printable ASCII, space included; any other byte rejects the whole value.
    if (!std::all_of(tag->begin(), tag->end(), [](uint8_t b) { return b >= 0x20 && b <= 0x7E; })) return std::nullopt;
    auto value = c.read_u32();
    if (!value) return std::nullopt;
    out.features.push_back({std::string(tag->begin(), tag->end()), *value});
  }
  if (c.remaining() != 0) return std::nullopt;
  return out;
}

// The u16 counts UTF-8 bytes, not characters, and 4 ignored bytes must end the value: a 3-byte
// text needs exactly 2 + 3 + 4 = 9 bytes.
std::optional<AttrValue> custom_glyph(ObjectCursor& c) {
  auto n = c.read_u16();
  if (!n) return std::nullopt;
  auto bytes = c.read_bytes(*n);
  if (!bytes || !c.skip(4) || c.remaining() != 0) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!support::is_valid_utf8(text)) return std::nullopt;
  return attr::Utf8Text{std::string(text)};
}

// An unsigned decimal repetition with an optional leading "+"; empty means 1.
std::optional<uint32_t> repetition(std::string_view text) {
  if (text.empty()) return 1;
  if (text[0] == '+') text.remove_prefix(1);
  // A lone "+" is refused, although an empty text means 1.
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap: 4294967295 passes and 4294967296 is refused.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Parses a delimiter in brackets followed by a repetition. "[^w]+2" gives AnyWord, not inclusive,
// repeated 2 times; round brackets make the style inclusive.
std::optional<attr::NestedStyle> nested_style(uint32_t character_style, const std::string& text) {
  static constexpr std::pair<std::string_view, NestedDelimiter> kCodes[] = {
      {"^c", NestedDelimiter::Dropcap},      {"^w", NestedDelimiter::AnyWord},
      {"^?", NestedDelimiter::AnyCharacter}, {"^t", NestedDelimiter::Tabs},
      {"^p", NestedDelimiter::EndNestedStyle}, {"^9", NestedDelimiter::Digits},
      {"^S", NestedDelimiter::Sentence},     {"^L", NestedDelimiter::Repeat}};
  attr::NestedStyle out;
  out.character_style = character_style;
  // The drop cap code may also stand without brackets; inclusive and repetition then keep their
  // defaults.
  if (text == "^c") {
    out.special = NestedDelimiter::Dropcap;
    return out;
  }
  if (text.empty() || (text[0] != '(' && text[0] != '[')) return std::nullopt;
  out.inclusive = text[0] == '(';
  // Searching from the end lets the delimiter itself be a closing bracket: "())2" gives the
  // character ")" and a repetition of 2.
  size_t close = text.rfind(out.inclusive ? ')' : ']');
  if (close == std::string::npos || close == 0) return std::nullopt;
  std::string delimiter = text.substr(1, close - 1);
  auto count = repetition(std::string_view(text).substr(close + 1));
  if (!count) return std::nullopt;
  out.repetition = *count;
  for (const auto& [code, special] : kCodes) {
    if (delimiter == code) {
      out.special = special;
      return out;
    }
  }
  // Whatever is not a known code must be exactly one Unicode scalar, which may take several bytes.
  // A lone caret and an empty delimiter are refused.
  if (delimiter == "^" || support::count_scalars(delimiter) != 1) return std::nullopt;
  out.character = delimiter;
  return out;
}

// The three list keys: a u32 entry count and exactly that many entries, else no value.
std::optional<AttrValue> style_list(ObjectCursor& c, uint32_t key) {
  auto count = c.read_u32();
  if (!count) return std::nullopt;
  // A line style entry is two u32 words, so room limits the reservation to what the remaining
  // bytes could hold.
  size_t room = std::min<size_t>(*count, c.remaining() / 8);
  attr::NestedStyles nested;
  attr::GrepStyles grep;
  attr::LineStyles lines;
  for (uint32_t i = 0; i < *count; ++i) {
    auto style = c.read_u32();
    if (!style) return std::nullopt;
    // Line styles store a number after the style, while the other two keys store a counted text.
    if (key == attr_key::AllLineStyles) {
      auto n = c.read_u32();
      if (!n) return std::nullopt;
      if (lines.entries.empty()) lines.entries.reserve(room);
      lines.entries.push_back({*style, *n});
      continue;
    }
    auto text = read_counted_text(c);
    if (!text) return std::nullopt;
    if (key == attr_key::AllGREPStyles) {
      if (grep.entries.empty()) grep.entries.reserve(room);
      grep.entries.push_back({std::move(*text), *style});
      continue;
    }
    // One text that does not parse discards the whole list, so a caller does not get a list with
    // entries left out.
    auto entry = nested_style(*style, *text);
    if (!entry) return std::nullopt;
    if (nested.entries.empty()) nested.entries.reserve(room);
    nested.entries.push_back(std::move(*entry));
  }
  if (c.remaining() != 0) return std::nullopt;
  if (key == attr_key::AllLineStyles) return lines;
  if (key == attr_key::AllGREPStyles) return grep;
  return nested;
}

// The size alone picks the type here. The string tag is 0 because only numbers are read through
// this cursor.
std::optional<AttrValue> general(uint32_t item_code, std::span<const uint8_t> bytes, bool big_endian) {
  ObjectCursor c(bytes, big_endian, 0);
  if (bytes.size() == 2) return attr::U16{*c.read_u16()};
  if (bytes.size() == 4) return attr::U32{*c.read_u32()};
  if (bytes.size() == 8) return attr::F64{*c.read_f64()};
  return raw(item_code, bytes);
}

}  // namespace

// The text rule of attribute values: a little-endian value skips its first byte; a big-endian
// one whose first byte is the string tag starts after the tag pair with the tag taken.
std::optional<std::string> value_text(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  ObjectCursor c(bytes, big_endian, string_tag);
  // The size test keeps position 2 within the bytes; tag_pending tells the cursor that the tag has
  // already been consumed.
  if (big_endian && bytes[0] == string_tag && bytes.size() >= 2) {
    c.position = 2;
    c.tag_pending = true;
  } else {
    c.position = 1;
  }
  auto text = c.read_string();
  if (!text) return std::nullopt;
  return std::move(*text);
}


// The first entry wins when a key occurs twice. The pointer refers into entries, so changing the
// list can invalidate it.
const std::pair<uint32_t, std::optional<AttrValue>>* AttrList::find(uint32_t key) const {
  for (const auto& entry : entries)
    if (entry.first == key) return &entry;
  return nullptr;
}

// Null means either that the key is absent or that its entry has no value; use find() to tell
// these apart.
const AttrValue* AttrList::value(uint32_t key) const {
  const auto* entry = find(key);
  return entry && entry->second ? &*entry->second : nullptr;
}

std::optional<AttrValue> decode_attr_value_by_key(bool big_endian, uint8_t string_tag, uint32_t key, uint32_t item_code,
                                                  std::span<const uint8_t> bytes) {
  using namespace attr_key;
  ObjectCursor c(bytes, big_endian, string_tag);
  std::optional<AttrValue> decoded;
  // Returns directly, so a list that fails to decode stays without a value instead of becoming Raw
  // like the other keys below.
  if (key == AllNestedStyles || key == AllGREPStyles || key == AllLineStyles) return style_list(c, key);
  if (key == TabList) {
    decoded = tab_list(c);
  } else if (is_edge_stroke_key(key)) {
    // Braced initialisation evaluates from left to right, which puts the first stored word in the
    // first member; a plain function call would not guarantee that order. Bytes after the first 8
    // are ignored here, unlike in the exact-size cases below.
    if (bytes.size() >= 8) decoded = attr::EdgeStrokeType{*c.read_u32(), *c.read_u32()};
  } else if (key == NumberingRestartPolicies) {
    if (bytes.size() == 12) decoded = attr::NumberingRestart{{*c.read_u32(), *c.read_u32(), *c.read_u32()}};
  } else if (key == RuleAboveType || key == RuleBelowType || key == UnderlineType || key == StrikeThroughType ||
             key == ParagraphBorderType) {
    if (bytes.size() == 8) decoded = attr::StrokeType{*c.read_u32(), *c.read_u32()};
  } else if (key == GradientStrokeStart || key == GradientFillStart) {
    if (bytes.size() == 16) decoded = attr::F64Pair{*c.read_f64(), *c.read_f64()};
  } else if (key == OpenTypeFeatures) {
    decoded = open_type_features(c);
  } else if (is_text_key(key)) {
    if (auto text = value_text(big_endian, string_tag, bytes)) decoded = attr::Text{std::move(*text)};
  } else if (key == BulletChar) {
    if (bytes.size() == 8) decoded = attr::BulletChar{*c.read_u32(), *c.read_u32()};
  } else if (key == RubyString) {
    // The leading u32 is the length handed to the text reader, and a failure in either read leaves
    // the value to the Raw fallback.
    if (auto units = c.read_u32()) {
      if (auto text = read_indd_text_value(c, *units)) decoded = attr::SegmentText{std::move(*text)};
    }
  } else if (key == CustomGlyph) {
    decoded = custom_glyph(c);
  } else {
    return general(item_code, bytes, big_endian);
  }
  if (!decoded) return raw(item_code, bytes);
  return decoded;
}

std::optional<AttrValue> decode_attr_value_by_item_code(bool big_endian, uint8_t string_tag, uint32_t key,
                                                        uint32_t item_code, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, big_endian, string_tag);
  if (key == attr_key::StrokeDashAndGap && bytes.size() >= 14) {
    c.position = 8;
    uint32_t n = *c.read_u32();
    // The fixed part is 14 bytes: 8 skipped, the u32 count and the u16 corner. Two values
    // therefore need 14 + 16 = 30 bytes. The 64-bit product keeps a huge count from wrapping into
    // a match.
    if (bytes.size() == 14 + 8 * uint64_t{n}) {
      attr::DashAndGap out;
      out.values.reserve(n);
      for (uint32_t i = 0; i < n; ++i) out.values.push_back(*c.read_f64());
      out.corner = *c.read_u16();
      return out;
    }
  }
  if ((key == 125836 || key == attr_key::TransparencySetting || key == attr_key::StrokeTransparencySetting) &&
      bytes.size() >= 4) {
    uint32_t t = *c.read_u32();
    // Each triple takes 24 bytes after the u32 count, so 2 triples need 52 bytes. Requiring at
    // least one keeps a 4-byte zero from becoming an empty list; it goes on to the plain number
    // cases.
    if (t >= 1 && bytes.size() == 24 * uint64_t{t} + 4) {
      attr::F64Triples out;
      out.triples.reserve(t);
      for (uint32_t i = 0; i < t; ++i) out.triples.push_back({*c.read_f64(), *c.read_f64(), *c.read_f64()});
      return out;
    }
    // The count was only a trial read, so the cursor goes back to the start for the reads below.
    c.position = 0;
  }
  if (item_code == 28263 && bytes.size() == 4) return attr::I32{*c.read_i32()};
  if (item_code == 28264 && bytes.size() == 4) return attr::U32{*c.read_u32()};
  // Eight bytes become an F64 for this item code only; general() would accept any value of that
  // size.
  if (item_code == 28264 && bytes.size() == 8) return attr::F64{*c.read_f64()};
  if (item_code == 6914 || item_code == 83231) {
    if (auto text = value_text(big_endian, string_tag, bytes)) return attr::Text{std::move(*text)};
    return raw(item_code, bytes);
  }
  if (bytes.size() == 2 && (item_code == 28261 || item_code == 142879)) return attr::U16{*c.read_u16()};
  if (bytes.size() == 4) return attr::U32{*c.read_u32()};
  if (bytes.size() == 16 && item_code == 28265) return attr::F64Pair{*c.read_f64(), *c.read_f64()};
  return raw(item_code, bytes);
}

}  // namespace indd
