/*
 * Builds the IDML fonts part from the document's font families and composite fonts. Families come
 * first, in the order of their container, with their fonts nested inside; composite fonts follow,
 * sorted by id, with their entries. The target DOM version and the version that saved the document
 * decide some name forms and attributes. Composite entries refer to a family by the same id text
 * that the family's Name attribute carries.
 */
#include "indd/idml/fonts.h"

#include <algorithm>

#include "indd/error.h"
#include "indd/idml/format.h"
#include "indd/idml/xml.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace indd {
namespace {

// Characters per composite font entry at most: one of each Unicode code point.
constexpr size_t kMaxCustomCharacters = 0x110000;

// An unlisted code gives nullopt, and the caller then leaves out FontType instead of writing a
// made-up type.
std::optional<const char*> font_type_name(int32_t code) {
  switch (code) {
    case -1: return "Unknown";
    case 0: return "Type1";
    case 1: return "TrueType";
    case 3: return "ATC";
    case 6: return "OpenTypeCFF";
    case 7: return "OpenTypeCID";
    case 8: return "OpenTypeTT";
    default: return std::nullopt;
  }
}

std::string with_id_prefix(bool builtin, const std::string& text) { return builtin ? "$ID/" + text : text; }

// Works backwards one whole UTF-8 character at a time: from the last byte it steps over
// continuation bytes (10xxxxxx) to the lead byte, decodes there, and cuts if the character is
// white space. Text made up of white space alone ends as an empty string.
std::string without_trailing_white_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    // Decoding gets its own position variable, so start still marks the first byte of the
    // character when end is moved there.
    size_t pos = start;
    if (!support::is_white_space(support::decode_utf8(text, pos))) break;
    end = start;
  }
  return std::string(text.substr(0, end));
}

// The code points of the ranges as UTF-8; false when the cap cut the text.
bool custom_characters(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, std::string& out) {
  size_t count = 0;
  for (const auto& [first, last] : ranges)
    for (uint64_t c = first; c <= last; ++c) {
      // Ends a range at the last Unicode code point, so a stored end such as 0xFFFFFFFF does not
      // loop on for billions of steps.
      if (c > 0x10FFFF) break;
      // Surrogates have no valid UTF-8 form; they are skipped before the count and do not use up
      // the cap.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      // The count runs over all ranges of the entry together, repeats included. Exactly
      // kMaxCustomCharacters characters still return true; the next one returns false, with the
      // text so far kept in out.
      if (count++ == kMaxCustomCharacters) return false;
      support::append_utf8(out, static_cast<char32_t>(c));
    }
  return true;
}

}  // namespace

