#pragma once
// Token buckets by key (an account, a client address): each key may make `burst` requests at once and
// `rate` a second after that. The buckets live in this server's memory only: behind a load balancer
// each server counts on its own, which is fine for keeping one client from flooding one server.
// Safe to call from many threads at once: the keys are spread over shards of their own lock, so that
// the I/O threads taking tokens for different players seldom meet on one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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
  using Entry = std::pair<const std::string, Bucket>;
  struct Shard;

 public:
  // Where a key's bucket was last found, for a caller that takes tokens of one key again and again
  // (the account of a connection's requests): Take finds the bucket there without hashing the key,
  // while the bucket has not been dropped since and is still the key's. Filled by Take alone; used
  // with one limiter, by one thread at a time.
  struct Place {
    const RateLimiter* limiter = nullptr;
    Shard* shard = nullptr;
    Entry* entry = nullptr;
    std::uint64_t drops = 0;  // the shard's drops when the entry was found
  };
  // Take, looking at `place` first and leaving the bucket's place in it.
  double Take(std::string_view key, double now, Place& place);

 private:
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
    std::uint64_t drops = 0;          // how often buckets were dropped, for the places kept of them
  };
  // Drops the buckets of `shard` that have filled up again: they would behave exactly like new ones.
  void DropFull(Shard& shard, double now) const;
  // The bucket of `key` in its shard, made when there is none; with the shard's lock held.
  Entry& Find(Shard& shard, std::string_view key, double now) const;
  // Takes a token of `bucket` (its shard's lock held), as Take answers.
  double TakeFrom(Bucket& bucket, double now) const;

  const double rate_;
  const double burst_;
  std::array<Shard, kShards> shards_;
};

}  // namespace hv::server
