// The PNG writer of baked pictures, the frame shape in a picture's own pixels, and the stand-ins
// of the bakers themselves.
#include "docx/feather.h"

#include <algorithm>
#include <cmath>

#include "raster/program.h"
#include "raster/raster.h"

namespace docx {

namespace feather {

std::expected<std::vector<uint8_t>, std::string> encode_png(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  // The span is read-only and bleed_edges changes pixels, so the work is done on a copy and the
  // caller's buffer stays as it was.
  std::vector<uint8_t> copy(rgba.begin(), rgba.end());
  raster::bleed_edges(copy, w, h);
  return encode_png_rgba(copy, w, h);
}

Rgba crop(const Rgba& raster, const std::optional<std::array<double, 4>>& fractions) {
  if (!fractions) return raster;
  return crop_rgba(raster, *fractions);
}

}  // namespace feather

// Flattens the clip paths into polygons once, so that testing a point later only has to walk
// edges. A clip that is present but holds no paths still sets clipped_, and then every point
// counts as outside.
ShapeTest::ShapeTest(const udm::ImageRef& image) : width_(image.width_pt), height_(image.height_pt) {
  if (!image.clip) return;
  clipped_ = true;
  for (const udm::ShapePath& path : *image.clip) {
    for (const raster::SubPath& sub : raster::outline(path)) {
      std::vector<udm::Point> poly{sub.start};
      for (const raster::Seg& seg : sub.segs) {
        if (seg.kind == raster::Seg::Kind::Line) {
          poly.push_back(seg.end);
          continue;
        }
        // Taken by value because the push_back calls below may reallocate poly while p0 is still
        // in use.
        const udm::Point p0 = poly.back();
        // A curve becomes 12 chords. Its start point is already in the polygon, so k begins at 1,
        // and k = 12 gives t = 1, the end of the curve.
        for (int k = 1; k <= 12; ++k) poly.push_back(udm::bezier_point(p0, seg.c1, seg.c2, seg.end, k / 12.0));
      }
      polygons_.push_back(std::move(poly));
    }
  }
}

bool ShapeTest::operator()(double x, double y) const {
  if (!clipped_) return x >= 0 && x < width_ && y >= 0 && y < height_;
  // Every polygon closes on its first point; holes and overlaps fall outside.
  bool inside = false;
  for (const auto& poly : polygons_) {
    for (size_t i = 0; i < poly.size(); ++i) {
      const udm::Point& a = poly[i];
      const udm::Point& b = poly[(i + 1) % poly.size()];
      // Even-odd test: each edge crossed to the right of the point flips the result. Comparing
      // both ends with > counts a shared vertex once, and it rejects horizontal edges before the
      // division by b[1] - a[1] could be by zero.
      if ((a[1] > y) != (b[1] > y) && x < a[0] + (y - a[1]) / (b[1] - a[1]) * (b[0] - a[0])) inside = !inside;
    }
  }
  return inside;
}

ShapeTest shape_test(const udm::ImageRef& image) { return ShapeTest(image); }

void shape_alpha(std::span<uint8_t> rgba, uint32_t w, uint32_t h, const udm::ImageRef& image) {
  const double radius = image.corner_radius_pt.value_or(0);
  if (!image.clip && !(radius > 0)) return;
  // A buffer too small for w by h pixels is left untouched. The product is formed in size_t so
  // that large dimensions do not wrap in 32 bits.
  if (w == 0 || h == 0 || rgba.size() / 4 < size_t{w} * h) return;
  const double sx = image.width_pt / w, sy = image.height_pt / h;
  const ShapeTest inside(image);
  // Capping the radius at half of each side keeps r <= width - r, which std::clamp below needs for
  // its bounds.
  const double r = radius > 0 ? std::min({radius, image.width_pt / 2, image.height_pt / 2}) : 0;
  auto in_corners = [&](double x, double y) {
    if (!(r > 0)) return true;
    // The distance to the nearest corner centre; along the straight sides one of the two parts is
    // zero. With r = 10, the point (4, 4) gives 36 + 36 = 72 <= 100 and is kept, while (1, 1)
    // gives 162 and is cut.
    const double dx = x - std::clamp(x, r, image.width_pt - r), dy = y - std::clamp(y, r, image.height_pt - r);
    return dx * dx + dy * dy <= r * r;
  };
  static constexpr double kSamples[2] = {0.25, 0.75};
  for (uint32_t py = 0; py < h; ++py)
    for (uint32_t px = 0; px < w; ++px) {
      unsigned n = 0;
      for (double dy : kSamples)
        for (double dx : kSamples) {
          const double x = (px + dx) * sx, y = (py + dy) * sy;
          n += inside(x, y) && in_corners(x, y);
        }
      // Alpha is scaled by the share of the four samples that hit, so existing transparency is
      // kept: alpha 200 with three hits becomes 150. Fully covered pixels need no write.
      if (n < 4) {
        uint8_t& a = rgba[(size_t{py} * w + px) * 4 + 3];
        a = static_cast<uint8_t>(a * n / 4);
      }
    }
}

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
