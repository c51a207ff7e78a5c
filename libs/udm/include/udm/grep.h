// GREP styles: character styles applied by regular expression, before the DOCX write.
//
// A paragraph style's `AllGREPStyles` pairs InDesign GREP expressions with character styles.
// The pass cuts every match into runs of its own and gives them the character style (or, where a
// run has a character style of its own, the GREP style's properties as run attributes). The text
// itself never changes. Problems become GREP001-GREP004 notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "udm/document.h"
#include "udm/transform_note.h"

namespace udm {

// One GREP style of a paragraph style.
struct GrepStyle {
  std::string expression;  // InDesign dialect, as written in the style
  std::string char_style;  // character style id, e.g. "CharacterStyle/Emphasis"
  bool operator==(const GrepStyle&) const = default;
};

// Paragraph style id -> its GREP styles, in `AllGREPStyles` order (never empty).
using GrepStyleMap = std::map<std::string, std::vector<GrepStyle>, std::less<>>;
// Character style id -> a copy of its resolved properties.
using CharStyleProps = std::map<std::string, PropertyMap, std::less<>>;

// Run attributes the pass writes.
inline constexpr std::string_view kGrepCharStyleKey = "grep_char_style";
inline constexpr std::string_view kGrepFilledKey = "grep_filled";
inline constexpr std::string_view kGrepStyleKey = "grep_style";
inline constexpr char kGrepFilledSeparator = '\x1F';

// Engine limits: backtracking steps of one search and parenthesis nesting of one expression.
inline constexpr uint32_t kGrepMatchLimit = 1'000'000;
inline constexpr uint32_t kGrepNestLimit = 250;

// A compiled expression (PCRE2, UTF-8, Unicode classes, no JIT). `$` matches only at the end
// of the text, `.` everything but U+000A.
class GrepRegex {
 public:
  // The translated expression compiled, or the engine's error written "Parsing error at
  // position {byte offset}: {detail}" or "Error compiling regex: {detail}".
  static std::expected<GrepRegex, std::string> compile(std::string_view pattern);

  GrepRegex(GrepRegex&&) noexcept;
  GrepRegex& operator=(GrepRegex&&) noexcept;
  ~GrepRegex();

  struct Matches {
    std::vector<std::pair<size_t, size_t>> ranges;  // byte offsets [start, end), empty ones included
    bool stopped = false;  // the engine gave up (step, memory or nesting limit); `ranges` holds what came before
  };
  // Leftmost-first, non-overlapping matches, each search starting where the previous match
  // ended. A search is bounded by kGrepMatchLimit steps from each start position, and all the
  // searches over one text together by a budget linear in its length, so a runaway expression
  // ends its own search quickly. Text that is not valid UTF-8 is not searched (stopped).
  Matches find_all(std::string_view text) const;

 private:
  struct Impl;
  explicit GrepRegex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The memory one pass may spend on the runs it splits and marks (an estimate per match: the
// pieces of the split and the attributes of the marked run, the expression among them).
inline constexpr uint64_t kGrepMarkBudget = 256ull << 20;

// Translated and compiled expressions of one pass, keyed by the expression as written;
// failures are remembered so each is reported once. Also what is left of the pass's budget
// for splitting and marking runs.
class GrepExpressionCache {
 public:
  // The compiled expression, or null when it cannot be used. The first failure of an
  // expression pushes GREP001 or GREP002; later lookups are silent.
  const GrepRegex* get(const std::string& expression, std::vector<TransformNote>& notes);

  // How many of `wanted` matches, each costing `cost`, the budget still allows; they are spent.
  size_t spend(size_t wanted, uint64_t cost);

 private:
  std::map<std::string, std::optional<GrepRegex>, std::less<>> entries_;
  uint64_t budget_ = kGrepMarkBudget;
};

// InDesign GREP -> the engine's dialect, or the reason it cannot be translated ("dangling ~",
// "\K (keep) is not supported", "unknown InDesign metacharacter ~{c}").
std::expected<std::string, std::string> translate_grep_expression(std::string_view expression);

// The expression as messages show it: in double quotes, `\` and `"` escaped, tab, CR, LF and
// NUL as \t \r \n \0, other control, format and line/paragraph separator characters as \u{hex}.
std::string quote_grep_expression(std::string_view expression);

// The whole pass over one document: the body of every section (tables included; headers,
// footers and frames inside runs are left alone). Notes are appended.
void apply_document_grep_styles(Document& document, std::vector<TransformNote>& notes);

// The GREP styles of `AllGREPStyles` items: each Map item with String `GrepExpression` and
// String `AppliedCharacterStyle`; anything else is skipped.
std::vector<GrepStyle> grep_styles_of(std::span<const PropertyValue> all_grep_styles);

// One block (a table: everything in its cells, depth-bounded). The character styles defined
// are those of `char_props`.
void apply_grep_styles(Block& block, const GrepStyleMap& styles, const CharStyleProps& char_props,
                       GrepExpressionCache& cache, std::vector<TransformNote>& notes);

// One paragraph with the GREP styles of its paragraph style, in order.
void apply_paragraph_grep_styles(Paragraph& paragraph, const std::vector<GrepStyle>& grep_styles,
                                 const CharStyleProps& char_props, GrepExpressionCache& cache,
                                 std::vector<TransformNote>& notes);

// The text a run contributes to its paragraph's GREP text: tab U+0009, line break U+2028, a
// special character its code (U+FFFD when not a scalar value), a text variable its display
// text, frames and math nothing. Invalid UTF-8 reads as U+FFFD.
std::string grep_run_text(const RunContent& content);

// Makes a run boundary at a character position by splitting the `Text` run that spans it
// (source span adjusted). A position inside any other content, at a boundary already, or at or
// past the end changes nothing.
void split_run_at(std::vector<TextRun>& runs, size_t position);

}  // namespace udm
