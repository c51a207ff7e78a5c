/*
 * Checks that a shared library opens by its run-time name and that functions bind to typed
 * pointers, with a failed open giving a readable message and a failed bind giving false.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/library.h"

namespace {

TEST(Library, OpensByRunTimeNameAndBindsWhatItHas) {
  auto z = support::open_library("libz.so.1", "the compression library");
  ASSERT_TRUE(z) << z.error();
  const char* (*version)() = nullptr;
  ASSERT_TRUE(support::bind_symbol(*z, "zlibVersion", version));
  // zlib is also linked directly, so the bound pointer's answer can be compared with a plain call.
  EXPECT_STREQ(version(), zlibVersion());
  int (*absent)() = nullptr;
  EXPECT_FALSE(support::bind_symbol(*z, "qm_no_such_function", absent));
  EXPECT_EQ(absent, nullptr);
}

TEST(Library, AMissingLibraryIsAnErrorNamingIt) {
  auto lib = support::open_library("libqm-missing.so.7", "the example library");
  ASSERT_FALSE(lib);
  EXPECT_TRUE(lib.error().starts_with("the example library cannot be loaded: ")) << lib.error();
  EXPECT_NE(lib.error().find("libqm-missing.so.7"), std::string::npos) << lib.error();
  int (*fn)() = nullptr;
  EXPECT_FALSE(support::bind_symbol(nullptr, "anything", fn));
}

}  // namespace
