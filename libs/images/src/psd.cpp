// Photoshop documents read by hand: the merged composite (grey, RGB, CMYK, monotone; raw or
// PackBits) and the visible layers composited again. Every read is bounds-checked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "images/decode.h"
#include "support/numbers.h"
#include "support/utf8.h"
#include "udm/color.h"

namespace images {

using support::format_uint;

namespace {

// Big-endian reads; none past the end.
struct Be {
  std::span<const uint8_t> b;
  // Testing the room left as `b.size() - at`, after `at > b.size()`, keeps a huge 64-bit offset
  // from wrapping past the bound, which `at + n` could do. `n` may be at most 8, or the high bytes
  // shift out of `v`.
  std::optional<uint64_t> un(uint64_t at, int n) const {
    if (at > b.size() || b.size() - at < static_cast<uint64_t>(n)) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
  }
  std::optional<uint16_t> u16(uint64_t at) const { auto v = un(at, 2); return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt; }
  std::optional<uint32_t> u32(uint64_t at) const { auto v = un(at, 4); return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt; }
  std::optional<uint64_t> u64(uint64_t at) const { return un(at, 8); }
  std::optional<int32_t> i32(uint64_t at) const { auto v = u32(at); return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt; }
  // The signed reads reinterpret the same bits as two's complement: bytes FF FE read as 65534
  // through `u16` and as -2 here. Layer counts, channel ids and curve points rely on that sign.
  std::optional<int16_t> i16(uint64_t at) const { auto v = u16(at); return v ? std::optional<int16_t>(static_cast<int16_t>(*v)) : std::nullopt; }
};

ConvertError truncated() { return ConvertError::failed("builtin backend: truncated PSD"); }

// Percent positions of the thirteen curve slots, matched by index in `Monotone::parse`. They must
// stay strictly increasing, because `natural_spline` divides by the gaps between neighbours.
constexpr std::array<double, 13> kDuotoneCurveInputs{0, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 100};

// Bytes a PackBits row of `row_bytes` takes at least: refuses headers whose planes the file
// could never fill before anything is allocated.
uint64_t min_rle_row(uint64_t row_bytes) { return (row_bytes + 127) / 128 * 2; }

}  // namespace

// Unpacks one row and appends exactly `expected` bytes to `out`, leaving what was there before.
// `layer_channel` uses this to grow a whole plane row by row, while `decode_psd` clears its row
// buffer first. On an error `out` may already hold part of the row, so the caller has to drop it.
std::expected<void, std::string> packbits(std::span<const uint8_t> src, size_t expected, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  size_t i = 0;
  while (i < src.size() && out.size() - start < expected) {
    // The control byte is signed: 2 means copy the next three bytes, -2 (0xFE) means repeat the
    // next byte 1 - (-2) = 3 times, and -128 does nothing and takes no data byte.
    int8_t n = static_cast<int8_t>(src[i++]);
    if (n >= 0) {
      size_t len = static_cast<size_t>(n) + 1;
      if (src.size() - i < len) return std::unexpected(std::string("builtin backend: PackBits literal run truncated"));
      out.insert(out.end(), src.begin() + static_cast<ptrdiff_t>(i), src.begin() + static_cast<ptrdiff_t>(i + len));
      i += len;
    } else if (n != -128) {
      if (i >= src.size()) return std::unexpected(std::string("builtin backend: PackBits repeat run truncated"));
      out.insert(out.end(), static_cast<size_t>(1 - n), src[i++]);
    }
  }
  if (out.size() - start < expected) return std::unexpected(std::string("builtin backend: PackBits row shorter than expected"));
  // The last run may overshoot the row by up to 127 bytes; the surplus is cut here so that the
  // next row starts at its proper place.
  out.resize(start + expected);
  return {};
}

// Solves for the second derivative at each knot, with both ends held at zero, by one elimination
// pass down the tridiagonal system and one substitution pass back. The x values must be strictly
// increasing. With fewer than three points the zeros returned make `spline_at` a straight line.
// For (0,0), (50,60), (100,100): diag[1] = 200, rhs[1] = 6 * (0.8 - 1.2) = -2.4, so m[1] = -0.012.
std::vector<double> natural_spline(const std::vector<std::pair<double, double>>& p) {
  const size_t n = p.size();
  std::vector<double> m(n, 0.0);
  if (n < 3) return m;
  std::vector<double> h(n - 1), diag(n, 0.0), rhs(n, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) h[i] = p[i + 1].first - p[i].first;
  for (size_t i = 1; i + 1 < n; ++i) {
    diag[i] = 2 * (h[i - 1] + h[i]);
    rhs[i] = 6 * ((p[i + 1].second - p[i].second) / h[i] - (p[i].second - p[i - 1].second) / h[i - 1]);
  }
  for (size_t i = 2; i + 1 < n; ++i) {
    double f = h[i - 1] / diag[i - 1];
    diag[i] -= f * h[i - 1];
    rhs[i] -= f * rhs[i - 1];
  }
  for (size_t i = n - 2; i >= 1; --i) {
    double next = i == n - 2 ? 0.0 : h[i] * m[i + 1];
    m[i] = (rhs[i] - next) / diag[i];
    // `i` is unsigned, so the loop leaves explicitly at 1 and never depends on stepping below it.
    if (i == 1) break;
  }
  return m;
}

// `m` must come from `natural_spline` on the same points. The value is the linear blend of the two
// surrounding knots plus a cubic correction from their second derivatives. With the knots (0,0),
// (50,60), (100,100) and x = 25, a = b = 0.5: the line gives 30 and the correction (-0.375 *
// -0.012) * 2500 / 6 = 1.875, so 31.875.
double spline_at(const std::vector<std::pair<double, double>>& p, const std::vector<double>& m, double x) {
  if (p.empty()) return 0;
  if (p.size() == 1) return p[0].second;
  // Starting from the last segment means an x beyond the final knot is extrapolated from that
  // segment; an x before the first knot extrapolates the first one.
  size_t j = p.size() - 2;
  for (size_t i = 0; i + 1 < p.size(); ++i)
    if (p[i + 1].first >= x) {
      j = i;
      break;
    }
  double h = p[j + 1].first - p[j].first;
  if (h <= 0) return p[j + 1].second;
  double a = (p[j + 1].first - x) / h, b = (x - p[j].first) / h;
  return a * p[j].second + b * p[j + 1].second + ((a * a * a - a) * m[j] + (b * b * b - b) * m[j + 1]) * h * h / 6;
}

// Reads the ink and its curve from the colour mode data, whose length stands at byte 26 and whose
// content starts at byte 30. It takes the whole file, not the section, so offsets are counted from
// `d`.
std::expected<Monotone, ConvertError> Monotone::parse(std::span<const uint8_t> bytes) {
  Be be{bytes};
  auto bad = [] { return ConvertError::failed("builtin backend: truncated PSD duotone data"); };
  auto len = be.u32(26);
  if (!len || bytes.size() < 30) return std::unexpected(bad());
  const uint64_t d = 30, end = d + *len;
  if (end > bytes.size()) return std::unexpected(bad());
  // Fields are checked against the end of this section rather than of the file, so a short section
  // cannot borrow bytes from the next one. As `end` is already known to lie inside the file, a
  // passed check also makes the dereferenced reads below valid.
  auto in = [&](uint64_t off, int n) { return d + off + static_cast<uint64_t>(n) <= end; };
  if (!in(2, 2)) return std::unexpected(bad());
  uint16_t inks = *be.u16(d + 2);
  if (inks != 1) return std::unexpected(unsupported("PSD duotone with " + format_uint(inks) + " inks (only monotone)"));
  if (!in(4, 2)) return std::unexpected(bad());
  uint16_t space = *be.u16(d + 4);
  Monotone m;
  if (space == 2) {
    if (!in(6, 8)) return std::unexpected(bad());
    m.ink.space = MonotoneInk::Space::Cmyk;
    // CMYK amounts are stored inverted: 0 is full ink and becomes 100, 65535 is no ink and becomes
    // 0.
    for (int i = 0; i < 4; ++i) m.ink.values[i] = (65535.0 - *be.u16(d + 6 + 2 * i)) / 655.35;
  } else if (space == 7) {
    if (!in(6, 6)) return std::unexpected(bad());
    m.ink.space = MonotoneInk::Space::Lab;
    // Lab components are stored in hundredths, so 5000 is a lightness of 50. Lightness is
    // unsigned, but a and b can be negative and need the signed read.
    m.ink.values = {*be.u16(d + 6) / 100.0, *be.i16(d + 8) / 100.0, *be.i16(d + 10) / 100.0, 0};
  } else {
    return std::unexpected(unsupported("PSD monotone ink color space " + format_uint(space) + " (only CMYK/Lab)"));
  }
  for (size_t i = 0; i < kDuotoneCurveInputs.size(); ++i) {
    if (!in(300 + 2 * i, 2)) return std::unexpected(bad());
    int16_t v = *be.i16(d + 300 + 2 * i);
    // A negative slot means the curve has no point at that position. Skipping it keeps the
    // remaining points in increasing order. Stored values are tenths of a percent, so 455 becomes
    // 45.5.
    if (v < 0) continue;
    m.curve.emplace_back(kDuotoneCurveInputs[i], std::min(v / 10.0, 100.0));
  }
  return m;
}

// Gives the ink fraction, 0 to 1, for each grey level. Grey runs opposite to ink: level 255 looks
// up the curve at 0 percent and level 0 at 100 percent.
std::array<double, 256> Monotone::tints() const {
  std::vector<std::pair<double, double>> pts = curve;
  // One point or none does not define a curve, so the ink then follows the grey in a straight
  // line.
  if (pts.size() < 2) pts = {{0, 0}, {100, 100}};
  auto m = natural_spline(pts);
  std::array<double, 256> t{};
  for (int g = 0; g < 256; ++g) {
    double x = 100 * (1 - g / 255.0);
    t[g] = std::clamp(spline_at(pts, m, x) / 100, 0.0, 1.0);
    // `std::clamp` passes a NaN through unchanged, and converting that to an integer later would
    // be undefined, so it becomes no ink. The clamp itself is needed because a spline can swing
    // outside its knots.
    if (std::isnan(t[g])) t[g] = 0;
  }
  return t;
}

// Colour is worked out once for the 256 grey levels and then looked up per pixel, so the cost of
// the profile or Lab conversion does not grow with the image. `grey` must hold w * h bytes, and so
// must `alpha` unless it is empty, which makes the picture opaque.
Rgba Monotone::to_rgba(uint32_t w, uint32_t h, std::span<const uint8_t> grey, std::span<const uint8_t> alpha,
                       const CmykIcc* icc) const {
  auto t = tints();
  std::array<std::array<uint8_t, 3>, 256> lut{};
  Rgba out;
  if (ink.space == MonotoneInk::Space::Cmyk) {
    // Ink amounts in bytes: tint 1 of a 100 percent ink gives 1 * 100 * 2.55 = 255, tint 0.5 of a
    // 40 percent ink gives 51.
    std::array<uint8_t, 256 * 4> amounts{};
    for (int g = 0; g < 256; ++g)
      for (int c = 0; c < 4; ++c)
        amounts[g * 4 + c] = static_cast<uint8_t>(std::clamp<long long>(support::round_half_away<long long>(t[g] * ink.values[c] * 2.55), 0, 255));
    std::array<uint8_t, 256 * 3> rgb{};
    // When there is no profile or its conversion fails, the same amounts go through the plain
    // formula, and `out.cmyk` records which way was taken.
    if (icc && icc->convert(amounts.data(), rgb.data(), 256)) {
      for (int g = 0; g < 256; ++g) lut[g] = {rgb[g * 3], rgb[g * 3 + 1], rgb[g * 3 + 2]};
      out.cmyk = CmykConversion::Icc;
    } else {
      for (int g = 0; g < 256; ++g)
        lut[g] = cmyk8_to_rgb(amounts[g * 4], amounts[g * 4 + 1], amounts[g * 4 + 2], amounts[g * 4 + 3]);
      out.cmyk = CmykConversion::Simple;
    }
  } else {
    // Moves in a straight line from paper white (100, 0, 0) to the ink: with an ink lightness of
    // 40, half tint gives 100 + 0.5 * (40 - 100) = 70.
    for (int g = 0; g < 256; ++g)
      lut[g] = udm::lab_to_rgb(100 + t[g] * (ink.values[0] - 100), t[g] * ink.values[1], t[g] * ink.values[2]);
  }
  out.width = w;
  out.height = h;
  const size_t n = static_cast<size_t>(w) * h;
  out.data.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const auto& c = lut[grey[i]];
    uint8_t* d = &out.data[i * 4];
    d[0] = c[0], d[1] = c[1], d[2] = c[2];
    d[3] = alpha.empty() ? 255 : alpha[i];
  }
  out.has_alpha = !alpha.empty();
  return out;
}

