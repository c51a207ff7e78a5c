// Vector shapes and placed pictures of the document model, and their geometry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "udm/color.h"

namespace udm {

using Rgb = color::Rgb;
using Point = std::array<double, 2>;      // x, y
using Box = std::array<double, 4>;        // x0, y0, x1, y1 unless a field says x, y, width, height
using Transform = std::array<double, 6>;  // a, b, c, d, tx, ty: x' = a·x + c·y + tx, y' = b·x + d·y + ty

inline constexpr Transform kIdentity{1, 0, 0, 1, 0, 0};

// ---- paths -------------------------------------------------------------------------------

enum class CornerKind : uint8_t { Rounded, InverseRounded, Inset, Fancy, Bevel };

struct PathCorner {
  double radius_pt = 0;
  CornerKind kind = CornerKind::Rounded;
  bool operator==(const PathCorner&) const = default;
};

struct PathPoint {
  Point anchor{};
  Point left{};   // incoming handle; equal to anchor when there is none
  Point right{};  // outgoing handle
  std::optional<PathCorner> corner;
  bool operator==(const PathPoint&) const = default;

  static PathPoint at(double x, double y) { return PathPoint{{x, y}, {x, y}, {x, y}, std::nullopt}; }
};

struct ShapePath {
  std::vector<PathPoint> points;
  bool open = false;
  bool operator==(const ShapePath&) const = default;

  // True when the list is one closed, straight, axis-parallel four-point rectangle.
  static bool is_axis_rect(const std::vector<ShapePath>& paths);
};

// ---- gradients and transparency effects ----------------------------------------------------

enum class GradientKind : uint8_t { Linear, Radial };

struct GradientFillStop {
  std::string swatch;
  double location = 0;  // 0..1
  double midpoint = 0.5;
  Rgb rgb{};
  bool operator==(const GradientFillStop&) const = default;
};

struct GradientFill {
  std::string swatch;  // the gradient swatch's Self
  std::vector<GradientFillStop> stops;
  Point start{};
  double length = 0;
  double angle_deg = 0;
  Transform transform = kIdentity;
  GradientKind kind = GradientKind::Linear;
  bool operator==(const GradientFill&) const = default;
};

struct FeatherStop {
  double location = 0, opacity = 1, midpoint = 0.5;  // fractions 0..1
  bool operator==(const FeatherStop&) const = default;
};

struct GradientFeather {
  GradientKind kind = GradientKind::Linear;
  std::optional<Point> start;
  double length = 0;
  double angle_deg = 0;
  std::vector<FeatherStop> stops;
  Box bounds{};  // left, top, right, bottom in the feather's own coordinates
  Transform transform = kIdentity;
  std::unique_ptr<GradientFeather> next;

  GradientFeather() = default;
  GradientFeather(const GradientFeather& o);
  GradientFeather& operator=(const GradientFeather& o);
  GradientFeather(GradientFeather&&) noexcept = default;
  GradientFeather& operator=(GradientFeather&&) noexcept = default;
  bool operator==(const GradientFeather& o) const;

  // Opacity factor at a point in caller coordinates; 1 means untouched.
  double alpha_at(Point p) const;
};

// A feather's opacity prepared for many points (a picture's pixels): each link's inverse matrix
// and direction are worked out once. Gives what alpha_at gives; the feather must outlive it.
class FeatherField {
 public:
  explicit FeatherField(const GradientFeather& feather);
  double operator()(Point p) const;
  // One row of pixel centres at once: out[i] is what operator() gives at (x0 + (i + 0.5) * step, y).
  void row(double x0, double step, double y, std::span<double> out) const;

