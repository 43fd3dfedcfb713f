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

TEST_F(TimeTest, PurchaseGrowsByTheBracketOfTheCountBeforeIt) {
  struct Case {
    int upgrade;
    int count;
    float profitFactor;
    float costFactor;
  };
  const Case cases[] = {
      {1, 1, 1.08f, 1.2f},   {1, 10, 1.08f, 1.2f},  {1, 11, 1.02f, 1.03f}, {1, 30, 1.02f, 1.03f},
      {1, 31, 1.01f, 1.04f}, {1, 49, 1.01f, 1.04f}, {2, 10, 1.05f, 1.04f}, {3, 11, 1.02f, 1.03f},
      {4, 30, 1.02f, 1.03f}, {5, 31, 1.01f, 1.04f}, {5, 49, 1.01f, 1.04f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("upgrade " + std::to_string(c.upgrade) + " at count " + std::to_string(c.count));
    Farm(3, 1000);
    store.SetFloat("maxSpentMoney", 0);
    for (int n = 1; n <= 5; ++n) Upgrade(n, 0, 0, 0);
    Upgrade(c.upgrade, c.count, 100, 10);
    OpenShop();
    Tap(Key("UpTime", c.upgrade, "Button"));
    EXPECT_EQ(I(Key("up", c.upgrade, "Time")), c.count + 1);
    EXPECT_EQ(F(Key("costTime", c.upgrade)), 100.0f * c.costFactor);
    EXPECT_EQ(F(Key("profitTime", c.upgrade)), 10.0f * c.profitFactor);
    EXPECT_EQ(F("maxSpentMoney"), 100);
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

TEST_F(TimeTest, FiftyPurchasesOfUpgradeOne) {
  Farm(2, 1e6f);
  store.SetFloat("maxSpentMoney", 0);
  OpenShop();
  for (int i = 0; i < 49; ++i) Tap("UpTime1Button");
  const float lastPrice = F("costTime1");
  Tap("UpTime1Button");
  EXPECT_EQ(Sig6(lastPrice), "217.81");
  EXPECT_EQ(Sig6(F("costTime1")), "226.522");
  EXPECT_EQ(Sig6(F("profitTime1")), "3.87567");
  EXPECT_EQ(I("up1Time"), 50);
  EXPECT_EQ(Text("costTime1Text"), kEnMax);
}

TEST_F(TimeTest, UnpayablePurchaseChangesNothing) {
  Farm(2, 8.9f);
  OpenShop();
  Tap("UpTime1Button");
  EXPECT_EQ(F("pigs"), 8.9f);
  EXPECT_EQ(I("up1Time"), 0);
  EXPECT_EQ(F("maxSpentMoney"), 0);
  EXPECT_EQ(F("profitTime1"), 0);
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

TEST_F(TimeTest, LeavingBeforeTheNextTickStoresNoIncome) {
  Farm(2, 10);
  for (int n = 1; n <= 4; ++n) Upgrade(n, 50, 1, 1);
  Upgrade(5, 49, 10, 5);
  OpenShop();
  Tick();
  std::string why;
  ASSERT_TRUE(engine->Press(Object("UpTime5Button"), &why)) << why;
  ASSERT_TRUE(engine->Press(Object("ToMenuButton"), &why)) << why;
  Frames(1);
  EXPECT_EQ(Screen(), static_cast<int>(SceneId::MainMenu));
  EXPECT_EQ(F("moneyTime"), 0);
  EXPECT_EQ(I("lvlTimeIsMax"), 1);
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

TEST_F(TimeTest, TextsInEachLanguage) {
  struct Case {
    const char* code;
    std::string profit, suffix, cost, max;
    std::vector<std::string> names;
    std::string clickText;
  };
  const Case cases[] = {
      {"ru",
       "Прибыль: +",
       "/c",
       "Стоимость:",
       "Стоимость: MAX",
       {"Экскурсии на ферму", "Рекламная компания", "Проведение забегов свиней", "Ставки на забеги",
        "Киносъёмки на ферме"},
       "Доход за клик"},
      {"en",
       kEnProfit,
       "/s",
       kEnCost,
       kEnMax,
       {"Farm excursions", "Advertising company", "Running pig races", "Race Betting", "Filming on a farm"},
       "Revenue per click"},
      {"ua",
       "Прибуток:" + std::string(5, ' ') + "+",
       "/c",
       "Вартість:" + std::string(4, ' '),
       "Вартість:" + std::string(5, ' ') + "MAX",
       {"Екскурсії на ферму", "Рекламна компанія", "Проведення забігів свиней", "Ставки на забіги",
        "Кінозйомки на фермі"},
       "Дохід за клік"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Farm(2, 0);
    store.SetString("language", c.code);
    Upgrade(1, 50, 10, 4);
    Upgrade(2, 12, 1234, 2);
    OpenShop();
    EXPECT_EQ(Text("costTime1Text"), c.max);
    EXPECT_EQ(Text("profitTime1Text"), c.profit + "4" + c.suffix);
    EXPECT_EQ(Text("costTime2Text"), c.cost + "1.2K");
    EXPECT_EQ(Text("profitTime2Text"), c.profit + "2" + c.suffix);
    EXPECT_EQ(Text("lvlTime2Text"), "lvl: 12");
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(Text(Key("nameUp", n, "Text")), c.names[n - 1]);
    EXPECT_EQ(Text("clickText"), c.clickText);
  }
}

TEST_F(TimeTest, OtherLanguageCodesSetOnlyTheLevelLabels) {
  for (const char* code : {"", "uk", "En"}) {
    SCOPED_TRACE(std::string("code '") + code + "'");
    Farm(2, 0);
    store.SetString("language", code);
    Upgrade(1, 3, 10, 4);
    OpenShop();
    EXPECT_EQ(Text("lvlTime1Text"), "lvl: 3");
    EXPECT_EQ(Text("profitTime1Text"), "Profit:");
    EXPECT_EQ(Text("costTime1Text"), "Cost:");
    EXPECT_EQ(Text("nameUp1Text"), "Farm excursions");
    EXPECT_EQ(Text("clickText"), "Revenue per click");
  }
}

TEST_F(TimeTest, EveryFrameWritesTheShopInItsOrder) {
  Farm(2, 0);
  OpenShop();
  store.writes.clear();
  Frames(1);
  std::vector<std::string> expected = {"LastSession", "rewardedVideoTimer", "maxSpentMoney", "maxProfit",
                                       "pigs",        "moneyPigs",          "moneyTime"};
  for (int n = 1; n <= 5; ++n) {
    expected.push_back(Key("up", n, "Time"));
    expected.push_back(Key("costTime", n));
    expected.push_back(Key("profitTime", n));
  }
  for (const char* key : {"lvlTimeIsMax", "premiumTime", "premium"}) expected.push_back(key);
  EXPECT_EQ(store.writes, expected);
  EXPECT_FALSE(store.HasKey("pigsPerClick"));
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

TEST_F(TimeTest, UnreadableLastSessionMovesNothingAndIsRepaired) {
  Farm(2, 1000);
  store.SetFloat("moneyTime", 2);
  store.SetString("LastSession", "not a date");
  withCloud = false;
  OpenShop();
  EXPECT_EQ(F("pigs"), 1000);
  EXPECT_EQ(F("rewardedVideoTimer"), 0);
  EXPECT_EQ(log.Take().size(), 1u);
  EXPECT_EQ(store.GetString("LastSession"), FormatDateTime(clock.Now()));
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

TEST_F(TimeTest, ButtonsLeadToTheirScreens) {
  struct Case {
    const char* button;
    SceneId screen;
    const char* isOffer;
  };
  for (const Case& c :
       {Case{"ToMenuButton", SceneId::MainMenu, ""}, Case{"ToClickButton", SceneId::Click, ""},
        Case{"MoneyPigsOfferButton", SceneId::Donate, ""},
        Case{"pigsOfferButton", SceneId::Donate, "true"}}) {
    SCOPED_TRACE(c.button);
    store.SetString("isOffer", "");
    Farm(2, 0);
    OpenShop();
    Tap(c.button);
    EXPECT_EQ(Screen(), static_cast<int>(c.screen));
    EXPECT_EQ(store.GetString("isOffer"), c.isOffer);
  }
}

}  // namespace
}  // namespace hv::testing
