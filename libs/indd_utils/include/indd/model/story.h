// Stories: text cut into style ranges, the objects anchored in the text, tracked changes,
// hyperlink sources, endnotes, the XML markers, and the story settings.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "indd/model/attrs.h"
#include "indd/model/hyperlink.h"
#include "indd/model/item.h"
#include "indd/model/settings.h"
#include "indd/model/style.h"
#include "indd/model/table.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;
class ObjectData;
struct PositionIndex;

using XmlNodeKey = std::pair<uint32_t, uint32_t>;

// One node of the document's XML structure as a story's markers name it.
struct InddXmlNode {
  std::vector<XmlNodeKey> children;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<uint32_t> start_marker;
  std::optional<uint32_t> end_marker;
  XmlNodeKey key{0, 0};  // the second number is the node's index among its siblings
  XmlNodeKey parent_key{0, 0};
  uint32_t tag_uid = 0;      // tag reference
  uint32_t content_uid = 0;  // second value: the object the node's content is (0: none)
  bool root = false;
};

// A marker event of a story's XML structure.
struct XmlMarkerEvent {
  uint32_t kind = 0;  // 0 element start, 1 element end, 2 start marker only, 3 root node
  XmlNodeKey key{0, 0};
};

// A span of the story's text stream and the object that owns it (kind 676).
struct InddTextRange {
  uint64_t start = 0, length = 0;
  uint32_t owner = 0;   // the story, a table, or a text-owning inline object
  uint32_t sub_id = 0;  // the cell of a table
};

// An object anchored in the text (kind 521).
struct InddInlineObject {
  uint64_t position = 0;
  uint32_t kind = 0;
  uint32_t uid = 0;
};

struct InddChangeInfo {
  uint16_t kind = 0;  // 1 deleted text, 2 inserted text
  std::string user_name;
  uint64_t time = 0;  // 100-ns ticks since 1601-01-01
};

struct InddChange {
  uint64_t start = 0, length = 0;
  std::vector<InddChangeInfo> infos;
};

struct HyperlinkSourceRange {
  uint64_t start = 0, length = 0;
  uint32_t source = 0;
  uint8_t flag = 0;
};

struct InddEndnoteRange {
  uint64_t start = 0, length = 0;
  uint32_t range_uid = 0;
  uint32_t endnote_ref = 0;  // target
};

// Footnote (class 591) and deleted text (class 41994): the text they own.
struct InddTextOwner {
  std::vector<InddStyleRange> style_ranges;
  uint32_t uid = 0;
};

// A note (class 42025): the text it owns, its own text and two run lists of that text. No file
// seen stores where a note keeps its author and dates: the reader leaves them absent.
struct InddNote {
  std::vector<InddStyleRange> style_ranges;
  std::string text;
  std::vector<InddStyleRun> paragraph_runs;
  std::vector<InddStyleRun> character_runs;
  uint32_t uid = 0;
  std::optional<std::string> user_name;
  std::optional<uint64_t> creation_time;  // 100-ns ticks since 1601-01-01
  std::optional<uint64_t> modification_time;
};

// A text variable instance (class 51812): its name and uid.
struct InddTextVariableInstance {
  std::string name;
  uint32_t uid = 0;
};

// An endnote reference (class 10245).
struct InddEndnoteMarker {
  uint32_t uid = 0;
  uint32_t linked = 0;
};

// A page reference (class 77830).
struct InddPageReference {
  bool exact_size = false;
  uint32_t uid = 0;
  uint32_t value = 0;
  bool plain_header = false;
};

struct InddWordImportOptions {
  uint32_t value = 0;
  std::array<std::string, 3> names;
};

struct InddExcelImportOptions {
  std::array<uint32_t, 19> values{};
};

struct InddStyleMappingPreferences {
  std::vector<std::string> first;
  std::vector<std::string> second;
};

// Link, import options and style mappings of a placed text file.
struct InddStoryLinks {
  std::optional<InddLinkResource> link;
  std::optional<bool> apply_style_mappings;
  InddStyleMappings style_mappings;
  std::optional<InddWordImportOptions> word_import;
  std::optional<InddExcelImportOptions> excel_import;
  std::optional<InddStyleMappingPreferences> style_mapping_preferences;
};

struct InddOpticalMargin {
  uint16_t alignment = 0;  // 0 off, 1 on
  double size = 0;
};

struct InddFrameSetting {
  uint16_t frame_code = 0;        // 0 text frame, 1 frame grid
  uint16_t orientation_code = 0;  // 0 horizontal, 1 vertical
};

