#include "raster/renderer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "flat.h"
#include "interp.h"
#include "png_write.h"
#include "program_writer.h"
#include "raster/blend.h"
#include "raster/effects.h"
#include "support/numbers.h"
#include "support/worker.h"

namespace raster {

struct Renderer::Impl {
  detail::Interpreter interp;  // one instance serves plain drawings and layers alike
  std::shared_ptr<const ShapeColors> colors;
  bool white = false;
  bool interpreter_only = false;  // no page drawn without the interpreter
  bool drew_much = false;         // counted in g_drawing_renderers
};

namespace {

using udm::Box;
using udm::VectorShape;
using Refs = std::vector<const VectorShape*>;

// What a picture costs the interpreter and the pixel work after it, roughly, and the work that
// repays starting another interpreter on another thread.
constexpr double kProgramMs = 0.3, kPixelMs = 4e-5, kStartWorthMs = 30;
// What a picture drawn without the interpreter costs per pixel (fading, bleeding and packing it),
// roughly, and the work that repays waking a pooled thread for it (a wake-up takes up to a tenth
// of a millisecond).
constexpr double kFlatPixelMs = 4e-6, kFlatShareMs = 0.5;

// Renderers of this process that drew that much in one render_each.
std::atomic<int> g_drawing_renderers{0};

// Whether a render_each of this process had pictures without the interpreter enough to share
// out. The first such batch is drawn without pooled threads: their first pictures in a process
// (starting them, the first touch of their memory) cost more than the sharing saves.
std::atomic<bool> g_flat_batch_seen{false};

// Group feathers nested deeper than this are not applied: every level holds two picture-sized
// layers at once.
constexpr size_t kMaxFeatherDepth = 8;

struct Layer {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
};

Diagnostic budget_diag(std::string message) { return {std::string(kDiagBudget), std::move(message)}; }

std::string num(uint64_t v) { return support::format_uint(v); }

std::string shape_name(const VectorShape& s) { return s.label ? *s.label : s.id; }

std::string coordinates_message(const VectorShape& s) {
  return "shape " + shape_name(s) + " (" + s.kind + "): coordinates not finite or beyond 1000000000 pt; " +
         "shapes not rasterized";
}

bool usable(double v) { return std::fabs(v) <= detail::kMaxCoordinate; }
bool usable(const Box& b) { return usable(b[0]) && usable(b[1]) && usable(b[2]) && usable(b[3]); }

// The first shape whose own box is not finite or lies absurdly far out.
const VectorShape* shape_out_of_range(const ShapeList& shapes) {
  for (const VectorShape* s : shapes) {
    auto b = udm::shape_bounds(Refs{s});
    if (b && !usable(*b)) return s;
  }
  return nullptr;
}

Box widen_region(Box r, double dpi) {
  const double px = 72.0 / dpi;
  for (int axis = 0; axis < 2; ++axis) {
    double& lo = r[static_cast<size_t>(axis)];
    double& hi = r[static_cast<size_t>(axis + 2)];
    if (hi - lo < px / 2) {
      double c = (lo + hi) / 2;
      lo = c - px / 2;
      hi = c + px / 2;
    }
  }
  return r;
}

struct Px {
  uint64_t w, h;
};

Px region_px(const Box& r, double dpi) {
  return {std::max<uint64_t>(1, support::round_half_away<uint64_t>((r[2] - r[0]) * dpi / 72.0)),
          std::max<uint64_t>(1, support::round_half_away<uint64_t>((r[3] - r[1]) * dpi / 72.0))};
}

// The size guard, tested before anything is drawn.
std::optional<Diagnostic> over_budget(Px px, const Budget& budget, std::string_view what) {
  uint64_t pixels = support::round_half_away<uint64_t>(double(px.w) * double(px.h));
  if (pixels <= budget.max_pixels && px.w <= UINT32_MAX && px.h <= UINT32_MAX) return std::nullopt;
  return budget_diag(num(px.w) + "x" + num(px.h) + " px exceeds the " + num(budget.max_pixels) + " px budget; " +
                     std::string(what) + " not rasterized");
}

std::optional<Diagnostic> bad_input(const ShapeList& shapes, const Box& region, double dpi) {
  if (!(dpi > 0) || !std::isfinite(dpi)) return budget_diag("inkmill render failed: resolution is not a positive number");
  if (!usable(region)) {
    const VectorShape* s = shape_out_of_range(shapes);
    return budget_diag(s ? coordinates_message(*s)
                         : std::string("coordinates not finite or beyond 1000000000 pt; shapes not rasterized"));
  }
  return std::nullopt;
}

void fill_white_under(Layer& layer) {
  std::vector<uint8_t> paper(layer.rgba.size(), 255);
  over(paper, layer.rgba);
  layer.rgba = std::move(paper);
}

Diagnostic too_many_commands() {
  return budget_diag("shapes need more than " + num(kMaxDrawCommands) + " drawing commands; shapes not rasterized");
}

// Every path point is at least one drawing command: a list past the limit is refused unread.
bool too_many_points(const ShapeList& shapes) {
  size_t points = 0;
  for (const VectorShape* s : shapes) points += detail::point_count(*s);
  return points > kMaxDrawCommands;
}

// The program of the shapes over the region at `dpi`, or why none can be written.
std::expected<std::string, Diagnostic> program_of(const ShapeColors* colors, const ShapeList& shapes, const Box& region,
                                                  double dpi) {
  if (too_many_points(shapes)) return std::unexpected(too_many_commands());
  const Px px = region_px(region, dpi);
  const uint64_t diagonal = support::truncate_to<uint64_t>(std::ceil(std::hypot(double(px.w), double(px.h))));
  detail::ProgramText prog = detail::write_program(shapes, colors, region, kMaxDrawCommands, diagonal);
  if (prog.over_limit) return std::unexpected(too_many_commands());
  if (prog.bad_number_at) {
    if (*prog.bad_number_at < shapes.size()) return std::unexpected(budget_diag(coordinates_message(shapes[*prog.bad_number_at])));
    return std::unexpected(budget_diag("coordinates not finite or beyond 1000000000 pt; shapes not rasterized"));
  }
  return std::move(prog.text);
}

// The interpreter's page when it is whole, else why not.
std::optional<Diagnostic> page_fault(const std::expected<std::optional<detail::PageSize>, std::string>& page) {
  if (!page) return budget_diag("inkmill render failed: " + page.error());
  if (!*page) return budget_diag("inkmill produced no page");
  const detail::PageSize& p = **page;
  const uint64_t expected = uint64_t{p.width} * p.height * 4;
  if (p.bytes != expected)
    return budget_diag("inkmill render failed: page holds " + num(p.bytes) + " bytes, expected " + num(expected));
  return std::nullopt;
}

// The page of one opaque colour the shapes draw, when the interpreter is not needed for it.
std::optional<detail::FlatPage> flat_of(const Renderer::Impl& r, const ShapeColors* colors, const ShapeList& shapes,
                                        const Box& region, double dpi) {
  if (r.interpreter_only || too_many_points(shapes)) return std::nullopt;
  return detail::flat_page(shapes, colors, region, dpi);
}

// The interpreter's page of the shapes over the region, whole. `written`, when given, is their
// program, written before.
std::expected<detail::Page, Diagnostic> interpreter_page(Renderer::Impl& r, const ShapeColors* colors,
                                                         const ShapeList& shapes, const Box& region, double dpi,
                                                         const std::string* written = nullptr) {
  std::expected<std::string, Diagnostic> prog = written ? std::string() : program_of(colors, shapes, region, dpi);
  if (!prog) return std::unexpected(prog.error());
  auto page = r.interp.render(written ? *written : *prog, dpi);
  std::expected<std::optional<detail::PageSize>, std::string> size = std::optional<detail::PageSize>{};
  if (!page)
    size = std::unexpected(page.error());
  else if (*page)
    size = detail::PageSize{(*page)->width, (*page)->height, (*page)->bytes};
  if (auto fault = page_fault(size)) return std::unexpected(*fault);
  return std::move(**page);
}

std::expected<Layer, Diagnostic> draw(Renderer::Impl& r, const ShapeColors* colors, const ShapeList& shapes,
                                      const Box& region, double dpi, bool on_white) {
  if (auto flat = flat_of(r, colors, shapes, region, dpi)) {
    Layer layer{{}, flat->width, flat->height};
    std::vector<uint8_t> row(size_t{flat->width} * 4);
    layer.rgba.reserve(row.size() * flat->height);  // filled by rows, not cleared first
    for (uint32_t y = 0; y < flat->height; ++y) {
      if (y < 2) flat->row(y, row.data());
      layer.rgba.insert(layer.rgba.end(), row.begin(), row.end());
    }
    if (on_white) fill_white_under(layer);
    return layer;
  }
  auto page = interpreter_page(r, colors, shapes, region, dpi);
  if (!page) return std::unexpected(page.error());
  Layer layer{std::move(page->rgba), page->width, page->height};
  if (on_white) fill_white_under(layer);
  return layer;
}

// A page's rows on their way into a PNG as the interpreter sends them, over white paper when
// asked and with their edges bled, so that no copy of the whole page is made.
class PngSink final : public detail::RowSink {
 public:
  explicit PngSink(bool white) : white_(white) {}
  void begin(uint32_t w, uint32_t h) override {
    png_.emplace(w, h);
    bleed_.emplace(w, [this](const uint8_t* row) { png_->add(row); });
    if (white_) paper_.resize(size_t{w} * 4);
  }
  void row(const uint8_t* rgba) override {
    if (!white_) return bleed_->push(rgba);
    std::fill(paper_.begin(), paper_.end(), uint8_t{255});
    over(paper_, std::span<const uint8_t>(rgba, paper_.size()));
    bleed_->push(paper_.data());
  }
  std::expected<std::vector<uint8_t>, Diagnostic> finish() {
    if (!png_) return std::unexpected(budget_diag("png encode failed: the picture has no pixels"));
    bleed_->finish();
    return png_->finish();
  }

