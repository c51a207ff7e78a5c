// Transparency and effects of page items, media items and object styles: TransparencySetting,
// StrokeTransparencySetting and FillTransparencySetting with one element per effect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// A value outside the range IDML accepts: the effect element, the attribute and the value.
struct TransparencyFinding {
  std::string effect;
  std::string attribute;
  double value = 0;
};

struct TransparencySettings {
  std::vector<IdmlElement> elements;  // only the containers that hold an effect
  std::vector<TransparencyFinding> findings;
};

enum class TransparencyMode : uint8_t { Item, ObjectStyle };

// The containers of the list's effects. Item mode leaves out what the reference (the applied
// style's list, when there is one) already gives and the style-only values; object-style mode
// writes the values both lists hold (the reference is required there).
TransparencySettings write_transparency_settings(const IdmlWriteContext& ctx, const AttrList& attributes,
                                                 TransparencyMode mode, const AttrList* reference,
                                                 std::string_view self_prefix);

// Item mode, the elements written in order; the findings returned.
std::vector<TransparencyFinding> write_transparency_elements(const IdmlWriteContext& ctx, IdmlXmlWriter& writer,
                                                             const AttrList& attributes, const AttrList* style_attrs,
                                                             std::string_view self_prefix);

// "{owner}: {effect} {attribute} {value} is outside the IDML range; left out", one per finding.
void warn_transparency_findings(IdmlWriteContext& ctx, std::string_view owner,
                                const std::vector<TransparencyFinding>& findings);

}  // namespace indd
