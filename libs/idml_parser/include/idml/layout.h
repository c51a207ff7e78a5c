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
  bool has_margins = false;  // the page has a MarginPreference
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
  std::string frame;  // the first frame's Self (the first whose place is known, when one is)
  std::string page_name;
  std::vector<std::string> frame_chain;  // every frame of the thread, in order
  std::vector<ChainFrame> chain_frames;
  uint64_t page_index = 0;
  Box4 bbox{};
  bool bbox_known = true;  // false: its geometry or its page's is unusable, so where it lies is unknown
  uint32_t columns = 1;
  uint64_t sequence = 0;
};

// A graphic placed directly on a page, one record per page it lies on.
struct PlacedItem {
  std::string id;
  std::string kind;  // "raster" for raster images
  std::string link;  // LinkResourceURI, or "embedded:" + the graphic's Self
  uint64_t page_index = 0;
  std::string page_name;
  Box4 bbox{};       // the picture box before rotation, page space
  Box4 cover_box{};  // the box around the turned picture, page space
  bool translucent = false;
  // The picture's geometry, clip, effects and settings, taken over by the picture block:
  // rotation, flips, crop, warp, clip, feathers, inner shadow, drop shadow, opacity, blend
  // mode, PDF bounds and page, layer visibility, ink, corner radius and frame stroke.
  udm::ImageRef image;
};

// A thread-start frame that lies on no page but touches pages.
struct NearPageStory {
  std::string story;
  std::vector<uint64_t> pages;
};

// A text frame on a page: its page and box.
struct FrameRef {
  uint64_t page_index = 0;
  Box4 bbox{};
  bool bbox_known = true;  // false: where the frame lies is unknown (its geometry or its page's is unusable)
};

struct CornerRefusal {
  std::string id;
  std::string reason;
};

// A graphic stored inside a part: its cache key ("embedded:{Self}") and its Base64 text.
struct EmbeddedGraphic {
  std::string key;
  std::string data;
};

struct LayoutResult {
  // Pages and order.
  std::vector<PageRecord> pages;
  std::vector<ReadingItem> reading_order;
  std::vector<std::string> story_order;
  bool spread_parsed = false;
  std::set<std::string, std::less<>> override_ids;  // every OverrideList token of every page
  // The master item each page's copy overrides, by the copy's Self (pages read so far).
  std::map<std::string, std::string, std::less<>> master_item_of_copy;

  // Page items.
  std::vector<PlacedItem> placed_items;
  std::vector<udm::VectorShape> page_shapes;
  std::vector<udm::GroupShadow> group_shadows;
  std::vector<udm::FrameContent> floating_objects;  // page objects with a page position
  std::vector<udm::FloatingItem> floating_items;
  // Wrap outlines, the stacking order (item_order) and the frames that ignore text wrap.
  udm::TextWrapContext text_wraps;
  std::map<std::string, uint32_t, std::less<>> wrap_order;  // wrapping items and text frames
  std::vector<CornerRefusal> corner_refusals;
  std::map<std::string, uint32_t, std::less<>> item_order;   // Self -> 1-based position
  std::map<std::string, uint32_t, std::less<>> item_layers;  // Self -> layer position

  // Text frames and stories.
  std::map<std::string, FramePlacement, std::less<>> placements;
  std::map<std::string, FrameRef, std::less<>> frame_boxes;
  std::map<std::string, udm::TextFramePrefs, std::less<>> frame_prefs;
  std::vector<udm::SectionTextFrame> section_text_frames;
  std::set<std::string, std::less<>> hidden_stories;
  std::set<std::string, std::less<>> offpage_stories;
  std::set<std::string, std::less<>> override_stories;
  std::set<std::string, std::less<>> endnote_stories;  // shown by endnote frames: their text goes to the endnotes
  std::set<std::string, std::less<>> feathered_empty_frames;  // drawn as shapes by the layout
  std::vector<NearPageStory> near_page_stories;
  // Frames on pages that are not the first of their thread, in document order: a thread whose
  // links loop has no first frame, and is placed from the first of these.
  std::vector<FramePlacement> threaded_frames;
  // Frames that show no text: hidden, or on no page (working state while the threads are followed).
  std::set<std::string, std::less<>> unshown_frames;
  // Pages' copies of master text frames placed as the pages' own frames, until the main master's
  // header and footer are known (working state).
  struct MasterCopy {
    std::string frame;
    std::string story;
    std::string master_item;
    std::optional<FramePlacement> as_master;  // its placement as the master's item on its page
    bool placed = false;                      // it started its story's placement
    bool multi_page = false;                  // it was counted in multi_page_count
    bool hidden = false, offpage = false;     // it put its story in that set
    bool near_page = false;                   // it added the last near_page_stories entry of its time
  };
  std::vector<MasterCopy> master_copies;
  // Frames whose empty story needs no empty-frame record: the layout draws them already.
  std::set<std::string, std::less<>> listed_frame_ids;
  std::vector<udm::EmptyFrameBox> empty_frames;
  std::vector<std::pair<std::string, std::vector<uint64_t>>> stories_on_pages;

