// ParagraphStyle and CharacterStyle elements and the groups that nest them.
#include <algorithm>
#include <set>

#include "indd/error.h"
#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/styles.h"
#include "indd/idml/values.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

// Style chains and group nesting are walked at most this deep.
constexpr size_t kMaxStyleChain = 32;
// Depth starts at 0 for the members of the outermost group, so a subgroup met at depth 256 is
// dropped with everything beneath it.
constexpr size_t kMaxGroupDepth = 256;

// "[No paragraph style]" and "[No character style]": the built-in styles nothing is based on.
bool is_root_text_style(const InddTextStyle& style) {
  // All conditions must hold: a style spelled this way that has a parent, or whose name flag is
  // clear, takes the ordinary path in write_text_style.
  return style.name.size() > 3 && !style.based_on && style.name_flag && style.name.starts_with("[No ");
}

// EmptyNestedStyles and its two siblings: decided by the nearest style of the based-on chain that
// holds the key; a non-empty list makes it "false".
std::string empty_style_list_text(const IdmlWriteContext& ctx, const InddTextStyle& style, uint32_t key) {
  // The walk starts at the style itself, so the cap of 32 counts it along with its ancestors. The
  // cap also ends a chain that loops back on itself.
  const InddTextStyle* at = &style;
  for (size_t n = 0; at && n < kMaxStyleChain; ++n) {
    // The presence of the key alone ends the walk. An entry without a value therefore answers
    // "true" and hides a filled list further up the chain.
    if (const auto* entry = at->attributes.find(key)) {
      if (at->attributes.read_log) at->attributes.read_log->record_attr(at->attributes.kind, key);
      bool filled = false;
      if (entry->second)
        std::visit(
            [&](const auto& v) {
              // Only value types with an entries member can count as filled; a value of another
              // type leaves the answer at "true".
              if constexpr (requires { v.entries; }) filled = !v.entries.empty();
            },
            *entry->second);
      return filled ? "false" : "true";
    }
    if (!at->based_on) break;
    auto next = ctx.document.text_styles.find(*at->based_on);
    // A parent uid that is not in the document ends the walk like the top of the chain does, and
    // the answer is "true".
    at = next == ctx.document.text_styles.end() ? nullptr : &next->second;
  }
  return "true";
}

// KeyboardShortcut and ExtendedKeyboardShortcut of a style's key word and modifier.
void add_shortcut(const IdmlWriteContext& ctx, IdmlElement& tag, uint32_t key, uint32_t modifier) {
  // The low 16 bits hold the key code and the high 16 bits select its form. A key that fits none
  // of the cases below leaves both texts unset, so no attribute is written from it.
  uint32_t k = key & 0xFFFF, h = key >> 16;
  std::optional<std::string> shortcut, extended;
  if (key == 0) {
    shortcut = "0 0";
    extended = "0 0 0";
  } else if (h == 0x8000) {
    shortcut = "0 0";
    // Key 0x80000041 with modifier 2 gives "2 65 1" here, while the plain shortcut stays "0 0".
    extended = std::to_string(modifier) + " " + std::to_string(k) + " 1";
  } else if (h == 0xC000 && k >= '0' && k <= '9') {
    // For '5' (53), platform 0 gives 53 + 34 = 87 and platform 3 gives 53 + 48 = 101. On platform
    // 0 the offset grows by one after '7', so '7' gives 89 and '8' gives 91. With another platform
    // value the plain shortcut stays unset.
    extended = "0 0 0";
    // Keypad digits: the key codes of the platform that made the document.
    if (ctx.document.shortcut_platform == uint16_t{0})
      shortcut = std::to_string(modifier) + " " + std::to_string(k + (k <= '7' ? 34 : 35));
    else if (ctx.document.shortcut_platform == uint16_t{3})
      shortcut = std::to_string(modifier) + " " + std::to_string(k + 48);
  }
  if (shortcut) tag.set_attribute("KeyboardShortcut", *shortcut);
  // The extended form is computed for any version but only set from major version 15 on.
  if (extended && ctx.major() >= 15) tag.set_attribute("ExtendedKeyboardShortcut", *extended);
}

// Leaves the element open: the caller writes the content and must call end_element itself.
void start_tag(IdmlXmlWriter& writer, const IdmlElement& tag) {
  writer.start_element(tag.name);
  for (const auto& [name, value] : tag.attributes) writer.attr(name, value);
}

