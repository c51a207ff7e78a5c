// The layout reader's entry: layers, master spreads and spreads in designmap order, each spread
// part parsed once and walked by every phase; then threads, master items, the main master with
// its header and footer stories, and the reading order.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "../package_feed.h"
#include "idml/layout.h"
#include "idml/links.h"
#include "idml/package.h"
#include "internal.h"
#include "support/numbers.h"
#include "support/xml.h"

namespace idml::layout {

namespace detail {

// Maps all four corners through the page's transform and returns the upright box around them as
// {x, y, width, height}, so a rotated or scaled page still gets an enclosing box. The input order
// is top, left, bottom, right, and four values must be present. std::fmin and std::fmax drop a NaN
// operand, so one unknown corner does not spoil a side another corner supplies.
Box4 page_box(const std::vector<double>& b, const Transform& t) {
  const double top = b[0], left = b[1], bottom = b[2], right = b[3];
  Point corners[4] = {transform_point(t, {left, top}), transform_point(t, {right, top}), transform_point(t, {right, bottom}), transform_point(t, {left, bottom})};
  double x0 = corners[0][0], y0 = corners[0][1], x1 = x0, y1 = y0;
  for (int i = 1; i < 4; ++i) {
    x0 = std::fmin(x0, corners[i][0]), y0 = std::fmin(y0, corners[i][1]);
    x1 = std::fmax(x1, corners[i][0]), y1 = std::fmax(y1, corners[i][1]);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Yields bounds in the page's own coordinates plus the transform into the spread. The page's own
// GeometricBounds win; their number of values is not checked here, so callers must test for four
// before using them. Without them the legacy document size is laid out by the page's position, and
// with neither there is no geometry.
std::optional<PageGeometry> page_geometry(const pugi::xml_node& page, size_t position, size_t count,
                                          const pugi::xml_node& spread, const std::optional<LegacyPageSize>& legacy) {
  PageGeometry g;
  if (auto bounds = attr(page, "GeometricBounds")) {
    g.bounds = parse_f64_list(*bounds);
    g.transform = item_transform(page);
    return g;
  }
  if (!legacy) return std::nullopt;
  // Facing pages lie either side of the spine at the binding; without, the spread's pages are
  // centred on its origin, as newer packages of such documents store them.
  double first = -static_cast<double>(count) / 2;
  if (legacy->facing_pages) {
    first = 0;
    if (auto b = attr(spread, "BindingLocation"))
      if (auto v = support::parse_decimal(*b); v && std::isfinite(*v)) first = -*v;
  }
  // A missing or unusable side is NaN: that side of the box is unknown, the other kept.
  g.bounds = {0, 0, legacy->height, legacy->width};
  // Pages without a transform stand side by side, centred vertically on the spread's origin. With
  // width 612, facing pages and a BindingLocation of 1, first is -1, so page 0 starts at x -612
  // and page 1 at 0; a single non-facing page has first -0.5 and starts at -306.
  if (attr(page, "ItemTransform")) g.transform = item_transform(page);
  else g.transform = {1, 0, 0, 1, (static_cast<double>(position) + first) * legacy->width, -legacy->height / 2};
  return g;
}

// Checks the pairs top/bottom and left/right separately and collapses only the bad axis to zero,
// so the good one can still be used. For example {0, 0, 792, -5} becomes {0, 0, 792, 0} and the
// answer is true. A NaN on either side fails the comparison and is caught as well.
bool unusable_page_bounds(std::vector<double>& b) {
  bool unusable = false;
  for (size_t near : {0, 1}) {
    const double low = b[near], high = b[near + 2];
    if (high > low && std::isfinite(low) && std::isfinite(high)) continue;
    b[near] = b[near + 2] = 0;
    unusable = true;
  }
  return unusable;
}

// Counts direct children only, the same ones the page loops step through, so that position and
// count agree in page_geometry.
size_t spread_page_count(const pugi::xml_node& spread) {
  size_t count = 0;
  for (pugi::xml_node p = spread.first_child(); p; p = p.next_sibling()) count += is_named(p, "Page");
  return count;
}

}  // namespace detail

namespace {

using namespace detail;

// A master text frame that lies on a master page, for the header and footer bands.
struct MasterTextFrame {
  std::string master_spread;
  std::string story;
  // This box and the page's below are {x, y, width, height} in the same space; header_and_footer
  // subtracts one from the other.
  Box4 frame_box{};
  Box4 master_page_box{};
  bool left_page = false;  // on the left page of a two-page master
};

// A named constant rather than a temporary, so that choosing between it and legacy_size() binds a
// reference without a copy. Callers pass it for pages with bounds of their own, which keeps the
// preferences from being read needlessly.
const std::optional<LegacyPageSize> kNoLegacy;

// How many pages apply a master, and its rank by first use. The rank settles ties, because the
// unordered map holding these tallies has no order to rely on.
struct MasterTally {
  uint64_t count = 0;
  uint64_t first_seen = 0;
};

// The element named `name` (in no namespace) at the root, else the root's first such child.
pugi::xml_node top_element(const pugi::xml_document& doc, std::string_view name) {
  // The name comparison covers the whole qualified name, so a wrapper root with a prefix does not
  // match and its children are tried instead. Only one level below the root is searched.
  pugi::xml_node root = doc.document_element();
  auto plain = [&](const pugi::xml_node& n) { return n.type() == pugi::node_element && std::string_view(n.name()) == name; };
  if (plain(root)) return root;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (plain(c)) return c;
  return {};
}

// The graphics embedded in a spread or master spread part, in document order: those below the
// spread element come from its index, which holds every graphic element; the rest of the part
// (its root and anything beside the spread element) is walked.
void collect_part_embedded(const pugi::xml_node& root, const pugi::xml_node& spread, const SpreadIndex& index,
                           std::vector<EmbeddedGraphic>& out) {
  auto indexed = [&] {
    for_each_indexed(index, kGraphic, [&](const pugi::xml_node& e) { collect_embedded_graphic(e, out); });
  };
  // The root is tested by itself because neither the index nor the loop over its children includes
  // it.
  collect_embedded_graphic(root, out);
  if (spread == root) return indexed();
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (c == spread) indexed();
    else collect_embedded_graphics(c, out);
  }
}

// Returns null alike for a part that is unreadable, absent or not well formed, and reports
// nothing; callers that owe the user a message read the part themselves. has_contents is written
// only when there is text, so the caller must initialise it.
support::XmlDocumentPtr parse_part(const PackageParts& parts, std::string_view name, bool* has_contents = nullptr) {
  auto text = read_part_text(parts, name);
  if (!text || !*text) return nullptr;
  auto doc = parse_part_xml(**text);
  // A plain text search over the part decides whether embedded graphics need collecting at all,
  // which spares the walk for parts without them.
  if (has_contents) *has_contents = (*text)->find("<Contents>") != std::string_view::npos;
  return doc ? std::move(*doc) : nullptr;
}

// A margin that is missing or not a number counts as zero.
double margin(const pugi::xml_node& m, std::string_view name) {
  auto v = attr(m, name);
  return v ? support::parse_decimal(*v, true).value_or(0.0) : 0.0;
}

// A stable merge sort that stays within bounds whatever the comparison answers (NaN keys).
template <typename T, typename Less>
void stable_merge_sort(std::vector<T>& v, Less less) {
  std::vector<T> tmp(v.size());
  // Merges runs of 1, 2, 4 and so on from v into tmp, then swaps, so v holds the result of the
  // finished pass. With five elements the last pass has mid 4 and hi 5. The right run is taken
  // only when strictly less, which keeps equal elements in their order.
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    std::swap(v, tmp);
  }
}

// Carries the state of one read through its phases. It keeps references to the caller's arguments,
// which must outlive it, and run() moves the result out, so an instance serves for a single run.
struct Reader {
  const PackageParts& parts;
  const DesignMapRefs& refs;
  const udm::Document& doc;
  std::vector<udm::ModelDiagnostic>& diags;
  const std::set<std::string, std::less<>>& kept_unplaced;
  const bool master_shape_copies;

