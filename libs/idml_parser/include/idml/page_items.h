// The readers of page-item settings: geometry, object-style values, shapes and corners, clips,
// placed graphics, picture geometry, transparency effects, text wrap, anchored-object settings
// and text-frame preferences. The layout reader uses them for the items of spreads and master
// spreads, the story reader for objects anchored in text. None of them reports or fails: a
// missing or malformed value falls back to its default.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "udm/document.h"

namespace idml::layout {

using Transform = udm::Transform;  // a b c d e f: (x, y) -> (a·x + c·y + e, b·x + d·y + f)
using Point = udm::Point;
using Rect = std::array<double, 4>;  // x, y, width, height

// ---- element access ------------------------------------------------------------------------

// Attribute text by exact name.
std::optional<std::string_view> attr(const pugi::xml_node& e, std::string_view name);
bool attr_is(const pugi::xml_node& e, std::string_view name, std::string_view value);
bool is_named(const pugi::xml_node& e, std::string_view name);
// The first child element of that local name.
pugi::xml_node child(const pugi::xml_node& e, std::string_view name);
// The first child of any of the placed-graphic names (Image, PDF, EPS, WMF, PICT, ImportedPage).
pugi::xml_node graphic_child(const pugi::xml_node& e);
bool is_graphic_name(std::string_view name);

// Pre-order visit of the element's descendants (not the element itself). The visitor returns
// false to skip the children of the element it was given.
// Only elements have children, so the walk goes down from elements alone; each step asks pugixml
// once for the next node (its handle calls are not inlined).
template <typename F>
void visit_descendants(const pugi::xml_node& root, F&& f) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (n.type() == pugi::node_element && f(n))
      if (pugi::xml_node c = n.first_child()) {
        n = c;
        continue;
      }
    for (;;) {
      if (pugi::xml_node s = n.next_sibling()) {
        n = s;
        break;
      }
      n = n.parent();
      if (n == root) return;
    }
  }
}
// The same visit of every descendant element, without skipping; pugixml's own walk follows the
// tree's links directly, which costs less per node than the handle calls of the loop above.
template <typename F>
class ElementWalker final : public pugi::xml_tree_walker {
 public:
  explicit ElementWalker(F& f) : f_(f) {}
  bool for_each(pugi::xml_node& n) override {
    if (n.type() == pugi::node_element) f_(static_cast<const pugi::xml_node&>(n));
    return true;
  }

 private:
  F& f_;
};
template <typename F>
void for_each_descendant(const pugi::xml_node& root, F&& f) {
  ElementWalker<std::remove_reference_t<F>> walker(f);
  pugi::xml_node start = root;
  start.traverse(walker);
}

// ---- geometry --------------------------------------------------------------------------------

// Numbers of a list split at Unicode white space; tokens that are not numbers are dropped.
std::vector<double> parse_f64_list(std::string_view text);
// The whole attribute as one number; 0 when absent or not a number.
double attr_f64(const pugi::xml_node& e, std::string_view name);
// A two-number attribute.
std::optional<Point> attr_point(const pugi::xml_node& e, std::string_view name);
std::optional<Point> attr_point_transformed(const pugi::xml_node& e, std::string_view name, const Transform& m);
// Six numbers, else none.
std::optional<Transform> parse_transform(std::string_view text);
// ItemTransform; the identity when absent or malformed.
Transform item_transform(const pugi::xml_node& e);
// The transform that applies `first`, then `then`.
Transform compose(const Transform& first, const Transform& then);
Point transform_point(const Transform& m, Point p);
double determinant(const Transform& m);
// From the element's inner space to the space of the stop element's children.
Transform accumulated_transform(const pugi::xml_node& e, const pugi::xml_node& stop);
// Tight box of the transformed paths below a PathGeometry element.
std::optional<Rect> path_geometry_bounds(const pugi::xml_node& path_geometry, const Transform& m);
// The item's path box in the stop element's child space.
std::optional<Rect> item_path_bounds(const pugi::xml_node& item, const pugi::xml_node& stop);
// Width and height of the raw anchors below the item's Properties.
std::optional<std::array<double, 2>> inner_anchor_size(const pugi::xml_node& item);
// Anchors of every PathPointType at or below each element, in order.
std::vector<Point> path_anchor_points(const pugi::xml_node& e);