 private:
  friend struct GradientFeather;
  struct Link {
    const std::vector<FeatherStop>* stops = nullptr;
    Transform m{};
    double det = 0, cos = 1, sin = 0;
    double sx = 0, sy = 0, length = 1;  // the start, or the bounds' centre, and the length or radius
    double lo = 0, range = 0;           // a linear feather over its bounds
    bool usable = false, radial = false, from_start = false;
  };
  static Link prepare(const GradientFeather& g);
  static double evaluate(const Link& l, Point p);
  friend class FeatherRows;
  std::vector<Link> links_;
};

// A feather's factors over the rows of a picture, at the pixel centres x0 + (i + 0.5) * step of
// width columns: what FeatherField::row gives, with less work where the feather's transform
// neither turns nor skews. A link's ramp position is then a sum of a part that depends on the
// column alone, worked out once, and one that depends on the row alone; pixels whose sums equal
// their left neighbour's share its factor, and a row whose row parts all equal the last row's
// has its factors. The field must outlive it.
class FeatherRows {
 public:
  FeatherRows(const FeatherField& field, double x0, double step, size_t width);
  // The factors of the row at y, valid until the next call.
  std::span<const double> row(double y);
  // Whether the last row() gave the row before it again, found equal without working it out.
  bool repeated() const { return repeated_; }

 private:
  const FeatherField& field_;
  double x0_, step_;
  std::vector<double> out_, pos_;
  std::vector<std::vector<double>> columns_;  // per link: the column parts, empty unless split
  std::vector<double> last_;                  // per link: the row part of the last row
  bool split_ = false;                        // every usable link is split
  bool have_last_ = false;
  bool repeated_ = false;
};

struct BasicFeather {
  std::string corner = "Diffusion";
  double width_pt = 9, choke_pct = 0, noise_pct = 0;
  bool operator==(const BasicFeather&) const = default;
};

struct DirectionalFeather {
  double left_pt = 0, top_pt = 0, right_pt = 0, bottom_pt = 0, noise_pct = 0, choke_pct = 0;
  bool operator==(const DirectionalFeather&) const = default;

  // Opacity factor at a point for the box (x0, y0, x1, y1) whose edges fade.
  double alpha_at(const Box& box, Point p) const;
};

struct InnerShadow {
  std::string color = "Color/Black";
  std::string blend = "Multiply";
  double opacity_pct = 0, size_pt = 0;
  Point offset{};
  double choke_pct = 0, noise_pct = 0;
  std::optional<Rgb> rgb;
  bool operator==(const InnerShadow&) const = default;
};

struct DropShadow {
  std::optional<std::string> color;
  std::optional<std::string> blend_mode;  // absent for "Multiply"
  double opacity_pct = 75, x_offset_pt = 7, y_offset_pt = 7, size_pt = 5, spread_pct = 0, noise_pct = 0;
  bool operator==(const DropShadow&) const = default;
};

struct GroupOpacity {
  std::string id;
  double opacity_pct = 100;
  bool operator==(const GroupOpacity&) const = default;
};

struct GroupFeather {
  GradientFeather feather;
  std::string id;
  bool operator==(const GroupFeather&) const = default;
};

struct StrokeDash {
  std::vector<double> pattern;  // points, alternately dash and gap
  bool round = false;
  bool operator==(const StrokeDash&) const = default;
};

// ---- vector shape --------------------------------------------------------------------------

struct VectorShape {
  std::string id;
  std::string kind;  // IDML element name
  std::optional<std::string> label;
  std::optional<std::string> group_label;
  std::vector<ShapePath> paths;  // page coordinates
  std::optional<std::string> fill;
  std::optional<Rgb> fill_rgb;
  std::optional<std::string> stroke;
  std::optional<Rgb> stroke_rgb;
  std::optional<double> fill_tint;
  std::optional<double> stroke_tint;
  double stroke_weight_pt = 0;
  std::optional<std::string> stroke_alignment;
  double opacity_pct = 100;
  std::vector<GroupOpacity> group_opacity;
  std::vector<GroupFeather> group_feather;
  std::optional<GradientFill> fill_gradient;
  std::optional<GradientFeather> feather;
  std::optional<BasicFeather> basic_feather;
  std::optional<DirectionalFeather> directional_feather;
  std::optional<InnerShadow> inner_shadow;
  std::optional<InnerShadow> inner_glow;
  std::optional<DropShadow> drop_shadow;
  std::vector<std::string> unsupported;
  std::optional<std::string> stroke_type;
  std::optional<StrokeDash> stroke_dash;
  std::vector<std::vector<ShapePath>> clip;
  std::optional<std::string> blend_mode;
  std::optional<std::string> line_join;
  std::optional<std::string> line_cap;
  std::optional<double> miter_limit;
  uint64_t page_index = 0;
  // The group the shape is a member of, when the drawing writers keep groups together.
  std::optional<std::string> group_id;

