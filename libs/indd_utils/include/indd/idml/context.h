// The state every IDML part writer of one INDD conversion shares, and the reference texts that
// need it: style and group path names, composite fonts, swatch groups.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "indd/idml/values.h"
#include "indd/idml/xml.h"
#include "indd/model/document.h"

namespace indd {

using AttrPairs = std::vector<std::pair<std::string, std::string>>;
struct ResolvedObjectStyle;

// The numbering-section data of one document page: the section that holds it, if any, and the
// page's number.
struct InddPageSection {
  std::optional<InddSection> section;
  uint32_t number = 0;
};

// (major, minor) of a version text: each part an unsigned decimal, 0 where missing or unreadable.
std::pair<uint32_t, uint32_t> parse_dom_version(std::string_view text);

// Object styles resolved along their based-on chains, shared by a context and its copies (the
// part writers on other threads): a style is resolved once per conversion, by whichever writer
// first needs it. So is the ObjectStyle element of each style of a chain (most chains end in the
// same few styles).
class ResolvedObjectStyles {
 public:
  std::shared_ptr<const ResolvedObjectStyle> find(uint32_t uid) const;
  // Keeps the style unless another writer kept one for the uid meanwhile; the one kept.
  std::shared_ptr<const ResolvedObjectStyle> keep(uint32_t uid, std::shared_ptr<const ResolvedObjectStyle> style);

  // The same for the element of a style of the document written as the root style or not.
  std::shared_ptr<const IdmlElement> find_element(const InddObjectStyle& style, bool root) const;
  std::shared_ptr<const IdmlElement> keep_element(const InddObjectStyle& style, bool root,
                                                  std::shared_ptr<const IdmlElement> element);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<const ResolvedObjectStyle>> styles_;
  std::map<std::pair<const InddObjectStyle*, bool>, std::shared_ptr<const IdmlElement>> elements_;
};

class IdmlWriteContext {
 public:
  IdmlWriteContext(const InddDocument& document, std::string dom_version, std::string input_file_name = {});

  const InddDocument& document;
  std::string dom_version;
  std::string input_file_name;
  // Style or group key -> the names of the style groups holding it, outermost first.
  std::unordered_map<uint32_t, std::vector<std::string>> group_paths;
  // Page reference uid -> Self text of its index topic.
  std::unordered_map<uint32_t, std::string> page_reference_topics;
  // One entry per document page, in page order.
  std::vector<uint32_t> page_alternate_layouts;
  std::vector<InddPageSection> page_sections;
  // One length per section (in section order) of the alternate layout it begins.
  std::vector<uint32_t> alternate_layout_lengths;
  std::vector<std::string> warnings;
  // Object style uid -> the style resolved along its based-on chain, built on first use and
  // shared with the context's copies.
  std::shared_ptr<ResolvedObjectStyles> object_style_defaults = std::make_shared<ResolvedObjectStyles>();
  // The anchored-object settings of the enclosing page items while nested items are written.
  std::vector<InddAnchoredSettings> anchored_settings_stack;

  uint32_t major() const { return document.major_version; }
  // The DOM version as (major, minor).
  std::pair<uint32_t, uint32_t> dom_pair() const { return parse_dom_version(dom_version); }

  void warn(std::string text) { warnings.push_back(std::move(text)); }
  // The ElementValues defaults of the path for the document's major version, without Present;
  // looked up once per path.
  const AttrPairs& element_values(std::string_view path);
  // lookup_element_values(kind, path, major()), looked up once per kind and path.
  const std::optional<IdmlElement>& element_template(std::string_view kind, std::string_view path);
  // The written name of a style or style-like record: its groups' names and its own, each with
  // ":" as "\:", joined by ":", with "$ID/" in front when built-in.
  std::string object_name(uint32_t uid, std::string_view name, bool builtin) const;
  // The part's bytes; the writer's own warnings (names that are not XML names) join the context's.
  std::vector<uint8_t> finish_part(IdmlXmlWriter& writer);

  // The uids of every sound and movie item, and of every page item and media item.
  const std::unordered_set<uint32_t>& media_item_uids();
  const std::unordered_set<uint32_t>& timed_item_uids();
  // The first of the document's story records with the uid, or none: the records are indexed on
  // first use, so that each text frame does not search them all.
  const InddStory* story(uint32_t uid);

