// Pieces of the layout reader shared between its files.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "idml/layout.h"
#include "idml/page_items.h"
#include "support/xml.h"

namespace idml::layout::detail {

// The elements of a spread that its passes look at, in document order: the page items and
// graphics, transparency settings, and every element with a Self or an ItemTransform. Built
// in one walk, so that each pass does not walk the whole tree again.
enum Kind : uint16_t {
  kOther = 0,
  kTextFrame = 1 << 0,
  kTextPath = 1 << 1,
  kRectangle = 1 << 2,
  kOval = 1 << 3,
  kPolygon = 1 << 4,
  kGraphicLine = 1 << 5,
  kGroup = 1 << 6,
  kButton = 1 << 7,
  kTransparency = 1 << 8,  // TransparencySetting
  kGraphic = 1 << 9,       // Image, PDF, EPS, WMF, PICT, ImportedPage
  kPage = 1 << 10,
  kEndnoteFrame = 1 << 11,  // EndnoteTextFrame: a text frame for threads and placement only
  kSplineShapes = kRectangle | kOval | kPolygon | kGraphicLine,
};

struct IndexEntry {
  pugi::xml_node node;
  uint16_t kind = kOther;
  bool has_transform = false;            // an ItemTransform attribute
  std::optional<std::string_view> self;  // its Self
  std::optional<std::string_view> layer;  // its own ItemLayer
};

struct SpreadIndex {
  std::vector<IndexEntry> nodes;
  pugi::xml_node root;
  const udm::Document* doc = nullptr;
  // item_path_bounds(item, root) of the items asked for, computed once each.
  std::optional<Rect> bounds(const pugi::xml_node& item) const;
  // The facts of the spread's groups and frames, shared by the items below them.
  AncestorCache& ancestors() const;
  // read_text_wrap of an element of the spread, read once for the passes that ask.
  const TextWrap& wrap(const pugi::xml_node& e) const;
  // read_item_paths of an item of the spread, read once for its box, shape and picture clip.
  // Graphic frames keep theirs (several readers need them); other items read their paths where
  // needed.
  const ItemPaths& paths(const pugi::xml_node& item) const;
  // The item's own attributes and object style chain, gathered once for the passes that read
  // its settings.
  const StyledItem& styled(const pugi::xml_node& item) const;
  // The kept paths of the item, if any.
  const ItemPaths* kept_paths(const pugi::xml_node& item) const {
    auto it = paths_.find(item.internal_object());
    return it == paths_.end() ? nullptr : &it->second;
  }

 private:
  mutable std::unordered_map<const void*, TextWrap> wraps_;
  mutable std::unordered_map<const void*, ItemPaths> paths_;
  mutable std::unordered_map<const void*, std::optional<Rect>> boxes_;
  mutable std::unordered_map<const void*, StyledItem> styled_;
  mutable std::unique_ptr<AncestorCache> ancestors_;
};
SpreadIndex index_spread(const pugi::xml_node& spread, const udm::Document& doc);
// read_vector_shape of an item of the indexed spread, with the spread's ancestor cache.
inline std::optional<udm::VectorShape> shape_of(const SpreadIndex& index, const pugi::xml_node& item) {
  std::optional<Rect> box;
  if (const ItemPaths* kept = index.kept_paths(item))
    return read_vector_shape(item, index.root, *index.doc, box, &index.ancestors(), *kept, &index.styled(item));
  return read_vector_shape(item, index.root, *index.doc, box, &index.ancestors(), &index.styled(item));
}
// The indexed elements of any of the given kinds, in document order.
template <typename F>
void for_each_indexed(const SpreadIndex& index, uint16_t kinds, F&& f) {
  for (const IndexEntry& e : index.nodes)
    if (e.kind & kinds) f(e.node);
}

// What placed_graphic_info finds at one graphic element (Image, PDF, ...): its link, or its
// embedded contents; none when it has neither.
std::optional<PlacedGraphic> placed_graphic_of(const pugi::xml_node& graphic);

// Where the shapes of a master go on their pages: those a page keeps (`kept`) are copied into
// `into`, or only counted without it.
struct MasterShapeSink {
  std::function<bool(std::string_view id, uint64_t page)> kept;
  std::vector<udm::VectorShape>* into = nullptr;
  uint64_t counted = 0;
};

// Reads the shapes, graphic frames, painted frame copies and group shadows of a spread (or
// master spread) onto the given pages, appending to the result; the shapes go to `sink` when
// one is given.
void read_page_item(const pugi::xml_node& spread, const SpreadIndex& index, const PageLocator& pages,
                    const LayerSet& hidden_layers, const udm::Document& doc, LayoutResult& out,
                    MasterShapeSink* sink = nullptr);

// Union of the path boxes of the group and its spline-item descendants, hidden ones included.
std::optional<Rect> group_member_bounds(const pugi::xml_node& group, const SpreadIndex& index);
bool is_spline_item(const pugi::xml_node& e);

inline bool finite_box(const Box4& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
}

inline Box4 grown(const Box4& b, double by) { return {b[0] - by, b[1] - by, b[2] + 2 * by, b[3] + 2 * by}; }

// The box moved into the page's space.
inline Box4 on_page(const Box4& b, const PageRecord& p) { return {b[0] - p.box[0], b[1] - p.box[1], b[2], b[3]}; }

}  // namespace idml::layout::detail

