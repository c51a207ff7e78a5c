/*
 * Turns the attribute lists of the document model into the names and texts of IDML. Tables pair a
 * numeric key with an IDML name and a ValueSpec; the collect functions walk such a table, look up
 * the key in an AttrList and pass the value to write_typed_attr_value, which converts it by the
 * kind in its spec. A value that does not convert yields nothing and is left out. Lookups are
 * noted in the list's read log if it has one, and some collectors also log the codes that could
 * not be written. Further functions resolve an attribute through own format, style chain and
 * default style, and write the collected properties as XML.
 */
#include "indd/idml/attrs.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "indd/idml/format.h"
#include "indd/model/reader.h"

namespace indd {

// Pairs type codes with the names that follow "StrokeStyle/$ID/" in a reference. The table has two
// uses: as a lookup table, and as the yardstick by which the StrokeStyleRef case recognises specs
// that may also refer to a document's own stroke styles.
const CodeName kBuiltinStrokeStyles[16] = {
    {23081, "Solid"},         {23082, "Dashed"},          {23095, "Canned Dashed 4x4"}, {23096, "Canned Dashed 3x2"},
    {23097, "Canned Dotted"}, {23098, "Wavy"},            {23099, "Straight Hash"},     {23100, "Right Slant Hash"},
    {23102, "White Diamond"}, {23103, "Japanese Dots"},   {45060, "ThinThin"},          {45061, "ThinThick"},
    {45062, "ThickThin"},     {45063, "ThickThick"},      {45065, "ThickThinThick"},    {45082, "Triple_Stroke"},
};

// Scans from the front, so the first row wins if a code occurs twice. An unknown code gives
// nullptr, which the callers take as "write no value"; test the result before building a string
// from it.
const char* table_name(std::span<const CodeName> table, uint32_t code) {
  for (const CodeName& row : table)
    if (row.code == code) return row.name;
  return nullptr;
}

namespace {

// The number of a Real, Int, Short or UInt value.
std::optional<double> number_of(const AttrValue& v, bool allow_unsigned) {
  // The variants are tried one by one because AttrValue keeps the stored type. A value of a type
  // not listed here, such as a text, gives nullopt.
  if (const auto* x = std::get_if<attr::F64>(&v)) return x->value;
  if (const auto* x = std::get_if<attr::I32>(&v)) return x->value;
  if (const auto* x = std::get_if<attr::U16>(&v)) return x->value;
  // Unsigned 32-bit values count as numbers only on request. Percent, Scaled and the range kinds
  // pass false, so a U32 stored under such a key is left out instead of being scaled.
  if (const auto* x = std::get_if<attr::U32>(&v); x && allow_unsigned) return x->value;
  return std::nullopt;
}

// The code of an Int (by its bits), Short or UInt value.
std::optional<uint32_t> code_of(const AttrValue& v) {
  // The cast keeps the bits, so an I32 of -1 becomes 4294967295. Code tables and uid lookups work
  // on this unsigned form.
  if (const auto* x = std::get_if<attr::I32>(&v)) return static_cast<uint32_t>(x->value);
  if (const auto* x = std::get_if<attr::U16>(&v)) return x->value;
  if (const auto* x = std::get_if<attr::U32>(&v)) return x->value;
  return std::nullopt;
}

// The two words of a value that holds two u32 (object references and code pairs).
std::optional<std::pair<uint32_t, uint32_t>> word_pair(const AttrValue& v) {
  // The order of the two words depends on the type: StrokeType yields the custom style first and
  // the type code second, while EdgeStrokeType yields the type code first. Callers give the words
  // their meaning by position.
  if (const auto* x = std::get_if<attr::StrokeType>(&v)) return std::pair{x->custom_style, x->type_code};
  if (const auto* x = std::get_if<attr::EdgeStrokeType>(&v)) return std::pair{x->type_code, x->second};
  if (const auto* x = std::get_if<attr::LongPair>(&v)) return std::pair{x->first, x->second};
  return std::nullopt;
}

// The text of any text variant.
const std::string* any_text(const AttrValue& v) {
  // The result points into the value passed in, so it must not outlive that value. A null result
  // means the variant holds no text, which is different from an empty text.
  if (const auto* x = std::get_if<attr::Text>(&v)) return &x->value;
  if (const auto* x = std::get_if<attr::SegmentText>(&v)) return &x->value;
  if (const auto* x = std::get_if<attr::Utf8Text>(&v)) return &x->value;
  return nullptr;
}

IdmlValue text_value(std::string type, std::string text) { return {std::move(type), std::move(text)}; }

double rounded_to_nine_places(double x) { return std::round(x * 1e9) / 1e9; }

// Gives no value for a uid without an entry in reference_names, so a reference to an unknown
// swatch is dropped instead of being written with a made-up name.
std::optional<IdmlValue> swatch_ref(const IdmlWriteContext& ctx, uint32_t uid) {
  auto found = ctx.document.reference_names.find(uid);
  if (found == ctx.document.reference_names.end()) return std::nullopt;
  return text_value("object", found->second);
}

// The pointer refers into the document's font_families map and is null for an unknown uid.
const FontFamilyRecord* family_of(const IdmlWriteContext& ctx, uint32_t uid) {
  auto found = ctx.document.font_families.find(uid);
  return found == ctx.document.font_families.end() ? nullptr : &found->second;
}

// The read of a key is recorded in the list's read log.
const std::pair<uint32_t, std::optional<AttrValue>>* find_recorded(const AttrList& list, uint32_t key) {
  const auto* entry = list.find(key);
  // Only keys that are present get recorded. An entry may be present without a value, so callers
  // have to test both the pointer and its second member.
  if (entry && list.read_log) list.read_log->record_attr(list.kind, key);
  return entry;
}

// A value that converted to nothing is counted by its code for the kinds whose codes say
// something about what the model holds.
void record_unwritten(const AttrList& list, uint32_t key, const ValueSpec& spec, const std::optional<AttrValue>& value) {
  if (!list.read_log) return;
  // For the other kinds, such as numbers and references to fonts, the function returns here and
  // nothing is counted.
  switch (spec.kind) {
    case ValueKind::Boolean: case ValueKind::Enumeration: case ValueKind::StrokeStyleRef:
    case ValueKind::BuiltinStrokeStyle: case ValueKind::StringEnumeration: case ValueKind::RestartRule: break;
    default: return;
  }
  // This largest 32-bit number stands for "no value, or a value without a code". An I32 of -1 ends
  // up as the same number, so the two cannot be told apart in the log.
  uint32_t code = 4294967295u;
  if (value) {
    // The order of these tests matters. word_pair would accept a StrokeType too, but its first
    // word is the custom style uid; testing StrokeType beforehand makes the log count the type
    // code.
    if (auto c = code_of(*value)) code = *c;
    else if (const auto* r = std::get_if<attr::NumberingRestart>(&*value)) code = r->words[0];
    else if (const auto* s = std::get_if<attr::StrokeType>(&*value)) code = s->type_code;
    else if (auto pair = word_pair(*value)) code = pair->first;
  }
  list.read_log->record_attr_value(list.kind, key, code);
}

}  // namespace

// Converts one stored value by the kind in its spec. The result carries the IDML type name and the
// content, which is a text, a list of records, a list of lists or attribute pairs. nullopt covers
// a stored variant that does not fit the kind, a code missing from the table and a reference that
// cannot be resolved; callers then leave the attribute out.
std::optional<IdmlValue> write_typed_attr_value(const IdmlWriteContext& ctx, const ValueSpec& spec,
                                                 const AttrValue& value) {
  const InddDocument& doc = ctx.document;
  switch (spec.kind) {
    case ValueKind::Number:
      if (auto n = number_of(value, true)) return text_value("unit", format_number(*n));
      return std::nullopt;
    // Here spec.first and spec.second are the inclusive limits. A number outside them is dropped,
    // not clamped.
    case ValueKind::NumberInRange:
      if (auto n = number_of(value, false); n && spec.first <= *n && *n <= spec.second)
        return text_value("unit", format_number(*n));
      return std::nullopt;
    // The model stores a fraction and IDML takes percent, so 0.95 is written as 95.
    case ValueKind::Percent:
      if (auto n = number_of(value, false)) return text_value("unit", format_number(*n * 100));
      return std::nullopt;
    // spec.first is the factor: with a factor of 1000 a stored 0.025 is written as 25.
    case ValueKind::Scaled:
      if (auto n = number_of(value, false)) return text_value("unit", format_number(rounded_to_nine_places(spec.first * *n)));
      return std::nullopt;
    case ValueKind::Thousandths:
      if (auto n = number_of(value, false)) {
        // One hundred million is answered with a fixed text, so the spelling of this product,
        // 1e+11, does not depend on how format_number prints large numbers.
        if (*n == 1e8) return text_value("unit", "1e+11");
        // Adding 0.0 turns a negative zero into a plain zero. A stored -0.0001 gives -0.1 after
        // scaling and rounds to -0, which could otherwise be printed with a minus sign.
        return text_value("unit", format_number(std::round(*n * 1000) + 0.0));
      }
      return std::nullopt;
    // Both kinds print the code as unsigned decimal, so a stored I32 of -1 appears as 4294967295.
    // NonZeroLong differs in treating 0 as "not set" and writing nothing.
    case ValueKind::Long:
    case ValueKind::NonZeroLong:
      if (auto c = code_of(value); c && !(spec.kind == ValueKind::NonZeroLong && *c == 0))
        return text_value("long", std::to_string(*c));
      return std::nullopt;
    // A stored -1 is written as 100 and other numbers pass unchanged. MinusOneForHundred below is
    // the mirror image, so a spec with the wrong one of the two swaps the meaning of these two
    // values.
    case ValueKind::HundredForMinusOne:
      if (auto n = number_of(value, true)) return text_value("unit", format_number(*n == -1 ? 100 : *n));
      return std::nullopt;
    case ValueKind::MinusOneForHundred:
      if (auto n = number_of(value, true)) return text_value("unit", format_number(*n == 100 ? -1 : *n));
      return std::nullopt;
    // The number equal to spec.first is written as the enumeration name in spec.text. Other
    // numbers stay numbers, typed with spec.type_name or with "unit" when the spec has none.
    case ValueKind::NumberOrName:
      if (auto n = number_of(value, false)) {
        if (*n == spec.first) return text_value("enumeration", spec.text ? spec.text : "");
        return text_value(spec.type_name ? spec.type_name : "unit", format_number(*n));
      }
      return std::nullopt;
    // A negative number stands for automatic, so -1 becomes Auto while 0 is still written as a
    // number.
    case ValueKind::NumberOrAuto:
      if (auto n = number_of(value, false)) {
        if (*n < 0) return text_value("enumeration", "Auto");
        return text_value("unit", format_number(*n));
      }
      return std::nullopt;
    // Unlike Boolean, this kind accepts every code: the one in spec.code is true and the rest are
    // false. With spec.code 3, a stored 3 gives true and a stored 1 gives false.
    case ValueKind::BooleanIfCode:
      if (auto c = code_of(value)) return text_value("boolean", *c == spec.code ? "true" : "false");
      return std::nullopt;
    // Codes above 1 are refused here instead of being taken as true, so an unexpected code reaches
    // record_unwritten and can be seen in the log.
    case ValueKind::Boolean:
      if (auto c = code_of(value); c && *c <= 1) return text_value("boolean", *c ? "true" : "false");
      return std::nullopt;
    // Both kinds look the code up in spec.table and differ in the type written with the name,
    // "enumeration" or "string". A code without a row yields nothing.
    case ValueKind::Enumeration:
    case ValueKind::StringEnumeration:
      if (auto c = code_of(value))
        if (const char* name = table_name(spec.table, *c))
          return text_value(spec.kind == ValueKind::Enumeration ? "enumeration" : "string", name);
      return std::nullopt;
    case ValueKind::StrokeStyleRef: {
      auto pair = word_pair(value);
      if (!pair) return std::nullopt;
      auto [uid, class_code] = *pair;
      // With uid 0 the second word alone chooses a built-in style, for example 23082 with the
      // prefix "StrokeStyle/$ID/" gives "StrokeStyle/$ID/Dashed". Other uids refer to a stroke
      // style of the document and are resolved below.
      if (uid == 0) {
        if (const char* name = table_name(spec.table, class_code))
          return text_value("object", std::string(spec.text ? spec.text : "") + name);
        return std::nullopt;
      }
      // Compares the contents of the table row by row, so a spec with an equal copy of
      // kBuiltinStrokeStyles also qualifies. Specs with another table stop here and write nothing
      // for custom styles.
      bool builtin_table = spec.table.size() == std::size(kBuiltinStrokeStyles) &&
                           std::equal(spec.table.begin(), spec.table.end(), std::begin(kBuiltinStrokeStyles),
                                      [](const CodeName& a, const CodeName& b) {
                                        return a.code == b.code && std::string_view(a.name) == b.name;
                                      });
      if (!builtin_table || class_code != 23106) return std::nullopt;
      // Custom styles are found by uid in a linear search. A uid that the document does not hold
      // gives no value.
      for (const InddStrokeStyle& style : doc.stroke_styles)
        if (style.uid == uid) return text_value("object", stroke_style_ref(style));
      return std::nullopt;
    }
    // In this kind the type code is expected in the first word and 0 in the second. The pair 66572
    // and 0 is written as "n", and 23081 and 0 as "StrokeStyle/$ID/Solid"; any other second word
    // gives no value.
    case ValueKind::BuiltinStrokeStyle: {
      auto pair = word_pair(value);
      if (!pair) return std::nullopt;
      if (pair->first == 66572 && pair->second == 0) return text_value("object", "n");
      if (pair->second != 0) return std::nullopt;
      if (const char* name = table_name(kBuiltinStrokeStyles, pair->first))
        return text_value("object", std::string("StrokeStyle/$ID/") + name);
      return std::nullopt;
    }
    case ValueKind::PointPair:
      if (const auto* p = std::get_if<attr::F64Pair>(&value)) {
        double xy[] = {p->first, p->second};
        return text_value("unit", format_number_list(xy));
      }
      return std::nullopt;
    // The three kinds differ in how they treat code 0: the text "Text Color", the reference
    // "Swatch/None", or for SwatchRef an ordinary lookup of uid 0. Other codes go through
    // swatch_ref alike.
    case ValueKind::SwatchRef:
    case ValueKind::SwatchOrTextColor:
    case ValueKind::SwatchOrNone: {
      auto c = code_of(value);
      if (!c) return std::nullopt;
      if (*c == 0 && spec.kind == ValueKind::SwatchOrTextColor) return text_value("string", "Text Color");
      if (*c == 0 && spec.kind == ValueKind::SwatchOrNone) return text_value("object", "Swatch/None");
      return swatch_ref(ctx, *c);
    }
    // Code 0 is special for FontNameOrEmpty alone, where it gives the bare "$ID/". FontRef takes
    // both type and text from composite_font_ref, while the two name kinds write a string made by
    // id_string.
    case ValueKind::FontRef:
    case ValueKind::FontName:
    case ValueKind::FontNameOrEmpty: {
      auto c = code_of(value);
      if (!c) return std::nullopt;
      if (*c == 0 && spec.kind == ValueKind::FontNameOrEmpty) return text_value("string", "$ID/");
      const FontFamilyRecord* family = family_of(ctx, *c);
      if (!family) return std::nullopt;
      if (spec.kind == ValueKind::FontRef) {
        auto [type, text] = composite_font_ref(ctx, *family);
        return text_value(std::move(type), std::move(text));
      }
      return text_value("string", id_string(doc, *family).first);
    }
    // The stored code is the uid of a numbering list, but the text written is built from the
    // list's name. A uid without a list gives no value.
    case ValueKind::NumberingListRef:
      if (auto c = code_of(value))
        for (const InddNumberingList& list : doc.numbering_lists)
          if (list.uid == *c) {
            auto [type, text] = numbering_list_ref(list.name);
            return text_value(std::move(type), std::move(text));
          }
      return std::nullopt;
    // An empty text is valid here and is written as an empty string; collect_text_attrs relies on
    // this for FontStyle. NonEmptyText below refuses it, but accepts the other text variants as
    // well.
    case ValueKind::PlainText:
      if (const auto* t = std::get_if<attr::Text>(&value)) return text_value("string", t->value);
      return std::nullopt;
    // Puts "$ID/" in front of the text. An empty text is refused, because the prefix alone would
    // be left.
    case ValueKind::IdText:
      if (const std::string* t = any_text(value); t && !t->empty()) return text_value("string", "$ID/" + *t);
      return std::nullopt;
    // Handles exactly one feature and writes it as a list of two items, the prefixed tag and the
    // value. With none, or with two or more, there is no value.
    case ValueKind::SingleFeature:
      if (const auto* f = std::get_if<attr::OpenTypeFeatures>(&value); f && f->features.size() == 1)
        return IdmlValue{"list", IdmlLists{{{"string", "$ID/" + f->features[0].tag},
                                            {"long", std::to_string(f->features[0].value)}}}};
      return std::nullopt;
    case ValueKind::NumberList:
      if (const auto* d = std::get_if<attr::DashAndGap>(&value)) return text_value("unit", format_number_list(d->values));
      return std::nullopt;
    // Reads the same DashAndGap value as NumberList but looks at its corner code. Code 3 is the
    // one that has a name here; the others give no value.
    case ValueKind::CornerAdjustment:
      if (const auto* d = std::get_if<attr::DashAndGap>(&value); d && d->corner == 3)
        return text_value("enumeration", "DashesAndGaps");
      return std::nullopt;
    // An empty text becomes the enumeration Nothing, any other text a string. NothingIfEmpty below
    // handles only the empty case and gives no value for the rest.
    case ValueKind::TextOrNothing:
      if (const auto* t = std::get_if<attr::Text>(&value))
        return t->value.empty() ? text_value("enumeration", "Nothing") : text_value("string", t->value);
      return std::nullopt;
    case ValueKind::NothingIfEmpty:
      if (const auto* t = std::get_if<attr::Text>(&value); t && t->value.empty())
        return text_value("enumeration", "Nothing");
      return std::nullopt;
    case ValueKind::NonEmptyText:
      if (const std::string* t = any_text(value); t && !t->empty()) return text_value("string", *t);
      return std::nullopt;
    // Languages are matched by order_key, not by uid. The language named Neutral is written as
    // "$ID/[No Language]"; the others get the prefix before their own name.
    case ValueKind::LanguageRef:
      if (auto c = code_of(value))
        for (const InddLanguage& language : doc.languages)
          if (language.order_key == *c)
            return text_value("string", language.name == "Neutral" ? "$ID/[No Language]" : "$ID/" + language.name);
      return std::nullopt;
    // The flag passed to style_self_ref says whether a style is set at all, so code 0 is still
    // written as a reference instead of being dropped.
    case ValueKind::CharacterStyleRef:
      if (auto c = code_of(value)) return text_value("object", style_self_ref(ctx, *c != 0, *c, false));
      return std::nullopt;
    // Code 0 means no cell style and is written as "n". A uid missing from cell_styles gives no
    // value, so the two cases stay distinct in the output.
    case ValueKind::CellStyleRef: {
      auto c = code_of(value);
      if (!c) return std::nullopt;
      if (*c == 0) return text_value("object", "n");
      auto found = doc.cell_styles.find(*c);
      if (found == doc.cell_styles.end()) return std::nullopt;
      return text_value("object", typed_self_ref(ctx, "CellStyle", found->second));
    }
    // Code 0 gives Nothing. Otherwise the code is the uid of a set in cjk_rule_tables: a built-in
    // set is written as an enumeration name, one of the document's own as a reference to a
    // KinsokuTable or MojikumiTable element.
    case ValueKind::CompositionSetRef: {
      auto c = code_of(value);
      if (!c) return std::nullopt;
      if (*c == 0) return text_value("enumeration", "Nothing");
      for (const InddCjkSet& set : doc.cjk_rule_tables) {
        // The first set with the uid settles the matter. If it is built in with an unknown name,
        // or its kind fits neither table, the function returns without looking further.
        if (set.uid != *c) continue;
        if (set.built_in) {
          if (auto name = kinsoku_mojikumi_name(set.name)) return text_value("enumeration", std::string(*name));
          return std::nullopt;
        }
        if (set.kind == 0) return text_value("object", "KinsokuTable/" + escape_self_name(set.name));
        if (set.kind == 1 && set.mojikumi) return text_value("object", "MojikumiTable/" + escape_self_name(set.name));
        return std::nullopt;
      }
      return std::nullopt;
    }
    // tab_stop_records refuses the whole list when one stop has an unknown alignment, and so no
    // TabList is written in that case. An empty list of stops does convert, to an empty list.
    case ValueKind::TabStopList:
      if (const auto* t = std::get_if<attr::TabStops>(&value))
        if (auto records = tab_stop_records(t->stops)) return IdmlValue{"list", std::move(*records)};
      return std::nullopt;
    // This kind and the GREP and line style lists after it give no value for an empty list, unlike
    // TabStopList, so an empty list writes no element.
    case ValueKind::NestedStyleList:
      if (const auto* n = std::get_if<attr::NestedStyles>(&value); n && !n->entries.empty())
        return IdmlValue{"list", nested_style_records(ctx, n->entries)};
      return std::nullopt;
    case ValueKind::GrepStyleList:
      if (const auto* g = std::get_if<attr::GrepStyles>(&value); g && !g->entries.empty())
        return IdmlValue{"list", write_grep_style(ctx, g->entries)};
      return std::nullopt;
    case ValueKind::LineStyleList:
      if (const auto* l = std::get_if<attr::LineStyles>(&value); l && !l->entries.empty())
        return IdmlValue{"list", write_nested_line_style(ctx, l->entries)};
      return std::nullopt;
    // The type is left empty on purpose: write_idml_properties then omits the type attribute and
    // puts the pairs on the element itself. RestartRule below uses the same form.
    case ValueKind::BulletCharacter:
      if (const auto* b = std::get_if<attr::BulletChar>(&value))
        if (auto attrs = write_bullet_character(b->type, b->value)) return IdmlValue{"", std::move(*attrs)};
      return std::nullopt;
    case ValueKind::RestartRule:
      if (const auto* r = std::get_if<attr::NumberingRestart>(&value))
        if (auto attrs = write_numbering_restart(r->words)) return IdmlValue{"", std::move(*attrs)};
      return std::nullopt;
  }
  // Reached only by a kind value that no case handles.
  return std::nullopt;
}

// Writes one child element per property and chooses its layout by the form of the value: text as
// content, records as nested ListItem elements with named members, lists as ListItem elements
// within ListItem elements, and pairs as attributes. The properties keep the order in which they
// were collected, and the extras follow them.
void write_idml_properties(IdmlXmlWriter& writer, const IdmlProperties& properties,
                           const std::vector<IdmlElement>& extras) {
  // With nothing to write there is no Properties element at all, so callers need not test for
  // this.
  if (properties.empty() && extras.empty()) return;
  writer.start_element("Properties");
  for (const auto& [name, value] : properties) {
    writer.start_element(name);
    // This has to come before the content, since attributes belong to the start tag.
    if (!value.type.empty()) writer.attr("type", value.type);
    if (const auto* text = std::get_if<std::string>(&value.form)) {
      writer.content_text(*text);
    } else if (const auto* records = std::get_if<IdmlRecords>(&value.form)) {
      for (const auto& record : *records) {
        writer.start_element("ListItem");
        writer.attr("type", "record");
        for (const RecordItem& item : record) {
          writer.start_element(item.name);
          writer.attr("type", item.type);
          writer.content_text(item.text);
          writer.end_element();
        }
        writer.end_element();
      }
    } else if (const auto* lists = std::get_if<IdmlLists>(&value.form)) {
      for (const auto& list : *lists) {
        writer.start_element("ListItem");
        writer.attr("type", "list");
        for (const auto& [type, text] : list) {
          writer.start_element("ListItem");
          writer.attr("type", type);
          writer.content_text(text);
          writer.end_element();
        }
        writer.end_element();
      }
    } else {
      // std::get throws if the form is something else, so a new alternative in the value's variant
      // needs its own branch above.
      for (const auto& [attribute, text] : std::get<AttrPairs>(value.form)) writer.attr(attribute, text);
    }
    writer.end_element();
  }
  for (const IdmlElement& extra : extras) extra.write(writer);
  writer.end_element();
}

// Values of different stored types are never equal, even when the numbers agree: an I32 of 5 and a
// U16 of 5 differ. group_text depends on this comparison to decide whether the sides of a table or
// corner group agree.
bool attr_value_eq(const AttrValue& a, const AttrValue& b) {
  if (a.index() != b.index()) return false;
  // Doubles compare by value (NaN equals nothing, 0 equals -0): the types' own equality.
  if (const auto* x = std::get_if<attr::TabStops>(&a)) {
    const auto& y = std::get<attr::TabStops>(b);
    if (x->stops.size() != y.stops.size()) return false;
    for (size_t i = 0; i < x->stops.size(); ++i) {
      const attr::TabStop &s = x->stops[i], &t = y.stops[i];
      // These four fields decide whether two stops are equal, and the order of the stops counts as
      // well.
      if (!(s.position == t.position && s.alignment == t.alignment && s.alignment_character == t.alignment_character &&
            s.leader == t.leader))
        return false;
    }
    return true;
  }
  return a == b;
}

// Finds the named colour whose three components all lie within 0.0001 of the given ones. The
// tolerance absorbs small storage errors: 0.31005 still matches 0.31, while 0.312 does not. A NaN
// component matches no row.
std::optional<std::string_view> ui_color_name(double red, double green, double blue) {
  struct Row {
    std::string_view name;
    double r, g, b;
  };
  static constexpr Row kUiColors[] = {
      {"LightBlue", 0.31, 0.6, 1},     {"Red", 1, 0, 0},                {"Green", 0.31, 1, 0.31},
      {"Blue", 0, 0, 1},               {"Yellow", 1, 1, 0.31},          {"Magenta", 1, 0.31, 1},
      {"Cyan", 0, 1, 1},               {"Gray", 0.5, 0.5, 0.5},         {"Black", 0, 0, 0},
      {"BrickRed", 0.6, 0, 0},         {"Gold", 1, 0.6, 0},             {"Orange", 1, 0.4, 0},
      {"DarkGreen", 0, 0.33, 0},       {"Lavender", 0.6, 0.6, 1},       {"Charcoal", 0.67, 0.64, 0.71},
      {"Violet", 0.6, 0.2, 1},         {"White", 1, 1, 1},              {"Pink", 1, 0.6, 0.8},
      {"GridGreen", 0.61, 0.87, 0.61}, {"DarkBlue", 0, 0, 0.53},        {"GrassGreen", 0.6, 0.8, 0},
      {"Lipstick", 0.81, 0.51, 0.71},  {"GridOrange", 1, 0.71, 0.42},   {"Fiesta", 0.97, 0.35, 0.42},
      {"Teal", 0, 0.6, 0.6},           {"LightGray", 0.73, 0.73, 0.73}, {"GridBlue", 0.48, 0.73, 0.85},
      {"Peach", 1, 0.6, 0.6},          {"Burgundy", 0.6, 0, 0.2},
  };
  for (const Row& row : kUiColors)
    if (std::fabs(row.r - red) < 1e-4 && std::fabs(row.g - green) < 1e-4 && std::fabs(row.b - blue) < 1e-4)
      return row.name;
  return std::nullopt;
}

// Prefers the name of a known colour and otherwise writes the components as a list on a scale of 0
// to 255. The result is nullopt if a component is not a whole step on that scale, so no rounded
// colour is written silently.
std::optional<IdmlElement> ui_color_element(std::string_view name, double red, double green, double blue) {
  if (auto named = ui_color_name(red, green, blue))
    return IdmlElement{std::string(name), {{"type", "enumeration"}}, {}, std::string(*named)};
  IdmlElement list{std::string(name), {{"type", "list"}}, {}, std::nullopt};
  for (double c : {red, green, blue}) {
    double scaled = std::round(c * 255);
    // For 0.2 the scaled value is 51, and 51/255 gives 0.2 back, so it passes. For 0.3 it is 76.5,
    // rounded to 77, and 77/255 is about 0.302, so the colour is refused. The negated comparison
    // also refuses NaN.
    if (!(std::fabs(scaled / 255 - c) <= 1e-6)) return std::nullopt;
    list.children.push_back({"ListItem", {{"type", "double"}}, {}, format_number(scaled)});
  }
  return list;
}

// The kind byte chooses the text. Kind 0 requires an empty vendor and a language whose name is in
// names; kind 1 takes the vendor as it is, kind 3 ignores it, and kind 10 puts the prefix before
// it. Other kinds give nullopt.
std::optional<std::string> language_vendor_text(const InddLanguage& language, uint8_t kind, std::string_view vendor,
                                                std::span<const std::string_view> names) {
  switch (kind) {
    case 0:
      if (vendor.empty() && std::find(names.begin(), names.end(), language.name) != names.end()) return "$ID/";
      return std::nullopt;
    case 1: return std::string(vendor);
    case 3: return "$ID/";
    case 10: return "$ID/" + std::string(vendor);
    default: return std::nullopt;
  }
}

std::vector<std::string> u32_decimal_texts(std::span<const uint32_t> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (uint32_t v : values) out.push_back(std::to_string(v));
  return out;
}

// Joins the numbers with single spaces, so 3 and 12 give "3 12", and an empty span gives an empty
// text. Testing out for emptiness is enough to place the separators, because a number's text is
// never empty.
std::string u32_list_text(std::span<const uint32_t> values) {
  std::string out;
  for (const std::string& t : u32_decimal_texts(values)) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Converts all stops or none. An unknown alignment ends the conversion, since leaving out a single
// stop would shift the meaning of the tabs that follow it in the text.
std::optional<IdmlRecords> tab_stop_records(const std::vector<attr::TabStop>& stops) {
  static const char* const kAlignments[] = {"LeftAlign", "CenterAlign", "RightAlign", "CharacterAlign"};
  IdmlRecords out;
  for (const attr::TabStop& stop : stops) {
    if (stop.alignment > 3) return std::nullopt;
    // The alignment is used as an index, which the test above limits to 0 through 3. A stop
    // without an alignment character gets a full stop.
    out.push_back({{"Alignment", "enumeration", kAlignments[stop.alignment]},
                   {"AlignmentCharacter", "string", stop.alignment_character.value_or(".")},
                   {"Leader", "string", stop.leader},
                   {"Position", "unit", format_number(stop.position)}});
  }
  return out;
}

// Makes one record per nested style in the order given. Style uid 0 is passed on as "no style", so
// the record still has its AppliedCharacterStyle member.
IdmlRecords nested_style_records(const IdmlWriteContext& ctx, const std::vector<attr::NestedStyle>& styles) {
  static const char* const kDelimiters[] = {"Dropcap", "AnyWord", "AnyCharacter", "Tabs",
                                            "EndNestedStyle", "Digits", "Sentence", "Repeat"};
  IdmlRecords out;
  for (const attr::NestedStyle& s : styles) {
    // A special delimiter is written as an enumeration and a typed character as a string. The
    // value of special is the index into kDelimiters, so the names there must stay in the order of
    // that enumeration.
    RecordItem delimiter = s.special ? RecordItem{"Delimiter", "enumeration", kDelimiters[static_cast<size_t>(*s.special)]}
                                     : RecordItem{"Delimiter", "string", s.character};
    out.push_back({{"AppliedCharacterStyle", "object", style_self_ref(ctx, s.character_style != 0, s.character_style, false)},
                   std::move(delimiter),
                   {"Repetition", "long", std::to_string(s.repetition)},
                   {"Inclusive", "boolean", s.inclusive ? "true" : "false"}});
  }
  return out;
}

// The order of the records follows the order of the styles, and uid 0 is handled as in
// nested_style_records.
IdmlRecords write_grep_style(const IdmlWriteContext& ctx, const std::vector<attr::GrepStyle>& styles) {
  IdmlRecords out;
  for (const attr::GrepStyle& s : styles)
    out.push_back({{"AppliedCharacterStyle", "object", style_self_ref(ctx, s.character_style != 0, s.character_style, false)},
                   {"GrepExpression", "string", s.expression}});
  return out;
}

// Takes the style and line count from the entry; RepeatLast is a constant here and is not read
// from the model.
IdmlRecords write_nested_line_style(const IdmlWriteContext& ctx, const std::vector<attr::LineStyle>& styles) {
  IdmlRecords out;
  for (const attr::LineStyle& s : styles)
    out.push_back({{"AppliedCharacterStyle", "object", style_self_ref(ctx, s.character_style != 0, s.character_style, false)},
                   {"LineCount", "long", std::to_string(s.line_count)},
                   {"RepeatLast", "long", "-1"}});
  return out;
}

// Type is the index into kTypes, and one above 2 gives nullopt. The character is written as its
// decimal number, so a value of 8226 becomes "8226".
std::optional<AttrPairs> write_bullet_character(uint32_t type, uint32_t value) {
  static const char* const kTypes[] = {"UnicodeOnly", "UnicodeWithFont", "GlyphWithFont"};
  if (type > 2) return std::nullopt;
  return AttrPairs{{"BulletCharacterType", kTypes[type]}, {"BulletCharacterValue", std::to_string(value)}};
}

// Only two triples have a known meaning: three zeros and three ones. Anything else, such as 1, 1,
// 0, gives nullopt, and the caller's record_unwritten then logs the first word.
std::optional<AttrPairs> write_numbering_restart(const uint32_t (&words)[3]) {
  if (words[0] == 0 && words[1] == 0 && words[2] == 0)
    return AttrPairs{{"RestartPolicy", "AnyPreviousLevel"}, {"LowerLevel", "0"}, {"UpperLevel", "0"}};
  if (words[0] == 1 && words[1] == 1 && words[2] == 1)
    return AttrPairs{{"RestartPolicy", "AfterSpecificLevel"}, {"LowerLevel", "1"}, {"UpperLevel", "1"}};
  return std::nullopt;
}

// Translates the internal names of built-in line-breaking and spacing sets to IDML enumeration
// names. The match is exact, so a name without a row gives nullopt and the attribute is left out.
std::optional<std::string_view> kinsoku_mojikumi_name(std::string_view internal_name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"kHardKinsokuName", "HardKinsoku"},
      {"kSoftKinsokuName", "SoftKinsoku"},
      {"kKoreanKinsokuName", "KoreanKinsoku"},
      {"kSimpChineseKinsokuName", "SimplifiedChineseKinsoku"},
      {"kTradChineseKinsokuName", "TraditionalChineseKinsoku"},
      {"kMojikumiDefaultName1", "LineEndAllOneHalfEmEnum"},
      {"kMojikumiDefaultName2", "OneEmIndentLineEndUkeOneHalfEmEnum"},
      {"kMojikumiDefaultName10", "LineEndAllOneEmEnum"},
      {"kMojikumiDefaultName14", "LineEndPeriodOneEmEnum"},
      {"kMojikumiDefaultName15", "TradChineseDefault"},
      {"kMojikumiDefaultName16", "SimpChineseDefault"},
  };
  for (const auto& [internal, idml] : kNames)
    if (internal == internal_name) return idml;
  return std::nullopt;
}