  Reader(const PackageParts& p, const DesignMapRefs& r, const udm::Document& d, std::vector<udm::ModelDiagnostic>& dl,
         const std::set<std::string, std::less<>>& k, bool copies)
      : parts(p), refs(r), doc(d), diags(dl), kept_unplaced(k), master_shape_copies(copies) {}

  LayoutResult out;

  // Sorted and free of duplicates once read_layers has finished; later phases only read it.
  LayerSet hidden_layers;
  // Layer id to its rank in designmap order, the first mention counting.
  std::unordered_map<std::string, uint32_t> layer_order;
  std::unordered_map<std::string, MasterTally> master_tally;
  // One entry for each page that shows its master's items, gathered while spreads are read and
  // used up once by place_master_items.
  std::vector<MasterApplication> master_applications;
  std::vector<MasterTextFrame> master_text_frames;
  std::unordered_map<std::string, std::string> master_frame_story;  // master text frame's Self -> its story
  std::unordered_map<std::string, std::string> story_part_names;    // story id -> part, built on first need
  // Each entry owns the parsed document its element and index refer to, so the list has to live
  // until the master items are placed.
  std::vector<ParsedMaster> masters;
  // Collected over all spreads and resolved only after the last one, since a thread may run from
  // one spread to another.
  ThreadLinks thread_links;
  std::unordered_map<std::string, bool> empty_story_cache;
  // The outer optional says whether the preferences have been consulted; the inner is the value
  // handed to page_geometry and is filled whenever legacy_size() returns.
  std::optional<std::optional<LegacyPageSize>> legacy;  // read on first need

