// Text frames, threads and columns: the frames of each spread with their settings, their pages,
// and, once every spread is read, the threads that give each story its placement.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "idml/package.h"
#include "internal.h"
#include "support/xml.h"

namespace idml::layout::detail {

uint32_t frame_column_count(const pugi::xml_node& frame) {
  auto v = attr(child(frame, "TextFramePreference"), "TextColumnCount");
  if (!v) return 1;
  std::string_view t = *v;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return 1;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 1;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return 1;
  }
  // InDesign allows at most 45 columns.
  return n == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(n, 45));
}

namespace {

double text_path_length(const pugi::xml_node& carrier, const pugi::xml_node& spread) {
  Transform m = accumulated_transform(carrier, spread);
  pugi::xml_node g = child(child(child(carrier, "Properties"), "PathGeometry"), "GeometryPathType");
  if (!g) return 0;
  struct P {
    Point a, l, r;
  };
  std::vector<P> pts;
  for_each_descendant(g, [&](const pugi::xml_node& pt) {
    if (!is_named(pt, "PathPointType")) return;
    auto a = attr_point_transformed(pt, "Anchor", m);
    if (!a) return;
    pts.push_back({*a, attr_point_transformed(pt, "LeftDirection", m).value_or(*a),
                   attr_point_transformed(pt, "RightDirection", m).value_or(*a)});
  });
  size_t n = pts.size();
  if (n < 2) return 0;
  size_t segments = attr_is(g, "PathOpen", "true") ? n - 1 : n;
  double total = 0;
  for (size_t i = 0; i < segments; ++i) {
    const P& s = pts[i];
    const P& e = pts[(i + 1) % n];
    Point prev = s.a;
    for (int k = 1; k <= 64; ++k) {
      Point q = cubic_at(s.a, s.r, e.l, e.a, k / 64.0);
      total += std::hypot(q[0] - prev[0], q[1] - prev[1]);
      prev = q;
    }
  }
  return total;
}

double visible_ratio(const pugi::xml_node& frame, const pugi::xml_node& spread, const udm::Document& doc,
                     const Box4& box, bool& tested) {
  tested = false;
  FrameClip clip = graphic_frame_clip(frame, spread, doc, false, false, {box[0] + box[2] / 2, box[1] + box[3] / 2},
                                      box[2], box[3], 0, nullptr);
  if (clip.kind == FrameClip::Kind::Hidden) {
    tested = true;
    return 0;
  }
  if (clip.kind != FrameClip::Kind::Clipped) return 1;
  tested = true;
  double area = 0;
  for (const udm::ShapePath& p : clip.paths) area += std::fabs(polygon_area(flatten_closed_path(p.points)));
  return area / std::max(box[2] * box[3], 1e-6);
}

}  // namespace

