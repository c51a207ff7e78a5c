// The PNG writer of the renderer's pictures.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "raster/raster.h"

namespace raster {

// PNG of w × h RGBA pixels, which it takes over, after their transparent edges took their
// neighbours' colours.
std::expected<std::vector<uint8_t>, Diagnostic> encode_owned_png(std::vector<uint8_t> rgba, uint32_t w, uint32_t h);

// A PNG written a row at a time (rows as they are given: no edge bleeding here), so that a
// picture need not be held whole. Stays where it was made: the packer points back at it.
class PngRows {
 public:
  PngRows(uint32_t w, uint32_t h);
  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  // Why the picture cannot be written, once it cannot.
  const std::optional<Diagnostic>& failure() const { return failure_; }
  // The next row of w RGBA pixels; rows beyond h are refused.
  void add(const uint8_t* rgba);
  // The file, once all h rows came.
  std::expected<std::vector<uint8_t>, Diagnostic> finish();

 private:
  void pack(const uint8_t* data, size_t n, bool last);
  uint32_t w_, h_, rows_ = 0;
  size_t stride_ = 0;
  z_stream z_{};
  bool z_open_ = false;
  std::optional<Diagnostic> failure_;
  std::vector<uint8_t> out_, above_, filtered_;
  size_t idat_ = 0;
  uint32_t adler_ = 1;  // the zlib checksum of the rows packed
};

}  // namespace raster
