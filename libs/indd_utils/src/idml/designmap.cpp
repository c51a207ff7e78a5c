#include "indd/idml/designmap.h"

#include <algorithm>

#include "indd/idml/format.h"

namespace indd {
namespace {

std::string topic_self(std::string_view parent_self, const InddIndexTopic& topic) {
  return std::string(parent_self) + "Topicn" + topic.name;
}

int destination_group(DestinationKind kind) {
  switch (kind) {
    case DestinationKind::Page: return 0;
    case DestinationKind::Url: return 1;
    default: return 2;
  }
}

void write_bookmark_at(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddBookmark& bookmark,
                       const std::unordered_set<uint32_t>& anchored_destinations, uint32_t depth,
                       std::unordered_set<uint32_t>& written) {
  const auto& destinations = ctx.document.hyperlink_url_destinations;
  auto destination = std::ranges::find_if(
      destinations, [&](const InddHyperlinkDestination& d) { return d.id == bookmark.destination_id; });
  if (destination == destinations.end()) return;
  bool in_text = destination->kind == DestinationKind::Text || destination->kind == DestinationKind::Paragraph;
  if (in_text && !anchored_destinations.contains(destination->id)) return;
  // A bookmark listed under several parents (or under itself) is written once.
  if (!written.insert(bookmark.id).second) return;
  writer.start_element("Bookmark");
  writer.attr("Self", "u" + hex_lower(bookmark.id));
  writer.attr("Name", bookmark.name);
  writer.attr("Destination", destination_self_id(*destination));
  if (depth < 64)
    for (uint32_t child : bookmark.children)
      if (auto found = ctx.document.bookmarks.find(child); found != ctx.document.bookmarks.end())
        write_bookmark_at(ctx, writer, found->second, anchored_destinations, depth + 1, written);
  writer.end_element();
}

}  // namespace

std::vector<const InddTextVariable*> sort_text_variables(std::vector<const InddTextVariable*> variables) {
  std::ranges::stable_sort(variables, [](const auto* a, const auto* b) { return a->name < b->name; });
  return variables;
}

std::vector<const InddHyperlink*> sort_hyperlinks(std::vector<const InddHyperlink*> hyperlinks) {
  std::ranges::stable_sort(hyperlinks, [](const auto* a, const auto* b) { return a->id < b->id; });
  return hyperlinks;
}

std::vector<const InddHyperlinkDestination*> sort_destinations(
    std::vector<const InddHyperlinkDestination*> destinations) {
  std::ranges::stable_sort(destinations, [](const auto* a, const auto* b) {
    int ga = destination_group(a->kind), gb = destination_group(b->kind);
    if (ga != gb) return ga < gb;
    return a->unique_key < b->unique_key;  // no key sorts before any key
  });
  return destinations;
}

std::unordered_set<uint32_t> page_item_uid_set(const InddDocument& document) {
  std::unordered_set<uint32_t> uids;
  for (const InddPageItem* item : build_writer_lookup_table(document)) uids.insert(item->uid);
  return uids;
}

void write_index_topic(IdmlXmlWriter& writer, std::string_view parent_self, const InddIndexTopic& topic) {
  std::string self = topic_self(parent_self, topic);
  writer.start_element("Topic");
  writer.attr("Self", self);
  writer.attr("SortOrder", topic.sort_order);
  writer.attr("Name", topic.name);
  for (const InddIndexTopic& sub : topic.children) write_index_topic(writer, self, sub);
  writer.end_element();
}

void collect_topic_references(std::unordered_map<uint32_t, std::string>& topics, std::string_view parent_self,
                              const InddIndexTopic& topic) {
  std::string self = topic_self(parent_self, topic);
  for (uint32_t uid : topic.page_references) topics[uid] = self;
  for (const InddIndexTopic& sub : topic.children) collect_topic_references(topics, self, sub);
}

void write_bookmark(const IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddBookmark& bookmark,
                    const std::unordered_set<uint32_t>& anchored_destinations, std::unordered_set<uint32_t>& written) {
  write_bookmark_at(ctx, writer, bookmark, anchored_destinations, 0, written);
}

std::unordered_set<uint32_t> anchored_destination_ids(const InddDocument& document) {
  std::unordered_set<uint32_t> ids;
  for (const InddStory& story : document.story_records)
    for (const auto& [position, destinations] : story.hyperlink_destinations)
      for (const InddHyperlinkDestination& d : destinations) ids.insert(d.id);
  return ids;
}

}  // namespace indd
