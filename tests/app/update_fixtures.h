// Signed update packages for tests: throw-away minisign keys made per test and ZIP packages
// with Unix file modes.
#pragma once

#include <sodium.h>
#include <zip.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace qmtest {

namespace fs = std::filesystem;

inline std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A throw-away signing key, made for one test and never stored.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;

  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), 8);
  }
  std::string setting() const {
    std::string line = b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
    return b64("untrusted comment: minisign public key\n" + line + "\n");
  }
  // The manifest's signature: Base64 of a minisign signature file over the data.
  std::string sign(const std::string& data, const std::string& comment = "timestamp:1746057600\tfile:pkg.zip") const {
    unsigned char hash[64], sig[64], global[64];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    std::string signed_part(reinterpret_cast<const char*>(sig), 64);
    std::string g = signed_part + comment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(g.data()), g.size(), sk);
    return b64("untrusted comment: signature from minisign secret key\n" + b64("ED" + id + signed_part) +
               "\ntrusted comment: " + comment + "\n" + b64(std::string(reinterpret_cast<const char*>(global), 64)) +
               "\n");
  }
};

struct Entry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;
};

inline std::string zip_package(const std::vector<Entry>& entries) {
  qmtest::Scratch dir;
  fs::path path = dir.path() / "p.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(e.mode) << 16);
  }
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qmtest
