// The applied object style of a page item resolved along its based-on chain, and the graphic
// attributes an item carries against it: what the style already gives is left out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

struct StyleTextFrameSettings;

struct ResolvedObjectStyle {
  // The ObjectStyle elements of every style of the chain, in chain order (shared with the other
  // styles whose chains hold the style): the first attribute of a name among them is the style's
  // value.
  std::vector<std::shared_ptr<const IdmlElement>> chain;
  // Transparency and effect values of the chain, the first of each key.
  AttrList transparency_attrs;
  // TextFramePreference attributes of the chain.
  AttrPairs tfp_attrs;
  // The applied style's own categories.
  std::optional<std::vector<uint32_t>> enabled_category_keys;
  std::optional<std::array<double, 4>> insets;
  struct Footnote {
    std::optional<uint16_t> span_across_columns;
    std::optional<double> minimum_spacing, space_between;
  };
  std::optional<Footnote> footnote;
  struct BaselineGrid {
    double start = 0, increment = 0;
    uint16_t relative_option = 0;
    uint8_t custom = 2;  // 0 false, 1 true, 2 no style gave one
  };
  BaselineGrid baseline_grid;
  // What a text frame applying the style compares its own settings with, made once.
  std::shared_ptr<const StyleTextFrameSettings> text_frame;

  // The first value of the name along the chain.
  const std::string* attribute(std::string_view name) const;
};

// The style of that uid resolved once per conversion; nothing for an unknown uid.
std::shared_ptr<const ResolvedObjectStyle> resolve_object_style(IdmlWriteContext& ctx, uint32_t style_uid);

// The built-in [None] style without a parent.
bool is_plain_none_style(const InddObjectStyle& style);

// A whole text read as a finite decimal number.
std::optional<double> parse_decimal(std::string_view text);

// Equal texts, or two decimal numbers within a relative 5e-7 of each other.
bool same_number_text(std::string_view a, std::string_view b);

struct EffectiveGraphicAttr {
  std::string value;
  std::string name;
  bool full_tint = false;  // the item itself sets that tint to exactly 100
};

// The graphic attributes of an item's own list, and of the document's page-item defaults that
// it does not set when they apply (no object style, or one that resolves; never for a group).
struct ItemGraphicPairs {
  AttrPairs own, defaults;
};

// The fill, stroke and corner values an item shows after inheritance, in compared order; a
// group's are those all its members share; form fields have none. `pairs`, when given, are
// item_graphic_pairs of the item, collected once for this and write_item_style_attrs.
std::vector<EffectiveGraphicAttr> write_item_graphic_attrs(IdmlWriteContext& ctx, const InddPageItem& item,
                                                           const ItemGraphicPairs* pairs = nullptr);
std::vector<EffectiveGraphicAttr> write_fill_stroke_attrs(IdmlWriteContext& ctx, const InddPageItem& group);

// Whether the attribute lies in no category the style defines.
bool outside_style_categories(std::string_view name, const std::vector<uint32_t>& category_keys);

// The colour and tint of a fill or stroke.
struct PaintChannel {
  const char* colour_name;
  uint32_t colour_key;
  const char* tint_name;
  uint32_t tint_key;
  const char* overprint_name;
  uint32_t overprint_key;
};
inline constexpr PaintChannel kFillChannel{"FillColor", 28264, "FillTint", 28265, "OverprintFill", 28266};
inline constexpr PaintChannel kStrokeChannel{"StrokeColor", 28260, "StrokeTint", 28262, "OverprintStroke", 28263};

// Whether the fill or stroke paints: a printing swatch at a tint other than 0.
bool overprint_applies(const IdmlWriteContext& ctx, const AttrList& attributes, const ResolvedObjectStyle* style,
                       const PaintChannel& channel);

enum class ItemFlag : uint8_t { False, True, None, Mixed };
// The overprint flag of an item; a group combines its members.
ItemFlag effective_item_flag(IdmlWriteContext& ctx, const InddPageItem& item, const PaintChannel& channel);

// The applied object style of an item as its attribute writers see it.
struct ItemStyle {
  const InddObjectStyle* model = nullptr;               // the style record, when the uid names one
  std::shared_ptr<const ResolvedObjectStyle> resolved;  // absent with no style or an unknown uid
  const std::vector<uint32_t>* categories = nullptr;    // absent for the plain [None] style
};
ItemStyle item_style(IdmlWriteContext& ctx, std::optional<uint32_t> style_uid);

// The ItemGraphicPairs of an item whose applied style is `style`.
ItemGraphicPairs item_graphic_pairs(IdmlWriteContext& ctx, const InddPageItem& item, const ItemStyle& style);

// The graphic and overprint attributes of a page item (not a form field) on its open start tag.
// `effective` is write_item_graphic_attrs of the item, `pairs` its item_graphic_pairs.
void write_item_style_attrs(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPageItem& item,
                            std::string_view element, const ItemStyle& style,
                            const std::vector<EffectiveGraphicAttr>& effective, const ItemGraphicPairs& pairs);

}  // namespace indd
