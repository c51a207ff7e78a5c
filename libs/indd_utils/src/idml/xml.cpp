#include "indd/idml/xml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "indd/error.h"
#include "support/utf8.h"

namespace indd {
namespace {

constexpr size_t kCdataSection = 0x40000;

// Code points that XML cannot carry as characters.
bool is_control(char32_t c) { return c < 0x20 || c == 0xFFFE || c == 0xFFFF; }
bool dropped_everywhere(char32_t c) { return c == 0xFFFE || c == 0xFFFF; }

// Calls `f` for every scalar of the text, invalid UTF-8 as U+FFFD.
template <typename F>
void for_each_scalar(std::string_view text, F f) {
  size_t pos = 0;
  while (pos < text.size()) f(support::decode_utf8(text, pos));
}

constexpr bool name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool name_char(char32_t c) {
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Printable ASCII with nothing to escape (no quote, ampersand or angle bracket when `markup` is
// set): nearly every name and value the writers produce, copied as it stands.
bool plain_ascii(std::string_view text, bool markup) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || (markup && (c == '"' || c == '&' || c == '<' || c == '>'))) return false;
  }
  return true;
}

// ASCII classes by byte: bit 0 a name may start with it, bit 1 a name may hold it.
constexpr std::array<uint8_t, 128> kAsciiNameClasses = [] {
  std::array<uint8_t, 128> table{};
  for (char32_t c = 0; c < 128; ++c) table[c] = (name_start(c) ? 1 : 0) | (name_char(c) ? 2 : 0);
  return table;
}();

#if defined(__SSE2__)
// The bytes of `v` that lie in [lo, hi], as 0xFF.
inline __m128i bytes_in(__m128i v, char lo, char hi) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
}

// The bytes of `v` that may stand in an ASCII name: letters, digits, '_', ':', '-' and '.'.
inline __m128i ascii_name_bytes(__m128i v) {
  const __m128i letters = bytes_in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))),
                                     bytes_in(v, '-', '.'));
  return _mm_or_si128(_mm_or_si128(letters, bytes_in(v, '0', '9')), marks);
}

// Whether `good` holds for every byte of the text, sixteen at a time. The last bytes are looked
// at as a block that overlaps the one before; a text shorter than a block is loaded in two
// overlapping halves, the rest of the block `pad` (a byte that passes): nothing past the text is
// read, and no byte is left out.
template <typename Good>
bool all_bytes(std::string_view text, char pad, Good good) {
  const char* p = text.data();
  const size_t n = text.size();
  auto passes = [&](__m128i v) { return _mm_movemask_epi8(good(v)) == 0xFFFF; };
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (!passes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) return false;
    return i == n || passes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
  }
  const uint64_t pads = 0x0101010101010101ULL * static_cast<unsigned char>(pad);
  uint64_t low = pads, high = pads;
  if (n >= 8) {
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    low = uint64_t{last} << 32 | first;
  } else {
    for (size_t i = 0; i < n; ++i) reinterpret_cast<unsigned char*>(&low)[i] = static_cast<unsigned char>(p[i]);
  }
  return passes(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
}

// Whether every byte of the text may stand in an ASCII name.
bool all_ascii_name_bytes(std::string_view text) { return all_bytes(text, 'a', [](__m128i v) { return ascii_name_bytes(v); });
}

// Printable ASCII other than a quote, an ampersand or an angle bracket, as 0xFF.
inline __m128i plain_markup_bytes(__m128i v) {
  // Printable ASCII is above 0x1F as a signed byte; bytes from 0x80 on are negative.
  __m128i special = _mm_cmpgt_epi8(_mm_set1_epi8(0x20), v);
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  return _mm_xor_si128(special, _mm_set1_epi8(-1));
}

// Whether the whole text is plain markup, copied into a value as it stands.
bool all_plain_markup(std::string_view text) { return all_bytes(text, 'a', [](__m128i v) { return plain_markup_bytes(v); });
}

