/*
 * Loads a shared library at run time, with its undefined symbols resolved up front, and looks up
 * symbols, a null library giving null.
 */
#include "support/library.h"

#include <dlfcn.h>

namespace support {

std::expected<void*, std::string> open_library(const char* name, std::string_view what) {
  void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib) return lib;
  const char* why = dlerror();
  return std::unexpected(std::string(what) + " cannot be loaded: " + (why ? why : name));
}

void* library_symbol(void* library, const char* symbol) { return library ? dlsym(library, symbol) : nullptr; }

}  // namespace support
