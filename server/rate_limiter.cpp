#include "server/rate_limiter.h"

#include <algorithm>

namespace hv::server {

RateLimiter::RateLimiter(double rate, double burst) : rate_(rate), burst_(std::max(1.0, burst)) {}

double RateLimiter::Take(std::string_view key, double now) {
  Place place;
  return Take(key, now, place);
}

double RateLimiter::Take(std::string_view key, double now, Place& place) {
  if (place.limiter == this) {
    // Buckets are only ever erased by DropFull, which counts it: while the count is the same, the entry
    // is where it was found (a map's rehash moves no entry).
    std::lock_guard lock(place.shard->mutex);
    if (place.shard->drops == place.drops && place.entry->first == key) {
      return TakeFrom(place.entry->second, now);
    }
  }
  std::size_t hash = KeyHash{}(key);
  // The map hashes the key again; its buckets take the low bits, the shards the high ones.
  Shard& shard = shards_[(hash >> 48) % kShards];
  std::lock_guard lock(shard.mutex);
  Entry& entry = Find(shard, key, now);
  place = Place{this, &shard, &entry, shard.drops};
  return TakeFrom(entry.second, now);
}

RateLimiter::Entry& RateLimiter::Find(Shard& shard, std::string_view key, double now) const {
  if (shard.buckets.size() >= shard.dropAt) DropFull(shard, now);
  auto it = shard.buckets.find(key);
  if (it == shard.buckets.end()) return *shard.buckets.emplace(std::string(key), Bucket{burst_, now}).first;
  return *it;
}

double RateLimiter::TakeFrom(Bucket& bucket, double now) const {
  bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, now - bucket.updated) * rate_);
  bucket.updated = std::max(bucket.updated, now);
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return 0;
  }
  return (1 - bucket.tokens) / rate_;
}

void RateLimiter::DropFull(Shard& shard, double now) const {
  ++shard.drops;
  for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
    if (it->second.tokens + (now - it->second.updated) * rate_ >= burst_) {
      it = shard.buckets.erase(it);
    } else {
      ++it;
    }
  }
  // The buckets still filling are clients active right now; look again once as many more have come.
  shard.dropAt = std::max(kMinDropAt, shard.buckets.size() * 2);
}

}  // namespace hv::server
