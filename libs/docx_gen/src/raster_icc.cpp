// The document CMYK profile: loaded once per process, one perceptual 8-bit CMYK to sRGB
// transform shared by every thread.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>

#include "docx/raster.h"
#include "support/fs.h"
#include "support/numbers.h"

extern "C" const uint8_t qm_embedded_cmyk_icc[];
extern "C" const uint8_t qm_embedded_cmyk_icc_end[];

namespace docx {

struct IccTransform {
  cmsContext context = nullptr;
  cmsHTRANSFORM transform = nullptr;
  std::string log;  // the engine's last error text, filled through the context
  ~IccTransform() {
    if (transform) cmsDeleteTransform(transform);
    if (context) cmsDeleteContext(context);
  }
};

namespace {

void log_error(cmsContext context, cmsUInt32Number code, const char* text) {
  auto* t = static_cast<IccTransform*>(cmsGetContextUserData(context));
  if (t) t->log = "code " + support::format_uint(code) + ": " + (text ? text : "");
}

}  // namespace

std::span<const uint8_t> embedded_cmyk_icc() {
  return {qm_embedded_cmyk_icc, static_cast<size_t>(qm_embedded_cmyk_icc_end - qm_embedded_cmyk_icc)};
}

bool CmykIcc::convert(const uint8_t* cmyk, uint8_t* rgb, size_t n) const {
  if (!transform || !transform->transform) return false;
  // The engine counts pixels in 32 bits: long buffers go in slices.
  constexpr size_t kSlice = size_t{1} << 24;
  for (size_t at = 0; at < n; at += kSlice) {
    size_t len = std::min(kSlice, n - at);
    cmsDoTransform(transform->transform, cmyk + at * 4, rgb + at * 3, static_cast<cmsUInt32Number>(len));
  }
  return true;
}

std::optional<std::array<uint8_t, 3>> CmykIcc::cmyk_pct_to_rgb(double c, double m, double y, double k) const {
  uint8_t in[4];
  double v[4] = {c, m, y, k};
  for (int i = 0; i < 4; ++i) {
    double p = std::isnan(v[i]) ? 0 : std::clamp(v[i], 0.0, 100.0);
    in[i] = support::round_half_away<uint8_t>(p * 2.55);
  }
  std::array<uint8_t, 3> out{};
  if (!convert(in, out.data(), 1)) return std::nullopt;
  return out;
}

std::expected<CmykIcc, std::string> load_cmyk_icc_bytes(std::span<const uint8_t> bytes, std::string_view label) {
  auto t = std::make_shared<IccTransform>();
  t->context = cmsCreateContext(nullptr, t.get());
  if (!t->context) return std::unexpected(std::string(label) + ": not a usable ICC profile (no colour context)");
  cmsSetLogErrorHandlerTHR(t->context, log_error);
  cmsHPROFILE source = bytes.size() <= std::numeric_limits<cmsUInt32Number>::max()
                           ? cmsOpenProfileFromMemTHR(t->context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))
                           : nullptr;
  if (!source)
    return std::unexpected(std::string(label) + ": not a usable ICC profile (" +
                           (t->log.empty() ? std::string("unreadable profile") : t->log) + ")");
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(t->context);
  if (cmsGetColorSpace(source) == cmsSigCmykData)
    t->transform = cmsCreateTransformTHR(t->context, source, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOCACHE);
  else
    t->log = "the profile's colour space is not CMYK";
  cmsCloseProfile(source);
  if (srgb) cmsCloseProfile(srgb);
  if (!t->transform)
    return std::unexpected(std::string(label) + ": cannot build CMYK to sRGB transform (" +
                           (t->log.empty() ? std::string("no transform") : t->log) + ")");
  return CmykIcc{std::move(t), std::string(label)};
}

std::expected<CmykIcc, std::string> load_cmyk_icc(const std::filesystem::path& path) {
  std::string shown = path.string();
  auto bytes = support::read_file(path);
  if (!bytes) return std::unexpected(shown + ": " + support::error_text(bytes.error()));
  return load_cmyk_icc_bytes(*bytes, shown);
}

std::expected<CmykIcc, std::string> find_cmyk_icc(const std::optional<std::string>& override_path) {
  if (override_path && !override_path->empty()) {
    auto icc = load_cmyk_icc(*override_path);
    if (!icc) return std::unexpected(icc.error() + " (from " + std::string(kCmykIccEnv) + ")");
    return icc;
  }
  return load_cmyk_icc_bytes(embedded_cmyk_icc(), kEmbeddedCmykIccLabel);
}

const std::expected<CmykIcc, std::string>& cmyk_icc_default() {
  static const std::expected<CmykIcc, std::string> profile = [] {
    std::optional<std::string> value;
    if (const char* v = std::getenv(std::string(kCmykIccEnv).c_str())) value = v;
    return find_cmyk_icc(value);
  }();
  return profile;
}

}  // namespace docx
