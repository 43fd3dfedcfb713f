// The per-tap shop played through its buttons and labels: purchases and their growth, level bonuses,
// the level-1 state, texts, the per-frame write and the timing routines it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/shops/upgrade_shop.h"
#include "shop_fixture.h"

namespace hv::testing {
namespace {

// The labels are a caption, a run of blanks and the number, compared as a whole. The run before
// MAX is one blank longer than the one before a price, so kEnMax cannot be built from kEnCost.
const std::string kEnProfit = "Profit:" + std::string(9, ' ') + "+";
const std::string kEnCost = "Cost:" + std::string(8, ' ');
const std::string kEnMax = "Cost:" + std::string(9, ' ') + "MAX";

// Binds the general shop fixture to the per-tap shop: the "Click" keys, its scene and its
// controller type. A test first seeds the store with Farm and Upgrade, then calls OpenShop,
// because the shop takes its state from the store when it opens.
class ClickTest : public ShopTest {
 protected:
  // Seeds the stored count, price and yield of upgrade n. A count of 0 makes the shop work out
  // price and yield anew at opening, so the other two values then have no effect.
  void Upgrade(int n, int count, float cost, float profit) { StoreUpgrade("Click", n, count, cost, profit); }
  void OpenShop() { Open(SceneId::Click); }
  // Gives access to controller fields that have no store key in these tests, such as the two level
  // bonuses. It is asked for again after each OpenShop.
  UpgradeShop& Controller() { return Shop<UpgradeShop>(); }
};

TEST_F(ClickTest, FreshLevelPricesEveryUpgradeFromItsBonusWhateverTheStoreHeld) {
  Farm(2, 0);
  // Stale state of the previous level, as the level-up leaves it: counts 0, old prices and yields.
  for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 9999, 77);
  store.SetFloat("pigsPerClick", 385);
  OpenShop();
  // At level 2 the cost bonus is 0.16044, and the base factors 55.5, 444 and 3330 give 8.90442,
  // 71.2354 and 534.265.
  EXPECT_EQ(Sig6(F("costClick1")), "8.90442");
  EXPECT_EQ(Sig6(F("costClick2")), "71.2354");
  EXPECT_EQ(Sig6(F("costClick3")), "534.265");
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(F(Key("profitClick", n)), 0) << n;
    EXPECT_EQ(Text(Key("lvlClick", n, "Text")), "lvl: 0");
  }
  // The stored 385 goes because the income per tap is summed again from the yields, which are all
  // 0 here.
  EXPECT_EQ(F("pigsPerClick"), 0);
  EXPECT_EQ(Text("costClick1Text"), kEnCost + "9");
  EXPECT_EQ(Text("profitClick1Text"), kEnProfit + "0");
}

// The price 8.90442 leaves 10 - 8.90442 = 1.09558, and the next price is 1.08 times the old one,
// 9.61677. The labels round to whole numbers, so that price reads 10 and the balance 1.
TEST_F(ClickTest, FirstPurchaseOfUpgradeOneWithTenPigCoins) {
  Farm(2, 10);
  OpenShop();
  Tap("UpClick1Button");
  EXPECT_EQ(Sig6(F("pigs")), "1.09558");
  EXPECT_EQ(F("profitClick1"), 1);
  EXPECT_EQ(Sig6(F("costClick1")), "9.61677");
  EXPECT_EQ(Sig6(F("maxSpentMoney")), "8.90442");
  EXPECT_EQ(I("up1Click"), 1);
  EXPECT_EQ(F("pigsPerClick"), 1);
  EXPECT_EQ(Text("lvlClick1Text"), "lvl: 1");
  EXPECT_EQ(Text("costClick1Text"), kEnCost + "10");
  EXPECT_EQ(Text("profitClick1Text"), kEnProfit + "1");
  EXPECT_EQ(Text("pigsText"), "1");
}

TEST_F(ClickTest, FirstYieldOfUpgradeFourUsesTheFloatBelow21200) {
  Farm(2, 1e6f);
  OpenShop();
  Tap("UpClick4Button");
  // The two literals are neighbouring floats about 0.000004 apart. Six digits would print both as
  // 50.88, so the yield is compared exactly and a change in the factor or in the rounding shows
  // up.
  EXPECT_EQ(F("profitClick4"), 50.879997f);
  EXPECT_NE(F("profitClick4"), 50.880001f);
}