// Writes the overprint flags for fill, stroke and gap. Newer documents get the stored flag as it
// is; for older ones it is written only if the matching colour would put down ink, which is why
// tint and colour are looked up as well.
AttrPairs write_overprint_attrs(const IdmlWriteContext& ctx, const AttrList& list, bool suppress) {
  struct Row {
    const char* name;
    uint32_t overprint, tint, colour;
  };
  // Each row names the keys of the overprint flag, the tint and the colour of one paint. They are
  // the keys that kGraphicAttrRows uses for the tints and colours.
  static constexpr Row kOverprintAttrs[] = {
      {"OverprintFill", 28266, 28265, 28264}, {"OverprintStroke", 28263, 28262, 28260}, {"OverprintGap", 28299, 28298, 28297}};
  AttrPairs out;
  // Version 21.4 is the border between the two rules.
  bool current = document_version_at_least(ctx.document, 21, 4);
  for (const Row& row : kOverprintAttrs) {
    const auto* entry = find_recorded(list, row.overprint);
    if (!entry || !entry->second) continue;
    auto code = code_of(*entry->second);
    // Codes other than 0 and 1 are no flag, and the row is passed over.
    if (!code || *code > 1) continue;
    const char* text = *code ? "true" : "false";
    if (current) {
      out.emplace_back(row.name, text);
      continue;
    }
    // The suppress argument has an effect for documents before 21.4 only, because the newer branch
    // has already moved on to the next row.
    if (suppress) continue;
    // A missing or unreadable tint leaves this empty and does not block the flag. Only a stored
    // tint of exactly 0 does so below, whereas a missing colour always does.
    std::optional<double> tint;
    if (const auto* t = find_recorded(list, row.tint); t && t->second) tint = number_of(*t->second, false);
    const auto* c = find_recorded(list, row.colour);
    if (!c || !c->second) continue;
    auto swatch = code_of(*c->second);
    if (!swatch) continue;
    if (tint && *tint == 0) continue;
    if (swatch_prints(ctx, *swatch)) out.emplace_back(row.name, text);
  }
  return out;
}

