// Shared libraries opened at first use instead of at the start of every process.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace support {

// Opens the shared library `name` (a run-time name or a path) for the life of the process. The
// error reads "{what} cannot be loaded: {the loader's reason}".
std::expected<void*, std::string> open_library(const char* name, std::string_view what);

void* library_symbol(void* library, const char* symbol);

// Binds `fn` to `symbol` of `library`; false when the library lacks it.
template <typename F>
bool bind_symbol(void* library, const char* symbol, F& fn) {
  fn = reinterpret_cast<F>(library_symbol(library, symbol));
  return fn != nullptr;
}

}  // namespace support
