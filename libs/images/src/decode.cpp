// Raster decoding (TIFF, PNG, JPEG), the raster operations, the decode entry points and the
// encoders of the image pipeline.
#include "images/decode.h"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/library.h"
#include "support/numbers.h"
#include "udm/color.h"

namespace images {

using support::format_uint;

// nullopt means the size is acceptable; otherwise the text is ready for an error message. The
// sides are tested before the product, so w * h is computed just for sides within the limit.
std::optional<std::string> raster_too_large(std::string_view what, uint64_t w, uint64_t h) {
  if (w <= kMaxRasterSide && h <= kMaxRasterSide && w * h <= kMaxRasterPixels) return std::nullopt;
  return std::string(what) + " of " + format_uint(w) + "x" + format_uint(h) + " px is too large (at most " +
         format_uint(kMaxRasterPixels) + " px, " + format_uint(kMaxRasterSide) + " a side)";
}

ConvertError unsupported(std::string_view what) {
  return ConvertError::failed("builtin backend: unsupported " + std::string(what));
}

// Keeps the first byte of each n-byte sample, which is the high byte when samples are stored
// big-endian. With n = 2, 12 34 AB CD becomes 12 AB. An incomplete sample at the end is dropped,
// and n of 0 or 1 copies the input.
std::vector<uint8_t> to_8bit(std::span<const uint8_t> samples, size_t n) {
  if (n <= 1) return {samples.begin(), samples.end()};
  std::vector<uint8_t> out;
  out.reserve(samples.size() / n);
  for (size_t i = 0; i + n <= samples.size(); i += n) out.push_back(samples[i]);
  return out;
}

// Dividing by 2.55 turns 0 to 255 into percent: 255 gives 100 and 51 gives 20.
std::array<uint8_t, 3> cmyk8_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return udm::cmyk_to_rgb(c / 2.55, m / 2.55, y / 2.55, k / 2.55);
}

// ---- TIFF ---------------------------------------------------------------------------------------

namespace {

// libtiff is opened at the first TIFF picture, not at the start of every process: most documents
// have none, and the library and the codecs it links take a good part of a small conversion's
// start-up to load.
#define QM_TIFF_FUNCTIONS(X)                                                                                        \
  X(Close) X(GetField) X(GetFieldDefaulted) X(IsTiled) X(ScanlineSize) X(TileSize) X(TileRowSize) X(ReadTile)      \
  X(ComputeStrip) X(ReadEncodedStrip) X(OpenOptionsAlloc) X(OpenOptionsSetErrorHandlerExtR)                        \
  X(OpenOptionsSetWarningHandlerExtR) X(OpenOptionsSetMaxSingleMemAlloc) X(ClientOpenExt) X(OpenOptionsFree)

// One function pointer for each name in the list, typed from the header's own declaration, so
// calls through the table are checked like direct ones. The pointers may be used once `error` is
// known to be empty.
struct TiffLib {
#define QM_TIFF_MEMBER(name) decltype(&::TIFF##name) name = nullptr;
  QM_TIFF_FUNCTIONS(QM_TIFF_MEMBER)
#undef QM_TIFF_MEMBER
  std::string error;  // why the library is unusable; empty when it loaded
};

TiffLib load_tiff() {
  TiffLib lib;
  auto handle = support::open_library(QM_TIFF_SONAME, "the TIFF library");
  if (!handle) {
    lib.error = handle.error();
    return lib;
  }
  bool bound = true;
// bind_symbol stands before the &&, so each name is still looked up after an earlier one was
// missing.
#define QM_TIFF_BIND(name) bound = support::bind_symbol(*handle, "TIFF" #name, lib.name) && bound;
  QM_TIFF_FUNCTIONS(QM_TIFF_BIND)
#undef QM_TIFF_BIND
  if (!bound) lib.error = "the TIFF library " QM_TIFF_SONAME " lacks a function this program calls";
  return lib;
}
#undef QM_TIFF_FUNCTIONS

const TiffLib& tiff_lib() {
  // Loaded once for the process, and a failed load is remembered too: later TIFFs get the same
  // error without another attempt.
  static const TiffLib lib = load_tiff();
  return lib;
}

}  // namespace

