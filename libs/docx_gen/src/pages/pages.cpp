// Page mode: the section's content laid out per page, then written one paragraph per page with
// every drawing floating at its page position.
#include "docx/pages/pages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "docx/drawings/anchor.h"
#include "docx/context/text_writer.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "docx/pages/page_wraps.h"
#include "docx/drawings/shape_pic.h"
#include "raster/blend.h"
#include "raster/stroke_style.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx {

namespace {

constexpr double kPageSizeTolerance = 0.05;
// Share of a paragraph's spare leading that is added to the height of a column frame. With leading
// 15 and a largest size of 10 the box grows by 0.2 * 5 = 1.
constexpr double kFirstLineFactor = 0.2;

// Size given to pages that come into being without a page record, either because an item names an
// unlisted page index or because a shape picture stands on one.
std::pair<double, double> default_page_size(const udm::Section& section) {
  if (section.default_page) return body::usable_page_size(section.default_page->width, section.default_page->height);
  return {body::kDefaultPageWidth, body::kDefaultPageHeight};
}

// The id of a box without its column suffix.
std::string_view base_id(std::string_view id) {
  // page_frame_boxes gives the later columns of a split frame ids such as "u12#col2". Stacking and
  // first-line heights are looked up by the frame itself, so "u12#col2" has to resolve to "u12".
  // An id without the suffix comes back whole.
  size_t at = id.find("#col");
  return at == std::string_view::npos ? id : id.substr(0, at);
}

// Gives 0 both when the property is missing and when it is not a list, so callers can test for
// threading by the size alone and then read the list without a further null check.
size_t frames_list_size(const udm::Block& block) {
  const udm::PropertyValue* v = block.meta().ext.get("frames");
  const udm::PropertyValue::List* list = v ? v->as_list() : nullptr;
  return list ? list->size() : 0;
}

// Finds a page by its index and appends it on first use. It remembers positions in the page
// vector, so the pages must not be reordered while it is in use. A returned reference lasts until
// a later slot() call appends a page, since that may move the vector's storage; callers use it at
// once.
class PageSlots {
 public:
  PageSlots(std::vector<LayoutPage>& pages, std::pair<double, double> size) : pages_(pages), size_(size) {
    for (size_t i = 0; i < pages_.size(); ++i) at_[pages_[i].index] = i;
  }
  LayoutPage& slot(uint64_t index) {
    // The size before the append is the position the new page will take, so map and vector agree.
    // The name is the index counted from one: index 4 becomes page "5".
    auto [it, added] = at_.try_emplace(index, pages_.size());
    if (added) pages_.push_back({num(index + 1), {}, index, size_.first, size_.second});
    return pages_[it->second];
  }

 private:
  std::vector<LayoutPage>& pages_;
  std::pair<double, double> size_;
  std::unordered_map<uint64_t, size_t> at_;
};

}  // namespace

