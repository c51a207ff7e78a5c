// The document part and the story writer: sections, block lists, vertical stories, picture
// paragraphs, header and footer parts.
#include "docx/package/body.h"

#include <algorithm>

#include "context/package_uris.h"
#include "docx/drawings/anchor.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_grid.h"
#include "docx/pages/flow_objects.h"
#include "docx/pages/pages.h"
#include "docx/package/parts.h"
#include "docx/drawings/shape_pic.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "images/media.h"
#include "images/shape_color.h"
#include "context/util.h"

namespace docx::body {

// The whole paragraph is about one point high: an exact line of 20 twentieths of a point and a
// font size of 2 half-points. write_blocks puts it between two tables, because Word joins tables
// that follow each other with no paragraph between them. The font size sits in the paragraph's own
// mark, since there is no run to carry it.
void write_spacer_paragraph(Xml& xml) {
  xml.open("w:p").open("w:pPr");
  xml.empty("w:spacing", {{"w:before", "0"}, {"w:after", "0"}, {"w:line", "20"}, {"w:lineRule", "exact"}});
  xml.open("w:rPr").empty("w:sz", {{"w:val", "2"}}).empty("w:szCs", {{"w:val", "2"}}).close("w:rPr");
  xml.close("w:pPr").close("w:p");
}

// A missing property, a property that is not a string and any other spelling all count as
// horizontal, so callers need no check of their own.
bool is_vertical_story(const udm::BlockMeta& meta) {
  const udm::PropertyValue* v = meta.ext.get("orientation");
  const std::string* s = v ? v->as_string() : nullptr;
  return s && *s == "Vertical";
}

// The paragraph carries no properties, so the alignment and the space before that a caller wanted
// for the picture are not kept when this takes its place.
void write_image_placeholder_para(Xml& xml, std::string_view name) {
  std::string text = "[image: ";
  text += name;
  text += "]";
  xml.open("w:p").open("w:r").open("w:t", {{"xml:space", "preserve"}}).text(text).close("w:t").close("w:r").close("w:p");
}

// Ends in one of two ways, a drawing or a placeholder, and writes exactly one paragraph in both.
// The list walk relies on this: it treats a picture block as something that separates two tables.
void write_picture_paragraph(Xml& xml, Ctx& ctx, const udm::ImageBlock& block, std::optional<std::string_view> jc,
                             double space_before) {
  // These resets come before the early returns, so a placeholder cuts the link to the preceding
  // text paragraph just as a real picture does.
  ctx.prev_leading.reset();
  ctx.box_start = false;
  const udm::ImageRef& pic = block.image;
  if (ctx.in_header_footer) {
    ctx.push_diagnostic(DiagLevel::Info, "DOCX009", "image " + pic.file_name + " inside header/footer written as placeholder");
    write_image_placeholder_para(xml, pic.file_name);
    return;
  }
  // A failed registration is reported and replaced, never passed on, so one bad picture does not
  // stop the document. The missing converter has its own code and message because the user can
  // cure it by installing a program, while the other errors concern the picture itself.
  auto rel = register_image(ctx, pic);
  if (!rel) {
    if (rel.error().kind == images::MediaError::Kind::ConverterUnavailable)
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX011",
                          "image " + rel.error().text + "; placeholder written (install ImageMagick: see README)");
    else
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX008", "image " + rel.error().text + "; placeholder written");
    write_image_placeholder_para(xml, pic.file_name);
    return;
  }
  // The number is taken only after the picture is registered, so placeholders use none up.
  // Counting on in the context keeps the ids of these drawings different from one another.
  const uint32_t id = ++ctx.drawing_ids;
  xml.open("w:p");
  long long before = twips(space_before);
  // The properties element is opened only when it will hold something. The spacing must come
  // before the alignment, as the schema fixes the order of the children of w:pPr.
  if (before >= 1 || jc) {
    xml.open("w:pPr");
    if (before > 0) xml.empty("w:spacing", {{"w:before", num(before)}});
    if (jc) xml.empty("w:jc", {{"w:val", *jc}});
    xml.close("w:pPr");
  }
  xml.open("w:r");
  note_blend_mode(ctx, block.name, pic.blend_mode);
  PicLook look;
  look.line = pic_line(ctx, pic.stroke);
  // The crop is looked up by the registered relation, so it can only be asked for after
  // register_image has succeeded.
  look.crop = ctx.media.crop_of(*rel, pic);
  look.xfrm = flip_attrs(pic);
  look.round_pt = pic.corner_radius_pt;
  look.clip = pic.clip;
  look.alpha_pct = pic.opacity_pct;
  write_drawing(xml, *rel, id, pic.file_name, pic.width_pt, pic.height_pt, look);
  xml.close("w:r").close("w:p");
}

