// The document part and the story writer: sections, block lists, vertical stories, picture
// paragraphs, header and footer parts.
#include "docx/body.h"

#include <algorithm>

#include "body_util.h"
#include "docx/compose.h"
#include "standins.h"
#include "util.h"

namespace docx::body {

// A paragraph that takes up almost no room: w:line counts twentieths of a point, so 20 with the
// exact rule is a 1 pt line, and w:sz counts half points, so 2 is a 1 pt paragraph mark. The exact
// rule is what stops Word from growing the line to fit a larger inherited font.
void write_spacer_paragraph(Xml& xml) {
  xml.open("w:p").open("w:pPr");
  xml.empty("w:spacing", {{"w:before", "0"}, {"w:after", "0"}, {"w:line", "20"}, {"w:lineRule", "exact"}});
  xml.open("w:rPr").empty("w:sz", {{"w:val", "2"}}).empty("w:szCs", {{"w:val", "2"}}).close("w:rPr");
  xml.close("w:pPr").close("w:p");
}

// True only for a string value that is exactly "Vertical", case included; a missing key or a value
// of another type counts as horizontal.
bool is_vertical_story(const udm::BlockMeta& meta) {
  const udm::PropertyValue* v = meta.ext.get("orientation");
  const std::string* s = v ? v->as_string() : nullptr;
  return s && *s == "Vertical";
}

// The name goes through text(), so a file name holding "&" or "<" cannot break the part.
void write_image_placeholder_para(Xml& xml, std::string_view name) {
  std::string text = "[image: ";
  text += name;
  text += "]";
  xml.open("w:p").open("w:r").open("w:t", {{"xml:space", "preserve"}}).text(text).close("w:t").close("w:r").close("w:p");
}

// One paragraph comes out on every path, so a picture never vanishes without a trace: a
// placeholder in headers and footers or when registration fails, otherwise a paragraph of its own.
// Alignment and space before apply only to the latter; a placeholder carries neither.
void write_picture_paragraph(Xml& xml, Ctx& ctx, const udm::ImageBlock& block, std::optional<std::string_view> jc,
                             double space_before) {
  // Cleared ahead of the early returns, so a placeholder ends the run of text before it just as a
  // picture does.
  ctx.prev_leading.reset();
  ctx.box_start = false;
  const udm::ImageRef& pic = block.image;
  if (ctx.in_header_footer) {
    ctx.push_diagnostic(DiagLevel::Info, "DOCX009", "image " + pic.file_name + " inside header/footer written as placeholder");
    write_image_placeholder_para(xml, pic.file_name);
    return;
  }
  auto rel = register_image(ctx, pic);
  if (!rel) {
    // Both failures end in the same placeholder; the kind only picks the diagnostic, because a
    // missing converter is something the user can install.
    if (rel.error().kind == MediaError::Kind::ConverterUnavailable)
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX011",
                          "image " + rel.error().text + "; placeholder written (install ImageMagick: see README)");
    else
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX008", "image " + rel.error().text + "; placeholder written");
    write_image_placeholder_para(xml, pic.file_name);
    return;
  }
  // Registration never succeeds until the image pipeline and the drawing writer land; the
  // paragraph keeps its place and spacing so the flow stays as it will be.
  ++ctx.drawing_ids;
  xml.open("w:p");
  // The properties are opened only when they will hold something, since write_blocks passes a
  // space of 0 and many pictures have no alignment. When both are present, w:spacing has to
  // precede w:jc, the order the schema sets for w:pPr.
  long long before = twips(space_before);
  if (before >= 1 || jc) {
    xml.open("w:pPr");
    if (before > 0) xml.empty("w:spacing", {{"w:before", num(before)}});
    if (jc) xml.empty("w:jc", {{"w:val", *jc}});
    xml.close("w:pPr");
  }
  xml.open("w:r").close("w:r").close("w:p");
}

