#include "app/invoke_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace app {

namespace {
constexpr char kZ85[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) | (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = kZ85[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::expected<std::string, std::string> make_invoke_key() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("reading the system's random source: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return z85_encode(bytes);
}

bool invoke_key_matches(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) diff = diff | (expected[i] ^ received[i]);
  return diff == 0;
}

}  // namespace app
