#include "backend/signed_tickets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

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

Result<SignedTickets> SignedTickets::Make(std::string key) {
  if (key.size() < kMinSessionKeyBytes) {
    return Status::InvalidArgument("session key must hold at least 32 bytes");
  }
  return SignedTickets(std::move(key));
}

std::string SignedTickets::Signature(std::string_view payload) const {
  std::string message(kDomain);
  message.append(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size);
  return Hex(mac, size);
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
  if (signature.size() != expected.size() ||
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
