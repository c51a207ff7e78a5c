// The frame record of an object anchored in a story, from the element and the story reader's
// placement tables; and the element tests and shape helpers the story reader uses for such objects.
#include <algorithm>
#include <cmath>

#include "idml/page_items.h"
#include "support/xml.h"

namespace idml::layout {

// Builds the frame record of an object anchored in a story and holds the element tests and shape
// helpers used around that. read_anchored_frame looks the object's key up in the placement tables
// first; what it finds there sets the position, turn and size, and the element's own size, anchor
// setting and outline fill in where the tables give nothing. A text frame is found by its story
// through first_story_frames, and a shape that directly holds it can lend its preferences and
// outline. The helpers keep no state between calls, and a missing value comes back as an empty
// optional.
bool is_page_item_element(const pugi::xml_node& e) {
  if (e.type() != pugi::node_element) return false;
  std::string_view n = support::local_name(e);
  return n == "PDF" || n == "EPS" || n == "Oval" || n == "Group" || n == "Image" || n == "Button" || n == "Polygon" ||
         n == "TextFrame" || n == "Rectangle" || n == "GraphicLine" || n == "ImportedPage";
}

namespace {

bool is_shape_name(const pugi::xml_node& e) {
  return is_named(e, "Oval") || is_named(e, "Polygon") || is_named(e, "Rectangle");
}

}  // namespace

// Walks the parents and tests each name before comparing with the boundary, so a boundary that is
// itself a shape counts. The boundary asked about itself gives false at once.
bool has_shape_ancestor(const pugi::xml_node& e, const pugi::xml_node& boundary) {
  if (e == boundary) return false;
  for (pugi::xml_node a = e.parent(); a; a = a.parent()) {
    if (is_shape_name(a)) return true;
    if (a == boundary) return false;
  }
  return false;
}

// Innermost shape first. The boundary is left out here, unlike in has_shape_ancestor, and shapes
// without Self are skipped, so the result can be shorter than the nesting is deep.
std::vector<std::string> enclosing_shape_ids(const pugi::xml_node& e, const pugi::xml_node& boundary) {
  std::vector<std::string> out;
  for (pugi::xml_node a = e.parent(); a && a != boundary; a = a.parent())
    if (is_shape_name(a))
      if (auto self = attr(a, "Self")) out.emplace_back(*self);
  return out;
}

// Keyed by ParentStory. try_emplace keeps the first frame met for a story and ignores later ones,
// and the element itself is taken before its descendants so that it wins over them.
std::unordered_map<std::string, pugi::xml_node> first_story_frames(const pugi::xml_node& element) {
  std::unordered_map<std::string, pugi::xml_node> out;
  auto take = [&out](const pugi::xml_node& n) {
    if (is_named(n, "TextFrame"))
      if (pugi::xml_attribute story = n.attribute("ParentStory")) out.try_emplace(story.value(), n);
  };
  take(element);
  visit_descendants(element, [&](const pugi::xml_node& n) {
    take(n);
    return true;
  });
  return out;
}

// The boundary is the group's parent, or the group itself when it has none. The ancestor cache is
// built for the same boundary that read_vector_shape is given, so the two must change together.
std::vector<udm::VectorShape> member_shapes(const pugi::xml_node& group, const udm::Document& doc) {
  std::vector<udm::VectorShape> out;
  pugi::xml_node boundary = group.parent() ? group.parent() : group;
  static const LayerSet kNoLayers;
  AncestorCache ancestors(boundary, doc);  // the members share their groups
  for_each_descendant(group, [&](const pugi::xml_node& m) {
    if (!(is_named(m, "Oval") || is_named(m, "Polygon") || is_named(m, "Rectangle") || is_named(m, "GraphicLine")))
      return;
    if (is_hidden_item(m, pugi::xml_node(), kNoLayers)) return;
    std::optional<Rect> box;
    if (auto s = read_vector_shape(m, boundary, doc, box, &ancestors)) out.push_back(std::move(*s));
  });
  return out;
}

// The box of the shape's own paths cut down by each clip frame in turn: {0, 0, 100, 50} under a
// clip of {20, 10, 200, 40} gives {20, 10, 100, 40}. Without clips the box is returned as it is,
// even when flat, as for a horizontal line.
std::optional<udm::Box> visible_bounds(const udm::VectorShape& shape) {
  auto box_of = [](const std::vector<udm::ShapePath>& paths, bool extremes_only_extra) -> std::optional<udm::Box> {
    // Inverted infinite limits, so that the first point sets all four sides; `any` tells an empty
    // path list from a real box.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool any = false;
    auto add = [&](Point p) {
      any = true;
      x0 = std::fmin(x0, p[0]), y0 = std::fmin(y0, p[1]);
      x1 = std::fmax(x1, p[0]), y1 = std::fmax(y1, p[1]);
    };
    for (const udm::ShapePath& p : paths) {
      if (extremes_only_extra) {
        for (const udm::PathPoint& pt : p.points) add(pt.anchor);
        for (Point q : udm::path_extreme_points(p)) add(q);
      } else {
        for (Point q : udm::path_bound_points(p)) add(q);
      }
    }
    if (!any) return std::nullopt;
    return udm::Box{x0, y0, x1, y1};
  };
  auto own = box_of(shape.paths, true);
  if (shape.clip.empty() || !own) return own;
  udm::Box b = *own;
  for (const std::vector<udm::ShapePath>& frame : shape.clip) {
    auto f = box_of(frame, false);
    // A clip frame without points has no box and leaves the result uncut.
    if (!f) continue;
    b = {std::fmax(b[0], (*f)[0]), std::fmax(b[1], (*f)[1]), std::fmin(b[2], (*f)[2]), std::fmin(b[3], (*f)[3])};
  }
  // Written as negated comparisons so that a NaN extent also gives no box, like an area clipped
  // away.
  if (!(b[2] - b[0] > 0) || !(b[3] - b[1] > 0)) return std::nullopt;
  return b;
}

std::optional<Point> attr_number_list(const pugi::xml_node& e, std::string_view name) { return attr_point(e, name); }

namespace {

// Covers the transformed anchors only, not the curves between them. Points without a readable
// Anchor are skipped; with none left there is no box.
std::optional<udm::Box> anchor_box(const pugi::xml_node& e, const Transform& m) {
  pugi::xml_node props = child(e, "Properties");
  if (!props) return std::nullopt;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  for_each_descendant(props, [&](const pugi::xml_node& pt) {
    if (!is_named(pt, "PathPointType")) return;
    auto a = attr_point(pt, "Anchor");
    if (!a) return;
    Point p = transform_point(m, *a);
    any = true;
    x0 = std::fmin(x0, p[0]), y0 = std::fmin(y0, p[1]);
    x1 = std::fmax(x1, p[0]), y1 = std::fmax(y1, p[1]);
  });
  if (!any) return std::nullopt;
  return udm::Box{x0, y0, x1, y1};
}

}  // namespace

// The gaps between the shape's edges and the frame's, in the order top, left, bottom, right. The
// frame's own transform brings it into the shape's coordinates, which is why the shape is read
// under the identity. Shape {0, 0, 100, 60} and frame {10, 5, 90, 50} give 5, 10, 10, 10; a frame
// reaching outside gives a negative gap.
std::optional<std::array<double, 4>> read_anchor_geometry(const pugi::xml_node& shape, const pugi::xml_node& frame) {
  auto s = anchor_box(shape, udm::kIdentity);
  auto f = anchor_box(frame, item_transform(frame));
  if (!s || !f) return std::nullopt;
  return std::array<double, 4>{(*f)[1] - (*s)[1], (*f)[0] - (*s)[0], (*s)[3] - (*f)[3], (*s)[2] - (*f)[2]};
}

udm::FrameContent read_anchored_frame(uint8_t kind, const std::optional<udm::ImageRef>& picture,
                                      const std::optional<std::string>& parent_story,
                                      const std::optional<std::string>& key, const AnchoredFrameContext& ctx,
                                      AnchoredOutline* text_frame_outline) {
  const PlacementTables* t = ctx.tables;
  std::optional<udm::AnchorPlacement> placement;
  const PlacementTables::Position* position = nullptr;
  if (key && t && t->known) {
    auto it = t->positions.find(*key);
    if (it != t->positions.end()) position = &it->second;
  }
  const PlacementTables::BoxEntry* entry = nullptr;
  if (position) {
    udm::AnchorPlacement p;
    p.key = *key;
    // Placement is kept relative to the tables' origin: a point at (120, 80) with the origin at
    // (100, 50) becomes (20, 30).
    p.offset = {position->point[0] - t->origin[0], position->point[1] - t->origin[1]};
    p.origin_extent = t->origin_extent;
    if (t->has_boxes) {
      p.group_rotation_deg = t->group_rotation_deg;
      p.group_mirrored = t->group_mirrored;
      if (auto b = t->boxes.find(*key); b != t->boxes.end()) {
        entry = &b->second;
        p.boxed = true;
        p.frame_box = entry->box;
        p.rotation_deg = entry->rotation_deg;
        p.flip_h = entry->mirrored;
        p.group_extent = t->group_extent;
      }
    }
    // The outline box takes the place of the item's own box here, so the rotation and flip that
    // belonged to that box are cleared with it.
    if (kind == 2 && p.boxed) {
      p.frame_box = entry->outline;
      p.rotation_deg = 0;
      p.flip_h = false;
    }
    placement = std::move(p);
  }

  std::optional<Rect> frame_box;
  // This look-up does not ask for `known`, so a frame box can exist without a placement; the
  // anchor offsets further down handle that case.
  if (kind == 1 && key && t)
    if (auto fb = t->frame_boxes.find(*key); fb != t->frame_boxes.end()) frame_box = fb->second;
  if (frame_box && placement) {
    auto [x, y, w, h] = *frame_box;
    double X = x;
    // When the item's flip and the group's differ, the frame's distance is measured from the
    // opposite side: in a width of 100, a frame at 10 that is 30 wide starts at 100 - 10 - 30 =
    // 60.
    if (placement->flip_h != placement->group_mirrored && t->side_switch) {
      double W = position ? position->size[0] : w;
      X = W - x - w;
    }
    placement->offset = {placement->offset[0] + X, placement->offset[1] + y};
    if (t->side_switch && placement->boxed)
      placement->frame_box = {x + placement->frame_box[0], y + placement->frame_box[1], w, h};
  }

  udm::FrameContent f;
  if (parent_story) {
    std::optional<std::unordered_map<std::string, pugi::xml_node>> own_frames;
    // `own_frames` is declared outside the expression because `frames` refers to the map inside
    // it.
    const auto& frames = ctx.story_frames ? *ctx.story_frames : own_frames.emplace(first_story_frames(ctx.element));
    pugi::xml_node text_frame;
    if (auto found = frames.find(*parent_story); found != frames.end()) text_frame = found->second;
    if (text_frame) {
      udm::TextFramePrefs own = read_text_frame_preferences(text_frame, ctx.doc);
      if (!is_plain_inline_frame(own)) f.text_frame = std::move(own);
      pugi::xml_node holder = text_frame.parent();
      bool held = holder && is_shape_name(holder);
      // Without a placement, a holding shape that is not plain becomes the container. Its insets
      // are then the gaps around the text frame plus the frame's own insets, with negative gaps
      // taken as zero: a gap of 5 and an inset of 2 give 7, a gap of -3 and the same inset give 2.
      // If either box cannot be read, the shape keeps its own insets.
      if (!placement && held) {
        udm::TextFramePrefs shape = read_text_frame_preferences(holder, ctx.doc);
        if (!is_plain_inline_frame(shape)) {
          if (auto g = read_anchor_geometry(holder, text_frame)) {
            for (size_t i = 0; i < 4; ++i)
              shape.inset[i] = std::fmax((*g)[i], 0.0) + (f.text_frame ? f.text_frame->inset[i] : 0.0);
          }
          f.container = std::move(shape);
        }
      }
      if (!placement) {
        pugi::xml_node boundary = ctx.element.parent() ? ctx.element.parent() : ctx.element;
        std::optional<Rect> box;
        std::optional<AncestorCache> own_cache;
        AncestorCache* ancestors = ctx.outline_ancestors ? ctx.outline_ancestors : &own_cache.emplace(boundary, ctx.doc);
        auto outline = read_vector_shape(held ? holder : text_frame, boundary, ctx.doc, box, ancestors);
        // An outline that is just an upright rectangle is not recorded as a container shape.
        const bool container = outline && !udm::ShapePath::is_axis_rect(outline->paths);
        if (!held && text_frame_outline) {
          // Set even when no outline came back, so the caller can tell an empty reading from none.
          // The outline is copied into the record before it is moved out to the caller.
          text_frame_outline->read = true;
          if (container) f.container_shape = outline;
          text_frame_outline->shape = std::move(outline);
        } else if (container) {
          f.container_shape = std::move(outline);
        }
      }
    }
  }

  // The frame box's size goes first, then the placed size. `position` is never null in that second
  // case, as a placement is made only from a position.
  if (frame_box) f.size = {(*frame_box)[2], (*frame_box)[3]};
  else if (placement) f.size = position->size;
  else f.size = ctx.own_size;

  // A setting the caller has already read is used even when empty; the element is read only when
  // the caller passed none.
  if (auto own = ctx.anchor_setting ? *ctx.anchor_setting : read_anchored_object_setting(ctx.element, ctx.doc)) {
    f.anchor = std::move(*own);
  } else {
    f.anchor = udm::AnchorSettings{};
    f.anchor->anchored_position = ctx.anchored_position;
  }
  udm::AnchorSettings& s = *f.anchor;
  // The offsets were meant for the whole object, so they are shifted by how far the frame box's
  // anchor point lies from the object's. For a box at x 10, 30 wide, in an object 100 wide, that
  // is 10 at the left, 10 + 30 - 100 = -60 at the right and 10 + 15 - 50 = -25 at the centre.
  if (s.anchored_position == "Anchored" && !placement && frame_box) {
    auto [x, y, w, h] = *frame_box;
    double ow = ctx.own_size[0], oh = ctx.own_size[1];
    std::string point = s.anchor_point.value_or("TopLeftAnchor");
    double dx = point.find("Left") != std::string::npos    ? x
                : point.find("Right") != std::string::npos ? x + w - ow
                                                           : x + w / 2 - ow / 2;
    // A left alignment takes the shift off the offset and the others add it; the vertical shift is
    // added in all cases.
    if (s.horizontal_alignment.value_or("LeftAlign").find("Left") != std::string::npos) s.anchor_x_offset -= dx;
    else s.anchor_x_offset += dx;
    double dy = point.starts_with("Top") ? y : point.starts_with("Bottom") ? y + h - oh : y + h / 2 - oh / 2;
    s.anchor_y_offset += dy;
  }

  // The size is copied in before the move, as `placement` must not be read after it.
  if (placement) {
    placement->size = f.size;
    f.geometry = std::move(placement);
  }
  f.image = picture;
  f.story = parent_story;
  f.id = ctx.self_id;
  f.wrap_side = ctx.wrap.side;
  f.wrap_offsets = {ctx.wrap.offset_top, ctx.wrap.offset_left, ctx.wrap.offset_bottom, ctx.wrap.offset_right};
  f.wrap_mode = ctx.wrap.mode;
  f.kind = kind;
  f.name_parts = {ctx.self_id, key.value_or("")};
  return f;
}

}  // namespace idml::layout