// Interleaves 8-bit planes into RGBA. `base` is 1, 3 or 4, and `planes` must hold at least that
// many planes of w * h bytes each. Both the merged composite and the recomposited layers end here,
// so CMYK planes must arrive in the file's inverted form, where 255 is no ink.
Rgba planes_to_rgba(uint32_t w, uint32_t h, uint32_t base, const std::vector<std::vector<uint8_t>>& planes,
                    std::span<const uint8_t> alpha, const CmykIcc* icc) {
  Rgba out;
  out.width = w;
  out.height = h;
  const size_t n = static_cast<size_t>(w) * h;
  out.data.resize(n * 4);
  if (base == 4) {
    // Through the profile in slices: the ink and colour buffers stay small whatever the size.
    constexpr size_t kSlice = 1 << 16;
    std::vector<uint8_t> ink(std::min(n, kSlice) * 4), rgb(std::min(n, kSlice) * 3);
    bool through_icc = icc != nullptr;
    for (size_t at = 0; at < n && through_icc; at += kSlice) {
      size_t len = std::min(kSlice, n - at);
      for (size_t i = 0; i < len; ++i)
        for (int c = 0; c < 4; ++c) ink[i * 4 + c] = static_cast<uint8_t>(255 - planes[c][at + i]);
      if (!icc->convert(ink.data(), rgb.data(), len)) {
        // A failure in any slice abandons the profile for the entire image. The loop below then
        // overwrites the slices already converted, so one picture never mixes two conversions.
        through_icc = false;
        break;
      }
      for (size_t i = 0; i < len; ++i) {
        uint8_t* d = &out.data[(at + i) * 4];
        d[0] = rgb[i * 3], d[1] = rgb[i * 3 + 1], d[2] = rgb[i * 3 + 2];
      }
    }
    if (!through_icc) {
      for (size_t i = 0; i < n; ++i) {
        auto c = cmyk8_to_rgb(255 - planes[0][i], 255 - planes[1][i], 255 - planes[2][i], 255 - planes[3][i]);
        uint8_t* d = &out.data[i * 4];
        d[0] = c[0], d[1] = c[1], d[2] = c[2];
      }
    }
    out.cmyk = through_icc ? CmykConversion::Icc : CmykConversion::Simple;
  } else {
    for (size_t i = 0; i < n; ++i) {
      uint8_t* d = &out.data[i * 4];
      if (base == 1) {
        d[0] = d[1] = d[2] = planes[0][i];
      } else {
        d[0] = planes[0][i], d[1] = planes[1][i], d[2] = planes[2][i];
      }
    }
  }
  for (size_t i = 0; i < n; ++i) out.data[i * 4 + 3] = alpha.empty() ? 255 : alpha[i];
  out.has_alpha = !alpha.empty();
  return out;
}

