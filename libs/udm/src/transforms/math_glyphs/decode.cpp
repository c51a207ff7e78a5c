// The math-font decoding pass over one paragraph: run selection, per-run decoding, fraction
// groups across runs, and the order of the steps that work across runs.
#include "../common.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::Char;
using transforms::chars_of;
using transforms::is_ws;

namespace {

bool has_part(const GlyphEntry* e, std::string_view part) { return e && e->p && *e->p == part; }
// A glyph that draws nothing readable and plays no part.
bool is_invisible(const GlyphEntry* e) { return e && !e->p && e->t.empty(); }

std::string trimmed(std::string_view s) { return std::string(support::trim_white_space(s)); }

// The first glyph that is not invisible.
const GlyphEntry* first_visible(const std::vector<Char>& cs, const GlyphMap& map) {
  for (const Char& ch : cs) {
    const GlyphEntry* e = glyph_code_key(map, ch.c);
    // A code the map lacks is not invisible: it ends the search with null, the same answer as for
    // a run with nothing visible. has_part is false for both.
    if (!is_invisible(e)) return e;
  }
  return nullptr;
}

struct LeftDecoration {
  double width = 0;
  std::string chr;
};

// A run is a decoration only if it starts with a `left` glyph and holds nothing else but white
// space. The width is the largest among its glyphs and the character the first that is not empty;
// the two may come from different glyphs.
std::optional<LeftDecoration> left_decoration(const std::vector<Char>& cs, const GlyphMap& map) {
  if (cs.empty() || !has_part(glyph_code_key(map, cs.front().c), "left")) return std::nullopt;
  LeftDecoration d;
  bool chr_found = false;
  for (const Char& ch : cs) {
    const GlyphEntry* e = glyph_code_key(map, ch.c);
    if (!has_part(e, "left")) {
      if (is_ws(ch.c)) continue;
      return std::nullopt;
    }
    d.width = std::max(d.width, e->w.value_or(0));
    if (!chr_found && e->acc && !e->acc->empty()) {
      d.chr = *e->acc;
      chr_found = true;
    }
  }
  return d;
}

// The accent over following text that ends the run, skipping blanks after it.
const GlyphEntry* trailing_accent(const std::vector<Char>& cs, const GlyphMap& map) {
  for (size_t i = cs.size(); i-- > 0;) {
    const GlyphEntry* e = glyph_code_key(map, cs[i].c);
    bool blank = is_ws(cs[i].c) || (e && !e->p && support::trim_white_space(e->t).empty());
    if (blank && i > 0) continue;
    return has_part(e, "after") ? e : nullptr;
  }
  return nullptr;
}

struct Segment {
  std::string text;
  bool italic = false, bold = false;
};

// Pieces of equal glyph style; empty unless some glyph is italic or bold.
std::vector<Segment> style_segments(const std::vector<Char>& cs, std::string_view text, std::string_view font,
                                    const GlyphMap& map) {
  std::vector<Segment> out;
  bool styled = false;
  for (const Char& ch : cs) {
    const GlyphEntry* e = glyph_code_key(map, ch.c);
    std::string piece;
    bool i = false, b = false;
    if (e) {
      piece = e->t;
      i = e->i;
      b = e->b;
      styled = styled || i || b;
    } else if (ch.c < 256 && ch.c != U'\t') {
      // A code the map lacks stays visible as font name and hex value: code 5 in a font F reads
      // "[F:0x05]". Tabs and codes from 256 up are copied from the source text instead.
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(ch.c));
      piece = "[" + std::string(font) + ":0x" + buf + "]";
    } else {
      piece = std::string(text.substr(ch.begin, ch.end - ch.begin));
    }
    // Skipped before the styles are compared, since a glyph without text could otherwise split a
    // piece in two.
    if (piece.empty()) continue;
    if (!out.empty() && out.back().italic == i && out.back().bold == b)
      out.back().text += piece;
    else
      out.push_back({std::move(piece), i, b});
  }
  if (!styled) out.clear();
  return out;
}

std::string_view font_style_of(const Segment& s) {
  if (s.italic && s.bold) return "Bold Italic";
  if (s.italic) return "Italic";
  if (s.bold) return "Bold";
  return "Regular";
}

