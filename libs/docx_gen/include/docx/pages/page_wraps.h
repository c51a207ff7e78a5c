// Page mode: the objects whose text wrap pushes the text of a text box. Word flows a text box's
// text only around drawings anchored in that text, so every such object is written again there,
// as an invisible placeholder with its size, position and wrap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/pages/pages.h"
#include "udm/document.h"

namespace docx {

// An object that may push a frame's text, with the offset that moves it into the frame's page.
struct WrapCandidate {
  const udm::FrameContent* object = nullptr;
  double dx = 0, dy = 0;
};

// The wrapping objects of each spread of a section (or of each page of no spread), indexed once
// by their reach across the spread so that a box is tested only against those that may get to it.
// It refers to the pages and shapes it is made from: they outlive it.
class SpreadPages {
 public:
  SpreadPages(const std::vector<udm::PageRecord>& records, const std::vector<LayoutPage>& pages,
              const std::vector<udm::VectorShape>& shapes);
  // The wrapping objects of a page and of the other pages of its spread (moved by the pages'
  // origins) that may push the box (x, y, width, height on the page), in the order of the pages.
  std::vector<WrapCandidate> wrap_candidates(uint64_t page, const udm::Box& box) const;

 private:
  struct Entry {
    const udm::FrameContent* object = nullptr;
    uint64_t page = 0;   // the page index of the object's layout page
    udm::Point origin{};  // that page's origin in the spread
    size_t order = 0;     // place in the pages' order
    double lo = 0, hi = 0;  // what the object may reach across the spread, with its wrap offsets
  };
  // The entries by `lo`, and over them a tree of the largest `hi` below each node; entries whose
  // reach is not a number are always tested.
  struct Index {
    std::vector<Entry> entries;
    std::vector<double> reach;
    std::vector<Entry> unbounded;
  };
  void collect(std::vector<Entry>& out, const Index& index, size_t node, size_t from, size_t to, double lo,
               double hi) const;
  udm::Point origin_of(uint64_t page) const;

  std::unordered_map<uint64_t, const udm::PageRecord*> records_;  // the first record of a page index
  std::unordered_map<std::string_view, Index> by_spread_;          // by the pages' record's spread
  std::unordered_map<uint64_t, Index> by_index_;                   // pages of no spread, by page index
};

// Whether the object is placed against the page or its frame rather than a text line.
bool anchored_to_page_frame(const udm::FrameContent& object);
// The inline objects of the blocks (tables entered) that carry a text wrap: Word's inline pictures
// have none.
uint64_t count_inline_wraps(const std::vector<udm::Block>& blocks);

// The candidates whose wrap pushes the frame (id, box x, y, width, height on `page`), in order:
// none for a frame that ignores text wrap; an object below the frame pushes nothing when text
// wrap acts only below; a contour is tested on the object's outline.
std::vector<WrapCandidate> frame_text_wraps(const udm::Section& section, uint64_t page,
                                            const std::vector<WrapCandidate>& candidates, std::string_view frame_id,
                                            const udm::Box& frame_box);

// The placeholder runs of the wraps, each at its object's place on the frame's page.
std::string wrap_drawings(body::Ctx& ctx, const std::vector<WrapCandidate>& wraps);

// Leaves the placeholders for the frame's first paragraph (or, before a first table, a spacer
// paragraph of their own); reports DOCX052 when the frame has no paragraph to carry them.
void write_wrap_spacer(body::Ctx& ctx, std::string_view frame_id, const std::vector<udm::Block>& blocks,
                       const std::vector<WrapCandidate>& wraps);

// After the frame's drawing: DOCX052 when its placeholders were not taken by a paragraph.
void check_wraps_placed(body::Ctx& ctx, std::string_view frame_id);

// The later boxes of a linked chain hold no text of their own: Word moves the head's text into
// them. Their wraps are anchored in the chain's text at the middle of what the line estimate puts
// in each box, each at its object's place on the box's page.
struct LinkedBoxWraps {
  std::unordered_set<std::string> placed;  // boxes whose wraps went into the chain's text
  struct Anchor {
    std::pair<std::string, size_t> at;  // paragraph id, run index
    std::string frame;
    size_t wraps = 0;
  };
  std::vector<Anchor> anchors;
};
LinkedBoxWraps anchor_linked_box_wraps(body::Ctx& ctx, const udm::Section& section, const PageLayout& layout);
// After the pages: DOCX052 for anchors no paragraph took (their boxes' text may overlap the wraps).
void check_linked_box_wraps(body::Ctx& ctx, const LinkedBoxWraps& wraps);
// The paragraph each later box of a linked chain is estimated to start in, for its first-baseline
// offset, and that paragraph's space before when the box starts at its beginning.
void note_linked_box_starts(body::Ctx& ctx, const udm::Section& section, const PageLayout& layout);

}  // namespace docx