// Decodes the merged composite. Control passes through the fixed header, then three sections
// skipped by their lengths, then the compression word, then the planes one channel after another.
// The header is validated before the planes are allocated, because its sizes drive the
// allocations.
std::expected<Rgba, ConvertError> decode_psd(std::span<const uint8_t> bytes, const CmykIcc* icc) {
  Be be{bytes};
  auto version = be.u16(4);
  if (!version) return std::unexpected(truncated());
  if (*version != 1 && *version != 2) return std::unexpected(unsupported("PSD version " + format_uint(*version)));
  const bool psb = *version == 2;
  auto channels = be.u16(12);
  auto height = be.u32(14), width = be.u32(18);
  auto depth = be.u16(22), mode = be.u16(24);
  if (!channels || !height || !width || !depth || !mode) return std::unexpected(truncated());
  uint32_t base;
  switch (*mode) {
    case 1:
    // Mode 8 carries a single grey plane, so it is read as greyscale; `monotone` later turns that
    // grey into the ink's colour.
    case 8: base = 1; break;
    case 3: base = 3; break;
    case 4: base = 4; break;
    default: return std::unexpected(unsupported("PSD color mode " + format_uint(*mode) + " (only Grayscale/RGB/CMYK/monotone)"));
  }
  std::optional<Monotone> monotone;
  if (*mode == 8) {
    auto m = Monotone::parse(bytes);
    if (!m) return std::unexpected(m.error());
    monotone = std::move(*m);
  }
  if (*depth != 8 && *depth != 16) return std::unexpected(unsupported("PSD depth " + format_uint(*depth) + "-bit"));
  const uint32_t w = *width, h = *height, nch = *channels;
  if (nch < base || nch > 56 || !w || !h)
    return std::unexpected(ConvertError::failed("builtin backend: PSD header channels=" + format_uint(nch) + " " +
                                                format_uint(w) + "x" + format_uint(h)));
  if (auto big = raster_too_large("PSD image", w, h)) return std::unexpected(ConvertError::failed("builtin backend: " + *big));

  // The three length-prefixed sections.
  uint64_t pos = 26;
  bool merged_transparency = false;
  for (int s = 0; s < 3; ++s) {
    // Only the third section, the layer and mask data, has a 64-bit length in the large format;
    // the first two keep 32 bits.
    const bool wide = s == 2 && psb;
    std::optional<uint64_t> len = wide ? be.u64(pos) : std::optional<uint64_t>(be.u32(pos));
    if (!len) return std::unexpected(truncated());
    uint64_t start = pos + (wide ? 8 : 4);
    if (s == 2 && *len != 0) {
      auto info = wide ? be.u64(start) : std::optional<uint64_t>(be.u32(start));
      // A missing length counts as 0, so the test below then reports no transparency instead of
      // failing.
      uint64_t info_len = info.value_or(0);
      auto count = be.i16(start + (wide ? 8 : 4));
      // The sign of the layer count is a flag: a count of -3 means three layers, with the first
      // extra channel of the composite holding its transparency.
      merged_transparency = info_len >= 2 && count && *count < 0;
    }
    // The first test keeps `start + *len` from wrapping when a 64-bit length is near its maximum.
    if (*len > bytes.size() || start + *len > bytes.size()) return std::unexpected(truncated());
    pos = start + *len;
  }
  auto compression = be.u16(pos);
  if (!compression) return std::unexpected(truncated());
  pos += 2;
  const uint64_t bps = *depth / 8, row_bytes = uint64_t{w} * bps, plane_bytes = row_bytes * h;
  const uint64_t pixels = uint64_t{w} * h;
  // The channel after the colours is the composite's transparency only when the file says it
  // has one; otherwise it is a spot colour or a saved selection, and painting through it would
  // hide the picture.
  const bool want_alpha = nch > base && merged_transparency;
  // Planes beyond the colours and the possible alpha are not stored. An RGB file with five
  // channels and merged transparency keeps four.
  const uint32_t kept = base + (want_alpha ? 1 : 0);
  std::vector<std::vector<uint8_t>> planes(kept);

  if (*compression == 0) {
    // Raw planes lie back to back. The check counts every channel in the header, including those
    // not kept, so a file cut short in an extra channel is refused as well.
    if (pos + plane_bytes * nch > bytes.size()) return std::unexpected(truncated());
    for (uint32_t c = 0; c < kept; ++c)
      planes[c] = to_8bit(bytes.subspan(pos + c * plane_bytes, plane_bytes), bps);
  } else if (*compression == 1) {
    const uint64_t entry = psb ? 4 : 2;
    // One table of packed row lengths for all channels comes before any row data, in channel then
    // row order. Its entries are four bytes in the large format and two otherwise.
    const uint64_t rows = uint64_t{nch} * h;
    const uint64_t table = rows * entry;
    // This test must come before the loop: it makes the unchecked table reads below valid and
    // stops a tiny file from reserving large planes.
    if (pos + table > bytes.size() || bytes.size() - pos - table < rows * min_rle_row(row_bytes))
      return std::unexpected(truncated());
    uint64_t data = pos + table;
    std::vector<uint8_t> row;
    for (uint32_t c = 0; c < nch; ++c) {
      const bool keep = c < kept;
      std::vector<uint8_t> plane;
      if (keep) plane.reserve(pixels);
      for (uint32_t y = 0; y < h; ++y) {
        uint64_t at = pos + (uint64_t{c} * h + y) * entry;
        uint64_t count = psb ? *be.u32(at) : *be.u16(at);
        if (data > bytes.size() || count > bytes.size() - data) return std::unexpected(truncated());
        row.clear();
        // Rows of channels that are not kept are unpacked too, into the reused buffer, so damage
        // in them still fails the decode.
        auto r = packbits(bytes.subspan(data, count), row_bytes, row);
        if (!r) return std::unexpected(ConvertError::failed(r.error()));
        data += count;
        if (keep) {
          // At 16 bits the samples are big-endian, so keeping the first byte of each pair keeps
          // the high one: 0x80FF becomes 0x80.
          if (bps == 1) plane.insert(plane.end(), row.begin(), row.end());
          else for (size_t i = 0; i + 1 < row.size(); i += 2) plane.push_back(row[i]);
        }
      }
      if (keep) planes[c] = std::move(plane);
    }
  } else {
    return std::unexpected(unsupported("PSD composite compression " + format_uint(*compression) + " (ZIP)"));
  }
  std::vector<uint8_t> alpha;
  if (want_alpha) {
    // The transparency plane directly follows the colours. It is moved out so that `planes` holds
    // exactly `base` colour planes.
    alpha = std::move(planes[base]);
    planes.pop_back();
  }
  if (monotone) return monotone->to_rgba(w, h, planes[0], alpha, icc);
  return planes_to_rgba(w, h, base, planes, alpha, icc);
}

