/*
 * Holds the state that the IDML writers share: lookups into a parsed document, remembered default
 * values, and the names and references by which one written element points at another.
 * make_write_context fills the group paths, index references and page tables up front, while the
 * story, media and timed-item tables are built inside the context on first use. The reference
 * helpers find an object by id, put its group path before its name and escape the result, so
 * writers that emit an object and writers that refer to it have to share a helper to agree. The
 * object style store takes a lock on its calls; the other lazy tables have none, so one context
 * must not be filled from two threads at once.
 */
#include "indd/idml/context.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "indd/error.h"
#include "indd/idml/format.h"
#include "indd/idml/designmap.h"
#include "indd/idml/pages.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace indd {
namespace {

// One unsigned decimal part of a version text, "+" allowed in front; 0 when unreadable.
uint32_t version_part(std::string_view text) {
  // A single sign is dropped, so "+5" reads as 5 while "++5" meets a second "+" in the loop and
  // gives 0.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so value is below 2^32 before the next multiplication and cannot
    // wrap: "4294967295" passes, "4294967296" gives 0.
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

// Puts a backslash before each colon inside one name, so "a:b" stays distinct from the ":" that
// callers put between group names. A backslash already in the name is left as it is.
std::string colon_escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ':') out += '\\';
    out += c;
  }
  return out;
}

// UTF-16 units as UTF-8, an unpaired surrogate as U+FFFD.
std::string utf16_text(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // through as a lone one. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      support::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      support::append_utf8(out, u);  // a lone surrogate appends U+FFFD
    }
  }
  return out;
}

}  // namespace

// Reads the parts before the first and second dot and ignores what follows: "20.4.1" gives {20, 4}
// and "7" gives {7, 0}. An unreadable part counts as 0 and does not fail the call.
std::pair<uint32_t, uint32_t> parse_dom_version(std::string_view text) {
  size_t dot = text.find('.');
  uint32_t major = version_part(text.substr(0, dot));
  if (dot == std::string_view::npos) return {major, 0};
  std::string_view rest = text.substr(dot + 1);
  return {major, version_part(rest.substr(0, rest.find('.')))};
}

// Returns a shared pointer copied under the lock, so the style stays alive for the caller whatever
// happens to the map later. Null means that nothing was kept for this uid.
std::shared_ptr<const ResolvedObjectStyle> ResolvedObjectStyles::find(uint32_t uid) const {
  std::lock_guard guard(mutex_);
  auto found = styles_.find(uid);
  return found == styles_.end() ? nullptr : found->second;
}

std::shared_ptr<const ResolvedObjectStyle> ResolvedObjectStyles::keep(uint32_t uid,
                                                                      std::shared_ptr<const ResolvedObjectStyle> style) {
  std::lock_guard guard(mutex_);
  // The first style kept for a uid wins. Two threads may both miss in find() and resolve the same
  // style; the later one gets the stored object back, so callers should go on with the returned
  // pointer.
  return styles_.try_emplace(uid, std::move(style)).first->second;
}

// The key is the address of the style together with the root flag, not its uid or content, so the
// style object has to stay in place for as long as its entries are used.
std::shared_ptr<const IdmlElement> ResolvedObjectStyles::find_element(const InddObjectStyle& style, bool root) const {
  std::lock_guard guard(mutex_);
  auto found = elements_.find({&style, root});
  return found == elements_.end() ? nullptr : found->second;
}

std::shared_ptr<const IdmlElement> ResolvedObjectStyles::keep_element(const InddObjectStyle& style, bool root,
                                                                      std::shared_ptr<const IdmlElement> element) {
  std::lock_guard guard(mutex_);
  return elements_.try_emplace({&style, root}, std::move(element)).first->second;
}

IdmlWriteContext::IdmlWriteContext(const InddDocument& document_, std::string dom_version_, std::string input_file_name_)
    : document(document_), dom_version(std::move(dom_version_)), input_file_name(std::move(input_file_name_)) {}

