// Chains of node objects (chunk 90407), as range trees and XML structures store them.
#pragma once

#include <unordered_set>

#include "indd/model/reader.h"

namespace indd {

// Calls `on_record(kind, bytes)` for every record of every node, in chain order. A node holds a
// u32 next uid, 12 bytes, a u32-counted list of u32, then u32-counted records of u32 kind, u32
// length and bytes. The walk stops at uid 0, at a node met before or at a node without the chunk.
template <class OnRecord>
Read<void> for_each_node_record(ReaderContext& context, uint32_t first, OnRecord on_record) {
  std::unordered_set<uint32_t> visited;
  for (uint32_t uid = first; uid != 0 && visited.insert(uid).second;) {
    auto chunk = context.chunk(uid, 90407);
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) break;
    ObjectCursor c = context.cursor(**chunk);
    auto next = c.read_u32();
    if (!next) return std::unexpected(next.error());
    if (auto s = c.skip(12); !s) return s;
    auto skipped = c.read_u32();
    if (!skipped) return std::unexpected(skipped.error());
    if (auto s = c.skip(uint64_t{*skipped} * 4); !s) return s;
    auto count = c.read_u32();
    if (!count) return std::unexpected(count.error());
    for (uint32_t i = 0; i < *count; ++i) {
      auto kind = c.read_u32();
      if (!kind) return std::unexpected(kind.error());
      auto length = c.read_u32();
      if (!length) return std::unexpected(length.error());
      auto bytes = c.read_bytes(*length);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto done = on_record(*kind, *bytes); !done) return done;
    }
    uid = *next;
  }
  return {};
}

}  // namespace indd
