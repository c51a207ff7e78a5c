/*
 * Pairs inline frames with the blocks that show their stories, and edits block lists around them.
 * FrameBlocks indexes a list once by story and host paragraph; two_paragraph_frames looks up each
 * inline frame there and keeps those whose story is two short paragraphs. Results are positions in
 * the list, not pointers, so they hold good until blocks are added, moved or removed;
 * remove_blocks therefore takes all positions of one unchanged list together.
 */
#include "frames.h"

#include <algorithm>

#include "common.h"

namespace udm::transforms {
namespace {

std::string key_of(std::string_view story, std::string_view host) {
  std::string k(story);
  // The zero byte keeps the two names apart: without it "ab" with "c" and "a" with "bc" would give
  // the same key.
  k.push_back('\0');
  k += host;
  return k;
}

}  // namespace

const content::Frame* inline_frame(const TextRun& run) {
  const auto* f = std::get_if<content::Frame>(&run.content);
  if (!f || !f->story || !f->frame || f->anchored_position != "InlinePosition") return nullptr;
  return f;
}

FrameBlocks::FrameBlocks(const std::vector<Block>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockMeta& meta = blocks[i].meta();
    if (!meta.story) continue;
    if (auto host = meta.ext.text("anchored_in")) index_[key_of(*meta.story, *host)].push_back(i);
  }
}

const std::vector<size_t>& FrameBlocks::frame_story_blocks(std::string_view story, std::string_view host) const {
  static const std::vector<size_t> kNone;
  auto it = index_.find(key_of(story, host));
  return it == index_.end() ? kNone : it->second;
}

bool is_short_piece(const std::vector<Block>& blocks, const std::vector<size_t>& indices, size_t limit) {
  size_t used = 0;
  // Adds before it compares: once it has answered true, `used` is at most `limit` and the
  // subtraction below cannot wrap.
  auto count = [&](size_t n) { return (used += n) <= limit; };
  for (size_t i : indices) {
    const Paragraph* p = i < blocks.size() ? blocks[i].paragraph() : nullptr;
    if (!p || !count(1)) return false;
    for (const TextRun& run : p->runs) {
      const std::string* t = run_text(run);
      if (!t) {
        if (!count(1)) return false;
        continue;
      }
      // A character takes at most four bytes: a longer text is over the limit unread.
      if (t->size() > 4 * (limit - used)) return false;
      size_t chars = 0;
      for (char c : *t) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (!count(chars)) return false;
    }
  }
  return true;
}

std::vector<TwoParagraphFrame> two_paragraph_frames(const std::vector<Block>& blocks) {
  std::vector<TwoParagraphFrame> out;
  FrameBlocks frames(blocks);
  StoryDecisions<bool> short_pieces;
  for (size_t p = 0; p < blocks.size(); ++p) {
    const Paragraph* host = blocks[p].paragraph();
    if (!host) continue;
    for (size_t r = 0; r < host->runs.size(); ++r) {
      const content::Frame* frame = inline_frame(host->runs[r]);
      if (!frame) continue;
      const std::vector<size_t>& ids = frames.frame_story_blocks(*frame->story, host->id);
      // The size test comes first and keeps the shared empty list out of the decisions, which are
      // keyed by a list's address. The addresses hold because `frames` does not change here.
      if (ids.size() == 2 && short_pieces.of(ids, [&] { return is_short_piece(blocks, ids); }))
        out.push_back({p, r, ids[0], ids[1]});
    }
  }
  return out;
}

void remove_blocks(std::vector<Block>& blocks, std::vector<size_t> indices) {
  // Sorted and free of repeats, the indices can be followed with one cursor: {3, 1, 3} on five
  // blocks becomes {1, 3}, blocks 2 and 4 move to places 1 and 2, and the last two places are cut
  // off.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  size_t w = 0, next = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (next < indices.size() && indices[next] == i) {
      ++next;
      continue;
    }
    if (w != i) blocks[w] = std::move(blocks[i]);
    ++w;
  }
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(w), blocks.end());
}

TextRun equation_run(const Document& styles, const Paragraph& context, const TextRun& templ, MathNodes equation) {
  TextRun run;
  // The label is read before the nodes are moved away in the next statement.
  run.content = content::Text{nodes_label(equation)};
  run.math = std::move(equation);
  run.char_style = templ.char_style;
  run.attrs = templ.attrs;
  if (const PropertyValue* size = effective_run_attr(styles, context, templ, "PointSize"))
    run.attrs.insert("PointSize", *size);
  return run;
}

}  // namespace udm::transforms
