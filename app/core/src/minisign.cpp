#include "app/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace app::minisign {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("the crypto library did not start"));
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("not valid Base64"));
  out.resize(len);
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  // Written as minisign shows it: the little-endian 64-bit number in upper-case hex.
  char buf[17];
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(buf, 16);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0)
    return std::unexpected(std::string("the public key is not a minisign public key"));
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64) {
  if (base64.empty()) return std::unexpected(std::string("no public key is configured for update signatures"));
  auto text = base64_decode(base64);
  if (!text) return std::unexpected(std::string("the configured public key is not valid Base64"));
  return parse_public_key(*text);
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted, 0) != 0)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature is not a minisign signature"));
  if (raw->compare(0, 2, "ED") != 0)
    return std::unexpected(std::string("the signature does not use the prehashed (BLAKE2b) algorithm"));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the signature's global signature is damaged"));
  Signature sig;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(trusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t, 64> file_hash) {
  if (!sodium_ready()) return std::unexpected(std::string("the crypto library did not start"));
  if (sig.key_id != key.key_id)
    return std::unexpected("the package was signed with another key (key id " + key_id_text(sig.key_id) +
                           ", expected " + key_id_text(key.key_id) + ")");
  if (crypto_sign_verify_detached(sig.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the package's signature does not match the configured public key"));
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not match its global signature"));
  return {};
}

}  // namespace app::minisign
