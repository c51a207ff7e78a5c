// Text variables, cross-reference formats and label lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "indd/object.h"

namespace indd {

class ObjectData;

// Key and value pairs in stored order; a key may occur more than once.
using InddLabels = std::vector<std::pair<std::string, std::string>>;

struct InddTextVariableSettings {
  std::string text_before;
  std::string text_after;
  uint32_t code = 0;  // number format of chapter numbers, change case of running headers
  uint32_t search_strategy = 0;
};

struct InddTextVariable {
  std::string name;
  std::string format;  // date format, or the contents of custom text
  std::optional<InddTextVariableSettings> settings;
  std::optional<uint32_t> applied_style;
  uint32_t id = 0;
  uint32_t type_code = 0;  // 51873 output date … 51904 live caption
  bool defaults_flag = false;
};

struct InddBuildingBlock {
  std::string custom_text;
  bool builtin = false;
  uint32_t kind_code = 0;
  bool defaults_flag = false;
};

struct InddCrossReferenceFormat {
  std::string name;
  std::vector<InddBuildingBlock> building_blocks;
  uint32_t id = 0;
  uint32_t character_style = 0;  // 0: none
};

// Chunk 10429 of a text variable and chunk 79251 of a cross-reference format: nothing without
// the chunk, the record, or the first read error.
Read<std::optional<InddTextVariable>> read_indd_text_variable(uint32_t uid, const ObjectData& data);
Read<std::optional<InddCrossReferenceFormat>> read_indd_cross_reference_format(uint32_t uid, const ObjectData& data);

}  // namespace indd