  // The document page size of the preferences, and whether its pages face, for pages without
  // geometry of their own. A side that is missing or not a positive finite number leaves where
  // those pages lie unknown: they are kept without a usable box, so that their frames count as on
  // them and their text stays; the writers give that side A4's and keep the other. One warning
  // says which side it was.
  const std::optional<LegacyPageSize>& legacy_size() {
    if (legacy) return *legacy;
    legacy.emplace();
    // Declared outside the branch because the two text views may point into this document and are
    // still read when the warning is put together.
    support::XmlDocumentPtr parsed;
    std::optional<std::string_view> width_text, height_text;
    bool facing_pages = false;
    // A page size already gathered with the package references saves parsing the preferences part.
    if (const auto& known = refs.preferences_page_size) {
      width_text = known->width;
      height_text = known->height;
      facing_pages = known->facing_pages;
    } else if (refs.preferences && (parsed = parse_part(parts, *refs.preferences))) {
      pugi::xml_node pref;
      // The first DocumentPreference counts; returning false ends the walk there.
      visit_descendants(*parsed, [&](const pugi::xml_node& e) {
        if (!pref && is_named(e, "DocumentPreference")) pref = e;
        return !pref;
      });
      width_text = attr(pref, "PageWidth");
      height_text = attr(pref, "PageHeight");
      facing_pages = attr_is(pref, "FacingPages", "true");
    }
    // Zero, negative, infinite, NaN and non-numeric values all come out as absent. NaN needs no
    // test of its own, as it is not greater than zero.
    auto usable = [](std::optional<std::string_view> v) -> std::optional<double> {
      auto d = v ? support::parse_decimal(*v) : std::nullopt;
      return d && *d > 0 && std::isfinite(*d) ? d : std::nullopt;
    };
    const auto w = usable(width_text), h = usable(height_text);
    *legacy = LegacyPageSize{w.value_or(NAN), h.value_or(NAN), facing_pages, !w || !h};
    if ((*legacy)->unusable) {
      // Missing sides and bad ones are listed apart. A PageWidth of 0 with no PageHeight gives
      // "(PageHeight) is missing and (PageWidth 0) is not a positive finite number". The result is
      // cached above, so the message appears once per read.
      std::string missing, unusable;
      auto add = [](std::string& list, std::string text) { list += (list.empty() ? "" : ", ") + text; };
      if (!width_text) add(missing, "PageWidth");
      else if (!w) add(unusable, "PageWidth " + std::string(*width_text));
      if (!height_text) add(missing, "PageHeight");
      else if (!h) add(unusable, "PageHeight " + std::string(*height_text));
      std::string cause = missing.empty() ? "" : "(" + missing + ") is missing";
      if (!unusable.empty()) cause += (cause.empty() ? "(" : " and (") + unusable + ") is not a positive finite number";
      const char* kept = !w && !h         ? " at the default size"
                         : missing.empty() ? ", the unusable side taking A4's"
                                           : ", the missing side taking A4's";
      push_diag_string(diags, udm::Severity::Warning, "IDML007",
                       "document page size " + cause + "; pages without geometry of their own are kept" + kept +
                           ", their frames counted as on them",
                       refs.preferences);
    }
    return *legacy;
  }

  void read_layers() {
    std::vector<DesignMapRefs::LayerRef> read;
    // The designmap is parsed only when its layers were not supplied. If that fails, no layer is
    // hidden and none has a rank.
    if (!refs.layers) {
      support::XmlDocumentPtr parsed = parse_part(parts, "designmap.xml");
      if (!parsed) return;
      read = designmap_layers(*parsed);
    }
    for (const DesignMapRefs::LayerRef& layer : refs.layers ? *refs.layers : read) {
      if (layer.hidden) hidden_layers.push_back(layer.self);
      // The size is taken before insertion and a repeated layer adds nothing, so ranks have no
      // gaps: A, B, A, C gives 0, 1, 2.
      layer_order.try_emplace(layer.self, static_cast<uint32_t>(layer_order.size()));
    }
    std::sort(hidden_layers.begin(), hidden_layers.end());
    hidden_layers.erase(std::unique(hidden_layers.begin(), hidden_layers.end()), hidden_layers.end());
  }

