// Swatches of the resource walk: colours, tints, mixed inks, gradients, inks and colour groups.
#include <cmath>

#include "handlers.h"
#include "indd/idml/format.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

// Rewraps the error so that a function with another result type can return it. Call it only on a
// failed read.
template <typename T>
std::unexpected<InddError> error_of(const Read<T>& r) {
  return std::unexpected(r.error());
}

// A u32 space or model word, a u16 count and that many doubles (chunks 7937 and 7946).
Read<std::pair<uint32_t, std::vector<double>>> read_coded_values(const ObjectData& data, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, data.big_endian(), data.string_tag());
  auto code = c.read_u32();
  if (!code) return error_of(code);
  auto count = c.read_u16();
  if (!count) return error_of(count);
  auto values = read_f64_sequence(c, *count);
  if (!values) return error_of(values);
  return std::pair{*code, std::move(*values)};
}

// The swatch flags: bit 0 removable, bit 1 visible, bit 2 editable.
template <typename Swatch>
void set_swatch_flags(Swatch& swatch, uint32_t flags) {
  swatch.color_removable = flags & 1;
  swatch.visible = flags & 2;
  swatch.color_editable = flags & 4;
}

// Maps the stored space code to a small class. Unlisted codes share class 4, among them code 9,
// which mixed_ink_base_way looks for.
uint8_t space_class(uint32_t code) {
  switch (code) {
    case 5: return 0;
    case 6: return 1;
    case 7: return 2;
    case 14: return 3;
    default: return 4;
  }
}

// Reads from the start of the chunk with a cursor of its own, so no other read is moved by it.
Read<uint32_t> first_u32(const ObjectData& data, std::span<const uint8_t> bytes) {
  return ObjectCursor(bytes, data.big_endian(), data.string_tag()).read_u32();
}

// True when the colour takes its ink list from another object. It also vouches for chunk 279,
// which the callers then dereference without a test.
bool mixed_ink_base_way(const ObjectData& data, const InddColour& colour) {
  return data.chunk(279) && colour.space == 4 && colour.space_code == 9;
}

}  // namespace

// Needs both the head and the values chunk. Nullopt means the object is not a colour, and
// read_colour_object then tries it as a tint; a chunk that is present but broken is an error.
Read<std::optional<InddColour>> read_indd_colour(uint32_t uid, const ObjectData& data) {
  auto head = data.chunk(7952), values = data.chunk(7937);
  if (!head || !values) return std::nullopt;
  InddColour colour;
  colour.uid = uid;
  ObjectCursor c(*head, data.big_endian(), data.string_tag());
  auto name = c.read_flagged_string();
  if (!name) return error_of(name);
  colour.name = std::move(name->first);
  colour.name_flag = name->second;
  auto flags = c.read_u32();
  if (!flags) return error_of(flags);
  set_swatch_flags(colour, *flags);
  // Eight bytes are passed over and four read, so with 12 left the read cannot fail. A shorter
  // head leaves the field at its default.
  if (c.remaining() >= 12) {
    c.position += 8;
    colour.head_extra = *c.read_u32();
  }
  if (auto alternate = data.chunk(7946)) {
    auto read = read_coded_values(data, *alternate);
    if (!read) return error_of(read);
    colour.alternate_space = read->first;
    colour.alternate_values = std::move(read->second);
  }
  auto read = read_coded_values(data, *values);
  if (!read) return error_of(read);
  colour.space_code = read->first;
  colour.space = space_class(read->first);
  colour.values = std::move(read->second);
  if (auto model = data.chunk(7945)) {
    auto code = first_u32(data, *model);
    if (!code) return error_of(code);
    colour.model = *code;
  }
  // The word ends at 8 + 4 = 12; a shorter chunk is ignored here, though read_indd_tint treats one
  // as an error.
  if (auto tint = data.chunk(7972); tint && tint->size() >= 12) colour.chunk_7972_word = *read_u32_at(data.big_endian(), *tint, 8);
  return colour;
}

// A base uid of 0 or a negative value means no tint rather than corrupt data, so the object is
// passed over quietly.
Read<std::optional<InddTint>> read_indd_tint(uint32_t uid, const ObjectData& data) {
  auto base = data.chunk(279), tint = data.chunk(7972);
  if (!base || !tint) return std::nullopt;
  auto base_uid = first_u32(data, *base);
  if (!base_uid) return error_of(base_uid);
  auto value = read_f64_at(data.big_endian(), *tint, 0);
  if (!value) return error_of(value);
  auto extra = read_u32_at(data.big_endian(), *tint, 8);
  if (!extra) return error_of(extra);
  if (*base_uid == 0 || *value < 0) return std::nullopt;
  return InddTint{*value, uid, *base_uid, *extra};
}

