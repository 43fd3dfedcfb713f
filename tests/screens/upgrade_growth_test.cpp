#include "screens/shops/upgrade_growth.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace hv::testing {
namespace {

// The shortest text that reads back as the same float: equal texts mean equal bits.
std::string Shortest(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Six significant digits, as the game's amounts are quoted.
std::string SixDigits(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
  return std::string(text, end);
}

const char* ShopName(const ShopConstants& shop) { return &shop == &kPerClickShop ? "per-tap" : "passive"; }

// A shop screen at `lvl` after its start: bonuses computed, upgrades normalised.
ShopState FreshShop(const ShopConstants& shop, int32_t lvl, float pigs) {
  ShopState state;
  state.lvl = lvl;
  state.pigs = pigs;
  state.bonuses = LevelBonusesFor(shop, lvl);
  return Normalise(shop, state);
}

// Field by field, bit for bit (NaN equals NaN).
void ExpectSameState(const ShopState& actual, const ShopState& expected) {
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  EXPECT_EQ(actual.lvl, expected.lvl);
  EXPECT_EQ(bits(actual.pigs), bits(expected.pigs));
  EXPECT_EQ(bits(actual.maxSpentMoney), bits(expected.maxSpentMoney));
  EXPECT_EQ(bits(actual.income), bits(expected.income));
  EXPECT_EQ(bits(actual.bonuses.cost), bits(expected.bonuses.cost));
  EXPECT_EQ(bits(actual.bonuses.profit), bits(expected.bonuses.profit));
  EXPECT_EQ(actual.isMax, expected.isMax);
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    SCOPED_TRACE("upgrade " + std::to_string(i + 1));
    EXPECT_EQ(actual.upgrades[i].count, expected.upgrades[i].count);
    EXPECT_EQ(bits(actual.upgrades[i].cost), bits(expected.upgrades[i].cost));
    EXPECT_EQ(bits(actual.upgrades[i].profit), bits(expected.upgrades[i].profit));
  }
}

// Upgrade 4's first yield is the level bonus times the float next below 21200: 21200 itself would
// give 50.880001 at level 2.
TEST(ShopConstantsTest, FourthFirstYieldUsesTheFloatBelow21200) {
  const float below21200 = std::nextafter(21200.0f, 0.0f);
  for (const ShopConstants* shop : {&kPerClickShop, &kPassiveShop}) {
    for (int32_t lvl : {2, 10, 100}) {
      SCOPED_TRACE(std::string(ShopName(*shop)) + " level " + std::to_string(lvl));
      const PurchaseResult r = Buy(*shop, FreshShop(*shop, lvl, 1e9f), 4);
      ASSERT_TRUE(r.bought);
      const float bonus = LevelBonusesFor(*shop, lvl).profit;
      EXPECT_EQ(r.state.upgrades[3].profit, bonus * below21200);
      if (lvl == 2) {
        EXPECT_EQ(Shortest(r.state.upgrades[3].profit), "50.879997");
      }
    }
  }
}

TEST(LevelBonusesTest, PerLevelAndShop) {
  struct Row {
    const ShopConstants* shop;
    int32_t lvl;
    const char* cost;       // bit-exact
    const char* costSix;    // as quoted, six digits
    const char* profitSix;  // as quoted, six digits
  };
  const Row rows[] = {
      {&kPerClickShop, 2, "0.16044", "0.16044", "0.0024"},
      {&kPerClickShop, 5, "0.40275002", "0.40275", "0.006"},
      {&kPerClickShop, 10, "0.811", "0.811", "0.012"},
      {&kPerClickShop, 100, "9.099999", "9.1", "0.12"},
      {&kPassiveShop, 2, "0.1604", "0.1604", "0.0024"},
      {&kPassiveShop, 5, "0.4025", "0.4025", "0.006"},
      {&kPassiveShop, 10, "0.81", "0.81", "0.012"},
      {&kPassiveShop, 100, "9", "9", "0.12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ShopName(*row.shop)) + " level " + std::to_string(row.lvl));
    const LevelBonuses bonuses = LevelBonusesFor(*row.shop, row.lvl);
    EXPECT_EQ(Shortest(bonuses.cost), row.cost);
    EXPECT_EQ(SixDigits(bonuses.cost), row.costSix);
    EXPECT_EQ(SixDigits(bonuses.profit), row.profitSix);
  }
}

TEST(GrowthBracketTest, ByCountBeforeThePurchase) {
  struct Row {
    int32_t count;
    int bracket;
  };
  const Row rows[] = {{-1, 0}, {0, 0}, {1, 1}, {10, 1}, {11, 2}, {30, 2}, {31, 3}, {49, 3}, {50, 0}, {51, 0}};
  for (const Row& row : rows) EXPECT_EQ(GrowthBracket(row.count), row.bracket) << "count " << row.count;

  EXPECT_EQ(GrowthStepNumber(1, 1), 1);
  EXPECT_EQ(GrowthStepNumber(1, 49), 3);
  EXPECT_EQ(GrowthStepNumber(2, 10), 4);
  EXPECT_EQ(GrowthStepNumber(4, 30), 11);
  EXPECT_EQ(GrowthStepNumber(5, 49), 15);
  EXPECT_EQ(GrowthStepNumber(5, 50), 0);
  EXPECT_EQ(GrowthStepNumber(0, 5), 0);
  EXPECT_EQ(GrowthStepNumber(6, 5), 0);
}

// A purchase at a bracket's edge uses that bracket's factors and adds exactly one to the count.
TEST(GrowthStepTest, PurchaseAtEachBracketEdge) {
  struct Row {
    const ShopConstants* shop;
    int number;
    int32_t count;
    float profitFactor;
    float costFactor;
  };
  const Row rows[] = {
      {&kPerClickShop, 1, 1, 1.08f, 1.21f},   {&kPerClickShop, 1, 10, 1.08f, 1.21f},
      {&kPerClickShop, 1, 11, 1.02f, 1.031f}, {&kPerClickShop, 1, 30, 1.02f, 1.031f},
      {&kPerClickShop, 1, 31, 1.01f, 1.041f}, {&kPerClickShop, 1, 49, 1.01f, 1.041f},
      {&kPerClickShop, 3, 10, 1.05f, 1.041f}, {&kPerClickShop, 5, 11, 1.02f, 1.031f},
      {&kPassiveShop, 1, 10, 1.08f, 1.2f},    {&kPassiveShop, 1, 30, 1.02f, 1.03f},
      {&kPassiveShop, 2, 1, 1.05f, 1.04f},    {&kPassiveShop, 4, 30, 1.02f, 1.03f},
      {&kPassiveShop, 5, 49, 1.01f, 1.04f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ShopName(*row.shop)) + " upgrade " + std::to_string(row.number) + " at " +
                 std::to_string(row.count));
    ShopState state = FreshShop(*row.shop, 3, 1000.0f);
    state.maxSpentMoney = 50.0f;
    state.upgrades[row.number - 1] = {row.count, 100.0f, 10.0f};
    const PurchaseResult r = Buy(*row.shop, state, row.number);
    const Upgrade& bought = r.state.upgrades[row.number - 1];
    EXPECT_TRUE(r.bought);
    EXPECT_EQ(bought.count, row.count + 1);
    EXPECT_EQ(bought.cost, 100.0f * row.costFactor);
    EXPECT_EQ(bought.profit, 10.0f * row.profitFactor);
    EXPECT_EQ(r.state.pigs, 900.0f);  // the price before it grew
    EXPECT_EQ(r.state.maxSpentMoney, 150.0f);
  }
}

TEST(NormaliseTest, FreshLevelTwoPrices) {
  struct Row {
    const ShopConstants* shop;
    const char* cost[3];  // upgrades 1 to 3, six digits
  };
  const Row rows[] = {{&kPerClickShop, {"8.90442", "71.2354", "534.265"}},
                      {&kPassiveShop, {"8.9022", "71.2176", "534.132"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(ShopName(*row.shop));
    const ShopState state = FreshShop(*row.shop, 2, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SixDigits(state.upgrades[i].cost), row.cost[i]);
    for (const Upgrade& upgrade : state.upgrades) EXPECT_EQ(upgrade.profit, 0.0f);
    EXPECT_EQ(state.isMax, 0);
  }
  EXPECT_EQ(Shortest(FreshShop(kPerClickShop, 2, 0.0f).upgrades[0].cost), "8.90442");
}

TEST(NormaliseTest, RepricesOnlyUnboughtUpgradesAndSumsTheTapIncomeLeftToRight) {
  ShopState state = FreshShop(kPerClickShop, 2, 0.0f);
  // Left over from the previous level: the level-up zeroed the counts, not prices and yields.
  state.upgrades[0] = {0, 999.0f, 5.0f};
  state.upgrades[1] = {3, 77.0f, 16777216.0f};
  state.upgrades[2] = {1, 88.0f, 1.0f};
  state.upgrades[3] = {1, 99.0f, 1.0f};
  state.income = 123.0f;  // a stale stored pigsPerClick
  const ShopState normal = Normalise(kPerClickShop, state);
  EXPECT_EQ(Shortest(normal.upgrades[0].cost), "8.90442");
  EXPECT_EQ(normal.upgrades[0].profit, 0.0f);
  EXPECT_EQ(normal.upgrades[1].cost, 77.0f);
  // 2^24 + 1 + 1 in 32-bit floats, from the left, stays 2^24 (from the right it would be 2^24 + 2).
  EXPECT_EQ(normal.income, 16777216.0f);

  // The passive shop leaves moneyTime alone until all five are finished.
  ShopState passive = FreshShop(kPassiveShop, 2, 0.0f);
  passive.income = 7.5f;
  EXPECT_EQ(Normalise(kPassiveShop, passive).income, 7.5f);
}

TEST(BuyTest, FirstPurchaseOfTapUpgradeOneAtLevelTwo) {
  const PurchaseResult r = Buy(kPerClickShop, FreshShop(kPerClickShop, 2, 10.0f), 1);
  ASSERT_TRUE(r.bought);
  EXPECT_EQ(SixDigits(r.state.pigs), "1.09558");
  EXPECT_EQ(r.state.upgrades[0].count, 1);
  EXPECT_EQ(r.state.upgrades[0].profit, 1.0f);
  EXPECT_EQ(SixDigits(r.state.upgrades[0].cost), "9.61677");
  EXPECT_EQ(Shortest(r.state.maxSpentMoney), "8.90442");
  EXPECT_EQ(r.state.income, 1.0f);  // pigsPerClick follows at once
}

TEST(BuyTest, FirstPurchaseOfUpgradeFourAtLevelTwo) {
  for (const ShopConstants* shop : {&kPerClickShop, &kPassiveShop}) {
    SCOPED_TRACE(ShopName(*shop));
    const PurchaseResult r = Buy(*shop, FreshShop(*shop, 2, 1e6f), 4);
    EXPECT_EQ(Shortest(r.state.upgrades[3].profit), "50.879997");
  }
}

TEST(BuyTest, FirstProfitOfUpgradeOneByLevel) {
  struct Row {
    const ShopConstants* shop;
    int32_t lvl;
    const char* profit;  // bit-exact
    const char* six;     // as quoted
  };
  const Row rows[] = {
      {&kPerClickShop, 4, "1", "1"},
      {&kPerClickShop, 5, "0.327", "0.327"},
      {&kPerClickShop, 6, "0.39240003", "0.3924"},
      {&kPerClickShop, 7, "0.45780003", "0.4578"},
      {&kPerClickShop, 15, "0.98099995", "0.981"},
      {&kPerClickShop, 16, "1.0464", "1.0464"},
      {&kPassiveShop, 4, "1", "1"},
      {&kPassiveShop, 5, "0.327", "0.327"},
      {&kPassiveShop, 15, "0.98100007", "0.981"},
      {&kPassiveShop, 16, "1.0464001", "1.0464"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ShopName(*row.shop)) + " level " + std::to_string(row.lvl));
    const PurchaseResult r = Buy(*row.shop, FreshShop(*row.shop, row.lvl, 1e6f), 1);
    EXPECT_EQ(Shortest(r.state.upgrades[0].profit), row.profit);
    EXPECT_EQ(SixDigits(r.state.upgrades[0].profit), row.six);
  }
}

TEST(BuyTest, FiftyPurchasesInARowAtLevelTwo) {
  struct Row {
    const ShopConstants* shop;
    int number;
    const char* lastPaid;  // bit-exact, then six digits as quoted (empty: not quoted)
    const char* lastPaidSix;
    const char* costAfter;
    const char* costAfterSix;
    const char* profit;
    const char* profitSix;
  };
  const Row rows[] = {
      {&kPerClickShop, 1, "245.56702", "245.567", "255.63527", "255.635", "3.8756723", "3.87567"},
      {&kPassiveShop, 1, "217.81001", "217.810", "226.5224", "226.522", "3.8756723", "3.87567"},
      {&kPerClickShop, 5, "104358.99", "", "108637.71", "", "708.818", "708.818"},
      {&kPassiveShop, 5, "99321.195", "", "103294.04", "", "708.818", "708.818"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(ShopName(*row.shop)) + " upgrade " + std::to_string(row.number));
    ShopState state = FreshShop(*row.shop, 2, 1e9f);
    float lastPaid = 0;
    for (int i = 0; i < kMaxPurchases; ++i) {
      lastPaid = state.upgrades[row.number - 1].cost;
      const PurchaseResult r = Buy(*row.shop, state, row.number);
      ASSERT_TRUE(r.bought) << "purchase " << i + 1;
      state = r.state;
    }
    const Upgrade& upgrade = state.upgrades[row.number - 1];
    EXPECT_EQ(upgrade.count, kMaxPurchases);
    EXPECT_EQ(Shortest(lastPaid), row.lastPaid);
    EXPECT_EQ(Shortest(upgrade.cost), row.costAfter);
    EXPECT_EQ(Shortest(upgrade.profit), row.profit);
    // Six digits, trailing zeros kept as quoted ("217.810").
    auto quoted = [](float f) {
      char text[32];
      std::snprintf(text, sizeof text, "%#.6g", static_cast<double>(f));
      return std::string(text);
    };
    if (*row.lastPaidSix) {
      EXPECT_EQ(quoted(lastPaid), row.lastPaidSix);
    }
    if (*row.costAfterSix) {
      EXPECT_EQ(quoted(upgrade.cost), row.costAfterSix);
    }
    EXPECT_EQ(quoted(upgrade.profit), row.profitSix);

    // A finished upgrade is not bought again, however rich the player.
    const PurchaseResult again = Buy(*row.shop, state, row.number);
    EXPECT_FALSE(again.bought);
    ExpectSameState(again.state, state);
  }
}

class UnpaidPurchaseTest : public ::testing::Test {
 protected:
  // Level 2, upgrade 2 bought twice, the rest fresh.
  void SetUp() override {
    state_ = FreshShop(kPerClickShop, 2, 500.0f);
    state_.maxSpentMoney = 40.0f;
    state_.upgrades[1] = {2, 80.0f, 2.0f};
    state_ = Normalise(kPerClickShop, state_);
  }
  void ExpectNothingBought(const ShopState& state, int number) {
    const PurchaseResult r = Buy(kPerClickShop, state, number);
    EXPECT_FALSE(r.bought);
    ExpectSameState(r.state, state);
  }
  ShopState state_;
};

TEST_F(UnpaidPurchaseTest, TooFewPigCoins) {
  state_.pigs = std::nextafter(80.0f, 0.0f);
  ExpectNothingBought(state_, 2);
}

TEST_F(UnpaidPurchaseTest, NotANumberOnEitherSide) {
  ShopState pigsNaN = state_;
  pigsNaN.pigs = std::numeric_limits<float>::quiet_NaN();
  ExpectNothingBought(pigsNaN, 2);
  ShopState costNaN = state_;
  costNaN.upgrades[1].cost = std::numeric_limits<float>::quiet_NaN();
  ExpectNothingBought(costNaN, 2);
}

TEST_F(UnpaidPurchaseTest, CountOutsideZeroToFortyNine) {
  for (int32_t count : {50, 51, -1}) {
    SCOPED_TRACE(count);
    ShopState state = state_;
    state.upgrades[1].count = count;
    ExpectNothingBought(state, 2);
  }
}

TEST_F(UnpaidPurchaseTest, NoSuchUpgrade) {
  ExpectNothingBought(state_, 0);
  ExpectNothingBought(state_, 6);
}

TEST_F(UnpaidPurchaseTest, ExactBalanceBuysAndLeavesZero) {
  state_.pigs = 80.0f;
  const PurchaseResult r = Buy(kPerClickShop, state_, 2);
  EXPECT_TRUE(r.bought);
  EXPECT_EQ(r.state.pigs, 0.0f);
  EXPECT_EQ(r.state.upgrades[1].count, 3);
}

TEST(AllAtMaxTest, TheLastPurchaseSetsTheFlagAndTheIncomeStep) {
  for (const ShopConstants* shop : {&kPerClickShop, &kPassiveShop}) {
    SCOPED_TRACE(ShopName(*shop));
    ShopState state = FreshShop(*shop, 2, 1e6f);
    for (Upgrade& upgrade : state.upgrades) upgrade = {kMaxPurchases, 1000.0f, 2.0f};
    state.upgrades[2].count = 49;
    state.income = 7.5f;
    state = Normalise(*shop, state);
    ASSERT_EQ(state.isMax, 0);

    const PurchaseResult r = Buy(*shop, state, 3);
    ASSERT_TRUE(r.bought);
    EXPECT_EQ(r.state.isMax, 1);
    // Per-tap: pigsPerClick is 2 + 2 + 2.02 + 2 + 2. Passive: moneyTime is 0 until the next tick.
    EXPECT_EQ(r.state.income, shop == &kPerClickShop ? 10.02f : 0.0f);

    // Only the level-up lowers the flag: a new level's fresh counts leave it at 1 on this screen.
    ShopState next = r.state;
    for (Upgrade& upgrade : next.upgrades) upgrade.count = 0;
    EXPECT_EQ(Normalise(*shop, next).isMax, 1);
  }
}

TEST(LevelOneTest, SetUpByStoredCountOfUpgradeFive) {
  struct Row {
    int32_t stored;
    int32_t count5;
    float profit5;
  };
  const Row rows[] = {{0, 49, 0.0f}, {49, 49, 0.0f}, {50, 50, 10.0f}, {-3, 49, 0.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    ShopState stale;  // whatever the controller held: the set-up replaces every upgrade
    stale.lvl = 0;
    stale.pigs = 100.0f;
    stale.maxSpentMoney = 12.0f;
    for (Upgrade& upgrade : stale.upgrades) upgrade = {7, 55.0f, 3.0f};
    const ShopState state = LevelOneSetUp(stale, row.stored);
    EXPECT_EQ(state.lvl, 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(state.upgrades[i].count, kMaxPurchases);
      EXPECT_EQ(state.upgrades[i].cost, 0.0f);
      EXPECT_EQ(state.upgrades[i].profit, 0.0f);
    }
    EXPECT_EQ(state.upgrades[4].count, row.count5);
    EXPECT_EQ(state.upgrades[4].cost, 100.0f);
    EXPECT_EQ(state.upgrades[4].profit, row.profit5);
    EXPECT_EQ(state.pigs, 100.0f);
    EXPECT_EQ(state.maxSpentMoney, 12.0f);
  }
}

TEST(LevelOneTest, OnlyTheLastPurchaseOfUpgradeFive) {
  for (const ShopConstants* shop : {&kPerClickShop, &kPassiveShop}) {
    SCOPED_TRACE(ShopName(*shop));
    ShopState start;
    start.pigs = 100.0f;
    start.maxSpentMoney = 12.0f;
    start.income = 3.0f;
    start = Normalise(*shop, LevelOneSetUp(start, 0));
    ASSERT_EQ(start.isMax, 0);

    // Upgrades 1 to 4 are priced 0 and finished; nothing but upgrade 5 sells at level 1.
    for (int number = 1; number <= 4; ++number) EXPECT_FALSE(Buy(*shop, start, number).bought);
    ShopState poor = start;
    poor.pigs = 99.99f;
    EXPECT_FALSE(Buy(*shop, poor, 5).bought);

    const PurchaseResult r = Buy(*shop, start, 5);
    ASSERT_TRUE(r.bought);
    EXPECT_EQ(r.state.pigs, 0.0f);
    EXPECT_EQ(r.state.upgrades[4].count, kMaxPurchases);
    EXPECT_EQ(r.state.upgrades[4].profit, 10.0f);
    EXPECT_EQ(r.state.upgrades[4].cost, 100.0f);
    EXPECT_EQ(r.state.maxSpentMoney, 12.0f);  // not counted as money spent
    EXPECT_EQ(r.state.isMax, 1);
    EXPECT_EQ(r.state.income, shop == &kPerClickShop ? 10.0f : 0.0f);
    EXPECT_EQ(r.state.bonuses.cost, 0.0f);

    ShopState rich = r.state;
    rich.pigs = 1e6f;
    const PurchaseResult again = Buy(*shop, rich, 5);
    EXPECT_FALSE(again.bought);
    ExpectSameState(again.state, rich);
  }
}

}  // namespace
}  // namespace hv::testing