 private:
  std::map<std::string, std::shared_ptr<const AttrPairs>, std::less<>> element_defaults_;
  std::map<std::string, std::shared_ptr<const std::optional<IdmlElement>>, std::less<>> element_templates_;
  std::optional<std::unordered_set<uint32_t>> media_item_uids_;
  std::optional<std::unordered_set<uint32_t>> timed_item_uids_;
  std::optional<std::unordered_map<uint32_t, const InddStory*>> stories_;
};

// A style group's path name: the names the context records for it (else its own name), each ":"
// as "\:", joined by ":".
std::string style_group_path(const IdmlWriteContext& ctx, const InddStyleGroup& group);

// The context the driver makes before the first part: DOM version, group paths, index topic
// references, page sections and alternate layouts.
IdmlWriteContext make_write_context(const InddDocument& document, std::string dom_version,
                                    std::string input_file_name);

// Whether the document's version, or else its alternate version pair, is at least (major, minor).
bool document_version_at_least(const InddDocument& document, uint32_t major, uint32_t minor);
// The u16 of the document information record, when the record was read.
std::optional<uint16_t> document_info_code(const InddDocument& document);

// Reference texts that need the context or the document.
// "ParagraphStyle/…" or "CharacterStyle/…" of a text style; the [No …] defaults without one.
std::string style_self_ref(const IdmlWriteContext& ctx, bool has_style, uint32_t style_id, bool paragraph);
// "ObjectStyle/…" of an object style; nothing for an unknown id.
std::optional<std::string> object_style_ref(const IdmlWriteContext& ctx, uint32_t style_id);
// The kind, "/" and the escaped written name of a style-like record.
std::string typed_self_ref(const IdmlWriteContext& ctx, std::string_view kind, const InddTableStyle& style);
// The IDML name of a font family ("$ID/" when built-in) and the plain chosen name.
std::pair<std::string, std::string> id_string(const InddDocument& document, const FontFamilyRecord& family);
// ("object", "CompositeFont/…") when the family names one of the document's composite fonts,
// else ("string", its IDML name).
TypedValue composite_font_ref(const IdmlWriteContext& ctx, const FontFamilyRecord& family);
// SwatchColorGroupReference on the open start tag (major version 12 or more): the group entry
// holding the swatch, or "n".
void write_swatch_group_reference(uint32_t major, const std::map<std::string, std::string>& groups,
                                  IdmlXmlWriter& writer, std::string_view swatch_self);
// AlternateSpace and the AlternateColorValue numbers of a colour, or nothing to write.
std::optional<std::pair<std::string, std::vector<double>>> color_space_name(const InddColour& colour);

// Style group paths: every member of the group (and of its subgroups) mapped to the group names
// that hold it. Each group is walked once.
void collect_group_paths(const InddDocument& document, const InddStyleGroup& group, const std::vector<std::string>& path,
                         std::unordered_map<uint32_t, std::vector<std::string>>& paths);

// A TOC entry's style property: ("string", default) for none, the [No …] names as strings,
// ("object", reference) otherwise; nothing for an unknown style.
std::optional<TypedValue> toc_entry_style_value(const IdmlWriteContext& ctx, uint32_t style_id, bool paragraph,
                                                std::string_view default_text);

// The uids that the document's object references list under the class code: both uids of a
// triple, the uid of a pair.
std::unordered_set<uint32_t> object_ids_of_class(const InddDocument& document, uint32_t class_code);
// The gradients Graphic.xml writes, in model order: the named ones, those whose uid is in the set
// and those whose Self text another part referenced.
std::vector<const InddGradient*> written_gradients(const std::vector<InddGradient>& gradients,
                                                   const std::unordered_set<uint32_t>& uids,
                                                   const std::set<std::string>& referenced_swatches);

// What a colorant of the XMP packet is asked to be: an untinted process colour of the mode, each
// value less than 0.001 from the wanted one, bearing one of the accepted names.
struct ColorantCriteria {
  std::string_view mode;
  std::span<const double> values;
  std::span<const std::string_view> accepted_names;
};
// The first colorant from `position` on that meets the criteria, the position moved past it; none
// when the list is exhausted (the position then stays at its end).
const XmpColorant* next_matching_colorant(std::span<const XmpColorant> colorants, size_t& position,
                                          const ColorantCriteria& criteria);
// The names InDesign gives its Black swatch, by interface language (swatch_name_language's order).
std::span<const std::string_view> black_swatch_names();

// Every page item of the spreads and master spreads, group members and nested items included.
std::vector<const InddPageItem*> build_writer_lookup_table(const InddDocument& document);
// AppliedNamedGrid: "n" for none, the grid's reference when the document has it, nothing else.
std::optional<std::string> applied_named_grid(const InddDocument& document, const InddNamedGridSetting& setting);

// The interface language of the build that made the document, from its black swatch's name:
// 0 English … 10 Russian, 11 another name, 255 none stored.
uint8_t swatch_name_language(const InddDocument& document);
// The same from the stored name of the assignment of unassigned content: 0 English … 7 Chinese,
// 11 another name, 255 none stored.
uint8_t document_language(const InddDocument& document);

}  // namespace indd
