#include "driver/driver.h"

namespace driver {

// Fonts are not measured or matched in this build: the writer gets an empty fonts block.
std::expected<void, DriverError> setup_fonts(const DriverOptions&, const udm::Document&, fonts::FontSetup&,
                                             std::vector<std::string>&) {
  return {};
}

}  // namespace driver