 private:
  bool white_;
  std::optional<PngRows> png_;
  std::optional<BleedRows> bleed_;
  std::vector<uint8_t> paper_;
};

// A picture the interpreter drew, whole, its packing into a PNG left for later.
struct Unpacked {
  detail::Page page;
  Box region;
  std::vector<Diagnostic> notes;
};

// The picture packed as draw_png packs the interpreter's rows.
std::expected<Raster, Diagnostic> pack(Unpacked u, bool white) {
  PngSink sink(white);
  const uint32_t w = u.page.width, h = u.page.height;
  sink.begin(w, h);
  for (uint32_t y = 0; y < h; ++y) sink.row(&u.page.rgba[size_t{y} * w * 4]);
  auto png = sink.finish();
  if (!png) return std::unexpected(png.error());
  return Raster{std::move(*png), w, h, u.region, std::move(u.notes)};
}

// Packs pictures on a pooled thread while their drawer goes on to the next one.
class Packer {
 public:
  // Pictures waiting to be packed at most (each held whole).
  static constexpr size_t kMaxWaiting = 3;

  Packer() = default;
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  ~Packer() { finish(); }

  // Takes a pooled thread; false when none is free.
  bool start() {
    task_ = support::SharedWorker::try_start_pooled([this] { run(); });
    return bool(task_);
  }
  // Hands the job over, unless enough wait already: the caller then runs it itself. Jobs must
  // not throw.
  bool give(std::function<void()>& job) {
    std::lock_guard lock(lock_);
    if (jobs_.size() >= kMaxWaiting) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }
  // Waits for every job handed over.
  void finish() {
    if (!task_) return;
    {
      std::lock_guard lock(lock_);
      closed_ = true;
      wake_.notify_one();
    }
    task_.wait();
  }

