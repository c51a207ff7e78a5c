// Pieces of the story reader shared between its files.
#pragma once

#include <pugixml.hpp>

#include "idml/story.h"

namespace idml::story_detail {

void read_table(StoryContext& ctx, const pugi::xml_node& table, const ParagraphContext* paragraph);
void read_anchored_object(StoryContext& ctx, const pugi::xml_node& element, const ParagraphContext* paragraph,
                          const CharacterContext* character);

// A run made from the character context, with its source span; advances the offset.
udm::TextRun make_run(StoryContext& ctx, udm::RunContent content, const CharacterContext* character);

}  // namespace idml::story_detail