// The steps depend on their order. Text runs are placed first, because only then is it known which
// chained frames have text of their own; added boxes, chain heads and empty frames are decided
// from that. Sorting comes last, as the slots rely on unchanged positions until then.
PageLayout page_frame_boxes(const udm::Section& section) {
  PageLayout layout;
  const std::pair<double, double> size = default_page_size(section);

  // 1, 2. Text frames of threaded stories stand apart: the chain boxes carry their text.
  std::unordered_set<std::string> threaded;
  // The paragraphs of a threaded story share its list of frames: each list is read once.
  std::unordered_set<const udm::PropertyValue::List*> lists_read;
  for (const udm::Block& b : section.body)
    if (frames_list_size(b) >= 2 && lists_read.insert(b.meta().ext.get("frames")->as_list()).second)
      for (const ChainEntry& e : chain_entries(b)) threaded.insert(e.frame);
  std::vector<udm::FrameContent> grouped_objects, set_aside;
  for (const udm::FrameContent& o : section.page_objects) {
    // Such an object would stand as a second box over the chain box of the same id. It is kept
    // aside rather than dropped, because write_frame_item still takes the wrap settings from it.
    if (!threaded.empty() && o.kind == 0 && o.story && !o.anchor && !o.geometry && threaded.contains(o.id))
      set_aside.push_back(o);
    else grouped_objects.push_back(o);
  }
  // 3. Blocks of the placed objects.
  FrameGroups grouped = group_blocks_by_frame(section.body, grouped_objects);

  // 4. Pages.
  for (const udm::PageRecord& p : section.pages) {
    const auto [w, h] = body::usable_page_size(p.size[0], p.size[1]);
    layout.pages.push_back({p.name, {}, p.index, w, h});
  }
  PageSlots slots(layout.pages, size);

  // 5. Frame runs and positioned pictures.
  struct Pending {
    // The owner is the frame whose run holds the text; the id is the further box that continues
    // it, either a later column or a later frame of the thread.
    std::string owner, id;
    // The story of the owner's run, shared by its boxes as their chain key. Without it a box is
    // still placed, but gets no number and stays unlinked.
    std::optional<std::string> key;
    uint64_t page;
    udm::Box box;
    uint32_t columns;
  };
  // Further boxes wait here until the runs are all placed. A frame met early in a chain may turn
  // out later in the body to carry its own text, and then it must not be added a second time.
  std::vector<Pending> pending;
  std::unordered_set<std::string> placed;
  const std::vector<udm::Block>& rest = grouped.rest;
  // Each pass takes either one block without a usable position or a whole run of neighbouring
  // blocks, and moves i past it. Blocks that lack a page or a needed box end up in unplaced, which
  // write_pages writes after the pages.
  for (size_t i = 0; i < rest.size();) {
    const udm::Block& first = rest[i];
    const udm::PropertyMap& ext = first.meta().ext;
    auto page = ext_page_index(ext);
    if (!page) {
      layout.unplaced.push_back(first);
      ++i;
      continue;
    }
    auto frame = ext.text("frame");
    auto box = ext_bbox(ext);
    if (!frame) {
      // A picture outside any frame needs a box of its own to be positioned. One that is anchored
      // in a paragraph is left to the flow, since its place depends on that paragraph.
      if (first.image() && !ext.contains("anchored_in") && box) slots.slot(*page).items.push_back(PositionedBlock{first, *box});
      else layout.unplaced.push_back(first);
      ++i;
      continue;
    }
    if (!box) {
      layout.unplaced.push_back(first);
      ++i;
      continue;
    }
    const std::string id(*frame);
    size_t end = i + 1;
    // A run ends as soon as the frame or the page changes. Blocks f1 on page 0, f1 on page 0, f1
    // on page 1 give two boxes with the same id, one on each page, which is why step 7 has to
    // choose a single head.
    while (end < rest.size()) {
      const udm::PropertyMap& e = rest[end].meta().ext;
      if (e.text("frame") != id || ext_page_index(e) != page) break;
      ++end;
    }
    std::optional<std::string> key;
    {
      // An anchored block at the start of the run may not carry the story of the text around it,
      // so the first block that is not anchored names the story. If they are all anchored, or that
      // block has no story, the first block's story is used.
      const udm::Block* keyed = &first;
      for (size_t k = i; k < end; ++k)
        if (!rest[k].meta().ext.contains("anchored_in")) {
          keyed = &rest[k];
          break;
        }
      key = keyed->meta().story ? keyed->meta().story : first.meta().story;
    }
    // A missing count or a count of 0 leaves one column, so the value can be used as it stands;
    // fractions are cut off, 2.7 giving 2.
    uint32_t columns = 1;
    if (const udm::PropertyValue* c = ext.get("columns"))
      if (auto d = c->as_f64()) columns = std::max<uint32_t>(1, support::truncate_to<uint32_t>(*d));
    placed.insert(id);
    auto prefs_it = section.text_frames.find(id);
    const udm::TextFramePrefs* prefs = prefs_it == section.text_frames.end() ? nullptr : &prefs_it->second;
    const bool is_threaded = frames_list_size(first) > 1;
    std::vector<udm::Block> blocks(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(end));
    udm::Box own = *box;
    // Column split: a plain frame of n columns becomes n boxes linked in column order.
    if (prefs && !prefs->rotation && !prefs->frame_shape && !prefs->fill_color &&
        (prefs->stroke_weight <= 0 || !prefs->stroke_color) && prefs->columns && !is_threaded &&
        !body::is_vertical_story(first)) {
      // The insets are stored as top, left, bottom, right. Frames that are rotated, shaped, filled
      // or stroked do not get here, because cutting them into boxes would also cut up what is
      // painted around the text.
      const uint32_t n = prefs->columns->count;
      const double g = prefs->columns->gutter, t = prefs->inset[0], l = prefs->inset[1], b = prefs->inset[2],
                   r = prefs->inset[3];
      // Width of one column after the side insets and the gutters are taken off. A frame 300 wide
      // with side insets of 5, a gutter of 10 and 3 columns gives (300 - 10 - 20) / 3 = 90. A
      // count of 0 must not reach the division.
      const double c = n ? (own[2] - l - r - g * (n - 1)) / n : 0;
      if (n >= 2 && c > 1.0) {
        // The later columns have the insets already taken out of their boxes. In the 300-wide
        // example they start 105 and 205 to the right of the frame's left edge, and the last one
        // ends at 295, just before the right inset.
        for (uint32_t k = 1; k < n; ++k)
          pending.push_back({id, id + "#col" + num(k), key, *page,
                             udm::Box{own[0] + l + k * (c + g), own[1] + t, c, own[3] - t - b}, 1});
        // The original box becomes the first column and keeps its place, height and insets: 5 + 90
        // + 5 = 100 wide in the example. Its column count drops to 1 so that the text is not set
        // in columns again inside it.
        own[2] = l + c + r;
        columns = 1;
      }
    }
    // The order stays empty for now. The box becomes number 0 of a chain in step 7 if boxes were
    // really linked to it, and otherwise remains a plain text box.
    slots.slot(*page).items.push_back(FrameItem{std::nullopt, id, std::move(blocks), key, key, own, columns, false});
    const std::vector<ChainEntry> chain = chain_entries(first);
    // The first entry is passed over because the text goes into the box just placed. Later entries
    // without a page or a box cannot be positioned and are dropped.
    for (size_t k = 1; k < chain.size(); ++k)
      if (chain[k].page && chain[k].bbox) pending.push_back({id, chain[k].frame, key, *chain[k].page, *chain[k].bbox, columns});
    i = end;
  }

  // 6. Added boxes: numbered in their owner's chain unless the owner links to a frame that
  // carries text of its own.
  std::unordered_set<std::string> marked, chain_keys;
  // This has to finish before the next loop, which adds ids to the placed set itself. If A
  // continues into B and C and B has its own text, A is marked: C is still added as an empty box,
  // but without a number, so nothing is linked to A.
  for (const Pending& p : pending)
    if (placed.contains(p.id)) marked.insert(p.owner);
  std::unordered_map<std::string, uint64_t> counters;
  std::unordered_set<std::string> owners;
  for (Pending& p : pending) {
    // Covers frames with text of their own and ids already added from another entry, so a frame
    // gets at most one added box.
    if (placed.contains(p.id)) continue;
    placed.insert(p.id);
    chain_keys.insert(p.key.value_or(p.id));
    std::optional<uint64_t> order;
    if (!marked.contains(p.owner) && p.key) {
      // Counting up first makes the added boxes 1, 2, 3 and so on; 0 is kept for the head, the box
      // that holds the text.
      order = ++counters[p.owner];
      owners.insert(p.owner);
    }
    slots.slot(p.page).items.push_back(FrameItem{order, p.id, {}, p.key, p.key, p.box, p.columns, true});
  }
  // 7. Chain heads.
  std::unordered_set<std::string> heads;
  // An owner can have several boxes, one for each page its text was found on. The first one met
  // becomes the head and the others stay unlinked, because a chain can have just one start.
  for (LayoutPage& page : layout.pages)
    for (PageItem& item : page.items)
      if (FrameItem* f = std::get_if<FrameItem>(&item); f && !f->added && owners.contains(f->id) && heads.insert(f->id).second)
        f->order = 0;
  // 8. Boxes of chains without a head stay unlinked.
  std::unordered_set<std::string> orphan_keys;
  for (const Pending& p : pending)
    if (owners.contains(p.owner) && !heads.contains(p.owner) && p.key) orphan_keys.insert(*p.key);
  if (!orphan_keys.empty())
    for (LayoutPage& page : layout.pages)
      for (PageItem& item : page.items)
        if (FrameItem* f = std::get_if<FrameItem>(&item); f && f->added && f->chain_key && orphan_keys.contains(*f->chain_key))
          f->order.reset();
  // 9.
  layout.chain_key_count = chain_keys.size();
  // write_pages compares the two counts: stories that received further boxes but no head are
  // reported as placed entirely in their first frame.
  layout.chain_head_count = heads.size();

  // 10. Text frames that received no text, first on their pages.
  const std::unordered_set<std::string> snapshot = placed;
  // The key is frame and page together. The same empty frame may stand on several pages, as master
  // frames do, but is placed once on each.
  std::set<std::pair<std::string, uint64_t>> met;
  std::unordered_map<uint64_t, size_t> inserted;
  for (const udm::SectionTextFrame& f : section.text_frame_list) {
    if (snapshot.contains(f.frame) || !met.emplace(f.frame, f.page_index).second) continue;
    LayoutPage& page = slots.slot(f.page_index);
    // Counts the empty frames already put at the front of this page. The first goes to position 0
    // and the second to position 1, so they keep their list order while staying ahead of the
    // page's other items.
    size_t& at = inserted[f.page_index];
    page.items.insert(page.items.begin() + static_cast<std::ptrdiff_t>(at),
                      FrameItem{std::nullopt, f.frame, {}, f.story, f.story, f.bbox, 1, false});
    ++at;
  }
  // 11. Objects, then the frames of threaded stories.
  for (auto& [object, blocks] : grouped.groups) {
    // An object without a page goes to page index 0. The page is read before the object is moved
    // into its item on the next line.
    const uint64_t page = object.page.value_or(0);
    slots.slot(page).items.push_back(ObjectItem{std::move(object), std::move(blocks)});
  }
  for (udm::FrameContent& object : set_aside) {
    const uint64_t page = object.page.value_or(0);
    slots.slot(page).items.push_back(ThreadedFrame{std::move(object)});
  }
  // 12.
  sort_page_frames(layout.pages, [](const LayoutPage& p) { return p.index; });
  return layout;
}

