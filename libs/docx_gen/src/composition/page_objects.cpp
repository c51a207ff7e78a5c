// The page-level objects of a section as the writers find them: placed pictures and text frames,
// the objects anchored in runs, groups, and the plain boxes drawn behind text frames.
#include "docx/composition/page_objects.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "docx/composition/compose.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx {

// Entries that as_f64 can't read as numbers are dropped without leaving a gap, so the result can
// be shorter than the input. A caller that relies on positions, such as ext_bbox, has to check the
// length afterwards.
std::vector<double> collect_numbers(const std::vector<udm::PropertyValue>& values) {
  std::vector<double> out;
  for (const udm::PropertyValue& v : values)
    if (auto d = v.as_f64()) out.push_back(*d);
  return out;
}

// The page index is read as a double and truncated to an integer. A missing key and a value that
// is no number both give an empty result, which the callers take to mean that the object has no
// place on a page.
std::optional<uint64_t> ext_page_index(const udm::PropertyMap& ext) {
  const udm::PropertyValue* v = ext.get("page_index");
  auto d = v ? v->as_f64() : std::nullopt;
  if (!d) return std::nullopt;
  return support::truncate_to<uint64_t>(*d);
}

// Reads the box as the four numbers x, y, width, height, in that order. Code that works with
// corners has to add width and height to the origin itself.
std::optional<udm::Box> ext_bbox(const udm::PropertyMap& ext) {
  const udm::PropertyValue* v = ext.get("bbox");
  const udm::PropertyValue::List* list = v ? v->as_list() : nullptr;
  if (!list || list->size() != 4) return std::nullopt;
  std::vector<double> n = collect_numbers(*list);
  // The list had four entries, but collect_numbers drops the non-numeric ones: four entries with
  // one text among them arrive here as three numbers, and the box is refused instead of being read
  // with shifted values.
  if (n.size() != 4) return std::nullopt;
  return udm::Box{n[0], n[1], n[2], n[3]};
}

// Gives the page and box of a picture that stands on the page by itself. One that carries a
// "frame" or "anchored_in" key is left out whatever the value of that key, and so is one that
// lacks either the page index or a usable box.
std::optional<std::pair<uint64_t, udm::Box>> page_placed_box(const udm::Block& block) {
  if (!block.image()) return std::nullopt;
  const udm::PropertyMap& ext = block.meta().ext;
  if (ext.contains("frame") || ext.contains("anchored_in")) return std::nullopt;
  auto page = ext_page_index(ext);
  auto box = ext_bbox(ext);
  if (!page || !box) return std::nullopt;
  return std::pair{*page, *box};
}

// Stores positions in the block list, in ascending order, instead of pointers or copies. The index
// therefore fits only the list it was built from, and has to be rebuilt when blocks are inserted,
// removed or reordered.
FrameBlockIndex::FrameBlockIndex(const std::vector<udm::Block>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const udm::Block& b = blocks[i];
    // Blocks with an "anchored_in" text are left out, so a lookup by story or picture name never
    // returns them.
    if (b.meta().ext.text("anchored_in")) continue;
    if ((b.paragraph() || b.table()) && b.meta().story) by_story_[*b.meta().story].push_back(i);
    else if (b.image()) by_picture_[b.image()->name].push_back(i);
  }
}

// An object with a story is looked up among paragraphs and tables by that story, and one without
// is looked up among pictures by its own id, which is matched against the picture's name.
const std::vector<size_t>& FrameBlockIndex::of(const udm::FrameContent& object) const {
  // The function returns a reference, so the empty answer must outlive the call; a local vector
  // would leave the caller with a dangling one.
  static const std::vector<size_t> kNone;
  const auto& index = object.story ? by_story_ : by_picture_;
  auto it = index.find(object.story ? *object.story : object.id);
  return it == index.end() ? kNone : it->second;
}

