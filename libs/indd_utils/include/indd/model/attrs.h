// Attribute lists of the object database and their typed values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace indd {

struct ReadLog;

namespace attr {

// The eight special delimiters of nested styles ("^c", "^w", "^?", "^t", "^p", "^9", "^S", "^L").
enum class NestedDelimiter : uint8_t { Dropcap, AnyWord, AnyCharacter, Tabs, EndNestedStyle, Digits, Sentence, Repeat };

struct NestedStyle {
  std::optional<NestedDelimiter> special;  // absent: `character` is the delimiter
  std::string character;                   // a one-character delimiter
  uint32_t character_style = 0;
  uint32_t repetition = 1;
  bool inclusive = true;
  bool operator==(const NestedStyle&) const = default;
};
struct GrepStyle {
  std::string expression;
  uint32_t character_style = 0;
  bool operator==(const GrepStyle&) const = default;
};
struct LineStyle {
  uint32_t character_style = 0;
  uint32_t line_count = 0;
  bool operator==(const LineStyle&) const = default;
};
struct TabStop {
  double position = 0;
  uint16_t alignment = 0;
  std::optional<std::string> alignment_character;  // present when the alignment is 3
  std::string leader;
  bool operator==(const TabStop&) const = default;
};
struct Feature {
  std::string tag;  // four printable ASCII characters
  uint32_t value = 0;
  bool operator==(const Feature&) const = default;
};

struct NestedStyles { std::vector<NestedStyle> entries; bool operator==(const NestedStyles&) const = default; };
struct GrepStyles { std::vector<GrepStyle> entries; bool operator==(const GrepStyles&) const = default; };
struct LineStyles { std::vector<LineStyle> entries; bool operator==(const LineStyles&) const = default; };
struct F64 { double value = 0; bool operator==(const F64&) const = default; };
struct I32 { int32_t value = 0; bool operator==(const I32&) const = default; };
struct U16 { uint16_t value = 0; bool operator==(const U16&) const = default; };
struct U32 { uint32_t value = 0; bool operator==(const U32&) const = default; };
struct F64Pair { double first = 0, second = 0; bool operator==(const F64Pair&) const = default; };
// Custom stroke style uid (0 for a built-in type) and the stroke type code.
struct StrokeType { uint32_t custom_style = 0, type_code = 0; bool operator==(const StrokeType&) const = default; };
// Stroke type code and a second word.
struct EdgeStrokeType { uint32_t type_code = 0, second = 0; bool operator==(const EdgeStrokeType&) const = default; };
struct NumberingRestart { uint32_t words[3] = {0, 0, 0}; bool operator==(const NumberingRestart&) const = default; };
struct Text { std::string value; bool operator==(const Text&) const = default; };
struct SegmentText { std::string value; bool operator==(const SegmentText&) const = default; };
struct TabStops { std::vector<TabStop> stops; bool operator==(const TabStops&) const = default; };
// Character type (0 UnicodeOnly, 1 UnicodeWithFont, 2 GlyphWithFont) and character value.
struct BulletChar { uint32_t type = 0, value = 0; bool operator==(const BulletChar&) const = default; };
struct DashAndGap { std::vector<double> values; uint16_t corner = 0; bool operator==(const DashAndGap&) const = default; };
struct Utf8Text { std::string value; bool operator==(const Utf8Text&) const = default; };
struct OpenTypeFeatures { std::vector<Feature> features; bool operator==(const OpenTypeFeatures&) const = default; };
struct F64Triples { std::vector<std::array<double, 3>> triples; bool operator==(const F64Triples&) const = default; };
struct Raw { uint32_t item_code = 0; std::vector<uint8_t> bytes; bool operator==(const Raw&) const = default; };
struct LongPair { uint32_t first = 0, second = 0; bool operator==(const LongPair&) const = default; };
struct LongTriple { uint32_t words[3] = {0, 0, 0}; bool operator==(const LongTriple&) const = default; };
struct CodedText { uint32_t code = 0; std::string text; bool operator==(const CodedText&) const = default; };

}  // namespace attr