// Looks a path up once and remembers the answer, an empty list included, so a path without
// defaults is not searched again. The reference points at the shared list and not at a map slot,
// so it survives growth of the map.
const AttrPairs& IdmlWriteContext::element_values(std::string_view path) {
  if (auto found = element_defaults_.find(path); found != element_defaults_.end()) return *found->second;
  AttrPairs attrs;
  if (auto element = lookup_element_values("Values", path, major())) {
    attrs = std::move(element->attributes);
    // "Present" is a marker in the defaults data and must not reach the output as an attribute.
    std::erase_if(attrs, [](const auto& a) { return a.first == "Present"; });
  }
  auto shared = std::make_shared<const AttrPairs>(std::move(attrs));
  return *element_defaults_.emplace(std::string(path), std::move(shared)).first->second;
}

// Keeps the whole looked-up element, or the empty optional when there is none, under kind and path
// together.
const std::optional<IdmlElement>& IdmlWriteContext::element_template(std::string_view kind, std::string_view path) {
  std::string key;
  key.reserve(kind.size() + 1 + path.size());
  // The NUL between the parts keeps pairs such as ("ab", "c") and ("a", "bc") from sharing a key.
  key.append(kind).append(1, '\0').append(path);
  if (auto found = element_templates_.find(key); found != element_templates_.end()) return *found->second;
  auto shared = std::make_shared<const std::optional<IdmlElement>>(lookup_element_values(kind, path, major()));
  return *element_templates_.emplace(std::move(key), std::move(shared)).first->second;
}

// Joins the group names and the object name with ":", each escaped on its own: groups A and B with
// name "c" give "A:B:c". For a built-in object "$ID/" goes before the whole path, not before the
// last name.
std::string IdmlWriteContext::object_name(uint32_t uid, std::string_view name, bool builtin) const {
  std::string out;
  if (auto found = group_paths.find(uid); found != group_paths.end())
    for (const std::string& group : found->second) out += colon_escaped(group) + ":";
  out += colon_escaped(name);
  return builtin ? "$ID/" + out : out;
}

// Unlike object_name, adds no name of its own after the path, because collect_group_paths already
// ends a group's path with that group's name. A group without a recorded path, such as a root,
// gives its bare name.
std::string style_group_path(const IdmlWriteContext& ctx, const InddStyleGroup& group) {
  auto found = ctx.group_paths.find(group.uid);
  if (found == ctx.group_paths.end()) return colon_escaped(group.name);
  std::string out;
  for (size_t i = 0; i < found->second.size(); ++i) out += (i > 0 ? ":" : "") + colon_escaped(found->second[i]);
  return out;
}

// Takes the warnings after finish(), so those raised by finishing would be included, then clears
// the list so that the moved-out strings are not collected twice.
std::vector<uint8_t> IdmlWriteContext::finish_part(IdmlXmlWriter& writer) {
  std::vector<uint8_t> bytes = writer.finish();
  for (std::string& w : writer.warnings) warnings.push_back(std::move(w));
  writer.warnings.clear();
  return bytes;
}

const std::unordered_set<uint32_t>& IdmlWriteContext::media_item_uids() {
  if (!media_item_uids_) {
    // Engaging the set before filling it marks it as built, so a document without media is not
    // walked again on each call.
    media_item_uids_.emplace();
    for (const InddPageItem* item : build_writer_lookup_table(document))
      for (const InddMediaItem& media : item->media_items) media_item_uids_->insert(media.uid);
  }
  return *media_item_uids_;
}

const std::unordered_set<uint32_t>& IdmlWriteContext::timed_item_uids() {
  if (!timed_item_uids_) {
    // Starts from a copy of the media uids and adds the page items, so this set contains
    // media_item_uids() in full.
    timed_item_uids_.emplace(media_item_uids());
    for (const InddPageItem* item : build_writer_lookup_table(document)) timed_item_uids_->insert(item->uid);
  }
  return *timed_item_uids_;
}

