#include "server/connection_limits.h"

#include <algorithm>
#include <utility>

namespace hv::server {

ConnectionCounter::ConnectionCounter(ConnectionLimitOptions options) : options_(std::move(options)) {}

bool ConnectionCounter::Exempt(const std::string& address) const {
  return options_.maxPerAddress <= 0 ||
         std::find(options_.exempt.begin(), options_.exempt.end(), address) != options_.exempt.end();
}

bool ConnectionCounter::Open(const std::string& address) {
  if (Exempt(address)) return true;
  std::lock_guard lock(mutex_);
  int& open = open_[address];
  if (open >= options_.maxPerAddress) return false;
  ++open;
  return true;
}

void ConnectionCounter::Close(const std::string& address) {
  if (Exempt(address)) return;
  std::lock_guard lock(mutex_);
  auto it = open_.find(address);
  if (it == open_.end()) return;
  // An address with nothing open takes no memory.
  if (--it->second <= 0) open_.erase(it);
}

int ConnectionCounter::OpenOf(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(address);
  return it == open_.end() ? 0 : it->second;
}

std::string TooManyConnectionsAnswer() {
  static const std::string kBody =
      R"({"error":{"code":"TooManyConnections","message":"too many connections from this address"}})";
  return "HTTP/1.1 429 Too Many Requests\r\nServer: haverloo-server\r\nContent-Type: application/json\r\n"
         "Cache-Control: no-store\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
}

}  // namespace hv::server