  // Prepares what the later phases need from masters: their documents and indexes, the stories
  // they own, and the text frames that may form header or footer. A part that cannot be read or
  // parsed is passed over without a diagnostic.
  void read_master_spreads() {
    for (const std::string& part : refs.master_spreads) {
      ParsedMaster m;
      m.part = part;
      bool has_contents = false;
      m.doc = parse_part(parts, part, &has_contents);
      if (!m.doc) continue;
      // Embedded graphics are taken from this parse too.
      std::vector<EmbeddedGraphic>& embedded = out.master_embedded_graphics[part];
      // Clearing keeps a part listed twice from holding its graphics twice.
      embedded.clear();
      m.element = top_element(*m.doc, "MasterSpread");
      if (!m.element) {
        // Without a MasterSpread element there is no index, so the whole document is walked for
        // graphics, and the part is not kept as a master.
        if (has_contents) collect_embedded_graphics(m.doc->document_element(), embedded);
        continue;
      }
      m.index = index_spread(m.element, doc);
      if (has_contents) collect_part_embedded(m.doc->document_element(), m.element, m.index, embedded);
      std::string master_id(attr(m.element, "Self").value_or(""));
      std::vector<PageRecord> master_pages;
      size_t position = 0;
      const size_t page_count = spread_page_count(m.element);
      for (pugi::xml_node p = m.element.first_child(); p; p = p.next_sibling()) {
        if (!is_named(p, "Page")) continue;
        // The position advances even for a page skipped just below, so the remaining pages keep
        // their places in the row. The conditional calls legacy_size() only for a page without
        // bounds, so its warning is not raised for documents that do not depend on it.
        auto geometry =
            page_geometry(p, position++, page_count, m.element, attr(p, "GeometricBounds") ? kNoLegacy : legacy_size());
        if (!geometry || geometry->bounds.size() != 4) continue;
        PageRecord r;
        r.index = master_pages.size();
        r.box = page_box(geometry->bounds, geometry->transform);
        master_pages.push_back(std::move(r));
      }
      // Built after the last push, because the page pointers compared below must stay valid.
      const PageLocator located(master_pages);
      for_each_indexed(m.index, kTextFrame | kTextPath, [&](const pugi::xml_node& e) {
        bool is_frame = is_named(e, "TextFrame");
        auto story = attr(e, "ParentStory");
        if (!story) return;
        // Recorded before any box is looked up, so a story counts as a master's even when its
        // frame has no bounds or overlaps no page.
        out.master_stories.insert(std::string(*story));
        if (auto self = attr(e, "Self")) master_frame_story.insert_or_assign(std::string(*self), std::string(*story));
        if (!is_frame) {
          ++out.text_on_path_count;
          if (attr_is(e, "FlipPathEffect", "Flipped")) ++out.flipped_text_on_path_count;
        }
        // A text path is measured by the shape it runs along, which is its parent element.
        pugi::xml_node measured = e;
        if (!is_frame && e.parent().type() == pugi::node_element) measured = e.parent();
        auto box = m.index.bounds(measured);
        if (!box) return;
        const PageRecord* page = largest_overlap_page(located, *box);
        if (!page) return;
        // Only a master of exactly two pages has a left page here, and it is the first one.
        bool left = master_pages.size() == 2 && page == &master_pages.front();
        master_text_frames.push_back({master_id, std::string(*story), *box, page->box, left});
      });
      masters.push_back(std::move(m));
    }
  }

  // The spread's pages; true when the size of one is unusable (its own bounds, or the document page
  // size it took) and that was said.
  bool read_pages(const pugi::xml_node& spread, std::string_view part, std::vector<PageRecord>& spread_pages) {
    // Tells place_text_frames whether a warning about page size was already given for this spread.
    bool size_told = false;
    std::string spread_id(attr(spread, "Self").value_or(""));
    bool show_master_items = !attr_is(spread, "ShowMasterItems", "false");
    size_t position = 0;
    const size_t page_count = spread_page_count(spread);
    for (pugi::xml_node p = spread.first_child(); p; p = p.next_sibling()) {
      if (!is_named(p, "Page")) continue;
      size_t page_position = position++;
      auto applied = attr(p, "AppliedMaster");
      // An AppliedMaster of "n" counts as no master, here and where applications are made.
      if (applied && *applied != "n") {
        // Pages are tallied before their geometry is examined and even when ShowMasterItems is
        // false, so such pages still have a say in the main master. A master already present keeps
        // its first_seen.
        auto [it, fresh] = master_tally.try_emplace(std::string(*applied), MasterTally{0, master_tally.size()});
        ++it->second.count;
      }
      std::vector<std::string> override_set = page_override_set(p);
      for (const std::string& id : override_set) out.override_ids.insert(id);
      // Keyed by the page's copy, so a later lookup leads from the copy back to the master item it
      // replaces.
      for (auto& [master_item, copy] : page_override_pairs(p))
        out.master_item_of_copy.insert_or_assign(std::move(copy), std::move(master_item));
      const bool own_geometry = attr(p, "GeometricBounds").has_value();
      auto geometry = page_geometry(p, page_position, page_count, spread, own_geometry ? kNoLegacy : legacy_size());
      if (!geometry) continue;
      // The order of the tests matters: legacy_size() is not called for a page that has its own
      // bounds.
      size_told = size_told || (!own_geometry && legacy_size()->unusable);
      // A list of, say, three numbers cannot be turned into a box, so the page is left out of the
      // result, unlike a page with four values of which some are unusable.
      if (geometry->bounds.size() != 4) {
        push_diag_string(diags, udm::Severity::Warning, "IDML007",
                         "page " + std::string(attr(p, "Self").value_or("?")) + " has malformed GeometricBounds",
                         std::string(part));
        continue;
      }
      std::vector<double>& bounds = geometry->bounds;
      // Only the page's own bounds are checked. A NaN side from the legacy size has to stay NaN,
      // since it marks that side as unknown, and its warning was already given.
      if (own_geometry && unusable_page_bounds(bounds)) {
        push_diag_string(diags, udm::Severity::Warning, "IDML007",
                         "page " + std::string(attr(p, "Self").value_or("?")) + " has unusable GeometricBounds \"" +
                             std::string(*attr(p, "GeometricBounds")) +
                             "\" (a side not finite or not greater than its opposite); the frames of its spread on no "
                             "other page are counted as on it",
                         std::string(part));
        size_told = true;
      }
      const Transform& t = geometry->transform;
      PageRecord r;
      r.name = std::string(attr(p, "Name").value_or(""));
      r.spread = spread_id;
      // Numbers run through the whole document and equal the record's place in out.pages, which
      // holds because every record made here is pushed below.
      r.index = out.pages.size();
      r.box = page_box(bounds, t);
      if (pugi::xml_node mp = child(p, "MarginPreference")) {
        r.margin_top = margin(mp, "Top");
        r.margin_left = margin(mp, "Left");
        r.margin_bottom = margin(mp, "Bottom");
        r.margin_right = margin(mp, "Right");
        r.has_margins = true;
      }
      // A page is right-hand when its left edge is at or beyond the spread's origin, with half a
      // unit of tolerance: x of -0.3 is still right, -612 is left.
      r.right_hand = r.box[0] >= -0.5;
      if (show_master_items && applied && *applied != "n") {
        MasterApplication app;
        app.master = std::string(*applied);
        // The set is moved away here, which is why its ids were copied to out.override_ids
        // earlier.
        app.overrides = std::move(override_set);
        app.page_index = r.index;
        app.page_box = r.box;
        Point origin{0, 0};
        if (auto mpt = attr(p, "MasterPageTransform"))
          if (auto m = parse_transform(*mpt)) {
            origin = {(*m)[4], (*m)[5]};
            // Notes a master transform that does more than move, such as scaling or rotating. Only
            // its translation enters master_origin, so this flag is what tells the placing phase
            // about the rest.
            app.master_transform_not_move = std::fabs((*m)[0] - 1) > 1e-6 || std::fabs((*m)[1]) > 1e-6 ||
                                            std::fabs((*m)[2]) > 1e-6 || std::fabs((*m)[3] - 1) > 1e-6;
          }
        // The master's offset is given in page coordinates; the page's transform carries it into
        // the spread.
        app.master_origin = transform_point(t, origin);
        master_applications.push_back(std::move(app));
      }
      out.pages.push_back(r);
      spread_pages.push_back(std::move(r));
    }
    return size_told;
  }

