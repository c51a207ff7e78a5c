#include "app/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace app::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

bool starts_with_ci(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

struct Transfer {
  const Options* options = nullptr;
  Easy* easy = nullptr;
  uint64_t received = 0;
  bool started = false;
  bool too_large = false;
  bool stopped = false;  // the receiver asked to stop
  long status = 0;
  const std::function<void(std::optional<uint64_t>)>* on_start = nullptr;
  const std::function<bool(std::span<const uint8_t>)>* on_data = nullptr;
  std::string* body = nullptr;
  bool stream_only_success = false;
};

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->started) {
    t->started = true;
    curl_easy_getinfo(t->easy->handle, CURLINFO_RESPONSE_CODE, &t->status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->stream_only_success && (t->status < 200 || t->status > 299)) return n;  // body ignored
    if (length >= 0 && static_cast<uint64_t>(length) > t->options->max_body) {
      t->too_large = true;
      return 0;
    }
    if (t->on_start) (*t->on_start)(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }
  if (t->stream_only_success && (t->status < 200 || t->status > 299)) return n;
  if (t->received + n > t->options->max_body) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->body) t->body->append(data, n);
  if (t->on_data && !(*t->on_data)({reinterpret_cast<const uint8_t*>(data), n})) {
    t->stopped = true;
    return 0;
  }
  return n;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->options->cancel && t->options->cancel->load() ? 1 : 0;
}

std::expected<Easy*, Failure> prepare(std::unique_ptr<Easy>& easy, const std::string& url, const Options& options,
                                      Transfer& t) {
  if (auto ok = check_https_url(url); !ok) return std::unexpected(ok.error());
  global_init();
  easy = std::make_unique<Easy>();
  easy->handle = curl_easy_init();
  if (!easy->handle) return std::unexpected(Failure{Failure::Kind::Local, "the HTTP client did not start"});
  CURL* h = easy->handle;
  t.options = &options;
  t.easy = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy->error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  if (options.total_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  if (options.stall_timeout_ms > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, options.stall_timeout_ms / 1000));
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, "quillmere/0.4.0");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  return easy.get();
}

std::string limit_text(uint64_t limit) {
  if (limit % (1ull << 30) == 0) return std::to_string(limit >> 30) + " GiB";
  if (limit % (1ull << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  return std::to_string(limit) + " bytes";
}

std::expected<long, Failure> perform(Easy& easy, Transfer& t) {
  CURLcode rc = curl_easy_perform(easy.handle);
  if (t.too_large)
    return std::unexpected(Failure{Failure::Kind::TooLarge, "the answer is larger than the limit of " +
                                                               limit_text(t.options->max_body)});
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.options->cancel && t.options->cancel->load())
    return std::unexpected(Failure{Failure::Kind::Cancelled, "cancelled"});
  if (rc == CURLE_WRITE_ERROR && t.stopped) return std::unexpected(Failure{Failure::Kind::Local, "the download was stopped"});
  if (rc != CURLE_OK) {
    std::string text = easy.error[0] ? easy.error : curl_easy_strerror(rc);
    Failure::Kind kind = rc == CURLE_UNSUPPORTED_PROTOCOL ? Failure::Kind::Refused : Failure::Kind::Network;
    return std::unexpected(Failure{kind, text});
  }
  long status = 0;
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::expected<void, Failure> check_https_url(const std::string& url) {
  if (!starts_with_ci(url, "https://") || url.size() <= 8)
    return std::unexpected(Failure{Failure::Kind::Refused, "only https addresses are allowed: " + url});
  return {};
}

std::expected<Response, Failure> get(const std::string& url, const Options& options) {
  std::unique_ptr<Easy> easy;
  Transfer t;
  Response r;
  t.body = &r.body;
  auto ready = prepare(easy, url, options, t);
  if (!ready) return std::unexpected(ready.error());
  auto status = perform(*easy, t);
  if (!status) return std::unexpected(status.error());
  r.status = *status;
  return r;
}

std::expected<Response, Failure> post_json(const std::string& url, const std::string& body, const Options& options) {
  std::unique_ptr<Easy> easy;
  Transfer t;
  Response r;
  t.body = &r.body;
  auto ready = prepare(easy, url, options, t);
  if (!ready) return std::unexpected(ready.error());
  easy->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy->handle, CURLOPT_HTTPHEADER, easy->headers);
  curl_easy_setopt(easy->handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy->handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Only the answer's status and "error" matter: an over-long body is cut, not an error.
  auto status = perform(*easy, t);
  if (!status && status.error().kind != Failure::Kind::TooLarge) return std::unexpected(status.error());
  if (!status) {
    curl_easy_getinfo(easy->handle, CURLINFO_RESPONSE_CODE, &r.status);
    r.body.clear();
    return r;
  }
  r.status = *status;
  return r;
}

std::expected<void, Failure> download(const std::string& url, const Options& options,
                                      const std::function<void(std::optional<uint64_t>)>& on_start,
                                      const std::function<bool(std::span<const uint8_t>)>& on_data) {
  std::unique_ptr<Easy> easy;
  Transfer t;
  t.on_start = &on_start;
  t.on_data = &on_data;
  t.stream_only_success = true;
  auto ready = prepare(easy, url, options, t);
  if (!ready) return std::unexpected(ready.error());
  auto status = perform(*easy, t);
  if (!status) return std::unexpected(status.error());
  if (*status < 200 || *status > 299)
    return std::unexpected(Failure{Failure::Kind::Network, "the download was answered with status " + std::to_string(*status)});
  if (!t.started) on_start(std::optional<uint64_t>(0));
  return {};
}

}  // namespace app::http
