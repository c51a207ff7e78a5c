/*
 * Turns decoded page-item data into pieces of IDML: attributes for names, locks, transforms and
 * gradients, and child elements for labels, paths and bounds. The attribute writers add to the
 * element the caller has open, so they must run before a child element is started. The gradient
 * functions write nothing themselves; they return name and value pairs, and a container's pairs
 * come from comparing those of its members, level by level. Output also depends on the document
 * version, with older versions getting fewer attributes.
 */
#include "indd/idml/item_common.h"

#include <array>

#include "indd/error.h"
#include "indd/idml/attrs.h"
#include "indd/idml/format.h"

namespace indd {
namespace {

// Three words for the constraint bits, "FixedDimension" where set.
std::string constraint_words(uint8_t byte, std::array<uint8_t, 3> bits) {
  // The order of the bits is the order of the words. Byte 0x22 with bits 0x10, 0x20, 0x40 matches
  // the middle one alone and gives "FlexibleDimension FixedDimension FlexibleDimension".
  std::string out;
  for (uint8_t bit : bits) {
    if (!out.empty()) out += ' ';
    out += (byte & bit) ? "FixedDimension" : "FlexibleDimension";
  }
  return out;
}

// A row with point set holds two numbers, the others one. The names must stay in step with
// kCandidates in item_gradient_attrs, or a container is never compared on a newly added one.
struct GradientRow {
  const char* name;
  uint32_t key;
  bool point;
};
constexpr GradientRow kGradientRows[] = {
    {"GradientFillStart", 21792, true},         {"GradientFillLength", 21791, false},
    {"GradientFillAngle", 21790, false},        {"GradientStrokeStart", 21798, true},
    {"GradientStrokeLength", 21797, false},     {"GradientStrokeAngle", 21796, false},
    {"GradientFillHiliteLength", 21794, false}, {"GradientFillHiliteAngle", 21795, false},
    {"GradientStrokeHiliteLength", 21800, false}, {"GradientStrokeHiliteAngle", 21801, false},
};

}  // namespace

std::string uid_ref(uint32_t uid) { return "u" + hex_lower(uid); }

void write_item_common_attrs(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddItemSettings& settings,
                             uint8_t lock_state, bool with_name) {
  // An unset name becomes the bare "$ID/" prefix, a built-in name gets that prefix, and any other
  // name is written as it stands.
  if (with_name)
    writer.attr("Name", !settings.name               ? std::string("$ID/")
                        : settings.name_is_builtin ? "$ID/" + *settings.name
                                                   : *settings.name);
  writer.attr("Visible", bool_text(!settings.hidden));
  // State 2 leaves the attribute out; any other value is judged by its lowest bit, so 1 gives true
  // and 0 gives false.
  if (lock_state != 2) writer.attr("Locked", bool_text(lock_state & 1));
  if (settings.allow_overrides) writer.attr("AllowOverrides", bool_text(*settings.allow_overrides));
  if (ctx.major() < 8) return;
  writer.attr("ParentInterfaceChangeCount", u32_list_text(settings.parent_change_counts));
  writer.attr("TargetInterfaceChangeCount", u32_list_text(settings.target_change_counts));
  writer.attr("LastUpdatedInterfaceChangeCount", u32_list_text(settings.last_updated_change_counts));
  // Without recorded properties, or with a zero marker, the attribute is still written but empty.
  writer.attr("OverriddenPageItemProps", settings.overridden_props && settings.override_marker != 0
                                             ? u32_list_text(*settings.overridden_props)
                                             : std::string());
  uint8_t byte = settings.layout_constraints.value_or(0x22);
  // Either of these two bits suppresses both constraint attributes, even though each bit lies in
  // the half of the byte that feeds just one of them.
  if (byte & 0x88) return;
  writer.attr("HorizontalLayoutConstraints", constraint_words(byte, {0x10, 0x20, 0x40}));
  writer.attr("VerticalLayoutConstraints", constraint_words(byte, {0x01, 0x02, 0x04}));
}

void write_item_transform_attrs(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const ItemTransform& transform,
                                const InddItemSettings& settings) {
  double values[] = {transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty};
  writer.attr("ItemTransform", format_number_list(values));
  // The transform goes out for every version, the grouping-layer attributes from 21.4 on.
  if (!document_version_at_least(ctx.document, 21, 4)) return;
  if (settings.grouping_layer) writer.attr("BeforeGroupingLayerReference", uid_ref(*settings.grouping_layer));
  // The position is always stated, with -1 for an absent one, whereas the layer reference above is
  // simply left out. The cast prints the value as signed.
  writer.attr("BeforeGroupingLayerPosition", settings.grouping_layer_position
                                                 ? std::to_string(static_cast<int32_t>(*settings.grouping_layer_position))
                                                 : "-1");
}

// Returns all ten pairs whatever the item records: a key that is absent, has no value or holds an
// unexpected type keeps the zero text, "0 0" for a point and "0" for a number.
AttrPairs gradient_geometry_attrs(const AttrList& attributes) {
  AttrPairs out;
  for (const GradientRow& row : kGradientRows) {
    std::string text = row.point ? "0 0" : "0";
    if (const auto* entry = find_recorded_attr(attributes, row.key); entry && entry->second) {
      if (row.point) {
        if (const auto* pair = std::get_if<attr::F64Pair>(&*entry->second))
          text = format_number(pair->first) + " " + format_number(pair->second);
      } else if (auto n = attr_number(*entry->second, false)) {
        text = format_number(*n);
      }
    }
    out.emplace_back(row.name, std::move(text));
  }
  return out;
}

// Collects the direct members of a group or form field, resolves each one recursively and keeps
// what common_attr_pairs finds shared. Any other item answers from its own attributes.
AttrPairs item_gradient_attrs(const InddPageItem& item) {
  std::vector<const InddPageItem*> members;
  if (const auto* field = std::get_if<InddFormField>(&item.content)) {
    // Kinds 3 to 5 take their members from the item's children; other kinds take them from the
    // items of all their states.
    if (field->form_field_kind >= 3 && field->form_field_kind <= 5) {
      for (const InddPageItem& child : item.children) members.push_back(&child);
    } else {
      for (const InddFormState& state : field->states)
        for (const InddPageItem& child : state.items) members.push_back(&child);
    }
  } else if (std::holds_alternative<InddGroup>(item.content)) {
    for (const InddPageItem& child : item.children) members.push_back(&child);
  } else {
    return gradient_geometry_attrs(item.attributes);
  }
  // An empty container returns no pairs, unlike a plain item, which returns zeros.
  if (members.empty()) return {};
  std::vector<AttrPairs> lists;
  lists.reserve(members.size());
  for (const InddPageItem* member : members) lists.push_back(item_gradient_attrs(*member));
  static constexpr std::string_view kCandidates[] = {
      "GradientFillStart",          "GradientFillLength",        "GradientFillAngle",
      "GradientStrokeStart",        "GradientStrokeLength",      "GradientStrokeAngle",
      "GradientFillHiliteLength",   "GradientFillHiliteAngle",   "GradientStrokeHiliteLength",
      "GradientStrokeHiliteAngle"};
  return common_attr_pairs(kCandidates, lists);
}

// Tells whether the item itself records a tint of exactly 100. An inherited 100 does not count,
// and a name other than the three tints gives false.
bool tint_is_full(const AttrList& attributes, std::string_view name) {
  uint32_t key = name == "FillTint" ? 28265 : name == "StrokeTint" ? 28262 : name == "GapTint" ? 28298 : 0;
  if (key == 0) return false;
  const auto* entry = find_recorded_attr(attributes, key);
  if (!entry || !entry->second) return false;
  auto n = attr_number(*entry->second, false);
  return n && *n == 100;
}

void write_item_label(IdmlXmlWriter& writer, const InddLabels& label) {
  if (label.empty()) return;
  writer.start_element("Label");
  for (const auto& [key, value] : label) {
    writer.start_element("KeyValuePair");
    writer.attr("Key", key);
    writer.attr("Value", value);
    writer.end_element();
  }
  writer.end_element();
}

// Writes one GeometryPathType per subpath, with its points nested in a PathPointArray. An empty
// path still produces the outer element, and each start_element needs its own end_element to keep
// the nesting right.
void write_path_geometry(IdmlXmlWriter& writer, std::string_view element, const ItemPath& path) {
  auto pair_text = [](const std::pair<double, double>& p) {
    return format_number(p.first) + " " + format_number(p.second);
  };
  writer.start_element(element);
  for (const ItemSubpath& subpath : path) {
    writer.start_element("GeometryPathType");
    writer.attr("PathOpen", bool_text(subpath.open));
    writer.start_element("PathPointArray");
    for (const ItemPathPoint& point : subpath.points) {
      writer.start_element("PathPointType");
      writer.attr("Anchor", pair_text(point.anchor));
      writer.attr("LeftDirection", pair_text(point.left_direction));
      writer.attr("RightDirection", pair_text(point.right_direction));
      writer.end_element();
    }
    writer.end_element();
    writer.end_element();
  }
  writer.end_element();
}

// The rectangle is read in the order left, top, right, bottom.
void write_bounds_element(IdmlXmlWriter& writer, std::string_view element, const Rect& bounds) {
  writer.start_element(element);
  writer.attr("Left", format_number(bounds[0]));
  writer.attr("Top", format_number(bounds[1]));
  writer.attr("Right", format_number(bounds[2]));
  writer.attr("Bottom", format_number(bounds[3]));
  writer.end_element();
}

}  // namespace indd