void tally_stroke_type(StrokeTypeTally& tally, const udm::VectorShape& shape) {
  // A style the raster code knows is drawn and needs no report. What remains is counted by name,
  // so the tally shows which stroke features were lost and how often.
  if (raster::stroke_style_kind(shape).code != raster::kStrokeNone) return;
  // Only a stroke that would be visible counts: it needs a paint and a positive weight, and a dash
  // pattern of its own rules it out. The name is what follows the last slash, so "Styles/Wavy"
  // counts as "Wavy", and a name without a slash is used whole.
  if (shape.stroke_type && !shape.stroke_dash && shape.stroke && shape.stroke_weight_pt > 0) {
    const std::string& type = *shape.stroke_type;
    const size_t slash = type.rfind('/');
    ++tally[slash == std::string::npos ? type : type.substr(slash + 1)];
  }
  if (std::find(shape.unsupported.begin(), shape.unsupported.end(), "stroke_gap_color") != shape.unsupported.end())
    ++tally["gap color (dashes drawn, gaps left empty)"];
}

// The pointers refer to shapes held by the blocks themselves, so the blocks must outlive the
// result and stay unchanged while it is used.
std::vector<const udm::VectorShape*> collect_anchored_vector_shapes(const std::vector<udm::Block>& blocks) {
  std::vector<const udm::VectorShape*> out;
  walk_anchored(blocks, [&](const udm::content::Frame&, const udm::FrameContent& f) {
    for (const udm::VectorShape& s : f.shapes) out.push_back(&s);
    return false;
  });
  return out;
}

