// The InDesign document model of one INDD or INDT file and the reader that builds it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "indd/model/cjk.h"
#include "indd/model/color.h"
#include "indd/model/font.h"
#include "indd/model/hyperlink.h"
#include "indd/model/prefs.h"
#include "indd/model/settings.h"
#include "indd/model/spread.h"
#include "indd/model/story.h"
#include "indd/model/strings.h"
#include "indd/model/style.h"
#include "indd/model/xmp.h"

namespace indd {

class ReaderContext;

struct InddLayer {
  uint32_t uid = 0;
  std::string name;
  bool has_color_data = false;  // the stored layout is recognised
  std::optional<UiColor> color;  // with colour data: the colour object's colour, if any
  uint8_t printable = 0, lock_guides = 0, ui = 0, ignore_wrap = 0;  // meaningful with colour data
  uint8_t visible = 0;
  uint8_t locked = 0;
  uint8_t first = 0;  // the first layer of the list
};

struct InddSection {
  uint32_t uid = 0;
  std::string name;  // written as Name and SectionPrefix
  std::string marker;
  std::optional<uint32_t> start_page;  // uid of the section's first page
  uint32_t page_number_start = 1;
  uint32_t page_number_style = 19477;
  bool continue_numbering = true;
  bool include_section_prefix = false;
  bool alternate_layout_built_in = false;
  std::optional<std::string> alternate_layout;
};

struct InddArticle {
  uint32_t uid = 0;
  std::string name;
  std::vector<uint32_t> members;
};

struct InddNumberingList {
  uint32_t uid = 0;
  std::string name;  // "$ID/…" for a built-in name
  bool continue_across_stories = false;
  bool continue_across_documents = false;
};

struct InddBullet {
  uint32_t character_type = 0;  // 0 UnicodeOnly, 1 UnicodeWithFont, 2 GlyphWithFont
  uint32_t character_value = 0;
  uint32_t font_family = 0;  // 0: none
  std::string font_style;
  bool built_in_font_style = false;
};

struct InddDocumentUser {
  uint8_t kind = 0;  // 2: the unknown user
  std::string name;
};

struct InddIndexSortOption {
  std::string name;
  bool include = false;
  std::optional<std::string> header;
};

struct InddIndexTopic {
  std::string name;
  std::string sort_order;
  std::vector<uint32_t> page_references;
  std::vector<InddIndexTopic> children;
};

struct InddIndex {
  uint32_t uid = 0;
  std::vector<InddIndexTopic> topics;
};

struct InddNamedGrid {
  uint32_t uid = 0;
  std::string name;
  bool built_in_name = false;
  std::optional<InddGridData> grid_data;
};

struct InddMotionPreset {
  uint32_t uid = 0;
  std::string name;
  bool built_in_name = false;
  std::string contents;
};

struct InddXmlTag {
  std::string name;
  std::optional<UiColor> color;  // present: an RGB colour is given
};

struct InddXmlElement {
  std::string id;   // "d" and "i{index}" per ancestor below the root, then the node itself
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  uint32_t has_content = 0;
  uint32_t content = 0;
  uint8_t content_is_story = 0;
};

struct InddXmlStructure {
  std::optional<InddStory> backing_story;
  std::map<XmlNodeKey, InddXmlElement> elements;
  size_t count = 0;
};

// The last entry of the version history (chunk 472 of the root object).
struct InddVersionHistoryEntry {
  uint16_t a = 0;  // document version
  uint16_t b = 0;  // feature set (257 is tested)
  std::string text;
};

// What the walk over every object collects; it feeds the document's resource fields.
struct InddResources {
  std::vector<InddColour> colours;
  std::vector<InddMixedInk> mixed_inks;
  std::vector<InddTint> tints;
  std::vector<InddGradient> gradients;
  std::vector<InddInk> inks;
  std::map<uint32_t, std::string> swatch_refs;
  std::map<uint32_t, FontFamilyRecord> font_families;
  std::vector<InddHyperlinkDestination> destinations;
  std::vector<InddXmlTag> xml_tags;
  std::unordered_map<uint32_t, std::string> xml_tag_names;
  std::vector<InddCjkSet> cjk_sets;
  std::vector<InddLanguage> languages;
  std::map<uint32_t, std::string> language_names;
  std::vector<std::pair<InddCompositeFont, uint32_t>> composite_fonts;
  std::map<uint32_t, CompositeFontEntryRecord> composite_font_entries;
  std::map<uint32_t, InddColorGroup> color_groups;
  std::vector<InddTextVariable> text_variables;
  std::vector<InddHyperlink> hyperlinks;
  std::map<uint32_t, InddHyperlinkTextSource> hyperlink_text_sources;
  std::vector<InddHyperlinkPageItemSource> page_item_sources;
  std::map<uint32_t, InddBookmark> bookmarks;
  std::map<uint32_t, InddCrossReferenceFormat> cross_reference_formats;
  std::map<uint32_t, InddTextStyle> text_styles;
  std::map<uint32_t, InddTableStyle> table_styles;
  std::map<uint32_t, InddTableStyle> cell_styles;
  std::map<uint32_t, InddStyleGroup> style_groups;
  std::map<uint32_t, InddObjectStyle> object_styles;
  std::map<uint32_t, std::string> object_reference_names;
};

struct InddDocument {
  std::vector<InddLayer> layers;
  std::vector<InddDocumentUser> document_users;
  InddLabels document_labels;
  std::vector<InddNumberingList> numbering_lists;
  std::vector<InddIndexSortOption> index_sort_options;
  std::optional<InddIndex> index;
  std::optional<InddConstantShade> constant_shade;
  std::vector<InddPastedSmoothShade> pasted_smooth_shades;
  std::vector<uint32_t> u32_table;
  std::optional<std::string> string_record;
  std::vector<InddArticle> articles;
  std::vector<InddNamedGrid> named_grids;
  std::vector<InddMotionPreset> motion_presets;
  std::vector<InddSpread> spreads;
  std::vector<InddSpread> master_spreads;
  std::vector<InddStory> story_records;
  // Stories with text that no readable frame starts (in an INDD only damage leaves a story so):
  // their text is kept after the placed text, in this order (the order read).
  std::vector<uint32_t> kept_unshown_stories;
  std::map<uint32_t, InddTextStyle> text_styles;
  std::vector<InddTocStyle> toc_styles;
  std::vector<InddStrokeStyle> stroke_styles;
  std::vector<InddColour> colors;
  std::vector<InddMixedInk> mixed_inks;
  std::vector<InddTintRecord> tints;
  std::vector<InddGradient> gradients;
  std::map<uint32_t, std::string> reference_names;
  std::map<uint32_t, FontFamilyRecord> font_families;
  std::vector<InddLanguage> languages;
  std::map<uint32_t, std::string> object_reference_names;
  std::map<uint32_t, InddStyleGroup> style_groups;
  std::map<uint32_t, InddObjectStyle> object_styles;
  std::map<uint32_t, InddTableStyle> cell_styles;
  std::map<uint32_t, InddTableStyle> table_styles;
  std::vector<InddSection> sections;
  std::vector<InddTextVariable> text_variables;
  std::vector<InddHyperlink> hyperlinks;
  std::map<uint32_t, InddHyperlinkTextSource> hyperlink_objects;
  std::vector<InddHyperlinkPageItemSource> hyperlink_page_item_sources;
  std::vector<InddHyperlinkDestination> hyperlink_url_destinations;  // destinations of every kind
  std::map<uint32_t, InddColorGroup> color_group_tree;
  std::vector<uint32_t> root_id_table;
  std::map<uint32_t, InddCrossReferenceFormat> cross_reference_formats;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // records left out as not known (ReaderContext::note)
  InddPreferences preferences;
  std::vector<CompositeFontRecord> composite_fonts;
  std::vector<InddCjkSet> cjk_rule_tables;
  std::vector<InddInk> inks;
  std::vector<InddColorGroup> color_groups;
  std::vector<InddBullet> bullets;
  std::vector<InddXmlTag> xml_tags;
  InddXmlStructure xml_structure;
  std::vector<XmpDate> xmp_dates;  // also the time-zone samples of written dates
  std::optional<std::string> black_swatch_name;
  std::map<uint32_t, uint32_t> link_source_ids;
  InddStyleMappings style_mappings;

