// The package writer: the transforms, the styles, numbering, document, header and footer parts,
// the fixed parts and the archive of one DOCX write, and its diagnostics.
#include "docx/package/package.h"

#include <algorithm>
#include <optional>

#include "docx/package/body.h"
#include "docx/context/ctx.h"
#include "docx/context/numbering.h"
#include "images/decode.h"
#include "docx/package/parts.h"
#include "docx/package/styles.h"
#include "fonts/matching.h"
#include "images/media.h"
#include "images/shape_color.h"
#include "support/worker.h"
#include "udm/grep.h"
#include "udm/transforms/math_passes.h"
#include "context/util.h"

namespace docx {
namespace {

bool has_grep_styles(const udm::Document& document) {
  for (const auto& [id, style] : document.paragraph_styles)
    if (!style.grep_styles.empty()) return true;
  return false;
}

// The glyph maps built into the program, parsed once per process: parsing them costs more than
// converting a short document. They are part of the program: maps that do not load are a fault
// of the build, and no write goes on without them.
const std::expected<udm::GlyphTable, std::string>& glyph_maps() {
  static const std::expected<udm::GlyphTable, std::string> table = udm::load_glyph_maps();
  return table;
}

// The math reconstruction of the working document; its notes join the write's notes.
void reconstruct_math(udm::Document& document, const udm::GlyphTable& table, std::vector<DocxDiagnostic>& notes) {
  std::vector<udm::TransformNote> glyph_notes;
  udm::FontCharCounts fonts_without_table;
  udm::MathPassCounts counts = udm::run_math_passes(document, table, glyph_notes, fonts_without_table);
  for (const auto& [font, chars] : fonts_without_table)
    udm::push_transform_note(glyph_notes, {"GLYPH002", "math font " + font + " has no glyph table; " + num(chars) +
                                                           " chars kept as-is"});
  for (auto& n : glyph_notes) notes.push_back({std::move(n.code), std::move(n.message), DiagLevel::Warning});
  auto summary = [&](uint64_t count, const char* code, const char* text) {
    if (count > 0) notes.push_back({code, num(count) + text, DiagLevel::Info});
  };
  summary(counts.fractions, "GLYPH007",
          " inline text frame(s) stacking two centered paragraphs over a rule written as equation fractions");
  summary(counts.limits, "GLYPH009",
          " inline text frame(s) stacking an operator name over its limit written as equation limits");
  summary(counts.cases, "GLYPH008", " inline text frame brace(s) with a frame of rows written as cases equations");
  summary(counts.fences, "GLYPH010",
          " pair(s) of tall math-font delimiters written as stretching fences around the equation between them");
}

std::string title_of(const udm::Document& document, const DocxOptions& options) {
  if (options.title) return *options.title;
  if (document.meta.source_path) {
    const std::string& path = *document.meta.source_path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return "document";
}

// document.xml is by far the biggest part, and compressing it costs more than writing it: it is
// compressed on the shared worker while it is written, handed over in pieces (the first of
// kFirstPiece bytes so that the worker starts early, then of kDocumentPiece), while this thread
// goes on writing it and then the other parts and compresses those. styles.xml, written before
// it and the biggest part of some documents, is compressed by the worker first.
constexpr size_t kFirstPiece = 4 << 10;
constexpr size_t kDocumentPiece = 16 << 10;

class DocumentDeflating : public XmlSink {
 public:
  // `styles` stays alive and unchanged until the archive is written. No room is reserved for the
  // stream: the compressor's buffer, kept from earlier streams, grows as it needs.
  explicit DocumentDeflating(const std::string& styles) : deflater_(kDeflateLevel, 0, 8, &styles) {}
  void take(std::string_view piece, bool last) override {
    if (last)
      deflater_.close(piece);
    else
      deflater_.push(piece);
  }
  // The compressor holding document.xml, and styles.xml ahead of it.
  support::ConcurrentDeflater* deflater() { return &deflater_; }

 private:
  support::ConcurrentDeflater deflater_;
};

// Freeing a document of many blocks takes about as long as writing its archive; below this
// many, handing it to another thread costs more than it saves.
constexpr size_t kDroppedAsideBlocks = 128;

bool worth_dropping_aside(const udm::Document& document) {
  size_t blocks = 0;
  for (const udm::Section& s : document.sections) blocks += s.body.size();
  return blocks >= kDroppedAsideBlocks;
}

// A header or footer block of a two-page master's left page.
bool is_left_page_block(const udm::Block& block) { return block.meta().ext.text("page_side") == "left"; }

// `owned`, when given, is `document` handed over: the transforms may change it.
std::expected<DocxOutput, PackageError> write_package(const udm::Document& document, udm::Document* owned,
                                                      const DocxOptions& options) {
  // The transforms change a working copy, made only when a transform has something to change;
  // a document that is not handed over is never touched.
  std::optional<udm::Document> working;
  const udm::Document* doc = &document;
  std::vector<DocxDiagnostic> notes;
  udm::Document* changed = nullptr;
  auto target = [&]() -> udm::Document& {
    if (!changed) doc = changed = owned ? owned : &working.emplace(document);
    return *changed;
  };
  if (options.grep_styles && has_grep_styles(document)) {
    std::vector<udm::TransformNote> grep_notes;
    udm::apply_document_grep_styles(target(), grep_notes);
    for (auto& n : grep_notes) notes.push_back({std::move(n.code), std::move(n.message), DiagLevel::Warning});
  }
  if (options.decode_math_fonts) {
    const std::expected<udm::GlyphTable, std::string>& maps = options.glyph_maps ? *options.glyph_maps : glyph_maps();
    if (!maps) return std::unexpected(PackageError{PackageError::Kind::GlyphMaps, maps.error()});
    const udm::GlyphTable& glyphs = *maps;
    if (udm::has_math_work(*doc, glyphs)) reconstruct_math(target(), glyphs, notes);
  }

  StyleNameMaps maps = build_style_name_maps(*doc);
  DocxOutput out;
  out.styles_xml = write_styles_xml(*doc, options, maps);

  NumberingRegistry numbering;
  for (const udm::Section& s : doc->sections)
    for (const udm::Block& b : s.body) register_numbering_in_block(numbering, b);

  body::Ctx ctx(*doc, options, maps, numbering);
  const auto& profile = images::cmyk_icc_default();
  if (profile) {
    const images::CmykIcc icc = *profile;
    ctx.colors = std::make_shared<images::IccShapeColors>(
        [icc](const images::IccShapeColors::Cmyk& c) { return icc.cmyk_pct_to_rgb(c[0], c[1], c[2], c[3]); }, doc->swatches);
  } else {
    bool cmyk = false;
    for (const auto& [id, sw] : doc->swatches) cmyk = cmyk || sw.space.kind == udm::SwatchSpaceKind::Cmyk;
    if (cmyk)
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX029",
                          "shape colors: CMYK profile unusable, used the simple profile-less conversion for shapes, "
                          "text, frames and cells (" +
                              profile.error() + ")");
  }
  ctx.faces = fonts::measuring_faces(options.fonts, *doc);

  // Header and footer relationship ids, rId10 upward, in section order. The running heads of a
  // two-page master's left page go to even parts, the others to the default parts.
  struct HeaderFooterJob {
    size_t section;
    bool footer, even;
    std::string id;
  };
  std::vector<HeaderFooterJob> hf_order;
  uint32_t counter = 10;
  bool even_parts = false;
  for (size_t i = 0; i < doc->sections.size(); ++i) {
    const udm::Section& s = doc->sections[i];
    body::HeaderFooterIds ids;
    if (!options.page_mode || s.master_items.text_frames.empty()) {
      for (bool footer : {false, true})
        for (bool even : {false, true}) {
          const std::vector<udm::Block>& blocks = footer ? s.footer : s.header;
          if (!std::any_of(blocks.begin(), blocks.end(), [&](const udm::Block& b) { return is_left_page_block(b) == even; }))
            continue;
          std::string id = "rId" + num(counter++);
          (footer ? (even ? ids.footer_even : ids.footer) : (even ? ids.header_even : ids.header)) = id;
          hf_order.push_back({i, footer, even, std::move(id)});
          even_parts = even_parts || even;
        }
    }
    ctx.header_footer_ids.push_back(std::move(ids));
  }

  // Made once per process, before the worker takes a compressor: the compressor that makes them
  // is then the worker's, not a second one.
  const FixedPartStreams* fixed = fixed_part_streams();
  // On every way out of this function, its destructor stops and joins a worker still running.
  DocumentDeflating document_sink(out.styles_xml);
  out.document_xml = body::write_document_xml(ctx, &document_sink, kFirstPiece, kDocumentPiece);
  ctx.media_deflating.start(ctx.media.items, kDeflateLevel);

  std::vector<HeaderFooterPart> header_footers;
  for (const HeaderFooterJob& job : hf_order) {
    const udm::Section& s = doc->sections[job.section];
    std::vector<udm::Block> blocks;
    for (const udm::Block& b : job.footer ? s.footer : s.header)
      if (is_left_page_block(b) == job.even) blocks.push_back(b);
    std::string name = std::string(job.footer ? "footer" : "header") + (job.even ? "_even" : "") + num(job.section + 1) + ".xml";
    Xml part = body::write_hdr_ftr_part(job.footer ? "w:ftr" : "w:hdr", ctx, blocks);
    header_footers.push_back({std::move(name), job.id, part.take()});
  }
  for (udm::NoteKind kind : {udm::NoteKind::Footnote, udm::NoteKind::Endnote})
    if (std::optional<Xml> part = body::write_notes_part(ctx, kind))
      header_footers.push_back({kind == udm::NoteKind::Footnote ? "footnotes.xml" : "endnotes.xml",
                                "rId" + num(counter++), part->take()});

  if (!ctx.running_heads.empty()) {
    std::vector<std::string> names;
    uint64_t uncached = 0;
    for (const auto& [name, no_result] : ctx.running_heads) {
      names.push_back(name);
      if (no_result) ++uncached;
    }
    std::string msg = num(names.size()) +
                      " running-head variable style(s) written as fixed text instead of a STYLEREF field: no paragraph "
                      "of " +
                      join_strings(names, ", ") +
                      " is in the body flow (Word's STYLEREF cannot see text boxes); the cached typeset result is used "
                      "for every page";
    if (uncached)
      msg += "; " + num(uncached) +
             " of them have no cached result on some page (the master only holds a placeholder), so that running head "
             "is left empty there";
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX037", std::move(msg));
  }

  out.numbering_xml = write_numbering_xml(numbering);
  std::vector<PackagePart> parts;
  parts.push_back({"[Content_Types].xml", content_types_xml(out.numbering_xml.has_value(), ctx.media.items, header_footers)});
  auto fixed_part = [&](std::string name, std::string (*text)(), const support::DeflatedData FixedPartStreams::*stream) {
    if (fixed) parts.push_back({std::move(name), {}, nullptr, nullptr, &(fixed->*stream)});
    else parts.push_back({std::move(name), text()});
  };
  fixed_part("_rels/.rels", package_rels_xml, &FixedPartStreams::package_rels);
  parts.push_back({"word/document.xml", {}, &out.document_xml, document_sink.deflater()});
  parts.push_back({"word/styles.xml", {}, &out.styles_xml, document_sink.deflater(), nullptr, true});
  if (even_parts) fixed_part("word/settings.xml", [] { return settings_xml(true); }, &FixedPartStreams::settings_even);
  else fixed_part("word/settings.xml", [] { return settings_xml(); }, &FixedPartStreams::settings);
  parts.push_back({"word/_rels/document.xml.rels",
                   document_rels_xml(out.numbering_xml.has_value(), ctx.media.items, header_footers)});
  parts.push_back({"docProps/core.xml", core_xml(title_of(*doc, options))});
  fixed_part("docProps/app.xml", app_xml, &FixedPartStreams::app);
  if (out.numbering_xml) parts.push_back({"word/numbering.xml", {}, &*out.numbering_xml});
  for (const HeaderFooterPart& p : header_footers) parts.push_back({"word/" + p.name, {}, &p.xml});

  body::summarize_fallbacks(ctx);
  if (ctx.colors && ctx.colors->conversions() != 0)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX030",
                        "shape colors (and text, text frame and table cell colors): CMYK swatches converted with ICC "
                        "profile " + profile->path + " (Perceptual)");
  if (profile) (void)profile->store_colors();

