// Stroke styles that neither DrawingML nor a dash array draws as InDesign does (round dots, the
// "Right Slant Hash", "ThickThin" and "Wavy" lines), replaced by plain shapes that carry the
// style as geometry before they are rasterised.
#pragma once

#include <utility>
#include <vector>

#include "raster/shape_list.h"
#include "udm/shape.h"

namespace raster {

// Codes of the styles a shape's stroke takes.
inline constexpr int kStrokeNone = -1, kStrokeRoundDots = 0, kStrokeSlantHash = 1, kStrokeThickThin = 2,
                     kStrokeWavy = 3;

struct StrokeStyleKind {
  int code = kStrokeNone;
  double period = 0;  // the dash pattern's sum, for round dots
};

StrokeStyleKind stroke_style_kind(const udm::VectorShape& shape);

// Every shape in order, copied, or replaced by its fill (when it has one) and then its styled
// stroke as plain geometry.
std::vector<udm::VectorShape> expand_stroke_styles(ShapeList shapes);

// ---- the geometry the expansion is built from ---------------------------------------------------

struct Polyline {
  std::vector<udm::Point> points;  // page points
  bool closed = false;
};
using Segment = std::pair<udm::Point, udm::Point>;
using Position = std::pair<udm::Point, udm::Point>;  // a point and the unit tangent there

// Each path as a polyline, curves in 24 chords; paths that give fewer than 2 points give none.
std::vector<Polyline> flatten_paths(const udm::VectorShape& shape);
// Consecutive point pairs (the closing pair too, for a closed line of more than 2 points)
// longer than 1e-9.
std::vector<Segment> polyline_segments(const std::vector<udm::Point>& points, bool closed);
// Positions along the line: mode 0 evenly at about `spacing` with both ends of an open line;
// mode 1 one fewer than fit, between `margin` and the far end less `margin`.
std::vector<Position> points_along(const std::vector<udm::Point>& points, bool closed, double spacing, int mode,
                                   double margin);
// Every point moved by `distance` along the line's left normal (mitred, at most 4 times as far).
std::vector<udm::Point> offset_polyline(const std::vector<udm::Point>& points, bool closed, double distance);
// The shape with these paths as a solid stroke of this weight, without fill and gradient feather.
udm::VectorShape plain_stroke_copy(const udm::VectorShape& shape, std::vector<udm::ShapePath> paths, double weight);

}  // namespace raster
