// Word style ids and word/styles.xml.
#include "docx/package/styles.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "context/package_uris.h"
#include "docx/package/body.h"
#include "images/media.h"
#include "images/shape_color.h"
#include "support/unicode.h"
#include "context/util.h"

namespace docx {

std::set<std::string, std::less<>> default_style_names() {
  return {"Normal", "BasicParagraph", "TableGrid", "DefaultParagraphFont"};
}

namespace {

// Names handed out once each: a name already taken becomes the first free one of a numbered
// sequence. A sequence's search goes on where it last ended, since a name once taken stays
// taken, so equal names cost one probe each rather than one per earlier equal.
class UniqueNames {
 public:
  explicit UniqueNames(std::set<std::string, std::less<>> taken) : taken_(std::move(taken)) {}
  // 1 when `base` is free, else the least n >= 2 for which `name(n)`, base's numbered name, is
  // free; the name is now taken.
  template <typename Name>
  uint64_t take(const std::string& base, Name name) {
    if (taken_.insert(base).second) return 1;
    uint64_t& n = next_.try_emplace(base, 2).first->second;
    while (!taken_.insert(name(n)).second) ++n;
    return n++;
  }

 private:
  std::set<std::string, std::less<>> taken_;
  std::unordered_map<std::string, uint64_t> next_;
};

// A new Word style id from a style name: its ASCII letters and digits ("Style" when none), made
// unique with 2, 3, ...
std::string style_record_new(std::string_view name, UniqueNames& taken) {
  std::string base;
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) base.push_back(c);
  if (base.empty()) base = "Style";
  const uint64_t n = taken.take(base, [&base](uint64_t k) { return base + num(k); });
  return n == 1 ? base : base + num(n);
}

// A style's name as Word shows it: InDesign's internal names lose their "$ID/" prefix, and no
// two entries share a name (compared ignoring case, as Word does): later ones get " (2)", " (3)" ...
// Names equal but for case share one sequence: lower-casing a name and its suffix apart gives the
// lower case of the whole.
std::string word_style_name(std::string_view name, UniqueNames& taken) {
  std::string base = name == "$ID/NormalParagraphStyle" ? "[Basic Paragraph]"
                     : name.starts_with("$ID/")         ? std::string(name.substr(4))
                                                        : std::string(name);
  auto numbered = [](const std::string& text, uint64_t k) { return text + " (" + num(k) + ")"; };
  const std::string lower = support::to_lower(base);
  const uint64_t n = taken.take(lower, [&](uint64_t k) { return numbered(lower, k); });
  return n == 1 ? base : numbered(base, n);
}

// The styles at which the written BasedOn links are cut: one a loop, its member first in style
// order. Word and LibreOffice refuse a package whose styles are based on each other in a circle.
// `parent` gives the Word-side parent of a style, or none.
template <typename Parent>
std::set<std::string_view> loop_cuts(const udm::StyleMap& styles, Parent parent) {
  std::set<std::string_view> cuts;
  std::unordered_map<std::string_view, uint8_t> state;  // 1 on the walk under way, 2 done
  std::vector<std::string_view> walk;
  for (const auto& entry : styles) {
    walk.clear();
    std::optional<std::string_view> at = entry.first;
    while (at && !state.contains(*at)) {
      state[*at] = 1;
      walk.push_back(*at);
      at = parent(*at);
    }
    if (at && state[*at] == 1) {
      // The walk came back to itself: the loop is the walk from there on.
      auto from = std::find(walk.begin(), walk.end(), *at);
      cuts.insert(*std::min_element(from, walk.end()));
    }
    for (std::string_view id : walk) state[id] = 2;
  }
  return cuts;
}

// A style whose BasedOn link is cut stands alone in Word: it carries its whole chain's
// properties, so that the styles based on it read as the document resolves them.
udm::Style standing_alone(const udm::Style& style) {
  udm::Style alone = style;
  alone.props = style.resolved;
  if (auto tabs = style.tab_stops.value()) alone.props.insert("TabList", std::move(*tabs));
  return alone;
}

}  // namespace

StyleNameMaps build_style_name_maps(const udm::Document& document) {
  StyleNameMaps maps;
  UniqueNames taken(default_style_names());
  // The package's own entries keep their names.
  UniqueNames names({"normal", "default paragraph font", "table grid"});
  for (const auto& [id, style] : document.paragraph_styles) {
    if (id == kNoParagraphStyle) {
      maps.paragraph[id] = "Normal";
      maps.names[id] = "Normal";
      continue;
    }
    if (id == udm::kNormalParagraphStyle) maps.paragraph[id] = "BasicParagraph";
    else maps.paragraph[id] = style_record_new(style.name, taken);
    maps.names[id] = word_style_name(style.name, names);
  }
  for (const auto& [id, style] : document.character_styles) {
    if (id == kNoCharacterStyle) continue;
    maps.character[id] = style_record_new(style.name, taken);
    maps.names[id] = word_style_name(style.name, names);
  }
  return maps;
}

std::optional<std::string_view> style_id_for(const std::map<std::string, std::string, std::less<>>& ids,
                                             std::string_view style) {
  auto it = ids.find(style);
  if (it == ids.end()) return std::nullopt;
  return std::string_view(it->second);
}

