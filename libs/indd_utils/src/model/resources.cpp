// The resource walk's dispatch and the style handlers.
#include "handlers.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

std::string uid_text(uint32_t uid) { return std::to_string(uid); }

// A stored 0 stands for no reference, so a style without a parent or a next style gets an empty
// optional and never a link to object 0.
std::optional<uint32_t> nonzero(uint32_t v) { return v ? std::optional<uint32_t>(v) : std::nullopt; }

// The name of a style head (chunk 560): the first flagged string that reads at a position from
// 12 on whose bytes look like a flag and a string tag. Gives the flag's position, the name, its
// flag and the position after it.
struct StyleName {
  size_t at = 0;
  std::string name;
  bool flag = false;
  size_t end = 0;
};

// The scan tests one 16-bit value, read in the document's byte order, for 0x0200 to 0x0202: 0x0201
// is stored as 02 01 in a big-endian document and as 01 02 in a little-endian one. Random data can
// match too, so a match counts only once a whole flagged string reads there; otherwise the scan
// moves on by one byte. With skip_empty, a match that reads as an empty string is passed over as
// well.
std::optional<StyleName> find_style_name(bool be, uint8_t string_tag, std::span<const uint8_t> bytes, bool skip_empty) {
  size_t n = bytes.size();
  if (n < 19) return std::nullopt;
  for (size_t p = 12; p + 7 <= n; ++p) {
    bool candidate = be ? bytes[p] == 2 && bytes[p + 1] < 3 : bytes[p] < 3 && bytes[p + 1] == 2;
    if (!candidate) continue;
    ObjectCursor c(bytes.subspan(p), be, string_tag);
    auto read = c.read_flagged_string();
    if (!read || (skip_empty && read->first.empty())) continue;
    // The cursor began at p, so its position is relative to p and p is added back to give an
    // offset into the whole chunk.
    return StyleName{p, std::move(read->first), read->second, p + c.position};
  }
  return std::nullopt;
}

// The u32 at 4 of a style head (and the one at 0), with the cursor's overrun error.
Read<std::pair<uint32_t, uint32_t>> head_words(const ReaderContext& context, std::span<const uint8_t> bytes) {
  ObjectCursor c = context.cursor(bytes);
  auto next = c.read_u32();
  if (!next) return std::unexpected(next.error());
  auto based_on = c.read_u32();
  if (!based_on) return std::unexpected(based_on.error());
  return std::pair{*next, *based_on};
}

}  // namespace

