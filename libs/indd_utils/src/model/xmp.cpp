/*
 * Takes dates and swatch colorants out of an XMP packet by searching its text, without an XML
 * parser, and applies them to a document. read_xmp_packet gathers the values from the packet
 * alone. apply_xmp_values then needs a document whose colours and tints are already filled in,
 * because it looks for black among the colours, matches it against the colorants and may rename
 * the tints based on it.
 */
#include "indd/model/xmp.h"

#include <cstring>

#include "indd/idml/context.h"
#include "indd/idml/format.h"
#include "indd/model/document.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace indd {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first place of `needle` in `text` from `from` on. memmem does not stop at every byte that
// could begin the needle, as string_view::find does: packets hold long base64 thumbnails.
size_t find_in_packet(std::string_view text, std::string_view needle, size_t from = 0) {
  // Without this check the length passed to memmem would wrap when `from` lies past the end.
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The ampersand has to come last: &amp;lt; stands for the text &lt; and would wrongly end up as a
// bare less-than sign if &amp; were replaced first. Numeric references stay as they are.
std::string unescape(std::string_view value) {
  std::string s(value);
  s = replace_with_char(s, "&lt;", '<');
  s = replace_with_char(s, "&gt;", '>');
  s = replace_with_char(s, "&quot;", '"');
  s = replace_with_char(s, "&apos;", '\'');
  return replace_with_char(s, "&amp;", '&');
}

// One date value: YYYY-MM-DDThh:mm[:ss[.fraction]] and a zone.
std::optional<XmpDate> parse_date(std::string_view v) {
  // `v` may run on far past the date, since read_xmp_dates passes the rest of the packet; whatever
  // follows the zone is ignored.
  auto two = [&](size_t at) { return parse_two_digits(v, at); };
  // 16 characters reach through the minutes, so the fixed indexes used here are in range.
  if (v.size() < 16 || !is_digit(v[0]) || !is_digit(v[1]) || !is_digit(v[2]) || !is_digit(v[3]) || v[4] != '-' ||
      v[7] != '-' || v[10] != 'T')
    return std::nullopt;
  auto month = two(5), day = two(8), hour = two(11), minute = two(14);
  if (!month || !day || !hour || !minute) return std::nullopt;
  int64_t year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  int64_t seconds = 0;
  // Index of the zone: 16 right after the minutes, 19 after seconds, and later still after a
  // fraction, whose digits are skipped and not used.
  size_t zone = 16;
  if (v.size() > 16 && v[16] == ':') {
    auto s = two(17);
    if (!s) return std::nullopt;
    seconds = *s;
    zone = 19;
    if (v.size() > 19 && v[19] == '.') {
      zone = 20;
      while (zone < v.size() && is_digit(v[zone])) ++zone;
    }
  }
  // A date without a zone is turned down, since its instant in UTC could not be worked out.
  if (zone >= v.size()) return std::nullopt;
  int64_t offset = 0;
  if (v[zone] == 'Z') {
    offset = 0;
  } else if (v[zone] == '+' || v[zone] == '-') {
    // The zone's minutes start 4 places after the sign, past two hour digits and a colon.
    auto h = two(zone + 1), m = two(zone + 4);
    if (!h || !m) return std::nullopt;
    offset = (*h * 3600 + *m * 60) * (v[zone] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59) return std::nullopt;
  // Local time minus the offset gives seconds since 1970 in UTC. For 2024-03-05T10:20:30+02:00 the
  // day number is 19787, the local time 37230 seconds and the offset 7200, so the instant is
  // 1709626830.
  int64_t instant = days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                    *hour * 3600 + *minute * 60 + seconds - offset;
  return XmpDate{instant, offset};
}

}  // namespace

std::string replace_with_char(std::string_view text, std::string_view pattern, char replacement) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (true) {
    // An empty pattern would be found at `at` again and again without moving on, so it leaves the
    // text unchanged.
    size_t found = pattern.empty() ? std::string_view::npos : text.find(pattern, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out += replacement;
    // The search goes on after the pattern in the source text, so a replacement character is never
    // matched again.
    at = found + pattern.size();
  }
  out.append(text.substr(at));
  return out;
}

std::optional<int> parse_two_digits(std::string_view text, size_t position) {
  // The range is checked here, so parse_date can ask for zone digits that may lie past the end.
  if (position + 2 > text.size() || !is_digit(text[position]) || !is_digit(text[position + 1])) return std::nullopt;
  return (text[position] - '0') * 10 + (text[position + 1] - '0');
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so
// that the leap day comes last and one formula covers the month lengths. 1970-01-01 falls in year
// 1969 counted this way: era 4, year of era 369, day of year 306, day of era 135080, and 4 *
// 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(int64_t year, unsigned month_number, unsigned day_number) {
  int64_t month = month_number, day = day_number;
  year -= month <= 2;
  // Integer division rounds toward zero, so a negative year is lowered by 399 first to reach the
  // era below it. That keeps `yoe` within 0 to 399.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The packet is read as it lies, invalid UTF-8 and all: what is taken from it is mended here
// (the names and delimiters looked for are ASCII, which a mended sequence never takes in).
std::optional<std::string> xmp_find_value(std::string_view text, std::string_view name) {
  std::string element = "<" + std::string(name) + ">";
  // The element form wins over the attribute form. It matches a bare start tag, so an element that
  // carries attributes is not found this way.
  if (size_t at = text.find(element); at != std::string_view::npos) {
    size_t start = at + element.size();
    size_t end = text.find('<', start);
    // An element value that never ends gives nothing; the attribute form is not tried after it.
    if (end == std::string_view::npos) return std::nullopt;
    return support::lossy_utf8(unescape(text.substr(start, end - start)));
  }
  std::string attribute = std::string(name) + "=\"";
  if (size_t at = text.find(attribute); at != std::string_view::npos) {
    size_t start = at + attribute.size();
    size_t end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return support::lossy_utf8(unescape(text.substr(start, end - start)));
  }
  return std::nullopt;
}

std::vector<XmpDate> read_xmp_dates(std::string_view packet) {
  // The dates of each name in the packet's order, the names one after another. Every name holds
  // one colon: the packet is gone through once, from colon to colon (its long base64 thumbnails
  // hold none), each colon looked at as the one of every name.
  static constexpr std::string_view kNames[] = {"xmp:CreateDate", "xmp:MetadataDate", "xmp:ModifyDate", "stEvt:when"};
  std::vector<XmpDate> found[std::size(kNames)];
  const char* const begin = packet.data();
  const char* const end = begin + packet.size();
  for (const char* colon = begin; colon != end;) {
    colon = static_cast<const char*>(std::memchr(colon, ':', static_cast<size_t>(end - colon)));
    if (!colon) break;
    const size_t c = static_cast<size_t>(colon - begin);
    // Moved on before the checks below, so that a `continue` cannot find the same colon again.
    ++colon;
    // Most colons are those of other names: the byte after each tells them apart first.
    if (colon == end || (*colon != 'C' && *colon != 'M' && *colon != 'w')) continue;
    for (size_t n = 0; n < std::size(kNames); ++n) {
      const std::string_view name = kNames[n];
      const size_t prefix = name.find(':');
      // The name has to start `prefix` bytes before the colon, 5 for stEvt:when. The first test
      // keeps that start from wrapping near the beginning of the packet.
      if (c < prefix || packet.substr(c - prefix, name.size()) != name) continue;
      const size_t after = c - prefix + name.size();
      size_t start;
      if (packet.substr(after, 2) == "=\"") start = after + 2;
      else if (packet.substr(after, 1) == ">") start = after + 1;
      else continue;
      // A closing tag passes the checks above too; parse_date turns it down unless a date follows
      // at once.
      if (auto date = parse_date(packet.substr(start))) found[n].push_back(*date);
    }
  }
  std::vector<XmpDate> out = std::move(found[0]);
  for (size_t n = 1; n < std::size(kNames); ++n) out.insert(out.end(), found[n].begin(), found[n].end());
  return out;
}

std::vector<XmpColorant> read_xmp_colorants(std::string_view packet) {
  std::vector<XmpColorant> out;
  size_t begin = find_in_packet(packet, "<xmpTPg:Colorants");
  if (begin == std::string_view::npos) return out;
  size_t end = find_in_packet(packet, "</xmpTPg:Colorants", begin);
  // Without a closing tag the section runs to the end of the packet.
  std::string_view section = packet.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
  size_t item = section.find("<rdf:li");
  while (item != std::string_view::npos) {
    size_t next = section.find("<rdf:li", item + 1);
    std::string_view piece = section.substr(item, next == std::string_view::npos ? std::string_view::npos : next - item);
    // Set before the checks, so that skipping an incomplete item still moves on to the next one.
    item = next;
    auto name = xmp_find_value(piece, "xmpG:swatchName");
    auto mode = xmp_find_value(piece, "xmpG:mode");
    if (!name || !mode) continue;
    XmpColorant colorant{*name, *mode, xmp_find_value(piece, "xmpG:type").value_or(""), {}, false};
    std::vector<std::string_view> components;
    if (*mode == "CMYK") components = {"cyan", "magenta", "yellow", "black"};
    else if (*mode == "RGB") components = {"red", "green", "blue"};
    else if (*mode == "LAB") components = {"L", "A", "B"};
    // A mode other than the three above leaves the component list empty, and the colorant is kept
    // without values.
    for (std::string_view component : components) {
      auto value = xmp_find_value(piece, "xmpG:" + std::string(component));
      if (!value) continue;
      // A component that is missing or not a number adds nothing, so `values` can be shorter than
      // the component list.
      if (auto number = support::parse_decimal(trim(*value))) colorant.values.push_back(*number);
    }
    colorant.has_tint = xmp_find_value(piece, "xmpG:tint").has_value();
    out.push_back(std::move(colorant));
  }
  return out;
}

XmpPacketValues read_xmp_packet(std::string_view packet) { return {read_xmp_dates(packet), read_xmp_colorants(packet)}; }

void apply_xmp_values(InddDocument& document, XmpPacketValues read) {
  document.xmp_dates = std::move(read.dates);
  document.xmp_colorants = std::move(read.colorants);
  const InddColour* black = nullptr;
  for (const InddColour& colour : document.colors)
    if (color_self_id(colour) == "Color/Black") {
      black = &colour;
      break;
    }
  // The dates and colorants are stored by now; without a black swatch the name and the tints stay
  // as they were.
  if (!black) return;
  static const char* const kModes[] = {"RGB", "CMYK", "LAB", "RGB"};
  std::vector<double> values = idml_color_value(*black);
  // The colour's space picks the mode for values 0 to 3, and anything larger counts as CMYK.
  const ColorantCriteria criteria{black->space < 4 ? kModes[black->space] : "CMYK", values, black_swatch_names()};
  // The name counts only when one colorant alone matches.
  size_t position = 0;
  // `position` is carried from this search to the next, which looks for a further match; finding
  // one makes the name ambiguous and drops it.
  const XmpColorant* match = next_matching_colorant(document.xmp_colorants, position, criteria);
  if (match && next_matching_colorant(document.xmp_colorants, position, criteria)) match = nullptr;
  // Without a single match the name is cleared, so that an earlier one does not linger.
  document.black_swatch_name = match ? std::optional<std::string>(match->swatch_name) : std::nullopt;
  if (!document.black_swatch_name || black->chunk_7972_word != 2) return;
  // The display name, the reference and the entry in reference_names change together, so that a
  // lookup by uid gives the same reference as the tint itself.
  for (InddTintRecord& tint : document.tints) {
    if (tint.tint.base != black->uid) continue;
    tint.display_name = tint_display_name(*document.black_swatch_name, 2, tint.tint.tint);
    tint.reference = tint_self_id(tint.display_name);
    document.reference_names[tint.tint.uid] = tint.reference;
  }
}

}  // namespace indd
