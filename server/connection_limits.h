#pragma once
// What one client may hold of the server's connections: at most so many open at once from one address
// (the rest are answered 429 and closed as they arrive), and a request, once its first byte is in, must
// arrive whole within a time of its own (far shorter than the wait for the next request on an idle
// keep-alive connection). Together they keep a client that opens hundreds of connections and trickles
// bytes into them from taking the server's descriptors and memory from everyone else.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace hv::server {

struct ConnectionLimitOptions {
  // Open connections from one address; 0 for no cap. Phones behind one carrier's address share it, so
  // the cap is well above what one household would open.
  int maxPerAddress = 256;
  // Addresses without a cap: the load balancers in front of the server, which carry every client.
  std::vector<std::string> exempt;
  // From a request's first byte to its last.
  std::chrono::seconds requestTimeout{10};
};

// Counts the open connections of each address. Safe to call from many threads at once.
class ConnectionCounter {
 public:
  explicit ConnectionCounter(ConnectionLimitOptions options);

  // Counts a new connection of `address`: false, counting nothing, when the address already holds
  // its cap. Every true is matched by one Close.
  bool Open(const std::string& address);
  void Close(const std::string& address);

  // The connections `address` holds now.
  int OpenOf(const std::string& address);

  const ConnectionLimitOptions& options() const { return options_; }

 private:
  bool Exempt(const std::string& address) const;

  const ConnectionLimitOptions options_;
  std::mutex mutex_;
  std::unordered_map<std::string, int> open_;
};

// The answer to a connection beyond its address's cap, sent before anything is read from it.
std::string TooManyConnectionsAnswer();

}  // namespace hv::server
