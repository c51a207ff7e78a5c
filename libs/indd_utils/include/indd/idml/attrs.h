// Model attribute values as IDML: the conversion rules (ValueSpec), the converter, the record
// builders of list-valued text attributes, the key tables that name model keys, and the walkers
// that collect a list's attributes and properties.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"
#include "indd/model/attrs.h"
#include "indd/model/table.h"

namespace indd {

enum class ValueKind : uint8_t {
  Number, NumberInRange, Percent, Scaled, Thousandths, Long, NonZeroLong, HundredForMinusOne, MinusOneForHundred,
  NumberOrName, NumberOrAuto, BooleanIfCode, Boolean, Enumeration, StrokeStyleRef, BuiltinStrokeStyle, PointPair,
  SwatchRef, SwatchOrTextColor, SwatchOrNone, FontRef, FontName, FontNameOrEmpty, NumberingListRef, StringEnumeration,
  PlainText, IdText, SingleFeature, NumberList, CornerAdjustment, TextOrNothing, NothingIfEmpty, NonEmptyText,
  LanguageRef, CharacterStyleRef, CellStyleRef, CompositionSetRef, TabStopList, NestedStyleList, GrepStyleList,
  LineStyleList, BulletCharacter, RestartRule
};

struct CodeName {
  uint32_t code;
  const char* name;
};

// The name of the code in the table, or null.
const char* table_name(std::span<const CodeName> table, uint32_t code);

// The conversion rule of one IDML attribute; each kind reads only the parameters it names.
struct ValueSpec {
  ValueKind kind = ValueKind::Number;
  std::span<const CodeName> table{};  // Enumeration, StringEnumeration, StrokeStyleRef
  double first = 0;                   // NumberInRange minimum, Scaled factor, NumberOrName sentinel
  double second = 0;                  // NumberInRange maximum
  const char* text = nullptr;         // NumberOrName enumeration text, StrokeStyleRef prefix
  const char* type_name = nullptr;    // NumberOrName type
  uint32_t code = 0;                  // BooleanIfCode
};

constexpr ValueSpec spec_of(ValueKind kind) { return {kind}; }
constexpr ValueSpec enumeration_spec(std::span<const CodeName> table, ValueKind kind = ValueKind::Enumeration) {
  return {kind, table};
}
constexpr ValueSpec in_range_spec(double minimum, double maximum) {
  return {ValueKind::NumberInRange, {}, minimum, maximum};
}
constexpr ValueSpec scaled_spec(double factor) { return {ValueKind::Scaled, {}, factor}; }
constexpr ValueSpec number_or_name_spec(double sentinel, const char* text, const char* type_name) {
  return {ValueKind::NumberOrName, {}, sentinel, 0, text, type_name};
}
constexpr ValueSpec boolean_if_spec(uint32_t code) { return {ValueKind::BooleanIfCode, {}, 0, 0, nullptr, nullptr, code}; }
constexpr ValueSpec stroke_style_spec(const char* prefix, std::span<const CodeName> table) {
  return {ValueKind::StrokeStyleRef, table, 0, 0, prefix};
}

// One item of a record: (name, type, text).
struct RecordItem {
  std::string name, type, text;
};
using IdmlRecords = std::vector<std::vector<RecordItem>>;
using IdmlLists = std::vector<std::vector<TypedValue>>;

// A converted value: its type name (empty for the attribute form) and a text, records, lists of
// typed values, or attributes of the property element.
struct IdmlValue {
  std::string type;
  std::variant<std::string, IdmlRecords, IdmlLists, AttrPairs> form;