const InddStory* IdmlWriteContext::story(uint32_t uid) {
  if (!stories_) {
    stories_.emplace();
    // try_emplace keeps the first record when two share a uid. The table holds pointers into
    // story_records, so that list must not change once this has run.
    for (const InddStory& record : document.story_records) stories_->try_emplace(record.uid, &record);
  }
  auto found = stories_->find(uid);
  return found == stories_->end() ? nullptr : found->second;
}

IdmlWriteContext make_write_context(const InddDocument& document, std::string dom_version,
                                    std::string input_file_name) {
  IdmlWriteContext ctx(document, std::move(dom_version), std::move(input_file_name));
  // Walks start at root groups alone; nested groups are reached as children and so get their full
  // path. The empty starting path keeps the root's own name out of the paths.
  for (const auto& [uid, group] : document.style_groups)
    if (group.root_kind) collect_group_paths(document, group, {}, ctx.group_paths);
  if (document.index) {
    // Base text for the topic references. It has to equal the Self of the Index element in the
    // designmap, or page references would name topics that no element declares.
    std::string index_ref = "u" + hex_lower(document.index->uid);
    for (const InddIndexTopic& topic : document.index->topics)
      collect_topic_references(ctx.page_reference_topics, index_ref, topic);
  }
  AlternateLayoutSpans spans = alternate_layout_spans(document);
  ctx.alternate_layout_lengths = std::move(spans.lengths);
  ctx.page_alternate_layouts = std::move(spans.page_sections);
  std::vector<uint32_t> numbers = page_numbers(document);
  std::vector<SectionRange> ranges = section_page_ranges(document);
  ctx.page_sections.resize(numbers.size());
  for (size_t p = 0; p < numbers.size(); ++p) ctx.page_sections[p].number = numbers[p];
  // The second bound cuts a range that runs past the last page: first 3 and count 5 on 6 pages
  // fills pages 3 to 5. Where ranges overlap, the later one stays.
  for (const SectionRange& range : ranges)
    for (size_t p = range.first; p < range.first + range.count && p < numbers.size(); ++p)
      ctx.page_sections[p].section = *range.section;
  return ctx;
}

// Passes when either the main or the alternate version is high enough. Minor counts only on an
// equal major, so 8.0 satisfies a request for 7.5.
bool document_version_at_least(const InddDocument& document, uint32_t major, uint32_t minor) {
  auto at_least = [&](uint32_t a, uint32_t b) { return a > major || (a == major && b >= minor); };
  if (at_least(document.major_version, document.minor_version)) return true;
  return document.version_pair && at_least(document.version_pair->first, document.version_pair->second);
}

std::optional<uint16_t> document_info_code(const InddDocument& document) {
  if (!document.version_history_present) return std::nullopt;
  return document.version_feature_set;
}

// Falls back to a built-in default style when there is no style or its id is unknown, so the
// result is never empty. A caller that must notice an unknown id has to test for it first, as
// toc_entry_style_value does.
std::string style_self_ref(const IdmlWriteContext& ctx, bool has_style, uint32_t style_id, bool paragraph) {
  if (has_style) {
    if (auto found = ctx.document.text_styles.find(style_id); found != ctx.document.text_styles.end()) {
      const InddTextStyle& style = found->second;
      return std::string(paragraph ? "ParagraphStyle/" : "CharacterStyle/") +
             escape_self_name(ctx.object_name(style.uid, style.name, style.name_flag));
    }
  }
  return paragraph ? "ParagraphStyle/$ID/NormalParagraphStyle" : "CharacterStyle/$ID/[No character style]";
}

// In contrast to style_self_ref, an unknown id is reported as no value and not replaced by a
// default.
std::optional<std::string> object_style_ref(const IdmlWriteContext& ctx, uint32_t style_id) {
  auto found = ctx.document.object_styles.find(style_id);
  if (found == ctx.document.object_styles.end()) return std::nullopt;
  const InddObjectStyle& style = found->second;
  return "ObjectStyle/" + escape_self_name(ctx.object_name(style.uid, style.name, style.name_flag));
}

std::string typed_self_ref(const IdmlWriteContext& ctx, std::string_view kind, const InddTableStyle& style) {
  return std::string(kind) + "/" + escape_self_name(ctx.object_name(style.uid, style.name, style.name_flag));
}

