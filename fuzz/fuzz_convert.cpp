// Any bytes as an input file through the whole conversion (IDML or INDD road, DOCX written):
// an error or a DOCX, never a crash, hang or runaway memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input lives in memory and is named through /proc, as a file on disk would be.
  int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  driver::DriverOptions options;
  options.system_fonts = false;
  options.image_backend = 2;  // in-process images only: no external program per input
  options.page_mode = size > 0 && (data[size - 1] & 1);
  auto r = driver::convert_document("/proc/self/fd/" + std::to_string(fd), options);
  (void)r;
  ::close(fd);
  return 0;
}
