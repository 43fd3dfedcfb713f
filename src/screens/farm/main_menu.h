#pragma once
// The farm screen: both currencies, the pig tap, passive income ten times a second, the offline
// earnings, the level-up and the way to every other play screen.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"
#include "state/format_nums_helper.h"
#include "state/level_up.h"

namespace hv {

// The level-up's fields (lvl, the flags, the upgrade levels, the balances, the incomes and the bonus)
// are the farm's own, in 64 bits.
class MainMenu : public engine::Component, public LevelFields {
 public:
  // Settings: "nameStatus" (text), "_winterObjects" (object names), "_animPigMonetObj" (template name),
  // "_animPigMonetPoints" (waypoint object names).
  MainMenu(Platform& platform, const nlohmann::json& settings);

  void Start() override;
  // The per-frame write: "LastSession", both labels, then the farm's keys.
  void Update() override;
  // Pausing stores "LastSession"; resuming does nothing.
  void OnApplicationPause(bool paused) override;

  // Operations bound to the screen's buttons.
  void ButtonClick();  // the pig: pigsPerClick x premium + 1; the 4999th tap of a stay leads to the test
  void ToTime();
  void ToClick();
  void ToPlayer();
  void ToDonate();
  void MoneyPigsOffer();
  void pigsOffer();
  void NewLvl();  // the level-up; nothing unless both shops are at maximum
  void OnInfoButtonClick();
  void OnInfoBgClosed();
  void OnReviewButtonClick();  // hides the review panel, opens the store page
  void VideoReward();          // removes the reward button; nothing is credited
  void DestroyButton();
  void StartAnimPigMonet();  // one flying coin from the pig

  // The other fields, named as the saved keys they mirror.
  int32_t premium = 1;
  int32_t admob = 0;
  int32_t clicks = 0;  // taps since the screen started; never stored
  double maxProfit = 0;
  double premiumTime = 0;
  double blockTime = 0;
  double rewardedVideoTimer = 0;
  double offlineMoney = 0;  // credited by this start's offline step
  std::string language;
  std::string nameStatus;  // "true": a level-up posts the new level at once

 private:
  void PremiumStatus();
  void OfflineTime();
  void OnBlock();
  void LvlIsMax();
  void CheckWinter();
  void IdleFarm();
  void PigMonetAnimRoutine();
  void Language();
  void Loading();
  void InitializationMobileNotices();  // the reminders for the closed game (notifications.h)
  void ReviewBgRoutine(float value);
  void SaveData();
  void SendLeaderboard(int score);
  void LoadScene(int sceneId);

  Platform& platform_;

  // An amount's label, formatted again only when the amount or the label's text changed: the farm
  // shows its balances every frame and they change ten times a second at most.
  struct ShownAmount {
    double value = 0;
    std::string text;
    bool valid = false;
    void Show(engine::GameObject* label, double amount, const Culture& culture) {
      if (label == nullptr) return;
      if (!valid || std::bit_cast<uint64_t>(amount) != std::bit_cast<uint64_t>(value) ||
          label->text != text) {
        value = amount;
        text = FormatNumsHelper::FormatNum(culture, amount);
        valid = true;
        label->text = text;
      }
    }
  };
  ShownAmount pigsShown_;
  ShownAmount moneyPigsShown_;

  // Screen elements, found by name at start; any may be missing from a layout.
  engine::GameObject* moneyPigsText = nullptr;
  engine::GameObject* pigsText = nullptr;
  engine::GameObject* playerText = nullptr;
  engine::GameObject* donateText = nullptr;
  engine::GameObject* timeText = nullptr;
  engine::GameObject* clickText = nullptr;
  engine::GameObject* lvlUpText = nullptr;
  engine::GameObject* videoRewardText = nullptr;
  engine::GameObject* infoNameText = nullptr;
  engine::GameObject* infoText = nullptr;
  engine::GameObject* exitButtonText = nullptr;
  engine::GameObject* reviewText = nullptr;
  engine::GameObject* reviewButtonText = nullptr;
  engine::GameObject* escapeReviewButtonText = nullptr;
  engine::GameObject* rewardButton = nullptr;
  engine::GameObject* lvlUpButton = nullptr;
  engine::GameObject* loading = nullptr;
  engine::GameObject* bgInfo = nullptr;
  engine::GameObject* reviewBg = nullptr;
  std::vector<engine::GameObject*> _winterObjects;
  std::vector<engine::GameObject*> _animPigMonetPoints;
  engine::GameObject* _animPigMonetObj = nullptr;  // the coin template
  engine::GameObject* _pigButton = nullptr;
};

}  // namespace hv
