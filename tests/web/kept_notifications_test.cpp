/*
 * Checks that the scheduler hands its whole set of notifications, as one JSON array, to a callback
 * when the set changes. The lambdas store that text, and the tests parse it back to compare it
 * with what was sent.
 */
#include "web/kept_notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

Notification At(int hour, std::string title) {
  Notification n;
  n.channelId = "farm";
  n.title = std::move(title);
  n.text = "The pigs wait";
  n.fireTime = MakeLocalDateTime(2026, 12, 24, hour, 30, 0);
  return n;
}

TEST(KeptNotificationsTest, KeptInFireTimeOrderAndHandedOverWhole) {
  std::vector<std::string> kept;
  web::KeptNotificationScheduler scheduler([&](const std::string& json) { kept.push_back(json); });
  scheduler.RegisterChannel({"farm", "Farm", "Reminders of the farm", 4});
  scheduler.Send(At(20, "late"));
  scheduler.Send(At(9, "early"));
  scheduler.Send(At(20, "late too"));
  std::vector<std::string> titles;
  for (const auto& n : scheduler.Scheduled()) titles.push_back(n.title);
  EXPECT_THAT(titles, ElementsAre("early", "late", "late too"));

  // Three sends make three calls, so registering the channel hands over nothing. Stopping here
  // also protects kept.back() from an empty vector.
  ASSERT_THAT(kept, SizeIs(3));
  auto list = nlohmann::json::parse(kept.back());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["title"], "early");
  EXPECT_EQ(list[0]["fireTime"], "2026-12-24 09:30:00");
  EXPECT_EQ(list[0]["channelName"], "Farm");

  scheduler.CancelAll();
  EXPECT_THAT(scheduler.Scheduled(), SizeIs(0));
  EXPECT_EQ(kept.back(), "[]");
  // Cancelling an empty set changes nothing to keep.
  scheduler.CancelAll();
  // Three sends and the first CancelAll.
  EXPECT_THAT(kept, SizeIs(4));
}

TEST(KeptNotificationsTest, AStrayByteInATextDoesNotLoseTheSet) {
  std::string kept;
  web::KeptNotificationScheduler scheduler([&](const std::string& json) { kept = json; });
  // The byte 0xff cannot occur in UTF-8, and nlohmann's dump throws on such text by default. The
  // space after it ends the hex escape, which would otherwise take in the b.
  scheduler.Send(At(10, "bad \xff byte"));
  auto list = nlohmann::json::parse(kept);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["text"], "The pigs wait");
}

}  // namespace
}  // namespace hv::testing