namespace {

// Writes the vertical blocks of one story from `first` as a borderless one-cell table whose text
// runs top to bottom; gives the index after the last block written.
size_t write_vertical_story(Xml& xml, Ctx& ctx, const std::vector<udm::Block>& blocks, size_t first) {
  // A reference into the caller's list, which has to stay unchanged until the table is written.
  // Two vertical blocks without a story compare equal here, so neighbours of that kind share one
  // table.
  const std::optional<std::string>& story = blocks[first].meta().story;
  size_t end = first + 1;
  while (end < blocks.size() && is_vertical_story(blocks[end]) && blocks[end].meta().story == story) ++end;
  // Copied because write_blocks takes a whole list, not a range. With vertical blocks of story A
  // at 3, 4 and 5 and story B at 6, first is 3 and end is 6, so the group holds three blocks and
  // the caller resumes at 6.
  std::vector<udm::Block> group(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                blocks.begin() + static_cast<std::ptrdiff_t>(end));

  // Used when the block gives no usable box: 5760 twips are 4 inches, and a height of 0 leaves out
  // w:trHeight, so the row sizes itself to its text.
  long long width = 5760, height = 0;
  bool at_least = false;
  const udm::PropertyMap& ext = blocks[first].meta().ext;
  if (const udm::PropertyValue* v = ext.get("bbox")) {
    const udm::PropertyValue::List* list = v->as_list();
    if (list && list->size() == 4) {
      // The box is x, y, width, height. A width that rounds to zero or less keeps the default, as
      // a table column needs a real width.
      if (auto w = (*list)[2].as_f64(); w && twips(*w) > 0) width = twips(*w);
      if (auto h = (*list)[3].as_f64()) height = twips(*h);
    }
  }
  // A story threaded through several frames takes the frames of its first page side by side, and
  // the row grows with the text instead of cutting it at the first frame's size.
  if (const udm::PropertyValue* v = ext.get("frames"); v && v->as_list() && v->as_list()->size() >= 2) {
    // The page of the first usable entry decides which frames count; entries without a four-value
    // box or a numeric page index are passed over. If none is usable, the size from the block's
    // own box stands and the row stays exact.
    std::optional<double> page;
    double w = 0, h = 0;
    for (const udm::PropertyValue& entry : *v->as_list()) {
      const udm::PropertyMap* m = entry.as_map();
      const udm::PropertyValue* box = m ? m->get("bbox") : nullptr;
      const udm::PropertyValue* index = m ? m->get("page_index") : nullptr;
      if (!box || !box->as_list() || box->as_list()->size() != 4 || !index || !index->as_f64()) continue;
      if (!page) page = index->as_f64();
      if (*index->as_f64() != *page) continue;
      // Widths add up and the tallest frame sets the height. Frames of 200 x 500 and 200 x 600 on
      // page 4 and 200 x 500 on page 5 give 400 x 600; the last is skipped.
      w += (*box->as_list())[2].as_f64().value_or(0);
      h = std::max(h, (*box->as_list())[3].as_f64().value_or(0));
    }
    if (page) {
      // Side-by-side frames can add up to more than the text area holds, so the sum is capped
      // there. The height below replaces the one from the box even when it is 0, which then leaves
      // the row without a set height.
      w = std::min(w, default_text_width(ctx.doc));
      if (twips(w) > 0) width = twips(w);
      height = twips(h);
      at_least = true;
    }
  }
  ctx.push_diagnostic(DiagLevel::Info, "DOCX012",
                      "vertical story " + story.value_or("?") + " written as a borderless table cell with textDirection=tbRl");
  // The same width goes into the table, its only grid column and its only cell; with the fixed
  // layout these must agree, so change them together.
  std::string w = num(width);
  xml.open("w:tbl").open("w:tblPr").empty("w:tblW", {{"w:w", w}, {"w:type", "dxa"}});
  xml.open("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
    xml.empty(side, {{"w:val", "none"}, {"w:sz", "0"}, {"w:space", "0"}, {"w:color", "auto"}});
  xml.close("w:tblBorders").empty("w:tblLayout", {{"w:type", "fixed"}}).close("w:tblPr");
  xml.open("w:tblGrid").empty("w:gridCol", {{"w:w", w}}).close("w:tblGrid");
  xml.open("w:tr");
  if (height > 0)
    xml.open("w:trPr").empty("w:trHeight", {{"w:val", num(height)}, {"w:hRule", at_least ? "atLeast" : "exact"}}).close("w:trPr");
  xml.open("w:tc").open("w:tcPr").empty("w:tcW", {{"w:w", w}, {"w:type", "dxa"}});
  xml.empty("w:textDirection", {{"w:val", "tbRl"}}).close("w:tcPr");
  // Restored afterwards rather than set to false, so the blocks that follow see the state they had
  // before the table.
  bool saved = ctx.in_cell;
  ctx.in_cell = true;
  // The nested flag is essential: the group's blocks are still vertical, and without it
  // write_blocks would send them straight back here without end. It also makes sure the cell ends
  // with a paragraph.
  write_blocks(xml, ctx, group, true);
  ctx.in_cell = saved;
  xml.close("w:tc").close("w:tr").close("w:tbl");
  return end;
}

// The alignment of a picture block from the anchored-object settings of the frame item that
// places it.
std::optional<std::string_view> picture_alignment(const std::vector<udm::Block>& blocks, const udm::ImageBlock& pic) {
  // The picture is tied to its frame by name: the block's name has to equal the id of an anchored
  // frame in one of the list's paragraphs. Only paragraphs directly in this list are searched, not
  // those inside tables, and the first match settles the answer.
  for (const udm::Block& b : blocks) {
    const udm::Paragraph* p = b.paragraph();
    if (!p) continue;
    for (const udm::TextRun& run : p->runs) {
      const auto* f = std::get_if<udm::content::Frame>(&run.content);
      if (!f || !f->frame || !f->frame->anchor || f->frame->id != pic.name) continue;
      const udm::AnchorSettings& a = *f->frame->anchor;
      // An alignment means something here only relative to the text column or frame, which is what
      // w:jc aligns against. Any other anchoring or reference point yields none, and the paragraph
      // gets no w:jc.
      if (a.anchored_position != "Anchored" || !a.horizontal_reference_point) return std::nullopt;
      if (*a.horizontal_reference_point != "ColumnEdge" && *a.horizontal_reference_point != "TextFrame")
        return std::nullopt;
      if (a.horizontal_alignment == "RightAlign") return "right";
      if (a.horizontal_alignment == "CenterAlign") return "center";
      // Left and any other alignment need no property of their own.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// Writes each block by its kind. `nested` marks content that sits inside a container such as a
// table cell, a note or a header: vertical stories are then written as ordinary blocks, and a
// closing paragraph is added where one is needed. Only a top-level call turns vertical stories
// into tables.
void write_blocks(Xml& xml, Ctx& ctx, const std::vector<udm::Block>& blocks, bool nested) {
  if (ctx.in_text_box) {
    // Taken out of the context before it is written, so it appears once, ahead of the first block,
    // and a nested call for the same box finds nothing left.
    if (auto pending = std::exchange(ctx.pending_paragraph, std::nullopt)) xml.raw(*pending);
  }
  // Frames anchored in the text stay in the flow until the drawing writer can draw them as text
  // boxes: nothing is set aside here, so no story text is lost.
  bool prev_table = false;
  // The index is moved in the body, not the header, because a vertical story uses up several
  // blocks at once.
  for (size_t i = 0; i < blocks.size();) {
    const udm::Block& block = blocks[i];
    if (!nested && is_vertical_story(block)) {
      i = write_vertical_story(xml, ctx, blocks, i);
      prev_table = true;
      continue;
    }
    if (const udm::Table* t = block.table()) {
      write_table(xml, ctx, *t);
      prev_table = true;
    } else if (const udm::Paragraph* p = block.paragraph()) {
      write_paragraph(xml, ctx, *p);
      prev_table = false;
    } else if (const udm::ImageBlock* img = block.image()) {
      // The whole list goes along because the anchor settings sit in a paragraph of it, not in the
      // picture block.
      write_picture_paragraph(xml, ctx, *img, picture_alignment(blocks, *img), 0);
      prev_table = false;
    }
    ++i;
  }
  // Word demands that a table cell end with a paragraph and treats a file that breaks this as
  // damaged. A list of a paragraph and then a table therefore gets an empty paragraph after it,
  // and so does an empty list.
  if (nested && (prev_table || blocks.empty())) xml.empty("w:p");
}

Xml write_hdr_ftr_part(std::string_view root, Ctx& ctx, const std::vector<udm::Block>& blocks) {
  Xml xml = Xml::with_declaration();
  xml.open(root, {{"xmlns:w", kWordNs}, {"xmlns:r", kRelNs}, {"xmlns:wp", kWpNs}});
  // While this is set, write_picture_paragraph writes placeholders instead of registering images.
  // It is switched off afterwards, not restored, so these parts must not be written from within
  // one another.
  ctx.in_header_footer = true;
  bool saved = ctx.in_cell;
  ctx.in_cell = true;
  write_blocks(xml, ctx, blocks, true);
  ctx.in_cell = saved;
  ctx.in_header_footer = false;
  xml.close(root);
  return xml;
}

// Gives none when the document has no notes of the kind, so the caller can leave the part out. It
// reads the context's list as it stands, which therefore has to be complete by then, and the notes
// it points to must still be alive.
std::optional<Xml> write_notes_part(Ctx& ctx, udm::NoteKind kind) {
  bool foot = kind == udm::NoteKind::Footnote;
  const std::vector<const udm::content::Note*>& notes = foot ? ctx.footnotes : ctx.endnotes;
  if (notes.empty()) return std::nullopt;
  std::string_view root = foot ? "w:footnotes" : "w:endnotes", item = foot ? "w:footnote" : "w:endnote";
  Xml xml = Xml::with_declaration();
  xml.open(root, {{"xmlns:w", kWordNs}, {"xmlns:r", kRelNs}, {"xmlns:wp", kWpNs}});
  // Word expects these two entries for the rule above the notes. Their ids, -1 and 0, leave 1 and
  // up to the real notes.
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
    // Repeated for every note, not once before the loop, because each note would otherwise inherit
    // spacing, borders and frames from the one before it.
    ctx.prev_leading.reset();
    ctx.pending_space_before.reset();
    ctx.prev_bottom_border.reset();
    ctx.prev_frame_ids.reset();
    ctx.box_start = false;
    // The id is the place in the list plus one, so three notes get 1, 2 and 3. References in the
    // text have to use the same numbers, which makes the order of the list binding.
    xml.open(item, {{"w:id", num(i + 1)}});
    // Set for this note alone; the reset after its blocks keeps the mark from leaking into the
    // next note if nothing took it up.
    ctx.note_mark = kind;
    write_blocks(xml, ctx, notes[i]->blocks, true);
    ctx.note_mark.reset();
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
  // Read and zeroed in one step, so each section reports only its own numbers.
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
  // Both reasons are summed first and then broken down: 2 groups off the grid with 5 frames and 1
  // refused with 3 read as 3 groups (8 frames).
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

// Writes the sections in order into one body. The writer gets the sink before any element is
// opened, and the string returned is whatever it still holds after the rest has been handed over.
std::string write_document_xml(Ctx& ctx, XmlSink* sink, size_t first_piece, size_t piece_size) {
  Xml xml = Xml::with_declaration();
  xml.hand_over_to(sink, first_piece, piece_size);
  xml.open("w:document", {{"xmlns:w", kWordNs}, {"xmlns:r", kRelNs}, {"xmlns:wp", kWpNs}}).open("w:body");
  const std::vector<udm::Section>& sections = ctx.doc.sections;
  for (size_t i = 0; i < sections.size(); ++i) {
    const udm::Section& section = sections[i];
    const udm::MasterItems& masters = section.master_items;
    uint64_t m = masters.shapes.size() + masters.text_frames.size() + masters.pictures.size();
    // Page composition is not built yet: page mode writes the section as flow mode does, and
    // leaves the master items out without the flow-mode note (which would advise page mode).
    if (m > 0 && !ctx.page_mode)
      ctx.push_diagnostic(DiagLevel::Info, "DOCX062",
                          num(m) +
                              " master page item(s) (shapes, placed pictures and text frames outside the header/footer, "
                              "counted per page) not written: flow mode has no page to hold them (use page mode)");
    // Written as top-level content, so vertical stories become tables here. The counters have to
    // be reported right after it, before the next section adds its own.
    write_blocks(xml, ctx, section.body, false);
    report_section_counters(ctx);
    HeaderFooterIds ids;
    // The ids are matched to sections by index; a section beyond the end of the list keeps empty
    // ones.
    if (i < ctx.header_footer_ids.size()) ids = ctx.header_footer_ids[i];
    // Word reads the last section's properties from the end of the body and those of earlier
    // sections from the paragraph that closes them. Of three sections, the first two get such a
    // paragraph and the third writes its properties directly, which is why they must come after
    // the section's blocks.
    if (i + 1 == sections.size()) {
      write_sect_pr(xml, section, ids, ctx.page_mode);
    } else {
      xml.open("w:p").open("w:pPr");
      write_sect_pr(xml, section, ids, ctx.page_mode);
      xml.close("w:pPr").close("w:p");
    }
  }
  // Without sections nothing above wrote any content, so one empty paragraph gives Word a body to
  // open.
  if (sections.empty()) xml.empty("w:p");
  xml.close("w:body").close("w:document");
  // Has to follow the closing tags, or the sink would miss the end of the document.
  xml.hand_over_rest();
  return xml.take();
}

}  // namespace docx::body