udm::Section with_master_items(udm::Section section) {
  // The master items are moved, not copied: a master's items stand on every page it applies to.
  udm::MasterItems m = std::move(section.master_items);
  // The moved-from items are emptied explicitly, so that running the result through this function
  // again adds nothing twice.
  section.master_items = {};
  // Master items are put ahead of the section's own in each list: first its shapes, then in the
  // body its text frames and its pictures, followed by the section's content.
  std::vector<udm::VectorShape> shapes = std::move(m.shapes);
  shapes.insert(shapes.end(), std::make_move_iterator(section.shapes.begin()), std::make_move_iterator(section.shapes.end()));
  section.shapes = std::move(shapes);
  std::vector<udm::Block> body;
  for (std::vector<udm::Block>& frame : m.text_frames)
    body.insert(body.end(), std::make_move_iterator(frame.begin()), std::make_move_iterator(frame.end()));
  body.insert(body.end(), std::make_move_iterator(m.pictures.begin()), std::make_move_iterator(m.pictures.end()));
  body.insert(body.end(), std::make_move_iterator(section.body.begin()), std::make_move_iterator(section.body.end()));
  section.body = std::move(body);
  // Painted master frames without text stand on their pages as empty boxes.
  std::vector<udm::SectionTextFrame> frames;
  for (const udm::EmptyFrameBox& e : m.empty_frames) frames.push_back({e.frame, e.story, e.page_index, e.bbox});
  section.text_frame_list.insert(section.text_frame_list.begin(), frames.begin(), frames.end());
  return section;
}

namespace {

// What stands under a page index, in its order.
template <typename T>
std::span<const T> on_page(const std::unordered_map<uint64_t, std::vector<T>>& by_page, uint64_t index) {
  // The span looks into the map's own vector, so the map must not change while it is read. A page
  // without entries gives an empty span, which callers can loop over without a check.
  auto it = by_page.find(index);
  return it == by_page.end() ? std::span<const T>() : std::span<const T>(it->second);
}

bool same_size(const LayoutPage& a, const LayoutPage& b) {
  return std::fmax(std::fabs(a.width - b.width), std::fabs(a.height - b.height)) <= kPageSizeTolerance;
}

// The smallest stacking index among the ids, if any is stacked.
std::optional<uint32_t> lowest_stacking(const body::Ctx& ctx, const std::vector<std::string>& ids) {
  std::optional<uint32_t> z;
  for (const std::string& id : ids)
    if (auto it = ctx.stacking.find(id); it != ctx.stacking.end()) z = z ? std::min(*z, it->second) : it->second;
  return z;
}

// A picture whose blend acts as Normal over white goes just below the lowest text frame it
// covers that stood below it, so those frames' text is not hidden.
void move_behind_frames(body::Ctx& ctx, const LayoutPage& page, const std::vector<std::string>& ids, const udm::Box& ltrb) {
  // A picture with no stacked member has no known depth to lower. The box passed in holds left,
  // top, right and bottom, while the frames below store x, y, width and height.
  auto z = lowest_stacking(ctx, ids);
  if (!z) return;
  std::optional<uint32_t> m;
  for (const PageItem& item : page.items) {
    const FrameItem* f = std::get_if<FrameItem>(&item);
    if (!f) continue;
    const udm::Box& b = f->bbox;
    // The comparisons are strict, so a picture that merely touches a frame's edge does not count
    // as covering it.
    if (!(ltrb[2] > b[0] && ltrb[0] < b[0] + b[2] && ltrb[3] > b[1] && ltrb[1] < b[1] + b[3])) continue;
    auto it = ctx.stacking.find(base_id(f->id));
    // Frames at or above the picture are not hidden by it and are passed over. Columns of a split
    // frame are looked up under the frame's own id.
    if (it == ctx.stacking.end() || it->second >= *z) continue;
    if (!m || it->second <= *m) m = it->second;
  }
  if (!m) return;
  // With the picture at 9 over frames at 4 and 7, it moves to 3. A lowest frame at 0 leaves no
  // room below; the index stays 0, since the unsigned subtraction would wrap around to the very
  // top.
  const uint32_t index = *m == 0 ? 0 : *m - 1;
  // The members are painted as one picture, so they share the new index. The change stays in the
  // context and is seen by the pictures that follow.
  for (const std::string& id : ids) ctx.stacking.insert_or_assign(id, index);
}

// The first of the section's shapes of each id on each page.
using ShapesOnPages = std::map<std::pair<std::string_view, uint64_t>, const udm::VectorShape*>;

ShapesOnPages shapes_on_pages(const udm::Section& section) {
  // Keys and values both point into the section's shapes, so the section has to stay alive and
  // unchanged while the map is used.
  ShapesOnPages out;
  for (const udm::VectorShape& s : section.shapes) out.try_emplace({s.id, s.page_index}, &s);
  return out;
}

// One member that is missing on the page, has no blend mode or blends differently is enough to
// keep the picture where it is. A picture without members has nothing to judge by and also stays.
bool blends_like_normal(const ShapesOnPages& shapes, const body::PagePicture& picture) {
  if (picture.members.empty()) return false;
  for (const std::string& id : picture.members) {
    auto shape = shapes.find({id, picture.page_index});
    if (shape == shapes.end() || !shape->second->blend_mode || !raster::blend_is_normal_over_white(*shape->second->blend_mode))
      return false;
  }
  return true;
}

// Whether a paragraph of the blocks ends in a break character (a ParagraphBreakType of its own
// other than Anywhere).
bool has_break_character(const std::vector<udm::Block>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const udm::Block& b) {
    const udm::Paragraph* p = b.paragraph();
    auto kind = p ? p->attrs.text("ParagraphBreakType") : std::nullopt;
    return kind && *kind != "Anywhere";
  });
}

