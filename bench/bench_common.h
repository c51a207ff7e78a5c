// What the benchmark programs share: timing, medians, the bare read of a package, and the
// command line ([--repeat N] [file.idml | folder] ..., default ../shared/corpus).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "idml/package.h"
#include "support/xml.h"
#include "support/zip.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Unzips every entry and parses each XML part once; false when the package is broken.
inline bool bare_read(const std::vector<uint8_t>& bytes) {
  auto archive = support::ZipReader::open(bytes);
  if (!archive) return false;
  for (const support::ZipEntryInfo& e : archive->entries()) {
    if (e.is_directory) continue;
    auto data = archive->read(e, idml::kMaxEntryBytes);
    if (!data) return false;
    if (e.name.ends_with(".xml"))
      (void)support::parse_xml(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
  return true;
}

struct Args {
  int repeat;
  std::vector<std::filesystem::path> files;  // sorted
};

// Files named, and the files with the extension under the folders named.
inline Args parse_args(int argc, char** argv, int default_repeat, std::string_view extension = ".idml") {
  namespace fs = std::filesystem;
  Args out{default_repeat, {}};
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc)
      out.repeat = std::max(1, std::atoi(argv[++i]));
    else
      inputs.emplace_back(a);
  }
  if (inputs.empty()) inputs.emplace_back(fs::path(QM_SOURCE_DIR) / ".." / "shared" / "corpus");
  for (const fs::path& in : inputs) {
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(in, ec))
        if (entry.path().extension() == extension) out.files.push_back(entry.path());
    } else {
      out.files.push_back(in);
    }
  }
  std::sort(out.files.begin(), out.files.end());
  return out;
}

}  // namespace bench