std::vector<uint8_t> write_idml_fonts(IdmlWriteContext& ctx) {
  const InddDocument& doc = ctx.document;
  auto [dom_major, dom_minor] = ctx.dom_pair();
  // True from DOM version 9.2 on: 9.1 fails, 9.2 and 10.0 pass.
  bool typekit = dom_major > 9 || (dom_major == 9 && dom_minor >= 2);
  // Early builds of version 7.0 stored built-in PostScript names.
  bool early_seven = doc.version_pair == std::pair<uint32_t, uint32_t>{7, 0} && doc.version_component_3 &&
                     *doc.version_component_3 < 523;
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Fonts");
  for (const auto& [id, family] : doc.font_families) {
    auto [idml_name, plain_name] = id_string(doc, family);
    std::string self = "di" + hex_lower(family.id);
    // From major version 21 the font names are built on the trimmed family name, while the
    // family's own Name attribute keeps its trailing white space.
    std::string base = dom_major >= 21 ? without_trailing_white_space(idml_name) : idml_name;
    w.start_element("FontFamily");
    w.attr("Self", self);
    w.attr("Name", idml_name);
    for (const FontRecord& font : family.fonts) {
      w.start_element("Font");
      // An empty style adds nothing here, but becomes "Regular" in Name below. Family "Minion"
      // with style "Bold" ends in "FontnMinion Bold"; without a style it ends in "FontnMinion".
      w.attr("Self", self + "Fontn" + plain_name + (font.style_name.empty() ? "" : " " + font.style_name));
      w.attr("FontFamily", plain_name);
      w.attr("Name", base + " " + (font.style_name.empty() ? std::string("Regular") : font.style_name));
      w.attr("PostScriptName", with_id_prefix(early_seven, font.postscript_name));
      w.attr("FontStyleName", with_id_prefix(font.style_name_builtin, font.style_name));
      if (auto type = font_type_name(font.font_type)) w.attr("FontType", *type);
      if (family.writing_script >= 0) w.attr("WritingScript", std::to_string(family.writing_script));
      w.attr("FullName", font.full_name);
      w.attr("FullNameNative", font.native_full_name);
      w.attr("FontStyleNameNative", font.native_style_name);
      w.attr("PlatformName", font.platform_name.value_or("$ID/"));
      w.attr("Version", font.version);
      if (typekit) w.attr("TypekitID", with_id_prefix(font.typekit_id_builtin, font.typekit_id));
      w.end_element();
    }
    w.end_element();
  }

  // Sorting pointers leaves the document untouched and copies no records. The sort is stable, so
  // records with equal ids keep their stored order.
  std::vector<const CompositeFontRecord*> composites;
  for (const CompositeFontRecord& c : doc.composite_fonts) composites.push_back(&c);
  std::ranges::stable_sort(composites, [](const auto* a, const auto* b) { return a->id < b->id; });
  for (const CompositeFontRecord* composite : composites) {
    std::string name = with_id_prefix(composite->builtin, composite->name);
    w.start_element("CompositeFont");
    w.attr("Self", "CompositeFont/" + escape_self_name(name));
    w.attr("Name", name);
    for (size_t i = 0; i < composite->entries.size(); ++i) {
      const CompositeFontEntryRecord& entry = composite->entries[i];
      w.start_element("CompositeFontEntry");
      w.attr("Self", "u" + hex_lower(entry.id));
      w.attr("Name", with_id_prefix(entry.name_builtin, entry.name));
      w.attr("FontStyle", with_id_prefix(entry.font_style_builtin, entry.font_style));
      w.attr("RelativeSize", format_number(entry.relative_size));
      w.attr("HorizontalScale", format_number(entry.horizontal_scale));
      w.attr("VerticalScale", format_number(entry.vertical_scale));
      // The first entry gets no CustomCharacters attribute, even if it has ranges. For later
      // entries a cut text is still written, along with the warning.
      if (i > 0) {
        std::string chars;
        if (!custom_characters(entry.custom_ranges, chars))
          ctx.warn("composite font " + std::to_string(composite->id) + " custom characters cut");
        w.attr("CustomCharacters", chars);
      }
      // A stored value above 1 is neither true nor false, so the attribute is left out.
      if (entry.locked <= 1) w.attr("Locked", entry.locked ? "true" : "false");
      // ScaleOption needs flags that agree: all 1 or all 0. A mixture or another value writes no
      // attribute.
      const auto& flags = entry.scale_flags;
      if (std::ranges::all_of(flags, [](uint16_t f) { return f == 1; }))
        w.attr("ScaleOption", "true");
      else if (std::ranges::all_of(flags, [](uint16_t f) { return f == 0; }))
        w.attr("ScaleOption", "false");
      w.attr("BaselineShift", format_number(entry.baseline_shift));
      if (auto family = doc.font_families.find(entry.font_family_id); family != doc.font_families.end()) {
        w.start_element("Properties");
        w.start_element("AppliedFont");
        w.attr("type", "string");
        w.content_text(id_string(doc, family->second).first);
        w.end_element();
        w.end_element();
      }
      w.end_element();
    }
    w.end_element();
  }
  return ctx.finish_part(w);
}

}  // namespace indd
