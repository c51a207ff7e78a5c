// Radicals drawn in pieces over several runs: the sign's bar (and the bar pieces after it) is
// measured against the text that follows, which decides what the root covers.
#include "../common.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::is_text_run;
using transforms::run_text;

namespace {

// The node kinds Reach::walk can measure. It reads whatever is not text as a superscript, and
// std::get throws on another kind, so callers test their nodes with this first.
bool text_or_sup(const MathNode& n) {
  return std::holds_alternative<math::Text>(n.node) || std::holds_alternative<math::Sup>(n.node);
}

void append_node(MathNodes& to, const MathNode& n) {
  if (const auto* t = std::get_if<math::Text>(&n.node))
    push_math_text(to, t->text);
  else
    to.push_back(n);
}

// The run's text and equation once only `left` of its nodes stays.
void keep_nodes(TextRun& run, MathNodes left) {
  *run_text(run) = nodes_label(left);
  // Text nodes alone need no equation, so the run becomes plain text again.
  run.math = transforms::all_text_nodes(left) ? MathNodes{} : std::move(left);
}

// Measures one radical's reach over the runs after its sign.
class Reach {
 public:
  // limit_ is computed from bar_, which works because bar_ is declared first. A cover of 1.2 em at
  // size 10 gives a bar of 12 and a limit of 13.
  Reach(double cover_em, const RunMetrics& sign) : bar_(cover_em * sign.size), limit_(bar_ + 0.1 * sign.size) {}

  // A piece fits if it ends within the limit or, where the font has real advances, if its middle
  // is still under the bar. With bar 12, limit 13 and width 10, a piece 4 wide ends at 14 but has
  // its middle at 12, so it fits.
  bool fits(double a, const RunMetrics& m) const {
    return width_ + a <= limit_ || (m.family && !m.family->advance.empty() && width_ + a / 2 <= bar_);
  }
  double width() const { return width_; }
  double bar() const { return bar_; }
  // Also called with a negative value, to take back a width added on trial.
  void add(double a) { width_ += a; }

  // Walks nodes of text and superscripts while they fit; `stop_at_space` ends the walk at white
  // space too. Answers the covered nodes; `left` gets the rest.
  MathNodes walk(const MathNodes& nodes, const RunMetrics& m, bool stop_at_space, MathNodes& left) {
    MathNodes covered;
    for (size_t k = 0; k < nodes.size(); ++k) {
      const MathNode& n = nodes[k];
      if (const auto* t = std::get_if<math::Text>(&n.node)) {
        std::vector<transforms::Char> cs = transforms::chars_of(t->text);
        size_t taken = 0;
        for (; taken < cs.size(); ++taken) {
          if (stop_at_space && transforms::is_ws(cs[taken].c)) break;
          double a = glyph_advance(m, cs[taken].c);
          if (!fits(a, m)) break;
          add(a);
        }
        // Trailing blanks go to `left` although their width stays counted. A text node that ends
        // in a blank therefore ends the walk, even if all of it fitted.
        size_t keep = taken;
        while (keep > 0 && transforms::is_ws(cs[keep - 1].c)) --keep;
        size_t cut = keep < cs.size() ? cs[keep].begin : t->text.size();
        push_math_text(covered, t->text.substr(0, cut));
        if (cut < t->text.size()) {
          left.push_back(MathNode::text(t->text.substr(cut)));
          left.insert(left.end(), nodes.begin() + static_cast<std::ptrdiff_t>(k) + 1, nodes.end());
          return covered;
        }
      } else {
        double a = script_width(m, std::get<math::Sup>(n.node).body);
        // A superscript is covered whole or not at all; it and everything after it stay outside
        // when it does not fit.
        if (!fits(a, m)) {
          left.insert(left.end(), nodes.begin() + static_cast<std::ptrdiff_t>(k), nodes.end());
          return covered;
        }
        add(a);
        covered.push_back(n);
      }
    }
    return covered;
  }