// State of the pass over one paragraph. `runs`, `fonts` and `hscales` share the index of the
// incoming runs; `out`, `summaries` and `pieces` share that of the outgoing ones. The two drift
// apart once a run is cut by style or several are joined into one fraction. A handled run has been
// moved out of `runs`, so look ahead there, not back.
struct Pass {
  const GlyphTable& table;
  const Document& styles;
  std::vector<TransformNote>& notes;
  FontCharCounts& fonts_without_table;
  // The paragraph style's font, when decoded runs are to take it; none when they lose theirs.
  std::optional<std::string> body_font;

  std::vector<TextRun> runs;                      // the runs as they came in
  std::vector<std::optional<std::string>> fonts;  // their effective AppliedFont
  std::vector<double> hscales;

  std::vector<TextRun> out;
  std::vector<RadicalRunSummary> summaries;
  std::vector<std::optional<BarRunPiece>> pieces;

  // The font the run was decoded from is kept under kMathFont: once AppliedFont is replaced or
  // removed, script_position finds the run's family through it.
  void set_body_font(TextRun& run, const std::string& font) const {
    run.attrs.insert(std::string(transforms::kMathFont), PropertyValue(font));
    if (body_font)
      run.attrs.insert("AppliedFont", PropertyValue(*body_font));
    else
      run.attrs.remove("AppliedFont");
  }

  // The one place that appends to the three outgoing lists, which keeps them equally long.
  void keep(TextRun run, RadicalRunSummary summary = {}, std::optional<BarRunPiece> piece = std::nullopt) {
    out.push_back(std::move(run));
    summaries.push_back(summary);
    pieces.push_back(std::move(piece));
  }

  // The family a run j decodes through, with its font name, or none.
  const FamilyTable* family_of(size_t j) const {
    if (!transforms::is_text_run(runs[j]) || !fonts[j]) return nullptr;
    return table.find(trimmed(*fonts[j]));
  }

  // Steps a to h for run i; `target` receives the notes.
  void decode_run(size_t i, const FamilyTable& family, RadicalRunSummary summary, std::optional<BarRunPiece> piece);
  // Fraction grouping; true when run i (and possibly followers) was taken. `next` is the first
  // run after the group.
  bool group_fraction(size_t i, const FamilyTable& family, size_t& next);
};

