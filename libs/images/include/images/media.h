// The media registry of one DOCX write: every placed graphic becomes one media part, embedded as
// it is, drawn from its PDF page, or converted; the facts about graphic files it decides by; and
// the ink colours of bitmap and greyscale graphics.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "images/convert.h"
#include "images/feather.h"
#include "images/image_cache.h"
#include "images/decode.h"
#include "support/worker.h"
#include "support/zip.h"
#include "udm/shape.h"

namespace images {

class IccShapeColors;

// ---- file facts ---------------------------------------------------------------------------------

inline constexpr double kDefaultImageDpi = 220.0;
inline constexpr uint32_t kMaxSidePx = 4096;
inline constexpr uint64_t kDefaultNativeMaxBytes = 8ull << 20;

// The pixels a picture of w × h points needs at `dpi`, each side at most kMaxSidePx.
std::optional<PixelCap> pixel_cap(double width_pt, double height_pt, double dpi);
struct NativeFormat {
  std::string_view ext, content_type;
};
// The format Word takes as it is, by the leading bytes.
std::optional<NativeFormat> sniff_native(std::span<const uint8_t> bytes);
bool native_size_limited(std::string_view ext);
std::optional<uint32_t> tiff_page_count(std::span<const uint8_t> bytes);
std::optional<uint32_t> pdf_page_count(std::span<const uint8_t> bytes);
std::optional<std::array<double, 4>> pdf_page_box(std::span<const uint8_t> pdf);
std::optional<std::array<double, 4>> pdf_page_box_bytes(std::span<const uint8_t> pdf);
// The profile PDF pages are drawn with: the process's profile decision (an unusable override
// draws without one), shared read-only.
std::span<const uint8_t> document_cmyk_icc();

// ---- ink colours --------------------------------------------------------------------------------

// RGB of hexadecimal colour text, leading '#'s skipped; none for anything else.
std::optional<std::array<uint8_t, 3>> read_hex(std::string_view text);
using SwatchHex = std::function<std::optional<std::string>(std::string_view swatch, std::optional<double> tint)>;
std::optional<Ink> ink_for(const udm::ImageInk& k, const IccShapeColors* colors, const SwatchHex& hex);
void apply_ink(Rgba& raster, const Ink& ink);

// ---- the registry -------------------------------------------------------------------------------

struct MediaItem {
  std::string name;    // file name inside word/media, e.g. image1.png
  std::string rel_id;  // rIdImg{n}
  std::vector<uint8_t> bytes;
  std::string_view content_type;
  bool awaited = false;  // its bytes come later: a picture still being drawn
  // Its PNG is another item's, stored once under that item's name (`name` is that name); it
  // keeps a relationship of its own.
  bool shares_file = false;
};

// A PNG of one fully transparent pixel.
const std::vector<uint8_t>& transparent_pixel_png();

struct MediaError {
  enum class Kind { ConverterUnavailable, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};

using PdfBox = std::array<double, 4>;
using Crop = std::array<double, 4>;  // left, top, right, bottom fractions

std::string layers_tag(const std::vector<udm::LayerVisibility>& layers);
std::string crop_tag(const std::optional<Crop>& crop);
std::string pdf_page_disk_tag(std::optional<uint32_t> pdf_page);
Crop page_crop(const std::array<double, 4>& source, const std::optional<Crop>& crop, const PdfBox& page);

struct Media {
  uint64_t native_max_bytes = 0;  // 0: kDefaultNativeMaxBytes
  std::vector<std::pair<std::string, std::string>> notices;  // code, message
  std::vector<MediaItem> items;
  std::map<std::string, std::string, std::less<>> native_cache;
  std::map<std::pair<std::string, std::optional<PixelCap>>, std::string> cache;
  std::set<std::string, std::less<>> feathered, precropped;
  bool precropped_next = false;
  std::map<std::string, PdfBox, std::less<>> pdf_boxes;
  std::map<std::string, std::string, std::less<>> pdf_cache;
  image_cache::Disk disk = image_cache::Disk::default_disk();
  std::optional<Ink> ink;
  std::optional<std::array<uint8_t, 3>> shadow_rgb;

  std::expected<std::string, MediaError> add(const udm::ImageRef& image, const ImageConverter* converter, double dpi);
  std::string add_png(std::vector<uint8_t> bytes);
  // A PNG item whose bytes are put in later (`awaited` until then); no other PNG is found alike
  // with it.
  std::string add_awaited_png();
  // Puts the bytes into the awaited item at `index`; where an item filled before holds the same
  // PNG, the item shares that item's file instead.
  void fill_awaited(size_t index, std::vector<uint8_t> bytes);
  std::optional<Crop> crop_for(std::string_view rel_id, const std::optional<Crop>& crop) const;
  std::optional<Crop> crop_of(std::string_view rel_id, const udm::ImageRef& image) const;

 private:
  std::optional<std::string> from_disk(const udm::ImageRef& image, const std::string& path, std::optional<PixelCap> cap,
                                       std::optional<PixelCap> conv_cap, const ImageConverter* converter);
  std::pair<std::optional<PdfBox>, uint32_t> placed_page_box(const udm::ImageRef& image, std::span<const uint8_t> pdf,
                                                             uint32_t page_index);
  std::expected<std::optional<std::string>, std::string> add_pdf_png(const udm::ImageRef& image, const std::string& path,
                                                                     std::span<const uint8_t> pdf, uint32_t page_index,
                                                                     const PdfBox& box, std::optional<PixelCap> cap);
  std::string push_item(std::vector<uint8_t> bytes, std::string_view ext, std::string_view content_type);
  // A PNG item holding these bytes in a file of its own, or null.
  const MediaItem* stored_png(std::span<const uint8_t> bytes) const;
  void index_png(size_t item);
  // The PNG items by a hash of their bytes, each list in the order the items were filled.
  std::unordered_map<size_t, std::vector<size_t>> png_items_;
};

// Media compressed for the archive on pooled threads while the writer goes on, in batches: each
// batch takes the items added since the one before. What no batch compressed is left to the
// archive.
class MediaDeflating {
 public:
  MediaDeflating();
  MediaDeflating(const MediaDeflating&) = delete;
  MediaDeflating& operator=(const MediaDeflating&) = delete;
  ~MediaDeflating();  // waits for the batches

  // Starts compressing the items from the end of the last batch on, at `level`, unless no
  // thread is free or they are fewer than kAheadMinItems holding fewer than kAheadMinBytes (then
  // a later start takes them). Their bytes must stay alive and unchanged until collect().
  void start(const std::vector<MediaItem>& items, uint32_t level);
  static constexpr size_t kAheadMinBytes = 16u << 10;
  // Each stream has a set-up cost of its own, however little it holds.
  static constexpr size_t kAheadMinItems = 8;
  // The stream of each item by index, once the batches have ended; none for an item that no
  // batch compressed.
  std::vector<std::optional<support::DeflatedData>> collect();
  // The item at `index` compressed already, at the level of the batches: no batch compresses it.
  void put(size_t index, support::DeflatedData stream);

 private:
  struct Batch;
  std::vector<std::unique_ptr<Batch>> batches_;
  size_t next_ = 0;  // the first item no batch has taken
  std::map<size_t, support::DeflatedData> put_;
};

}  // namespace images