// The first byte from `pos` on that is not plain markup (kPlainMarkupBytes), whole blocks of
// sixteen at a time; the text's size when there is none in them, or where the blocks end.
size_t skip_plain_markup(std::string_view text, size_t pos) {
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    if (const int mask = _mm_movemask_epi8(plain_markup_bytes(v)) ^ 0xFFFF; mask != 0)
      return pos + static_cast<size_t>(__builtin_ctz(mask));
  }
  return pos;
}
#else
bool all_ascii_name_bytes(std::string_view) { return false; }
bool all_plain_markup(std::string_view text) { return plain_ascii(text, true); }
size_t skip_plain_markup(std::string_view, size_t pos) { return pos; }
#endif

}  // namespace

bool is_xml_name(std::string_view name) {
  if (name.empty()) return false;
  // Nearly every name is ASCII: only its first byte needs looking at apart.
  if (const auto first = static_cast<unsigned char>(name[0]); first < 0x80 && (kAsciiNameClasses[first] & 1) != 0 &&
                                                               all_ascii_name_bytes(name))
    return true;
  auto ascii_class = [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x80 ? kAsciiNameClasses[c] : uint8_t{0x80};
  };
  if (uint8_t first = ascii_class(name[0]); first != 0x80) {
    if (!(first & 1)) return false;
    size_t i = 1;
    for (; i < name.size(); ++i) {
      uint8_t c = ascii_class(name[i]);
      if (c == 0x80) break;
      if (!(c & 2)) return false;
    }
    if (i == name.size()) return true;
  }
  if (!support::is_valid_utf8(name)) return false;
  bool first = true, ok = true;
  for_each_scalar(name, [&](char32_t c) {
    ok = ok && (first ? name_start(c) : name_char(c));
    first = false;
  });
  return ok;
}

namespace {

// Printable ASCII other than a quote, an ampersand or an angle bracket: copied as it stands.
constexpr std::array<bool, 256> kPlainMarkupBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '&' && c != '<' && c != '>';
  return table;
}();

// Appends the text, each character that is not a plain byte going through `special` (given the
// scalar, invalid UTF-8 as U+FFFD); runs of plain bytes are copied whole. Long base64 values and
// story text are mostly such runs. A well-formed character from U+0080 on stays in the run, as
// it stands, unless it is U+FFFE or U+FFFF: `special` would append it as it is.
template <typename F>
void append_escaped(std::string& out, std::string_view text, F special) {
  out.reserve(out.size() + text.size());
  size_t run = 0, pos = 0;
  while (pos < text.size()) {
    if (kPlainMarkupBytes[static_cast<unsigned char>(text[pos])]) {
      pos = skip_plain_markup(text, pos + 1);
      while (pos < text.size() && kPlainMarkupBytes[static_cast<unsigned char>(text[pos])]) ++pos;
      continue;
    }
    const size_t start = pos;
    const char32_t c = support::decode_utf8(text, pos);
    if (c >= 0x80 && !dropped_everywhere(c) &&
        (c != support::kReplacementChar || text.substr(start, pos - start) == "\xEF\xBF\xBD"))
      continue;
    out.append(text, run, start - run);
    special(c);
    run = pos;
  }
  out.append(text, run, pos - run);
}

void append_attr_value(std::string& out, std::string_view text) {
  append_escaped(out, text, [&](char32_t c) {
    switch (c) {
      case '\t': out += "&#x9;"; return;
      case '\n': out += "&#xa;"; return;
      case '\r': out += "&#xd;"; return;
      case '"': out += "&quot;"; return;
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      default:
        if (!is_control(c)) support::append_utf8(out, c);
    }
  });
}

}  // namespace

std::string escape_attr_value(std::string_view text) {
  std::string out;
  append_attr_value(out, text);
  return out;
}

std::string escape_idml_text(std::string_view text) {
  if (plain_ascii(text, false)) return std::string(text);
  std::string out;
  for_each_scalar(text, [&](char32_t c) {
    if (c < 0x20) {
      std::string hex = hex_lower(c);
      out += "<?AID " + std::string(4 - hex.size(), '0') + hex + "?>";
    } else {
      support::append_utf8(out, c);
    }
  });
  return out;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every twelve bits, side by side.
constexpr std::array<char, 8192> kBase64Pairs = [] {
  std::array<char, 8192> table{};
  for (size_t v = 0; v < 4096; ++v) {
    table[2 * v] = kBase64Alphabet[v >> 6];
    table[2 * v + 1] = kBase64Alphabet[v & 63];
  }
  return table;
}();

}  // namespace

