#pragma once
// The statistics screen (screen 4): nickname, level, both currencies, income per tap and per second,
// pig coins spent, the level bonus and the premium time left, with a one-time hint. The way to the
// settings and the leaderboard; the farm keeps earning here and the cloud record is saved every 2 s.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class Player : public engine::Component {
 public:
  Player(Platform& platform, const nlohmann::json& settings);

  // Reads the store, credits the time away, starts the timing routines and sets the texts.
  void Start() override;
  // Stores "LastSession", shows both balances and stores the screen's fields.
  void Update() override;
  // Pausing stores "LastSession"; resuming does nothing.
  void OnApplicationPause(bool paused) override;

  // Operations bound to the screen's buttons.
  void ToMenu();
  void ToSettings();
  void ShowLeaderBoard();
  void MoneyPigsOffer();
  void pigsOffer();
  void EducationEvent();  // closes the hint and refreshes the texts

  // Sets the captions in the player's language, then the four values in any language.
  void Language();

  // Fields, named as the saved keys they mirror.
  double pigs = 0;
  double moneyPigs = 0;
  double pigsPerClick = 0;
  double moneyTime = 0;
  double maxSpentMoney = 0;
  double premiumTime = 0;
  double basicMoney = 0;
  double rewardedVideoTimer = 0;
  int32_t lvl = 0;
  int32_t premium = 0;
  int32_t educationStagePlayer = 0;
  std::string language;
  std::string nickname;

 private:
  void OfflineTime();
  void IdleFarm();
  void PremiumStatus();
  void CheckWinter();
  void SaveData();

  Platform& platform_;
  engine::GameObject* lvlText = nullptr;
  engine::GameObject* pigsText = nullptr;
  engine::GameObject* moneyPigsText = nullptr;
  engine::GameObject* nicknameText = nullptr;
  engine::GameObject* premiumText = nullptr;
  engine::GameObject* educationText = nullptr;
  engine::GameObject* TopFarmersText = nullptr;
  engine::GameObject* pigsPerClickText = nullptr;
  engine::GameObject* pigsPerClickText2 = nullptr;
  engine::GameObject* moneyTimeText = nullptr;
  engine::GameObject* moneyTimeText2 = nullptr;
  engine::GameObject* maxSpentMoneyText = nullptr;
  engine::GameObject* maxSpentMoneyText2 = nullptr;
  engine::GameObject* maxProfitText = nullptr;
  engine::GameObject* maxProfitText2 = nullptr;
  engine::GameObject* educationBg = nullptr;
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
