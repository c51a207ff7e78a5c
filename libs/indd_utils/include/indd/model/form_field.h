// Buttons and form fields: their states, attributes, timing and behaviours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

// The states of a button, check box, radio button or multi-state object with the items shown
// in each; a damaged state record fails the field.
Read<std::vector<InddFormState>> read_indd_form_field_states(ReaderContext& context, uint32_t uid, uint8_t kind,
                                                             std::optional<uint32_t> layer_uid);
// The field's box from its state items (stateful kinds) or child items, and its form attributes.
InddFormField build_indd_form_field(uint8_t kind, std::vector<InddFormState> states, const AttrList& attributes,
                                    const std::vector<InddPageItem>& children);
// The timing lists of chunk `tag`; one that does not read whole is warned about
// ("object {}: timing left out: {}") and gives none.
std::vector<InddTimingList> read_indd_timing(ReaderContext& context, uint32_t uid, uint32_t tag);
// The behaviours of the field's mouse events; each that does not read is warned about and left out.
std::vector<InddBehaviour> read_indd_behaviours(ReaderContext& context, uint32_t uid);
// The built-in name of a state type, nothing for a multi-state object or an unnamed type.
std::optional<std::string> state_type_name(uint8_t kind, uint32_t state_type);

}  // namespace indd
