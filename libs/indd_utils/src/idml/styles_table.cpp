// CellStyle and TableStyle elements and the groups that nest them.
#include <set>

#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/styles.h"
#include "indd/idml/values.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

// Turns cell and table styles into their elements and nests them in their group elements. The walk
// starts at write_style_group, which hands the root's children to write_members; that recurses
// into subgroups and passes each style to write_cell_table_style. The caller's set of written Self
// references runs through the whole walk, so a style already in it is skipped, and the caller can
// afterwards write the styles no group reached.
constexpr uint32_t kCellAppliedParagraphStyle = 66659;
constexpr uint32_t kCaptionPosition = 66685;
// Subgroups met at depths 0 to 255 are opened. At 256 further subgroups are skipped, though styles
// listed there are still written; styles inside a skipped group stay out of the written set, so
// the caller's ungrouped pass picks them up.
constexpr size_t kMaxGroupDepth = 256;

// A cell style's own edge strokes. Each side's value is written under the name of another side
// (left as top, right as bottom, top as right, bottom as left), as InDesign itself does for
// styles; tints keep -1.
AttrPairs cell_style_edge_strokes(const IdmlWriteContext& ctx, const AttrList& attrs) {
  // A permutation, so each slot is filled exactly once: the left value (side 0) lands in slot 2,
  // top, and the bottom value (side 3) in slot 0, left.
  static constexpr size_t kWrittenSide[] = {2, 3, 1, 0};  // left, right, top, bottom -> side index
  EdgeStrokeTexts texts;
  for (size_t row = 0; row < kEdgeStrokeAttrs.size(); ++row) {
    ValueSpec spec = kEdgeStrokeAttrs[row].spec;
    // Changes only the local copy of the spec; the shared key table keeps its kind.
    if (spec.kind == ValueKind::HundredForMinusOne) spec.kind = ValueKind::Number;
    for (size_t side = 0; side < 4; ++side)
      texts[row][kWrittenSide[side]] = edge_stroke_text(ctx, attrs, spec, kEdgeStrokeAttrs[row].keys[side]);
  }
  return edge_stroke_attrs(texts);
}

// AppliedParagraphStyle of a cell style: "[No paragraph style]" unless the key names a known
// text style; nothing for an unknown one.
std::optional<std::string> cell_applied_paragraph_style(const IdmlWriteContext& ctx, const AttrList& attrs) {
  static constexpr char kNone[] = "ParagraphStyle/$ID/[No paragraph style]";
  const auto* entry = attrs.find(kCellAppliedParagraphStyle);
  if (!entry) return kNone;
  if (attrs.read_log) attrs.read_log->record_attr(attrs.kind, kCellAppliedParagraphStyle);
  std::optional<uint32_t> uid;
  // An entry with no value, or one of another type, leaves uid unset and ends as the "[No
  // paragraph style]" reference.
  if (entry->second) {
    if (const auto* v = std::get_if<attr::I32>(&*entry->second)) uid = static_cast<uint32_t>(v->value);
    else if (const auto* v = std::get_if<attr::U16>(&*entry->second)) uid = v->value;
    else if (const auto* v = std::get_if<attr::U32>(&*entry->second)) uid = v->value;
  }
  if (!uid) return kNone;
  // With nothing returned, the caller leaves the attribute as the template fill left it.
  if (!ctx.document.text_styles.contains(*uid)) return std::nullopt;
  return style_self_ref(ctx, true, *uid, true);
}

void write_members(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStyleGroup& group, std::string_view kind,
                   const std::map<uint32_t, InddTableStyle>& styles, std::set<std::string>& written,
                   std::set<uint32_t>& visited, size_t depth) {
  std::string group_element = std::string(kind) + "Group";
  for (uint32_t uid : group.children) {
    // Groups are looked up before styles, so a uid found in both maps counts as a group; one found
    // in neither is passed over.
    if (auto sub = ctx.document.style_groups.find(uid); sub != ctx.document.style_groups.end()) {
      // Each group once per walk and not deeper than the cap: a damaged tree cannot loop.
      if (depth >= kMaxGroupDepth || !visited.insert(uid).second) continue;
      std::string path = style_group_path(ctx, sub->second);
      writer.start_element(group_element);
      writer.attr("Self", group_element + "/$ID/" + escape_self_name(path));
      writer.attr("Name", "$ID/" + path);
      write_members(ctx, writer, sub->second, kind, styles, written, visited, depth + 1);
      writer.end_element();
    } else if (auto style = styles.find(uid); style != styles.end()) {
      // Keyed by Self reference rather than uid, so two styles that resolve to the same reference
      // yield one element.
      if (written.insert(typed_self_ref(ctx, kind, style->second)).second)
        write_cell_table_style(ctx, writer, kind, style->second, styles);
    }
  }
}

}  // namespace

