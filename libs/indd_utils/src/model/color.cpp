/*
 * Turns the tints collected so far into records with a display name and a reference id. Each tint
 * looks up its base colour by uid, builds its display name from that colour's name, and derives
 * its id from the display name. A tint whose base has no name is dropped with a warning and gets
 * no entry in reference_names.
 */
#include "indd/model/color.h"

#include "indd/idml/format.h"
#include "indd/model/reader.h"

namespace indd {

std::string tint_display_name(const std::string& colour_name, uint32_t colour_kind, double tint) {
  // Only colours of kind 2 get square brackets around the name.
  std::string name = colour_kind == 2 ? "[" + colour_name + "]" : colour_name;
  return name + " " + format_number(tint) + "%";
}

std::vector<InddTintRecord> read_indd_tints(ReaderContext& context, std::vector<InddTint>& pending,
                                            const std::vector<InddColour>& colours,
                                            std::map<uint32_t, std::string>& reference_names) {
  // Taking the list over and clearing it means that a second call does not produce the same tints
  // again.
  std::vector<InddTint> tints = std::move(pending);
  pending.clear();
  std::vector<InddTintRecord> out;
  for (const InddTint& tint : tints) {
    const InddColour* base = nullptr;
    for (const InddColour& colour : colours)
      if (colour.uid == tint.base && !colour.name.empty()) {
        // The first named colour with this uid wins.
        base = &colour;
        break;
      }
    if (!base) {
      context.warn("tint " + std::to_string(tint.uid) + ": left out: base colour " + std::to_string(tint.base) +
                   " has no name");
      continue;
    }
    std::string display = tint_display_name(base->name, base->chunk_7972_word, tint.tint);
    std::string reference = tint_self_id(display);
    reference_names[tint.uid] = reference;
    out.push_back({std::move(reference), tint, std::move(display)});
  }
  return out;
}

}  // namespace indd