using AttrValue = std::variant<attr::NestedStyles, attr::GrepStyles, attr::LineStyles, attr::F64, attr::I32, attr::U16,
                               attr::U32, attr::F64Pair, attr::StrokeType, attr::EdgeStrokeType, attr::NumberingRestart,
                               attr::Text, attr::SegmentText, attr::TabStops, attr::BulletChar, attr::DashAndGap,
                               attr::Utf8Text, attr::OpenTypeFeatures, attr::F64Triples, attr::Raw, attr::LongPair,
                               attr::LongTriple, attr::CodedText>;

// Attribute table kinds: 1 page items and page item defaults, 2 object style, 3 frame fitting,
// 4 transparency, 5 text style and text defaults, 6 story text runs, 7 table, row, column and
// cell style attributes, 8 cell formats. An empty list has kind 0.
struct AttrList {
  std::vector<std::pair<uint32_t, std::optional<AttrValue>>> entries;  // stored order
  std::shared_ptr<ReadLog> read_log;
  uint8_t kind = 0;

  // The first entry with the key (its value may be absent), or nullptr.
  const std::pair<uint32_t, std::optional<AttrValue>>* find(uint32_t key) const;
  // The value of the first entry with the key, or nullptr when there is none or it has no value.
  const AttrValue* value(uint32_t key) const;
  bool empty() const { return entries.empty(); }
};

// One paragraph or character style run of a story: its length, applied style and local
// attributes. The runs of one kind follow each other from position 0.
struct InddStyleRun {
  uint64_t length = 0;
  uint32_t style = 0;
  AttrList attributes;
};

// A piece of text with one paragraph run and one character run. The attribute lists are those
// of the covering runs, shared between the ranges a run covers (never null).
struct InddStyleRange {
  std::string text;
  std::shared_ptr<const AttrList> paragraph_attrs;
  std::shared_ptr<const AttrList> character_attrs;
  std::optional<uint32_t> paragraph_style;
  std::optional<uint32_t> character_style;
  uint64_t start = 0;  // UTF-16 units
  uint64_t paragraph_run = 0;
};

// A value decoder: (big-endian, string tag, attribute key, item type code, item bytes).
using AttrDecoder = std::optional<AttrValue> (*)(bool big_endian, uint8_t string_tag, uint32_t key, uint32_t item_code,
                                                 std::span<const uint8_t> bytes);

// Keys with rules of their own.
namespace attr_key {
inline constexpr uint32_t FontStyle = 6914, TabList = 6953, GradientStrokeStart = 6985, GradientFillStart = 6986,
                          CustomGlyph = 7006, RuleAboveType = 7025, RuleBelowType = 7026, AllNestedStyles = 7029,
                          UnderlineType = 7061, StrikeThroughType = 7069, AllGREPStyles = 7098, AllLineStyles = 7099,
                          ParagraphBorderType = 7165, RubyString = 16942, RubyFontStyle = 16948, KentenFontStyle = 16971,
                          OpenTypeFeatures = 17070, BulletChar = 107526, BulletsFontStyle = 107540,
                          NumberingRestartPolicies = 107550, NumberingExpression = 107555, BulletsTextAfter = 107556,
                          StrokeDashAndGap = 23093, TransparencySetting = 125845, StrokeTransparencySetting = 125854;
}  // namespace attr_key

// The key-driven decoder of style, story, cell, table and preference lists.
std::optional<AttrValue> decode_attr_value_by_key(bool big_endian, uint8_t string_tag, uint32_t key, uint32_t item_code,
                                                  std::span<const uint8_t> bytes);
// A text value: a little-endian value skips its first byte; a big-endian one whose first byte
// is the string tag starts after the tag pair with the tag taken. nullopt when unreadable.
std::optional<std::string> value_text(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
// The decoder of page item defaults, page item attribute base and object style lists.
std::optional<AttrValue> decode_attr_value_by_item_code(bool big_endian, uint8_t string_tag, uint32_t key,
                                                        uint32_t item_code, std::span<const uint8_t> bytes);

}  // namespace indd
