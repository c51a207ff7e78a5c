// The story body and table writers share the path of nested bodies open above the one being
// written: bodies are found by the position of their anchor, so a body that holds its own
// anchor would otherwise be written forever.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

enum class BodyMap : uint8_t { Footnote, Note, DeletedText, Table };

struct NestedBodies {
  static constexpr size_t kMaxDepth = 256;
  std::set<std::pair<BodyMap, uint64_t>> open;

  // Marks the body at the position open; false, with the warning, when it is already open on
  // this path or the path is too deep.
  bool enter(IdmlWriteContext& ctx, uint32_t story_uid, BodyMap map, uint64_t position);
  void leave(BodyMap map, uint64_t position) { open.erase({map, position}); }
};

void write_story_body(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::span<const InddStyleRange> ranges,
                      const InddStory& story, std::string_view self, bool top_level, NestedBodies& nested);
// The deleted texts stored at the position, each as a Change holding its body.
void write_tracked_change(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddStory& story, uint64_t position,
                          std::string_view self, NestedBodies& nested);

}  // namespace indd