// An object without chunk 560 is no error and adds no style, but a head without a name is reported
// as corrupt, because the fields just before the name can be found only by counting back from it.
// An empty name is accepted here, unlike for table and cell styles.
Handled read_text_style_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto chunk = context.chunk(uid, 560);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return {};
  std::span<const uint8_t> bytes = **chunk;
  bool be = context.big_endian();
  auto words = head_words(context, bytes);
  if (!words) return std::unexpected(words.error());
  auto name = find_style_name(be, context.string_tag(), bytes, false);
  if (!name) return std::unexpected(InddError::corrupt("style " + uid_text(uid) + ": no name"));
  // The fields before the name lie at fixed distances back from p. As find_style_name starts at
  // 12, the subtractions down to p - 10 cannot wrap: with p = 12 the shortcut word is at 2, its
  // two bytes at 6 and 7, and the two flags at 8 and 10.
  size_t p = name->at;
  InddTextStyle style;
  style.uid = uid;
  style.name = std::move(name->name);
  style.name_flag = name->flag;
  style.next_style = nonzero(words->first);
  style.based_on = nonzero(words->second);
  ObjectCursor at = context.cursor(bytes);
  at.position = p - 4;
  style.attr_mode_flag = *at.read_u16() != 0;
  style.imported = *at.read_u16() != 0;
  style.shortcut = std::tuple{*read_u32_at(be, bytes, p - 10), bytes[p - 6], bytes[p - 5]};
  // The search starts after the name, and only in little-endian documents; in big-endian ones
  // unique_id keeps its initial value.
  if (!be) style.unique_id = find_style_unique_id(context.string_tag(), bytes, name->end);
  // The colour word lies four bytes further back than the shortcut, so a name at 12 or 13 leaves
  // no room for it. The outer optional then stays empty, while a stored 0 gives an outer optional
  // that is set around an empty inner one; code that reads the field must keep the two apart.
  if (p >= 14) {
    uint32_t colour = *read_u32_at(be, bytes, p - 14);
    if (colour == 0) {
      style.preview_colour.emplace(std::nullopt);
    } else {
      auto triple = read_indd_color_triple(context, colour);
      if (!triple) return std::unexpected(triple.error());
      style.preview_colour.emplace(*triple);
    }
  }
  auto attrs = context.chunk(uid, 575);
  if (!attrs) return std::unexpected(attrs.error());
  // The two bytes checked here hold the attribute count, which is why the count is dereferenced
  // without a test. The same cursor then goes on into the list itself.
  if (*attrs && (*attrs)->size() >= 2) {
    ObjectCursor c = context.cursor(**attrs);
    uint16_t count = *c.read_u16();
    style.attributes = attrs_or_warn(context, "style " + uid_text(uid),
                                     read_attribute_list(c, count, decode_attr_value_by_key, 5,
                                                         context.database().read_log));
  }
  auto exports = read_indd_export_tag_maps(context, uid);
  if (!exports) return std::unexpected(exports.error());
  style.export_settings = std::move(*exports);
  // The style is stored last, so an error on the way leaves the map as it was. A second read of
  // the same uid replaces the earlier entry.
  resources.text_styles[uid] = std::move(style);
  return {};
}

// Table and cell styles share one layout and differ in the chunk that holds their attributes and
// in the map they go to. Only the second head word is used, as the parent style.
Handled read_table_style_object(ReaderContext& context, InddResources& resources, uint32_t uid, uint32_t class_code) {
  auto chunk = context.chunk(uid, 560);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return {};
  auto words = head_words(context, **chunk);
  if (!words) return std::unexpected(words.error());
  auto name = find_style_name(context.big_endian(), context.string_tag(), **chunk, true);
  // A head without a readable, non-empty name is passed over without an error, whereas a text
  // style in that state fails.
  if (!name) return {};
  // The dispatch sends only 46655 and 131610 here, so anything that is not a table style is taken
  // as a cell style. A further class code would need its own case.
  bool table = class_code == 46655;
  auto attrs = context.read_indd_cell_attrs(uid, table ? 46695 : 131667);
  if (!attrs) return std::unexpected(attrs.error());
  InddTableStyle style;
  style.name = std::move(name->name);
  style.name_flag = name->flag;
  style.attributes = std::move(*attrs);
  style.based_on = nonzero(words->second);
  style.uid = uid;
  (table ? resources.table_styles : resources.cell_styles)[uid] = std::move(style);
  return {};
}

// The group is stored even when its name chunk is absent or shorter than two bytes; its name then
// keeps its initial value and the children are still read.
Handled read_named_style_group_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto chunk = context.chunk(uid, 10450);
  if (!chunk) return std::unexpected(chunk.error());
  InddStyleGroup group;
  group.uid = uid;
  if (*chunk && (*chunk)->size() >= 2) {
    ObjectCursor c = context.cursor(**chunk);
    auto name = c.read_flagged_string();
    if (!name) return std::unexpected(name.error());
    group.name = std::move(name->first);
  }
  auto children = context.read_uid_list_after_header(uid, 10451);
  if (!children) return std::unexpected(children.error());
  group.children = std::move(*children);
  resources.style_groups[uid] = std::move(group);
  return {};
}