// Tells whether painting with the swatch leaves a mark. An unknown uid, the None swatch and the
// paper colour do not; neither does a colour whose components are all blank.
bool swatch_prints(const IdmlWriteContext& ctx, uint32_t swatch_uid) {
  auto ref = ctx.document.reference_names.find(swatch_uid);
  if (ref == ctx.document.reference_names.end() || ref->second == "Swatch/None" || ref->second == "Color/Paper")
    return false;
  for (const InddColour& colour : ctx.document.colors) {
    // Colours of another model are passed over, so such a swatch ends at the final return and
    // counts as printing.
    if (colour.uid != swatch_uid || colour.model != 0) continue;
    // The blank component is 0 in space 1 and 1 in space 0; -1 switches the test off for other
    // spaces. In space 1 the values 0, 0, 0, 0 give false and 0, 0, 0, 0.5 give true. An empty
    // list of values counts as printing.
    double blank = colour.space == 1 ? 0 : colour.space == 0 ? 1 : -1;
    return !(blank >= 0 && !colour.values.empty() &&
             std::all_of(colour.values.begin(), colour.values.end(), [&](double v) { return v == blank; }));
  }
  // A swatch that has a name but no matching entry in colors, whatever kind it may be, is taken to
  // print.
  return true;
}

// These three functions give other sources access to the helpers of the unnamed namespace, with
// the same conversions and the same read log.
std::optional<double> attr_number(const AttrValue& value, bool allow_unsigned) { return number_of(value, allow_unsigned); }
std::optional<uint32_t> attr_code(const AttrValue& value) { return code_of(value); }
const std::pair<uint32_t, std::optional<AttrValue>>* find_recorded_attr(const AttrList& list, uint32_t key) {
  return find_recorded(list, key);
}

// Builds an open-addressing hash index over a long list, so that collecting against a table of
// hundreds of keys does not scan the list for each row. Lists shorter than kIndexedFrom stay
// without an index, and slots_ remains empty as the sign of that.
KeyedEntries::KeyedEntries(const AttrList& list) : list_(list) {
  if (list.entries.size() < kIndexedFrom) return;
  // The size is a power of two, so masking can replace the modulo, and at least twice the number
  // of entries. With 40 entries, 64 is less than 80, so the size becomes 128 and the mask 127. The
  // free half keeps the probes short.
  size_t size = 64;
  while (size < list.entries.size() * 2) size *= 2;
  mask_ = size - 1;
  slots_.assign(size, kFree);
  // A slot holds the position of an entry, not the entry itself, so the index is valid only while
  // the entries keep their order. Probing stops at a free slot or at the same key, and a repeated
  // key therefore keeps its first entry.
  for (size_t i = 0; i < list.entries.size(); ++i) {
    size_t at = hash(list.entries[i].first);
    while (slots_[at] != kFree && list.entries[slots_[at]].first != list.entries[i].first) at = (at + 1) & mask_;
    if (slots_[at] == kFree) slots_[at] = static_cast<uint32_t>(i);
  }
}

// Gives the same result and the same log entry as find_recorded_attr, but by way of the index when
// there is one.
const KeyedEntries::Entry* KeyedEntries::find_recorded(uint32_t key) const {
  if (slots_.empty()) return find_recorded_attr(list_, key);
  // Starts at the key's hash and moves on one slot at a time, wrapping round by the mask. The loop
  // ends for absent keys too, since at least half of the slots are free.
  for (size_t at = hash(key); slots_[at] != kFree; at = (at + 1) & mask_) {
    const Entry& entry = list_.entries[slots_[at]];
    if (entry.first != key) continue;
    if (list_.read_log) list_.read_log->record_attr(list_.kind, key);
    return &entry;
  }
  // An absent key is not logged, as in the plain lookup.
  return nullptr;
}

// ---- Key tables ----