namespace {

// The in-memory file that libtiff reads through the callbacks below. The same object goes to the
// error handler, so position and message belong to one decode and threads share neither.
struct TiffSource {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<TiffSource*>(h);
  // A position at or past the end reads as end of file. Testing it first also keeps the
  // subtraction below from wrapping.
  if (size <= 0 || s->pos >= s->bytes.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->bytes.size();
  uint64_t to = base + off;
  // A sum that wraps is refused and leaves `pos` as it was. A target past the end is allowed, and
  // the next read then returns 0.
  if (to < base) return static_cast<toff_t>(-1);
  s->pos = to;
  return to;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffSource*>(h);
  *base = const_cast<uint8_t*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

// Returning 1 tells libtiff that the message is dealt with, so its global handler does not print
// it.
int tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // The first message is kept, since later ones often just follow from it.
  if (s->error.empty()) s->error = buf;
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closing goes through the loaded table like the other libtiff calls, and unique_ptr skips it for
// a null handle.
struct TiffCloser {
  void operator()(TIFF* t) const { tiff_lib().Close(t); }
};

enum class TiffColor { Gray, GrayA, Rgb, Rgba, Cmyk, Cmyka, Palette, YCbCr, Lab, Multiband };

std::string color_name(TiffColor c, uint16_t bps, uint16_t spp) {
  // Indexed by the enum value, so the order must match TiffColor. Multiband has no entry and is
  // handled before the lookup. A 16-bit Lab image gives "Lab(16)".
  const char* names[] = {"Gray", "GrayA", "RGB", "RGBA", "CMYK", "CMYKA", "Palette", "YCbCr", "Lab"};
  if (c == TiffColor::Multiband)
    return "Multiband { bit_depth: " + format_uint(bps) + ", num_samples: " + format_uint(spp) + " }";
  return std::string(names[static_cast<int>(c)]) + "(" + format_uint(bps) + ")";
}

// Both the colour space and the sample count must fit: RGB with 3 samples is Rgb, with 4 Rgba, and
// with 5 Multiband. YCbCr, Lab, Palette and Multiband are named for the error message, as
// decode_tiff refuses them.
TiffColor tiff_color(uint16_t photometric, uint16_t spp) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return spp == 1 ? TiffColor::Gray : spp == 2 ? TiffColor::GrayA : TiffColor::Multiband;
    case PHOTOMETRIC_RGB: return spp == 3 ? TiffColor::Rgb : spp == 4 ? TiffColor::Rgba : TiffColor::Multiband;
    case PHOTOMETRIC_PALETTE: return spp == 1 ? TiffColor::Palette : TiffColor::Multiband;
    case PHOTOMETRIC_SEPARATED: return spp == 4 ? TiffColor::Cmyk : spp == 5 ? TiffColor::Cmyka : TiffColor::Multiband;
    case PHOTOMETRIC_YCBCR: return TiffColor::YCbCr;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return TiffColor::Lab;
    default: return TiffColor::Multiband;
  }
}

// Reads every row of the first image, plane by plane, handing each decoded row (native bit
// depth) to `row`. False with libtiff's error when the data cannot be decoded.
template <typename RowFn>
bool tiff_rows(TIFF* tif, uint32_t w, uint32_t h, uint16_t planes, RowFn&& row) {
  // Bytes in one full row, or in one row of a single plane when the samples are stored separately.
  // Both branches hand out rows of this length.
  const tmsize_t scan = tiff_lib().ScanlineSize(tif);
  if (scan <= 0) return false;
  if (tiff_lib().IsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    tiff_lib().GetField(tif, TIFFTAG_TILEWIDTH, &tw);
    tiff_lib().GetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tile_size = tiff_lib().TileSize(tif), tile_row = tiff_lib().TileRowSize(tif);
    if (!tw || !th || tile_size <= 0 || tile_row <= 0) return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tile_size));
    // Holds one row of tiles at full image width. Rows can be passed on once all tiles across have
    // been copied in, since one tile covers just part of each row.
    std::vector<uint8_t> band(static_cast<size_t>(scan) * th);
    for (uint16_t p = 0; p < planes; ++p) {
      for (uint32_t y0 = 0; y0 < h; y0 += th) {
        for (uint32_t x0 = 0; x0 < w; x0 += tw) {
          if (tiff_lib().ReadTile(tif, tile.data(), x0, y0, 0, p) < 0) return false;
          // Bytes of this tile's columns within a row (tile widths are multiples of 16, so a
          // tile starts on a whole byte even at one bit a sample).
          uint64_t start = static_cast<uint64_t>(x0) * static_cast<uint64_t>(scan) / w;
          // Drops the padding of a tile that sticks out on the right. For an 8-bit RGB image 100
          // pixels wide with 64-pixel tiles, the second tile starts at byte 192 of 300, so 108 of
          // its 192 bytes are used.
          uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(tile_row), static_cast<uint64_t>(scan) - start);
          for (uint32_t ty = 0; ty < th && y0 + ty < h; ++ty)
            std::memcpy(&band[ty * static_cast<size_t>(scan) + start], &tile[ty * static_cast<size_t>(tile_row)], take);
        }
        // The last row of tiles may reach below the image, and those rows are left out here as in
        // the copy above.
        for (uint32_t ty = 0; ty < th && y0 + ty < h; ++ty)
          row(p, y0 + ty, std::span<const uint8_t>(&band[ty * static_cast<size_t>(scan)], static_cast<size_t>(scan)));
      }
    }
    return true;
  }
  uint32_t rows_per_strip = 0;
  // A missing or zero value means one strip for the whole image. The default can be far larger
  // than the image, so it is cut to h before it sizes the buffer.
  if (!tiff_lib().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip) || !rows_per_strip) rows_per_strip = h;
  rows_per_strip = std::min(rows_per_strip, h);
  std::vector<uint8_t> strip(static_cast<size_t>(scan) * rows_per_strip);
  for (uint16_t p = 0; p < planes; ++p) {
    for (uint32_t y0 = 0; y0 < h; y0 += rows_per_strip) {
      // The last strip may be shorter: 100 rows in strips of 64 give 64 and then 36. Asking for
      // the exact size lets a short read count as an error.
      uint32_t n = std::min(rows_per_strip, h - y0);
      tstrip_t s = tiff_lib().ComputeStrip(tif, y0, p);
      tmsize_t want = static_cast<tmsize_t>(scan) * n;
      if (tiff_lib().ReadEncodedStrip(tif, s, strip.data(), want) < want) return false;
      for (uint32_t r = 0; r < n; ++r)
        row(p, y0 + r, std::span<const uint8_t>(&strip[r * static_cast<size_t>(scan)], static_cast<size_t>(scan)));
    }
  }
  return true;
}

}  // namespace

