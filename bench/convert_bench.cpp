// Conversion costs per document: the bare read (unzip and parse every XML part), reading the
// package into the model, the whole conversion as the application runs it (fonts set up, DOCX
// written in memory), and the conversion's peak memory.
//   convert_bench [--repeat N] [--page-mode] [file.idml | folder] ...   (default: ../shared/corpus)
// Each document runs in a child process so that its peak resident memory is its own. The peak is
// that of one conversion, counted above what the process held before it. One-time costs of a
// process (code and ICU data paged in, the installed-font list) are paid by a warm-up conversion
// in the parent before the children fork, as the application pays them once per process; the
// first conversion of a fresh process is printed first, then the peak of an empty document's
// conversion (a package of a bare designmap), which the last column takes off each peak.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "driver/run.h"
#include "idml/package.h"
#include "support/allocator.h"
#include "support/fs.h"
#include "support/utf8.h"
#include "support/zip.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

bool page_mode = false;

struct Timings {
  double bare = 0, read = 0, convert = 0;
  uint64_t docx_bytes = 0;
  double peak_mib = 0;  // peak resident memory above the process's own before the first run
  bool ok = false;
};

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
double status_mib(std::string_view field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::string_view(line).starts_with(field) && line[field.size()] == ':') kib = std::atof(line + field.size() + 1);
  std::fclose(f);
  return kib < 0 ? -1 : kib / 1024.0;
}

// Starts a new peak of resident memory at the current size; false where the kernel does not allow it.
bool reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

double max_rss_mib() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Peak resident memory of one conversion above what the process held before it. The document
// is converted once first: a forked child maps the pages of code and data it shares with its
// parent only when it touches them, which is no cost of the document. Freed memory goes back to
// the system before the measured run so that it is counted again when the run needs it.
double conversion_peak_mib(const fs::path& file, const driver::DriverOptions& options, uint64_t& docx_bytes) {
  (void)driver::convert_document(file, options);
  ::malloc_trim(0);
  if (reset_peak()) {
    const double before = status_mib("VmRSS");
    auto out = driver::convert_document(file, options);
    if (!out) return -1;
    docx_bytes = out->docx.size();
    return status_mib("VmHWM") - before;
  }
  const double before = max_rss_mib();
  auto out = driver::convert_document(file, options);
  if (!out) return -1;
  docx_bytes = out->docx.size();
  return max_rss_mib() - before;
}

// Runs in the child: the three timings of one document, medians of `repeat` runs.
Timings measure(const fs::path& file, int repeat, bool fresh = false) {
  Timings t;
  driver::DriverOptions options = driver::run_options({file, std::nullopt, page_mode});
  if (fresh) {  // only the peak of the process's first conversion
    const double before = max_rss_mib();
    t.ok = driver::convert_document(file, options).has_value();
    t.peak_mib = max_rss_mib() - before;
    return t;
  }
  t.peak_mib = conversion_peak_mib(file, options, t.docx_bytes);
  if (t.peak_mib < 0) return t;
  auto bytes = support::read_file(file);
  if (!bytes) return t;
  std::vector<double> bare, read, convert;
  t.ok = true;
  for (int r = 0; r < repeat; ++r) {
    auto t0 = Clock::now();
    t.ok = bench::bare_read(*bytes) && t.ok;
    bare.push_back(ms_since(t0));
    {
      auto t1 = Clock::now();
      auto doc = idml::parse_idml_package(*bytes, support::path_text(file), {});
      read.push_back(ms_since(t1));
      t.ok = t.ok && doc.has_value();
    }
    auto t2 = Clock::now();
    auto out = driver::convert_document(file, options);
    convert.push_back(ms_since(t2));
    t.ok = t.ok && out.has_value();
  }
  t.bare = median(bare);
  t.read = median(read);
  t.convert = median(convert);
  return t;
}

// Measures one document in a child process; false when the child failed.
bool in_child(const fs::path& file, int repeat, Timings& t, bool fresh = false) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(pipefd[0]);
    Timings mine = measure(file, repeat, fresh);
    (void)!::write(pipefd[1], &mine, sizeof mine);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  bool got = ::read(pipefd[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got && t.ok;
}

// A package holding only a designmap without stories, spreads or styles, written in `dir`.
std::optional<fs::path> empty_package(const support::TempDir& dir) {
  support::ZipWriter zip;
  if (!zip.add("mimetype", "application/vnd.adobe.indesign-idml-package", support::ZipMethod::Store) ||
      !zip.add("designmap.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                "<Document xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\" "
                                "DOMVersion=\"16.0\" Self=\"d\"/>"))
    return std::nullopt;
  auto bytes = zip.finish();
  if (!bytes) return std::nullopt;
  auto path = dir.write_new_file("empty.idml", *bytes);
  return path ? std::optional(*path) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_allocator();  // as the application runs
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--page-mode") page_mode = true;
    else args.push_back(argv[i]);
  }
  auto [repeat, files] = bench::parse_args(static_cast<int>(args.size()), args.data(), 5);
  if (files.empty()) return 0;
  if (std::getenv("QM_BENCH_IN_PROCESS")) {  // for profilers that do not follow forks
    for (const fs::path& f : files) {
      Timings t = measure(f, repeat);
      std::printf("%-44s %9.2f %9.2f %10.2f\n", f.filename().c_str(), t.bare, t.read, t.convert);
    }
    return 0;
  }
  // What a fresh process pays on its first conversion, then the warm-up itself.
  Timings cold;
  if (!in_child(files.front(), 1, cold, true)) return 1;
  std::printf("first conversion in a fresh process (%s): peak %.1f MiB\n", files.front().filename().c_str(),
              cold.peak_mib);
  (void)driver::convert_document(files.front(), driver::run_options({files.front(), std::nullopt, page_mode}));
  // The peak of converting nothing: the part of every peak that does not grow with the document.
  double empty_peak = 0;
  auto scratch = support::TempDir::create("convert-bench-");
  std::optional<fs::path> empty = scratch ? empty_package(*scratch) : std::nullopt;
  Timings none;
  if (empty && in_child(*empty, 1, none)) {
    empty_peak = std::max(0.0, none.peak_mib);
    std::printf("empty conversion: peak %.1f MiB\n", empty_peak);
  }
  std::printf("%-44s %9s %9s %9s %10s %6s %6s %9s %6s %8s\n", "file", "bytes", "bare ms", "read ms", "convert ms", "read×",
              "conv×", "peak MiB", "mem×", "mem-e×");
  for (const fs::path& f : files) {
    std::error_code ec;
    uint64_t size = fs::file_size(f, ec);
    Timings t;
    if (!in_child(f, repeat, t)) {
      std::printf("%-44s failed\n", f.filename().c_str());
      continue;
    }
    auto per_byte = [&](double mib) { return size ? mib * 1048576.0 / static_cast<double>(size) : 0.0; };
    std::printf("%-44s %9llu %9.2f %9.2f %10.2f %6.2f %6.2f %9.1f %6.1f %8.1f\n", f.filename().c_str(),
                static_cast<unsigned long long>(size), t.bare, t.read, t.convert, t.read / t.bare, t.convert / t.bare,
                t.peak_mib, per_byte(t.peak_mib), per_byte(std::max(0.0, t.peak_mib - empty_peak)));
  }
  return 0;
}