struct TransformFlags {
  bool rotated = false, flipped = false, skewed = false;
  bool child_rotated = false, child_flipped = false, child_skewed = false;
};
struct LinearTest {
  bool flipped = false, skewed = false, rotated = false;
  double angle_deg = 0;  // of the (un-mirrored) first axis
};
LinearTest test_linear(const Transform& t);
TransformFlags transform_flags(const pugi::xml_node& item);
bool points_at_rect_corners(const std::vector<Point>& points, double w, double h);

// The three points of a PathPointType, read in one pass over its attributes; the directions
// are none when absent or malformed (callers fall back to the anchor).
struct PathPointAttrs {
  std::optional<Point> anchor, left, right;
};
PathPointAttrs read_path_point(const pugi::xml_node& pt);

// The points of an item's PathGeometry, each read once (read_path_point) for every reader of
// the item's outline. Paths holds every GeometryPathType below the PathGeometry in document
// order, each with the PathPointTypes below it; the readers that take only the direct children
// skip the others.
struct GeometryPath {
  pugi::xml_node node;
  bool direct = true;  // a child of the PathGeometry
  bool open = false;   // PathOpen="true"
  std::vector<PathPointAttrs> points;
};
struct ItemPaths {
  pugi::xml_node geometry;  // the PathGeometry of the item's Properties; null when it has none
  std::vector<GeometryPath> paths;
};
ItemPaths read_item_paths(const pugi::xml_node& item);
// path_geometry_bounds of the item's PathGeometry, from its points read once.
std::optional<Rect> path_geometry_bounds(const ItemPaths& paths, const Transform& m);

// Interior extreme points of the cubic from p0 via p1, p2 to p3.
void cubic_extrema(Point p0, Point p1, Point p2, Point p3, std::vector<Point>& out);
Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t);

// ---- object-style values ---------------------------------------------------------------------

// An item's TransparencySetting and the settings elements inside it, found in one pass over
// the item's children and one over the setting's: the first element of each name, null ones
// when the item has none.
struct EffectSettings {
  pugi::xml_node transparency;  // TransparencySetting
  pugi::xml_node blending;      // BlendingSetting
  pugi::xml_node drop_shadow;   // DropShadowSetting
  pugi::xml_node feather;       // FeatherSetting
  pugi::xml_node directional_feather;
  pugi::xml_node gradient_feather;
  pugi::xml_node inner_shadow;
  pugi::xml_node inner_glow;
};
EffectSettings effect_settings(const pugi::xml_node& e);

// An item with a snapshot of its attributes and its object style chain, for the many look-ups
// the readers make on one item.
class StyledItem {
 public:
  StyledItem(const pugi::xml_node& e, const udm::Document& doc);
  const pugi::xml_node& element() const { return e_; }
  const udm::Document& document() const { return doc_; }
  // The item's own attribute text.
  std::optional<std::string_view> own(std::string_view name) const;
  // The value of the style chain alone: the nearest style that holds the key.
  const udm::PropertyValue* chain_value(std::string_view key) const;
  // The own attribute typed as attribute text is typed, else the chain's value.
  std::optional<udm::PropertyValue> value(std::string_view key) const;
  // That value when it is a text value.
  std::optional<std::string_view> text(std::string_view key) const;
  // That value as a number: a number, or a text read as one.
  std::optional<double> number(std::string_view key) const;
  // The applied style itself (not its ancestors); none when the item names none or it is
  // missing.
  const udm::Style* applied_style() const { return chain_.empty() ? nullptr : chain_.front(); }
  bool names_style() const { return names_style_; }
  // The item's effect settings, found on first use.
  const EffectSettings& effects() const {
    if (!effects_) effects_ = effect_settings(e_);
    return *effects_;
  }

 private:
  pugi::xml_node e_;
  const udm::Document& doc_;
  std::vector<std::pair<const char*, const char*>> attrs_;
  // One bit for each attribute name, from its length and its first and last characters: a name
  // whose bit is clear is not among the attributes, so most look-ups of absent keys skip the scan.
  uint64_t name_bits_ = 0;
  // The attributes by the bit of their name, in order: the first of each bit and, for each
  // attribute, the next of the same bit (1-based, 0 for none). A look-up compares only the few
  // names of its bit; without them (more attributes than the links hold) it scans them all.
  std::array<uint16_t, 64> first_of_bit_{};
  std::vector<uint16_t> next_of_bit_;
  std::vector<const udm::Style*> chain_;
  bool names_style_ = false;
  mutable std::optional<EffectSettings> effects_;
};

