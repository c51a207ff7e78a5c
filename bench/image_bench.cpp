// The image pipeline on the picture fixture (tests/fixtures/pictures, with its large TIFF written
// here): decode and encode time per picture, a disk-cache hit against the first conversion, and
// the conversion's peak memory against three times the largest decoded raster plus the peak of
// the same document without its pictures.
//   image_bench [--repeat N]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "images/feather.h"
#include "images/image_cache.h"
#include "images/media.h"
#include "images/decode.h"
#include "driver/run.h"
#include "image_fixtures.h"
#include "support/allocator.h"
#include "support/fs.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

// Pixels of the large TIFF: 2000 × 1500 RGB, 9 MB uncompressed, over the 8 MiB native limit.
constexpr uint32_t kLargeW = 2000, kLargeH = 1500;

fs::path fixture_copy(const fs::path& to, bool with_links) {
  fs::path src = fs::path(QM_SOURCE_DIR) / "tests/fixtures/pictures";
  fs::create_directories(to / "Links");
  fs::copy_file(src / "pictures.idml", to / "pictures.idml", fs::copy_options::overwrite_existing);
  if (with_links) {
    for (const auto& e : fs::directory_iterator(src / "Links"))
      fs::copy_file(e.path(), to / "Links" / e.path().filename(), fs::copy_options::overwrite_existing);
    qmtest::TiffPage large{kLargeW, kLargeH, 8, 3, 2, {}, {}};
    large.data.resize(size_t{kLargeW} * kLargeH * 3);
    for (size_t i = 0; i < large.data.size(); ++i) large.data[i] = static_cast<uint8_t>(i * 7 / 3);
    auto bytes = qmtest::tiff_of({large});
    std::ofstream(to / "Links/large.tif", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return to / "pictures.idml";
}

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0;
  return 0;
}

// Peak resident memory of one conversion, in a child, above what the child held before it.
double peak_mib(const fs::path& idml) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    auto options = driver::run_options({idml, std::nullopt, false});
    (void)driver::convert_document(idml, options);  // pages of code and data touched once
    ::malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) std::fputs("5", f), std::fclose(f);
    const double before = status_mib("VmRSS:");
    (void)driver::convert_document(idml, options);
    double peak = status_mib("VmHWM:") - before;
    (void)!::write(pipe_fd[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe_fd[1]);
  double peak = -1;
  (void)!::read(pipe_fd[0], &peak, sizeof peak);
  ::close(pipe_fd[0]);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_allocator();  // as the application runs
  int repeat = 5;
  if (argc >= 3 && std::string_view(argv[1]) == "--repeat") repeat = std::max(1, std::atoi(argv[2]));
  auto scratch = support::TempDir::create("quillmere-image-bench");
  if (!scratch) return 1;
  fs::path idml = fixture_copy(scratch->path() / "with", true);
  fs::path bare = fixture_copy(scratch->path() / "without", false);

  std::printf("%-14s %10s %10s %12s\n", "picture", "decode ms", "encode ms", "pixels");
  uint64_t largest = 0;
  for (const auto& e : fs::directory_iterator(idml.parent_path() / "Links")) {
    auto bytes = support::read_file(e.path());
    if (!bytes) continue;
    std::vector<double> dec, enc;
    std::optional<images::Rgba> raster;
    for (int i = 0; i < repeat; ++i) {
      auto t = Clock::now();
      auto r = images::decode_any(*bytes);
      dec.push_back(ms_since(t));
      if (!r) break;
      t = Clock::now();
      if (r->has_alpha) (void)images::feather::encode_png(r->data, r->width, r->height);
      else (void)images::encode_jpeg_rgb(r->data, r->width, r->height);
      enc.push_back(ms_since(t));
      raster = std::move(*r);
    }
    if (!raster) {
      std::printf("%-14s %10s %10s %12s\n", e.path().filename().c_str(), "-", "-", "not decoded here");
      continue;
    }
    uint64_t pixels = uint64_t{raster->width} * raster->height;
    largest = std::max(largest, pixels * 4);
    std::printf("%-14s %10.2f %10.2f %12llu\n", e.path().filename().c_str(), median(dec), median(enc),
                static_cast<unsigned long long>(pixels));
  }

  // The large TIFF through the registry: converted first, then from the disk cache.
  images::image_cache::Disk disk = images::image_cache::Disk::at(scratch->path() / "cache");
  udm::ImageRef large;
  large.file_name = "large.tif";
  large.resolved_path = (idml.parent_path() / "Links/large.tif").string();
  large.width_pt = 150, large.height_pt = 112.5;
  auto converter = images::builtin_only_converter();
  std::vector<double> first, hit;
  for (int i = 0; i < repeat; ++i) {
    std::filesystem::remove_all(scratch->path() / "cache");
    images::Media m1, m2;
    m1.disk = m2.disk = disk;
    auto t = Clock::now();
    (void)m1.add(large, converter.get(), images::kDefaultImageDpi);
    first.push_back(ms_since(t));
    t = Clock::now();
    (void)m2.add(large, converter.get(), images::kDefaultImageDpi);
    hit.push_back(ms_since(t));
  }
  std::printf("large.tif: first conversion %.2f ms, disk-cache hit %.2f ms (%.1f%%)\n", median(first), median(hit),
              100 * median(hit) / median(first));

  double with = peak_mib(idml), without = peak_mib(bare);
  double bound = 3 * largest / (1024.0 * 1024.0) + without;
  std::printf("peak memory: %.1f MiB with pictures, %.1f MiB without; bound 3 x %.1f MiB + %.1f MiB = %.1f MiB: %s\n",
              with, without, largest / (1024.0 * 1024.0), without, bound, with <= bound ? "within" : "ABOVE");
  return with <= bound ? 0 : 1;
}
