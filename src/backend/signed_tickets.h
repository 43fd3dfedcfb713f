#pragma once
// Session tickets that carry their own proof: the player id and the moment of issue, signed with
// HMAC-SHA-256 under a key that every server of the title shares. Checking one reads no database, so a
// ticket issued by one server is good on any other, and logging in stores nothing.
//
// A ticket is a credential: never log it. The key is a secret of the operators; whoever holds it can
// sign tickets for any account.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/storage.h"
#include "base/status.h"

namespace hv::backend {

// The shortest key accepted, in bytes: the strength of the signature rests on it.
inline constexpr std::size_t kMinSessionKeyBytes = 32;

class SignedTickets {
 public:
  struct Mac;  // the key's HMAC state, made once (signed_tickets.cpp)

  // `key` must hold at least kMinSessionKeyBytes bytes (see Make).
  static Result<SignedTickets> Make(std::string key);

  // A ticket naming `playerId` (letters, digits, '-' and '_') issued at `issuedAt` (seconds since the
  // epoch).
  std::string Issue(std::string_view playerId, std::int64_t issuedAt) const;

  // The player and moment of issue of a ticket this key signed; Unauthorized for any other text,
  // including a genuine ticket with a single character changed. Whether it has expired is the
  // caller's rule.
  Result<SessionRecord> Read(std::string_view ticket) const;

 private:
  explicit SignedTickets(std::shared_ptr<const Mac> mac) : mac_(std::move(mac)) {}
  std::string Signature(std::string_view payload) const;

  // Shared by copies: it is only read once made.
  std::shared_ptr<const Mac> mac_;
};

}  // namespace hv::backend
