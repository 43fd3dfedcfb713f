#include "server/rate_limiter.h"

#include <algorithm>

namespace hv::server {

RateLimiter::RateLimiter(double rate, double burst) : rate_(rate), burst_(std::max(1.0, burst)) {}

double RateLimiter::Take(std::string_view key, double now) {
  std::lock_guard lock(mutex_);
  if (buckets_.size() >= dropAt_) DropFull(now);
  auto [it, added] = buckets_.try_emplace(std::string(key), Bucket{burst_, now});
  Bucket& bucket = it->second;
  if (!added) {
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, now - bucket.updated) * rate_);
    bucket.updated = std::max(bucket.updated, now);
  }
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return 0;
  }
  return (1 - bucket.tokens) / rate_;
}

void RateLimiter::DropFull(double now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    if (it->second.tokens + (now - it->second.updated) * rate_ >= burst_) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
  // The buckets still filling are clients active right now; look again once as many more have come.
  dropAt_ = std::max<std::size_t>(4096, buckets_.size() * 2);
}

}  // namespace hv::server
