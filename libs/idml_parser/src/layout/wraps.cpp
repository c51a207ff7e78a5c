// Per spread: the survey of effects the output does not reproduce, item order and layers, the
// order of wrapping items, the outlines of shape-following wraps and the floating objects.
#include <algorithm>
#include <cmath>

#include "../package_feed.h"
#include "idml/package.h"
#include "idml/story.h"
#include "internal.h"
#include "support/unicode.h"
#include "support/xml.h"

namespace idml::layout::detail {

namespace {

// The tally's transparent comparator lets the lookup run on the view itself, so a string is built
// only the first time an effect is seen. The first sighting stores 1 and later ones add to it.
void count(std::map<std::string, uint64_t, std::less<>>& tally, std::string_view what) {
  auto it = tally.find(what);
  if (it == tally.end()) tally.emplace(std::string(what), 1);
  else ++it->second;
}

bool applied(const pugi::xml_node& e) { return attr_is(e, "Applied", "true"); }

// A parsed story with neither text nor objects.
bool tree_is_empty(const pugi::xml_document& doc) {
  // Set by the first object or visible text found; from then on the visitor returns at once and
  // does no more tests.
  bool filled = false;
  visit_descendants(doc, [&](const pugi::xml_node& e) {
    if (filled) return false;
    std::string_view n = support::local_name(e);
    if (n == "PDF" || n == "EPS" || n == "Oval" || n == "Group" || n == "Table" || n == "Image" || n == "Polygon" ||
        n == "TextFrame" || n == "Rectangle" || n == "GraphicLine") {
      filled = true;
    } else if (n == "Content") {
      // Only text and CDATA directly inside Content are looked at, and white space alone does not
      // fill a story. A Content holding just a few blanks therefore still leaves the story empty.
      for (pugi::xml_node t = e.first_child(); t; t = t.next_sibling())
        if ((t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) &&
            !support::trim_white_space(t.value()).empty())
          filled = true;
    }
    return !filled;
  });
  return !filled;
}

// A story with neither text nor objects. Unreadable parts, and those whose cells go beyond the
// limit (not parsed), count as not empty. A parse made ahead is looked at where it is, and stays
// for the story's reader.
bool story_is_empty(const PackageParts& parts, const std::string& story) {
  const std::string name = "Stories/Story_" + story + ".xml";
  bool empty = false;
  // A true result means the callback has had its look, so its answer stands and the part is not
  // read again. A parse made ahead that failed leaves the flag false, which is the same "not
  // empty" answer the path below gives.
  if (look_at_story_parsed_ahead(parts, name, [&](const support::ParsedXml& parsed, bool) {
        empty = parsed && tree_is_empty(**parsed);
      }))
    return empty;
  auto text = read_part_text(parts, name);
  // The cell limit is tested on the raw text, before the parse, so that an oversized table is
  // never turned into a tree here.
  if (!text || !*text || table_beyond_cell_limit(**text)) return false;
  auto doc = parse_part_xml(**text);
  if (!doc) return false;
  return tree_is_empty(**doc);
}

}  // namespace

// The order of the passes matters: the first fills feathered_empty_frames, and the second reads it
// to leave those frames out of the feather tally. The cache belongs to the caller and is keyed by
// story id.
void survey_spread_effects(const PackageParts& parts, const SpreadIndex& index, const udm::Document& doc,
                           std::unordered_map<std::string, bool>& empty_story_cache, LayoutResult& out) {
  // Feathered text frames whose story is empty: drawn as faded boxes.
  for_each_indexed(index, kTextFrame, [&](const pugi::xml_node& frame) {
    pugi::xml_node ts = child(frame, "TransparencySetting");
    if (!ts) return;
    pugi::xml_node gf = child(ts, "GradientFeatherSetting");
    auto hilite = attr(gf, "HiliteLength");
    // A gradient feather counts here only if its highlight length is absent or exactly the text
    // "0"; the second pass tallies any other value as a feather with highlight.
    bool gradient = gf && applied(gf) && (!hilite || *hilite == "0");
    bool directional = applied(child(ts, "DirectionalFeatherSetting"));
    if (!gradient && !directional) return;
    auto story = attr(frame, "ParentStory");
    if (!story) return;
    std::string id(*story);
    auto cached = empty_story_cache.find(id);
    // Finding out whether a story is empty can mean reading and parsing its part, so the answer is
    // kept and further feathered frames of the same story reuse it.
    if (cached == empty_story_cache.end()) cached = empty_story_cache.emplace(id, story_is_empty(parts, id)).first;
    if (cached->second) out.feathered_empty_frames.insert(std::string(attr(frame, "Self").value_or("")));
  });

  // Feathers the output does not reproduce.
  for_each_indexed(index, kTransparency, [&](const pugi::xml_node& ts) {
    pugi::xml_node owner = ts.parent();
    std::string_view p = owner.type() == pugi::node_element ? support::local_name(owner) : std::string_view();
    bool empty_frame = p == "TextFrame" && out.feathered_empty_frames.contains(attr(owner, "Self").value_or(""));
    bool spline = p == "Oval" || p == "Polygon" || p == "Rectangle" || p == "GraphicLine";
    // One TransparencySetting can hold several applied effects, and each is judged on its own, so
    // a single owner may add to more than one tally entry.
    for (pugi::xml_node s = ts.first_child(); s; s = s.next_sibling()) {
      if (s.type() != pugi::node_element || !applied(s)) continue;
      std::string_view name = support::local_name(s);
      if (name == "DirectionalFeatherSetting") {
        if (!spline && !empty_frame) count(out.feather_tally, "directional feather on " + std::string(p));
      } else if (name == "GradientFeatherSetting") {
        bool located = attr(s, "GradientStart") && attr(s, "Length");
        // The highlight test comes before any look at the owner, so it holds for plain shapes too.
        // A Rectangle with "0" adds nothing, while the same Rectangle with "50" is tallied.
        if (auto h = attr(s, "HiliteLength"); h && *h != "0") {
          count(out.feather_tally, "gradient feather with highlight");
        } else if (is_graphic_name(p)) {
          if (!located) count(out.feather_tally, "gradient feather on " + std::string(p) + " without a start point");
        } else if (p == "Group") {
          if (!located) {
            count(out.feather_tally, "gradient feather on Group without a start point");
          } else {
            // A Group whose feather has both start and length is tallied only if a text frame or
            // graphic lies somewhere inside it; a group of bare shapes adds nothing.
            bool content = false;
            visit_descendants(owner, [&](const pugi::xml_node& d) {
              if (content) return false;
              std::string_view dn = support::local_name(d);
              content = dn == "TextFrame" || is_graphic_name(dn);
              return !content;
            });
            if (content) count(out.feather_tally, "gradient feather on Group with text or graphics (shapes only)");
          }
        } else if (p == "TextFrame") {
          if (!empty_frame) count(out.feather_tally, "gradient feather on TextFrame");
        } else if (!spline) {
          count(out.feather_tally, "gradient feather on " + std::string(p));
        }
      }
    }
  });

  // Other effects not carried; the drop shadows of plain shapes and groups are drawn.
  for_each_indexed(index, kSplineShapes | kTextFrame | kGroup | kButton | kGraphic, [&](const pugi::xml_node& e) {
    std::string_view n = support::local_name(e);
    if (n == "WMF" || n == "PICT") return;
    // The styled item is handed over as a callable, so the index is asked for it only if the
    // effect check needs it.
    for (const std::string& d : uncarried_effects(e, [&]() -> const StyledItem& { return index.styled(e); })) {
      // These are matched by their exact wording, so the texts must stay in step with those
      // uncarried_effects returns. A drop shadow on a TextFrame or GraphicLine is not in the list
      // and is still tallied.
      if (d == "drop shadow on Polygon" || d == "drop shadow on Rectangle" || d == "drop shadow on Oval" ||
          d == "drop shadow on Group")
        continue;
      count(out.uncarried_effect_tally, d);
    }
  });
}

// The walk starts at the element itself, so its own ItemLayer wins over that of an enclosing group
// or spread. The result is empty if neither it nor an ancestor names a layer.
std::optional<std::string_view> item_layer_of(const pugi::xml_node& e) {
  for (pugi::xml_node a = e; a; a = a.parent())
    if (a.type() == pugi::node_element)
      if (auto layer = attr(a, "ItemLayer")) return layer;
  return std::nullopt;
}

void record_item_order(const pugi::xml_node& spread, const SpreadIndex& index,
                       const std::unordered_map<std::string, uint32_t>& layer_order,
                       LayoutResult& out) {
  // Dereferences self without a test, so callers must check it first, as both calls below do.
  auto take = [&](std::optional<std::string_view> self, std::optional<std::string_view> layer) {
    // Positions start at 1 and grow with the size of the map, so numbering carries on from entries
    // already in the result. The minimum keeps the cast to 32 bits from wrapping round to small
    // numbers.
    uint32_t position = static_cast<uint32_t>(std::min<size_t>(out.item_order.size() + 1, UINT32_MAX));
    out.item_order.insert_or_assign(std::string(*self), position);
    if (layer)
      if (auto it = layer_order.find(std::string(*layer)); it != layer_order.end())
        out.item_layers.insert_or_assign(std::string(*self), it->second);
  };
  // The spread is taken before its items, so it gets the lower position.
  if (attr(spread, "ItemTransform"))
    if (auto self = attr(spread, "Self")) take(self, item_layer_of(spread));
  for (const IndexEntry& e : index.nodes)
    if (e.has_transform && e.self) take(e.self, item_layer_of(e));
}

void record_wrap_order(const SpreadIndex& index, const udm::Document& doc, LayoutResult& out) {
  // Only elements with a TextWrapPreference child can wrap.
  std::vector<uint8_t> wraps(index.nodes.size(), 0);
  bool any = false;
  for (size_t i = 0; i < index.nodes.size(); ++i) {
    const IndexEntry& e = index.nodes[i];
    if (!e.self || !child(e.node, "TextWrapPreference")) continue;
    wraps[i] = index.wrap(e.node).mode != 0;
    any = any || wraps[i];
  }
  // If nothing on the spread wraps, the result stays as it was; not even text frames are given a
  // position.
  if (!any) return;
  for (size_t i = 0; i < index.nodes.size(); ++i) {
    const IndexEntry& entry = index.nodes[i];
    if (!entry.self) continue;
    const pugi::xml_node& e = entry.node;
    const std::optional<std::string_view>& self = entry.self;
    bool frame = entry.kind == kTextFrame;
    // Text frames are numbered even when they do not wrap, so that they share one sequence with
    // the wrapping items. A wrapping Rectangle, a TextFrame and an Oval without wrap, in that
    // order, get 1, 2 and no position.
    if (!frame && !wraps[i]) continue;
    uint32_t position = static_cast<uint32_t>(std::min<size_t>(out.wrap_order.size() + 1, UINT32_MAX));
    out.wrap_order.insert_or_assign(std::string(*self), position);
    if (frame && frame_ignores_wrap(index.styled(e))) out.text_wraps.wrap_exempt_frames.insert(std::string(*self));
  }
}

namespace {

// A wrapped graphic frame's picture: its box (spread space) and its picture record; none when
// the frame lies wholly outside a shape it is pasted into.
struct FloatingPicture {
  // Left, top, width and height, in that order.
  Rect box{};
  udm::ImageRef image;
};

// Works in three steps: choose the box, crop and flips from the picture's geometry, then settle
// the clip, then fill in the facts that depend on the final box. Counters in the result record
// what could not be carried over.
std::optional<FloatingPicture> floating_picture(const pugi::xml_node& e, const pugi::xml_node& spread,
                                                const ItemPaths& paths, const udm::Document& doc,
                                                const PlacedGraphic& graphic, const Rect& item_box, LayoutResult& out) {
  FloatingPicture fp;
  fp.box = item_box;
  udm::ImageRef& img = fp.image;
  auto centre_of = [](const Rect& b) { return Point{b[0] + b[2] / 2, b[1] + b[3] / 2}; };
  std::optional<std::vector<udm::ShapePath>> outline;
  bool counted = false;
  PictureGeometry geo = item_bounds_from_graphic(e, spread, paths);
  auto any_crop = [](const std::array<double, 4>& c) {
    // Crop values within a millionth of zero are taken as rounding noise, not as a crop.
    return std::any_of(c.begin(), c.end(), [](double v) { return std::fabs(v) > 1e-6; });
  };
  if (geo.kind == PictureGeometry::Kind::Cropped) {
    // Box and flips are set before the outline is asked for, since the outline is worked out
    // relative to them.
    fp.box = geo.box;
    img.flip_h = geo.flip_h;
    img.flip_v = geo.flip_v;
    if (any_crop(geo.crop)) img.crop = geo.crop;
    outline = frame_clip_in_picture(e, spread, paths, img.flip_h, img.flip_v, centre_of(fp.box), fp.box[2], fp.box[3], 0);
  } else if (geo.kind == PictureGeometry::Kind::None ||
             (geo.kind == PictureGeometry::Kind::Rotated && !any_crop(geo.crop))) {
    outline = frame_clip_in_picture(e, spread, paths, false, false, centre_of(item_box), item_box[2], item_box[3], 0);
  } else {
    // Reached, for example, by a rotated picture that is also cropped. It keeps the item's box,
    // goes out without crop or clip, and skips the clip step below through the flag.
    ++out.crop_not_applied_count;
    counted = true;
  }
  if (!outline && frame_path_test(paths)) ++out.nonrect_wrap_count;
  if (!counted) {
    FrameClip fc = graphic_frame_clip(e, spread, doc, img.flip_h, img.flip_v, centre_of(fp.box), fp.box[2], fp.box[3], 0,
                                      outline ? &*outline : nullptr);
    switch (fc.kind) {
      // Returning nothing makes floating_object drop the item altogether, though counters raised
      // up to here remain.
      case FrameClip::Kind::Hidden: ++out.outside_clip_count; return std::nullopt;
      case FrameClip::Kind::Unsupported:
        ++out.own_frame_clip_count;
        // The clip that could not be worked out is replaced by the frame's own outline, if there
        // is one.
        if (outline) img.clip = std::move(*outline);
        break;
      case FrameClip::Kind::Clipped:
        img.clip = std::move(fc.paths);
        // Cutting the picture down to its clip can change box, crop and clip at once. The three
        // describe the same picture, so they are replaced together.
        if (auto t = crop_to_clip(fp.box, img.crop, img.flip_h, img.flip_v, *img.clip)) {
          img.crop = t->crop;
          fp.box = t->box;
          img.clip = std::move(t->clip);
        }
        break;
      case FrameClip::Kind::Unchanged:
        if (outline) img.clip = std::move(*outline);
        break;
    }
  }
  img.link = graphic.link;
  img.file_name = link_file_name(graphic.link);
  img.vector = graphic.kind != "raster";
  // Must follow the clip step, because the box may have shrunk there; the width and height stored
  // below rely on the same order.
  CornerRadius corner = graphic_corner_radius(e, spread, doc, fp.box[2], fp.box[3]);
  if (corner.kind == CornerRadius::Kind::Radius) img.corner_radius_pt = corner.radius;
  const StyledItem styled(e, doc);
  ItemBlending blending = item_opacity_blend(styled);
  img.opacity_pct = blending.opacity_pct;
  img.blend_mode = blending.blend;
  read_graphic_facts(e, img);
  img.stroke = read_stroke_basics(styled);
  img.width_pt = fp.box[2];
  img.height_pt = fp.box[3];
  return fp;
}

void floating_object(const pugi::xml_node& e, const pugi::xml_node& spread, const SpreadIndex& index,
                     const PageLocator& pages,
                     const LayerSet& hidden_layers, const udm::Document& doc, std::string_view part,
                     std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out, const TextWrap& w) {
  if (w.mode == 0) return;
  std::string id(attr(e, "Self").value_or(""));
  if (is_hidden_item(e, spread, hidden_layers) || out.override_ids.contains(id)) return;
  auto box = index.bounds(e);
  // A group without bounds of its own falls back to those worked out from its members.
  if (!box && is_named(e, "Group")) box = group_member_bounds(e, index);
  if (!box) return;
  const PageRecord* page = largest_overlap_page(pages, *box);
  if (!page) {
    push_diag_string(diags, udm::Severity::Info, "IDML019",
                     "wrapped object " + id + " lies off every page; not listed as a floating object", std::string(part));
    return;
  }
  // An object touching several pages is counted but still listed once, on the page it overlaps
  // most.
  if (pages_overlapped(pages, *box).size() >= 2) ++out.multi_page_count;
  udm::FrameContent f;
  Rect object_box = *box;
  // The offsets run top, left, bottom, right, while a box runs left, top, width, height; index 0
  // here thus belongs with index 1 of a box.
  std::array<double, 4> offsets{w.offset_top, w.offset_left, w.offset_bottom, w.offset_right};
  if (is_named(e, "TextFrame")) {
    f.kind = 0;
    if (auto story = attr(e, "ParentStory")) f.story = std::string(*story);
    udm::TextFramePrefs prefs = read_text_frame_preferences(e, doc);
    if (!is_plain_inline_frame(prefs)) f.text_frame = std::move(prefs);
  } else if (auto graphic = placed_graphic_info(e)) {
    f.kind = 1;
    auto picture = floating_picture(e, spread, index.paths(e), doc, *graphic, *box, out);
    if (!picture) return;
    const Rect& p = picture->box;
    const Rect& i = *box;
    // The wrap boundary stays where the item's box and offsets put it.
    offsets[0] += p[1] - i[1];
    offsets[1] += p[0] - i[0];
    // With an item box of 0, 0, 100, 50, a picture box of 10, 5, 60, 40 and zero offsets, top
    // grows by 5, left by 10, bottom by 50 - 45 = 5 and right by 100 - 70 = 30. A picture reaching
    // beyond the item lowers the offsets instead.
    offsets[2] += (i[1] + i[3]) - (p[1] + p[3]);
    offsets[3] += (i[0] + i[2]) - (p[0] + p[2]);
    object_box = p;
    f.image = std::move(picture->image);
  } else {
    f.kind = 2;
  }
  // Positions are stored relative to the page's corner: an object at 700 on a page starting at 612
  // gets x = 88.
  f.x = object_box[0] - page->box[0];
  f.y = object_box[1] - page->box[1];
  f.page = page->index;
  f.size = {object_box[2], object_box[3]};
  f.id = std::move(id);
  f.wrap_side = w.side;
  f.wrap_offsets = offsets;
  f.wrap_mode = w.mode;
  out.floating_objects.push_back(std::move(f));
}

}  // namespace

void collect_wrap_shapes(const pugi::xml_node& spread, const SpreadIndex& index, const PageLocator& pages,
                         const LayerSet& hidden_layers, const udm::Document& doc, std::string_view part,
                         std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out) {
  for_each_indexed(index, kTextFrame | kSplineShapes | kGroup, [&](const pugi::xml_node& e) {
    bool frame = is_named(e, "TextFrame");
    const TextWrap& own = index.wrap(e);
    std::optional<TextWrap> used;
    // An item without a wrap of its own takes that of its first graphic child, in any mode but 0.
    // Later graphics are not looked at, even if the first has no wrap.
    if (own.mode == 0) {
      for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !is_graphic_name(support::local_name(c))) continue;
        if (TextWrap g = read_text_wrap(c); g.mode != 0) used = std::move(g);
        break;
      }
    } else if (own.mode == 2) {
      // Only mode 2 yields an outline from the item's own wrap; items with other modes still reach
      // floating_object below.
      used = own;
    }
    if (used && !frame && !is_hidden_item(e, spread, hidden_layers)) {
      auto bounds = index.bounds(e);
      auto shape = bounds ? shape_of(index, e) : std::nullopt;
      // Bounds can be dereferenced here because a shape is only asked for once they exist.
      const PageRecord* page = shape ? largest_overlap_page(pages, *bounds) : nullptr;
      if (page) {
        udm::WrapOutline o;
        o.item = std::string(attr(e, "Self").value_or(""));
        o.paths = std::move(shape->paths);
        // The anchor and both handles of every point move by the same page offset; shifting the
        // anchors alone would bend the curves.
        for (udm::ShapePath& p : o.paths)
          for (udm::PathPoint& pt : p.points)
            for (Point* q : {&pt.anchor, &pt.left, &pt.right}) (*q)[0] -= page->box[0], (*q)[1] -= page->box[1];
        o.page_index = page->index;
        o.offset_top = used->offset_top;
        o.offset_left = used->offset_left;
        o.offset_bottom = used->offset_bottom;
        o.offset_right = used->offset_right;
        out.text_wraps.outlines.push_back(std::move(o));
      }
    }
    // Gets the item's own wrap, not the one taken from a graphic child. An item whose wrap sits
    // only on its graphic can thus give an outline but no floating object.
    floating_object(e, spread, index, pages, hidden_layers, doc, part, diags, out, own);
  });
}

}  // namespace idml::layout::detail
