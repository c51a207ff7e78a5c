// The PNG writer of baked pictures, the frame shape in a picture's own pixels, and the bakers of
// feathered, inner-shadowed and skewed pictures.
#include "images/feather.h"

#include <algorithm>
#include <cmath>

#include "images/media.h"
#include "raster/blend.h"
#include "raster/effects.h"
#include "raster/pdf.h"
#include "raster/program.h"
#include "raster/raster.h"
#include "support/fs.h"
#include "support/numbers.h"

namespace images {

namespace feather {

// The caller's pixels stay as they are: the edge bleed works on a copy, and that copy is what gets
// encoded. The three bakers below all end here, so each of their results has had the bleed.
std::expected<std::vector<uint8_t>, std::string> encode_png(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> copy(rgba.begin(), rgba.end());
  raster::bleed_edges(copy, w, h);
  return encode_png_rgba(copy, w, h);
}

// Returns a picture of its own in either case, so the callers can shrink or repaint the result
// without touching the decoded one.
Rgba crop(const Rgba& raster, const std::optional<std::array<double, 4>>& fractions) {
  if (!fractions) return raster;
  return crop_rgba(raster, *fractions);
}

}  // namespace feather

// Flattens the clip's outlines into polygons once, so that each later test only walks straight
// edges. Without a clip no polygon is built and the test falls back to the frame's rectangle.
ShapeTest::ShapeTest(const udm::ImageRef& image) : width_(image.width_pt), height_(image.height_pt) {
  if (!image.clip) return;
  // Set before the paths are looked at: a clip that is present but holds no path then has no
  // inside at all, instead of counting as the whole frame.
  clipped_ = true;
  for (const udm::ShapePath& path : *image.clip) {
    for (const raster::SubPath& sub : raster::outline(path)) {
      std::vector<udm::Point> poly{sub.start};
      for (const raster::Seg& seg : sub.segs) {
        if (seg.kind == raster::Seg::Kind::Line) {
          poly.push_back(seg.end);
          continue;
        }
        // The start is copied because the pushes below change what back() returns and may move the
        // storage. It is already in the polygon, so k runs from 1, and k = 12 lands on the
        // segment's end.
        const udm::Point p0 = poly.back();
        for (int k = 1; k <= 12; ++k) poly.push_back(udm::bezier_point(p0, seg.c1, seg.c2, seg.end, k / 12.0));
      }
      polygons_.push_back(std::move(poly));
    }
  }
}

bool ShapeTest::operator()(double x, double y) const {
  // Left and top edges belong to the frame, right and bottom ones do not.
  if (!clipped_) return x >= 0 && x < width_ && y >= 0 && y < height_;
  // Every polygon closes on its first point; holes and overlaps fall outside.
  bool inside = false;
  // One flag is flipped across all polygons, not one for each: a point in a hole crosses both the
  // outer outline and the hole's, and ends outside.
  for (const auto& poly : polygons_) {
    for (size_t i = 0; i < poly.size(); ++i) {
      const udm::Point& a = poly[i];
      const udm::Point& b = poly[(i + 1) % poly.size()];
      // Counts the edges that a ray to the right crosses. In a square from 0 to 10 the point (5,
      // 5) meets only the edge at x = 10, one flip, so it is inside. The strict comparison on both
      // ends counts a shared corner once and skips level edges, which also keeps the divisor from
      // being zero.
      if ((a[1] > y) != (b[1] > y) && x < a[0] + (y - a[1]) / (b[1] - a[1]) * (b[0] - a[0])) inside = !inside;
    }
  }
  return inside;
}

ShapeTest shape_test(const udm::ImageRef& image) { return ShapeTest(image); }

// Multiplies each pixel's alpha by the share of it that lies inside both the clip and the rounded
// corners; colours are not touched. The buffer stays unchanged when there is neither a clip nor a
// positive radius, or when it is too short for w × h pixels.
void shape_alpha(std::span<uint8_t> rgba, uint32_t w, uint32_t h, const udm::ImageRef& image) {
  const double radius = image.corner_radius_pt.value_or(0);
  if (!image.clip && !(radius > 0)) return;
  if (w == 0 || h == 0 || rgba.size() / 4 < size_t{w} * h) return;
  // Points per pixel here; inner_shadow uses the same names for the inverse, pixels per point.
  const double sx = image.width_pt / w, sy = image.height_pt / h;
  const ShapeTest inside(image);
  // No more than half the shorter side, or the bounds of the clamps below would cross: a radius of
  // 30 in a 100 × 40 frame becomes 20.
  const double r = radius > 0 ? std::min({radius, image.width_pt / 2, image.height_pt / 2}) : 0;
  // Measures the distance to the nearest point of the frame shrunk by r on each side. Along the
  // straight sides one difference is 0 and the point passes. With r = 10, the point (2, 2) is
  // measured from (10, 10): 64 + 64 = 128 is more than 100, so it is cut off.
  auto in_corners = [&](double x, double y) {
    if (!(r > 0)) return true;
    const double dx = x - std::clamp(x, r, image.width_pt - r), dy = y - std::clamp(y, r, image.height_pt - r);
    return dx * dx + dy * dy <= r * r;
  };
  static constexpr double kSamples[2] = {0.25, 0.75};
  for (uint32_t py = 0; py < h; ++py)
    for (uint32_t px = 0; px < w; ++px) {
      unsigned n = 0;
      for (double dy : kSamples)
        for (double dx : kSamples) {
          const double x = (px + dx) * sx, y = (py + dy) * sy;
          n += inside(x, y) && in_corners(x, y);
        }
      // Fully covered pixels are left alone. Others keep n quarters of the alpha they had, rounded
      // down: 255 with three samples inside gives 191.
      if (n < 4) {
        uint8_t& a = rgba[(size_t{py} * w + px) * 4 + 3];
        a = static_cast<uint8_t>(a * n / 4);
      }
    }
}

namespace {

std::expected<std::vector<uint8_t>, std::string> read_whole(const std::string& path) {
  auto bytes = support::read_file(path);
  if (!bytes) return std::unexpected("cannot read: " + bytes.error().message());
  return std::move(*bytes);
}

// Why an inner shadow cannot be drawn: a size or offset that is not a finite number.
std::optional<std::string> undrawable(const udm::InnerShadow& shadow) {
  if (!std::isfinite(shadow.size_pt)) return "inner shadow size " + support::format_shortest(shadow.size_pt) + " cannot be drawn";
  if (!std::isfinite(shadow.offset[0]) || !std::isfinite(shadow.offset[1]))
    return "inner shadow offset " + support::format_shortest(shadow.offset[0]) + " " +
           support::format_shortest(shadow.offset[1]) + " cannot be drawn";
  return std::nullopt;
}

// An inner shadow over the picture's w × h pixels: the frame shape moved by the offset, blurred on
// a grid of cells about a quarter of σ, and laid inside the shape with the shadow's blend.
void inner_shadow(Rgba& px, const udm::ImageRef& image, const udm::InnerShadow& shadow, const std::array<uint8_t, 3>& rgb) {
  const uint32_t w = px.width, h = px.height;
  if (w == 0 || h == 0 || !std::isfinite(image.width_pt) || !std::isfinite(image.height_pt) || !(image.width_pt > 0) ||
      !(image.height_pt > 0))
    return;
  const double sx = w / image.width_pt, sy = h / image.height_pt;
  // Beyond 64 times the picture's size the blur leaves nothing of the shape that shows at 8 bits:
  // a larger size gives the same pixels, and the grid's numbers stay in range.
  const double sigma = std::clamp(kInnerShadowSigma * shadow.size_pt * sx, 0.0, 64.0 * std::max(w, h));
  // The cell's side in whole pixels: σ = 10 gives 2, and anything below 8 gives 1.
  const uint32_t q = uint32_t(std::max(std::floor(sigma / 4), 1.0));
  // A margin of three σ plus one cell on each side lets the blur see the emptiness around the
  // picture; without it, no shadow would form along the frame's own edges. For σ = 10 and q = 2
  // that is 16 cells.
  const uint32_t pad = uint32_t(std::ceil(3 * sigma / q)) + 1;
  const uint32_t gw = (w + q - 1) / q + 2 * pad, gh = (h + q - 1) / q + 2 * pad;
  const ShapeTest inside(image);
  std::vector<double> mask(size_t(gw) * gh, 0.0);
  for (uint32_t gy = 0; gy < gh; ++gy)
    for (uint32_t gx = 0; gx < gw; ++gx) {
      // The cell's centre in picture pixels, where cell `pad` starts at pixel 0. The conversion to
      // double comes first because cells in the margin have negative positions. Moving the tested
      // point back by the offset moves the shape forward by it.
      const double cx = (double(gx) - pad) * q + q / 2.0, cy = (double(gy) - pad) * q + q / 2.0;
      mask[size_t(gy) * gw + gx] = inside(cx / sx - shadow.offset[0], cy / sy - shadow.offset[1]) ? 1 : 0;
    }
  const std::vector<double> blurred = raster::gaussian_blur(mask, gw, gh, sigma / q);
  // Reads the blurred grid between cell centres, undoing the mapping above: with q = 2, x = 1
  // falls exactly on the centre of cell `pad`.
  auto at = [&](double x, double y) {
    const double fx = std::clamp(x / q - 0.5 + pad, 0.0, double(gw - 1)), fy = std::clamp(y / q - 0.5 + pad, 0.0, double(gh - 1));
    const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy), x1 = std::min(x0 + 1, gw - 1), y1 = std::min(y0 + 1, gh - 1);
    const double tx = fx - x0, ty = fy - y0;
    auto b = [&](uint32_t xx, uint32_t yy) { return blurred[size_t(yy) * gw + xx]; };
    return (1 - ty) * ((1 - tx) * b(x0, y0) + tx * b(x1, y0)) + ty * ((1 - tx) * b(x0, y1) + tx * b(x1, y1));
  };
  const raster::BlendFn f = raster::blend_fn(shadow.blend);
  const double op = std::clamp(shadow.opacity_pct / 100, 0.0, 1.0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The shadow is strong where the blurred shape is weak: a blurred value of 0.25 at 80 %
      // opacity gives 0.6.
      const double a = op * std::clamp(1 - at(x + 0.5, y + 0.5), 0.0, 1.0);
      if (!(a > 0)) continue;
      uint8_t* p = &px.data[(size_t(y) * w + x) * 4];
      // Only the three colour bytes are mixed; alpha stays, so transparent pixels remain
      // transparent. With no blend function the shadow's colour is used as it is.
      for (int c = 0; c < 3; ++c) {
        const double cb = p[c] / 255.0, cs = rgb[c] / 255.0;
        const double mixed = std::clamp(f ? f(cb, cs) : cs, 0.0, 1.0);
        p[c] = uint8_t(std::clamp<long long>(support::round_half_away<long long>((cb * (1 - a) + mixed * a) * 255), 0, 255));
      }
    }
}

// The factor is held to 0..1, so alpha can only fall or stay.
void scale_alpha(uint8_t& a, double factor) {
  a = uint8_t(std::clamp<long long>(support::round_half_away<long long>(a * std::clamp(factor, 0.0, 1.0)), 0, 255));
}

}  // namespace

