// Page mode's shaped labels: a short inline text frame drawn as an oval, a polygon or a rounded
// box would be written with character shading, a rectangle. It is split into a shape and a
// transparent text box that the frame composition places on the page at the label's line; a
// label it could not place becomes one inline frame again.
#include <algorithm>

#include "docx/composition/compose.h"
#include "docx/composition/page_objects.h"

namespace docx {

namespace {

// Marks the geometry key of both halves of a split label. is_drawn_group_member in
// compose_para.cpp searches for the same literal, so the two must change together.
constexpr std::string_view kLabelTag = "#shaped-label";

bool paints(const std::optional<std::string>& swatch) { return swatch && !swatch->ends_with("/None"); }

// A stroke counts only with a positive weight, so an unfilled shape with a zero-weight stroke
// draws nothing.
bool draws(const udm::VectorShape& s) { return paints(s.fill) || (paints(s.stroke) && s.stroke_weight_pt > 0); }

// Both halves get a frame box at the origin with the label's full size, so they cover the same
// area. Run key "u1" and part "text" give the key "u1#shaped-label-text", whose ending part_is
// tests.
udm::AnchorPlacement label_link(const std::string& run_key, std::string_view part, const udm::FrameContent& label) {
  udm::AnchorPlacement link;
  link.key = run_key + std::string(kLabelTag) + "-" + std::string(part);
  link.frame_box = {0, 0, label.width(), label.height()};
  link.size = label.size;
  return link;
}

// The geometry test leaves group members and labels that are already split alone, and the x test
// leaves frames that already have a position. A null run_keys sets no limit on the runs, while an
// empty set admits none.
bool qualifies(const udm::content::Frame& run, const std::unordered_set<std::string>& leave_alone,
               const std::unordered_set<std::string>* run_keys) {
  if (!run.story || !run.frame) return false;
  const udm::FrameContent& o = *run.frame;
  return o.container_shape && draws(*o.container_shape) && run.anchored_position == "InlinePosition" && o.kind == 0 &&
         !o.geometry && !o.x && o.width() > 0 && o.height() > 0 && !leave_alone.contains(*run.story) &&
         (!run_keys || run_keys->contains(run.id));
}

// The content box of a centred label: the largest box with the same vertical centre.
void centre_insets(udm::TextFramePrefs& prefs, double height) {
  // With any other alignment, changed insets would move the text away from the edge it is set
  // against.
  if (prefs.vertical_justification != "CenterAlign") return;
  const double t = prefs.inset[0], b = prefs.inset[2];
  // r is the centre of the old content box and s the distance from it to the nearer frame edge.
  // Height 100 with insets 10 and 30 gives r = 40 and s = 40, so the new insets are 0 and 20 and
  // the centre stays at 40.
  const double r = (height + t - b) / 2, s = std::max(std::min(r, height - r), 0.0);
  prefs.inset[0] = std::max(r - s, 0.0);
  prefs.inset[2] = std::max(height - r - s, 0.0);
}

const udm::content::Frame* label_part(const udm::TextRun& run) {
  const auto* f = std::get_if<udm::content::Frame>(&run.content);
  if (!f || !f->frame || !is_shaped_label_part(*f->frame)) return nullptr;
  return f;
}

// Reads the geometry without a test, so f must come from label_part, which returns only frames
// that have one.
bool part_is(const udm::content::Frame& f, std::string_view part) {
  return f.frame->geometry->key.ends_with("-" + std::string(part));
}

// Rebuilds each paragraph's run list, going into table cells until the depth limit, below which
// blocks stay as they are. A pair is decided at its text half; a shape half is first carried over
// like any other run.
void restore_blocks(std::vector<udm::Block>& blocks, const ShapedLabels& saved, std::vector<std::string>& placed, int depth) {
  if (depth >= kMaxWalkDepth) return;
  for (udm::Block& b : blocks) {
    if (udm::Table* t = b.table()) {
      for (udm::TableRow& row : t->rows)
        for (udm::TableCell& cell : row.cells) restore_blocks(cell.blocks, saved, placed, depth + 1);
      continue;
    }
    udm::Paragraph* p = b.paragraph();
    if (!p) continue;
    std::vector<udm::TextRun> runs;
    runs.reserve(p->runs.size());
    for (udm::TextRun& run : p->runs) {
      const udm::content::Frame* f = label_part(run);
      if (!f || !part_is(*f, "text")) {
        runs.push_back(std::move(run));
        continue;
      }
      // An x on the text half means the label was placed, so both halves stay and the object's id,
      // not the run's, is reported.
      if (f->frame->x) {
        placed.push_back(f->frame->id);
        runs.push_back(std::move(run));
        continue;
      }
      // split_shaped_labels writes the shape half directly before the text half, so it is now the
      // last run kept. The id check keeps a neighbouring label's shape from being removed.
      if (!runs.empty())
        if (const udm::content::Frame* before = label_part(runs.back());
            before && before->id == f->id && part_is(*before, "shape"))
          runs.pop_back();
      auto entry = saved.find({p->id, f->id});
      runs.push_back(entry != saved.end() ? entry->second : std::move(run));
    }
    p->runs = std::move(runs);
  }
}

}  // namespace

bool is_shaped_label_part(const udm::FrameContent& object) {
  return object.geometry && object.geometry->key.find(kLabelTag) != std::string::npos;
}

// Looser than qualifies: it asks neither for an inline position nor for a size, so true does not
// mean that a label here will be split.
bool blocks_have_drawables(const udm::Block& block) {
  return walk_anchored(std::span(&block, 1), [](const udm::content::Frame&, const udm::FrameContent& o) {
    return o.container_shape && draws(*o.container_shape);
  });
}

// Replaces each qualifying run by its shape half and then its text half, and keeps the original in
// saved under paragraph id and run id. restore_blocks needs that key and that order to undo the
// split.
void split_shaped_labels(udm::Paragraph& paragraph, ShapedLabels& saved, const std::unordered_set<std::string>& leave_alone,
                         const std::unordered_set<std::string>* run_keys) {
  std::vector<udm::TextRun> runs;
  runs.reserve(paragraph.runs.size());
  for (udm::TextRun& run : paragraph.runs) {
    const auto* f = std::get_if<udm::content::Frame>(&run.content);
    if (!f || !qualifies(*f, leave_alone, run_keys)) {
      runs.push_back(std::move(run));
      continue;
    }
    const udm::FrameContent& label = *f->frame;
    udm::TextRun shape_run = run;
    {
      auto& sf = std::get<udm::content::Frame>(shape_run.content);
      udm::FrameContent shape;
      shape.id = label.id;
      shape.anchor = label.anchor;
      shape.shapes = {*label.container_shape};
      shape.geometry = label_link(f->id, "shape", label);
      shape.kind = 2;
      shape.wrap_mode = label.wrap_mode;
      shape.size = label.size;
      shape.wrap_side.clear();
      sf.frame = std::move(shape);
      // The story stays with the text half alone, otherwise two runs would show the same text.
      sf.story.reset();
    }
    udm::TextRun text_run = run;
    {
      auto& tf = std::get<udm::content::Frame>(text_run.content);
      udm::FrameContent text = label;
      text.geometry = label_link(f->id, "text", label);
      udm::TextFramePrefs prefs = effective_text_frame(label).value_or(label.text_frame ? *label.text_frame : udm::TextFramePrefs{});
      // The shape half now does the painting. A fill, stroke or shadow left here would draw the
      // rectangle again around the text.
      prefs.fill_color.reset();
      prefs.stroke_color.reset();
      prefs.drop_shadow.reset();
      prefs.corners.reset();
      prefs.frame_shape.reset();
      prefs.stroke_weight = 0;
      centre_insets(prefs, label.height());
      text.text_frame = std::move(prefs);
      // The container record can carry a fill or stroke too, and frame_record falls back to it, so
      // it goes as well.
      text.container = std::nullopt;
      text.container_shape = std::nullopt;
      tf.frame = std::move(text);
    }
    // f and label point into run, so it may be moved only after both halves are built.
    saved.insert_or_assign({paragraph.id, f->id}, std::move(run));
    runs.push_back(std::move(shape_run));
    runs.push_back(std::move(text_run));
  }
  paragraph.runs = std::move(runs);
}

// Collects the ids of inline shaped frames whose story is a single paragraph that sets as one line
// and fits. They are run ids, the form that the run_keys test in qualifies compares.
std::unordered_set<std::string> cell_labels(const udm::Document& document, const Faces& faces,
                                            const udm::TableCell& cell) {
  std::unordered_set<std::string> out;
  // The paragraphs of each story anchored in each host paragraph of the cell, found once; each
  // story measured once, in the first frame that shows it (the frames after it show none of its
  // text): (its lines at the frame's text width, its lines as the frame sets them).
  std::optional<HostedParagraphs> hosted;
  // The keys are views of strings in the cell's runs and paragraphs, which must stay unchanged
  // while the map is in use.
  std::map<std::pair<std::string_view, std::string_view>, std::pair<std::optional<LineEstimate>, std::optional<LineEstimate>>>
      measured;
  for (const udm::Block& host_block : cell.blocks) {
    const udm::Paragraph* host = host_block.paragraph();
    if (!host) continue;
    for (const udm::TextRun& run : host->runs) {
      const auto* f = std::get_if<udm::content::Frame>(&run.content);
      if (!f || !f->frame || !f->story || f->frame->story != f->story) continue;
      const udm::FrameContent& o = *f->frame;
      if (!o.container_shape || !draws(*o.container_shape) || o.kind != 0 || o.geometry ||
          (o.anchor && o.anchor->anchored_position != "InlinePosition"))
        continue;
      if (!hosted) hosted = hosted_paragraphs(cell.blocks);
      const std::pair<std::string_view, std::string_view> key{*f->story, host->id};
      auto content = hosted->find(key);
      if (content == hosted->end() || content->second.size() != 1) continue;
      const double h = o.height();
      // Two sets of insets: styled falls back to the object style and serves the height
      // comparison, while own counts just the frame's record, or zero, and serves the final fit.
      const std::array<double, 4> styled =
          o.text_frame ? o.text_frame->inset : o.object_style_insets.value_or(std::array<double, 4>{});
      const std::array<double, 4> own = o.text_frame ? o.text_frame->inset : std::array<double, 4>{};
      auto [lines, fresh] = measured.try_emplace(key);
      if (fresh) {
        const std::string_view first_baseline = o.text_frame ? std::string_view(o.text_frame->first_baseline_offset) : "";
        lines->second = {compose_lines(document, content->second, "", faces, 0, o.width() - styled[1] - styled[3]),
                         compose_lines(document, content->second, first_baseline, faces, 0, o.width() - own[1] - own[3])};
      }
      // Not a frame taller than the lines of its text...
      if (const std::optional<LineEstimate>& est = lines->second.first) {
        const double count = static_cast<double>(est->line_count);
        // Two lines estimated at 24 in total reject a frame taller than 18, and a single line of
        // 12 rejects one taller than 24. Without an estimate this test is passed over.
        if ((est->line_count > 1 && h > 1.5 * est->height / count) || h > 2 * est->height) continue;
      }
      // ...and one line that fits the frame.
      const std::optional<LineEstimate>& line = lines->second.second;
      // The half point absorbs small measuring differences: a frame of 14 with insets of 1 and 1
      // accepts a line up to 12.5 high.
      if (line && line->line_count == 1 && line->height <= h - own[0] - own[2] + 0.5) out.insert(f->id);
    }
  }
  return out;
}

void restore_shaped_labels(std::vector<udm::Block>& blocks, const ShapedLabels& saved, std::vector<std::string>& placed) {
  restore_blocks(blocks, saved, placed, 0);
}

}  // namespace docx
