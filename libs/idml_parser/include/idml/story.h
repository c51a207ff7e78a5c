// The story reader: one story part (or one table cell) into blocks of the document model, and
// the reading of stories anchored in other stories' frames.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "idml/links.h"
#include "idml/package.h"
#include "idml/reader.h"
#include "idml/styles.h"
#include "support/xml.h"
#include "udm/document.h"

namespace idml {

// Handed down by a ParagraphStyleRange.
struct ParagraphContext {
  std::string style;
  udm::PropertyMap attrs;
};

// Handed down by a CharacterStyleRange.
struct CharacterContext {
  std::optional<std::string> style;
  udm::PropertyMap attrs;
};

struct ParagraphBuilder {
  std::string style;
  std::vector<udm::TextRun> runs;
  std::optional<udm::PropertyValue> pending_break;
  udm::PropertyMap attrs;
};

// The reader's state for one story or one table cell.
class StoryContext {
 public:
  StoryContext(std::string story_id, std::string paragraph_prefix, const udm::Document& styles, ReadDiagnostics& diags,
               udm::PropertyMap ext, const DesignMapTables& designmap);

  std::vector<std::string> anchored_story_ids;  // stories shown by text frames anchored here
  std::vector<udm::Block> blocks;
  std::string story_id;
  std::string paragraph_prefix;
  std::optional<ParagraphBuilder> open_paragraph;
  const DesignMapTables& designmap;
  std::map<std::pair<std::string, uint32_t>, uint32_t> list_counters;
  const udm::Document& styles;
  ReadDiagnostics& diagnostics;
  // Undefined styles already reported, over the whole story (its cells and notes included).
  std::shared_ptr<std::set<std::string, std::less<>>> reported_styles = std::make_shared<std::set<std::string, std::less<>>>();
  udm::PropertyMap story_ext;
  uint32_t paragraph_count = 0;
  uint32_t char_offset = 0;
  bool closed_by_table = false;
  // Cells without Self counted over the whole story, nested tables included.
  std::shared_ptr<uint32_t> selfless_cells = std::make_shared<uint32_t>(0);
  // The attribute maps of the style ranges, over the whole story, nested tables included.
  struct RangeMaps {
    AttributeMapMemo paragraph{"AppliedParagraphStyle"};
    AttributeMapMemo character{"AppliedCharacterStyle"};
  };
  std::shared_ptr<RangeMaps> range_maps = std::make_shared<RangeMaps>();
  // Whether a node of the story is hidden (Visible="false" on it or an ancestor), by node.
  std::unordered_map<const void*, bool> hidden_items;
  std::vector<pugi::xml_node> hidden_path;  // scratch for the hidden-items look-up
  uint32_t footnote_count = 0;
  // The EndnoteRange elements of an endnote story: each range's Self with its text.
  std::vector<std::pair<std::string, std::vector<udm::Block>>> endnote_ranges;
  uint64_t tracked_deletions = 0;
  uint64_t hidden_conditional_characters = 0;

