// Objects anchored in text. Each becomes runs of the paragraph where it stands: a math run for
// an equation object; otherwise frame items for the pictures and the text frames of other
// stories inside it, and for its drawn shapes. The frame records come from the layout reader's
// anchored-frame reader, fed with the placement of group members and pictures found here.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "idml/page_items.h"
#include "internal.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace idml::story_detail {

namespace L = idml::layout;
using L::attr;
using L::is_named;

namespace {

// Whether an element or one of its ancestors is Visible="false" (layout::is_hidden_item with no
// stop and no hidden layers). Each node's answer is kept in the context, so the items nested in
// an object reuse their ancestors' answers instead of walking up to the root again.
bool hidden(StoryContext& ctx, const pugi::xml_node& e) {
  // Walks up to the nearest ancestor with a stored answer, then replays the collected nodes from
  // the top down, so each node starts from its parent's answer. With no stored answer the walk
  // reaches the document node and starts from false.
  bool result = false;
  std::vector<pugi::xml_node>& path = ctx.hidden_path;  // from e up to the nearest node already answered
  path.clear();
  for (pugi::xml_node n = e; n; n = n.parent()) {
    if (auto it = ctx.hidden_items.find(n.internal_object()); it != ctx.hidden_items.end()) {
      result = it->second;
      break;
    }
    path.push_back(n);
  }
  for (auto n = path.rbegin(); n != path.rend(); ++n) {
    // A hidden ancestor settles the answer for everything below it: a member with Visible="true"
    // inside a group with Visible="false" is stored as hidden, and its own attribute isn't read.
    if (!result && n->type() == pugi::node_element) {
      auto v = attr(*n, "Visible");
      result = v && *v == "false";
    }
    ctx.hidden_items.emplace(n->internal_object(), result);
  }
  return result;
}

std::string self_of(const pugi::xml_node& e) { return std::string(attr(e, "Self").value_or("?")); }

void info(StoryContext& ctx, const char* code, std::string message) {
  push_diag_string(ctx.diagnostics.list, udm::Severity::Info, code, std::move(message), ctx.diag_context());
}

// Wraps a frame as a run with the surrounding character style and attributes; a null character
// leaves the run's defaults.
udm::TextRun frame_run(udm::content::Frame content, const CharacterContext* character) {
  udm::TextRun run;
  run.content = std::move(content);
  if (character) {
    run.char_style = character->style;
    run.attrs = character->attrs;
  }
  return run;
}

// Width and height of an element's own path anchors, else the first descendant's that has them.
std::array<double, 2> element_size(const pugi::xml_node& e) {
  if (auto s = L::inner_anchor_size(e)) return *s;
  std::optional<std::array<double, 2>> found;
  L::visit_descendants(e, [&](const pugi::xml_node& n) {
    // A later sibling may still be visited after the size is found, so this test keeps the first
    // match from being overwritten by a later one.
    if (found) return false;
    found = L::inner_anchor_size(n);
    return !found;
  });
  return found.value_or(std::array<double, 2>{0, 0});
}

// ---- math objects ---------------------------------------------------------------------------

// Top-level "width" and "height" of a JSON object; anything deeper is passed over without
// building a tree.
struct SizeReader : nlohmann::json_sax<nlohmann::json> {
  // Number of objects and arrays open at this moment; 1 means directly inside the root value.
  int depth = 0;
  // Set when the root value is an object, which tells a member of a root object from an item of a
  // root array, since both stand at depth 1.
  bool object = false;
  // The last key seen at depth 1. Keys of nested objects leave it alone, so take() has to check
  // the depth as well.
  std::string current;
  std::optional<double> width, height;

