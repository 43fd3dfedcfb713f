#pragma once
// SHA-256, for storing credentials (custom identifiers, session tickets) only as digests.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::backend {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `data`.
Sha256Digest Sha256(std::string_view data);

// The SHA-256 digest of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// `bytes` as lower-case hex digits, two per byte.
std::string HexEncode(const std::uint8_t* bytes, std::size_t size);

}  // namespace hv::backend
