// The runs of a paragraph: group members in the order of their offsets inside text boxes, the
// drawings page composition placed inside text runs, and anchored objects and groups written as
// one DrawingML group (or, for a text frame on a painted shape, as shaded text).
#include <algorithm>
#include <cmath>

#include "docx/drawings/anchor.h"
#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "images/media.h"
#include "images/shape_color.h"
#include "support/utf8.h"
#include "context/para_runs.h"
#include "context/util.h"

namespace docx::body {

namespace {

// Gives null when the run holds other content. A non-null result can still lack a frame or a
// geometry, so callers test those as well before using it.
const udm::content::Frame* frame_item(const udm::TextRun& run) { return std::get_if<udm::content::Frame>(&run.content); }

// One frame of an object together with its story. The blocks are moved in from ctx.frame_content
// by write_paragraph_runs and stay empty when that map has no entry for the frame.
struct Member {
  udm::FrameContent frame;
  std::vector<udm::Block> blocks;
};

std::string member_name(const udm::FrameContent& f) { return f.name_parts.first + "/" + f.name_parts.second; }

// The box of a member inside its group, in points.
struct MemberBox {
  double x = 0, y = 0, w = 0, h = 0;
};

// The group's size: the box at the anchor origin, else the box around the members.
std::pair<double, double> group_size(const std::vector<Member>& members) {
  // Needs a non-empty list whose first member has geometry; write_group checks the geometry before
  // it calls this.
  const udm::AnchorPlacement& g = *members.front().frame.geometry;
  // A box counts only when both of its sides are positive. After the origin extent the first
  // member's group extent is tried, and only then are the members measured.
  if (g.origin_extent[0] > 0 && g.origin_extent[1] > 0) return {g.origin_extent[0], g.origin_extent[1]};
  if (g.group_extent[0] > 0 && g.group_extent[1] > 0) return {g.group_extent[0], g.group_extent[1]};
  // Right and bottom edges are measured from the group origin: members at x 10 with width 50 and
  // at x 40 with width 30 give a width of 70. Starting from 0 means a member lying wholly at
  // negative offsets adds nothing.
  double w = 0, h = 0;
  for (const Member& m : members)
    if (m.frame.geometry) {
      w = std::max(w, m.frame.geometry->offset[0] + m.frame.geometry->size[0]);
      h = std::max(h, m.frame.geometry->offset[1] + m.frame.geometry->size[1]);
    }
  return {w, h};
}

// A member drawn as a shape (wps:wsp): a text box for a text frame, else an empty frame.
void write_member_shape(Xml& xml, Ctx& ctx, const Member& m, const MemberBox& box, uint32_t id) {
  const udm::FrameContent& f = m.frame;
  // The geometry must be set here; write_group skips members without one.
  const udm::AnchorPlacement& g = *f.geometry;
  const bool text = f.kind == 0;
  const udm::TextFramePrefs* prefs = f.text_frame ? &*f.text_frame : nullptr;
  xml.open("wps:wsp").empty("wps:cNvPr", {{"id", num(id)}, {"name", member_name(f)}});
  if (text) xml.empty("wps:cNvSpPr", {{"txBox", "1"}});
  else xml.empty("wps:cNvSpPr");
  xml.open("wps:spPr").open("a:xfrm", rot_flip_attrs(g.rotation_deg, g.flip_h));
  xml.empty("a:off", {{"x", num(emu(box.x))}, {"y", num(emu(box.y))}});
  // A side below one point is raised to one point, so a frame of zero width or height still gets a
  // non-zero extent.
  xml.empty("a:ext", {{"cx", num(emu(std::max(box.w, 1.0)))}, {"cy", num(emu(std::max(box.h, 1.0)))}}).close("a:xfrm");
  // The container's outline is tried for text frames only. When there is none, or write_shape_geom
  // returns false, the frame's own corners supply the geometry.
  bool geometry = text && f.container_shape && write_shape_geom(xml, *f.container_shape, box.w, box.h);
  if (!geometry) write_frame_corners(xml, ctx, member_name(f), prefs, box.w, box.h);
  write_shape_fill_stroke(xml, ctx, member_name(f), prefs);
  xml.close("wps:spPr");
  const bool vertical = !m.blocks.empty() && is_vertical_story(m.blocks.front());
  const std::string_view orientation = vertical ? "eaVert" : "horz";
  const udm::Block* first = anchored_run_end(ctx.doc, ctx.page_mode, m.blocks);
  HeightFix fix;
  if (text) {
    xml.open("wps:txbx").open("w:txbxContent");
    double shift = first_baseline_shift(ctx, orientation, prefs, first);
    // Only a positive shift is handed over as space before the first paragraph. It has to be set
    // before write_blocks runs, and the reset after the story keeps an unused value from reaching
    // whatever is written next.
    ctx.pending_space_before = shift > 0 ? std::optional<double>(shift) : std::nullopt;
    {
      // The story gets the width left between the insets: a 200 pt box with insets [1] and [3] of
      // 10 pt each leaves 180 pt. The scope covers the notes too, so they are written under the
      // same text box state.
      TextBoxScope scope(ctx, box.w - (prefs ? prefs->inset[1] + prefs->inset[3] : 0));
      // Remembers how many notes existed before the story, so that write_notes_as_text starts at
      // those the story itself added.
      const size_t notes_from = ctx.text_notes.size();
      write_blocks(xml, ctx, m.blocks, true);
      write_notes_as_text(xml, ctx, notes_from);
    }
    ctx.pending_space_before.reset();
    xml.close("w:txbxContent").close("wps:txbx");
    // Vertical stories and non-text members keep the default fix. The measured lead is the inset
    // [0] less the offset of the first baseline.
    if (!vertical) {
      double lead = (prefs ? prefs->inset[0] : 0) - first_baseline_offset(ctx.doc, own_faces(ctx), "horz", prefs, first, box.w);
      fix = auto_height_overflow(ctx, f, m.blocks, false, lead);
    }
  }
  // The body properties follow the text content, as the order of elements in wps:wsp demands,
  // which is also why the height fix can be worked out after the blocks are written.
  write_text_box_body_pr(xml, ctx, member_name(f), orientation, prefs, text ? first : nullptr, box.w,
                         fix.kind == HeightFix::Kind::AutoFit, std::nullopt);
  xml.close("wps:wsp");
}

// The object's members as one run holding one DrawingML group.
void write_group(Xml& xml, Ctx& ctx, const std::vector<Member>& members) {
  xml.open("w:r");
  if (!members.front().frame.geometry) {
    xml.close("w:r");
    return;
  }
  // Works on a copy because its size is replaced by the group's: the anchor must be written for
  // the whole group, while the first member keeps its own size for the loop below.
  udm::FrameContent head_frame = members.front().frame;
  const auto [gw, gh] = group_size(members);
  head_frame.size = {gw, gh};
  const udm::AnchorPlacement& group = *head_frame.geometry;
  // Leaves the drawing and its inline or anchor element open; head.is_inline picks the matching
  // closing tag at the end.
  DrawingHead head = write_anchored_drawing(xml, ctx, head_frame, false);
  xml.open("a:graphic", {{"xmlns:a", kDrawingNs}}).open("a:graphicData", {{"uri", kGroupNs}});
  xml.open("wpg:wgp", {{"xmlns:wpg", kGroupNs}, {"xmlns:wps", kShapeNs}});
  xml.empty("wpg:cNvGrpSpPr").open("wpg:grpSpPr").open("a:xfrm", rot_flip_attrs(group.group_rotation_deg, group.group_mirrored));
  xml.empty("a:off", {{"x", "0"}, {"y", "0"}}).empty("a:ext", {{"cx", head.cx}, {"cy", head.cy}});
  // The child space has the same origin and extent as the group itself, so member offsets and
  // sizes go out unscaled, as plain EMU values.
  xml.empty("a:chOff", {{"x", "0"}, {"y", "0"}}).empty("a:chExt", {{"cx", head.cx}, {"cy", head.cy}});
  xml.close("a:xfrm").close("wpg:grpSpPr");
  for (const Member& m : members) {
    const udm::FrameContent& f = m.frame;
    if (!f.geometry) continue;
    // A shape without bounds is dropped before a drawing id is taken, and counted as a fallback.
    if (f.kind == 2 && !udm::geometry_bounds(f.shapes)) {
      count_fallback(ctx, "clipped_out_shape");
      continue;
    }
    const uint32_t id = ++ctx.drawing_ids;
    const std::string name = member_name(f);
    MemberBox box{f.geometry->offset[0], f.geometry->offset[1], f.geometry->size[0], f.geometry->size[1]};
    std::optional<std::string> rel;
    // Must come before the lookup below, which reads ctx.shape_pictures. In headers and footers
    // both steps are skipped, so a shape there always ends as an empty frame.
    if (f.kind == 2 && !ctx.in_header_footer) ensure_shape_picture(ctx, f.name_parts.second, f);
    if (f.kind == 2 && !ctx.in_header_footer)
      if (auto it = ctx.shape_pictures.find(f.name_parts.second); it != ctx.shape_pictures.end()) {
        const ShapePicture& p = it->second;
        // The picture may reach past the frame on each side, so the box grows by those margins to
        // keep the shape in place: x 20 and width 100 with margins of 3 left and 5 right become x
        // 17 and width 108.
        box = {box.x - p.left, box.y - p.top, box.w + p.left + p.right, box.h + p.top + p.bottom};
        rel = p.rel_id;
      }
    if (f.kind == 0 && f.geometry->flip_h != f.geometry->group_mirrored) count_fallback(ctx, "mirror_text");
    // These branches decide whether rel gets a value. Where it stays empty, the member is written
    // by write_member_shape, so it still holds its place in the group.
    if (f.kind == 2 && !rel) {
      ctx.push_diagnostic(DiagLevel::Info, "DOCX024",
                          "group shape " + name +
                              " has no shape picture (header/footer part or pixel budget); written as an empty frame that "
                              "keeps its place in the group");
    } else if (f.kind == 1 && ctx.in_header_footer) {
      ctx.push_diagnostic(DiagLevel::Info, "DOCX009",
                          "image " + (f.image ? f.image->file_name : std::string("?")) +
                              " in an anchored group inside header/footer written as an empty frame of its size (header "
                              "parts carry no image relationships)");
    } else if (f.kind == 1 && f.image) {
      rel = register_image_or_note(ctx, *f.image);
    }
    if (rel) {
      PicLook look;
      look.xfrm = rot_flip_attrs(f.geometry->rotation_deg, f.geometry->flip_h);
      // Crop and outline are taken from the image record, so they apply to placed images only; a
      // shape picture gets just the rotation and flip.
      if (f.kind == 1 && f.image) {
        look.crop = ctx.media.crop_of(*rel, *f.image);
        look.line = pic_line(ctx, f.image->stroke);
      }
      write_pic_element_xf(xml, *rel, num(id), name, num(emu(box.x)), num(emu(box.y)), num(emu(std::max(box.w, 1.0))),
                           num(emu(std::max(box.h, 1.0))), look);
    } else {
      write_member_shape(xml, ctx, m, box, id);
    }
  }
  xml.close("wpg:wgp").close("a:graphicData").close("a:graphic");
  xml.close(head.is_inline ? "wp:inline" : "wp:anchor").close("w:drawing");
  xml.close("w:r");
}

// A one-paragraph text frame lying on a painted shape, inline: its runs with the shape's colours
// as character shading and border. False when the object is no such pair.
bool write_text_on_shape(Xml& xml, Ctx& ctx, const std::vector<const udm::FrameContent*>& items,
                         const std::vector<Member>& members) {
  // Every test that returns false comes before the first counter or output, so the caller can
  // still write the same members as a group.
  auto backdrops = text_frame_backdrops(items);
  if (!backdrops || backdrops->size() != 1) return false;
  const udm::FrameContent& backdrop = backdrops->begin()->second;
  auto text = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.frame.kind == 0; });
  if (text == members.end()) return false;
  std::optional<udm::Paragraph> p = sole_text_paragraph(text->blocks);
  if (!p) return false;
  ++ctx.flow_counters.frames_as_text;
  std::optional<FrameBox> box = frame_box_style(ctx, text->frame, backdrop.shapes);
  if (box) ++ctx.flow_counters.frames_as_text_boxed;
  // The frame's box style replaces the current one while its runs are written, even when it is
  // empty, and the earlier style is put back afterwards.
  std::optional<FrameBox> saved = std::exchange(ctx.run_box_style, std::move(box));
  for (const udm::TextRun& run : p->runs) write_inlines(xml, ctx, *p, run);
  ctx.run_box_style = std::move(saved);
  return true;
}

