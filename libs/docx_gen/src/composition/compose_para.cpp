// The paragraph composer of page mode: the lines of one text frame box with their baselines
// (leading models, first-baseline offsets, paragraph spacing, wrap jumps, tall inline objects),
// the frame's vertical justification, and the page positions of the objects anchored in them.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "docx/composition/compose.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace docx {

namespace {

// Bounds the search for a free place in baselines, where each jump can land on a further obstacle.
constexpr int kMaxJumpPasses = 200;
constexpr double kFitSlack = 0.01;
// Floating objects may have their baseline this far below the content box before they are dropped;
// anchored ones get just kFitSlack.
constexpr double kFloatingSlack = 20;
// An obstacle whose wider free side is below this leaves no room for text beside it and blocks the
// full line.
constexpr double kFullWidthFree = 20;
constexpr double kJumpListed = 0.05;

double number_or(const AttrView& attrs, std::string_view key, double fallback) {
  return attr_number(attrs, key).value_or(fallback);
}

// The first of the object's two text-frame records that draws a fill or a stroke.
const udm::TextFramePrefs* frame_record(const udm::FrameContent& o) {
  // The text-frame record wins over the container when both draw. Callers take the stroke weight
  // from the result, which is null when neither paints.
  for (const udm::TextFramePrefs* r : {o.text_frame ? &*o.text_frame : nullptr, o.container ? &*o.container : nullptr})
    if (r && (r->fill_color || (r->stroke_color && r->stroke_weight > 0))) return r;
  return nullptr;
}

const udm::content::Frame* frame_run(const udm::TextRun& run) { return std::get_if<udm::content::Frame>(&run.content); }

}  // namespace

const udm::FrameContent* run_object(const udm::TextRun& run) {
  const udm::content::Frame* f = frame_run(run);
  return f && f->frame ? &*f->frame : nullptr;
}

// A group member is measured by its frame box, held as left, top, width and height, in preference
// to its own width and height.
std::pair<double, double> object_size(const udm::FrameContent& o) {
  if (o.geometry) return {o.geometry->frame_box[2], o.geometry->frame_box[3]};
  return {o.width(), o.height()};
}

// ---- anchored-object candidates -------------------------------------------------------------

namespace {

// White space alone is not visible text. decode_utf8 moves pos past the character it reads, which
// is what advances the inner loop.
bool visible_text(const udm::Paragraph& p) {
  for (const udm::TextRun& r : p.runs)
    if (const auto* t = std::get_if<udm::content::Text>(&r.content))
      for (size_t pos = 0; pos < t->text.size();)
        if (!support::is_white_space(support::decode_utf8(t->text, pos))) return true;
  return false;
}

// Compares the group's box with the member's, each side within 0.01. A placement that is not boxed
// has nothing to compare and agrees.
bool boxes_agree(const udm::AnchorPlacement& g) {
  if (!g.boxed) return true;
  const udm::Box group{g.offset[0], g.offset[1], g.size[0], g.size[1]};
  for (size_t k = 0; k < 4; ++k)
    if (std::fabs(group[k] - g.frame_box[k]) > 0.01) return false;
  return true;
}

bool own_flip(const udm::AnchorPlacement& g) { return g.flip_h || g.flip_v; }

// The drawn pieces of a run key: its text frames and its one-shape closed vector shapes; none
// when no piece is a text frame or one is a picture.
std::optional<std::vector<const udm::FrameContent*>> find_items_by_id(const std::vector<udm::TextRun>& runs,
                                                                      std::string_view key) {
  std::vector<const udm::FrameContent*> pieces;
  bool text_frame = false, any = false;
  for (const udm::TextRun& r : runs) {
    const udm::content::Frame* f = frame_run(r);
    if (!f || !f->frame || f->id != key) continue;
    any = true;
    const udm::FrameContent& o = *f->frame;
    // One picture rules out the whole key, whereas a vector piece that is open, unpainted or made
    // of several shapes is merely left out of the list.
    if (o.kind == 1) return std::nullopt;
    if (o.kind == 0) {
      text_frame = true;
      pieces.push_back(&o);
    } else if (o.kind == 2 && o.shapes.size() == 1) {
      const udm::VectorShape& s = o.shapes.front();
      const bool draws = s.fill || (s.stroke && s.stroke_weight_pt > 0);
      const bool closed = !s.paths.empty() && std::all_of(s.paths.begin(), s.paths.end(), [](const udm::ShapePath& p) {
        return !p.open;
      });
      if (draws && closed) pieces.push_back(&o);
    }
  }
  if (!any || !text_frame) return std::nullopt;
  return pieces;
}

}  // namespace

// Stories holding at least one visible character. inline_frame_placement uses the set to tell text
// frames with content from empty ones.
StoryKeys visible_story_keys(const std::vector<udm::Block>& blocks) {
  StoryKeys keys;
  udm::for_each_paragraph(blocks, [&](const udm::Paragraph& p) {
    if (p.meta.story && visible_text(p)) keys.insert(*p.meta.story);
  });
  return keys;
}

bool drawable_as_one_object(const udm::FrameContent& o) {
  if (!o.geometry) return true;
  const udm::AnchorPlacement& g = *o.geometry;
  const bool rotated = g.rotation_deg != 0 || g.group_rotation_deg != 0;
  // The plain case for every kind: no rotation, no flip, no mirroring, and a member box equal to
  // the group's. The switch below admits the few transformed cases that each kind allows.
  if (!rotated && !own_flip(g) && !g.group_mirrored && boxes_agree(g)) return true;
  switch (o.kind) {
    case 1: return !rotated;
    case 2: return !rotated && g.group_mirrored && !own_flip(g);
    // A text frame passes when the group's mirroring comes with a flip of its own, or when it
    // alone is rotated, with an unturned group and a known box.
    case 0:
      return (!rotated && g.group_mirrored && own_flip(g)) ||
             (g.rotation_deg != 0 && g.group_rotation_deg == 0 && !g.group_mirrored && !own_flip(g) && g.boxed);
    default: return false;
  }
}