 private:
  void run() {
    std::unique_lock lock(lock_);
    for (;;) {
      wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  support::SharedWorker::Task task_;  // last: waited for before the rest goes
};

// The shapes drawn straight into a PNG picture of the region; `written` as for interpreter_page.
std::expected<Raster, Diagnostic> draw_png(Renderer::Impl& r, const ShapeColors* colors, const ShapeList& shapes,
                                           const Box& region, double dpi, std::vector<Diagnostic> notes,
                                           const std::string* written = nullptr) {
  if (auto flat = flat_of(r, colors, shapes, region, dpi)) {
    PngSink sink(r.white);
    sink.begin(flat->width, flat->height);
    std::vector<uint8_t> row(size_t{flat->width} * 4);
    for (uint32_t y = 0; y < flat->height; ++y) {
      if (y < 2) flat->row(y, row.data());
      sink.row(row.data());
    }
    auto png = sink.finish();
    if (!png) return std::unexpected(png.error());
    return Raster{std::move(*png), flat->width, flat->height, region, std::move(notes)};
  }
  std::expected<std::string, Diagnostic> prog = written ? std::string() : program_of(colors, shapes, region, dpi);
  if (!prog) return std::unexpected(prog.error());
  PngSink sink(r.white);
  auto page = r.interp.render(written ? *written : *prog, dpi, sink);
  if (auto fault = page_fault(page)) return std::unexpected(*fault);
  auto png = sink.finish();
  if (!png) return std::unexpected(png.error());
  return Raster{std::move(*png), (*page)->width, (*page)->height, region, std::move(notes)};
}

// Multiplies every alpha by f(pixel centre in page points), clamped to 0..1 and rounded.
template <typename F>
void fade(Layer& layer, const Box& region, double dpi, const F& f) {
  const double step = 72.0 / dpi;
  for (uint32_t y = 0; y < layer.h; ++y) {
    const double py = region[1] + (y + 0.5) * step;
    for (uint32_t x = 0; x < layer.w; ++x) {
      uint8_t& a = layer.rgba[(size_t{y} * layer.w + x) * 4 + 3];
      if (a == 0) continue;
      const double factor = std::clamp(f(udm::Point{region[0] + (x + 0.5) * step, py}), 0.0, 1.0);
      a = faded_alpha(a * factor);
    }
  }
}

// The same for a gradient feather, whose factors come a row at a time. A row equal to the one
// above under the factors of the row above fades as it did: the faded row above is copied.
void fade(Layer& layer, const Box& region, double dpi, const udm::FeatherField& field) {
  const double step = 72.0 / dpi;
  const size_t stride = size_t{layer.w} * 4;
  udm::FeatherRows rows(field, region[0], step, layer.w);
  std::vector<uint8_t> last_row(stride);  // the row above as it was before it faded
  for (uint32_t y = 0; y < layer.h; ++y) {
    const std::span<const double> factors = rows.row(region[1] + (y + 0.5) * step);
    uint8_t* row = &layer.rgba[size_t{y} * stride];
    if (y > 0 && rows.repeated() && std::memcmp(row, last_row.data(), stride) == 0) {
      std::memcpy(row, row - stride, stride);
      continue;
    }
    std::memcpy(last_row.data(), row, stride);
    uint8_t* a = row + 3;
    // Runs of one alpha under one factor (a feathered box) fade to one alpha.
    uint8_t last_in = 0, last_out = 0;
    double last_factor = -1;
    for (uint32_t x = 0; x < layer.w; ++x, a += 4) {
      if (!*a) continue;
      if (*a != last_in || !(factors[x] == last_factor)) {
        last_in = *a;
        last_factor = factors[x];
        last_out = faded_alpha(*a * std::clamp(factors[x], 0.0, 1.0));
      }
      *a = last_out;
    }
  }
}

const udm::GroupFeather* group_feather_at(const VectorShape& s, size_t depth) {
  if (depth >= kMaxFeatherDepth || depth >= s.group_feather.size()) return nullptr;
  return &s.group_feather[depth];
}

udm::Rgb effect_rgb(const ShapeColors* colors, const udm::InnerShadow& e) {
  if (colors)
    if (auto c = colors->swatch(e.color)) return *c;
  return e.rgb.value_or(udm::Rgb{0, 0, 0});
}

std::expected<Layer, Diagnostic> feathered_layer(Renderer::Impl& r, const ShapeColors* colors, const Refs& shapes,
                                                 const Box& region, double dpi, size_t depth) {
  const double step = 72.0 / dpi;
  std::optional<Layer> acc;
  size_t i = 0;
  while (i < shapes.size()) {
    const VectorShape& s = *shapes[i];
    Refs run{&s};
    size_t j = i + 1;
    std::expected<Layer, Diagnostic> layer = std::unexpected(Diagnostic{});
    if (const udm::GroupFeather* g = group_feather_at(s, depth)) {
      while (j < shapes.size()) {
        const udm::GroupFeather* h = group_feather_at(*shapes[j], depth);
        if (!h || h->id != g->id) break;
        run.push_back(shapes[j++]);
      }
      layer = feathered_layer(r, colors, run, region, dpi, depth + 1);
      if (layer) fade(*layer, region, dpi, udm::FeatherField(g->feather));
    } else if (s.own_layer()) {
      layer = draw(r, colors, run, region, dpi, false);
      if (layer) {
        Layer& l = *layer;
        if (s.inner_shadow) inner_effect(l.rgba, l.w, l.h, *s.inner_shadow, effect_rgb(colors, *s.inner_shadow), step);
        if (s.inner_glow) inner_effect(l.rgba, l.w, l.h, *s.inner_glow, effect_rgb(colors, *s.inner_glow), step);
        if (s.basic_feather) basic_feather_mask(l.rgba, l.w, l.h, *s.basic_feather, step);
        if (s.feather) fade(l, region, dpi, udm::FeatherField(*s.feather));
        if (s.directional_feather)
          if (auto b = udm::geometry_bounds(Refs{&s}))
            fade(l, region, dpi, [&](udm::Point p) { return s.directional_feather->alpha_at(*b, p); });
      }
    } else {
      while (j < shapes.size() && !group_feather_at(*shapes[j], depth) && !shapes[j]->own_layer()) run.push_back(shapes[j++]);
      layer = draw(r, colors, run, region, dpi, false);
    }
    if (!layer) return std::unexpected(layer.error());
    if (!acc)
      acc = std::move(*layer);
    else
      over(acc->rgba, layer->rgba);
    i = j;
  }
  if (!acc) return std::unexpected(budget_diag("no layers to render"));
  return std::move(*acc);
}

std::expected<Layer, Diagnostic> render_layers(Renderer::Impl& r, const ShapeColors* colors, const ShapeList& shapes,
                                               const Box& region, double dpi, bool white) {
  auto layer = feathered_layer(r, colors, shapes.refs(), region, dpi, 0);
  if (layer && white) fill_white_under(*layer);
  return layer;
}

// Shapes that draw the same pixels at another place: b is a moved by d (page points). Everything
// the drawing reads is equal but the positions, which differ by d (to far below what a picture
// can show). Ids, names, kinds and pages may differ: only the notes and the callers read them.
// A field added to the shape that the drawing reads belongs here too.
constexpr double kMovedTolerance = 1e-9;

bool moved(double a, double b, double d) { return std::fabs(a + d - b) <= kMovedTolerance; }
bool moved(const udm::Point& a, const udm::Point& b, const udm::Point& d) { return moved(a[0], b[0], d[0]) && moved(a[1], b[1], d[1]); }

bool moved(const std::vector<udm::ShapePath>& a, const std::vector<udm::ShapePath>& b, const udm::Point& d) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].open != b[i].open || a[i].points.size() != b[i].points.size()) return false;
    for (size_t j = 0; j < a[i].points.size(); ++j) {
      const udm::PathPoint &p = a[i].points[j], &q = b[i].points[j];
      if (p.corner != q.corner || !moved(p.anchor, q.anchor, d) || !moved(p.left, q.left, d) || !moved(p.right, q.right, d))
        return false;
    }
  }
  return true;
}

// A transform into page space: the same but for its translation.
bool moved(const udm::Transform& a, const udm::Transform& b, const udm::Point& d) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3] && moved(a[4], b[4], d[0]) && moved(a[5], b[5], d[1]);
}

bool moved(const udm::GradientFeather& a, const udm::GradientFeather& b, const udm::Point& d) {
  const udm::GradientFeather* x = &a;
  const udm::GradientFeather* y = &b;
  for (; x && y; x = x->next.get(), y = y->next.get())
    if (x->kind != y->kind || x->start != y->start || x->length != y->length || x->angle_deg != y->angle_deg ||
        x->stops != y->stops || x->bounds != y->bounds || !moved(x->transform, y->transform, d))
      return false;
  return !x && !y;
}

bool draws_alike(const VectorShape& a, const VectorShape& b, const udm::Point& d) {
  auto same = [](const VectorShape& s) {
    return std::tie(s.fill, s.fill_rgb, s.stroke, s.stroke_rgb, s.fill_tint, s.stroke_tint, s.stroke_weight_pt,
                    s.stroke_alignment, s.opacity_pct, s.group_opacity, s.basic_feather, s.directional_feather,
                    s.inner_shadow, s.inner_glow, s.drop_shadow, s.unsupported, s.stroke_type, s.stroke_dash, s.blend_mode,
                    s.line_join, s.line_cap, s.miter_limit);
  };
  if (same(a) != same(b) || !moved(a.paths, b.paths, d) || a.clip.size() != b.clip.size()) return false;
  for (size_t i = 0; i < a.clip.size(); ++i)
    if (!moved(a.clip[i], b.clip[i], d)) return false;
  if (a.fill_gradient.has_value() != b.fill_gradient.has_value() || a.feather.has_value() != b.feather.has_value() ||
      a.group_feather.size() != b.group_feather.size())
    return false;
  if (a.fill_gradient) {
    const udm::GradientFill &g = *a.fill_gradient, &h = *b.fill_gradient;
    if (g.swatch != h.swatch || g.stops != h.stops || g.start != h.start || g.length != h.length ||
        g.angle_deg != h.angle_deg || g.kind != h.kind || !moved(g.transform, h.transform, d))
      return false;
  }
  if (a.feather && !moved(*a.feather, *b.feather, d)) return false;
  for (size_t i = 0; i < a.group_feather.size(); ++i)
    if (a.group_feather[i].id != b.group_feather[i].id || !moved(a.group_feather[i].feather, b.group_feather[i].feather, d))
      return false;
  return true;
}

