#pragma once
// Token buckets by key (an account, a client address): each key may make `burst` requests at once and
// `rate` a second after that. The buckets live in this server's memory only: behind a load balancer
// each server counts on its own, which is fine for keeping one client from flooding one server.
// Safe to call from many threads at once: the keys are spread over shards of their own lock, so that
// the I/O threads taking tokens for different players seldom meet on one.
#include <array>
#include <cstddef>
#include <functional>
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
  // Looks a key up by its view, so that a key already known costs no copy.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  static constexpr std::size_t kShards = 64;
  // A shard's full buckets are dropped once it holds this many, at least (64 * 256 buckets in all, a
  // few MB): a phone asking once a second finds its bucket full again each time, and dropping it
  // sooner would only copy its key anew on its next request.
  static constexpr std::size_t kMinDropAt = 256;
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Bucket, KeyHash, std::equal_to<>> buckets;
    std::size_t dropAt = kMinDropAt;  // bucket count at which full buckets are next dropped
  };
  // Drops the buckets of `shard` that have filled up again: they would behave exactly like new ones.
  void DropFull(Shard& shard, double now) const;

  const double rate_;
  const double burst_;
  std::array<Shard, kShards> shards_;
};

}  // namespace hv::server