namespace {

std::optional<std::string> caption_position(std::string_view dom_version, const AttrList& attrs) {
  // Pairs compare major first, then minor: 21.4 and 20.9 stop here, 21.5 goes on.
  if (parse_dom_version(dom_version) < std::pair<uint32_t, uint32_t>{21, 5}) return std::nullopt;
  const auto* entry = attrs.find(kCaptionPosition);
  if (!entry) return "AfterTable";
  if (attrs.read_log) attrs.read_log->record_attr(attrs.kind, kCaptionPosition);
  // The stored type must match too: a 1 held as anything but U16 gives no attribute, unlike a
  // missing entry, which gives "AfterTable".
  if (entry->second && *entry->second == AttrValue{attr::U16{1}}) return "BeforeTable";
  return std::nullopt;
}

}  // namespace

// For a caller that writes attributes straight to the writer, as the built-in root table style
// does; write_cell_table_style puts the value in its tag instead.
void table_caption_position(std::string_view dom_version, IdmlXmlWriter& writer, const AttrList& attrs) {
  if (auto text = caption_position(dom_version, attrs)) writer.attr("CaptionPosition", *text);
}

void write_cell_table_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view element,
                            const InddTableStyle& style, const std::map<uint32_t, InddTableStyle>& styles) {
  bool cell = element == "CellStyle";
  writer.start_element(element);
  writer.attr("Self", typed_self_ref(ctx, element, style));
  writer.attr("Name", ctx.object_name(style.uid, style.name, style.name_flag));
  AttrPairs attrs;
  if (cell) {
    attrs = collect_cell_attrs(ctx, style.attributes);
    // Removed before the template fill, so the style's own value does not reach the element.
    std::erase_if(attrs, [](const auto& a) { return a.first == "WritingDirection"; });
    AttrPairs strokes = cell_style_edge_strokes(ctx, style.attributes);
    attrs.insert(attrs.end(), strokes.begin(), strokes.end());
  } else {
    attrs = collect_table_attrs(ctx, style.attributes, true);
  }
  // Gathers the style's own values first and the template's defaults after them; nothing from it
  // is written until it is complete.
  IdmlElement tag{std::string(element), {}, {}, std::nullopt};
  for (auto& [name, value] : attrs) tag.set_attribute(name, std::move(value));
  if (!cell)
    if (auto caption = caption_position(ctx.dom_version, style.attributes)) tag.set_attribute("CaptionPosition", *caption);
  if (const auto& defaults = ctx.element_template("Values", element)) tag.fill_default_attributes(defaults->attributes);
  if (cell)
    if (auto applied = cell_applied_paragraph_style(ctx, style.attributes))
      tag.set_attribute("AppliedParagraphStyle", *applied);
  for (const auto& [name, value] : tag.attributes) writer.attr(name, value);
  // A parent uid missing from the map gives no BasedOn at all.
  if (style.based_on)
    if (auto parent = styles.find(*style.based_on); parent != styles.end()) {
      const InddTableStyle& p = parent->second;
      // A parent with its name flag set and no parent of its own is named as a string; any other
      // is referred to by its Self.
      IdmlValue value = p.name_flag && !p.based_on ? IdmlValue{"string", ctx.object_name(p.uid, p.name, true)}
                                                   : IdmlValue{"object", typed_self_ref(ctx, element, p)};
      write_idml_properties(writer, {{"BasedOn", std::move(value)}});
    }
  writer.end_element();
}

void write_style_group(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStyleGroup& group,
                       std::string_view kind, const std::map<uint32_t, InddTableStyle>& styles,
                       std::set<std::string>& written) {
  // Seeded with the starting group's uid, so a child list leading back to it does not nest the
  // group inside itself.
  std::set<uint32_t> visited{group.uid};
  write_members(ctx, writer, group, kind, styles, written, visited, 0);
}

}  // namespace indd