// The value of the key in the style or its nearest BasedOn ancestor that has it.
const udm::PropertyValue* style_value_lookup(const udm::StyleMap& styles, std::string_view id, std::string_view key);
// The element's own attribute, typed; else its object style chain's value.
std::optional<udm::PropertyValue> applied_object_style(const pugi::xml_node& e, const udm::Document& doc,
                                                       std::string_view key);
// FillTint or StrokeTint (paint "Fill" or "Stroke"), present only for 0 <= t < 100.
std::optional<double> object_style_tint(const pugi::xml_node& e, const udm::Document& doc, std::string_view paint);
std::optional<double> object_style_tint(const StyledItem& item, std::string_view paint);
std::optional<std::string> swatch_or_none(std::string_view text);
// The qualified AppliedObjectStyle of the element.
std::optional<std::string> object_style_ref(const pugi::xml_node& e);

// ---- corners and clips -----------------------------------------------------------------------

struct CornerOption {
  udm::CornerKind kind = udm::CornerKind::Rounded;
  double radius = 0;
};
inline constexpr double kDefaultCornerRadius = 14.173228346456694;  // 5 mm

std::optional<CornerOption> corner_option(const pugi::xml_node& e, const udm::Document& doc, std::string_view corner);
std::optional<CornerOption> corner_option(const StyledItem& item, std::string_view corner);
// Sets the corner effects of the item's points; raw_anchors are the untransformed Anchor lists.
void corner_options_of_item(const pugi::xml_node& e, const udm::Document& doc, const Transform& m,
                            std::vector<udm::ShapePath>& paths, const std::vector<std::vector<double>>& raw_anchors);
// The same for an item whose attributes and style chain are already gathered.
void corner_options_of_item(const StyledItem& item, const Transform& m, std::vector<udm::ShapePath>& paths,
                            const std::vector<std::vector<double>>& raw_anchors);
std::vector<pugi::xml_node> enclosing_frames(const pugi::xml_node& item, const pugi::xml_node& stop);
std::vector<std::vector<udm::ShapePath>> read_clip_paths(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                         const udm::Document& doc);

using Polygon = std::vector<Point>;
Polygon flatten_closed_path(const std::vector<udm::PathPoint>& points);
Polygon clip_to_convex(const Polygon& subject, const Polygon& clip);
double polygon_area(const Polygon& p);  // signed shoelace area

struct FrameClip {
  enum class Kind { Unchanged, Clipped, Hidden, Unsupported };
  Kind kind = Kind::Unchanged;
  std::vector<udm::ShapePath> paths;  // Clipped: closed straight paths in box coordinates
};
// The visible part of an item's box [0, w] x [0, h] inside the frames it is pasted into.
FrameClip graphic_frame_clip(const pugi::xml_node& item, const pugi::xml_node& stop, const udm::Document& doc,
                             bool flip_x, bool flip_y, Point centre, double w, double h, double rotation_deg,
                             const std::vector<udm::ShapePath>* outline);

// ---- transparency and effects ----------------------------------------------------------------

double item_opacity(const pugi::xml_node& e, const udm::Document& doc);
double item_opacity(const StyledItem& item);
std::optional<std::string> item_blend_mode(const pugi::xml_node& e, const udm::Document& doc);
std::optional<std::string> item_blend_mode(const StyledItem& item);

struct ItemBlending {
  bool translucent = false;
  double opacity_pct = 100;
  std::optional<std::string> blend;
};
ItemBlending item_opacity_blend(const pugi::xml_node& e, const udm::Document& doc);
ItemBlending item_opacity_blend(const StyledItem& item);
std::optional<std::string> inherited_blend_mode(std::optional<std::string> own, const pugi::xml_node& e,
                                                const pugi::xml_node& boundary, const udm::Document& doc);
std::optional<udm::DropShadow> read_drop_shadow(const pugi::xml_node& e, const udm::Document& doc);
std::optional<udm::DropShadow> read_drop_shadow(const StyledItem& item);
std::optional<udm::GradientFeather> read_gradient_feather(const pugi::xml_node& e, const udm::Box& bounds,
                                                          const Transform& m);
std::optional<udm::BasicFeather> read_basic_feather(const pugi::xml_node& e);
std::optional<udm::DirectionalFeather> read_directional_feather(const pugi::xml_node& e);
std::optional<udm::InnerShadow> read_inner_shadow(const pugi::xml_node& e, const Transform& m);
std::optional<udm::InnerShadow> read_inner_glow(const pugi::xml_node& e);
// The same readers on settings already found.
std::optional<udm::GradientFeather> read_gradient_feather(const EffectSettings& fx, const udm::Box& bounds,
                                                          const Transform& m);
