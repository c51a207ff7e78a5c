// The shape pass's share of a conversion: the pass alone (every section's shapes collected,
// planned and drawn into a fresh composing context, as one write does) against the whole
// conversion of the same document, in flow and in page mode.
//   shape_bench [--repeat N] [file.idml] ...   (default: sample_cs5.idml and the Korean fixtures)
// Printed per document and mode: the median conversion, the median pass, the rest of the
// conversion (conversion less pass) and pass/rest, which must stay at most 1.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_common.h"
#include "docx/package/body.h"
#include "docx/context/ctx.h"
#include "docx/context/numbering.h"
#include "docx/pages/pages.h"
#include "images/decode.h"
#include "images/shape_color.h"
#include "docx/drawings/shape_pic.h"
#include "docx/package/styles.h"
#include "driver/run.h"
#include "idml/package.h"
#include "support/allocator.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

// One write's shape pass over every section (the pass alone is timed), in a fresh context with
// the document's colours.
double shape_pass(const udm::Document& doc, bool page_mode) {
  docx::DocxOptions options;
  options.page_mode = page_mode;
  const docx::StyleNameMaps maps = docx::build_style_name_maps(doc);
  docx::NumberingRegistry numbering;
  docx::body::Ctx ctx(doc, options, maps, numbering);
  if (const auto& profile = images::cmyk_icc_default(); profile) {
    const images::CmykIcc icc = *profile;
    ctx.colors = std::make_shared<images::IccShapeColors>(
        [icc](const images::IccShapeColors::Cmyk& c) { return icc.cmyk_pct_to_rgb(c[0], c[1], c[2], c[3]); }, doc.swatches);
  }
  double spent = 0;
  for (const udm::Section& own : doc.sections) {
    // Page mode draws the master shapes on the pages they stand on, with the page's own, and
    // the anchored objects it places on their pages, as the writer does before the pass.
    std::optional<udm::Section> composed;
    if (page_mode) {
      const udm::MasterItems& m = own.master_items;
      const bool masters = !m.shapes.empty() || !m.text_frames.empty() || !m.pictures.empty();
      composed = docx::body::compose_page_section(ctx, masters ? docx::with_master_items(own) : own);
    }
    const udm::Section& section = composed ? *composed : own;
    ctx.stacking.clear();
    if (section.text_wrap.stacking) ctx.stacking = *section.text_wrap.stacking;
    auto t = Clock::now();
    docx::write_shape_drawings(ctx, section);
    spent += ms_since(t);
  }
  return spent;
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_allocator();  // as the application runs
  bench::Args args = bench::parse_args(argc, argv, 5);
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--repeat") ++i;
    else named = true;
  }
  if (!named) {
    const fs::path corpus = fs::path(QM_SOURCE_DIR) / ".." / "shared" / "corpus";
    args.files = {corpus / "okapi" / "sample_cs5.idml", corpus / "korean" / "korean_textbook_chapter_science.idml",
                  corpus / "korean" / "korean_vertical_and_ruby_hanmun.idml", corpus / "korean" / "korean_math_sequences.idml"};
  }
  std::printf("%-40s %5s %10s %9s %9s %9s\n", "file", "mode", "convert ms", "pass ms", "rest ms", "pass/rest");
  for (const fs::path& file : args.files) {
    auto bytes = support::read_file(file);
    if (!bytes) continue;
    auto parsed = idml::parse_idml_package(*bytes, support::path_text(file), {});
    if (!parsed) {
      std::printf("%-40s unreadable\n", file.filename().c_str());
      continue;
    }
    for (bool page_mode : {false, true}) {
      const driver::DriverOptions options = driver::run_options({file, std::nullopt, page_mode});
      (void)driver::convert_document(file, options);  // the process's one-time costs
      (void)shape_pass(parsed->document, page_mode);
      std::vector<double> convert, pass;
      for (int i = 0; i < args.repeat; ++i) {
        auto t = Clock::now();
        (void)driver::convert_document(file, options);
        convert.push_back(ms_since(t));
        pass.push_back(shape_pass(parsed->document, page_mode));
      }
      const double conv = median(convert), p = median(pass), rest = conv - p;
      std::printf("%-40s %5s %10.1f %9.1f %9.1f %9.2f\n", file.filename().c_str(), page_mode ? "page" : "flow", conv, p, rest,
                  rest > 0 ? p / rest : 0.0);
    }
  }
  return 0;
}