TEST_F(ClickTest, FinishedUpgradeBuysNothingHoweverRich) {
  Farm(2, 1e9f);
  Upgrade(3, 50, 100, 10);
  OpenShop();
  Tap("UpClick3Button");
  EXPECT_EQ(I("up3Click"), 50);
  EXPECT_EQ(F("costClick3"), 100);
  EXPECT_EQ(F("profitClick3"), 10);
  // Near 1e9 neighbouring floats are 64 apart, so a wrongly charged 100 would still change the
  // balance.
  EXPECT_EQ(F("pigs"), 1e9f);
  EXPECT_EQ(Text("costClick3Text"), kEnMax);
}

// The price test is inclusive: a balance of 5 pays a price of 5.
TEST_F(ClickTest, ExactBalanceBuysAndLeavesZero) {
  Farm(2, 5);
  Upgrade(2, 7, 5, 1);
  OpenShop();
  Tap("UpClick2Button");
  EXPECT_EQ(F("pigs"), 0);
  EXPECT_EQ(I("up2Click"), 8);
}

TEST_F(ClickTest, FiftyPurchasesOfUpgradeFive) {
  // The balance is large enough for all fifty purchases, so the final yield contains each growth
  // step and its 32-bit rounding. The count of 50 confirms that no tap was refused.
  Farm(2, 1e12f);
  OpenShop();
  for (int i = 0; i < 50; ++i) Tap("UpClick5Button");
  EXPECT_EQ(I("up5Click"), 50);
  EXPECT_EQ(Sig6(F("profitClick5")), "708.818");
}

// The expected values follow two rules. The yield bonus is 0.0012 times the level, and the cost
// bonus is level * (0.08 + 0.00011 * level): level 2 gives 2 * 0.08022 = 0.16044 and level 100
// gives 100 * 0.091 = 9.1.
TEST_F(ClickTest, LevelBonusesByLevel) {
  struct Case {
    int level;
    const char* cost;
    const char* profit;
  };
  for (const Case& c : {Case{2, "0.16044", "0.0024"}, Case{5, "0.40275", "0.006"}, Case{10, "0.811", "0.012"},
                        Case{100, "9.1", "0.12"}}) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    Farm(c.level, 0);
    OpenShop();
    EXPECT_EQ(Sig6(Controller().lvlBonusCost), c.cost);
    EXPECT_EQ(Sig6(Controller().lvlBonusProfit), c.profit);
    // An unbought upgrade costs the bonus times its base factor.
    EXPECT_EQ(F("costClick2"), Controller().lvlBonusCost * 444.0f);
  }
}

// From level 5 the first yield is 54.5 times the yield bonus: 0.006 * 54.5 = 0.327 at level 5 and
// 0.0192 * 54.5 = 1.0464 at level 16. At levels 2 and 4 that product would be 0.1308 and 0.2616,
// but the yield is a flat 1.
TEST_F(ClickTest, FirstYieldOfUpgradeOneByLevel) {
  struct Case {
    int level;
    const char* profit;
  };
  for (const Case& c :
       {Case{2, "1"}, Case{4, "1"}, Case{5, "0.327"}, Case{15, "0.981"}, Case{16, "1.0464"}}) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    Farm(c.level, 1e6f);
    // The store lives on from case to case, so the counts go back to 0. Otherwise the tap would
    // buy a second step instead of the first.
    for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 0, 0);
    OpenShop();
    Tap("UpClick1Button");
    EXPECT_EQ(Sig6(F("profitClick1")), c.profit);
  }
}

TEST_F(ClickTest, YieldBelowHalfShowsNoNumberWithoutPremiumAndOneWithIt) {
  Farm(5, 1000);
  OpenShop();
  Tap("UpClick1Button");
  // The yield is 0.327, which rounds to nothing and leaves the label without a digit. A yield of
  // exactly 0 does show "0", as on a fresh level.
  EXPECT_EQ(Text("profitClick1Text"), kEnProfit);

  // Reopening keeps the purchase in the store. With premium time left the label shows 2 * 0.327 =
  // 0.654, rounded to 1.
  store.SetFloat("premiumTime", 1000);
  OpenShop();
  EXPECT_EQ(Text("profitClick1Text"), kEnProfit + "1");
}

TEST_F(ClickTest, PremiumDoublesTheShownYieldFromLevelTwo) {
  Farm(2, 0);
  Upgrade(1, 1, 10, 1);
  store.SetFloat("premiumTime", 1000);
  OpenShop();
  EXPECT_EQ(Text("profitClick1Text"), kEnProfit + "2");
  // The factor belongs to the label alone. Stored doubled, the yield would grow again with each
  // opening.
  EXPECT_EQ(F("profitClick1"), 1);
  EXPECT_EQ(I("premium"), 2);
}

