// The document CMYK profile: loaded once per process, one perceptual 8-bit CMYK to sRGB
// transform shared by every thread. The embedded profile's transform is built on first need and
// the colours it converts one by one are remembered across processes in a small colour file.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "images/icc.h"
#include "images/image_cache.h"
#include "support/fs.h"
#include "support/numbers.h"

#ifndef QM_CMYK_ICC_HASH
#define QM_CMYK_ICC_HASH "unknown"
#endif

extern "C" const uint8_t qm_embedded_cmyk_icc[];
extern "C" const uint8_t qm_embedded_cmyk_icc_end[];

namespace images {

using Rgb3 = std::array<uint8_t, 3>;

struct IccTransform {
  // Built on first need from `lazy_source` when that is set, else when the profile is loaded.
  mutable std::once_flag built;
  std::span<const uint8_t> lazy_source;
  mutable cmsContext context = nullptr;
  mutable cmsHTRANSFORM transform = nullptr;
  mutable std::string log;  // the engine's last error text, filled through the context

  // Single colours converted, by their four ink bytes; those added since the colour file was read.
  mutable std::mutex colors_mutex;
  mutable std::unordered_map<uint32_t, Rgb3> colors;
  mutable size_t colors_added = 0;
  std::optional<std::filesystem::path> color_file;
  // The colour file was read whole (however few colours it holds), or written by this process.
  mutable bool colors_known = false;

  ~IccTransform() {
    if (transform) cmsDeleteTransform(transform);
    if (context) cmsDeleteContext(context);
  }
};

namespace {

void log_error(cmsContext context, cmsUInt32Number code, const char* text) {
  auto* t = static_cast<const IccTransform*>(cmsGetContextUserData(context));
  if (t) t->log = "code " + support::format_uint(code) + ": " + (text ? text : "");
}

// Builds the transform of `t` from the profile bytes; on failure the reason is in the error.
std::expected<void, std::string> build_transform(const IccTransform& t, std::span<const uint8_t> bytes) {
  t.context = cmsCreateContext(nullptr, const_cast<IccTransform*>(&t));
  if (!t.context) return std::unexpected(std::string("not a usable ICC profile (no colour context)"));
  cmsSetLogErrorHandlerTHR(t.context, log_error);
  cmsHPROFILE source = bytes.size() <= std::numeric_limits<cmsUInt32Number>::max()
                           ? cmsOpenProfileFromMemTHR(t.context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))
                           : nullptr;
  if (!source)
    return std::unexpected("not a usable ICC profile (" + (t.log.empty() ? std::string("unreadable profile") : t.log) + ")");
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(t.context);
  if (cmsGetColorSpace(source) == cmsSigCmykData)
    t.transform = cmsCreateTransformTHR(t.context, source, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                        cmsFLAGS_NOCACHE);
  else
    t.log = "the profile's colour space is not CMYK";
  cmsCloseProfile(source);
  if (srgb) cmsCloseProfile(srgb);
  if (!t.transform)
    return std::unexpected("cannot build CMYK to sRGB transform (" + (t.log.empty() ? std::string("no transform") : t.log) +
                           ")");
  return {};
}

const IccTransform* ready(const std::shared_ptr<const IccTransform>& t) {
  if (!t) return nullptr;
  std::call_once(t->built, [&] {
    if (!t->lazy_source.empty()) (void)build_transform(*t, t->lazy_source);
  });
  return t->transform ? t.get() : nullptr;
}

// The colour file: a magic line, the key of the profile and engine the colours came from, then
// seven bytes a colour (C, M, Y, K, R, G, B).
constexpr std::string_view kColorMagic = "QMCMYK1\n";
constexpr size_t kColorHead = 16, kMaxColors = size_t{1} << 16;

uint64_t color_key() {
  const std::string engine = support::format_int(cmsGetEncodedCMMversion());
  std::string_view parts[] = {engine, QM_CMYK_ICC_HASH, "perceptual 8-bit CMYK to sRGB"};
  return image_cache::fnv(parts);
}

void read_colors(IccTransform& t) {
  auto bytes = support::read_file(*t.color_file, kColorHead + 7 * kMaxColors);
  if (!bytes || bytes->size() < kColorHead || (bytes->size() - kColorHead) % 7 != 0 ||
      std::memcmp(bytes->data(), kColorMagic.data(), kColorMagic.size()) != 0)
    return;
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key |= uint64_t{(*bytes)[8 + i]} << (8 * i);
  if (key != color_key()) return;
  t.colors_known = true;
  for (size_t at = kColorHead; at < bytes->size(); at += 7) {
    const uint8_t* e = bytes->data() + at;
    t.colors.emplace(uint32_t{e[0]} << 24 | uint32_t{e[1]} << 16 | uint32_t{e[2]} << 8 | e[3], Rgb3{e[4], e[5], e[6]});
  }
}

}  // namespace

