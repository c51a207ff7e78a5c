// Pictures baked with their effects (gradient and directional feathers, inner shadows, skew)
// and the PNG writer they share with the rest of the image pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/convert.h"
#include "images/decode.h"
#include "udm/shape.h"

namespace images {

namespace feather {
// RGBA to PNG after the transparent edges took their neighbours' colours; the same pixels always
// give the same bytes.
std::expected<std::vector<uint8_t>, std::string> encode_png(std::span<const uint8_t> rgba, uint32_t w, uint32_t h);
// A copy without a crop, else the cut of crop_rgba.
Rgba crop(const Rgba& raster, const std::optional<std::array<double, 4>>& fractions);
}  // namespace feather

// A picture's frame shape as a test on points of its visible box (points, y downwards): the box
// itself, half-open, or with a clip the even-odd rule over the clip's outlines, each curve in
// twelve straight steps.
class ShapeTest {
 public:
  explicit ShapeTest(const udm::ImageRef& image);
  bool operator()(double x, double y) const;

 private:
  double width_ = 0, height_ = 0;
  bool clipped_ = false;
  std::vector<std::vector<udm::Point>> polygons_;
};
ShapeTest shape_test(const udm::ImageRef& image);

// Multiplies the alpha of a w × h picture of the visible box by the share of four samples per
// pixel inside the frame shape (the clip and the rounded corners); no frame shape, no change.
void shape_alpha(std::span<uint8_t> rgba, uint32_t w, uint32_t h, const udm::ImageRef& image);

using PixelCap = std::pair<uint32_t, uint32_t>;

// The blur of an inner shadow as a share of its size.
inline constexpr double kInnerShadowSigma = 0.42;

// The bakers of feathered, inner-shadowed and skewed pictures: PNG bytes of the visible picture,
// or the reason the registry falls back to the plain picture.
std::expected<std::vector<uint8_t>, std::string> feathered_png(const udm::ImageRef& image, const std::string& path,
                                                               std::optional<PixelCap> cap,
                                                               std::optional<std::array<uint8_t, 3>> shadow);
std::expected<std::vector<uint8_t>, std::string> warped_png(const udm::ImageRef& image, const std::string& path,
                                                            PixelCap cap, const Ink* ink);

// The RGBA backdrop of a picture's final w × h pixels, or why there is none.
using Backdrop = std::function<std::expected<std::vector<uint8_t>, std::string>(uint32_t w, uint32_t h)>;
// The picture (inked, cropped, reduced to the cap, else to 220 ppi) blended onto its backdrop by a
// separable blend mode, its own alpha kept.
std::expected<std::vector<uint8_t>, std::string> blended_png(const udm::ImageRef& image, const std::string& path,
                                                             std::optional<PixelCap> cap, std::string_view mode, const Ink* ink,
                                                             const Backdrop& backdrop);
// A page-aligned backdrop read in the frame of a picture of w × h pixels turned clockwise by k
// quarter turns: the source is h × w for odd k, w × h otherwise.
std::vector<uint8_t> turn_pixels(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, int k);

}  // namespace images
