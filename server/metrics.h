#pragma once
// The server's counters for operators, in Prometheus' text format: requests, errors and latency by
// endpoint, storage latency by operation, open connections. Safe to call from many threads at once:
// each thread counts into a shard of its own (threads past the shards share them), so that counting a
// request takes no lock another thread is likely to hold; Render adds the shards up.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace hv::server {

class Metrics {
 public:
  // One answered request of `endpoint` (a fixed name such as "/v1/login", never the raw path) with
  // HTTP status `status`, `seconds` after it was read.
  void RequestDone(std::string_view endpoint, int status, double seconds);
  // One storage call `operation` that took `seconds` and failed when not `ok`.
  void StorageDone(std::string_view operation, double seconds, bool ok);
  void ConnectionOpened() { openConnections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { openConnections_.fetch_sub(1, std::memory_order_relaxed); }
  std::int64_t OpenConnections() const { return openConnections_.load(std::memory_order_relaxed); }

  // Everything counted so far, in Prometheus' text exposition format.
  std::string Render() const;

 private:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,   0.5,   1,    5};
  struct Histogram {
    std::array<std::uint64_t, kBuckets.size()> counts{};  // not cumulative; summed when rendered
    std::uint64_t count = 0;
    double sum = 0;
    void Observe(double seconds);
    void Add(const Histogram& other);
  };
  struct Endpoint {
    Histogram latency;
    std::map<int, std::uint64_t> byStatus;
  };
  // The names are looked up by their views: a name is copied only the first time a shard sees it.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::map<std::string, Endpoint, std::less<>> requests;
    std::map<std::string, Histogram, std::less<>> storageLatency;
    std::map<std::string, std::uint64_t, std::less<>> storageErrors;
  };
  static constexpr std::size_t kShards = 16;
  Shard& OwnShard();

  std::array<Shard, kShards> shards_;
  std::atomic<std::int64_t> openConnections_{0};
};

}  // namespace hv::server
