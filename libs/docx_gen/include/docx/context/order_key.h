// The key every f64 ordering of the writer compares by.
#pragma once

#include <cstdint>

namespace docx {

// A key that orders doubles as IEEE 754 total order does.
uint64_t total_order_key(double value);

}  // namespace docx