// Where a threaded story's text after a break character is estimated to start: (first block
// after the break paragraph, the chain box that holds its first line), ascending.
std::vector<std::pair<size_t, size_t>> story_frame_breaks(const Faces& faces, const udm::Document& document,
                                                          const std::vector<udm::Block>& blocks,
                                                          const std::vector<FlowFrame>& frames) {
  std::vector<std::pair<size_t, size_t>> breaks;
  // The story is set in lines across the boxes to estimate where each paragraph begins. If no flow
  // can be built there are no breaks, and the chain stays in one piece.
  std::optional<StoryFlow> flow = build_lines(document, blocks, frames, faces, true, {}, false);
  if (!flow) return breaks;
  // The flow refers to paragraphs by address. This map leads back to their block positions and
  // works because the flow was built from this same vector.
  std::unordered_map<const udm::Paragraph*, size_t> position;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (const udm::Paragraph* p = blocks[i].paragraph()) position.emplace(p, i);
  size_t last = 0;
  // The last paragraph is left out: a break after it has no text to carry to another box.
  for (size_t k = 0; k + 1 < flow->paragraphs.size(); ++k) {
    const udm::Paragraph& g = *flow->paragraphs[k];
    const udm::Paragraph& m = *flow->paragraphs[k + 1];
    auto kind = g.attrs.text("ParagraphBreakType");
    if (!kind || *kind == "Anywhere") continue;
    const size_t j = position.at(&g) + 1, m_at = position.at(&m);
    bool between_ok = true;
    // Between the break and the next paragraph only pictures anchored in that next paragraph are
    // accepted. They belong to the new chain, since the cut falls right after the break paragraph.
    // Any other block in between cancels the cut.
    for (size_t i = j; i < m_at && between_ok; ++i)
      between_ok = blocks[i].image() && blocks[i].meta().ext.text("anchored_in") == m.id;
    if (!between_ok) continue;
    const std::optional<size_t> t = flow->first_frame[k + 1];
    // A cut needs a box beyond the previous cut. Text that lands in the same box stays in its
    // chain, so every segment starts in a later box than the one before it.
    if (t && *t > last) {
      breaks.emplace_back(j, *t);
      last = *t;
    }
  }
  return breaks;
}

// Cuts threaded stories at their break characters: the text after a break starts a new chain in
// the box where its first line is estimated to land.
void split_at_breaks(PageLayout& layout, const udm::Section& section, body::Ctx& ctx) {
  // Collects each numbered box as order, page position and item position. Boxes without an order
  // are not linked and take no part.
  std::map<std::string, std::vector<ThreadFramePosition>> chains;
  for (size_t p = 0; p < layout.pages.size(); ++p)
    for (size_t i = 0; i < layout.pages[p].items.size(); ++i)
      if (const FrameItem* f = std::get_if<FrameItem>(&layout.pages[p].items[i]); f && f->chain_key && f->order)
        chains[*f->chain_key].push_back({*f->order, p, i});
  uint64_t split = 0;
  for (auto& [key, entries] : chains) {
    if (entries.size() < 2) continue;
    sort_thread_frame_positions(entries);
    if (entries.front()[0] != 0) continue;
    std::vector<FrameItem*> boxes;
    // The pointers go straight into the layout and hold because the loop changes items in place
    // without adding or removing any.
    for (const ThreadFramePosition& e : entries) boxes.push_back(&std::get<FrameItem>(layout.pages[e[1]].items[e[2]]));
    bool plain = true;
    // The cut distributes the blocks of the first box, so the others must be empty, and each box
    // must have a single column for the estimate to follow the boxes one by one.
    for (size_t k = 0; k < boxes.size() && plain; ++k) plain = boxes[k]->columns < 2 && (k == 0 || boxes[k]->blocks.empty());
    // Only a story with a break character is flowed through its boxes.
    if (!plain || !has_break_character(boxes.front()->blocks)) continue;
    std::vector<FlowFrame> frames;
    for (const FrameItem* b : boxes) {
      auto prefs = section.text_frames.find(b->id);
      frames.push_back({b->bbox[0], b->bbox[1], b->bbox[2], b->bbox[3],
                        prefs == section.text_frames.end() ? nullptr : &prefs->second});
    }
    // A copy is needed: the first segment overwrites the blocks of the first box while the later
    // segments are still to be taken from them.
    const std::vector<udm::Block> head = boxes.front()->blocks;
    const std::vector<std::pair<size_t, size_t>> breaks = story_frame_breaks(ctx.faces, ctx.doc, head, frames);
    if (breaks.empty()) continue;
    ++split;
    // Each entry names the first block after the break, so the block before it is the paragraph
    // that ends in the break character.
    for (const auto& [block, frame] : breaks)
      if (const udm::Paragraph* p = head[block - 1].paragraph()) ctx.carried_end_breaks.insert(p->id);
    // With 10 blocks, 4 boxes and one break (4, 2), the segments are (0, 0) and (4, 2). Blocks 0
    // to 3 run through boxes 0 and 1 under the old key; blocks 4 to 9 run through boxes 2 and 3
    // under the key with "#break1".
    std::vector<std::pair<size_t, size_t>> segments{{0, 0}};
    segments.insert(segments.end(), breaks.begin(), breaks.end());
    for (size_t k = 0; k < segments.size(); ++k) {
      const size_t block_end = k + 1 < segments.size() ? segments[k + 1].first : head.size();
      const size_t frame_end = k + 1 < segments.size() ? segments[k + 1].second : boxes.size();
      const size_t first = segments[k].second;
      if (first >= frame_end || first >= boxes.size()) continue;
      const std::string segment_key = k == 0 ? key : key + "#break" + num(k);
      FrameItem& start = *boxes[first];
      start.chain_key = segment_key;
      // Each segment is a chain of its own, so numbering restarts at 0 in the box that now holds
      // its text. That box no longer counts as added.
      start.order = 0;
      start.blocks.assign(head.begin() + static_cast<std::ptrdiff_t>(segments[k].first),
                          head.begin() + static_cast<std::ptrdiff_t>(block_end));
      start.added = false;
      for (size_t b = first + 1; b < frame_end; ++b) {
        boxes[b]->chain_key = segment_key;
        boxes[b]->order = b - first;
      }
    }
  }
  if (split)
    ctx.push_diagnostic(DiagLevel::Info, "DOCX085",
                        num(split) + " threaded stor" + (split == 1 ? "y" : "ies") +
                            " split at break characters: the text after a break starts a new linked chain in the "
                            "estimated next frame");
}