// True for an anchored object that has no x yet and whose place depends on the text line, either
// through the anchor's own location or through a given line_x.
bool needs_anchor_placement(const udm::FrameContent& o) {
  if (o.x || !drawable_as_one_object(o) || !o.anchor || o.anchor->anchored_position != "Anchored") return false;
  return o.anchor->horizontal_reference_point == "AnchorLocation" || o.anchor->line_x.has_value();
}

namespace {

// The frame runs of the paragraph with an object and run `index`'s key.
std::vector<const udm::FrameContent*> group_pieces(const std::vector<udm::TextRun>& runs, std::string_view key) {
  // The result points into runs, so the list must not change while the pieces are in use.
  std::vector<const udm::FrameContent*> out;
  for (const udm::TextRun& r : runs)
    if (const udm::content::Frame* f = frame_run(r); f && f->frame && f->id == key) out.push_back(&*f->frame);
  return out;
}

}  // namespace

// Returns 2 when the run is not a case for this placement, 1 when its group can stay in the line
// and 0 when it must be placed on the page. The 2 cases are settled first, since the later tests
// assume that each piece has geometry.
int inline_frame_placement(const std::vector<udm::TextRun>& runs, size_t index, const StoryKeys& keys) {
  if (index >= runs.size()) return 2;
  const udm::content::Frame* run = frame_run(runs[index]);
  // A frame without a member box is one of its own pieces, which settles it: the paragraph's runs
  // are not searched for the others once per frame.
  if (!run || !run->frame || !run->frame->geometry) return 2;
  const std::vector<const udm::FrameContent*> pieces = group_pieces(runs, run->id);
  bool text_frame = false;
  // The ranges start inverted, so a group without a usable vector piece keeps low above high and
  // skips the spread test below.
  double wide_lo = INFINITY, wide_hi = -INFINITY, tall_lo = INFINITY, tall_hi = -INFINITY;
  for (const udm::FrameContent* p : pieces) {
    if (!p->geometry) return 2;
    const udm::AnchorPlacement& g = *p->geometry;
    if (p->kind == 2) {
      if (g.group_rotation_deg != 0 || g.group_mirrored) return 2;
      if (auto b = udm::shape_bounds(p->shapes)) {
        const udm::Box& bb = *b;
        // A shape with almost no width, such as a vertical rule, says nothing about horizontal
        // position and is left out of that range; the height test below does the same for the
        // other axis.
        if (bb[2] - bb[0] > 0.01) {
          wide_lo = std::fmin(wide_lo, bb[0] - g.frame_box[0]);
          wide_hi = std::fmax(wide_hi, bb[0] - g.frame_box[0]);
        }
        if (bb[3] - bb[1] > 0.01) {
          tall_lo = std::fmin(tall_lo, bb[1] - g.frame_box[1]);
          tall_hi = std::fmax(tall_hi, bb[1] - g.frame_box[1]);
        }
      }
    } else if (g.rotation_deg != 0 || g.group_rotation_deg != 0 || own_flip(g) || g.group_mirrored || !boxes_agree(g)) {
      return 2;
    }
    text_frame = text_frame || p->kind == 0;
  }
  // Vector pieces must all be off from their frame boxes by nearly the same amount. Offsets of 0
  // and 0.3 pass; 0 and 0.5 do not.
  if ((wide_lo <= wide_hi && !(wide_lo + 0.5 > wide_hi)) || (tall_lo <= tall_hi && !(tall_lo + 0.5 > tall_hi))) return 2;
  if (run->anchored_position != "InlinePosition" || run->frame->x || !text_frame) return 2;
  // No result here means that the group holds a picture, so it cannot stay in the line.
  auto drawn = find_items_by_id(runs, run->id);
  bool stays = drawn.has_value();
  if (drawn)
    for (const udm::FrameContent* p : *drawn)
      if (p->kind == 2 && !(p->shapes.front().paths.size() == 1 && udm::ShapePath::is_axis_rect(p->shapes.front().paths)))
        stays = false;
  // Every text frame of the group must show visible text, or the group is placed instead.
  for (const udm::FrameContent* p : pieces)
    if (p->kind == 0 && (!p->story || !keys.contains(*p->story))) stays = false;
  return stays ? 1 : 0;
}

// Stricter than the status alone: a group that could stay in the line still needs placing when it
// has two or more text frames.
bool inline_group_needs_placement(const std::vector<udm::TextRun>& runs, size_t index, const StoryKeys& keys) {
  const int status = inline_frame_placement(runs, index, keys);
  if (status != 1) return status == 0;
  size_t text_frames = 0;
  for (const udm::FrameContent* p : group_pieces(runs, frame_run(runs[index])->id)) text_frames += p->kind == 0;
  return text_frames > 1;
}

bool is_drawn_group_member(const std::vector<udm::TextRun>& runs, size_t index) {
  if (index >= runs.size()) return false;
  const udm::content::Frame* f = frame_run(runs[index]);
  if (!f || !f->frame || !f->frame->geometry) return false;
  // The halves of a split label share a run id and belong together by construction, so the tag
  // settles it without looking at the pieces.
  if (f->frame->geometry->key.find("#shaped-label") != std::string::npos) return true;
  return find_items_by_id(runs, f->id).has_value();
}

// Frames and empty text runs do not count as content, but a run of spaces does. An index past the
// end tests the whole list.
bool at_paragraph_start(const std::vector<udm::TextRun>& runs, size_t index) {
  for (size_t k = 0; k < index && k < runs.size(); ++k) {
    if (frame_run(runs[k])) continue;
    const auto* t = std::get_if<udm::content::Text>(&runs[k].content);
    if (!t || !t->text.empty()) return false;
  }
  return true;
}

// ---- anchor point ---------------------------------------------------------------------------