// A digest of what same_picture compares as equal (not the positions): two jobs that draw alike
// have the same, so only jobs of one digest need comparing.
size_t looks_digest(const Renderer::Job& job) {
  size_t h = std::hash<uint64_t>{}(job.budget.max_pixels);
  auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  auto number = [&](double v) { mix(std::hash<double>{}(v == 0 ? 0.0 : v)); };  // -0 equals 0
  auto text = [&](const std::optional<std::string>& t) { mix(t ? std::hash<std::string>{}(*t) : 1); };
  auto rgb = [&](const std::optional<udm::Rgb>& c) { mix(c ? (size_t{(*c)[0]} << 16 | size_t{(*c)[1]} << 8 | (*c)[2]) : 1u << 24); };
  for (const VectorShape* s : job.shapes) {
    text(s->fill), rgb(s->fill_rgb), text(s->stroke), rgb(s->stroke_rgb), text(s->blend_mode), text(s->stroke_type);
    number(s->fill_tint.value_or(-1)), number(s->stroke_tint.value_or(-1));
    number(s->stroke_weight_pt), number(s->opacity_pct);
    mix(s->paths.size()), mix(s->clip.size()), mix(s->group_feather.size());
    for (const udm::ShapePath& path : s->paths) mix(path.points.size() * 2 + path.open);
  }
  return h;
}

// Where a job's picture lies and its size in pixels; none for a job that is not drawn as usual
// (no geometry, an unusable place or resolution), which is never taken for another.
struct Placed {
  Box bounds, region;
  Px px;
};

std::optional<Placed> placed(const Renderer::Job& job) {
  const auto b = udm::shape_bounds(job.shapes.refs());
  if (!b || !usable(*b) || !(job.dpi > 0) || !(job.dpi < 1e6)) return std::nullopt;
  const Box region = widen_region(*b, job.dpi);
  return Placed{*b, region, region_px(region, job.dpi)};
}

// The picture of `a` serves `b` at its own place.
bool same_picture(const Renderer::Job& a, const Placed& pa, const Renderer::Job& b, const Placed& pb) {
  if (a.dpi != b.dpi || a.budget.max_pixels != b.budget.max_pixels || a.shapes.size() != b.shapes.size() ||
      pa.px.w != pb.px.w || pa.px.h != pb.px.h)
    return false;
  const udm::Point d{pb.region[0] - pa.region[0], pb.region[1] - pa.region[1]};
  if (!moved(pa.region[2], pb.region[2], d[0]) || !moved(pa.region[3], pb.region[3], d[1])) return false;
  for (size_t i = 0; i < a.shapes.size(); ++i)
    if (!draws_alike(a.shapes[i], b.shapes[i], d)) return false;
  return true;
}

bool any_feathered(const ShapeList& shapes) {
  return std::any_of(shapes.begin(), shapes.end(), [](const VectorShape* s) { return s->feathered(); });
}

// A job whose picture is one flat page, drawn without the interpreter: its shapes drawn as one
// (a feathered list is drawn in parts, unless it is one shape).
bool flat_job(const Renderer::Impl& r, const Renderer::Job& job, const std::optional<Placed>& where) {
  if (!where || (job.shapes.size() > 1 && any_feathered(job.shapes))) return false;
  return flat_of(r, r.colors.get(), job.shapes, where->region, job.dpi).has_value();
}

// The one program render_cropped has the interpreter draw a job's picture with, or none when it
// would draw it otherwise or not at all (unusable, over its budget, feathered, drawn without the
// interpreter, no program to be had). For a job that flat_job turned down.
std::optional<std::string> program_drawn(const Renderer::Impl& r, const Renderer::Job& job,
                                         const std::optional<Placed>& where) {
  if (!where || bad_input(job.shapes, where->bounds, job.dpi) || any_feathered(job.shapes) ||
      over_budget(where->px, job.budget, "shapes"))
    return std::nullopt;
  auto prog = program_of(r.colors.get(), job.shapes, where->region, job.dpi);
  if (!prog) return std::nullopt;
  return std::move(*prog);
}

// One transparent layer of the shapes, never on white paper, whatever the renderer's paper.
std::expected<Layer, Diagnostic> layer_of(Renderer::Impl& r, const ShapeColors* colors, const ShapeList& shapes,
                                          const Box& region, double dpi) {
  if (any_feathered(shapes)) return render_layers(r, colors, shapes, region, dpi, false);
  return draw(r, colors, shapes, region, dpi, false);
}

std::expected<Raster, Diagnostic> render_region(Renderer::Impl& r, const ShapeList& shapes, Box region, double dpi,
                                                const Budget& budget, const std::string* written = nullptr) {
  if (auto bad = bad_input(shapes, region, dpi)) return std::unexpected(*bad);
  region = widen_region(region, dpi);
  if (auto over = over_budget(region_px(region, dpi), budget, "shapes")) return std::unexpected(*over);
  std::vector<Diagnostic> notes;
  diagnose(shapes, notes);
  const ShapeColors* colors = r.colors.get();
  if (!any_feathered(shapes)) return draw_png(r, colors, shapes, region, dpi, std::move(notes), written);
  auto layer = render_layers(r, colors, shapes, region, dpi, r.white);
  if (!layer) return std::unexpected(layer.error());
  auto png = encode_owned_png(std::move(layer->rgba), layer->w, layer->h);
  if (!png) return std::unexpected(png.error());
  return Raster{std::move(*png), layer->w, layer->h, region, std::move(notes)};
}

// The shapes cropped to their bounds, stroke included. `written`, when given, is the program
// the interpreter draws them with (see program_drawn).
std::expected<Raster, Diagnostic> render_cropped(Renderer::Impl& r, const ShapeList& shapes, double dpi, const Budget& budget,
                                                 const std::string* written = nullptr) {
  auto b = udm::shape_bounds(shapes.refs());
  if (!b) return std::unexpected(budget_diag("no geometry to rasterize"));
  return render_region(r, shapes, *b, dpi, budget, written);
}

// Pictures at most this large may wait whole for the packer.
constexpr double kMaxUnpackedPixels = 1 << 18;