namespace {

// The frame name, page index and box are needed together: if one is missing there is no FrameBox
// at all, which lets collect_frame_boxes go on looking in a later block.
std::optional<FrameBox> frame_box_of(const udm::PropertyMap& ext) {
  auto id = ext.text("frame");
  auto page = ext_page_index(ext);
  auto box = ext_bbox(ext);
  if (!id || !page || !box) return std::nullopt;
  return FrameBox{std::string(*id), *page, *box};
}

// Whether box g (corners) covers at least half of the frame box f's area.
bool covers_half(const udm::Box& g, const FrameBox& f) {
  // The two boxes use different forms: g holds left, top, right and bottom, while f.bbox holds x,
  // y, width and height.
  const auto& [x, y, w, h] = f.bbox;
  double ow = std::min(g[2], x + w) - std::max(g[0], x);
  double oh = std::min(g[3], y + h) - std::max(g[1], y);
  // Both overlaps are tested for sign first, because two negative ones would multiply to a
  // positive area. For a frame of 100 by 20, an overlap of 50 by 20 gives 1000 against a limit of
  // 1000 and counts as covering.
  return ow > 0 && oh > 0 && ow * oh >= 0.5 * w * h;
}

bool painted_fill(const udm::VectorShape& s) { return s.fill || s.fill_gradient; }

// Tells whether a shape can be shown as a simple box without loss. The answer doesn't decide
// whether the shape is used; it only feeds the approximated flag of the record.
bool plain_rectangle(const udm::VectorShape& s) {
  if (s.kind != "Rectangle" || s.fill_gradient || s.stroke_dash || s.stroke_type) return false;
  for (const udm::ShapePath& p : s.paths) {
    if (p.points.size() != 4) return false;
    // A handle that lies away from its anchor bends the edge next to it, so both handles must
    // coincide with the anchor for the sides to be straight.
    for (const udm::PathPoint& pt : p.points)
      if (pt.corner || pt.left != pt.anchor || pt.right != pt.anchor) return false;
  }
  return true;
}

}  // namespace

// The result points at objects held by the blocks, so the list must stay alive and unchanged while
// the pointers are in use. The callback returns false each time so that the walk goes through to
// the end.
std::vector<const udm::FrameContent*> collect_anchored_shapes(const std::vector<udm::Block>& blocks) {
  std::vector<const udm::FrameContent*> out;
  walk_anchored(blocks, [&](const udm::content::Frame&, const udm::FrameContent& f) {
    if (f.kind == 2 && !f.shapes.empty()) out.push_back(&f);
    return false;
  });
  return out;
}

// Adds to the caller's map without clearing it, so calls for several block lists accumulate. The
// values are addresses of keys inside the blocks, which must outlive the map.
void group_keys_by_run_key(const std::vector<udm::Block>& blocks, GroupKeys& keys) {
  walk_anchored(blocks, [&](const udm::content::Frame& item, const udm::FrameContent& f) {
    if (f.geometry && f.kind == 0) keys[item.id].push_back(&f.geometry->key);
    return false;
  });
}

// The ids are copied, so unlike the pointer lists nearby this set doesn't depend on the lifetime
// of the blocks, and an id met twice is held once.
std::unordered_set<std::string> anchored_group_ids(const std::vector<udm::Block>& blocks) {
  std::unordered_set<std::string> out;
  // A split label's text part carries a member box too, but a label is no group: its shape is the
  // shape pass's to draw.
  walk_anchored(blocks, [&](const udm::content::Frame&, const udm::FrameContent& f) {
    if (f.geometry && f.kind == 0 && !is_shaped_label_part(f)) out.insert(f.id);
    return false;
  });
  return out;
}

// Selects by position, needing both x and y, where collect_anchored_shapes selects by having
// shapes. One object can meet both conditions and then appears in both lists.
std::vector<const udm::FrameContent*> collect_group_members(const std::vector<udm::Block>& blocks) {
  std::vector<const udm::FrameContent*> out;
  walk_anchored(blocks, [&](const udm::content::Frame&, const udm::FrameContent& f) {
    if (f.kind == 2 && f.x && f.y) out.push_back(&f);
    return false;
  });
  return out;
}

