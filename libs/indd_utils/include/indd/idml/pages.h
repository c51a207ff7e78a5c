// Page numbering and sections of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/model/document.h"

namespace indd {

// The page uids of the spreads, in document order (master spreads not included).
std::vector<uint32_t> page_uids(const std::vector<InddSpread>& spreads);

// A section with the index of its first page among `page_uids` and its page count.
struct SectionRange {
  const InddSection* section = nullptr;
  size_t first = 0;
  size_t count = 0;
};
// The sections ordered by their first page; of two at one page the earlier in the model wins; a
// section whose start page is not a page of the spreads has none.
std::vector<SectionRange> section_page_ranges(const InddDocument& document);
// The number of every page, in document order.
std::vector<uint32_t> page_numbers(const InddDocument& document);
// (first page index, section uid) of each range whose section begins an alternate layout.
std::vector<std::pair<size_t, uint32_t>> alternate_layout_sections(const std::vector<SectionRange>& ranges);

// Per section (in range order) the page count of the alternate layout it begins, and per page
// the uid of the section whose alternate layout holds it.
struct AlternateLayoutSpans {
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> page_sections;
};
AlternateLayoutSpans alternate_layout_spans(const InddDocument& document);

// The text of a page number in a numbering style (19474 Kanji digits … 19482 two digits).
std::string format_page_number(uint32_t style_code, uint32_t number);
// The PageNumberStyle enumeration of a numbering style code, when it has one.
std::optional<std::string_view> page_number_style_name(uint32_t style_code);

}  // namespace indd