// A job's picture drawn by the interpreter as render_cropped draws it, left unpacked; none when
// render_cropped would not draw it so (nothing usable, over its budget, feathered, drawn
// without the interpreter) or when it is too large to wait whole.
std::optional<std::expected<Unpacked, Diagnostic>> drawn_unpacked(Renderer::Impl& r, const Renderer::Job& job,
                                                                  const std::string* written = nullptr) {
  const ShapeList& shapes = job.shapes;
  const auto b = udm::shape_bounds(shapes.refs());
  if (!b || bad_input(shapes, *b, job.dpi) || any_feathered(shapes)) return std::nullopt;
  const Box region = widen_region(*b, job.dpi);
  const Px px = region_px(region, job.dpi);
  if (over_budget(px, job.budget, "shapes") || double(px.w) * double(px.h) > kMaxUnpackedPixels) return std::nullopt;
  const ShapeColors* colors = r.colors.get();
  if (flat_of(r, colors, shapes, region, job.dpi)) return std::nullopt;
  Unpacked u{{}, region, {}};
  diagnose(shapes, u.notes);
  auto page = interpreter_page(r, colors, shapes, region, job.dpi, written);
  if (!page) return std::unexpected(page.error());
  u.page = std::move(*page);
  return u;
}

// Corner effects the outline cannot apply: curved neighbours, ends of open paths, short paths.
size_t unapplied_corners(const VectorShape& s) {
  size_t count = 0;
  for (const auto& path : s.paths) {
    const auto& pts = path.points;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
      if (!pts[i].corner) continue;
      bool applies = n >= 3 && !(path.open && (i == 0 || i == n - 1)) &&
                     udm::straight_segment(pts[(i + n - 1) % n], pts[i]) && udm::straight_segment(pts[i], pts[(i + 1) % n]);
      if (!applies) ++count;
    }
  }
  return count;
}

// The region and pixel size of a blend bake, with its budget test.
std::expected<std::pair<Box, Px>, Diagnostic> blend_region(const ShapeList& top, double dpi, const Budget& budget) {
  auto b = udm::shape_bounds(top.refs());
  if (!b) return std::unexpected(budget_diag("no geometry to rasterize"));
  if (auto bad = bad_input(top, *b, dpi)) return std::unexpected(*bad);
  Box region = widen_region(*b, dpi);
  Px px = region_px(region, dpi);
  if (auto over = over_budget(px, budget, "shapes")) return std::unexpected(*over);
  return std::pair{region, px};
}

// What every blend bake starts from: the blend function of `mode`, the region and the notes of
// what the top shapes' pictures do not carry.
struct BlendBake {
  BlendFn f;
  Box region;
  std::vector<Diagnostic> notes;
};
std::expected<BlendBake, Diagnostic> start_blend_bake(const ShapeList& top, std::string_view mode, double dpi,
                                                      const Budget& budget) {
  BlendFn f = blend_fn(mode);
  if (!f)
    return std::unexpected(
        Diagnostic{std::string(kDiagUnsupported), "blend mode " + std::string(mode) + " cannot be baked (non-separable)"});
  auto area = blend_region(top, dpi, budget);
  if (!area) return std::unexpected(area.error());
  BlendBake bake{f, area->first, {}};
  diagnose(top, bake.notes);
  return bake;
}

// The layer of below composited onto white paper, or white paper alone; it must match w × h.
std::expected<std::vector<uint8_t>, Diagnostic> base_of(Renderer::Impl& r, const ShapeColors* colors,
                                                        const ShapeList& below, const Box& region, double dpi,
                                                        uint32_t w, uint32_t h) {
  std::vector<uint8_t> base(size_t{w} * h * 4, 255);
  if (below.empty()) return base;
  auto layer = layer_of(r, colors, below, region, dpi);
  if (!layer) return std::unexpected(layer.error());
  if (layer->w != w || layer->h != h)
    return std::unexpected(budget_diag("blend layers differ in size (" + num(layer->w) + "x" + num(layer->h) + " vs " +
                                       num(w) + "x" + num(h) + ")"));
  over(base, layer->rgba);
  return base;
}

}  // namespace

// ---- Renderer ------------------------------------------------------------------------------

Renderer::Renderer() : Renderer(false) {}
Renderer::Renderer(bool white) : impl_(std::make_unique<Impl>()) { impl_->white = white; }
Renderer Renderer::on_white() { return Renderer(true); }
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

Renderer Renderer::with_colors(std::shared_ptr<const ShapeColors> colors) && {
  impl_->colors = std::move(colors);
  return std::move(*this);
}

Renderer Renderer::through_interpreter() && {
  impl_->interpreter_only = true;
  return std::move(*this);
}

std::expected<Raster, Diagnostic> Renderer::render_shapes(ShapeList shapes, double dpi, Budget budget) {
  return render_cropped(*impl_, shapes, dpi, budget);
}

namespace {

using Impl = Renderer::Impl;

// What render_each draws, found before anything is drawn.
struct EachPlan {
  std::vector<size_t> drawn_by;
  std::vector<std::optional<Placed>> where;
  std::vector<double> cost;
  std::vector<size_t> programs, flats;  // the pictures the interpreter draws, and those it need not
  // The programs of the pictures in `programs` that have one written.
  std::vector<std::optional<std::string>> written;
  double work_ms = 0, flat_ms = 0;
};

EachPlan plan_each(Renderer::Impl& impl, std::span<const Renderer::Job> jobs) {
  EachPlan plan;
  auto& [drawn_by, where, cost, programs, flats, written, work_ms, flat_ms] = plan;
  // A picture asked for again, at the same place or another (a master page's shapes on every
  // page, the same label set many times), is drawn once: the first job that draws alike stands
  // for the others.
  drawn_by.resize(jobs.size());
  where.resize(jobs.size());
  cost.assign(jobs.size(), 0);
  std::map<std::tuple<double, size_t, uint64_t, uint64_t, size_t>, std::vector<size_t>> by_size;
  // The interpreter draws the same page for the same program at the same resolution: a picture
  // whose program is an earlier picture's is drawn once too, though its shapes differ (in what
  // the program does not show). Their programs, once written, go to the drawing.
  written.resize(jobs.size());
  std::unordered_map<std::string_view, std::vector<size_t>> by_program;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Renderer::Job& job = jobs[i];
    drawn_by[i] = i;
    where[i] = placed(job);
    if (where[i]) {
      const Placed& p = *where[i];
      std::vector<size_t>& alike = by_size[{job.dpi, job.shapes.size(), p.px.w, p.px.h, looks_digest(job)}];
      auto first = std::find_if(alike.begin(), alike.end(), [&](size_t k) { return same_picture(jobs[k], *where[k], job, p); });
      if (first != alike.end()) {
        drawn_by[i] = drawn_by[*first];
        continue;
      }
      alike.push_back(i);
      cost[i] = kPixelMs * double(p.px.w) * double(p.px.h);
    }
    if (flat_job(impl, job, where[i])) {
      flats.push_back(i);
      flat_ms += cost[i] * (kFlatPixelMs / kPixelMs);
      continue;
    }
    if ((written[i] = program_drawn(impl, job, where[i]))) {
      std::vector<size_t>& same_text = by_program[*written[i]];
      auto first = std::find_if(same_text.begin(), same_text.end(), [&](size_t k) { return jobs[k].dpi == job.dpi; });
      if (first != same_text.end()) {
        drawn_by[i] = *first;
        written[i].reset();
        continue;
      }
      same_text.push_back(i);
    }
    programs.push_back(i);
    work_ms += kProgramMs + cost[i];
  }
  // The largest pictures first, so that the drawers end together.
  auto largest_first = [&](size_t a, size_t b) { return cost[a] > cost[b]; };
  std::stable_sort(programs.begin(), programs.end(), largest_first);
  std::stable_sort(flats.begin(), flats.end(), largest_first);