std::string base64_encode_lines(std::span<const uint8_t> bytes) {
  // Four characters per three bytes, a line feed after every 19 groups (76 characters) that
  // another group follows; the text is sized once and every character written in place, a line
  // at a time.
  constexpr size_t kGroupsPerLine = 19;
  const size_t groups = (bytes.size() + 2) / 3;
  const size_t length = groups * 4 + (groups == 0 ? 0 : (groups - 1) / kGroupsPerLine);
  std::string out;
  // The length is the one asked for, not the one given to the lambda: this library's string
  // may hand it the capacity it made instead.
  out.resize_and_overwrite(length, [&](char* o, size_t) {
    const uint8_t* p = bytes.data();
    const size_t whole = bytes.size() / 3;
    for (size_t g = 0; g < whole;) {
      if (g != 0) *o++ = '\n';
      for (const size_t line_end = std::min(whole, g + kGroupsPerLine); g < line_end; ++g, p += 3, o += 4) {
        const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kBase64Pairs[2 * (v & 0xFFF)], 2);
      }
    }
    if (const size_t rest = bytes.size() - whole * 3; rest != 0) {
      if (whole != 0 && whole % kGroupsPerLine == 0) *o++ = '\n';
      uint32_t v = uint32_t{p[0]} << 16;
      if (rest == 2) v |= uint32_t{p[1]} << 8;
      o[0] = kBase64Alphabet[v >> 18 & 63];
      o[1] = kBase64Alphabet[v >> 12 & 63];
      o[2] = rest == 2 ? kBase64Alphabet[v >> 6 & 63] : '=';
      o[3] = '=';
    }
    return length;
  });
  return out;
}

IdmlXmlWriter::IdmlXmlWriter() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }

char* IdmlXmlWriter::grow(size_t n) {
  const size_t at = out_.size();
  // The bytes are left as they are: the caller writes every one of them.
  out_.resize_and_overwrite(at + n, [end = at + n](char*, size_t) { return end; });
  return out_.data() + at;
}

char* IdmlXmlWriter::grow_on_line(bool new_line, size_t depth, size_t n) {
  if (!new_line) return grow(n);
  char* o = grow(1 + depth + n);
  *o = '\n';
  std::memset(o + 1, '\t', depth);
  return o + 1 + depth;
}

namespace {

// From this many attributes on, a start tag's attributes are found through the index.
constexpr size_t kIndexedFrom = 24;
constexpr uint32_t kFreeSlot = UINT32_MAX;

// The bit of IdmlXmlWriter::seen_ a name sets: a hash of its length and three of its bytes,
// which tell the names of one element apart well enough.
uint32_t seen_bit(std::string_view name) {
  const size_t n = name.size();
  if (n == 0) return 0;
  const uint32_t h = static_cast<uint32_t>(n) * 0x9E3779B1u ^ static_cast<unsigned char>(name[0]) * 0x85EBCA6Bu ^
                     static_cast<unsigned char>(name[n - 1]) * 0xC2B2AE35u ^
                     static_cast<unsigned char>(name[n / 2]) * 0x27D4EB2Fu;
  return h >> 23;  // 0..511
}

// Open addressing over entry numbers by their names' hash (a power-of-two table, kFreeSlot where
// none is): the slot holding the entry whose name is `name`, else the free slot it would take.
template <typename NameOf>
size_t name_slot(const std::vector<uint32_t>& slots, std::string_view name, NameOf name_of) {
  const size_t mask = slots.size() - 1;
  size_t at = std::hash<std::string_view>{}(name) & mask;
  while (slots[at] != kFreeSlot && name_of(slots[at]) != name) at = (at + 1) & mask;
  return at;
}

}  // namespace

size_t IdmlXmlWriter::find_pending(std::string_view name) const {
  const uint32_t bit = seen_bit(name);
  if ((seen_[bit >> 6] >> (bit & 63) & 1) == 0) return attrs_.size();
  if (attrs_.size() < kIndexedFrom) {
    for (size_t i = 0; i < attrs_.size(); ++i)
      if (pending_name(i) == name) return i;
    return attrs_.size();
  }
  // At most half full: every attribute is placed anew when the table grows.
  if (attrs_.size() * 2 > index_.size()) {
    size_t size = 64;
    while (size < attrs_.size() * 4) size *= 2;
    index_.assign(size, kFreeSlot);
    indexed_ = 0;
  }
  auto name_of = [this](uint32_t i) { return pending_name(i); };
  for (; indexed_ < attrs_.size(); ++indexed_)
    if (const size_t at = name_slot(index_, pending_name(indexed_), name_of); index_[at] == kFreeSlot)
      index_[at] = static_cast<uint32_t>(indexed_);
  const size_t at = name_slot(index_, name, name_of);
  return index_[at] == kFreeSlot ? attrs_.size() : index_[at];
}

