/*
 * Turns a document's spreads and sections into page numbers, section ranges and alternate layout
 * spans, and formats a number in a page numbering style. Pages are addressed by zero-based
 * position in the flattened spread order that page_uids produces. section_page_ranges cuts that
 * order into ranges, which page_numbers and the alternate layout functions then walk from front to
 * back. The ranges point at sections inside the document, so the document must outlive them.
 */
#include "indd/idml/pages.h"

#include <algorithm>

namespace indd {
namespace {

// Roman numerals in lower case; numbers the readers could not use (above 99,999) stay decimal.
std::string lower_roman(uint32_t number) {
  if (number > 99999) return std::to_string(number);
  // The pairs must stay in descending order with the subtractive forms included, because the loop
  // takes the largest value that still fits: 1994 becomes m, cm, xc, iv. Zero gives an empty
  // string.
  static const std::pair<uint32_t, const char*> kPairs[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                            {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                            {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                            {1, "i"}};
  std::string out;
  for (const auto& [value, letters] : kPairs)
    while (number >= value) {
      out += letters;
      number -= value;
    }
  return out;
}

std::string zero_padded(uint32_t number, size_t width) {
  std::string digits = std::to_string(number);
  // Longer numbers are returned whole, which also keeps the unsigned subtraction from wrapping.
  // With width 3, 7 becomes 007 and 1234 stays 1234.
  return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

}  // namespace

std::vector<uint32_t> page_uids(const std::vector<InddSpread>& spreads) {
  std::vector<uint32_t> out;
  for (const InddSpread& spread : spreads)
    for (const PageRecord& page : spread.pages) out.push_back(page.uid);
  return out;
}

// Each range runs from its section's first page to the page before the next section's start. Pages
// ahead of the earliest start belong to no range.
std::vector<SectionRange> section_page_ranges(const InddDocument& document) {
  std::vector<uint32_t> pages = page_uids(document.spreads);
  if (pages.empty()) return {};
  std::vector<std::pair<size_t, const InddSection*>> starts;
  for (const InddSection& section : document.sections) {
    // A section without a start page begins at the document's first page; one whose start page is
    // in no spread is dropped.
    size_t index = 0;
    if (section.start_page) {
      auto found = std::find(pages.begin(), pages.end(), *section.start_page);
      if (found == pages.end()) continue;
      index = static_cast<size_t>(found - pages.begin());
    }
    starts.emplace_back(index, &section);
  }
  // Stability matters here: when sections share a start page, the one listed first in the document
  // stays in front, and unique keeps that one.
  std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  starts.erase(std::unique(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               starts.end());
  std::vector<SectionRange> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    // With ten pages and starts at 0 and 4, the counts are 4 and 6.
    size_t end = i + 1 < starts.size() ? starts[i + 1].first : pages.size();
    out.push_back({starts[i].second, starts[i].first, end - starts[i].first});
  }
  return out;
}

std::vector<uint32_t> page_numbers(const InddDocument& document) {
  size_t n = page_uids(document.spreads).size();
  std::vector<uint32_t> numbers(n);
  // Plain 1-based numbers are the default and survive for pages that no section covers.
  for (size_t i = 0; i < n; ++i) numbers[i] = static_cast<uint32_t>(i + 1);
  uint32_t next = 0;  // the number after the previous range's last page
  bool first_range = true;
  for (const SectionRange& range : section_page_ranges(document)) {
    uint32_t start;
    // The first range has no predecessor, so continuing means following the uncovered pages:
    // starting at index 3 it gets number 4. At index 0 its own start number is used, even when it
    // is set to continue.
    if (first_range)
      start = range.first != 0 && range.section->continue_numbering ? static_cast<uint32_t>(range.first + 1)
                                                                     : range.section->page_number_start;
    else
      start = range.section->continue_numbering ? next : range.section->page_number_start;
    for (size_t k = 0; k < range.count; ++k) numbers[range.first + k] = start + static_cast<uint32_t>(k);
    next = start + static_cast<uint32_t>(range.count);
    first_range = false;
  }
  return numbers;
}

std::vector<std::pair<size_t, uint32_t>> alternate_layout_sections(const std::vector<SectionRange>& ranges) {
  std::vector<std::pair<size_t, uint32_t>> out;
  for (const SectionRange& range : ranges) {
    const InddSection& s = *range.section;
    if (!s.alternate_layout) continue;
    // The prefix marks a built-in name, so an empty name can appear as the bare prefix; both forms
    // count as no layout.
    std::string text = s.alternate_layout_built_in ? "$ID/" + *s.alternate_layout : *s.alternate_layout;
    if (text.empty() || text == "$ID/") continue;
    out.emplace_back(range.first, s.uid);
  }
  return out;
}

// Produces one length for each section range and one section uid for each page position.
AlternateLayoutSpans alternate_layout_spans(const InddDocument& document) {
  AlternateLayoutSpans out;
  std::vector<SectionRange> ranges = section_page_ranges(document);
  if (ranges.empty()) return out;
  size_t total = 0;
  for (const SectionRange& r : ranges) total += r.count;
  auto starts = alternate_layout_sections(ranges);
  for (const SectionRange& r : ranges) {
    // A length reaches to the next alternate layout start, not to the next section. For ranges at
    // 0, 4 and 6 in ten pages, with layouts starting at 0 and 6, the lengths are 6, 2 and 4.
    auto later = std::find_if(starts.begin(), starts.end(), [&](const auto& s) { return s.first > r.first; });
    out.lengths.push_back(static_cast<uint32_t>((later != starts.end() ? later->first : total) - r.first));
  }
  for (size_t p = 0; p < total; ++p) {
    // Pages before the first layout start fall back to the first section. The starts are in
    // ascending order, so the last match is the nearest one.
    uint32_t uid = ranges.front().section->uid;
    for (const auto& [first, section_uid] : starts)
      if (first <= p) uid = section_uid;
    out.page_sections.push_back(uid);
  }
  return out;
}

std::string format_page_number(uint32_t style_code, uint32_t number) {
  switch (style_code) {
    case 19474: {
      static const char* const kDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
      std::string out;
      // Digits are replaced one by one without place-value characters, so 12 becomes 一二.
      for (char d : std::to_string(number)) out += kDigits[d - '0'];
      return out;
    }
    case 19475: return zero_padded(number, 3);
    case 19478: {
      std::string out = lower_roman(number);
      for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return out;
    }
    case 19479: return lower_roman(number);
    case 19481:
      // Adding 96 maps 1 to a and 26 to z in ASCII; zero and numbers past 26 are written in
      // decimal.
      if (number >= 1 && number <= 26) return std::string(1, static_cast<char>(96 + number));
      return std::to_string(number);
    case 19482: return zero_padded(number, 2);
    default: return std::to_string(number);
  }
}

// An unknown code gives no name here, while format_page_number still falls back to decimal. The
// views refer to string literals, so they stay valid.
std::optional<std::string_view> page_number_style_name(uint32_t style_code) {
  switch (style_code) {
    case 19474: return "Kanji";
    case 19475: return "DoubleLeadingZeros";
    case 19477: return "Arabic";
    case 19478: return "UpperRoman";
    case 19479: return "LowerRoman";
    case 19481: return "LowerLetters";
    case 19482: return "SingleLeadingZeros";
    default: return std::nullopt;
  }
}

}  // namespace indd
