// The passive shop played through its buttons and labels: purchases and their growth, how they reach
// the passive income, the level-1 state, texts, the per-frame write and the timing routines it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/shops/upgrade_shop.h"
#include "shop_fixture.h"

namespace hv::testing {
namespace {

const std::string kEnProfit = "Profit:" + std::string(5, ' ') + "+";
const std::string kEnCost = "Cost:" + std::string(8, ' ');
const std::string kEnMax = "Cost:" + std::string(9, ' ') + "MAX";

class TimeTest : public ShopTest {
 protected:
  void Upgrade(int n, int count, float cost, float profit) { StoreUpgrade("Time", n, count, cost, profit); }
  void OpenShop() { Open(SceneId::Time); }
  // Lets at least one 0.1 s tick pass.
  void Tick() { Wait(0.2); }
};

TEST_F(TimeTest, FreshLevelPricesFromTheBonusAndTheFirstTickClearsTheOldIncome) {
  Farm(2, 0);
  for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 9999, 77);
  store.SetFloat("moneyTime", 385);
  store.SetInt("premium", 0);  // no offline step
  OpenShop();
  EXPECT_EQ(Sig6(F("costTime1")), "8.9022");
  EXPECT_EQ(Sig6(F("costTime2")), "71.2176");
  EXPECT_EQ(Sig6(F("costTime3")), "534.132");
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(F(Key("profitTime", n)), 0) << n;
  EXPECT_EQ(F("moneyTime"), 385);  // until the first tick derives it from the yields
  Tick();
  EXPECT_EQ(F("moneyTime"), 0);
}

TEST_F(TimeTest, BoughtIncomePaysFromTheNextTick) {
  struct Case {
    float premiumTime;
    float perTick;
    std::string label;
  };
  for (const Case& c : {Case{0, 0.1f, kEnProfit + "1/s"}, Case{500, 0.2f, kEnProfit + "2/s"}}) {
    SCOPED_TRACE("premium time " + std::to_string(c.premiumTime));
    Farm(2, 10);
    store.SetFloat("premiumTime", c.premiumTime);
    store.SetFloat("moneyTime", 0);
    store.SetInt("premium", 0);
    for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 0, 0);
    OpenShop();
    Tap("UpTime1Button");
    EXPECT_EQ(F("profitTime1"), 1);
    EXPECT_EQ(Text("profitTime1Text"), c.label);
    Tick();
    EXPECT_EQ(F("moneyTime"), 1);
    const float pigs = F("pigs");
    const float ticks = F("rewardedVideoTimer");
    Wait(1);
    EXPECT_NEAR(F("pigs") - pigs, (F("rewardedVideoTimer") - ticks) * c.perTick, 1e-5);
    EXPECT_GE(F("rewardedVideoTimer") - ticks, 9);
  }
}

TEST_F(TimeTest, FirstPurchasesAtLevelTwo) {
  Farm(2, 1e6f);
  OpenShop();
  Tap("UpTime1Button");
  Tap("UpTime2Button");
  Tap("UpTime4Button");
  EXPECT_EQ(F("profitTime1"), 1);
  const float bonus = Shop<UpgradeShop>().lvlBonusCost;
  EXPECT_EQ(F("costTime1"), bonus * 55.5f * 1.08f);
  // The first-purchase multiplier of upgrades 2 to 5 is 1.03 here, 1.033 in the per-tap shop.
  EXPECT_EQ(F("costTime2"), bonus * 444.0f * 1.03f);
  EXPECT_EQ(F("profitTime4"), 50.879997f);
}

TEST_F(TimeTest, TheLastFiftiethSetsTheFlagAndTheIncomeComesBackAtTheNextTick) {
  Farm(2, 10);
  Upgrade(1, 50, 1, 1);
  Upgrade(2, 50, 1, 2);
  Upgrade(3, 50, 1, 3);
  Upgrade(4, 50, 1, 4);
  Upgrade(5, 49, 10, 5);
  store.SetInt("lvlTimeIsMax", 1);  // never read: the flag starts at 0
  OpenShop();
  EXPECT_EQ(I("lvlTimeIsMax"), 0);
  Tap("UpTime5Button");
  EXPECT_EQ(I("lvlTimeIsMax"), 1);
  EXPECT_EQ(F("moneyTime"), 0);
  Tick();
  EXPECT_EQ(F("moneyTime"), 1.0f + 2.0f + 3.0f + 4.0f + 5.0f * 1.01f);
}