  // Characters of a text from the start while they fit (the first always when `first_always`);
  // answers the byte length covered, trailing white space left out.
  size_t walk_text(std::string_view text, const RunMetrics& m, bool first_always) {
    std::vector<transforms::Char> cs = transforms::chars_of(text);
    size_t taken = 0;
    for (; taken < cs.size(); ++taken) {
      double a = glyph_advance(m, cs[taken].c);
      // The first character may be forced in, so that a bar shorter than one character still
      // covers something.
      if (!fits(a, m) && !(first_always && taken == 0)) break;
      add(a);
    }
    while (taken > 0 && transforms::is_ws(cs[taken - 1].c)) --taken;
    // Text of blanks only gives 0, which callers take as nothing covered.
    return taken < cs.size() ? cs[taken].begin : text.size();
  }

 private:
  double bar_;
  double limit_;
  double width_ = 0;
};

// Fixed estimates, independent of fonts, for text under a further bar piece.
size_t cover_under_piece(std::string_view text, double cover_em) {
  std::vector<transforms::Char> cs = transforms::chars_of(text);
  double sum = 0, limit = cover_em + 0.1;
  size_t taken = 0;
  for (; taken < cs.size(); ++taken) {
    double a = cs[taken].c == U' ' ? 0.25 : 0.45;
    // The first character is always taken. With a cover of 1.0 the limit is 1.1, so two letters
    // fit (0.9) and a third does not (1.35).
    if (taken > 0 && sum + a > limit) break;
    sum += a;
  }
  while (taken > 0 && transforms::is_ws(cs[taken - 1].c)) --taken;
  return taken < cs.size() ? cs[taken].begin : text.size();
}

void push_radicand_note(std::vector<TransformNote>& notes, std::string_view outside) {
  push_transform_note(notes, {"GLYPH004", "radicand extent estimated from the bar length; " + std::string(outside) +
                                              " left outside the root"});
}

// Drops the runs flagged consumed, and their records.
void drop_consumed(Paragraph& paragraph, std::vector<RadicalRunSummary>& summaries,
                   std::vector<std::optional<BarRunPiece>>& pieces, std::vector<RunMetrics>& metrics,
                   const std::vector<bool>& consumed) {
  // Compacts the four lists in place and in step, so that one index keeps meaning the same run in
  // all of them. `w` never passes `k`, so no run is overwritten before it has been moved.
  size_t w = 0;
  for (size_t k = 0; k < consumed.size(); ++k) {
    if (consumed[k]) continue;
    if (w != k) {
      paragraph.runs[w] = std::move(paragraph.runs[k]);
      summaries[w] = summaries[k];
      pieces[w] = std::move(pieces[k]);
      metrics[w] = metrics[k];
    }
    ++w;
  }
  paragraph.runs.resize(w);
  summaries.resize(w);
  pieces.resize(w);
  metrics.resize(w);
}

}  // namespace

