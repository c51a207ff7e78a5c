// The append-only XML text buffer every DOCX part is written into, and text escaping.
#pragma once

#include <algorithm>
#include <array>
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

// Takes the text of a part piece by piece while the part is still being written.
class XmlSink {
 public:
  virtual ~XmlSink() = default;
  // The next piece of the text; `last` is set for the final one (which may be empty).
  virtual void take(std::string_view piece, bool last) = 0;
};

class Xml {
 public:
  Xml() = default;
  explicit Xml(std::string_view first_line) : buf_(first_line) {}
  static Xml with_declaration() { return Xml(kXmlDeclaration); }

  Xml& open(std::string_view name, std::initializer_list<Attr> attrs = {});
  Xml& open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs);
  Xml& empty(std::string_view name, std::initializer_list<Attr> attrs = {});
  Xml& empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs);
  // The first `count` attributes of `attrs`.
  template <size_t N>
  Xml& empty(std::string_view name, const std::array<Attr, N>& attrs, size_t count) {
    return empty_n(name, attrs.data(), std::min(count, N));
  }
  Xml& close(std::string_view name);
  // Escaped element text.
  Xml& text(std::string_view t);
  // A fragment built earlier, appended unchanged.
  Xml& raw(std::string_view fragment);

  // From now on hands the text over to `sink` as it is finished (between elements): a first piece
  // once the text holds `first_piece` bytes, then pieces of at least `piece_size` bytes. The
  // buffer keeps the whole text as before.
  void hand_over_to(XmlSink* sink, size_t first_piece, size_t piece_size) {
    sink_ = sink;
    next_piece_ = first_piece;
    piece_size_ = piece_size;
  }
  // Hands the text not yet handed over to the sink as its last piece.
  void hand_over_rest();

  const std::string& str() const { return buf_; }
  std::string take() { return std::move(buf_); }
  size_t size() const { return buf_.size(); }
  // Names refused because they are not XML names (left out of the output).
  size_t invalid_names() const { return invalid_names_; }

 private:
  Xml& empty_n(std::string_view name, const Attr* attrs, size_t count);
  template <typename It>
  void write_attrs(It begin, It end);
  bool start_tag(std::string_view name);
  void hand_over_piece() {
    if (sink_ && buf_.size() >= next_piece_) hand_over(false);
  }
  void hand_over(bool last);

  std::string buf_;
  size_t invalid_names_ = 0;
  XmlSink* sink_ = nullptr;
  size_t piece_size_ = 0;
  size_t next_piece_ = 0;   // the buffer size at which the next piece is handed over
  size_t handed_over_ = 0;  // bytes of buf_ given to the sink
};

}  // namespace docx