  void take(double v) {
    // In {"width": 12, "a": {"width": 99}} the 12 arrives at depth 1 and is kept, while the 99
    // arrives at depth 2 and is dropped. If a key is repeated at the top level, the later readable
    // value wins.
    if (depth != 1 || !object) return;
    if (current == "width") width = v;
    else if (current == "height") height = v;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override { return take(static_cast<double>(v)), true; }
  bool number_unsigned(number_unsigned_t v) override { return take(static_cast<double>(v)), true; }
  bool number_float(number_float_t v, const string_t&) override { return take(v), true; }
  bool string(string_t& v) override {
    // Sizes written as JSON strings count too, provided the text parses as a decimal; other
    // strings leave the size unset.
    if (depth == 1 && object)
      if (auto d = support::parse_decimal(v)) take(*d);
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth == 0) object = true;
    ++depth;
    // Returning false aborts the parse, so input nested deeper than 256 levels makes sax_parse
    // fail and the caller then uses none of the sizes read up to that point.
    return depth <= 256;
  }
  bool key(string_t& k) override {
    if (depth == 1) current = k;
    return true;
  }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override {
    ++depth;
    return depth <= 256;
  }
  bool end_array() override { return --depth, true; }
  // Returning false reports malformed JSON to the caller as a failed parse instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void read_math_object(StoryContext& ctx, const pugi::xml_node& element, const pugi::xml_node& math,
                      const ParagraphContext* paragraph, const CharacterContext* character) {
  // A hidden equation yields no run but still takes one character position in the story, so that
  // later offsets stay right. The counter stops at its maximum instead of wrapping round to zero.
  if (hidden(ctx, element)) {
    ctx.char_offset = ctx.char_offset == UINT32_MAX ? UINT32_MAX : ctx.char_offset + 1;
    return;
  }
  udm::content::Math m;
  m.name = self_of(element);
  m.mathml = std::string(attr(math, "MathMLDescription").value_or(""));
  // The path anchors give the fallback size, or 0 by 0 without them. Width and height from the
  // JSON data then replace it independently of each other.
  auto own = L::inner_anchor_size(element).value_or(std::array<double, 2>{0, 0});
  m.width = own[0];
  m.height = own[1];
  if (auto data = attr(math, "MathmlSvgData")) {
    SizeReader sax;
    // The last argument turns off strict mode, so text after the first complete JSON value is
    // tolerated. Sizes are taken after a successful parse with an object at the root, which keeps
    // half-read data out.
    if (nlohmann::json::sax_parse(*data, &sax, nlohmann::json::input_format_t::json, false) && sax.object) {
      if (sax.width) m.width = *sax.width;
      if (sax.height) m.height = *sax.height;
    }
  }
  // An attribute that is present but unreadable gives a font size of 0; a missing attribute leaves
  // the field's default.
  if (auto size = attr(math, "AppliedMathMLFontSize"))
    m.font_size = support::parse_decimal(support::trim_white_space(*size), true).value_or(0.0);
  std::string rgb;
  {
    // The colour text with its blanks normalised; tokens are kept as written.
    std::string_view text = attr(math, "AppliedMathMLRgbColor").value_or("");
    size_t pos = 0;
    std::string token;
    // Ends the current token and puts one blank between tokens. Empty tokens are ignored, so runs
    // of blanks and blanks at either end vanish: "  12   0 255 " becomes "12 0 255".
    auto flush = [&] {
      if (token.empty()) return;
      if (!rgb.empty()) rgb += ' ';
      rgb += token;
      token.clear();
    };
    while (pos < text.size()) {
      size_t start = pos;
      // The decoder moves pos past a whole character, so white space outside ASCII also separates
      // tokens and multi-byte characters are copied complete.
      char32_t c = support::decode_utf8(text, pos);
      if (support::is_white_space(c)) flush();
      else token.append(text.substr(start, pos - start));
    }
    flush();
  }
  double tint = 100;
  if (auto t = attr(math, "TintValue"))
    if (auto v = support::parse_decimal(support::trim_white_space(*t), true)) tint = *v;
  // At full tint, a missing colour or the exact text "0 0 0" leaves m.color unset. At any other
  // tint the colour is written out, with black standing in for a missing one: "255 0 0" at 50
  // becomes "255 0 0 tint 50".
  if (std::fabs(tint - 100) <= 1e-6) {
    if (!rgb.empty() && rgb != "0 0 0") m.color = rgb;
  } else {
    m.color = (rgb.empty() ? std::string("0 0 0") : rgb) + " tint " + support::format_shortest(tint);
  }
  // The warning doesn't stop the object: its run is still added below, with the empty description.
  if (support::trim_white_space(m.mathml).empty())
    push_diag_string(ctx.diagnostics.list, udm::Severity::Warning, "IDML007",
                     "math object " + m.name + " has no MathMLDescription", ctx.diag_context());
  ParagraphBuilder& p = ensure_paragraph(ctx, paragraph);
  p.runs.push_back(make_run(ctx, std::move(m), character));
}

// ---- group member placement -----------------------------------------------------------------

double transform_rotation(const L::Transform& t) {
  // A negative determinant means the matrix mirrors. The x axis is then negated before its angle
  // is taken, so the mirroring is read as a left-right flip plus a rotation: (-1, 0, 0, 1) gives 0
  // degrees and (1, 0, 0, -1) gives a half turn.
  double det = t[0] * t[3] - t[1] * t[2];
  double angle = det < -1e-9 ? std::atan2(-t[1], -t[0]) : std::atan2(t[1], t[0]);
  angle *= 57.29577951308232;
  // Rounding noise, and a negative zero, become a plain 0.
  return std::fabs(angle) < 1e-6 ? 0.0 : angle;
}

// Uses the same threshold as transform_rotation, so the flag and the angle describe the same split
// of the matrix. A flattened matrix with determinant 0 counts as not mirrored.
bool mirrored(const L::Transform& t) { return t[0] * t[3] - t[1] * t[2] < -1e-9; }

// Placement of the visible members of a group that is itself, or whose members are, rotated,
// mirrored or skewed; counted for the anchored-group summary.
void place_group_members(StoryContext& ctx, const pugi::xml_node& group, L::PlacementTables& tables) {
  L::TransformFlags flags = L::transform_flags(group);
  // An ordinary group returns here with its tables untouched and isn't counted. A group that goes
  // on may raise several of the counters below at once.
  if (!(flags.rotated || flags.flipped || flags.skewed || flags.child_rotated || flags.child_flipped ||
        flags.child_skewed))
    return;
  ReadDiagnostics& d = ctx.diagnostics;
  ++d.anchored_groups;
  if (flags.child_rotated || flags.child_flipped || flags.child_skewed) ++d.groups_with_transformed_members;
  if (flags.rotated) ++d.groups_rotated;
  if (flags.flipped) ++d.groups_flipped;
  if (flags.skewed) ++d.groups_skewed;

  L::Transform own = L::item_transform(group);
  tables.group_rotation_deg = transform_rotation(own);
  tables.group_mirrored = mirrored(own);
  // The centre, width, height and rotation describe the member's box before it is turned; bounds
  // is the upright rectangle, as x, y, width and height, around its transformed anchors.
  struct Member {
    std::string id;
    L::Point centre;
    double width, height, rotation;
    bool flipped;
    L::Rect bounds;
  };
  std::vector<Member> members;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  L::visit_descendants(group, [&](const pugi::xml_node& m) {
    // Returning false skips the whole subtree, so hidden members neither get a placement nor widen
    // the group. The two tests that follow return true, because an item without an id or points
    // may still contain members that have them.
    if (hidden(ctx, m)) return false;
    auto self = attr(m, "Self");
    if (!self) return true;
    pugi::xml_node props = L::child(m, "Properties");
    std::vector<L::Point> pts = props ? L::path_anchor_points(props) : std::vector<L::Point>{};
    if (pts.empty()) return true;
    L::Transform t = L::accumulated_transform(m, group);
    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    double tx0 = INFINITY, ty0 = INFINITY, tx1 = -INFINITY, ty1 = -INFINITY;
    // An item pasted inside another shape gets its own entry, but its points don't widen the
    // group's extent, since it may reach past the shape that holds it.
    bool inside_shape = L::has_shape_ancestor(m, group);
    for (L::Point p : pts) {
      bx0 = std::fmin(bx0, p[0]), by0 = std::fmin(by0, p[1]), bx1 = std::fmax(bx1, p[0]), by1 = std::fmax(by1, p[1]);
      L::Point q = L::transform_point(t, p);
      tx0 = std::fmin(tx0, q[0]), ty0 = std::fmin(ty0, q[1]), tx1 = std::fmax(tx1, q[0]), ty1 = std::fmax(ty1, q[1]);
      if (!inside_shape) {
        any = true;
        x0 = std::fmin(x0, q[0]), y0 = std::fmin(y0, q[1]), x1 = std::fmax(x1, q[0]), y1 = std::fmax(y1, q[1]);
      }
    }
    Member mb;
    mb.id = std::string(*self);
    mb.centre = L::transform_point(t, {(bx0 + bx1) / 2, (by0 + by1) / 2});
    // The lengths of the matrix's two axis vectors are the scales along the member's own axes, so
    // the size stays that of the unturned box whatever the rotation.
    mb.width = (bx1 - bx0) * std::hypot(t[0], t[1]);
    mb.height = (by1 - by0) * std::hypot(t[2], t[3]);
    mb.rotation = transform_rotation(t);
    mb.flipped = mirrored(t);
    mb.bounds = {tx0, ty0, tx1 - tx0, ty1 - ty0};
    members.push_back(std::move(mb));
    return true;
  });
  // With no points outside a containing shape the extent would still be infinite, so known and
  // has_boxes are left as they were and just the group's rotation and mirroring have been
  // recorded.
  if (!any) return;
  tables.known = true;
  tables.has_boxes = true;
  tables.origin = {x0, y0};
  tables.origin_extent = {x1 - x0, y1 - y0};
  tables.group_extent = tables.origin_extent;
  for (const Member& m : members) {
    // Positions stay in the coordinates of the accumulated transform, while the boxes below are
    // measured from the group's top left corner. A repeated id replaces the earlier entry.
    tables.positions.insert_or_assign(m.id, L::PlacementTables::Position{{m.bounds[0], m.bounds[1]}, {m.bounds[2], m.bounds[3]}});
    L::PlacementTables::BoxEntry b;
    // The unturned box is laid around the member's centre. A lone 100 by 50 member turned 90
    // degrees about centre (-25, 50) has bounds (-50, 0, 50, 100), so x0 is -50 and y0 is 0; its
    // box is (-25, 25, 100, 50) and its outline (0, 0, 50, 100).
    b.box = {m.centre[0] - m.width / 2 - x0, m.centre[1] - m.height / 2 - y0, m.width, m.height};
    b.rotation_deg = m.rotation;
    b.mirrored = m.flipped;
    b.outline = {m.bounds[0] - x0, m.bounds[1] - y0, m.bounds[2], m.bounds[3]};
    tables.boxes.insert_or_assign(m.id, b);
  }
}

// ---- pictures ---------------------------------------------------------------------------------

struct Picture {
  udm::ImageRef image;
  std::string frame;  // the Self of the picture frame
};

// The frame's outline for clipping its picture, in the picture's box.
std::optional<std::vector<udm::ShapePath>> picture_outline(const pugi::xml_node& f, double sx, double sy,
                                                           std::array<double, 2> offset, std::array<double, 2> size) {
  // Works in two passes: the first collects the points and the smallest anchor coordinates over
  // all paths, the second can then move every point relative to that corner. Returns nothing when
  // no path has a readable anchor.
  pugi::xml_node geometry = L::child(L::child(f, "Properties"), "PathGeometry");
  std::vector<udm::ShapePath> paths;
  double minx = INFINITY, miny = INFINITY;
  for (pugi::xml_node g = geometry.first_child(); g; g = g.next_sibling()) {
    if (!is_named(g, "GeometryPathType")) continue;
    udm::ShapePath path;
    L::for_each_descendant(g, [&](const pugi::xml_node& pt) {
      if (!is_named(pt, "PathPointType")) return;
      auto a = L::attr_point(pt, "Anchor");
      if (!a) return;
      // A missing direction handle falls back to the anchor itself, which makes that side of the
      // point straight.
      udm::PathPoint p{*a, L::attr_point(pt, "LeftDirection").value_or(*a), L::attr_point(pt, "RightDirection").value_or(*a),
                       std::nullopt};
      minx = std::fmin(minx, (*a)[0]), miny = std::fmin(miny, (*a)[1]);
      path.points.push_back(p);
    });
    path.open = L::attr_is(g, "PathOpen", "true");
    if (!path.points.empty()) paths.push_back(std::move(path));
  }
  if (paths.empty()) return std::nullopt;
  bool outside = false;
  for (udm::ShapePath& path : paths)
    for (udm::PathPoint& p : path.points) {
      // Moves the point to the frame's top left corner, scales it and subtracts the picture's
      // offset in the frame. With minx 100, sx 2 and an offset of -5, an x of 130 becomes 2 * 30 +
      // 5 = 65.
      for (L::Point* q : {&p.anchor, &p.left, &p.right})
        *q = {sx * ((*q)[0] - minx) - offset[0], sy * ((*q)[1] - miny) - offset[1]};
      // Anchors are tested with a tolerance of 0.05, but handles aren't, so a curve whose handles
      // alone reach past the box is kept as it is.
      if (p.anchor[0] < -0.05 || p.anchor[1] < -0.05 || p.anchor[0] > size[0] + 0.05 || p.anchor[1] > size[1] + 0.05)
        outside = true;
    }
  if (outside) {
    // An outline reaching past the picture is cut to the picture's box.
    std::vector<udm::ShapePath> clipped;
    // Paths with nothing left inside the box drop out. If that removes them all, the result is
    // empty and the caller reports the picture as unclipped.
    for (const udm::ShapePath& p : paths)
      if (auto c = L::flatten_and_clip_to_box(p, size[0], size[1])) clipped.push_back(std::move(*c));
    if (clipped.empty()) return std::nullopt;
    paths = std::move(clipped);
  }
  return paths;
}

std::vector<Picture> collect_pictures(StoryContext& ctx, const pugi::xml_node& element, bool group_flag,
                                      std::map<std::string, L::Rect, std::less<>>& picture_offsets) {
  std::vector<Picture> out;
  const udm::Document& doc = ctx.styles;
  // Returns true when the walk should go on into the item's children, and false when the item was
  // taken as a picture or left out because it lies outside its containing shape.
  auto visit = [&](const pugi::xml_node& f) {
    auto graphic = L::placed_graphic_info(f);
    if (!graphic) return true;
    std::string id = self_of(f);
    std::array<double, 2> size = L::inner_anchor_size(f).value_or(std::array<double, 2>{0, 0});
    // The item whose coordinates the boxes are measured in: normally the object's parent, so the
    // object's own transform counts. In a group that is mirrored and nothing else, members are
    // measured in the group itself.
    pugi::xml_node r = element.parent() ? element.parent() : element;
    if (group_flag && f != element) r = element;
    udm::ImageRef img;
    // The frame's points, read once for its box, its picture geometry and its shape test.
    const L::ItemPaths frame_paths = L::read_item_paths(f);
    std::optional<L::Rect> frame_box;
    if (frame_paths.geometry) frame_box = L::path_geometry_bounds(frame_paths, L::accumulated_transform(f, r));

    // The geometry decides how much of the crop can be carried. An upright, unflipped crop is
    // stored with the picture; the other kinds either have none to apply or give a diagnostic.
    L::PictureGeometry geo = L::item_bounds_from_graphic(f, r, frame_paths);
    const std::string cropped_message = "anchored graphic frame " + id +
                                        " is cropped or offset inside a rotated or flipped frame (or a skewed graphic): "
                                        "the crop is not applied and the whole graphic is stretched into the frame";
    auto has_crop = [](const std::array<double, 4>& c) {
      return std::any_of(c.begin(), c.end(), [](double v) { return std::fabs(v) > 1e-6; });
    };
    switch (geo.kind) {
      case L::PictureGeometry::Kind::TurnedInFrame:
      case L::PictureGeometry::Kind::Unsupported: info(ctx, "IDML026", cropped_message); break;
      case L::PictureGeometry::Kind::None: break;
      case L::PictureGeometry::Kind::Rotated:
        if (has_crop(geo.crop)) info(ctx, "IDML026", cropped_message);
        break;
      case L::PictureGeometry::Kind::Cropped:
        if (geo.flip_h || geo.flip_v) {
          if (has_crop(geo.crop)) info(ctx, "IDML026", cropped_message);
        } else if (has_crop(geo.crop)) {
          // The crop goes with the picture's own box, stored relative to the frame: a frame at x
          // 50 with its picture box at x 60 records an offset of 10. The corner radius and the
          // outline below read this entry, so it has to be made first.
          img.crop = geo.crop;
          if (frame_box)
            picture_offsets.insert_or_assign(
                id, L::Rect{geo.box[0] - (*frame_box)[0], geo.box[1] - (*frame_box)[1], geo.box[2], geo.box[3]});
        } else if (frame_box && (geo.box[3] < (*frame_box)[3] - 0.05 || geo.box[2] < (*frame_box)[2] - 0.05)) {
          info(ctx, "IDML028", "anchored graphic frame " + id + ": the graphic is smaller than its frame; it is stretched to the frame size");
        }
        break;
    }
    if (frame_box) {
      auto off = picture_offsets.find(id);
      // The radius is worked out for the box that is written: the cropped picture's size where one
      // was recorded, else the frame's.
      double w = off != picture_offsets.end() ? off->second[2] : (*frame_box)[2];
      double h = off != picture_offsets.end() ? off->second[3] : (*frame_box)[3];
      L::CornerRadius corner = L::graphic_corner_radius(f, r, doc, w, h);
      if (corner.kind == L::CornerRadius::Kind::Radius) img.corner_radius_pt = corner.radius;
      else if (corner.kind == L::CornerRadius::Kind::Refused)
        info(ctx, "IDML032", "picture frame " + id + " has corner options that cannot clip its picture (" + corner.reason +
                                 "): the picture stays square");
    }
    // The object itself keeps a scale of 1; a nested frame takes the scale of its accumulated
    // transform, with any rotation left out.
    double sx = 1, sy = 1;
    if (f != element) {
      L::Transform t = L::accumulated_transform(f, r);
      sx = std::hypot(t[0], t[1]);
      sy = std::hypot(t[2], t[3]);
    }
    const bool shaped = L::frame_path_test(frame_paths);
    if (shaped) {
      auto off = picture_offsets.find(id);
      std::array<double, 2> offset{0, 0}, pic{size[0] * sx, size[1] * sy};
      if (off != picture_offsets.end()) offset = {off->second[0], off->second[1]}, pic = {off->second[2], off->second[3]};
      // The outline is mapped into the picture's box, so it needs the same offset and size as the
      // crop recorded above.
      img.clip = picture_outline(f, sx, sy, offset, pic);
      if (!img.clip)
        info(ctx, "IDML034", "anchored picture frame " + id +
                                 " has a non-rectangular shape (oval, polygon or curve): the picture is written as a "
                                 "rectangle, not clipped to the shape");
    }
    // Clipping by a containing shape is worked out for unscaled pictures outside a mirrored group.
    // Other pictures get their position within the object recorded instead.
    if (sx == 1 && sy == 1 && !group_flag) {
      if (frame_box) {
        L::Point centre{(*frame_box)[0] + size[0] / 2, (*frame_box)[1] + size[1] / 2};
        // The outline found above is passed in, so the resulting clip combines the frame's own
        // shape with the shape it is pasted into.
        L::FrameClip clip = L::graphic_frame_clip(f, r, doc, false, false, centre, size[0], size[1], 0,
                                                  img.clip ? &*img.clip : nullptr);
        if (clip.kind == L::FrameClip::Kind::Hidden) {
          info(ctx, "IDML038", "anchored picture frame " + id +
                                   " pasted into another shape lies wholly outside that shape; InDesign does not draw "
                                   "it and it is left out");
          return false;
        }
        if (clip.kind == L::FrameClip::Kind::Unsupported) {
          info(ctx, "IDML039", "anchored picture frame " + id +
                                   " pasted into another shape is clipped to its own frame only: the shape and the "
                                   "frame are both concave or have several paths");
        } else if (clip.kind == L::FrameClip::Kind::Clipped) {
          L::Rect box{0, 0, size[0], size[1]};
          if (auto t = L::crop_to_clip(box, img.crop, false, false, clip.paths)) {
            img.crop = t->crop;
            // The size shrinks to the part left visible. This must come before the corner test
            // below, which compares the clip with the new size, and before the width and height
            // are stored.
            size = {t->box[2], t->box[3]};
            picture_offsets.insert_or_assign(id, t->box);
            bool rect = t->clip.size() == 1;
            if (rect) {
              std::vector<L::Point> pts;
              for (const udm::PathPoint& p : t->clip[0].points) pts.push_back(p.anchor);
              rect = L::points_at_rect_corners(pts, size[0], size[1]);
            }
            // A single path that runs through the corners of the remaining box cuts nothing more
            // away, so the picture is written without a clip.
            if (rect) img.clip.reset();
            else img.clip = std::move(t->clip);
          }
        }
      }
    } else if (frame_box) {
      if (auto outer = L::item_path_bounds(element, r))
        picture_offsets.try_emplace(id, L::Rect{(*frame_box)[0] - (*outer)[0], (*frame_box)[1] - (*outer)[1],
                                                (*frame_box)[2], (*frame_box)[3]});
    }
    img.link = graphic->link;
    img.file_name = link_file_name(graphic->link);
    img.vector = graphic->kind != "raster";
    img.width_pt = size[0];
    img.height_pt = size[1];
    // The frame's attributes and style chain, shared by the readers below.
    const L::StyledItem styled(f, doc);
    L::ItemBlending blending = L::item_opacity_blend(styled);
    img.opacity_pct = blending.opacity_pct;
    img.blend_mode = blending.blend;
    L::read_graphic_facts(f, img);
    img.stroke = L::read_stroke_basics(styled);
    out.push_back({std::move(img), id});
    // The walk doesn't enter a frame taken as a picture, so its contents aren't collected a second
    // time.
    return false;
  };
  // When the object is itself a picture frame, its descendants aren't searched. Its own visibility
  // isn't tested here: the caller returns for a hidden object before this call.
  if (!visit(element)) return out;
  L::visit_descendants(element, [&](const pugi::xml_node& n) {
    if (hidden(ctx, n)) return false;
    return visit(n);
  });
  return out;
}

}  // namespace