void collect_text_frames(const pugi::xml_node& spread, const SpreadIndex& index, const LayerSet& hidden_layers, const udm::Document& doc,
                         ThreadLinks& links, LayoutResult& out, std::vector<TextFrameRecord>& records) {
  for_each_indexed(index, kTextFrame | kTextPath | kEndnoteFrame, [&](const pugi::xml_node& e) {
    bool endnotes = is_named(e, "EndnoteTextFrame");
    bool is_frame = endnotes || is_named(e, "TextFrame");
    auto story = attr(e, "ParentStory");
    if (!story) return;
    // The endnote frame threads and places its story, whose ranges the endnotes take.
    if (endnotes) out.endnote_stories.insert(std::string(*story));
    std::string id(attr(e, "Self").value_or(""));
    pugi::xml_node carrier = e;
    if (!is_frame && e.parent().type() == pugi::node_element) carrier = e.parent();
    bool hidden = is_hidden_item(carrier, spread, hidden_layers);
    // A frame without a readable path lies where nothing says: placing reports it and counts it as
    // on its spread's first page, so its story is kept.
    const Rect box = index.bounds(carrier).value_or(Rect{NAN, NAN, NAN, NAN});
    if (!is_frame && !hidden) {
      ++out.text_on_path_count;
      if (attr_is(e, "FlipPathEffect", "Flipped")) ++out.flipped_text_on_path_count;
    }
    FrameLinks& frame_links = links.insert_or_assign(id, FrameLinks{std::string(attr(e, "PreviousTextFrame").value_or("n")),
                                                                   std::string(attr(e, "NextTextFrame").value_or("n"))})
                                  .first->second;
    uint32_t columns = frame_column_count(e);

    Transform t = index.ancestors().accumulated(e);
    LinearTest lt = test_linear(t);
    bool turned = lt.rotated;
    std::optional<udm::TextFramePrefs> prefs = read_text_frame_preferences(index.styled(e));
    if (is_plain_inline_frame(*prefs) && !(is_frame && turned)) prefs.reset();

    bool skipped = hidden;
    if (!hidden && is_frame && !turned && frame_links.previous == "n" && frame_links.next == "n") {
      bool tested = false;
      double ratio = visible_ratio(e, spread, doc, box, tested);
      if (tested && !(ratio >= 0.05)) {
        ++out.clipped_frame_count;
        skipped = true;
      }
    }

    // The frame's outline matters when it is turned, or when it is painted (an unpainted
    // outline is not kept); its paint is that of its settings.
    bool painted = prefs && (prefs->fill_color || (prefs->stroke_color && prefs->stroke_weight > 0));
    if (is_frame && prefs && ((turned && !lt.flipped) || painted)) {
      auto shape = shape_of(index, e);
      pugi::xml_node geometry = child(child(e, "Properties"), "PathGeometry");
      if (turned && !lt.flipped && geometry) {
        Transform scale{std::hypot(t[0], t[1]), 0, 0, std::hypot(t[2], t[3]), 0, 0};
        if (auto unturned = path_geometry_bounds(geometry, scale)) {
          prefs->rotation = udm::TextFramePrefs::Rotation{lt.angle_deg, (*unturned)[2], (*unturned)[3]};
          if (shape) {
            double cx = box[0] + box[2] / 2, cy = box[1] + box[3] / 2;
            double th = -lt.angle_deg * 0.017453292519943295, c = std::cos(th), s = std::sin(th);
            for (udm::ShapePath& path : shape->paths)
              for (udm::PathPoint& p : path.points)
                for (Point* q : {&p.anchor, &p.left, &p.right}) {
                  double x = (*q)[0] - cx, y = (*q)[1] - cy;
                  *q = {cx + c * x - s * y, cy + s * x + c * y};
                }
          }
        }
      }
      if (shape && shape_paints(*shape)) {
        std::vector<udm::ShapePath> plain = shape->paths;
        for (udm::ShapePath& p : plain)
          for (udm::PathPoint& pt : p.points) pt.corner.reset();
        if (!udm::ShapePath::is_axis_rect(plain)) prefs->frame_shape = std::move(shape);
      }
    }
    if (!is_frame) {
      double length = text_path_length(carrier, spread);
      if (length > 0) {
        if (!prefs) prefs = udm::TextFramePrefs{};
        prefs->text_path_length = length;
      }
    }
    if (prefs) out.frame_prefs.insert_or_assign(id, std::move(*prefs));
    records.push_back({id, std::string(*story), frame_links.previous, frame_links.next, box, columns, skipped});
  });
}