namespace {

// The names for corner shapes. The code tables in this section list the codes that are written;
// any other code makes the conversion fail, so the attribute is omitted and the code may be
// logged.
constexpr CodeName kCornerRows[] = {{0, "None"},           {23061, "RoundedCorner"}, {23062, "InverseRoundedCorner"},
                                    {23063, "InsetCorner"}, {23064, "BevelCorner"},   {23065, "FancyCorner"}};
constexpr CodeName kLineEndRows[] = {
    {0, "None"},                      {23043, "SimpleArrowHead"},  {23044, "SimpleWideArrowHead"},
    {23045, "TriangleArrowHead"},     {23046, "TriangleWideArrowHead"}, {23047, "BarbedArrowHead"},
    {23048, "CurvedArrowHead"},       {23049, "CircleArrowHead"},  {23050, "CircleSolidArrowHead"},
    {23052, "SquareSolidArrowHead"},  {23053, "BarArrowHead"}};
constexpr CodeName kStrokeAlignments[] = {{0, "CenterAlignment"}, {1, "InsideAlignment"}, {2, "OutsideAlignment"}};
constexpr CodeName kEndCaps[] = {{0, "ButtEndCap"}, {1, "RoundEndCap"}, {2, "ProjectingEndCap"}};
constexpr CodeName kEndJoins[] = {{0, "MiterEndJoin"}, {1, "RoundEndJoin"}, {2, "BevelEndJoin"}};
constexpr CodeName kArrowHeadAlignments[] = {{0, "InsidePath"}, {1, "OutsidePath"}};
constexpr CodeName kStartRows[] = {{0, "Anywhere"}, {2, "NextColumn"}};
// A table with one row accepts a single code. With kFalseOnly a stored 0 is written as false,
// while a 1 is not written but counted in the read log by the collectors that call
// record_unwritten.
constexpr CodeName kFalseOnly[] = {{0, "false"}};
constexpr CodeName kTrueOnly[] = {{1, "true"}};
constexpr CodeName kFalseTrue[] = {{0, "false"}, {1, "true"}};
constexpr CodeName kOncePerPage[] = {{2, "OncePerPage"}};

constexpr ValueSpec kNum = spec_of(ValueKind::Number);
constexpr ValueSpec kSwatch = spec_of(ValueKind::SwatchRef);
constexpr ValueSpec kLong = spec_of(ValueKind::Long);
constexpr ValueSpec kBuiltinStroke = spec_of(ValueKind::BuiltinStrokeStyle);
// Tints in graphic attributes store 100 where IDML has -1, so a stored 100 is written as -1 and 50
// stays 50.
constexpr ValueSpec kTintSpec = spec_of(ValueKind::MinusOneForHundred);

// The order of the rows is the order of the attributes in the output. Some keys occur twice on
// purpose: 28271 and 28272 supply both the general corner attribute and the top left one, and
// 23093 supplies the dash list and the corner adjustment.
const AttrKeyEntry kGraphicAttrRows[] = {
    {"FillColor", 28264, kSwatch},
    {"FillTint", 28265, kTintSpec},
    {"StrokeColor", 28260, kSwatch},
    {"StrokeWeight", 28261, kNum},
    {"MiterLimit", 28269, kNum},
    {"CornerOption", 28271, enumeration_spec(kCornerRows)},
    {"CornerRadius", 28272, kNum},
    {"TopLeftCornerRadius", 28272, kNum},
    {"TopRightCornerRadius", 28308, kNum},
    {"BottomLeftCornerRadius", 28306, kNum},
    {"BottomRightCornerRadius", 28307, kNum},
    {"TopLeftCornerOption", 28271, enumeration_spec(kCornerRows)},
    {"TopRightCornerOption", 28305, enumeration_spec(kCornerRows)},
    {"BottomLeftCornerOption", 28303, enumeration_spec(kCornerRows)},
    {"BottomRightCornerOption", 28304, enumeration_spec(kCornerRows)},
    {"GradientFillLength", 21791, kNum},
    {"GradientFillStart", 21792, spec_of(ValueKind::PointPair)},
    {"GradientStrokeLength", 21797, kNum},
    {"GradientStrokeStart", 21798, spec_of(ValueKind::PointPair)},
    {"StrokeType", 28270, stroke_style_spec("StrokeStyle/$ID/", kBuiltinStrokeStyles)},
    {"StrokeAlignment", 28300, enumeration_spec(kStrokeAlignments)},
    {"StrokeTint", 28262, kTintSpec},
    {"StrokeDashAndGap", 23093, spec_of(ValueKind::NumberList)},
    {"StrokeCornerAdjustment", 23093, spec_of(ValueKind::CornerAdjustment)},
    {"GapColor", 28297, kSwatch},
    {"GapTint", 28298, kTintSpec},
    {"EndCap", 28267, enumeration_spec(kEndCaps)},
    {"EndJoin", 28268, enumeration_spec(kEndJoins)},
    {"LeftLineEnd", 28273, enumeration_spec(kLineEndRows)},
    {"RightLineEnd", 28274, enumeration_spec(kLineEndRows)},
    {"ArrowHeadAlignment", 28292, enumeration_spec(kArrowHeadAlignments)},
};

const AttrKeyEntry kPageItemDefaultExtraRows[] = {
    {"GradientFillAngle", 21790, kNum},     {"GradientStrokeAngle", 21796, kNum},
    {"Nonprinting", 28280, spec_of(ValueKind::Boolean)}, {"LeftArrowHeadScale", 28309, kNum},
    {"RightArrowHeadScale", 28310, kNum},
};

const AttrKeyEntry kRowAttrRows[] = {
    {"AutoGrow", 46751, spec_of(ValueKind::Boolean)},
    {"StartRow", 66567, enumeration_spec(kStartRows)},
    {"KeepWithNextRow", 46753, enumeration_spec(kFalseOnly)},
};

// The stroke types of the columns are not in this table; kTableBorderGroupRows has them, because
// they are written only when both keys agree.
const AttrKeyEntry kTableAttrRows[] = {
    {"SpaceBefore", 46690, kNum},
    {"SpaceAfter", 46691, kNum},
    {"StartRowStrokeCount", 46726, kLong},
    {"EndRowStrokeCount", 46727, kLong},
    {"StartColumnStrokeCount", 46732, kLong},
    {"EndColumnStrokeCount", 46733, kLong},
    {"StartRowFillCount", 46717, kLong},
    {"EndRowFillCount", 46718, kLong},
    {"StartRowStrokeColor", 46724, kSwatch},
    {"EndRowStrokeColor", 46725, kSwatch},
    {"StartColumnStrokeColor", 46730, kSwatch},
    {"EndColumnStrokeColor", 46731, kSwatch},
    {"StartRowStrokeWeight", 46736, kNum},
    {"EndRowStrokeWeight", 46737, kNum},
    {"StartColumnStrokeWeight", 46738, kNum},
    {"EndColumnStrokeWeight", 46739, kNum},
    {"StartRowStrokeType", 46728, kBuiltinStroke},
    {"EndRowStrokeType", 46729, kBuiltinStroke},
    {"StartRowStrokeTint", 46772, kNum},
    {"EndRowStrokeTint", 46773, kNum},
    {"StartColumnStrokeTint", 46774, kNum},
    {"EndColumnStrokeTint", 46775, kNum},
    {"ColumnFillsPriority", 46723, enumeration_spec(kFalseOnly)},
    {"StartRowFillColor", 46715, kSwatch},
    {"EndRowFillColor", 46716, kSwatch},
    {"StartColumnFillColor", 46719, kSwatch},
    {"EndColumnFillColor", 46720, kSwatch},
    {"StartRowFillTint", 46768, kNum},
    {"EndRowFillTint", 46769, kNum},
    {"StartColumnFillTint", 46770, kNum},
    {"EndColumnFillTint", 46771, kNum},
    {"SkipFirstAlternatingFillRows", 46741, kLong},
    {"SkipFirstAlternatingStrokeRows", 46818, kLong},
};

const AttrKeyEntry kGraphicCellAttrRows[] = {
    {"GraphicLeftInset", 66672, kNum},    {"GraphicTopInset", 66673, kNum},
    {"GraphicRightInset", 66674, kNum},   {"GraphicBottomInset", 66675, kNum},
    {"ClipContentToGraphicCell", 66680, enumeration_spec(kFalseOnly)},
};

// The keys 46635 to 46638 also appear in the cell tables below, where the same insets have cell
// names. collect_table_attrs uses this table for tables and not for table styles.
const AttrKeyEntry kTableInsetAttrRows[] = {
    {"LeftInset", 46635, kNum},  {"TopInset", 46636, kNum}, {"RightInset", 46637, kNum},
    {"BottomInset", 46638, kNum}, {"BreakHeaders", 66568, enumeration_spec(kOncePerPage)},
};

constexpr ValueSpec kCellStyleSpec = spec_of(ValueKind::CellStyleRef);
// cell_or_region_attr has the region keys 66640 to 66644 and the flag keys 66647 to 66650 written
// out as numbers, so a change here has to be made there too.
const AttrKeyEntry kTableStyleRegionRows[] = {
    {"HeaderRegionCellStyle", 66640, kCellStyleSpec},
    {"FooterRegionCellStyle", 66641, kCellStyleSpec},
    {"BodyRegionCellStyle", 66642, kCellStyleSpec},
    {"LeftColumnRegionCellStyle", 66643, kCellStyleSpec},
    {"RightColumnRegionCellStyle", 66644, kCellStyleSpec},
    {"HeaderRegionSameAsBodyRegion", 66647, enumeration_spec(kFalseTrue)},
    {"FooterRegionSameAsBodyRegion", 66648, enumeration_spec(kFalseTrue)},
    {"LeftColumnRegionSameAsBodyRegion", 66649, enumeration_spec(kFalseTrue)},
    {"RightColumnRegionSameAsBodyRegion", 66650, enumeration_spec(kFalseTrue)},
};

// The keys and names of a border run in the same order: top, left, bottom, right. As group_text
// wants all four values equal, a table whose borders differ gets none of the four attributes from
// its group.
constexpr uint32_t kBorderWeightKeys[] = {46675, 46678, 46681, 46684};
constexpr const char* kBorderWeightNames[] = {"TopBorderStrokeWeight", "LeftBorderStrokeWeight",
                                              "BottomBorderStrokeWeight", "RightBorderStrokeWeight"};
constexpr uint32_t kBorderColorKeys[] = {46676, 46679, 46682, 46685};
constexpr const char* kBorderColorNames[] = {"TopBorderStrokeColor", "LeftBorderStrokeColor", "BottomBorderStrokeColor",
                                             "RightBorderStrokeColor"};
constexpr uint32_t kBorderTypeKeys[] = {46677, 46680, 46683, 46686};
constexpr const char* kBorderTypeNames[] = {"TopBorderStrokeType", "LeftBorderStrokeType", "BottomBorderStrokeType",
                                            "RightBorderStrokeType"};
constexpr uint32_t kBorderTintKeys[] = {46764, 46765, 46766, 46767};
constexpr const char* kBorderTintNames[] = {"TopBorderStrokeTint", "LeftBorderStrokeTint", "BottomBorderStrokeTint",
                                            "RightBorderStrokeTint"};
constexpr uint32_t kBorderGapKeys[] = {66601, 66602, 66603, 66604};
constexpr const char* kBorderGapNames[] = {"TopBorderStrokeGapColor", "LeftBorderStrokeGapColor",
                                           "BottomBorderStrokeGapColor", "RightBorderStrokeGapColor"};
// A group of two: both column stroke types are written, or neither. The second name follows a
// different pattern from the first.
constexpr uint32_t kColumnTypeKeys[] = {46734, 46735};
constexpr const char* kColumnTypeNames[] = {"StartColumnStrokeType", "EndColumnLineStyle"};
constexpr uint32_t kSkipKeys[] = {66570, 66571};
constexpr const char* kSkipNames[] = {"SkipFirstHeader", "SkipLastFooter"};

// Each group joins keys whose values must agree with the names that all receive the shared text.
// The final true in the last row marks it as not for table styles, so collect_table_attrs skips it
// there.
const AttrGroup kTableBorderGroupRows[] = {
    {kNum, kBorderWeightKeys, kBorderWeightNames},
    {kSwatch, kBorderColorKeys, kBorderColorNames},
    {kBuiltinStroke, kBorderTypeKeys, kBorderTypeNames},
    {kNum, kBorderTintKeys, kBorderTintNames},
    {kSwatch, kBorderGapKeys, kBorderGapNames},
    {kBuiltinStroke, kColumnTypeKeys, kColumnTypeNames},
    {enumeration_spec(kTrueOnly), kSkipKeys, kSkipNames, true},
};

const AttrKeyEntry kCellInsetAttrRows[] = {
    {"TextTopInset", 46636, kNum},    {"TextLeftInset", 46635, kNum},           {"TextBottomInset", 46638, kNum},
    {"TextRightInset", 46637, kNum},  {"ClipContentToTextCell", 46814, spec_of(ValueKind::Boolean)},
};

// One stored inset goes out under two names. collect_cell_attrs drops names that begin with Text
// when the major version is 10 or lower, so the spelling of that prefix matters.
constexpr const char* kTextTopInsetNames[] = {"TextTopInset", "TopInset"};
constexpr const char* kTextLeftInsetNames[] = {"TextLeftInset", "LeftInset"};
constexpr const char* kTextBottomInsetNames[] = {"TextBottomInset", "BottomInset"};
constexpr const char* kTextRightInsetNames[] = {"TextRightInset", "RightInset"};
constexpr const char* kGraphicLeftInsetNames[] = {"GraphicLeftInset"};
constexpr const char* kGraphicTopInsetNames[] = {"GraphicTopInset"};
constexpr const char* kGraphicRightInsetNames[] = {"GraphicRightInset"};
constexpr const char* kGraphicBottomInsetNames[] = {"GraphicBottomInset"};
constexpr const char* kFillColorNames[] = {"FillColor"};
constexpr const char* kFillTintNames[] = {"FillTint"};
constexpr const char* kOverprintFillNames[] = {"OverprintFill"};
constexpr const char* kVerticalJustificationNames[] = {"VerticalJustification"};
constexpr const char* kFirstBaselineOffsetNames[] = {"FirstBaselineOffset"};
constexpr const char* kWritingDirectionNames[] = {"WritingDirection"};
constexpr const char* kRotationAngleNames[] = {"RotationAngle"};
constexpr const char* kClipContentToCellNames[] = {"ClipContentToCell"};
constexpr const char* kDiagonalOverprintNames[] = {"DiagonalLineStrokeOverprint"};
constexpr CodeName kCellVerticalJustifications[] = {
    {0, "TopAlign"}, {1, "CenterAlign"}, {2, "BottomAlign"}, {3, "JustifyAlign"}};
// Code 2 has no row here, so a cell holding it gets no FirstBaselineOffset.
constexpr CodeName kCellFirstBaselineOffsets[] = {{0, "LeadingOffset"}, {1, "AscentOffset"}, {3, "EmboxHeight"}};

// Gives the key, the names it is written under and the conversion for each cell attribute. Order
// and repetition in the output follow the rows and then the names within a row.
const CellAttrRow kCellAttrRows[] = {
    {46636, kTextTopInsetNames, kNum},
    {46635, kTextLeftInsetNames, kNum},
    {46638, kTextBottomInsetNames, kNum},
    {46637, kTextRightInsetNames, kNum},
    {66672, kGraphicLeftInsetNames, kNum},
    {66673, kGraphicTopInsetNames, kNum},
    {66674, kGraphicRightInsetNames, kNum},
    {66675, kGraphicBottomInsetNames, kNum},
    {46653, kFillColorNames, kSwatch},
    {46654, kFillTintNames, kNum},
    {46649, kOverprintFillNames, enumeration_spec(kFalseOnly)},
    {46711, kVerticalJustificationNames, enumeration_spec(kCellVerticalJustifications)},
    {46710, kFirstBaselineOffsetNames, enumeration_spec(kCellFirstBaselineOffsets)},
    {46817, kWritingDirectionNames, enumeration_spec(kTrueOnly)},
    {46709, kRotationAngleNames, kNum},
    {46814, kClipContentToCellNames, enumeration_spec(kFalseOnly)},
    {46812, kDiagonalOverprintNames, enumeration_spec(kFalseOnly)},
};

// Each row has the word that ends the attribute name, one key per edge and the conversion. The
// keys are tied to the edges by position; those of the Color row are not in ascending order, so do
// not sort them.
const EdgeStrokeRow kEdgeStrokeRows[] = {
    {"Weight", {46661, 46662, 46663, 46664}, kNum},
    {"Type", {46669, 46670, 46671, 46672}, kBuiltinStroke},
    {"Color", {46665, 46667, 46666, 46668}, kSwatch},
    {"Tint", {46760, 46761, 46762, 46763}, spec_of(ValueKind::HundredForMinusOne)},
    {"Priority", {46841, 46842, 46843, 46844}, kLong},
    {"GapTint", {66575, 66576, 66577, 66578}, spec_of(ValueKind::HundredForMinusOne)},
    {"GapColor", {66592, 66593, 66594, 66595}, kSwatch},
    {"Overprint", {46778, 46779, 46780, 46781}, enumeration_spec(kFalseOnly)},
    {"GapOverprint", {66609, 66610, 66611, 66612}, enumeration_spec(kFalseOnly)},
};

// The group's text when all its keys hold one value that converts to text; reads recorded.
std::optional<std::string> group_text(const IdmlWriteContext& ctx, const AttrList& list, const AttrGroup& group) {
  // The other keys are looked up only after the first was found, so a list without the first key
  // leaves no trace in the read log.
  const auto* first = find_recorded(list, group.keys[0]);
  if (!first) return std::nullopt;
  for (size_t i = 1; i < group.keys.size(); ++i) {
    // Every further key must be present, have a value and equal the first. With weights 1, 1, 1
    // and 2 the group has no text, and the disagreement is not logged as an unwritten value.
    const auto* other = find_recorded(list, group.keys[i]);
    if (!other || !first->second || !other->second || !attr_value_eq(*first->second, *other->second))
      return std::nullopt;
  }
  std::optional<IdmlValue> value;
  if (first->second) value = write_typed_attr_value(ctx, group.spec, *first->second);
  if (value && value->text()) return *value->text();
  // The values are equal at this point, so a failed conversion is counted once, under the first
  // key. A value that converts to something other than text is not counted.
  if (!value) record_unwritten(list, group.keys[0], group.spec, first->second);
  return std::nullopt;
}

}  // namespace

// These spans make the tables above available outside this source file without copying them. Their
// sizes come from the arrays, so adding a row needs no other change here.
const std::span<const AttrKeyEntry> kGraphicAttrKeys = kGraphicAttrRows;
const std::span<const AttrKeyEntry> kPageItemDefaultExtraKeys = kPageItemDefaultExtraRows;
const std::span<const AttrKeyEntry> kRowAttrKeys = kRowAttrRows;
const std::span<const AttrKeyEntry> kTableAttrKeys = kTableAttrRows;
const std::span<const AttrKeyEntry> kGraphicCellAttrKeys = kGraphicCellAttrRows;
const std::span<const AttrKeyEntry> kTableInsetAttrKeys = kTableInsetAttrRows;
const std::span<const AttrKeyEntry> kTableStyleRegionKeys = kTableStyleRegionRows;
const std::span<const AttrGroup> kTableBorderGroups = kTableBorderGroupRows;
const std::span<const AttrKeyEntry> kCellInsetAttrKeys = kCellInsetAttrRows;
const std::span<const CellAttrRow> kCellAttrKeys = kCellAttrRows;
const std::span<const EdgeStrokeRow> kEdgeStrokeAttrs = kEdgeStrokeRows;

