/*
 * Builds XML in one growing buffer and cleans what goes into it. Element and attribute names must
 * pass is_xml_name; a name that fails is counted in invalid_names_ and left out, while the rest of
 * the output goes on. Text and attribute values run through push_clean, which escapes markup,
 * drops characters XML forbids and repairs broken UTF-8, whereas raw fragments are appended as
 * they come. Empty elements and end tags finish with hand_over_piece, and hand_over passes the
 * part of the buffer not yet delivered to the sink. Callers must close elements in the right order
 * themselves, and hand_over_rest must come after the last write.
 */
#include "docx/context/xml.h"

#include <array>
#include <cstdint>

#include "support/utf8.h"

namespace docx {
namespace {

// The callers here pass single bytes, so the control range decides: tab, line feed and carriage
// return pass, 0x1B does not. U+FFFE and U+FFFF are caught in the byte stream by noncharacter_at.
bool xml_char(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

// Length of the well-formed UTF-8 sequence that starts with a non-ASCII byte at p, or 0.
inline size_t utf8_sequence(const unsigned char* p, size_t left) {
  unsigned char c0 = p[0];
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // yields 0 without reading past it.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && p[i] >= lo && p[i] <= hi;
  };
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate. ED A0 80 therefore gives 0.
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  // A stray continuation byte (80 to BF) or a lead that UTF-8 does not use ends here.
  return 0;
}

// U+FFFE or U+FFFF at p (EF BF BE / EF BF BF; EF is never a continuation byte).
inline bool noncharacter_at(const unsigned char* p, size_t left) {
  return left >= 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

// Appends text with `escape` deciding the replacement of each ASCII byte; drops characters
// XML cannot carry and repairs invalid UTF-8.
// Printable ASCII that element text (and attribute values) carry unchanged.
constexpr std::array<bool, 128> plain_table(bool attribute) {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = c != '&' && c != '<' && c != '>' && !(attribute && c == '"');
  // DEL is a legal XML character, so it is copied like printable text; the control characters stay
  // false and take the slow path.
  t[0x7F] = true;
  return t;
}
constexpr std::array<bool, 128> kPlainText = plain_table(false), kPlainAttr = plain_table(true);

// Alternates between copying whole stretches of plain ASCII and handling one special character at
// a time. Each branch moves pos forward, which is what ends the loop.
template <typename Escape>
void push_clean(std::string& out, std::string_view text, Escape escape) {
  // Asking for the quote's replacement tells the two escapes apart. An escape that replaced
  // further printable characters would need its own table, or the bulk copy would let them
  // through.
  const std::array<bool, 128>& plain = escape('"') ? kPlainAttr : kPlainText;
  out.reserve(out.size() + text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char b = bytes[pos];
    if (b < 0x80) {
      // Copy a stretch of printable ASCII that needs no escape in one go.
      size_t end = pos;
      while (end < text.size() && bytes[end] < 0x80 && plain[bytes[end]]) ++end;
      if (end > pos) {
        out.append(text.data() + pos, end - pos);
        pos = end;
        continue;
      }
      // Step over the byte first, so that dropping it with continue cannot loop on it forever.
      ++pos;
      if (!xml_char(b)) continue;
      if (const char* rep = escape(static_cast<char>(b)))
        out += rep;
      else
        out.push_back(static_cast<char>(b));
      continue;
    }
    if (size_t n = utf8_sequence(bytes + pos, text.size() - pos)) {
      // A noncharacter is well-formed UTF-8, so it is left out here while pos still passes its
      // three bytes.
      if (!noncharacter_at(bytes + pos, text.size() - pos)) out.append(text.data() + pos, n);
      pos += n;
      continue;
    }
    support::decode_utf8(text, pos);  // skips the maximal invalid subpart
    support::append_utf8(out, support::kReplacementChar);
  }
}

const char* text_escape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

const char* attr_escape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    // An XML parser turns a literal tab or newline in an attribute value into a space; as
    // character references they survive.
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    default: return nullptr;
  }
}

bool name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool name_char(char32_t c) {
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// ASCII name characters: kNameStart for those that may begin a name, kNameChar for all.
constexpr uint8_t kNameStart = 1, kNameChar = 2;
// Must agree with name_start and name_char below 0x80: pure ASCII names are judged by this table,
// all others by those functions.
constexpr std::array<uint8_t, 128> kAsciiName = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    bool other = c == '-' || c == '.' || (c >= '0' && c <= '9');
    t[c] = static_cast<uint8_t>((letter ? kNameStart | kNameChar : 0) | (other ? kNameChar : 0));
  }
  return t;
}();

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string out;
  push_clean(out, text, text_escape);
  return out;
}

void push_escaped_text(std::string& out, std::string_view text) { push_clean(out, text, text_escape); }

void push_escaped_attr(std::string& out, std::string_view value) { push_clean(out, value, attr_escape); }

