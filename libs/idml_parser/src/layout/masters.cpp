// Master spread placement: each document page shows the items of its master chain, moved from
// master spread space onto the page, except the items the page overrides.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "idml/package.h"
#include "idml/passes.h"
#include "internal.h"

namespace idml::layout::detail {

namespace {

struct MasterPageInfo {
  std::optional<std::string> applied_master;
  std::vector<std::string> overrides;  // sorted
  Point origin{};
  int side = 0;
};

// The parsed pointer refers into the caller's masters vector, which must stay in place for the
// whole placement. A master without Self gets an empty id.
struct MasterSpreadInfo {
  const ParsedMaster* parsed = nullptr;
  std::string id;
  bool show_master_items = true;
  std::vector<MasterPageInfo> pages;
};

using OverrideKey = std::pair<std::string, uint64_t>;  // master id, page index

// The binary search needs the stored list sorted. The lists start from the application's sorted
// overrides and grow through set_union, which keeps them so. A master and page pair without an
// entry counts as not overridden.
bool overridden(const std::map<OverrideKey, std::vector<std::string>>& overrides, const std::string& master,
                std::string_view item, uint64_t page) {
  auto it = overrides.find({master, page});
  return it != overrides.end() && std::binary_search(it->second.begin(), it->second.end(), item, std::less<>());
}

// Sort key for one item in the final stacking order. False sorts before true, so within a layer
// from_spread puts master items below those of the spread.
struct StackingEntry {
  uint32_t layer = 0;
  bool from_spread = false;
  uint32_t order = 0;
  std::string id;
};

}  // namespace

// Needs the pages, item_order and item_layers of the document spreads already in out, because it
// looks pages up by index and rebuilds the stacking order around the existing one. With no
// applications it leaves everything untouched.
void place_master_items(const std::vector<ParsedMaster>& masters, const std::vector<MasterApplication>& applications,
                        const LayerSet& hidden_layers, const std::unordered_map<std::string, uint32_t>& layer_order,
                        const std::optional<LegacyPageSize>& legacy, bool shape_copies, const udm::Document& doc,
                        std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out) {
  if (applications.empty()) return;

  // Step 1: the master spreads and their pages.
  std::vector<MasterSpreadInfo> infos;
  for (const ParsedMaster& m : masters) {
    MasterSpreadInfo info;
    info.parsed = &m;
    info.id = std::string(attr(m.element, "Self").value_or(""));
    info.show_master_items = !attr_is(m.element, "ShowMasterItems", "false");
    size_t position = 0;
    const size_t page_count = spread_page_count(m.element);
    for (pugi::xml_node p = m.element.first_child(); p; p = p.next_sibling()) {
      if (!is_named(p, "Page")) continue;
      // The position advances even for a page that is dropped on the next line, so the pages after
      // it keep their true place among page_count when legacy geometry is used.
      auto geometry = page_geometry(p, position++, page_count, m.element, legacy);
      if (!geometry || geometry->bounds.size() != 4) continue;
      const Transform& t = geometry->transform;
      Box4 box = page_box(geometry->bounds, t);
      MasterPageInfo page;
      // The side comes from the horizontal centre. A box starting at -600 with width 600 has its
      // centre at -300 and gives -1, left of the spine.
      page.side = page_side(box[0] + 0.5 * box[2]);
      page.origin = {t[4], t[5]};
      if (auto a = attr(p, "AppliedMaster"); a && *a != "n") page.applied_master = std::string(*a);
      page.overrides = page_override_set(p);
      info.pages.push_back(std::move(page));
    }
    infos.push_back(std::move(info));
  }

  // Step 2: the master chain of every page that shows master items.
  std::unordered_map<std::string_view, const MasterSpreadInfo*> info_of;  // the first of each id
  // The keys are views of the id strings inside infos, and the values point at its elements, so
  // infos must not grow or be reordered from here on. Of masters with the same id, the first is
  // used.
  for (const MasterSpreadInfo& i : infos) info_of.try_emplace(i.id, &i);
  std::map<std::string, std::vector<PageRecord>, std::less<>> placements;
  std::map<OverrideKey, std::vector<std::string>> overrides;
  uint64_t missing = 0;
  for (const MasterApplication& app : applications) {
    if (app.page_index >= out.pages.size()) continue;
    const PageRecord& doc_page = out.pages[app.page_index];
    int side = page_side(app.page_box[0] + 0.5 * app.page_box[2]);
    std::set<std::string, std::less<>> visited;
    std::string current = app.master;
    // Overrides gathered on the way down the chain: first the document page's own, then those of
    // each master page passed.
    std::vector<std::string> running = app.overrides;
    for (;;) {
      // A master seen before on this page means the chain loops, and the walk ends there.
      if (!visited.insert(current).second) break;
      auto found = info_of.find(current);
      if (found == info_of.end()) {
        ++missing;
        break;
      }
      const MasterSpreadInfo* info = found->second;
      if (info->pages.empty()) break;
      // The first page is the fallback. It serves document pages centred on the spine, and masters
      // that have no page on the wanted side.
      const MasterPageInfo* chosen = &info->pages.front();
      if (side != 0)
        for (const MasterPageInfo& p : info->pages)
          if (p.side == side) {
            chosen = &p;
            break;
          }
      // The copy keeps the index and name of the document page and changes only the spread and
      // box, so whatever is found on it in master space is recorded for the real page.
      PageRecord v = doc_page;
      v.spread = current;
      // Moves the page box into the master spread's space. With a page left of 700, a
      // master_origin of 600 and a chosen origin of 0, the box starts at 100, and a master item at
      // 150 lands 50 from the page's left edge.
      v.box = {app.page_box[0] - app.master_origin[0] + chosen->origin[0],
               app.page_box[1] - app.master_origin[1] + chosen->origin[1], app.page_box[2], app.page_box[3]};
      placements[current].push_back(std::move(v));
      // Stored before the merge below, because the overrides of this master page concern the items
      // of the masters beneath it and not its own.
      overrides.insert_or_assign(OverrideKey{current, app.page_index}, running);
      std::vector<std::string> merged;
      std::set_union(running.begin(), running.end(), chosen->overrides.begin(), chosen->overrides.end(),
                     std::back_inserter(merged));
      running = std::move(merged);
      // The test comes after the placement above: a master that hides its master items still shows
      // its own items, and only the masters further down the chain are cut off.
      if (!chosen->applied_master || !info->show_master_items) break;
      current = *chosen->applied_master;
    }
  }
  if (missing)
    push_diag_string(diags, udm::Severity::Warning, "IDML007",
                     std::to_string(missing) + " page(s) apply a master spread that is not in the package; its items are not placed");

  // Step 3: masters that others build on come first.
  std::vector<MasterSpreadRecord> records;
  // One record for each info in the same order, so that depths[i] belongs to infos[i] below.
  for (const MasterSpreadInfo& i : infos) {
    MasterSpreadRecord r;
    r.id = i.id;
    for (const MasterPageInfo& p : i.pages) r.page_masters.push_back(p.applied_master);
    records.push_back(std::move(r));
  }
  const std::vector<uint64_t> depths = master_chain_depths(records);
  std::vector<std::pair<uint64_t, const MasterSpreadInfo*>> order;
  std::set<std::string, std::less<>> ordered;
  // Masters that no page reached are left out, and a repeated id is taken once, matching the
  // choice made in info_of.
  for (size_t i = 0; i < infos.size(); ++i)
    if (placements.contains(infos[i].id) && ordered.insert(infos[i].id).second) order.emplace_back(depths[i], &infos[i]);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Step 4: place each master spread's items.
  const uint64_t omitted_before = out.vector_shapes_omitted;
  uint64_t wrap_count = 0, threaded = 0;
  std::vector<std::pair<std::string, std::optional<uint32_t>>> stacking;
  for (const auto& [depth, info] : order) {
    const std::vector<PageRecord>& vpages = placements.at(info->id);
    const PageLocator located(vpages);
    const pugi::xml_node master = info->parsed->element;
    // read_page_item appends to placed_items. Everything from this mark on belongs to the master,
    // is moved to master_items unless overridden, and is then cut off again so that placed_items
    // holds spread items only.
    const size_t items_before = out.placed_items.size();
    MasterShapeSink sink{[&](std::string_view id, uint64_t page) { return !overridden(overrides, info->id, id, page); },
                         shape_copies ? &out.master_shapes : nullptr};
    read_page_item(master, info->parsed->index, located, hidden_layers, doc, out, &sink);
    out.master_shapes_counted += sink.counted;
    for (size_t i = items_before; i < out.placed_items.size(); ++i) {
      PlacedItem& p = out.placed_items[i];
      if (!overridden(overrides, info->id, p.id, p.page_index)) out.master_items.push_back(std::move(p));
    }
    out.placed_items.resize(items_before);

    for_each_indexed(info->parsed->index, kTextFrame | kTextPath, [&](const pugi::xml_node& e) {
      bool is_frame = is_named(e, "TextFrame");
      if (is_hidden_item(e, master, hidden_layers)) return;
      auto self = attr(e, "Self");
      auto story = attr(e, "ParentStory");
      if (!self || !story) return;
      // Text paths and frames that are part of a thread are not placed, only counted once for each
      // page the master is on. Two such frames on a master used by 10 pages add 20.
      if (!is_frame || attr(e, "PreviousTextFrame").value_or("n") != "n" || attr(e, "NextTextFrame").value_or("n") != "n") {
        threaded += vpages.size();
        return;
      }
      auto box = info->parsed->index.bounds(e);
      if (!box) return;
      // Grows the box by 0.5 on each side, so a frame that just touches a page still counts as on
      // it. The grown box is also what is stored: {10, 20, 100, 50} becomes {9.5, 19.5, 101, 51}.
      Box4 g = grown(*box, 0.5);
      std::set<uint64_t> done;
      for (const PageRecord* p : pages_overlapped(located, g)) {
        // A page is taken at most once for each frame, even if the locator returns it repeatedly,
        // and pages that override the frame are passed over.
        if (!done.insert(p->index).second || overridden(overrides, info->id, *self, p->index)) continue;
        FramePlacement fp;
        fp.story = std::string(*story);
        fp.frame = std::string(*self);
        fp.page_name = p->name;
        fp.page_index = p->index;
        fp.frame_chain = {fp.frame};
        fp.bbox = on_page(g, *p);
        fp.columns = frame_column_count(e);
        out.master_frame_placements.push_back(std::move(fp));
      }
      // Preferences are stored by frame id, once for the master frame and not per page, even if no
      // page took the frame. Plain ones are left out.
      udm::TextFramePrefs prefs = read_text_frame_preferences(e, doc);
      if (!is_plain_inline_frame(prefs)) out.frame_prefs.insert_or_assign(std::string(*self), std::move(prefs));
    });
    for (const IndexEntry& entry : info->parsed->index.nodes) {
      const pugi::xml_node& e = entry.node;
      // Pages are excluded because they also carry a transform and often a Self, yet take no part
      // in stacking. An item whose layer is unknown gets none here and is treated as layer 0
      // later.
      if (entry.kind != kPage && entry.has_transform && entry.self) {
        std::optional<uint32_t> layer;
        if (auto l = item_layer_of(entry))
          if (auto it = layer_order.find(std::string(*l)); it != layer_order.end()) layer = it->second;
        stacking.emplace_back(std::string(*entry.self), layer);
      }
      // Counts wraps per master item, while threaded above counts per page, so the two numbers in
      // the summary have different bases.
      if ((entry.kind & (kSplineShapes | kGroup)) && read_text_wrap(e).mode != 0) ++wrap_count;
    }
  }

  // Step 5: the counter of spread shapes, the stacking order with master items below the
  // spread items of their layer, and the summary.
  out.vector_shapes_omitted = omitted_before;
  std::vector<StackingEntry> entries;
  std::set<std::string, std::less<>> entered;
  uint32_t n = 0;
  // Masters were visited with the lowest depth first, so the running number puts the items of a
  // base master below those of the masters built on it. For a repeated id the first position
  // stands.
  for (auto& [id, layer] : stacking) {
    uint32_t order_index = n++;
    if (!entered.insert(id).second) continue;
    entries.push_back({layer.value_or(0), false, order_index, id});
  }
  // An id already entered as a master item is not added again, so it keeps its place among the
  // master items.
  for (const auto& [id, index] : out.item_order) {
    if (entered.contains(id)) continue;
    auto l = out.item_layers.find(id);
    entries.push_back({l == out.item_layers.end() ? 0u : l->second, true, index, id});
  }
  // The layer decides first: a master item on layer 1 lies above a spread item on layer 0. On the
  // same layer the master item is lower, whatever its order number.
  std::stable_sort(entries.begin(), entries.end(), [](const StackingEntry& a, const StackingEntry& b) {
    return std::tie(a.layer, a.from_spread, a.order, a.id) < std::tie(b.layer, b.from_spread, b.order, b.id);
  });
  // The entries hold their own copies of the ids, so the old map can be emptied. The new ranks
  // start at 1 and have no gaps.
  out.item_order.clear();
  uint32_t k = 0;
  for (StackingEntry& e : entries) out.item_order.insert_or_assign(std::move(e.id), ++k);

  uint64_t moved_only = 0;
  for (const MasterApplication& app : applications) moved_only += app.master_transform_not_move ? 1 : 0;
  if (wrap_count || moved_only || threaded)
    push_diag_string(diags, udm::Severity::Info, "IDML035",
                     "master page items are placed on their pages without " + std::to_string(wrap_count) +
                         " text wrap(s) (body text does not flow around them), with only the move of the master page "
                         "transform of " + std::to_string(moved_only) +
                         " page(s) (its scale or rotation is not applied), and without " + std::to_string(threaded) +
                         " threaded master text frame(s) or text path(s) (counted per page)");
}

}  // namespace idml::layout::detail
