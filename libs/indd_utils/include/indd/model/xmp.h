// What the XMP packet after the database says: the document's dates and its colorants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace indd {

struct InddDocument;

// An instant in seconds since 1970-01-01 00:00 UTC and the offset of the written time from UTC
// in seconds (east positive).
struct XmpDate {
  int64_t instant = 0;
  int64_t offset = 0;
  bool operator==(const XmpDate&) const = default;
};

struct XmpColorant {
  std::string swatch_name;
  std::string mode;
  std::string type;
  std::vector<double> values;
  bool has_tint = false;
};

// The value of a property written as element text or as an attribute, unescaped.
std::optional<std::string> xmp_find_value(std::string_view text, std::string_view name);
// Every occurrence of `pattern` replaced by one character.
std::string replace_with_char(std::string_view text, std::string_view pattern, char replacement);
std::optional<int> parse_two_digits(std::string_view text, size_t position);
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

std::vector<XmpDate> read_xmp_dates(std::string_view packet);
std::vector<XmpColorant> read_xmp_colorants(std::string_view packet);

// What a packet says, read apart from the document it goes to.
struct XmpPacketValues {
  std::vector<XmpDate> dates;
  std::vector<XmpColorant> colorants;
};
XmpPacketValues read_xmp_packet(std::string_view packet);

// Stores the packet's dates and colorants in the document and names its Black swatch and the
// tints of Black after the single colorant that matches Black.
void apply_xmp_values(InddDocument& document, XmpPacketValues read);

}  // namespace indd