// Decodes run i by itself. Assembly sees a single run, so what may reach into its neighbours (left
// decoration, overbar, accents) is also recorded as attributes. A run left without nodes and
// decoration can come out as several, cut where the glyph style changes.
void Pass::decode_run(size_t i, const FamilyTable& family, RadicalRunSummary summary,
                      std::optional<BarRunPiece> piece) {
  TextRun run = std::move(runs[i]);
  const std::string& font = *fonts[i];
  const std::string text = *transforms::run_text(run);
  // A bar run's notes are held with its piece; decode_paragraph_math writes them late, from the
  // pieces still set after the radical step.
  std::vector<TransformNote>& target = piece ? piece->held_notes : notes;
  const GlyphMap& map = family.map;
  std::vector<Char> cs = chars_of(text);

  std::optional<double> overbar;
  if (const GlyphEntry* e = first_visible(cs, map); has_part(e, "over") && e->w) overbar = e->w;
  std::optional<LeftDecoration> deco = left_decoration(cs, map);
  AssembledRun assembled = assemble_fractions(decode_glyph_run(text, font, map, target), font, family, target);
  bool fence = false;
  if (cs.size() == 1 && assembled.nodes.empty())
    if (const GlyphEntry* e = glyph_code_key(map, cs.front().c); e && e->fence) fence = true;
  std::vector<Segment> segments;
  if (family.role != "fraction" && family.role != "radical" && !deco && assembled.nodes.empty())
    segments = style_segments(cs, text, font, map);

  PropertyMap& attrs = run.attrs;
  if (fence) attrs.insert(std::string(transforms::kMathFence), PropertyValue(assembled.text));
  if (deco) {
    attrs.insert(std::string(transforms::kLeftDecoEm), PropertyValue(deco->width));
    attrs.insert(std::string(transforms::kLeftDecoChr), PropertyValue(deco->chr));
  }
  if (overbar) attrs.insert(std::string(transforms::kOverbarEm), PropertyValue(*overbar));
  if (const GlyphEntry* e = first_visible(cs, map); has_part(e, "back")) {
    attrs.insert(std::string(transforms::kBackAccN), PropertyValue(static_cast<double>(e->n.value_or(1))));
    attrs.insert(std::string(transforms::kBackAccChr), PropertyValue(e->acc.value_or("")));
  }
  if (const GlyphEntry* e = trailing_accent(cs, map)) {
    attrs.insert(std::string(transforms::kAccentEm), PropertyValue(e->w.value_or(0)));
    attrs.insert(std::string(transforms::kAccentChr), PropertyValue(e->acc.value_or("")));
  }
  *transforms::run_text(run) = std::move(assembled.text);
  run.math = std::move(assembled.nodes);
  set_body_font(run, font);

  if (segments.empty()) {
    keep(std::move(run), summary, std::move(piece));
    return;
  }
  for (size_t k = 0; k < segments.size(); ++k) {
    // The copies carry no nodes, because pieces exist only where assembly left none, so no node is
    // doubled.
    TextRun seg = run;
    *transforms::run_text(seg) = std::move(segments[k].text);
    seg.attrs.insert("FontStyle", PropertyValue(font_style_of(segments[k])));
    // A mark at the run's start belongs to the first piece and an accent at its end to the last;
    // left on the others it would stand there once per piece. The summary and the bar piece go
    // with the first one for the same reason.
    if (k > 0)
      for (std::string_view key : {transforms::kOverbarEm, transforms::kBackAccN, transforms::kBackAccChr})
        seg.attrs.remove(key);
    if (k + 1 < segments.size())
      for (std::string_view key : {transforms::kAccentEm, transforms::kAccentChr}) seg.attrs.remove(key);
    if (k == 0)
      keep(std::move(seg), summary, std::move(piece));
    else
      keep(std::move(seg));
  }
}

