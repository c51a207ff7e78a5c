// The run attributes of one paragraph that its leading and first-line facts read.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/text_writer.h"
#include "docx/context/props.h"
#include "udm/document.h"

namespace docx::body {

// Each run's effective attributes and the values the leading facts take from them, looked up once
// per paragraph: the facts (dominant leading, first-line overshoot, largest size, fixed first
// line) each used to build every run's view and search it again.
struct RunFacts {
  AttrView view;
  AttrView direct;  // the paragraph's own attributes and the run's, without the styles
  std::optional<double> leading_attr;  // Leading as a number, whatever its sign
  std::optional<double> leading;       // run_leading of the view
  size_t visible = 0;                  // visible characters of Text and TextVariable content
};

class ParagraphRuns;
// Whether every run that shows text is set in a colour close to white: such text needs the
// coloured label or box it stood on in InDesign.
bool light_text(const udm::Document& document, const ParagraphRuns& runs);
// The same for a paragraph whose runs' facts are not at hand.
bool light_text(const udm::Document& document, const udm::Paragraph& paragraph, const SlotCache* cache);

class ParagraphRuns {
 public:
  ParagraphRuns(const udm::Document& document, const udm::Paragraph& paragraph, const SlotCache* cache);

  const udm::Document& document;
  const udm::Paragraph& paragraph;
  const SlotCache* cache;
  AttrView para;  // the paragraph's effective attributes
  std::vector<RunFacts> runs;

  // The facts of `run` when it is one of this paragraph's runs (not a copy), else none.
  const RunFacts* facts_of(const udm::Paragraph& p, const udm::TextRun& run) const {
    if (&p != &paragraph || runs.empty() || &run < paragraph.runs.data() || &run >= paragraph.runs.data() + runs.size())
      return nullptr;
    return &runs[static_cast<size_t>(&run - paragraph.runs.data())];
  }

  // The paragraph's leading as para_leading gives it, once measured: a text box's paragraph asks
  // for it at each of its frames.
  mutable std::optional<std::optional<double>> leading;

  const DominantLeading& dominant() const { return dominant_; }
  // Some run sets a positive Leading within 0.01 pt of `leading`.
  bool sets_leading(double leading) const;

 private:
  DominantLeading dominant_;
  // sets_leading of the dominant leading, the one value every caller asks about.
  bool sets_dominant_ = false;
};

// A paragraph whose runs are written apart from the paragraph writer (a reordered copy, a frame's
// paragraph set in its host's line): its runs' facts stand as the run writer's while in scope.
class ParagraphRunsScope {
 public:
  ParagraphRunsScope(Ctx& ctx, const udm::Paragraph& paragraph)
      : ctx_(ctx), runs_(ctx.doc, paragraph, &ctx.attr_cache), prev_(std::exchange(ctx.paragraph_runs, &runs_)) {}
  ~ParagraphRunsScope() { ctx_.paragraph_runs = prev_; }
  ParagraphRunsScope(const ParagraphRunsScope&) = delete;
  ParagraphRunsScope& operator=(const ParagraphRunsScope&) = delete;

 private:
  Ctx& ctx_;
  ParagraphRuns runs_;
  const ParagraphRuns* prev_;
};

bool inline_math_exceeds_leading(const ParagraphRuns& runs, const DominantLeading& dom);
double first_line_overshoot(const ParagraphRuns& runs, const std::unordered_map<std::string, const udm::Paragraph*>& index,
                            const DominantLeading& dom);

}  // namespace docx::body

namespace docx {

std::optional<double> para_leading(const body::ParagraphRuns& runs, const body::DominantLeading& dom);
bool first_line_leading(const body::ParagraphRuns& runs, const AttrView& attrs, const body::DominantLeading& dom);
std::optional<double> para_max_point_size(const body::ParagraphRuns& runs);

}  // namespace docx
