#pragma once
// Token buckets by key (an account, a client address): each key may make `burst` requests at once and
// `rate` a second after that. The buckets live in this server's memory only: behind a load balancer
// each server counts on its own, which is fine for keeping one client from flooding one server.
// Safe to call from many threads at once.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hv::server {

class RateLimiter {
 public:
  // `rate` > 0 tokens a second, `burst` >= 1 tokens at most.
  RateLimiter(double rate, double burst);

  // Takes a token of `key` at `now` (seconds on a steady clock): 0 when one was there, otherwise the
  // seconds until one will be (the request is then refused and takes nothing).
  double Take(std::string_view key, double now);

 private:
  struct Bucket {
    double tokens;
    double updated;
  };
  // Drops the buckets that have filled up again: they would behave exactly like new ones.
  void DropFull(double now);

  const double rate_;
  const double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::size_t dropAt_ = 4096;  // bucket count at which full buckets are next dropped
};

}  // namespace hv::server