  bool operator==(const VectorShape&) const = default;

  // Drawn on a layer of its own: a feather, a basic or directional feather, an inner effect.
  bool own_layer() const;
  // own_layer, or an enclosing group carries a feather.
  bool feathered() const;
};

// ---- placed pictures -----------------------------------------------------------------------

struct FrameStroke {
  std::string swatch;
  std::optional<double> tint_pct;
  double weight_pt = 0;
  std::string alignment;
  bool operator==(const FrameStroke&) const = default;
};

struct ImageInk {
  std::optional<std::string> swatch;  // absent means "Color/Black"
  std::optional<double> tint_pct;     // absent means 100
  bool bitmap = false;
  std::optional<std::pair<std::string, std::optional<double>>> frame_fill;
  bool operator==(const ImageInk&) const = default;
};

struct LayerVisibility {
  uint32_t index = 0;
  bool visible = true;
  bool operator==(const LayerVisibility&) const = default;
};

struct PictureWarp {
  Box graphic_bounds{};  // x0, y0, x1, y1 in the graphic's own coordinates
  Transform transform = kIdentity;
  bool operator==(const PictureWarp&) const = default;
};

struct ImageRef {
  std::string link;
  std::string file_name;
  std::optional<std::string> resolved_path;
  std::optional<GradientFeather> feather;
  std::optional<InnerShadow> inner_shadow;
  std::optional<DropShadow> drop_shadow;
  std::optional<std::vector<ShapePath>> clip;
  std::optional<std::string> blend_mode;
  std::vector<LayerVisibility> layer_visibility;
  std::optional<ImageInk> ink;
  std::optional<FrameStroke> stroke;
  std::optional<std::array<double, 4>> crop;  // left, top, right, bottom fractions
  std::optional<DirectionalFeather> directional_feather;
  std::optional<double> opacity_pct;
  std::optional<PictureWarp> warp;
  std::optional<std::array<double, 4>> source_bounds;  // PDF left, bottom, right, top
  std::optional<double> corner_radius_pt;
  std::optional<uint32_t> pdf_page;
  double width_pt = 0, height_pt = 0;
  double rotation_deg = 0;
  bool flip_h = false, flip_v = false;
  bool pdf_opaque = false;
  // A three-valued setting (0, 1, 2) no reader fills; blend baking requires 0.
  uint8_t extra_setting = 0;
  bool vector = false;

  bool operator==(const ImageRef&) const = default;
};

// ---- geometry ------------------------------------------------------------------------------

// The segment from a to b is straight: a's outgoing handle and b's incoming handle lie on their
// anchors (exact comparison); otherwise it is the cubic a.anchor, a.right, b.left, b.anchor.
bool straight_segment(const PathPoint& a, const PathPoint& b);
// The cubic Bézier through p0 .. p3 at t.
Point bezier_point(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double t);

// Points where curved segments reach an extreme in x or y strictly inside the segment.
std::vector<Point> path_extreme_points(const ShapePath& path);
// Every anchor, then the extreme points: the exact bounding points of the outline.
std::vector<Point> path_bound_points(const ShapePath& path);

// Union box (x0, y0, x1, y1) of the shapes, with half strokes and clip frames (shape_bounds)
// or of the bare path geometry (geometry_bounds). None when nothing yields a box.
std::optional<Box> shape_bounds(const std::vector<VectorShape>& shapes);
std::optional<Box> shape_bounds(const std::vector<const VectorShape*>& shapes);
std::optional<Box> geometry_bounds(const std::vector<VectorShape>& shapes);
std::optional<Box> geometry_bounds(const std::vector<const VectorShape*>& shapes);
std::optional<Box> shapes_bounds(const std::vector<const VectorShape*>& shapes, bool with_stroke);

}  // namespace udm