// The first string carries "$ID/" for a built-in family, the second is the same name without it.
std::pair<std::string, std::string> id_string(const InddDocument& document, const FontFamilyRecord& family) {
  // The test for a nonzero code keeps a family with script 0 from matching a document that sets no
  // alternate script, and an empty native name falls back to the plain one.
  bool native = document.use_alt_names && document.alt_name_code != 0 &&
                family.writing_script == static_cast<int32_t>(document.alt_name_code) && !family.native_name.empty();
  const std::string& chosen = native ? family.native_name : family.name;
  return {family.builtin ? "$ID/" + chosen : chosen, chosen};
}

// Decodes the family name and compares it with the composite font names. A match becomes an object
// reference; otherwise the family is given as plain string text.
TypedValue composite_font_ref(const IdmlWriteContext& ctx, const FontFamilyRecord& family) {
  const auto& composites = ctx.document.composite_fonts;
  if (!composites.empty()) {
    // Stored names write UTF-16 units outside their script as "<hhhh>" ("+" may stand for the
    // first digit).
    std::u16string units;
    // The name is gathered as UTF-16 units first, so that a character stored as two escapes,
    // "<D83D><DE00>", is joined into one by utf16_text.
    std::string_view name = family.name;
    size_t pos = 0;
    while (pos < name.size()) {
      if (name[pos] == '<' && pos + 5 < name.size() && name[pos + 5] == '>') {
        uint32_t value = 0;
        bool ok = true;
        for (size_t i = 1; i <= 4; ++i) {
          char c = name[pos + i];
          // "<+041>" reads as digits 0, 0, 4, 1 and gives U+0041. A bad digit clears ok, and the
          // "<" is then taken as an ordinary character below.
          int digit = (i == 1 && c == '+') ? 0 : support::hex_digit_value(c);
          if (digit < 0) ok = false;
          value = value * 16 + static_cast<uint32_t>(std::max(digit, 0));
        }
        if (ok) {
          units.push_back(static_cast<char16_t>(value));
          pos += 6;
          continue;
        }
      }
      // This branch has no step of its own; the loop depends on decode_utf8 moving pos forward.
      char32_t c = support::decode_utf8(name, pos);
      if (c >= 0x10000) {
        units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        units.push_back(static_cast<char16_t>(c));
      }
    }
    std::string decoded = utf16_text(units);
    for (const CompositeFontRecord& composite : composites)
      if (composite.name == decoded)
        return {"object", "CompositeFont/" + escape_self_name(composite.builtin ? "$ID/" + composite.name : composite.name)};
  }
  return {"string", id_string(ctx.document, family).first};
}

// Writes nothing below major version 12. From there on the attribute is present for a swatch
// outside the groups too, with "n" as its value.
void write_swatch_group_reference(uint32_t major, const std::map<std::string, std::string>& groups,
                                  IdmlXmlWriter& writer, std::string_view swatch_self) {
  if (major < 12) return;
  auto found = groups.find(std::string(swatch_self));
  writer.attr("SwatchColorGroupReference", found == groups.end() ? "n" : found->second);
}

// A matching triple contributes both of its ids, a matching pair its single one; the set removes
// repeats.
std::unordered_set<uint32_t> object_ids_of_class(const InddDocument& document, uint32_t class_code) {
  std::unordered_set<uint32_t> uids;
  for (const auto& [code, a, b] : document.object_ref_triples)
    if (code == class_code) uids.insert({a, b});
  for (const auto& [code, uid] : document.object_ref_pairs)
    if (code == class_code) uids.insert(uid);
  return uids;
}

// An unnamed gradient is kept only when its uid is listed or its self id is referenced. The result
// keeps the input order and points into gradients, which must outlive it.
std::vector<const InddGradient*> written_gradients(const std::vector<InddGradient>& gradients,
                                                   const std::unordered_set<uint32_t>& uids,
                                                   const std::set<std::string>& referenced_swatches) {
  std::vector<const InddGradient*> out;
  for (const InddGradient& gradient : gradients)
    if (!gradient.name.empty() || uids.contains(gradient.uid) || referenced_swatches.contains(gradient_self_id(gradient)))
      out.push_back(&gradient);
  return out;
}