void read_anchored_object(StoryContext& ctx, const pugi::xml_node& element, const ParagraphContext* paragraph,
                          const CharacterContext* character) {
  pugi::xml_node math;
  L::visit_descendants(element, [&](const pugi::xml_node& n) {
    // The first math object in the walk wins; this guard keeps later ones from replacing it.
    if (math) return false;
    if (is_named(n, "MathObject")) math = n;
    return !math;
  });
  if (math) {
    read_math_object(ctx, element, math, paragraph, character);
    return;
  }
  const udm::Document& doc = ctx.styles;
  std::string self_id = self_of(element);
  // The object takes one character of the story even when it is hidden, so the step comes before
  // the visibility test. It comes after the math branch, which handles the position of a hidden
  // equation itself.
  ctx.char_offset = ctx.char_offset == UINT32_MAX ? UINT32_MAX : ctx.char_offset + 1;
  std::optional<udm::AnchorSettings> settings = L::read_anchored_object_setting(element, doc);
  std::string anchored_position = settings ? settings->anchored_position : std::string("InlinePosition");
  if (hidden(ctx, element)) return;

  // Counts effects that aren't carried over, keyed by their description. Hidden members are
  // counted too, because the walk below doesn't test visibility; a hidden object itself has
  // already returned.
  auto tally = [&](const pugi::xml_node& n) {
    for (std::string& d : L::uncarried_effects(n, doc)) ++ctx.diagnostics.uncarried_effects[std::move(d)];
  };
  if (L::is_page_item_element(element)) tally(element);
  L::for_each_descendant(element, [&](const pugi::xml_node& n) {
    if (L::is_page_item_element(n)) tally(n);
  });

  // Stories shown by text frames and text paths inside the object, in document order.
  std::vector<std::string> nested_stories;
  std::unordered_map<std::string, std::string> story_frames;
  if (is_named(element, "TextFrame"))
    if (auto story = attr(element, "ParentStory")) {
      nested_stories.emplace_back(*story);
      story_frames.emplace(std::string(*story), self_id);
    }
  L::visit_descendants(element, [&](const pugi::xml_node& n) {
    if (hidden(ctx, n)) return false;
    if (is_named(n, "TextFrame") || is_named(n, "TextPath"))
      if (auto story = attr(n, "ParentStory")) {
        // A story's first frame is kept; `story_frames` holds every story taken so far.
        std::string id(*story);
        // A story threaded through several frames of the object is listed once, under the first of
        // them. The id is copied into the map before it is moved into the list.
        if (story_frames.try_emplace(id, self_of(n)).second) nested_stories.push_back(std::move(id));
      }
    return true;
  });

  L::PlacementTables tables;
  bool is_group = is_named(element, "Group");
  if (is_group) {
    L::TransformFlags own = L::transform_flags(element);
    // True for a group that is mirrored without being turned or skewed. It has to be set before
    // the pictures are collected, because it selects the coordinates they are measured in.
    tables.side_switch = own.flipped && !own.rotated && !own.skewed;
  }
  // Fills tables.frame_boxes as a side effect. The frame reader sees that map and the group
  // placement through fctx, so both steps come before the first read_anchored_frame call.
  std::vector<Picture> pictures = collect_pictures(ctx, element, tables.side_switch, tables.frame_boxes);
  if (is_group) place_group_members(ctx, element, tables);

  L::AnchoredFrameContext fctx{element, doc, {}, "InlinePosition", "?", {}, nullptr};
  fctx.own_size = element_size(element);
  fctx.anchored_position = anchored_position;
  fctx.self_id = self_id;
  fctx.wrap = L::read_text_wrap(element);
  // The context keeps pointers to locals of this function, here and for the settings, the first
  // frames and the outline cache, so it must not outlive the call.
  fctx.tables = &tables;
  fctx.anchor_setting = &settings;

  auto frame_item = [&](udm::FrameContent frame) {
    udm::content::Frame c;
    c.id = self_id;
    c.anchored_position = anchored_position;
    // Picture and story are copied out before the frame is moved, since the move leaves them
    // unspecified.
    c.picture = frame.image;
    c.story = frame.story;
    c.frame = std::move(frame);
    return c;
  };
  // Reached after the visibility test, so a hidden object doesn't start a paragraph. The reference
  // is held until the runs are pushed at the end, so nothing in between may add paragraphs to the
  // same container.
  ParagraphBuilder& p = ensure_paragraph(ctx, paragraph);

  // An object without stories or pictures becomes one run that holds all its drawn shapes, instead
  // of one run per member.
  if (nested_stories.empty() && pictures.empty()) {
    std::vector<udm::VectorShape> shapes;
    pugi::xml_node boundary = element.parent() ? element.parent() : element;
    if (is_named(element, "Oval") || is_named(element, "Polygon") || is_named(element, "Rectangle") ||
        is_named(element, "GraphicLine"))
      if (auto s = L::read_vector_shape(element, boundary, doc)) shapes.push_back(std::move(*s));
    for (udm::VectorShape& s : L::member_shapes(element, doc)) shapes.push_back(std::move(s));
    if (shapes.empty())
      info(ctx, "IDML011", "anchored <" + std::string(support::local_name(element)) + " " + self_id +
                               "> has no text, image or readable path geometry; skipped");
    udm::FrameContent frame = L::read_anchored_frame(2, std::nullopt, std::nullopt, std::nullopt, fctx);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool any = false;
    for (const udm::VectorShape& s : shapes)
      for (const udm::ShapePath& path : s.paths)
        for (L::Point q : udm::path_bound_points(path)) {
          any = true;
          x0 = std::fmin(x0, q[0]), y0 = std::fmin(y0, q[1]), x1 = std::fmax(x1, q[0]), y1 = std::fmax(y1, q[1]);
        }
    // The size is taken from the shapes' own bounds; without any points the reader's size stays.
    if (any) frame.size = {x1 - x0, y1 - y0};
    frame.shapes = std::move(shapes);
    p.runs.push_back(frame_run(frame_item(std::move(frame)), character));
    return;
  }

  // Runs come in the document order of the frames that make them.
  std::unordered_map<std::string, uint64_t> order;
  uint64_t next = 0;
  // Numbers items in document order. Items without a Self are passed over, and a repeated Self
  // keeps the later number.
  auto number = [&](const pugi::xml_node& n) {
    if (auto s = attr(n, "Self")) order.insert_or_assign(std::string(*s), next++);
  };
  number(element);
  L::for_each_descendant(element, number);
  auto key_of = [&](const std::string& self) {
    auto it = order.find(self);
    // An unknown or empty id sorts behind every numbered frame. That includes the "?" which
    // self_of gives to an item without a Self.
    return it == order.end() || self.empty() ? std::numeric_limits<uint64_t>::max() : it->second;
  };
  std::vector<std::pair<uint64_t, udm::TextRun>> candidates;
  for (Picture& pic : pictures) {
    udm::FrameContent frame = L::read_anchored_frame(1, pic.image, std::nullopt, pic.frame, fctx);
    candidates.emplace_back(key_of(pic.frame), frame_run(frame_item(std::move(frame)), character));
  }
  const std::unordered_map<std::string, pugi::xml_node> first_frames =
      nested_stories.empty() ? std::unordered_map<std::string, pugi::xml_node>() : L::first_story_frames(element);
  fctx.story_frames = &first_frames;
  // The members' outlines share their groups, up to the element's parent.
  const pugi::xml_node outline_stop = element.parent() ? element.parent() : element;
  L::AncestorCache outline_ancestors(outline_stop, doc);
  fctx.outline_ancestors = &outline_ancestors;
  for (const std::string& story : nested_stories) {
    ctx.anchored_story_ids.push_back(story);
    // Each listed story was entered in the map together with its frame, so this lookup finds an
    // existing entry and adds none.
    const std::string& frame_self = story_frames[story];
    L::AnchoredOutline outline;
    udm::FrameContent frame = L::read_anchored_frame(0, std::nullopt, story, frame_self, fctx, &outline);
    // The reader has already dealt with the outline, so it isn't read again even if no shape came
    // of it. Otherwise the geometry of the story's first frame supplies the outline below.
    if (outline.read) {
      if (outline.shape) frame.shapes = {std::move(*outline.shape)};
      candidates.emplace_back(key_of(frame_self), frame_run(frame_item(std::move(frame)), character));
      continue;
    }
    pugi::xml_node text_frame;
    if (auto found = first_frames.find(story); found != first_frames.end()) text_frame = found->second;
    if (text_frame && L::child(L::child(text_frame, "Properties"), "PathGeometry")) {
      std::optional<L::Rect> box;
      if (auto outline = L::read_vector_shape(text_frame, outline_stop, doc, box, &outline_ancestors))
        frame.shapes = {std::move(*outline)};
    }
    candidates.emplace_back(key_of(frame_self), frame_run(frame_item(std::move(frame)), character));
  }
  if (is_group) {
    L::AncestorCache member_ancestors(element, doc);  // the members share their groups
    L::visit_descendants(element, [&](const pugi::xml_node& m) {
      if (hidden(ctx, m)) return false;
      if (!(is_named(m, "Oval") || is_named(m, "Polygon") || is_named(m, "GraphicLine") || is_named(m, "Rectangle")))
        return true;
      // Picture frames already have their candidates from collect_pictures. The walk still goes on
      // inside them, as it does below a shape without readable geometry.
      if (L::placed_graphic_info(m)) return true;
      std::string member = self_of(m);
      std::optional<L::Rect> box;
      auto shape = L::read_vector_shape(m, element, doc, box, &member_ancestors);
      if (!shape) {
        info(ctx, "IDML011", "anchored group " + self_id + ": member <" + std::string(support::local_name(m)) + " " +
                                 member + "> has no readable path geometry; skipped");
        return true;
      }
      udm::FrameContent frame = L::read_anchored_frame(2, std::nullopt, std::nullopt, member, fctx);
      frame.shapes = {std::move(*shape)};
      candidates.emplace_back(key_of(member), frame_run(frame_item(std::move(frame)), character));
      return true;
    });
  }
  // Candidates were added by kind: pictures, then stories, then drawn members. Sorting by key
  // restores document order: a shape numbered 1 goes ahead of a picture numbered 4. Being stable,
  // the sort keeps the order of adding for equal keys, such as several frames without a known id.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, run] : candidates) p.runs.push_back(std::move(run));
}

}  // namespace idml::story_detail
