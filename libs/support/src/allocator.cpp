#include "support/allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace support {

namespace {

constexpr size_t kHugePage = 2u << 20;
constexpr size_t kTopPad = 64u << 20;            // the heap grows by this much beyond each request
constexpr size_t kMmapThreshold = 32u << 20;     // smaller buffers come from the heap
constexpr size_t kTrimThreshold = 2 * kTopPad;   // free space kept at the heap's top

// Whether the kernel backs memory with huge pages when asked to ("[madvise]" or "[always]").
bool huge_pages_on_request() {
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (!f) return false;
  char line[128] = {};
  bool on = std::fgets(line, sizeof line, f) && (std::strstr(line, "[madvise]") || std::strstr(line, "[always]"));
  std::fclose(f);
  return on;
}

}  // namespace

void tune_allocator() {
  static bool done = false;
  if (done) return;
  done = true;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
  mallopt(M_TOP_PAD, static_cast<int>(kTopPad));
  if (!huge_pages_on_request()) return;
  // Grow the heap now, by more than its free top holds, so that the grown part can be marked
  // for huge pages; the pages are only made resident when first touched.
  auto* before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return;
  size_t top = mallinfo2().keepcost;
  void* grow = std::malloc(top + (64u << 10));
  auto* after = static_cast<char*>(sbrk(0));
  if (grow && after > before) {
    uintptr_t from = (reinterpret_cast<uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t to = reinterpret_cast<uintptr_t>(after) & ~(kHugePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  std::free(grow);
}

}  // namespace support
