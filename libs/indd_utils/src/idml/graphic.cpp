/*
 * Builds the IDML graphic part, which defines colours, inks, mixed inks, smooth shades, tints, the
 * None swatch, gradients and stroke styles. A GraphicWriter is made for one call: it first maps
 * swatch references to their colour group entries, then writes the sections in a fixed order to
 * its own XML writer. Unnamed colours and pasted shades are filtered by the uids the document
 * holds and by the set of referenced Self ids from the caller. Most elements collect their
 * attributes in a StartTag, so that template defaults can fill gaps without replacing document
 * values.
 */
#include "indd/idml/graphic.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <map>

#include "indd/error.h"
#include "indd/idml/format.h"
#include "indd/idml/values.h"
#include "indd/idml/xml.h"

namespace indd {
namespace {

// Class numbers passed to object_ids_of_class, whose uid sets help decide which gradients, colours
// and shades are written.
constexpr uint32_t kGradientClass = 21763;
constexpr uint32_t kColourClass = 7941;
constexpr uint32_t kShadeClass = 21811;

// Written for every document, in this order, ahead of the document's own stroke styles.
constexpr const char* kBuiltinStrokeStyles[] = {
    "Triple_Stroke", "ThickThinThick",   "ThinThickThin",     "ThickThick",   "ThickThin",    "ThinThick",
    "ThinThin",      "Japanese Dots",    "White Diamond",     "Left Slant Hash", "Right Slant Hash", "Straight Hash",
    "Wavy",          "Canned Dotted",    "Canned Dashed 3x2", "Canned Dashed 4x4", "Dashed",    "Solid",
};


std::string builtin_name(bool builtin, const std::string& name) { return builtin ? "$ID/" + name : name; }

// Blanks as "%20", texts joined by one blank.
std::string space_list(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ' ';
    // Blanks inside a text are escaped so that the joining blank remains the sole separator: "Spot
    // A" and "Spot B" give "Spot%20A Spot%20B".
    for (char c : text) {
      if (c == ' ') out += "%20";
      else out += c;
    }
  }
  return out;
}

// Code 0 and codes above 4 both come out as "Normal".
const char* override_name(uint32_t code) {
  switch (code) {
    case 1: return "Specialpaper";
    case 2: return "Specialblack";
    case 3: return "Specialregistration";
    case 4: return "Hiddenreserved";
    default: return "Normal";
  }
}

// x rounded to nine decimals, halves away from zero: drops the noise of products like 0.07 × 100.
double round9(double x) { return std::round(x * 1e9) / 1e9; }

// The attributes of one start tag in writing order; template values only fill names still open.
class StartTag {
 public:
  // Appends without looking for the name, so setting a name twice would put it in the tag twice;
  // fill makes that check itself.
  void set(std::string name, std::string value) { attrs_.emplace_back(std::move(name), std::move(value)); }
  bool has(std::string_view name) const {
    return std::ranges::any_of(attrs_, [&](const auto& a) { return a.first == name; });
  }
  // Call it after the document's values are set, because whichever value comes first stays. Filled
  // attributes land at the end, in the order of the defaults.
  void fill(const AttrPairs& defaults) {
    for (const auto& [name, value] : defaults)
      if (!has(name)) set(name, value);
  }
  // Leaves the element open: the caller adds children and must call end_element.
  void open(IdmlXmlWriter& w, std::string_view element) const {
    w.start_element(element);
    for (const auto& [name, value] : attrs_) w.attr(name, value);
  }

 private:
  AttrPairs attrs_;
};

class GraphicWriter {
 public:
  // Keeps references to the context and its document, so both must outlive the writer. The
  // referenced set is its own copy.
  GraphicWriter(IdmlWriteContext& ctx, std::set<std::string> referenced)
      : ctx_(ctx), doc_(ctx.document), referenced_(std::move(referenced)) {}