namespace idml::layout::detail {

// One text frame or text path of a spread, kept until the spread's frames are placed.
struct TextFrameRecord {
  std::string frame;
  std::string story;
  std::string previous;
  std::string next;
  Box4 box{};
  uint32_t columns = 1;
  bool skipped = false;
};

// Frame id -> its PreviousTextFrame and NextTextFrame ("n" when absent), over the whole document.
struct FrameLinks {
  std::string previous;
  std::string next;
};
using ThreadLinks = std::unordered_map<std::string, FrameLinks>;

void collect_text_frames(const pugi::xml_node& spread, const SpreadIndex& index, const LayerSet& hidden_layers, const udm::Document& doc,
                         ThreadLinks& links, LayoutResult& out, std::vector<TextFrameRecord>& records);
// `size_told`: the pages' unusable size was reported already (their own bounds, or the document
// page size they take), so frames unusable only through their pages are not reported again.
void place_text_frames(const std::vector<TextFrameRecord>& records, const PageLocator& pages, bool size_told,
                       std::string_view part, std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out);
// `kept_unplaced`: stories whose broken threads start nothing (read_spreads).
void link_threads(const ThreadLinks& links, const std::set<std::string, std::less<>>& kept_unplaced,
                  std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out);

// TextColumnCount of the first TextFramePreference child: unsigned decimal, 1 to 45.
uint32_t frame_column_count(const pugi::xml_node& frame);

// Effect survey, item order and wrap order, and wrap shapes with floating objects of a spread.
void survey_spread_effects(const PackageParts& parts, const SpreadIndex& index, const udm::Document& doc,
                           std::unordered_map<std::string, bool>& empty_story_cache, LayoutResult& out);
void record_item_order(const pugi::xml_node& spread, const SpreadIndex& index,
                       const std::unordered_map<std::string, uint32_t>& layer_order,
                       LayoutResult& out);
void record_wrap_order(const SpreadIndex& index, const udm::Document& doc, LayoutResult& out);
void collect_wrap_shapes(const pugi::xml_node& spread, const SpreadIndex& index, const PageLocator& pages,
                         const LayerSet& hidden_layers, const udm::Document& doc, std::string_view part,
                         std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out);
// The element's ItemLayer, or that of its nearest ancestor that has one.
std::optional<std::string_view> item_layer_of(const pugi::xml_node& e);
// The same for an indexed element, whose own ItemLayer the index holds.
inline std::optional<std::string_view> item_layer_of(const IndexEntry& e) {
  return e.layer ? e.layer : item_layer_of(e.node.parent());
}

}  // namespace idml::layout::detail

namespace idml::layout::detail {

// A document page that shows the items of a master spread.
struct MasterApplication {
  std::string master;
  std::vector<std::string> overrides;  // sorted
  uint64_t page_index = 0;
  Box4 page_box{};
  Point master_origin{};
  bool master_transform_not_move = false;
};

// A master spread part, parsed once for every pass that reads it.
struct ParsedMaster {
  std::string part;
  support::XmlDocumentPtr doc;
  pugi::xml_node element;  // the MasterSpread element
  SpreadIndex index;
};

// Places master items on the document pages that show them (after the last spread). Without
// `shape_copies`, the master shapes are only counted (master_shapes_counted).
struct LegacyPageSize;
void place_master_items(const std::vector<ParsedMaster>& masters, const std::vector<MasterApplication>& applications,
                        const LayerSet& hidden_layers, const std::unordered_map<std::string, uint32_t>& layer_order,
                        const std::optional<LegacyPageSize>& legacy, bool shape_copies, const udm::Document& doc,
                        std::vector<udm::ModelDiagnostic>& diags, LayoutResult& out);

// -1 left of the spine, 1 right of it, 0 within a point of it.
inline int page_side(double centre_x) { return centre_x < -1 ? -1 : centre_x > 1 ? 1 : 0; }

// The axis-aligned box of the page's GeometricBounds (top, left, bottom, right) mapped by T.
Box4 page_box(const std::vector<double>& bounds, const Transform& t);

// Page geometry of packages written before pages carried their own (DOM 6 and older): the
// document page size and pages centred on y = 0, laid side by side from the binding (the spine
// at x = 0) with facing pages, and centred on the spread's origin without.
struct LegacyPageSize {
  double width = 0, height = 0;  // NaN where the preferences give no usable size
  bool facing_pages = false;
  bool unusable = false;  // a side is NaN: the pages' boxes are unknown
};
struct PageGeometry {
  std::vector<double> bounds;  // top, left, bottom, right
  Transform transform = udm::kIdentity;
};
// The page's GeometricBounds and ItemTransform; a page without GeometricBounds takes the legacy
// geometry of its position among the spread's `count` pages when a legacy size is known. None
// when the page has no GeometricBounds and no legacy size applies; bounds of another count are
// returned as read (the caller reports them).
std::optional<PageGeometry> page_geometry(const pugi::xml_node& page, size_t position, size_t count,
                                          const pugi::xml_node& spread, const std::optional<LegacyPageSize>& legacy);
// Page bounds (top, left, bottom, right) of which a side is not finite or not greater than its
// opposite (a page of no area, or turned inside out) say nothing about where the page lies on
// that axis: both of its sides become 0, leaving the page of no area (its frames count as on it,
// the writers take A4's side) and the other axis as it was. True when any did.
bool unusable_page_bounds(std::vector<double>& bounds);
// The Page elements of a spread.
size_t spread_page_count(const pugi::xml_node& spread);

}  // namespace idml::layout::detail
