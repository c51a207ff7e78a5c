// The indenting XML text writer of the IDML parts, and the in-memory element some writers build.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace indd {

// The packaging namespace the IDML format fixes for the idPkg prefix.
inline constexpr char kPackagingNamespace[] = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging";

class IdmlXmlWriter {
 public:
  // A writer whose buffer holds the XML declaration line.
  IdmlXmlWriter();

  void start_element(std::string_view name);
  // Sets an attribute of the open start tag; a second setting of a name keeps its position and
  // takes the new value.
  void attr(std::string_view name, std::string_view value);
  // Whether the open start tag already holds an attribute of that name.
  bool has_pending_attr(std::string_view name) const;
  // Sets the attribute only when the open start tag does not hold it yet.
  void attr_if_absent(std::string_view name, std::string_view value) {
    if (!has_pending_attr(name)) attr(name, value);
  }
  // Attributes already escaped and joined as the start tag holds them (each a space, the name,
  // '=' and the quoted value): written after the attributes the open start tag holds so far,
  // which are written out first; attributes set after it are not compared with these.
  void attrs_markup(std::string_view text);
  void end_element();
  void content_text(std::string_view text);
  void cdata(std::string_view data);
  // "<?{text}?>", after closing a pending start tag; a line feed follows when no element is open.
  void processing_instruction(std::string_view text);
  // Ends every open element and returns the bytes.
  std::vector<uint8_t> finish();
  // The root element "idPkg:{part}" with the packaging namespace and the DOM version.
  void start_package_root(std::string_view dom_version, std::string_view part);
  // Markup another writer wrote for an element at the depth of this one's next element (from
  // the line break before its start tag to its end tag): appended as it stands.
  void markup(std::string_view text);
  // A writer for children of a root element that another writer holds open: it starts with
  // nothing written, at the depth of the root's children, and take_markup() hands what it wrote
  // to that writer's markup().
  static IdmlXmlWriter inside_root(std::string_view root) { return inside({root}); }
  // The same for children of the innermost of elements another writer holds open, outermost
  // first.
  static IdmlXmlWriter inside(std::initializer_list<std::string_view> open);
  // What the writer wrote so far, elements still open left open; the writer is left empty.
  std::string take_markup();

  // Elements and attributes whose names are not XML names are left out with these warnings.
  std::vector<std::string> warnings;

 private:
  void close_start_tag();
  // Writes a new attribute at the end of the open start tag.
  void add_pending(std::string_view name, std::string_view value);
  // The number of the open start tag's attribute of that name, or attrs_.size() when it has none.
  size_t find_pending(std::string_view name) const;
  // Records where the attribute just written is found.
  void note_pending(std::string_view name);
  void clear_pending();
  // Room for `n` more bytes at the end of out_, to be written through the pointer returned.
  char* grow(size_t n);
  // grow(n) after, when `new_line`, a line break and `depth` tabs.
  char* grow_on_line(bool new_line, size_t depth, size_t n);
  std::string_view pending_name(size_t i) const { return std::string_view(out_).substr(attrs_[i].name, attrs_[i].name_size); }

  void push_open(std::string_view name) {
    open_starts_.push_back(open_names_.size());
    open_names_ += name;
  }
  std::string_view innermost_open() const { return std::string_view(open_names_).substr(open_starts_.back()); }

  std::string out_;
  // The names of the open elements, outermost first, one after another: each begins where
  // open_starts_ says.
  std::string open_names_;
  std::vector<size_t> open_starts_;
  // The attributes of the open start tag, written into out_ as they come: where each one's name
  // and value lie there. A value set again is replaced where it lies.
  struct PendingAttr {
    size_t name, name_size, value, value_size;
  };
  std::vector<PendingAttr> attrs_;
  // One bit per name hash of the open start tag's attributes: a name whose bit is clear is not
  // among them, which is what nearly every look-up finds.
  uint64_t seen_[8] = {};
  // Once a start tag holds many attributes (preference and style elements hold hundreds) and a
  // look-up is not settled by seen_, they are found by their names' hash rather than by looking
  // at each: open addressing over attribute numbers, kFreeSlot where none is. It holds the first
  // indexed_ attributes, the rest being added when it is next needed.
  mutable std::vector<uint32_t> index_;
  mutable size_t indexed_ = 0;
  bool start_tag_open_ = false;
  bool inline_ = false;
  size_t skipped_ = 0;  // depth inside an element that is left out
};

struct IdmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<IdmlElement> children;
  std::optional<std::string> text;

  void write(IdmlXmlWriter& writer) const;

  // The value of the first attribute of that name.
  const std::string* attribute(std::string_view attribute_name) const;
  // Sets an attribute: an existing one of that name takes the value, else it is appended.
  void set_attribute(std::string_view attribute_name, std::string value);
  // Sets each of the attributes in turn, as set_attribute does.
  void set_attributes(const std::vector<std::pair<std::string, std::string>>& values);
  // The first child of that name.
  IdmlElement* child(std::string_view child_name);
  const IdmlElement* child(std::string_view child_name) const;

  // Adds what the template element holds and this one lacks: attributes after its own, text when
  // it has none, children merged by name (a new Properties goes first). A typed value (one with a
  // `type` attribute) keeps its own text and children.
  void fill_defaults(const IdmlElement& defaults);
  // The attributes half of fill_defaults: the template's attributes this element lacks, after its
  // own.
  void fill_default_attributes(const std::vector<std::pair<std::string, std::string>>& defaults);
  // The part of fill_defaults past the attributes, for an element that is not a typed value: text
  // when it has none, children merged by name.
  void fill_content_defaults(const IdmlElement& defaults);
  // The innermost element of the path of child names, created where missing, with the
  // attributes set on it.
  IdmlElement& child_path_mut(std::span<const std::string_view> names,
                              const std::vector<std::pair<std::string, std::string>>& attrs = {});
  // Puts a typed value into the Properties child, replacing one of the same name.
  void set_property(IdmlElement value);
};

std::string escape_attr_value(std::string_view text);
// Control characters as "<?AID xxxx?>" text.
std::string escape_idml_text(std::string_view text);
// Base64 in lines of 76 characters.
std::string base64_encode_lines(std::span<const uint8_t> bytes);
// Whether the text is an XML name.
bool is_xml_name(std::string_view name);
// An attribute as a start tag holds it: a space, the name, '=' and the escaped value in quotes.
std::string attr_markup(std::string_view name, std::string_view value);

}  // namespace indd