std::optional<udm::Box> anchored_object_box(const udm::Document& document, const udm::Paragraph& paragraph,
                                            size_t run_index, const udm::FrameContent& object,
                                            const udm::AnchorSettings& settings, const AnchorLine& line,
                                            const Faces& faces) {
  // Throws std::out_of_range for a run index outside the paragraph, so callers must pass a valid
  // one.
  const AttrView attrs = run_view(document, paragraph, paragraph.runs.at(run_index));
  const double ps = number_or(attrs, "PointSize", 12);
  double b = 0;
  if (!faces.empty()) {
    auto applied = attr_text(attrs, "AppliedFont");
    // How far the font's em box top lies from the usual 0.8 of the size. With a top of 0.88 and 10
    // point text, the LineBaseline reference moves down by 0.8. Without a face, b stays 0.
    if (const fonts::FaceMetrics* face = fonts::find_font_face(document, applied, attrs.get("FontStyle"), faces))
      b = face->em_box_top() - 0.8;
  }
  // A CJK line is measured by the line's size, other lines by the point size of the anchor's own
  // run.
  const double s = line.cjk ? line.size : ps;
  const double c = line.reference_y;
  const std::string vref = settings.vertical_reference_point.value_or("LineBaseline");
  // The em box reaches 0.8 of the size above the baseline and 0.2 below. With size 10 and the
  // baseline at 100, the top is 92, the middle 97 and the bottom 102. An unknown reference gives
  // no box, and the callers then skip the object.
  double yr;
  if (vref == "LineBaseline") yr = line.cjk ? c + 0.2 * line.size : c + ps * b;
  else if (vref == "TopOfLeading" || vref == "EmboxTop") yr = c - 0.8 * s;
  else if (vref == "EmboxMiddle") yr = c - 0.3 * s;
  else if (vref == "EmboxBottom") yr = c + 0.2 * s;
  else if (vref == "LineXheight") yr = c - line.x_height * ps;
  else if (vref == "Capheight") yr = c - line.cap_height * ps;
  else return std::nullopt;
  const std::string halign = settings.horizontal_alignment.value_or("LeftAlign");
  double xr;
  // A known line_x replaces both the reference and the offset. Otherwise the offset points inward
  // from the aligned side: reference 50 and offset 5 give 45 for left alignment and 55 for right
  // or centre.
  if (settings.line_x) xr = *settings.line_x;
  else if (halign.find("Right") != std::string::npos || halign.find("Center") != std::string::npos)
    xr = line.reference_x + settings.anchor_x_offset;
  else xr = line.reference_x - settings.anchor_x_offset;

  // How far strokes reach beyond the shape's box on each axis, so that the anchor point refers to
  // the painted edge. Just vector objects add to it.
  double hx = 0, hy = 0;
  if (object.kind == 2)
    for (const udm::VectorShape& shape : object.shapes) {
      if (!shape.stroke) continue;
      const double half = shape.stroke_weight_pt * 0.5;
      bool butt = !shape.line_cap || shape.line_cap->find("Butt") != std::string::npos;
      std::vector<udm::Point> anchors;
      for (const udm::ShapePath& p : shape.paths) {
        // Butt ends add no length only on an open path with straight segments. A closed path, or a
        // point whose handles leave its anchor, makes the stroke count on both axes.
        butt = butt && p.open;
        for (const auto& pt : p.points) {
          butt = butt && pt.left == pt.anchor && pt.right == pt.anchor;
          anchors.push_back(pt.anchor);
        }
      }
      if (anchors.empty() || !butt) {
        hx = std::fmax(hx, half);
        hy = std::fmax(hy, half);
        continue;
      }
      bool one_y = true, one_x = true;
      for (const udm::Point& a : anchors) {
        one_y = one_y && std::fabs(a[1] - anchors[0][1]) <= 0.01;
        one_x = one_x && std::fabs(a[0] - anchors[0][0]) <= 0.01;
      }
      // A straight horizontal line is thickened up and down but not lengthened, so it adds to hy
      // alone; a vertical one adds to hx alone.
      if (one_y && !one_x) hy = std::fmax(hy, half);
      else if (one_x && !one_y) hx = std::fmax(hx, half);
      else if (one_x && one_y) hx = std::fmax(hx, half), hy = std::fmax(hy, half);
    }
  const auto [width, height] = object_size(object);
  const std::string point = settings.anchor_point.value_or("TopLeftAnchor");
  // Distance from the painted left edge to the anchor point. Width 40 with hx 1 gives 0 for a left
  // point, 42 for a right one and 21 for the middle.
  const double dx = point.find("Left") != std::string::npos    ? 0
                    : point.find("Right") != std::string::npos ? width + 2 * hx
                                                                   : width * 0.5 + hx;
  const double dy = point.starts_with("Top")      ? 0
                    : point.starts_with("Bottom") ? height + 2 * hy
                                                  : height * 0.5 + hy;
  // Returns the box without its stroke. In the example of width 40 and hx 1, a right anchor puts x
  // at xr - 41, so the stroke's outer edge ends exactly at xr.
  const double x = hx + xr - dx;
  double y = hy + yr + settings.anchor_y_offset - dy;
  // Pinning moves the object back inside the kept range: range 0 to 100 with height 30 turns y =
  // 85 into 70. An object taller than the range is left where it falls, since no position would
  // hold it.
  if (settings.pin_position && height <= line.keep_height)
    y = std::fmin(std::fmax(y, line.keep_top), line.keep_top + line.keep_height - height);
  return udm::Box{x, y, width, height};
}

// ---- paragraph composer ---------------------------------------------------------------------

