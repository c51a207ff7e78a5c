// Shared records of the IDML readers: the diagnostics of one reading, the part references of
// designmap.xml, the text-variable definitions and the naming rules every reader uses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "idml/package.h"
#include "support/numbers.h"
#include "udm/document.h"

namespace idml {

// The table cells a conversion's model may hold: tables beyond them are refused before they are
// read, and the document with them (each cell costs a model of its own, whatever its size in
// the package).
inline constexpr uint64_t kMaxDocumentTableCells = 131'072;
struct TableCellCount {
  uint64_t cells = 0;
  std::optional<std::string> refusal;  // why the document is refused, once a table went beyond
  // Records the first table that went beyond (its Self, empty without one).
  void refuse(std::string_view table, std::string_view story) {
    if (refusal) return;
    refusal = "table " + (table.empty() ? std::string("(no id)") : std::string(table)) + " of story " + std::string(story) +
              " exceeds the size limit of " + support::format_uint(kMaxDocumentTableCells) + " table cells per document";
  }
};

// Everything one reading reports: the diagnostics in push order, the tallies of anchored groups
// and the effects that the writers cannot carry, summarised once per document.
struct ReadDiagnostics {
  std::vector<udm::ModelDiagnostic> list;
  // Shared by the readings whose blocks the document keeps.
  std::shared_ptr<TableCellCount> table_cells = std::make_shared<TableCellCount>();
  uint64_t anchored_groups = 0;
  uint64_t groups_with_transformed_members = 0;
  uint64_t groups_rotated = 0;
  uint64_t groups_flipped = 0;
  uint64_t groups_skewed = 0;
  std::map<std::string, uint64_t, std::less<>> uncarried_effects;
};

// The PageWidth and PageHeight texts of the preferences' first DocumentPreference (each none when
// absent) and whether it has facing pages. Declared outside DesignMapRefs: an optional of a class
// nested in the class that holds it cannot be emplaced with clang while a default member
// initializer of the nested class is pending.
struct PageSizeTexts {
  std::optional<std::string> width, height;
  bool facing_pages = false;
};

// The part references of designmap.xml.
struct DesignMapRefs {
  std::vector<std::string> stories;
  std::vector<std::string> spreads;
  std::vector<std::string> master_spreads;
  std::optional<std::string> dom_version;
  std::optional<std::string> styles, preferences, fonts, graphic, tags, backing_story;
  // The designmap's Layer elements in document order (Self; hidden when Visible is "false"), when
  // the reader has read them; the layout reads the designmap itself otherwise.
  struct LayerRef {
    std::string self;
    bool hidden = false;
  };
  std::optional<std::vector<LayerRef>> layers;
  // The page size texts of the preferences, when the reader has read the preferences part; the
  // layout reads them from the part itself otherwise.
  std::optional<PageSizeTexts> preferences_page_size;
};

// The style-matching preference of a running-header text variable.
struct RunningHeaderPref {
  std::optional<std::string> style;  // qualified paragraph or character style id
  std::string text_before;
  std::string text_after;
  std::string change_case = "None";
  bool last_on_page = false;
  bool delete_end_punctuation = false;
};

struct TextVariableDef {
  std::string variable_type;
  std::optional<RunningHeaderPref> running_header;
};

// Text-variable definitions by their Self id.
using TextVariableTable = std::unordered_map<std::string, TextVariableDef>;

struct ConditionDef {
  std::string name;
  bool visible = true;
};
// Condition definitions by their Self id.
using ConditionTable = std::unordered_map<std::string, ConditionDef>;

// What the reading of every story takes from the designmap.
struct DesignMapTables {
  TextVariableTable text_variables;
  ConditionTable conditions;
};
// Story id -> part name of its designmap reference.
using StoryPartMap = std::unordered_map<std::string, std::string>;

// The full form "{kind}/{name}" of a style or swatch reference; a name already starting with
// the kind and "/" is kept.
std::string qualify_ref(std::string_view kind, std::string_view name);

// The story id a part name stands for: "Stories/Story_u1d4.xml" -> "u1d4".
std::string story_id_from_part_name(std::string_view part_name);


namespace layout {
struct LayoutResult;
}

// The layout reader the main parse calls; tests and the real reader plug in here.
using LayoutReader = std::function<layout::LayoutResult(const PackageParts&, const DesignMapRefs&,
                                                        const udm::Document&, ReadDiagnostics&)>;

// The main parse with a given layout reader.
std::expected<IdmlOutput, IdmlPackageError> parse_idml_parts(const PackageParts& parts, std::string_view source_path,
                                                             const IdmlOptions& options, const LayoutReader& layout);

}  // namespace idml
