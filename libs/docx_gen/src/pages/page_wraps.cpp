// Page mode: which objects push a text box's text, and their placeholders in that text.
#include "docx/pages/page_wraps.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

#include "docx/context/text_writer.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "docx/context/props.h"
#include "docx/drawings/shape_pic.h"
#include "context/util.h"

namespace docx {

namespace {

constexpr double kOverlapMin = 0.5;  // points: less overlap than this pushes nothing
constexpr int kCurveSteps = 8;

// The outline of a path as a polygon: one point per straight segment, eight per curve.
std::vector<udm::Point> outline_polygon(const udm::ShapePath& path, udm::Point offset) {
  std::vector<udm::Point> out;
  const size_t n = path.points.size();
  // A closed path has one more segment, from the last point back to the first. The test on n keeps
  // n - 1 from wrapping around on an empty open path.
  const size_t segments = path.open ? (n ? n - 1 : 0) : n;
  auto moved = [&](udm::Point p) { return udm::Point{p[0] + offset[0], p[1] + offset[1]}; };
  for (size_t i = 0; i < segments; ++i) {
    const udm::PathPoint &a = path.points[i], &b = path.points[(i + 1) % n];
    if (udm::straight_segment(a, b)) {
      out.push_back(moved(a.anchor));
      continue;
    }
    // The steps run from t = 0 to 7/8; the curve's end is left out because the next segment starts
    // there, or, on an open path, the line after the loop adds it.
    for (int k = 0; k < kCurveSteps; ++k)
      out.push_back(moved(udm::bezier_point(a.anchor, a.right, b.left, b.anchor, double(k) / kCurveSteps)));
  }
  if (path.open && n) out.push_back(moved(path.points.back().anchor));
  return out;
}

// Takes a box given by its corners, not by width and height; points on the edge count as inside.
bool inside_box(udm::Point p, const udm::Box& b) { return p[0] >= b[0] && p[0] <= b[2] && p[1] >= b[1] && p[1] <= b[3]; }

// Even-odd test: counts the polygon edges crossed by a ray going right from the point, an odd
// count meaning inside. With an empty polygon j wraps around, but the loop body does not run.
bool inside_polygon(udm::Point p, const std::vector<udm::Point>& poly) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const udm::Point &a = poly[i], &b = poly[j];
    // The two strict comparisons skip horizontal edges, which keeps the divisor from being zero,
    // and count a vertex shared by two edges once. For a square from 0 to 10 and the point 5, 5,
    // only the edge at x = 10 flips the result.
    if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
  }
  return in;
}