  std::vector<uint8_t> write() {
    // Has to come before the sections, as group_reference looks up each swatch in the map filled
    // here.
    collect_group_swatches();
    w_.start_package_root(ctx_.dom_version, "Graphic");
    std::unordered_set<uint32_t> gradient_uids = object_ids_of_class(doc_, kGradientClass);
    std::unordered_set<uint32_t> colour_uids = object_ids_of_class(doc_, kColourClass);
    // Gradient stops and tint bases count as uses of a colour, so an unnamed colour needed by one
    // of them is still written.
    for (const InddGradient& gradient : doc_.gradients)
      for (const InddGradientStop& stop : gradient.stops) colour_uids.insert(stop.stop_color);
    for (const InddTintRecord& tint : doc_.tints) colour_uids.insert(tint.tint.base);
    // A named colour is written in any case. An unnamed one needs its uid in the set or its Self
    // id among the referenced ones.
    for (const InddColour& colour : doc_.colors)
      if (!colour.name.empty() || colour_uids.contains(colour.uid) || referenced_.contains(color_self_id(colour)))
        write_colour(colour);
    for (const InddInk& ink : doc_.inks) write_ink(ink);
    for (const InddMixedInk* ink : sorted_mixed_inks(doc_.mixed_inks)) write_mixed_ink(*ink);
    write_shades(object_ids_of_class(doc_, kShadeClass));
    for (const InddTintRecord& tint : doc_.tints) write_tint(tint);
    write_swatch_none();
    for (const InddGradient* gradient : written_gradients(doc_.gradients, gradient_uids, referenced_)) write_gradient(*gradient);
    for (const char* name : kBuiltinStrokeStyles) {
      w_.start_element("StrokeStyle");
      w_.attr("Self", std::string("StrokeStyle/$ID/") + name);
      w_.attr("Name", std::string("$ID/") + name);
      w_.end_element();
    }
    for (const InddStrokeStyle& style : doc_.stroke_styles) write_stroke_style(style);
    return ctx_.finish_part(w_);
  }

 private:
  // Swatch reference text -> the Self text of the first colour-group entry holding it.
  void collect_group_swatches() {
    // Without reference names no swatch id can be resolved, so the map stays empty.
    if (doc_.reference_names.empty()) return;
    for (const InddColorGroup& group : doc_.color_groups)
      for (size_t i = 0; i < group.swatch_ids.size(); ++i) {
        // An id without a reference name is passed over, but i still counts it: the suffix is the
        // position in the group's full list.
        auto ref = doc_.reference_names.find(group.swatch_ids[i]);
        if (ref != doc_.reference_names.end())
          group_swatches_.try_emplace(ref->second, "u" + hex_lower(group.id) + "ColorGroupSwatch" + hex_lower(i));
      }
  }

  void group_reference(std::string_view self) { write_swatch_group_reference(ctx_.major(), group_swatches_, w_, self); }

  // Adds both alternate attributes or neither. Colours pass themselves, tints their base colour.
  static void alternate(StartTag& tag, const InddColour& colour) {
    if (auto alt = color_space_name(colour)) {
      tag.set("AlternateSpace", alt->first);
      tag.set("AlternateColorValue", format_number_list(alt->second));
    }
  }

  void write_colour(const InddColour& colour) {
    static constexpr const char* kModels[] = {"Process", "Spot", "Registration"};
    // Space 3 is named RGB because idml_color_value has converted its values to RGB. Codes above 3
    // are labelled CMYK, and their values are passed on unscaled.
    static constexpr const char* kSpaces[] = {"RGB", "CMYK", "LAB", "RGB"};
    std::string self = color_self_id(colour);
    StartTag tag;
    tag.set("Self", self);
    if (colour.model < 3) tag.set("Model", kModels[colour.model]);
    tag.set("Space", colour.space < 4 ? kSpaces[colour.space] : "CMYK");
    tag.set("ColorValue", format_number_list(idml_color_value(colour)));
    tag.set("ColorOverride", override_name(colour.chunk_7972_word));
    // Further attributes come from the template variant for this model. Its Model entry is skipped
    // because Model is already set above; an unknown model code gets neither.
    if (colour.model < 3)
      if (auto variant = keyed_element_values("Color", kModels[colour.model]))
        for (auto& [name, value] : variant->attributes)
          if (name != "Model") tag.set(name, value);
    tag.set("Name", builtin_name(colour.name_flag, colour.name));
    tag.set("ColorEditable", bool_text(colour.color_editable));
    tag.set("ColorRemovable", bool_text(colour.color_removable));
    tag.set("Visible", bool_text(colour.visible));
    alternate(tag, colour);
    if (colour.head_extra) tag.set("SwatchCreatorID", std::to_string(*colour.head_extra));
    // Written from major version 16 on, and true just for space 3, the one whose ColorValue was
    // converted to RGB.
    if (ctx_.major() >= 16) tag.set("ConvertToHsb", bool_text(colour.space == 3));
    tag.open(w_, "Color");
    group_reference(self);
    w_.end_element();
  }