// Finds only what xml_safe_text would remove; markup characters and broken UTF-8 are not reported.
// Bytes from 0x20 up other than 0xEF are passed over at once, since no forbidden character starts
// with them.
bool has_xml_unsafe_chars(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = bytes[i];
    if (b >= 0x20 && b != 0xEF) continue;
    if ((b < 0x20 && !xml_char(b)) || noncharacter_at(bytes + i, text.size() - i)) return true;
  }
  return false;
}

// Returns the text without forbidden characters and the number removed. Nothing is escaped or
// repaired, so the result still needs escaping before it is written.
std::pair<std::string, size_t> xml_safe_text(std::string_view text) {
  std::pair<std::string, size_t> out;
  out.first.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = bytes[i];
    if (b < 0x20 && !xml_char(b)) {
      ++out.second;
    } else if (noncharacter_at(bytes + i, text.size() - i)) {
      ++out.second;
      // With the loop's own step this passes all three bytes of the noncharacter.
      i += 2;
    } else {
      out.first.push_back(static_cast<char>(b));
    }
  }
  return out;
}

bool is_xml_name(std::string_view name) {
  if (name.empty()) return false;
  // Nearly every name is a short ASCII literal such as "w:r": check those without decoding, one
  // table look-up per byte.
  bool ascii = true;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    // A digit carries kNameChar alone, so "w1" passes and "1w" fails.
    if (!(kAsciiName[c] & (i == 0 ? kNameStart : kNameChar))) return false;
  }
  if (ascii) return true;
  // Checked first, so that a replacement character from decoding broken bytes cannot pass for a
  // name character.
  if (!support::is_valid_utf8(name)) return false;
  size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    char32_t c = support::decode_utf8(name, pos);
    if (first ? !name_start(c) : !name_char(c)) return false;
    first = false;
  }
  return true;
}

std::string join_strings(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string join_strs(const std::vector<std::string_view>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

template <typename It>
void Xml::write_attrs(It begin, It end) {
  for (It it = begin; it != end; ++it) {
    std::string_view name = it->first;
    if (!is_xml_name(name)) {
      ++invalid_names_;
      continue;
    }
    buf_.push_back(' ');
    buf_.append(name);
    buf_.append("=\"");
    push_escaped_attr(buf_, it->second);
    buf_.push_back('"');
  }
}

// On a bad name nothing is written and the caller skips the attributes and the closing bracket
// too.
bool Xml::start_tag(std::string_view name) {
  if (!is_xml_name(name)) {
    ++invalid_names_;
    return false;
  }
  buf_.push_back('<');
  buf_.append(name);
  return true;
}

Xml& Xml::open(std::string_view name, std::initializer_list<Attr> attrs) {
  if (start_tag(name)) {
    write_attrs(attrs.begin(), attrs.end());
    buf_.push_back('>');
  }
  return *this;
}

Xml& Xml::open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs) {
  if (start_tag(name)) {
    write_attrs(attrs.begin(), attrs.end());
    buf_.push_back('>');
  }
  return *this;
}

Xml& Xml::empty(std::string_view name, std::initializer_list<Attr> attrs) {
  if (start_tag(name)) {
    write_attrs(attrs.begin(), attrs.end());
    buf_.append("/>");
  }
  hand_over_piece();
  return *this;
}

Xml& Xml::empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs) {
  if (start_tag(name)) {
    write_attrs(attrs.begin(), attrs.end());
    buf_.append("/>");
  }
  hand_over_piece();
  return *this;
}

Xml& Xml::empty_n(std::string_view name, const Attr* attrs, size_t count) {
  if (start_tag(name)) {
    write_attrs(attrs, attrs + count);
    buf_.append("/>");
  }
  hand_over_piece();
  return *this;
}

// Applies the same name test as start_tag, so an element refused on opening loses its end tag as
// well and the nesting stays balanced. Its content then lands in the parent.
Xml& Xml::close(std::string_view name) {
  if (!is_xml_name(name)) {
    ++invalid_names_;
    return *this;
  }
  buf_.append("</");
  buf_.append(name);
  buf_.push_back('>');
  hand_over_piece();
  return *this;
}

Xml& Xml::text(std::string_view t) {
  push_escaped_text(buf_, t);
  return *this;
}

// The fragment must already be well-formed and escaped; neither names nor characters are looked
// at.
Xml& Xml::raw(std::string_view fragment) {
  buf_.append(fragment);
  return *this;
}

// Passes the sink just the bytes added since the last call. With 100 bytes delivered, 250 in the
// buffer and a piece size of 200, take gets 150 bytes and next_piece_ becomes 450. The view points
// into buf_, so appending to the buffer can invalidate it.
void Xml::hand_over(bool last) {
  sink_->take(std::string_view(buf_).substr(handed_over_), last);
  handed_over_ = buf_.size();
  next_piece_ = handed_over_ + piece_size_;
}

// Sends the tail, possibly empty, marked as last. Clearing sink_ makes a second call do nothing.
void Xml::hand_over_rest() {
  if (sink_) hand_over(true);
  sink_ = nullptr;
}

}  // namespace docx
