// Signed update packages for tests: throw-away minisign keys made per test and ZIP packages
// with Unix file modes.
#pragma once

#include <sodium.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/zip.h"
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

// An update package: the entries stored, each with its Unix mode in the central directory.
inline std::string zip_package(const std::vector<Entry>& entries) {
  support::ZipWriter w;
  for (const auto& e : entries) (void)w.add(e.name, e.data, support::ZipMethod::Store);
  std::vector<uint8_t> bytes = *w.finish();
  // The writer gives every entry mode 0666; the central records take each entry's own.
  const std::span<const uint8_t> view(bytes);
  size_t at = support::zip_le32(view, bytes.size() - 6);
  for (const auto& e : entries) {
    const uint32_t attributes = e.mode << 16;
    for (int i = 0; i < 4; ++i) bytes[at + 38 + i] = static_cast<uint8_t>(attributes >> (8 * i));
    at += 46 + support::zip_le16(view, at + 28) + support::zip_le16(view, at + 30) + support::zip_le16(view, at + 32);
  }
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qmtest
