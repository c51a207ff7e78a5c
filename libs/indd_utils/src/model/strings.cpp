// Text variables and cross-reference formats.
#include <algorithm>

#include "handlers.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/strings.h"
#include "try.h"

namespace indd {
namespace {

// True for an empty span as well.
bool all_zero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The settings block after the type code; present only when it fills the chunk exactly.
std::optional<InddTextVariableSettings> variable_settings(ObjectCursor c) {
  auto code = c.read_u32();
  if (!code || !c.skip(4)) return std::nullopt;
  auto strategy = c.read_u32();
  if (!strategy) return std::nullopt;
  auto before = read_counted_text(c);
  if (!before) return std::nullopt;
  auto after = read_counted_text(c);
  if (!after || c.remaining() != 0) return std::nullopt;
  // The code is read first but stored third, after the two texts.
  return InddTextVariableSettings{std::move(*before), std::move(*after), *code, *strategy};
}

// The 20-byte defaults block: the applied style of the style-matching variables and whether
// the variable keeps its type's defaults.
void read_defaults_block(bool big_endian, std::span<const uint8_t> b, InddTextVariable& v) {
  // The caller must pass all 20 bytes; these reads and the subspans below are not checked.
  uint32_t first = *read_u32_at(big_endian, b, 0), second = *read_u32_at(big_endian, b, 4);
  switch (v.type_code) {
    case 51873:
    case 51883:
    case 51884:
      // Only the first word may differ from zero, and then only as 51891.
      v.defaults_flag = (first == 0 || first == 51891) && all_zero(b.subspan(4));
      break;
    case 51882:
    case 51885:
      // A zero second word leaves the applied style unset. The flag ignores this word: bytes 0 to
      // 3 and 8 to 19 must be zero, so a variable can have both a style and its defaults.
      if (second) v.applied_style = second;
      v.defaults_flag = all_zero(b.first(4)) && all_zero(b.subspan(8));
      break;
    case 51904:
      v.defaults_flag = first == 35940 && all_zero(b.subspan(4));
      break;
    default:
      // For other types an all-zero block is not enough; a format text of its own also clears the
      // flag.
      v.defaults_flag = all_zero(b) && v.format.empty();
  }
}

}  // namespace

// A missing chunk gives nullopt and a failed read of name, format or type gives an error. What
// follows the type is optional: if it fits neither known shape, the variable is returned without
// it.
Read<std::optional<InddTextVariable>> read_indd_text_variable(uint32_t uid, const ObjectData& data) {
  auto chunk = data.chunk(10429);
  if (!chunk) return std::nullopt;
  ObjectCursor c(*chunk, data.big_endian(), data.string_tag());
  QM_TRY(name, read_counted_text(c));
  QM_TRY(format, read_counted_text(c));
  QM_TRY(type, c.read_u32());
  InddTextVariable v;
  v.name = std::move(*name);
  v.format = std::move(*format);
  v.id = uid;
  v.type_code = *type;
  v.settings = variable_settings(c);
  if (c.remaining() == 20) read_defaults_block(data.big_endian(), chunk->subspan(c.position), v);
  return v;
}

// Reads the fixed head, then the building blocks one after another. A count larger than the data
// ends in a read error, and no partial format is returned.
Read<std::optional<InddCrossReferenceFormat>> read_indd_cross_reference_format(uint32_t uid, const ObjectData& data) {
  auto chunk = data.chunk(79251);
  if (!chunk) return std::nullopt;
  ObjectCursor c(*chunk, data.big_endian(), data.string_tag());
  QM_CHECK(c.skip(1));
  QM_TRY(name, c.read_string());
  QM_TRY(style, c.read_u32());
  QM_CHECK(c.skip(2));
  QM_TRY(count, c.read_u32());
  InddCrossReferenceFormat f;
  f.name = std::move(*name);
  f.id = uid;
  f.character_style = *style;
  // Grown block by block: the count alone reserves nothing.
  for (uint32_t i = 0; i < *count; ++i) {
    QM_TRY(kind, c.read_u32());
    QM_TRY(flags, c.read_bytes(10));
    QM_TRY(text, c.read_flagged_string());
    // The ten bytes are not kept, only whether they were all zero.
    f.building_blocks.push_back({std::move(text->first), text->second, *kind, all_zero(*flags)});
  }
  return f;
}

Handled read_text_variable_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  return read_and_store(
      context, uid, [&](const ObjectData& data) { return read_indd_text_variable(uid, data); },
      [&](InddTextVariable v) { resources.text_variables.push_back(std::move(v)); });
}

// Formats are keyed by uid, so reading the same one again replaces it, while text variables are
// appended in the order they are read.
Handled read_cross_reference_format_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  return read_and_store(
      context, uid, [&](const ObjectData& data) { return read_indd_cross_reference_format(uid, data); },
      [&](InddCrossReferenceFormat f) { resources.cross_reference_formats[uid] = std::move(f); });
}

}  // namespace indd
