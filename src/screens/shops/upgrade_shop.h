#pragma once
// What the two upgrade shops share: their five upgrades as pointers to the controller's own fields,
// moved to and from the ShopState the rules work on, read from and written to the upgrades' saved keys,
// and the labels that show them. Each shop keeps its own order of the other reads and writes.
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/game_object.h"
#include "platform/platform.h"
#include "screens/shops/upgrade_growth.h"

namespace hv {

// One upgrade's fields in a shop's controller.
struct UpgradeSlot {
  int32_t* count;
  float* cost;
  float* profit;
};
using UpgradeSlots = std::array<UpgradeSlot, kUpgradesPerShop>;

// The controller's fields the rules read and write: `income` is pigsPerClick or moneyTime, `isMax`
// lvlClickIsMax or lvlTimeIsMax.
struct ShopFields {
  int32_t& lvl;
  float& pigs;
  float& maxSpentMoney;
  float& income;
  float& bonusCost;
  float& bonusProfit;
  int32_t& isMax;
  UpgradeSlots upgrades;
};

// The shop state the fields hold.
ShopState ReadShop(const ShopFields& fields);
// Puts `state` into the fields.
void WriteShop(const ShopFields& fields, const ShopState& state);

// Reads "up<N><shop>", "cost<shop><N>" and "profit<shop><N>" for N = 1 to 5, `shop` being "Click" or
// "Time".
void LoadUpgrades(const PreferenceStore& store, std::string_view shop, const UpgradeSlots& upgrades);
// Writes the same keys in the same order: each upgrade's count, price and yield, the first upgrade first.
void StoreUpgrades(PreferenceStore& store, std::string_view shop, const UpgradeSlots& upgrades);

// Each upgrade's labels: price, yield, purchase count and name.
struct UpgradeLabels {
  std::array<engine::GameObject*, kUpgradesPerShop> cost{};
  std::array<engine::GameObject*, kUpgradesPerShop> profit{};
  std::array<engine::GameObject*, kUpgradesPerShop> level{};
  std::array<engine::GameObject*, kUpgradesPerShop> name{};
};

// Finds "cost<shop><N>Text", "profit<shop><N>Text", "lvl<shop><N>Text" and "nameUp<N>Text" on the shown
// screen.
UpgradeLabels FindUpgradeLabels(engine::Engine& engine, std::string_view shop);

// A shop's texts in one language.
struct ShopTexts {
  std::string_view profitPrefix;
  std::string_view profitSuffix;
  std::string_view pricePrefix;
  std::string_view maxText;
  std::array<std::string_view, kUpgradesPerShop> names;
  std::string_view otherShop;  // the button to the other shop
};

// Shows each upgrade's yield, price ("MAX" once finished) and name, and the other shop's button, in
// `texts`; with none those labels keep their texts. The purchase counts are shown in any language.
// From level 2 on a yield is shown as it pays, with the premium factor; level 1 shows it bare.
void ShowUpgrades(const ShopTexts* texts, const UpgradeLabels& labels, engine::GameObject* otherShop,
                  const UpgradeSlots& upgrades, int32_t lvl, int32_t premium, const Culture& culture);

}  // namespace hv