// For each sign, takes the text after it as far as the bar reaches, lets the bar run on over later
// runs and further bar pieces, and turns the sign's run into the Radical node. The four lists must
// have equal length, or nothing is done, and they are replaced together at the end.
void assemble_radicals(Paragraph& paragraph, std::vector<RadicalRunSummary>& summaries,
                       std::vector<std::optional<BarRunPiece>>& pieces, std::vector<RunMetrics>& metrics,
                       std::vector<TransformNote>& notes) {
  std::vector<TextRun>& runs = paragraph.runs;
  const size_t n = runs.size();
  if (summaries.size() != n || pieces.size() != n || metrics.size() != n) return;
  // Runs are only flagged during the loop, so indices stay valid until the rebuild.
  std::vector<bool> consumed(n, false);
  // Runs put back right after their sign, holding what the root did not cover.
  struct PutBack {
    // Index of the sign's run before the rebuild. Signs are handled in ascending order and add at
    // most one entry each, which lets the rebuild go through the list once.
    size_t sign;
    TextRun run;
    RunMetrics metrics;
  };
  std::vector<PutBack> put_back;

  auto no_radical = [&](std::string_view reason) {
    push_transform_note(notes, {"GLYPH003", "radical pieces " + std::string(reason) + "; kept as plain text"});
  };
  // A run the bar may reach over: not consumed, no candidate, no bar piece, text content.
  auto reachable = [&](size_t k) {
    return k < n && !consumed[k] && summaries[k].kind == 2 && !pieces[k] && is_text_run(runs[k]);
  };

  for (size_t s = 0; s < n; ++s) {
    if (consumed[s]) continue;
    const RadicalRunSummary& sum = summaries[s];
    // Kind 2 marks a run that is no radical candidate.
    if (sum.kind == 2) continue;
    if (!(sum.signs == 1 && sum.sign_first && sum.kind == 0)) {
      no_radical(sum.signs == 0 ? "have no radical sign" : "do not start with exactly one radical sign");
      continue;
    }
    double cover = sum.max_cover;
    size_t r = s + 1;
    // A sign without a bar of its own takes it from the next run, if that is an empty bar piece.
    // As that run has no text, consuming it loses none even if no radicand follows.
    if (sum.bars == 0 && r < n && !consumed[r] && pieces[r] && is_text_run(runs[r]) && run_text(runs[r])->empty() &&
        runs[r].math.empty()) {
      consumed[r] = true;
      cover = std::max(cover, pieces[r]->summary.max_cover);
      pieces[r].reset();
      ++r;
    }
    if (r >= n || consumed[r] || summaries[r].kind != 2 || !is_text_run(runs[r])) {
      no_radical("have no radicand after them");
      continue;
    }
    Reach reach(cover, metrics[s]);
    TextRun& R = runs[r];
    MathNodes radicand;
    bool whole = false;  // R was covered completely: the bar may reach further
    if (!R.math.empty()) {
      bool plain = std::all_of(R.math.begin(), R.math.end(), text_or_sup);
      MathNodes left;
      if (plain) radicand = reach.walk(R.math, metrics[r], false, left);
      // The equation is divided only if the walk covered some of it and left some. Otherwise, as
      // with a structure that cannot be measured, all of it goes under the root, and `whole` stays
      // false so the bar ends there.
      if (plain && !radicand.empty() && !left.empty()) {
        push_radicand_note(notes, nodes_label(left));
        TextRun rest = R;
        keep_nodes(rest, std::move(left));
        // The rest keeps the attributes and metrics of the run it came from.
        put_back.push_back({s, std::move(rest), metrics[r]});
      } else {
        radicand = R.math;
      }
    } else {
      const std::string& text = *run_text(R);
      // The first character goes under the root even if it is wider than the bar.
      size_t cut = reach.walk_text(text, metrics[r], true);
      if (cut == 0) {
        no_radical("have only blanks after them");
        continue;
      }
      radicand.push_back(MathNode::text(text.substr(0, cut)));
      if (cut < text.size()) {
        push_radicand_note(notes, text.substr(cut));
        TextRun rest = R;
        *run_text(rest) = text.substr(cut);
        put_back.push_back({s, std::move(rest), metrics[r]});
      } else {
        whole = true;
      }
    }
    consumed[r] = true;

    size_t last = r;  // the last run the radical took whole
    if (whole) {
      // Reached only when the first run was plain text and fully covered. Each pass either
      // consumes a run and goes on, or leaves a rest in it and stops.
      for (size_t f = r + 1; reachable(f); ++f) {
        TextRun& F = runs[f];
        const RunMetrics& m = metrics[f];
        if (!F.math.empty()) {
          if (!std::all_of(F.math.begin(), F.math.end(), text_or_sup)) {
            if (reach.bar() - reach.width() >= 0.45)
              push_transform_note(notes, {"GLYPH004", "radical bar reaches over a structure after " +
                                                          nodes_label(radicand) + "; extent not decided"});
            break;
          }
          MathNodes left;
          // White space inside a later equation ends the root, unlike in the first run after the
          // sign.
          for (const MathNode& node : reach.walk(F.math, m, true, left)) append_node(radicand, node);
          if (!left.empty()) {
            keep_nodes(F, std::move(left));
            break;
          }
          consumed[f] = true;
          last = f;
          continue;
        }
        const std::string& text = *run_text(F);
        // A blank run is taken only if the first visible character after it would fit too, so the
        // root does not end in a blank.
        if (transforms::all_white_space(text)) {
          size_t g = f + 1;
          if (!reachable(g)) break;
          std::string after = runs[g].math.empty() ? *run_text(runs[g]) : nodes_label(runs[g].math);
          auto first = transforms::chars_of(support::trim_white_space(after));
          double own = *run_width(F, m);
          if (first.empty()) break;
          // The blank's width is added on trial, because fits() measures from the current width,
          // and taken back if the next character does not fit.
          reach.add(own);
          if (!reach.fits(glyph_advance(metrics[g], first.front().c), metrics[g])) {
            reach.add(-own);
            break;
          }
          push_math_text(radicand, text);
          consumed[f] = true;
          last = f;
          continue;
        }
        // Nothing is forced in here: a later run whose first character does not fit is left alone.
        size_t cut = reach.walk_text(text, m, false);
        if (cut == 0) break;
        push_math_text(radicand, text.substr(0, cut));
        if (cut < text.size()) {
          *run_text(F) = text.substr(cut);
          break;
        }
        consumed[f] = true;
        last = f;
      }
      // Further bar pieces stretch the bar over the text after them.
      for (size_t b = last + 1; b + 1 < n && !consumed[b] && pieces[b];) {
        size_t t = b + 1;
        if (!reachable(t) || !runs[t].math.empty()) break;
        std::string& text = *run_text(runs[t]);
        size_t cut = cover_under_piece(text, pieces[b]->summary.max_cover);
        if (cut == 0) break;
        consumed[b] = true;
        pieces[b].reset();
        push_math_text(radicand, text.substr(0, cut));
        if (cut < text.size()) {
          text = text.substr(cut);
          push_radicand_note(notes, text);
          break;
        }
        consumed[t] = true;
        b = t + 1;
      }
    }
    transforms::flatten_if_too_deep(radicand);
    TextRun& S = runs[s];
    // The sign's own run carries the finished radical, and its text becomes the radical's label.
    S.math = {math::Radical{std::move(radicand), std::nullopt}};
    *run_text(S) = nodes_label(S.math);
  }

  // Rebuild: consumed runs go, a run put back follows its sign.
  std::vector<TextRun> out;
  std::vector<RadicalRunSummary> out_summaries;
  std::vector<std::optional<BarRunPiece>> out_pieces;
  std::vector<RunMetrics> out_metrics;
  size_t next_put = 0;
  for (size_t k = 0; k < n; ++k) {
    if (consumed[k]) continue;
    out.push_back(std::move(runs[k]));
    out_summaries.push_back(summaries[k]);
    out_pieces.push_back(std::move(pieces[k]));
    out_metrics.push_back(metrics[k]);
    // A sign's run is never consumed, since only runs after the current sign are flagged, so each
    // entry here finds its place.
    for (; next_put < put_back.size() && put_back[next_put].sign == k; ++next_put) {
      out.push_back(std::move(put_back[next_put].run));
      // A run put back is ordinary text, with a default summary and no bar piece, so the lists
      // stay in step.
      out_summaries.push_back(RadicalRunSummary{});
      out_pieces.emplace_back();
      out_metrics.push_back(put_back[next_put].metrics);
    }
  }
  runs = std::move(out);
  summaries = std::move(out_summaries);
  pieces = std::move(out_pieces);
  metrics = std::move(out_metrics);
}

