// Composite fonts and the small reads of the CJK resources.
#include "indd/model/cjk.h"

#include "handlers.h"
#include "indd/model/document.h"
#include "indd/model/font.h"
#include "indd/model/reader.h"
#include "support/utf8.h"
#include "try.h"

namespace indd {
namespace {

ObjectCursor cursor_of(const ObjectData& data, std::span<const uint8_t> bytes) {
  return ObjectCursor(bytes, data.big_endian(), data.string_tag());
}

bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Items 3 to 8 of the composite font record: three dropped texts, 6 bytes, the counted uids
// filling the rest of the chunk exactly.
std::optional<std::vector<uint32_t>> stored_entry_ids(ObjectCursor c) {
  // The cursor is a copy, so a failed attempt leaves the caller's position where it was. The three
  // texts are read only to get past them.
  for (int i = 0; i < 3; ++i)
    if (!c.read_flagged_string()) return std::nullopt;
  if (!c.skip(6)) return std::nullopt;
  auto count = c.read_u16();
  // The exact fit is what confirms the layout: a count of 3 needs 12 remaining bytes, no more and
  // no fewer.
  if (!count || c.remaining() != 4 * uint64_t{*count}) return std::nullopt;
  return *read_u32_run(c, *count);
}

// The first position from `start` on whose u16 count c is not 0 and is followed by exactly c
// uids up to the end of the chunk.
std::vector<uint32_t> searched_entry_ids(ObjectCursor c, size_t start) {
  // Moves one byte at a time, since the list may start at an odd offset. In a chunk of 40 bytes, a
  // count of 2 at position 30 matches because 30 + 2 + 8 = 40. The loop bound keeps the u16 read
  // inside the chunk.
  for (size_t p = start; p + 2 <= c.length(); ++p) {
    c.position = p;
    uint16_t count = *c.read_u16();
    if (count != 0 && p + 2 + 4 * uint64_t{count} == c.length()) return *read_u32_run(c, count);
  }
  // No match gives an empty list, not an error.
  return {};
}

// A u16 count and that many UTF-16 units, for each count of `counts` in turn.
Read<std::array<std::string, 5>> read_kinsoku_texts(ObjectCursor& c) {
  // All five counts are stored before the first text, so they must be read in a pass of their own.
  // A count of 0 gives an empty string.
  std::array<uint16_t, 5> counts{};
  for (uint16_t& count : counts) {
    QM_TRY(value, c.read_u16());
    count = *value;
  }
  std::array<std::string, 5> texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<uint16_t> units;
    for (uint16_t k = 0; k < counts[i]; ++k) {
      QM_TRY(unit, c.read_u16());
      units.push_back(*unit);
    }
    texts[i] = utf16_to_utf8(units);
  }
  return texts;
}

// The mojikumi settings (chunk 16906): the overrides and the set they are based on.
Read<InddMojikumi> read_mojikumi(ObjectCursor& c) {
  QM_CHECK(c.skip(8));
  QM_TRY(count, c.read_u32());
  // The fixed part is 8 + 4 + 8 + 2 = 22 bytes and an entry is 2 + 2 + 24 + 2 + 2 + 2 = 34, so one
  // entry makes 56 bytes. Checking this before the reserve also ties the count to the real chunk
  // size.
  if (c.length() != 34 * uint64_t{*count} + 22)
    return std::unexpected(InddError::corrupt("mojikumi settings of " + std::to_string(c.length()) + " bytes for " +
                                              std::to_string(*count) + " entries"));
  InddMojikumi m;
  m.overrides.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    InddMojikumiAki aki;
    QM_TRY(target, c.read_u16());
    QM_TRY(side, c.read_u16());
    // The three doubles are minimum, desired and maximum, in stored order.
    QM_TRY(values, read_f64_sequence(c, 3));
    QM_TRY(priority, c.read_u16());
    QM_TRY(floats, read_mojikumi_flag(c));
    QM_TRY(after, read_mojikumi_flag(c));
    aki.target_class = *target;
    aki.side_class = *side;
    aki.minimum = (*values)[0];
    aki.desired = (*values)[1];
    aki.maximum = (*values)[2];
    aki.compression_priority = *priority;
    aki.aki_does_not_float = *floats;
    aki.side_is_after_target = *after;
    m.overrides.push_back(aki);
  }
  QM_CHECK(c.skip(8));
  QM_TRY(based_on, c.read_u16());
  m.based_on = *based_on;
  return m;
}

// The four quote characters of chunk 11558; nothing when one is not a character.
std::optional<std::pair<std::string, std::string>> read_quotes(ObjectCursor c) {
  // This string is read only to move past it to the quotes.
  if (!c.read_flagged_string()) return std::nullopt;
  std::array<uint32_t, 4> quotes{};
  for (uint32_t& q : quotes) {
    auto read = read_quote_char(c);
    if (!read) return std::nullopt;
    q = *read;
  }
  // The four characters are stored as two pairs, and each pair becomes one string.
  return std::pair{code_points_to_string(std::span(quotes).first(2)), code_points_to_string(std::span(quotes).last(2))};
}

}  // namespace

