/*
 * Keeps, for each client address, a count of open connections and a token bucket of refusals, both
 * in one map under one mutex. Open and Refused reach an entry through At, which refills its bucket
 * before a token is checked or spent. Exempt addresses skip the map entirely, in Close as in Open,
 * so their counts stay balanced.
 */
#include "server/connection_limits.h"

#include <algorithm>
#include <utility>

namespace hv::server {

ConnectionCounter::ConnectionCounter(ConnectionLimitOptions options) : options_(std::move(options)) {}

bool ConnectionCounter::Exempt(const std::string& address) const {
  return std::find(options_.exempt.begin(), options_.exempt.end(), address) != options_.exempt.end();
}

ConnectionCounter::Address& ConnectionCounter::At(const std::string& address, double now) {
  // Runs before the entry is looked up, since erasing could leave the returned reference dangling.
  if (addresses_.size() >= dropAt_) DropIdle(now);
  auto [it, added] = addresses_.try_emplace(address, Address{0, options_.refusalBurst, now});
  Address& entry = it->second;
  if (!added) {
    // Callers read the clock before taking the lock, so `now` may be behind `updated`; such a step
    // refills nothing and never moves the time back.
    entry.refusals = std::min(options_.refusalBurst,
                              entry.refusals + std::max(0.0, now - entry.updated) * options_.refusalRate);
    entry.updated = std::max(entry.updated, now);
  }
  return entry;
}

bool ConnectionCounter::Spend(Address& entry) {
  if (entry.refusals < 1) return false;
  entry.refusals -= 1;
  return true;
}

void ConnectionCounter::DropIdle(double now) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    const Address& entry = it->second;
    // With a burst of 100 and 10 a second, an entry left at 40 counts as full 6 seconds after its
    // last update.
    bool full = entry.refusals + (now - entry.updated) * options_.refusalRate >= options_.refusalBurst;
    it = entry.open == 0 && full ? addresses_.erase(it) : std::next(it);
  }
  // What is left is busy right now; look again once as many more have come.
  dropAt_ = std::max<std::size_t>(4096, addresses_.size() * 2);
}

ConnectionRefusal ConnectionCounter::Open(const std::string& address, double now) {
  if (Exempt(address)) return ConnectionRefusal::kNone;
  std::lock_guard lock(mutex_);
  Address& entry = At(address, now);
  // Spends nothing, so the budget still refills while an address keeps trying.
  if (entry.refusals < 1) return ConnectionRefusal::kTooManyRefusals;
  if (options_.maxPerAddress > 0 && entry.open >= options_.maxPerAddress) {
    Spend(entry);
    return ConnectionRefusal::kTooManyConnections;
  }
  ++entry.open;
  return ConnectionRefusal::kNone;
}

void ConnectionCounter::Close(const std::string& address) {
  if (Exempt(address)) return;
  std::lock_guard lock(mutex_);
  auto it = addresses_.find(address);
  if (it != addresses_.end() && it->second.open > 0) --it->second.open;
}

bool ConnectionCounter::Refused(const std::string& address, double now) {
  if (Exempt(address)) return false;
  std::lock_guard lock(mutex_);
  // With a full budget of 100, the first 100 calls at one instant return false and the next
  // returns true.
  return !Spend(At(address, now));
}

int ConnectionCounter::OpenOf(const std::string& address) {
  std::lock_guard lock(mutex_);
  // Looks up without At, so asking adds no entry.
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.open;
}

std::string RefusedConnectionAnswer(ConnectionRefusal why) {
  const std::string body =
      why == ConnectionRefusal::kTooManyRefusals
          ? R"({"error":{"code":"RateLimited","message":"too many refused requests from this address; try again later"}})"
          : R"({"error":{"code":"TooManyConnections","message":"too many connections from this address"}})";
  return "HTTP/1.1 429 Too Many Requests\r\nServer: haverloo-server\r\nContent-Type: application/json\r\n"
         "Cache-Control: no-store\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool IsRefusal(int status) { return status >= 400 && status < 500 && status != 404 && status != 409; }

}  // namespace hv::server
