#pragma once
// The per-tap upgrade shop (screen 3): five upgrades whose yields add up to pigsPerClick, the income of
// every tap on the farm's pig. While it is open the farm keeps earning here (from level 2 on), premium
// time runs out and the cloud record is saved every second.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"
#include "screens/shops/upgrade_growth.h"
#include "screens/shops/upgrade_shop.h"

namespace hv {

class Click : public engine::Component {
 public:
  Click(Platform& platform, const nlohmann::json& settings);

  // Reads the store, sets up the level (level 1: the fixed tutorial state), starts the timing routines
  // and shows the texts.
  void Start() override;
  // Stores "LastSession", shows both balances and stores the shop's fields.
  void Update() override;
  // Stores "LastSession" when the application goes to the background.
  void OnApplicationPause(bool paused) override;

  // Buy buttons: buys upgrade N when it can be paid and is not finished, then refreshes the texts.
  void UpClick1() { Purchase(1); }
  void UpClick2() { Purchase(2); }
  void UpClick3() { Purchase(3); }
  void UpClick4() { Purchase(4); }
  void UpClick5() { Purchase(5); }
  // To the passive shop, the farm, and the premium shop (plainly, or opened on its exchange panel).
  void ToTime();
  void ToMenu();
  void MoneyPigsOffer();
  void pigsOffer();

  // Sets every label from the fields in the player's language; the level labels in any language.
  void Language();

  // The shop's fields, named as the saved keys they mirror.
  int32_t up1Click = 0, up2Click = 0, up3Click = 0, up4Click = 0, up5Click = 0;
  int32_t lvlClickIsMax = 0;
  int32_t lvl = 0;
  int32_t premium = 0;
  float pigs = 0, moneyPigs = 0, pigsPerClick = 0, moneyTime = 0;
  float profitClick1 = 0, costClick1 = 0, profitClick2 = 0, costClick2 = 0, profitClick3 = 0, costClick3 = 0,
        profitClick4 = 0, costClick4 = 0, profitClick5 = 0, costClick5 = 0;
  float maxProfit = 0, maxSpentMoney = 0;
  float lvlBonusCost = 0, lvlBonusProfit = 0;
  float premiumTime = 0, rewardedVideoTimer = 0;
  std::string language;

 private:
  UpgradeSlots Slots();
  ShopFields Fields();
  ShopState State();
  void Apply(const ShopState& state);
  void Purchase(int number);
  void IdleFarm();

  Platform& platform_;
  engine::GameObject* moneyPigsText = nullptr;
  engine::GameObject* pigsText = nullptr;
  UpgradeLabels upgradeTexts;
  engine::GameObject* timeText = nullptr;
  engine::GameObject* timeButton = nullptr;
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