Read<uint32_t> read_code_point(ObjectCursor& cursor) {
  QM_TRY(unit, cursor.read_u16());
  // Anything but a high surrogate is returned as it stands, including a lone low surrogate.
  if (*unit < 0xD800 || *unit > 0xDBFF) return *unit;
  QM_TRY(second, cursor.read_u16());
  // The second unit has been consumed even when it does not complete a pair, so the next read
  // starts after it.
  if (*second < 0xDC00 || *second > 0xDFFF) return support::kReplacementChar;
  // For D83D DE00 this gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  return 0x10000 + (uint32_t{*unit} - 0xD800) * 0x400 + (*second & 0x3FF);
}

// Reads a single unit and refuses surrogates, so a quote above U+FFFF is an error here, whereas
// read_code_point combines pairs.
Read<uint32_t> read_quote_char(ObjectCursor& cursor) {
  QM_TRY(unit, cursor.read_u16());
  if (is_surrogate(*unit)) return std::unexpected(InddError::corrupt("quote is not a character"));
  return *unit;
}

// Values above 1 are an error and not taken as true, which helps to expose a misaligned read.
Read<bool> read_mojikumi_flag(ObjectCursor& cursor) {
  QM_TRY(flag, cursor.read_u16());
  if (*flag > 1) return std::unexpected(InddError::corrupt("mojikumi flag " + std::to_string(*flag) + " is not 0 or 1"));
  return *flag == 1;
}

// The 4 bytes between the leading byte and the string are skipped and not reported.
Read<std::pair<uint8_t, std::string>> read_marked_name(ObjectCursor& cursor) {
  QM_TRY(byte, cursor.read_byte());
  QM_CHECK(cursor.skip(4));
  QM_TRY(text, cursor.read_string());
  return std::pair{*byte, std::move(*text)};
}

std::string code_points_to_string(std::span<const uint32_t> code_points) {
  std::string out;
  for (uint32_t c : code_points) support::append_utf8(out, c);
  return out;
}

// An object without the chunk gives an empty optional, which is success; only a chunk that is
// there but has no readable name gives an error.
Read<std::optional<InddCompositeFont>> read_indd_composite_font(const ObjectData& data) {
  auto chunk = data.chunk(51970);
  if (!chunk) return std::nullopt;
  ObjectCursor c = cursor_of(data, *chunk);
  auto name = c.read_flagged_string();
  // Some records put a zero word before the name.
  if (!name && chunk->size() > 3 && (*chunk)[0] == 0 && (*chunk)[1] == 0 && (*chunk)[2] == 0 && (*chunk)[3] == 0) {
    // The failed read may have moved the cursor, so the second attempt starts from a fresh one,
    // just past the zero word.
    c = cursor_of(data, *chunk);
    c.position = 4;
    // If this attempt fails too, name keeps the error of the first one, and that is what gets
    // returned.
    if (auto again = c.read_flagged_string()) name = std::move(again);
  }
  if (!name) return std::unexpected(std::move(name).error());
  InddCompositeFont font{std::move(name->first), name->second, {}};
  // The strict layout is tried first, and the search is used only when it does not fit. Both start
  // right after the name, because the cursor is passed by value.
  if (auto ids = stored_entry_ids(c))
    font.entry_ids = std::move(*ids);
  else
    font.entry_ids = searched_entry_ids(c, c.position);
  return font;
}

Read<std::optional<CompositeFontEntryRecord>> read_indd_composite_font_entry(uint32_t uid, const ObjectData& data) {
  auto chunk = data.chunk(51971);
  if (!chunk) return std::nullopt;
  ObjectCursor c = cursor_of(data, *chunk);
  CompositeFontEntryRecord e;
  e.id = uid;
  // The reads must follow the stored order, since each moves the shared cursor; a failed one
  // returns before any record is handed out.
  QM_TRY(name, c.read_flagged_string());
  QM_TRY(family, c.read_u32());
  QM_TRY(style, c.read_flagged_string());
  QM_TRY(sizes, read_f64_sequence(c, 4));
  QM_TRY(locked, c.read_u16());
  QM_TRY(ranges, c.read_u16());
  e.name = std::move(name->first);
  e.name_builtin = name->second;
  e.font_family_id = *family;
  e.font_style = std::move(style->first);
  e.font_style_builtin = style->second;
  e.relative_size = (*sizes)[0];
  e.baseline_shift = (*sizes)[1];
  e.horizontal_scale = (*sizes)[2];
  e.vertical_scale = (*sizes)[3];
  e.locked = *locked;
  // Each range stores a third code point that nothing uses.
  for (uint16_t i = 0; i < *ranges; ++i) {
    QM_TRY(first, read_code_point(c));
    QM_TRY(last, read_code_point(c));
    // It still has to be read, not skipped by a fixed size, because a code point takes one or two
    // units and the next range starts right after it.
    QM_CHECK(read_code_point(c));
    e.custom_ranges.emplace_back(*first, *last);
  }
  // The flags follow the last range, so their offset depends on the ranges having been read
  // completely.
  for (uint16_t& flag : e.scale_flags) {
    QM_TRY(value, c.read_u16());
    flag = *value;
  }
  return e;
}

