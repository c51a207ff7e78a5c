// The passes the package reader runs over the assembled section: placement annotations,
// anchored-frame pruning, anchored-object positions, shape colours; and master chain depth.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "idml/layout.h"
#include "idml/resources.h"
#include "udm/document.h"

namespace idml {

// ---- placement annotations -----------------------------------------------------------------

// The ext map of a story placed on pages.
udm::PropertyMap story_placement_ext(const layout::FramePlacement& placement);
// A picture block for a graphic placed directly on a page.
udm::Block picture_block_from_placed_item(const layout::PlacedItem& item);
// Moves a block to another frame by rewriting its placement keys.
void set_frame_placement_ext(udm::PropertyMap& ext, std::string_view frame, uint64_t page_index,
                             const std::optional<std::string>& page_name, const std::array<double, 4>& bbox);
// The box of a story's first frame when the story has no blocks and the frame is painted.
std::optional<udm::EmptyFrameBox> painted_empty_frame(std::string_view story_id, const udm::PropertyMap& ext,
                                                      const std::map<std::string, udm::TextFramePrefs, std::less<>>& frames);
// The numbers of a list: Numbers, and Texts that parse as one.
std::vector<double> parse_number_tokens(const udm::PropertyValue::List& items);
// A page index from an ext value: a Number or numeric Text, truncated, negative and NaN to 0.
std::optional<uint64_t> ext_page_index(const udm::PropertyValue* value);

// ---- anchored frame pruning ----------------------------------------------------------------

void collect_text_story_ids(const std::vector<udm::Block>& blocks, std::unordered_set<std::string>& stories);
void prune_frame_shapes(std::vector<udm::Block>& blocks, const std::unordered_set<std::string>& stories);

// ---- anchored object positions -------------------------------------------------------------

std::optional<double> anchored_offset_x(const udm::AnchorSettings& settings, bool right_hand, bool facing_pages,
                                        double page_width, double margin_left, double margin_right, double frame_x,
                                        double frame_width);
std::optional<double> anchored_offset_x(const udm::AnchorSettings& settings, const udm::ChainFrame& frame);
// margins: top, left, bottom, right; frame: x, y, width, height.
std::optional<std::pair<double, double>> anchored_reference_position(const udm::AnchorSettings& settings,
                                                                     const std::array<double, 4>& margins,
                                                                     bool right_hand, bool facing_pages,
                                                                     const std::array<double, 4>& frame, double width,
                                                                     double height, double page_width,
                                                                     double page_height);
// Positions of custom-anchored objects of the body from their frames' boxes.
void place_line_relative(std::vector<udm::Block>& blocks, const std::vector<layout::PageRecord>& pages,
                         uint64_t page_count, bool facing_pages);

// ---- shape colours -------------------------------------------------------------------------

void resolve_shape_colors(udm::VectorShape& shape, const SwatchMap& swatches, const GradientMap& gradients,
                          bool blend_space_cmyk);
void resolve_block_shape_colors(std::vector<udm::Block>& blocks, const SwatchMap& swatches,
                                const GradientMap& gradients, bool blend_space_cmyk);

// ---- master chain depth --------------------------------------------------------------------

struct MasterSpreadRecord {
  std::string id;
  std::vector<std::optional<std::string>> page_masters;  // applied master of each page
};

// How many masters each master's chain passes through (the masters its pages' applied masters
// lead to, each once), by record; a record whose id an earlier record has takes that one's.
std::vector<uint64_t> master_chain_depths(const std::vector<MasterSpreadRecord>& masters);

}  // namespace idml