// The condition is narrower than an id match: the object under that id must also have an x, kind 1
// and geometry. The single block is viewed as a span of length one, so it isn't copied, and the
// callback's true becomes the answer of the walk.
bool blocks_contain_id(std::string_view id, const udm::Block& block) {
  return walk_anchored(std::span(&block, 1), [&](const udm::content::Frame& item, const udm::FrameContent& f) {
    return item.id == id && f.x && f.kind == 1 && f.geometry;
  });
}

std::vector<FrameBox> collect_frame_boxes(const std::vector<udm::Block>& blocks) {
  std::vector<FrameBox> out;
  std::unordered_set<std::string> seen;
  // The paragraphs of a frame all name it: its box is read from the first that gives one.
  std::string_view last_taken;
  auto emit = [&](const udm::PropertyMap& ext) {
    auto id = ext.text("frame");
    // The comparison with last_taken comes first because it needs no string to be built;
    // consecutive paragraphs of one frame end here. The set catches repeats that are further
    // apart.
    if (!id || *id == last_taken || seen.contains(std::string(*id))) return;
    if (std::optional<FrameBox> f = frame_box_of(ext)) {
      // The view is taken from the block's own properties and not from f->id, whose text is moved
      // away two lines below. An id is marked as taken only once a full box was found, so an
      // incomplete first mention doesn't block a later one.
      last_taken = *id;
      seen.insert(f->id);
      out.push_back(std::move(*f));
    }
  };
  // The paragraphs of a threaded story share the story's list of frames: it is read once.
  const udm::PropertyValue::List* last_list = nullptr;
  for (const udm::Block& b : blocks) {
    if (!b.paragraph() && !b.table()) continue;
    const udm::PropertyMap& ext = b.meta().ext;
    // The block's own entry goes before its list, so for a frame named in both, the box given
    // directly on the block wins.
    emit(ext);
    const udm::PropertyValue* frames = ext.get("frames");
    const udm::PropertyValue::List* list = frames ? frames->as_list() : nullptr;
    // The addresses are compared, not the contents. This is just a shortcut: a list that is read
    // again adds nothing, since emit refuses ids it has already taken.
    if (!list || list == last_list) continue;
    last_list = list;
    for (const udm::PropertyValue& v : *list)
      if (const udm::PropertyMap* m = v.as_map()) emit(*m);
  }
  return out;
}

// The picture's name serves as the id, and it is what the stacking lookup later uses. Repeats are
// kept, so a picture placed twice yields two boxes.
std::vector<FrameBox> collect_picture_boxes(const std::vector<udm::Block>& blocks) {
  std::vector<FrameBox> out;
  for (const udm::Block& b : blocks)
    if (auto placed = page_placed_box(b)) out.push_back({b.image()->name, placed->first, placed->second});
  return out;
}

