// Resources/Preferences.xml of the IDML written from an INDD document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "indd/idml/attrs.h"
#include "indd/idml/context.h"

namespace indd {

// The PreferenceValues template completed by the ElementValues preferences and overlaid with the
// document's preference data. `text_defaults`, when given, hands over what
// collect_preference_text_defaults gives (collected beside the writer) for the writer to use.
std::vector<uint8_t> write_idml_preferences(IdmlWriteContext& ctx,
                                            const std::function<std::optional<TextAttrs>()>& text_defaults = {});

// The attributes and properties of the document's text defaults as Preferences.xml takes them;
// none without text defaults.
std::optional<TextAttrs> collect_preference_text_defaults(const IdmlWriteContext& ctx);

// Model element records as elements: name, attributes in order, children.
std::vector<IdmlElement> model_elements_to_idml(const std::vector<InddElementRecord>& records);
// One typed property as the element of its name.
IdmlElement typed_property_element(std::string_view name, const IdmlValue& value);
// Before version 8, empty TabList properties are left out.
void drop_old_tab_lists(IdmlProperties& properties, uint32_t major);

}  // namespace indd