  const std::string* text() const { return std::get_if<std::string>(&form); }
};

using IdmlProperties = std::vector<std::pair<std::string, IdmlValue>>;

extern const CodeName kBuiltinStrokeStyles[16];

std::optional<IdmlValue> write_typed_attr_value(const IdmlWriteContext& ctx, const ValueSpec& spec,
                                                 const AttrValue& value);
// A Properties element holding the typed values and then the extra elements; nothing when both
// are empty.
void write_idml_properties(IdmlXmlWriter& writer, const IdmlProperties& properties,
                           const std::vector<IdmlElement>& extras = {});
bool attr_value_eq(const AttrValue& a, const AttrValue& b);
// An enumeration element of a named user-interface colour, or a list of three 0-255 values.
std::optional<IdmlElement> ui_color_element(std::string_view name, double red, double green, double blue);
// The name of a user-interface colour within 1e-4 of each channel, if it has one.
std::optional<std::string_view> ui_color_name(double red, double green, double blue);
// HyphenationVendor or SpellingVendor of a Language element.
std::optional<std::string> language_vendor_text(const InddLanguage& language, uint8_t kind, std::string_view vendor,
                                                std::span<const std::string_view> names);
std::vector<std::string> u32_decimal_texts(std::span<const uint32_t> values);
std::string u32_list_text(std::span<const uint32_t> values);

// Records of the list-valued text attributes.
std::optional<IdmlRecords> tab_stop_records(const std::vector<attr::TabStop>& stops);
IdmlRecords nested_style_records(const IdmlWriteContext& ctx, const std::vector<attr::NestedStyle>& styles);
IdmlRecords write_grep_style(const IdmlWriteContext& ctx, const std::vector<attr::GrepStyle>& styles);
IdmlRecords write_nested_line_style(const IdmlWriteContext& ctx, const std::vector<attr::LineStyle>& styles);
std::optional<AttrPairs> write_bullet_character(uint32_t type, uint32_t value);
std::optional<AttrPairs> write_numbering_restart(const uint32_t (&words)[3]);
std::optional<std::string_view> kinsoku_mojikumi_name(std::string_view internal_name);
// OverprintFill, OverprintStroke and OverprintGap of a list.
AttrPairs write_overprint_attrs(const IdmlWriteContext& ctx, const AttrList& list, bool suppress);
// Whether the swatch prints: it has a reference that is neither Swatch/None nor Color/Paper and
// is not a process colour of only blank components.
bool swatch_prints(const IdmlWriteContext& ctx, uint32_t swatch_uid);
// A Real, Int or Short value as a number (UInt only when allowed); a code of an Int (by its bits),
// Short or UInt value.
std::optional<double> attr_number(const AttrValue& value, bool allow_unsigned);
std::optional<uint32_t> attr_code(const AttrValue& value);
// The entry of the key, its read recorded in the list's read log.
const std::pair<uint32_t, std::optional<AttrValue>>* find_recorded_attr(const AttrList& list, uint32_t key);

// A list's entries by key, for the writers that look up many keys in one list: a long list's
// keys are put once in a table of their own (the first entry of a key is the one kept) instead
// of being looked through for each key. Finds what find_recorded_attr finds, and records the
// read as it does. The list must outlive it, unchanged.
class KeyedEntries {
 public:
  using Entry = std::pair<uint32_t, std::optional<AttrValue>>;

  explicit KeyedEntries(const AttrList& list);
  const Entry* find_recorded(uint32_t key) const;