namespace {

// Writes the vertical blocks of one story from `first` as a borderless one-cell table whose text
// runs top to bottom; gives the index after the last block written.
size_t write_vertical_story(Xml& xml, Ctx& ctx, const std::vector<udm::Block>& blocks, size_t first) {
  const std::optional<std::string>& story = blocks[first].meta().story;
  // The search starts one past the first block, so the result is larger than `first` even for a
  // single block and the caller's walk moves on. Blocks that both lack a story compare equal and
  // are grouped together.
  size_t end = first + 1;
  while (end < blocks.size() && is_vertical_story(blocks[end]) && blocks[end].meta().story == story) ++end;
  // The blocks are copied into a list of their own because write_blocks works on a whole vector,
  // not on a range.
  std::vector<udm::Block> group(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                blocks.begin() + static_cast<std::ptrdiff_t>(end));

  // The fallback width of 5760 twentieths of a point is 288 pt, or 4 inches. A height of 0 means
  // unknown, and then no row height is written at all.
  long long width = 5760, height = 0;
  bool at_least = false;
  const udm::PropertyMap& ext = blocks[first].meta().ext;
  if (const udm::PropertyValue* v = ext.get("bbox")) {
    const udm::PropertyValue::List* list = v->as_list();
    if (list && list->size() == 4) {
      // The third and fourth entries of the box are used as width and height. A width that rounds
      // to nothing leaves the fallback in place, while the height needs no such test here because
      // it is checked before the row is written.
      if (auto w = (*list)[2].as_f64(); w && twips(*w) > 0) width = twips(*w);
      if (auto h = (*list)[3].as_f64()) height = twips(*h);
    }
  }
  // A story threaded through several frames takes the frames of its first page side by side, and
  // the row grows with the text instead of cutting it at the first frame's size.
  if (const udm::PropertyValue* v = ext.get("frames"); v && v->as_list() && v->as_list()->size() >= 2) {
    // The page of the first usable entry; later entries on other pages do not count. Frames of 100
    // and 120 pt on that page, with heights of 300 and 280, give a width of 220 and a height of
    // 300, whatever frames follow on the next page.
    std::optional<double> page;
    double w = 0, h = 0;
    for (const udm::PropertyValue& entry : *v->as_list()) {
      const udm::PropertyMap* m = entry.as_map();
      const udm::PropertyValue* box = m ? m->get("bbox") : nullptr;
      const udm::PropertyValue* index = m ? m->get("page_index") : nullptr;
      // An entry without a four-number box or a page index is passed over instead of ending the
      // search. If none is usable, `page` stays empty and the size from the story's own box is
      // kept.
      if (!box || !box->as_list() || box->as_list()->size() != 4 || !index || !index->as_f64()) continue;
      if (!page) page = index->as_f64();
      if (*index->as_f64() != *page) continue;
      w += (*box->as_list())[2].as_f64().value_or(0);
      h = std::max(h, (*box->as_list())[3].as_f64().value_or(0));
    }
    if (page) {
      // The summed widths can exceed the text area, so they are capped at its width. The height is
      // replaced even when it comes out as 0, which leaves the row without a height rule.
      w = std::min(w, default_text_width(ctx.doc, ctx.page_mode));
      if (twips(w) > 0) width = twips(w);
      height = twips(h);
      at_least = true;
    }
  }
  ctx.push_diagnostic(DiagLevel::Info, "DOCX012",
                      "vertical story " + story.value_or("?") + " written as a borderless table cell with textDirection=tbRl");
  std::string w = num(width);
  xml.open("w:tbl").open("w:tblPr").empty("w:tblW", {{"w:w", w}, {"w:type", "dxa"}});
  xml.open("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
    xml.empty(side, {{"w:val", "none"}, {"w:sz", "0"}, {"w:space", "0"}, {"w:color", "auto"}});
  xml.close("w:tblBorders").empty("w:tblLayout", {{"w:type", "fixed"}}).close("w:tblPr");
  xml.open("w:tblGrid").empty("w:gridCol", {{"w:w", w}}).close("w:tblGrid");
  xml.open("w:tr");
  // An exact height cuts off text that does not fit, so it is used only for a story in a single
  // frame. With several frames the height is a minimum and the row can grow.
  if (height > 0)
    xml.open("w:trPr").empty("w:trHeight", {{"w:val", num(height)}, {"w:hRule", at_least ? "atLeast" : "exact"}}).close("w:trPr");
  xml.open("w:tc").open("w:tcPr").empty("w:tcW", {{"w:w", w}, {"w:type", "dxa"}});
  xml.empty("w:textDirection", {{"w:val", "tbRl"}}).close("w:tcPr");
  // The flag is saved and put back, not just cleared, because the surrounding text may itself be
  // in a cell. Passing `nested` as true does two things: the vertical blocks are not taken for a
  // new vertical story, which would recurse without end, and the cell is closed with a paragraph
  // where it needs one.
  bool saved = ctx.in_cell;
  ctx.in_cell = true;
  write_blocks(xml, ctx, group, true);
  ctx.in_cell = saved;
  xml.close("w:tc").close("w:tr").close("w:tbl");
  return end;
}


}  // namespace

// ---- text-frame backdrops --------------------------------------------------------------------

FramesById frames_by_id(const std::vector<udm::TextRun>& runs) {
  // The lists hold pointers into `runs`, so the result may only be used while that vector lives
  // and is not changed. Frames keep their run order, and a frame run without content is left out.
  FramesById out;
  for (const udm::TextRun& r : runs)
    if (const auto* f = std::get_if<udm::content::Frame>(&r.content); f && f->frame) out[f->id].push_back(&*f->frame);
  return out;
}

// Finds for each text frame of one object the painted shape that lies behind it. It is all or
// nothing: a picture among the items, a text frame without geometry or one with no shape under its
// centre gives no result, so callers never see a half-filled map. The result is keyed by the
// second part of the text frame's name.
std::optional<std::unordered_map<std::string, udm::FrameContent>> text_frame_backdrops(
    const std::vector<const udm::FrameContent*>& items) {
  if (items.empty() || std::none_of(items.begin(), items.end(), [](const udm::FrameContent* f) { return f->kind == 0; }) ||
      std::any_of(items.begin(), items.end(), [](const udm::FrameContent* f) { return f->kind == 1; }))
    return std::nullopt;
  // A shape without paths does not count as closed. The explicit test is needed because none_of is
  // true for an empty list.
  auto closed = [](const udm::VectorShape& s) {
    return !s.paths.empty() && std::none_of(s.paths.begin(), s.paths.end(), [](const udm::ShapePath& p) { return p.open; });
  };
  // A stroke colour alone is not enough: with a weight of 0 the shape shows nothing and cannot
  // serve as a box.
  auto painted = [](const udm::VectorShape& s) { return s.fill || s.fill_gradient || (s.stroke && s.stroke_weight_pt > 0); };
  std::vector<const udm::FrameContent*> shapes;
  // Requiring exactly one shape is what allows the code below to use shapes.front() as the whole
  // look of the frame.
  for (const udm::FrameContent* f : items)
    if (f->kind == 2 && f->shapes.size() == 1 && painted(f->shapes.front()) && closed(f->shapes.front())) shapes.push_back(f);
  const size_t text_frames = std::count_if(items.begin(), items.end(), [](const udm::FrameContent* f) { return f->kind == 0; });
  std::unordered_map<std::string, udm::FrameContent> out;
  for (const udm::FrameContent* t : items) {
    if (t->kind != 0) continue;
    if (!t->geometry) return std::nullopt;
    // Only the centre of the text frame must lie on the shape, edges included, so text may stick
    // out of its box a little. A frame at (10, 10) of 100 by 20 has its centre at (60, 20), which
    // a shape at (0, 0) of 120 by 40 contains.
    const double cx = t->geometry->offset[0] + t->width() * 0.5, cy = t->geometry->offset[1] + t->height() * 0.5;
    std::vector<const udm::FrameContent*> under;
    for (const udm::FrameContent* s : shapes) {
      if (!s->geometry) continue;
      const double x = s->geometry->offset[0], y = s->geometry->offset[1];
      if (cx >= x && cx <= x + s->width() && cy >= y && cy <= y + s->height()) under.push_back(s);
    }
    if (under.empty()) return std::nullopt;
    auto area = [](const udm::FrameContent* f) { return total_order_key(f->width() * f->height()); };
    const udm::FrameContent* chosen = under.front();
    for (const udm::FrameContent* s : under) {
      // With a single text frame the largest shape wins, and of equal ones the last. With several
      // text frames each takes the smallest shape under it, and of equal ones the first, so that
      // one large panel behind all of them does not displace the box of each.
      if (text_frames == 1 ? area(s) >= area(chosen) : area(s) < area(chosen)) chosen = s;
    }
    udm::FrameContent copy = *chosen;
    udm::VectorShape& shape = copy.shapes.front();
    // A shape with only an outline borrows its fill from the largest solid-filled shape under the
    // same point. Tint and RGB value are copied along, as they belong to that fill. A gradient is
    // not borrowed, and without a filled shape the copy stays an outline.
    if (!shape.fill && !shape.fill_gradient) {
      const udm::FrameContent* filled = nullptr;
      for (const udm::FrameContent* s : under)
        if (s->shapes.front().fill && (!filled || area(s) >= area(filled))) filled = s;
      if (filled) {
        shape.fill = filled->shapes.front().fill;
        shape.fill_tint = filled->shapes.front().fill_tint;
        shape.fill_rgb = filled->shapes.front().fill_rgb;
      }
    }
    out.insert_or_assign(t->name_parts.second, std::move(copy));
  }
  return out;
}

// ---- inline frames as one-cell tables -------------------------------------------------------

std::optional<std::pair<std::string, const udm::content::Frame*>> lone_inline_frame(const udm::Paragraph& paragraph) {
  // Finds the paragraph that is nothing but one inline text frame. The key it gives, such as
  // "u12/u34" for frame u12 and story u34, has the same form as the keys under which
  // register_anchored_frames files the contents, so the caller can look them up directly. List
  // paragraphs are refused, whatever they hold.
  if (paragraph.list) return std::nullopt;
  const udm::content::Frame* kept = nullptr;
  for (const udm::TextRun& run : paragraph.runs) {
    if (const auto* t = std::get_if<udm::content::Text>(&run.content)) {
      if (!support::trim_white_space(t->text).empty()) return std::nullopt;
      continue;
    }
    const auto* f = std::get_if<udm::content::Frame>(&run.content);
    // A run that is neither text nor frame leaves `f` null and ends here too. A second frame also
    // refuses the paragraph, as do a frame without a story and one with a geometry of its own.
    if (!f || kept || !f->story || !f->frame || f->anchored_position != "InlinePosition" || f->frame->kind != 0 ||
        f->frame->geometry)
      return std::nullopt;
    kept = f;
  }
  if (!kept) return std::nullopt;
  // The pointer leads into the paragraph that was passed in, so it must not outlive that
  // paragraph.
  return std::pair{kept->id + "/" + *kept->story, kept};
}

// Turns the blocks hosted by one paragraph into an ordinary list. register_anchored_frames skips
// paragraphs that still carry "anchored_in", so without this step frames inside these blocks would
// not be filed when the blocks are written. Blocks hosted by another paragraph keep their
// property, which still says where they belong.
std::vector<udm::Block> strip_anchored_in(std::vector<udm::Block> blocks, const udm::Paragraph& host) {
  for (udm::Block& b : blocks)
    if (b.meta().ext.text("anchored_in") == host.id) b.meta().ext.remove("anchored_in");
  return blocks;
}

// Writes an inline text frame as a table of one cell, with the frame's colours, insets and
// vertical alignment moved to cell properties. The children of w:tcPr are written in the order the
// schema demands: width, borders, shading, margins, vertical alignment.
void write_frame_cell_table(Xml& xml, Ctx& ctx, const udm::FrameContent& frame, const std::vector<udm::Block>& blocks) {
  const long long w = std::max<long long>(column_twips(frame.width()), 1);
  ++ctx.flow_counters.one_cell_tables;
  auto paints = [](const udm::TextFramePrefs* p) { return p && (p->fill_color || (p->stroke_color && p->stroke_weight > 0)); };
  const udm::TextFramePrefs* own = frame.text_frame ? &*frame.text_frame : nullptr;
  const udm::TextFramePrefs* under = frame.container ? &*frame.container : nullptr;
  // The frame's own paint wins, then that of the container around it. The two are not mixed: a
  // frame with only a fill does not take the container's stroke.
  const udm::TextFramePrefs* source = paints(own) ? own : paints(under) ? under : nullptr;
  // When neither paints, the frame's own settings are still examined, so that a shadow or rounded
  // corners that are lost get counted.
  const udm::TextFramePrefs* examined = source ? source : own;
  auto gradient = [](const std::optional<std::string>& s) { return s && s->starts_with("Gradient/"); };
  if (examined && (gradient(examined->fill_color) || gradient(examined->stroke_color) || examined->corners ||
                   examined->drop_shadow || examined->stroke_type))
    ++ctx.flow_counters.one_cell_approximated;
  std::optional<std::string> fill, stroke;
  long long sz = 2;
  if (source && source->fill_color && !gradient(source->fill_color)) fill = swatch_hex(ctx, *source->fill_color, source->fill_tint);
  if (source && source->stroke_weight > 0 && source->stroke_color && !gradient(source->stroke_color)) {
    stroke = swatch_hex(ctx, *source->stroke_color, source->stroke_tint);
    // Border widths are given in eighths of a point. A stroke of 1 pt becomes 8, hairlines below 3
    // eighths become 2, the smallest width the format takes, and a stroke of 20 pt gives 160 and
    // is capped at 96.
    long long e = support::round_half_away<long long>(source->stroke_weight * 8);
    sz = e < 3 ? 2 : std::min<long long>(e, 96);
  }
  // The insets always come from the frame itself, even when the colours come from its container.
  const std::array<double, 4> inset = own ? own->inset : std::array<double, 4>{};
  xml.open("w:tbl").open("w:tblPr").empty("w:tblW", {{"w:w", num(w)}, {"w:type", "dxa"}});
  xml.empty("w:tblLayout", {{"w:type", "fixed"}}).close("w:tblPr");
  xml.open("w:tblGrid").empty("w:gridCol", {{"w:w", num(w)}}).close("w:tblGrid");
  xml.open("w:tr").open("w:trPr");
  // The cell margins add the top and bottom insets again, so they are taken off the row height
  // first. A frame 50 pt high with 5 pt insets asks for 40 pt. Insets larger than the frame give
  // 0, and as the height is a minimum the row still grows with its text.
  xml.empty("w:trHeight", {{"w:val", num(twips(std::max(frame.height() - inset[0] - inset[2], 0.0)))}, {"w:hRule", "atLeast"}});
  xml.close("w:trPr").open("w:tc").open("w:tcPr").empty("w:tcW", {{"w:w", num(w)}, {"w:type", "dxa"}}).open("w:tcBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right"}) {
    if (stroke) xml.empty(side, {{"w:val", "single"}, {"w:sz", num(sz)}, {"w:space", "0"}, {"w:color", *stroke}});
    else xml.empty(side, {{"w:val", "nil"}});
  }
  xml.close("w:tcBorders");
  if (fill) xml.empty("w:shd", {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", *fill}});
  xml.open("w:tcMar");
  // The order must match that of the inset array, which holds top, left, bottom and right.
  const char* sides[] = {"w:top", "w:left", "w:bottom", "w:right"};
  for (size_t i = 0; i < 4; ++i) xml.empty(sides[i], {{"w:w", num(unsigned_twips(inset[i]))}, {"w:type", "dxa"}});
  xml.close("w:tcMar");
  if (own && own->vertical_justification == "CenterAlign") xml.empty("w:vAlign", {{"w:val", "center"}});
  else if (own && own->vertical_justification == "BottomAlign") xml.empty("w:vAlign", {{"w:val", "bottom"}});
  xml.close("w:tcPr");
  // While in_frame_cell is set, write_blocks does not turn a lone inline frame into a further
  // table inside this one. The three flags get their former values back afterwards, since frame
  // cells can stand inside other cells.
  bool saved_cell = std::exchange(ctx.in_cell, true), saved_frame = std::exchange(ctx.in_frame_cell, true);
  bool saved_bare = std::exchange(ctx.in_bare_grid_cell, false);
  write_blocks(xml, ctx, blocks, true);
  ctx.in_bare_grid_cell = saved_bare;
  ctx.in_cell = saved_cell;
  ctx.in_frame_cell = saved_frame;
  xml.close("w:tc").close("w:tr").close("w:tbl");
}

// ---- paragraph split ------------------------------------------------------------------------

std::optional<std::pair<udm::Paragraph, udm::Paragraph>> split_paragraph_at(const udm::Paragraph& paragraph, size_t run,
                                                                           size_t offset) {
  // Cuts a paragraph in two inside one text run. It gives nothing when the run does not exist,
  // holds math or is not text, or when the offset reaches the end of the text, because the second
  // half must have something to show.
  if (run >= paragraph.runs.size() || !paragraph.runs[run].math.empty()) return std::nullopt;
  const auto* text = std::get_if<udm::content::Text>(&paragraph.runs[run].content);
  if (!text) return std::nullopt;
  size_t pos = 0;
  // The offset counts characters while the text is UTF-8, so the byte position is found by
  // decoding. In "naïve" an offset of 3 gives byte 4, as the ï takes two bytes, and the halves are
  // "naï" and "ve".
  for (size_t k = 0; k < offset; ++k) {
    if (pos >= text->text.size()) return std::nullopt;
    support::decode_utf8(text->text, pos);
  }
  if (pos >= text->text.size()) return std::nullopt;
  udm::Paragraph first = paragraph, second = paragraph;
  // Both halves start as full copies and so keep the id and the attributes of the paragraph.
  // `text` still points into the untouched original, so changing the copies does not disturb the
  // two substrings.
  first.runs.resize(run + 1);
  first.runs[run].content = udm::content::Text{text->text.substr(0, pos)};
  // The space after belongs to the end of the paragraph, and the space before and first-line
  // indent to its start. Clearing them at the cut stops the second half from looking like a new
  // paragraph.
  first.attrs.insert("SpaceAfter", 0.0);
  second.runs.erase(second.runs.begin(), second.runs.begin() + static_cast<std::ptrdiff_t>(run));
  second.runs.front().content = udm::content::Text{text->text.substr(pos)};
  second.attrs.insert("SpaceBefore", 0.0);
  second.attrs.insert("FirstLineIndent", 0.0);
  return std::pair{std::move(first), std::move(second)};
}

namespace {

// ---- anchored frame contents ----------------------------------------------------------------

// Files the blocks of every frame anchored in a host paragraph of the list under the frame's
// key, and marks them consumed.
void register_anchored_frames(Ctx& ctx, const std::vector<udm::Block>& blocks, const AnchoredMap& anchored,
                              std::unordered_set<size_t>& consumed) {
  if (anchored.empty()) return;
  for (const udm::Block& block : blocks) {
    const udm::Paragraph* p = block.paragraph();
    // A paragraph that is itself anchored elsewhere is not treated as a host here. Its own frames
    // have their turn when the list it belongs to is written and the property has been removed.
    if (!p || p->meta.ext.contains("anchored_in")) continue;
    auto hosted = anchored.find(p->id);
    if (hosted == anchored.end()) continue;
    // The hosted blocks of each story and each picture, found once: the first frame that shows
    // them takes them, and the frames after it find them taken.
    std::unordered_map<std::string, std::vector<size_t>> by_story, by_picture;
    for (size_t i : hosted->second) {
      const udm::Block& b = blocks[i];
      if (const udm::ImageBlock* image = b.image()) by_picture[image->name].push_back(i);
      else if (b.meta().story) by_story[*b.meta().story].push_back(i);
    }
    std::vector<std::pair<std::string, std::vector<udm::Block>>> kept;
    for (const udm::TextRun& run : p->runs) {
      const auto* f = std::get_if<udm::content::Frame>(&run.content);
      if (!f || !f->frame) continue;
      std::vector<size_t> selected;
      // A frame with a story looks for text blocks, one without for pictures that bear the frame's
      // id as their name.
      auto& index = f->story ? by_story : by_picture;
      if (auto it = index.find(f->story ? *f->story : f->id); it != index.end()) {
        selected = std::move(it->second);
        index.erase(it);
      }
      // An entry is made even when nothing was selected, so a frame that shows an already taken
      // story still has a key of its own. A frame without a story gets a key that ends in the
      // slash.
      kept.emplace_back(f->id + "/" + f->story.value_or(""), collect_block_tree(blocks, anchored, std::move(selected), consumed));
    }
    for (auto& [key, content] : kept) ctx.frame_content.insert_or_assign(std::move(key), std::move(content));
  }
}

// ---- text-box anchors in page mode ----------------------------------------------------------

void file_text_box_anchors(Ctx& ctx, const std::vector<udm::Block>& blocks, const AnchoredMap& anchored,
                           std::unordered_set<size_t>& consumed) {
  // The text-box counterpart of register_anchored_frames, and stricter: it files a single
  // paragraph or a single picture for a frame. Whatever does not meet the conditions is not marked
  // consumed, so the walk in write_blocks still writes it as a block of its own.
  std::unordered_map<std::string, std::string> host;  // paragraph id -> its anchored_in
  for (const udm::Block& b : blocks)
    if (const udm::Paragraph* p = b.paragraph())
      if (auto in = p->meta.ext.text("anchored_in")) host.emplace(p->id, std::string(*in));
  // Counts how many hosts lie above a paragraph by following the chain of ids. A paragraph that is
  // not anchored has depth 0. The limit of 17 steps ends the walk when the ids form a circle.
  auto depth = [&](const udm::Block& b) {
    const udm::Paragraph* p = b.paragraph();
    if (!p || host.empty()) return 0;
    int d = 0;
    std::string at = p->id;
    while (d < 17) {
      auto it = host.find(at);
      if (it == host.end()) break;
      at = it->second;
      ++d;
    }
    return d;
  };
  std::vector<size_t> order(blocks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<int> depths(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) depths[i] = depth(blocks[i]);
  // The deepest paragraphs come first, because a story is accepted further down only if everything
  // anchored in it has already been consumed. The stable sort keeps document order among
  // paragraphs of equal depth.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depths[a] > depths[b]; });
  for (size_t index : order) {
    const udm::Paragraph* p = blocks[index].paragraph();
    if (!p) continue;
    auto hosted = anchored.find(p->id);
    if (hosted == anchored.end()) continue;
    // What the frames ask of the paragraph, found once for all of them: the hosted blocks of each
    // story and picture, and the frames of each object.
    std::unordered_map<std::string_view, std::vector<size_t>> by_story, by_picture;
    // Unlike in register_anchored_frames, a picture that has a story is listed under both. It then
    // counts towards the blocks of that story, which therefore no longer has exactly one.
    for (size_t i : hosted->second) {
      if (const udm::ImageBlock* img = blocks[i].image()) by_picture[img->name].push_back(i);
      if (const std::optional<std::string>& story = blocks[i].meta().story) by_story[*story].push_back(i);
    }
    std::optional<FramesById> by_id;
    // The objects whose backdrops were looked for, and whether they had them.
    std::unordered_map<std::string_view, bool> backdrops_found;
    for (const udm::TextRun& run : p->runs) {
      const auto* f = std::get_if<udm::content::Frame>(&run.content);
      if (!f || !f->frame) continue;
      const udm::FrameContent& fc = *f->frame;
      const bool placed = fc.geometry.has_value();
      auto object_frames = [&]() -> const std::vector<const udm::FrameContent*>& {
        // The index of frames by id is built when first asked for, so paragraphs with only simple
        // frames do not pay for it.
        if (!by_id) by_id = frames_by_id(p->runs);
        return (*by_id)[f->id];
      };
      auto same_id = [&](auto test) {
        std::vector<const udm::FrameContent*> out;
        for (const udm::FrameContent* g : object_frames())
          if (g->geometry && test(*g)) out.push_back(g);
        return out;
      };
      // Lookups that find nothing return a reference to this list. It is static so that the
      // reference stays valid after the lambda has returned.
      static const std::vector<size_t> kNone;
      auto hosted_of = [&](auto& index, const std::string& key) -> const std::vector<size_t>& {
        auto it = index.find(key);
        return it == index.end() ? kNone : it->second;
      };
      if (!f->story) {
        if (f->anchored_position != "InlinePosition" || fc.kind != 1) continue;
        // An object with several placed pictures cannot be matched to one block, so it is left
        // alone. The frame itself is among those counted, hence the comparison with 1.
        if (placed && same_id([](const udm::FrameContent& g) { return g.kind == 1; }).size() != 1) continue;
        const std::vector<size_t>& matches = hosted_of(by_picture, f->id);
        // Exactly one unused picture block must belong to the frame. With two of the same name
        // there is no telling which one the frame shows, and both stay in the list.
        if (matches.size() != 1 || consumed.contains(matches.front())) continue;
        consumed.insert(matches.front());
        ctx.frame_pictures.insert_or_assign(f->id + "/", *blocks[matches.front()].image());
        // A placed picture whose object has no painted shape is noted as bare. A shape with a
        // stroke of weight 0 counts as unpainted here, as it does in text_frame_backdrops.
        if (placed) {
          auto painted_shapes = same_id([](const udm::FrameContent& g) {
            return g.kind == 2 && std::any_of(g.shapes.begin(), g.shapes.end(), [](const udm::VectorShape& s) {
                     return s.fill || s.fill_gradient || (s.stroke && s.stroke_weight_pt > 0);
                   });
          });
          if (painted_shapes.empty()) ctx.bare_picture_groups.insert(f->id);
        }
        continue;
      }
      if (fc.kind != 0) continue;
      // Beside inline frames, an anchored frame is accepted only when its horizontal position is
      // measured from the anchor itself.
      bool anchored_here = f->anchored_position == "Anchored" && fc.anchor && fc.anchor->horizontal_reference_point == "AnchorLocation";
      if (f->anchored_position != "InlinePosition" && !anchored_here) continue;
      if (placed) {
        if (f->anchored_position != "InlinePosition") continue;
        // The object's other frames file the same members: its backdrops are looked for once.
        auto [found, first] = backdrops_found.try_emplace(f->id, false);
        // A failed search is remembered as well: the entry was made with false, so the object's
        // other frames are turned away without searching again.
        if (first) {
          auto backdrops = text_frame_backdrops(object_frames());
          found->second = backdrops.has_value();
          if (backdrops) {
            // The shapes behind the frames are filed under their own names too: they become the
            // frames' box styles and are not drawn apart.
            std::unordered_map<std::string, udm::FrameContent> members = *backdrops;
            // try_emplace leaves the entries of the text frames as they are when a shape has the
            // same name as one of them.
            for (const auto& [name, shape] : *backdrops) members.try_emplace(shape.name_parts.second, shape);
            ctx.group_members.insert_or_assign(f->id, std::move(members));
          }
        }
        if (!found->second) continue;
      }
      const std::vector<size_t>& matches = hosted_of(by_story, *f->story);
      if (matches.size() != 1) continue;
      const udm::Paragraph* story = blocks[matches.front()].paragraph();
      if (!story || consumed.contains(matches.front())) continue;
      // A story whose own anchored blocks are not all taken is left in the list. If it were filed
      // as a single paragraph, those blocks would be written apart from the text that holds them.
      if (auto own = anchored.find(story->id); own != anchored.end())
        if (!std::all_of(own->second.begin(), own->second.end(), [&](size_t i) { return consumed.contains(i); })) continue;
      consumed.insert(matches.front());
      ctx.frame_paragraphs.insert_or_assign(f->id + "/" + *f->story, *story);
    }
  }
}

// ---- pictures beside text in text boxes -----------------------------------------------------

bool white_space_run(const udm::TextRun& run) {
  // Empty text counts as white space. Frames and other special contents do not, so callers that
  // want to pass over them test for those separately.
  const auto* t = std::get_if<udm::content::Text>(&run.content);
  return t && support::trim_white_space(t->text).empty();
}

// The picture's offset below the line that anchors it, in a paragraph of the given leading.
double anchored_vertical_offset(const udm::Document& document, const udm::Paragraph& paragraph,
                                const udm::AnchorSettings& settings, bool after_line, std::optional<double> para_leading) {
  // The baseline is taken to lie 0.8 of the leading below the top of the line, and the em box from
  // 0.88 of the size above it to 0.12 below. With a size of 10 and a leading of 12 the baseline is
  // at 9.6, the top of the em box at 0.8 and its bottom at 10.8. Without a size 12 is assumed, and
  // without a leading 1.2 times the size.
  const AttrView attrs = paragraph_view(document, paragraph);
  double size = attr_number(attrs, "PointSize").value_or(12);
  double leading = para_leading.value_or(1.2 * size);
  if (!settings.vertical_reference_point) return 0;
  const std::string& ref = *settings.vertical_reference_point;
  double base = 0.8 * leading;
  if (ref == "EmboxTop") base += -0.88 * size;
  else if (ref == "EmboxMiddle") base += -0.38 * size;
  else if (ref == "EmboxBottom") base += 0.12 * size;
  else if (ref != "LineBaseline") return 0;
  // When the picture's frame ends the preceding paragraph, the text beside the picture starts
  // below that line, so one leading is taken off and the result can be negative.
  return base + settings.anchor_y_offset - (after_line ? leading : 0);
}

bool write_pictures_beside_text(Xml& xml, Ctx& ctx, const std::vector<udm::Block>& blocks,
                                const std::vector<udm::FrameContent>& pending) {
  // The caller must have checked that a text width is set. Every return of false comes before the
  // first write to `xml`, so the caller can then write the same blocks in the ordinary way.
  const double W = *ctx.text_width;
  // 1. The first eligible picture.
  struct Choice {
    size_t picture, first;
    const udm::FrameContent* frame;
    double y, extent;
    bool left;
  };
  std::optional<Choice> choice;
  // The frame runs that may place a picture, found once for all the pictures: per picture name
  // the first run that only frames and white space precede in its paragraph, and per paragraph
  // and name the first run that only they follow (a picture's frame ends the paragraph before it).
  struct FrameAt {
    size_t k, r;
    const udm::FrameContent* frame;
  };
  std::optional<std::unordered_map<std::string_view, FrameAt>> opening;
  std::map<std::pair<size_t, std::string_view>, FrameAt> closing;
  auto index_frames = [&] {
    opening.emplace();
    auto skippable = [](const udm::TextRun& run) {
      return std::holds_alternative<udm::content::Frame>(run.content) || white_space_run(run);
    };
    for (size_t k = 0; k < blocks.size(); ++k) {
      const udm::Paragraph* p = blocks[k].paragraph();
      if (!p) continue;
      const size_t n = p->runs.size();
      // For the runs frame, space, text, frame the first solid run is 1 past the space, at index
      // 2, and the solid part ends at 3. The first frame therefore opens the paragraph and the
      // last one closes it. In a paragraph of only frames and white space, each frame does both.
      size_t first_solid = 0, solid_end = n;
      while (first_solid < n && skippable(p->runs[first_solid])) ++first_solid;
      while (solid_end > 0 && skippable(p->runs[solid_end - 1])) --solid_end;
      for (size_t r = 0; r < n; ++r) {
        const auto* f = std::get_if<udm::content::Frame>(&p->runs[r].content);
        if (!f || !f->frame) continue;
        // try_emplace keeps the first run for a name, so a picture shown twice is placed by its
        // first frame.
        if (r <= first_solid) opening->try_emplace(f->frame->id, FrameAt{k, r, &*f->frame});
        if (r + 1 >= solid_end) closing.try_emplace({k, f->frame->id}, FrameAt{k, r, &*f->frame});
      }
    }
  };
  std::unordered_map<const udm::Paragraph*, std::optional<double>> leadings;  // measured once per paragraph
  for (size_t i = 0; i < blocks.size() && !choice; ++i) {
    const udm::ImageBlock* img = blocks[i].image();
    if (!img) continue;
    const udm::FrameContent* frame = nullptr;
    size_t first = 0;
    double y = 0;
    if (!opening) index_frames();
    const FrameAt* at = nullptr;
    bool starts = false;
    if (auto o = opening->find(img->name); o != opening->end()) at = &o->second, starts = true;
    // A frame that closes the paragraph just before the picture is taken only if it stands earlier
    // in the list than the opening one. When both are the same run, it stays an opening frame, and
    // that paragraph goes beside the picture.
    if (i > 0)
      if (auto c = closing.find({i - 1, img->name});
          c != closing.end() && (!at || std::pair{c->second.k, c->second.r} < std::pair{at->k, at->r}))
        at = &c->second, starts = false;
    if (at) {
      frame = at->frame;
      // An opening frame may lie in a paragraph ahead of the picture block, and then the text
      // beside the picture starts with that paragraph. A closing frame leaves its paragraph above
      // the table, and the text starts at the picture's own place.
      first = starts ? std::min(at->k, i) : i;
      if (frame->anchor) {
        const udm::Paragraph& p = *blocks[at->k].paragraph();
        auto [leading, fresh] = leadings.try_emplace(&p);
        if (fresh) leading->second = para_leading(ctx.doc, p);
        y = anchored_vertical_offset(ctx.doc, p, *frame->anchor, !starts, leading->second);
      }
    }
    // The paragraph that anchored the picture may already have been written by an earlier call.
    // Its objects were handed on, and they matter only for a picture that opens this list.
    if (!frame && i == 0)
      for (const udm::FrameContent& o : pending)
        if (o.id == img->name) {
          frame = &o;
          first = 0;
          y = 0;
          break;
        }
    if (!frame || !frame->anchor || frame->anchor->anchored_position != "Anchored" || frame->wrap_mode != 1) continue;
    const std::string h_ref = frame->anchor->horizontal_reference_point.value_or("");
    const std::string h_align = frame->anchor->horizontal_alignment.value_or("");
    if (h_ref != "ColumnEdge" && h_ref != "TextFrame") continue;
    if (h_align != "LeftAlign" && h_align != "RightAlign") continue;
    const bool left = h_align == "LeftAlign";
    double side = left ? frame->wrap_offsets[3] : frame->wrap_offsets[1];
    double extent = img->image.width_pt + std::max(side, 0.0);
    // A picture that takes more than three quarters of the width leaves too narrow a column for
    // text. With a width of 200 pt and an offset of 10, a picture of 140 passes at exactly 150,
    // while one of 145 is passed over and the search goes on.
    if (extent > 0.75 * W) continue;
    choice = Choice{i, first, frame, y, extent, left};
  }
  if (!choice) return false;
  const udm::ImageBlock& picture = *blocks[choice->picture].image();
  // The depth the text has to fill: the picture's height, the way down to it and the offset below
  // it. Negative offsets are ignored, but a negative start does shorten the depth.
  const double H = choice->y + picture.image.height_pt + std::max(choice->frame->wrap_offsets[2], 0.0);
  const double E = choice->extent;
  // 4. Candidates: the paragraphs that may stand beside the picture.
  std::vector<size_t> candidates;
  for (size_t i = choice->first; i < blocks.size(); ++i)
    if (i != choice->picture) candidates.push_back(i);
  // Only the unbroken row of paragraphs at the front can stand beside the picture. The first table
  // or further picture ends it and goes to the rest.
  size_t beside_count = 0;
  while (beside_count < candidates.size() && blocks[candidates[beside_count]].paragraph()) ++beside_count;
  if (beside_count == 0) return false;
  // 5. Copies without the indent that made room for the picture.
  const std::string key = choice->left ? "LeftIndent" : "RightIndent";
  std::vector<udm::Paragraph> copies;
  for (size_t k = 0; k < beside_count; ++k) {
    udm::Paragraph copy = *blocks[candidates[k]].paragraph();
    double x = attr_number(paragraph_view(ctx.doc, copy), key).value_or(0);
    // An indent at least as large as the picture's extent, with 2 pt of tolerance, is taken as the
    // room left for it and reduced by that extent. With an extent of 108, an indent of 110 becomes
    // 2, one of 107 becomes 0 and one of 50 is kept.
    if (x >= E - 2) copy.attrs.insert(key, std::max(x - E, 0.0));
    copies.push_back(std::move(copy));
  }
  std::vector<const udm::Paragraph*> refs;
  // The pointers lead into `copies`, which must not grow or be moved from until the overflow point
  // is known.
  for (const udm::Paragraph& c : copies) refs.push_back(&c);
  // 6. How much text stands beside the picture.
  OverflowPoint at = find_overflow_point(ctx.doc, refs, ctx.faces, W - E, H);
  std::vector<udm::Block> beside, rest;
  auto rest_from = [&](size_t k) {
    for (size_t j = k; j < candidates.size(); ++j) rest.push_back(blocks[candidates[j]]);
  };
  switch (at.kind) {
    case OverflowPoint::Kind::NoEstimate: return false;
    case OverflowPoint::Kind::Fits:
      for (udm::Paragraph& c : copies) beside.emplace_back(std::move(c));
      rest_from(beside_count);
      break;
    case OverflowPoint::Kind::AtParagraph:
      // If not even the first paragraph begins beside the picture, the table would have an empty
      // text cell, so the ordinary layout is used.
      if (at.paragraph == 0) return false;
      for (size_t k = 0; k < at.paragraph; ++k) beside.emplace_back(std::move(copies[k]));
      rest_from(at.paragraph);
      break;
    case OverflowPoint::Kind::InParagraph: {
      // The same cut is made twice. The upper half comes from the copy with the reduced indent,
      // for the narrow cell, and the lower half from the original paragraph, which keeps its own
      // indent once it runs below the table.
      auto split_copy = split_paragraph_at(copies[at.paragraph], at.run, at.offset);
      auto split_own = split_paragraph_at(*blocks[candidates[at.paragraph]].paragraph(), at.run, at.offset);
      if (!split_copy || !split_own) return false;
      for (size_t k = 0; k < at.paragraph; ++k) beside.emplace_back(std::move(copies[k]));
      beside.emplace_back(std::move(split_copy->first));
      rest.emplace_back(std::move(split_own->second));
      rest_from(at.paragraph + 1);
      break;
    }
  }
  // 7. The blocks before.
  if (choice->first > 0)
    write_blocks(xml, ctx, std::vector<udm::Block>(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(choice->first)), true);
  // 8. The table: the picture in one cell, the text beside it in the other.
  // Two columns of at most a page's width each: their sum stays within 32 bits.
  const long long P = std::max<long long>(column_twips(E), 1), T = std::max<long long>(column_twips(std::max(W - E, 1.0)), 1);
  // The picture stands in the first column when it is aligned left and in the second otherwise.
  // Both widths are at least 1, so neither column can vanish through rounding.
  const long long widths[2] = {choice->left ? P : T, choice->left ? T : P};
  xml.open("w:tbl").open("w:tblPr").empty("w:tblW", {{"w:w", num(P + T)}, {"w:type", "dxa"}}).open("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
    xml.empty(side, {{"w:val", "none"}, {"w:sz", "0"}, {"w:space", "0"}, {"w:color", "auto"}});
  xml.close("w:tblBorders").empty("w:tblLayout", {{"w:type", "fixed"}}).open("w:tblCellMar");
  // Word adds left and right cell margins by default, which would narrow the text column below the
  // width used for the estimate. Setting them to 0 keeps the two in agreement.
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right"}) xml.empty(side, {{"w:w", "0"}, {"w:type", "dxa"}});
  xml.close("w:tblCellMar").close("w:tblPr").open("w:tblGrid");
  for (long long w : widths) xml.empty("w:gridCol", {{"w:w", num(w)}});
  xml.close("w:tblGrid").open("w:tr");
  for (int column = 0; column < 2; ++column) {
    xml.open("w:tc").open("w:tcPr").empty("w:tcW", {{"w:w", num(widths[column])}, {"w:type", "dxa"}}).close("w:tcPr");
    const bool picture_cell = (column == 0) == choice->left;
    if (picture_cell) {
      write_picture_paragraph(xml, ctx, picture, choice->left ? std::nullopt : std::optional<std::string_view>("right"),
                              std::max(choice->y, 0.0));
    } else {
      // Lists written inside the cell must measure against the narrow column. `beside` holds only
      // paragraphs, so the nested call finds no picture and does not build another table of this
      // kind.
      std::optional<double> saved = std::exchange(ctx.text_width, std::max(W - E, 1.0));
      write_blocks(xml, ctx, beside, true);
      ctx.text_width = saved;
    }
    xml.close("w:tc");
  }
  xml.close("w:tr").close("w:tbl");
  // 9. A spacer after the table.
  xml.open("w:p").open("w:pPr");
  // This paragraph also ends the container when nothing follows, because write_blocks returns
  // straight after this function and does not reach its own closing step.
  xml.empty("w:spacing", {{"w:before", "0"}, {"w:after", "0"}, {"w:line", "20"}, {"w:lineRule", "exact"}});
  xml.close("w:pPr").close("w:p");
  // 10. The rest, handing the objects anchored at the end of the last beside-paragraph on.
  if (!rest.empty()) {
    // Walks back over the end of the last paragraph beside the picture, passing white space and
    // text variables, and stops at the first other run. The frames are collected last one first.
    std::vector<udm::FrameContent> handed;
    if (!beside.empty())
      if (const udm::Paragraph* last = beside.back().paragraph())
        for (size_t r = last->runs.size(); r-- > 0;) {
          const udm::RunContent& c = last->runs[r].content;
          if (const auto* f = std::get_if<udm::content::Frame>(&c)) {
            if (f->frame) handed.push_back(*f->frame);
          } else if (!white_space_run(last->runs[r]) && !std::holds_alternative<udm::content::TextVariable>(c)) {
            break;
          }
        }
    // The next write_blocks call takes these objects out of the context at its start, so they must
    // be set right before it. That call can again find a picture with text beside it, which is how
    // several such pictures in one list are handled.
    ctx.pending_page_objects = std::move(handed);
    write_blocks(xml, ctx, rest, true);
  }
  return true;
}

// The alignment of a picture block from the anchored-object settings of the frame item that
// places it.
std::optional<std::string_view> picture_alignment(const std::vector<udm::Block>& blocks, const udm::ImageBlock& pic) {
  // The first frame that bears the picture's name and has anchor settings decides, even when it
  // gives no alignment. No result means that no alignment is written, which is also what
  // left-aligned pictures get.
  for (const udm::Block& b : blocks) {
    const udm::Paragraph* p = b.paragraph();
    if (!p) continue;
    for (const udm::TextRun& run : p->runs) {
      const auto* f = std::get_if<udm::content::Frame>(&run.content);
      if (!f || !f->frame || !f->frame->anchor || f->frame->id != pic.name) continue;
      const udm::AnchorSettings& a = *f->frame->anchor;
      if (a.anchored_position != "Anchored" || !a.horizontal_reference_point) return std::nullopt;
      if (*a.horizontal_reference_point != "ColumnEdge" && *a.horizontal_reference_point != "TextFrame")
        return std::nullopt;
      if (a.horizontal_alignment == "RightAlign") return "right";
      if (a.horizontal_alignment == "CenterAlign") return "center";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

void write_blocks(Xml& xml, Ctx& ctx, const std::vector<udm::Block>& blocks, bool nested) {
  // 1, 2. What the caller left for this list.
  if (ctx.in_text_box)
    if (auto pending = std::exchange(ctx.pending_paragraph, std::nullopt)) xml.raw(*pending);
  // The objects are taken out of the context at once, so that lists written inside this one do not
  // mistake them for their own.
  const std::vector<udm::FrameContent> pending_objects = std::exchange(ctx.pending_page_objects, {});
  // 3. Pictures beside text in text boxes.
  if (nested && ctx.in_text_box && ctx.text_width && !blocks.empty() && write_pictures_beside_text(xml, ctx, blocks, pending_objects))
    return;
  // 4, 5. Frames anchored in the list's paragraphs are written where their anchors are.
  std::unordered_set<size_t> consumed;
  // Both branches fill `consumed` with blocks that will appear at their anchors, and the walk
  // below skips those. Header and footer text in text boxes goes through neither branch, so its
  // anchored blocks are written in place.
  if (!ctx.in_text_box) {
    register_anchored_frames(ctx, blocks, blocks_by_anchored_in(blocks), consumed);
  } else if (ctx.page_mode && !ctx.in_header_footer) {
    file_text_box_anchors(ctx, blocks, blocks_by_anchored_in(blocks), consumed);
  }
  // 6. Side-by-side frames of the body.
  const bool top_flow = !nested && !ctx.page_mode && !ctx.in_text_box && !ctx.in_header_footer;
  FlowGrids grids;
  if (top_flow) {
    grids = build_flow_grid(blocks);
    ctx.flow_counters.off_grid += grids.off_grid;
    ctx.flow_counters.off_grid_frames += grids.off_grid_frames;
    ctx.flow_counters.refused += grids.ineligible;
    ctx.flow_counters.refused_frames += grids.ineligible_frames;
  }
  // Gives objects still waiting for a paragraph one of their own before a table, which has no runs
  // to hold them. The result tells the caller whether something was written, since this paragraph
  // also separates two tables and makes the spacer unnecessary.
  auto anchored_paragraph = [&] {
    if (ctx.pending_anchored.empty() && ctx.page_pictures.empty()) return false;
    xml.open("w:p");
    write_anchored_runs(xml, ctx);
    xml.close("w:p");
    return true;
  };
  // 7. The walk.
  bool prev_table = false;
  // The loop has no step of its own because a vertical story can take several blocks at once; each
  // branch moves `i` itself.
  for (size_t i = 0; i < blocks.size();) {
    const udm::Block& block = blocks[i];
    if (auto start = grids.starts.find(i); start != grids.starts.end()) {
      const FlowGrid& grid = grids.grids[start->second];
      // The objects waiting for blocks of the grid are gathered now and written ahead of the
      // table. Those blocks are skipped later as covered, so this is the last chance to write
      // them.
      std::vector<FlowItem> items;
      for (const GridCell& cell : grid.cells)
        for (size_t k = cell.first; k < cell.end; ++k)
          if (auto group = ctx.flow_groups.find(blocks[k].id()); group != ctx.flow_groups.end()) {
            for (FlowItem& item : group->second) items.push_back(std::move(item));
            ctx.flow_groups.erase(group);
          }
      bool wrote = anchored_paragraph();
      if (!items.empty()) write_flow_object_para(xml, ctx, std::move(items));
      else if (!wrote && prev_table) write_spacer_paragraph(xml);
      write_flow_grid(xml, ctx, blocks, grid);
      prev_table = true;
      // Only one step is taken, although the table holds more blocks: the others are in `covered`
      // and are passed over as the walk reaches them.
      ++i;
      continue;
    }
    if (consumed.contains(i) || grids.covered.contains(i)) {
      ++i;
      continue;
    }
    // The group is removed before it is written, so each one appears once, directly ahead of its
    // block. The paragraph also means that a table which follows needs no spacer.
    if (top_flow && !ctx.flow_groups.empty())
      if (auto group = ctx.flow_groups.find(block.id()); group != ctx.flow_groups.end()) {
        std::vector<FlowItem> items = std::move(group->second);
        ctx.flow_groups.erase(group);
        write_flow_object_para(xml, ctx, std::move(items));
        prev_table = false;
      }
    if (!nested && is_vertical_story(block)) {
      i = write_vertical_story(xml, ctx, blocks, i);
      prev_table = true;
      continue;
    }
    if (const udm::Table* t = block.table()) {
      write_table(xml, ctx, *t);
      prev_table = true;
    } else if (const udm::Paragraph* p = block.paragraph()) {
      std::optional<std::pair<std::string, const udm::content::Frame*>> lone;
      if (!ctx.in_frame_cell && !ctx.page_mode && !ctx.in_text_box && !ctx.in_header_footer) lone = lone_inline_frame(*p);
      auto content = lone ? ctx.frame_content.find(lone->first) : ctx.frame_content.end();
      if (content != ctx.frame_content.end()) {
        // The content is moved out and its entry erased before anything is written, because
        // writing the nested blocks can file new entries in the same map. Erasing it also keeps
        // the frame from being written a second time.
        std::vector<udm::Block> frame_blocks = strip_anchored_in(std::move(content->second), *p);
        ctx.frame_content.erase(content);
        bool wrote = anchored_paragraph();
        if (!wrote && prev_table) write_spacer_paragraph(xml);
        write_frame_cell_table(xml, ctx, *lone->second->frame, frame_blocks);
        prev_table = true;
      } else {
        write_paragraph(xml, ctx, *p);
        prev_table = false;
      }
    } else if (const udm::ImageBlock* img = block.image()) {
      write_picture_paragraph(xml, ctx, *img, picture_alignment(blocks, *img), 0);
      prev_table = false;
    }
    ++i;
  }
  // 8. A container ends with a paragraph.
  if (nested && (prev_table || blocks.empty())) xml.empty("w:p");
}

namespace {

// A note's blocks with the mark that opens them: a note whose first paragraph has no marker
// character gets one at its start (a note without blocks, a paragraph holding only it).
std::vector<udm::Block> opened_by_mark(const udm::content::Note& note) {
  // The note is shared and constant, so the mark is added to a copy.
  std::vector<udm::Block> blocks = note.blocks;
  const udm::Paragraph* first = blocks.empty() ? nullptr : blocks.front().paragraph();
  // Only the first paragraph is searched. A marker that stands later in it counts as well, so the
  // note does not get a second one.
  if (first && std::any_of(first->runs.begin(), first->runs.end(), [](const udm::TextRun& r) {
        const auto* sp = std::get_if<udm::content::Special>(&r.content);
        return sp && sp->code == 4;
      }))
    return blocks;
  udm::TextRun marker;
  marker.content = udm::content::Special{"FootnoteMarker", 4};
  if (udm::Paragraph* p = blocks.empty() ? nullptr : blocks.front().paragraph()) {
    p->runs.insert(p->runs.begin(), std::move(marker));
  } else {
    udm::Paragraph opening;
    // A note that begins with a table or a picture gets a new paragraph ahead of it. Its id is
    // derived from the block it precedes, or from "note" when there are no blocks.
    opening.id = (blocks.empty() ? std::string("note") : blocks.front().id()) + ":mark";
    opening.runs.push_back(std::move(marker));
    blocks.insert(blocks.begin(), udm::Block(std::move(opening)));
  }
  return blocks;
}

}  // namespace

// Writes the queued notes from position `from` onwards as ordinary paragraphs and then cuts the
// queue back to that length. Callers remember the length before writing their text, so notes
// queued by an outer text stay untouched.
void write_notes_as_text(Xml& xml, Ctx& ctx, size_t from) {
  // Notes met in these notes join the queue and are written after them.
  for (size_t i = from; i < ctx.text_notes.size(); ++i) {
    // The shared pointer is copied because writing the note can add to the queue, and a growing
    // vector moves its elements. For the same reason the loop asks for the size on every turn.
    std::shared_ptr<const udm::content::Note> note = ctx.text_notes[i].note;
    ctx.text_note_mark = ctx.text_notes[i].mark;
    write_blocks(xml, ctx, opened_by_mark(*note), true);
    ctx.text_note_mark.reset();
  }
  if (ctx.text_notes.size() > from) ctx.text_notes.resize(from);
}

// Writes one header or footer as a complete part with its own root. Word allows no footnotes
// there, so notes met in the text are written out after it, within the same root.
Xml write_hdr_ftr_part(std::string_view root, Ctx& ctx, const std::vector<udm::Block>& blocks) {
  Xml xml = Xml::with_declaration();
  xml.open(root, {{"xmlns:w", kWordNs}, {"xmlns:r", kRelNs}, {"xmlns:wp", kWpNs}});
  ctx.in_header_footer = true;
  bool saved = ctx.in_cell;
  ctx.in_cell = true;
  const size_t notes_from = ctx.text_notes.size();
  write_blocks(xml, ctx, blocks, true);
  write_notes_as_text(xml, ctx, notes_from);
  ctx.in_cell = saved;
  ctx.in_header_footer = false;
  xml.close(root);
  return xml;
}

// Gives nothing when there are no notes of the kind, so that no empty part is made.
std::optional<Xml> write_notes_part(Ctx& ctx, udm::NoteKind kind) {
  bool foot = kind == udm::NoteKind::Footnote;
  const auto& notes = foot ? ctx.footnotes : ctx.endnotes;
  if (notes.empty()) return std::nullopt;
  std::string_view root = foot ? "w:footnotes" : "w:endnotes", item = foot ? "w:footnote" : "w:endnote";
  Xml xml = Xml::with_declaration();
  xml.open(root, {{"xmlns:w", kWordNs}, {"xmlns:r", kRelNs}, {"xmlns:wp", kWpNs}});
  // Word expects these two special notes for the rule above the notes. They take the ids -1 and 0,
  // which leaves the numbers from 1 upwards for the real notes.
  for (auto [type, id, mark] : {std::tuple{"separator", "-1", "w:separator"},
                                std::tuple{"continuationSeparator", "0", "w:continuationSeparator"}}) {
    xml.open(item, {{"w:type", type}, {"w:id", id}}).open("w:p").open("w:pPr");
    xml.empty("w:spacing", {{"w:after", "0"}, {"w:line", "240"}, {"w:lineRule", "auto"}}).close("w:pPr");
    xml.open("w:r").empty(mark).close("w:r").close("w:p").close(item);
  }
  // A note's text starts afresh: nothing of the body's last paragraph carries into it.
  bool saved = std::exchange(ctx.in_cell, true);
  ctx.in_note = true;
  for (size_t i = 0; i < notes.size(); ++i) {
    ctx.prev_leading.reset();
    ctx.pending_space_before.reset();
    ctx.prev_bottom_border.reset();
    ctx.prev_frame_ids.reset();
    ctx.box_start = false;
    xml.open(item, {{"w:id", num(i + 1)}});
    // The mark applies only to the note's own blocks. It is cleared before the queued text notes
    // are written, as those carry their own mark in the context.
    ctx.note_mark = kind;
    const size_t notes_from = ctx.text_notes.size();
    write_blocks(xml, ctx, notes[i]->blocks, true);
    ctx.note_mark.reset();
    write_notes_as_text(xml, ctx, notes_from);
    xml.close(item);
  }
  ctx.in_note = false;
  ctx.in_cell = saved;
  xml.close(root);
  return xml;
}

namespace {

// Reports the per-section counters of the flow writers and resets them.
void report_section_counters(Ctx& ctx) {
  // Taking the counters and resetting them in one step makes each section report only its own
  // figures. Groups whose counters are all zero produce no message.
  FlowCounters c = std::exchange(ctx.flow_counters, FlowCounters{});
  auto info = [&](std::string_view code, std::string message) { ctx.push_diagnostic(DiagLevel::Info, code, std::move(message)); };
  if (c.placed_pictures || c.shape_drawings || c.scaled_down)
    info("DOCX082", num(c.placed_pictures + c.shape_drawings) +
                        " page object(s) written as inline pictures in reading order instead of floating at their page "
                        "position (" +
                        num(c.placed_pictures) + " placed picture(s), " + num(c.shape_drawings) + " shape drawing(s)" +
                        (c.scaled_down ? "; " + num(c.scaled_down) + " scaled down to the text width" : "") +
                        "): flow mode keeps reading order, not page layout");
  if (c.lines || c.backgrounds || c.unpainted)
    info("DOCX083", num(c.lines + c.backgrounds + c.unpainted) +
                        " page shape(s) not written in flow mode (page decoration, not content): " + num(c.lines) +
                        " line(s), " + num(c.backgrounds) + " background(s) covering half or more of a text frame, " +
                        num(c.unpainted) + " without fill or stroke");
  // At most ten paragraphs are named and the total is always given: with 12 of them the message
  // says 12, lists ten and ends the list with an ellipsis.
  if (!c.light_text.empty()) {
    std::vector<std::string> first(c.light_text.begin(), c.light_text.begin() + std::min<size_t>(c.light_text.size(), 10));
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX096",
                        num(c.light_text.size()) + " paragraph(s) set in white or light text have no coloured label or box behind "
                        "them in the DOCX and stand on white paper: " + join_strings(first, ", ") +
                            (c.light_text.size() > 10 ? ", …" : "") + "; give them a shading or a darker colour in Word");
  }
  if (c.frames_kept || c.frames_approximated)
    info("DOCX090", num(c.frames_kept) +
                        " text frame(s) keep the fill and stroke of the page shape behind them as paragraph shading and "
                        "border (or table cell shading) instead of the shape; " +
                        num(c.frames_approximated) +
                        " approximated (rounded or curved outline, gradient or dashed stroke written as a plain "
                        "rectangle); tables and pictures inside them are written without it");
  if (c.frames_as_text || c.frames_as_text_boxed || c.empty_frames_dropped)
    info("DOCX079", num(c.frames_as_text) +
                        " one-paragraph inline text frame(s) inside a line written as text at the anchor instead of "
                        "fixed-size text boxes (" +
                        num(c.frames_as_text_boxed) +
                        " with the frame's fill and stroke as character shading and border; the frame width is not "
                        "kept), " +
                        num(c.empty_frames_dropped) + " empty unpainted frame(s) not written (nothing to see)");
  if (c.one_cell_tables)
    info("DOCX078", num(c.one_cell_tables) +
                        " inline text frame(s) alone in their paragraph written as one-cell tables instead of fixed-size "
                        "text boxes: the row grows with the text" +
                        (c.one_cell_approximated
                             ? "; " + num(c.one_cell_approximated) +
                                   " of them approximated (rounded corners, shadow, dashed or gradient stroke and "
                                   "gradient fill are not carried to the cell)"
                             : std::string()));
  if (c.grids)
    info("DOCX080", num(c.grids) + " group(s) of side-by-side text frames (" + num(c.grid_frames) +
                        " frames) written as borderless tables (columns from the frame edges, cells in row-major order, "
                        "rows grow with the text)" +
                        (c.grids_scaled ? "; " + num(c.grids_scaled) + " table(s) wider than the text area scaled down to fit"
                                        : std::string()) +
                        (c.rows_broken ? "; " + num(c.rows_broken) +
                                             " row(s) taller than the text area allowed to break across pages"
                                       : std::string()));
  if (c.off_grid || c.off_grid_frames || c.refused || c.refused_frames)
    info("DOCX081", num(c.off_grid + c.refused) + " group(s) of side-by-side text frames (" +
                        num(c.off_grid_frames + c.refused_frames) +
                        " frames) left in reading order instead of a table: " + num(c.off_grid) +
                        " not laid out on a grid (frames overlap, or another text frame overlaps the group) (" +
                        num(c.off_grid_frames) + " frames), " + num(c.refused) +
                        " with a threaded, multi-column or vertical frame or content split in the flow (" +
                        num(c.refused_frames) + " frames)");
}

}  // namespace

// Page mode: the objects InDesign places against their anchor character's line get their page
// positions from the estimated line layout and leave the text for their page.
udm::Section compose_page_section(Ctx& ctx, udm::Section section) {
  // Labels that hold frames of their own stay whole.
  ShapedLabels labels;
  // The steps have a fixed order: labels are split into pieces, the lines are composed with them,
  // the pieces that were not placed as shapes are restored, and the anchored objects are placed
  // last. Without drawable blocks `labels` stays empty and the restoring step is skipped.
  if (std::any_of(section.body.begin(), section.body.end(), [](const udm::Block& b) { return blocks_have_drawables(b); })) {
    std::unordered_set<std::string> holding_frames;
    for (const udm::Block& b : section.body)
      if (const udm::Paragraph* p = b.paragraph(); p && p->meta.story)
        if (std::any_of(p->runs.begin(), p->runs.end(),
                        [](const udm::TextRun& r) { return std::holds_alternative<udm::content::Frame>(r.content); }))
          holding_frames.insert(*p->meta.story);
    for (udm::Block& b : section.body) {
      if (udm::Paragraph* p = b.paragraph()) split_shaped_labels(*p, labels, holding_frames, nullptr);
      // A cell's own labels, with the cell's label set.
      if (udm::Table* t = b.table())
        for (udm::TableRow& row : t->rows)
          for (udm::TableCell& cell : row.cells) {
            // Labels in a cell are judged by the cell's own set, while body paragraphs pass none.
            // A cell without such labels is skipped.
            const std::unordered_set<std::string> in_cell = cell_labels(ctx.doc, ctx.faces, cell);
            if (in_cell.empty()) continue;
            for (udm::Block& c : cell.blocks)
              if (udm::Paragraph* p = c.paragraph()) split_shaped_labels(*p, labels, holding_frames, &in_cell);
          }
    }
  }
  FrameComposition composed = compose_frame(section, ctx.doc, ctx.faces);
  if (composed.placed > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX063",
                        num(composed.placed) +
                            " anchored object(s) positioned relative to their anchor character were placed on the page "
                            "from an estimated line layout (font advances, no kerning)");
  if (composed.placed_estimated > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX063",
                        num(composed.placed_estimated) +
                            " of them in frames whose fonts were not found: lines broken with approximate widths (CJK 1 "
                            "em, others 0.55 em)");
  if (composed.not_placed > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX063",
                        num(composed.not_placed) +
                            " anchored object(s) positioned relative to their anchor character could not be placed "
                            "(multi-column frame or unsupported vertical reference); left in the line");
  // The composition returns a section only when it has one to put in place; otherwise the one
  // passed in goes on unchanged.
  if (composed.section) section = std::move(*composed.section);
  // The list is cleared even when there are no labels, so the report for this section cannot count
  // those of the one before.
  ctx.placed_labels.clear();
  if (!labels.empty()) restore_shaped_labels(section.body, labels, ctx.placed_labels);
  place_anchored_objects(section);
  return section;
}

namespace {

// The labels left split whose shape the section's pages drew: a label whose shape was left out
// shows only its text and is not counted.
void report_placed_labels(Ctx& ctx) {
  uint64_t drawn = 0;
  // `contains` adds 1 or 0, so only labels whose group was really drawn are counted. For this the
  // pages must have been written before the report.
  for (const std::string& id : ctx.placed_labels) drawn += ctx.drawn_groups.contains("group:" + id);
  ctx.placed_labels.clear();
  if (drawn > 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX091",
                        num(drawn) +
                            " inline label(s) with a non-rectangular box (oval, polygon or rounded corners) were drawn as "
                            "a shape and a text box on the page at their estimated line position instead of character "
                            "shading");
}

}  // namespace

std::string write_document_xml(Ctx& ctx, XmlSink* sink, size_t first_piece, size_t piece_size) {
  Xml xml = Xml::with_declaration();
  xml.hand_over_to(sink, first_piece, piece_size);
  xml.open("w:document", {{"xmlns:w", kWordNs}, {"xmlns:r", kRelNs}, {"xmlns:wp", kWpNs}}).open("w:body");
  const std::vector<udm::Section>& sections = ctx.doc.sections;
  for (size_t i = 0; i < sections.size(); ++i) {
    const udm::MasterItems& masters = sections[i].master_items;
    // Shapes that were only counted are included, so the figure in the flow-mode message also
    // covers those for which no data is held.
    uint64_t m = masters.shapes.size() + masters.shapes_counted + masters.text_frames.size() + masters.pictures.size();
    // Page mode writes the master items on the pages they stand on, as the page's own items.
    std::optional<udm::Section> with_masters;
    if (m > 0 && ctx.page_mode) with_masters = with_master_items(sections[i]);
    // In page mode the composed section always replaces the original, with or without master
    // items. `section` below then refers to this local copy, which lives until the end of the loop
    // turn.
    if (ctx.page_mode) with_masters = compose_page_section(ctx, with_masters ? std::move(*with_masters) : sections[i]);
    const udm::Section& section = with_masters ? *with_masters : sections[i];
    // The drawing of the section's pictures ends with the section, also when its writing ends
    // early (waited for, its pictures let go of).
    struct LetGoOfDrawing {
      // Declared after `with_masters` and so destroyed before it: the drawing is let go of while
      // the section it belongs to still exists.
      Ctx& ctx;
      ~LetGoOfDrawing() { ctx.shapes_beside.reset(); }
    } let_go{ctx};
    if (m > 0 && !ctx.page_mode)
      ctx.push_diagnostic(DiagLevel::Info, "DOCX062",
                          num(m) +
                              " master page item(s) (shapes, placed pictures and text frames outside the header/footer, "
                              "counted per page) not written: flow mode has no page to hold them (use page mode)");
    StrokeTypeTally strokes;
    for (const udm::VectorShape& s : section.shapes) tally_stroke_type(strokes, s);
    // Shapes anchored in the text are not among the section's own shapes and are tallied apart, so
    // the message covers both.
    for (const udm::VectorShape* s : collect_anchored_vector_shapes(section.body)) tally_stroke_type(strokes, *s);
    if (!strokes.empty()) {
      std::string list;
      for (const auto& [type, count] : strokes) list += (list.empty() ? "" : ", ") + type + " x" + num(count);
      ctx.push_diagnostic(DiagLevel::Info, "DOCX064",
                          "stroke types approximated (drawn solid; round dots, right slant hash, thick-thin and wavy "
                          "are drawn as InDesign draws them): " + list);
    }
    // The shape pass sees the section's stacking: its bakes and backgrounds follow the real order.
    ctx.stacking.clear();
    if (section.text_wrap.stacking) ctx.stacking = *section.text_wrap.stacking;
    // The shapes are drawn before the text is written, because the pages and the flow place the
    // results of this pass.
    write_shape_drawings(ctx, section);
    // The pictures of the pass are compressed for the archive while the section is written.
    ctx.media_deflating.start(ctx.media.items, kDeflateLevel);
    HeaderFooterIds ids;
    // If fewer id sets than sections were prepared, the section goes without header and footer
    // references.
    if (i < ctx.header_footer_ids.size()) ids = ctx.header_footer_ids[i];
    std::optional<std::pair<double, double>> last_page;
    if (ctx.page_mode) {
      last_page = write_pages(xml, ctx, section, ids);
      report_placed_labels(ctx);
    } else {
      write_flow_section(xml, ctx, section);
    }
    // The pictures drawn beside the text are put in, and compressed with those added since.
    finish_shapes_beside(ctx);
    // A second start is needed because the pictures drawn beside the text joined the media list
    // only in the step before.
    ctx.media_deflating.start(ctx.media.items, kDeflateLevel);
    report_section_counters(ctx);
    // The format keeps the properties of the last section directly in the body, and those of each
    // earlier section in the properties of the paragraph that ends it. Three sections therefore
    // give two such paragraphs and one closing element.
    if (i + 1 == sections.size()) {
      write_sect_pr(xml, section, ids, ctx.page_mode, last_page);
    } else {
      xml.open("w:p").open("w:pPr");
      write_sect_pr(xml, section, ids, ctx.page_mode, last_page);
      xml.close("w:pPr").close("w:p");
    }
  }
  // A document without sections still gets one empty paragraph, so that the body is not empty.
  if (sections.empty()) xml.empty("w:p");
  xml.close("w:body").close("w:document");
  // What is still held back is handed over only after the closing tags are written, so that they
  // are part of it.
  xml.hand_over_rest();
  return xml.take();
}

}  // namespace docx::body
