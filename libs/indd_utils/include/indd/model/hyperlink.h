// Hyperlinks, their destinations and sources, and bookmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indd/object.h"
#include "indd/model/settings.h"

namespace indd {

class ObjectData;

enum class DestinationKind : uint8_t { Page, Url, ExternalPage, Text, Paragraph };

struct InddHyperlinkDestination {
  DestinationKind kind = DestinationKind::Text;
  std::string name;
  std::optional<uint32_t> unique_key;
  uint32_t id = 0;
  bool hidden = false;
  // Page and external page destinations.
  std::optional<double> zoom;  // a fraction: 1.0 is 100 %
  std::optional<Rect> view_bounds;
  uint32_t page_id = 0;  // page: the page's uid; external page: its uid in the other document
  uint32_t view_setting = 0;
  // External page destinations.
  uint32_t page_index = 0;
  std::optional<uint32_t> link_id;
  std::optional<std::string> document_path;
  // URL destinations.
  std::string url;
};

struct InddHyperlink {
  std::string name;
  std::optional<uint32_t> destination_key;
  std::optional<uint32_t> destination_id;
  uint32_t id = 0;
  uint32_t source_id = 0;
  uint32_t destination_kind_code = 0;
  std::optional<uint8_t> highlight;  // 0 none, 1 invert
  bool hidden = false;
  bool border_flag = false;
  bool no_destination = false;
};

struct InddTextSourceAnchor {
  std::string text_anchor_name;
  std::string toc_entry_page_number;
  uint32_t marker_type = 0;  // 2: a table-of-contents text anchor
  uint32_t index_marker_id = 0;
  uint32_t toc_entry_level = 0;
};

struct InddHyperlinkTextSource {
  std::string name;
  std::optional<InddTextSourceAnchor> anchor;
  std::optional<uint32_t> character_style_id;
  std::optional<uint32_t> applied_format_id;  // present: a cross-reference source
  uint32_t id = 0;
  bool hidden = false;
};

struct InddHyperlinkPageItemSource {
  std::string name;
  uint32_t id = 0;
  uint32_t source_page_item_id = 0;
  bool hidden = false;
};

struct InddBookmark {
  std::string name;
  std::vector<uint32_t> children;
  uint32_t id = 0;
  uint32_t parent_id = 0;
  uint32_t destination_id = 0;
};

// The readers of the hyperlink objects: nothing when the object lacks the chunks the record
// needs, the record, or the first read error.
Read<std::optional<InddHyperlinkDestination>> read_indd_hyperlink_destination(uint32_t uid, uint32_t class_code,
                                                                              const ObjectData& data);
Read<std::optional<InddHyperlink>> read_indd_hyperlink(uint32_t uid, const ObjectData& data, uint32_t major_version);
Read<std::optional<InddHyperlinkTextSource>> read_indd_hyperlink_text_source(uint32_t uid, const ObjectData& data);
Read<std::optional<InddHyperlinkPageItemSource>> read_indd_hyperlink_page_item_source(uint32_t uid,
                                                                                      const ObjectData& data);
Read<std::optional<InddBookmark>> read_indd_bookmark(uint32_t uid, const ObjectData& data);

// The highlight code of a hyperlink appearance chunk of the one recognised shape.
std::optional<uint8_t> hyperlink_record_code(std::optional<std::span<const uint8_t>> bytes);

}  // namespace indd
