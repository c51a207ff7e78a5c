#include "udm/grep.h"

#include <algorithm>
#include <unordered_set>

#include "support/utf8.h"

namespace udm {
namespace {

constexpr std::string_view kNoCharacterStyle = "[No character style]";

// The paragraph's GREP text and where each character starts in it.
struct GrepText {
  std::string text;
  std::vector<size_t> starts;  // byte offset of every character, ascending
};

GrepText paragraph_text(const Paragraph& paragraph) {
  GrepText out;
  for (const TextRun& run : paragraph.runs) {
    size_t pos = out.text.size();
    out.text += grep_run_text(run.content);
    while (pos < out.text.size()) {
      out.starts.push_back(pos);
      support::decode_utf8(out.text, pos);
    }
  }
  return out;
}

// Character index of a byte offset that starts a character (or ends the text); none otherwise.
std::optional<size_t> char_index(const GrepText& t, size_t byte) {
  if (byte == t.text.size()) return t.starts.size();
  auto it = std::lower_bound(t.starts.begin(), t.starts.end(), byte);
  if (it == t.starts.end() || *it != byte) return std::nullopt;
  return static_cast<size_t>(it - t.starts.begin());
}

size_t run_chars(const TextRun& run) { return run_content_char_count(run.content); }

uint32_t saturating_add(uint32_t a, size_t b) {
  uint64_t s = static_cast<uint64_t>(a) + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

// Cuts a Text run after each of `cuts` characters (ascending, each strictly inside the text):
// the run keeps the head and every further piece is a copy of it holding its own part of the
// text, with its source span moved along. Each byte is copied once, however many cuts.
void cut_text_run(TextRun& run, const std::vector<size_t>& cuts, std::vector<TextRun>& out) {
  std::string text = std::move(std::get<content::Text>(run.content).text);
  std::vector<size_t> bytes;  // byte offset of each cut
  bytes.reserve(cuts.size());
  size_t byte = 0, chars = 0;
  for (size_t cut : cuts) {
    while (chars < cut && byte < text.size()) {
      support::decode_utf8(text, byte);
      ++chars;
    }
    bytes.push_back(byte);
  }
  const std::optional<SourceSpan> span = run.source;
  std::get<content::Text>(run.content).text.clear();
  TextRun shell = run;  // everything but the text, for the pieces after the head
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? bytes[i] : text.size();
    TextRun piece = i == 0 ? std::move(run) : shell;
    std::get<content::Text>(piece.content).text = text.substr(from, to - from);
    if (span) {
      const size_t first = i == 0 ? 0 : cuts[i - 1];
      piece.source->start = saturating_add(span->start, first);
      piece.source->len = i < cuts.size()
                              ? static_cast<uint32_t>(std::min<size_t>(cuts[i] - first, UINT32_MAX))
                              : (span->len > first ? static_cast<uint32_t>(span->len - first) : 0);
    }
    out.push_back(std::move(piece));
    from = to;
  }
}

// Splits the runs at every boundary (ascending character positions) that falls inside a Text
// run; the same result as split_run_at at each boundary in turn, in one pass.
void split_runs_at(std::vector<TextRun>& runs, const std::vector<size_t>& boundaries) {
  // The cuts of each run, as character offsets into it.
  std::vector<std::vector<size_t>> cuts(runs.size());
  size_t h = 0, b = 0, pieces = runs.size();
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t c = run_chars(runs[i]);
    while (b < boundaries.size() && boundaries[b] <= h) ++b;
    if (c > 0 && std::holds_alternative<content::Text>(runs[i].content))
      for (; b < boundaries.size() && boundaries[b] < h + c; ++b)
        if (cuts[i].empty() || cuts[i].back() != boundaries[b] - h) cuts[i].push_back(boundaries[b] - h);
    pieces += cuts[i].size();
    h += c;
  }
  if (pieces == runs.size()) return;
  // Runs are large (a frame record lives inline), so the new list is sized once.
  std::vector<TextRun> out;
  out.reserve(pieces);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (cuts[i].empty())
      out.push_back(std::move(runs[i]));
    else
      cut_text_run(runs[i], cuts[i], out);
  }
  runs = std::move(out);
}

const PropertyMap* props_of(const CharStyleProps& props, std::string_view id) {
  auto it = props.find(id);
  return it == props.end() ? nullptr : &it->second;
}

