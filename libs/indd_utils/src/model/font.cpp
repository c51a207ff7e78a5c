// Font families of the resource walk.
#include "indd/model/font.h"

#include "handlers.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "support/utf8.h"

namespace indd {
namespace {

// Carries the error of one result type over to a function that returns another, since a Read<T>
// cannot be returned directly as a Read<U>.
template <typename T>
std::unexpected<InddError> error_of(const Read<T>& r) {
  return std::unexpected(r.error());
}

// A byte read with the tag-pair rule, then a string.
Read<std::pair<uint8_t, std::string>> tagged_string(ObjectCursor& c) {
  auto byte = c.read_u8();
  if (!byte) return error_of(byte);
  auto text = c.read_string();
  if (!text) return error_of(text);
  return std::pair{*byte, std::move(*text)};
}

// For strings whose leading byte has no use here. The byte still has to be passed over, or the
// string would be read from the wrong place.
Read<std::string> skipped_byte_string(ObjectCursor& c) {
  if (auto s = c.skip(1); !s) return std::unexpected(s.error());
  return c.read_string();
}

// Reads one font at the cursor. The layout number changes two fields: layout 0 stores the
// PostScript name as a counted Latin-1 run where 1 and 2 use a string, and layout 2 has no version
// text. A wrong layout shifts the reads that follow, which is how the caller's trial of layouts
// can tell them apart.
Read<FontRecord> read_font_record(ObjectCursor& c, int layout) {
  FontRecord font;
  auto style = skipped_byte_string(c);
  if (!style) return error_of(style);
  font.style_name = std::move(*style);
  if (layout == 0) {
    auto length = c.read_u16();
    if (!length) return error_of(length);
    auto bytes = c.read_bytes(*length);
    if (!bytes) return error_of(bytes);
    font.postscript_name = latin1_to_string(*bytes);
  } else {
    auto postscript = skipped_byte_string(c);
    if (!postscript) return error_of(postscript);
    font.postscript_name = std::move(*postscript);
  }
  auto full = skipped_byte_string(c);
  if (!full) return error_of(full);
  font.full_name = std::move(*full);
  auto native_style = tagged_string(c);
  if (!native_style) return error_of(native_style);
  // A leading byte of 1 marks a built-in name, which is kept with the "$ID/" prefix: 1 and "Bold"
  // become "$ID/Bold", while another byte leaves "Bold".
  font.native_style_name = native_style->first == 1 ? "$ID/" + native_style->second : std::move(native_style->second);
  auto native_full = skipped_byte_string(c);
  if (!native_full) return error_of(native_full);
  font.native_full_name = std::move(*native_full);
  auto type = c.read_u32();
  if (!type) return error_of(type);
  font.font_type = static_cast<int32_t>(*type);
  if (layout < 2) {
    auto version = read_counted_text(c);
    if (!version) return error_of(version);
    font.version = std::move(*version);
  }
  return font;
}

// Reads the shorter font entries of a layout 0 family whose kind byte is 3. They carry only names,
// so the other fields of each FontRecord keep their defaults, and the family gets writing script 0
// because this form has none to read.
Read<void> read_missing_fonts(ObjectCursor& c, FontFamilyRecord& family) {
  family.writing_script = 0;
  // Six bytes are just the four skipped below and the count, with no room for an entry, so the
  // family stays without fonts.
  if (c.remaining() == 6) return {};
  if (auto s = c.skip(4); !s) return s;
  auto count = c.read_u16();
  if (!count) return std::unexpected(count.error());
  for (uint32_t i = 0; i < *count; ++i) {
    auto style = tagged_string(c);
    if (!style) return std::unexpected(style.error());
    auto native = tagged_string(c);
    if (!native) return std::unexpected(native.error());
    // The third string is read only to move the cursor to the ten bytes after it.
    auto ignored = tagged_string(c);
    if (!ignored) return std::unexpected(ignored.error());
    if (auto s = c.skip(10); !s) return s;
    FontRecord font;
    font.style_name = std::move(style->second);
    font.style_name_builtin = style->first == 1;
    font.native_style_name = native->first == 1 ? "$ID/" + native->second : native->second;
    font.platform_name = font.native_style_name;
    family.fonts.push_back(std::move(font));
  }
  // The entries must end exactly at the end of the record; leftover bytes mean that the form was
  // taken wrongly.
  if (c.remaining() != 0) return std::unexpected(InddError::corrupt("missing-font record: bytes left"));
  return {};
}

}  // namespace

// Latin-1 byte values equal their Unicode code points, so each byte can be encoded as it is: 0xE9
// becomes the two bytes 0xC3 0xA9. The reserved size is thus a lower bound.
std::string latin1_to_string(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) support::append_utf8(out, b);
  return out;
}

