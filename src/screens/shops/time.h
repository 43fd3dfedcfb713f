#pragma once
// The passive-income upgrade shop (screen 2): five upgrades whose yields add up to moneyTime, the pig
// coins the farm earns every second. While it is open the farm keeps earning here (from level 2 on),
// premium time runs out and the cloud record is saved every second.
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

class Time : public engine::Component {
 public:
  Time(Platform& platform, const nlohmann::json& settings);

  // Reads the store, sets up the level (level 1: the fixed tutorial state), starts the timing routines
  // and shows the texts.
  void Start() override;
  // Stores "LastSession", shows both balances and stores the shop's fields.
  void Update() override;
  // Stores "LastSession" when the application goes to the background.
  void OnApplicationPause(bool paused) override;

  // Buy buttons: buys upgrade N when it can be paid and is not finished, then refreshes the texts.
  void UpTime1() { Purchase(1); }
  void UpTime2() { Purchase(2); }
  void UpTime3() { Purchase(3); }
  void UpTime4() { Purchase(4); }
  void UpTime5() { Purchase(5); }
  // To the per-tap shop, the farm, and the premium shop (plainly, or opened on its exchange panel).
  void ToClick();
  void ToMenu();
  void MoneyPigsOffer();
  void pigsOffer();

  // Sets every label from the fields in the player's language; the level labels in any language.
  void Language();

  // The shop's fields, named as the saved keys they mirror.
  int32_t up1Time = 0, up2Time = 0, up3Time = 0, up4Time = 0, up5Time = 0;
  int32_t lvlTimeIsMax = 0;
  int32_t lvl = 0;
  int32_t premium = 0;
  float moneyPigs = 0, pigs = 0, moneyTime = 0;
  float profitTime1 = 0, costTime1 = 0, profitTime2 = 0, costTime2 = 0, profitTime3 = 0, costTime3 = 0,
        profitTime4 = 0, costTime4 = 0, profitTime5 = 0, costTime5 = 0;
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
  engine::GameObject* clickText = nullptr;
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
