/*
 * Turns XML value templates linked into the program into IdmlElement trees and answers look-ups of
 * default values from them. A template's text is parsed on first use and the tree is then shared
 * read-only, while results are handed out as copies. The look-ups walk the top-level blocks in
 * document order, and except for the keyed ones they skip blocks whose version range excludes the
 * asked major version. Where several blocks are merged, the earlier one wins and later ones only
 * fill gaps.
 */
#include "indd/idml/values.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/xml.h"

// Each pair marks the first byte of a template and the byte past its last. The length comes from
// the distance between them, so the text needs no terminating zero.
extern "C" const char qm_element_values_xml[], qm_element_values_xml_end[];
extern "C" const char qm_object_style_values_xml[], qm_object_style_values_xml_end[];
extern "C" const char qm_root_style_values_xml[], qm_root_style_values_xml_end[];
extern "C" const char qm_preference_values_xml[], qm_preference_values_xml_end[];

namespace indd {
namespace {

// Copies a node and, by recursion, its element children in document order. Comments and processing
// instructions are dropped.
IdmlElement from_node(const pugi::xml_node& node) {
  IdmlElement e{node.name(), {}, {}, std::nullopt};
  for (const pugi::xml_attribute& a : node.attributes()) e.attributes.emplace_back(a.name(), a.value());
  for (const pugi::xml_node& c : node.children()) {
    if (c.type() == pugi::node_element) {
      e.children.push_back(from_node(c));
    } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      std::string_view value = c.value();
      // Indentation between child elements is not text. If several non-blank runs stand in one
      // element, the last replaces those before it.
      if (value.find_first_not_of(" \t\r\n") != std::string_view::npos) e.text = std::string(value);
    }
  }
  return e;
}

// A plain unsigned decimal, one leading "+" allowed.
std::optional<uint32_t> parse_version_number(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // Catches both an empty text and a lone "+".
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 gives nullopt.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string_view span_text(const char* begin, const char* end) { return {begin, static_cast<size_t>(end - begin)}; }

}  // namespace

IdmlElement parse_values_template(std::string_view text) {
  auto parsed = support::parse_xml(text);
  // A template that fails to parse becomes an element without name or children, so look-ups in it
  // find nothing instead of failing.
  if (!parsed) return {};
  pugi::xml_node root = (*parsed)->document_element();
  if (!root) return {};
  return from_node(root);
}

std::string_view element_values_text() { return span_text(qm_element_values_xml, qm_element_values_xml_end); }
std::string_view object_style_values_text() {
  return span_text(qm_object_style_values_xml, qm_object_style_values_xml_end);
}
std::string_view root_style_values_text() { return span_text(qm_root_style_values_xml, qm_root_style_values_xml_end); }
std::string_view preference_values_text() {
  return span_text(qm_preference_values_xml, qm_preference_values_xml_end);
}

// The static is initialised once even with several threads calling, and the reference stays valid
// until the program ends. The keyed look-up below keeps pointers into this tree.
const IdmlElement& element_values_table() {
  static const IdmlElement table = parse_values_template(element_values_text());
  return table;
}
const IdmlElement& object_style_values_table() {
  static const IdmlElement table = parse_values_template(object_style_values_text());
  return table;
}
const IdmlElement& root_style_values_table() {
  static const IdmlElement table = parse_values_template(root_style_values_text());
  return table;
}

// Both bounds are inclusive and a missing one leaves that side open: with minimum 7 and maximum 9,
// majors 7, 8 and 9 pass. A bound that is not a plain number excludes the block for every version.
bool values_block_applies(const IdmlElement& block, uint32_t major) {
  if (const std::string* minimum = block.attribute("MinimumVersion")) {
    auto v = parse_version_number(*minimum);
    if (!v || *v > major) return false;
  }
  if (const std::string* maximum = block.attribute("MaximumVersion")) {
    auto v = parse_version_number(*maximum);
    if (!v || *v < major) return false;
  }
  return true;
}

std::optional<IdmlElement> lookup_element_values(const IdmlElement& table, std::string_view kind,
                                                 std::string_view path, uint32_t major) {
  // Only the first slash splits the path: "A/B" asks for child B of A, while "A" leaves child_tag
  // unset and takes A itself.
  size_t slash = path.find('/');
  std::string_view tag = path.substr(0, slash);
  std::optional<std::string_view> child_tag;
  if (slash != std::string_view::npos) child_tag = path.substr(slash + 1);
  std::optional<IdmlElement> result;
  for (const IdmlElement& block : table.children) {
    if (block.name != kind || !values_block_applies(block, major)) continue;
    const IdmlElement* found = block.child(tag);
    if (found && child_tag) found = found->child(*child_tag);
    if (!found) continue;
    // Of a top-level element only its Properties are taken.
    IdmlElement copy{found->name, found->attributes, {}, found->text};
    if (child_tag)
      copy.children = found->children;
    else
      for (const IdmlElement& c : found->children)
        if (c.name == "Properties") copy.children.push_back(c);
    // The first match is the base. fill_defaults adds what it lacks and overwrites nothing, so the
    // order of blocks in the template decides conflicts.
    if (result)
      result->fill_defaults(copy);
    else
      result = std::move(copy);
  }
  return result;
}

std::optional<IdmlElement> lookup_element_values(std::string_view kind, std::string_view path, uint32_t major) {
  // The table is the same for every document and a look-up goes through all of it: each one is
  // made once and kept (the kinds, paths and versions met are few).
  std::string key;
  key.reserve(kind.size() + path.size() + 8);
  // The zero bytes keep the parts apart: without them "ab" with "c" and "a" with "bc" would share
  // one key.
  key.append(kind).append(1, '\0').append(path).append(1, '\0').append(std::to_string(major));
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const std::optional<IdmlElement>>, std::less<>> kept;
  std::shared_ptr<const std::optional<IdmlElement>> found;
  {
    std::lock_guard guard(lock);
    if (auto at = kept.find(key); at != kept.end()) found = at->second;
  }
  // The look-up runs outside the lock, so two threads may both compute the same entry. They get
  // equal results and emplace keeps the first. A null pointer means not looked up yet; a look-up
  // that found nothing is kept too, as an empty optional.
  if (!found) {
    found = std::make_shared<const std::optional<IdmlElement>>(
        lookup_element_values(element_values_table(), kind, path, major));
    std::lock_guard guard(lock);
    kept.emplace(std::move(key), found);
  }
  // A copy is returned, so callers may change it without touching the kept entry.
  return *found;
}

std::vector<std::pair<std::string, std::string>> when_written_values(std::string_view path, uint32_t major) {
  auto found = lookup_element_values("WhenWritten", path, major);
  if (!found) return {};
  return std::move(found->attributes);
}

namespace {

// The variant of a Keyed block whose key attribute holds the value.
std::optional<IdmlElement> keyed_variant(const IdmlElement& block, std::string_view value) {
  // Key holds the name of an attribute, not a value: with Key="Name", the first child whose Name
  // equals the value is chosen.
  const std::string* key = block.attribute("Key");
  if (!key) return std::nullopt;
  for (const IdmlElement& variant : block.children)
    if (const std::string* v = variant.attribute(*key); v && *v == value) return variant;
  return std::nullopt;
}

}  // namespace

std::optional<IdmlElement> keyed_element_values(const IdmlElement& table, std::string_view tag, std::string_view value) {
  for (const IdmlElement& block : table.children) {
    if (block.name != "Keyed") continue;
    const std::string* block_tag = block.attribute("Tag");
    if (!block_tag || *block_tag != tag) continue;
    // The first block for the tag decides alone; when it has no such variant, later blocks of the
    // same tag are not tried.
    return keyed_variant(block, value);
  }
  return std::nullopt;
}

std::optional<IdmlElement> keyed_element_values(std::string_view tag, std::string_view value) {
  // The first Keyed block of each tag, found once: a document's languages and colours look them
  // up one by one in a table of hundreds of blocks.
  static const auto blocks = [] {
    std::map<std::string, const IdmlElement*, std::less<>> out;
    for (const IdmlElement& block : element_values_table().children)
      if (block.name == "Keyed")
        if (const std::string* block_tag = block.attribute("Tag")) out.emplace(*block_tag, &block);
    return out;
  }();
  auto at = blocks.find(tag);
  if (at == blocks.end()) return std::nullopt;
  return keyed_variant(*at->second, value);
}

std::vector<IdmlElement> list_element_values(std::string_view tag, uint32_t major) {
  std::vector<IdmlElement> out;
  for (const IdmlElement& block : element_values_table().children) {
    if (block.name != "List" || !values_block_applies(block, major)) continue;
    if (const std::string* block_tag = block.attribute("Tag"); !block_tag || *block_tag != tag) continue;
    // Blocks are joined, not merged: entries of every matching block are kept in order, duplicates
    // included.
    out.insert(out.end(), block.children.begin(), block.children.end());
  }
  return out;
}

namespace {
// Unlike lookup_element_values, this keeps all children of the matches, not just Properties, and
// returns a bare element named by the tag when nothing matches.
IdmlElement merged_blocks(const IdmlElement& table, std::string_view tag, uint32_t major) {
  IdmlElement out{std::string(tag), {}, {}, std::nullopt};
  for (const IdmlElement& block : table.children)
    if (block.name == "Values" && values_block_applies(block, major))
      if (const IdmlElement* found = block.child(tag)) out.fill_defaults(*found);
  return out;
}
}  // namespace

IdmlElement root_style_values(std::string_view tag, uint32_t major) {
  return merged_blocks(root_style_values_table(), tag, major);
}

IdmlElement object_style_values(uint32_t major) { return merged_blocks(object_style_values_table(), "ObjectStyle", major); }

IdmlElement list_property_element(std::string_view name, const std::vector<TypedValue>& values) {
  // The type attribute also matters to merging: fill_defaults leaves the content of an element
  // that has one alone, so default items are not mixed into this list.
  IdmlElement out{std::string(name), {{"type", "list"}}, {}, std::nullopt};
  for (const auto& [type, text] : values) out.children.push_back({"ListItem", {{"type", type}}, {}, text});
  return out;
}

std::vector<TypedValue> string_list_values(const std::vector<std::string>& texts) {
  std::vector<TypedValue> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back("string", t);
  return out;
}

}  // namespace indd