// Walks the table, not the list, so the output has the table's order and keys unknown to the table
// are ignored. The lookup goes through KeyedEntries, because both the list and the table can be
// long.
AttrPairs collect_mapped_attrs(const IdmlWriteContext& ctx, const AttrList& list, std::span<const AttrKeyEntry> table) {
  AttrPairs out;
  out.reserve(std::min(table.size(), list.entries.size()));
  const KeyedEntries keyed(list);
  for (const AttrKeyEntry& row : table) {
    const auto* entry = keyed.find_recorded(row.key);
    if (!entry) continue;
    std::optional<IdmlValue> value;
    if (entry->second) value = write_typed_attr_value(ctx, row.spec, *entry->second);
    // Three outcomes are possible: text is moved to the output, a failed conversion is logged, and
    // a value of list or pair form is passed over without a log entry, since it cannot be an
    // attribute.
    if (std::string* text = value ? std::get_if<std::string>(&value->form) : nullptr)
      out.emplace_back(row.name, std::move(*text));
    else if (!value)
      record_unwritten(list, row.key, row.spec, entry->second);
  }
  return out;
}

// Like collect_mapped_attrs but limited to the rows whose key is in keys, still in table order.
// Values that fail to convert are left out without being counted in the log.
AttrPairs collect_mapped_attrs_in(const IdmlWriteContext& ctx, const AttrList& list,
                                  std::span<const AttrKeyEntry> table, std::span<const uint32_t> keys) {
  AttrPairs out;
  for (const AttrKeyEntry& row : table) {
    if (std::find(keys.begin(), keys.end(), row.key) == keys.end()) continue;
    const auto* entry = find_recorded(list, row.key);
    if (!entry || !entry->second) continue;
    if (auto value = write_typed_attr_value(ctx, row.spec, *entry->second))
      if (std::string* text = std::get_if<std::string>(&value->form)) out.emplace_back(row.name, std::move(*text));
  }
  return out;
}

// Puts together the attributes of a table or of a table style from the shared tables, one table
// that depends on for_table_style, and the groups whose keys must agree.
AttrPairs collect_table_attrs(const IdmlWriteContext& ctx, const AttrList& list, bool for_table_style) {
  AttrPairs out = collect_mapped_attrs(ctx, list, kTableAttrKeys);
  auto append = [&](AttrPairs more) { out.insert(out.end(), more.begin(), more.end()); };
  append(collect_mapped_attrs(ctx, list, kGraphicCellAttrKeys));
  // Table styles refer to cell styles by region here, whereas tables have their insets and the
  // header break rule in the same place.
  append(collect_mapped_attrs(ctx, list, for_table_style ? kTableStyleRegionKeys : kTableInsetAttrKeys));
  for (const AttrGroup& group : kTableBorderGroups) {
    if (for_table_style && group.not_for_table_styles) continue;
    // One shared text goes to all the names of the group; without agreement none of the names is
    // written.
    if (auto text = group_text(ctx, list, group))
      for (const char* name : group.names) out.emplace_back(name, *text);
  }
  return out;
}

// Collects the attributes of a cell format or cell style. One key may fill several names, which is
// why this does not go through collect_mapped_attrs.
AttrPairs collect_cell_attrs(const IdmlWriteContext& ctx, const AttrList& list) {
  AttrPairs out;
  for (const CellAttrRow& row : kCellAttrKeys) {
    const auto* entry = find_recorded(list, row.key);
    if (!entry) continue;
    std::optional<IdmlValue> value;
    if (entry->second) value = write_typed_attr_value(ctx, row.spec, *entry->second);
    if (!value) record_unwritten(list, row.key, row.spec, entry->second);
    if (!value || !value->text()) continue;
    // From major version 11 on, key 46636 gives both TextTopInset and TopInset; in version 10 or
    // lower just TopInset. Names that do not begin with Text are not affected by the version.
    for (const char* name : row.names)
      if (ctx.major() > 10 || !std::string_view(name).starts_with("Text")) out.emplace_back(name, *value->text());
  }
  return out;
}

// Converts one edge key to text, with the lookup logged and a failed conversion counted. An absent
// key gives nullopt without any log entry, so the caller sees no difference between absent and
// unwritable.
std::optional<std::string> edge_stroke_text(const IdmlWriteContext& ctx, const AttrList& list, const ValueSpec& spec,
                                            uint32_t key) {
  const auto* entry = find_recorded(list, key);
  if (!entry) return std::nullopt;
  std::optional<IdmlValue> value;
  if (entry->second) value = write_typed_attr_value(ctx, spec, *entry->second);
  if (value && value->text()) return *value->text();
  if (!value) record_unwritten(list, key, spec, entry->second);
  return std::nullopt;
}

// Joins side, "EdgeStroke" and the row's word, for example LeftEdgeStrokeWeight. texts is indexed
// by the row of kEdgeStrokeAttrs and then by side, and empty texts are skipped.
AttrPairs edge_stroke_attrs(const EdgeStrokeTexts& texts) {
  // The number is the position of the side in texts, where right is 1 and top is 2, while the
  // output order is left, top, right, bottom. The two orders differ, so the pairs must stay
  // together.
  static constexpr std::pair<size_t, const char*> kSides[] = {{0, "Left"}, {2, "Top"}, {1, "Right"}, {3, "Bottom"}};
  AttrPairs out;
  for (const auto& [side, prefix] : kSides)
    for (size_t row = 0; row < kEdgeStrokeAttrs.size(); ++row)
      if (texts[row][side]) out.emplace_back(std::string(prefix) + "EdgeStroke" + kEdgeStrokeAttrs[row].word, *texts[row][side]);
  return out;
}

// Returns the attributes on which all lists agree, in the order of candidates. If the first list
// has Weight 1 and Tint 50 and the second Weight 1 and Tint 20, the result is Weight 1. A single
// list gives all the candidates it contains.
AttrPairs common_attr_pairs(std::span<const std::string_view> candidates, std::span<const AttrPairs> lists) {
  AttrPairs out;
  // An empty first list cannot share anything with the others, so the search ends at once.
  if (lists.empty() || lists.front().empty()) return out;
  auto text_in = [](const AttrPairs& list, std::string_view name) -> const std::string* {
    for (const auto& [key, value] : list)
      if (key == name) return &value;
    return nullptr;
  };
  for (std::string_view candidate : candidates) {
    const std::string* first = text_in(lists.front(), candidate);
    if (!first) continue;
    bool same = true;
    // A name missing from one list counts as a difference, just like another text.
    for (const AttrPairs& list : lists.subspan(1)) {
      const std::string* other = text_in(list, candidate);
      same = same && other && *other == *first;
    }
    if (same) out.emplace_back(std::string(candidate), *first);
  }
  return out;
}

template <typename Style>
const AttrValue* effective_attr(const AttrList* own, std::optional<uint32_t> applied_style,
                                const std::map<uint32_t, Style>& styles, std::optional<uint32_t> default_style,
                                uint32_t key) {
  // Resolves a key from the nearest source to the farthest: own attributes, the applied style, the
  // styles it is based on, the default style. An own entry without a value also ends the search
  // and gives nullptr. The returned pointer refers into the list or the style map.
  if (own)
    if (const auto* entry = find_recorded(*own, key)) return entry->second ? &*entry->second : nullptr;
  // The chain is collected first and searched afterwards, so that the default style can be added
  // behind it. With style 5 based on 3 and default style 9, the order is 5, 3, 9.
  std::vector<const Style*> chain;
  std::set<uint32_t> seen;
  std::optional<uint32_t> next = styles.empty() ? std::nullopt : applied_style;
  while (next) {
    auto found = styles.find(*next);
    // An unknown uid ends the chain. So does a uid seen before, without which two styles based on
    // each other would loop forever.
    if (found == styles.end() || !seen.insert(*next).second) break;
    chain.push_back(&found->second);
    next = found->second.based_on;
  }
  // The default style is added once and its own base is not followed. If it was already part of
  // the chain, its place there stands.
  if (default_style && !seen.contains(*default_style))
    if (auto found = styles.find(*default_style); found != styles.end()) chain.push_back(&found->second);
  // The first style that has an entry for the key decides, even if that entry has no value; styles
  // further along are then not asked.
  for (const Style* style : chain)
    if (const auto* entry = find_recorded(style->attributes, key)) return entry->second ? &*entry->second : nullptr;
  return nullptr;
}

// The template's body is in this source file, so other files can link only to the instantiations
// named here. A further style type needs a line of its own.
template const AttrValue* effective_attr<InddTableStyle>(const AttrList*, std::optional<uint32_t>,
                                                         const std::map<uint32_t, InddTableStyle>&,
                                                         std::optional<uint32_t>, uint32_t);
template const AttrValue* effective_attr<InddTextStyle>(const AttrList*, std::optional<uint32_t>,
                                                        const std::map<uint32_t, InddTextStyle>&,
                                                        std::optional<uint32_t>, uint32_t);

// Searches the cell style and its bases, without own attributes in front and without a default
// style behind.
const AttrValue* cell_style_attr(const std::map<uint32_t, InddTableStyle>& cell_styles, uint32_t cell_style,
                                 uint32_t key) {
  return effective_attr<InddTableStyle>(nullptr, cell_style, cell_styles, std::nullopt, key);
}

namespace {

// The cell's own format, its cell style, then the cell style of its region in the table style
// chain; nullopt when none of them holds the key.
std::optional<const AttrValue*> cell_or_region_attr(const InddTable& table, const CellPosition& position, uint32_t key,
                                                    const std::map<uint32_t, InddTableStyle>& cell_styles,
                                                    const std::map<uint32_t, InddTableStyle>& table_styles,
                                                    std::optional<uint32_t> default_table_style) {
  // Both indices are tested against their arrays, so a position without a cell, or a cell without
  // a valid format, goes straight on to the region rules.
  if (position.cell_index && *position.cell_index < table.cells.size()) {
    const InddTableCell& cell = table.cells[*position.cell_index];
    if (cell.format_index && *cell.format_index < table.cell_formats.size()) {
      const InddCellFormat& format = table.cell_formats[*cell.format_index];
      // Returns an optional that holds a null pointer when the entry has no value. That stops the
      // search in the callers, whereas nullopt tells them to go on to the table level.
      if (const auto* entry = find_recorded(format.attributes, key)) return entry->second ? &*entry->second : nullptr;
      // Style uid 0 means that the cell has no style. A null result from the style lets the search
      // continue with the region, unlike a null entry in the cell's own format.
      if (format.cell_style_uid != 0)
        if (const AttrValue* v = cell_style_attr(cell_styles, format.cell_style_uid, key)) return v;
    }
  }
  std::optional<uint32_t> applied;
  if (table.has_table_style) applied = table.table_style_uid;
  // Reads a region key from the applied table style, its bases and the default table style, and
  // gives it as a code. Attributes of the table itself are not asked here.
  auto integer_in_chain = [&](uint32_t region_key) -> std::optional<uint32_t> {
    if (const AttrValue* v = effective_attr<InddTableStyle>(nullptr, applied, table_styles, default_table_style, region_key))
      return code_of(*v);
    return std::nullopt;
  };
  size_t rows = table.rows.size(), columns = table.column_widths.size();
  // Starts with the body region; the tests below replace it, and a cell of the body region needs
  // no flag.
  uint32_t region = 66642;
  std::optional<uint32_t> same_as_body;
  // The order of the tests settles overlaps: header, then footer, then left column, then right
  // column, so a corner cell in a header row belongs to the header. With 10 rows and 2 footer
  // rows, row 8 is the first of the footer, as 8 + 2 reaches 10. In a table of 4 columns, a cell
  // at column 2 spanning 2 columns touches the right edge.
  if (position.row < table.header_row_count) {
    region = 66640, same_as_body = 66647;
  } else if (table.footer_row_count > 0 && position.row + table.footer_row_count >= rows) {
    region = 66641, same_as_body = 66648;
  } else if (position.column == 0) {
    region = 66643, same_as_body = 66649;
  } else if (position.column + position.column_span >= columns) {
    region = 66644, same_as_body = 66650;
  }
  // A region flagged with code 1 as the same as the body takes the body's cell style instead of
  // its own. A flag that is absent or holds another code keeps the region.
  if (same_as_body && integer_in_chain(*same_as_body) == 1u) region = 66642;
  // Code 0 means that the region has no cell style. Like a style without the key, it leads to
  // nullopt.
  if (auto style = integer_in_chain(region); style && *style != 0)
    if (const AttrValue* v = cell_style_attr(cell_styles, *style, key)) return v;
  return std::nullopt;
}

}  // namespace

// Resolves an attribute for a cell, starting from the cell and its region, then going to the
// table's own attributes, its table style chain and the default table style. A null pointer found
// on the cell level is returned as the answer and does not fall through.
const AttrValue* effective_cell_attr(const InddTable& table, const CellPosition& position, uint32_t key,
                                     const std::map<uint32_t, InddTableStyle>& cell_styles,
                                     const std::map<uint32_t, InddTableStyle>& table_styles,
                                     std::optional<uint32_t> default_table_style) {
  if (auto found = cell_or_region_attr(table, position, key, cell_styles, table_styles, default_table_style)) return *found;
  std::optional<uint32_t> applied;
  if (table.has_table_style) applied = table.table_style_uid;
  return effective_attr<InddTableStyle>(&table.attributes, applied, table_styles, default_table_style, key);
}

// Shares the cell and region steps with effective_cell_attr but differs in the fallback: the
// table's own attributes and its applied style are not asked, only the style given as
// no_table_style, and that one without its bases.
const AttrValue* effective_run_attr(const InddTable& table, const CellPosition& position, uint32_t key,
                                    const std::map<uint32_t, InddTableStyle>& cell_styles,
                                    const std::map<uint32_t, InddTableStyle>& table_styles,
                                    std::optional<uint32_t> no_table_style) {
  if (auto found = cell_or_region_attr(table, position, key, cell_styles, table_styles, no_table_style)) return *found;
  if (!no_table_style) return nullptr;
  auto style = table_styles.find(*no_table_style);
  if (style == table_styles.end()) return nullptr;
  const auto* entry = find_recorded(style->second.attributes, key);
  return entry && entry->second ? &*entry->second : nullptr;
}

// ---- Text attribute table ----