namespace {

struct LineFacts {
  // Inline objects hang on baseline, which includes the shifts for tall and CJK objects. Other
  // objects use anchor_baseline, which leaves out the tall shift.
  double baseline = 0, size = 0, anchor_baseline = 0;
  // Room that an inline object adds to a CJK line on either side; both stay 0 on other lines.
  double above = 0, below = 0;
  bool explicit_leading = false, tall = false;
  std::optional<double> extra;
};

struct Segment {
  // left counts from the indented line start, not from the content edge. left and width are used
  // only when narrowed is set.
  bool narrowed = false;
  double left = 0, width = 0;
};

// The first-line indent is added to the left indent, so a negative one gives a hanging first line.
double para_line_indent(const AttrView& attrs, bool first) {
  return number_or(attrs, "LeftIndent", 0) + (first ? number_or(attrs, "FirstLineIndent", 0) : 0);
}

// The composer's working data of one frame box.
class Composer {
 public:
  // Keeps references to the document, paragraphs, faces, keys and wraps, and views of the frame's
  // strings, so all of them must outlive the composer. A null frame means zero insets and the
  // default first baseline and alignment.
  Composer(const udm::Document& document, const std::vector<const udm::Paragraph*>& paragraphs, const udm::Box& box,
           const udm::TextFramePrefs* frame, const Faces& faces, const StoryKeys& keys,
           const std::unordered_set<std::string>* floating_ids, bool snap, const std::vector<WrapObstacle>& wraps)
      : doc_(document), paras_(paragraphs), box_(box), faces_(faces), keys_(keys),
        floating_(floating_ids), snap_(snap), wraps_(wraps) {
    // Insets run top, left, bottom, right, while the box is left, top, width, height.
    const std::array<double, 4> inset = frame ? frame->inset : std::array<double, 4>{};
    left_ = box[0] + inset[1];
    top_ = box[1] + inset[0];
    width_ = box[2] - inset[1] - inset[3];
    height_ = box[3] - inset[0] - inset[2];
    fbo_ = frame ? std::string_view(frame->first_baseline_offset) : std::string_view();
    vj_ = frame ? std::string_view(frame->vertical_justification) : std::string_view();
  }