// The layout box is turned into the same kind of object that page frames use, so both go through
// write_anchored_frame. The extra first-line height is applied first, and a size of the frame's
// own then replaces width and height.
void write_frame_item(Xml& xml, body::Ctx& ctx, const udm::Section& section, const LayoutPage& page, const FrameItem& f,
                      const std::map<std::string, double, std::less<>>& first_line_drop,
                      const std::map<std::string, const udm::FrameContent*, std::less<>>& threaded_objects,
                      const std::map<std::string, bool, std::less<>>& vertical) {
  udm::FrameContent o;
  o.kind = 0;
  o.id = f.id;
  o.x = f.bbox[0];
  o.y = f.bbox[1];
  o.size = {f.bbox[2], f.bbox[3]};
  o.page = page.index;
  o.story = f.story_key;
  if (auto it = section.text_frames.find(f.id); it != section.text_frames.end()) o.text_frame = it->second;
  // The height is recorded under the head's id. Looking it up without the column suffix gives all
  // columns of a split frame the same increase.
  if (auto it = first_line_drop.find(base_id(f.id)); it != first_line_drop.end()) o.size[1] += it->second;
  // The frame's own size is laid around the centre of the box: at x 100 and width 80, an own width
  // of 60 moves x to 110.
  if (o.text_frame && o.text_frame->own_size) {
    const auto [w, h] = *o.text_frame->own_size;
    *o.x += o.size[0] / 2 - w / 2;
    *o.y += o.size[1] / 2 - h / 2;
    o.size = {w, h};
  }
  // The frame object set aside during layout supplies the text wrap of the box that stands in for
  // it.
  if (auto it = threaded_objects.find(f.id); it != threaded_objects.end()) {
    o.wrap_side = it->second->wrap_side;
    o.wrap_offsets = it->second->wrap_offsets;
    o.wrap_mode = it->second->wrap_mode;
  }
  if (f.order && f.chain_key) {
    // Chains are numbered 1, 2, 3 in the order their boxes are first written; later boxes of a
    // chain find the number already there.
    auto [it, added] = ctx.linked_chains.try_emplace(*f.chain_key, ctx.linked_chains.size() + 1);
    auto v = vertical.find(*f.chain_key);
    ctx.linked_box = body::LinkedBox{*f.order, it->second, v != vertical.end() && v->second};
  }
  write_anchored_frame(xml, ctx, o, f.blocks, true);
}

}  // namespace

