// Placed graphics of a frame: images, PDF pages, EPS and SVG files and imported pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

// Chunks 337, 5683 and 36028 that placed graphics and media items share: the transform (identity
// when absent), the graphic bounds (zeros) and the link, whose embedded contents come beside it.
struct InddPlacedFrame {
  ItemTransform transform;
  Rect graphic_bounds{0, 0, 0, 0};
  std::optional<InddLinkResource> link;
  std::optional<std::vector<uint8_t>> embedded_data;
};
Read<InddPlacedFrame> read_indd_placed_frame(ReaderContext& context, uint32_t uid);

// The placed graphic `uid` is, or nullopt when its class is not one of a graphic.
std::expected<std::optional<InddPlacedGraphic>, InddError> read_indd_graphic_item(ReaderContext& context, uint32_t uid);
// Chunk 5896 of an image: colour space, resolution, indexed flag and path name; nullopt when the
// record does not read.
std::optional<InddImageInfo> read_indd_image_info(bool big_endian, std::span<const uint8_t> bytes);
// Chunk 6012 of an image: the alpha channel name, when there is one.
std::optional<std::string> read_indd_clip_alpha_channel(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);
// Chunk 6010: the layers and the layers flag; "{} graphic layers" when the count cannot fit.
Read<std::pair<std::vector<InddGraphicLayer>, bool>> read_indd_graphic_layers(bool big_endian, uint8_t string_tag,
                                                                              std::span<const uint8_t> bytes);

}  // namespace indd