// Writes the members in the order of the group's child list, recursing into subgroups. The two
// sets are shared by the whole walk, so they must be passed on by reference and not restarted for
// a subgroup.
void write_group_members(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStyleGroup& group,
                         std::string_view style_element, std::string_view group_element, std::set<uint32_t>& written,
                         std::set<uint32_t>& visited, size_t depth) {
  for (uint32_t uid : group.children) {
    // A uid is tried as a group first and as a style second; one that is neither is passed over.
    if (auto sub = ctx.document.style_groups.find(uid); sub != ctx.document.style_groups.end()) {
      // Each group once per walk and not deeper than the cap: a damaged tree cannot loop.
      if (depth >= kMaxGroupDepth || !visited.insert(uid).second) continue;
      std::string path = style_group_path(ctx, sub->second);
      writer.start_element(group_element);
      // Self carries the escaped path and Name the path as it stands, so the two can differ for
      // names with special characters.
      writer.attr("Self", std::string(group_element) + "/$ID/" + escape_self_name(path));
      writer.attr("Name", "$ID/" + path);
      write_group_members(ctx, writer, sub->second, style_element, group_element, written, visited, depth + 1);
      writer.end_element();
    } else if (auto style = ctx.document.text_styles.find(uid); style != ctx.document.text_styles.end()) {
      write_text_style(ctx, writer, style->second, style_element);
      // The set is only added to here; through it the caller learns which styles came out inside a
      // group.
      written.insert(uid);
    }
  }
}

}  // namespace

