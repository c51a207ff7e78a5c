// What the layout reader learns from the spreads and master spreads of a package, and its
// entry point. The package reader only reads this record; the layout reader fills it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "idml/reader.h"
#include "udm/document.h"

namespace idml::layout {

using Box4 = std::array<double, 4>;  // x, y, width, height in page points unless said otherwise

// One document page in spread order.
struct PageRecord {
  std::string name;
  std::string spread;  // Self of the spread holding the page
  uint64_t index = 0;
  Box4 box{};          // the page's box in spread coordinates
  double margin_top = 0, margin_left = 0, margin_bottom = 0, margin_right = 0;
  bool right_hand = false;  // the page starts at or right of the spine

  double width() const { return box[2]; }
  double height() const { return box[3]; }
};

// One entry of the body order: a story placed by its first frame, or a placed item.
struct ReadingItem {
  enum class Kind { Story, Item };
  Kind kind = Kind::Story;
  std::string story;   // Story
  uint64_t index = 0;  // Item: position in placed_items
};

struct ChainFrame {
  std::string frame;
  uint64_t page_index = 0;
  Box4 bbox{};
};

// Where a story's frames lie on pages.
struct FramePlacement {
  std::string story;
  std::string frame;  // the first frame's Self
  std::string page_name;
  std::vector<std::string> frame_chain;  // every frame of the thread, in order
  std::vector<ChainFrame> chain_frames;
  uint64_t page_index = 0;
  Box4 bbox{};
  uint32_t columns = 1;
  uint64_t sequence = 0;
};

// A graphic placed directly on a page.
struct PlacedItem {
  std::string id;
  std::string kind;  // "raster" for raster images
  std::string link;  // LinkResourceURI, or "embedded:" + the graphic's Self
  uint64_t page_index = 0;
  std::string page_name;
  Box4 bbox{};
  Box4 cover_box{};
  udm::ImageRef image;  // the image fields taken over as they are
};

// A text frame on a page: its page and box.
struct FrameRef {
  uint64_t page_index = 0;
  Box4 bbox{};
};

struct CornerRefusal {
  std::string id;
  std::string reason;
};

struct LayoutResult {
  // Pages and order.
  std::vector<PageRecord> pages;
  std::vector<ReadingItem> reading_order;
  std::vector<std::string> story_order;
  bool spread_parsed = false;

  // Page items.
  std::vector<PlacedItem> placed_items;
  std::vector<udm::VectorShape> page_shapes;
  std::vector<udm::GroupShadow> group_shadows;
  std::vector<udm::FrameContent> floating_objects;  // page objects with a page position
  std::vector<udm::FloatingItem> floating_items;
  udm::TextWrapContext text_wraps;
  std::vector<CornerRefusal> corner_refusals;

  // Text frames and stories.
  std::map<std::string, FramePlacement, std::less<>> placements;
  std::map<std::string, FrameRef, std::less<>> frame_boxes;
  std::map<std::string, udm::TextFramePrefs, std::less<>> frame_prefs;
  std::vector<udm::SectionTextFrame> section_text_frames;
  std::set<std::string, std::less<>> hidden_stories;
  std::set<std::string, std::less<>> offpage_stories;
  std::set<std::string, std::less<>> override_stories;
  std::set<std::string, std::less<>> listed_frame_ids;
  std::vector<udm::EmptyFrameBox> empty_frames;
  std::vector<std::pair<std::string, std::vector<uint64_t>>> stories_on_pages;

  // Masters.
  std::vector<PlacedItem> master_items;
  std::vector<udm::VectorShape> master_shapes;
  std::vector<FramePlacement> master_frame_placements;
  std::set<std::string, std::less<>> master_stories;
  std::optional<std::string> main_master;
  std::vector<std::string> header_stories;
  std::vector<std::string> footer_stories;
  std::map<std::string, Box4, std::less<>> header_footer_boxes;

  // Tallies, summarised by the package reader.
  uint64_t text_on_path_count = 0;
  uint64_t flipped_text_on_path_count = 0;
  uint64_t crop_not_applied_count = 0;
  uint64_t clipped_frame_count = 0;
  uint64_t outside_clip_count = 0;
  uint64_t own_frame_clip_count = 0;
  uint64_t nonrect_wrap_count = 0;
  uint64_t transformed_graphic_count = 0;
  uint64_t off_page_graphic_count = 0;
  std::map<std::string, uint64_t, std::less<>> feather_tally;
  uint64_t multi_page_count = 0;
  uint64_t painted_frame_copies = 0;
  uint64_t vector_shapes_omitted = 0;
  std::map<std::string, uint64_t, std::less<>> uncarried_effect_tally;
};

// Reads the spreads and master spreads listed in designmap.xml, in designmap order. Never
// fails: problems become diagnostics and the result holds what could be read.
LayoutResult read_spreads(const PackageParts& parts, const DesignMapRefs& refs, const udm::Document& document,
                          ReadDiagnostics& diags);

}  // namespace idml::layout