  void write_ink(const InddInk& ink) {
    std::string name = builtin_name(ink.name_flag, ink.name);
    StartTag tag;
    tag.set("Self", "Ink/" + escape_self_name(name));
    tag.set("Name", name);
    tag.set("Angle", format_number(ink.angle));
    // An unset optional is left out here, which lets the template value, if there is one, take its
    // place in fill below.
    if (ink.convert_to_process) tag.set("ConvertToProcess", bool_text(*ink.convert_to_process));
    tag.set("Frequency", format_number(ink.frequency));
    if (ink.neutral_density) tag.set("NeutralDensity", format_number(*ink.neutral_density));
    tag.set("TrapOrder", std::to_string(ink.trap_order));
    tag.fill(ctx_.element_values("Ink"));
    tag.open(w_, "Ink");
    w_.end_element();
  }

  // Resolves the ink and spot colour lists to names and references before anything is written. The
  // lists may come from the base record, while name, percentages and flags come from the record
  // itself.
  void write_mixed_ink(const InddMixedInk& record) {
    // The record's own lists serve when it has no base or when the base uid is not found.
    const InddMixedInk* source = &record;
    if (record.has_base) {
      auto found = std::ranges::find(doc_.mixed_inks, record.base, &InddMixedInk::uid);
      if (found != doc_.mixed_inks.end()) source = &*found;
    }
    std::vector<std::string> ink_refs, ink_names, spot_names, spot_refs;
    for (uint32_t uid : source->inks) {
      auto ink = std::ranges::find(doc_.inks, uid, &InddInk::uid);
      // One unresolved ink drops the whole mixed ink, as does an unresolved spot colour below. The
      // tag is not open yet, so returning here leaves the XML balanced.
      if (ink == doc_.inks.end()) return;
      std::string name = builtin_name(ink->name_flag, ink->name);
      ink_refs.push_back("Ink/" + escape_self_name(name));
      ink_names.push_back(std::move(name));
    }
    for (uint32_t uid : source->second_list) {
      auto colour = std::ranges::find(doc_.colors, uid, &InddColour::uid);
      if (colour == doc_.colors.end()) return;
      spot_names.push_back(builtin_name(colour->name_flag, colour->name));
      spot_refs.push_back(color_self_id(*colour));
    }
    // The same flag chooses the prefix in mixed_ink_self_id, so element name and Self agree. A
    // group has no Space, InkPercentages or BaseColor.
    bool group = record.chunk_7972_present;
    std::string self = mixed_ink_self_id(record);
    StartTag tag;
    tag.set("Self", self);
    tag.set("Model", "Mixedinkmodel");
    if (!group) tag.set("Space", "MixedInk");
    tag.set("InkList", space_list(ink_refs));
    if (!group) {
      std::string percentages;
      for (double fraction : record.values) {
        if (!percentages.empty()) percentages += ' ';
        // The product is written with its full digits, without round9: a fraction of 0.07 gives
        // "7.000000000000001".
        percentages += format_plain_number(fraction * 100);
      }
      tag.set("InkPercentages", percentages);
      // "n" stands for no base, both when the record has none and when its uid has no reference
      // name.
      auto base = record.has_base ? doc_.reference_names.find(record.base) : doc_.reference_names.end();
      tag.set("BaseColor", base == doc_.reference_names.end() ? "n" : base->second);
    }
    tag.set("InkNameList", space_list(ink_names));
    tag.set("MixedInkSpotColorNameList", space_list(spot_names));
    tag.set("MixedInkSpotColorList", space_list(spot_refs));
    tag.set("Name", record.name);
    tag.set("ColorEditable", bool_text(record.color_editable));
    tag.set("ColorRemovable", bool_text(record.color_removable));
    tag.set("Visible", bool_text(record.visible));
    if (record.head_extra) tag.set("SwatchCreatorID", std::to_string(*record.head_extra));
    tag.open(w_, group ? "MixedInkGroup" : "MixedInk");
    group_reference(self);
    w_.end_element();
  }

  // One shade ready to be written, whatever its source. The contents are held by the entry, but
  // matrix and name point into the document, which must not change while entries are in use. A
  // constant shade has a null matrix.
  struct ShadeEntry {
    std::vector<uint8_t> contents;
    const char* type;
    const std::array<double, 6>* matrix;
    uint32_t uid;
    const std::optional<std::pair<bool, std::string>>* name;
  };

