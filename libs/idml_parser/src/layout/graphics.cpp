// Placed graphics: which graphic a frame shows and under which link, PDF page settings, layer
// visibility, the ink of greyscale and bitmap pictures, and the corner radius that can clip it.
#include <cmath>

#include "idml/page_items.h"
#include "internal.h"
#include "support/xml.h"
#include "idml/styles.h"
#include "support/numbers.h"
#include "support/unicode.h"

namespace idml::layout {

namespace {

// Gives the first match in the order of the walk. Once found is set, the callback answers false
// for whatever nodes are still offered, so a later element of the same name cannot replace it.
// Without a match the result is a null node, which callers test or pass on to the next lookup.
pugi::xml_node first_descendant(const pugi::xml_node& root, std::string_view name) {
  pugi::xml_node found;
  visit_descendants(root, [&](const pugi::xml_node& n) {
    if (found) return false;
    if (is_named(n, name)) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

// Yields a tint only from 0 up to but not including 100. A value of 35 comes back as 35, while
// 100, negative numbers, NaN and unparsable text all give none, so full strength and no tint look
// the same to callers.
std::optional<double> tint_of(const pugi::xml_node& e, std::string_view name) {
  auto v = attr(e, name);
  auto d = v ? support::parse_decimal(*v, true) : std::nullopt;
  if (d && *d >= 0 && *d < 100) return d;
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<PlacedGraphic> placed_graphic_of(const pugi::xml_node& graphic) {
  const std::string_view name = support::local_name(graphic);
  std::string kind = name == "Image" ? "raster" : "vector";
  pugi::xml_node link = first_descendant(graphic, "Link");
  // A link element without LinkResourceURI does not settle the matter here. The embedded test
  // below still runs, but it asks for a direct Link child, so such a child without a URI ends in
  // none even when Contents is present.
  if (link)
    if (auto uri = attr(link, "LinkResourceURI")) return PlacedGraphic{std::string(*uri), kind};
  if (!child(graphic, "Link") && child(child(graphic, "Properties"), "Contents"))
    return PlacedGraphic{"embedded:" + std::string(attr(graphic, "Self").value_or("?")), kind};
  return std::nullopt;
}

}  // namespace detail

// Only frames whose ContentType is GraphicType are searched. A graphic with neither link nor
// contents leaves out empty and the callback returns true, so the search goes on and a later
// graphic can still supply the result.
std::optional<PlacedGraphic> placed_graphic_info(const pugi::xml_node& frame) {
  if (!attr_is(frame, "ContentType", "GraphicType")) return std::nullopt;
  std::optional<PlacedGraphic> out;
  visit_descendants(frame, [&](const pugi::xml_node& n) {
    if (out) return false;
    if (!is_graphic_name(support::local_name(n))) return true;
    out = detail::placed_graphic_of(n);
    return !out;
  });
  return out;
}

std::optional<std::array<double, 4>> graphic_bounds(const pugi::xml_node& frame) {
  pugi::xml_node gb = first_descendant(first_descendant(frame, "PDF"), "GraphicBounds");
  if (!gb) return std::nullopt;
  double l = attr_f64(gb, "Left"), t = attr_f64(gb, "Top"), r = attr_f64(gb, "Right"), b = attr_f64(gb, "Bottom");
  // The comparisons are negated so that NaN fails them as well as empty or reversed boxes. The
  // result runs left, top, right, bottom, unlike page bounds, which start with the top.
  if (!(l < r) || !(t < b)) return std::nullopt;
  return std::array<double, 4>{l, t, r, b};
}

std::optional<uint32_t> pdf_page_number(const pugi::xml_node& frame) {
  pugi::xml_node a = first_descendant(first_descendant(frame, "PDF"), "PDFAttribute");
  auto v = attr(a, "PageNumber");
  if (!v) return std::nullopt;
  auto n = parse_u32(support::trim_white_space(*v));
  // Page 1 is reported as none, just like a missing or unreadable number. PageNumber 3 gives 3, so
  // callers must take none to mean the first page or unknown.
  if (!n || *n <= 1) return std::nullopt;
  return n;
}

// The result is true when the attribute reads "false", so it means an opaque background, the
// reverse of what the name suggests. read_graphic_facts stores it in pdf_opaque as it is. A
// missing attribute gives false.
bool pdf_transparent_background(const pugi::xml_node& frame) {
  pugi::xml_node a = first_descendant(first_descendant(frame, "PDF"), "PDFAttribute");
  auto v = attr(a, "TransparentBackground");
  return v && support::trim_white_space(*v) == "false";
}

// Lists the layers of the first Image, PDF or EPS found, but only when at least one differs from
// its original visibility. Otherwise the list is empty, which callers cannot tell from a graphic
// without layer options.
std::vector<udm::LayerVisibility> graphic_layer_visibility(const pugi::xml_node& frame) {
  std::vector<udm::LayerVisibility> out;
  pugi::xml_node graphic;
  visit_descendants(frame, [&](const pugi::xml_node& n) {
    if (graphic) return false;
    if (is_named(n, "Image") || is_named(n, "PDF") || is_named(n, "EPS")) {
      graphic = n;
      return false;
    }
    return true;
  });
  pugi::xml_node option = first_descendant(graphic, "GraphicLayerOption");
  if (!option) return out;
  bool changed = false;
  for_each_descendant(option, [&](const pugi::xml_node& layer) {
    if (!is_named(layer, "GraphicLayer")) return;
    auto id = attr(layer, "Id");
    auto index = id ? parse_u32(*id) : std::nullopt;
    if (!index) return;
    bool visible = !attr_is(layer, "CurrentVisibility", "false");
    // With OriginalVisibility "true" and CurrentVisibility "false" the two differ and the whole
    // list is kept, unchanged layers included. A layer without OriginalVisibility is listed too
    // but cannot by itself mark a change.
    if (auto original = attr(layer, "OriginalVisibility"); original && (*original != "false") != visible) changed = true;
    out.push_back({*index, visible});
  });
  if (!changed) out.clear();
  return out;
}

std::optional<udm::ImageInk> image_ink_color(const pugi::xml_node& frame) {
  pugi::xml_node image = first_descendant(frame, "Image");
  auto space = attr(image, "Space");
  if (!space) return std::nullopt;
  bool bitmap = space->ends_with("Black and White");
  if (!bitmap && !space->ends_with("Grayscale")) return std::nullopt;
  udm::ImageInk ink;
  if (auto fill = attr(image, "FillColor"); fill && *fill != "Swatch/None") ink.swatch = std::string(*fill);
  ink.tint_pct = tint_of(image, "FillTint");
  // A bitmap returns its ink even when swatch and tint are both unset, so the bitmap flag always
  // reaches the caller. The frame's fill is not looked at for bitmaps.
  if (bitmap) {
    ink.bitmap = true;
    return ink;
  }
  if (auto frame_fill = attr(frame, "FillColor"); frame_fill && frame_fill->starts_with("Color/")) {
    ink.frame_fill = std::pair{std::string(*frame_fill), tint_of(frame, "FillTint")};
    return ink;
  }
  // A greyscale picture in plain full black needs no ink of its own. Color/Black with FillTint 100
  // has no tint after tint_of and gives none, while FillTint 40 keeps the ink.
  if (!ink.swatch || (*ink.swatch == "Color/Black" && !ink.tint_pct)) return std::nullopt;
  return ink;
}

namespace {

// Which of PDF, Image, EPS and GraphicLayerOption elements lie below the frame.
struct GraphicKinds {
  bool pdf = false, image = false, eps = false, layer_option = false;
};
// One walk finds out which element kinds exist, so that read_graphic_facts can skip the separate
// searches for those that do not. Fields of img that belong to an absent kind keep the values they
// came in with.
GraphicKinds graphic_kinds(const pugi::xml_node& frame) {
  GraphicKinds k;
  for_each_descendant(frame, [&](const pugi::xml_node& n) {
    const std::string_view local = support::local_name(n);
    if (local == "PDF") k.pdf = true;
    else if (local == "Image") k.image = true;
    else if (local == "EPS") k.eps = true;
    else if (local == "GraphicLayerOption") k.layer_option = true;
  });
  return k;
}

}  // namespace

void read_graphic_facts(const pugi::xml_node& frame, udm::ImageRef& img) {
  const GraphicKinds kinds = graphic_kinds(frame);
  if (kinds.pdf) {
    img.source_bounds = graphic_bounds(frame);
    img.pdf_page = pdf_page_number(frame);
    img.pdf_opaque = pdf_transparent_background(frame);
  }
  if ((kinds.pdf || kinds.image || kinds.eps) && kinds.layer_option) img.layer_visibility = graphic_layer_visibility(frame);
  if (kinds.image) img.ink = image_ink_color(frame);
}

// Without any corner option the result is the default CornerRadius. Otherwise it is either one
// radius valid for all four corners or a refusal with its reason, and the checks run in order, so
// the first failing one names the reason.
CornerRadius graphic_corner_radius(const pugi::xml_node& frame, const pugi::xml_node& spread, const udm::Document& doc,
                                   double width, double height) {
  static constexpr std::string_view kNames[4] = {"TopLeft", "TopRight", "BottomLeft", "BottomRight"};
  std::optional<CornerOption> c[4];
  bool any = false;
  const StyledItem item(frame, doc);
  for (int k = 0; k < 4; ++k) {
    c[k] = corner_option(item, kNames[k]);
    any = any || c[k];
  }
  CornerRadius r;
  if (!any) return r;
  auto refuse = [&](const char* reason) {
    r.kind = CornerRadius::Kind::Refused;
    r.reason = reason;
    return r;
  };
  Transform m = accumulated_transform(frame, spread);
  // These are the off-diagonal terms of the matrix. The negated tests also refuse NaN, while
  // mirroring or a half turn leaves both terms near zero and passes.
  if (!(std::fabs(m[1]) <= 1e-9) || !(std::fabs(m[2]) <= 1e-9)) return refuse("the frame is rotated");
  if (!c[0]) return refuse("the corners have different options");
  if (c[0]->kind != udm::CornerKind::Rounded) return refuse("the corner option is not a rounded corner");
  for (int k = 1; k < 4; ++k)
    if (!c[k] || c[k]->kind != udm::CornerKind::Rounded || !(std::fabs(c[k]->radius - c[0]->radius) < 1e-6))
      return refuse("the corners have different options or radii");
  // The slack of 0.05 absorbs rounding: for a box 100 wide, a graphic of 99.96 passes and one of
  // 99.9 is refused. When the frame has no path bounds the size check is skipped.
  if (auto box = item_path_bounds(frame, spread))
    if (width < (*box)[2] - 0.05 || height < (*box)[3] - 0.05) return refuse("the graphic is smaller than its frame");
  r.kind = CornerRadius::Kind::Radius;
  // The square root of the determinant is the geometric mean of the two scales. Scaling both axes
  // by 2 gives a determinant of 4 and turns a radius of 6 into 12; scales of 1 and 4 also give a
  // factor of 2.
  r.radius = c[0]->radius * std::sqrt(std::fabs(determinant(m)));
  return r;
}

}  // namespace idml::layout
