#include "idml/layout.h"

namespace idml::layout {

// Spreads are not read yet: no pages, no placements. The package reader then takes the stories
// in designmap order.
LayoutResult read_spreads(const PackageParts&, const DesignMapRefs&, const udm::Document&, ReadDiagnostics&) {
  return LayoutResult{};
}

}  // namespace idml::layout