// Opens the bytes as a TIFF, checks layout and size, and turns the first image into RGBA. One-bit
// grey has a path of its own; the other accepted kinds go through an array of 8-bit samples. The
// library's load error is tested first, because the pointers in the table cannot be called without
// it.
std::expected<Rgba, ConvertError> decode_tiff(std::span<const uint8_t> bytes) {
  if (!tiff_lib().error.empty()) return std::unexpected(ConvertError::failed("builtin backend: " + tiff_lib().error));
  // Declared before `tif`, so it is destroyed after it: closing the file may still use these
  // callbacks and the error text.
  TiffSource src{bytes, 0, {}};
  TIFFOpenOptions* opts = tiff_lib().OpenOptionsAlloc();
  tiff_lib().OpenOptionsSetErrorHandlerExtR(opts, tiff_error, &src);
  tiff_lib().OpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &src);
  // Limits a single allocation inside libtiff to 1 GiB, so a damaged header cannot make it ask for
  // more at once.
  tiff_lib().OpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t{1} << 30);
  // The "m" in the mode turns memory mapping off, so the data comes through tiff_read.
  std::unique_ptr<TIFF, TiffCloser> tif(tiff_lib().ClientOpenExt("image", "rm", &src, tiff_read, tiff_write, tiff_seek,
                                                          tiff_close, tiff_size, tiff_map, tiff_unmap, opts));
  // libtiff has taken over the settings by now, so the options can go whether or not the open
  // worked.
  tiff_lib().OpenOptionsFree(opts);
  auto fail = [&](std::string_view stage) {
    return ConvertError::failed("builtin backend: TIFF " + std::string(stage) + ": " +
                                (src.error.empty() ? std::string("unreadable") : src.error));
  };
  if (!tif) return std::unexpected(fail("header"));
  uint32_t w = 0, h = 0;
  if (!tiff_lib().GetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !tiff_lib().GetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    return std::unexpected(fail("header"));
  // These are the values assumed when a tag is absent; GetFieldDefaulted replaces them with the
  // file's values or libtiff's own defaults.
  uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  tiff_lib().GetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  tiff_lib().GetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  tiff_lib().GetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  tiff_lib().GetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  // The tag has no default, and without it the meaning of the samples is unknown. The text is set
  // by hand, so the message names this cause.
  if (!tiff_lib().GetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    src.error = "no photometric interpretation";
    return std::unexpected(fail("color type"));
  }
  if (!w || !h) return std::unexpected(ConvertError::failed("builtin backend: TIFF header: the image has no pixels"));
  // Checked before any pixel buffer is sized from the header.
  if (auto big = raster_too_large("TIFF image", w, h)) return std::unexpected(ConvertError::failed("builtin backend: " + *big));
  const TiffColor color = tiff_color(photometric, spp);
  const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  // Separate storage keeps each sample in a plane of its own, so RGB is read as three planes of
  // one sample per pixel; otherwise it is one plane of three.
  const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const uint16_t per_plane = planar == PLANARCONFIG_SEPARATE ? 1 : spp;

  Rgba out;
  out.width = w;
  out.height = h;
  const size_t pixels = static_cast<size_t>(w) * h;

  if (color == TiffColor::Gray && bps == 1) {
    // Filling with 255 makes the picture opaque, so the loop below writes the three colour bytes
    // alone.
    out.data.assign(pixels * 4, 255);
    const size_t row_bytes = (w + 7) / 8;
    bool ok = tiff_rows(tif.get(), w, h, 1, [&](uint16_t, uint32_t y, std::span<const uint8_t> row) {
      if (row.size() < row_bytes) return;
      uint8_t* d = &out.data[static_cast<size_t>(y) * w * 4];
      for (uint32_t x = 0; x < w; ++x) {
        // The leftmost pixel is the highest bit. For x = 10 this takes byte 1 and shifts it by 5.
        bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
        if (invert) bit = !bit;
        uint8_t v = bit ? 255 : 0;
        d[x * 4] = d[x * 4 + 1] = d[x * 4 + 2] = v;
      }
    });
    if (!ok) return std::unexpected(fail("decode"));
    return out;
  }
  bool known = color == TiffColor::Gray || color == TiffColor::GrayA || color == TiffColor::Rgb ||
               color == TiffColor::Rgba || color == TiffColor::Cmyk || color == TiffColor::Cmyka;
  // Past this check a pixel has between 1 and 5 samples, which bounds the buffer below, and the
  // final switch can treat whatever is not grey or RGB as CMYK.
  if (!known || (bps != 8 && bps != 16))
    return std::unexpected(unsupported("TIFF color type " + color_name(color, bps, spp)));
  // Signed and floating-point samples are refused, since their top byte is not a brightness from 0
  // to 255.
  if (format != SAMPLEFORMAT_UINT) return std::unexpected(unsupported("TIFF sample format (only unsigned 8/16-bit)"));

  // Samples reduced to 8 bits as they are read, then turned into pixels.
  std::vector<uint8_t> samples(pixels * spp);
  const size_t row_samples = static_cast<size_t>(w) * per_plane;
  bool ok = tiff_rows(tif.get(), w, h, planes, [&](uint16_t p, uint32_t y, std::span<const uint8_t> row) {
    const size_t need = row_samples * (bps / 8);
    // A row shorter than the header implies is skipped, and its samples stay 0.
    if (row.size() < need) return;
    for (size_t i = 0; i < row_samples; ++i) {
      uint8_t v;
      if (bps == 16) {
        uint16_t s;
        std::memcpy(&s, &row[i * 2], 2);  // libtiff hands samples over in the machine's order
        // Keeps the high byte, so 0xABCD becomes 0xAB.
        v = static_cast<uint8_t>(s >> 8);
      } else {
        v = row[i];
      }
      // Finds pixel and channel of sample i. In interleaved RGB, i = 7 is channel 1 of pixel 2.
      // With separate planes i is the pixel itself and the plane number is the channel.
      size_t x = i / per_plane, c = planes > 1 ? p : i % per_plane;
      samples[(static_cast<size_t>(y) * w + x) * spp + c] = v;
    }
  });
  if (!ok) return std::unexpected(fail("decode"));
  out.data.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = &samples[i * spp];
    uint8_t* d = &out.data[i * 4];
    switch (color) {
      case TiffColor::Gray:
      case TiffColor::GrayA: {
        // When 0 means white, the grey value is flipped; the alpha sample is not.
        uint8_t g = invert ? static_cast<uint8_t>(255 - s[0]) : s[0];
        d[0] = d[1] = d[2] = g;
        d[3] = color == TiffColor::GrayA ? s[1] : 255;
        break;
      }
      case TiffColor::Rgb:
      case TiffColor::Rgba:
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = color == TiffColor::Rgba ? s[3] : 255;
        break;
      default: {
        auto rgb = cmyk8_to_rgb(s[0], s[1], s[2], s[3]);
        d[0] = rgb[0];
        d[1] = rgb[1];
        d[2] = rgb[2];
        d[3] = color == TiffColor::Cmyka ? s[4] : 255;
      }
    }
  }
  out.has_alpha = color == TiffColor::GrayA || color == TiffColor::Rgba || color == TiffColor::Cmyka;
  // Records that the colours came from the plain formula in cmyk8_to_rgb, with no ICC profile
  // involved.
  if (color == TiffColor::Cmyk || color == TiffColor::Cmyka) out.cmyk = CmykConversion::Simple;
  return out;
}