std::optional<udm::BasicFeather> read_basic_feather(const EffectSettings& fx);
std::optional<udm::DirectionalFeather> read_directional_feather(const EffectSettings& fx);
std::optional<udm::InnerShadow> read_inner_shadow(const EffectSettings& fx, const Transform& m);
std::optional<udm::InnerShadow> read_inner_glow(const EffectSettings& fx);
bool holds_placed_graphic(const pugi::xml_node& e);
bool paints_fill_or_stroke(const StyledItem& item);
// An inner shadow or glow of item `e` (its settings in `styled`), kept only where it is drawn: on a
// shape that paints a fill or a stroke and holds no placed graphic.
std::optional<udm::InnerShadow> keep_drawn_inner_effect(std::optional<udm::InnerShadow> effect,
                                                        const pugi::xml_node& e, const StyledItem& styled);
// Descriptions of the item's effects that the conversion does not draw.
std::vector<std::string> uncarried_effects(const pugi::xml_node& e, const udm::Document& doc);
// The same, with the item's settings from `styled` (asked for only when needed).
std::vector<std::string> uncarried_effects(const pugi::xml_node& e, const std::function<const StyledItem&()>& styled);

// ---- item settings ---------------------------------------------------------------------------

udm::TextFramePrefs read_text_frame_preferences(const pugi::xml_node& e, const udm::Document& doc);
udm::TextFramePrefs read_text_frame_preferences(const StyledItem& item);
bool is_plain_inline_frame(const udm::TextFramePrefs& p);
std::optional<udm::AnchorSettings> read_anchored_object_setting(const pugi::xml_node& e, const udm::Document& doc);

struct TextWrap {
  std::string side = "BothSides";
  uint8_t mode = 0;  // 0 none, 1 bounding box, 2 contour, 3 jump object, 4 next column
  double offset_top = 0, offset_left = 0, offset_bottom = 0, offset_right = 0;
};
TextWrap read_text_wrap(const pugi::xml_node& e);
// The frame's IgnoreWrap preference, its own or its object style's.
bool frame_ignores_wrap(const pugi::xml_node& frame, const udm::Document& doc);
bool frame_ignores_wrap(const StyledItem& frame);

// ---- vector shapes ---------------------------------------------------------------------------

std::optional<udm::VectorShape> read_vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                  const udm::Document& doc);
// Facts of the ancestors of items (their transforms up to the stop element, the opacity,
// feather, label and blend mode of groups and frames), computed once for all the items below
// them: the shapes of one spread share their groups.
class AncestorCache {
 public:
  AncestorCache(const pugi::xml_node& stop, const udm::Document& doc) : stop_(stop), doc_(doc) {}
  const pugi::xml_node& stop() const { return stop_; }
  // accumulated_transform(e, stop), through the transforms cached for its ancestors.
  Transform to_stop(const pugi::xml_node& e);
  // accumulated_transform(e, stop) composed as that function composes it, from each element's
  // own transform read once.
  Transform accumulated(const pugi::xml_node& e);
  // The element's own ItemTransform: none when it has none, the identity when it is malformed.
  const std::optional<Transform>& own_transform(const pugi::xml_node& e);
  struct GroupFacts {
    double opacity = 100;
    std::optional<udm::GradientFeather> feather;
    std::optional<std::string> label;
  };
  const GroupFacts& group(const pugi::xml_node& g);
  // item_blend_mode(e).
  const std::optional<std::string>& blend(const pugi::xml_node& e);

 private:
  pugi::xml_node stop_;
  const udm::Document& doc_;
  std::unordered_map<const void*, Transform> transforms_;
  std::unordered_map<const void*, std::optional<Transform>> own_transforms_;
  std::unordered_map<const void*, GroupFacts> groups_;
  std::unordered_map<const void*, std::optional<std::string>> blends_;
};

// The same, also giving the box of the item's path geometry (as item_path_bounds does) when a
// shape is made, without reading the path twice; with a cache for the item's ancestors (whose
// stop element must be `stop`), and the item's settings when they are gathered already.
std::optional<udm::VectorShape> read_vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                  const udm::Document& doc, std::optional<Rect>& geometry_box,
                                                  AncestorCache* ancestors = nullptr, const StyledItem* styled = nullptr);
