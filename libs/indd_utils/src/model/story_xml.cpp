// The XML structure of a story: the marker tree of its marker stream and its chain of XML nodes.
#include <algorithm>

#include "indd/model/reader.h"
#include "indd/model/story.h"
#include "node_chain.h"
#include "try.h"

namespace indd {
namespace {

constexpr uint32_t kElementNode = 48948, kRootNode = 48943, kMarkerIds = 4146, kNodeData = 48909;

InddError fail(const char* text) { return InddError::corrupt(text); }

// Marker id to character position, from the pre-order tree of chunk 51799.
Read<std::map<uint32_t, int64_t>> read_marker_tree(ReaderContext& context, std::span<const uint8_t> chunk) {
  // An id stored twice keeps the position of its last entry.
  std::map<uint32_t, int64_t> markers;
  ObjectCursor c = context.cursor(chunk);
  QM_TRY(count, c.read_u16());
  // The count is only tested for zero; after that the shape bits alone decide when the tree ends.
  if (*count == 0) return markers;
  // Every entry read takes 16 bytes, so the stack stays within the chunk's size.
  std::vector<std::pair<int64_t, int>> stack{{0, 0}};  // (base, sign)
  // Depth-first walk with an explicit stack, each item holding the parent's position and the side
  // its child lies on. A root with distance 10 and shape 3 sits at 10; the next entry, distance 4,
  // lands at 10 - 4 = 6, and once that subtree is done an entry with distance 5 lands at 10 + 5 =
  // 15.
  while (!stack.empty()) {
    auto [base, sign] = stack.back();
    stack.pop_back();
    // An entry as the documents store it: u16, u32 distance, u32 marker id, u32, u16 shape.
    if (auto s = c.skip(2); !s) return std::unexpected(s.error());
    QM_TRY(distance, c.read_u32());
    QM_TRY(id, c.read_u32());
    if (auto s = c.skip(4); !s) return std::unexpected(s.error());
    QM_TRY(shape, c.read_u16());
    // Sign 0 belongs to the root alone, whose distance is the position itself.
    int64_t position = sign == 0 ? *distance : base + sign * static_cast<int64_t>(*distance);
    // Refusing negative positions here lets the caller cast them to unsigned.
    if (*shape > 3 || position < 0) return std::unexpected(fail("XML marker tree is inconsistent"));
    markers[*id] = position;
    // The child after this entry is pushed first, so the child before it is popped first; that
    // matches the order in which the entries are stored.
    if (*shape & 2) stack.push_back({position, 1});
    if (*shape & 1) stack.push_back({position, -1});
  }
  return markers;
}

// Parent key, node key and children from `at`; nullopt unless the children end the data exactly.
std::optional<std::tuple<XmlNodeKey, XmlNodeKey, std::vector<XmlNodeKey>>> node_keys(ObjectCursor c, size_t at) {
  // The cursor is a copy, so a failed attempt at one offset leaves the caller's cursor where it
  // was for the next.
  c.position = at;
  uint32_t words[5];
  for (uint32_t& w : words) {
    auto v = c.read_u32();
    if (!v) return std::nullopt;
    w = *v;
  }
  // Three children need exactly 24 remaining bytes. The widened product cannot wrap, and passing
  // this test is what lets the reserve and the unchecked reads below go ahead.
  if (c.remaining() / 8 < words[4] || c.remaining() != uint64_t{words[4]} * 8) return std::nullopt;
  std::vector<XmlNodeKey> children;
  children.reserve(words[4]);
  for (uint32_t i = 0; i < words[4]; ++i) {
    uint32_t a = *c.read_u32();
    children.push_back({a, *c.read_u32()});
  }
  return std::tuple{XmlNodeKey{words[0], words[1]}, XmlNodeKey{words[2], words[3]}, std::move(children)};
}

// The attributes of the full node layout and the offset after them; nullopt when they do not read.
std::optional<std::pair<std::vector<std::pair<std::string, std::string>>, size_t>> node_attributes(ObjectCursor c) {
  c.position = 26;
  auto n = c.read_u32();
  // The count at offset 26 ends at 30, and each attribute is taken to need at least 10 bytes, so a
  // 50-byte node admits at most two. The length test must come before the subtraction, which would
  // otherwise wrap.
  if (!n || *n < 1 || c.length() < 30 || *n > (c.length() - 30) / 10) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> attributes;
  attributes.reserve(*n);
  for (uint32_t i = 0; i < *n; ++i) {
    auto name = read_counted_text(c);
    if (!name || !c.skip(2)) return std::nullopt;
    auto value = read_counted_text(c);
    if (!value) return std::nullopt;
    attributes.emplace_back(std::move(*name), std::move(*value));
  }
  return std::pair{std::move(attributes), c.position};
}

// Finds the layout by trial, since a layout counts as matched only when node_keys ends exactly at
// the end of the data. The layout with attributes is tried first, then the key block at the fixed
// offsets 30, 28 and 12; the first match wins.
Read<void> read_node_data(ReaderContext& context, std::span<const uint8_t> data, InddXmlNode& node) {
  ObjectCursor c = context.cursor(data);
  QM_TRY(tag, c.read_u32());
  QM_TRY(content, c.read_u32());
  node.tag_uid = *tag;
  node.content_uid = *content;
  decltype(node_keys(c, 0)) keys;
  if (auto attributes = node_attributes(c)) {
    keys = node_keys(c, attributes->second);
    // Attributes are kept only when the keys after them fit too, so bytes that merely happened to
    // read as attributes do not reach the node.
    if (keys) node.attributes = std::move(attributes->first);
  }
  for (size_t k : {22, 20, 4}) {
    if (keys) break;
    keys = node_keys(c, 8 + k);
  }
  if (!keys) return std::unexpected(fail("XML node of unknown layout"));
  auto& [parent, key, children] = *keys;
  node.parent_key = parent;
  node.key = key;
  node.children = std::move(children);
  return {};
}

// Walks the record's list of kind, length and bytes. Kinds other than the two handled here are
// stepped over, and the node is appended only after its data has been read in full.
Read<void> read_node_record(ReaderContext& context, std::span<const uint8_t> record, bool root, std::vector<InddXmlNode>& out) {
  ObjectCursor c = context.cursor(record);
  QM_TRY(count, c.read_u16());
  InddXmlNode node;
  node.root = root;
  std::optional<std::span<const uint8_t>> data;
  for (uint16_t i = 0; i < *count; ++i) {
    QM_TRY(kind, c.read_u32());
    QM_TRY(length, c.read_u32());
    QM_TRY(bytes, c.read_bytes(*length));
    if (*kind == kMarkerIds) {
      // Resetting both makes a later marker chunk replace an earlier one completely; one shorter
      // than 8 bytes leaves the node without markers.
      node.start_marker = node.end_marker = std::nullopt;
      if (bytes->size() >= 8) {
        // A marker id of 0 names no marker.
        uint32_t start = *read_u32_at(context.big_endian(), *bytes, 0), end = *read_u32_at(context.big_endian(), *bytes, 4);
        if (start != 0) node.start_marker = start;
        if (end != 0) node.end_marker = end;
      }
    } else if (*kind == kNodeData) {
      // Only remembered here and parsed after the loop, so the last such chunk counts.
      data = *bytes;
    }
  }
  if (!data) return std::unexpected(fail("XML node without chunk 0xBF0D"));
  if (auto read = read_node_data(context, *data, node); !read) return read;
  out.push_back(std::move(node));
  return {};
}

// All or nothing: when the walk reports an error, the nodes gathered so far are dropped with it.
Read<std::vector<InddXmlNode>> read_xml_nodes(ReaderContext& context, uint32_t first) {
  std::vector<InddXmlNode> nodes;
  auto walked = for_each_node_record(context, first, [&](uint32_t kind, std::span<const uint8_t> bytes) -> Read<void> {
    if (kind != kElementNode && kind != kRootNode) return {};
    return read_node_record(context, bytes, kind == kRootNode, nodes);
  });
  if (!walked) return std::unexpected(walked.error());
  return nodes;
}

std::string key_text(const XmlNodeKey& key) { return "(" + std::to_string(key.first) + ", " + std::to_string(key.second) + ")"; }

}  // namespace

// Joins the marker tree (id to position) with the nodes (key to marker ids) into events by text
// offset, and files the nodes in the context. Event code 0 opens an element, 1 closes it, 2 is an
// element with a start marker only, and 3 is a root. One offset holds one event, so a later
// assignment replaces an earlier one.
std::expected<std::map<uint64_t, XmlMarkerEvent>, InddError> read_indd_story_markers(ReaderContext& context, uint32_t story_uid,
                                                                                     std::optional<uint32_t> marker_strand,
                                                                                     const PositionIndex& positions) {
  std::map<uint64_t, XmlMarkerEvent> events;
  QM_TRY(head, context.chunk(story_uid, 90406));
  if (!*head || (*head)->size() < 4) return events;
  uint32_t first_node = *read_chunk_u32(context.big_endian(), **head);

  std::map<uint32_t, int64_t> markers;
  // Without a strand the map stays empty, and nodes that name a marker then get a note instead of
  // an event.
  if (marker_strand) {
    QM_TRY(tree, context.chunk(*marker_strand, 51799));
    if (*tree) {
      QM_TRY(read, read_marker_tree(context, **tree));
      markers = std::move(*read);
    }
  }
  // Clamps to the last offset, so a marker past the end of the text lands at its end. The offsets
  // must not be empty.
  auto units = [&](int64_t position) {
    return std::min(positions.units(static_cast<uint64_t>(position)), positions.offsets.back());
  };

  // An unreadable node chain costs the story its structure but not its text, hence a warning here,
  // whereas a bad marker tree above is returned as an error.
  auto nodes = read_xml_nodes(context, first_node);
  if (!nodes) {
    context.warn("story " + std::to_string(story_uid) + ": XML structure left out: " + nodes.error().display());
    // Each known marker still gets an event, under the null key, so its place in the text stays
    // marked.
    for (const auto& [id, position] : markers) events[units(position)] = {3, {0, 0}};
    return events;
  }
  for (InddXmlNode& node : *nodes) {
    auto start = node.start_marker ? markers.find(*node.start_marker) : markers.end();
    auto end = node.end_marker ? markers.find(*node.end_marker) : markers.end();
    // A marker that is not named is fine; one that is named but absent from the tree is not.
    if ((node.start_marker && start == markers.end()) || (node.end_marker && end == markers.end())) {
      // The node stays in the structure, without a place in the text.
      context.note("story " + std::to_string(story_uid) + ": XML node " + key_text(node.key) +
                   " left out: marker not found");
    } else if (node.start_marker) {
      // A root is placed by its start marker alone; its end marker, if named, only has to exist.
      if (node.root)
        events[units(start->second)] = {3, node.key};
      else if (node.end_marker) {
        events[units(start->second)] = {0, node.key};
        events[units(end->second)] = {1, node.key};
      } else {
        events[units(start->second)] = {2, node.key};
      }
    }
    // Nodes are filed whether or not they got an event, and a repeated key replaces the earlier
    // node.
    XmlNodeKey key = node.key;
    context.xml_nodes[key] = std::move(node);
  }
  return events;
}

}  // namespace indd