// ---- PNG ----------------------------------------------------------------------------------------

namespace {

struct PngRead {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  char error[256] = {};
};

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  // Compares with what is left and adds nothing to `pos`, so a huge n cannot wrap. png_error does
  // not return, which keeps the copy from running past the end.
  if (n > r->bytes.size() - r->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  // The text is copied into the caller's struct before the jump, because control does not come
  // back here and libpng's state is destroyed after it.
  std::snprintf(r->error, sizeof r->error, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

// The libpng steps between setjmp and its longjmp: nothing here has a destructor. `header`
// gives the size and channel count once known; `frame` the buffer to decode into.
enum class PngStep { Ok, Error, TooLarge };
struct PngHeader {
  uint32_t w = 0, h = 0, channels = 0;
  size_t rowbytes = 0;
};
using PngFrame = uint8_t* (*)(void* ctx, const PngHeader& header);

// Drives libpng from header to pixels. The pixel buffer belongs to the caller and is requested
// through `frame`, so a longjmp out of libpng skips no destructor in this function and leaves that
// buffer with its owner.
PngStep png_decode_raw(PngRead* r, PngHeader* header, PngFrame frame, void* ctx) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, png_error_fn, png_warning_fn);
  if (!png) return PngStep::Error;
  png_infop info = png_create_info_struct(png);
  // Set after setjmp and read again after a longjmp. Without volatile its value would be
  // indeterminate there, and the free in the error branch could get a wrong pointer.
  png_bytep* volatile rows = nullptr;
  PngStep step = PngStep::Ok;
  // No jump target exists yet, so this case is cleaned up by hand.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return PngStep::Error;
  }
  // libpng errors from here on come back to this branch. `rows` may still be null, which free
  // accepts.
  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return PngStep::Error;
  }
  png_set_read_fn(png, r, png_read_fn);
  // libpng itself rejects a wider or taller header with an error, so that case ends as Error.
  // TooLarge comes from the checks further down.
  png_set_user_limits(png, kMaxRasterSide, kMaxRasterSide);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  // Expansion turns palette pixels into RGB, small grey depths into 8 bits and a transparency
  // chunk into alpha; 16-bit samples are cut to 8. All of this must be requested before
  // png_read_update_info, and the sizes read after it, or they would describe the stored layout.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->w = png_get_image_width(png, info);
  header->h = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->rowbytes = png_get_rowbytes(png, info);
  uint8_t* buf = nullptr;
  const uint64_t pixels = uint64_t{header->w} * header->h;
  // `frame` stands last, so memory is requested after the limits and the expected row length hold.
  // A null buffer from it also counts as TooLarge.
  if (header->w > kMaxRasterSide || header->h > kMaxRasterSide || pixels > kMaxRasterPixels || header->channels < 1 || header->channels > 4 ||
      header->rowbytes != static_cast<size_t>(header->w) * header->channels ||
      !(buf = frame(ctx, *header))) {
    step = PngStep::TooLarge;
  } else {
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * header->h));
    // Jumps to the error branch above, which releases the libpng structs.
    if (!rows) png_error(png, "out of memory");
    // The row pointers lead straight into the caller's buffer, so png_read_image writes the pixels
    // there without another copy.
    for (uint32_t y = 0; y < header->h; ++y) rows[y] = buf + static_cast<size_t>(y) * header->rowbytes;
    png_read_image(png, rows);
  }
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return step;
}

}  // namespace

