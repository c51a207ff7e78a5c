// Readers of the document-level records of the root object and the preferences object: sections,
// version history, TOC and stroke styles, named grids, motion presets, index, pasted smooth
// shades, articles, numbering lists, bullets, labels, document users, link source ids and style
// mappings.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/model/document.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

// The preferences object: the lowest uid of class 8706.
std::optional<uint32_t> find_preferences_object(const ReaderContext& context);

std::expected<std::vector<InddSection>, InddError> read_indd_sections(ReaderContext& context,
                                                                      const std::vector<uint32_t>& uids);
// The last entry of the version history; nullopt when there is none or it cannot be read.
std::optional<InddVersionHistoryEntry> read_indd_document_info(ReaderContext& context);
std::optional<uint16_t> read_indd_document_version(ReaderContext& context);
// The k-th dotted component of a version text as an unsigned decimal ("+" allowed).
std::optional<uint32_t> parse_version_component(std::string_view text, size_t k);
std::optional<uint8_t> read_last_user_name_byte(ReaderContext& context);
std::vector<uint32_t> read_indd_u32_table(const std::vector<std::pair<uint32_t, uint32_t>>& class_table);
std::optional<std::string> read_indd_string_record(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
Read<std::vector<uint32_t>> read_indd_uid_table(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes,
                                                uint32_t major);
// List 8033 of the preferences object; a malformed list is warned about and empty. Only a
// failed fetch is an error.
std::expected<std::vector<uint32_t>, InddError> read_indd_root_list(ReaderContext& context);
// Composite fonts with their entries looked up by id; unknown ids are dropped.
std::vector<CompositeFontRecord> resolve_id_lists(const std::vector<std::pair<InddCompositeFont, uint32_t>>& fonts,
                                                  const std::map<uint32_t, CompositeFontEntryRecord>& entries);
// The groups of the ids, taken out of the map in id order; unknown or repeated ids find nothing.
std::vector<InddColorGroup> take_values_in_id_order(std::map<uint32_t, InddColorGroup>& groups,
                                                    const std::vector<uint32_t>& ids);

std::vector<InddTocStyle> read_indd_toc_styles(ReaderContext& context, uint32_t major);
std::vector<InddStrokeStyle> read_indd_stroke_styles(ReaderContext& context);
void sort_stroke_styles_by_uid(std::vector<InddStrokeStyle>& styles);
std::vector<InddNamedGrid> read_indd_named_grids(ReaderContext& context);
std::vector<InddMotionPreset> read_indd_motion_presets(ReaderContext& context);
std::vector<InddIndexSortOption> read_indd_index_options(ReaderContext& context);
std::expected<std::optional<InddIndex>, InddError> read_indd_index_topics(ReaderContext& context);
std::vector<InddPastedSmoothShade> read_indd_pasted_smooth_shades(ReaderContext& context);
std::optional<InddConstantShade> read_indd_constant_shade(ReaderContext& context);
std::vector<InddArticle> read_indd_articles(ReaderContext& context);
std::expected<std::vector<InddNumberingList>, InddError> read_indd_numbering_lists(ReaderContext& context);
// A malformed bullet table is warned about and empty; only a failed fetch is an error.
std::expected<std::vector<InddBullet>, InddError> read_indd_bullets(ReaderContext& context);

// A label list from `start`: mark 0x7B7B, a pair count, key and value strings.
Read<InddLabels> read_indd_labels(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes, size_t start);
std::expected<InddLabels, InddError> read_indd_labels_record(ReaderContext& context);
std::expected<std::vector<InddDocumentUser>, InddError> read_indd_document_users(ReaderContext& context);
std::expected<std::map<uint32_t, uint32_t>, InddError> read_link_source_id_map(ReaderContext& context);

// Five groups of style mappings: paragraph, character, then three counted only.
Read<InddStyleMappings> read_indd_style_mapping_groups(ObjectCursor& cursor);
InddStyleMappings read_indd_style_mappings(ReaderContext& context);

}  // namespace indd