// Crops first, since the cap applies to the visible part, then shrinks, and runs the effects on
// the final pixels.
std::expected<std::vector<uint8_t>, std::string> feathered_png(const udm::ImageRef& image, const std::string& path,
                                                               std::optional<PixelCap> cap,
                                                               std::optional<std::array<uint8_t, 3>> shadow) {
  // Checked before the file is read. An inner shadow for which the caller gives no colour is
  // neither checked nor drawn.
  if (image.inner_shadow && shadow)
    if (auto why = undrawable(*image.inner_shadow)) return std::unexpected(std::move(*why));
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = decode_any(*bytes);
  if (!decoded) return std::unexpected(decoded.error());
  Rgba px = feather::crop(*decoded, image.crop);
  if (!cap) cap = pixel_cap(image.width_pt, image.height_pt, 220);
  if (cap && (px.width > cap->first || px.height > cap->second)) px = downscale(px, cap->first, cap->second);
  const uint32_t w = px.width, h = px.height;
  if (image.inner_shadow && shadow) inner_shadow(px, image, *image.inner_shadow, *shadow);
  // A pixel's centre in frame points: at 200 pixels over 100 pt, pixel 0 lies at 0.25.
  auto point = [&](uint32_t x, uint32_t y) {
    return udm::Point{(x + 0.5) / w * image.width_pt, (y + 0.5) / h * image.height_pt};
  };
  if (image.feather) {
    const udm::FeatherField field(*image.feather);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) scale_alpha(px.data[(size_t(y) * w + x) * 4 + 3], field(point(x, y)));
  }
  // Works on the alpha the plain feather left, so the two multiply: 255 halved twice becomes 128,
  // then 64.
  if (image.directional_feather) {
    const udm::Box box{0, 0, image.width_pt, image.height_pt};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        scale_alpha(px.data[(size_t(y) * w + x) * 4 + 3], image.directional_feather->alpha_at(box, point(x, y)));
  }
  return feather::encode_png(px.data, w, h);
}