void place_text_frames(const std::vector<TextFrameRecord>& records, const PageLocator& located, bool size_told,
                       std::string_view part, std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out) {
  const std::vector<PageRecord>& pages = located.pages();
  // Geometry that cannot be measured (missing, unreadable or not finite, or a page of no area)
  // says nothing about where a frame lies: a frame of such geometry counts as on its spread's
  // first page, and one on no usable page of a spread with an unusable page as on that page,
  // rather than on the pasteboard with all its text left out.
  auto usable = [](const PageRecord& p) { return finite_box(p.box) && p.box[2] > 0 && p.box[3] > 0; };
  const auto unusable_page = std::find_if_not(pages.begin(), pages.end(), usable);
  std::string unusable_first;
  uint64_t unusable = 0;
  for (const TextFrameRecord& r : records) {
    // A page's copy of a master frame is the page's own frame: it holds that page's text. It is
    // placed as such, and remembered with the placement it would take as the master's item: once
    // the main master's header and footer are known, a copy of one of those with the master's
    // text goes back to standing for it (read_spreads). A frame listed as overridden that is no
    // page's copy stands for the master item, unless it is threaded: then it carries body text
    // that flows from page to page, which the master does not hold.
    const bool threaded = r.previous != "n" || r.next != "n";
    LayoutResult::MasterCopy* copy = nullptr;
    if (out.override_ids.contains(r.frame) && !threaded) {
      std::optional<FramePlacement> as_master;
      const PageRecord* page = largest_overlap_page(located, r.box);
      if (page && r.previous == "n" && !r.skipped) {
        FramePlacement p;
        p.story = r.story;
        p.frame = r.frame;
        p.page_name = page->name;
        p.frame_chain = {r.frame};
        p.page_index = page->index;
        p.bbox = on_page(r.box, *page);
        p.columns = r.columns;
        as_master = std::move(p);
      }
      auto master_item = out.master_item_of_copy.find(r.frame);
      if (master_item == out.master_item_of_copy.end()) {
        if (as_master) out.master_frame_placements.push_back(std::move(*as_master));
        out.override_stories.insert(r.story);
        continue;
      }
      copy = &out.master_copies.emplace_back();
      copy->frame = r.frame;
      copy->story = r.story;
      copy->master_item = master_item->second;
      copy->as_master = std::move(as_master);
    }
    if (r.skipped) {
      if (copy) copy->hidden = !out.hidden_stories.contains(r.story);
      out.hidden_stories.insert(r.story);
      out.unshown_frames.insert(r.frame);
      continue;
    }
    Box4 test = r.box;
    if (r.box[2] <= 0 || r.box[3] <= 0) test = grown(r.box, 0.5);
    const PageRecord* home = nullptr;
    double best = 0;
    Box4 placed_box = r.box;
    bool unknown = !pages.empty() && !finite_box(r.box);
    if (unknown) home = &pages.front();
    // The pages within a hundredth of a point hold every page the frame overlaps or touches.
    const std::vector<const PageRecord*> near = home ? std::vector<const PageRecord*>() : located.near(test, 0.01);
    for (const PageRecord* p : near) {
      if (!usable(*p)) continue;
      double ox = std::min(p->box[0] + p->box[2], test[0] + test[2]) - std::max(p->box[0], test[0]);
      double oy = std::min(p->box[1] + p->box[3], test[1] + test[3]) - std::max(p->box[1], test[1]);
      if (!(ox > 0.01 && oy > 0.01) || std::isnan(test[0] + test[1] + test[2] + test[3])) continue;
      double area = ox * oy;
      if (area > 0 && (!home || area >= best)) home = p, best = area;
    }
    if (!home && unusable_page != pages.end()) home = &*unusable_page, unknown = true;
    if (unknown) {
      if ((!size_told || !finite_box(r.box)) && unusable++ == 0) unusable_first = r.frame;
      placed_box = finite_box(home->box) ? home->box : Box4{};
    }
    if (!home) {
      std::vector<uint64_t> touching;
      double right = test[0] + test[2], bottom = test[1] + test[3];
      for (const PageRecord* p : near)
        if (p->box[0] <= right + 0.01 && test[0] <= p->box[0] + p->box[2] + 0.01 && p->box[1] <= bottom + 0.01 &&
            test[1] <= p->box[1] + p->box[3] + 0.01)
          touching.push_back(p->index);
      if (r.previous == "n" && !touching.empty()) out.near_page_stories.push_back({r.story, std::move(touching)});
      if (copy) copy->offpage = !out.offpage_stories.contains(r.story);
      out.offpage_stories.insert(r.story);
      out.unshown_frames.insert(r.frame);
      continue;
    }
    if (pages_overlapped(located, test).size() >= 2) {
      ++out.multi_page_count;
      if (copy) copy->multi_page = true;
    }
    const Box4 bbox = finite_box(home->box) ? on_page(placed_box, *home) : Box4{};
    out.frame_boxes.insert_or_assign(r.frame, FrameRef{home->index, bbox, !unknown});
    if (r.previous != "n" || !out.placements.contains(r.story)) {
      FramePlacement p;
      p.story = r.story;
      p.frame = r.frame;
      p.page_name = home->name;
      p.frame_chain = {r.frame};
      p.page_index = home->index;
      p.bbox = bbox;
      p.bbox_known = !unknown;
      p.columns = r.columns;
      if (r.previous != "n") {
        out.threaded_frames.push_back(std::move(p));
      } else {
        p.sequence = out.placements.size();
        out.placements.emplace(r.story, std::move(p));
        if (copy) copy->placed = true;
      }
    }
  }
  if (unusable > 0)
    push_diag_string(diags, udm::Severity::Warning, "IDML007",
                     "text frame " + unusable_first + (unusable > 1 ? " (and " + std::to_string(unusable - 1) + " more)" : "") +
                         " has unusable geometry (a path that is missing or unreadable, a size or transform that is not "
                         "finite, or pages of no area); "
                         "placed on the first page of its spread",
                     std::string(part));
}

