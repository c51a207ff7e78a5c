// The vector shape rasteriser's results and the pixel operations it shares with the image
// pipeline. Pixel buffers are RGBA, 8 bits a channel, straight alpha, rows from the top.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "udm/shape.h"

namespace raster {

// Formatting a picture does not carry; the shape is drawn without it.
inline constexpr std::string_view kDiagUnsupported = "DOCX027";
// The size guard, or a drawing or encoding failure: no picture.
inline constexpr std::string_view kDiagBudget = "DOCX028";
// The shape pixels of one file passed their sum (the DOCX writer reports it, never the renderer).
inline constexpr std::string_view kDiagFileBudget = "DOCX032";

struct Diagnostic {
  std::string code;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

// The largest width × height one picture may have.
struct Budget {
  uint64_t max_pixels = 5'000'000;
};

struct Raster {
  std::vector<uint8_t> png;
  uint32_t width_px = 0, height_px = 0;
  udm::Box bounds_pt{};  // page points covered, x0, y0, x1, y1, y downwards
  std::vector<Diagnostic> diagnostics;  // DOCX027 notes of the shapes drawn, in shape order
};

// Fully transparent pixels up to three pixels from drawn ones take the average colour of their
// drawn neighbours and an alpha of 1, in place on w × h straight-alpha RGBA pixels: viewers that
// interpolate colour and alpha apart then show no dark fringe along the edges.
void bleed_edges(std::span<uint8_t> rgba, uint32_t w, uint32_t h);

// The same bleeding for a picture that arrives a row at a time, holding a few rows instead of the
// picture: each row comes out as bleed_edges leaves it in the whole picture, three rows after it
// went in (the last ones at finish). Each of the three passes keeps the rows around the one it
// finishes.
class BleedRows {
 public:
  using Out = std::function<void(const uint8_t* row)>;  // a final row of w pixels, in order
  BleedRows(uint32_t w, Out out);
  void push(const uint8_t* row);  // the next row of w RGBA pixels
  void finish();                  // after the last row

 private:
  // A row's pixels with alpha, a bit each (pixel x at bit x % 64 of word x / 64): the pixels a
  // pass may fill are found a word at a time, not a pixel at a time.
  using Bits = std::vector<uint64_t>;
  struct Pass {
    std::vector<uint8_t> above, row, out;
    Bits above_drawn, row_drawn, out_drawn;
    uint32_t above_done = 0, row_done = 0;  // pixels with alpha of each
    bool has_above = false, has_row = false;
  };
  void take(size_t pass, const uint8_t* row, const uint64_t* drawn, uint32_t done);
  void emit(size_t pass, const uint8_t* below, const uint64_t* below_drawn, uint32_t below_done);
  uint32_t w_;
  size_t words_;
  Out out_;
  std::array<Pass, 3> passes_;
  Bits pushed_, near_;
};

// Composites src over dst in place, pixel by pixel over the shorter buffer.
void over(std::span<uint8_t> dst, std::span<const uint8_t> src);

// An alpha times a factor of 0..1 (v = alpha × factor), rounded half away from zero as
// support::round_half_away rounds, NaN giving 0, without a library call per pixel: v + 0.5
// truncated is the rounding but where the addition itself rounded up to the next whole number
// r, which v below r − 0.5 (exact for such small numbers) tells.
inline uint8_t faded_alpha(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  const int r = static_cast<int>(v + 0.5);
  return static_cast<uint8_t>(v < r - 0.5 ? r - 1 : r);
}

}  // namespace raster
