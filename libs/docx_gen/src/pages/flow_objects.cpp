// Flow mode's page-level content: placed text frames, free-standing pictures and shape pictures
// given their place in reading order.
#include "docx/pages/flow_objects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

#include "docx/composition/compose.h"
#include "docx/composition/page_objects.h"
#include "docx/context/text_writer.h"
#include "docx/drawings/anchor.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx {

// Splits the blocks between the frame objects that own them and a remainder. One visited set is
// shared by the calls to collect_block_tree, and a block whose index is still absent from it
// afterwards goes to rest in its original order. The rest holds copies, which lets
// write_flow_section move blocks out of it without touching the section.
FrameGroups group_blocks_by_frame(const std::vector<udm::Block>& blocks, const std::vector<udm::FrameContent>& objects) {
  FrameGroups out;
  const AnchoredMap anchored = blocks_by_anchored_in(blocks);
  const FrameBlockIndex index(blocks);
  std::unordered_set<size_t> visited;
  for (const udm::FrameContent& object : objects)
    out.groups.emplace_back(object, collect_block_tree(blocks, anchored, index.of(object), visited));
  for (size_t i = 0; i < blocks.size(); ++i)
    if (!visited.contains(i)) out.rest.push_back(blocks[i]);
  return out;
}

// Writes bare runs, so the caller must have a paragraph open. Both queues in ctx are emptied as
// their loops start; a second call therefore writes nothing twice.
void write_anchored_runs(Xml& xml, body::Ctx& ctx) {
  for (const body::PagePicture& picture : std::exchange(ctx.page_pictures, {})) {
    xml.open("w:r");
    write_anchored_picture(xml, ctx, picture);
    xml.close("w:r");
  }
  for (const auto& [object, blocks] : std::exchange(ctx.pending_anchored, {})) {
    xml.open("w:r");
    write_anchored_frame(xml, ctx, object, blocks, true);
    xml.close("w:r");
  }
}

// Sorts the items by page, top and left edge, gathers those that overlap vertically into rows, and
// writes each row as one centred paragraph with its pictures inline. The boxes here hold left,
// top, right and bottom.
void write_flow_object_para(Xml& xml, body::Ctx& ctx, std::vector<body::FlowItem> items) {
  if (items.empty()) return;
  // A NaN compares equal at its step.
  auto less = [](double a, double b) { return a < b; };
  std::stable_sort(items.begin(), items.end(), [&](const body::FlowItem& a, const body::FlowItem& b) {
    if (a.page_index != b.page_index) return a.page_index < b.page_index;
    if (less(a.box[1], b.box[1]) || less(b.box[1], a.box[1])) return less(a.box[1], b.box[1]);
    return less(a.box[0], b.box[0]);
  });
  std::vector<std::vector<body::FlowItem>> rows;
  double lowest = 0;
  for (body::FlowItem& item : items) {
    // An item joins the row when its top lies more than one point above the lowest bottom so far.
    // After an item from 100 to 150, a top of 140 joins (141 < 150), while 149.5 starts a new row
    // (150.5).
    bool joins = !rows.empty() && rows.back().front().page_index == item.page_index && item.box[1] + 1.0 < lowest;
    if (!joins) {
      rows.emplace_back();
      lowest = item.box[3];
    }
    // The row's bottom grows with its items, so a tall second picture can draw in a third that
    // does not overlap the first.
    lowest = std::max(lowest, item.box[3]);
    rows.back().push_back(std::move(item));
  }
  for (std::vector<body::FlowItem>& row : rows) {
    // Items joined a row by their tops; the inline runs need left-to-right order instead.
    std::stable_sort(row.begin(), row.end(), [](const body::FlowItem& a, const body::FlowItem& b) { return a.box[0] < b.box[0]; });
    const double text_width = ctx.page_text_area(row.front().page_index).first;
    xml.open("w:p").open("w:pPr");
    xml.empty("w:spacing", {{"w:before", "0"}, {"w:after", "0"}, {"w:line", "240"}, {"w:lineRule", "auto"}});
    xml.empty("w:jc", {{"w:val", "center"}}).close("w:pPr");
    for (const body::FlowItem& item : row) {
      const double width = item.box[2] - item.box[0];
      // Each item is fitted alone against the text width, not against the sum of its row. In a
      // width of 450, a picture 600 wide gets 0.75 and one 300 wide keeps 1. A zero or negative
      // width also keeps 1, which avoids dividing by it.
      double scale = width > 0 && width > text_width ? text_width / width : 1;
      if (scale < 1) ++ctx.flow_counters.scaled_down;
      if (const udm::Block* block = std::get_if<udm::Block>(&item.content)) {
        ++ctx.flow_counters.placed_pictures;
        if (const udm::ImageBlock* image = block->image()) write_inline_picture_run(xml, ctx, *image, scale);
      } else {
        const body::PagePicture& picture = std::get<body::PagePicture>(item.content);
        ++ctx.flow_counters.shape_drawings;
        uint32_t id = ++ctx.drawing_ids;
        xml.open("w:r");
        // Width and height take the same factor, so the proportions hold: 600 by 400 at 0.75
        // becomes 450 by 300.
        write_drawing(xml, picture.rel_id, id, picture.name, width * scale, (item.box[3] - item.box[1]) * scale, PicLook{});
        xml.close("w:r");
      }
    }
    xml.close("w:p");
  }
}