std::expected<Rgba, std::string> decode_png(std::span<const uint8_t> bytes) {
  PngRead r{bytes, 0, {}};
  PngHeader header;
  std::vector<uint8_t> buf;
  // It captures nothing, so it converts to the plain function pointer PngFrame. The vector travels
  // through `ctx` and stays owned by decode_png.
  auto frame = [](void* ctx, const PngHeader& hd) -> uint8_t* {
    auto* b = static_cast<std::vector<uint8_t>*>(ctx);
    b->resize(hd.rowbytes * hd.h);
    return b->data();
  };
  PngStep step = png_decode_raw(&r, &header, frame, &buf);
  if (step == PngStep::Error) return std::unexpected(std::string("PNG: ") + (r.error[0] ? r.error : "unreadable"));
  if (step == PngStep::TooLarge) return std::unexpected(std::string("PNG: too large"));
  Rgba out;
  out.width = header.w;
  out.height = header.h;
  const size_t pixels = static_cast<size_t>(header.w) * header.h;
  const uint32_t n = header.channels;
  // Four channels are RGBA already, so the buffer is taken over without copying. Fewer are
  // widened: RGB gains an opaque alpha, and grey is repeated in three channels.
  if (n == 4) {
    out.data = std::move(buf);
  } else {
    out.data.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t* s = &buf[i * n];
      uint8_t* d = &out.data[i * 4];
      if (n >= 3) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      } else {
        d[0] = d[1] = d[2] = s[0];
        d[3] = n == 2 ? s[1] : 255;
      }
    }
  }
  // Follows the channels after expansion, so a palette picture with a transparency chunk counts
  // too, even when its pixels are all opaque.
  out.has_alpha = n == 4 || n == 2;
  return out;
}

