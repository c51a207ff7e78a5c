// HTTPS requests on libcurl for the update and feedback services: https only (redirects too),
// bounded answers, time limits, and an optional extra CA bundle.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace app::http {

struct Options {
  std::string ca_file;
  long connect_timeout_ms = 15000;
  long total_timeout_ms = 0;     // 0: none
  long stall_timeout_ms = 0;     // give up below 1 byte/s for this long; 0: never
  uint64_t max_body = 1 << 20;   // larger answers fail
  const std::atomic<bool>* cancel = nullptr;
};

struct Response {
  long status = 0;
  std::string body;
};

// A failure before any answer: no connection, name lookup, TLS, time-out, a refused scheme, or
// an answer over the size limit. `text` is for messages.
struct Failure {
  enum class Kind { Network, TooLarge, Refused, Cancelled, Local };
  Kind kind = Kind::Network;
  std::string text;
};

// Refuses anything but an absolute https URL.
std::expected<void, Failure> check_https_url(const std::string& url);

std::expected<Response, Failure> get(const std::string& url, const Options& options);
std::expected<Response, Failure> post_json(const std::string& url, const std::string& body, const Options& options);

// Streams the body of a successful answer to `on_data`; `on_start` is called once before the
// first byte with the announced size (Content-Length), if any. Answers other than 2xx fail
// without calling them. The size limit is options.max_body.
std::expected<void, Failure> download(const std::string& url, const Options& options,
                                      const std::function<void(std::optional<uint64_t> total)>& on_start,
                                      const std::function<bool(std::span<const uint8_t>)>& on_data);

}  // namespace app::http