  // The steps depend on each other: lines need the measured items, and baselines need the lines
  // and the obstacles. out_ is moved away at the end, so a composer can run once.
  std::optional<ParagraphComposition> run() {
    // Without paragraphs there is no last line from which to find the free height.
    if (paras_.empty() && (vj_ == "CenterAlign" || vj_ == "BottomAlign")) return std::nullopt;
    prepare();
    build_lines();
    full_width_obstacles();
    baselines();
    double shift = 0;
    if (!lines_.empty() && (vj_ == "CenterAlign" || vj_ == "BottomAlign")) {
      const LineFacts& last = facts_.back();
      // The text ends 0.2 of the size below the last baseline. Height 100, baseline 80 and size 10
      // leave 18 free, so the shift is 18 for bottom and 9 for centre. Text that overflows gives a
      // negative shift and moves up.
      const double free = height_ - (last.baseline + 0.2 * last.size + last.below);
      shift = vj_ == "BottomAlign" ? free : free * 0.5;
    }
    if (!place_objects(shift)) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Obstacle {
    double left, top, right, bottom;  // top and bottom from the content top
  };

  const udm::Document& doc_;
  const std::vector<const udm::Paragraph*>& paras_;
  udm::Box box_;
  const Faces& faces_;
  const StoryKeys& keys_;
  const std::unordered_set<std::string>* floating_;
  bool snap_;
  const std::vector<WrapObstacle>& wraps_;
  double left_, top_, width_, height_;
  std::string_view fbo_, vj_;

  // attrs_, items_, stops_ and cjk_ have one entry per paragraph; lines_, segments_ and facts_
  // have one per line. Code indexes them in parallel, so each push must keep them in step.
  std::vector<AttrView> attrs_;
  std::vector<MeasuredParagraph> items_;
  std::vector<ParaTabStops> stops_;
  std::vector<bool> cjk_;
  // Each line holds a span into items_, so the item lists must not grow or shrink once lines
  // exist.
  std::vector<ComposedLine> lines_;
  std::vector<std::optional<Segment>> segments_;
  std::vector<Obstacle> obstacles_;
  std::vector<LineFacts> facts_;
  // Pairs of paragraph and run index whose objects already act as obstacles.
  std::set<std::pair<size_t, size_t>> placed_wraps_;
  ParagraphComposition out_;

  // Null when the item is no object, its run index is out of range or the run holds no frame
  // content, so a result that is not null has a frame to read.
  const udm::content::Frame* object_run(size_t p, const MeasuredItem& it) const {
    if (!it.object_run() || *it.object_run() >= paras_[p]->runs.size()) return nullptr;
    const udm::content::Frame* f = frame_run(paras_[p]->runs[*it.object_run()]);
    return f && f->frame ? f : nullptr;
  }
  bool inline_object(size_t p, const MeasuredItem& it) const {
    const udm::content::Frame* f = object_run(p, it);
    return f && f->anchored_position == "InlinePosition";
  }
  // AutoLeading is a percentage; the default of 120 gives 1.2 times the size.
  double auto_ratio(size_t p) const { return number_or(attrs_[p], "AutoLeading", 120) / 100; }
  double right_indent(size_t p) const { return number_or(attrs_[p], "RightIndent", 0); }

  void prepare() {
    // Measures everything before lines are built. One estimated paragraph marks the whole result
    // as estimated.
    for (const udm::Paragraph* p : paras_) {
      const AttrView& a = attrs_.emplace_back(paragraph_view(doc_, *p));
      const MeasuredParagraph& m = items_.emplace_back(paragraph_items(doc_, *p, faces_, true));
      out_.estimated = out_.estimated || m.estimated;
      stops_.push_back(para_tab_stops(a, paragraph_tab_stops(doc_, *p)));
      cjk_.push_back(uses_cjk_composer(a));
    }
  }

  // The leading the free-span estimate gives a paragraph's lines: its first item's.
  std::pair<double, double> estimate_size_leading(size_t p) const {
    if (items_[p].items.empty()) return {12, 12 * auto_ratio(p)};
    const MeasuredItem& first = items_[p].items.front();
    return {first.metrics->size, first.metrics->leading.value_or(first.metrics->size * auto_ratio(p))};
  }

  void build_lines() {
    // Wrap spans depend on a line's height on the page, but baselines runs after line breaking, so
    // a running estimate stands in for the baseline here.
    bool estimated_before = false;
    double est_baseline = 0;
    size_t est_para = 0;
    std::vector<double> advances;
    for (size_t p = 0; p < paras_.size(); ++p) {
      std::vector<MeasuredItem>& items = items_[p].items;
      // An empty paragraph still takes up a line, with a blank segment to keep segments_ in step
      // with lines_.
      if (items.empty()) {
        lines_.push_back({{}, p, true, true});
        segments_.emplace_back();
        continue;
      }
      bool first = true;
      for (size_t start = 0; start < items.size();) {
        const double indent = para_line_indent(attrs_[p], first);
        double available = width_ - indent - right_indent(p);
        std::optional<Segment> segment;
        if (!wraps_.empty()) {
          const auto [size, leading] = estimate_size_leading(p);
          double baseline;
          if (!estimated_before) {
            // The first estimate follows the first-baseline setting roughly: the leading for
            // LeadingOffset, otherwise 0.8 of the size.
            baseline = fbo_ == "LeadingOffset" ? leading : 0.8 * size;
          } else {
            baseline = est_baseline + leading;
            // Empty paragraphs since the last estimated line skipped this code, so each adds its
            // leading now. From 100, one empty paragraph at 14.4 and a leading of 12 give 126.4,
            // before paragraph spacing.
            for (size_t q = est_para + 1; q < p; ++q) baseline += estimate_size_leading(q).second;
            if (first) baseline += number_or(attrs_[est_para], "SpaceAfter", 0) + number_or(attrs_[p], "SpaceBefore", 0);
          }
          const double line_left = left_ + indent;
          const LineSpan span = wrap_line_span(wraps_, line_left, line_left + available, top_, baseline, size, leading, snap_);
          estimated_before = true;
          // The span search can return a different baseline from the one passed in; later lines
          // must continue from the one it chose.
          est_baseline = span.baseline;
          est_para = p;
          segment = Segment{span.narrowed, span.left - line_left, span.width};
          if (span.narrowed) available = span.width;
        }
        // end must lie past start: the loop advances by it, and items[end - 1] is read below.
        const size_t end = fill_line(items, start, available, indent, stops_[p], false, true, &advances);
        // The line builder reads no item before a line's start again, so the advances go in place.
        for (size_t k = start; k < end; ++k) items[k].width = advances[k - start];
        ComposedLine line{std::span<const MeasuredItem>(items).subspan(start, end - start), p, first, end == items.size()};
        // A line separator at the very end of a paragraph opens one more, empty line. That line
        // becomes the last one, so the text before the break is justified like a line inside the
        // paragraph.
        const bool trailing_break = line.last && items[end - 1].character == char32_t{0x2028};
        if (trailing_break) line.last = false;
        lines_.push_back(std::move(line));
        segments_.push_back(segment);
        if (trailing_break) {
          lines_.push_back({{}, p, false, true});
          segments_.emplace_back();
        }
        first = false;
        start = end;
      }
    }
  }

  void full_width_obstacles() {
    const double right = left_ + width_;
    for (const WrapObstacle& o : wraps_) {
      // Obstacles with a contour, or wholly to one side of the column, cannot block a full line.
      if (o.contour || !(o.left < right && o.right > left_)) continue;
      const double free_left = std::fmax(0, std::fmax(o.left, left_) - left_);
      const double free_right = std::fmax(0, right - std::fmin(o.right, right));
      // In a column from 0 to 200, an obstacle from 10 to 185 leaves 10 and 15 free and blocks.
      // One from 10 to 170 leaves 30 on the right and is not listed.
      if (std::fmax(free_left, free_right) < kFullWidthFree) obstacles_.push_back({o.left, o.top - top_, o.right, o.bottom - top_});
    }
  }

  // Sets each line's baseline in order: the distance from the line before, then jumps past
  // obstacles, then shifts for tall and CJK objects. Each line reads the facts of the previous
  // one.
  void baselines() {
    // In the other alignments the lines are moved or spread afterwards, so an obstacle fixed at
    // this point would not match their final place.
    const bool top_aligned = vj_ != "JustifyAlign" && vj_ != "CenterAlign" && vj_ != "BottomAlign";
    double prev_baseline = 0;  // after its wrap jumps, before the tall and CJK shifts
    for (size_t li = 0; li < lines_.size(); ++li) {
      const ComposedLine& line = lines_[li];
      const size_t p = line.paragraph;
      const bool cjk = cjk_[p];
      const std::vector<MeasuredItem>& pitems = items_[p].items;
      // A line without items, such as the one after a trailing break, takes its size from the
      // paragraph's first item, or 12 in an empty paragraph. CJK sizes are scaled by metric_b.
      const double reference = pitems.empty() ? 12 : pitems.front().metrics->size * (cjk ? pitems.front().metrics->metric_b : 1);
      double s = reference;
      for (const MeasuredItem& it : line.items) s = std::fmax(s, it.metrics->size * (cjk ? it.metrics->metric_b : 1));
      const double a = auto_ratio(p);
      double L = line.items.empty() ? s * a : 0;
      bool explicit_leading = false;
      // Four heights of the line's inline objects: H includes the stroke of listed floating
      // frames, HI is the plain height, HP takes level objects outside groups, and HC takes level
      // text frames and group members. Level means no vertical anchor offset.
      double H = 0, HI = 0, HP = 0, HC = 0;
      for (const MeasuredItem& it : line.items) {
        L = std::fmax(L, it.metrics->leading.value_or(a * it.metrics->size));
        explicit_leading = explicit_leading || it.metrics->leading.has_value();
        if (!inline_object(p, it)) continue;
        const udm::content::Frame* f = object_run(p, it);
        const udm::FrameContent& o = *f->frame;
        const double h = object_size(o).second;
        double stroke = 0;
        if (floating_ && floating_->contains(f->id))
          if (const udm::TextFramePrefs* r = frame_record(o); r && r->stroke_color) stroke = r->stroke_weight;
        H = std::fmax(H, h + stroke);
        HI = std::fmax(HI, h);
        const bool level = !o.anchor || o.anchor->anchor_y_offset == 0;
        if (!o.geometry && level) HP = std::fmax(HP, o.height());
        if (level && (o.geometry || o.kind == 0)) HC = std::fmax(HC, h);
      }
      // Explicit leading fixes the line distance, so objects do not widen it; they can only shift
      // the line further down.
      if (line.items.empty() || explicit_leading) H = 0;
      LineFacts facts;
      facts.size = s;
      facts.explicit_leading = explicit_leading;
      // A CJK line centres the object on its text: height 30 on size 10 needs 10 more above and 10
      // more below.
      if (cjk && H > 0) facts.above = facts.below = std::fmax(0, 0.5 * H - 0.5 * s);
      // On other lines the object stands on the baseline, and F is the least distance that clears
      // it: size 10 and height 30 give 32.
      const double F = H > 0 && !cjk ? 0.2 * s + H : 0;
      double baseline;
      if (li == 0) {
        if (fbo_.empty() || fbo_ == "EmboxHeight" || fbo_ == "AscentOffset") {
          baseline = std::fmax(0.8 * s + facts.above, F);
        } else if (fbo_ == "LeadingOffset") {
          baseline = L;
        } else if (fbo_ == "XHeight" || fbo_ == "CapHeight") {
          baseline = 0;
          // Takes the tallest x-height or cap height on the line, each scaled by its own item's
          // size.
          for (const MeasuredItem& it : line.items)
            baseline = std::fmax(baseline, it.metrics->size * (fbo_ == "XHeight" ? it.metrics->x_height : it.metrics->cap_height));
        } else {
          baseline = 0.8 * s;
        }
      } else {
        const LineFacts& prev = facts_.back();
        const size_t pp = lines_[li - 1].paragraph;
        double A = L;
        // The leading models apply only between two CJK lines. From size 10 to 20 with previous
        // leading 18 and own leading 34, AkiBelow gives 26, AkiAbove 32 and Center 37.
        if (cjk && cjk_[pp]) {
          const std::string_view model = attr_text(attrs_[p], "LeadingModel").value_or("LeadingModelAkiBelow");
          const double ps = prev.size;
          if (model == "LeadingModelAkiBelow") A = prev_leading_ + (s - ps) * 0.8;
          else if (model == "LeadingModelAkiAbove") A = L + (s - ps) * -0.2;
          else if (model == "LeadingModelCenter") A = L + (s - ps) * 0.3;
        }
        // The room below the previous line's object and above this one's add up, but the total is
        // at least F.
        baseline = prev_baseline + std::fmax(A + prev.below + facts.above, F);
        if (line.first) baseline += number_or(attrs_[pp], "SpaceAfter", 0) + number_or(attrs_[p], "SpaceBefore", 0);
      }
      bool jumped = false;
      // Only lines with explicit leading jump here.
      if (L > 0 && explicit_leading) {
        const double b0 = baseline;
        for (int pass = 0; pass < kMaxJumpPasses; ++pass) {
          double top = baseline - 0.8 * s;
          const double bottom = baseline + 0.2 * s;
          // The first pass also tests the height of the inline object; later passes test the text
          // band alone.
          if (pass == 0 && HI > 0) top = std::fmin(top, bottom - HI);
          double lowest = -INFINITY;
          for (const Obstacle& o : obstacles_)
            if (o.left < left_ + width_ && o.right > left_ && o.top < bottom && o.bottom > top) lowest = std::fmax(lowest, o.bottom);
          if (lowest == -INFINITY) break;
          // Moves the top of the text band to the lowest edge it hit. Size 10 at baseline 50
          // against an obstacle ending at 60 shifts by 18, to 68.
          double shift = lowest - (baseline - 0.8 * s);
          // With snapping, the shift becomes a whole number of leadings, at least one: 18 at
          // leading 12 becomes 24.
          if (snap_) shift = L * std::fmax(1, std::ceil(shift / L));
          baseline += shift;
          jumped = true;
        }
        // Only a jump on a paragraph's first line is reported, and a tiny one is ignored.
        if (jumped && line.first && baseline - b0 > kJumpListed) out_.jumps.emplace_back(p, baseline - b0);
      }
      const double after_jumps = baseline;
      // The object height that may push the line down. It stays 0 on later lines that did not
      // jump, so there the object rises into the space above.
      double T = 0;
      if (li == 0) T = jumped || fbo_ == "AscentOffset" ? std::fmax(HI, HP) : (HP >= HI ? HP : 0);
      else if (jumped) T = std::fmax(HI, HP);
      if (explicit_leading && T > 0.8 * s) {
        facts.tall = true;
        // Keeps the top of the text band and lets the object hang from it: baseline 50, size 10
        // and T = 30 give 72.
        baseline = after_jumps - 0.8 * s + T;
      }
      if (explicit_leading && !jumped && cjk && !facts.tall) {
        // A CJK object grows the line up to its leading at most. Size 10, object 30 and leading 16
        // give 6 extra, and the baseline moves down by half of it.
        const double extra = std::fmax(s, std::fmin(HC, L)) - s;
        if (extra > 0) {
          facts.extra = extra;
          baseline = after_jumps + extra * 0.5;
        }
      }
      // Runs after this line's own jump search, so an object blocks the lines that follow but not
      // its own line.
      if (top_aligned) wrap_objects(li, after_jumps, s);
      facts.baseline = baseline;
      facts.anchor_baseline = facts.extra ? baseline : after_jumps;
      facts_.push_back(facts);
      // The next line counts from the baseline before the tall and CJK shifts, so those do not
      // push the rest of the text down.
      prev_baseline = after_jumps;
      prev_leading_ = L;
    }
  }
  double prev_leading_ = 0;

  // Objects that jump the text below them are placed against their line as it stands, and
  // block the lines that follow.
  void wrap_objects(size_t li, double baseline, double s) {
    const ComposedLine& line = lines_[li];
    const size_t p = line.paragraph;
    for (const MeasuredItem& it : line.items) {
      const udm::content::Frame* f = object_run(p, it);
      if (!f) continue;
      const udm::FrameContent& o = *f->frame;
      if (!o.anchor || o.anchor->anchored_position != "Anchored" || o.wrap_mode != 3) continue;
      // Alignment is not worked out yet, so the content's left edge serves as the horizontal
      // reference.
      AnchorLine at{top_ + baseline, s, left_, it.metrics->cap_height, it.metrics->x_height, box_[1], box_[3], cjk_[p]};
      auto placed = anchored_object_box(doc_, *paras_[p], *it.object_run(), o, *o.anchor, at, faces_);
      if (!placed) continue;
      double x = (*placed)[0], y = (*placed)[1];
      if (o.geometry) x += o.geometry->frame_box[0], y += o.geometry->frame_box[1];
      const std::array<double, 4>& off = o.wrap_offsets;  // top, left, bottom, right
      // Without a known line_x the obstacle covers the whole column width; with one it has the
      // object's real sides plus its wrap offsets.
      Obstacle ob{left_, y - off[0] - top_, left_ + width_, y + o.height() + off[2] - top_};
      if (o.anchor->line_x) ob.left = x - off[1], ob.right = x + o.width() + off[3];
      obstacles_.push_back(ob);
      placed_wraps_.emplace(p, *it.object_run());
    }
  }

  // Finds a wrapping object that wrap_objects did not turn into an obstacle, which leaves the
  // lines after it uncertain.
  bool line_holds_unplaced_wrap_object(size_t li) const {
    const ComposedLine& line = lines_[li];
    for (const MeasuredItem& it : line.items) {
      const udm::content::Frame* f = object_run(line.paragraph, it);
      if (!f || f->frame->wrap_mode == 0 || placed_wraps_.contains({line.paragraph, *it.object_run()})) continue;
      if (!f->frame->anchor || f->frame->anchor->anchored_position != "InlinePosition") return true;
    }
    return false;
  }

  bool place_objects(double shift) {
    std::optional<size_t> first_wrap_line;
    for (size_t li = 0; li < lines_.size() && !first_wrap_line; ++li)
      if (line_holds_unplaced_wrap_object(li)) first_wrap_line = li + 1;

    std::map<std::pair<size_t, size_t>, size_t> line_of;
    std::map<std::pair<size_t, size_t>, std::pair<double, double>> anchors;
    for (size_t li = 0; li < lines_.size(); ++li) anchor_positions(li, shift, line_of, anchors);

    // Runs of one group share the first run's anchor position.
    for (size_t p = 0; p < paras_.size(); ++p) {
      std::map<std::string, std::pair<double, double>, std::less<>> by_key;
      const std::vector<udm::TextRun>& runs = paras_[p]->runs;
      for (size_t r = 0; r < runs.size(); ++r) {
        const udm::content::Frame* f = frame_run(runs[r]);
        if (!f || !f->frame || !f->frame->geometry) continue;
        // Overwrites a later run's own position, so that every piece of a group hangs from one
        // point.
        if (auto k = by_key.find(f->id); k != by_key.end()) anchors[{p, r}] = k->second;
        else if (auto a = anchors.find({p, r}); a != anchors.end()) by_key.emplace(f->id, a->second);
      }
    }

    // What each object asks of its paragraph, found once per paragraph: the first item of each
    // run, the first run of each object and the objects' stroke extents.
    struct Lookups {
      std::unordered_map<size_t, const MeasuredItem*> item_of_run;
      std::unordered_map<std::string_view, size_t> first_run;
      std::unordered_map<std::string_view, double> extents;
    };
    std::vector<std::optional<Lookups>> lookups(paras_.size());
    auto lookups_of = [&](size_t p) -> const Lookups& {
      if (!lookups[p]) {
        Lookups& l = lookups[p].emplace();
        for (const MeasuredItem& it : items_[p].items)
          if (it.object_run()) l.item_of_run.try_emplace(*it.object_run(), &it);
        const std::vector<udm::TextRun>& runs = paras_[p]->runs;
        for (size_t k = 0; k < runs.size(); ++k)
          if (const udm::content::Frame* g = frame_run(runs[k])) l.first_run.try_emplace(g->id, k);
        l.extents = fonts::run_extents_by_name(runs);
      }
      return *lookups[p];
    };
    const double bottom = top_ + height_;
    // The map runs in order of paragraph and run, so an object's first run is handled before its
    // later ones, which the first_run lookup below relies on.
    for (const auto& [key, at] : anchors) {
      const auto [p, r] = key;
      const std::vector<udm::TextRun>& runs = paras_[p]->runs;
      const udm::content::Frame* f = frame_run(runs[r]);
      if (!f || !f->frame) continue;
      const udm::FrameContent& o = *f->frame;
      auto [x, y] = at;
      const auto line = line_of.find(key);
      enum class Kind { Listed, Tested, Anchored, None } kind = Kind::None;
      // With a list of floating ids, the listed ones come first and other groups need the stricter
      // test. Without a list, only groups with status 0 are placed.
      if (floating_) {
        if (floating_->contains(f->id)) kind = Kind::Listed;
        else if (inline_group_needs_placement(runs, r, keys_)) kind = Kind::Tested;
      } else if (inline_frame_placement(runs, r, keys_) == 0) {
        kind = Kind::Tested;
      }
      if (kind == Kind::None && needs_anchor_placement(o)) kind = Kind::Anchored;
      if (kind == Kind::None) continue;
      if (kind == Kind::Anchored) {
        if (!o.anchor) continue;
        if (o.anchor->line_x && first_wrap_line && line != line_of.end()) {
          if (!(line->second < *first_wrap_line && y <= bottom + kFitSlack)) continue;
        } else if (y > bottom + kFitSlack) {
          continue;
        }
        // A run that took its position from its group may have no measured item; the whole
        // composition is then given up, not just this object.
        auto found = lookups_of(p).item_of_run.find(r);
        if (found == lookups_of(p).item_of_run.end()) return false;
        const MeasuredItem* item = found->second;
        const double size = line != line_of.end() ? facts_[line->second].size : 0;
        AnchorLine al{y, size, x, item->metrics->cap_height, item->metrics->x_height, box_[1], box_[3], cjk_[p]};
        auto placed = anchored_object_box(doc_, *paras_[p], r, o, *o.anchor, al, faces_);
        if (!placed) continue;
        double px = (*placed)[0], py = (*placed)[1];
        // Group members other than vector shapes are moved by their offset within the group;
        // vector pieces keep the group's origin.
        if (o.geometry && o.kind != 2) px += o.geometry->frame_box[0], py += o.geometry->frame_box[1];
        out_.positions[key] = {px, py};
        continue;
      }
      if (y > bottom + kFloatingSlack) continue;
      const double ps = number_or(run_view(doc_, *paras_[p], runs[r]), "PointSize", 12);
      double h, e = 0;
      if (kind == Kind::Listed) {
        const udm::TextFramePrefs* rec = frame_record(o);
        const double w = rec && rec->stroke_color ? rec->stroke_weight : 0;
        // The listed frame is measured with its stroke: height 30 and weight 2 give h = 32 and e =
        // 1, half the stroke on each side.
        h = o.height() + w;
        e = w * 0.5;
      } else {
        if (!o.geometry) continue;
        h = o.geometry->frame_box[3];
      }
      const LineFacts* facts = line != line_of.end() ? &facts_[line->second] : nullptr;
      // Turns the baseline into the object's bottom edge on a CJK line. Without explicit leading
      // the object is centred on the em box: size 10 and height 30 move y down by 12, so the
      // object reaches from 18 above the baseline to 12 below.
      if (cjk_[p] && !(facts && facts->tall)) {
        if (facts && facts->extra) y += 0.2 * ps + *facts->extra * 0.5;
        else if (!(facts && facts->explicit_leading)) y += std::fmax(0.2 * ps, 0.5 * h - 0.3 * ps);
        else y += 0.2 * ps;
      }
      // Later runs of an object start from the x recorded for its first run. The first run itself
      // finds no entry yet and keeps its own.
      if (auto k = lookups_of(p).first_run.find(f->id); k != lookups_of(p).first_run.end())
        if (auto hit = out_.positions.find({p, k->second}); hit != out_.positions.end()) x = hit->second.first;
      if (kind == Kind::Tested) {
        auto e = lookups_of(p).extents.find(f->id);
        x += e == lookups_of(p).extents.end() ? 0.0 : e->second;
      }
      // y is the bottom edge here, so the height and the anchor's vertical offset come off to
      // reach the top.
      double y_top = y - (o.anchor ? o.anchor->anchor_y_offset : 0) - h;
      if (kind == Kind::Listed) {
        // Steps back inside the stroke, so the stored position is the corner of the frame without
        // it.
        x += e;
        y_top += e;
      } else if (o.kind != 2) {
        x += o.geometry->frame_box[0];
        y_top += o.geometry->frame_box[1];
      }
      out_.positions[key] = {x, y_top};
    }
    return true;
  }

  // Where every object item of a line starts, after indent, wrap span, alignment and justification.
  void anchor_positions(size_t li, double shift, std::map<std::pair<size_t, size_t>, size_t>& line_of,
                        std::map<std::pair<size_t, size_t>, std::pair<double, double>>& anchors) const {
    const ComposedLine& line = lines_[li];
    const size_t p = line.paragraph;
    for (const MeasuredItem& it : line.items)
      if (it.object_run()) line_of[{p, *it.object_run()}] = li;
    const std::optional<Segment>& seg = segments_[li];
    const double indent = para_line_indent(attrs_[p], line.first);
    const double available = seg && seg->narrowed ? seg->width : width_ - indent - right_indent(p);
    size_t n = line.items.size();
    while (n > 0 && line.items[n - 1].is_space) --n;
    double natural = 0, glue = 0;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      natural += line.items[i].width;
      if (line.items[i].is_space) ++k, glue += line.items[i].width;
    }
    const double free = available - natural;
    const std::string_view just = attr_text(attrs_[p], "Justification").value_or("LeftAlign");
    double offset = 0, glue_widen = 0, item_widen = 0;
    bool justified = false;
    if (just == "RightAlign" || just == "AwayFromBindingSide") {
      offset = free;
    } else if (just == "CenterAlign") {
      offset = free * 0.5;
    } else if (just == "LeftJustified" || just == "RightJustified" || just == "CenterJustified" || just == "FullyJustified") {
      // A paragraph's last line is not stretched unless it is fully justified; it then falls to
      // the side that its setting names.
      justified = n > 0 && (!line.last || just == "FullyJustified");
      if (!justified) offset = just == "RightJustified" ? free : just == "CenterJustified" ? free * 0.5 : 0;
    }
    if (justified) {
      const double r = std::fmax(0, number_or(attrs_[p], "MaximumWordSpacing", 133) / 100 - 1);
      // Spaces widen up to the maximum word spacing and the rest goes to every item. Three spaces
      // totalling 30 at 133 percent take at most 9.9. Room of 6 adds 2 to each; room of 20 over 20
      // items adds 3.3 to each space and 0.505 to each item.
      const double cap = r * glue;
      const double room = std::fmax(0, free);
      if (k > 0 && room <= cap) {
        glue_widen = room / static_cast<double>(k);
      } else {
        glue_widen = k > 0 ? cap / static_cast<double>(k) : 0;
        item_widen = (room - cap) / static_cast<double>(n);
      }
    }
    double x = left_ + indent + (seg && seg->narrowed ? seg->left : 0) + offset;
    const LineFacts& facts = facts_[li];
    for (size_t i = 0; i < line.items.size(); ++i) {
      const MeasuredItem& it = line.items[i];
      if (it.object_run()) {
        const udm::content::Frame* f = frame_run(paras_[p]->runs[*it.object_run()]);
        const bool inl = f && f->anchored_position == "InlinePosition";
        // Records the x before the item's own width is added, so it is the object's left edge. The
        // shift for vertical alignment comes in here, once for all objects.
        anchors[{p, *it.object_run()}] = {x, top_ + shift + (inl ? facts.baseline : facts.anchor_baseline)};
      }
      x += it.width;
      if (justified && i < n) x += item_widen + (it.is_space ? glue_widen : 0);
    }
  }
};

}  // namespace

// Returns nothing for a centred or bottom-aligned frame without paragraphs, or when an anchored
// object has no measured item. An object that merely falls below the frame is left out of the
// positions instead.
std::optional<ParagraphComposition> compose_paragraph(const udm::Document& document,
                                                      const std::vector<const udm::Paragraph*>& paragraphs,
                                                      const udm::Box& box, const udm::TextFramePrefs* frame,
                                                      const Faces& faces, const StoryKeys& keys,
                                                      const std::unordered_set<std::string>* floating_ids, bool snap,
                                                      const std::vector<WrapObstacle>& wraps) {
  return Composer(document, paragraphs, box, frame, faces, keys, floating_ids, snap, wraps).run();
}

}  // namespace docx
