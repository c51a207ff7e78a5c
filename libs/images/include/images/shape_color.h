// The colour provider of a DOCX write: CMYK swatches (tints, tint chains, gradient stops mixed in
// ink space) turned into sRGB through the document's CMYK profile, for shapes, text, frames,
// table cells and the rasteriser alike.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raster/colors.h"
#include "raster/renderer.h"
#include "udm/document.h"

namespace images {

class IccShapeColors : public raster::ShapeColors {
 public:
  using Cmyk = std::array<double, 4>;  // percentages
  // CMYK percentages to sRGB bytes through the profile; none when the transform fails.
  using Profile = std::function<std::optional<udm::Rgb>(const Cmyk&)>;

  IccShapeColors(Profile profile, std::map<std::string, udm::Swatch, std::less<>> swatches);

  std::optional<udm::Rgb> fill(const udm::VectorShape& shape) const override;
  std::optional<udm::Rgb> stroke(const udm::VectorShape& shape) const override;
  std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill& gradient, size_t a, size_t b,
                                                    double f) const override;
  std::optional<udm::Rgb> swatch(std::string_view id) const override;

  // The CMYK of a swatch, tint swatches followed to their base (at most four deep).
  std::optional<Cmyk> swatch_cmyk(std::string_view id, int depth = 0) const;
  // The swatch with a tint (0 <= tint < 100 applies) in sRGB.
  std::optional<udm::Rgb> swatch_tint_rgb(std::string_view id, std::optional<double> tint_pct) const;
  // The `over` ink laid with strength `a` (0..1) on the `under` ink, each a swatch with a tint.
  std::optional<udm::Rgb> ink_mix_rgb(const std::pair<std::string, std::optional<double>>& under,
                                      const std::pair<std::string, std::optional<double>>& over, double a) const;
  // Four ink amounts to sRGB through the profile, near blacks running straight to black.
  udm::Rgb ink_to_rgb(const Cmyk& cmyk) const;
  // The ink amounts of a swatch: its CMYK, else its RGB split into inks; a tint (0 <= t < 100)
  // scales them.
  std::optional<Cmyk> swatch_ink_pct(std::string_view id, std::optional<double> tint_pct) const;
  // Colours that reached the profile step.
  uint64_t conversions() const { return conversions_.load(std::memory_order_relaxed); }

  // RGB of a colour written as hexadecimal digits ("#1A2B3C"); none for anything else.
  static std::optional<udm::Rgb> hex_rgb(std::string_view text);

 private:
  // sRGB of a CMYK value with the near-black rule, as f64 channels before rounding.
  std::array<double, 3> convert(const Cmyk& cmyk) const;

  Profile profile_;
  std::map<std::string, udm::Swatch, std::less<>> swatches_;
  mutable std::atomic<uint64_t> conversions_{0};
};

// The colours of one ink of a blend baked in ink space: every colour as the grey of that ink's
// amount (0 = C … 3 = K).
class InkChannelColors : public raster::ShapeColors {
 public:
  InkChannelColors(std::shared_ptr<const IccShapeColors> colors, size_t channel) : colors_(std::move(colors)), channel_(channel) {}
  std::optional<udm::Rgb> fill(const udm::VectorShape& shape) const override;
  std::optional<udm::Rgb> stroke(const udm::VectorShape& shape) const override;
  std::optional<std::array<double, 3>> gradient_mix(const udm::GradientFill& gradient, size_t a, size_t b,
                                                    double f) const override;

 private:
  std::optional<udm::Rgb> grey(const std::optional<IccShapeColors::Cmyk>& amounts) const;
  std::shared_ptr<const IccShapeColors> colors_;
  size_t channel_;
};

// The ink space of the document's colours: one provider per ink and the profile's conversion.
raster::InkSpace ink_space_channels(std::shared_ptr<const IccShapeColors> colors);
// Whether every fill, stroke and gradient stop of the shapes resolves to ink amounts.
bool ink_space_resolves(const IccShapeColors& colors, const std::vector<const udm::VectorShape*>& shapes);

// The provider's answers where the writers hold an optional provider.
std::optional<std::array<uint8_t, 3>> swatch_tint_rgb(const IccShapeColors& colors, std::string_view swatch,
                                                      std::optional<double> tint_pct);
std::optional<std::array<uint8_t, 3>> ink_mix_rgb(const IccShapeColors& colors,
                                                  const std::pair<std::string, std::optional<double>>& frame_fill,
                                                  const std::pair<std::string, std::optional<double>>& ink, double a);

}  // namespace images
