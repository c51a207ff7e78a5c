// The drawn page items of a spread or master spread, each placed on the pages it overlaps in
// page space: vector shapes, graphic frames with their picture geometry and effects, the fill of
// painted text frames on further pages, feathered empty frames and group drop shadows.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "internal.h"
#include "support/xml.h"

namespace idml::layout {

namespace {

// Per axis overlap, floored at 0. A box with a coordinate that is not a number overlaps
// nothing, so an item of undefined geometry is placed on no page.
std::array<double, 2> overlap(const Box4& a, const Box4& b) {
  double ox = std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]);
  double oy = std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]);
  // std::min and std::max can drop a NaN depending on argument order, so the differences above
  // cannot be relied on to show one.
  for (double v : a) if (std::isnan(v)) return {0, 0};
  for (double v : b) if (std::isnan(v)) return {0, 0};
  return {ox > 0 ? ox : 0, oy > 0 ? oy : 0};
}

// Of the candidates (in page order), the one of largest overlap, the later on equal areas.
const PageRecord* largest_overlap(const std::vector<const PageRecord*>& candidates, const Box4& box) {
  const PageRecord* best = nullptr;
  double best_area = 0;
  for (const PageRecord* p : candidates) {
    auto o = overlap(p->box, box);
    double area = o[0] * o[1];
    // Only a positive area counts, so a box of zero width or height finds no page here.
    if (area > 0 && (!best || area >= best_area)) best = p, best_area = area;
  }
  return best;
}

}  // namespace

// Sorts the finite page boxes by their start on each axis, each start paired with its page index,
// so that near can cut out a range by binary search. The longest page per axis is kept because the
// lists know starts only, not ends.
PageLocator::PageLocator(const std::vector<PageRecord>& pages) : pages_(pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    const Box4& b = pages[i].box;
    if (!detail::finite_box(b)) {
      // A NaN start would break the sort order. Such pages are set aside and near returns them
      // among the candidates of every query.
      unplaced_.push_back(i);
      continue;
    }
    x_.starts.emplace_back(b[0], i);
    y_.starts.emplace_back(b[1], i);
    x_.longest = std::max(x_.longest, b[2]);
    y_.longest = std::max(y_.longest, b[3]);
  }
  std::sort(x_.starts.begin(), x_.starts.end());
  std::sort(y_.starts.begin(), y_.starts.end());
}

// Returns candidates in page order, filtered on one axis only, so callers must still measure the
// overlap. The pointers refer to elements of pages_ and are good only as long as those stay in
// place.
std::vector<const PageRecord*> PageLocator::near(const Box4& box, double reach) const {
  std::vector<const PageRecord*> out;
  // No range can be cut for a box or reach that is not finite, so all pages are candidates.
  if (!detail::finite_box(box) || !std::isfinite(reach)) {
    for (const PageRecord& p : pages_) out.push_back(&p);
    return out;
  }
  // A page within reach on an axis begins no later than the box ends, and no earlier than the
  // longest page before the box's start; a margin covers the rounding of the callers' sums.
  using Range = std::pair<std::vector<std::pair<double, size_t>>::const_iterator,
                          std::vector<std::pair<double, size_t>>::const_iterator>;
  auto range = [&](const Axis& axis, double start, double extent) -> Range {
    // A negative extent is allowed: the two ends are put in order first.
    const double low = std::min(start, start + extent), high = std::max(start, start + extent);
    const double margin = reach + 1e-9 * (std::fabs(low) + std::fabs(high) + axis.longest + reach + 1);
    // For a box from 100 to 200, a longest page of 800 and reach 0, starts from about -700 to 200
    // qualify. A page starting at -700 can still touch 100 if it is the longest one; the margin
    // here is about 0.0000011.
    const double from = low - axis.longest - margin, to = high + margin;
    auto first = std::lower_bound(axis.starts.begin(), axis.starts.end(), from,
                                  [](const std::pair<double, size_t>& s, double v) { return s.first < v; });
    auto last = std::upper_bound(first, axis.starts.end(), to,
                                 [](double v, const std::pair<double, size_t>& s) { return v < s.first; });
    return {first, last};
  };
  Range across = range(x_, box[0], box[2]), down = range(y_, box[1], box[3]);
  // Either axis alone gives a complete candidate set, so the shorter range is taken and the other
  // is left unchecked.
  const Range& fewer = across.second - across.first <= down.second - down.first ? across : down;
  std::vector<size_t> found(unplaced_);
  for (auto it = fewer.first; it != fewer.second; ++it) found.push_back(it->second);
  // The range is in order of position with the unplaced pages in front. Sorting by index restores
  // page order, on which largest_overlap relies for its choice between equal areas.
  std::sort(found.begin(), found.end());
  out.reserve(found.size());
  for (size_t i : found) out.push_back(&pages_[i]);
  return out;
}