// The same, from the item's points already read (read_item_paths(item)).
std::optional<udm::VectorShape> read_vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                  const udm::Document& doc, std::optional<Rect>& geometry_box,
                                                  AncestorCache* ancestors, const ItemPaths& paths,
                                                  const StyledItem* styled = nullptr);
std::optional<udm::FrameStroke> read_stroke_basics(const pugi::xml_node& e, const udm::Document& doc);
std::optional<udm::FrameStroke> read_stroke_basics(const StyledItem& item);
std::optional<std::string> swatch_ref(const pugi::xml_node& e, const udm::Document& doc, std::string_view name);
std::optional<std::string> read_label_pairs(const pugi::xml_node& e);
std::optional<udm::StrokeDash> read_stroke_dash(std::string_view stroke_type, const std::vector<double>& dash_gap,
                                                double weight,
                                                const std::map<std::string, udm::StrokeDash, std::less<>>& styles);
// Fill, fill gradient, or a stroke of positive weight.
bool shape_paints(const udm::VectorShape& s);
bool is_gradient_ref(std::string_view ref);

// ---- placed graphics -------------------------------------------------------------------------

struct PlacedGraphic {
  std::string link;  // LinkResourceURI, or "embedded:" + Self
  std::string kind;  // "raster" or "vector"
};
std::optional<PlacedGraphic> placed_graphic_info(const pugi::xml_node& frame);
std::optional<std::array<double, 4>> graphic_bounds(const pugi::xml_node& frame);  // L, T, R, B of a PDF
std::optional<uint32_t> pdf_page_number(const pugi::xml_node& frame);
bool pdf_transparent_background(const pugi::xml_node& frame);
std::vector<udm::LayerVisibility> graphic_layer_visibility(const pugi::xml_node& frame);
std::optional<udm::ImageInk> image_ink_color(const pugi::xml_node& frame);
// The five above into the picture record: each looks for its graphic below the frame, and one
// walk first tells which of them can find one.
void read_graphic_facts(const pugi::xml_node& frame, udm::ImageRef& img);

struct CornerRadius {
  enum class Kind { None, Radius, Refused };
  Kind kind = Kind::None;
  double radius = 0;
  std::string reason;
};
CornerRadius graphic_corner_radius(const pugi::xml_node& frame, const pugi::xml_node& spread, const udm::Document& doc,
                                   double width, double height);

// ---- picture geometry ------------------------------------------------------------------------

struct PictureGeometry {
  enum class Kind { None, Cropped, Rotated, TurnedInFrame, Unsupported };
  Kind kind = Kind::None;
  bool flip_h = false, flip_v = false;
  Rect box{};                           // Cropped: the visible part in spread space
  std::array<double, 4> crop{};         // left, top, right, bottom
  Point centre{};                       // Rotated
  double width = 0, height = 0, rotation_deg = 0;
  Rect cover{};                         // Rotated: box around the turned picture
};
PictureGeometry item_bounds_from_graphic(const pugi::xml_node& frame, const pugi::xml_node& spread);
bool is_skewed(double a, double b, double c, double d);
bool frame_path_test(const pugi::xml_node& frame);
std::optional<std::vector<udm::ShapePath>> frame_clip_in_picture(const pugi::xml_node& frame, const pugi::xml_node& spread,
                                                                 bool flip_h, bool flip_v, Point centre, double width,
                                                                 double height, double rotation_deg);
// The same three, from the frame's points already read (read_item_paths(frame)).
PictureGeometry item_bounds_from_graphic(const pugi::xml_node& frame, const pugi::xml_node& spread, const ItemPaths& paths);
bool frame_path_test(const ItemPaths& paths);
std::optional<std::vector<udm::ShapePath>> frame_clip_in_picture(const pugi::xml_node& frame, const pugi::xml_node& spread,
                                                                 const ItemPaths& paths, bool flip_h, bool flip_v,
                                                                 Point centre, double width, double height,
                                                                 double rotation_deg);
std::optional<udm::ShapePath> flatten_and_clip_to_box(const udm::ShapePath& path, double width, double height);

struct ClipCrop {
  std::optional<std::array<double, 4>> crop;
  Rect box{};
  std::vector<udm::ShapePath> clip;
};
std::optional<ClipCrop> crop_to_clip(const Rect& box, const std::optional<std::array<double, 4>>& crop, bool flip_h,
                                     bool flip_v, const std::vector<udm::ShapePath>& clip);
