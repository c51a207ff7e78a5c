// The shape renderer: vector shapes drawn into one PNG picture with the area of the page it
// covers, under a pixel budget, with feathers, inner effects, baked blend modes and drop shadows.
// One renderer keeps one interpreter for all its pictures, typically those of one conversion.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "raster/colors.h"
#include "raster/raster.h"
#include "raster/shape_list.h"
#include "udm/shape.h"

namespace raster {

using udm::geometry_bounds;
using udm::shape_bounds;

// Drawing commands one picture may need; beyond them the interpreter takes minutes.
inline constexpr size_t kMaxDrawCommands = 100'000;

// Interpreters drawing the pictures of one render_each at once (each holds its picture's layers).
inline constexpr size_t kMaxDrawers = 4;

// The document's CMYK ink space for blends baked in ink amounts: one provider per ink C, M, Y, K
// answering a grey of 255 × (1 − amount), and the profile's conversion of four ink amounts
// (0..100) to RGB. Both are held shared and called from any thread.
struct InkSpace {
  std::array<std::shared_ptr<const ShapeColors>, 4> channels;
  std::function<udm::Rgb(const std::array<double, 4>&)> to_rgb;
};

class Renderer {
 public:
  // Pictures on transparency: pixels no shape covers have alpha 0.
  Renderer();
  // Whole-page pictures on opaque white paper.
  static Renderer on_white();
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;
  ~Renderer();

  // Attaches the shared colour provider (an earlier one is released).
  Renderer with_colors(std::shared_ptr<const ShapeColors> colors) &&;
  // Draws every page with the interpreter, also those whose shapes paint it in one opaque colour
  // (which are otherwise filled directly, to the same pixels).
  Renderer through_interpreter() &&;

  // The shapes cropped to their bounds, stroke included.
  std::expected<Raster, Diagnostic> render_shapes(ShapeList shapes, double dpi, Budget budget = {});
  // Many pictures at once, each what render_shapes gives for its shapes: they are drawn by up to
  // kMaxDrawers interpreters on as many threads. Interpreters waiting in the process are used
  // for any work; new ones are started only for work that outweighs their start-up. Pictures
  // that need no interpreter are shared with the process's pooled threads when large enough.
  struct Job {
    ShapeList shapes;
    double dpi = 0;
    Budget budget;
  };
  std::vector<std::expected<Raster, Diagnostic>> render_each(std::span<const Job> jobs);
  // render_each's pictures drawn on a thread beside the caller when some need the interpreter
  // and one is waiting in the process (else at once). What each picture will be, short of its
  // pixels, is told at once where it is known before drawing. `each_drawn`, when given, is
  // called for every picture drawn (not for its copies or failures) once all are drawn, beside
  // the caller when a thread is free, before wait() gives them; what it throws, wait() throws
  // again. The renderer is not to be used again until the drawing has been waited for (or has
  // gone).
  class Drawing;
  Drawing draw_beside(std::vector<Job> jobs, std::function<void(size_t job, const Raster& picture)> each_drawn = {});

  // The shapes over the whole page [0, 0, page_w_pt, page_h_pt].
  std::expected<Raster, Diagnostic> render_page(ShapeList shapes, double page_w_pt, double page_h_pt, double dpi,
                                                Budget budget = {});

  // top blended with the shapes below it (white paper where there are none) by a separable
  // mode, in RGB or in the ink space; the picture keeps top's own alpha.
  std::expected<Raster, Diagnostic> render_blended(ShapeList below, ShapeList top, std::string_view mode, double dpi,
                                                   Budget budget = {});
  std::expected<Raster, Diagnostic> render_blended_ink(ShapeList below, ShapeList top, std::string_view mode,
                                                       double dpi, Budget budget, const InkSpace& ink);
  // One shadow of the shapes composited as one piece: offset in points, sigma the blur in points.
  std::expected<Raster, Diagnostic> render_drop_shadow(ShapeList shapes, std::array<double, 2> offset,
                                                       double sigma_pt, udm::Rgb rgb, double opacity, double dpi,
                                                       Budget budget = {});
  // RGBA of exactly w_px × h_px pixels: the shapes below over white paper in the region.
  std::expected<std::vector<uint8_t>, Diagnostic> render_backdrop(ShapeList below, const udm::Box& region,
                                                                  uint32_t w_px, uint32_t h_px);

  struct Impl;

 private:
  explicit Renderer(bool white);
  std::unique_ptr<Impl> impl_;
};

class Renderer::Drawing {
 public:
  // A picture as it will come: what render_each gives for it, less its PNG.
  struct Forecast {
    uint32_t width_px = 0, height_px = 0;
    udm::Box bounds_pt{};
    std::vector<Diagnostic> diagnostics;
    size_t drawn_as = 0;  // the job whose pixels it has: itself, or an earlier job drawn alike
  };
  Drawing(Drawing&&) noexcept;
  Drawing& operator=(Drawing&&) noexcept;
  ~Drawing();  // waits for the drawing
  // None when the picture cannot be told before it is drawn (drawn in layers, or refused for
  // its own shapes). A picture told may still fail to be drawn.
  const std::optional<Forecast>& forecast(size_t job) const;
  // The pictures, as render_each gives them; the first call waits for them. A failure of the
  // drawing is thrown again by every call.
  std::vector<std::expected<Raster, Diagnostic>>& wait();

  struct State;

 private:
  friend class Renderer;
  explicit Drawing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One-off forms: a fresh renderer on transparency, and one on white paper.
std::expected<Raster, Diagnostic> render_shapes(ShapeList shapes, double dpi, Budget budget = {});
std::expected<Raster, Diagnostic> render_page(ShapeList shapes, double page_w_pt, double page_h_pt, double dpi,
                                              Budget budget = {});

// PNG of w × h RGBA pixels after the transparent edges took their neighbours' colours.
std::expected<std::vector<uint8_t>, Diagnostic> encode_png(std::span<const uint8_t> rgba, uint32_t w, uint32_t h);

// Interpreter instances started in this process so far: each costs the interpreter's start-up.
uint64_t interpreter_starts();
// Programs the interpreters of this process have run so far.
uint64_t interpreter_runs();

// Appends the DOCX027 notes of what the shapes' pictures do not carry.
void diagnose(ShapeList shapes, std::vector<Diagnostic>& out);

// The DOCX028 refusal of shapes whose box (stroke included) is not finite or lies beyond
// 1,000,000,000 pt, the range every drawing of shapes is held to; none when all are in range.
std::optional<Diagnostic> out_of_range(ShapeList shapes);

}  // namespace raster
