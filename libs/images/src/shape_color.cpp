// The colour provider of a DOCX write.
#include "images/shape_color.h"

#include <algorithm>
#include <cmath>

#include "support/numbers.h"

namespace images {

// Turns swatch ids into CMYK percentages from 0 to 100, and those into RGB for shape fills,
// strokes, gradients and mixed inks. Tints and mixes are applied to the ink amounts first, and the
// colour conversion runs last on the result. A second provider instead shows one ink channel as a
// grey level, so a drawing can be handled ink by ink and joined into RGB afterwards. An id that
// does not resolve gives an empty optional, which callers pass on rather than replacing it with a
// colour.
IccShapeColors::IccShapeColors(Profile profile, std::map<std::string, udm::Swatch, std::less<>> swatches)
    : profile_(std::move(profile)), swatches_(std::move(swatches)) {}

// A swatch with a base takes the base's inks scaled by its own first value, so tints of tints
// multiply: 50 over a base of 0, 80, 40, 0 gives 0, 40, 20, 0. The depth limit also ends a chain
// of bases that loops back on itself.
std::optional<IccShapeColors::Cmyk> IccShapeColors::swatch_cmyk(std::string_view id, int depth) const {
  auto it = swatches_.find(id);
  if (it == swatches_.end()) return std::nullopt;
  const udm::Swatch& s = it->second;
  if (s.base) {
    if (s.values.empty() || depth > 3) return std::nullopt;
    auto base = swatch_cmyk(*s.base, depth + 1);
    if (!base) return std::nullopt;
    for (double& v : *base) v *= s.values[0] / 100;
    return base;
  }
  if (s.values.size() != 4) return std::nullopt;
  return Cmyk{s.values[0], s.values[1], s.values[2], s.values[3]};
}

// The result is left unrounded and may lie outside 0 to 255, so callers that need bytes go through
// round_rgb.
std::array<double, 3> IccShapeColors::convert(const Cmyk& cmyk) const {
  conversions_.fetch_add(1, std::memory_order_relaxed);
  // Rich blacks print as black: K above 90 with little colour is converted at K 90 and darkened.
  const bool near_black = cmyk[3] > 90 && cmyk[0] + cmyk[1] + cmyk[2] <= 10;
  // K 95 with no other ink gives (100 - 95) / 10 = 0.5: the colour of K 90 at half brightness.
  // Just above K 90 the factor is close to 1, so there is no visible step, and the max keeps a K
  // over 100 from turning it negative.
  const double scale = near_black ? std::max(100 - cmyk[3], 0.0) / 10 : 1;
  Cmyk in = cmyk;
  if (near_black) in[3] = 90;
  // Full black needs no profile (which may then never be built).
  if (scale == 0) return {0, 0, 0};
  if (profile_)
    if (auto rgb = profile_(in)) return {(*rgb)[0] * scale, (*rgb)[1] * scale, (*rgb)[2] * scale};
  // Reached without a profile or when it gives no colour; it takes the original amounts, so
  // neither the K 90 substitute nor the darkening applies.
  udm::Rgb plain = udm::cmyk_to_rgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
  return {double(plain[0]), double(plain[1]), double(plain[2])};
}

namespace {

udm::Rgb round_rgb(const std::array<double, 3>& c) {
  udm::Rgb out;
  for (size_t i = 0; i < 3; ++i) out[i] = support::round_half_away<uint8_t>(std::clamp(c[i], 0.0, 255.0));
  return out;
}

// A tint outside 0 up to 100 is ignored and leaves the colour at full strength; 100 itself would
// change nothing.
IccShapeColors::Cmyk tinted(IccShapeColors::Cmyk c, std::optional<double> tint) {
  if (tint && *tint >= 0 && *tint < 100)
    for (double& v : c) v *= *tint / 100;
  return c;
}

}  // namespace

std::optional<udm::Rgb> IccShapeColors::swatch_tint_rgb(std::string_view id, std::optional<double> tint_pct) const {
  auto cmyk = swatch_cmyk(id);
  if (!cmyk) return std::nullopt;
  return round_rgb(convert(tinted(*cmyk, tint_pct)));
}

std::optional<udm::Rgb> IccShapeColors::fill(const udm::VectorShape& shape) const {
  // A gradient takes precedence over a plain fill, so a shape with both has no single colour here.
  if (shape.fill_gradient || !shape.fill) return std::nullopt;
  return swatch_tint_rgb(*shape.fill, shape.fill_tint);
}

std::optional<udm::Rgb> IccShapeColors::stroke(const udm::VectorShape& shape) const {
  if (!shape.stroke) return std::nullopt;
  return swatch_tint_rgb(*shape.stroke, shape.stroke_tint);
}

std::optional<std::array<double, 3>> IccShapeColors::gradient_mix(const udm::GradientFill& gradient, size_t a, size_t b,
                                                                  double f) const {
  if (a >= gradient.stops.size() || b >= gradient.stops.size()) return std::nullopt;
  auto ca = swatch_cmyk(gradient.stops[a].swatch), cb = swatch_cmyk(gradient.stops[b].swatch);
  if (!ca || !cb) return std::nullopt;
  Cmyk mixed;
  // Mixing happens between ink amounts, before conversion; f = 0 gives stop a and f = 1 gives stop
  // b.
  for (size_t i = 0; i < 4; ++i) mixed[i] = (*ca)[i] + ((*cb)[i] - (*ca)[i]) * f;
  return convert(mixed);
}

std::optional<udm::Rgb> IccShapeColors::swatch(std::string_view id) const { return swatch_tint_rgb(id, std::nullopt); }

std::optional<udm::Rgb> IccShapeColors::ink_mix_rgb(const std::pair<std::string, std::optional<double>>& under,
                                                    const std::pair<std::string, std::optional<double>>& over,
                                                    double a) const {
  auto u = swatch_cmyk(under.first), o = swatch_cmyk(over.first);
  if (!u || !o) return std::nullopt;
  Cmyk cu = tinted(*u, under.second), co = tinted(*o, over.second), mixed;
  // Each colour has its own tint applied before the mix: 40 under and 80 over at a = 0.25 gives
  // 50.
  for (size_t i = 0; i < 4; ++i) mixed[i] = cu[i] + (co[i] - cu[i]) * a;
  return round_rgb(convert(mixed));
}

// Digits are read as one number, so short forms are not doubled: "fff" gives 0, 15, 255. With
// eight digits the top byte is dropped.
std::optional<udm::Rgb> IccShapeColors::hex_rgb(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + uint64_t(d);
    // Checked after every digit, so v stays within 32 bits and the next multiplication by 16
    // cannot overflow.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return udm::Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::optional<std::array<uint8_t, 3>> swatch_tint_rgb(const IccShapeColors& colors, std::string_view swatch,
                                                      std::optional<double> tint_pct) {
  return colors.swatch_tint_rgb(swatch, tint_pct);
}

std::optional<std::array<uint8_t, 3>> ink_mix_rgb(const IccShapeColors& colors,
                                                  const std::pair<std::string, std::optional<double>>& frame_fill,
                                                  const std::pair<std::string, std::optional<double>>& ink, double a) {
  return colors.ink_mix_rgb(frame_fill, ink, a);
}

// ---- ink channels -------------------------------------------------------------------------------

udm::Rgb IccShapeColors::ink_to_rgb(const Cmyk& cmyk) const { return round_rgb(convert(cmyk)); }

// Unlike swatch_cmyk, this falls back to the swatch's own RGB value, moving the shared darkness
// into K: 128, 0, 0 becomes about 0, 100, 100, 49.8.
std::optional<IccShapeColors::Cmyk> IccShapeColors::swatch_ink_pct(std::string_view id, std::optional<double> tint_pct) const {
  std::optional<Cmyk> amounts = swatch_cmyk(id);
  if (!amounts) {
    auto it = swatches_.find(id);
    if (it == swatches_.end() || !it->second.rgb) return std::nullopt;
    const udm::Rgb& rgb = *it->second.rgb;
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double k = 1 - std::max({r, g, b});
    // Pure black would make the divisor 1 - k zero below.
    if (k >= 1) amounts = Cmyk{0, 0, 0, 100};
    else amounts = Cmyk{(1 - r - k) / (1 - k) * 100, (1 - g - k) / (1 - k) * 100, (1 - b - k) / (1 - k) * 100, k * 100};
  }
  if (tint_pct && *tint_pct >= 0 && *tint_pct < 100)
    for (double& v : *amounts) v *= *tint_pct / 100;
  return amounts;
}

// More ink is darker: 0 percent gives 255, 25 percent gives 191 and 100 percent gives 0.
std::optional<udm::Rgb> InkChannelColors::grey(const std::optional<IccShapeColors::Cmyk>& amounts) const {
  if (!amounts) return std::nullopt;
  const double v = std::clamp((*amounts)[channel_], 0.0, 100.0);
  const uint8_t g = uint8_t(std::min<long long>(support::round_half_away<long long>(255 * (1 - v / 100)), 255));
  return udm::Rgb{g, g, g};
}

std::optional<udm::Rgb> InkChannelColors::fill(const udm::VectorShape& shape) const {
  if (shape.fill_gradient || !shape.fill) return std::nullopt;
  return grey(colors_->swatch_ink_pct(*shape.fill, shape.fill_tint));
}

std::optional<udm::Rgb> InkChannelColors::stroke(const udm::VectorShape& shape) const {
  if (!shape.stroke) return std::nullopt;
  return grey(colors_->swatch_ink_pct(*shape.stroke, shape.stroke_tint));
}

std::optional<std::array<double, 3>> InkChannelColors::gradient_mix(const udm::GradientFill& gradient, size_t a, size_t b,
                                                                    double f) const {
  // Stops resolve through swatch_cmyk, so a swatch with only an RGB value gives no mix here,
  // though it works as a plain fill.
  if (a >= gradient.stops.size() || b >= gradient.stops.size()) return std::nullopt;
  const auto& sa = gradient.stops[a].swatch;
  const auto& sb = gradient.stops[b].swatch;
  auto ca = sa.empty() ? std::nullopt : colors_->swatch_cmyk(sa);
  auto cb = sb.empty() ? std::nullopt : colors_->swatch_cmyk(sb);
  if (!ca || !cb) return std::nullopt;
  const double v = std::clamp((*ca)[channel_] + ((*cb)[channel_] - (*ca)[channel_]) * f, 0.0, 100.0);
  const double g = 255 * (1 - v / 100);
  return std::array<double, 3>{g, g, g};
}

// The channel index follows the Cmyk order. Each provider and the to_rgb function are handed the
// shared pointer, and the lambda's copy keeps the colours alive as long as the function exists.
raster::InkSpace ink_space_channels(std::shared_ptr<const IccShapeColors> colors) {
  raster::InkSpace space;
  for (size_t c = 0; c < 4; ++c) space.channels[c] = std::make_shared<InkChannelColors>(colors, c);
  space.to_rgb = [colors](const std::array<double, 4>& ink) { return colors->ink_to_rgb(ink); };
  return space;
}

// Tells beforehand whether the channel providers can colour all the shapes; one unresolved swatch
// is enough for false, and an empty list gives true. Tints are left out because they never decide
// whether a swatch resolves.
bool ink_space_resolves(const IccShapeColors& colors, const std::vector<const udm::VectorShape*>& shapes) {
  for (const udm::VectorShape* s : shapes) {
    for (const std::optional<std::string>& swatch : {s->fill, s->stroke})
      if (swatch && !colors.swatch_ink_pct(*swatch, std::nullopt)) return false;
    // Stops are held to the stricter swatch_cmyk, matching what gradient_mix of the channel
    // provider can use.
    if (s->fill_gradient)
      for (const auto& stop : s->fill_gradient->stops)
        if (stop.swatch.empty() || !colors.swatch_cmyk(stop.swatch)) return false;
  }
  return true;
}

}  // namespace images