std::optional<udm::GradientFeather> picture_gradient_feather(const pugi::xml_node& e, const pugi::xml_node& spread,
                                                             const Rect& picture_box);
udm::GradientFeather feather_to_picture_space(udm::GradientFeather feather, bool flip_h, bool flip_v, double width,
                                              double height, double rotation_deg);

// ---- objects anchored in text ----------------------------------------------------------------

// The story reader's placement tables for the members of an anchored group.
struct PlacementTables {
  struct Position {
    Point point{};
    std::array<double, 2> size{};
  };
  struct BoxEntry {
    Rect box{};
    double rotation_deg = 0;
    bool mirrored = false;
    Rect outline{};
  };
  bool known = false;     // placements were computed
  Point origin{};         // top-left of the box around the members' points
  std::array<double, 2> origin_extent{};
  std::map<std::string, Position, std::less<>> positions;
  bool has_boxes = false;
  std::map<std::string, BoxEntry, std::less<>> boxes;
  std::array<double, 2> group_extent{};
  double group_rotation_deg = 0;
  bool group_mirrored = false;
  std::map<std::string, Rect, std::less<>> frame_boxes;  // picture inside its frame
  bool side_switch = false;
};

struct AnchoredFrameContext {
  pugi::xml_node element;
  const udm::Document& doc;
  std::array<double, 2> own_size{};
  std::string anchored_position = "InlinePosition";
  std::string self_id = "?";
  TextWrap wrap;
  const PlacementTables* tables = nullptr;
  // Each story's first text frame at or under `element` (first_story_frames), when the caller
  // has gathered them once for all its frames; else they are gathered for each frame.
  const std::unordered_map<std::string, pugi::xml_node>* story_frames = nullptr;
  // The ancestors of the element's members up to the element's parent (or the element when it
  // has none), shared by the members' outlines; none: each outline reads its own.
  AncestorCache* outline_ancestors = nullptr;
  // read_anchored_object_setting(element), when read once for all the element's frames.
  const std::optional<udm::AnchorSettings>* anchor_setting = nullptr;
};

// The outline of an anchored story's own text frame, when read_anchored_frame read it (boundary:
// the anchored element's parent), so that the caller need not read it again.
struct AnchoredOutline {
  bool read = false;
  std::optional<udm::VectorShape> shape;
};
// The frame record of an anchored object of the given kind (0 text frame, 1 picture, 2 shapes).
udm::FrameContent read_anchored_frame(uint8_t kind, const std::optional<udm::ImageRef>& picture,
                                      const std::optional<std::string>& parent_story,
                                      const std::optional<std::string>& key, const AnchoredFrameContext& ctx,
                                      AnchoredOutline* text_frame_outline = nullptr);
bool is_page_item_element(const pugi::xml_node& e);
bool has_shape_ancestor(const pugi::xml_node& e, const pugi::xml_node& boundary);
std::vector<std::string> enclosing_shape_ids(const pugi::xml_node& e, const pugi::xml_node& boundary);
// The shapes of the visible Oval, Polygon, Rectangle and GraphicLine members of a group.
std::vector<udm::VectorShape> member_shapes(const pugi::xml_node& group, const udm::Document& doc);
std::optional<udm::Box> visible_bounds(const udm::VectorShape& shape);  // x0, y0, x1, y1
std::optional<Point> attr_number_list(const pugi::xml_node& e, std::string_view name);
// Distances top, left, bottom, right from the shape's box in to the text frame's box.
std::optional<std::array<double, 4>> read_anchor_geometry(const pugi::xml_node& shape, const pugi::xml_node& frame);
// Each story's first text frame at `element` or under it, in document order.
std::unordered_map<std::string, pugi::xml_node> first_story_frames(const pugi::xml_node& element);

// ---- visibility --------------------------------------------------------------------------------

using LayerSet = std::vector<std::string>;  // sorted, for binary search
// Hidden when the item or an ancestor up to and including `stop` says Visible="false" or lies
// on a hidden layer.
bool is_hidden_item(const pugi::xml_node& item, const pugi::xml_node& stop, const LayerSet& hidden_layers);
std::vector<std::string> page_override_set(const pugi::xml_node& e);  // sorted, distinct
// (master item, the page's copy) for every copy the page keeps, in the order listed.
std::vector<std::pair<std::string, std::string>> page_override_pairs(const pugi::xml_node& e);

}  // namespace idml::layout
