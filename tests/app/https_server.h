// A small HTTPS server on 127.0.0.1 for the update and feedback tests, with a CA and a server
// certificate made for the test run. It answers one connection at a time from a handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace qmtest {

// `path` is the request target as sent, including a query if there is one. `headers` starts with
// the request line and stops before the blank line.
struct HttpRequest {
  std::string method;
  std::string path;
  std::string headers;  // raw header block
  std::string body;
};

// A default reply is a 200 with an empty body. The server itself adds `Connection: close` and
// either the length or the chunked header, so `headers` is for additional lines, given without a
// line end.
struct HttpReply {
  int status = 200;
  std::string body{};
  std::vector<std::string> headers{};  // "Name: value"
  bool chunked = false;              // no Content-Length
  bool hang = false;                 // never answer (until the server stops)
};

// One background thread accepts and answers, while the test's thread may swap the handler or read
// the recorded requests. `mutex_` guards both of those, and `stop_` is the atomic signal to
// finish.
class HttpsServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // The thread starts last because it uses the certificate context and the listening socket. The
  // socket already listens when the constructor returns, so a client can connect at once.
  explicit HttpsServer(Handler handler) : handler_(std::move(handler)) {
    make_certificates();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, which lets the system choose a free one; `getsockname` reads it back for
    // `url`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // The thread must be joined before the socket and context it uses are released. Its waits for
  // connections, for request data and in a hanging reply are short and recheck `stop_`, so the
  // join is not held up for long by them.
  ~HttpsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return ca_file_; }
  // Waits for a handler that is running, then takes effect from the next request. A handler must
  // not call this or `requests`, because it runs with the same non-recursive mutex held.
  void set_handler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject are given because the key identifier extensions are derived from
    // their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Position -1 appends. The certificate stores its own copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static X509* new_cert(EVP_PKEY* key, const char* cn, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, which tolerates small clock differences, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return cert;
  }

  // Makes a self-signed CA and a server certificate signed with the CA's key. The CA needs its
  // subject key identifier before the server certificate can refer to it, and each signature comes
  // after the extensions because it covers them.
  void make_certificates() {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    X509* ca = new_cert(ca_key, "QuillMere test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = new_cert(key, "127.0.0.1", 2);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    add_ext(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    // Clients connect by address, so the IP entry is the one matched against the URL's host.
    add_ext(cert, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, ca, NID_ext_key_usage, "serverAuth");
    add_ext(cert, ca, NID_authority_key_identifier, "keyid:always");
    X509_sign(cert, ca_key, EVP_sha256());

    // Only the CA certificate is written to disk, for clients to trust; both private keys stay in
    // memory.
    ca_file_ = (scratch_.path() / "ca.pem").string();
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, ca);
    std::fclose(f);

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context keeps its own references to the certificate and key, so the local ones can go.
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
  }

  // True also when the peer has closed or failed; the read that follows then reports it. A timeout
  // gives false.
  bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!wait_readable(fd_, 50)) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      // A client that rejects the certificate fails here, so its connection is closed with no
      // request recorded.
      if (SSL_accept(ssl) == 1) handle(ssl, client);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }

  // Reads one request, records it, and writes one reply. Input that ends early, or is still
  // incomplete once the ten-second deadline is noticed, is dropped without a reply.
  void handle(SSL* ssl, int client) {
    std::string data;
    char buf[16384];
    size_t header_end = std::string::npos;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto read_more = [&] {
      // Bytes that OpenSSL has already decrypted are invisible to `poll`, so they are checked
      // first. A quiet 100 ms still returns true before the deadline, which lets the calling loop
      // look at `stop_` and try again.
      if (SSL_pending(ssl) == 0 && !wait_readable(client, 100)) return std::chrono::steady_clock::now() < deadline;
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, n);
      return true;
    };
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos)
      if (!read_more() || stop_) return;
    HttpRequest req;
    size_t sp1 = data.find(' '), sp2 = data.find(' ', sp1 + 1);
    req.method = data.substr(0, sp1);
    req.path = data.substr(sp1 + 1, sp2 - sp1 - 1);
    req.headers = data.substr(0, header_end);
    size_t length = 0;
    // Both names are 16 characters long with the colon and space, hence the offset. With neither
    // spelling present the length stays 0 and the body is empty.
    for (const char* name : {"Content-Length: ", "content-length: "})
      if (size_t at = req.headers.find(name); at != std::string::npos) length = std::stoul(req.headers.substr(at + 16));
    // The 4 is the blank line's `\r\n\r\n` between headers and body.
    while (data.size() < header_end + 4 + length)
      if (!read_more() || stop_) return;
    req.body = data.substr(header_end + 4, length);
    HttpReply reply;
    {
      // The request is stored before the handler runs, so it is recorded by the time a client sees
      // the reply. The lock ends before any hanging or writing, so `requests` stays usable
      // meanwhile.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      reply = handler_(req);
    }
    // A hanging reply occupies the only thread, so further connections go unanswered until the
    // server stops.
    if (reply.hang) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nConnection: close\r\n";
    for (const auto& h : reply.headers) out += h + "\r\n";
    if (reply.chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // A body of 2500 bytes goes out as chunks of 1000, 1000 and 500, with the sizes in hex: 3e8,
      // 3e8 and 1f4. An empty body sends just the closing zero chunk.
      for (size_t at = 0; at < reply.body.size(); at += 1000) {
        std::string part = reply.body.substr(at, 1000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
      }
      out += "0\r\n\r\n";
    } else {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    }
    // `SSL_write` takes an int length, so pieces are capped at 1 MiB, and the position advances by
    // what was really written. A client that has gone away ends the reply.
    for (size_t at = 0; at < out.size();) {
      int n = SSL_write(ssl, out.data() + at, static_cast<int>(std::min<size_t>(out.size() - at, 1 << 20)));
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  Scratch scratch_;
  Handler handler_;
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  SSL_CTX* ctx_ = nullptr;
  std::string ca_file_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qmtest
