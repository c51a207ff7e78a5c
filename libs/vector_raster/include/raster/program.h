// Vector shapes as a PostScript program, and the outline geometry (corner effects applied) that
// the program and the DOCX writer of vector shapes both draw.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raster/colors.h"
#include "raster/shape_list.h"
#include "udm/shape.h"

namespace raster {

// Straight pieces for one stop interval whose midpoint is off centre, and pieces when the colour
// provider mixes the stop colours itself.
inline constexpr int kBlendSteps = 32;
inline constexpr int kMixSteps = 48;

// One piece of an outline, in page coordinates: a line to `end`, or a cubic through c1 and c2.
struct Seg {
  enum class Kind : uint8_t { Line, Cubic };
  Kind kind = Kind::Line;
  udm::Point c1{}, c2{};
  udm::Point end{};
  bool operator==(const Seg&) const = default;

  static Seg line(udm::Point to) { return Seg{Kind::Line, {}, {}, to}; }
  static Seg cubic(udm::Point a, udm::Point b, udm::Point to) { return Seg{Kind::Cubic, a, b, to}; }
};

struct SubPath {
  udm::Point start{};
  std::vector<Seg> segs;
  bool closed = false;
  bool operator==(const SubPath&) const = default;
};

// The path's outline with its corner effects; Fancy corners add small closed squares.
std::vector<SubPath> outline(const udm::ShapePath& path);

// The program that draws the shapes over the region [x0, y0, x1, y1] (page points), which
// becomes the whole PostScript page. Only numbers of the shapes reach the text.
std::string program(ShapeList shapes, const ShapeColors* colors, const udm::Box& region);

// The gradient's stop colours as one stitching function of linear pieces. A gradient of more
// pieces than a picture `pixels_across` pixels across can show (and more than 256) is resampled
// to that many equal pieces, each end the colour the whole function has there.
std::string gradient_function(const udm::GradientFill& gradient, const ShapeColors* colors,
                              size_t pixels_across = std::numeric_limits<size_t>::max());

// The midpoint curve: through (0, 0), (m, 0.5) and (1, 1).
double blend(double u, double m);

// A straight shape pasted into axis-aligned rectangular frames as the same drawing without the
// frames; none when that cannot be done exactly.
std::optional<udm::VectorShape> clip_to_rects(const udm::VectorShape& shape);
// Sutherland–Hodgman against the rectangle [x0, y0, x1, y1].
std::vector<udm::Point> clip_polygon(const std::vector<udm::Point>& vertices, const udm::Box& rect);
// Liang–Barsky; none when nothing of the segment lies in the rectangle.
std::optional<std::pair<udm::Point, udm::Point>> clip_segment(udm::Point a, udm::Point b, const udm::Box& rect);

}  // namespace raster