// The farm earns what the shop stored last: leaving within a tick of a purchase must not leave it the
// income of before the purchase, nor the 0 of the purchase that finished the shop.
TEST_F(TimeTest, LeavingBeforeTheNextTickStoresTheIncomeOfThePurchase) {
  struct Case {
    const char* what;
    int lastCount5;  // upgrade 5's count before the purchase; 1 to 4 are finished or fresh
    bool othersFinished;
    float income;
  };
  const Case cases[] = {
      {"the purchase that finishes the shop", 49, true, 1.0f + 1.0f + 1.0f + 1.0f + 5.0f * 1.01f},
      {"a purchase of the fresh level", 0, false, 0},
      {"a purchase in the middle of the level", 20, false, 5.0f * 1.02f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Farm(2, 1e6f);
    store.SetFloat("moneyTime", 7);
    for (int n = 1; n <= 4; ++n) Upgrade(n, c.othersFinished ? 50 : 0, 1, 1);
    Upgrade(5, c.lastCount5, 10, 5);
    OpenShop();
    Tick();
    ASSERT_EQ(engine->Press(Object("UpTime5Button")).ToString(), "OK");
    ASSERT_EQ(engine->Press(Object("ToMenuButton")).ToString(), "OK");
    Frames(1);
    EXPECT_EQ(Screen(), static_cast<int>(SceneId::MainMenu));
    EXPECT_EQ(I("up5Time"), c.lastCount5 + 1);
    const float expected = c.lastCount5 == 0 ? F("profitTime5") : c.income;
    EXPECT_NE(expected, 0);
    EXPECT_EQ(F("moneyTime"), expected);
  }
}

TEST_F(TimeTest, LeavingLevelOneKeepsItsIncome) {
  // No tick runs at level 1: the level-1 purchase leaves the passive income at 0, as on this screen.
  Farm(1, 150);
  store.SetFloat("moneyTime", 7);
  OpenShop();
  Tap("ToMenuButton");
  EXPECT_EQ(F("moneyTime"), 7);
  Farm(1, 150);
  OpenShop();
  Tap("UpTime5Button");
  Tap("ToMenuButton");
  EXPECT_EQ(F("moneyTime"), 0);
}

TEST_F(TimeTest, LevelOneStateAndPurchase) {
  Farm(1, 150);
  store.SetFloat("moneyTime", 7);
  store.SetFloat("maxSpentMoney", 5);
  store.SetInt("premium", 2);
  store.SetFloat("premiumTime", 1000);
  AwayFor(3600);
  OpenShop();
  EXPECT_TRUE(Shown("ToClickButton"));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(Text(Key("costTime", n, "Text")), kEnMax);
    EXPECT_EQ(Text(Key("lvlTime", n, "Text")), "lvl: 50");
  }
  EXPECT_EQ(Text("lvlTime5Text"), "lvl: 49");
  EXPECT_EQ(Text("costTime5Text"), kEnCost + "100");
  EXPECT_EQ(Text("profitTime5Text"), kEnProfit + "0/s");
  EXPECT_EQ(F("pigs"), 150);  // no offline step at level 1
  Wait(1);
  EXPECT_EQ(F("moneyTime"), 7);  // and no tick
  EXPECT_EQ(F("premiumTime"), 1000);

  Tap("UpTime5Button");
  EXPECT_EQ(F("pigs"), 50);
  EXPECT_EQ(I("up5Time"), 50);
  EXPECT_EQ(I("lvlTimeIsMax"), 1);
  EXPECT_EQ(F("maxSpentMoney"), 5);
  EXPECT_EQ(F("moneyTime"), 0);
  // Premium is not shown on the yields at level 1.
  EXPECT_EQ(Text("profitTime5Text"), kEnProfit + "10/s");
  for (int n = 1; n <= 5; ++n) Tap(Key("UpTime", n, "Button"));
  EXPECT_EQ(F("pigs"), 50);
  Wait(1);
  EXPECT_EQ(F("moneyTime"), 0);
  EXPECT_EQ(F("pigs"), 50);
}

TEST_F(TimeTest, YieldBelowHalfShowsOnlyThePrefixAndSuffixWithoutPremium) {
  Farm(6, 1000);
  OpenShop();
  Tap("UpTime1Button");
  EXPECT_EQ(Sig6(F("profitTime1")), "0.3924");
  EXPECT_EQ(Text("profitTime1Text"), kEnProfit + "/s");
  store.SetFloat("premiumTime", 1000);
  OpenShop();
  EXPECT_EQ(Text("profitTime1Text"), kEnProfit + "1/s");
}

TEST_F(TimeTest, OfflineEarningsUseTheStoredIncomeAndFactor) {
  struct Case {
    const char* what;
    int storedPremium;
    float premiumTime;
    int away;
    float credit;
    float premiumTimeChange;
    float videoTimerChange;
  };
  const Case cases[] = {
      {"a second over 4 h", 1, 0, 14401, 28800, 0, 144010},
      {"over 24 h with premium", 2, 1e7f, 90000, 172800, -900000, 900000},
      {"no stored factor", 0, 0, 100, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Farm(2, 1000);
    store.SetInt("premium", c.storedPremium);
    store.SetFloat("premiumTime", c.premiumTime);
    store.SetFloat("moneyTime", 2);  // the stored income, though the yields are 0
    store.SetFloat("maxProfit", 1000);
    store.SetFloat("rewardedVideoTimer", 0);
    for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 0, 0);
    clock.Set(MakeLocalDateTime(2026, 12, 23, 10, 0, 0));
    AwayFor(c.away);
    OpenShop();
    EXPECT_EQ(F("pigs"), 1000 + c.credit);
    EXPECT_EQ(F("maxProfit"), 1000 + c.credit);
    EXPECT_EQ(F("premiumTime"), c.premiumTime + c.premiumTimeChange);
    EXPECT_EQ(F("rewardedVideoTimer"), c.videoTimerChange);
  }
}

TEST_F(TimeTest, PauseStoresTheTime) {
  Farm(2, 0);
  OpenShop();
  clock.Advance(500);
  engine->SetPaused(true);
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
}

TEST_F(TimeTest, CloudSaveEverySecondAndSnowInWinter) {
  store.SetString("isWinter", "true");
  Farm(2, 0);
  OpenShop();
  EXPECT_TRUE(Shown("snow"));
  Wait(2.5);
  EXPECT_EQ(cloudSaves, 2);
}

}  // namespace
}  // namespace hv::testing
