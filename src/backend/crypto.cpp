#include "backend/crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/system_random.h"

namespace hv::backend {
namespace {

// SHA-256 as the library provides it, looked up once: a lookup at each digest takes the library's
// shared locks, and a server's threads, each digesting every login's identifier, then wait on them.
const EVP_MD* Sha256() {
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return sha256;
}

}  // namespace

Result<std::string> Sha256Hex(std::string_view data) {
  // A context of each thread's own, used again: making one for each digest costs more than the digest.
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                                EVP_MD_CTX_free);
  std::uint8_t digest[32];
  unsigned int size = 0;
  const EVP_MD* sha256 = Sha256();
  if (sha256 == nullptr || context == nullptr || EVP_DigestInit_ex(context.get(), sha256, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != 32) {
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
  if (!ReadSystemRandom(raw.data(), size)) {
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
    if (!ReadSystemRandom(raw, sizeof raw)) return Status::Internal("the secure random generator failed");
    for (std::uint8_t byte : raw) {
      if (byte >= limit || text.size() == length) continue;
      text.push_back(alphabet[byte % alphabet.size()]);
    }
  }
  return text;
}

}  // namespace hv::backend