// ---- layers -------------------------------------------------------------------------------------

namespace {

// Tagged-block keys that mark a layer as an adjustment or a fill. `decode_psd_layers` gives up on
// a visible layer carrying one. Keys are compared as four raw characters, so the trailing space in
// "hue " matters.
constexpr std::array<std::string_view, 20> kAdjustmentKeys{"SoCo", "GdFl", "PtFl", "brit", "levl", "curv", "expA",
                                                           "vibA", "hue ", "hue2", "blnc", "blwh", "phfl", "mixr",
                                                           "clrL", "nvrt", "post", "thrs", "grdm", "selc"};

// The rectangle is in canvas coordinates, not relative to the layer. `default_color` is the mask
// value for canvas points outside it.
struct LayerMask {
  std::array<int32_t, 4> rect{};  // top, left, bottom, right
  uint8_t default_color = 0;
};

// What the compositor needs from one layer record. `rect` has the same order as the mask's: top,
// left, bottom, right.
struct LayerRecord {
  std::array<int32_t, 4> rect{};
  // Channel id and byte length, in file order. The order has to be kept, since a channel's
  // position is found by adding up the lengths before it.
  std::vector<std::pair<int16_t, uint32_t>> channels;
  std::string blend;
  uint8_t opacity = 255, clipping = 0, flags = 0;
  std::optional<LayerMask> mask;
  // Set for records that open or close a group: the kind, and the group's own blend key when the
  // block is long enough to hold one.
  std::optional<std::pair<uint32_t, std::optional<std::string>>> section;
  uint8_t fill_opacity = 255;
  std::vector<std::string> keys;
  // Absolute file offset of the layer's first channel, filled in after all records are read.
  uint64_t data_at = 0;
};

// Reads the records that start with the count at `at`; `end` bounds each of them. The signed count
// is returned beside the records. Pixel data is only located here, and `layer_channel` checks it
// when it is read.
std::expected<std::pair<std::vector<LayerRecord>, int16_t>, std::string> layer_records(std::span<const uint8_t> bytes,
                                                                                      uint64_t at, uint64_t end) {
  Be be{bytes};
  const std::string bad = "truncated PSD layer records";
  auto count = be.i16(at);
  if (!count) return std::unexpected(bad);
  const int n = std::abs(static_cast<int>(*count));
  uint64_t pos = at + 2;
  std::vector<LayerRecord> recs;
  // A record takes at least 34 bytes (16 for the rectangle, 2 for the channel count, 16 for the
  // blend fields), so the reservation is limited by what the file could hold, not by the announced
  // count.
  recs.reserve(std::min<size_t>(static_cast<size_t>(n), (bytes.size() - std::min<uint64_t>(pos, bytes.size())) / 34 + 1));
  auto text = [&](uint64_t p) { return std::string(reinterpret_cast<const char*>(bytes.data() + p), 4); };
  for (int i = 0; i < n; ++i) {
    LayerRecord r;
    for (int k = 0; k < 4; ++k) {
      auto v = be.i32(pos + 4 * k);
      if (!v) return std::unexpected(bad);
      r.rect[k] = *v;
    }
    pos += 16;
    auto nch = be.u16(pos);
    if (!nch) return std::unexpected(bad);
    pos += 2;
    if (pos + uint64_t{*nch} * 6 > bytes.size()) return std::unexpected(bad);
    for (uint16_t c = 0; c < *nch; ++c) r.channels.emplace_back(*be.i16(pos + c * 6), *be.u32(pos + c * 6 + 2));
    pos += uint64_t{*nch} * 6;
    if (pos + 16 > bytes.size()) return std::unexpected(bad);
    if (text(pos) != "8BIM") return std::unexpected(std::string("bad blend mode signature in a PSD layer record"));
    r.blend = text(pos + 4);
    r.opacity = bytes[pos + 8];
    r.clipping = bytes[pos + 9];
    r.flags = bytes[pos + 10];
    uint64_t extra = *be.u32(pos + 12);
    pos += 16;
    uint64_t rec_end = pos + extra;
    // With the record's end proven to lie in the file, the block loop below can read each 12-byte
    // block header without further checks.
    if (rec_end > end || rec_end > bytes.size()) return std::unexpected(bad);
    auto m = be.u32(pos);
    if (!m) return std::unexpected(bad);
    if (*m >= 18) {
      if (pos + 4 + 18 > bytes.size()) return std::unexpected(bad);
      // Bit 0x02 of the mask flags means the mask is switched off, so it is left unset and the
      // layer is drawn as if it had none.
      if (!(bytes[pos + 4 + 17] & 0x02)) {
        LayerMask mask;
        for (int k = 0; k < 4; ++k) mask.rect[k] = *be.i32(pos + 4 + 4 * k);
        mask.default_color = bytes[pos + 4 + 16];
        r.mask = mask;
      }
    }
    // The skip uses the stored length, so mask data longer than the 18 bytes read here, or
    // shorter, does not disturb the fields after it.
    pos += 4 + uint64_t{*m};
    auto ranges = be.u32(pos);
    if (!ranges) return std::unexpected(bad);
    pos += 4 + uint64_t{*ranges};
    if (pos >= bytes.size()) return std::unexpected(bad);
    // The name is a length byte plus text, padded together to a multiple of four. A five-letter
    // name takes (5 + 1 + 3) / 4 * 4 = 8 bytes, a three-letter one exactly 4.
    pos += (uint64_t{bytes[pos]} + 1 + 3) / 4 * 4;
    while (pos + 12 <= rec_end) {
      std::string sig = text(pos);
      if (sig != "8BIM" && sig != "8B64") break;
      std::string key = text(pos + 4);
      uint64_t len = *be.u32(pos + 8), data = pos + 12;
      r.keys.push_back(key);
      if (key == "lsct" || key == "lsdk") {
        if (auto kind = be.u32(data); kind && len >= 4) {
          std::optional<std::string> group_key;
          // The group's blend key lies eight bytes into the block, after the kind and a signature,
          // so shorter blocks leave it unset and the record's own blend key is used instead.
          if (len >= 12 && data + 12 <= bytes.size()) group_key = text(data + 8);
          r.section.emplace(*kind, group_key);
        }
      } else if (key == "iOpa" && len >= 1 && data < bytes.size()) {
        r.fill_opacity = bytes[data];
      }
      pos = data + len;
    }
    // Going to the declared end makes the next record start correctly even when the block loop
    // stopped early at an unknown signature.
    pos = rec_end;
    recs.push_back(std::move(r));
  }
  // Channel data for all layers follows the last record, in record order. If the first layer's
  // channels add up to 150 bytes, the second layer starts 150 bytes later.
  uint64_t data_at = pos;
  for (LayerRecord& r : recs) {
    r.data_at = data_at;
    for (const auto& [id, len] : r.channels) data_at += len;
  }
  return std::pair{std::move(recs), *count};
}

// Decodes one channel to w * h 8-bit samples. `len` includes the two-byte compression word at
// `at`, and all data must end within it, so a damaged channel cannot read into its neighbour.
std::expected<std::vector<uint8_t>, std::string> layer_channel(std::span<const uint8_t> bytes, uint64_t at, uint64_t len,
                                                               uint32_t w, uint32_t h, uint32_t bps) {
  Be be{bytes};
  const std::string bad = "truncated PSD channel data";
  auto comp = be.u16(at);
  if (!comp || len < 2) return std::unexpected(bad);
  if (*comp == 2 || *comp == 3) return std::unexpected(std::string("ZIP-compressed layer channel"));
  if (*comp > 1) return std::unexpected("layer channel compression " + format_uint(*comp));
  const uint64_t row = uint64_t{w} * bps, end = at + len;
  if (end > bytes.size()) return std::unexpected(bad);
  if (*comp == 0) {
    if (at + 2 + row * h > end) return std::unexpected(bad);
    return to_8bit(bytes.subspan(at + 2, row * h), bps);
  }
  // Each channel has its own table of two-byte row lengths, unlike the merged composite with its
  // single table for all channels.
  uint64_t table = at + 2, data = table + uint64_t{h} * 2;
  if (data > end || end - data < uint64_t{h} * min_rle_row(row)) return std::unexpected(bad);
  std::vector<uint8_t> plane;
  plane.reserve(row * h);
  for (uint32_t y = 0; y < h; ++y) {
    uint64_t count = *be.u16(table + uint64_t{y} * 2);
    if (data + count > end) return std::unexpected(bad);
    // `packbits` appends exactly one row per call, so at the end `plane` holds the full h rows
    // without any offset being tracked.
    auto r = packbits(bytes.subspan(data, count), row, plane);
    if (!r) return std::unexpected(r.error());
    data += count;
  }
  return to_8bit(plane, bps);
}

}  // namespace

