// The run writer: text, tabs, breaks, special characters, running heads, equations and the
// run properties of each w:r.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "context/package_uris.h"
#include "docx/package/body.h"
#include "docx/composition/compose.h"
#include "docx/package/styles.h"
#include "docx/drawings/anchor.h"
#include "docx/math/mathml_omml.h"
#include "context/para_runs.h"
#include "images/media.h"
#include "images/shape_color.h"
#include "support/numbers.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "udm/lists.h"
#include "context/util.h"

namespace docx::body {

// ---- math helpers ---------------------------------------------------------------------------

namespace {

// Declared ahead because nodes_ok and node_ok call each other.
bool nodes_ok(const udm::MathNodes& nodes, int depth);

// Tells whether a node has content in each part it cannot do without. One failure anywhere fails
// the whole tree: a fraction with an empty denominator deep inside a radical makes write_text
// write the entire equation as plain text.
bool node_ok(const udm::MathNode& n, int depth) {
  // Trees deeper than the writers follow are flattened by them; nothing to check below that.
  if (depth > 256) return true;
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        // Leaves pass even when empty. Further down, a radical needs a radicand, while its index
        // may be absent; one that is present has its nodes checked but may be an empty list.
        if constexpr (std::is_same_v<T, udm::math::Text> || std::is_same_v<T, udm::math::Degree>) return true;
        else if constexpr (std::is_same_v<T, udm::math::Fraction>)
          return !v.num.empty() && !v.den.empty() && nodes_ok(v.num, depth + 1) && nodes_ok(v.den, depth + 1);
        else if constexpr (std::is_same_v<T, udm::math::Radical>)
          return !v.radicand.empty() && nodes_ok(v.radicand, depth + 1) && (!v.index || nodes_ok(*v.index, depth + 1));
        else if constexpr (std::is_same_v<T, udm::math::Cases>) {
          // No rows at all fails, and so does a single empty row among filled ones.
          if (v.rows.empty()) return false;
          for (const auto& row : v.rows)
            if (row.empty() || !nodes_ok(row, depth + 1)) return false;
          return true;
        } else if constexpr (std::is_same_v<T, udm::math::Limit>)
          return !v.below.empty() && nodes_ok(v.below, depth + 1);
        else  // Sup, Sub, Overbar, Accent, Fence
          return !v.body.empty() && nodes_ok(v.body, depth + 1);
      },
      n.node);
}

// An empty list passes, which is why node_ok tests the required lists for emptiness itself before
// calling this.
bool nodes_ok(const udm::MathNodes& nodes, int depth) {
  for (const udm::MathNode& n : nodes)
    if (!node_ok(n, depth)) return false;
  return true;
}