// A story. All positions are UTF-16 offsets into its text; the text itself is carried by the
// style ranges.
struct InddStory {
  uint32_t uid = 0;
  std::vector<InddStyleRange> style_ranges;
  std::vector<InddChange> changes;
  std::vector<InddEndnoteRange> endnote_ranges;
  std::vector<HyperlinkSourceRange> hyperlink_sources;
  std::map<uint64_t, std::vector<InddPageItem>> anchored_items;
  std::map<uint64_t, InddTable> tables;
  std::map<uint64_t, InddTextOwner> footnotes;                          // class 591
  std::map<uint64_t, InddNote> notes;                                   // class 42025
  std::map<uint64_t, std::vector<InddTextOwner>> deleted_texts;         // class 41994
  std::map<uint64_t, InddTextVariableInstance> text_variable_instances;  // class 51812
  std::map<uint64_t, InddEndnoteMarker> endnotes;                       // class 10245
  std::map<uint64_t, InddPageReference> page_references;               // class 77830
  std::map<uint64_t, std::vector<InddHyperlinkDestination>> hyperlink_destinations;  // class 79164
  std::map<uint64_t, XmlMarkerEvent> xml_markers;
  std::optional<XmlNodeKey> xml_element_key;
  bool is_endnote_story = false;
  uint8_t orientation = 2;  // 0 horizontal, 1 vertical, 2 unknown
  std::optional<std::string> title;
  std::optional<InddGridData> grid_data;
  std::optional<InddOpticalMargin> optical_margin;
  std::optional<InddFrameSetting> frame_setting;
  std::optional<uint16_t> direction;  // 1 right to left
  InddNamedGridSetting named_grid;
  std::optional<uint32_t> toc_style;
  InddStoryLinks links;
  // Where anchored entries left out for damage stood: their anchor characters are no text.
  std::set<uint64_t> lost_entries;
  // Another story that every text range of the story names as its owner: the object read holds
  // that story's text (its index entry is damaged).
  std::optional<uint32_t> text_owner;
};

// Whether the class is a story's: a story of the text or of endnotes.
bool is_story_class(std::optional<uint32_t> class_code);

// `read`, when given, gets the uids of the objects read for the story's text as they are read
// (the story, its strands, its pieces), a failed read's among them.
std::expected<InddStory, InddError> read_indd_stories(ReaderContext& context, uint32_t uid,
                                                      std::vector<uint32_t>* read = nullptr);

// The readers the stories reader calls for the parts of a story.

// A run's attribute list, or nullopt with the warning "story {}, text formatting: attribute list
// left out: {}" when it could not be read.
std::optional<AttrList> read_indd_text_attrs(ReaderContext& context, uint32_t story_uid, Read<AttrList> list);
// The XML marker events of a story; fills the context's XML nodes.
std::expected<std::map<uint64_t, XmlMarkerEvent>, InddError> read_indd_story_markers(ReaderContext& context, uint32_t story_uid,
                                                                                     std::optional<uint32_t> marker_strand,
                                                                                     const PositionIndex& positions);
// The text ranges of a range tree: (start, length, uid, flag) in stored positions.
std::expected<std::vector<HyperlinkSourceRange>, InddError> read_indd_range_tree(ReaderContext& context, uint32_t root);
// Keeps the story's hyperlink sources (sorted by start) that lie within one text owner and one
// paragraph formatting and hold no XML marker or anchored object, setting their flags; the
// others are warned about and dropped.
void retain_hyperlink_sources(ReaderContext& context, InddStory& story);
std::expected<InddStoryLinks, InddError> read_indd_story_links(ReaderContext& context, uint32_t story_uid);
// "story {}: link and import options left out: {}" and an empty link record.
InddStoryLinks warn_story_links_left_out(ReaderContext& context, uint32_t story_uid, const InddError& error);
// The name of a text variable instance (chunk 4107 of a class-51812 object).
std::expected<std::string, InddError> read_indd_story_title(ReaderContext& context, const ObjectData& object);
// The runs of an embedded text.
std::expected<std::vector<InddStyleRun>, InddError> read_indd_text_runs(ObjectCursor& cursor);
// The name record of a hyperlink destination object; nullopt when it has none.
std::expected<std::optional<InddHyperlinkDestination>, InddError> read_indd_object_name(ReaderContext& context,
                                                                                      uint32_t uid, uint32_t class_code);
// "$ID/{}" with the text when the flag is set, else the text.
std::string story_link_name(bool flag, const std::string& text);
// The 14-byte header test of chunk 77833.
bool is_plain_text_header(bool big_endian, std::span<const uint8_t> bytes);

// Cuts a story's text at every run end, every given boundary, 0 and the text length.
std::vector<InddStyleRange> split_story_style_ranges(std::span<const uint16_t> text,
                                                     const std::vector<InddStyleRun>& paragraph_runs,
                                                     const std::vector<InddStyleRun>& character_runs,
                                                     const std::vector<uint64_t>& boundaries);

}  // namespace indd
