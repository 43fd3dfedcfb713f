/*
 * Counts requests and storage calls per thread shard and turns the shards into one Prometheus text
 * on demand. The two Done methods find the calling thread's shard, lock it and update its maps.
 * Render visits the shards in turn, holding one lock at a time, and sums them into maps of its own
 * before it writes text. A report is therefore no single instant across shards: a request counted
 * while Render runs may or may not be in it.
 */
#include "server/metrics.h"

#include <cstdio>
#include <mutex>

namespace hv::server {
namespace {

// Nine significant digits without trailing zeros: 0.0005 gives "0.0005" and 1 gives "1", so a
// bucket's le label reads the same in every report.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The names are our own fixed texts, but a label value is escaped all the same.
std::string Label(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Counts into the first bucket whose bound is not below `seconds`: 0.003 goes to the 0.005 bucket
// alone. A value above 5 lands in no bucket and shows only in `count` and `sum`. Takes no lock
// itself; a caller working on a shard must hold that shard's mutex.
void Metrics::Histogram::Observe(double seconds) {
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) {
      ++counts[i];
      break;
    }
  }
  ++count;
  sum += seconds;
}

void Metrics::Histogram::Add(const Histogram& other) {
  for (std::size_t i = 0; i < kBuckets.size(); ++i) counts[i] += other.counts[i];
  count += other.count;
  sum += other.sum;
}

// A thread draws its number at its first call and keeps it for life, so the 17th thread (number
// 16) shares shard 0 with the first. Relaxed order is enough because the numbers need only differ;
// the shard's data is guarded by its mutex.
Metrics::Shard& Metrics::OwnShard() {
  static std::atomic<std::size_t> threads{0};
  thread_local const std::size_t mine = threads.fetch_add(1, std::memory_order_relaxed);
  return shards_[mine % kShards];
}

void Metrics::RequestDone(std::string_view endpoint, int status, double seconds) {
  Shard& shard = OwnShard();
  // Needed even for a thread's own shard, since Render reads it from another thread.
  std::lock_guard lock(shard.mutex);
  auto it = shard.requests.find(endpoint);
  if (it == shard.requests.end()) it = shard.requests.emplace(std::string(endpoint), Endpoint{}).first;
  ++it->second.byStatus[status];
  it->second.latency.Observe(seconds);
}

void Metrics::StorageDone(std::string_view operation, double seconds, bool ok) {
  Shard& shard = OwnShard();
  std::lock_guard lock(shard.mutex);
  auto it = shard.storageLatency.find(operation);
  if (it == shard.storageLatency.end()) {
    it = shard.storageLatency.emplace(std::string(operation), Histogram{}).first;
  }
  it->second.Observe(seconds);
  // A failed call has been timed above like any other. An operation that never failed gets no
  // entry here, and so no error line in the report.
  if (!ok) {
    auto errors = shard.storageErrors.find(operation);
    if (errors == shard.storageErrors.end()) {
      errors = shard.storageErrors.emplace(std::string(operation), 0).first;
    }
    ++errors->second;
  }
}

std::string Metrics::Render() const {
  std::map<std::pair<std::string, int>, std::uint64_t> requests;  // by endpoint and status, in order
  std::map<std::string, Histogram, std::less<>> requestLatency;
  std::map<std::string, Histogram, std::less<>> storageLatency;
  std::map<std::string, std::uint64_t, std::less<>> storageErrors;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [endpoint, counted] : shard.requests) {
      for (const auto& [status, count] : counted.byStatus) requests[{endpoint, status}] += count;
      requestLatency[endpoint].Add(counted.latency);
    }
    for (const auto& [operation, histogram] : shard.storageLatency) storageLatency[operation].Add(histogram);
    for (const auto& [operation, count] : shard.storageErrors) storageErrors[operation] += count;
  }
  std::string out;
  auto histograms = [&out](const char* name, const char* label,
                           const std::map<std::string, Histogram, std::less<>>& byName) {
    for (const auto& [key, histogram] : byName) {
      // The format wants each bucket to include the smaller ones: stored counts 2, 0, 3 are
      // written as 2, 2, 5. The +Inf line takes `count` instead, which also holds the observations
      // above the last bound.
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        cumulative += histogram.counts[i];
        out += std::string(name) + "_bucket{" + label + "=\"" + Label(key) + "\",le=\"" +
               Number(kBuckets[i]) + "\"} " + std::to_string(cumulative) + "\n";
      }
      out += std::string(name) + "_bucket{" + label + "=\"" + Label(key) + "\",le=\"+Inf\"} " +
             std::to_string(histogram.count) + "\n";
      out += std::string(name) + "_sum{" + label + "=\"" + Label(key) + "\"} " + Number(histogram.sum) + "\n";
      out += std::string(name) + "_count{" + label + "=\"" + Label(key) + "\"} " +
             std::to_string(histogram.count) + "\n";
    }
  };

  out += "# HELP haverloo_http_requests_total Requests answered, by endpoint and status.\n";
  out += "# TYPE haverloo_http_requests_total counter\n";
  for (const auto& [key, count] : requests) {
    out += "haverloo_http_requests_total{endpoint=\"" + Label(key.first) + "\",status=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  out +=
      "# HELP haverloo_http_errors_total Requests answered with an error status, by endpoint and status.\n";
  out += "# TYPE haverloo_http_errors_total counter\n";
  // Drawn from the same merged map as the totals, so both counters agree within a report; a 404
  // appears in both.
  for (const auto& [key, count] : requests) {
    if (key.second < 400) continue;
    out += "haverloo_http_errors_total{endpoint=\"" + Label(key.first) + "\",status=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  }
  out += "# HELP haverloo_http_request_duration_seconds Time from a request read to its answer.\n";
  out += "# TYPE haverloo_http_request_duration_seconds histogram\n";
  histograms("haverloo_http_request_duration_seconds", "endpoint", requestLatency);
  out += "# HELP haverloo_storage_duration_seconds Time of one storage call, by operation.\n";
  out += "# TYPE haverloo_storage_duration_seconds histogram\n";
  histograms("haverloo_storage_duration_seconds", "operation", storageLatency);
  out += "# HELP haverloo_storage_errors_total Storage calls that failed, by operation.\n";
  out += "# TYPE haverloo_storage_errors_total counter\n";
  for (const auto& [operation, count] : storageErrors) {
    out += "haverloo_storage_errors_total{operation=\"" + Label(operation) + "\"} " + std::to_string(count) +
           "\n";
  }
  out += "# HELP haverloo_open_connections Client connections open now.\n";
  out += "# TYPE haverloo_open_connections gauge\n";
  // Read from its own atomic outside the shard locks, so it may be slightly newer than the counts
  // above.
  out += "haverloo_open_connections " + std::to_string(OpenConnections()) + "\n";
  return out;
}

}  // namespace hv::server