  // Reads one spread from text to placed frames. Failures end this spread only and leave a
  // diagnostic: an error for a part that cannot be read or parsed, a warning for one that is
  // missing or has no Spread element.
  void read_spread(const std::string& part) {
    auto text = read_part_text(parts, part);
    if (!text) {
      push_diag_string(diags, udm::Severity::Error, "IDML002", text.error().display(), part);
      return;
    }
    // A successful read without text means the part is absent, which is distinct from the read
    // error handled above.
    if (!*text) {
      push_diag_string(diags, udm::Severity::Warning, "IDML001",
                       "spread file " + part + " listed in designmap.xml is missing; skipped", part);
      return;
    }
    auto parsed = parse_part_xml(**text);
    if (!parsed) {
      push_diag_string(diags, udm::Severity::Error, "IDML002",
                       "spread XML could not be parsed: " + parsed.error().message + "; spread skipped", part);
      return;
    }
    out.spread_parsed = true;
    // Embedded graphics are taken from this parse; the image pass need not parse the part again.
    const bool has_contents = (*text)->find("<Contents>") != std::string_view::npos;
    // Entered even when nothing is found, so that an empty result can be told from a part not yet
    // searched.
    out.embedded_searched_parts.insert(part);
    pugi::xml_node spread = top_element(**parsed, "Spread");
    if (!spread) {
      if (has_contents) collect_embedded_graphics((*parsed)->document_element(), out.embedded_graphics[part]);
      push_diag(diags, udm::Severity::Warning, "IDML003", "no <Spread> element found; file skipped", part);
      return;
    }
    std::vector<PageRecord> spread_pages;
    // Pages come first because the locator below is built from them, and items, wraps and frames
    // are all assigned to pages through it.
    const bool size_told = read_pages(spread, part, spread_pages);
    const SpreadIndex index = index_spread(spread, doc);
    if (has_contents) collect_part_embedded((*parsed)->document_element(), spread, index, out.embedded_graphics[part]);
    survey_spread_effects(parts, index, doc, empty_story_cache, out);
    record_item_order(spread, index, layer_order, out);
    record_wrap_order(index, doc, out);
    std::vector<TextFrameRecord> frames;
    // Only gathers the frames; place_text_frames assigns them at the end, when the pages and the
    // size_told answer are at hand.
    collect_text_frames(spread, index, hidden_layers, doc, thread_links, out, frames);
    const PageLocator located(spread_pages);
    read_page_item(spread, index, located, hidden_layers, doc, out);
    collect_wrap_shapes(spread, index, located, hidden_layers, doc, part, diags, out);
    place_text_frames(frames, located, size_told, part, diags, out);
  }

