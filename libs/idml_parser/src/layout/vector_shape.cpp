// Page items as vector shapes: outline with corner effects, clip frames, fill and stroke,
// gradient fill, dashes, caps and joins, opacity, blend mode, effects and labels; and the stroke
// of a frame that holds a placed graphic.
#include <algorithm>
#include <cmath>

#include "idml/page_items.h"
#include "support/xml.h"
#include "support/numbers.h"

namespace idml::layout {

// The name after the slash is not checked, so a bare "Gradient/" also counts.
bool is_gradient_ref(std::string_view ref) { return ref.size() >= 9 && ref.starts_with("Gradient/"); }

// A stroke colour alone does not paint: vector_shape stores a weight of 0 when no usable weight
// was found.
bool shape_paints(const udm::VectorShape& s) {
  return s.fill || s.fill_gradient || (s.stroke && s.stroke_weight_pt > 0);
}

namespace {

// Absent, empty and "Swatch/None" all become nullopt, so callers need only test whether a swatch
// is present.
std::optional<std::string> swatch_of(const StyledItem& item, std::string_view name) {
  auto s = item.text(name);
  if (!s || s->empty() || *s == "Swatch/None") return std::nullopt;
  return std::string(*s);
}

}  // namespace

std::optional<std::string> swatch_ref(const pugi::xml_node& e, const udm::Document& doc, std::string_view name) {
  return swatch_of(StyledItem(e, doc), name);
}

// The first pair whose Key is "Label" decides. If it has no Value the search ends with nothing,
// even when a later pair has one. Without Properties or Label the loop does not run.
std::optional<std::string> read_label_pairs(const pugi::xml_node& e) {
  pugi::xml_node label = child(child(e, "Properties"), "Label");
  for (pugi::xml_node kv = label.first_child(); kv; kv = kv.next_sibling()) {
    if (!is_named(kv, "KeyValuePair") || !attr_is(kv, "Key", "Label")) continue;
    auto v = attr(kv, "Value");
    if (!v) return std::nullopt;
    return std::string(*v);
  }
  return std::nullopt;
}

// Built-in names are tried first, then the document's own styles. Nullopt means no dash pattern
// was found.
std::optional<udm::StrokeDash> read_stroke_dash(std::string_view type, const std::vector<double>& dash_gap,
                                                double weight,
                                                const std::map<std::string, udm::StrokeDash, std::less<>>& styles) {
  constexpr std::string_view kPrefix = "StrokeStyle/$ID/";
  std::string_view name = type.starts_with(kPrefix) ? type.substr(kPrefix.size()) : type;
  // The floor of 0.01 keeps the patterns below from shrinking to zero length for a zero, negative
  // or NaN weight.
  double w = std::fmax(weight, 0.01);
  if (name == "Dashed") {
    // The item's own dash list needs at least two lengths and one above 0, so {0, 0} gives no
    // dash. Its lengths are used as they stand, not multiplied by the weight.
    bool positive = std::any_of(dash_gap.begin(), dash_gap.end(), [](double d) { return d > 0; });
    if (dash_gap.size() >= 2 && positive) return udm::StrokeDash{dash_gap, false};
    return std::nullopt;
  }
  // The four built-in patterns grow with the weight. At weight 2 they are {0, 6}, {0, 4}, {6, 4}
  // and {8, 8}.
  if (name == "Canned Dotted") return udm::StrokeDash{{0, 3 * w}, true};
  if (name == "Japanese Dots") return udm::StrokeDash{{0, 2 * w}, true};
  if (name == "Canned Dashed 3x2") return udm::StrokeDash{{3 * w, 2 * w}, false};
  if (name == "Canned Dashed 4x4") return udm::StrokeDash{{4 * w, 4 * w}, false};
  // A style may be keyed by the name without the prefix or by the full reference, so both are
  // tried.
  auto it = styles.find(name);
  if (it == styles.end()) it = styles.find(type);
  if (it == styles.end()) return std::nullopt;
  return it->second;
}

namespace {

// Accepts a list written as text, a single number, or a list of values. List entries that are not
// numbers are dropped, so the result can be shorter than the list.
std::vector<double> number_values(const std::optional<udm::PropertyValue>& v) {
  std::vector<double> out;
  if (!v) return out;
  if (const std::string* s = v->as_string()) return parse_f64_list(*s);
  if (const double* d = v->as_number()) return {*d};
  if (const auto* list = v->as_list())
    for (const udm::PropertyValue& item : *list)
      if (auto d = item.as_f64()) out.push_back(*d);
  return out;
}

std::optional<std::string> text_of(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

std::optional<udm::VectorShape> read_vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                  const udm::Document& doc) {
  std::optional<Rect> box;
  return read_vector_shape(item, stop, doc, box);
}

// Composes the node's transform with those of its ancestors up to, but not including, stop_. Each
// result is stored by node, so siblings reuse their parent's product. The keys are the nodes'
// internal pointers, so the cache must not outlive the XML document or a change to its transforms.
Transform AncestorCache::to_stop(const pugi::xml_node& e) {
  if (!e || e == stop_ || e.type() != pugi::node_element) return udm::kIdentity;
  auto it = transforms_.find(e.internal_object());
  if (it != transforms_.end()) return it->second;
  Transform t = compose(own_transform(e).value_or(udm::kIdentity), to_stop(e.parent()));
  transforms_.emplace(e.internal_object(), t);
  return t;
}

const std::optional<Transform>& AncestorCache::own_transform(const pugi::xml_node& e) {
  // The empty entry is inserted first, so a missing ItemTransform is remembered too and not looked
  // up again. An unreadable one is stored as identity.
  auto [it, fresh] = own_transforms_.try_emplace(e.internal_object());
  if (fresh)
    if (auto v = attr(e, "ItemTransform")) it->second = parse_transform(*v).value_or(udm::kIdentity);
  return it->second;
}

// Walks outwards and composes step by step, reusing only the cached own transforms. to_stop groups
// the same product from the outside in, so the two can differ in the last digits.
Transform AncestorCache::accumulated(const pugi::xml_node& e) {
  Transform m = own_transform(e).value_or(udm::kIdentity);
  for (pugi::xml_node a = e.parent(); a && a != stop_; a = a.parent()) {
    if (a.type() != pugi::node_element) continue;
    if (const std::optional<Transform>& t = own_transform(a)) m = compose(m, *t);
  }
  return m;
}

// Works out a group's facts on the first request and keeps them, since vector_shape asks again for
// each shape inside the group.
const AncestorCache::GroupFacts& AncestorCache::group(const pugi::xml_node& g) {
  auto [it, fresh] = groups_.try_emplace(g.internal_object());
  if (fresh) {
    // The group's TransparencySetting, found once for its opacity and its feather.
    const EffectSettings fx = effect_settings(g);
    // With a TransparencySetting the opacity is taken from it, a missing or unreadable one
    // counting as 100. Without one, item_opacity decides.
    if (fx.transparency) {
      auto v = fx.blending ? attr(fx.blending, "Opacity") : std::nullopt;
      it->second.opacity = v ? support::parse_decimal(*v, true).value_or(100) : 100;
    } else {
      it->second.opacity = item_opacity(StyledItem(g, doc_));
    }
    // A group has no path points of its own to measure here, so the feather is read with an empty
    // box.
    it->second.feather = read_gradient_feather(fx, udm::Box{0, 0, 0, 0}, to_stop(g));
    it->second.label = read_label_pairs(g);
  }
  return it->second;
}

// An item without a blend mode is stored as such, so it is not examined again.
const std::optional<std::string>& AncestorCache::blend(const pugi::xml_node& e) {
  auto [it, fresh] = blends_.try_emplace(e.internal_object());
  if (fresh) it->second = item_blend_mode(e, doc_);
  return it->second;
}

namespace {

// read_vector_shape, from the item's points read already or (item_paths null) read here as the
// paths are walked.
std::optional<udm::VectorShape> vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                             const udm::Document& doc, std::optional<Rect>& geometry_box,
                                             AncestorCache* ancestors, const ItemPaths* item_paths,
                                             const StyledItem* gathered) {
  // Cleared first and set only once the outline has been read, so the caller gets a box exactly
  // when a shape is returned.
  geometry_box.reset();
  const pugi::xml_node geometry = item_paths ? item_paths->geometry : child(child(item, "Properties"), "PathGeometry");
  if (!geometry || !geometry.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; }))
    return std::nullopt;