std::span<const uint8_t> embedded_cmyk_icc() {
  return {qm_embedded_cmyk_icc, static_cast<size_t>(qm_embedded_cmyk_icc_end - qm_embedded_cmyk_icc)};
}

bool CmykIcc::convert(const uint8_t* cmyk, uint8_t* rgb, size_t n) const {
  const IccTransform* t = ready(transform);
  if (!t) return false;
  // The engine counts pixels in 32 bits: long buffers go in slices.
  constexpr size_t kSlice = size_t{1} << 24;
  for (size_t at = 0; at < n; at += kSlice) {
    size_t len = std::min(kSlice, n - at);
    cmsDoTransform(t->transform, cmyk + at * 4, rgb + at * 3, static_cast<cmsUInt32Number>(len));
  }
  return true;
}

std::optional<std::array<uint8_t, 3>> CmykIcc::cmyk_pct_to_rgb(double c, double m, double y, double k) const {
  if (!transform) return std::nullopt;
  uint8_t in[4];
  double v[4] = {c, m, y, k};
  for (int i = 0; i < 4; ++i) {
    double p = std::isnan(v[i]) ? 0 : std::clamp(v[i], 0.0, 100.0);
    in[i] = support::round_half_away<uint8_t>(p * 2.55);
  }
  const uint32_t key = uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
  {
    std::lock_guard lock(transform->colors_mutex);
    if (auto it = transform->colors.find(key); it != transform->colors.end()) return it->second;
  }
  Rgb3 out{};
  if (!convert(in, out.data(), 1)) return std::nullopt;
  std::lock_guard lock(transform->colors_mutex);
  if (transform->colors.size() < kMaxColors && transform->colors.emplace(key, out).second) ++transform->colors_added;
  return out;
}

bool CmykIcc::store_colors() const {
  if (!transform || !transform->color_file) return false;
  std::vector<uint8_t> bytes(kColorMagic.begin(), kColorMagic.end());
  {
    std::lock_guard lock(transform->colors_mutex);
    // A first run that met no colour to convert writes an empty file too, whether or not its
    // transform was built ahead in time: otherwise every later process would build it again
    // (a short conversion ends before the transform is ready, and waits for it at the end).
    if (transform->colors_added == 0 && transform->colors_known) return false;
    const uint64_t key = color_key();
    for (size_t i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(key >> (8 * i)));
    for (const auto& [cmyk, rgb] : transform->colors) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(cmyk >> shift));
      bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    }
    transform->colors_added = 0;
    transform->colors_known = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(transform->color_file->parent_path(), ec);
  return support::write_file_atomic(*transform->color_file, bytes).has_value();
}

bool CmykIcc::transform_built() const { return transform && transform->transform; }

void CmykIcc::warm_up() const {
  if (!transform) return;
  {
    std::lock_guard lock(transform->colors_mutex);
    if (transform->colors_known || !transform->colors.empty()) return;
  }
  (void)ready(transform);
}

std::expected<CmykIcc, std::string> load_cmyk_icc_bytes(std::span<const uint8_t> bytes, std::string_view label) {
  auto t = std::make_shared<IccTransform>();
  std::call_once(t->built, [] {});
  if (auto built = build_transform(*t, bytes); !built) return std::unexpected(std::string(label) + ": " + built.error());
  return CmykIcc{std::move(t), std::string(label)};
}

CmykIcc embedded_cmyk_profile(const std::optional<std::filesystem::path>& color_file) {
  auto t = std::make_shared<IccTransform>();
  t->lazy_source = embedded_cmyk_icc();
  t->color_file = color_file;
  if (color_file) read_colors(*t);
  return CmykIcc{std::move(t), std::string(kEmbeddedCmykIccLabel)};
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
  auto dir = support::user_cache_dir();
  return embedded_cmyk_profile(dir ? std::optional(*dir / "cmyk-colors.bin") : std::nullopt);
}

const std::expected<CmykIcc, std::string>& cmyk_icc_default() {
  static const std::expected<CmykIcc, std::string> profile = [] {
    std::optional<std::string> value;
    if (const char* v = std::getenv(std::string(kCmykIccEnv).c_str())) value = v;
    return find_cmyk_icc(value);
  }();
  return profile;
}

}  // namespace images
