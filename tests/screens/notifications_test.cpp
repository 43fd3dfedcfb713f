// The farm's reminders through the recording scheduler: texts, amounts, fire times and the rebuild
// every 10 seconds.
#include <gtest/gtest.h>

#include "farm_fixture.h"

namespace hv::testing {
namespace {

class NotificationsTest : public FarmTest {
 protected:
  // Starts the farm at once, so keys outside these parameters have to be stored before the call.
  // The name hides the Farm() accessor other farm tests use to reach the screen's object. Level 3
  // keeps the level 2 overlay and its saves out of the way.
  void Farm(const char* language, float moneyTime, float premiumTime = 0) {
    store.SetInt("lvl", 3);
    store.SetString("language", language);
    store.SetFloat("moneyTime", moneyTime);
    store.SetFloat("premiumTime", premiumTime);
    StartFarm();
  }
  std::vector<Notification> Set() { return notifications.Scheduled(); }
  LocalDateTime In(double hours) { return AddHours(clock.Now(), hours); }
};

TEST_F(NotificationsTest, WithoutPremiumTheMaximumComesAfterFourHoursThenTwoReminders) {
  Farm("en", 10);
  // Written out instead of taken from clock.Now(), which has already moved on by the first frame;
  // the fire times are counted from the instant of the start.
  const LocalDateTime start = MakeLocalDateTime(2026, 12, 23, 10, 0, 0);
  ASSERT_EQ(notifications.channels.size(), 1u);
  EXPECT_EQ(notifications.channels[0].id, "mnChannel");
  EXPECT_EQ(notifications.channels[0].name, "AndroidChannel");
  EXPECT_EQ(notifications.channels[0].description, "Notofication");
  EXPECT_EQ(notifications.channels[0].importance, 4);
  auto set = Set();
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[0].title, "Collected maximum!");
  EXPECT_EQ(set[0].text, "The farm collected 144K pigmonet! Hurry up and enter the game to invest them!");
  EXPECT_EQ(set[0].fireTime, AddHours(start, 4));
  EXPECT_EQ(set[1].title, "Pigs miss you!");
  EXPECT_EQ(set[1].text, "We haven't seen you for a long time, master. Please don't forget about us!");
  EXPECT_EQ(set[1].fireTime, AddDays(start, 2));
  EXPECT_EQ(set[2].fireTime, AddDays(start, 7));
  for (const Notification& n : set) {
    EXPECT_EQ(n.channelId, "mnChannel");
    EXPECT_EQ(n.smallIcon, "icon_0");
    EXPECT_EQ(n.largeIcon, "icon_1");
    EXPECT_EQ(n.style, NotificationStyle::BigText);
  }
}

TEST_F(NotificationsTest, WithPremiumTheMaximumComesAfterADayAndNamesADaysIncome) {
  Farm("en", 10, 36000);
  auto set = Set();
  ASSERT_EQ(set.size(), 3u);
  // A day's 86400 s x 10 = 864000, without the premium factor. The 36000 tenths of premium are a
  // single hour, yet any premium at the start moves the notice to the full 24 hours.
  EXPECT_EQ(set[0].text, "The farm collected 864K pigmonet! Hurry up and enter the game to invest them!");
  EXPECT_EQ(set[0].fireTime, AddHours(MakeLocalDateTime(2026, 12, 23, 10, 0, 0), 24));
}

TEST_F(NotificationsTest, WithoutPassiveIncomeOnlyTheTwoReminders) {
  Farm("en", 0);
  auto set = Set();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].title, "Pigs miss you!");
}

TEST_F(NotificationsTest, AnotherLanguageCancelsButSchedulesNone) {
  // Planted before the start so that the empty set below proves a cancel; without it, a farm that
  // did nothing at all would pass too.
  notifications.Send(
      {"mnChannel", "old", "old", MakeLocalDateTime(2027, 1, 1), "", "", NotificationStyle::Default});
  Farm("de", 10);
  EXPECT_TRUE(Set().empty());
  EXPECT_EQ(notifications.cancelCount, 1);
  Wait(10.1);
  EXPECT_EQ(notifications.cancelCount, 2) << "the rebuild still runs";
}

struct LanguageCase {
  const char* code;
  const char* maximumTitle;
  const char* maximumBody;
  const char* missTitle;
  const char* missBody;
};

class NotificationsLanguageTest : public NotificationsTest,
                                  public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(NotificationsLanguageTest, UsesThePlayersLanguage) {
  const LanguageCase& c = GetParam();
  // 2.5 x 14400 s gives the 36K in the texts. The two reminders share the work below: the title is
  // checked on the first and the body on the second. English is covered by the tests above.
  Farm(c.code, 2.5f);
  auto set = Set();
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[0].title, c.maximumTitle);
  EXPECT_EQ(set[0].text, c.maximumBody);
  EXPECT_EQ(set[1].title, c.missTitle);
  EXPECT_EQ(set[2].text, c.missBody);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, NotificationsLanguageTest,
    ::testing::Values(
        LanguageCase{"ru", "Собран максимум!",
                     "На ферме было собрано 36K свиномонет! Скорее заходите в игру, чтобы вложить их!",
                     "Свиньи скучают по вам!",
                     "Мы давно не видели вас, хозяин. Пожалуйста, не забывайте про нас!"},
        LanguageCase{"ua", "Зібрано максимум!",
                     "На фермі було зібрано 36K свинячих монет! Швидше заходьте у гру, щоб вкласти їх!",
                     "Свині нудьгують за вами!",
                     "Ми давно не бачили вас, хазяїне. Будь ласка, не забувайте про нас!"}));

TEST_F(NotificationsTest, EveryTenSecondsTheSetIsRebuiltFromNow) {
  Farm("en", 10);
  Wait(9.9);
  EXPECT_EQ(notifications.cancelCount, 1);
  Wait(0.2);
  EXPECT_EQ(notifications.cancelCount, 2);
  auto set = Set();
  ASSERT_EQ(set.size(), 3u);
  // The rebuild ran at 10:00:10 and the first reminder lies two days after it. Whole seconds are
  // compared, so the part of a second around the rebuild does not matter.
  EXPECT_EQ(FormatDateTime(set[1].fireTime), "2026-12-25 10:00:10") << "counted from the rebuild";
}

TEST_F(NotificationsTest, AfterALevelUpTheNextRebuildDropsTheMaximumNotice) {
  // The level-up button is shown when the start finds both keys at 1, so they go in before Farm.
  // The tap does not touch the schedule; the rebuild ten seconds later finds no passive income and
  // leaves the two reminders.
  store.SetInt("lvlClickIsMax", 1);
  store.SetInt("lvlTimeIsMax", 1);
  Farm("en", 10);
  ASSERT_EQ(Set().size(), 3u);
  Tap("lvlUpButton");
  EXPECT_EQ(Set().size(), 3u) << "kept until the next rebuild";
  Wait(10.1);
  EXPECT_EQ(Set().size(), 2u);
}

TEST_F(NotificationsTest, LeavingTheFarmLeavesTheSetAsItWas) {
  Farm("en", 10);
  Tap("ToClickButton");
  // Long enough for three rebuilds. The count staying at 1 shows that the routine ends with the
  // farm screen, and that leaving it cancels nothing.
  Wait(30);
  EXPECT_EQ(notifications.cancelCount, 1);
  EXPECT_EQ(Set().size(), 3u);
}

}  // namespace
}  // namespace hv::testing
