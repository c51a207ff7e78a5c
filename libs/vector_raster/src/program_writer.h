// The program writer behind `program`: it also tells the renderer when a number of the shapes
// cannot be written (not finite or absurdly large) and stops once the program grows past a
// limit of drawing commands, so that hostile shapes end in a diagnostic instead of a hang.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "raster/colors.h"
#include "raster/shape_list.h"
#include "udm/shape.h"

namespace raster::detail {

// Numbers beyond this magnitude (points) are refused: the interpreter computes in single
// precision and no page item lies that far out.
inline constexpr double kMaxCoordinate = 1e9;

struct ProgramText {
  std::string text;
  bool uses_groups = false;             // the program opens transparency groups
  std::optional<size_t> bad_number_at;  // index of the first shape with an unwritable number
  bool over_limit = false;              // more drawing commands than the limit
};

// The path points of a shape and its clip frames: each is at least one drawing command.
inline size_t point_count(const udm::VectorShape& s) {
  size_t points = 0;
  for (const auto& p : s.paths) points += p.points.size();
  for (const auto& frame : s.clip)
    for (const auto& p : frame) points += p.points.size();
  return points;
}

// What the program paints of one shape: a gradient, else a flat fill, and a stroke; nothing
// when none of them is set.
struct Paint {
  const udm::GradientFill* gradient = nullptr;
  std::optional<udm::Rgb> fill;    // the flat fill, when there is no gradient
  std::optional<udm::Rgb> stroke;  // a stroke of a weight above 0
  bool paints() const { return gradient || fill || stroke; }
};
Paint paint_of(const udm::VectorShape& s, const ShapeColors* colors);

// The opacity a transparency group of the given percentage is opened with, as a fraction.
inline double group_fraction(double pct) { return std::isnan(pct) ? 1.0 : std::clamp(pct / 100.0, 0.0, 1.0); }
// The decimals the program writes it with.
inline constexpr int kGroupFractionDecimals = 5;

// The line cap the program strokes with: 0 butt, 1 round, 2 projecting.
int line_cap_code(const udm::VectorShape& s);

// `pixels_across` is the picture's size in pixels along its diagonal, which bounds the pieces of
// a gradient of very many stops (see gradient_function).
ProgramText write_program(const ShapeList& shapes, const ShapeColors* colors, const udm::Box& region,
                          size_t command_limit = std::numeric_limits<size_t>::max(),
                          size_t pixels_across = std::numeric_limits<size_t>::max());

}  // namespace raster::detail
