// What the frame transforms share: the inline frames they look at, the blocks of a frame's story
// read in place, block removal and the run that carries a rebuilt equation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "udm/document.h"

namespace udm::transforms {

// An inline frame item that names the story it shows and carries its frame record.
const content::Frame* inline_frame(const TextRun& run);

// The blocks of a list that were read in place from frames' stories, by frame story and host
// paragraph: a block belongs to a frame when its story is the frame's and its `anchored_in` is
// the id of the paragraph that holds the frame.
class FrameBlocks {
 public:
  explicit FrameBlocks(const std::vector<Block>& blocks);
  // Their indices in list order.
  const std::vector<size_t>& frame_story_blocks(std::string_view story, std::string_view host) const;

 private:
  std::unordered_map<std::string, std::vector<size_t>> index_;
};

// A maths piece is short. A frame's story of more characters than this (each paragraph's end and
// each run that is not text counted as one) is no piece: it is left to be written once as text,
// however many frames show it, where a piece becomes an equation in every frame that shows it.
inline constexpr size_t kMaxPieceChars = 512;

// Whether the blocks at `indices` are paragraphs of at most `limit` characters together. Reads no
// further than the limit.
bool is_short_piece(const std::vector<Block>& blocks, const std::vector<size_t>& indices,
                    size_t limit = kMaxPieceChars);

// What a pass decided of the blocks of a frame's story, kept by those blocks (the index lists
// FrameBlocks answers): the frames that show one story are decided on once.
template <typename T>
class StoryDecisions {
 public:
  template <typename Decide>
  const T& of(const std::vector<size_t>& indices, Decide&& decide) {
    auto [it, fresh] = seen_.try_emplace(&indices);
    if (fresh) it->second = decide();
    return it->second;
  }

 private:
  std::unordered_map<const std::vector<size_t>*, T> seen_;
};

// An inline frame whose story stands in the list as exactly two paragraphs, together a short
// piece.
struct TwoParagraphFrame {
  size_t host, run;      // the paragraph holding the frame and the frame's run
  size_t first, second;  // the story's paragraphs, in list order
};
std::vector<TwoParagraphFrame> two_paragraph_frames(const std::vector<Block>& blocks);

// The two-paragraph frames whose story `build` (upper paragraph, lower paragraph) turns into a
// run, each with that run; the frames that show one story are built for once.
template <typename Build>
std::vector<std::pair<TwoParagraphFrame, TextRun>> built_two_paragraph_frames(const std::vector<Block>& blocks,
                                                                             Build&& build) {
  std::vector<std::pair<TwoParagraphFrame, TextRun>> found;
  std::unordered_map<size_t, std::optional<TextRun>> decided;  // by a story's first paragraph
  for (const TwoParagraphFrame& f : two_paragraph_frames(blocks)) {
    auto [it, fresh] = decided.try_emplace(f.first);
    if (fresh) it->second = build(*blocks[f.first].paragraph(), *blocks[f.second].paragraph());
    if (it->second) found.emplace_back(f, *it->second);
  }
  return found;
}

// Runs `convert` (block list, depth) on the blocks of every cell of the list's tables; answers
// the sum of what it answers.
template <typename Convert>
uint64_t convert_in_cells(std::vector<Block>& blocks, int depth, Convert&& convert) {
  uint64_t count = 0;
  for (Block& b : blocks)
    if (Table* t = b.table())
      for (TableRow& row : t->rows)
        for (TableCell& cell : row.cells) count += convert(cell.blocks, depth + 1);
  return count;
}

// Removes the blocks at the indices (in any order, repeats allowed).
void remove_blocks(std::vector<Block>& blocks, std::vector<size_t> indices);

// A run holding `equation`, formatted as `templ` (its character style and own attributes, with
// its effective point size), reading as the equation's label.
TextRun equation_run(const Document& styles, const Paragraph& context, const TextRun& templ, MathNodes equation);

}  // namespace udm::transforms
