/*
 * Writes the designmap, the root part of an IDML package, which holds the Document element, the
 * references to the other parts and the objects stored in the root itself, such as languages,
 * layers, sections, text variables, hyperlinks and bookmarks. write_idml_designmap calls the
 * writers in a fixed order on one XML writer and returns the finished bytes. Each writer closes
 * the elements it opens; a missing end_element would nest what follows in the wrong parent.
 * Hyperlinks, bookmarks and article members are tested against sets of written ids before they
 * refer to anything, so those sets have to be complete first. The sorting, topic and id-set
 * functions at the end are shared with other writers, and collect_topic_references has to build
 * the same topic names as write_index_topic.
 */
#include "indd/idml/designmap.h"

#include <algorithm>
#include <array>

#include "indd/error.h"
#include "indd/idml/attrs.h"
#include "indd/idml/elements.h"
#include "indd/idml/format.h"
#include "indd/idml/item_common.h"
#include "indd/idml/pages.h"
#include "indd/idml/values.h"

namespace indd {
namespace {

// Extends the parent's Self, so nested topics chain: index "u1a" with topic Fruit and subtopic
// Apple gives "u1aTopicnFruit" and "u1aTopicnFruitTopicnApple". The topic writer and the page
// reference table both use it, which keeps the two in step.
std::string topic_self(std::string_view parent_self, const InddIndexTopic& topic) {
  return std::string(parent_self) + "Topicn" + topic.name;
}

// Rank for sort_destinations: pages first, web addresses next, then external pages and text
// destinations together.
int destination_group(DestinationKind kind) {
  switch (kind) {
    case DestinationKind::Page: return 0;
    case DestinationKind::Url: return 1;
    default: return 2;
  }
}

// Writes a bookmark and, nested within it, its children. A bookmark whose destination can't be
// found or isn't written is left out before it is marked as written, and its children are not
// visited from here.
void write_bookmark_at(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddBookmark& bookmark,
                       const std::unordered_set<uint32_t>& anchored_destinations, uint32_t depth,
                       std::unordered_set<uint32_t>& written) {
  const auto& destinations = ctx.document.hyperlink_url_destinations;
  auto destination = std::ranges::find_if(
      destinations, [&](const InddHyperlinkDestination& d) { return d.id == bookmark.destination_id; });
  if (destination == destinations.end()) return;
  bool in_text = destination->kind == DestinationKind::Text || destination->kind == DestinationKind::Paragraph;
  // A text destination is written with the story that anchors it, so without an anchor the
  // Destination attribute would name an element that doesn't exist.
  if (in_text && !anchored_destinations.contains(destination->id)) return;
  // A bookmark listed under several parents (or under itself) is written once.
  if (!written.insert(bookmark.id).second) return;
  writer.start_element("Bookmark");
  writer.attr("Self", "u" + hex_lower(bookmark.id));
  writer.attr("Name", bookmark.name);
  writer.attr("Destination", destination_self_id(*destination));
  // Bounds the recursion on a long chain. The outermost bookmark has depth 0, so one at depth 64
  // is still written but without its children; child ids that match no bookmark are passed over.
  if (depth < 64)
    for (uint32_t child : bookmark.children)
      if (auto found = ctx.document.bookmarks.find(child); found != ctx.document.bookmarks.end())
        write_bookmark_at(ctx, writer, found->second, anchored_destinations, depth + 1, written);
  writer.end_element();
}


void write_reference(IdmlXmlWriter& w, std::string_view element, std::string_view src) {
  w.start_element(element);
  w.attr("src", src);
  w.end_element();
}

// (major, minor) of the document's own version, or of its alternate version when it has one.
std::pair<uint32_t, uint32_t> effective_version(const InddDocument& doc) {
  return doc.version_pair ? *doc.version_pair : std::pair{doc.major_version, doc.minor_version};
}

constexpr std::string_view kHyphenationLanguages[] = {
    "Albanian", "Arabic", "Byelorussian", "Chinese: Hong Kong", "Chinese: Simplified", "Chinese: Taiwan",
    "Chinese: Traditional", "Icelandic", "Japanese", "Korean", "Neutral", "Vietnamese", "cy_GB", "en_US+Medical",
    "eu_ES", "fo_FO", "fy_NL", "ga_IE", "gl_ES", "gv_GB", "ko_KR", "la_VA", "lb_LU", "mk_MK", "mn_MN", "ms_MY",
    "ne_NE", "oc_FR", "sr_RS", "sr_RS-Cyr", "sr_RS-Lat", "tk_TM", "uz_UZ"};
// The hyphenation list without Arabic, Vietnamese, en_US+Medical and ko_KR. The two lists must
// stay separate, since those languages are treated differently for spelling and for hyphenation.
constexpr std::string_view kSpellingLanguages[] = {
    "Albanian", "Byelorussian", "Chinese: Hong Kong", "Chinese: Simplified", "Chinese: Taiwan",
    "Chinese: Traditional", "Icelandic", "Japanese", "Korean", "Neutral", "cy_GB", "eu_ES", "fo_FO", "fy_NL",
    "ga_IE", "gl_ES", "gv_GB", "la_VA", "lb_LU", "mk_MK", "mn_MN", "ms_MY", "ne_NE", "oc_FR", "sr_RS",
    "sr_RS-Cyr", "sr_RS-Lat", "tk_TM", "uz_UZ"};

// The neutral language has a fixed key of its own, "$ID/[No Language]"; other names just take the
// "$ID/" prefix. The primary and sublanguage names in write_languages follow the same rule.
std::string language_idml_name(std::string_view name) {
  return name == "Neutral" ? std::string("$ID/[No Language]") : "$ID/" + std::string(name);
}

void write_languages(IdmlXmlWriter& w, const InddDocument& doc) {
  std::vector<const InddLanguage*> languages;
  for (const InddLanguage& l : doc.languages) languages.push_back(&l);
  // Sorts pointers and leaves the document's own list alone. The sort is stable, so languages with
  // equal keys keep their stored order.
  std::ranges::stable_sort(languages, [](const auto* a, const auto* b) { return a->order_key < b->order_key; });
  for (const InddLanguage* l : languages) {
    std::string name = language_idml_name(l->name);
    w.start_element("Language");
    w.attr("Self", "Language/" + escape_self_name(name));
    w.attr("Name", name);
    // Quotes come from the first source that applies: the stored pair, the keyed defaults, then
    // fixed marks for a few names. Once a defaults entry exists, the fixed marks are not tried
    // even if it lacks a quote attribute. Languages that match none of these get no quote
    // attributes.
    if (l->quotes) {
      w.attr("SingleQuotes", l->quotes->first);
      w.attr("DoubleQuotes", l->quotes->second);
    } else if (auto defaults = keyed_element_values("Language", name)) {
      for (const char* quotes : {"SingleQuotes", "DoubleQuotes"})
        if (const std::string* v = defaults->attribute(quotes)) w.attr(quotes, *v);
    } else if (l->name == "Romanian") {
      w.attr("SingleQuotes", "\u201A\u2019");
      w.attr("DoubleQuotes", "\u201E\u201D");
    } else if (l->name == "Korean" || l->name == "Japanese" || l->name == "Hebrew") {
      w.attr("SingleQuotes", "''");
      w.attr("DoubleQuotes", "\"\"");
    }
    w.attr("PrimaryLanguageName", l->primary_name == "Neutral" ? "$ID/[No Language]" : "$ID/" + l->primary_name);
    w.attr("SublanguageName", l->sublanguage_name == "Neutral" ? "$ID/[No Language]" : "$ID/" + l->sublanguage_name);
    w.attr("Id", std::to_string(l->id));
    if (l->vendors) {
      // The stored pair has spelling first, while the output has hyphenation first, so take care
      // not to swap the two calls. A vendor for which no text is returned leaves its attribute
      // out.
      const auto& [spelling, hyphenation] = *l->vendors;
      if (auto v = language_vendor_text(*l, hyphenation.kind, hyphenation.vendor, kHyphenationLanguages))
        w.attr("HyphenationVendor", *v);
      if (auto v = language_vendor_text(*l, spelling.kind, spelling.vendor, kSpellingLanguages))
        w.attr("SpellingVendor", *v);
    }
    w.end_element();
  }
}

void write_cjk_sets(IdmlXmlWriter& w, const InddDocument& doc) {
  // Two passes over the same list put the kinsoku tables before the mojikumi tables whatever their
  // stored order. A set of another kind is not written.
  for (uint8_t kind : {0, 1}) {
    const char* element = kind == 0 ? "KinsokuTable" : "MojikumiTable";
    for (const InddCjkSet& set : doc.cjk_rule_tables) {
      if (set.kind != kind) continue;
      std::string name = set.built_in ? "$ID/" + set.name : set.name;
      w.start_element(element);
      w.attr("Self", std::string(element) + "/" + escape_self_name(name));
      w.attr("Name", name);
      if (set.kinsoku_chars) {
        const auto& chars = *set.kinsoku_chars;
        // The attributes use slots 0, 1, 3 and 4. Slot 2 has no attribute here, so the indexes
        // must not be closed up.
        w.attr("CantBeginLineChars", chars[0]);
        w.attr("CantEndLineChars", chars[1]);
        w.attr("HangingPunctuationChars", chars[3]);
        w.attr("CantBeSeparatedChars", chars[4]);
      }
      if (set.mojikumi) {
        // 0 means that the set is based on nothing. Another number becomes part of a lookup key, 3
        // giving "kMojikumiDefaultName3", and the attribute is left out when that key is unknown.
        if (set.mojikumi->based_on == 0)
          w.attr("BasedOnMojikumiSet", "Nothing");
        else if (auto based = kinsoku_mojikumi_name("kMojikumiDefaultName" + std::to_string(set.mojikumi->based_on)))
          w.attr("BasedOnMojikumiSet", *based);
        // Both wrapper elements are written even when the set has no overrides, so the list may be
        // empty but is present.
        w.start_element("Properties");
        w.start_element("OverrideMojikumiAkiList");
        for (const InddMojikumiAki& aki : set.mojikumi->overrides) {
          w.start_element("OverrideMojikumiAkiType");
          w.attr("TargetMojikumiClass", std::to_string(aki.target_class));
          w.attr("SideMojikumiClass", std::to_string(aki.side_class));
          w.attr("SideIsAfterTarget", bool_text(aki.side_is_after_target));
          w.attr("Minimum", format_number(aki.minimum));
          w.attr("Desired", format_number(aki.desired));
          w.attr("Maximum", format_number(aki.maximum));
          w.attr("CompressionPriority", std::to_string(aki.compression_priority));
          w.attr("AkiDoesNotFloat", bool_text(aki.aki_does_not_float));
          w.end_element();
        }
        w.end_element();
        w.end_element();
      }
      w.end_element();
    }
  }
}

// Motion preset contents as CDATA, split so that "]]>" never closes a section early.
void write_split_cdata(IdmlXmlWriter& w, std::string_view text) {
  // The terminator is cut between "]]" and ">", so "a]]>b" is written as the three sections "a]]",
  // ">" and "b", which read back as the same text.
  size_t start = 0;
  for (size_t at = text.find("]]>"); at != std::string_view::npos; at = text.find("]]>", start)) {
    w.cdata(std::string(text.substr(start, at - start)) + "]]");
    w.cdata(">");
    start = at + 3;
  }
  // Text that ends in "]]>" leaves nothing over here, and empty text writes no section at all.
  if (start < text.size()) w.cdata(text.substr(start));
}

// Drops U+FFFE and U+FFFF, which XML 1.0 does not allow in a document, not even inside CDATA.
// Other bytes are copied unchanged.
std::string without_nonchars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
    if (i + 2 < text.size() && static_cast<uint8_t>(text[i]) == 0xEF && static_cast<uint8_t>(text[i + 1]) == 0xBF &&
        (static_cast<uint8_t>(text[i + 2]) == 0xBE || static_cast<uint8_t>(text[i + 2]) == 0xBF)) {
      // Two bytes are skipped here and the third by the loop's own step.
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Ranges give page positions, not uids, so pages has to list the pages of the same spreads in the
// same order for PageStart to name the right page.
void write_sections(IdmlWriteContext& ctx, IdmlXmlWriter& w) {
  const InddDocument& doc = ctx.document;
  std::vector<uint32_t> pages = page_uids(doc.spreads);
  std::vector<SectionRange> ranges = section_page_ranges(doc);
  for (size_t n = 0; n < ranges.size(); ++n) {
    const InddSection& section = *ranges[n].section;
    w.start_element("Section");
    w.attr("Self", uid_ref(section.uid));
    w.attr("Length", std::to_string(ranges[n].count));
    w.attr("Name", section.name);
    w.attr("ContinueNumbering", bool_text(section.continue_numbering));
    w.attr("IncludeSectionPrefix", bool_text(section.include_section_prefix));
    w.attr("Marker", section.marker);
    // A section that starts behind the last page gets no PageStart; the test also guards the
    // index.
    if (ranges[n].first < pages.size()) w.attr("PageStart", uid_ref(pages[ranges[n].first]));
    if (doc.major_version >= 8 && section.alternate_layout) {
      // The lengths run parallel to the section ranges and are read by the same n; a section
      // without an entry gets 0.
      uint32_t length = n < ctx.alternate_layout_lengths.size() ? ctx.alternate_layout_lengths[n] : 0;
      w.attr("AlternateLayoutLength", std::to_string(length));
      w.attr("AlternateLayout",
             section.alternate_layout_built_in ? "$ID/" + *section.alternate_layout : *section.alternate_layout);
    }
    // Names that this function decides on itself. They block the defaults below even where the
    // attribute was left out above, as with a missing PageStart. Only the names are compared, so
    // the values stay empty.
    AttrPairs set = {{"Self", ""}, {"Length", ""}, {"Name", ""}, {"ContinueNumbering", ""},
                     {"IncludeSectionPrefix", ""}, {"Marker", ""}, {"PageStart", ""},
                     {"AlternateLayoutLength", ""}, {"AlternateLayout", ""}};
    if (auto defaults = lookup_element_values("Values", "Section", doc.major_version))
      for (const auto& [name, value] : defaults->attributes)
        if (name != "Present" && std::ranges::none_of(set, [&](const auto& a) { return a.first == name; }))
          w.attr(name, value);
    // A start number is written only when the section does not continue the numbering of the one
    // before.
    if (!section.continue_numbering) w.attr("PageNumberStart", std::to_string(section.page_number_start));
    w.attr("SectionPrefix", section.name);
    // A style code without a name leaves out the whole Properties element and not just its text.
    if (auto style = page_number_style_name(section.page_number_style)) {
      w.start_element("Properties");
      w.start_element("PageNumberStyle");
      w.attr("type", "enumeration");
      w.content_text(*style);
      w.end_element();
      w.end_element();
    }
    w.end_element();
  }
}

// Replaces a localized "unknown user" name by the key "$ID/Unknown User Name". The language is
// inferred from the name of the black swatch, so the table below must keep the order of
// black_swatch_names.
void write_document_users(IdmlWriteContext& ctx, IdmlXmlWriter& w) {
  static constexpr std::array<std::string_view, 11> kUnknownUser = {
      "Unknown User Name", "Nom d'utilisateur inconnu", "Unbekannter Benutzername", "Onbekende gebruikersnaam",
      "Nome ut. sconosciuto", "알 수 없는 사용자 이름", "不明なユーザー名", "不明的使用者名稱",
      "Neznámé jméno uživatele", "Nome de usuário desconhecido", "Неизвестное имя пользователя"};
  uint8_t language = swatch_name_language(ctx.document);
  const auto& users = ctx.document.document_users;
  for (size_t i = 0; i < users.size(); ++i) {
    const InddDocumentUser& user = users[i];
    bool unknown = false;
    // With a known language the name is compared with that language's text, and code 7 accepts a
    // second spelling. With no swatch name at all (255) the user's kind decides. Code 11, an
    // unlisted swatch name, matches neither test, and the name is written as stored.
    if (language <= 10)
      unknown = user.name == kUnknownUser[language] || (language == 7 && user.name == "未知用户名");
    else if (language == 255)
      unknown = user.kind == 2;
    w.start_element("DocumentUser");
    // The number is the position in hexadecimal, so the eleventh user is "dDocumentUsera".
    w.attr("Self", "dDocumentUser" + hex_lower(i));
    w.attr("UserName", unknown ? "$ID/Unknown User Name" : user.name);
    w.end_element();
  }
}

void write_layers(IdmlWriteContext& ctx, IdmlXmlWriter& w) {
  for (const InddLayer& layer : ctx.document.layers) {
    w.start_element("Layer");
    // Attributes are gathered in a list first, so that the defaults can fill in names the layer
    // did not set without writing one twice.
    AttrPairs attrs = {{"Self", uid_ref(layer.uid)}, {"Name", layer.name}, {"Visible", bool_text(layer.visible)},
                       {"Locked", bool_text(layer.locked)}};
    std::optional<IdmlElement> color;
    // Without this data the four flags are not taken from the record, whose values would mean
    // nothing; they appear only if the layer defaults supply them.
    if (layer.has_color_data) {
      attrs.insert(attrs.end(), {{"IgnoreWrap", bool_text(layer.ignore_wrap)},
                                 {"LockGuides", bool_text(layer.lock_guides)},
                                 {"UI", bool_text(layer.ui)},
                                 {"Printable", bool_text(layer.printable)}});
      if (layer.color) color = ui_color_element("LayerColor", layer.color->red, layer.color->green, layer.color->blue);
    }
    for (const auto& [name, value] : ctx.element_values("Layer"))
      if (std::ranges::none_of(attrs, [&](const auto& a) { return a.first == name; })) attrs.emplace_back(name, value);
    for (const auto& [name, value] : attrs) w.attr(name, value);
    // The color waits until here because attributes have to be written before the first child
    // element.
    if (color) {
      w.start_element("Properties");
      color->write(w);
      w.end_element();
    }
    w.end_element();
  }
}

void write_color_groups(IdmlWriteContext& ctx, IdmlXmlWriter& w) {
  auto [major, minor] = ctx.dom_pair();
  // Before DOM version 11.3 a group is identified by its id, from 11.3 on by its name. The Self of
  // its swatches below starts with the id in both cases.
  bool id_self = major < 11 || (major == 11 && minor < 3);
  const auto& groups = ctx.document.color_groups;
  for (size_t i = 0; i < groups.size(); ++i) {
    const InddColorGroup& group = groups[i];
    std::string id = uid_ref(group.id);
    w.start_element("ColorGroup");
    w.attr("Self", id_self ? id : "ColorGroup/" + escape_self_name(group.name));
    w.attr("Name", group.name);
    // The first group in the list is taken as the root, so the order of color_groups matters.
    w.attr("IsRootColorGroup", bool_text(i == 0));
    for (size_t j = 0; j < group.swatch_ids.size(); ++j) {
      auto swatch = ctx.document.reference_names.find(group.swatch_ids[j]);
      // A swatch without a reference name is left out, but j still counts it. With the second of
      // three missing, the Self values end in 0 and 2.
      if (swatch == ctx.document.reference_names.end()) continue;
      w.start_element("ColorGroupSwatch");
      w.attr("Self", id + "ColorGroupSwatch" + hex_lower(j));
      w.attr("SwatchItemRef", swatch->second);
      w.end_element();
    }
    w.end_element();
  }
}

// written has to hold the uids of the page items that are written. A member outside it would make
// ItemRef point nowhere, so it is dropped with a warning, while the article itself is kept even if
// it ends up empty.
void write_articles(IdmlWriteContext& ctx, IdmlXmlWriter& w, const std::unordered_set<uint32_t>& written) {
  for (const InddArticle& article : ctx.document.articles) {
    std::string self = uid_ref(article.uid);
    w.start_element("Article");
    w.attr("Self", self);
    w.attr("Name", article.name);
    w.attr("ArticleExportStatus", "true");
    size_t n = 0;
    for (uint32_t member : article.members) {
      if (!written.contains(member)) {
        ctx.warn("article " + std::to_string(article.uid) + ": member " + std::to_string(member) +
                 " left out: not written");
        continue;
      }
      w.start_element("ArticleMember");
      // n advances for written members only, so the numbering has no gaps, unlike that of the
      // color group swatches.
      w.attr("Self", self + "ArticleMember" + std::to_string(n++));
      w.attr("ItemRef", uid_ref(member));
      w.end_element();
    }
    w.end_element();
  }
}


// Stored texts before and after a variable's value keep an ideographic space as "^(".
std::string variable_affix(std::string_view text) {
  std::string out;
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  size_t at = 0;
  // Steps by 3 because the ideographic space takes three bytes in UTF-8. "A", that space and "B"
  // give "A^(B"; text without one is returned whole by the last line.
  for (size_t hit; (hit = text.find(kIdeographicSpace, at)) != std::string_view::npos; at = hit + 3)
    out.append(text.substr(at, hit - at)).append("^(");
  return out.append(text.substr(at));
}

// Wraps the text in Properties and Contents. For empty text the Contents element is still written
// with its type, so the value reads as an empty string and not as a missing one.
void write_string_contents(IdmlXmlWriter& w, std::string_view text) {
  w.start_element("Properties");
  w.start_element("Contents");
  w.attr("type", "string");
  if (!text.empty()) w.content_text(text);
  w.end_element();
  w.end_element();
}

// A variable preference written without stored settings, when the variable asks for its defaults.
void write_default_variable_preference(IdmlXmlWriter& w, std::string_view type) {
  // Custom text keeps its value in child elements, so it can't go through the attribute list used
  // for the other types. A type not named in this function writes nothing.
  if (type == "CustomTextType") {
    w.start_element("CustomTextVariablePreference");
    write_string_contents(w, "");
    w.end_element();
    return;
  }
  AttrPairs attrs;
  std::string_view element;
  if (type == "FileNameType") {
    element = "FileNameVariablePreference";
    attrs = {{"TextBefore", ""}, {"IncludePath", "false"}, {"IncludeExtension", "false"}, {"TextAfter", ""}};
  } else if (type == "LastPageNumberType") {
    element = "PageNumberVariablePreference";
    attrs = {{"TextBefore", ""}, {"Format", "Current"}, {"TextAfter", ""}, {"Scope", "SectionScope"}};
  } else if (type == "LiveCaptionType") {
    element = "CaptionMetadataVariablePreference";
    attrs = {{"TextBefore", ""}, {"MetadataProviderName", "$ID/#LinkInfoNameStr"}, {"TextAfter", ""}};
  } else {
    return;
  }
  w.start_element(element);
  for (const auto& [name, value] : attrs) w.attr(name, value);
  w.end_element();
}

void write_designmap_text_variables(IdmlXmlWriter& w, const IdmlWriteContext& ctx) {
  static constexpr CodeName kTypes[] = {
      {51873, "OutputDateType"},         {51875, "CustomTextType"},          {51878, "FileNameType"},
      {51880, "LastPageNumberType"},     {51881, "ChapterNumberType"},       {51882, "MatchParagraphStyleType"},
      {51883, "ModificationDateType"},   {51884, "CreationDateType"},        {51885, "MatchCharacterStyleType"},
      {51893, "XrefPageNumberType"},     {51894, "XrefChapterNumberType"},   {51904, "LiveCaptionType"}};
  std::vector<const InddTextVariable*> variables;
  for (const InddTextVariable& v : ctx.document.text_variables) variables.push_back(&v);
  // Sorted by the stored name, before escaping. The type name looked up for each variable then
  // decides which preference element follows.
  for (const InddTextVariable* v : sort_text_variables(std::move(variables))) {
    std::string name = escape_idml_text(v->name);
    w.start_element("TextVariable");
    w.attr("Self", "dTextVariablen" + name);
    w.attr("Name", name);
    // An unknown code gives an empty type: VariableType is left out, and no preference branch
    // below matches it.
    std::string_view type = table_name(kTypes, v->type_code) ? table_name(kTypes, v->type_code) : "";
    if (!type.empty()) w.attr("VariableType", type);
    const auto& settings = v->settings;
    bool date = type == "OutputDateType" || type == "ModificationDateType" || type == "CreationDateType";
    bool match_paragraph = type == "MatchParagraphStyleType";
    if (type == "ChapterNumberType" && settings) {
      w.start_element("ChapterNumberVariablePreference");
      w.attr("TextBefore", variable_affix(settings->text_before));
      // Code 0 and 19477 are the two with a known format name; for another code the attribute is
      // missing and the rest is still written.
      if (settings->code == 0) w.attr("Format", "Current");
      if (settings->code == 19477) w.attr("Format", "Arabic");
      w.attr("TextAfter", variable_affix(settings->text_after));
      w.end_element();
    } else if (date) {
      w.start_element("DateVariablePreference");
      // Stored settings give the affix text. With the defaults flag alone the attribute is present
      // but empty, and with neither it is left out. Format does not depend on this and is written
      // in all three cases.
      if (settings || v->defaults_flag) w.attr("TextBefore", settings ? variable_affix(settings->text_before) : "");
      w.attr("Format", v->format);
      if (settings || v->defaults_flag) w.attr("TextAfter", settings ? variable_affix(settings->text_after) : "");
      w.end_element();
    } else if (type == "CustomTextType" && !v->format.empty()) {
      w.start_element("CustomTextVariablePreference");
      write_string_contents(w, v->format);
      w.end_element();
    } else if (match_paragraph || type == "MatchCharacterStyleType") {
      w.start_element(match_paragraph ? "MatchParagraphStylePreference" : "MatchCharacterStylePreference");
      if (settings || v->defaults_flag) {
        w.attr("TextBefore", settings ? variable_affix(settings->text_before) : "");
        w.attr("TextAfter", settings ? variable_affix(settings->text_after) : "");
      }
      // A variable without an applied style passes has_style as false and so refers to the
      // built-in default style of its kind.
      w.attr(match_paragraph ? "AppliedParagraphStyle" : "AppliedCharacterStyle",
             style_self_ref(ctx, v->applied_style.has_value(), v->applied_style.value_or(0), match_paragraph));
      // Strategy codes above 1 have no name here. They count as unknown, which also leaves out
      // DeleteEndPunctuation unless the defaults flag asks for it.
      bool known_strategy = settings && settings->search_strategy <= 1;
      if (known_strategy) w.attr("SearchStrategy", settings->search_strategy == 0 ? "FirstOnPage" : "LastOnPage");
      if (settings && (settings->code == 0 || settings->code == 51913)) w.attr("ChangeCase", "None");
      if (settings && settings->code == 51920) w.attr("ChangeCase", "Sentencecase");
      if (v->defaults_flag || known_strategy) w.attr("DeleteEndPunctuation", "false");
      w.end_element();
    } else if (v->defaults_flag) {
      write_default_variable_preference(w, type);
    }
    w.end_element();
  }
}

void write_designmap_cross_reference_formats(IdmlXmlWriter& w, const IdmlWriteContext& ctx) {
  static constexpr CodeName kBlocks[] = {{0, "CustomStringBuildingBlock"},   {3, "PageNumberBuildingBlock"},
                                         {4, "FullParagraphBuildingBlock"},  {5, "ParagraphNumberBuildingBlock"},
                                         {6, "ParagraphTextBuildingBlock"},  {7, "BookmarkNameBuildingBlock"}};
  for (const auto& [key, format] : ctx.document.cross_reference_formats) {
    std::string self = uid_ref(format.id);
    w.start_element("CrossReferenceFormat");
    w.attr("Self", self);
    w.attr("Name", format.name);
    if (format.character_style == 0) w.attr("AppliedCharacterStyle", "n");
    for (size_t j = 0; j < format.building_blocks.size(); ++j) {
      const InddBuildingBlock& block = format.building_blocks[j];
      const char* type = table_name(kBlocks, block.kind_code);
      // A block of unknown kind is skipped, but j still counts it, so the Self of the blocks after
      // it keeps their stored position.
      if (!type) continue;
      w.start_element("BuildingBlock");
      w.attr("Self", self + "BuildingBlock" + std::to_string(j));
      w.attr("BlockType", type);
      if (block.defaults_flag) w.attr("AppliedCharacterStyle", "n");
      w.attr("CustomText", block.builtin ? "$ID/" + block.custom_text : block.custom_text);
      // The delimiter pair follows the defaults flag, as the style attribute above does; without
      // the flag these attributes do not appear.
      if (block.defaults_flag) {
        w.attr("AppliedDelimiter", "$ID/");
        w.attr("IncludeDelimiter", "false");
      }
      w.end_element();
    }
    w.end_element();
  }
}

void write_designmap_bullets(IdmlXmlWriter& w, const IdmlWriteContext& ctx) {
  static constexpr std::array<const char*, 3> kCharacterTypes = {"UnicodeOnly", "UnicodeWithFont", "GlyphWithFont"};
  const auto& bullets = ctx.document.bullets;
  for (size_t i = 0; i < bullets.size(); ++i) {
    const InddBullet& bullet = bullets[i];
    // Guards the index into kCharacterTypes below. Skipped bullets still use up their position, so
    // the Self numbers may have gaps.
    if (bullet.character_type >= kCharacterTypes.size()) continue;
    std::string font = "$ID/";
    // Family 0 means that no font is set and is written as a bare "$ID/". A nonzero family that
    // can't be found drops the whole bullet, since its font could not be named.
    if (bullet.font_family != 0) {
      auto family = ctx.document.font_families.find(bullet.font_family);
      if (family == ctx.document.font_families.end()) continue;
      font = id_string(ctx.document, family->second).first;
    }
    w.start_element("ABullet");
    w.attr("Self", "dABullet" + hex_lower(i));
    w.attr("CharacterType", kCharacterTypes[bullet.character_type]);
    w.attr("CharacterValue", std::to_string(bullet.character_value));
    write_idml_properties(
        w, {{"BulletsFont", IdmlValue{"string", std::move(font)}},
            {"BulletsFontStyle",
             IdmlValue{"string", bullet.built_in_font_style ? "$ID/" + bullet.font_style : bullet.font_style}}});
    w.end_element();
  }
}

void write_designmap_indexing_sort_options(IdmlXmlWriter& w, const IdmlWriteContext& ctx) {
  static constexpr std::pair<std::string_view, std::string_view> kHeaders[] = {
      {"IDX_Basic", "BasicLatin"},           {"IDX_Czech", "Czech"},
      {"IDX_Spanish", "Spanish"},            {"IDX_Russian", "Russian"},
      {"IDX_AllHira", "HiraganaAll"},        {"IDX_ChinesePinyin", "ChinesePinyin"},
      {"IDX_ChineseStroke", "ChineseStrokeCount"}, {"IDX_KoreanConsonant", "KoreanConsonant"}};
  const auto& options = ctx.document.index_sort_options;
  for (size_t i = 0; i < options.size(); ++i) {
    const InddIndexSortOption& option = options[i];
    w.start_element("IndexingSortOption");
    w.attr("Self", "dIndexingSortOptionn" + option.name);
    w.attr("Name", "$ID/" + option.name);
    w.attr("Include", bool_text(option.include));
    // Priority is the position in the stored list, so that list must already be in the order of
    // precedence.
    w.attr("Priority", std::to_string(i));
    // A listed header gives its type name. A header equal to the option's own name gives
    // "Nothing", and one that is neither leaves the attribute out, so the three cases stay
    // distinguishable.
    if (option.header) {
      auto header = std::ranges::find_if(kHeaders, [&](const auto& h) { return h.first == *option.header; });
      if (header != std::end(kHeaders))
        w.attr("HeaderType", header->second);
      else if (*option.header == option.name)
        w.attr("HeaderType", "Nothing");
    }
    w.end_element();
  }
}

// ViewSetting, ViewPercentage and the rest of a page or external-page destination.
void write_view_attrs(IdmlXmlWriter& w, const InddHyperlinkDestination& d) {
  // Codes other than 0 and 1 write no ViewSetting. The zoom is stored as a factor and written in
  // percent, 0.75 as 75.
  if (d.view_setting == 0) w.attr("ViewSetting", "Fixed");
  if (d.view_setting == 1) w.attr("ViewSetting", "FitWindow");
  if (d.zoom) w.attr("ViewPercentage", format_number(*d.zoom * 100));
}

// One exact value is written in exponent form and not passed to format_number. The comparison is
// exact, so a bound merely close to it is formatted as a number.
std::string view_bound_text(double value) { return value == 1e256 ? "1e+256" : format_number(value); }

// Works in four steps that build on one another: destinations, page item sources, hyperlinks,
// bookmarks. The hyperlink step needs the finished lists of destinations and sources, so the steps
// can't be reordered.
void write_designmap_hyperlinks(IdmlXmlWriter& w, const IdmlWriteContext& ctx,
                                const std::unordered_set<uint32_t>& written_items) {
  const InddDocument& doc = ctx.document;
  std::unordered_set<uint32_t> anchored = anchored_destination_ids(doc);
  std::vector<const InddHyperlinkDestination*> destinations;
  for (const InddHyperlinkDestination& d : doc.hyperlink_url_destinations) {
    bool in_text = d.kind == DestinationKind::Text || d.kind == DestinationKind::Paragraph;
    // Anchored text destinations stay in the list although they are not written here, because the
    // hyperlinks further down look up their destination in it.
    if (!in_text || anchored.contains(d.id)) destinations.push_back(&d);
  }
  destinations = sort_destinations(std::move(destinations));

  for (const InddHyperlinkDestination* d : destinations) {
    switch (d->kind) {
      case DestinationKind::Page:
        w.start_element("HyperlinkPageDestination");
        w.attr("Self", destination_self_id(*d));
        w.attr("Name", d->name);
        w.attr("NameManually", "true");
        w.attr("DestinationPage", uid_ref(d->page_id));
        write_view_attrs(w, *d);
        break;
      case DestinationKind::Url:
        w.start_element("HyperlinkURLDestination");
        w.attr("Self", destination_self_id(*d));
        w.attr("Name", d->name);
        w.attr("DestinationURL", d->url);
        break;
      case DestinationKind::ExternalPage:
        w.start_element("HyperlinkExternalPageDestination");
        w.attr("Self", destination_self_id(*d));
        // Built from the path and the page number counted from 1: path "a.indd" with page index 0
        // gives "a.indd - Page 1 [Fixed]". Other views, or a missing path, leave the name out.
        if (d->view_setting == 0 && d->document_path)
          w.attr("Name", *d->document_path + " - Page " + std::to_string(uint64_t{d->page_index} + 1) + " [Fixed]");
        // The index counts from 0 and is written from 1. It is widened before the addition, so
        // that the highest value of a narrower type doesn't wrap to 0.
        w.attr("DestinationPageIndex", std::to_string(uint64_t{d->page_index} + 1));
        write_view_attrs(w, *d);
        break;
      // continue leaves the switch and goes on with the next destination. No element has been
      // opened at this point, so the shared attributes and the end_element below must not run.
      default: continue;  // text destinations are written with their stories
    }
    w.attr("Hidden", bool_text(d->hidden));
    if (d->unique_key) w.attr("DestinationUniqueKey", std::to_string(*d->unique_key));
    // The bounds are stored in another order than they are written, so each attribute picks its
    // index. URL destinations get no bounds even if some are stored.
    if (d->kind != DestinationKind::Url && d->view_bounds) {
      const Rect& b = *d->view_bounds;  // left, top, right, bottom
      w.start_element("Properties");
      w.start_element("ViewBounds");
      w.attr("Top", view_bound_text(b[1]));
      w.attr("Left", view_bound_text(b[0]));
      w.attr("Bottom", view_bound_text(b[3]));
      w.attr("Right", view_bound_text(b[2]));
      w.end_element();
      w.end_element();
    }
    w.end_element();
  }

  // Collects the ids that a hyperlink may name as its source: text ranges in the stories that
  // belong to a known hyperlink object, and the page item sources written just below.
  std::unordered_set<uint32_t> sources;
  for (const InddStory& story : doc.story_records)
    for (const HyperlinkSourceRange& range : story.hyperlink_sources)
      if (doc.hyperlink_objects.contains(range.source)) sources.insert(range.source);
  for (const InddHyperlinkPageItemSource& source : doc.hyperlink_page_item_sources) {
    // A source whose page item isn't written is left out and not added to sources, so the
    // hyperlinks that use it are dropped as well.
    if (!written_items.contains(source.source_page_item_id)) continue;
    w.start_element("HyperlinkPageItemSource");
    w.attr("Self", uid_ref(source.id));
    w.attr("Name", source.name);
    w.attr("SourcePageItem", uid_ref(source.source_page_item_id));
    w.attr("Hidden", bool_text(source.hidden));
    w.end_element();
    sources.insert(source.id);
  }

  std::vector<const InddHyperlink*> hyperlinks;
  for (const InddHyperlink& h : doc.hyperlinks) hyperlinks.push_back(&h);
  for (const InddHyperlink* h : sort_hyperlinks(std::move(hyperlinks))) {
    std::optional<std::string> destination;
    // A hyperlink marked as having no destination is still written, just without a Destination
    // element. Otherwise the destination must be found among those kept above.
    if (!h->no_destination) {
      const InddHyperlinkDestination* found = nullptr;
      // A stored id decides alone, and the key is tried only when there is no id. With neither,
      // nothing matches: two missing keys are not taken as equal. The first hit wins, so the
      // sorted order of destinations matters for repeated keys.
      for (const InddHyperlinkDestination* d : destinations)
        if (h->destination_id ? d->id == *h->destination_id
                              : h->destination_key && d->unique_key == h->destination_key) {
          found = d;
          break;
        }
      if (found)
        destination = destination_self_id(*found);
      else if (h->destination_kind_code == 2000)
        destination = "n";
      else
        continue;
    }
    // Source 0 or a source that was not collected above would leave a reference to nothing, so the
    // hyperlink is skipped before its element is opened.
    if (h->source_id == 0 || !sources.contains(h->source_id)) continue;
    w.start_element("Hyperlink");
    w.attr("Self", uid_ref(h->id));
    w.attr("Name", h->name);
    w.attr("Source", uid_ref(h->source_id));
    if (h->border_flag) {
      w.attr("Visible", "false");
      // A highlight code other than 0 or 1 leaves the attribute out, while the remaining border
      // attributes are fixed values.
      if (h->highlight == 0) w.attr("Highlight", "None");
      if (h->highlight == 1) w.attr("Highlight", "Invert");
      w.attr("Width", "Thin");
      w.attr("BorderStyle", "Solid");
    }
    w.attr("Hidden", bool_text(h->hidden));
    if (h->destination_key) w.attr("DestinationUniqueKey", std::to_string(*h->destination_key));
    w.start_element("Properties");
    // Kind code 2004 gets the border attributes above but no border color.
    if (h->border_flag && h->destination_kind_code != 2004) {
      w.start_element("BorderColor");
      w.attr("type", "enumeration");
      w.content_text("Black");
      w.end_element();
    }
    if (destination) {
      w.start_element("Destination");
      w.attr("type", "object");
      w.content_text(*destination);
      w.end_element();
    }
    w.end_element();
    w.end_element();
  }

  // Shared by the top-level bookmarks, so one reachable from two of them is written under the
  // first. A bookmark counts as top-level when its parent id is not itself a bookmark; the others
  // are reached through their parents.
  std::unordered_set<uint32_t> written_bookmarks;
  for (const auto& [uid, bookmark] : doc.bookmarks)
    if (!doc.bookmarks.contains(bookmark.parent_id)) write_bookmark(ctx, w, bookmark, anchored, written_bookmarks);
}

void write_assignments(IdmlXmlWriter& w, const IdmlWriteContext& ctx) {
  if (ctx.document.assignment_ids.empty()) return;
  // An assignment consists of the defaults plus its own Self, so without defaults for this version
  // none are written, whatever ids the document lists.
  std::optional<IdmlElement> defaults = lookup_element_values("Values", "Assignment", ctx.document.major_version);
  if (!defaults) return;
  for (uint32_t id : ctx.document.assignment_ids) {
    // Copied for each id, because the Self put in front differs and must not pile up in the shared
    // defaults.
    IdmlElement assignment = *defaults;
    assignment.attributes.insert(assignment.attributes.begin(), {"Self", uid_ref(id)});
    assignment.write(w);
  }
}

}  // namespace

namespace {

IdmlElement typed_element(std::string name, std::string_view type, std::string text) {
  return IdmlElement{std::move(name), {{"type", std::string(type)}}, {}, std::move(text)};
}

// Properties as the last child, when it holds anything (or always, when asked).
void append_properties(IdmlElement& e, std::vector<IdmlElement> values, bool even_empty = false) {
  if (values.empty() && !even_empty) return;
  e.children.push_back(IdmlElement{"Properties", {}, std::move(values), std::nullopt});
}

}  // namespace

// Returns the element without writing it, so that a caller can still add to it. Without stored
// options it is built from fixed values throughout; with them, a code that has no known name or a
// missing block leaves its attribute or property out.
IdmlElement write_footnote_option(const IdmlWriteContext& ctx) {
  const InddDocument& doc = ctx.document;
  IdmlElement e{"FootnoteOption", {}, {}, std::nullopt};
  auto add = [&](std::string name, std::string value) { e.attributes.emplace_back(std::move(name), std::move(value)); };
  std::vector<IdmlElement> properties;
  const auto& options = doc.preferences.footnote_options;
  if (!options) {
    // EnableStraddling appears from major version 12 on, and the branch for stored options applies
    // the same limit.
    if (doc.major_version >= 12) add("EnableStraddling", "true");
    e.attributes.insert(e.attributes.end(),
                        {{"FootnoteTextStyle", "ParagraphStyle/$ID/NormalParagraphStyle"}, {"StartAt", "1"},
                         {"Prefix", ""}, {"Suffix", ""},
                         {"FootnoteMarkerStyle", "CharacterStyle/$ID/[No character style]"}, {"SeparatorText", "\t"},
                         {"SpaceBetween", "0"}, {"Spacer", "0"}, {"FootnoteMinimumFirstBaselineOffset", "0"},
                         {"EosPlacement", "false"}, {"NoSplitting", "false"}});
    // The two rules share their default values except for the width, 72 against 288. The prefix
    // makes the names, such as "RuleOn" and "ContinuingRuleOn".
    for (auto [prefix, width] : {std::pair{"Rule", "72"}, std::pair{"ContinuingRule", "288"}}) {
      std::string p = prefix;
      e.attributes.insert(e.attributes.end(), {{p + "On", "true"}, {p + "LineWeight", "1"}, {p + "Tint", "100"},
                                               {p + "GapTint", "100"}, {p + "LeftIndent", "0"}, {p + "Width", width},
                                               {p + "Offset", "0"}});
    }
    properties = {typed_element("FootnoteNumberingStyle", "enumeration", "Arabic"),
                  typed_element("RestartNumbering", "enumeration", "DontRestart"),
                  typed_element("ShowPrefixSuffix", "enumeration", "NoPrefixSuffix"),
                  typed_element("MarkerPositioning", "enumeration", "SuperscriptMarker")};
    for (std::string p : {"Rule", "ContinuingRule"}) {
      properties.push_back(typed_element(p + "Type", "object", "StrokeStyle/$ID/Solid"));
      properties.push_back(typed_element(p + "Color", "object", "Color/Black"));
      properties.push_back(typed_element(p + "GapColor", "object", "Swatch/None"));
    }
    append_properties(e, std::move(properties));
    return e;
  }
  const auto& layout = options->rule_block;
  if (doc.major_version >= 12 && layout && layout->straddling) add("EnableStraddling", bool_text(*layout->straddling));
  add("StartAt", std::to_string(options->start_at));
  add("Prefix", options->prefix);
  add("Suffix", options->suffix);
  // has_style is passed as true, so an id that matches no style falls back to the built-in one and
  // the attribute is present either way.
  add("FootnoteTextStyle", style_self_ref(ctx, true, options->text_style, true));
  add("FootnoteMarkerStyle", style_self_ref(ctx, true, options->marker_style, false));
  add("SeparatorText", options->separator_text);
  add("SpaceBetween", format_number(options->space_between));
  add("Spacer", format_number(options->spacer));
  if (layout) add("FootnoteMinimumFirstBaselineOffset", format_number(layout->minimum_first_baseline_offset));
  // Only codes 0 and 1 can be written as a boolean; another code leaves the attribute out.
  if (options->eos_placement <= 1) add("EosPlacement", bool_text(options->eos_placement == 1));
  // The rules the block holds, each with its attribute prefix.
  std::vector<std::pair<std::string, const InddFootnoteRule*>> rules;
  // Gathered once and used twice, for the attributes just below and for the object properties at
  // the end, so both cover the same rules. The pointers lead into the document's preferences.
  if (layout && layout->rule) rules.emplace_back("Rule", &*layout->rule);
  if (layout && layout->continuing_rule) rules.emplace_back("ContinuingRule", &*layout->continuing_rule);
  if (layout) {
    add("NoSplitting", bool_text(layout->no_splitting));
    for (const auto& [p, rule] : rules) {
      add(p + "On", bool_text(rule->on));
      add(p + "LineWeight", format_number(rule->line_weight));
      add(p + "Tint", format_number(rule->tint));
      add(p + "GapTint", format_number(rule->gap_tint));
      add(p + "LeftIndent", format_number(rule->left_indent));
      add(p + "Width", format_number(rule->width));
      add(p + "Offset", format_number(rule->offset));
    }
  }
  // table_name gives null for an unknown code, and the property is then left out and not guessed.
  auto enumeration = [&](const char* name, const char* value) {
    if (value) properties.push_back(typed_element(name, "enumeration", value));
  };
  static constexpr CodeName kNumbering[] = {{51719, "Arabic"}, {51722, "Symbols"}, {51800, "Asterisks"}};
  static constexpr CodeName kRestart[] = {{0, "DontRestart"}, {1, "PageRestart"}};
  static constexpr CodeName kPrefixSuffix[] = {
      {0, "NoPrefixSuffix"}, {1, "PrefixSuffixReference"}, {3, "PrefixSuffixBoth"}};
  enumeration("FootnoteNumberingStyle", table_name(kNumbering, options->numbering_style));
  enumeration("RestartNumbering", table_name(kRestart, options->restart));
  enumeration("ShowPrefixSuffix", table_name(kPrefixSuffix, options->show_prefix_suffix));
  // Three combinations have a name. Both flags set, or a value other than 0 and 1, writes no
  // MarkerPositioning.
  auto [superscript, ruby] = options->marker_positioning;
  if (superscript == 0 && ruby == 0) enumeration("MarkerPositioning", "NormalMarker");
  if (superscript == 0 && ruby == 1) enumeration("MarkerPositioning", "RubyMarker");
  if (superscript == 1 && ruby == 0) enumeration("MarkerPositioning", "SuperscriptMarker");
  auto swatch = [&](std::string name, uint32_t uid) {
    // A color uid without a reference name is left out, since there would be no Self to refer to.
    if (auto ref = doc.reference_names.find(uid); ref != doc.reference_names.end())
      properties.push_back(typed_element(std::move(name), "object", ref->second));
  };
  for (const auto& [p, rule] : rules) {
    if (const char* stroke = table_name(kBuiltinStrokeStyles, rule->stroke_type))
      properties.push_back(typed_element(p + "Type", "object", std::string("StrokeStyle/$ID/") + stroke));
    swatch(p + "Color", rule->color);
    swatch(p + "GapColor", rule->gap_color);
  }
  append_properties(e, std::move(properties));
  return e;
}

// Builds the element from the stored options, or from the document's language and version when
// there are none. write_document_settings adds stored settings and defaults to the result.
IdmlElement write_endnote_option(const IdmlWriteContext& ctx) {
  const InddDocument& doc = ctx.document;
  IdmlElement e{"EndnoteOption", {}, {}, std::nullopt};
  const auto& options = doc.preferences.endnote_options;
  if (options) {
    e.attributes = {{"EndnoteTitle", options->title},
                    {"EndnoteTitleStyle", style_self_ref(ctx, true, options->title_style, true)},
                    {"StartEndnoteNumberAt", std::to_string(options->start_at)},
                    {"EndnoteMarkerStyle", style_self_ref(ctx, true, options->marker_style, false)},
                    {"EndnoteTextStyle", style_self_ref(ctx, true, options->text_style, true)},
                    {"EndnoteSeparatorText", options->separator_text}};
    std::vector<IdmlElement> properties;
    if (options->numbering_style == 51719)
      properties.push_back(typed_element("EndnoteNumberingStyle", "enumeration", "Arabic"));
    if (options->restart == 0)
      properties.push_back(typed_element("RestartEndnoteNumbering", "enumeration", "Continuous"));
    if (options->marker_positioning == 1 || options->marker_positioning == 3)
      properties.push_back(typed_element("EndnoteMarkerPositioning", "enumeration",
                                         options->marker_positioning == 1 ? "SuperscriptMarker" : "RubyMarker"));
    // The last argument keeps an empty Properties element when none of the three codes was known.
    append_properties(e, std::move(properties), true);
    return e;
  }
  // Much less is set without stored options than with them. What is missing here can still be
  // filled by the defaults in write_document_settings.
  e.attributes = {{"EndnoteMarkerStyle", "CharacterStyle/$ID/[No character style]"},
                  {"EndnoteTextStyle", "ParagraphStyle/$ID/NormalParagraphStyle"}};
  uint8_t language = swatch_name_language(doc);
  static constexpr std::array<const char*, 6> kTitles = {"Endnotes",  "Notes de fin",     "Endnoten",
                                                         "Eindnoten", "Note di chiusura", "미주"};
  uint32_t dom_major = ctx.dom_pair().first;
  // The table covers language codes 0 to 5, and 11 and 255 fall outside it and give no title. Code
  // 6 depends on the DOM version: one title below 14, another above 18, and none from 14 to 18.
  const char* title = language < kTitles.size() ? kTitles[language] : nullptr;
  if (language == 6) title = dom_major < 14 ? "文末脚注" : dom_major > 18 ? "後注" : nullptr;
  if (title) e.attributes.insert(e.attributes.begin(), {"EndnoteTitle", title});
  // Without a version history there is no code to go by, so neither the separator nor the marker
  // position is written.
  if (auto code = document_info_code(doc)) {
    // Code 257 selects the ideographic space as separator; another code selects a tab.
    bool east_asian = *code == 257;
    e.attributes.emplace_back("EndnoteSeparatorText", east_asian ? "\xE3\x80\x80" : "\t");
    // Language 6 uses ruby markers whatever the code is. If the language could not be told (11 or
    // 255), the code decides, and a recognized other language gets superscript.
    bool ruby = language == 6 || ((language == 11 || language == 255) && east_asian);
    append_properties(e, {typed_element("EndnoteMarkerPositioning", "enumeration",
                                        ruby ? "RubyMarker" : "SuperscriptMarker")});
  }
  return e;
}

// Works in stages: decide whether this version has the element, take the stored settings, add
// values that depend on version or language, attach the colors, and let the defaults fill in last.
// Nothing is written if the first stage says no.
void write_document_settings(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view element_name) {
  const InddDocument& doc = ctx.document;
  std::optional<IdmlElement> defaults =
      lookup_element_values("Values", "Document/" + std::string(element_name), doc.major_version);
  const std::string* present = defaults ? defaults->attribute("Present") : nullptr;
  // A defaults entry marked as present is enough to write the element. Without the mark, only the
  // three elements named below can still appear, each from a certain version on.
  if (present && *present == "true") {
    std::erase_if(defaults->attributes, [](const auto& a) { return a.first == "Present"; });
  } else {
    auto dom = ctx.dom_pair();
    // Pairs compare major first and then minor, so 11.0 satisfies {10, 1} and 10.0 does not. The
    // last of the three tests the document's own version and not the DOM version: 7.4 fails, 7.5
    // passes.
    bool written = (element_name == "HTMLFXLExportPreference" && dom >= std::pair<uint32_t, uint32_t>{10, 1}) ||
                   (element_name == "Html5ExportPreference" && dom >= std::pair<uint32_t, uint32_t>{21, 1}) ||
                   (element_name == "TaggedPDFPreference" &&
                    (doc.major_version > 7 || (doc.major_version == 7 && doc.minor_version > 4)));
    if (!written) return;
    // fill_defaults at the end reads defaults without a test, so there has to be an element by
    // then, even an empty one.
    if (!defaults) {
      defaults = IdmlElement{std::string(element_name), {}, {}, std::nullopt};
      if (element_name == "Html5ExportPreference")
        defaults->attributes = {{"TextExportFormat", "HtmlTag"}, {"CopyFonts", "false"}};
    }
  }
  // Endnote options start from a filled element, the others from an empty one.
  IdmlElement e = element_name == "EndnoteOption" ? write_endnote_option(ctx)
                                                 : IdmlElement{std::string(element_name), {}, {}, std::nullopt};
  auto add = [&](std::string name, std::string value) {
    // Adds a value only if the name is still free, so a setting stored in the document beats the
    // ones worked out below.
    if (!e.attribute(name)) e.attributes.emplace_back(std::move(name), std::move(value));
  };
  for (const PreferenceSetting& s : doc.preferences.settings)
    if (s.element == element_name) e.attributes.emplace_back(s.attribute, s.value);
  // The alternate version wins over the main one when the document has both, so the version tests
  // below may differ from those made on major_version above.
  auto version = effective_version(doc);
  if (element_name == "WatermarkPreference") {
    uint8_t language = document_language(doc);
    // The name is compared directly because document_language gives 7 for both Chinese names, and
    // this font belongs to one of them. Languages without a branch get no font here.
    if (doc.assignment_name && *doc.assignment_name == "未指定的 InCopy 內容") {
      add("WatermarkFontFamily", "Adobe Ming Std");
      add("WatermarkFontStyle", "L");
    } else if (language == 0) {
      add("WatermarkFontFamily", "Minion Pro");
      add("WatermarkFontStyle", "Regular");
    } else if (language == 5) {
      add("WatermarkFontFamily", "Adobe Myungjo Std");
      add("WatermarkFontStyle", "M");
    } else if (language == 6) {
      add("WatermarkFontFamily", "Kozuka Mincho Pro");
      add("WatermarkFontStyle", "R");
    }
  } else if (element_name == "AdjustLayoutPreference") {
    // True only for version 14.0 with a stored third component of 0 or 1; a document without that
    // component gets false.
    bool enable = version == std::pair<uint32_t, uint32_t>{14, 0} && doc.version_component_2 &&
                  *doc.version_component_2 <= 1;
    add("EnableAdjustLayout", bool_text(enable));
    add("AllowFontSizeAndLeadingAdjustment", "false");
    add("EnableAutoAdjustMargins", "false");
  } else if (element_name == "PublishExportPreference") {
    // Earlier versions than 11.0 get no value from here. The last test takes in all versions from
    // 11.2 up and is the only one that also sets PublishPdf.
    if (version == std::pair<uint32_t, uint32_t>{11, 0}) {
      add("ImageExportResolution", "Ppi72");
    } else if (version == std::pair<uint32_t, uint32_t>{11, 1}) {
      add("ImageExportResolution", "Ppi96");
    } else if (version >= std::pair<uint32_t, uint32_t>{11, 2}) {
      add("ImageExportResolution", "Ppi96");
      add("PublishPdf", "false");
    }
  }
  IdmlElement properties{"Properties", {}, {}, std::nullopt};
  for (const PreferenceColor& c : doc.preferences.colors)
    if (c.element == element_name)
      if (auto color = ui_color_element(c.attribute, c.color.red, c.color.green, c.color.blue))
        properties.children.push_back(std::move(*color));
  // Properties is attached only if at least one color could be turned into an element.
  if (!properties.children.empty()) e.children.push_back(std::move(properties));
  // Comes last, so that the stored and derived values are in place before the defaults fill the
  // rest.
  e.fill_defaults(*defaults);
  e.write(writer);
}

// Two versions steer the output: the document's own major version, for instance for the Name
// attribute, and the DOM version of the context, for the MathML attributes. All attributes of
// Document must be written before the first child element.
std::vector<uint8_t> write_idml_designmap(IdmlWriteContext& ctx, std::string_view document_name) {
  const InddDocument& doc = ctx.document;
  const uint32_t major = doc.major_version;
  auto [dom_major, dom_minor] = ctx.dom_pair();
  IdmlXmlWriter w;
  w.processing_instruction("aid style=\"50\" type=\"document\" readerVersion=\"6.0\" featureSet=\"257\" product=\"" +
                           ctx.dom_version + "\" ");
  w.start_element("Document");
  w.attr("xmlns:idPkg", kPackagingNamespace);
  w.attr("DOMVersion", ctx.dom_version);
  w.attr("Self", "d");
  std::string stories;
  // Builds a list separated by single spaces. The backing story is added after the ordinary
  // stories, though it has its own reference element further down.
  auto add_story = [&](uint32_t uid) {
    if (!stories.empty()) stories += ' ';
    stories += uid_ref(uid);
  };
  for (const InddStory& story : doc.story_records) add_story(story.uid);
  if (doc.xml_structure.backing_story) add_story(doc.xml_structure.backing_story->uid);
  w.attr("StoryList", stories);
  if (major >= 13) w.attr("Name", document_name);
  w.attr("ZeroPoint", "0 0");
  if (doc.active_layer) w.attr("ActiveLayer", uid_ref(*doc.active_layer));
  for (const PreferenceSetting& s : doc.preferences.settings)
    if (s.element == "Document") w.attr(s.attribute, s.value);
  w.attr("AccurateLABSpots", "false");
  if (dom_major >= 20) {
    w.attr("AppliedMathMLFontSize", "10");
    w.attr("AppliedMathMLRgbColor", "0 0 0");
    w.attr("TintValue", "100");
  }
  // True from DOM version 20.4 on, which is later than the MathML attributes above.
  if (dom_major > 20 || (dom_major == 20 && dom_minor > 3)) w.attr("PreferMathMLInEpubExport", "false");

  // Opened if either of its two parts is needed, so that an empty Properties element is not
  // written. The condition has to cover both parts below.
  if (dom_major >= 20 || !doc.document_labels.empty()) {
    w.start_element("Properties");
    write_item_label(w, doc.document_labels);
    if (dom_major >= 20) {
      w.start_element("AppliedMathMLSwatch");
      w.attr("type", "enumeration");
      w.content_text("Nothing");
      w.end_element();
    }
    w.end_element();
  }
  write_languages(w, doc);
  write_reference(w, "idPkg:Graphic", "Resources/Graphic.xml");
  write_reference(w, "idPkg:Fonts", "Resources/Fonts.xml");
  write_cjk_sets(w, doc);
  write_reference(w, "idPkg:Styles", "Resources/Styles.xml");

  auto write_numbering_list = [&](const std::string& name, bool stories_flag, bool documents_flag) {
    w.start_element("NumberingList");
    w.attr("Self", "NumberingList/" + escape_self_name(name));
    w.attr("Name", name);
    w.attr("ContinueNumbersAcrossStories", bool_text(stories_flag));
    w.attr("ContinueNumbersAcrossDocuments", bool_text(documents_flag));
    w.end_element();
  };
  for (const InddNumberingList& list : doc.numbering_lists)
    write_numbering_list(list.name, list.continue_across_stories, list.continue_across_documents);
  // A document without lists still gets the default one, so the output holds at least one
  // NumberingList. The name already carries its "$ID/" prefix, as the function adds none.
  if (doc.numbering_lists.empty()) write_numbering_list("$ID/[Default]", false, false);

  const InddGridData* layout_grid = nullptr;
  // If several preferences carry this name, the last one is used. It serves named grids that store
  // no data of their own; with neither, the grid is written with just its name.
  for (const InddGridPreference& preference : doc.preferences.grid_data)
    if (preference.element_name == "LayoutGridDataInformation") layout_grid = &preference.grid;
  for (const InddNamedGrid& grid : doc.named_grids) {
    w.start_element("NamedGrid");
    w.attr("Self", named_grid_ref(grid));
    w.attr("Name", grid.built_in_name ? "$ID/" + grid.name : grid.name);
    if (const InddGridData* data = grid.grid_data ? &*grid.grid_data : layout_grid)
      write_grid_data_information(ctx, w, *data);
    w.end_element();
  }
  for (const InddMotionPreset& preset : doc.motion_presets) {
    w.start_element("MotionPreset");
    w.attr("Self", uid_ref(preset.uid));
    w.attr("Name", preset.built_in_name ? "$ID/" + preset.name : preset.name);
    w.attr("EditLocked", "false");
    w.attr("DeleteLocked", "false");
    w.attr("NameLocked", "false");
    w.start_element("Properties");
    w.start_element("Contents");
    // The characters have to be removed before splitting: taking one out from between "]]" and ">"
    // would otherwise form a new terminator inside a section.
    write_split_cdata(w, without_nonchars(preset.contents));
    w.end_element();
    w.end_element();
    w.end_element();
  }
  // Goes before the Preferences reference, while the settings in the list below go after it;
  // moving it into that list would change the element order.
  write_document_settings(ctx, w, "ConditionalTextPreference");
  write_reference(w, "idPkg:Preferences", "Resources/Preferences.xml");
  for (std::string_view name :
       {"EndnoteOption", "TextFrameFootnoteOptionsObject", "LinkedStoryOption", "LinkedPageItemOption",
        "WatermarkPreference", "TaggedPDFPreference", "AdjustLayoutPreference", "HTMLFXLExportPreference",
        "PublishExportPreference", "Html5ExportPreference"})
    write_document_settings(ctx, w, name);
  write_designmap_text_variables(w, ctx);
  write_reference(w, "idPkg:Tags", "XML/Tags.xml");
  write_layers(ctx, w);
  // The uid in hexadecimal makes the path, so uid 202 gives "MasterSpreads/MasterSpread_uca.xml".
  // The code that stores the part has to use the same name, and the same goes for spreads and
  // stories.
  for (const InddSpread& spread : doc.master_spreads)
    write_reference(w, "idPkg:MasterSpread", "MasterSpreads/MasterSpread_u" + hex_lower(spread.uid) + ".xml");
  for (const InddSpread& spread : doc.spreads)
    write_reference(w, "idPkg:Spread", "Spreads/Spread_u" + hex_lower(spread.uid) + ".xml");
  write_sections(ctx, w);
  write_document_users(ctx, w);
  write_designmap_cross_reference_formats(w, ctx);
  if (doc.index) {
    std::string self = uid_ref(doc.index->uid);
    w.start_element("Index");
    w.attr("Self", self);
    for (const InddIndexTopic& topic : doc.index->topics) write_index_topic(w, self, topic);
    w.end_element();
  }
  write_reference(w, "idPkg:BackingStory", "XML/BackingStory.xml");
  for (const InddStory& story : doc.story_records)
    write_reference(w, "idPkg:Story", "Stories/Story_u" + hex_lower(story.uid) + ".xml");
  write_style_mappings(ctx, w, "d", doc.style_mappings);
  // The page items the spreads write, for page-item sources and article members.
  std::unordered_set<uint32_t> written_items;
  // The set needs a walk over the page items, so it is built only if a hyperlink source or an
  // article will consult it. In other cases it stays empty and has no effect.
  if (!doc.hyperlink_page_item_sources.empty() || !doc.articles.empty()) written_items = page_item_uid_set(doc);
  write_designmap_hyperlinks(w, ctx, written_items);
  write_color_groups(ctx, w);
  write_designmap_bullets(w, ctx);
  write_designmap_indexing_sort_options(w, ctx);
  write_assignments(w, ctx);
  // Has to come after written_items is filled, or members would be dropped as not written.
  write_articles(ctx, w, written_items);
  // Also moves the warnings of this writer into the context, so they outlive it.
  return ctx.finish_part(w);
}

// Compares the names byte by byte, without regard to language or case, so "Z" sorts before "a".
// Variables with equal names keep their document order.
std::vector<const InddTextVariable*> sort_text_variables(std::vector<const InddTextVariable*> variables) {
  std::ranges::stable_sort(variables, [](const auto* a, const auto* b) { return a->name < b->name; });
  return variables;
}

std::vector<const InddHyperlink*> sort_hyperlinks(std::vector<const InddHyperlink*> hyperlinks) {
  std::ranges::stable_sort(hyperlinks, [](const auto* a, const auto* b) { return a->id < b->id; });
  return hyperlinks;
}

// Orders by destination_group first and by unique key within a group: a URL with key 1 still
// follows a page with key 9. Equal keys keep their document order, as the sort is stable.
std::vector<const InddHyperlinkDestination*> sort_destinations(
    std::vector<const InddHyperlinkDestination*> destinations) {
  std::ranges::stable_sort(destinations, [](const auto* a, const auto* b) {
    int ga = destination_group(a->kind), gb = destination_group(b->kind);
    if (ga != gb) return ga < gb;
    return a->unique_key < b->unique_key;  // no key sorts before any key
  });
  return destinations;
}

// Covers nested items, master spreads, anchored items and table cells too, because it relies on
// build_writer_lookup_table.
std::unordered_set<uint32_t> page_item_uid_set(const InddDocument& document) {
  std::unordered_set<uint32_t> uids;
  for (const InddPageItem* item : build_writer_lookup_table(document)) uids.insert(item->uid);
  return uids;
}

// Writes subtopics inside their parent's element and passes the parent's Self down, so the nesting
// of the XML and the chained names agree.
void write_index_topic(IdmlXmlWriter& writer, std::string_view parent_self, const InddIndexTopic& topic) {
  std::string self = topic_self(parent_self, topic);
  writer.start_element("Topic");
  writer.attr("Self", self);
  writer.attr("SortOrder", topic.sort_order);
  writer.attr("Name", topic.name);
  for (const InddIndexTopic& sub : topic.children) write_index_topic(writer, self, sub);
  writer.end_element();
}

// Maps each page reference to the Self of its topic, walking in the same order as
// write_index_topic. A reference listed under several topics keeps the last one met, and a
// subtopic comes after its parent.
void collect_topic_references(std::unordered_map<uint32_t, std::string>& topics, std::string_view parent_self,
                              const InddIndexTopic& topic) {
  std::string self = topic_self(parent_self, topic);
  for (uint32_t uid : topic.page_references) topics[uid] = self;
  for (const InddIndexTopic& sub : topic.children) collect_topic_references(topics, self, sub);
}

// Starts the recursion at depth 0. The caller owns written and should pass the same set for all
// bookmarks of a document, or shared children would be written again.
void write_bookmark(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddBookmark& bookmark,
                    const std::unordered_set<uint32_t>& anchored_destinations, std::unordered_set<uint32_t>& written) {
  write_bookmark_at(ctx, writer, bookmark, anchored_destinations, 0, written);
}

// The ids of destinations that sit in story text. The hyperlink and bookmark writers use them to
// tell which text destinations will exist in the output.
std::unordered_set<uint32_t> anchored_destination_ids(const InddDocument& document) {
  std::unordered_set<uint32_t> ids;
  for (const InddStory& story : document.story_records)
    for (const auto& [position, destinations] : story.hyperlink_destinations)
      for (const InddHyperlinkDestination& d : destinations) ids.insert(d.id);
  return ids;
}

}  // namespace indd
