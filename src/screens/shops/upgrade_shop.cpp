#include "screens/shops/upgrade_shop.h"

#include "cloud/cloud_manager.h"
#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"
#include "state/screen_timing.h"

namespace hv {

namespace {

constexpr double kIdlePeriod = 0.1;
constexpr double kSavePeriod = 1;

// Runs `keys` on the shop: a key by `field`, the fifteen upgrade keys by `upgrades`.
template <class Field, class Upgrades>
void EachKey(std::span<const ShopKey> keys, Field field, Upgrades upgrades) {
  for (const ShopKey& key : keys) {
    if (const auto* one = std::get_if<StoreKey<UpgradeShop>>(&key)) {
      field(*one);
    } else {
      upgrades();
    }
  }
}

}  // namespace

UpgradeShop::UpgradeShop(Platform& platform, const UpgradeShopConfig& config,
                         const nlohmann::json& /*settings*/)
    : platform_(platform), config_(config) {
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    BindOperation(Numbered("Up" + std::string(config.name), n), [this, n] { Purchase(n); });
  }
  BindOperation(std::string(config.otherShopOperation),
                [this] { GetEngine().LoadScene(static_cast<int>(config_.otherShop)); });
  BindOperation("ToMenu", [this] { GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu)); });
  BindOperation("MoneyPigsOffer", [this] { hv::MoneyPigsOffer(*this); });
  BindOperation("pigsOffer", [this] { PigsOffer(*this, platform_.store); });
}

ShopState UpgradeShop::State() const {
  ShopState state;
  state.lvl = lvl;
  state.pigs = pigs;
  state.maxSpentMoney = maxSpentMoney;
  state.income = this->*config_.income;
  state.upgrades = upgrades;
  state.bonuses = {lvlBonusCost, lvlBonusProfit};
  state.isMax = isMax;
  return state;
}

void UpgradeShop::Apply(const ShopState& state) {
  lvl = state.lvl;
  pigs = state.pigs;
  maxSpentMoney = state.maxSpentMoney;
  this->*config_.income = state.income;
  upgrades = state.upgrades;
  lvlBonusCost = state.bonuses.cost;
  lvlBonusProfit = state.bonuses.profit;
  isMax = state.isMax;
}

void UpgradeShop::ReadUpgradesOrLevelOne() {
  const PreferenceStore& store = platform_.store;
  if (lvl >= 2) {
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      const UpgradeKeys& keys = config_.upgradeKeys[i];
      upgrades[i].count = store.GetInt(keys.count);
      upgrades[i].cost = store.GetFloat(keys.cost);
      upgrades[i].profit = store.GetFloat(keys.profit);
    }
    return;
  }
  if (!config_.hiddenAtLevelOne.empty()) SetShown(Find(config_.hiddenAtLevelOne), false);
  Apply(LevelOneSetUp(State(), store.GetInt(config_.upgradeKeys[kUpgradesPerShop - 1].count)));
}

void UpgradeShop::WriteUpgrades() {
  PreferenceStore& store = platform_.store;
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    const UpgradeKeys& keys = config_.upgradeKeys[i];
    store.SetInt(keys.count, upgrades[i].count);
    store.SetFloat(keys.cost, upgrades[i].cost);
    store.SetFloat(keys.profit, upgrades[i].profit);
  }
}

