// The append-only XML text buffer every DOCX part is written into, and text escaping.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace docx {

using Attr = std::pair<std::string_view, std::string_view>;

// Element text: "&", "<" and ">" escaped. Characters XML cannot carry (C0 controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) are dropped and invalid UTF-8 becomes
// U+FFFD, so every part stays well-formed whatever the document holds.
std::string escape_xml_text(std::string_view text);
void push_escaped_text(std::string& out, std::string_view text);

// Attribute values: also the double quote, tab and line feed escaped.
void push_escaped_attr(std::string& out, std::string_view value);

// Drops the code points XML cannot carry (C0 controls other than tab, line feed and carriage
// return; U+FFFE, U+FFFF) and gives the number dropped. Other bytes are kept as they are.
std::pair<std::string, size_t> xml_safe_text(std::string_view text);
// True when xml_safe_text would drop something.
bool has_xml_unsafe_chars(std::string_view text);

// True for a name XML accepts as an element or attribute name (prefix included).
bool is_xml_name(std::string_view name);

std::string join_strings(const std::vector<std::string>& items, std::string_view separator);
std::string join_strs(const std::vector<std::string_view>& items);

inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

class Xml {
 public:
  Xml() = default;
  explicit Xml(std::string_view first_line) : buf_(first_line) {}
  static Xml with_declaration() { return Xml(kXmlDeclaration); }

  Xml& open(std::string_view name, std::initializer_list<Attr> attrs = {});
  Xml& open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs);
  Xml& empty(std::string_view name, std::initializer_list<Attr> attrs = {});
  Xml& empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs);
  Xml& close(std::string_view name);
  // Escaped element text.
  Xml& text(std::string_view t);
  // A fragment built earlier, appended unchanged.
  Xml& raw(std::string_view fragment);

  const std::string& str() const { return buf_; }
  std::string take() { return std::move(buf_); }
  size_t size() const { return buf_.size(); }
  // Names refused because they are not XML names (left out of the output).
  size_t invalid_names() const { return invalid_names_; }

 private:
  template <typename It>
  void write_attrs(It begin, It end);
  bool start_tag(std::string_view name);

  std::string buf_;
  size_t invalid_names_ = 0;
};

}  // namespace docx
