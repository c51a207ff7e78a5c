// GREP expressions on PCRE2 (8-bit, UTF, Unicode properties, no JIT).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "support/utf8.h"
#include "udm/grep.h"

namespace udm {
namespace {

// Memory the backtracking frames of one search may take, in KiB.
constexpr uint32_t kHeapLimitKib = 64 * 1024;
// Steps granted to all the searches over one text, beyond kGrepMatchLimit, per byte of text.
// The engine resets its own step count at every start position, so without this a runaway
// expression could spend kGrepMatchLimit steps at each character of a long paragraph.
constexpr uint64_t kStepsPerByte = 64;

std::string error_message(int code) {
  PCRE2_UCHAR buf[256];
  int len = pcre2_get_error_message(code, buf, sizeof buf);
  if (len < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

// Compile errors that are no fault of the expression's syntax.
bool is_resource_error(int code) {
  switch (code) {
    case PCRE2_ERROR_PATTERN_TOO_LARGE:
    case PCRE2_ERROR_HEAP_FAILED:
    case PCRE2_ERROR_PATTERN_TOO_COMPLICATED:
    case PCRE2_ERROR_INTERNAL_UNEXPECTED_REPEAT:
    case PCRE2_ERROR_INTERNAL_CODE_OVERFLOW:
    case PCRE2_ERROR_INTERNAL_STUDY_ERROR:
    case PCRE2_ERROR_INTERNAL_OVERRAN_WORKSPACE:
    case PCRE2_ERROR_INTERNAL_MISSING_SUBPATTERN:
    case PCRE2_ERROR_INTERNAL_UNKNOWN_NEWLINE:
    case PCRE2_ERROR_INTERNAL_PARSED_OVERFLOW:
    case PCRE2_ERROR_INTERNAL_BAD_CODE_LOOKBEHINDS:
    case PCRE2_ERROR_INTERNAL_BAD_CODE_AUTO_POSSESS:
    case PCRE2_ERROR_INTERNAL_BAD_CODE:
    case PCRE2_ERROR_INTERNAL_BAD_CODE_IN_SKIP:
      return true;
    default:
      return false;
  }
}

struct StepBudget {
  uint64_t left = 0;
};

// Called at every item of the expression (auto-callouts): one step.
int count_step(pcre2_callout_block*, void* data) {
  auto* budget = static_cast<StepBudget*>(data);
  if (budget->left == 0) return PCRE2_ERROR_CALLOUT;
  --budget->left;
  return 0;
}

size_t next_char(std::string_view text, size_t pos) {
  support::decode_utf8(text, pos);
  return pos;
}

}  // namespace

struct GrepRegex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

GrepRegex::GrepRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GrepRegex::GrepRegex(GrepRegex&&) noexcept = default;
GrepRegex& GrepRegex::operator=(GrepRegex&&) noexcept = default;
GrepRegex::~GrepRegex() = default;

std::expected<GrepRegex, std::string> GrepRegex::compile(std::string_view pattern) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) return std::unexpected(std::string("Error compiling regex: out of memory"));
  pcre2_set_parens_nest_limit(cc, kGrepNestLimit);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE offset = 0;
  // \C could end a match inside a character; it is refused so offsets stay on characters.
  const uint32_t options =
      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                   &offset, cc);
  pcre2_compile_context_free(cc);
  if (!code) {
    if (is_resource_error(err)) return std::unexpected("Error compiling regex: " + error_message(err));
    return std::unexpected("Parsing error at position " + std::to_string(offset) + ": " + error_message(err));
  }
  auto impl = std::make_unique<Impl>();
  impl->code = code;
  return GrepRegex(std::move(impl));
}

GrepRegex::Matches GrepRegex::find_all(std::string_view text) const {
  Matches out;
  // Searches skip the engine's own UTF check (it would rescan the text on every search).
  if (!support::is_valid_utf8(text)) {
    out.stopped = true;
    return out;
  }
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!mc || !md) {
    pcre2_match_context_free(mc);
    pcre2_match_data_free(md);
    out.stopped = true;
    return out;
  }
  pcre2_set_match_limit(mc, kGrepMatchLimit);
  pcre2_set_heap_limit(mc, kHeapLimitKib);
  StepBudget budget{kGrepMatchLimit + kStepsPerByte * static_cast<uint64_t>(text.size())};
  pcre2_set_callout(mc, count_step, &budget);

  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t pos = 0;
  while (pos <= text.size()) {
    int rc = pcre2_match(impl_->code, subject, text.size(), pos, PCRE2_NO_UTF_CHECK, md, mc);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      out.stopped = true;
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    size_t start = ov[0], end = ov[1];
    if (end < start || end > text.size()) {  // only \K in a look-around could do this
      out.stopped = true;
      break;
    }
    out.ranges.emplace_back(start, end);
    if (end > start) {
      pos = end;
    } else {
      if (end >= text.size()) break;
      pos = next_char(text, end);
    }
  }
  pcre2_match_data_free(md);
  pcre2_match_context_free(mc);
  return out;
}

const GrepRegex* GrepExpressionCache::get(const std::string& expression, std::vector<TransformNote>& notes) {
  if (auto it = entries_.find(expression); it != entries_.end()) return it->second ? &*it->second : nullptr;
  std::string reason;
  std::optional<GrepRegex> compiled;
  if (auto translated = translate_grep_expression(expression)) {
    if (auto re = GrepRegex::compile(*translated))
      compiled = std::move(*re);
    else
      reason = std::move(re.error());
  } else {
    reason = std::move(translated.error());
  }
  if (!compiled) {
    const char* code = reason.find("metacharacter") != std::string::npos ? "GREP002" : "GREP001";
    push_transform_note(notes, {code, "GREP expression " + quote_grep_expression(expression) + " skipped: " + reason});
  }
  auto [it, _] = entries_.emplace(expression, std::move(compiled));
  return it->second ? &*it->second : nullptr;
}

size_t GrepExpressionCache::spend(size_t wanted, uint64_t cost) {
  const uint64_t allowed = cost == 0 ? wanted : std::min<uint64_t>(wanted, budget_ / cost);
  budget_ -= allowed * cost;
  return static_cast<size_t>(allowed);
}

}  // namespace udm
