#include "indd/model/table.h"

#include "indd/model/reader.h"

namespace indd {

// Tables are not read yet: an inline table object gives no table.
std::expected<std::optional<InddTable>, InddError> read_indd_table(ReaderContext&, uint32_t) { return std::nullopt; }

}  // namespace indd