  // Picks the master applied to the most pages, and on a tie the one seen first, so the answer
  // does not depend on the map's iteration order. With no master applied the result stays unset
  // and there is no header or footer.
  void choose_main_master() {
    const std::pair<const std::string, MasterTally>* best = nullptr;
    for (const auto& entry : master_tally)
      if (!best || entry.second.count > best->second.count ||
          (entry.second.count == best->second.count && entry.second.first_seen < best->second.first_seen))
        best = &entry;
    if (best) out.main_master = best->first;
  }

  void header_and_footer() {
    if (!out.main_master) return;
    std::vector<std::pair<double, std::string>> headers, footers;
    for (const MasterTextFrame& f : master_text_frames) {
      if (f.master_spread != *out.main_master) continue;
      const Box4& P = f.master_page_box;
      const Box4& F = f.frame_box;
      // The bands are the top and bottom 15 percent of the master page. On a page from y 0 to 800,
      // T is 120 and B is 680: a frame from 30 to 70 is a header, one starting at 700 a footer,
      // and one from 100 to 140 reaches out of the band and is skipped.
      double T = P[1] + 0.15 * P[3], B = (P[1] + P[3]) - 0.15 * P[3];
      if (F[1] < B && F[1] + F[3] > T) continue;
      // The first banded frame of a story fixes its box, stored relative to the page's corner, and
      // also decides whether the story counts as a left page's.
      if (out.header_footer_boxes.try_emplace(f.story, Box4{F[0] - P[0], F[1] - P[1], F[2], F[3]}).second && f.left_page)
        out.left_page_stories.insert(f.story);
      if (F[1] + F[3] <= T) headers.emplace_back(F[0], f.story);
      else if (F[1] >= B) footers.emplace_back(F[0], f.story);
    }
    // Orders the band from left to right and names each story once, at its leftmost frame. Frames
    // with equal x keep the order in which they were read.
    auto fill = [](std::vector<std::pair<double, std::string>>& candidates, std::vector<std::string>& target) {
      stable_merge_sort(candidates, [](const auto& a, const auto& b) { return a.first < b.first; });
      std::unordered_set<std::string> taken(target.begin(), target.end());
      for (auto& [x, story] : candidates)
        if (taken.insert(story).second) target.push_back(std::move(story));
    };
    fill(headers, out.header_stories);
    fill(footers, out.footer_stories);
  }

  // The text of a story as its Content elements hold it, one line per paragraph break; none when
  // the part cannot be read.
  std::optional<std::string> story_text(const std::string& story) {
    // The id-to-part map is built at the first request, as many documents have no master copies to
    // compare.
    if (story_part_names.empty())
      for (const std::string& part : refs.stories) story_part_names.insert_or_assign(story_id_from_part_name(part), part);
    auto found = story_part_names.find(story);
    if (found == story_part_names.end()) return std::nullopt;
    const std::string& name = found->second;
    std::optional<std::string> text;
    auto collect = [&](const pugi::xml_document& d) {
      // Set before the walk so that a readable story without Content yields an empty string, which
      // differs from the "cannot be read" answer.
      text.emplace();
      visit_descendants(d, [&](const pugi::xml_node& e) {
        std::string_view n = support::local_name(e);
        if (n == "Content") *text += support::node_text(e);
        else if (n == "Br") *text += '\n';
        return true;
      });
    };
    // A parse made ahead is used when there is one. If that parse had failed, text is still unset
    // and is returned so, without a second attempt.
    if (look_at_story_parsed_ahead(parts, name, [&](const support::ParsedXml& parsed, bool) {
          if (parsed) collect(**parsed);
        }))
      return text;
    auto part = read_part_text(parts, name);
    // A story over the table cell limit is not parsed and counts as unreadable here, so its copy
    // stays the page's own frame.
    if (!part || !*part || table_beyond_cell_limit(**part)) return std::nullopt;
    auto parsed = parse_part_xml(**part);
    if (!parsed) return std::nullopt;
    collect(**parsed);
    return text;
  }

  // A page's copy of a header or footer story of the main master that holds the master's text
  // shows what the header or footer already writes: it stands for the master item again, as an
  // overridden copy. Every other copy stays the page's own frame.
  void settle_master_copies() {
    // The views point into the header and footer lists, which must not change while this set is in
    // use.
    std::unordered_set<std::string_view> banded(out.header_stories.begin(), out.header_stories.end());
    banded.insert(out.footer_stories.begin(), out.footer_stories.end());
    size_t returned = 0;
    // Caches each master story's text, failures included, since many pages may copy the same
    // header.
    std::unordered_map<std::string, std::optional<std::string>> master_texts;
    for (LayoutResult::MasterCopy& c : out.master_copies) {
      auto master_story = master_frame_story.find(c.master_item);
      if (master_story == master_frame_story.end() || !banded.contains(master_story->second)) continue;
      auto master_text = master_texts.find(master_story->second);
      if (master_text == master_texts.end())
        master_text = master_texts.emplace(master_story->second, story_text(master_story->second)).first;
      const std::optional<std::string> own = story_text(c.story);
      // Both texts must be known and equal. An unreadable master story is an empty optional, which
      // never equals the copy's text.
      if (!own || own != master_text->second) continue;
      // From here on the traces of the page's frame are taken back one by one. The placement goes
      // only if it belongs to this very frame, because the story may have been placed through
      // another.
      if (c.placed)
        if (auto p = out.placements.find(c.story); p != out.placements.end() && p->second.frame == c.frame)
          out.placements.erase(p);
      if (auto f = out.frame_boxes.find(c.frame); f != out.frame_boxes.end()) out.frame_boxes.erase(f);
      if (c.multi_page) --out.multi_page_count;
      if (c.hidden) out.hidden_stories.erase(c.story);
      if (c.offpage) {
        out.offpage_stories.erase(c.story);
        std::erase_if(out.near_page_stories, [&](const NearPageStory& n) { return n.story == c.story; });
      }
      // Tested after the removal above: a story that still has a placement through another frame
      // is not marked as overridden.
      if (!out.placements.contains(c.story)) out.override_stories.insert(c.story);
      // The copies come before the master items' own placements, in the order read.
      if (c.as_master)
        out.master_frame_placements.insert(out.master_frame_placements.begin() + static_cast<std::ptrdiff_t>(returned++),
                                           std::move(*c.as_master));
    }
    out.master_copies.clear();
    out.unshown_frames.clear();
  }