void IdmlXmlWriter::note_pending(std::string_view name) {
  const uint32_t bit = seen_bit(name);
  seen_[bit >> 6] |= uint64_t{1} << (bit & 63);
}

void IdmlXmlWriter::clear_pending() {
  if (attrs_.empty()) return;
  attrs_.clear();
  index_.clear();
  indexed_ = 0;
  std::memset(seen_, 0, sizeof seen_);
}

void IdmlXmlWriter::close_start_tag() {
  if (!start_tag_open_) return;
  clear_pending();
  out_ += '>';
  start_tag_open_ = false;
}

void IdmlXmlWriter::start_element(std::string_view name) {
  if (skipped_ > 0 || !is_xml_name(name)) {
    if (skipped_ == 0) warnings.push_back("element " + support::lossy_utf8(name) + ": not an XML name; left out");
    ++skipped_;
    return;
  }
  close_start_tag();
  // The line break and indent (unless inside text) and the tag's start, written at once.
  char* o = grow_on_line(!open_starts_.empty() && !inline_, open_starts_.size(), 1 + name.size());
  *o = '<';
  std::memcpy(o + 1, name.data(), name.size());
  push_open(name);
  start_tag_open_ = true;
  inline_ = false;
  clear_pending();
}

void IdmlXmlWriter::attr(std::string_view name, std::string_view value) {
  if (skipped_ > 0 || !start_tag_open_) return;
  if (!is_xml_name(name)) {
    warnings.push_back("attribute " + support::lossy_utf8(name) + " of element " + std::string(innermost_open()) +
                       ": not an XML name; left out");
    return;
  }
  if (size_t at = find_pending(name); at < attrs_.size()) {
    // The new value where the old one lies; the attributes after it move along.
    std::string escaped;
    append_attr_value(escaped, value);
    PendingAttr& set = attrs_[at];
    out_.replace(set.value, set.value_size, escaped);
    const ptrdiff_t moved = static_cast<ptrdiff_t>(escaped.size()) - static_cast<ptrdiff_t>(set.value_size);
    set.value_size = escaped.size();
    for (size_t i = at + 1; i < attrs_.size(); ++i) {
      attrs_[i].name = static_cast<size_t>(static_cast<ptrdiff_t>(attrs_[i].name) + moved);
      attrs_[i].value = static_cast<size_t>(static_cast<ptrdiff_t>(attrs_[i].value) + moved);
    }
    return;
  }
  add_pending(name, value);
}

void IdmlXmlWriter::add_pending(std::string_view name, std::string_view value) {
  PendingAttr& added = attrs_.emplace_back();
  const size_t at = out_.size();
  added.name = at + 1;
  added.name_size = name.size();
  added.value = at + 1 + name.size() + 2;
  if (all_plain_markup(value)) {
    // Nearly every value: the whole attribute written at once.
    char* o = grow(name.size() + value.size() + 4);
    *o++ = ' ';
    std::memcpy(o, name.data(), name.size());
    o += name.size();
    *o++ = '=';
    *o++ = '"';
    if (!value.empty()) std::memcpy(o, value.data(), value.size());
    o[value.size()] = '"';
    added.value_size = value.size();
  } else {
    const std::string markup = attr_markup(name, value);
    out_ += markup;
    added.value_size = markup.size() - name.size() - 4;
  }
  note_pending(name);
}

void IdmlXmlWriter::attrs_markup(std::string_view text) {
  if (skipped_ > 0 || !start_tag_open_) return;
  clear_pending();
  out_ += text;
}

std::string attr_markup(std::string_view name, std::string_view value) {
  std::string out = " ";
  out += name;
  out += "=\"";
  append_attr_value(out, value);
  out += '"';
  return out;
}

bool IdmlXmlWriter::has_pending_attr(std::string_view name) const {
  if (!start_tag_open_) return false;
  return find_pending(name) < attrs_.size();
}

