/*
 * Turns one decoded spread, ordinary or master, into the bytes of its IDML package part. The start
 * function opens the spread element, writes its attributes, preferences and pages, then the page
 * items up to a given end; the items function can write the rest as a loose fragment, and the
 * finish function joins both, closes the element and hands back bytes and warnings. The one-call
 * form runs start and finish with no split. The caller's page counter advances with each page of
 * an ordinary spread and picks that page's name, section and alternate layout, so ordinary spreads
 * must be started in the order of those lists.
 */
#include "indd/idml/spreads.h"

#include <algorithm>
#include <limits>

#include "indd/idml/animation.h"
#include "indd/idml/attrs.h"
#include "indd/idml/elements.h"
#include "indd/idml/format.h"
#include "indd/idml/page_items.h"
#include "indd/idml/pages.h"
#include "indd/idml/values.h"

namespace indd {
namespace {

std::string uid_ref(uint32_t uid) { return "u" + hex_lower(uid); }

std::string transform_text(const ItemTransform& t) {
  const double values[] = {t.a, t.b, t.c, t.d, t.tx, t.ty};
  return format_number_list(values);
}

struct Point {
  double x = 0, y = 0;
};
// Applies the affine transform to a point: a and b carry x, c and d carry y, and tx and ty shift
// the result. With a = d = 1, b = c = 0, tx = 10 and ty = 20, the point (1, 2) becomes (11, 22).
Point map_point(const ItemTransform& t, double x, double y) {
  return {t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty};
}
// Page bounds are stored x first, so indexes 0 and 1 are the left and top edges in the page's own
// coordinates, and the result is that corner in spread coordinates.
Point top_left(const PageRecord& page) { return map_point(page.transform, page.bounds[0], page.bounds[1]); }

// Attributes first, then the template's, each of those only when the name is not set yet.
void write_attrs_with_defaults(IdmlXmlWriter& w, AttrPairs attrs, const AttrPairs& defaults) {
  // The check runs against the growing list, so a name that occurs twice in the defaults is also
  // added only once, with its first value.
  for (const auto& [name, value] : defaults)
    if (std::ranges::none_of(attrs, [&](const auto& a) { return a.first == name; })) attrs.emplace_back(name, value);
  for (const auto& [name, value] : attrs) w.attr(name, value);
}

// A code outside the table gives null. The caller then leaves the attribute unset, which lets the
// template's value through if it has one.
const char* transition_type(uint32_t code) {
  switch (code) {
    case 0: return "None";
    case 132552: return "BlindsTransition";
    case 132554: return "CombTransition";
    case 132556: return "DissolveTransition";
    case 132559: return "PushTransition";
    case 132560: return "SplitTransition";
    default: return nullptr;
  }
}

const char* transition_direction(uint32_t code) {
  switch (code) {
    case 0: return "NotApplicable";
    case 1: return "Down";
    case 11: return "Horizontal";
    case 13: return "HorizontalIn";
    default: return nullptr;
  }
}

// No stored code means "Off", while an unknown code gives null, so the attribute is left to the
// template instead of being written with a made-up rule.
const char* layout_rule_name(std::optional<uint32_t> code) {
  if (!code) return "Off";
  switch (*code) {
    case 1: return "Recenter";
    case 2: return "ObjectBased";
    case 3: return "Scale";
    case 4: return "GuideBased";
    case 5: return "UseMaster";
    default: return nullptr;
  }
}

// Only a UiColor carries a value to compare; for the other alternatives, holding the same kind
// already counts as equal.
bool same_page_color(const PageColor& a, const PageColor& b) {
  if (a.index() != b.index()) return false;
  if (const auto* ca = std::get_if<UiColor>(&a)) return *ca == std::get<UiColor>(b);
  return true;
}

// Starts from the template element for the document's major version and replaces only the two
// resolutions. A spread with an override supplies its own pair; otherwise document code 257 gives
// 400 and 400, and another code gives 300 and 150. With neither source the template's values stay,
// and with no template element nothing is written.
void write_flattener_preference(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddSpread& spread) {
  std::optional<IdmlElement> element =
      lookup_element_values("Values", "Spread/FlattenerPreference", ctx.document.major_version);
  if (!element) return;
  std::optional<std::pair<double, double>> resolutions;  // line art and text, gradient and mesh
  if (spread.flattener_override)
    resolutions = {spread.line_art_resolution, spread.gradient_resolution};
  else if (auto code = document_info_code(ctx.document))
    resolutions = *code == 257 ? std::pair{400.0, 400.0} : std::pair{300.0, 150.0};
  if (resolutions) {
    auto& attrs = element->attributes;
    // The template's own two entries must go before the new ones are inserted, or each name would
    // stand twice in the attribute list.
    std::erase_if(attrs, [](const auto& a) {
      return a.first == "LineArtAndTextResolution" || a.first == "GradientAndMeshResolution";
    });
    attrs.insert(attrs.begin(), {{"LineArtAndTextResolution", format_number(resolutions->first)},
                                 {"GradientAndMeshResolution", format_number(resolutions->second)}});
  }
  element->write(w);
}

// Builds the page's numbering description as a list whose items carry a type but no name, so their
// order is what identifies them. Gives nothing when the page has no section or its number style is
// unknown.
std::optional<IdmlElement> descriptor_element(const IdmlWriteContext& ctx, const InddPageSection& entry) {
  if (!entry.section) return std::nullopt;
  const InddSection& section = *entry.section;
  uint32_t style = section.page_number_style;
  std::optional<std::string_view> style_name = page_number_style_name(style);
  if (!style_name) return std::nullopt;
  std::string marker = section.marker;
  // Each carriage return becomes U+2029, which takes three bytes in UTF-8, so the search resumes
  // three bytes on. In "a\rb" the match is at 1, and the next search starts at 4, on the "b".
  for (size_t at = marker.find('\r'); at != std::string::npos; at = marker.find('\r', at + 3))
    marker.replace(at, 1, "\u2029");
  IdmlElement descriptor{"Descriptor", {{"type", "list"}}, {}, std::nullopt};
  auto& items = descriptor.children;
  items.push_back(list_item_element("string", section.name));
  // Style 19482 has the section name written as a plain string in the place where other styles
  // write their enumeration name.
  items.push_back(style == 19482 ? list_item_element("string", section.name)
                                 : list_item_element("enumeration", std::string(*style_name)));
  items.push_back(list_item_element("boolean", bool_text(section.continue_numbering)));
  items.push_back(list_item_element("boolean", bool_text(section.include_section_prefix)));
  items.push_back(list_item_element("long", std::to_string(entry.number)));
  // From major version 20 the list holds the page number twice in a row, which moves the marker
  // one place further down.
  if (ctx.document.major_version >= 20) items.push_back(list_item_element("long", std::to_string(entry.number)));
  items.push_back(list_item_element("string", marker));
  return descriptor;
}

// The spread-wide values the guides of every page need.
struct GuideFrame {
  // Smallest x and smallest y among the pages' top left corners; the two may come from different
  // pages.
  Point origin;
  // The box around all four transformed corners of every page, used to drop spread guides that lie
  // outside the pages.
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  uint32_t binding = 0;
};

// Computed once per spread and passed to every page. A spread without pages keeps the zero values,
// since the infinities used as starting points below would otherwise be left in the result.
GuideFrame guide_frame(const InddSpread& spread, bool master) {
  GuideFrame f;
  f.binding = master ? 0 : spread.binding_location;
  if (spread.pages.empty()) return f;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  f.origin = {kInf, kInf};
  f.min_x = f.min_y = kInf;
  f.max_x = f.max_y = -kInf;
  for (const PageRecord& page : spread.pages) {
    Point corner = top_left(page);
    f.origin.x = std::min(f.origin.x, corner.x);
    f.origin.y = std::min(f.origin.y, corner.y);
    const auto& b = page.bounds;
    // All four corners are needed because a page may be rotated. With a = 0, b = 1, c = -1, d = 0,
    // a page from (0, 0) to (100, 200) has its top left corner at (0, 0), yet reaches x = -200, so
    // min_x is -200 while origin.x stays 0.
    for (Point p : {map_point(page.transform, b[0], b[1]), map_point(page.transform, b[2], b[1]),
                    map_point(page.transform, b[0], b[3]), map_point(page.transform, b[2], b[3])}) {
      f.min_x = std::min(f.min_x, p.x);
      f.max_x = std::max(f.max_x, p.x);
      f.min_y = std::min(f.min_y, p.y);
      f.max_y = std::max(f.max_y, p.y);
    }
  }
  return f;
}

// Writes one guide with its location measured from the origin that the document's ruler setting
// selects. The page is null for a guide that belongs to the spread as a whole, which rules out the
// page origin.
void write_guide(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddSpread& spread, const GuideRecord& guide,
                 const PageRecord* page, int64_t page_index, const GuideFrame& frame) {
  Point origin = frame.origin;
  uint8_t ruler_origin = ctx.document.preferences.ruler_origin;
  // Setting 1 measures from the guide's own page. Settings from 2 up move the origin only for
  // vertical guides on a spread of exactly two pages, to the left edge of the page lying further
  // right. Everything else uses the origin shared by the spread.
  if (ruler_origin == 1 && page) {
    origin = top_left(*page);
  } else if (ruler_origin >= 2 && !guide.horizontal && spread.pages.size() == 2) {
    origin = {std::max(top_left(spread.pages[0]).x, top_left(spread.pages[1]).x), frame.origin.y};
  }
  double t = guide.horizontal ? spread.transform.ty : spread.transform.tx;
  double o = guide.horizontal ? origin.y : origin.x;
  // The spread offset t stands on both sides and cancels apart from rounding, so the result is the
  // guide's position less the origin: a guide at 700 with the origin at 612 gives 88. Dropping t
  // could change the last digits.
  double location = (t + guide.location) - (t + o);

  w.start_element("Guide");
  w.attr("Self", uid_ref(guide.uid));
  w.attr("Orientation", guide.horizontal ? "Horizontal" : "Vertical");
  w.attr("Location", format_number(location));
  w.attr("FitToPage", bool_text(guide.fit_to_page));
  if (guide.view_threshold == 0.05) w.attr("ViewThreshold", "5");
  if (guide.layer_uid != 0) w.attr("ItemLayer", uid_ref(guide.layer_uid));
  if (guide.guide_type && *guide.guide_type <= 1) w.attr("GuideType", *guide.guide_type == 0 ? "Ruler" : "Liquid");
  w.attr("Locked", bool_text(guide.locked));
  w.attr("PageIndex", std::to_string(page_index));
  if (guide.guide_zone) w.attr("GuideZone", format_number(*guide.guide_zone));
  // Stored properties are written as a list, or as an empty value when their flag is off. Without
  // stored properties the empty attribute appears only for a guide that has a zone.
  if (guide.overridden_props) {
    w.attr("OverriddenPageItemProps",
           guide.overridden_props->first ? u32_list_text(guide.overridden_props->second) : std::string());
  } else if (guide.guide_zone) {
    w.attr("OverriddenPageItemProps", "");
  }
  // The properties are child markup, so they have to follow the last attribute of the start tag.
  if (guide.color_code == 6) write_idml_properties(w, {{"GuideColor", IdmlValue{"enumeration", "Cyan"}}});
  w.end_element();
}

// Called for every page of the spread. A guide tied to one of the pages is written with that page;
// one whose page uid matches none of them is treated as a spread guide and written once, with the
// first page.
void write_page_guides(const IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddSpread& spread, size_t i,
                       const GuideFrame& frame) {
  const PageRecord& page = spread.pages[i];
  for (const GuideRecord& guide : spread.guides) {
    bool page_guide = std::ranges::any_of(spread.pages, [&](const PageRecord& p) { return p.uid == guide.page_uid; });
    if (page_guide) {
      if (guide.page_uid != page.uid) continue;
      // Page indexes count outwards from the binding and skip 0, which spread guides use. With the
      // binding at 1, the first page gets 0 - 1 = -1, and the second gets 1 - 1 = 0, raised to 1.
      // With the binding at 0 the pages are 1, 2 and so on.
      int64_t index = static_cast<int64_t>(i) - frame.binding;
      if (i >= frame.binding) ++index;
      write_guide(ctx, w, spread, guide, &page, index, frame);
      continue;
    }
    if (i != 0) continue;
    // The slack keeps a guide lying exactly on a page edge from being lost to rounding in the
    // transformed corners.
    constexpr double kSlack = 1e-6;
    double low = guide.horizontal ? frame.min_y : frame.min_x;
    double high = guide.horizontal ? frame.max_y : frame.max_x;
    if (guide.location < low - kSlack || guide.location > high + kSlack) continue;
    write_guide(ctx, w, spread, guide, nullptr, 0, frame);
  }
}

void write_margin_preference(IdmlXmlWriter& w, const InddMargins& margins, const InddColumns& columns) {
  w.start_element("MarginPreference");
  // Positions come in pairs, a start and an end for each column, so four positions mean two
  // columns.
  w.attr("ColumnCount", std::to_string(columns.positions.size() / 2));
  w.attr("ColumnGutter", format_number(columns.gutter));
  w.attr("Top", format_number(margins.top));
  w.attr("Bottom", format_number(margins.bottom));
  w.attr("Left", format_number(margins.left));
  w.attr("Right", format_number(margins.right));
  if (columns.direction && *columns.direction <= 1)
    w.attr("ColumnDirection", *columns.direction == 0 ? "Horizontal" : "Vertical");
  w.attr("ColumnsPositions", format_number_list(columns.positions));
  w.end_element();
}

// Writes one page with its guides, margins and grid data. For an ordinary page k is its place in
// the whole document, not in the spread; for a master page k stays 0 and must not be used to look
// anything up, which is why each lookup tests for a master first.
void write_page(IdmlWriteContext& ctx, IdmlXmlWriter& w, const InddSpread& spread, bool master, size_t i,
                size_t& page_index, std::span<const std::string> page_names, const GuideFrame& frame) {
  const PageRecord& page = spread.pages[i];
  const bool v8 = ctx.document.major_version >= 8;
  size_t k = 0;
  std::string name;
  if (master) {
    name = spread.master_name ? spread.master_name->first : "A";
  } else {
    // The counter moves on even when the name list is too short; the page is then named by its
    // position, counted from 1.
    k = page_index++;
    name = k < page_names.size() ? page_names[k] : std::to_string(k + 1);
  }

  AttrPairs attrs;
  attrs.emplace_back("Self", uid_ref(page.uid));
  attrs.emplace_back("Name", name);
  // Swaps the stored x-first order to the y-first order of the attribute: top, left, bottom,
  // right. Stored bounds of 0, 0, 612, 792 are written as 0 0 792 612.
  const double bounds[] = {page.bounds[1], page.bounds[0], page.bounds[3], page.bounds[2]};
  attrs.emplace_back("GeometricBounds", format_number_list(bounds));
  attrs.emplace_back("ItemTransform", transform_text(page.transform));
  attrs.emplace_back("AppliedMaster", optional_uid_ref(page.applied_master));
  attrs.emplace_back("MasterPageTransform", transform_text(page.master_page_transform));
  if (v8)
    attrs.emplace_back("AppliedAlternateLayout", !master && k < ctx.page_alternate_layouts.size()
                                                     ? uid_ref(ctx.page_alternate_layouts[k])
                                                     : std::string("n"));
  std::string tab_order;
  for (uint32_t uid : page.tab_order) tab_order += (tab_order.empty() ? "" : " ") + uid_ref(uid);
  attrs.emplace_back("TabOrder", tab_order);
  std::string overrides;
  // The pairs are flattened into one list, item then master item, so a missing master item needs
  // the placeholder "n" to keep the later pairs aligned.
  for (const auto& [item, master_item] : page.override_pairs) {
    if (!overrides.empty()) overrides += ' ';
    overrides += uid_ref(item) + " " + (master_item == 0 ? std::string("n") : uid_ref(master_item));
  }
  attrs.emplace_back("OverrideList", overrides);
  // Codes other than 0 and 4 add nothing here, so a template value can still fill the attribute.
  if (page.grid_starting_point) {
    if (*page.grid_starting_point == 0)
      attrs.emplace_back("GridStartingPoint", "TopOutside");
    else if (*page.grid_starting_point == 4)
      attrs.emplace_back("GridStartingPoint", "CenterVertical");
  }
  if (page.use_master_grid) attrs.emplace_back("UseMasterGrid", bool_text(*page.use_master_grid));
  if (v8)
    if (const char* rule = layout_rule_name(page.layout_rule)) attrs.emplace_back("LayoutRule", rule);

  w.start_element("Page");
  write_attrs_with_defaults(w, std::move(attrs), ctx.element_values("Page"));

  std::vector<IdmlElement> properties;
  if (auto color = page_color_value(page)) properties.push_back(std::move(*color));
  if (!master && k < ctx.page_sections.size())
    if (auto descriptor = descriptor_element(ctx, ctx.page_sections[k])) properties.push_back(std::move(*descriptor));
  write_idml_properties(w, {}, properties);

  write_page_guides(ctx, w, spread, i, frame);
  if (page.margins && page.columns) write_margin_preference(w, *page.margins, *page.columns);
  if (page.grid_data) write_grid_data_information(ctx, w, *page.grid_data);
  w.end_element();
}

}  // namespace

// Gives one name per entry of the page sections, in the same order, so that the page counter can
// index both lists. A page without a section, or with number 0, gets its plain decimal number.
// With the prefix switched on, section name "A-" and formatted number "3" give "A-3".
std::vector<std::string> idml_page_names(const IdmlWriteContext& ctx) {
  std::vector<std::string> names;
  names.reserve(ctx.page_sections.size());
  for (const InddPageSection& page : ctx.page_sections) {
    std::string name = std::to_string(page.number);
    if (page.section && page.number != 0) {
      name = format_page_number(page.section->page_number_style, page.number);
      if (page.section->include_section_prefix) name = page.section->name + name;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Searches the item and then its children, depth first, and returns the first text frame that
// shows the story and has no previous item, which is the head of the story's chain of frames.
std::optional<uint32_t> find_primary_text_frame(const InddPageItem& item, uint32_t story_uid) {
  if (const auto* frame = std::get_if<InddTextFrame>(&item.content))
    if (frame->story_uid == story_uid && !frame->previous_item) return item.uid;
  for (const InddPageItem& child : item.children)
    if (auto found = find_primary_text_frame(child, story_uid)) return found;
  return std::nullopt;
}

// A colour state other than the three handled here gives no element, and the callers then write no
// page colour.
std::optional<IdmlElement> page_color_value(const PageRecord& page) {
  auto enumeration = [](const char* text) {
    return IdmlElement{"PageColor", {{"type", "enumeration"}}, {}, std::string(text)};
  };
  if (std::holds_alternative<PageColorUseMaster>(page.page_color)) return enumeration("UseMasterColor");
  if (std::holds_alternative<PageColorNothing>(page.page_color)) return enumeration("Nothing");
  if (const auto* color = std::get_if<UiColor>(&page.page_color))
    return ui_color_element("PageColor", color->red, color->green, color->blue);
  return std::nullopt;
}

IdmlElement list_item_element(std::string_view type, std::string value) {
  return IdmlElement{"ListItem", {{"type", std::string(type)}}, {}, std::move(value)};
}

std::vector<uint8_t> write_idml_spread(IdmlWriteContext& ctx, const InddSpread& spread, bool master, size_t& page_index,
                                       std::span<const std::string> page_names) {
  IdmlXmlWriter w = start_idml_spread(ctx, spread, master, page_index, page_names, spread.items.size());
  return finish_idml_spread(w, {}, ctx.warnings);
}

// Returns the writer with the spread element still open, so the result must go through
// finish_idml_spread. Attributes have to be complete before the first child is written, which
// fixes the order of the steps below.
IdmlXmlWriter start_idml_spread(IdmlWriteContext& ctx, const InddSpread& spread, bool master, size_t& page_index,
                                std::span<const std::string> page_names, size_t items_end) {
  const char* kind = master ? "MasterSpread" : "Spread";
  IdmlXmlWriter w;
  w.start_package_root(ctx.dom_version, kind);
  w.start_element(kind);

  AttrPairs attrs;
  attrs.emplace_back("Self", uid_ref(spread.uid));
  attrs.emplace_back("PageCount", std::to_string(spread.pages.size()));
  if (!master) attrs.emplace_back("BindingLocation", std::to_string(spread.binding_location));
  attrs.emplace_back("ItemTransform", transform_text(spread.transform));
  if (master) {
    std::string prefix = spread.master_name ? spread.master_name->first : "A";
    std::string base = spread.master_name ? spread.master_name->second : "Master";
    attrs.emplace_back("Name", prefix + "-" + base);
    attrs.emplace_back("NamePrefix", prefix);
    attrs.emplace_back("BaseName", base);
    // An absent setting counts as shown and 0 as hidden; another value is left to the template.
    if (!spread.show_master_items)
      attrs.emplace_back("ShowMasterItems", "true");
    else if (*spread.show_master_items == 0)
      attrs.emplace_back("ShowMasterItems", "false");
  } else {
    // A spread without a transition is treated as codes 0 and 0, which write "None" and
    // "NotApplicable".
    auto [type, direction] = spread.page_transition.value_or(std::pair<uint32_t, uint32_t>{0, 0});
    if (const char* text = transition_type(type)) attrs.emplace_back("PageTransitionType", text);
    if (const char* text = transition_direction(direction)) attrs.emplace_back("PageTransitionDirection", text);
    // The stored value runs opposite to the attribute: 1 writes "false" and 0 writes "true". An
    // absent value writes "false".
    if (!spread.allow_page_shuffle || *spread.allow_page_shuffle == 1)
      attrs.emplace_back("AllowPageShuffle", "false");
    else if (*spread.allow_page_shuffle == 0)
      attrs.emplace_back("AllowPageShuffle", "true");
  }
  write_attrs_with_defaults(w, std::move(attrs), ctx.element_values(kind));

  if (master && ctx.document.major_version >= 8) {
    if (!spread.primary_text_frame || *spread.primary_text_frame == 0) {
      w.attr("PrimaryTextFrame", "n");
    } else {
      // The stored value is a story uid, so the frame showing that story has to be looked up. The
      // search covers all items of the spread, including those past items_end. If no frame
      // matches, no attribute is written here.
      for (const InddPageItem& item : spread.items)
        if (auto found = find_primary_text_frame(item, *spread.primary_text_frame)) {
          w.attr("PrimaryTextFrame", uid_ref(*found));
          break;
        }
    }
  }

  if (master) {
    const auto& pages = spread.pages;
    // A master spread gets a colour of its own only when all its pages agree; with mixed colours
    // only the pages carry them.
    if (!pages.empty() && std::ranges::all_of(pages, [&](const PageRecord& p) {
          return same_page_color(p.page_color, pages.front().page_color);
        }))
      if (auto color = page_color_value(pages.front())) write_idml_properties(w, {}, {*color});
  } else {
    write_flattener_preference(ctx, w, spread);
  }

  write_timing_setting(ctx, w, uid_ref(spread.uid), spread.timing);
  GuideFrame frame = guide_frame(spread, master);
  for (size_t i = 0; i < spread.pages.size(); ++i) write_page(ctx, w, spread, master, i, page_index, page_names, frame);
  // The end is capped at the item count, so a larger value simply writes every item.
  for (size_t i = 0; i < std::min(items_end, spread.items.size()); ++i)
    write_idml_page_item(ctx, w, spread.items[i], 0, spread.transform);
  return w;
}

// Writes the items from items_begin on with a separate writer that starts out as if the root and
// spread elements were already open. The start must equal the items_end given to
// start_idml_spread: with ten items split at 4, that call writes items 0 to 3 and this one 4 to 9.
// Another value would repeat or lose items.
SpreadItemsMarkup write_idml_spread_items(IdmlWriteContext& ctx, const InddSpread& spread, bool master,
                                          size_t items_begin) {
  const std::string kind = master ? "MasterSpread" : "Spread";
  IdmlXmlWriter w = IdmlXmlWriter::inside({"idPkg:" + kind, kind});
  for (size_t i = items_begin; i < spread.items.size(); ++i)
    write_idml_page_item(ctx, w, spread.items[i], 0, spread.transform);
  return {w.take_markup(), std::move(w.warnings)};
}

std::vector<uint8_t> finish_idml_spread(IdmlXmlWriter& writer, SpreadItemsMarkup rest, std::vector<std::string>& warnings) {
  // The fragment has to go in before the spread element is closed, and it follows the items
  // already written, which keeps the item order.
  if (!rest.markup.empty()) writer.markup(rest.markup);
  for (std::string& warning : rest.writer_warnings) writer.warnings.push_back(std::move(warning));
  writer.end_element();
  std::vector<uint8_t> bytes = writer.finish();
  // Collected only after finish(), so that warnings added while finishing are passed on too. The
  // writer's own come first, then those of the fragment.
  for (std::string& warning : writer.warnings) warnings.push_back(std::move(warning));
  writer.warnings.clear();
  return bytes;
}

}  // namespace indd