  // Masters.
  std::vector<PlacedItem> master_items;
  std::vector<udm::VectorShape> master_shapes;
  uint64_t master_shapes_counted = 0;  // the copies not kept in master_shapes
  std::vector<FramePlacement> master_frame_placements;
  std::set<std::string, std::less<>> master_stories;
  std::optional<std::string> main_master;
  std::vector<std::string> header_stories;
  std::vector<std::string> footer_stories;
  std::map<std::string, Box4, std::less<>> header_footer_boxes;
  // Header and footer stories banded on the left page of a two-page main master.
  std::set<std::string, std::less<>> left_page_stories;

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

  // Graphics embedded in the spread parts, found while the spreads were parsed, and the parts
  // already searched for them, so that they are not parsed a second time.
  std::map<std::string, std::vector<EmbeddedGraphic>, std::less<>> embedded_graphics;  // by spread part
  std::set<std::string, std::less<>> embedded_searched_parts;
  // Graphics embedded in the master spreads, by part (they are taken in part order, with the
  // stories, not before them as the spreads' are).
  std::map<std::string, std::vector<EmbeddedGraphic>, std::less<>> master_embedded_graphics;
};

// The Layer elements of a parsed designmap, in document order.
std::vector<DesignMapRefs::LayerRef> designmap_layers(const pugi::xml_node& designmap);

// Reads the spreads and master spreads listed in designmap.xml, in designmap order. Never
// fails: problems become diagnostics and the result holds what could be read. The document
// supplies the object styles, stroke styles and page-item default tints. A thread of a story in
// `kept_unplaced` (an INDD reader keeps it after the placed text, having named it) that follows a
// frame that does not exist is not started. Without `master_shape_copies`, the shapes of masters
// on their pages are only counted.
LayoutResult read_spreads(const PackageParts& parts, const DesignMapRefs& refs, const udm::Document& document,
                          ReadDiagnostics& diags, const std::set<std::string, std::less<>>& kept_unplaced = {},
                          bool master_shape_copies = true);

// The pages of a spread, their boxes ordered along each axis, so that the pages a box may reach
// are found without testing every page. The pages outlive it.
class PageLocator {
 public:
  explicit PageLocator(const std::vector<PageRecord>& pages);
  const std::vector<PageRecord>& pages() const { return pages_; }
  // Every page whose box comes within `reach` of the box, and perhaps a few more, in page order.
  std::vector<const PageRecord*> near(const Box4& box, double reach) const;

 private:
  struct Axis {
    std::vector<std::pair<double, size_t>> starts;  // where each page begins, ascending
    double longest = 0;                             // the longest page extent
  };
  const std::vector<PageRecord>& pages_;
  Axis x_, y_;
  std::vector<size_t> unplaced_;  // pages of a box that is not finite: near every box
};

// The pages a spread-space box is drawn on: the page of largest overlap (later page on equal
// areas) and every page it overlaps by at least one point both ways, in page order.
std::vector<const PageRecord*> pages_overlapped(const PageLocator& pages, const Box4& box);
// The page of largest positive overlap area, the later page on equal areas; none without one.
const PageRecord* largest_overlap_page(const PageLocator& pages, const Box4& box);
// A copy of a spread-space shape moved into the page's space.
udm::VectorShape shape_on_page(const udm::VectorShape& shape, const PageRecord& page);

// One candidate of a page's reading order: a story's first frame or a placed item, page space.
struct OrderBox {
  ReadingItem entry;
  Box4 box{};
};
// The reading order of one page: a cut into rows, then columns, repeated on each part.
std::vector<ReadingItem> order_by_xy_cut(std::vector<OrderBox> boxes);

}  // namespace idml::layout
