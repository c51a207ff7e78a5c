// The document CMYK profile: the embedded default, an override, and the colours converted
// through it remembered between processes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace images {

// ---- CMYK profile -----------------------------------------------------------------------------

enum class CmykConversion { Icc, Simple };

struct IccTransform;  // the colour engine's transform with its context

// One usable CMYK profile: its perceptual 8-bit CMYK (0 no ink .. 255 full ink) to sRGB
// transform, shareable between threads, and its label.
struct CmykIcc {
  std::shared_ptr<const IccTransform> transform;
  std::string path;
  // Converts n pixels of 4 bytes into n pixels of 3 bytes.
  bool convert(const uint8_t* cmyk, uint8_t* rgb, size_t n) const;
  // One colour, remembered: a document has few distinct colours, converted many times.
  std::optional<std::array<uint8_t, 3>> cmyk_pct_to_rgb(double c, double m, double y, double k) const;
  // Writes the colour file with the colours converted since it was read, or, when there was no
  // colour file to read, with what was converted if anything: the next process then knows it
  // need not build the transform ahead. False when nothing was written (no colour file path,
  // nothing new, or the write failed).
  bool store_colors() const;
  // Whether the engine's transform exists yet (the embedded profile builds it on first need).
  bool transform_built() const;
  // Builds the transform ahead of need when no colour file was read (a first run), so that a
  // background thread can take the cost.
  void warm_up() const;
};

inline constexpr std::string_view kCmykIccEnv = "ORVANEL_CMYK_ICC";
inline constexpr std::string_view kEmbeddedCmykIccLabel = "Japan Color 2011 Coated (embedded)";
// The default profile's bytes, compiled into the program unaltered.
std::span<const uint8_t> embedded_cmyk_icc();

std::expected<CmykIcc, std::string> load_cmyk_icc_bytes(std::span<const uint8_t> bytes, std::string_view label);
std::expected<CmykIcc, std::string> load_cmyk_icc(const std::filesystem::path& path);
// The embedded profile. Building its transform costs tens of milliseconds, so it is built only
// when a colour is not in `color_file` (read now, rewritten by store_colors), which holds the
// colours earlier processes converted through this profile with this colour engine.
CmykIcc embedded_cmyk_profile(const std::optional<std::filesystem::path>& color_file);
// The override when given and not empty (its failure does not fall back), else the embedded one
// with the user's colour file (cmyk-colors.bin in the user's cache folder).
std::expected<CmykIcc, std::string> find_cmyk_icc(const std::optional<std::string>& override_path);
// The process-wide profile, decided once from ORVANEL_CMYK_ICC.
const std::expected<CmykIcc, std::string>& cmyk_icc_default();

}  // namespace images