// Recognises a head that points to another family: first byte 2, the target uid at offset 2 and a
// count of own fonts at offset 6. The test for eight bytes covers both reads, whose results are
// dereferenced unchecked.
std::optional<std::pair<uint32_t, uint16_t>> font_family_reference(bool big_endian, std::span<const uint8_t> bytes) {
  if (bytes.size() < 8 || bytes[0] != 2) return std::nullopt;
  return std::pair{*read_u32_at(big_endian, bytes, 2), *chunk_u16(big_endian, bytes.subspan(6))};
}

// Parses a family head under one assumed layout. It does not try others itself;
// read_indd_font_family calls it again with the next number when it fails.
Read<FontFamilyRecord> read_indd_font_families(bool big_endian, uint8_t string_tag, uint32_t uid,
                                               std::span<const uint8_t> bytes, int layout) {
  ObjectCursor c(bytes, big_endian, string_tag);
  auto kind = c.read_byte();
  if (!kind) return error_of(kind);
  if (auto s = c.skip(1); !s) return std::unexpected(s.error());
  FontFamilyRecord family;
  family.id = uid;
  auto name = tagged_string(c);
  if (!name) return error_of(name);
  family.builtin = name->first == 1;
  family.name = std::move(name->second);
  auto native = tagged_string(c);
  if (!native) return error_of(native);
  family.native_name = std::move(native->second);
  if (layout == 0 && *kind == 3) {
    if (auto r = read_missing_fonts(c, family); !r) return std::unexpected(r.error());
    return family;
  }
  if (auto s = c.skip(6); !s) return std::unexpected(s.error());
  auto count = c.read_u16();
  if (!count) return error_of(count);
  for (uint32_t i = 0; i < *count; ++i) {
    auto font = read_font_record(c, layout);
    if (!font) return error_of(font);
    family.fonts.push_back(std::move(*font));
  }
  auto script = c.read_u32();
  if (!script) return error_of(script);
  family.writing_script = static_cast<int32_t>(*script);
  // Layouts 1 and 2 are fallback guesses, so they count as a match only when they use up the whole
  // record. Layout 0 may leave bytes behind.
  if (layout > 0 && c.remaining() != 0)
    return std::unexpected(InddError::corrupt("font family " + std::to_string(uid) + ": unknown record"));
  return family;
}

// An object without chunk 15877 gives an empty optional, which is not an error. An error means
// that the chunk is there but no layout fits, or that the list in chunk 16107 could not be read.
Read<std::optional<FontFamilyRecord>> read_indd_font_family(uint32_t uid, const ObjectData& data) {
  auto head = data.chunk(15877);
  if (!head) return std::nullopt;
  auto family = read_indd_font_families(data.big_endian(), data.string_tag(), uid, *head, 0);
  // Layouts 1 and 2 are tried only while there is no result. A failed try does not replace the
  // stored error, so if all three fail the caller sees the one from layout 0.
  for (int layout = 1; !family && layout <= 2; ++layout) {
    auto other = read_indd_font_families(data.big_endian(), data.string_tag(), uid, *head, layout);
    if (other) family = std::move(other);
  }
  if (!family) return error_of(family);
  auto typekit = data.chunk(16107);
  if (!typekit) return std::move(*family);
  ObjectCursor c(*typekit, data.big_endian(), data.string_tag());
  auto count = c.read_u32();
  if (!count) return error_of(count);
  for (uint32_t i = 0; i < *count; ++i) {
    auto entry = tagged_string(c);
    if (!entry) return error_of(entry);
    // Entries belong to fonts by position. Those past the last font are still read but dropped, so
    // with two fonts and three entries the third has no effect.
    if (i < family->fonts.size()) {
      family->fonts[i].typekit_id = std::move(entry->second);
      family->fonts[i].typekit_id_builtin = entry->first == 1;
    }
  }
  return std::move(*family);
}

