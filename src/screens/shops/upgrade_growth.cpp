#include "screens/shops/upgrade_growth.h"

#include <cfloat>

namespace hv {

// Float expressions must be evaluated in float itself, never in a wider type.
static_assert(FLT_EVAL_METHOD == 0, "32-bit float steps need float evaluation");

namespace {

constexpr int32_t kLastFixedFirstProfitLevel = 4;  // upgrade 1 first yields 1 up to this level
constexpr float kFixedFirstProfit = 1.0f;
constexpr float kProfitBonusBase = 0.0012f;
constexpr float kCostBonusBase = 0.08f;

bool ValidNumber(int number) { return number >= 1 && number <= kUpgradesPerShop; }

}  // namespace

LevelBonuses LevelBonusesFor(const ShopConstants& shop, int32_t lvl) {
  const float level = static_cast<float>(lvl);
  // lvlBonusCost := (L x slope + 0.08) x L
  const float costSlope = level * shop.priceBonusSlope;
  const float costRate = costSlope + kCostBonusBase;
  const float cost = costRate * level;
  // lvlBonusProfit := (0.0012 - L x slope) x L
  const float profitSlope = level * shop.profitBonusSlope;
  const float profitRate = kProfitBonusBase - profitSlope;
  const float profit = profitRate * level;
  return {cost, profit};
}

int GrowthBracket(int32_t count) {
  if (count >= 1 && count <= 10) return 1;
  if (count >= 11 && count <= 30) return 2;
  if (count >= 31 && count < kMaxPurchases) return 3;
  return 0;
}

int GrowthStepNumber(int number, int32_t count) {
  const int bracket = GrowthBracket(count);
  if (!ValidNumber(number) || bracket == 0) return 0;
  return 3 * (number - 1) + bracket;
}

float FirstProfit(const ShopConstants& shop, int number, int32_t lvl, float lvlBonusProfit) {
  if (!ValidNumber(number)) return 0;
  if (number == 1 && lvl <= kLastFixedFirstProfitLevel) return kFixedFirstProfit;
  const float profit = lvlBonusProfit * shop.firstProfitFactors[number - 1];
  return profit;
}

float SumOfProfits(const Upgrades& upgrades) {
  float sum = upgrades[0].profit;
  for (int i = 1; i < kUpgradesPerShop; ++i) {
    const float next = sum + upgrades[i].profit;
    sum = next;
  }
  return sum;
}

bool AllAtMax(const Upgrades& upgrades) {
  for (const Upgrade& upgrade : upgrades) {
    if (upgrade.count != kMaxPurchases) return false;
  }
  return true;
}

ShopState Normalise(const ShopConstants& shop, ShopState state) {
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    Upgrade& upgrade = state.upgrades[i];
    if (upgrade.count != 0) continue;
    upgrade.profit = 0;
    const float cost = state.bonuses.cost * shop.baseCostFactors[i];
    upgrade.cost = cost;
  }
  const bool allAtMax = AllAtMax(state.upgrades);
  if (allAtMax) state.isMax = 1;  // stays 1: only the level-up lowers the stored flag
  switch (shop.incomeStep) {
    case IncomeStep::kSumOfProfits:
      state.income = SumOfProfits(state.upgrades);
      break;
    case IncomeStep::kZeroWhenAllMax:
      if (allAtMax) state.income = 0;
      break;
  }
  return state;
}

PurchaseResult Buy(const ShopConstants& shop, ShopState state, int number) {
  bool bought = false;
  // The comparison is false when either side is NaN; an equal balance buys.
  if (ValidNumber(number) && state.pigs >= state.upgrades[number - 1].cost) {
    Upgrade& upgrade = state.upgrades[number - 1];
    const float paid = upgrade.cost;  // what is taken is always the price before it grows
    if (state.lvl < 2) {
      // Level 1 sells only the last purchase of upgrade 5, and it does not count as money spent.
      if (number == kUpgradesPerShop && upgrade.count == kLevelOneCounts[kUpgradesPerShop - 1]) {
        const float pigs = state.pigs - paid;
        state.pigs = pigs;
        upgrade.count = kMaxPurchases;
        upgrade.profit = kLevelOneProfit5;
        bought = true;
      }
    } else if (upgrade.count == 0) {
      const float pigs = state.pigs - paid;
      const float spent = state.maxSpentMoney + paid;
      state.pigs = pigs;
      state.maxSpentMoney = spent;
      upgrade.count = 1;
      // The first purchase replaces the profit (0 before) rather than growing it.
      upgrade.profit = FirstProfit(shop, number, state.lvl, state.bonuses.profit);
      const float cost = paid * shop.firstCostMultipliers[number - 1];
      upgrade.cost = cost;
      bought = true;
    } else if (const int step = GrowthStepNumber(number, upgrade.count); step != 0) {
      const GrowthStep& growth = shop.growthSteps[step - 1];
      const float pigs = state.pigs - paid;
      const float spent = state.maxSpentMoney + paid;
      const float cost = paid * growth.cost;
      const float profit = upgrade.profit * growth.profit;
      state.pigs = pigs;
      state.maxSpentMoney = spent;
      upgrade.cost = cost;
      upgrade.profit = profit;
      upgrade.count += 1;
      bought = true;
    }
  }
  return {Normalise(shop, state), bought};
}

ShopState LevelOneSetUp(ShopState state, int32_t storedCount5) {
  state.lvl = 1;
  for (int i = 0; i < kUpgradesPerShop; ++i) state.upgrades[i] = {kLevelOneCounts[i], 0.0f, 0.0f};
  Upgrade& last = state.upgrades[kUpgradesPerShop - 1];
  last.cost = kLevelOneCost5;
  // A shop revisited at level 1 after the level-1 purchase shows upgrade 5 bought.
  if (storedCount5 > last.count) last.count = storedCount5;
  if (storedCount5 == kMaxPurchases) last.profit = kLevelOneProfit5;
  return state;
}

}  // namespace hv
