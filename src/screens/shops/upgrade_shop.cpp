#include "screens/shops/upgrade_shop.h"

#include <string>

#include "engine/engine.h"
#include "screens/screen_text.h"
#include "state/format_nums_helper.h"

namespace hv {

ShopState ReadShop(const ShopFields& fields) {
  ShopState state;
  state.lvl = fields.lvl;
  state.pigs = fields.pigs;
  state.maxSpentMoney = fields.maxSpentMoney;
  state.income = fields.income;
  state.bonuses = {fields.bonusCost, fields.bonusProfit};
  state.isMax = fields.isMax;
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    const UpgradeSlot& slot = fields.upgrades[i];
    state.upgrades[i] = {*slot.count, *slot.cost, *slot.profit};
  }
  return state;
}

void WriteShop(const ShopFields& fields, const ShopState& state) {
  fields.lvl = state.lvl;
  fields.pigs = state.pigs;
  fields.maxSpentMoney = state.maxSpentMoney;
  fields.income = state.income;
  fields.bonusCost = state.bonuses.cost;
  fields.bonusProfit = state.bonuses.profit;
  fields.isMax = state.isMax;
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    const UpgradeSlot& slot = fields.upgrades[i];
    *slot.count = state.upgrades[i].count;
    *slot.cost = state.upgrades[i].cost;
    *slot.profit = state.upgrades[i].profit;
  }
}

void LoadUpgrades(const PreferenceStore& store, std::string_view shop, const UpgradeSlots& upgrades) {
  const std::string cost = "cost" + std::string(shop), profit = "profit" + std::string(shop);
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    const UpgradeSlot& slot = upgrades[n - 1];
    *slot.count = store.GetInt(Numbered("up", n, shop));
    *slot.cost = store.GetFloat(Numbered(cost, n));
    *slot.profit = store.GetFloat(Numbered(profit, n));
  }
}

void StoreUpgrades(PreferenceStore& store, std::string_view shop, const UpgradeSlots& upgrades) {
  const std::string cost = "cost" + std::string(shop), profit = "profit" + std::string(shop);
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    const UpgradeSlot& slot = upgrades[n - 1];
    store.SetInt(Numbered("up", n, shop), *slot.count);
    store.SetFloat(Numbered(cost, n), *slot.cost);
    store.SetFloat(Numbered(profit, n), *slot.profit);
  }
}

UpgradeLabels FindUpgradeLabels(engine::Engine& engine, std::string_view shop) {
  const std::string cost = "cost" + std::string(shop), profit = "profit" + std::string(shop),
                    level = "lvl" + std::string(shop);
  UpgradeLabels labels;
  for (int n = 1; n <= kUpgradesPerShop; ++n) {
    labels.cost[n - 1] = engine.Find(Numbered(cost, n, "Text"));
    labels.profit[n - 1] = engine.Find(Numbered(profit, n, "Text"));
    labels.level[n - 1] = engine.Find(Numbered(level, n, "Text"));
    labels.name[n - 1] = engine.Find(Numbered("nameUp", n, "Text"));
  }
  return labels;
}

void ShowUpgrades(const ShopTexts* texts, const UpgradeLabels& labels, engine::GameObject* otherShop,
                  const UpgradeSlots& upgrades, int32_t lvl, int32_t premium, const Culture& culture) {
  if (texts) {
    const float factor = lvl > 1 ? static_cast<float>(premium) : 1.0f;
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      SetText(labels.profit[i], std::string(texts->profitPrefix) +
                                    FormatNumsHelper::FormatNum(culture, *upgrades[i].profit * factor) +
                                    std::string(texts->profitSuffix));
      SetText(labels.cost[i],
              std::string(texts->pricePrefix) + FormatNumsHelper::FormatNum(culture, *upgrades[i].cost));
    }
    for (int i = 0; i < kUpgradesPerShop; ++i) SetText(labels.name[i], texts->names[i]);
    SetText(otherShop, texts->otherShop);
    for (int i = 0; i < kUpgradesPerShop; ++i) {
      if (*upgrades[i].count == kMaxPurchases) SetText(labels.cost[i], texts->maxText);
    }
  }
  for (int i = 0; i < kUpgradesPerShop; ++i) {
    SetText(labels.level[i], "lvl: " + std::to_string(*upgrades[i].count));
  }
}

}  // namespace hv