  // Brings the constant shade and the pasted shades into one list, so that they can be written in
  // a single order by uid.
  void write_shades(const std::unordered_set<uint32_t>& shade_uids) {
    std::vector<ShadeEntry> entries;
    // The constant shade skips the uid filter that pasted shades go through.
    if (const auto& constant = doc_.constant_shade) {
      std::vector<uint8_t> bytes;
      // Appends the low n bytes of v, most significant first: put(0x0102, 4) adds 00 00 01 02.
      auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
      };
      put(constant->code, 4);
      // The bit pattern of the double is stored, not a converted number, in eight bytes per value.
      for (double v : constant->values) put(std::bit_cast<uint64_t>(v), 8);
      entries.push_back({std::move(bytes), "ConstantShade", nullptr, constant->uid, &constant->name});
    }
    for (const InddPastedSmoothShade& shade : doc_.pasted_smooth_shades)
      if (shade_uids.contains(shade.uid) || referenced_.contains(shade_self(shade.uid)))
        entries.push_back({shade.contents, "AxialShade", &shade.matrix, shade.uid, &shade.name});
    // The sort is stable, so on equal uids the constant shade stays ahead of pasted ones.
    std::ranges::stable_sort(entries, {}, &ShadeEntry::uid);
    for (const ShadeEntry& entry : entries) {
      // Without template values for this type the shade is skipped before any element is opened.
      auto variant = keyed_element_values("PastedSmoothShade", entry.type);
      if (!variant) continue;
      std::string self = shade_self(entry.uid);
      StartTag tag;
      tag.set("Self", self);
      tag.set("ContentsType", entry.type);
      if (entry.matrix) tag.set("ContentsMatrix", format_number_list(*entry.matrix));
      // The pointer itself is set in both places that make entries; this tests the optional behind
      // it. The pair holds the built-in flag and the name.
      if (*entry.name) tag.set("Name", builtin_name((*entry.name)->first, (*entry.name)->second));
      // Runs last, so a template ContentsMatrix or Name can apply just where the shade supplied
      // none.
      tag.fill(variant->attributes);
      tag.open(w_, "PastedSmoothShade");
      group_reference(self);
      w_.start_element("Properties");
      w_.start_element("Contents");
      w_.cdata(base64_encode_lines(entry.contents));
      w_.end_element();
      w_.end_element();
      w_.end_element();
    }
  }

  // Serves both the test against the referenced set and the Self attribute, so the two forms
  // cannot drift apart.
  static std::string shade_self(uint32_t uid) { return "PastedSmoothShade/u" + hex_lower(uid); }

  // Self is the stored reference text, not one rebuilt from the name. A base without a reference
  // name gives an empty BaseColor.
  void write_tint(const InddTintRecord& record) {
    const InddTint& tint = record.tint;
    auto base = doc_.reference_names.find(tint.base);
    StartTag tag;
    tag.set("Self", record.reference);
    tag.set("TintValue", format_number(tint.tint));
    tag.set("BaseColor", base == doc_.reference_names.end() ? "" : base->second);
    tag.set("Name", record.display_name);
    tag.set("ColorOverride", override_name(tint.tint_extra));
    // The alternate values describe the base colour at full strength; the tint value is not worked
    // into them. A base that is not among the colours adds none.
    auto colour = std::ranges::find(doc_.colors, tint.base, &InddColour::uid);
    if (colour != doc_.colors.end()) alternate(tag, *colour);
    tag.open(w_, "Tint");
    group_reference(record.reference);
    write_missing(tag, ctx_.element_values("Tint"));
    w_.end_element();
  }

  // The counterpart of StartTag::fill for a tag that is already open: it writes straight to the
  // XML writer. Attributes belong in the start tag, so it must run before the first child element,
  // as write_gradient does ahead of its stops.
  void write_missing(const StartTag& tag, const AttrPairs& defaults) {
    for (const auto& [name, value] : defaults)
      if (!tag.has(name)) w_.attr(name, value);
  }

  // Written for every document with fixed values; the tag is kept after opening so that
  // write_missing can tell which names are taken.
  void write_swatch_none() {
    StartTag tag;
    tag.set("Self", "Swatch/None");
    tag.set("Name", "None");
    tag.set("ColorEditable", "false");
    tag.set("ColorRemovable", "false");
    tag.set("Visible", "true");
    tag.open(w_, "Swatch");
    group_reference("Swatch/None");
    write_missing(tag, ctx_.element_values("Swatch"));
    w_.end_element();
  }

