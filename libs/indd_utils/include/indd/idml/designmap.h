// designmap.xml of the IDML written from an INDD document, and the document-level pieces it
// holds: document settings, footnote and endnote options, index topics and bookmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "indd/idml/context.h"
#include "indd/idml/xml.h"

namespace indd {

// The bytes of designmap.xml.
std::vector<uint8_t> write_idml_designmap(IdmlWriteContext& ctx, std::string_view document_name);

// One document-level settings element (ConditionalTextPreference, EndnoteOption, …) from the
// model's values and the template defaults of "Document/{name}"; nothing when the version has
// none of it.
void write_document_settings(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view element_name);
IdmlElement write_footnote_option(const IdmlWriteContext& ctx);
IdmlElement write_endnote_option(const IdmlWriteContext& ctx);

// Stable orders of designmap lists.
std::vector<const InddTextVariable*> sort_text_variables(std::vector<const InddTextVariable*> variables);
std::vector<const InddHyperlink*> sort_hyperlinks(std::vector<const InddHyperlink*> hyperlinks);
std::vector<const InddHyperlinkDestination*> sort_destinations(std::vector<const InddHyperlinkDestination*> destinations);

// The uids of every page item the spread and story writers write.
std::unordered_set<uint32_t> page_item_uid_set(const InddDocument& document);

// A Topic element with its subtopics; its Self is the parent's, "Topicn" and the name.
void write_index_topic(IdmlXmlWriter& writer, std::string_view parent_self, const InddIndexTopic& topic);
// Page reference uid -> Self of the topic it is filed under.
void collect_topic_references(std::unordered_map<uint32_t, std::string>& topics, std::string_view parent_self,
                              const InddIndexTopic& topic);
// A Bookmark with its nested bookmarks; nothing when its destination is missing (or a text
// destination no story holds). `written` spans the whole list so that each bookmark is written once.
void write_bookmark(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddBookmark& bookmark,
                    const std::unordered_set<uint32_t>& anchored_destinations, std::unordered_set<uint32_t>& written);

// The uids of the text and paragraph destinations the stories hold.
std::unordered_set<uint32_t> anchored_destination_ids(const InddDocument& document);

}  // namespace indd