  udm::VectorShape s;
  std::optional<StyledItem> own_settings;
  // Uses the settings the caller has gathered, or else builds them in own_settings, which keeps
  // them alive for the whole function.
  const StyledItem& styled = gathered ? *gathered : own_settings.emplace(item, doc);
  Transform m = ancestors ? ancestors->own_transform(item).value_or(udm::kIdentity) : item_transform(item);
  s.opacity_pct = item_opacity(styled);
  // With a cache the ancestors' transforms are added here in one step, and the walk below must not
  // add them again. Without a cache the walk composes them one by one.
  if (ancestors) m = compose(m, ancestors->to_stop(item.parent()));
  for (pugi::xml_node a = item.parent(); a && a != stop; a = a.parent()) {
    if (a.type() != pugi::node_element) continue;
    if (!ancestors)
      if (auto v = attr(a, "ItemTransform")) m = compose(m, parse_transform(*v).value_or(udm::kIdentity));
    if (!is_named(a, "Group")) continue;
    std::string id(attr(a, "Self").value_or(""));
    // The outermost group the shape belongs to (the walk goes outwards): its members are drawn
    // together.
    if (!id.empty()) s.group_id = id;
    if (ancestors) {
      const AncestorCache::GroupFacts& g = ancestors->group(a);
      if (g.opacity < 100) s.group_opacity.push_back({id, g.opacity});
      if (g.feather) s.group_feather.push_back({*g.feather, id});
      // Each labelled group overwrites the one before, so the outermost label wins.
      if (g.label) s.group_label = g.label;
      continue;
    }
    if (double pct = item_opacity(a, doc); pct < 100) s.group_opacity.push_back({id, pct});
    if (auto f = read_gradient_feather(a, udm::Box{0, 0, 0, 0}, accumulated_transform(a, stop)))
      s.group_feather.push_back({std::move(*f), id});
    if (auto label = read_label_pairs(a)) s.group_label = std::move(label);
  }
  // The walk collected the groups from the inside out. After the reversal the outermost comes
  // first: for B inside A, the order B, A becomes A, B.
  std::reverse(s.group_opacity.begin(), s.group_opacity.end());
  std::reverse(s.group_feather.begin(), s.group_feather.end());