Handled read_composite_font_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  return read_and_store(context, uid, read_indd_composite_font,
                        [&](InddCompositeFont f) { resources.composite_fonts.emplace_back(std::move(f), uid); });
}

Handled read_composite_font_entry_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  // The lambda brings in the uid, which the record keeps as its id and which the chunk reader does
  // not take from the data.
  return read_and_store(
      context, uid, [&](const ObjectData& data) { return read_indd_composite_font_entry(uid, data); },
      [&](CompositeFontEntryRecord e) { resources.composite_font_entries[uid] = std::move(e); });
}

Handled read_cjk_set_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code) {
  QM_TRY(object, context.object(uid));
  const ObjectData& data = **object;
  auto name_chunk = data.chunk(4107);
  // A set without a name chunk is passed over without an error and nothing is stored.
  if (!name_chunk) return {};
  ObjectCursor n = cursor_of(data, *name_chunk);
  QM_TRY(name, n.read_flagged_string());
  InddCjkSet set;
  set.name = std::move(name->first);
  set.built_in = name->second;
  set.uid = uid;
  // Class codes 16899 and 16902 give kind 1; any other code gives 0.
  set.kind = class_code == 16899 || class_code == 16902 ? 1 : 0;
  // The kinsoku chunk is optional: without it the set is still stored, with its characters left at
  // their default. A class 16899 object without its settings chunk, by contrast, is an error.
  if (auto kinsoku = data.chunk(16916); kinsoku && class_code == 16900) {
    ObjectCursor k = cursor_of(data, *kinsoku);
    QM_TRY(texts, read_kinsoku_texts(k));
    set.kinsoku_chars = std::move(*texts);
  }
  if (class_code == 16899) {
    auto settings = data.chunk(16906);
    if (!settings) return std::unexpected(InddError::corrupt("mojikumi table without settings"));
    ObjectCursor m = cursor_of(data, *settings);
    QM_TRY(mojikumi, read_mojikumi(m));
    set.mojikumi = std::move(*mojikumi);
  }
  // Stored only after all reads have succeeded, so a failure above leaves no partial set behind.
  resources.cjk_sets.push_back(std::move(set));
  return {};
}

Handled read_language_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  QM_TRY(chunk, context.chunk(uid, 11535));
  // A missing chunk, or one too short to hold even a u16, is ignored and not reported.
  if (!*chunk || (*chunk)->size() < 2) return {};
  ObjectCursor c = context.cursor(**chunk);
  QM_TRY(name, c.read_flagged_string());
  QM_TRY(primary, c.read_flagged_string());
  QM_TRY(sublanguage, c.read_flagged_string());
  QM_TRY(id, c.read_u16());
  InddLanguage language;
  // Documents of old versions end the record after the id, without vendor entries.
  if (c.remaining() != 0) {
    // Both vendor entries are read before the pair is set, so a language has either both or none.
    QM_TRY(spelling, read_marked_name(c));
    QM_TRY(hyphenation, read_marked_name(c));
    language.vendors = std::pair{InddVendorEntry{spelling->first, std::move(spelling->second)},
                                 InddVendorEntry{hyphenation->first, std::move(hyphenation->second)}};
  }
  language.name = std::move(name->first);
  language.primary_name = std::move(primary->first);
  language.sublanguage_name = std::move(sublanguage->first);
  language.order_key = uid;
  language.id = *id;
  QM_TRY(quotes, context.chunk(uid, 11558));
  // Quotes that cannot be read leave the language without quotes but do not fail it, unlike an
  // error in fetching the chunk.
  if (*quotes) language.quotes = read_quotes(context.cursor(**quotes));
  // The name must be copied into the map before the next line moves the language away.
  resources.language_names[uid] = language.name;
  resources.languages.push_back(std::move(language));
  return {};
}

Handled read_xml_tag_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  QM_TRY(chunk, context.chunk(uid, 48943));
  if (!*chunk) return {};
  // A counted text, or in some documents a flagged string.
  ObjectCursor c = context.cursor(**chunk);
  auto name = read_counted_text(c);
  if (!name) {
    // A fresh cursor is needed because the failed counted read may have advanced the first one. If
    // this read fails as well, its error is returned.
    ObjectCursor flagged = context.cursor(**chunk);
    QM_TRY(text, flagged.read_flagged_string());
    name = std::move(text->first);
  }
  InddXmlTag tag{std::move(*name), std::nullopt};
  QM_TRY(colour_chunk, context.chunk(uid, 279));
  // The size test guarantees the four bytes of the u32 read below; a shorter or missing chunk
  // leaves the tag without a colour.
  if (*colour_chunk && (*colour_chunk)->size() >= 4) {
    QM_TRY(colour, read_indd_color_triple(context, *read_u32_at(context.big_endian(), **colour_chunk, 0)));
    tag.color = *colour;
  }
  // This copy has to come before the move on the next line.
  resources.xml_tag_names[uid] = tag.name;
  resources.xml_tags.push_back(std::move(tag));
  return {};
}

}  // namespace indd
