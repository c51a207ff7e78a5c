#include "png_write.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <string>

namespace raster {

namespace {

constexpr uint64_t kLargePicture = 100'000;  // pixels

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk's length, type and data are in place from `at` on; its CRC follows them.
void close_chunk(std::vector<uint8_t>& out, size_t at) {
  const size_t data = out.size() - at - 8;
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = static_cast<uint8_t>(data >> (24 - 8 * i));
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32_z(crc, out.data() + at + 4, data + 4);
  put32(out, static_cast<uint32_t>(crc));
}

void open_chunk(std::vector<uint8_t>& out, const char (&type)[5]) {
  put32(out, 0);
  out.insert(out.end(), type, type + 4);
}

Diagnostic failed(const std::string& why) { return {std::string(kDiagBudget), "png encode failed: " + why}; }

}  // namespace

// Shape pictures are mostly flat colours and ramps along one direction: a row equal to the one
// above goes out with the Up filter (all zeros), any other with Sub, which turns a flat row into
// zeros. Large pictures (feathered boxes) are then packed by runs alone, several times faster
// than a full search and smaller; small ones (lines, edges) repeat at other distances and get a
// fast search. Either keeps the sizes near those of libpng's default at a third of its time.
std::expected<std::vector<uint8_t>, Diagnostic> encode_owned_png(std::vector<uint8_t> rgba, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return std::unexpected(failed("the picture has no pixels"));
  const size_t stride = size_t{w} * 4;
  if (w > 0x7fffffffu || h > 0x7fffffffu || stride >= UINT32_MAX) return std::unexpected(failed("the picture is too large"));
  if (rgba.size() < stride * h) return std::unexpected(failed("the pixels are fewer than the size"));
  bleed_edges(rgba, w, h);

  // The smallest window that holds the whole stream: small pictures spare the allocation.
  int window = 9;
  while (window < 15 && (uint64_t{1} << window) < uint64_t{stride + 1} * h) ++window;
  z_stream z{};
  const bool large = uint64_t{w} * h >= kLargePicture;
  if (deflateInit2(&z, large ? Z_DEFAULT_COMPRESSION : 3, Z_DEFLATED, window, 8, large ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(failed("out of memory"));
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};

  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  open_chunk(out, "IHDR");
  put32(out, w);
  put32(out, h);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  close_chunk(out, 8);
  const size_t idat = out.size();
  open_chunk(out, "IDAT");

  std::vector<uint8_t> row(stride + 1);
  std::array<uint8_t, 65536> buffer;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* cur = &rgba[size_t{y} * stride];
    if (y > 0 && std::memcmp(cur - stride, cur, stride) == 0) {
      row[0] = 2;  // Up
      std::memset(&row[1], 0, stride);
    } else {
      row[0] = 1;  // Sub
      std::memcpy(&row[1], cur, 4);
      for (size_t i = 4; i < stride; ++i) row[1 + i] = static_cast<uint8_t>(cur[i] - cur[i - 4]);
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      const int code = deflate(&z, flush);
      if (code == Z_STREAM_ERROR) return std::unexpected(failed("compression failed"));
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  if (out.size() - idat - 8 > 0x7fffffffu) return std::unexpected(failed("the picture is too large"));
  close_chunk(out, idat);
  open_chunk(out, "IEND");
  close_chunk(out, out.size() - 8);
  return out;
}

}  // namespace raster
