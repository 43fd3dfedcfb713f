#include "backend/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace hv::backend {

Result<std::string> Sha256Hex(std::string_view data) {
  std::uint8_t digest[32];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    return Status::Internal("cannot compute a digest");
  }
  return HexEncode(digest, size);
}

std::string HexEncode(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

Result<std::string> RandomHex(std::size_t size) {
  std::vector<std::uint8_t> raw(size);
  if (size > 0 && RAND_bytes(raw.data(), static_cast<int>(size)) != 1) {
    return Status::Internal("the secure random generator failed");
  }
  return HexEncode(raw.data(), raw.size());
}

Result<std::string> RandomText(std::string_view alphabet, std::size_t length) {
  if (alphabet.empty() || alphabet.size() > 256) return Status::Internal("no alphabet to draw from");
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that no character
  // comes up more often than another.
  const std::size_t limit = 256 - 256 % alphabet.size();
  std::string text;
  text.reserve(length);
  std::uint8_t raw[64];
  while (text.size() < length) {
    if (RAND_bytes(raw, sizeof raw) != 1) return Status::Internal("the secure random generator failed");
    for (std::uint8_t byte : raw) {
      if (byte >= limit || text.size() == length) continue;
      text.push_back(alphabet[byte % alphabet.size()]);
    }
  }
  return text;
}

}  // namespace hv::backend
