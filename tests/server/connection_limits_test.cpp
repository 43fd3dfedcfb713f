// The limits of one client address: its open connections, its refusal budget, the exempt proxies.
#include "server/connection_limits.h"

#include <gtest/gtest.h>

namespace hv::server {
namespace {

using enum ConnectionRefusal;

ConnectionLimitOptions Limits(int maxPerAddress, double refusalRate, double refusalBurst) {
  ConnectionLimitOptions options;
  options.maxPerAddress = maxPerAddress;
  options.refusalRate = refusalRate;
  options.refusalBurst = refusalBurst;
  options.exempt = {"10.0.0.9"};
  return options;
}

TEST(ConnectionCounterTest, CapsEachAddressApartAndGivesPlacesBack) {
  ConnectionCounter counter(Limits(2, 1, 100));
  EXPECT_EQ(counter.Open("10.0.0.1", 0), kNone);
  EXPECT_EQ(counter.Open("10.0.0.1", 0), kNone);
  EXPECT_EQ(counter.Open("10.0.0.1", 0), kTooManyConnections) << "the third of one address";
  EXPECT_EQ(counter.OpenOf("10.0.0.1"), 2) << "a refused connection counts nothing open";
  EXPECT_EQ(counter.Open("10.0.0.2", 0), kNone) << "another address has places of its own";

  counter.Close("10.0.0.1");
  EXPECT_EQ(counter.Open("10.0.0.1", 0), kNone) << "a closed connection's place is free again";
  // Two connections are open here, so two calls bring the count to zero and the third finds
  // nothing to close.
  counter.Close("10.0.0.1");
  counter.Close("10.0.0.1");
  counter.Close("10.0.0.1");  // one Close too many takes nobody else's place
  EXPECT_EQ(counter.OpenOf("10.0.0.1"), 0);
  EXPECT_EQ(counter.Open("10.0.0.1", 0), kNone);
  EXPECT_EQ(counter.Open("10.0.0.1", 0), kNone);

  // A cap of 0 means no cap, not "no connections".
  ConnectionCounter uncapped(Limits(0, 1, 100));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(uncapped.Open("10.0.0.1", 0), kNone);
}

TEST(ConnectionCounterTest, AnAddressPastItsRefusalBudgetIsShutOutUntilItRefills) {
  ConnectionCounter counter(Limits(2, 2, 3));  // 3 refusals at once, 2 a second after that
  ASSERT_EQ(counter.Open("10.0.0.1", 0), kNone);
  EXPECT_FALSE(counter.Refused("10.0.0.1", 0));
  EXPECT_FALSE(counter.Refused("10.0.0.1", 0));
  EXPECT_FALSE(counter.Refused("10.0.0.1", 0));
  EXPECT_TRUE(counter.Refused("10.0.0.1", 0)) << "the fourth at once: the connection goes";
  // At 2 a second, 0.1 seconds has earned back 0.2 of a refusal, short of the whole one needed.
  EXPECT_EQ(counter.Open("10.0.0.1", 0.1), kTooManyRefusals) << "and no new one comes in";
  EXPECT_EQ(counter.Open("10.0.0.2", 0.1), kNone) << "another address is not touched";
  // 0.5 seconds at 2 a second makes one whole refusal. Open only looks at it: the next Refused can
  // still spend it, and the one after finds the budget empty.
  EXPECT_EQ(counter.Open("10.0.0.1", 0.5), kNone) << "half a second gives one refusal back";
  EXPECT_FALSE(counter.Refused("10.0.0.1", 0.5));
  EXPECT_TRUE(counter.Refused("10.0.0.1", 0.5));

  // Connections beyond the cap are refusals too.
  ConnectionCounter capped(Limits(1, 1, 2));
  ASSERT_EQ(capped.Open("10.0.0.1", 0), kNone);
  EXPECT_EQ(capped.Open("10.0.0.1", 0), kTooManyConnections);
  EXPECT_EQ(capped.Open("10.0.0.1", 0), kTooManyConnections);
  // The two refusals above used up the budget of 2. The address is still at its cap as well, so
  // this answer shows that the budget is looked at before the cap.
  EXPECT_EQ(capped.Open("10.0.0.1", 0), kTooManyRefusals);
}

TEST(ConnectionCounterTest, TrustedProxiesHaveNoLimits) {
  ConnectionCounter counter(Limits(1, 1, 1));
  // With a cap of 1 and a budget of 1, an ordinary address would fail in the second round.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(counter.Open("10.0.0.9", 0), kNone);
    EXPECT_FALSE(counter.Refused("10.0.0.9", 0));
  }
  EXPECT_EQ(counter.OpenOf("10.0.0.9"), 0);
}

TEST(ConnectionCounterTest, CountsAsRefusalsTheClientsFaultsNotAPlayersEverydayAnswers) {
  for (int status : {400, 401, 405, 413, 429, 431}) EXPECT_TRUE(IsRefusal(status)) << status;
  for (int status : {200, 404, 409, 500, 503}) EXPECT_FALSE(IsRefusal(status)) << status;
}

}  // namespace
}  // namespace hv::server
