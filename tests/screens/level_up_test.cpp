// The farm's level-up, pressed like a player would once both shops are at their maximum.
#include "state/level_up.h"

#include <gtest/gtest.h>

#include "farm_fixture.h"

namespace hv::testing {
namespace {

// Checks what one level-up changes in the farm's live fields, in the store and in the calls to the
// cloud. StartMaxed fills the store first, because the farm takes its values from there when
// StartFarm runs, and then empties both recordings. A test then presses the button or calls NewLvl
// and compares Farm() with the stored values, which can differ until a later frame writes them. A
// test that needs another nameStatus sets it before StartMaxed, since it goes into the layout at
// the start.
class LevelUpTest : public FarmTest {
 protected:
  // A farm at `lvl` with both shops maxed, every upgrade at 50.
  void StartMaxed(int lvl, float basicMoney) {
    store.SetInt("lvl", lvl);
    store.SetFloat("basicMoney", basicMoney);
    // Non-zero marker values: a reset or an untouched key would not show if these began at 0.
    store.SetFloat("pigs", 123456);
    store.SetFloat("pigsPerClick", 77);
    store.SetFloat("moneyTime", 88);
    store.SetFloat("moneyPigs", 4);
    store.SetInt("lvlClickIsMax", 1);
    store.SetInt("lvlTimeIsMax", 1);
    for (int i = 1; i <= 5; ++i) {
      store.SetInt("up" + std::to_string(i) + "Time", 50);
      store.SetInt("up" + std::to_string(i) + "Click", 50);
      store.SetFloat("costClick" + std::to_string(i), 999);
    }
    StartFarm();
    // Entering the farm can itself write and call the cloud, so both lists are emptied to leave
    // only what the level-up adds.
    cloudCalls.clear();
    store.writes.clear();
  }
};

TEST_F(LevelUpTest, GoldenPigletsEveryTenthLevel) {
  struct Case {
    int from;
    double piglets;
  };
  // The reward goes by the level being left: a multiple of 10 gives a tenth of itself, others give
  // nothing. Leaving 20 gives 2, so 4 becomes 6; leaving 11 keeps 4.
  for (Case c : {Case{2, 0}, Case{9, 0}, Case{10, 1}, Case{11, 0}, Case{20, 2}, Case{30, 3}, Case{100, 10}}) {
    SCOPED_TRACE(c.from);
    // The previous case wrote its own level, flags and money, so each case begins with a new
    // store.
    store = RecordingStore();
    StartMaxed(c.from, 0);
    Tap("lvlUpButton");
    EXPECT_EQ(Farm().lvl, c.from + 1);
    EXPECT_EQ(Farm().moneyPigs, 4 + c.piglets);
    EXPECT_EQ(store.GetFloat("moneyPigs"), static_cast<float>(4 + c.piglets));
  }
}

TEST_F(LevelUpTest, From10To11WithABonusOf1000) {
  StartMaxed(10, 1000);
  Tap("lvlUpButton");
  MainMenu& farm = Farm();
  // The new level starts with the full bonus of 1000; only afterwards does the bonus shrink for
  // the next one.
  EXPECT_EQ(farm.pigs, 1000);
  EXPECT_EQ(farm.basicMoney, 949.999988079071);
  EXPECT_EQ(farm.moneyPigs, 5);
  EXPECT_EQ(farm.pigsPerClick, 0);
  EXPECT_EQ(farm.moneyTime, 0);
  EXPECT_FALSE(Shown("lvlUpButton"));

  // Written at once, in this order; moneyTime waits for the next frame.
  EXPECT_EQ(store.writes, (std::vector<std::string>{"basicMoney", "up1Time", "up2Time", "up3Time", "up4Time",
                                                    "up5Time", "up1Click", "up2Click", "up3Click", "up4Click",
                                                    "up5Click", "lvlClickIsMax", "lvlTimeIsMax", "lvl",
                                                    "pigs", "moneyPigs", "pigsPerClick"}));
  // The store holds 32-bit floats, and the one nearest to 949.999988079071 is exactly 950.
  EXPECT_EQ(store.GetFloat("basicMoney"), 950.0f);
  EXPECT_EQ(store.GetInt("lvl"), 11);
  EXPECT_EQ(store.GetFloat("pigs"), 1000);
  EXPECT_EQ(store.GetInt("up3Time"), 0);
  EXPECT_EQ(store.GetInt("up5Click"), 0);
  EXPECT_EQ(store.GetInt("lvlClickIsMax"), 0);
  EXPECT_EQ(store.GetInt("lvlTimeIsMax"), 0);
  // The live field is already 0 here while the store still has the old 88; the check after the
  // wait sees the 0 written.
  EXPECT_EQ(store.GetFloat("moneyTime"), 88);
  EXPECT_EQ(store.GetFloat("costClick1"), 999) << "prices are the shops' business";

  EXPECT_EQ(cloudCalls, (std::vector<std::string>{"SaveData", "SendLeaderboard 11", "SaveData", "SaveData"}));
  EXPECT_TRUE(Shown("loading"));
  Wait(1.05);
  EXPECT_FALSE(Shown("loading"));
  EXPECT_EQ(store.GetFloat("moneyTime"), 0);
  EXPECT_EQ(Screen(), 1) << "the farm stays";
}

TEST_F(LevelUpTest, ZeroBonusStartsTheLevelWithNothing) {
  StartMaxed(5, 0);
  Tap("lvlUpButton");
  EXPECT_EQ(Farm().pigs, 0);
  EXPECT_EQ(Farm().basicMoney, 0);
}

TEST_F(LevelUpTest, NothingUnlessBothFlagsAreOne) {
  StartMaxed(7, 1000);
  Farm().lvlTimeIsMax = 0;
  // Called directly instead of through the button, so it is the check inside NewLvl that has to
  // stop the level-up.
  Farm().NewLvl();
  EXPECT_TRUE(store.writes.empty());
  EXPECT_TRUE(cloudCalls.empty());
  EXPECT_EQ(Farm().lvl, 7);
  EXPECT_EQ(Farm().pigs, 123456);
}

TEST_F(LevelUpTest, PressedTwiceMovesOneLevel) {
  StartMaxed(7, 1000);
  Farm().NewLvl();
  // The first call set both flags to 0, so this one finds the condition unmet and changes nothing.
  Farm().NewLvl();
  EXPECT_EQ(Farm().lvl, 8);
}

TEST_F(LevelUpTest, ReachingLevelFiveOpensTheReviewPanelForTenSeconds) {
  StartMaxed(4, 0);
  EXPECT_FALSE(Shown("reviewBg"));
  Tap("lvlUpButton");
  EXPECT_TRUE(Shown("reviewBg"));
  Wait(0.12);
  // 10 - 0.12 leaves 9.88 seconds, shown with one decimal as 9.9. The later waits bring the total
  // to 5.12 s, still open, and 10.22 s, past the limit.
  EXPECT_EQ(Text("escapeReviewButtonText"), "9.9");
  Wait(5);
  EXPECT_TRUE(Shown("reviewBg"));
  Wait(5.1);
  EXPECT_FALSE(Shown("reviewBg"));
}

TEST_F(LevelUpTest, ReachingLevelSixShowsNoReviewPanel) {
  StartMaxed(5, 0);
  EXPECT_FALSE(Shown("reviewBg")) << "a start at level 5 opens no review panel";
  Tap("lvlUpButton");
  EXPECT_FALSE(Shown("reviewBg"));
}

TEST_F(LevelUpTest, LevelIsPostedAtOnceOnlyWithNameStatusTrue) {
  nameStatus = "false";
  StartMaxed(10, 0);
  Tap("lvlUpButton");
  // Compared with the run from 10 to 11 above, only the leaderboard call is gone; the three saves
  // remain.
  EXPECT_EQ(cloudCalls, (std::vector<std::string>{"SaveData", "SaveData", "SaveData"}));
}

TEST_F(LevelUpTest, TheHighestLevelTheStoreCanHoldStaysWhereItIs) {
  // This is the largest 32-bit signed integer, so adding 1 would overflow; the level must stay put
  // instead.
  StartMaxed(2147483647, 1000);
  Tap("lvlUpButton");
  EXPECT_EQ(Farm().lvl, 2147483647);
  EXPECT_EQ(store.GetInt("lvl"), 2147483647);
  EXPECT_EQ(store.GetFloat("pigs"), 1000) << "the rest of the level-up runs as at any level";
  EXPECT_EQ(store.GetInt("up1Time"), 0);
}

TEST(LevelUpRules, BonusShrinksBy32BitFactor) {
  // The factor is 0.95 as a 32-bit float, which is 0.949999988079071 when widened to double.
  // Computing with a double 0.95 would give 950 and fail here.
  EXPECT_EQ(ShrunkBasicMoney(1000), 949.999988079071);
  EXPECT_EQ(ShrunkBasicMoney(0), 0);
  EXPECT_EQ(FarmLevelPiglets(0), 0);
  EXPECT_EQ(FarmLevelPiglets(110), 11);
}

}  // namespace
}  // namespace hv::testing
