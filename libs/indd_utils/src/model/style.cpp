/*
 * Prunes the style group tree in place so that a walk down from its roots ends and meets each
 * group once. It starts at the groups with a root kind and rewrites each reached child list,
 * dropping, with a warning, children already seen or too deep.
 */
#include "indd/model/style.h"

#include <set>

#include "indd/model/document.h"
#include "indd/model/reader.h"

namespace indd {

namespace {
constexpr uint32_t kMaxGroupDepth = 100;
}

void read_indd_style_groups(ReaderContext& context, std::map<uint32_t, InddStyleGroup>& groups) {
  std::set<uint32_t> visited;
  std::vector<std::pair<uint32_t, uint32_t>> stack;
  for (const auto& [uid, group] : groups)
    if (group.root_kind) {
      visited.insert(uid);
      stack.emplace_back(uid, 0);
    }
  while (!stack.empty()) {
    auto [uid, depth] = stack.back();
    stack.pop_back();
    auto found = groups.find(uid);
    if (found == groups.end()) continue;
    std::vector<uint32_t> children = std::move(found->second.children), kept;
    for (uint32_t child : children) {
      // Roots are marked beforehand, so a root listed as a child is dropped too, and a cycle
      // breaks here.
      if (!visited.insert(child).second) {
        context.warn("style group " + std::to_string(child) + " is listed twice; left out of group " + std::to_string(uid));
        continue;
      }
      // Roots have depth 0, so children at depth 100 stay and those at 101 go.
      if (depth + 1 > kMaxGroupDepth) {
        context.warn("style group " + std::to_string(child) + " is nested more than " + std::to_string(kMaxGroupDepth) +
                     " deep; left out");
        continue;
      }
      kept.push_back(child);
      stack.emplace_back(child, depth + 1);
    }
    groups[uid].children = std::move(kept);
  }
}


}  // namespace indd
