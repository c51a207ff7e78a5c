// Running-header text variables: their text recomputed per page from the paragraphs and runs
// of the matching style that the reader placed on that page.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "idml/reader.h"
#include "udm/document.h"

namespace idml {

struct ExtraStory {
  std::vector<uint64_t> pages;
  std::vector<udm::Block> blocks;
};

// `page_groups`: the pages of each spread, each spread a run of consecutive pages in order.
void compute_running_heads(std::vector<udm::Section>& sections, const TextVariableTable& definitions,
                           const std::vector<std::vector<uint64_t>>& page_groups,
                           const std::vector<ExtraStory>& extra_stories, std::vector<udm::ModelDiagnostic>& diags);

// The running-head text after its clean-up, case change and surrounding texts.
std::string running_head_text(std::string text, const RunningHeaderPref& pref);

}  // namespace idml
