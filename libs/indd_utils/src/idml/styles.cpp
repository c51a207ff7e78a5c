#include "indd/idml/styles.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "indd/error.h"
#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/object_styles.h"
#include "indd/idml/transparency.h"
#include "indd/idml/values.h"
#include "indd/part_work.h"
#include "support/utf8.h"

namespace indd {
namespace {

// Root kind codes of the style groups.
constexpr uint32_t kRootCharacter = 51725, kRootParagraph = 51724, kRootCell = 46697, kRootTable = 46696,
                   kRootObject = 112932;

const InddStyleGroup* root_group(const InddDocument& doc, uint32_t kind) {
  for (const auto& [uid, group] : doc.style_groups)
    if (group.root_kind == kind) return &group;
  return nullptr;
}

// Opens the root group element: Self is the group's uid, or the element's own name without one.
void start_root_group(IdmlXmlWriter& writer, std::string_view element, const InddStyleGroup* group) {
  writer.start_element(element);
  writer.attr("Self", group ? "u" + hex_lower(group->uid) : std::string(element));
}

void write_text_style_section(IdmlWriteContext& ctx, IdmlXmlWriter& writer, bool paragraph) {
  std::string_view kind = paragraph ? "ParagraphStyle" : "CharacterStyle";
  const InddStyleGroup* root = root_group(ctx.document, paragraph ? kRootParagraph : kRootCharacter);
  start_root_group(writer, paragraph ? "RootParagraphStyleGroup" : "RootCharacterStyleGroup", root);
  std::set<uint32_t> written;
  if (root)
    write_text_style_group(ctx, writer, *root, kind, paragraph ? "ParagraphStyleGroup" : "CharacterStyleGroup",
                           written);
  // The styles of no group follow directly under the root, each Self once.
  std::set<std::string> selves;
  for (uint32_t uid : written) selves.insert(style_self_ref(ctx, true, uid, paragraph));
  for (const auto& [uid, style] : ctx.document.text_styles)
    if (style.attr_mode_flag == paragraph && !written.contains(uid) &&
        selves.insert(style_self_ref(ctx, true, uid, paragraph)).second)
      write_text_style(ctx, writer, style, kind);
  writer.end_element();
}

// The cell or table style section: the built-in root style first, completed from the template
// (and, for tables, from the document's own root record), then the groups and the ungrouped styles.
void write_cell_table_section(IdmlWriteContext& ctx, IdmlXmlWriter& writer, bool table) {
  const InddDocument& doc = ctx.document;
  std::string_view kind = table ? "TableStyle" : "CellStyle";
  std::string_view root_name = table ? "[No table style]" : "[None]";
  const auto& styles = table ? doc.table_styles : doc.cell_styles;
  const InddStyleGroup* root = root_group(doc, table ? kRootTable : kRootCell);
  start_root_group(writer, table ? "RootTableStyleGroup" : "RootCellStyleGroup", root);

  auto is_own_root = [&](const InddTableStyle& s) { return s.name_flag && !s.based_on && s.name == root_name; };
  IdmlElement defaults = root_style_values(kind, ctx.major());
  writer.start_element(kind);
  writer.attr("Self", std::string(kind) + "/$ID/" + std::string(root_name));
  writer.attr("Name", "$ID/" + std::string(root_name));
  for (const auto& [name, value] : defaults.attributes) writer.attr(name, value);
  if (table)
    for (const auto& [uid, style] : styles) {
      if (!is_own_root(style)) continue;
      for (const auto& [name, value] : collect_table_attrs(ctx, style.attributes, true)) writer.attr(name, value);
      table_caption_position(ctx.dom_version, writer, style.attributes);
      if (ctx.major() >= 11)
        for (auto keys : {kCellInsetAttrKeys, kGraphicCellAttrKeys})
          for (const auto& [name, value] : collect_mapped_attrs(ctx, style.attributes, keys)) writer.attr(name, value);
      break;
    }
  if (const IdmlElement* properties = defaults.child("Properties"); properties && !properties->children.empty())
    properties->write(writer);
  for (const IdmlElement& child : defaults.children)
    if (child.name != "Properties") child.write(writer);
  writer.end_element();

  std::set<std::string> written;
  for (const auto& [uid, style] : styles)
    if (is_own_root(style)) written.insert(typed_self_ref(ctx, kind, style));
  if (root) write_style_group(ctx, writer, *root, kind, styles, written);
  for (const auto& [uid, style] : styles)
    if (written.insert(typed_self_ref(ctx, kind, style)).second) write_cell_table_style(ctx, writer, kind, style, styles);
  writer.end_element();
}

bool is_root_object_style(const InddObjectStyle& style) {
  return style.name_flag && style.name == "[None]" && !style.based_on;
}

void write_object_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddObjectStyle& style,
                        const InddObjectStyle* root_style) {
  bool root = is_root_object_style(style);
  // The element the page items inheriting from the style look at too, written by whichever asks
  // first; Styles.xml's copy gains the effects below, written as they stand rather than copied in.
  const std::shared_ptr<const IdmlElement> kept = written_object_style(ctx, style, root);
  const IdmlElement& built = *kept;
  std::string name = ctx.object_name(style.uid, style.name, style.name_flag);
  std::string self = "ObjectStyle/" + escape_self_name(name);
  // The effects an ordinary style sets apart from the root style, before its effect categories.
  std::vector<IdmlElement> effects;
  if (!root && root_style && ctx.major() >= 5) {
    TransparencySettings settings = write_transparency_settings(
        ctx, style.transparency_attrs, TransparencyMode::ObjectStyle, &root_style->transparency_attrs, self);
    effects = std::move(settings.elements);
    warn_transparency_findings(ctx, "object style " + std::to_string(style.uid), settings.findings);
  }
  writer.start_element("ObjectStyle");
  writer.attr("Self", self);
  writer.attr("Name", name);
  for (const auto& [attribute, value] : built.attributes) writer.attr(attribute, value);
  if (ctx.dom_pair() >= std::pair<uint32_t, uint32_t>{21, 2}) {
    writer.attr("EpubAriaLabel", "");
    writer.attr("EpubAriaLabelSourceType", "NoneARIALabel");
  }
  std::optional<IdmlElement> based_on;
  if (!root && style.based_on)
    if (auto parent = ctx.document.object_styles.find(*style.based_on); parent != ctx.document.object_styles.end()) {
      const InddObjectStyle& p = parent->second;
      based_on = p.name_flag && p.name == "[None]"
                     ? IdmlElement{"BasedOn", {{"type", "string"}}, {}, std::string("$ID/[None]")}
                     : IdmlElement{"BasedOn", {{"type", "object"}}, {}, object_style_ref(ctx, p.uid)};
    }
  const IdmlElement* own = built.child("Properties");
  if (based_on || (own && !own->children.empty())) {
    writer.start_element("Properties");
    if (based_on) based_on->write(writer);
    if (own)
      for (const IdmlElement& child : own->children) child.write(writer);
    writer.end_element();
  }
  bool effects_written = effects.empty();
  for (const IdmlElement& child : built.children) {
    if (!effects_written && child.name == "ObjectStyleObjectEffectsCategorySettings") {
      for (const IdmlElement& effect : effects) effect.write(writer);
      effects_written = true;
    }
    if (child.name != "Properties") child.write(writer);
  }
  if (!effects_written)
    for (const IdmlElement& effect : effects) effect.write(writer);
  writer.end_element();
}

std::string toc_separator_text(std::string_view separator) {
  std::string out = "$ID/";
  size_t pos = 0;
  while (pos < separator.size()) {
    size_t start = pos;
    switch (support::decode_utf8(separator, pos)) {
      case 0x08: out += "^y"; break;
      case 0x09: out += "^t"; break;
      case 0x0A: out += "^n"; break;
      case 0x2003: out += "^m"; break;
      case 0x2014: out += "^_"; break;
      default: out.append(separator.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

void write_toc_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddTocStyle& style) {
  const std::vector<uint16_t>& options = style.options;
  IdmlElement tag{"TOCStyle", {}, {}, std::nullopt};
  tag.set_attribute("Self", toc_style_ref(style));
  tag.set_attribute("TitleStyle", style_self_ref(ctx, style.title_style != 0, style.title_style, true));
  tag.set_attribute("Title", style.title);
  tag.set_attribute("Name", style.built_in_name ? "$ID/" + style.name : style.name);
  tag.set_attribute("IncludeBookDocuments", style.include_book_documents ? "true" : "false");
  tag.set_attribute("CreateBookmarks", style.create_bookmarks ? "true" : "false");
  if (!options.empty() && options[0] <= 1) tag.set_attribute("SetStoryDirection", options[0] ? "Vertical" : "Horizontal");
  if (options.size() >= 2 && (options[1] == 0 || options[1] == 2))
    tag.set_attribute("NumberedParagraphs", options[1] ? "ExcludeNumbers" : "IncludeFullParagraph");
  if (ctx.major() >= 9 && options.size() >= 3) tag.set_attribute("MakeAnchor", options[2] ? "true" : "false");
  if (ctx.major() >= 13 && options.size() >= 4) tag.set_attribute("RemoveForcedLineBreak", options[3] ? "true" : "false");
  tag.fill_default_attributes(ctx.element_values("TOCStyle"));
  tag.fill_default_attributes(when_written_values("TOCStyle", ctx.major()));
  writer.start_element(tag.name);
  for (const auto& [name, value] : tag.attributes) writer.attr(name, value);

  static constexpr const char* kPageNumberPositions[] = {"AfterEntry", "BeforeEntry", "None"};
  for (size_t i = 0; i < style.entries.size(); ++i) {
    const InddTocStyleEntry& entry = style.entries[i];
    IdmlElement e{"TOCStyleEntry", {}, {}, std::nullopt};
    e.set_attribute("Self", "u" + hex_lower(style.uid) + "TOCStyleEntry" + hex_lower(i));
    std::string name;
    size_t pos = 0;
    while (pos < entry.name.size()) {
      size_t start = pos;
      if (support::decode_utf8(entry.name, pos) == 0xE00B)
        name += ':';
      else
        name.append(entry.name, start, pos - start);
    }
    e.set_attribute("Name", entry.built_in_name ? "$ID/" + name : name);
    e.set_attribute("Level", std::to_string(entry.level));
    if (entry.page_number_position < std::size(kPageNumberPositions))
      e.set_attribute("PageNumberPosition", kPageNumberPositions[entry.page_number_position]);
    e.set_attribute("Separator", toc_separator_text(entry.separator));
    e.fill_default_attributes(ctx.element_values("TOCStyleEntry"));
    IdmlProperties properties;
    auto add = [&](const char* property, uint32_t uid, bool paragraph, std::string_view fallback) {
      if (auto value = toc_entry_style_value(ctx, uid, paragraph, fallback))
        properties.emplace_back(property, IdmlValue{value->first, value->second});
    };
    add("FormatStyle", entry.format_style, true, "$ID/kSameStyleWithBracket");
    add("PageNumberStyle", entry.page_number_style, false, "$ID/[Same Style]");
    add("SeparatorStyle", entry.separator_style, false, "$ID/[Same Style]");
    writer.start_element(e.name);
    for (const auto& [attribute, value] : e.attributes) writer.attr(attribute, value);
    write_idml_properties(writer, properties);
    writer.end_element();
  }
  writer.end_element();
}

namespace {

constexpr std::string_view kStylesPart = "Styles";

// How the object styles are shared between their two pieces: the first writes the group's start
// and the first half; the second continues the group when there are two styles or more, the
// first then leaving it open, and writes the rest. With fewer the first writes them all.
struct ObjectStyleSplit {
  size_t first;
  bool continued;
};
ObjectStyleSplit object_style_split(const InddDocument& doc) {
  const size_t count = doc.object_styles.size();
  return count < 2 ? ObjectStyleSplit{count, false} : ObjectStyleSplit{(count + 1) / 2, true};
}

// The root's children of one piece, in the part's order: the character and paragraph styles,
// the TOC, table and cell styles, then the object styles (the longest to write, each filled from
// its full set of defaults) in two pieces (object_style_split), the second ending with the
// group's end and the trap presets.
void write_styles_markup(IdmlWriteContext& ctx, IdmlXmlWriter& w, size_t piece) {
  const InddDocument& doc = ctx.document;
  if (piece == 0) {
    write_text_style_section(ctx, w, false);
    write_text_style_section(ctx, w, true);
    return;
  }
  if (piece == 1) {
    for (const InddTocStyle& toc : doc.toc_styles) write_toc_style(ctx, w, toc);
    write_cell_table_section(ctx, w, false);
    write_cell_table_section(ctx, w, true);
    return;
  }
  const auto [first, continued] = object_style_split(doc);
  if (piece == 3 && !continued) return;
  const InddObjectStyle* root_object_style = nullptr;
  for (const auto& [uid, style] : doc.object_styles)
    if (is_root_object_style(style)) {
      root_object_style = &style;
      break;
    }
  const auto middle = std::next(doc.object_styles.begin(), static_cast<ptrdiff_t>(first));
  if (piece == 2) start_root_group(w, "RootObjectStyleGroup", root_group(doc, kRootObject));
  const auto begin = piece == 2 ? doc.object_styles.begin() : middle;
  const auto end = piece == 2 ? middle : doc.object_styles.end();
  for (auto at = begin; at != end; ++at) write_object_style(ctx, w, at->second, root_object_style);
  if (piece == 2 && continued) return;
  w.end_element();
  for (const IdmlElement& preset : list_element_values("TrapPreset", ctx.major())) preset.write(w);
}


// The part in pieces: piece i (below kStylesPieces) is a stretch of the markup under the root,
// the last two sharing the object style group between them.
constexpr size_t kStylesPieces = 4;
struct StylesPiece {
  std::string markup;
  std::vector<std::string> warnings;         // the context's, taken out of it
  std::vector<std::string> writer_warnings;  // the writer's own (names that are not XML names)
};

StylesPiece write_styles_piece(IdmlWriteContext& ctx, size_t piece) {
  StylesPiece out;
  const size_t before = ctx.warnings.size();
  const std::string root = "idPkg:" + std::string(kStylesPart);
  // The last piece continues the object style group when the one before left it open.
  IdmlXmlWriter w = piece == 3 && object_style_split(ctx.document).continued
                        ? IdmlXmlWriter::inside({root, "RootObjectStyleGroup"})
                        : IdmlXmlWriter::inside_root(root);
  write_styles_markup(ctx, w, piece);
  out.markup = w.take_markup();
  out.warnings.assign(std::make_move_iterator(ctx.warnings.begin() + static_cast<ptrdiff_t>(before)),
                      std::make_move_iterator(ctx.warnings.end()));
  ctx.warnings.resize(before);
  out.writer_warnings = std::move(w.warnings);
  return out;
}

}  // namespace

std::vector<uint8_t> write_idml_styles(IdmlWriteContext& ctx) {
  // The pieces after the first are written beside this thread when kept threads are free, each
  // with a context of its own (the contexts only cache what they look up); the object styles
  // take longest.
  std::vector<PartWork<StylesPiece>> beside;
  beside.reserve(kStylesPieces - 1);
  for (size_t piece = kStylesPieces; --piece > 0;)
    beside.push_back(start_part_work(
        [worker = IdmlWriteContext(ctx), piece]() mutable { return write_styles_piece(worker, piece); },
        /*own_thread=*/false));
  std::vector<StylesPiece> pieces;
  pieces.reserve(kStylesPieces);
  pieces.push_back(write_styles_piece(ctx, 0));
  for (auto work = beside.rbegin(); work != beside.rend(); ++work) pieces.push_back(work->get());
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, kStylesPart);
  for (StylesPiece& piece : pieces) {
    w.markup(piece.markup);
    piece.markup = {};
    for (std::string& warning : piece.warnings) ctx.warn(std::move(warning));
  }
  std::vector<uint8_t> bytes = w.finish();
  for (std::string& warning : w.warnings) ctx.warn(std::move(warning));
  for (StylesPiece& piece : pieces)
    for (std::string& warning : piece.writer_warnings) ctx.warn(std::move(warning));
  return bytes;
}

}  // namespace indd