 private:
  static constexpr size_t kIndexedFrom = 16;
  static constexpr uint32_t kFree = UINT32_MAX;
  size_t hash(uint32_t key) const { return (key * 0x9E3779B1u >> 7) & mask_; }
  const AttrList& list_;
  size_t mask_ = 0;
  std::vector<uint32_t> slots_;  // entry numbers by their keys' hash, kFree where none is
};

// Key tables: an IDML name bound to a model key and its conversion rule.
struct AttrKeyEntry {
  const char* name;
  uint32_t key;
  ValueSpec spec;
};
// A group of keys written under several names when they all hold one value.
struct AttrGroup {
  ValueSpec spec;
  std::span<const uint32_t> keys;
  std::span<const char* const> names;
  bool not_for_table_styles = false;
};

extern const std::span<const AttrKeyEntry> kGraphicAttrKeys;
extern const std::span<const AttrKeyEntry> kPageItemDefaultExtraKeys;
extern const std::span<const AttrKeyEntry> kRowAttrKeys;
extern const std::span<const AttrKeyEntry> kTableAttrKeys;
extern const std::span<const AttrKeyEntry> kGraphicCellAttrKeys;
extern const std::span<const AttrKeyEntry> kTableInsetAttrKeys;
extern const std::span<const AttrKeyEntry> kTableStyleRegionKeys;
extern const std::span<const AttrGroup> kTableBorderGroups;

// Table cell attributes: a key written under one or more names.
struct CellAttrRow {
  uint32_t key;
  std::span<const char* const> names;
  ValueSpec spec;
};
// An edge stroke row: Left, Right, Top and Bottom + "EdgeStroke" + the word, keys in that order.
struct EdgeStrokeRow {
  const char* word;
  std::array<uint32_t, 4> keys;
  ValueSpec spec;
};
// TextTopInset … ClipContentToTextCell of a cell's list.
extern const std::span<const AttrKeyEntry> kCellInsetAttrKeys;
extern const std::span<const CellAttrRow> kCellAttrKeys;
extern const std::span<const EdgeStrokeRow> kEdgeStrokeAttrs;
// Per edge stroke row, the texts of the sides left, right, top and bottom.
using EdgeStrokeTexts = std::array<std::array<std::optional<std::string>, 4>, 9>;

// The attributes of the list that convert to text, in table order; reads are recorded.
AttrPairs collect_mapped_attrs(const IdmlWriteContext& ctx, const AttrList& list, std::span<const AttrKeyEntry> table);
// The same for the rows whose key is in the subset; no values recorded.
AttrPairs collect_mapped_attrs_in(const IdmlWriteContext& ctx, const AttrList& list,
                                  std::span<const AttrKeyEntry> table, std::span<const uint32_t> keys);
// The attributes of a table or table style, with the border groups.
AttrPairs collect_table_attrs(const IdmlWriteContext& ctx, const AttrList& list, bool for_table_style);
// The cell attributes of the list that convert to text, in table order; the "Text…" names only
// after major version 10; reads are recorded.
AttrPairs collect_cell_attrs(const IdmlWriteContext& ctx, const AttrList& list);
// The text of the key's value under the rule, when it converts to text; the read is recorded.
std::optional<std::string> edge_stroke_text(const IdmlWriteContext& ctx, const AttrList& list, const ValueSpec& spec,
                                            uint32_t key);
// Every row's left side, then top, right and bottom; present texts only.
AttrPairs edge_stroke_attrs(const EdgeStrokeTexts& texts);
// The candidates whose text is the same in every list.
AttrPairs common_attr_pairs(std::span<const std::string_view> candidates, std::span<const AttrPairs> lists);

// The value of the key in the object's own list, else along the applied style's based-on chain
// (nearest first, each style once), else in the default style.
template <typename Style>
const AttrValue* effective_attr(const AttrList* own, std::optional<uint32_t> applied_style,
                                const std::map<uint32_t, Style>& styles, std::optional<uint32_t> default_style,
                                uint32_t key);
// The value of the key along a cell style's based-on chain.
const AttrValue* cell_style_attr(const std::map<uint32_t, InddTableStyle>& cell_styles, uint32_t cell_style,
                                 uint32_t key);
// The value that applies to a table cell: its own format, its cell style, the cell style of its
// region in the table style chain, then the table and its styles.
struct CellPosition {
  std::optional<size_t> cell_index;
  size_t row = 0, column = 0, column_span = 1;
};
const AttrValue* effective_cell_attr(const InddTable& table, const CellPosition& position, uint32_t key,
                                     const std::map<uint32_t, InddTableStyle>& cell_styles,
                                     const std::map<uint32_t, InddTableStyle>& table_styles,
                                     std::optional<uint32_t> default_table_style);
// The value that applies to a cell while its column span is decided, the span being that of the
// position: its own format, its cell style, the cell style of its region, then the table style
// "[No table style]" (its uid given) alone.
const AttrValue* effective_run_attr(const InddTable& table, const CellPosition& position, uint32_t key,
                                    const std::map<uint32_t, InddTableStyle>& cell_styles,
                                    const std::map<uint32_t, InddTableStyle>& table_styles,
                                    std::optional<uint32_t> no_table_style);

// Paragraph and character attributes: plain attributes and typed properties of a list.
struct TextAttrs {
  AttrPairs attributes;
  IdmlProperties properties;
};
TextAttrs collect_text_attrs(const IdmlWriteContext& ctx, const AttrList& list, bool font_names_only);
// The 307 rows of the text attribute table, in output order.
struct TextAttrRow {
  ValueSpec spec;
  const char* name;
  uint32_t key;
  bool property;
};
extern const std::span<const TextAttrRow> kTextAttrKeys;

}  // namespace indd