std::vector<std::string> filled_list(const TextRun& run) {
  std::vector<std::string> out;
  auto text = run.attrs.text(kGrepFilledKey);
  if (!text) return out;
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find(kGrepFilledSeparator, start);
    if (end == std::string_view::npos) end = text->size();
    if (end > start) out.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join_filled(const std::vector<std::string>& filled) {
  std::string out;
  for (size_t i = 0; i < filled.size(); ++i) {
    if (i) out += kGrepFilledSeparator;
    out += filled[i];
  }
  return out;
}

// Copies the entries of `from` that `skip` does not define and the run does not set itself
// (its own attributes win; attributes this pass filled earlier may be replaced). A style may
// define many attributes: many filled before are looked up in a set, not the list.
void fill_from(TextRun& run, const PropertyMap& from, const PropertyMap* skip, std::vector<std::string>& filled) {
  constexpr size_t kFewFilled = 8;
  std::unordered_set<std::string_view> many;
  if (filled.size() > kFewFilled) many.insert(filled.begin(), filled.end());
  auto filled_before = [&](std::string_view k) {
    return filled.size() > kFewFilled ? many.contains(k) : std::find(filled.begin(), filled.end(), k) != filled.end();
  };
  std::vector<std::string_view> added;  // keys of `from`, each once: the list grows after the loop
  for (const auto& [k, v] : from) {
    if (skip && skip->contains(k)) continue;
    const bool before = filled_before(k);
    if (!before && run.attrs.contains(k)) continue;
    run.attrs.insert(k, v);
    if (!before) added.push_back(k);
  }
  filled.insert(filled.end(), added.begin(), added.end());
}

// `style`: the properties of the GREP style's character style.
void mark_run(TextRun& run, const GrepStyle& grep, const PropertyMap& style, const CharStyleProps& char_props) {
  std::optional<std::string> e;
  if (auto t = run.attrs.text(kGrepCharStyleKey)) e = std::string(*t);
  std::vector<std::string> filled = filled_list(run);
  const std::optional<std::string>& s = run.char_style;

  if (s && !s->ends_with(kNoCharacterStyle) && (!e || *e != *s)) {
    // The run keeps its own character style; the GREP style supplies what that one lacks.
    fill_from(run, style, props_of(char_props, *s), filled);
    if (!filled.empty()) run.attrs.insert(std::string(kGrepFilledKey), join_filled(filled));
  } else {
    // The GREP style's character style becomes the run's. Attributes an earlier GREP style
    // filled in give way where this one defines them, and survive as filled attributes where
    // it does not.
    std::vector<std::string> kept;
    for (std::string& k : filled) {
      if (style.contains(k))
        run.attrs.remove(k);
      else
        kept.push_back(std::move(k));
    }
    filled = std::move(kept);
    if (e && s && *s == *e)
      if (const PropertyMap* earlier = props_of(char_props, *e)) fill_from(run, *earlier, &style, filled);
    if (filled.empty())
      run.attrs.remove(kGrepFilledKey);
    else
      run.attrs.insert(std::string(kGrepFilledKey), join_filled(filled));
    run.char_style = grep.char_style;
    run.attrs.insert(std::string(kGrepCharStyleKey), grep.char_style);
  }
  run.attrs.insert(std::string(kGrepStyleKey), grep.expression);
}

// `styles_of(id)`: the GREP styles of paragraph style `id`, or null.
template <typename StylesOf>
void apply_block(Block& block, const StylesOf& styles_of, const CharStyleProps& char_props, GrepExpressionCache& cache,
                 std::vector<TransformNote>& notes, int depth) {
  if (Paragraph* p = block.paragraph()) {
    if (const std::vector<GrepStyle>* greps = styles_of(p->style))
      apply_paragraph_grep_styles(*p, *greps, char_props, cache, notes);
    if (depth >= kMaxBlockDepth) return;
    for (TextRun& run : p->runs)
      if (auto* note = std::get_if<content::Note>(&run.content))
        for (Block& b : note->blocks) apply_block(b, styles_of, char_props, cache, notes, depth + 1);
  } else if (Table* t = block.table()) {
    if (depth >= kMaxBlockDepth) return;
    for (TableRow& row : t->rows)
      for (TableCell& cell : row.cells)
        for (Block& b : cell.blocks) apply_block(b, styles_of, char_props, cache, notes, depth + 1);
  }
}

}  // namespace

std::string grep_run_text(const RunContent& content) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, content::Text> || std::is_same_v<T, content::TextVariable>)
          return support::is_valid_utf8(v.text) ? v.text : support::lossy_utf8(v.text);
        else if constexpr (std::is_same_v<T, content::Tab>)
          return "\t";
        else if constexpr (std::is_same_v<T, content::LineBreak>)
          return "\u2028";
        else if constexpr (std::is_same_v<T, content::Special>)
          return support::utf8_of(support::is_scalar_value(v.code) ? v.code : support::kReplacementChar);
        else
          return {};
      },
      content);
}

void split_run_at(std::vector<TextRun>& runs, size_t position) {
  size_t h = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (position == h) return;
    const size_t c = run_chars(runs[i]);
    if (position > h && position < h + c) {
      if (std::holds_alternative<content::Text>(runs[i].content)) {
        std::vector<TextRun> pieces;
        cut_text_run(runs[i], {position - h}, pieces);
        runs[i] = std::move(pieces[0]);
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(pieces[1]));
      }
      return;
    }
    h += c;
  }
}

std::vector<GrepStyle> grep_styles_of(std::span<const PropertyValue> all_grep_styles) {
  std::vector<GrepStyle> out;
  for (const PropertyValue& item : all_grep_styles) {
    const PropertyMap* m = item.as_map();
    if (!m) continue;
    auto expression = m->text("GrepExpression");
    auto char_style = m->text("AppliedCharacterStyle");
    if (expression && char_style) out.push_back({std::string(*expression), std::string(*char_style)});
  }
  return out;
}