// Handles fonts whose bar pieces come after the text they cover: finds the last piece that
// continues the bar from a sign, puts the text up to it under the root, then leaves the remaining
// signs to assemble_radicals.
void assemble_left_bar_radicals(Paragraph& paragraph, std::vector<RadicalRunSummary>& summaries,
                                std::vector<std::optional<BarRunPiece>>& pieces, std::vector<RunMetrics>& metrics,
                                std::vector<TransformNote>& notes) {
  std::vector<TextRun>& runs = paragraph.runs;
  const size_t n = runs.size();
  if (summaries.size() != n || pieces.size() != n || metrics.size() != n) return;
  auto bars_left = [&](size_t k) { return metrics[k].family && metrics[k].family->bars_left; };
  auto sign_run = [&](size_t k) {
    const RadicalRunSummary& s = summaries[k];
    return bars_left(k) && s.kind == 0 && s.signs == 1 && s.sign_first && s.bars == 0;
  };
  auto piece_run = [&](size_t k) {
    const RadicalRunSummary& s = summaries[k];
    return bars_left(k) && s.kind == 0 && s.signs == 0 && s.bars >= 1;
  };
  std::vector<bool> consumed(n, false);
  bool any = false;
  for (size_t i = 0; i < n;) {
    if (!sign_run(i) || i + 1 >= n) {
      ++i;
      continue;
    }
    const double size = metrics[i].size;
    // How far the bar reaches so far, measured from the end of the sign; `total` is the width of
    // the text passed since then.
    double covered = size * summaries[i].max_cover;
    double total = 0;
    std::optional<size_t> last;
    for (size_t j = i + 1; j < n; ++j) {
      if (bars_left(j)) {
        // A piece reaches back over the text before it, so it starts at total minus its own width,
        // and the gap to the bar so far may be at most 0.35 em. At size 10 with covered 0 and
        // total 12, a piece of 1 em starts at 2, within 3.5, and covered becomes 12.
        if (!piece_run(j) || total - summaries[j].max_cover * metrics[j].size > covered + 0.35 * size) break;
        covered = std::max(covered, total);
        last = j;
        continue;
      }
      std::optional<double> w = run_width(runs[j], metrics[j]);
      // Text counts only while something can still follow it, since the bar piece that covers it
      // comes later.
      if (summaries[j].kind != 2 || pieces[j] || !w || j + 1 >= n) break;
      total += *w;
      // Gives up once the text runs more than 12 em past the bar; a piece found before that still
      // counts.
      if (total - covered > 12 * size) break;
    }
    if (!last) {
      ++i;
      continue;
    }
    MathNodes radicand;
    for (size_t k = i + 1; k < *last; ++k) {
      // Runs of the bar font are only drawing and add nothing to the radicand. Text after the last
      // accepted piece stays outside.
      if (bars_left(k)) continue;
      if (!runs[k].math.empty()) {
        for (const MathNode& node : runs[k].math) append_node(radicand, node);
      } else if (const std::string* t = run_text(runs[k])) {
        push_math_text(radicand, *t);
      }
    }
    // With nothing to cover, the sign and its pieces are left unflagged.
    if (!radicand.empty()) {
      for (size_t k = i + 1; k <= *last; ++k) consumed[k] = true;
      any = true;
      transforms::flatten_if_too_deep(radicand);
      runs[i].math = {math::Radical{std::move(radicand), std::nullopt}};
      *run_text(runs[i]) = nodes_label(runs[i].math);
      // Marks the run as no longer a candidate, so assemble_radicals does not treat the finished
      // radical as a sign again.
      summaries[i].kind = 2;
    }
    i = *last + 1;
  }
  // Must come before the next call, which starts with fresh flags and looks at neighbouring runs
  // by index.
  if (any) drop_consumed(paragraph, summaries, pieces, metrics, consumed);
  assemble_radicals(paragraph, summaries, pieces, metrics, notes);
}

}  // namespace udm
