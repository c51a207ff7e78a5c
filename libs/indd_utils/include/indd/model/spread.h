// Spreads and master spreads with their pages and guides.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "indd/model/item.h"
#include "indd/model/settings.h"

namespace indd {

class ReaderContext;

struct InddMargins {
  double left = 0, top = 0, right = 0, bottom = 0;
  uint8_t flag = 0;  // 0 follow the master, 1 own
};

struct InddColumns {
  std::vector<double> positions;  // two per column: start and end
  double gutter = 0;
  uint8_t flag = 0;  // 1 own
  std::optional<uint16_t> direction;  // 0 horizontal, 1 vertical
};

// PageColor: UseMasterColor, Nothing, a colour, or a colour object that gave none.
struct PageColorUseMaster {};
struct PageColorNothing {};
struct PageColorUnresolved {};
using PageColor = std::variant<PageColorUseMaster, PageColorNothing, UiColor, PageColorUnresolved>;

struct PageRecord {
  uint32_t uid = 0;
  ItemTransform transform;
  Rect bounds{0, 0, 0, 0};
  std::optional<uint32_t> applied_master;
  ItemTransform master_page_transform;
  std::optional<InddMargins> margins;  // absent: no margins
  std::optional<InddColumns> columns;
  std::optional<InddGridData> grid_data;
  std::vector<std::pair<uint32_t, uint32_t>> override_pairs;
  std::vector<uint32_t> tab_order;  // filled by the spreads reader from the spread's chunk 83328
  std::optional<uint32_t> grid_starting_point;
  std::optional<bool> use_master_grid;
  std::optional<uint32_t> layout_rule;
  PageColor page_color = PageColorUseMaster{};
};

struct GuideRecord {
  double location = 0;
  uint32_t page_uid = 0;
  bool horizontal = false;
  double view_threshold = 0;
  uint32_t color_code = 0;  // 6 cyan
  bool fit_to_page = false;
  std::optional<uint32_t> guide_type;  // 0 ruler, 1 liquid
  std::optional<double> guide_zone;
  uint32_t uid = 0;
  uint32_t layer_uid = 0;
  bool locked = false;
  std::optional<std::pair<uint32_t, std::vector<uint32_t>>> overridden_props;
};

struct InddSpread {
  uint32_t uid = 0;
  ItemTransform transform;
  uint32_t binding_location = 0;
  std::optional<std::pair<std::string, std::string>> master_name;  // name prefix, base name
  std::vector<PageRecord> pages;
  std::vector<InddPageItem> items;
  std::vector<GuideRecord> guides;
  std::vector<InddTimingList> timing;
  bool flattener_override = false;
  double gradient_resolution = 0;
  double line_art_resolution = 0;
  std::optional<std::pair<uint32_t, uint32_t>> page_transition;  // type code, direction code
  std::optional<uint16_t> show_master_items;
  std::optional<uint16_t> allow_page_shuffle;
  std::optional<uint32_t> primary_text_frame;
};

std::expected<InddSpread, InddError> read_indd_spreads(ReaderContext& context, uint32_t uid);

// Sorts page indexes by the horizontal translation of each page's transform, ascending in the
// total order of doubles; equal ones keep their order.
void order_pages_by_x(std::vector<size_t>& order, const std::vector<PageRecord>& pages);

// Pages take the margins and columns of their masters' pages where they follow them.
void inherit_master_pages(std::vector<InddSpread>& spreads, std::vector<InddSpread>& master_spreads);

// The readers of the spread's parts.
std::expected<PageRecord, InddError> read_indd_page(ReaderContext& context, uint32_t uid);
std::expected<std::optional<GuideRecord>, InddError> read_indd_guide(ReaderContext& context, uint32_t uid,
                                                                     uint32_t layer_uid);

}  // namespace indd