// Used for MathML that does not parse, so it works on characters alone: "<mi>x</mi>+1" gives
// "x+1". A '>' outside a tag is kept as text, and a '<' that is never closed drops the rest.
std::string strip_markup(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') in_tag = true;
    else if (c == '>' && in_tag) in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

// Joins the text of the token elements in document order: a fraction of a over 2 gives "a2". The
// walk uses sibling and parent links in place of recursion, so deep nesting does not use up the
// stack. An empty root gives an empty string.
std::string mathml_text_of(const pugi::xml_node& root) {
  std::string out;
  for (pugi::xml_node n = root; n;) {
    bool skip_children = false;
    if (n.type() == pugi::node_element) {
      std::string_view name = support::local_name(n);
      if (name == "mi" || name == "mn" || name == "mo" || name == "ms" || name == "mtext") {
        // A token's text is taken whole and its children are not visited, so nothing inside it is
        // added a second time.
        out += support::node_text(n);
        skip_children = true;
      }
    }
    if (!skip_children && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    // The climb above stops at root even if root has siblings, which keeps text outside the given
    // subtree out of the result.
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return out;
}

}  // namespace

// An empty list counts as well formed, so write_text tests for that case separately before it
// opens an equation.
bool math_well_formed(const udm::MathNodes& nodes) { return nodes_ok(nodes, 0); }

// No value means the markup could not be parsed. Markup that parses but holds no token elements
// gives an empty string instead.
std::optional<std::string> mathml_plain_text(std::string_view mathml) {
  auto doc = support::parse_xml(mathml);
  if (!doc) return std::nullopt;
  return mathml_text_of((*doc)->document_element());
}

// Brightness from 0 to 1 for a colour of six hex digits with no leading '#'. The weights add up to
// 1, so "FFFFFF" gives 1 and "FF0000" gives 0.2126. A channel that is cut short or holds a
// character that is not a hex digit counts as 0.
double hex_luminance(std::string_view hex) {
  auto channel = [&](size_t at) -> double {
    if (hex.size() < at + 2) return 0;
    unsigned v = 0;
    for (size_t i = at; i < at + 2; ++i) {
      char c = hex[i];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return 0;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v / 255.0;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

// ---- run formatting -------------------------------------------------------------------------

namespace {

// Gives a tint only when it changes the colour: 0 and 40 are returned, while 100, a negative value
// or a missing one gives no value, and the colour is then used at full strength.
std::optional<double> tint_below_100(const AttrView& attrs, std::string_view key) {
  auto t = attr_number(attrs, key);
  if (t && *t >= 0 && *t < 100) return t;
  return std::nullopt;
}

// Adds to p what needs more than the direct attributes. direct holds what paragraph and run set
// themselves, effective is the view of the run with its styles, and para is the view of the
// paragraph without the run. It must run after run_props_from_attrs, since it tests the width and
// emphasis already in p.
void run_props_more(Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run, const AttrView& direct,
                    const AttrView& effective, const AttrView& para, RunProps& p) {
  const udm::Document& doc = ctx.doc;
  // An explicit 100% width under a style that narrows or widens the text.
  if (!p.width_scale && !direct.empty()) {
    // With a style at 80% and 100% set on the run, leaving the width out would let Word inherit
    // 80%, so 100 is written. Where the styles come to 100 anyway, nothing is added.
    if (auto h = attr_number(direct, "HorizontalScale"); h && *h == 100) {
      double s = 100;
      if (auto it = doc.paragraph_styles.find(paragraph.style); it != doc.paragraph_styles.end())
        if (const udm::PropertyValue* v = it->second.resolved.get("HorizontalScale")) s = v->as_f64().value_or(100);
      // The character style is read second so that it replaces the paragraph style's width; if it
      // sets none, the earlier value stands.
      if (run.char_style)
        if (auto it = doc.character_styles.find(*run.char_style); it != doc.character_styles.end())
          if (const udm::PropertyValue* v = it->second.resolved.get("HorizontalScale"))
            if (auto d = v->as_f64()) s = *d;
      if (s != 100) p.width_scale = 100;
    }
  }
  bool empty = effective.empty();
  if (!empty) {
    // Vertical scale changes nothing in p; a departure from 100 is just counted, and values of 0
    // or below are passed over.
    if (auto v = attr_number(effective, "VerticalScale")) {
      if (*v > 100) count_fallback(ctx, "vscale_up");
      else if (*v > 0 && *v < 100) count_fallback(ctx, "vscale_down");
    }
    if (auto s = attr_number(effective, "Skew"); s && *s != 0) {
      // A skew of 12 becomes italic, while 3 or -10 leaves the text upright; both are counted.
      // When the font style is already italic, the flag is left as it was.
      if (*s >= 6) {
        count_fallback(ctx, "skew_italic");
        auto style = attr_text(effective, "FontStyle");
        if (!(style && is_italic_style(*style))) p.italic = true;
      } else {
        count_fallback(ctx, "skew_upright");
      }
    }
    if (auto kind = attr_text(effective, "KentenKind"); kind && *kind != "None") {
      auto where = attr_text(effective, "KentenPosition");
      bool below = where && where->size() >= 5 && where->starts_with("Below");
      // Among Word's emphasis marks underDot is the one for below the text. It replaces a mark set
      // earlier but does not create one where p has none.
      if (below && p.emphasis && *p.emphasis != "none") p.emphasis = "underDot";
      if (*kind == "Custom") count_fallback(ctx, "kenten_custom");
      if (below) count_fallback(ctx, "kenten_below");
      auto x = attr_number(effective, "KentenXScale"), y = attr_number(effective, "KentenYScale");
      auto size = attr_number(effective, "KentenFontSize");
      // Scales of 100 and a size of 0 or less mean default marks, and so do missing values;
      // anything else counts as a lost mark size.
      if ((x && *x != 100) || (y && *y != 100) || (size && *size > 0)) count_fallback(ctx, "kenten_size");
    }
    // A feature the paragraph already has on is not repeated on the run. If the run alone turns on
    // both, the single combined value is needed, as Word's property holds one value.
    bool lig = attr_on(effective, "Ligatures") && !attr_on(para, "Ligatures");
    bool ctx_alt = attr_on(effective, "OTFContextualAlternate") && !attr_on(para, "OTFContextualAlternate");
    if (lig && ctx_alt) p.ligatures = "standardContextual";
    else if (lig) p.ligatures = "standard";
    else if (ctx_alt) p.ligatures = "contextual";
  }
  // The figure style is written where the run differs from its paragraph. TabularLining in the
  // paragraph and ProportionalOldstyle in the run give old-style, proportional figures; equal
  // values give nothing. A name outside the four below leaves both fields unset.
  std::string_view r = empty ? "Default" : attr_text(effective, "OTFFigureStyle").value_or("Default");
  std::string_view pf = attr_text(para, "OTFFigureStyle").value_or("Default");
  if (r != pf) {
    if (r == "TabularOldstyle") p.num_form = "oldStyle", p.num_spacing = "tabular";
    else if (r == "TabularLining") p.num_form = "lining", p.num_spacing = "tabular";
    else if (r == "ProportionalOldstyle") p.num_form = "oldStyle", p.num_spacing = "proportional";
    else if (r == "ProportionalLining") p.num_form = "lining", p.num_spacing = "proportional";
  }
}

}  // namespace

// Builds the run's properties in layers and writes them once at the end. The direct attributes
// come first, then corrections from the effective view (colour, outline, the rest in
// run_props_more), and last the overrides held in ctx. That order matters: each later layer
// replaces what an earlier one set, so an override placed higher up could be lost.
void write_run_format(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run) {
  const udm::Document& doc = ctx.doc;
  const ParagraphRuns* runs = ctx.paragraph_runs;
  // The paragraph writer may have worked out the views for this run already. When it has no facts
  // for it, they are built below from the attributes and the shared cache.
  const RunFacts* facts = runs ? runs->facts_of(paragraph, run) : nullptr;
  AttrView direct;
  if (facts) direct = facts->direct;
  else direct.push(paragraph.attrs).push(run.attrs);
  RunProps p = run_props_from_attrs(doc, direct, ctx.options, ctx.colors.get());
  AttrView para = facts ? runs->para : paragraph_view(doc, paragraph, &ctx.attr_cache);
  AttrView effective = facts ? facts->view : run_view(para, doc, run, &ctx.attr_cache);
  // A tint applies to the colour it inherits, and a colour to the tint it inherits.
  if (direct.get("FillColor") || direct.get("FillTint")) {
    // A run that sets just FillTint 40 finds its colour in the effective view and gets that colour
    // at 40%. With no fill in the effective view the colour is cleared.
    auto fill = attr_text(effective, "FillColor");
    p.color = fill ? swatch_hex_quiet(doc, ctx.colors.get(), *fill, tint_below_100(effective, "FillTint")) : std::nullopt;
  }
  // A colour may be missing for other reasons, such as a fill of None or a known swatch without a
  // usable value. The warning is kept for names the document does not define.
  if (!p.color)
    if (auto fill = attr_text(direct, "FillColor"); fill && !fill->ends_with("/None") && !doc.swatches.contains(*fill))
      ctx.push_diagnostic(DiagLevel::Warning, "DOCX006",
                          "swatch " + std::string(*fill) + " not found in the color registry; color omitted");
  std::optional<double> base = attr_number(effective, "PointSize");
  std::optional<std::string_view> style_id;
  if (run.char_style) style_id = style_id_for(ctx.style_ids.character, *run.char_style);
  if (!effective.empty()) {
    // No fill must also clear the colour, or p would ask for coloured and unfilled text at once.
    if (auto fill = attr_text(effective, "FillColor"); fill && fill->ends_with("/None")) {
      p.no_text_fill = true;
      p.color.reset();
    }
    auto stroke_name = attr_text(effective, "StrokeColor");
    if (stroke_name && !stroke_name->empty() && *stroke_name != "n" && !stroke_name->ends_with("/None")) {
      // A stroke colour without a weight counts as 1 pt, while a weight of 0 or less gives no
      // outline.
      double weight = attr_number(effective, "StrokeWeight").value_or(1);
      auto stroke = swatch_hex_quiet(doc, ctx.colors.get(), *stroke_name, tint_below_100(effective, "StrokeTint"));
      if (stroke && weight > 0) {
        bool centred = attr_text(effective, "StrokeAlignment") == std::optional<std::string_view>("CenterAlignment");
        // Black stands in when the text has no fill that can be resolved, so the comparison below
        // has something to work on.
        std::string fill = "000000";
        if (auto f = attr_text(effective, "FillColor"))
          if (auto hex = swatch_hex_quiet(doc, ctx.colors.get(), *f, tint_below_100(effective, "FillTint"))) fill = *hex;
        // White around black text compares 1 with 0, and the outline is left out and counted.
        // Black around white is kept. The margin of 0.02 lets colours of nearly equal brightness
        // through, and centred strokes are exempt.
        if (hex_luminance(*stroke) > hex_luminance(fill) + 0.02 && !centred) {
          count_fallback(ctx, "text_stroke_lighter");
        } else {
          if (!centred) count_fallback(ctx, "text_stroke_outside");
          // A 2 pt stroke is written 2 pt wide when centred and 1 pt wide otherwise.
          double width = centred ? weight : weight / 2;
          std::string_view join = "miter";
          if (auto j = attr_text(effective, "EndJoin")) {
            if (*j == "RoundEndJoin") join = "round";
            else if (*j == "BevelEndJoin") join = "bevel";
          }
          p.outline = TextOutline{*stroke, static_cast<uint32_t>(line_width_emu(width)), join};
        }
      }
    }
  }
  run_props_more(ctx, paragraph, run, direct, effective, para, p);
  // A box style in force takes the place of the run's own shading and border, including when it
  // has no fill or no border of its own.
  if (ctx.run_box_style) {
    p.shading = ctx.run_box_style->fill;
    if (ctx.run_box_style->border_color)
      p.border = RunBorder{*ctx.run_box_style->border_color, ctx.run_box_style->border_size, ctx.run_box_style->border_space};
    else p.border.reset();
  }
  if (ctx.run_underline_override) {
    p.underline = true;
    p.underline_color = *ctx.run_underline_override;
  }
  // write_text sets this size for a ruby reading and write_note_mark sets the superscript flag.
  // Both restore the old value as soon as the run is open.
  if (ctx.run_size_override) p.size = ctx.run_size_override;
  if (ctx.run_superscript) p.vert_align = "superscript";
  // Horizontal-in-vertical text stands upright in a vertical story.
  if (is_vertical_story(paragraph.meta) && attr_on(effective, "Tatechuyoko")) {
    // Runs are told apart by address. One source run may open several w:r elements, as a page
    // number does, and they share an id; the next source run gets a new one, so Word does not join
    // the two into one upright group.
    if (ctx.vertical_in_line_run != &run) {
      ctx.vertical_in_line_run = &run;
      ++ctx.vertical_in_line_ids;
    }
    p.vertical_in_line = ctx.vertical_in_line_ids;
  }
  // The flag says whether the size after it counts: it is false for a missing size and for NaN.
  write_rpr(xml, style_id, p, base.has_value() && !std::isnan(*base), base.value_or(0));
}

// ---- the run writer -------------------------------------------------------------------------

namespace {

// Opens w:r and writes its properties, which must come before any content of the run. The caller
// adds the content and closes the element.
void open_run(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run) {
  xml.open("w:r");
  write_run_format(xml, ctx, paragraph, run);
}

// The effective attributes of a run: the paragraph writer's view when it has one.
AttrView effective_view(Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run) {
  if (ctx.paragraph_runs)
    if (const RunFacts* facts = ctx.paragraph_runs->facts_of(paragraph, run)) return facts->view;
  return run_view(ctx.doc, paragraph, run, &ctx.attr_cache);
}

// A ruby reading over a run: RubyFlag on (true or 1) and a RubyString that is not empty.
std::optional<std::string_view> ruby_reading(const AttrView& attrs) {
  const udm::PropertyValue* flag = attrs.get("RubyFlag");
  if (!flag) return std::nullopt;
  // The flag may be stored as a switch, a number or text, so each form is tried in turn.
  bool on = flag->is_on();
  if (auto n = flag->as_f64(); n && *n == 1) on = true;
  if (const std::string* t = flag->as_string(); t && *t == "1") on = true;
  if (!on) return std::nullopt;
  auto reading = attr_text(attrs, "RubyString");
  if (!reading || reading->empty()) return std::nullopt;
  return reading;
}

// Word's language id for InDesign's language of a run; Korean when it names none Word knows here.
std::string_view ruby_language(const AttrView& attrs) {
  std::string_view lang = attr_text(attrs, "AppliedLanguage").value_or("");
  if (lang.starts_with("$ID/")) lang.remove_prefix(4);
  if (lang.starts_with("Japanese")) return "ja-JP";
  if (lang.starts_with("Chinese") || lang.starts_with("zh_")) return lang.find("Traditional") != std::string_view::npos ? "zh-TW" : "zh-CN";
  // The exact name must be tested before the prefix below, or UK English would come out as en-US.
  if (lang == "English: UK") return "en-GB";
  if (lang.starts_with("English")) return "en-US";
  return "ko-KR";
}

// Word counts these sizes in half points: 12 pt gives "24", and 5.25 pt gives 10.5, rounded to
// "11". The clamp keeps the result within 1 to 1638 pt.
std::string half_points(double pt) { return num(std::clamp<long long>(support::round_half_away<long long>(pt * 2), 2, 3276)); }

// Without xml:space="preserve" Word drops spaces at either end of the text. The raw start tag and
// the name given to close() must be kept in step by hand.
void text_element(Xml& xml, std::string_view text) {
  // The fixed start tag as it is: open() would check its names and escape its value per run.
  xml.raw("<w:t xml:space=\"preserve\">").text(text).close("w:t");
}

// Writes a run's text in one of three shapes: an equation, ruby with the text as its base, or a
// plain run. A well-formed equation takes the place of the text; one that is not falls through,
// after a warning, to the text path.
void write_text(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run, std::string_view text) {
  if (ctx.write_equations && !run.math.empty()) {
    if (math_well_formed(run.math)) {
      xml.open("m:oMath", {{"xmlns:m", kMathNs}});
      write_equation(xml, run.math);
      xml.close("m:oMath");
      return;
    }
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX031",
                        "math node with an empty fraction part, radicand or script body written as plain text");
  }
  std::string cleaned;
  // clean views either the caller's text or cleaned. cleaned is declared outside the block below
  // so that the view stays valid to the end of the method.
  std::string_view clean = text;
  if (has_xml_unsafe_chars(text)) {
    size_t removed;
    std::tie(cleaned, removed) = xml_safe_text(text);
    clean = cleaned;
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX001",
                        num(removed) + " control character(s) not allowed in XML removed from text");
  }
  // A reading over the text is Word's ruby: the reading at its own size above the run.
  const AttrView effective = effective_view(ctx, paragraph, run);
  std::optional<std::string_view> reading = ruby_reading(effective);
  if (reading) {
    double base = attr_number(effective, "PointSize").value_or(12);
    // Written as a negated test so that NaN is caught along with zero and negative sizes. With no
    // usable sizes the base is 12 and the reading half of it, 6, which gives "24" and "12" in half
    // points.
    if (!(base > 0)) base = 12;
    double size = attr_number(effective, "RubyFontSize").value_or(0);
    if (!(size > 0)) size = base / 2;
    std::string_view align = "center";
    if (auto a = attr_text(effective, "RubyAlignment")) {
      if (*a == "RubyLeft") align = "left";
      else if (*a == "RubyRight") align = "right";
    }
    // An outer w:r holds w:ruby, whose children must come in this order: properties, reading
    // (w:rt), base text (w:rubyBase). Reading and base each hold a w:r of their own.
    xml.open("w:r").open("w:ruby").open("w:rubyPr");
    xml.empty("w:rubyAlign", {{"w:val", align}});
    xml.empty("w:hps", {{"w:val", half_points(size)}});
    xml.empty("w:hpsRaise", {{"w:val", half_points(base)}});
    xml.empty("w:hpsBaseText", {{"w:val", half_points(base)}});
    xml.empty("w:lid", {{"w:val", ruby_language(effective)}});
    xml.close("w:rubyPr").open("w:rt");
    // The smaller size applies to the reading's run alone. It must be restored before the base run
    // opens, or the base text would shrink as well.
    std::optional<double> saved = std::exchange(ctx.run_size_override, size);
    open_run(xml, ctx, paragraph, run);
    text_element(xml, *reading);
    xml.close("w:r");
    ctx.run_size_override = saved;
    xml.close("w:rt").open("w:rubyBase");
  }
  open_run(xml, ctx, paragraph, run);
  // Soft (C2 AD) and non-breaking (E2 80 91) hyphens become elements of their own; their lead
  // bytes are never continuation bytes, so a byte search finds exactly those characters.
  size_t pending_start = 0;
  // For "ab", a soft hyphen and "cd", the match at byte 2 writes "ab" and the hyphen element and
  // moves pending_start to 4; the rest, "cd", follows after the loop. Near the end substr returns
  // fewer bytes, which simply compare unequal.
  for (size_t at = 0; at < clean.size(); ++at) {
    unsigned char lead = static_cast<unsigned char>(clean[at]);
    if (lead != 0xC2 && lead != 0xE2) continue;
    bool soft = clean.substr(at, 2) == "\xC2\xAD";
    bool nb = clean.substr(at, 3) == "\xE2\x80\x91";
    if (!soft && !nb) continue;
    // Nothing is pending when a hyphen starts the text or follows another, and no empty w:t is
    // written then.
    if (at > pending_start) text_element(xml, clean.substr(pending_start, at - pending_start));
    xml.empty(soft ? "w:softHyphen" : "w:noBreakHyphen");
    pending_start = at + (soft ? 2 : 3);
  }
  if (pending_start < clean.size()) text_element(xml, clean.substr(pending_start));
  xml.close("w:r");
  if (reading) xml.close("w:rubyBase").close("w:ruby").close("w:r");
}

// 31 gives "1F". A 32-bit value has at most eight digits, so the buffer is large enough.
std::string upper_hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// A note's mark written as text: the run's look, raised as Word raises its note numbers.
void write_note_mark(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run, std::string_view mark) {
  const bool saved = std::exchange(ctx.run_superscript, true);
  open_run(xml, ctx, paragraph, run);
  ctx.run_superscript = saved;
  text_element(xml, mark);
  xml.close("w:r");
}

// A case that returns has dealt with the character, even if it writes nothing. One that breaks out
// of the switch reaches the warning at the end, as unknown codes do.
void write_special(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run,
                   const udm::content::Special& sp) {
  switch (sp.code) {
    case 3: return;
    case 7:
      if (!ctx.indent_to_here)
        ctx.push_diagnostic(DiagLevel::Info, "DOCX002",
                            sp.name + " written as nothing: following lines are not indented to its position");
      return;
    case 4:
      // Each pending mark is cleared as it is taken, so it is written once; a second such
      // character in the same note goes on to the warning. A mark kept as text goes before Word's
      // automatic one.
      if (auto mark = std::exchange(ctx.text_note_mark, std::nullopt)) {
        write_note_mark(xml, ctx, paragraph, run, *mark);
        return;
      }
      if (auto kind = std::exchange(ctx.note_mark, std::nullopt)) {
        open_run(xml, ctx, paragraph, run);
        xml.empty(*kind == udm::NoteKind::Footnote ? "w:footnoteRef" : "w:endnoteRef").close("w:r");
        return;
      }
      break;
    case 8:
      open_run(xml, ctx, paragraph, run);
      xml.empty("w:ptab", {{"w:relativeTo", "margin"}, {"w:alignment", "right"}, {"w:leader", "none"}});
      xml.close("w:r");
      return;
    case 24: {
      // Word's long form of a field takes five runs: begin, instruction, separate, result, end.
      // Each opens with the same formatting, and all five are needed for the field to work. The
      // "1" is the stored result, shown until Word works out the page number.
      if (auto type = run.attrs.text("PageNumberType"); type && *type != "AutoPageNumber")
        ctx.push_diagnostic(DiagLevel::Info, "DOCX002", std::string(*type) + " approximated as the current PAGE field");
      open_run(xml, ctx, paragraph, run);
      xml.empty("w:fldChar", {{"w:fldCharType", "begin"}}).close("w:r");
      open_run(xml, ctx, paragraph, run);
      xml.open("w:instrText", {{"xml:space", "preserve"}}).text(" PAGE ").close("w:instrText").close("w:r");
      open_run(xml, ctx, paragraph, run);
      xml.empty("w:fldChar", {{"w:fldCharType", "separate"}}).close("w:r");
      open_run(xml, ctx, paragraph, run);
      xml.open("w:t").text("1").close("w:t").close("w:r");
      open_run(xml, ctx, paragraph, run);
      xml.empty("w:fldChar", {{"w:fldCharType", "end"}}).close("w:r");
      return;
    }
    case 25:
      ctx.push_diagnostic(DiagLevel::Info, "DOCX003", "SectionMarker has no DOCX equivalent; dropped");
      return;
    default: break;
  }
  ctx.push_diagnostic(DiagLevel::Warning, "DOCX003",
                      "special character " + sp.name + " (0x" + upper_hex(sp.code) + ") has no DOCX equivalent; dropped");
}

// A note's reference; its text goes to the notes part once the body is written. Word takes
// notes only in the main text: a note met anywhere else keeps its number here, as text, and its
// text follows the text that holds it, numbered on from the notes Word numbers (decimal
// footnotes, lower-roman endnotes: Word's own formats, as no note properties are written).
void write_note_reference(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run,
                          const udm::content::Note& note) {
  bool foot = note.kind == udm::NoteKind::Footnote;
  auto& notes = foot ? ctx.footnotes : ctx.endnotes;
  if (ctx.in_header_footer || ctx.in_text_box || ctx.in_note) {
    // With three body footnotes so far, the first one met elsewhere becomes 4 and the next 5; as
    // endnotes they would be iv and v.
    uint64_t number = notes.size() + ++(foot ? ctx.text_footnotes : ctx.text_endnotes);
    std::string mark = foot ? num(number)
                            : udm::format_list_number(static_cast<uint32_t>(std::min<uint64_t>(number, UINT32_MAX)), "i, ii, iii");
    count_fallback(ctx, "notes_as_text");
    write_note_mark(xml, ctx, paragraph, run, mark);
    // The note is copied to shared storage so that it can be written after this run is done. The
    // mark is moved away here, so it has to be written before this line.
    ctx.text_notes.push_back({std::make_shared<const udm::content::Note>(note), std::move(mark)});
    return;
  }
  // The note is added before its id is read, so ids start at 1 and equal its place in the list.
  notes.push_back(std::make_shared<const udm::content::Note>(note));
  open_run(xml, ctx, paragraph, run);
  xml.empty(foot ? "w:footnoteReference" : "w:endnoteReference", {{"w:id", num(notes.size())}}).close("w:r");
}

// A field argument in double quotes: backslash and quote are escaped with a backslash.
std::string field_quoted(std::string_view s) {
  // A style named A "b" becomes A \"b\"; unescaped, the inner quote would end the field's argument
  // early.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Writes a running head as a live STYLEREF field where Word can resolve it and as its stored text
// elsewhere. Other kinds of variable, and styles without an id in the output, are written as text.
void write_variable(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run,
                    const udm::content::TextVariable& var) {
  auto plain = [&] {
    if (var.text.empty()) return;
    open_run(xml, ctx, paragraph, run);
    text_element(xml, var.text);
    xml.close("w:r");
  };
  if (var.variable_type != "MatchParagraphStyleType" || !var.style || !ctx.style_ids.paragraph.contains(*var.style))
    return plain();
  // The field finds the style by the name Word shows.
  std::string name;
  // If the document does not hold the style, name stays empty, and no field is written further
  // down.
  if (auto it = ctx.doc.paragraph_styles.find(*var.style); it != ctx.doc.paragraph_styles.end())
    name = style_id_for(ctx.style_ids.names, *var.style).value_or(it->second.name);
  // A STYLEREF to a style that no body text uses shows an error message in Word, so the stored
  // text is written and the head is noted in ctx.
  if ((ctx.in_header_footer || (ctx.page_mode && ctx.in_text_box)) && !ctx.body_styles.contains(*var.style)) {
    // Kept in the order first met; a document may hold many, each met many times.
    auto [place, added] = ctx.running_head_places.try_emplace(name, ctx.running_heads.size());
    // The place tried above is the current size of running_heads, so the entry must be appended at
    // once for index and list to agree. The second field becomes true as soon as one occurrence of
    // the name has empty text, and stays so.
    if (added) ctx.running_heads.emplace_back(name, var.text.empty());
    else if (var.text.empty()) ctx.running_heads[place->second].second = true;
    return plain();
  }
  if (name.empty()) return plain();
  // The name is escaped twice for two readers: field_quoted for Word's field syntax, then the
  // writer's escaping of the attribute. MERGEFORMAT keeps the result's formatting when Word
  // updates the field.
  xml.open("w:fldSimple", {{"w:instr", " STYLEREF \"" + field_quoted(name) + "\" \\* MERGEFORMAT "}});
  open_run(xml, ctx, paragraph, run);
  text_element(xml, var.text);
  xml.close("w:r").close("w:fldSimple");
}

// Turns MathML into a Word equation when equations are being written and the markup parses with a
// math root. Any other case ends as plain text through write_inlines; the warning is given just
// when an equation was wanted.
void write_math_object(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run,
                       const udm::content::Math& m) {
  if (m.color) count_fallback(ctx, "math_color");
  std::optional<support::XmlDocumentPtr> parsed;
  std::string error;
  {
    // Parsed even when no equations are written, because the plain-text path takes its text from
    // the same tree.
    auto doc = support::parse_xml(m.mathml);
    if (doc) parsed = std::move(*doc);
    else error = doc.error().message;
  }
  if (ctx.write_equations) {
    if (parsed) {
      pugi::xml_node root = (*parsed)->document_element();
      // The local name is compared, so a root with a namespace prefix is accepted too.
      if (support::local_name(root) == "math") {
        xml.open("m:oMath", {{"xmlns:m", kMathNs}});
        MathmlContext math_ctx = MathmlContext::for_size(m.font_size, ctx.tally.mathml);
        mathml_to_omml(math_ctx, xml, root, m.font_size);
        xml.close("m:oMath");
        return;
      }
      error = "root element is <" + std::string(root.name()) + ">, not <math>";
    }
    ctx.push_diagnostic(DiagLevel::Warning, "DOCX087",
                        "math object " + m.name + ": MathML could not be read (" + error +
                            "); its text is written as plain text");
  }
  // The copy carries the run's attributes with text content in place of the math, so it gets the
  // same formatting, cleaning and hyphen handling as ordinary text.
  udm::TextRun copy = run;
  copy.content = udm::content::Text{parsed ? mathml_text_of((*parsed)->document_element()) : strip_markup(m.mathml)};
  write_inlines(xml, ctx, paragraph, copy);
}

// The leading of the paragraph that holds a frame of a text box: the paragraph writer's runs
// measure it once for all the paragraph's frames.
std::optional<double> host_leading(Ctx& ctx, const udm::Paragraph& paragraph) {
  const ParagraphRuns* runs = ctx.paragraph_runs;
  // The stored runs are used when they describe this very paragraph object, compared by address;
  // for another paragraph the leading is measured afresh and not stored.
  if (!runs || &runs->paragraph != &paragraph) return para_leading(ctx.doc, paragraph, nullptr, &ctx.attr_cache);
  if (!runs->leading) runs->leading = para_leading(*runs, runs->dominant());
  return *runs->leading;
}

// An inline or anchored frame, picture or shape met in a run.
void write_frame_item(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run,
                      const udm::content::Frame& item) {
  if (!item.frame) return;
  const udm::FrameContent& frame = *item.frame;
  // Word does not take a text box inside another, so a frame met there goes through
  // write_inline_objects, with the host text's size, shift and leading to place it by. In a header
  // or footer text box it is left out.
  if (ctx.in_text_box) {
    if (ctx.in_header_footer) return;
    AttrView attrs = run_view(ctx.doc, paragraph, run, &ctx.attr_cache);
    HostMetrics host;
    host.point_size = attr_number(attrs, "PointSize").value_or(12);
    host.baseline_shift = attr_number(attrs, "BaselineShift").value_or(0);
    host.leading = host_leading(ctx, paragraph);
    write_inline_objects(xml, ctx, item.id, frame, host);
    return;
  }
  std::vector<udm::Block> blocks;
  // The key is the item's id, a slash and the story, or nothing after the slash when there is
  // none. The blocks are moved out and the entry erased, so a second visit with the same key finds
  // no content.
  if (auto it = ctx.frame_content.find(item.id + "/" + item.story.value_or("")); it != ctx.frame_content.end()) {
    blocks = std::move(it->second);
    ctx.frame_content.erase(it);
  }
  // A small inline text frame in the body is written as text at its anchor.
  if (item.anchored_position == "InlinePosition" && frame.kind == 0 && !frame.geometry && !ctx.page_mode &&
      !ctx.in_header_footer && !(ctx.in_frame_cell && lone_inline_frame(paragraph))) {
    std::optional<FrameBox> box = frame_prefs_box(ctx, frame);
    if (std::optional<udm::Paragraph> p = sole_text_paragraph(blocks)) {
      // A blank paragraph with a box is not written as runs, since the box would then have no text
      // to show on. It goes on to be drawn as a frame below.
      if (!(runs_are_blank(p->runs) && box)) return write_runs_with_box_style(xml, ctx, *p, std::move(box));
    } else if (!box && blocks_are_blank(blocks)) {
      ++ctx.flow_counters.empty_frames_dropped;
      return;
    }
  }
  // The picture has to exist before the frame that refers to it is written.
  if (frame.kind == 2) ensure_shape_picture(ctx, frame.id, frame);
  xml.open("w:r");
  write_anchored_frame(xml, ctx, frame, blocks, false);
  xml.close("w:r");
}

}  // namespace

// The entry point for a single run: it hands the content to the writer for its type.
// write_math_object comes back here with a text copy of its run, which ends the recursion at once
// because text goes straight to write_text.
void write_inlines(Xml& xml, Ctx& ctx, const udm::Paragraph& paragraph, const udm::TextRun& run) {
  // Word carries a reading on text alone.
  if (std::holds_alternative<udm::content::Special>(run.content) ||
      std::holds_alternative<udm::content::TextVariable>(run.content) ||
      std::holds_alternative<udm::content::Math>(run.content))
    if (ruby_reading(effective_view(ctx, paragraph, run))) count_fallback(ctx, "ruby_dropped");
  // A content type without a branch below writes nothing and gives no compile error, so a new type
  // needs its own branch here.
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, udm::content::Text>) {
          write_text(xml, ctx, paragraph, run, c.text);
        } else if constexpr (std::is_same_v<T, udm::content::Tab>) {
          open_run(xml, ctx, paragraph, run);
          xml.empty("w:tab").close("w:r");
        } else if constexpr (std::is_same_v<T, udm::content::LineBreak>) {
          open_run(xml, ctx, paragraph, run);
          xml.empty("w:br").close("w:r");
        } else if constexpr (std::is_same_v<T, udm::content::Special>) {
          write_special(xml, ctx, paragraph, run, c);
        } else if constexpr (std::is_same_v<T, udm::content::TextVariable>) {
          write_variable(xml, ctx, paragraph, run, c);
        } else if constexpr (std::is_same_v<T, udm::content::Math>) {
          write_math_object(xml, ctx, paragraph, run, c);
        } else if constexpr (std::is_same_v<T, udm::content::Note>) {
          write_note_reference(xml, ctx, paragraph, run, c);
        } else if constexpr (std::is_same_v<T, udm::content::Frame>) {
          write_frame_item(xml, ctx, paragraph, run, c);
        }
      },
      run.content);
}

}  // namespace docx::body
