#include "indd/idml/stories.h"

#include "indd/idml/format.h"

namespace indd {

std::vector<uint8_t> write_idml_story_part(IdmlWriteContext& ctx, const InddStory& story) {
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "Story");
  w.start_element("Story");
  w.attr("Self", "u" + hex_lower(story.uid));
  return ctx.finish_part(w);
}

std::vector<uint8_t> write_idml_backing_story(IdmlWriteContext& ctx) {
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, "BackingStory");
  return ctx.finish_part(w);
}

}  // namespace indd