// Missing values and space 0 both mean "NoAlternateColor" with an empty list, while no value at
// all means a space code that is not handled here.
std::optional<std::pair<std::string, std::vector<double>>> color_space_name(const InddColour& colour) {
  if (!colour.alternate_values) return std::pair<std::string, std::vector<double>>{"NoAlternateColor", {}};
  switch (colour.alternate_space) {
    case 0: return std::pair<std::string, std::vector<double>>{"NoAlternateColor", {}};
    case 2: return std::pair<std::string, std::vector<double>>{"LAB", *colour.alternate_values};
    case 1: {
      std::vector<double> values = *colour.alternate_values;
      // CMYK parts are stored as fractions and returned as percentages, 0.25 as 25; LAB values
      // pass unchanged.
      for (double& v : values) v *= 100;
      return std::pair<std::string, std::vector<double>>{"CMYK", std::move(values)};
    }
    default: return std::nullopt;
  }
}

// Records for each member below group the group names that lead to it. With a style 11 in group 10
// named "Headings", itself a child of the start group, both paths[10] and paths[11] become
// {"Headings"}.
void collect_group_paths(const InddDocument& document, const InddStyleGroup& group, const std::vector<std::string>& path,
                         std::unordered_map<uint32_t, std::vector<std::string>>& paths) {
  // Depth first in member order, each group once; the explicit stack keeps a deep tree off the
  // call stack.
  struct Frame {
    const InddStyleGroup* group;
    std::vector<std::string> path;
    size_t next = 0;
  };
  std::set<uint32_t> visited{group.uid};
  std::vector<Frame> stack{{&group, path, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.group->children.size()) {
      stack.pop_back();
      continue;
    }
    // next moves on before a child frame is pushed, so this frame resumes at the following child.
    // top must not be used after push_back, which may move the frames.
    uint32_t uid = top.group->children[top.next++];
    paths[uid] = top.path;
    auto sub = document.style_groups.find(uid);
    if (sub == document.style_groups.end()) continue;
    std::vector<std::string> longer = top.path;
    longer.push_back(sub->second.name);
    paths[uid] = longer;
    // A group met again still gets its newest path, but its members are not walked a second time,
    // which also ends a cycle of groups.
    if (!visited.insert(uid).second) continue;
    stack.push_back({&sub->second, std::move(longer), 0});
  }
}

std::optional<TypedValue> toc_entry_style_value(const IdmlWriteContext& ctx, uint32_t style_id, bool paragraph,
                                                std::string_view default_text) {
  if (style_id == 0) return TypedValue{"string", std::string(default_text)};
  // Checked here because style_self_ref would turn an unknown id into a default style.
  if (!ctx.document.text_styles.contains(style_id)) return std::nullopt;
  std::string ref = style_self_ref(ctx, true, style_id, paragraph);
  size_t slash = ref.find('/');
  if (slash != std::string::npos) {
    std::string_view tail = std::string_view(ref).substr(slash + 1);
    // The two "no style" names are given as strings without their type prefix:
    // "CharacterStyle/$ID/[No character style]" becomes "$ID/[No character style]".
    if (tail == "$ID/[No paragraph style]" || tail == "$ID/[No character style]") return TypedValue{"string", std::string(tail)};
  }
  return TypedValue{"object", std::move(ref)};
}