namespace {

// Enumeration tables of the text attributes.
constexpr CodeName kE1[] = {{15972, "$ID/Metrics"}, {79875, "$ID/Optical"}, {15973, "$ID/Metrics - Roman Only"}, {545, "$ID/None"}};
constexpr CodeName kE2[] = {{8193, "HL Single"}, {8194, "HL Composer"}, {8312, "HL Composer Optyca"}, {8313, "HL Single Optyca"}, {8208, "HL Composer J"}, {8209, "HL Single J"}};
constexpr CodeName kE3[] = {{0, "Normal"}, {1, "SmallCaps"}, {2, "AllCaps"}, {3, "CapToSmallCap"}, {4, "LowerCase"}};
constexpr CodeName kE4[] = {{0, "TabularLining"}, {1, "ProportionalOldstyle"}, {2, "ProportionalLining"}, {3, "TabularOldstyle"}, {4, "Default"}};
// Used for both StartParagraph and ParagraphBreakType, so a new code here affects the two
// attributes together.
constexpr CodeName kE5[] = {{0, "Anywhere"}, {1, "NextColumn"}, {2, "NextPage"}, {3, "NextFrame"}, {4, "NextOddPage"}};
constexpr CodeName kE6[] = {{0, "Normal"}, {1, "Superscript"}, {2, "Subscript"}, {3, "OTSuperscript"}, {4, "OTSubscript"}, {5, "OTNumerator"}, {6, "OTDenominator"}};
// kE39 has the same two names with the codes 0 and 1 instead of 1 and 2. The two tables must not
// be merged, or one group of attributes would get the wrong width.
constexpr CodeName kE7[] = {{1, "ColumnWidth"}, {2, "TextWidth"}};
constexpr CodeName kE8[] = {{0, "LeftAlign"}, {3, "FullyJustified"}};
constexpr CodeName kE9[] = {{4, "OpentypePosition"}, {5, "OpentypePositionFromBaseline"}};
// The codes are not continuous: 7 has no row, so a paragraph holding it gets no Justification and
// the code is logged.
constexpr CodeName kE10[] = {{0, "LeftAlign"}, {1, "CenterAlign"}, {2, "RightAlign"}, {3, "FullyJustified"}, {4, "LeftJustified"}, {5, "CenterJustified"}, {6, "RightJustified"}, {8, "ToBindingSide"}, {9, "AwayFromBindingSide"}};
constexpr CodeName kE11[] = {{0, "MiterEndJoin"}, {1, "RoundEndJoin"}};
constexpr CodeName kE12[] = {{0, "SingleColumn"}, {1, "SpanColumns"}, {2, "SplitColumns"}};
constexpr CodeName kE13[] = {{0, "None"}, {1, "AlignBaseline"}, {2, "AlignEmTop"}, {3, "AlignEmCenter"}};
constexpr CodeName kE14[] = {{0, "NoList"}, {1, "BulletList"}, {2, "NumberedList"}};
constexpr CodeName kE15[] = {{0, "AlignBaseline"}, {1, "AlignEmCenter"}, {2, "AlignEmBottom"}, {3, "AlignEmTop"}, {4, "AlignICFTop"}, {5, "AlignICFBottom"}};
constexpr CodeName kE16[] = {{0, "AutoPageNumber"}, {2, "NextPageNumber"}, {3, "TextVariable"}};
// The row of the key uses this with StringEnumeration, so the sample texts are written with the
// type "string". The order of the rows has no effect on the lookup.
constexpr CodeName kE17[] = {{107639, "1, 2, 3, 4..."}, {107640, "I, II, III, IV..."}, {107641, "i, ii, iii, iv..."}, {107642, "A, B, C, D..."}, {107643, "a, b, c, d..."}, {107671, "01,02,03..."}, {107687, "$ID/Circle Numbering"}, {0, "None"}};
constexpr CodeName kE18[] = {{0, "NoBalancing"}, {1, "VeeShape"}};
constexpr CodeName kE19[] = {{0, "LeftAlign"}, {2, "RightAlign"}};
constexpr CodeName kE20[] = {{0, "LeftAlign"}, {1, "CenterAlign"}, {2, "RightAlign"}};
constexpr CodeName kE21[] = {{0, "LeftToRightDirection"}, {1, "RightToLeftDirection"}};
constexpr CodeName kE22[] = {{0, "DefaultJustification"}, {6, "NaskhKashidaJustificationFrac"}};
// Here 1 is left to right, whereas in kE21 that is 0. The direction tables cannot replace each
// other.
constexpr CodeName kE23[] = {{0, "DefaultDirection"}, {1, "LeftToRightDirection"}, {2, "RightToLeftDirection"}};
constexpr CodeName kE24[] = {{0, "DefaultDigits"}, {2, "HindiDigits"}};
constexpr CodeName kE25[] = {{0, "CenterAlignment"}, {2, "OutsideAlignment"}};
constexpr CodeName kE26[] = {{0, "LeadingModelRoman"}, {1, "LeadingModelAkiBelow"}, {2, "LeadingModelAkiAbove"}, {3, "LeadingModelCenter"}};
constexpr CodeName kE27[] = {{0, "None"}, {1, "Calculate"}, {2, "Initial"}};
constexpr CodeName kE28[] = {{0, "None"}, {2, "ExpertForm"}, {5, "MonospacedHalfWidthForm"}, {9, "ProportionalWidthForm"}, {10, "FullWidthForm"}};
constexpr CodeName kE29[] = {{0, "KinsokuPushInFirst"}, {2, "KinsokuPushOutOnly"}, {3, "KinsokuPrioritizeAdjustmentAmount"}};
constexpr CodeName kE30[] = {{0, "None"}, {1, "KinsokuHangRegular"}, {2, "KinsokuHangForce"}};
constexpr CodeName kE31[] = {{0, "GroupRuby"}, {1, "PerCharacterRuby"}};
constexpr CodeName kE32[] = {{0, "None"}, {1, "KentenSesameDot"}, {5, "KentenSmallBlackCircle"}};
constexpr CodeName kE33[] = {{1, "RubyCenter"}, {2, "RubyRight"}, {4, "RubyJIS"}};
constexpr CodeName kE34[] = {{0, "RubyParentNoAdjustment"}, {1, "RubyParentBothSides"}, {2, "RubyParent121Aki"}};
constexpr CodeName kE35[] = {{0, "None"}, {1, "RubyOverhangOneRuby"}, {5, "RubyOverhangNoLimit"}};
constexpr CodeName kE36[] = {{0, "AboveRight"}, {1, "BelowLeft"}};
constexpr CodeName kE37[] = {{0, "LeftAlign"}, {7, "Auto"}};
constexpr CodeName kE38[] = {{0, "ButtEndCap"}, {1, "RoundEndCap"}};
constexpr CodeName kE39[] = {{0, "ColumnWidth"}, {1, "TextWidth"}};
constexpr CodeName kE40[] = {{0, "HyphAll"}, {3, "HyphPreferredAesthetic"}};
// Shared by the fill and stroke overprint settings of ruby and kenten. Codes other than 65535 are
// not written but logged.
constexpr CodeName kE41[] = {{65535, "Auto"}};
constexpr CodeName kE42[] = {{1, "AlignKentenCenter"}};
constexpr CodeName kE43[] = {{0, "AboveRight"}};
constexpr CodeName kE44[] = {{0, "None"}};
constexpr CodeName kE45[] = {{0, "CharacterInput"}};
constexpr CodeName kE46[] = {{0, "MiterEndJoin"}};
constexpr CodeName kE47[] = {{0, "None"}};
constexpr CodeName kE48[] = {{0, "DefaultKashidas"}};
constexpr CodeName kE49[] = {{0, "DefaultDirection"}, {1, "LeftToRightDirection"}};

// Lists conversion, IDML name, key and a flag for each text attribute. The flag true puts the
// value into the Properties element, false makes it an attribute. Kinds that yield lists or pairs
// need true, because collect_text_attrs can write only texts as attributes. The order of the rows
// is the order of the output.
const TextAttrRow kTextAttrRows[] = {
    {spec_of(ValueKind::SwatchRef), "FillColor", 6913, false},  // 1
    {spec_of(ValueKind::PlainText), "FontStyle", 6914, false},  // 2
    {spec_of(ValueKind::Number), "PointSize", 6915, false},  // 3
    {spec_of(ValueKind::Percent), "HorizontalScale", 6918, false},  // 4
    {boolean_if_spec(1), "Ligatures", 6920, false},  // 5
    {enumeration_spec(kE1), "KerningMethod", 6919, false},  // 6
    {spec_of(ValueKind::Number), "StrokeWeight", 6922, false},  // 7
    {scaled_spec(1000), "Tracking", 6923, false},  // 8
    {spec_of(ValueKind::Thousandths), "KerningValue", 6931, false},  // 9
    {enumeration_spec(kE2), "Composer", 6924, false},  // 10
    {spec_of(ValueKind::Number), "DropCapCharacters", 6925, false},  // 11
    {spec_of(ValueKind::Number), "DropCapLines", 6926, false},  // 12
    {spec_of(ValueKind::Number), "BaselineShift", 6928, false},  // 13
    {enumeration_spec(kE3), "Capitalization", 6929, false},  // 14
    {spec_of(ValueKind::SwatchRef), "StrokeColor", 6930, false},  // 15
    {spec_of(ValueKind::Percent), "VerticalScale", 6933, false},  // 16
    {spec_of(ValueKind::Number), "LeftIndent", 6934, false},  // 17
    {spec_of(ValueKind::Number), "RightIndent", 6935, false},  // 18
    {spec_of(ValueKind::Number), "FirstLineIndent", 6936, false},  // 19
    {spec_of(ValueKind::Percent), "AutoLeading", 6938, false},  // 20
    {spec_of(ValueKind::NumberOrAuto), "Leading", 6939, true},  // 21
    {spec_of(ValueKind::LanguageRef), "AppliedLanguage", 6941, false},  // 22
    {boolean_if_spec(3), "Hyphenation", 6943, false},  // 23
    {boolean_if_spec(1), "NoBreak", 6948, false},  // 24
    {spec_of(ValueKind::Number), "HyphenationZone", 6949, false},  // 25
    {spec_of(ValueKind::Number), "SpaceBefore", 6950, false},  // 26
    {spec_of(ValueKind::Number), "SpaceAfter", 6951, false},  // 27
    {spec_of(ValueKind::TabStopList), "TabList", 6953, true},  // 28
    {boolean_if_spec(1), "Underline", 6954, false},  // 29
    {spec_of(ValueKind::FontRef), "AppliedFont", 6955, true},  // 30
    {spec_of(ValueKind::SingleFeature), "OpenTypeFeatures", 17070, true},  // 31
    {enumeration_spec(kE4), "OTFFigureStyle", 6956, false},  // 32
    {spec_of(ValueKind::Percent), "MaximumWordSpacing", 6958, false},  // 33
    {spec_of(ValueKind::Percent), "MinimumWordSpacing", 6959, false},  // 34
    {spec_of(ValueKind::Percent), "MaximumLetterSpacing", 6961, false},  // 35
    {spec_of(ValueKind::Percent), "MinimumLetterSpacing", 6962, false},  // 36
    {enumeration_spec(kE5), "StartParagraph", 6967, false},  // 37
    {enumeration_spec(kE6), "Position", 6972, false},  // 38
    {boolean_if_spec(1), "KeepLinesTogether", 6976, false},  // 39
    {spec_of(ValueKind::Number), "FillTint", 6978, false},  // 40
    {spec_of(ValueKind::Number), "GradientFillAngle", 6982, false},  // 41
    {spec_of(ValueKind::Number), "GradientFillLength", 6984, false},  // 42
    {spec_of(ValueKind::PointPair), "GradientFillStart", 6986, false},  // 43
    {spec_of(ValueKind::Number), "RuleAboveLineWeight", 6989, false},  // 44
    {spec_of(ValueKind::Number), "RuleAboveOffset", 6991, false},  // 45
    {spec_of(ValueKind::Number), "RuleAboveLeftIndent", 6992, false},  // 46
    {spec_of(ValueKind::Number), "RuleAboveRightIndent", 6993, false},  // 47
    {enumeration_spec(kE7), "RuleAboveWidth", 6994, false},  // 48
    {spec_of(ValueKind::SwatchOrTextColor), "RuleBelowColor", 6995, true},  // 49
    {spec_of(ValueKind::Number), "RuleBelowLineWeight", 6996, false},  // 50
    {spec_of(ValueKind::Number), "RuleBelowTint", 6997, false},  // 51
    {spec_of(ValueKind::Number), "RuleBelowOffset", 6998, false},  // 52
    {boolean_if_spec(1), "RuleBelow", 7005, false},  // 53
    {enumeration_spec(kE5), "ParagraphBreakType", 7018, false},  // 54
    {enumeration_spec(kE8), "SingleWordJustification", 7019, false},  // 55
    {spec_of(ValueKind::NestedStyleList), "AllNestedStyles", 7029, true},  // 56
    {spec_of(ValueKind::GrepStyleList), "AllGREPStyles", 7098, true},  // 57
    {spec_of(ValueKind::LineStyleList), "AllLineStyles", 7099, true},  // 58
    {boolean_if_spec(1), "TreatIdeographicSpaceAsSpace", 17088, false},  // 59
    {enumeration_spec(kE9), "DiacriticPosition", 331544, false},  // 60
    {spec_of(ValueKind::CompositionSetRef), "Mojikumi", 16929, true},  // 61
    {spec_of(ValueKind::CompositionSetRef), "KinsokuSet", 16932, true},  // 62
    {enumeration_spec(kE10), "Justification", 7038, false},  // 63
    {spec_of(ValueKind::Number), "DropcapDetail", 7040, false},  // 64
    {boolean_if_spec(1), "OTFContextualAlternate", 7052, false},  // 65
    {spec_of(ValueKind::SwatchOrTextColor), "UnderlineColor", 7053, true},  // 66
    {spec_of(ValueKind::Number), "UnderlineOffset", 7057, false},  // 67
    {spec_of(ValueKind::Number), "UnderlineWeight", 7060, false},  // 68
    {spec_of(ValueKind::Number), "MiterLimit", 7095, false},  // 69
    {enumeration_spec(kE11), "EndJoin", 7097, false},  // 70
    {enumeration_spec(kE12), "SpanColumnType", 7101, false},  // 71
    {number_or_name_spec(1, "All", "short"), "SpanSplitColumnCount", 7102, true},  // 72
    {spec_of(ValueKind::Number), "SplitColumnInsideGutter", 7103, false},  // 73
    {spec_of(ValueKind::Number), "SpanColumnMinSpaceAfter", 7108, false},  // 74
    {spec_of(ValueKind::SwatchRef), "ParagraphShadingColor", 7122, true},  // 75
    {spec_of(ValueKind::Number), "ParagraphShadingTint", 7123, false},  // 76
    {boolean_if_spec(1), "ParagraphShadingOn", 7126, false},  // 77
    {spec_of(ValueKind::Number), "ParagraphShadingTopOffset", 7131, false},  // 78
    {spec_of(ValueKind::Number), "ParagraphShadingBottomOffset", 7132, false},  // 79
    {spec_of(ValueKind::SwatchRef), "ParagraphBorderColor", 7158, true},  // 80
    {spec_of(ValueKind::SwatchOrNone), "ParagraphBorderGapColor", 7162, true},  // 81
    {boolean_if_spec(1), "ParagraphBorderOn", 7161, false},  // 82
    {spec_of(ValueKind::Number), "ParagraphBorderTopOffset", 122627, false},  // 83
    {spec_of(ValueKind::Number), "ParagraphShadingTopLeftCornerRadius", 122642, false},  // 84
    {spec_of(ValueKind::Number), "ParagraphShadingBottomLeftCornerRadius", 122644, false},  // 85
    {spec_of(ValueKind::Number), "ParagraphBorderBottomOffset", 122628, false},  // 86
    {number_or_name_spec(-1, "SetIgnore", "unit"), "SameParaStyleSpacing", 122657, true},  // 87
    {boolean_if_spec(1), "GridAlignFirstLineOnly", 16997, false},  // 88
    {boolean_if_spec(1), "Tatechuyoko", 16990, false},  // 89
    {scaled_spec(100), "ShataiDegreeAngle", 17017, false},  // 90
    {boolean_if_spec(1), "ShataiAdjustTsume", 17018, false},  // 91
    {boolean_if_spec(1), "ShataiAdjustRotation", 17019, false},  // 92
    {spec_of(ValueKind::NonZeroLong), "RubyFlag", 16941, false},  // 93
    {spec_of(ValueKind::NonEmptyText), "RubyString", 16942, false},  // 94
    {enumeration_spec(kE13), "GridAlignment", 16998, false},  // 95
    {enumeration_spec(kE14), "BulletsAndNumberingListType", 107521, false},  // 96
    {spec_of(ValueKind::BulletCharacter), "BulletChar", 107526, true},  // 97
    {spec_of(ValueKind::FontNameOrEmpty), "BulletsFont", 107539, true},  // 98
    {spec_of(ValueKind::TextOrNothing), "BulletsFontStyle", 107540, true},  // 99
    {spec_of(ValueKind::NumberingListRef), "AppliedNumberingList", 107543, true},  // 100
    {boolean_if_spec(1), "NumberingContinue", 107545, false},  // 101
    {spec_of(ValueKind::CharacterStyleRef), "BulletsCharacterStyle", 107551, true},  // 102
    {spec_of(ValueKind::CharacterStyleRef), "NumberingCharacterStyle", 107552, true},  // 103
    {spec_of(ValueKind::PlainText), "NumberingExpression", 107555, false},  // 104
    {spec_of(ValueKind::Number), "HyphenateLadderLimit", 6932, false},  // 105
    {spec_of(ValueKind::Boolean), "HyphenateLastWord", 7016, false},  // 106
    {spec_of(ValueKind::Boolean), "HyphenateAcrossColumns", 7045, false},  // 107
    {spec_of(ValueKind::Boolean), "HyphenateCapitalizedWords", 6946, false},  // 108
    {spec_of(ValueKind::Percent), "MaximumGlyphScaling", 6964, false},  // 109
    {spec_of(ValueKind::Percent), "MinimumGlyphScaling", 6965, false},  // 110
    {spec_of(ValueKind::Percent), "DesiredGlyphScaling", 6963, false},  // 111
    {spec_of(ValueKind::Number), "HyphenateAfterFirst", 6944, false},  // 112
    {spec_of(ValueKind::Number), "HyphenateWordsLongerThan", 6947, false},  // 113
    {spec_of(ValueKind::Number), "KeepWithNext", 6969, false},  // 114
    {spec_of(ValueKind::Percent), "DesiredWordSpacing", 6957, false},  // 115
    {spec_of(ValueKind::Number), "HyphenateBeforeLast", 6945, false},  // 116
    {spec_of(ValueKind::Percent), "DesiredLetterSpacing", 6960, false},  // 117
    {spec_of(ValueKind::Boolean), "KeepAllLinesTogether", 6968, false},  // 118
    {enumeration_spec(kE15), "CharacterAlignment", 6974, false},  // 119
    {enumeration_spec(kE16), "PageNumberType", 6921, false},  // 120
    {spec_of(ValueKind::IdText), "CustomGlyph", 7006, true},  // 121
    {spec_of(ValueKind::SwatchOrTextColor), "RuleAboveColor", 6988, true},  // 122
    {spec_of(ValueKind::Boolean), "RuleAbove", 7004, false},  // 123
    {spec_of(ValueKind::Number), "HyphenWeight", 7043, false},  // 124
    {stroke_style_spec("StrokeStyle/$ID/", kBuiltinStrokeStyles), "RuleAboveType", 7025, true},  // 125
    {stroke_style_spec("StrokeStyle/$ID/", kBuiltinStrokeStyles), "UnderlineType", 7061, true},  // 126
    {stroke_style_spec("StrokeStyle/$ID/", kBuiltinStrokeStyles), "RuleBelowType", 7026, true},  // 127
    {stroke_style_spec("StrokeStyle/$ID/", kBuiltinStrokeStyles), "StrikeThroughType", 7069, true},  // 128
    {enumeration_spec(kE17, ValueKind::StringEnumeration), "NumberingFormat", 107531, true},  // 129
    {enumeration_spec(kE18), "BalanceRaggedLines", 7027, true},  // 130
    {enumeration_spec(kE19), "NumberingAlignment", 107554, false},  // 131
    {enumeration_spec(kE20), "BulletsAlignment", 107553, false},  // 132
    {spec_of(ValueKind::Number), "RuleAboveTint", 6990, false},  // 133
    {enumeration_spec(kE21), "ParagraphDirection", 331561, false},  // 134
    {enumeration_spec(kE22), "ParagraphJustification", 331562, false},  // 135
    {enumeration_spec(kE23), "CharacterDirection", 331551, false},  // 136
    {enumeration_spec(kE24), "DigitsType", 331537, false},  // 137
    {spec_of(ValueKind::Number), "NumberingLevel", 107544, false},  // 138
    {spec_of(ValueKind::PlainText), "BulletsTextAfter", 107556, false},  // 139
    {spec_of(ValueKind::Boolean), "NumberingApplyRestartPolicy", 107549, false},  // 140
    {enumeration_spec(kE25), "StrokeAlignment", 7096, false},  // 141
    {enumeration_spec(kE26), "LeadingModel", 17047, false},  // 142
    {spec_of(ValueKind::Boolean), "KeepWithPrevious", 7105, false},  // 143
    {spec_of(ValueKind::Number), "UnderlineTint", 7059, false},  // 144
    {spec_of(ValueKind::SwatchOrTextColor), "UnderlineGapColor", 7054, true},  // 145
    {spec_of(ValueKind::SwatchOrTextColor), "RuleAboveGapColor", 7031, true},  // 146
    {spec_of(ValueKind::SwatchOrTextColor), "StrikeThroughColor", 7062, true},  // 147
    {spec_of(ValueKind::Boolean), "Rensuuji", 17004, false},  // 148
    {spec_of(ValueKind::Boolean), "OTFProportionalMetrics", 17045, false},  // 149
    {spec_of(ValueKind::Number), "RuleBelowLeftIndent", 6999, false},  // 150
    {spec_of(ValueKind::Number), "RuleBelowRightIndent", 7000, false},  // 151
    {enumeration_spec(kE7), "RuleBelowWidth", 7001, false},  // 152
    {spec_of(ValueKind::Boolean), "KeepRuleAboveInFrame", 7046, false},  // 153
    {spec_of(ValueKind::Boolean), "OTFTitling", 7023, false},  // 154
    {spec_of(ValueKind::Boolean), "OTFDiscretionaryLigature", 7022, false},  // 155
    {spec_of(ValueKind::Boolean), "OTFSwash", 7114, false},  // 156
    {spec_of(ValueKind::Number), "OTFStylisticSets", 7049, false},  // 157
    {spec_of(ValueKind::Boolean), "OverprintFill", 6980, false},  // 158
    {spec_of(ValueKind::Boolean), "UnderlineOverprint", 7058, false},  // 159
    {spec_of(ValueKind::Boolean), "UnderlineGapOverprint", 7055, false},  // 160
    {spec_of(ValueKind::Boolean), "StrikeThru", 6973, false},  // 161
    {spec_of(ValueKind::Number), "StrikeThroughOffset", 7066, false},  // 162
    {spec_of(ValueKind::Number), "StrikeThroughWeight", 7070, false},  // 163
    {spec_of(ValueKind::Number), "StrikeThroughTint", 7068, false},  // 164
    {spec_of(ValueKind::Number), "RuleAboveGapTint", 7032, false},  // 165
    {spec_of(ValueKind::Number), "Skew", 6987, false},  // 166
    {spec_of(ValueKind::Number), "LastLineIndent", 7013, false},  // 167
    {enumeration_spec(kE27), "PositionalForm", 7041, false},  // 168
    {spec_of(ValueKind::Boolean), "IgnoreEdgeAlignment", 7047, false},  // 169
    {enumeration_spec(kE28), "GlyphForm", 17069, false},  // 170
    {spec_of(ValueKind::Number), "LeadingAki", 16930, false},  // 171
    {spec_of(ValueKind::Number), "TrailingAki", 16931, false},  // 172
    {enumeration_spec(kE29), "KinsokuType", 16933, false},  // 173
    {enumeration_spec(kE30), "KinsokuHangType", 16934, false},  // 174
    {spec_of(ValueKind::Boolean), "BunriKinshi", 16935, false},  // 175
    {spec_of(ValueKind::Number), "Tsume", 16925, false},  // 176
    {spec_of(ValueKind::Boolean), "CjkGridTracking", 17062, false},  // 177
    {spec_of(ValueKind::Boolean), "RubyOpenTypePro", 16940, false},  // 178
    {spec_of(ValueKind::Number), "RubyFontSize", 16943, false},  // 179
    {spec_of(ValueKind::Number), "KentenFontSize", 16968, false},  // 180
    {enumeration_spec(kE31), "RubyType", 16946, false},  // 181
    {enumeration_spec(kE32), "KentenKind", 16967, false},  // 182
    {enumeration_spec(kE33), "RubyAlignment", 16945, false},  // 183
    {enumeration_spec(kE34), "RubyParentSpacing", 16949, false},  // 184
    {enumeration_spec(kE35), "RubyParentOverhangAmount", 16956, false},  // 185
    {enumeration_spec(kE36), "RubyPosition", 16954, false},  // 186
    {spec_of(ValueKind::Number), "RubyYOffset", 16953, false},  // 187
    {spec_of(ValueKind::Percent), "RubyParentScalingPercent", 16959, false},  // 188
    {spec_of(ValueKind::Boolean), "RubyAutoScaling", 16958, false},  // 189
    {spec_of(ValueKind::Boolean), "RubyAutoAlign", 16955, false},  // 190
    {spec_of(ValueKind::Number), "RubyAutoTcyDigits", 17073, false},  // 191
    {spec_of(ValueKind::Boolean), "RubyAutoTcyIncludeRoman", 17074, false},  // 192
    {spec_of(ValueKind::Percent), "RubyXScale", 16950, false},  // 193
    {spec_of(ValueKind::Percent), "KentenXScale", 16972, false},  // 194
    {enumeration_spec(kE37), "WarichuAlignment", 17025, false},  // 195
    {spec_of(ValueKind::Boolean), "Warichu", 17021, false},  // 196
    {spec_of(ValueKind::Number), "WarichuLines", 17022, false},  // 197
    {spec_of(ValueKind::Percent), "WarichuSize", 17023, false},  // 198
    {spec_of(ValueKind::Number), "WarichuLineSpacing", 17024, false},  // 199
    {spec_of(ValueKind::NothingIfEmpty), "RubyFontStyle", 16948, true},  // 200
    {spec_of(ValueKind::NothingIfEmpty), "KentenFontStyle", 16971, true},  // 201
    {spec_of(ValueKind::Boolean), "MergeConsecutiveParaBorders", 122655, false},  // 202
    {spec_of(ValueKind::Number), "ParagraphBorderTopLineWeight", 122650, false},  // 203
    {spec_of(ValueKind::Number), "ParagraphBorderBottomLineWeight", 122651, false},  // 204
    {spec_of(ValueKind::Number), "ParagraphBorderLeftLineWeight", 122652, false},  // 205
    {spec_of(ValueKind::Number), "ParagraphBorderRightLineWeight", 122653, false},  // 206
    {spec_of(ValueKind::Number), "ParagraphBorderLeftOffset", 122625, false},  // 207
    {spec_of(ValueKind::Number), "ParagraphBorderRightOffset", 122626, false},  // 208
    {spec_of(ValueKind::Number), "ParagraphBorderTint", 7159, false},  // 209
    {enumeration_spec(kE38), "ParagraphBorderStrokeEndCap", 122646, false},  // 210
    {enumeration_spec(kE39), "ParagraphBorderWidth", 122647, false},  // 211
    {enumeration_spec(kE40), "ProviderHyphenationStyle", 122656, false},  // 212
    {spec_of(ValueKind::Number), "ParagraphShadingLeftOffset", 7129, false},  // 213
    {spec_of(ValueKind::Number), "ParagraphShadingRightOffset", 7130, false},  // 214
    {enumeration_spec(kE39), "ParagraphShadingWidth", 7125, false},  // 215
    {spec_of(ValueKind::Boolean), "ParagraphShadingClipToFrame", 7127, false},  // 216
    {spec_of(ValueKind::Boolean), "ParagraphShadingOverprint", 7124, false},  // 217
    {stroke_style_spec("StrokeStyle/$ID/", kBuiltinStrokeStyles), "ParagraphBorderType", 7165, true},  // 218
    {spec_of(ValueKind::Number), "KeepFirstLines", 6970, false},  // 219
    {spec_of(ValueKind::Number), "KeepLastLines", 6971, false},  // 220
    {spec_of(ValueKind::Boolean), "AllowArbitraryHyphenation", 17089, false},  // 221
    {spec_of(ValueKind::Number), "GridGyoudori", 16996, false},  // 222
    {spec_of(ValueKind::Boolean), "RotateSingleByteCharacters", 17000, false},  // 223
    {spec_of(ValueKind::Number), "AutoTcy", 16993, false},  // 224
    {spec_of(ValueKind::Boolean), "ScaleAffectsLineHeight", 17059, false},  // 225
    {spec_of(ValueKind::FontNameOrEmpty), "RubyFont", 16947, true},  // 226
    {spec_of(ValueKind::SwatchOrTextColor), "KentenFillColor", 16983, true},  // 227
    {spec_of(ValueKind::Number), "StrokeTint", 6977, false},  // 228
    {spec_of(ValueKind::Boolean), "OverprintStroke", 6979, false},  // 229
    {spec_of(ValueKind::Number), "GradientStrokeAngle", 6981, false},  // 230
    {spec_of(ValueKind::Number), "GradientStrokeLength", 6983, false},  // 231
    {spec_of(ValueKind::PointPair), "GradientStrokeStart", 6985, false},  // 232
    {spec_of(ValueKind::Boolean), "RuleAboveOverprint", 7002, false},  // 233
    {spec_of(ValueKind::Boolean), "RuleBelowOverprint", 7003, false},  // 234
    {spec_of(ValueKind::Boolean), "OTFOrdinal", 7020, false},  // 235
    {spec_of(ValueKind::Boolean), "OTFFraction", 7021, false},  // 236
    {spec_of(ValueKind::Boolean), "RuleAboveGapOverprint", 7033, false},  // 237
    {spec_of(ValueKind::SwatchOrTextColor), "RuleBelowGapColor", 7035, true},  // 238
    {spec_of(ValueKind::Number), "RuleBelowGapTint", 7036, false},  // 239
    {spec_of(ValueKind::Boolean), "RuleBelowGapOverprint", 7037, false},  // 240
    {spec_of(ValueKind::Boolean), "OTFMark", 7042, false},  // 241
    {spec_of(ValueKind::Boolean), "OTFLocale", 7044, false},  // 242
    {spec_of(ValueKind::Boolean), "OTFSlashedZero", 7048, false},  // 243
    {spec_of(ValueKind::Boolean), "OTFHistorical", 7050, false},  // 244
    {spec_of(ValueKind::Number), "UnderlineGapTint", 7056, false},  // 245
    {spec_of(ValueKind::SwatchOrTextColor), "StrikeThroughGapColor", 7063, true},  // 246
    {spec_of(ValueKind::Boolean), "StrikeThroughGapOverprint", 7064, false},  // 247
    {spec_of(ValueKind::Number), "StrikeThroughGapTint", 7065, false},  // 248
    {spec_of(ValueKind::Boolean), "StrikeThroughOverprint", 7067, false},  // 249
    {spec_of(ValueKind::Number), "SplitColumnOutsideGutter", 7104, false},  // 250
    {spec_of(ValueKind::Number), "SpanColumnMinSpaceBefore", 7107, false},  // 251
    {spec_of(ValueKind::Boolean), "ParagraphShadingSuppressPrinting", 7128, false},  // 252
    {spec_of(ValueKind::Boolean), "ParagraphBorderOverprint", 7160, false},  // 253
    {spec_of(ValueKind::Number), "ParagraphBorderGapTint", 7163, false},  // 254
    {spec_of(ValueKind::Boolean), "ParagraphBorderGapOverprint", 7164, false},  // 255
    {spec_of(ValueKind::Percent), "RubyYScale", 16951, false},  // 256
    {spec_of(ValueKind::Number), "RubyXOffset", 16952, false},  // 257
    {spec_of(ValueKind::Boolean), "RubyOverhang", 16957, false},  // 258
    {spec_of(ValueKind::SwatchOrTextColor), "RubyFill", 16960, true},  // 259
    {spec_of(ValueKind::Number), "RubyTint", 16961, false},  // 260
    {enumeration_spec(kE41), "RubyOverprintFill", 16962, false},  // 261
    {spec_of(ValueKind::SwatchOrTextColor), "RubyStroke", 16963, true},  // 262
    {spec_of(ValueKind::Number), "RubyStrokeTint", 16964, false},  // 263
    {enumeration_spec(kE41), "RubyOverprintStroke", 16965, false},  // 264
    {spec_of(ValueKind::Number), "RubyWeight", 16966, false},  // 265
    {spec_of(ValueKind::FontNameOrEmpty), "KentenFont", 16970, true},  // 266
    {spec_of(ValueKind::Percent), "KentenYScale", 16973, false},  // 267
    {spec_of(ValueKind::Number), "KentenPlacement", 16975, false},  // 268
    {enumeration_spec(kE42), "KentenAlignment", 16976, false},  // 269
    {enumeration_spec(kE43), "KentenPosition", 16977, false},  // 270
    {enumeration_spec(kE44), "KentenCustomCharacter", 16978, false},  // 271
    {enumeration_spec(kE45), "KentenCharacterSet", 16979, false},  // 272
    {spec_of(ValueKind::Number), "KentenTint", 16984, false},  // 273
    {enumeration_spec(kE41), "KentenOverprintFill", 16985, false},  // 274
    {spec_of(ValueKind::SwatchOrTextColor), "KentenStrokeColor", 16986, true},  // 275
    {spec_of(ValueKind::Number), "KentenStrokeTint", 16987, false},  // 276
    {enumeration_spec(kE41), "KentenOverprintStroke", 16988, false},  // 277
    {spec_of(ValueKind::Number), "KentenWeight", 16989, false},  // 278
    {spec_of(ValueKind::Number), "TatechuyokoXOffset", 16991, false},  // 279
    {spec_of(ValueKind::Number), "TatechuyokoYOffset", 16992, false},  // 280
    {spec_of(ValueKind::Boolean), "AutoTcyIncludeRoman", 16994, false},  // 281
    {spec_of(ValueKind::Number), "Jidori", 16995, false},  // 282
    {spec_of(ValueKind::Number), "CharacterRotation", 16999, false},  // 283
    {spec_of(ValueKind::Number), "ShataiMagnification", 17016, false},  // 284
    {spec_of(ValueKind::Number), "WarichuCharsBeforeBreak", 17038, false},  // 285
    {spec_of(ValueKind::Number), "WarichuCharsAfterBreak", 17039, false},  // 286
    {spec_of(ValueKind::Boolean), "OTFHVKana", 17044, false},  // 287
    {spec_of(ValueKind::Boolean), "OTFRomanItalics", 17046, false},  // 288
    {spec_of(ValueKind::Boolean), "ParagraphGyoudori", 17060, false},  // 289
    {spec_of(ValueKind::Boolean), "RubyAutoTcyAutoScale", 17075, false},  // 290
    {spec_of(ValueKind::Number), "NumberingStartAt", 107527, false},  // 291
    {spec_of(ValueKind::RestartRule), "NumberingRestartPolicies", 107550, true},  // 292
    {enumeration_spec(kE46), "ParagraphBorderStrokeEndJoin", 122629, false},  // 293
    {enumeration_spec(kE47), "ParagraphBorderTopLeftCornerOption", 122630, false},  // 294
    {enumeration_spec(kE47), "ParagraphBorderTopRightCornerOption", 122631, false},  // 295
    {enumeration_spec(kE47), "ParagraphBorderBottomLeftCornerOption", 122632, false},  // 296
    {enumeration_spec(kE47), "ParagraphBorderBottomRightCornerOption", 122633, false},  // 297
    {spec_of(ValueKind::Boolean), "ParagraphBorderDisplayIfSplits", 122654, false},  // 298
    {enumeration_spec(kE48), "Kashidas", 331541, false},  // 299
    {spec_of(ValueKind::Number), "ParagraphKashidaWidth", 331563, false},  // 300
    {spec_of(ValueKind::Number), "XOffsetDiacritic", 331567, false},  // 301
    {spec_of(ValueKind::Number), "YOffsetDiacritic", 331568, false},  // 302
    {spec_of(ValueKind::Boolean), "OTFOverlapSwash", 331580, false},  // 303
    {spec_of(ValueKind::Boolean), "OTFStylisticAlternate", 331581, false},  // 304
    {spec_of(ValueKind::Boolean), "OTFJustificationAlternate", 331582, false},  // 305
    {spec_of(ValueKind::Boolean), "OTFStretchedAlternate", 331583, false},  // 306
    {enumeration_spec(kE49), "KeyboardDirection", 331584, false},  // 307
};

// These four keys supply the corner radii of the paragraph border, as kTextCornerGroups pairs them
// with kBorderRadiusNames. They are written only if all four radii are equal.
constexpr uint32_t kShadingRadiusKeys[] = {122634, 122635, 122636, 122637};
constexpr const char* kBorderRadiusNames[] = {"ParagraphBorderTopLeftCornerRadius", "ParagraphBorderTopRightCornerRadius",
                                              "ParagraphBorderBottomLeftCornerRadius",
                                              "ParagraphBorderBottomRightCornerRadius"};
// The two right-hand shading radii are written only when equal, while the left-hand ones, 122642
// and 122644, have their own rows in kTextAttrRows and are written one by one.
constexpr uint32_t kShadingRightRadiusKeys[] = {122643, 122645};
constexpr const char* kShadingRightRadiusNames[] = {"ParagraphShadingTopRightCornerRadius",
                                                    "ParagraphShadingBottomRightCornerRadius"};
// Has fewer shapes than kCornerRows, so a shading corner with another code is not written and is
// counted in the log.
constexpr CodeName kShadingCorners[] = {{0, "None"}, {23061, "RoundedCorner"}, {23064, "BevelCorner"}};
// Left and right corners form separate groups, so the left pair can be written even when the right
// pair disagrees.
constexpr uint32_t kShadingLeftOptionKeys[] = {122638, 122640};
constexpr const char* kShadingLeftOptionNames[] = {"ParagraphShadingTopLeftCornerOption",
                                                   "ParagraphShadingBottomLeftCornerOption"};
constexpr uint32_t kShadingRightOptionKeys[] = {122639, 122641};
constexpr const char* kShadingRightOptionNames[] = {"ParagraphShadingTopRightCornerOption",
                                                    "ParagraphShadingBottomRightCornerOption"};

// Handled by group_text after the main table, which is why these names come after the ones from
// kTextAttrRows in the output.
const AttrGroup kTextCornerGroups[] = {
    {kNum, kShadingRadiusKeys, kBorderRadiusNames},
    {kNum, kShadingRightRadiusKeys, kShadingRightRadiusNames},
    {enumeration_spec(kShadingCorners), kShadingLeftOptionKeys, kShadingLeftOptionNames},
    {enumeration_spec(kShadingCorners), kShadingRightOptionKeys, kShadingRightOptionNames},
};

// One allowed combination of the codes for the top and bottom origin, with the names for both. The
// codes are judged together, since the same origin can have different codes at the top and at the
// bottom.
struct OriginRow {
  uint32_t first, second;
  const char* first_name;
  const char* second_name;
};
// The em box is 3 at the top but 2 at the bottom, so 3 and 2 match while 3 and 3 do not. The
// border table below has no baseline row, so 1 and 1 is written for shading only.
constexpr OriginRow kShadingOrigins[] = {{0, 0, "AscentTopOrigin", "DescentBottomOrigin"},
                                         {3, 2, "EmBoxTopOrigin", "EmBoxBottomOrigin"},
                                         {1, 1, "BaselineTopOrigin", "BaselineBottomOrigin"}};
constexpr OriginRow kBorderOrigins[] = {{0, 0, "AscentTopOrigin", "DescentBottomOrigin"},
                                        {3, 2, "EmBoxTopOrigin", "EmBoxBottomOrigin"}};
// Ties two attribute names and their keys to the table of allowed combinations. The first name and
// key belong to the top origin, the second to the bottom.
struct OriginPair {
  const char* first_name;
  const char* second_name;
  uint32_t first_key, second_key;
  std::span<const OriginRow> rows;
};
const OriginPair kTextOriginPairs[] = {
    {"ParagraphShadingTopOrigin", "ParagraphShadingBottomOrigin", 7133, 7134, kShadingOrigins},
    {"ParagraphBorderTopOrigin", "ParagraphBorderBottomOrigin", 122648, 122649, kBorderOrigins},
};

// Must match the keys of the MergeConsecutiveParaBorders and AppliedFont rows in kTextAttrRows,
// because collect_text_attrs picks out these two cases by key.
constexpr uint32_t kMergeConsecutiveParaBorders = 122655;
constexpr uint32_t kAppliedFont = 6955;

}  // namespace

