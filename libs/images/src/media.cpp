// The media registry, the file facts it decides by and the ink colours of bitmap and greyscale
// graphics.
#include "images/media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "raster/pdf.h"
#include "images/shape_color.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace images {

using support::format_uint;

// ---- file facts ---------------------------------------------------------------------------------

std::optional<PixelCap> pixel_cap(double width_pt, double height_pt, double dpi) {
  // The comparisons are negated so that NaN is refused along with zero and negative sizes. A width
  // of 100 pt at 220 dpi is 305.6 pixels and gives 306. Each side is clamped by itself, to between
  // 1 and `kMaxSidePx`.
  if (!(width_pt > 0) || !(height_pt > 0) || !(dpi > 0)) return std::nullopt;
  auto side = [&](double pt) {
    uint32_t v = support::truncate_to<uint32_t>(std::ceil(pt / 72.0 * dpi));
    return std::clamp<uint32_t>(v, 1, kMaxSidePx);
  };
  return PixelCap{side(width_pt), side(height_pt)};
}

// Decides by the leading bytes alone, so a file with a misleading extension is still stored under
// its real type. A buffer shorter than a signature does not match it.
std::optional<NativeFormat> sniff_native(std::span<const uint8_t> b) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return NativeFormat{"png", "image/png"};
  if (starts({0xFF, 0xD8, 0xFF})) return NativeFormat{"jpeg", "image/jpeg"};
  if (starts({'G', 'I', 'F', '8'})) return NativeFormat{"gif", "image/gif"};
  if (starts({'B', 'M'})) return NativeFormat{"bmp", "image/bmp"};
  if (starts({'I', 'I', '*', 0}) || starts({'M', 'M', 0, '*'})) return NativeFormat{"tif", "image/tiff"};
  if (starts({0xD7, 0xCD, 0xC6, 0x9A}) || starts({0x01, 0x00, 0x09, 0x00}) || starts({0x02, 0x00, 0x09, 0x00}))
    return NativeFormat{"wmf", "image/x-wmf"};
  if (starts({'%', 'P', 'D', 'F', '-'})) return NativeFormat{"pdf", "application/pdf"};
  return std::nullopt;
}

// Names the formats that `add` embeds only up to its byte limit; the texts must match the
// extensions `sniff_native` gives.
bool native_size_limited(std::string_view ext) { return ext == "tif" || ext == "wmf" || ext == "pdf"; }

// Follows the chain of image directories: a two-byte entry count, twelve bytes per entry, then the
// four-byte offset of the next directory, with zero ending the chain. A chain that leaves the file
// gives nullopt, while a first offset of zero gives 0 pages.
std::optional<uint32_t> tiff_page_count(std::span<const uint8_t> b) {
  if (b.size() < 8) return std::nullopt;
  bool le;
  if (b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) le = true;
  else if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*') le = false;
  else return std::nullopt;
  // Neither reader checks bounds; the size test at the top and the two tests in the loop do that
  // before each read.
  auto u16 = [&](uint64_t at) -> uint32_t { return le ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1]; };
  auto u32 = [&](uint64_t at) -> uint64_t {
    return le ? (u16(at) | uint64_t{u16(at + 2)} << 16) : (uint64_t{u16(at)} << 16 | u16(at + 2));
  };
  uint64_t offset = u32(4);
  uint32_t pages = 0;
  while (offset != 0) {
    // The page limit also ends a chain whose offsets lead back to an earlier directory, which
    // would otherwise loop forever.
    if (offset + 2 > b.size() || pages >= 100000) return std::nullopt;
    uint64_t entries = u16(offset);
    uint64_t next = offset + 2 + 12 * entries;
    if (next + 4 > b.size()) return std::nullopt;
    offset = u32(next);
    ++pages;
  }
  return pages;
}

namespace {

// Counting stops at `stop_after`, so a caller that only needs to know "more than one" does not
// scan the rest of a large file.
size_t count_of(std::string_view hay, std::string_view needle, size_t stop_after) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos && n < stop_after; at = hay.find(needle, at + 1)) ++n;
  return n;
}