// A text run with drawings placed at character offsets: the text split around them.
void write_with_fragments(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run,
                          std::vector<std::pair<uint64_t, std::string>> fragments) {
  const auto* text = std::get_if<udm::content::Text>(&run.content);
  if (!text) {
    // Content other than text has no characters to split at, so all the drawings go in front of
    // the run, in the order given.
    for (const auto& [offset, fragment] : fragments) xml.raw(fragment);
    write_inlines(xml, ctx, paragraph, run);
    return;
  }
  // The stable sort keeps drawings at the same offset in their given order.
  std::stable_sort(fragments.begin(), fragments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> starts;  // byte position of each character, and the end
  for (size_t pos = 0; pos < text->text.size();) {
    starts.push_back(pos);
    // decode_utf8 moves pos past one character. For "aéb" the starts are 0, 1 and 3, so n is 3,
    // and the end position 4 is appended below.
    support::decode_utf8(text->text, pos);
  }
  const size_t n = starts.size();
  // The extra entry lets piece() take n as its upper bound.
  starts.push_back(text->text.size());
  auto piece = [&](size_t from, size_t to) {
    // Each piece is a copy of the run with only its text replaced, so it keeps the run's
    // formatting.
    udm::TextRun copy = run;
    copy.content = udm::content::Text{text->text.substr(starts[from], starts[to] - starts[from])};
    write_inlines(xml, ctx, paragraph, copy);
  };
  size_t c = 0;
  for (const auto& [offset, fragment] : fragments) {
    // Offsets past the end are cut to n. With five characters and drawings at 2, 2 and 9, the
    // output is characters 0 to 2, both drawings, characters 2 to 5, then the last drawing; no
    // empty piece is written.
    size_t e = std::min<uint64_t>(offset, n);
    if (c < e) piece(c, e);
    xml.raw(fragment);
    c = e;
  }
  if (c < n) piece(c, n);
}

}  // namespace

