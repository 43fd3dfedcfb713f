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

}  // namespace hv::backend
