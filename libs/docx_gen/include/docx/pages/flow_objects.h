// Flow mode's page-level content in reading order: text frames placed on a page ride with the
// first paragraph written, free-standing pictures and shape pictures stand between the blocks of
// the story before the first frame of their page that starts lower down.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docx/composition/page_objects.h"
#include "docx/context/ctx.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx {

// The blocks of each placed object (its frame's blocks and everything anchored in them), in the
// objects' order, and the blocks of none, in block order.
struct FrameGroups {
  std::vector<std::pair<udm::FrameContent, std::vector<udm::Block>>> groups;
  std::vector<udm::Block> rest;
};
FrameGroups group_blocks_by_frame(const std::vector<udm::Block>& blocks, const std::vector<udm::FrameContent>& objects);

// Writes a section's body in flow mode with its page objects.
void write_flow_section(Xml& xml, body::Ctx& ctx, const udm::Section& section);
// Rows of flow items side by side on a page, each row one centred paragraph of inline pictures.
void write_flow_object_para(Xml& xml, body::Ctx& ctx, std::vector<body::FlowItem> items);
// The shape pictures and placed objects waiting for a paragraph, each in a run of its own.
void write_anchored_runs(Xml& xml, body::Ctx& ctx);

}  // namespace docx