const PageRecord* largest_overlap_page(const PageLocator& pages, const Box4& box) {
  return largest_overlap(pages.near(box, 0), box);
}

// The home page is the one of largest overlap and is listed however thin that overlap is. Another
// page needs at least 1.0 on both axes, so an item reaching 0.4 over onto the facing page is not
// repeated there. The result is empty when no page overlaps at all.
std::vector<const PageRecord*> pages_overlapped(const PageLocator& pages, const Box4& box) {
  std::vector<const PageRecord*> out;
  const std::vector<const PageRecord*> candidates = pages.near(box, 0);
  const PageRecord* home = largest_overlap(candidates, box);
  if (!home) return out;
  for (const PageRecord* p : candidates) {
    auto o = overlap(p->box, box);
    if (p->index == home->index || (o[0] >= 1.0 && o[1] >= 1.0)) out.push_back(p);
  }
  return out;
}

// Copies the shape and subtracts the page's origin from whatever is held in spread coordinates:
// path points, clip paths and the translation of gradient and feather transforms. A new field of
// VectorShape with spread coordinates has to be moved here too, or it stays behind on pages whose
// origin is not zero.
udm::VectorShape shape_on_page(const udm::VectorShape& shape, const PageRecord& page) {
  udm::VectorShape s = shape;
  s.page_index = page.index;
  const double ox = page.box[0], oy = page.box[1];
  auto move_paths = [&](std::vector<udm::ShapePath>& paths) {
    for (udm::ShapePath& path : paths)
      for (udm::PathPoint& p : path.points)
        for (Point* q : {&p.anchor, &p.left, &p.right}) (*q)[0] -= ox, (*q)[1] -= oy;
  };
  move_paths(s.paths);
  for (auto& frame : s.clip) move_paths(frame);
  auto move = [&](udm::Transform& t) { t[4] -= ox, t[5] -= oy; };
  if (s.fill_gradient) move(s.fill_gradient->transform);
  if (s.feather) move(s.feather->transform);
  for (udm::GroupFeather& g : s.group_feather) move(g.feather.transform);
  return s;
}