  void write_gradient(const InddGradient& gradient) {
    std::string self = gradient_self_id(gradient);
    StartTag tag;
    tag.set("Self", self);
    // Every type code other than 2 is written as Linear.
    tag.set("Type", gradient.gradient_type == 2 ? "Radial" : "Linear");
    tag.set("Name", builtin_name(gradient.builtin_name, gradient.name));
    tag.set("ColorEditable", bool_text(gradient.color_editable));
    tag.set("ColorRemovable", bool_text(gradient.color_removable));
    tag.set("Visible", bool_text(gradient.visible));
    tag.open(w_, "Gradient");
    group_reference(self);
    write_missing(tag, ctx_.element_values("Gradient"));
    for (size_t i = 0; i < gradient.stops.size(); ++i) {
      const InddGradientStop& stop = gradient.stops[i];
      auto colour = doc_.reference_names.find(stop.stop_color);
      w_.start_element("GradientStop");
      w_.attr("Self", "u" + hex_lower(gradient.uid) + "GradientStop" + std::to_string(i));
      // A stop whose colour has no reference name falls back to black, so StopColor is always
      // present.
      w_.attr("StopColor", colour == doc_.reference_names.end() ? "Color/Black" : colour->second);
      // Rounding after scaling turns a location of 0.07 into "7" instead of "7.000000000000001".
      w_.attr("Location", format_number(round9(stop.location * 100)));
      if (i > 0) {
        // The stored midpoint is an absolute position after the previous stop; IDML gives it as a
        // percentage of the way to this one.
        const InddGradientStop& previous = gradient.stops[i - 1];
        // With the previous stop at 0.2, its midpoint at 0.5 and this stop at 0.8, the result is
        // 0.3 / 0.6 * 100 = 50. Two stops at the same location divide by zero and give an infinity
        // or NaN.
        double m = round9((previous.midpoint - previous.location) / (stop.location - previous.location) * 100);
        // Midpoints outside 13 to 87 are left out. An infinity or NaN fails the comparison too and
        // writes no attribute.
        if (m >= 13 && m <= 87) w_.attr("Midpoint", format_number(m));
      }
      w_.end_element();
    }
    w_.end_element();
  }

  // Dash lengths are written as stored, whereas stripe positions are fractions and become
  // percentages: 0.25 turns into 25.
  void write_stroke_style(const InddStrokeStyle& style) {
    StartTag tag;
    tag.set("Self", stroke_style_ref(style));
    if (style.dashed) {
      tag.set("DashArray", format_number_list(style.values));
      // Any other corner code leaves the attribute out, as does an end cap code above 2.
      if (style.corner_adjustment == 3) tag.set("StrokeCornerAdjustment", "DashesAndGaps");
      static constexpr const char* kCaps[] = {"ButtEndCap", "RoundEndCap", "ProjectingEndCap"};
      if (style.end_cap < 3) tag.set("EndCap", kCaps[style.end_cap]);
    } else {
      // Scales a copy, since the style belongs to the document.
      std::vector<double> percentages = style.values;
      for (double& v : percentages) v *= 100;
      tag.set("StripeArray", format_number_list(percentages));
    }
    tag.set("Name", style.name);
    tag.open(w_, style.dashed ? "DashedStrokeStyle" : "StripedStrokeStyle");
    w_.end_element();
  }

  IdmlWriteContext& ctx_;
  const InddDocument& doc_;
  std::set<std::string> referenced_;
  // Filled once by collect_group_swatches and passed on by group_reference for each swatch
  // written.
  std::map<std::string, std::string> group_swatches_;
  IdmlXmlWriter w_;
};

}  // namespace

// Writes the shortest round-trip digits without ever using an exponent, and unlike format_number
// it keeps NaN and infinities as words.
std::string format_plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation can be long: the largest double has 309 digits and the smallest has 324
  // decimals, so 400 holds both with sign and point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, end);
}

// Puts mixed ink groups before single mixed inks, each sorted by name in byte order; equal names
// keep their stored order. The result points into the given vector, which must stay alive and
// unchanged while it is used.
std::vector<const InddMixedInk*> sorted_mixed_inks(const std::vector<InddMixedInk>& inks) {
  std::vector<const InddMixedInk*> out;
  for (const InddMixedInk& ink : inks) out.push_back(&ink);
  std::ranges::stable_sort(out, [](const InddMixedInk* a, const InddMixedInk* b) {
    if (a->chunk_7972_present != b->chunk_7972_present) return a->chunk_7972_present;
    return a->name < b->name;
  });
  return out;
}

// Makes a fresh writer for one call, so neither the group map nor the XML state carries over to
// the next document.
std::vector<uint8_t> write_idml_graphic(IdmlWriteContext& ctx, std::set<std::string> referenced_swatches) {
  return GraphicWriter(ctx, std::move(referenced_swatches)).write();
}

}  // namespace indd