// ---- JPEG ---------------------------------------------------------------------------------------

namespace {
// Destroys the handle on each way out of the function that holds it. One object must own a handle,
// because a copy would destroy it a second time.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};
std::string tj_error(tjhandle h) { return h ? tjGetErrorStr2(h) : tjGetErrorStr2(nullptr); }
}  // namespace

std::expected<Rgba, std::string> decode_jpeg(std::span<const uint8_t> bytes) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return std::unexpected("JPEG: " + tj_error(nullptr));
  // unsigned long has 32 bits on some platforms, and TurboJPEG takes the length in that type.
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) return std::unexpected(std::string("JPEG: too large"));
  int w = 0, h = 0, subsamp = 0, space = 0;
  if (tjDecompressHeader3(tj.h, bytes.data(), bytes.size(), &w, &h, &subsamp, &space) != 0)
    return std::unexpected("JPEG: " + tj_error(tj.h));
  if (w <= 0 || h <= 0) return std::unexpected(std::string("JPEG: no dimensions"));
  // Refused here, because the decompressor is asked for grey or RGB pixels and does not turn CMYK
  // data into them.
  if (space == TJCS_CMYK || space == TJCS_YCCK) return std::unexpected(std::string("JPEG: unsupported colour layout (CMYK?)"));
  if (auto big = raster_too_large("JPEG image", static_cast<uint64_t>(w), static_cast<uint64_t>(h)))
    return std::unexpected("JPEG: " + *big);
  const bool grey = space == TJCS_GRAY;
  const int pf = grey ? TJPF_GRAY : TJPF_RGB;
  // One byte a pixel for grey and three for RGB. The call below passes 0 as the row length, which
  // means rows without padding, so this size fits exactly.
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h * (grey ? 1 : 3));
  // Scan-count limit: a progressive file of thousands of scans is refused rather than decoded
  // for minutes.
  if (tjDecompress2(tj.h, bytes.data(), bytes.size(), buf.data(), w, 0, h, pf, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL)
    return std::unexpected("JPEG: " + tj_error(tj.h));
  // Also reached when TurboJPEG reported a problem that is not fatal, such as data that ends
  // early. The pixels decoded so far are kept.
  Rgba out;
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(h);
  const size_t pixels = static_cast<size_t>(w) * h;
  out.data.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* d = &out.data[i * 4];
    if (grey) {
      d[0] = d[1] = d[2] = buf[i];
    } else {
      d[0] = buf[i * 3], d[1] = buf[i * 3 + 1], d[2] = buf[i * 3 + 2];
    }
    d[3] = 255;
  }
  return out;
}

