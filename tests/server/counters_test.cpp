// The request path's shared counters: the rate limiter's buckets and the metrics, which many I/O
// threads touch at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/metrics.h"
#include "server/rate_limiter.h"

namespace hv::testing {
namespace {

using server::Metrics;
using server::RateLimiter;

// Enough keys that full buckets are dropped on the way: a key still refilling must keep its bucket.
TEST(RateLimiterTest, EveryKeyKeepsItsOwnBucketAmongThousands) {
  RateLimiter limiter(1, 3);  // three at once, then one a second
  constexpr int kKeys = 10000;
  auto key = [](int k) { return "player-" + std::to_string(k); };
  int refusedInBurst = 0;
  int wrongWait = 0;
  int refusedLater = 0;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < kKeys; ++k) refusedInBurst += limiter.Take(key(k), 0) != 0;
  }
  for (int k = 0; k < kKeys; ++k) wrongWait += limiter.Take(key(k), 0) != 1.0;
  for (int k = 0; k < kKeys; ++k) wrongWait += limiter.Take(key(k), 0.5) != 0.5;
  for (int k = 0; k < kKeys; ++k) refusedLater += limiter.Take(key(k), 1.0) != 0;
  EXPECT_EQ(refusedInBurst, 0) << "each key may make three at once";
  EXPECT_EQ(wrongWait, 0) << "the fourth waits a second, and a refusal takes nothing";
  EXPECT_EQ(refusedLater, 0) << "a second later each key has one more";
  EXPECT_EQ(limiter.Take("newcomer", 1.0), 0);
}

TEST(RateLimiterTest, ThreadsTakingTheSameKeyShareItsTokens) {
  RateLimiter limiter(1, 1000);
  std::vector<std::thread> threads;
  std::vector<int> granted(8, 0);
  for (std::size_t t = 0; t < granted.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) granted[t] += limiter.Take("one player", 0) == 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (int count : granted) total += count;
  EXPECT_EQ(total, 1000) << "a token is given once, whichever thread asks";
}

// A place kept of a bucket finds that bucket while it is the key's, and the key's own bucket otherwise:
// another key's, or a new one once the old was dropped.
TEST(RateLimiterTest, APlaceLeadsOnlyToItsOwnKeysBucket) {
  RateLimiter limiter(1, 3);
  RateLimiter::Place place;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.Take("a", 0, place), 0) << i;
  EXPECT_EQ(limiter.Take("a", 0, place), 1.0) << "the place finds the key's bucket, empty now";
  EXPECT_EQ(limiter.Take("a", 0), 1.0) << "and it is the bucket the key has without a place";
  EXPECT_EQ(limiter.Take("b", 0, place), 0) << "another key has a bucket of its own";
  EXPECT_EQ(limiter.Take("a", 0, place), 1.0);

  // A hundred seconds on, "a" is full again; enough new keys that every shard drops its full buckets.
  for (int k = 0; k < 40000; ++k) limiter.Take("player-" + std::to_string(k), 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.Take("a", 100, place), 0) << "a new bucket " << i;
  EXPECT_EQ(limiter.Take("a", 100, place), 1.0);
  EXPECT_EQ(limiter.Take("a", 100), 1.0);

  RateLimiter another(1, 3);
  EXPECT_EQ(another.Take("a", 100, place), 0) << "a place of one limiter means nothing to another";
}

// Each thread counts into its own shard; the text must add every shard up.
TEST(MetricsTest, CountsFromManyThreadsAllReachTheText) {
  Metrics metrics;
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&metrics, t] {
      for (int i = 0; i < 100; ++i) {
        metrics.RequestDone("/v1/player-data", t % 2 == 0 ? 200 : 429, 0.002);
        metrics.RequestDone("/v1/leaderboard", 200, 0.0001);
        metrics.StorageDone("GetLeaderboard", 0.003, i % 4 != 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string text = metrics.Render();
  for (const char* line : {
           "haverloo_http_requests_total{endpoint=\"/v1/leaderboard\",status=\"200\"} 4000\n",
           "haverloo_http_requests_total{endpoint=\"/v1/player-data\",status=\"200\"} 2000\n",
           "haverloo_http_requests_total{endpoint=\"/v1/player-data\",status=\"429\"} 2000\n",
           "haverloo_http_errors_total{endpoint=\"/v1/player-data\",status=\"429\"} 2000\n",
           "haverloo_http_request_duration_seconds_bucket{endpoint=\"/v1/player-data\",le=\"0.001\"} 0\n",
           "haverloo_http_request_duration_seconds_bucket{endpoint=\"/v1/player-data\",le=\"0.0025\"} 4000\n",
           "haverloo_http_request_duration_seconds_bucket{endpoint=\"/v1/leaderboard\",le=\"0.0005\"} 4000\n",
           "haverloo_http_request_duration_seconds_count{endpoint=\"/v1/player-data\"} 4000\n",
           "haverloo_http_request_duration_seconds_sum{endpoint=\"/v1/player-data\"} 8\n",
           "haverloo_storage_duration_seconds_count{operation=\"GetLeaderboard\"} 4000\n",
           "haverloo_storage_errors_total{operation=\"GetLeaderboard\"} 1000\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  EXPECT_EQ(text.find("errors_total{endpoint=\"/v1/leaderboard\""), std::string::npos);
}

}  // namespace
}  // namespace hv::testing