// Rebuilds the picture from its layers, with `visibility` able to override what the file says. The
// error is a plain reason for giving up. Anything visible that it cannot reproduce is refused
// rather than approximated, and that check runs over all layers before any pixel is decoded.
std::expected<Rgba, std::string> decode_psd_layers(std::span<const uint8_t> bytes, const CmykIcc* icc,
                                                   const std::vector<udm::LayerVisibility>& visibility) {
  Be be{bytes};
  auto version = be.u16(4);
  if (version && *version != 1) return std::unexpected(std::string("PSB (large document format)"));
  auto height = be.u32(14), width = be.u32(18);
  auto depth = be.u16(22), mode = be.u16(24);
  if (!version || !height || !width || !depth || !mode) return std::unexpected(std::string("truncated PSD"));
  uint32_t base = *mode == 1 ? 1 : *mode == 3 ? 3 : *mode == 4 ? 4 : 0;
  if (!base) return std::unexpected("color mode " + format_uint(*mode));
  if (*depth != 8 && *depth != 16) return std::unexpected(format_uint(*depth) + "-bit channels");
  const uint32_t w = *width, h = *height, bps = *depth / 8;
  if (!w || !h) return std::unexpected(std::string("truncated PSD"));
  if (auto big = raster_too_large("PSD image", w, h)) return std::unexpected(*big);
  uint64_t pos = 26;
  for (int s = 0; s < 2; ++s) {
    auto len = be.u32(pos);
    if (!len || pos + 4 + *len > bytes.size()) return std::unexpected(std::string("truncated PSD"));
    pos += 4 + uint64_t{*len};
  }
  auto section = be.u32(pos);
  if (!section) return std::unexpected(std::string("truncated PSD"));
  // The section length may run past the file, so the limit for the layer records is cut to the
  // bytes that exist.
  const uint64_t section_end = std::min<uint64_t>(pos + 4 + *section, bytes.size());
  auto info = be.u32(pos + 4);
  if (*section == 0 || !info || *info == 0) return std::unexpected(std::string("no layer information"));
  // The saved composite must be there in full before a canvas of its size is made: a short file
  // announcing a huge canvas is refused (the caller then fails on the composite too). It holds
  // the colour channels at least, whatever the header counts; ZIP data inflates at most 1032 to
  // 1; a compression of no other kind holds a composite at all.
  {
    const uint64_t image = pos + 4 + uint64_t{*section};
    auto compression = be.u16(image);
    auto channels = be.u16(12);
    const uint64_t rows = uint64_t{std::max<uint32_t>(channels.value_or(0), base)} * h, row = uint64_t{w} * bps;
    if (compression && *compression > 3) return std::unexpected("composite compression " + format_uint(*compression));
    // No readable compression word makes the need impossible to meet, so the file is refused by
    // the same test as a short one.
    const uint64_t need = !compression ? UINT64_MAX
                          : *compression == 0 ? rows * row
                          : *compression == 1 ? rows * 2 + rows * min_rle_row(row)
                                              : rows * row / 1032;
    if (image + 2 > bytes.size() || bytes.size() - image - 2 < need) return std::unexpected(std::string("truncated PSD"));
  }
  // Eight bytes skip the section length and the layer info length, landing on the layer count.
  auto parsed = layer_records(bytes, pos + 8, section_end);
  if (!parsed) return std::unexpected(parsed.error());
  const std::vector<LayerRecord>& recs = parsed->first;
  const size_t n = recs.size();

  // Groups: parents from the top layer down.
  std::vector<std::optional<size_t>> parent(n);
  std::vector<size_t> stack;
  // Records run from the bottom layer up, so walking down from the highest index meets a group's
  // header before its members. Kinds 1 and 2 open a group, kind 3 closes it. With 0 = divider, 1 =
  // layer, 2 = header: record 2 is pushed, 1 and 0 get parent 2, then 0 pops it. The parent is set
  // before the push, so a header is never its own parent.
  for (size_t i = n; i-- > 0;) {
    if (!stack.empty()) parent[i] = stack.back();
    if (recs[i].section) {
      uint32_t kind = recs[i].section->first;
      if (kind == 1 || kind == 2) stack.push_back(i);
      else if (kind == 3 && !stack.empty()) stack.pop_back();
    }
  }
  std::vector<bool> own(n), visible(n);
  for (size_t i = 0; i < n; ++i) {
    // Flag bit 0x02 means hidden. An entry in `visibility` with the same index replaces that
    // state, and the first match wins.
    own[i] = !(recs[i].flags & 0x02);
    for (const auto& v : visibility)
      if (v.index == i) {
        own[i] = v.visible;
        break;
      }
  }
  // A layer shows only if it and every group around it are on; the walk stops at the first one
  // that is off.
  for (size_t i = 0; i < n; ++i) {
    bool v = own[i];
    // Parents lie above (higher index), so the chain ends.
    for (auto p = parent[i]; v && p; p = parent[*p]) v = own[*p];
    visible[i] = v;
  }
  auto has_key = [](const LayerRecord& r, std::initializer_list<std::string_view> keys) {
    for (const auto& k : r.keys)
      for (auto want : keys)
        if (k == want) return true;
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    if (!visible[i]) continue;
    const LayerRecord& r = recs[i];
    if (r.section && r.section->first == 3) continue;
    if (r.section && (r.section->first == 1 || r.section->first == 2)) {
      std::string key = r.section->second.value_or(r.blend);
      // Members are drawn straight onto the canvas with no separate group surface, so a group is
      // accepted only if it passes through or is normal, fully opaque and unmasked.
      if ((key != "pass" && key != "norm") || r.opacity != 255 || r.mask)
        return std::unexpected(std::string("layer group with its own blend mode, opacity or mask"));
      continue;
    }
    if (r.blend != "norm" && r.blend != "mul ") {
      std::string k = support::lossy_utf8(r.blend);
      while (!k.empty() && std::isspace(static_cast<unsigned char>(k.back()))) k.pop_back();
      while (!k.empty() && std::isspace(static_cast<unsigned char>(k.front()))) k.erase(k.begin());
      return std::unexpected("blend mode '" + k + "'");
    }
    for (const auto& k : r.keys)
      if (std::find(kAdjustmentKeys.begin(), kAdjustmentKeys.end(), k) != kAdjustmentKeys.end())
        return std::unexpected(std::string("adjustment or fill layer"));
    if (has_key(r, {"lrFX", "lfx2", "lmfx"})) return std::unexpected(std::string("layer effects"));
    if (has_key(r, {"vmsk", "vsms"})) return std::unexpected(std::string("vector mask"));
  }

  const size_t px = static_cast<size_t>(w) * h;
  // The canvas keeps the file's plane form, so 255 is white, or no ink for CMYK. It starts fully
  // transparent, and a layer's first visible pixel replaces this colour entirely.
  std::vector<std::vector<uint8_t>> canvas(base, std::vector<uint8_t>(px, 255));
  std::vector<uint8_t> canvas_alpha(px, 0), layer_alpha(px), clip_base;
  bool has_clip = false;
  for (size_t i = 0; i < n; ++i) {
    const LayerRecord& r = recs[i];
    if (r.section) continue;
    const bool is_base = r.clipping == 0;
    // A clipped layer needs the base beneath it. Hiding a base clears `has_clip`, so the layers
    // clipped to it vanish too, while hiding a clipped layer leaves the base in force for the next
    // one.
    if (!visible[i] || (!is_base && !has_clip)) {
      if (is_base) has_clip = false;
      continue;
    }
    const int64_t top = r.rect[0], left = r.rect[1];
    // The subtraction is done in 64 bits because two 32-bit edges can differ by more than 32
    // signed bits hold. A reversed rectangle clamps to zero size and draws nothing.
    const uint32_t lw = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{r.rect[3]} - r.rect[1], 0, UINT32_MAX));
    const uint32_t lh = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{r.rect[2]} - r.rect[0], 0, UINT32_MAX));
    uint32_t mw = 0, mh = 0;
    if (r.mask) {
      mw = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{r.mask->rect[3]} - r.mask->rect[1], 0, UINT32_MAX));
      mh = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{r.mask->rect[2]} - r.mask->rect[0], 0, UINT32_MAX));
    }
    // Layer and mask sizes come from the file independently of the canvas, so they are limited
    // separately before `layer_channel` reserves memory for them.
    if (raster_too_large("", lw, lh) || raster_too_large("", mw, mh)) return std::unexpected(std::string("truncated PSD channel data"));
    std::vector<std::vector<uint8_t>> colour(base);
    std::vector<uint8_t> transparency, mask_plane;
    uint64_t at = r.data_at;
    // Id 0 and up are colours, -1 is transparency and -2 the mask, which has its own size.
    // Channels that are not wanted still advance `at`, or the following ones would be read from
    // the wrong place.
    for (const auto& [id, len] : r.channels) {
      const bool is_mask = id == -2;
      const uint32_t cw = is_mask ? mw : lw, chh = is_mask ? mh : lh;
      const bool wanted = (id >= 0 && static_cast<uint32_t>(id) < base) || id == -1 || (is_mask && r.mask);
      if (wanted && cw && chh) {
        auto plane = layer_channel(bytes, at, len, cw, chh, bps);
        if (!plane) return std::unexpected(plane.error());
        if (id == -1) transparency = std::move(*plane);
        else if (is_mask) mask_plane = std::move(*plane);
        else colour[static_cast<size_t>(id)] = std::move(*plane);
      }
      at += len;
    }
    // Layer and fill opacity multiply: 128 and 128 give 128 * 128 / 255 = 64.
    const uint32_t eff = uint32_t{r.opacity} * r.fill_opacity / 255;
    // The layer's pixels that lie on the canvas: (canvas index, layer index, canvas x, canvas y).
    auto on_canvas = [&](auto&& fn) {
      const int64_t y0 = std::max<int64_t>(0, -top), y1 = std::min<int64_t>(lh, int64_t{h} - top);
      const int64_t x0 = std::max<int64_t>(0, -left), x1 = std::min<int64_t>(lw, int64_t{w} - left);
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
          fn(static_cast<size_t>(top + y) * w + static_cast<size_t>(left + x), static_cast<size_t>(y) * lw + static_cast<size_t>(x),
             left + x, top + y);
    };
    // The buffer is reused between layers, so pixels outside this layer would otherwise keep the
    // previous layer's alpha and spoil `clip_base`.
    std::fill(layer_alpha.begin(), layer_alpha.end(), 0);
    on_canvas([&](size_t ci, size_t li, int64_t cx, int64_t cy) {
        uint32_t a = transparency.empty() ? 255 : transparency[li];
        if (r.mask) {
          // Outside the mask's rectangle, or when the mask has no pixel data, its default value
          // applies to the pixel.
          uint32_t mv = r.mask->default_color;
          const auto& mr = r.mask->rect;
          if (!mask_plane.empty() && cy >= mr[0] && cy < mr[2] && cx >= mr[1] && cx < mr[3])
            mv = mask_plane[static_cast<size_t>(cy - mr[0]) * mw + static_cast<size_t>(cx - mr[1])];
          a = a * mv / 255;
        }
        layer_alpha[ci] = static_cast<uint8_t>(a * eff / 255);
    });
    if (is_base) {
      // The base's alpha is saved with its mask and opacity already applied. Layers clipped to it
      // are scaled by that value: alpha 128 over a base of 128 leaves 64.
      clip_base = layer_alpha;
      has_clip = true;
    } else {
      for (size_t p = 0; p < px; ++p) layer_alpha[p] = static_cast<uint8_t>(uint32_t{layer_alpha[p]} * clip_base[p] / 255);
    }
    const bool multiply = r.blend == "mul ";
    on_canvas([&](size_t ci, size_t li, int64_t, int64_t) {
        const uint32_t a = layer_alpha[ci];
        if (!a) return;
        const uint32_t da = canvas_alpha[ci];
        // Resulting alpha scaled by 255, to keep precision until the final division. Since `a` is
        // at least 1 here, `oa` is at least 255 and the division below cannot be by zero.
        const uint32_t oa = a * 255 + da * (255 - a);
        for (uint32_t c = 0; c < base; ++c) {
          uint32_t s = colour[c].empty() ? 255 : colour[c][li];
          const uint32_t d = canvas[c][ci];
          // Multiply counts only as far as the canvas is already covered: with `da` 0 the source
          // stays as it is, with `da` 255 it becomes s * d / 255, so 128 over 128 gives 64.
          if (multiply) s = ((255 - da) * s + da * (s * d / 255) + 127) / 255;
          // Source-over with colours that are not premultiplied, rounded to nearest. For a = 128,
          // da = 255, s = 0 and d = 255: oa = 32640 + 32385 = 65025, and the colour is (8258175 +
          // 32512) / 65025 = 127.
          canvas[c][ci] = static_cast<uint8_t>((s * a * 255 + d * da * (255 - a) + oa / 2) / oa);
        }
        // Written after the colour loop, although `da` was copied earlier, so colour and alpha of
        // the pixel are both computed from the same old coverage.
        canvas_alpha[ci] = static_cast<uint8_t>((oa + 127) / 255);
    });
  }
  Rgba out = planes_to_rgba(w, h, base, canvas, canvas_alpha, icc);
  out.has_alpha = true;
  return out;
}

}  // namespace images