TEST_F(ClickTest, LevelOneSetUpFollowsTheStoredLastCount) {
  struct Case {
    int storedLevel;
    // With nullopt the count of 3 written for all five upgrades stays in place, and the shop turns
    // it into 49 just as it does a 0. A stored 50 is kept.
    std::optional<int> storedCount5;
    int count5;
    float profit5;
    std::string priceLabel5;
    std::string profitLabel5;
  };
  const Case cases[] = {
      {0, std::nullopt, 49, 0, kEnCost + "100", kEnProfit + "0"},
      {1, 0, 49, 0, kEnCost + "100", kEnProfit + "0"},
      {1, 50, 50, 10, kEnMax, kEnProfit + "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored level " + std::to_string(c.storedLevel));
    Farm(c.storedLevel, 0);
    for (int n = 1; n <= 5; ++n) Upgrade(n, 3, 55, 66);  // ignored at level 1 but for count 5
    if (c.storedCount5) store.SetInt("up5Click", *c.storedCount5);
    OpenShop();
    EXPECT_FALSE(Shown("timeButton"));
    // Upgrades 1 to 4 count as finished but yield nothing, which leaves the fifth, at 49 of 50, as
    // the one purchase level 1 offers.
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(I(Key("up", n, "Click")), 50);
      EXPECT_EQ(F(Key("profitClick", n)), 0);
      EXPECT_EQ(Text(Key("costClick", n, "Text")), kEnMax);
      EXPECT_EQ(Text(Key("lvlClick", n, "Text")), "lvl: 50");
    }
    EXPECT_EQ(I("up5Click"), c.count5);
    EXPECT_EQ(F("profitClick5"), c.profit5);
    EXPECT_EQ(Text("lvlClick5Text"), "lvl: " + std::to_string(c.count5));
    EXPECT_EQ(Text("costClick5Text"), c.priceLabel5);
    EXPECT_EQ(Text("profitClick5Text"), c.profitLabel5);
    EXPECT_EQ(I("lvl"), c.storedLevel);  // the shop's level 1 is its own copy
  }
}

TEST_F(ClickTest, LevelOnePurchaseFinishesTheShop) {
  Farm(1, 300);
  store.SetFloat("maxSpentMoney", 5);
  OpenShop();
  Tap("UpClick5Button");
  EXPECT_EQ(F("pigs"), 200);
  EXPECT_EQ(I("up5Click"), 50);
  EXPECT_EQ(F("profitClick5"), 10);
  EXPECT_EQ(F("pigsPerClick"), 10);
  EXPECT_EQ(I("lvlClickIsMax"), 1);
  // The price of 100 is above the stored record of 5, yet a level-1 purchase leaves the record
  // alone.
  EXPECT_EQ(F("maxSpentMoney"), 5);
  EXPECT_EQ(Text("costClick5Text"), kEnMax);

  // With all five at 50, further taps must not charge the remaining 200.
  for (int n = 1; n <= 5; ++n) Tap(Key("UpClick", n, "Button"));
  EXPECT_EQ(F("pigs"), 200);
}

TEST_F(ClickTest, LevelOneRunsNoIncomeNoPremiumCountdownAndNoOfflineStep) {
  Farm(1, 50);
  store.SetFloat("moneyTime", 5);
  store.SetFloat("premiumTime", 1000);
  store.SetInt("premium", 2);
  store.SetFloat("rewardedVideoTimer", 7);
  // At level 2 this absence would credit 5 * 3600 = 18000 and move both timers by 36000 tenths.
  AwayFor(3600);
  OpenShop();
  Wait(1);
  EXPECT_EQ(F("pigs"), 50);
  EXPECT_EQ(F("premiumTime"), 1000);
  EXPECT_EQ(F("rewardedVideoTimer"), 7);
  // The stored factor is written back as read; only a level-2 start decides it.
  EXPECT_EQ(I("premium"), 2);
}

TEST_F(ClickTest, LevelOneWithPremiumShowsTheYieldBare) {
  Farm(1, 0);
  store.SetInt("premium", 2);
  store.SetFloat("premiumTime", 1000);
  store.SetInt("up5Click", 50);
  OpenShop();
  // The label reads 10 and not 20, although the stored factor is 2 and premium time is left.
  EXPECT_EQ(Text("profitClick5Text"), kEnProfit + "10");
}

