#include "backend/signed_tickets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

namespace hv::backend {
namespace {

// The ticket's form: "s1.PLAYER.ISSUED.SIGNATURE", the signature over everything before its dot.
constexpr std::string_view kPrefix = "s1.";
// Keeps these signatures apart from anything else the key might ever sign.
constexpr std::string_view kDomain = "haverloo-session-ticket\n";

bool IsPlayerIdChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

Status Refused() { return Status::Unauthorized("unknown or expired session"); }

}  // namespace

// HMAC-SHA-256 as its two SHA-256 states after the key's padded blocks, so that a signature hashes
// only its message: the key's blocks and the digest's lookup are done once, not on every request.
struct SignedTickets::Mac {
  EVP_MD_CTX* inner = nullptr;  // after the key XOR the inner pad, then the domain
  EVP_MD_CTX* outer = nullptr;  // after the key XOR the outer pad

  Mac() = default;
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;
  ~Mac() {
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
  }
};

namespace {

constexpr std::size_t kBlockBytes = 64;  // SHA-256's

// A context to hash into, kept by each thread and reused.
EVP_MD_CTX* Scratch() {
  struct Owned {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Owned() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Owned scratch;
  return scratch.ctx;
}

}  // namespace

Result<SignedTickets> SignedTickets::Make(std::string key) {
  if (key.size() < kMinSessionKeyBytes) {
    return Status::InvalidArgument("session key must hold at least 32 bytes");
  }
  const EVP_MD* sha256 = EVP_sha256();
  unsigned char block[kBlockBytes] = {};
  unsigned int size = 0;
  if (key.size() > kBlockBytes) {
    if (EVP_Digest(key.data(), key.size(), block, &size, sha256, nullptr) != 1) {
      return Status::Internal("cannot prepare the session key");
    }
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  OPENSSL_cleanse(key.data(), key.size());
  auto mac = std::make_shared<Mac>();
  mac->inner = EVP_MD_CTX_new();
  mac->outer = EVP_MD_CTX_new();
  unsigned char innerPad[kBlockBytes];
  unsigned char outerPad[kBlockBytes];
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    innerPad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    outerPad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  }
  bool made = mac->inner != nullptr && mac->outer != nullptr &&
              EVP_DigestInit_ex(mac->inner, sha256, nullptr) == 1 &&
              EVP_DigestUpdate(mac->inner, innerPad, kBlockBytes) == 1 &&
              EVP_DigestUpdate(mac->inner, kDomain.data(), kDomain.size()) == 1 &&
              EVP_DigestInit_ex(mac->outer, sha256, nullptr) == 1 &&
              EVP_DigestUpdate(mac->outer, outerPad, kBlockBytes) == 1;
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(innerPad, sizeof innerPad);
  OPENSSL_cleanse(outerPad, sizeof outerPad);
  if (!made) return Status::Internal("cannot prepare the session key");
  return SignedTickets(std::move(mac));
}

std::string SignedTickets::Signature(std::string_view payload) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = Scratch();
  bool signedIt = ctx != nullptr && EVP_MD_CTX_copy_ex(ctx, mac_->inner) == 1 &&
                  EVP_DigestUpdate(ctx, payload.data(), payload.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &size) == 1 && EVP_MD_CTX_copy_ex(ctx, mac_->outer) == 1 &&
                  EVP_DigestUpdate(ctx, digest, size) == 1 && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
  // No signature matches a ticket, and an issued one is refused everywhere.
  if (!signedIt) return std::string();
  return Hex(digest, size);
}

std::string SignedTickets::Issue(std::string_view playerId, std::int64_t issuedAt) const {
  std::string payload(kPrefix);
  payload.append(playerId).append(".").append(std::to_string(issuedAt));
  std::string signature = Signature(payload);
  return payload + "." + signature;
}

Result<SessionRecord> SignedTickets::Read(std::string_view ticket) const {
  if (ticket.size() > 256 || ticket.substr(0, kPrefix.size()) != kPrefix) return Refused();
  std::size_t signatureDot = ticket.rfind('.');
  std::string_view payload = ticket.substr(0, signatureDot);
  std::string_view signature = ticket.substr(signatureDot + 1);
  std::string expected = Signature(payload);
  if (expected.empty() || signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    return Refused();
  }

  // Only this key's own tickets get here; the form is checked all the same.
  std::string_view rest = payload.substr(kPrefix.size());
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0) return Refused();
  std::string_view player = rest.substr(0, dot);
  std::string_view issued = rest.substr(dot + 1);
  for (char c : player) {
    if (!IsPlayerIdChar(c)) return Refused();
  }
  SessionRecord record;
  auto [end, error] = std::from_chars(issued.data(), issued.data() + issued.size(), record.createdAt);
  if (error != std::errc() || end != issued.data() + issued.size()) return Refused();
  record.playerId = std::string(player);
  return record;
}

}  // namespace hv::backend