void write_style(Xml& xml, const udm::Document& document, const DocxOptions& options, std::string_view kind,
                 std::string_view word_id, std::string_view name, const udm::Style& style,
                 std::optional<std::string_view> based_on, bool paragraph_style) {
  xml.open("w:style", {{"w:type", kind}, {"w:styleId", word_id}});
  xml.empty("w:name", {{"w:val", name}});
  if (based_on) xml.empty("w:basedOn", {{"w:val", *based_on}});
  xml.empty("w:qFormat");
  AttrView own(style.props);
  if (paragraph_style) {
    ParaProps p = para_props_from_attrs(own);
    tab_stops_in_range(p, body::default_text_width(document, options.page_mode));
    write_ppr(xml, std::nullopt, p);
  }
  RunProps r = run_props_from_attrs(document, own, options, nullptr);
  // An own tint applies to the colour the style inherits.
  if (style.props.get("FillTint")) {
    auto fill = style.resolved.text("FillColor");
    auto tint = style.props.number("FillTint");
    if (tint && !(*tint >= 0 && *tint < 100)) tint.reset();
    r.color = fill ? swatch_hex_quiet(document, nullptr, *fill, tint) : std::nullopt;
  }
  write_rpr(xml, std::nullopt, r);
  xml.close("w:style");
}

std::string write_styles_xml(const udm::Document& document, const DocxOptions& options, const StyleNameMaps& maps) {
  Xml x = Xml::with_declaration();
  x.open("w:styles", {{"xmlns:w", kWordNs}});
  x.open("w:docDefaults").open("w:rPrDefault");
  RunProps defaults;
  auto none = document.paragraph_styles.find(kNoParagraphStyle);
  if (none != document.paragraph_styles.end())
    defaults = run_props_from_attrs(document, AttrView(none->second.props), options, nullptr);
  if (defaults.is_default()) x.empty("w:rPr");
  else write_rpr(x, std::nullopt, defaults);
  x.close("w:rPrDefault").open("w:pPrDefault").empty("w:pPr").close("w:pPrDefault").close("w:docDefaults");

  auto paragraph_parent = [&](std::string_view id) -> std::optional<std::string_view> {
    auto it = document.paragraph_styles.find(id);
    if (it == document.paragraph_styles.end() || id == kNoParagraphStyle || !it->second.based_on ||
        !maps.paragraph.contains(*it->second.based_on))
      return std::nullopt;
    return std::string_view(*it->second.based_on);
  };
  const std::set<std::string_view> paragraph_cuts = loop_cuts(document.paragraph_styles, paragraph_parent);
  for (const auto& [id, style] : document.paragraph_styles) {
    std::string_view word_id = style_id_for(maps.paragraph, id).value_or("Normal");
    if (id == kNoParagraphStyle) {
      x.open("w:style", {{"w:type", "paragraph"}, {"w:styleId", word_id}, {"w:default", "1"}});
      x.empty("w:name", {{"w:val", "Normal"}}).empty("w:qFormat");
      ParaProps p = para_props_from_attrs(AttrView(style.props));
      tab_stops_in_range(p, body::default_text_width(document, options.page_mode));
      write_ppr(x, std::nullopt, p);
      x.close("w:style");
      continue;
    }
    if (paragraph_cuts.contains(id)) {
      write_style(x, document, options, "paragraph", word_id, style_id_for(maps.names, id).value_or(style.name),
                  standing_alone(style), std::nullopt, true);
      continue;
    }
    std::optional<std::string_view> based_on;
    if (style.based_on) based_on = style_id_for(maps.paragraph, *style.based_on);
    write_style(x, document, options, "paragraph", word_id, style_id_for(maps.names, id).value_or(style.name), style,
                based_on, true);
  }
  if (none == document.paragraph_styles.end()) {
    x.open("w:style", {{"w:type", "paragraph"}, {"w:styleId", "Normal"}, {"w:default", "1"}});
    x.empty("w:name", {{"w:val", "Normal"}}).empty("w:qFormat").close("w:style");
  }
  x.open("w:style", {{"w:type", "character"}, {"w:styleId", "DefaultParagraphFont"}, {"w:default", "1"}});
  x.empty("w:name", {{"w:val", "Default Paragraph Font"}}).close("w:style");

  auto character_parent = [&](std::string_view id) -> std::optional<std::string_view> {
    auto it = document.character_styles.find(id);
    if (it == document.character_styles.end() || !it->second.based_on || *it->second.based_on == kNoCharacterStyle ||
        !maps.character.contains(*it->second.based_on))
      return std::nullopt;
    return std::string_view(*it->second.based_on);
  };
  const std::set<std::string_view> character_cuts = loop_cuts(document.character_styles, character_parent);
  for (const auto& [id, style] : document.character_styles) {
    if (id == kNoCharacterStyle) continue;
    auto word_id = style_id_for(maps.character, id);
    if (!word_id) continue;
    if (character_cuts.contains(id)) {
      write_style(x, document, options, "character", *word_id, style_id_for(maps.names, id).value_or(style.name),
                  standing_alone(style), std::nullopt, false);
      continue;
    }
    std::optional<std::string_view> based_on;
    if (style.based_on && *style.based_on != kNoCharacterStyle) based_on = style_id_for(maps.character, *style.based_on);
    write_style(x, document, options, "character", *word_id, style_id_for(maps.names, id).value_or(style.name), style,
                based_on, false);
  }
  x.open("w:style", {{"w:type", "table"}, {"w:styleId", "TableGrid"}});
  x.empty("w:name", {{"w:val", "Table Grid"}}).open("w:tblPr").open("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
    x.empty(side, {{"w:val", "single"}, {"w:sz", "4"}, {"w:space", "0"}, {"w:color", "auto"}});
  x.close("w:tblBorders").close("w:tblPr").close("w:style");
  x.close("w:styles");
  return x.take();
}

}  // namespace docx