// The ink list comes either from the base object or, when the colour's own model is 3, from the
// object itself. Name, values and flags are the colour's own in both cases. Nullopt tells the
// caller to treat the object as an ordinary colour.
Read<std::optional<InddMixedInk>> read_indd_mixed_ink(const InddColour& colour, const ObjectData& data,
                                                      const ObjectData* base) {
  InddMixedInk ink;
  std::optional<std::span<const uint8_t>> model, list;
  if (mixed_ink_base_way(data, colour)) {
    auto base_uid = first_u32(data, *data.chunk(279));
    if (!base_uid) return error_of(base_uid);
    // The caller passes null when the base is not usable.
    if (!base) return std::nullopt;
    model = base->chunk(7945);
    list = base->chunk(4141);
    ink.has_base = true;
    ink.base = *base_uid;
  } else if (colour.model == 3) {
    model = data.chunk(7945);
    list = data.chunk(4141);
    ink.chunk_7972_present = data.chunk(7972).has_value();
  } else {
    return std::nullopt;
  }
  if (!model) return std::nullopt;
  ObjectCursor c(*model, data.big_endian(), data.string_tag());
  auto code = c.read_u32();
  if (!code) return error_of(code);
  // In the base way the model chunk is the base's, so its code has not been tested yet.
  if (*code != 3) return std::nullopt;
  auto inks = c.read_u32_list();
  if (!inks) return error_of(inks);
  ink.inks = std::move(*inks);
  // The second list is optional, but one that is present must read.
  if (list) {
    auto second = ObjectCursor(*list, data.big_endian(), data.string_tag()).read_u32_list();
    if (!second) return error_of(second);
    ink.second_list = std::move(*second);
  }
  ink.name = colour.name;
  ink.values = colour.values;
  ink.head_extra = colour.head_extra;
  ink.uid = colour.uid;
  ink.color_editable = colour.color_editable;
  ink.color_removable = colour.color_removable;
  ink.visible = colour.visible;
  return ink;
}

// The body holds a count, then that many colour uids, locations and midpoints as three separate
// runs, and last the type. The order of the reads is the layout, so none can be moved or left out.
Read<std::optional<InddGradient>> read_indd_gradient(uint32_t uid, const ObjectData& data) {
  auto body = data.chunk(21763), head = data.chunk(21765);
  if (!body || !head) return std::nullopt;
  ObjectCursor c(*body, data.big_endian(), data.string_tag());
  auto count = c.read_u16();
  if (!count) return error_of(count);
  auto colours = read_u32_run(c, *count);
  if (!colours) return error_of(colours);
  auto locations = read_f64_sequence(c, *count);
  if (!locations) return error_of(locations);
  auto midpoints = read_f64_sequence(c, *count);
  if (!midpoints) return error_of(midpoints);
  auto type = c.read_u32();
  if (!type) return error_of(type);
  InddGradient gradient;
  gradient.uid = uid;
  gradient.gradient_type = *type;
  ObjectCursor h(*head, data.big_endian(), data.string_tag());
  auto name = h.read_flagged_string();
  if (!name) return error_of(name);
  gradient.name = std::move(name->first);
  gradient.builtin_name = name->second;
  auto flags = h.read_u32();
  if (!flags) return error_of(flags);
  set_swatch_flags(gradient, *flags);
  // Zips the three runs into stops; index i belongs to the same stop in each.
  for (size_t i = 0; i < *count; ++i) gradient.stops.push_back({(*locations)[i], (*midpoints)[i], (*colours)[i]});
  return gradient;
}

// Only the head is required; without chunk 8032 the group comes back with no swatches.
Read<std::optional<InddColorGroup>> read_indd_color_group(uint32_t uid, const ObjectData& data) {
  auto head = data.chunk(316);
  if (!head) return std::nullopt;
  InddColorGroup group;
  group.id = uid;
  // The first byte is passed over; positions count from the second.
  if (head->empty()) return std::unexpected(end_of_data(0));
  ObjectCursor c(head->subspan(1), data.big_endian(), data.string_tag());
  auto name = c.read_string();
  if (!name) return error_of(name);
  group.name = std::move(*name);
  if (auto list = data.chunk(8032)) {
    auto swatches = ObjectCursor(*list, data.big_endian(), data.string_tag()).read_u32_list();
    if (!swatches) return error_of(swatches);
    group.swatch_ids = std::move(*swatches);
  }
  return group;
}

// Gives the midpoint as a percentage of the way between two stops. It is stored with the earlier
// stop, on the same scale as the locations: with stops at 20 and 80 and a midpoint of 50, the
// result is 100 * 30 / 60 = 50.
std::optional<double> gradient_midpoint(const InddGradientStop& previous, const InddGradientStop& stop) {
  if (!(stop.location != previous.location)) return std::nullopt;  // no span to place it in
  double m = 100 * (previous.midpoint - previous.location) / (stop.location - previous.location);
  // Nine decimals absorb rounding noise, so 12.9999999999 becomes 13 and passes the limit below.
  m = std::round(m * 1e9) / 1e9;
  // Written as a negated range so that a NaN is refused as well.
  if (!(m >= 13 && m <= 87)) return std::nullopt;
  return m;
}