// Chains are settled before anything is written, since each text box needs its final place in one.
// The size of the last page is returned because no page paragraph carries it; without pages there
// is no size to return.
std::optional<std::pair<double, double>> write_pages(Xml& xml, body::Ctx& ctx, const udm::Section& section,
                                                     const body::HeaderFooterIds& ids) {
  // 1.
  PageLayout layout = page_frame_boxes(section);
  const std::pair<double, double> size = default_page_size(section);
  // 2.
  split_at_breaks(layout, section, ctx);
  // 3.
  ctx.stacking.clear();
  // A fresh copy for each section, because move_behind_frames changes the indexes while pages are
  // written.
  if (section.text_wrap.stacking) ctx.stacking.insert(section.text_wrap.stacking->begin(), section.text_wrap.stacking->end());
  // 4. The boxes the text-box height check keeps clear of.
  ctx.page_object_boxes.clear();
  for (const LayoutPage& page : layout.pages)
    for (const PageItem& item : page.items) {
      auto add = [&](std::string id, const udm::Box& b) {
        // Stored as left, top, right, bottom: x 10, y 20, width 100, height 50 becomes 10, 20,
        // 110, 70.
        ctx.page_object_boxes[page.index].push_back({std::move(id), udm::Box{b[0], b[1], b[0] + b[2], b[1] + b[3]}});
      };
      if (const FrameItem* f = std::get_if<FrameItem>(&item)) add(f->id, f->bbox);
      else if (const PositionedBlock* p = std::get_if<PositionedBlock>(&item)) add(p->block.image()->name, p->bbox);
      else if (const ObjectItem* o = std::get_if<ObjectItem>(&item);
               o && o->object.x && o->object.y && (o->object.kind == 0 || o->object.kind == 1))
        add(o->object.id, udm::Box{*o->object.x, *o->object.y, o->object.width(), o->object.height()});
    }
  // 5. Pages for shape pictures that stand on no page of the layout.
  std::vector<body::PagePicture> pictures = std::exchange(ctx.page_pictures, {});
  {
    // Several pictures on one missing page add it once, and the sort puts it in its place. This
    // must come before the maps below, which keep pointers to items inside the pages.
    std::unordered_set<uint64_t> known;
    for (const LayoutPage& p : layout.pages) known.insert(p.index);
    for (const body::PagePicture& picture : pictures)
      if (known.insert(picture.page_index).second)
        layout.pages.push_back({num(picture.page_index + 1), {}, picture.page_index, size.first, size.second});
    sort_page_blocks(layout.pages, [](const LayoutPage& p) { return p.index; });
  }
  // 6.
  if (layout.chain_key_count > layout.chain_head_count) {
    const uint64_t n = layout.chain_key_count - layout.chain_head_count;
    ctx.push_diagnostic(DiagLevel::Info, "DOCX034",
                        num(n) + " threaded stor" + (n == 1 ? "y" : "ies") +
                            " placed entirely in the first frame; later frames are written as empty boxes (frame-by-frame "
                            "split needs InDesign composition data)");
  }
  // 7, 9, 10.
  std::map<std::string, bool, std::less<>> vertical;
  // These maps are filled for the whole section before writing starts, because a box may belong to
  // a chain whose head stands on another page.
  std::map<std::string, double, std::less<>> first_line_drop;
  std::map<std::string, const udm::FrameContent*, std::less<>> threaded_objects;
  for (const LayoutPage& page : layout.pages)
    for (const PageItem& item : page.items) {
      if (const ThreadedFrame* t = std::get_if<ThreadedFrame>(&item)) threaded_objects.insert_or_assign(t->object.id, &t->object);
      const FrameItem* f = std::get_if<FrameItem>(&item);
      // An empty order also differs from 0, so unlinked boxes are passed over along with the later
      // boxes of a chain.
      if (!f || f->order != 0u) continue;
      // The direction is read from the head's first block, because the later boxes hold no text to
      // tell it from. A head without blocks counts as horizontal.
      if (f->chain_key) vertical.insert_or_assign(*f->chain_key, !f->blocks.empty() && body::is_vertical_story(f->blocks.front()));
      auto prefs = section.text_frames.find(f->id);
      if (prefs == section.text_frames.end() || !prefs->second.columns) continue;
      auto para = std::find_if(f->blocks.begin(), f->blocks.end(), [](const udm::Block& b) { return b.paragraph(); });
      if (para == f->blocks.end()) continue;
      auto leading = para_leading(ctx.doc, *para->paragraph());
      auto largest = para_max_point_size(ctx.doc, *para->paragraph());
      // Leading smaller than the largest type gives 0 instead of a negative value, so the box is
      // not made shorter.
      if (leading && largest) first_line_drop.insert_or_assign(f->id, std::max(kFirstLineFactor * (*leading - *largest), 0.0));
    }

  // 11. Shapes anchored in a box's story that stand on other pages than the box.
  struct GroupPage {
    const FrameItem* owner;
    uint64_t page;
  };
  std::vector<GroupPage> group_pages;
  for (const LayoutPage& page : layout.pages)
    for (const PageItem& item : page.items)
      if (const FrameItem* f = std::get_if<FrameItem>(&item)) {
        // The set keeps one entry for each foreign page: a box on page 2 with anchored shapes on
        // 2, 3 and 3 is noted once, for page 3.
        std::set<uint64_t> others;
        for (const udm::FrameContent* m : collect_group_members(f->blocks))
          if (m->page && *m->page != page.index) others.insert(*m->page);
        for (uint64_t other : others) group_pages.push_back({f, other});
      }

  // Where the later boxes of linked chains start: their wraps and first paragraphs.
  const LinkedBoxWraps linked_wraps = anchor_linked_box_wraps(ctx, section, layout);
  note_linked_box_starts(ctx, section, layout);

  // 12. The page loop. Each page finds its own pictures and the shapes standing on it, in their
  // order, without visiting those of every other page.
  const SpreadPages spreads(section.pages, layout.pages, section.shapes);
  // The shapes are looked up just for the blending of page pictures, so without pictures the map
  // is not built.
  const ShapesOnPages shapes = pictures.empty() ? ShapesOnPages() : shapes_on_pages(section);
  std::unordered_map<uint64_t, std::vector<const body::PagePicture*>> pictures_on;
  for (const body::PagePicture& picture : pictures) pictures_on[picture.page_index].push_back(&picture);
  std::unordered_map<uint64_t, std::vector<const FrameItem*>> shapes_of_boxes_on;
  for (const GroupPage& g : group_pages) shapes_of_boxes_on[g.page].push_back(g.owner);
  for (size_t p = 0; p < layout.pages.size(); ++p) {
    const LayoutPage& page = layout.pages[p];
    xml.open("w:p");
    // Pages are parted in one of two ways. Between equal sizes the later page breaks before
    // itself; at a change of size the earlier one ends its section, which starts the new page. For
    // sizes A4, A4, A3 the second page has both the break and the A4 section end, and the third
    // has neither.
    const bool same_as_before = p > 0 && same_size(page, layout.pages[p - 1]);
    const bool next_differs = p + 1 < layout.pages.size() && !same_size(page, layout.pages[p + 1]);
    if (same_as_before || next_differs) {
      xml.open("w:pPr");
      if (same_as_before) xml.empty("w:pageBreakBefore");
      if (next_differs) write_sect_pr(xml, section, ids, true, std::pair{page.width, page.height});
      xml.close("w:pPr");
    }
    for (const body::PagePicture* on : on_page(pictures_on, page.index)) {
      const body::PagePicture& picture = *on;
      // The stacking index has to be lowered before the picture is written with it.
      if (blends_like_normal(shapes, picture)) move_behind_frames(ctx, page, picture.members, picture.bounds);
      xml.open("w:r");
      write_anchored_picture(xml, ctx, picture);
      xml.close("w:r");
    }
    // Only the objects that wrap text and reach a box can push its text: each box of the page is
    // tested against them, not against every object of the spread (the frames anchored in one
    // paragraph are page objects too).
    // The objects that push a text box's text wait in its first paragraph as placeholders.
    auto leave_wraps = [&](const std::string& id, const std::vector<udm::Block>& blocks,
                           const std::vector<WrapCandidate>& candidates, const udm::Box& box) {
      // Without an object that pushes this box's text no spacer is left, and its first paragraph
      // stays as it is.
      const std::vector<WrapCandidate> wraps = frame_text_wraps(section, page.index, candidates, id, box);
      if (!wraps.empty()) write_wrap_spacer(ctx, id, blocks, wraps);
    };
    for (const PageItem& item : page.items) {
      // Its text and wrap already go out with the chain box of the same id. The test comes before
      // the run is opened, so no empty run is left behind.
      if (std::holds_alternative<ThreadedFrame>(item)) continue;
      xml.open("w:r");
      if (const FrameItem* f = std::get_if<FrameItem>(&item)) {
        // Wraps Word cannot give: inline objects have none, and a line-relative object moves with
        // Word's own lines. The others push the box's text.
        std::vector<WrapCandidate> candidates = spreads.wrap_candidates(page.index, f->bbox);
        for (const udm::FrameContent* m : collect_group_members(f->blocks)) {
          if (m->wrap_mode == 0 || m->geometry) continue;
          // Objects fixed to the page or frame have a known position and can push the text like
          // any page object. Wraps tied to a text line are counted as a fallback instead.
          if (anchored_to_page_frame(*m)) candidates.push_back({m, 0, 0});
          else body::count_fallback(ctx, "line_anchor_wrap");
        }
        ctx.tally.fallback["inline_wrap"] += count_inline_wraps(f->blocks);
        // Linked boxes whose wraps were placed before the loop are left out, or the same objects
        // would push their text twice. The spacer has to be noted before the box is written, and
        // the check follows the writing.
        if (!linked_wraps.placed.contains(f->id)) leave_wraps(f->id, f->blocks, candidates, f->bbox);
        write_frame_item(xml, ctx, section, page, *f, first_line_drop, threaded_objects, vertical);
        check_wraps_placed(ctx, f->id);
        write_group_shapes(xml, ctx, f->blocks, f->id, page.index, true);
      } else if (const ObjectItem* o = std::get_if<ObjectItem>(&item)) {
        const udm::FrameContent& object = o->object;
        // Spacers are meant for text, and testing what reaches the box needs its position, so
        // other kinds and unplaced objects go straight to the writer.
        if (object.kind == 0 && object.x && object.y) {
          const udm::Box box{*object.x, *object.y, object.width(), object.height()};
          leave_wraps(object.id, o->blocks, spreads.wrap_candidates(page.index, box), box);
        }
        write_anchored_frame(xml, ctx, object, o->blocks, true);
        check_wraps_placed(ctx, object.id);
        if (object.kind == 0)
          write_group_shapes(xml, ctx, o->blocks, object.id, std::nullopt, ctx.stacking.contains(object.id));
      } else if (const PositionedBlock* pb = std::get_if<PositionedBlock>(&item)) {
        // The dereference holds because page_frame_boxes makes positioned blocks from picture
        // blocks alone.
        const udm::ImageBlock& image = *pb->block.image();
        bake_picture_blend(ctx, image, pb->bbox, page.index, section.shapes);
        if (image.image.blend_mode && raster::blend_is_normal_over_white(*image.image.blend_mode)) {
          const udm::Box& b = pb->bbox;
          move_behind_frames(ctx, page, {image.name}, udm::Box{b[0], b[1], b[0] + b[2], b[1] + b[3]});
        }
        udm::FrameContent o;
        o.kind = 1;
        o.id = image.name;
        o.x = pb->bbox[0];
        o.y = pb->bbox[1];
        o.size = {pb->bbox[2], pb->bbox[3]};
        o.page = page.index;
        o.image = image.image;
        write_anchored_frame(xml, ctx, o, {}, true);
      }
      xml.close("w:r");
    }
    // Shapes whose text box stands on another page are written here, in runs of their own after
    // this page's items.
    for (const FrameItem* owner : on_page(shapes_of_boxes_on, page.index)) {
      xml.open("w:r");
      write_group_shapes(xml, ctx, owner->blocks, owner->id, page.index, true);
      xml.close("w:r");
    }
    xml.close("w:p");
  }
  check_linked_box_wraps(ctx, linked_wraps);

  // 13.
  if (!layout.unplaced.empty()) {
    ctx.push_diagnostic(DiagLevel::Info, "DOCX035",
                        num(layout.unplaced.size()) + " block(s) without a page position written in the flow after the pages");
    // The blocks written in the flow may change this flag, so the caller's value is put back
    // afterwards.
    const bool in_text_box = ctx.in_text_box;
    body::write_blocks(xml, ctx, layout.unplaced, true);
    ctx.in_text_box = in_text_box;
  }
  if (layout.pages.empty()) {
    // With neither pages nor loose blocks, an empty paragraph is written so that the section still
    // has one.
    if (layout.unplaced.empty()) xml.empty("w:p");
    return std::nullopt;
  }
  return std::pair{layout.pages.back().width, layout.pages.back().height};
}

}  // namespace docx