  // Groups stories and other items by page and lets order_by_xy_cut arrange each page. The ordered
  // map makes pages come out by ascending index, and stories enter before items, so a story
  // precedes an item with the same position.
  void reading_order() {
    std::vector<const FramePlacement*> placed;
    for (const auto& [story, p] : out.placements) placed.push_back(&p);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const FramePlacement* a, const FramePlacement* b) { return a->sequence < b->sequence; });
    std::map<uint64_t, std::vector<OrderBox>> by_page;
    for (const FramePlacement* p : placed)
      by_page[p->page_index].push_back({ReadingItem{ReadingItem::Kind::Story, p->story, 0}, p->bbox});
    for (size_t i = 0; i < out.placed_items.size(); ++i)
      by_page[out.placed_items[i].page_index].push_back(
          {ReadingItem{ReadingItem::Kind::Item, {}, i}, out.placed_items[i].cover_box});
    for (auto& [page, boxes] : by_page)
      for (ReadingItem& item : order_by_xy_cut(std::move(boxes))) out.reading_order.push_back(std::move(item));
    // The story order is the reading order with the non-story items left out.
    for (const ReadingItem& item : out.reading_order)
      if (item.kind == ReadingItem::Kind::Story) out.story_order.push_back(item.story);
  }

  // What the package reader copies into the section.
  void hand_over() {
    if (!out.item_order.empty()) out.text_wraps.stacking = out.item_order;
    for (const NearPageStory& n : out.near_page_stories) out.stories_on_pages.emplace_back(n.story, n.pages);
    out.listed_frame_ids = out.feathered_empty_frames;
    for (const auto& [story, p] : out.placements)
      for (const ChainFrame& f : p.chain_frames)
        out.section_text_frames.push_back({f.frame, story, f.page_index, {f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]}});
    // A position or page that is not set becomes zero, and the page index and box are repeated as
    // extension properties.
    for (const udm::FrameContent& f : out.floating_objects) {
      udm::FloatingItem item;
      item.id = f.id;
      item.bbox = {f.x.value_or(0), f.y.value_or(0), f.size[0], f.size[1]};
      item.page_index = f.page.value_or(0);
      item.ext.insert("page_index", udm::PropertyValue(static_cast<double>(item.page_index)));
      item.ext.insert("bbox", udm::PropertyValue(udm::PropertyValue::List{item.bbox[0], item.bbox[1], item.bbox[2], item.bbox[3]}));
      out.floating_items.push_back(std::move(item));
    }
  }

  // The order is binding. Layers precede everything that tests visibility; master items need the
  // applications found in spreads; the header needs the main master; settling copies needs the
  // header stories and may erase placements, so the reading order and the hand-over follow it.
  LayoutResult run() {
    read_layers();
    read_master_spreads();
    for (const std::string& part : refs.spreads) read_spread(part);
    link_threads(thread_links, kept_unplaced, diags, out);
    bool legacy_masters = false;
    for (const ParsedMaster& m : masters)
      for (pugi::xml_node p = m.element.first_child(); p; p = p.next_sibling())
        legacy_masters = legacy_masters || (is_named(p, "Page") && !attr(p, "GeometricBounds"));
    // The legacy size is passed only when some master page lacks bounds and some page applies a
    // master; otherwise the empty constant stands in.
    place_master_items(masters, master_applications, hidden_layers, layer_order,
                       legacy_masters && !master_applications.empty() ? legacy_size() : kNoLegacy, master_shape_copies, doc,
                       diags, out);
    choose_main_master();
    header_and_footer();
    settle_master_copies();
    reading_order();
    hand_over();
    return std::move(out);
  }
};

}  // namespace