  std::vector<std::vector<double>> raw;
  double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
  bool any_raw = false;
  // Adds a point to the path; false when it has no anchor (the item then has no shape).
  auto add_point = [&](const PathPointAttrs& a, udm::ShapePath& path, std::vector<std::vector<double>>& path_raw) {
    // The false return makes both callers below give up the whole item, not just this point.
    if (!a.anchor) return false;
    const Point raw_anchor = *a.anchor;
    Point anchor = transform_point(m, raw_anchor);
    udm::PathPoint p;
    p.anchor = anchor;
    // A missing handle falls back to the anchor. When both handles of a segment do so, it is
    // treated as straight when the box is measured.
    p.left = a.left ? transform_point(m, *a.left) : anchor;
    p.right = a.right ? transform_point(m, *a.right) : anchor;
    path.points.push_back(p);
    // This box is kept in the item's own coordinates, before m is applied; the gradient feather is
    // read with it further down.
    bx0 = std::fmin(bx0, raw_anchor[0]), by0 = std::fmin(by0, raw_anchor[1]);
    bx1 = std::fmax(bx1, raw_anchor[0]), by1 = std::fmax(by1, raw_anchor[1]);
    any_raw = true;
    path_raw.push_back({raw_anchor[0], raw_anchor[1]});
    return true;
  };
  auto add_path = [&](udm::ShapePath& path, std::vector<std::vector<double>>& path_raw, bool open) {
    // Empty paths are dropped, so each stored path has at least one point and the n - 1 for open
    // paths below cannot wrap around.
    if (path.points.empty()) return;
    path.open = open;
    s.paths.push_back(std::move(path));
    raw = std::move(path_raw);
  };
  if (item_paths) {
    for (const GeometryPath& g : item_paths->paths) {
      // Keeps to the same paths as the other branch, which visits only direct children of
      // PathGeometry.
      if (!g.direct) continue;
      udm::ShapePath path;
      std::vector<std::vector<double>> path_raw;
      for (const PathPointAttrs& a : g.points)
        if (!add_point(a, path, path_raw)) return std::nullopt;
      add_path(path, path_raw, g.open);
    }
  } else {
    for (pugi::xml_node g = geometry.first_child(); g; g = g.next_sibling()) {
      if (!is_named(g, "GeometryPathType")) continue;
      udm::ShapePath path;
      std::vector<std::vector<double>> path_raw;
      bool bad = false;
      for_each_descendant(g, [&](const pugi::xml_node& pt) {
        // The walk carries on after a failure, so the flag turns the remaining visits into no-ops.
        if (!bad && is_named(pt, "PathPointType")) bad = !add_point(read_path_point(pt), path, path_raw);
      });
      if (bad) return std::nullopt;
      add_path(path, path_raw, attr_is(g, "PathOpen", "true"));
    }
  }
  if (s.paths.empty()) return std::nullopt;
  {
    // The tight box of the outline, curve extremes included.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    std::vector<Point> extra;
    auto add = [&](Point p) {
      x0 = std::fmin(x0, p[0]), y0 = std::fmin(y0, p[1]);
      x1 = std::fmax(x1, p[0]), y1 = std::fmax(y1, p[1]);
    };
    for (const udm::ShapePath& path : s.paths) {
      size_t n = path.points.size();
      for (const udm::PathPoint& p : path.points) add(p.anchor);
      // A closed path has one more segment, from its last point back to its first, which the
      // modulo below provides. An open path with one point has none.
      size_t segments = path.open ? n - 1 : n;
      for (size_t i = 0; i < segments; ++i) {
        const udm::PathPoint& a = path.points[i];
        const udm::PathPoint& b = path.points[(i + 1) % n];
        // A segment with both handles on their anchors is straight and cannot reach beyond them,
        // so its extremes are not computed.
        if (a.right == a.anchor && b.left == b.anchor) continue;
        extra.clear();
        cubic_extrema(a.anchor, a.right, b.left, b.anchor, extra);
        for (Point q : extra) add(q);
      }
    }
    // Measured on the transformed points, before the sideways shift at the end of the function;
    // that shift does not change the box.
    geometry_box = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  corner_options_of_item(styled, m, s.paths, raw);

  s.fill = swatch_of(styled, "FillColor");
  s.stroke = swatch_of(styled, "StrokeColor");
  s.fill_tint = object_style_tint(styled, "Fill");
  s.stroke_tint = object_style_tint(styled, "Stroke");
  // Gradients are noted as unsupported on both fill and stroke, but only the fill's geometry is
  // kept as well, in fill_gradient.
  if (s.fill && is_gradient_ref(*s.fill)) s.unsupported.emplace_back("gradient_fill");
  if (s.stroke && is_gradient_ref(*s.stroke)) s.unsupported.emplace_back("gradient_stroke");
  if (s.fill && is_gradient_ref(*s.fill)) {
    udm::GradientFill g;
    g.swatch = *s.fill;
    // A missing coordinate counts as 0, so "12" gives {12, 0}. The start stays in the item's own
    // coordinates, and m is stored beside it to map it.
    std::vector<double> start = parse_f64_list(attr(item, "GradientFillStart").value_or("0 0"));
    g.start = {start.size() > 0 ? start[0] : 0.0, start.size() > 1 ? start[1] : 0.0};
    g.length = attr_f64(item, "GradientFillLength");
    g.angle_deg = attr_f64(item, "GradientFillAngle");
    g.transform = m;
    s.fill_gradient = std::move(g);
    if (attr_f64(item, "GradientFillHiliteLength") != 0) s.unsupported.emplace_back("gradient_hilite");
  }

  // The effects live in the item's TransparencySetting; most items have none.
  const EffectSettings& fx = styled.effects();
  const bool effects = static_cast<bool>(fx.transparency);
  udm::Box raw_box = any_raw ? udm::Box{bx0, by0, bx1, by1} : udm::Box{0, 0, 0, 0};
  // Without a TransparencySetting these feathers and the inner effects below stay unset. The drop
  // shadow and blend mode are read regardless.
  if (effects) {
    s.feather = read_gradient_feather(fx, raw_box, m);
    s.basic_feather = read_basic_feather(fx);
    s.directional_feather = read_directional_feather(fx);
  }

  // A solid type is left unset, which also skips the dash look-up below.
  if (auto t = text_of(styled.text("StrokeType")); t && !t->empty() && !t->ends_with("/Solid")) s.stroke_type = std::move(t);
  // The weight stays 0 without a stroke colour or a readable weight. NaN is kept out because it
  // would spread into the point shift below.
  double w = 0;
  if (s.stroke)
    if (auto d = styled.number("StrokeWeight"); d && !std::isnan(*d)) w = *d;
  if (s.stroke_type && w > 0)
    s.stroke_dash = read_stroke_dash(*s.stroke_type, number_values(styled.value("StrokeDashAndGap")), w, doc.stroke_styles);
  if (s.stroke_dash)
    if (auto gap = styled.text("GapColor"); gap && !gap->empty() && *gap != "Swatch/None")
      s.unsupported.emplace_back("stroke_gap_color");

  s.clip = read_clip_paths(item, stop, doc);

  if (auto j = styled.text("EndJoin")) {
    if (*j == "RoundEndJoin") s.line_join = "Round";
    else if (*j == "BevelEndJoin") s.line_join = "Bevel";
  }
  if (auto c = styled.text("EndCap")) {
    if (*c == "RoundEndCap") s.line_cap = "Round";
    else if (*c == "ProjectingEndCap") s.line_cap = "Projecting";
  }
  // A limit within 1e-9 of 4 is treated as the default and left unset.
  if (auto d = styled.number("MiterLimit"); d && std::fabs(*d - 4) > 1e-9) s.miter_limit = d;
  if (auto a = styled.text("StrokeAlignment"); a && (*a == "InsideAlignment" || *a == "OutsideAlignment"))
    s.stroke_alignment = std::string(*a);

  s.id = std::string(attr(item, "Self").value_or(""));
  s.kind = std::string(support::local_name(item));
  s.label = read_label_pairs(item);
  if (effects) {
    s.inner_shadow = keep_drawn_inner_effect(read_inner_shadow(fx, m), item, styled);
    s.inner_glow = keep_drawn_inner_effect(read_inner_glow(fx), item, styled);
  }
  s.drop_shadow = read_drop_shadow(styled);
  s.stroke_weight_pt = w;
  s.blend_mode = item_blend_mode(styled);
  // Without a blend mode of its own, the shape takes that of the nearest enclosing oval, group,
  // polygon or rectangle that has one.
  if (!s.blend_mode) {
    if (ancestors) {
      for (pugi::xml_node a = item.parent(); a && a != stop; a = a.parent())
        if (is_named(a, "Oval") || is_named(a, "Group") || is_named(a, "Polygon") || is_named(a, "Rectangle"))
          if (const auto& b = ancestors->blend(a)) {
            s.blend_mode = b;
            break;
          }
    } else {
      s.blend_mode = inherited_blend_mode(std::nullopt, item, stop, doc);
    }
  }

  // A centred stroke stands in for an inside or outside stroke of an open outline: the path
  // moves sideways by half the weight.
  bool all_open = std::all_of(s.paths.begin(), s.paths.end(), [](const udm::ShapePath& p) { return p.open; });
  // One closed path is enough to keep the alignment for the whole shape. When all are open, the
  // alignment is cleared, since the shift below takes its place.
  if (w > 0 && all_open) {
    std::optional<std::string> alignment = std::move(s.stroke_alignment);
    s.stroke_alignment.reset();
    if (alignment) {
      double sign = *alignment == "InsideAlignment" ? 1.0 : -1.0;
      // A mirroring transform swaps the two sides of the path, so the direction of the shift is
      // swapped with it.
      if (determinant(m) < 0) sign = -sign;
      for (udm::ShapePath& path : s.paths) {
        // The anchors are copied before any point moves, so each direction is measured on the
        // original outline rather than on shifted neighbours.
        std::vector<Point> anchors;
        for (const udm::PathPoint& p : path.points) anchors.push_back(p.anchor);
        size_t n = anchors.size();
        for (size_t i = 0; i < n; ++i) {
          // The direction at a point runs from its previous to its next neighbour; an end point
          // stands in for its missing one. For an inside stroke of weight 4 from (0, 0) to (10,
          // 0), dx is 10 and k is 0.2, so both points move by (0, 2), half the weight.
          Point a = anchors[std::min(i + 1, n - 1)], b = anchors[i == 0 ? 0 : i - 1];
          double dx = a[0] - b[0], dy = a[1] - b[1];
          double len = std::hypot(dx, dy);
          // With neighbours that coincide, or a path of one point, there is no direction, and the
          // division below would be by zero. Such a point stays where it is.
          if (!(len >= 1e-9)) continue;
          double k = sign * w / 2 / len;
          double ox = -dy * k, oy = dx * k;
          // The handles move with their anchor, so the curve keeps its tangent there.
          for (Point* q : {&path.points[i].anchor, &path.points[i].left, &path.points[i].right}) (*q)[0] += ox, (*q)[1] += oy;
        }
      }
    }
  }
  return s;
}

}  // namespace