// ---- raster operations --------------------------------------------------------------------------

Rgba crop_rgba(const Rgba& r, const std::array<double, 4>& f) {
  if (r.width == 0 || r.height == 0) return r;  // nothing to cut: the picture as it is
  const double w = r.width, h = r.height;
  // Negative fractions and NaN count as no cut on that side, so a crop cannot reach outside the
  // picture.
  auto frac = [](double v) { return std::isnan(v) || v < 0 ? 0.0 : v; };
  auto rnd = [](double v) { return support::round_half_away<int64_t>(v); };
  // The fractions give the share to cut at left, top, right and bottom, in that order. With a
  // width of 200, 0.1 at the left and 0.25 at the right, x0 is 20 and x1 is 150.
  int64_t x0 = std::clamp<int64_t>(rnd(frac(f[0]) * w), 0, std::max<int64_t>(r.width, 1) - 1);
  int64_t y0 = std::clamp<int64_t>(rnd(frac(f[1]) * h), 0, std::max<int64_t>(r.height, 1) - 1);
  // The lower bound x0 + 1 leaves at least one column when the cuts overlap. With 0.6 on both
  // sides of 200 pixels, x0 is 120 and x1 would be 80, so it becomes 121.
  int64_t x1 = std::clamp<int64_t>(rnd((1 - frac(f[2])) * w), x0 + 1, std::max<int64_t>(r.width, x0 + 1));
  int64_t y1 = std::clamp<int64_t>(rnd((1 - frac(f[3])) * h), y0 + 1, std::max<int64_t>(r.height, y0 + 1));
  Rgba out;
  out.has_alpha = r.has_alpha;
  out.cmyk = r.cmyk;
  out.width = static_cast<uint32_t>(x1 - x0);
  out.height = static_cast<uint32_t>(y1 - y0);
  out.data.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int64_t y = y0; y < y1; ++y)
    std::memcpy(&out.data[static_cast<size_t>(y - y0) * out.width * 4],
                &r.data[(static_cast<size_t>(y) * r.width + static_cast<size_t>(x0)) * 4], out.width * 4);
  return out;
}

Rgba downscale(const Rgba& r, uint32_t max_w, uint32_t max_h) {
  // One factor for both sides keeps the proportions, and the 1.0 rules out enlarging. 4000x3000
  // within 1000x1000 gives 0.25 and so 1000x750. Both sides of `r` must be above zero, as they are
  // divisors.
  const double scale = std::min({static_cast<double>(std::max<uint32_t>(max_w, 1)) / r.width,
                                 static_cast<double>(std::max<uint32_t>(max_h, 1)) / r.height, 1.0});
  // Very flat or narrow pictures could round to 0, so each side stays at least 1.
  const uint32_t nw = std::max<uint32_t>(support::round_half_away<uint32_t>(r.width * scale), 1);
  const uint32_t nh = std::max<uint32_t>(support::round_half_away<uint32_t>(r.height * scale), 1);
  Rgba out;
  out.has_alpha = r.has_alpha;
  out.cmyk = r.cmyk;
  out.width = nw;
  out.height = nh;
  if (nw == r.width && nh == r.height) {
    out.data = r.data;
    return out;
  }
  out.data.resize(static_cast<size_t>(nw) * nh * 4);
  std::vector<uint64_t> sums(static_cast<size_t>(nw) * 4);
  std::vector<uint32_t> col0(nw), col1(nw);
  for (uint32_t x = 0; x < nw; ++x) {
    // Each target column averages the source columns from col0 up to but not including col1. Five
    // columns reduced to two give 0 to 2 and 2 to 5, so neighbours meet without gap or overlap and
    // each range has at least one column.
    col0[x] = static_cast<uint32_t>(uint64_t{x} * r.width / nw);
    col1[x] = std::max(static_cast<uint32_t>(uint64_t{x + 1} * r.width / nw), col0[x] + 1);
  }
  for (uint32_t y = 0; y < nh; ++y) {
    uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * r.height / nh);
    uint32_t y1 = std::max(static_cast<uint32_t>(uint64_t{y + 1} * r.height / nh), y0 + 1);
    // The sums belong to one target row and start again for the next, so memory grows with the
    // width and not with the picture.
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t sy = y0; sy < y1; ++sy) {
      const uint8_t* row = &r.data[static_cast<size_t>(sy) * r.width * 4];
      for (uint32_t x = 0; x < nw; ++x)
        for (uint32_t sx = col0[x]; sx < col1[x]; ++sx)
          for (int c = 0; c < 4; ++c) sums[x * 4 + c] += row[sx * 4 + c];
    }
    for (uint32_t x = 0; x < nw; ++x) {
      // The number of source pixels in the block, at least 1. Adding half of it before dividing
      // rounds to the nearest value: a sum of 10 over 4 pixels gives 3, not 2.
      uint64_t n = uint64_t{y1 - y0} * (col1[x] - col0[x]);
      for (int c = 0; c < 4; ++c)
        out.data[(static_cast<size_t>(y) * nw + x) * 4 + c] = static_cast<uint8_t>((sums[x * 4 + c] + n / 2) / n);
    }
  }
  return out;
}