// Looks at up to six runs after run i until the fraction parts pair up, then replaces the whole
// group by a single run. Up to the choice of `end` nothing is moved, so on false the caller can
// still decode run i by itself.
bool Pass::group_fraction(size_t i, const FamilyTable& family, size_t& next) {
  const std::string& font = *fonts[i];
  // Takes the notes of the trial decoding and is then dropped. The chosen runs are decoded a
  // second time below, so that their notes reach `notes` only when the group is taken.
  std::vector<TransformNote> scratch;
  std::vector<DecodedGlyph> g = decode_glyph_run(*transforms::run_text(runs[i]), font, family.map, scratch);
  bool first_is_bar = !g.empty() && g.front().p == "bar";
  auto last_is_bar = [&] { return !g.empty() && g.back().p == "bar"; };
  bool complete_alone = fraction_parts_complete(g, font, family);
  bool any_part = false;
  for (const DecodedGlyph& x : g) any_part = any_part || x.p == "bar" || x.p == "num" || x.p == "den";
  if (!any_part) return false;
  // A run complete by itself is still tried with its followers when it opens with a bar and does
  // not end with one: the closing bar may stand in a later run.
  if (complete_alone && !(first_is_bar && !last_is_bar())) return false;
  if (i + 1 >= runs.size()) return false;

  std::optional<size_t> end, fallback;
  for (size_t j = i + 1; j < runs.size(); ++j) {
    const FamilyTable* fj = family_of(j);
    if (!fj || fj->role == "radical") break;
    std::vector<DecodedGlyph> more = decode_glyph_run(*transforms::run_text(runs[j]), *fonts[j], fj->map, scratch);
    if (fj->role != "fraction")
      for (DecodedGlyph& x : more) x.from_following_run = true;
    g.insert(g.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    if (fraction_parts_complete(g, font, family)) {
      // A group opened by a bar goes on past its first complete state to find the closing bar.
      // With a bar, then a numerator and denominator, then a bar in three runs, the second run
      // becomes the fallback and the third ends the group; without that last bar the fallback is
      // used.
      if (!first_is_bar || last_is_bar()) {
        end = j;
        break;
      }
      if (!fallback) fallback = j;
    }
    if (j >= i + 6) break;
  }
  if (!end) {
    if (complete_alone || !fallback) return false;
    end = fallback;
  }

  std::vector<DecodedGlyph> all = decode_glyph_run(*transforms::run_text(runs[i]), font, family.map, notes);
  for (size_t j = i + 1; j <= *end; ++j) {
    const FamilyTable* fj = family_of(j);
    std::vector<DecodedGlyph> more = decode_glyph_run(*transforms::run_text(runs[j]), *fonts[j], fj->map, notes);
    if (fj->role != "fraction")
      for (DecodedGlyph& x : more) x.from_following_run = true;
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  AssembledRun assembled = assemble_fractions(std::move(all), font, family, notes);
  // The joined run keeps the attributes of the first run; the followers survive only through what
  // the assembler made of their glyphs.
  TextRun run = std::move(runs[i]);
  *transforms::run_text(run) = std::move(assembled.text);
  run.math = std::move(assembled.nodes);
  set_body_font(run, font);
  keep(std::move(run));
  next = *end + 1;
  return true;
}

}  // namespace

// Sums up a run for the radical step. `kind` is 0 when it holds nothing but signs, bars and
// invisible glyphs, and 1 otherwise, which includes a code the map lacks. A bar covers its full
// width, a sign what its width has beyond its advance: w 1.2 and adv 0.7 give 0.5.
RadicalRunSummary radical_run_summary(std::string_view text, const GlyphMap& map) {
  RadicalRunSummary s;
  bool other = false, first = true;
  for (size_t pos = 0; pos < text.size(); first = false) {
    char32_t c = support::decode_utf8(text, pos);
    const GlyphEntry* e = glyph_code_key(map, c);
    if (has_part(e, "bar")) {
      ++s.bars;
      s.max_cover = std::max(s.max_cover, e->w.value_or(0));
    } else if (has_part(e, "sign")) {
      ++s.signs;
      if (first) s.sign_first = true;
      s.max_cover = std::max(s.max_cover, e->w.value_or(0) - e->adv.value_or(0));
    } else if (!is_invisible(e)) {
      other = true;
    }
  }
  s.kind = other ? 1 : 0;
  return s;
}

// Runs a trial assembly on a copy of the glyphs, so the caller can add to its list and ask again.
// The assembler reports unpaired parts as GLYPH003; a radical node without a fraction also counts
// as complete.
bool fraction_parts_complete(const std::vector<DecodedGlyph>& glyphs, std::string_view family_name,
                             const FamilyTable& family) {
  std::vector<TransformNote> scratch;
  AssembledRun r = assemble_fractions(glyphs, family_name, family, scratch);
  if (r.nodes.empty()) return false;
  for (const TransformNote& n : scratch)
    if (n.code == "GLYPH003") return false;
  return true;
}

// Gives one entry per run in the same order, so the result must be read with the list it was made
// from. An attribute that is missing or out of range leaves the default of its field.
std::vector<RunMetrics> script_position(const std::vector<TextRun>& runs, const Document& styles,
                                        const Paragraph& context, const GlyphTable& table) {
  std::vector<RunMetrics> out;
  out.reserve(runs.size());
  for (const TextRun& run : runs) {
    auto attr = [&](std::string_view key) { return transforms::effective_run_attr(styles, context, run, key); };
    RunMetrics m;
    if (transforms::is_text_run(run)) {
      const PropertyValue* f = run.attrs.get(transforms::kMathFont);
      if (!f || !f->is_string()) f = attr("AppliedFont");
      if (f && f->is_string()) m.family = table.find(trimmed(*f->as_string()));
    }
    if (auto size = transforms::number_of(attr("PointSize")); size && *size > 0) m.size = *size;
    if (auto pos = attr("Position"); pos && pos->is_string()) {
      // Sub- and superscripts count with 0.583 of their point size: 10 becomes 5.83.
      const std::string& p = *pos->as_string();
      if (p == "Superscript" || p == "OTSuperscript" || p == "Subscript" || p == "OTSubscript") m.size *= 0.583;
    }
    if (auto h = transforms::number_of(attr("HorizontalScale")); h && *h > 0) m.hscale = *h / 100;
    if (auto t = transforms::number_of(attr("Tracking")); t && std::isfinite(*t)) m.tracking = *t;
    if (auto s = attr("FontStyle"); s && s->is_string()) m.italic = s->as_string()->find("Italic") != std::string::npos;
    out.push_back(m);
  }
  return out;
}

// Works in stages: find out whether a run needs decoding at all, decode run by run into the Pass
// lists, put the runs back, then take the steps that work across runs. The answer counts decoded
// runs, a fraction joined from several as one.
uint64_t decode_paragraph_math(Paragraph& paragraph, const GlyphTable& table, const Document& styles,
                               std::vector<TransformNote>& notes, FontCharCounts& fonts_without_table) {
  if (paragraph.runs.empty()) return 0;
  Pass pass{table, styles, notes, fonts_without_table, std::nullopt, {}, {}, {}, {}, {}, {}};
  // Only runs in a math font or a glyph-table family change; a paragraph without one is left as it is.
  pass.fonts.reserve(paragraph.runs.size());
  bool any = false;
  for (const TextRun& run : paragraph.runs) {
    std::optional<std::string> font;
    if (transforms::is_text_run(run))
      if (const PropertyValue* f = transforms::effective_run_attr(styles, paragraph, run, "AppliedFont");
          f && f->is_string())
        font = *f->as_string();
    any = any || (font && (is_math_font(*font) || table.find(trimmed(*font))));
    pass.fonts.push_back(std::move(font));
  }
  if (!any) return 0;

  // When the style's own font is a table family, `body_font` stays empty: writing it would put
  // decoded text back into a glyph font.
  if (auto it = styles.paragraph_styles.find(paragraph.style); it != styles.paragraph_styles.end())
    if (auto f = it->second.resolved.text("AppliedFont"); f && !table.find(trimmed(*f)))
      pass.body_font = std::string(*f);
  // Effective attributes are read against the paragraph's style and own attributes only, so the
  // paragraph itself serves as the context while its runs are out.
  pass.runs = std::move(paragraph.runs);
  // The language does not promise what a list holds after being moved from in an assignment;
  // clearing it makes it surely empty.
  paragraph.runs.clear();
  // About one run comes out of each: room for as many, so that they are not moved again as the
  // lists grow.
  pass.out.reserve(pass.runs.size());
  pass.summaries.reserve(pass.runs.size());
  pass.pieces.reserve(pass.runs.size());
  pass.hscales.reserve(pass.runs.size());
  const Paragraph& context = paragraph;
  for (size_t i = 0; i < pass.runs.size(); ++i) {
    // A missing, zero or negative scale counts as 1, since the covers of signs and bars are
    // multiplied by it.
    double h = 1;
    if (transforms::is_text_run(pass.runs[i]))
      if (auto v =
              transforms::number_of(transforms::effective_run_attr(styles, context, pass.runs[i], "HorizontalScale"));
          v && *v / 100 > 0)
        h = *v / 100;
    pass.hscales.push_back(h);
  }

  uint64_t count = 0;
  // Steps of the loop since the last run with a usable sign; empty until there was one.
  std::optional<uint64_t> since_sign;
  for (size_t i = 0; i < pass.runs.size();) {
    size_t next = i + 1;
    RadicalRunSummary summary;
    const FamilyTable* family = pass.family_of(i);
    if (!transforms::is_text_run(pass.runs[i]) || !pass.fonts[i]) {
      pass.keep(std::move(pass.runs[i]));
    } else if (!family) {
      TextRun& run = pass.runs[i];
      if (is_math_font(*pass.fonts[i])) {
        // The text stays as it is; its characters are added to the count of the font, and the
        // attribute marks the run as not decoded.
        pass.fonts_without_table[trimmed(*pass.fonts[i])] += support::count_scalars(*transforms::run_text(run));
        run.attrs.insert(std::string(transforms::kMathFontUndecoded), PropertyValue(*pass.fonts[i]));
      }
      pass.keep(std::move(run));
    } else {
      const std::string& text = *transforms::run_text(pass.runs[i]);
      std::optional<BarRunPiece> piece;
      if (family->role == "radical" || family->role == "fraction") {
        RadicalRunSummary s = radical_run_summary(text, family->map);
        s.max_cover *= pass.hscales[i];
        summary = s;
        if (family->role == "radical") {
          // Kind 2 means that the run does not by itself call for the radical step. In a
          // `bars_left` family that is a run without sign or bar; in a fraction family it is every
          // run except one that starts with its single sign and holds nothing readable beyond
          // bars.
          if (family->bars_left && s.signs == 0 && s.bars == 0) summary.kind = 2;
        } else if (s.signs == 0) {
          // Bars alone may still belong to a radical, so such a run carries its summary along as a
          // piece although its kind is 2.
          if (s.bars > 0 && s.kind == 0) piece = BarRunPiece{s, {}};
          summary.kind = 2;
        } else if (s.signs != 1 || !s.sign_first || s.kind != 0) {
          summary.kind = 2;
        }
      }
      bool grouped = false;
      if (family->role == "fraction" && summary.kind == 2) {
        // Bars at least 0.5 wide that fill a whole run close behind a sign are not tried as a
        // fraction. `since_sign` is 0, 1 and 2 for the three steps after the sign; from the fourth
        // on grouping is tried again.
        bool bar_only = !text.empty();
        for (size_t pos = 0; pos < text.size() && bar_only;) {
          const GlyphEntry* e = glyph_code_key(family->map, support::decode_utf8(text, pos));
          bar_only = has_part(e, "bar") && e->w.value_or(0) >= 0.5;
        }
        if (!(bar_only && since_sign && *since_sign < 3)) grouped = pass.group_fraction(i, *family, next);
      }
      if (!grouped) pass.decode_run(i, *family, summary, std::move(piece));
      ++count;
    }
    if (summary.signs == 1 && summary.kind != 2)
      since_sign = 0;
    else if (since_sign)
      ++*since_sign;
    i = next;
  }
  paragraph.runs = std::move(pass.out);

  bool radicals = false;
  for (const RadicalRunSummary& s : pass.summaries) radicals = radicals || s.kind != 2;
  if (radicals) {
    std::vector<RunMetrics> metrics = script_position(paragraph.runs, styles, context, table);
    assemble_left_bar_radicals(paragraph, pass.summaries, pass.pieces, metrics, notes);
  }
  // Copied here, after the radical step, and added to `notes` behind what the remaining steps
  // report.
  std::vector<TransformNote> held;
  for (std::optional<BarRunPiece>& p : pass.pieces)
    if (p) held.insert(held.end(), p->held_notes.begin(), p->held_notes.end());

  bool decorations = false;
  for (const TextRun& run : paragraph.runs) decorations = decorations || run.attrs.contains(transforms::kLeftDecoEm);
  // Measured from the runs as they stand now: the metrics above exist only when the radical step
  // ran and describe the runs before it.
  if (decorations) attach_decorations(paragraph, script_position(paragraph.runs, styles, context, table), notes);
  place_marks(paragraph, notes);
  assemble_np_scripts(paragraph, styles);
  for (TransformNote& n : held) push_transform_note(notes, std::move(n));
  attach_root_indices(paragraph);
  return count;
}

// A table is decoded through the paragraphs of its cells, and their counts are added up. A block
// that is neither paragraph nor table answers 0 and stays as it is.
uint64_t decode_math_glyphs(Block& block, const GlyphTable& table, const Document& styles,
                            std::vector<TransformNote>& notes, FontCharCounts& fonts_without_table) {
  if (Paragraph* p = block.paragraph()) return decode_paragraph_math(*p, table, styles, notes, fonts_without_table);
  uint64_t count = 0;
  if (Table* t = block.table())
    for (TableRow& r : t->rows)
      for (TableCell& c : r.cells)
        for_each_paragraph(c.blocks, [&](Paragraph& p) {
          count += decode_paragraph_math(p, table, styles, notes, fonts_without_table);
        });
  return count;
}

}  // namespace udm
