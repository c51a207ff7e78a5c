/*
 * Works out which fill, stroke and overprint values a page item ends up with, and writes those its
 * object style does not already supply. A style is first flattened into a chain running from the
 * style itself to its most distant ancestor, and the result is cached in the write context. Each
 * item then combines its own attributes, the document's page-item defaults and that chain, while a
 * group takes the values its members agree on. The effective values and collected pairs must be
 * ready before write_item_style_attrs runs, because it compares them with the style to decide what
 * to write.
 */
#include "indd/idml/item_graphics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "indd/idml/attrs.h"
#include "indd/idml/item_common.h"
#include "indd/idml/item_settings.h"
#include "indd/idml/object_styles.h"

namespace indd {
namespace {

// Keys looked up in a style's enabled category list; outside_style_categories uses them to decide
// whether the style governs an attribute.
constexpr uint32_t kFillCategory = 112947, kStrokeCategory = 112948;
constexpr uint32_t kStrokeCornerCategories[] = {112949, 112950};
constexpr std::string_view kDashed = "StrokeStyle/$ID/Dashed";

bool holds(const std::vector<uint32_t>& keys, uint32_t key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The 27 graphic attributes compared with a style: the key table without its gradient rows.
const std::vector<std::string_view>& style_compared_names() {
  // Built once on first use, keeping the order of the key table. That order matters:
  // write_item_graphic_attrs must meet StrokeType before the dash attributes that depend on it.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const AttrKeyEntry& row : kGraphicAttrKeys)
      if (!std::string_view(row.name).starts_with("Gradient")) out.emplace_back(row.name);
    return out;
  }();
  return names;
}

bool is_style_compared(std::string_view name) {
  const auto& names = style_compared_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns the first match as a pointer into the given pairs, so it is valid only while they live
// unchanged; null means the name is absent.
const std::string* pair_value(const AttrPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}

const EffectiveGraphicAttr* effective_value(const std::vector<EffectiveGraphicAttr>& list, std::string_view name) {
  for (const EffectiveGraphicAttr& a : list)
    if (a.name == name) return &a;
  return nullptr;
}

bool dashed(const std::vector<EffectiveGraphicAttr>& effective) {
  const EffectiveGraphicAttr* type = effective_value(effective, "StrokeType");
  return type && type->value == kDashed;
}

// These two attributes are used only when the stroke type is the dashed one; callers skip them
// otherwise.
bool is_dash_pair(std::string_view name) { return name == "StrokeDashAndGap" || name == "StrokeCornerAdjustment"; }

// The page-item defaults without the keys the item sets itself.
std::optional<AttrList> defaults_not_set_by(const IdmlWriteContext& ctx, const AttrList& own) {
  // A key the item records without a value still counts as set and hides the default. The kind and
  // read log are copied along with the remaining entries, so the result stands in for a full
  // attribute list.
  const auto& defaults = ctx.document.preferences.page_item_defaults;
  if (!defaults) return std::nullopt;
  AttrList out;
  out.kind = defaults->kind;
  out.read_log = defaults->read_log;
  for (const auto& entry : defaults->entries)
    if (!find_recorded_attr(own, entry.first)) out.entries.push_back(entry);
  return out;
}

}  // namespace

// The chain runs from the style to its ancestors, so the first hit is the nearest override.
const std::string* ResolvedObjectStyle::attribute(std::string_view name) const {
  for (const auto& element : chain)
    if (const std::string* value = element->attribute(name)) return value;
  return nullptr;
}

// The whole text must be one finite number: "12.5" parses, while "12pt", an empty string and "inf"
// give no value.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool is_plain_none_style(const InddObjectStyle& style) {
  return style.name_flag && style.name == "[None]" && !style.based_on;
}

bool same_number_text(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto x = parse_decimal(a), y = parse_decimal(b);
  return x && y && std::fabs(*x - *y) <= 5e-7 * std::max(std::fabs(*x), std::fabs(*y));
}

// Flattens a style and its ancestors into one cached record. Values met first win, so a style
// overrides what it is based on. An unknown uid returns null and is not cached.
std::shared_ptr<const ResolvedObjectStyle> resolve_object_style(IdmlWriteContext& ctx, uint32_t style_uid) {
  if (auto cached = ctx.object_style_defaults->find(style_uid)) return cached;
  const auto& styles = ctx.document.object_styles;
  auto found = styles.find(style_uid);
  if (found == styles.end()) return nullptr;
  const InddObjectStyle* root = nullptr;
  // This style ends every chain that does not reach it through based-on links; if the document has
  // none, root stays null and such chains simply stop.
  for (const auto& [uid, style] : styles)
    if (is_plain_none_style(style)) {
      root = &style;
      break;
    }

  auto resolved = std::make_shared<ResolvedObjectStyle>();
  // The categories come from the requested style alone and are not inherited along the chain.
  resolved->enabled_category_keys = found->second.category_keys;
  resolved->transparency_attrs.kind = 4;
  std::set<uint32_t> visited;
  // The transparency keys taken so far, sorted: a based-on chain may hold hundreds of them.
  std::vector<uint32_t> transparency_keys;
  // The visited set stops a based-on loop: if A is based on B and B on A, the walk ends when A
  // comes up again.
  for (const InddObjectStyle* style = &found->second; style && visited.insert(style->uid).second;) {
    bool is_root = is_plain_none_style(*style);
    const IdmlElement& element = *resolved->chain.emplace_back(written_object_style(ctx, *style, is_root));
    for (const auto& entry : style->transparency_attrs.entries) {
      // The binary search keeps the key list sorted and skips keys a nearer style has supplied,
      // while the entries themselves stay in the order met.
      auto at = std::lower_bound(transparency_keys.begin(), transparency_keys.end(), entry.first);
      if (at != transparency_keys.end() && *at == entry.first) continue;
      transparency_keys.insert(at, entry.first);
      resolved->transparency_attrs.entries.push_back(entry);
    }
    if (const auto& frame = style->text_frame_settings) {
      // The three footnote values are taken together from the nearest style that has any of them,
      // so a farther style never fills in a single gap.
      if (!resolved->footnote && (frame->footnotes_span_across_columns || frame->footnotes_minimum_spacing ||
                                  frame->footnotes_space_between))
        resolved->footnote = ResolvedObjectStyle::Footnote{frame->footnotes_span_across_columns,
                                                           frame->footnotes_minimum_spacing,
                                                           frame->footnotes_space_between};
      // A custom value of 2 marks the grid as not yet taken. Taking it sets 0 or 1, so the nearest
      // style with text frame settings supplies all four fields.
      if (resolved->baseline_grid.custom == 2)
        resolved->baseline_grid = {frame->starting_offset_for_baseline_frame_grid, frame->baseline_frame_grid_increment,
                                   frame->baseline_frame_grid_relative_option,
                                   static_cast<uint8_t>(frame->use_custom_baseline_frame_grid ? 1 : 0)};
      if (!resolved->insets) resolved->insets = frame->inset_spacing;
    }
    if (style->text_frame_settings || is_root)
      if (const IdmlElement* tfp = element.child("TextFramePreference"))
        resolved->tfp_attrs.insert(resolved->tfp_attrs.end(), tfp->attributes.begin(), tfp->attributes.end());
    // A based-on uid that is not in the document is treated like none at all: the walk goes on to
    // the root style, or ends if this already is one.
    if (style->based_on) {
      if (auto parent = styles.find(*style->based_on); parent != styles.end()) {
        style = &parent->second;
        continue;
      }
    }
    style = is_root ? nullptr : root;
  }
  if (resolved->tfp_attrs.empty()) {
    const IdmlElement& element = *written_object_style(ctx, found->second, false);
    if (const IdmlElement* tfp = element.child("TextFramePreference")) resolved->tfp_attrs = tfp->attributes;
  }
  // Derived from the fields gathered above, so it has to come after the walk and before the record
  // is cached as const.
  resolved->text_frame = std::make_shared<const StyleTextFrameSettings>(style_text_frame_settings(*resolved));
  return ctx.object_style_defaults->keep(style_uid, std::move(resolved));
}

// The model points into the document and the categories into the resolved style, which the
// returned shared pointer keeps alive. Null categories mean no category filtering, as for an item
// without a style or with the plain [None] style.
ItemStyle item_style(IdmlWriteContext& ctx, std::optional<uint32_t> style_uid) {
  ItemStyle out;
  if (!style_uid) return out;
  if (auto found = ctx.document.object_styles.find(*style_uid); found != ctx.document.object_styles.end())
    out.model = &found->second;
  out.resolved = resolve_object_style(ctx, *style_uid);
  if (out.resolved && out.resolved->enabled_category_keys && !(out.model && is_plain_none_style(*out.model)))
    out.categories = &*out.resolved->enabled_category_keys;
  return out;
}

// True when the style's enabled categories do not cover the attribute. With only 112948 enabled,
// StrokeColor and StrokeType are covered but FillColor is not. With only 112949, StrokeType is
// covered while StrokeColor is not. Names not listed here depend on the two corner categories
// alone.
bool outside_style_categories(std::string_view name, const std::vector<uint32_t>& keys) {
  bool base = std::none_of(std::begin(kStrokeCornerCategories), std::end(kStrokeCornerCategories),
                           [&](uint32_t k) { return holds(keys, k); });
  if (name == "FillColor" || name == "FillTint" || name == "OverprintFill") return !holds(keys, kFillCategory);
  if (name == "StrokeColor" || name == "OverprintStroke") return !holds(keys, kStrokeCategory);
  if (name == "StrokeType" || name == "StrokeTint" || name == "GapColor" || name == "GapTint")
    return base && !holds(keys, kStrokeCategory);
  return base;
}

// Gathers the item's own mapped attributes and the defaults it does not override. Groups get no
// defaults, and neither does an item whose style uid cannot be resolved.
ItemGraphicPairs item_graphic_pairs(IdmlWriteContext& ctx, const InddPageItem& item, const ItemStyle& style) {
  ItemGraphicPairs out;
  out.own = collect_mapped_attrs(ctx, item.attributes, kGraphicAttrKeys);
  if (!std::holds_alternative<InddGroup>(item.content) && (!item.object_style_uid || style.resolved))
    if (auto rest = defaults_not_set_by(ctx, item.attributes)) out.defaults = collect_mapped_attrs(ctx, *rest, kGraphicAttrKeys);
  return out;
}

// Returns the effective values without writing anything. An own value wins, then a document
// default, then the style chain. Groups go to write_fill_stroke_attrs, which calls back here for
// each child, so nested groups resolve from the inside out. Callers that already hold the pairs
// pass them in to avoid collecting them twice.
std::vector<EffectiveGraphicAttr> write_item_graphic_attrs(IdmlWriteContext& ctx, const InddPageItem& item,
                                                           const ItemGraphicPairs* pairs) {
  if (std::holds_alternative<InddGroup>(item.content)) return write_fill_stroke_attrs(ctx, item);
  if (std::holds_alternative<InddFormField>(item.content)) return {};
  ItemStyle style = item_style(ctx, item.object_style_uid);
  const ResolvedObjectStyle* r = style.resolved.get();
  std::optional<ItemGraphicPairs> collected;
  if (!pairs) pairs = &collected.emplace(item_graphic_pairs(ctx, item, style));
  const AttrPairs& own = pairs->own;
  const AttrPairs& defaults = pairs->defaults;
  bool eps = std::holds_alternative<InddEpsText>(item.content);

  std::vector<EffectiveGraphicAttr> out;
  for (std::string_view name : style_compared_names()) {
    if (eps && name.find("Corner") != std::string_view::npos) continue;
    // Looks at the values gathered so far, so StrokeType must already have been handled.
    if (is_dash_pair(name) && !dashed(out)) continue;
    const std::string* s = r ? r->attribute(name) : nullptr;
    if (const std::string* o = pair_value(own, name)) {
      out.push_back({*o, std::string(name), tint_is_full(item.attributes, name)});
    } else if (const std::string* v = pair_value(defaults, name)) {
      // Without a style the default stands. With one, a default for a name the chain lacks is
      // dropped, and one outside the style's categories is used as it is. Otherwise a default that
      // differs from the style wins, and one that is numerically equal takes the style's spelling:
      // default "1.0000001" against style "1" yields "1".
      if (!r)
        out.push_back({*v, std::string(name)});
      else if (!s)
        continue;
      else if (style.categories && outside_style_categories(name, *style.categories))
        out.push_back({*v, std::string(name)});
      else
        out.push_back({same_number_text(*v, *s) ? *s : *v, std::string(name)});
    } else if (s) {
      out.push_back({*s, std::string(name)});
    }
  }
  return out;
}

// Keeps a value only if every member that counts has it and matches the first such member. A form
// field among the children has no values, so it leaves the group with none; an empty group has
// none either.
std::vector<EffectiveGraphicAttr> write_fill_stroke_attrs(IdmlWriteContext& ctx, const InddPageItem& group) {
  struct Member {
    std::vector<EffectiveGraphicAttr> attrs;
    bool eps;
  };
  std::vector<Member> members;
  for (const InddPageItem& child : group.children)
    members.push_back({write_item_graphic_attrs(ctx, child), std::holds_alternative<InddEpsText>(child.content)});
  std::vector<EffectiveGraphicAttr> out;
  for (std::string_view name : style_compared_names()) {
    bool corner = name.find("Corner") != std::string_view::npos;
    const EffectiveGraphicAttr* first = nullptr;
    bool same = true, full = true;
    for (const Member& member : members) {
      // EPS text carries no corner values, so it is passed over here instead of breaking the
      // agreement of the other members.
      if (member.eps && corner) continue;
      const EffectiveGraphicAttr* value = effective_value(member.attrs, name);
      if (!value || (first && !same_number_text(value->value, first->value))) {
        same = false;
        break;
      }
      if (!first) first = value;
      // The shared tint counts as full only if each member counted here records a full one itself.
      full = full && value->full_tint;
    }
    if (same && first) out.push_back({first->value, std::string(name), full});
  }
  return out;
}

// Overprint matters only where the channel puts down ink: there must be a swatch that prints, and
// the tint must not be zero. A missing tint counts as painting.
bool overprint_applies(const IdmlWriteContext& ctx, const AttrList& attributes, const ResolvedObjectStyle* style,
                       const PaintChannel& channel) {
  std::optional<uint32_t> swatch;
  // An own colour entry with a value settles the swatch; if no code can be read from it, the
  // answer is false and the style is not consulted.
  if (const auto* own = find_recorded_attr(attributes, channel.colour_key); own && own->second) {
    swatch = attr_code(*own->second);
  } else if (const std::string* text = style ? style->attribute(channel.colour_name) : nullptr) {
    // The style holds the colour as reference text, so it is mapped back to a uid by searching the
    // reference names.
    for (const auto& [uid, ref] : ctx.document.reference_names)
      if (ref == *text) {
        swatch = uid;
        break;
      }
  }
  if (!swatch) return false;
  bool paints = swatch_prints(ctx, *swatch);
  std::optional<double> tint;
  if (const auto* own = find_recorded_attr(attributes, channel.tint_key); own && own->second) {
    tint = attr_number(*own->second, false);
  } else if (const std::string* text = style ? style->attribute(channel.tint_name) : nullptr) {
    tint = parse_decimal(*text);
  }
  return paints && !(tint && *tint == 0);
}

// Reduces an item or a whole group to one overprint answer. Members answering None are ignored, so
// True and None give True, while True and False give Mixed. A group with no answering member is
// None.
ItemFlag effective_item_flag(IdmlWriteContext& ctx, const InddPageItem& item, const PaintChannel& channel) {
  if (std::holds_alternative<InddGroup>(item.content)) {
    std::optional<ItemFlag> answer;
    for (const InddPageItem& child : item.children) {
      ItemFlag flag = effective_item_flag(ctx, child, channel);
      if (flag == ItemFlag::None) continue;
      if (flag == ItemFlag::Mixed || (answer && *answer != flag)) return ItemFlag::Mixed;
      answer = flag;
    }
    return answer.value_or(ItemFlag::None);
  }
  if (std::holds_alternative<InddFormField>(item.content)) return ItemFlag::Mixed;
  ItemStyle style = item_style(ctx, item.object_style_uid);
  // From version 21.4 on, items that do not paint the channel also take part in the answer.
  if (!document_version_at_least(ctx.document, 21, 4) &&
      !overprint_applies(ctx, item.attributes, style.resolved.get(), channel))
    return ItemFlag::None;
  if (const auto* own = find_recorded_attr(item.attributes, channel.overprint_key); own && own->second)
    if (auto code = attr_code(*own->second)) return *code == 0 ? ItemFlag::False : *code == 1 ? ItemFlag::True : ItemFlag::Mixed;
  const std::string* value = style.resolved ? style.resolved->attribute(channel.overprint_name) : nullptr;
  return value && *value == "true" ? ItemFlag::True : ItemFlag::False;
}

// Writes attributes in four passes: own values, defaults, values shared by a group, then
// overprint. A value goes out when the style lacks it, differs from it or does not govern it, with
// exceptions noted at each pass.
void write_item_style_attrs(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item,
                            std::string_view element, const ItemStyle& style,
                            const std::vector<EffectiveGraphicAttr>& effective, const ItemGraphicPairs& pairs) {
  const ResolvedObjectStyle* r = style.resolved.get();
  const std::vector<uint32_t>* c = style.categories;
  bool group = std::holds_alternative<InddGroup>(item.content);
  // A group never counts as dashed here, so dash attributes among its own pairs are skipped;
  // shared ones can still come from its members.
  bool stroke_dashed = !group && dashed(effective);
  auto outside = [&](std::string_view name) { return c && outside_style_categories(name, *c); };

  // The item's own values.
  for (const auto& [name, value] : pairs.own) {
    if (is_dash_pair(name) && !stroke_dashed) continue;
    bool write = true;
    if (is_style_compared(name) && !outside(name) && r) {
      const std::string* s = r->attribute(name);
      // A full tint recorded by the item is written even when the style has the same value.
      write = tint_is_full(item.attributes, name) || !s || !same_number_text(value, *s);
    }
    if (write) writer.attr(name, value);
  }

  // The document's page-item defaults the item does not set.
  for (const auto& [name, value] : pairs.defaults) {
    if (element == "EPSText" && name.find("Corner") != std::string::npos) continue;
    if (is_dash_pair(name) && !stroke_dashed) continue;
    if (!is_style_compared(name)) continue;
    if (r) {
      const std::string* s = r->attribute(name);
      // Mirrors the choice in write_item_graphic_attrs: a default for a name the style chain lacks
      // is not written.
      if (!s || !(outside(name) || !same_number_text(value, *s))) continue;
    }
    writer.attr(name, value);
  }

  // A group's shared values.
  if (group)
    for (std::string_view name : style_compared_names()) {
      const EffectiveGraphicAttr* g = effective_value(effective, name);
      if (!g) continue;
      const std::string* s = r ? r->attribute(name) : nullptr;
      if (!r || g->full_tint || outside(name) || !s || !same_number_text(g->value, *s)) writer.attr(name, g->value);
    }

  // Overprint of fill, then stroke.
  for (const PaintChannel* channel : {&kFillChannel, &kStrokeChannel}) {
    const std::string* s = r ? r->attribute(channel->overprint_name) : nullptr;
    if (group) {
      ItemFlag flag = effective_item_flag(ctx, item, *channel);
      // Mixed and None have no single value to state, so the group writes nothing for this
      // channel.
      if (flag != ItemFlag::True && flag != ItemFlag::False) continue;
      std::string_view text = flag == ItemFlag::True ? "true" : "false";
      // Without a style value "false" is taken as given, so only "true" needs writing.
      if (s ? *s != text : text != "false") writer.attr(channel->overprint_name, text);
      continue;
    }
    if (!overprint_applies(ctx, item.attributes, r, *channel)) continue;
    const auto* own = find_recorded_attr(item.attributes, channel->overprint_key);
    std::optional<uint32_t> code = own && own->second ? attr_code(*own->second) : std::nullopt;
    if (code && *code > 1) continue;
    // With no own code the style's value applies, unless its categories leave overprint out; then
    // "false" is written explicitly.
    if (!code) {
      if (outside(channel->overprint_name)) writer.attr(channel->overprint_name, "false");
      continue;
    }
    std::string_view text = *code ? "true" : "false";
    if (outside(channel->overprint_name) || !s || *s != text) writer.attr(channel->overprint_name, text);
  }
}

}  // namespace indd
