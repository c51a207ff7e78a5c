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

#include "idml/package.h"
#include "support/fs.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "support/zip.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Unzips every entry and parses each XML part once; returns false when the package is broken.
bool bare_parse(const std::vector<uint8_t>& bytes) {
  auto archive = support::ZipReader::open(bytes);
  if (!archive) return false;
  for (const support::ZipEntryInfo& e : archive->entries()) {
    if (e.is_directory) continue;
    auto data = archive->read(e, idml::kMaxEntryBytes);
    if (!data) return false;
    if (e.name.ends_with(".xml")) {
      auto doc = support::parse_xml(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
      (void)doc;
    }
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 7;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else inputs.emplace_back(a);
  }
  if (inputs.empty()) inputs.emplace_back(fs::path(QM_SOURCE_DIR) / ".." / "shared" / "corpus");
  std::vector<fs::path> files;
  for (const fs::path& in : inputs) {
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(in, ec))
        if (entry.path().extension() == ".idml") files.push_back(entry.path());
    } else {
      files.push_back(in);
    }
  }
  std::sort(files.begin(), files.end());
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
      ok = bare_parse(*bytes) && ok;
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
