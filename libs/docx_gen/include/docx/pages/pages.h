// Page mode: the body written page by page. Every InDesign page becomes one paragraph whose runs
// hold the page's drawings (text boxes, pictures, shape pictures) floating at their page
// positions; threaded stories become linked text boxes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx {


// A placed object with the blocks that belong to it.
struct ObjectItem {
  udm::FrameContent object;
  std::vector<udm::Block> blocks;
};
// A text-frame box: a frame's own blocks, or (added) an empty column or chain box.
struct FrameItem {
  std::optional<uint64_t> order;  // position in its chain, 0 for the head
  std::string id;
  std::vector<udm::Block> blocks;
  std::optional<std::string> story_key, chain_key;
  udm::Box bbox{};  // x, y, width, height
  uint32_t columns = 1;
  bool added = false;
};
// A free-standing picture block with its box.
struct PositionedBlock {
  udm::Block block;
  udm::Box bbox{};
};
// The page object of a threaded story's text frame: its wrap settings serve the frame's box.
struct ThreadedFrame {
  udm::FrameContent object;
};
using PageItem = std::variant<ObjectItem, FrameItem, PositionedBlock, ThreadedFrame>;

struct LayoutPage {
  std::string name;
  std::vector<PageItem> items;  // drawing order
  uint64_t index = 0;
  double width = body::kDefaultPageWidth, height = body::kDefaultPageHeight;
};

struct PageLayout {
  std::vector<LayoutPage> pages;  // ascending page index
  std::vector<udm::Block> unplaced;
  uint64_t chain_key_count = 0, chain_head_count = 0;
};

// The section's content distributed over its pages. Reads the section only.
PageLayout page_frame_boxes(const udm::Section& section);

// The section with its master items put in front of its own items of the same kind, so that page
// mode writes them on every page they stand on.
udm::Section with_master_items(udm::Section section);

// Stroke types drawn as approximations, by name, and dashed strokes whose gap colour is left out.
using StrokeTypeTally = std::map<std::string, uint64_t, std::less<>>;
void tally_stroke_type(StrokeTypeTally& tally, const udm::VectorShape& shape);
// Every vector shape of every object anchored in the blocks' text, tables included.
std::vector<const udm::VectorShape*> collect_anchored_vector_shapes(const std::vector<udm::Block>& blocks);

// Writes the section's body page by page; gives the size of the last page written (none without
// a page) for the closing section properties.
std::optional<std::pair<double, double>> write_pages(Xml& xml, body::Ctx& ctx, const udm::Section& section,
                                                     const body::HeaderFooterIds& ids);

}  // namespace docx