// Lists the page items parent before child: spreads, then master spreads, then story by story the
// anchored items and table cells. The pointers lead into the document, so it must stay unchanged
// while the list is in use.
std::vector<const InddPageItem*> build_writer_lookup_table(const InddDocument& document) {
  std::vector<const InddPageItem*> out;
  std::vector<const InddPageItem*> stack;
  auto push_all = [&](const std::vector<InddPageItem>& items) {
    // Pushed in reverse, so that the first item is popped first.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
  };
  auto drain = [&] {
    while (!stack.empty()) {
      const InddPageItem* item = stack.back();
      stack.pop_back();
      out.push_back(item);
      push_all(item->children);
      // State items are pushed last and so come out before the children, with those of the last
      // state first.
      if (const auto* field = std::get_if<InddFormField>(&item->content))
        for (const InddFormState& state : field->states) push_all(state.items);
    }
  };
  for (const auto* spreads : {&document.spreads, &document.master_spreads})
    for (const InddSpread& spread : *spreads) {
      push_all(spread.items);
      drain();
    }
  for (const InddStory& story : document.story_records) {
    for (const auto& [position, items] : story.anchored_items) {
      push_all(items);
      drain();
    }
    for (const auto& [position, table] : story.tables)
      for (const InddTableCell& cell : table.cells) {
        push_all(cell.items);
        drain();
      }
  }
  return out;
}

// The position of a name is the language code that swatch_name_language returns and that other
// tables are indexed by, so entries must not be reordered.
std::span<const std::string_view> black_swatch_names() {
  static constexpr std::string_view kNames[] = {"Black", "Noir", "Schwarz", "Zwart", "Nero",  "검정",
                                                "黒",    "黑色", "Černá",   "Preto", "Черный"};
  return kNames;
}

// position is the caller's cursor. It moves past rejected entries as well as the match, so a
// repeated call goes on behind the last result and never returns the same entry twice.
const XmpColorant* next_matching_colorant(std::span<const XmpColorant> colorants, size_t& position,
                                          const ColorantCriteria& criteria) {
  while (position < colorants.size()) {
    const XmpColorant& c = colorants[position++];
    // Equal sizes are required before the loop below indexes both value lists.
    if (c.has_tint || strcasecmp(c.type.c_str(), "process") != 0 || c.mode != criteria.mode || c.values.size() != criteria.values.size()) continue;
    bool close = true;
    for (size_t i = 0; i < c.values.size() && close; ++i) close = std::fabs(c.values[i] - criteria.values[i]) < 0.001;
    if (close && std::ranges::find(criteria.accepted_names, c.swatch_name) != criteria.accepted_names.end()) return &c;
  }
  return nullptr;
}

// Code 0 gives "n" for no grid. Code 1 looks the uid up, and both an unknown uid and another code
// give no value.
std::optional<std::string> applied_named_grid(const InddDocument& document, const InddNamedGridSetting& setting) {
  if (setting.code == 0) return "n";
  if (setting.code != 1) return std::nullopt;
  auto grid = std::ranges::find(document.named_grids, setting.uid, &InddNamedGrid::uid);
  if (grid == document.named_grids.end()) return std::nullopt;
  return named_grid_ref(*grid);
}

// Returns 0 to 10 for a listed name ("Schwarz" is 2), 11 for a name not in the list and 255 when
// the document stores none. Callers treat 11 and 255 differently.
uint8_t swatch_name_language(const InddDocument& document) {
  if (!document.black_swatch_name) return 255;
  std::span<const std::string_view> names = black_swatch_names();
  for (uint8_t i = 0; i < names.size(); ++i)
    if (*document.black_swatch_name == names[i]) return i;
  return 11;
}

// Uses the same 11 and 255 as swatch_name_language, but its own table, in which both Chinese names
// share code 7. A caller that must tell those apart has to compare the name itself.
uint8_t document_language(const InddDocument& document) {
  if (!document.assignment_name) return 255;
  static const std::pair<const char*, uint8_t> kNames[] = {
      {"Unassigned InCopy Content", 0},          {"Contenu InCopy non affecté", 1},
      {"Nicht zugewiesener InCopy-Inhalt", 2},   {"Niet toegewezen InCopy-inhoud", 3},
      {"Contenuto InCopy non assegnato", 4},     {"할당되지 않은 InCopy 내용", 5},
      {"アサインされていない InCopy の内容", 6}, {"未指定的 InCopy 內容", 7},
      {"未指定的 InCopy 内容", 7}};
  for (const auto& [name, code] : kNames)
    if (*document.assignment_name == name) return code;
  return 11;
}

}  // namespace indd