// Splits a page into rows at horizontal gaps, each row into columns at vertical gaps, and so on
// until no gap is left. A heading {0, 0, 400, 30} over columns {0, 50, 190, 300} and {210, 60,
// 190, 300} is first cut below the heading, then between the columns, giving heading, left, right.
std::vector<ReadingItem> order_by_xy_cut(std::vector<OrderBox> boxes) {
  // Cutting a list at its first gap and cutting the rest again finds the same cuts as one scan
  // that restarts its run at every cut; and a part made by row cuts has no row cut of its own.
  // So each list is scanned once per axis, with an explicit stack instead of recursion.
  struct Part {
    std::vector<OrderBox> items;
    bool rows_done = false;
  };
  // Compares on one axis and falls back to the other. A NaN key also falls through to the second
  // axis, which can make the answers inconsistent; hence the merge sort above instead of
  // std::sort.
  auto by = [](int first) {
    return [first](const OrderBox& a, const OrderBox& b) {
      double a1 = a.box[first], b1 = b.box[first];
      if (a1 < b1) return true;
      if (b1 < a1) return false;
      return a.box[1 - first] < b.box[1 - first];
    };
  };
  // Returns the indexes at which a new part begins, for a non-empty list sorted on the axis. run
  // is the furthest end reached since the last cut. Taking fmax with -INFINITY turns a NaN end
  // into one that holds nothing together.
  auto cuts = [](const std::vector<OrderBox>& sorted, int axis) {
    std::vector<size_t> at;
    double run = std::fmax(-INFINITY, sorted[0].box[axis] + sorted[0].box[axis + 2]);
    for (size_t i = 1; i < sorted.size(); ++i) {
      double start = sorted[i].box[axis];
      // An overlap of up to half a unit still counts as a gap: with run at 100, a box starting at
      // 99.6 begins a new part and one at 99.4 does not.
      if (run <= start + 0.5) {
        at.push_back(i);
        run = std::fmax(-INFINITY, start + sorted[i].box[axis + 2]);
      } else {
        run = std::fmax(run, start + sorted[i].box[axis + 2]);
      }
    }
    return at;
  };
  auto push_parts = [](std::vector<Part>& stack, std::vector<OrderBox>& sorted, const std::vector<size_t>& at,
                       bool rows_done) {
    // Later parts first, so that the first part is taken next.
    size_t end = sorted.size();
    // Walks the cuts from the back: with cuts at 2 and 5 in seven items it pushes 5 to 7, 2 to 5,
    // then 0 to 2. Every part is non-empty and smaller than the list, so the loop over the stack
    // ends.
    for (size_t k = at.size() + 1; k-- > 0;) {
      size_t begin = k == 0 ? 0 : at[k - 1];
      stack.push_back({std::vector<OrderBox>(std::make_move_iterator(sorted.begin() + begin),
                                             std::make_move_iterator(sorted.begin() + end)),
                       rows_done});
      end = begin;
    }
  };
  std::vector<ReadingItem> result;
  std::vector<Part> stack;
  stack.push_back({std::move(boxes), false});
  while (!stack.empty()) {
    Part part = std::move(stack.back());
    stack.pop_back();
    if (part.items.size() < 2) {
      for (OrderBox& b : part.items) result.push_back(std::move(b.entry));
      continue;
    }
    // A copy, because the column sort below starts from the items in their original order and the
    // rows are needed again if no cut is found.
    std::vector<OrderBox> rows = part.items;
    stable_merge_sort(rows, by(1));
    if (!part.rows_done) {
      if (auto at = cuts(rows, 1); !at.empty()) {
        push_parts(stack, rows, at, true);
        continue;
      }
    }
    std::vector<OrderBox> columns = std::move(part.items);
    stable_merge_sort(columns, by(0));
    if (auto at = cuts(columns, 0); !at.empty()) {
      // Columns are cut with rows_done false, as a single column may have row gaps that its
      // neighbours had bridged.
      push_parts(stack, columns, at, false);
      continue;
    }
    // No gap on either axis: the boxes overlap or interlock, and go out from top to bottom, then
    // left to right.
    for (OrderBox& b : rows) result.push_back(std::move(b.entry));
  }
  return result;
}

// Lists layers at any depth in document order, without removing duplicates. A layer with no Self
// cannot be referred to and is dropped; one without a Visible attribute counts as shown.
std::vector<DesignMapRefs::LayerRef> designmap_layers(const pugi::xml_node& designmap) {
  std::vector<DesignMapRefs::LayerRef> out;
  for_each_descendant(designmap, [&](const pugi::xml_node& e) {
    if (!is_named(e, "Layer")) return;
    auto self = attr(e, "Self");
    if (!self) return;
    out.push_back({std::string(*self), attr_is(e, "Visible", "false")});
  });
  return out;
}

// Diagnostics are appended to the caller's list as they arise; a spread that fails shows up there
// and not in the return value.
LayoutResult read_spreads(const PackageParts& parts, const DesignMapRefs& refs, const udm::Document& document,
                          ReadDiagnostics& diags, const std::set<std::string, std::less<>>& kept_unplaced,
                          bool master_shape_copies) {
  Reader r(parts, refs, document, diags.list, kept_unplaced, master_shape_copies);
  return r.run();
}

}  // namespace idml::layout