// Gathers the whole tag in memory, then writes it, since attributes, defaults and properties
// depend on each other. An element name other than "ParagraphStyle" is handled as a character
// style.
void write_text_style(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddTextStyle& style,
                      std::string_view element) {
  const InddDocument& doc = ctx.document;
  bool paragraph = element == "ParagraphStyle";
  bool root = is_root_text_style(style);
  TextAttrs attrs = collect_text_attrs(ctx, style.attributes, !paragraph);
  if (paragraph) std::erase_if(attrs.attributes, [](const auto& a) { return a.first == "KerningValue"; });
  // This has to come before the root defaults are merged further down: a property removed here
  // counts as absent there and may be supplied by those defaults.
  if (root)
    std::erase_if(attrs.properties, [&](const auto& p) {
      if (p.first == "AllNestedStyles") return true;
      const auto* records = std::get_if<IdmlRecords>(&p.second.form);
      return p.first == "TabList" && ctx.major() < 8 && records && records->empty();
    });

  IdmlElement tag{std::string(element), {}, {}, std::nullopt};
  tag.set_attribute("Self", style_self_ref(ctx, true, style.uid, paragraph));
  tag.set_attribute("Name", ctx.object_name(style.uid, style.name, style.name_flag));
  // A style that names no next style refers to itself; the root style gets no NextStyle at all.
  if (paragraph && !root) tag.set_attribute("NextStyle", style_self_ref(ctx, true, style.next_style.value_or(style.uid), true));
  tag.set_attributes(attrs.attributes);
  tag.set_attribute("Imported", style.imported ? "true" : "false");
  if (document_version_at_least(doc, 11, 2)) tag.set_attribute("StyleUniqueId", style.unique_id.value_or("$ID/"));
  // Within major version 8 these need a minor version above 0; documents of major version 9 get
  // none of the three, and those from 10 on get them all.
  if (paragraph && (ctx.major() > 9 || (ctx.major() == 8 && doc.minor_version > 0))) {
    tag.set_attribute("EmptyNestedStyles", empty_style_list_text(ctx, style, attr_key::AllNestedStyles));
    tag.set_attribute("EmptyLineStyles", empty_style_list_text(ctx, style, attr_key::AllLineStyles));
    tag.set_attribute("EmptyGrepStyles", empty_style_list_text(ctx, style, attr_key::AllGREPStyles));
  }
  // Export flags, paired with the names from the version each appeared in.
  static const std::vector<uint16_t> kDefaultFlags{0, 1, 1};
  // Without export settings the defaults 0, 1, 1 apply, which come out as "false", "true", "true"
  // for the names the document version allows.
  const std::vector<uint16_t>& flags = style.export_settings ? style.export_settings->flags : kDefaultFlags;
  static constexpr std::tuple<const char*, uint32_t, uint32_t> kFlagNames[] = {
      {"SplitDocument", 10, 1}, {"EmitCss", 10, 1}, {"IncludeClass", 13, 0}};
  std::vector<std::pair<std::string, std::string>> written_flags;
  // Flags pair with names by position, so the order of kFlagNames matters. Flags beyond the named
  // ones are ignored, and a short list simply leaves out the later names.
  for (size_t i = 0; i < flags.size() && i < std::size(kFlagNames); ++i) {
    auto [name, major, minor] = kFlagNames[i];
    // A flag above 1 has no boolean text, so it is left out of both the style tag and the list
    // kept for the export tag maps.
    if (!document_version_at_least(doc, major, minor) || flags[i] > 1) continue;
    tag.set_attribute(name, flags[i] ? "true" : "false");
    written_flags.emplace_back(name, flags[i] ? "true" : "false");
  }

  std::vector<IdmlElement> extras;
  if (!root) {
    // The modifier is put together from two parts, the third tuple member shifted up by 8 bits: 1
    // and 2 give 1 | 512 = 513.
    if (style.shortcut) add_shortcut(ctx, tag, std::get<0>(*style.shortcut),
                                     std::get<1>(*style.shortcut) | uint32_t{std::get<2>(*style.shortcut)} << 8);
    // Defaults come after everything taken from the style, so that the style's own attributes are
    // already in place.
    tag.fill_default_attributes(ctx.element_values(element));
    if (const auto& written = ctx.element_template("WhenWritten", element)) tag.fill_default_attributes(written->attributes);
    if (const auto& defaults = ctx.element_template("Values", element))
      if (const IdmlElement* properties = defaults->child("Properties")) extras = properties->children;
    // There are two levels of optional: an unset outer one keeps whatever the defaults hold, while
    // a set outer one with an empty inner one writes "Nothing" explicitly.
    if (style.preview_colour) {
      std::optional<IdmlElement> preview;
      if (const auto& colour = *style.preview_colour)
        preview = ui_color_element("PreviewColor", colour->red, colour->green, colour->blue);
      else
        preview = IdmlElement{"PreviewColor", {{"type", "enumeration"}}, {}, std::string("Nothing")};
      if (preview) {
        // Replacing a default of the same name in place keeps a single PreviewColor and its
        // position among the properties.
        auto same = std::ranges::find(extras, preview->name, &IdmlElement::name);
        if (same != extras.end())
          *same = std::move(*preview);
        else
          extras.push_back(std::move(*preview));
      }
    }
  } else {
    IdmlElement defaults = root_style_values(element, ctx.major());
    tag.fill_default_attributes(defaults.attributes);
    // Only defaults that the style's own properties lack are added, so no property is written
    // twice.
    if (const IdmlElement* properties = defaults.child("Properties"))
      for (const IdmlElement& p : properties->children)
        if (std::ranges::find(attrs.properties, p.name, &std::pair<std::string, IdmlValue>::first) ==
            attrs.properties.end())
          extras.push_back(p);
  }
  if (style.based_on)
    if (auto parent = doc.text_styles.find(*style.based_on); parent != doc.text_styles.end()) {
      const InddTextStyle& p = parent->second;
      // A built-in parent is referred to by name as a string, other parents by object reference.
      // The test looks at name and flag only, unlike is_root_text_style, which also requires that
      // there is no parent.
      IdmlValue value = p.name_flag && p.name.starts_with("[No ")
                            ? IdmlValue{"string", "$ID/" + p.name}
                            : IdmlValue{"object", style_self_ref(ctx, true, p.uid, paragraph)};
      // Inserted at the front so that BasedOn is the first of the style's own properties. A parent
      // uid that is not in the document leaves it out.
      attrs.properties.insert(attrs.properties.begin(), {"BasedOn", std::move(value)});
    }

  start_tag(writer, tag);
  write_idml_properties(writer, attrs.properties, extras);
  if (style.export_settings)
    for (const InddExportTagMap& map : style.export_settings->maps) {
      // Only maps without attributes of their own are written, which is why ExportAttributes below
      // can be a fixed empty text.
      if (!map.attributes.empty()) continue;
      writer.start_element("StyleExportTagMap");
      writer.attr("Self", "u" + hex_lower(style.uid) + "StyleExportTagMapn" + map.first);
      writer.attr("ExportType", map.first);
      writer.attr("ExportTag", map.second);
      writer.attr("ExportClass", map.third);
      writer.attr("ExportAttributes", "");
      // Repeats the flags exactly as they were set on the style tag, including those dropped for
      // version or value, but without IncludeClass.
      for (const auto& [name, value] : written_flags)
        if (name != "IncludeClass") writer.attr(name, value);
      writer.end_element();
    }
  writer.end_element();
}

void write_text_style_group(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStyleGroup& group,
                            std::string_view style_element, std::string_view group_element,
                            std::set<uint32_t>& written) {
  // Starting with the group's own uid stops a descendant from nesting the group within itself. No
  // element is written for this group, only for its members, so the caller supplies the
  // surrounding element.
  std::set<uint32_t> visited{group.uid};
  write_group_members(ctx, writer, group, style_element, group_element, written, visited, 0);
}

}  // namespace indd
