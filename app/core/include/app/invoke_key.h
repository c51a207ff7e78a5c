// The per-process key that every command call from the page must carry.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace app {

// Z85 (ZeroMQ base-85): each 4-byte group, big-endian, becomes 5 characters. The length must
// be a multiple of 4.
std::string z85_encode(std::span<const uint8_t> bytes);

// 16 bytes from the system's random source, in Z85 (20 characters).
std::expected<std::string, std::string> make_invoke_key();

// Compares in time that depends only on the lengths, so a wrong key tells nothing about the
// right one.
bool invoke_key_matches(std::string_view expected, std::string_view received);

}  // namespace app