// Starts with a copy of the section's shapes and appends one shape for each empty frame that
// paints something, so that these frames can take part in the background search like drawn shapes.
// Frames without preferences or with a rotation are passed over.
std::vector<udm::VectorShape> shapes_with_painted_frames(const udm::Section& section) {
  std::vector<udm::VectorShape> out = section.shapes;
  for (const udm::EmptyFrameBox& e : section.empty_frames) {
    auto prefs = section.text_frames.find(e.frame);
    if (prefs == section.text_frames.end() || prefs->second.rotation) continue;
    const udm::TextFramePrefs& p = prefs->second;
    udm::VectorShape s = p.frame_shape ? *p.frame_shape : udm::VectorShape{};
    if (!p.frame_shape) {
      const auto& [x, y, w, h] = e.bbox;
      s.kind = "Rectangle";
      // The box is turned into its four corners: x 10, y 20, width 100, height 50 gives (10,20),
      // (110,20), (110,70) and (10,70).
      s.paths.push_back({{udm::PathPoint::at(x, y), udm::PathPoint::at(x + w, y), udm::PathPoint::at(x + w, y + h),
                          udm::PathPoint::at(x, y + h)},
                         false});
      s.fill = p.fill_color;
      s.fill_tint = p.fill_tint;
      s.stroke = p.stroke_color;
      s.stroke_tint = p.stroke_tint;
      s.stroke_weight_pt = p.stroke_weight;
      // Solid stroke types are left unset because plain_rectangle treats any stroke type as a
      // departure from a plain box.
      if (p.stroke_type && !p.stroke_type->ends_with("Solid")) s.stroke_type = p.stroke_type;
    }
    // These names give no single colour to paint with, so they are cleared before the test below.
    // That holds for a frame's own shape as well as for the rectangle built here.
    if (s.fill && (s.fill->ends_with("/None") || s.fill->starts_with("Gradient/"))) s.fill.reset();
    if (s.stroke && (s.stroke->ends_with("/None") || s.stroke->starts_with("Gradient/"))) s.stroke.reset();
    if (!s.fill && !(s.stroke && s.stroke_weight_pt > 0)) continue;
    // The frame's id replaces whatever id the copied shape had, so stacking lookups and the
    // consumed set refer to the frame.
    s.id = e.frame;
    s.page_index = e.page_index;
    out.push_back(std::move(s));
  }
  return out;
}