  return plan;
}

// Draws the planned pictures, as render_each gives them.
// `each_drawn`, when given, is called for every picture drawn (never for a copy) as it is done,
// on the thread that ended it.
std::vector<std::expected<Raster, Diagnostic>> draw_each(Renderer::Impl& own, std::span<const Renderer::Job> jobs,
                                                         EachPlan& plan,
                                                         const std::function<void(size_t, const Raster&)>& each_drawn = {}) {
  auto& [drawn_by, where, cost, programs, flats, written, work_ms, flat_ms] = plan;
  // Drawers with an interpreter take the pictures that need it, then help with the others;
  // drawers without one take only the others.
  // The interpreter's pictures are packed by the packer, when there is one, while the
  // interpreter draws the next.
  std::vector<std::expected<Raster, Diagnostic>> out(jobs.size(), std::unexpected(Diagnostic{}));
  std::atomic<size_t> next_program{0}, next_flat{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr e) {
    next_program = programs.size();
    next_flat = flats.size();
    std::lock_guard lock(failure_lock);
    if (!failure) failure = std::move(e);
  };
  Packer packer;
  bool packing = false;
  auto draw_program = [&](Impl& impl, size_t i) {
    const std::string* program = written[i] ? &*written[i] : nullptr;
    if (packing)
      if (auto drawn = drawn_unpacked(impl, jobs[i], program)) {
        if (!*drawn) {
          out[i] = std::unexpected(drawn->error());
          return;
        }
        std::function<void()> job = [&out, &fail, &each_drawn, i, white = impl.white, u = std::move(**drawn)]() mutable {
          try {
            out[i] = pack(std::move(u), white);
            if (each_drawn && out[i]) each_drawn(i, *out[i]);
          } catch (...) {
            fail(std::current_exception());
          }
        };
        if (!packer.give(job)) job();
        return;
      }
    out[i] = render_cropped(impl, jobs[i].shapes, jobs[i].dpi, jobs[i].budget, program);
    if (each_drawn && out[i]) each_drawn(i, *out[i]);
  };
  auto work = [&](Impl& impl, bool with_interpreter) {
    try {
      if (with_interpreter)
        for (size_t k = next_program++; k < programs.size(); k = next_program++) draw_program(impl, programs[k]);
      for (size_t k = next_flat++; k < flats.size(); k = next_flat++) {
        out[flats[k]] = render_cropped(impl, jobs[flats[k]].shapes, jobs[flats[k]].dpi, jobs[flats[k]].budget);
        if (each_drawn && out[flats[k]]) each_drawn(flats[k], *out[flats[k]]);
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };
  // Helpers draw with interpreters waiting in the process; none is started for them here. A
  // process that draws much in more than one renderer (a batch, an application converting
  // document after document) starts one more on the side for the next drawings.
  if (!programs.empty()) own.interp.ready(true);  // its own first: a helper must not take the one waiting
  const size_t cores = support::usable_processors();
  const size_t wanted = programs.size() < 2 ? 0 : std::min({kMaxDrawers - 1, programs.size() - 1, cores - 1});
  auto helper_of = [&] {
    auto helper = std::make_unique<Impl>();
    helper->colors = own.colors;
    helper->white = own.white;
    helper->interpreter_only = own.interpreter_only;
    return helper;
  };
  std::vector<std::unique_ptr<Impl>> helpers;
  for (size_t h = 0; h < wanted; ++h) {
    auto helper = helper_of();
    if (!helper->interp.ready(false)) break;
    helpers.push_back(std::move(helper));
  }
  if (work_ms >= kStartWorthMs && !own.drew_much) {
    own.drew_much = true;
    ++g_drawing_renderers;
  }
  if (helpers.size() < wanted && work_ms >= kStartWorthMs && g_drawing_renderers > 1) detail::Interpreter::start_another();
  // One interpreter drawing picture after picture leaves their packing to a pooled thread.
  packing = programs.size() > 1 && helpers.empty() && packer.start();
  // The pictures without the interpreter are shared with pooled threads when there is work
  // enough for each to repay its wake-up, in a process that drew such a batch before; the
  // calling thread takes its share unless the interpreter keeps it busy. Their drawers read the
  // colours shared, everything else their own.
  const size_t flat_takers = flats.size() - (programs.empty() && !flats.empty() ? 1 : 0);
  const size_t flat_shares = static_cast<size_t>(flat_ms / kFlatShareMs);
  const bool seen_before = flat_shares > 1 && g_flat_batch_seen.exchange(true);
  const size_t flat_wanted =
      !seen_before ? 0
                   : std::min({support::SharedWorker::kPoolSize, flat_takers,
                               cores - 1 - std::min(cores - 1, helpers.size()), flat_shares});
  std::vector<std::unique_ptr<Impl>> flat_helpers;
  for (size_t h = 0; h < flat_wanted; ++h) flat_helpers.push_back(helper_of());
  {
    std::vector<std::jthread> threads;  // joined before the helpers go
    std::vector<support::SharedWorker::Task> pooled;  // waited for alike
    for (auto& helper : helpers) {
      try {
        threads.emplace_back([&work, &impl = *helper] { work(impl, true); });
      } catch (const std::system_error&) {
        break;  // no thread: the others share the work
      }
    }
    for (auto& helper : flat_helpers) {
      support::SharedWorker::Task task = support::SharedWorker::try_start_pooled([&work, &impl = *helper] { work(impl, false); });
      if (!task) break;  // every pooled thread is busy: the others share the work
      pooled.push_back(std::move(task));
    }
    work(own, true);
  }
  packer.finish();
  if (failure) std::rethrow_exception(failure);
  // The copies: the same pixels with the notes of their own shapes. A failure is met again
  // with the job's own shapes, whose names its message may carry.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (drawn_by[i] == i) continue;
    const auto& first = out[drawn_by[i]];
    if (!first) {
      out[i] = render_cropped(own, jobs[i].shapes, jobs[i].dpi, jobs[i].budget);
      continue;
    }
    Raster copy{first->png, first->width_px, first->height_px, where[i]->region, {}};
    diagnose(jobs[i].shapes, copy.diagnostics);
    out[i] = std::move(copy);
  }
  return out;
}

}  // namespace

std::vector<std::expected<Raster, Diagnostic>> Renderer::render_each(std::span<const Job> jobs) {
  EachPlan plan = plan_each(*impl_, jobs);
  return draw_each(*impl_, jobs, plan);
}

struct Renderer::Drawing::State {
  Impl* impl = nullptr;
  std::vector<Job> jobs;
  EachPlan plan;
  std::vector<std::optional<Forecast>> forecasts;
  std::vector<std::expected<Raster, Diagnostic>> out;
  std::exception_ptr failure;
  std::function<void(size_t, const Raster&)> each_drawn;
  support::SharedWorker::Task pooled;  // drawing (or its each_drawn) on a pooled thread, else
  std::thread thread;                  // on one of its own