// ---- entry points -------------------------------------------------------------------------------

bool is_psd(std::span<const uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "8BPS", 4) == 0; }
// Matches the classic header in both byte orders. BigTIFF has another version number and is not
// recognised.
bool is_tiff(std::span<const uint8_t> b) {
  return b.size() >= 4 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0);
}
bool is_jpeg_or_png(std::span<const uint8_t> b) {
  return (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) ||
         (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G');
}

// The content decides, not a file name. `icc` matters for PSD alone, since decode_tiff converts
// CMYK without a profile.
std::expected<Rgba, ConvertError> decode_with(std::span<const uint8_t> bytes, const CmykIcc* icc) {
  if (is_psd(bytes)) return decode_psd(bytes, icc);
  if (is_tiff(bytes)) return decode_tiff(bytes);
  return std::unexpected(ConvertError::failed("builtin backend handles PSD and TIFF only"));
}

std::expected<Rgba, ConvertError> decode(std::span<const uint8_t> bytes) {
  // The reference avoids copying the profile. With no default profile available, a null pointer is
  // passed on.
  const auto& icc = cmyk_icc_default();
  return decode_with(bytes, icc ? &*icc : nullptr);
}

// PNG and JPEG go straight to their decoders and the rest through decode(), whose error is turned
// into text so that all paths fail with the same type.
std::expected<Rgba, std::string> decode_any(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return decode_png(bytes);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return decode_jpeg(bytes);
  auto r = decode(bytes);
  if (!r) return std::unexpected(r.error().display());
  return std::move(*r);
}

// ---- encoders -----------------------------------------------------------------------------------

std::expected<std::vector<uint8_t>, std::string> encode_png_rgba(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  if (!w || !h) return std::unexpected(std::string("image has no pixels"));
  // libpng works from width and height and does not know the length of the span, so a short buffer
  // has to be stopped here.
  if (rgba.size() < static_cast<size_t>(w) * h * 4) return std::unexpected(std::string("pixel buffer too short"));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures the encoded PNG and writes nothing; the second fills a buffer of that
  // size. The zero row stride means rows without padding.
  if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr))
    return std::unexpected(std::string(image.message[0] ? image.message : "cannot size the PNG"));
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    return std::unexpected(std::string(image.message[0] ? image.message : "cannot write the PNG"));
  // `size` now holds the bytes actually written, so anything beyond them is cut.
  out.resize(size);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rgb(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  // JPEG stores each side in 16 bits, hence the limit of 65535.
  if (!w || !h || w > 65535 || h > 65535) return std::unexpected(std::string("bad JPEG size"));
  if (rgba.size() < static_cast<size_t>(w) * h * 4) return std::unexpected(std::string("pixel buffer too short"));
  TjHandle tj(tjInitCompress());
  if (!tj.h) return std::unexpected(tj_error(nullptr));
  // Starting from null lets TurboJPEG allocate the output. That memory must go back through
  // tjFree, on the error path as well.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // RGBX skips the fourth byte, so alpha is ignored and a transparent pixel is written with its
  // stored colour. TJSAMP_444 keeps colour at full resolution, and 90 is the quality.
  if (tjCompress2(tj.h, rgba.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGBX, &jpeg, &size, TJSAMP_444,
                  90, TJFLAG_ACCURATEDCT) != 0) {
    std::string e = tj_error(tj.h);
    tjFree(jpeg);
    return std::unexpected(e);
  }
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

}  // namespace images
