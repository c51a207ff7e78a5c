// Plane vectors for the outline and stroke-style geometry.
#pragma once

#include <cmath>

#include "udm/shape.h"

namespace raster::detail {

using udm::Point;

inline Point add(Point a, Point b) { return {a[0] + b[0], a[1] + b[1]}; }
inline Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Point mul(Point a, double k) { return {a[0] * k, a[1] * k}; }
inline double dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1]; }
inline double len(Point a) { return std::hypot(a[0], a[1]); }

}  // namespace raster::detail