// Writes a section in reading order. Frames are queued in ctx.pending_anchored and pictures in
// ctx.flow_groups, keyed by the block they precede; both must be set before write_blocks runs.
// Whatever is still queued when it returns is written at the end.
void write_flow_section(Xml& xml, body::Ctx& ctx, const udm::Section& section) {
  const std::vector<udm::Block>& body = section.body;
  const bool any_placed = std::any_of(body.begin(), body.end(), [](const udm::Block& b) { return page_placed_box(b).has_value(); });
  if (section.page_objects.empty() && ctx.page_pictures.empty() && !any_placed) {
    body::write_blocks(xml, ctx, body, false);
    return;
  }
  // Text frames placed on a page ride with the first paragraph written.
  std::vector<udm::FrameContent> frames;
  for (const udm::FrameContent& o : section.page_objects)
    if (o.kind == 0) frames.push_back(o);
  // Free-standing pictures and shape pictures become flow items. The blocks left are written in
  // order: the body itself when no frame or picture takes any.
  FrameGroups grouped;
  std::vector<body::FlowItem> items;
  std::vector<udm::Block> left_blocks;
  // Placed pictures alone also force the grouping, since it yields the copied blocks that are
  // moved from below.
  const bool taken = !frames.empty() || any_placed;
  if (taken) {
    grouped = group_blocks_by_frame(body, frames);
    left_blocks.reserve(grouped.rest.size());
    for (udm::Block& b : grouped.rest) {
      if (auto placed = page_placed_box(b)) {
        const auto& [page, box] = *placed;
        // The placed box comes as x, y, width and height and is stored as corners: 10, 20, 100, 50
        // becomes 10, 20, 110, 70.
        items.push_back({std::move(b), page, udm::Box{box[0], box[1], box[0] + box[2], box[1] + box[3]}});
      } else {
        left_blocks.push_back(std::move(b));
      }
    }
  }
  // From here on, positions in index and next_free refer to this list, so it must not change any
  // more.
  const std::vector<udm::Block>& plain = taken ? left_blocks : body;
  for (body::PagePicture& picture : std::exchange(ctx.page_pictures, {})) {
    // Page and bounds are read before the picture is moved into the item.
    uint64_t page = picture.page_index;
    udm::Box box = picture.bounds;
    items.push_back({std::move(picture), page, box});
  }
  // Where each frame of the story starts: page, top, first and last block.
  struct Entry {
    uint64_t page;
    double top;
    size_t first, last;
  };
  std::vector<Entry> index;
  std::set<std::string, std::less<>> indexed;
  std::optional<std::string> current;
  for (size_t i = 0; i < plain.size(); ++i) {
    const udm::PropertyMap& ext = plain[i].meta().ext;
    // An anchored block is skipped without resetting current, so it does not split the frame
    // around it.
    if (ext.contains("anchored_in")) continue;
    auto frame = ext.text("frame");
    if (!frame) {
      current.reset();
      continue;
    }
    if (!index.empty() && current == *frame) {
      index.back().last = i;
      continue;
    }
    current = std::string(*frame);
    auto page = ext_page_index(ext);
    auto box = ext_bbox(ext);
    // The name is recorded only if page and box are both present, because the insert is evaluated
    // last. A frame already recorded gets no second entry.
    if (page && box && indexed.insert(*current).second) index.push_back({*page, (*box)[1], i, i});
  }
  // Each flow item goes before the first frame of its page whose top is below the item's, else
  // before the first block not anchored after the last frame of its page, else before the first
  // block not anchored on a later page. Read once for every item: per page its frames in order
  // with the lowest top reached so far, the first block not anchored from each block on, and the
  // latest page the blocks not anchored reach up to each block.
  struct PageFrames {
    std::vector<const Entry*> entries;
    std::vector<double> lowest;  // the greatest top among entries[0..k]
  };
  std::unordered_map<uint64_t, PageFrames> page_frames;
  std::vector<size_t> next_free;
  std::vector<std::optional<uint64_t>> latest_page;
  if (!items.empty()) {
    // The entries are kept by pointer, which is sound because index no longer grows. The running
    // maximum makes an ascending list even where tops jump back up, as between columns: tops 50,
    // 400, 60 give 50, 400, 400. The binary search for an item at 55 then finds the second frame.
    for (const Entry& e : index) {
      PageFrames& p = page_frames[e.page];
      double lowest = p.lowest.empty() ? -std::numeric_limits<double>::infinity() : p.lowest.back();
      if (e.top > lowest) lowest = e.top;  // a NaN top is below nothing
      p.entries.push_back(&e);
      p.lowest.push_back(lowest);
    }
    // The extra slot, holding plain.size() for "none", keeps the lookup after a frame's last block
    // in range.
    next_free.assign(plain.size() + 1, plain.size());
    latest_page.resize(plain.size());
    std::optional<uint64_t> latest;
    // Also a running maximum, for the same kind of search: pages 1, 1, 3, 2 give 1, 1, 3, 3, so an
    // item on a frameless page 2 goes before the third block.
    for (size_t i = 0; i < plain.size(); ++i) {
      if (!plain[i].meta().ext.contains("anchored_in"))
        if (auto page = ext_page_index(plain[i].meta().ext); page && (!latest || *page > *latest)) latest = page;
      latest_page[i] = latest;
    }
    for (size_t i = plain.size(); i-- > 0;)
      next_free[i] = plain[i].meta().ext.contains("anchored_in") ? next_free[i + 1] : i;
  }
  std::map<std::string, std::vector<body::FlowItem>, std::less<>> groups;
  std::vector<body::FlowItem> trailing;
  for (body::FlowItem& item : items) {
    std::optional<size_t> before;
    const Entry* last = nullptr;
    if (auto frames_here = page_frames.find(item.page_index); frames_here != page_frames.end()) {
      const PageFrames& p = frames_here->second;
      const double y = item.box[1];
      const size_t j = static_cast<size_t>(
          std::partition_point(p.lowest.begin(), p.lowest.end(), [y](double lowest) { return !(lowest > y); }) -
          p.lowest.begin());
      if (j < p.entries.size()) before = p.entries[j]->first;
      else last = p.entries.back();
    }
    if (!before && last) {
      if (next_free[last->last + 1] < plain.size()) before = next_free[last->last + 1];
    } else if (!before) {
      const uint64_t page = item.page_index;
      auto later = std::partition_point(latest_page.begin(), latest_page.end(),
                                        [page](const std::optional<uint64_t>& l) { return !(l && *l > page); });
      if (later != latest_page.end()) before = static_cast<size_t>(later - latest_page.begin());
    }
    // Items that precede the same block share a group under its id.
    if (before) groups[plain[*before].id()].push_back(std::move(item));
    else trailing.push_back(std::move(item));
  }
  ctx.flow_groups = std::move(groups);
  ctx.pending_anchored = std::move(grouped.groups);
  // The queued runs need a paragraph around them; with nothing queued, no empty paragraph is
  // written.
  auto anchored_paragraph = [&] {
    if (ctx.pending_anchored.empty() && ctx.page_pictures.empty()) return;
    xml.open("w:p");
    write_anchored_runs(xml, ctx);
    xml.close("w:p");
  };
  // A first block that is not a paragraph, or whose story is vertical, is not used to carry the
  // frames, so they get a paragraph of their own ahead of it.
  if (!plain.empty() && (!plain.front().paragraph() || body::is_vertical_story(plain.front()))) anchored_paragraph();
  body::write_blocks(xml, ctx, plain, false);
  anchored_paragraph();
  // Gathers the groups still in ctx after the blocks are written, together with the items that had
  // no block to go before; the writer sorts them and returns at once on an empty list.
  std::vector<body::FlowItem> left;
  for (auto& [key, group] : std::exchange(ctx.flow_groups, {}))
    for (body::FlowItem& item : group) left.push_back(std::move(item));
  for (body::FlowItem& item : trailing) left.push_back(std::move(item));
  write_flow_object_para(xml, ctx, std::move(left));
}

}  // namespace docx