// w and h are the size of the result, not of the source. Negative turns count the other way, so -1
// becomes 3; a buffer too short for the size comes back unturned.
std::vector<uint8_t> turn_pixels(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, int k) {
  k = ((k % 4) + 4) % 4;
  if (k == 0 || rgba.size() < size_t(w) * h * 4) return rgba;
  // The source is h × w for odd turns, w × h for even ones; out[x, y] reads the page-aligned pixel
  // under the picture's own pixel (x, y) turned clockwise by k quarter turns.
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      size_t from = 0;
      // For odd turns a source row is h pixels long. With w = 2 and h = 3, one turn fills out[0,
      // 0] from index 2, the end of the source's first row.
      if (k == 1) from = size_t(x) * h + (h - 1 - y);
      else if (k == 2) from = size_t(h - 1 - y) * w + (w - 1 - x);
      else from = size_t(w - 1 - x) * h + y;
      std::copy_n(&rgba[from * 4], 4, &out[(size_t(y) * w + x) * 4]);
    }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> blended_png(const udm::ImageRef& image, const std::string& path,
                                                             std::optional<PixelCap> cap, std::string_view mode, const Ink* ink,
                                                             const Backdrop& backdrop) {
  const raster::BlendFn f = raster::blend_fn(mode);
  // Refused before any file is read, as the blend below needs a function for the mode.
  if (!f) return std::unexpected("blend mode " + std::string(mode) + " is not separable");
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = decode_any(*bytes);
  if (!decoded) return std::unexpected(decoded.error());
  if (ink) apply_ink(*decoded, *ink);
  Rgba px = feather::crop(*decoded, image.crop);
  if (!cap) cap = pixel_cap(image.width_pt, image.height_pt, kDefaultImageDpi);
  if (cap && (px.width > cap->first || px.height > cap->second)) px = downscale(px, cap->first, cap->second);
  // The backdrop is requested only now, when the final size is known, because the two buffers are
  // blended at the same size.
  auto back = backdrop(px.width, px.height);
  if (!back) return std::unexpected(back.error());
  raster::blend_pixels(px.data, *back, f);
  return feather::encode_png(px.data, px.width, px.height);
}