  std::optional<uint32_t> active_layer;
  std::optional<InddDocumentSetup> document_setup;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  std::optional<std::pair<uint32_t, uint32_t>> version_pair;
  std::optional<uint32_t> version_component_2;
  std::optional<uint32_t> version_component_3;
  uint16_t version_history_present = 0;
  uint16_t version_feature_set = 0;
  std::optional<uint16_t> document_version;
  std::optional<uint8_t> last_user_string_byte;

  // Further records the writers read: bookmarks from the object walk, the packet's colorants,
  // and document-level values of the object database.
  std::map<uint32_t, InddBookmark> bookmarks;
  std::vector<XmpColorant> xmp_colorants;
  std::map<uint32_t, uint32_t> link_resource_ids;  // story or text frame uid -> link resource id
  std::vector<std::pair<uint32_t, uint32_t>> object_ref_pairs;                  // (class, uid)
  std::vector<std::array<uint32_t, 3>> object_ref_triples;                      // (class, uid, uid)
  bool use_alt_names = false;
  uint8_t alt_name_code = 0;
  std::optional<uint16_t> shortcut_platform;
  std::optional<std::string> assignment_name;
  std::vector<uint32_t> assignment_ids;  // the document's assignments, in model order
};

// Reads the whole model from the database, in the fixed read order.
std::expected<InddDocument, InddError> read_indd_document(ReaderContext& context, uint32_t major, uint32_t minor);

// The read order's steps after the preferences: the document-level records of the root object
// (TOC, stroke styles, grids, presets, index, shades, articles, version bits, numbering lists,
// labels, users, sections, root id table, composite fonts, colour groups, bullets, link source
// ids, style mappings). An error ends the document read.
std::expected<void, InddError> read_indd_document_records(ReaderContext& context, InddResources& resources,
                                                          InddDocument& document);

// The layers of list 769 of the root object.
std::expected<std::vector<InddLayer>, InddError> read_indd_layers(ReaderContext& context);

// Column and row spans of every cell of the document's tables.
void set_table_cell_spans(InddDocument& document);
// The orientation of every story from the frames that show it.
void set_story_orientations(ReaderContext& context, InddDocument& document);
// The backing story of the XML structure and the stories reachable only through it. `reached`,
// when given, gets the uids of those stories that the story reader was given.
std::expected<void, InddError> read_indd_xml_stories(ReaderContext& context, InddDocument& document,
                                                     std::set<uint32_t>* reached = nullptr);
// The XML elements of the nodes the stories reader found.
std::expected<std::pair<std::map<XmlNodeKey, InddXmlElement>, size_t>, InddError> read_indd_xml_elements(
    ReaderContext& context, const std::unordered_map<uint32_t, std::string>& tag_names);

}  // namespace indd