// Copies the fonts and names of the referenced family under the new uid, but resets what is not
// taken over: version and typekit id become empty and the font type -1.
FontFamilyRecord derive_font_family(const FontFamilyRecord& referenced, uint32_t uid) {
  FontFamilyRecord family = referenced;
  family.id = uid;
  for (FontRecord& font : family.fonts) {
    font.version.clear();
    font.typekit_id.clear();
    font.typekit_id_builtin = true;
    font.font_type = -1;
  }
  return family;
}

// Stores at most one entry in resources.font_families under uid. A head that is a reference takes
// its data from the target family; others are parsed directly. Content that cannot be read gives a
// warning and the walk goes on, while a failure to fetch a chunk or object is returned as an
// error.
Handled read_font_family_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto head = context.chunk(uid, 15877);
  if (!head) return error_of(head);
  auto reference = *head ? font_family_reference(context.big_endian(), **head) : std::nullopt;
  if (reference) {
    auto [target, own_fonts] = *reference;
    std::optional<FontFamilyRecord> referenced;
    if (context.class_of(target) == 15875u && target != uid) {
      auto object = context.object(target);
      if (!object) return error_of(object);
      auto target_head = (*object)->chunk(15877);
      // The target must not be a reference itself. Only one step is followed, so a chain or a
      // circle of families cannot lead to endless reading.
      if (target_head && !font_family_reference(context.big_endian(), *target_head)) {
        auto read = read_indd_font_family(target, **object);
        if (read && *read) referenced = std::move(**read);
      }
    }
    if (!referenced) {
      context.warn("font family " + std::to_string(uid) + ": refers to family " + std::to_string(target) +
                   ", which cannot be read; left out");
      return {};
    }
    FontFamilyRecord family = derive_font_family(*referenced, uid);
    if (own_fonts != 0) {
      context.warn("font family " + std::to_string(uid) + ": refers to family " + std::to_string(target) +
                   " and lists " + std::to_string(own_fonts) + " fonts of its own; fonts left out");
      // The family stays under its names, but the fonts copied from the target are removed, since
      // the object lists others of its own.
      family.fonts.clear();
    }
    resources.font_families[uid] = std::move(family);
    return {};
  }
  auto object = context.object(uid);
  if (!object) return error_of(object);
  auto family = read_indd_font_family(uid, **object);
  if (family) {
    if (!*family) return {};
    if ((*family)->writing_script < 0)
      context.warn("font family " + std::to_string(uid) + ": writing script " +
                   hex_prefixed(static_cast<uint32_t>((*family)->writing_script)) + " is not an IDML integer; left out");
    resources.font_families[uid] = std::move(**family);
    return {};
  }
  context.warn("font family " + std::to_string(uid) + ": fonts left out: " + family.error().display());
  if (!*head) return {};
  // When parsing fails, the family is still recorded without fonts, named by the first string
  // found in its head, so that its uid can be looked up.
  FontFamilyRecord fallback;
  fallback.name = scan_first_string(context.big_endian(), context.string_tag(), **head, 0);
  fallback.id = uid;
  fallback.writing_script = 0;
  resources.font_families[uid] = std::move(fallback);
  return {};
}

}  // namespace indd
