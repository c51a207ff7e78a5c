// For each INDD file that has an IDML twin beside it (same name, extension .idml): the time to
// read the INDD file into the InDesign document model, and the time to read the twin into the
// IDML reader's model, side by side, and the whole conversion to DOCX of each. The INDD read
// should cost no more than the IDML read, the INDD conversion at most twice the twin's.
//   indd_read_bench [--repeat N] [file.indd | folder] ...
// Without files it reads every .indd under ../shared/corpus next to the source tree.
#include <cstdio>
#include <filesystem>

#include "bench_common.h"
#include "driver/driver.h"
#include "indd/database.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "support/allocator.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace fs = std::filesystem;

using bench::Clock;
using bench::median;
using bench::ms_since;

int main(int argc, char** argv) {
  support::tune_allocator();  // as the application runs
  // The two conversions take a few milliseconds each and vary from run to run by more than the
  // difference looked for: the medians are taken over 31 of each unless told otherwise.
  auto [repeat, files] = bench::parse_args(argc, argv, 31, ".indd");
  std::printf("%-40s %10s %12s %12s %7s %12s %12s %7s\n", "file", "bytes", "INDD ms", "IDML ms", "ratio",
              "INDD conv", "IDML conv", "ratio");
  int over = 0, conversions_over = 0;
  for (const fs::path& f : files) {
    fs::path twin = fs::path(f).replace_extension(".idml");
    auto bytes = support::read_file(f);
    auto twin_bytes = support::read_file(twin);
    if (!bytes || !twin_bytes) continue;
    std::vector<double> indd_ms, idml_ms, indd_convert_ms, idml_convert_ms;
    driver::DriverOptions options;
    (void)driver::convert_document(f, options);  // the fonts and other once-per-process set-up
    bool ok = true;
    for (int r = 0; r < repeat; ++r) {
      auto t0 = Clock::now();
      auto opened = indd::InddDatabase::open(*bytes);
      if (opened) {
        indd::ReaderContext context(opened->database);
        ok = indd::read_indd_document(context, opened->master.major_version, opened->master.minor_version).has_value() && ok;
      } else {
        ok = false;
      }
      indd_ms.push_back(ms_since(t0));
      auto t1 = Clock::now();
      ok = idml::parse_idml_package(*twin_bytes, support::path_text(twin), {}).has_value() && ok;
      idml_ms.push_back(ms_since(t1));
      auto t2 = Clock::now();
      ok = driver::convert_document(f, options).has_value() && ok;
      indd_convert_ms.push_back(ms_since(t2));
      auto t3 = Clock::now();
      ok = driver::convert_document(twin, options).has_value() && ok;
      idml_convert_ms.push_back(ms_since(t3));
    }
    double a = median(indd_ms), b = median(idml_ms);
    double ratio = b > 0 ? a / b : 0;
    if (ratio > 1.0) ++over;
    double c = median(indd_convert_ms), d = median(idml_convert_ms);
    double convert_ratio = d > 0 ? c / d : 0;
    if (convert_ratio > 2.0) ++conversions_over;
    std::printf("%-40s %10zu %12.3f %12.3f %7.2f %12.3f %12.3f %7.2f%s\n", f.filename().c_str(), bytes->size(), a, b,
                ratio, c, d, convert_ratio, ok ? "" : "  (error)");
  }
  std::printf("%d file(s) whose INDD read costs more than the IDML read\n", over);
  std::printf("%d file(s) whose INDD conversion costs more than twice the IDML one\n", conversions_over);
  return 0;
}