// Whether the segment a-b passes through the box (clipped against its four sides).
bool segment_meets_box(udm::Point a, udm::Point b, const udm::Box& box) {
  // t0 and t1 bound the part of the segment still inside, as fractions of its length. From 0, 5 to
  // 20, 5 against a box spanning 5 to 10 across and 0 to 10 down, the left side raises t0 to 0.25
  // and the right lowers t1 to 0.5, so a piece remains.
  double t0 = 0, t1 = 1;
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  for (auto [p, q] : {std::pair{-dx, a[0] - box[0]}, std::pair{dx, box[2] - a[0]}, std::pair{-dy, a[1] - box[1]},
                      std::pair{dy, box[3] - a[1]}}) {
    // The segment runs parallel to this side: it is either wholly beyond it or not limited by it.
    if (p == 0) {
      if (q < 0) return false;
      continue;
    }
    const double t = q / p;
    if (p < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

// Three tests are needed: a vertex in the box, a box corner in the polygon (the box may lie wholly
// within), and an edge crossing the box with neither. The outline is taken as closed, even for an
// open path.
bool polygon_meets_box(const std::vector<udm::Point>& poly, const udm::Box& box) {
  if (poly.empty()) return false;
  if (std::any_of(poly.begin(), poly.end(), [&](udm::Point p) { return inside_box(p, box); })) return true;
  for (udm::Point corner : {udm::Point{box[0], box[1]}, udm::Point{box[2], box[1]}, udm::Point{box[2], box[3]}, udm::Point{box[0], box[3]}})
    if (inside_polygon(corner, poly)) return true;
  for (size_t i = 0; i < poly.size(); ++i)
    if (segment_meets_box(poly[i], poly[(i + 1) % poly.size()], box)) return true;
  return false;
}

// Whether the candidate pushes the frame (x, y, width, height).
bool wrap_hits(const udm::Section& section, uint64_t page, const WrapCandidate& c, std::string_view frame_id,
               const udm::Box& frame) {
  const udm::FrameContent& o = *c.object;
  // An object without wrapping pushes nothing, and a frame is not pushed by itself.
  if (o.wrap_mode == 0 || o.id == frame_id) return false;
  // With z-order wrapping on, an object stacked below the frame does not push it. If either has no
  // stacking entry, the decision is left to the geometry.
  if (section.text_wrap.z_order_text_wrap && section.text_wrap.stacking) {
    const auto& stacking = *section.text_wrap.stacking;
    auto own = stacking.find(o.id), theirs = stacking.find(frame_id);
    if (own != stacking.end() && theirs != stacking.end() && own->second < theirs->second) return false;
  }
  if (!o.x || !o.y) return false;
  const auto& [top, left, bottom, right] = o.wrap_offsets;
  const auto& [fx, fy, fw, fh] = frame;
  // Contour mode tests the real outline. A shape on the frame's own page is already in its
  // coordinates; one found on the object's page is shifted by the candidate's offset. Without a
  // shape, the bounding box test below decides.
  if (o.wrap_mode == 2) {
    auto shape_on = [&](uint64_t p) {
      auto it = std::find_if(section.shapes.begin(), section.shapes.end(),
                             [&](const udm::VectorShape& s) { return s.id == o.id && s.page_index == p; });
      return it == section.shapes.end() ? nullptr : &*it;
    };
    const udm::VectorShape* shape = shape_on(page);
    udm::Point offset{0, 0};
    if (!shape && o.page) {
      shape = shape_on(*o.page);
      offset = {c.dx, c.dy};
    }
    if (shape) {
      // The largest wrap offset stands in for all four sides, and the frame is grown by it rather
      // than the outline. With offsets 6, 12, 6, 12, a frame from x = 100 to 300 is tested from
      // 88.5 to 311.5.
      const double d = std::max({top, left, bottom, right, 0.0});
      const udm::Box test{fx - d + kOverlapMin, fy - d + kOverlapMin, fx + fw + d - kOverlapMin, fy + fh + d - kOverlapMin};
      return std::any_of(shape->paths.begin(), shape->paths.end(),
                         [&](const udm::ShapePath& p) { return polygon_meets_box(outline_polygon(p, offset), test); });
    }
  }
  // The object's box, moved into the frame's page and widened by its offsets, is intersected with
  // the frame. Both the width and the height of the overlap must exceed the minimum, so boxes that
  // merely touch do not count.
  const double X = *o.x + c.dx, Y = *o.y + c.dy;
  const double l = std::max(X - left, fx), r = std::min(X + o.width() + right, fx + fw);
  const double t = std::max(Y - top, fy), b = std::min(Y + o.height() + bottom, fy + fh);
  return r - l > kOverlapMin && b - t > kOverlapMin;
}

// Only adds an Info diagnostic; nothing is written to the document. wraps is the number of wraps
// lost for this frame.
void report_unplaced(body::Ctx& ctx, std::string_view frame_id, size_t wraps) {
  ctx.push_diagnostic(DiagLevel::Info, "DOCX052",
                      "text frame " + std::string(frame_id) + " is pushed by " + num(wraps) +
                          " text wrap(s) but has no paragraph of its own to carry them (linked box or vertical text): its "
                          "text may overlap them");
}

// One box of a linked chain, with the wraps that push it.
struct ChainBox {
  std::string id;
  uint64_t order = 0;
  uint64_t page = 0;
  // Given as x, y, width and height.
  udm::Box box{};
  // Stays empty when linked_chains is called without wraps.
  std::vector<WrapCandidate> wraps;
};

// The heads point at block lists inside the layout, so the layout must outlive this. Each key also
// has an entry in boxes, which is why callers can use at().
struct LinkedChains {
  std::vector<std::string> keys;  // in order of first appearance
  std::unordered_map<std::string, std::vector<ChainBox>> boxes;
  std::unordered_map<std::string, const std::vector<udm::Block>*> heads;  // a later head replaces an earlier one
};

// Collects the frames that carry both a chain key and an order, page by page, then sorts each
// chain by order. The head blocks come from the frame whose order is 0.
LinkedChains linked_chains(const udm::Section& section, const PageLayout& layout, bool with_wraps) {
  LinkedChains out;
  std::optional<SpreadPages> spreads;
  for (const LayoutPage& page : layout.pages) {
    for (const PageItem& item : page.items) {
      const FrameItem* f = std::get_if<FrameItem>(&item);
      if (!f || !f->chain_key || !f->order) continue;
      const std::string& key = *f->chain_key;
      if (*f->order == 0) out.heads.insert_or_assign(key, &f->blocks);
      auto [it, added] = out.boxes.try_emplace(key);
      if (added) out.keys.push_back(key);
      ChainBox& box = it->second.emplace_back(ChainBox{f->id, *f->order, page.index, f->bbox, {}});
      if (!with_wraps) continue;
      // The spread index is built on the first chained frame, so a layout without chains does not
      // pay for it.
      if (!spreads) spreads.emplace(section.pages, layout.pages, section.shapes);
      box.wraps = frame_text_wraps(section, page.index, spreads->wrap_candidates(page.index, f->bbox), f->id, f->bbox);
    }
  }
  for (auto& [key, boxes] : out.boxes) sort_thread_frame_contents(boxes, [](const ChainBox& b) { return b.order; });
  return out;
}

// The chain's head blocks, unless it has none or its story is vertical.
const std::vector<udm::Block>* horizontal_head(const LinkedChains& chains, const std::string& key) {
  // The empty list is ruled out before front() is read.
  auto head = chains.heads.find(key);
  if (head == chains.heads.end() || head->second->empty() || body::is_vertical_story(head->second->front())) return nullptr;
  return head->second;
}

// Keeps the order of the boxes, so that frame k in the resulting flow is box k. The preferences
// are pointers into the section, null where it has none for the box.
std::vector<FlowFrame> flow_frames(const udm::Section& section, const std::vector<ChainBox>& boxes) {
  std::vector<FlowFrame> frames;
  for (const ChainBox& b : boxes) {
    auto prefs = section.text_frames.find(b.id);
    frames.push_back({b.box[0], b.box[1], b.box[2], b.box[3], prefs == section.text_frames.end() ? nullptr : &prefs->second});
  }
  return frames;
}

// Keyed by address: a paragraph is found only if it lives in this very list, not if it is an equal
// copy.
std::unordered_map<const udm::Paragraph*, size_t> paragraph_blocks(const std::vector<udm::Block>& blocks) {
  std::unordered_map<const udm::Paragraph*, size_t> out;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (const udm::Paragraph* p = blocks[i].paragraph()) out.emplace(p, i);
  return out;
}

}  // namespace

// Builds one search index per spread, or per page for pages without a spread, over the horizontal
// reach of the wrapping objects in spread coordinates. It keeps pointers to the records and the
// layout's objects, so both must outlive it.
SpreadPages::SpreadPages(const std::vector<udm::PageRecord>& records, const std::vector<LayoutPage>& pages,
                         const std::vector<udm::VectorShape>& shapes) {
  // The first record for a page index wins.
  for (const udm::PageRecord& r : records) records_.try_emplace(r.index, &r);
  std::unordered_map<std::string_view, std::vector<const udm::VectorShape*>> shapes_of;
  for (const udm::VectorShape& s : shapes) shapes_of[s.id].push_back(&s);
  for (const LayoutPage& q : pages) {
    auto r = records_.find(q.index);
    Index& index = r != records_.end() && r->second->spread ? by_spread_[*r->second->spread] : by_index_[q.index];
    const udm::Point origin = origin_of(q.index);
    for (const PageItem& item : q.items) {
      const udm::FrameContent* o = nullptr;
      if (const ObjectItem* oi = std::get_if<ObjectItem>(&item)) o = &oi->object;
      else if (const ThreadedFrame* t = std::get_if<ThreadedFrame>(&item)) o = &t->object;
      // Objects that wrap nothing or have no place push no text.
      if (!o || o->wrap_mode == 0 || !o->x || !o->y) continue;
      // The last field numbers the entries as they are met, across both lists, so wrap_candidates
      // can restore layout order after the sort below.
      Entry e{o, q.index, origin, index.entries.size() + index.unbounded.size()};
      double lo = *o->x + origin[0], hi = lo + o->width();
      auto reach = [&](double x) { lo = std::min(lo, x), hi = std::max(hi, x); };
      reach(lo), reach(hi);
      // A contour is tested on the object's shape on the box's page, else on its own page.
      if (o->wrap_mode == 2)
        if (auto found = shapes_of.find(o->id); found != shapes_of.end())
          for (const udm::VectorShape* s : found->second)
            for (const udm::ShapePath& path : s->paths)
              for (const udm::PathPoint& pt : path.points)
                for (const udm::Point& at : {pt.anchor, pt.left, pt.right})
                  reach(at[0] + origin[0]), reach(at[0] + origin_of(s->page_index)[0]);
      // Room for the wrap offsets and for the rounding of coordinates taken from another origin.
      const auto& [top, left, bottom, right] = o->wrap_offsets;
      // The reach only preselects and wrap_hits decides, so too wide costs one more test while too
      // narrow would lose a wrap. Offsets of 12 around 100 to 300 give a pad of 13.0004.
      const double pad = std::max({top, left, bottom, right, 0.0}) + 1 + 1e-6 * (std::abs(lo) + std::abs(hi));
      // A reach that is not finite cannot be sorted or pruned; such entries go to the unbounded
      // list, which each lookup of this index returns whole.
      e.lo = lo - pad, e.hi = hi + pad;
      (std::isfinite(e.lo) && std::isfinite(e.hi) ? index.entries : index.unbounded).push_back(e);
    }
  }
  // Sorts the entries by left end and builds a tree over them, stored from slot 1 with the
  // children of node n at 2n and 2n + 1. Each node holds the greatest right end below it. This
  // must wait until the pages of a spread have all added their entries.
  auto build = [](Index& index) {
    std::sort(index.entries.begin(), index.entries.end(), [](const Entry& a, const Entry& b) { return a.lo < b.lo; });
    index.reach.assign(4 * index.entries.size(), 0);
    auto fill = [&](auto& self, size_t node, size_t from, size_t to) -> double {
      if (to - from == 1) return index.reach[node] = index.entries[from].hi;
      const size_t mid = from + (to - from) / 2;
      return index.reach[node] = std::max(self(self, 2 * node, from, mid), self(self, 2 * node + 1, mid, to));
    };
    // An empty range would recurse without end, so it is not filled.
    if (!index.entries.empty()) fill(fill, 1, 0, index.entries.size());
  };
  for (auto& [spread, index] : by_spread_) build(index);
  for (auto& [page, index] : by_index_) build(index);
}

// A page without a record or an origin counts as starting at 0, 0.
udm::Point SpreadPages::origin_of(uint64_t page) const {
  auto r = records_.find(page);
  return r == records_.end() ? udm::Point{0, 0} : r->second->spread_origin.value_or(udm::Point{0, 0});
}

void SpreadPages::collect(std::vector<Entry>& out, const Index& index, size_t node, size_t from, size_t to, double lo,
                          double hi) const {
  // Skips a range whose greatest right end is left of the query or whose smallest left end, the
  // first entry's, is right of it. For entries 0-10, 5-100 and 50-60 and the query 20-30, only
  // 5-100 is kept. The empty range is tested first, as it has no entry to read.
  if (from >= to || index.reach[node] < lo || index.entries[from].lo > hi) return;
  if (to - from == 1) return out.push_back(index.entries[from]);
  const size_t mid = from + (to - from) / 2;
  collect(out, index, 2 * node, from, mid, lo, hi);
  collect(out, index, 2 * node + 1, mid, to, lo, hi);
}

// Returns the objects on the page's spread that may reach the box, judged by horizontal position
// alone, each with the shift from its own page to this one.
std::vector<WrapCandidate> SpreadPages::wrap_candidates(uint64_t page, const udm::Box& box) const {
  auto own = records_.find(page);
  // The pages of the spread hold the page itself; a page without a spread has only itself.
  const Index* index = nullptr;
  if (own != records_.end() && own->second->spread) {
    if (auto it = by_spread_.find(*own->second->spread); it != by_spread_.end()) index = &it->second;
  } else if (auto it = by_index_.find(page); it != by_index_.end()) {
    index = &it->second;
  }
  if (!index) return {};
  const udm::Point to = origin_of(page);
  const double a = box[0] + to[0], b = a + box[2];
  std::vector<Entry> found = index->unbounded;
  // Without finite ends nothing can be pruned, so the whole index is taken.
  if (std::isfinite(a) && std::isfinite(b)) collect(found, *index, 1, 0, index->entries.size(), std::min(a, b), std::max(a, b));
  else found.insert(found.end(), index->entries.begin(), index->entries.end());
  std::sort(found.begin(), found.end(), [](const Entry& x, const Entry& y) { return x.order < y.order; });
  std::vector<WrapCandidate> out;
  for (const Entry& e : found) {
    // The shift is the difference of the two page origins. With the object's page at 612, 0 and
    // this page at 0, 0, dx is 612, and an object at x = -20 there lies at 592 here.
    if (e.page == page) out.push_back({e.object, 0, 0});
    else out.push_back({e.object, e.origin[0] - to[0], e.origin[1] - to[1]});
  }
  return out;
}

// Both axes must refer to one of the four listed frames; a missing reference on either gives
// false.
bool anchored_to_page_frame(const udm::FrameContent& object) {
  if (!object.anchor) return false;
  auto framed = [](const std::optional<std::string>& r) {
    return r && (*r == "PageEdge" || *r == "TextFrame" || *r == "ColumnEdge" || *r == "PageMargins");
  };
  return framed(object.anchor->horizontal_reference_point) && framed(object.anchor->vertical_reference_point);
}

// Counts objects that are positioned inline and also have a wrap mode; the condition adds 0 or 1.
uint64_t count_inline_wraps(const std::vector<udm::Block>& blocks) {
  uint64_t n = 0;
  walk_anchored(blocks, [&](const udm::content::Frame& item, const udm::FrameContent& o) {
    n += item.anchored_position == "InlinePosition" && o.wrap_mode != 0;
    return false;
  });
  return n;
}

// Narrows the candidates to those that really push the frame, keeping their order. A frame exempt
// from wrapping gets an empty list before any geometry is tested.
std::vector<WrapCandidate> frame_text_wraps(const udm::Section& section, uint64_t page,
                                            const std::vector<WrapCandidate>& candidates, std::string_view frame_id,
                                            const udm::Box& frame_box) {
  std::vector<WrapCandidate> out;
  if (section.text_wrap.wrap_exempt_frames.contains(frame_id)) return out;
  for (const WrapCandidate& c : candidates)
    if (wrap_hits(section, page, c, frame_id, frame_box)) out.push_back(c);
  return out;
}

// Joins one placeholder per wrap into a string; the callers decide which paragraph or run will
// carry it.
std::string wrap_drawings(body::Ctx& ctx, const std::vector<WrapCandidate>& wraps) {
  std::string out;
  // At the object's place on the frame's page: a drawing anchored in a text box's text is still
  // positioned from the page.
  for (const WrapCandidate& w : wraps) out += write_wrap_placeholder(ctx, *w.object, -w.dx, -w.dy);
  return out;
}

// Queues the placeholders in ctx for the frame's first block, so it has to run before the blocks
// are written; check_wraps_placed then looks for what was not taken. A leading paragraph takes
// them directly, a leading table gets a small paragraph before it, and other cases are reported.
void write_wrap_spacer(body::Ctx& ctx, std::string_view frame_id, const std::vector<udm::Block>& blocks,
                       const std::vector<WrapCandidate>& wraps) {
  if (blocks.empty()) return report_unplaced(ctx, frame_id, wraps.size());
  const udm::Block& first = blocks.front();
  if (first.paragraph()) {
    if (body::is_vertical_story(first)) return report_unplaced(ctx, frame_id, wraps.size());
    ctx.pending_anchor_xml = wrap_drawings(ctx, wraps);
  } else if (first.table()) {
    // For a table the whole list is searched for vertical text, whereas a leading paragraph is
    // judged by itself.
    if (std::any_of(blocks.begin(), blocks.end(), [](const udm::Block& b) { return body::is_vertical_story(b); }))
      return report_unplaced(ctx, frame_id, wraps.size());
    // A paragraph a tenth of a point high, only to carry the drawings before the table.
    ctx.pending_paragraph = "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"2\" w:lineRule=\"exact\"/><w:rPr>"
                            "<w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr></w:pPr>" +
                            wrap_drawings(ctx, wraps) + "</w:p>";
  } else {
    report_unplaced(ctx, frame_id, wraps.size());
  }
}

// Run after the frame's blocks are written. A slot that is still full was not taken; emptying it
// keeps these drawings out of the next frame. write_wrap_spacer fills at most one of the two slots
// per call, so finding the first is enough.
void check_wraps_placed(body::Ctx& ctx, std::string_view frame_id) {
  std::optional<std::string> left = std::exchange(ctx.pending_anchor_xml, std::nullopt);
  if (!left) left = std::exchange(ctx.pending_paragraph, std::nullopt);
  if (left)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX052",
                        "text frame " + std::string(frame_id) + ": the text wraps could not be placed in its first paragraph; its "
                                                                "text may overlap them");
}

// Places the wraps of the later boxes in a linked chain. Their text belongs to the head's story,
// so the lines are laid out to estimate which characters land in each box, and the placeholders
// are stored under that paragraph and run in ctx.wrap_anchor_fragments. check_linked_box_wraps
// settles the account after writing.
LinkedBoxWraps anchor_linked_box_wraps(body::Ctx& ctx, const udm::Section& section, const PageLayout& layout) {
  LinkedBoxWraps out;
  const LinkedChains chains = linked_chains(section, layout, true);
  for (const std::string& key : chains.keys) {
    const std::vector<ChainBox>& boxes = chains.boxes.at(key);
    // Chains whose later boxes have no wraps are dropped before the costly line layout.
    if (std::none_of(boxes.begin(), boxes.end(), [](const ChainBox& b) { return b.order != 0 && !b.wraps.empty(); })) continue;
    const std::vector<udm::Block>* head = horizontal_head(chains, key);
    if (!head) continue;
    // Where each box starts is taken without wraps: they are what is being placed.
    const std::optional<StoryFlow> flow = build_lines(ctx.doc, *head, flow_frames(section, boxes), ctx.faces, false, {}, false);
    if (!flow) continue;
    const auto block_of = paragraph_blocks(*head);
    // Starts at the second box: the first holds the head's own blocks.
    for (size_t k = 1; k < boxes.size(); ++k) {
      if (boxes[k].wraps.empty()) continue;
      // The middle of the text the estimate puts in the box: a start off by a line still lands inside it.
      std::vector<std::pair<size_t, std::pair<size_t, size_t>>> text;  // (paragraph, (run, character))
      for (const auto& [pi, item] : flow->frame_items[k])
        if (const auto source = flow->items[pi].items[item].source()) text.push_back({pi, *source});
      if (text.empty()) continue;
      // With five pieces of text this takes the third, with four also the third.
      const auto& [pi, source] = text[text.size() / 2];
      const udm::Paragraph& paragraph = *flow->paragraphs[pi];
      // The key below is only useful for a paragraph that stands directly in the head's list.
      if (!block_of.contains(&paragraph)) continue;
      std::pair<std::string, size_t> at{paragraph.id, source.first};
      // The key names the paragraph and run, the stored pair the character within that run, so
      // several boxes can share a key.
      ctx.wrap_anchor_fragments[at].emplace_back(source.second, wrap_drawings(ctx, boxes[k].wraps));
      // Counted as placed for now; check_linked_box_wraps subtracts those that were not taken.
      ctx.tally.fallback["wrap_chain_estimated"] += boxes[k].wraps.size();
      out.placed.insert(boxes[k].id);
      out.anchors.push_back({std::move(at), boxes[k].id, boxes[k].wraps.size()});
    }
  }
  return out;
}

// Must run after the story is written: a fragment still in the map was not taken by its paragraph.
// Two boxes may share one key, so the leftovers are collected first and erased last; erasing
// during the pass would hide the second box's loss.
void check_linked_box_wraps(body::Ctx& ctx, const LinkedBoxWraps& wraps) {
  std::set<std::pair<std::string, size_t>> left;
  for (const LinkedBoxWraps::Anchor& a : wraps.anchors)
    if (ctx.wrap_anchor_fragments.contains(a.at)) left.insert(a.at);
  for (const LinkedBoxWraps::Anchor& a : wraps.anchors)
    if (left.contains(a.at)) {
      ctx.tally.fallback["wrap_chain_estimated"] -= a.wraps;
      report_unplaced(ctx, a.frame, a.wraps);
    }
  for (const auto& at : left) ctx.wrap_anchor_fragments.erase(at);
}

// Records for each linked box the paragraph its text starts in and, where that start is the
// paragraph's beginning, its space before. Wraps are not gathered with the chains here because
// they reach the line layout as obstacles.
void note_linked_box_starts(body::Ctx& ctx, const udm::Section& section, const PageLayout& layout) {
  const LinkedChains chains = linked_chains(section, layout, false);
  const WrapSources wrap_sources(section);
  for (const std::string& key : chains.keys) {
    const std::vector<ChainBox>& boxes = chains.boxes.at(key);
    // A chain of one box has no later start to find.
    const std::vector<udm::Block>* head = boxes.size() >= 2 ? horizontal_head(chains, key) : nullptr;
    if (!head) continue;
    std::vector<std::vector<WrapObstacle>> obstacles;
    // One obstacle list per box, in box order, to match the frames passed alongside.
    for (const ChainBox& b : boxes) obstacles.push_back(wrap_sources.of(b.id, b.page));
    auto starts = chain_start_positions(ctx.doc, *head, flow_frames(section, boxes), ctx.faces, obstacles,
                                        section.text_wrap.abut_text_to_text_wrap);
    if (!starts) continue;
    // The boxes that start in one paragraph share one copy of it.
    std::unordered_map<const udm::Paragraph*, std::shared_ptr<body::LinkedBoxFirst>> shared;
    for (size_t k = 0; k < boxes.size(); ++k) {
      if (!(*starts)[k]) continue;
      const auto [block, run, offset] = *(*starts)[k];
      const udm::Paragraph* paragraph = (*head)[block].paragraph();
      if (!paragraph) continue;
      // Only a box that begins at the paragraph's first character records its space before: a
      // start at run 0, character 0 with a SpaceBefore of 12 stores 12, while a start in
      // mid-paragraph stores nothing.
      if (run == 0 && offset == 0) {
        const udm::PropertyValue* v = paragraph_view(ctx.doc, *paragraph).get("SpaceBefore");
        if (auto space = v ? v->as_f64() : std::nullopt; space && *space > 0)
          ctx.linked_box_space_before.insert_or_assign(boxes[k].id, *space);
      }
      std::shared_ptr<body::LinkedBoxFirst>& first = shared[paragraph];
      // The block is a copy of the paragraph, held by shared pointer, so it lives on in ctx after
      // the local map is gone.
      if (!first) first = std::make_shared<body::LinkedBoxFirst>(body::LinkedBoxFirst{udm::Block(*paragraph), {}});
      ctx.linked_box_first_paragraphs.insert_or_assign(boxes[k].id, first);
    }
  }
}

}  // namespace docx
