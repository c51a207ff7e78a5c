#include "indd/model/spread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "indd/model/reader.h"

namespace indd {
namespace {

constexpr uint32_t kPageClass = 1295, kGuideClass = 13057;
constexpr int kMasterChainLimit = 9;

Read<ItemTransform> read_indd_geometry(ObjectCursor& c) {
  auto values = read_f64_sequence(c, 6);
  if (!values) return std::unexpected(values.error());
  const auto& v = *values;
  return ItemTransform{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// A page's applied master, margins and columns, as the inheritance reads and writes them.
struct PageSummary {
  std::optional<uint32_t> applied_master;
  std::optional<InddMargins> margins;
  std::optional<InddColumns> columns;
};

using MasterMap = std::map<uint32_t, std::vector<PageSummary>>;

// The page of the master at position k, or its only page.
const PageSummary* master_page(const MasterMap& masters, const PageSummary& s, size_t k) {
  if (!s.applied_master) return nullptr;
  auto found = masters.find(*s.applied_master);
  if (found == masters.end()) return nullptr;
  const auto& pages = found->second;
  if (k < pages.size()) return &pages[k];
  if (pages.size() == 1) return &pages[0];
  return &s;
}

std::optional<InddMargins> inherit_margins(const MasterMap& masters, const PageSummary& s, size_t k, int depth) {
  bool own = s.margins && s.margins->flag == 1;
  if (depth < kMasterChainLimit && !own) {
    if (const PageSummary* m = master_page(masters, s, k)) {
      auto r = inherit_margins(masters, *m, k, depth + 1);
      if (r) return r;
      return s.margins;
    }
  }
  return s.margins;
}

std::optional<InddColumns> inherit_columns(const MasterMap& masters, const PageSummary& s, size_t k, int depth) {
  bool own = s.columns && s.columns->flag == 1;
  if (depth < kMasterChainLimit && !own) {
    if (const PageSummary* m = master_page(masters, s, k)) {
      auto r = inherit_columns(masters, *m, k, depth + 1);
      if (r) return r;
      return s.columns;
    }
  }
  return s.columns;
}

// Pages in reading order from left to right: by the horizontal translation of their transforms.
std::vector<size_t> page_order(const InddSpread& spread) {
  std::vector<size_t> order(spread.pages.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    double x = spread.pages[a].transform.tx, y = spread.pages[b].transform.tx;
    // The total order of doubles (NaNs after everything, -0 before 0).
    auto key = [](double d) {
      int64_t bits;
      std::memcpy(&bits, &d, 8);
      return bits ^ ((bits >> 63) & INT64_MAX);
    };
    return key(x) < key(y);
  });
  return order;
}

}  // namespace

std::expected<InddSpread, InddError> read_indd_spreads(ReaderContext& context, uint32_t uid) {
  InddSpread spread;
  spread.uid = uid;
  auto geometry = context.chunk(uid, 1390);
  if (!geometry) return std::unexpected(geometry.error());
  if (*geometry) {
    ObjectCursor c = context.cursor(**geometry);
    auto transform = read_indd_geometry(c);
    if (!transform) return std::unexpected(transform.error());
    spread.transform = *transform;
  }
  auto binding = context.chunk(uid, 440);
  if (!binding) return std::unexpected(binding.error());
  if (*binding) {
    auto value = read_chunk_u32(context.big_endian(), **binding);
    if (!value) return std::unexpected(end_of_data(0));
    spread.binding_location = *value;
  }
  auto master_name = context.chunk(uid, 5122);
  if (!master_name) return std::unexpected(master_name.error());
  if (*master_name) {
    if ((*master_name)->empty()) return std::unexpected(end_of_data(0));
    ObjectCursor c = context.cursor(**master_name);
    c.position = 1;
    auto prefix = c.read_string();
    if (!prefix) return std::unexpected(prefix.error());
    if (auto b = c.read_byte(); !b) return std::unexpected(b.error());
    auto base = c.read_string();
    if (!base) return std::unexpected(base.error());
    spread.master_name = std::pair{std::move(*prefix), std::move(*base)};
  }
  auto layer_groups = context.chunk(uid, 1283);
  if (!layer_groups) return std::unexpected(layer_groups.error());
  if (!*layer_groups) return std::unexpected(missing_chunk(uid, 1283));
  ObjectCursor lc = context.cursor(**layer_groups);
  if (auto s = lc.skip(8); !s) return std::unexpected(s.error());
  auto groups = lc.read_u32_list();
  if (!groups) return std::unexpected(groups.error());
  bool repeated = false;
  for (uint32_t group : *groups) {
    if (!context.claim(group)) {
      repeated = true;
      continue;
    }
    uint32_t layer = 0;
    auto layer_chunk = context.chunk(group, 770);
    if (!layer_chunk) return std::unexpected(layer_chunk.error());
    if (*layer_chunk) {
      ObjectCursor c = context.cursor(**layer_chunk);
      auto value = c.read_u32();
      if (!value) return std::unexpected(value.error());
      layer = *value;
    }
    auto children = context.read_uid_list_after_header(group, 771);
    if (!children) return std::unexpected(children.error());
    for (uint32_t child : *children) {
      if (!context.claim(child)) {
        repeated = true;
        continue;
      }
      auto child_class = context.class_of(child);
      if (child_class == kPageClass) {
        auto page = read_indd_page_columns(context, child);
        if (!page) return std::unexpected(page.error());
        spread.pages.push_back(std::move(*page));
      } else if (child_class == kGuideClass) {
        auto guide = read_indd_guide(context, child, layer);
        if (!guide) return std::unexpected(guide.error());
        if (*guide) spread.guides.push_back(std::move(**guide));
      } else {
        auto item = read_indd_item_tree(context, child, layer);
        if (!item) return std::unexpected(item.error());
        if (*item) spread.items.push_back(std::move(**item));
      }
    }
  }
  if (repeated) context.warn("spread " + std::to_string(uid) + ": layer groups or objects listed twice; passed over");
  auto tab_orders = context.chunk(uid, 83328);
  if (!tab_orders) return std::unexpected(tab_orders.error());
  if (*tab_orders) {
    ObjectCursor c = context.cursor(**tab_orders);
    auto n = c.read_u32();
    if (!n) return std::unexpected(n.error());
    for (uint32_t i = 0; i < *n; ++i) {
      auto page_uid = c.read_u32();
      if (!page_uid) return std::unexpected(page_uid.error());
      auto list = c.read_u32_list();
      if (!list) return std::unexpected(list.error());
      for (PageRecord& page : spread.pages)
        if (page.uid == *page_uid) {
          page.tab_order = std::move(*list);
          break;
        }
    }
  }
  auto flattener = context.chunk(uid, 67635);
  if (!flattener) return std::unexpected(flattener.error());
  if (*flattener) {
    const auto& f = **flattener;
    spread.flattener_override = f.size() >= 36;
    if (f.size() >= 28) spread.gradient_resolution = *read_f64_at(context.big_endian(), f, 20);
    if (spread.flattener_override) spread.line_art_resolution = *read_f64_at(context.big_endian(), f, 28);
  }
  auto transition = context.chunk(uid, 132364);
  if (!transition) return std::unexpected(transition.error());
  if (*transition && (*transition)->size() >= 12)
    spread.page_transition = std::pair{*read_u32_at(context.big_endian(), **transition, 0),
                                       *read_u32_at(context.big_endian(), **transition, 8)};
  auto timing = context.chunk(uid, 132461);
  if (!timing) return std::unexpected(timing.error());
  if (*timing) spread.timing = read_indd_timing(context, **timing);
  auto u16_chunk = [&](uint32_t tag) -> std::expected<std::optional<uint16_t>, InddError> {
    auto chunk = context.chunk(uid, tag);
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return std::nullopt;
    return chunk_u16(context.big_endian(), **chunk);
  };
  auto show_master_items = u16_chunk(424);
  if (!show_master_items) return std::unexpected(show_master_items.error());
  spread.show_master_items = *show_master_items;
  auto shuffle = u16_chunk(5133);
  if (!shuffle) return std::unexpected(shuffle.error());
  spread.allow_page_shuffle = *shuffle;
  auto primary = context.chunk(uid, 5130);
  if (!primary) return std::unexpected(primary.error());
  if (*primary) spread.primary_text_frame = read_chunk_u32(context.big_endian(), **primary);
  return spread;
}

void inherit_master_pages(std::vector<InddSpread>& spreads, std::vector<InddSpread>& master_spreads) {
  if (master_spreads.empty()) return;
  MasterMap masters;
  for (const InddSpread& master : master_spreads) {
    std::vector<PageSummary> summaries;
    for (size_t i : page_order(master)) {
      const PageRecord& p = master.pages[i];
      summaries.push_back({p.applied_master, p.margins, p.columns});
    }
    masters[master.uid] = std::move(summaries);
  }
  for (auto* list : {&spreads, &master_spreads})
    for (InddSpread& spread : *list) {
      std::vector<size_t> order = page_order(spread);
      for (size_t k = 0; k < order.size(); ++k) {
        PageRecord& page = spread.pages[order[k]];
        PageSummary summary{page.applied_master, page.margins, page.columns};
        page.margins = inherit_margins(masters, summary, k, 0);
        page.columns = inherit_columns(masters, summary, k, 0);
      }
    }
}

// Readers of spread parts that are not read yet: a page is known by its uid alone, and a
// spread has no guides and no timing.

std::expected<PageRecord, InddError> read_indd_page_columns(ReaderContext&, uint32_t uid) {
  PageRecord page;
  page.uid = uid;
  return page;
}

std::expected<std::optional<GuideRecord>, InddError> read_indd_guide(ReaderContext&, uint32_t, uint32_t) {
  return std::nullopt;
}

std::vector<InddTimingList> read_indd_timing(ReaderContext&, std::span<const uint8_t>) { return {}; }

}  // namespace indd
