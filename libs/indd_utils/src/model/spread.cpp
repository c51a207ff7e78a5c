#include "indd/model/spread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_set>

#include "indd/model/form_field.h"
#include "indd/model/geometry.h"
#include "indd/model/reader.h"

namespace indd {
namespace {

constexpr uint32_t kPageClass = 1295, kGuideClass = 13057;
// The object that ties an XML element to the page item holding it, listed among page items.
constexpr uint32_t kXmlContentClass = 11365;
constexpr int kMasterChainLimit = 9;
constexpr size_t kSpreadPageLimit = 10;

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

// Pages in reading order from left to right.
std::vector<size_t> page_order(const InddSpread& spread) {
  std::vector<size_t> order(spread.pages.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  order_pages_by_x(order, spread.pages);
  return order;
}

// The items of a layer group that could not be read because its item list could not: their
// count from the group's record of item boxes (chunk 11371), which holds one box an item.
struct LostItems {
  std::optional<std::string> cause;  // of the first list lost
  uint64_t count = 0;
  bool unknown = false;
};

// The item list (chunk 771) of a layer group; a list missing or damaged is empty, counted in
// `lost` when the group's record of item boxes shows items were listed.
Read<std::vector<uint32_t>> read_layer_items(ReaderContext& context, uint32_t group, LostItems& lost) {
  auto chunk = context.chunk(group, 771);
  if (!chunk) return std::unexpected(chunk.error());
  std::optional<std::string> cause;
  if (*chunk) {
    auto items = context.read_uid_list_after_header(group, 771);
    if (items) return items;
    cause = "the item list of layer group " + std::to_string(group) + " is damaged: " + items.error().text;
  }
  auto boxes = context.chunk(group, 11371);
  if (!boxes) return std::unexpected(boxes.error());
  std::optional<uint32_t> count;
  if (*boxes) count = read_chunk_u32(context.big_endian(), **boxes);
  if (!cause) {
    // Without a list, only the boxes show whether the group held items.
    if (!count || *count == 0) return std::vector<uint32_t>{};
    cause = "layer group " + std::to_string(group) + " has no item list";
  }
  if (!lost.cause) lost.cause = std::move(cause);
  if (count)
    lost.count += *count;
  else
    lost.unknown = true;
  return std::vector<uint32_t>{};
}

// A page whose class is lost: its data holds what only pages hold (their own transform and
// bounds, margins or columns), or the transform and bounds that older pages keep in the chunks
// of page items, with neither the path of a spline nor the text record of an EPS text, the page
// items that hold both.
bool is_lost_page(ReaderContext& context, uint32_t uid) {
  auto object = context.object(uid);
  if (!object) return false;
  const ObjectData& data = **object;
  for (uint32_t tag : {1484u, 1501u, 1306u, 1320u})
    if (data.chunk(tag)) return true;
  return data.chunk(337) && data.chunk(340) && !data.chunk(5675) && !data.chunk(26129);
}

struct LostPage {
  uint32_t uid;
  std::string cause;
};

std::string object_text(uint32_t uid, std::optional<uint32_t> class_code) {
  return "object " + std::to_string(uid) + " (" + (class_code ? "class " + hex_prefixed(*class_code) : "no class") + ")";
}

// Where a layer's item list names an object that is no page item, guide or page, the entry of a
// page or of a page item may be damaged: one whose hierarchy chunk names the layer group as its
// parent and that the list does not name stood there. The document's pages and page items are
// mapped by their parent once; `unlisted` holds those of this group that its list does not name,
// pages first, found when first asked for.
std::optional<uint32_t> unlisted_object(ReaderContext& context, uint32_t group, const std::vector<uint32_t>& listed,
                                        uint32_t child, std::optional<std::vector<uint32_t>>& unlisted) {
  auto child_class = context.class_of(child);
  if (child_class == kPageClass || child_class == kGuideClass || child_class == kXmlContentClass ||
      is_page_item_class(child_class))
    return std::nullopt;
  if (!unlisted) {
    if (!context.objects_by_parent) {
      std::unordered_multimap<uint32_t, uint32_t> objects;
      for (const auto& [uid, object_class] : context.database().class_table) {
        if ((object_class != kPageClass && !is_page_item_class(object_class)) || !context.database().has_object(uid))
          continue;
        auto hierarchy = context.chunk(uid, 347);
        if (hierarchy && *hierarchy)
          if (auto parent = read_u32_at(context.big_endian(), **hierarchy, 4)) objects.emplace(*parent, uid);
      }
      context.objects_by_parent = std::move(objects);
    }
    const std::unordered_set<uint32_t> names(listed.begin(), listed.end());
    unlisted.emplace();
    auto [begin, end] = context.objects_by_parent->equal_range(group);
    for (auto at = begin; at != end; ++at)
      if (!names.contains(at->second)) unlisted->push_back(at->second);
    // Taken from the back: pages first, each kind in uid order.
    std::sort(unlisted->begin(), unlisted->end(), [&](uint32_t a, uint32_t b) {
      const bool page_a = context.class_of(a) == kPageClass, page_b = context.class_of(b) == kPageClass;
      return page_a != page_b ? page_b : a > b;
    });
  }
  while (!unlisted->empty()) {
    const uint32_t found = unlisted->back();
    unlisted->pop_back();
    if (context.claim(found)) return found;
  }
  return std::nullopt;
}

// The page's box in the spread, or nothing when it is not finite or has no area.
std::optional<ItemBounds> page_box(const PageRecord& page) {
  const ItemTransform& m = page.transform;
  std::optional<ItemBounds> box;
  for (auto [x, y] : {std::pair{page.bounds[0], page.bounds[1]}, std::pair{page.bounds[2], page.bounds[1]},
                      std::pair{page.bounds[0], page.bounds[3]}, std::pair{page.bounds[2], page.bounds[3]}}) {
    const double px = m.a * x + m.c * y + m.tx, py = m.b * x + m.d * y + m.ty;
    if (!box) box = ItemBounds{px, py, px, py};
    box->min_x = std::min(box->min_x, px), box->max_x = std::max(box->max_x, px);
    box->min_y = std::min(box->min_y, py), box->max_y = std::max(box->max_y, py);
  }
  if (!std::isfinite(box->min_x + box->min_y + box->max_x + box->max_y) || box->max_x - box->min_x <= 0 ||
      box->max_y - box->min_y <= 0)
    return std::nullopt;
  return box;
}

double overlap(const ItemBounds& a, const ItemBounds& b) {
  const double x = std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x);
  const double y = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
  return x > 0.01 && y > 0.01 ? x * y : 0;
}

// Moves the spread's items that lie on none of its pages left and stood on a lost page onto the
// first page left, where they stood on theirs: by the lost page's box when its data still reads
// as a page, else by the page slots beside the first page (pages of a spread stand side by side).
// Whether the spread keeps a page for them.
bool place_items_of_lost_pages(ReaderContext& context, InddSpread& spread, const std::vector<LostPage>& lost) {
  if (lost.empty() || spread.pages.empty()) return false;
  const std::optional<ItemBounds> first = page_box(spread.pages.front());
  // InDesign holds at most ten pages in a spread: a spread of more is no layout to follow, and
  // each item is held against a few pages only.
  if (!first || spread.pages.size() + lost.size() > kSpreadPageLimit) return true;
  std::vector<ItemBounds> kept, lost_boxes;
  for (const PageRecord& page : spread.pages)
    if (auto box = page_box(page)) kept.push_back(*box);
  for (const LostPage& page : lost)
    if (auto read = read_indd_page(context, page.uid))
      if (auto box = page_box(*read)) lost_boxes.push_back(*box);
  const double width = first->max_x - first->min_x, height = first->max_y - first->min_y;
  const double slots = static_cast<double>(spread.pages.size() + lost.size() - 1);
  for (InddPageItem& item : spread.items) {
    const std::optional<ItemBounds> box = item_bounds(item, 0);
    if (!box || std::any_of(kept.begin(), kept.end(), [&](const ItemBounds& page) { return overlap(*box, page) > 0; }))
      continue;
    double dx = 0, dy = 0, best = 0;
    for (const ItemBounds& page : lost_boxes)
      if (double area = overlap(*box, page); area > best) {
        best = area;
        dx = first->min_x - page.min_x, dy = first->min_y - page.min_y;
      }
    if (best == 0) {
      const double cx = (box->min_x + box->max_x) / 2, cy = (box->min_y + box->max_y) / 2;
      const double kx = std::floor((cx - first->min_x) / width), ky = std::floor((cy - first->min_y) / height);
      if (ky != 0 || kx == 0 || std::abs(kx) > slots || !std::isfinite(kx)) continue;
      dx = -kx * width;
    }
    item.transform.tx += dx;
    item.transform.ty += dy;
  }
  return true;
}

}  // namespace

void order_pages_by_x(std::vector<size_t>& order, const std::vector<PageRecord>& pages) {
  // The total order of doubles: NaNs after everything, -0 before 0.
  auto key = [&](size_t i) {
    int64_t bits;
    std::memcpy(&bits, &pages[i].transform.tx, 8);
    return bits ^ ((bits >> 63) & INT64_MAX);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
}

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
  LostItems lost_items;
  std::vector<LostPage> lost_pages;
  for (uint32_t group : *groups) {
    // An entry naming an object that reads but holds none of a layer group's chunks gives the
    // spread nothing: the object is left to whatever owns it, unclaimed. One that cannot be read
    // is named as such.
    auto group_object = context.object(group);
    if (!group_object) return std::unexpected(group_object.error());
    const ObjectData& group_data = **group_object;
    if (!group_data.unreadable() && !group_data.chunk(770) && !group_data.chunk(771) && !group_data.chunk(11371)) {
      context.warn("spread " + std::to_string(uid) + ": its layers list " +
                   object_text(group, context.class_of(group)) + ", which is no layer group; left out");
      continue;
    }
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
    auto children = read_layer_items(context, group, lost_items);
    if (!children) return std::unexpected(children.error());
    std::optional<std::vector<uint32_t>> unlisted;
    for (uint32_t child : *children) {
      auto child_class = context.class_of(child);
      // Only what the spread reads is claimed: an object of another kind that a damaged entry
      // names is left to whatever owns it.
      const bool listed_kind = child_class == kPageClass || child_class == kGuideClass ||
                               child_class == kXmlContentClass || is_page_item_class(child_class);
      const bool lost_page = !listed_kind && is_lost_page(context, child);
      if ((listed_kind || lost_page) && !context.claim(child)) {
        repeated = true;
        continue;
      }
      if (child_class == kPageClass) {
        auto page = read_indd_page(context, child);
        if (page)
          spread.pages.push_back(std::move(*page));
        else
          lost_pages.push_back({child, page.error().display()});
      } else if (lost_page) {
        lost_pages.push_back({child, child_class ? "class " + hex_prefixed(*child_class) : "no class"});
      } else if (auto found = unlisted_object(context, group, *children, child, unlisted)) {
        if (context.class_of(*found) == kPageClass) {
          lost_pages.push_back({*found, "its layer lists " + object_text(child, child_class) + " in its place"});
        } else {
          // The item's own record still reads: only the entry is lost.
          context.warn("spread " + std::to_string(uid) + ": its layer lists " + object_text(child, child_class) +
                       " in the place of item " + std::to_string(*found) + "; the item read there");
          auto item = read_indd_item_tree(context, *found, layer);
          if (!item) return std::unexpected(item.error());
          if (*item) spread.items.push_back(std::move(**item));
        }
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
  spread.timing = read_indd_timing(context, uid, 132461);
  auto u16_chunk = [&](uint32_t tag) -> std::expected<std::optional<uint16_t>, InddError> {
    auto chunk = context.chunk(uid, tag);
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return std::nullopt;
    return chunk_u16(context.big_endian(), **chunk);
  };
  // Every spread of the real files stores 424 = 0 where their IDML says AllowPageShuffle="true":
  // 424 is the page shuffle flag, 5133 the show master items flag.
  auto shuffle = u16_chunk(424);
  if (!shuffle) return std::unexpected(shuffle.error());
  spread.allow_page_shuffle = *shuffle;
  auto show_master_items = u16_chunk(5133);
  if (!show_master_items) return std::unexpected(show_master_items.error());
  spread.show_master_items = *show_master_items;
  auto primary = context.chunk(uid, 5130);
  if (!primary) return std::unexpected(primary.error());
  if (*primary) spread.primary_text_frame = read_chunk_u32(context.big_endian(), **primary);
  // Pages are written from left to right.
  std::vector<size_t> order = page_order(spread);
  std::vector<PageRecord> pages;
  pages.reserve(order.size());
  for (size_t i : order) pages.push_back(std::move(spread.pages[i]));
  spread.pages = std::move(pages);
  if (lost_items.cause)
    context.warn("spread " + std::to_string(uid) + ": " +
                 (lost_items.unknown ? std::string("some") : std::to_string(lost_items.count)) +
                 " of its items cannot be read (" + *lost_items.cause + "); left out");
  // Items that stood on a lost page count as on the first page left.
  const bool placed = place_items_of_lost_pages(context, spread, lost_pages);
  for (const LostPage& page : lost_pages) {
    std::string consequence = "left out";
    if (placed) consequence = "its items placed on page " + std::to_string(spread.pages.front().uid);
    context.report_damage(page.uid, "spread " + std::to_string(uid) + ": page " + std::to_string(page.uid) +
                                        " cannot be read (" + page.cause + "); " + consequence);
  }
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

namespace {

// The first of two chunks that is present; "object {} has no chunk {}" with the second tag when
// neither is.
Read<std::vector<uint8_t>> chunk_or_fallback(ReaderContext& context, uint32_t uid, uint32_t tag, uint32_t fallback) {
  for (uint32_t t : {tag, fallback}) {
    auto chunk = context.chunk(uid, t);
    if (!chunk) return std::unexpected(chunk.error());
    if (*chunk) return std::move(**chunk);
  }
  return std::unexpected(missing_chunk(uid, fallback));
}

Read<PageColor> resolve_page_color(ReaderContext& context, uint32_t reference) {
  if (reference == 0) return PageColorNothing{};
  if (reference == 1) return PageColorUseMaster{};
  auto color = read_indd_color_triple(context, reference);
  if (!color) return std::unexpected(color.error());
  if (*color) return **color;
  return PageColorUnresolved{};
}

}  // namespace

std::expected<PageRecord, InddError> read_indd_page(ReaderContext& context, uint32_t uid) {
  PageRecord page;
  page.uid = uid;
  bool be = context.big_endian();
  auto transform = chunk_or_fallback(context, uid, 1484, 337);
  if (!transform) return std::unexpected(transform.error());
  ObjectCursor tc = context.cursor(*transform);
  auto m = read_indd_geometry(tc);
  if (!m) return std::unexpected(m.error());
  page.transform = *m;

  auto bounds = chunk_or_fallback(context, uid, 1501, 340);
  if (!bounds) return std::unexpected(bounds.error());
  ObjectCursor bc = context.cursor(*bounds);
  auto box = read_f64_sequence(bc, 4);
  if (!box) return std::unexpected(box.error());
  page.bounds = {(*box)[0], (*box)[1], (*box)[2], (*box)[3]};

  auto master = context.chunk(uid, 5135);
  if (!master) return std::unexpected(master.error());
  if (*master) {
    ObjectCursor c = context.cursor(**master);
    auto master_uid = c.read_u32();
    if (!master_uid) return std::unexpected(master_uid.error());
    if (auto s = c.skip(2); !s) return std::unexpected(s.error());
    if (*master_uid != 0) page.applied_master = *master_uid;
    if (c.remaining() > 0) {
      auto mt = read_indd_geometry(c);
      if (!mt) return std::unexpected(mt.error());
      page.master_page_transform = *mt;
    }
  }

  auto margins = context.chunk(uid, 1306);
  if (!margins) return std::unexpected(margins.error());
  if (*margins && (*margins)->size() >= 34) {
    ObjectCursor c = context.cursor(**margins);
    auto v = read_f64_sequence(c, 4);
    if (!v) return std::unexpected(v.error());
    auto flag = c.read_u16();
    if (!flag) return std::unexpected(flag.error());
    page.margins = InddMargins{(*v)[0], (*v)[1], (*v)[2], (*v)[3], static_cast<uint8_t>(*flag == 1)};
  }

  auto columns = context.chunk(uid, 1320);
  if (!columns) return std::unexpected(columns.error());
  if (*columns) {
    ObjectCursor c = context.cursor(**columns);
    auto n = c.read_u32();
    if (!n) return std::unexpected(n.error());
    if (*n > (*columns)->size() / 8)
      return std::unexpected(InddError::corrupt("page " + std::to_string(uid) + ": " + std::to_string(*n) +
                                                " column positions"));
    InddColumns cols;
    auto positions = read_f64_sequence(c, *n);
    if (!positions) return std::unexpected(positions.error());
    cols.positions = std::move(*positions);
    auto gutter = c.read_f64();
    if (!gutter) return std::unexpected(gutter.error());
    cols.gutter = *gutter;
    auto flag = c.read_u16();
    if (!flag) return std::unexpected(flag.error());
    cols.flag = *flag == 1;
    if (c.read_u16())
      if (auto direction = c.read_u16()) cols.direction = *direction;
    page.columns = std::move(cols);
  }

  auto grid = context.chunk(uid, 52482);
  if (!grid) return std::unexpected(grid.error());
  if (*grid) {
    ObjectCursor c = context.cursor(**grid);
    auto record = read_grid_data_record(c);
    if (!record) return std::unexpected(record.error());
    page.grid_data = std::move(*record);
  }

  auto overrides = context.chunk(uid, 5124);
  if (!overrides) return std::unexpected(overrides.error());
  if (*overrides && read_chunk_u32(be, **overrides).value_or(0) != 0) {
    ObjectCursor c = context.cursor(**overrides);
    c.position = 4;
    auto a = c.read_u32_list();
    if (!a) return std::unexpected(a.error());
    auto b = c.read_u32_list();
    if (!b) return std::unexpected(b.error());
    for (size_t i = 0; i < std::min(a->size(), b->size()); ++i) page.override_pairs.emplace_back((*a)[i], (*b)[i]);
  }

  auto grid_start = context.chunk(uid, 52484);
  if (!grid_start) return std::unexpected(grid_start.error());
  if (*grid_start) {
    const auto& g = **grid_start;
    if (g.size() >= 6) page.use_master_grid = chunk_u16(be, std::span(g).subspan(4)) != uint16_t{0};
    page.grid_starting_point = read_chunk_u32(be, g);
  }

  auto rule = context.chunk(uid, 1379);
  if (!rule) return std::unexpected(rule.error());
  if (*rule && (*rule)->size() >= 8) page.layout_rule = *read_u32_at(be, **rule, 4);

  auto color = context.chunk(uid, 1535);
  if (!color) return std::unexpected(color.error());
  if (*color)
    if (auto reference = read_chunk_u32(be, **color)) {
      auto resolved = resolve_page_color(context, *reference);
      if (!resolved) return std::unexpected(resolved.error());
      page.page_color = std::move(*resolved);
    }
  return page;
}

std::expected<std::optional<GuideRecord>, InddError> read_indd_guide(ReaderContext& context, uint32_t uid,
                                                                     uint32_t layer_uid) {
  auto chunk = context.chunk(uid, 13064);
  if (!chunk) return std::unexpected(chunk.error());
  if (!*chunk) return std::nullopt;
  const auto& r = **chunk;
  if (r.size() != 40 && r.size() < 52) {
    context.note("guide " + std::to_string(uid) + ": guide record of " + std::to_string(r.size()) +
                 " bytes is not known; left out");
    return std::nullopt;
  }
  bool be = context.big_endian();
  auto u16_at = [&](size_t at) { return *chunk_u16(be, std::span(r).subspan(at)); };
  GuideRecord g;
  g.location = *read_f64_at(be, r, 0);
  g.page_uid = *read_u32_at(be, r, 8);
  g.horizontal = u16_at(12) == 1;
  g.view_threshold = *read_f64_at(be, r, 14);
  g.color_code = *read_u32_at(be, r, 22);
  g.fit_to_page = u16_at(26) == 1;
  if (r.size() >= 52) {
    g.guide_type = *read_u32_at(be, r, 40);
    g.guide_zone = *read_f64_at(be, r, 44);
  }
  auto locked = context.chunk(uid, 11309);
  if (!locked) return std::unexpected(locked.error());
  if (*locked) g.locked = read_chunk_u32(be, **locked) == uint32_t{1};
  auto overridden = context.chunk(uid, 5156);
  if (!overridden) return std::unexpected(overridden.error());
  if (*overridden) {
    ObjectCursor c = context.cursor(**overridden);
    auto flag = c.read_u32();
    if (!flag) return std::unexpected(flag.error());
    auto list = c.read_u32_list();
    if (!list) return std::unexpected(list.error());
    g.overridden_props = std::pair{*flag, std::move(*list)};
  }
  g.uid = uid;
  g.layer_uid = layer_uid;
  return g;
}

}  // namespace indd