// Works in four steps: find enclosing shapes for each frame, drop frames whose backdrop is hidden
// or uncertain, look up which frames share a box, then write one record per remaining frame. The
// vectors built first run parallel to shapes and frames and are addressed by the same indices.
FrameBackgrounds collect_frame_backgrounds(const std::vector<udm::VectorShape>& shapes, const std::vector<FrameBox>& frames,
                                           const std::vector<FrameBox>& pictures,
                                           const std::map<std::string, uint32_t, std::less<>>& stacking) {
  auto rank = [&](const std::string& id) -> std::optional<uint32_t> {
    auto it = stacking.find(id);
    return it == stacking.end() ? std::nullopt : std::optional(it->second);
  };
  // What the steps below ask of every shape and frame, asked once: the pruning goes through the
  // page's shapes again for each candidate frame.
  std::vector<std::optional<udm::Box>> geometry(shapes.size());
  std::vector<std::optional<uint32_t>> shape_rank(shapes.size());
  std::vector<char> line(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    geometry[i] = udm::geometry_bounds(std::vector<const udm::VectorShape*>{&shapes[i]});
    shape_rank[i] = rank(shapes[i].id);
    line[i] = shapes[i].kind == "GraphicLine";
  }
  std::vector<std::optional<uint32_t>> frame_rank(frames.size());
  for (size_t k = 0; k < frames.size(); ++k) frame_rank[k] = rank(frames[k].id);
  // The frames of each page, and the filled shapes with bounds, each in their order.
  std::unordered_map<uint64_t, std::vector<size_t>> page_frames, page_filled;
  for (size_t k = 0; k < frames.size(); ++k) page_frames[frames[k].page_index].push_back(k);
  // Opacity and effects aren't tested here, although they bar a shape from being a candidate. Such
  // a shape can thus become the frontmost one in step 2 and remove the frame's candidates.
  for (size_t i = 0; i < shapes.size(); ++i)
    if (!line[i] && painted_fill(shapes[i]) && geometry[i]) page_filled[shapes[i].page_index].push_back(i);
  static const std::vector<size_t> kNone;
  auto on_page = [](const std::unordered_map<uint64_t, std::vector<size_t>>& by_page, uint64_t page) -> const std::vector<size_t>& {
    auto it = by_page.find(page);
    return it == by_page.end() ? kNone : it->second;
  };
  // 1. Candidates: plain opaque shapes behind a frame that they enclose (1 pt of slack).
  std::map<std::string, std::vector<size_t>, std::less<>> candidates;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const udm::VectorShape& s = shapes[i];
    // The opacity test is written as a negation so that NaN is rejected too.
    if (line[i] || s.own_layer() || !s.group_opacity.empty() || !s.group_feather.empty() || !(s.opacity_pct >= 100) ||
        !geometry[i])
      continue;
    const udm::Box& g = *geometry[i];
    for (size_t k : on_page(page_frames, s.page_index)) {
      const FrameBox& f = frames[k];
      const auto& [x, y, w, h] = f.bbox;
      if (!(x >= g[0] - 1 && y >= g[1] - 1 && x + w <= g[2] + 1 && y + h <= g[3] + 1)) continue;
      const std::optional<uint32_t>& rs = shape_rank[i];
      const std::optional<uint32_t>& rf = frame_rank[k];
      // A shape is refused only if both ranks are known and it isn't strictly behind; with a rank
      // missing, enclosing the frame is enough.
      if (rs && rf && !(*rs < *rf)) continue;
      candidates[f.id].push_back(i);
    }
  }
  // 2. Pruning: the frontmost filled shape behind the frame must be a candidate, and a picture
  // over the frame cancels the box unless the ranks show it behind that shape. A frame id stands
  // for the first frame of that id.
  std::unordered_map<std::string_view, size_t> first_frame;
  for (size_t k = 0; k < frames.size(); ++k) first_frame.try_emplace(frames[k].id, k);
  for (auto it = candidates.begin(); it != candidates.end();) {
    const size_t k = first_frame.at(it->first);
    const FrameBox& f = frames[k];
    const std::optional<uint32_t>& rf = frame_rank[k];
    std::optional<size_t> top;
    uint32_t top_rank = 0;
    for (size_t i : on_page(page_filled, f.page_index)) {
      const std::optional<uint32_t>& rs = shape_rank[i];
      if (rs && rf && !(*rs < *rf)) continue;
      if (!covers_half(*geometry[i], f)) continue;
      // An unranked shape counts as rank 0, and on a tie the later one wins. Ranks 3, 5 and none
      // in list order leave the shape with rank 5 on top.
      if (!top || rs.value_or(0) >= top_rank) top = i, top_rank = rs.value_or(0);
    }
    bool keep = true;
    for (const FrameBox& p : pictures) {
      if (p.page_index != f.page_index) continue;
      const udm::Box pg{p.bbox[0], p.bbox[1], p.bbox[0] + p.bbox[2], p.bbox[1] + p.bbox[3]};
      if (!covers_half(pg, f)) continue;
      auto rp = rank(p.id);
      const std::optional<uint32_t>* rt = top ? &shape_rank[*top] : nullptr;
      // The picture is tolerated only if its rank and that of the top shape are both known and the
      // picture's is lower. Without a filled shape behind the frame, any picture covering half of
      // it cancels the box.
      if (!(!stacking.empty() && rp && rt && *rt && *rp < **rt)) keep = false;
    }
    // Ids are compared rather than indices, so another shape with the same id as the top one also
    // counts. If no filled shape was found, candidates that have only a stroke stay.
    if (keep && top)
      keep = std::any_of(it->second.begin(), it->second.end(), [&](size_t i) { return shapes[i].id == shapes[*top].id; });
    it = keep ? std::next(it) : candidates.erase(it);
  }
  // 3. The candidates left for each frame, to find the frames that share a box: looked up once
  // per frame, not once per frame and box.
  std::vector<const std::vector<size_t>*> frame_candidates(frames.size(), nullptr);
  // The pointers lead into the candidates map, which must not change from here on.
  for (size_t k = 0; k < frames.size(); ++k)
    if (auto found = candidates.find(frames[k].id); found != candidates.end()) frame_candidates[k] = &found->second;
  // 4. Records.
  FrameBackgrounds out;
  for (const auto& [frame, list] : candidates) {
    std::vector<size_t> sorted = list;
    auto area = [&](size_t i) {
      const udm::Box& g = *geometry[i];
      return (g[2] - g[0]) * (g[3] - g[1]);
    };
    sort_by_f64(sorted, area);
    std::optional<size_t> fill, stroke;
    // Fill and stroke are chosen separately and may come from two different shapes, such as a
    // coloured panel and an outline around it.
    for (size_t i : sorted) {
      if (!fill && painted_fill(shapes[i])) fill = i;
      if (!stroke && shapes[i].stroke && shapes[i].stroke_weight_pt > 0) stroke = i;
    }
    if (!fill && !stroke) continue;
    // Where there is a stroke, its shape sets the distances to the text, since that is where the
    // visible border runs.
    const size_t box_shape = stroke ? *stroke : *fill;
    const udm::Box& g = *geometry[box_shape];
    const udm::VectorShape& b = shapes[box_shape];
    double ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
    bool any = false;
    // Measures the joint extent of the frames that share this box. With frames at x 10 to 60 and
    // 70 to 120 in a box from 0 to 130, the left and right gaps are both 10 for either frame.
    for (size_t k : on_page(page_frames, b.page_index)) {
      const std::vector<size_t>* shared = frame_candidates[k];
      if (!shared || std::none_of(shared->begin(), shared->end(), [&](size_t i) { return shapes[i].id == b.id; })) continue;
      const auto& [x, y, w, h] = frames[k].bbox;
      // The first frame sets the extent outright; starting from the zeros would stretch it to the
      // page origin.
      if (!any) ux0 = x, uy0 = y, ux1 = x + w, uy1 = y + h;
      else ux0 = std::min(ux0, x), uy0 = std::min(uy0, y), ux1 = std::max(ux1, x + w), uy1 = std::max(uy1, y + h);
      any = true;
    }
    auto positive = [](double v) { return v > 0 ? v : 0.0; };  // NaN too
    // The order is top, left, bottom, right. A frame that sticks out within the 1 pt of slack
    // gives a negative distance, which becomes 0.
    const std::array<double, 4> gaps{positive(uy0 - g[1]), positive(ux0 - g[0]), positive(g[3] - uy1), positive(g[2] - ux1)};
    // One gap above 31 drops the whole record, while exactly 31 still passes. This must come
    // before the ids are entered as consumed, so that shapes aren't marked as used for a box that
    // isn't recorded.
    if (std::any_of(gaps.begin(), gaps.end(), [](double v) { return v > 31; })) continue;
    body::BackingShape rec;
    if (fill) rec.frame_ids.push_back(shapes[*fill].id);
    if (stroke && std::find(rec.frame_ids.begin(), rec.frame_ids.end(), shapes[*stroke].id) == rec.frame_ids.end())
      rec.frame_ids.push_back(shapes[*stroke].id);
    for (const std::string& id : rec.frame_ids) out.consumed.insert(id);
    // A shape with only a gradient can be the chosen fill. Its id is still recorded and the box is
    // marked as approximated, but no fill colour is set.
    if (fill && shapes[*fill].fill) rec.fill = body::BackingShape::Fill{*shapes[*fill].fill, shapes[*fill].fill_tint};
    if (stroke) rec.stroke = body::BackingShape::Stroke{*shapes[*stroke].stroke, shapes[*stroke].stroke_tint, shapes[*stroke].stroke_weight_pt};
    rec.gaps = gaps;
    // This is the joint width of the frames that share the box, not the width of the shape.
    rec.width = ux1 - ux0;
    rec.approximated = (fill && !plain_rectangle(shapes[*fill])) || (stroke && !plain_rectangle(shapes[*stroke]));
    out.backgrounds.emplace(frame, std::move(rec));
  }
  return out;
}

}  // namespace docx
