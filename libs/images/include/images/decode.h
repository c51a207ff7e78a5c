// In-process decoding of placed graphics: the raster type, the PNG, JPEG, TIFF and PSD
// decoders, the raster operations, the encoders and the in-process converter.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "images/convert.h"
#include "images/icc.h"

namespace images {

// ---- rasters ------------------------------------------------------------------------------------

// A decoded raster: 8-bit straight-alpha RGBA rows from the top.
struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;
  bool has_alpha = false;
  std::optional<CmykConversion> cmyk;
};

// Rasters above these are refused before any pixel buffer is allocated.
inline constexpr uint64_t kMaxRasterPixels = uint64_t{1} << 28;
inline constexpr uint32_t kMaxRasterSide = 300000;
// The refusal text of a raster of w × h pixels, or none when it fits.
std::optional<std::string> raster_too_large(std::string_view what, uint64_t w, uint64_t h);

std::expected<Rgba, ConvertError> decode_tiff(std::span<const uint8_t> bytes);
std::expected<Rgba, std::string> decode_png(std::span<const uint8_t> bytes);
std::expected<Rgba, std::string> decode_jpeg(std::span<const uint8_t> bytes);
Rgba crop_rgba(const Rgba& raster, const std::array<double, 4>& fractions);
Rgba downscale(const Rgba& raster, uint32_t max_w, uint32_t max_h);
std::vector<uint8_t> to_8bit(std::span<const uint8_t> samples, size_t bytes_per_sample);
std::array<uint8_t, 3> cmyk8_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k);
// "builtin backend: unsupported {what}"
ConvertError unsupported(std::string_view what);

// ---- PSD ----------------------------------------------------------------------------------------

std::expected<Rgba, ConvertError> decode_psd(std::span<const uint8_t> bytes, const CmykIcc* icc);
// The visible layers composited again; a reason text when that cannot be done exactly.
std::expected<Rgba, std::string> decode_psd_layers(std::span<const uint8_t> bytes, const CmykIcc* icc,
                                                   const std::vector<udm::LayerVisibility>& layers);

struct MonotoneInk {
  enum class Space { Cmyk, Lab };
  Space space = Space::Cmyk;
  std::array<double, 4> values{};  // C, M, Y, K percent, or L*, a*, b*
};
struct Monotone {
  MonotoneInk ink;
  std::vector<std::pair<double, double>> curve;  // (input %, output %)
  static std::expected<Monotone, ConvertError> parse(std::span<const uint8_t> bytes);
  std::array<double, 256> tints() const;
  Rgba to_rgba(uint32_t w, uint32_t h, std::span<const uint8_t> grey, std::span<const uint8_t> alpha,
               const CmykIcc* icc) const;
};
std::vector<double> natural_spline(const std::vector<std::pair<double, double>>& points);
double spline_at(const std::vector<std::pair<double, double>>& points, const std::vector<double>& m, double x);
// `planes` hold the colour planes as stored (CMYK inverted); `alpha` may be empty.
Rgba planes_to_rgba(uint32_t w, uint32_t h, uint32_t base, const std::vector<std::vector<uint8_t>>& planes,
                    std::span<const uint8_t> alpha, const CmykIcc* icc);
// Unpacks one PackBits row of `expected` bytes onto `out`.
std::expected<void, std::string> packbits(std::span<const uint8_t> src, size_t expected, std::vector<uint8_t>& out);

// ---- entry points -------------------------------------------------------------------------------

bool is_psd(std::span<const uint8_t> bytes);
bool is_tiff(std::span<const uint8_t> bytes);
bool is_jpeg_or_png(std::span<const uint8_t> bytes);
std::expected<Rgba, ConvertError> decode(std::span<const uint8_t> bytes);
std::expected<Rgba, ConvertError> decode_with(std::span<const uint8_t> bytes, const CmykIcc* icc);
std::expected<Rgba, std::string> decode_any(std::span<const uint8_t> bytes);

// ---- encoders -----------------------------------------------------------------------------------

// 8-bit RGBA PNG whose bytes depend only on the pixels.
std::expected<std::vector<uint8_t>, std::string> encode_png_rgba(std::span<const uint8_t> rgba, uint32_t w,
                                                                 uint32_t h);
// RGB at quality 90 without chroma subsampling; alpha dropped.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgb(std::span<const uint8_t> rgba, uint32_t w,
                                                                 uint32_t h);

// ---- the in-process converter -------------------------------------------------------------------

class BuiltinConverter final : public ImageConverter {
 public:
  BuiltinConverter() = default;
  static BuiltinConverter with_simple_cmyk();
  std::string_view name() const override { return "builtin"; }
  bool available() const override { return true; }
  bool handles(const std::filesystem::path& path) const override;
  std::expected<Converted, ConvertError> convert(const convert::ConvertRequest& request) const override;
  std::vector<ConversionNote> conversion_notes() const override;
  void replay_notes(std::string_view converter, const std::vector<ConversionNote>& notes,
                    const std::vector<std::string>& fallbacks) const override;

  bool simple_cmyk = false;

 private:
  struct Notes {
    std::mutex lock;
    std::vector<ConversionNote> list;
  };
  void note(std::string code, std::string message) const;
  std::shared_ptr<Notes> notes_ = std::make_shared<Notes>();
};

}  // namespace images