TEST_F(ClickTest, TheFiftiethOfAllFiveSetsTheFlag) {
  Farm(2, 10);
  for (int n = 1; n <= 4; ++n) Upgrade(n, 50, 1, 1);
  // One step short of the cap with exactly its price in hand, so a single tap completes the set.
  Upgrade(5, 49, 10, 1);
  store.SetInt("lvlClickIsMax", 1);  // never read: the flag starts at 0
  OpenShop();
  EXPECT_EQ(I("lvlClickIsMax"), 0);
  Tap("UpClick5Button");
  EXPECT_EQ(I("lvlClickIsMax"), 1);
  EXPECT_EQ(I("up5Click"), 50);
}

TEST_F(ClickTest, StoredIncomePerTapIsReplacedByTheSumOfTheYields) {
  Farm(2, 0);
  Upgrade(1, 3, 1, 1);
  Upgrade(2, 3, 1, 2);
  Upgrade(3, 3, 1, 3);
  Upgrade(4, 3, 1, 0.5f);
  Upgrade(5, 0, 1, 0);
  store.SetFloat("pigsPerClick", 100);
  OpenShop();
  // 1 + 2 + 3 + 0.5 + 0 = 6.5, which a float holds exactly, so plain equality works.
  EXPECT_EQ(F("pigsPerClick"), 6.5f);
}

TEST_F(ClickTest, BalancesShowInTheirLabelsEveryFrame) {
  Farm(2, 1250);
  store.SetFloat("moneyPigs", 3);
  // A tenth of this is added at each step, 1000 pig coins, so one second is enough to change the
  // rounded label.
  store.SetFloat("moneyTime", 10000);
  OpenShop();
  EXPECT_EQ(Text("pigsText"), "1.3K");
  EXPECT_EQ(Text("moneyPigsText"), "3");
  Wait(1);
  EXPECT_NE(Text("pigsText"), "1.3K");
}

TEST_F(ClickTest, IncomeAndPremiumCountdownEveryTenthOfASecond) {
  struct Case {
    float premiumTime;
    float incomePerTick;
  };
  for (const Case& c : {Case{0, 1}, Case{500, 2}}) {
    SCOPED_TRACE("premium time " + std::to_string(c.premiumTime));
    Farm(2, 100);
    store.SetFloat("maxProfit", 100);
    store.SetFloat("moneyTime", 10);
    store.SetFloat("premiumTime", c.premiumTime);
    store.SetFloat("rewardedVideoTimer", 0);
    store.SetInt("premium", 0);  // no offline step moves anything
    OpenShop();
    Wait(1);
    // The video timer rises by one at each step and starts at 0, so it serves as the step counter
    // for the other values. Each step pays moneyTime / 10 times the premium factor and takes one
    // tenth off a running premium time.
    const float ticks = F("rewardedVideoTimer");
    // Frame timing decides whether the tenth step falls within the second. The lower bound also
    // keeps the sums below from passing with no step at all.
    EXPECT_GE(ticks, 9);
    EXPECT_LE(ticks, 10);
    EXPECT_EQ(F("pigs"), 100 + ticks * c.incomePerTick);
    EXPECT_EQ(F("maxProfit"), 100 + ticks * c.incomePerTick);
    EXPECT_EQ(F("premiumTime"), c.premiumTime > 0 ? c.premiumTime - ticks : 0);
  }
}

