#pragma once
// Prices and yields of the upgrade shops: level bonuses, first purchase, fifteen growth steps,
// normalisation, purchases and the fixed state of level 1. Both shops follow the same rules with the
// constants of their ShopConstants (kPerClickShop, kPassiveShop).
//
// Every amount is a 32-bit float and every product, sum and difference is rounded to 32 bits as it is
// formed, in the order written in the .cpp (the build forbids fused or wider steps). Nothing here reads
// or writes the store: the controllers copy their fields into a ShopState, call, and copy back.
//
// Saved keys of the per-tap shop -> ShopState: up1Click..up5Click -> upgrades[0..4].count,
// costClick1.. -> .cost, profitClick1.. -> .profit, lvlClickIsMax -> isMax, pigsPerClick -> income.
// The passive shop: up1Time.., costTime1.., profitTime1.., lvlTimeIsMax, moneyTime -> income.
#include <array>
#include <cstdint>

namespace hv {

inline constexpr int kUpgradesPerShop = 5;
inline constexpr int32_t kMaxPurchases = 50;  // per upgrade and farm level
inline constexpr int kGrowthSteps = 15;       // three brackets for each of the five upgrades

// One upgrade: purchases at this level (0 to 50, shown as its level), price of the next purchase,
// yield before the premium factor (pig coins per tap, or per second in the passive shop).
struct Upgrade {
  int32_t count = 0;
  float cost = 0;
  float profit = 0;
};
using Upgrades = std::array<Upgrade, kUpgradesPerShop>;

// Factors of one growth step: profit := profit x profit factor, price := price x cost factor.
struct GrowthStep {
  float profit;
  float cost;
};

// What the shop's income field is after normalisation.
enum class IncomeStep {
  kSumOfProfits,    // per-tap shop: pigsPerClick := profit1 + ... + profit5
  kZeroWhenAllMax,  // passive shop: moneyTime := 0 once all five are at 50 (its tick restores the sum)
};

struct ShopConstants {
  float priceBonusSlope;
  float profitBonusSlope;
  std::array<float, kUpgradesPerShop> baseCostFactors;
  // First profit = lvlBonusProfit x factor; for upgrade 1 only from level 5 on (it is 1 up to level 4).
  std::array<float, kUpgradesPerShop> firstProfitFactors;
  std::array<float, kUpgradesPerShop> firstCostMultipliers;
  // Step 3(N - 1) + k (UpCostProfit1 .. UpCostProfit15) at index 3(N - 1) + k - 1.
  std::array<GrowthStep, kGrowthSteps> growthSteps;
  IncomeStep incomeStep;
};

// The float next below 21200, not 21200 itself: upgrade 4's first profit at level 2 is 50.879997.
inline constexpr float kFirstProfitFactor4 = 21199.998046875f;

// The per-tap shop (Click) and the passive shop (Time), side by side.
// clang-format off
inline constexpr ShopConstants kPerClickShop = {
    .priceBonusSlope = 0.00011f,
    .profitBonusSlope = 0.000000000006f,
    .baseCostFactors = {55.5f, 444.0f, 3330.0f, 22200.0f, 111000.0f},
    .firstProfitFactors = {54.5f, 434.0f, 3230.0f, kFirstProfitFactor4, 101000.0f},
    .firstCostMultipliers = {1.08f, 1.033f, 1.033f, 1.033f, 1.033f},
    // {profit, cost} for brackets 1, 2, 3
    .growthSteps = {{{1.08f, 1.21f},  {1.02f, 1.031f}, {1.01f, 1.041f},    // upgrade 1
                     {1.05f, 1.041f}, {1.02f, 1.031f}, {1.01f, 1.041f},    // upgrade 2
                     {1.05f, 1.041f}, {1.02f, 1.031f}, {1.01f, 1.041f},    // upgrade 3
                     {1.05f, 1.041f}, {1.02f, 1.031f}, {1.01f, 1.041f},    // upgrade 4
                     {1.05f, 1.041f}, {1.02f, 1.031f}, {1.01f, 1.041f}}},  // upgrade 5
    .incomeStep = IncomeStep::kSumOfProfits,
};
inline constexpr ShopConstants kPassiveShop = {
    .priceBonusSlope = 0.0001f,
    .profitBonusSlope = 0.0000000000006f,
    .baseCostFactors = {55.5f, 444.0f, 3330.0f, 22200.0f, 111000.0f},
    .firstProfitFactors = {54.5f, 434.0f, 3230.0f, kFirstProfitFactor4, 101000.0f},
    .firstCostMultipliers = {1.08f, 1.03f, 1.03f, 1.03f, 1.03f},
    // {profit, cost} for brackets 1, 2, 3
    .growthSteps = {{{1.08f, 1.2f},  {1.02f, 1.03f}, {1.01f, 1.04f},    // upgrade 1
                     {1.05f, 1.04f}, {1.02f, 1.03f}, {1.01f, 1.04f},    // upgrade 2
                     {1.05f, 1.04f}, {1.02f, 1.03f}, {1.01f, 1.04f},    // upgrade 3
                     {1.05f, 1.04f}, {1.02f, 1.03f}, {1.01f, 1.04f},    // upgrade 4
                     {1.05f, 1.04f}, {1.02f, 1.03f}, {1.01f, 1.04f}}},  // upgrade 5
    .incomeStep = IncomeStep::kZeroWhenAllMax,
};
// clang-format on

// Level 1, the tutorial level, in both shops: upgrades 1 to 4 finished, upgrade 5 one purchase short.
inline constexpr std::array<int32_t, kUpgradesPerShop> kLevelOneCounts = {50, 50, 50, 50, 49};
inline constexpr float kLevelOneCost5 = 100.0f;
inline constexpr float kLevelOneProfit5 = 10.0f;

// lvlBonusCost and lvlBonusProfit; 0 until computed (and always at level 1).
struct LevelBonuses {
  float cost = 0;
  float profit = 0;
};

// The shop state the rules work on, as the controller holds it.
struct ShopState {
  int32_t lvl = 0;
  float pigs = 0;
  float maxSpentMoney = 0;
  float income = 0;  // pigsPerClick in the per-tap shop, moneyTime in the passive shop
  Upgrades upgrades{};
  LevelBonuses bonuses{};
  int32_t isMax = 0;  // lvlClickIsMax / lvlTimeIsMax
};

// The level bonuses for `lvl` (LvlBonusCost, LvlBonusProfit); the shops compute them at level 2 and up.
LevelBonuses LevelBonusesFor(const ShopConstants& shop, int32_t lvl);

// Growth bracket of a purchase made at `count`: 1 for 1 to 10, 2 for 11 to 30, 3 for 31 to 49, else 0.
int GrowthBracket(int32_t count);

// Growth step number (1 to 15) of upgrade `number` (1 to 5) bought at `count`; 0 when none applies.
int GrowthStepNumber(int number, int32_t count);

// Yield of the first purchase of upgrade `number` (1 to 5) at level `lvl` with bonus `lvlBonusProfit`.
float FirstProfit(const ShopConstants& shop, int number, int32_t lvl, float lvlBonusProfit);

// profit1 + ... + profit5, added from left to right (pigsPerClick; the passive tick's moneyTime).
float SumOfProfits(const Upgrades& upgrades);

// True when all five purchase counts are exactly 50.
bool AllAtMax(const Upgrades& upgrades);

// Normalisation (LvlClickIsMax / LvlTimeIsMax): prices every unbought upgrade from the level bonus with
// profit 0, raises isMax to 1 when all five are at 50 (never lowers it), then the shop's income step.
ShopState Normalise(const ShopConstants& shop, ShopState state);

struct PurchaseResult {
  ShopState state;
  bool bought = false;
};

// A press on the buy button of upgrade `number` (1 to 5; UpClick1.., UpTime1..): buys when it can be
// paid and is not finished (at level 1 only upgrade 5's level-1 purchase), then normalises in any case.
// The controller refreshes its texts afterwards.
PurchaseResult Buy(const ShopConstants& shop, ShopState state, int number);

// The level-1 set-up, in place of reading the stored upgrades: lvl 1, counts 50, 50, 50, 50, 49 with
// profits 0 and price 5 at 100; a stored count 5 above 49 replaces the 49, and exactly 50 gives a
// profit of 10. Prices 1 to 4 become 0 (never shown). Balances, income and bonuses are left as they are.
ShopState LevelOneSetUp(ShopState state, int32_t storedCount5);

}  // namespace hv
