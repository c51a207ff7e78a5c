// The shape rasteriser's share of a conversion: every gradient-feathered vector shape of a
// document drawn as its own picture at the shape resolution (150 dpi) by one renderer, together
// as one conversion draws them, against the whole conversion of the same document.
//   raster_bench [--repeat N] [file.idml] ...   (default: ../shared/corpus/okapi/sample_cs5.idml)
// Printed per document: the feathered shapes and their pixels; the process's first conversion
// and first drawing (each pays the one-time costs of a process: installed fonts, the
// interpreter library's own set-up); the medians of later conversions and drawings (each
// drawing with a fresh renderer on the interpreters the process keeps waiting); and the
// interpreter starts and programs (pictures the interpreter drew) of one drawing run.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_common.h"
#include "driver/run.h"
#include "idml/package.h"
#include "raster/renderer.h"
#include "support/allocator.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

constexpr double kShapeDpi = 150;

bool gradient_feathered(const udm::VectorShape& s) { return s.feather || !s.group_feather.empty(); }

void collect(const std::vector<udm::VectorShape>& shapes, std::vector<const udm::VectorShape*>& out) {
  for (const auto& s : shapes)
    if (gradient_feathered(s)) out.push_back(&s);
}

void collect_frame(const udm::FrameContent& f, std::vector<const udm::VectorShape*>& out);

void collect_blocks(const std::vector<udm::Block>& blocks, std::vector<const udm::VectorShape*>& out) {
  for (const udm::Block& b : blocks) {
    if (const udm::Paragraph* p = b.paragraph()) {
      for (const udm::TextRun& run : p->runs)
        if (const auto* frame = std::get_if<udm::content::Frame>(&run.content); frame && frame->frame)
          collect_frame(*frame->frame, out);
    } else if (const udm::Table* t = b.table()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells) collect_blocks(cell.blocks, out);
    }
  }
}

void collect_frame(const udm::FrameContent& f, std::vector<const udm::VectorShape*>& out) {
  collect(f.shapes, out);
  if (f.container_shape && gradient_feathered(*f.container_shape)) out.push_back(&*f.container_shape);
}

std::vector<const udm::VectorShape*> feathered_shapes(const udm::Document& doc) {
  std::vector<const udm::VectorShape*> out;
  for (const udm::Section& s : doc.sections) {
    collect(s.shapes, out);
    collect(s.master_items.shapes, out);
    for (const auto& item : s.floating_items) collect(item.shapes, out);
    for (const auto& f : s.page_objects) collect_frame(f, out);
    collect_blocks(s.body, out);
  }
  return out;
}

struct Drawing {
  double ms = 0;
  uint64_t starts = 0, runs = 0, pixels = 0;
  int failed = 0;
};

// One conversion's drawings: a fresh renderer, every shape its own picture, drawn together as
// the shape pass draws its pictures.
Drawing draw_all(const std::vector<const udm::VectorShape*>& shapes) {
  Drawing d;
  const uint64_t starts = raster::interpreter_starts(), runs = raster::interpreter_runs();
  auto t = Clock::now();
  raster::Renderer renderer;
  std::vector<raster::Renderer::Job> jobs;
  for (const udm::VectorShape* s : shapes) jobs.push_back({std::vector<const udm::VectorShape*>{s}, kShapeDpi, {}});
  for (const auto& r : renderer.render_each(jobs)) {
    if (r)
      d.pixels += uint64_t{r->width_px} * r->height_px;
    else
      ++d.failed;
  }
  d.ms = ms_since(t);
  d.starts = raster::interpreter_starts() - starts;
  d.runs = raster::interpreter_runs() - runs;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_allocator();  // as the application runs
  bench::Args args = bench::parse_args(argc, argv, 5);
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--repeat")
      ++i;
    else
      named = true;
  }
  if (!named) args.files = {fs::path(QM_SOURCE_DIR) / ".." / "shared" / "corpus" / "okapi" / "sample_cs5.idml"};
  std::printf("%-20s %6s %9s %10s %9s %10s %9s %7s %9s %9s\n", "file", "shapes", "pixels", "1st conv", "1st draw",
              "convert ms", "draw ms", "starts", "programs", "draw/conv");
  for (const fs::path& file : args.files) {
    auto bytes = support::read_file(file);
    if (!bytes) continue;
    auto parsed = idml::parse_idml_package(*bytes, support::path_text(file), {});
    if (!parsed) {
      std::printf("%-20s unreadable\n", file.filename().c_str());
      continue;
    }
    const auto shapes = feathered_shapes(parsed->document);
    const driver::DriverOptions options = driver::run_options({file, std::nullopt, false});
    auto t0 = Clock::now();
    (void)driver::convert_document(file, options);
    const double first_convert = ms_since(t0);
    std::vector<double> convert, draw;
    const Drawing first = draw_all(shapes);
    Drawing last;
    for (int i = 0; i < args.repeat; ++i) {
      auto t = Clock::now();
      (void)driver::convert_document(file, options);
      convert.push_back(ms_since(t));
      last = draw_all(shapes);
      draw.push_back(last.ms);
    }
    const double conv = median(convert), dr = median(draw);
    std::printf("%-20s %6zu %9llu %10.1f %9.1f %10.1f %9.1f %7llu %9llu %9.2f\n", file.filename().c_str(),
                shapes.size(), static_cast<unsigned long long>(last.pixels), first_convert, first.ms, conv, dr,
                static_cast<unsigned long long>(last.starts), static_cast<unsigned long long>(last.runs), dr / conv);
    if (last.failed) std::printf("  %d shape(s) not drawn\n", last.failed);
  }
  return 0;
}