// Walks the runs once, writing each either alone or as part of a stretch belonging to one object.
// Placed fragments and frame stories are taken out of ctx as they are used, so a second call for
// the same paragraph would not find them.
void write_paragraph_runs(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph) {
  // 1. Inside text boxes, placed members of a group stand in the order of their offsets.
  const udm::Paragraph* source = &paragraph;
  std::optional<udm::Paragraph> reordered;
  if (ctx.in_text_box && !ctx.group_members.empty()) {
    // The caller's paragraph is const, so sorting happens on a copy, which is used only if some
    // order really changed.
    udm::Paragraph copy = paragraph;
    bool changed = false;
    auto keyed = [&](const udm::TextRun& r) -> const udm::content::Frame* {
      const auto* f = frame_item(r);
      return f && f->frame && f->frame->geometry && ctx.group_members.contains(f->id) ? f : nullptr;
    };
    for (size_t i = 0; i < copy.runs.size();) {
      const auto* f = keyed(copy.runs[i]);
      if (!f) {
        ++i;
        continue;
      }
      const std::string id = f->id;
      // A stretch is a series of adjacent runs with the same object id. Sorting stays within it,
      // so other runs and other objects keep their places.
      size_t j = i + 1;
      while (j < copy.runs.size() && keyed(copy.runs[j]) && keyed(copy.runs[j])->id == id) ++j;
      auto x = [&](const udm::TextRun& r) { return keyed(r)->frame->geometry->offset[0]; };
      std::vector<udm::TextRun> stretch(copy.runs.begin() + static_cast<std::ptrdiff_t>(i), copy.runs.begin() + static_cast<std::ptrdiff_t>(j));
      std::vector<double> before;
      for (const udm::TextRun& r : stretch) before.push_back(x(r));
      sort_inline_items_by_placement(stretch, x);
      // Compares offsets rather than runs, so swapping two members with equal offsets does not
      // count as a change.
      for (size_t k = 0; k < stretch.size(); ++k) changed = changed || x(stretch[k]) != before[k];
      std::move(stretch.begin(), stretch.end(), copy.runs.begin() + static_cast<std::ptrdiff_t>(i));
      i = j;
    }
    if (changed) source = &reordered.emplace(std::move(copy));
  }
  std::optional<ParagraphRunsScope> reordered_runs;
  // Declared after the reordered paragraph it refers to, so it is destroyed first, and it stays
  // active until all runs are written.
  if (reordered) reordered_runs.emplace(ctx, *reordered);
  const std::vector<udm::TextRun>& runs = source->runs;
  std::optional<FramesById> by_id;  // the frames of each object, gathered at the first that asks
  for (size_t i = 0; i < runs.size();) {
    const udm::TextRun& run = runs[i];
    const udm::content::Frame* f = frame_item(run);
    // 3. Ordinary runs, with the drawings placed inside them.
    if (ctx.in_text_box || !f || !f->frame || !f->frame->geometry) {
      // Most writes have no such drawings: the key, a copy of the paragraph's id, is not made.
      auto fragments = ctx.wrap_anchor_fragments.empty() ? ctx.wrap_anchor_fragments.end()
                                                         : ctx.wrap_anchor_fragments.find({paragraph.id, i});
      if (fragments == ctx.wrap_anchor_fragments.end()) {
        write_inlines(xml, ctx, *source, run);
      } else {
        // The fragments are moved out first because erase destroys the entry. Removing it means
        // they are written once.
        auto taken = std::move(fragments->second);
        ctx.wrap_anchor_fragments.erase(fragments);
        write_with_fragments(xml, ctx, *source, run, std::move(taken));
      }
      ++i;
      continue;
    }
    // 4. An anchored object: this run and the following members of the same object.
    std::vector<Member> members;
    // The run at i always passes the test, so members is never empty and j ends beyond i, which
    // keeps the outer loop advancing.
    size_t j = i;
    for (; j < runs.size(); ++j) {
      const udm::content::Frame* g = frame_item(runs[j]);
      if (!g || !g->frame || !g->frame->geometry || g->id != f->id) break;
      Member m{*g->frame, {}};
      if (auto it = ctx.frame_content.find(g->id + "/" + g->story.value_or("")); it != ctx.frame_content.end()) {
        // The story is moved, not copied, and its entry erased; from here the member is its only
        // holder.
        m.blocks = std::move(it->second);
        ctx.frame_content.erase(it);
      }
      members.push_back(std::move(m));
    }
    const bool is_inline = f->anchored_position == "InlinePosition";
    // Any rotation above 0.01 degrees or any mirroring, of a member or of the group, rules out the
    // plain text form, since character shading cannot be turned.
    const bool turned = std::any_of(members.begin(), members.end(), [](const Member& m) {
      const udm::AnchorPlacement& g = *m.frame.geometry;
      return std::fabs(g.rotation_deg) > 0.01 || std::fabs(g.group_rotation_deg) > 0.01 || g.flip_h || g.group_mirrored;
    });
    bool as_text = false;
    if (is_inline && !turned && members.size() == 2 && !ctx.page_mode && !ctx.in_text_box && !ctx.in_header_footer) {
      // Gathered from all runs of the paragraph once, then reused for later objects.
      if (!by_id) by_id = frames_by_id(runs);
      as_text = write_text_on_shape(xml, ctx, (*by_id)[f->id], members);
    }
    // write_text_on_shape only reads the members, so their stories are still complete here when it
    // declines.
    if (!as_text) write_group(xml, ctx, members);
    i = j;
  }
}

}  // namespace docx::body
