#include "png_write.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "support/zip.h"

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
  put32(out, support::crc32(0, std::span<const uint8_t>(out.data() + at + 4, data + 4)));
}

void open_chunk(std::vector<uint8_t>& out, const char (&type)[5]) {
  put32(out, 0);
  out.insert(out.end(), type, type + 4);
}

Diagnostic failed(const std::string& why) { return {std::string(kDiagBudget), "png encode failed: " + why}; }

uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The Adler-32 sum after n more zero bytes: s1 stays, s2 grows by n × s1.
uint32_t sum_zeros(uint32_t adler, size_t n) {
  constexpr uint64_t kBase = 65521;
  const uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
  return static_cast<uint32_t>(s1 | (s2 + n % kBase * s1) % kBase << 16);
}

// The Adler-32 sum after the bytes, their runs of zeros (most of a filtered shape row) taken at
// once: blocks of sixteen zeros and what follows them are counted, the rest summed by zlib.
uint32_t sum_bytes(uint32_t adler, const uint8_t* p, size_t n) {
  size_t from = 0, i = 0;
  while (i + 16 <= n) {
    if ((load8(p + i) | load8(p + i + 8)) != 0) {
      i += 16;
      continue;
    }
    adler = static_cast<uint32_t>(adler32_z(adler, p + from, i - from));
    size_t end = i + 16;
    while (end + 8 <= n && load8(p + end) == 0) end += 8;
    while (end < n && p[end] == 0) ++end;
    adler = sum_zeros(adler, end - i);
    from = i = end;
  }
  return static_cast<uint32_t>(adler32_z(adler, p + from, n - from));
}

// The Sub filter of a row of n bytes (whole RGBA pixels): each byte less the same byte of the
// pixel before it, the first pixel as it is. Sixteen bytes at a time: the byte loop is not
// vectorised by the compiler, which cannot tell the rows apart.
void sub_filter(uint8_t* out, const uint8_t* in, size_t n) {
  using Lanes = uint8_t __attribute__((vector_size(16)));
  std::memcpy(out, in, std::min<size_t>(n, 4));
  size_t i = 4;
  for (; i + 16 <= n; i += 16) {
    Lanes a, b;
    std::memcpy(&a, in + i, 16);
    std::memcpy(&b, in + i - 4, 16);
    a -= b;
    std::memcpy(out + i, &a, 16);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - in[i - 4]);
}

}  // namespace

// Shape pictures are mostly flat colours and ramps along one direction: a row equal to the one
// above goes out with the Up filter (all zeros), any other with Sub, which turns a flat row into
// zeros. Large pictures (feathered boxes) are then packed by runs alone, several times faster
// than a full search and smaller; small ones (lines, edges) repeat at other distances and get a
// fast search. Either keeps the sizes near those of libpng's default at a third of its time.
PngRows::PngRows(uint32_t w, uint32_t h) : w_(w), h_(h) {
  if (w == 0 || h == 0) {
    failure_ = failed("the picture has no pixels");
    return;
  }
  stride_ = size_t{w} * 4;
  if (w > 0x7fffffffu || h > 0x7fffffffu || stride_ >= UINT32_MAX) {
    failure_ = failed("the picture is too large");
    return;
  }
  // The smallest window that holds the whole stream: small pictures spare the allocation.
  int window = 9;
  while (window < 15 && (uint64_t{1} << window) < uint64_t{stride_ + 1} * h) ++window;
  const bool large = uint64_t{w} * h >= kLargePicture;
  const int level = large ? 6 : 3, strategy = large ? Z_RLE : Z_DEFAULT_STRATEGY;
  // Packing by runs looks back one byte and never at the match table, which zlib still clears
  // and shifts along the window: a table half the default size (memory level 7) spares
  // a quarter of the packer's memory and a fifth of its time, and blocks hold 8192 symbols
  // (more than a feathered box needs).
  const int memory = large ? 7 : 8;
  // The packer writes raw deflate data; the zlib wrapper around it is written here as zlib
  // writes it, its checksum taken by runs (see sum_bytes), which zlib would take byte by byte.
  if (deflateInit2(&z_, level, Z_DEFLATED, -window, memory, strategy) != Z_OK) {
    failure_ = failed("out of memory");
    return;
  }
  z_open_ = true;
  out_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  open_chunk(out_, "IHDR");
  put32(out_, w);
  put32(out_, h);
  out_.insert(out_.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  close_chunk(out_, 8);
  idat_ = out_.size();
  open_chunk(out_, "IDAT");
  unsigned header = (Z_DEFLATED + (unsigned(window - 8) << 4)) << 8;
  header |= unsigned(strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6;
  header += 31 - header % 31;
  out_.push_back(static_cast<uint8_t>(header >> 8));
  out_.push_back(static_cast<uint8_t>(header));
  above_.resize(stride_);
  filtered_.resize(stride_ + 1);
}

PngRows::~PngRows() {
  if (z_open_) deflateEnd(&z_);
}

void PngRows::add(const uint8_t* cur) {
  if (failure_) return;
  if (rows_ == h_) {
    failure_ = failed("more rows than the size");
    return;
  }
  uint8_t* row = filtered_.data();
  if (rows_ > 0 && std::memcmp(above_.data(), cur, stride_) == 0) {
    row[0] = 2;  // Up
    std::memset(&row[1], 0, stride_);
  } else {
    row[0] = 1;  // Sub
    sub_filter(&row[1], cur, stride_);
    std::memcpy(above_.data(), cur, stride_);
  }
  ++rows_;
  adler_ = sum_bytes(adler_, row, stride_ + 1);
  pack(row, stride_ + 1, rows_ == h_);
}

void PngRows::pack(const uint8_t* data, size_t n, bool last) {
  std::array<uint8_t, 65536> buffer;
  z_.next_in = const_cast<uint8_t*>(data);
  z_.avail_in = static_cast<uInt>(n);
  do {
    z_.next_out = buffer.data();
    z_.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
      failure_ = failed("compression failed");
      return;
    }
    out_.insert(out_.end(), buffer.data(), buffer.data() + (buffer.size() - z_.avail_out));
  } while (z_.avail_out == 0);
}

std::expected<std::vector<uint8_t>, Diagnostic> PngRows::finish() {
  if (failure_) return std::unexpected(*failure_);
  if (rows_ != h_) return std::unexpected(failed("the pixels are fewer than the size"));
  put32(out_, adler_);
  if (out_.size() - idat_ - 8 > 0x7fffffffu) return std::unexpected(failed("the picture is too large"));
  close_chunk(out_, idat_);
  open_chunk(out_, "IEND");
  close_chunk(out_, out_.size() - 8);
  return std::move(out_);
}

std::expected<std::vector<uint8_t>, Diagnostic> encode_owned_png(std::vector<uint8_t> rgba, uint32_t w, uint32_t h) {
  PngRows png(w, h);
  if (png.failure()) return std::unexpected(*png.failure());
  const size_t stride = size_t{w} * 4;
  if (rgba.size() < stride * h) return std::unexpected(Diagnostic{std::string(kDiagBudget), "png encode failed: the pixels are fewer than the size"});
  bleed_edges(rgba, w, h);
  for (uint32_t y = 0; y < h; ++y) png.add(&rgba[size_t{y} * stride]);
  return png.finish();
}

}  // namespace raster
