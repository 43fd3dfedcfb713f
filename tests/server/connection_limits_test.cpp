// The count of open connections by address: the cap, the places given back, and the exempt addresses.
#include "server/connection_limits.h"

#include <gtest/gtest.h>

namespace hv::server {
namespace {

TEST(ConnectionCounterTest, CapsEachAddressApartAndGivesPlacesBack) {
  ConnectionLimitOptions options;
  options.maxPerAddress = 2;
  options.exempt = {"10.0.0.9"};
  ConnectionCounter counter(options);
  EXPECT_TRUE(counter.Open("10.0.0.1"));
  EXPECT_TRUE(counter.Open("10.0.0.1"));
  EXPECT_FALSE(counter.Open("10.0.0.1")) << "the third of one address";
  EXPECT_EQ(counter.OpenOf("10.0.0.1"), 2) << "a refused connection counts nothing";
  EXPECT_TRUE(counter.Open("10.0.0.2")) << "another address has places of its own";

  counter.Close("10.0.0.1");
  EXPECT_TRUE(counter.Open("10.0.0.1")) << "a closed connection's place is free again";
  counter.Close("10.0.0.1");
  counter.Close("10.0.0.1");
  counter.Close("10.0.0.1");  // one Close too many changes nothing
  EXPECT_EQ(counter.OpenOf("10.0.0.1"), 0);
  EXPECT_TRUE(counter.Open("10.0.0.1"));
  EXPECT_TRUE(counter.Open("10.0.0.1"));

  for (int i = 0; i < 10; ++i) EXPECT_TRUE(counter.Open("10.0.0.9")) << "an exempt address";
  EXPECT_EQ(counter.OpenOf("10.0.0.9"), 0);
}

TEST(ConnectionCounterTest, NoCapWhenZero) {
  ConnectionLimitOptions options;
  options.maxPerAddress = 0;
  ConnectionCounter counter(options);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(counter.Open("10.0.0.1"));
}

}  // namespace
}  // namespace hv::server
