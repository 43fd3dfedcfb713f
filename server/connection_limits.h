#pragma once
// What one client address may take of the server's connections and time:
// - at most so many connections open at once (the rest are answered 429 and closed as they arrive);
// - a request, once its first byte is in, must arrive whole within a time of its own (far shorter
//   than the wait for the next request on an idle keep-alive connection);
// - a budget of refused requests (4xx answers, the rate limit's 429 among them): a player's game is
//   refused now and then, an abuser all the time. Past the budget the address's connection is closed
//   after its answer and its new connections are answered 429 at once, until the budget refills, so
//   that a flood costs the server an accept and a few bytes, not a parse and a trip to the database
//   threads the players wait for.
// Trusted proxies carry every client behind them: they have none of these per-address limits.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv::server {

struct ConnectionLimitOptions {
  // Open connections from one address; 0 for no cap. Phones behind one carrier's address share it, so
  // the cap is well above what one household would open.
  int maxPerAddress = 256;
  // Refused requests of one address: `refusalBurst` at once, `refusalRate` a second after that.
  double refusalRate = 10;
  double refusalBurst = 100;
  // Addresses without limits: the load balancers in front of the server.
  std::vector<std::string> exempt;
  // From a request's first byte to its last.
  std::chrono::seconds requestTimeout{10};
};

// Why a connection is refused as it arrives.
enum class ConnectionRefusal { kNone, kTooManyConnections, kTooManyRefusals };

// The open connections and the refusal budget of each address. Times are seconds on a steady clock.
// Safe to call from many threads at once.
class ConnectionCounter {
 public:
  explicit ConnectionCounter(ConnectionLimitOptions options);

  // Counts a new connection of `address` at `now`, or answers why it is refused, counting nothing
  // open (a refusal spends the budget like any other). Every kNone is matched by one Close.
  ConnectionRefusal Open(const std::string& address, double now);
  void Close(const std::string& address);

  // Spends one refusal of `address`'s budget at `now`: true when the budget was already spent, and
  // the connection should be closed after this answer.
  bool Refused(const std::string& address, double now);

  // The connections `address` holds now.
  int OpenOf(const std::string& address);

  const ConnectionLimitOptions& options() const { return options_; }

 private:
  struct Address {
    int open = 0;
    double refusals = 0;  // tokens of the refusal budget left
    double updated = 0;
  };
  bool Exempt(const std::string& address) const;
  // The entry of `address` with its budget refilled to `now`.
  Address& At(const std::string& address, double now);
  // Spends a token; false when there was none.
  bool Spend(Address& entry);
  // Drops the entries that hold nothing (no connection, a budget full again): they would behave
  // exactly like new ones.
  void DropIdle(double now);

  const ConnectionLimitOptions options_;
  std::mutex mutex_;
  std::unordered_map<std::string, Address> addresses_;
  std::size_t dropAt_ = 4096;  // entry count at which idle entries are next dropped
};

// The answer to a connection refused as it arrives, sent before anything is read from it.
std::string RefusedConnectionAnswer(ConnectionRefusal why);

// Whether an answer of `status` counts against the refusal budget: the client's faults (4xx), but not
// a taken name or an unknown path, which a player's game meets in play.
bool IsRefusal(int status);

}  // namespace hv::server
