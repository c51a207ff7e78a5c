/*
 * Folds a left brace, the inline frame of rows after it and an optional second column frame into
 * one run holding a math::Cases. Table cells are converted first, then every paragraph of the list
 * is scanned for such groups. The scan only reads the blocks and notes its finds as candidates;
 * the run lists are rebuilt afterwards, and the story paragraphs of the used frames are removed
 * last. That order matters, because candidates and removals name blocks and runs by their position
 * before any change.
 */
#include "udm/transforms/frame_cases.h"

#include <algorithm>
#include <iterator>

#include "common.h"
#include "frames.h"

namespace udm {

using transforms::is_text_run;
using transforms::run_text;

namespace {

constexpr std::string_view kTwoSpaces = "  ";

// A frame that draws nothing: unpainted shapes and nothing else to show.
bool is_empty_spacer(const content::Frame& item) {
  // A frame without shapes is not taken for a spacer, so row_of gives up on it instead of dropping
  // it silently.
  if (item.picture || item.story || !item.frame) return false;
  const FrameContent& f = *item.frame;
  if (f.shapes.empty() || f.image || f.story || f.fill_swatch) return false;
  for (const VectorShape& s : f.shapes) {
    // A stroke of zero weight paints nothing, so a shape with such a stroke still counts as empty.
    if (s.fill || s.fill_gradient || (s.stroke && s.stroke_weight_pt > 0)) return false;
    if (s.drop_shadow || s.inner_shadow || s.inner_glow || s.feather || s.basic_feather || s.directional_feather)
      return false;
  }
  return true;
}

bool blank_text_run(const TextRun& run) {
  const std::string* t = run_text(run);
  return t && run.math.empty() && transforms::all_white_space(*t);
}

// The first run at or after `from` that is not a blank text run.
size_t skip_blank(const std::vector<TextRun>& runs, size_t from) {
  while (from < runs.size() && blank_text_run(runs[from])) ++from;
  // The result equals runs.size() when only blank runs are left, so callers compare it with the
  // size before indexing.
  return from;
}

// Reads a paragraph as one row of math nodes. No value means that some content cannot be shown in
// a row, and the whole system is then rejected; an empty row means a blank paragraph, which
// build_case_rows skips. The runs "x", Tab, "y" give the three text nodes "x", two spaces and "y".
std::optional<MathNodes> row_of(const Paragraph& paragraph) {
  MathNodes row;
  for (const TextRun& run : paragraph.runs) {
    if (const std::string* text = run_text(run)) {
      if (!run.math.empty()) {
        row.insert(row.end(), run.math.begin(), run.math.end());
      } else {
        std::string_view t = *text;
        while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
        if (!t.empty()) row.push_back(MathNode::text(std::string(t)));
      }
    } else if (std::holds_alternative<content::Tab>(run.content)) {
      row.push_back(MathNode::text(std::string(kTwoSpaces)));
    } else if (const auto* sp = std::get_if<content::Special>(&run.content)) {
      // A right indent tab leaves a gap like an ordinary tab, IndentToHere adds nothing visible,
      // and other special characters reject the row.
      if (sp->name == "RightIndentTab")
        row.push_back(MathNode::text(std::string(kTwoSpaces)));
      else if (sp->name != "IndentToHere")
        return std::nullopt;
    } else if (const auto* f = std::get_if<content::Frame>(&run.content)) {
      if (!is_empty_spacer(*f)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Trimming drops whole blank nodes at either end. Spaces inside a node that also has visible
  // text stay as they are.
  auto blank = [](const MathNode& n) {
    const auto* t = std::get_if<math::Text>(&n.node);
    return t && transforms::all_white_space(t->text);
  };
  while (!row.empty() && blank(row.back())) row.pop_back();
  size_t lead = 0;
  while (lead < row.size() && blank(row[lead])) ++lead;
  row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(lead));
  return row;
}

// Appends a column's row after a row, two spaces between them.
void merge_column(MathNodes& row, MathNodes column) {
  if (column.empty()) return;
  auto* last = row.empty() ? nullptr : std::get_if<math::Text>(&row.back().node);
  auto* first = std::get_if<math::Text>(&column.front().node);
  // Where text meets text the two nodes are joined: "x" and "if y" become the single node "x  if
  // y". Otherwise, say after a fraction, the gap needs a text node of its own.
  if (last && first) {
    last->text += std::string(kTwoSpaces) + first->text;
    row.insert(row.end(), std::make_move_iterator(column.begin() + 1), std::make_move_iterator(column.end()));
  } else {
    row.push_back(MathNode::text(std::string(kTwoSpaces)));
    row.insert(row.end(), std::make_move_iterator(column.begin()), std::make_move_iterator(column.end()));
  }
}

// One system to be replaced: runs brace through last, both included, of the paragraph at block
// host. The before run keeps text that stood in front of a typed brace, and frame_blocks lists the
// story paragraphs that become superfluous once the replacement is in place.
struct Candidate {
  size_t host, brace, last;
  std::optional<TextRun> before;
  TextRun replacement;
  std::vector<size_t> frame_blocks;
};

uint64_t convert_list(std::vector<Block>& blocks, const Document& styles, int depth) {
  if (depth > kMaxBlockDepth) return 0;
  uint64_t count = transforms::convert_in_cells(
      blocks, depth, [&](std::vector<Block>& cell, int d) { return convert_list(cell, styles, d); });

  std::vector<Candidate> found;
  {
    // The lookup tables describe the blocks as they stand now, and the case rows hold pointers
    // into them. This scope ends before the first run is moved.
    transforms::FrameBlocks frames(blocks);
    // Many frames may show one story: each story is decided on once.
    transforms::StoryDecisions<bool> braces;
    transforms::StoryDecisions<std::optional<CaseRows>> case_rows;
    auto is_brace = [&](const std::vector<size_t>& ids) {
      return braces.of(ids, [&] { return is_brace_frame(blocks, ids); });
    };
    // Returns by value on purpose: the caller merges columns into the rows and moves them out,
    // while another frame showing the same story still needs the remembered decision intact.
    auto rows_of = [&](const std::vector<size_t>& ids) -> std::optional<CaseRows> {
      return case_rows.of(ids, [&] { return build_case_rows(blocks, ids); });
    };
    for (size_t p = 0; p < blocks.size(); ++p) {
      const Paragraph* host = blocks[p].paragraph();
      if (!host) continue;
      const std::vector<TextRun>& runs = host->runs;
      auto story_blocks = [&](const content::Frame& f) -> const std::vector<size_t>& {
        return frames.frame_story_blocks(*f.story, host->id);
      };
      for (size_t b = 0; b < runs.size(); ++b) {
        Candidate c{p, b, b, std::nullopt, {}, {}};
        // The brace comes in two forms: a frame stacked from brace pieces, or a math font run
        // whose text ends in "{". Only the frame form has story paragraphs to remove.
        if (const content::Frame* f = transforms::inline_frame(runs[b])) {
          if (!is_brace(story_blocks(*f))) continue;
          c.frame_blocks = story_blocks(*f);
        } else if (auto brace = split_brace_run(runs[b])) {
          c.before = std::move(brace->before);
        } else {
          continue;
        }
        size_t at = skip_blank(runs, b + 1);
        const content::Frame* rows_frame = at < runs.size() ? transforms::inline_frame(runs[at]) : nullptr;
        if (!rows_frame) continue;
        auto rows = rows_of(story_blocks(*rows_frame));
        if (!rows) continue;
        c.last = at;
        c.frame_blocks.insert(c.frame_blocks.end(), story_blocks(*rows_frame).begin(), story_blocks(*rows_frame).end());
        size_t col = skip_blank(runs, at + 1);
        // A second column is taken only if it has as many rows as the first. Values "x", "-x"
        // beside conditions "x > 0", "x < 0" give the rows "x  x > 0" and "-x  x < 0". With
        // unequal counts that frame stays a run of its own. A frame that is itself a brace is left
        // to start the next system.
        if (const content::Frame* column = col < runs.size() ? transforms::inline_frame(runs[col]) : nullptr;
            column && !is_brace(story_blocks(*column))) {
          auto more = rows_of(story_blocks(*column));
          if (more && more->rows.size() == rows->rows.size()) {
            for (size_t r = 0; r < more->rows.size(); ++r) merge_column(rows->rows[r], std::move(more->rows[r]));
            c.last = col;
            c.frame_blocks.insert(c.frame_blocks.end(), story_blocks(*column).begin(), story_blocks(*column).end());
          }
        }
        // One row makes no case distinction, and without a text run there is nothing to take the
        // formatting of the new run from.
        if (rows->rows.size() < 2 || !rows->run) continue;
        for (MathNodes& row : rows->rows) transforms::flatten_if_too_deep(row);
        c.replacement =
            transforms::equation_run(styles, *rows->paragraph, *rows->run, {math::Cases{std::move(rows->rows)}});
        // The loop goes on behind the replaced runs, so candidates of one paragraph never overlap.
        b = c.last;
        found.push_back(std::move(c));
      }
    }
  }
  // The rebuild below needs the candidates of one paragraph side by side and in run order.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.host != b.host ? a.host < b.host : a.brace < b.brace;
  });
  // The run list of each host is built again once, however many systems it holds.
  std::vector<size_t> removal;
  for (auto c = found.begin(); c != found.end();) {
    std::vector<TextRun>& runs = blocks[c->host].paragraph()->runs;
    std::vector<TextRun> rebuilt;
    rebuilt.reserve(runs.size());
    // next is the first run not yet moved. With six runs and a system from 1 to 3, run 0 is moved,
    // the replacement is added, next becomes 4, and the last move takes runs 4 and 5.
    size_t next = 0;
    for (const size_t host = c->host; c != found.end() && c->host == host; ++c) {
      std::move(runs.begin() + static_cast<std::ptrdiff_t>(next), runs.begin() + static_cast<std::ptrdiff_t>(c->brace),
                std::back_inserter(rebuilt));
      if (c->before) rebuilt.push_back(std::move(*c->before));
      rebuilt.push_back(std::move(c->replacement));
      next = c->last + 1;
      removal.insert(removal.end(), c->frame_blocks.begin(), c->frame_blocks.end());
      ++count;
    }
    std::move(runs.begin() + static_cast<std::ptrdiff_t>(next), runs.end(), std::back_inserter(rebuilt));
    runs = std::move(rebuilt);
  }
  // Removing blocks shifts the later ones, so this waits until the last host has been looked up by
  // its index.
  transforms::remove_blocks(blocks, std::move(removal));
  return count;
}

}  // namespace

uint64_t convert_frame_cases(std::vector<Block>& blocks, const Document& styles) {
  return convert_list(blocks, styles, 0);
}

// Accepts a math font run whose last visible character is "{". From "f(x) = { " the part before is
// "f(x) = ", with the attributes of the run; the brace and the white space after it are dropped.
// If only white space precedes the brace, before stays unset.
std::optional<BraceRun> split_brace_run(const TextRun& run) {
  const std::string* text = run_text(run);
  if (!text || !run.math.empty() || !run.attrs.contains(transforms::kMathFont)) return std::nullopt;
  std::vector<transforms::Char> cs = transforms::chars_of(*text);
  size_t end = cs.size();
  while (end > 0 && transforms::is_ws(cs[end - 1].c)) --end;
  if (end == 0 || cs[end - 1].c != U'{') return std::nullopt;
  BraceRun out;
  std::string prefix = text->substr(0, cs[end - 1].begin);
  if (!transforms::all_white_space(prefix)) {
    TextRun before = run;
    before.content = content::Text{std::move(prefix)};
    out.before = std::move(before);
  }
  return out;
}

// Recognizes a tall left brace built from Unicode pieces, at most one per paragraph: upper hook
// U+23A7 first, lower hook U+23A9 last, exactly one middle piece U+23A8, and extensions U+23AA as
// needed. Blank paragraphs are passed over, but any other visible character rejects the frame.
bool is_brace_frame(const std::vector<Block>& blocks, const std::vector<size_t>& indices) {
  if (indices.empty() || !transforms::is_short_piece(blocks, indices)) return false;
  std::vector<char32_t> pieces;
  for (size_t i : indices) {
    const Paragraph* p = i < blocks.size() ? blocks[i].paragraph() : nullptr;
    if (!p) return false;
    // A brace piece is one character amid white space. The text is read only until a second
    // character shows, and never copied.
    std::optional<char32_t> shown;
    for (const TextRun& run : p->runs) {
      const std::string* t = run_text(run);
      if (!t) return false;
      for (size_t pos = 0; pos < t->size();) {
        const char32_t c = support::decode_utf8(*t, pos);
        if (transforms::is_ws(c)) continue;
        if (shown) return false;
        shown = c;
      }
    }
    if (!shown) continue;
    const char32_t c = *shown;
    if (c != U'\u23A7' && c != U'\u23A8' && c != U'\u23A9' && c != U'\u23AA') return false;
    pieces.push_back(c);
  }
  return !pieces.empty() && pieces.front() == U'\u23A7' && pieces.back() == U'\u23A9' &&
         std::count(pieces.begin(), pieces.end(), U'\u23A8') == 1;
}

// Makes one row of each paragraph that is not blank; a single unreadable paragraph rejects the
// whole story. The result may have too few rows, which convert_list checks after merging.
std::optional<CaseRows> build_case_rows(const std::vector<Block>& blocks, const std::vector<size_t>& indices) {
  if (indices.empty() || !transforms::is_short_piece(blocks, indices)) return std::nullopt;
  CaseRows out;
  bool formatting = false;
  for (size_t i : indices) {
    const Paragraph* p = i < blocks.size() ? blocks[i].paragraph() : nullptr;
    if (!p) return std::nullopt;
    std::optional<MathNodes> row = row_of(*p);
    if (!row) return std::nullopt;
    if (row->empty()) continue;
    // The first paragraph with a visible row lends its formatting. Both pointers lead into blocks
    // and hold only as long as the blocks and their runs stay unchanged.
    if (!formatting) {
      formatting = true;
      out.paragraph = p;
      auto run = std::find_if(p->runs.begin(), p->runs.end(), is_text_run);
      if (run != p->runs.end()) out.run = &*run;
    }
    out.rows.push_back(std::move(*row));
  }
  return out;
}

}  // namespace udm