void UpgradeShop::Start() {
  PreferenceStore& store = platform_.store;
  const std::string name(config_.name);
  moneyPigsText = Find("moneyPigsText");
  pigsText = Find("pigsText");
  otherShopText = Find(config_.otherShopLabel);
  _snow = Find("snow");
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    costTexts[n - 1] = Find(Numbered("cost" + name, n, "Text"));
    profitTexts[n - 1] = Find(Numbered("profit" + name, n, "Text"));
    levelTexts[n - 1] = Find(Numbered("lvl" + name, n, "Text"));
    nameTexts[n - 1] = Find(Numbered("nameUp", n, "Text"));
  }

  EachKey(
      config_.startReads, [&](const StoreKey<UpgradeShop>& key) { ReadKey(store, key, *this); },
      [this] { ReadUpgradesOrLevelOne(); });

  if (lvl >= 2) {
    LevelBonuses bonuses = LevelBonusesFor(config_.constants, lvl);
    lvlBonusCost = bonuses.cost;
    lvlBonusProfit = bonuses.profit;
    StartRepeating(*this, kIdlePeriod, [this] { IdleFarm(); });
    // The offline cap follows the factor the last screen stored; PremiumFactor decides it anew after.
    // The credit uses the stored passive income, before the passive shop's first tick derives it.
    OfflineFields moved;
    moved.pigs = &pigs;
    moved.maxProfit = &maxProfit;
    moved.premiumTime = &premiumTime;
    moved.rewardedVideoTimer = &rewardedVideoTimer;
    OfflineTime(premium, moneyTime, moved, store, platform_.clock, platform_.log);
    premium = PremiumFactor(premiumTime);
    if (premiumTime > 0) StartPremiumTime(*this, &premiumTime);
  }

  Apply(Normalise(config_.constants, State()));
  Language();
  engine::GameObject* const winter[] = {_snow};
  CheckWinter(store, winter);
  StartSaveDataRoutine(*this, kSavePeriod, [this] {
    if (CloudManager* cloud = FindCloudManager(*this)) cloud->SaveData();
  });
}

void UpgradeShop::IdleFarm() {
  // The passive shop is the only place the passive income is derived from the yields; it also ends
  // the zero that normalisation sets once every upgrade is finished.
  if (config_.incomeRule == ShopIncome::kSetByTheTick) moneyTime = SumOfProfits(upgrades);
  const float income = IdleIncome(moneyTime, premium);
  pigs += income;
  maxProfit += income;
  rewardedVideoTimer += 1;
}

void UpgradeShop::Update() {
  PreferenceStore& store = platform_.store;
  WriteLastSession(store, platform_.clock);
  SetText(pigsText, FormatNumsHelper::FormatNum(platform_.culture, pigs));
  SetText(moneyPigsText, FormatNumsHelper::FormatNum(platform_.culture, moneyPigs));
  EachKey(
      config_.frameWrites, [&](const StoreKey<UpgradeShop>& key) { WriteKey(store, key, *this); },
      [this] { WriteUpgrades(); });
}

void UpgradeShop::OnApplicationPause(bool paused) {
  if (paused) WriteLastSession(platform_.store, platform_.clock);
}

void UpgradeShop::OnDestroy() {
  // A purchase sets the yields at once and the passive income only at the next tick: a player who
  // leaves before it would leave the farm the income of before the purchase (0 after the one that
  // finished the shop) until this shop was opened again.
  if (config_.incomeRule != ShopIncome::kSetByTheTick || lvl < 2) return;
  this->*config_.income = SumOfProfits(upgrades);
  platform_.store.SetFloat(config_.incomeKey, this->*config_.income);
}

void UpgradeShop::Purchase(int number) {
  Apply(Buy(config_.constants, State(), number).state);
  Language();
}

void UpgradeShop::Language() {
  if (const ShopTexts* texts =
          ForLanguage<ShopTexts>(language, config_.russian, config_.english, config_.ukrainian)) {
    // From level 2 on a yield is shown as it pays, with the premium factor; level 1 shows it bare.
    const float factor = lvl > 1 ? static_cast<float>(premium) : 1.0f;
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      SetText(profitTexts[i],
              std::string(texts->profitPrefix) +
                  FormatNumsHelper::FormatNum(platform_.culture, upgrades[i].profit * factor) +
                  std::string(texts->profitSuffix));
      SetText(costTexts[i], std::string(texts->pricePrefix) +
                                FormatNumsHelper::FormatNum(platform_.culture, upgrades[i].cost));
    }
    for (int i = 0; i < kUpgradesPerShop; ++i) SetText(nameTexts[i], texts->names[i]);
    SetText(otherShopText, texts->otherShop);
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      if (upgrades[i].count == kMaxPurchases) SetText(costTexts[i], texts->maxText);
    }
  }
  // The purchase counts are shown in any language.
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    SetText(levelTexts[i], "lvl: " + std::to_string(upgrades[i].count));
  }
}

}  // namespace hv
