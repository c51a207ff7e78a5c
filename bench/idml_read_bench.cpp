// For each IDML file: the time to unzip the package and parse every XML part alone, and the
// time to read it into the document model. Reading should cost at most twice the bare parse.
//   idml_read_bench [--repeat N] [file.idml | folder] ...
// Without files it reads every .idml under ../shared/corpus next to the source tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "idml/package.h"
#include "support/allocator.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace fs = std::filesystem;

using bench::Clock;
using bench::median;
using bench::ms_since;

int main(int argc, char** argv) {
  support::tune_allocator();  // as the application runs
  auto [repeat, files] = bench::parse_args(argc, argv, 7);
  std::printf("%-48s %10s %12s %12s %7s\n", "file", "bytes", "parse ms", "read ms", "ratio");
  int over = 0;
  double total_parse = 0, total_read = 0;
  for (const fs::path& f : files) {
    auto bytes = support::read_file(f);
    if (!bytes) {
      std::printf("%-48s unreadable\n", f.filename().c_str());
      continue;
    }
    std::vector<double> parse_ms, read_ms;
    bool ok = true;
    for (int r = 0; r < repeat; ++r) {
      auto t0 = Clock::now();
      ok = bench::bare_read(*bytes) && ok;
      parse_ms.push_back(ms_since(t0));
      auto t1 = Clock::now();
      auto out = idml::parse_idml_package(*bytes, support::path_text(f), {});
      read_ms.push_back(ms_since(t1));
      ok = ok && out.has_value();
    }
    double p = median(parse_ms), rd = median(read_ms);
    total_parse += p;
    total_read += rd;
    double ratio = p > 0 ? rd / p : 0;
    if (ratio > 2.0) ++over;
    std::printf("%-48s %10zu %12.3f %12.3f %7.2f%s\n", f.filename().c_str(), bytes->size(), p, rd, ratio,
                ok ? "" : "  (error)");
  }
  std::printf("%-48s %10s %12.3f %12.3f %7.2f\n", "total", "", total_parse, total_read,
              total_parse > 0 ? total_read / total_parse : 0);
  std::printf("%d file(s) above twice the bare parse\n", over);
  return 0;
}