namespace detail {

bool is_spline_item(const pugi::xml_node& e) {
  return is_named(e, "Oval") || is_named(e, "Polygon") || is_named(e, "TextFrame") || is_named(e, "Rectangle") ||
         is_named(e, "GraphicLine");
}

// Built on first use from root and doc, so both must be set before. As with the other caches here,
// a const call may write, so threads sharing an index need a lock.
AncestorCache& SpreadIndex::ancestors() const {
  if (!ancestors_) ancestors_ = std::make_unique<AncestorCache>(root, *doc);
  return *ancestors_;
}

const TextWrap& SpreadIndex::wrap(const pugi::xml_node& e) const {
  // The key is the node's identity in the parsed tree, so cached entries hold only while that tree
  // is neither changed nor freed.
  auto [it, fresh] = wraps_.try_emplace(e.internal_object());
  if (fresh) it->second = read_text_wrap(e);
  return it->second;
}

std::optional<Rect> SpreadIndex::bounds(const pugi::xml_node& item) const {
  auto [it, fresh] = boxes_.try_emplace(item.internal_object());
  // An item without geometry keeps an empty entry, so a failed lookup is remembered and not
  // repeated.
  if (fresh) {
    // Items whose paths are kept or that hold a graphic go through the cache of paths, since
    // graphic_frame asks for the same paths again. Others are measured straight from their
    // PathGeometry.
    if (kept_paths(item) || attr_is(item, "ContentType", "GraphicType")) {
      const ItemPaths& p = paths(item);
      if (p.geometry) it->second = path_geometry_bounds(p, ancestors().to_stop(item));
    } else if (pugi::xml_node geometry = child(child(item, "Properties"), "PathGeometry")) {
      it->second = path_geometry_bounds(geometry, ancestors().to_stop(item));
    }
  }
  return it->second;
}

const StyledItem& SpreadIndex::styled(const pugi::xml_node& item) const {
  // The StyledItem is constructed only when the key is new.
  return styled_.try_emplace(item.internal_object(), item, *doc).first->second;
}

const ItemPaths& SpreadIndex::paths(const pugi::xml_node& item) const {
  auto [it, fresh] = paths_.try_emplace(item.internal_object());
  if (fresh) it->second = read_item_paths(item);
  return it->second;
}

// Unites the boxes of the node itself and of spline items at any depth below it. Boxes {10, 10,
// 20, 20} and {25, 5, 10, 10} give {10, 5, 25, 25}. Nested groups add nothing of their own, and
// visibility is not looked at.
std::optional<Rect> group_member_bounds(const pugi::xml_node& group, const SpreadIndex& index) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  auto take = [&](const pugi::xml_node& e) {
    if (!is_spline_item(e)) return;
    auto b = index.bounds(e);
    if (!b) return;
    any = true;
    x0 = std::fmin(x0, (*b)[0]), y0 = std::fmin(y0, (*b)[1]);
    x1 = std::fmax(x1, (*b)[0] + (*b)[2]), y1 = std::fmax(y1, (*b)[1] + (*b)[3]);
  };
  take(group);
  for_each_descendant(group, take);
  if (!any) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

namespace {

// Whether the C string equals the text; no length is computed first.
inline bool same(const char* c, std::string_view text) {
  // A shorter C string fails at its terminating zero, so nothing beyond it is read; the final test
  // rejects a longer one.
  for (char t : text)
    if (*c++ != t) return false;
  return *c == 0;
}

// Gives the text after the last dot in lower case, without the dot: "a/b.TIF" gives "tif". A link
// without a dot gives an empty string.
std::string lower_extension(std::string_view link) {
  size_t dot = link.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(link.substr(dot + 1));
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void count(std::map<std::string, uint64_t, std::less<>>& tally, std::string_view what) {
  auto it = tally.find(what);
  if (it == tally.end()) tally.emplace(std::string(what), 1);
  else ++it->second;
}

// Holds the references shared by the passes over one spread; it owns nothing and must not outlive
// the call that made it. A null sink means shapes go straight to the result.
struct Reader {
  const pugi::xml_node& spread;
  const SpreadIndex& index;
  const PageLocator& pages;
  const LayerSet& hidden_layers;
  const udm::Document& doc;
  LayoutResult& out;
  MasterShapeSink* sink;

  bool hidden(const pugi::xml_node& e) const { return is_hidden_item(e, spread, hidden_layers); }

  void put_shape(const udm::VectorShape& shape, const PageRecord& p) {
    // With a sink, a shape it does not keep for this page is dropped. One it keeps is stored, or
    // merely counted when there is no target vector, which saves making the moved copy.
    if (!sink) out.page_shapes.push_back(shape_on_page(shape, p));
    else if (!sink->kept(shape.id, p.index)) return;
    else if (sink->into) sink->into->push_back(shape_on_page(shape, p));
    else ++sink->counted;
  }

  // Adds a painted text frame's shape to the further pages it reaches, leaving out its home page.
  // The page test comes before shape_of, so a frame on a single page never has its shape read.
  void painted_frames_across_pages() {
    for_each_indexed(index, kTextFrame, [&](const pugi::xml_node& frame) {
      if (hidden(frame)) return;
      auto box = index.bounds(frame);
      if (!box) return;
      auto list = pages_overlapped(pages, *box);
      if (list.size() < 2) return;
      auto shape = shape_of(index, frame);
      if (!shape || !shape_paints(*shape)) return;
      // Cannot be null here: the list for the same box is not empty, and pages_overlapped returns
      // pages only when it has a home page.
      const PageRecord* home = largest_overlap_page(pages, *box);
      for (const PageRecord* p : list) {
        if (p->index == home->index) continue;
        out.page_shapes.push_back(shape_on_page(*shape, *p));
        ++out.painted_frame_copies;
      }
    });
  }

  // Draws the shapes of the frames named in out.feathered_empty_frames, so that set must be filled
  // before this runs. Unlike the pass above, it includes the home page.
  void feathered_empty_frames() {
    if (out.feathered_empty_frames.empty()) return;
    for_each_indexed(index, kTextFrame, [&](const pugi::xml_node& frame) {
      auto self = attr(frame, "Self");
      if (!self || !out.feathered_empty_frames.contains(*self) || hidden(frame)) return;
      auto box = index.bounds(frame);
      auto shape = shape_of(index, frame);
      if (!box || !shape || !shape_paints(*shape)) return;
      for (const PageRecord* p : pages_overlapped(pages, *box)) out.page_shapes.push_back(shape_on_page(*shape, *p));
    });
  }

  // Collects the visible member shapes of each group that has a drop shadow and emits one
  // GroupShadow per page overlapped, with the members moved to that page. The reasons tally what
  // the member shapes cannot represent faithfully, such as text.
  void group_shadows() {
    for_each_indexed(index, kGroup, [&](const pugi::xml_node& group) {
      auto shadow = read_drop_shadow(group, doc);
      if (!shadow || hidden(group)) return;
      std::vector<udm::VectorShape> members;
      std::map<std::string, uint64_t, std::less<>> reasons;
      for_each_descendant(group, [&](const pugi::xml_node& m) {
        if (!is_spline_item(m) || hidden(m)) return;
        auto shape = shape_of(index, m);
        if (!shape) return;
        // The member serves here only as a caster of the group's shadow, so its own shadow is
        // taken off.
        shape->drop_shadow.reset();
        if (is_named(m, "TextFrame")) {
          count(reasons, "text");
        } else if (auto g = placed_graphic_info(m)) {
          std::string ext = lower_extension(g->link);
          if (ext == "jpg" || ext == "tif" || ext == "bmp" || ext == "jpeg" || ext == "tiff") {
            // An opaque picture casts the shadow of its whole frame.
            shape->fill.reset();
            shape->fill_gradient.reset();
            shape->fill_tint.reset();
            // The frame's own fill is replaced whatever it was, so a picture in an unfilled frame
            // still casts a solid shadow.
            shape->fill_rgb = udm::Rgb{0, 0, 0};
          } else {
            count(reasons, "graphic with possible transparency");
          }
        }
        members.push_back(std::move(*shape));
      });
      auto box = group_member_bounds(group, index);
      if (!box || members.empty()) return;
      for (const PageRecord* p : pages_overlapped(pages, *box)) {
        udm::GroupShadow gs;
        gs.id = std::string(attr(group, "Self").value_or(""));
        for (const udm::VectorShape& m : members) gs.members.push_back(shape_on_page(m, *p));
        gs.shadow = *shadow;
        gs.page_index = p->index;
        gs.reasons = reasons;
        out.group_shadows.push_back(std::move(gs));
      }
    });
  }

  // Handles items without a placed graphic. A plain text item is left alone, but one with a
  // TextPath goes on, is kept out of the count and is drawn only if its shape paints something.
  void shape_item(const pugi::xml_node& item) {
    bool text_path = static_cast<bool>(child(item, "TextPath"));
    if (!text_path && attr_is(item, "ContentType", "TextType")) return;
    if (!text_path) ++out.vector_shapes_omitted;
    if (hidden(item)) return;  // its shape is not read
    std::optional<Rect> box;
    auto shape = read_vector_shape(item, spread, doc, box, &index.ancestors(), &index.styled(item));
    if (text_path && shape && !shape_paints(*shape)) shape.reset();
    if (!shape || !box) return;
    // The box is grown because a straight horizontal or vertical line has no area, and
    // largest_overlap would give it no page.
    for (const PageRecord* p : pages_overlapped(pages, grown(*box, 0.5))) put_shape(*shape, *p);
  }

  // Turns a frame with a graphic into one PlacedItem per page. The order matters: geometry sets
  // box, flips and rotation, the clip is computed from these and may shrink box, and the feathers,
  // corner radius and final size then use the resulting box.
  void graphic_frame(const pugi::xml_node& frame, const PlacedGraphic& graphic) {
    if (hidden(frame)) return;
    auto frame_box = index.bounds(frame);
    if (!frame_box) return;
    const bool raster = graphic.kind == "raster";
    PlacedItem item;
    item.id = std::string(attr(frame, "Self").value_or(""));
    item.link = graphic.link;
    item.kind = graphic.kind;
    udm::ImageRef& img = item.image;

    Rect box = *frame_box;
    // box is the picture's own rectangle before rotation, while cover is the area it occupies on
    // the spread. Pages are chosen by cover.
    Rect cover = box;
    bool upright = true;
    const ItemPaths& frame_paths = index.paths(frame);
    PictureGeometry geo = item_bounds_from_graphic(frame, spread, frame_paths);
    auto take_crop = [&](const std::array<double, 4>& c) {
      // Crop values up to 0.000001 are treated as rounding, and img.crop stays unset unless one is
      // larger.
      if (std::any_of(c.begin(), c.end(), [](double v) { return v > 1e-6; })) img.crop = c;
    };
    switch (geo.kind) {
      case PictureGeometry::Kind::None: break;
      case PictureGeometry::Kind::Cropped:
        box = cover = geo.box;
        img.flip_h = geo.flip_h;
        img.flip_v = geo.flip_v;
        take_crop(geo.crop);
        break;
      case PictureGeometry::Kind::Rotated:
        // The rectangle is laid unrotated around the centre: centre (100, 80) with 60 by 40 gives
        // {70, 60, 60, 40}. The rotation is carried separately.
        box = {geo.centre[0] - geo.width / 2, geo.centre[1] - geo.height / 2, geo.width, geo.height};
        img.rotation_deg = geo.rotation_deg;
        img.flip_h = geo.flip_h;
        cover = geo.cover;
        take_crop(geo.crop);
        break;
      case PictureGeometry::Kind::TurnedInFrame:
      case PictureGeometry::Kind::Unsupported: {
        pugi::xml_node g = graphic_child(frame);
        pugi::xml_node gb;
        visit_descendants(g, [&](const pugi::xml_node& n) {
          // The first GraphicBounds found wins; later ones do not replace it.
          if (!gb && is_named(n, "GraphicBounds")) gb = n;
          return !gb;
        });
        Transform f = accumulated_transform(frame, spread);
        Transform gt = item_transform(g);
        Transform c = compose(gt, f);
        // The graphic's transform is made relative to the corner of the frame's box, the same
        // origin that the item's bbox carries.
        c[4] -= box[0], c[5] -= box[1];
        bool warp = geo.kind == PictureGeometry::Kind::TurnedInFrame || is_skewed(f[0], f[1], f[2], f[3]) ||
                    is_skewed(gt[0], gt[1], gt[2], gt[3]) || is_skewed(c[0], c[1], c[2], c[3]);
        // Without GraphicBounds there is no source rectangle to warp, and without skew or turning
        // no warp is called for. Either way the picture keeps the frame's whole box and is
        // counted.
        if (warp && gb) {
          img.warp = udm::PictureWarp{{attr_f64(gb, "Left"), attr_f64(gb, "Top"), attr_f64(gb, "Right"), attr_f64(gb, "Bottom")}, c};
          upright = false;
        } else {
          ++out.crop_not_applied_count;
        }
        break;
      }
    }
    const Point centre{box[0] + box[2] / 2, box[1] + box[3] / 2};
    auto outline = frame_clip_in_picture(frame, spread, frame_paths, img.flip_h, img.flip_v, centre, box[2], box[3],
                                         img.rotation_deg);
    FrameClip fc = graphic_frame_clip(frame, spread, doc, img.flip_h, img.flip_v, centre, box[2], box[3],
                                      img.rotation_deg, outline ? &*outline : nullptr);
    switch (fc.kind) {
      // Nothing of the picture shows, so it leaves before any item is placed and is not counted as
      // off page.
      case FrameClip::Kind::Hidden: ++out.outside_clip_count; return;
      case FrameClip::Kind::Unsupported:
        ++out.own_frame_clip_count;
        // When the clip cannot be worked out, the frame's own outline is used if there is one.
        if (outline) img.clip = std::move(*outline);
        break;
      case FrameClip::Kind::Clipped:
        img.clip = std::move(fc.paths);
        // Only an unrotated, unwarped picture can trade part of its clip for a smaller box and
        // crop, because its edges are parallel to the box. cover must follow the new box, or pages
        // would be chosen by the old one.
        if (img.rotation_deg == 0 && upright)
          if (auto t = crop_to_clip(box, img.crop, img.flip_h, img.flip_v, *img.clip)) {
            img.crop = t->crop;
            box = t->box;
            cover = box;
            img.clip = std::move(t->clip);
          }
        break;
      case FrameClip::Kind::Unchanged:
        if (outline) img.clip = std::move(*outline);
        break;
    }

    // Gradient feathers of the frame and of the graphic, in picture space.
    pugi::xml_node g = graphic_child(frame);
    auto f1 = picture_gradient_feather(frame, spread, box);
    auto f2 = g ? picture_gradient_feather(g, spread, box) : std::nullopt;
    std::optional<udm::GradientFeather> feather;
    if (f1 && f2) {
      // The frame's feather comes first and the graphic's hangs on it as next, so both are carried
      // in one value.
      f1->next = std::make_unique<udm::GradientFeather>(std::move(*f2));
      feather = std::move(f1);
    } else if (f1) {
      feather = std::move(f1);
    } else if (f2) {
      feather = std::move(f2);
    }
    const bool plain_geometry = geo.kind == PictureGeometry::Kind::None || geo.kind == PictureGeometry::Kind::Cropped ||
                                geo.kind == PictureGeometry::Kind::Rotated;
    if (feather) {
      // Each refusal below is tallied and the feather dropped, while the picture itself is still
      // placed.
      if (!raster) {
        count(out.feather_tally, "gradient feather on a vector or PDF graphic");
        feather.reset();
      } else if (!plain_geometry || !upright) {
        count(out.feather_tally, "gradient feather on a skewed graphic frame or a graphic rotated in its frame");
        feather.reset();
      } else if (img.rotation_deg == 0 && !img.flip_h && !img.flip_v) {
        // kept as it is
      } else if (feather->start && (!feather->next || feather->next->start)) {
        feather = feather_to_picture_space(std::move(*feather), img.flip_h, img.flip_v, box[2], box[3], img.rotation_deg);
      } else {
        count(out.feather_tally, "gradient feather without a start point on a rotated or flipped graphic frame");
        feather.reset();
      }
    }
    const EffectSettings frame_fx = effect_settings(frame);
    if (auto d = read_directional_feather(frame_fx)) {
      double turn = std::fmod(img.rotation_deg, 360.0);
      // std::fmod keeps the sign, so -90 becomes 270 and is refused below, while 720 becomes 0 and
      // passes. Flips do not matter to this test.
      if (turn < 0) turn += 360;
      if (raster && plain_geometry && upright && turn < 0.01) img.directional_feather = d;
      else count(out.feather_tally, "directional feather on a rotated, skewed or vector graphic");
    }
    Transform frame_m = accumulated_transform(frame, spread);
    if (auto s = read_inner_shadow(frame_fx, frame_m)) {
      if (raster && plain_geometry && upright) {
        double r = img.rotation_deg * 0.017453292519943295;
        double dx = s->offset[0], dy = s->offset[1];
        // The offset is turned back by the picture's rotation, because it will be turned along
        // with the picture: at 90 degrees (4, 0) becomes (0, -4). The flips are undone after that,
        // so flip_v makes it (0, 4).
        double x = dx * std::cos(r) + dy * std::sin(r), y = -dx * std::sin(r) + dy * std::cos(r);
        s->offset = {img.flip_h ? -x : x, img.flip_v ? -y : y};
        img.inner_shadow = std::move(s);
      } else {
        count(out.feather_tally, "inner shadow on a skewed or vector graphic");
      }
    }
    CornerRadius corner = graphic_corner_radius(frame, spread, doc, box[2], box[3]);
    if (corner.kind == CornerRadius::Kind::Radius) img.corner_radius_pt = corner.radius;
    else if (corner.kind == CornerRadius::Kind::Refused) out.corner_refusals.push_back({item.id, corner.reason});
    // The frame's attributes and style chain, shared by the readers below.
    const StyledItem styled(frame, doc);
    ItemBlending blending = item_opacity_blend(styled);
    item.translucent = blending.translucent;
    img.opacity_pct = blending.opacity_pct;
    img.blend_mode = blending.blend;

    auto list = pages_overlapped(pages, cover);
    if (list.empty()) {
      ++out.off_page_graphic_count;
      return;
    }
    // Only a frame with a fill swatch keeps its shape (a gradient fill is a fill swatch too), so
    // the shape is read only for those.
    std::optional<udm::VectorShape> fill;
    if (swatch_ref(frame, doc, "FillColor")) fill = shape_of(index, frame);
    if (fill && !fill->fill && !fill->fill_gradient) fill.reset();
    if (fill) {
      // The image carries the stroke and drop shadow itself, so the fill shape behind it must not
      // bring them a second time.
      fill->stroke.reset();
      fill->drop_shadow.reset();
      fill->stroke_weight_pt = 0;
    }
    if (feather) {
      const Rect& fb = *frame_box;
      // The bounds are those of the whole frame seen from the box's corner, which clipping may
      // have moved. A frame {100, 100, 200, 150} with a box starting at (120, 110) gives {-20,
      // -10, 180, 140}.
      feather->bounds = {fb[0] - box[0], fb[1] - box[1], fb[0] - box[0] + fb[2], fb[1] - box[1] + fb[3]};
    }
    img.feather = std::move(feather);
    img.drop_shadow = read_drop_shadow(styled);
    read_graphic_facts(frame, img);
    img.stroke = read_stroke_basics(styled);
    img.vector = !raster;
    img.link = graphic.link;
    img.width_pt = box[2];
    img.height_pt = box[3];
    for (const PageRecord* p : list) {
      // The fill goes through put_shape and so obeys the sink; the placed item is added to the
      // result whether there is a sink or not.
      if (fill) put_shape(*fill, *p);
      PlacedItem copy = item;
      copy.page_index = p->index;
      copy.page_name = p->name;
      copy.cover_box = on_page(cover, *p);
      copy.bbox = on_page(box, *p);
      out.placed_items.push_back(std::move(copy));
    }
  }

  // placed_graphic_info of the indexed item at `at`. The graphics below it are the indexed ones
  // that follow it in document order, up to the first entry outside it.
  std::optional<PlacedGraphic> placed_graphic_at(size_t at) const {
    const pugi::xml_node& frame = index.nodes[at].node;
    if (!attr_is(frame, "ContentType", "GraphicType")) return std::nullopt;
    for (size_t i = at + 1; i < index.nodes.size(); ++i) {
      const IndexEntry& entry = index.nodes[i];
      pugi::xml_node a = entry.node.parent();
      while (a && a != frame) a = a.parent();
      // Descendants directly follow their ancestor in document order, so the first entry whose
      // parent chain misses the frame ends its subtree.
      if (!a) break;
      if (entry.kind & kGraphic)
        if (auto g = placed_graphic_of(entry.node)) return g;
    }
    return std::nullopt;
  }

  // Visits the spline items in document order and sends each to exactly one of two readers, so no
  // item is handled both as a picture frame and as a plain shape.
  void shapes_and_graphics() {
    for (size_t i = 0; i < index.nodes.size(); ++i) {
      if (!(index.nodes[i].kind & kSplineShapes)) continue;
      const pugi::xml_node& item = index.nodes[i].node;
      if (auto g = placed_graphic_at(i)) graphic_frame(item, *g);
      else shape_item(item);
    }
  }
};

}  // namespace

namespace {

// The index kind of an element's local name; one pass over the qualified name, then a switch
// on the length so that most names are told apart without a comparison.
uint16_t kind_of(const char* qualified) {
  // The prefix up to the last colon is skipped, so "x:Oval" counts as "Oval". A name added to the
  // switch must stand under its exact length, or it is never compared.
  const char* local = qualified;
  const char* c = qualified;
  for (; *c; ++c)
    if (*c == ':') local = c + 1;
  const std::string_view n(local, static_cast<size_t>(c - local));
  switch (n.size()) {
    case 3: return n == "PDF" || n == "EPS" || n == "WMF" ? kGraphic : kOther;
    case 4:
      if (n == "Oval") return kOval;
      if (n == "Page") return kPage;
      return n == "PICT" ? kGraphic : kOther;
    case 5:
      if (n == "Group") return kGroup;
      return n == "Image" ? kGraphic : kOther;
    case 6: return n == "Button" ? kButton : kOther;
    case 7: return n == "Polygon" ? kPolygon : kOther;
    case 8: return n == "TextPath" ? kTextPath : kOther;
    case 9:
      if (n == "TextFrame") return kTextFrame;
      return n == "Rectangle" ? kRectangle : kOther;
    case 11: return n == "GraphicLine" ? kGraphicLine : kOther;
    case 12: return n == "ImportedPage" ? kGraphic : kOther;
    case 16: return n == "EndnoteTextFrame" ? kEndnoteFrame : kOther;
    case 19: return n == "TransparencySetting" ? kTransparency : kOther;
    default: return kOther;
  }
}

}  // namespace

// Lists the elements the passes look up, in document order, which placed_graphic_at depends on.
// The index keeps a pointer to doc and views into attribute text, so both doc and the parsed tree
// must outlive it.
SpreadIndex index_spread(const pugi::xml_node& spread, const udm::Document& doc) {
  SpreadIndex index;
  index.root = spread;
  index.doc = &doc;
  for_each_descendant(spread, [&](const pugi::xml_node& e) {
    IndexEntry entry;
    entry.node = e;
    entry.kind = kind_of(e.name());
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
      const char* an = a.name();
      // The first Self wins if the attribute is repeated. For ItemTransform only its presence is
      // noted, not its value.
      if (an[0] == 'S' && !entry.self && same(an, "Self")) entry.self = std::string_view(a.value());
      else if (an[0] == 'I') {
        if (same(an, "ItemTransform")) entry.has_transform = true;
        else if (!entry.layer && same(an, "ItemLayer")) entry.layer = std::string_view(a.value());
      }
    }
    // An element of no known kind is still kept if it has a Self or an ItemTransform; an ItemLayer
    // alone is not enough.
    if (entry.kind != kOther || entry.self || entry.has_transform) index.nodes.push_back(entry);
  });
  return index;
}

void read_page_item(const pugi::xml_node& spread, const SpreadIndex& index, const PageLocator& pages,
                    const LayerSet& hidden_layers, const udm::Document& doc, LayoutResult& out, MasterShapeSink* sink) {
  Reader r{spread, index, pages, hidden_layers, doc, out, sink};
  // A master spread gets only the last pass. The first three write straight to the result without
  // asking the sink, and on other spreads their page shapes precede those of the last pass.
  if (!is_named(spread, "MasterSpread")) {
    r.painted_frames_across_pages();
    r.feathered_empty_frames();
    r.group_shadows();
  }
  r.shapes_and_graphics();
}

}  // namespace detail

}  // namespace idml::layout
