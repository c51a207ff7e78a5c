// List numbering: the registry of one write and word/numbering.xml.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "udm/document.h"

namespace docx {

// Word's numbering level of a 1-based InDesign list level: level - 1, within 0..8.
uint32_t list_ilvl(uint32_t level);

class NumberingRegistry {
 public:
  // One abstract definition: the list settings of the first paragraph at each level it serves.
  struct Definition {
    bool numbered = false;
    std::map<uint32_t, udm::ListItem> levels;  // ilvl -> list settings
  };
  struct Instance {
    uint32_t num_id = 0;
    uint32_t abstract_id = 0;
  };
  struct StartOverride {
    uint32_t level = 0;  // ilvl
    uint32_t start = 0;
  };

  // Registers one paragraph; nothing for a paragraph without list settings.
  void define(const udm::Paragraph& paragraph);
  // The numbering id of a registered paragraph.
  std::optional<uint32_t> num_id(std::string_view paragraph_id) const;

  bool empty() const { return definitions_.empty(); }
  const std::map<uint32_t, Definition>& definitions() const { return definitions_; }
  // Instances in ascending numbering id.
  const std::map<uint32_t, Instance>& instances() const { return by_num_id_; }
  const std::map<uint32_t, StartOverride>& overrides() const { return overrides_; }

 private:
  struct Restarts {
    uint32_t count = 0;
    std::string latest;  // key of the latest restart instance
  };
  std::unordered_map<std::string, uint32_t> abstract_ids_;
  std::unordered_map<std::string, uint32_t> instances_;  // instance key -> numbering id
  std::unordered_map<std::string, Restarts> restarts_;   // base instance key -> its restarts
  std::unordered_map<std::string, uint32_t> counters_;
  std::unordered_map<std::string, uint32_t> paragraphs_;
  std::map<uint32_t, Definition> definitions_;
  std::map<uint32_t, Instance> by_num_id_;
  std::map<uint32_t, StartOverride> overrides_;
};

// Registers every paragraph of the block and its table cells, depth first.
void register_numbering_in_block(NumberingRegistry& registry, const udm::Block& block, int depth = 0);

// word/numbering.xml, or nothing when the registry holds no definition.
std::optional<std::string> write_numbering_xml(const NumberingRegistry& registry);

}  // namespace docx