Handled read_root_style_group_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto chunk = context.chunk(uid, 10434);
  if (!chunk) return std::unexpected(chunk.error());
  InddStyleGroup group;
  group.uid = uid;
  // A root group gets a kind even without chunk 10434, namely 0. Named groups leave root_kind
  // untouched.
  group.root_kind = 0;
  if (*chunk) {
    auto kind = context.cursor(**chunk).read_u32();
    if (!kind) return std::unexpected(kind.error());
    group.root_kind = *kind;
  }
  // The child list may sit under one of four tags, tried in this order until one gives a non-empty
  // list. If 10460 is empty and 112986 holds three uids, those three are kept and the last two
  // tags are not read. An error under a tag that is tried ends the read.
  for (uint32_t tag : {10460u, 112986u, 131662u, 66789u}) {
    auto children = context.read_uid_list_after_header(uid, tag);
    if (!children) return std::unexpected(children.error());
    group.children = std::move(*children);
    if (!group.children.empty()) break;
  }
  resources.style_groups[uid] = std::move(group);
  return {};
}

// The object is fetched once and most parts are looked up in its data by tag. Parts are optional
// except the head, chunk 112903, without which no style is stored. Errors from the head, text
// wrap, category keys, named grid and export tag maps fail the whole style, while unknown text
// frame sizes and bad export options only leave that part out.
Handled read_object_style_object(ReaderContext& context, InddResources& resources, uint32_t uid) {
  auto object = context.object(uid);
  if (!object) return std::unexpected(object.error());
  const ObjectData& data = **object;
  auto head = data.chunk(112903);
  if (!head) return {};
  bool be = context.big_endian();
  const auto& read_log = context.database().read_log;
  InddObjectStyle style;
  style.uid = uid;
  ObjectCursor c = context.cursor(*head);
  auto based_on = c.read_u32();
  if (!based_on) return std::unexpected(based_on.error());
  style.based_on = nonzero(*based_on);
  auto name = c.read_flagged_string();
  if (!name) return std::unexpected(name.error());
  style.name = std::move(name->first);
  style.name_flag = name->second;
  // The shortcut is present only when at least four bytes follow the name, so a shorter head is
  // still valid.
  if (c.remaining() >= 4) style.shortcut = *c.read_u32();

  std::string label = "object style " + uid_text(uid);
  // An absent chunk gives an empty list without a message. The text in what names the style and
  // the part, so that a message about a bad list can be traced to it.
  auto list = [&](uint32_t tag, uint8_t kind, const std::string& what) {
    auto bytes = data.chunk(tag);
    if (!bytes) return AttrList{};
    return attrs_or_warn(context, what, read_indd_counted_attrs(be, context.string_tag(), *bytes, kind, read_log));
  };
  style.frame_fitting_attrs = list(112982, 3, label + ", frame fitting");
  style.attributes = list(112939, 2, label);
  style.transparency_attrs = list(112940, 4, label + ", transparency");

  if (auto frame = data.chunk(112932)) {
    size_t n = frame->size();
    // The layouts are told apart by exact size, so a record of 161 bytes is noted and left out
    // rather than read as a cut-off 162.
    if (n == 106 || n == 142 || n == 162 || n == 222)
      style.text_frame_settings = read_indd_text_frame_settings(be, *frame);
    else
      context.note(label + ": text frame settings of " + std::to_string(n) + " bytes are not known; left out");
  }
  if (auto story = data.chunk(10331)) style.story_preference = read_indd_story_preference(be, *story);
  if (auto direction = data.chunk(331560)) style.story_direction = chunk_u16(be, *direction);
  auto wrap = read_indd_text_wrap(context, uid, 14198);
  if (!wrap) return std::unexpected(wrap.error());
  style.text_wrap = *wrap;
  if (auto flex = data.chunk(123460)) style.flex_layout = read_indd_flex_layout(be, *flex);
  // Byte 17 is the last one used, hence the minimum of 18. Values 0 and 1 are kept and anything
  // higher becomes 2, so a stored 5 gives 2.
  if (auto contour = data.chunk(14199); contour && contour->size() >= 18) {
    uint8_t inside = (*contour)[17];
    style.contour_option = std::pair{*read_u32_at(be, *contour, 0), static_cast<uint8_t>(inside <= 1 ? inside : 2)};
  }
  if (auto keys = data.chunk(112942)) {
    auto list = context.cursor(*keys).read_u32_list();
    if (!list) return std::unexpected(list.error());
    style.category_keys = std::move(*list);
  }
  if (auto paragraph = data.chunk(112966); paragraph && paragraph->size() >= 4)
    style.applied_paragraph_style = *read_u32_at(be, *paragraph, 0);
  if (auto next = data.chunk(112973)) style.apply_next_paragraph_style = chunk_u16(be, *next);
  auto anchored = data.chunk(10240);
  // Without the chunk the style gets the full default set, so this field is filled either way.
  style.anchored_object_settings =
      anchored ? read_indd_anchored_object_setting(be, *anchored) : default_anchored_settings();
  auto grid = read_named_grid_setting(context, uid);
  if (!grid) return std::unexpected(grid.error());
  style.named_grid = *grid;
  auto exports = read_indd_export_tag_maps(context, uid);
  if (!exports) return std::unexpected(exports.error());
  style.export_settings = std::move(*exports);
  auto options = read_indd_export_options(context, uid);
  if (options)
    style.export_options = std::move(*options);
  else
    context.warn(label + ": export options left out: " + options.error().display());
  if (auto transform = data.chunk(123444)) style.transform_attrs = read_indd_transform_attrs(be, *transform);
  resources.object_styles[uid] = std::move(style);
  return {};
}

