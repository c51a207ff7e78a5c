#include "indd/model/prefs.h"

#include "indd/model/reader.h"

namespace indd {

// The preferences object is not read yet: the preferences are those of a document without one.
std::expected<InddPreferences, InddError> read_indd_preferences(ReaderContext&, uint32_t, uint32_t) {
  InddPreferences preferences;
  preferences.anchored_object_setting = default_anchored_settings();
  return preferences;
}

}  // namespace indd