  out.diagnostics = std::move(notes);
  for (auto& d : ctx.diagnostics) out.diagnostics.push_back(std::move(d));
  double width = body::default_text_width(*doc, options.page_mode);
  for (const auto& [id, style] : doc->paragraph_styles)
    for (const TabStop& stop : sort_tab_stops_by_position(style.props.get("TabList")))
      if (stop.position > width)
        out.diagnostics.push_back({"DOCX018",
                                   "style " + id + ": tab stop at " + fixed1(stop.position) +
                                       " pt is beyond the text width " + fixed1(width) + " pt and was dropped",
                                   DiagLevel::Warning});
  // The converter's notes, each as it was recorded (no repeat filter).
  if (ctx.converter) {
    for (auto& note : ctx.converter->fallback_notes()) out.diagnostics.push_back({"DOCX013", std::move(note), DiagLevel::Info});
    for (auto& [code, message] : ctx.converter->conversion_notes()) {
      DiagLevel level = code == "DOCX029" || code == "DOCX084" ? DiagLevel::Warning : DiagLevel::Info;
      out.diagnostics.push_back({std::move(code), std::move(message), level});
    }
  }
  if (options.fonts.families_in_store) {
    std::vector<std::string> missing;
    for (const auto& [key, family] : doc->fonts)
      if (!options.fonts.families_in_store->contains(family.name)) missing.push_back(family.name);
    if (!missing.empty())
      out.diagnostics.push_back({"DOCX015",
                                 num(missing.size()) + " font famil" + (missing.size() == 1 ? "y" : "ies") +
                                     " not found in the font store, default rules apply: " + join_strings(missing, ", "),
                                 DiagLevel::Info});
  }
  std::vector<std::string> substituted;
  for (const auto& [key, family] : doc->fonts)
    for (const udm::IdmlFont& face : family.fonts)
      if (auto choice = fonts::match_font_face(options.fonts, family.name, face.font_style_name, *doc); choice && choice->note)
        substituted.push_back(family.name + " " + face.font_style_name + ": " + *choice->note);
  if (!substituted.empty())
    out.diagnostics.push_back({"DOCX053",
                               num(substituted.size()) + " font face(s) not installed, written as a similar installed font: " +
                                   join_strings(substituted, "; "),
                               DiagLevel::Info});