std::optional<udm::VectorShape> read_vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                  const udm::Document& doc, std::optional<Rect>& geometry_box,
                                                  AncestorCache* ancestors, const StyledItem* styled) {
  return vector_shape(item, stop, doc, geometry_box, ancestors, nullptr, styled);
}

std::optional<udm::VectorShape> read_vector_shape(const pugi::xml_node& item, const pugi::xml_node& stop,
                                                  const udm::Document& doc, std::optional<Rect>& geometry_box,
                                                  AncestorCache* ancestors, const ItemPaths& item_paths,
                                                  const StyledItem* styled) {
  return vector_shape(item, stop, doc, geometry_box, ancestors, &item_paths, styled);
}

std::optional<udm::FrameStroke> read_stroke_basics(const pugi::xml_node& e, const udm::Document& doc) {
  return read_stroke_basics(StyledItem(e, doc));
}

// Gives a stroke only for a plain swatch with a weight above 0; gradient colours, missing weights
// and NaN give nothing. Unlike in vector_shape, the alignment is filled in as "CenterAlignment"
// when absent.
std::optional<udm::FrameStroke> read_stroke_basics(const StyledItem& item) {
  auto color = item.text("StrokeColor");
  if (!color || color->empty() || *color == "Swatch/None" || is_gradient_ref(*color)) return std::nullopt;
  auto w = item.number("StrokeWeight");
  if (!w || !(*w > 0)) return std::nullopt;
  udm::FrameStroke s;
  s.swatch = std::string(*color);
  s.weight_pt = *w;
  s.alignment = text_of(item.text("StrokeAlignment")).value_or("CenterAlignment");
  s.tint_pct = object_style_tint(item, "Stroke");
  return s;
}

}  // namespace idml::layout