// Each object goes to at most one handler, chosen by its class code alone. A code without a case
// succeeds and adds nothing, so callers can pass in objects of any class.
std::expected<void, InddError> read_indd_styles(ReaderContext& context, InddResources& resources, uint32_t uid,
                                                uint32_t class_code) {
  switch (class_code) {
    case 517:
      return read_text_style_object(context, resources, uid);
    case 46655:
    case 131610:
      return read_table_style_object(context, resources, uid, class_code);
    case 51851:
      return read_named_style_group_object(context, resources, uid);
    // These four classes share a handler that is not told which one it has: the kind comes from
    // chunk 10434 and the children from whichever of its four tags holds some.
    case 51852:
    case 66639:
    case 113010:
    case 131649:
      return read_root_style_group_object(context, resources, uid);
    case 112897:
      return read_object_style_object(context, resources, uid);
    case 28171:
      // This class needs no data from the object: its uid is mapped straight to a fixed reference.
      resources.swatch_refs[uid] = "Swatch/None";
      return {};
    case 7941:
      return read_colour_object(context, resources, uid);
    case 21763:
      return read_gradient_object(context, resources, uid);
    case 7943:
      return read_ink_object(context, resources, uid);
    case 7993:
      return read_color_group_object(context, resources, uid);
    case 15875:
      return read_font_family_object(context, resources, uid);
    case 51970:
      return read_composite_font_object(context, resources, uid);
    case 51971:
      return read_composite_font_entry_object(context, resources, uid);
    case 16899:
    case 16900:
    case 16902:
    case 16905:
    case 16906:
    case 17076:
    case 17077:
    case 17078:
      return read_cjk_set_object(context, resources, uid, class_code);
    case 11527:
      return read_language_object(context, resources, uid);
    case 48921:
      return read_xml_tag_object(context, resources, uid);
    case 79108:
    case 79109:
    case 79110:
    case 79186:
      return read_destination_object(context, resources, uid, class_code);
    case 79105:
    case 79106:
    case 79107:
    case 79180:
      return read_hyperlink_object(context, resources, uid, class_code);
    case 51892:
      return read_text_variable_object(context, resources, uid);
    case 79198:
      return read_cross_reference_format_object(context, resources, uid);
    default:
      return {};
  }
}

}  // namespace indd