  // Closes the open paragraph and hands back the blocks.
  std::vector<udm::Block> finish();
  // "story {id}", the context of this reader's diagnostics.
  std::string diag_context() const { return "story " + story_id; }
};

// Walks the element's children in document order into the context.
void walk_story(StoryContext& ctx, const pugi::xml_node& element, const ParagraphContext* paragraph,
                const CharacterContext* character);

// The open paragraph, opened from the paragraph context when there is none.
ParagraphBuilder& ensure_paragraph(StoryContext& ctx, const ParagraphContext* paragraph);
// Closes a paragraph into a block, with its list settings.
void push_paragraph(StoryContext& ctx, ParagraphBuilder paragraph);

// The list settings of a paragraph from its style's and its own attributes; counts numbers.
std::optional<udm::ListItem> paragraph_list_settings(StoryContext& ctx, const std::string& style,
                                                     const udm::PropertyMap& attrs);

// Content text split at tabs and forced line breaks.
void split_content_text(std::string_view text, std::vector<udm::RunContent>& out);

// The characters a run of the text spans in the source: support::count_scalars of it (every
// ill-formed sequence counts as the replacement characters it decodes to).
size_t content_scalar_count(std::string_view text);

// The file name of a link URI: after the last "/", percent-decoded, NFC.
std::string link_file_name(std::string_view link);

// One story read from its part.
struct StoryPart {
  std::string id;
  std::vector<udm::Block> blocks;
  std::vector<std::string> recorded_story_ids;
  std::vector<layout::EmbeddedGraphic> embedded_graphics;  // graphics embedded in the part, in document order
  std::vector<std::pair<std::string, std::vector<udm::Block>>> endnote_ranges;  // range Self, its text
};


std::optional<StoryPart> read_story_part(std::string_view text, std::string_view part_name,
                                         const udm::Document& document, ReadDiagnostics& diags,
                                         const udm::PropertyMap& ext, const DesignMapTables& designmap);

// A story part parsed, and whether its text holds "<Contents>" (pictures embedded in the story
// are looked for only then), looked for in the text before it was parsed. A story whose text
// holds more table cells than a document may is not parsed: `oversized_table` names the table
// (its Self, empty without one) with which its cells go beyond the limit.
struct StoryXml {
  support::ParsedXml parsed;
  bool has_contents = false;
  std::optional<std::string> oversized_table;
};
// The same reading of a story part already parsed.
std::optional<StoryPart> read_story_part(StoryXml story, std::string_view part_name, const udm::Document& document,
                                         ReadDiagnostics& diags, const udm::PropertyMap& ext,
                                         const DesignMapTables& designmap);
// The same, leaving the parse as it is for another reading.
std::optional<StoryPart> read_kept_story_part(const StoryXml& story, std::string_view part_name,
                                              const udm::Document& document, ReadDiagnostics& diags,
                                              const udm::PropertyMap& ext, const DesignMapTables& designmap);

// What loading a story needs: the parts, the document's styles, the designmap's tables and
// stories; plus the tally of anchored-story reads of this conversion.
struct StorySources {
  const PackageParts& parts;
  const udm::Document& document;
  const DesignMapTables& designmap;
  const StoryPartMap& story_files;
  uint64_t anchored_reads = 0;
  EmbeddedByPart embedded;
};

// Reads the stories anchored in the blocks' frames in place, recursively. `in_progress` holds
// the story ids on the current path (the host's own id at the first call); every story read
// is added to `anchored_read`, and a story already there is not placed again. `depth`: the
// tables and anchored stories around the blocks; the whole walk stays within
// kMaxAnchoringDepth of them.
void read_anchored_stories(std::vector<udm::Block>& blocks, StorySources& sources, const udm::PropertyMap& base_ext,
                           ReadDiagnostics& diags, std::vector<std::string>& in_progress,
                           std::set<std::string, std::less<>>& anchored_read, size_t depth = 0);

// A designmap story with the stories anchored in it; empty when it cannot be read.
std::vector<udm::Block> load_story_blocks(StorySources& sources, std::string_view part_name, const udm::PropertyMap& ext,
                                          ReadDiagnostics& diags, std::set<std::string, std::less<>>& anchored_read);
// The same from the story's parse, read before and kept for more than one reading.
std::vector<udm::Block> load_story_blocks(StorySources& sources, std::string_view part_name, const StoryXml& story,
                                          const udm::PropertyMap& ext, ReadDiagnostics& diags,
                                          std::set<std::string, std::less<>>& anchored_read);

// Limits on anchored-story reading: per conversion, and along one path of anchoring (anchored
// stories and tables together).
inline constexpr uint64_t kMaxAnchoredReads = 10'000;
inline constexpr size_t kMaxAnchoringDepth = 256;

}  // namespace idml
