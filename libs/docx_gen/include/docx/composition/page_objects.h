// The page-level objects of a section as the writers find them: placed pictures and text frames,
// the objects anchored in runs, groups, and the plain boxes drawn behind text frames.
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

#include "docx/context/ctx.h"
#include "udm/document.h"

namespace docx {

// The page and box (x, y, width, height) of a free-standing picture block: one with ext
// page_index and a four-number bbox, and neither frame nor anchored_in.
std::optional<std::pair<uint64_t, udm::Box>> page_placed_box(const udm::Block& block);
// The numbers among the values, in order.
std::vector<double> collect_numbers(const std::vector<udm::PropertyValue>& values);
// The page index of an ext value: a number or decimal text truncated to unsigned (negatives 0).
std::optional<uint64_t> ext_page_index(const udm::PropertyMap& ext);
// A four-number ext bbox.
std::optional<udm::Box> ext_bbox(const udm::PropertyMap& ext);

// A text frame as the readers recorded it in a block's ext, or a free-standing picture's box.
struct FrameBox {
  std::string id;
  uint64_t page_index = 0;
  udm::Box bbox{};  // x, y, width, height
};

// Tables nested deeper than this are not looked into by the walkers over anchored objects.
inline constexpr int kMaxWalkDepth = 256;

// Calls f(item, its frame record) for every frame run of the blocks that holds a frame record, in
// reading order: a paragraph's runs in order, a table row by row, cell by cell, through each
// cell's blocks. f returns true to stop the walk; the result says whether it was stopped.
template <class F>
bool walk_anchored(std::span<const udm::Block> blocks, F&& f, int depth = 0) {
  if (depth >= kMaxWalkDepth) return false;
  for (const udm::Block& b : blocks) {
    if (const udm::Paragraph* p = b.paragraph()) {
      for (const udm::TextRun& r : p->runs)
        if (const auto* item = std::get_if<udm::content::Frame>(&r.content); item && item->frame)
          if (f(*item, *item->frame)) return true;
    } else if (const udm::Table* t = b.table()) {
      for (const udm::TableRow& row : t->rows)
        for (const udm::TableCell& cell : row.cells)
          if (walk_anchored(cell.blocks, f, depth + 1)) return true;
    }
  }
  return false;
}

// The objects anchored in the blocks' runs (tables entered) that are shapes with at least one
// shape, in reading order.
std::vector<const udm::FrameContent*> collect_anchored_shapes(const std::vector<udm::Block>& blocks);
// The group keys of the grouped text frames anchored in the blocks' runs, by the item's key, every
// occurrence in reading order.
using GroupKeys = std::unordered_map<std::string, std::vector<const std::string*>>;
void group_keys_by_run_key(const std::vector<udm::Block>& blocks, GroupKeys& keys);
// The ids of the grouped text frames anchored in the blocks' runs (tables entered): groups the
// group writer draws as a whole.
std::unordered_set<std::string> anchored_group_ids(const std::vector<udm::Block>& blocks);
// The shape objects anchored in the blocks' runs (tables entered) that have a page position, in
// reading order.
std::vector<const udm::FrameContent*> collect_group_members(const std::vector<udm::Block>& blocks);
// Whether the block (its tables entered) anchors a placed picture of a group under the item key `id`.
bool blocks_contain_id(std::string_view id, const udm::Block& block);
// The text frames of the top-level blocks (their own frame, then the "frames" of their thread),
// each once, in discovery order.
std::vector<FrameBox> collect_frame_boxes(const std::vector<udm::Block>& blocks);
// The boxes of the free-standing picture blocks, in block order.
std::vector<FrameBox> collect_picture_boxes(const std::vector<udm::Block>& blocks);
// The section's shapes followed by its painted text frames without text, each as a shape of its
// own (id: the frame's), so that such a frame can back the text frames over it like a drawn box.
// Turned frames are left out.
std::vector<udm::VectorShape> shapes_with_painted_frames(const udm::Section& section);

// Flow mode: the plain boxes drawn behind text frames, as the paragraph shading and borders of
// the frames' text (by frame id), and the ids of the shapes they replace.
struct FrameBackgrounds {
  std::map<std::string, body::BackingShape, std::less<>> backgrounds;
  std::unordered_set<std::string> consumed;
};
FrameBackgrounds collect_frame_backgrounds(const std::vector<udm::VectorShape>& shapes, const std::vector<FrameBox>& frames,
                                           const std::vector<FrameBox>& pictures,
                                           const std::map<std::string, uint32_t, std::less<>>& stacking);
// The positions of the blocks of each placed object: a text frame's story blocks, else the
// picture blocks named after it; blocks anchored in another block are left to that block. The
// blocks are read once for all the objects.
class FrameBlockIndex {
 public:
  explicit FrameBlockIndex(const std::vector<udm::Block>& blocks);
  // In block order.
  const std::vector<size_t>& of(const udm::FrameContent& object) const;

 private:
  std::unordered_map<std::string_view, std::vector<size_t>> by_story_, by_picture_;
};

}  // namespace docx
