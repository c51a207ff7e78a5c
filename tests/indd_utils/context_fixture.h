// A built database with a reader context over it, for the record reader tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "indd/database.h"
#include "indd/model/reader.h"
#include "indd_builder.h"

namespace indd_test {

// Each member is made from the one before it, bytes to database to context, and destruction runs
// in reverse, so the context goes first.
struct ContextDb {
  std::vector<uint8_t> bytes;
  std::optional<indd::InddDatabase::Opened> opened;
  std::optional<indd::ReaderContext> context;

  explicit ContextDb(DatabaseBuilder& builder) : bytes(builder.build()) {
    auto o = indd::InddDatabase::open(bytes);
    EXPECT_TRUE(o) << o.error().display();
    opened.emplace(std::move(*o));
    // Takes the database from the member, after the move, because the local `o` ends with this
    // constructor.
    context.emplace(opened->database);
    // The version comes from the master page, which the constructor call above isn't given.
    context->major_version = opened->master.major_version;
  }
  indd::ReaderContext& ctx() { return *context; }
  uint32_t major() const { return opened->master.major_version; }
  uint32_t minor() const { return opened->master.minor_version; }
};

}  // namespace indd_test
