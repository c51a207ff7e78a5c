// The PNG writer of baked pictures and the stand-ins of the bakers themselves.
#include "docx/feather.h"

#include "raster/raster.h"

namespace docx {

namespace feather {

std::expected<std::vector<uint8_t>, std::string> encode_png(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> copy(rgba.begin(), rgba.end());
  raster::bleed_edges(copy, w, h);
  return encode_png_rgba(copy, w, h);
}

Rgba crop(const Rgba& raster, const std::optional<std::array<double, 4>>& fractions) {
  if (!fractions) return raster;
  return crop_rgba(raster, *fractions);
}

}  // namespace feather

std::expected<std::vector<uint8_t>, std::string> feathered_png(const udm::ImageRef&, const std::string&,
                                                               std::optional<PixelCap>,
                                                               std::optional<std::array<uint8_t, 3>>) {
  return std::unexpected(std::string("picture effects are not baked by this version"));
}

std::expected<std::vector<uint8_t>, std::string> warped_png(const udm::ImageRef&, const std::string&, PixelCap,
                                                            const Ink*) {
  return std::unexpected(std::string("skewed pictures are not redrawn by this version"));
}

}  // namespace docx