const std::span<const TextAttrRow> kTextAttrKeys = kTextAttrRows;

// Collects the text attributes of a list in four steps: the main table, the corner groups, the
// pairs of origins, and finally the replacement of an empty font style. Plain texts go to
// attributes, and values flagged as properties go to properties with their type.
TextAttrs collect_text_attrs(const IdmlWriteContext& ctx, const AttrList& list, bool font_names_only) {
  TextAttrs out;
  out.attributes.reserve(list.entries.size());
  bool merge_borders = document_version_at_least(ctx.document, 13, 1);
  const KeyedEntries keyed(list);
  for (const TextAttrRow& row : kTextAttrKeys) {
    // Before version 13.1 the row is skipped ahead of the lookup, so the key is neither written
    // nor marked as read.
    if (row.key == kMergeConsecutiveParaBorders && !merge_borders) continue;
    ValueSpec spec = row.spec;
    // Works on a copy of the spec, so the shared table stays unchanged. The font is then written
    // as a plain name by id_string instead of through composite_font_ref.
    if (font_names_only && spec.kind == ValueKind::FontRef) spec.kind = ValueKind::FontName;
    const auto* entry = keyed.find_recorded(row.key);
    if (!entry) continue;
    std::optional<IdmlValue> value;
    if (entry->second) value = write_typed_attr_value(ctx, spec, *entry->second);
    // Covers both an entry without a value and a value that did not convert; the log receives them
    // through record_unwritten.
    if (!value) {
      record_unwritten(list, row.key, spec, entry->second);
      continue;
    }
    // Properties accept a value in any form. A value of list or pair form in a row without the
    // flag would be dropped here without a log entry.
    if (row.property)
      out.properties.emplace_back(row.name, std::move(*value));
    else if (std::string* text = std::get_if<std::string>(&value->form))
      out.attributes.emplace_back(row.name, std::move(*text));
  }
  for (const AttrGroup& group : kTextCornerGroups)
    if (auto text = group_text(ctx, list, group))
      for (const char* name : group.names) out.attributes.emplace_back(name, *text);
  // Both origins are written together or not at all. If one of the two keys is absent, the pair is
  // passed over without counting anything as unwritten.
  for (const OriginPair& pair : kTextOriginPairs) {
    const auto* first = find_recorded(list, pair.first_key);
    if (!first) continue;
    const auto* second = find_recorded(list, pair.second_key);
    if (!second) continue;
    std::optional<uint32_t> a = first->second ? code_of(*first->second) : std::nullopt;
    std::optional<uint32_t> b = second->second ? code_of(*second->second) : std::nullopt;
    const OriginRow* match = nullptr;
    // Codes 0 and 0 give AscentTopOrigin and DescentBottomOrigin. A combination without a row
    // leaves match null, and so does a value that has no code.
    if (a && b)
      for (const OriginRow& row : pair.rows)
        if (row.first == *a && row.second == *b) match = &row;
    if (match) {
      out.attributes.emplace_back(pair.first_name, match->first_name);
      out.attributes.emplace_back(pair.second_name, match->second_name);
    } else if (list.read_log) {
      // Only the first code of a failed pair is logged, under the first key. A top code of 3 with
      // an unsuitable bottom code appears as 3, and a missing code as the largest 32-bit number.
      list.read_log->record_attr_value(list.kind, pair.first_key, a.value_or(4294967295u));
    }
  }
  // An empty font style names the family's regular face, else its first.
  for (auto& [name, text] : out.attributes) {
    // An empty text gets here because PlainText lets it through. Styles with a name are left as
    // they are.
    if (name != "FontStyle" || !text.empty()) continue;
    const auto* font = find_recorded(list, kAppliedFont);
    // Without a usable font in the same list the empty style stays in the output; fonts inherited
    // from other styles are not asked.
    if (!font || !font->second) break;
    auto uid = code_of(*font->second);
    auto family = uid ? ctx.document.font_families.find(*uid) : ctx.document.font_families.end();
    if (family == ctx.document.font_families.end() || family->second.fonts.empty()) break;
    // Begins with the first face as the fallback and replaces it when a face named Regular exists.
    // A family with the faces Bold and Regular gives Regular, one with Light and Bold gives Light.
    // The test above makes sure that there is a first face.
    text = family->second.fonts.front().style_name;
    for (const FontRecord& face : family->second.fonts)
      if (face.style_name == "Regular") {
        text = face.style_name;
        break;
      }
    // The table has one FontStyle row, so there is nothing more to look for after it has been
    // handled.
    break;
  }
  return out;
}

}  // namespace indd