  // A document handed over is not read from here on: a large one is freed on a pooled thread
  // while the archive is written. Waited for on the way out.
  support::SharedWorker::Task drop;
  if (owned && worth_dropping_aside(*owned))
    drop = support::SharedWorker::try_start_pooled([owned] {
      try {
        udm::Document gone(std::move(*owned));
      } catch (...) {
        // What was not moved is freed with the document itself.
      }
    });

  // The archive last: the notes above are made while the worker may still be compressing.
  auto archive = write_archive(std::move(parts), ctx.media.items, ctx.media_deflating.collect());
  if (!archive) return std::unexpected(archive.error());
  out.package = std::move(*archive);

  for (HeaderFooterPart& p : header_footers) out.header_footer_parts.emplace_back(std::move(p.name), std::move(p.xml));
  for (const images::MediaItem& m : ctx.media.items)
    if (!m.shares_file) out.media_names.push_back(m.name);
  return out;
}

}  // namespace

std::expected<DocxOutput, PackageError> write_docx_package(const udm::Document& document, const DocxOptions& options) {
  return write_package(document, nullptr, options);
}

std::expected<DocxOutput, PackageError> write_docx_package(udm::Document&& document, const DocxOptions& options) {
  return write_package(document, &document, options);
}

}  // namespace docx