// Time away is cut to whole seconds. The credit is moneyTime times those seconds, capped by the
// stored factor: 0 pays nothing, 1 pays up to 14400 s and 2 up to 86400 s. The factor does not
// double the credit. The video timer gains 10 per second without a cap, and premium time loses as
// much if the stored factor is 2, even below zero. The new factor is then decided from what is
// left.
TEST_F(ClickTest, OfflineEarningsAtStart) {
  // The shop starts 1/60 s after "LastSession" was stored `away` seconds (plus `late`) before.
  struct Case {
    const char* what;
    int storedPremium;
    float premiumTime;
    int away;
    double late;
    float moneyTime;
    float credit;
    float premiumTimeChange;
    float videoTimerChange;
    int premiumAfter;
  };
  const Case cases[] = {
      {"4 h without premium", 1, 0, 14400, 0, 2, 28800, 0, 144000, 1},
      {"a second over 4 h", 1, 0, 14401, 0, 2, 28800, 0, 144010, 1},
      {"far over 4 h", 1, 0, 100000, 0, 2, 28800, 0, 1000000, 1},
      {"just under 24 h with premium", 2, 1e7f, 86399, 0, 2, 172798, -863990, 863990, 2},
      {"over 24 h with premium", 2, 1e7f, 90000, 0, 2, 172800, -900000, 900000, 2},
      {"premium shorter than the absence", 2, 1000, 3600, 0, 1, 3600, -36000, 36000, 1},
      {"the stored factor sets the cap", 1, 1e7f, 20000, 0, 1, 14400, 0, 200000, 2},
      {"no stored factor", 0, 0, 100, 0, 2, 0, 0, 1000, 1},
      {"59.9 s counts as 59", 1, 0, 59, 0.88, 2, 118, 0, 590, 1},
      // -99.98 s, truncated toward zero, applied with its sign.
      {"a last session in the future", 2, 1e7f, -100, 0, 2, -198, 990, -990, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Farm(2, 1000);
    store.SetInt("premium", c.storedPremium);
    store.SetFloat("premiumTime", c.premiumTime);
    store.SetFloat("moneyTime", c.moneyTime);
    store.SetFloat("maxProfit", 1000);
    store.SetFloat("rewardedVideoTimer", 0);
    // Each case starts from the same moment, so the time an earlier case moved the clock cannot
    // leak in.
    clock.Set(MakeLocalDateTime(2026, 12, 23, 10, 0, 0));
    AwayFor(c.away);
    // Advancing after the session time is stored adds a part of a second: 59 + 0.88 + 1/60 is
    // about 59.9 s.
    clock.Advance(c.late);
    OpenShop();
    EXPECT_EQ(F("pigs"), 1000 + c.credit);
    EXPECT_EQ(F("maxProfit"), 1000 + c.credit);
    EXPECT_EQ(F("premiumTime"), c.premiumTime + c.premiumTimeChange);
    EXPECT_EQ(F("rewardedVideoTimer"), c.videoTimerChange);
    EXPECT_EQ(I("premium"), c.premiumAfter);
  }
}

TEST_F(ClickTest, PauseStoresTheTimeAndResumeDoesNothing) {
  Farm(2, 0);
  OpenShop();
  // Moves the clock past the time stored by the last frame, so a match can only come from the
  // pause itself.
  clock.Advance(500);
  engine->SetPaused(true);
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
  store.writes.clear();
  engine->SetPaused(false);
  EXPECT_TRUE(store.writes.empty());
}

TEST_F(ClickTest, CloudSaveEverySecondAtAnyLevel) {
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    cloudSaves = 0;
    Farm(level, 0);
    OpenShop();
    // Saves fall at 1, 2 and 3 seconds. Stopping halfway to the next keeps the count clear of
    // frame rounding.
    Wait(3.5);
    EXPECT_EQ(cloudSaves, 3);
  }
}

TEST_F(ClickTest, RunsWithoutACloudManager) {
  withCloud = false;
  Farm(2, 0);
  OpenShop();
  // Long enough for two periodic saves to come due with no manager to take them.
  Wait(2.5);
  EXPECT_EQ(Screen(), static_cast<int>(SceneId::Click));
}

TEST_F(ClickTest, SnowOnlyInWinter) {
  // Just the exact text "true" shows the snow; "false" and an empty value both hide it.
  for (const char* winter : {"true", "false", ""}) {
    SCOPED_TRACE(winter);
    store.SetString("isWinter", winter);
    Farm(2, 0);
    OpenShop();
    EXPECT_EQ(Shown("snow"), std::string(winter) == "true");
  }
}

TEST_F(ClickTest, APurchaseJustBeforeLeavingIsStored) {
  Farm(2, 10);
  OpenShop();
  // Press runs no frame, so the purchase and the scene change are both pending when the single
  // frame below runs. The bought step must reach the store although the shop is already being
  // left.
  ASSERT_EQ(engine->Press(Object("UpClick1Button")).ToString(), "OK");
  ASSERT_EQ(engine->Press(Object("ToMenuButton")).ToString(), "OK");
  Frames(1);
  EXPECT_EQ(Screen(), static_cast<int>(SceneId::MainMenu));
  EXPECT_EQ(I("up1Click"), 1);
  EXPECT_EQ(F("pigsPerClick"), 1);
}

}  // namespace
}  // namespace hv::testing