// Tries the object as a colour, then as a tint, and a colour further as a mixed ink; it is stored
// under the first form that fits in full. An object that is neither colour nor tint is passed over
// without a message.
Handled read_colour_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto object = context.object(uid);
  if (!object) return error_of(object);
  const ObjectData& data = **object;
  auto colour = read_indd_colour(uid, data);
  if (!colour) return error_of(colour);
  if (!*colour) {
    auto tint = read_indd_tint(uid, data);
    if (!tint) return error_of(tint);
    if (*tint) resources.tints.push_back(**tint);
    return {};
  }
  // Held until the end of the function, because the mixed ink reader works on the base's data
  // through a plain pointer.
  std::shared_ptr<const ObjectData> base;
  if (mixed_ink_base_way(data, **colour)) {
    auto base_uid = first_u32(data, *data.chunk(279));
    if (!base_uid) return error_of(base_uid);
    // A colour that names itself, or an object of another class, is not accepted as base. The
    // pointer then stays null and the object is stored as an ordinary colour.
    if (*base_uid != uid && context.class_of(*base_uid) == 7941u) {
      auto fetched = context.object(*base_uid);
      if (!fetched) return error_of(fetched);
      base = *fetched;
    }
  }
  auto mixed = read_indd_mixed_ink(**colour, data, base.get());
  if (!mixed) return error_of(mixed);
  if (*mixed) {
    // The id must be made before the move in the next statement empties the ink.
    resources.swatch_refs[uid] = mixed_ink_self_id(**mixed);
    resources.mixed_inks.push_back(std::move(**mixed));
    return {};
  }
  // Reached with code 3 as well, when the mixed ink reader declined. The colour is still stored;
  // only a note is added.
  if ((*colour)->model >= 3)
    context.note("colour " + std::to_string(uid) + ": colour model code " + std::to_string((*colour)->model) +
                 " is not known; left out");
  resources.swatch_refs[uid] = color_self_id(**colour);
  resources.colours.push_back(std::move(**colour));
  return {};
}

Handled read_gradient_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto object = context.object(uid);
  if (!object) return error_of(object);
  auto gradient = read_indd_gradient(uid, **object);
  if (!gradient) return error_of(gradient);
  if (!*gradient) return {};
  const auto& stops = (*gradient)->stops;
  // Only warns: the stops are stored as read. The pair (i - 1, i) is tested because the midpoint
  // sits on the earlier stop; two stops at the same location also give the warning.
  for (size_t i = 1; i < stops.size(); ++i)
    if (!gradient_midpoint(stops[i - 1], stops[i]))
      context.warn("gradient " + std::to_string(uid) + ": midpoint before stop " + std::to_string(i) +
                   " is not within 13–87 %; left out");
  resources.swatch_refs[uid] = gradient_self_id(**gradient);
  resources.gradients.push_back(std::move(**gradient));
  return {};
}

// The numbers sit at fixed distances from the end of the name, whose length varies, so every
// offset is counted from p.
Handled read_ink_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto object = context.object(uid);
  if (!object) return error_of(object);
  const ObjectData& data = **object;
  auto body = data.chunk(7949);
  if (!body) return {};
  ObjectCursor c(*body, data.big_endian(), data.string_tag());
  auto name = c.read_flagged_string();
  if (!name) return error_of(name);
  size_t p = c.position, n = body->size();
  // The angle, the last required field, ends at 40 + 8 = 48. A shorter body stores no ink and is
  // not an error.
  if (n < p + 48) return {};
  bool be = data.big_endian();
  InddInk ink;
  ink.uid = uid;
  ink.name = std::move(name->first);
  ink.name_flag = name->second;
  double density = *read_f64_at(be, *body, p + 14);
  // The stored order counts from 0 and the model's from 1, so a stored 0 becomes 1.
  ink.trap_order = *read_u32_at(be, *body, p + 26) + 1;
  ink.frequency = *read_f64_at(be, *body, p + 32);
  ink.angle = *read_f64_at(be, *body, p + 40);
  // This byte may be missing, and a value above 1 is ignored; the field then keeps its default.
  if (p + 56 < n && (*body)[p + 56] <= 1) ink.convert_to_process = (*body)[p + 56] == 1;
  // A density out of range, or a NaN, is left unset with a warning, and the rest of the ink is
  // kept.
  if (density >= 0.001 && density <= 10)
    ink.neutral_density = density;
  else
    context.warn("ink " + std::to_string(uid) + ": neutral density is outside 0.001–10; left out");
  resources.inks.push_back(std::move(ink));
  return {};
}

// Groups are keyed by uid, so reading one again replaces it; an object without the head chunk is
// passed over.
Handled read_color_group_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto object = context.object(uid);
  if (!object) return error_of(object);
  auto group = read_indd_color_group(uid, **object);
  if (!group) return error_of(group);
  if (*group) resources.color_groups[uid] = std::move(**group);
  return {};
}

}  // namespace indd