void IdmlXmlWriter::end_element() {
  if (skipped_ > 0) {
    --skipped_;
    return;
  }
  if (open_starts_.empty()) return;
  const size_t start = open_starts_.back();
  open_starts_.pop_back();
  if (start_tag_open_) {
    clear_pending();
    out_ += " />";
    start_tag_open_ = false;
  } else {
    // The line break and indent (unless after text) and the end tag, written at once.
    const std::string_view name = std::string_view(open_names_).substr(start);
    char* o = grow_on_line(!inline_, open_starts_.size(), 3 + name.size());
    o[0] = '<';
    o[1] = '/';
    std::memcpy(o + 2, name.data(), name.size());
    o[2 + name.size()] = '>';
  }
  open_names_.resize(start);
  inline_ = false;
}

void IdmlXmlWriter::content_text(std::string_view text) {
  if (skipped_ > 0) return;
  close_start_tag();
  inline_ = true;
  append_escaped(out_, text, [&](char32_t c) {
    switch (c) {
      case '\t': out_ += '\t'; return;
      case '\n': out_ += '\n'; return;
      case '&': out_ += "&amp;"; return;
      case '<': out_ += "&lt;"; return;
      case '>': out_ += "&gt;"; return;
      default:
        // Control characters travel as the special-character instruction, never raw.
        if (c < 0x20) out_ += "<?ACE " + hex_lower(c) + "?>";
        else if (!dropped_everywhere(c)) support::append_utf8(out_, c);
    }
  });
}

