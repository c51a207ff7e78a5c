// A database built in memory and a reader context over it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "indd/idml/format.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/style.h"
#include "indd_builder.h"

namespace indd_test {

// Owns everything a test reads from. Members are declared in the order they are built, bytes, then
// opened, then context, and are destroyed in reverse, so keep that order when adding fields.
struct Db {
  std::vector<uint8_t> bytes;
  std::optional<indd::InddDatabase::Opened> opened;
  std::optional<indd::ReaderContext> context;

  explicit Db(DatabaseBuilder& builder) : bytes(builder.build()) {
    auto o = indd::InddDatabase::open(bytes);
    EXPECT_TRUE(o) << o.error().display();
    opened.emplace(std::move(*o));
    context.emplace(opened->database);
    // The readers see the version given to the builder, so it has to be set here, before the first
    // one runs.
    context->major_version = opened->master.major_version;
  }
  indd::ReaderContext& ctx() { return *context; }
  std::expected<indd::InddDocument, indd::InddError> document() {
    return indd::read_indd_document(*context, opened->master.major_version, opened->master.minor_version);
  }
};

// Runs the resource walk over every object of the database, as the document reader does.
struct Walk {
  indd::InddResources resources;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
};

// Resources collect directly in the result, while warnings and notes are copied out at the end
// because the Db dies on return. An object that fails becomes a warning and the loop goes on.
inline Walk walk(DatabaseBuilder& b) {
  Db db(b);
  Walk out;
  for (const auto& [uid, object_class] : db.ctx().database().class_table)
    if (auto read = indd::read_indd_styles(db.ctx(), out.resources, uid, object_class); !read)
      db.ctx().warn("object " + std::to_string(uid) + " (class " + indd::hex_prefixed(object_class) +
                    ") left out: " + read.error().display());
  out.warnings = db.ctx().warnings;
  out.notes = db.ctx().notes;
  return out;
}

}  // namespace indd_test
