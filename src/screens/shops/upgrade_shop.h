#pragma once
// The two upgrade shops are one screen controller configured twice: the per-tap shop (screen 3, five
// upgrades whose yields add up to pigsPerClick, the income of every tap on the farm's pig) and the
// passive shop (screen 2, five upgrades whose yields add up to moneyTime, the pig coins the farm earns
// every second). While a shop is open the farm keeps earning there (from level 2 on), premium time runs
// out and the cloud record is saved every second.
//
// What differs between the two is data (UpgradeShopConfig): their name in the keys and labels, the
// prices and yields of upgrade_growth.h, the texts, the other shop's button, what level 1 hides, how
// the shop's income follows its yields, and the order in which each reads and writes its keys.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"
#include "screens/shops/upgrade_growth.h"
#include "state/scene_id.h"
#include "state/store_keys.h"

namespace hv {

class UpgradeShop;

// A shop's texts in one language.
struct ShopTexts {
  std::string_view profitPrefix;
  std::string_view profitSuffix;
  std::string_view pricePrefix;
  std::string_view maxText;
  std::array<std::string_view, kUpgradesPerShop> names;
  std::string_view otherShop;  // the button to the other shop
};

// The saved keys of one upgrade: its purchase count, price and yield.
struct UpgradeKeys {
  std::string_view count;
  std::string_view cost;
  std::string_view profit;
};

// Stands in a shop's key list where the fifteen upgrade keys go: upgrade by upgrade, its count, price
// and yield. In the start's reads it stands for the level-1 set-up below level 2.
struct TheUpgrades {};
using ShopKey = std::variant<StoreKey<UpgradeShop>, TheUpgrades>;

// How the shop's income field follows the yields.
enum class ShopIncome {
  kSetByPurchases,  // per-tap: the normalisation after every purchase sums the yields
  kSetByTheTick,    // passive: every income tick sums the yields first; so does the end of the screen
};

struct UpgradeShopConfig {
  std::string_view name;  // "Click" or "Time": the labels "cost<name>1Text", the buttons "Up<name>1"
  const ShopConstants& constants;
  const ShopTexts& russian;
  const ShopTexts& english;
  const ShopTexts& ukrainian;
  std::array<UpgradeKeys, kUpgradesPerShop> upgradeKeys;
  std::string_view otherShopLabel;      // the other shop's button caption
  std::string_view otherShopOperation;  // the operation that leads there
  SceneId otherShop;
  std::string_view hiddenAtLevelOne;  // an object the level-1 shop hides; empty: none
  float UpgradeShop::*income;         // pigsPerClick or moneyTime
  std::string_view incomeKey;         // its saved key
  ShopIncome incomeRule;
  std::span<const ShopKey> startReads;   // in the order the start reads them
  std::span<const ShopKey> frameWrites;  // in the order every frame writes them
};

// The per-tap shop and the passive shop.
extern const UpgradeShopConfig kPerClickShopScreen;
extern const UpgradeShopConfig kPassiveShopScreen;

class UpgradeShop : public engine::Component {
 public:
  UpgradeShop(Platform& platform, const UpgradeShopConfig& config, const nlohmann::json& settings);

  // Reads the store, sets up the level (level 1: the fixed tutorial state), starts the timing routines
  // and shows the texts.
  void Start() override;
  // Stores "LastSession", shows both balances and stores the shop's fields.
  void Update() override;
  // Stores "LastSession" when the application goes to the background.
  void OnApplicationPause(bool paused) override;
  // The passive shop from level 2 on stores the income its yields give: a purchase made since the last
  // tick reaches the farm.
  void OnDestroy() override;

  // A buy button: buys upgrade `number` when it can be paid and is not finished, then refreshes the
  // texts.
  void Purchase(int number);
  // Sets every label from the fields in the player's language; the level labels in any language.
  void Language();

  // The shop's fields, named as the saved keys they mirror; `isMax` is lvlClickIsMax or lvlTimeIsMax.
  int32_t lvl = 0;
  int32_t premium = 0;
  int32_t isMax = 0;
  float pigs = 0, moneyPigs = 0, pigsPerClick = 0, moneyTime = 0;
  float maxProfit = 0, maxSpentMoney = 0;
  float lvlBonusCost = 0, lvlBonusProfit = 0;
  float premiumTime = 0, rewardedVideoTimer = 0;
  std::string language;
  Upgrades upgrades{};

 private:
  ShopState State() const;
  void Apply(const ShopState& state);
  void ReadUpgradesOrLevelOne();
  void WriteUpgrades();
  void IdleFarm();

  Platform& platform_;
  const UpgradeShopConfig& config_;
  engine::GameObject* moneyPigsText = nullptr;
  engine::GameObject* pigsText = nullptr;
  engine::GameObject* otherShopText = nullptr;
  engine::GameObject* _snow = nullptr;
  std::array<engine::GameObject*, kUpgradesPerShop> costTexts{};
  std::array<engine::GameObject*, kUpgradesPerShop> profitTexts{};
  std::array<engine::GameObject*, kUpgradesPerShop> levelTexts{};
  std::array<engine::GameObject*, kUpgradesPerShop> nameTexts{};
};

}  // namespace hv
