// Minisign public keys and signatures (Ed25519 over the BLAKE2b-512 hash of the file), checked
// with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace app::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file: "untrusted comment: …" then the Base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The configured form: Base64 of that file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64);

// The text of a signature file (four lines); only prehashed (BLAKE2b) signatures are taken.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// Checks a signature against the BLAKE2b-512 hash of the signed file: key id, the signature
// and the global signature over signature and trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const uint8_t, 64> file_hash);

std::string key_id_text(const std::array<uint8_t, 8>& id);

std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace app::minisign