bool is_pdf_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view as_text(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

// Counts page objects by scanning the raw text, which works only while they are readable there.
// Object streams may hide pages in compressed data, and a second %%EOF can mean an appended
// revision with outdated page objects, so both give nullopt. Finding no page at all is also
// unknown, not zero.
std::optional<uint32_t> pdf_page_count(std::span<const uint8_t> bytes) {
  std::string_view t = as_text(bytes);
  if (t.find("/ObjStm") != std::string_view::npos || count_of(t, "%%EOF", 2) > 1) return std::nullopt;
  uint64_t pages = 0;
  for (size_t at = t.find("/Type"); at != std::string_view::npos; at = t.find("/Type", at + 1)) {
    size_t i = at + 5;
    while (i < t.size() && is_pdf_space(t[i])) ++i;
    // "/Type /Page" counts, while "/Type /Pages" is a node of the page tree and does not. `i`
    // never passes the end of the text, so `compare` cannot throw.
    if (t.compare(i, 5, "/Page") == 0 && !(i + 5 < t.size() && t[i + 5] == 's')) ++pages;
  }
  if (!pages) return std::nullopt;
  return static_cast<uint32_t>(std::min<uint64_t>(pages, UINT32_MAX));
}

// Looks at the first occurrence of each key in the whole file, whichever page it belongs to, and
// prefers the crop box. A key without a usable array in the next 200 bytes is passed over for the
// other one.
std::optional<std::array<double, 4>> pdf_page_box_bytes(std::span<const uint8_t> bytes) {
  std::string_view t = as_text(bytes);
  for (std::string_view key : {"/CropBox", "/MediaBox"}) {
    size_t at = t.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view after = t.substr(at + key.size(), 200);
    size_t open = after.find('['), close = after.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    std::string_view inner = after.substr(open + 1, close - open - 1);
    std::vector<double> nums;
    for (size_t i = 0; i < inner.size();) {
      while (i < inner.size() && is_pdf_space(inner[i])) ++i;
      size_t j = i;
      while (j < inner.size() && !is_pdf_space(inner[j])) ++j;
      // Tokens that are not finite numbers are dropped; the test for exactly four numbers below
      // then decides whether the array is usable.
      if (j > i)
        if (auto v = support::parse_decimal(inner.substr(i, j - i)); v && std::isfinite(*v)) nums.push_back(*v);
      i = j;
    }
    // The corners must be in lower-left, upper-right order: [0 0 612 792] passes, [612 792 0 0]
    // does not.
    if (nums.size() == 4 && nums[2] > nums[0] && nums[3] > nums[1]) return std::array<double, 4>{nums[0], nums[1], nums[2], nums[3]};
  }
  return std::nullopt;
}

// The renderer's own reading of the page comes first; the text scan serves files for which it
// gives no box.
std::optional<std::array<double, 4>> pdf_page_box(std::span<const uint8_t> pdf) {
  if (auto box = raster::page_box(pdf)) return *box;
  return pdf_page_box_bytes(pdf);
}

// The override file is read once, on the first call, and kept in a static, so a span of it stays
// valid for the whole run. An unset variable, an unreadable file or an empty one falls back to the
// embedded profile.
std::span<const uint8_t> document_cmyk_icc() {
  static const std::vector<uint8_t> override_bytes = [] {
    const char* v = std::getenv(std::string(kCmykIccEnv).c_str());
    if (!cmyk_icc_default() || !v || !*v) return std::vector<uint8_t>{};
    return support::read_file(v).value_or(std::vector<uint8_t>{});
  }();
  // Asked again on each call and tested first, so a false answer gives an empty span even when an
  // override has been loaded.
  if (!cmyk_icc_default()) return {};
  if (!override_bytes.empty()) return override_bytes;
  return embedded_cmyk_icc();
}

// ---- ink colours --------------------------------------------------------------------------------

std::string Ink::tag() const {
  // An FNV-1a hash over all table bytes, with a letter for the mode. `add` puts it into its
  // memory-cache key, so the same file in two ink colours is kept as two pictures.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& c : lut)
    for (uint8_t v : c) h = (h ^ v) * 0x100000001b3ull;
  char buf[40];
  std::snprintf(buf, sizeof buf, "#ink=%c%016llx", bitmap ? 'b' : 'g', static_cast<unsigned long long>(h));
  return buf;
}

// The digits are read as one number whose low 24 bits are the colour: "#FF8000" gives 255, 128, 0.
// Of eight digits the first two fall away, and a short "FF" gives 0, 0, 255.
std::optional<std::array<uint8_t, 3>> read_hex(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    int d = support::hex_digit_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Builds a table from grey level to colour, in which 0 is full ink and 255 none. A greyscale
// picture over a frame fill is mixed with that fill; otherwise the swatch tint is scaled by the
// grey level. A colour that `hex` or `read_hex` cannot give makes the whole result nullopt.
std::optional<Ink> ink_for(const udm::ImageInk& k, const IccShapeColors* colors, const SwatchHex& hex) {
  const std::string swatch = k.swatch.value_or("Color/Black");
  const double tint = k.tint_pct.value_or(100.0);
  Ink ink;
  if (!k.bitmap && k.frame_fill) {
    const auto& [ff, ft] = *k.frame_fill;
    auto under_text = hex(ff, ft);
    if (!under_text) return std::nullopt;
    auto over_text = hex(swatch, k.tint_pct);
    if (!over_text) return std::nullopt;
    auto under = read_hex(*under_text), over = read_hex(*over_text);
    if (!under || !over) return std::nullopt;
    for (int g = 0; g < 256; ++g) {
      // The share of ink over the fill: grey 0 gives 1, grey 51 gives 0.8 and grey 255 gives 0,
      // the bare fill.
      const double a = (255 - g) / 255.0;
      std::optional<std::array<uint8_t, 3>> mixed;
      // The profile-based mix is preferred and decided for each level; a level it cannot give
      // falls back to the straight RGB blend below. There a fill value of 200 under an ink value
      // of 100 at 0.8 becomes 120.
      if (colors) mixed = ink_mix_rgb(*colors, {ff, ft}, {swatch, k.tint_pct}, a);
      if (mixed) {
        ink.lut[g] = *mixed;
        continue;
      }
      for (int c = 0; c < 3; ++c)
        ink.lut[g][c] = support::round_half_away<uint8_t>((*under)[c] + ((*over)[c] - static_cast<double>((*under)[c])) * a);
    }
    return ink;
  }
  for (int g = 0; g < 256; ++g) {
    // A tint of 50 gives 50 at grey 0 and 40 at grey 51.
    const double t = tint * (255 - g) / 255.0;
    // At 100 or more the swatch is asked for without a tint, as a solid colour.
    auto text = hex(swatch, t < 100 ? std::optional<double>(t) : std::nullopt);
    if (!text) return std::nullopt;
    auto rgb = read_hex(*text);
    if (!rgb) return std::nullopt;
    ink.lut[g] = *rgb;
  }
  ink.bitmap = k.bitmap;
  return ink;
}

// Takes the first channel as the grey level, so the raster must already be grey. Bitmap pixels
// below 128 become opaque ink and the others fully transparent; greyscale pixels change colour but
// keep their alpha.
void apply_ink(Rgba& raster, const Ink& ink) {
  const size_t n = raster.data.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = &raster.data[i * 4];
    // Copied before the writes below, because `p[0]` is overwritten while the level is still
    // needed as index.
    const uint8_t g = p[0];
    if (ink.bitmap) {
      if (g < 128) {
        p[0] = ink.lut[0][0], p[1] = ink.lut[0][1], p[2] = ink.lut[0][2];
        p[3] = 255;
      } else {
        p[3] = 0;
      }
    } else {
      p[0] = ink.lut[g][0], p[1] = ink.lut[g][1], p[2] = ink.lut[g][2];
    }
  }
  if (ink.bitmap) raster.has_alpha = true;
}

// ---- key texts ----------------------------------------------------------------------------------

std::string layers_tag(const std::vector<udm::LayerVisibility>& layers) {
  // No layer choices add nothing to a key. Otherwise the text reads like "#layers=3+,5-", in the
  // order given, so the same choices in another order make another key.
  if (layers.empty()) return {};
  std::string out = "#layers=";
  for (size_t i = 0; i < layers.size(); ++i) {
    if (i) out += ',';
    out += format_uint(layers[i].index);
    out += layers[i].visible ? '+' : '-';
  }
  return out;
}

namespace {

// Shares up to a millionth count as no crop, so rounding residue does not cause a separate cropped
// conversion.
bool crop_wanted(const std::optional<Crop>& crop) {
  if (!crop) return false;
  for (double v : *crop)
    if (std::abs(v) > 0.000001) return true;
  return false;
}

// Rust's debug form of an optional pixel pair: "Some((220, 110))" or "None".
std::string cap_text(const std::optional<PixelCap>& cap) {
  if (!cap) return "None";
  return "Some((" + format_uint(cap->first) + ", " + format_uint(cap->second) + "))";
}

}  // namespace

std::string crop_tag(const std::optional<Crop>& crop) {
  if (!crop_wanted(crop)) return {};
  char buf[160];
  std::snprintf(buf, sizeof buf, "#crop=%.5f,%.5f,%.5f,%.5f", (*crop)[0], (*crop)[1], (*crop)[2], (*crop)[3]);
  return buf;
}

// Unset, 0 and 1 all mean the first page and share one text. `add` stores and `from_disk` looks up
// through this function, so the two agree.
std::string pdf_page_disk_tag(std::optional<uint32_t> pdf_page) {
  if (!pdf_page || *pdf_page <= 1) return "pdf-page";
  return "pdf-page=" + format_uint(*pdf_page);
}

// Turns a crop given as shares of the graphic's bounds into shares of the page, in the order left,
// top, right, bottom. With page [0 0 200 100], bounds [50 0 150 100] and a left crop of 0.1, the
// left edge is at 60 and the result is 0.3, 0, 0.25, 0. Bounds reaching past the page give
// negative shares.
Crop page_crop(const std::array<double, 4>& s, const std::optional<Crop>& crop, const PdfBox& page) {
  const Crop c = crop.value_or(Crop{0, 0, 0, 0});
  const double w = s[2] - s[0], h = s[3] - s[1];
  const double pw = page[2] - page[0], ph = page[3] - page[1];
  if (!(pw > 0) || !(ph > 0)) return Crop{0, 0, 0, 0};  // a page without area crops nothing
  const double left = s[0] + c[0] * w, right = s[2] - c[2] * w;
  // PDF coordinates grow upwards, so the bottom share raises the lower edge and the top share
  // lowers the upper one.
  const double bottom = s[1] + c[3] * h, top = s[3] - c[1] * h;
  return {(left - page[0]) / pw, (page[3] - top) / ph, (page[2] - right) / pw, (bottom - page[1]) / ph};
}

const std::vector<uint8_t>& transparent_pixel_png() {
  static const std::vector<uint8_t> kPng{
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
      0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00,
      0x01, 0xE9, 0xFA, 0xDC, 0xD8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return kPng;
}

// ---- the registry -------------------------------------------------------------------------------

namespace {

// Only narrows the search; `stored_png` still compares the bytes, so a collision cannot merge two
// pictures.
size_t bytes_hash(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Number and relationship id come from the position: the first item is image1 with rIdImg1.
// Removing or reordering items would therefore lead to repeated names. Nothing is compared here,
// so sharing equal pictures is left to `add_png`.
std::string Media::push_item(std::vector<uint8_t> bytes, std::string_view ext, std::string_view content_type) {
  const std::string n = format_uint(items.size() + 1);
  MediaItem item{"image" + n + "." + std::string(ext), "rIdImg" + n, std::move(bytes), content_type};
  items.push_back(std::move(item));
  // Has to follow the push, since `index_png` reads the item back from `items`.
  index_png(items.size() - 1);
  return items.back().rel_id;
}

// Lists only PNG items that have their own bytes; an item still awaited or sharing another's file
// has none to compare.
void Media::index_png(size_t item) {
  const MediaItem& m = items[item];
  if (m.content_type == "image/png" && !m.awaited && !m.shares_file) png_items_[bytes_hash(m.bytes)].push_back(item);
}

// The first item in order among those the hash of the bytes names, so that a new picture is not
// compared with every picture stored before it.
const MediaItem* Media::stored_png(std::span<const uint8_t> bytes) const {
  auto listed = png_items_.find(bytes_hash(bytes));
  if (listed == png_items_.end()) return nullptr;
  const MediaItem* first = nullptr;
  for (size_t i : listed->second) {
    // The list is not sorted, because `fill_awaited` can append a low index after higher ones;
    // comparing addresses finds the earliest item. The flags are tested again because an awaited
    // item was listed under its empty bytes before its flag was set.
    const MediaItem& m = items[i];
    if ((!first || &m < first) && m.content_type == "image/png" && !m.awaited && !m.shares_file &&
        std::ranges::equal(m.bytes, bytes))
      first = &m;
  }
  return first;
}

// Equal bytes return the relationship id of the stored item, so several placements of one picture
// share a single file and entry.
std::string Media::add_png(std::vector<uint8_t> bytes) {
  if (const MediaItem* alike = stored_png(bytes)) return alike->rel_id;
  return push_item(std::move(bytes), "png", "image/png");
}

// Reserves the position, name and relationship id now, so that later pictures are numbered after
// it. `fill_awaited` supplies the bytes.
std::string Media::add_awaited_png() {
  std::string rel = push_item({}, "png", "image/png");
  items.back().awaited = true;
  return rel;
}

// `index` is the position in `items`, and one out of range throws. When the same PNG is stored
// already, this item keeps its own relationship id but takes over the other's file name and holds
// no bytes.
void Media::fill_awaited(size_t index, std::vector<uint8_t> bytes) {
  MediaItem& item = items.at(index);
  if (const MediaItem* alike = stored_png(bytes)) {
    item.name = alike->name;
    item.shares_file = true;
    item.awaited = false;
  } else {
    item.bytes = std::move(bytes);
    item.awaited = false;
    // Comes after the flag is cleared and the bytes are in place, since `index_png` skips awaited
    // items and hashes what it finds.
    index_png(index);
  }
}

// ---- media compressed ahead ---------------------------------------------------------------------

struct MediaDeflating::Batch {
  // Position in the item list of the first element of `data`; `streams` runs parallel to `data`,
  // so slot i belongs to item first + i.
  size_t first = 0;
  uint32_t level = 0;
  // These only view the items' bytes, so those buffers must stay in place and unchanged until the
  // task has ended.
  std::vector<std::span<const uint8_t>> data;
  std::vector<std::optional<support::DeflatedData>> streams;
  // Last, so that it is waited for before the streams go.
  support::SharedWorker::Task task;

  // Runs on the pooled thread and writes only to its own batch. An item that fails leaves its slot
  // empty and does not stop the others.
  void run() noexcept {
    for (size_t i = 0; i < data.size(); ++i) {
      try {
        if (auto d = support::deflate_text(data[i], level)) streams[i] = std::move(*d);
      } catch (...) {
        // Left to the archive, which meets the failure itself.
      }
    }
  }
};

// Both are defaulted here, where `Batch` is a complete type, because destroying a `unique_ptr` to
// it needs that.
MediaDeflating::MediaDeflating() = default;
MediaDeflating::~MediaDeflating() = default;

// Can be called again as items are added: each call takes the range from `next_` up to the first
// awaited item. `next_` moves only when that range has been handed to a thread or holds nothing to
// compress.
void MediaDeflating::start(const std::vector<MediaItem>& items, uint32_t level) {
  // Items whose bytes are still to come, and those after them, wait for a later start.
  const size_t end = static_cast<size_t>(
      std::find_if(items.begin() + static_cast<std::ptrdiff_t>(std::min(next_, items.size())), items.end(),
                   [](const MediaItem& m) { return m.awaited; }) -
      items.begin());
  if (next_ >= end) return;
  // A few items of little data are compressed by the archive sooner than a thread takes them
  // up, and without the other thread's memory.
  // Items compressed already, and those sharing another's file, take nothing.
  auto done = [&](size_t i) { return put_.contains(i) || items[i].shares_file; };
  size_t bytes = 0, count = 0;
  for (size_t i = next_; i < end; ++i)
    if (!done(i)) {
      bytes += items[i].bytes.size();
      ++count;
    }
  if (count == 0) {
    next_ = end;
    return;
  }
  // `next_` stays where it is, so these items are counted again together with newer ones at the
  // next call. Reaching either limit is enough to start.
  if (bytes < kAheadMinBytes && count < kAheadMinItems) return;
  auto batch = std::make_unique<Batch>();
  batch->first = next_;
  batch->level = level;
  // Items that are already done still take a place, with an empty span, so that slots and item
  // positions stay in step.
  for (size_t i = next_; i < end; ++i)
    batch->data.emplace_back(done(i) ? std::span<const uint8_t>() : std::span<const uint8_t>(items[i].bytes));
  // Sized before the task starts, so the vector is never reallocated while the thread writes to
  // it.
  batch->streams.resize(batch->data.size());
  // The raw pointer stays valid when the batch is moved into `batches_`, because only the
  // `unique_ptr` moves, not the batch it owns.
  batch->task = support::SharedWorker::try_start_pooled([b = batch.get()] { b->run(); });
  // With no thread to be had, the batch is dropped and `next_` is unchanged, so a later call can
  // try the same items again.
  if (!batch->task) return;
  next_ = end;
  batches_.push_back(std::move(batch));
}

// Waits for all batches and returns the streams by item position. An empty slot means that no
// stream was made, and the result can be shorter than the item list. `next_` is kept, so a later
// `start` goes on after the items already handled.
std::vector<std::optional<support::DeflatedData>> MediaDeflating::collect() {
  std::vector<std::optional<support::DeflatedData>> out(next_);
  for (const std::unique_ptr<Batch>& b : batches_) {
    b->task.wait();
    for (size_t i = 0; i < b->streams.size(); ++i) out[b->first + i] = std::move(b->streams[i]);
  }
  batches_.clear();
  // Streams given through `put` are written last, so they replace whatever a batch made of the
  // empty span in that place.
  for (auto& [index, stream] : put_) {
    // `put` accepts positions that no batch has reached, so the result may have to grow.
    if (index >= out.size()) out.resize(index + 1);
    out[index] = std::move(stream);
  }
  put_.clear();
  return out;
}

void MediaDeflating::put(size_t index, support::DeflatedData stream) { put_.insert_or_assign(index, std::move(stream)); }

// For a picture whose pixels already hold the crop, no crop is returned; otherwise it would be cut
// a second time.
std::optional<Crop> Media::crop_for(std::string_view rel_id, const std::optional<Crop>& crop) const {
  if (feathered.contains(rel_id) || precropped.contains(rel_id)) return std::nullopt;
  return crop;
}

// For a PDF drawn or embedded as a whole page, the crop is recomputed from the graphic's bounds to
// the page box, because the stored picture shows the page and not the graphic. Without bounds or a
// recorded box the image's own crop is used.
std::optional<Crop> Media::crop_of(std::string_view rel_id, const udm::ImageRef& image) const {
  auto box = pdf_boxes.find(rel_id);
  if (box != pdf_boxes.end() && image.source_bounds && !feathered.contains(rel_id) && !precropped.contains(rel_id)) {
    Crop c = page_crop(*image.source_bounds, image.crop, box->second);
    for (double v : c)
      if (std::abs(v) > 0.000001) return c;
    return std::nullopt;
  }
  return crop_for(rel_id, image.crop);
}

// Returns the box together with the page index it belongs to. A page that is not found falls back
// to the first one with a notice, so callers must go on with the returned index. The box itself
// can still be missing.
std::pair<std::optional<PdfBox>, uint32_t> Media::placed_page_box(const udm::ImageRef& image, std::span<const uint8_t> pdf,
                                                                  uint32_t page_index) {
  if (page_index == 0) return {pdf_page_box(pdf), 0};
  if (auto box = raster::page_box_at(pdf, page_index)) return {*box, page_index};
  notices.emplace_back("DOCX070", image.file_name + ": placed page " + format_uint(uint64_t{page_index} + 1) +
                                      " not found in the PDF; the first page is drawn");
  return {pdf_page_box(pdf), 0};
}

// There are three outcomes: a relationship id, an error text, or an empty optional when no PDF
// bytes were given and no drawn picture was cached. `from_disk` uses the last one to try without
// reading the file.
std::expected<std::optional<std::string>, std::string> Media::add_pdf_png(const udm::ImageRef& image, const std::string& path,
                                                                          std::span<const uint8_t> pdf, uint32_t page_index,
                                                                          const PdfBox& box, std::optional<PixelCap> cap) {
  const double pw = box[2] - box[0], ph = box[3] - box[1];
  Crop f{0, 0, 0, 0};
  if (image.source_bounds) f = page_crop(*image.source_bounds, image.crop, box);
  else if (image.crop) f = *image.crop;
  // True when the crop leaves some area and cuts no side by a negative share. Then only the
  // visible part of the page is drawn; otherwise the whole page is, and the crop is left to
  // `crop_of`.
  bool inside = f[0] + f[2] < 1 && f[1] + f[3] < 1;
  for (double v : f) inside = inside && v >= -0.000001;
  // For box [0 0 200 100] and shares 0.1, 0.2, 0.3, 0.4 this gives [20 40 140 80].
  const PdfBox rect = inside ? PdfBox{box[0] + f[0] * pw, box[1] + f[3] * ph, box[2] - f[2] * pw, box[3] - f[1] * ph} : box;
  const double rw = rect[2] - rect[0], rh = rect[3] - rect[1];
  if (!(rw > 0) || !(rh > 0) || !std::isfinite(rw) || !std::isfinite(rh)) return std::unexpected(std::string("page box has no area"));
  auto size = cap ? cap : pixel_cap(image.width_pt, image.height_pt, kDefaultImageDpi);
  if (!size) return std::unexpected(std::string("picture has no size"));
  // When the whole page is drawn, the frame shows just a share of it, so the page needs more
  // pixels: a share of 0.5 doubles the resolution. The floor of 0.01 keeps the division bounded.
  const double share_w = inside ? 1 : std::max(1 - f[0] - f[2], 0.01), share_h = inside ? 1 : std::max(1 - f[1] - f[3], 0.01);
  // The axis that needs more wins: 440 pixels over 144 pt, which is two inches, ask for 220 dpi.
  double dpi = std::max((size->first / share_w) / (rw / 72), (size->second / share_h) / (rh / 72));
  dpi = std::isnan(dpi) ? 18 : std::clamp(dpi, 18.0, 1200.0);
  const double pixels = rw / 72 * rh / 72 * dpi * dpi;
  // Pixels grow with the square of the resolution, hence the root: 160 million would halve the
  // dpi. This comes after the clamp, so a very large page can end below 18.
  if (pixels > 40'000'000) dpi *= std::sqrt(40'000'000 / pixels);
  char geometry[200];
  // The key holds the drawn rectangle in hundredths of a point and the resolution in whole dpi, so
  // placements that differ by less share one picture.
  std::snprintf(geometry, sizeof geometry, "#[%lld, %lld, %lld, %lld]#%.0f", support::round_half_away<long long>(rect[0] * 100),
                support::round_half_away<long long>(rect[1] * 100), support::round_half_away<long long>(rect[2] * 100),
                support::round_half_away<long long>(rect[3] * 100), dpi);
  std::string key = path + geometry;
  if (page_index > 0) key += "#page=" + format_uint(uint64_t{page_index} + 1);
  if (image.pdf_opaque) key += "#opaque";
  if (auto hit = pdf_cache.find(key); hit != pdf_cache.end()) return hit->second;

  std::optional<std::vector<uint8_t>> png;
  auto disk_key = disk.key(path, "png=" + key);
  if (disk_key)
    if (auto e = disk.get(*disk_key); e && std::holds_alternative<image_cache::Png>(*e))
      png = std::move(std::get<image_cache::Png>(*e).bytes);
  if (!png) {
    // Reached only after both caches have missed; the caller then has to come back with the file's
    // bytes.
    if (pdf.empty()) return std::optional<std::string>();
    auto drawn = raster::render_page(pdf, page_index, dpi, document_cmyk_icc(),
                                     inside ? std::optional<raster::PageBox>(rect) : std::nullopt, image.pdf_opaque);
    if (!drawn) return std::unexpected(drawn.error());
    auto encoded = feather::encode_png(drawn->rgba, drawn->width, drawn->height);
    if (!encoded) return std::unexpected(encoded.error());
    png = std::move(*encoded);
    // Stores a copy, since the bytes are still needed for the item below.
    if (disk_key) disk.put(*disk_key, image_cache::Png{*png});
  }
  std::string rel = add_png(std::move(*png));
  // Membership in `feathered` tells `crop_for` and `crop_of` that the pixels already hold the
  // crop. A whole page gets its box recorded instead, from which `crop_of` works out the crop.
  if (inside) feathered.insert(rel);
  else pdf_boxes[rel] = box;
  pdf_cache[key] = rel;
  notices.emplace_back("DOCX057",
                       "PDF/AI pictures drawn as PNG by inkmill with the document CMYK profile (not left to Word, which "
                       "does not convert their CMYK like InDesign)");
  return std::optional<std::string>(rel);
}

namespace {

// An extension other than these two makes `from_disk` treat the entry as a miss.
std::optional<std::string_view> converted_type(const std::string& ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpeg") return "image/jpeg";
  return std::nullopt;
}

// Hands the stored notes back to the converter, so that a cache hit reports what the conversion
// itself reported. The fallbacks go in one call under an empty name.
void replay(const ImageConverter& converter, const image_cache::Converted& c) {
  for (const auto& [name, code, message] : c.notes) converter.replay_notes(name, {{code, message}}, {});
  converter.replay_notes("", {}, c.fallbacks);
}

}  // namespace

// Tries to serve the picture without reading the source file: first a stored page box, which leads
// to the PDF road, then a stored conversion. Nullopt sends `add` on to read the file.
std::optional<std::string> Media::from_disk(const udm::ImageRef& image, const std::string& path, std::optional<PixelCap> cap,
                                            std::optional<PixelCap> conv_cap, const ImageConverter* converter) {
  const uint32_t page_index = image.pdf_page && *image.pdf_page > 0 ? *image.pdf_page - 1 : 0;
  if (auto k = disk.key(path, pdf_page_disk_tag(image.pdf_page)))
    if (auto e = disk.get(*k); e && std::holds_alternative<image_cache::PdfPage>(*e)) {
      // No PDF bytes are passed, so this succeeds only if the drawn page is cached too. An error
      // counts as a miss as well, and `add` meets it again with the file at hand.
      auto r = add_pdf_png(image, path, {}, page_index, std::get<image_cache::PdfPage>(*e).page, cap);
      return r ? *r : std::nullopt;
    }
  if (!converter) return std::nullopt;
  const std::string layers = layers_tag(image.layer_visibility);
  // Looks up one stored conversion and, on a hit, adds the item and enters it in the memory cache,
  // so that the next placement does not go to disk.
  auto take = [&](const std::string& request, bool cropped, const std::string& cache_text,
                  std::optional<PixelCap> cache_cap) -> std::optional<std::string> {
    auto k = disk.key(path, request);
    if (!k) return std::nullopt;
    auto e = disk.get(*k);
    if (!e || !std::holds_alternative<image_cache::Converted>(*e)) return std::nullopt;
    auto& c = std::get<image_cache::Converted>(*e);
    auto type = converted_type(c.ext);
    if (!type) return std::nullopt;
    replay(*converter, c);
    std::string rel = push_item(std::move(c.bytes), c.ext, *type);
    if (cropped) precropped.insert(rel);
    cache[{cache_text, cache_cap}] = rel;
    return rel;
  };
  // The memory-cache keys are those of `add` (one key builder for both roads).
  std::string page_key = path;
  if (page_index > 0) page_key += "#page=" + format_uint(uint64_t{page_index} + 1);
  if (image.pdf_opaque) page_key += "#opaque";
  page_key += layers;
  if (crop_wanted(image.crop)) {
    // The request text must be the one `add` stores under. A cropped picture was made for the
    // frame size `cap`, but the memory key carries `conv_cap`, because that is what `add` searches
    // by in both cases.
    if (auto rel = take("cap=" + cap_text(cap) + layers + crop_tag(image.crop), true, page_key + crop_tag(image.crop), conv_cap))
      return rel;
  }
  // The second choice is the whole picture at its uncropped size; its crop is then applied on
  // placement.
  return take("cap=" + cap_text(conv_cap) + layers, false, page_key + crop_tag(image.crop), conv_cap);
}

// Tries the roads in order: redrawing for feather, shadow or skew, the memory caches, the disk
// cache, drawing a PDF, embedding the file as it is, and last the converter. A failed redraw or
// PDF drawing only leaves a notice, and the next road is tried.
std::expected<std::string, MediaError> Media::add(const udm::ImageRef& image, const ImageConverter* converter, double dpi) {
  // The ink holds for one call only: it is taken out here, so it cannot colour the next picture.
  std::optional<Ink> ink = std::exchange(this->ink, std::nullopt);
  if (!converter) ink.reset();
  if (!image.resolved_path) return std::unexpected(MediaError{MediaError::Kind::Failed, "link not resolved"});
  const std::string& path = *image.resolved_path;
  const std::string& file = image.file_name;
  const auto cap = pixel_cap(image.width_pt, image.height_pt, dpi);
  std::optional<PixelCap> conv_cap = cap;
  if (image.crop) {
    const Crop& c = *image.crop;
    // The whole picture is larger than the frame that shows part of it: with 0.25 cut left and
    // right, a 100 pt frame needs the pixels for 200 pt. The floor keeps a crop that leaves
    // nothing from dividing by zero.
    conv_cap = pixel_cap(image.width_pt / std::max(1 - c[0] - c[2], 0.001), image.height_pt / std::max(1 - c[1] - c[3], 0.001), dpi);
  }
  const auto shadow = std::exchange(shadow_rgb, std::nullopt);

  if (image.feather || image.directional_feather || (image.inner_shadow && shadow)) {
    auto png = feathered_png(image, path, cap, shadow);
    if (png) {
      std::string rel = add_png(std::move(*png));
      // The redrawn picture already holds the crop, so it is marked to be placed without one.
      feathered.insert(rel);
      return rel;
    }
    notices.emplace_back("DOCX038", file + ": gradient feather not applied (" + png.error() + ")");
  }
  if (image.warp) {
    // Without a pixel size nothing can be redrawn, which is handled like a failed redraw.
    std::expected<std::vector<uint8_t>, std::string> png =
        cap ? warped_png(image, path, *cap, ink ? &*ink : nullptr) : std::unexpected(std::string("picture has no size"));
    if (png) {
      std::string rel = add_png(std::move(*png));
      feathered.insert(rel);
      notices.emplace_back("DOCX054", file + ": skewed graphic redrawn as a page-aligned picture (DOCX pictures cannot skew)");
      return rel;
    }
    notices.emplace_back("DOCX055", file + ": skewed graphic could not be redrawn (" + png.error() +
                                        "); the whole graphic is stretched into the frame bounds");
  }

  // `pdf_page` counts from 1 and the index from 0; unset and 0 both mean the first page.
  uint32_t page_index = image.pdf_page && *image.pdf_page > 0 ? *image.pdf_page - 1 : 0;
  std::string page_key = path;
  if (page_index > 0) page_key += "#page=" + format_uint(uint64_t{page_index} + 1);
  if (image.pdf_opaque) page_key += "#opaque";
  page_key += layers_tag(image.layer_visibility);
  if (ink) page_key += ink->tag();
  // Converted pictures depend on crop and size, so both are in this key. `native_cache` is
  // searched by `page_key` alone, since a file embedded unchanged is the same at every size.
  const std::pair<std::string, std::optional<PixelCap>> cache_key{page_key + crop_tag(image.crop), conv_cap};
  if (auto hit = cache.find(cache_key); hit != cache.end()) return hit->second;
  if (auto hit = native_cache.find(page_key); hit != native_cache.end()) return hit->second;
  // Disk keys carry no ink, so an inked picture neither reads nor writes the converted entries;
  // otherwise it would get the uncoloured one.
  if (!ink)
    if (auto rel = from_disk(image, path, cap, conv_cap, converter)) return *rel;

  auto read = support::read_file(path);
  if (!read)
    return std::unexpected(MediaError{MediaError::Kind::Failed, "cannot read " + support::lossy_utf8(path) + ": " +
                                                                    support::error_text(read.error())});
  std::vector<uint8_t> bytes = std::move(*read);
  std::optional<PdfBox> box;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "%PDF", 4) == 0) {
    // The returned index replaces the requested one, so a page that was not found is drawn as the
    // first page from here on.
    std::tie(box, page_index) = placed_page_box(image, bytes, page_index);
    if (!box && image.source_bounds)
      notices.emplace_back("DOCX056", file + ": PDF page box not found; the crop is taken relative to the graphic bounds");
  } else {
    page_index = 0;
  }
  if (box) {
    auto pages = pdf_page_count(bytes);
    // Stored before drawing, so that a later run can take the PDF road in `from_disk` without
    // opening the file.
    if (auto k = disk.key(path, pdf_page_disk_tag(image.pdf_page))) disk.put(*k, image_cache::PdfPage{*box, pages});
    auto drawn = add_pdf_png(image, path, bytes, page_index, *box, cap);
    if (drawn && *drawn) return **drawn;
    notices.emplace_back("DOCX058", file + ": the PDF could not be drawn (" +
                                        (drawn ? std::string("nothing drawn") : drawn.error()) +
                                        "); embedded as PDF for Word to draw");
  }

  // Zero stands for the default limit, not for no limit.
  const uint64_t limit = native_max_bytes ? native_max_bytes : kDefaultNativeMaxBytes;
  auto native = sniff_native(bytes);
  // A file over the limit is not refused but goes on to the converter.
  if (native && native_size_limited(native->ext) && bytes.size() > limit) native.reset();
  // Colouring needs the pixels, so these formats go to the converter. Other native formats are
  // embedded as they are, and their ink is dropped.
  if (native && ink && (native->ext == "tif" || native->ext == "jpeg" || native->ext == "png")) native.reset();
  if (native) {
    ink.reset();
    std::optional<uint32_t> pages;
    std::string_view label;
    // The label is set only for TIFF and PDF, so no other format gets a page notice.
    if (native->ext == "tif") pages = tiff_page_count(bytes), label = "TIFF";
    if (native->ext == "pdf") pages = pdf_page_count(bytes), label = "PDF";
    if (!label.empty()) {
      if (pages && *pages > 1 && native->ext == "pdf" && page_index > 0)
        notices.emplace_back("DOCX019", file + " has " + format_uint(*pages) +
                                            " pages; Word shows only the first page, not the placed page " +
                                            format_uint(uint64_t{page_index} + 1));
      else if (pages && *pages > 1)
        notices.emplace_back("DOCX019", file + " has " + format_uint(*pages) + " pages; Word shows only the first page");
      else if (!pages)
        notices.emplace_back("DOCX020", file + ": page count could not be determined; Word shows only the first page of a multi-page " +
                                            std::string(label));
    }
    std::string rel = push_item(std::move(bytes), native->ext, native->content_type);
    // Lets `crop_of` relate the crop to the page for a PDF that is embedded whole.
    if (box) pdf_boxes[rel] = *box;
    cache[cache_key] = rel;
    native_cache[page_key] = rel;
    return rel;
  }
  // The converter reads the file itself: the registry's copy goes first.
  std::vector<uint8_t>().swap(bytes);
  if (!converter)
    return std::unexpected(MediaError{MediaError::Kind::ConverterUnavailable, file + " needs conversion but image conversion is disabled"});
  const bool want_crop = crop_wanted(image.crop);
  const std::filesystem::path fs_path(path);
  const Ink* ink_ptr = ink ? &*ink : nullptr;
  std::optional<Converted> cropped;
  if (want_crop) {
    // The first attempt asks for the crop at frame size. If it fails, or the converter returns the
    // picture uncropped, the result is dropped and the whole picture is converted below at
    // `conv_cap`.
    auto r = converter->convert({fs_path, cap, image.layer_visibility, ink_ptr, image.crop});
    if (r && r->cropped) cropped = std::move(*r);
  }
  const std::string layers = layers_tag(image.layer_visibility);
  std::optional<std::string> disk_key;
  // The key describes what was really produced, cropped or whole, and must match the two requests
  // that `from_disk` tries.
  if (!ink)
    disk_key = cropped ? disk.key(path, "cap=" + cap_text(cap) + layers + crop_tag(image.crop))
                       : disk.key(path, "cap=" + cap_text(conv_cap) + layers);
  std::vector<NamedNote> named_before;
  size_t fallbacks_before = 0;
  if (disk_key) {
    named_before = converter->named_notes();
    fallbacks_before = converter->fallback_notes().size();
  }
  std::expected<Converted, ConvertError> result =
      cropped ? std::expected<Converted, ConvertError>(std::move(*cropped))
              : converter->convert({fs_path, conv_cap, image.layer_visibility, ink_ptr, std::nullopt});
  if (!result) {
    MediaError::Kind kind = result.error().kind == ConvertError::Kind::Unavailable ? MediaError::Kind::ConverterUnavailable
                                                                                   : MediaError::Kind::Failed;
    return std::unexpected(MediaError{kind, file + ": " + result.error().text});
  }
  if (result->cropped) precropped_next = true;
  if (disk_key) {
    // The notes this one conversion added: of each converter's notes, as many leading ones as it
    // had before are old.
    std::map<std::string, size_t> old;
    for (const auto& n : named_before) ++old[std::get<0>(n)];
    image_cache::Converted entry;
    for (auto& n : converter->named_notes()) {
      // If a converter had two notes before and has three now, the first two use up the count and
      // only the third is stored.
      auto& left = old[std::get<0>(n)];
      if (left) {
        --left;
        continue;
      }
      entry.notes.push_back(std::move(n));
    }
    auto fallbacks = converter->fallback_notes();
    if (fallbacks.size() > fallbacks_before)
      entry.fallbacks.assign(fallbacks.begin() + static_cast<ptrdiff_t>(fallbacks_before), fallbacks.end());
    entry.ext = std::string(ext(result->format));
    // Copied, and before the item is added, because `push_item` takes the bytes away from
    // `result`.
    entry.bytes = result->bytes;
    disk.put(*disk_key, entry);
  }
  std::string rel = push_item(std::move(result->bytes), ext(result->format), content_type(result->format));
  // Marks the picture as holding its crop and clears the flag, so that the next conversion starts
  // without it.
  if (precropped_next) {
    precropped_next = false;
    precropped.insert(rel);
  }
  // Goes only into the cache keyed by crop and size, not into `native_cache`, because the pixels
  // were made for this request.
  cache[cache_key] = rel;
  return rel;
}

}  // namespace images