  // With `tell`, each picture is handed to each_drawn as it is done.
  void draw(bool tell) noexcept {
    try {
      out = draw_each(*impl, jobs, plan, tell ? each_drawn : std::function<void(size_t, const Raster&)>());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  void tell_each() noexcept {
    if (failure || !each_drawn) return;
    try {
      for (size_t i = 0; i < out.size(); ++i)
        if (plan.drawn_by[i] == i && out[i]) each_drawn(i, *out[i]);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  void join() {
    if (pooled) pooled.wait();
    if (thread.joinable()) thread.join();
  }
};

Renderer::Drawing::Drawing(std::unique_ptr<State> state) : state_(std::move(state)) {}
Renderer::Drawing::Drawing(Drawing&&) noexcept = default;
Renderer::Drawing& Renderer::Drawing::operator=(Drawing&& other) noexcept {
  if (state_) state_->join();
  state_ = std::move(other.state_);
  return *this;
}
Renderer::Drawing::~Drawing() {
  if (state_) state_->join();
}

const std::optional<Renderer::Drawing::Forecast>& Renderer::Drawing::forecast(size_t job) const {
  return state_->forecasts.at(job);
}

std::vector<std::expected<Raster, Diagnostic>>& Renderer::Drawing::wait() {
  state_->join();
  if (state_->failure) std::rethrow_exception(state_->failure);
  return state_->out;
}

Renderer::Drawing Renderer::draw_beside(std::vector<Job> jobs, std::function<void(size_t, const Raster&)> each_drawn) {
  auto state = std::make_unique<Drawing::State>();
  Drawing::State& st = *state;
  st.impl = impl_.get();
  st.jobs = std::move(jobs);
  st.each_drawn = std::move(each_drawn);
  st.plan = plan_each(*impl_, st.jobs);
  // A picture is told when it is drawn as one flat page (not in feathered layers) or by a
  // program already written, alike with what it stands for: then only the interpreter itself
  // can still fail it.
  const EachPlan& plan = st.plan;
  std::vector<bool> told(st.jobs.size(), false);
  for (size_t k : plan.flats) told[k] = !any_feathered(st.jobs[k].shapes);
  for (size_t k : plan.programs) told[k] = plan.written[k].has_value();
  st.forecasts.resize(st.jobs.size());
  for (size_t i = 0; i < st.jobs.size(); ++i) {
    const Job& job = st.jobs[i];
    const std::optional<Placed>& where = plan.where[i];
    const size_t k = plan.drawn_by[i];
    if (!where || !told[k] || bad_input(job.shapes, where->bounds, job.dpi) || over_budget(where->px, job.budget, "shapes"))
      continue;
    Drawing::Forecast f{static_cast<uint32_t>(where->px.w), static_cast<uint32_t>(where->px.h), where->region, {}, k};
    diagnose(job.shapes, f.diagnostics);
    st.forecasts[i] = std::move(f);
  }
  // The pictures are drawn beside only by an interpreter already started (in a process that has
  // drawn before). Starting one fills much fresh memory, which a thread other than the process's
  // first takes from a heap of its own at a far higher cost on some systems: a fresh process
  // draws here.
  if (!plan.programs.empty() && impl_->interp.ready(false)) {
    // A pooled thread's memory is warm from earlier pictures.
    auto draw = [&st] { st.draw(true); };
    if ((st.pooled = support::SharedWorker::try_start_pooled(draw))) return Drawing(std::move(state));
    try {
      st.thread = std::thread(draw);
      return Drawing(std::move(state));
    } catch (const std::system_error&) {
      // No thread: drawn here.
    }
  }
  st.draw(false);
  // What is done with each picture is done beside, when a pooled thread is free.
  if (!(st.pooled = support::SharedWorker::try_start_pooled([&st] { st.tell_each(); }))) st.tell_each();
  return Drawing(std::move(state));
}

std::expected<Raster, Diagnostic> Renderer::render_page(ShapeList shapes, double page_w_pt, double page_h_pt, double dpi,
                                                        Budget budget) {
  return render_region(*impl_, shapes, Box{0, 0, page_w_pt, page_h_pt}, dpi, budget);
}

std::expected<Raster, Diagnostic> Renderer::render_blended(ShapeList below, ShapeList top, std::string_view mode,
                                                           double dpi, Budget budget) {
  auto bake = start_blend_bake(top, mode, dpi, budget);
  if (!bake) return std::unexpected(bake.error());
  const BlendFn f = bake->f;
  const Box& region = bake->region;
  std::vector<Diagnostic>& notes = bake->notes;
  const ShapeColors* colors = impl_->colors.get();
  auto out = layer_of(*impl_, colors, top, region, dpi);
  if (!out) return std::unexpected(out.error());
  auto base = base_of(*impl_, colors, below, region, dpi, out->w, out->h);
  if (!base) return std::unexpected(base.error());
  blend_pixels(out->rgba, *base, f);
  auto png = encode_owned_png(std::move(out->rgba), out->w, out->h);
  if (!png) return std::unexpected(png.error());
  return Raster{std::move(*png), out->w, out->h, region, std::move(notes)};
}

std::expected<Raster, Diagnostic> Renderer::render_blended_ink(ShapeList below, ShapeList top, std::string_view mode,
                                                               double dpi, Budget budget, const InkSpace& ink) {
  auto bake = start_blend_bake(top, mode, dpi, budget);
  if (!bake) return std::unexpected(bake.error());
  const BlendFn f = bake->f;
  const Box& region = bake->region;
  std::vector<Diagnostic>& notes = bake->notes;
  std::erase_if(notes, [](const Diagnostic& d) { return d.message.find("blends transparency in CMYK") != std::string::npos; });

  std::array<Layer, 4> tops;
  std::array<std::vector<uint8_t>, 4> bases;
  for (size_t c = 0; c < 4; ++c) {
    auto layer = layer_of(*impl_, ink.channels[c].get(), top, region, dpi);
    if (!layer) return std::unexpected(layer.error());
    tops[c] = std::move(*layer);
    auto base = base_of(*impl_, ink.channels[c].get(), below, region, dpi, tops[c].w, tops[c].h);
    if (!base) return std::unexpected(base.error());
    bases[c] = std::move(*base);
  }
  const uint32_t w = tops[0].w, h = tops[0].h;
  for (size_t c = 1; c < 4; ++c)
    if (tops[c].w != w || tops[c].h != h)
      return std::unexpected(budget_diag("blend layers differ in size (" + num(tops[c].w) + "x" + num(tops[c].h) +
                                         " vs " + num(w) + "x" + num(h) + ")"));

  // Ink sets are converted through the profile once each.
  std::unordered_map<uint32_t, udm::Rgb> cache;
  auto rgb = [&](const std::array<double, 4>& k) {
    uint32_t key = 0;
    std::array<uint8_t, 4> bytes{};
    for (size_t c = 0; c < 4; ++c) {
      bytes[c] = support::round_half_away<uint8_t>(std::clamp(k[c], 0.0, 1.0) * 255.0);
      key = key << 8 | bytes[c];
    }
    auto it = cache.find(key);
    if (it == cache.end()) {
      std::array<double, 4> amounts{};
      for (size_t c = 0; c < 4; ++c) amounts[c] = bytes[c] * 100.0 / 255.0;
      it = cache.emplace(key, ink.to_rgb ? ink.to_rgb(amounts) : udm::Rgb{0, 0, 0}).first;
    }
    return it->second;
  };

  std::vector<uint8_t> out(size_t{w} * h * 4, 0);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const uint8_t alpha = tops[0].rgba[i * 4 + 3];
    const double a = alpha / 255.0;
    if (a <= 0) continue;
    std::array<double, 4> bink{}, mixed{};
    for (size_t c = 0; c < 4; ++c) {
      bink[c] = 1 - bases[c][i * 4] / 255.0;
      const double sink = 1 - tops[c].rgba[i * 4] / 255.0;
      const double r = 1 - std::clamp(f(1 - bink[c], 1 - sink), 0.0, 1.0);
      mixed[c] = bink[c] + a * (r - bink[c]);
    }
    const udm::Rgb want = rgb(mixed), under = rgb(bink);
    for (size_t c = 0; c < 3; ++c)
      out[i * 4 + c] = support::round_half_away<uint8_t>(std::clamp((want[c] - under[c] * (1 - a)) / a, 0.0, 255.0));
    out[i * 4 + 3] = alpha;
  }
  auto png = encode_owned_png(std::move(out), w, h);
  if (!png) return std::unexpected(png.error());
  return Raster{std::move(*png), w, h, region, std::move(notes)};
}

std::expected<Raster, Diagnostic> Renderer::render_drop_shadow(ShapeList shapes, std::array<double, 2> offset,
                                                               double sigma_pt, udm::Rgb rgb, double opacity,
                                                               double dpi, Budget budget) {
  auto b = udm::shape_bounds(shapes.refs());
  if (!b) return std::unexpected(budget_diag("no geometry to rasterize"));
  if (!std::isfinite(sigma_pt) || !std::isfinite(offset[0]) || !std::isfinite(offset[1]) || std::isnan(opacity))
    return std::unexpected(budget_diag("drop shadow size or offset not a finite number; shadow not rasterized"));
  const double pad = 3 * std::max(0.0, sigma_pt) + 72.0 / dpi;
  Box region{(*b)[0] - pad, (*b)[1] - pad, (*b)[2] + pad, (*b)[3] + pad};
  if (auto bad = bad_input(shapes, region, dpi)) return std::unexpected(*bad);
  const Box moved{region[0] + offset[0], region[1] + offset[1], region[2] + offset[0], region[3] + offset[1]};
  if (!usable(moved)) return std::unexpected(budget_diag("coordinates not finite or beyond 1000000000 pt; shadow not rasterized"));
  if (auto over = over_budget(region_px(region, dpi), budget, "shadow")) return std::unexpected(*over);
  auto layer = layer_of(*impl_, impl_->colors.get(), shapes, region, dpi);
  if (!layer) return std::unexpected(layer.error());
  const uint32_t w = layer->w, h = layer->h;
  std::vector<double> plane(size_t{w} * h);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = layer->rgba[i * 4 + 3] / 255.0;
  plane = gaussian_blur(plane, w, h, sigma_pt * w / (region[2] - region[0]));
  const double op = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  std::vector<uint8_t> out(plane.size() * 4);
  for (size_t i = 0; i < plane.size(); ++i) {
    out[i * 4] = rgb[0];
    out[i * 4 + 1] = rgb[1];
    out[i * 4 + 2] = rgb[2];
    out[i * 4 + 3] = support::round_half_away<uint8_t>(std::clamp(plane[i], 0.0, 1.0) * op * 255.0);
  }
  auto png = encode_owned_png(std::move(out), w, h);
  if (!png) return std::unexpected(png.error());
  return Raster{std::move(*png), w, h, moved, {}};
}

std::expected<std::vector<uint8_t>, Diagnostic> Renderer::render_backdrop(ShapeList below, const Box& region,
                                                                          uint32_t w_px, uint32_t h_px) {
  std::vector<uint8_t> white(size_t{w_px} * h_px * 4, 255);
  if (below.empty() || w_px == 0 || h_px == 0) return white;
  const double dpi = std::max(1.0, w_px * 72.0 / std::max(region[2] - region[0], 1e-6));
  if (auto bad = bad_input(below, region, dpi)) return std::unexpected(*bad);
  auto layer = layer_of(*impl_, impl_->colors.get(), below, region, dpi);
  if (!layer) return std::unexpected(layer.error());
  std::vector<uint8_t> base(layer->rgba.size(), 255);
  over(base, layer->rgba);
  const uint32_t bw = layer->w, bh = layer->h;
  if (bw == w_px && bh == h_px) return base;
  for (uint32_t y = 0; y < h_px; ++y) {
    const uint64_t sy = std::min<uint64_t>(uint64_t{y} * bh / h_px, bh - 1);
    for (uint32_t x = 0; x < w_px; ++x) {
      const uint64_t sx = std::min<uint64_t>(uint64_t{x} * bw / w_px, bw - 1);
      std::copy_n(&base[(sy * bw + sx) * 4], 4, &white[(size_t{y} * w_px + x) * 4]);
    }
  }
  return white;
}

// ---- free functions ------------------------------------------------------------------------

uint64_t interpreter_starts() { return detail::Interpreter::starts(); }
uint64_t interpreter_runs() { return detail::Interpreter::runs(); }

std::optional<Diagnostic> out_of_range(ShapeList shapes) {
  if (const VectorShape* s = shape_out_of_range(shapes)) return budget_diag(coordinates_message(*s));
  return std::nullopt;
}

std::expected<Raster, Diagnostic> render_shapes(ShapeList shapes, double dpi, Budget budget) {
  return Renderer().render_shapes(std::move(shapes), dpi, budget);
}

std::expected<Raster, Diagnostic> render_page(ShapeList shapes, double page_w_pt, double page_h_pt, double dpi,
                                              Budget budget) {
  return Renderer::on_white().render_page(std::move(shapes), page_w_pt, page_h_pt, dpi, budget);
}

std::expected<std::vector<uint8_t>, Diagnostic> encode_png(std::span<const uint8_t> rgba, uint32_t w, uint32_t h) {
  const size_t n = size_t{w} * h * 4;
  if (rgba.size() < n) return std::unexpected(budget_diag("png encode failed: the pixels are fewer than the size"));
  return encode_owned_png(std::vector<uint8_t>(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(n)), w, h);
}

void diagnose(ShapeList shapes, std::vector<Diagnostic>& out) {
  for (const VectorShape* s : shapes) {
    const std::string head = "shape " + shape_name(*s) + " (" + s->kind + "): ";
    if (size_t n = unapplied_corners(*s))
      out.push_back({std::string(kDiagUnsupported),
                     head + num(n) + " corner effect(s) not applied (curved neighbour segment or open path)"});
    for (const std::string& u : s->unsupported) {
      if (u == "transparency_cmyk_blend")
        out.push_back({std::string(kDiagUnsupported),
                       head + "opacity or blend mode drawn with RGB blending but the document blends transparency in "
                              "CMYK; colors where shapes overlap or sit on other content can differ"});
      else
        out.push_back({std::string(kDiagUnsupported), head + u + " not rendered"});
    }
  }
}

}  // namespace raster