void link_threads(const ThreadLinks& links, const std::set<std::string, std::less<>>& kept_unplaced,
                  std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out) {
  // A story whose frames on pages all have a previous frame starts at the first of them whose
  // previous frame does not exist (the link is broken), or else, when the next links of one of
  // them come back to it, at the first of its frames in document order: the thread is a loop,
  // which following the next links below cuts where it closes.
  //
  // A thread whose first frame shows nothing (on the pasteboard, or hidden) still prints the text
  // that flows into its frames shown on pages: it is placed from the first of those in thread order.
  std::unordered_map<std::string_view, const FramePlacement*> on_page_frame;
  for (const FramePlacement& p : out.threaded_frames) on_page_frame.try_emplace(p.frame, &p);
  std::unordered_set<std::string_view> examined;  // stories whose thread start was looked for
  auto first_on_page = [&](const FramePlacement& p) -> const FramePlacement* {
    if (!examined.insert(p.story).second) return nullptr;
    std::unordered_set<std::string_view> met{p.frame};
    auto it = links.find(p.frame);
    for (;;) {
      if (it == links.end() || it->second.previous == "n") break;
      auto previous = links.find(it->second.previous);
      if (previous == links.end()) break;
      if (!met.insert(previous->first).second) return nullptr;  // a loop: handled below
      it = previous;
    }
    if (it == links.end() || !out.unshown_frames.contains(it->first)) return nullptr;
    met = {it->first};
    for (; it != links.end() && it->second.next != "n"; it = links.find(it->second.next)) {
      if (!met.insert(it->second.next).second) break;
      if (auto f = on_page_frame.find(it->second.next); f != on_page_frame.end() && f->second->story == p.story)
        return f->second;
    }
    return nullptr;
  };
  for (FramePlacement& p : out.threaded_frames) {
    if (out.placements.contains(p.story)) continue;
    const std::string& previous = links.at(p.frame).previous;
    std::string message;
    if (!links.contains(previous)) {
      if (kept_unplaced.contains(p.story)) continue;
      message = "text frame " + p.frame + " of story " + p.story + " follows frame " + previous +
                ", which does not exist; the story's thread starts at it";
    } else {
      std::unordered_set<std::string_view> met{p.frame};
      bool loop = false;
      for (auto it = links.find(p.frame); it != links.end() && it->second.next != "n"; it = links.find(it->second.next)) {
        if (it->second.next == p.frame) loop = true;
        if (!met.insert(it->second.next).second) break;
      }
      if (!loop) {
        if (const FramePlacement* first = first_on_page(p)) {
          FramePlacement placed = *first;
          placed.sequence = out.placements.size();
          std::string story = placed.story;
          out.placements.emplace(std::move(story), std::move(placed));
        }
        continue;
      }
      message = "text frames of story " + p.story + " are threaded in a loop; the thread is cut where it returns to " +
                "a frame already met, and starts at frame " + p.frame;
    }
    push_diag_string(diags, udm::Severity::Warning, "IDML007", std::move(message));
    p.sequence = out.placements.size();
    std::string story = p.story;
    out.placements.emplace(std::move(story), std::move(p));
  }
  out.threaded_frames.clear();
  for (auto& [story, p] : out.placements) {
    std::vector<std::string> chain{p.frame};
    std::unordered_set<std::string_view> visited{p.frame};
    std::string_view current = p.frame;
    for (;;) {
      auto it = links.find(std::string(current));
      if (it == links.end() || it->second.next == "n" || visited.contains(it->second.next)) break;
      visited.insert(it->second.next);
      chain.push_back(it->second.next);
      current = it->second.next;
    }
    // Frames whose place is unknown show none of the text; a story whose first frame is such is
    // shown by the first of its frames whose place is known.
    p.chain_frames.clear();
    for (const std::string& id : chain)
      if (auto f = out.frame_boxes.find(id); f != out.frame_boxes.end() && f->second.bbox_known)
        p.chain_frames.push_back({id, f->second.page_index, f->second.bbox});
    if (!p.bbox_known && !p.chain_frames.empty()) {
      const ChainFrame& shown = p.chain_frames.front();
      p.frame = shown.frame;
      p.page_index = shown.page_index;
      p.page_name = out.pages[shown.page_index].name;
      p.bbox = shown.bbox;
      p.bbox_known = true;
    }
    p.frame_chain = std::move(chain);
  }
  for (const auto& [story, p] : out.placements) {
    out.offpage_stories.erase(story);
    out.hidden_stories.erase(story);
    out.override_stories.erase(story);
  }
}

}  // namespace idml::layout::detail