// Walks the output pixels and maps each back through the inverse transform into the graphic, so
// the result has no gaps. The image must have a warp: it is read without a check.
std::expected<std::vector<uint8_t>, std::string> warped_png(const udm::ImageRef& image, const std::string& path, PixelCap cap,
                                                            const Ink* ink) {
  const auto [a, b, c, d, tx, ty] = image.warp->transform;
  const double det = a * d - b * c;
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(std::fabs(det) >= 1e-12) || !std::isfinite(det) || !std::isfinite(tx) || !std::isfinite(ty))
    return std::unexpected(std::string("degenerate transform"));
  const double W = image.width_pt, H = image.height_pt;
  const auto [cw, ch] = cap;
  if (cw == 0 || ch == 0 || !(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H))
    return std::unexpected(std::string("picture has no size"));
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  udm::Box bounds = image.warp->graphic_bounds;
  Rgba src;
  if (auto decoded = decode_any(*bytes)) {
    src = std::move(*decoded);
    if (ink) apply_ink(src, *ink);
  } else if (bytes->size() >= 4 && std::equal(bytes->begin(), bytes->begin() + 4, "%PDF")) {
    uint32_t page = 0;
    // The image counts pages from 1, the renderer from 0: page 3 becomes index 2. A page the file
    // does not have falls back to the first.
    if (image.pdf_page && *image.pdf_page >= 2 && raster::page_box_at(*bytes, *image.pdf_page - 1)) page = *image.pdf_page - 1;
    // Resolution follows the transform's larger stretch and the output's density: unscaled, with
    // 200 pt over 400 pixels, it is 1 / 0.5 × 72 = 144.
    const double dpi = std::clamp(std::max(std::hypot(a, b), std::hypot(c, d)) / std::min(W / cw, H / ch) * 72, 36.0, 600.0);
    auto drawn = raster::render_page(*bytes, page, dpi, document_cmyk_icc(), std::nullopt, image.pdf_opaque);
    if (!drawn) return std::unexpected(drawn.error());
    src.width = drawn->width, src.height = drawn->height, src.data = std::move(drawn->rgba), src.has_alpha = true;
    std::optional<std::array<double, 4>> box = page > 0 ? raster::page_box_at(*bytes, page) : pdf_page_box(*bytes);
    // The page box has y going up, the bounds have it going down, so the box is mirrored within
    // the bounds: with bounds from 0 to 100, a box from 20 to 90 becomes 10 to 80.
    if (box) bounds = {(*box)[0], bounds[1] + bounds[3] - (*box)[3], (*box)[2], bounds[1] + bounds[3] - (*box)[1]};
  } else {
    return std::unexpected(std::string("not a PDF or raster graphic"));
  }
  const auto [x0, y0, x1, y1] = bounds;
  if (!(x1 - x0 != 0) || !(y1 - y0 != 0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0))
    return std::unexpected(std::string("graphic bounds have no area"));
  if (src.width == 0 || src.height == 0) return std::unexpected(std::string("graphic has no pixels"));
  // The output pixels the graphic spans along its own axes, at least 1 and at most kMaxRasterSide.
  const uint32_t nw = uint32_t(support::clamp_number(std::ceil((x1 - x0) * std::hypot(a, b) / (W / cw)), 1.0, double(kMaxRasterSide)));
  const uint32_t nh = uint32_t(support::clamp_number(std::ceil((y1 - y0) * std::hypot(c, d) / (H / ch)), 1.0, double(kMaxRasterSide)));
  // The sampling below reads just four neighbours and would skip source pixels of a much larger
  // graphic, so that one is shrunk first.
  if (src.width > 2ull * nw && src.height > 2ull * nh) src = downscale(src, nw, nh);
  const uint32_t sw = src.width, sh = src.height;
  // Starts fully transparent; pixels the graphic does not reach stay that way.
  std::vector<uint8_t> out(size_t(cw) * ch * 4, 0);
  for (uint32_t oy = 0; oy < ch; ++oy)
    for (uint32_t ox = 0; ox < cw; ++ox) {
      const double X = (ox + 0.5) * W / cw - tx, Y = (oy + 0.5) * H / ch - ty;
      const double u = (d * X - c * Y) / det, v = (a * Y - b * X) / det;
      // The half taken off puts source pixel centres on whole numbers, so the outer half pixel
      // runs from -0.5 to 0. Points there are accepted and then clamped to the border pixel.
      double fx = (u - x0) / (x1 - x0) * sw - 0.5, fy = (v - y0) / (y1 - y0) * sh - 0.5;
      if (!(fx >= -0.5 && fx <= sw - 0.5 && fy >= -0.5 && fy <= sh - 0.5)) continue;
      fx = std::clamp(fx, 0.0, double(sw - 1)), fy = std::clamp(fy, 0.0, double(sh - 1));
      const uint32_t i0 = uint32_t(fx), i1 = std::min(i0 + 1, sw - 1), j0 = uint32_t(fy), j1 = std::min(j0 + 1, sh - 1);
      const double s = fx - i0, t = fy - j0;
      auto p = [&](uint32_t i, uint32_t j, int k) { return double(src.data[(size_t(j) * sw + i) * 4 + k]); };
      for (int k = 0; k < 4; ++k) {
        const double v2 = (1 - t) * ((1 - s) * p(i0, j0, k) + s * p(i1, j0, k)) + t * ((1 - s) * p(i0, j1, k) + s * p(i1, j1, k));
        out[(size_t(oy) * cw + ox) * 4 + k] = uint8_t(std::clamp<long long>(support::round_half_away<long long>(v2), 0, 255));
      }
    }
  return feather::encode_png(out, cw, ch);
}

}  // namespace images
