#pragma once
// Digests and random bytes for the backend's credentials: custom identifiers and session tickets are
// stored only as SHA-256 digests (OpenSSL's libcrypto), and tickets and player ids are random (the
// kernel's secure generator). Safe to call from many threads at once.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace hv::backend {

// The SHA-256 digest of `data` as 64 lower-case hex digits; Internal only when the library itself fails
// (out of memory).
Result<std::string> Sha256Hex(std::string_view data);

// `bytes` as lower-case hex digits, two per byte.
std::string HexEncode(const std::uint8_t* bytes, std::size_t size);

// `size` bytes from the system's secure random generator, as 2 × `size` lower-case hex digits. Internal
// when the generator cannot deliver (it is never replaced by a weaker one).
Result<std::string> RandomHex(std::size_t size);

// `length` characters drawn uniformly and independently from `alphabet` (1 to 256 characters) by the
// same generator; Internal as RandomHex.
Result<std::string> RandomText(std::string_view alphabet, std::size_t length);

}  // namespace hv::backend