void IdmlXmlWriter::cdata(std::string_view data) {
  if (skipped_ > 0) return;
  close_start_tag();
  inline_ = true;
  std::string clean;
  auto keeps_as_is = [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
  };
  if (std::all_of(data.begin(), data.end(), keeps_as_is)) {
    clean = data;
  } else {
    clean.reserve(data.size());
    for_each_scalar(data, [&](char32_t c) {
      if (!is_control(c) || c == '\t' || c == '\n' || c == '\r') support::append_utf8(clean, c);
    });
  }
  // Sections end at the size limit (on a character boundary) and between "]]" and ">".
  size_t at = 0;
  while (at < clean.size()) {
    size_t end = std::min(clean.size(), at + kCdataSection);
    while (end < clean.size() && end > at && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
    size_t closing = clean.find("]]>", at);
    if (closing != std::string::npos && closing + 2 < end) end = closing + 2;
    out_ += "<![CDATA[";
    out_.append(clean, at, end - at);
    out_ += "]]>";
    at = end;
  }
}

void IdmlXmlWriter::processing_instruction(std::string_view text) {
  if (skipped_ > 0) return;
  close_start_tag();
  out_ += "<?";
  out_ += text;
  out_ += "?>";
  if (open_starts_.empty()) out_ += '\n';
}

std::vector<uint8_t> IdmlXmlWriter::finish() {
  skipped_ = 0;
  while (!open_starts_.empty()) end_element();
  const auto* bytes = reinterpret_cast<const uint8_t*>(out_.data());
  return std::vector<uint8_t>(bytes, bytes + out_.size());
}

void IdmlXmlWriter::markup(std::string_view text) {
  if (skipped_ > 0) return;
  close_start_tag();
  out_ += text;
  inline_ = false;
}

IdmlXmlWriter IdmlXmlWriter::inside(std::initializer_list<std::string_view> open) {
  IdmlXmlWriter writer;
  writer.out_.clear();
  for (std::string_view name : open) writer.push_open(name);
  return writer;
}

std::string IdmlXmlWriter::take_markup() {
  close_start_tag();
  return std::exchange(out_, std::string());
}

void IdmlXmlWriter::start_package_root(std::string_view dom_version, std::string_view part) {
  start_element("idPkg:" + std::string(part));
  attr("xmlns:idPkg", kPackagingNamespace);
  attr("DOMVersion", dom_version);
}

void IdmlElement::write(IdmlXmlWriter& writer) const {
  writer.start_element(name);
  for (const auto& [attribute, value] : attributes) writer.attr(attribute, value);
  if (text) writer.content_text(*text);
  for (const IdmlElement& child : children) child.write(writer);
  writer.end_element();
}

const std::string* IdmlElement::attribute(std::string_view attribute_name) const {
  for (const auto& [key, value] : attributes)
    if (key == attribute_name) return &value;
  return nullptr;
}

void IdmlElement::set_attribute(std::string_view attribute_name, std::string value) {
  for (auto& [key, existing] : attributes)
    if (key == attribute_name) {
      existing = std::move(value);
      return;
    }
  attributes.emplace_back(std::string(attribute_name), std::move(value));
}

void IdmlElement::set_attributes(const std::vector<std::pair<std::string, std::string>>& values) {
  if (attributes.size() * values.size() <= 64) {
    for (const auto& [key, value] : values) set_attribute(key, value);
    return;
  }
  // Template elements hold a hundred attributes and more: each name is looked up by its hash in
  // a table of where the first attribute of each name stands (name_slot), which holds every name
  // the element comes to hold.
  const size_t most = attributes.size() + values.size();
  size_t size = 64;
  while (size < most * 2) size *= 2;
  std::vector<uint32_t> first(size, kFreeSlot);
  auto name_of = [this](uint32_t i) { return std::string_view(attributes[i].first); };
  attributes.reserve(most);
  for (size_t i = 0; i < attributes.size(); ++i)
    if (const size_t at = name_slot(first, attributes[i].first, name_of); first[at] == kFreeSlot)
      first[at] = static_cast<uint32_t>(i);
  for (const auto& [key, value] : values) {
    const size_t at = name_slot(first, key, name_of);
    if (first[at] != kFreeSlot) {
      attributes[first[at]].second = value;
    } else {
      first[at] = static_cast<uint32_t>(attributes.size());
      attributes.emplace_back(key, value);
    }
  }
}

IdmlElement* IdmlElement::child(std::string_view child_name) {
  for (IdmlElement& c : children)
    if (c.name == child_name) return &c;
  return nullptr;
}

const IdmlElement* IdmlElement::child(std::string_view child_name) const {
  for (const IdmlElement& c : children)
    if (c.name == child_name) return &c;
  return nullptr;
}

void IdmlElement::fill_defaults(const IdmlElement& defaults) {
  fill_default_attributes(defaults.attributes);
  if (!attribute("type")) fill_content_defaults(defaults);
}

void IdmlElement::fill_default_attributes(const std::vector<std::pair<std::string, std::string>>& defaults) {
  if (attributes.size() * defaults.size() <= 64) {
    for (const auto& [key, value] : defaults)
      if (!attribute(key)) attributes.emplace_back(key, value);
    return;
  }
  // Template elements hold a hundred attributes and more: the names are looked up in a set.
  // The reserve keeps the names the set points into in place.
  attributes.reserve(attributes.size() + defaults.size());
  std::unordered_set<std::string_view> present;
  present.reserve(attributes.size() + defaults.size());
  for (const auto& attribute : attributes) present.insert(attribute.first);
  for (const auto& [key, value] : defaults)
    if (present.insert(key).second) attributes.emplace_back(key, value);
}

void IdmlElement::fill_content_defaults(const IdmlElement& defaults) {
  if (!text && defaults.text) text = defaults.text;
  for (const IdmlElement& d : defaults.children) {
    if (IdmlElement* own = child(d.name))
      own->fill_defaults(d);
    else if (d.name == "Properties")
      children.insert(children.begin(), d);
    else
      children.push_back(d);
  }
}

IdmlElement& IdmlElement::child_path_mut(std::span<const std::string_view> names,
                                         const std::vector<std::pair<std::string, std::string>>& attrs) {
  IdmlElement* at = this;
  for (std::string_view n : names) {
    IdmlElement* next = at->child(n);
    if (!next) {
      IdmlElement fresh{std::string(n), {}, {}, std::nullopt};
      if (n == "Properties")
        next = &*at->children.insert(at->children.begin(), std::move(fresh));
      else
        next = &at->children.emplace_back(std::move(fresh));
    }
    at = next;
  }
  at->set_attributes(attrs);
  return *at;
}

void IdmlElement::set_property(IdmlElement value) {
  static constexpr std::string_view kProperties[] = {"Properties"};
  IdmlElement& properties = child_path_mut(kProperties);
  for (IdmlElement& existing : properties.children)
    if (existing.name == value.name) {
      existing = std::move(value);
      return;
    }
  properties.children.push_back(std::move(value));
}

}  // namespace indd
