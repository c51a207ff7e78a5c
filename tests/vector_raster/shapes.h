// Shape fixtures and PNG reading for the rasteriser's tests.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "udm/shape.h"

namespace rt {

inline udm::ShapePath rect_path(double x0, double y0, double x1, double y1) {
  udm::ShapePath p;
  // Corner order matters to the tests: points[0] is (x0, y0) and points[1] is (x1, y0), so the
  // first edge runs along y0.
  p.points = {udm::PathPoint::at(x0, y0), udm::PathPoint::at(x1, y0), udm::PathPoint::at(x1, y1),
              udm::PathPoint::at(x0, y1)};
  return p;
}

inline udm::VectorShape rect(std::string id, double x0, double y0, double x1, double y1, udm::Rgb fill) {
  udm::VectorShape s;
  s.id = std::move(id);
  s.kind = "Rectangle";
  s.paths = {rect_path(x0, y0, x1, y1)};
  s.fill = "Color/Fill";
  s.fill_rgb = fill;
  return s;
}

inline udm::ShapePath line_path(double x0, double y0, double x1, double y1) {
  udm::ShapePath p;
  p.points = {udm::PathPoint::at(x0, y0), udm::PathPoint::at(x1, y1)};
  p.open = true;
  return p;
}

struct Image {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  // Pixels lie row by row, four bytes each: in an image 10 wide, (3, 2) starts at byte (2 * 10 +
  // 3) * 4 = 92. Nothing checks bounds, so x and y must stay below w and h.
  std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  uint8_t alpha(uint32_t x, uint32_t y) const { return rgba[(size_t{y} * w + x) * 4 + 3]; }
};

inline Image decode(const std::vector<uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  out.w = image.width;
  out.h = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // Resetting the size along with the pixels makes both failure paths return the same empty 0 by 0
  // image.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out = Image{};
  return out;
}

}  // namespace rt
