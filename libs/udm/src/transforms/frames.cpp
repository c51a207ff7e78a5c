#include "frames.h"

#include <algorithm>

#include "common.h"

namespace udm::transforms {
namespace {

std::string key_of(std::string_view story, std::string_view host) {
  std::string k(story);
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

std::vector<TwoParagraphFrame> two_paragraph_frames(const std::vector<Block>& blocks) {
  std::vector<TwoParagraphFrame> out;
  FrameBlocks frames(blocks);
  for (size_t p = 0; p < blocks.size(); ++p) {
    const Paragraph* host = blocks[p].paragraph();
    if (!host) continue;
    for (size_t r = 0; r < host->runs.size(); ++r) {
      const content::Frame* frame = inline_frame(host->runs[r]);
      if (!frame) continue;
      const std::vector<size_t>& ids = frames.frame_story_blocks(*frame->story, host->id);
      if (ids.size() == 2 && blocks[ids[0]].paragraph() && blocks[ids[1]].paragraph())
        out.push_back({p, r, ids[0], ids[1]});
    }
  }
  return out;
}

void remove_blocks(std::vector<Block>& blocks, std::vector<size_t> indices) {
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
  run.content = content::Text{nodes_label(equation)};
  run.math = std::move(equation);
  run.char_style = templ.char_style;
  run.attrs = templ.attrs;
  if (const PropertyValue* size = effective_run_attr(styles, context, templ, "PointSize"))
    run.attrs.insert("PointSize", *size);
  return run;
}

}  // namespace udm::transforms
