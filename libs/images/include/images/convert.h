// Image converters: the interface the media registry calls, the chain that tries several in
// order, the external programs (ImageMagick, sips) and the standard chains.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "udm/shape.h"

namespace images {

enum class ImageFormat { Png, Jpeg };
std::string_view ext(ImageFormat f);
std::string_view content_type(ImageFormat f);

// The colour a bitmap or greyscale graphic is painted with: entry g of `lut` is the colour of
// grey value g.
struct Ink {
  bool bitmap = false;
  std::array<std::array<uint8_t, 3>, 256> lut{};
  bool operator==(const Ink&) const = default;
  // The text that keeps painted graphics apart in cache keys.
  std::string tag() const;
};

namespace convert {
// One conversion: the converter reads `path` itself.
struct ConvertRequest {
  const std::filesystem::path& path;
  std::optional<std::pair<uint32_t, uint32_t>> max_px;  // width, height ceiling
  const std::vector<udm::LayerVisibility>& layers;
  const Ink* ink = nullptr;
  std::optional<std::array<double, 4>> crop;  // left, top, right, bottom fractions
};
}  // namespace convert

struct Converted {
  std::vector<uint8_t> bytes;
  ImageFormat format = ImageFormat::Png;
  uint32_t width = 0, height = 0;
  bool cropped = false;
};

struct ConvertError {
  enum class Kind { Unavailable, Failed };
  Kind kind = Kind::Failed;
  std::string text;
  static ConvertError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
  static ConvertError failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  // "no image converter available: {m}" / "conversion failed: {m}"
  std::string display() const;
};

using ConversionNote = std::pair<std::string, std::string>;              // code, message
using NamedNote = std::tuple<std::string, std::string, std::string>;      // converter, code, message

class ImageConverter {
 public:
  virtual ~ImageConverter() = default;
  virtual std::string_view name() const = 0;
  virtual bool available() const = 0;
  virtual bool handles(const std::filesystem::path& path) const { return true; }
  virtual std::expected<Converted, ConvertError> convert(const convert::ConvertRequest& request) const = 0;
  virtual std::vector<std::string> fallback_notes() const { return {}; }
  virtual std::vector<ConversionNote> conversion_notes() const { return {}; }
  virtual std::vector<NamedNote> named_notes() const;
  virtual void replay_notes(std::string_view converter, const std::vector<ConversionNote>& notes,
                            const std::vector<std::string>& fallbacks) const {}
};

// Tries its members in order; records a fallback note when a later member succeeds after
// earlier ones failed.
class Chain final : public ImageConverter {
 public:
  explicit Chain(std::vector<std::unique_ptr<ImageConverter>> items) : items_(std::move(items)) {}
  std::string_view name() const override { return "chain"; }
  bool available() const override;
  std::expected<Converted, ConvertError> convert(const convert::ConvertRequest& request) const override;
  std::vector<std::string> fallback_notes() const override;
  std::vector<ConversionNote> conversion_notes() const override;
  std::vector<NamedNote> named_notes() const override;
  void replay_notes(std::string_view converter, const std::vector<ConversionNote>& notes,
                    const std::vector<std::string>& fallbacks) const override;

 private:
  std::vector<std::unique_ptr<ImageConverter>> items_;
  mutable std::mutex lock_;
  mutable std::vector<std::string> fallbacks_;
};

class NoConverter final : public ImageConverter {
 public:
  std::string_view name() const override { return "none"; }
  bool available() const override { return false; }
  std::expected<Converted, ConvertError> convert(const convert::ConvertRequest&) const override;
};

// The pixel size of PNG or JPEG bytes from their headers only.
std::optional<std::pair<uint32_t, uint32_t>> dimensions(std::span<const uint8_t> bytes);

// ---- external programs ------------------------------------------------------------------------

struct ProcessOutput {
  int status = 0;  // as waitpid reports it
  std::vector<uint8_t> out, err;
};
// Limits of one external program run: then it is killed / its output cut off.
inline constexpr std::chrono::seconds kProgramTimeLimit{60};
inline constexpr uint64_t kProgramOutputCap = uint64_t{512} << 20;

// Starts program[0] (an absolute path, or a name looked up on PATH) with the rest of `program`
// and then `args`, no shell, standard input the null device when `stdin_null`; captures both
// outputs and waits. Errors: "empty program", "{cmd}: {e}", and the time and size limits.
std::expected<ProcessOutput, std::string> run(const std::vector<std::string>& program,
                                              const std::vector<std::string>& args, bool stdin_null);
// The exit status as text: its exit code or the signal that ended it.
std::string exit_status_text(int status);

class ImageMagick final : public ImageConverter {
 public:
  // The commands found once per process: `magick`, else `convert` and `identify`.
  static ImageMagick detect();
  // The same commands, found when first asked for: a process that never needs ImageMagick
  // starts no program to look for it.
  static ImageMagick on_first_use();
  static ImageMagick with_program(std::string program);
  std::string_view name() const override { return "ImageMagick"; }
  bool available() const override;
  std::expected<Converted, ConvertError> convert(const convert::ConvertRequest& request) const override;

  std::optional<std::vector<std::string>> convert_cmd;
  std::optional<std::vector<std::string>> identify_cmd;

 private:
  static const ImageMagick& detected();
  bool deferred_ = false;
};

// macOS's sips; unavailable elsewhere.
class Sips final : public ImageConverter {
 public:
  std::string_view name() const override { return "sips"; }
  bool available() const override;
  std::expected<Converted, ConvertError> convert(const convert::ConvertRequest& request) const override;
};

// The in-process converter, then ImageMagick, then sips.
std::shared_ptr<ImageConverter> builtin_first_converter();
// ImageMagick, then sips.
std::shared_ptr<ImageConverter> imagemagick_converter();
// The in-process converter alone.
std::shared_ptr<ImageConverter> builtin_only_converter();

}  // namespace images