// What one match is reckoned to cost beyond its expression: two run splits and a marked run.
constexpr uint64_t kMatchCost = 1536;

void apply_paragraph_grep_styles(Paragraph& paragraph, const std::vector<GrepStyle>& grep_styles,
                                 const CharStyleProps& char_props, GrepExpressionCache& cache,
                                 std::vector<TransformNote>& notes) {
  // Splitting never changes the text, so one GREP text serves every GREP style, and the matches
  // of all of them are found before any run is touched: the runs are split once at every match's
  // bounds, and each match then marks only the runs of its own span.
  std::optional<GrepText> text;
  struct Styled {
    const GrepStyle* grep;
    const PropertyMap* style;  // of its character style
    std::vector<std::pair<size_t, size_t>> matches;  // character ranges
  };
  std::vector<Styled> styled;
  for (const GrepStyle& grep : grep_styles) {
    const PropertyMap* style = props_of(char_props, grep.char_style);
    if (!style) {
      push_transform_note(notes, {"GREP003", "GREP style references undefined character style " + grep.char_style});
      continue;
    }
    const GrepRegex* re = cache.get(grep.expression, notes);
    if (!re) continue;
    if (paragraph.runs.empty()) continue;
    if (!text) text = paragraph_text(paragraph);

    // Character ranges of the non-empty matches.
    std::vector<std::pair<size_t, size_t>> matches;
    GrepRegex::Matches found = re->find_all(text->text);
    if (found.stopped)
      push_transform_note(notes, {"GREP004", "GREP expression " + quote_grep_expression(grep.expression) +
                                       " stopped: the search gave up (step, memory or nesting limit); later text of the "
                                       "paragraph is not styled"});
    for (auto [start, end] : found.ranges) {
      if (start >= end) continue;
      auto s = char_index(*text, start), e = char_index(*text, end);
      if (s && e) matches.emplace_back(*s, *e);
    }
    found = {};
    // Each match splits runs and copies attributes (the expression among them) into the runs it
    // marks: the pass's budget bounds that memory.
    const size_t affordable = cache.spend(matches.size(), kMatchCost + grep.expression.size());
    if (affordable < matches.size()) {
      push_transform_note(notes, {"GREP004", "GREP expression " + quote_grep_expression(grep.expression) +
                                       " stopped: too many matches to style in this document; later matches are not "
                                       "styled"});
      matches.resize(affordable);
    }
    if (!matches.empty()) styled.push_back({&grep, style, std::move(matches)});
  }
  if (styled.empty()) return;

  std::vector<size_t> boundaries;
  for (const Styled& st : styled)
    for (auto [s, e] : st.matches) {
      boundaries.push_back(s);
      boundaries.push_back(e);
    }
  std::sort(boundaries.begin(), boundaries.end());
  split_runs_at(paragraph.runs, boundaries);

  // The first character of every run; a match marks the runs with characters lying wholly
  // inside it, in the order of the GREP styles.
  std::vector<size_t> starts;
  starts.reserve(paragraph.runs.size());
  size_t p = 0;
  for (const TextRun& run : paragraph.runs) {
    starts.push_back(p);
    p += run_chars(run);
  }
  for (const Styled& st : styled)
    for (auto [s, e] : st.matches)
      for (size_t r = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), s) - starts.begin());
           r < starts.size() && starts[r] < e; ++r) {
        const size_t c = run_chars(paragraph.runs[r]);
        if (c > 0 && starts[r] + c <= e) mark_run(paragraph.runs[r], *st.grep, *st.style, char_props);
      }
}

void apply_grep_styles(Block& block, const GrepStyleMap& styles, const CharStyleProps& char_props,
                       GrepExpressionCache& cache, std::vector<TransformNote>& notes) {
  auto styles_of = [&styles](std::string_view id) {
    auto it = styles.find(id);
    return it == styles.end() ? nullptr : &it->second;
  };
  apply_block(block, styles_of, char_props, cache, notes, 0);
}

void apply_document_grep_styles(Document& document, std::vector<TransformNote>& notes) {
  CharStyleProps char_props;
  for (const auto& [id, style] : document.character_styles) char_props.emplace_hint(char_props.end(), id, style.resolved);

  // The GREP styles of the paragraph styles in use only, each read when a paragraph first asks:
  // each style of a long chain holds the whole chain's.
  GrepStyleMap in_use;
  auto styles_of = [&](std::string_view id) -> const std::vector<GrepStyle>* {
    auto it = in_use.find(id);
    if (it == in_use.end()) {
      std::vector<GrepStyle> list;
      if (auto s = document.paragraph_styles.find(id); s != document.paragraph_styles.end())
        list = grep_styles_of(s->second.grep_styles.items());
      it = in_use.emplace(std::string(id), std::move(list)).first;
    }
    return it->second.empty() ? nullptr : &it->second;
  };
  GrepExpressionCache cache;
  for (Section& section : document.sections)
    for (Block& block : section.body) apply_block(block, styles_of, char_props, cache, notes, 0);
}

}  // namespace udm
